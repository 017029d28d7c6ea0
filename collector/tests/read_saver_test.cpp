// The record saver against a fresh storage on the real server, writing asynchronously as the
// collection server does.
#include "collector/read_saver.h"

#include <gtest/gtest.h>

#include <memory>

#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "collector_fixture.h"
#include "db/query.h"
#include "kernel/tests/kernel_fixture.h"
#include "periodic_blob.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"
#include "test_family.h"

namespace mavArc::test {
namespace {

using mav::EncodeDateTime;

// Runs the record saver end to end: records go in through the mavArcRead functions, a writing pass
// stores them, and the tests read the database back over a connection of their own. The fixture
// builds one parameter, two periodic and three non-periodic archives, starts asynchronous writing
// and gives the tests two reading archives, first and second. Records wait in the storage's cache
// until a pass runs, so a test usually sets a mark behind its records and waits for the callback
// before it looks at the tables. The context, the storage and the server are shared by these
// steps, which is why set-up and tear-down keep a fixed order.
class ReadSaverTest : public ContextTest {
protected:
  void SetUp() override {
    mav::test::EnsureApplication();
    ContextTest::SetUp();
    Config().Reading = true;
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
    auto* par = storage.getListPar()->AddToStorage("Давление", "P1", 1, 0, 100, 0, false, "");
    ASSERT_NE(par, nullptr) << storage.LastErrorMessage;
    parId = par->Id;
    auto* periodic = storage.getListPeriodicArc();
    // One-minute records in blobs of 1100 bytes. The tests count 100 minutes to a blob, so a
    // record takes 11 bytes, and the size checks below depend on this 1100.
    ASSERT_TRUE(periodic->AddToStorage("", taPeriodicAnalog, tpMinute, 1, 1100, 30, false, 3, "", 1, false, true, tprDay));
    ASSERT_TRUE(periodic->AddToStorage("", taPeriodicCounter, tpMinute, 1, 1100, 30, false, 3, "", 1, false, true, tprDay));
    auto* book = storage.getListNoPeriodicArc();
    for (auto type : {taEvent, taNoPeriodicAnalog, taNoPeriodicCounter})
      ASSERT_TRUE(book->AddToStorage("", type, 0, false, 3, "", false, true, tprDay)) << storage.LastErrorMessage;
    // The books reload after their change notices; then they must stay as they are.
    mav::test::WaitFor([] { return false; }, 300);
    // The returned books are not used. The calls are made while AutoReloadObjects is still on, so
    // that a reload left over from the additions above happens here and not in the middle of a
    // test.
    storage.getListPeriodicArc();
    storage.getListNoPeriodicArc();
    storage.getListPar();
    storage.AutoReloadObjects = false;
    ASSERT_TRUE(storage.StartWriteData(mavArcGuidHulmServer, true, false)) << storage.LastErrorMessage;
    // Long enough that a pass is not cut short by time; the test of marks between records lowers
    // it to 5.
    storage.WriteTimeLimit = 60000;
    // The saver functions receive an archive but no storage, so the context has to name it before
    // a record is added.
    context->Storage = &storage;
    server = std::make_unique<TestServer>(nullptr, 5, 0, 33285);
    first = NewArc(1);
    second = NewArc(2);
  }
  // Undoes SetUp from the users down to the storage: the context lets go of it, the reading
  // archives go with their server, then writing stops, and the storage is closed last.
  void TearDown() override {
    context->Storage = nullptr;
    server.reset();
    storage.StopWriteData(mavArcGuidHulmServer);
    storage.Close();
    ContextTest::TearDown();
  }
  // The fixture keeps a plain pointer and never deletes the archive; it is handed to the server.
  // Reading must be on, since the saver turns records away from an archive that is not reading.
  TestArc* NewArc(int id) {
    auto* arc = new TestArc(server.get(), id, "пер_5мин", true);
    server->Add(arc);
    arc->Reading = true;
    return arc;
  }
  // Gives the first column of the first row as text, or an empty string when there is no row. The
  // separate connection and read transaction see committed data only, so a value found here has
  // really left the writer's transaction.
  std::string Scalar(const std::string& sql) {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    q.ExecQuery(sql);
    return q.Fetch() ? q.Fields(0).AsString() : "";
  }
  // A day's table may not exist until its first record is written, and selecting from a missing
  // table would fail. The system catalogue is asked first and a missing table counts as 0, which
  // lets the waits poll from the start.
  int Rows(const std::string& table) {
    if (Scalar("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + table + "'") == "0") return 0;
    return std::stoi(Scalar("SELECT COUNT(*) FROM \"" + table + "\""));
  }
  //! The blob of 11:00 (minute 660: the seventh blob of 100 minutes).
  std::string Blob(const std::string& table) { return mav::test::StoredBlob(temp.Path(), table, 7, parId); }
  //! A mark after the records given so far; true once it was stored.
  std::shared_ptr<bool> Mark(TestArc* arc, std::function<void()> also = {}) {
    // Shared between caller and callback, because the callback may run long after Mark has
    // returned, or already inside the call when nothing is waiting.
    auto stored = std::make_shared<bool>(false);
    mavArcReadSaveMark(arc, [stored, also](TmavArcBase*) {
      *stored = true;
      if (also) also();
    });
    return stored;
  }

  // Members are destroyed in reverse order: the server goes before the storage, and the storage
  // before the temporary directory that holds its database.
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  TmavArcIBStorage storage;
  int32_t parId = 0;
  std::unique_ptr<TestServer> server;
  TestArc* first = nullptr;
  TestArc* second = nullptr;
  const TmavOPCQuality good{TmavOPCQuality::QualityGood};
};

TEST_F(ReadSaverTest, EachRecordKindLandsAndTheMarkWaitsForItsRecords) {
  const auto t = EncodeDateTime(2026, 3, 14, 11, 0, 0, 0);
  mavArcReadAddPeriodicAnalog(first, "P1", 1, t, 12.5, 100);
  mavArcReadAddPeriodicCounter(first, "P1", 1, t, 42, 100);
  mavArcReadAddNoPeriodicAnalog(first, "P1", 1, t, 1.5, good);
  mavArcReadAddNoPeriodicCounter(first, "P1", 1, t, 7, good);
  mavArcReadAddEvent(first, "P1", 1, t, 3, good);
  EXPECT_EQ(Texts(*first), std::vector<std::string>{});
  // The mark of the periodic analog archive's records runs only once they are in the database.
  std::string blobAtMark = "none";
  const auto stored = Mark(first, [&] { blobAtMark = Blob("mavD_PA_00_01_00S14_03_26"); });
  // No writing pass has had a chance to run since the records were added, so the mark must still
  // be pending.
  EXPECT_FALSE(*stored);
  EXPECT_EQ(mavArcReadPendingMarks(), 1);
  ASSERT_TRUE(mav::test::WaitFor([&] { return *stored; }, mav::test::kEventWaitMs));
  EXPECT_EQ(blobAtMark.size(), 1100u);
  // Stops the test before substr, which throws when its start lies past the end, as it would for
  // the initial "none".
  ASSERT_EQ(blobAtMark.size(), 1100u);
  // 11:00 is minute 660; blob 7 holds minutes 600 to 699, so the record sits at index 60.
  EXPECT_EQ(blobAtMark.substr(mav::test::AnalogOffset(60), mav::test::AnalogRecordSize), mav::test::RecordBytes(TmavArcPeriodicAnalogDataRecord(12.5, 100)));
  // The mark's callback looked at the analog blob alone, so the other four kinds get a wait of
  // their own.
  ASSERT_TRUE(mav::test::WaitFor(
      [&] {
        return Rows("mavD_NA_14_03_26") == 1 && Rows("mavD_NC_14_03_26") == 1 && Rows("mavD_EV_14_03_26") == 1 &&
               Rows("mavD_PC_00_01_00S14_03_26") == 1;
      },
      mav::test::kEventWaitMs));
  // The cast makes the text a plain integer, whatever way the column's own type would be printed.
  EXPECT_EQ(Scalar("SELECT CAST(\"Value\" AS INTEGER) FROM \"mavD_EV_14_03_26\""), "3");
  EXPECT_EQ(Scalar("SELECT CAST(\"Value\" AS INTEGER) FROM \"mavD_NC_14_03_26\""), "7");
  // Nothing added since: the next mark is stored at once.
  EXPECT_TRUE(*Mark(first));
}

// One values object takes three minutes of an answer while P2 appears in the book and the book is
// then reloaded. A parameter remembered from an earlier minute, whether missing or found, must not
// be used once the book has changed.
TEST_F(ReadSaverTest, AnAnswersValuesFollowTheParameterBookWhenItChanges) {
  const auto t = EncodeDateTime(2026, 3, 14, 11, 0, 0, 0);
  // Date-times count in days, so a minute is 1/1440.
  const double minute = 1.0 / 1440;
  TmavArcReadPeriodicValues values(first, taPeriodicAnalog, 1);
  values.AddAnalog(0, "P1", t, 1.5, 100);
  values.AddAnalog(1, "P2", t, 2.5, 100);  // Not in the storage yet.
  auto* p2 = storage.getListPar()->AddToStorage("Расход", "P2", 1, 0, 100, 0, false, "");
  ASSERT_NE(p2, nullptr) << storage.LastErrorMessage;
  // Copied now because the reload below replaces the parameter objects, after which p2 must not be
  // touched.
  const int32_t p2Id = p2->Id;
  values.AddAnalog(0, "P1", t + minute, 3.5, 100);
  values.AddAnalog(1, "P2", t + minute, 4.5, 100);
  // A reload replaces every parameter object.
  storage.getListPar()->Reload();
  values.AddAnalog(0, "P1", t + 2 * minute, 5.5, 100);
  values.AddAnalog(1, "P2", t + 2 * minute, 6.5, 100);
  EXPECT_EQ(Texts(*first), std::vector<std::string>{"В хранилище не создан параметр с кодом \"P2\""});

  const auto stored = Mark(first);
  ASSERT_TRUE(mav::test::WaitFor([&] { return *stored; }, mav::test::kEventWaitMs));
  const std::string table = "mavD_PA_00_01_00S14_03_26";
  const auto record = [](double v) { return mav::test::RecordBytes(TmavArcPeriodicAnalogDataRecord(v, 100)); };
  const std::string p1Blob = Blob(table), p2Blob = mav::test::StoredBlob(temp.Path(), table, 7, p2Id);
  ASSERT_EQ(p1Blob.size(), 1100u);
  ASSERT_EQ(p2Blob.size(), 1100u);
  // The second argument is a length: the offset of record 3 equals the size of three records, here
  // minutes 660 to 662.
  EXPECT_EQ(p1Blob.substr(mav::test::AnalogOffset(60), mav::test::AnalogOffset(3)), record(1.5) + record(3.5) + record(5.5));
  // Minute 660 of P2 came before the parameter existed. Its value was dropped, not kept for later,
  // and the slot stays zero bytes.
  EXPECT_EQ(p2Blob.substr(mav::test::AnalogOffset(60), mav::test::AnalogRecordSize), std::string(mav::test::AnalogRecordSize, '\0'));
  EXPECT_EQ(p2Blob.substr(mav::test::AnalogOffset(61), mav::test::AnalogOffset(2)), record(4.5) + record(6.5));
}

TEST_F(ReadSaverTest, AMarkIsStoredWhileLaterRecordsStillWait) {
  // Each look at the tick count takes a millisecond and passes have 5: a pass goes on only to
  // reach a mark, so the events after the mark are still in the cache when it is stored.
  struct CountingClock : mav::Clock {
    mav::TDateTime now = 0;
    mutable uint32_t ticks = 0;
    mav::TDateTime Now() const override { return now; }
    // Time passes only by being asked for: a limit of 5 is used up after about five looks, however
    // fast the machine is. The counter is mutable because the method is const.
    uint32_t TickCount() const override { return ++ticks; }
  } counting;
  // Read before the clock is swapped, so the date stays the one in force and 14 March remains
  // inside the archives' window. The clock is declared before its scope object and so outlives it.
  counting.now = mav::Now();
  mav::ScopedClock scoped{counting};
  storage.WriteTimeLimit = 5;
  auto* events = storage.getListNoPeriodicArc()->GetArcOverType(taEvent);
  const auto day = EncodeDateTime(2026, 3, 14, 0, 0, 0, 0);
  // Second 39600 of the day is 11:00:00, so event i falls i seconds later: event 2000 at 11:33:20,
  // event 3999 at 12:06:39. Distinct times let the row count be compared with the number added.
  const auto addEvents = [&](int from, int to) {
    for (int i = from; i < to; ++i)
      mavArcReadAddEvent(first, "P1", 1, day + (39600 + i) / 86400.0, static_cast<uint16_t>(i % 2), good);
  };
  // The value is half the minute number, so minute 59 holds 29.5 and a record in the wrong slot
  // would show.
  const auto addValues = [&](int from, int to) {
    for (int minute = from; minute < to; ++minute)
      mavArcReadAddPeriodicAnalog(second, "P1", 1, day + minute / 1440.0, minute * 0.5, 100);
  };
  addEvents(0, 2000);
  addValues(0, 60);
  bool eventsStored = false, inTransaction = false, valuesStored = false;
  int waitingAtMark = -1;
  std::string blobAtMark;
  mavArcReadSaveMark(first, [&](TmavArcBase* archive) {
    eventsStored = true;
    // Checked inside the callback, as the transaction's state at that moment is the point: work
    // done by the callback can be committed together with the records before the mark.
    inTransaction = archive == events && archive->getTransaction().Active();
  });
  mavArcReadSaveMark(second, [&](TmavArcBase*) {
    valuesStored = true;
    // Blob 1 covers minutes 0 to 99. It also takes part of the values added after the mark, so
    // only minutes 0 to 59 are certain to be in it here.
    blobAtMark = mav::test::StoredBlob(temp.Path(), "mavD_PA_00_01_00S14_03_26", 1, parId);
  });
  EXPECT_EQ(mavArcReadPendingMarks(), 2);
  addEvents(2000, 4000);
  addValues(60, 120);
  ASSERT_TRUE(mav::test::WaitFor(
      [&] {
        // Sampled once, at the first look after the mark was stored; -1 means not yet taken. Later
        // looks would find the cache drained further.
        if (eventsStored && waitingAtMark < 0) waitingAtMark = events->getCachedWrite()->getCount();
        return eventsStored;
      },
      mav::test::kEventWaitMs));
  // The mark went into the transaction of the pass that wrote the 2000 events before it, and the
  // events after it did not hold it back.
  EXPECT_TRUE(inTransaction);
  EXPECT_GT(waitingAtMark, 0);
  // At least 2000, not exactly: passes may already have written some of the later events.
  EXPECT_GE(Rows("mavD_EV_14_03_26"), 2000);
  // The periodic mark follows the save of the blob with the minutes before it.
  ASSERT_TRUE(mav::test::WaitFor([&] { return valuesStored; }, mav::test::kEventWaitMs));
  ASSERT_GE(blobAtMark.size(), mav::test::AnalogOffset(60));
  for (int minute : {0, 59})
    EXPECT_EQ(blobAtMark.substr(mav::test::AnalogOffset(minute), mav::test::AnalogRecordSize),
              mav::test::RecordBytes(TmavArcPeriodicAnalogDataRecord(minute * 0.5, 100)))
        << "minute " << minute;
  ASSERT_TRUE(mav::test::WaitFor([&] { return Rows("mavD_EV_14_03_26") == 4000; }, mav::test::kEventWaitMs));
  EXPECT_EQ(mavArcReadPendingMarks(), 0);
}

// A report is remembered by code and task together, not by archive. X9 is therefore told to first
// alone, while P1 of task 2 is a new report although P1 of task 1 exists.
TEST_F(ReadSaverTest, AnUnknownCodeIsReportedOnceAcrossArchives) {
  const auto t = EncodeDateTime(2026, 3, 14, 11, 0, 0, 0);
  mavArcReadAddEvent(first, "X9", 1, t, 1, good);
  mavArcReadAddEvent(second, "X9", 1, t, 1, good);
  mavArcReadAddEvent(first, "X9", 1, t, 1, good);
  EXPECT_EQ(mavArcReadGetPar(second, "P1", 2), nullptr);  // another task: another parameter
  EXPECT_EQ(Texts(*first), std::vector<std::string>{"В хранилище не создан параметр с кодом \"X9\""});
  EXPECT_EQ(Texts(*second), std::vector<std::string>{"В хранилище не создан параметр с кодом \"P1\""});
  EXPECT_EQ(first->getListHistory().Get(0)->Type, esWarning);
  EXPECT_FALSE(first->getListHistory().Get(0)->Alarm);
  EXPECT_NE(mavArcReadGetPar(first, "P1", 1), nullptr);
}

TEST_F(ReadSaverTest, SelectiveReadKeepsItsSpanAndEndsAfterIt) {
  Config().SelectiveFrom = EncodeDateTime(2026, 3, 14, 10, 0, 0, 0);
  Config().SelectiveTo = EncodeDateTime(2026, 3, 14, 11, 0, 0, 0);
  first->Selective = true;
  struct Case {
    int hour, minute;
    bool saved;
  };
  // The order matters: 9:59 is merely skipped, but 11:01 lies past the end and finishes the
  // selective read, so it has to come last.
  for (const Case& c : {Case{9, 59, false}, Case{10, 30, true}, Case{11, 1, false}}) {
    const auto t = EncodeDateTime(2026, 3, 14, c.hour, c.minute, 0, 0);
    EXPECT_EQ(mavArcReadCheckSelectiveTime(first, t), c.saved) << c.hour << ":" << c.minute;
  }
  // The record after the end switched the selective read off; it stops at the next alarm pass.
  EXPECT_FALSE(first->IsActive());
  EXPECT_FALSE(first->Reading);
  // The alarm list is run by hand in the predicate, since the stop is carried out there and not by
  // the call that met the late record.
  ASSERT_TRUE(mav::test::WaitFor(
      [&] {
        mav::GlobalListTimerAlarm().CheckAllExecute();
        return !first->Selective;
      },
      mav::test::kEventWaitMs));
  EXPECT_EQ(Texts(*first).back(), "Остановлен: Выборочное вычитывание закончено");
  EXPECT_TRUE(mavArcReadCheckSelectiveTime(second, EncodeDateTime(2026, 3, 14, 9, 0, 0, 0)));  // not selective
  // Reading is checked for an ordinary archive too: the same time that was just accepted is now
  // refused.
  second->Reading = false;
  EXPECT_FALSE(mavArcReadCheckSelectiveTime(second, EncodeDateTime(2026, 3, 14, 9, 0, 0, 0)));

  second->Reading = true;
  second->Selective = true;
  // The same span through the real add call: 9:59 must be dropped and 10:30 stored. Neither is
  // past the end, so the archive keeps reading and its mark can follow.
  for (int minute : {59, 30}) mavArcReadAddEvent(second, "P1", 1, EncodeDateTime(2026, 3, 14, minute == 59 ? 9 : 10, minute, 0, 0), 5, good);
  const auto stored = Mark(second);
  ASSERT_TRUE(mav::test::WaitFor([&] { return *stored; }, mav::test::kEventWaitMs));
  EXPECT_EQ(Rows("mavD_EV_14_03_26"), 1);
  // Hour and minute joined into one number, 10 * 100 + 30 = 1030, show which of the two events was
  // stored.
  EXPECT_EQ(Scalar("SELECT EXTRACT(HOUR FROM \"DateTime\") * 100 + EXTRACT(MINUTE FROM \"DateTime\") FROM \"mavD_EV_14_03_26\""),
            "1030");
}

// A refused record differs from an unknown code: it is an error with an alarm, lights the
// indicator and sets ErrorMark. It also voids the mark that follows, so that a position is not
// recorded as saved beyond lost data.
TEST_F(ReadSaverTest, ARefusedRecordIsAnErrorWithAlarmAndItsMarkStaysBehind) {
  int lit = 0;
  context->ErrorIndicator = [&] { ++lit; };
  const auto old = EncodeDateTime(2026, 3, 1, 10, 0, 0, 0);  // before the three days' window
  mavArcReadAddEvent(first, "P1", 1, old, 1, good);
  ASSERT_EQ(Texts(*first).size(), 1u);
  const std::string text = Texts(*first)[0];
  // rfind with position 0 tests for a prefix. The storage's own message between the quotes is left
  // open.
  EXPECT_EQ(text.rfind("Ошибка записи данных в хранилище с датой 01.03.26 10:00:00 : \"", 0), 0u) << text;
  EXPECT_EQ(text.back(), '"');
  EXPECT_TRUE(first->getListHistory().Get(0)->Alarm);
  EXPECT_EQ(first->getListHistory().Get(0)->Type, esError);
  EXPECT_TRUE(first->ErrorMark);
  EXPECT_EQ(lit, 1);
  EXPECT_TRUE(first->Reading);  // reading goes on
  EXPECT_FALSE(*Mark(first));    // the mark behind the refused record is not stored
  // The mark was discarded, not queued: nothing is left that could store it later.
  EXPECT_EQ(mavArcReadPendingMarks(), 0);

  // A good record on the error-marked archive refreshes its view; a mark after it is stored.
  int changes = 0;
  // Set only now, so the count covers the good record and not the refusal before it.
  first->OnChanged = [&](bool) { ++changes; };
  mavArcReadAddEvent(first, "P1", 1, EncodeDateTime(2026, 3, 14, 11, 0, 0, 0), 2, good);
  EXPECT_EQ(changes, 1);
  // A good record does not clear the error mark, though it does let later marks through again.
  EXPECT_TRUE(first->ErrorMark);
  const auto stored = Mark(first);
  ASSERT_TRUE(mav::test::WaitFor([&] { return *stored; }, mav::test::kEventWaitMs));
  EXPECT_EQ(Rows("mavD_EV_14_03_26"), 1);
  // Both callbacks refer to local counters of this test, while the archive and the context live on
  // into TearDown, so they are removed first.
  first->OnChanged = {};
  context->ErrorIndicator = {};
}

}  // namespace
}  // namespace mavArc::test
