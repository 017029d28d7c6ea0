#pragma once
// The system's date-time: an OLE date (days since 30.12.1899 in local time, the fraction being
// the time of day). Before that day the whole part is negative and the fraction still counts
// forward from midnight, as the class library has it.
#include <cstdint>
#include <string>
#include <string_view>

namespace mav {

using TDateTime = double;

inline constexpr int HoursPerDay = 24;
inline constexpr int MinsPerDay = 24 * 60;
inline constexpr int SecsPerDay = 24 * 60 * 60;
inline constexpr int MSecsPerDay = SecsPerDay * 1000;
inline constexpr double OneHour = 1.0 / HoursPerDay;
inline constexpr double OneMillisecond = 1.0 / MSecsPerDay;
//! Days from 30.12.1899 back to 1.1.1970.
inline constexpr int UnixDateDelta = 25569;

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

//! Date of year, month and day; false when they are not a date (years 1 to 9999).
bool TryEncodeDate(int year, int month, int day, TDateTime& date);
//! As TryEncodeDate; raises EDateEncodeError "Invalid argument to date encode".
TDateTime EncodeDate(int year, int month, int day);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time);
//! Raises EDateEncodeError "Invalid argument to time encode".
TDateTime EncodeTime(int hour, int min, int sec, int msec);
//! Date and time together (the time is subtracted from a negative date, as the library does).
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);

//! Year, month and day of the whole part (truncated toward zero).
void DecodeDate(TDateTime date, int& year, int& month, int& day);
//! Hour, minute, second and millisecond of the fraction, rounded to the millisecond.
void DecodeTime(TDateTime time, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec);

//! The whole part, truncated toward zero.
TDateTime DateOf(TDateTime value);
//! The time of day as a fraction of a day (0 <= result < 1).
TDateTime TimeOf(TDateTime value);
//! Milliseconds of the time of day, rounded (0 to 86399999).
int MillisecondOfDay(TDateTime value);
//! Day of the week: 1 Sunday to 7 Saturday.
int DayOfWeek(TDateTime value);
//! The same day and time some months later (or earlier); the day is lowered to the month's last.
TDateTime IncMonth(TDateTime value, int months = 1);

//! Equal within one millisecond.
bool SameDateTime(TDateTime a, TDateTime b);
//! -1, 0 or 1; times within one millisecond are equal.
int CompareDateTime(TDateTime a, TDateTime b);

//! Formats with the tokens yyyy yy mm m dd d hh h nn n ss s zzz z; other characters and text in
//! double quotes stand as they are. Example: "dd_mm_yy".
std::string FormatDateTime(std::string_view format, TDateTime value);

//! Firebird's TIMESTAMP: days since 17.11.1858 and ten-thousandths of a second of the day.
struct FbTimestamp {
  int32_t date = 0;
  uint32_t time = 0;
  bool operator==(const FbTimestamp&) const = default;
};
//! Days from 17.11.1858 to 30.12.1899.
inline constexpr int FbDateDelta = 15018;
//! The date-time as a Firebird TIMESTAMP, rounded to the millisecond.
FbTimestamp ToFbTimestamp(TDateTime value);
TDateTime FromFbTimestamp(const FbTimestamp& value);

//! Local broken-down time of a count of seconds since 1970 (UTC) and its milliseconds.
TDateTime UnixToLocalDateTime(int64_t seconds, int msec);

}  // namespace mav
