/*
 * Answers a name with the value recorded for it in a key=value text file. The file is searched for
 * upwards from the running executable's folder and parsed once, at the first call; the table then
 * stays for the life of the process, so returned pointers remain valid.
 */
#include "test_paths.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

constexpr const char* kFileName = "test-paths.txt";

std::filesystem::path FindFile() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  for (auto folder = self.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (std::filesystem::exists(folder / kFileName, ec)) return folder / kFileName;
    // The root's parent is the root itself, so without this stop the walk would never end.
    if (folder == folder.root_path()) break;
  }
  return {};
}

struct Paths {
  std::filesystem::path file;
  std::map<std::string, std::string> values;
};

const Paths& Read() {
  static const Paths paths = [] {
    Paths read{FindFile(), {}};
    std::ifstream in(read.file);
    for (std::string line; std::getline(in, line);) {
      const auto eq = line.find('=');
      // Only the first '=' splits, so a value may contain more; a repeated name keeps its first
      // value.
      if (eq != std::string::npos) read.values.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return read;
  }();
  return paths;
}

}  // namespace

const char* mavtest::Path(const char* name) {
  const Paths& paths = Read();
  const auto it = paths.values.find(name);
  if (it != paths.values.end()) return it->second.c_str();
  if (paths.file.empty())
    std::fprintf(stderr, "test paths: no %s above the program's folder; build the tests with cmake\n", kFileName);
  else
    std::fprintf(stderr, "test paths: %s has no %s; run cmake again\n", paths.file.c_str(), name);
  std::abort();
}
