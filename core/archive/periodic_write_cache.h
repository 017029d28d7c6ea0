#pragma once
// The write cache of a periodic archive, the writer that drains it and the pacer of the flushes
// of its blob buffers, all on the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "archive/cached_write_list.h"
#include "archive/write_pacer.h"
#include "platform/datetime.h"

class QTimer;

namespace mavArc {

//! One cached value: the parameter, the time and the packed record the row owns.
struct TmavArcPeriodicDataRowA {
  TmavArcPeriodicDataRowA(int32_t IdPar, mav::TDateTime DateTime, std::string Record)
      : IdPar(IdPar), DateTime(DateTime), Record(std::move(Record)) {}
  int32_t IdPar;
  mav::TDateTime DateTime;
  std::string Record;
};

//! The values waiting to be placed into the blob buffers, first in first out; owns them.
class TmavArcListPeriodicCachedWrite : public TmavArcCachedWriteList<TmavArcPeriodicDataRowA> {
public:
  using TmavArcCachedWriteList::TmavArcCachedWriteList;
};

//! The writer: passes 100 ms apart while rows wait.
using TmavArcWritePeriodicDataThread = TmavArcWritePacer;

//! Paces the flushes of the blob buffers: waits for the wake signal at most the interval, then
//! for the go signal (the writer emptied the cache), then flushes again and again, the retry pause
//! apart (at once on a wake signal), until a flush answers done; then starts over. Both signals
//! reset when a wait takes them. Nothing blocks: every wait is a timer or a flag.
class TmavArcFlushBuffersThread {
public:
  enum class TState { WaitWake, WaitGo, Flushing };

  //! flush answers true when every buffer is saved.
  TmavArcFlushBuffersThread(std::function<bool()> flush, int intervalMs, int retryMs);
  ~TmavArcFlushBuffersThread();
  TmavArcFlushBuffersThread(const TmavArcFlushBuffersThread&) = delete;
  TmavArcFlushBuffersThread& operator=(const TmavArcFlushBuffersThread&) = delete;

  //! Ends the current wait for the wake signal at once (or the next one).
  void Wake();
  //! The cache was emptied: a flush may follow.
  void Go();
  //! The step whose wait has run out, now (what the timer runs); nothing while waiting for go
  //! without it.
  void Pass();
  TState getState() const { return State; }
  //! The last flush answered done.
  bool getDone() const { return Done; }
  //! Flushes run so far.
  int getCountFlush() const { return CountFlush; }
  int getInterval() const { return IntervalMs; }
  int getRetry() const { return RetryMs; }

private:
  void Enter(TState state, int ms);
  void Flush();
  std::function<bool()> FlushBuffers;
  int IntervalMs;
  int RetryMs;
  TState State = TState::WaitWake;
  bool WakeSet = false;
  bool GoSet = false;
  bool Done = true;
  bool InPass = false;
  int CountFlush = 0;
  std::unique_ptr<QTimer> Timer;
};

}  // namespace mavArc
