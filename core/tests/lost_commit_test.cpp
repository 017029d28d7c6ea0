// A commit that the server carries out but whose answer a broken connection loses: a writer is
// told the record was stored, and nothing is stored twice, whether it writes record by record or
// through its write cache.
#include <gtest/gtest.h>

#include <string>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "db/query.h"
#include "db/transaction.h"
#include "event_loop.h"
#include "storage/ib_storage.h"
#include "storage/write_marks.h"
#include "storage_fixture.h"
#include "tcp_forwarder.h"

using namespace mavArc;
using mav::EncodeDate;
using mav::EncodeTime;

namespace {

// Must agree with the table name below, which spells this date as day, month and two-digit year: 9
// April 2024 gives 09_04_24. StoredValues finds nothing if only one of them is changed.
const mav::TDateTime kDay = EncodeDate(2024, 4, 9);
const std::string kDayTable = "mavD_NA_09_04_24";

// Splits n into hours, minutes and seconds, so 121 becomes 00:02:01. Each n below 86400 has a
// moment of its own within kDay, which keeps all records in one day table.
mav::TDateTime Second(int n) { return kDay + EncodeTime(n / 3600, n / 60 % 60, n % 60, 0); }

// "count/distinct" of the day table's values.
std::string StoredValues(const std::string& path) try {
  mav::db::Database db;
  // Attaches to the server directly, not through the forwarder, so a cut connection of the storage
  // does not disturb the check.
  db.Attach("127.0.0.1:" + path, mav::test::SysmavParams());
  mav::db::Transaction tr(db);
  tr.Start(mav::db::trRead);
  mav::db::Query q(tr);
  // A row stored twice raises only the first number, a lost row lowers both: three values with one
  // doubled read "4/3", with one missing "2/2".
  q.ExecQuery("SELECT COUNT(*), COUNT(DISTINCT \"Value\") FROM \"" + kDayTable + "\"");
  return q.Fetch() ? q.Fields(0).AsString() + "/" + q.Fields(1).AsString() : std::string();
} catch (const std::exception& e) {
  // The error text becomes the result, so a poll made before the table exists just compares
  // unequal and is tried again.
  return e.what();
}

// The storage under test connects through the forwarder, which can cut the answer to one chosen
// commit. The storage then reopens by its own watch, and the two connection handlers keep arc in
// step with it.
class LostCommitAnswer : public ::testing::Test {
protected:
  void SetUp() override {
    mav::test::EnsureApplication();
    storage.setComputerName(server.Host());
    storage.setDatabaseNamePath(temp.Dir());
    ASSERT_TRUE(storage.Open()) << storage.LastErrorMessage;
    TmavArcPar* par = storage.getListPar()->AddToStorage("Давление", "P1", 1, 0, 100, 0, false, "");
    ASSERT_NE(par, nullptr) << storage.LastErrorMessage;
    id = par->Id;
    ASSERT_NE(storage.getListNoPeriodicArc()->AddToStorage("", taNoPeriodicAnalog, 0, false, 0, "", false, true, tprDay),
              nullptr)
        << storage.LastErrorMessage;
    storage.AutoReloadObjects = false;
    // Installed after Open, so the first connection does not run it and each test fetches arc
    // itself. Later reopenings set it here, and it is null from the disconnect until then.
    storage.OnAfterConnect = [this](TmavArcIBStorage* s) {
      arc = s->getListNoPeriodicArc()->GetArcOverType(taNoPeriodicAnalog);
    };
    storage.OnBeforeDisconnect = [this](TmavArcIBStorage*, bool&) { arc = nullptr; };
  }
  void TearDown() override {
    // The observer and both handlers hold this fixture, so they are removed before it goes, even
    // when a test stopped before its awaited commit came.
    mav::db::SetCommitObserver(nullptr);
    storage.OnAfterConnect = nullptr;
    storage.OnBeforeDisconnect = nullptr;
    storage.Close();
  }
  // The answer to the next commit of the archive's transaction is lost with the connection.
  void LoseNextCommitAnswer() {
    mav::db::SetCommitObserver([this](mav::db::Transaction& tr) {
      // Commits of other transactions pass by without using up the cut.
      if (!arc || &tr != &arc->getTransaction()) return;
      // Disarms itself, so one call of LoseNextCommitAnswer costs one answer and the commits after
      // the reopening go through.
      mav::db::SetCommitObserver(nullptr);
      server.CutAfterNextRequest();
    });
  }
  bool Reopened() {
    // Being connected is not enough: the tests use arc next, and it is set only by the connect
    // handler.
    return mav::test::WaitFor([this] { return storage.getConnected() && arc; }, 30000);
  }

  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  // Tests run side by side: each its own address (the event port is the same for all).
  static std::string Address() {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return name.rfind("ARecord", 0) == 0 ? "127.0.0.21" : name.rfind("APass", 0) == 0 ? "127.0.0.22" : "127.0.0.23";
  }
  mav::test::ForwardedServer server{Address()};
  // Declared after the forwarder and the temporary storage, so it is destroyed before both.
  TmavArcIBStorage storage;
  TmavArcNoPeriodicArc* arc = nullptr;
  int32_t id = 0;
};

TEST_F(LostCommitAnswer, ARecordWrittenAtOnceIsAnsweredAsStored) {
  ASSERT_TRUE(storage.StartWriteData("{0C4F7B3E-2D19-4A8E-9B61-5E07A3C2D841}", false, false)) << storage.LastErrorMessage;
  storage.setTestConnectInterval(100);
  arc = storage.getListNoPeriodicArc()->GetArcOverType(taNoPeriodicAnalog);
  ASSERT_NE(arc, nullptr);
  int answered = 0, refused = 0;
  for (int n = 1; n <= 12; ++n) {
    // Records 3, 6, 9 and 12 lose their commit answer, the others are written over an intact
    // connection.
    if (n % 3 == 0) LoseNextCommitAnswer();
    const unsigned cutsBefore = server.AnswerCuts();
    const int32_t answer = arc->AddRecordAnalog_(id, Second(n), 0, n, TmavOPCQuality(), Second(n), 0, false);
    if (n % 3 == 0) {
      // Proves that the loss took place; without it the test could pass with no answer ever cut.
      ASSERT_EQ(server.AnswerCuts(), cutsBefore + 1) << "no answer was cut at record " << n;
      EXPECT_EQ(answer, 0) << "record " << n << ": " << storage.LastErrorMessage;
      // The next record needs arc, which the disconnect has set to null.
      ASSERT_TRUE(Reopened()) << storage.LastErrorMessage;
    }
    answer == 0 ? ++answered : ++refused;
  }
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(StoredValues(temp.Path()), std::to_string(answered) + "/" + std::to_string(answered));
}

TEST_F(LostCommitAnswer, APassOfTheWriteCacheIsNeitherLostNorWrittenTwice) {
  ASSERT_TRUE(storage.StartWriteData("{7A1E0D55-3C2B-4F98-8D07-61B4E2A9C3F0}", true, false)) << storage.LastErrorMessage;
  storage.setTestConnectInterval(100);
  arc = storage.getListNoPeriodicArc()->GetArcOverType(taNoPeriodicAnalog);
  ASSERT_NE(arc, nullptr);
  // The day's table is made before the cuts begin.
  int next = 1;
  ASSERT_EQ(arc->AddRecordAnalog_(id, Second(1), 0, 1, TmavOPCQuality(), Second(1), 0, false), 0);
  // Waits until the first row is committed, so that its commit is not the one the first round
  // cuts.
  ASSERT_TRUE(mav::test::WaitFor([&] { return StoredValues(temp.Path()) == "1/1"; }, mav::test::kEventWaitMs))
      << storage.LastErrorMessage;
  for (int round = 0; round < 4; ++round) {
    ASSERT_TRUE(Reopened()) << storage.LastErrorMessage;
    // The rows wait in the cache; the pass that writes them loses its commit answer.
    LoseNextCommitAnswer();
    const unsigned cutsBefore = server.AnswerCuts();
    // next counts the records handed over so far, so the values go on without gaps: 2 to 31 in the
    // first round, 92 to 121 in the last.
    for (int i = 0; i < 30; ++i, ++next)
      ASSERT_EQ(arc->AddRecordAnalog_(id, Second(next + 1), 0, next + 1, TmavOPCQuality(), Second(next + 1), 0, false), 0);
    ASSERT_TRUE(mav::test::WaitFor([&] { return server.AnswerCuts() > cutsBefore; }, mav::test::kEventWaitMs));
  }
  // One record and four rounds of 30 make "121/121"; one round written twice would give "151/121".
  const std::string all = std::to_string(next) + "/" + std::to_string(next);
  EXPECT_TRUE(mav::test::WaitFor([&] { return StoredValues(temp.Path()) == all; }, 30000))
      << StoredValues(temp.Path()) << " expected " << all << "; " << storage.LastErrorMessage;
  storage.StopWriteData("{7A1E0D55-3C2B-4F98-8D07-61B4E2A9C3F0}");
}

TEST_F(LostCommitAnswer, AStorageMadeBeforeTheMarksGetsTheirTableWhenItWrites) {
  // An older storage has no table of marks: the first write makes it.
  {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trWriteNoWait);
    mav::db::Query q(tr);
    // Confirms the starting condition, without which the test would prove nothing. The block
    // closes this connection before the writer starts.
    q.ExecQuery(std::string("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '") + mavArcWriteMarksTable +
                "'");
    ASSERT_TRUE(q.Fetch());
    EXPECT_EQ(q.Fields(0).AsInt(), 0);
  }
  ASSERT_TRUE(storage.StartWriteData("{2B9D4E61-0A7C-4C3F-A5E8-19D6F0B7C224}", false, false)) << storage.LastErrorMessage;
  arc = storage.getListNoPeriodicArc()->GetArcOverType(taNoPeriodicAnalog);
  ASSERT_EQ(arc->AddRecordAnalog_(id, Second(1), 0, 1, TmavOPCQuality(), Second(1), 0, false), 0)
      << storage.LastErrorMessage;
  mav::db::Database db;
  db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
  mav::db::Transaction tr(db);
  tr.Start(mav::db::trRead);
  mav::db::Query q(tr);
  // Counts only marks whose writer begins with this run's prefix; one writer that stored one
  // record leaves one.
  q.ExecQuery(std::string("SELECT COUNT(*) FROM \"") + mavArcWriteMarksTable + "\" WHERE \"Writer\" STARTING WITH '" +
              mavArcWriteMarkRun() + "'");
  ASSERT_TRUE(q.Fetch());
  EXPECT_EQ(q.Fields(0).AsInt(), 1);
  storage.StopWriteData("{2B9D4E61-0A7C-4C3F-A5E8-19D6F0B7C224}");
}

}  // namespace
