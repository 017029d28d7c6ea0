/*
 * Looks up directories as string values under the local machine's registry root, opening the key
 * afresh on each call.
 */
#include "app/program_paths.h"

#include "platform/registry.h"

namespace mav {
namespace {

std::string LocalMachineString(const char* path, const char* name) {
  const auto key = Registry::OpenKeyReadOnly(RegistryRoot::LocalMachine, path);
  // The type is tested first so that ReadString only meets string values.
  if (!key || key->GetDataType(name) != RegistryDataType::String) return {};
  return key->ReadString(name);
}

}  // namespace

std::string GetMavProgramPath() { return LocalMachineString("SoftWare\\MAV", "RootDir"); }

std::string GetMavTaskPath() { return LocalMachineString("SoftWare\\MAV\\TelvarCfg\\Root", "TaskDir"); }

}  // namespace mav
