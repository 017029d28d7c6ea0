// Times of the server: relative time texts on a set clock, file times, and the zone bias (each
// zone in a process of its own, see the CMake file). Runs in UTC unless a zone is given.
#include "hda/hda_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/clock.h"

using mav::EncodeDateTime;
using mav::TDateTime;
using namespace nsSupHDA;

namespace {

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return EncodeDateTime(y, mo, d, h, mi, s, ms);
}

std::string Format(TDateTime t) { return mav::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", t); }

}  // namespace

TEST(RelativeTimeTest, Evaluation) {
  struct Case {
    TDateTime now;
    const char* text;
    TDateTime expected;  // 0: does not parse or leaves the range
  } cases[] = {
      {At(2024, 3, 3, 10, 15, 7), "NOW-1D", At(2024, 3, 2, 10, 15, 7)},
      {At(2024, 3, 3, 10, 15, 7), "NOW -1D", At(2024, 3, 2, 10, 15, 7)},
      {At(2024, 3, 3, 10, 15, 7), " \tNOW+ 2D  ", At(2024, 3, 5, 10, 15, 7)},
      {At(2024, 3, 3, 10, 15, 7), "NOW - 1 D", 0},
      {At(2024, 3, 3, 10, 15, 7), "now", 0},
      {At(2024, 3, 3, 10, 15, 7), "NOW-1", 0},
      {At(2024, 3, 3, 10, 15, 7), "NOW+", 0},
      {At(2024, 3, 3, 10, 15, 7), "NOW+1X", 0},
      {At(2024, 3, 3, 10, 15, 7), "", 0},
      {At(2024, 3, 3, 10, 15, 7), "-1D", 0},
      {At(2024, 3, 3, 10, 15, 7), "NOWD", At(2024, 3, 3, 10, 15, 7)},
      {At(2024, 3, 3, 10, 15, 7), "DAY", At(2024, 3, 3)},
      {At(2024, 3, 6, 10, 15, 7, 250), "SECOND", At(2024, 3, 6, 10, 15, 7)},
      {At(2024, 3, 6, 10, 15, 7, 250), "MINUTE+1M", At(2024, 3, 6, 10, 16)},
      {At(2024, 3, 6, 10, 15, 7, 250), "HOUR-90S", At(2024, 3, 6, 9, 58, 30)},
      {At(2024, 3, 6, 10, 15, 7), "WEEK", At(2024, 3, 3)},
      {At(2024, 3, 3, 10, 15, 7), "WEEK+1W", At(2024, 3, 10)},
      {At(2024, 3, 6, 10, 15, 7), "MONTH", At(2024, 3, 1)},
      {At(2024, 3, 6, 10, 15, 7), "YEAR+1Y-1S", At(2024, 12, 31, 23, 59, 59)},
      {At(2024, 3, 6, 10, 15, 7), "NOW+1H+30M", At(2024, 3, 6, 11, 45, 7)},
      // Months carry into the year by floor division; "MO" is not "M".
      {At(2024, 1, 15), "MONTH-1MO", At(2023, 12, 1)},
      {At(2024, 11, 20, 10), "NOW+1MO", At(2024, 12, 20, 10)},
      {At(2024, 1, 15), "NOW-12MO", At(2023, 1, 15)},
      {At(2024, 1, 15), "NOW-25MO", At(2021, 12, 15)},
      {At(2024, 12, 31, 8), "NOW+13MO", At(2026, 1, 31, 8)},
      // 29 February and other days the month lacks.
      {At(2024, 2, 29, 12), "NOW+1Y", At(2025, 2, 28, 12)},
      {At(2024, 2, 29, 12), "NOW+4Y", At(2028, 2, 29, 12)},
      {At(2024, 1, 31), "NOW+1MO", At(2024, 2, 29)},
      {At(2023, 1, 31), "NOW+1MO", At(2023, 2, 28)},
      {At(2024, 3, 31), "NOW-1MO+1MO", At(2024, 3, 29)},
      // Overflowing digits and results outside the date range.
      {At(2024, 3, 3), "NOW+99999999999D", 0},
      {At(2024, 3, 3), "NOW+2147483647Y", 0},
      {At(2024, 3, 3), "NOW-3000000D", 0},
      {At(2024, 3, 3), "NOW+2147483647MO", 0},
  };
  mav::ManualClock clock;
  mav::ScopedClock scoped(clock);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + Format(c.now));
    clock.SetNow(c.now);
    mav::hda::OPCHDA_TIME time;
    time.bString = true;
    time.szTime = c.text;
    time.ftTime = mav::hda::FILETIME::FromTicks(1);
    const TDateTime result = ParseHdaTime(time);
    if (c.expected == 0) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(time.ftTime.Ticks(), 0u);
      continue;
    }
    EXPECT_EQ(Format(result), Format(c.expected));
    EXPECT_EQ(time.ftTime, DateTimeToFileTime(c.expected));
  }
}

TEST(RelativeTimeTest, ParsedParts) {
  tTime time;
  ASSERT_TRUE(time.Parse("MONTH-1MO+2M -3S"));
  EXPECT_EQ(time.Keyword, tTime::tkMonth);
  ASSERT_EQ(time.Offsets.size(), 3u);
  EXPECT_EQ(time.Offsets[0].Unit, tTime::tuMonth);
  EXPECT_EQ(time.Offsets[0].Count, -1);
  EXPECT_EQ(time.Offsets[1].Unit, tTime::tuMinute);
  EXPECT_EQ(time.Offsets[2].Count, -3);
  // A failed parse keeps what was there.
  EXPECT_FALSE(time.Parse("DAY+"));
  EXPECT_EQ(time.Keyword, tTime::tkMonth);
}

// File times: exact to the millisecond in both directions, 0 for what cannot be converted.
TEST(FileTimeTest, Conversions) {
  struct Case {
    TDateTime value;
    uint64_t ticks;
  } cases[] = {
      {At(1970, 1, 1), 116444736000000000ull},
      {At(2024, 6, 12, 10, 0, 0, 123), 133626600001230000ull},
      {0, 94353120000000000ull},
      {-1.25, 94352472000000000ull},  // 29.12.1899 06:00
      {At(1601, 1, 2), 864000000000ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Format(c.value));
    EXPECT_EQ(DateTimeToFileTime(c.value).Ticks(), c.ticks);
    EXPECT_EQ(FileTimeToDateTime(mav::hda::FILETIME::FromTicks(c.ticks)), c.value);
  }
  // Records a second apart keep distinct times; below a millisecond is cut.
  EXPECT_EQ(DateTimeToFileTime(At(2024, 6, 12, 10, 0, 1)).Ticks() - DateTimeToFileTime(At(2024, 6, 12, 10, 0, 0)).Ticks(),
            10000000u);
  EXPECT_EQ(FileTimeToDateTime(mav::hda::FILETIME::FromTicks(133626600001239999ull)), At(2024, 6, 12, 10, 0, 0, 123));
  EXPECT_EQ(DateTimeToFileTime(At(1600, 12, 31)).Ticks(), 0u);
  EXPECT_EQ(DateTimeToFileTime(std::nan("")).Ticks(), 0u);
  EXPECT_EQ(DateTimeToFileTime(1e300).Ticks(), 0u);
  EXPECT_EQ(FileTimeToDateTime(mav::hda::FILETIME::FromTicks(~0ull)), 0);
  mav::hda::OPCHDA_TIME time;
  time.ftTime = mav::hda::FILETIME::FromTicks(116444736000000000ull);
  EXPECT_EQ(ParseHdaTime(time), At(1970, 1, 1));
}

// The bias of the zone in TZ: the standard offset only, all year. The expected offsets come
// from the environment; without them the test has nothing to check.
TEST(TimeZoneBiasTest, StandardOffsetOnly) {
  const char* standard = std::getenv("HDA_TEST_STANDARD_MINUTES");
  const char* summer = std::getenv("HDA_TEST_SUMMER_MINUTES");
  if (!standard || !summer) GTEST_SKIP() << "run with TZ and the zone's offsets";
  const double standardDays = std::atoi(standard) / 1440.0;
  EXPECT_NEAR(TimeZoneBias(), -standardDays, 1e-12);
  for (TDateTime t : {At(2024, 1, 15, 12), At(2024, 7, 15, 12)}) {
    EXPECT_NEAR(UtcToLocal(t), t + standardDays, 1e-9);
    EXPECT_NEAR(LocalToUtc(UtcToLocal(t)), t, 1e-9);
  }
  // "Now" in UTC takes the clock's local time with its summer shift.
  mav::ManualClock clock(At(2024, 7, 15, 12));
  mav::ScopedClock scoped(clock);
  EXPECT_EQ(Format(NowUtc()), Format(At(2024, 7, 15, 12) - std::atoi(summer) / 1440.0));
}
