/*
 * Builds the storage manager's window: a table of the storages being written, a table of the
 * focused storage's writers, and the menu, toolbar and tray that share one set of actions. The
 * core owns the storages; the window and its two models hold plain pointers to them, so the core's
 * removal callback must clear those pointers before a storage goes. Callbacks from the core lead
 * to RefreshViews, which rereads the list and puts the selection back by pointer. An action runs
 * through Guarded and works on the selected or connected storage, mostly by opening a replaceable
 * dialog. Closing only hides the window, unless the exit action has set its flag first.
 */
#include "manager/program/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <QStyle>
#include <QToolBar>
#include <algorithm>
#include <QVBoxLayout>

#include "admin/user_dialogs.h"
#include "app/general_helpers.h"
#include "catalogue/aliases.h"
#include "manager/convert/arc_convert_form.h"
#include "manager/manager_core.h"
#include "manager/program/config_program_manager.h"
#include "manager/program/manager_program.h"
#include "platform/builtin_passwords.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/notifier.h"
#include "platform/service_control.h"
#include "storage/arc_common.h"
#include "storage/config_storage.h"
#include "storage/ib_storage.h"
#include "storage/server_name.h"
#include "widgets/about_form.h"
#include "widgets/html_help.h"

namespace mavArc {
namespace {

// fromStdString reads the bytes as UTF-8, so Cyrillic names and messages from the core must arrive
// in that encoding.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// Plain functions are stored as they are; lambdas adapt the entries whose signature differs or
// which need a dialog built on the spot.
TmavArcManagerDialogs DefaultDialogs() {
  TmavArcManagerDialogs d;
  d.ShowListAliases = User_ShowListAliases;
  d.ShowConfigStorage = User_ShowConfigStorage;
  d.ViewBooksStorage = [](int Page, TmavArcIBStorage* Storage) {
    // A number of no book opens the first bar, as the window does for vbNone.
    User_ViewBooksStorage(static_cast<TmavArcEnumViewBooks>(Page), Storage);
  };
  d.ShowInormationStorage = User_ShowInormationStorage;
  d.ExportData = User_ExportData;
  d.ClearDataStorage = User_ClearDataStorage;
  d.ConvertStorage = [] { ShowArcConvert(); };
  d.AddNewUser = User_AddNewUser;
  d.CreateNewStorage = User_CreateNewStorage;
  d.SweepDataStorage = User_SweepDataStorage;
  d.DropStorage = User_DropStorage;
  d.SaveScriptFile = [](QWidget* parent, const QString& proposed) {
    QFileDialog dialog(parent, QStringLiteral("Укажите файл для сохранения скрипта хранилища"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Added when the typed name has no extension: "arc" is returned as "arc.sql".
    dialog.setDefaultSuffix(QStringLiteral("sql"));
    dialog.setNameFilters({QStringLiteral("SQL файлы (*.sql)"), QStringLiteral("Все файлы (*.*)")});
    dialog.selectFile(proposed);
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                    : QString();
  };
  d.ShowAbout = [](QWidget* parent) { mav::mavShowAbout(parent); };
  return d;
}

}  // namespace

// The table is built at the first call and handed out by reference, so an entry replaced by a
// caller stays replaced for later actions. The actions look their entry up when they run, not when
// the window is built.
TmavArcManagerDialogs& ManagerDialogs() {
  static TmavArcManagerDialogs dialogs = DefaultDialogs();
  return dialogs;
}

// ---------------------------------------------------------------------------------------------
// Data sources

TmavArcWriteStorageDataSource::TmavArcWriteStorageDataSource(TmavArcListWriteStorage& List, QObject* Parent)
    : QAbstractTableModel(Parent), List(List) {}

// A valid parent would be a cell, and cells of a table have no children; Qt expects 0 rows for
// them.
int TmavArcWriteStorageDataSource::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : List.getCount();
}

int TmavArcWriteStorageDataSource::columnCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : 3; }

// Tags count from 1, one more than the model's column. Only the location can be told without a
// connection; the other two come from the storage's configuration, which is asked only after
// IsConnected. With computer "srv" and path "/data/arc" the location reads "srv:/data/arc"; with
// no computer name the path stands alone, as it may already carry its server.
QString TmavArcWriteStorageDataSource::CellText(TmavArcWriteStorage* Storage, int Tag) {
  if (!Storage) return {};
  switch (Tag) {
    case 1:
      return Storage->IsConnected() ? Q(Storage->Storage->getConfigStorage()->getNameStorage()) : QString();
    case 2:
      return Q(Storage->ComputerName.empty() ? Storage->Path : Storage->ComputerName + ":" + Storage->Path);
    case 3: {
      if (!Storage->IsConnected()) return {};
      TmavArcConfigStorage* config = Storage->Storage->getConfigStorage();
      if (!config->getClearStorage()) return QStringLiteral("<не производится>");
      // In this format "nn" is the minutes, as "mm" is the month: half past three in the morning
      // gives "в 03:30:00".
      return QStringLiteral("в ") + Q(mav::FormatDateTime("hh:nn:ss", config->getTimeClear()));
    }
    default:
      return {};
  }
}

// The leading space separates the mark from a name; data() trims it when no name is known.
QString TmavArcWriteStorageDataSource::LostMark() { return QStringLiteral(" (нет соединения)"); }

// Answers from the live storage while it is connected and from Kept once it is not. Reading a cell
// is also what fills Kept, which is why that map is mutable in a const method.
QVariant TmavArcWriteStorageDataSource::data(const QModelIndex& Index, int Role) const {
  // The row is checked against the list itself, since the list can shrink before the view has been
  // told to reset.
  if ((Role != Qt::DisplayRole && Role != Qt::ToolTipRole && Role != Qt::ForegroundRole) || !Index.isValid() ||
      Index.row() >= List.getCount())
    return {};
  try {
    TmavArcWriteStorage* storage = List.Get(Index.row());
    const int tag = Index.column() + 1;
    const bool connected = storage->IsConnected();
    // An empty variant leaves the view its normal text colour; a lost storage is drawn in the
    // palette's disabled one.
    if (Role == Qt::ForegroundRole)
      return connected ? QVariant() : QVariant(QApplication::palette().brush(QPalette::Disabled, QPalette::Text));
    QString text;
    if (connected || tag == 2) {
      text = CellText(storage, tag);
      // Remembered at each successful read, so that the last known values are at hand when the
      // connection drops.
      if (tag == 1) Kept[storage].Name = text;
      if (tag == 3) Kept[storage].Clear = text;
    } else {
      // find, not operator[]: asking about a storage never read must not add an empty entry. A
      // storage last seen as "Arc" now shows "Arc (нет соединения)"; one never read shows only
      // "(нет соединения)".
      const auto known = Kept.find(storage);
      const QString name = known != Kept.end() ? known->second.Name : QString();
      if (tag == 1) text = name.isEmpty() ? LostMark().trimmed() : name + LostMark();
      if (tag == 3 && known != Kept.end()) text = known->second.Clear;
    }
    // The hint repeats the text, for a cell too narrow for it; a lost connection's hint says why.
    if (Role == Qt::ToolTipRole && tag == 1 && !connected && !storage->Storage->LastErrorMessage.empty())
      text += u'\n' + Q(storage->Storage->LastErrorMessage);
    return text;
  } catch (const std::exception&) {
    // Qt calls this while painting, and an exception must not travel through its event handling;
    // the cell is left blank instead.
    return {};
  }
}

QVariant TmavArcWriteStorageDataSource::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Role != Qt::DisplayRole || Orientation != Qt::Horizontal) return {};
  static const char* const captions[] = {"Имя", "Расположение", "Очистка"};
  return Section >= 0 && Section < 3 ? QString::fromUtf8(captions[Section]) : QVariant();
}

// A full reset rather than row signals: the list changes outside the model, so the model can't say
// which rows moved. The reset also drops the view's current row, which RefreshViews therefore sets
// again.
void TmavArcWriteStorageDataSource::DataChanged() {
  beginResetModel();
  endResetModel();
}

// Entries are keyed by address. One left behind could be taken for a new storage created at the
// same address, which would then show the old name.
void TmavArcWriteStorageDataSource::Forget(TmavArcWriteStorage* Storage) { Kept.erase(Storage); }

// No storage means no rows. data() relies on this: its row check against rowCount() also keeps it
// from following a null storage_.
int TmavArcWriteClientDataSource::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() || !storage_ ? 0 : storage_->ListClient->getCount();
}

int TmavArcWriteClientDataSource::columnCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : 1; }

QVariant TmavArcWriteClientDataSource::data(const QModelIndex& Index, int Role) const {
  if (Role != Qt::DisplayRole || !Index.isValid() || Index.row() >= rowCount()) return {};
  return Q(mavArcGetNameProgramOverGuid(storage_->ListClient->Get(Index.row())->GuidProgram));
}

QVariant TmavArcWriteClientDataSource::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Role != Qt::DisplayRole || Orientation != Qt::Horizontal || Section != 0) return {};
  return QStringLiteral("Текущие клиенты");
}

// The pointer is changed between begin and end, so that the view drops the old rows before it asks
// about the new storage. Setting the same storage again is useful too: it makes the view reread
// the writers.
void TmavArcWriteClientDataSource::SetStorage(TmavArcWriteStorage* Storage) {
  beginResetModel();
  storage_ = Storage;
  endResetModel();
}

// ---------------------------------------------------------------------------------------------
// The window

QAction* TfrmMain::MakeAction(const QString& Caption, const QString& Hint, bool Enabled,
                              void (TfrmMain::*Handler)()) {
  // The window owns the action. Its handler is a member function run through Guarded, so an error
  // in it becomes a message instead of an exception leaving a Qt slot.
  auto* action = new QAction(Caption, this);
  action->setToolTip(Hint);
  action->setStatusTip(Hint);
  action->setEnabled(Enabled);
  connect(action, &QAction::triggered, this, [this, Handler] { Guarded([this, Handler] { (this->*Handler)(); }); });
  return action;
}

// The order matters: actions come before the menus that list them, models before the views'
// selection signals, and the core's callbacks after the widgets they touch. RefreshViews comes
// last because it uses nearly all of these.
TfrmMain::TfrmMain(TmavArcManagerCore& Core, bool ServiceMode, QWidget* Parent)
    : QMainWindow(Parent), Core(Core), ServiceMode(ServiceMode) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QString::fromUtf8(mavArcManagerTitle));
  // Only a starting size; once the toolbar exists the window is widened to fit it and made at
  // least 400 high.
  resize(377, 224);

  // Actions that need a selected or connected storage start disabled; setSelectedStorage and
  // setConnectedStorage switch them later.
  aConnectStorage = MakeAction("&Подсоединить хранилище...", "Подсоединить хранилище", true,
                               &TfrmMain::aConnectStorageExecute);
  aDisconnectStorage = MakeAction("&Отсоединить", "Отсоединить хранилище", false, &TfrmMain::aDisconnectStorageExecute);
  aConfigStorage = MakeAction("&Настройки хранилища", "Просмотр и установка настроек хранилища", false,
                              &TfrmMain::aConfigStorageExecute);
  aBooksStorage = MakeAction("&Справочники", "Справочники хранилища", false, &TfrmMain::aBooksStorageExecute);
  aInformationStorage =
      MakeAction("&Информация", "Информация о хранилище", false, &TfrmMain::aInformationStorageExecute);
  aAddNewUser = MakeAction("&Добавить пользователя SYSMAV", "Добавить пользователя SYSMAV на сервер Interbsae/Firebird",
                           true, &TfrmMain::aAddNewUserExecute);
  aNewStorage = MakeAction("&Создать новое...", "Создать новое архивное хранилище", true, &TfrmMain::aNewStorageExecute);
  aCreateSQLScriptPrototype = MakeAction("Создать скрипт хранилища...", "Создать SQL скрипт хранилища", false,
                                         &TfrmMain::aCreateSQLScriptPrototypeExecute);
  aExportData = MakeAction("&Экспорт в другое хранилище...", "Экспорт в другое хранилище", false,
                           &TfrmMain::aExportDataExecute);
  aClearStorage = MakeAction("О&чистка хранилища...", "Очистка хранилища по требованию", false,
                             &TfrmMain::aClearStorageExecute);
  aSweepData = MakeAction("Запустить \"сборку мусора\"", "Запустить \"сборку мусора\"", false,
                          &TfrmMain::aSweepDataExecute);
  aDeleteStorage = MakeAction("&Удалить хранилище...", "Удалить архивное хранилище", true,
                              &TfrmMain::aDeleteStorageExecute);
  aConvertStorage = MakeAction("Конвертирование старой версии", "Конвертирование старой версии хрвнилища", true,
                               &TfrmMain::aConvertStorageExecute);
  aHelp = MakeAction("&Справка: Менеджер хранилища", "Вызов справки: Менеджер хранилища", true,
                     &TfrmMain::aHelpExecute);
  // F1 reaches the help component from every window; a shortcut here would open it twice.
  aAbout = MakeAction("&О программе", "Показать окно о программе", true, &TfrmMain::aAboutExecute);
  aExit = MakeAction("&Выгрузить \"Менеджер хранилища\"", "Выход из программы", true, &TfrmMain::aExitExecute);

  // Menus, toolbar and tray take the same QAction objects, so enabling or disabling one action
  // shows in each place at once.
  QMenu* storageMenu = menuBar()->addMenu(QStringLiteral("&Хранилище"));
  storageMenu->addActions({aConnectStorage, aDisconnectStorage});
  storageMenu->addSeparator();
  storageMenu->addActions({aConfigStorage, aBooksStorage, aInformationStorage, aAddNewUser});
  storageMenu->addSeparator();
  storageMenu->addActions({aNewStorage, aCreateSQLScriptPrototype});
  storageMenu->addSeparator();
  storageMenu->addActions({aExportData, aClearStorage, aSweepData, aDeleteStorage});
  storageMenu->addSeparator();
  storageMenu->addAction(aConvertStorage);
  QMenu* helpMenu = menuBar()->addMenu(QStringLiteral("&Справка"));
  helpMenu->addActions({aHelp, aAbout});
  QMenu* exitMenu = menuBar()->addMenu(QStringLiteral("&Выгрузить"));
  exitMenu->addAction(aExit);

  // The toolbar shows pictures with the hints; the texts stay in the menus.
  const std::pair<QAction*, QStyle::StandardPixmap> pictures[] = {
      {aConnectStorage, QStyle::SP_DialogOpenButton},     {aDisconnectStorage, QStyle::SP_DialogCloseButton},
      {aConfigStorage, QStyle::SP_FileDialogDetailedView}, {aBooksStorage, QStyle::SP_FileDialogContentsView},
      {aExportData, QStyle::SP_ArrowForward},              {aNewStorage, QStyle::SP_FileDialogNewFolder},
      {aDeleteStorage, QStyle::SP_TrashIcon},              {aHelp, QStyle::SP_DialogHelpButton},
      {aAbout, QStyle::SP_MessageBoxInformation},          {aExit, QStyle::SP_BrowserStop}};
  for (const auto& [action, picture] : pictures) action->setIcon(style()->standardIcon(picture));
  QToolBar* toolBar = addToolBar(QStringLiteral("ToolBar"));
  toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  toolBar->addActions({aConnectStorage, aDisconnectStorage});
  toolBar->addSeparator();
  toolBar->addActions({aConfigStorage, aBooksStorage, aExportData});
  toolBar->addSeparator();
  toolBar->addActions({aNewStorage, aDeleteStorage});
  toolBar->addSeparator();
  toolBar->addActions({aHelp, aAbout, aExit});

  // The grid: storages over their writers.
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* splitter = new QSplitter(Qt::Vertical, central);
  // The model keeps a reference to the core's list, so the core has to outlive this window.
  StorageDataSource = new TmavArcWriteStorageDataSource(Core.Storages(), this);
  ClientDataSource = new TmavArcWriteClientDataSource(this);
  // The loop goes over the addresses of the members, so one setup creates both views. The splitter
  // stacks them in this order, storages on top.
  for (QTableView** view : {&vListStorages, &vListClients}) {
    *view = new QTableView(splitter);
    (*view)->setEditTriggers(QAbstractItemView::NoEditTriggers);
    (*view)->setSelectionBehavior(QAbstractItemView::SelectRows);
    (*view)->setSelectionMode(QAbstractItemView::SingleSelection);
    (*view)->setSortingEnabled(false);
    (*view)->verticalHeader()->hide();
    (*view)->horizontalHeader()->setStretchLastSection(true);
  }
  vListStorages->setObjectName(QStringLiteral("vListStorages"));
  vListClients->setObjectName(QStringLiteral("vListClients"));
  // setModel gives the view a new selection model, so the connection to currentRowChanged further
  // down has to be made after it.
  vListStorages->setModel(StorageDataSource);
  vListClients->setModel(ClientDataSource);
  layout->addWidget(splitter);
  lCountStorages = new QLabel(central);
  layout->addWidget(lCountStorages);
  setCentralWidget(central);
  // Wide enough for the whole toolbar and tall enough for both grids.
  resize(std::max(width(), toolBar->sizeHint().width() + 8), std::max(height(), 400));
  connect(vListStorages->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { FocusedRecordChanged(); });

  // Tray.
  pmTray = new QMenu(this);
  miShowMainForm = pmTray->addAction(QStringLiteral("Показать главное окно"));
  pmTray->setDefaultAction(miShowMainForm);
  pmTray->addAction(aExit);
  connect(miShowMainForm, &QAction::triggered, this, [this] { ShowMainForm(); });
  // Without a tray TrayIcon stays null, and each later use tests it.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    TrayIcon = new QSystemTrayIcon(windowIcon(), this);
    TrayIcon->setToolTip(windowTitle());
    TrayIcon->setContextMenu(pmTray);
    connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::DoubleClick) ShowMainForm();
    });
    TrayIcon->show();
  }

  // TmavArcManagerProgram starts this timer after a replication start has been tried. It fires
  // once, half a second later; a further start within that time begins the wait anew.
  Timer1 = new QTimer(this);
  Timer1->setInterval(500);
  Timer1->setSingleShot(true);
  connect(Timer1, &QTimer::timeout, this, [this] { HideToTray(); });

  HTMLHelp = new mav::TmavHTMLHelp(this);
  HTMLHelp->HelpFile = QStringLiteral("MavArchive.chm");
  HTMLHelp->DefaultHelpContext = 20;
  HTMLHelp->SetMainWindow(this);

  // Handled at once, not deferred like the connection change below: the pointers must be dropped
  // while the storage still exists.
  Core.Storages().OnRemoving = [this](TmavArcWriteStorage* storage) { StorageRemoving(storage); };
  // Told from inside the storage's own work: the view is read again once that is over.
  Core.Storages().OnConnectChanged = [this](TmavArcWriteStorage*) {
    // The timer is bound to the window, so a refresh still waiting when the window is destroyed is
    // dropped with it.
    QTimer::singleShot(0, this, [this] { RefreshViews(); });
  };
  Core.OnRefresh = [this] { RefreshViews(); };
  Core.OnShowWindow = [this] { ShowMainForm(); };
  Core.OnTrayIcon = [this] {
    if (TrayIcon) TrayIcon->show();
  };
  mav::SetBringToFrontHook([this] {
    raise();
    activateWindow();
  });
  // Fills the views with what the core already holds and sets the actions to match.
  RefreshViews();
}

// These callbacks capture the window, while the core and the hook live on after it. Left in place,
// they would call into a destroyed object.
TfrmMain::~TfrmMain() {
  Core.Storages().OnRemoving = nullptr;
  Core.Storages().OnConnectChanged = nullptr;
  Core.OnRefresh = nullptr;
  Core.OnShowWindow = nullptr;
  Core.OnTrayIcon = nullptr;
  mav::SetBringToFrontHook(nullptr);
}

// Catches what derives from std::exception; anything else passes through.
void TfrmMain::Guarded(const std::function<void()>& Run) {
  try {
    Run();
  } catch (const std::exception& e) {
    mav::ShowMessage(e.what(), mav::ApplicationTitle(), mav::MessageKind::Error);
  }
}

// Switches the actions that need a storage and points the writers' table at it. The table is reset
// only when the storage differs, so focusing the same one again doesn't disturb it; RefreshViews
// resets it regardless.
void TfrmMain::setSelectedStorage(TmavArcWriteStorage* Value) {
  SelectedStorage = Value;
  const bool on = Value != nullptr;
  for (QAction* action : {aClearStorage, aSweepData, aConfigStorage, aExportData, aInformationStorage, aBooksStorage,
                          aCreateSQLScriptPrototype})
    action->setEnabled(on);
  if (ClientDataSource->Storage() != Value) ClientDataSource->SetStorage(Value);
}

// Connecting and disconnecting exclude each other: the operator holds one storage at a time and
// must let it go before taking another.
void TfrmMain::setConnectedStorage(TmavArcWriteStorage* Value) {
  ConnectedStorage = Value;
  aConnectStorage->setEnabled(Value == nullptr);
  aDisconnectStorage->setEnabled(Value != nullptr);
}

void TfrmMain::StorageRemoving(TmavArcWriteStorage* Storage) {
  // Nothing may point at a storage once it is gone.
  if (Storage == SelectedStorage) setSelectedStorage(nullptr);
  if (Storage == ConnectedStorage) setConnectedStorage(nullptr);
  // Usually done already by setSelectedStorage, but the writers' table can briefly show another
  // storage than the selected one, as aConnectStorageExecute sets SelectedStorage directly.
  if (ClientDataSource->Storage() == Storage) ClientDataSource->SetStorage(nullptr);
  StorageDataSource->Forget(Storage);
}

// Rows of the view match positions in the core's list. A row past its end, or no current row,
// selects nothing.
void TfrmMain::FocusedRecordChanged() {
  const QModelIndex current = vListStorages->selectionModel()->currentIndex();
  TmavArcListWriteStorage& list = Core.Storages();
  setSelectedStorage(current.isValid() && current.row() < list.getCount() ? list.Get(current.row()) : nullptr);
}

void TfrmMain::RefreshViews() {
  // Kept aside first: the reset loses the view's current row, and setting a row below runs
  // FocusedRecordChanged, which writes SelectedStorage.
  TmavArcWriteStorage* selected = SelectedStorage;
  StorageDataSource->DataChanged();
  TmavArcListWriteStorage& list = Core.Storages();
  // Looked up by pointer, not by the old row number: when the storage in row 0 leaves, a selection
  // in row 2 follows its storage to row 1. A storage no longer listed gives a negative row and the
  // selection is cleared.
  const int row = selected ? list.IndexOf(selected) : -1;
  if (row >= 0)
    vListStorages->selectionModel()->setCurrentIndex(StorageDataSource->index(row, 0),
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  setSelectedStorage(row >= 0 ? selected : nullptr);
  // Done even when the selection is unchanged, since writers may have come or gone on the same
  // storage.
  ClientDataSource->SetStorage(SelectedStorage);
  lCountStorages->setText(QStringLiteral("Кол-во: %1").arg(list.getCount()));
  FitStorageColumns();
}

void TfrmMain::FitStorageColumns() {
  // Names and locations show whole: their columns grow with what they hold, and the window with
  // them (within the screen), so that "Очистка" stays in view.
  QHeaderView* header = vListStorages->horizontalHeader();
  // Room for the frame and for a vertical scroll bar once the list grows.
  int needed = 2 * vListStorages->frameWidth() + vListStorages->verticalScrollBar()->sizeHint().width() +
               std::max({header->sectionSizeHint(2), static_cast<QAbstractItemView*>(vListStorages)->sizeHintForColumn(2),
                         header->defaultSectionSize()});
  for (int column : {0, 1}) {
    // Columns only grow: a width reached earlier, or set by the operator, is kept when the
    // contents get shorter.
    const int before = vListStorages->columnWidth(column);
    vListStorages->resizeColumnToContents(column);
    if (vListStorages->columnWidth(column) < before) vListStorages->setColumnWidth(column, before);
    needed += vListStorages->columnWidth(column);
  }
  // The lack is measured on the table but added to the window, since the table widens with it. If
  // 620 is needed and the table has 500, the window grows by 120. A hidden, maximized or
  // full-screen window keeps its size; its columns have been fitted by then.
  const int extra = needed - vListStorages->width();
  if (extra <= 0 || !isVisible() || isMaximized() || isFullScreen()) return;
  int wanted = width() + extra;
  if (const QScreen* shown = screen()) wanted = std::min(wanted, shown->availableGeometry().width() - 40);
  // The screen limit can fall below the present width: on a 1024 wide screen it is 984, and a
  // window already 1000 wide is then left alone, not shrunk.
  if (wanted > width()) resize(wanted, height());
}

void TfrmMain::ShowMainForm() {
  if (isVisible()) {
    raise();
    activateWindow();
    return;
  }
  // Showing the window also sends the Show event by which TmavArcManagerProgram gives up its idle
  // watch, so from then on the manager no longer ends for lack of use.
  showNormal();
  raise();
  activateWindow();
}

void TfrmMain::HideToTray() {
  // A tick still pending would otherwise hide the window again if the operator reopened it within
  // the half second.
  Timer1->stop();
  hide();
}

// The window's close button lands here with IsExit false: the event is refused and the window only
// hidden, so the manager goes on serving. aExitExecute sets the flag to let the close through.
void TfrmMain::closeEvent(QCloseEvent* Event) {
  if (IsExit) {
    Event->accept();
    return;
  }
  Event->ignore();
  HideToTray();
}

// ---------------------------------------------------------------------------------------------
// Actions

void TfrmMain::aConnectStorageExecute() {
  // The local storage serves the dialog, which picks an alias and connects to try it. Only the
  // computer and path go on to the core; the trial storage ends with this method.
  auto& dialogs = ManagerDialogs();
  if (!dialogs.ShowListAliases) return;
  TmavArcIBStorage storage;
  TmavArcAlias* alias = dialogs.ShowListAliases(true, true, false, &storage);
  if (!alias) return;
  const std::string computer = alias->getComputerName();
  // With no computer name, "/data/arc" becomes "localhost:/data/arc", while "srv/3050:/data/arc"
  // stays as it is.
  std::string path = alias->getDatabaseNamePath();
  // A path that names its server ("host/port:folder") keeps it.
  if (computer.empty() && mavArcSplitServerName(path).Server.empty()) path = "localhost:" + path;
  if (!storage.getConnected()) return;
  // Registered under the window's own writer GUID; aDisconnectStorageExecute must name the same
  // one to take this writer away.
  Core.StartWriteStorage(mavArcGuidManagerWindow, computer, path);
  // Looked up again by the path without its delimiters. If the core did not list it the result is
  // null, and connecting stays enabled.
  setConnectedStorage(
      Core.Storages().GetStorageOverPath(computer, TmavArcListWriteStorage::StripDelimiters(path)));
  // The storage just connected is the one the actions work on.
  if (ConnectedStorage) SelectedStorage = ConnectedStorage;
  // Moves the view to the storage just set, and through setSelectedStorage brings the actions and
  // the writers' table in line.
  RefreshViews();
}

void TfrmMain::aDisconnectStorageExecute() {
  if (!ConnectedStorage) return;
  // Copied, not referenced: stopping the write can remove the storage, and StorageRemoving then
  // clears ConnectedStorage while the call still runs.
  const std::string computer = ConnectedStorage->ComputerName;
  const std::string path = ConnectedStorage->Path;
  Core.StopWriteStorage(mavArcGuidManagerWindow, computer, path);
  RefreshViews();
  // Needed also when the storage stays listed because of other writers: StorageRemoving isn't
  // called then, yet the operator's own connection is over.
  setConnectedStorage(nullptr);
}

void TfrmMain::aConfigStorageExecute() {
  auto& dialogs = ManagerDialogs();
  if (!SelectedStorage || !dialogs.ShowConfigStorage) return;
  TmavArcIBStorage* storage = SelectedStorage->Storage.get();
  if (dialogs.ShowConfigStorage(storage) != 1) return;
  TConfigProgramManager& config = ConfigProgramManager();
  // After OK the manager's own settings follow the storage's: whether it is synchronized is noted
  // under its database path and written out at once. A cancelled dialog leaves them untouched.
  config.SetSyncStart(storage->getConfigStorage()->getSyncIsBuild(), Q(storage->getDatabaseNamePath()));
  config.Write();
}

void TfrmMain::aBooksStorageExecute() {
  // The dialog borrows the storage; ownership stays with the list entry, here and in the other
  // actions that pass Storage.get().
  if (SelectedStorage && ManagerDialogs().ViewBooksStorage)
    ManagerDialogs().ViewBooksStorage(0, SelectedStorage->Storage.get());
}

void TfrmMain::aInformationStorageExecute() {
  if (SelectedStorage && ManagerDialogs().ShowInormationStorage)
    ManagerDialogs().ShowInormationStorage(SelectedStorage->Storage.get());
}

void TfrmMain::aAddNewUserExecute() {
  if (!ManagerDialogs().AddNewUser) return;
  // A separate storage instead of the selected one, so the action works with an empty list. It
  // lives until the dialog returns.
  TmavArcIBStorage storage;
  ManagerDialogs().AddNewUser(&storage, "SYSDBA", mav::SysdbaPassword(), "SYSMAV", mav::SysmavPassword());
}

void TfrmMain::aNewStorageExecute() {
  std::string alias;
  if (ManagerDialogs().CreateNewStorage) ManagerDialogs().CreateNewStorage(alias);
}

void TfrmMain::aCreateSQLScriptPrototypeExecute() {
  if (!SelectedStorage || !ManagerDialogs().SaveScriptFile) return;
  const QString proposed =
      QStringLiteral("mavArcScriptStorage_") + Q(mav::FormatDateTime("dd-mm-yy", mav::Now())) + QStringLiteral(".sql");
  const QString file = ManagerDialogs().SaveScriptFile(this, proposed);
  if (file.isEmpty()) return;
  std::vector<std::string> lines;
  // The script is built in memory before the file is opened, so a failure here leaves an existing
  // file as it was.
  bool ok = SelectedStorage->Storage->CreateSQLScriptPrototype(lines);
  if (ok) {
    QFile out(file);
    ok = out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // The first failed write turns ok false and the remaining lines are skipped. Each line goes
    // out as its own bytes plus a line feed.
    for (const std::string& line : lines)
      if (ok) ok = out.write((line + "\n").c_str(), static_cast<qint64>(line.size() + 1)) >= 0;
    // Writes may still sit in QFile's buffer; flushing brings out an error such as a full disk
    // before success is reported.
    if (ok) ok = out.flush();
  }
  if (ok)
    mav::ShowMessage("Скрипт хранилища успешно создан в файле \"" + file.toStdString() + "\"", mav::ApplicationTitle(),
                     mav::MessageKind::Information);
  else
    mav::ShowMessage("Ошибка создания скрипта хранилища", mav::ApplicationTitle(), mav::MessageKind::Error);
}

void TfrmMain::aExportDataExecute() {
  if (SelectedStorage && ManagerDialogs().ExportData) ManagerDialogs().ExportData(SelectedStorage->Storage.get());
}

void TfrmMain::aClearStorageExecute() {
  if (SelectedStorage && ManagerDialogs().ClearDataStorage)
    ManagerDialogs().ClearDataStorage(SelectedStorage->Storage.get());
}

void TfrmMain::aSweepDataExecute() {
  if (SelectedStorage && ManagerDialogs().SweepDataStorage)
    ManagerDialogs().SweepDataStorage(SelectedStorage->Storage.get());
}

void TfrmMain::aDeleteStorageExecute() {
  // The dialog is given no storage, which is why this action stays enabled without a selection.
  if (ManagerDialogs().DropStorage) ManagerDialogs().DropStorage();
}

void TfrmMain::aConvertStorageExecute() {
  if (ManagerDialogs().ConvertStorage) ManagerDialogs().ConvertStorage();
}

void TfrmMain::aHelpExecute() { HTMLHelp->Execute(); }

void TfrmMain::aAboutExecute() {
  if (ManagerDialogs().ShowAbout) ManagerDialogs().ShowAbout(this);
}

void TfrmMain::aExitExecute() {
  // Must be set before close(), or closeEvent would refuse and hide the window instead. It is
  // cleared afterwards because the window object lives on until the program ends.
  IsExit = true;
  if (ServiceMode) {
    if (TrayIcon) TrayIcon->hide();
    hide();
    // Only asked: waiting here for systemd to stop this very process would never end.
    mav::GetServiceControl().Stop(mavArcManagerServiceName);
  }
  close();
  IsExit = false;
  // TmavArcManagerProgram answers by queueing the application's quit, so this handler returns
  // before the event loop ends.
  if (OnExit) OnExit();
}

}  // namespace mavArc
