// Writes string values into the current user's registry from a process of its own.
// Usage: registry_writer KEY NAME VALUE [COUNT]; with COUNT it writes NAME<i> = VALUE<i> for
// i below COUNT, one save each.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/registry.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return 2;
  try {
    auto key = mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser, argv[1], true);
    if (argc == 4) {
      key->WriteString(argv[2], argv[3]);
    } else {
      const int count = std::atoi(argv[4]);
      for (int i = 0; i < count; ++i)
        key->WriteString(std::string(argv[2]) + std::to_string(i), std::string(argv[3]) + std::to_string(i));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
