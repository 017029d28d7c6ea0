#include "platform/clock.h"

#include <atomic>
#include <ctime>

namespace mav {
namespace {

class MachineClock : public Clock {
public:
  TDateTime Now() const override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return UnixToLocalDateTime(ts.tv_sec, static_cast<int>(ts.tv_nsec / 1000000));
  }
  uint32_t TickCount() const override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
  }
};

const MachineClock kMachineClock;
std::atomic<const Clock*> gClock{nullptr};

}  // namespace

const Clock& SystemClock() { return kMachineClock; }

void SetClock(const Clock* clock) { gClock.store(clock); }

const Clock& GetClock() {
  const Clock* clock = gClock.load();
  return clock ? *clock : kMachineClock;
}

TDateTime Now() { return GetClock().Now(); }

uint32_t GetTickCount() { return GetClock().TickCount(); }

}  // namespace mav
