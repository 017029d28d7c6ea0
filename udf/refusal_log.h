#pragma once
// The function library's log of what it refuses: the caller's words made safe for one line, and a
// budget that keeps a flood of refusals from pushing the earlier entries out of the log.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>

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

//! Writes refusals to a logger at warning level, as "<function>: <text>". Ordinary refusals take
//! lines from a budget: burst at once, one more each refillMs; beyond it a refusal is counted by
//! its function and kind (a fixed name, never the caller's words), the first one over says so,
//! and every count is written within refillMs of its first refusal: with the next line of its
//! kind, else on a line of its own (by the timer when no refusal comes, and at the latest when the
//! log is closed). Refusals of paths outside the roots are never hidden: each is written, but for
//! one of the same text as a line written within refillMs, which is counted as above. Thread-safe.
class RefusalLog {
public:
  struct Options {
    int burst = 50;
    uint32_t refillMs = 60000;
    //! A thread of the log's own writes the counts that fall due while no refusal comes.
    bool timer = true;
  };

  explicit RefusalLog(log::Logger& log) : RefusalLog(log, Options{}) {}
  RefusalLog(log::Logger& log, Options options);
  //! Closes the log (see Close).
  ~RefusalLog();
  RefusalLog(const RefusalLog&) = delete;
  RefusalLog& operator=(const RefusalLog&) = delete;

  //! Takes the budget up where the end of the log file (lines as FileLine lays them out) left it,
  //! so that a library loaded anew, or by another server process, cannot start a flood afresh.
  //! Trusts whole lines of the log's own form only, with a stamp no later than now; a tail that
  //! does not begin at the file's start begins inside a line, which is passed over.
  void Resume(std::string_view tail, bool fromFileStart);
  //! Logs (or counts) one refusal; text is written as given (escape the caller's words first).
  void Refuse(std::string_view function, std::string_view kind, std::string_view text);
  //! Logs a refusal of a path outside the roots, never hidden (see the class).
  void RefuseOutside(std::string_view function, std::string_view kind, std::string_view text);
  //! Writes the counts that fell due; the timer calls it.
  void Tick();
  //! Writes every count at once and ends the timer; later refusals are written at once as well.
  //! Called when the library is unloaded.
  void Close();

private:
  struct Unwritten {
    std::string function;
    int64_t count = 0;
    TDateTime first = 0;
    TDateTime last = 0;
    std::string lastText;
  };

  void Refill(uint32_t ticks);
  void Write(const std::string& line);
  //! The count of a kind for the line that is written for it, or "".
  std::string TakeCount(const std::string& key);
  void WriteDueCounts(uint32_t ticks);
  void WriteCounts();
  //! A refusal's line with its kind's count; the other counts that fell due are written before it.
  void WriteRefusal(const std::string& key, std::string_view function, std::string_view text, uint32_t ticks);
  void Count(const std::string& key, std::string_view function, std::string_view text);
  void Timer();

  std::mutex mutex_;
  log::Logger& log_;
  Options options_;
  int lines_;
  uint32_t refilledAt_;
  bool over_ = false;
  //! By function and kind (a fixed, small set), and for refusals outside the roots by their text
  //! as well (no more than shown_ holds).
  std::map<std::string, Unwritten> unwritten_;
  uint32_t countedSince_ = 0;
  //! Refusals outside the roots written since shownSince_, by function, kind and text.
  std::unordered_set<std::string> shown_;
  uint32_t shownSince_;
  bool closed_ = false;
  std::condition_variable wake_;
  std::thread timer_;
};

}  // namespace mav::udf
