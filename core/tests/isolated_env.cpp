// Linked into every test program: the places an installed system uses (its registry, its runtime
// and service sockets, its shared locks, its service units) are the build's own unless a test or
// its environment names others, so that a test never starts, reaches or changes an installation on
// the same machine. Set before main, so that the processes a test starts inherit them too.
#include <sys/stat.h>
#include <unistd.h>

#include "isolated_env.h"
#include "test_paths.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace {

std::map<std::string, std::optional<std::string>>& StartValues() {
  static std::map<std::string, std::optional<std::string>> values;
  return values;
}

void Default(const char* name, const std::string& value) {
  ::setenv(name, value.c_str(), 0);
  StartValues()[name] = std::getenv(name);
}

[[maybe_unused]] const bool gIsolated = [] {
  const std::string base = std::string(mavtest::Path("MAV_BUILD_DIR")) + "/test-env";
  ::mkdir(base.c_str(), 0755);
  for (const char* sub : {"/registry", "/system", "/lock", "/units"}) ::mkdir((base + sub).c_str(), 0755);
  Default("MAV_REGISTRY_DIR", base + "/registry");
  Default("MAV_RUNTIME_DIR", base + "/run-" + std::to_string(::geteuid()));
  Default("MAV_MANAGER_SYSTEM_DIR", base + "/system");
  Default("MAV_KERNEL_SOCKET", base + "/system/wtelvar");
  Default("MAV_LOCK_DIR", base + "/lock");
  Default("MAV_SYSTEMD_UNIT_DIR", base + "/units");
  return true;
}();

}  // namespace

void mavtest::RestoreStartEnv(const char* name) {
  const auto it = StartValues().find(name);
  const char* start = it != StartValues().end() && it->second ? it->second->c_str() : nullptr;
  if (start)
    ::setenv(name, start, 1);
  else
    ::unsetenv(name);
}
