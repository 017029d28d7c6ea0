#pragma once
// An application object for tests that need Qt's event loop, and a wait that runs it.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

#include "platform/main_thread.h"
#include "wait_bounds.h"

namespace mav::test {

//! The process's application object, created at the first call and kept for the process.
inline QCoreApplication& EnsureApplication() {
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char name[] = "core_tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
  }
  return *QCoreApplication::instance();
}

//! Runs the event loop (and queued main-thread work) until done() holds or the time is up.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  EnsureApplication();
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    MainThread::ProcessPending();
  }
  return true;
}

}  // namespace mav::test
