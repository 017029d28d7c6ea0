// Reads and writes string values of the registry from a shell (the installation, an
// administrator):
//   mavarc-registry [--user] get <key> <name>            prints the value; status 1 when missing
//   mavarc-registry [--user] set <key> <name> <value>     writes it
//   mavarc-registry [--user] default <key> <name> <value> writes it only where it is missing
//   mavarc-registry [--user] file                          prints the file writes go to
// Without --user: the local machine's registry. MAV_REGISTRY_DIR moves both files.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace {

constexpr char kUsage[] =
    "mavarc-registry: string values of the registry (the local machine's unless --user)\n"
    "  mavarc-registry [--user] get <key> <name>\n"
    "  mavarc-registry [--user] set <key> <name> <value>\n"
    "  mavarc-registry [--user] default <key> <name> <value>   (only where the value is missing)\n"
    "  mavarc-registry [--user] file\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  mav::RegistryRoot root = mav::RegistryRoot::LocalMachine;
  if (!words.empty() && words.front() == "--user") {
    root = mav::RegistryRoot::CurrentUser;
    words.erase(words.begin());
  }
  if (!words.empty() && (words.front() == "--help" || words.front() == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::string verb = words.empty() ? "" : words.front();
  const size_t wanted = verb == "get" ? 3 : verb == "set" || verb == "default" ? 4 : verb == "file" ? 1 : 0;
  if (wanted == 0 || words.size() != wanted) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    if (verb == "file") {
      std::printf("%s\n", mav::Registry::FilePath(root).c_str());
      return 0;
    }
    if (verb == "get") {
      const auto key = mav::Registry::OpenKeyReadOnly(root, words[1]);
      if (!key || !key->ValueExists(words[2])) return 1;
      std::printf("%s\n", key->ReadString(words[2]).c_str());
      return 0;
    }
    auto key = mav::Registry::OpenKey(root, words[1], true);
    if (verb == "default" && key->ValueExists(words[2])) return 0;
    key->WriteString(words[2], words[3]);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mavarc-registry: %s\n", e.what());
    return 1;
  }
}
