// A connection found lost: from that moment nothing of its attachment (transactions, statements,
// event requests, the write caches' passes) goes to the client library but the detach, which the
// library's own threads of that attachment could otherwise race; the SQL log shows every request.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "db/events.h"
#include "db/query.h"
#include "db/sql_log.h"
#include "db/transaction.h"
#include "event_loop.h"
#include "registry_fixture.h"
#include "reopening_writer.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"
#include "tcp_forwarder.h"

using namespace mavArc;
using mav::EncodeDate;
using mav::EncodeTime;

namespace {

// The kinds of the requests a SQL log holds from a given line on.
std::vector<std::string> LoggedKinds(const std::string& path, size_t fromLine = 0) {
  std::ifstream in(path);
  std::vector<std::string> kinds;
  std::string line;
  for (size_t n = 0; std::getline(in, line); ++n) {
    if (n < fromLine) continue;
    for (const char* kind : {"START", "PREPARE", "EXECUTE", "COMMIT", "ROLLBACK", "DETACH", "ATTACH"})
      if (line.find(std::string(" ") + kind) != std::string::npos) {
        kinds.push_back(kind);
        break;
      }
  }
  return kinds;
}

size_t LineCount(const std::string& path) {
  std::ifstream in(path);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

std::string Joined(const std::vector<std::string>& kinds) {
  std::string text;
  for (const auto& kind : kinds) text += (text.empty() ? "" : " ") + kind;
  return text;
}

TEST(LostAttachment, NothingButTheDetachGoesOverAConnectionFoundLost) {
  mav::test::EnsureApplication();
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  mav::test::ForwardedServer server("127.0.0.71");
  mavtest::TempDir dir;
  const std::string logPath = dir.path().string() + "/sql.log";
  mav::db::SqlLog log;
  ASSERT_TRUE(log.Open(logPath));
  mav::db::Database db;
  db.SetSqlLog(&log);
  db.Attach(server.Host() + ":" + temp.Path(), mav::test::SysmavParams());
  mav::db::EventAlerter events(db);
  events.Register({"mavMODIFIED_ParBook"});
  mav::db::Transaction open(db), committing(db);
  open.Start(mav::db::trWriteWait);
  committing.Start(mav::db::trWriteWait);
  mav::db::Query query(open);
  query.Prepare("SELECT COUNT(*) FROM RDB$RELATIONS", false);
  query.Execute();
  ASSERT_TRUE(query.Fetch());

  // The connection breaks; the next round trip finds it lost.
  server.Cut();
  EXPECT_THROW(db.PageSize(), mav::db::DbError);
  ASSERT_TRUE(db.IsConnectionLost());
  const size_t found = LineCount(logPath);
  bool commitSent = false;
  mav::db::SetCommitObserver([&](mav::db::Transaction&) { commitSent = true; });

  // Whatever comes now fails or ends at once, as lost, and sends nothing.
  auto lost = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const mav::db::DbError& e) {
      return e.IsConnectionLost();
    }
    return false;
  };
  const struct {
    const char* what;
    std::function<void()> call;
  } raising[] = {
      {"a statement executed again", [&] { query.Execute(); }},
      {"a statement prepared", [&] { query.Prepare("SELECT 1 FROM RDB$DATABASE", false); }},
      {"a transaction started", [&] { mav::db::Transaction(db).Start(mav::db::trRead); }},
      {"a commit", [&] { committing.Commit(); }},
      {"events registered", [&] { events.Register({"mavMODIFIED_TaskBook"}); }},
      {"a database question", [&] { db.PageSize(); }},
  };
  for (const auto& c : raising) EXPECT_TRUE(lost(c.call)) << c.what;
  EXPECT_FALSE(committing.Active());
  EXPECT_NO_THROW(open.Rollback());
  EXPECT_FALSE(open.Active());
  EXPECT_FALSE(db.Ping());
  mav::db::SetCommitObserver(nullptr);
  EXPECT_FALSE(commitSent);
  EXPECT_EQ(Joined(LoggedKinds(logPath, found)), "");

  // The detach goes, and the next attachment serves the same objects.
  db.Detach();
  EXPECT_EQ(Joined(LoggedKinds(logPath, found)), "DETACH");
  db.Attach(server.Host() + ":" + temp.Path(), mav::test::SysmavParams());
  open.Start(mav::db::trRead);
  query.Prepare("SELECT COUNT(*) FROM RDB$DATABASE", false);
  query.Execute();
  ASSERT_TRUE(query.Fetch());
  EXPECT_EQ(query.Fields(0).AsString(), "1");
  open.Commit();
}

constexpr char kGuid[] = "{3F0A7C51-6B2E-4D98-A1C4-5E83B29D0F17}";
const mav::TDateTime kDay = EncodeDate(2024, 5, 14);
const std::string kDayTable = "mavD_NA_14_05_24";

TEST(LostAttachment, PassesWaitForTheReopeningAndWriteEveryRecordOnce) {
  mav::test::EnsureApplication();
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  mav::test::ForwardedServer server("127.0.0.72");
  mavtest::TempDir dir;
  const std::string logPath = dir.path().string() + "/sql.log";
  mav::db::SqlLog log;
  ASSERT_TRUE(log.Open(logPath));
  int32_t id = 0;
  ASSERT_NO_FATAL_FAILURE(mav::test::PrepareWriterStorage(temp.Dir(), id));
  TmavArcIBStorage storage;
  storage.setComputerName(server.Host());
  storage.setDatabaseNamePath(temp.Dir());
  ASSERT_TRUE(storage.Open()) << storage.LastErrorMessage;
  // The test says when the watch looks.
  storage.setTestConnectInterval(0);
  ASSERT_TRUE(storage.StartWriteData(kGuid, true, false)) << storage.LastErrorMessage;
  storage.WriteTimeLimit = 60000;
  storage.AutoReloadObjects = false;
  auto arc = [&] { return storage.getListNoPeriodicArc()->GetArcOverType(taNoPeriodicAnalog); };
  int next = 0;
  auto add = [&] {
    ++next;
    const mav::TDateTime at = kDay + EncodeTime(10, 0, next, 0);
    return arc()->AddRecordAnalog_(id, at, 0, next, TmavOPCQuality(), at, 0, false);
  };
  for (int i = 0; i < 3; ++i) ASSERT_EQ(add(), 0);
  arc()->getWriteThread()->Pass();
  ASSERT_EQ(arc()->getCachedWrite()->getCount(), 0) << storage.LastErrorMessage;

  // Records wait in the cache when the connections break; the next pass finds the loss.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(add(), 0);
  server.Cut();
  storage.GetIBDatabase()->SetSqlLog(&log);
  arc()->getWriteThread()->Pass();
  ASSERT_TRUE(storage.IsLostConnect) << storage.LastErrorMessage;
  const size_t found = LineCount(logPath);

  // Between the loss and the watch's closing, passes and new records send nothing.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(add(), 0);
    arc()->getWriteThread()->Pass();
  }
  EXPECT_EQ(arc()->getCachedWrite()->getCount(), 6);
  EXPECT_EQ(Joined(LoggedKinds(logPath, found)), "");

  // The watch closes and reopens the storage: every record answered reaches its table once.
  storage.GetIBDatabase()->SetSqlLog(nullptr);
  storage.setTestConnectInterval(50);
  ASSERT_TRUE(mav::test::WaitFor(
      [&] {
        return storage.getConnected() && arc() && arc()->getWriteThread()->Waiting() &&
               arc()->getCachedWrite()->getCount() == 0;
      },
      mav::test::kEventWaitMs))
      << storage.LastErrorMessage;
  mav::db::Database check;
  check.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
  mav::db::Transaction tr(check);
  tr.Start(mav::db::trRead);
  mav::db::Query q(tr);
  q.ExecQuery(
      "SELECT COUNT(*), COUNT(DISTINCT \"Value\"), CAST(MIN(\"Value\") AS INTEGER), "
      "CAST(MAX(\"Value\") AS INTEGER) FROM \"" +
      kDayTable + "\"");
  ASSERT_TRUE(q.Fetch());
  EXPECT_EQ(q.Fields(0).AsString() + " " + q.Fields(1).AsString() + " " + q.Fields(2).AsString() + " " +
                q.Fields(3).AsString(),
            "9 9 1 9");
  tr.Commit();
  storage.StopWriteData(kGuid);
  storage.Close();
}

}  // namespace
