#pragma once
// The entry points of the shared storage dialogs: programs open every dialog through these
// functions, which show it modally and hand back a modal result (TmavModalResult), an answer or a
// choice.
#include <string>

#include "admin/dialog_frame.h"

namespace mavArc {

class TmavArcIBStorage;

//! Prepares a window program for the dialogs once: Russian texts, Qt's Russian translation and
//! message boxes as QMessageBox (the notifier stays installed for the program's life).
void mavArcStartWindowDialogs();

//! The view groups of the storage; with OK the chosen group's name goes to Name (unchanged
//! otherwise). Select: choose with "Выбрать"/"Отмена"; RememberPlacement: place, page and sort in
//! the registry; AllPars: a row "Все параметры" first; EditAllowed: adding, changing, deleting.
//! Errors go to the storage's SetError.
void User_ShowListGroups(TmavArcIBStorage* Storage, std::string& Name, bool Select, bool RememberPlacement,
                         bool AllPars, bool EditAllowed);
//! The editor on the group of a name; Changed tells whether it closed with OK (unchanged on an error).
void User_ShowGroup(const std::string& Name, TmavArcIBStorage* Storage, bool& Changed, bool EditAllowed);
//! The editor on a new group; Added tells whether it closed with OK. Name is not used.
void User_ShowAddNewGroup(const std::string& Name, TmavArcIBStorage* Storage, bool& Added);

}  // namespace mavArc
