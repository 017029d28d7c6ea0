#include "hda/gate_settings.h"

#include <string>

#include "platform/exceptions.h"
#include "platform/registry.h"

namespace nsApp {

namespace {

constexpr char kKey[] = "SOFTWARE\\MAV\\HdaGate";
// "UseParName" is read by itself: a value that is no number there is no choice.
constexpr const char* kNumeric[] = {"MaxClients",      "UserShare",       "IdleTimeout", "ClientMemory",
                                    "UserMemoryShare", "MaxReturnValues", "Port"};

}  // namespace

int32_t GateSetting(std::string_view Name, int32_t Fallback) {
  try {
    auto settings = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine, kKey);
    return settings ? settings->ReadInteger(Name, Fallback) : Fallback;
  } catch (const mav::Exception&) {
    // No number: the start told it by name (CheckGateSettings); a service goes on with the default.
    return Fallback;
  }
}

void CheckGateSettings() {
  auto settings = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine, kKey);
  if (!settings) return;
  for (const char* name : kNumeric) {
    try {
      settings->ReadInteger(name);
    } catch (const mav::Exception&) {
      const std::string text = settings->GetDataType(name) == mav::RegistryDataType::String
                                   ? " \"" + settings->ReadString(name) + "\""
                                   : std::string();
      throw mav::Exception(std::string("Значение \"") + name + "\" в " + kKey + " не число" +
                           (text.empty() ? "" : ":" + text) + "; его пишут так: mavarc-registry set '" + kKey + "' " +
                           name + " <число>");
    }
  }
}

}  // namespace nsApp
