/*
 * Runs queued closures one after another on a single thread, in the order they were posted.
 * Posting appends under the lock and wakes the loop; invoking posts a wrapper and blocks until it
 * reports back, or runs the work directly when already on that thread. With an application object
 * the loop waits in Qt's event processing, otherwise on a condition variable. Destruction raises
 * the end flag, and the loop leaves only once the queue is empty too.
 */
#include "hda/storage_thread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>

#include <exception>
#include <future>
#include <memory>
#include <utility>

namespace nsArch {

tStorageThread::tStorageThread() {
  std::promise<std::thread::id> started;
  std::future<std::thread::id> id = started.get_future();
  // Capturing the local promise by reference is sound because the constructor waits for the id
  // before it returns.
  thread_ = std::thread([this, &started] {
    started.set_value(std::this_thread::get_id());
    Run();
  });
  id_ = id.get();
}

tStorageThread::~tStorageThread() {
  {
    std::lock_guard lock(lock_);
    end_ = true;
    if (dispatcher_) dispatcher_->wakeUp();
  }
  queued_.notify_all();
  thread_.join();
}

bool tStorageThread::Take(std::deque<std::function<void()>>& Work) {
  std::lock_guard lock(lock_);
  Work.swap(work_);
  // Requires Work to be empty on entry, as the swap puts its old contents into the queue. A batch
  // taken after the end was requested still runs before a later pass returns true.
  return end_ && Work.empty();
}

void tStorageThread::Run() {
  std::deque<std::function<void()>> work;
  if (!QCoreApplication::instance()) {
    for (;;) {
      {
        std::unique_lock lock(lock_);
        queued_.wait(lock, [this] { return !work_.empty() || end_; });
      }
      if (Take(work)) return;
      for (auto& item : std::exchange(work, {})) item();
    }
  }
  QEventLoop events;
  {
    std::lock_guard lock(lock_);
    dispatcher_ = QAbstractEventDispatcher::instance();
  }
  for (;;) {
    bool idle;
    {
      std::lock_guard lock(lock_);
      idle = work_.empty() && !end_;
    }
    // Work posted after the idle check wakes the dispatcher, so this wait does not sleep through
    // it.
    events.processEvents(idle ? QEventLoop::WaitForMoreEvents : QEventLoop::AllEvents);
    if (Take(work)) break;
    for (auto& item : std::exchange(work, {})) item();
  }
  std::lock_guard lock(lock_);
  // Cleared under the lock so that a later Post cannot wake a dispatcher this thread no longer
  // runs.
  dispatcher_ = nullptr;
}

void tStorageThread::Post(std::function<void()> Work) {
  {
    std::lock_guard lock(lock_);
    work_.push_back(std::move(Work));
    if (dispatcher_) dispatcher_->wakeUp();
  }
  queued_.notify_all();
}

void tStorageThread::Invoke(const std::function<void()>& Work) {
  if (IsCurrent()) {
    Work();
    return;
  }
  struct tWaiter {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr error;
  };
  // Shared ownership keeps the mutex and condition alive while the worker finishes notifying, even
  // if the caller has already woken and returned.
  auto waiter = std::make_shared<tWaiter>();
  Post([&Work, waiter] {
    std::exception_ptr error;
    try {
      Work();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(waiter->lock);
    waiter->error = error;
    waiter->finished = true;
    waiter->done.notify_all();
  });
  std::unique_lock lock(waiter->lock);
  waiter->done.wait(lock, [&] { return waiter->finished; });
  if (waiter->error) std::rethrow_exception(waiter->error);
}

}  // namespace nsArch
