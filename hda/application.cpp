#include "hda/application.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <optional>
#include <thread>

#include "hda/hda_time.h"
#include "platform/kept.h"
#include "platform/log.h"
#include "platform/main_thread.h"

namespace nsApp {

namespace {

// Generous bound of the waits for a connection's thread; a step is 100 ms.
constexpr int kWaitMs = 60000;

// Waits for a condition another thread makes true; on the main thread its queued work runs
// meanwhile, so a connection waiting for the main thread cannot deadlock with it.
bool WaitFor(const std::function<bool()>& Done) {
  if (mav::MainThread::IsMainThread()) return mav::MainThread::WaitUntil(Done, kWaitMs);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!Done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

mav::log::Logger& ServerLog() {
  static auto* logger = mav::Keep(new mav::log::Logger);  // connection threads may still write at exit
  return *logger;
}

void SetLogHook(std::function<void(const QString&)> Hook) {
  if (!Hook) {
    ServerLog().ClearSinks();
    return;
  }
  ServerLog().SetSink(std::make_shared<mav::log::HookSink>([Hook = std::move(Hook)](const mav::log::Entry& Entry) {
    Hook(QString::fromUtf8(Entry.text.data(), static_cast<qsizetype>(Entry.text.size())));
    return true;
  }));
}

void Log(const QString& Text) { ServerLog().Write(mav::log::Level::Info, Text.toStdString()); }

// The connection's thread: builds the server object, runs the client's calls and every step the
// delivery step, and destroys the object when the client has let go, is gone, or the program
// shuts down.
void tApartment::Run() {
  try {
    Serve();
  } catch (const std::exception& e) {
    // The connection ends; the exception is logged like any other of the program.
    Log(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    Log(QStringLiteral("неизвестное исключение"));
  }
  {
    std::lock_guard lock(lock_);
    server_ = nullptr;
  }
  {
    // Calls that came too late are dropped; their callers see the closed flag.
    std::lock_guard lock(queueLock_);
    ending_ = true;
    calls_.clear();
  }
  Log(QStringLiteral("Клиент рассоединился."));
  closed_ = true;
}

void tApartment::Serve() {
  tApplication& app = owner_;
  auto server = std::make_unique<nsSrv::tServer>(app.getArchive(), app.getStartTime());
  server->setRefCount(0);
  // The reference handed to the client.
  server->AddRef();
  {
    std::lock_guard lock(lock_);
    server_ = server.get();
  }
  // Before the object goes, also when a call raised: the main timer uses it under the lock.
  struct tDetach {
    tApartment& Apartment;
    ~tDetach() {
      std::lock_guard lock(Apartment.lock_);
      Apartment.server_ = nullptr;
    }
  } detach{*this};
  // A remote client's front lives on this thread and needs its events; it goes before the object.
  std::optional<QEventLoop> events;
  std::optional<QTimer> wake;
  std::unique_ptr<QObject> front;
  struct tNoDispatcher {
    tApartment& Apartment;
    ~tNoDispatcher() {
      std::lock_guard lock(Apartment.queueLock_);
      Apartment.dispatcher_ = nullptr;
    }
  } noDispatcher{*this};
  const auto step = std::chrono::milliseconds(app.getStepMs());
  if (front_) {
    events.emplace();
    wake.emplace();
    // Only wakes the wait for events at each step.
    QObject::connect(&*wake, &QTimer::timeout, [] {});
    wake->start(step);
    {
      std::lock_guard lock(queueLock_);
      dispatcher_ = QAbstractEventDispatcher::instance();
    }
    front = front_(*server);
  }
  started_ = true;
  Log(QStringLiteral("Клиент установил соединение."));

  auto nextStep = std::chrono::steady_clock::now() + step;
  for (;;) {
    if (events) {
      bool idle;
      {
        std::lock_guard lock(queueLock_);
        idle = calls_.empty() && !shutdown_;
      }
      events->processEvents(idle && std::chrono::steady_clock::now() < nextStep ? QEventLoop::WaitForMoreEvents
                                                                                 : QEventLoop::AllEvents);
    }
    std::deque<std::function<void()>> calls;
    bool shutdown = false;
    {
      std::unique_lock lock(queueLock_);
      if (!events) queued_.wait_until(lock, nextStep, [this] { return !calls_.empty() || shutdown_; });
      calls.swap(calls_);
      shutdown = shutdown_;
    }
    for (auto& call : calls) call();
    if (shutdown) {
      server->NotifyShutdown(QStringLiteral("ServerShutdown"));
      // The remote client's notice goes out before its front does.
      if (events) events->processEvents(QEventLoop::AllEvents);
      break;
    }
    if (std::chrono::steady_clock::now() < nextStep) continue;
    nextStep = std::max(nextStep + step, std::chrono::steady_clock::now());
    if (server->getRefCount() == 0 || server->IsDead()) break;
    server->ProcessRequests();
  }
}

tApartment::tApartment(tApplication& Owner) : owner_(Owner) {}

tApartment::~tApartment() {
  if (thread_.joinable()) {
    PostShutdown();
    thread_.join();
  }
}

bool tApartment::Start() {
  thread_ = std::thread([this] { Run(); });
  return WaitFor([this] { return started_ || closed_; }) && started_;
}

void tApartment::PostShutdown() {
  {
    std::lock_guard lock(queueLock_);
    shutdown_ = true;
    if (dispatcher_) dispatcher_->wakeUp();
  }
  queued_.notify_all();
}

void tApartment::Join() {
  if (thread_.joinable()) thread_.join();
}

bool tApartment::Call(const std::function<void(nsSrv::tServer&)>& Work) {
  struct tState {
    std::mutex lock;
    bool done = false;
  };
  auto state = std::make_shared<tState>();
  {
    std::lock_guard lock(queueLock_);
    if (ending_ || !started_) return false;
    calls_.push_back([this, Work, state] {
      // The server object lives as long as the loop that runs this.
      Work(*server_);
      std::lock_guard done(state->lock);
      state->done = true;
    });
    if (dispatcher_) dispatcher_->wakeUp();
  }
  queued_.notify_all();
  auto done = [&] {
    std::lock_guard lock(state->lock);
    return state->done;
  };
  // A call queued to a thread that ends first never runs.
  WaitFor([&] { return done() || closed_; });
  return done();
}

tApplication::tApplication(std::unique_ptr<mav::hda::ArchiveModel> Model, int StepMs)
    : archive_(std::move(Model)),
      startTime_(nsSupHDA::DateTimeToFileTime(nsSupHDA::NowUtc())),
      stepMs_(StepMs) {
  if (QCoreApplication::instance() && mav::MainThread::IsMainThread()) {
    mainTimer_ = std::make_unique<QTimer>();
    QObject::connect(mainTimer_.get(), &QTimer::timeout, [this] { DropClosedApartments(); });
    mainTimer_->start(stepMs_);
    // The queued raw reads are executed where the storage is.
    archive_.Thread().Invoke([this] {
      storageTimer_ = std::make_unique<QTimer>();
      QObject::connect(storageTimer_.get(), &QTimer::timeout, [this] { ExecuteStep(); });
      storageTimer_->start(stepMs_);
    });
  }
}

tApplication::~tApplication() {
  if (mainTimer_) mainTimer_->stop();
  archive_.Thread().Invoke([this] { storageTimer_.reset(); });
  ShutdownApartments();
}

tApartment* tApplication::CreateInstance(tFront Front) {
  try {
    auto apartment = std::make_shared<tApartment>(*this);
    apartment->front_ = std::move(Front);
    tApartment* created = apartment.get();
    {
      std::lock_guard lock(listLock_);
      apartments_.push_front(std::move(apartment));
    }
    return created->Start() ? created : nullptr;
  } catch (const std::exception& e) {
    Log(QStringLiteral("CreateInstance: исключение ") + QString::fromLocal8Bit(e.what()));
  } catch (...) {
    Log(QStringLiteral("CreateInstance: неизвестное исключение "));
  }
  return nullptr;
}

size_t tApplication::ApartmentCount() {
  std::lock_guard lock(listLock_);
  return apartments_.size();
}

size_t tApplication::OpenApartmentCount() {
  std::lock_guard lock(listLock_);
  return size_t(std::count_if(apartments_.begin(), apartments_.end(), [](const auto& a) { return !a->IsClosed(); }));
}

std::vector<std::shared_ptr<tApartment>> tApplication::Live() {
  std::lock_guard lock(listLock_);
  return {apartments_.begin(), apartments_.end()};
}

void tApplication::DropClosedApartments() {
  std::list<std::shared_ptr<tApartment>> closed;
  {
    std::lock_guard lock(listLock_);
    for (auto it = apartments_.begin(); it != apartments_.end();) {
      if ((*it)->IsClosed()) {
        closed.push_back(std::move(*it));
        it = apartments_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& apartment : closed) apartment->Join();
  dropped_ += closed.size();
}

void tApplication::AsyncTimerStep() {
  DropClosedApartments();
  archive_.Thread().Invoke([this] { ExecuteStep(); });
}

void tApplication::ExecuteStep() {
  // The connections stay alive while they are walked, also when the main thread drops them
  // meanwhile. Each executes one request at its turn; the turns go round from where the last step
  // stopped, and a step ends once its slice is over, so that the synchronous reads waiting for this
  // thread wait for no more.
  const std::vector<std::shared_ptr<tApartment>> live = Live();
  if (live.empty()) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(stepMs_ / 2, 1));
  const size_t first = nextTurn_ % live.size();
  for (size_t i = 0; i < live.size(); ++i) {
    tApartment* apartment = live[(first + i) % live.size()].get();
    {
      // A connection being closed is left for the next step.
      std::unique_lock lock(apartment->lock_, std::try_to_lock);
      if (lock && apartment->server_ && apartment->server_->getRefCount() != 0) apartment->server_->ExecuteQueued();
    }
    nextTurn_ = first + i + 1;
    if (std::chrono::steady_clock::now() >= until) break;
  }
}

void tApplication::SetArchName(const QString& Name, bool UseParName) {
  // The switch, the storage's reads and the step that executes them all run on the storage's
  // thread, so their locks never cross.
  archive_.Thread().Invoke([&] {
    Switch([&] {
      if (Name == archive_.getStorageName() && UseParName == archive_.UseParName) return false;
      archive_.UseParName = UseParName;
      archive_.Connect(Name);
      return true;
    });
  });
}

bool tApplication::SwitchStorage(const QString& Name, QString* Error) {
  bool switched = false;
  archive_.Thread().Invoke([&] {
    switched = Switch([&] {
      if (Name.isEmpty()) {
        archive_.Connect(QString());
        return true;
      }
      if (archive_.ConnectInstead(Name)) return true;
      if (Error) *Error = archive_.getConnectError();
      return false;
    });
  });
  return switched;
}

bool tApplication::Switch(const std::function<bool()>& Change) {
  const std::vector<std::shared_ptr<tApartment>> live = Live();
  // Lock order: connection locks, the address-space lock, then each object's own locks.
  std::vector<std::unique_lock<std::mutex>> connections;
  for (const auto& apartment : live) connections.emplace_back(apartment->lock_);
  std::lock_guard space(archive_.Lock());
  if (!Change()) return false;
  for (const auto& apartment : live)
    if (apartment->server_) apartment->server_->InvalidateForSwitch();
  archive_.BuildAddressSpace();
  return true;
}

void tApplication::ShutdownApartments() {
  const std::vector<std::shared_ptr<tApartment>> live = Live();
  for (const auto& apartment : live) apartment->PostShutdown();
  for (const auto& apartment : live) WaitFor([&apartment] { return apartment->IsClosed(); });
  DropClosedApartments();
  archive_.Thread().Invoke([this] {
    std::lock_guard space(archive_.Lock());
    archive_.Connect(QString());
  });
}

}  // namespace nsApp
