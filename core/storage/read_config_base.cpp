#include "storage/read_config_base.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>
#include <optional>
#include <string_view>

#include "platform/clock.h"
#include "platform/notifier.h"

namespace mavArc {
namespace {

using namespace std::string_view_literals;

// Schedules run on the local wall clock: "сут_30мин_1сут" stays at 00:30 across a summer-time
// change. Wall times are counted in seconds from 1.1.1970 as if the zone had no offset.

int64_t WallDays(int year, int month, int day) {
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  return std::chrono::sys_days{date}.time_since_epoch().count();
}

long OffsetAt(time_t instant) {
  tm parts{};
  if (!localtime_r(&instant, &parts)) return 0;
  return parts.tm_gmtoff;
}

// The instant of a wall time: the earlier one of a repeated hour; a time the clock skips lies
// as far after the change as it would have before it.
int64_t WallToUnix(int64_t wall) {
  const long before = OffsetAt(static_cast<time_t>(wall - 2 * 86400));
  const long after = OffsetAt(static_cast<time_t>(wall + 2 * 86400));
  const auto fits = [wall](int64_t instant) { return instant + OffsetAt(static_cast<time_t>(instant)) == wall; };
  const int64_t withBefore = wall - before;
  const int64_t withAfter = wall - after;
  const bool beforeFits = fits(withBefore);
  const bool afterFits = fits(withAfter);
  if (beforeFits && afterFits) return std::min(withBefore, withAfter);
  if (afterFits) return withAfter;
  return withBefore;
}

// a / b rounded up, for b > 0.
int64_t CeilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

// The fields of a read-period text: kind "_" offset "_" period.
struct Fields {
  std::string kind;
  std::optional<std::string> offset;
  std::string period;
};

Fields Split(std::string_view text) {
  Fields fields;
  int ended = 0;
  std::string current;
  for (const char c : text) {
    if (c != '_') {
      current += c;
      continue;
    }
    if (ended == 0) fields.kind = std::move(current);
    else if (ended == 1) fields.offset = std::move(current);
    // The third "_" drops the field before it; later ones are dropped themselves.
    if (ended < 3) {
      current.clear();
      ++ended;
    }
  }
  // Whatever follows the last field-ending "_" is the period, also with no "_" at all.
  fields.period = std::move(current);
  return fields;
}

struct Unit {
  std::string_view word;
  int32_t seconds;
};

constexpr Unit kOffsetUnits[] = {{"сек"sv, 1}, {"мин"sv, 60}, {"час"sv, 3600}};
constexpr Unit kPeriodUnits[] = {{"сек"sv, 1},        {"мин"sv, 60},         {"час"sv, 3600},
                                 {"сут"sv, 86400},    {"мес"sv, 2678400},    {"год"sv, 32140800}};

struct ParseError {};

// Digits and a unit word; nullopt for an unknown unit. Raises ParseError for a field without
// leading digits, digits alone, or a value beyond 32 bits.
template <size_t N>
std::optional<int32_t> ParseAmount(std::string_view field, const Unit (&units)[N]) {
  size_t digits = 0;
  int64_t number = 0;
  while (digits < field.size() && field[digits] >= '0' && field[digits] <= '9') {
    number = number * 10 + (field[digits] - '0');
    if (number > INT32_MAX) throw ParseError{};
    ++digits;
  }
  if (digits == 0 || digits == field.size()) throw ParseError{};
  const std::string_view word = field.substr(digits);
  for (const Unit& unit : units) {
    if (word != unit.word) continue;
    const int64_t seconds = number * unit.seconds;
    if (seconds > INT32_MAX) throw ParseError{};
    return static_cast<int32_t>(seconds);
  }
  return std::nullopt;
}

std::optional<int8_t> KindOfWord(std::string_view word) {
  if (word == "пер"sv) return 0;
  if (word == "час"sv) return 3;
  if (word == "сут"sv) return 4;
  if (word == "мес"sv) return 5;
  if (word == "год"sv) return 7;
  return std::nullopt;
}

}  // namespace

TmavArcReadConfigBase::TmavArcReadConfigBase(const std::string& PeriodRead, bool Active)
    : Active(Active), PeriodRead(PeriodRead) {
  StripPeriodRead();
}

void TmavArcReadConfigBase::setPeriodRead(const std::string& Value) {
  if (Value == PeriodRead) return;
  PeriodRead = Value;
  StripPeriodRead();
}

void TmavArcReadConfigBase::StripPeriodRead() {
  if (PeriodRead.empty()) {
    timer = TmavArcPeriodReadTime{2, 0, 1};
    return;
  }
  const Fields fields = Split(PeriodRead);
  try {
    if (!fields.kind.empty()) {
      if (const auto kind = KindOfWord(fields.kind)) timer.kind = *kind;
    }
    if (timer.kind == 0) {
      timer.offset = 0;
    } else if (fields.offset && !fields.offset->empty()) {
      if (const auto offset = ParseAmount(*fields.offset, kOffsetUnits)) timer.offset = *offset;
    }
    if (!fields.period.empty()) {
      if (const auto period = ParseAmount(fields.period, kPeriodUnits)) timer.period = *period;
    }
  } catch (const ParseError&) {
    mav::ShowMessage(std::string("Ошибка при разборе строки периода вычитывания \"") + PeriodRead + "\"",
                     mav::ApplicationTitle(), mav::MessageKind::Error);
  }
}

int8_t TmavArcReadConfigBase::GetReadTime(TDateTime& next, uint32_t& seconds) const {
  return CalcReadTime(timer, next, seconds);
}

int8_t TmavArcReadConfigBase::CalcReadTime(const TmavArcPeriodReadTime& timer, TDateTime& next, uint32_t& seconds) {
  tzset();
  int year, month, day, hour, min, sec, msec;
  mav::DecodeDateTime(mav::Now(), year, month, day, hour, min, sec, msec);
  const int64_t today = WallDays(year, month, day);
  const int64_t nowWall = today * 86400 + hour * 3600 + min * 60 + sec;
  const int64_t nowUnixMs = WallToUnix(nowWall) * 1000 + msec;

  if (timer.kind == 0) {
    const int32_t period = timer.period > 0 ? timer.period : 1;
    const int64_t nextMs = nowUnixMs + int64_t{period} * 1000;
    next = mav::UnixToLocalDateTime(nextMs / 1000, static_cast<int>(nextMs % 1000));
    seconds = static_cast<uint32_t>(period);
    return 0;
  }

  int64_t nextWall = 0;
  if (timer.kind == 5 || timer.kind == 7) {
    // The offset after the start of this month or year when still ahead, else of the next one.
    const int64_t thisStart = timer.kind == 5 ? WallDays(year, month, 1) : WallDays(year, 1, 1);
    const int64_t nextStart = timer.kind == 5 ? (month == 12 ? WallDays(year + 1, 1, 1) : WallDays(year, month + 1, 1))
                                              : WallDays(year + 1, 1, 1);
    nextWall = thisStart * 86400 + timer.offset;
    if (nextWall * 1000 < nowWall * 1000 + msec) nextWall = nextStart * 86400 + timer.offset;
  } else {
    int64_t base = nowWall;
    int64_t unit = 1;
    if (timer.kind == 3) {
      base = today * 86400 + hour * 3600;
      unit = 3600;
    } else if (timer.kind == 4) {
      base = today * 86400;
      unit = 86400;
    }
    base += timer.offset;
    const int64_t period = timer.period > 0 ? timer.period : unit;
    nextWall = base + CeilDiv(nowWall * 1000 + msec - base * 1000, period * 1000) * period;
  }

  const int64_t nextUnix = WallToUnix(nextWall);
  next = mav::UnixToLocalDateTime(nextUnix, 0);
  const int64_t ahead = nextUnix * 1000 - nowUnixMs;
  seconds = ahead > 0 ? static_cast<uint32_t>(std::min<int64_t>(ahead / 1000, UINT32_MAX)) : 0;
  return timer.kind;
}

}  // namespace mavArc
