#include "archive/periodic_write_cache.h"

#include <QTimer>
#include <exception>

#include "platform/notifier.h"

namespace mavArc {

TmavArcFlushBuffersThread::TmavArcFlushBuffersThread(std::function<bool()> flush, int intervalMs, int retryMs)
    : FlushBuffers(std::move(flush)), IntervalMs(intervalMs < 0 ? 0 : intervalMs), RetryMs(retryMs < 0 ? 0 : retryMs),
      Timer(std::make_unique<QTimer>()) {
  Timer->setSingleShot(true);
  // The retry pause is short: a coarse timer could come early by a twentieth of it.
  Timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(Timer.get(), &QTimer::timeout, [this] { Pass(); });
  Enter(TState::WaitWake, IntervalMs);
}

TmavArcFlushBuffersThread::~TmavArcFlushBuffersThread() { Timer->stop(); }

void TmavArcFlushBuffersThread::Enter(TState state, int ms) {
  State = state;
  Timer->stop();
  Timer->start(ms);
}

void TmavArcFlushBuffersThread::Wake() {
  WakeSet = true;
  if (!InPass && State != TState::WaitGo) Enter(State, 0);
}

void TmavArcFlushBuffersThread::Go() {
  // Already given: the wait for it has ended or ends when it is reached.
  if (GoSet) return;
  GoSet = true;
  if (!InPass && State == TState::WaitGo) Enter(State, 0);
}

void TmavArcFlushBuffersThread::Pass() {
  if (InPass) return;
  Timer->stop();
  InPass = true;
  switch (State) {
    case TState::WaitWake:
      WakeSet = false;
      State = TState::WaitGo;
      [[fallthrough]];
    case TState::WaitGo:
      if (GoSet) {
        GoSet = false;
        Done = false;
        Flush();
      }
      break;
    case TState::Flushing:
      WakeSet = false;
      Flush();
      break;
  }
  InPass = false;
  // A signal that came during the pass ends the wait now due.
  if (State == TState::WaitGo ? GoSet : WakeSet) Enter(State, 0);
}

void TmavArcFlushBuffersThread::Flush() {
  ++CountFlush;
  try {
    Done = FlushBuffers ? FlushBuffers() : true;
  } catch (const std::exception& e) {
    mav::DebugLog(e.what());
    Done = false;
  }
  if (Done) Enter(TState::WaitWake, IntervalMs);
  else Enter(TState::Flushing, RetryMs);
}

}  // namespace mavArc
