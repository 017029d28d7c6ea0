#pragma once
// The function library's log of what it refuses: the caller's words made safe for one line, and a
// budget that keeps a flood of refusals from pushing the earlier entries out of the log.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/datetime.h"
#include "platform/log.h"

namespace mav::udf {

//! The text as a log line may show it: every byte of a sequence that is not printable valid UTF-8
//! (a malformed sequence, a C0 or C1 control, DEL, a line or paragraph separator, a format
//! character, a noncharacter) as "\xNN"; quoted also escapes '"' and '\'. Cut after limit bytes
//! of the result (never inside an escaped sequence or a character), "..." marking the cut.
std::string Printable(std::string_view text, bool quoted = false, std::size_t limit = std::string::npos);

//! The log file's line of an entry, without its end: "yyyy-mm-dd hh:nn:ss mavArcUDF: " and the
//! text made printable.
std::string FileLine(const log::Entry& entry);

//! Writes refusals to a logger at warning level, as "<function>: <text>", from a budget of lines:
//! burst at once, one more each refillMs. Beyond it a refusal is counted by its function and
//! kind (a fixed name, never the caller's words); the first refusal over the budget says so, the
//! next line of a kind tells how many of it were not written, and when the budget is whole again
//! the kinds not heard of since get a line with their count and last text. Thread-safe.
class RefusalLog {
public:
  struct Options {
    int burst = 50;
    uint32_t refillMs = 60000;
  };

  explicit RefusalLog(log::Logger& log) : RefusalLog(log, Options{}) {}
  RefusalLog(log::Logger& log, Options options);

  //! Takes the budget up where the end of the log file (lines as FileLine lays them out) left it,
  //! so that a library loaded anew, or by another server process, cannot start a flood afresh.
  void Resume(std::string_view tail);
  //! Logs (or counts) one refusal; text is written as given (escape the caller's words first).
  void Refuse(std::string_view function, std::string_view kind, std::string_view text);

private:
  struct Unwritten {
    std::string function;
    int64_t count = 0;
    TDateTime first = 0;
    TDateTime last = 0;
    std::string lastText;
  };

  void Refill(uint32_t ticks);

  std::mutex mutex_;
  log::Logger& log_;
  Options options_;
  int lines_;
  uint32_t refilledAt_;
  bool over_ = false;
  //! By function and kind: a fixed, small set.
  std::map<std::string, Unwritten> unwritten_;
};

}  // namespace mav::udf
