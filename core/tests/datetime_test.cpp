/*
 * Checks the TDateTime arithmetic and the clock that supplies the current time. A TDateTime is a
 * double: the whole part counts days from 30.12.1899 and the fraction is the time of day, so the
 * cases concentrate on dates before that epoch and on times a hair short of midnight. Encoded
 * values serve as expected results for formatting, month arithmetic, Firebird timestamps and Qt
 * conversion. The clock cases replace the time source through ScopedClock or read SystemClock
 * directly, and the last one changes the process's TZ and puts it back.
 */
#include "platform/datetime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/datetime_qt.h"
#include "platform/exceptions.h"

using namespace mav;

TEST(DateTime, EncodesTheOleEpochAndKnownDays) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDate(1970, 1, 1), 25569.0);
  EXPECT_EQ(EncodeDate(2009, 3, 25), 39897.0);
  EXPECT_EQ(EncodeDate(1899, 12, 29), -1.0);
  EXPECT_DOUBLE_EQ(EncodeTime(6, 0, 0, 0), 0.25);
  // Before the epoch the time counts forward from midnight while the whole part is negative.
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
}

TEST(DateTime, DecodesWholeAndFractionTheLibraryWay) {
  int y, m, d, h, n, s, ms;
  // The whole part is cut towards zero and the fraction taken without its sign: -1.25 is day -1
  // plus 0.25, so 06:00 on the 29th. Rounding down would give day -2 and 18:00.
  DecodeDateTime(-1.25, y, m, d, h, n, s, ms);
  EXPECT_EQ((std::vector<int>{y, m, d, h, n, s, ms}), (std::vector<int>{1899, 12, 29, 6, 0, 0, 0}));
  DecodeDate(0.75, y, m, d);
  EXPECT_EQ((std::vector<int>{y, m, d}), (std::vector<int>{1899, 12, 30}));
  const TDateTime t = EncodeDateTime(2024, 2, 29, 23, 59, 59, 999);
  DecodeDateTime(t, y, m, d, h, n, s, ms);
  EXPECT_EQ((std::vector<int>{y, m, d, h, n, s, ms}), (std::vector<int>{2024, 2, 29, 23, 59, 59, 999}));
}

TEST(DateTime, ATimeRoundingToMidnightBelongsToTheNextDay) {
  // A quarter of a millisecond short of midnight rounds to 00:00:00.000, so the date has to move
  // along with it. Rounding the time alone would print the 24th at midnight, almost a full day
  // early.
  const TDateTime late = EncodeDate(2024, 3, 24) + 1 - OneMillisecond / 4;
  EXPECT_EQ(FormatDateTime("dd_mm_yy hh:nn:ss.zzz", late), "25_03_24 00:00:00.000");
  EXPECT_EQ(FromFbTimestamp(ToFbTimestamp(late)), EncodeDate(2024, 3, 25));
}

TEST(DateTime, RejectsValuesThatAreNoDate) {
  struct Case {
    int y, m, d;
  };
  for (const Case c : {Case{2009, 13, 1}, Case{2009, 2, 29}, Case{2009, 4, 31}, Case{0, 1, 1}, Case{2009, 0, 10}}) {
    // The odd starting value shows that a refused date leaves the output untouched, so a caller
    // keeps what it had.
    TDateTime out = 123;
    EXPECT_FALSE(TryEncodeDate(c.y, c.m, c.d, out)) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(out, 123);
  }
  EXPECT_THROW(EncodeDate(2009, 13, 1), EDateEncodeError);
  try {
    EncodeDate(2009, 2, 30);
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Invalid argument to date encode");
  }
  // 23:59:59.999 is accepted above, while hour 24 is refused and not carried into the next day.
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EDateEncodeError);
}

TEST(DateTime, IncMonthKeepsTimeAndClampsTheDay) {
  const TDateTime t = EncodeDateTime(2009, 1, 31, 10, 0, 0, 0);
  EXPECT_TRUE(SameDateTime(IncMonth(t, 1), EncodeDateTime(2009, 2, 28, 10, 0, 0, 0)));
  // Thirteen months from 31.01.2009 lead to February 2010, which has no 31st, so the day drops to
  // 28. The clamp shortens the day and does not spill into March.
  EXPECT_TRUE(SameDateTime(IncMonth(t, 13), EncodeDateTime(2010, 2, 28, 10, 0, 0, 0)));
  EXPECT_TRUE(SameDateTime(IncMonth(EncodeDate(2008, 2, 29), 12), EncodeDate(2009, 2, 28)));
  EXPECT_TRUE(SameDateTime(IncMonth(EncodeDate(2009, 1, 15), -2), EncodeDate(2008, 11, 15)));
}

TEST(DateTime, DayOfWeekStartsOnSunday) {
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);  // Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(2009, 3, 29)), 1);   // Sunday
  // This is day -5. The C++ remainder of a negative number is negative or zero, so the weekday
  // formula needs a correction here: (-5 - 1) modulo 7 must count as 1, which gives 2.
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 25)), 2);  // Monday, before the epoch
}

TEST(DateTime, FormatsTheSystemsPatterns) {
  const TDateTime t = EncodeDateTime(2009, 3, 5, 7, 8, 9, 45);
  EXPECT_EQ(FormatDateTime("dd_mm_yy", t), "05_03_09");
  EXPECT_EQ(FormatDateTime("dd.mm.yy", t), "05.03.09");
  EXPECT_EQ(FormatDateTime("dd-mm-yy", t), "05-03-09");
  // Minutes are "nn", because "mm" is the month: 03 and 08 come from the same value.
  EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss.zzz", t), "05.03.2009 07:08:09.045");
  EXPECT_EQ(FormatDateTime("d/m \"dd\" h", t), "5/3 dd 7");
}

TEST(DateTime, MillisecondComparison) {
  const TDateTime a = EncodeDateTime(2009, 3, 29, 2, 0, 0, 0);
  // Doubles carry rounding noise, so equality is judged to about a millisecond: 0.4 ms apart is
  // the same moment, 1.5 ms apart is not.
  EXPECT_TRUE(SameDateTime(a, a + 0.4 * OneMillisecond));
  EXPECT_FALSE(SameDateTime(a, a + 1.5 * OneMillisecond));
  EXPECT_EQ(CompareDateTime(a, a + 2 * OneMillisecond), -1);
  EXPECT_EQ(CompareDateTime(a + 2 * OneMillisecond, a), 1);
}

TEST(DateTime, FirebirdTimestampRoundTrip) {
  // 17.11.1858 is Firebird's day 0.
  EXPECT_EQ(ToFbTimestamp(EncodeDate(1858, 11, 17)), (FbTimestamp{0, 0}));
  // The time part counts ten-thousandths of a second: 14:10:05 is 51005 seconds, or 510050000
  // units, and 123 ms add 1230.
  EXPECT_EQ(ToFbTimestamp(EncodeDateTime(2009, 3, 25, 14, 10, 5, 123)).time, (14u * 3600 + 10 * 60 + 5) * 10000 + 1230);
  // 29.12.1899 is negative as a TDateTime but day 15017 for Firebird, so the conversion must split
  // day and time before it shifts the epoch.
  for (const TDateTime t : {EncodeDateTime(2009, 3, 25, 14, 10, 5, 123), EncodeDateTime(1899, 12, 29, 6, 0, 0, 1),
                            EncodeDateTime(2106, 2, 7, 6, 28, 15, 999), EncodeDate(1980, 1, 1)}) {
    EXPECT_TRUE(SameDateTime(FromFbTimestamp(ToFbTimestamp(t)), t)) << FormatDateTime("dd.mm.yyyy hh:nn:ss.zzz", t);
  }
  // A fraction that rounds to a whole day moves to the next day's midnight.
  const FbTimestamp carry = ToFbTimestamp(EncodeDate(2009, 1, 1) + 1 - OneMillisecond / 4);
  EXPECT_EQ(carry, ToFbTimestamp(EncodeDate(2009, 1, 2)));
}

TEST(DateTime, QtConversionInLocalTime) {
  const TDateTime t = EncodeDateTime(2009, 7, 15, 10, 20, 30, 456);
  const QDateTime q = ToQDateTime(t);
  EXPECT_EQ(q.date(), QDate(2009, 7, 15));
  EXPECT_EQ(q.time(), QTime(10, 20, 30, 456));
  EXPECT_TRUE(SameDateTime(FromQDateTime(q), t));
  // The UTC form names the same instant, so it has to be turned back to local time before its
  // fields are read.
  EXPECT_TRUE(SameDateTime(FromQDateTime(q.toUTC()), t));
  EXPECT_EQ(FromQDateTime(QDateTime()), 0.0);
}

TEST(Clock, TestsSetNowAndTicks) {
  ManualClock clock(EncodeDate(2009, 3, 25), 4294967000u);
  {
    ScopedClock scoped(clock);
    EXPECT_EQ(Now(), EncodeDate(2009, 3, 25));
    clock.Advance(500);
    // 4294967000 + 500 is 4294967500, and less 2^32 (4294967296) that leaves 204.
    EXPECT_EQ(GetTickCount(), 204u);  // wraps at 2^32
    EXPECT_TRUE(SameDateTime(Now(), EncodeDate(2009, 3, 25) + 500.0 / MSecsPerDay));
  }
  EXPECT_GT(Now(), EncodeDate(2020, 1, 1));
}

TEST(Clock, SystemNowIsLocalTime) {
  const time_t before = std::time(nullptr);
  const TDateTime now = SystemClock().Now();
  tm parts{};
  localtime_r(&before, &parts);
  const TDateTime expected = EncodeDateTime(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                                            parts.tm_min, parts.tm_sec, 0);
  // The expected value has no milliseconds and was read slightly earlier, hence the two seconds of
  // tolerance.
  EXPECT_NEAR(now, expected, 2.0 / SecsPerDay);
}

TEST(Clock, SystemNowFollowsTheMillisecondsAndTheZone) {
  const TDateTime first = SystemClock().Now();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const TDateTime second = SystemClock().Now();
  // A clock of whole seconds would show a difference of 0 or of a full second, and fails one of
  // these two bounds.
  EXPECT_GE(second - first, 4.0 / MSecsPerDay);
  EXPECT_LT(second - first, 1.0 / SecsPerDay);

  // A zone set in between is taken at once, within the same second too.
  const char* was = std::getenv("TZ");
  // The text is copied because setenv may invalidate the pointer getenv returned; afterwards the
  // pointer only tells whether TZ was set at all.
  const std::string saved = was ? was : "";
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  const TDateTime utc = SystemClock().Now();
  ::setenv("TZ", "XST-9", 1);
  ::tzset();
  // POSIX zone strings count westwards, so "XST-9" lies nine hours east of UTC.
  const TDateTime east = SystemClock().Now();
  if (was)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  EXPECT_NEAR(east - utc, 9.0 / 24, 1.0 / SecsPerDay);
}
