#pragma once
// Bytes of journal files for tests: expected records written as hexadecimal text, and the
// records a journal received since the last look.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace mav::test {

//! Bytes of hexadecimal pairs separated by blanks: "0C 41 00".
inline std::string Hex(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

//! Bytes as hexadecimal pairs, for failure messages.
inline std::string ToHex(std::string_view bytes) {
  std::string text;
  char pair[4];
  for (unsigned char c : bytes) {
    std::snprintf(pair, sizeof pair, text.empty() ? "%02X" : " %02X", c);
    text += pair;
  }
  return text;
}

//! The whole contents of a file ("" when it cannot be read).
inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

//! The bytes appended to a file since the previous Take.
class FileTail {
public:
  explicit FileTail(std::string path) : path_(std::move(path)) {}
  std::string Take() {
    const std::string all = ReadBytes(path_);
    const std::string tail = all.size() >= seen_ ? all.substr(seen_) : all;
    seen_ = all.size();
    return tail;
  }

private:
  std::string path_;
  size_t seen_ = 0;
};

}  // namespace mav::test
