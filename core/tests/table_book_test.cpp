/*
 * Checks what a data table's name tells and how the book of such tables keeps them. A name like
 * mavD_PA_00_01_00S31_12_24 carries type, period and day; the first tests read these parts, using
 * a storage where the type is needed. The later ones create tables in a test database, load the
 * book and check its content, sort order, search and reload. Two storages share that database, so
 * a change announced by one can be seen arriving at the other.
 */
#include "catalogue/table_book.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "catalogue/type_arc_book.h"
#include "catalogue_fixture.h"
#include "platform/clock.h"

using namespace mavArc;

namespace {

class TableBookTest : public mav::test::TwoStoragesTest {
protected:
  // Names come in the order the list has at that moment, so a comparison checks the sort as well
  // as the content.
  std::vector<std::string> Names(TmavArcListTables* tables) {
    std::vector<std::string> names;
    for (int i = 0; i < tables->getCount(); ++i) names.push_back(tables->Get(i)->Name);
    return names;
  }
  void CreateTables(std::initializer_list<const char*> names) {
    std::string sql;
    // The quotes keep upper and lower case; without them mavD_ and MAVD_ would be folded to the
    // same spelling.
    for (const char* name : names) sql += std::string("CREATE TABLE \"") + name + "\" (\"Id\" INTEGER);\n";
    temp.Execute(sql);
  }
};

}  // namespace

TEST(TableNameDate, DateAtTheEndOfTheName) {
  struct Case {
    const char* name;
    // Moves the window for two-digit years: in 2049 it is 1999 to 2098, so 99 means 1999; in 2050
    // it is 2000 to 2099, so 99 means 2099.
    int clockYear;
    int year, month, day;  // year 0: no date
  };
  // The date is dd_mm_yy at the very end, with at most one A behind it: 31_12_24A is read,
  // 31_12_24AA is not. The day must exist, so 29_02_24 passes and 29_02_23 is refused.
  const Case cases[] = {
      {"mavD_OG_31_12_24", 2025, 2024, 12, 31},
      {"mavD_OG_31_12_24A", 2025, 2024, 12, 31},
      {"mavD_PA_00_01_00S31_12_24", 2025, 2024, 12, 31},
      {"mavD_PA_01M01_02_24", 2025, 2024, 2, 1},
      // Two-digit years fall in the hundred years from 50 years before the clock's year.
      {"mavD_OG_31_12_99", 2049, 1999, 12, 31},
      {"mavD_OG_31_12_99", 2050, 2099, 12, 31},
      {"mavD_OG_01_01_75", 2025, 1975, 1, 1},
      {"mavD_OG_01_01_74", 2025, 2074, 1, 1},
      {"mavD_OG_29_02_24", 2025, 2024, 2, 29},
      {"mavD_OG_29_02_23", 2025, 0, 0, 0},
      {"mavD_OG_31_13_24", 2025, 0, 0, 0},
      {"mavD_OG_00_12_24", 2025, 0, 0, 0},
      {"mavD_OG_3a_12_24", 2025, 0, 0, 0},
      {"mavD_OG_31-12-24", 2025, 0, 0, 0},
      {"mavD_OG_31_12_24AA", 2025, 0, 0, 0},
      {"mavD_OG_junk", 2025, 0, 0, 0},
      {"1_12_24", 2025, 0, 0, 0},
      {"A", 2025, 0, 0, 0},
      {"", 2025, 0, 0, 0},
  };
  mav::ManualClock clock;
  mav::ScopedClock scoped(clock);
  for (const auto& c : cases) {
    clock.SetNow(mav::EncodeDate(c.clockYear, 6, 15));
    // With -1 no date is given and it is read from the name, for which no storage is needed.
    const TmavArcTable table(c.name, -1, nullptr);
    if (c.year == 0) {
      try {
        table.getDate();
        ADD_FAILURE() << c.name;
      } catch (const mav::Exception& e) {
        EXPECT_EQ(std::string(e.what()), std::string("Не удаётся опеределить дату для таблицы ") + c.name);
      }
      continue;
    }
    EXPECT_EQ(table.getDate(), mav::EncodeDate(c.year, c.month, c.day)) << c.name << " " << c.clockYear;
  }
  // A date given at construction is the table's date whatever the name says.
  EXPECT_EQ(TmavArcTable("mavD_OG_junk", 45000.5, nullptr).getDate(), 45000.5);
  EXPECT_TRUE(TmavArcTable("mavD_OG_31_12_24A", -1, nullptr).getIsA());
  EXPECT_FALSE(TmavArcTable("mavD_OG_31_12_24", -1, nullptr).getIsA());
}

// A time is taken only when the name of its day table reads back as the same day.
TEST(TableNames, TimesADayTableCanName) {
  struct Case {
    double time;
    bool nameable;
  } const cases[] = {
      {mav::EncodeDateTime(2026, 12, 13, 10, 0, 0, 0), true},
      {mav::EncodeDateTime(1976, 1, 1, 0, 0, 0, 0), true},   // first year of the window
      {mav::EncodeDateTime(1975, 12, 31, 23, 59, 59, 999), false},
      {mav::EncodeDateTime(2075, 12, 31, 23, 59, 59, 999), true},  // last year of the window
      {mav::EncodeDateTime(2076, 1, 1, 0, 0, 0, 0), false},
      {mav::EncodeDateTime(2106, 2, 7, 6, 28, 15, 0), false},  // would be the table of 2006
      {mav::EncodeDateTime(1970, 1, 1, 0, 0, 0, 0), false},
      {0.0, false},
      {-700000.0, false},
      {3e6, false},
      {std::numeric_limits<double>::quiet_NaN(), false},
      {std::numeric_limits<double>::infinity(), false},
  };
  mav::ManualClock clock;
  mav::ScopedClock scoped(clock);
  // Puts the window at 1976 to 2075, which the edge cases above touch from both sides.
  clock.SetNow(mav::EncodeDate(2026, 6, 15));
  for (const auto& c : cases) {
    EXPECT_EQ(mavArcIsDateNameable(c.time), c.nameable) << c.time;
    TDateTime named = 0;
    // For a nameable time the round trip must return its day at midnight: 13 December 2026 10:00
    // becomes 13_12_26 and is compared with the truncated time.
    if (c.nameable)
      EXPECT_TRUE(mavArcTryGetDateOverNameTable(mav::FormatDateTime("dd_mm_yy", c.time), named) &&
                  named == std::trunc(c.time));
  }
}

TEST_F(TableBookTest, TypeAndPeriodOfANames) {
  ASSERT_TRUE(OpenBoth());
  struct Case {
    const char* name;
    int kind;  // 0: no type
    TmavArcEnumTypePeriod period;
    int length;  // 0: no period
    const char* error;
  };
  // The period stands between type and date: 00_01_00S is one minute, 00_00_30S thirty seconds,
  // 01D one day and 02M two months.
  const Case cases[] = {
      {"mavD_PA_00_01_00S31_12_24", 1, tpMinute, 1, nullptr},
      {"mavD_PA_00_00_30S31_12_24", 1, tpSecond, 30, nullptr},
      {"mavD_PC_01D31_12_24", 2, tpDay, 1, nullptr},
      {"mavD_PC_02M01_12_24", 2, tpMonth, 2, nullptr},
      {"mavD_OG_31_12_24", 6, tpNone, 0, "Таблица mavD_OG_31_12_24 не является периодичным архивом"},
      {"mavD_PA_xxD31_12_24", 1, tpNone, 0,
       "Не удаётся опеределить тип периода и период для таблицы mavD_PA_xxD31_12_24"},
      {"mavD_PAX_01D31_12_24", 0, tpNone, 0, "Тип периода не определен для таблицы mavD_PAX_01D31_12_24"},
      {"mavD_PA", 0, tpNone, 0, "Тип периода не определен для таблицы mavD_PA"},
  };
  for (const auto& c : cases) {
    const TmavArcTable table(c.name, -1, &storage);
    TmavArcEnumTypePeriod period = tpNone;
    int length = 0;
    if (c.kind != 0) {
      EXPECT_EQ(table.getEnumTypeArc(), c.kind) << c.name;
    }
    try {
      table.GetTypePeriodAndPeriod(period, length);
      // Reached when nothing was thrown, so a case that expects an error fails here. An unexpected
      // error fails in the handler, where its message is compared with an empty text.
      EXPECT_EQ(c.error, nullptr) << c.name;
      EXPECT_EQ(period, c.period) << c.name;
      EXPECT_EQ(length, c.length) << c.name;
    } catch (const mav::Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.error ? c.error : "") << c.name;
    }
  }
}

// Comparing just the beginning would let P match mavD_PA_ and give type 1. The part has to end at
// the underscore, so PA gives type 2, P gives type 1, and PAC matches neither.
TEST_F(TableBookTest, ATypeIsTakenOnlyForItsWholeNameSegment) {
  // Type 1's name part is the start of type 2's.
  temp.Execute(
      "UPDATE \"mav$TypesArc\" SET \"NameTable\" = 'P' WHERE \"Id\" = 1;\n"
      "UPDATE \"mav$TypesArc\" SET \"NameTable\" = 'PA' WHERE \"Id\" = 2;");
  ASSERT_TRUE(OpenBoth());
  EXPECT_EQ(TmavArcTable("mavD_PA_01D31_12_24", -1, &storage).getEnumTypeArc(), taPeriodicCounter);
  EXPECT_EQ(TmavArcTable("mavD_P_01D31_12_24", -1, &storage).getEnumTypeArc(), taPeriodicAnalog);
  EXPECT_THROW(TmavArcTable("mavD_PAC_01D31_12_24", -1, &storage).getTypeArc(), mav::Exception);
}

TEST_F(TableBookTest, HoldsTheDatedDataTablesAndFindsThemByNameAndDate) {
  CreateTables({"mavD_OG_31_12_24", "mavD_OG_31_12_24A", "MAVD_OG_01_01_25", "mavD_OG_02_01_25",
                "mavD_PA_01D15_06_24", "mavD_OG_junk"});
  ASSERT_TRUE(OpenBoth());
  TmavArcListTables* tables = storage.getListTables();
  EXPECT_EQ(tables->EventName, "mavMODIFIED_ListTables");
  // Three of the six tables remain, sorted by name. Left out are the name ending in A, the one
  // with MAVD_ in capitals and the one without a date.
  EXPECT_EQ(Names(tables), (std::vector<std::string>{"mavD_OG_02_01_25", "mavD_OG_31_12_24", "mavD_PA_01D15_06_24"}));
  // The undated name is left out and reported once, however often the book loads.
  EXPECT_EQ(LogRows("TmavArcListTables"), 1);
  EXPECT_EQ(Scalar("SELECT \"Message\" FROM \"mavLogMessages\" WHERE \"Source\" = 'TmavArcListTables'"),
            "Не удаётся опеределить дату для таблицы mavD_OG_junk");
  tables->Reload();
  EXPECT_EQ(LogRows("TmavArcListTables"), 1);

  int index = -1;
  // A search by date first sorts the list by date, which changes what Get(i) returns. The order is
  // now 15 June, 31 December, 2 January, so the index is 1.
  TmavArcTable* found = tables->GetTableOverDate(mav::EncodeDate(2024, 12, 31), index);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Name, "mavD_OG_31_12_24");
  EXPECT_EQ(index, 1);
  EXPECT_EQ(tables->get_TypeSort(), 1);
  EXPECT_EQ(Names(tables), (std::vector<std::string>{"mavD_PA_01D15_06_24", "mavD_OG_31_12_24", "mavD_OG_02_01_25"}));
  // A difference of 0.4 ms still counts as the same date, so rounding in a double does not hide a
  // table.
  EXPECT_EQ(tables->GetTableOverDate(mav::EncodeDate(2024, 12, 31) + 0.4 * mav::OneMillisecond), found);
  // When nothing is found, index is the place where the date would be inserted: 1 for 30 December,
  // and 3, the end, for 2030.
  EXPECT_EQ(tables->GetTableOverDate(mav::EncodeDate(2024, 12, 30), index), nullptr);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(tables->GetTableOverDate(mav::EncodeDate(2030, 1, 1), index), nullptr);
  EXPECT_EQ(index, 3);

  // A search by name sorts by name again and ignores case, unlike the loading. The missing name
  // ending in A would go to place 2, before the PA table.
  found = tables->GetTableOverName("MAVD_OG_02_01_25", index);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(found, tables->Get(0));
  EXPECT_EQ(tables->get_TypeSort(), 0);
  EXPECT_EQ(tables->GetTableOverName("mavD_OG_31_12_24A", index), nullptr);
  EXPECT_EQ(index, 2);

  // The refused value is still stored as the sort type, while the items keep the name order of the
  // last search.
  EXPECT_THROW(tables->set_TypeSort(2), mav::Exception);
  EXPECT_EQ(tables->get_TypeSort(), 2);
  EXPECT_EQ(tables->Get(0)->Name, "mavD_OG_02_01_25");
}

TEST_F(TableBookTest, SetEventModifiedReachesEveryStorageOfTheDatabase) {
  ASSERT_TRUE(OpenBoth());
  other.setAutoReloadObjects(false);  // the tables book reloads on its event all the same
  TmavArcListTables* tables = storage.getListTables();
  TmavArcListTables* otherTables = other.getListTables();
  // Loaded while there are no data tables, so the table created below can appear here only through
  // a reload.
  EXPECT_EQ(otherTables->getCount(), 0);

  CreateTables({"mavD_OG_03_01_25"});
  tables->SetEventModified(nullptr);
  EXPECT_TRUE(tables->Modified);
  // The announcement does not leave a transaction of the storage open.
  EXPECT_EQ(storage.TransactionCount, 0);
  ASSERT_TRUE(mav::test::WaitFor([&] { return otherTables->Modified; }, mav::test::kEventWaitMs));
  EXPECT_EQ(Names(other.getListTables()), (std::vector<std::string>{"mavD_OG_03_01_25"}));

  // A transaction of the caller that is not active is started and ended here.
  mav::db::Transaction own(*storage.GetIBDatabase());
  tables->SetEventModified(&own);
  EXPECT_FALSE(own.Active());
  ASSERT_TRUE(mav::test::WaitFor([&] { return otherTables->Modified; }, mav::test::kEventWaitMs));
  // Fetching the book reloads it and clears Modified; without this the check after Settle would
  // see the old flag.
  other.getListTables();

  // An active one is left to its owner: the event goes out with its commit.
  own.Start(mav::db::trWriteWait);
  tables->SetEventModified(&own);
  EXPECT_TRUE(own.Active());
  // Gives a wrongly sent event time to arrive before its absence is checked.
  Settle();
  EXPECT_FALSE(otherTables->Modified);
  own.Commit();
  EXPECT_TRUE(mav::test::WaitFor([&] { return otherTables->Modified; }, mav::test::kEventWaitMs));
}

TEST_F(TableBookTest, ClosedStorageLeavesTheBookEmptyAndStillToLoad) {
  CreateTables({"mavD_OG_31_12_24"});
  // Asking a closed storage for its book is no error. NeedsLoad stays set, so the first request
  // after opening fills this same object.
  TmavArcListTables* tables = storage.getListTables();
  EXPECT_EQ(tables->getCount(), 0);
  EXPECT_TRUE(tables->NeedsLoad);
  ASSERT_TRUE(OpenBoth());
  EXPECT_EQ(Names(storage.getListTables()), (std::vector<std::string>{"mavD_OG_31_12_24"}));

  // A list without a storage is filled by hand and may leave its items to another owner.
  TmavArcListTables byHand(nullptr, false);
  // Both lists now hold the same table object. The false above leaves it to the book, so Reload
  // empties byHand without freeing it.
  byHand.Add(tables->Get(0));
  byHand.Reload();
  EXPECT_EQ(byHand.getCount(), 0);
  EXPECT_EQ(tables->getCount(), 1);
}
