#include "archive/write_pacer.h"

#include <QTimer>
#include <exception>

#include "platform/notifier.h"

namespace mavArc {

TmavArcWritePacer::TmavArcWritePacer(std::function<int()> count,
                                                                   std::function<void()> drain, int pauseMs)
    : Count(std::move(count)), DrainPass(std::move(drain)), PauseMs(pauseMs), Timer(std::make_unique<QTimer>()) {
  Timer->setSingleShot(true);
  QObject::connect(Timer.get(), &QTimer::timeout, [this] { Pass(); });
}

TmavArcWritePacer::~TmavArcWritePacer() { Timer->stop(); }

void TmavArcWritePacer::Schedule(int ms) {
  Timer->stop();
  Timer->start(ms);
}

void TmavArcWritePacer::Signal() {
  IsWaiting = false;
  if (InPass) {
    Signalled = true;
    return;
  }
  // A pass already due at once: restarting the timer for every new row costs more than the row.
  if (Timer->isActive() && Timer->interval() == 0) return;
  Schedule(0);
}

void TmavArcWritePacer::Pass() {
  if (InPass) return;
  Timer->stop();
  InPass = true;
  Signalled = false;
  int left = 0;
  try {
    CountRecordCachedWrite = Count ? Count() : 0;
    if (CountRecordCachedWrite != 0 && DrainPass) DrainPass();
    left = Count ? Count() : 0;
  } catch (const std::exception& e) {
    mav::DebugLog(e.what());
  }
  InPass = false;
  if (CountRecordCachedWrite == 0 && !Signalled) {
    IsWaiting = true;
    if (OnRest) {
      try {
        OnRest();
      } catch (const std::exception& e) {
        mav::DebugLog(e.what());
      }
    }
    return;
  }
  IsWaiting = false;
  // A pass that wrote rows and left more (its budget ran out) is followed at once, as when rows keep
  // coming: rows that wait (held through a lost connection) go at a flood's pace. One that wrote
  // nothing pauses.
  const bool backlog = left > 0 && left < CountRecordCachedWrite;
  Schedule(Signalled || backlog ? 0 : PauseMs);
}

}  // namespace mavArc
