// The programs' signal set-up: SIGTERM and SIGINT reach the handler on the event loop, once;
// SIGPIPE no longer ends the process. Each case runs in a child process of its own.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "app/termination_signals.h"
#include "event_loop.h"

namespace {

// 0 when the handler ran once, on the event loop and not inside the signal; else where it failed.
[[noreturn]] void RunAndExit(int first, int second) {
  auto& app = mav::test::EnsureApplication();
  int calls = 0;
  if (!mav::WatchTerminationSignals(&app, [&] { ++calls; })) std::_Exit(10);
  std::raise(SIGPIPE);
  std::raise(first);
  if (calls != 0) std::_Exit(11);
  if (!mav::test::WaitFor([&] { return calls > 0; }, mav::test::kEventWaitMs)) std::_Exit(12);
  std::raise(second);
  mav::test::WaitFor([] { return false; }, 200);
  std::_Exit(calls == 1 ? 0 : 13);
}

TEST(TerminationSignalsTest, TermRunsTheHandlerOnceOnTheEventLoop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunAndExit(SIGTERM, SIGTERM), testing::ExitedWithCode(0), "");
}

TEST(TerminationSignalsTest, IntRunsTheHandlerAndALaterTermIsTakenQuietly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunAndExit(SIGINT, SIGTERM), testing::ExitedWithCode(0), "");
}

}  // namespace
