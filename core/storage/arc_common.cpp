/*
 * Converts archive periods, table names, times and enum values between the forms the storage uses,
 * as free functions without objects. A period travels as a unit plus a length: mavArcMakeNameTable
 * writes it into a table suffix, mavArcGetTypePeriodAndPeriod reads it back, and kUnits gives
 * seconds and words for the same units. The summer-time functions share one rule, the last Sundays
 * of March and October from LastSundayOfMonth. Between calls this code keeps just the cached zone
 * answer of GetIsSystemShiftDateTime, which the shift functions consult through ShiftApplies when
 * checkSystem is set. The PLC functions convert controller times counted from BaseDateTime.
 */
#include "storage/arc_common.h"

#include <bit>
#include <cmath>
#include <ctime>

#include "platform/builtin_passwords.h"
#include "platform/clock.h"
#include "platform/exceptions.h"

// PLC::TTime is packed and keeps its fields in host byte order, so on a big-endian build its bytes
// would not match the controller's records.
static_assert(std::endian::native == std::endian::little, "controller records are little-endian");

namespace mavArc {
namespace {

using namespace mav;

// The word starts with a blank because mavArcGetStrPeriod appends it directly to the number. Rows
// must stay in enum order, and callers check IsPeriodType before indexing, since a uint8_t enum
// can hold values past the table's end.
struct PeriodUnit {
  int64_t seconds;
  const char* word;
};

// Indexed by TmavArcEnumTypePeriod.
constexpr PeriodUnit kUnits[8] = {
    {0, ""},
    {1, " секунд(ы)"},
    {60, " минута(ы)"},
    {3600, " час(ов)"},
    {86400, " сутки(ок)"},
    {2678400, " месяц(а)"},
    {8035200, " кватртал(а)"},
    {32140800, " год(а)"},
};

struct WriterProgram {
  const char* guid;
  const char* name;
};

constexpr WriterProgram kWriterPrograms[] = {
    {mavArcGuidHulmServer, "Сбор архивов"},
    {mavArcGuidModel, "Модель"},
    {mavArcGuidManager, "Менеджер хранилища"},
    {mavArcGuidAskue, "АСКУЭ"},
    {mavArcGuidSync, "<Синхронизация хранилища>"},
};

// Position is the item id minus one, so inserting or reordering a caption shifts the meaning of
// the ids after it.
constexpr const char* kConfigItemCaptions[14] = {
    "Версия",
    "Дата создания",
    "Имя",
    "Время очистки",
    "Очищать да/нет",
    "Кол-во записей буфера данных при записи для каждого архива",
    "Интервал в мс занятости при записи данных",
    "Время запуска \"сборки мусора\"",
    "Производить \"сборку мусора\" да/нет",
    "Проводить резервное копирование да/нет",
    "Время проведения резервного копирования",
    "Путь к файлам резервного хранилища",
    "Имя компьютера резервного хранилища",
    "Проводить упаковку файлов резервного копирования да/нет",
};

// Pads a single character only: 7 gives "07", while 123 stays "123". Callers limit the range
// themselves.
std::string TwoDigits(int64_t value) {
  std::string s = std::to_string(value);
  return s.size() == 1 ? "0" + s : s;
}

bool IsPeriodType(TmavArcEnumTypePeriod type) { return type >= tpSecond && type <= tpYear; }

// Whether the shift applies: periods up to the hour, and summer time on this computer if asked.
bool ShiftApplies(TmavArcEnumTypePeriod type, bool checkSystem) {
  // tpNone is numbered below tpHour, so a time without a period unit is shifted as well.
  if (type > tpHour) return false;
  return !checkSystem || GetIsSystemShiftDateTime();
}

}  // namespace

TmavArcEnumTypeArc TypeArcOfNumberChecked(int64_t Number) {
  if (const auto kind = TypeArcOfNumber(Number)) return *kind;
  throw mav::EConvertError("Неизвестный тип архива: " + std::to_string(Number));
}

// The switch has no default, which lets the compiler warn about a kind added without a caption;
// the last return serves values outside the enum.
std::string GetStringEnumTypeArc(TmavArcEnumTypeArc type) {
  switch (type) {
    case taNone: return mavArcStrNotSet;
    case taPeriodicAnalog: return "Аналоги";
    case taPeriodicCounter: return "Счётчики";
    case taEvent: return "События";
    case taNoPeriodicAnalog: return "Аналоги по изменению";
    case taNoPeriodicCounter: return "Счётчики по изменению";
    case taLogBookOG: return "Опереативный журнал";
  }
  return "";
}

std::string GetStringEnumState(TmavArcEnumState state) {
  switch (state) {
    case esError: return "Ошибка";
    case esWarning: return "Предупреждение";
    case esMessage: return "Сообщение";
  }
  return "???";
}

// The suffix is the period followed by the date. Sub-day units are spelled as hh_mm_ss, so 90
// minutes on 5 March 2024 gives "01_30_00S05_03_24". Months, quarters and years need a date on the
// first of a month, because the name carries a literal "01" for the day. Each upper limit on
// length keeps its number within two digits.
std::string mavArcMakeNameTable(TmavArcEnumTypePeriod type, int length, TDateTime date) {
  if (length <= 0) return "";
  const std::string dateText = DateOf(date) != 0 ? FormatDateTime("dd_mm_yy", date) : "";
  int year, month, day;
  DecodeDate(date, year, month, day);
  // Drops the first two digits of the year, 2024 to "24"; the min keeps substr from throwing when
  // the year has fewer than two digits.
  const std::string yy = std::to_string(year).substr(std::min<size_t>(2, std::to_string(year).size()));
  switch (type) {
    case tpSecond: {
      const int hours = length / 3600, rest = length % 3600;
      if (hours > 23) return "";
      return TwoDigits(hours) + "_" + TwoDigits(rest / 60) + "_" + TwoDigits(rest % 60) + "S" + dateText;
    }
    case tpMinute:
      if (length / 60 > 23) return "";
      return TwoDigits(length / 60) + "_" + TwoDigits(length % 60) + "_00S" + dateText;
    case tpHour:
      if (length > 23) return "";
      return TwoDigits(length) + "_00_00S" + dateText;
    case tpDay:
      if (length > 30) return "";
      return TwoDigits(length) + "D" + dateText;
    case tpMonth:
      if (day != 1 || length > 2) return "";
      return TwoDigits(length) + "M01_" + TwoDigits(month) + "_" + yy;
    case tpQuartal:
      if (day != 1 || length > 3) return "";
      // Integer division moves the month back to the first of its quarter: May gives (5 - 1) / 3 *
      // 3 + 1 = 4.
      return TwoDigits(length) + "Q01_" + TwoDigits((month - 1) / 3 * 3 + 1) + "_" + yy;
    case tpYear:
      if (day != 1 || length > 99) return "";
      return TwoDigits(length) + "Y01_01_" + yy;
    default:
      return "";
  }
}

// The suffix's size tells its two shapes apart: 11 characters are a number, a unit letter and a
// date, as in "01D05_03_24"; any other size is read as hh_mm_ss. The date part is not examined.
bool mavArcGetTypePeriodAndPeriod(std::string_view suffix, TmavArcEnumTypePeriod& type, int& length) {
  type = tpSecond;
  length = 0;
  // The bound is tested first because substr throws when it starts past the end.
  auto field = [&](size_t from, int& value) { return from < suffix.size() && TryStrToInt(suffix.substr(from, 2), value); };
  if (suffix.size() == 11) {
    int value = 0;
    if (!field(0, value)) {
      type = tpNone;
      return false;
    }
    length = value;
    switch (suffix[2]) {
      case 'D': type = tpDay; break;
      case 'M': type = tpMonth; break;
      case 'Q': type = tpQuartal; break;
      case 'Y': type = tpYear; break;
      default: break;
    }
    return true;
  }
  int hours = 0, minutes = 0, seconds = 0;
  if (!field(0, hours) || !field(3, minutes) || !field(6, seconds)) {
    type = tpNone;
    return false;
  }
  const int total = 3600 * hours + 60 * minutes + seconds;
  // Chooses the largest unit that fits: 00_15_00 is 900 s and becomes 15 minutes, 02_00_00 becomes
  // 2 hours. 01_30_00 is 5400 s, too many minutes and no whole number of hours, so it stays in
  // seconds.
  if (total % 60 != 0) {
    length = total;
  } else if (total / 60 < 60) {
    type = tpMinute;
    length = total / 60;
  } else if (total % 3600 == 0 && total / 3600 < 24) {
    type = tpHour;
    length = total / 3600;
  } else {
    length = total;
  }
  return true;
}

std::string mavArcGetStrPeriod(TmavArcEnumTypePeriod type, int length) {
  if (type == tpNone || length == 0) return mavArcStrNotSet;
  if (!IsPeriodType(type)) return "";
  return std::to_string(length) + kUnits[type].word;
}

int64_t mavArcGetPeriodInSec(TmavArcEnumTypePeriod type, int length) {
  if (!IsPeriodType(type)) return 0;
  // The multiplication runs in 64 bits; 67 years of 32140800 s would already overflow a 32-bit
  // int.
  return kUnits[type].seconds * length;
}

TDateTime mavArcGetPeriodInDateTime(TmavArcEnumTypePeriod type, int length) {
  return static_cast<double>(mavArcGetPeriodInSec(type, length)) / SecsPerDay;
}

// The span is ignored for calendar units because their nominal length would drift: 31 days after 1
// February 2023 is 4 March, not 1 March.
TDateTime GetIntPeriodDateTime(TDateTime time, TDateTime span, TmavArcEnumTypePeriod type) {
  switch (type) {
    case tpMonth: return IncMonth(time, 1);
    case tpQuartal: return IncMonth(time, 3);
    case tpYear: return IncMonth(time, 12);
    default: return time + span;
  }
}

// Seconds and minutes must divide 60 and hours must divide 24, so that periods line up with the
// next larger unit: 15 minutes passes, 7 does not as 60 % 7 is 4. Longer units are accepted only
// singly.
bool CheckValidPeriodArc(TmavArcEnumTypePeriod type, int length) {
  if (length <= 0) return false;
  switch (type) {
    case tpSecond:
    case tpMinute: return 60 % length == 0;
    case tpHour: return 24 % length == 0;
    case tpDay:
    case tpMonth:
    case tpQuartal:
    case tpYear: return length == 1;
    default: return false;
  }
}

// Rewrites both arguments in place. A zero length is left alone, and a length that fits no larger
// unit keeps its own: 5400 s stays as it is, 3600 s becomes 1 hour and 86400 s becomes 1 day.
// Nothing grows past days here, since months have no fixed number of seconds; they arrive only as
// negative codes.
void mavArcCheckConvertPeriodTomavArcPeriod(TmavArcEnumTypePeriod& type, int& length) {
  if (length == 0) return;
  if (length < 0) {
    if (length == -1) type = tpMonth;
    else if (length == -2) type = tpQuartal;
    else if (length == -3) type = tpYear;
    length = 1;
    return;
  }
  switch (type) {
    case tpSecond:
      if (length % 60 == 0 && length / 60 < 60) {
        type = tpMinute;
        length /= 60;
      } else if (length % 3600 == 0 && length / 3600 < 24) {
        type = tpHour;
        length /= 3600;
      } else if (length % 86400 == 0) {
        type = tpDay;
        length /= 86400;
      }
      break;
    case tpMinute:
      if (length % 60 == 0 && length / 60 < 24) {
        type = tpHour;
        length /= 60;
      } else if (length % 1440 == 0) {
        type = tpDay;
        length /= 1440;
      }
      break;
    case tpHour:
      if (length % 24 == 0) {
        type = tpDay;
        length /= 24;
      }
      break;
    default:
      break;
  }
}

std::string mavArcGetNameProgramOverGuid(std::string_view guid) {
  for (auto it = std::rbegin(kWriterPrograms); it != std::rend(kWriterPrograms); ++it)
    if (guid == it->guid) return it->name;
  return "<Неизвестно>";
}

std::string GetConfigItemCaptionOverId(int id) {
  if (id < 1 || id > 14) return "";
  return kConfigItemCaptions[id - 1];
}

std::string GetDefaultPasswordOverUserName(std::string_view user) {
  if (user == "SYSMAV") return SysmavPassword();
  if (user == "SYSDBA") return SysdbaPassword();
  return "";
}

TDateTime LastSundayOfMonth(int year, int month, int hour) {
  const TDateTime last = EncodeDate(year, month, DaysInMonth(year, month));
  // Steps back from the month's last day, with Sunday counted as 1: 31 October 2024 is a Thursday,
  // 5, so four days come off and 27 October remains.
  return last - (DayOfWeek(last) - 1) + hour * OneHour;
}

// Both changeovers are compared at 02:00 because the input is still without the summer hour. On 27
// October 2024, 01:30 becomes 02:30, while 02:30 is already past the change and stays 02:30.
TDateTime DateTimeToShiftDateTime(const TDateTime& time, TmavArcEnumTypePeriod type, bool checkSystem) {
  if (!ShiftApplies(type, checkSystem)) return time;
  int year, month, day;
  DecodeDate(time, year, month, day);
  if (month >= 4 && month <= 9) return time + OneHour;
  if (month == 3 && CompareDateTime(time, LastSundayOfMonth(year, 3, 2)) >= 0) return time + OneHour;
  if (month == 10 && CompareDateTime(time, LastSundayOfMonth(year, 10, 2)) < 0) return time + OneHour;
  return time;
}

TDateTime ShiftDateTimeToDateTime(const TDateTime& time, TmavArcEnumTypePeriod type, bool checkSystem) {
  if (!ShiftApplies(type, checkSystem)) return time;
  int year, month, day;
  DecodeDate(time, year, month, day);
  if (month >= 4 && month <= 9) return time - OneHour;
  if (month == 3 && CompareDateTime(time, LastSundayOfMonth(year, 3, 2)) >= 0) return time - OneHour;
  // The limit is 03:00 here, not 02:00, because the input already contains the summer hour. A
  // reading of 02:30 that night is ambiguous and is taken as the first pass, giving 01:30.
  if (month == 10 && CompareDateTime(time, LastSundayOfMonth(year, 10, 3)) < 0) return time - OneHour;
  return time;
}

bool IsShiftTwoHour(TDateTime time) {
  int year, month, day;
  DecodeDate(time, year, month, day);
  const TDateTime start = LastSundayOfMonth(year, 10, 2);
  return CompareDateTime(time, start) >= 0 && CompareDateTime(time, start + OneHour) <= 0;
}

bool GetIsSystemShiftDateTimeA() {
  tzset();
  const time_t now = std::time(nullptr);
  tm parts{};
  if (!localtime_r(&now, &parts)) return false;
  // tm_gmtoff counts seconds east of Greenwich and timezone counts them west, so -timezone is the
  // standard offset. A summer flag without a changed offset does not count.
  return parts.tm_isdst > 0 && parts.tm_gmtoff != -timezone;
}

// Probes noon of 366 consecutive days. mktime normalizes the day number, so 32 January becomes 1
// February, and tm_isdst = -1 lets it decide on summer time itself. In a common year the last
// probe falls into the next year, which the tm_year test excludes.
bool ZoneHasSummerTime(int year) {
  tzset();
  for (int yday = 0; yday < 366; ++yday) {
    tm probe{};
    probe.tm_year = year - 1900;
    probe.tm_mon = 0;
    probe.tm_mday = 1 + yday;
    probe.tm_hour = 12;
    probe.tm_isdst = -1;
    const time_t t = mktime(&probe);
    if (t == static_cast<time_t>(-1)) continue;
    tm parts{};
    if (localtime_r(&t, &parts) && parts.tm_year == year - 1900 && parts.tm_isdst > 0) return true;
  }
  return false;
}

bool GetIsSystemShiftDateTime() {
  // The static is initialized once, even with concurrent first calls; a later zone change or new
  // year is not noticed until the process restarts.
  static const bool answer = [] {
    int year, month, day;
    DecodeDate(UnixToLocalDateTime(std::time(nullptr), 0), year, month, day);
    return ZoneHasSummerTime(year);
  }();
  return answer;
}

TDateTime UnixTimeToDateTime(uint32_t seconds, uint16_t milliseconds) {
  const time_t t = static_cast<time_t>(seconds);
  tm parts{};
  if (!gmtime_r(&t, &parts)) return 0;
  return EncodeDateTime(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                        std::min(parts.tm_sec, 59), std::min<int>(milliseconds, 999));
}

// The name's size decides which parts are read, and missing ones default to 1, so "24-03" means 1
// March 2024. The output date is written only on success.
bool mavArcGetDateOverNameRsrv(std::string_view name, TDateTime& date) {
  if (name.size() < 2) return false;
  int yy = 0, month = 1, day = 1;
  if (!TryStrToInt(name.substr(0, 2), yy)) return false;
  int currentYear, currentMonth, currentDay;
  DecodeDate(Now(), currentYear, currentMonth, currentDay);
  // Completes the two digits with the current millennium: in 2024, 24 + 2000.
  const int year = yy + currentYear / 1000 * 1000;
  if (name.size() == 5 || name.size() == 8) {
    if (!TryStrToInt(name.substr(3, 2), month)) return false;
  } else if (name.size() != 2) {
    return false;
  }
  if (name.size() == 8 && !TryStrToInt(name.substr(6, 2), day)) return false;
  TDateTime result = 0;
  if (!TryEncodeDate(year, month, day, result)) return false;
  date = result;
  return true;
}

}  // namespace mavArc

namespace PLC {

using namespace mav;

TDateTime BaseDateTime() { return EncodeDate(1980, 1, 1); }

TDateTime TimeShortToDateTime(const uint32_t seconds) {
  // Whole days come from integer division and only the remainder becomes a fraction: 86401 s is 1
  // day plus 1/86400.
  return BaseDateTime() + seconds / SecsPerDay + static_cast<double>(seconds % SecsPerDay) / SecsPerDay;
}

TDateTime TimeToDateTime(const TTime& time) {
  return TimeShortToDateTime(time.Sec) + static_cast<double>(time.MSec) / MSecsPerDay;
}

TTime DateTimeToTime(const TDateTime time) {
  const TDateTime base = BaseDateTime();
  if (DateOf(time) == 0 || time < base) return TTime{};
  const TDateTime diff = time - base;
  const uint64_t days = static_cast<uint64_t>(std::trunc(diff));
  // Rounds to the nearest millisecond, as a binary fraction may fall just short of the intended
  // one. Rounding up to 86400000 is harmless: it adds 86400 s below and so carries into the next
  // day.
  const uint64_t msOfDay = static_cast<uint64_t>(std::nearbyint((diff - std::trunc(diff)) * MSecsPerDay));
  const uint64_t seconds = days * SecsPerDay + msOfDay / 1000;
  // Saturates at the largest record instead of letting the 32-bit seconds wrap round to an early
  // date.
  if (seconds > 0xFFFFFFFFull) return TTime{999, 0xFFFFFFFFu};
  return TTime{static_cast<uint16_t>(msOfDay % 1000), static_cast<uint32_t>(seconds)};
}

uint32_t DateTimeToTimeShort(const TDateTime time) { return DateTimeToTime(time).Sec; }

}  // namespace PLC
