#pragma once
// The write caches of a non-periodic archive and the writer that drains them on the main thread.
// A cache is a first-in-first-out list of rows with a callback that writes one row; the writer
// runs drain passes from a main-thread timer, a pause apart, while rows wait.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "archive/data_rows.h"

class QTimer;

namespace mavArc {

//! The rows waiting to be written, first in first out; owns them.
class TmavArcListNoPeriodicCachedWrite {
public:
  //! Writes one row; 0 or above taken, negative failed.
  using WriteCallback = std::function<int32_t(TmavArcNoPeriodicDataRow& row)>;
  //! What a drain pass did.
  struct DrainResult {
    int Written = 0;
    //! Rows given up after their tries (each with its error recorded).
    int Dropped = 0;
    //! The pass ended at a failing head row kept for later (the connection is lost).
    bool Blocked = false;
  };
  //! Tries of a failing head row, while the connection is not lost, before it is given up.
  static constexpr int MaxTries = 3;

  explicit TmavArcListNoPeriodicCachedWrite(WriteCallback callback) : OnWrite(std::move(callback)) {}
  virtual ~TmavArcListNoPeriodicCachedWrite() = default;

  int getCount() const { return static_cast<int>(Rows.size()); }
  //! Appends a row.
  void Add(std::unique_ptr<TmavArcNoPeriodicDataRow> row) { Rows.push_back(std::move(row)); }
  //! The head row or null.
  TmavArcNoPeriodicDataRow* First() const { return Rows.empty() ? nullptr : Rows.front().get(); }
  //! The row at a position (0 the head).
  TmavArcNoPeriodicDataRow* Get(int index) const { return Rows.at(static_cast<size_t>(index)).get(); }
  void Clear() {
    Rows.clear();
    HeadTries = 0;
  }

  //! Writes rows from the head through the callback. With the limit, stops before a row once the
  //! milliseconds since the start reach the budget. A failing head row stays first while
  //! connectionLost() holds (the pass ends there); otherwise it is tried again and given up after
  //! MaxTries tries, its failure going to onDrop, so the rows behind it are written.
  DrainResult Drain(bool limit, uint32_t budgetMs, const std::function<bool()>& connectionLost,
                    const std::function<void(const TmavArcNoPeriodicDataRow& row, int32_t code)>& onDrop);

  WriteCallback OnWrite;

private:
  std::deque<std::unique_ptr<TmavArcNoPeriodicDataRow>> Rows;
  int HeadTries = 0;
};

//! The next-day cache: the same list with the day its rows belong to (the logbook's
//! acknowledgements).
class TmavArcListNoPeriodicCachedWriteA : public TmavArcListNoPeriodicCachedWrite {
public:
  using TmavArcListNoPeriodicCachedWrite::TmavArcListNoPeriodicCachedWrite;
  TDateTime Day = 0;
};

//! Paces the drains of one cache on the main thread: a pass counts the rows, drains when there are
//! any and comes again after the pause; with none it waits for Signal. A signal during a pass or
//! a pause brings the next pass at once (through the event loop).
class TmavArcWriteNoPeriodicDataThread {
public:
  //! count answers the rows waiting; drain runs one limited pass.
  TmavArcWriteNoPeriodicDataThread(std::function<int()> count, std::function<void()> drain, int pauseMs);
  ~TmavArcWriteNoPeriodicDataThread();
  TmavArcWriteNoPeriodicDataThread(const TmavArcWriteNoPeriodicDataThread&) = delete;
  TmavArcWriteNoPeriodicDataThread& operator=(const TmavArcWriteNoPeriodicDataThread&) = delete;

  //! New rows: the next pass comes at once.
  void Signal();
  //! One pass now (what the timer runs); then the timer is set as the pass found.
  void Pass();
  //! No pass is due: the cache was empty at the last count.
  bool Waiting() const { return IsWaiting; }
  //! The pause between passes in milliseconds.
  int getPause() const { return PauseMs; }
  //! The last count of rows seen.
  int CountRecordCachedWrite = 0;

private:
  void Schedule(int ms);
  std::function<int()> Count;
  std::function<void()> DrainPass;
  int PauseMs;
  bool IsWaiting = true;
  bool InPass = false;
  bool Signalled = false;
  std::unique_ptr<QTimer> Timer;
};

//! The next-day writer: the same pacing with its own pause (100 ms).
using TmavArcWriteNoPeriodicDataThreadA = TmavArcWriteNoPeriodicDataThread;

}  // namespace mavArc
