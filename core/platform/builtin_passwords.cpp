#include "platform/builtin_passwords.h"

#include <cstdlib>

#include "platform/registry.h"
#include "storage/arc_common.h"

namespace mav {
namespace {

// Empty texts count as unset: a database user cannot log in without a password.
std::string Setting(const char* variable, const char* value, const char* fallback) {
  if (const char* text = std::getenv(variable); text && *text) return text;
  if (const auto key = Registry::OpenKeyReadOnly(RegistryRoot::LocalMachine, mavArc::mavArcRegistryKey)) {
    if (key->GetDataType(value) == RegistryDataType::String) {
      std::string text = key->ReadString(value);
      if (!text.empty()) return text;
    }
  }
  return fallback;
}

}  // namespace

std::string SysmavPassword() { return Setting("MAV_SYSMAV_PASSWORD", kSysmavPasswordValue, kSysmavBuiltinPassword); }

std::string SysdbaPassword() { return Setting("MAV_SYSDBA_PASSWORD", kSysdbaPasswordValue, kSysdbaDefaultPassword); }

std::string SaPassword() { return Setting("MAV_SA_PASSWORD", kSaPasswordValue, kSaBuiltinPassword); }

}  // namespace mav
