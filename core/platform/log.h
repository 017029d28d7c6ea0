#pragma once
// Logging: a logger hands each entry to its sinks (standard error, a file, the system journal or a
// hook of the caller's); every sink lays the entry out as its readers expect and takes entries from
// a level of its own up. Debug entries pass only while debug is on (MAV_DEBUG, core/README.md).
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/datetime.h"

namespace mav::log {

enum class Level { Debug, Info, Warning, Error };

//! The level's name in lines: "debug", "information", "warning", "error".
const char* LevelName(Level level);
//! Whether the environment turns debug entries on: MAV_DEBUG set and not empty.
bool DebugEnabled();

//! One entry on its way to the sinks; the texts are UTF-8 and borrowed for the call.
struct Entry {
  Level level = Level::Info;
  std::string_view text;
  //! Who wrote it (a class or program name), for sinks that keep it.
  std::string_view source;
  //! When it happened (the system's date-time).
  TDateTime time = 0;
};

//! Turns an entry into a sink's line, without the line's end.
using Layout = std::function<std::string(const Entry&)>;
//! "[level] text".
std::string TaggedLine(const Entry& entry);
//! The text alone.
std::string PlainText(const Entry& entry);

class Sink {
public:
  virtual ~Sink() = default;
  //! Writes the entry; false when it could not.
  virtual bool Write(const Entry& entry) = 0;
};

//! A stream (standard error by default): one line per entry, written whole and flushed.
class StreamSink : public Sink {
public:
  explicit StreamSink(Layout layout = TaggedLine, std::FILE* stream = stderr);
  bool Write(const Entry& entry) override;

private:
  Layout layout_;
  std::FILE* stream_;
};

//! A file the sink appends lines to, each flushed as written.
class FileSink : public Sink {
public:
  struct Options {
    Layout layout = TaggedLine;
    std::string lineEnd = "\n";
    //! At this size, before the next line, the file becomes "<path>.1" (replacing an older one)
    //! and starts anew; 0: never.
    int64_t limit = 0;
    //! The file of an entry's day, opened at the first entry of each day (Open is not needed);
    //! an empty name skips the entry quietly.
    std::function<std::string(TDateTime day)> dailyPath;
  };

  explicit FileSink(Options options);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  //! Opens (creates) the file, closing the open one; false, with Error(), when it cannot.
  bool Open(const std::string& path);
  void Close();
  //! The open file's path; empty when none is open.
  std::string Path() const;
  //! Why the last open or write failed.
  std::string Error() const;
  //! Writes a line to the open file; false when it cannot (the file stays open).
  bool Write(const Entry& entry) override;

private:
  bool OpenLocked(const std::string& path);
  void CloseLocked();

  mutable std::mutex mutex_;
  Options options_;
  int fd_ = -1;
  std::string path_;
  std::string error_;
  std::optional<int> day_;
};

//! The system journal: datagrams to the system log socket as syslog(3) sends them, the level
//! becoming the priority.
class JournalSink : public Sink {
public:
  enum class Facility { User, Daemon };
  //! ident names the program in the journal.
  explicit JournalSink(std::string ident, Facility facility = Facility::User, Layout layout = PlainText,
                       std::string socketPath = "/dev/log");
  ~JournalSink() override;
  JournalSink(const JournalSink&) = delete;
  JournalSink& operator=(const JournalSink&) = delete;
  //! False when the journal cannot take the line now (none running, full); it is not kept.
  bool Write(const Entry& entry) override;

private:
  bool SendLocked(const std::string& datagram);

  std::mutex mutex_;
  std::string ident_;
  Facility facility_;
  Layout layout_;
  std::string socketPath_;
  int fd_ = -1;
};

//! Hands every entry to a function (a database table, a window's list, a test).
class HookSink : public Sink {
public:
  using Hook = std::function<bool(const Entry&)>;
  explicit HookSink(Hook hook) : hook_(std::move(hook)) {}
  bool Write(const Entry& entry) override { return hook_ ? hook_(entry) : true; }

private:
  Hook hook_;
};

//! A set of sinks entries are written to. Thread-safe: an entry reaches all its sinks before the
//! next one starts; a sink may write to the logger it belongs to (the entry nests).
class Logger {
public:
  Logger() = default;
  //! A logger with one sink taking every level.
  explicit Logger(std::shared_ptr<Sink> sink);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  //! Adds a sink that takes entries from lowest up.
  void AddSink(std::shared_ptr<Sink> sink, Level lowest = Level::Debug);
  void RemoveSink(const Sink* sink);
  void ClearSinks();
  //! Replaces the sinks by one (none when null).
  void SetSink(std::shared_ptr<Sink> sink, Level lowest = Level::Debug);
  //! Debug entries: on or off, or as MAV_DEBUG says (nullopt, the default).
  void SetDebug(std::optional<bool> on);
  //! Whether an entry of the level would be written at all.
  bool Takes(Level level) const;
  //! Writes the text, stamped now, to every sink taking its level.
  bool Write(Level level, std::string_view text, std::string_view source = {});
  //! Writes the entry to every sink taking its level; false when one of them failed.
  bool Write(const Entry& entry);

private:
  bool DebugOn() const;

  mutable std::recursive_mutex mutex_;
  std::vector<std::pair<std::shared_ptr<Sink>, Level>> sinks_;
  std::optional<bool> debug_;
};

//! The process's own logger: by default standard error, "[level] text". Programs choose its sinks.
Logger& Process();

//! Inside a catch block: the text of the exception being handled, its what() (or a fixed text for
//! one that is no std::exception); "" outside a handler.
std::string CaughtText();
//! Inside a catch block that goes on: writes "<context>: <CaughtText()>" to the process's logger.
//! Never raises.
void Caught(std::string_view context, Level level = Level::Warning);

}  // namespace mav::log
