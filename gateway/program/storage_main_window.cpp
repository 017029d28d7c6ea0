/*
 * Shows the running storage service in three grids: the clients, the history of the client in the
 * current row, and the service's common messages. The models hold no rows of their own but read
 * the service's lists on demand, so the service's callbacks reset them after a change. TfrmMain
 * owns the service, binds models and callbacks before starting it, and unbinds the callbacks and
 * histories before destroying it. Closing the window only hides it unless the exit action has set
 * exit_. The window and the settings dialog share one settings object.
 */
#include "gateway/program/storage_main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QVBoxLayout>

#include "collector/read_history.h"
#include "gateway/write_system_stg.h"
#include "platform/datetime.h"
#include "platform/local_message_bus.h"
#include "platform/window_messages.h"
#include "widgets/about_form.h"
#include "widgets/html_help.h"

namespace mavArc::srvstg {

namespace {

QString Q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

void SetUpGrid(QTableView* view, bool headers) {
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view->setShowGrid(true);
  view->horizontalHeader()->setStretchLastSection(true);
  view->horizontalHeader()->setVisible(headers);
  if (!headers) {
    // History grids: the message takes the width, the icon and the time what they need.
    view->horizontalHeader()->setStretchLastSection(false);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Section 1 must exist by now, so the view needs its model before SetUpGrid; and the mode for
    // all sections goes first, as it would overwrite this one.
    view->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    view->setWordWrap(true);
  }
  view->verticalHeader()->setVisible(false);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

}  // namespace

TConfigProgramServerStorage::TConfigProgramServerStorage()
    : TmavAppRegistryStorage("Software\\MAV\\ArcProgram", "HulmServerStorage", mav::AutoRunPolicy::Allowed) {}

// ---- clients ----

TmavArcWriteViewServer::TmavArcWriteViewServer(TmavArcWriteSystemStg& service, QObject* parent)
    : QAbstractTableModel(parent), service_(service) {}

int TmavArcWriteViewServer::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : service_.getClients().getCount();
}

int TmavArcWriteViewServer::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

// Null for a row outside the list, including the -1 of an invalid index, which data relies on. The
// pointer is borrowed from the service's list and is not to be kept across a change of clients.
TmavArcWriteClientStg* TmavArcWriteViewServer::ClientAt(int row) const {
  return row >= 0 && row < service_.getClients().getCount() ? service_.getClients().Get(row) : nullptr;
}

QVariant TmavArcWriteViewServer::data(const QModelIndex& index, int role) const {
  TmavArcWriteClientStg* client = ClientAt(index.row());
  if (!client || role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case 0: return client->getNumber();
    case 1: return Q(client->getComputer());
    default: return Q(client->getAlias());
  }
}

QVariant TmavArcWriteViewServer::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* names[] = {"ID клиента", "Компьютер", "Псевдоним"};
  return section >= 0 && section < 3 ? QString::fromUtf8(names[section]) : QVariant();
}

// A full reset: the view's selection model also loses its current row, and without a signal. That
// is why OnClientsChanged calls FocusedClientChanged itself after this.
void TmavArcWriteViewServer::Refresh() {
  beginResetModel();
  endResetModel();
}

// ---- histories ----

TmavArcWriteViewHistory::TmavArcWriteViewHistory(QObject* parent) : QAbstractTableModel(parent) {}

// The history is borrowed, so null has to replace it before it is destroyed. The swap happens
// inside the reset, so the view drops its old rows first.
void TmavArcWriteViewHistory::SetHistory(TmavArcReadHistoryStateBase* history) {
  beginResetModel();
  history_ = history;
  endResetModel();
}

int TmavArcWriteViewHistory::rowCount(const QModelIndex& parent) const {
  return parent.isValid() || !history_ ? 0 : history_->getListHistory().getCount();
}

int TmavArcWriteViewHistory::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant TmavArcWriteViewHistory::data(const QModelIndex& index, int role) const {
  if (!history_ || index.row() < 0 || index.row() >= history_->getListHistory().getCount()) return {};
  const TmavArcHistoryState* entry = history_->getListHistory().Get(index.row());
  if (index.column() == 0 && role == Qt::DecorationRole) {
    const QStyle::StandardPixmap icons[] = {QStyle::SP_MessageBoxCritical, QStyle::SP_MessageBoxWarning,
                                            QStyle::SP_MessageBoxInformation};
    // Types 0, 1 and 2 pick the critical, warning and information icons; a value outside them, say
    // 5, falls back on index 2 and keeps the array access in range.
    const int kind = static_cast<int>(entry->Type);
    return QApplication::style()->standardIcon(icons[kind >= 0 && kind <= 2 ? kind : 2]);
  }
  if (index.column() == 1 && role == Qt::ToolTipRole) return Q(entry->Text);
  if (role != Qt::DisplayRole) return {};
  if (index.column() == 1) return Q(entry->Text);
  if (index.column() == 2) return Q(mav::FormatDateTime("[dd.mm.yy hh:nn:ss]", entry->Time));
  return {};
}

QVariant TmavArcWriteViewHistory::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section == 1) return QStringLiteral("Сообщение");
  if (section == 2) return QStringLiteral("Дата и время");
  return {};
}

void TmavArcWriteViewHistory::Refresh() {
  beginResetModel();
  endResetModel();
}

// ---- settings dialog ----

TfrmPublicConfig::TfrmPublicConfig(TConfigProgramServerStorage& config, QWidget* parent)
    : QDialog(parent), config_(config) {
  setObjectName("frmPublicConfig");
  setWindowTitle(QStringLiteral("Настройки"));
  auto* layout = new QVBoxLayout(this);
  cbAutoRun = new QCheckBox(QStringLiteral("Автозапуск программы при старте системы"), this);
  cbHideMainWindow = new QCheckBox(QStringLiteral("Скрыть главное окно  в трей при запуске"), this);
  layout->addWidget(cbAutoRun);
  layout->addWidget(cbHideMainWindow);
  auto* buttons = new QHBoxLayout();
  btnOk = new QPushButton(QStringLiteral("OK"), this);
  btnOk->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
  buttons->addStretch();
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  cbAutoRun->setChecked(config_.AutoRun);
  cbHideMainWindow->setChecked(config_.HideMainWindow);
  connect(btnOk, &QPushButton::clicked, this, [this] { OkClicked(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmPublicConfig::OkClicked() {
  config_.AutoRun = cbAutoRun->isChecked();
  config_.HideMainWindow = cbHideMainWindow->isChecked();
  config_.Write();
  accept();
}

// ---- main window ----

TfrmMain::TfrmMain() : service_(std::make_unique<TmavArcWriteSystemStg>()) {
  setObjectName("frmMain");
  setWindowTitle(QString::fromUtf8(kTitle));
  resize(738, 586);
  serverView_ = new TmavArcWriteViewServer(*service_, this);
  clientView_ = new TmavArcWriteViewHistory(this);
  messagesView_ = new TmavArcWriteViewHistory(this);
  help_ = new mav::TmavHTMLHelp(this);
  config_ = std::make_unique<TConfigProgramServerStorage>();
  config_->Read();

  gServer = new QTableView();
  gServer->setModel(serverView_);
  SetUpGrid(gServer, true);
  gClient = new QTableView();
  gClient->setModel(clientView_);
  SetUpGrid(gClient, false);
  gMessages = new QTableView();
  gMessages->setModel(messagesView_);
  SetUpGrid(gMessages, false);
  messagesView_->SetHistory(&service_->getHistory());

  auto* state = new QWidget();
  auto* stateLayout = new QVBoxLayout(state);
  stateLayout->setContentsMargins(0, 0, 0, 0);
  lClientCaption = new QLabel();
  lClientCaption->setObjectName("lClientCaption");
  lClientCaption->setContentsMargins(4, 2, 4, 2);
  stateLayout->addWidget(gServer, 1);
  stateLayout->addWidget(lClientCaption);
  stateLayout->addWidget(gClient, 2);
  dpState = new QDockWidget(QStringLiteral("Текущее соcтояние"), this);
  dpState->setObjectName("dpState");
  dpState->setWidget(state);
  dpMessages = new QDockWidget(QStringLiteral("Общие сообщения"), this);
  dpMessages->setObjectName("dpMessages");
  dpMessages->setWidget(gMessages);
  setCentralWidget(new QWidget());
  // The docks hold all the content; a central widget of size zero leaves them the whole window.
  centralWidget()->setMaximumSize(0, 0);
  addDockWidget(Qt::TopDockWidgetArea, dpState);
  addDockWidget(Qt::TopDockWidgetArea, dpMessages);
  splitDockWidget(dpState, dpMessages, Qt::Vertical);

  aExit = new QAction(QStringLiteral("&Выгрузить \"Сервер хранилища\""), this);
  aExit->setToolTip(QStringLiteral("Выгрузить сбор архивов"));
  aExit->setStatusTip(aExit->toolTip());
  aProgramConfig = new QAction(QStringLiteral("&Настройки"), this);
  aProgramConfig->setToolTip(QStringLiteral("Окно настроек программы"));
  aProgramConfig->setShortcut(QKeySequence(Qt::Key_F12));
  aHelp = new QAction(QStringLiteral("&Справка: Сервер хранилища"), this);
  aHelp->setToolTip(QStringLiteral("Вызов справки: Сбор архивов"));
  aAbout = new QAction(QStringLiteral("&О программе"), this);
  aAbout->setToolTip(QStringLiteral("Показать окно о программе"));
  addAction(aProgramConfig);
  menuBar()->addAction(aProgramConfig);
  QMenu* helpMenu = menuBar()->addMenu(QStringLiteral("&Справка"));
  helpMenu->addAction(aHelp);
  helpMenu->addAction(aAbout);
  menuBar()->addMenu(QStringLiteral("&Выход"))->addAction(aExit);

  // Looked up at each trigger, so a function set after construction takes effect and an empty one
  // does nothing.
  ShowConfig = [this] {
    TfrmPublicConfig dialog(*config_, this);
    dialog.exec();
  };
  connect(aExit, &QAction::triggered, this, [this] {
    // Set before close(), because closeEvent refuses every close while it is false. quit() is
    // needed as well: main turns off quitting with the last window.
    exit_ = true;
    close();
    QApplication::quit();
  });
  connect(aProgramConfig, &QAction::triggered, this, [this] {
    if (ShowConfig) ShowConfig();
  });
  connect(aHelp, &QAction::triggered, this, [this] { help_->Execute(); });
  connect(aAbout, &QAction::triggered, this, [this] { mav::mavShowAbout(this); });

  // Without a tray TrayIcon stays null and closing still hides the window; a second start of the
  // program then brings it back.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    TrayIcon = new QSystemTrayIcon(QApplication::style()->standardIcon(QStyle::SP_DriveNetIcon), this);
    TrayIcon->setToolTip(QString::fromUtf8(kTitle));
    auto* trayMenu = new QMenu(this);
    trayMenu->addAction(aProgramConfig);
    trayMenu->addAction(aExit);
    TrayIcon->setContextMenu(trayMenu);
    connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::DoubleClick) Restore();
    });
    TrayIcon->show();
  }

  // setModel created this selection model, so the connection has to come after it, and another
  // setModel on gServer would leave it attached to the old one.
  connect(gServer->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { FocusedClientChanged(); });
  service_->OnClientsChanged = [this] {
    serverView_->Refresh();
    FocusedClientChanged();
  };
  service_->OnClientHistoryChanged = [this](TmavArcWriteClientStg* client) {
    if (clientView_->History() == &client->getHistory()) clientView_->Refresh();
  };
  service_->getHistory().OnChanged = [this](bool) { messagesView_->Refresh(); };
  FocusedClientChanged();
  // Start comes after the callbacks are set and the models bound, so that what it reports reaches
  // the grids.
  service_->Start();
  help_->HelpFile = "MavArchive.chm";
  help_->DefaultHelpContext = 342;
  help_->SetMainWindow(this);
}

TfrmMain::~TfrmMain() {
  // The models and grids are children, which Qt deletes after the window's own members. So the
  // callbacks go first, lest the service's end call into a window being torn down, then the
  // histories are unbound, and the service goes last.
  service_->OnClientsChanged = nullptr;
  service_->OnClientHistoryChanged = nullptr;
  service_->getHistory().OnChanged = nullptr;
  clientView_->SetHistory(nullptr);
  messagesView_->SetHistory(nullptr);
  service_.reset();
}

void TfrmMain::FocusedClientChanged() {
  // The current row leads to the client and on to its history; with no row both end as null, which
  // empties the grid and turns the caption into a prompt.
  const QModelIndex current = gServer->selectionModel()->currentIndex();
  TmavArcWriteClientStg* client = current.isValid() ? serverView_->ClientAt(current.row()) : nullptr;
  clientView_->SetHistory(client ? &client->getHistory() : nullptr);
  // Both texts go in by one arg call, so a computer name holding "%3" is not filled in again.
  // Client 4 on HOST as Main gives: Сообщения клиента 4 (компьютер "HOST", псевдоним "Main").
  lClientCaption->setText(client ? QStringLiteral("Сообщения клиента %1 (компьютер \"%2\", псевдоним \"%3\")")
                                       .arg(client->getNumber())
                                       .arg(Q(client->getComputer()), Q(client->getAlias()))
                                 : QStringLiteral("Сообщения клиента: выберите клиента в списке выше"));
}

bool TfrmMain::ListenForSecondStart() {
  // The second copy registers the same kShowMessage text and sends 2 as wParam, so both sides must
  // keep that pair; other values are ignored. A new call replaces the listener.
  const uint32_t message = mav::RegisterWindowMessage(kShowMessage);
  secondStart_ = std::make_unique<mav::MessageListener>(message, [this](const mav::LocalMessage& m) -> int64_t {
    if (m.wParam == 2) Restore();
    return 0;
  });
  return secondStart_->IsListening();
}

void TfrmMain::Restore() {
  show();
  // Clears the minimized bit alone, so a maximized window comes back maximized.
  setWindowState(windowState() & ~Qt::WindowMinimized);
  raise();
  activateWindow();
}

void TfrmMain::HideToTray() { hide(); }

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (exit_) {
    event->accept();
    return;
  }
  // Ignoring the event makes close() return false and keeps the window and its service alive;
  // main's close at the session's end takes this path too.
  event->ignore();
  HideToTray();
}

bool TfrmMain::event(QEvent* e) {
  const bool result = QMainWindow::event(e);
  // Events already arrive while the constructor runs, before config_ exists, hence the null check.
  // Opening the window can bring both Show and WindowActivate: the first sets the flag and the
  // second does nothing, so startHides_ ends at 1.
  if ((e->type() == QEvent::WindowActivate || e->type() == QEvent::Show) && config_ && config_->HideMainWindow &&
      !hiddenAtStart_) {
    hiddenAtStart_ = true;
    ++startHides_;
    // Queued, so that the hide runs after Qt has finished showing or activating the window and not
    // in the middle of it.
    QMetaObject::invokeMethod(this, [this] { HideToTray(); }, Qt::QueuedConnection);
  }
  return result;
}

}  // namespace mavArc::srvstg
