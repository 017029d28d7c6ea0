#include "db/events.h"

#include <ibase.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/main_thread.h"

namespace mav::db {

// The client library's event thread of one attachment, as its callbacks show it. When the event
// connection breaks, the thread answers every request without counts and ends; until it has
// ended, detaching the attachment frees what it still walks.
struct EventAlerter::EventThread {
  std::atomic<long> id{0};
  std::atomic<bool> ending{false};

  bool Alive() const {
    const long tid = id;
    return tid != 0 && syscall(SYS_tgkill, getpid(), tid, 0) == 0;
  }
  // Waits until a callback has told the thread, for at most the given time.
  void WaitKnown(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (id == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Waits until the thread has ended, for at most the given time.
  void WaitEnded(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Alive() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// Where the deliveries of an alerter's requests go: the main thread, or the thread that registered
// them when that is another running Qt events, through an object living there (deleted there with
// the alerter, once every request is cancelled).
struct EventAlerter::Home {
  //! The registering thread, as the kernel numbers it.
  long tid = 0;
  //! Null for the main thread.
  std::unique_ptr<QObject> context;

  void Post(std::function<void()> work) const {
    if (context)
      QMetaObject::invokeMethod(context.get(), std::move(work), Qt::QueuedConnection);
    else
      MainThread::Post(std::move(work));
  }
  //! From the registering thread.
  void PostAfter(int ms, std::function<void()> work) const {
    if (context)
      QTimer::singleShot(ms, context.get(), std::move(work));
    else
      MainThread::PostAfter(ms, std::move(work));
  }
};

// One request of up to 15 names. Shared by the alerter, the client library's callback and the
// delivery, so that none outlives what it touches; its home is the alerter's, used while it is not
// cancelled (its callback posts under the mutex that its cancelling takes).
struct EventAlerter::Block {
  Database* database = nullptr;
  const Home* home = nullptr;
  //! The registering thread (home's tid), read by the callback whatever it finds.
  long homeTid = 0;
  std::shared_ptr<Callback> callback;
  std::shared_ptr<EventThread> thread;
  std::vector<std::string> names;
  ISC_UCHAR* eventBuffer = nullptr;
  ISC_UCHAR* resultBuffer = nullptr;
  long length = 0;
  ISC_LONG id = 0;
  bool queued = false;
  bool initial = true;
  std::chrono::steady_clock::time_point queuedAt{};
  std::atomic<bool> cancelled{false};
  std::mutex mutex;

  ~Block() {
    if (eventBuffer) isc_free(reinterpret_cast<ISC_SCHAR*>(eventBuffer));
    if (resultBuffer) isc_free(reinterpret_cast<ISC_SCHAR*>(resultBuffer));
  }

  void Queue(const std::shared_ptr<Block>& self);
  void Deliver(const std::shared_ptr<Block>& self);
  void Cancel();
};

namespace {

// A request is queued again at most this often: posts meanwhile come in one delivery with their
// counts, so that a writer committing many times a second costs a listener a round trip now and
// then instead of one a commit.
constexpr std::chrono::milliseconds kRequeueHold{100};

void QueueAgain(const std::shared_ptr<EventAlerter::Block>& block) {
  // Nothing goes over a connection found lost: the detach frees the request.
  if (block->cancelled || !block->database->IsAttached() || block->database->IsConnectionLost()) return;
  try {
    block->Queue(block);
  } catch (const DbError&) {
    // A lost connection was reported through the database; the request is gone with it.
  }
}

// What the client library's callback receives: one per queued request.
struct Pending {
  std::shared_ptr<EventAlerter::Block> block;
};

void EventCallback(void* arg, ISC_USHORT length, const ISC_UCHAR* updated) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(arg));
  auto block = pending->block;
  // The client library's own thread (a first answer may come on the registering one).
  if (static_cast<long>(gettid()) != block->homeTid) {
    block->thread->id = static_cast<long>(gettid());
    if (length == 0) block->thread->ending = true;
  }
  if (block->cancelled || length == 0 || !updated) return;
  std::lock_guard lock(block->mutex);
  if (block->cancelled) return;
  std::memcpy(block->resultBuffer, updated, std::min<long>(length, block->length));
  block->home->Post([block] { block->Deliver(block); });
}

}  // namespace

void EventAlerter::Block::Queue(const std::shared_ptr<Block>& self) {
  ISC_STATUS_ARRAY status{};
  auto* pending = new Pending{self};
  // The first request of an attachment opens its event connection.
  if (NetCall call(database->Link(), NetOpens::EventConnection); isc_que_events(
          status, database->Handle(), &id, static_cast<short>(length), eventBuffer, EventCallback, pending)) {
    delete pending;
    queued = false;
    database->Fail(status, "Cannot register database events");
  }
  queued = true;
  queuedAt = std::chrono::steady_clock::now();
}

void EventAlerter::Block::Deliver(const std::shared_ptr<Block>& self) {
  if (cancelled) return;
  ISC_ULONG counts[20] = {};
  {
    std::lock_guard lock(mutex);
    isc_event_counts(counts, static_cast<short>(length), eventBuffer, resultBuffer);
  }
  queued = false;
  const bool report = !initial;
  initial = false;
  if (report && callback && *callback) {
    for (size_t i = 0; i < names.size(); ++i)
      if (counts[i] > 0) (*callback)(names[i], static_cast<int>(counts[i]));
  }
  const auto since = std::chrono::steady_clock::now() - queuedAt;
  if (since >= kRequeueHold) {
    QueueAgain(self);
    return;
  }
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kRequeueHold - since);
  home->PostAfter(static_cast<int>(wait.count()) + 1, [self] { QueueAgain(self); });
}

void EventAlerter::Block::Cancel() {
  {
    std::lock_guard lock(mutex);
    cancelled = true;
  }
  // Nothing goes over a broken connection; the detach frees the requests.
  if (queued && database->IsAttached() && !database->IsConnectionLost() && !thread->ending) {
    ISC_STATUS_ARRAY status{};
    NetCall call(database->Link());
    isc_cancel_events(status, database->Handle(), &id);
  }
  queued = false;
}

EventAlerter::EventAlerter(Database& database)
    : database_(database), callback_(std::make_shared<Callback>()) {
  database_.AddDetachListener(this, [this] { BeforeDetach(); });
}

EventAlerter::~EventAlerter() {
  Unregister();
  database_.RemoveDetachListener(this);
}

void EventAlerter::SetCallback(Callback callback) { *callback_ = std::move(callback); }

std::vector<std::string> EventAlerter::Names() const {
  std::vector<std::string> names;
  for (const auto& block : blocks_) names.insert(names.end(), block->names.begin(), block->names.end());
  return names;
}

void EventAlerter::Register(const std::vector<std::string>& names) {
  Unregister();
  database_.CheckAttached();
  // The requests' deliveries go to this thread: the main one, or one running Qt events of its own.
  const long tid = static_cast<long>(gettid());
  if (!home_ || home_->tid != tid) {
    // The requests that used the old home are cancelled; its object goes on its own thread.
    if (home_ && home_->context) home_->context.release()->deleteLater();
    home_ = std::make_unique<Home>();
    home_->tid = tid;
    if (QCoreApplication::instance() && !MainThread::IsMainThread() && QAbstractEventDispatcher::instance())
      home_->context = std::make_unique<QObject>();
  }
  if (!thread_ || generation_ != database_.Generation()) {
    // Another attachment: another event thread.
    generation_ = database_.Generation();
    thread_ = std::make_shared<EventThread>();
  }
  for (size_t start = 0; start < names.size(); start += 15) {
    auto block = std::make_shared<Block>();
    block->database = &database_;
    block->home = home_.get();
    block->homeTid = tid;
    block->callback = callback_;
    block->thread = thread_;
    block->names.assign(names.begin() + start, names.begin() + std::min(names.size(), start + 15));
    const char* n[15] = {};
    for (size_t i = 0; i < block->names.size(); ++i) n[i] = block->names[i].c_str();
    block->length = isc_event_block(&block->eventBuffer, &block->resultBuffer,
                                    static_cast<ISC_USHORT>(block->names.size()), n[0], n[1], n[2], n[3], n[4], n[5],
                                    n[6], n[7], n[8], n[9], n[10], n[11], n[12], n[13], n[14]);
    blocks_.push_back(block);
    try {
      block->Queue(block);
    } catch (...) {
      Unregister();
      throw;
    }
  }
}

void EventAlerter::Unregister() {
  for (auto& block : blocks_) block->Cancel();
  blocks_.clear();
}

void EventAlerter::BeforeDetach() {
  const bool queued = std::any_of(blocks_.begin(), blocks_.end(), [](const auto& block) { return block->queued; });
  Unregister();
  // A connection that broke ends the event thread (the event connection goes with it, or the
  // detach closes it); the detach waits for that, so that it does not free what the thread walks.
  // The thread is known by its first callback, which a request queued just before the break may
  // not have had yet: it comes, with counts or without when the break reached it.
  if (thread_ && (database_.IsConnectionLost() || thread_->ending)) {
    if (queued) thread_->WaitKnown(std::chrono::seconds(1));
    thread_->WaitEnded(std::chrono::seconds(1));
  }
  thread_.reset();
}

}  // namespace mav::db
