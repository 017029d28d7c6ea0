/*
 * Checks that calls handed over by a worker thread run on the main thread, both inside WaitUntil
 * and under a Qt event loop. Each test starts one worker, serves it until a flag or quit ends the
 * wait, and joins it afterwards. Joining first would block the thread that the worker's Invoke
 * calls need.
 */
#include "platform/main_thread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <stdexcept>
#include <thread>

using mav::MainThread;

TEST(MainThread, WorkersRunOnTheMainThreadWhileItWaits) {
  ASSERT_TRUE(MainThread::IsMainThread());
  std::atomic<int> onMain{0};
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    EXPECT_FALSE(MainThread::IsMainThread());
    for (int i = 0; i < 50; ++i) MainThread::Invoke([&] { onMain += MainThread::IsMainThread() ? 1 : 0; });
    finished = true;
  });
  // The main thread waits for the worker and serves its calls meanwhile: no deadlock.
  EXPECT_TRUE(MainThread::WaitUntil([&] { return finished.load(); }, 10000));
  worker.join();
  EXPECT_EQ(onMain, 50);
}

TEST(MainThread, ExceptionsReachTheCaller) {
  std::atomic<bool> caught{false};
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    try {
      MainThread::Invoke([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& e) {
      caught = std::string(e.what()) == "boom";
    }
    finished = true;
  });
  EXPECT_TRUE(MainThread::WaitUntil([&] { return finished.load(); }, 10000));
  worker.join();
  EXPECT_TRUE(caught);
}

TEST(MainThread, EventLoopRunsPostedWork) {
  int argc = 1;
  char name[] = "core_tests";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  // Needs no lock: both additions run on the main thread.
  std::vector<int> order;
  std::thread worker([&] {
    MainThread::Post([&] { order.push_back(1); });
    MainThread::Invoke([&] { order.push_back(2); });
    MainThread::Post([&] { QCoreApplication::quit(); });
  });
  // Ends a hung loop with code 1 after ten seconds, so the test fails instead of blocking.
  QTimer::singleShot(10000, &app, [] { QCoreApplication::exit(1); });
  EXPECT_EQ(app.exec(), 0);
  worker.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}
