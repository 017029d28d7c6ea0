#include <gtest/gtest.h>

#include "fake_manager.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/socket.h>

#include "app/timer_alarm.h"
#include "event_loop.h"
#include "loop_stall.h"
#include "platform/exceptions.h"
#include "platform/log.h"
#include "platform/process.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"

using namespace mavArc;

namespace {

using mav::test::RecordingManager;

class WriteTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetManagerFactory([this](const std::string& host) -> std::shared_ptr<ImavArcManager> {
      hosts.push_back(host);
      return managerAvailable ? manager : nullptr;
    });
    mav::SetProcessStarter([this](const std::vector<std::string>& argv) {
      started.push_back(argv);
      return true;
    });
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
  }
  void TearDown() override {
    SetManagerFactory(nullptr);
    mav::SetProcessStarter(nullptr);
  }
  int PendingAlarms() { return mav::GlobalListTimerAlarm().getCount(); }

  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  TmavArcIBStorage storage;
  std::shared_ptr<RecordingManager> manager = std::make_shared<RecordingManager>();
  bool managerAvailable = true;
  std::vector<std::string> hosts;
  std::vector<std::vector<std::string>> started;
};

}  // namespace

TEST_F(WriteTest, CountedStartAndStopRegisterWithTheManager) {
  const std::string path = "localhost:" + temp.Dir() + "/";
  EXPECT_TRUE(storage.StopWriteData(mavArcGuidProxy));  // nothing to stop
  EXPECT_EQ(storage.WriteDataCount, 0u);
  EXPECT_FALSE(storage.StartWriteData("  \t", false, true));
  EXPECT_EQ(storage.WriteDataCount, 0u);
  EXPECT_TRUE(hosts.empty());

  ASSERT_TRUE(storage.StartWriteData(std::string(" ") + mavArcGuidProxy + " ", false, true));
  EXPECT_TRUE(storage.StartWriteData(mavArcGuidProxy, false, true));
  EXPECT_EQ(storage.WriteDataCount, 2u);
  EXPECT_EQ(storage.GuidProgram, mavArcGuidProxy);
  EXPECT_EQ(hosts, (std::vector<std::string>{""}));
  EXPECT_NE(static_cast<int>(storage.PingAlarmId), -1);
  EXPECT_EQ(storage.getPathToStorage(), "localhost:" + temp.Dir());
  ASSERT_NE(storage.getListWriteTasks(), nullptr);
  EXPECT_EQ(*storage.getListWriteTasks()->Get(0), 5);

  EXPECT_TRUE(storage.StopWriteData(mavArcGuidProxy));
  EXPECT_EQ(storage.WriteDataCount, 1u);
  EXPECT_TRUE(storage.StopWriteData(" other "));
  EXPECT_EQ(storage.WriteDataCount, 0u);
  EXPECT_EQ(static_cast<int>(storage.PingAlarmId), -1);
  EXPECT_EQ(storage.getManager(), nullptr);
  EXPECT_EQ(manager->calls, (std::vector<std::string>{std::string("Start ") + mavArcGuidProxy + " " + path + " SYSMAV []",
                                                      std::string("Stop ") + mavArcGuidProxy + " " + path}));
}

TEST_F(WriteTest, WriteTasksByWriter) {
  struct Case {
    std::string guid;
    std::vector<int> tasks;
  };
  const Case cases[] = {{mavArcGuidManager, {2, 1, 3, 4}},
                        {mavArcGuidHulmServer, {1, 3}},
                        {mavArcGuidModel, {2}},
                        {mavArcGuidAskue, {4}},
                        {"{59b7a67d-d9f5-4560-a329-434782eb40a7}", {5}}};
  for (const auto& c : cases) {
    storage.mavArcCreateWriteListTasks(c.guid);
    std::vector<int> tasks;
    for (int i = 0; i < storage.getListWriteTasks()->getCount(); ++i) tasks.push_back(*storage.getListWriteTasks()->Get(i));
    EXPECT_EQ(tasks, c.tasks) << c.guid;
  }
}

TEST_F(WriteTest, PingAfterMidnightRegistersAgain) {
  ASSERT_TRUE(storage.StartWriteData(mavArcGuidHulmServer, false, true));
  manager->pingResult = -1;
  storage.PingStartWrite(mav::EncodeDateTime(2026, 12, 13, 13, 37, 0, 0));
  EXPECT_EQ(manager->calls.size(), 1u);  // only the first Start
  EXPECT_NE(static_cast<int>(storage.PingAlarmId), -1);
  storage.PingStartWrite(mav::EncodeDateTime(2026, 12, 14, 0, 37, 0, 0));
  EXPECT_EQ(manager->calls.back(), std::string("Start ") + mavArcGuidHulmServer + " localhost:" + temp.Dir() + "/ SYSMAV []");
  EXPECT_EQ(manager->calls[1], "Ping");
  EXPECT_EQ(hosts.size(), 2u);

  // A manager that was down at the start is tried again at the next hour-0 ping.
  storage.StopWriteData(mavArcGuidHulmServer);
  managerAvailable = false;
  ASSERT_TRUE(storage.StartWriteData(mavArcGuidHulmServer, false, true));
  EXPECT_EQ(storage.getManager(), nullptr);
  managerAvailable = true;
  storage.PingStartWrite(mav::EncodeDateTime(2026, 12, 14, 0, 7, 0, 0));
  EXPECT_NE(storage.getManager(), nullptr);
  storage.StopWriteData(mavArcGuidHulmServer);
}

TEST_F(WriteTest, WritersThatDidNotRegisterAreNotRegisteredByThePing) {
  ASSERT_TRUE(storage.StartWriteData(mavArcGuidManager, false, false));
  storage.PingStartWrite(mav::EncodeDateTime(2026, 12, 14, 0, 37, 0, 0));
  EXPECT_TRUE(hosts.empty());
  EXPECT_TRUE(manager->calls.empty());
  storage.StopWriteData(mavArcGuidManager);
}

TEST_F(WriteTest, SynchronisedStorageStartsTheManagerProgram) {
  ASSERT_TRUE(storage.getConfigStorage()->setSyncIsBuild(true));
  ASSERT_TRUE(storage.StartWriteData(mavArcGuidHulmServer, false, true));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], (std::vector<std::string>{mav::test::SqlDir() + "/Bin/HulmManager/HulmManager", "-sync",
                                                  temp.Dir() + "/"}));
  EXPECT_TRUE(hosts.empty());
  // Every change of the storage is journalled under the writer's GUID.
  ASSERT_TRUE(storage.syncIsBuild());
  EXPECT_TRUE(std::filesystem::exists(temp.Dir() + "/sync/" + mavArcGuidHulmServer + "/~.dat"));
  // Every ping, at any hour, hands the replication start over again (a manager that went, or ended
  // before it took it, is had again), and the ping goes on.
  storage.PingStartWrite(mav::EncodeDateTime(2026, 12, 14, 13, 7, 0, 0));
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[1], started[0]);
  EXPECT_NE(static_cast<int>(storage.PingAlarmId), -1);
  EXPECT_TRUE(hosts.empty());
  EXPECT_TRUE(manager->calls.empty());
  EXPECT_TRUE(storage.StopWriteData(mavArcGuidHulmServer));
  EXPECT_TRUE(manager->calls.empty());
  EXPECT_FALSE(storage.syncIsBuild());
}

// Opened by its folder or by this computer's server, with or without its port, a storage is this
// computer's: it registers with this computer's manager and journals into its own folder.
TEST_F(WriteTest, StorageOfThisComputersServerRegistersAndJournalsAsByItsFolder) {
  const std::string program = mav::test::SqlDir() + "/Bin/HulmManager/HulmManager";
  const std::string journal = temp.Dir() + "/sync/" + mavArcGuidHulmServer;
  const struct {
    std::string path;
    std::string registered;  // the directory the manager is given
  } cases[] = {
      {temp.Dir(), "localhost:" + temp.Dir() + "/"},
      {"localhost:" + temp.Dir(), "localhost:" + temp.Dir() + "/"},
      {"localhost/3050:" + temp.Dir(), "localhost/3050:" + temp.Dir() + "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TmavArcIBStorage named;
    ASSERT_TRUE(named.Open("", c.path, "", "", "")) << named.LastErrorMessage;
    hosts.clear();
    manager->calls.clear();
    started.clear();
    ASSERT_TRUE(named.StartWriteData(mavArcGuidHulmServer, false, true)) << named.LastErrorMessage;
    EXPECT_EQ(hosts, std::vector<std::string>{""});
    EXPECT_EQ(manager->calls, std::vector<std::string>{std::string("Start ") + mavArcGuidHulmServer + " " +
                                                       c.registered + " SYSMAV []"});
    EXPECT_FALSE(named.syncIsBuild());
    EXPECT_TRUE(named.StopWriteData(mavArcGuidHulmServer));

    ASSERT_TRUE(named.getConfigStorage()->setSyncIsBuild(true));
    ASSERT_TRUE(named.StartWriteData(mavArcGuidHulmServer, false, true)) << named.LastErrorMessage;
    EXPECT_TRUE(named.syncIsBuild());
    EXPECT_TRUE(std::filesystem::exists(journal + "/~.dat"));
    EXPECT_EQ(started, (std::vector<std::vector<std::string>>{{program, "-sync", temp.Dir() + "/"}}));
    EXPECT_TRUE(named.StopWriteData(mavArcGuidHulmServer));
    ASSERT_TRUE(named.getConfigStorage()->setSyncIsBuild(false));
    std::filesystem::remove_all(temp.Dir() + "/sync");
  }
}

TEST_F(WriteTest, AManagerProgramThatDoesNotStartIsAnErrorOfTheStorageLog) {
  ASSERT_TRUE(storage.getConfigStorage()->setSyncIsBuild(true));
  const std::string program = mav::test::SqlDir() + "/Bin/HulmManager/HulmManager";
  const struct {
    std::function<bool(const std::vector<std::string>&)> starter;
    std::string text;
  } cases[] = {
      {[](const auto&) { return false; }, "Не запущен менеджер синхронизации " + program},
      {[](const auto&) -> bool { throw mav::Exception("нет памяти"); },
       "Не запущен менеджер синхронизации: нет памяти"},
  };
  for (const auto& c : cases) {
    mav::SetProcessStarter(c.starter);
    std::vector<std::pair<std::string, mav::log::Level>> entries;
    auto sink = std::make_shared<mav::log::HookSink>([&entries](const mav::log::Entry& e) {
      entries.emplace_back(std::string(e.text), e.level);
      return true;
    });
    storage.getLog().AddSink(sink);
    // Writing goes on: the journal waits for the manager.
    EXPECT_TRUE(storage.StartWriteData(mavArcGuidHulmServer, false, true));
    storage.getLog().RemoveSink(sink.get());
    EXPECT_TRUE(storage.StopWriteData(mavArcGuidHulmServer));
    const std::pair<std::string, mav::log::Level> expected{c.text, mav::log::Level::Error};
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, mav::log::Level>>{expected})) << c.text;
  }
}

TEST_F(WriteTest, AManagerThatCannotBeHadIsAnErrorOfTheStorageLogWithItsReason) {
  managerAvailable = false;
  std::vector<std::pair<std::string, mav::log::Level>> entries;
  auto sink = std::make_shared<mav::log::HookSink>([&entries](const mav::log::Entry& e) {
    entries.emplace_back(std::string(e.text), e.level);
    return true;
  });
  storage.getLog().AddSink(sink);
  // Writing goes on without the manager.
  EXPECT_TRUE(storage.StartWriteData(mavArcGuidHulmServer, false, true));
  storage.getLog().RemoveSink(sink.get());
  EXPECT_EQ(storage.getManager(), nullptr);
  EXPECT_TRUE(storage.StopWriteData(mavArcGuidHulmServer));
  const std::pair<std::string, mav::log::Level> expected{
      "Запись не зарегистрирована в менеджере хранилищ: менеджер хранилищ не создан. Запись идёт без него",
      mav::log::Level::Error};
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, mav::log::Level>>{expected}));

  // The link says why: a manager of another computer needs its port set.
  SetManagerFactory(nullptr);
  std::string reason;
  EXPECT_EQ(CreateManagerObject("archive-server", &reason), nullptr);
  EXPECT_EQ(reason, "не задан порт менеджеров хранилищ других компьютеров (\"ManagerPort\")");
}

// This computer's server named by its address is this computer: the storage keeps its journal
// here and hands its folder to the manager, and its ping hands it over again.
TEST_F(WriteTest, SynchronisedStorageByLoopbackAddressKeepsItsJournal) {
  TmavArcIBStorage here;
  ASSERT_TRUE(here.Open("127.0.0.1", temp.Dir(), "", "", ""));
  ASSERT_TRUE(here.getConfigStorage()->setSyncIsBuild(true));
  ASSERT_TRUE(here.StartWriteData(mavArcGuidHulmServer, false, true));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].back(), temp.Dir() + "/");
  EXPECT_TRUE(here.syncIsBuild());
  here.PingStartWrite(mav::EncodeDateTime(2026, 12, 14, 0, 7, 0, 0));
  EXPECT_EQ(started.size(), 2u);
  here.StopWriteData(mavArcGuidHulmServer);
}

TEST_F(WriteTest, DestroyedWriterLeavesNoAlarm) {
  mav::GlobalListTimerAlarm().CheckAllExecute();  // drop alarms given up earlier
  const int before = PendingAlarms();
  {
    TmavArcIBStorage writer;
    ASSERT_TRUE(writer.Open("", temp.Dir(), "", "", ""));
    ASSERT_TRUE(writer.StartWriteData(mavArcGuidModel, false, false));
    EXPECT_EQ(PendingAlarms(), before + 1);
  }
  mav::GlobalListTimerAlarm().CheckAllExecute();
  EXPECT_EQ(PendingAlarms(), before);
}

// A writer whose manager ends and cannot be had again goes on writing and reading: its thread never
// waits for a manager; it tries again at its pace, starts the manager program again when a started
// one does not answer, and the next manager that comes has it.
TEST(WriterManagerLink, AManagerThatCannotBeHadDoesNotStallTheWriter) {
  mav::test::EnsureApplication();
  mavtest::TempDir runtime, system, programRoot;
  mavtest::ScopedEnv runtimeEnv("MAV_RUNTIME_DIR", runtime.path().c_str());
  mavtest::ScopedEnv systemEnv("MAV_MANAGER_SYSTEM_DIR", system.path().c_str());
  // A program root whose manager program is there but never serves: its starts are only counted.
  const std::filesystem::path program = programRoot.path() / "Bin" / "HulmManager" / "HulmManager";
  std::filesystem::create_directories(program.parent_path());
  std::ofstream(program.string()).close();
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  for (const auto& entry : std::filesystem::directory_iterator(mav::test::SqlDir()))
    std::filesystem::create_symlink(entry.path(), programRoot.path() / entry.path().filename());
  mav::test::ProgramRootFixture root(programRoot.path().string());
  std::vector<std::vector<std::string>> started;
  mav::SetProcessStarter([&](const std::vector<std::string>& argv) {
    started.push_back(argv);
    return true;
  });
  struct Restore {
    ~Restore() { mav::SetProcessStarter(nullptr); }
  } restore;

  mav::test::TempStorage temp;
  std::vector<std::string> told;
  TmavArcIBStorage storage;
  ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
  // The log is read here instead of written to the storage's table: a database write is the
  // storage's own work, not a wait for the manager.
  storage.getLog().SetSink(std::make_shared<mav::log::HookSink>([&told](const mav::log::Entry& e) {
    told.emplace_back(e.text);
    return true;
  }));
  const std::string registration = std::string("Start ") + mavArcGuidHulmServer + " ";
  RecordingManager first, next;
  auto host = std::make_unique<ManagerLinkHost>(first, ManagerAddress(""));
  ASSERT_TRUE(host->IsListening());
  ASSERT_TRUE(storage.StartWriteData(mavArcGuidHulmServer, false, true));
  ASSERT_TRUE(mav::test::WaitFor([&] { return first.calls.size() == 1u; }, mav::test::kEventWaitMs));
  EXPECT_EQ(first.calls[0].rfind(registration, 0), 0u) << first.calls[0];

  // What the machine's load alone does to a loop meanwhile: the writer's stalls are measured against it.
  mav::test::ControlLoopStallMeter control;
  mav::test::LoopStallMeter meter;
  host.reset();  // the manager ends; the one started next never answers
  // Started again once the first had its time, and the log says so once.
  EXPECT_TRUE(mav::test::WaitFor([&] { return started.size() >= 2 && !told.empty(); }, mav::test::kEventWaitMs))
      << started.size() << " manager program starts";
  for (const auto& argv : started) EXPECT_EQ(argv, (std::vector<std::string>{program.string(), "-Embedding"}));
  EXPECT_EQ(told, std::vector<std::string>{"Запись не зарегистрирована в менеджере хранилищ: запущенный менеджер "
                                           "хранилищ не ответил за 5000 мс. Запись идёт без него"});
  host = std::make_unique<ManagerLinkHost>(next, ManagerAddress(""));
  ASSERT_TRUE(host->IsListening());
  EXPECT_TRUE(mav::test::WaitFor([&] { return !next.calls.empty(); }, mav::test::kEventWaitMs));
  const qint64 stall = meter.Report("a writer without its manager, until the next one has it");
  const qint64 idle = control.Report("a writer without its manager, until the next one has it");
  EXPECT_LT(stall, mav::test::NoWaitStallBound(idle));
  ASSERT_FALSE(next.calls.empty());
  EXPECT_EQ(next.calls[0].rfind(registration, 0), 0u) << next.calls[0];
  EXPECT_TRUE(storage.StopWriteData(mavArcGuidHulmServer));
  storage.Close();
}

namespace {

// This computer's manager sockets in folders of the test's own, and a program root whose manager
// program is only counted, never run.
struct ThisComputersManagerPlace {
  ThisComputersManagerPlace() {
    mav::test::EnsureApplication();
    mav::SetProcessStarter([this](const std::vector<std::string>&) {
      ++programStarts;
      return true;
    });
  }
  ~ThisComputersManagerPlace() { mav::SetProcessStarter(nullptr); }
  mavtest::TempDir runtime, system;
  mavtest::ScopedEnv runtimeEnv{"MAV_RUNTIME_DIR", runtime.path().c_str()};
  mavtest::ScopedEnv systemEnv{"MAV_MANAGER_SYSTEM_DIR", system.path().c_str()};
  mav::test::ProgramRootFixture root;
  int programStarts = 0;
};

// A manager whose registration answers only when the test lets it, served on a thread of its own.
class LateManager : public ImavArcManager {
public:
  int32_t Start(const std::string& guid, const std::string&, const std::string&, const std::string&) override {
    std::unique_lock lock(mutex_);
    calls_.push_back("Start " + guid);
    changed_.notify_all();
    changed_.wait(lock, [this] { return answer_; });
    return 0;
  }
  int32_t Stop(const std::string& guid, const std::string&) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("Stop " + guid);
    return 0;
  }
  int32_t Ping() override { return 0; }
  void Answer() {
    std::lock_guard lock(mutex_);
    answer_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool answer_ = false;
  std::vector<std::string> calls_;
};

}  // namespace

// A link still being made when the writer lets it go (its storage stops, or the nightly ping makes
// a new one) runs nothing afterwards, also when its connection closes in that very turn of the
// event loop; the writer goes on and ends normally.
TEST(WriterManagerLink, ALinkLetGoWhileBeingMadeRunsNothingAfterwards) {
  ThisComputersManagerPlace place;
  // A manager that takes connections and never serves its object.
  QLocalServer listener;
  ASSERT_TRUE(listener.listen(QString::fromStdString(ManagerAddress("").substr(6))));
  std::vector<QLocalSocket*> peers;
  QObject::connect(&listener, &QLocalServer::newConnection, &listener, [&] {
    while (QLocalSocket* peer = listener.nextPendingConnection()) peers.push_back(peer);
  });
  mav::test::TempStorage temp;
  TmavArcIBStorage writer;
  ASSERT_TRUE(writer.Open("", temp.Dir(), "", "", "")) << writer.LastErrorMessage;
  const struct {
    const char* name;
    std::function<void()> letGo;
  } cases[] = {
      {"the storage stops", [&] { EXPECT_TRUE(writer.StopWriteData(mavArcGuidHulmServer)); }},
      {"the nightly ping links anew", [&] { writer.PingStartWrite(mav::EncodeDateTime(2026, 12, 14, 0, 7, 0, 0)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = peers.size();
    ASSERT_TRUE(writer.StartWriteData(mavArcGuidHulmServer, false, true)) << writer.LastErrorMessage;
    ASSERT_TRUE(mav::test::WaitFor([&] { return peers.size() == before + 1; }, mav::test::kEventWaitMs));
    QLocalSocket* peer = peers.back();
    bool closed = false;
    QObject::connect(peer, &QLocalSocket::disconnected, peer, [&closed] { closed = true; });
    // The manager closes its side; the writer lets the link go before its event loop hears it.
    ASSERT_EQ(::shutdown(static_cast<int>(peer->socketDescriptor()), SHUT_WR), 0);
    c.letGo();
    EXPECT_TRUE(mav::test::WaitFor([&] { return closed; }, mav::test::kEventWaitMs));
    if (writer.WriteDataCount != 0) {
      EXPECT_TRUE(writer.StopWriteData(mavArcGuidHulmServer));
    }
  }
  ASSERT_TRUE(writer.StartWriteData(mavArcGuidHulmServer, false, true)) << writer.LastErrorMessage;
  EXPECT_TRUE(writer.StopWriteData(mavArcGuidHulmServer));
  writer.Close();
  EXPECT_EQ(place.programStarts, 0);
}

// A writer that stops after it gave up waiting for its registration's answer still unregisters: the
// stop reaches the manager that answers late, over the same connection, and the stop returns at once.
TEST(WriterManagerLink, AStopAfterTheRegistrationWasGivenUpReachesTheManager) {
  ThisComputersManagerPlace place;
  LateManager manager;
  mav::test::ManagerHostThread host(manager, ManagerAddress(""));
  ASSERT_TRUE(host.IsListening());
  struct Answer {
    LateManager& manager;
    ~Answer() { manager.Answer(); }
  } answerAtTheEnd{manager};
  mav::test::TempStorage temp;
  TmavArcIBStorage writer;
  ASSERT_TRUE(writer.Open("", temp.Dir(), "", "", "")) << writer.LastErrorMessage;
  const std::string guid = mavArcGuidHulmServer;
  ASSERT_TRUE(writer.StartWriteData(guid, false, true)) << writer.LastErrorMessage;
  ASSERT_TRUE(mav::test::WaitFor([&] { return !manager.Calls().empty(); }, mav::test::kEventWaitMs));
  // The registration is given up unanswered.
  ASSERT_TRUE(
      mav::test::WaitFor([&] { return writer.getManager() && writer.getManager()->Lost(); }, mav::test::kEventWaitMs));
  mav::test::ControlLoopStallMeter control;
  QElapsedTimer stop;
  stop.start();
  EXPECT_TRUE(writer.StopWriteData(guid));
  const qint64 stopMs = stop.elapsed();
  const qint64 idle = control.Report("StopWriteData after the registration was given up");
  std::printf("[ measured ] StopWriteData after the registration was given up: %lld ms\n",
              static_cast<long long>(stopMs));
  EXPECT_LT(stopMs, mav::test::NoWaitStallBound(idle));
  manager.Answer();
  EXPECT_TRUE(mav::test::WaitFor([&] { return manager.Calls().size() >= 2; }, mav::test::kEventWaitMs));
  EXPECT_EQ(manager.Calls(), (std::vector<std::string>{"Start " + guid, "Stop " + guid}));
  writer.Close();
}

TEST(WriteHosts, HostOfDatabaseName) {
  EXPECT_EQ(TmavArcIBStorage::HostOfDatabaseName("localhost:/data/a.gdb"), "localhost");
  EXPECT_EQ(TmavArcIBStorage::HostOfDatabaseName("srv:/data/a.gdb"), "srv");
  EXPECT_EQ(TmavArcIBStorage::HostOfDatabaseName("C:\\data\\a.gdb"), "");
  EXPECT_EQ(TmavArcIBStorage::HostOfDatabaseName("/data/a.gdb"), "");
}

TEST(WriteHosts, ServerOfAStoragePath) {
  const struct {
    const char* path;
    const char* host;  // null: no server
    const char* folder;
  } cases[] = {
      {"srv:/data", "srv", "/data"},
      {"127.0.0.1/3170:/data/a:b", "127.0.0.1/3170", "/data/a:b"},
      {"[::1]:/data", "[::1]", "/data"},
      {"[::1]/3050:/data", "[::1]/3050", "/data"},
      {"srv:C:\\data", "srv", "C:\\data"},
      {"/data/a:b", nullptr, ""},
      {"C:\\data", nullptr, ""},
      {"C:/data", nullptr, ""},
      {":/data", nullptr, ""},
      {"data\\srv:x", nullptr, ""},
      {"[::1/data", nullptr, ""},
      {"/data", nullptr, ""},
  };
  for (const auto& c : cases) {
    std::string host = "-", folder = "-";
    EXPECT_EQ(TmavArcIBStorage::SplitServerOfPath(c.path, host, folder), c.host != nullptr) << c.path;
    if (!c.host) continue;
    EXPECT_EQ(host, c.host) << c.path;
    EXPECT_EQ(folder, c.folder) << c.path;
  }
}
