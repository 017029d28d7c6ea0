#pragma once
// Unit files of daemon modes: what installing a service writes for systemd, and the quoting of a
// command line for a unit file. The folder is $MAV_SYSTEMD_UNIT_DIR, else /etc/systemd/system.
#include <string>
#include <string_view>
#include <vector>

namespace mav {

//! A service as its unit file describes it. Every service of the system runs as the user and
//! group "mav", after the database server, with the machine-wide runtime folder /run/mav (shared,
//! kept between runs), its own state folder /var/lib/mav as the home of its registry
//! (XDG_CONFIG_HOME), and the sandboxing that leaves its work alone.
struct ServiceUnit {
  //! The service name; the unit is "<name>.service".
  std::string name;
  std::string description;
  //! The program (an absolute path) and its arguments.
  std::vector<std::string> command;
  //! Units it starts after besides the database server's (and wants when they exist).
  std::vector<std::string> after = {};
  //! Its memory ceiling ("MemoryHigh=", "MemoryMax=", such as "1536M" or "2G"), none when empty:
  //! above the first systemd reclaims its memory hard, at the second the service is ended (and
  //! started again).
  std::string memoryHigh = {};
  std::string memoryMax = {};
};

//! The user and group services run as.
inline constexpr char kServiceUser[] = "mav";
//! The services' XDG_CONFIG_HOME: their own registry file is "<it>/mav/HKCU.reg".
inline constexpr char kServiceConfigHome[] = "/var/lib/mav";
//! The database server's unit.
inline constexpr char kDatabaseServerUnit[] = "firebird3.0.service";

//! The folder of unit files.
std::string SystemdUnitDir();
//! The unit of a service name: "<name>.service" (kept when it already ends so); "" for a name
//! systemd does not take (empty, other characters than letters, digits and ":-_.@\", a leading
//! "-" or ".", over 255 characters).
std::string SystemdUnitName(std::string_view name);
//! One argument as a word of a unit file's command line: in double quotes, with backslash
//! escapes, "%%" for "%" and "$$" for "$", so that systemd hands it over unchanged.
std::string QuoteSystemdArgument(std::string_view argument);
//! The ExecStart value of a command; "" when the program is not an absolute path or an argument
//! holds a zero byte.
std::string SystemdExecStart(const std::vector<std::string>& command);
//! The text of the unit file; "" when the command is unusable.
std::string ServiceUnitText(const ServiceUnit& unit);
//! Writes the unit file, replacing one of the same name at once; false with *error otherwise.
bool InstallServiceUnit(const ServiceUnit& unit, std::string* error = nullptr);
//! Removes the unit file of a service; false with *error when there is none or it stays.
bool UninstallServiceUnit(std::string_view name, std::string* error = nullptr);

}  // namespace mav
