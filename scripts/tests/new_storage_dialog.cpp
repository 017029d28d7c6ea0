// The manager's storage creation dialog without a screen, as the user who runs it:
//   new_storage_dialog <alias> <folder>
// answers its question with Yes, prints every message it shows and ends with 0 when the storage
// was made, 1 when not.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "admin/storage_forms.h"
#include "platform/notifier.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: new_storage_dialog <alias> <folder>\n", stderr);
    return 2;
  }
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier use{notifier};
  notifier.QueueAnswer(mav::IDYES);
  std::string alias;
  mavArc::TfrmNewStorage dialog(alias);
  dialog.edtAliasName->setText(QString::fromLocal8Bit(argv[1]));
  dialog.cbDatabaseNamePath->setText(QString::fromLocal8Bit(argv[2]));
  dialog.btnOK->click();
  for (const auto& message : notifier.Messages()) std::printf("%s\n", message.text.c_str());
  return dialog.ModalResult() == mavArc::mrOk ? 0 : 1;
}
