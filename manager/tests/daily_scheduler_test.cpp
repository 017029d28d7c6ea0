// The daily scheduler on a manual clock: the first run, the daily repeat, jumps of the clock, the
// hours the daylight-saving changes skip and repeat, stopping, and the timer on the event loop.
#include "manager/daily_scheduler.h"

#include <gtest/gtest.h>

#include "event_loop.h"
#include "platform/clock.h"

using mavArc::DailyScheduler;
using mav::EncodeDateTime;
using mav::EncodeTime;
using mav::TDateTime;

namespace {

TDateTime At(int day, int hour, int minute) { return EncodeDateTime(2026, 3, day, hour, minute, 0, 0); }

struct Step {
  TDateTime now;
  int runs;  // runs so far, after looking at this moment
};

TEST(DailyScheduler, RunsOnceADayAtItsTime) {
  mav::test::EnsureApplication();
  struct Case {
    const char* name;
    TDateTime start;
    TDateTime time;
    std::vector<Step> steps;
  } cases[] = {
      {"ahead today", At(10, 0, 30), EncodeTime(1, 0, 0, 0),
       {{At(10, 0, 59), 0}, {At(10, 1, 0), 1}, {At(10, 1, 30), 1}, {At(11, 0, 59), 1}, {At(11, 1, 0), 2}}},
      {"passed today: tomorrow", At(10, 1, 30), EncodeTime(1, 0, 0, 0),
       {{At(10, 23, 59), 0}, {At(11, 1, 0), 1}}},
      {"a clock three days ahead runs once", At(10, 0, 0), EncodeTime(1, 0, 0, 0),
       {{At(13, 5, 0), 1}, {At(13, 23, 0), 1}, {At(14, 1, 0), 2}}},
      // 29.03.2026: 02:00 becomes 03:00; the skipped 02:30 runs at the first moment after it.
      {"spring change", At(29, 1, 0), EncodeTime(2, 30, 0, 0),
       {{At(29, 1, 59), 0}, {At(29, 3, 0), 1}, {At(29, 3, 30), 1}}},
      // The autumn hour passes twice on the wall clock: one run.
      {"autumn change", At(25, 1, 0), EncodeTime(2, 30, 0, 0),
       {{At(25, 2, 30), 1}, {At(25, 2, 59), 1}, {At(25, 2, 0), 1}, {At(25, 2, 30), 1}, {At(26, 2, 30), 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mav::ManualClock clock(c.start);
    mav::ScopedClock scoped(clock);
    int runs = 0;
    DailyScheduler scheduler([&] { ++runs; });
    scheduler.Start(c.time);
    for (const Step& step : c.steps) {
      clock.SetNow(step.now);
      scheduler.CheckDue();
      EXPECT_EQ(runs, step.runs) << mav::FormatDateTime("dd hh:nn", step.now);
    }
  }
}

TEST(DailyScheduler, StoppedAndRestarted) {
  mav::test::EnsureApplication();
  mav::ManualClock clock(At(10, 0, 30));
  mav::ScopedClock scoped(clock);
  int runs = 0;
  DailyScheduler scheduler([&] { ++runs; });
  scheduler.Start(EncodeTime(1, 0, 0, 0));
  EXPECT_DOUBLE_EQ(scheduler.NextRun(), At(10, 1, 0));
  scheduler.Stop();
  clock.SetNow(At(10, 1, 0));
  scheduler.CheckDue();
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(scheduler.IsRunning());
  // A new time takes effect from the current day on.
  scheduler.Start(EncodeTime(4, 0, 0, 0));
  EXPECT_DOUBLE_EQ(scheduler.NextRun(), At(10, 4, 0));
}

TEST(DailyScheduler, TheTimerRunsItOnTheEventLoop) {
  mav::test::EnsureApplication();
  mav::ManualClock clock(At(10, 0, 59));
  mav::ScopedClock scoped(clock);
  const int saved = DailyScheduler::CheckIntervalMs;
  DailyScheduler::CheckIntervalMs = 10;
  int runs = 0;
  DailyScheduler scheduler([&] { ++runs; });
  scheduler.Start(EncodeTime(1, 0, 0, 0));
  clock.SetNow(At(10, 1, 0));
  EXPECT_TRUE(mav::test::WaitFor([&] { return runs == 1; }, mav::test::kEventWaitMs));
  DailyScheduler::CheckIntervalMs = saved;
}

}  // namespace
