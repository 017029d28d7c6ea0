// The manager's "Добавить пользователя SYSMAV" without a screen, as the user who runs it:
//   manager_add_user < lines
// The first line of standard input is SYSMAV's new password, an optional second one the database
// administrator's password typed into the login box (else the box is taken as it is filled; an
// empty line keeps it), an optional third one the server named there (else the local one). Every
// question is answered Yes; every message shown is printed, one a line. Ends with 0.
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "admin/login_forms.h"
#include "manager/manager_core.h"
#include "manager/program/main_window.h"
#include "modal_driver.h"
#include "platform/notifier.h"

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::string password, admin, server;
  std::getline(std::cin, password);
  const bool typed = std::getline(std::cin, admin) && !admin.empty();
  std::getline(std::cin, server);
  QApplication app(argc, argv);
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier use{notifier};
  for (int i = 0; i < 4; ++i) notifier.QueueAnswer(mav::IDYES);
  mavtest::ModalDriver driver;
  driver.Then<mavArc::TfrmLoginExtended>([&](mavArc::TfrmLoginExtended* login) {
    if (typed) {
      login->cbDefaultPassword->setChecked(false);
      login->edtPassword->setText(QString::fromStdString(admin));
    }
    if (!server.empty()) {
      login->rbNamedServer->setChecked(true);
      login->edtComputerName->setText(QString::fromStdString(server));
    }
    login->btnOK->click();
  });
  driver.Then<mavArc::TfrmAddNewUserServer>([&](mavArc::TfrmAddNewUserServer* dialog) {
    dialog->cbDefaultPassword->setChecked(false);
    dialog->edtPassword1->setText(QString::fromStdString(password));
    dialog->edtPassword2->setText(QString::fromStdString(password));
    dialog->btnOK->click();
  });
  mavArc::TmavArcManagerCore core;
  mavArc::TfrmMain window(core, false);
  try {
    window.aAddNewUser->trigger();
  } catch (const std::exception& e) {
    std::printf("raised: %s\n", e.what());
  }
  for (const auto& message : notifier.Messages()) std::printf("%s\n", message.text.c_str());
  for (const std::string& name : driver.Unexpected) std::printf("unexpected window %s\n", name.c_str());
  return 0;
}
