// The memory-cache library of our own: what it exports, and pointers it did not hand out.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "mavarcmemcache.h"
#include "test_paths.h"

namespace {

// Reads the names from the header's text, so a prototype counts only if its line begins with the
// macro and a space; the macro's own #define line does not.
std::set<std::string> Declared() {
  std::set<std::string> names;
  std::ifstream header(MAV_MEMCACHE_HEADER);
  for (std::string line; std::getline(header, line);) {
    if (line.rfind("HULC_API ", 0) != 0) continue;
    const size_t open = line.find('(');
    // For "HULC_API int32_t hulcConnect(void);" the last space before the parenthesis ends the
    // return type, which leaves "hulcConnect".
    size_t begin = line.rfind(' ', open) + 1;
    names.insert(line.substr(begin, open - begin));
  }
  return names;
}

// Imports are left out by --defined-only. If nm cannot be started the set stays empty, and the
// comparison with the declared names fails.
std::set<std::string> Exported(const std::string& library) {
  std::set<std::string> exported;
  FILE* pipe = popen(("nm -D --defined-only --format=posix '" + library + "'").c_str(), "r");
  if (!pipe) return exported;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string symbol, type;
    fields >> symbol >> type;
    // Version nodes of the linker script are absolute symbols, not exports.
    if (type != "A") exported.insert(symbol.substr(0, symbol.find('@')));
  }
  pclose(pipe);
  return exported;
}

TEST(MemCacheLibraryTest, ExportsExactlyTheTenFunctions) {
  auto declared = Declared();
  EXPECT_EQ(declared.size(), 10u);
  EXPECT_EQ(Exported(MAV_MEMCACHE_LIBRARY), declared);
  // The second library must lack this one name and still export the other nine.
  declared.erase("hulcDisconnect");
  EXPECT_EQ(Exported(MAV_MEMCACHE_LACKING_LIBRARY), declared);
}

TEST(MemCacheLibraryTest, FreesOnlyItsOwnBlocks) {
  void* library = dlopen(MAV_MEMCACHE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto freeData = reinterpret_cast<decltype(&hulcFreeData)>(dlsym(library, "hulcFreeData"));
  ASSERT_NE(freeData, nullptr);
  // The address of a local is non-null but absent from the library's block map, so it must be
  // refused, not passed to free.
  int foreign = 0;
  EXPECT_EQ(freeData(&foreign), -1);
  EXPECT_EQ(freeData(nullptr), 0);
  dlclose(library);
}

}  // namespace
