/*
 * Appends SQL entries to a file that stays closed until Open succeeds, masking the literals after
 * PASSWORD on the way. One mutex guards the file pointer in Open, Close, IsOpen and Write, so
 * threads may share a log. Write does nothing while the file is closed, so callers need not check
 * first.
 */
#include "db/sql_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "platform/clock.h"

namespace mav::db {

SqlLog::~SqlLog() { Close(); }

bool SqlLog::Open(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (file_) std::fclose(file_);
  file_ = nullptr;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The mode given to open counts only for a new file, so an existing one is narrowed here.
  fchmod(fd, 0600);
  file_ = fdopen(fd, "a");
  // fdopen takes over the descriptor only when it succeeds.
  if (!file_) ::close(fd);
  return file_ != nullptr;
}

void SqlLog::Close() {
  std::lock_guard lock(mutex_);
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

bool SqlLog::IsOpen() const {
  std::lock_guard lock(mutex_);
  return file_ != nullptr;
}

void SqlLog::Write(std::string_view kind, std::string_view text) {
  std::lock_guard lock(mutex_);
  if (!file_) return;
  const std::string stamp = FormatDateTime("dd.mm.yyyy hh:nn:ss.zzz", Now());
  const std::string redacted = Redact(text);
  std::fprintf(file_, "%s %.*s %s\n", stamp.c_str(), static_cast<int>(kind.size()), kind.data(), redacted.c_str());
  std::fflush(file_);
}

std::string SqlLog::Redact(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  size_t i = 0;
  auto keywordAt = [&](size_t pos) {
    static constexpr std::string_view kWord = "PASSWORD";
    if (sql.size() - pos < kWord.size()) return false;
    for (size_t k = 0; k < kWord.size(); ++k)
      if (std::toupper(static_cast<unsigned char>(sql[pos + k])) != kWord[k]) return false;
    // Letters and digits extend a word but an underscore does not: OLD_PASSWORD 'x' is masked,
    // PASSWORDS 'x' is kept.
    const bool startOk = pos == 0 || !std::isalnum(static_cast<unsigned char>(sql[pos - 1]));
    const size_t end = pos + kWord.size();
    const bool endOk = end == sql.size() || !std::isalnum(static_cast<unsigned char>(sql[end]));
    return startOk && endOk;
  };
  while (i < sql.size()) {
    if (keywordAt(i)) {
      out.append(sql.substr(i, 8));
      i += 8;
      while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) out += sql[i++];
      if (i < sql.size() && sql[i] == '\'') {
        // Skip the literal, doubled quotes included.
        ++i;
        while (i < sql.size()) {
          if (sql[i] == '\'') {
            // A doubled quote belongs to the literal, so 'a''b' is skipped whole and gives one
            // '***'. An unclosed literal is dropped up to the end of the text.
            if (i + 1 < sql.size() && sql[i + 1] == '\'') {
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          ++i;
        }
        out += "'***'";
      }
      continue;
    }
    out += sql[i++];
  }
  return out;
}

}  // namespace mav::db
