/*
 * Queues the installed hook on a zero-delay timer before exec, because exec blocks; dialog and
 * hook are both checked again when it fires.
 */
#include "dialog_hook.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>

namespace mav::report {
namespace {

DialogHook& Hook() {
  static DialogHook hook;
  return hook;
}

}  // namespace

void SetDialogHook(DialogHook hook) { Hook() = std::move(hook); }

int ExecDialog(QDialog& dialog) {
  if (Hook()) {
    QPointer<QDialog> guard(&dialog);
    QTimer::singleShot(0, &dialog, [guard] {
      if (guard && Hook()) Hook()(*guard);
    });
  }
  return dialog.exec();
}

}  // namespace mav::report
