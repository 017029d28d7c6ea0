#pragma once
// Common definitions of the archive core: kinds of archives and periods with their captions,
// period arithmetic, names of the periodic data tables, the summer-time shift of archive times,
// controller and Unix times, writer GUIDs, configuration-item captions, default passwords and
// shared constants. Texts are UTF-8 (the system's Russian texts, letter for letter).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/datetime.h"

namespace mavArc {

using mav::TDateTime;

//! Unit of an archive period.
enum TmavArcEnumTypePeriod : uint8_t {
  tpNone = 0,
  tpSecond = 1,
  tpMinute = 2,
  tpHour = 3,
  tpDay = 4,
  tpMonth = 5,
  tpQuartal = 6,
  tpYear = 7,
};

//! Kind of an archive.
enum TmavArcEnumTypeArc : uint8_t {
  taNone = 0,
  taPeriodicAnalog = 1,
  taPeriodicCounter = 2,
  taEvent = 3,
  taNoPeriodicAnalog = 4,
  taNoPeriodicCounter = 5,
  taLogBookOG = 6,
};

//! The kind a number names (1 to 6); none for any other number, 0 among them.
constexpr std::optional<TmavArcEnumTypeArc> TypeArcOfNumber(int64_t Number) {
  if (Number < taPeriodicAnalog || Number > taLogBookOG) return std::nullopt;
  return static_cast<TmavArcEnumTypeArc>(Number);
}
//! The kind a number names; raises mav::EConvertError "Неизвестный тип архива: <number>" otherwise.
TmavArcEnumTypeArc TypeArcOfNumberChecked(int64_t Number);

//! Severity of an event state entry.
enum TmavArcEnumState : uint8_t {
  esError = 0,
  esWarning = 1,
  esMessage = 2,
};

// Shared constants.
inline constexpr char mavArcVersionStorage[] = "6.15";
inline constexpr char mavArcDefaultDatabaseFile[] = "mavArcStorage.gdb";
inline constexpr char mavArcMediatorName[] = "mavArcMediator";
inline constexpr char mavArcScriptStorage[] = "mavArcScriptStorage.sql";
inline constexpr char mavArcScriptStorage20[] = "mavArcScriptStorage20.sql";
inline constexpr char mavArcScriptStorage25[] = "mavArcScriptStorage25.sql";
//! Conversion scripts, one for each storage version from 6.06 to 6.17.
inline constexpr std::array<const char*, 12> mavArcScriptsStorageConv = {
    "mavArcScriptStorageConv6.06.sql", "mavArcScriptStorageConv6.07.sql", "mavArcScriptStorageConv6.08.sql",
    "mavArcScriptStorageConv6.09.sql", "mavArcScriptStorageConv6.10.sql", "mavArcScriptStorageConv6.11.sql",
    "mavArcScriptStorageConv6.12.sql", "mavArcScriptStorageConv6.13.sql", "mavArcScriptStorageConv6.14.sql",
    "mavArcScriptStorageConv6.15.sql", "mavArcScriptStorageConv6.16.sql", "mavArcScriptStorageConv6.17.sql"};
inline constexpr char mavArcScriptMediator[] = "mavArcScriptMediator.sql";
inline constexpr char mavArcRegistryKey[] = "Software\\MAV\\ArcProgram";
//! Transaction parameter sets: write without wait, write with wait, read, read with a snapshot.
inline constexpr char mavArcTRParamsWriteNoWait[] = "write\nnowait\nrec_version\nread_committed";
inline constexpr char mavArcTRParamsWriteWait[] = "write\nwait\nrec_version\nread_committed";
inline constexpr char mavArcTRParamsRead[] = "read\nread_committed\nrec_version";
inline constexpr char mavArcTRParamsReadConcurrency[] = "read\nconcurrency\nnowait";
inline constexpr char mavArcNameGroupAllPar[] = "Все параметры";
inline constexpr char mavArcStrNotSet[] = "не задается";
//! Joins names of view groups.
inline constexpr char mavArcGroupSeparator[] = " || ";
//! Shown by a picker with nothing chosen (the last letter is the Latin "a").
inline constexpr char mavArcStrNotSelected[] = "<не выбранa>";
inline constexpr char mavArcAdministratorName[] = "Администратор";
inline constexpr char mavArcDateTimeKey[] = "$date_time";
inline constexpr char mavArcHelpFile[] = "MavArchive.chm";

// Writer GUIDs.
inline constexpr char mavArcGuidHulmServer[] = "{DEDAC337-118A-430B-BA17-A10EE0B8CC7A}";
inline constexpr char mavArcGuidModel[] = "{82FB09D4-1505-4DBD-B341-41D85896E33A}";
inline constexpr char mavArcGuidManager[] = "{59B7A67D-D9F5-4560-A329-434782EB40A7}";
inline constexpr char mavArcGuidAskue[] = "{6439B062-D438-45D2-9B2F-04F445C8CE25}";
inline constexpr char mavArcGuidSync[] = "{22AE848E-211A-4CAC-98EB-471466E066D4}";
inline constexpr char mavArcGuidProxy[] = "{A4FD0062-E341-4CA0-885A-A654C3E21E6D}";

//! Caption of an archive kind; empty for an unknown value.
std::string GetStringEnumTypeArc(TmavArcEnumTypeArc type);
//! Caption of an event state's severity; "???" for an unknown value.
std::string GetStringEnumState(TmavArcEnumState state);

//! Period-and-date suffix of a periodic data table's name; empty when the period has no name.
std::string mavArcMakeNameTable(TmavArcEnumTypePeriod type, int length, TDateTime date);
//! The period of a data-table suffix; false (type tpNone, length 0) when the suffix is malformed.
bool mavArcGetTypePeriodAndPeriod(std::string_view suffix, TmavArcEnumTypePeriod& type, int& length);
//! The period as text for people.
std::string mavArcGetStrPeriod(TmavArcEnumTypePeriod type, int length);
//! The period in seconds (a month counts 31 days, a quarter 93, a year 372).
int64_t mavArcGetPeriodInSec(TmavArcEnumTypePeriod type, int length);
//! The period as a date-time span.
TDateTime mavArcGetPeriodInDateTime(TmavArcEnumTypePeriod type, int length);
//! The time one period later: calendar steps for months, quarters and years, else time + span.
TDateTime GetIntPeriodDateTime(TDateTime time, TDateTime span, TmavArcEnumTypePeriod type);
//! Whether the period may be an archive's period.
bool CheckValidPeriodArc(TmavArcEnumTypePeriod type, int length);
//! Brings a period to its largest whole unit (negative lengths -1/-2/-3 mean month/quarter/year).
void mavArcCheckConvertPeriodTomavArcPeriod(TmavArcEnumTypePeriod& type, int& length);

//! Display name of a writer program; "<Неизвестно>" for an unknown GUID (exact comparison).
std::string mavArcGetNameProgramOverGuid(std::string_view guid);
//! Caption of a storage configuration item; empty outside 1 to 14.
std::string GetConfigItemCaptionOverId(int id);
//! Password in force for a built-in user ("SYSDBA", "SYSMAV", upper case only); empty otherwise.
std::string GetDefaultPasswordOverUserName(std::string_view user);

//! A time without the summer hour moved to the clock's time (up to hour periods).
TDateTime DateTimeToShiftDateTime(const TDateTime& time, TmavArcEnumTypePeriod type, bool checkSystem);
//! The reverse of DateTimeToShiftDateTime.
TDateTime ShiftDateTimeToDateTime(const TDateTime& time, TmavArcEnumTypePeriod type, bool checkSystem);
//! Whether the time lies in the hour that the clock passes twice at the end of summer time.
bool IsShiftTwoHour(TDateTime time);
//! Last Sunday of March (month 3) or October (month 10) of a year, at the given hour.
TDateTime LastSundayOfMonth(int year, int month, int hour);
//! Whether the clock is on summer time now (asked anew at every call).
bool GetIsSystemShiftDateTimeA();
//! Whether this computer's time zone keeps summer time (any change in the current year);
//! determined once per process.
bool GetIsSystemShiftDateTime();
//! Whether the time zone in force has summer time at some moment of the year.
bool ZoneHasSummerTime(int year);

//! Universal-time breakdown of seconds since 1970 plus milliseconds (above 999 count as 999).
TDateTime UnixTimeToDateTime(uint32_t seconds, uint16_t milliseconds);
//! The date of a reserve copy from its name "yy", "yy-mm" or "yy-mm-dd"; false when malformed.
bool mavArcGetDateOverNameRsrv(std::string_view name, TDateTime& date);

}  // namespace mavArc

namespace PLC {

using mav::TDateTime;

#pragma pack(push, 1)
//! Full controller time: milliseconds within the second, seconds since 1.1.1980 (little-endian).
struct TTime {
  uint16_t MSec = 0;
  uint32_t Sec = 0;
  bool operator==(const TTime&) const = default;
};
#pragma pack(pop)
static_assert(sizeof(TTime) == 6);

//! 1 January 1980, 00:00.
TDateTime BaseDateTime();
TDateTime TimeShortToDateTime(const uint32_t seconds);
//! Seconds since 1980; 0 before 1980, 0xFFFFFFFF past the last second it can hold.
uint32_t DateTimeToTimeShort(const TDateTime time);
TDateTime TimeToDateTime(const TTime& time);
//! The controller time of a date-time; the zero record before 1980.
TTime DateTimeToTime(const TDateTime time);

}  // namespace PLC
