#include "refusal_log.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <utility>

#include "platform/clock.h"
#include "platform/cp1251.h"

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

std::string Stamp(TDateTime time) { return FormatDateTime(kStampFormat, time); }

// The time of a file line's stamp; nullopt when the line has none.
std::optional<TDateTime> StampOf(std::string_view line) {
  if (line.size() < kStampSize || line.substr(kStampSize, std::size(kSource) - 1) != kSource) return std::nullopt;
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
    : log_(log), options_(options), lines_(options.burst), refilledAt_(GetTickCount()) {}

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
}

// The budget is played through the lines' stamps: each line took one, the time between them gave
// some back. A line cut by the start of the tail has no stamp and counts for nothing.
void RefusalLog::Resume(std::string_view tail) {
  std::lock_guard lock(mutex_);
  const double perDay = static_cast<double>(MSecsPerDay) / options_.refillMs;
  double lines = options_.burst;
  bool over = false;
  std::optional<TDateTime> at;
  const auto refill = [&](TDateTime time) {
    if (at && time > *at) lines = std::min<double>(options_.burst, lines + (time - *at) * perDay);
    if (!at || time > *at) at = time;
    if (lines >= options_.burst) over = false;
  };
  std::size_t start = 0;
  while (start < tail.size()) {
    std::size_t end = tail.find('\n', start);
    if (end == std::string_view::npos) end = tail.size();
    const std::string_view line = tail.substr(start, end - start);
    start = end + 1;
    const std::optional<TDateTime> time = StampOf(line);
    if (!time) continue;
    refill(*time);
    if (line.find(kOverBudget) != std::string_view::npos)
      over = true;
    else
      lines = std::max(0.0, lines - 1);
  }
  refill(Now());
  lines_ = static_cast<int>(lines);
  refilledAt_ = GetTickCount() - static_cast<uint32_t>((lines - lines_) * options_.refillMs);
  over_ = over;
}

void RefusalLog::Refuse(std::string_view function, std::string_view kind, std::string_view text) {
  const auto write = [this](const std::string& line) {
    try {
      log_.Write(log::Level::Warning, line);
    } catch (...) {
      // A log that cannot write has nowhere to say so; the refusal stands.
    }
  };
  std::lock_guard lock(mutex_);
  const TDateTime now = Now();
  Refill(GetTickCount());
  const std::string key = std::string(function) + '\n' + std::string(kind);
  if (over_ && lines_ == options_.burst) {
    over_ = false;
    for (auto it = unwritten_.begin(); it != unwritten_.end();) {
      if (it->first == key) {
        ++it;
        continue;
      }
      const Unwritten& u = it->second;
      write(u.function + ": " + u.lastText + " (not written: " + std::to_string(u.count) + " of this kind from " +
            Stamp(u.first) + " to " + Stamp(u.last) + ", the last of them shown here)");
      it = unwritten_.erase(it);
    }
  }
  if (lines_ == 0) {
    if (!over_) {
      over_ = true;
      write(std::string(function) + ": " + kOverBudget + " (" + std::to_string(options_.burst) +
            " at once, then one each " + std::to_string(options_.refillMs / 1000) +
            " s): the next ones are counted by kind and the count written with a later line");
    }
    Unwritten& u = unwritten_[key];
    if (u.count++ == 0) {
      u.function = function;
      u.first = now;
    }
    u.last = now;
    u.lastText = text;
    return;
  }
  --lines_;
  std::string line = std::string(function) + ": " + std::string(text);
  if (const auto it = unwritten_.find(key); it != unwritten_.end()) {
    line += " (not written before it: " + std::to_string(it->second.count) + " more of this kind from " +
            Stamp(it->second.first) + " to " + Stamp(it->second.last) + ")";
    unwritten_.erase(it);
  }
  write(line);
}

}  // namespace mav::udf
