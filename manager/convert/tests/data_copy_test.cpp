/*
 * Runs the conversion without the form and checks where the rows of old data tables end up. Each
 * test creates tables whose names carry a period and date, fills them, runs all steps and reads
 * the receiving storage back as record bytes or through SQL. Old tables must be filled before the
 * first call of Run(), which detaches the fixture's connection and attaches the run's own. The
 * cases cover the choice of archive, rounding of times, refused and skipped data, progress
 * positions, stopping and the move to winter time.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "archive/no_periodic_arc.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_records.h"
#include "convert_fixture.h"
#include "periodic_blob.h"

using namespace mavArc;

namespace {

class DataCopyTest : public mav::test::ConvertTest {
protected:
  void SetUp() override {
    ConvertTest::SetUp();
    // Parameters 5 and 6 get the codes a and b, by which the tests find them later. The archives
    // are daily, 5-minute and quarterly analogs, one for counters and one for events; the lack of
    // a daily counter archive is used by the first test.
    old.Exec("INSERT INTO CONFIG_MANAGER VALUES ('S', '01-FEB-2008', 0, 5);"
             "INSERT INTO PAR_BOOK VALUES (5, 'A', 'a', 'Cnfg', 0, 0, 1, 0);"
             "INSERT INTO PAR_BOOK VALUES (6, 'B', 'b', 'Cnfg', 0, 0, 1, 0);"
             "INSERT INTO STORAGE_BOOK VALUES ('День', 1, 3, 1, 0, 0, 5);"
             "INSERT INTO STORAGE_BOOK VALUES ('5 минут', 1, 1, 5, 0, 0, 5);"
             "INSERT INTO STORAGE_BOOK VALUES ('Квартал', 1, 5, 1, 0, 0, 5);"
             "INSERT INTO STORAGE_BOOK VALUES ('Счетчики', 2, 2, 1, 0, 0, 5);"
             "INSERT INTO STORAGE_BOOK VALUES ('События', 3, 0, 0, 0, 0, 5);");
  }
  void AnalogTable(const std::string& name) {
    old.Exec("CREATE TABLE " + name + " (ID_PAR INTEGER, VALUE_ DOUBLE PRECISION, DATETIME DATE, FILLING SMALLINT)");
  }
  // Counters have no FILLING column; the converted record is expected to carry 100 in its place.
  void CounterTable(const std::string& name) {
    old.Exec("CREATE TABLE " + name + " (ID_PAR INTEGER, VALUE_ DOUBLE PRECISION, DATETIME DATE)");
  }
  void EventTable(const std::string& name) {
    old.Exec("CREATE TABLE " + name + " (ID_PAR INTEGER, STATE INTEGER, QUALITY INTEGER, DATETIME DATE, MSEC INTEGER)");
  }
  //! The reference steps, then the data with every checkpoint position kept.
  bool RunAll() {
    // Returning false lets the run go on, so the list holds every position up to the end.
    Run().CheckStopConvert = [this](double position) {
      positions.push_back(position);
      return false;
    };
    ++storage.WriteDataCount;
    const bool done = Run().Run();
    --storage.WriteDataCount;
    return done;
  }
  // The receiving storage has its own parameter numbers, so they are looked up by code within task
  // 1. This works once the parameters have been converted.
  int NewId(const std::string& code) { return storage.getListPar()->GetParOverCodeAndIdTask(code, 1)->Id; }
  std::string Blob(const std::string& table, int column, int id) {
    return mav::test::StoredBlob(temp.Path(), table, column, id);
  }
  std::vector<double> positions;
};

TEST_F(DataCopyTest, TablesGoToTheirArchivesAtPeriodStarts) {
  AnalogTable("ANALOG_01_D_15_03_07");
  // 13:20 is cut to the start of the day, so the value becomes that day's single record. No
  // parameter has the number 99: its row is dropped and does not count as refused, as the check of
  // RefusedRecords shows.
  old.Exec("INSERT INTO ANALOG_01_D_15_03_07 VALUES (5, 2.5, '15-MAR-2007 13:20:00', 3);"
           "INSERT INTO ANALOG_01_D_15_03_07 VALUES (99, 7.5, '15-MAR-2007 00:00:00', 0);"
           "INSERT INTO ANALOG_01_D_15_03_07 VALUES (6, 4.5, '15-MAR-2007 00:00:00', 1);");
  AnalogTable("ANALOG_15_03_07");  // no count: skipped
  old.Exec("INSERT INTO ANALOG_15_03_07 VALUES (5, 1, '15-MAR-2007', 0)");
  AnalogTable("ANALOG_00_05_00_S_02_07_07");
  // Times are cut to the unit in the name, the minute, and not to the step of five.
  old.Exec("INSERT INTO ANALOG_00_05_00_S_02_07_07 VALUES (5, 1.5, '02-JUL-2007 10:17:23', 0);"
           "INSERT INTO ANALOG_00_05_00_S_02_07_07 VALUES (5, 2.5, '02-JUL-2007 10:15:40', 0);");
  AnalogTable("ANALOG_01_Q_01_04_07");
  // Quarter times are not cut, so the row already has the first day of its quarter.
  old.Exec("INSERT INTO ANALOG_01_Q_01_04_07 VALUES (5, 8.5, '01-APR-2007', 2)");
  CounterTable("COUNT_01_00_00_S_15_03_07");
  // 4000000000 is above the signed 32-bit limit of 2147483647 but fits an unsigned value. 10:30 is
  // cut to 10:00, which is record 10 of the day's blob.
  old.Exec("INSERT INTO COUNT_01_00_00_S_15_03_07 VALUES (6, 4000000000, '15-MAR-2007 10:30:00')");
  CounterTable("COUNT_01_D_15_03_07");  // no daily counter archive: skipped, no checkpoint
  old.Exec("INSERT INTO COUNT_01_D_15_03_07 VALUES (6, 1, '15-MAR-2007')");
  EventTable("EVENT_15_03_07");
  old.Exec("INSERT INTO EVENT_15_03_07 VALUES (5, 3, 192, '15-MAR-2007 08:00:00', 0)");

  ASSERT_TRUE(RunAll());
  const int a = NewId("a"), b = NewId("b");
  using mav::test::RecordBytes;
  // The whole blob is compared, so it must hold exactly one record.
  EXPECT_EQ(Blob("mavD_PA_01D15_03_07", 1, a), RecordBytes(TmavArcPeriodicAnalogDataRecord(2.5, 3)));
  EXPECT_EQ(Blob("mavD_PA_01D15_03_07", 1, b), RecordBytes(TmavArcPeriodicAnalogDataRecord(4.5, 1)));
  EXPECT_EQ(Blob("mavD_PA_01Q01_04_07", 1, a), RecordBytes(TmavArcPeriodicAnalogDataRecord(8.5, 2)));
  EXPECT_EQ(Blob("mavD_PC_01_00_00S15_03_07", 1, b).substr(mav::test::CounterOffset(10), mav::test::CounterRecordSize),
            RecordBytes(TmavArcPeriodicCounterDataRecord(4000000000u, 100)));
  // 10:17:23 becomes 10:17:00, which the 5-minute archive refuses; 10:15:40 becomes 10:15:00.
  ASSERT_EQ(Run().RefusedRecords().size(), 1u);
  EXPECT_EQ(Run().RefusedRecords().at("ANALOG_00_05_00_S_02_07_07"), 1);
  // The row at 10:15 is stored although the other row of its table was refused.
  EXPECT_FALSE(Blob("mavD_PA_00_05_00S02_07_07", 1, a).empty());
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"mavD_EV_15_03_07\" WHERE \"IdParBook\" = " + std::to_string(a) +
                   " AND \"Value\" = 3 AND \"Quality\" = 192"),
            "1");

  // 1, 3, 2, 4, 5, 6, 7, 8, 10, then one per copied table at 11 + i * 90 / n.
  const std::vector<double> reference = {1, 3, 2, 4, 5, 6, 7, 8, 10};
  // Guards the iterator arithmetic below, which needs at least nine entries.
  ASSERT_GE(positions.size(), reference.size());
  EXPECT_EQ(std::vector<double>(positions.begin(), positions.begin() + 9), reference);
  // Positions count places in the full list of old tables, reference books and skipped tables
  // included. With 30 names, the one at index 2 would report 11 + 2 * 90 / 30 = 17.
  const std::vector<std::string> names = Run().ReadTableNames();
  std::vector<double> data;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == "ANALOG_01_D_15_03_07" || names[i] == "ANALOG_00_05_00_S_02_07_07" ||
        names[i] == "ANALOG_01_Q_01_04_07" || names[i] == "COUNT_01_00_00_S_15_03_07" || names[i] == "EVENT_15_03_07")
      data.push_back(11 + static_cast<double>(i) * 90.0 / static_cast<double>(names.size()));
  }
  // An exact match also proves that the two skipped tables reported nothing.
  EXPECT_EQ(std::vector<double>(positions.begin() + 9, positions.end()), data);
}

// The name has the event prefix but no date after it. Such a table, even an empty one, ends the
// run with an exception instead of being skipped.
TEST_F(DataCopyTest, EventLogFailsTheRun) {
  EventTable("EVENT_LOG");
  EXPECT_THROW(RunAll(), mav::Exception);
}

TEST_F(DataCopyTest, AStopAtACheckpointEndsTheCopy) {
  EventTable("EVENT_15_03_07");
  EventTable("EVENT_16_03_07");
  old.Exec("INSERT INTO EVENT_15_03_07 VALUES (5, 1, 192, '15-MAR-2007 08:00:00', 0);"
           "INSERT INTO EVENT_16_03_07 VALUES (5, 1, 192, '16-MAR-2007 08:00:00', 0);");
  // Lets the reference steps through, up to position 10, and stops at the first data checkpoint,
  // which is 11 or more.
  Run().CheckStopConvert = [](double position) { return position > 10; };
  ++storage.WriteDataCount;
  EXPECT_FALSE(Run().Run());
  --storage.WriteDataCount;
  // The checkpoint follows the copy of its table, so the first table is complete when the stop
  // takes effect.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"mavD_EV_15_03_07\""), "1");
  // The server's own catalogue is asked, because selecting from a table that was never created
  // would fail.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'mavD_EV_16_03_07'"), "0");
}

// Events move to winter time when the clock keeps summer time; run under TZ=UTC and under a
// summer-time zone (Europe/Berlin), each in its own process.
TEST_F(DataCopyTest, EventTimesFollowTheClock) {
  // TZ may be unset, which gives a null pointer; any value but Europe/Berlin takes the
  // expectations without summer time.
  const char* tz = std::getenv("TZ");
  const bool summer = tz && std::string(tz) == "Europe/Berlin";
  EventTable("EVENT_02_07_07");
  EventTable("EVENT_15_01_07");
  // One date in summer and one in winter, both at noon. In Berlin the July event moves back to
  // 11:00 and the January one stays at 12:00. MSEC 250 becomes the fraction .2500, as the server
  // prints four digits.
  old.Exec("INSERT INTO EVENT_02_07_07 VALUES (5, 1, 192, '02-JUL-2007 12:00:00', 250);"
           "INSERT INTO EVENT_15_01_07 VALUES (5, 2, 192, '15-JAN-2007 12:00:00', 250);");
  ASSERT_TRUE(RunAll());
  EXPECT_EQ(Scalar("SELECT CAST(\"DateTime\" AS VARCHAR(24)) FROM \"mavD_EV_02_07_07\""),
            summer ? "2007-07-02 11:00:00.2500" : "2007-07-02 12:00:00.2500");
  // Both time columns must hold the same shifted time.
  EXPECT_EQ(Scalar("SELECT CAST(\"DateTimeW\" AS VARCHAR(24)) FROM \"mavD_EV_02_07_07\""),
            summer ? "2007-07-02 11:00:00.2500" : "2007-07-02 12:00:00.2500");
  EXPECT_EQ(Scalar("SELECT CAST(\"DateTime\" AS VARCHAR(24)) FROM \"mavD_EV_15_01_07\""), "2007-01-15 12:00:00.2500");
}

}  // namespace
