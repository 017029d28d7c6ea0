#include "archive/periodic_write_cache.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "archive/arc_result_codes.h"
#include "archive/periodic_arc.h"
#include "db/query.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "event_loop.h"
#include "periodic_blob.h"
#include "platform/clock.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"
#include "tcp_forwarder.h"

using namespace mavArc;
using mav::EncodeDate;
using mav::EncodeTime;
namespace R = ArcWriteResult;
using TState = TmavArcFlushBuffersThread::TState;

namespace {

// ---------------------------------------------------------------------------------------------
// The flush pacer alone, over a flush that answers from a script.

TEST(PeriodicFlushPacer, WaitsForGoThenFlushesUntilDone) {
  mav::test::EnsureApplication();
  std::vector<bool> answers = {false, false, true, true};
  size_t next = 0;
  // Hour-long waits: only Pass and the signals move it here (the event loop never runs).
  TmavArcFlushBuffersThread pacer([&] { return answers.at(next++); }, 3600000, 3600000);
  EXPECT_EQ(pacer.getState(), TState::WaitWake);

  pacer.Pass();  // The interval ran out; no go yet: no flush.
  EXPECT_EQ(pacer.getState(), TState::WaitGo);
  pacer.Pass();
  EXPECT_EQ(pacer.getCountFlush(), 0);

  pacer.Go();
  const std::vector<std::pair<TState, bool>> steps = {
      {TState::Flushing, false}, {TState::Flushing, false}, {TState::WaitWake, true}};
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    pacer.Pass();
    EXPECT_EQ(pacer.getCountFlush(), static_cast<int>(i) + 1);
    EXPECT_EQ(pacer.getState(), steps[i].first);
    EXPECT_EQ(pacer.getDone(), steps[i].second);
  }

  // A go given while it waits for the interval is kept: the flush follows the interval at once.
  pacer.Go();
  pacer.Pass();
  EXPECT_EQ(pacer.getCountFlush(), 4);
  EXPECT_EQ(pacer.getState(), TState::WaitWake);

  // Taken once: the next round waits for a new go.
  pacer.Pass();
  EXPECT_EQ(pacer.getState(), TState::WaitGo);
  EXPECT_EQ(pacer.getCountFlush(), 4);
}

TEST(PeriodicFlushPacer, RetriesComeTheRetryPauseApartAndAWakeCutsTheWait) {
  mav::test::EnsureApplication();
  std::vector<qint64> times;
  QElapsedTimer clock;
  clock.start();
  int failures = 3;
  TmavArcFlushBuffersThread pacer(
      [&] {
        times.push_back(clock.elapsed());
        return failures-- <= 0;
      },
      20, 100);
  pacer.Go();
  ASSERT_TRUE(
      mav::test::WaitFor([&] { return pacer.getDone() && pacer.getCountFlush() == 4; }, mav::test::kEventWaitMs));
  ASSERT_EQ(times.size(), 4u);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 95) << i;
  // Done: it waits the interval, then for a go that does not come.
  ASSERT_TRUE(mav::test::WaitFor([&] { return pacer.getState() == TState::WaitGo; }, mav::test::kEventWaitMs));
  mav::test::WaitFor([] { return false; }, 150);
  EXPECT_EQ(pacer.getCountFlush(), 4);

  // A wake ends an hour-long wait for the interval.
  TmavArcFlushBuffersThread slow([] { return true; }, 3600000, 100);
  slow.Wake();
  ASSERT_TRUE(mav::test::WaitFor([&] { return slow.getState() == TState::WaitGo; }, mav::test::kEventWaitMs));
}

// ---------------------------------------------------------------------------------------------
// An archive of a storage that writes asynchronously: minute values, 100 records per blob.

constexpr char kGuid[] = "{8D2E41B7-5C3A-4F60-A1D9-7E0B3C6F2A15}";
const mav::TDateTime kDay = EncodeDate(2024, 3, 5);
const std::string kTable = "mavD_PA_00_01_00S05_03_24";
const std::string kNextTable = "mavD_PA_00_01_00S06_03_24";

mav::TDateTime Minute(int minute) { return kDay + EncodeTime(minute / 60, minute % 60, 0, 0); }

// The first blob of a row holding the values at their minutes (each record 11 bytes).
std::string Expected(std::initializer_list<std::pair<int, double>> values) {
  std::string blob(1100, '\0');
  for (const auto& [minute, value] : values)
    blob.replace(mav::test::AnalogOffset(minute), mav::test::AnalogRecordSize, mav::test::RecordBytes(TmavArcPeriodicAnalogDataRecord(value)));
  return blob;
}

class AsyncPeriodicTest : public ::testing::Test {
protected:
  virtual bool OpenStorage() { return storage.Open("", temp.Dir(), "", "", ""); }
  void SetUp() override {
    mav::test::EnsureApplication();
    ASSERT_TRUE(OpenStorage()) << storage.LastErrorMessage;
    auto* first = storage.getListPar()->AddToStorage("Температура", "T1", 1, 0, 100, 0, false, "");
    auto* second = storage.getListPar()->AddToStorage("Давление", "P1", 1, 0, 100, 0, false, "");
    ASSERT_TRUE(first && second) << storage.LastErrorMessage;
    p1 = first->Id;
    p2 = second->Id;
    TmavArcListPeriodicArc* book = storage.getListPeriodicArc();
    // Flushes one second after the writer emptied the cache.
    ASSERT_NE(book->AddToStorage("", taPeriodicAnalog, tpMinute, 1, 1100, 30, false, 0, "", 1, false, true, tprDay),
              nullptr)
        << storage.LastErrorMessage;
    // The book's change notice marks it modified; the next access through the storage reloads it
    // (new archive objects): take the archive after that reload.
    mav::test::WaitFor([] { return false; }, 300);
    book = storage.getListPeriodicArc();
    arc = book->GetArcOverTypeAndPeriod(taPeriodicAnalog, tpMinute, 1);
    ASSERT_NE(arc, nullptr);
    // A change notice arriving late (a loaded machine) must not reload the book under the
    // archive held here.
    storage.AutoReloadObjects = false;
    ASSERT_TRUE(storage.StartWriteData(kGuid, true, false)) << storage.LastErrorMessage;
    ASSERT_TRUE(storage.IsAsyncWriteData);
    // Passes stay whole however slow the server: budgets far above any round trip.
    storage.WriteTimeLimit = 60000;
    writer = arc->getWriteThread();
    flusher = arc->getFlushThread();
    ASSERT_TRUE(writer && flusher && arc->getCachedWrite());
    EXPECT_EQ(writer->getPause(), 100);
    EXPECT_EQ(flusher->getInterval(), 1000);
    EXPECT_EQ(flusher->getRetry(), 100);
  }
  void TearDown() override {
    storage.IsLostConnect = false;
    storage.StopWriteData(kGuid);
    storage.Close();
  }
  int32_t Add(int32_t id, mav::TDateTime time, double value) { return arc->AddRecordAnalog(id, time, value, 0, false); }
  std::string Blob(const std::string& table, int32_t id) { return mav::test::StoredBlob(temp.Path(), table, 1, id); }
  bool TableExists(const std::string& table) {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    q.ExecQuery("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + table + "'");
    return q.Fetch() && q.Fields(0).AsString() != "0";
  }
  int Cached() const { return arc->getCachedWrite()->getCount(); }

  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  TmavArcIBStorage storage;
  int32_t p1 = 0, p2 = 0;
  TmavArcPeriodicArc* arc = nullptr;
  TmavArcWritePeriodicDataThread* writer = nullptr;
  TmavArcFlushBuffersThread* flusher = nullptr;
};

TEST_F(AsyncPeriodicTest, AddsAnswerAtOnceAndPassesPlaceTheValuesInOrder) {
  const std::vector<std::tuple<int32_t, mav::TDateTime, double>> adds = {
      {p1, Minute(0), 1.5}, {p1, Minute(1), 2.5}, {p2, Minute(0), 3.5},
      {p1, Minute(1), 4.5},  // The later value of a slot wins.
      {p1, kDay + 1, 5.5},   // The next day moves p1's buffer: its first blob is saved then.
  };
  for (const auto& [id, time, value] : adds) ASSERT_EQ(Add(id, time, value), R::Ok);
  EXPECT_EQ(Cached(), 5);
  EXPECT_FALSE(TableExists(kTable));
  EXPECT_FALSE(writer->Waiting());

  writer->Pass();  // By hand: the event loop does not run.
  EXPECT_EQ(Cached(), 0);
  EXPECT_EQ(Blob(kTable, p1), Expected({{0, 1.5}, {1, 4.5}}));
  EXPECT_EQ(Blob(kTable, p2), "") << "held in its buffer until a flush";
  EXPECT_EQ(Blob(kNextTable, p1), "");

  // The emptied cache gave the go: the flush follows the interval at once.
  EXPECT_EQ(flusher->getCountFlush(), 0);
  flusher->Pass();
  EXPECT_EQ(flusher->getCountFlush(), 1);
  EXPECT_TRUE(flusher->getDone());
  EXPECT_EQ(flusher->getState(), TState::WaitWake);
  EXPECT_EQ(Blob(kTable, p2), Expected({{0, 3.5}}));
  EXPECT_EQ(Blob(kNextTable, p1), Expected({{0, 5.5}}));

  // The timers drive the rest: the writer at once, the flush a second after the cache emptied.
  ASSERT_EQ(Add(p2, Minute(2), 6.5), R::Ok);
  ASSERT_TRUE(
      mav::test::WaitFor([&] { return writer->Waiting() && flusher->getCountFlush() == 2; }, mav::test::kEventWaitMs));
  EXPECT_EQ(Blob(kTable, p2), Expected({{0, 3.5}, {2, 6.5}}));
}

TEST_F(AsyncPeriodicTest, OverflowRefusesTheNewestValueAndKeepsTheCache) {
  storage.CountRecordBufferOverflow = 3;
  const std::vector<std::pair<int, int32_t>> adds = {
      {0, R::Ok}, {1, R::Ok}, {2, R::Ok}, {3, R::OverflowPeriodic}, {4, R::OverflowPeriodic}};
  for (const auto& [minute, code] : adds) {
    SCOPED_TRACE(minute);
    EXPECT_EQ(Add(p1, Minute(minute), minute + 0.5), code);
  }
  EXPECT_EQ(Cached(), 3);
  EXPECT_EQ(storage.LastErrorMessage,
            "Кэш записи периодичного архива \"" + arc->Name + "\" переполнен (3 значений): новые значения отвергаются");
  writer->Pass();
  EXPECT_EQ(Add(p1, Minute(5), 5.5), R::Ok);  // Room again; the refusals are counted in the log.
  EXPECT_EQ(storage.LastErrorMessage,
            "Кэш записи периодичного архива \"" + arc->Name + "\" отверг значений при переполнении: 2");
  writer->Pass();
  ASSERT_TRUE(arc->FlushBuffers());
  EXPECT_EQ(Blob(kTable, p1), Expected({{0, 0.5}, {1, 1.5}, {2, 2.5}, {5, 5.5}}));
}

TEST_F(AsyncPeriodicTest, ABadValueDoesNotHoldUpTheValuesBehindIt) {
  // Half a minute past: the checks of an add let it by (no time check), placing it fails.
  ASSERT_EQ(Add(p1, kDay + EncodeTime(0, 0, 30, 0), 9.5), R::Ok);
  ASSERT_EQ(Add(p1, Minute(1), 1.5), R::Ok);
  ASSERT_EQ(Add(p2, Minute(2), 2.5), R::Ok);

  storage.IsLostConnect = true;  // While the connection is lost the failing head waits.
  writer->Pass();
  writer->Pass();
  EXPECT_EQ(Cached(), 3);
  EXPECT_FALSE(TableExists(kTable));

  storage.IsLostConnect = false;  // Then it is given up and the values behind it go.
  writer->Pass();
  EXPECT_EQ(Cached(), 0);
  EXPECT_EQ(storage.LastErrorMessage, "Значение из кэша записи периодичного архива \"" + arc->Name + "\" (параметр " +
                                          std::to_string(p1) +
                                          ", время 05.03.24 00:00:30) не записано после 3 попыток и отброшено: "
                                          "0x80004005");
  ASSERT_TRUE(arc->FlushBuffers());
  EXPECT_EQ(Blob(kTable, p1), Expected({{1, 1.5}}));
  EXPECT_EQ(Blob(kTable, p2), Expected({{2, 2.5}}));
}

TEST_F(AsyncPeriodicTest, FlushesAgainWhileABufferCannotBeSaved) {
  ASSERT_EQ(Add(p1, Minute(0), 1.5), R::Ok);
  writer->Pass();
  temp.Execute("CREATE EXCEPTION \"NoSave\" 'no save';\nCOMMIT;\nSET TERM ^ ;\nCREATE TRIGGER \"NoSave_BU\" FOR \"" +
               kTable + "\" BEFORE UPDATE AS BEGIN EXCEPTION \"NoSave\"; END^\nSET TERM ; ^\nCOMMIT;\n");
  flusher->Pass();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(flusher->getCountFlush(), round);
    EXPECT_FALSE(flusher->getDone());
    EXPECT_EQ(flusher->getState(), TState::Flushing);
    EXPECT_EQ(Blob(kTable, p1), "");
    if (round == 1) flusher->Pass();
  }
  temp.Execute("DROP TRIGGER \"NoSave_BU\";\nCOMMIT;\n");
  flusher->Pass();
  EXPECT_TRUE(flusher->getDone());
  EXPECT_EQ(flusher->getState(), TState::WaitWake);
  EXPECT_EQ(Blob(kTable, p1), Expected({{0, 1.5}}));
}

TEST_F(AsyncPeriodicTest, ValuesOfHeldBlobsAreTakenAtOnceAndAFailedSaveHoldsOnlyItsOwnBuffer) {
  // The first values need their rows: through the cache, in one pass.
  ASSERT_EQ(Add(p1, Minute(0), 1.5), R::Ok);
  ASSERT_EQ(Add(p2, Minute(0), 2.5), R::Ok);
  ASSERT_EQ(Cached(), 2);
  writer->Pass();
  ASSERT_EQ(Cached(), 0);

  // Both blobs are held now: later values go straight into them, a mark follows them.
  int marksWritten = 0;
  TmavArcRecordsMark mark;
  mark.Write = [&](TmavArcBase&) { ++marksWritten; };
  ASSERT_EQ(Add(p1, Minute(1), 3.5), R::Ok);
  ASSERT_EQ(Add(p2, Minute(1), 4.5), R::Ok);
  arc->AddRecordsMark(std::move(mark));
  EXPECT_EQ(Cached(), 0);
  EXPECT_EQ(marksWritten, 0) << "its values are not saved yet";

  // p2's row can be neither made nor changed: the flush saves p1 and keeps p2 dirty, and the
  // mark waits.
  temp.Execute("CREATE EXCEPTION \"NoSave\" 'no save';\nCOMMIT;\nSET TERM ^ ;\nCREATE TRIGGER \"NoSave_BU\" FOR \"" +
               kTable + "\" BEFORE INSERT OR UPDATE AS BEGIN IF (NEW.\"IdParBook\" = " + std::to_string(p2) +
               ") THEN EXCEPTION \"NoSave\"; END^\nSET TERM ; ^\nCOMMIT;\n");
  EXPECT_FALSE(arc->FlushBuffers());
  EXPECT_EQ(Blob(kTable, p1), Expected({{0, 1.5}, {1, 3.5}}));
  EXPECT_EQ(Blob(kTable, p2), "");
  EXPECT_FALSE(arc->getListWritePar()->GetOverIdPar(p1)->getIsDirty());
  EXPECT_TRUE(arc->getListWritePar()->GetOverIdPar(p2)->getIsDirty());
  EXPECT_EQ(marksWritten, 0);

  temp.Execute("DROP TRIGGER \"NoSave_BU\";\nCOMMIT;\n");
  EXPECT_TRUE(arc->FlushBuffers());
  EXPECT_EQ(Blob(kTable, p2), Expected({{0, 2.5}, {1, 4.5}}));
  EXPECT_EQ(marksWritten, 1);
}

TEST_F(AsyncPeriodicTest, MarksDueAtOneFlushAreWrittenTogetherInTheirOrder) {
  ASSERT_EQ(Add(p1, Minute(0), 1.5), R::Ok);
  writer->Pass();
  ASSERT_EQ(Cached(), 0);
  std::vector<std::string> written;
  std::vector<int64_t> transactions;
  int committed = 0;
  const int ownerA = 0, ownerB = 0;
  auto mark = [&](const void* owner, std::string name) {
    TmavArcRecordsMark m;
    m.Owner = owner;
    m.Write = [&, name](TmavArcBase& in) {
      written.push_back(name);
      mav::db::Query q(in.getTransaction());
      q.ExecQuery("SELECT CURRENT_TRANSACTION FROM RDB$DATABASE");
      ASSERT_TRUE(q.Fetch());
      transactions.push_back(q.Fields(0).AsInt64());
    };
    m.Committed = nullptr;
    arc->AddRecordsMark(std::move(m));
  };
  ASSERT_EQ(Add(p1, Minute(1), 2.5), R::Ok);
  mark(&ownerA, "A1");
  ASSERT_EQ(Add(p1, Minute(2), 3.5), R::Ok);
  mark(&ownerB, "B1");
  ASSERT_EQ(Add(p1, Minute(3), 4.5), R::Ok);
  mark(&ownerA, "A2");
  // One that hands over after its commit runs whatever follows it.
  TmavArcRecordsMark chained;
  chained.Owner = &ownerA;
  chained.Committed = [&](TmavArcBase&) { ++committed; };
  arc->AddRecordsMark(std::move(chained));
  EXPECT_TRUE(written.empty());

  ASSERT_TRUE(arc->FlushBuffers());
  EXPECT_EQ(Blob(kTable, p1), Expected({{0, 1.5}, {1, 2.5}, {2, 3.5}, {3, 4.5}}));
  // Each in its order (a reader may keep several places), all in one transaction of their own.
  EXPECT_EQ(written, (std::vector<std::string>{"A1", "B1", "A2"}));
  ASSERT_EQ(transactions.size(), 3u);
  EXPECT_EQ(transactions[0], transactions[1]);
  EXPECT_EQ(transactions[1], transactions[2]);
  EXPECT_EQ(committed, 1);
  EXPECT_FALSE(arc->getTransaction().Active());
}

TEST_F(AsyncPeriodicTest, OfMarksOverwritingOneRowOfTheirOwnerOnlyTheLastIsWritten) {
  ASSERT_EQ(Add(p1, Minute(0), 1.5), R::Ok);
  writer->Pass();
  std::vector<std::string> written;
  int committed = 0;
  const int ownerA = 0, ownerB = 0;
  auto mark = [&](const void* owner, int64_t row, std::string name) {
    TmavArcRecordsMark m;
    m.Owner = owner;
    m.Row = row;
    m.Write = [&, name](TmavArcBase&) { written.push_back(name); };
    m.Committed = [&](TmavArcBase&) { ++committed; };
    arc->AddRecordsMark(std::move(m));
  };
  // owner, row (0: its own), name; one after each value.
  const std::vector<std::tuple<const void*, int64_t, std::string>> marks = {
      {&ownerA, 7, "A7 first"}, {&ownerB, 7, "B7"},  {&ownerA, 0, "A own"}, {&ownerA, 0, "A own again"},
      {&ownerA, 8, "A8"},       {&ownerA, 7, "A7 last"}};
  for (size_t i = 0; i < marks.size(); ++i) {
    ASSERT_EQ(Add(p1, Minute(static_cast<int>(i) + 1), 2.5), R::Ok);
    mark(std::get<0>(marks[i]), std::get<1>(marks[i]), std::get<2>(marks[i]));
  }
  ASSERT_TRUE(arc->FlushBuffers());
  EXPECT_EQ(written, (std::vector<std::string>{"B7", "A own", "A own again", "A8", "A7 last"}));
  EXPECT_EQ(committed, 6);
}

TEST_F(AsyncPeriodicTest, ARowAnotherWriterMakesAfterTheLoadIsMergedNotOverwritten) {
  ASSERT_EQ(Add(p1, Minute(0), 1.5), R::Ok);
  ASSERT_EQ(Add(p2, Minute(0), 2.5), R::Ok);
  writer->Pass();  // Both blobs loaded; neither row exists yet.
  ASSERT_EQ(Cached(), 0);
  // Another writer makes p1's row with a value of its own.
  std::string hex;
  for (const unsigned char c : Expected({{5, 9.5}})) {
    static const char digits[] = "0123456789ABCDEF";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  temp.Execute("INSERT INTO \"" + kTable + "\" (\"IdParBook\", \"Data1\") VALUES (" + std::to_string(p1) + ", x'" + hex +
               "');\nCOMMIT;\n");
  ASSERT_TRUE(arc->FlushBuffers());
  EXPECT_EQ(Blob(kTable, p1), Expected({{0, 1.5}, {5, 9.5}}));
  EXPECT_EQ(Blob(kTable, p2), Expected({{0, 2.5}}));
}

TEST_F(AsyncPeriodicTest, StopDrainsWithinItsBoundThenFlushes) {
  // Each case writes five values on a day of its own; a row costs the given fake time.
  struct Case {
    const char* name;
    uint32_t costMs;
    int written;
  };
  const std::vector<Case> cases = {
      {"quick rows: all written", 0, 5},
      {"a second a row: the three-second bound leaves two", 1000, 3},
  };
  storage.WriteTimeLimit = 500;
  mav::ManualClock clock(mav::Now(), 0);
  mav::ScopedClock scoped(clock);
  auto* cache = arc->getCachedWrite();
  const auto write = cache->OnWrite;
  // The cache's own write comes back before the clock goes, whatever happens.
  struct Restore {
    TmavArcListPeriodicCachedWrite* cache;
    TmavArcListPeriodicCachedWrite::WriteCallback write;
    ~Restore() { cache->OnWrite = write; }
  } restore{cache, write};
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    if (i > 0) {
      ASSERT_TRUE(storage.StartWriteData(kGuid, true, false));
    }
    cache->OnWrite = [&clock, &write, cost = c.costMs](TmavArcPeriodicDataRowA& row) {
      clock.Advance(cost);
      return write(row);
    };
    const mav::TDateTime day = kDay + static_cast<double>(i);
    for (int minute = 0; minute < 5; ++minute)
      ASSERT_EQ(Add(p1, day + EncodeTime(0, minute, 0, 0), minute + 0.5), R::Ok);
    storage.LastErrorMessage.clear();
    ASSERT_TRUE(storage.StopWriteData(kGuid));
    EXPECT_EQ(arc->getWriteThread(), nullptr);
    EXPECT_EQ(arc->getFlushThread(), nullptr);
    EXPECT_EQ(Cached(), 5 - c.written);
    std::string expected(1100, '\0');
    for (int minute = 0; minute < c.written; ++minute)
      expected.replace(mav::test::AnalogOffset(minute), mav::test::AnalogRecordSize,
                       mav::test::RecordBytes(TmavArcPeriodicAnalogDataRecord(minute + 0.5)));
    EXPECT_EQ(Blob(arc->GetNameTable(day), p1), expected);
    EXPECT_EQ(storage.LastErrorMessage, c.written == 5
                                            ? std::string()
                                            : "Не сохранены данные периодичного архива \"" + arc->Name +
                                                  "\": значений " + std::to_string(5 - c.written) +
                                                  " (параметров 0, из кэша " + std::to_string(5 - c.written) + ")");
  }
}

// The same archive over a forwarder whose database connection the test cuts.
class AsyncPeriodicCutTest : public AsyncPeriodicTest {
protected:
  bool OpenStorage() override { return storage.Open(server.Host(), temp.Dir(), "", "", ""); }
  mav::test::ForwardedServer server{"127.0.0.7"};
};

TEST_F(AsyncPeriodicCutTest, StopWithTheDatabaseGoneEndsAndReportsWhatItCouldNotWrite) {
  ASSERT_EQ(Add(p1, Minute(0), 1.5), R::Ok);
  writer->Pass();  // Placed in p1's buffer, not yet saved.
  // p1's second value goes straight into the buffer holding its blob; p2's needs its row and waits.
  ASSERT_EQ(Add(p1, Minute(1), 2.5), R::Ok);
  ASSERT_EQ(Add(p2, Minute(0), 3.5), R::Ok);
  ASSERT_EQ(Cached(), 1);

  server.StopMain();
  QElapsedTimer elapsed;
  elapsed.start();
  ASSERT_TRUE(storage.StopWriteData(kGuid));
  // p2's value stays cached; p1's buffer cannot be saved.
  EXPECT_LT(elapsed.elapsed(), qint64{TmavArcPeriodicArc::StopDrainLimit} + arc->ReopenDelayMs + 2000);
  EXPECT_TRUE(storage.IsLostConnect);
  EXPECT_EQ(Cached(), 1);
  EXPECT_EQ(storage.LastErrorMessage,
            "Не сохранены данные периодичного архива \"" + arc->Name + "\": значений 3 (параметров 1, из кэша 1)");
  EXPECT_EQ(Blob(kTable, p1), "");
}

}  // namespace
