#include "kernel/kernel_daemon.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "link/tcp_kernel.h"
#include "link/wd_itf.h"
#include "platform/kept.h"
#include "platform/le_bytes.h"
#include "platform/log.h"
#include "platform/peer_credentials.h"
#include "platform/psk_channel.h"
#include "platform/registry.h"
#include "platform/runtime_dir.h"

namespace mav {

using namespace wdframe;

namespace {

constexpr char kSettingsKey[] = "Software\\MAV\\WTelvar";
constexpr int32_t kAnsConnect = 0x10004;
constexpr int32_t kAnsDisconnect = 0x10005;
constexpr int32_t kAnsData = 0x10006;
constexpr size_t kMaxNodes = 4096;
constexpr int kHelloWait = 5000;
constexpr int32_t kStatusNoKey = 813;
constexpr int32_t kStatusBadAddress = 805;
constexpr int32_t kStatusWrongKey = 812;
constexpr int32_t kStatusRefused = 814;

void Log(const std::string& text) { KernelLog().Write(log::Level::Info, text); }

int32_t Le32(const uint8_t* p) { return static_cast<int32_t>(LoadLe32(p)); }

std::vector<uint8_t> Words(std::initializer_list<int32_t> words) {
  std::vector<uint8_t> bytes;
  for (int32_t w : words) PutU32(bytes, static_cast<uint32_t>(w));
  return bytes;
}

void Abort(QIODevice* socket) {
  if (auto* local = qobject_cast<QLocalSocket*>(socket)) local->abort();
  else if (auto* tcp = qobject_cast<QAbstractSocket*>(socket)) tcp->abort();
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::string item;
  for (char c : text + ",") {
    if (c == ',' || c == ';' || c == ' ') {
      if (!item.empty()) items.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  return items;
}

}  // namespace

log::Logger& KernelLog() {
  // Kept: threads may write after main returns.
  static auto* logger = Keep(new log::Logger(
      std::make_shared<log::StreamSink>([](const log::Entry& e) { return "wtelvar: " + std::string(e.text); })));
  return *logger;
}

KernelSettings KernelSettings::Read() {
  KernelSettings s;
  s.localSocket = KernelSocketPath();
  bool listenSet = false, peerSet = false;
  try {
    if (auto key = Registry::OpenKeyReadOnly(RegistryRoot::LocalMachine, kSettingsKey)) {
      if (const auto address = key->ReadString("ListenAddress"); !address.empty()) {
        s.listenAddress = QHostAddress(QString::fromStdString(address));
        listenSet = true;
      }
      if (const int32_t port = key->ReadInteger("Port", 0); port > 0 && port < 65536) {
        s.port = static_cast<uint16_t>(port);
        s.tcp = true;
      }
      s.nodeAddress = key->ReadInteger("NodeAddress", s.nodeAddress);
      if (const int32_t wait = key->ReadInteger("RequestTimeout", 0); wait > 0) s.requestTimeoutMs = wait;
      if (const auto address = key->ReadString("PeerAddress"); !address.empty()) {
        s.peerAddress = QHostAddress(QString::fromStdString(address));
        peerSet = true;
      }
      if (const int32_t port = key->ReadInteger("PeerPort", 0); port > 0 && port < 65536) s.peerPort = static_cast<uint16_t>(port);
      s.allowedPeers = SplitList(key->ReadString("AllowedPeers"));
      s.keyFile = key->ReadString("KeyFile");
      if (const int32_t wait = key->ReadInteger("PeerConnectTimeout", 0); wait > 0) s.peerConnectTimeoutMs = wait;
      for (const auto& group : SplitList(key->ReadString("ServerGroups"))) s.serverGroups.push_back(group);
      if (const int32_t bytes = key->ReadInteger("MaxQueuedOutput", 0); bytes > 0) s.maxQueuedOutput = bytes;
      if (const int32_t n = key->ReadInteger("MaxAttachments", 0); n > 0) s.maxAttachments = n;
    }
    if (auto routes = Registry::OpenKeyReadOnly(RegistryRoot::LocalMachine, std::string(kSettingsKey) + "\\Routes")) {
      for (const auto& name : routes->GetValueNames()) {
        int value = 0;
        if (TryStrToInt(name, value)) s.routes[value] = routes->ReadString(name);
      }
    }
  } catch (const std::exception& e) {
    Log(std::string("settings: ") + e.what());
  }
  if (const char* env = std::getenv("MAV_KERNEL_PORT"); env && *env) {
    const int port = std::atoi(env);
    if (port >= 0 && port < 65536) {
      s.port = static_cast<uint16_t>(port);
      s.tcp = true;
    }
  }
  if (peerSet) s.sourceAddress = s.peerAddress;
  else if (listenSet) s.sourceAddress = s.listenAddress;
  return s;
}

struct KernelDaemon::Conn {
  QIODevice* socket = nullptr;
  Decoder decoder;
  bool hello = false;
  bool remote = false;
  bool closing = false;
  // Dropped for what waits for it: nothing more is written, the close follows.
  bool overflow = false;
  // May register servers and announce nodes: a trusted user on the local socket.
  bool mayServe = false;
  PeerCredentials peer;
  std::map<uint32_t, std::string> partners;  // cookie -> partner name
  std::vector<int32_t> nodes;                // announced by a server partner
  struct Registration {
    uint32_t cookie;
    uint32_t item;
    int32_t serverId;
  };
  std::vector<Registration> registrations;
};

struct KernelDaemon::Session {
  int32_t number = 0;
  Conn* client = nullptr;
  uint32_t clientCookie = 0;
  uint32_t clientItem = 0;
  Conn* server = nullptr;
  uint32_t serverCookie = 0;
  uint32_t serverItem = 0;
  bool connected = false;
  int32_t pending = 0;  // the client command waiting for its server's reply
  uint32_t request = 0;
  std::unique_ptr<QTimer> timer;
  Remote* remote = nullptr;  // forwarded to another kernel
};

// A link to another kernel's peer port that carries forwarded sessions as its "SESSION" client.
struct KernelDaemon::Remote {
  enum class State { Connecting, Hello, Advising, Ready };
  std::string target;
  State state = State::Connecting;
  std::unique_ptr<PskConnector> connector;
  std::unique_ptr<QSslSocket> socket;
  Decoder decoder;
  uint32_t cookie = 0;
  uint32_t nextId = 0;
  uint32_t helloId = 0, adviseId = 0;
  // Sends not answered yet: request number -> session.
  std::map<uint32_t, int32_t> sends;
  // Messages of sessions waiting for the link: session, message.
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> waiting;
  QTimer timer;
  bool lost = false;
};

KernelDaemon::KernelDaemon(KernelSettings settings, QObject* parent) : QObject(parent), settings_(std::move(settings)) {}

KernelDaemon::~KernelDaemon() {
  sessions_.clear();
  remotes_.clear();
  for (auto& [key, conn] : conns_) {
    conn->socket->disconnect();
    Abort(conn->socket);
    conn->socket->deleteLater();
  }
}

bool KernelDaemon::Listen(std::string* error) {
  // The local socket: every local user may attach; who may serve is read from each peer.
  const std::filesystem::path path(settings_.localSocket);
  if (path.empty() || !path.is_absolute()) {
    if (error) *error = "the local socket needs an absolute path: " + settings_.localSocket;
    return false;
  }
  std::error_code ec;
  const auto dir = path.parent_path();
  if (!std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    // Others may only pass through to the socket; the service's group may look in.
    ::chmod(dir.c_str(), 0751);
    if (const struct group* mav = ::getgrnam("mav")) (void)!::chown(dir.c_str(), static_cast<uid_t>(-1), mav->gr_gid);
  }
  // Where another user could put a socket first, programs could end up talking to theirs.
  std::string where;
  uid_t owner = 0;
  const std::string unsafe = "unsafe local socket " + settings_.localSocket + ": ";
  switch (CheckSocketPlace(settings_.localSocket, TrustedSocketOwners(), {::geteuid()}, &where, &owner)) {
    case SocketPlaceFault::ForeignFolder:
      if (error)
        *error = unsafe + "the folder " + where + " belongs to user " + std::to_string(owner) +
                 ", not to root, the services' user or this daemon's";
      return false;
    case SocketPlaceFault::OpenFolder:
      if (error) *error = unsafe + "others may write the folder " + where + " (chmod o-w, or +t to share it)";
      return false;
    case SocketPlaceFault::ForeignSocket:
      if (error)
        *error = unsafe + "it belongs to user " + std::to_string(owner) +
                 ", not to this daemon's; remove it or set another LocalSocket";
      return false;
    case SocketPlaceFault::None:
    case SocketPlaceFault::Unreadable:
      // Listening says what is wrong with a place that cannot be examined.
      break;
  }
  // A socket another daemon still serves is not taken over, even one too busy to take a connection.
  if (mav::LocalSocketServed(settings_.localSocket)) {
    if (error) *error = "another daemon serves " + settings_.localSocket;
    return false;
  }
  local_ = std::make_unique<QLocalServer>();
  local_->setSocketOptions(QLocalServer::WorldAccessOption);
  QLocalServer::removeServer(QString::fromStdString(settings_.localSocket));
  QObject::connect(local_.get(), &QLocalServer::newConnection, this, [this] { AcceptLocal(); });
  if (!local_->listen(QString::fromStdString(settings_.localSocket))) {
    if (error) *error = settings_.localSocket + ": " + local_->errorString().toStdString();
    return false;
  }
  if (settings_.tcp) {
    if (!settings_.listenAddress.isLoopback()) {
      // Programs attach there without credentials, so only this computer may reach this port.
      if (error) *error = "the program port listens on loopback only: " + settings_.listenAddress.toString().toStdString();
      return false;
    }
    server_ = std::make_unique<QTcpServer>();
    QObject::connect(server_.get(), &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_->nextPendingConnection()) {
        // Small request and answer frames go out at once, not after the peer's delayed acknowledgement.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        Accept(socket, Origin::Tcp);
      }
    });
    if (!server_->listen(settings_.listenAddress, settings_.port)) {
      if (error) *error = server_->errorString().toStdString();
      return false;
    }
  }
  if (settings_.peerPort != 0) {
    QByteArray key;
    std::string keyError;
    if (settings_.keyFile.empty() || !ReadPskKeyFile(settings_.keyFile, key, &keyError)) {
      if (error) *error = "peer port without a usable key: " + (keyError.empty() ? std::string("no KeyFile") : keyError);
      return false;
    }
    std::vector<QHostAddress> allowed;
    for (const auto& peer : settings_.allowedPeers) allowed.emplace_back(QString::fromStdString(peer));
    peers_ = std::make_unique<PskServer>(key, allowed, [this](QSslSocket* socket) {
      socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
      Accept(socket, Origin::Peer);
    });
    if (!peers_->Listen(settings_.peerAddress, settings_.peerPort, error)) return false;
  }
  return true;
}

uint16_t KernelDaemon::Port() const { return server_ ? server_->serverPort() : 0; }
uint16_t KernelDaemon::PeerPort() const { return peers_ ? peers_->Port() : 0; }

void KernelDaemon::AcceptLocal() {
  while (QLocalSocket* socket = local_->nextPendingConnection()) {
    PeerCredentials peer;
    if (!ReadPeerCredentials(static_cast<int>(socket->socketDescriptor()), peer)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    Accept(socket, Origin::Local);
    for (auto& [key, conn] : conns_) {
      if (conn->socket != socket) continue;
      conn->peer = peer;
      conn->mayServe = PeerTrusted(peer, settings_.serverGroups);
    }
  }
}

void KernelDaemon::Accept(QIODevice* socket, Origin origin) {
  auto conn = std::make_unique<Conn>();
  conn->socket = socket;
  conn->remote = origin == Origin::Peer;
  Conn* c = conn.get();
  conns_[c] = std::move(conn);
  socket->setParent(nullptr);
  QObject::connect(socket, &QIODevice::readyRead, this, [this, c] { OnReadable(c); });
  if (auto* local = qobject_cast<QLocalSocket*>(socket))
    QObject::connect(local, &QLocalSocket::disconnected, this, [this, c] { Close(c, nullptr); });
  else if (auto* tcp = qobject_cast<QAbstractSocket*>(socket))
    QObject::connect(tcp, &QAbstractSocket::disconnected, this, [this, c] { Close(c, nullptr); });
  // A connection that does not say hello in time goes.
  QTimer::singleShot(kHelloWait, socket, [this, c] {
    if (conns_.count(c) && !c->hello) Close(c, "no hello in time");
  });
  if (socket->bytesAvailable() > 0) QTimer::singleShot(0, this, [this, c] {
      if (conns_.count(c)) OnReadable(c);
    });
}

void KernelDaemon::OnReadable(Conn* conn) {
  if (!conns_.count(conn) || conn->closing) return;
  const QByteArray data = conn->socket->readAll();
  conn->decoder.Feed(reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(data.size()));
  Frame frame;
  while (conns_.count(conn) && !conn->closing) {
    const auto result = conn->decoder.Next(frame);
    if (result == Decoder::Result::NeedMore) return;
    if (result == Decoder::Result::Bad) return Close(conn, "bad frame");
    OnFrame(conn, frame);
  }
}

void KernelDaemon::Write(Conn* conn, Kind kind, uint32_t id, const std::vector<uint8_t>& body) {
  Write(conn, kind, id, {std::span<const uint8_t>(body)});
}

void KernelDaemon::Write(Conn* conn, Kind kind, uint32_t id, std::initializer_list<std::span<const uint8_t>> parts) {
  if (conn->closing || conn->overflow) return;
  // An answer passes through without being joined.
  PutFrame(kind, id, parts, [conn](const uint8_t* data, size_t size) {
    conn->socket->write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  });
  if (conn->socket->bytesToWrite() <= settings_.maxQueuedOutput) return;
  // A program that does not read what it asked for: dropped, from the event loop.
  conn->overflow = true;
  QTimer::singleShot(0, this, [this, conn] {
    if (conns_.count(conn))
      Close(conn, ("more than " + std::to_string(settings_.maxQueuedOutput) + " bytes wait for the program (uid " +
                   std::to_string(conn->peer.uid) + ")").c_str());
  });
}

void KernelDaemon::Reply(Conn* conn, uint32_t id, int32_t result, const std::vector<uint8_t>& extra) {
  std::vector<uint8_t> body;
  PutU32(body, static_cast<uint32_t>(result));
  PutBytes(body, extra.data(), extra.size());
  Write(conn, Kind::Reply, id, body);
}

void KernelDaemon::Message(Conn* conn, uint32_t cookie, uint32_t item, std::span<const uint8_t> message,
                           std::span<const uint8_t> more) {
  uint8_t head[8];
  StoreLe32(head, cookie);
  StoreLe32(head + 4, item);
  Write(conn, Kind::Message, 0, {std::span<const uint8_t>(head), message, more});
}

void KernelDaemon::OnFrame(Conn* conn, const Frame& frame) {
  if (!conn->hello) {
    if (frame.kind != Kind::Hello || !CheckHello(frame.body)) return Close(conn, "no hello");
    conn->hello = true;
    return Reply(conn, frame.id, WD_S_OK, Words({1}));
  }
  BodyReader reader(frame.body);
  switch (frame.kind) {
    case Kind::GetPartner:
    case Kind::Advise: {
      const auto name = NameOf(frame.body);
      // A peer of another computer is a session client and nothing else.
      if (!name || (conn->remote && *name != "SESSION")) return Reply(conn, frame.id, WD_E_FAIL);
      if (frame.kind == Kind::GetPartner) return Reply(conn, frame.id, WD_S_OK);
      if (static_cast<int>(conn->partners.size()) >= settings_.maxAttachments) {
        Log("attachment refused: the connection holds " + std::to_string(conn->partners.size()));
        return Reply(conn, frame.id, WD_E_FAIL);
      }
      const uint32_t cookie = ++nextCookie_ == 0 ? ++nextCookie_ : nextCookie_;
      conn->partners[cookie] = *name;
      return Reply(conn, frame.id, WD_S_OK, Words({static_cast<int32_t>(cookie)}));
    }
    case Kind::Unadvise: {
      const auto cookie = reader.U32();
      if (!cookie || !conn->partners.count(*cookie)) return Reply(conn, frame.id, WD_E_FAIL);
      DropAttachment(conn, *cookie);
      if (conns_.count(conn)) Reply(conn, frame.id, WD_S_OK);
      return;
    }
    case Kind::GetState:
      return Reply(conn, frame.id, WD_S_OK, Words({1}));
    case Kind::Send: {
      const auto cookie = reader.U32();
      const auto item = reader.U32();
      if (!cookie || !item) return Close(conn, "short send");
      const auto partner = conn->partners.find(*cookie);
      if (partner == conn->partners.end()) return Reply(conn, frame.id, WD_E_FAIL);
      const std::string name = partner->second;
      const auto message = reader.Rest();
      if (name == "SESSIONSERVER" && message.size() >= 8 && !conn->mayServe) {
        const int32_t command = Le32(message.data());
        if (command == kMsgRegister || command == kMsgAnnounceNodes) {
          Log("server registration refused: " + std::string(conn->remote ? "a peer kernel" : "uid " + std::to_string(conn->peer.uid) + " pid " + std::to_string(conn->peer.pid)) +
              (command == kMsgRegister ? " asked for server " + std::to_string(Le32(message.data() + 4)) : " announced nodes"));
          return Reply(conn, frame.id, WD_E_ACCESSDENIED);
        }
      }
      Reply(conn, frame.id, WD_S_OK);
      if (message.size() < 8) return;  // shorter than the partner prefix
      if (name == "SESSION") FromClient(conn, *cookie, *item, message);
      else if (name == "SESSIONSERVER") FromServer(conn, *cookie, *item, message);
      return;
    }
    case Kind::Answer:
      return OnAnswer(conn, frame.id, frame.body);
    default:
      return Close(conn, "unexpected frame");
  }
}

void KernelDaemon::FromServer(Conn* conn, uint32_t cookie, uint32_t item, const std::vector<uint8_t>& message) {
  const int32_t command = Le32(message.data());
  const int32_t value = Le32(message.data() + 4);
  auto& regs = conn->registrations;
  switch (command) {
    case kMsgRegister:
      std::erase_if(regs, [&](const Conn::Registration& r) { return r.serverId == value; });
      regs.push_back({cookie, item, value});
      break;
    case kMsgUnregister:
      std::erase_if(regs, [&](const Conn::Registration& r) { return r.serverId == value; });
      break;
    case kMsgAnnounceNodes: {
      if (value < 0 || static_cast<size_t>(value) > kMaxNodes || message.size() < 8 + 4 * size_t(value)) return;
      conn->nodes.clear();
      for (int32_t i = 0; i < value; ++i) conn->nodes.push_back(Le32(message.data() + 8 + 4 * i));
      break;
    }
    default:
      break;
  }
}

KernelDaemon::Session* KernelDaemon::FindSession(Conn* client, uint32_t cookie, uint32_t item) {
  for (auto& [number, s] : sessions_) {
    if (s->client == client && s->clientCookie == cookie && s->clientItem == item) return s.get();
  }
  return nullptr;
}

void KernelDaemon::AnswerClient(Conn* conn, uint32_t cookie, uint32_t item, int32_t command, int32_t status, const uint8_t* data, size_t size) {
  if (!conns_.count(conn)) return;
  const auto words = Words({command, status});
  Message(conn, cookie, item, words, std::span<const uint8_t>(data, size));
}

void KernelDaemon::FromClient(Conn* conn, uint32_t cookie, uint32_t item, const std::vector<uint8_t>& message) {
  const int32_t command = Le32(message.data());
  Session* session = FindSession(conn, cookie, item);
  if (session && session->remote && command != kAnsConnect) {
    // The far kernel answers; a disconnect ends the session here when its answer comes.
    return RemoteSend(session->remote, session->number, message);
  }
  switch (command) {
    case 0x10004: {
      if (message.size() < 24) return AnswerClient(conn, cookie, item, kAnsConnect, kStatusBadLength);
      const int32_t serverId = Le32(message.data() + 12);
      const int32_t node = Le32(message.data() + 16);
      const int32_t length = Le32(message.data() + 20);
      if (length < 0 || message.size() - 24 < static_cast<size_t>(length)) return AnswerClient(conn, cookie, item, kAnsConnect, kStatusBadLength);
      if (session && session->remote) {
        RemoteSend(session->remote, session->number, Words({0x10005, 0}));
        sessions_.erase(session->number);
      } else if (session) {
        EndSession(session->number, kMsgEndSession);
      }

      Conn* server = nullptr;
      const Conn::Registration* reg = nullptr;
      bool nodeKnown = false;
      for (auto& [key, c] : conns_) {
        const bool serves = std::find(c->nodes.begin(), c->nodes.end(), node) != c->nodes.end();
        const bool ownNode = node == settings_.nodeAddress && c->nodes.empty();
        if (!serves && !ownNode) continue;
        nodeKnown = nodeKnown || serves || ownNode;
        for (const auto& r : c->registrations) {
          if (r.serverId == serverId && !reg) server = c.get(), reg = &r;
        }
      }
      if (!reg) {
        if (node == settings_.nodeAddress || nodeKnown) return AnswerClient(conn, cookie, item, kAnsConnect, kStatusNoServer);
        const auto route = settings_.routes.find(node);
        // A forwarded session is delivered here only: no further forwarding.
        if (route == settings_.routes.end() || conn->remote) return AnswerClient(conn, cookie, item, kAnsConnect, kStatusNoRoute);
        return Forward(conn, cookie, item, message, route->second);
      }
      auto s = std::make_unique<Session>();
      s->number = ++nextSession_ <= 0 ? (nextSession_ = 1) : nextSession_;
      s->client = conn;
      s->clientCookie = cookie;
      s->clientItem = item;
      s->server = server;
      s->serverCookie = reg->cookie;
      s->serverItem = reg->item;
      s->pending = kAnsConnect;
      Session& ref = *s;
      sessions_[s->number] = std::move(s);
      return SendRequest(ref, kMsgConnect, message.data() + 24, static_cast<size_t>(length));
    }
    case 0x10003:
      if (!session || !session->connected) return AnswerClient(conn, cookie, item, kAnsData, kStatusNoSession);
      if (session->pending) return AnswerClient(conn, cookie, item, kAnsData, kStatusBusy);
      session->pending = kAnsData;
      return SendRequest(*session, kMsgData, message.data() + 8, message.size() - 8);
    case 0x10007:
    case 0x10005:
      if (!session) return AnswerClient(conn, cookie, item, kAnsDisconnect, kStatusNoSession);
      EndSession(session->number, command == 0x10007 ? kMsgEndExchange : kMsgEndSession);
      return AnswerClient(conn, cookie, item, kAnsDisconnect, 1);
    default:
      return AnswerClient(conn, cookie, item, command, kStatusUnknownCommand);
  }
}

void KernelDaemon::SendRequest(Session& session, int32_t message, const uint8_t* data, size_t size) {
  const uint32_t id = ++nextRequest_ == 0 ? ++nextRequest_ : nextRequest_;
  session.request = id;
  requests_[id] = session.number;
  std::vector<uint8_t> body;
  PutU32(body, session.serverCookie);
  PutU32(body, session.serverItem);
  PutU32(body, static_cast<uint32_t>(message));
  PutU32(body, static_cast<uint32_t>(session.number));
  PutBytes(body, data, size);
  Write(session.server, Kind::Request, id, body);
  session.timer = std::make_unique<QTimer>();
  session.timer->setSingleShot(true);
  const int32_t number = session.number;
  QObject::connect(session.timer.get(), &QTimer::timeout, this, [this, number] { FailSession(number, kStatusNoReply); });
  session.timer->start(settings_.requestTimeoutMs);
}

void KernelDaemon::OnAnswer(Conn* conn, uint32_t id, const std::vector<uint8_t>& body) {
  const auto found = requests_.find(id);
  if (found == requests_.end()) return;  // late or unknown: dropped
  const int32_t number = found->second;
  requests_.erase(found);
  const auto it = sessions_.find(number);
  if (it == sessions_.end() || it->second->server != conn || it->second->request != id) return;
  Session& s = *it->second;
  s.timer.reset();
  s.request = 0;
  BodyReader reader(body);
  const auto result = reader.I32();
  const auto answer = reader.RestView();
  if (!result || *result != WD_S_OK || answer.size() < 4) return FailSession(number, kStatusServerFailed);
  const int32_t word = Le32(answer.data());
  if (word != 1) return FailSession(number, word == 0 ? kStatusServerFailed : word);
  const int32_t command = s.pending;
  s.pending = 0;
  if (command == kAnsConnect) s.connected = true;
  AnswerClient(s.client, s.clientCookie, s.clientItem, command, 1, answer.data() + 4, answer.size() - 4);
}

void KernelDaemon::FailSession(int32_t number, int32_t status, bool tellServer) {
  const auto it = sessions_.find(number);
  if (it == sessions_.end()) return;
  std::unique_ptr<Session> s = std::move(it->second);
  sessions_.erase(it);
  if (s->request) requests_.erase(s->request);
  const int32_t command = s->pending ? s->pending : kAnsDisconnect;
  if (tellServer && s->server && conns_.count(s->server)) Message(s->server, s->serverCookie, s->serverItem, Words({kMsgEndSession, number}));
  if (s->client) AnswerClient(s->client, s->clientCookie, s->clientItem, command, status);
}

void KernelDaemon::EndSession(int32_t number, int32_t message) {
  const auto it = sessions_.find(number);
  if (it == sessions_.end()) return;
  std::unique_ptr<Session> s = std::move(it->second);
  sessions_.erase(it);
  if (s->request) requests_.erase(s->request);
  if (s->server && conns_.count(s->server)) Message(s->server, s->serverCookie, s->serverItem, Words({message, number}));
}

void KernelDaemon::DropAttachment(Conn* conn, uint32_t cookie) {
  conn->partners.erase(cookie);
  std::erase_if(conn->registrations, [&](const Conn::Registration& r) { return r.cookie == cookie; });
  std::vector<int32_t> ended, failed;
  for (auto& [number, s] : sessions_) {
    if (s->client == conn && s->clientCookie == cookie) ended.push_back(number);
    else if (s->server == conn && s->serverCookie == cookie) failed.push_back(number);
  }
  for (int32_t number : ended) {
    auto& s = sessions_[number];
    s->client = nullptr;
    if (s->remote) {
      RemoteSend(s->remote, number, Words({0x10005, 0}));
      sessions_.erase(number);
    } else {
      EndSession(number, kMsgEndSession);
    }
  }
  for (int32_t number : failed) FailSession(number, kStatusServerFailed, false);
}

void KernelDaemon::Close(Conn* conn, const char* why) {
  const auto found = conns_.find(conn);
  if (found == conns_.end() || conn->closing) return;
  if (why) Log(std::string("connection closed: ") + why);
  conn->closing = true;
  const auto cookies = conn->partners;
  for (const auto& [cookie, name] : cookies) DropAttachment(conn, cookie);
  for (auto& [number, s] : sessions_) {
    if (s->client == conn) s->client = nullptr;
    if (s->server == conn) s->server = nullptr;
  }
  std::unique_ptr<Conn> owned = std::move(found->second);
  conns_.erase(found);
  owned->socket->disconnect(this);
  Abort(owned->socket);
  owned->socket->deleteLater();
}

void KernelDaemon::Forward(Conn* conn, uint32_t cookie, uint32_t item, const std::vector<uint8_t>& message, const std::string& target) {
  Remote* remote = nullptr;
  if (auto it = remotes_.find(target); it != remotes_.end()) remote = it->second.get();
  if (!remote) {
    int32_t status = kStatusRemoteUnreachable;
    remote = OpenRemote(target, status);
    if (!remote) return AnswerClient(conn, cookie, item, kAnsConnect, status);
  }
  auto s = std::make_unique<Session>();
  s->number = ++nextSession_ <= 0 ? (nextSession_ = 1) : nextSession_;
  s->client = conn;
  s->clientCookie = cookie;
  s->clientItem = item;
  s->remote = remote;
  s->pending = kAnsConnect;
  const int32_t number = s->number;
  sessions_[number] = std::move(s);
  RemoteSend(remote, number, message);
}

KernelDaemon::Remote* KernelDaemon::OpenRemote(const std::string& target, int32_t& status) {
  std::string host = target;
  uint16_t port = static_cast<uint16_t>(kDefaultKernelPort + 1);
  if (const auto colon = host.rfind(':'); colon != std::string::npos && host.find(':') == colon) {
    const int explicitPort = std::atoi(host.c_str() + colon + 1);
    if (explicitPort <= 0 || explicitPort >= 65536) {
      Log("remote kernel " + target + ": bad address");
      status = kStatusBadAddress;
      return nullptr;
    }
    port = static_cast<uint16_t>(explicitPort);
    host.resize(colon);
  }
  QByteArray key;
  std::string error;
  if (settings_.keyFile.empty() || !ReadPskKeyFile(settings_.keyFile, key, &error)) {
    Log("remote kernel " + target + ": no channel key" + (error.empty() ? std::string() : " (" + error + ")"));
    status = kStatusNoKey;
    return nullptr;
  }
  auto fresh = std::make_unique<Remote>();
  Remote* remote = fresh.get();
  remote->target = target;
  remotes_[target] = std::move(fresh);
  // Connecting, the channel's handshake, the hello and the attachment, all within the bound.
  remote->timer.setSingleShot(true);
  QObject::connect(&remote->timer, &QTimer::timeout, this, [this, remote] {
    Log("remote kernel " + remote->target + ": no answer in time");
    RemoteLost(remote, kStatusRemoteUnreachable);
  });
  remote->timer.start(settings_.peerConnectTimeoutMs);
  remote->connector = std::make_unique<PskConnector>(
      QString::fromStdString(host), port, key, settings_.peerConnectTimeoutMs,
      [this, remote](std::unique_ptr<QSslSocket> socket, PskConnectResult result, const std::string& why) {
        if (!socket) {
          Log("remote kernel " + remote->target + ": " + why);
          return RemoteLost(remote, result == PskConnectResult::Refused ? kStatusRefused
                                    : result == PskConnectResult::BadKey ? kStatusWrongKey
                                                                         : kStatusRemoteUnreachable);
        }
        remote->socket = std::move(socket);
        RemoteConnected(remote);
      },
      settings_.sourceAddress);
  key.fill('\0');
  return remote;
}

void KernelDaemon::RemoteConnected(Remote* remote) {
  QSslSocket* socket = remote->socket.get();
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  QObject::connect(socket, &QIODevice::readyRead, this, [this, remote] { OnRemoteReadable(remote); });
  QObject::connect(socket, &QAbstractSocket::disconnected, this, [this, remote] { RemoteLost(remote, kStatusRemoteUnreachable); });
  remote->state = Remote::State::Hello;
  remote->helloId = ++remote->nextId;
  RemoteWrite(remote, Kind::Hello, remote->helloId, HelloBody());
  if (socket->bytesAvailable() > 0) OnRemoteReadable(remote);
}

void KernelDaemon::RemoteWrite(Remote* remote, Kind kind, uint32_t id, const std::vector<uint8_t>& body) {
  if (!remote->socket || remote->lost) return;
  const auto bytes = Encode(kind, id, body);
  remote->socket->write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  if (remote->socket->bytesToWrite() > settings_.maxQueuedOutput) {
    Log("remote kernel " + remote->target + ": more than " + std::to_string(settings_.maxQueuedOutput) + " bytes wait");
    RemoteLost(remote, kStatusRemoteUnreachable);
  }
}

void KernelDaemon::RemoteSend(Remote* remote, int32_t session, const std::vector<uint8_t>& message) {
  if (remote->lost) return;
  if (remote->state != Remote::State::Ready) {
    remote->waiting.emplace_back(session, message);
    return;
  }
  const uint32_t id = ++remote->nextId == 0 ? ++remote->nextId : remote->nextId;
  remote->sends[id] = session;
  std::vector<uint8_t> body;
  PutU32(body, remote->cookie);
  PutU32(body, static_cast<uint32_t>(session));
  PutBytes(body, message.data(), message.size());
  RemoteWrite(remote, Kind::Send, id, body);
}

void KernelDaemon::OnRemoteReadable(Remote* remote) {
  if (remote->lost || !remote->socket) return;
  const QByteArray data = remote->socket->readAll();
  remote->decoder.Feed(reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(data.size()));
  Frame frame;
  while (!remote->lost) {
    const auto result = remote->decoder.Next(frame);
    if (result == Decoder::Result::NeedMore) return;
    if (result == Decoder::Result::Bad) {
      Log("remote kernel " + remote->target + ": bad frame");
      return RemoteLost(remote, kStatusRemoteUnreachable);
    }
    BodyReader reader(frame.body);
    switch (frame.kind) {
      case Kind::Reply: {
        const auto result = reader.I32();
        if (frame.id == remote->helloId && remote->state == Remote::State::Hello) {
          if (!result || *result != WD_S_OK) return RemoteLost(remote, kStatusRemoteUnreachable);
          remote->state = Remote::State::Advising;
          remote->adviseId = ++remote->nextId;
          const std::string name = "SESSION";
          RemoteWrite(remote, Kind::Advise, remote->adviseId, std::vector<uint8_t>(name.begin(), name.end()));
        } else if (frame.id == remote->adviseId && remote->state == Remote::State::Advising) {
          const auto cookie = reader.U32();
          if (!result || *result != WD_S_OK || !cookie || *cookie == 0) return RemoteLost(remote, kStatusRemoteUnreachable);
          remote->cookie = *cookie;
          remote->state = Remote::State::Ready;
          remote->timer.stop();
          auto waiting = std::move(remote->waiting);
          for (auto& [session, message] : waiting) {
            if (remote->lost) break;
            RemoteSend(remote, session, message);
          }
        } else if (auto sent = remote->sends.find(frame.id); sent != remote->sends.end()) {
          const int32_t number = sent->second;
          remote->sends.erase(sent);
          if (result && *result == WD_S_OK) break;
          // The far kernel did not take the message: the session cannot go on.
          if (auto it = sessions_.find(number); it != sessions_.end() && it->second->remote == remote) {
            auto s = std::move(it->second);
            sessions_.erase(it);
            if (s->client && conns_.count(s->client))
              AnswerClient(s->client, s->clientCookie, s->clientItem, s->pending ? s->pending : kAnsDisconnect, kStatusRemoteUnreachable);
          }
        }
        break;
      }
      case Kind::Message: {
        const auto cookie = reader.U32();
        const auto item = reader.U32();
        if (!cookie || !item || *cookie != remote->cookie) break;
        const auto message = reader.Rest();
        FromRemote(remote, *item, message.data(), message.size());
        break;
      }
      case Kind::State: {
        reader.U32();
        const auto state = reader.I32();
        if (state && *state == 0) return RemoteLost(remote, kStatusRemoteUnreachable);
        break;
      }
      case Kind::Shutdown:
        return RemoteLost(remote, kStatusRemoteUnreachable);
      case Kind::Request: {
        // A session client serves nothing.
        std::vector<uint8_t> body;
        PutU32(body, static_cast<uint32_t>(WD_E_FAIL));
        RemoteWrite(remote, Kind::Answer, frame.id, body);
        break;
      }
      default:
        break;
    }
  }
}

void KernelDaemon::FromRemote(Remote* remote, uint32_t item, const uint8_t* data, size_t size) {
  const auto it = sessions_.find(static_cast<int32_t>(item));
  if (it == sessions_.end() || it->second->remote != remote || size < 8) return;
  Session& s = *it->second;
  const int32_t command = Le32(data);
  const int32_t status = Le32(data + 4);
  if (command == s.pending) s.pending = 0;
  if (command == kAnsConnect && status == 1) s.connected = true;
  if (s.client && conns_.count(s.client)) AnswerClient(s.client, s.clientCookie, s.clientItem, command, status, data + 8, size - 8);
  if (status != 1 || command == kAnsDisconnect) sessions_.erase(it);
}

void KernelDaemon::RemoteLost(Remote* remote, int32_t status) {
  if (remote->lost) return;
  remote->lost = true;
  remote->timer.stop();
  std::vector<int32_t> numbers;
  for (auto& [number, s] : sessions_) {
    if (s->remote == remote) numbers.push_back(number);
  }
  for (int32_t number : numbers) {
    auto s = std::move(sessions_[number]);
    sessions_.erase(number);
    // A session still waiting for its connect answer hears why it could not connect.
    const int32_t command = s->connected ? kAnsDisconnect : kAnsConnect;
    if (s->client && conns_.count(s->client)) AnswerClient(s->client, s->clientCookie, s->clientItem, command, status);
  }
  // Freed from the event loop: this may run inside one of the link's own signals.
  QTimer::singleShot(0, this, [this, target = remote->target, remote] {
    auto it = remotes_.find(target);
    if (it == remotes_.end() || it->second.get() != remote) return;
    std::unique_ptr<Remote> gone = std::move(it->second);
    remotes_.erase(it);
    if (gone->socket) {
      gone->socket->disconnect(this);
      gone->socket->abort();
      gone->socket.release()->deleteLater();
    }
    if (gone->connector) gone->connector.release()->deleteLater();
  });
}

void KernelDaemon::Shutdown() {
  for (auto& [key, conn] : conns_) {
    for (const auto& [cookie, name] : conn->partners) {
      std::vector<uint8_t> state;
      PutU32(state, cookie);
      PutU32(state, 0);
      Write(conn.get(), Kind::State, 0, state);
      std::vector<uint8_t> shutdown;
      PutU32(shutdown, cookie);
      Write(conn.get(), Kind::Shutdown, 0, shutdown);
    }
    conn->socket->waitForBytesWritten(200);
    // What partners answer to the stop no longer counts.
    conn->closing = true;
    if (auto* local = qobject_cast<QLocalSocket*>(conn->socket)) local->disconnectFromServer();
    else if (auto* tcp = qobject_cast<QAbstractSocket*>(conn->socket)) tcp->disconnectFromHost();
  }
}

}  // namespace mav
