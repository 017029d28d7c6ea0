#pragma once
// The process-wide state of the HDA server: the archive connection shared by all clients, one
// connection per client with its own thread and 100 ms delivery step, the storage thread's step that
// executes queued raw reads, the main thread's that drops closed connections, the storage switch and
// the orderly shutdown of all connections.
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hda/address_space.h"
#include "hda/archive_model.h"
#include "hda/opc_hda.h"
#include "hda/server.h"
#include "platform/log.h"

class QAbstractEventDispatcher;
class QObject;
class QTimer;

namespace nsApp {

//! The server's log; the program chooses its sinks (none by default).
mav::log::Logger& ServerLog();
//! Makes a function the server log's one sink; an empty one leaves the log without sinks.
void SetLogHook(std::function<void(const QString&)> Hook);
//! Writes a line to the server's log.
void Log(const QString& Text);

class tApplication;

//! Makes the front of a remote client on its connection's thread (it lives there, before the
//! server object goes); none for an in-process client.
using tFront = std::function<std::unique_ptr<QObject>(nsSrv::tServer&)>;

//! One client connection: its thread, the server object living there, and the closed flag.
class tApartment {
public:
  explicit tApartment(tApplication& Owner);
  ~tApartment();
  tApartment(const tApartment&) = delete;
  tApartment& operator=(const tApartment&) = delete;

  //! Runs a call of the client on the connection's thread and waits for it; false when the
  //! connection has ended first. On the main thread, main-thread work runs while it waits.
  bool Call(const std::function<void(nsSrv::tServer&)>& Work);
  //! The thread has ended and the server object is gone.
  bool IsClosed() const { return closed_; }

private:
  friend class tApplication;

  //! The connection's thread: serves, then closes whatever happened.
  void Run();
  //! Builds the server object and runs the loop of calls and steps until the connection ends.
  void Serve();
  //! Starts the thread and waits until the server object exists.
  bool Start();
  //! Asks the thread to tell the shutdown sinks and end.
  void PostShutdown();
  //! Waits for the thread (after it closed).
  void Join();

  tApplication& owner_;
  //! Connection lock: guards the server object while it lives.
  std::mutex lock_;
  nsSrv::tServer* server_ = nullptr;
  std::thread thread_;
  //! The client's calls and the shutdown message, for the thread's loop.
  std::mutex queueLock_;
  std::condition_variable queued_;
  std::deque<std::function<void()>> calls_;
  bool shutdown_ = false;
  bool ending_ = false;
  //! The thread's event dispatcher while a front runs there, woken for calls and shutdown.
  QAbstractEventDispatcher* dispatcher_ = nullptr;
  tFront front_;
  std::atomic<bool> started_ = false;
  std::atomic<bool> closed_ = false;
};

class tApplication {
public:
  //! StepMs: the main timer's, the storage thread's and each connection's step. The timers run when
  //! the program has an event loop; AsyncTimerStep runs both by hand.
  explicit tApplication(std::unique_ptr<mav::hda::ArchiveModel> Model, int StepMs = 100);
  //! Ends every connection first.
  ~tApplication();
  tApplication(const tApplication&) = delete;
  tApplication& operator=(const tApplication&) = delete;

  nsArch::tServer& getArchive() { return archive_; }
  //! The file time taken when the application was made.
  mav::hda::FILETIME getStartTime() const { return startTime_; }
  int getStepMs() const { return stepMs_; }

  //! A new client connection at the front of the list, its server object holding the client's
  //! one reference; null when its thread did not start. A remote client's front runs the
  //! thread's events as well.
  tApartment* CreateInstance(tFront Front = {});
  //! Adds 1 (Lock) or -1; the count ends nothing.
  void LockServer(bool Lock) { lockCount_ += Lock ? 1 : -1; }
  int getLockCount() const { return lockCount_; }

  //! The timers' steps: drops closed connections, and on the storage's thread executes the queued
  //! raw reads of the others (waited for).
  void AsyncTimerStep();
  //! Switches the served storage and the item-name mode; runs on the storage's thread (waited for
  //! from any other). Nothing happens when both are unchanged.
  void SetArchName(const QString& Name, bool UseParName);
  //! Serves the storage of a name, the one in use opened anew too: it is opened before anything
  //! changes. When it does not open, the storage served, its name and the clients' handles stay,
  //! Error (when given) says why and the result is false. An empty name serves none. Runs on the
  //! storage's thread as SetArchName does.
  bool SwitchStorage(const QString& Name, QString* Error = nullptr);
  //! Tells every connection to shut down, waits for their threads while running main-thread
  //! work, drops them and closes the storage.
  void ShutdownApartments();
  //! Connections in the list (closed ones until the next timer step).
  size_t ApartmentCount();
  //! Connections not closed.
  size_t OpenApartmentCount();
  //! Connections whose threads have ended and which were dropped, since the start; main thread.
  uint64_t DroppedApartments() const { return dropped_; }
  //! Unlinks and destroys the closed connections, once their threads have ended; on the main
  //! thread (the main timer does it at every step).
  void DropClosedApartments();

private:
  //! Runs Change with every connection's lock and the address-space lock held; when it answers
  //! true the served storage has changed: every client's handles go and the tree is rebuilt.
  bool Switch(const std::function<bool()>& Change);
  //! The storage thread's step: each connection executes a queued raw read at its turn.
  void ExecuteStep();
  //! The connections in the list now, kept alive while they are walked.
  std::vector<std::shared_ptr<tApartment>> Live();

  nsArch::tServer archive_;
  mav::hda::FILETIME startTime_;
  int stepMs_;
  std::atomic<int> lockCount_ = 0;
  std::mutex listLock_;
  std::list<std::shared_ptr<tApartment>> apartments_;
  std::unique_ptr<QTimer> mainTimer_;
  //! The storage thread's timer, living there.
  std::unique_ptr<QTimer> storageTimer_;
  //! The connection whose turn comes first at the next storage step.
  size_t nextTurn_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace nsApp
