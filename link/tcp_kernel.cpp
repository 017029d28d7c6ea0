/*
 * Connects a program to the message-kernel daemon and presents it as IWdServer and IWdPilot.
 * CreateKernel picks the route: a keyed channel to a named host, a loopback port or the local
 * socket. CreateKernelOverSocket then exchanges the hello. The server and its pilots share one
 * Connection, which sends each call as a request frame and waits for the reply with the same
 * number. Other frames queue as events and reach the sinks only while no call is waiting. A fault
 * or a timeout loses the connection for good, and the sinks are told of a stop and a shutdown.
 */
#include "link/tcp_kernel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QLocalSocket>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <map>

#include "link/kernel_frames.h"
#include "link/wd_part.h"
#include "platform/exceptions.h"
#include "platform/le_bytes.h"
#include "platform/log.h"
#include "platform/peer_credentials.h"
#include "platform/psk_channel.h"
#include "platform/registry.h"
#include "platform/runtime_dir.h"

namespace mav {

using namespace wdframe;

// The first source that has a value wins: the environment, the registry, then the fixed path. An
// empty value counts as unset, and a registry failure is logged and falls through to the default.
std::string KernelSocketPath() {
  if (const char* env = std::getenv("MAV_KERNEL_SOCKET"); env && *env) return env;
  try {
    if (auto key = Registry::OpenKeyReadOnly(RegistryRoot::LocalMachine, "Software\\MAV\\WTelvar")) {
      const std::string path = key->ReadString("LocalSocket");
      if (!path.empty()) return path;
    }
  } catch (...) {
    log::Caught("Чтение \"LocalSocket\" из реестра");
  }
  return "/run/mav/wtelvar";
}

namespace {

// The few calls the local and the TCP sockets spell differently.
void Abort(QIODevice* socket) {
  if (auto* local = qobject_cast<QLocalSocket*>(socket)) local->abort();
  else if (auto* tcp = qobject_cast<QAbstractSocket*>(socket)) tcp->abort();
}

bool Connected(QIODevice* socket) {
  if (auto* local = qobject_cast<QLocalSocket*>(socket)) return local->state() == QLocalSocket::ConnectedState;
  if (auto* tcp = qobject_cast<QAbstractSocket*>(socket)) return tcp->state() == QAbstractSocket::ConnectedState;
  return false;
}

class Connection : public std::enable_shared_from_this<Connection> {
public:
  explicit Connection(QIODevice* socket) : socket_(socket) {}
  // The handlers are cut off before the abort, which can emit signals itself. The deletion is left
  // to the event loop, because the last reference may go away while one of the socket's own
  // signals is being handled.
  ~Connection() {
    socket_->disconnect();
    Abort(socket_);
    socket_->deleteLater();
  }

  // Separate from the constructor, because weak_from_this is empty until a shared_ptr owns the
  // object. The handlers hold weak references, so the socket does not keep its connection alive.
  void Attach() {
    std::weak_ptr<Connection> weak = weak_from_this();
    QObject::connect(socket_, &QIODevice::readyRead, socket_, [weak] {
      if (auto self = weak.lock()) self->OnReadable();
    });
    const auto lost = [weak] {
      if (auto self = weak.lock()) self->MarkLost();
    };
    if (auto* local = qobject_cast<QLocalSocket*>(socket_)) QObject::connect(local, &QLocalSocket::disconnected, socket_, lost);
    else if (auto* tcp = qobject_cast<QAbstractSocket*>(socket_)) QObject::connect(tcp, &QAbstractSocket::disconnected, socket_, lost);
  }

  // A request and its reply body (result first); nullopt when the connection is gone.
  std::optional<std::vector<uint8_t>> Call(Kind kind, const std::vector<uint8_t>& body, int waitMs = kKernelCallWait) {
    return Call(kind, {std::span<const uint8_t>(body)}, waitMs);
  }

  //! The body is the parts one after another.
  std::optional<std::vector<uint8_t>> Call(Kind kind, std::initializer_list<std::span<const uint8_t>> parts,
                                           int waitMs = kKernelCallWait) {
    if (lost_) return std::nullopt;
    // Keeps the object alive if a handler run during the waits drops the last outside reference.
    // It is declared before leave, so it also outlives leave's use of the counter.
    auto self = shared_from_this();
    const uint32_t id = ++nextId_;
    WriteFrame(kind, id, parts);
    ++inCall_;
    // Lowers the depth on every way out, exceptions included; the outermost call then schedules
    // the events that came in while it waited.
    struct Leave {
      Connection& c;
      ~Leave() {
        if (--c.inCall_ == 0) c.ScheduleDelivery();
      }
    } leave{*this};
    QElapsedTimer clock;
    clock.start();
    while (true) {
      if (!ReadAvailable()) break;
      // Matched by number, not by position: a reply to another request stays queued.
      for (auto it = replies_.begin(); it != replies_.end(); ++it) {
        if (it->id == id) {
          auto reply = std::move(it->body);
          replies_.erase(it);
          return reply;
        }
      }
      if (lost_) break;
      // Pushes pending output on without blocking, since the event loop that would otherwise write
      // it is not running during this wait.
      if (socket_->bytesToWrite() > 0) socket_->waitForBytesWritten(0);
      const qint64 left = waitMs - clock.elapsed();
      if (left <= 0) break;
      // Waits in slices of at most 50 ms so that unsent output gets another push. With 120 ms left
      // and nothing arriving, the slices are about 50, 50 and 20; a slice that merely times out
      // goes on as long as the socket is connected.
      if (!socket_->waitForReadyRead(static_cast<int>(std::min<qint64>(left, 50))) && !Connected(socket_)) break;
    }
    // A timeout loses the connection too, so one unanswered request makes later calls return
    // nullopt at once.
    MarkLost();
    return std::nullopt;
  }

  void AddSink(uint32_t cookie, IWdPilotSink* sink) { sinks_[cookie] = sink; }
  void RemoveSink(uint32_t cookie) { sinks_.erase(cookie); }
  bool Lost() const { return lost_; }

  void SendAnswer(uint32_t id, int32_t result, const std::vector<uint8_t>& answer) {
    if (lost_) return;
    uint8_t head[4];
    StoreLe32(head, static_cast<uint32_t>(result));
    WriteFrame(Kind::Answer, id, {std::span<const uint8_t>(head), answer});
    socket_->waitForBytesWritten(0);
  }

private:
  // A frame whose body is the parts one after another, written without joining them first.
  void WriteFrame(Kind kind, uint32_t id, std::initializer_list<std::span<const uint8_t>> parts) {
    PutFrame(kind, id, parts, [this](const uint8_t* data, size_t size) {
      socket_->write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    });
  }

  // Takes what the socket holds into frames; false after a protocol fault.
  bool ReadAvailable() {
    const QByteArray data = socket_->readAll();
    decoder_.Feed(reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(data.size()));
    Frame frame;
    while (true) {
      const auto result = decoder_.Next(frame);
      if (result == Decoder::Result::NeedMore) return true;
      // Events decoded ahead of the fault stay queued and are delivered before the sinks hear of
      // the loss.
      if (result == Decoder::Result::Bad) {
        WdLog("bad frame from the kernel; connection closed");
        MarkLost();
        return false;
      }
      if (frame.kind == Kind::Reply) replies_.push_back(std::move(frame));
      else events_.push_back(std::move(frame));
    }
  }

  void OnReadable() {
    // A waiting Call reads the socket itself and schedules the delivery when it ends.
    if (inCall_ > 0) return;
    auto self = shared_from_this();
    ReadAvailable();
    Deliver();
  }

  void ScheduleDelivery() {
    if (events_.empty() && !lostPending_) return;
    std::weak_ptr<Connection> weak = weak_from_this();
    // The zero timer moves delivery to the event loop, so sinks run after the caller has its reply
    // and not from inside Call.
    QTimer::singleShot(0, socket_, [weak] {
      if (auto self = weak.lock()) self->Deliver();
    });
  }

  void Deliver() {
    // A sink may make calls or run an event loop of its own; delivering_ then stops a second
    // delivery from starting inside the first, and the outer loop goes on with the queue in order.
    if (inCall_ > 0 || delivering_) return;
    auto self = shared_from_this();
    delivering_ = true;
    while (!events_.empty() && inCall_ == 0) {
      Frame frame = std::move(events_.front());
      events_.pop_front();
      Dispatch(frame);
    }
    delivering_ = false;
    // The loss is reported once, and only after the events that arrived before it.
    if (lostPending_ && events_.empty() && inCall_ == 0) {
      lostPending_ = false;
      // Every attachment sees the kernel stop, then shut down.
      const auto sinks = sinks_;
      // Walks a copy, because a sink may remove itself or another during these calls; the lookup
      // skips a cookie that has gone meanwhile.
      for (const auto& [cookie, sink] : sinks) {
        if (sinks_.count(cookie)) sink->OnState(0);
      }
      for (const auto& [cookie, sink] : sinks) {
        if (sinks_.count(cookie)) sink->OnShutdown();
      }
    }
  }

  void Dispatch(const Frame& frame) {
    BodyReader reader(frame.body);
    const auto cookie = reader.U32();
    if (!cookie) return;
    const auto found = sinks_.find(*cookie);
    if (found == sinks_.end()) {
      // A request is answered even without a sink, so the kernel need not wait for an answer that
      // will not come; other events for an unknown cookie are dropped.
      if (frame.kind == Kind::Request) SendAnswer(frame.id, WD_E_FAIL, {});
      return;
    }
    IWdPilotSink* sink = found->second;
    switch (frame.kind) {
      case Kind::State:
        if (auto state = reader.I32()) sink->OnState(*state);
        break;
      case Kind::Shutdown:
        sink->OnShutdown();
        break;
      case Kind::Message: {
        const auto item = reader.U32();
        if (!item) return;
        const auto message = reader.RestView();
        // The message points into the frame's body, which lasts only for this call, so a sink must
        // copy what it wants to keep.
        sink->OnMessage(*item, static_cast<int32_t>(message.size()), message.data());
        break;
      }
      case Kind::Request: {
        const auto item = reader.U32();
        std::vector<uint8_t> answer;
        int32_t result = WD_E_FAIL;
        if (item) {
          const auto request = reader.RestView();
          if (IWdRequestSink* requests = sink->RequestSink()) {
            // An exception from the handler becomes a failure result, so the request still gets
            // its answer.
            try {
              result = requests->OnRequest(*item, static_cast<int32_t>(request.size()), request.data(), answer);
            } catch (...) {
              result = WD_E_FAIL;
            }
          }
        }
        // Bytes that a failing handler has already put into answer are left out.
        SendAnswer(frame.id, result, result == WD_S_OK ? answer : std::vector<uint8_t>{});
        break;
      }
      default:
        break;
    }
  }

  void MarkLost() {
    if (lost_) return;
    // Set before the abort, because the abort can emit disconnected, whose handler enters this
    // method again.
    lost_ = true;
    lostPending_ = true;
    Abort(socket_);
    ScheduleDelivery();
  }

  // Owned: the destructor aborts the socket and schedules its deletion.
  QIODevice* socket_;
  Decoder decoder_;
  uint32_t nextId_ = 0;
  // Depth of calls in progress; sinks are served only at zero.
  int inCall_ = 0;
  bool delivering_ = false;
  bool lost_ = false;
  // Set together with lost_, but cleared once the sinks have been told, while lost_ stays set.
  bool lostPending_ = false;
  std::deque<Frame> replies_;
  std::deque<Frame> events_;
  // The sinks are not owned: each must stay valid until its cookie is removed or the connection is
  // gone.
  std::map<uint32_t, IWdPilotSink*> sinks_;
};

// A missing reply, or one too short to hold a result, counts as WD_E_FAIL. Otherwise rest
// continues right after the result; it points into the reply, which must outlive it.
int32_t ResultOf(const std::optional<std::vector<uint8_t>>& reply, BodyReader* rest = nullptr) {
  if (!reply) return WD_E_FAIL;
  BodyReader reader(*reply);
  const auto result = reader.I32();
  if (!result) return WD_E_FAIL;
  if (rest) *rest = reader;
  return *result;
}

class TcpPilot : public IWdPilot {
public:
  TcpPilot(std::shared_ptr<Connection> connection, std::string name) : connection_(std::move(connection)), name_(std::move(name)) {}

  int32_t GetState(int32_t& state) override {
    const auto reply = connection_->Call(Kind::GetState, {});
    BodyReader rest({});
    const int32_t result = ResultOf(reply, &rest);
    if (result != WD_S_OK) return result;
    const auto value = rest.I32();
    if (!value) return WD_E_FAIL;
    state = *value;
    return WD_S_OK;
  }

  int32_t Advise(IWdPilotSink* sink, uint32_t& cookie) override {
    std::vector<uint8_t> body(name_.begin(), name_.end());
    const auto reply = connection_->Call(Kind::Advise, body);
    BodyReader rest({});
    const int32_t result = ResultOf(reply, &rest);
    if (result != WD_S_OK) return result;
    const auto value = rest.U32();
    if (!value || *value == 0) return WD_E_FAIL;
    cookie = *value;
    // Events for the new cookie that arrived during the call are still queued at this point, since
    // delivery waits for the event loop, so they will find the sink.
    connection_->AddSink(cookie, sink);
    return WD_S_OK;
  }

  int32_t Unadvise(uint32_t cookie) override {
    // The sink goes first, so that it gets no events from here on, whatever the daemon replies. On
    // a lost connection there is nobody left to tell, and that counts as success.
    connection_->RemoveSink(cookie);
    if (connection_->Lost()) return WD_S_OK;
    std::vector<uint8_t> body;
    PutU32(body, cookie);
    return ResultOf(connection_->Call(Kind::Unadvise, body));
  }

  int32_t Send(uint32_t cookie, uint32_t item, int32_t size, const uint8_t* buffer) override {
    // Leaves room for the header and the two fields ahead of the message: 1048576 - 9 - 8 =
    // 1048559 bytes at most. The decoder treats a longer frame as a protocol fault.
    if (size < 0 || static_cast<size_t>(size) > kMaxFrame - kHeaderSize - 8) return WD_E_FAIL;
    uint8_t head[8];
    StoreLe32(head, cookie);
    StoreLe32(head + 4, item);
    return ResultOf(connection_->Call(Kind::Send, {std::span<const uint8_t>(head), std::span<const uint8_t>(buffer, static_cast<size_t>(size))}));
  }

private:
  std::shared_ptr<Connection> connection_;
  std::string name_;
};

class TcpServer : public IWdServer {
public:
  explicit TcpServer(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

  std::shared_ptr<IWdPilot> GetPartner(const std::string& name) override {
    if (name.empty() || name.size() > kMaxName) return nullptr;
    std::vector<uint8_t> body(name.begin(), name.end());
    if (ResultOf(connection_->Call(Kind::GetPartner, body)) != WD_S_OK) return nullptr;
    // The pilot holds the connection itself, so it keeps working after the server object is gone.
    return std::make_shared<TcpPilot>(connection_, name);
  }

private:
  std::shared_ptr<Connection> connection_;
};

// What the texts of a daemon of this computer that is not running tell to do.
constexpr char kKernelStartAdvice[] = "Запустите службу wtelvar: systemctl start wtelvar";

// Why connecting to the daemon failed, in our own words (Qt's texts are English), and whether
// nobody listens there yet.
struct ConnectFailure {
  std::string reason;
  bool notRunning = false;
};

// A missing socket and a refused connection count as a daemon that is not running, which makes
// ThrowConnectFailure add the advice to start it.
ConnectFailure LocalFailure(QLocalSocket::LocalSocketError error) {
  switch (error) {
    case QLocalSocket::ServerNotFoundError: return {"сокет не найден", true};
    case QLocalSocket::ConnectionRefusedError: return {"сокет не принимает соединения", true};
    case QLocalSocket::SocketAccessError: return {"нет доступа к сокету"};
    case QLocalSocket::SocketTimeoutError: return {"время ожидания соединения истекло"};
    default: return {"сбой соединения (код " + std::to_string(static_cast<int>(error)) + ")"};
  }
}

ConnectFailure TcpFailure(QAbstractSocket::SocketError error) {
  switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return {"порт не принимает соединения", true};
    case QAbstractSocket::SocketAccessError: return {"нет доступа к порту"};
    case QAbstractSocket::SocketTimeoutError: return {"время ожидания соединения истекло"};
    default: return {"сбой соединения (код " + std::to_string(static_cast<int>(error)) + ")"};
  }
}

[[noreturn]] void ThrowConnectFailure(const std::string& where, const ConnectFailure& failure) {
  if (failure.notRunning)
    throw EWDKernelError("WTelvar не запущен (" + where + "): " + failure.reason + ". " + kKernelStartAdvice, 794,
                         true);
  throw EWDKernelError("WTelvar недоступен (" + where + "): " + failure.reason, 794);
}

}  // namespace

// Takes over a connected socket: the Connection disposes of it, also when the hello fails and this
// throws. The wait covers the hello only; later calls use their own default.
std::shared_ptr<IWdServer> CreateKernelOverSocket(QIODevice* socket, int waitMs, const std::string& where) {
  auto connection = std::make_shared<Connection>(socket);
  connection->Attach();
  if (ResultOf(connection->Call(Kind::Hello, HelloBody(), waitMs)) != WD_S_OK)
    throw EWDKernelError("WTelvar не ответил на приветствие (" + where + ")", 794);
  return std::make_shared<TcpServer>(connection);
}

// Accepts root, the user of this process, an owner from TrustedSocketOwners, and last the account
// named in the registry, which is read only when the others do not match. A setting that is empty
// or can't be read means no.
bool KernelDaemonTrusted(uid_t uid) {
  if (uid == 0 || uid == ::geteuid()) return true;
  for (const uid_t owner : TrustedSocketOwners())
    if (owner == uid) return true;
  std::string user;
  try {
    if (auto key = Registry::OpenKeyReadOnly(RegistryRoot::LocalMachine, "Software\\MAV\\WTelvar"))
      user = key->ReadString("DaemonUser");
  } catch (const std::exception& e) {
    WdLog(std::string("the kernel's settings cannot be read: ") + e.what());
  }
  if (user.empty()) return false;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  // getpwnam_r returns 0 for an account that does not exist as well, so found has to be tested
  // too.
  return ::getpwnam_r(user.c_str(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_uid == uid;
}

std::shared_ptr<IWdServer> CreateKernel(const std::string& host) {
  // One clock spans connecting and the hello: what connecting has used is taken off the hello's
  // wait, which keeps at least 1 ms.
  QElapsedTimer clock;
  clock.start();
  if (!host.empty()) {
    std::string name = host;
    // The lowest of three choices: a valid PeerPort from the registry replaces it, and a port
    // written in host replaces both.
    uint16_t port = static_cast<uint16_t>(kDefaultKernelPort + 1);
    std::string keyFile;
    try {
      if (auto key = Registry::OpenKeyReadOnly(RegistryRoot::LocalMachine, "Software\\MAV\\WTelvar")) {
        const int32_t peerPort = key->ReadInteger("PeerPort", 0);
        if (peerPort > 0 && peerPort < 65536) port = static_cast<uint16_t>(peerPort);
        keyFile = key->ReadString("KeyFile");
      }
    } catch (...) {
      log::Caught("Чтение \"PeerPort\" и \"KeyFile\" из реестра");
    }
    // Only a single colon sets off a port: "node:5000" gives node and 5000, while "::1" has more
    // than one and stays whole.
    if (const auto colon = name.rfind(':'); colon != std::string::npos && name.find(':') == colon) {
      const int explicitPort = std::atoi(name.c_str() + colon + 1);
      // atoi gives 0 for text that does not start with a number, so "node:" and "node:x" are
      // refused here as well.
      if (explicitPort <= 0 || explicitPort >= 65536) throw EWDKernelError("Недопустимый адрес WTelvar \"" + host + "\"", 805);
      port = static_cast<uint16_t>(explicitPort);
      name.resize(colon);
    }
    QByteArray secret;
    std::string error;
    // Without a key no connection is attempted. The file is not read when its name is empty, so
    // error then stays empty and the message carries no detail.
    if (keyFile.empty() || !ReadPskKeyFile(keyFile, secret, &error))
      throw EWDKernelError("WTelvar на \"" + host + "\": нет ключа канала" + (error.empty() ? std::string() : " (" + error + ")"), 813);
    PskConnectResult result = PskConnectResult::Unreachable;
    auto socket = ConnectPskChannel(QString::fromStdString(name), port, secret, 2 * kKernelConnectWait, result, &error);
    if (!socket) {
      const int32_t status = result == PskConnectResult::Refused ? 814 : result == PskConnectResult::BadKey ? 812 : 794;
      throw EWDKernelError("WTelvar на \"" + host + "\" недоступен: " + error, status);
    }
    const int left = std::max(1, 2 * kKernelConnectWait - static_cast<int>(clock.elapsed()));
    return CreateKernelOverSocket(socket.release(), left, host);
  }
  if (const char* env = std::getenv("MAV_KERNEL_PORT"); env && *env) {
    // The loopback program port, when a program is told to use it.
    const int port = std::atoi(env);
    if (port <= 0 || port >= 65536) throw EWDKernelError("Недопустимый порт WTelvar \"" + std::string(env) + "\"", 805);
    auto* socket = new QTcpSocket();
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<uint16_t>(port));
    if (!socket->waitForConnected(kKernelConnectWait)) {
      // Taken before the delete, since the reason comes from the socket.
      const ConnectFailure failure = TcpFailure(socket->error());
      delete socket;
      ThrowConnectFailure("127.0.0.1:" + std::to_string(port), failure);
    }
    // Small request and answer frames go out at once, not after the peer's delayed acknowledgement.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const int left = std::max(1, kKernelConnectWait - static_cast<int>(clock.elapsed()));
    return CreateKernelOverSocket(socket, left, "127.0.0.1:" + std::to_string(port));
  }
  const std::string path = KernelSocketPath();
  // Where another user could have put a socket first, it may not be the daemon's.
  std::string where;
  const auto owners = TrustedSocketOwners();
  const std::string unsafe = "Небезопасный сокет WTelvar (" + path + "): ";
  // Checked before connecting. A place that can't be read is not refused here: the connection
  // attempt below reports its own error, and the account at the other end is still examined.
  switch (CheckSocketPlace(path, owners, owners, &where)) {
    case SocketPlaceFault::ForeignFolder: throw EWDKernelError(unsafe + "папка " + where + " принадлежит чужому пользователю", 794);
    case SocketPlaceFault::OpenFolder: throw EWDKernelError(unsafe + "в папку " + where + " могут писать все", 794);
    case SocketPlaceFault::ForeignSocket: throw EWDKernelError(unsafe + "сокет принадлежит чужому пользователю", 794);
    case SocketPlaceFault::None:
    case SocketPlaceFault::Unreadable: break;
  }
  auto* socket = new QLocalSocket();
  socket->connectToServer(QString::fromStdString(path));
  if (!socket->waitForConnected(kKernelConnectWait)) {
    const ConnectFailure failure = LocalFailure(socket->error());
    delete socket;
    ThrowConnectFailure(path, failure);
  }
  // Whoever answers must be a daemon the system trusts, whatever the socket's file says.
  PeerCredentials peer;
  // Runs before the hello, so nothing has been sent yet to a peer that fails it. A peer whose
  // account can't be read is refused like a foreign one.
  const bool known = ReadPeerCredentials(static_cast<int>(socket->socketDescriptor()), peer);
  if (!known || !KernelDaemonTrusted(peer.uid)) {
    delete socket;
    throw EWDKernelError(unsafe + (known ? "его обслуживает чужой пользователь (uid " + std::to_string(peer.uid) + ")"
                                         : "неизвестно, кто его обслуживает"),
                         794);
  }
  const int left = std::max(1, kKernelConnectWait - static_cast<int>(clock.elapsed()));
  return CreateKernelOverSocket(socket, left, path);
}

}  // namespace mav
