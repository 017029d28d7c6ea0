// The manager core against the real server: registrations from a writing storage over the real
// local socket, the registration cases, a storage whose connection was cut, the window commands
// over the local message bus, the daily maintenance on a manual clock, and the replay of a
// writer's journal through a "-sync" registration.
#include "manager/manager_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <unistd.h>

#include "app/general_helpers.h"
#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "catalogue/table_book.h"
#include "event_loop.h"
#include "own_dns.h"
#include "own_network.h"
#include "platform/clock.h"
#include "platform/local_message_bus.h"
#include "platform/log.h"
#include "platform/notifier.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/window_messages.h"
#include "reopening_writer.h"
#include "runtime_env.h"
#include "storage/config_storage.h"
#include "storage/ib_storage.h"
#include "storage/sync_journal_writer.h"
#include "storage_fixture.h"
#include "tcp_forwarder.h"

using namespace mavArc;

namespace {

constexpr char kWriter[] = "{0E1D2C3B-4A59-4687-9A8B-7C6D5E4F3A2B}";
constexpr char kOther[] = "{11111111-2222-4333-8444-555555555555}";
constexpr char kThird[] = "{22222222-3333-4444-8555-666666666666}";

// Makes the storage of a folder replicated into another storage's folder (the alias "Реплика").
void MakeReplicated(const std::string& dir, const std::string& replicaDir) {
  auto alias =
      mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser, "Software\\MAV\\ArcProgram\\Aliases\\Реплика", true);
  alias->WriteString("DatabaseNamePath", replicaDir);
  alias->WriteString("ComputerName", "");
  TmavArcIBStorage setup;
  ASSERT_TRUE(setup.Open("", dir, "", "", "")) << setup.LastErrorMessage;
  ASSERT_TRUE(setup.getConfigStorage()->setSyncAliasName("Реплика"));
  ASSERT_TRUE(setup.getConfigStorage()->setSyncIsBuild(true));
  setup.Close();
}

// A count over the replica's parameter book ("SELECT <what> FROM "mavParBook" WHERE <where>"), read
// over a connection of its own; 0 while the replica cannot be reached yet, so that a wait asks again.
int ReplicaParCount(const mav::test::TempStorage& replica, const std::string& what, const std::string& where) {
  try {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + replica.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    q.ExecQuery("SELECT " + what + " FROM \"mavParBook\" WHERE " + where);
    return q.Fetch() ? static_cast<int>(q.Fields(0).AsInt64()) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// For a test's time no manager program is started, and a replication's reader polls quickly.
struct QuietReplication {
  QuietReplication() {
    mav::SetProcessStarter([](const std::vector<std::string>&) { return true; });
    TmavArcWriteClient::ReaderTiming = {50, 10, 1000};
  }
  ~QuietReplication() {
    mav::SetProcessStarter(nullptr);
    TmavArcWriteClient::ReaderTiming = {};
  }
  QuietReplication(const QuietReplication&) = delete;
  QuietReplication& operator=(const QuietReplication&) = delete;
};

class ManagerCoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    mav::test::EnsureApplication();
    core.Log = [this](const std::string& line) { log.push_back(line); };
  }
  std::string Local() const { return "localhost:" + temp.Dir(); }
  int Clients(TmavArcWriteStorage* storage) const { return storage ? storage->ListClient->getCount() : -1; }

  ScopedRuntimeDirs dirs;
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  TmavArcManagerCore core;
  std::vector<std::string> log;
};

// A storage that starts writing registers over the socket; Ping answers; the last stop lets the
// storage go.
TEST_F(ManagerCoreTest, WritingStorageRegistersOverTheLink) {
  ASSERT_TRUE(core.Listen(ManagerAddress("")));
  TmavArcIBStorage storage;
  ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
  ASSERT_TRUE(storage.StartWriteData(kWriter, false, true)) << storage.LastErrorMessage;
  mav::test::WaitFor([&] { return Clients(core.Storages().GetStorageOverPath("", Local())) == 1; },
                     mav::test::kEventWaitMs);
  TmavArcWriteStorage* listed = core.Storages().GetStorageOverPath("", Local());
  ASSERT_NE(listed, nullptr) << (log.empty() ? "" : log.back());
  EXPECT_TRUE(listed->IsConnected());
  ASSERT_EQ(Clients(listed), 1);
  EXPECT_EQ(listed->ListClient->Get(0)->GuidProgram, kWriter);
  auto link = CreateManagerObject("");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->Ping(), 0);
  ASSERT_TRUE(storage.StopWriteData(kWriter));
  // The stop is not waited for: the manager takes it from its event loop.
  EXPECT_TRUE(mav::test::WaitFor([&] { return core.Storages().getCount() == 0; }, mav::test::kEventWaitMs));
  storage.Close();
}

// A storage opened by this computer's server with its port registers over the same link, and the
// manager opens it on that server.
TEST_F(ManagerCoreTest, StorageOfThisComputersServerOnItsPortRegistersOverTheLink) {
  ASSERT_TRUE(core.Listen(ManagerAddress("")));
  const std::string path = "localhost/3050:" + temp.Dir();
  TmavArcIBStorage storage;
  ASSERT_TRUE(storage.Open("", path, "", "", "")) << storage.LastErrorMessage;
  ASSERT_TRUE(storage.StartWriteData(kWriter, false, true)) << storage.LastErrorMessage;
  mav::test::WaitFor([&] { return Clients(core.Storages().GetStorageOverPath("", path)) == 1; },
                     mav::test::kEventWaitMs);
  TmavArcWriteStorage* listed = core.Storages().GetStorageOverPath("", path);
  ASSERT_NE(listed, nullptr) << (log.empty() ? "" : log.back());
  EXPECT_TRUE(listed->IsConnected());
  EXPECT_EQ(listed->Storage->GetIBDatabase()->Name(), path + "/mavArcStorage.gdb");
  ASSERT_TRUE(storage.StopWriteData(kWriter));
  EXPECT_TRUE(mav::test::WaitFor([&] { return core.Storages().getCount() == 0; }, mav::test::kEventWaitMs));
}

// Writers that name one storage each in its own way are one entry: one connection, one schedule,
// the name of the first writer; it goes with the last of them, whatever name each stops by.
TEST_F(ManagerCoreTest, OneStorageIsOneEntryHoweverItsWritersNameIt) {
  namespace fs = std::filesystem;
  ASSERT_TRUE(core.Listen(ManagerAddress("")));
  const std::string dir = temp.Dir();
  const std::vector<std::string> forms = {dir, "localhost:" + dir, "localhost/3050:" + dir, dir + "/",
                                          "localhost:" + dir + "//."};
  std::vector<std::unique_ptr<TmavArcIBStorage>> writers;
  for (size_t i = 0; i < forms.size(); ++i) {
    SCOPED_TRACE(forms[i]);
    writers.push_back(std::make_unique<TmavArcIBStorage>());
    ASSERT_TRUE(writers.back()->Open("", forms[i], "", "", "")) << writers.back()->LastErrorMessage;
    ASSERT_TRUE(
        writers.back()->StartWriteData("{0E1D2C3B-4A59-4687-9A8B-7C6D5E4F3A2" + std::to_string(i) + "}", false, true))
        << writers.back()->LastErrorMessage;
    // Registrations come through the event loop: the next writer starts once this one is had, so
    // that the first writer's is the first the manager takes.
    const int registered = static_cast<int>(i) + 1;
    ASSERT_TRUE(mav::test::WaitFor(
        [&] { return core.Storages().getCount() == 1 && Clients(core.Storages().Get(0)) == registered; },
        mav::test::kEventWaitMs))
        << core.Storages().getCount() << " entries; " << (log.empty() ? "" : log.back());
  }
  ASSERT_EQ(core.Storages().getCount(), 1) << (log.empty() ? "" : log.back());
  TmavArcWriteStorage* listed = core.Storages().Get(0);
  EXPECT_EQ(listed->Path, Local()) << "shown as its first writer registered it";
  EXPECT_EQ(Clients(listed), 5);
  EXPECT_TRUE(listed->IsConnected());
  EXPECT_TRUE(listed->ClearEvent.IsRunning());
  // Other ways of this computer to name the same folder find it too.
  mavtest::TempDir links;
  fs::create_directory_symlink(dir, links / "st");
  const std::vector<std::string> more = {mav::GetComputerNameA() + ":" + dir, "127.0.0.1:" + dir,
                                         "LOCALHOST/gds_db:" + dir + "/",
                                         "localhost:" + dir + "/../" + fs::path(dir).filename().string(), links / "st"};
  for (const std::string& form : more) {
    SCOPED_TRACE(form);
    EXPECT_EQ(core.Storages().GetStorageOverPath("", form), listed);
    EXPECT_EQ(core.Manager().Start(kOther, form, "", ""), 0);
    EXPECT_EQ(core.Storages().getCount(), 1);
  }
  EXPECT_EQ(Clients(listed), 6);
  EXPECT_EQ(core.Manager().Stop(kOther, more.back()), 0);
  // Another storage is another entry.
  mav::test::TempStorage second;
  EXPECT_EQ(core.Manager().Start(kOther, second.Dir(), "", ""), 0);
  EXPECT_EQ(core.Storages().getCount(), 2);
  EXPECT_EQ(core.Manager().Stop(kOther, second.Dir()), 0);
  for (size_t i = 0; i < writers.size(); ++i) {
    EXPECT_EQ(core.Storages().getCount(), 1);
    ASSERT_TRUE(writers[i]->StopWriteData("{0E1D2C3B-4A59-4687-9A8B-7C6D5E4F3A2" + std::to_string(i) + "}"));
    writers[i]->Close();
    // Each stop is taken once the manager's event loop runs; the entry goes with the last.
    const int left = static_cast<int>(writers.size() - i - 1);
    EXPECT_TRUE(mav::test::WaitFor(
        [&] {
          const int entries = core.Storages().getCount();
          return left == 0 ? entries == 0 : entries == 1 && Clients(core.Storages().Get(0)) == left;
        },
        mav::test::kEventWaitMs))
        << left;
  }
  EXPECT_EQ(core.Storages().getCount(), 0);
}

TEST_F(ManagerCoreTest, RegistrationCases) {
  TmavArcManagerImpl& manager = core.Manager();
  // Trailing delimiters: the storage is found by the bare path.
  EXPECT_EQ(manager.Start(kWriter, Local() + "//", "ignored", "ignored"), 0);
  ASSERT_EQ(core.Storages().getCount(), 1);
  EXPECT_EQ(core.Storages().Get(0)->Path, Local());
  EXPECT_NE(core.Storages().GetStorageOverPath(" ", " " + Local() + " "), nullptr) << "upper-cased and trimmed";
  // The same GUID twice keeps one client; another GUID adds one.
  EXPECT_EQ(manager.Start(kWriter, Local(), "", ""), 0);
  EXPECT_EQ(manager.Start(kOther, Local() + "/", "", ""), 0);
  TmavArcWriteStorage* listed = core.Storages().GetStorageOverPath("", Local());
  EXPECT_EQ(Clients(listed), 2);
  // This computer's name is the same storage.
  const std::string named = mav::GetComputerNameA() + ":" + temp.Dir();
  EXPECT_EQ(manager.Start(kThird, named, "", ""), 0);
  ASSERT_EQ(core.Storages().getCount(), 1);
  EXPECT_EQ(core.Storages().GetStorageOverPath("", named), listed);
  EXPECT_EQ(manager.Stop(kThird, named), 0);
  EXPECT_EQ(Clients(listed), 2);
  // An unknown GUID changes nothing.
  EXPECT_EQ(manager.Stop("{00000000-0000-0000-0000-000000000000}", Local()), 0);
  EXPECT_EQ(Clients(listed), 2);
  // The last client takes the storage with it.
  EXPECT_EQ(manager.Stop(kWriter, Local()), 0);
  EXPECT_EQ(Clients(listed), 1);
  EXPECT_EQ(manager.Stop(kOther, Local() + "\\"), 0);
  EXPECT_EQ(core.Storages().getCount(), 0);
  // Registered first by this computer's name, the storage opens locally.
  EXPECT_EQ(manager.Start(kWriter, named, "", ""), 0);
  ASSERT_EQ(core.Storages().getCount(), 1);
  EXPECT_TRUE(core.Storages().Get(0)->IsConnected()) << "this computer opens locally";
  EXPECT_EQ(core.Storages().Get(0)->Path, named);
  EXPECT_EQ(manager.Stop(kWriter, Local()), 0);
  EXPECT_EQ(core.Storages().getCount(), 0);
  // A storage that does not open answers failure and leaves nothing.
  log.clear();
  EXPECT_EQ(manager.Start(kWriter, "localhost:/nonexistent/storage", "", ""), mavArcManagerUnreachable);
  EXPECT_EQ(core.Storages().getCount(), 0);
  EXPECT_EQ(log.size(), 1u);
  EXPECT_EQ(TmavArcListWriteStorage::StripDelimiters("/"), "/");
}

// Unless the program takes them, the manager's lines are warnings of the process's logger.
TEST(ManagerCoreLogTest, LinesGoToTheProcessLoggerByDefault) {
  mav::test::EnsureApplication();
  ScopedRuntimeDirs dirs;
  mav::test::ProgramRootFixture root;
  TmavArcManagerCore plain;
  std::vector<std::pair<mav::log::Level, std::string>> seen;
  auto sink = std::make_shared<mav::log::HookSink>([&seen](const mav::log::Entry& e) {
    seen.emplace_back(e.level, std::string(e.text));
    return true;
  });
  mav::log::Process().AddSink(sink);
  EXPECT_EQ(plain.Manager().Start(kWriter, "localhost:/nonexistent/storage", "", ""), mavArcManagerUnreachable);
  mav::log::Process().RemoveSink(sink.get());
  const std::pair line{mav::log::Level::Warning,
                       std::string("Хранилище localhost:/nonexistent/storage не открыто для ") + kWriter};
  EXPECT_EQ(std::count(seen.begin(), seen.end(), line), 1);
}

// A storage whose connection was cut is opened again by the next registration and keeps its
// clients and its schedule.
TEST_F(ManagerCoreTest, CutConnectionIsReopenedByTheNextRegistration) {
  mav::test::ForwardedServer server("127.0.0.11");
  const std::string path = server.Host() + ":" + temp.Dir();
  ASSERT_TRUE(core.StartWriteStorage(kWriter, "", path));
  TmavArcWriteStorage* listed = core.Storages().GetStorageOverPath("", path);
  ASSERT_NE(listed, nullptr);
  ASSERT_TRUE(listed->ClearEvent.IsRunning());
  server.Cut();
  listed->Storage->tTestConnectTimer();
  ASSERT_FALSE(listed->IsConnected());
  ASSERT_TRUE(core.StartWriteStorage(kOther, "", path));
  EXPECT_EQ(core.Storages().GetStorageOverPath("", path), listed);
  EXPECT_TRUE(listed->IsConnected());
  EXPECT_EQ(Clients(listed), 2);
  EXPECT_TRUE(listed->ClearEvent.IsRunning());
}

TEST_F(ManagerCoreTest, WindowCommandsArriveThroughTheBus) {
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier scopedNotifier(notifier);
  ASSERT_TRUE(core.ListenCommands());
  int ended = 0, shown = 0, tray = 0;
  core.OnEnd = [&] { ++ended; };
  core.OnShowWindow = [&] { ++shown; };
  core.OnTrayIcon = [&] { ++tray; };
  std::vector<uint32_t> accepted;
  mav::MessageListener acceptor(mav::RegisterWindowMessage(mavArcAcceptMessageName),
                                [&](const mav::LocalMessage& m) -> int64_t {
                                  accepted.push_back(m.wParam);
                                  return 0;
                                });
  const uint32_t msg = mav::RegisterWindowMessage(mavArcManagerMessageName);
  const auto send = [&](uint32_t wParam, const std::string& data) {
    return mav::LocalMessageBus::Send(msg, wParam, 0, data).ok;
  };

  ASSERT_TRUE(send(0, "3\r\n" + std::string(kWriter) + "\r\n" + Local() + "\r\nSYSMAV\r\nnot-used"));
  ASSERT_EQ(core.Storages().getCount(), 1);
  // Another manager does not end when its list empties.
  ASSERT_TRUE(send(0, "4\n" + std::string(kWriter) + "\n" + Local() + std::string(1, '\0') + "\n9\n"));
  EXPECT_EQ(core.Storages().getCount(), 0);
  EXPECT_EQ(ended, 0);
  core.StartedByServer = true;
  ASSERT_TRUE(send(0, "3\n" + std::string(kWriter) + "\n" + Local()));
  ASSERT_TRUE(send(0, "4\n" + std::string(kWriter) + "\n" + Local()));
  EXPECT_EQ(ended, 1);
  // A forwarded replication start goes to its handler instead of registering at once.
  std::vector<std::string> synced;
  core.OnSyncRequest = [&](const std::string& path) { synced.push_back(path); };
  ASSERT_TRUE(send(0, "3\n" + std::string(mavArcGuidSyncStart) + "\n" + Local() + "\nSYSMAV\n"));
  EXPECT_EQ(synced, std::vector<std::string>{Local()});
  EXPECT_EQ(core.Storages().getCount(), 0);
  ASSERT_TRUE(send(0, "3\n" + std::string(kWriter) + "\n" + Local()));
  EXPECT_EQ(core.Storages().getCount(), 1);
  ASSERT_TRUE(send(0, "4\n" + std::string(kWriter) + "\n" + Local()));
  EXPECT_EQ(ended, 2);
  core.OnSyncRequest = nullptr;
  // Digits other than 3 and 4 do nothing; malformed commands are told, not raised.
  ASSERT_TRUE(send(0, "7\nwhatever"));
  EXPECT_TRUE(notifier.Messages().empty());
  ASSERT_TRUE(send(0, "x\n" + std::string(kWriter)));
  ASSERT_TRUE(send(0, "3\n" + std::string(kWriter)));
  ASSERT_TRUE(send(0, ""));
  EXPECT_EQ(notifier.Messages().size(), 3u);
  EXPECT_EQ(core.Storages().getCount(), 0);
  // Registered-message commands.
  ASSERT_TRUE(send(1, ""));
  ASSERT_TRUE(send(2, ""));
  ASSERT_TRUE(send(3, ""));
  ASSERT_TRUE(send(4, ""));
  EXPECT_EQ(tray, 1);
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(mav::test::WaitFor([&] { return accepted.size() == 2; }, mav::test::kEventWaitMs));
  EXPECT_EQ(accepted, (std::vector<uint32_t>{3, 4}));
}

// Clearing only at 01:00 by default; items changed by another program reschedule at once; a
// clearing that fails on a lost connection runs once more on the reopened storage.
TEST_F(ManagerCoreTest, MaintenanceFollowsTheConfigurationItems) {
  const mav::TDateTime day = std::floor(mav::Now());
  mav::ManualClock clock(day + mav::EncodeTime(0, 30, 0, 0));
  mav::ScopedClock scopedClock(clock);
  mav::test::ForwardedServer server("127.0.0.12");
  const std::string path = server.Host() + ":" + temp.Dir();
  ASSERT_TRUE(core.StartWriteStorage(kWriter, "", path));
  TmavArcWriteStorage* listed = core.Storages().GetStorageOverPath("", path);
  ASSERT_NE(listed, nullptr);
  EXPECT_TRUE(listed->ClearEvent.IsRunning());
  EXPECT_DOUBLE_EQ(listed->ClearEvent.NextRun(), day + mav::EncodeTime(1, 0, 0, 0));
  EXPECT_FALSE(listed->SweepEvent.IsRunning());
  EXPECT_FALSE(listed->ReserveEvent.IsRunning());

  // Another program switches sweeping on at 03:15, then reserve copying on and off.
  int refreshed = 0;
  core.OnRefresh = [&] { ++refreshed; };
  TmavArcIBStorage other;
  ASSERT_TRUE(other.Open("", temp.Dir(), "", "", "")) << other.LastErrorMessage;
  ASSERT_TRUE(other.getConfigStorage()->setTimeSweep(mav::EncodeTime(3, 15, 0, 0)));
  ASSERT_TRUE(other.getConfigStorage()->setSweepStorage(true));
  ASSERT_TRUE(mav::test::WaitFor([&] { return listed->SweepEvent.IsRunning(); }, mav::test::kEventWaitMs));
  EXPECT_DOUBLE_EQ(listed->SweepEvent.NextRun(), day + mav::EncodeTime(3, 15, 0, 0));
  EXPECT_GT(refreshed, 0);
  ASSERT_TRUE(other.getConfigStorage()->setRsrvIsBuild(true));
  ASSERT_TRUE(mav::test::WaitFor([&] { return listed->ReserveEvent.IsRunning(); }, mav::test::kEventWaitMs));
  ASSERT_TRUE(other.getConfigStorage()->setRsrvIsBuild(false));
  ASSERT_TRUE(mav::test::WaitFor([&] { return !listed->ReserveEvent.IsRunning(); }, mav::test::kEventWaitMs));
  EXPECT_TRUE(listed->ClearEvent.IsRunning());

  // An old table to clear.
  TmavArcNoPeriodicArc* arc =
      other.getListNoPeriodicArc()->AddToStorage("", taNoPeriodicCounter, 1, false, 3, "", false, false, tprDay);
  ASSERT_NE(arc, nullptr);
  ASSERT_TRUE(arc->CreateTableDDL(day - 5));
  const std::string old = arc->GetNameTable(day - 5, false);
  const auto tableCount = [&] {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    q.ExecQuery("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + old + "'");
    return q.Fetch() ? q.Fields(0).AsInt64() : -1;
  };
  other.Close();

  // The connection is lost before 01:00: the run fails, waits, reopens and runs again.
  server.Stop();
  int waits = 0;
  TmavArcWriteStorage::Delay = [&](int ms) {
    EXPECT_EQ(ms, 3000);
    ++waits;
    server.Start();
  };
  clock.SetNow(day + mav::EncodeTime(1, 0, 0, 0));
  listed->ClearEvent.CheckDue();
  EXPECT_EQ(waits, 1);
  EXPECT_TRUE(listed->IsConnected());
  EXPECT_EQ(tableCount(), 0) << listed->Storage->LastErrorMessage;
  EXPECT_TRUE(listed->Storage->IsThrowError);
  EXPECT_DOUBLE_EQ(listed->ClearEvent.NextRun(), day + 1 + mav::EncodeTime(1, 0, 0, 0));
  // A run that succeeds does not wait.
  clock.SetNow(day + 1 + mav::EncodeTime(1, 0, 0, 0));
  listed->ClearEvent.CheckDue();
  EXPECT_EQ(waits, 1);
  EXPECT_TRUE(listed->Storage->IsThrowError);
  TmavArcWriteStorage::Delay = [](int) {};
}

// A collector's journal is replayed into the replica through a "-sync" registration.
TEST_F(ManagerCoreTest, SyncRegistrationReplaysEveryWriterJournal) {
  mav::test::TempStorage replica;
  auto alias = mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser, "Software\\MAV\\ArcProgram\\Aliases\\Реплика", true);
  alias->WriteString("DatabaseNamePath", replica.Dir());
  alias->WriteString("ComputerName", "");
  TmavArcIBStorage writer;
  ASSERT_TRUE(writer.Open("", temp.Dir(), "", "", "")) << writer.LastErrorMessage;
  ASSERT_TRUE(writer.getConfigStorage()->setSyncAliasName("Реплика"));
  ASSERT_TRUE(writer.getConfigStorage()->setSyncIsBuild(true));
  const std::string journal = mavArcGetSyncDir(writer.GetIBDatabase()->Name(), mavArcGuidHulmServer);
  // The writer keeps its journal because the storage says so.
  ASSERT_TRUE(writer.StartWriteData(mavArcGuidHulmServer, false, false)) << writer.LastErrorMessage;
  ASSERT_NE(writer.swapData(), nullptr);
  ASSERT_NE(writer.getListPar()->AddToStorage("Давление", "P1", 1, 0, 0, 0, false, ""), nullptr);
  writer.swapData()->changeFile(false);

  TmavArcWriteClient::ReaderTiming = {50, 10, 1000};
  ASSERT_TRUE(core.StartWriteStorage(mavArcGuidSyncStart, "", Local()));
  TmavArcWriteClient* client = core.Storages().Get(0)->ListClient->Get(0);
  EXPECT_EQ(client->JournalDirectories(), (std::vector<std::string>{journal}));
  const auto replicated = [&] {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + replica.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    q.ExecQuery("SELECT COUNT(*) FROM \"mavParBook\" WHERE \"Code\" = 'P1'");
    return q.Fetch() && q.Fields(0).AsInt64() == 1;
  };
  EXPECT_TRUE(mav::test::WaitFor(replicated, mav::test::kEventWaitMs));
  // The manager's own window registrations are never replayed.
  ASSERT_TRUE(core.StartWriteStorage(mavArcGuidManagerWindow, "", Local()));
  EXPECT_TRUE(core.Storages().Get(0)->ListClient->GetClientOverGuid(mavArcGuidManagerWindow)->JournalDirectories().empty());
  TmavArcWriteClient::ReaderTiming = {};
  writer.StopWriteData(mavArcGuidHulmServer);
  writer.Close();
  core.Storages().Clear();
}

// A replicated storage journals the rows of its writers whatever name of this computer each uses
// (the loopback address in its forms, this computer's name in any case, the server's port however
// written, the URL forms): the rows of each reach the replica through the "-sync" registration.
TEST_F(ManagerCoreTest, RowsWrittenThroughEveryNameOfThisComputerReachTheReplica) {
  mav::test::TempStorage replica;
  ASSERT_NO_FATAL_FAILURE(MakeReplicated(temp.Dir(), replica.Dir()));
  char hostName[256] = {};
  ASSERT_EQ(::gethostname(hostName, sizeof hostName - 1), 0);
  const std::string host = hostName;
  std::string upper = host;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string dir = temp.Dir();
  const std::vector<std::string> names = {dir,
                                          "localhost:" + dir,
                                          "localhost/3050:" + dir,
                                          "127.0.0.1:" + dir,
                                          "127.0.0.1/3050:" + dir,
                                          host + ":" + dir,
                                          upper + ":" + dir,
                                          host + "/3050:" + dir,
                                          "127.1:" + dir,
                                          "127.0.0.1/03050:" + dir,
                                          "inet://127.0.0.1/" + dir,
                                          "inet4://localhost/" + dir};
  std::vector<std::unique_ptr<TmavArcIBStorage>> writers;
  int journalled = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    auto writer = std::make_unique<TmavArcIBStorage>();
    writer->IsThrowError = false;
    if (!writer->Open("", names[i], "", "", "")) {
      ADD_FAILURE() << "not opened: " << writer->LastErrorMessage;
      continue;
    }
    writer->IsThrowError = true;
    char guid[64];
    std::snprintf(guid, sizeof guid, "{0E1D2C3B-4A59-4687-9A8B-7C6D5E4F3A%02zu}", i);
    ASSERT_TRUE(writer->StartWriteData(guid, false, false)) << writer->LastErrorMessage;
    const std::string code = "N" + std::to_string(i);
    ASSERT_NE(writer->getListPar()->AddToStorage("Давление " + code, code, 1, 0, 0, 0, false, ""), nullptr);
    if (writer->swapData()) {
      ++journalled;
      writer->swapData()->changeFile(false);
    }
    writers.push_back(std::move(writer));
  }

  TmavArcWriteClient::ReaderTiming = {50, 10, 1000};
  struct RestoreTiming {
    ~RestoreTiming() { TmavArcWriteClient::ReaderTiming = {}; }
  } restoreTiming;
  ASSERT_TRUE(core.StartWriteStorage(mavArcGuidSyncStart, "", Local()));
  const auto replicated = [&] { return ReplicaParCount(replica, "COUNT(*)", "\"Code\" STARTING WITH 'N'"); };
  mav::test::WaitFor([&] { return replicated() == static_cast<int>(names.size()); }, mav::test::kEventWaitMs);
  std::printf("[ measured ] writers journalled %d, rows at the replica %d of %zu\n", journalled, replicated(),
              names.size());
  EXPECT_EQ(journalled, static_cast<int>(names.size()));
  EXPECT_EQ(replicated(), static_cast<int>(names.size()));
  for (auto& writer : writers) {
    writer->StopWriteData("");
    writer->Close();
  }
  core.Storages().Clear();
}

// Rows of a replicated storage written through the names its network and host give this computer
// (its fully qualified name in any case, the address of another of its interfaces and a name of
// it, the IPv6 loopback names, the any-address) are journalled and reach the replica once each,
// as the rows written through "localhost" and "127.1" do.
TEST(ManagerCoreOwnNetworkTest, RowsWrittenThroughItsInterfaceAndHostNamesReachTheReplicaOnce) {
  if (!mav::test::InOwnNetwork()) return mav::test::RunInOwnNetwork();
  mav::test::EnsureApplication();
  mav::test::OwnNetworkServer server;
  if (!server.Ok()) GTEST_SKIP() << "no database server of its own: " << server.Output();
  ScopedRuntimeDirs dirs;
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage storage, replica;
  const std::string dir = storage.Dir();
  ASSERT_NO_FATAL_FAILURE(MakeReplicated(dir, replica.Dir()));
  const std::string full = mav::test::kOwnNetworkFullName;
  std::string upper = full;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<std::string> names = {"localhost:" + dir,
                                          "127.1:" + dir,
                                          full + ":" + dir,
                                          upper + ":" + dir,
                                          std::string(mav::test::kOwnNetworkAddress) + ":" + dir,
                                          std::string(mav::test::kOwnNetworkInterfaceName) + ":" + dir,
                                          "localhost6:" + dir,
                                          "ip6-localhost:" + dir,
                                          "0.0.0.0:" + dir};
  std::vector<std::unique_ptr<TmavArcIBStorage>> writers;
  std::vector<bool> journalled(names.size(), false);
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    auto writer = std::make_unique<TmavArcIBStorage>();
    writer->IsThrowError = false;
    if (!writer->Open("", names[i], "", "", "")) {
      ADD_FAILURE() << "not opened: " << writer->LastErrorMessage;
      continue;
    }
    writer->IsThrowError = true;
    char guid[64];
    std::snprintf(guid, sizeof guid, "{0E1D2C3B-4A59-4687-9A8B-7C6D5E4F3C%02zu}", i);
    ASSERT_TRUE(writer->StartWriteData(guid, false, false)) << writer->LastErrorMessage;
    const std::string code = "N" + std::to_string(i);
    ASSERT_NE(writer->getListPar()->AddToStorage("Давление " + code, code, 1, 0, 0, 0, false, ""), nullptr);
    if (writer->swapData()) {
      journalled[i] = true;
      writer->swapData()->changeFile(false);
    }
    writers.push_back(std::move(writer));
  }

  TmavArcManagerCore core;
  TmavArcWriteClient::ReaderTiming = {50, 10, 1000};
  struct RestoreTiming {
    ~RestoreTiming() { TmavArcWriteClient::ReaderTiming = {}; }
  } restoreTiming;
  ASSERT_TRUE(core.StartWriteStorage(mavArcGuidSyncStart, "", "localhost:" + dir));
  // Rows of each code at the replica.
  const auto rows = [&](const std::string& code) {
    return ReplicaParCount(replica, "COUNT(*)", "\"Code\" = '" + code + "'");
  };
  const auto all = [&] {
    for (size_t i = 0; i < names.size(); ++i)
      if (journalled[i] && rows("N" + std::to_string(i)) == 0) return false;
    return true;
  };
  // Only the journalled rows can arrive: the wait ends when they did.
  mav::test::WaitFor(all, mav::test::kEventWaitMs);
  for (size_t i = 0; i < names.size(); ++i) {
    const int arrived = rows("N" + std::to_string(i));
    std::printf("[ measured ] %s: journalled %s, rows at the replica %d\n", names[i].c_str(),
                journalled[i] ? "yes" : "no", arrived);
    std::fflush(stdout);
    EXPECT_TRUE(journalled[i]) << names[i];
    EXPECT_EQ(arrived, 1) << names[i];
  }
  for (auto& writer : writers) {
    writer->StopWriteData("");
    writer->Close();
  }
  core.Storages().Clear();
}

// A replicated storage named by a name of this computer whose DNS server answers the writing start's
// ask of it late: the writer keeps the answer its opening had, journals into its folder from its
// first row and hands the replication start to the manager; every row of the session reaches the
// replica once. A name /etc/hosts gives is this computer at once, although the host name's own
// lookup hangs.
TEST(ManagerCoreOwnNetworkTest, ASessionThroughANameOfThisComputerAnsweredLateReachesTheReplicaWhole) {
  if (!mav::test::InOwnNetwork()) return mav::test::RunInOwnNetwork(mav::test::kOwnNetworkAddress);
  mav::test::EnsureApplication();
  mav::test::OwnNetworkServer server;
  if (!server.Ok()) GTEST_SKIP() << "no database server of its own: " << server.Output();
  mav::test::OwnDnsServer dns;
  ASSERT_TRUE(dns.Ok());
  dns.Answer("late.plant.test", mav::test::kOwnNetworkAddress);
  ScopedRuntimeDirs dirs;
  mav::test::ProgramRootFixture root;
  std::vector<std::vector<std::string>> started;
  mav::SetProcessStarter([&](const std::vector<std::string>& argv) {
    started.push_back(argv);
    return true;
  });
  struct RestoreStarter {
    ~RestoreStarter() { mav::SetProcessStarter(nullptr); }
  } restoreStarter;
  TmavArcWriteClient::ReaderTiming = {50, 10, 1000};
  struct RestoreTiming {
    ~RestoreTiming() { TmavArcWriteClient::ReaderTiming = {}; }
  } restoreTiming;
  const struct {
    const char* what;
    std::string host;
    std::string hostName;  // this computer's host name for the case
  } cases[] = {
      {"a name the resolver answers 3 s late", "late.plant.test", mav::test::kOwnNetworkHost},
      {"a name /etc/hosts gives while the host name's own lookup hangs", mav::test::kOwnNetworkInterfaceName,
       "stalled-node"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::sethostname(c.hostName.data(), c.hostName.size()), 0);
    mav::test::TempStorage storage, replica;
    const std::string dir = storage.Dir();
    ASSERT_NO_FATAL_FAILURE(MakeReplicated(dir, replica.Dir()));
    TmavArcIBStorage writer;
    writer.IsThrowError = false;
    ASSERT_TRUE(writer.Open("", c.host + ":" + dir, "", "", "")) << writer.LastErrorMessage;
    writer.IsThrowError = true;
    started.clear();
    // Opened, the name is asked again at the start: its DNS server's answer to that ask is late.
    if (c.host == "late.plant.test") dns.AnswerNextLate(c.host, 3000);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(writer.StartWriteData(mavArcGuidHulmServer, false, true)) << writer.LastErrorMessage;
    const auto startMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const auto journalled = [&] { return writer.swapData() && writer.swapData()->getCurrentFile(); };
    const bool atStart = journalled();
    // Rows of the session before the storage can have heard the answer (it hears it in the event loop).
    const auto add = [&](const std::string& code) {
      return writer.getListPar()->AddToStorage("Давление " + code, code, 1, 0, 0, 0, false, "") != nullptr;
    };
    for (const char* code : {"A1", "A2", "A3"}) ASSERT_TRUE(add(code)) << writer.LastErrorMessage;
    const bool later = mav::test::WaitFor(journalled, mav::test::kEventWaitMs);
    for (const char* code : {"B1", "B2", "B3"}) ASSERT_TRUE(add(code)) << writer.LastErrorMessage;
    if (writer.swapData()) writer.swapData()->changeFile(false);

    TmavArcManagerCore core;
    ASSERT_TRUE(core.StartWriteStorage(mavArcGuidSyncStart, "", "localhost:" + dir));
    const auto rows = [&](const std::string& code) {
      return ReplicaParCount(replica, "COUNT(*)", "\"Code\" = '" + code + "'");
    };
    const std::vector<std::string> codes = {"A1", "A2", "A3", "B1", "B2", "B3"};
    const auto arrived = [&] {
      int all = 0;
      for (const std::string& code : codes) all += rows(code) > 0 ? 1 : 0;
      return all;
    };
    // Only journalled rows can arrive: without a journal there is nothing to wait for.
    if (later) mav::test::WaitFor([&] { return arrived() == static_cast<int>(codes.size()); }, mav::test::kEventWaitMs);
    std::printf("[ measured ] %s: start %lld ms, journalled at the start %s, later %s, rows at the replica %d of %zu\n",
                c.what, static_cast<long long>(startMs), atStart ? "yes" : "no", later ? "yes" : "no", arrived(),
                codes.size());
    std::fflush(stdout);
    EXPECT_TRUE(later);
    for (const std::string& code : codes) EXPECT_EQ(rows(code), 1) << code;
    const std::string program = mav::test::SqlDir() + "/Bin/HulmManager/HulmManager";
    EXPECT_EQ(started, (std::vector<std::vector<std::string>>{{program, "-sync", dir + "/"}}));
    writer.StopWriteData(mavArcGuidHulmServer);
    writer.Close();
    core.Storages().Clear();
  }
}

// Writers that name one storage by "localhost" and by a name of this computer whose DNS server
// answers it 3 s after the manager's first ask, in either order, or never: each registration is
// answered within the link's bound for an answer, the manager holds one entry for the storage from
// the start, and once the answer came that entry has both writers, with one connection and one
// schedule. A writer whose name is never answered is held until its stop, in no entry.
TEST(ManagerCoreOwnNetworkTest, OneStorageIsOneEntryWhateverTheTimingOfItsNamesAnswers) {
  if (!mav::test::InOwnNetwork()) return mav::test::RunInOwnNetwork(mav::test::kOwnNetworkAddress);
  mav::test::EnsureApplication();
  mav::test::OwnNetworkServer server;
  if (!server.Ok()) GTEST_SKIP() << "no database server of its own: " << server.Output();
  mav::test::OwnDnsServer dns;
  ASSERT_TRUE(dns.Ok());
  ScopedRuntimeDirs dirs;
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage storage;
  const std::string local = "localhost:" + storage.Dir();
  const struct {
    const char* what;
    const char* name;  // one per case: an answer once known is known for the process
    bool lateFirst;
    bool answered;
  } cases[] = {
      {"the late name first", "late1.plant.test", true, true},
      {"localhost first", "late2.plant.test", false, true},
      {"a name never answered, first", "unanswered.plant.test", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.answered) {
      dns.Answer(c.name, mav::test::kOwnNetworkAddress);
      dns.AnswerNextLate(c.name, 3000);
    }
    const std::string named = std::string(c.name) + ":" + storage.Dir();
    TmavArcManagerCore core;
    const std::vector<std::pair<std::string, std::string>> starts =
        c.lateFirst ? std::vector<std::pair<std::string, std::string>>{{kWriter, named}, {kOther, local}}
                    : std::vector<std::pair<std::string, std::string>>{{kWriter, local}, {kOther, named}};
    long long longestMs = 0;
    for (const auto& [guid, path] : starts) {
      const auto begin = std::chrono::steady_clock::now();
      EXPECT_EQ(core.Manager().Start(guid, path, "", ""), 0) << path;
      longestMs = std::max<long long>(
          longestMs,
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count());
    }
    const int entriesAtFirst = core.Storages().getCount();
    const auto one = [&] {
      return core.Storages().getCount() == 1 && core.Storages().Get(0)->ListClient->getCount() == 2;
    };
    if (c.answered) mav::test::WaitFor(one, mav::test::kEventWaitMs);
    std::printf("[ measured ] %s: longest registration %lld ms, entries after the registrations %d, later %d\n", c.what,
                longestMs, entriesAtFirst, core.Storages().getCount());
    std::fflush(stdout);
    EXPECT_LT(longestMs, mavArcManagerStartWaitMs);
    EXPECT_EQ(entriesAtFirst, 1);
    if (!c.answered) {
      // The writer by the unanswered name waits for its answer; its stop lets it go.
      EXPECT_EQ(core.Storages().PendingCount(), 1);
      ASSERT_EQ(core.Storages().getCount(), 1);
      EXPECT_EQ(core.Storages().Get(0)->ListClient->getCount(), 1);
      EXPECT_EQ(core.Manager().Stop(kWriter, named), 0);
      EXPECT_EQ(core.Storages().PendingCount(), 0);
      EXPECT_EQ(core.Storages().getCount(), 1);
      EXPECT_EQ(core.Manager().Stop(kOther, local), 0);
      EXPECT_EQ(core.Storages().getCount(), 0);
      continue;
    }
    ASSERT_TRUE(one()) << core.Storages().getCount() << " entries";
    TmavArcWriteStorage* listed = core.Storages().Get(0);
    EXPECT_TRUE(listed->IsConnected());
    EXPECT_TRUE(listed->ClearEvent.IsRunning());
    EXPECT_EQ(core.Storages().GetStorageOverPath("", named), listed);
    EXPECT_EQ(core.Storages().GetStorageOverPath("", local), listed);
    // Each writer stops by the name it started with; the entry goes with the last.
    EXPECT_EQ(core.Manager().Stop(starts[0].first, starts[0].second), 0);
    EXPECT_EQ(core.Storages().getCount(), 1);
    EXPECT_EQ(core.Manager().Stop(starts[1].first, starts[1].second), 0);
    EXPECT_EQ(core.Storages().getCount(), 0);
  }
}

// A replicated storage opened by a name of this computer whose DNS server answers it late, or
// answers it for the opening and then falls silent or fails it: two sessions one after the other
// each write their rows and stop at once, and every row of both reaches the replica once; the
// storage's log tells of no journal lost.
TEST(ManagerCoreOwnNetworkTest, EverySessionThroughASlowOrFailingNameReachesTheReplica) {
  if (!mav::test::InOwnNetwork()) return mav::test::RunInOwnNetwork(mav::test::kOwnNetworkAddress);
  mav::test::EnsureApplication();
  mav::test::OwnNetworkServer server;
  if (!server.Ok()) GTEST_SKIP() << "no database server of its own: " << server.Output();
  mav::test::OwnDnsServer dns;
  ASSERT_TRUE(dns.Ok());
  ScopedRuntimeDirs dirs;
  mav::test::ProgramRootFixture root;
  QuietReplication quiet;
  enum class Dns { LateAtOpening, LateAtStart, SilentAfterOpening, FailingAfterOpening };
  const struct {
    const char* what;
    const char* name;  // one per case: an answer once known is known for the process
    Dns dns;
  } cases[] = {
      {"answered 3.3 s late at the opening", "late-open.plant.test", Dns::LateAtOpening},
      {"answered 3.3 s late at the writing start", "late-start.plant.test", Dns::LateAtStart},
      {"falling silent after the opening", "muted.plant.test", Dns::SilentAfterOpening},
      {"failed after the opening", "failing.plant.test", Dns::FailingAfterOpening},
  };
  constexpr int kRows = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mav::test::TempStorage storage, replica;
    const std::string dir = storage.Dir();
    ASSERT_NO_FATAL_FAILURE(MakeReplicated(dir, replica.Dir()));
    dns.Answer(c.name, mav::test::kOwnNetworkAddress);
    if (c.dns == Dns::LateAtOpening) dns.AnswerNextLate(c.name, 3300);
    for (const char* session : {"A", "B"}) {
      TmavArcIBStorage writer;
      writer.IsThrowError = false;
      ASSERT_TRUE(writer.Open("", std::string(c.name) + ":" + dir, "", "", "")) << writer.LastErrorMessage;
      writer.IsThrowError = true;
      if (c.dns == Dns::LateAtStart) dns.AnswerNextLate(c.name, 3300);
      if (c.dns == Dns::SilentAfterOpening) dns.FallSilent(c.name);
      if (c.dns == Dns::FailingAfterOpening) dns.Refuse(c.name);
      ASSERT_TRUE(writer.StartWriteData(mavArcGuidHulmServer, false, true)) << writer.LastErrorMessage;
      for (int i = 0; i < kRows; ++i) {
        const std::string code = session + std::to_string(i);
        ASSERT_NE(writer.getListPar()->AddToStorage("Давление " + code, code, 1, 0, 0, 0, false, ""), nullptr)
            << writer.LastErrorMessage;
      }
      EXPECT_TRUE(writer.StopWriteData(mavArcGuidHulmServer)) << writer.LastErrorMessage;
      writer.Close();
      dns.Answer(c.name, mav::test::kOwnNetworkAddress);
    }

    TmavArcManagerCore core;
    ASSERT_TRUE(core.StartWriteStorage(mavArcGuidSyncStart, "", "localhost:" + dir));
    // Rows of a session at the replica: all, and distinct.
    const auto rows = [&](const char* session) -> std::pair<int, int> {
      const std::string where = std::string("\"Code\" STARTING WITH '") + session + "'";
      return {ReplicaParCount(replica, "COUNT(*)", where), ReplicaParCount(replica, "COUNT(DISTINCT \"Code\")", where)};
    };
    mav::test::WaitFor([&] { return rows("A").second == kRows && rows("B").second == kRows; }, mav::test::kEventWaitMs);
    const auto [a, aDistinct] = rows("A");
    const auto [b, bDistinct] = rows("B");
    const int lost = mav::test::LogRows("127.0.0.1", storage.Path(), "Журнал синхронизации не записан");
    std::printf(
        "[ measured ] %s: rows at the replica %d (%d distinct) and %d (%d distinct) of %d each; loss lines %d\n",
        c.what, a, aDistinct, b, bDistinct, kRows, lost);
    std::fflush(stdout);
    EXPECT_EQ(a, kRows);
    EXPECT_EQ(aDistinct, kRows);
    EXPECT_EQ(b, kRows);
    EXPECT_EQ(bDistinct, kRows);
    EXPECT_EQ(lost, 0);
    core.Storages().Clear();
  }
}

// A replicated storage whose name's addresses are known, not all of them this computer's, while
// the host name's own lookup has not answered yet (the host name is an alias of the storage's
// name): a session of one row stopped at once waits for that answer at its stop, and its journal
// reaches the replica with the next session's. A host name that never answers holds the stop up
// only for the bound an opening waits for a name, and the journal's loss is logged with its count.
TEST(ManagerCoreOwnNetworkTest, AStopWaitsForTheHostNamesAnswerAndKeepsTheJournal) {
  if (!mav::test::InOwnNetwork()) return mav::test::RunInOwnNetwork(mav::test::kOwnNetworkAddress);
  mav::test::EnsureApplication();
  mav::test::OwnNetworkServer server;
  if (!server.Ok()) GTEST_SKIP() << "no database server of its own: " << server.Output();
  mav::test::OwnDnsServer dns;
  ASSERT_TRUE(dns.Ok());
  ScopedRuntimeDirs dirs;
  mav::test::ProgramRootFixture root;
  QuietReplication quiet;
  const struct {
    const char* what;
    const char* hostName;  // one per case: an answer once known is known for the process
    bool answered;         // 3.3 s after its first question, or never
  } cases[] = {
      {"the host name answered 3.3 s late", "mill7", true},
      {"the host name never answered", "mill8", false},
  };
  long long stopMs[2] = {};
  for (size_t n = 0; n < std::size(cases); ++n) {
    const auto& c = cases[n];
    SCOPED_TRACE(c.what);
    const std::string name = std::string(c.hostName) + ".works.test";
    ASSERT_EQ(::sethostname(c.hostName, std::strlen(c.hostName)), 0);
    // The storage's name stands for this computer and for an address of another.
    dns.Answer(name, mav::test::kOwnNetworkAddress);
    dns.AnswerAlso(name, "198.51.100.7");
    if (c.answered) {
      dns.AnswerAlias(c.hostName, name);
      dns.AnswerNextLate(c.hostName, 3300);
    }
    mav::test::TempStorage storage, replica;
    const std::string dir = storage.Dir();
    ASSERT_NO_FATAL_FAILURE(MakeReplicated(dir, replica.Dir()));
    for (const char* session : {"A", "B"}) {
      TmavArcIBStorage writer;
      writer.IsThrowError = false;
      ASSERT_TRUE(writer.Open("", name + ":" + dir, "", "", "")) << writer.LastErrorMessage;
      writer.IsThrowError = true;
      ASSERT_TRUE(writer.StartWriteData(mavArcGuidHulmServer, false, true)) << writer.LastErrorMessage;
      ASSERT_NE(writer.getListPar()->AddToStorage(std::string("Давление ") + session, session, 1, 0, 0, 0, false, ""),
                nullptr)
          << writer.LastErrorMessage;
      const auto begin = std::chrono::steady_clock::now();
      EXPECT_TRUE(writer.StopWriteData(mavArcGuidHulmServer)) << writer.LastErrorMessage;
      if (*session == 'A')
        stopMs[n] =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
      writer.Close();
      if (!c.answered) break;
    }
    const int lost = mav::test::LogRows("127.0.0.1", storage.Path(), "Журнал синхронизации не записан");
    if (!c.answered) {
      std::printf("[ measured ] %s: stop %lld ms (bound %d ms); loss lines %d\n", c.what, stopMs[n],
                  mavArcOpenLookupWaitMs, lost);
      std::fflush(stdout);
      EXPECT_EQ(lost, 1);
      EXPECT_LT(stopMs[n], mavArcOpenLookupWaitMs + mav::test::kEventWaitMs / 4);
      continue;
    }
    TmavArcManagerCore core;
    ASSERT_TRUE(core.StartWriteStorage(mavArcGuidSyncStart, "", "localhost:" + dir));
    const auto rows = [&](const char* code) {
      return ReplicaParCount(replica, "COUNT(*)", std::string("\"Code\" = '") + code + "'");
    };
    mav::test::WaitFor([&] { return rows("A") == 1 && rows("B") == 1; }, mav::test::kEventWaitMs);
    std::printf("[ measured ] %s: stop %lld ms; rows at the replica %d and %d of 1 each; loss lines %d\n", c.what,
                stopMs[n], rows("A"), rows("B"), lost);
    std::fflush(stdout);
    EXPECT_EQ(rows("A"), 1);
    EXPECT_EQ(rows("B"), 1);
    EXPECT_EQ(lost, 0);
    core.Storages().Clear();
  }
  // The stop that had its answer ended when it came, not at the bound.
  EXPECT_LT(stopMs[0], stopMs[1]);
}

}  // namespace
