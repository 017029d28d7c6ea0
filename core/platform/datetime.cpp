#include "platform/datetime.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>

#include "platform/exceptions.h"

namespace mav {
namespace {

constexpr int kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                   {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Days since 1.1.1970 of a civil date, and back (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// Whole days of the value and its rounded milliseconds of the day, the class library's way.
void SplitDateTime(TDateTime value, int64_t& days, int& msecs) {
  const double whole = std::trunc(value);
  days = static_cast<int64_t>(whole);
  msecs = static_cast<int>(std::nearbyint(std::fabs(value - whole) * MSecsPerDay));
  if (msecs >= MSecsPerDay) msecs = MSecsPerDay - 1;
}

TDateTime CombineDateTime(TDateTime date, TDateTime time) {
  return date >= 0 ? date + time : date - time;
}

std::string TwoDigits(int value) {
  std::string s = std::to_string(value);
  return s.size() < 2 ? "0" + s : s;
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  if (month < 1 || month > 12) return 0;
  return kMonthDays[IsLeapYear(year) ? 1 : 0][month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return false;
  date = static_cast<double>(DaysFromCivil(year, month, day) + UnixDateDelta);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime date = 0;
  if (!TryEncodeDate(year, month, day, date)) throw EDateEncodeError("Invalid argument to date encode");
  return date;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time) {
  if (hour < 0 || hour >= 24 || min < 0 || min >= 60 || sec < 0 || sec >= 60 || msec < 0 || msec >= 1000)
    return false;
  time = (hour * 3600000.0 + min * 60000.0 + sec * 1000.0 + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime time = 0;
  if (!TryEncodeTime(hour, min, sec, msec, time)) throw EDateEncodeError("Invalid argument to time encode");
  return time;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
  return CombineDateTime(EncodeDate(year, month, day), EncodeTime(hour, min, sec, msec));
}

void DecodeDate(TDateTime date, int& year, int& month, int& day) {
  CivilFromDays(static_cast<int64_t>(std::trunc(date)) - UnixDateDelta, year, month, day);
}

void DecodeTime(TDateTime time, int& hour, int& min, int& sec, int& msec) {
  int64_t days = 0;
  int ms = 0;
  SplitDateTime(time, days, ms);
  hour = ms / 3600000;
  min = ms / 60000 % 60;
  sec = ms / 1000 % 60;
  msec = ms % 1000;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec) {
  // A time that rounds to the next midnight belongs to the next day, as a stored timestamp does.
  const double whole = std::trunc(value);
  const double ms = std::nearbyint(std::fabs(value - whole) * MSecsPerDay);
  if (ms >= MSecsPerDay) {
    CivilFromDays(static_cast<int64_t>(whole) + 1 - UnixDateDelta, year, month, day);
    hour = min = sec = msec = 0;
    return;
  }
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, min, sec, msec);
}

TDateTime DateOf(TDateTime value) { return std::trunc(value); }

TDateTime TimeOf(TDateTime value) { return std::fabs(value - std::trunc(value)); }

int MillisecondOfDay(TDateTime value) {
  int64_t days = 0;
  int ms = 0;
  SplitDateTime(value, days, ms);
  return ms;
}

int DayOfWeek(TDateTime value) {
  // 30.12.1899 was a Saturday.
  const int64_t days = static_cast<int64_t>(std::trunc(value));
  return static_cast<int>(((days + 6) % 7 + 7) % 7) + 1;
}

TDateTime IncMonth(TDateTime value, int months) {
  int year, month, day;
  DecodeDate(value, year, month, day);
  const int total = year * 12 + (month - 1) + months;
  year = total / 12;
  month = total % 12 + 1;
  day = std::min(day, DaysInMonth(year, month));
  return CombineDateTime(EncodeDate(year, month, day), TimeOf(value));
}

bool SameDateTime(TDateTime a, TDateTime b) { return std::fabs(a - b) < OneMillisecond; }

int CompareDateTime(TDateTime a, TDateTime b) {
  if (SameDateTime(a, b)) return 0;
  return a < b ? -1 : 1;
}

std::string FormatDateTime(std::string_view format, TDateTime value) {
  int year, month, day, hour, min, sec, msec;
  DecodeDateTime(value, year, month, day, hour, min, sec, msec);
  std::string out;
  size_t i = 0;
  auto starts = [&](std::string_view token) {
    if (format.size() - i < token.size()) return false;
    for (size_t k = 0; k < token.size(); ++k)
      if (std::tolower(static_cast<unsigned char>(format[i + k])) != token[k]) return false;
    i += token.size();
    return true;
  };
  while (i < format.size()) {
    if (format[i] == '"') {
      const size_t end = format.find('"', i + 1);
      const size_t stop = end == std::string_view::npos ? format.size() : end;
      out.append(format.substr(i + 1, stop - i - 1));
      i = end == std::string_view::npos ? format.size() : end + 1;
    } else if (starts("yyyy")) {
      out += std::to_string(year);
    } else if (starts("yy")) {
      out += TwoDigits(year % 100);
    } else if (starts("mm")) {
      out += TwoDigits(month);
    } else if (starts("m")) {
      out += std::to_string(month);
    } else if (starts("dd")) {
      out += TwoDigits(day);
    } else if (starts("d")) {
      out += std::to_string(day);
    } else if (starts("hh")) {
      out += TwoDigits(hour);
    } else if (starts("h")) {
      out += std::to_string(hour);
    } else if (starts("nn")) {
      out += TwoDigits(min);
    } else if (starts("n")) {
      out += std::to_string(min);
    } else if (starts("ss")) {
      out += TwoDigits(sec);
    } else if (starts("s")) {
      out += std::to_string(sec);
    } else if (starts("zzz")) {
      std::string z = std::to_string(msec);
      out += std::string(3 - z.size(), '0') + z;
    } else if (starts("z")) {
      out += std::to_string(msec);
    } else {
      out += format[i++];
    }
  }
  return out;
}

FbTimestamp ToFbTimestamp(TDateTime value) {
  const double whole = std::trunc(value);
  int64_t days = static_cast<int64_t>(whole);
  int64_t ms = static_cast<int64_t>(std::nearbyint(std::fabs(value - whole) * MSecsPerDay));
  if (ms >= MSecsPerDay) {
    ms -= MSecsPerDay;
    ++days;
  }
  return FbTimestamp{static_cast<int32_t>(days + FbDateDelta), static_cast<uint32_t>(ms * 10)};
}

TDateTime FromFbTimestamp(const FbTimestamp& value) {
  const double date = static_cast<double>(value.date) - FbDateDelta;
  return CombineDateTime(date, value.time / (SecsPerDay * 10000.0));
}

TDateTime UnixToLocalDateTime(int64_t seconds, int msec) {
  const time_t t = static_cast<time_t>(seconds);
  tm parts{};
  if (!localtime_r(&t, &parts)) return 0;
  return EncodeDateTime(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                        std::min(parts.tm_sec, 59), std::clamp(msec, 0, 999));
}

}  // namespace mav
