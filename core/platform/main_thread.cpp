/*
 * Closures from other threads wait in one mutex-guarded queue until the main thread drains it in
 * ProcessPending. With an application object, a posted Qt event triggers that drain; WaitUntil
 * also drains while it loops. A blocking caller shares a Waiter with its queue entry and sleeps
 * until the drain marks it done. Without an application object, delayed work sits in a second list
 * under the same mutex and runs in the first drain after it falls due.
 */
#include "platform/main_thread.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace mav {
namespace {

struct Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::exception_ptr error;
};

struct Call {
  std::function<void()> work;
  // Set for blocking calls: the caller waits until done.
  std::shared_ptr<Waiter> waiter;
};

std::mutex gMutex;
std::condition_variable gQueued;
std::deque<Call> gQueue;
bool gWakePosted = false;
// Delayed work of a process without an application object, by when it is due.
std::deque<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> gDelayed;

void Wake() {
  // One wake-up event at a time is enough: it drains the whole queue.
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  {
    std::lock_guard lock(gMutex);
    if (gWakePosted) return;
    // Set under the lock, so threads queuing together post a single event; ProcessPending clears
    // it when it takes the queue.
    gWakePosted = true;
  }
  QMetaObject::invokeMethod(app, [] { MainThread::ProcessPending(); }, Qt::QueuedConnection);
}

void Enqueue(Call call) {
  {
    std::lock_guard lock(gMutex);
    gQueue.push_back(std::move(call));
  }
  gQueued.notify_all();
  Wake();
}

}  // namespace

bool MainThread::IsMainThread() {
  if (QCoreApplication* app = QCoreApplication::instance()) return QThread::currentThread() == app->thread();
  // On Linux the first thread's id equals the process id: in process 4100, thread 4100 passes and
  // thread 4103 does not.
  return syscall(SYS_gettid) == getpid();
}

void MainThread::Post(std::function<void()> work) {
  Enqueue(Call{std::move(work), nullptr});
}

void MainThread::PostAfter(int ms, std::function<void()> work) {
  if (QCoreApplication* app = QCoreApplication::instance()) {
    // The timer belongs to the main thread: it is started there.
    QMetaObject::invokeMethod(
        app, [app, ms, work = std::move(work)] { QTimer::singleShot(ms, app, work); }, Qt::QueuedConnection);
    return;
  }
  std::lock_guard lock(gMutex);
  gDelayed.emplace_back(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), std::move(work));
}

void MainThread::Invoke(std::function<void()> work) {
  // Queuing from the main thread would deadlock, as it would wait for work that only it can run.
  if (IsMainThread()) {
    work();
    return;
  }
  // Shared ownership keeps the mutex alive while the main thread still unlocks it, even if the
  // caller has already woken and returned.
  auto waiter = std::make_shared<Waiter>();
  Enqueue(Call{std::move(work), waiter});
  std::unique_lock lock(waiter->mutex);
  waiter->cv.wait(lock, [&] { return waiter->done; });
  if (waiter->error) std::rethrow_exception(waiter->error);
}

int MainThread::ProcessPending() {
  if (!IsMainThread()) return 0;
  std::deque<Call> calls;
  {
    std::lock_guard lock(gMutex);
    // Taking the queue by swap lets work run without the lock, so it may post again; such items
    // wait for the next drain.
    calls.swap(gQueue);
    gWakePosted = false;
    const auto now = std::chrono::steady_clock::now();
    for (auto it = gDelayed.begin(); it != gDelayed.end();)
      if (it->first <= now) {
        // Due items follow the queued ones in the order they were added, not by due time.
        calls.push_back(Call{std::move(it->second), nullptr});
        it = gDelayed.erase(it);
      } else {
        ++it;
      }
  }
  int ran = 0;
  for (auto& call : calls) {
    std::exception_ptr error;
    try {
      call.work();
    } catch (...) {
      // A failing item does not stop the rest; without a waiter its exception is dropped.
      error = std::current_exception();
    }
    ++ran;
    if (call.waiter) {
      std::lock_guard lock(call.waiter->mutex);
      call.waiter->done = true;
      call.waiter->error = error;
      call.waiter->cv.notify_all();
    }
  }
  return ran;
}

bool MainThread::WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    ProcessPending();
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::unique_lock lock(gMutex);
    // The 5 ms cap rechecks done() and delayed work, since neither of them signals gQueued.
    gQueued.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(5)),
                       [] { return !gQueue.empty(); });
  }
}

}  // namespace mav
