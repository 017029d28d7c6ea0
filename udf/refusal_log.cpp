#include "refusal_log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <optional>
#include <utility>

#include "platform/clock.h"
#include "platform/cp1251.h"

#include <cctype>

namespace mav::udf {

namespace {

// Format characters: invisible, they can hide or reorder what a line shows.
constexpr std::pair<char32_t, char32_t> kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool Hidden(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c == 0x2028 || c == 0x2029) return true;
  if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return true;
  for (const auto& [from, to] : kFormatCharacters)
    if (c >= from && c <= to) return true;
  return false;
}

constexpr char kStampFormat[] = "yyyy-mm-dd hh:nn:ss";
constexpr std::size_t kStampSize = 19;
constexpr char kSource[] = " mavArcUDF: ";
constexpr char kOverBudget[] = "refusals come faster than the log takes them";
constexpr char kOverBytes[] = "refusals fill the log faster than it takes them";
// What a line takes in the file beside its text: the stamp, the source and its end.
constexpr std::size_t kLineBytes = kStampSize + sizeof kSource - 1 + 1;
// Texts of refusals outside the roots remembered a period, so that repeats are counted (beyond it
// each is written).
constexpr std::size_t kShownTexts = 4096;

std::string Stamp(TDateTime time) { return FormatDateTime(kStampFormat, time); }

// The text of a line of the log's own form: a stamp, the source and one of the library's function
// names; "" otherwise.
std::string_view TextOf(std::string_view line) {
  constexpr std::size_t kTextAt = kStampSize + std::size(kSource) - 1;
  if (line.size() < kTextAt || line.substr(kStampSize, std::size(kSource) - 1) != kSource) return {};
  const std::string_view text = line.substr(kTextAt);
  std::size_t name = 0;
  while (name < text.size() && (std::isalnum(static_cast<unsigned char>(text[name])) || text[name] == '_')) ++name;
  if (text.substr(0, 4) != "_mav" || text.substr(name, 2) != ": ") return {};
  return text;
}

// The time of a file line's stamp; nullopt when the line has none.
std::optional<TDateTime> StampOf(std::string_view line) {
  if (line.size() < kStampSize) return std::nullopt;
  int year, month, day, hour, minute, second;
  char end;
  const std::string stamp(line.substr(0, kStampSize));
  if (std::sscanf(stamp.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &year, &month, &day, &hour, &minute, &second, &end) != 6)
    return std::nullopt;
  TDateTime date, time;
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, 0, time)) return std::nullopt;
  return date + time;
}

}  // namespace

std::string Printable(std::string_view text, bool quoted, std::size_t limit) {
  std::string shown;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    bool malformed = false;
    const char32_t c = cp1251::NextCodePoint(text, pos, &malformed);
    const std::string_view unit = text.substr(start, pos - start);
    std::string piece;
    if (malformed || Hidden(c) || (quoted && (c == '"' || c == '\\'))) {
      for (const char byte : unit) {
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(byte));
        piece += escaped;
      }
    } else {
      piece = unit;
    }
    if (shown.size() + piece.size() > limit) return shown + "...";
    shown += piece;
  }
  return shown;
}

std::string FileLine(const log::Entry& entry) { return Stamp(entry.time) + kSource + Printable(entry.text); }

RefusalLog::RefusalLog(log::Logger& log, Options options)
    : log_(log),
      options_(options),
      lines_(options.burst),
      refilledAt_(GetTickCount()),
      bytes_(static_cast<double>(options.bytes)),
      bytesAt_(refilledAt_),
      shownSince_(refilledAt_) {}

RefusalLog::~RefusalLog() { Close(); }

// Ticks wrap after 49 days: a budget left short that long may wait one more refill period.
void RefusalLog::Refill(uint32_t ticks) {
  const uint32_t steps = (ticks - refilledAt_) / options_.refillMs;
  if (lines_ + static_cast<int64_t>(steps) >= options_.burst) {
    lines_ = options_.burst;
    refilledAt_ = ticks;
  } else {
    lines_ += static_cast<int>(steps);
    refilledAt_ += steps * options_.refillMs;
  }
  if (lines_ == options_.burst) over_ = false;
  const double full = static_cast<double>(options_.bytes);
  bytes_ = std::min(full, bytes_ + static_cast<double>(ticks - bytesAt_) * options_.bytesPerRefill / options_.refillMs);
  bytesAt_ = ticks;
  if (bytes_ >= full) overBytes_ = false;
}

bool RefusalLog::TakeBytes(std::size_t textSize, bool force) {
  const double cost = static_cast<double>(textSize + kLineBytes);
  if (!force && bytes_ < cost) return false;
  bytes_ -= cost;
  return true;
}

uint32_t RefusalLog::BytesWaitMs(std::size_t textSize) const {
  const double missing = static_cast<double>(textSize + kLineBytes) - bytes_;
  if (missing <= 0) return 1;
  if (options_.bytesPerRefill == 0) return options_.refillMs;
  return static_cast<uint32_t>(std::min<double>(missing * options_.refillMs / options_.bytesPerRefill + 1, 1u << 30));
}

// The budget is played through the lines' stamps: each line took one (but the over-budget notice,
// known by standing right after the function's name), the time between them gave some back. Only
// whole lines of the log's own form count, and none stamped later than now: a caller's word cut by
// the tail's start, or a clock set back, cannot spend the budget for good.
void RefusalLog::Resume(std::string_view tail, bool fromFileStart) {
  std::lock_guard lock(mutex_);
  const double perDay = static_cast<double>(MSecsPerDay) / options_.refillMs;
  const TDateTime now = Now();
  const double bytesPerDay = perDay * options_.bytesPerRefill;
  const double fullBytes = static_cast<double>(options_.bytes);
  double lines = options_.burst, bytes = fullBytes;
  bool over = false, overBytes = false;
  std::optional<TDateTime> at;
  const auto refill = [&](TDateTime time) {
    if (at && time > *at) {
      lines = std::min<double>(options_.burst, lines + (time - *at) * perDay);
      bytes = std::min(fullBytes, bytes + (time - *at) * bytesPerDay);
    }
    if (!at || time > *at) at = time;
    if (lines >= options_.burst) over = false;
    if (bytes >= fullBytes) overBytes = false;
  };
  std::size_t start = 0;
  if (!fromFileStart) {
    const std::size_t first = tail.find('\n');
    start = first == std::string_view::npos ? tail.size() : first + 1;
  }
  for (std::size_t end; (end = tail.find('\n', start)) != std::string_view::npos; start = end + 1) {
    const std::string_view line = tail.substr(start, end - start);
    const std::string_view text = TextOf(line);
    const std::optional<TDateTime> time = text.empty() ? std::nullopt : StampOf(line);
    if (!time || *time > now) continue;
    refill(*time);
    bytes = std::max(0.0, bytes - static_cast<double>(line.size() + 1));
    const std::size_t name = text.find(": ");
    if (text.substr(name + 2, std::size(kOverBudget) - 1) == kOverBudget)
      over = true;
    else if (text.substr(name + 2, std::size(kOverBytes) - 1) == kOverBytes)
      overBytes = true;
    else
      lines = std::max(0.0, lines - 1);
  }
  refill(now);
  lines_ = static_cast<int>(lines);
  refilledAt_ = GetTickCount() - static_cast<uint32_t>((lines - lines_) * options_.refillMs);
  over_ = over;
  bytes_ = bytes;
  bytesAt_ = GetTickCount();
  overBytes_ = overBytes;
}

void RefusalLog::Write(const std::string& line) {
  try {
    log_.Write(log::Level::Warning, line);
  } catch (...) {
    // A log that cannot write has nowhere to say so; the refusal stands.
  }
}

std::string RefusalLog::TakeCount(const std::string& key) {
  const auto it = unwritten_.find(key);
  // A count past the budget of bytes goes on a line of its own, with its first text.
  if (it == unwritten_.end() || it->second.showFirst) return "";
  const Unwritten& u = it->second;
  return " (not written before it: " + std::to_string(u.count) + " more of this kind from " + Stamp(u.first) + " to " +
         Stamp(u.last) + ")";
}

std::string RefusalLog::CountLine(const Unwritten& u) const {
  std::string line = u.function + ": " + u.lastText + " (not written: " + std::to_string(u.count) +
                     " of this kind from " + Stamp(u.first) + " to " + Stamp(u.last);
  if (u.showFirst && u.count > 1) line += "; the first of them: " + u.firstText;
  return line + ", the last of them shown here)";
}

void RefusalLog::WriteCounts(bool force) {
  Refill(GetTickCount());
  std::size_t shortest = std::string::npos;
  for (auto it = unwritten_.begin(); it != unwritten_.end();) {
    const std::string line = CountLine(it->second);
    if (!TakeBytes(line.size(), force)) {
      shortest = std::min(shortest, line.size());
      ++it;
      continue;
    }
    Write(line);
    it = unwritten_.erase(it);
  }
  // The rest wait until the budget holds the shortest of them.
  if (!unwritten_.empty()) retryAt_ = GetTickCount() + BytesWaitMs(shortest);
}

void RefusalLog::WriteDueCounts(uint32_t ticks) {
  if (unwritten_.empty() || ticks - countedSince_ < options_.refillMs) return;
  if (static_cast<int32_t>(retryAt_ - ticks) > 0) return;
  WriteCounts();
}

void RefusalLog::Count(const std::string& key, std::string_view function, std::string_view text, bool showFirst) {
  const TDateTime now = Now();
  if (unwritten_.empty()) {
    countedSince_ = GetTickCount();
    retryAt_ = countedSince_;
  }
  Unwritten& u = unwritten_[key];
  if (u.count++ == 0) {
    u.function = function;
    u.first = now;
    u.firstText = text;
  }
  u.showFirst = u.showFirst || showFirst;
  u.last = now;
  u.lastText = text;
  if (closed_) {
    WriteCounts(true);
    return;
  }
  if (options_.timer && !timer_.joinable()) timer_ = std::thread([this] { Timer(); });
  wake_.notify_all();
}

bool RefusalLog::WriteRefusal(const std::string& key, std::string_view function, std::string_view text,
                              uint32_t ticks) {
  const std::string count = TakeCount(key);
  const std::string line = std::string(function) + ": " + std::string(text) + count;
  if (!TakeBytes(line.size())) return false;
  if (!count.empty()) unwritten_.erase(key);
  WriteDueCounts(ticks);
  Write(line);
  return true;
}

void RefusalLog::CountOverBytes(std::string_view function, std::string_view kind, std::string_view text) {
  if (!overBytes_) {
    overBytes_ = true;
    const std::string notice = std::string(function) + ": " + kOverBytes + " (" +
                               std::to_string(options_.bytes / 1024) + " KiB at once, then " +
                               std::to_string(options_.bytesPerRefill) + " bytes each " +
                               std::to_string(options_.refillMs / 1000) +
                               " s): the next ones are counted by kind, the first and the last of them shown";
    TakeBytes(notice.size(), true);
    Write(notice);
  }
  Count(std::string(function) + '\n' + std::string(kind), function, text, true);
}

void RefusalLog::Refuse(std::string_view function, std::string_view kind, std::string_view text) {
  std::lock_guard lock(mutex_);
  const uint32_t ticks = GetTickCount();
  Refill(ticks);
  const std::string key = std::string(function) + '\n' + std::string(kind);
  if (lines_ > 0) {
    if (WriteRefusal(key, function, text, ticks)) {
      --lines_;
    } else {
      WriteDueCounts(ticks);
      CountOverBytes(function, kind, text);
    }
    return;
  }
  WriteDueCounts(ticks);
  if (!over_) {
    over_ = true;
    const std::string notice = std::string(function) + ": " + kOverBudget + " (" + std::to_string(options_.burst) +
                               " at once, then one each " + std::to_string(options_.refillMs / 1000) +
                               " s): the next ones are counted by kind and the count written within " +
                               std::to_string(options_.refillMs / 1000) + " s";
    TakeBytes(notice.size(), true);
    Write(notice);
  }
  Count(key, function, text);
}

void RefusalLog::RefuseOutside(std::string_view function, std::string_view kind, std::string_view text) {
  std::lock_guard lock(mutex_);
  const uint32_t ticks = GetTickCount();
  Refill(ticks);
  // Counted by text: a count goes with the line of the path it counts.
  const std::string key = std::string(function) + '\n' + std::string(kind) + '\n' + std::string(text);
  if (ticks - shownSince_ >= options_.refillMs) {
    shown_.clear();
    shownSince_ = ticks;
  }
  if (shown_.count(key) != 0) {
    WriteDueCounts(ticks);
    // Counted by text while the counts in memory stay few; else by function and kind.
    if (unwritten_.count(key) != 0 || unwritten_.size() < kShownTexts)
      Count(key, function, text);
    else
      CountOverBytes(function, kind, text);
    return;
  }
  if (WriteRefusal(key, function, text, ticks)) {
    if (shown_.size() < kShownTexts) shown_.insert(key);
    return;
  }
  WriteDueCounts(ticks);
  CountOverBytes(function, kind, text);
}

void RefusalLog::Tick() {
  std::lock_guard lock(mutex_);
  WriteDueCounts(GetTickCount());
}

void RefusalLog::Timer() {
  std::unique_lock lock(mutex_);
  while (!closed_) {
    if (unwritten_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const auto left = static_cast<int32_t>(countedSince_ + options_.refillMs - GetTickCount());
    const auto retry = static_cast<int32_t>(retryAt_ - GetTickCount());
    if (left <= 0 && retry > 0) {
      // Due, but the budget of bytes does not hold a count line yet.
      wake_.wait_for(lock, std::chrono::milliseconds(retry));
      continue;
    }
    if (left <= 0) {
      // This thread runs inside the database server: nothing may escape it.
      try {
        WriteCounts();
      } catch (...) {
        countedSince_ = GetTickCount();
      }
      continue;
    }
    wake_.wait_for(lock, std::chrono::milliseconds(left));
  }
}

void RefusalLog::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    WriteCounts(true);
  }
  wake_.notify_all();
  if (timer_.joinable() && timer_.get_id() != std::this_thread::get_id()) timer_.join();
}

}  // namespace mav::udf
