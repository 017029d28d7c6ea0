/*
 * Shows a running gate's state and lets its user change it. A one-second timer copies the storage
 * name and the connection state from the gate into the window, so the gate never has to notify it.
 * Clicks go to the gate or to the registration and service functions, and the registration and
 * service boxes are then set from the machine's state, not from what was clicked. Closing only
 * hides the window; ending the program takes a confirmed exit.
 */
#include "hda/program/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

#include "admin/user_dialogs.h"
#include "catalogue/aliases.h"
#include "hda/program/hdagate_program.h"
#include "platform/notifier.h"
#include "platform/service_control.h"
#include "storage/ib_storage.h"

namespace nsHdaGate {
namespace {

// The alias list of the storage engine.
QString ChooseFromAliases() {
  // The name is copied into a QString before the storage object is destroyed at return, so the
  // result does not depend on how long the alias lives. A null alias gives an empty name, which
  // Button1Click takes as no choice.
  auto storage = std::make_unique<mavArc::TmavArcIBStorage>();
  mavArc::TmavArcAlias* alias = mavArc::User_ShowListAliases(false, false, false, storage.get());
  return alias ? QString::fromStdString(alias->getName()) : QString();
}

}  // namespace

TfrMain::TfrMain(tHdaGate& Gate, QWidget* Parent) : QDialog(Parent), ChooseStorage(ChooseFromAliases), gate_(Gate) {
  setWindowTitle(QString::fromUtf8(kTitle) + QStringLiteral(" Версия: ") + FileVersion());
  WriteLog(QStringLiteral("Server started: Version ") + FileVersion());
  Label1 = new QLabel(QStringLiteral("Имя хранилища"), this);
  edtName = new QLineEdit(this);
  edtName->setReadOnly(true);
  Button1 = new QPushButton(QStringLiteral("..."), this);
  Label2 = new QLabel(QStringLiteral("Состояние"), this);
  Label3 = new QLabel(this);
  chxRegistered = new QCheckBox(QStringLiteral("Сервер зарегистрирован"), this);
  chxName = new QCheckBox(QStringLiteral("Использовать имена элементов "), this);
  chxIsServiceInstalled = new QCheckBox(QStringLiteral("Служба установлена"), this);
  Button2 = new QPushButton(QStringLiteral("Выход"), this);
  auto* grid = new QGridLayout;
  grid->addWidget(Label1, 0, 0);
  grid->addWidget(edtName, 0, 1);
  grid->addWidget(Button1, 0, 2);
  grid->addWidget(Label2, 1, 0);
  grid->addWidget(Label3, 1, 1, 1, 2);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(chxRegistered);
  layout->addWidget(chxName);
  layout->addWidget(chxIsServiceInstalled);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(Button2);
  layout->addLayout(buttons);

  PopupMenu1 = new QMenu(this);
  mnExit = PopupMenu1->addAction(QStringLiteral("Выгрузить..."));
  mnExit->setToolTip(QStringLiteral("Завершить работу программы"));
  connect(mnExit, &QAction::triggered, this, &TfrMain::aExitExecute);
  // Without a tray, Tray stays null, so each use tests it first. The icon is only prepared here;
  // the first timer tick shows it.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    Tray = new QSystemTrayIcon(icon, this);
    Tray->setToolTip(windowTitle().left(63));
    Tray->setContextMenu(PopupMenu1);
    connect(Tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::DoubleClick) ShowWindow();
    });
  }
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { QueryEndSession(); });

  edtName->clear();
  Label3->clear();
  chxIsServiceInstalled->setChecked(IsServiceInstalled());
  QApplication::setApplicationDisplayName(windowTitle());
  chxRegistered->setChecked(IsServerRegistered());
  chxName->setChecked(gate_.UseParName());
  // The boxes are connected by clicked, which setChecked does not emit, so a handler can correct
  // its own box without being called again.
  connect(Button1, &QPushButton::clicked, this, &TfrMain::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TfrMain::aExitExecute);
  connect(chxName, &QCheckBox::clicked, this, &TfrMain::chxNameClick);
  connect(chxRegistered, &QCheckBox::clicked, this, &TfrMain::chxRegisteredClick);
  connect(chxIsServiceInstalled, &QCheckBox::clicked, this, &TfrMain::chxIsServiceInstalledClick);
  Timer1 = new QTimer(this);
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, &TfrMain::Timer1Timer);
  Timer1->start();
  loading_ = false;
}

TfrMain::~TfrMain() {
  WriteLog(QStringLiteral("Сервер выгружается: Версия ") + FileVersion());
  if (Tray) Tray->hide();
}

// The fields are filled before the window first comes up. trayShown_ is set even where there is no
// tray; otherwise the window would be raised every second. After QueryEndSession clears it, the
// next tick brings back the window as well as the icon, even if the user had hidden it.
void TfrMain::Timer1Timer() {
  edtName->setText(gate_.ArchName());
  Label3->setText(gate_.Connected() ? QStringLiteral("Соединение установлено") : QStringLiteral("Соединение не установлено"));
  if (!trayShown_) {
    if (Tray) Tray->show();
    trayShown_ = true;
    ShowWindow();
  }
}

void TfrMain::ShowWindow() {
  showNormal();
  raise();
  activateWindow();
}

void TfrMain::QueryEndSession() {
  if (Tray) Tray->hide();
  trayShown_ = false;
}

// Any exception from the chooser ends in the message box, with the storage served left untouched.
// The field is read back from the gate, not set to the chosen name, because a failed switch keeps
// the former storage.
void TfrMain::Button1Click() {
  QString name;
  try {
    name = ChooseStorage ? ChooseStorage() : QString();
  } catch (...) {
    ShowMessageBox(QString::fromUtf8(kNoLibraryText), tDialogType::Error, mav::MB_OK);
    return;
  }
  if (name.isEmpty()) return;
  QString message;
  if (!gate_.SwitchStorage(name, &message)) ShowMessageBox(message, tDialogType::Error, mav::MB_OK);
  edtName->setText(gate_.ArchName());
}

// Passes the name on display along with the new mode, since the gate takes both together.
void TfrMain::chxNameClick() {
  if (loading_) return;
  gate_.SetArchName(edtName->text(), chxName->isChecked());
}

void TfrMain::chxRegisteredClick() {
  if (loading_) return;
  SetServerRegistered(chxRegistered->isChecked(), false);
  // Registration can fail, so the box goes back to what the machine really holds.
  chxRegistered->setChecked(IsServerRegistered());
}

void TfrMain::chxIsServiceInstalledClick() {
  const bool wanted = chxIsServiceInstalled->isChecked();
  // Starts nothing when the service is already in the wanted state.
  if (wanted != IsServiceInstalled()) SetServiceInstalled(gate_.ProgramPath(), wanted);
  chxIsServiceInstalled->setChecked(IsServiceInstalled());
}

void TfrMain::aExitExecute() {
  if (ShowMessageBox(QStringLiteral("Завершить выполнение программы?"), tDialogType::Confirmation, mav::MB_OKCANCEL) !=
      mav::IDOK)
    return;
  if (gate_.ServiceMode()) {
    // systemd ends the daemon; no waiting here.
    mav::GetServiceControl().Stop(kServiceName);
  } else if (OnExit) {
    OnExit();
  }
}

// The event is ignored so that the dialog stays alive and ShowWindow can bring it back.
void TfrMain::closeEvent(QCloseEvent* Event) {
  Event->ignore();
  hide();
}

}  // namespace nsHdaGate
