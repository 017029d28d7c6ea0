#pragma once
// Built-in passwords of the archive programs' database users. They are defaults only: an
// installation overrides them through its settings, and nothing logs or prints them.

namespace mav {

//! Built-in password of the archive user SYSMAV (the storage creation scripts give it too).
inline constexpr char kSysmavBuiltinPassword[] = "m";
//! Default password of the server administrator SYSDBA.
inline constexpr char kSysdbaDefaultPassword[] = "plumtrees";

//! Password of SYSMAV in force: the setting MAV_SYSMAV_PASSWORD, else the built-in one.
const char* SysmavPassword();
//! Password of SYSDBA in force: the setting MAV_SYSDBA_PASSWORD, else the default one.
const char* SysdbaPassword();

}  // namespace mav
