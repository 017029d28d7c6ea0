#include "viewer/program/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionTitleBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <cmath>

#include "admin/dialog_frame.h"
#include "automation/handle_table.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/notifier.h"
#include "platform/registry.h"
#include "storage/arc_common.h"
#include "viewer/program/public_config.h"
#include "widgets/about_form.h"
#include "widgets/html_help.h"
#include "widgets/text_fit.h"

namespace mavArc {

namespace vd = viewdispid;

namespace {

// The style of the view windows: a title too long for its bar is cut after a whole word.
class TitleAtWordsStyle : public QProxyStyle {
public:
  using QProxyStyle::QProxyStyle;
  void drawComplexControl(ComplexControl Control, const QStyleOptionComplex* Option, QPainter* Painter,
                          const QWidget* Widget) const override {
    const auto* bar = qstyleoption_cast<const QStyleOptionTitleBar*>(Option);
    if (Control != CC_TitleBar || !bar || !Widget || !Painter) {
      QProxyStyle::drawComplexControl(Control, Option, Painter, Widget);
      return;
    }
    QStyleOptionTitleBar own(*bar);
    own.text = Widget->windowTitle();
    // The styles draw it bold at most and cut it again a little short of the label's room: what
    // fits both ways is left whole.
    QFont bold(Painter->font());
    bold.setBold(true);
    const int room = subControlRect(CC_TitleBar, &own, SC_TitleBarLabel, Widget).width() - 16;
    own.text = mav::ElideAtWordEnd(QFontMetrics(bold), own.text, room);
    QProxyStyle::drawComplexControl(Control, &own, Painter, Widget);
  }
};

QStyle* ViewWindowStyle() {
  static QPointer<QStyle> style;
  if (!style) {
    style = new TitleAtWordsStyle(QStyleFactory::create(QApplication::style()->name()));
    style->setParent(QCoreApplication::instance());
  }
  return style;
}

}  // namespace

QIcon ViewerIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 256})
    icon.addFile(QStringLiteral(":/viewer/icons/hulmview-%1.png").arg(size), QSize(size, size));
  return icon;
}

// ---------------------------------------------------------------------------------------------
// TfrmViewData

TfrmViewData::TfrmViewData(TfrmMain& Main, std::unique_ptr<TmavArcViewX> View, std::unique_ptr<TmavArcStorage> Storage)
    : QMdiSubWindow(nullptr), main_(Main), storage_(std::move(Storage)), view_(std::move(View)) {
  setObjectName("frmViewData");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowIcon(ViewerIcon());
  setStyle(ViewWindowStyle());
  if (QWidget* widget = view_->Widget()) setWidget(widget);
  view_->OnPageChanging = [this](TmavArcViewX*, int Page, bool&) {
    if (!PageLocked) ActivePage = Page;
    main_.UpdateActions();
  };
}

TfrmViewData::~TfrmViewData() {
  main_.RemoveFromLists(this);
  storage_.reset();
  view_.reset();
}

void TfrmViewData::closeEvent(QCloseEvent* Event) {
  try {
    main_.Config().ReadSettingsFromView(*view_);
  } catch (const std::exception& e) {
    mav::ShowMessage(e.what(), mav::ApplicationTitle(), mav::MessageKind::Error);
  }
  QMdiSubWindow::closeEvent(Event);
  QTimer::singleShot(0, &main_, [main = &main_] { main->UpdateActions(); });
}

// ---------------------------------------------------------------------------------------------
// TfrmMain

TfrmMain::TfrmMain(TConfigProgramView& Config, QWidget* Parent) : QMainWindow(Parent), config_(Config) {
  setObjectName("frmMain");
  setWindowTitle(QString::fromUtf8(kViewerTitle));
  setWindowIcon(ViewerIcon());
  mdi_ = new QMdiArea(this);
  mdi_->setObjectName("MdiArea");
  setCentralWidget(mdi_);
  mdi_->installEventFilter(this);
  connect(mdi_, &QMdiArea::subWindowActivated, this, [this] {
    SelectActiveInLists();
    UpdateActions();
  });
  Help = new mav::TmavHTMLHelp(this);
  Help->HelpFile = QString::fromUtf8(kViewerHelpFile);
  Help->DefaultHelpContext = kViewerHelpContext;
  Help->SetMainWindow(this);
  CreateActions();
  CreateMenus();
  statusBar()->hide();
  RestoreLayout();
  UpdateActions();
}

TfrmMain::~TfrmMain() {
  SaveLayout();
  // Windows go first: their components must not outlive the frame's handle.
  for (auto* window : ViewWindows()) delete window;
}

QString TfrmMain::LayoutKey() {
  return QStringLiteral("Software\\MAV\\ArcProgram\\") + QString::fromStdString(mav::ApplicationTitle()) +
         QStringLiteral("\\frmMain");
}

void TfrmMain::RestoreLayout() {
  const QString path = LayoutKey() + QStringLiteral("\\frmMain");
  std::optional<mav::RegistryKey> key;
  try {
    key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser, path.toStdString());
  } catch (const mav::Exception&) {
    // Only the window's place: it keeps the default one.
  }
  auto integer = [&](const char* name, int fallback) {
    try {
      return key && key->GetDataType(name) == mav::RegistryDataType::Integer ? key->ReadInteger(name, fallback)
                                                                            : fallback;
    } catch (const mav::Exception&) {
      return fallback;
    }
  };
  resize(900, 600);
  const int width = integer("Width", 900), height = integer("Height", 600);
  bool stored = false;
  try {
    stored = key && (key->ValueExists("Left") || key->ValueExists("Top"));
  } catch (const mav::Exception&) {
    // Settings that cannot be read keep no place.
  }
  if (stored) {
    mavArcPlaceWindow(this, integer("Left", 0), integer("Top", 0), width, height);
  } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    mavArcPlaceWindow(this, area.center().x() - width / 2, area.center().y() - height / 2, width, height);
  } else {
    resize(width, height);
  }
  const int state = integer("WindowState", 0);
  if (state == 2) setWindowState(Qt::WindowMaximized);
}

void TfrmMain::SaveLayout() const {
  try {
    auto key = mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser,
                                      (LayoutKey() + QStringLiteral("\\frmMain")).toStdString(), true);
    // Position of the frame, size of the restored window, on the screen.
    const QRect place = mavArcWindowPlace(this);
    key->WriteInteger("Left", place.x());
    key->WriteInteger("Top", place.y());
    key->WriteInteger("Width", place.width());
    key->WriteInteger("Height", place.height());
    key->WriteInteger("WindowState", isMaximized() ? 2 : (isMinimized() ? 1 : 0));
  } catch (const mav::Exception&) {
    // A layout that cannot be saved is not worth a message at exit.
  }
}

void TfrmMain::CreateActions() {
  auto make = [this](const char* name, const char* caption, QKeySequence shortcut = {}, bool checkable = false) {
    auto* action = new QAction(QString::fromUtf8(caption), this);
    action->setObjectName(QString::fromLatin1(name));
    if (!shortcut.isEmpty()) action->setShortcut(shortcut);
    action->setCheckable(checkable);
    return action;
  };
  aNewView = make("aNewView", "&Новое окно просмотра данных", QKeySequence(Qt::CTRL | Qt::Key_N));
  aEditReload = make("aEditReload", "&Изменить параметры просмотра", QKeySequence(Qt::CTRL | Qt::Key_E));
  aReload = make("aReload", "&Обновить");
  aExport = make("aExport", "&Экспорт данных");
  aPrintPreview = make("aPrintPreview", "&Предварительный просмотр");
  aPrint = make("aPrint", "&Печать...", QKeySequence(Qt::CTRL | Qt::Key_P));
  aIsAutoRead = make("aIsAutoRead", "&Автообновление", {}, true);
  aIsAutoRead->setChecked(true);
  aIsShowGroupByBox = make("aIsShowGroupByBox", "&Панель группировки", {}, true);
  aIsShowFilterPanel = make("aIsShowFilterPanel", "&Панель фильтрации", {}, true);
  aIsIncrementRecalculationValue = make("aIsIncrementRecalculationValue", "Приращение", {}, true);
  aShowListGroup = make("aShowListGroup", "&Группы просмотра параметров");
  aPublicConfig = make("aPublicConfig", "&Общие настройки");
  aHelp = make("aHelp", "&Справка: Просмотр архивов", QKeySequence(Qt::Key_F1));
  aHelpAbout = make("aHelpAbout", "&О программе");
  aExit = make("aExit", "&Выгрузить Просмотр архивов", QKeySequence(Qt::ALT | Qt::Key_F4));
  aWindowCascade = make("aWindowCascade", "&Каскадом");
  aWindowTileHorizontal = make("aWindowTileHorizontal", "&Горизонтально");
  aWindowTileVertical = make("aWindowTileVertical", "&Вертикально");
  aWindowMinimizeAll = make("aWindowMinimizeAll", "&Минимизировать все");
  aWindowArrangeAll = make("aWindowArrangeAll", "&Упорядочить значки");
  // F1 is the help component's on every window; the action's key would take it first.
  aHelp->setShortcut(QKeySequence());
  aHelp->setShortcutVisibleInContextMenu(true);

  connect(aNewView, &QAction::triggered, this, [this] { aNewViewExecute(); });
  connect(aEditReload, &QAction::triggered, this, [this] { aEditReloadExecute(); });
  connect(aReload, &QAction::triggered, this, [this] { aReloadExecute(); });
  connect(aExport, &QAction::triggered, this, [this] { aExportExecute(); });
  connect(aPrintPreview, &QAction::triggered, this, [this] {
    if (auto* w = ActiveViewWindow()) Guarded([w] { w->View().User_PrintPreview(); });
  });
  connect(aPrint, &QAction::triggered, this, [this] {
    if (auto* w = ActiveViewWindow()) Guarded([w] { w->View().User_Print(); });
  });
  connect(aIsAutoRead, &QAction::triggered, this, [this] { aIsAutoReadExecute(); });
  connect(aIsShowGroupByBox, &QAction::triggered, this, [this] { aIsShowGroupByBoxExecute(); });
  connect(aIsShowFilterPanel, &QAction::triggered, this, [this] { aIsShowFilterPanelExecute(); });
  connect(aIsIncrementRecalculationValue, &QAction::triggered, this,
          [this] { aIsIncrementRecalculationValueExecute(); });
  connect(aShowListGroup, &QAction::triggered, this, [this] { aShowListGroupExecute(); });
  connect(aPublicConfig, &QAction::triggered, this, [this] { Guarded([this] { PublicConfig().exec(); }); });
  connect(aHelp, &QAction::triggered, this, [this] { Help->Execute(); });
  connect(aHelpAbout, &QAction::triggered, this, [this] { mav::mavShowAbout(this); });
  connect(aExit, &QAction::triggered, this, &QWidget::close);
  connect(aWindowCascade, &QAction::triggered, this, [this] { mdi_->cascadeSubWindows(); });
  connect(aWindowTileHorizontal, &QAction::triggered, this, [this] {
    tiling_ = Tiling::Horizontal;
    Tile(tiling_);
  });
  connect(aWindowTileVertical, &QAction::triggered, this, [this] {
    tiling_ = Tiling::Vertical;
    Tile(tiling_);
  });
  connect(aWindowMinimizeAll, &QAction::triggered, this, [this] {
    for (auto* window : mdi_->subWindowList()) window->showMinimized();
  });
  connect(aWindowArrangeAll, &QAction::triggered, this, [this] {
    // Icons in a row along the bottom of the area.
    int x = 0;
    for (auto* window : mdi_->subWindowList()) {
      if (!window->isMinimized()) continue;
      window->move(x, mdi_->viewport()->height() - window->height());
      x += window->width();
    }
  });
}

void TfrmMain::CreateMenus() {
  QMenu* view = menuBar()->addMenu(QStringLiteral("&Просмотр данных"));
  view->addAction(aNewView);
  view->addAction(aEditReload);
  view->addSeparator();
  view->addAction(aExit);
  QMenu* setup = menuBar()->addMenu(QStringLiteral("&Настройка"));
  setup->addAction(aShowListGroup);
  setup->addAction(aPublicConfig);
  QMenu* exportMenu = menuBar()->addMenu(QStringLiteral("&Экспорт"));
  exportMenu->addAction(aExport);
  exportMenu->addSeparator();
  exportMenu->addAction(aPrintPreview);
  exportMenu->addAction(aPrint);
  windowsMenu_ = menuBar()->addMenu(QStringLiteral("Окна"));
  windowsMenu_->setObjectName("blWindowsMenu");
  windowsMenu_->addActions({aWindowCascade, aWindowTileHorizontal, aWindowTileVertical, aWindowMinimizeAll,
                            aWindowArrangeAll});
  windowsMenu_->addSeparator();
  QMenu* help = menuBar()->addMenu(QStringLiteral("&Справка"));
  help->addAction(aHelp);
  help->addAction(aHelpAbout);
  connect(menuBar(), &QMenuBar::triggered, this, [this] { UpdateActions(); });

  auto bar = [this](const char* name) {
    QToolBar* toolBar = addToolBar(QString::fromLatin1(name));
    toolBar->setObjectName(QString::fromLatin1(name));
    toolBar->setMovable(false);
    toolBar->setFloatable(false);
    toolBar->toggleViewAction()->setVisible(false);
    toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    return toolBar;
  };
  // The toolbars show pictures with the hints, so that they fit the window; the switches, which
  // have no picture, keep their texts.
  const std::pair<QAction*, QStyle::StandardPixmap> pictures[] = {
      {aNewView, QStyle::SP_FileIcon},
      {aShowListGroup, QStyle::SP_DirIcon},
      {aPublicConfig, QStyle::SP_FileDialogDetailedView},
      {aWindowCascade, QStyle::SP_TitleBarNormalButton},
      {aWindowTileHorizontal, QStyle::SP_ToolBarVerticalExtensionButton},
      {aWindowTileVertical, QStyle::SP_ToolBarHorizontalExtensionButton},
      {aHelp, QStyle::SP_DialogHelpButton},
      {aHelpAbout, QStyle::SP_MessageBoxInformation},
      {aExit, QStyle::SP_BrowserStop},
      {aReload, QStyle::SP_BrowserReload},
      {aEditReload, QStyle::SP_FileDialogListView},
      {aExport, QStyle::SP_DialogSaveButton},
      {aPrintPreview, QStyle::SP_FileDialogContentsView},
      {aPrint, QStyle::SP_DriveFDIcon}};
  for (const auto& [action, picture] : pictures) action->setIcon(style()->standardIcon(picture));
  setContextMenuPolicy(Qt::NoContextMenu);
  QToolBar* main = bar("tbMain");
  main->addActions({aNewView, aShowListGroup, aPublicConfig});
  QToolBar* windows = bar("tbWindows");
  windows->addActions({aWindowCascade, aWindowTileHorizontal, aWindowTileVertical});
  auto* button = new QToolButton(windows);
  button->setObjectName("blWindowsButton");
  button->setText(QStringLiteral("Окна"));
  button->setPopupMode(QToolButton::InstantPopup);
  windowsButtonMenu_ = new QMenu(button);
  button->setMenu(windowsButtonMenu_);
  windows->addWidget(button);
  QToolBar* help2 = bar("tbHelp");
  help2->addActions({aHelp, aHelpAbout, aExit});
  addToolBarBreak();
  QToolBar* viewBar = bar("tbView");
  viewBar->addActions({aReload, aEditReload, aIsAutoRead, aIsIncrementRecalculationValue, aIsShowFilterPanel,
                       aIsShowGroupByBox, aExport, aPrintPreview, aPrint});
}

QList<TfrmViewData*> TfrmMain::ViewWindows() const {
  QList<TfrmViewData*> windows;
  for (auto* window : mdi_->subWindowList(QMdiArea::CreationOrder))
    if (auto* view = qobject_cast<TfrmViewData*>(window)) windows.append(view);
  return windows;
}

TfrmViewData* TfrmMain::ActiveViewWindow() const { return qobject_cast<TfrmViewData*>(mdi_->activeSubWindow()); }

void TfrmMain::ErrorBox(const QString& Text, bool TaskModal) {
  mav::NotifyMessage message;
  message.text = Text.toStdString();
  message.caption = mav::ApplicationTitle();
  message.kind = mav::MessageKind::Error;
  message.owner = static_cast<QWidget*>(this);
  message.taskModal = TaskModal;
  mav::ShowMessage(message);
}

void TfrmMain::Guarded(const std::function<void()>& Work) {
  try {
    Work();
  } catch (const std::exception& e) {
    ErrorBox(QString::fromUtf8(e.what()));
  }
  UpdateActions();
}

void TfrmMain::showEvent(QShowEvent* Event) {
  QMainWindow::showEvent(Event);
  if (activatedOnce_) return;
  activatedOnce_ = true;
  if (config_.RunShowConfigViewData)
    QTimer::singleShot(0, this, [this] { aNewView->trigger(); });
}

TfrmViewData* TfrmMain::NewViewWindow() {
  auto view = std::make_unique<TmavArcViewX>();
  view->SetBool(vd::IsActive, false);
  view->SetBool(vd::IsSaveStateToRegistry, true);
  view->SetInt(vd::AxBorderStyle, 0);
  auto storage = std::make_unique<TmavArcStorage>();
  view->SetStorage(storage.get());
  storage->setIsSaveStateToRegistry(true);
  storage->setMainWindowHandle(mav::com::WindowHandle(this));
  storage->setIsAutoReloadObjects(true);
  storage->OnErrorConnect = [this](TmavArcStorage* s, const QString& error, bool& done) {
    StorageErrorConnect(s, error, done);
  };
  storage->OnLostConnect = [this](TmavArcStorage* s) {
    RefreshAllViewCaptions();
    StorageLostConnect(*s);
  };
  storage->OnAfterRestoreConnect = [this](TmavArcStorage*) { RefreshAllViewCaptions(); };
  storage->OnAfterConnect = [](TmavArcStorage*) {};
  storage->OnAfterDisconnect = [](TmavArcStorage*) {};
  storage->OnBeforeDisconnect = [](TmavArcStorage*, bool&) {};
  storage->setIsThrowError(false);
  storage->setIsReadBufferData(config_.IsReadBufferData);
  storage->setDefaultHelpContext(kViewerHelpContext);

  // Today, or yesterday for the reserve storage: its copies end with the previous day.
  double day = std::floor(mav::Now());
  if (!config_.IsConnectToMainStorage) day -= 1;
  const double begin = day;
  const double end = day + (86399999.0 / 86400000.0);
  view->SetDate(vd::BeginDate, begin);
  view->SetDate(vd::EndDate, end);
  view->SetDate(vd::BeginDateViewRead, ShiftDateTimeToDateTime(begin, tpNone, true));
  view->SetDate(vd::EndDateViewRead, ShiftDateTimeToDateTime(end, tpNone, true));
  config_.ApplySettingsToView(*view);
  view->SetInt(vd::SortOrderColumnDateTime, static_cast<int32_t>(config_.SortOrderDateTime));
  ConnectViewStorage(*storage);
  KeepKnownViewGroups(*view, *storage);

  const int result = view->User_EditConfigViewData2(config_.IsEnableEditViewGroup, true, true);
  if (result != 1) {
    storage.reset();
    view.reset();
    return nullptr;
  }
  view->SetBool(vd::IsActive, true);
  TmavArcViewX& control = *view;
  auto* window = new TfrmViewData(*this, std::move(view), std::move(storage));
  mdi_->addSubWindow(window);
  window->showMaximized();
  UpdateViewCaption(*window);
  window->ActivePage = control.GetInt(vd::ActivePageViewData);
  config_.ReadSettingsFromView(control);
  if (tiling_ != Tiling::None) RepeatTiling();
  UpdateActions();
  return window;
}

void TfrmMain::ConnectViewStorage(TmavArcStorage& Storage) {
  Storage.Close();
  Storage.setIsConnectToMainStorage(config_.IsConnectToMainStorage);
  Storage.setAliasName(config_.AliasName);
  Storage.setDatabaseNamePath(config_.DatabaseNamePath);
  Storage.setComputerName(config_.ComputerName);
  // The reserve storage opens for the reservation period the view-parameter dialog chooses.
  if (!Storage.IsConnectToMainStorage()) return;
  try {
    Storage.setConnected(true);
  } catch (const std::exception& e) {
    ErrorBox(QString::fromUtf8(kErrorConnectStorage) + QString::fromUtf8(e.what()));
  }
}

void TfrmMain::KeepKnownViewGroups(TmavArcViewX& View, TmavArcStorage& Storage) {
  const QString separator = QString::fromUtf8(mavArcGroupSeparator);
  const QString all = QString::fromUtf8(mavArcNameGroupAllPar);
  try {
    if (!Storage.Connected()) return;
    const QString names = View.GetString(vd::NameViewGroup).trimmed();
    if (names.isEmpty() || names == all) return;
    QStringList known;
    for (const QString& part : names.split(separator)) {
      const QString name = part.trimmed();
      if (!name.isEmpty() && Storage.HasViewGroup(name)) known << name;
    }
    const QString kept = known.isEmpty() ? all : known.join(separator);
    if (kept != names) View.SetString(vd::NameViewGroup, kept);
  } catch (const std::exception& e) {
    // The dialog that follows shows the groups as they are.
    mav::DebugLog(std::string("KeepKnownViewGroups: ") + e.what());
  }
}

void TfrmMain::StorageLostConnect(TmavArcStorage& Storage) {
  QString reason;
  try {
    reason = Storage.LastErrorMessage().trimmed();
  } catch (const std::exception&) {
    // The box below says the connection is lost, without a reason.
  }
  // The windows go on: the box does not hold them up.
  ErrorBox(QString::fromUtf8(kStorageNotConnected) + (reason.isEmpty() ? QString() : u'\n' + reason), false);
}

void TfrmMain::StorageErrorConnect(TmavArcStorage* Storage, const QString& Error, bool& Done) {
  if (isVisible()) return;
  try {
    if (!Storage->IsConnectToMainStorage()) return;
    ErrorBox(Error);
    Mavarc_tlb::TmavArcAlias* alias = Storage->User_ShowListAliases(true, true, false);
    try {
      if (alias && Storage->Connected()) {
        config_.AliasName = alias->Name;
        config_.Write();
      }
    } catch (...) {
      TmavArcStorage::FreeAliasRecord(alias);
      throw;
    }
    TmavArcStorage::FreeAliasRecord(alias);
    Done = true;
  } catch (const std::exception& e) {
    ErrorBox(QString::fromUtf8(e.what()));
  }
}

void TfrmMain::UpdateViewCaption(TfrmViewData& Window) {
  const QString caption = Window.View().GetString(vd::Caption);
  Window.setWindowTitle(caption);
  auto update = [&](QList<QAction*>& items, QMenu* menu) {
    for (QAction* item : items)
      if (item->data().value<QObject*>() == &Window) {
        item->setText(caption);
        return;
      }
    auto* item = new QAction(caption, menu);
    item->setCheckable(true);
    item->setData(QVariant::fromValue<QObject*>(&Window));
    connect(item, &QAction::triggered, this, [this, window = QPointer<TfrmViewData>(&Window)] {
      if (!window) return;
      if (window->isMinimized()) window->showNormal();
      window->show();
      mdi_->setActiveSubWindow(window);
      SelectActiveInLists();
    });
    menu->addAction(item);
    items.append(item);
  };
  update(menuItems_, windowsMenu_);
  update(buttonItems_, windowsButtonMenu_);
  SelectActiveInLists();
}

void TfrmMain::RefreshAllViewCaptions() {
  const auto windows = ViewWindows();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    try {
      UpdateViewCaption(**it);
    } catch (const std::exception&) {
      // A caption that cannot be read keeps the old one.
    }
  }
}

void TfrmMain::ApplySettingsToAllViews() {
  const auto windows = ViewWindows();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    config_.ApplySettingsToView((*it)->View());
    UpdateViewCaption(**it);
  }
}

void TfrmMain::RemoveFromLists(TfrmViewData* Window) {
  for (auto* items : {&menuItems_, &buttonItems_}) {
    for (int i = items->size() - 1; i >= 0; --i) {
      QAction* item = (*items)[i];
      if (item->data().value<QObject*>() == Window) {
        items->removeAt(i);
        delete item;
      }
    }
  }
}

void TfrmMain::SelectActiveInLists() {
  QObject* active = mdi_->activeSubWindow();
  for (auto* items : {&menuItems_, &buttonItems_})
    for (QAction* item : *items) item->setChecked(active && item->data().value<QObject*>() == active);
}

void TfrmMain::UpdateActions() {
  TfrmViewData* window = ActiveViewWindow();
  const QList<QAction*> bar = {aEditReload, aReload, aPrint, aPrintPreview, aIsAutoRead, aExport,
                               aIsShowGroupByBox, aIsShowFilterPanel, aIsIncrementRecalculationValue};
  if (!window) {
    for (QAction* action : bar) action->setEnabled(false);
    aShowListGroup->setEnabled(false);
    return;
  }
  for (QAction* action : {aEditReload, aReload, aPrint, aPrintPreview}) action->setEnabled(true);
  try {
    aShowListGroup->setEnabled(window->Storage().HasObject() && window->Storage().Connected());
  } catch (const std::exception&) {
    // A storage that cannot say whether it is connected offers no view groups until it can.
    mav::log::Caught("Состояние соединения хранилища окна просмотра");
    aShowListGroup->setEnabled(false);
  }
  const int page = window->ActivePage;
  const QList<QAction*> four = {aIsAutoRead, aExport, aIsShowGroupByBox, aIsShowFilterPanel};
  try {
    if (page == 6) {
      for (QAction* action : four) action->setEnabled(false);
      aIsIncrementRecalculationValue->setEnabled(false);
      for (QAction* action : {aIsAutoRead, aIsShowGroupByBox, aIsShowFilterPanel, aIsIncrementRecalculationValue})
        action->setChecked(false);
      return;
    }
    for (QAction* action : four) action->setEnabled(true);
    TmavArcViewX& view = window->View();
    aIsAutoRead->setChecked(view.GetBool(vd::RecorderMode));
    aIsShowGroupByBox->setChecked(view.GetBool(vd::IsShowGroupByBox));
    aIsShowFilterPanel->setChecked(view.GetBool(vd::IsShowFilterPanel));
    if (page == 0 || page == 1) {
      aIsIncrementRecalculationValue->setEnabled(true);
      const auto id = page == 0 ? vd::RecalculationValuePeriodicAnalog : vd::RecalculationValuePeriodicCounter;
      aIsIncrementRecalculationValue->setChecked(view.GetInt(id) == 1);
    } else {
      aIsIncrementRecalculationValue->setEnabled(false);
      if (page != 2) aIsIncrementRecalculationValue->setChecked(false);
    }
  } catch (const std::exception&) {
    // States follow the control when it answers.
  }
}

void TfrmMain::RestorePage(TfrmViewData& Window) {
  Window.PageLocked = false;
  Window.View().SetInt(vd::ActivePageViewData, Window.ActivePage);
  Window.ActivePage = Window.View().GetInt(vd::ActivePageViewData);
}

void TfrmMain::aNewViewExecute() {
  Guarded([this] { NewViewWindow(); });
}

void TfrmMain::aEditReloadExecute() {
  TfrmViewData* window = ActiveViewWindow();
  if (!window) return;
  Guarded([&] {
    window->PageLocked = true;
    try {
      if (window->View().User_EditConfigViewData(config_.IsEnableEditViewGroup) == 1) {
        UpdateViewCaption(*window);
        config_.ReadSettingsFromView(window->View());
      }
    } catch (...) {
      RestorePage(*window);
      throw;
    }
    RestorePage(*window);
  });
}

void TfrmMain::aReloadExecute() {
  TfrmViewData* window = ActiveViewWindow();
  if (!window) return;
  Guarded([&] {
    window->PageLocked = true;
    try {
      window->View().Refresh();
      UpdateViewCaption(*window);
    } catch (...) {
      RestorePage(*window);
      throw;
    }
    RestorePage(*window);
  });
}

void TfrmMain::aExportExecute() {
  TfrmViewData* window = ActiveViewWindow();
  if (!window) return;
  Guarded([&] {
    if (config_.IsExportFRX) {
      window->View().User_ExportFRX();
      return;
    }
    bool open = config_.IsOpenFileAfterExport;
    if (window->View().User_Export(open) == 1) {
      config_.IsOpenFileAfterExport = open;
      config_.Write();
    }
  });
}

void TfrmMain::aIsAutoReadExecute() {
  if (auto* window = ActiveViewWindow())
    Guarded([&] { window->View().SetBool(vd::RecorderMode, aIsAutoRead->isChecked()); });
}

void TfrmMain::aIsShowGroupByBoxExecute() {
  if (auto* window = ActiveViewWindow())
    Guarded([&] { window->View().SetBool(vd::IsShowGroupByBox, aIsShowGroupByBox->isChecked()); });
}

void TfrmMain::aIsShowFilterPanelExecute() {
  if (auto* window = ActiveViewWindow())
    Guarded([&] { window->View().SetBool(vd::IsShowFilterPanel, aIsShowFilterPanel->isChecked()); });
}

void TfrmMain::aIsIncrementRecalculationValueExecute() {
  TfrmViewData* window = ActiveViewWindow();
  if (!window) return;
  const int value = aIsIncrementRecalculationValue->isChecked() ? 1 : 0;
  Guarded([&] {
    if (window->ActivePage == 0) window->View().SetInt(vd::RecalculationValuePeriodicAnalog, value);
    else if (window->ActivePage == 1) window->View().SetInt(vd::RecalculationValuePeriodicCounter, value);
  });
}

void TfrmMain::aShowListGroupExecute() {
  TfrmViewData* window = ActiveViewWindow();
  if (!window) return;
  Guarded([&] {
    window->Storage().User_ShowListGroups(config_.IsEnableEditViewGroup, false, false);
    config_.Write();
  });
}

TfrmPublicConfig& TfrmMain::PublicConfig() {
  if (!publicConfig_) publicConfig_ = new TfrmPublicConfig(*this);
  return *publicConfig_;
}

void TfrmMain::BringToFront() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

bool TfrmMain::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == mdi_ && Event->type() == QEvent::Resize && tiling_ != Tiling::None)
    QTimer::singleShot(0, this, [this] { RepeatTiling(); });
  return QMainWindow::eventFilter(Watched, Event);
}

void TfrmMain::RepeatTiling() { Tile(tiling_); }

void TfrmMain::Tile(Tiling Kind) {
  if (Kind == Tiling::None) return;
  QList<QMdiSubWindow*> windows;
  for (auto* window : mdi_->subWindowList(QMdiArea::CreationOrder))
    if (window->isVisible() && !window->isMinimized()) windows.append(window);
  if (windows.isEmpty()) return;
  const QRect area = mdi_->viewport()->rect();
  const int n = static_cast<int>(windows.size());
  for (int i = 0; i < n; ++i) {
    QMdiSubWindow* window = windows[i];
    if (window->isMaximized()) window->showNormal();
    QRect r;
    if (Kind == Tiling::Horizontal) {
      // One above another, each across the whole width.
      const int top = area.height() * i / n;
      const int bottom = area.height() * (i + 1) / n;
      r = QRect(0, top, area.width(), bottom - top);
    } else {
      // Side by side, each over the whole height.
      const int left = area.width() * i / n;
      const int right = area.width() * (i + 1) / n;
      r = QRect(left, 0, right - left, area.height());
    }
    window->setGeometry(r);
  }
}

}  // namespace mavArc
