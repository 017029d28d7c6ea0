#include "hda/hda_time.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/clock.h"
#include "platform/datetime_qt.h"

namespace nsSupHDA {

using mav::TDateTime;

namespace {

constexpr int64_t kMsPerDay = 86400000;
// Days from 1.1.1601 to 30.12.1899, and the range of the date type.
constexpr int64_t kFileTimeDays = 109205;
constexpr int64_t kMinDay = -657434;   // 1.1.100
constexpr int64_t kMaxDay = 2958465;   // 31.12.9999

// The date type runs its fraction forward from midnight also before 1899: a linear count of
// milliseconds from 30.12.1899 00:00.
int64_t ToLinearMs(TDateTime value) {
  const double whole = std::trunc(value);
  const double fraction = std::fabs(value - whole);
  return static_cast<int64_t>(whole) * kMsPerDay + std::llround(fraction * kMsPerDay);
}

TDateTime FromLinearMs(int64_t ms) {
  int64_t day = ms / kMsPerDay;
  int64_t rest = ms % kMsPerDay;
  if (rest < 0) {
    rest += kMsPerDay;
    --day;
  }
  const double fraction = static_cast<double>(rest) / kMsPerDay;
  return day >= 0 ? day + fraction : day - fraction;
}

bool InRange(int64_t ms) { return ms >= kMinDay * kMsPerDay && ms < (kMaxDay + 1) * kMsPerDay; }

bool IsBlank(QChar c) { return c == u' ' || c == u'\t'; }

}  // namespace

bool tTime::Parse(const QString& Text) {
  static const struct {
    const char* text;
    tKeyword keyword;
  } keywords[] = {{"NOW", tkNow},   {"SECOND", tkSecond}, {"MINUTE", tkMinute}, {"HOUR", tkHour},
                  {"DAY", tkDay},   {"WEEK", tkWeek},     {"MONTH", tkMonth},   {"YEAR", tkYear}};
  static const struct {
    const char* text;
    tUnit unit;
  } units[] = {{"Y", tuYear}, {"MO", tuMonth}, {"W", tuWeek}, {"D", tuDay},
               {"H", tuHour}, {"M", tuMinute}, {"S", tuSecond}};
  QStringView rest(Text);
  auto skipBlanks = [&] {
    while (!rest.isEmpty() && IsBlank(rest.front())) rest = rest.mid(1);
  };
  skipBlanks();
  std::optional<tKeyword> keyword;
  for (const auto& k : keywords)
    if (rest.startsWith(QLatin1String(k.text))) {
      keyword = k.keyword;
      rest = rest.mid(qsizetype(std::strlen(k.text)));
      break;
    }
  if (!keyword) return false;
  std::vector<tOffset> offsets;
  for (;;) {
    skipBlanks();
    if (rest.isEmpty()) break;
    bool negative = false;
    if (rest.front() == u'+' || rest.front() == u'-') {
      negative = rest.front() == u'-';
      rest = rest.mid(1);
    }
    skipBlanks();
    int64_t count = 0;
    while (!rest.isEmpty() && rest.front() >= u'0' && rest.front() <= u'9') {
      count = count * 10 + (rest.front().unicode() - u'0');
      // Counts are 32-bit; a longer run does not parse.
      if (count > INT32_MAX) return false;
      rest = rest.mid(1);
    }
    std::optional<tUnit> unit;
    for (const auto& u : units)
      if (rest.startsWith(QLatin1String(u.text))) {
        unit = u.unit;
        rest = rest.mid(qsizetype(std::strlen(u.text)));
        break;
      }
    if (!unit) return false;
    offsets.push_back({*unit, negative ? -count : count});
  }
  Keyword = *keyword;
  Offsets = std::move(offsets);
  return true;
}

std::optional<TDateTime> tTime::Evaluate(TDateTime NowUtc) const {
  int64_t ms = ToLinearMs(NowUtc);
  if (!InRange(ms)) return std::nullopt;
  auto floorTo = [&](int64_t unit) {
    int64_t r = ms % unit;
    if (r < 0) r += unit;
    ms -= r;
  };
  int year = 0, month = 0, day = 0;
  auto decodeDay = [&] {
    int64_t d = ms / kMsPerDay;
    if (ms % kMsPerDay < 0) --d;
    mav::DecodeDate(static_cast<TDateTime>(d), year, month, day);
    return d;
  };
  switch (Keyword) {
    case tkNow: break;
    case tkSecond: floorTo(1000); break;
    case tkMinute: floorTo(60000); break;
    case tkHour: floorTo(3600000); break;
    case tkDay: floorTo(kMsPerDay); break;
    case tkWeek: {
      floorTo(kMsPerDay);
      const int dow = mav::DayOfWeek(static_cast<TDateTime>(ms / kMsPerDay));
      ms -= int64_t(dow - 1) * kMsPerDay;
      break;
    }
    case tkMonth:
    case tkYear: {
      decodeDay();
      TDateTime first = 0;
      if (!mav::TryEncodeDate(year, Keyword == tkMonth ? month : 1, 1, first)) return std::nullopt;
      ms = static_cast<int64_t>(first) * kMsPerDay;
      break;
    }
  }
  if (!InRange(ms)) return std::nullopt;
  for (const tOffset& o : Offsets) {
    static constexpr int64_t unitMs[] = {0, 0, 7 * kMsPerDay, kMsPerDay, 3600000, 60000, 1000};
    if (o.Unit == tuYear || o.Unit == tuMonth) {
      const int64_t d = decodeDay();
      const int64_t timeOfDay = ms - d * kMsPerDay;
      int64_t y = year;
      int64_t m = month;
      if (o.Unit == tuYear) {
        y += o.Count;
      } else {
        const int64_t total = m - 1 + o.Count;
        int64_t carry = total / 12;
        int64_t index = total % 12;
        if (index < 0) {
          index += 12;
          --carry;
        }
        y += carry;
        m = index + 1;
      }
      if (y < 100 || y > 9999) return std::nullopt;
      // 29 February of a common year, or any day the month lacks, becomes its last day.
      const int last = mav::DaysInMonth(static_cast<int>(y), static_cast<int>(m));
      TDateTime date = 0;
      if (!mav::TryEncodeDate(static_cast<int>(y), static_cast<int>(m), std::min(day, last), date))
        return std::nullopt;
      ms = static_cast<int64_t>(date) * kMsPerDay + timeOfDay;
    } else {
      ms += o.Count * unitMs[o.Unit];
    }
    if (!InRange(ms)) return std::nullopt;
  }
  return FromLinearMs(ms);
}

TDateTime NowUtc() {
  const QDateTime local = mav::ToQDateTime(mav::Now());
  return static_cast<double>(local.toMSecsSinceEpoch()) / kMsPerDay + mav::UnixDateDelta;
}

double TimeZoneBias() {
  const int seconds = QTimeZone::systemTimeZone().standardTimeOffset(QDateTime::currentDateTimeUtc());
  return -static_cast<double>(seconds) / mav::SecsPerDay;
}

TDateTime UtcToLocal(TDateTime Utc) { return Utc - TimeZoneBias(); }

TDateTime LocalToUtc(TDateTime Local) { return Local + TimeZoneBias(); }

mav::hda::FILETIME DateTimeToFileTime(TDateTime Value) {
  if (!std::isfinite(Value) || Value < kMinDay - 1 || Value > kMaxDay + 1) return {};
  const int64_t ms = ToLinearMs(Value) + kFileTimeDays * kMsPerDay;
  if (ms < 0) return {};
  return mav::hda::FILETIME::FromTicks(static_cast<uint64_t>(ms) * 10000);
}

TDateTime FileTimeToDateTime(const mav::hda::FILETIME& Value) {
  const uint64_t ms = Value.Ticks() / 10000;
  const int64_t linear = static_cast<int64_t>(ms) - kFileTimeDays * kMsPerDay;
  if (ms > static_cast<uint64_t>((kMaxDay + 1 + kFileTimeDays) * kMsPerDay) || !InRange(linear)) return 0;
  return FromLinearMs(linear);
}

TDateTime ParseHdaTime(mav::hda::OPCHDA_TIME& Time) {
  if (!Time.bString) return FileTimeToDateTime(Time.ftTime);
  tTime parsed;
  TDateTime result = 0;
  if (parsed.Parse(Time.szTime)) result = parsed.Evaluate(NowUtc()).value_or(0);
  // A text that gave no time leaves no time behind either.
  Time.ftTime = result == 0 ? mav::hda::FILETIME{} : DateTimeToFileTime(result);
  return result;
}

}  // namespace nsSupHDA
