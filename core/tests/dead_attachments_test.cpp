// Attachments that dead runs of a program leave behind: found by program, computer and process,
// and ended with their locks.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "db/database.h"
#include "db/dead_attachments.h"
#include "db/query.h"
#include "db/transaction.h"
#include "db_fixture.h"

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
  const int64_t dead = DeadPid();
  const int64_t own = getpid();
  const struct {
    AttachmentInfo attachment;
    bool ended;
  } cases[] = {
      {{1, dead, "host", "/opt/mav/Bin/HulmServer/HulmServer"}, true},
      {{1, dead, "other", "/opt/mav/Bin/HulmServer/HulmServer"}, false},
      {{1, dead, "host", "/usr/bin/isql-fb"}, false},
      {{1, own, "host", "/opt/mav/Bin/HulmServer/HulmServer"}, false},
      {{1, getppid(), "host", "/opt/mav/Bin/HulmServer/HulmServer"}, false},
      {{1, 0, "host", "/opt/mav/Bin/HulmServer/HulmServer"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsDeadRunOf(c.attachment, "/opt/mav/Bin/HulmServer/HulmServer", "host", own), c.ended)
        << c.attachment.pid << " " << c.attachment.host << " " << c.attachment.process;
  EXPECT_FALSE(IsDeadRunOf({1, dead, "host", ""}, "", "host", own));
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

}  // namespace
