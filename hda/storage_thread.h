#pragma once
// The thread the server's storage lives and is read on: its own loop of work and, in a process with
// an application object, its Qt events (the storage's timers and database events). A storage that
// falls silent holds this thread within the database layer's bound on a call, never the main thread.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class QAbstractEventDispatcher;

namespace nsArch {

class tStorageThread {
public:
  tStorageThread();
  //! Runs the work queued so far and ends the thread; what lives there must be gone by then.
  ~tStorageThread();
  tStorageThread(const tStorageThread&) = delete;
  tStorageThread& operator=(const tStorageThread&) = delete;

  //! Whether the calling thread is this one.
  bool IsCurrent() const { return std::this_thread::get_id() == id_; }
  //! Runs Work on this thread and waits for it (at once when called here); an exception of the work
  //! is raised again in the caller.
  void Invoke(const std::function<void()>& Work);
  //! Queues Work for this thread and returns at once.
  void Post(std::function<void()> Work);

private:
  void Run();
  //! Takes the work queued, or none; true once the thread is to end and nothing is left.
  bool Take(std::deque<std::function<void()>>& Work);

  std::mutex lock_;
  std::condition_variable queued_;
  std::deque<std::function<void()>> work_;
  bool end_ = false;
  //! The thread's event dispatcher while its Qt events run, woken for work.
  QAbstractEventDispatcher* dispatcher_ = nullptr;
  std::thread::id id_;
  std::thread thread_;
};

}  // namespace nsArch
