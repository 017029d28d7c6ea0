/*
 * Empties a write cache in order through a writer callback, and paces the passes doing so with a
 * single-shot timer. A row leaves when it is written, when its tries run out or when no writer is
 * set; a lost connection keeps it first. Signal asks for a pass at once, and passes repeat after a
 * pause until one finds nothing cached and waits for the next Signal.
 */
#include "archive/no_periodic_write_cache.h"

#include <QTimer>
#include <exception>

#include "platform/clock.h"
#include "platform/notifier.h"

namespace mavArc {

TmavArcListNoPeriodicCachedWrite::DrainResult TmavArcListNoPeriodicCachedWrite::Drain(
    bool limit, uint32_t budgetMs, const std::function<bool()>& connectionLost,
    const std::function<void(const TmavArcNoPeriodicDataRow& row, int32_t code)>& onDrop) {
  DrainResult result;
  const uint32_t start = mav::GetTickCount();
  while (!Rows.empty()) {
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
    if (limit && static_cast<uint32_t>(mav::GetTickCount() - start) >= budgetMs) break;
    TmavArcNoPeriodicDataRow& head = *Rows.front();
    // Negative as int32_t, so a writer that throws counts as a failed try.
    int32_t code = static_cast<int32_t>(0x80040201u);
    if (OnWrite) {
      try {
        code = OnWrite(head);
      } catch (const std::exception& e) {
        mav::DebugLog(e.what());
      }
    } else {
      code = 0;  // Nothing writes this cache's rows: they leave it.
    }
    if (code >= 0) {
      Rows.pop_front();
      HeadTries = 0;
      ++result.Written;
      continue;
    }
    if (connectionLost && connectionLost()) {
      // Kept first until the connection is back; trying again now would only fail again.
      HeadTries = 0;
      result.Blocked = true;
      break;
    }
    // The same row is retried at once, which keeps the order.
    if (++HeadTries < MaxTries) continue;
    if (onDrop) onDrop(head, code);
    Rows.pop_front();
    HeadTries = 0;
    ++result.Dropped;
  }
  return result;
}

TmavArcWriteNoPeriodicDataThread::TmavArcWriteNoPeriodicDataThread(std::function<int()> count,
                                                                   std::function<void()> drain, int pauseMs)
    : Count(std::move(count)), DrainPass(std::move(drain)), PauseMs(pauseMs), Timer(std::make_unique<QTimer>()) {
  Timer->setSingleShot(true);
  QObject::connect(Timer.get(), &QTimer::timeout, [this] { Pass(); });
}

TmavArcWriteNoPeriodicDataThread::~TmavArcWriteNoPeriodicDataThread() { Timer->stop(); }

void TmavArcWriteNoPeriodicDataThread::Schedule(int ms) {
  Timer->stop();
  Timer->start(ms);
}

void TmavArcWriteNoPeriodicDataThread::Signal() {
  IsWaiting = false;
  // A signal during a pass is remembered, and the next pass then follows without the pause.
  if (InPass) {
    Signalled = true;
    return;
  }
  Schedule(0);
}

void TmavArcWriteNoPeriodicDataThread::Pass() {
  if (InPass) return;
  Timer->stop();
  InPass = true;
  Signalled = false;
  try {
    CountRecordCachedWrite = Count ? Count() : 0;
    if (CountRecordCachedWrite != 0 && DrainPass) DrainPass();
  } catch (const std::exception& e) {
    mav::DebugLog(e.what());
  }
  InPass = false;
  // Counted before the drain: a pass that empties the cache is followed by another, which finds 0
  // and goes idle.
  if (CountRecordCachedWrite == 0 && !Signalled) {
    IsWaiting = true;
    return;
  }
  IsWaiting = false;
  Schedule(Signalled ? 0 : PauseMs);
}

}  // namespace mavArc
