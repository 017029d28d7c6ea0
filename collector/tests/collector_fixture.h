#pragma once
// A fresh read context per test, with a registry folder of its own, a manual clock and a recorder
// of message boxes.
#include <gtest/gtest.h>

#include <memory>

#include "collector/config_program_server.h"
#include "collector/read_context.h"
#include "platform/clock.h"
#include "platform/notifier.h"
#include "registry_fixture.h"

namespace mavArc::test {

//! The day stands still; the ticks run with the machine's clock (so that interval alarms, such as
//! the look for room in a write cache, come as they do in the program).
class RunningTicks : public mav::Clock {
public:
  explicit RunningTicks(mav::TDateTime now) : now_(now) {}
  mav::TDateTime Now() const override { return now_; }
  uint32_t TickCount() const override { return mav::SystemClock().TickCount(); }

private:
  mav::TDateTime now_;
};

class ContextTest : public ::testing::Test {
protected:
  void SetUp() override { context = std::make_unique<TmavArcReadContext>(); }
  void TearDown() override { context.reset(); }
  TConfigProgramServer& Config() { return context->Config(); }

  mavtest::TempDir registryDir;
  mavtest::ScopedEnv registryEnv{"MAV_REGISTRY_DIR", registryDir.path().c_str()};
  mav::ManualClock clock{mav::EncodeDateTime(2026, 3, 14, 12, 0, 0, 0), 1000};
  mav::ScopedClock scopedClock{clock};
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier scopedNotifier{notifier};
  std::unique_ptr<TmavArcReadContext> context;
};

}  // namespace mavArc::test
