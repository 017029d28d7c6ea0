/*
 * Checks how the suffix of an old table name is split into a period and a date, and how a time is
 * cut back to the beginning of its period. Bad suffixes end in two ways, which the first two tests
 * keep apart: an unreadable date quietly clears the result, while an unreadable number raises an
 * exception.
 */
#include <gtest/gtest.h>

#include "manager/convert/old_storage.h"
#include "platform/exceptions.h"

using namespace mavArc;
using mav::EncodeDate;
using mav::EncodeDateTime;

namespace {

struct SuffixCase {
  const char* suffix;
  int count;
  TmavArcEnumTypePeriod type;
  mav::TDateTime date;
};

TEST(SuffixParserTest, PeriodAndDate) {
  const mav::TDateTime d = EncodeDate(2007, 3, 15);
  // A bare date gives count 0 and seconds, and an unknown letter such as X also gives seconds.
  // Before an S stand hours, minutes and seconds, which become whole hours or minutes where
  // possible: 01_30_00 is 1 * 3600 + 30 * 60 = 5400 seconds, and 24_00_00 gives 86400 seconds
  // although 23_00_00 gives 23 hours. Two-digit years belong to the 2000s, so 99 is 2099.
  const SuffixCase cases[] = {
      {"15_03_07", 0, tpSecond, d},
      {"01_D_15_03_07", 1, tpDay, d},
      {"03_M_15_03_07", 3, tpMonth, d},
      {"01_Q_15_03_07", 1, tpQuartal, d},
      {"02_Y_15_03_07", 2, tpYear, d},
      {"05_X_15_03_07", 5, tpSecond, d},
      {"00_05_00_S_15_03_07", 5, tpMinute, d},
      {"01_00_00_S_15_03_07", 1, tpHour, d},
      {"24_00_00_S_15_03_07", 86400, tpSecond, d},
      {"01_30_00_S_15_03_07", 5400, tpSecond, d},
      {"00_00_30_S_15_03_07", 30, tpSecond, d},
      {"00_59_00_S_15_03_07", 59, tpMinute, d},
      {"23_00_00_S_15_03_07", 23, tpHour, d},
      {"00_05_00_S_31_12_99", 5, tpMinute, EncodeDate(2099, 12, 31)},
      {"01_00_00_S_29_02_08", 1, tpHour, EncodeDate(2008, 2, 29)},
      // Dates that do not parse clear the whole result.
      {"15_13_07", 0, tpSecond, 0},
      {"01_D_29_02_07", 0, tpSecond, 0},
      {"01_D_15-03-07", 0, tpSecond, 0},
      {"00_05_00_S", 0, tpSecond, 0},
      {"00_05_00_S_1_3_07", 0, tpSecond, 0},
  };
  for (const SuffixCase& c : cases) {
    SCOPED_TRACE(c.suffix);
    // No case expects these starting values, so an output the function left unset shows up as a
    // failure.
    int count = -1;
    TmavArcEnumTypePeriod type = tpNone;
    mav::TDateTime date = -1;
    GetPeriodAndDateOverNameTable(c.suffix, count, type, date);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(type, c.type);
    EXPECT_DOUBLE_EQ(date, c.date);
  }
}

// A count, hour, minute or second that is not decimal fails (EVENT_LOG's "LO" among them).
TEST(SuffixParserTest, FieldsThatAreNoNumbersRaise) {
  // Signs and leading spaces are refused too, and an empty suffix counts as a missing number.
  for (const char* suffix : {"XY_D_15_03_07", "LOG", "", "0A_00_00_S_15_03_07", "00_-5_00_S_15_03_07",
                             "00_05_0x_S_15_03_07", " 1_D_15_03_07"}) {
    SCOPED_TRACE(suffix);
    int count = 0;
    TmavArcEnumTypePeriod type = tpNone;
    mav::TDateTime date = 0;
    EXPECT_THROW(GetPeriodAndDateOverNameTable(suffix, count, type, date), mav::Exception);
  }
}

TEST(SuffixParserTest, BeginOfPeriod) {
  // Each field is above its lowest value, so cutting any of them shows. A quarter is not cut: the
  // time comes back unchanged, milliseconds included.
  const mav::TDateTime t = EncodeDateTime(2007, 8, 15, 10, 17, 23, 450);
  const struct {
    TmavArcEnumTypePeriod type;
    mav::TDateTime expected;
  } cases[] = {
      {tpSecond, EncodeDateTime(2007, 8, 15, 10, 17, 23, 0)}, {tpMinute, EncodeDateTime(2007, 8, 15, 10, 17, 0, 0)},
      {tpHour, EncodeDateTime(2007, 8, 15, 10, 0, 0, 0)},     {tpDay, EncodeDate(2007, 8, 15)},
      {tpMonth, EncodeDate(2007, 8, 1)},                      {tpQuartal, t},
      {tpYear, EncodeDate(2007, 1, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    EXPECT_DOUBLE_EQ(GetBeginPeriodDateTime(t, c.type), c.expected);
  }
}

}  // namespace
