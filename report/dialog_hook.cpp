/*
 * Runs modal dialogs so that an installed hook is called with the dialog once its event loop
 * turns. The file chooser takes the same path, so the hook reaches it as well.
 */
#include "dialog_hook.h"

#include <QDialog>
#include <QFileDialog>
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
    // Queued before exec(), so it fires inside the dialog's loop; guard and hook are tested again
    // because either may be gone by then.
    QTimer::singleShot(0, &dialog, [guard] {
      if (guard && Hook()) Hook()(*guard);
    });
  }
  return dialog.exec();
}

QString AskFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter, bool save) {
  QFileDialog dialog(parent, caption, folder, filter);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (ExecDialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

}  // namespace mav::report
