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
//! log is closed). Refusals of paths outside the roots take no lines: each is written, but for one
//! of the same text as a line written within refillMs, which is counted as above.
//! Whatever the texts, every line written (counts and notices too) takes its bytes from a second
//! budget: bytes at once, bytesPerRefill more each refillMs, so that a flood writes less in a day
//! than the log keeps. Past it a refusal is counted by function and kind, the first one over says
//! so, and its count line shows the first and the last counted text; a count waits until the
//! budget holds its line (but the log's closing writes every count). Thread-safe.
class RefusalLog {
public:
  struct Options {
    int burst = 50;
    uint32_t refillMs = 60000;
    //! A thread of the log's own writes the counts that fall due while no refusal comes.
    bool timer = true;
    //! The bytes of the log's lines: 128 KiB at once, then 512 a minute (848 KiB in a day, less
    //! than the 1 MiB the log file takes before it goes on in a new one).
    std::size_t bytes = 128 * 1024;
    std::size_t bytesPerRefill = 512;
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
    //! Counted past the budget of bytes: the line shows the first text as well.
    std::string firstText;
    bool showFirst = false;
  };

  void Refill(uint32_t ticks);
  //! Whether the budget of bytes holds a line of the text, and takes them when it does (Force:
  //! takes them anyway).
  bool TakeBytes(std::size_t textSize, bool force = false);
  //! Milliseconds until the budget of bytes holds a line of the text.
  uint32_t BytesWaitMs(std::size_t textSize) const;
  void Write(const std::string& line);
  //! The count of a kind for the line that is written for it, or "" (left in unwritten_).
  std::string TakeCount(const std::string& key);
  void WriteDueCounts(uint32_t ticks);
  //! Writes the counts, each when the budget of bytes holds its line (all of them when forced).
  void WriteCounts(bool force = false);
  std::string CountLine(const Unwritten& u) const;
  //! Past the budget of bytes: says so once, and counts the refusal by function and kind.
  void CountOverBytes(std::string_view function, std::string_view kind, std::string_view text);
  //! A refusal's line with its kind's count; the other counts that fell due are written before it.
  //! Writes it when the budget of bytes holds the line; false when not (nothing written then).
  bool WriteRefusal(const std::string& key, std::string_view function, std::string_view text, uint32_t ticks);
  void Count(const std::string& key, std::string_view function, std::string_view text, bool showFirst = false);
  void Timer();

  std::mutex mutex_;
  log::Logger& log_;
  Options options_;
  int lines_;
  uint32_t refilledAt_;
  bool over_ = false;
  double bytes_;
  uint32_t bytesAt_;
  bool overBytes_ = false;
  //! By function and kind (a fixed, small set), and for refusals outside the roots by their text
  //! as well (no more than shown_ holds).
  std::map<std::string, Unwritten> unwritten_;
  uint32_t countedSince_ = 0;
  //! The counts due wait for the budget of bytes until then.
  uint32_t retryAt_ = 0;
  //! Refusals outside the roots written since shownSince_, by function, kind and text.
  std::unordered_set<std::string> shown_;
  uint32_t shownSince_;
  bool closed_ = false;
  std::condition_variable wake_;
  std::thread timer_;
};

}  // namespace mav::udf
