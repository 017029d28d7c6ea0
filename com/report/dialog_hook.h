#pragma once
// A hook that sees each modal dialog of the report once it runs; tests close dialogs through it.
#include <functional>

class QDialog;

namespace mav::report {

using DialogHook = std::function<void(QDialog& dialog)>;

//! Installs the hook (an empty one removes it); it is called from the dialog's own event loop.
void SetDialogHook(DialogHook hook);
//! Runs a dialog modally, calling the hook first when one is installed.
int ExecDialog(QDialog& dialog);

}  // namespace mav::report
