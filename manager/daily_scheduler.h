#pragma once
// A task that runs once a day at a time of day, on the main thread, by the process clock.
// Times are compared on the local wall clock: a time the spring change skips runs at the first
// moment after it, and the repeated autumn hour runs once.
#include <QObject>

#include <functional>

#include "platform/datetime.h"

class QTimer;

namespace mavArc {

class DailyScheduler : public QObject {
public:
  //! How often the clock is looked at, in milliseconds (tests shorten it).
  static int CheckIntervalMs;

  explicit DailyScheduler(std::function<void()> handler, QObject* parent = nullptr);
  ~DailyScheduler() override;

  //! Starts now: the first run is today at the time of day when that is still ahead, else
  //! tomorrow; then every day. A running schedule starts over.
  void Start(mav::TDateTime timeOfDay);
  void Stop();
  bool IsRunning() const { return running_; }
  //! The moment of the next run (0 when stopped).
  mav::TDateTime NextRun() const { return running_ ? next_ : 0; }
  mav::TDateTime TimeOfDay() const { return timeOfDay_; }
  //! Runs the task when it is due; the timer calls it, tests may too.
  void CheckDue();

private:
  std::function<void()> handler_;
  QTimer* timer_;
  mav::TDateTime timeOfDay_ = 0;
  mav::TDateTime next_ = 0;
  bool running_ = false;
};

}  // namespace mavArc
