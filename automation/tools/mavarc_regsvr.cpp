// Registers or unregisters an automation server library by path:
//   mavarc-regsvr [-u] [-s] <library>
// -u (or /u) unregisters, -s (or /s) prints nothing. Exit status 0 on success.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "automation/class_registry.h"
#include "platform/registry.h"

namespace {

using ServerFn = mav::com::HRESULT (*)();

constexpr char kUsage[] =
    "Usage: mavarc-regsvr [-u] [-s] <library>\n"
    "Registers the automation classes of a library (its DllRegisterServer), or with -u unregisters them.\n"
    "  -u  unregister\n"
    "  -s  print nothing\n";

bool IsSwitch(const std::string& arg, char letter) {
  return arg.size() == 2 && (arg[0] == '-' || arg[0] == '/') && (arg[1] == letter || arg[1] == letter - 'a' + 'A');
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  bool silent = false;
  std::string library;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h" || arg == "/?") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (IsSwitch(arg, 'u')) {
      unregister = true;
    } else if (IsSwitch(arg, 's')) {
      silent = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "unknown switch \"%s\"\n%s", arg.c_str(), kUsage);
      return 2;
    } else if (library.empty()) {
      library = arg;
    } else {
      library.clear(), i = argc;
    }
  }
  if (library.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::error_code ec;
  const std::string path = std::filesystem::weakly_canonical(std::filesystem::absolute(library, ec), ec).string();
  std::string error;
  void* handle = mav::com::LoadServerLibrary(path, &error);
  if (!handle) {
    if (!silent) std::fprintf(stderr, "Cannot load %s: %s\n", path.c_str(), error.c_str());
    return 3;
  }
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto function = reinterpret_cast<ServerFn>(dlsym(handle, entry));
  if (!function) {
    if (!silent) std::fprintf(stderr, "%s has no entry point %s\n", path.c_str(), entry);
    return 4;
  }
  const mav::com::HRESULT hr = function();
  if (mav::com::Failed(hr)) {
    if (!silent) {
      std::fprintf(stderr, "%s in %s failed: 0x%08X\n", entry, path.c_str(), static_cast<unsigned>(hr));
      // The classes live in the machine's settings: a user they are closed to is told how to join them.
      try {
        mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine, "Software");
      } catch (const mav::RegistryRefused& e) {
        std::fprintf(stderr, "mavarc-regsvr: %s\n", e.what());
      } catch (const std::exception&) {
        // Settings unreadable for another reason: the failure above is all there is to say.
      }
    }
    return 5;
  }
  if (!silent) std::printf("%s in %s succeeded.\n", entry, path.c_str());
  return 0;
}
