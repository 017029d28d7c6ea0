#include "archive/no_periodic_write_cache.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "catalogue_fixture.h"
#include "event_loop.h"
#include "platform/clock.h"
#include "reopening_writer.h"
#include "tcp_forwarder.h"
#include "wait_bounds.h"

using namespace mavArc;
using mav::EncodeDateTime;

namespace {

constexpr int32_t kOverflow = static_cast<int32_t>(0x80040204u);
constexpr int32_t kWriteError = static_cast<int32_t>(0x80040201u);
const TmavOPCQuality kGood;

// ---------------------------------------------------------------------------------------------
// The drain alone: a fake write that costs clock time and answers a code per row.

TEST(NoPeriodicCachedWrite, DrainKeepsOrderBudgetAndTheFailingRowRules) {
  struct Case {
    const char* name;
    bool limit;
    uint32_t budget;
    uint32_t costMs;
    std::vector<int32_t> codes;  // answer per parameter identifier (index); every try the same
    bool lost;
    std::vector<int> written;    // identifiers written, in order
    std::vector<int> dropped;
    std::vector<int> left;       // identifiers still cached, in order
  };
  const std::vector<Case> cases = {
      {"budget 100, 30 ms a row: four rows", true, 100, 30, {0, 0, 0, 0, 0, 0}, false, {0, 1, 2, 3}, {}, {4, 5}},
      {"without the limit: all", false, 100, 30, {0, 0, 0, 0, 0, 0}, false, {0, 1, 2, 3, 4, 5}, {}, {}},
      {"bad head given up, rows behind written", true, 100, 0, {kWriteError, 0, 1}, false, {1, 2}, {0}, {}},
      {"bad middle row given up", true, 100, 0, {0, kWriteError, 0}, false, {0, 2}, {1}, {}},
      {"connection lost: head kept, rows behind wait", true, 100, 0, {kWriteError, 0, 0}, true, {}, {}, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mav::ManualClock clock(0, 1000);
    mav::ScopedClock scoped(clock);
    std::vector<int> written, dropped, tries(c.codes.size());
    TmavArcListNoPeriodicCachedWrite cache([&](TmavArcNoPeriodicDataRow& row) {
      clock.Advance(c.costMs);
      ++tries[row.IdPar];
      const int32_t code = c.codes[row.IdPar];
      if (code >= 0) written.push_back(row.IdPar);
      return code;
    });
    for (int i = 0; i < static_cast<int>(c.codes.size()); ++i)
      cache.Add(std::make_unique<TmavArcNoPeriodicAnalogDataRow>(0, i, 0, 0, i, kGood, 0, 0));
    const auto result = cache.Drain(
        c.limit, c.budget, [&] { return c.lost; },
        [&](const TmavArcNoPeriodicDataRow& row, int32_t code) {
          EXPECT_EQ(code, kWriteError);
          dropped.push_back(row.IdPar);
        });
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(dropped, c.dropped);
    std::vector<int> left;
    for (int i = 0; i < cache.getCount(); ++i) left.push_back(cache.Get(i)->IdPar);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(result.Written, static_cast<int>(c.written.size()));
    EXPECT_EQ(result.Dropped, static_cast<int>(c.dropped.size()));
    EXPECT_EQ(result.Blocked, c.lost);
    for (int id : c.dropped) EXPECT_EQ(tries[id], TmavArcListNoPeriodicCachedWrite::MaxTries);
    if (c.lost) {
      EXPECT_EQ(tries[0], 1);
    }
  }
}

TEST(NoPeriodicCachedWrite, MarksCommitWithTheirRowsAndPassesEndWhereAMarkFollows) {
  // Rows 0..9 with marks after rows 3 and 7; every row costs 30 ms of a 50 ms budget, so a pass
  // stops once it is past the budget and a mark follows its last row.
  mav::ManualClock clock(0, 1000);
  mav::ScopedClock scoped(clock);
  std::vector<std::string> log;
  bool closeFails = false;
  TmavArcListNoPeriodicCachedWrite cache([&](TmavArcNoPeriodicDataRow& row) {
    clock.Advance(30);
    log.push_back("row " + std::to_string(row.IdPar));
    return 0;
  });
  cache.OnEndPass = [&] {
    log.push_back(closeFails ? "rollback" : "commit");
    return !closeFails;
  };
  cache.OnMarksDue = [&](std::vector<TmavArcRecordsMark*>& due) {
    for (auto* mark : due) log.push_back("write " + std::to_string(reinterpret_cast<intptr_t>(mark->Owner)));
  };
  cache.OnMarksCommitted = [&](std::vector<TmavArcRecordsMark*>& due) {
    for (auto* mark : due) log.push_back("committed " + std::to_string(reinterpret_cast<intptr_t>(mark->Owner)));
  };
  const auto add = [&](int from, int to) {
    for (int i = from; i < to; ++i)
      cache.Add(std::make_unique<TmavArcNoPeriodicAnalogDataRow>(0, i, 0, 0, i, kGood, 0, 0));
  };
  const auto mark = [&](intptr_t owner) {
    TmavArcRecordsMark m;
    m.Owner = reinterpret_cast<const void*>(owner);
    return cache.AddMark(m);
  };
  EXPECT_FALSE(mark(9));  // nothing cached: the caller writes it at once
  add(0, 4);
  ASSERT_TRUE(mark(1));
  add(4, 8);
  ASSERT_TRUE(mark(2));
  add(8, 10);
  EXPECT_EQ(cache.getMarkCount(), 2);

  // The budget runs out after row 1, but the pass goes on to the mark after row 3.
  cache.Drain(true, 50, {}, {});
  EXPECT_EQ(log, (std::vector<std::string>{"row 0", "row 1", "row 2", "row 3", "write 1", "commit", "committed 1"}));
  EXPECT_EQ(cache.getCount(), 6);

  // A failed close keeps the rows and the mark; the next pass writes both again.
  log.clear();
  closeFails = true;
  cache.Drain(true, 50, {}, {});
  EXPECT_EQ(log, (std::vector<std::string>{"row 4", "row 5", "row 6", "row 7", "write 2", "rollback"}));
  EXPECT_EQ(cache.getCount(), 6);
  EXPECT_EQ(cache.getMarkCount(), 1);

  // Handed over to another cache ahead of its own rows, the mark stays after row 7.
  TmavArcListNoPeriodicCachedWrite next(cache.OnWrite);
  next.OnEndPass = cache.OnEndPass;
  next.OnMarksDue = cache.OnMarksDue;
  next.OnMarksCommitted = cache.OnMarksCommitted;
  std::vector<TmavArcListNoPeriodicCachedWrite::PlacedMark> marks;
  auto rows = cache.TakeRows(&marks);
  EXPECT_EQ(cache.getMarkCount(), 0);
  next.Add(std::make_unique<TmavArcNoPeriodicAnalogDataRow>(0, 20, 0, 0, 20, kGood, 0, 0));
  next.PutFirst(std::move(rows), std::move(marks));
  log.clear();
  closeFails = false;
  next.Drain(true, 50, {}, {});
  EXPECT_EQ(log, (std::vector<std::string>{"row 4", "row 5", "row 6", "row 7", "write 2", "commit", "committed 2"}));
  // No mark ahead: the pass stops at its budget.
  log.clear();
  next.Drain(true, 50, {}, {});
  EXPECT_EQ(log, (std::vector<std::string>{"row 8", "row 9", "commit"}));
  EXPECT_EQ(next.getCount(), 1);
}

TEST(NoPeriodicCachedWrite, APassWhoseCommitAnswerWasLostIsSettledBeforeAnythingIsWrittenAgain) {
  // Rows 0..3 and a mark after row 1; the first pass's close fails as a lost answer does. What the
  // next drain does follows what the pass's number tells, also in the cache it is handed to.
  struct Case {
    const char* name;
    std::vector<int> outcomes;  // answers of the check, one per drain after the lost close
    bool handOver;
    std::vector<std::string> log;
    int left;
  };
  const std::vector<Case> cases = {
      {"committed: rows and mark leave unwritten", {1}, false, {"check 7", "committed 1"}, 0},
      {"not committed: written again", {0}, false,
       {"check 7", "row 0", "row 1", "row 2", "row 3", "write 1", "commit", "committed 1"}, 0},
      {"not known: kept until it is", {-1, 1}, false, {"check 7", "check 7", "committed 1"}, 0},
      {"committed, handed to the archive's successor", {1}, true, {"check 7", "committed 1"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    bool lose = true;
    size_t check = 0;
    auto make = [&](TmavArcListNoPeriodicCachedWrite& cache) {
      cache.OnBeginPass = [&cache] { cache.PassMark = 7; };
      cache.OnEndPass = [&] {
        if (!lose) log.push_back("commit");
        return !lose;
      };
      cache.OnCloseUncertain = [&] { return lose; };
      cache.OnCheckPass = [&](int64_t mark) {
        log.push_back("check " + std::to_string(mark));
        return c.outcomes.at(check++);
      };
      cache.OnMarksDue = [&](std::vector<TmavArcRecordsMark*>& due) {
        for (auto* m : due) log.push_back("write " + std::to_string(reinterpret_cast<intptr_t>(m->Owner)));
      };
      cache.OnMarksCommitted = [&](std::vector<TmavArcRecordsMark*>& due) {
        for (auto* m : due) log.push_back("committed " + std::to_string(reinterpret_cast<intptr_t>(m->Owner)));
      };
    };
    TmavArcListNoPeriodicCachedWrite cache([&](TmavArcNoPeriodicDataRow& row) {
      log.push_back("row " + std::to_string(row.IdPar));
      return 0;
    });
    make(cache);
    for (int i = 0; i < 4; ++i) {
      cache.Add(std::make_unique<TmavArcNoPeriodicAnalogDataRow>(0, i, 0, 0, i, kGood, 0, 0));
      if (i == 1) {
        TmavArcRecordsMark m;
        m.Owner = reinterpret_cast<const void*>(intptr_t{1});
        ASSERT_TRUE(cache.AddMark(m));
      }
    }
    EXPECT_TRUE(cache.Drain(false, 0, {}, {}).Blocked);
    EXPECT_EQ(cache.getUncertain().Mark, 7);
    EXPECT_EQ(cache.getUncertain().Rows, 4);
    log.clear();
    lose = false;
    TmavArcListNoPeriodicCachedWrite next(cache.OnWrite);
    TmavArcListNoPeriodicCachedWrite* drained = &cache;
    if (c.handOver) {
      make(next);
      std::vector<TmavArcListNoPeriodicCachedWrite::PlacedMark> marks;
      TmavArcListNoPeriodicCachedWrite::UncertainPass uncertain;
      auto rows = cache.TakeRows(&marks, &uncertain);
      next.PutFirst(std::move(rows), std::move(marks), uncertain);
      drained = &next;
    }
    for (size_t i = 0; i < c.outcomes.size(); ++i) drained->Drain(false, 0, {}, {});
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(drained->getCount(), c.left);
    EXPECT_EQ(drained->getMarkCount(), 0);
    EXPECT_EQ(drained->getUncertain().Rows, 0);
  }
}

TEST(NoPeriodicCachedWrite, BatchesKeepOrderAndFallBackToSingleRows) {
  struct Case {
    const char* name;
    int rows;
    int badId;         // a row no write takes (-1 none): a batch holding it fails as a whole
    int notBatchable;  // a row the batch leaves to the single write (-1 none)
    bool closeFails;
    std::vector<int> written;  // in order, by batch or one by one
    int left;
  };
  const std::vector<Case> cases = {
      {"batches of at most 4", 9, -1, -1, false, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 0},
      {"a bad row: its batch goes row by row", 9, 5, -1, false, {0, 1, 2, 3, 4, 6, 7, 8}, 0},
      {"a head the batch leaves alone", 6, -1, 2, false, {0, 1, 2, 3, 4, 5}, 0},
      {"the close fails: every row stays", 6, -1, -1, true, {0, 1, 2, 3, 4, 5}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> written;
    TmavArcListNoPeriodicCachedWrite cache([&](TmavArcNoPeriodicDataRow& row) {
      if (row.IdPar == c.badId) return kWriteError;
      written.push_back(row.IdPar);
      return 0;
    });
    cache.OnWriteBatch = [&](const std::vector<TmavArcNoPeriodicDataRow*>& rows) {
      if (rows[0]->IdPar == c.notBatchable) return 0;
      const int n = std::min<int>(4, static_cast<int>(rows.size()));
      for (int i = 0; i < n; ++i)
        if (rows[i]->IdPar == c.badId) return -1;
      for (int i = 0; i < n; ++i) written.push_back(rows[i]->IdPar);
      return n;
    };
    int begun = 0, ended = 0;
    cache.OnBeginPass = [&] { ++begun; };
    cache.OnEndPass = [&] { return ++ended, !c.closeFails; };
    for (int i = 0; i < c.rows; ++i)
      cache.Add(std::make_unique<TmavArcNoPeriodicAnalogDataRow>(0, i, 0, 0, i, kGood, 0, 0));
    const auto result = cache.Drain(true, 100, [] { return false; }, nullptr);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(cache.getCount(), c.left);
    EXPECT_EQ(begun, 1);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(result.Blocked, c.closeFails);
    EXPECT_EQ(result.Written, c.closeFails ? 0 : static_cast<int>(c.written.size()));
  }
  // An empty cache opens no pass.
  TmavArcListNoPeriodicCachedWrite empty(nullptr);
  bool opened = false;
  empty.OnBeginPass = [&] { opened = true; };
  empty.Drain(true, 100, nullptr, nullptr);
  EXPECT_FALSE(opened);
}

TEST(NoPeriodicWriter, PassesWhileRowsWaitAndRestsWhenEmpty) {
  mav::test::EnsureApplication();
  int rows = 0, passes = 0;
  TmavArcWriteNoPeriodicDataThread writer([&] { return rows; },
                                          [&] {
                                            ++passes;
                                            rows = rows > 2 ? rows - 2 : 0;
                                          },
                                          20);
  int rests = 0;
  writer.OnRest = [&] { ++rests; };
  EXPECT_TRUE(writer.Waiting());
  writer.Pass();  // Empty: no drain, still resting.
  EXPECT_EQ(passes, 0);
  EXPECT_EQ(rests, 1);
  EXPECT_TRUE(writer.Waiting());
  rows = 5;
  writer.Signal();
  EXPECT_FALSE(writer.Waiting());
  ASSERT_TRUE(mav::test::WaitFor([&] { return writer.Waiting(); }, mav::test::kEventWaitMs));
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(passes, 3);  // 5 -> 3 -> 1 -> 0, then a count of 0 rests it.
  EXPECT_EQ(rests, 2);
  EXPECT_EQ(writer.CountRecordCachedWrite, 0);
}

// Rows that wait without new ones coming (held through a lost connection and taken back at the
// reopening) go at the pace of a flood: a pass that wrote rows and left more is followed at once,
// not a pause later.
TEST(NoPeriodicWriter, APassThatLeavesRowsItCouldNotWriteInItsBudgetIsFollowedAtOnce) {
  mav::test::EnsureApplication();
  int rows = 9, passes = 0;
  auto budget = [&] {
    ++passes;
    rows -= std::min(rows, 2);
  };
  // A pause no wait below could sit out.
  TmavArcWriteNoPeriodicDataThread writer([&] { return rows; }, budget, 10 * mav::test::kEventWaitMs);
  writer.Signal();
  EXPECT_TRUE(mav::test::WaitFor([&] { return rows == 0; }, mav::test::kEventWaitMs)) << passes << " passes";
  EXPECT_EQ(passes, 5);
}

// ---------------------------------------------------------------------------------------------
// Archives of a storage that writes asynchronously.

constexpr char kGuid[] = "{3C0F7A51-6B0E-4D9A-9E5B-2F64A1C7D802}";

class AsyncNoPeriodicTest : public mav::test::TwoStoragesTest {
protected:
  void SetUp() override {
    mav::test::EnsureApplication();
    TwoStoragesTest::SetUp();
    ASSERT_TRUE(OpenBoth()) << storage.LastErrorMessage;
    par = storage.getListPar()->AddToStorage("Давление", "P1", 1, 0, 0, 0, false, "");
    ASSERT_NE(par, nullptr) << storage.LastErrorMessage;
    TmavArcListNoPeriodicArc* book = storage.getListNoPeriodicArc();
    events = book->AddToStorage("", taEvent, 0, false, 3, "", false, true, tprDay);
    analog = book->AddToStorage("", taNoPeriodicAnalog, 0, false, 3, "", false, true, tprDay);
    logbook = book->AddToStorage("", taLogBookOG, 0, false, 3, "", false, true, tprDay);
    ASSERT_TRUE(events && analog && logbook) << storage.LastErrorMessage;
    // The book's change notices mark it modified; the next access through the storage reloads it
    // (new archive objects): take the archives after that reload.
    Settle();
    book = storage.getListNoPeriodicArc();
    events = book->GetArcOverType(taEvent);
    analog = book->GetArcOverType(taNoPeriodicAnalog);
    logbook = book->GetArcOverType(taLogBookOG);
    ASSERT_TRUE(events && analog && logbook);
    // A change notice arriving late (a loaded machine) must not reload the book under the
    // archives held here.
    storage.AutoReloadObjects = false;
    ASSERT_TRUE(storage.StartWriteData(kGuid, true, false)) << storage.LastErrorMessage;
    ASSERT_TRUE(storage.IsAsyncWriteData);
    ASSERT_NE(analog->getWriteThread(), nullptr);
    ASSERT_EQ(analog->getWriteThreadA(), nullptr);
    ASSERT_NE(logbook->getWriteThreadA(), nullptr);
  }
  void TearDown() override {
    storage.IsLostConnect = false;
    storage.StopWriteData(kGuid);
    TwoStoragesTest::TearDown();
  }
  int Count(const std::string& table) {
    return std::stoi(Scalar("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + table + "'")) == 0
               ? 0
               : std::stoi(Scalar("SELECT COUNT(*) FROM \"" + table + "\""));
  }
  std::string Values(const std::string& table) {
    return Scalar("SELECT LIST(CAST(\"Value\" AS INTEGER), ',') FROM (SELECT \"Value\" FROM \"" + table +
                  "\" ORDER BY \"IdEdit\")");
  }
  int32_t Add(int value) {
    return analog->AddRecordAnalog_(par->Id, clock.Now(), 0, value, kGood, clock.Now(), 0, true);
  }

  mav::ManualClock clock{EncodeDateTime(2024, 6, 10, 12, 0, 0, 0), 5000};
  mav::ScopedClock scopedClock{clock};
  TmavArcPar* par = nullptr;
  TmavArcNoPeriodicArc* events = nullptr;
  TmavArcNoPeriodicArc* analog = nullptr;
  TmavArcNoPeriodicArc* logbook = nullptr;
};

TEST_F(AsyncNoPeriodicTest, AddsAnswerAtOnceAndPassesWriteTheRowsInOrder) {
  for (int v = 1; v <= 5; ++v) ASSERT_EQ(Add(v), 0);
  ASSERT_EQ(events->AddRecordEvent(par->Id, clock.Now(), 0, 7, kGood, clock.Now(), 0, true), 0);
  EXPECT_EQ(Count("mavD_NA_10_06_24"), 0);
  EXPECT_EQ(analog->getCachedWrite()->getCount(), 5);
  EXPECT_FALSE(analog->getWriteThread()->Waiting());

  analog->getWriteThread()->Pass();  // A pass driven by hand (the clock stands: no budget runs out).
  EXPECT_EQ(analog->getCachedWrite()->getCount(), 0);
  EXPECT_EQ(Values("mavD_NA_10_06_24"), "1,2,3,4,5");

  // The timers drive the rest: the events' row and later analog rows, in order.
  for (int v = 6; v <= 8; ++v) ASSERT_EQ(Add(v), 0);
  ASSERT_TRUE(mav::test::WaitFor(
      [&] { return analog->getWriteThread()->Waiting() && events->getWriteThread()->Waiting(); }, 10000));
  EXPECT_EQ(Values("mavD_NA_10_06_24"), "1,2,3,4,5,6,7,8");
  EXPECT_EQ(Values("mavD_EV_10_06_24"), "7");
}

TEST_F(AsyncNoPeriodicTest, BatchedRowsMatchRowsWrittenOneByOne) {
  const TmavOPCQuality alarmed(TmavOPCQuality::QualityGood | TmavOPCQuality::BitAlarmed);
  const auto written = EncodeDateTime(2024, 6, 10, 11, 59, 0, 250);
  auto add = [&](int v) {
    return analog->AddRecordAnalog_(par->Id, clock.Now(), 0.5, v, alarmed, written, 77, true);
  };
  auto* cache = analog->getCachedWrite();
  std::vector<int> batches;
  cache->OnWriteBatch = [&, batch = cache->OnWriteBatch](const std::vector<TmavArcNoPeriodicDataRow*>& rows) {
    const int taken = batch(rows);
    batches.push_back(taken);
    return taken;
  };
  ASSERT_EQ(add(0), 0);
  analog->getWriteThread()->Pass();  // one row: the single write
  // 123 rows: batches of 50, 50, 16, 4 and 2, and one row on its own, in one pass.
  for (int v = 1; v <= 123; ++v) ASSERT_EQ(add(v), 0);
  analog->getWriteThread()->Pass();
  EXPECT_EQ(cache->getCount(), 0);
  EXPECT_EQ(batches, (std::vector<int>{50, 50, 16, 4, 2}));
  std::string expected = "0";
  for (int v = 1; v <= 123; ++v) expected += "," + std::to_string(v);
  EXPECT_EQ(Values("mavD_NA_10_06_24"), expected);
  EXPECT_EQ(Scalar("SELECT COUNT(DISTINCT \"IdEdit\") FROM \"mavD_NA_10_06_24\""), "124");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM (SELECT DISTINCT \"IdParBook\", \"PrevValue\", \"Quality\", "
                   "\"DateTimeW\", \"ClientId\" FROM \"mavD_NA_10_06_24\")"),
            "1");
  EXPECT_EQ(Scalar("SELECT \"Quality\" || ' ' || \"ClientId\" || ' ' || \"PrevValue\" FROM \"mavD_NA_10_06_24\" "
                   "ROWS 1"),
            "448 77 0.5000000000000000");
}

// Blocks insert straight into a table only when its "_I" is the standard one: any other is called.
TEST_F(AsyncNoPeriodicTest, BatchesCallADayTablesOwnInsertProcedure) {
  ASSERT_EQ(Add(0), 0);
  analog->getWriteThread()->Pass();  // makes the day table
  temp.Execute("SET TERM ^ ;\nCREATE OR ALTER PROCEDURE \"mavD_NA_10_06_24_I\" (\"IdParBook\" INTEGER, "
               "\"PrevValue\" DOUBLE PRECISION, \"Value\" DOUBLE PRECISION, \"Quality\" INTEGER, "
               "\"DateTime\" TIMESTAMP, \"DateTimeW\" TIMESTAMP, \"ClientId\" BIGINT) AS BEGIN "
               "EXECUTE STATEMENT ('INSERT INTO \"mavD_NA_10_06_24\" (\"IdParBook\", \"Value\", \"DateTime\", "
               "\"ClientId\") VALUES (?, ?, ?, ?)') (:\"IdParBook\", -:\"Value\", :\"DateTime\", 1000); END^\n"
               "SET TERM ; ^\nCOMMIT;\n");
  for (int v = 1; v <= 4; ++v) ASSERT_EQ(Add(v), 0);
  analog->getWriteThread()->Pass();
  EXPECT_EQ(analog->getCachedWrite()->getCount(), 0);
  EXPECT_EQ(Values("mavD_NA_10_06_24"), "0,-1,-2,-3,-4");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"mavD_NA_10_06_24\" WHERE \"ClientId\" = 1000"), "4");
}

TEST_F(AsyncNoPeriodicTest, ClearingDropsADayTableAndItsProcedureTheBatchesWroteTo) {
  for (int v = 1; v <= 5; ++v) ASSERT_EQ(Add(v), 0);
  analog->getWriteThread()->Pass();
  ASSERT_EQ(Values("mavD_NA_10_06_24"), "1,2,3,4,5");
  const auto day = EncodeDateTime(2024, 6, 10, 0, 0, 0, 0);
  storage.StartTransaction(trpWriteWait);
  analog->ClearData(day, day, {}, true);
  storage.Commit();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'mavD_NA_10_06_24'"), "0");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = 'mavD_NA_10_06_24_I'"), "0");
}

TEST_F(AsyncNoPeriodicTest, APassThatMakesATableKeepsItsArchiveWhileTheBookWaitsForAReload) {
  // A change notice of the book came: it reloads at its next access, not inside the pass.
  storage.getListNoPeriodicArc()->DoModified();
  for (int v = 1; v <= 3; ++v) ASSERT_EQ(Add(v), 0);
  analog->getWriteThread()->Pass();  // makes the day table, which tells the storage
  EXPECT_EQ(analog->getCachedWrite()->getCount(), 0);
  EXPECT_EQ(Values("mavD_NA_10_06_24"), "1,2,3");
}

TEST_F(AsyncNoPeriodicTest, APassOverMidnightIndexesTheDayItClosed) {
  const auto late = EncodeDateTime(2024, 6, 10, 23, 59, 59, 0);
  const auto early = EncodeDateTime(2024, 6, 11, 0, 0, 1, 0);
  for (int v = 1; v <= 3; ++v)
    ASSERT_EQ(analog->AddRecordAnalog_(par->Id, late, 0, v, kGood, late, 0, false), 0);
  for (int v = 4; v <= 6; ++v)
    ASSERT_EQ(analog->AddRecordAnalog_(par->Id, early, 0, v, kGood, early, 0, false), 0);
  analog->getWriteThread()->Pass();  // one pass, one transaction, both days
  EXPECT_EQ(Values("mavD_NA_10_06_24"), "1,2,3");
  EXPECT_EQ(Values("mavD_NA_11_06_24"), "4,5,6");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'mavD_NA_10_06_24_IDX2'"), "1");
}

TEST_F(AsyncNoPeriodicTest, ARowThatFailsAfterItsInsertLeavesNoCopies) {
  auto* cache = analog->getCachedWrite();
  cache->OnWriteBatch = nullptr;
  cache->OnWrite = [&, write = cache->OnWrite](TmavArcNoPeriodicDataRow& row) {
    const int32_t code = write(row);  // inserted in the pass's transaction...
    return static_cast<TmavArcNoPeriodicAnalogDataRow&>(row).Value == 2 ? kWriteError : code;  // ...then failed
  };
  for (int v = 1; v <= 3; ++v) ASSERT_EQ(Add(v), 0);
  analog->getWriteThread()->Pass();
  EXPECT_EQ(cache->getCount(), 0);
  EXPECT_EQ(Values("mavD_NA_10_06_24"), "1,3");
}

TEST_F(AsyncNoPeriodicTest, AMarkThatFailsUndoesItsPassForAsLongAsItFails) {
  // The mark runs in the pass's transaction: while it fails, the rows before it stay out, however
  // many passes that takes (rows committed without their mark would be read and stored again).
  const std::string markTable = "mavD_NA_10_06_24";
  int failures = 0, committed = 0;
  std::vector<std::string> told;
  auto addMark = [&](int failing) {
    TmavArcRecordsMark mark;
    mark.Owner = this;
    mark.Name = "отметка 7";
    mark.Write = [&, failing](TmavArcBase& in) {
      if (failures < failing) {
        ++failures;
        throw mav::Exception("the mark's row is refused");
      }
      auto* q = storage.getQuery(&in.getTransaction());
      q->ExecQuery("SELECT 1 FROM RDB$DATABASE");
      q->Close();
    };
    mark.Committed = [&](TmavArcBase&) { ++committed; };
    mark.Failing = [&](const std::string& failure) { told.push_back("failing: " + failure); };
    mark.Recovered = [&] { told.push_back("recovered"); };
    analog->AddRecordsMark(std::move(mark));
  };
  auto* cache = analog->getCachedWrite();
  for (int v = 1; v <= 3; ++v) ASSERT_EQ(Add(v), 0);
  addMark(1);
  analog->getWriteThread()->Pass();
  EXPECT_EQ(Count(markTable), 0) << "rows committed without their mark";
  EXPECT_EQ(cache->getCount(), 3);
  EXPECT_EQ(cache->getMarkCount(), 1);
  EXPECT_EQ(committed, 0);
  EXPECT_NE(storage.LastErrorMessage.find("отметка последнего вычитывания не записана"), std::string::npos)
      << storage.LastErrorMessage;
  analog->getWriteThread()->Pass();
  EXPECT_EQ(Values(markTable), "1,2,3");
  EXPECT_EQ(cache->getMarkCount(), 0);
  EXPECT_EQ(committed, 1);
  EXPECT_TRUE(told.empty());

  // Refused for ten passes: the rows wait with it; its writer is told once, and the storage's log
  // names it. Once it goes in, rows and mark commit together.
  constexpr int kRefused = 10;
  failures = 0;
  for (int v = 4; v <= 5; ++v) ASSERT_EQ(Add(v), 0);
  addMark(kRefused);
  for (int pass = 1; pass <= kRefused; ++pass) {
    analog->getWriteThread()->Pass();
    ASSERT_EQ(Values(markTable), "1,2,3") << "pass " << pass;
    ASSERT_EQ(cache->getCount(), 2);
  }
  EXPECT_EQ(told, std::vector<std::string>{"failing: the mark's row is refused"});
  // Told at the first failure, after 3 passes and after 10: not at every pass.
  const auto logged = [&](const std::string& text) { return mav::test::LogRows("127.0.0.1", temp.Path(), text); };
  EXPECT_TRUE(mav::test::WaitFor([&] { return logged("отметка 7) не записываются после 10 попыток подряд") >= 1; },
                                 mav::test::kEventWaitMs));
  EXPECT_EQ(logged("отметка 7) не записываются после 3 попыток подряд"), 1);
  EXPECT_EQ(logged("отметка 7) не записываются после"), 2);
  EXPECT_EQ(logged("отметка последнего вычитывания не записана"), 2);
  analog->getWriteThread()->Pass();
  EXPECT_EQ(Values(markTable), "1,2,3,4,5");
  EXPECT_EQ(cache->getCount(), 0);
  EXPECT_EQ(committed, 2);
  EXPECT_EQ(told.back(), "recovered");
}

TEST_F(AsyncNoPeriodicTest, OverflowRefusesTheNewestRecordAndKeepsTheCache) {
  storage.CountRecordBufferOverflow = 3;
  const std::vector<std::pair<int, int32_t>> adds = {{1, 0}, {2, 0}, {3, 0}, {4, kOverflow}, {5, kOverflow}};
  for (const auto& [value, code] : adds) {
    SCOPED_TRACE(value);
    EXPECT_EQ(Add(value), code);
  }
  EXPECT_EQ(analog->getCachedWrite()->getCount(), 3);
  EXPECT_NE(storage.LastErrorMessage.find("переполнен"), std::string::npos) << storage.LastErrorMessage;
  analog->getWriteThread()->Pass();
  EXPECT_EQ(Values("mavD_NA_10_06_24"), "1,2,3");
  EXPECT_EQ(Add(6), 0);  // Room again; the refusals are counted in the log.
  EXPECT_NE(storage.LastErrorMessage.find("отверг записей при переполнении: 2"), std::string::npos)
      << storage.LastErrorMessage;
  analog->getWriteThread()->Pass();
  EXPECT_EQ(Values("mavD_NA_10_06_24"), "1,2,3,6");
}

TEST_F(AsyncNoPeriodicTest, ABadRowIsGivenUpUnlessTheConnectionIsLost) {
  auto* cache = analog->getCachedWrite();
  auto write = cache->OnWrite;
  cache->OnWriteBatch = nullptr;  // every row through the failing write
  cache->OnWrite = [&](TmavArcNoPeriodicDataRow& row) {
    return static_cast<TmavArcNoPeriodicAnalogDataRow&>(row).Value == 2 ? kWriteError : write(row);
  };
  for (int v = 1; v <= 3; ++v) ASSERT_EQ(Add(v), 0);

  storage.IsLostConnect = true;  // Writes fail while the connection is lost: the head waits.
  analog->getWriteThread()->Pass();
  analog->getWriteThread()->Pass();
  EXPECT_EQ(Count("mavD_NA_10_06_24"), 0);
  EXPECT_EQ(cache->getCount(), 3);

  storage.IsLostConnect = false;  // Then it is given up and the row behind it goes.
  analog->getWriteThread()->Pass();
  EXPECT_EQ(Values("mavD_NA_10_06_24"), "1,3");
  EXPECT_EQ(cache->getCount(), 0);
  EXPECT_NE(storage.LastErrorMessage.find("отброшена: 0x80040201"), std::string::npos) << storage.LastErrorMessage;
}

TEST_F(AsyncNoPeriodicTest, StopDrainsTheCacheAndReportsWhatItCouldNotWrite) {
  for (int v = 1; v <= 4; ++v) ASSERT_EQ(Add(v), 0);
  ASSERT_TRUE(storage.StopWriteData(kGuid));
  EXPECT_EQ(Values("mavD_NA_10_06_24"), "1,2,3,4");
  EXPECT_EQ(analog->getCachedWrite()->getCount(), 0);
  EXPECT_EQ(analog->getWriteThread(), nullptr);

  // With the database gone the stop ends anyway and reports the rows kept.
  ASSERT_TRUE(storage.StartWriteData(kGuid, true, false));
  for (int v = 5; v <= 6; ++v) ASSERT_EQ(Add(v), 0);
  analog->getCachedWrite()->OnWriteBatch = nullptr;
  analog->getCachedWrite()->OnWrite = [](TmavArcNoPeriodicDataRow&) { return kWriteError; };
  storage.IsLostConnect = true;
  ASSERT_TRUE(storage.StopWriteData(kGuid));
  EXPECT_EQ(analog->getCachedWrite()->getCount(), 2);
  EXPECT_NE(storage.LastErrorMessage.find("не записано записей из кэша: 2"), std::string::npos)
      << storage.LastErrorMessage;
  EXPECT_EQ(Values("mavD_NA_10_06_24"), "1,2,3,4");
}

TEST_F(AsyncNoPeriodicTest, TheAcknowledgementLandsOnTheNextPass) {
  const auto now = clock.Now();
  TmavArcLogOG record(0, now, 2, "Пуск", "Насос 1", "Иванов", "", 3, "OPC.1", false, 0, "", 0, 0, 0);
  ASSERT_EQ(logbook->AddRecordLog(record, true, false), 0);  // Written at once.
  ASSERT_GT(record.Id, 0);
  const std::string kvit = "SELECT \"Kvit\" FROM \"mavD_OG_10_06_24\" WHERE \"Id\" = " + std::to_string(record.Id);
  EXPECT_EQ(Scalar(kvit), "0");
  record.KvitDateTime = now;
  record.KvitDisp = "Петров";
  ASSERT_EQ(logbook->KvitRecordLog(record, true, false), 0);
  EXPECT_EQ(Scalar(kvit), "0");
  EXPECT_EQ(logbook->getCachedWriteA()->getCount(), 1);
  EXPECT_EQ(logbook->getWriteThreadA()->getPause(), 100);
  EXPECT_EQ(analog->getWriteThread()->getPause(), 300);
  ASSERT_TRUE(mav::test::WaitFor([&] { return logbook->getWriteThreadA()->Waiting(); }, mav::test::kEventWaitMs));
  EXPECT_EQ(Scalar(kvit), "1");
}

// The server cut away under a writing storage: the rows of the cut pass stay and the stop
// reports them within its bound.
TEST(AsyncNoPeriodicCut, StopWithTheServerGoneReportsTheRowsLeft) {
  mav::test::EnsureApplication();
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  mav::test::ForwardedServer server("127.0.0.8");
  mav::ManualClock clock{EncodeDateTime(2024, 6, 10, 12, 0, 0, 0), 5000};
  mav::ScopedClock scopedClock{clock};
  TmavArcIBStorage storage;
  ASSERT_TRUE(storage.Open(server.Host(), temp.Dir(), "", "", "")) << storage.LastErrorMessage;
  TmavArcPar* par = storage.getListPar()->AddToStorage("Давление", "P1", 1, 0, 0, 0, false, "");
  ASSERT_NE(par, nullptr) << storage.LastErrorMessage;
  ASSERT_NE(storage.getListNoPeriodicArc()->AddToStorage("", taNoPeriodicAnalog, 0, false, 3, "", false, true, tprDay),
            nullptr);
  mav::test::WaitFor([] { return false; }, 300);
  ASSERT_TRUE(storage.StartWriteData(kGuid, true, false)) << storage.LastErrorMessage;
  TmavArcNoPeriodicArc* analog = storage.getListNoPeriodicArc()->GetArcOverType(taNoPeriodicAnalog);
  ASSERT_NE(analog, nullptr);
  storage.AutoReloadObjects = false;  // a late change notice must not free the archive held here
  auto add = [&](int v) { return analog->AddRecordAnalog_(par->Id, clock.Now(), 0, v, kGood, clock.Now(), 0, true); };
  for (int v = 1; v <= 4; ++v) ASSERT_EQ(add(v), 0);
  analog->getWriteThread()->Pass();
  ASSERT_EQ(analog->getCachedWrite()->getCount(), 0);

  for (int v = 5; v <= 7; ++v) ASSERT_EQ(add(v), 0);
  server.StopMain();
  analog->getWriteThread()->Pass();
  EXPECT_TRUE(storage.IsLostConnect);
  EXPECT_EQ(analog->getCachedWrite()->getCount(), 3);
  QElapsedTimer stop;
  stop.start();
  storage.StopWriteData(kGuid);
  EXPECT_LT(stop.elapsed(), 10000);
  EXPECT_EQ(analog->getCachedWrite()->getCount(), 3);
  EXPECT_NE(storage.LastErrorMessage.find("не записано записей из кэша: 3"), std::string::npos)
      << storage.LastErrorMessage;
  storage.Close();

  mav::db::Database db;
  db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
  mav::db::Transaction tr(db);
  tr.Start(mav::db::trRead);
  mav::db::Query q(tr);
  q.ExecQuery("SELECT LIST(CAST(\"Value\" AS INTEGER), ',') FROM \"mavD_NA_10_06_24\"");
  ASSERT_TRUE(q.Fetch());
  EXPECT_EQ(q.Fields(0).AsString(), "1,2,3,4");
}

}  // namespace
