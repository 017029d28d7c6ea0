#include "platform/systemd_unit.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mav {
namespace {

constexpr std::string_view kServiceSuffix = ".service";

bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

bool UnitChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '-' ||
         c == '_' || c == '.' || c == '@' || c == '\\';
}

// A value of a unit-file line: one line, no specifiers, no continuation.
std::string PlainValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      out += ' ';
    else if (c == '%')
      out += "%%";
    else
      out += c;
  }
  while (!out.empty() && (out.back() == '\\' || out.back() == ' ')) out.pop_back();
  return out;
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A memory setting's line, none for an empty or malformed value (digits and a unit suffix).
std::string Memory(const char* name, const std::string& value) {
  const size_t digits = value.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string::npos || value.size() != digits + 1 ||
      std::string_view("KMGT").find(value[digits]) == std::string_view::npos)
    return {};
  return std::string(name) + "=" + value + "\n";
}

}  // namespace

std::string SystemdUnitDir() {
  const char* over = std::getenv("MAV_SYSTEMD_UNIT_DIR");
  return over && over[0] ? std::string(over) : std::string("/etc/systemd/system");
}

std::string SystemdUnitName(std::string_view name) {
  if (name.empty() || name.front() == '-' || name.front() == '.') return {};
  for (char c : name)
    if (!UnitChar(c)) return {};
  std::string unit(name);
  if (!unit.ends_with(kServiceSuffix)) unit += kServiceSuffix;
  return unit.size() <= 255 ? unit : std::string();
}

std::string QuoteSystemdArgument(std::string_view argument) {
  std::string out = "\"";
  for (char c : argument) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '%': out += "%%"; break;
      case '$': out += "$$"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", u);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string SystemdExecStart(const std::vector<std::string>& command) {
  if (command.empty() || command.front().empty() || command.front().front() != '/') return {};
  std::string line;
  for (const std::string& argument : command) {
    if (argument.find('\0') != std::string::npos) return {};
    if (!line.empty()) line += ' ';
    line += QuoteSystemdArgument(argument);
  }
  return line;
}

std::string ServiceUnitText(const ServiceUnit& unit) {
  const std::string exec = SystemdExecStart(unit.command);
  if (exec.empty()) return {};
  std::string description = PlainValue(unit.description);
  if (description.empty()) description = PlainValue(unit.name);
  std::string after = std::string("network.target ") + kDatabaseServerUnit;
  std::string wants = kDatabaseServerUnit;
  for (const auto& other : unit.after) {
    const std::string name = SystemdUnitName(other);
    if (name.empty()) continue;
    after += " " + name;
    wants += " " + name;
  }
  return "[Unit]\nDescription=" + description + "\nAfter=" + after + "\nWants=" + wants +
         "\n\n[Service]\nType=simple\nExecStart=" + exec + "\nUser=" + kServiceUser + "\nGroup=" + kServiceUser +
         "\n"
         // Others may pass through /run/mav to the message kernel's socket only.
         "RuntimeDirectory=mav\nRuntimeDirectoryMode=0751\nRuntimeDirectoryPreserve=yes\n"
         "StateDirectory=mav\nStateDirectoryMode=0750\n"
         "Environment=XDG_CONFIG_HOME=" +
         kServiceConfigHome +
         " MAV_MANAGER_SYSTEM_DIR=/run/mav MAV_KERNEL_SOCKET=/run/mav/wtelvar\n"
         "UMask=0007\nNoNewPrivileges=yes\nProtectSystem=full\nPrivateTmp=yes\nPrivateDevices=yes\n"
         "ProtectKernelTunables=yes\nProtectKernelModules=yes\nProtectControlGroups=yes\nRestrictSUIDSGID=yes\n"
         "LockPersonality=yes\n" +
         Memory("MemoryHigh", unit.memoryHigh) + Memory("MemoryMax", unit.memoryMax) +
         "Restart=on-failure\n"
         "\n[Install]\nWantedBy=multi-user.target\n";
}

bool InstallServiceUnit(const ServiceUnit& unit, std::string* error) {
  const std::string unitName = SystemdUnitName(unit.name);
  if (unitName.empty()) return Fail(error, "invalid service name: " + unit.name);
  const std::string text = ServiceUnitText(unit);
  if (text.empty()) return Fail(error, "invalid service command");
  const std::string dir = SystemdUnitDir();
  const std::string path = dir + "/" + unitName;
  std::string temp = dir + "/." + unitName + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(error, dir + ": " + std::strerror(errno));
  // Written aside and renamed, so that systemd never reads half a file.
  const bool written = ::fchmod(fd, 0644) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  const int writeErrno = errno;
  if (::close(fd) != 0 || !written) {
    ::unlink(temp.c_str());
    return Fail(error, path + ": " + std::strerror(written ? errno : writeErrno));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int renameErrno = errno;
    ::unlink(temp.c_str());
    return Fail(error, path + ": " + std::strerror(renameErrno));
  }
  return true;
}

bool UninstallServiceUnit(std::string_view name, std::string* error) {
  const std::string unitName = SystemdUnitName(name);
  if (unitName.empty()) return Fail(error, "invalid service name: " + std::string(name));
  const std::string path = SystemdUnitDir() + "/" + unitName;
  if (::unlink(path.c_str()) != 0) return Fail(error, path + ": " + std::strerror(errno));
  return true;
}

}  // namespace mav
