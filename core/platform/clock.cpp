#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <ctime>

#include "platform/datetime.h"

namespace mav {
namespace {

class MachineClock : public Clock {
public:
  TDateTime Now() const override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The local calendar time of a second is looked up once per thread, and the time of a
    // millisecond encoded once: collectors ask for the time of every value they check.
    // A zone set since (tzset) is a new key.
    thread_local time_t second = -1;
    thread_local long zone = 0;
    thread_local const char* names[2] = {nullptr, nullptr};
    thread_local tm parts{};
    thread_local bool known = false;
    thread_local int millisecond = -1;
    thread_local TDateTime encoded = 0;
    if (ts.tv_sec != second || zone != timezone || names[0] != tzname[0] || names[1] != tzname[1]) {
      second = ts.tv_sec;
      zone = timezone;
      names[0] = tzname[0];
      names[1] = tzname[1];
      known = localtime_r(&second, &parts) != nullptr;
      millisecond = -1;
    }
    if (!known) return 0;
    const int ms = static_cast<int>(ts.tv_nsec / 1000000);
    if (ms != millisecond) {
      millisecond = ms;
      encoded = EncodeDateTime(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                               std::min(parts.tm_sec, 59), ms);
    }
    return encoded;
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
