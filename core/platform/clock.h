#pragma once
// The process-wide clock: local "now" and the millisecond tick count. Tests install their own.
#include <cstdint>

#include "platform/datetime.h"

namespace mav {

class Clock {
public:
  virtual ~Clock() = default;
  //! Local date-time now.
  virtual TDateTime Now() const = 0;
  //! Milliseconds of a monotonic clock, wrapping at 2^32.
  virtual uint32_t TickCount() const = 0;
};

//! The machine's clock.
const Clock& SystemClock();
//! Installs a clock for the whole process; nullptr restores the machine's. The caller keeps it alive.
void SetClock(const Clock* clock);
//! The clock in force.
const Clock& GetClock();

//! Local date-time now, from the clock in force.
TDateTime Now();
//! The tick count, from the clock in force.
uint32_t GetTickCount();

//! A clock that stands where a test puts it.
class ManualClock : public Clock {
public:
  explicit ManualClock(TDateTime now = 0, uint32_t ticks = 0) : now_(now), ticks_(ticks) {}
  TDateTime Now() const override { return now_; }
  uint32_t TickCount() const override { return ticks_; }
  void SetNow(TDateTime now) { now_ = now; }
  void SetTicks(uint32_t ticks) { ticks_ = ticks; }
  //! Moves both the date-time and the ticks forward.
  void Advance(uint32_t msecs) {
    now_ += static_cast<double>(msecs) / MSecsPerDay;
    ticks_ += msecs;
  }

private:
  TDateTime now_;
  uint32_t ticks_;
};

//! Installs a clock for the life of the guard.
class ScopedClock {
public:
  explicit ScopedClock(const Clock& clock) : previous_(&GetClock()) { SetClock(&clock); }
  ~ScopedClock() { SetClock(previous_ == &SystemClock() ? nullptr : previous_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

private:
  const Clock* previous_;
};

}  // namespace mav
