/*
 * Pins down the free helpers around archives: captions, periods, table names, time conversions,
 * reserve copy dates and default passwords. Most tests loop over a table of cases and print the
 * failing one. The period helpers belong together: mavArcMakeNameTable turns a period and a date
 * into a table name suffix, and mavArcGetTypePeriodAndPeriod reads the period back out of it.
 * Several helpers depend on the process's environment, registry or clock, so the tests change
 * these through scoped objects that put them back. GetIsSystemShiftDateTime keeps its answer for
 * the whole run, so it has to be asked first under the run's own zone.
 */
#include "storage/arc_common.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/builtin_passwords.h"
#include "platform/clock.h"
#include "platform/exceptions.h"
#include "platform/registry.h"
#include "registry_fixture.h"

using namespace mavArc;
using mav::EncodeDate;
using mav::EncodeDateTime;
using mav::SameDateTime;

namespace {

// Readable dates for failure messages, where the bare value would be a count of days.
std::string Show(TDateTime t) { return mav::FormatDateTime("dd.mm.yyyy hh:nn:ss.zzz", t); }

using mavtest::ScopedEnv;

// Sets TZ for one scope; the C library reads it again on both ends.
class ScopedTimeZone {
public:
  explicit ScopedTimeZone(const char* zone) : env_(std::make_unique<ScopedEnv>("TZ", zone)) { tzset(); }
  // The variable is put back inside the body because members are destroyed only after it;
  // otherwise tzset would read the zone that is about to go.
  ~ScopedTimeZone() {
    env_.reset();
    tzset();
  }

private:
  std::unique_ptr<ScopedEnv> env_;
};

}  // namespace

TEST(ArcCommon, NumbersBecomeKindsOnlyWhenTheyNameOne) {
  // For a number that names no kind, the first function answers an empty optional, while the
  // checked one raises with the number in its text.
  for (const TmavArcEnumTypeArc kind :
       {taPeriodicAnalog, taPeriodicCounter, taEvent, taNoPeriodicAnalog, taNoPeriodicCounter, taLogBookOG}) {
    EXPECT_EQ(TypeArcOfNumber(kind), kind);
    EXPECT_EQ(TypeArcOfNumberChecked(static_cast<int>(kind)), kind);
  }
  // 257 and -255 would wrap onto kind 1 as the enum's byte.
  for (const int64_t bad : std::initializer_list<int64_t>{0, 7, 9, 255, 256, 257, -1, -255, INT32_MIN, INT64_MAX}) {
    EXPECT_EQ(TypeArcOfNumber(bad), std::nullopt) << bad;
    try {
      TypeArcOfNumberChecked(bad);
      ADD_FAILURE() << bad;
    } catch (const mav::EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "Неизвестный тип архива: " + std::to_string(bad));
    }
  }
}

// Texts are compared letter for letter as they stand, so any change to a caption's spelling has to
// be made here too.
TEST(ArcCommon, CaptionsKeepTheirExactTexts) {
  EXPECT_EQ(GetStringEnumTypeArc(taNone), "не задается");
  EXPECT_EQ(GetStringEnumTypeArc(taPeriodicCounter), "Счётчики");
  EXPECT_EQ(GetStringEnumTypeArc(taLogBookOG), "Опереативный журнал");
  EXPECT_EQ(GetStringEnumTypeArc(static_cast<TmavArcEnumTypeArc>(7)), "");
  EXPECT_EQ(GetStringEnumState(esWarning), "Предупреждение");
  EXPECT_EQ(GetStringEnumState(static_cast<TmavArcEnumState>(3)), "???");
  EXPECT_EQ(mavArcGetStrPeriod(tpQuartal, 1), "1 кватртал(а)");
  EXPECT_EQ(GetConfigItemCaptionOverId(8), "Время запуска \"сборки мусора\"");
  EXPECT_EQ(GetConfigItemCaptionOverId(14), "Проводить упаковку файлов резервного копирования да/нет");
  EXPECT_EQ(GetConfigItemCaptionOverId(15), "");
  EXPECT_EQ(GetConfigItemCaptionOverId(0), "");
  // The Latin "a" before ">" is part of the text.
  EXPECT_EQ(std::string(mavArcStrNotSelected), "<не выбран\x61>");
  // Checks both ends of the list of conversion scripts, so a script added at the end has to be
  // entered here.
  EXPECT_EQ(mavArcScriptsStorageConv.front(), std::string("mavArcScriptStorageConv6.06.sql"));
  EXPECT_EQ(mavArcScriptsStorageConv.back(), std::string("mavArcScriptStorageConv6.17.sql"));
}

TEST(ArcCommon, PeriodTexts) {
  // A zero length counts as not set whatever the unit, and tpNone does so whatever the length. An
  // unknown unit gives an empty text instead.
  EXPECT_EQ(mavArcGetStrPeriod(tpMonth, 0), "не задается");
  EXPECT_EQ(mavArcGetStrPeriod(tpNone, 5), "не задается");
  EXPECT_EQ(mavArcGetStrPeriod(tpMinute, 5), "5 минута(ы)");
  EXPECT_EQ(mavArcGetStrPeriod(static_cast<TmavArcEnumTypePeriod>(9), 5), "");
}

TEST(ArcCommon, PeriodLengths) {
  EXPECT_EQ(mavArcGetPeriodInSec(tpMinute, 15), 900);
  // Calendar units count at their longest: a month is 31 days, a quarter 3 x 31 = 93 and a year 12
  // x 31 = 372.
  EXPECT_EQ(mavArcGetPeriodInSec(tpMonth, 1), 31 * 86400);
  EXPECT_EQ(mavArcGetPeriodInSec(tpQuartal, 1), 93 * 86400);
  // This is 3,181,939,200 seconds, above the signed 32-bit limit of 2,147,483,647.
  EXPECT_EQ(mavArcGetPeriodInSec(tpYear, 99), 99LL * 372 * 86400);  // beyond 32 bits
  EXPECT_EQ(mavArcGetPeriodInSec(tpNone, 5), 0);
  // Dates count in days, so 6 hours are 6 / 24 = 0.25.
  EXPECT_DOUBLE_EQ(mavArcGetPeriodInDateTime(tpHour, 6), 0.25);
}

// A suffix is the period, a letter and the start date. Periods in seconds, minutes and hours share
// the letter S and are written as hours, minutes and seconds: 3725 seconds are 1 h 2 min 5 s,
// "01_02_05S". Longer units write a two-digit count with D, M, Q or Y.
TEST(ArcCommon, MakeNameTable) {
  const TDateTime day = EncodeDate(2009, 3, 25);
  struct Case {
    TmavArcEnumTypePeriod type;
    int length;
    // A date of 0 leaves the date part out for an hour period; a month cannot do without it and
    // gives no name.
    TDateTime date;
    // An empty text means that the period has no name. That holds for 24 hours in any of the S
    // units, for more than 30 days, for several months or quarters, for a month not begun on its
    // first day, and for lengths of zero or less.
    const char* expected;
  };
  // Quarters and years move the date back to their own start: 1 May 2009 becomes 1 April, 1
  // December becomes 1 October, and 1 July becomes 1 January in a year's name.
  const Case cases[] = {
      {tpSecond, 30, day + 14.0 / 24 + 10.0 / 1440, "00_00_30S25_03_09"},
      {tpSecond, 86400, day, ""},
      {tpSecond, 3725, day, "01_02_05S25_03_09"},
      {tpMinute, 15, day, "00_15_00S25_03_09"},
      {tpMinute, 90, day, "01_30_00S25_03_09"},
      {tpMinute, 1440, day, ""},
      {tpHour, 24, day, ""},
      {tpHour, 1, day, "01_00_00S25_03_09"},
      {tpDay, 1, day, "01D25_03_09"},
      {tpDay, 30, day, "30D25_03_09"},
      {tpDay, 31, day, ""},
      {tpMonth, 1, EncodeDate(2009, 3, 1), "01M01_03_09"},
      {tpMonth, 1, EncodeDate(2009, 3, 2), ""},
      {tpMonth, 3, EncodeDate(2009, 3, 1), ""},
      {tpQuartal, 1, EncodeDate(2009, 5, 1), "01Q01_04_09"},
      {tpQuartal, 1, EncodeDate(2009, 12, 1), "01Q01_10_09"},
      {tpQuartal, 4, EncodeDate(2009, 5, 1), ""},
      {tpYear, 1, EncodeDate(2009, 7, 1), "01Y01_01_09"},
      {tpYear, 1, EncodeDate(2010, 1, 1), "01Y01_01_10"},
      {tpHour, 1, 0, "01_00_00S"},
      {tpMonth, 1, 0, ""},
      {tpDay, 0, day, ""},
      {tpDay, -1, day, ""},
      {tpNone, 1, day, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mavArcMakeNameTable(c.type, c.length, c.date), c.expected)
        << int(c.type) << "/" << c.length << " " << Show(c.date);
}

TEST(ArcCommon, TypePeriodFromNameTable) {
  struct Case {
    const char* suffix;
    bool ok;
    TmavArcEnumTypePeriod type;
    int length;
  };
  // With only one of the three S fields filled, that field gives the unit: "12_00_00" is 12 hours
  // and "00_15_00" is 15 minutes. With several filled the answer is in seconds, so "01_30_00" is
  // 5400 seconds. An unknown letter such as X also reads as seconds.
  const Case cases[] = {
      {"01_30_00S25_03_09", true, tpSecond, 5400},
      {"00_15_00S25_03_09", true, tpMinute, 15},
      {"12_00_00S25_03_09", true, tpHour, 12},
      {"00_00_30S25_03_09", true, tpSecond, 30},
      {"01Q01_04_09", true, tpQuartal, 1},
      {"01D25_03_09", true, tpDay, 1},
      {"01M01_03_09", true, tpMonth, 1},
      {"01Y01_01_09", true, tpYear, 1},
      {"05X01_04_09", true, tpSecond, 5},
      {"01_00_00S", true, tpHour, 1},
      // Stray names: not a data table, never an exception.
      {"xxQ01_04_09", false, tpNone, 0},
      {"ab_cd_efS25_03_09", false, tpNone, 0},
      {"01_0", false, tpNone, 0},
      {"", false, tpNone, 0},
  };
  for (const auto& c : cases) {
    // Start values that no case expects together, so both outputs must be written even on failure,
    // where they become tpNone and 0.
    TmavArcEnumTypePeriod type = tpYear;
    int length = -7;
    EXPECT_EQ(mavArcGetTypePeriodAndPeriod(c.suffix, type, length), c.ok) << c.suffix;
    EXPECT_EQ(type, c.type) << c.suffix;
    EXPECT_EQ(length, c.length) << c.suffix;
  }
}

// Only periods that fill a single field come back in their own unit. 90 minutes would not: its
// name "01_30_00" reads as 5400 seconds.
TEST(ArcCommon, MadeNamesParseBackToTheirPeriod) {
  const TDateTime day = EncodeDate(2009, 3, 1);
  for (int seconds : {1, 2, 5, 10, 15, 30}) {
    TmavArcEnumTypePeriod type;
    int length;
    ASSERT_TRUE(mavArcGetTypePeriodAndPeriod(mavArcMakeNameTable(tpSecond, seconds, day), type, length));
    EXPECT_EQ(type, tpSecond);
    EXPECT_EQ(length, seconds);
  }
  for (int hours : {1, 2, 3, 4, 6, 8, 12}) {
    TmavArcEnumTypePeriod type;
    int length;
    ASSERT_TRUE(mavArcGetTypePeriodAndPeriod(mavArcMakeNameTable(tpHour, hours, day), type, length));
    EXPECT_EQ(type, tpHour);
    EXPECT_EQ(length, hours);
  }
}

TEST(ArcCommon, ValidPeriods) {
  struct Case {
    TmavArcEnumTypePeriod type;
    int length;
    bool valid;
  };
  // A length has to divide the next larger unit: 15 seconds fit into a minute and 7 do not, 8
  // hours fit into a day and 5 do not. 60 minutes still pass, days pass only singly, and zero or
  // negative lengths never do.
  const Case cases[] = {{tpSecond, 15, true}, {tpSecond, 7, false}, {tpHour, 8, true},    {tpHour, 5, false},
                        {tpDay, 2, false},    {tpDay, 1, true},     {tpYear, 1, true},    {tpNone, 1, false},
                        {tpMinute, 0, false}, {tpMinute, 60, true}, {tpSecond, -15, false}};
  for (const auto& c : cases) EXPECT_EQ(CheckValidPeriodArc(c.type, c.length), c.valid) << int(c.type) << "/" << c.length;
}

TEST(ArcCommon, ConvertPeriodToLargestUnit) {
  struct Case {
    TmavArcEnumTypePeriod type;
    int length;
    TmavArcEnumTypePeriod toType;
    int toLength;
  };
  // A length moves up only when it fills the larger unit exactly: 120 minutes become 2 hours and
  // 90 stay minutes. 5400 seconds stay seconds, though they are a whole number of minutes.
  // Negative lengths work as codes: -1 gives one month, -2 one quarter, -3 one year, and -7 one
  // day.
  const Case cases[] = {
      {tpSecond, 60, tpMinute, 1},   {tpSecond, 3600, tpHour, 1},    {tpSecond, 86400, tpDay, 1},
      {tpSecond, 5400, tpSecond, 5400}, {tpSecond, 45, tpSecond, 45}, {tpMinute, 1440, tpDay, 1},
      {tpMinute, 120, tpHour, 2},    {tpMinute, 90, tpMinute, 90},   {tpHour, 48, tpDay, 2},
      {tpHour, 36, tpHour, 36},      {tpSecond, -2, tpQuartal, 1},   {tpDay, -1, tpMonth, 1},
      {tpHour, -3, tpYear, 1},       {tpDay, -7, tpDay, 1},          {tpMinute, 0, tpMinute, 0},
      {tpMonth, 2, tpMonth, 2},
  };
  for (const auto& c : cases) {
    // Copies, because the function changes both arguments in place and the messages still need the
    // original case.
    TmavArcEnumTypePeriod type = c.type;
    int length = c.length;
    mavArcCheckConvertPeriodTomavArcPeriod(type, length);
    EXPECT_EQ(type, c.toType) << int(c.type) << "/" << c.length;
    EXPECT_EQ(length, c.toLength) << int(c.type) << "/" << c.length;
  }
}

TEST(ArcCommon, NextPeriodTime) {
  // The 31st does not exist in every target month: a month later the date falls back to 28
  // February, a quarter later to 30 April, with the time of day kept.
  const TDateTime t = EncodeDateTime(2009, 1, 31, 10, 0, 0, 0);
  EXPECT_TRUE(SameDateTime(GetIntPeriodDateTime(t, 0, tpMonth), EncodeDateTime(2009, 2, 28, 10, 0, 0, 0)));
  EXPECT_TRUE(SameDateTime(GetIntPeriodDateTime(t, 0, tpQuartal), EncodeDateTime(2009, 4, 30, 10, 0, 0, 0)));
  EXPECT_TRUE(SameDateTime(GetIntPeriodDateTime(t, 0, tpYear), EncodeDateTime(2010, 1, 31, 10, 0, 0, 0)));
  // Short units go by the length passed in, as a part of a day; the calendar units above pass 0
  // because their type alone decides.
  EXPECT_TRUE(SameDateTime(GetIntPeriodDateTime(t, mavArcGetPeriodInDateTime(tpMinute, 15), tpMinute),
                           EncodeDateTime(2009, 1, 31, 10, 15, 0, 0)));
}

// The fixed rule adds an hour from the last Sunday of March, 02:00, to the last Sunday of October,
// 02:00, whatever zone the computer has: the false passed here leaves the system's setting out. It
// applies to short periods and to tpNone; daily and yearly times stay as they are.
TEST(ArcCommon, SummerTimeShiftFollowsTheFixedRule) {
  auto at = [](int m, int d, int h, int n) { return EncodeDateTime(2009, m, d, h, n, 0, 0); };
  struct Case {
    TDateTime in;
    TDateTime out;
  };
  // Both edges to the minute. On 29 March 01:59 stays and 02:00 becomes 03:00; on 25 October 01:59
  // becomes 02:59 while 02:00 stays, so the times from 02:00 to 02:59 occur twice in the result.
  const Case toShift[] = {
      {at(7, 15, 10, 0), at(7, 15, 11, 0)}, {at(1, 15, 10, 0), at(1, 15, 10, 0)},
      {at(3, 29, 1, 59), at(3, 29, 1, 59)}, {at(3, 29, 2, 0), at(3, 29, 3, 0)},
      {at(10, 25, 1, 59), at(10, 25, 2, 59)}, {at(10, 25, 2, 0), at(10, 25, 2, 0)},
      {at(11, 1, 0, 0), at(11, 1, 0, 0)},   {at(3, 1, 12, 0), at(3, 1, 12, 0)},
  };
  for (const auto& c : toShift) {
    EXPECT_TRUE(SameDateTime(DateTimeToShiftDateTime(c.in, tpHour, false), c.out)) << Show(c.in);
    EXPECT_TRUE(SameDateTime(DateTimeToShiftDateTime(c.in, tpNone, false), c.out)) << Show(c.in);
    EXPECT_TRUE(SameDateTime(DateTimeToShiftDateTime(c.in, tpDay, false), c.in)) << Show(c.in);
  }
  // The way back has its bounds in shifted time. In the repeated hour it takes the summer reading,
  // so 02:59 becomes 01:59, and from 03:00 on nothing is taken off.
  const Case fromShift[] = {
      {at(10, 25, 2, 59), at(10, 25, 1, 59)}, {at(10, 25, 3, 0), at(10, 25, 3, 0)},
      {at(7, 15, 11, 0), at(7, 15, 10, 0)},   {at(3, 29, 3, 0), at(3, 29, 2, 0)},
  };
  for (const auto& c : fromShift) {
    EXPECT_TRUE(SameDateTime(ShiftDateTimeToDateTime(c.in, tpMinute, false), c.out)) << Show(c.in);
    EXPECT_TRUE(SameDateTime(ShiftDateTimeToDateTime(c.in, tpYear, false), c.in)) << Show(c.in);
  }
  EXPECT_TRUE(SameDateTime(LastSundayOfMonth(2009, 3, 2), at(3, 29, 2, 0)));
  // The last argument is the hour. 25 October is the earliest day on which the last Sunday of a
  // 31-day month can fall.
  EXPECT_TRUE(SameDateTime(LastSundayOfMonth(2015, 10, 2), EncodeDateTime(2015, 10, 25, 2, 0, 0, 0)));
  EXPECT_TRUE(SameDateTime(LastSundayOfMonth(2020, 3, 2), EncodeDateTime(2020, 3, 29, 2, 0, 0, 0)));
}

TEST(ArcCommon, RepeatedHour) {
  auto at = [](int h, int n) { return EncodeDateTime(2009, 10, 25, h, n, 0, 0); };
  // Both ends count, 02:00 and 03:00 exactly; one minute outside either is no longer in the
  // repeated hour.
  EXPECT_TRUE(IsShiftTwoHour(at(2, 0)));
  EXPECT_TRUE(IsShiftTwoHour(at(3, 0)));
  EXPECT_TRUE(IsShiftTwoHour(at(2, 30)));
  EXPECT_FALSE(IsShiftTwoHour(at(1, 59)));
  EXPECT_FALSE(IsShiftTwoHour(at(3, 1)));
  // Also a Sunday in October, but not the last one.
  EXPECT_FALSE(IsShiftTwoHour(EncodeDateTime(2009, 10, 18, 2, 30, 0, 0)));
}

TEST(ArcCommon, SystemSummerTimeIsAboutTheZone) {
  {
    ScopedTimeZone zone("Europe/Berlin");
    EXPECT_TRUE(ZoneHasSummerTime(2009));
  }
  {
    ScopedTimeZone zone("Asia/Tokyo");
    EXPECT_FALSE(ZoneHasSummerTime(2009));
  }
  {
    // The answer belongs to a zone and a year together, so one zone can give both.
    ScopedTimeZone zone("Europe/Moscow");  // summer time ended in 2011
    EXPECT_TRUE(ZoneHasSummerTime(2010));
    EXPECT_FALSE(ZoneHasSummerTime(2015));
  }
  {
    // Here summer time covers January and not July, so the question must not assume northern
    // seasons.
    ScopedTimeZone zone("Australia/Sydney");  // summer time across the new year
    EXPECT_TRUE(ZoneHasSummerTime(2009));
  }
}

// With true the fixed rule applies only where the system's zone has summer time. 15 July 10:00
// therefore stays, where the same call with false would give 11:00.
TEST(ArcCommon, CheckSystemKeepsTimesWhereTheZoneHasNoSummerTime) {
  // The tests run under TZ=UTC, so the kept answer is "no summer time".
  ASSERT_FALSE(GetIsSystemShiftDateTime());
  const TDateTime summer = EncodeDateTime(2009, 7, 15, 10, 0, 0, 0);
  EXPECT_EQ(DateTimeToShiftDateTime(summer, tpHour, true), summer);
  EXPECT_EQ(ShiftDateTimeToDateTime(summer, tpHour, true), summer);
  {
    ScopedTimeZone zone("Europe/Berlin");
    EXPECT_FALSE(GetIsSystemShiftDateTime());  // kept for the life of the process
  }
}

TEST(ArcCommon, ControllerTimes) {
  const TDateTime base = EncodeDate(1980, 1, 1);
  // Controller time counts seconds from the start of 1 January 1980.
  EXPECT_EQ(PLC::TimeShortToDateTime(0), base);
  EXPECT_TRUE(SameDateTime(PLC::TimeShortToDateTime(86399), EncodeDateTime(1980, 1, 1, 23, 59, 59, 0)));
  EXPECT_EQ(PLC::DateTimeToTimeShort(EncodeDateTime(1980, 1, 2, 0, 0, 1, 0)), 86401u);
  // Dates before 1980, the zero date included, become zero instead of wrapping round to a huge
  // unsigned number.
  EXPECT_EQ(PLC::DateTimeToTime(0), (PLC::TTime{0, 0}));
  EXPECT_EQ(PLC::DateTimeToTime(EncodeDate(1979, 12, 31)), (PLC::TTime{0, 0}));
  const PLC::TTime t = PLC::DateTimeToTime(EncodeDateTime(2009, 3, 25, 14, 10, 5, 123));
  EXPECT_EQ(t.MSec, 123);
  EXPECT_TRUE(SameDateTime(PLC::TimeToDateTime(t), EncodeDateTime(2009, 3, 25, 14, 10, 5, 123)));
  EXPECT_TRUE(SameDateTime(PLC::TimeShortToDateTime(0xFFFFFFFFu), PLC::TimeToDateTime(PLC::TTime{0, 0xFFFFFFFFu})));
  // The largest count has to return to the same second after passing through a date.
  EXPECT_EQ(PLC::DateTimeToTimeShort(PLC::TimeShortToDateTime(0xFFFFFFFFu)), 0xFFFFFFFFu);
  // At the other end the count stops at its maximum: 32 bits of seconds reach only into 2116.
  EXPECT_EQ(PLC::DateTimeToTimeShort(EncodeDate(2200, 1, 1)), 0xFFFFFFFFu);
}

// The structure matches the controller's six bytes: two of milliseconds, then four of seconds,
// each with its low byte first. With ordinary alignment two padding bytes would stand between them
// and the seconds would begin at byte 4.
TEST(ArcCommon, ControllerTimeLayout) {
  const PLC::TTime t{0x0102, 0x03040506};
  const auto* bytes = reinterpret_cast<const unsigned char*>(&t);
  EXPECT_EQ(std::vector<int>(bytes, bytes + 6), (std::vector<int>{0x02, 0x01, 0x06, 0x05, 0x04, 0x03}));
}

TEST(ArcCommon, UnixTimesHaveNoZoneShift) {
  // A zone away from UTC, so a conversion through local time would be off by an hour or more and
  // fail.
  ScopedTimeZone zone("Europe/Berlin");
  // Milliseconds above 999 are cut to 999 and do not run on into the next second.
  EXPECT_TRUE(SameDateTime(UnixTimeToDateTime(0, 1500), EncodeDateTime(1970, 1, 1, 0, 0, 0, 999)));
  EXPECT_TRUE(SameDateTime(UnixTimeToDateTime(1237990205, 7), EncodeDateTime(2009, 3, 25, 14, 10, 5, 7)));
  // The seconds are unsigned: read as signed, this value would be one second before 1970.
  EXPECT_TRUE(SameDateTime(UnixTimeToDateTime(0xFFFFFFFFu, 0), EncodeDateTime(2106, 2, 7, 6, 28, 15, 0)));
}

TEST(ArcCommon, ReserveCopyDates) {
  // The name holds only two digits of the year and the clock supplies the rest, so the date is
  // fixed for the test.
  mav::ManualClock clock(EncodeDate(2026, 12, 13));
  mav::ScopedClock scoped(clock);
  struct Case {
    const char* name;
    bool ok;
    TDateTime date;
  };
  // Missing parts count as the first month or day. Each part needs two digits, so "09-3" fails,
  // and the whole must be a real date, so "09-02-30" fails as well.
  const Case cases[] = {
      {"09-03-25", true, EncodeDate(2009, 3, 25)}, {"09-03", true, EncodeDate(2009, 3, 1)},
      {"09", true, EncodeDate(2009, 1, 1)},        {"09-3", false, 0},
      {"9", false, 0},                              {"xx-03", false, 0},
      {"09-13", false, 0},                          {"09-02-30", false, 0},
      {"09-03-2x", false, 0},                       {"", false, 0},
  };
  for (const auto& c : cases) {
    // A value no name can give: on failure the output must be left as it was.
    TDateTime date = -5;
    EXPECT_EQ(mavArcGetDateOverNameRsrv(c.name, date), c.ok) << c.name;
    EXPECT_EQ(date, c.ok ? c.date : -5) << c.name;
  }
  // With the clock in 3001, "09" means 3009 instead of 2009.
  clock.SetNow(EncodeDate(3001, 1, 1));
  TDateTime date = 0;
  ASSERT_TRUE(mavArcGetDateOverNameRsrv("09", date));
  EXPECT_EQ(date, EncodeDate(3009, 1, 1));
}

TEST(ArcCommon, WriterProgramNames) {
  EXPECT_EQ(mavArcGetNameProgramOverGuid(mavArcGuidHulmServer), "Сбор архивов");
  EXPECT_EQ(mavArcGetNameProgramOverGuid(mavArcGuidSync), "<Синхронизация хранилища>");
  EXPECT_EQ(mavArcGetNameProgramOverGuid(mavArcGuidManager), "Менеджер хранилища");
  EXPECT_EQ(mavArcGetNameProgramOverGuid("{dedac337-118a-430b-ba17-a10ee0b8cc7a}"), "<Неизвестно>");
  // The proxy has a GUID constant but no name of its own, so it reads like an unknown program.
  EXPECT_EQ(mavArcGetNameProgramOverGuid(mavArcGuidProxy), "<Неизвестно>");
}

// Each test here needs a registry of its own, which the base supplies.
class DefaultPasswords : public mavtest::RegistryTest {};

TEST_F(DefaultPasswords, EnvironmentOverLocalMachineRegistryOverBuiltIn) {
  struct User {
    const char* name;
    const char* variable;
    const char* value;
    // What the user gets when neither the environment nor the registry holds a usable value.
    std::string builtin;
  };
  const User users[] = {{"SYSMAV", "MAV_SYSMAV_PASSWORD", "SysmavPassword", mav::kSysmavBuiltinPassword},
                        {"SYSDBA", "MAV_SYSDBA_PASSWORD", "SysdbaPassword", "plumtrees"}};
  // What the registry holds before the question: Integer is a value of the wrong type, and
  // CurrentUserOnly is a good text under the root that must not count.
  enum class Stored { None, Text, Empty, Integer, CurrentUserOnly };
  enum class Wins { BuiltIn, Registry, Environment };
  struct Case {
    // Null removes the variable and "" sets it empty; both let the registry decide.
    const char* environment;
    Stored stored;
    Wins wins;
  };
  const Case cases[] = {
      {nullptr, Stored::None, Wins::BuiltIn},
      {nullptr, Stored::Text, Wins::Registry},
      {"from env", Stored::Text, Wins::Environment},
      {"from env", Stored::None, Wins::Environment},
      {"", Stored::Text, Wins::Registry},
      {nullptr, Stored::Empty, Wins::BuiltIn},
      {nullptr, Stored::Integer, Wins::BuiltIn},
      {nullptr, Stored::CurrentUserOnly, Wins::BuiltIn},
  };
  const std::string key = "Software\\MAV\\ArcProgram";
  for (const User& user : users) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(user.name) + " case " + std::to_string(&c - cases));
      // Both roots are cleared, so nothing stored for the case or user before can decide this one.
      mav::Registry::DeleteKey(mav::RegistryRoot::LocalMachine, key);
      mav::Registry::DeleteKey(mav::RegistryRoot::CurrentUser, key);
      ScopedEnv sysmav("MAV_SYSMAV_PASSWORD", nullptr);
      ScopedEnv sysdba("MAV_SYSDBA_PASSWORD", nullptr);
      // Set after both variables have been removed. Scoped objects end in reverse order, so this
      // one ends first and the original values come back last.
      ScopedEnv env(user.variable, c.environment);
      const auto root = c.stored == Stored::CurrentUserOnly ? mav::RegistryRoot::CurrentUser : mav::RegistryRoot::LocalMachine;
      // The key is made even for Stored::None, so an existing key without the value is covered
      // too.
      auto k = mav::Registry::OpenKey(root, key, true);
      if (c.stored == Stored::Text || c.stored == Stored::CurrentUserOnly) k->WriteString(user.value, "from registry");
      if (c.stored == Stored::Empty) k->WriteString(user.value, "");
      if (c.stored == Stored::Integer) k->WriteInteger(user.value, 5);

      const std::string expected = c.wins == Wins::Environment ? "from env"
                                   : c.wins == Wins::Registry  ? "from registry"
                                                               : user.builtin;
      EXPECT_EQ(GetDefaultPasswordOverUserName(user.name), expected);
      // The other user keeps its own password.
      const User& other = users[&user == &users[0] ? 1 : 0];
      // Nothing was stored or set for the other user, so a mix-up of variable or value names would
      // show here.
      EXPECT_EQ(GetDefaultPasswordOverUserName(other.name), other.builtin);
    }
  }
}

// The database administrator's password is kept with the services' secrets, apart from the
// machine's values that every user of the installation reads; the machine's file is read only
// when the secrets hold none.
TEST_F(DefaultPasswords, TheAdministratorsPasswordComesFromTheServicesSecrets) {
  ScopedEnv sysdba("MAV_SYSDBA_PASSWORD", nullptr);
  const std::string key = "Software\\MAV\\ArcProgram";
  mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, key, true)->WriteString("SysdbaPassword", "machine");
  EXPECT_EQ(GetDefaultPasswordOverUserName("SYSDBA"), "machine");
  auto secrets = mav::Registry::OpenKey(mav::RegistryRoot::ServiceSecrets, key, true);
  secrets->WriteString("SysdbaPassword", "secret");
  EXPECT_EQ(GetDefaultPasswordOverUserName("SYSDBA"), "secret");
  // An empty text among the secrets counts as none, and the machine's value is used again.
  secrets->WriteString("SysdbaPassword", "");
  EXPECT_EQ(GetDefaultPasswordOverUserName("SYSDBA"), "machine");
  // Laid over the removal at the top of the test; the environment wins even while the registry
  // holds a password.
  ScopedEnv fromEnv("MAV_SYSDBA_PASSWORD", "from env");
  EXPECT_EQ(GetDefaultPasswordOverUserName("SYSDBA"), "from env");
}

// A user who may not read the services' secrets gets no administrator's password at all (the
// dialogs then ask for it), neither the machine file's nor the default one; SYSMAV's stays.
TEST(DefaultPasswordsAsAnotherUser, UnreadableSecretsGiveNoAdministratorsPassword) {
  // Only root may give up its identity for another user's.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  mavtest::TempDir dir;
  // The other user must be able to enter the directory; otherwise the machine's file would be out
  // of reach too and SYSMAV's password would be missing.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  std::ofstream(dir / "HKLM.reg") << "MAVREG 1\n[Software\\MAV\\ArcProgram]\n\"SysdbaPassword\"=s:\"machine\"\n"
                                       "\"SysmavPassword\"=s:\"archive\"\n";
  std::ofstream(dir / "Secrets.reg") << "MAVREG 1\n[Software\\MAV\\ArcProgram]\n\"SysdbaPassword\"=s:\"secret\"\n";
  ASSERT_EQ(::chmod((dir / "HKLM.reg").c_str(), 0644), 0);
  // Readable by owner and group only, so the other user is refused here while the machine's file,
  // at 0644, stays open to all.
  ASSERT_EQ(::chmod((dir / "Secrets.reg").c_str(), 0640), 0);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  // The change of user cannot be undone, so it happens in a child process and the test itself
  // stays root. The child answers through the pipe, because checks made in it would not reach the
  // parent's results.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    ::setgroups(0, nullptr);
    // The order matters: extra groups first, then the group, then the user, since after the user
    // has changed there is no right left to change the groups. A group kept from root could still
    // open the 0640 file. Status 90 tells this failure from a wrong answer.
    if (::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
        ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)
      ::_exit(90);
    ::setenv("MAV_REGISTRY_DIR", dir.path().c_str(), 1);
    ::unsetenv("MAV_SYSDBA_PASSWORD");
    ::unsetenv("MAV_SYSMAV_PASSWORD");
    // The brackets make an empty password visible: "[][archive]" means none for SYSDBA and the
    // machine file's for SYSMAV.
    std::string seen;
    try {
      seen = "[" + GetDefaultPasswordOverUserName("SYSDBA") + "][" + GetDefaultPasswordOverUserName("SYSMAV") + "]";
    } catch (const std::exception& e) {
      // An exception travels to the parent as text, so it shows up in the comparison there.
      seen = e.what();
    }
    (void)!::write(out[1], seen.data(), seen.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string seen;
  char buffer[256];
  // Reads until every writing end is closed. The parent has closed its own copy just before; with
  // that open the loop would wait for ever.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  // Collects the child, so its exit status can be checked and no finished process is left behind.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(seen, "[][archive]");
}

TEST_F(DefaultPasswords, OnlyTheUpperCaseNamesHavePasswords) {
  EXPECT_EQ(std::string(mav::kSysmavBuiltinPassword).size(), 1u);
  // Names are compared with their letter case, and an unknown one gives an empty text instead of
  // raising.
  EXPECT_EQ(GetDefaultPasswordOverUserName("sysdba"), "");
  EXPECT_EQ(GetDefaultPasswordOverUserName("Sysmav"), "");
  EXPECT_EQ(GetDefaultPasswordOverUserName("USER"), "");
}
