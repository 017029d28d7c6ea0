/*
 * Turns log entries into lines and delivers them to a stream, a file or the system log socket. An
 * entry enters through Logger::Write, which drops debug entries while debug is off and passes the
 * rest to each sink whose lowest level it reaches; the sink applies its layout and does the
 * output. The file and journal sinks guard their descriptor with their own mutex, and the methods
 * ending in Locked expect the caller to hold it. Failures come back as false, and one failing sink
 * does not keep the entry from the others. Caught is the shortcut for handlers, feeding the
 * current exception's text to the process-wide logger.
 */
#include "platform/log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include "platform/clock.h"
#include "platform/exceptions.h"
#include "platform/kept.h"

namespace mav::log {
namespace {

std::string ErrnoText(const std::string& path, int error) { return path + ": " + std::strerror(error); }

// Loops because write may take only part of the bytes or be interrupted by a signal. On failure
// errno is left for the caller to report, and part of the bytes may already be written.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The syslog severity of a level.
int Severity(Level level) {
  switch (level) {
    case Level::Debug: return 7;
    case Level::Info: return 6;
    case Level::Warning: return 4;
    case Level::Error: return 3;
  }
  return 6;
}

// "Mmm dd hh:mm:ss" in local time, with English month names whatever the locale.
std::string SyslogTime() {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[32];
  // The day is padded with a space, not a zero, as in "Jan  5 09:03:07".
  std::snprintf(text, sizeof text, "%s %2d %02d:%02d:%02d", kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return text;
}

}  // namespace

const char* LevelName(Level level) {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "information";
    case Level::Warning: return "warning";
    case Level::Error: return "error";
  }
  return "information";
}

bool DebugEnabled() {
  const char* debug = std::getenv("MAV_DEBUG");
  // Only emptiness counts, so MAV_DEBUG=0 turns debug on too.
  return debug && *debug;
}

std::string TaggedLine(const Entry& entry) {
  return std::string("[") + LevelName(entry.level) + "] " + std::string(entry.text);
}

std::string PlainText(const Entry& entry) { return std::string(entry.text); }

// ---- standard error

StreamSink::StreamSink(Layout layout, std::FILE* stream) : layout_(std::move(layout)), stream_(stream) {}

bool StreamSink::Write(const Entry& entry) {
  // One write of the whole line: lines of other threads never land inside it.
  const std::string line = layout_(entry) + "\n";
  const bool written = std::fwrite(line.data(), 1, line.size(), stream_) == line.size();
  // The flush stands first so that it runs even after a short fwrite.
  return std::fflush(stream_) == 0 && written;
}

// ---- file

FileSink::FileSink(Options options) : options_(std::move(options)) {}

FileSink::~FileSink() { CloseLocked(); }

bool FileSink::Open(const std::string& path) {
  std::lock_guard lock(mutex_);
  return OpenLocked(path);
}

bool FileSink::OpenLocked(const std::string& path) {
  // Closing clears path_, so path must not refer to that member. It also means a failed open
  // leaves the sink with no file.
  CloseLocked();
  // O_APPEND puts each write at the file's current end, even when another process appends to it as
  // well.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    error_ = ErrnoText(path, errno);
    return false;
  }
  fd_ = fd;
  path_ = path;
  return true;
}

void FileSink::Close() {
  std::lock_guard lock(mutex_);
  CloseLocked();
}

void FileSink::CloseLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

std::string FileSink::Path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

// A later success does not clear the text, so it tells of the last failure and not of the present
// state.
std::string FileSink::Error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

bool FileSink::Write(const Entry& entry) {
  std::lock_guard lock(mutex_);
  if (options_.dailyPath) {
    const int day = static_cast<int>(std::floor(entry.time));
    // The whole part of the time is the day: 45000.10 and 45000.75 share a file, 45001.0 opens the
    // next. day_ starts empty, so the first entry replaces even a file opened through Open. While
    // no file is open, because the name was empty or the open failed, each entry asks for the path
    // again.
    if (fd_ < 0 || day_ != day) {
      CloseLocked();
      day_ = day;
      const std::string path = options_.dailyPath(static_cast<TDateTime>(day));
      if (path.empty()) return true;
      if (!OpenLocked(path)) return false;
    }
  }
  if (fd_ < 0) {
    error_ = "no file is open";
    return false;
  }
  if (options_.limit > 0) {
    struct stat st {};
    // The size is checked before writing, so a file may pass the limit by one line: with a limit
    // of 100, a file of 99 bytes still takes a line of any length, and the next entry starts a new
    // file. If fstat fails, the line goes to the current file.
    if (::fstat(fd_, &st) == 0 && st.st_size >= options_.limit) {
      // Keep one older file and start anew.
      const std::string path = path_;
      // This empties path_, which is why the name was copied first.
      CloseLocked();
      ::unlink((path + ".1").c_str());
      ::rename(path.c_str(), (path + ".1").c_str());
      if (!OpenLocked(path)) return false;
    }
  }
  if (!WriteAll(fd_, options_.layout(entry) + options_.lineEnd)) {
    error_ = ErrnoText(path_, errno);
    return false;
  }
  return true;
}

// ---- system journal

JournalSink::JournalSink(std::string ident, Facility facility, Layout layout, std::string socketPath)
    : ident_(std::move(ident)), facility_(facility), layout_(std::move(layout)), socketPath_(std::move(socketPath)) {}

JournalSink::~JournalSink() {
  if (fd_ >= 0) ::close(fd_);
}

bool JournalSink::Write(const Entry& entry) {
  const int facility = facility_ == Facility::Daemon ? 3 : 1;
  // The number in front is facility * 8 + severity: an Info entry of User gives 1 * 8 + 6 = 14, an
  // Error of Daemon 3 * 8 + 3 = 27.
  const std::string datagram = "<" + std::to_string(facility * 8 + Severity(entry.level)) + ">" + SyslogTime() + " " +
                               ident_ + "[" + std::to_string(::getpid()) + "]: " + layout_(entry);
  std::lock_guard lock(mutex_);
  if (SendLocked(datagram)) return true;
  // The journal may have restarted since the socket was connected: once more on a new one.
  if (fd_ >= 0) ::close(fd_);
  // A negative descriptor makes SendLocked connect anew.
  fd_ = -1;
  return SendLocked(datagram);
}

// Connects on first use and keeps the socket for later lines. After a failed send the socket stays
// in fd_, and Write closes it before its second try.
bool JournalSink::SendLocked(const std::string& datagram) {
  if (fd_ < 0) {
    sockaddr_un address{};
    // Equal size is refused too, which leaves room for the terminating zero that the zeroed
    // address supplies.
    if (socketPath_.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath_.data(), socketPath_.size());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return false;
    }
    fd_ = fd;
  }
  // Never wait for a busy journal: the line is dropped instead.
  return ::send(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
         static_cast<ssize_t>(datagram.size());
}

// ---- logger

Logger::Logger(std::shared_ptr<Sink> sink) { AddSink(std::move(sink)); }

void Logger::AddSink(std::shared_ptr<Sink> sink, Level lowest) {
  if (!sink) return;
  std::lock_guard lock(mutex_);
  sinks_.emplace_back(std::move(sink), lowest);
}

void Logger::RemoveSink(const Sink* sink) {
  std::lock_guard lock(mutex_);
  // Drops every entry holding this sink, so one added twice goes at once.
  std::erase_if(sinks_, [sink](const auto& s) { return s.first.get() == sink; });
}

void Logger::ClearSinks() {
  std::lock_guard lock(mutex_);
  sinks_.clear();
}

void Logger::SetSink(std::shared_ptr<Sink> sink, Level lowest) {
  std::lock_guard lock(mutex_);
  // Clearing and adding under one lock keeps other threads from writing while the logger has no
  // sink.
  sinks_.clear();
  if (sink) sinks_.emplace_back(std::move(sink), lowest);
}

void Logger::SetDebug(std::optional<bool> on) {
  std::lock_guard lock(mutex_);
  debug_ = on;
}

// Called with mutex_ held. Without an explicit setting the environment is read at each call.
bool Logger::DebugOn() const { return debug_ ? *debug_ : DebugEnabled(); }

// Relies on Level's enumerators rising in severity: with a single sink from Warning up, Info gives
// false and Error true. Without sinks the answer is false.
bool Logger::Takes(Level level) const {
  std::lock_guard lock(mutex_);
  if (level == Level::Debug && !DebugOn()) return false;
  for (const auto& [sink, lowest] : sinks_)
    if (level >= lowest) return true;
  return false;
}

bool Logger::Write(Level level, std::string_view text, std::string_view source) {
  return Write(Entry{level, text, source, Now()});
}

bool Logger::Write(const Entry& entry) {
  // Held until the last sink returns, which keeps entries of different threads apart. The mutex is
  // recursive so that a sink can write back to this logger on the same thread.
  std::lock_guard lock(mutex_);
  // A suppressed debug entry counts as success, not as a failed write.
  if (entry.level == Level::Debug && !DebugOn()) return true;
  // A copy: a sink writing to this logger may change its sinks.
  const auto sinks = sinks_;
  bool written = true;
  for (const auto& [sink, lowest] : sinks)
    if (entry.level >= lowest && !sink->Write(entry)) written = false;
  return written;
}

Logger& Process() {
  // Never destroyed: threads may write after main returns.
  static auto* logger = Keep(new Logger(std::make_shared<StreamSink>()));
  return *logger;
}

std::string CaughtText() {
  const std::exception_ptr current = std::current_exception();
  return current ? ExceptionText(current, "исключение неизвестного вида") : std::string();
}

void Caught(std::string_view context, Level level) {
  try {
    // Runs inside the try and not in the catch below, so CaughtText still sees the exception the
    // caller is handling.
    Process().Write(level, std::string(context) + ": " + CaughtText());
  } catch (...) {
    // A log that cannot write has nowhere to say so.
  }
}

}  // namespace mav::log
