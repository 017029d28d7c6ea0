#include "storage/read_config_base.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/notifier.h"
#include "registry_fixture.h"

using mav::EncodeDateTime;
using mavArc::TmavArcPeriodReadTime;
using mavArc::TmavArcReadConfigBase;
using mavArc::TDateTime;

namespace {

std::string Show(TDateTime t) { return mav::FormatDateTime("dd.mm.yyyy hh:nn:ss.zzz", t); }

// Sets TZ for one scope; the C library reads it again on both ends.
class ScopedTimeZone {
public:
  explicit ScopedTimeZone(const char* zone) : env_(std::make_unique<mavtest::ScopedEnv>("TZ", zone)) { tzset(); }
  ~ScopedTimeZone() {
    env_.reset();
    tzset();
  }

private:
  std::unique_ptr<mavtest::ScopedEnv> env_;
};

// A standing clock, a zone and a recorder of the messages.
class ReadConfigBase : public ::testing::Test {
protected:
  explicit ReadConfigBase(const char* zone = "UTC") : zone_(zone) {}

  // The next read of a text with the clock at a local time.
  int8_t NextRead(const std::string& text, TDateTime now, TDateTime& next, uint32_t& seconds) {
    clock_.SetNow(now);
    const TmavArcReadConfigBase config(text, true);
    return config.GetReadTime(next, seconds);
  }

  ScopedTimeZone zone_;
  mav::ManualClock clock_;
  mav::ScopedClock useClock_{clock_};
  mav::RecordingNotifier notifier_;
  mav::ScopedNotifier useNotifier_{notifier_};
};

void ExpectTimer(const TmavArcPeriodReadTime& timer, int kind, int offset, int period, const std::string& text) {
  EXPECT_EQ(timer.kind, kind) << text;
  EXPECT_EQ(timer.offset, offset) << text;
  EXPECT_EQ(timer.period, period) << text;
}

}  // namespace

TEST_F(ReadConfigBase, TextsParseIntoKindOffsetAndPeriod) {
  struct Case {
    std::string text;
    int kind, offset, period;
  };
  const std::vector<Case> cases = {
      {"", 2, 0, 1},
      {"пер_5мин", 0, 0, 300},
      {"час_10мин_1час", 3, 600, 3600},
      {"сут_30мин_1сут", 4, 1800, 86400},
      {"сут_0сек_4час", 4, 0, 14400},
      {"мес_1час_1мес", 5, 3600, 2678400},
      {"год_2час_1год", 7, 7200, 32140800},
      {"пер_1мин_5мин", 0, 0, 300},
      {"пер_abc_5мин", 0, 0, 300},  // the periodic kind never reads its offset field
      {"5мин", 2, 0, 300},          // no "_": only a period
      {"сут_5мин", 4, 0, 300},      // one "_": kind and period
      {"сут_0012мин_2сут", 4, 720, 172800},
      {"час_5мин_15мин_", 3, 300, 1},        // a third "_" drops the field before it
      {"час_5мин_x_1_0мин", 3, 300, 600},    // after it the underscores go and the rest joins
      {"_5мин_1час", 2, 300, 3600},          // empty kind field
      {"Сут_30мин_1сут", 2, 1800, 86400},    // kind words are case-sensitive
      {"СУТ_30мин_1сут", 2, 1800, 86400},
      {"сут_30 мин_1сут", 4, 0, 86400},      // a space belongs to the unit word
      {"сут_30Мин_1сут", 4, 0, 86400},
      {"час_10мин_1нед", 3, 600, 1},         // unknown period unit
      {"час_10сут_1час", 3, 0, 3600},        // "сут" is no offset unit
      {"пер_2147483647сек", 0, 0, 2147483647},
      {"пер_0сек", 0, 0, 0},
  };
  for (const Case& c : cases) {
    const TmavArcReadConfigBase config(c.text, false);
    ExpectTimer(config.getTimer(), c.kind, c.offset, c.period, c.text);
    EXPECT_EQ(config.getPeriodRead(), c.text);
    EXPECT_FALSE(config.Active);
  }
  EXPECT_TRUE(notifier_.Messages().empty());
}

TEST_F(ReadConfigBase, FaultyTextsShowTheMessageAndKeepWhatWasSetBefore) {
  struct Case {
    std::string text;
    int kind, offset, period;
  };
  const std::vector<Case> cases = {
      {"сут_10_1сут", 4, 0, 1},          // no unit after the digits
      {"сут_мин_1сут", 4, 0, 1},         // no digits
      {"сут_10мин_1", 4, 600, 1},        // a period of digits only
      {"сут_-5мин_1сут", 4, 0, 1},       // no sign
      {"пер_99999999999сек", 0, 0, 1},   // a number beyond 32 bits
      {"пер_100год", 0, 0, 1},           // seconds beyond 32 bits
      {"час_2147483648сек_1час", 3, 0, 1},
  };
  for (const Case& c : cases) {
    notifier_.Clear();
    const TmavArcReadConfigBase config(c.text, true);
    ExpectTimer(config.getTimer(), c.kind, c.offset, c.period, c.text);
    const auto messages = notifier_.Messages();
    ASSERT_EQ(messages.size(), 1u) << c.text;
    EXPECT_EQ(messages[0].text, "Ошибка при разборе строки периода вычитывания \"" + c.text + "\"");
    EXPECT_EQ(messages[0].caption, mav::ApplicationTitle());
    EXPECT_EQ(messages[0].kind, mav::MessageKind::Error);
    EXPECT_EQ(messages[0].buttons, mav::MB_OK);
  }
}

TEST_F(ReadConfigBase, ANewTextChangesOnlyTheFieldsItNames) {
  TmavArcReadConfigBase config("час_10мин_1час", true);
  config.setPeriodRead("сут_20мин_5");  // the period is faulty: kind and offset are already new
  ExpectTimer(config.getTimer(), 4, 1200, 3600, config.getPeriodRead());
  EXPECT_EQ(notifier_.Messages().size(), 1u);

  config.setPeriodRead("абв_1нед");  // nothing recognised
  ExpectTimer(config.getTimer(), 4, 1200, 3600, config.getPeriodRead());
  config.setPeriodRead("пер_15мин");  // the periodic kind clears the offset
  ExpectTimer(config.getTimer(), 0, 0, 900, config.getPeriodRead());
  config.setPeriodRead("сут_1час");  // no offset field: the offset stays
  ExpectTimer(config.getTimer(), 4, 0, 3600, config.getPeriodRead());
  config.setPeriodRead("");
  ExpectTimer(config.getTimer(), 2, 0, 1, config.getPeriodRead());
  EXPECT_EQ(notifier_.Messages().size(), 1u);
}

TEST_F(ReadConfigBase, TheSameTextIsNotParsedAgain) {
  TmavArcReadConfigBase config("сут_10_1сут", true);
  ASSERT_EQ(notifier_.Messages().size(), 1u);
  config.setPeriodRead("сут_10_1сут");
  EXPECT_EQ(notifier_.Messages().size(), 1u);

  // A parse only changes fields, so an unchanged text keeps a schedule that differs from a fresh parse.
  config.setPeriodRead("час_15мин_1час");
  config.setPeriodRead("5мин");
  ExpectTimer(config.getTimer(), 3, 900, 300, "5мин");
  config.setPeriodRead("5мин");
  ExpectTimer(config.getTimer(), 3, 900, 300, "5мин");
  config.setPeriodRead("сут_10_1сут");
  EXPECT_EQ(notifier_.Messages().size(), 2u);
}

TEST_F(ReadConfigBase, NextReadTimes) {
  struct Case {
    std::string text;
    TDateTime now;
    int kind;
    TDateTime next;
    uint32_t seconds;
  };
  const std::vector<Case> cases = {
      // Every second: now rounded up to the whole second.
      {"", EncodeDateTime(2026, 5, 6, 10, 21, 30, 250), 2, EncodeDateTime(2026, 5, 6, 10, 21, 31, 0), 0},
      {"", EncodeDateTime(2026, 5, 6, 10, 21, 30, 0), 2, EncodeDateTime(2026, 5, 6, 10, 21, 30, 0), 0},
      // Periodic: an interval; next only for display.
      {"пер_5мин", EncodeDateTime(2026, 5, 6, 10, 21, 30, 250), 0, EncodeDateTime(2026, 5, 6, 10, 26, 30, 250), 300},
      {"пер_1мин_5мин", EncodeDateTime(2026, 12, 31, 23, 58, 0, 0), 0, EncodeDateTime(2027, 1, 1, 0, 3, 0, 0), 300},
      // Hour-aligned.
      {"час_5мин_15мин", EncodeDateTime(2026, 5, 6, 10, 21, 30, 0), 3, EncodeDateTime(2026, 5, 6, 10, 35, 0, 0), 810},
      {"час_5мин_15мин", EncodeDateTime(2026, 5, 6, 10, 35, 0, 0), 3, EncodeDateTime(2026, 5, 6, 10, 35, 0, 0), 0},
      {"час_5мин_15мин", EncodeDateTime(2026, 5, 6, 10, 35, 0, 1), 3, EncodeDateTime(2026, 5, 6, 10, 50, 0, 0), 899},
      {"час_10мин_1час", EncodeDateTime(2026, 12, 31, 23, 59, 59, 0), 3, EncodeDateTime(2027, 1, 1, 0, 10, 0, 0), 601},
      {"час_10мин_1час", EncodeDateTime(2026, 5, 6, 10, 5, 0, 0), 3, EncodeDateTime(2026, 5, 6, 10, 10, 0, 0), 300},
      {"час_90мин_1час", EncodeDateTime(2026, 5, 6, 10, 21, 0, 0), 3, EncodeDateTime(2026, 5, 6, 10, 30, 0, 0), 540},
      // Day-aligned.
      {"сут_0сек_1сут", EncodeDateTime(2026, 5, 6, 23, 59, 59, 0), 4, EncodeDateTime(2026, 5, 7, 0, 0, 0, 0), 1},
      {"сут_30мин_1сут", EncodeDateTime(2026, 5, 6, 0, 10, 0, 0), 4, EncodeDateTime(2026, 5, 6, 0, 30, 0, 0), 1200},
      {"сут_30мин_1сут", EncodeDateTime(2026, 2, 28, 0, 40, 0, 0), 4, EncodeDateTime(2026, 3, 1, 0, 30, 0, 0), 85800},
      {"сут_0сек_4час", EncodeDateTime(2026, 5, 6, 13, 0, 0, 0), 4, EncodeDateTime(2026, 5, 6, 16, 0, 0, 0), 10800},
      {"сут_0сек_4час", EncodeDateTime(2026, 5, 6, 21, 0, 0, 0), 4, EncodeDateTime(2026, 5, 7, 0, 0, 0, 0), 10800},
      // Month-aligned: this month's read while still ahead, else next month's; the period plays no part.
      {"мес_0сек_1сут", EncodeDateTime(2026, 12, 31, 12, 0, 0, 0), 5, EncodeDateTime(2027, 1, 1, 0, 0, 0, 0), 43200},
      {"мес_0сек_1сут", EncodeDateTime(2026, 12, 15, 12, 0, 0, 0), 5, EncodeDateTime(2027, 1, 1, 0, 0, 0, 0), 1425600},
      {"мес_1час_1мес", EncodeDateTime(2026, 2, 1, 0, 30, 0, 0), 5, EncodeDateTime(2026, 2, 1, 1, 0, 0, 0), 1800},
      {"мес_1час_1мес", EncodeDateTime(2026, 2, 1, 1, 0, 0, 0), 5, EncodeDateTime(2026, 2, 1, 1, 0, 0, 0), 0},
      {"мес_1час_1мес", EncodeDateTime(2026, 2, 1, 1, 0, 0, 500), 5, EncodeDateTime(2026, 3, 1, 1, 0, 0, 0), 2419199},
      {"мес_1час_1мес", EncodeDateTime(2028, 2, 29, 23, 0, 0, 0), 5, EncodeDateTime(2028, 3, 1, 1, 0, 0, 0), 7200},
      // Year-aligned.
      {"год_2час_1год", EncodeDateTime(2027, 1, 1, 1, 0, 0, 0), 7, EncodeDateTime(2027, 1, 1, 2, 0, 0, 0), 3600},
      {"год_2час_1год", EncodeDateTime(2026, 12, 31, 23, 59, 59, 0), 7, EncodeDateTime(2027, 1, 1, 2, 0, 0, 0), 7201},
      {"год_2час_1год", EncodeDateTime(2027, 1, 1, 2, 0, 1, 0), 7, EncodeDateTime(2028, 1, 1, 2, 0, 0, 0), 31535999},
      // A period of 0 steps by the kind's unit.
      {"час_10мин_0сек", EncodeDateTime(2026, 5, 6, 10, 21, 0, 0), 3, EncodeDateTime(2026, 5, 6, 11, 10, 0, 0), 2940},
      {"сут_30мин_0мин", EncodeDateTime(2026, 5, 6, 10, 21, 0, 0), 4, EncodeDateTime(2026, 5, 7, 0, 30, 0, 0), 50940},
      {"абв_0сек_0сек", EncodeDateTime(2026, 5, 6, 10, 21, 0, 400), 2, EncodeDateTime(2026, 5, 6, 10, 21, 1, 0), 0},
      {"пер_0сек", EncodeDateTime(2026, 5, 6, 10, 21, 0, 0), 0, EncodeDateTime(2026, 5, 6, 10, 21, 1, 0), 1},
  };
  for (const Case& c : cases) {
    TDateTime next = 0;
    uint32_t seconds = 12345;
    EXPECT_EQ(NextRead(c.text, c.now, next, seconds), c.kind) << c.text << " at " << Show(c.now);
    EXPECT_EQ(Show(next), Show(c.next)) << c.text << " at " << Show(c.now);
    EXPECT_EQ(seconds, c.seconds) << c.text << " at " << Show(c.now);
  }
}

TEST_F(ReadConfigBase, RecordsMadeByHandNeverHang) {
  struct Case {
    TmavArcPeriodReadTime timer;
    TDateTime next;
  };
  clock_.SetNow(EncodeDateTime(2026, 5, 6, 10, 21, 30, 0));
  const std::vector<Case> cases = {
      {{3, 0, -60}, EncodeDateTime(2026, 5, 6, 11, 0, 0, 0)},
      {{4, 0, 0}, EncodeDateTime(2026, 5, 7, 0, 0, 0, 0)},
      {{6, 0, 0}, EncodeDateTime(2026, 5, 6, 10, 21, 30, 0)},  // an unknown kind behaves as 2
      {{-1, 5, 10}, EncodeDateTime(2026, 5, 6, 10, 21, 35, 0)},
      {{0, 0, -5}, EncodeDateTime(2026, 5, 6, 10, 21, 31, 0)},
      {{3, 0, 1}, EncodeDateTime(2026, 5, 6, 10, 21, 30, 0)},
  };
  for (const Case& c : cases) {
    TDateTime next = 0;
    uint32_t seconds = 0;
    EXPECT_EQ(TmavArcReadConfigBase::CalcReadTime(c.timer, next, seconds), c.timer.kind);
    EXPECT_EQ(Show(next), Show(c.next)) << int(c.timer.kind) << " " << c.timer.offset << " " << c.timer.period;
  }
}

// Central Europe: 29.03.2026 02:00 CET becomes 03:00 CEST; 25.10.2026 03:00 CEST becomes 02:00 CET.
class ReadConfigBaseBerlin : public ReadConfigBase {
protected:
  ReadConfigBaseBerlin() : ReadConfigBase("Europe/Berlin") {}
};

TEST_F(ReadConfigBaseBerlin, SummerTimeChanges) {
  struct Case {
    std::string text;
    TDateTime now;
    TDateTime next;
    uint32_t seconds;  // real seconds until the read
  };
  const std::vector<Case> cases = {
      // Daily reads stay at their local time; the day is an hour shorter or longer.
      {"сут_30мин_1сут", EncodeDateTime(2026, 3, 29, 1, 0, 0, 0), EncodeDateTime(2026, 3, 30, 0, 30, 0, 0), 81000},
      {"сут_30мин_1сут", EncodeDateTime(2026, 10, 25, 1, 0, 0, 0), EncodeDateTime(2026, 10, 26, 0, 30, 0, 0), 88200},
      {"сут_0сек_4час", EncodeDateTime(2026, 3, 29, 1, 0, 0, 0), EncodeDateTime(2026, 3, 29, 4, 0, 0, 0), 7200},
      // A read in the skipped hour comes as far after the jump.
      {"час_10мин_1час", EncodeDateTime(2026, 3, 29, 1, 30, 0, 0), EncodeDateTime(2026, 3, 29, 3, 10, 0, 0), 2400},
      {"час_0сек_15мин", EncodeDateTime(2026, 3, 29, 1, 50, 0, 0), EncodeDateTime(2026, 3, 29, 3, 0, 0, 0), 600},
      // Hourly reads across the repeated hour.
      {"час_10мин_1час", EncodeDateTime(2026, 10, 25, 1, 30, 0, 0), EncodeDateTime(2026, 10, 25, 2, 10, 0, 0), 2400},
      {"час_10мин_1час", EncodeDateTime(2026, 10, 25, 3, 5, 0, 0), EncodeDateTime(2026, 10, 25, 3, 10, 0, 0), 300},
      // A monthly read over the change counts real seconds.
      {"мес_0сек_1мес", EncodeDateTime(2026, 3, 31, 0, 0, 0, 0), EncodeDateTime(2026, 4, 1, 0, 0, 0, 0), 86400},
      {"мес_0сек_1мес", EncodeDateTime(2026, 3, 28, 0, 0, 0, 0), EncodeDateTime(2026, 4, 1, 0, 0, 0, 0), 342000},
  };
  for (const Case& c : cases) {
    TDateTime next = 0;
    uint32_t seconds = 0;
    EXPECT_NE(NextRead(c.text, c.now, next, seconds), 0) << c.text << " at " << Show(c.now);
    EXPECT_EQ(Show(next), Show(c.next)) << c.text << " at " << Show(c.now);
    EXPECT_EQ(seconds, c.seconds) << c.text << " at " << Show(c.now);
  }

  // An interval's shown time follows the clock over the jump.
  TDateTime next = 0;
  uint32_t seconds = 0;
  EXPECT_EQ(NextRead("пер_5мин", EncodeDateTime(2026, 3, 29, 1, 58, 0, 0), next, seconds), 0);
  EXPECT_EQ(Show(next), Show(EncodeDateTime(2026, 3, 29, 3, 3, 0, 0)));
  EXPECT_EQ(seconds, 300u);
}

// Moscow: 27.03.2011 02:00 became 03:00 for good (no summer-time flag); 26.10.2014 02:00 became 01:00.
class ReadConfigBaseMoscow : public ReadConfigBase {
protected:
  ReadConfigBaseMoscow() : ReadConfigBase("Europe/Moscow") {}
};

TEST_F(ReadConfigBaseMoscow, OffsetChangesOfThePast) {
  TDateTime next = 0;
  uint32_t seconds = 0;
  NextRead("час_0сек_1час", EncodeDateTime(2011, 3, 27, 1, 30, 0, 0), next, seconds);
  EXPECT_EQ(Show(next), Show(EncodeDateTime(2011, 3, 27, 3, 0, 0, 0)));
  EXPECT_EQ(seconds, 1800u);
  NextRead("сут_0сек_1сут", EncodeDateTime(2014, 10, 26, 0, 30, 0, 0), next, seconds);
  EXPECT_EQ(Show(next), Show(EncodeDateTime(2014, 10, 27, 0, 0, 0, 0)));
  EXPECT_EQ(seconds, 88200u);
}
