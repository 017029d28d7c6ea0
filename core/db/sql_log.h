#pragma once
// Optional log of the SQL a program runs: off by default; a file of mode 0600 with password
// literals redacted.
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace mav::db {

class SqlLog {
public:
  SqlLog() = default;
  ~SqlLog();
  SqlLog(const SqlLog&) = delete;
  SqlLog& operator=(const SqlLog&) = delete;

  //! Starts appending to the file (created with mode 0600); false when it cannot be opened.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const;
  //! Writes one entry (time, kind, text) with passwords redacted.
  void Write(std::string_view kind, std::string_view text);
  //! The text with the literal after every PASSWORD keyword replaced by '***'.
  static std::string Redact(std::string_view sql);

private:
  mutable std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

}  // namespace mav::db
