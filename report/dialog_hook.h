#pragma once
// A hook that sees each modal dialog of the report once it runs; tests close dialogs through it.
#include <functional>

#include <QString>

class QDialog;
class QWidget;

namespace mav::report {

using DialogHook = std::function<void(QDialog& dialog)>;

//! Installs the hook (an empty one removes it); it is called from the dialog's own event loop.
void SetDialogHook(DialogHook hook);
//! Runs a dialog modally, calling the hook first when one is installed.
int ExecDialog(QDialog& dialog);
//! Asks for a file name in a file dialog run by ExecDialog; empty when cancelled.
QString AskFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter, bool save);

}  // namespace mav::report
