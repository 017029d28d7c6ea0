#pragma once
// A test's files as bytes: written whole, read whole ("" for a file that cannot be read).
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace mavtest {

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace mavtest
