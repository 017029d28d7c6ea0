/*
 * Tests the periodic archive against a temporary database: how a record's time picks its table,
 * blob column and byte slot, and when a buffered blob reaches storage. The fixture opens a storage
 * with one parameter; a write test books its archives, starts writing, adds records and compares
 * the stored blob with bytes it builds itself. Records wait in a per-parameter buffer until it
 * moves to another blob, is flushed or committed, or writing stops, so stored data is read after
 * one of these. Further tests cover refused times, failed loads and saves, array writes and the
 * book that creates and reloads archives.
 */
#include "archive/periodic_arc.h"

#include <gtest/gtest.h>

#include <thread>

#include <chrono>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <memory>

#include "archive/arc_result_codes.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "db/query.h"
#include "platform/clock.h"
#include "storage/ib_storage.h"
#include "event_loop.h"
#include "periodic_blob.h"
#include "storage_fixture.h"

using namespace mavArc;
using mav::EncodeDate;
using mav::EncodeDateTime;
namespace R = ArcWriteResult;

namespace {

using mav::test::RecordBytes;

// A blob buffer whose load can be made to fail, as a transient read error would.
class FlakyWritePar : public TmavArcWriteParPeriodic {
public:
  FlakyWritePar(TmavArcPeriodicArc* arc, int32_t id, const bool& fail) : TmavArcWriteParPeriodic(arc, id), Fail(fail) {}
  // Returning false leaves data untouched and skips the base read, so the archive sees a failed
  // load and not an empty blob.
  bool GetRecordStream(const std::string& name, int32_t blob, std::vector<uint8_t>& data) override {
    if (Fail) return false;
    return TmavArcWriteParPeriodic::GetRecordStream(name, blob, data);
  }
  // A reference, not a copy: changing the archive's flag later also reaches buffers that already
  // exist. The archive must outlive its buffers' use of it.
  const bool& Fail;
};

class FlakyArc : public TmavArcPeriodicArc {
public:
  using TmavArcPeriodicArc::TmavArcPeriodicArc;
  bool FailLoad = false;

protected:
  // Passes the member itself, so FlakyWritePar binds to this archive's FailLoad and follows each
  // change a test makes to it.
  TmavArcWriteParPeriodic* NewWritePar(int32_t id) override { return new FlakyWritePar(this, id, FailLoad); }
};

class PeriodicArcTest : public ::testing::Test {
protected:
  // Google Test skips the test body when an ASSERT fails here, but still runs TearDown.
  void SetUp() override {
    mav::test::EnsureApplication();
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
    par = storage.getListPar()->AddToStorage("Температура", "T1", 1, 0, 100, 0, false, "");
    ASSERT_NE(par, nullptr) << storage.LastErrorMessage;
  }
  // Runs after every test, including those that never started writing or already stopped it, so
  // the stop has to cope with both. Stopping comes before closing because it is the last chance to
  // save dirty buffers.
  void TearDown() override {
    storage.StopWriteData(mavArcGuidProxy);
    storage.Close();
  }
  // Size 0 lets the book choose the blob size, missing 0 sets no time window and missing -1 asks
  // for the default depth. A failed add is recorded with EXPECT, since ASSERT cannot be used in a
  // function that returns a value, so a null pointer can reach the caller.
  TmavArcPeriodicArc* Add(TmavArcEnumTypeArc type, TmavArcEnumTypePeriod tp, int period, int size = 0,
                          int missing = 0) {
    TmavArcPeriodicArc* arc = storage.getListPeriodicArc()->AddToStorage("", type, tp, period, size, 30, false, missing,
                                                                         "", 300, false, false, tprDay);
    EXPECT_NE(arc, nullptr) << storage.LastErrorMessage;
    return arc;
  }
  // The ASSERT ends only this helper on failure; the calling test carries on. Tests book their
  // archives before calling it.
  void StartWrite() { ASSERT_TRUE(storage.StartWriteData(mavArcGuidProxy, false, false)); }
  // The stored blob over a connection of its own ("" for a missing row or a null blob).
  std::string Blob(const std::string& table, int column, int id) {
    // A separate connection sees only committed data, so this shows what would survive the writer,
    // not what its buffers hold.
    return mav::test::StoredBlob(temp.Path(), table, column, id);
  }
  // A trigger that makes every update of a table fail.
  static std::string NoSaveTrigger(const std::string& name, const std::string& table) {
    // The trigger body contains semicolons, so the script switches the terminator to ^ around it
    // and back. The exception "NoSave" must already exist, and so must the table. Only updates
    // fail: creating tables and inserting rows still work.
    return "SET TERM ^ ;\nCREATE TRIGGER \"" + name + "\" FOR \"" + table +
           "\" BEFORE UPDATE AS BEGIN EXCEPTION \"NoSave\"; END^\nSET TERM ; ^\nCOMMIT;\n";
  }

  // Members are destroyed in reverse order, so the storage goes first, then the temporary database
  // it used, then the program root.
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  TmavArcIBStorage storage;
  TmavArcPar* par = nullptr;
};

// An analog record takes 11 bytes and a counter record 7. The blob size is cut to whole records,
// the table holds one day's records, and the blob count is rounded up. For one-second analogs:
// 4096 becomes 4092, which is 372 records; 86400 records take 950400 bytes and need 233 blobs, the
// last partly used.
TEST_F(PeriodicArcTest, DerivedSizes) {
  struct Case {
    TmavArcEnumTypeArc type;
    TmavArcEnumTypePeriod tp;
    int period, field;
    // For periods of a day or longer a table holds a single record, so a field of 20 bytes shrinks
    // to 11. Their interval counts each period unit as one day: three years give 3 * 86400 =
    // 259200, so it is no measure of the real calendar length.
    int corrected, perBlob, table, interval, blobs;
  } cases[] = {
      {taPeriodicAnalog, tpSecond, 1, 4096, 4092, 372, 950400, 1, 233},
      {taPeriodicCounter, tpMinute, 30, 1024, 1022, 146, 336, 1800, 1},
      {taPeriodicAnalog, tpMinute, 1, 1100, 1100, 100, 15840, 60, 15},
      {taPeriodicAnalog, tpHour, 2, 100, 99, 9, 132, 7200, 2},
      {taPeriodicCounter, tpDay, 1, 7, 7, 1, 7, 86400, 1},
      {taPeriodicAnalog, tpQuartal, 1, 11, 11, 1, 11, 86400, 1},
      {taPeriodicAnalog, tpYear, 3, 20, 11, 1, 11, 259200, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tp) + "/" + std::to_string(c.period));
    TmavArcPeriodicArc arc(&storage, 99, "x", c.type, c.tp, c.period, c.field, 300, 0, false, 0, "", false, false,
                           tprDay);
    EXPECT_EQ(arc.CorrectSizeDataFieldA(c.field), c.corrected);
    EXPECT_EQ(arc.GetCountRecordsInBlob(), c.perBlob);
    EXPECT_EQ(arc.GetSizeDataTable(), c.table);
    EXPECT_EQ(arc.GetIntervalSecData(), c.interval);
    EXPECT_EQ(arc.GetCountBlobFields(), c.blobs);
  }
  // A period of zero has no valid interval, and the constructor refuses it by throwing instead of
  // leaving a half-made archive.
  EXPECT_THROW(TmavArcPeriodicArc(&storage, 1, "x", taPeriodicAnalog, tpSecond, 0, 4096, 300, 0, false, 0, "", false,
                                  false, tprDay),
               mav::Exception);
}

// Two writers making the same new day table at once: the second waits for the other's table,
// completes what is missing and places its value.
TEST_F(PeriodicArcTest, ATableBeingMadeByAnotherWriterIsWaitedFor) {
  TmavArcPeriodicArc* arc = Add(taPeriodicAnalog, tpDay, 1);
  ASSERT_NE(arc, nullptr);
  StartWrite();
  mav::db::Database db;
  db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
  mav::db::Transaction tr(db);
  // The table is created inside this transaction and stays uncommitted, so the archive's own
  // attempt to make it runs into the pending one.
  tr.Start(mav::db::trWriteWait);
  mav::db::Query(tr).ExecQuery("CREATE TABLE \"mavD_PA_01D05_03_24\" (\"IdParBook\" INTEGER NOT NULL, "
                               "\"IdEdit\" BIGINT, \"Data1\" \"mavBlob\", "
                               "CONSTRAINT \"mavD_PA_01D05_03_24_PK\" PRIMARY KEY (\"IdParBook\"))");
  // The delay gives the main thread time to reach the conflict before the commit releases it. The
  // main thread does not touch the transaction again until the join.
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tr.Commit();
  });
  const int32_t result = arc->AddRecordAnalog(par, EncodeDate(2024, 3, 5), 2.5, 0, false, false);
  // Joined before any ASSERT: a failed ASSERT returns from the test, and destroying a thread that
  // is still joinable ends the whole program.
  other.join();
  ASSERT_EQ(result, R::Ok) << storage.LastErrorMessage;
  ASSERT_TRUE(arc->FlushBuffers());
  EXPECT_EQ(Blob("mavD_PA_01D05_03_24", 1, par->Id), RecordBytes(TmavArcPeriodicAnalogDataRecord(2.5, 0)));
}

// Each value lands, byte for byte, in the right table, blob column and slot; the rest stays zero.
TEST_F(PeriodicArcTest, WritesRecordsIntoTheirSlotsAfterFlush) {
  // The slot is the time since midnight divided by the period. Second 372 is the first record
  // beyond 372 per blob, so it opens column 2 at offset 0. With 100 records per blob, minute 600
  // opens column 7. At two-minute steps 00:10 is slot 5, offset 55; for half-hour counters 23:30
  // is slot 47, offset 329.
  struct Case {
    TmavArcEnumTypeArc type;
    TmavArcEnumTypePeriod tp;
    int period, field;
    mav::TDateTime time;
    // The name carries the archive kind, the period and the date of the record, so each case gets
    // a table of its own.
    const char* table;
    int column, offset, blobSize;
  } cases[] = {
      {taPeriodicAnalog, tpSecond, 1, 4096, EncodeDateTime(2024, 3, 5, 0, 6, 12, 0), "mavD_PA_00_00_01S05_03_24", 2, 0, 4096},
      {taPeriodicAnalog, tpMinute, 1, 1100, EncodeDateTime(2024, 3, 5, 10, 0, 0, 0), "mavD_PA_00_01_00S05_03_24", 7, 0, 1100},
      {taPeriodicAnalog, tpMinute, 2, 1100, EncodeDateTime(2024, 3, 5, 0, 10, 0, 0), "mavD_PA_00_02_00S05_03_24", 1, 55, 1100},
      {taPeriodicCounter, tpMinute, 30, 0, EncodeDateTime(2024, 3, 5, 23, 30, 0, 0), "mavD_PC_00_30_00S05_03_24", 1, 329, 336},
      {taPeriodicAnalog, tpDay, 1, 0, EncodeDate(2024, 3, 5), "mavD_PA_01D05_03_24", 1, 0, 11},
      {taPeriodicCounter, tpMonth, 1, 0, EncodeDate(2024, 3, 1), "mavD_PC_01M01_03_24", 1, 0, 7},
      {taPeriodicAnalog, tpQuartal, 1, 0, EncodeDate(2024, 4, 1), "mavD_PA_01Q01_04_24", 1, 0, 11},
      {taPeriodicCounter, tpYear, 1, 0, EncodeDate(2024, 1, 1), "mavD_PC_01Y01_01_24", 1, 0, 7},
  };
  std::vector<TmavArcPeriodicArc*> arcs;
  // Archives keep the order of the cases, because the loops below pair arcs[i], cases[i] and
  // records[i] by index.
  for (const auto& c : cases) arcs.push_back(Add(c.type, c.tp, c.period, c.field));
  StartWrite();
  int n = 0;
  std::vector<std::string> records;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // Counting from 1 gives every case its own value and a nonzero filling, so a record that went
    // to the wrong archive, or a lost filling, shows up. The added 0.25 is exact in binary and
    // survives the byte comparison.
    ++n;
    if (c.type == taPeriodicAnalog) {
      records.push_back(RecordBytes(TmavArcPeriodicAnalogDataRecord(n + 0.25, static_cast<DFilling>(n))));
      EXPECT_EQ(arcs[i]->AddRecordAnalog(par, c.time, n + 0.25, n, false, false), R::Ok) << c.table;
    } else {
      records.push_back(RecordBytes(TmavArcPeriodicCounterDataRecord(1000u + n, static_cast<DFilling>(n))));
      EXPECT_EQ(arcs[i]->AddRecordCounter(par, c.time, 1000u + n, n, false, false), R::Ok) << c.table;
    }
  }
  for (auto* arc : arcs) {
    EXPECT_TRUE(arc->FlushBuffers());
    arc->Commit();
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.table);
    // Building the full blob from zeros also checks its length and that no neighbouring slot was
    // touched. In the first case the 4 bytes left over after 372 records stay zero too.
    std::string expected(c.blobSize, '\0');
    expected.replace(c.offset, records[i].size(), records[i]);
    EXPECT_EQ(Blob(c.table, c.column, par->Id), expected);
  }
}

TEST_F(PeriodicArcTest, ValuesOfOneBlobShareItAndAMoveSavesTheOldBlob) {
  auto* arc = Add(taPeriodicAnalog, tpMinute, 1, 1100);
  StartWrite();
  const auto day = EncodeDate(2024, 3, 5);
  // Minutes 1, 2 and 3 take slots at offsets 11, 22 and 33. Minute 2 is left out at first, so that
  // a later write can fill the gap between two stored values.
  ASSERT_EQ(arc->AddRecordAnalog(par, day + mav::EncodeTime(0, 1, 0, 0), 1.5, 2, false, false), R::Ok);
  ASSERT_EQ(arc->AddRecordAnalog(par, day + mav::EncodeTime(0, 3, 0, 0), 2.5, 3, false, false), R::Ok);
  EXPECT_EQ(Blob("mavD_PA_00_01_00S05_03_24", 1, par->Id), "") << "held until the buffer moves";
  // The next day's value moves the buffer: the first blob is saved then.
  ASSERT_EQ(arc->AddRecordAnalog(par, day + 1, 3.5, 4, false, false), R::Ok);
  std::string expected(1100, '\0');
  expected.replace(11, 11, RecordBytes(TmavArcPeriodicAnalogDataRecord(1.5, 2)));
  expected.replace(33, 11, RecordBytes(TmavArcPeriodicAnalogDataRecord(2.5, 3)));
  EXPECT_EQ(Blob("mavD_PA_00_01_00S05_03_24", 1, par->Id), expected);
  // A later write into a stored blob keeps its values.
  ASSERT_EQ(arc->AddRecordAnalog(par, day + mav::EncodeTime(0, 2, 0, 0), 9.0, 1, false, false), R::Ok);
  arc->Commit();
  expected.replace(22, 11, RecordBytes(TmavArcPeriodicAnalogDataRecord(9.0, 1)));
  EXPECT_EQ(Blob("mavD_PA_00_01_00S05_03_24", 1, par->Id), expected);
}

// A time that does not start its period never takes a slot (slot 0 belongs to the period's start).
TEST_F(PeriodicArcTest, RefusesTimesThatDoNotStartTheirPeriod) {
  struct Case {
    TmavArcEnumTypePeriod tp;
    int period;
    // Each good time starts its period. The bad times are half a minute, half a day, one day, one
    // month and half a year off a period start.
    mav::TDateTime good, bad;
    const char* badText;
  } cases[] = {
      {tpMinute, 1, EncodeDate(2024, 3, 5), EncodeDateTime(2024, 3, 5, 10, 0, 30, 0), "05.03.24 10:00:30"},
      {tpDay, 1, EncodeDate(2024, 3, 5), EncodeDateTime(2024, 3, 6, 12, 0, 0, 0), "06.03.24 12:00:00"},
      {tpMonth, 1, EncodeDate(2024, 3, 1), EncodeDate(2024, 3, 2), "02.03.24 00:00:00"},
      {tpQuartal, 1, EncodeDate(2024, 4, 1), EncodeDate(2024, 5, 1), "01.05.24 00:00:00"},
      {tpYear, 1, EncodeDate(2024, 1, 1), EncodeDate(2024, 7, 1), "01.07.24 00:00:00"},
  };
  std::vector<TmavArcPeriodicArc*> arcs;
  for (const auto& c : cases) arcs.push_back(Add(taPeriodicAnalog, c.tp, c.period));
  StartWrite();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    auto* arc = arcs[i];
    SCOPED_TRACE(arc->getStrPeriod());
    ASSERT_EQ(arc->AddRecordAnalog(par, c.good, 1.0, 0, false, false), R::Ok);
    // Counted after the good write, which may have made a table itself, so a difference can only
    // come from the refused time.
    const auto tablesBefore = storage.getListTables()->getCount();
    EXPECT_EQ(arc->AddRecordAnalog(par, c.bad, 2.0, 0, false, false), R::Fail);
    EXPECT_EQ(storage.LastErrorMessage, std::string("Время записи данных \"") + c.badText + "\" не кратно периоду \"" +
                                            arc->getStrPeriod() + "\"");
    arc->Commit();
    EXPECT_EQ(storage.getListTables()->getCount(), tablesBefore) << "no table made for a refused time";
    // The good value lies in slot 0, where a bad time rounded down within the same table would
    // also land. Finding 1.0 there, and not 2.0, shows that nothing overwrote it.
    const std::string stored = Blob(arc->GetNameTable(c.good), 1, par->Id);
    ASSERT_GE(stored.size(), 11u);
    EXPECT_EQ(stored.substr(0, mav::test::AnalogRecordSize), RecordBytes(TmavArcPeriodicAnalogDataRecord(1.0, 0)));
  }
}

TEST_F(PeriodicArcTest, RefusalsByStateKindAndWindow) {
  auto* arc = Add(taPeriodicAnalog, tpMinute, 1, 1100, 5);
  const auto today = EncodeDate(2024, 3, 10);
  mav::ManualClock clock;
  // Noon, not midnight, shows that the lower limit goes by whole days: with 5 missing days,
  // midnight six days back is still accepted.
  clock.SetNow(today + mav::EncodeTime(12, 0, 0, 0));
  mav::ScopedClock scoped(clock);

  // The fifth argument turns the window check on. Other tests pass false there, so their fixed
  // 2024 dates do not depend on the real clock.
  EXPECT_EQ(arc->AddRecordAnalog(par, today, 1.0, 0, true, false), R::NotWriting);
  StartWrite();
  EXPECT_EQ(arc->AddRecordCounter(par, today, 1u, 0, true, false), R::Fail);
  EXPECT_EQ(storage.LastErrorMessage, "Запись данных не согласована с типом архива");
  // This overload takes a parameter id instead of a pointer, so it can be given an id that the
  // storage does not know.
  EXPECT_EQ(arc->AddRecordAnalog(par->Id + 1000, today, 1.0, 0, true), R::NoPar);

  const double second = 1.0 / 86400;
  // A shift of a full minute keeps the time on the one-minute grid, so the refusal comes from the
  // window and not from alignment.
  EXPECT_EQ(arc->AddRecordAnalog(par, today - 6 - second * 60, 1.0, 0, true, false), R::OutOfWindow);
  EXPECT_EQ(arc->AddRecordAnalog(par, today - 6, 1.0, 0, true, false), R::Ok);
  // The upper limit is one day after the clock reading: 11 March 12:01 is refused, while 11 March
  // 00:00 passes.
  EXPECT_EQ(arc->AddRecordAnalog(par, clock.Now() + 1 + second * 60, 1.0, 0, true, false), R::OutOfWindow);
  EXPECT_EQ(arc->AddRecordAnalog(par, today + 1, 1.0, 0, true, false), R::Ok);
  // A clock reading given by the caller stands for the clock.
  EXPECT_EQ(arc->AddRecordAnalog(par, today - 5, 1.0, 0, true, false, today + 2), R::OutOfWindow);
  EXPECT_EQ(arc->AddRecordAnalog(par, today + 2.5, 1.0, 0, true, false, today + 2), R::Ok);
  // Without a window only the far past is refused.
  arc->NumberMissingDay = 0;
  EXPECT_EQ(arc->AddRecordAnalog(par, -1.5, 1.0, 0, true, false), R::OutOfWindow);
  EXPECT_EQ(arc->AddRecordAnalog(par, today + 400, 1.0, 0, true, false), R::Ok);
}

// A blob that could not be read is never written back: the stored values survive.
TEST_F(PeriodicArcTest, FailedBlobLoadFailsTheWriteAndKeepsStoredValues) {
  auto* booked = Add(taPeriodicAnalog, tpMinute, 1, 1100);
  StartWrite();
  const auto day = EncodeDate(2024, 3, 5);
  ASSERT_EQ(booked->AddRecordAnalog(par, day, 7.0, 1, false, false), R::Ok);
  // The value must be in the database before the second archive loads the blob, because the two
  // archives do not share buffers.
  booked->Commit();
  const std::string table = "mavD_PA_00_01_00S05_03_24";
  std::string stored = Blob(table, 1, par->Id);
  ASSERT_EQ(stored.substr(0, mav::test::AnalogRecordSize), RecordBytes(TmavArcPeriodicAnalogDataRecord(7.0, 1)));

  // Has the same id, kind and period as the booked archive, so it writes to the same table, but
  // starts with no buffer and must load the blob from the database.
  FlakyArc arc(&storage, booked->Id, "flaky", taPeriodicAnalog, tpMinute, 1, 1100, 300, 0, false, 0, "", false, false,
               tprDay);
  arc.FailLoad = true;
  EXPECT_EQ(arc.AddRecordAnalog(par, day + mav::EncodeTime(0, 1, 0, 0), 8.0, 2, false, false), R::Fail);
  // Returns true because the refused write left nothing dirty. The comparison after the commit
  // proves that no zero-filled blob replaced the stored one.
  EXPECT_TRUE(arc.FlushBuffers());
  arc.Commit();
  EXPECT_EQ(Blob(table, 1, par->Id), stored);

  arc.FailLoad = false;
  // The same write succeeds once loading works, so the failure left no lasting mark on the buffer.
  // The new record goes to offset 11, and 7.0 stays at offset 0.
  ASSERT_EQ(arc.AddRecordAnalog(par, day + mav::EncodeTime(0, 1, 0, 0), 8.0, 2, false, false), R::Ok);
  arc.Commit();
  stored.replace(11, 11, RecordBytes(TmavArcPeriodicAnalogDataRecord(8.0, 2)));
  EXPECT_EQ(Blob(table, 1, par->Id), stored);
}

// A failed save keeps the buffer on its blob, dirty; flushes say so until the save succeeds, and
// stopping reports what it had to give up.
TEST_F(PeriodicArcTest, FailedSaveKeepsTheBufferAndFlushReportsIt) {
  auto* arc = Add(taPeriodicAnalog, tpDay, 1);
  arc->ReopenDelayMs = 0;
  StartWrite();
  const auto day = EncodeDate(2024, 3, 5);
  // This write makes the day table, which has to exist before a trigger can be put on it. The
  // value itself is still only in the buffer.
  ASSERT_EQ(arc->AddRecordAnalog(par, day, 5.0, 1, false, false), R::Ok);
  const std::string table = "mavD_PA_01D05_03_24";
  temp.Execute("CREATE EXCEPTION \"NoSave\" 'no save';\nCOMMIT;\n" + NoSaveTrigger("NoSave_BU", table));

  // The new day needs the buffer, so the old blob has to be saved first. That save fails, the
  // buffer stays where it is and 6.0 is not taken, which is why it is written again further down.
  EXPECT_EQ(arc->AddRecordAnalog(par, day + 1, 6.0, 1, false, false), R::Fail);
  auto* buffer = arc->getListWritePar()->GetOverIdPar(par->Id);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->getNameTable(), table);
  EXPECT_TRUE(buffer->getIsDirty());
  EXPECT_FALSE(arc->FlushBuffers());
  EXPECT_TRUE(buffer->getIsDirty());

  temp.Execute("DROP TRIGGER \"NoSave_BU\";\nCOMMIT;\n");
  EXPECT_TRUE(arc->FlushBuffers());
  arc->Commit();
  EXPECT_EQ(Blob(table, 1, par->Id), RecordBytes(TmavArcPeriodicAnalogDataRecord(5.0, 1)));
  // Leaves the buffer dirty on the 6 March table, so that stopping has something to save when the
  // second trigger blocks it.
  ASSERT_EQ(arc->AddRecordAnalog(par, day + 1, 6.0, 1, false, false), R::Ok);

  temp.Execute(NoSaveTrigger("NoSave_BU2", "mavD_PA_01D06_03_24"));
  // Cleared so that the message checked below can only come from stopping, not from the earlier
  // failed saves.
  storage.LastErrorMessage.clear();
  storage.StopWriteData(mavArcGuidProxy);
  EXPECT_NE(storage.LastErrorMessage.find("Не сохранены данные периодичного архива"), std::string::npos)
      << storage.LastErrorMessage;
}

TEST_F(PeriodicArcTest, ArraysTryEveryElementAndAnswerTheFirstFailure) {
  auto* arc = Add(taPeriodicCounter, tpHour, 1);
  StartWrite();
  const auto day = EncodeDate(2024, 3, 5);
  using mav::VariantArray;
  // Four writes for one parameter at 00:00, 00:30, 01:00 and 03:00. The second is off the hourly
  // grid and the third has a text that is no number. The last value is a double, which is accepted
  // as counter 12.
  const VariantArray ids(0, {par->Id, par->Id, par->Id, par->Id});
  const VariantArray times(0, {day, day + 1.0 / 48, day + 1.0 / 24, day + 3.0 / 24});
  const VariantArray values(0, {int32_t{10}, int32_t{11}, std::string("x"), 12.0});
  const VariantArray fillings(0, {int16_t{1}, int16_t{1}, int16_t{1}, int16_t{1}});
  // One time against four ids: sizes are compared first and a mismatch has its own result code.
  EXPECT_EQ(arc->AddRecordCounterArray(ids, VariantArray(0, {day}), values, fillings, false), R::ArraySize);
  EXPECT_EQ(storage.LastErrorMessage, "Не согласованный размер массивов при записи периодичных счетчиков");
  // The half hour fails first, the text next; the answer is the first failure, the others are written.
  EXPECT_EQ(arc->AddRecordCounterArray(ids, times, values, fillings, false), R::Fail);
  arc->Commit();
  // 24 hourly counters of 7 bytes. Hour 0 is at offset 0 and hour 3 at 21; the slot of hour 1
  // stays zero because its value was refused.
  std::string expected(7 * 24, '\0');
  expected.replace(0, 7, RecordBytes(TmavArcPeriodicCounterDataRecord(10, 1)));
  expected.replace(21, 7, RecordBytes(TmavArcPeriodicCounterDataRecord(12, 1)));
  EXPECT_EQ(Blob("mavD_PC_01_00_00S05_03_24", 1, par->Id), expected);
  // Empty arrays agree in size and have no element that could fail, so the answer is Ok.
  EXPECT_EQ(arc->AddRecordCounterArray(VariantArray(0, {}), VariantArray(0, {}), VariantArray(0, {}),
                                       VariantArray(0, {}), false),
            R::Ok);
}

TEST_F(PeriodicArcTest, BookReserveDepthIsTheLongestKeptReservedArchiveOfThePeriod) {
  TmavArcListPeriodicArc* book = storage.getListPeriodicArc();
  const struct {
    TmavArcEnumTypeArc type;
    TmavArcEnumTypePeriod period;
    int missing;
    bool reserve;
    TmavArcEnumTypePeriodRsrv reservePeriod;
  } archives[] = {
      {taPeriodicAnalog, tpHour, 10, true, tprMonth},
      {taPeriodicAnalog, tpDay, 40, true, tprMonth},
      // Kept longest, but without reserve copies.
      {taPeriodicCounter, tpDay, 99, false, tprMonth},
      {taPeriodicCounter, tpMonth, 155, true, tprYear},
  };
  for (const auto& a : archives)
    ASSERT_NE(book->AddToStorage("", a.type, a.period, 1, 0, 30, false, a.missing, "", 300, a.reserve, false,
                                 a.reservePeriod),
              nullptr)
        << storage.LastErrorMessage;
  const struct {
    TmavArcEnumTypePeriodRsrv reservePeriod;
    int32_t depth;
  } cases[] = {{tprMonth, 40}, {tprYear, 155}, {tprDay, 0}};
  // Month takes 40, the larger of 10 and 40, and passes over 99. No archive is reserved by day, so
  // the answer there is 0.
  for (const auto& c : cases)
    EXPECT_EQ(book->GetMaxNumberMissingDayRsrv(c.reservePeriod), c.depth) << int(c.reservePeriod);
}

TEST_F(PeriodicArcTest, BookCompletesDefaultsAndLoadsBack) {
  TmavArcListPeriodicArc* book = storage.getListPeriodicArc();
  // 3600 seconds are stored as one hour. Size 0 becomes 24 records of 11 bytes, 264, and a missing
  // depth of -1 becomes 5.
  auto* hour = book->AddToStorage("", taPeriodicAnalog, tpSecond, 3600, 0, 30, false, -1, "", 300, false, false, tprDay);
  ASSERT_NE(hour, nullptr) << storage.LastErrorMessage;
  EXPECT_EQ(hour->TypePeriod, tpHour);
  EXPECT_EQ(hour->Period, 1);
  EXPECT_EQ(hour->SizeDataField, 264);
  EXPECT_EQ(hour->NumberMissingDay, 5);
  EXPECT_EQ(hour->Name, "Аналоги c периодом " + mavArcGetStrPeriod(tpHour, 1));
  // The Latin and Cyrillic letters look alike, so the bytes are compared. size() counts bytes,
  // which puts the substring right after the first word whatever its encoding.
  EXPECT_EQ(hour->Name.substr(std::string("Аналоги").size(), 3), "\x20\x63\x20") << "the c is Latin";
  EXPECT_EQ(hour->DateTimeFormat, TmavArcBase::GetDefaultDateTimeFormat(taPeriodicAnalog, tpHour));

  auto* second = Add(taPeriodicAnalog, tpSecond, 1);
  ASSERT_NE(second, nullptr);
  // A full day of one-second records is far larger than one field, so the blob size falls back to
  // the database page size.
  EXPECT_EQ(second->SizeDataField, storage.GetIBDatabase()->PageSize());
  // The default depth grows with the period: 155 days for a month, 465 for a quarter and 1830 for
  // a year, against 5 for an hour.
  auto* month = Add(taPeriodicCounter, tpMonth, 1, 0, -1);
  EXPECT_EQ(month->NumberMissingDay, 155);
  EXPECT_EQ(month->SizeDataField, 7);
  EXPECT_EQ(Add(taPeriodicCounter, tpQuartal, 1, 0, -1)->NumberMissingDay, 465);
  EXPECT_EQ(Add(taPeriodicCounter, tpYear, 1, 0, -1)->NumberMissingDay, 1830);

  // Seven minutes do not go evenly into the 1440 of a day. The book answers null and leaves the
  // reason in LastErrorMessage.
  EXPECT_EQ(book->AddToStorage("", taPeriodicAnalog, tpMinute, 7, 0, 30, false, 5, "", 300, false, false, tprDay),
            nullptr);
  EXPECT_EQ(storage.LastErrorMessage, "Период архивации не поддерживается");

  // The procedure answers the existing archive: only its name and deletion mark change.
  auto* again = book->AddToStorage("Часовой", taPeriodicAnalog, tpHour, 1, 4096, 99, true, 50, "x", 10, true, true,
                                   tprYear);
  EXPECT_EQ(again, hour);
  EXPECT_EQ(hour->Name, "Часовой");
  EXPECT_TRUE(hour->DeleteRecord);
  EXPECT_EQ(hour->SizeDataField, 264);
  EXPECT_EQ(hour->NumberMissingDay, 5);

  // The lookup normalises the period as adding does, so 3600 seconds find the hourly archive. The
  // kind is part of the key: there is no hourly counter archive.
  EXPECT_EQ(book->GetArcOverTypeAndPeriod(taPeriodicAnalog, tpSecond, 3600), hour);
  EXPECT_EQ(book->GetArcOverTypeAndPeriod(taPeriodicCounter, tpHour, 1), nullptr);

  // A second storage on the same directory reads the book from the database, so the comparison
  // covers what was stored and not the objects in memory.
  TmavArcIBStorage other;
  ASSERT_TRUE(other.Open("", temp.Dir(), "", "", ""));
  TmavArcListPeriodicArc* loaded = other.getListPeriodicArc();
  // Equal counts show that the refused seven-minute archive was not stored and that the one marked
  // as deleted is still loaded.
  ASSERT_EQ(loaded->getCount(), book->getCount());
  for (int i = 0; i < book->getCount(); ++i) {
    auto* a = book->Get(i);
    // Matched by id, so the check does not depend on the order in which the book is loaded.
    auto* b = loaded->GetArcOverId(a->Id);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::tie(a->Name, a->TypeArc, a->TypePeriod, a->Period, a->SizeDataField, a->IntervalFlushBuffers,
                       a->PeriodStorage, a->DeleteRecord, a->NumberMissingDay, a->DateTimeFormat, a->Reserve,
                       a->AsyncWrite, a->IdTypePeriodRsrv),
              std::tie(b->Name, b->TypeArc, b->TypePeriod, b->Period, b->SizeDataField, b->IntervalFlushBuffers,
                       b->PeriodStorage, b->DeleteRecord, b->NumberMissingDay, b->DateTimeFormat, b->Reserve,
                       b->AsyncWrite, b->IdTypePeriodRsrv));
  }
  TmavArcEnumTypePeriod tp = tpNone;
  int count = 0;
  // The reverse of mavArcGetStrPeriod: the text made for one month has to lead back to tpMonth.
  EXPECT_TRUE(loaded->GetPeriodOverStrPeriod(mavArcGetStrPeriod(tpMonth, 1), tp, count));
  EXPECT_EQ(tp, tpMonth);
  other.Close();
}

}  // namespace
