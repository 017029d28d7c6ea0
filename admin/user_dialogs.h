#pragma once
// The entry points of the shared storage dialogs: programs open every dialog through these
// functions, which show it modally and hand back a modal result (TmavModalResult), an answer or a
// choice.
#include "admin/dialog_frame.h"

namespace mavArc {

//! Prepares a window program for the dialogs once: Russian texts, Qt's Russian translation and
//! message boxes as QMessageBox (the notifier stays installed for the program's life).
void mavArcStartWindowDialogs();

}  // namespace mavArc
