#include "hda/application.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "hda/hda_time.h"
#include "platform/main_thread.h"

namespace nsApp {

namespace {

std::mutex gLogLock;
std::function<void(const QString&)> gLogHook;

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

void SetLogHook(std::function<void(const QString&)> Hook) {
  std::lock_guard lock(gLogLock);
  gLogHook = std::move(Hook);
}

void Log(const QString& Text) {
  std::lock_guard lock(gLogLock);
  if (gLogHook) gLogHook(Text);
}

//! The connection's thread: builds the server object, runs the delivery step every step and
//! destroys the object when the client has let go, is gone, or the program shuts down.
class tApartment::tThread final : public QThread {
public:
  explicit tThread(tApartment& Apartment) : apartment_(Apartment) {}

protected:
  void run() override {
    tApplication& app = apartment_.owner_;
    auto server = std::make_unique<nsSrv::tServer>(app.getArchive(), app.getStartTime());
    server->setRefCount(0);
    // The reference handed to the client.
    server->AddRef();
    QObject context;
    QTimer timer;
    bool ending = false;
    auto end = [&] {
      ending = true;
      quit();
    };
    QObject::connect(&timer, &QTimer::timeout, &context, [&] {
      if (ending) return;
      if (server->getRefCount() == 0 || server->IsDead())
        end();
      else
        server->ProcessRequests();
    });
    // The shutdown message.
    apartment_.onShutdown_ = [&] {
      if (ending) return;
      server->NotifyShutdown(QStringLiteral("ServerShutdown"));
      end();
    };
    {
      std::lock_guard lock(apartment_.lock_);
      apartment_.server_ = server.get();
      apartment_.context_ = &context;
    }
    timer.start(app.getStepMs());
    apartment_.started_ = true;
    Log(QStringLiteral("Клиент установил соединение."));
    exec();
    timer.stop();
    apartment_.onShutdown_ = nullptr;
    {
      std::lock_guard lock(apartment_.lock_);
      apartment_.server_ = nullptr;
      apartment_.context_ = nullptr;
    }
    Log(QStringLiteral("Клиент рассоединился."));
    server.reset();
    apartment_.closed_ = true;
  }

private:
  tApartment& apartment_;
};

tApartment::tApartment(tApplication& Owner) : owner_(Owner) {}

tApartment::~tApartment() {
  if (thread_) {
    PostShutdown();
    thread_->wait();
  }
}

bool tApartment::Start() {
  thread_ = std::make_unique<tThread>(*this);
  thread_->start();
  return WaitFor([this] { return started_ || closed_; }) && started_;
}

void tApartment::PostShutdown() {
  std::lock_guard lock(lock_);
  if (!context_) return;
  // Runs on the connection's thread, the only one that sets the handler.
  QMetaObject::invokeMethod(
      context_, [this] { if (onShutdown_) onShutdown_(); }, Qt::QueuedConnection);
}

void tApartment::Join() {
  if (thread_) thread_->wait();
}

bool tApartment::Call(const std::function<void(nsSrv::tServer&)>& Work) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(lock_);
    if (!context_ || !server_) return false;
    nsSrv::tServer* server = server_;
    QMetaObject::invokeMethod(
        context_,
        [server, Work, done] {
          Work(*server);
          *done = true;
        },
        Qt::QueuedConnection);
  }
  // A call queued to a thread that ends first never runs.
  WaitFor([&] { return *done || closed_; });
  return *done;
}

tApplication::tApplication(std::unique_ptr<mav::hda::ArchiveModel> Model, int StepMs)
    : archive_(std::move(Model)),
      startTime_(nsSupHDA::DateTimeToFileTime(nsSupHDA::NowUtc())),
      stepMs_(StepMs) {
  if (QCoreApplication::instance() && mav::MainThread::IsMainThread()) {
    mainTimer_ = std::make_unique<QTimer>();
    QObject::connect(mainTimer_.get(), &QTimer::timeout, [this] { AsyncTimerStep(); });
    mainTimer_->start(stepMs_);
  }
}

tApplication::~tApplication() {
  if (mainTimer_) mainTimer_->stop();
  ShutdownApartments();
}

tApartment* tApplication::CreateInstance() {
  auto apartment = std::make_unique<tApartment>(*this);
  tApartment* created = apartment.get();
  {
    std::lock_guard lock(listLock_);
    apartments_.push_front(std::move(apartment));
  }
  return created->Start() ? created : nullptr;
}

size_t tApplication::ApartmentCount() {
  std::lock_guard lock(listLock_);
  return apartments_.size();
}

void tApplication::DropClosedApartments() {
  std::list<std::unique_ptr<tApartment>> closed;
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
}

void tApplication::AsyncTimerStep() {
  DropClosedApartments();
  std::vector<tApartment*> live;
  {
    std::lock_guard lock(listLock_);
    for (auto& apartment : apartments_) live.push_back(apartment.get());
  }
  // Connections are destroyed on this thread only, so the pointers stay valid.
  for (tApartment* apartment : live) {
    std::lock_guard lock(apartment->lock_);
    if (apartment->server_ && apartment->server_->getRefCount() != 0) apartment->server_->ExecuteQueued();
  }
}

void tApplication::SetArchName(const QString& Name, bool UseParName) {
  // The switch and the main timer both run on the main thread, so their locks never cross.
  mav::MainThread::Invoke([&] { DoSetArchName(Name, UseParName); });
}

void tApplication::DoSetArchName(const QString& Name, bool UseParName) {
  std::lock_guard space(archive_.Lock());
  if (Name == archive_.getStorageName() && UseParName == archive_.UseParName) return;
  std::vector<tApartment*> live;
  {
    std::lock_guard lock(listLock_);
    for (auto& apartment : apartments_) live.push_back(apartment.get());
  }
  for (tApartment* apartment : live) {
    std::lock_guard lock(apartment->lock_);
    if (apartment->server_) apartment->server_->InvalidateForSwitch();
  }
  archive_.UseParName = UseParName;
  archive_.Connect(Name);
  archive_.BuildAddressSpace();
}

void tApplication::ShutdownApartments() {
  std::vector<tApartment*> live;
  {
    std::lock_guard lock(listLock_);
    for (auto& apartment : apartments_) live.push_back(apartment.get());
  }
  for (tApartment* apartment : live) apartment->PostShutdown();
  for (tApartment* apartment : live) WaitFor([apartment] { return apartment->IsClosed(); });
  DropClosedApartments();
  std::lock_guard space(archive_.Lock());
  archive_.Connect(QString());
}

}  // namespace nsApp
