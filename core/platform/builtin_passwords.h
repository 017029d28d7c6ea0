#pragma once
// Passwords of the archive programs' database users. The built-in values are defaults only: an
// installation sets its own in the local machine's registry (the server administrator's in the
// services' secrets, which operators cannot read), set-up scripts and tests override both through
// the environment, and nothing logs or prints them.
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace mav {

//! Built-in password of the archive user SYSMAV (the storage creation scripts give it too).
inline constexpr char kSysmavBuiltinPassword[] = "m";
//! Default password of the server administrator SYSDBA.
inline constexpr char kSysdbaDefaultPassword[] = "plumtrees";

//! Built-in password of the user "SA" that old-format storages are read as.
inline constexpr char kSaBuiltinPassword[] = "a";

//! Value of the local machine's key "Software\MAV\ArcProgram" holding SYSMAV's password.
inline constexpr char kSysmavPasswordValue[] = "SysmavPassword";
//! Value of the key "Software\MAV\ArcProgram" of the services' secrets holding SYSDBA's password
//! (older installations kept it in the local machine's key of that name).
inline constexpr char kSysdbaPasswordValue[] = "SysdbaPassword";
//! Value of the local machine's key "Software\MAV\ArcProgram" holding SA's password.
inline constexpr char kSaPasswordValue[] = "SaPassword";

//! Password of SYSMAV in force: MAV_SYSMAV_PASSWORD, else the registry value, else the built-in one.
std::string SysmavPassword();
//! Password of SYSDBA in force: MAV_SYSDBA_PASSWORD, else the services' secrets' value, else the
//! local machine's, else the default one; empty when the secrets exist but the caller may not read
//! them (an operator: the administrator's tasks then ask for the password).
std::string SysdbaPassword();
//! Where SYSMAV's password in force comes from, in Russian, to follow "пароль берётся из": the
//! environment, the machine's settings file, or the built-in one.
std::string SysmavPasswordSource();
//! Whether the machine's settings keep SYSMAV's password (an installation's): a new password on
//! the server of this computer must go there too.
bool SysmavPasswordKept();
//! Why this process cannot write a new SYSMAV password where it is kept (the machine's settings
//! and the database server's registry), with the way that works; "" when it can.
std::string SysmavPasswordStoreRefusal();
//! Writes SYSMAV's new password into the machine's settings and the database server's registry
//! (where the server has one); raises what the registry raises.
void StoreSysmavPassword(const std::string& Password);

//! The most bytes of a password that the programs send to the database server.
inline constexpr size_t kPasswordMaxBytes = 255;
//! Why a text cannot be a database user's password that every program and tool sends alike (not
//! empty, UTF-8, at most kPasswordMaxBytes bytes, no control character), in Russian; "" when it can.
std::string PasswordFault(std::string_view Password);
//! A password as the programs read it from a registry value: a non-empty text; none when the value
//! is missing, of another type or empty (a damaged file raises).
std::optional<std::string> StoredPassword(RegistryRoot Root, const std::string& Key, const std::string& Value);

//! Password of SA in force: MAV_SA_PASSWORD, else the registry value, else the built-in one.
std::string SaPassword();

}  // namespace mav
