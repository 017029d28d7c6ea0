// Runs the plain C host against the library and checks what it left in the database.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <cstring>
#include <filesystem>
#include <set>

#include <QElapsedTimer>
#include <QProcess>
#include "archive/periodic_records.h"

#include "catalogue/aliases.h"
#include "db/query.h"
#include "event_loop.h"
#include "group_folder.h"
#include "other_user.h"
#include "periodic_blob.h"
#include "platform/registry.h"
#include "storage_fixture.h"
#include "tcp_forwarder.h"
#include "test_paths.h"
#include "told_loss.h"

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

struct HostRun {
  int status = -1;
  std::string out;
};

HostRun Run(const std::string& command) {
  HostRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 256> chunk;
  while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe)) run.out.append(chunk.data(), n);
  run.status = pclose(pipe);
  return run;
}

// The host inherits the temporary registry; TZ is not UTC so that a zone shift would show. With a
// folder, it runs there.
HostRun RunHost(const std::string& args, const std::string& folder = "") {
  return Run((folder.empty() ? "" : "cd '" + folder + "' && ") + "TZ=Asia/Yekaterinburg '" + MAV_PROXY_HOST + "' '" +
             MAV_PROXY_LIBRARY + "' " + args);
}

// The demo with its standard error merged into the output; with a folder, it runs there.
HostRun RunDemo(const std::string& args, const std::string& folder = "") {
  return Run((folder.empty() ? "" : "cd '" + folder + "' && ") + "'" + MAV_PROXY_DEMO + "' " + args + " 2>&1");
}

int ExitCode(const HostRun& run) { return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1; }

void WriteAlias(const std::string& name, const std::string& folder, const std::string& computer) {
  auto alias = mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser,
                                      std::string(mavArc::mavArcRegistryKey) + "\\Aliases\\" + name, true);
  alias->WriteString("DatabaseNamePath", folder);
  alias->WriteString("ComputerName", computer);
}

// "count|distinct" of the values of 2024-04-09, or why they cannot be read.
std::string RowsOfDay(const std::string& path) try {
  mav::db::Database db;
  db.Attach("127.0.0.1:" + path, mav::test::SysmavParams());
  mav::db::Transaction tr(db);
  tr.Start(mav::db::trRead);
  mav::db::Query q(tr);
  q.ExecQuery("SELECT COUNT(*), COUNT(DISTINCT \"Value\") FROM \"mavD_NA_09_04_24\"");
  return q.Fetch() ? q.Fields(0).AsString() + "|" + q.Fields(1).AsString() + ";" : std::string();
} catch (const std::exception& e) {
  return e.what();
}

class ProxyTest : public ::testing::Test {
protected:
  std::string Rows(const std::string& sql) { return RowsOf(Name(), sql); }
  static std::string RowsOf(const std::string& name, const std::string& sql) {
    std::string out;
    mav::db::Database db;
    db.Attach(name, mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    q.ExecQuery(sql);
    while (q.Fetch()) {
      for (int i = 0; i < q.FieldCount(); ++i)
        out += (i ? "|" : "") + (q.Fields(i).IsNull() ? std::string("null") : q.Fields(i).AsString());
      out += ";";
    }
    return out;
  }
  std::string Name() const { return "127.0.0.1:" + dir.Path() + "/mavArcStorage.gdb"; }
  void TearDown() override { mav::test::DropDatabaseIfThere(Name()); }

  mav::test::ProgramRootFixture root;
  mav::test::ServerWritableDir dir;
};

TEST_F(ProxyTest, ExportListQualityWordsAndBadHandles) {
  const HostRun run = RunHost("exports");
  EXPECT_EQ(run.status, 0) << run.out;
}

TEST_F(ProxyTest, MainPathWritesThroughTheLibrary) {
  const HostRun run = RunHost("main '" + dir.Path() + "' PROXYTEST 2>&1");
  ASSERT_EQ(run.status, 0) << run.out;
  std::istringstream in(run.out.substr(run.out.find("PAR ")));
  std::string tag;
  int id = 0, id2 = 0;
  in >> tag >> id >> id2;
  ASSERT_GT(id, 0);
  const std::string p1 = std::to_string(id), p2 = std::to_string(id2);

  EXPECT_EQ(Rows("SELECT \"Id\", \"Name\", \"Code\", \"IdTaskBook\", \"DeleteRecord\" FROM \"mavParBook\" ORDER BY 1"),
            p1 + "|Давление №1|P1|1|1;" + p2 + "|Level|P2|1|1;");
  const std::string columns =
      "SELECT \"IdParBook\", \"PrevValue\", \"Value\", \"Quality\", CAST(\"DateTime\" AS VARCHAR(24)), "
      "CAST(\"DateTimeW\" AS VARCHAR(24)), \"ClientId\" FROM ";
  EXPECT_EQ(Rows(columns + "\"mavD_EV_10_06_24\" ORDER BY \"DateTime\""),
            p1 + "|1|5|0|2024-06-10 08:30:15.2500|2024-06-10 08:30:16.0000|11;" +
            p1 + "|2|5|448|2024-06-10 08:30:16.9990|2024-06-10 08:30:17.0000|12;" +
            p2 + "|3|7|192|2024-06-10 08:30:17.0000|2024-06-10 08:30:18.0000|13;");
  EXPECT_EQ(Rows(columns + "\"mavD_NA_10_06_24\" ORDER BY \"ClientId\""),
            p1 + "|-1.5|2.25|448|2024-06-10 08:30:15.0000|2024-06-10 08:30:15.0000|21;" +
            p2 + "|0.5|1.5|192|2024-06-10 08:30:15.0000|2024-06-10 08:30:15.0000|22;");
  EXPECT_EQ(Rows(columns + "\"mavD_NC_10_06_24\""),
            p1 + "|7|4000000000|0|2024-06-10 08:30:15.0000|2024-06-10 08:30:15.0000|31;");

  // The periodic values sit in the day's minute table, a blob for each parameter.
  const std::string tables = Rows(
      "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING WITH 'mavD_PA_' "
      "ORDER BY 1");
  ASSERT_EQ(tables, "mavD_PA_00_01_00S10_06_24;");
  EXPECT_EQ(Rows("SELECT \"IdParBook\" FROM \"mavD_PA_00_01_00S10_06_24\" ORDER BY 1"), p1 + ";" + p2 + ";");
}

TEST_F(ProxyTest, RefusedInputStoresNothing) {
  const std::string other = dir.Path() + "/other/deeper";
  const HostRun run = RunHost("refuse '" + dir.Path() + "' REFUSAL '" + other + "' 2>&1");
  mav::test::DropDatabaseIfThere("127.0.0.1:" + other + "/mavArcStorage.gdb");
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string id = run.out.substr(run.out.find("PAR ") + 4, run.out.find('\n', run.out.find("PAR ")) -
                                                                        run.out.find("PAR ") - 4);
  // Refused aliases made no folder, and only the good alias is registered.
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/other"));
  auto aliases = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser,
                                                std::string(mavArc::mavArcRegistryKey) + "\\Aliases");
  ASSERT_TRUE(aliases);
  EXPECT_EQ(aliases->GetKeyNames(), std::vector<std::string>{"REFUSAL"});

  // Only the good records, and no table for a time that reads back as another year.
  const std::string columns = "SELECT \"IdParBook\", \"Value\", \"ClientId\" FROM ";
  EXPECT_EQ(Rows(columns + "\"mavD_EV_10_06_24\""), id + "|1|41;");
  EXPECT_EQ(Rows(columns + "\"mavD_NA_10_06_24\""), id + "|1.5|42;");
  EXPECT_EQ(Rows(columns + "\"mavD_NC_10_06_24\""), id + "|2|43;");
  EXPECT_EQ(Rows("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING WITH 'mavD_' "
                 "ORDER BY 1"),
            "mavD_EV_10_06_24;mavD_NA_10_06_24;mavD_NC_10_06_24;mavD_PA_00_01_00S10_06_24;");
  EXPECT_EQ(Rows("SELECT \"IdParBook\" FROM \"mavD_PA_00_01_00S10_06_24\""), id + ";");
  EXPECT_EQ(mav::test::StoredMinuteValues(dir.Path() + "/mavArcStorage.gdb", "mavD_PA_00_01_00S10_06_24", std::stoi(id), 600, 2),
            "7 - ");
}

// A host that returns from main, calls exit or unloads the library without disconnecting: every
// buffered value of both its storages is in the database, and the process ends cleanly (under the
// sanitizers: with nothing of the library's left in the heap). Unloaded, the library loads again.
TEST_F(ProxyTest, HostEndingWithoutDisconnectLosesNothing) {
  for (const char* how : {"return", "exit", "unload"}) {
    SCOPED_TRACE(how);
    mav::test::ServerWritableDir folder;
    const std::string name = "127.0.0.1:" + folder.Path() + "/mavArcStorage.gdb";
    const HostRun run = RunHost(std::string("leave ") + how + " '" + folder.Path() + "' LEAVE_" + how + " 2>&1");
    std::istringstream in(run.out.substr(run.out.find("PAR ") == std::string::npos ? 0 : run.out.find("PAR ")));
    std::string tag;
    int id = 0, id2 = 0;
    in >> tag >> id >> id2;
    // Unloaded, the library is loaded again and writes a third parameter.
    int id3 = 0;
    const size_t again = run.out.find("AGAIN ");
    if (again != std::string::npos) std::istringstream(run.out.substr(again + 6)) >> id3;
    std::string values, values2, values3;
    if (id > 0 && id2 > 0) {
      values = mav::test::StoredMinuteValues(folder.Path() + "/mavArcStorage.gdb", "mavD_PA_00_01_00S10_06_24", id, 600, 30);
      values2 = mav::test::StoredMinuteValues(folder.Path() + "/mavArcStorage.gdb", "mavD_PA_00_01_00S10_06_24", id2, 600, 30);
    }
    if (id3 > 0)
      values3 = mav::test::StoredMinuteValues(folder.Path() + "/mavArcStorage.gdb", "mavD_PA_00_01_00S10_06_24", id3,
                                              600, 30);
    mav::test::DropDatabaseIfThere(name);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(values, mav::test::RisingValues(10, 30));
    EXPECT_EQ(values2, mav::test::RisingValues(50, 30));
    if (std::string(how) == "unload") EXPECT_EQ(values3, mav::test::RisingValues(90, 30)) << run.out;
  }
}

// The library exports exactly the functions its header declares.
TEST(ProxyCut, AWriterThatSendsARefusedValueAgainStoresItOnce) {
  // The connection breaks again and again, often right after a commit was sent and before its
  // answer came: a value answered -1 must not be stored, or the writer's resend stores it twice.
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  mav::test::ForwardedServer server("127.0.0.15");
  {
    mavArc::TmavArcListAliases aliases(nullptr);
    aliases.Reload();
    aliases.Add(new mavArc::TmavArcAlias(&aliases, "CUTS", temp.Dir(), server.Host()));
  }
  std::atomic<bool> done{false};
  std::atomic<int> cuts{0};
  std::thread cutter([&] {
    // Each cut loses the answer to whatever the writer sends next: a transaction's start, an
    // insert, or a commit.
    std::mt19937 random(2024);
    while (!done && cuts < 30) {
      // Once the writer is writing again after its new connection.
      std::this_thread::sleep_for(std::chrono::milliseconds(150 + random() % 250));
      const unsigned before = server.AnswerCuts();
      server.CutAfterNextRequest();
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!done && server.AnswerCuts() == before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (server.AnswerCuts() != before) ++cuts;
    }
  });
  const HostRun run = RunHost("resend CUTS 1500 2>&1");
  done = true;
  cutter.join();
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_GE(cuts, 10) << run.out;
  EXPECT_EQ(RowsOfDay(temp.Path()), "1500|1500;") << run.out << " after " << cuts << " cuts";
}

// A writer ending while its server is away (its connections reset, or silent): by disconnecting, by
// returning from main without it, or by a termination signal while it writes or calls nothing. It
// ends within a few seconds (by the signal, when one ended it) and tells how many values it could
// not write, each value of a periodic blob one, as a stop does: every value it was answered 0 for is
// stored or told. With its server there, a signal writes them all first.
TEST(ProxyCut, AWriterEndingDuringACutTellsEveryValueItCouldNotWrite) {
  mav::test::EnsureApplication();
  mav::test::ProgramRootFixture root;
  enum Cut { kNone, kReset, kSilent };
  const struct {
    const char* how;
    Cut cut;
    int signal;
  } cases[] = {{"disconnect", kReset, 0},   {"return", kReset, 0},         {"writing", kReset, SIGTERM},
               {"idle", kReset, SIGTERM},   {"writing", kSilent, SIGTERM}, {"idle", kSilent, SIGINT},
               {"writing", kNone, SIGTERM}, {"idle", kNone, SIGTERM}};
  for (const auto& c : cases) {
    const char* const cuts[] = {"server there", "connections reset", "server silent"};
    const std::string scene = std::string(c.how) + ", " + cuts[c.cut] +
                              (c.signal ? std::string(", signal ") + strsignal(c.signal) : std::string());
    SCOPED_TRACE(scene);
    mav::test::TempStorage temp;
    mav::test::ForwardedServer server("127.0.0.129");
    {
      mavArc::TmavArcListAliases aliases(nullptr);
      aliases.Reload();
      aliases.Add(new mavArc::TmavArcAlias(&aliases, "CUT", temp.Dir(), server.Host()));
    }
    QProcess host;
    host.start(MAV_PROXY_HOST, {MAV_PROXY_LIBRARY, "cut", c.how, "CUT"});
    std::string out;
    auto lineWith = [&](const std::string& text) {
      return mav::test::WaitFor(
          [&] {
            out += host.readAllStandardOutput().toStdString();
            return out.find(text) != std::string::npos || host.state() == QProcess::NotRunning;
          },
          mav::test::kEventWaitMs);
    };
    ASSERT_TRUE(lineWith("ready ")) << out;
    const int id = std::atoi(out.c_str() + out.find("ready ") + 6);
    if (c.cut == kSilent) server.SetSilent(true);
    if (c.cut == kReset) server.Stop();
    host.write("go\n");
    ASSERT_TRUE(lineWith("held 20\n")) << out << host.readAllStandardError().toStdString();

    QElapsedTimer clock;
    clock.start();
    if (c.signal) ::kill(static_cast<pid_t>(host.processId()), c.signal);
    const bool ended = host.waitForFinished(mav::test::kEventWaitMs);
    const qint64 took = clock.elapsed();
    if (!ended) host.kill();
    out += host.readAllStandardOutput().toStdString();
    const std::string err = host.readAllStandardError().toStdString();
    const int held = std::atoi(out.c_str() + out.rfind("held ") + 5);
    std::printf("[ measured ] %s: ended %.1f s after the end was asked, %d values held, %d told lost\n", scene.c_str(),
                took / 1000.0, held, mav::test::ToldLost(err));
    ASSERT_TRUE(ended) << out << err;
    if (c.signal) {
      EXPECT_EQ(host.exitStatus(), QProcess::CrashExit) << err;
      EXPECT_EQ(host.exitCode(), c.signal) << err;
    } else {
      EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << err;
      EXPECT_EQ(host.exitCode(), 0) << err;
    }

    // Back: the ten values saved before the cut are stored, and every one held is stored or told.
    if (c.cut == kSilent) server.SetSilent(false);
    if (c.cut == kReset) server.Start();
    const std::string values =
        mav::test::StoredMinuteValues(temp.Path(), "mavD_PA_00_01_00S10_06_24", id, 600, held + 10);
    std::string expected = mav::test::RisingValues(10, 10);
    if (c.cut == kNone)
      expected = mav::test::RisingValues(10, 10 + held);
    else
      for (int i = 0; i < held; ++i) expected += "- ";
    EXPECT_EQ(values, expected);
    EXPECT_EQ(mav::test::ToldLost(err), c.cut == kNone ? 0 : held) << err;
  }
}

TEST_F(ProxyTest, ExportsExactlyTheHeader) {
  std::set<std::string> declared;
  std::ifstream header(MAV_PROXY_HEADER);
  ASSERT_TRUE(header);
  for (std::string line; std::getline(header, line);) {
    if (line.rfind("MAV_ARC_PROXY_API ", 0) != 0) continue;
    const size_t open = line.find('(');
    size_t end = open;
    while (end > 0 && line[end - 1] == ' ') --end;
    size_t begin = end;
    while (begin > 0 && (std::isalnum(static_cast<unsigned char>(line[begin - 1])) || line[begin - 1] == '_'))
      --begin;
    declared.insert(line.substr(begin, end - begin));
  }
  EXPECT_EQ(declared.size(), 48u);

  std::set<std::string> exported;
  FILE* pipe = popen(("nm -D --defined-only --format=posix '" + std::string(MAV_PROXY_LIBRARY) + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string symbol, type;
    fields >> symbol >> type;
    // Version nodes of the linker script are absolute symbols, not exports.
    if (type != "A") exported.insert(symbol.substr(0, symbol.find('@')));
  }
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(exported, declared);
}

TEST(ProxyDemo, AnswersHelpAndTakesNoSwitchForAFolder) {
  const struct {
    const char* arguments;
    int status;
  } cases[] = {{"--help", 0}, {"-h", 0}, {"--nonsense", 2}, {"--alias", 2}, {"a b", 2}, {"--alias ''", 2}};
  for (const auto& c : cases) {
    const std::string command = "cd /tmp && '" + std::string(MAV_PROXY_DEMO) + "' " + c.arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.status) << c.arguments;
  }
  for (const char* folder : {"/tmp/--help", "/tmp/--nonsense", "/tmp/a"})
    EXPECT_FALSE(std::filesystem::exists(std::string(folder) + "/storage")) << folder;
}

// Given a folder under one it cannot look into, the demo says in Russian which folder refuses and
// ends with 1.
TEST(ProxyDemo, SaysWhichFolderItCannotLookInto) {
  mav::test::Nobody nobody;
  if (!nobody.Available()) GTEST_SKIP() << "needs root to act as another user";
  mav::test::EnsureApplication();
  const std::string closed = nobody.RootFolder("closed", 0700);
  for (const std::string& folder : {closed + "/demo", closed + "/a/b"}) {
    SCOPED_TRACE(folder);
    QProcess demo;
    demo.setProcessEnvironment(nobody.Environment());
    const QStringList line = nobody.RunAs() << MAV_PROXY_DEMO << QString::fromStdString(folder);
    demo.start(line.first(), line.mid(1));
    ASSERT_TRUE(demo.waitForFinished(mav::test::kEventWaitMs));
    const std::string err = demo.readAllStandardError().toStdString();
    EXPECT_EQ(demo.exitStatus(), QProcess::NormalExit) << err;
    EXPECT_EQ(demo.exitCode(), 1) << err;
    EXPECT_EQ(err, "Нет доступа к папке \"" + closed + "\": папку \"" + folder +
                       "\" в ней не проверить и не создать. Укажите другую папку.\n");
  }
}

// A storage whose database server does not answer: the demo says which step failed and, below
// it, the database server's reason with the database's host.
TEST_F(ProxyTest, DemoSaysWhyTheAliasCannotBeReached) {
  // A port nothing listens on stands for a stopped server.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string host = "127.0.0.1/" + std::to_string(ntohs(address.sin_port));
  ::close(fd);
  auto alias = mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser,
                                      std::string(mavArc::mavArcRegistryKey) + "\\Aliases\\GONE", true);
  alias->WriteString("DatabaseNamePath", dir.Path());
  alias->WriteString("ComputerName", host);
  const std::string command = "'" + std::string(MAV_PROXY_DEMO) + "' --alias GONE 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  std::array<char, 256> chunk;
  while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
  const int status = pclose(pipe);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << out;
  const std::string expected = "failed: connection to the alias's storage\nНет соединения с базой данных \"" + host + ":" +
                               dir.Path() + "/mavArcStorage.gdb\": ";
  EXPECT_EQ(out.substr(0, expected.size()), expected) << out;
  EXPECT_NE(out.find("127.0.0.1"), std::string::npos) << out;
}

// A database path names the storage's server as a database name does: another server's
// "host/port:folder", "host:folder", or a folder of the local server. With the other server gone,
// its path connects nowhere else.
TEST(ProxyRemote, DatabasePathsNameTheStoragesServer) {
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  mav::test::ForwardedServer server("127.0.0.24");
  const std::string paths[] = {server.Host() + ":" + temp.Dir(), "127.0.0.1:" + temp.Dir(), temp.Dir()};
  int n = 0;
  for (const std::string& path : paths) {
    const HostRun run = RunHost("path '" + path + "' " + std::to_string(++n) + " 2>&1");
    EXPECT_EQ(run.status, 0) << path << "\n" << run.out;
  }
  EXPECT_EQ(RowsOfDay(temp.Path()), "3|3;");
  server.Stop();
  const HostRun gone = RunHost("path '" + paths[0] + "' 4 2>&1");
  EXPECT_EQ(ExitCode(gone), 3) << gone.out;
  EXPECT_EQ(RowsOfDay(temp.Path()), "3|3;");
}

// createArcAndAlias at "host/port:folder" makes the storage on that server as the manager's remote
// option does (the alias holds the server and the folder on it apart), and connectEx reaches it by
// its alias. Nothing is made in the host's own folder.
TEST(ProxyRemote, StorageMadeOnAnotherServerIsReachedByItsAlias) {
  mav::test::ProgramRootFixture root;
  mav::test::ServerWritableDir dir;
  mav::test::ServerWritableDir cwd;
  mav::test::ForwardedServer server("127.0.0.25");
  const std::string file = dir.Path() + "/" + mavArc::mavArcDefaultDatabaseFile;
  const HostRun run = RunHost("made '" + server.Host() + ":" + dir.Path() + "' FAR 5 2>&1", cwd.Path());
  const std::string rows = RowsOfDay(file);
  mav::test::DropDatabaseIfThere("127.0.0.1:" + file);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(rows, "1|1;");
  auto alias = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser,
                                              std::string(mavArc::mavArcRegistryKey) + "\\Aliases\\FAR");
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->ReadString("DatabaseNamePath"), dir.Path());
  EXPECT_EQ(alias->ReadString("ComputerName"), server.Host());
  EXPECT_TRUE(std::filesystem::is_empty(cwd.Path()));
}

// The demo into an alias whose storage the manager made on another server: the server in
// ComputerName, the folder on it in DatabaseNamePath.
TEST(ProxyDemo, WritesIntoAnAliasOnAnotherServer) {
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  mav::test::ForwardedServer server("127.0.0.26");
  WriteAlias("FAR", temp.Dir(), server.Host());
  const HostRun run = RunDemo("--alias FAR");
  EXPECT_EQ(run.status, 0) << run.out;
  const std::string line = "storage " + server.Host() + ":" + temp.Path() + ", alias FAR: 1470 records written\n";
  EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("parameter 1 PT-101 \"Давление на входе\"\n"), std::string::npos) << run.out;
}

// The demo given a folder on a named server of this computer ("host/port:folder") makes the folder
// and its storage there, and nothing in the folder it runs in.
TEST(ProxyDemo, MakesItsStorageInAFolderOnANamedServer) {
  mav::test::ProgramRootFixture root;
  mav::test::ServerWritableDir dir;
  mav::test::ServerWritableDir cwd;
  const std::string folder = dir.Path() + "/demo";
  const std::string file = folder + "/storage/" + mavArc::mavArcDefaultDatabaseFile;
  const HostRun run = RunDemo("'127.0.0.1/3050:" + folder + "'", cwd.Path());
  mav::test::DropDatabaseIfThere("127.0.0.1:" + file);
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string line = "storage 127.0.0.1/3050:" + file + ", alias mavDemo: 1470 records written\n";
  EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
  EXPECT_TRUE(std::filesystem::is_empty(cwd.Path()));
}

// Each failure the demo reports has the reason on the line below: what the storage says when the
// server answers and the storage still refuses.
TEST(ProxyDemo, EveryFailureGivesTheStoragesReason) {
  mav::test::ProgramRootFixture root;
  // A database that is no storage: the server opens it, a storage does not.
  mav::test::ServerWritableDir plain;
  const std::string plainFile = plain.Path() + "/" + mavArc::mavArcDefaultDatabaseFile;
  {
    mav::db::Database db;
    db.Create("127.0.0.1:" + plainFile, mav::test::SysmavParams());
  }
  WriteAlias("PLAIN", plain.Path(), "");
  WriteAlias("PLAINFAR", plain.Path(), "127.0.0.1");
  // A folder whose storage folder cannot be made: a file has its name.
  mav::test::ServerWritableDir blocked;
  std::ofstream(blocked.Path() + "/storage") << "x";
  const struct {
    std::string arguments;
    std::string failure;
    std::string reason;
  } cases[] = {
      {"--alias NOSUCH", "no such alias", "\"NOSUCH\""},
      {"--alias PLAIN", "connection to the alias's storage", "mavConfigStorage"},
      {"--alias PLAINFAR", "connection to the alias's storage", "mavConfigStorage"},
      {"'" + blocked.Path() + "'", "storage creation", blocked.Path() + "/storage"},
  };
  for (const auto& c : cases) {
    const HostRun run = RunDemo(c.arguments);
    EXPECT_EQ(ExitCode(run), 1) << c.arguments << "\n" << run.out;
    const std::string first = "failed: " + c.failure + "\n";
    EXPECT_EQ(run.out.substr(0, first.size()), first) << c.arguments << "\n" << run.out;
    EXPECT_NE(run.out.find(c.reason, first.size()), std::string::npos) << c.arguments << "\n" << run.out;
  }
  mav::test::DropDatabaseIfThere("127.0.0.1:" + plainFile);
}

// Each run into a new storage of its own takes the demo's one alias from the run before; that
// run's storage stays where it was.
TEST(ProxyDemo, RunsIntoNewStoragesShareOneAlias) {
  mav::test::ProgramRootFixture root;
  mav::test::ServerWritableDir first, second;
  const HostRun runs[] = {RunDemo("'" + first.Path() + "'"), RunDemo("'" + second.Path() + "'")};
  for (const auto* dir : {&first, &second})
    mav::test::DropDatabaseIfThere("127.0.0.1:" + dir->Path() + "/storage/" + mavArc::mavArcDefaultDatabaseFile);
  for (const HostRun& run : runs) ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(runs[1].out.find(", alias mavDemo: 1470 records written\n"), std::string::npos) << runs[1].out;
  auto aliases = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser,
                                                std::string(mavArc::mavArcRegistryKey) + "\\Aliases");
  ASSERT_TRUE(aliases);
  EXPECT_EQ(aliases->GetKeyNames(), std::vector<std::string>{"mavDemo"});
  auto alias = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser,
                                              std::string(mavArc::mavArcRegistryKey) + "\\Aliases\\mavDemo");
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->ReadString("DatabaseNamePath"), second.Path() + "/storage");
}

TEST_F(ProxyTest, DemoWritesADayAndReadsItBack) {
  // The folder it is given keeps its mode.
  ::chmod(dir.Path().c_str(), 0755);
  const std::string command = "'" + std::string(MAV_PROXY_DEMO) + "' '" + dir.Path() + "' 2>&1";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::array<char, 256> chunk;
  while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
  const int status = pclose(pipe);
  mav::test::DropDatabaseIfThere("127.0.0.1:" + dir.Path() + "/storage/mavArcStorage.gdb");
  ASSERT_EQ(status, 0) << out;
  struct stat st {};
  ASSERT_EQ(::stat(dir.Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  for (const char* line : {": 1470 records written\n", "parameter 1 PT-101 \"Давление на входе\"\n",
                           "parameter 2 ZV-1 \"Задвижка 1\"\n", ": 24 rows\n", ": 6 rows\n", ": 1 rows\n",
                           " 00:00:00.2500 par 2 0 -> 1 quality 192\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

// An operator makes a storage through the library in an administrator's folder that his group
// shares (set-group-id, as the installation lays out a storage folder but for another group): what
// the creation makes is his and the server's alone, so that another member of the group neither
// reads nor changes the database, nor plants or moves anything beside it. A group that the other
// one has as his primary group is no less shared though it lists nobody: a maker with no group of
// his own is refused there, and nothing is left.
TEST(ProxyGroupFolder, AStorageMadeInAGroupsFolderIsOnlyItsMakersAndTheServers) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as other users needs root";
  if (!::getgrnam("firebird")) GTEST_SKIP() << "no database server group";
  mav::test::ProgramRootFixture root;
  mavtest::TempDir temp;
  ::chmod(temp.path().c_str(), 0755);
  const struct {
    const char* name;
    std::string extra;
    std::vector<std::string> levels;  // made by the creation, the storage's folder last
    mav::test::GroupWay way = mav::test::GroupWay::Listed;
    bool made = true;
  } cases[] = {
      {"the installation's access list for another group", "", {"x"}},
      {"the group in the folder's default entries too, two levels made", "default:group:%g:rwx", {"y", "y/z"}},
      {"the group both users' primary group, listing nobody", "", {"x"}, mav::test::GroupWay::Primary, false},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = "p" + std::to_string(++row);
    mav::test::GroupFolder shared(temp.path(), "shared" + tag, tag, c.extra, c.way);
    ASSERT_TRUE(shared.Ok());
    const std::filesystem::path storage = shared.folder / c.levels.back();
    // The maker's registry (the program root; his alias goes there) and runtime folder.
    const std::string uid = std::to_string(shared.maker.uid), gid = std::to_string(shared.maker.gid);
    const std::string registry = std::getenv("MAV_REGISTRY_DIR"), run = temp / ("run" + tag);
    ASSERT_EQ(QProcess::execute("chown", {"-R", QString::fromStdString(uid), QString::fromStdString(registry)}), 0);
    ::mkdir(run.c_str(), 0700);
    ASSERT_EQ(::chown(run.c_str(), shared.maker.uid, shared.maker.gid), 0);
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MAV_RUNTIME_DIR", QString::fromStdString(run));
    host.setProcessEnvironment(env);
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start("setpriv", {QString::fromStdString("--reuid=" + uid), QString::fromStdString("--regid=" + gid),
                           "--init-groups", MAV_PROXY_HOST, MAV_PROXY_LIBRARY, "made",
                           QString::fromStdString(storage.string()), QString::fromStdString("SHARED" + tag), "1"});
    ASSERT_TRUE(host.waitForFinished(mav::test::kEventWaitMs));
    const std::string out = host.readAll().toStdString();
    for (const std::string& level : c.levels)
      std::printf("%s: %s %s\n", c.name, level.c_str(),
                  mav::test::GroupFolder::Described(shared.folder / level).c_str());
    std::printf("%s: database %s\n", c.name,
                mav::test::GroupFolder::Described(storage / mavArc::mavArcDefaultDatabaseFile).c_str());
    EXPECT_EQ(shared.OtherCan(storage), "");
    if (!c.made) {
      EXPECT_NE(host.exitCode(), 0) << out;
      EXPECT_FALSE(std::filesystem::exists(shared.folder / c.levels.front())) << out;
      mav::test::DropDatabaseIfThere("127.0.0.1:" + (storage / mavArc::mavArcDefaultDatabaseFile).string());
      continue;
    }
    EXPECT_EQ(host.exitCode(), 0) << out;
    EXPECT_TRUE(std::filesystem::exists(storage / mavArc::mavArcDefaultDatabaseFile)) << out;
    for (const std::string& level : c.levels) {
      struct stat st {};
      ASSERT_EQ(::stat((shared.folder / level).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, shared.maker.uid) << level;
      EXPECT_NE(st.st_gid, shared.maker.groupId) << level;
      EXPECT_EQ(st.st_mode & 07, 0u) << level;
    }
    mav::test::DropDatabaseIfThere("127.0.0.1:" + (storage / mavArc::mavArcDefaultDatabaseFile).string());
  }
}

}  // namespace
