#pragma once
// Paces the drain passes of a write cache on the main thread, in place of a writer thread that
// waits on its write event: a pass counts the rows, drains when there are any and comes again
// after the pause; with none it waits for Signal. A signal during a pass or a pause brings the
// next pass at once (through the event loop), and so does a pass that wrote rows and left more.
// Nothing blocks, so stopping never waits on it.
#include <functional>
#include <memory>

class QTimer;

namespace mavArc {

class TmavArcWritePacer {
public:
  //! count answers the rows waiting; drain runs one limited pass.
  TmavArcWritePacer(std::function<int()> count, std::function<void()> drain, int pauseMs);
  ~TmavArcWritePacer();
  TmavArcWritePacer(const TmavArcWritePacer&) = delete;
  TmavArcWritePacer& operator=(const TmavArcWritePacer&) = delete;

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
  //! Optional: runs when a pass finds no rows and the pacer rests.
  std::function<void()> OnRest;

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

}  // namespace mavArc
