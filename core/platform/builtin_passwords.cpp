#include "platform/builtin_passwords.h"

#include <cstdlib>

namespace mav {
namespace {

const char* Setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

}  // namespace

const char* SysmavPassword() { return Setting("MAV_SYSMAV_PASSWORD", kSysmavBuiltinPassword); }

const char* SysdbaPassword() { return Setting("MAV_SYSDBA_PASSWORD", kSysdbaDefaultPassword); }

}  // namespace mav
