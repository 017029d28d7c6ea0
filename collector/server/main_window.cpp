/*
 * Puts the collector shell's operations into a small tool window with menus, a tool bar and an
 * optional tray icon. Actions call the shell directly; the shell answers with StateChanged, on
 * which Refresh fetches texts and enabling again, so the window keeps no reading state of its own.
 * The error signal shows and blinks a button that leads to the state window's errors. Closing the
 * window hides it, and only the exit action stops reading and ends the event loop. The shell is
 * held by reference and must outlive the window.
 */
#include "collector/server/main_window.h"

#include <algorithm>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <QToolButton>

#include "admin/user_dialogs.h"
#include "collector/config_program_server.h"
#include "collector/file_archive_dialog.h"
#include "collector/read_controller.h"
#include "collector/server/collector_shell.h"
#include "collector/server/public_config.h"
#include "collector/server/read_dialogs.h"
#include "collector/server/read_state_window.h"
#include "platform/local_message_bus.h"
#include "platform/notifier.h"
#include "platform/window_messages.h"
#include "storage/ib_storage.h"
#include "widgets/about_form.h"
#include "widgets/html_help.h"

namespace mavArc {

namespace {

// The hint serves both as tool tip and as status bar text. An empty key leaves the action without
// a shortcut, and the owner deletes the action.
QAction* MakeAction(QObject* owner, const char* caption, const char* hint, const QKeySequence& key = {}) {
  auto* action = new QAction(QString::fromUtf8(caption), owner);
  action->setToolTip(QString::fromUtf8(hint));
  action->setStatusTip(QString::fromUtf8(hint));
  if (!key.isEmpty()) action->setShortcut(key);
  return action;
}

}  // namespace

TfrmMain::TfrmMain(TmavArcCollectorShell& shell, QWidget* parent)
    : QMainWindow(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      shell_(shell) {
  setObjectName("frmMain");
  resize(440, 82);
  setWindowTitle(shell.Caption());
  // Made without this window as parent, so the state window can stay on screen while the main one
  // is hidden.
  StateWindow = std::make_unique<TfrmReadViewState>(shell);
  StateWindow->ShowMainWindow = [this] { ShowMainForm(); };
  // The window is made at the first call and reused afterwards. The cast relies on the shell
  // placing a TmavArcReadSystemStd under fStd. Although this window is its parent, the unique_ptr
  // deletes it: members are destroyed before the QWidget base deletes its children, so it is not
  // deleted twice.
  ShowFileArchives = [this] {
    if (!FilesArcWindow)
      FilesArcWindow = std::make_unique<TfrmFilesArc>(
          static_cast<TmavArcReadSystemStd*>(shell_.System(TmavArcCollectorShell::fStd)), &shell_.Storage(), this);
    FilesArcWindow->show();
    FilesArcWindow->raise();
    FilesArcWindow->activateWindow();
  };
  ViewBooksStorage = [](TmavArcIBStorage& storage) { User_ViewBooksStorage(vbNone, &storage); };
  // Both questions run as modal dialogs over the state window and return true only when accepted;
  // cancelling or closing the dialog gives false.
  StateWindow->AskSelectiveRead = [this](mav::TDateTime earliest, mav::TDateTime& begin, mav::TDateTime& end) {
    TfrmSelectedRead dialog(begin, earliest, end, StateWindow.get());
    return dialog.exec() == QDialog::Accepted;
  };
  StateWindow->AskQueryTime = [this](mav::TDateTime earliest, mav::TDateTime& time) {
    TfrmSetQueryDateTime dialog(time, earliest, StateWindow.get());
    return dialog.exec() == QDialog::Accepted;
  };

  // One QAction per command is shared by the menus, the tool bar and the tray menu, so a single
  // setEnabled in Refresh changes it in all of them.
  aStartRead = MakeAction(this, "&Старт", "Запустить вычитывание архивов", Qt::Key_F9);
  aStopRead = MakeAction(this, "С&топ", "Остановить вычитывание архивов", QKeySequence(Qt::CTRL | Qt::Key_F2));
  aRestartRead = MakeAction(this, "&Рестарт", "Рестартовать вычитывание архивов");
  aNoWaitRead = MakeAction(this, "&Вычитать все, не ожидая", "Вычитать все, не дожидаясь периодов вычитывания");
  aReadState = MakeAction(this, "&Текущее состояние", "Текущее состояние сбора архивов", Qt::Key_F11);
  aProgramConfig = MakeAction(this, "&Настройки", "Окно настроек программы", Qt::Key_F12);
  aFileArc = MakeAction(this, "Файловые архивы", "Чтение файловых архивов", Qt::Key_F5);
  aShowMainForm = MakeAction(this, "&Показать главное окно", "Показать главное окно");
  aHelp = MakeAction(this, "&Справка: Сбор архивов", "Вызов справки: Сбор архивов", Qt::Key_F1);
  aAbout = MakeAction(this, "&О программе", "Показать окно о программе");
  aExit = MakeAction(this, "&Выгрузить \"Сбор архивов\"", "Выгрузить сбор архивов");

  // The reading commands make no check of their own here; Refresh keeps them disabled while they
  // do not apply.
  connect(aStartRead, &QAction::triggered, this, [this] { shell_.StartRead(); });
  connect(aStopRead, &QAction::triggered, this, [this] { shell_.StopRead(); });
  connect(aRestartRead, &QAction::triggered, this, [this] { shell_.RestartRead(); });
  connect(aNoWaitRead, &QAction::triggered, this, [this] { shell_.NoWaitRead(); });
  connect(aReadState, &QAction::triggered, this, [this] {
    // showNormal also restores the window when it is minimised, which raise and activateWindow
    // would not do.
    StateWindow->showNormal();
    StateWindow->raise();
    StateWindow->activateWindow();
  });
  connect(aProgramConfig, &QAction::triggered, this, [this] {
    TfrmPublicConfig dialog(shell_.Config(), shell_.Storage(), this);
    dialog.ViewBooksStorage = ViewBooksStorage;
    dialog.exec();
  });
  connect(aFileArc, &QAction::triggered, this, [this] {
    // Refresh does not disable this action, so the connection is tested at the click.
    if (!shell_.Storage().getConnected()) {
      mav::NotifyMessage message;
      message.text = "Соединение с хранилищем не установлено.\nТребуется сначало установить соединение.";
      message.caption = mav::ApplicationTitle();
      message.kind = mav::MessageKind::Error;
      message.owner = this;
      mav::ShowMessage(message);
      return;
    }
    if (ShowFileArchives) ShowFileArchives();
  });
  connect(aShowMainForm, &QAction::triggered, this, [this] { ShowMainForm(); });
  connect(aHelp, &QAction::triggered, this, [this] { help_->Execute(); });
  connect(aAbout, &QAction::triggered, this, [this] { mav::mavShowAbout(this); });
  connect(aExit, &QAction::triggered, this, [this] {
    // Must be set before close(), which runs closeEvent at once; without it the exit would merely
    // hide the window.
    exitRequested_ = true;
    close();
  });

  auto* reading = menuBar()->addMenu("&Чтение архивов");
  reading->addActions({aStartRead, aStopRead, aRestartRead});
  reading->addSeparator();
  reading->addAction(aFileArc);
  reading->addSeparator();
  reading->addAction(aNoWaitRead);
  menuBar()->addMenu("&Параметры системы")->addActions({aReadState, aProgramConfig});
  menuBar()->addMenu("&Справка")->addActions({aHelp, aAbout});
  // Placed on the menu bar itself, so one click is enough and no drop-down opens.
  menuBar()->addAction(aExit);

  // The buttons show pictures with the hints; the texts stay in the menus.
  const std::pair<QAction*, QStyle::StandardPixmap> pictures[] = {
      {aStartRead, QStyle::SP_MediaPlay},          {aStopRead, QStyle::SP_MediaStop},
      {aRestartRead, QStyle::SP_BrowserReload},    {aNoWaitRead, QStyle::SP_MediaSeekForward},
      {aProgramConfig, QStyle::SP_FileDialogDetailedView}, {aReadState, QStyle::SP_FileDialogInfoView}};
  for (const auto& [action, picture] : pictures) action->setIcon(style()->standardIcon(picture));
  auto* bar = addToolBar("Actions");
  bar->setMovable(false);
  bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  bar->addActions({aStartRead, aStopRead, aRestartRead, aNoWaitRead});
  btnError = new QToolButton(bar);
  btnError->setObjectName("btnError");
  btnError->setToolTip("Смотреть панель ошибок");
  btnError->setIcon(style()->standardIcon(QStyle::SP_MessageBoxCritical));
  btnError->setAutoRaise(true);
  connect(btnError, &QToolButton::clicked, this, [this] { StateWindow->ShowErrors(); });
  // The tool bar's action of the button holds its visibility.
  btnErrorAction = bar->addWidget(btnError);
  // Hidden until OnErrorIndicator(true) arrives.
  btnErrorAction->setVisible(false);
  bar->addActions({aProgramConfig, aReadState});

  StatusRead = new QLabel(shell.ReadStatusText(), this);
  StatusRead->setMinimumWidth(150);
  StatusStorage = new QLabel(shell.StorageStatusText(), this);
  statusBar()->addWidget(StatusRead);
  // The stretch of 1 gives the storage text the width left over by the reading text.
  statusBar()->addWidget(StatusStorage, 1);
  // Wide enough for the whole menu bar and tool bar.
  resize(std::max({width(), menuBar()->sizeHint().width(), bar->sizeHint().width() + 8}),
         std::max(height(), minimumSizeHint().height()));

  // Without a system tray no icon is made, which is why OnErrorIndicator tests trayIcon_ before
  // using it.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    trayIcon_ = new QSystemTrayIcon(windowIcon(), this);
    trayIcon_->setToolTip(QString::fromUtf8(mavArcHulmServerTitle));
    auto* menu = new QMenu(this);
    menu->addActions({aReadState, aProgramConfig});
    menu->addSeparator();
    menu->addActions({aShowMainForm, aExit});
    trayIcon_->setContextMenu(menu);
    connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      // A single click does nothing; the context menu is opened by Qt itself.
      if (reason == QSystemTrayIcon::DoubleClick) ShowMainForm();
    });
    trayIcon_->show();
  }

  // OnErrorIndicator starts and stops this timer. The picture changes every 500 ms, so a full
  // blink lasts a second; an empty icon is used for the dark half so that the button keeps its
  // place and stays clickable.
  tAlarm.setInterval(500);
  connect(&tAlarm, &QTimer::timeout, this, [this] {
    blink_ = !blink_;
    btnError->setIcon(blink_ ? QIcon() : style()->standardIcon(QStyle::SP_MessageBoxCritical));
  });

  // Made after the help action is connected, which is in order because that handler reads help_
  // only when triggered.
  help_ = std::make_unique<mav::TmavHTMLHelp>(this);
  help_->HelpFile = "MavArchive.chm";
  help_->DefaultHelpContext = 190;
  help_->SetMainWindow(this);

  connect(&shell_, &TmavArcCollectorShell::StateChanged, this, &TfrmMain::Refresh);
  connect(&shell_, &TmavArcCollectorShell::ErrorIndicatorChanged, this, &TfrmMain::OnErrorIndicator);
  // Signals sent before these connections were missed, so the present state is fetched once by
  // hand.
  Refresh();

  // Centres on the area left free by panels. On a free area of 1920 by 1040 at the origin the
  // centre is (959, 519); a 440 by 82 window has its own at (219, 40), so it moves to (740, 479).
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

// Defined here, where the includes give the complete types that the unique_ptr members need for
// deletion.
TfrmMain::~TfrmMain() = default;

// A second copy registers the same name and sends wParam 2, which brings this window up; other
// values are ignored. The result tells whether the listener really listens. It lives in
// secondStart_ as long as the window does.
bool TfrmMain::ListenForSecondStart() {
  const uint32_t message = mav::RegisterWindowMessage(mavArcHulmServerShowMessage);
  secondStart_ = std::make_unique<mav::MessageListener>(message, [this](const mav::LocalMessage& m) -> int64_t {
    if (m.wParam == 2) ShowMainForm();
    return 0;
  });
  return secondStart_->IsListening();
}

void TfrmMain::Refresh() {
  aStartRead->setEnabled(shell_.StartEnabled());
  aStopRead->setEnabled(shell_.StopEnabled());
  aRestartRead->setEnabled(shell_.RestartEnabled());
  aNoWaitRead->setEnabled(shell_.NoWaitEnabled());
  StatusRead->setText(shell_.ReadStatusText());
  StatusStorage->setText(shell_.StorageStatusText());
  setWindowTitle(shell_.Caption());
}

void TfrmMain::OnErrorIndicator(bool on) {
  btnErrorAction->setVisible(on);
  // The blink starts from the visible picture each time; otherwise an alarm stopped in its dark
  // half would leave an empty button for the next one.
  blink_ = false;
  btnError->setIcon(style()->standardIcon(QStyle::SP_MessageBoxCritical));
  if (on)
    tAlarm.start();
  else
    tAlarm.stop();
  if (trayIcon_)
    trayIcon_->setIcon(on ? style()->standardIcon(QStyle::SP_MessageBoxWarning) : windowIcon());
}

void TfrmMain::ShowMainForm() {
  show();
  // Clears just the minimised bit, so a maximised window stays maximised.
  setWindowState(windowState() & ~Qt::WindowMinimized);
  raise();
  activateWindow();
}

// Hiding leaves the program running; the tray icon, the state window or a second start of the
// program can bring the window back.
void TfrmMain::HideToTray() { hide(); }

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The flag is set only when a hide is queued, so a show without a connection does not use it up,
  // and after that one hide the window stays when shown.
  if (!hiddenOnce_ && shell_.Config().HideMainWindow && shell_.Storage().getConnected()) {
    hiddenOnce_ = true;
    // The zero timer hides the window from the event loop, after the current show has finished,
    // rather than in the middle of it.
    QTimer::singleShot(0, this, [this] { HideToTray(); });
  }
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (!exitRequested_) {
    // Closing without the exit action only hides the window; the program keeps collecting.
    event->ignore();
    HideToTray();
    return;
  }
  // Reading is stopped while the window and its event loop still exist, so the last status changes
  // and error boxes can be shown. Another Shutdown call after the loop ends finds nothing left to
  // stop.
  shell_.Shutdown();
  event->accept();
  // Not quit(): that asks every window to close, and the state window only hides.
  QCoreApplication::exit(0);
}

}  // namespace mavArc
