#pragma once
// Runs work on the main thread: the thread of the application object, or the process's first
// thread when there is none. Workers hand their database work here; the main thread runs it from
// its event loop, or from ProcessPending where it waits or has no event loop.
#include <functional>

namespace mav {

class MainThread {
public:
  //! Whether the calling thread is the main thread.
  static bool IsMainThread();
  //! Queues work for the main thread and returns at once.
  static void Post(std::function<void()> work);
  //! Runs work on the main thread and waits for it (at once when called there); an exception
  //! of the work is raised again in the caller.
  static void Invoke(std::function<void()> work);
  //! Queues work for the main thread to run once the given milliseconds have passed.
  static void PostAfter(int ms, std::function<void()> work);
  //! Runs the queued work now (main thread only); returns how many items ran.
  static int ProcessPending();
  //! Waits on the main thread until done() holds or the time is up, running queued work meanwhile.
  static bool WaitUntil(const std::function<bool()>& done, int timeoutMs);
};

}  // namespace mav
