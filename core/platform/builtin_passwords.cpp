#include "platform/builtin_passwords.h"

#include <cstdlib>
#include <optional>

#include "platform/exceptions.h"
#include "platform/registry.h"
#include "storage/arc_common.h"

namespace mav {
namespace {

// Empty texts count as unset: a database user cannot log in without a password.
std::optional<std::string> FromEnvironment(const char* variable) {
  if (const char* text = std::getenv(variable); text && *text) return text;
  return std::nullopt;
}

std::optional<std::string> Stored(RegistryRoot root, const char* value) {
  if (const auto key = Registry::OpenKeyReadOnly(root, mavArc::mavArcRegistryKey)) {
    if (key->GetDataType(value) == RegistryDataType::String) {
      std::string text = key->ReadString(value);
      if (!text.empty()) return text;
    }
  }
  return std::nullopt;
}

std::string Setting(const char* variable, const char* value, const char* fallback) {
  if (auto text = FromEnvironment(variable)) return *text;
  if (auto text = Stored(RegistryRoot::LocalMachine, value)) return *text;
  return fallback;
}

}  // namespace

std::string SysmavPassword() { return Setting("MAV_SYSMAV_PASSWORD", kSysmavPasswordValue, kSysmavBuiltinPassword); }

std::string SysdbaPassword() {
  if (auto text = FromEnvironment("MAV_SYSDBA_PASSWORD")) return *text;
  try {
    if (auto text = Stored(RegistryRoot::ServiceSecrets, kSysdbaPasswordValue)) return *text;
  } catch (const Exception&) {
    return {};  // secrets the caller may not read: it asks for the password
  }
  // Older installations kept it with the machine's other values.
  if (auto text = Stored(RegistryRoot::LocalMachine, kSysdbaPasswordValue)) return *text;
  return kSysdbaDefaultPassword;
}

std::string SaPassword() { return Setting("MAV_SA_PASSWORD", kSaPasswordValue, kSaBuiltinPassword); }

}  // namespace mav
