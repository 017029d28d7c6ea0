#pragma once
// Names and settings of reserve copies shared by the storage object and its tests.
#include <string>
#include <string_view>
#include <vector>

#include "storage/arc_base.h"

namespace mavArc {

//! Value of the local machine's key "Software\MAV\ArcProgram": the server-side directory of
//! mediator databases.
inline constexpr char mavArcMediatorDirectoryValue[] = "MediatorDirectory";
//! Its default: the data directory of the Firebird server.
inline constexpr char mavArcMediatorDirectoryDefault[] = "/var/lib/firebird/3.0/data";
//! Suffix of a reserve database's storage name.
inline constexpr char mavArcRsrvNameSuffix[] = " [Резерв]";

//! The directory word of a reserve period ("Сутки", "Месяц", "Год"); empty for another value.
std::string mavArcRsrvDirectoryWord(TmavArcEnumTypePeriodRsrv Type);
//! The mediator directory in force (the setting, else its default).
std::string mavArcMediatorDirectory();
//! A mediator file name of its own: "mavArcMediator", a unique suffix, ".gdb".
std::string mavArcNewMediatorFileName();
//! The name of the list equal to Name ignoring letter case, or empty.
std::string mavArcFindNameNoCase(const std::vector<std::string>& List, std::string_view Name);

}  // namespace mavArc
