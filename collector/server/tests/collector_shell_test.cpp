// The collection server's shell and main window against a fresh storage on the real server and a
// real wtelvar: start-up, start and stop of reading, the storage's disconnection, the countdown,
// the clock watch, the error indicator and the window's actions.
#include "collector/server/collector_shell.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QDockWidget>
#include <QToolBar>

#include <cstdlib>
#include <memory>

#include "archive/periodic_arc_book.h"
#include "catalogue/aliases.h"
#include "catalogue/par_book.h"
#include "catalogue/read_configs.h"
#include "collector/config_program_server.h"
#include "collector/read_base.h"
#include "collector/read_context.h"
#include "collector/read_history.h"
#include "collector/server/main_window.h"
#include "collector/server/read_state_window.h"
#include "collector/file_archive_dialog.h"
#include "collector/read_controller.h"
#include "admin/dialog_frame.h"
#include "admin/view_data_source.h"
#include "fake_manager.h"
#include "kernel/tests/kernel_fixture.h"
#include "link/wd_part.h"
#include "platform/clock.h"
#include "platform/notifier.h"
#include "platform/registry.h"
#include "platform/window_messages.h"
#include "app/general_helpers.h"
#include "registry_fixture.h"
#include "storage/ib_storage.h"
#include "storage/manager_link.h"
#include "storage_fixture.h"
#include "isolated_env.h"

namespace mavArc::test {
namespace {

// The status texts and box messages expected in the tests below quote this name, so a change here
// has to be carried into them.
constexpr char kAlias[] = "Сбор1";
// Recorded manager calls are compared by prefix, the call's word and then this identifier, so the
// arguments that follow it are not checked.
constexpr char kGuid[] = "{DEDAC337-118A-430B-BA17-A10EE0B8CC7A}";

// SetUp prepares the registry, the alias, the kernel daemon and the manager, but makes no shell. A
// test first puts what it needs into the storage (ConfigureReading) and the settings (Store), and
// calls MakeShell after that, because the shell takes both in when it starts up.
class ShellTest : public ::testing::Test {
protected:
  void SetUp() override {
    mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, mavArcRegistryKey, true)
        ->WriteString("RootPath", mav::test::SqlDir());
    // This list is gone when SetUp ends, so the shell finds the alias through what was stored and
    // not through this object.
    TmavArcListAliases aliases(nullptr);
    aliases.Reload();
    aliases.Add(new TmavArcAlias(&aliases, kAlias, temp.Dir(), ""));
    // The daemon must run before its socket path is put into the environment, and the shell made
    // later inherits that variable. A result of 0 means the daemon did not start.
    ASSERT_NE(daemon.Run(), 0) << daemon.AllOutput();
    ::setenv("MAV_KERNEL_SOCKET", daemon.Socket().c_str(), 1);
    // One shared manager is handed out whatever the argument, so the calls a test reads from it
    // cover the whole life of the shell.
    SetManagerFactory([this](const std::string&) { return manager; });
  }
  // The window refers to the shell and goes first. The factory is dropped after the shell because
  // its lambda captures this fixture, which must not be called once the test object is gone.
  void TearDown() override {
    window.reset();
    shell.reset();
    SetManagerFactory(nullptr);
    mavtest::RestoreStartEnv("MAV_KERNEL_SOCKET");
  }
  //! Settings stored before the shell reads them.
  void Store(const std::function<void(TConfigProgramServer&)>& change) {
    // The alias is set before the change runs, so a test can override it, as the missing-alias
    // test does. Even an empty change is useful: it still writes the alias.
    TConfigProgramServer config;
    config.AliasName = kAlias;
    change(config);
    config.Write();
  }
  //! A periodic analog archive and one controller read configuration in the storage.
  void ConfigureReading() {
    // The storage is opened through a connection of its own and closed again, so the shell later
    // reads the records afresh on its own opening.
    TmavArcIBStorage storage;
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
    ASSERT_NE(storage.getListPar()->AddToStorage("12:A:1", "12:A:1", 1, 0, 100, 0, false, ""), nullptr);
    ASSERT_TRUE(storage.getListPeriodicArc()->AddToStorage("", taPeriodicAnalog, tpMinute, 1, 1100, 30, false, 3, "",
                                                           1, false, false, tprDay));
    // The leading 12 is the server number that the read-state window later shows in its servers
    // view. A result of 0 means the record was not added.
    ASSERT_NE(storage.getListReadConfigStd()->AddToStorage(12, taPeriodicAnalog, 0, 1, "пер_5мин", 0, true), 0)
        << storage.LastErrorMessage;
    storage.Close();
  }
  void MakeShell(bool daemonMode = false) {
    shell = std::make_unique<TmavArcCollectorShell>(daemonMode);
    // The hook is set before Startup, since a failed opening during start-up may already call it.
    shell->ShowAliasList = [this] { ++aliasLists; };
    shell->Startup();
  }
  // The texts are copied at the moment of the call, oldest first, so a test calls this again after
  // an action instead of keeping the result.
  std::vector<std::string> Boxes() {
    std::vector<std::string> texts;
    for (const auto& m : notifier.Messages()) texts.push_back(m.text);
    return texts;
  }
  //! The enabling of start, stop, restart and the read-all action.
  std::string Enabling() const {
    // One digit per action in the order of the list: "1000" is a connected storage with reading
    // stopped, "0111" is reading under way, "0000" is no connection.
    std::string s;
    for (bool b : {shell->StartEnabled(), shell->StopEnabled(), shell->RestartEnabled(), shell->NoWaitEnabled()})
      s += b ? '1' : '0';
    return s;
  }

  // The order of these members matters. The scoped environment, clock and notifier each follow the
  // object they refer to, and the shell and window come after them, so destruction in reverse
  // order never leaves a user without what it uses.
  mavtest::TempDir registryDir;
  mavtest::ScopedEnv registryEnv{"MAV_REGISTRY_DIR", registryDir.path().c_str()};
  mav::test::TempStorage temp;
  mav::test::Daemon daemon;
  std::shared_ptr<mav::test::RecordingManager> manager = std::make_shared<mav::test::RecordingManager>();
  // Time moves when a test moves it, which lets the tests compare whole time texts such as
  // "[14.03.26 12:00:00]".
  mav::ManualClock clock{mav::EncodeDateTime(2026, 3, 14, 12, 0, 0, 0), 1000};
  mav::ScopedClock scopedClock{clock};
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier scopedNotifier{notifier};
  std::unique_ptr<TmavArcCollectorShell> shell;
  std::unique_ptr<TfrmMain> window;
  int aliasLists = 0;
};

// A connected storage is enough to enable the start; the lack of a read configuration is found
// when the start is asked for and is answered with a box.
TEST_F(ShellTest, AStorageWithoutReadConfigurationRefusesTheStart) {
  Store([](TConfigProgramServer&) {});
  MakeShell();
  ASSERT_TRUE(shell->Storage().getConnected()) << shell->Storage().LastErrorMessage;
  EXPECT_EQ(shell->StorageStatusText(), "Хранилище: \"Сбор1\"");
  EXPECT_EQ(shell->StateCaption(), "Текущее cостояние сбора. Хранилище: \"Сбор1\"");
  EXPECT_EQ(shell->ReadStatusText(), "Вычитывание остановлено");
  EXPECT_EQ(Enabling(), "1000");
  EXPECT_FALSE(shell->IsCountingDown());

  shell->StartRead();
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0], "Конфигурация вычитывания архивов не задана для хранилища \"Сбор1\"");
  EXPECT_EQ(notifier.Messages()[0].kind, mav::MessageKind::Error);
  EXPECT_FALSE(shell->IsReading());
  EXPECT_FALSE(shell->Config().Reading);
  EXPECT_EQ(Enabling(), "1000");
  // The refusal comes before the manager is asked for anything, so no writer is left registered
  // that would have to be stopped.
  EXPECT_TRUE(manager->calls.empty());
}

TEST_F(ShellTest, StartStopRestartAndADisconnectedStorage) {
  ConfigureReading();
  Store([](TConfigProgramServer&) {});
  MakeShell();
  ASSERT_TRUE(shell->Storage().getConnected());
  ASSERT_EQ(shell->System(TmavArcCollectorShell::fStd)->getCount(), 1);
  EXPECT_TRUE(shell->IsFamilyConfigured(TmavArcCollectorShell::fStd));
  EXPECT_FALSE(shell->IsFamilyConfigured(TmavArcCollectorShell::fStg));

  shell->StartRead();
  EXPECT_TRUE(Boxes().empty()) << Boxes()[0];
  EXPECT_TRUE(shell->IsReading());
  EXPECT_TRUE(shell->Config().Reading);
  EXPECT_EQ(shell->ReadStatusText(), "Вычитывание запущено");
  EXPECT_EQ(Enabling(), "0111");
  ASSERT_EQ(manager->calls.size(), 1u);
  EXPECT_EQ(manager->calls[0].rfind(std::string("Start ") + kGuid, 0), 0u) << manager->calls[0];

  shell->RestartRead();
  EXPECT_TRUE(shell->IsReading());
  EXPECT_EQ(Enabling(), "0111");
  // A restart adds two calls to the one made by the first start, 1 + 2 = 3, and the first of the
  // two is the stop.
  ASSERT_EQ(manager->calls.size(), 3u);
  EXPECT_EQ(manager->calls[1].rfind(std::string("Stop ") + kGuid, 0), 0u);

  shell->StopRead();
  EXPECT_FALSE(shell->IsReading());
  EXPECT_FALSE(shell->Config().Reading);
  EXPECT_EQ(shell->ReadStatusText(), "Вычитывание остановлено");
  EXPECT_EQ(Enabling(), "1000");
  // A second stop leaves the start enabled all the same.
  shell->StopRead();
  EXPECT_EQ(Enabling(), "1000");

  shell->StartRead();
  ASSERT_TRUE(shell->IsReading());
  // The count is taken just before the closing, so the check below does not depend on how many
  // calls the earlier starts and stops made.
  const size_t calls = manager->calls.size();
  // Closing the storage under a running read must end the reading too: one more call reaches the
  // manager, and the start is disabled as well because there is nothing to read into.
  shell->Storage().Close();
  EXPECT_FALSE(shell->IsReading());
  EXPECT_EQ(manager->calls.size(), calls + 1);
  EXPECT_EQ(shell->StorageStatusText(), "<Соединение не установлено>");
  EXPECT_EQ(shell->StateCaption(), "Текущее cостояние сбора. Хранилище: <Соединение не установлено>");
  EXPECT_EQ(Enabling(), "0000");
}

//! A manager whose registration of writers fails.
class FailingManager : public mav::test::RecordingManager {
public:
  // The call is recorded before the exception is thrown, so the attempt remains visible in the
  // list of calls although it failed.
  int32_t Start(const std::string& guid, const std::string& path, const std::string& user,
                const std::string& password) override {
    RecordingManager::Start(guid, path, user, password);
    throw std::runtime_error("Менеджер хранилищ недоступен");
  }
};

TEST_F(ShellTest, ARefusedStartOfWritingLeavesReadingStopped) {
  ConfigureReading();
  Store([](TConfigProgramServer&) {});
  auto failing = std::make_shared<FailingManager>();
  // The factory is replaced before MakeShell, so the shell's storage gets the failing manager from
  // the outset.
  SetManagerFactory([&](const std::string&) { return failing; });
  MakeShell();
  shell->StartRead();
  EXPECT_FALSE(shell->IsReading());
  EXPECT_FALSE(shell->Config().Reading);
  EXPECT_EQ(shell->ReadStatusText(), "Вычитывание остановлено");
  EXPECT_EQ(Enabling(), "1000");
  ASSERT_EQ(Boxes().size(), 1u);
  // The box carries the storage's own error text, and that text in turn must contain the message
  // of the exception thrown by the manager.
  EXPECT_EQ(Boxes()[0], shell->Storage().LastErrorMessage);
  EXPECT_NE(Boxes()[0].find("Менеджер хранилищ недоступен"), std::string::npos) << Boxes()[0];
  EXPECT_TRUE(notifier.Messages()[0].taskModal);
  EXPECT_EQ(notifier.Messages()[0].kind, mav::MessageKind::Error);
  // No family was started.
  auto& history = shell->System(TmavArcCollectorShell::fStd)->GetServer(0)->GetArc(0)->getListHistory();
  for (int i = 0; i < history.getCount(); ++i) EXPECT_EQ(history.Get(i)->Text.find("Общий запуск"), std::string::npos);
}

TEST_F(ShellTest, ASecondStartBringsTheHiddenWindowBack) {
  mavtest::TempDir runtime;
  mavtest::ScopedEnv runtimeEnv("MAV_RUNTIME_DIR", runtime.path().c_str());
  Store([](TConfigProgramServer&) {});
  MakeShell();
  window = std::make_unique<TfrmMain>(*shell);
  window->show();
  // Listening has to begin before the message is posted further down; the window is hidden by then
  // and can be reached by that message alone.
  ASSERT_TRUE(window->ListenForSecondStart());
  window->close();
  ASSERT_TRUE(window->isHidden());
  mav::PostMessageAllWindows(mav::RegisterWindowMessage(mavArcHulmServerShowMessage), 2, 0);
  // The posted message is delivered through the event loop, so the window's return is waited for
  // and not checked at once.
  EXPECT_TRUE(mav::test::WaitFor([&] { return !window->isHidden(); }, mav::test::kEventWaitMs));
}

// The ticks are called by hand, so no real seconds pass. From a delay of 3 the first tick leaves
// 2, the second leaves 1, and the third reaches 0 and starts reading.
TEST_F(ShellTest, TheCountdownStartsReadingAtItsLastTick) {
  Store([](TConfigProgramServer& c) {
    c.AutoStartRead = true;
    c.DelayStartRead = 3;
  });
  MakeShell();
  ASSERT_TRUE(shell->IsCountingDown());
  shell->CountdownTick();
  EXPECT_EQ(shell->ReadStatusText(), "Старт через: 2 секунд");
  shell->CountdownTick();
  EXPECT_EQ(shell->ReadStatusText(), "Старт через: 1 секунд");
  EXPECT_TRUE(Boxes().empty());
  shell->CountdownTick();
  EXPECT_FALSE(shell->IsCountingDown());
  // No read configuration: the start's box, and no further ticks.
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_NE(Boxes()[0].find("Конфигурация вычитывания архивов не задана"), std::string::npos);
}

TEST_F(ShellTest, AMissingAliasIsReportedOnceAndOffersTheAliasListOnlyWithWindows) {
  for (bool daemonMode : {false, true}) {
    SCOPED_TRACE(daemonMode);
    // Both rounds share the fixture's notifier and counter, so they are emptied here; otherwise
    // the second round would count the first one's box.
    notifier.Clear();
    aliasLists = 0;
    Store([](TConfigProgramServer& c) {
      c.AliasName = "Нигде";
      c.AutoStartRead = true;
    });
    // MakeShell is not used here because the pause and the signal's handler must be in place
    // before Startup runs.
    shell = std::make_unique<TmavArcCollectorShell>(daemonMode);
    shell->ShowAliasList = [this] { ++aliasLists; };
    // A daemon retries the opening from a timer first: here without its pauses.
    shell->StartupPauseMs = 1;
    bool finished = false;
    QObject::connect(shell.get(), &TmavArcCollectorShell::StartupFinished, [&] { finished = true; });
    shell->Startup();
    // With windows the start-up makes no retries, while a daemon goes through its attempts from a
    // timer, so waiting for the signal serves both modes.
    ASSERT_TRUE(mav::test::WaitFor([&] { return finished; }, mav::test::kEventWaitMs));
    EXPECT_EQ(shell->StartupAttempts(), daemonMode ? TmavArcCollectorShell::StartupOpenAttempts : 0);
    EXPECT_FALSE(shell->Storage().getConnected());
    // One box is expected in either mode: the daemon's failed attempts must not report one by one.
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].find("\"Нигде\" не найдено"), std::string::npos) << Boxes()[0];
    EXPECT_EQ(aliasLists, daemonMode ? 0 : 1);
    EXPECT_EQ(shell->StorageStatusText(), "<Соединение не установлено>");
    EXPECT_EQ(Enabling(), "0000");
    // Automatic start is on in the settings, yet without an open storage the countdown must not
    // begin.
    EXPECT_FALSE(shell->IsCountingDown());
    // The shell goes before the round's local variables do, because the handler connected to it
    // holds a reference to the flag.
    shell.reset();
  }
}

// Advance lets time run evenly, while SetNow makes the time of day jump. Times count in days, so
// 1.0 / 24 is one hour.
TEST_F(ShellTest, AClockChangeWhileReadingIsHandledOnce) {
  ConfigureReading();
  Store([](TConfigProgramServer&) {});
  MakeShell();
  shell->OnClockWatch();
  clock.Advance(1000);
  shell->OnClockWatch();
  clock.SetNow(clock.Now() + 1.0 / 24);  // set an hour ahead while stopped: nothing to handle
  shell->OnClockWatch();
  EXPECT_EQ(shell->ClockChangesHandled(), 0);

  shell->StartRead();
  ASSERT_TRUE(shell->IsReading());
  clock.Advance(1000);
  shell->OnClockWatch();
  EXPECT_EQ(shell->ClockChangesHandled(), 0);
  // The time of day moves on by an hour and a second while one second passes, and this mismatch is
  // what the watch has to notice.
  clock.SetNow(clock.Now() + 1.0 / 24);
  clock.Advance(1000);
  shell->OnClockWatch();
  EXPECT_EQ(shell->ClockChangesHandled(), 1);
  // The clock runs on evenly afterwards; a second jump within two seconds is not handled again.
  clock.Advance(1000);
  shell->OnClockWatch();
  clock.SetNow(clock.Now() - 1.0 / 24);
  // One second has passed since the handled change, so this jump back is not counted. It still
  // becomes the new basis of comparison: the next jump forward cancels it out, and would go
  // unnoticed if the watch still compared with the time before it.
  shell->OnClockWatch();
  EXPECT_EQ(shell->ClockChangesHandled(), 1);
  // With the second that passed before, 3.5 s now separate this jump from the last handled one,
  // which is beyond the two-second limit.
  clock.Advance(2500);
  clock.SetNow(clock.Now() + 1.0 / 24);
  shell->OnClockWatch();
  EXPECT_EQ(shell->ClockChangesHandled(), 2);
  shell->StopRead();
}

TEST_F(ShellTest, ReadConfigurationChangesOfOthersRaiseTheIndicatorAndOwnOnesDoNot) {
  Store([](TConfigProgramServer&) {});
  MakeShell();
  window = std::make_unique<TfrmMain>(*shell);
  EXPECT_FALSE(window->btnErrorAction->isVisible());
  auto& general = shell->Context().GeneralHistory().getListHistory();
  // Start-up may have left entries of its own, so the test compares with this count and not with
  // zero.
  const int before = general.getCount();

  // The counter announces one change made by the program itself. The notice that follows uses it
  // up, going from 1 to 0, so the next notice is taken as somebody else's.
  shell->Context().OwnChangeCount = 1;
  shell->Storage().getListReadConfigStd()->DoModified();
  EXPECT_EQ(shell->Context().OwnChangeCount, 0);
  EXPECT_EQ(general.getCount(), before);
  EXPECT_FALSE(shell->IsErrorIndicatorOn());

  shell->Storage().getListReadConfigExt()->DoModified();
  ASSERT_EQ(general.getCount(), before + 1);
  // The history keeps its newest entry at index 0.
  EXPECT_EQ(general.Get(0)->Text, "Конфигурация вычитывания архивов изменена");
  EXPECT_TRUE(shell->IsErrorIndicatorOn());
  // An action's visibility is its own flag and does not depend on the window, which this test
  // never shows.
  EXPECT_TRUE(window->btnErrorAction->isVisible());
  EXPECT_TRUE(window->tAlarm.isActive());

  shell->SetErrorIndicator(false);
  EXPECT_FALSE(window->btnErrorAction->isVisible());
  EXPECT_FALSE(window->tAlarm.isActive());
}

TEST_F(ShellTest, TheWindowFollowsTheShellAndOnlyExitEndsIt) {
  ConfigureReading();
  Store([](TConfigProgramServer&) {});
  MakeShell();
  window = std::make_unique<TfrmMain>(*shell);
  window->show();
  // The events are processed so that the layout is settled before the bars are examined for folded
  // items.
  QCoreApplication::processEvents();
  EXPECT_EQ(window->windowTitle(), "Сбор архивов");
  // The first look shows the whole menu bar and tool bar, every button with a picture and a hint.
  auto* bar = window->findChild<QToolBar*>();
  ASSERT_NE(bar, nullptr);
  // These are the names Qt gives to the buttons that open the overflow of a tool bar and a menu
  // bar. Such a button may not exist at all, which is as good as a hidden one.
  for (const char* extension : {"qt_toolbar_ext_button", "qt_menubar_ext_button"}) {
    auto* folded = window->findChild<QWidget*>(QString::fromLatin1(extension));
    EXPECT_TRUE(!folded || !folded->isVisible()) << extension << " at " << window->width() << "x" << window->height();
  }
  for (QAction* action : bar->actions()) {
    if (action == window->btnErrorAction) continue;
    EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
    EXPECT_FALSE(action->toolTip().isEmpty()) << action->text().toStdString();
  }
  EXPECT_EQ(window->StatusStorage->text(), "Хранилище: \"Сбор1\"");
  EXPECT_TRUE(window->aStartRead->isEnabled());
  EXPECT_FALSE(window->aStopRead->isEnabled());

  // Triggering a disabled action does nothing in Qt, so the enabling checked just above is a
  // precondition of this step.
  window->aStartRead->trigger();
  EXPECT_EQ(window->StatusRead->text(), "Вычитывание запущено");
  EXPECT_FALSE(window->aStartRead->isEnabled());
  EXPECT_TRUE(window->aStopRead->isEnabled());
  EXPECT_TRUE(window->aRestartRead->isEnabled());
  EXPECT_TRUE(window->aNoWaitRead->isEnabled());

  // Closing from the system menu hides the window and reading goes on.
  EXPECT_FALSE(window->close());
  EXPECT_TRUE(window->isHidden());
  EXPECT_TRUE(shell->IsReading());
  window->ShowMainForm();
  EXPECT_FALSE(window->isHidden());

  window->aStopRead->trigger();
  EXPECT_EQ(window->StatusRead->text(), "Вычитывание остановлено");
  EXPECT_TRUE(window->aStartRead->isEnabled());

  // By default the file-archive window is made once and shown.
  window->aFileArc->trigger();
  ASSERT_NE(window->FilesArcWindow, nullptr);
  EXPECT_TRUE(window->FilesArcWindow->isVisible());
  // The plain pointer is kept to compare identity: a second trigger must show the same window
  // again and not build another.
  auto* filesArc = window->FilesArcWindow.get();
  window->FilesArcWindow->hide();
  window->aFileArc->trigger();
  EXPECT_EQ(window->FilesArcWindow.get(), filesArc);
  EXPECT_TRUE(filesArc->isVisible());
  filesArc->hide();

  int fileArchives = 0;
  // A hook set here takes the place of the built-in window, so the trigger raises the counter.
  window->ShowFileArchives = [&] { ++fileArchives; };
  window->aFileArc->trigger();
  EXPECT_EQ(fileArchives, 1);
  EXPECT_TRUE(Boxes().empty());

  shell->Storage().Close();
  // The connection is checked before the hook is called: the counter stays at 1 and a box appears
  // in its place.
  window->aFileArc->trigger();
  EXPECT_EQ(fileArchives, 1);
  ASSERT_FALSE(Boxes().empty());
  EXPECT_EQ(Boxes().back(), "Соединение с хранилищем не установлено.\nТребуется сначало установить соединение.");

  shell->Config().KVRTMode = true;
  // Assigning the setting notifies nobody. The stop, although reading is already stopped, makes
  // the window take up its title again.
  shell->StopRead();
  EXPECT_EQ(window->windowTitle(), "Сбор архивов (Спец. для КВРТ)");
}


// The read-state window over a storage with one controller archive and one device archive.
class StateWindowTest : public ShellTest {
protected:
  void SetUp() override {
    ShellTest::SetUp();
    ConfigureReading();
    TmavArcIBStorage storage;
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
    auto* book = storage.getListReadConfigExt();
    const int id = book->AddToStorage(12, taPeriodicAnalog, 0, 4, 0, tpMinute, 1, "пер_5мин", 0, true);
    ASSERT_NE(id, 0) << storage.LastErrorMessage;
    // The list is reloaded before the new record is looked up by its number, since the parameter
    // has to be added to the record's own list.
    book->Reload();
    auto* pars = book->GetReadConfigExtOverId(id)->getListReadConfigExtPar();
    ASSERT_NE(pars->AddToStorage(1), 0) << storage.LastErrorMessage;
    storage.Close();
    Store([](TConfigProgramServer&) {});
    // The window comes before the storage opens, as in the program.
    shell = std::make_unique<TmavArcCollectorShell>(false);
    shell->ShowAliasList = [this] { ++aliasLists; };
    // MakeShell would start up at once, so the steps are spelled out: the window must already be
    // attached when the configuration is loaded, or its panels would miss that notice.
    window = std::make_unique<TfrmMain>(*shell);
    state = window->StateWindow.get();
    shell->Startup();
    ASSERT_TRUE(shell->Storage().getConnected());
    ASSERT_EQ(shell->System(TmavArcCollectorShell::fStd)->getCount(), 1);
    ASSERT_EQ(shell->System(TmavArcCollectorShell::fExt)->getCount(), 1);
  }
  // Families are passed as plain numbers that match the panels' indices: 0 is the controllers'
  // family and 1 the devices'. Each holds a single server here, so index 0 is enough.
  TmavArcReadServer* Server(int family) { return shell->System(static_cast<TmavArcCollectorShell::Family>(family))->GetServer(0); }
  TmavArcReadArc* Arc(int family) { return Server(family)->GetArc(0); }
  // The value is addressed by the column's tag, not by its position; ColumnOfTag gives the
  // position where one is needed.
  QString Cell(TmavArcViewCustomDataSource* source, int row, int tag) { return source->GetValue(row, tag, 0).toString(); }
  QString Error(int row, int tag) { return Cell(&state->Errors(), row, tag); }
  //! Selects a row of a family's servers (or archives) view and works in that view.
  void Select(int family, bool arcs, int row = 0) {
    auto& panel = state->FamilyPanel(family);
    state->ActivateFamily(family);
    // The server row is selected first even when an archive is wanted, because the archives view
    // lists the archives of the current server and is empty without one.
    panel.Servers->SelectSourceRow(0);
    if (arcs) panel.Arcs->SelectSourceRow(row);
    // The focused view is set by hand, as no real focus moves in the test, and the actions must
    // then be re-evaluated explicitly because the assignment tells nobody.
    panel.Focused = arcs ? panel.Arcs : panel.Servers;
    state->UpdateActions();
  }
  // The digits stand for start, stop, read now, selective read and query time, in that order;
  // "01001" means that stop and query time are enabled.
  std::string Enabled() {
    std::string s;
    for (QAction* a : {state->aStartRead, state->aStopRead, state->aNoWaitRead, state->aSelectRead, state->aSetQueryDateTime})
      s += a->isEnabled() ? '1' : '0';
    return s;
  }
  static bool Mentions(TmavArcReadHistoryStateBase& history, const std::string& text) {
    auto& list = history.getListHistory();
    for (int i = 0; i < list.getCount(); ++i)
      if (list.Get(i)->Text.find(text) != std::string::npos) return true;
    return false;
  }
  // Borrowed from the window, which owns it, so it must not be used after TearDown has dropped the
  // window.
  TfrmReadViewState* state = nullptr;
};

TEST_F(StateWindowTest, PanelsAndColumnsOfTheFamilies) {
  EXPECT_EQ(state->windowTitle(), "Текущее cостояние сбора. Хранилище: \"Сбор1\"");
  EXPECT_FALSE(state->FamilyPanel(0).Dock->isHidden());
  EXPECT_FALSE(state->FamilyPanel(1).Dock->isHidden());
  EXPECT_TRUE(state->FamilyPanel(2).Dock->isHidden());
  EXPECT_TRUE(state->FamilyPanel(3).Dock->isHidden());
  EXPECT_EQ(state->FamilyPanel(0).Dock->windowTitle(), "Aрхивы Телвара");

  auto* servers = state->FamilyPanel(0).ServerSource;
  ASSERT_EQ(servers->GetRecordCount(), 1);
  EXPECT_EQ(Cell(servers, 0, 3), "12");
  EXPECT_EQ(Cell(servers, 0, 5), "0");
  EXPECT_EQ(Cell(servers, 0, 4), "<неизв.>");
  // Version columns only in the debug mode.
  EXPECT_FALSE(servers->Columns()[servers->ColumnOfTag(4)].Visible);
  auto* std = static_cast<TmavArcReadServerStd*>(Server(0));
  std->RemoteVersion = 3;
  std->Shift = true;
  // One star marks a version with the shift, two stars the shift together with the special mode,
  // and with neither set the bare number is shown.
  EXPECT_EQ(Cell(servers, 0, 4), "3*");
  shell->Config().KVRTMode = true;
  EXPECT_EQ(Cell(servers, 0, 4), "3**");
  std->Shift = false;
  shell->Config().KVRTMode = false;
  EXPECT_EQ(Cell(servers, 0, 4), "3");
  Server(0)->AddMessage("Соединение установлено");
  EXPECT_EQ(Cell(servers, 0, 6).toStdString(), "Соединение установлено [14.03.26 12:00:00]");

  Select(0, false);
  auto* arcs = state->FamilyPanel(0).ArcSource;
  ASSERT_EQ(arcs->GetRecordCount(), 1);
  EXPECT_EQ(Cell(arcs, 0, 3), "Архив №1");
  EXPECT_EQ(Cell(arcs, 0, 4).toStdString(), Arc(0)->GetKindText());
  // The fixed caption is 14 characters long with its colon and space; the time after it is not
  // part of this check.
  EXPECT_EQ(Cell(arcs, 0, 5).left(14), "Время данных: ");
  EXPECT_EQ(Cell(arcs, 0, 1), "1");

  Select(1, false);
  auto* ext = state->FamilyPanel(1).ArcSource;
  ASSERT_EQ(ext->GetRecordCount(), 1);
  EXPECT_EQ(Cell(ext, 0, 3), "Устройство №4");
  EXPECT_EQ(Cell(ext, 0, 4), "< не задается >");  // no archive number before version 3
  Server(1)->RemoteVersion = 3;
  EXPECT_EQ(Cell(ext, 0, 4), "Архив №0");

  // Its placement is kept in the user's registry.
  state->show();
  state->resize(640, 480);
  state->close();
  EXPECT_TRUE(state->isHidden());
  QWidget other;
  // Another widget can restore the geometry only if the closing really stored one under this name,
  // so success proves the saving.
  EXPECT_TRUE(TmavWindowState("frmReadViewState").RestoreGeometry(&other));

  // The history drop-down follows the row it opens on.
  state->BindHistory(state->FamilyPanel(0).Servers, 0);
  ASSERT_EQ(state->HistorySource().GetRecordCount(), Server(0)->getListHistory().getCount());
  EXPECT_EQ(Cell(&state->HistorySource(), 0, 2), "Соединение установлено");
  EXPECT_EQ(Cell(&state->HistorySource(), 0, 3), " [14.03.26 12:00:00]");
}

TEST_F(StateWindowTest, ErrorsAreGatheredOnceNewestFirstAndClearedForGood) {
  // Ten rounds one second apart date the errors from 12:00:00 to 12:00:09, and the general warning
  // that follows falls at 12:00:10.
  for (int i = 0; i < 10; ++i) {
    Arc(0)->AddError("Нет ответа", false, false);
    Arc(1)->AddError("Нет ответа", false, false);
    clock.Advance(1000);
  }
  shell->Context().GeneralHistory().AddWarning("Общее", false);
  shell->Context().GeneralHistory().AddMessage("Только сообщение");
  state->RefreshErrors();
  // A controller archive's repeats fold into the newest; a device archive's do not.
  ASSERT_EQ(state->Errors().GetRecordCount(), 12);
  EXPECT_FALSE(state->dpErrors->isHidden());
  EXPECT_EQ(Error(0, 5), "Общее");
  EXPECT_EQ(Error(0, 2), "");
  EXPECT_EQ(Error(0, 1).toInt(), esWarning);
  int std = 0;
  // The controller's row is searched for and not expected at a fixed place, as its time equals
  // that of the newest device error. It must occur once and bear the last repeat's time.
  for (int row = 1; row < 12; ++row) {
    if (Error(row, 2) != "Aрхивы Телвара") continue;
    ++std;
    EXPECT_EQ(Error(row, 3), "12");
    EXPECT_EQ(Error(row, 4), "0");
    EXPECT_EQ(Error(row, 5).toStdString(), "[ Архив №1 " + Arc(0)->GetKindText() + " ] Нет ответа");
    EXPECT_EQ(Error(row, 6), " [14.03.26 12:00:09]");
  }
  EXPECT_EQ(std, 1);
  EXPECT_EQ(Error(1, 5).toStdString(), "[ Устройство №4 " + Arc(1)->GetKindText() + " ] Нет ответа");
  // A second gathering takes nothing again.
  state->RefreshErrors();
  EXPECT_EQ(state->Errors().GetRecordCount(), 12);

  // The indicator is switched on by hand so that its going out can be put down to the clearing.
  shell->SetErrorIndicator(true);
  state->aClearErrors->trigger();
  EXPECT_EQ(state->Errors().GetRecordCount(), 0);
  EXPECT_TRUE(state->dpErrors->isHidden());
  EXPECT_FALSE(shell->IsErrorIndicatorOn());
  EXPECT_EQ(shell->Context().GeneralHistory().getListHistory().getCount(), 0);
  state->RefreshErrors();
  EXPECT_EQ(state->Errors().GetRecordCount(), 0);

  Arc(0)->AddError("Снова", false, false);
  state->RefreshErrors();
  ASSERT_EQ(state->Errors().GetRecordCount(), 1);
  EXPECT_FALSE(state->dpErrors->isHidden());

  // A removed server's entries stay with their texts and without their source.
  shell->System(TmavArcCollectorShell::fStd)->MarkAllRemoved();
  shell->System(TmavArcCollectorShell::fStd)->DeleteMarked();
  ASSERT_EQ(state->Errors().GetRecordCount(), 1);
  EXPECT_EQ(Error(0, 2), "");
  EXPECT_EQ(Error(0, 3), "");
  EXPECT_EQ(Error(0, 5), "Снова");
  // Gathering once more after the deletion must neither reach for the removed server nor drop the
  // entry it left behind.
  state->RefreshErrors();
  EXPECT_EQ(state->Errors().GetRecordCount(), 1);
}

TEST_F(StateWindowTest, RowActionsReachTheirObjectsAndFollowTheEnablingRules) {
  EXPECT_EQ(Enabled(), "00000");  // nothing selected
  Select(0, false);
  ASSERT_TRUE(Arc(0)->IsActive());
  EXPECT_EQ(Enabled(), "01001");  // not reading: no selective read, no read-now
  state->aStopRead->trigger();
  EXPECT_FALSE(Arc(0)->IsActive());
  EXPECT_EQ(Enabled(), "10001");
  // The stop was given on a server row, so the note of it is accepted in the history of either the
  // archive or the server.
  EXPECT_TRUE(Mentions(*Arc(0), "Локальный останов") || Mentions(*Server(0), "Локальный останов"));

  // Archive rows act on the archive itself.
  Select(0, true);
  state->aStartRead->trigger();
  EXPECT_TRUE(Arc(0)->IsActive());

  shell->StartRead();
  ASSERT_TRUE(shell->IsReading());
  // Reading was started through the shell and not through this window, so the enabling is brought
  // up to date explicitly before it is checked.
  state->UpdateActions();
  EXPECT_EQ(Enabled(), "01101");
  state->aStopRead->trigger();
  // A selective read needs reading to be under way and the archive itself to be stopped, so it
  // becomes available at this point and was not in either earlier state.
  EXPECT_EQ(Enabled(), "10011");

  mav::TDateTime earliest = 0;
  // The hook stands in for the dialog: it notes the earliest time offered, fills in both ends of
  // the period and returns true as if the user had confirmed.
  state->AskSelectiveRead = [&](mav::TDateTime e, mav::TDateTime& begin, mav::TDateTime& end) {
    earliest = e;
    begin = mav::EncodeDateTime(2026, 3, 13, 0, 0, 0, 0);
    end = mav::EncodeDateTime(2026, 3, 14, 0, 0, 0, 0);
    return true;
  };
  state->aSelectRead->trigger();
  EXPECT_LE(earliest, mav::EncodeDate(2026, 3, 14));
  // The chosen period is also kept in the settings, besides being handed to the archive.
  EXPECT_EQ(shell->Config().SelectiveFrom, mav::EncodeDateTime(2026, 3, 13, 0, 0, 0, 0));
  EXPECT_EQ(shell->Config().SelectiveTo, mav::EncodeDateTime(2026, 3, 14, 0, 0, 0, 0));
  EXPECT_TRUE(Arc(0)->IsSelectiveRead());

  int changes = 0;
  Arc(1)->OnChanged = [&](bool) { ++changes; };
  Select(1, true);
  state->AskQueryTime = [](mav::TDateTime, mav::TDateTime& t) {
    t = mav::EncodeDateTime(2026, 3, 14, 10, 0, 0, 0);
    return true;
  };
  state->aSetQueryDateTime->trigger();
  EXPECT_GE(changes, 1);
  // A false result means Cancel, after which the archive must not be touched; the unchanged count
  // of notices shows that.
  state->AskQueryTime = [&](mav::TDateTime, mav::TDateTime&) { return false; };
  const int before = changes;
  state->aSetQueryDateTime->trigger();
  EXPECT_EQ(changes, before);
  shell->StopRead();
}

}  // namespace
}  // namespace mavArc::test
