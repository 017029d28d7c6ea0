#include "manager/daily_scheduler.h"

#include <QTimer>

#include <cmath>

#include "platform/clock.h"

namespace mavArc {

int DailyScheduler::CheckIntervalMs = 1000;

DailyScheduler::DailyScheduler(std::function<void()> handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), timer_(new QTimer(this)) {
  connect(timer_, &QTimer::timeout, this, [this] { CheckDue(); });
}

DailyScheduler::~DailyScheduler() = default;

void DailyScheduler::Start(mav::TDateTime timeOfDay) {
  timeOfDay_ = timeOfDay - std::floor(timeOfDay);
  const mav::TDateTime now = mav::Now();
  next_ = std::floor(now) + timeOfDay_;
  // Within a millisecond of now counts as still ahead.
  if (next_ < now - 1.0 / mav::MSecsPerDay) next_ += 1;
  running_ = true;
  timer_->start(CheckIntervalMs);
}

void DailyScheduler::Stop() {
  running_ = false;
  timer_->stop();
}

void DailyScheduler::CheckDue() {
  if (!running_) return;
  const mav::TDateTime now = mav::Now();
  if (now < next_) return;
  // The next run is the next day's time after now, so a clock that jumped runs the task once.
  next_ = std::floor(now) + timeOfDay_;
  if (next_ <= now) next_ += 1;
  if (handler_) handler_();
}

}  // namespace mavArc
