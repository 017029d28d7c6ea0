#include "hda/remote_front.h"

#include <QAbstractSocket>
#include <QDataStream>
#include <QFile>
#include <QLocalSocket>
#include <QMetaMethod>
#include <QRemoteObjectHost>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include "hda/browser.h"
#include "hda/gate_settings.h"
#include "hda/hda_time.h"
#include "platform/main_thread.h"
#include "platform/peer_credentials.h"
#include "platform/registry.h"
#include "platform/runtime_dir.h"
#include "storage/manager_link.h"

#include <grp.h>
#include <malloc.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using mav::com::HRESULT;
using mav::com::S_OK;
using namespace mav::hda;

namespace nsApp {

namespace {

template <class T, class F>
QByteArray PackLe(const std::vector<T>& Items, F Value) {
  using V = decltype(Value(Items.front()));
  QByteArray bytes(qsizetype(Items.size() * sizeof(V)), Qt::Uninitialized);
  for (size_t i = 0; i < Items.size(); ++i) qToLittleEndian<V>(Value(Items[i]), bytes.data() + i * sizeof(V));
  return bytes;
}

void ValuesToWire(const std::vector<mav::com::Variant>& Values, QVariantMap& Out) {
  QByteArray types(qsizetype(Values.size() * 2), Qt::Uninitialized);
  QVariantList values;
  values.reserve(qsizetype(Values.size()));
  for (size_t i = 0; i < Values.size(); ++i) {
    const mav::com::Variant& v = Values[i];
    qToLittleEndian<uint16_t>(v.Type(), types.data() + i * 2);
    switch (v.Type()) {
      case mav::com::VT_I2: values.append(int(v.AsI2())); break;
      case mav::com::VT_I4: values.append(int(v.AsI4())); break;
      case mav::com::VT_R8: values.append(v.AsR8()); break;
      case mav::com::VT_BSTR: values.append(v.AsBstr()); break;
      default: values.append(QVariant()); break;
    }
  }
  Out[QStringLiteral("types")] = types;
  Out[QStringLiteral("values")] = values;
}

QByteArray TicksToWire(const std::vector<FILETIME>& Times) {
  return PackLe(Times, [](const FILETIME& t) { return quint64(t.Ticks()); });
}

QVariantList Errors(const std::vector<HRESULT>& Errors) {
  QVariantList list;
  for (HRESULT e : Errors) list.append(qint32(e));
  return list;
}

QVariantList Handles(const std::vector<uint32_t>& Handles) {
  QVariantList list;
  for (uint32_t h : Handles) list.append(quint32(h));
  return list;
}

std::vector<uint32_t> Handles(const QVariantList& List) {
  std::vector<uint32_t> handles;
  for (const QVariant& v : List) handles.push_back(v.toUInt());
  return handles;
}

QVariantMap Result(HRESULT Result) { return {{QStringLiteral("result"), qint32(Result)}}; }

QVariantList Items(const std::vector<OPCHDA_ITEM>& Items) {
  QVariantList list;
  for (const OPCHDA_ITEM& item : Items) list.append(ItemToWire(item));
  return list;
}

// The same, each item let go once it is on the wire: a call's answer is held once, not twice.
QVariantList TakeItems(std::vector<OPCHDA_ITEM>& Items) {
  QVariantList list;
  for (OPCHDA_ITEM& item : Items) {
    list.append(ItemToWire(item));
    item = OPCHDA_ITEM();
  }
  return list;
}

QVariantList Attributes(const std::vector<OPCHDA_ATTRIBUTE>& Values) {
  QVariantList list;
  for (const OPCHDA_ATTRIBUTE& value : Values) list.append(AttributeToWire(value));
  return list;
}

int64_t NowMs() { return tClientBudget::SteadyMs(); }

}  // namespace

struct tClientTraffic {
  //! Its user id, or address.
  QString User;
  //! Steady-clock milliseconds of its admission.
  int64_t Since = NowMs();
  //! Of the end of its latest call, or of its admission.
  std::atomic<int64_t> LastActive{Since};
  //! Calls under way.
  std::atomic<int> Calls{0};
  //! It has made a call.
  std::atomic<bool> Called{false};
  //! Milliseconds within which a frame begun must be complete and answers must be taken.
  int64_t BoundMs = 30000;
  //! Guards the rest, which the connection's thread sets while its client is served.
  std::mutex Lock;
  QObject* Client = nullptr;
  nsSrv::tServer* Server = nullptr;
  //! Its connection has ended.
  bool Ended = false;
  //! Being closed, or its client is gone.
  bool Closing = false;
  //! What it holds, charged to its user.
  std::shared_ptr<tHolding> Holding;
};

namespace {

// The gate's methods as a call names them: the object's own slots and invokable methods in order,
// as the remote-objects host numbers them.
const std::vector<QMetaMethod>& GateMetaMethods() {
  static const std::vector<QMetaMethod> methods = [] {
    std::vector<QMetaMethod> list;
    const QMetaObject& meta = tGateSource::staticMetaObject;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
      const QMetaMethod method = meta.method(i);
      if (method.methodType() == QMetaMethod::Slot || method.methodType() == QMetaMethod::Method)
        list.push_back(method);
    }
    return list;
  }();
  return methods;
}

// The same, each by its parameters' meta types.
const std::vector<std::vector<int>>& GateMethods() {
  static const std::vector<std::vector<int>> methods = [] {
    std::vector<std::vector<int>> list;
    for (const QMetaMethod& method : GateMetaMethods()) {
      std::vector<int> parameters;
      for (int p = 0; p < method.parameterCount(); ++p) parameters.push_back(method.parameterType(p));
      list.push_back(std::move(parameters));
    }
    return list;
  }();
  return methods;
}

}  // namespace

int GateMethodIndex(const char* Name) {
  const std::vector<QMetaMethod>& methods = GateMetaMethods();
  for (size_t i = 0; i < methods.size(); ++i)
    if (methods[i].name() == Name) return int(i);
  return -1;
}

namespace {

// What may wait to be written to a client before the frames it sends next wait in turn, and its
// queued requests are neither executed nor delivered: its answers may be many times the size of its
// frames.
constexpr qint64 kMaxUntakenBytes = qint64(4) << 20;
// What a client's socket reads ahead of the check; the rest waits in the system's buffers and then
// in the client's sends.
constexpr qint64 kReadAheadBytes = qint64(64) << 10;
// A browse list's name: its entry in the list, its text and the bytes sent, and 4 bytes a character
// (the text and the bytes sent).
constexpr int64_t kAnswerBytesPerName = 64;
constexpr int64_t kAnswerBytesPerChar = 4;
// How often a frame or a call waiting for its user's share looks again.
constexpr int kBudgetRetryMs = 20;
// An answer of this many bytes on the wire took some eight times as much while it was made: what it
// freed goes back to the system once the server is quiet.
constexpr int64_t kGiveBackWrittenBytes = int64_t(1) << 20;
// How often the main thread looks whether the server is quiet, and how long after large work last
// freed memory it goes back: large work that goes on within it finds the memory still there, as a
// server under steady work always does, while small calls meanwhile do not keep it.
constexpr int kGiveBackLookMs = 100;
constexpr int64_t kGiveBackAfterMs = 5000;

}  // namespace

// Gives the heap's free memory back to the system on a thread of its own, so that the main thread's
// loop does not stop for it; clients are spared by giving back only when the server is quiet (the
// one heap arena is locked while it is walked).
class tGiveBack {
public:
  tGiveBack() : thread_([this] { Run(); }) {}
  ~tGiveBack() {
    {
      std::lock_guard lock(lock_);
      end_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  tGiveBack(const tGiveBack&) = delete;
  tGiveBack& operator=(const tGiveBack&) = delete;
  void Now() {
    {
      std::lock_guard lock(lock_);
      due_ = true;
    }
    wake_.notify_one();
  }

private:
  void Run() {
    std::unique_lock lock(lock_);
    while (true) {
      wake_.wait(lock, [this] { return due_ || end_; });
      if (end_) return;
      due_ = false;
      lock.unlock();
#ifdef __GLIBC__
      ::malloc_trim(0);
#endif
      lock.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  bool due_ = false;
  bool end_ = false;
  std::thread thread_;
};

namespace {

// A call of GetHistorianStatus that wants no answer (serial id -1), as a client's frame.
QByteArray ReleaseFrame() {
  const int index = GateMethodIndex("GetHistorianStatus");
  QByteArray packet;
  auto put = [&packet](quint32 Value, int Bytes) {
    char le[4];
    qToLittleEndian<quint32>(Value, le);
    packet.append(le, Bytes);
  };
  put(6, 2);
  put(quint32(kGateObjectName.size() * 2), 4);
  for (QChar c : kGateObjectName) put(c.unicode(), 2);
  for (quint32 word : {0u, quint32(index), 0u, quint32(-1), quint32(-1)}) put(word, 4);
  QByteArray frame(4, Qt::Uninitialized);
  qToLittleEndian<quint32>(quint32(packet.size()), frame.data());
  return frame + packet;
}

// What a frame of a length is charged before it is read: its bytes here and in the host, and the
// most its arguments may take once decoded (a string costs at most 12 times its 4 bytes on the wire).
int64_t FrameCharge(int64_t Length) {
  return 2 * (Length + 4) + std::min<int64_t>(kMaxCallDecodedBytes, 12 * Length + 1024);
}

// Lies between a client's socket and its host and passes the bytes both ways. What the client
// sends is read from the socket a frame at a time and checked as it comes (tFrameCheck); each
// frame is charged to the client's holding from its length on, and its bytes are read only once
// its user's share allows; the host sees whole frames that passed, one at a time, each once the
// share allows what its call will take and while the client's untaken answers are within
// kMaxUntakenBytes. So nothing the host decodes was unchecked, a frame begun and not finished can be
// timed, one that cannot be a call is never gathered, and what the client is owed stays bounded.
// Answers wait here and go to the socket a slice at a time.
class tFrameWatch final : public QIODevice {
public:
  tFrameWatch(QIODevice* Socket, std::shared_ptr<tHolding> Holding)
      : socket_(Socket),
        holding_(std::move(Holding)),
        check_(GateMethods(), {kMaxFrameBytes, kMaxCallItems, kMaxCallDecodedBytes, kNesting}) {
    QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    if (auto* local = qobject_cast<QLocalSocket*>(socket_))
      local->setReadBufferSize(kReadAheadBytes);
    else if (auto* tcp = qobject_cast<QAbstractSocket*>(socket_))
      tcp->setReadBufferSize(kReadAheadBytes);
    retry_.setSingleShot(true);
    retry_.setInterval(kBudgetRetryMs);
    QObject::connect(&retry_, &QTimer::timeout, this, [this] { Pull(); });
    QObject::connect(socket_, &QIODevice::readyRead, this, [this] { Pull(); });
    QObject::connect(socket_, &QIODevice::bytesWritten, this, [this](qint64 Bytes) {
      Untaken();
      emit bytesWritten(Bytes);
    });
    // The client took some of its answers (over TLS: the encrypted bytes went).
    mav::OnBytesSent(socket_, this, [this] {
      Feed();
      Untaken();
      // The client has taken enough: what it sent meanwhile goes on, after this signal.
      if (held_ && Unsent() <= kMaxUntakenBytes)
        QMetaObject::invokeMethod(
            this, [this] { Pull(); }, Qt::QueuedConnection);
    });
  }
  ~tFrameWatch() override { holding_->Add(tHold::Frames, -std::exchange(charged_, 0)); }
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override { return injected_.size() + exposed_ - readAt_ + QIODevice::bytesAvailable(); }
  qint64 bytesToWrite() const override { return Unsent(); }
  //! Since when the frame under way has been coming; -1 when none is, or while it waits its turn.
  int64_t FrameSince() const { return held_ || waiting_ ? -1 : frameSince_; }
  //! When the oldest of the answers that wait for the client was written; -1 when none wait. The client
  //! takes its answers in the order they were written, at whatever pace: what it has not taken of
  //! them is as old as this.
  int64_t WaitingSince() {
    const qint64 taken = written_ - Unsent();
    while (!writes_.empty() && writes_.front().End <= taken) writes_.pop_front();
    return writes_.empty() ? -1 : writes_.front().At;
  }
  //! Told why, once the bytes cannot be a client's; nothing more reaches the host.
  std::function<void(const QString& Why)> OnRefused;
  //! Told whether the answers waiting for the client are past kMaxUntakenBytes.
  std::function<void(bool Held)> OnUntakenHeld;
  //! What a call will take while its answer is made, and what the delivery of the result it queues
  //! will take, by the method's index, the elements of the call's longest list and its arguments
  //! (decoded when asked for).
  std::function<tGateSource::tCallBytes(int Method, int64_t Items, const tGateSource::tArguments& Arguments)> ChargeOf;
  //! What the answer of the call under way takes, once that is known: its charge is trued up.
  void TrueUp(int64_t Bytes) {
    if (!inCall_) return;
    holding_->Add(tHold::Calls, Bytes - callCharge_);
    callCharge_ = Bytes;
  }

  //! Hands all that waits here to the socket.
  void Flush() {
    for (const QByteArray& bytes : outbox_) {
      socket_->write(bytes.constData() + outboxAt_, bytes.size() - outboxAt_);
      outboxAt_ = 0;
    }
    outbox_.clear();
    outboxBytes_ = 0;
  }
  //! Takes what has come on the socket as far as the client's share and its untaken answers allow.
  void Pull() {
    if (refused_ || pulling_) return;
    pulling_ = true;
    struct tEnd {
      bool& Pulling;
      ~tEnd() { Pulling = false; }
    } end{pulling_};
    waiting_ = false;
    while (!refused_) {
      if (!frames_.empty()) {
        if (Unsent() > kMaxUntakenBytes) {
          held_ = true;
          return;
        }
        const tFrame frame = frames_.front();
        // The call's arguments, decoded from its packet once it passed the check.
        const auto arguments = [this, &frame] {
          return PacketArguments(
              QByteArray::fromRawData(pending_.constData() + frame.Start + 4, qsizetype(frame.End - frame.Start - 4)));
        };
        const tGateSource::tCallBytes charge =
            frame.Method >= 0 && ChargeOf ? ChargeOf(frame.Method, frame.Items, arguments) : tGateSource::tCallBytes{};
        if (!holding_->Take(tHold::Calls, charge.Answer, charge.Delivery)) {
          Wait();
          return;
        }
        callCharge_ = charge.Answer;
        inCall_ = true;
        if (std::exchange(held_, false) && frameSince_ >= 0) frameSince_ = NowMs();
        frames_.pop_front();
        exposed_ = frame.End;
        const qint64 writtenBefore = written_;
        emit readyRead();
        // The host keeps a call's arguments until its next call: after a large one, a call of no
        // arguments whose answer nobody waits for lets them go.
        if (frame.Charge > kReadAheadBytes) {
          static const QByteArray release = ReleaseFrame();
          injected_ = release;
          emit readyRead();
          injected_.clear();
        }
        // Large: the frame, its lists (what the call made of them) or its answer; not a read's charge,
        // which is by the values it may return.
        if (frame.Charge >= kGiveBackBytes || frame.Items * kAnswerBytesPerElement >= kGiveBackBytes ||
            written_ - writtenBefore >= kGiveBackWrittenBytes)
          holding_->NoteFreed();
        inCall_ = false;
        holding_->Add(tHold::Calls, -std::exchange(callCharge_, 0));
        holding_->Add(tHold::Frames, -frame.Charge);
        charged_ -= frame.Charge;
        continue;
      }
      if (socket_->bytesAvailable() <= 0) return;
      // The frame under way: its length first, then its bytes once they are charged.
      const qint64 have = pending_.size() - passed_;
      qint64 want = 4 - have;
      if (have >= 4) {
        const int64_t length = qFromLittleEndian<quint32>(pending_.constData() + passed_);
        if (frameCharge_ == 0) {
          const int64_t charge = FrameCharge(length);
          if (!holding_->Take(tHold::Frames, charge)) {
            Wait();
            return;
          }
          frameCharge_ = charge;
          charged_ += charge;
          frameSince_ = NowMs();
        }
        want = 4 + length - have;
      }
      const QByteArray bytes = socket_->read(std::min(socket_->bytesAvailable(), want));
      if (bytes.isEmpty()) return;
      if (frameSince_ < 0) frameSince_ = NowMs();
      const int64_t before = check_.Passed();
      if (!check_.Feed(bytes.constData(), bytes.size())) {
        refused_ = true;
        frameSince_ = -1;
        if (OnRefused) OnRefused(check_.Refusal());
        return;
      }
      pending_.append(bytes);
      if (check_.Passed() == before) continue;
      // A whole frame: charged by what its arguments take as the check estimates them.
      const int64_t length = check_.Passed() - before;
      const int64_t charge = 2 * length + check_.LastCost();
      holding_->Add(tHold::Frames, charge - frameCharge_);
      charged_ += charge - frameCharge_;
      frameCharge_ = 0;
      passed_ += length;
      frames_.push_back({passed_ - length, passed_, charge, check_.LastMethod(), check_.LastItems()});
      frameSince_ = -1;
    }
  }

protected:
  qint64 readData(char* Data, qint64 MaxSize) override {
    if (!injected_.isEmpty()) {
      const qint64 part = std::min<qint64>(MaxSize, injected_.size());
      std::memcpy(Data, injected_.constData(), size_t(part));
      injected_.remove(0, part);
      return part;
    }
    const qint64 read = std::min(MaxSize, exposed_ - readAt_);
    if (read <= 0) return 0;
    std::memcpy(Data, pending_.constData() + readAt_, size_t(read));
    readAt_ += read;
    // Drop what the host has taken once it is much, not at every one of its small reads.
    if (readAt_ == pending_.size() || (readAt_ > (1 << 20) && readAt_ * 2 > pending_.size())) {
      // The room of a large frame is not kept for the connection's next ones.
      if (readAt_ == pending_.size() && pending_.capacity() > kReadAheadBytes)
        pending_ = QByteArray();
      else
        pending_.remove(0, readAt_);
      passed_ -= readAt_;
      exposed_ -= readAt_;
      for (tFrame& frame : frames_) {
        frame.Start -= readAt_;
        frame.End -= readAt_;
      }
      readAt_ = 0;
    }
    return read;
  }
  qint64 writeData(const char* Data, qint64 Size) override {
    if (Size <= 0) return 0;
    outbox_.emplace_back(Data, qsizetype(Size));
    outboxBytes_ += Size;
    written_ += Size;
    const int64_t now = NowMs();
    if (!writes_.empty() && writes_.back().At == now)
      writes_.back().End = written_;
    else
      writes_.push_back({written_, now});
    Feed();
    Untaken();
    return Size;
  }

private:
  // Variants in variants: a time wrapped once by the client's call, and room to spare.
  static constexpr int kNesting = 4;
  static constexpr qint64 kSliceBytes = qint64(256) << 10;
  // A frame that passed and waits for the host.
  struct tFrame {
    //! Where it begins (its length) and ends in pending_.
    qint64 Start = 0;
    qint64 End = 0;
    int64_t Charge = 0;
    int Method = -1;
    //! The elements of its longest list.
    int64_t Items = 0;
  };

  // Waits for the user's share: looks again shortly.
  void Wait() {
    waiting_ = true;
    retry_.start();
  }
  //! What waits to be sent to the client, here and in every layer of its socket.
  qint64 Unsent() const { return outboxBytes_ + mav::UnsentBytes(*socket_); }
  //! Hands the socket what waits here, a slice at a time: a TLS socket encrypts all it is handed at
  //! once into a buffer that keeps its largest size while the connection lasts.
  void Feed() {
    while (!outbox_.empty() && mav::UnsentBytes(*socket_) < kSliceBytes) {
      QByteArray& first = outbox_.front();
      const qint64 part = std::min<qint64>(kSliceBytes, first.size() - outboxAt_);
      const qint64 written = socket_->write(first.constData() + outboxAt_, part);
      if (written <= 0) return;
      outboxAt_ += written;
      outboxBytes_ -= written;
      if (outboxAt_ == first.size()) {
        outbox_.pop_front();
        outboxAt_ = 0;
      }
    }
  }
  void Untaken() {
    const qint64 untaken = Unsent();
    holding_->Set(tHold::Untaken, untaken);
    const bool held = untaken > kMaxUntakenBytes;
    if (held != untakenHeld_ && OnUntakenHeld) OnUntakenHeld(held);
    untakenHeld_ = held;
  }

  QIODevice* socket_;
  std::shared_ptr<tHolding> holding_;
  tFrameCheck check_;
  //! What has come and the host has not taken: frames shown to the host, whole frames that passed,
  //! then a frame under way.
  QByteArray pending_;
  //! Where in it the host reads, where the frames shown to it end, and where the frames that passed
  //! end.
  qint64 readAt_ = 0;
  qint64 exposed_ = 0;
  qint64 passed_ = 0;
  std::deque<tFrame> frames_;
  //! A frame of the watch's own for the host, read before the client's.
  QByteArray injected_;
  //! Answers written and not yet handed to the socket, the first from outboxAt_ on.
  std::deque<QByteArray> outbox_;
  qint64 outboxAt_ = 0;
  qint64 outboxBytes_ = 0;
  //! All answers written, in bytes.
  qint64 written_ = 0;
  //! What the call under way is charged while its answer is made.
  int64_t callCharge_ = 0;
  bool inCall_ = false;
  //! What the frame under way is charged, and what all frames here are.
  int64_t frameCharge_ = 0;
  int64_t charged_ = 0;
  bool refused_ = false;
  bool pulling_ = false;
  //! Nothing more goes to the host until the client's answers wait no more than the bound.
  bool held_ = false;
  bool untakenHeld_ = false;
  //! A frame or a call waits for the user's share.
  bool waiting_ = false;
  QTimer retry_;
  int64_t frameSince_ = -1;
  //! Where each write ended among all bytes written, and when it was made; the oldest that the
  //! client has not taken first.
  struct tWrite {
    qint64 End = 0;
    int64_t At = 0;
  };
  std::deque<tWrite> writes_;
};

// One remote client on its connection's thread: its connection, its host and the remote face.
class tRemoteClient final : public QObject {
public:
  tRemoteClient(nsSrv::tServer& Server, QIODevice* Device, std::shared_ptr<tClientTraffic> Traffic)
      : device_(Device), traffic_(std::move(Traffic)) {
    device_->setParent(this);
    Server.SetHolding(traffic_->Holding);
    watch_ = new tFrameWatch(device_, traffic_->Holding);
    watch_->OnUntakenHeld = [&Server](bool Held) { Server.SetOutputHeld(Held); };
    watch_->setParent(this);
    // Decoding such bytes could end or swell the process.
    watch_->OnRefused = [this](const QString& Why) {
      Log(QStringLiteral("Клиент отключён: ") + Why);
      End();
    };
    source_ = new tGateSource(Server);
    watch_->ChargeOf = [source = source_](int Method, int64_t Items, const tGateSource::tArguments& Arguments) {
      return source->CallBytes(Method, Items, Arguments);
    };
    source_->OnAnswerBytes = [watch = watch_](int64_t Bytes) { watch->TrueUp(Bytes); };
    // The end of a call is the client's latest sign of life; one inside a call is busy.
    source_->OnCall = [traffic = traffic_](bool Begins) {
      if (Begins) {
        ++traffic->Calls;
        traffic->Called = true;
      } else {
        traffic->LastActive = NowMs();
        --traffic->Calls;
      }
    };
    {
      std::lock_guard lock(traffic_->Lock);
      traffic_->Client = this;
      traffic_->Server = &Server;
    }
    // A host of its own for this one client, listening nowhere: the connection is added by hand.
    host_ = new QRemoteObjectHost();
    host_->setHostUrl(QUrl(QStringLiteral("hdagate:")), QRemoteObjectHost::AllowExternalRegistration);
    host_->enableRemoting(source_, kGateObjectName);
    host_->addHostSideConnection(watch_);
    // A client gone holds no place for its user while its connection ends.
    auto gone = [source = source_, traffic = traffic_] {
      source->ClientGone();
      std::lock_guard lock(traffic->Lock);
      traffic->Closing = true;
    };
    bool connected = false;
    if (auto* local = qobject_cast<QLocalSocket*>(device_)) {
      QObject::connect(local, &QLocalSocket::disconnected, source_, gone);
      connected = local->state() == QLocalSocket::ConnectedState;
    } else if (auto* tcp = qobject_cast<QAbstractSocket*>(device_)) {
      QObject::connect(tcp, &QAbstractSocket::disconnected, source_, gone);
      connected = tcp->state() == QAbstractSocket::ConnectedState;
    }
    if (!connected) source_->ClientGone();
    // What came before the host was there.
    QMetaObject::invokeMethod(
        watch_, [watch = watch_] { watch->Pull(); }, Qt::QueuedConnection);
    // A frame that does not come whole within the bound, or answers not taken within it, end the
    // connection.
    auto* timer = new QTimer(this);
    QObject::connect(timer, &QTimer::timeout, this, [this] { CheckBounds(); });
    timer->start(int(std::clamp<int64_t>(traffic_->BoundMs / 4, 10, 250)));
  }
  ~tRemoteClient() override {
    {
      std::lock_guard lock(traffic_->Lock);
      traffic_->Client = nullptr;
      traffic_->Server = nullptr;
      traffic_->Ended = true;
    }
    // What is written already (a shutdown notice) still goes out, unless the client takes nothing.
    if (device_->isOpen()) watch_->Flush();
    if (device_->isOpen() && mav::UnsentBytes(*device_) > 0 && watch_->WaitingSince() < 0)
      device_->waitForBytesWritten(1000);
    watch_->ChargeOf = nullptr;
    delete host_;
    delete source_;
  }

  //! Ends the connection at once, dropping what waits to be written: the thread ends at its next
  //! step, whatever the client does.
  void End() {
    source_->ClientGone();
    if (auto* local = qobject_cast<QLocalSocket*>(device_))
      local->abort();
    else if (auto* tcp = qobject_cast<QAbstractSocket*>(device_))
      tcp->abort();
  }

private:
  void CheckBounds() {
    if (!device_->isOpen()) return;
    const int64_t now = NowMs();
    const int64_t frame = watch_->FrameSince(), waiting = watch_->WaitingSince();
    const int seconds = int(traffic_->BoundMs / 1000);
    if (frame >= 0 && now - frame >= traffic_->BoundMs) {
      Log(QStringLiteral("Клиент отключён: кадр не пришёл целиком за %1 с (IdleTimeout)").arg(seconds));
      End();
    } else if (waiting >= 0 && now - waiting >= traffic_->BoundMs) {
      Log(QStringLiteral("Клиент отключён: ответы не забирались целиком %1 с (IdleTimeout)").arg(seconds));
      End();
    }
  }

  QIODevice* device_;
  tFrameWatch* watch_;
  std::shared_ptr<tClientTraffic> traffic_;
  tGateSource* source_;
  QRemoteObjectHost* host_;
};

}  // namespace

QVariantList PacketArguments(const QByteArray& Packet) {
  QDataStream in(Packet);
  in.setVersion(QDataStream::Qt_6_2);
  in.setByteOrder(QDataStream::LittleEndian);
  quint16 kind = 0;
  QString name;
  qint32 call = 0, index = -1;
  quint32 count = 0;
  in >> kind >> name >> call >> index >> count;
  QVariantList arguments;
  for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
    QVariant argument;
    in >> argument;
    arguments.append(argument);
  }
  return arguments;
}

OPCHDA_TIME TimeFromWire(const QVariant& Time) {
  // A variant argument may arrive wrapped in another.
  QVariant value = Time;
  while (value.metaType() == QMetaType::fromType<QVariant>()) value = value.value<QVariant>();
  OPCHDA_TIME time;
  if (value.typeId() == QMetaType::QString) {
    time.bString = true;
    time.szTime = value.toString();
  } else {
    time.ftTime = FILETIME::FromTicks(value.toULongLong());
  }
  return time;
}

QVariantMap ItemToWire(const OPCHDA_ITEM& Item) {
  QVariantMap map{{QStringLiteral("hClient"), quint32(Item.hClient)},
                  {QStringLiteral("haAggregate"), quint32(Item.haAggregate)},
                  {QStringLiteral("count"), qint32(Item.dwCount)},
                  {QStringLiteral("timestamps"), TicksToWire(Item.pftTimeStamps)},
                  {QStringLiteral("qualities"), PackLe(Item.pdwQualities, [](uint32_t q) { return quint32(q); })}};
  ValuesToWire(Item.pvDataValues, map);
  return map;
}

QVariantMap AttributeToWire(const OPCHDA_ATTRIBUTE& Attribute) {
  QVariantMap map{{QStringLiteral("hClient"), quint32(Attribute.hClient)},
                  {QStringLiteral("attrId"), quint32(Attribute.dwAttributeID)},
                  {QStringLiteral("count"), qint32(Attribute.dwNumValues)},
                  {QStringLiteral("timestamps"), TicksToWire(Attribute.ftTimeStamps)}};
  ValuesToWire(Attribute.vAttributeValues, map);
  return map;
}

// The sinks of one remote client: each callback becomes a signal; once its socket has closed,
// the client is reported gone.
class tGateSource::tSink final : public IOPCHDA_DataCallback, public IOPCShutdown {
public:
  explicit tSink(tGateSource& Source) : source_(Source) {}
  HRESULT QueryInterface(const mav::com::IID& iid, void** object) override {
    if (!object) return mav::com::E_POINTER;
    if (iid == mav::com::IID_IUnknown || iid == IID_IOPCHDA_DataCallback)
      *object = static_cast<IOPCHDA_DataCallback*>(this);
    else if (iid == IID_IOPCShutdown)
      *object = static_cast<IOPCShutdown*>(this);
    else
      return *object = nullptr, mav::com::E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  // Owned by the remote face; the counts are kept for the points' sake only.
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override { return refs_ > 0 ? --refs_ : 0; }

  HRESULT OnDataChange(uint32_t TransactionID, HRESULT Status, const std::vector<OPCHDA_ITEM>& Values,
                       const std::vector<HRESULT>& Results) override {
    if (Gone) return RPC_S_SERVER_UNAVAILABLE;
    emit source_.OnDataChange(TransactionID, Status, Items(Values), Errors(Results));
    LetGo(ValueCount(Values));
    return S_OK;
  }
  HRESULT OnReadComplete(uint32_t TransactionID, HRESULT Status, const std::vector<OPCHDA_ITEM>& Values,
                         const std::vector<HRESULT>& Results) override {
    if (Gone) return RPC_S_SERVER_UNAVAILABLE;
    emit source_.OnReadComplete(TransactionID, Status, Items(Values), Errors(Results));
    LetGo(ValueCount(Values));
    return S_OK;
  }
  HRESULT OnReadAttributeComplete(uint32_t TransactionID, HRESULT Status, uint32_t ClientHandle,
                                  const std::vector<OPCHDA_ATTRIBUTE>& Values,
                                  const std::vector<HRESULT>& Results) override {
    if (Gone) return RPC_S_SERVER_UNAVAILABLE;
    emit source_.OnReadAttributeComplete(TransactionID, Status, ClientHandle, Attributes(Values), Errors(Results));
    LetGo(int64_t(Values.size()));
    return S_OK;
  }
  HRESULT OnCancelComplete(uint32_t CancelID) override {
    if (Gone) return RPC_S_SERVER_UNAVAILABLE;
    emit source_.OnCancelComplete(CancelID);
    return S_OK;
  }
  HRESULT ShutdownRequest(const QString& Reason) override {
    if (Gone) return RPC_S_SERVER_UNAVAILABLE;
    emit source_.ShutdownRequest(Reason);
    return S_OK;
  }

  bool Gone = false;

private:
  static int64_t ValueCount(const std::vector<OPCHDA_ITEM>& Items) {
    int64_t values = int64_t(Items.size());
    for (const OPCHDA_ITEM& item : Items) values += int64_t(item.pvDataValues.size());
    return values;
  }
  // After a delivery of many elements, the host lets go of its copy of them.
  void LetGo(int64_t Elements) {
    if (Elements >= kLetGoElements) emit source_.Delivered();
  }
  // Some 64 KiB of arguments.
  static constexpr int64_t kLetGoElements = 256;

  tGateSource& source_;
  uint32_t refs_ = 0;
};

class tGateSource::tCall {
public:
  explicit tCall(tGateSource& Source) : source_(Source) {
    if (source_.OnCall) source_.OnCall(true);
  }
  ~tCall() {
    if (source_.OnCall) source_.OnCall(false);
  }
  tCall(const tCall&) = delete;
  tCall& operator=(const tCall&) = delete;

private:
  tGateSource& source_;
};

tGateSource::tGateSource(nsSrv::tServer& Server) : server_(Server), sink_(std::make_unique<tSink>(*this)) {}

tGateSource::~tGateSource() {
  // The points must not keep the sink past this object.
  for (const auto& [iid, cookie] : cookies_) {
    mav::com::IConnectionPoint* point = nullptr;
    if (server_.FindConnectionPoint(iid, &point) == S_OK) point->Unadvise(cookie);
  }
  if (browser_) browser_->Release();
}

tGateSource::tCallBytes tGateSource::CallBytes(int Method, int64_t Items, const tArguments& Arguments) {
  const std::vector<QMetaMethod>& methods = GateMetaMethods();
  if (Method < 0 || size_t(Method) >= methods.size()) return {};
  const QByteArray name = methods[size_t(Method)].name();
  // Every list a call answers (handles, errors, the item records a look-up makes) by its elements.
  const int64_t lists = Items * kAnswerBytesPerElement;
  // A raw read by the most values it may answer: its items' share of the limit, or their slots in its
  // span when fewer (arguments by place: the start, the end, none for now, and the handles).
  const auto raw = [&](int Start, int End, int Handles) {
    const QVariantList arguments = Arguments ? Arguments() : QVariantList();
    OPCHDA_TIME start = TimeFromWire(arguments.value(Start));
    OPCHDA_TIME end = End >= 0 ? TimeFromWire(arguments.value(End)) : OPCHDA_TIME();
    const mav::TDateTime from = nsSupHDA::ParseHdaTime(start);
    const mav::TDateTime to = End >= 0 ? nsSupHDA::ParseHdaTime(end) : nsSupHDA::NowUtc();
    // A time that does not parse fails the call.
    if ((start.bString && from == 0) || (end.bString && to == 0)) return int64_t(0);
    QVariant handles = arguments.value(Handles);
    while (handles.metaType() == QMetaType::fromType<QVariant>()) handles = handles.value<QVariant>();
    return server_.RawValuesBound(nsApp::Handles(handles.toList()), from, to) * kAnswerBytesPerValue;
  };
  // An attribute read by the longest text an item may have; its items are arguments, not decoded.
  const auto attributes = [&] { return Items * AnswerBytesOfAttribute(server_.LongestUnits()); };
  if (name == "ReadRaw") return {lists + raw(0, 1, 4)};
  if (name == "ReadAttribute") return {lists + attributes()};
  // An asynchronous read answers its lists, and its values in the delivery of its result.
  if (name == "AsyncReadRaw") return {lists, lists + raw(1, 2, 5)};
  if (name == "AdviseRaw") return {lists, lists + raw(1, -1, 3)};
  if (name == "AsyncReadAttribute") return {lists, lists + attributes()};
  if (name == "GetEnum") {
    if (!browser_) server_.CreateBrowse({}, {}, {}, &browser_, nullptr);
    // The type is an argument, which is not decoded yet: the longest of the lists.
    int64_t most = 0;
    for (OPCHDA_BROWSETYPE type : {OPCHDA_BRANCH, OPCHDA_LEAF, OPCHDA_FLAT}) {
      int64_t names = 0, chars = 0;
      static_cast<nsSrv::tBrowser*>(browser_)->Measure(type, names, chars);
      most = std::max(most, names * kAnswerBytesPerName + chars * kAnswerBytesPerChar);
    }
    return {lists + most};
  }
  return {lists};
}

void tGateSource::ClientGone() {
  sink_->Gone = true;
  server_.setRefCount(0);
}

QVariantMap tGateSource::GetHistorianStatus() {
  const tCall call(*this);
  OPCHDA_STATUS status;
  QVariantMap map = Result(server_.GetHistorianStatus(&status));
  map[QStringLiteral("status")] = int(status.wStatus);
  map[QStringLiteral("currentTime")] = quint64(status.ftCurrentTime.Ticks());
  map[QStringLiteral("startTime")] = quint64(status.ftStartTime.Ticks());
  map[QStringLiteral("version")] =
      QStringLiteral("%1.%2.%3").arg(status.wMajorVersion).arg(status.wMinorVersion).arg(status.wBuildNumber);
  map[QStringLiteral("maxReturnValues")] = quint32(status.dwMaxReturnValues);
  map[QStringLiteral("statusString")] = status.szStatusString;
  map[QStringLiteral("vendorInfo")] = status.szVendorInfo;
  return map;
}

QVariantMap tGateSource::GetItemHandles(const QStringList& ItemIDs, const QVariantList& ClientHandles) {
  const tCall call(*this);
  std::vector<uint32_t> handles;
  std::vector<HRESULT> errors;
  QVariantMap map = Result(server_.GetItemHandles(ItemIDs, Handles(ClientHandles), &handles, &errors));
  map[QStringLiteral("serverHandles")] = Handles(handles);
  map[QStringLiteral("errors")] = Errors(errors);
  return map;
}

QVariantMap tGateSource::ReleaseItemHandles(const QVariantList& ServerHandles) {
  const tCall call(*this);
  std::vector<HRESULT> errors;
  QVariantMap map = Result(server_.ReleaseItemHandles(Handles(ServerHandles), &errors));
  map[QStringLiteral("errors")] = Errors(errors);
  return map;
}

QVariantMap tGateSource::ValidateItemIDs(const QStringList& ItemIDs) {
  const tCall call(*this);
  std::vector<HRESULT> errors;
  QVariantMap map = Result(server_.ValidateItemIDs(ItemIDs, &errors));
  map[QStringLiteral("errors")] = Errors(errors);
  return map;
}

QVariantMap tGateSource::ChangeBrowsePosition(int BrowseDirection, const QString& Position) {
  const tCall call(*this);
  if (!browser_) server_.CreateBrowse({}, {}, {}, &browser_, nullptr);
  return Result(browser_->ChangeBrowsePosition(OPCHDA_BROWSEDIRECTION(BrowseDirection), Position));
}

QVariantMap tGateSource::GetEnum(int BrowseType) {
  const tCall call(*this);
  if (!browser_) server_.CreateBrowse({}, {}, {}, &browser_, nullptr);
  QStringList names;
  QVariantMap map = Result(browser_->GetEnum(OPCHDA_BROWSETYPE(BrowseType), names));
  map[QStringLiteral("names")] = names;
  return map;
}

QVariantMap tGateSource::ReadRaw(const QVariant& StartTime, const QVariant& EndTime, quint32 NumValues, bool Bounds,
                                 const QVariantList& ServerHandles) {
  const tCall call(*this);
  OPCHDA_TIME start = TimeFromWire(StartTime), end = TimeFromWire(EndTime);
  std::vector<OPCHDA_ITEM> items;
  std::vector<HRESULT> errors;
  void* read = nullptr;
  server_.QueryInterface(IID_IOPCHDA_SyncRead, &read);
  server_.Release();
  QVariantMap map = Result(static_cast<IOPCHDA_SyncRead*>(read)->ReadRaw(&start, &end, NumValues, Bounds,
                                                                         Handles(ServerHandles), &items, &errors));
  // Charged from now on by the values read.
  if (OnAnswerBytes) {
    int64_t values = 0;
    for (const OPCHDA_ITEM& item : items) values += int64_t(item.pvDataValues.size());
    OnAnswerBytes(int64_t(ServerHandles.size()) * kAnswerBytesPerElement + values * kAnswerBytesPerValue);
  }
  map[QStringLiteral("items")] = TakeItems(items);
  map[QStringLiteral("errors")] = Errors(errors);
  return map;
}

QVariantMap tGateSource::ReadAttribute(const QVariant& StartTime, const QVariant& EndTime, quint32 ServerHandle,
                                       const QVariantList& AttrIDs) {
  const tCall call(*this);
  OPCHDA_TIME start = TimeFromWire(StartTime), end = TimeFromWire(EndTime);
  std::vector<OPCHDA_ATTRIBUTE> values;
  std::vector<HRESULT> errors;
  void* read = nullptr;
  server_.QueryInterface(IID_IOPCHDA_SyncRead, &read);
  server_.Release();
  QVariantMap map = Result(static_cast<IOPCHDA_SyncRead*>(read)->ReadAttribute(&start, &end, ServerHandle,
                                                                               Handles(AttrIDs), &values, &errors));
  map[QStringLiteral("values")] = Attributes(values);
  map[QStringLiteral("errors")] = Errors(errors);
  return map;
}

namespace {
IOPCHDA_AsyncRead* Async(nsSrv::tServer& Server) {
  void* read = nullptr;
  Server.QueryInterface(IID_IOPCHDA_AsyncRead, &read);
  Server.Release();
  return static_cast<IOPCHDA_AsyncRead*>(read);
}

QVariantMap Queued(HRESULT Result, uint32_t CancelID, const std::vector<HRESULT>& Errs) {
  return {{QStringLiteral("result"), qint32(Result)},
          {QStringLiteral("cancelId"), quint32(CancelID)},
          {QStringLiteral("errors"), Errors(Errs)}};
}
}  // namespace

QVariantMap tGateSource::AsyncReadRaw(quint32 TransactionID, const QVariant& StartTime, const QVariant& EndTime,
                                      quint32 NumValues, bool Bounds, const QVariantList& ServerHandles) {
  const tCall call(*this);
  OPCHDA_TIME start = TimeFromWire(StartTime), end = TimeFromWire(EndTime);
  uint32_t cancel = 0;
  std::vector<HRESULT> errors;
  const HRESULT hr =
      Async(server_)->ReadRaw(TransactionID, &start, &end, NumValues, Bounds, Handles(ServerHandles), &cancel, &errors);
  return Queued(hr, cancel, errors);
}

QVariantMap tGateSource::AdviseRaw(quint32 TransactionID, const QVariant& StartTime, qint64 UpdateInterval,
                                   const QVariantList& ServerHandles) {
  const tCall call(*this);
  OPCHDA_TIME start = TimeFromWire(StartTime);
  uint32_t cancel = 0;
  std::vector<HRESULT> errors;
  const HRESULT hr = Async(server_)->AdviseRaw(TransactionID, &start, FILETIME::FromTicks(uint64_t(UpdateInterval)),
                                               Handles(ServerHandles), &cancel, &errors);
  return Queued(hr, cancel, errors);
}

QVariantMap tGateSource::AsyncReadAttribute(quint32 TransactionID, const QVariant& StartTime, const QVariant& EndTime,
                                            quint32 ServerHandle, const QVariantList& AttrIDs) {
  const tCall call(*this);
  OPCHDA_TIME start = TimeFromWire(StartTime), end = TimeFromWire(EndTime);
  uint32_t cancel = 0;
  std::vector<HRESULT> errors;
  const HRESULT hr =
      Async(server_)->ReadAttribute(TransactionID, &start, &end, ServerHandle, Handles(AttrIDs), &cancel, &errors);
  return Queued(hr, cancel, errors);
}

qint32 tGateSource::Cancel(quint32 CancelID) {
  const tCall call(*this);
  return Async(server_)->Cancel(CancelID);
}

QVariantMap tGateSource::Advise() {
  const tCall call(*this);
  QVariantMap map = Result(S_OK);
  for (const auto& [iid, key] :
       {std::pair{IID_IOPCHDA_DataCallback, "dataCookie"}, std::pair{IID_IOPCShutdown, "shutdownCookie"}}) {
    mav::com::IConnectionPoint* point = nullptr;
    uint32_t cookie = 0;
    HRESULT hr = server_.FindConnectionPoint(iid, &point);
    if (hr == S_OK) hr = point->Advise(static_cast<IOPCHDA_DataCallback*>(sink_.get()), &cookie);
    if (hr != S_OK)
      map[QStringLiteral("result")] = qint32(hr);
    else
      cookies_.emplace_back(iid, cookie);
    map[QString::fromLatin1(key)] = quint32(cookie);
  }
  return map;
}

qint32 tGateSource::Unadvise(quint32 Cookie) {
  const tCall call(*this);
  for (auto it = cookies_.begin(); it != cookies_.end(); ++it) {
    if (it->second != Cookie) continue;
    mav::com::IConnectionPoint* point = nullptr;
    server_.FindConnectionPoint(it->first, &point);
    const HRESULT hr = point->Unadvise(Cookie);
    cookies_.erase(it);
    return hr;
  }
  return mav::com::CONNECT_E_NOCONNECTION;
}

quint32 tGateSource::Release() {
  const tCall call(*this);
  return server_.Release();
}

namespace {

// Clients wait this long at most for a place being made for them.
constexpr int64_t kPlaceWaitMs = 10000;
// How often waiting clients look for their place.
constexpr int kRetryMs = 20;

void CloseWaiting(qintptr Descriptor, QAbstractSocket* Tcp) {
  if (Tcp) {
    Tcp->abort();
    Tcp->deleteLater();
  } else if (Descriptor >= 0) {
    ::close(int(Descriptor));
  }
}

}  // namespace

tRemoteFront::tRemoteFront(tApplication& App)
    : app_(App),
      budget_(std::make_shared<tClientBudget>(tClientBudget::SettingTotalBytes(),
                                              tClientBudget::SettingUserBytes(tClientBudget::SettingTotalBytes()))),
      retry_(std::make_unique<QTimer>()),
      giveBack_(std::make_unique<QTimer>()),
      giver_(std::make_unique<tGiveBack>()) {
  QObject::connect(retry_.get(), &QTimer::timeout, this, [this] { ServeWaiting(); });
  // Memory freed by large work goes back to the system when nothing is under way, a while after the
  // last such work: giving it back while clients are served, or between their large calls, would
  // make each of them fault it in again.
  QObject::connect(giveBack_.get(), &QTimer::timeout, this, [this] {
    // A connection whose thread has ended has freed all it held.
    const uint64_t dropped = app_.DroppedApartments();
    if (dropped != dropped_) budget_->NoteFreed();
    dropped_ = dropped;
    if (budget_->GiveBackDue(kGiveBackAfterMs)) giver_->Now();
  });
  giveBack_->start(kGiveBackLookMs);
}

tRemoteFront::~tRemoteFront() {
  for (const tWaiting& client : std::exchange(waiting_, {})) CloseWaiting(client.Descriptor, client.Tcp);
}

QString tRemoteFront::SocketPath(bool Daemon) {
  const std::string dir = Daemon ? mavArc::ManagerSystemDir() : mav::UserRuntimeDir();
  return dir.empty() ? QString() : QString::fromStdString(dir) + QStringLiteral("/HdaGate");
}

bool tRemoteFront::Start(const QString& Path, bool Shared) {
  // A socket another process serves stays its: only one that nobody listens on is taken over.
  if (mav::LocalSocketServed(Path.toStdString())) {
    Log(QStringLiteral("Сокет сервера \"%1\" уже обслуживает другой процесс").arg(Path));
    return false;
  }
  QLocalServer::removeServer(Path);
  setSocketOptions(Shared ? (UserAccessOption | GroupAccessOption) : UserAccessOption);
  const bool listening = listen(Path);
  if (listening && Shared) {
    // The operators reach the service's socket as clients; the service's user belongs to their group.
    if (const struct group* operators = ::getgrnam("mav-operators");
        operators && ::chown(QFile::encodeName(Path).constData(), uid_t(-1), operators->gr_gid) != 0) {
      Log(QStringLiteral("Сокет сервера недоступен группе mav-operators: ") +
          QString::fromLocal8Bit(std::strerror(errno)));
    }
  }
  Log(QString::asprintf("0x%08X", unsigned(listening ? S_OK : mav::com::E_FAIL)));
  return listening;
}

int tRemoteFront::MaxClients() {
  const int count = GateSetting("MaxClients", 0);
  return count > 0 ? count : 64;
}

int tRemoteFront::IdleTimeout() {
  const int seconds = GateSetting("IdleTimeout", -1);
  return seconds < 0 ? 30 : std::max(seconds, 1);
}

int tRemoteFront::UserShare() { return std::clamp(GateSetting("UserShare", 25), 1, 100); }

void tRemoteFront::Enqueue(tWaiting Client) {
  Client.Since = NowMs();
  const int limit = MaxClients();
  // As many may wait as may be served.
  if (waiting_.size() >= size_t(limit)) {
    Refuse(Client, limit, QStringLiteral("места ждут уже %1").arg(waiting_.size()));
    return;
  }
  waiting_.push_back(std::move(Client));
  ServeWaiting();
}

void tRemoteFront::ServeWaiting() {
  std::erase_if(clients_, [](const std::weak_ptr<tClientTraffic>& client) { return client.expired(); });
  const int limit = MaxClients();
  const tPlaceRules rules{limit, UserPlaces(limit, UserShare()), int64_t(IdleTimeout()) * 1000};
  while (!waiting_.empty()) {
    // A client counts until its connection's thread is gone, also while it is being closed.
    app_.DropClosedApartments();
    if (app_.ApartmentCount() < size_t(limit)) {
      // A place made for a client is that client's.
      auto next = std::find_if(waiting_.begin(), waiting_.end(), [](const tWaiting& w) { return w.Reserved; });
      if (next == waiting_.end()) next = waiting_.begin();
      const tWaiting client = *next;
      waiting_.erase(next);
      Serve(client);
      continue;
    }
    const int64_t now = NowMs();
    if (auto late = std::find_if(waiting_.begin(), waiting_.end(),
                                 [now](const tWaiting& w) { return now - w.Since > kPlaceWaitMs; });
        late != waiting_.end()) {
      Refuse(*late, limit, QStringLiteral("место не освободилось за %1 с").arg(kPlaceWaitMs / 1000));
      waiting_.erase(late);
      continue;
    }
    auto next = std::find_if(waiting_.begin(), waiting_.end(), [](const tWaiting& w) { return !w.Reserved; });
    if (next == waiting_.end()) break;
    if (MakePlace(*next, rules))
      next->Reserved = true;
    else
      waiting_.erase(next);
  }
  if (waiting_.empty())
    retry_->stop();
  else if (!retry_->isActive())
    retry_->start(kRetryMs);
}

void tRemoteFront::Refuse(const tWaiting& Client, int Limit, const QString& Why) {
  CloseWaiting(Client.Descriptor, Client.Tcp);
  Log(QStringLiteral("Клиент отвергнут: клиентов уже %1 (MaxClients); %2").arg(Limit).arg(Why));
}

void tRemoteFront::Serve(const tWaiting& Client) {
  auto traffic = std::make_shared<tClientTraffic>();
  traffic->User = Client.User;
  traffic->Holding = budget_->Open(Client.User);
  traffic->BoundMs = int64_t(IdleTimeout()) * 1000;
  clients_.push_back(traffic);
  if (QAbstractSocket* tcp = Client.Tcp) {
    app_.CreateInstance([tcp, traffic](nsSrv::tServer& Server) {
      // From the main thread, where it was accepted, to this connection's thread.
      QThread* here = QThread::currentThread();
      mav::MainThread::Invoke([tcp, here] { tcp->moveToThread(here); });
      return std::make_unique<tRemoteClient>(Server, tcp, traffic);
    });
    return;
  }
  const qintptr descriptor = Client.Descriptor;
  app_.CreateInstance([descriptor, traffic](nsSrv::tServer& Server) {
    auto* socket = new QLocalSocket();
    socket->setSocketDescriptor(descriptor);
    return std::make_unique<tRemoteClient>(Server, socket, traffic);
  });
}

bool tRemoteFront::MakePlace(const tWaiting& Client, const tPlaceRules& Rules) {
  std::vector<std::shared_ptr<tClientTraffic>> traffic;
  std::vector<tPlaceHolder> served;
  // Clients a place is being made for, and those whose connection is starting, hold theirs.
  std::vector<QString> coming;
  for (const tWaiting& waiting : waiting_)
    if (waiting.Reserved) coming.push_back(waiting.User);
  for (const auto& weak : clients_) {
    auto client = weak.lock();
    if (!client) continue;
    std::lock_guard lock(client->Lock);
    if (client->Ended) continue;
    if (!client->Client) {
      coming.push_back(client->User);
      continue;
    }
    tPlaceHolder holder;
    holder.User = client->User;
    holder.SinceMs = client->Since;
    holder.LastActiveMs = client->LastActive;
    holder.Called = client->Called;
    holder.InCall = client->Calls > 0;
    holder.Waits = client->Server->QueuedRequests() > 0;
    holder.Closing = client->Closing;
    served.push_back(holder);
    traffic.push_back(client);
  }
  const int64_t now = NowMs();
  const tPlaceChoice choice = ChoosePlace(served, coming, Client.User, Rules, now);
  if (choice.Victim < 0) {
    Refuse(Client, Rules.MaxClients, choice.Refusal);
    return false;
  }
  const std::shared_ptr<tClientTraffic>& victim = traffic[size_t(choice.Victim)];
  std::lock_guard lock(victim->Lock);
  // Gone meanwhile: its place is free all the same.
  if (!victim->Client) return true;
  victim->Closing = true;
  // Closed on its connection's thread, at once or when its call is over; its client sees the
  // connection end.
  auto* client = static_cast<tRemoteClient*>(victim->Client);
  QMetaObject::invokeMethod(
      client, [client] { client->End(); }, Qt::QueuedConnection);
  if (choice.Reason == tPlaceReason::OverShare)
    Log(QStringLiteral("Клиент отключён: место отдано другому пользователю; %1: мест %2 при доле %3 (UserShare)")
            .arg(victim->User)
            .arg(choice.Held)
            .arg(Rules.UserPlaces));
  else
    Log(QStringLiteral("Клиент отключён: молчал %1 с, клиентов уже %2 (MaxClients)")
            .arg((now - victim->LastActive) / 1000)
            .arg(Rules.MaxClients));
  return true;
}

void tRemoteFront::incomingConnection(quintptr SocketDescriptor) {
  const qintptr descriptor = qintptr(SocketDescriptor);
  // The same user, root, a member of the service's group or an operator.
  mav::PeerCredentials peer;
  if (!mav::ReadPeerCredentials(int(descriptor), peer) || !mav::PeerTrusted(peer, {"mav", "mav-operators"})) {
    ::close(int(descriptor));
    return;
  }
  Enqueue({descriptor, nullptr, QStringLiteral("пользователь %1").arg(peer.uid)});
}

bool tRemoteFront::TcpSettings(uint16_t& Port, QByteArray& Key, std::string* Error) {
  auto settings = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine, "SOFTWARE\\MAV\\HdaGate");
  const int port = GateSetting("Port", 0);
  const std::string file = settings ? settings->ReadString("KeyFile", "") : "";
  if (port <= 0 || port > 65535 || file.empty()) {
    if (Error) *Error = "Port or KeyFile is not set";
    return false;
  }
  Port = uint16_t(port);
  return mav::ReadPskKeyFile(file, Key, Error);
}

bool tRemoteFront::StartTcp(uint16_t Port, const QByteArray& Key) {
  // Every peer may try; only one with the key gets through.
  tcp_ = std::make_unique<mav::PskServer>(Key, std::vector<QHostAddress>{QHostAddress(QHostAddress::Any)},
                                          [this](QSslSocket* Socket) { HandOver(Socket); });
  QHostAddress address(QHostAddress::Any);
  auto settings = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine, "SOFTWARE\\MAV\\HdaGate");
  if (const std::string text = settings ? settings->ReadString("ListenAddress", "") : ""; !text.empty())
    address = QHostAddress(QString::fromStdString(text));
  std::string error;
  const bool listening = !address.isNull() && tcp_->Listen(address, Port, &error);
  Log(QString::asprintf("0x%08X", unsigned(listening ? S_OK : mav::com::E_FAIL)));
  if (!listening) tcp_.reset();
  return listening;
}

uint16_t tRemoteFront::TcpPort() const { return tcp_ ? tcp_->Port() : 0; }

void tRemoteFront::HandOver(QAbstractSocket* Socket) {
  Socket->setParent(nullptr);
  // The holders of the key are one party to the server, whatever their addresses: one user.
  // Called while the socket still finishes its handshake: it waits for its place once that is over.
  QMetaObject::invokeMethod(
      this,
      [this, Socket] {
        Enqueue({-1, Socket, kKeyUser});
      },
      Qt::QueuedConnection);
}

}  // namespace nsApp
