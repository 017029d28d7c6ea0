// The frame: start, the new-window flow, page memory, the actions by page, window lists,
// tiling, the registered message and the general settings dialog.
#include <QCheckBox>
#include <QLineEdit>
#include <QPaintEngine>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>

#include <cmath>
#include <fstream>
#include <iterator>

#include "automation/handle_table.h"
#include "com/mavarc/storage_dialogs.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "shell_fixture.h"
#include "test_paths.h"
#include "viewer/program/public_config.h"
#include "viewer/program/viewer_program.h"

namespace viewertest {
namespace {

using namespace mavArc;
using mav::com::Variant;

// A device that keeps the texts drawn on it and nothing else.
class TextRecorder : public QPaintDevice {
public:
  //! As large as the widget, with its resolution.
  explicit TextRecorder(const QWidget& like) : like_(like), engine_(this) {}
  QPaintEngine* paintEngine() const override { return &engine_; }
  QStringList Texts;

protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth: return like_.width();
      case PdmHeight: return like_.height();
      case PdmWidthMM: return like_.widthMM();
      case PdmHeightMM: return like_.heightMM();
      case PdmNumColors: return like_.colorCount();
      case PdmDepth: return like_.depth();
      case PdmDpiX: return like_.logicalDpiX();
      case PdmDpiY: return like_.logicalDpiY();
      case PdmPhysicalDpiX: return like_.physicalDpiX();
      case PdmPhysicalDpiY: return like_.physicalDpiY();
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
      default: return 0;
    }
  }

private:
  class Engine : public QPaintEngine {
  public:
    explicit Engine(TextRecorder* owner) : QPaintEngine(AllFeatures), owner_(owner) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawTextItem(const QPointF&, const QTextItem& item) override { owner_->Texts << item.text(); }
    Type type() const override { return User; }

  private:
    TextRecorder* owner_;
  };
  const QWidget& like_;
  mutable Engine engine_;
};

class Shell : public ShellTest {};

double DateOf(const Variant& value) {
  Variant out;
  EXPECT_EQ(value.ChangeType(mav::com::VT_R8, out), mav::com::S_OK);
  return out.AsR8();
}
int IntOf(const Variant& value) {
  Variant out;
  EXPECT_EQ(value.ChangeType(mav::com::VT_I4, out), mav::com::S_OK);
  return out.AsI4();
}

// Without the start setting the frame opens empty; with it the dialog of a new window opens once.
TEST_F(Shell, StartOpensTheDialogOnlyWhenSet) {
  for (const bool run : {false, true}) {
    SCOPED_TRACE(run);
    Script().Reset();
    main.reset();
    config->RunShowConfigViewData = run;
    Main();
    EXPECT_TRUE(Main().windowTitle().startsWith(QStringLiteral("Просмотр архивов")));
    // At its default size every toolbar shows all its buttons: none folded behind "»".
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Main()));
    for (auto* toolBar : Main().findChildren<QToolBar*>()) {
      auto* folded = toolBar->findChild<QWidget*>(QStringLiteral("qt_toolbar_ext_button"));
      EXPECT_TRUE(!folded || !folded->isVisible()) << toolBar->objectName().toStdString();
    }
    if (run) {
      EXPECT_TRUE(mav::test::WaitFor([&] { return !Main().ViewWindows().isEmpty(); }, mav::test::kEventWaitMs));
    } else {
      QCoreApplication::processEvents();
      QCoreApplication::processEvents();
    }
    EXPECT_EQ(LogOf("User_EditConfigViewData2").size(), run ? 1u : 0u);
    EXPECT_EQ(Main().ViewWindows().size(), run ? 1 : 0);
    // A second activation opens nothing more.
    Main().hide();
    Main().show();
    QCoreApplication::processEvents();
    EXPECT_EQ(LogOf("User_EditConfigViewData2").size(), run ? 1u : 0u);
  }
}

// Cancelled: no window, no list item, no control left; accepted: one window listed twice, the
// control switched on after the dialog and the view parameters taken back into the settings.
TEST_F(Shell, NewWindowCancelledAndAccepted) {
  config->IsConnectToMainStorage = false;  // no connection attempt in this test
  Script().EditConfigViewData2Result = 2;
  mav::com::WindowHandle(&Main());  // the frame's own handle lives with the frame
  const size_t handles = mav::com::HandleTable::Count();
  EXPECT_EQ(NewWindow(), nullptr);
  EXPECT_EQ(mav::com::HandleTable::Count(), handles);  // the storage object and its core are gone
  EXPECT_TRUE(Main().ViewWindows().isEmpty());
  EXPECT_TRUE(Main().WindowsMenuItems().isEmpty());
  EXPECT_TRUE(Main().WindowsButtonItems().isEmpty());
  EXPECT_TRUE(Main().MdiArea()->subWindowList().isEmpty());
  EXPECT_EQ(Script().Live, 0);
  EXPECT_EQ(LogOf("set_IStorage"), (std::vector<std::string>{"set_IStorage(object)", "set_IStorage(none)"}));

  Script().Reset();
  Script().EditConfigViewData2Result = 1;
  Script().OnDialog = [](IFakeViewControl* fake) {
    fake->SetValue(229, Variant::Bstr("Выбранная группа"));
    fake->SetValue(282, Variant::I4(1));
  };
  TfrmViewData* window = NewWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(Script().Live, 1);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Окно 1"));
  ASSERT_EQ(Main().WindowsMenuItems().size(), 1);
  ASSERT_EQ(Main().WindowsButtonItems().size(), 1);
  EXPECT_EQ(Main().WindowsMenuItems()[0]->text(), QStringLiteral("Окно 1"));
  EXPECT_EQ(window->ActivePage, 1);
  EXPECT_EQ(LogOf("User_EditConfigViewData2"), std::vector<std::string>{"User_EditConfigViewData2(1,1,1)"});
  // IsActive is put false first and true only after the dialog.
  std::vector<std::string> active;
  for (const auto& line : Script().Log)
    if (line.rfind("put 261 ", 0) == 0 || line.rfind("User_EditConfigViewData2", 0) == 0) active.push_back(line);
  ASSERT_EQ(active.size(), 3u);
  EXPECT_EQ(active[2].substr(0, 8), "put 261 ");
  EXPECT_NE(IntOf(Fake(window)->Value(261)), 0);
  EXPECT_EQ(config->NameViewGroup, QStringLiteral("Выбранная группа"));
  mavArc::TConfigProgramView stored;
  stored.Read();
  EXPECT_EQ(stored.NameViewGroup, QStringLiteral("Выбранная группа"));

  // Closing pulls the settings once more and removes the items.
  Fake(window)->SetValue(229, Variant::Bstr("При закрытии"));
  Close(window);
  EXPECT_EQ(Script().Live, 0);
  EXPECT_TRUE(Main().WindowsMenuItems().isEmpty());
  EXPECT_TRUE(Main().WindowsButtonItems().isEmpty());
  EXPECT_EQ(config->NameViewGroup, QStringLiteral("При закрытии"));
}

// With a damaged settings file, told at the start, windows open and close on the defaults without
// another word, and the file is left as it is.
TEST_F(Shell, ADamagedSettingsFileLeavesTheFrameWorking) {
  const std::string file = (dir.path() / "HKCU.reg").string();
  const std::string damaged = "MAVREG 1\n[Software\\MAV\n\"cut";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << damaged;
  }
  config = std::make_unique<mavArc::TConfigProgramView>();
  ASSERT_TRUE(mavArc::ReadViewerSettings(*config));
  config->RunShowConfigViewData = false;
  config->IsConnectToMainStorage = false;  // no connection attempt in this test
  Script().EditConfigViewData2Result = 1;
  TfrmViewData* window = NewWindow();
  ASSERT_NE(window, nullptr);
  Close(window);
  main.reset();
  EXPECT_TRUE(Messages().empty()) << Messages().front();
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
}

// The main storage shows today's interval; the reserve one yesterday's and is not connected.
TEST_F(Shell, IntervalOfTheNewWindow) {
  mav::ManualClock clock(mav::EncodeDate(2026, 2, 10) + mav::EncodeTime(15, 30, 0, 0));
  mav::ScopedClock clockGuard(clock);
  for (const bool mainStorage : {true, false}) {
    SCOPED_TRACE(mainStorage);
    Script().Reset();
    notifier.Clear();
    config->IsConnectToMainStorage = mainStorage;
    config->DatabaseNamePath = (dir.path() / "нет хранилища").c_str();
    TfrmViewData* window = NewWindow();
    ASSERT_NE(window, nullptr);
    const double day = mav::EncodeDate(2026, 2, mainStorage ? 10 : 9);
    EXPECT_DOUBLE_EQ(DateOf(Fake(window)->Value(242)), day);
    EXPECT_NEAR(DateOf(Fake(window)->Value(243)), day + 1, 2e-8);
    EXPECT_LT(DateOf(Fake(window)->Value(243)), day + 1);
    // Winter dates in UTC: the shifted read interval is the same.
    EXPECT_DOUBLE_EQ(DateOf(Fake(window)->Value(289)), day);
    EXPECT_FALSE(window->Storage().Connected());
    EXPECT_EQ(window->Storage().IsConnectToMainStorage(), mainStorage);
    // The storage reports its own errors (it raises none): the window opens unconnected.
    EXPECT_TRUE(Messages().empty());
    Close(window);
    EXPECT_EQ(Script().Live, 0);
  }
}

// A connection that raises is reported with its text and leaves the storage unconnected.
TEST_F(Shell, FailedConnectionIsReported) {
  config->DatabaseNamePath = (dir.path() / "нет хранилища").c_str();
  TmavArcStorage storage;
  storage.setIsThrowError(true);
  EXPECT_NO_THROW(Main().ConnectViewStorage(storage));
  const auto messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("Ошибка соединения с хранилищем: ", 0), 0u) << messages[0];
  EXPECT_GT(messages[0].size(), std::string("Ошибка соединения с хранилищем: ").size());
  EXPECT_FALSE(storage.Connected());
  // A reserve storage is only set up: the dialog opens it for its period.
  notifier.Clear();
  storage.setIsThrowError(false);
  config->IsConnectToMainStorage = false;
  EXPECT_NO_THROW(Main().ConnectViewStorage(storage));
  EXPECT_TRUE(Messages().empty());
  EXPECT_FALSE(storage.IsConnectToMainStorage());
}

// The storage dialogs of mavArc, answered by the test.
class RecordingDialogs final : public mav::mavarc::StorageDialogService {
public:
  QString CreateNewStorage(const mav::mavarc::DialogPlace&) override { return {}; }
  void ViewBooks(const mav::mavarc::DialogPlace&, mavArc::TmavArcIBStorage*, int) override {}
  void AddNewUser(const mav::mavarc::DialogPlace&, mavArc::TmavArcIBStorage*, const QString&, const QString&,
                  const QString&, const QString&) override {}
  QString ShowListAliases(const mav::mavarc::DialogPlace&, mavArc::TmavArcIBStorage*, bool connect, bool goConnect,
                          bool readOnly) override {
    calls.push_back(std::to_string(connect) + std::to_string(goConnect) + std::to_string(readOnly));
    return {};
  }
  QString ShowListGroups(const mav::mavarc::DialogPlace&, mavArc::TmavArcIBStorage*, bool, bool, bool,
                         bool) override {
    return {};
  }
  std::vector<std::string> calls;
};

// A connection error before the frame is shown offers the alias list and settles the error; once
// the frame is shown the handler leaves it alone.
TEST_F(Shell, ConnectionErrorBeforeTheFrameIsShown) {
  void* library = mav::com::LoadServerLibrary(std::filesystem::canonical(MAV_ARC_LIBRARY).string());
  auto install = reinterpret_cast<mav::mavarc::SetStorageDialogsFn>(dlsym(library, "mavArcSetStorageDialogs"));
  ASSERT_TRUE(install);
  RecordingDialogs dialogs;
  auto* previous = install(&dialogs);
  config->AliasName = "Нет такого псевдонима";
  Script().EditConfigViewData2Result = 2;
  main = std::make_unique<TfrmMain>(*config);
  ASSERT_FALSE(main->isVisible());
  EXPECT_EQ(main->NewViewWindow(), nullptr);
  EXPECT_EQ(dialogs.calls, std::vector<std::string>{"110"});
  auto messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("Нет такого псевдонима"), std::string::npos) << messages[0];
  EXPECT_EQ(config->AliasName, QStringLiteral("Нет такого псевдонима"));

  notifier.Clear();
  dialogs.calls.clear();
  main.reset();
  Main();
  EXPECT_EQ(Main().NewViewWindow(), nullptr);
  EXPECT_TRUE(dialogs.calls.empty());
  EXPECT_TRUE(Messages().empty());
  install(previous);
  EXPECT_EQ(Script().Live, 0);
}

// The frame and its view windows carry the program's own icon; a view window's title too long
// for its bar is cut after a whole word: the bar shows what it shows for the words before and "…".
TEST_F(Shell, ViewWindowsIconAndTitle) {
  config->IsConnectToMainStorage = false;
  TfrmViewData* window = NewWindow();
  ASSERT_TRUE(window);
  const QImage own = QImage(QStringLiteral(":/viewer/icons/hulmview-16.png")).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(own.isNull());
  for (QWidget* shown : std::initializer_list<QWidget*>{window, &Main()})
    EXPECT_EQ(shown->windowIcon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32), own)
        << shown->objectName().toStdString();

  const QString title = QStringLiteral(
      "Хранилище: \"/var/lib/архив котельной\" - [Группа \"Котлы и насосы\" c 01.02.24 00:00:00 по 02.02.24 00:00:00]");
  window->showNormal();
  window->setWindowTitle(title);
  for (int width = 300; width <= 600; width += 60) {
    window->resize(width, 240);
    QCoreApplication::processEvents();
    ASSERT_GT(window->widget()->y(), 4);
    // The texts the bar draws, in order.
    TextRecorder recorder(*window);
    window->render(&recorder, {}, QRegion(0, 0, window->width(), window->widget()->y()));
    QString shown = recorder.Texts.join(QString());
    // Styles may draw it twice over, as an etched text.
    if (shown.size() % 2 == 0 && shown.left(shown.size() / 2) == shown.mid(shown.size() / 2))
      shown.chop(shown.size() / 2);
    ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << width << " " << shown.toStdString();
    // Words whole, punctuation at their ends left out.
    const QString head = shown.chopped(1);
    EXPECT_TRUE(title.startsWith(head)) << shown.toStdString();
    const QChar next = head.size() < title.size() ? title.at(head.size()) : QChar();
    EXPECT_TRUE(next == u' ' || next == u',' || next == u'-' || next == u':') << shown.toStdString();
    EXPECT_GT(head.count(u' '), 0) << shown.toStdString();
  }
  window->resize(380, 240);
  Main().resize(900, 600);
  Main().grab().save((QString::fromUtf8(MAV_VIEWER_SHOT_DIR) + "/viewer_window_title.png"));
  main.reset();
}

// A lost or restored connection refreshes the captions of every window and of both lists.
TEST_F(Shell, ConnectionStateRefreshesCaptions) {
  config->IsConnectToMainStorage = false;
  TfrmViewData* first = NewWindow();
  TfrmViewData* second = NewWindow();
  ASSERT_TRUE(first && second);
  Fake(first)->SetValue(-518, Variant::Bstr("Первое (нет соединения)"));
  Fake(second)->SetValue(-518, Variant::Bstr("Второе (нет соединения)"));
  ASSERT_TRUE(first->Storage().OnLostConnect);
  first->Storage().OnLostConnect(&first->Storage());
  EXPECT_EQ(first->windowTitle(), QStringLiteral("Первое (нет соединения)"));
  EXPECT_EQ(second->windowTitle(), QStringLiteral("Второе (нет соединения)"));
  EXPECT_EQ(Main().WindowsMenuItems()[1]->text(), QStringLiteral("Второе (нет соединения)"));
  EXPECT_EQ(Main().WindowsButtonItems()[0]->text(), QStringLiteral("Первое (нет соединения)"));
  Fake(second)->SetValue(-518, Variant::Bstr("Второе"));
  ASSERT_TRUE(second->Storage().OnAfterRestoreConnect);
  second->Storage().OnAfterRestoreConnect(&second->Storage());
  EXPECT_EQ(second->windowTitle(), QStringLiteral("Второе"));
  EXPECT_EQ(Main().WindowsMenuItems().size(), 2);
  main.reset();
  EXPECT_EQ(Script().Live, 0);
}

// The view bar's actions by the remembered page.
TEST_F(Shell, ActionsFollowTheRememberedPage) {
  config->IsConnectToMainStorage = false;
  TfrmViewData* window = NewWindow();
  ASSERT_NE(window, nullptr);
  IFakeViewControl* fake = Fake(window);
  fake->SetValue(328, Variant::Bool(true));
  fake->SetValue(278, Variant::I4(1));
  struct Case {
    int page;
    bool four;       // auto read, export, grouping, filter
    bool increment;  // enabled
  };
  const Case cases[] = {{0, true, true}, {1, true, true}, {2, true, false}, {3, true, false},
                        {4, true, false}, {5, true, false}, {6, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    ASSERT_TRUE(fake->ChangePage(c.page));
    EXPECT_EQ(window->ActivePage, c.page);
    TfrmMain& m = Main();
    for (QAction* a : {m.aEditReload, m.aReload, m.aPrint, m.aPrintPreview}) EXPECT_TRUE(a->isEnabled());
    for (QAction* a : {m.aIsAutoRead, m.aExport, m.aIsShowGroupByBox, m.aIsShowFilterPanel})
      EXPECT_EQ(a->isEnabled(), c.four) << a->objectName().toStdString();
    EXPECT_EQ(m.aIsIncrementRecalculationValue->isEnabled(), c.increment);
    EXPECT_EQ(m.aIsAutoRead->isChecked(), c.four);
    if (c.page == 0) EXPECT_TRUE(m.aIsIncrementRecalculationValue->isChecked());
    if (c.page == 1) EXPECT_FALSE(m.aIsIncrementRecalculationValue->isChecked());
    if (c.page >= 3) EXPECT_FALSE(m.aIsIncrementRecalculationValue->isChecked());
  }
  // The increment goes to the page's own property.
  ASSERT_TRUE(fake->ChangePage(1));
  Main().aIsIncrementRecalculationValue->trigger();
  EXPECT_EQ(IntOf(fake->Value(279)), 1);
  Close(window);
  EXPECT_EQ(Script().Live, 0);
  for (QAction* a : {Main().aEditReload, Main().aReload, Main().aExport, Main().aIsAutoRead})
    EXPECT_FALSE(a->isEnabled());
}

// The page stays locked during the dialog and is restored after a cancel; tracking goes on.
TEST_F(Shell, PageMemoryAfterACancelledDialog) {
  config->IsConnectToMainStorage = false;
  TfrmViewData* window = NewWindow();
  ASSERT_NE(window, nullptr);
  IFakeViewControl* fake = Fake(window);
  ASSERT_TRUE(fake->ChangePage(4));
  EXPECT_EQ(window->ActivePage, 4);
  Script().EditConfigViewDataResult = 2;
  Script().OnDialog = [](IFakeViewControl* f) { f->ChangePage(0); };
  Script().Log.clear();
  Main().aEditReload->trigger();
  EXPECT_EQ(LogOf("User_EditConfigViewData("), std::vector<std::string>{"User_EditConfigViewData(1)"});
  EXPECT_EQ(window->ActivePage, 4);
  EXPECT_EQ(IntOf(fake->Value(282)), 4);
  EXPECT_FALSE(window->PageLocked);
  ASSERT_TRUE(fake->ChangePage(2));
  EXPECT_EQ(window->ActivePage, 2);
  // The reload keeps the page the same way.
  Script().OnDialog = nullptr;
  Main().aReload->trigger();
  EXPECT_EQ(LogOf("Refresh").size(), 1u);
  EXPECT_EQ(window->ActivePage, 2);
  Close(window);
  EXPECT_EQ(Script().Live, 0);
}

// Export: the flag handed in and back, stored only when the dialog is accepted.
TEST_F(Shell, ExportStoresTheOpenFlagOnlyWhenAccepted) {
  config->IsConnectToMainStorage = false;
  TfrmViewData* window = NewWindow();
  ASSERT_NE(window, nullptr);
  Script().ExportOpenFileOut = true;
  Script().ExportResult = 2;
  Main().aExport->trigger();
  EXPECT_FALSE(config->IsOpenFileAfterExport);
  Script().ExportResult = 1;
  Main().aExport->trigger();
  EXPECT_TRUE(config->IsOpenFileAfterExport);
  EXPECT_EQ(LogOf("User_Export("), (std::vector<std::string>{"User_Export(0)", "User_Export(0)"}));
  config->IsExportFRX = true;
  Main().aExport->trigger();
  EXPECT_EQ(LogOf("User_ExportFRX").size(), 1u);
  Close(window);
  EXPECT_EQ(Script().Live, 0);
}

// Tiling vertically puts the windows side by side, again after the frame is resized.
TEST_F(Shell, VerticalTilingRepeatsAfterResize) {
  config->IsConnectToMainStorage = false;
  Main().resize(800, 600);
  ASSERT_NE(NewWindow(), nullptr);
  ASSERT_NE(NewWindow(), nullptr);
  auto sideBySide = [&] {
    const auto windows = Main().ViewWindows();
    const QRect area = Main().MdiArea()->viewport()->rect();
    if (windows.size() != 2) return false;
    const QRect a = windows[0]->geometry(), b = windows[1]->geometry();
    return !windows[0]->isMaximized() && a.top() == 0 && b.top() == 0 && a.height() == area.height() &&
           b.height() == area.height() && a.left() == 0 && b.left() == a.right() + 1 && b.right() == area.right();
  };
  Main().aWindowTileVertical->trigger();
  EXPECT_TRUE(sideBySide());
  EXPECT_EQ(Main().RememberedTiling(), TfrmMain::Tiling::Vertical);
  Main().resize(1000, 500);
  EXPECT_TRUE(mav::test::WaitFor(sideBySide, mav::test::kEventWaitMs));
  Main().grab().save((QString::fromUtf8(MAV_VIEWER_SHOT_DIR) + "/viewer_tiled.png"));
  // Horizontal: one above the other.
  Main().aWindowTileHorizontal->trigger();
  const auto windows = Main().ViewWindows();
  EXPECT_EQ(windows[0]->geometry().left(), 0);
  EXPECT_EQ(windows[1]->geometry().top(), windows[0]->geometry().bottom() + 1);
  // Cascade does not change what is remembered.
  Main().aWindowCascade->trigger();
  EXPECT_EQ(Main().RememberedTiling(), TfrmMain::Tiling::Horizontal);
  // The window lists show the active window.
  Main().MdiArea()->setActiveSubWindow(windows[0]);
  EXPECT_TRUE(Main().WindowsMenuItems()[0]->isChecked());
  EXPECT_FALSE(Main().WindowsMenuItems()[1]->isChecked());
  Main().WindowsButtonItems()[1]->trigger();
  EXPECT_EQ(Main().MdiArea()->activeSubWindow(), windows[1]);
  EXPECT_TRUE(Main().WindowsMenuItems()[1]->isChecked());
  main.reset();
  EXPECT_EQ(Script().Live, 0);
}

// The registered message with wParam 2 restores a minimised frame; other values do nothing.
TEST_F(Shell, ShowMessageRestoresTheFrame) {
  Main().showMinimized();
  EXPECT_EQ(HandleViewerMessage(Main(), 3), 0);
  EXPECT_TRUE(Main().isMinimized());
  EXPECT_EQ(HandleViewerMessage(Main(), kViewerShowParam), 1);
  EXPECT_FALSE(Main().isMinimized());
}

// The layout is saved under the frame's key and the position read back from "...\frmMain\frmMain".
TEST_F(Shell, LayoutStore) {
  Main().move(40, 50);
  Main().resize(700, 400);
  QCoreApplication::processEvents();
  const QPoint position = Main().pos();
  main.reset();
  const auto key = mav::Registry::OpenKeyReadOnly(
      mav::RegistryRoot::CurrentUser, "Software\\MAV\\ArcProgram\\Просмотр архивов\\frmMain\\frmMain");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->ReadInteger("Width", 0), 700);
  EXPECT_EQ(key->ReadInteger("Height", 0), 400);
  EXPECT_TRUE(key->ValueExists("Left"));
  Main();
  EXPECT_EQ(Main().size(), QSize(700, 400));
  EXPECT_EQ(Main().pos(), position);
}

// A layout saved on a screen this session lacks, or damaged into absurd numbers, brings the frame
// back onto the screen, cut to it, and only such a place is saved again; one that meets the screen
// keeps its place, as the user left it.
TEST_F(Shell, AStoredLayoutOffTheScreenComesBackOntoIt) {
  struct Case {
    const char* name;
    int left, top, width, height;
    bool kept;
  };
  const Case cases[] = {
      {"second monitor", 3000, 100, 700, 400, false},
      {"far above and left", -1000000000, -1000000000, 700, 400, false},
      {"absurd sizes", 1000000000, 1000000000, 1000000000, 1000000000, false},
      {"negative sizes", 10, 10, -1000000000, -5, false},
      {"half below", 100, 500, 700, 400, true},
  };
  const std::string path = "Software\\MAV\\ArcProgram\\Просмотр архивов\\frmMain\\frmMain";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto key = mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser, path, true);
      key->WriteInteger("Left", c.left);
      key->WriteInteger("Top", c.top);
      key->WriteInteger("Width", c.width);
      key->WriteInteger("Height", c.height);
      key->WriteInteger("WindowState", 0);
    }
    const QRect screen = Main().screen()->availableGeometry();
    const QRect stored(c.left, c.top, c.width, c.height);
    if (c.kept)
      EXPECT_EQ(QRect(Main().pos(), Main().size()), stored);
    else
      EXPECT_TRUE(screen.contains(Main().frameGeometry()))
          << Main().frameGeometry().x() << "," << Main().frameGeometry().y() << " " << Main().width() << "x"
          << Main().height() << " on " << screen.width() << "x" << screen.height();
    EXPECT_GT(Main().width(), 100);
    EXPECT_GT(Main().height(), 100);
    main.reset();
    const auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser, path);
    ASSERT_TRUE(key);
    const QRect saved(key->ReadInteger("Left", 0), key->ReadInteger("Top", 0), key->ReadInteger("Width", 0),
                      key->ReadInteger("Height", 0));
    if (c.kept)
      EXPECT_EQ(saved, stored);
    else
      EXPECT_TRUE(screen.contains(saved))
          << saved.x() << "," << saved.y() << " " << saved.width() << "x" << saved.height();
  }
}

class GeneralDialog : public ShellTest {};

// A refused OK shows its message and changes nothing, not even the display options edited.
TEST_F(GeneralDialog, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    bool byPath;
    bool remote;
    const char* message;
  };
  const Case cases[] = {
      {"alias", false, false, "Псевдоним хранилища не задан"},
      {"path", true, false, "Путь к файла хранилища не задан"},
      {"computer", true, true, "Имя компьютера не задано"},
  };
  config->AliasName = "Старый";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notifier.Clear();
    TfrmPublicConfig& dialog = Main().PublicConfig();
    dialog.LoadFromConfig();
    dialog.edAliasName->clear();
    (c.byPath ? dialog.rbByPath : dialog.rbByAlias)->setChecked(true);
    dialog.edDatabaseNamePath->setText(c.remote ? "/data" : "");
    (c.remote ? dialog.rbRemote : dialog.rbLocal)->setChecked(true);
    dialog.edComputerName->clear();
    dialog.cbIsExportFRX->setChecked(true);
    dialog.seNumberSignPeriodicAnalog->setValue(7);
    EXPECT_FALSE(dialog.Apply());
    EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
    EXPECT_FALSE(config->IsExportFRX);
    EXPECT_EQ(config->NumberSignAfteCommaPeriodicAnalog, 2);
    EXPECT_EQ(config->AliasName, QStringLiteral("Старый"));
    dialog.edAliasName->setText("Старый");
  }
}

// Every tab of the dialog shows its whole caption without scrolling the tab row.
TEST_F(GeneralDialog, EveryTabInView) {
  TfrmPublicConfig& dialog = Main().PublicConfig();
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QTabBar* bar = dialog.pcPages->tabBar();
  int shown = 0;
  for (int i = 0; i < bar->count(); ++i) {
    if (!bar->isTabVisible(i)) continue;
    ++shown;
    SCOPED_TRACE(bar->tabText(i).toStdString());
    const QRect tab = bar->tabRect(i);
    EXPECT_TRUE(bar->rect().contains(tab)) << tab.x() << "+" << tab.width() << " of " << bar->width();
    EXPECT_GE(tab.width(), bar->fontMetrics().horizontalAdvance(bar->tabText(i)));
  }
  EXPECT_EQ(shown, 7);
  EXPECT_LE(dialog.pcPages->width(), dialog.width());
  dialog.grab().save(QString(MAV_VIEWER_SHOT_DIR) + "/general_settings.png");
  dialog.hide();
}

// OK by location, locally: the alias and the computer become empty; everything is written and
// pushed into every open window.
TEST_F(GeneralDialog, OkStoresWritesAndPushesIntoEveryWindow) {
  config->IsConnectToMainStorage = false;
  config->AliasName = "Псевдоним";
  config->ComputerName = "Сервер";
  TfrmViewData* first = NewWindow();
  TfrmViewData* second = NewWindow();
  ASSERT_TRUE(first && second);
  TfrmPublicConfig& dialog = Main().PublicConfig();
  dialog.LoadFromConfig();
  EXPECT_TRUE(dialog.rbRemote->isChecked());
  EXPECT_TRUE(dialog.rbByAlias->isChecked());
  EXPECT_TRUE(dialog.edAliasName->isEnabled());
  EXPECT_FALSE(dialog.edComputerName->isEnabled());
  dialog.rbByPath->setChecked(true);
  dialog.edDatabaseNamePath->setText("/data/main");
  dialog.rbLocal->setChecked(true);
  EXPECT_FALSE(dialog.edComputerName->isEnabled());
  dialog.seNumberSignPeriodicAnalog->setValue(4);
  dialog.frEvents->cbIsAutoUpdate->setChecked(false);
  EXPECT_FALSE(dialog.frEvents->seMinInterval->isEnabled());
  Script().Log.clear();
  EXPECT_TRUE(dialog.Apply());
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(config->AliasName, QString());
  EXPECT_EQ(config->ComputerName, QString());
  EXPECT_EQ(config->DatabaseNamePath, QStringLiteral("/data/main"));
  EXPECT_FALSE(config->IsAutoUpdateEvents);
  EXPECT_EQ(config->NumberSignAfteCommaPeriodicAnalog, 4);
  for (auto* window : {first, second}) {
    EXPECT_EQ(IntOf(Fake(window)->Value(245)), 4);
    EXPECT_EQ(IntOf(Fake(window)->Value(251)), 0);  // the re-read flag stays off in the control
  }
  // Last window first.
  const auto puts = DispIds("put");
  ASSERT_EQ(puts.size(), 90u);
  mavArc::TConfigProgramView stored;
  stored.Read();
  EXPECT_EQ(stored.DatabaseNamePath, QStringLiteral("/data/main"));
  EXPECT_EQ(stored.NumberSignAfteCommaPeriodicAnalog, 4);
  main.reset();
}

}  // namespace
}  // namespace viewertest
