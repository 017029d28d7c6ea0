// Attachments that dead runs of a program leave behind: found by program, computer, address,
// process and connection, and ended with their locks; live runs elsewhere are left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "db/database.h"
#include "db/dead_attachments.h"
#include "db/query.h"
#include "db/transaction.h"
#include "db_fixture.h"
#include "platform/process.h"

extern char** environ;

using namespace mav;
using namespace mav::db;

namespace {

pid_t DeadPid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

TEST(DeadAttachments, OnlyDeadRunsOfTheSameProgramOnThisComputer) {
  const std::string program = "/opt/mav/Bin/HulmServer/HulmServer";
  const int64_t dead = DeadPid();
  const int64_t own = getpid();
  const OwnRun self{program, "host", own, "127.0.0.1/40000", true};
  // The attachment began a minute ago; its client's end is closed unless a case says otherwise.
  const auto attachment = [&](int64_t pid, std::string host = "host", std::string process = "",
                              std::string address = "127.0.0.1/40001") {
    return AttachmentInfo{1, pid, std::move(host), process.empty() ? program : std::move(process), std::move(address), 60};
  };
  const auto heldBy = [](std::vector<SocketHolder> holders) { return ClientTraces{std::nullopt, std::move(holders)}; };
  const ClientTraces closed = heldBy({});
  const SocketHolder fork{dead + 1, true, program}, elsewhere{dead + 1, false, program},
      other{dead + 1, true, "/usr/lib/slirp4netns"};
  const struct {
    const char* what;
    AttachmentInfo attachment;
    ClientTraces traces;
    bool ended;
  } cases[] = {
      {"dead run", attachment(dead), closed, true},
      {"other computer", attachment(dead, "other"), closed, false},
      {"other program", attachment(dead, "host", "/usr/bin/isql-fb"), closed, false},
      {"this process", attachment(own), {3600.0, closed.holders}, false},
      {"live process", attachment(getppid()), {3600.0, closed.holders}, false},
      {"no process number", attachment(0), closed, false},
      {"other address", attachment(dead, "host", "", "10.0.0.7/40001"), closed, false},
      {"no address", attachment(dead, "host", "", ""), closed, false},
      {"number alive since before", attachment(dead), {3600.0, closed.holders}, false},
      {"number alive since about then", attachment(dead), {59.5, closed.holders}, false},
      {"number reused later", attachment(dead), {30.0, closed.holders}, true},
      {"open, holder unseen", attachment(dead), {std::nullopt, std::nullopt}, false},
      {"open, held in another PID namespace", attachment(dead), heldBy({elsewhere}), false},
      {"open, held by another program", attachment(dead), heldBy({other}), false},
      {"open, held by its fork", attachment(dead), heldBy({fork}), true},
      {"open, held by its fork and elsewhere", attachment(dead), heldBy({fork, elsewhere}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsDeadRunOf(c.attachment, self, c.traces), c.ended) << c.what;

  // This run's own address must be its socket here: through a translated address, another
  // computer's client could show the same one.
  OwnRun translated = self;
  translated.addressHere = false;
  EXPECT_FALSE(IsDeadRunOf(attachment(dead), translated, closed));
  OwnRun noProgram = self;
  noProgram.program.clear();
  EXPECT_FALSE(IsDeadRunOf(attachment(dead, "host", ""), noProgram, closed));
}

// What this computer shows of a client: its process's age and who holds its end of a connection.
TEST(DeadAttachments, TracesOfAClientOnThisComputer) {
  const auto ownAge = ProcessAge(getpid());
  ASSERT_TRUE(ownAge);
  EXPECT_GT(*ownAge, 0);
  const pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  const auto childAge = ProcessAge(child);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(childAge);
  EXPECT_GE(*childAge, 0);
  // Start times count in clock ticks: a child of the same tick is younger only when both ages are
  // read at the same moment or ours later.
  const auto ownAgeLater = ProcessAge(getpid());
  ASSERT_TRUE(ownAgeLater);
  EXPECT_LE(*childAge, *ownAgeLater);
  EXPECT_LT(*childAge, 5);
  EXPECT_FALSE(ProcessAge(DeadPid()));

  test::TempDatabase temp;
  std::string address;
  {
    Transaction tr(temp.Db());
    tr.Start(trRead);
    Query q(tr);
    q.ExecQuery("SELECT TRIM(MON$REMOTE_ADDRESS) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION");
    ASSERT_TRUE(q.Fetch());
    address = q.Fields(0).AsString();
  }
  const size_t slash = address.rfind('/');
  ASSERT_NE(slash, std::string::npos) << address;
  const int port = std::stoi(address.substr(slash + 1));
  const auto sockets = TcpSocketsAt(address.substr(0, slash), port);
  ASSERT_TRUE(sockets);
  ASSERT_EQ(sockets->size(), 1u);
  const auto holders = SocketHolders(sockets->front());
  ASSERT_TRUE(holders);
  ASSERT_EQ(holders->size(), 1u);
  EXPECT_EQ(holders->front().pid, getpid());
  EXPECT_TRUE(holders->front().thisPidNamespace);
  EXPECT_EQ(holders->front().program, OwnProgramFile());
  // The same end written as an IPv4-mapped IPv6 address; a port with no connection.
  const auto mapped = TcpSocketsAt("::ffff:" + address.substr(0, slash), port);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->size(), 1u);
  const auto none = TcpSocketsAt(address.substr(0, slash), port == 1 ? 2 : 1);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(TcpSocketsAt("no address", port));
}

bool UpdateRow(Database& db, int value) {
  try {
    Transaction tr(db);
    tr.Start(trWriteNoWait);
    Query q(tr);
    q.ExecQuery("UPDATE T SET I = " + std::to_string(value));
    tr.Commit();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Run as a separate process by the test below: takes the row's lock, leaves a process that keeps
// the connection's socket open (the server sees no end), writes its number and dies.
TEST(DeadAttachmentsRun, DISABLED_HoldTheRowAndDie) {
  const char* name = std::getenv("MAV_DEAD_RUN_DB");
  const char* out = std::getenv("MAV_DEAD_RUN_OUT");
  if (!name || !out) GTEST_SKIP();
  Database db;
  db.Attach(name, test::SysmavParams());
  Transaction tr(db);
  tr.Start(trWriteNoWait);
  Query q(tr);
  q.ExecQuery("UPDATE T SET I = 2");
  const pid_t keeper = fork();
  if (keeper == 0) {
    for (;;) pause();
  }
  std::ofstream(out) << keeper;
  _exit(0);
}

TEST(DeadAttachments, AnAttachmentKeptForADeadRunIsEndedWithItsLocks) {
  test::TempDatabase temp;
  Database& db = temp.Db();
  {
    Transaction tr(db);
    tr.Start(trWriteNoWait);
    Query q(tr);
    q.ExecQuery("CREATE TABLE T (I INTEGER)");
    tr.Commit();
    tr.Start(trWriteNoWait);
    Query insert(tr);
    insert.ExecQuery("INSERT INTO T VALUES (1)");
    tr.Commit();
  }
  const std::string out = temp.Dir() + "/keeper";
  const std::string dbEnv = "MAV_DEAD_RUN_DB=" + temp.Name(), outEnv = "MAV_DEAD_RUN_OUT=" + out;
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(dbEnv.c_str()));
  env.push_back(const_cast<char*>(outEnv.c_str()));
  env.push_back(nullptr);
  std::string self = "/proc/self/exe";
  char exe[4096] = {};
  ASSERT_GT(readlink(self.c_str(), exe, sizeof exe - 1), 0);
  const char* argv[] = {exe, "--gtest_also_run_disabled_tests", "--gtest_filter=DeadAttachmentsRun.DISABLED_HoldTheRowAndDie",
                        nullptr};
  pid_t run = 0;
  ASSERT_EQ(posix_spawn(&run, exe, nullptr, nullptr, const_cast<char**>(argv), env.data()), 0);
  int status = 0;
  waitpid(run, &status, 0);
  pid_t keeper = 0;
  std::ifstream(out) >> keeper;
  ASSERT_GT(keeper, 0) << "the run did not get its lock";
  struct KillKeeper {
    pid_t pid;
    ~KillKeeper() { kill(pid, SIGKILL); }
  } killKeeper{keeper};

  // The dead run's lock holds.
  EXPECT_FALSE(UpdateRow(db, 3));
  const std::vector<int64_t> ended = EndDeadAttachmentsOfThisProgram(db);
  ASSERT_EQ(ended, std::vector<int64_t>{run});
  bool updated = false;
  for (int i = 0; i < 100 && !(updated = UpdateRow(db, 3)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(updated);
  // Nothing more to end; a second look is harmless.
  EXPECT_TRUE(EndDeadAttachmentsOfThisProgram(db).empty());
}

// Run by the test below as the first process of a PID namespace of its own: the same program on a
// computer of the same name, alive, whose process number is free outside. Its child with the
// wanted number takes a row's lock, writes its number and holds on until its input ends.
TEST(DeadAttachmentsRun, DISABLED_HoldTheRowInAnotherPidNamespace) {
  const char* name = std::getenv("MAV_DEAD_RUN_DB");
  const char* out = std::getenv("MAV_DEAD_RUN_OUT");
  const char* wanted = std::getenv("MAV_DEAD_RUN_PID");
  if (!name || !out || !wanted) GTEST_SKIP();
  const pid_t target = std::atoi(wanted);
  for (;;) {
    const pid_t child = fork();
    if (child < 0) _exit(1);
    if (child == 0) {
      if (getpid() != target) _exit(0);
      break;
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (child >= target) _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
  }
  Database db;
  db.Attach(name, test::SysmavParams());
  Transaction tr(db);
  tr.Start(trWriteNoWait);
  Query q(tr);
  q.ExecQuery("UPDATE U SET I = 2");
  std::ofstream(out) << getpid();
  char c;
  while (read(0, &c, 1) > 0) {
  }
  tr.Rollback();
  db.Detach();
  _exit(0);
}

void CreateTable(Database& db, const std::string& table) {
  Transaction tr(db);
  tr.Start(trWriteNoWait);
  Query q(tr);
  q.ExecQuery("CREATE TABLE " + table + " (I INTEGER)");
  tr.Commit();
  tr.Start(trWriteNoWait);
  Query insert(tr);
  insert.ExecQuery("INSERT INTO " + table + " VALUES (1)");
  tr.Commit();
}

bool UpdateTable(Database& db, const std::string& table) {
  try {
    Transaction tr(db);
    tr.Start(trWriteNoWait);
    Query q(tr);
    q.ExecQuery("UPDATE " + table + " SET I = 3");
    tr.Commit();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<int64_t> AttachedPids(Database& db) {
  Transaction tr(db);
  tr.Start(trRead);
  Query q(tr);
  q.ExecQuery("SELECT MON$REMOTE_PID FROM MON$ATTACHMENTS WHERE MON$REMOTE_PID IS NOT NULL");
  std::vector<int64_t> pids;
  while (q.Fetch()) pids.push_back(q.Fields(0).AsInt64());
  return pids;
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, int input = -1) {
  std::vector<char*> argv, env;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (char** e = environ; *e; ++e) env.push_back(*e);
  for (const auto& e : extraEnv) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : 0;
}

bool ExitsWithin(pid_t pid, std::chrono::seconds limit, int* status = nullptr) {
  int s = 0;
  for (const auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    if (waitpid(pid, &s, WNOHANG) == pid) {
      if (status) *status = s;
      return true;
    }
  }
  return false;
}

// Another computer's run that shares this one's name and network (a container with a PID
// namespace of its own) shows a process number that may be free here: its attachment is left,
// while a dead run's kept attachment beside it is still ended.
TEST(DeadAttachments, ALiveRunInAnotherPidNamespaceIsLeft) {
  const pid_t probe = Spawn({"unshare", "--pid", "--fork", "--mount-proc", "true"}, {});
  int probeStatus = 0;
  if (!probe || !ExitsWithin(probe, std::chrono::seconds(30), &probeStatus) || !WIFEXITED(probeStatus) ||
      WEXITSTATUS(probeStatus) != 0)
    GTEST_SKIP() << "no PID namespace can be made here";

  test::TempDatabase temp;
  Database& db = temp.Db();
  CreateTable(db, "T");
  CreateTable(db, "U");
  const std::string exe = OwnProgramFile();
  ASSERT_FALSE(exe.empty());

  // The first number above the namespace's own first ones that is free here.
  pid_t target = 10;
  while (!ProcessGone(target)) ++target;
  const std::string elsewhereOut = temp.Dir() + "/elsewhere";
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  const pid_t elsewhere =
      Spawn({"unshare", "--pid", "--fork", "--mount-proc", "--kill-child", exe, "--gtest_also_run_disabled_tests",
             "--gtest_filter=DeadAttachmentsRun.DISABLED_HoldTheRowInAnotherPidNamespace"},
            {"MAV_DEAD_RUN_DB=" + temp.Name(), "MAV_DEAD_RUN_OUT=" + elsewhereOut,
             "MAV_DEAD_RUN_PID=" + std::to_string(target)},
            input[0]);
  close(input[0]);
  ASSERT_GT(elsewhere, 0);
  struct EndElsewhere {
    int input;
    pid_t pid;
    ~EndElsewhere() {
      close(input);
      if (!ExitsWithin(pid, std::chrono::seconds(30))) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } endElsewhere{input[1], elsewhere};
  pid_t reported = 0;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !reported && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(50)))
    std::ifstream(elsewhereOut) >> reported;
  ASSERT_EQ(reported, target) << "the run in the other namespace did not get its lock";

  // A dead run of this namespace that a forked process keeps attached.
  const std::string deadOut = temp.Dir() + "/keeper";
  const pid_t run = Spawn({exe, "--gtest_also_run_disabled_tests", "--gtest_filter=DeadAttachmentsRun.DISABLED_HoldTheRowAndDie"},
                          {"MAV_DEAD_RUN_DB=" + temp.Name(), "MAV_DEAD_RUN_OUT=" + deadOut});
  ASSERT_GT(run, 0);
  waitpid(run, nullptr, 0);
  pid_t keeper = 0;
  std::ifstream(deadOut) >> keeper;
  ASSERT_GT(keeper, 0) << "the dead run did not get its lock";
  struct KillKeeper {
    pid_t pid;
    ~KillKeeper() { kill(pid, SIGKILL); }
  } killKeeper{keeper};

  ASSERT_TRUE(ProcessGone(target));
  const std::vector<int64_t> attached = AttachedPids(db);
  ASSERT_NE(std::find(attached.begin(), attached.end(), target), attached.end());
  EXPECT_EQ(EndDeadAttachmentsOfThisProgram(db), std::vector<int64_t>{run});
  bool updated = false;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !(updated = UpdateTable(db, "T")) && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(updated);
  // The live run keeps its attachment and its lock.
  const std::vector<int64_t> after = AttachedPids(db);
  EXPECT_NE(std::find(after.begin(), after.end(), target), after.end());
  EXPECT_FALSE(UpdateTable(db, "U"));
}

}  // namespace
