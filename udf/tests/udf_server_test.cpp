// The function library as the Firebird server runs it: through the mediator procedures, a storage
// on "another computer" (the loopback server) and a manager request declared in a test database.
// The server reads the registry folder that start-firebird.sh gave it.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/query.h"
#include "db/script.h"
#include "db/transaction.h"
#include "db_fixture.h"
#include "file_bytes.h"
#include "platform/registry.h"
#include "registry_fixture.h"
#include "storage/arc_common.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"
#include "test_paths.h"

namespace fs = std::filesystem;
using namespace mav;

namespace {

std::string ServerRegistryDir() {
  const char* dir = std::getenv("MAV_SERVER_REGISTRY_DIR");
  return dir && *dir ? dir : "/var/lib/mav-server-registry";
}

using mavtest::ReadFile;
using mavtest::WriteFile;

// A folder under a server-writable one, made writable for the server's user too.
fs::path MakeShared(const fs::path& path) {
  fs::create_directories(path);
  chmod(path.c_str(), 0777);
  return path;
}

// A folder the server's file functions take as a root: the server's own alone.
fs::path MakeRoot(const fs::path& path) {
  fs::create_directories(path);
  if (const passwd* server = getpwnam("firebird")) (void)!chown(path.c_str(), server->pw_uid, server->pw_gid);
  chmod(path.c_str(), 0700);
  return path;
}

// The server's registry, set for one test and emptied after it.
class ServerRegistry {
public:
  ServerRegistry() { Set("ServerFileRoots", ""); }
  ~ServerRegistry() {
    try {
      Set("ServerFileRoots", "");
      Set("RootPath", "");
    } catch (...) {
    }
  }
  void Set(const std::string& name, const std::string& value) {
    mavtest::ScopedEnv env{"MAV_REGISTRY_DIR", ServerRegistryDir().c_str()};
    Registry::OpenKey(RegistryRoot::LocalMachine, mavArc::mavArcRegistryKey, true)->WriteString(name, value);
  }
};

class UdfServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    db::Transaction tr(mediator.Db());
    db::ScriptRunner(mediator.Db(), tr).RunFile(test::SqlDir() + "/" + mavArc::mavArcScriptMediator);
  }
  // One row of a file procedure of the mediator.
  std::string Call(db::Database& db, const std::string& sql, const std::string& argument) {
    db::Transaction tr(db);
    tr.Start(db::trWriteNoWait);
    db::Query q(tr);
    q.Prepare(sql);
    q.Params(0).SetString(argument);
    q.Execute();
    const std::string result = q.FieldCount() > 0 && !q.Fields(0).IsNull() ? q.Fields(0).AsString() : "";
    q.Close();
    tr.Commit();
    return result;
  }
  std::string List(db::Database& db, const fs::path& dir, const std::string& masks) {
    db::Transaction tr(db);
    tr.Start(db::trRead);
    db::Query q(tr);
    q.Prepare("SELECT \"Result\" FROM \"mavGetListFiles\"(?, ?, 2009)");
    q.Params(0).SetString(dir.string());
    q.Params(1).SetString(masks);
    q.Execute();
    const std::string result = q.Fetch() ? q.Fields(0).AsString() : "<no row>";
    q.Close();
    tr.Commit();
    return result;
  }
  std::string Pack(db::Database& db, const fs::path& file) {
    return Call(db, "EXECUTE PROCEDURE \"mavPackFile\"(?)", file.string());
  }
  std::string Unpack(db::Database& db, const fs::path& file) {
    return Call(db, "EXECUTE PROCEDURE \"mavUnpackFile\"(?)", file.string());
  }
  std::string Create(db::Database& db, const fs::path& dir) {
    return Call(db, "EXECUTE PROCEDURE \"mavCreateDirectory\"(?)", dir.string());
  }

  // A copy of a program as the manager of a program root that the server's registry names.
  fs::path InstallManager(const fs::path& program) {
    const fs::path root = MakeShared(fs::path(files.Path()) / "program root");
    const fs::path managerDir = MakeShared(root / "Bin" / "HulmManager");
    chmod((root / "Bin").c_str(), 0755);
    const fs::path manager = managerDir / "HulmManager";
    fs::copy_file(program, manager);
    chmod(manager.c_str(), 0755);
    registry.Set("RootPath", root.string());
    return manager;
  }
  // The manager's stop request, declared in the mediator database.
  void DeclareStopWrite() {
    db::Transaction tr(mediator.Db());
    tr.Start(db::trWriteNoWait);
    db::Query q(tr);
    q.ExecQuery(
        "DECLARE EXTERNAL FUNCTION \"mav$UdfStopWrite\" CSTRING(1024) CHARACTER SET UTF8, "
        "CSTRING(1024) CHARACTER SET UTF8 RETURNS INTEGER BY VALUE "
        "ENTRY_POINT '_mavStopWrite' MODULE_NAME 'mavArcUDF'");
    tr.Commit();
  }

  ServerRegistry registry;
  test::TempDatabase mediator{"mediator.gdb"};
  test::ServerWritableDir files;
  fs::path reserve = MakeRoot(fs::path(files.Path()) / "reserve");
  fs::path outside = MakeRoot(fs::path(files.Path()) / "outside");
};

}  // namespace

TEST_F(UdfServerTest, MediatorProceduresWorkUnderTheAllowedRootOnly) {
  db::Database& db = mediator.Db();
  const fs::path day = MakeShared(reserve / "Сутки");
  WriteFile(day / "09-03-15.gdb", std::string(5000, 'q'));
  chmod((day / "09-03-15.gdb").c_str(), 0666);
  WriteFile(outside / "09-03-15.gdb", "x");

  // No root set: every path is refused.
  EXPECT_EQ(List(db, day, "*.gdb"), "");
  EXPECT_EQ(Pack(db, day / "09-03-15.gdb"), "0");

  registry.Set("ServerFileRoots", reserve.string());
  EXPECT_EQ(List(db, day, "*.gdb"), "09-03-15.gdb");
  EXPECT_EQ(Pack(db, day / "09-03-15.gdb"), "1");
  EXPECT_FALSE(fs::exists(day / "09-03-15.gdb"));
  EXPECT_EQ(List(db, day, "*.gdb\n*.zip"), "09-03-15.zip");
  EXPECT_EQ(Unpack(db, day / "09-03-15.zip"), "1");
  EXPECT_EQ(ReadFile(day / "09-03-15.gdb"), std::string(5000, 'q'));
  EXPECT_EQ(Create(db, reserve / "Год" / "2011"), "1");
  EXPECT_TRUE(fs::is_directory(reserve / "Год" / "2011"));
  EXPECT_EQ(Create(db, reserve / "Год" / "2011"), "1");
  // A zip that would unpack to far more than it weighs is refused and the folder stays as it was.
  WriteFile(day / "09-03-16.gdb", std::string(8 << 20, '\0'));
  chmod((day / "09-03-16.gdb").c_str(), 0666);
  EXPECT_EQ(Pack(db, day / "09-03-16.gdb"), "1");
  EXPECT_EQ(Unpack(db, day / "09-03-16.zip"), "0");
  EXPECT_TRUE(fs::exists(day / "09-03-16.zip"));
  EXPECT_FALSE(fs::exists(day / "09-03-16.gdb"));

  EXPECT_EQ(List(db, outside, "*"), "");
  EXPECT_EQ(Pack(db, outside / "09-03-15.gdb"), "0");
  EXPECT_EQ(Unpack(db, outside / "09-03-15.zip"), "0");
  EXPECT_EQ(Create(db, outside / "new"), "0");
  EXPECT_EQ(Create(db, reserve / ".." / "outside" / "new"), "0");
  EXPECT_FALSE(fs::exists(outside / "new"));
  EXPECT_TRUE(fs::exists(outside / "09-03-15.gdb"));
}

TEST_F(UdfServerTest, CallsFromSeveralConnectionsAreIndependent) {
  registry.Set("ServerFileRoots", reserve.string());
  constexpr int kThreads = 4;
  for (int t = 0; t < kThreads; ++t) {
    const fs::path dir = MakeShared(reserve / std::to_string(t));
    for (int i = 0; i <= t; ++i) WriteFile(dir / ("f" + std::to_string(t) + "-" + std::to_string(i) + ".gdb"), "");
  }
  std::vector<std::string> lists(kThreads), made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        db::Database db;
        db.Attach(mediator.Name(), test::SysmavParams());
        for (int round = 0; round < 10; ++round) {
          lists[t] = List(db, reserve / std::to_string(t), "*.gdb");
          made[t] = Create(db, reserve / std::to_string(t) / "a" / std::to_string(round));
        }
        db.Detach();
      } catch (const std::exception& e) {
        lists[t] = e.what();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    std::string expected;
    for (int i = 0; i <= t; ++i) expected += "f" + std::to_string(t) + "-" + std::to_string(i) + ".gdb";
    EXPECT_EQ(lists[t], expected) << t;
    EXPECT_EQ(made[t], "1") << t;
    EXPECT_TRUE(fs::is_directory(reserve / std::to_string(t) / "a" / "9")) << t;
  }
}

TEST_F(UdfServerTest, StopWriteRequestStartsTheManagerWithItsTwoWords) {
  const fs::path manager = InstallManager(MAV_ARGV_RECORDER);
  DeclareStopWrite();
  db::Transaction tr(mediator.Db());
  tr.Start(db::trRead);
  db::Query q(tr);
  q.Prepare("SELECT \"mav$UdfStopWrite\"(?, ?) FROM RDB$DATABASE");
  q.Params(0).SetString("{6B29FC40-CA47-1067-B31D-00DD010662DA}");
  q.Params(1).SetString("127.0.0.1:/data/моё хранилище.gdb");
  q.Execute();
  ASSERT_TRUE(q.Fetch());
  EXPECT_EQ(q.Fields(0).AsInt(), 1);
  q.Close();
  tr.Commit();

  const fs::path record = manager.string() + ".args";
  for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(record));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{manager.string(), "-STOP_WRITE", "{6B29FC40-CA47-1067-B31D-00DD010662DA}",
                                             "127.0.0.1:/data/моё хранилище.gdb", "-IB_SERVER"}));
}

// The server starts the manager while other clients open and close their databases: the server's
// lock on a database file it closes is not held on by the started program, so opening that
// database again at once never meets "Database already opened with engine instance".
TEST_F(UdfServerTest, ManagerRequestsLeaveOtherClientsDatabasesOpenable) {
  InstallManager("/bin/true");
  DeclareStopWrite();
  std::atomic<bool> stop{false};
  std::atomic<int> started{0}, requests{0};
  std::thread requester([&] {
    db::Transaction tr(mediator.Db());
    tr.Start(db::trRead);
    db::Query q(tr);
    q.Prepare("SELECT \"mav$UdfStopWrite\"(?, ?) FROM RDB$DATABASE");
    while (!stop) {
      q.Params(0).SetString("{6B29FC40-CA47-1067-B31D-00DD010662DA}");
      q.Params(1).SetString("127.0.0.1:/data/x.gdb");
      q.Execute();
      if (q.Fetch() && q.Fields(0).AsInt() == 1) ++started;
      ++requests;
      q.Close();
    }
  });
  std::vector<std::string> failures;
  std::mutex failuresMutex;
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t)
    clients.emplace_back([&] {
      test::ServerWritableDir dir;
      const std::string name = "127.0.0.1:" + dir.Path() + "/client.gdb";
      try {
        db::Database db;
        db.Create(name, test::SysmavParams());
        db.Detach();
        for (int i = 0; i < 25; ++i) {
          db.Attach(name, test::SysmavParams());
          db.Detach();
        }
        db.Attach(name, test::SysmavParams());
        db.Drop();
      } catch (const std::exception& e) {
        std::lock_guard lock(failuresMutex);
        failures.push_back(e.what());
      }
    });
  for (auto& client : clients) client.join();
  stop = true;
  requester.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_GT(started.load(), 10);
  EXPECT_EQ(started.load(), requests.load());
}

// A storage opened through the server ("another computer") reaches its files through its procedures.
TEST_F(UdfServerTest, ARemoteStorageHandlesItsReserveFilesThroughTheServer) {
  test::ProgramRootFixture programRoot;
  test::TempStorage temp;
  mavArc::TmavArcIBStorage storage;
  ASSERT_TRUE(storage.Open("127.0.0.1", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
  ASSERT_TRUE(storage.IsRemoteConnect());
  registry.Set("ServerFileRoots", reserve.string());

  const fs::path year = reserve / "Сутки" / "2009";
  ASSERT_TRUE(storage.CreateDirectoryA(year.string())) << storage.LastErrorMessage;
  ASSERT_TRUE(fs::is_directory(year));
  chmod(year.c_str(), 0777);
  WriteFile(year / "09-03-17.gdb", "reserve");
  chmod((year / "09-03-17.gdb").c_str(), 0666);
  std::vector<std::string> list;
  ASSERT_TRUE(storage.GetListFiles(year.string(), 2009, "*.gdb", list));
  EXPECT_EQ(list, std::vector<std::string>{"09-03-17.gdb"});
  ASSERT_TRUE(storage.PackFile(year.string(), "09-03-17.gdb")) << storage.LastErrorMessage;
  ASSERT_TRUE(storage.GetListFiles(year.string(), 2009, "*.gdb\n*.zip", list));
  EXPECT_EQ(list, std::vector<std::string>{"09-03-17.zip"});
  ASSERT_TRUE(storage.UnpackFile(year.string(), "09-03-17.zip")) << storage.LastErrorMessage;
  EXPECT_EQ(ReadFile(year / "09-03-17.gdb"), "reserve");

  // A path the server's setting does not allow does nothing and reports no success.
  storage.IsThrowError = false;
  EXPECT_FALSE(storage.CreateDirectoryA((outside / "x").string()));
  EXPECT_FALSE(fs::exists(outside / "x"));
  EXPECT_FALSE(storage.getInTransaction());
  storage.Close();
}

// 2000 refused manager requests through the server, each with a 1 KB word that tries to start a
// line of its own: what the log held before is kept, it grows little, and every line it gains is
// printable and starts with its stamp. (The server's log budget may be spent by an earlier flood:
// then the refusals are only counted, and nothing of them is written.)
TEST_F(UdfServerTest, RefusedWordsNeitherForgeNorWipeTheServersLog) {
  const fs::path log = "/var/log/firebird/mavArcUDF.log";
  const fs::path older = log.string() + ".1";
  if (::access(log.parent_path().c_str(), R_OK | X_OK) != 0) GTEST_SKIP() << "the server's log folder needs root";
  const std::string forged = "2026-01-01 00:00:00 mavArcUDF: _mavStopWrite: forged \xE2\x80\xA8 \xC2\x85 \"";
  std::string word = "{1}\n" + forged;
  word.resize(1000, 'w');
  const std::string before = ReadFile(log);
  DeclareStopWrite();
  {
    db::Transaction tr(mediator.Db());
    tr.Start(db::trRead);
    db::Query q(tr);
    q.Prepare(
        "EXECUTE BLOCK (W VARCHAR(1024) CHARACTER SET UTF8 = ?) RETURNS (STARTED INTEGER) AS "
        "DECLARE I INTEGER = 0; BEGIN STARTED = 0; WHILE (I < 2000) DO BEGIN "
        "STARTED = STARTED + \"mav$UdfStopWrite\"(:W, '/data/a.gdb'); I = I + 1; END SUSPEND; END",
        false);
    q.Params(0).SetString(word);
    q.Execute();
    ASSERT_TRUE(q.Fetch());
    EXPECT_EQ(q.Fields(0).AsInt(), 0);
    q.Close();
    tr.Commit();
  }

  const std::string after = ReadFile(log);
  std::string gained;
  if (after.compare(0, before.size(), before) == 0) {
    gained = after.substr(before.size());
  } else {
    // The log reached its size and went on in a new file: the old one holds all it had.
    const std::string kept = ReadFile(older);
    ASSERT_EQ(kept.compare(0, before.size(), before), 0) << "the log lost its earlier entries";
    gained = kept.substr(before.size()) + after;
  }
  EXPECT_LT(gained.size(), 128u * 1024u);
  EXPECT_EQ(gained.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(gained.find("\xC2\x85"), std::string::npos);
  const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d mavArcUDF: _mav)");
  const std::string shown =
      "_mavStopWrite: refused the word \"{1}\\x0A2026-01-01 00:00:00 mavArcUDF: _mavStopWrite: "
      "forged \\xE2\\x80\\xA8 \\xC2\\x85 \\x22" +
      std::string(1000 - word.find_last_not_of('w') - 1, 'w') +
      "\" (missing, over 1024 bytes, with a control character or read as a switch)";
  std::istringstream lines(gained);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_search(line, stamp, std::regex_constants::match_continuous)) << line;
    if (line.find("refused the word \"{1}") != std::string::npos) {
      EXPECT_EQ(line.substr(31), shown);
    }
  }
}
