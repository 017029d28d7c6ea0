#include "kernel/kernel_daemon.h"

#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/tcp_kernel.h"
#include "link/wd_itf.h"
#include "platform/le_bytes.h"
#include "platform/psk_channel.h"
#include "platform/registry.h"

namespace mav {

using namespace wdframe;

namespace {

constexpr char kSettingsKey[] = "Software\\MAV\\WTelvar";
constexpr int32_t kAnsConnect = 0x10004;
constexpr int32_t kAnsDisconnect = 0x10005;
constexpr int32_t kAnsData = 0x10006;
constexpr size_t kMaxNodes = 4096;
constexpr int kHelloWait = 5000;

void Log(const std::string& text) {
  std::fprintf(stderr, "wtelvar: %s\n", text.c_str());
  std::fflush(stderr);
}

int32_t Le32(const uint8_t* p) { return static_cast<int32_t>(LoadLe32(p)); }

std::vector<uint8_t> Words(std::initializer_list<int32_t> words) {
  std::vector<uint8_t> bytes;
  for (int32_t w : words) PutU32(bytes, static_cast<uint32_t>(w));
  return bytes;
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

KernelSettings KernelSettings::Read() {
  KernelSettings s;
  s.port = kDefaultKernelPort;
  try {
    if (auto key = Registry::OpenKeyReadOnly(RegistryRoot::LocalMachine, kSettingsKey)) {
      if (const auto address = key->ReadString("ListenAddress"); !address.empty()) s.listenAddress = QHostAddress(QString::fromStdString(address));
      if (const int32_t port = key->ReadInteger("Port", 0); port > 0 && port < 65536) s.port = static_cast<uint16_t>(port);
      s.nodeAddress = key->ReadInteger("NodeAddress", s.nodeAddress);
      if (const int32_t wait = key->ReadInteger("RequestTimeout", 0); wait > 0) s.requestTimeoutMs = wait;
      if (const auto address = key->ReadString("PeerAddress"); !address.empty()) s.peerAddress = QHostAddress(QString::fromStdString(address));
      if (const int32_t port = key->ReadInteger("PeerPort", 0); port > 0 && port < 65536) s.peerPort = static_cast<uint16_t>(port);
      s.allowedPeers = SplitList(key->ReadString("AllowedPeers"));
      s.keyFile = key->ReadString("KeyFile");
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
    if (port >= 0 && port < 65536) s.port = static_cast<uint16_t>(port);
  }
  return s;
}

struct KernelDaemon::Conn {
  QTcpSocket* socket = nullptr;
  Decoder decoder;
  bool hello = false;
  bool remote = false;
  bool closing = false;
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

// A link to another kernel that carries forwarded sessions as its "SESSION" client.
struct KernelDaemon::Remote : public IWdPilotSink {
  KernelDaemon* daemon = nullptr;
  std::string target;
  std::shared_ptr<IWdServer> kernel;
  std::shared_ptr<IWdPilot> pilot;
  uint32_t cookie = 0;
  bool lost = false;

  int32_t OnShutdown() override {
    QTimer::singleShot(0, daemon, [d = daemon, t = target] {
      if (auto it = d->remotes_.find(t); it != d->remotes_.end()) d->RemoteLost(it->second.get());
    });
    return 0;
  }
  int32_t OnState(int32_t state) override { return state == 0 ? OnShutdown() : 0; }
  int32_t OnMessage(uint32_t item, int32_t size, const uint8_t* buffer) override {
    daemon->FromRemote(this, item, buffer, static_cast<size_t>(size));
    return 0;
  }
};

KernelDaemon::KernelDaemon(KernelSettings settings, QObject* parent) : QObject(parent), settings_(std::move(settings)) {}

KernelDaemon::~KernelDaemon() {
  sessions_.clear();
  for (auto& [key, remote] : remotes_) {
    if (remote->pilot) remote->pilot->Unadvise(remote->cookie);
  }
  remotes_.clear();
  for (auto& [key, conn] : conns_) {
    conn->socket->disconnect();
    conn->socket->abort();
    conn->socket->deleteLater();
  }
}

bool KernelDaemon::Listen(std::string* error) {
  if (!settings_.listenAddress.isLoopback()) {
    // Programs attach without authentication, so only this computer may reach this port.
    if (error) *error = "the program port listens on loopback only: " + settings_.listenAddress.toString().toStdString();
    return false;
  }
  server_ = std::make_unique<QTcpServer>();
  QObject::connect(server_.get(), &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = server_->nextPendingConnection()) Accept(socket, false);
  });
  if (!server_->listen(settings_.listenAddress, settings_.port)) {
    if (error) *error = server_->errorString().toStdString();
    return false;
  }
  SetTcpKernelBindAddress(settings_.listenAddress);
  if (settings_.peerPort != 0) {
    QByteArray key;
    std::string keyError;
    if (settings_.keyFile.empty() || !ReadPskKeyFile(settings_.keyFile, key, &keyError)) {
      if (error) *error = "peer port without a usable key: " + (keyError.empty() ? std::string("no KeyFile") : keyError);
      return false;
    }
    std::vector<QHostAddress> allowed;
    for (const auto& peer : settings_.allowedPeers) allowed.emplace_back(QString::fromStdString(peer));
    peers_ = std::make_unique<PskServer>(key, allowed, [this](QSslSocket* socket) { Accept(socket, true); });
    if (!peers_->Listen(settings_.peerAddress, settings_.peerPort, error)) return false;
  }
  return true;
}

uint16_t KernelDaemon::Port() const { return server_ ? server_->serverPort() : 0; }
uint16_t KernelDaemon::PeerPort() const { return peers_ ? peers_->Port() : 0; }

void KernelDaemon::Accept(QTcpSocket* socket, bool remote) {
  auto conn = std::make_unique<Conn>();
  conn->socket = socket;
  conn->remote = remote;
  Conn* c = conn.get();
  conns_[c] = std::move(conn);
  socket->setParent(nullptr);
  // Small request and answer frames go out at once, not after the peer's delayed acknowledgement.
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  QObject::connect(socket, &QTcpSocket::readyRead, this, [this, c] { OnReadable(c); });
  QObject::connect(socket, &QTcpSocket::disconnected, this, [this, c] { Close(c, nullptr); });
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
  if (conn->closing) return;
  const auto bytes = Encode(kind, id, body);
  conn->socket->write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

void KernelDaemon::Reply(Conn* conn, uint32_t id, int32_t result, const std::vector<uint8_t>& extra) {
  std::vector<uint8_t> body;
  PutU32(body, static_cast<uint32_t>(result));
  PutBytes(body, extra.data(), extra.size());
  Write(conn, Kind::Reply, id, body);
}

void KernelDaemon::Message(Conn* conn, uint32_t cookie, uint32_t item, const std::vector<uint8_t>& message) {
  std::vector<uint8_t> body;
  PutU32(body, cookie);
  PutU32(body, item);
  PutBytes(body, message.data(), message.size());
  Write(conn, Kind::Message, 0, body);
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
  auto message = Words({command, status});
  PutBytes(message, data, size);
  Message(conn, cookie, item, message);
}

void KernelDaemon::FromClient(Conn* conn, uint32_t cookie, uint32_t item, const std::vector<uint8_t>& message) {
  const int32_t command = Le32(message.data());
  Session* session = FindSession(conn, cookie, item);
  if (session && session->remote && command != kAnsConnect) {
    if (session->remote->pilot) session->remote->pilot->Send(session->remote->cookie, static_cast<uint32_t>(session->number), static_cast<int32_t>(message.size()), message.data());
    if (command == kAnsDisconnect || command == 0x10007) {
      // The far kernel answers; the session ends here when its answer comes.
    }
    return;
  }
  switch (command) {
    case 0x10004: {
      if (message.size() < 24) return AnswerClient(conn, cookie, item, kAnsConnect, kStatusBadLength);
      const int32_t serverId = Le32(message.data() + 12);
      const int32_t node = Le32(message.data() + 16);
      const int32_t length = Le32(message.data() + 20);
      if (length < 0 || message.size() - 24 < static_cast<size_t>(length)) return AnswerClient(conn, cookie, item, kAnsConnect, kStatusBadLength);
      if (session && session->remote) {
        const auto bye = Words({0x10005, 0});
        if (session->remote->pilot) session->remote->pilot->Send(session->remote->cookie, static_cast<uint32_t>(session->number), static_cast<int32_t>(bye.size()), bye.data());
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
  const auto answer = reader.Rest();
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
    if (s->remote && s->remote->pilot) {
      const auto bye = Words({0x10005, 0});
      s->remote->pilot->Send(s->remote->cookie, static_cast<uint32_t>(number), static_cast<int32_t>(bye.size()), bye.data());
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
  owned->socket->abort();
  owned->socket->deleteLater();
}

void KernelDaemon::Forward(Conn* conn, uint32_t cookie, uint32_t item, const std::vector<uint8_t>& message, const std::string& target) {
  Remote* remote = nullptr;
  if (auto it = remotes_.find(target); it != remotes_.end()) remote = it->second.get();
  if (!remote) {
    auto fresh = std::make_unique<Remote>();
    fresh->daemon = this;
    fresh->target = target;
    try {
      fresh->kernel = CreateTcpKernel(target);
      fresh->pilot = fresh->kernel ? fresh->kernel->GetPartner("SESSION") : nullptr;
      if (!fresh->pilot || fresh->pilot->Advise(fresh.get(), fresh->cookie) != WD_S_OK) throw EWDKernelError("no session partner at " + target, kStatusRemoteUnreachable);
    } catch (const EWDKernelError& e) {
      Log("remote kernel " + target + ": " + e.what());
      return AnswerClient(conn, cookie, item, kAnsConnect, e.Status());
    } catch (const std::exception& e) {
      Log("remote kernel " + target + ": " + e.what());
      return AnswerClient(conn, cookie, item, kAnsConnect, kStatusRemoteUnreachable);
    }
    remote = fresh.get();
    remotes_[target] = std::move(fresh);
  }
  auto s = std::make_unique<Session>();
  s->number = ++nextSession_ <= 0 ? (nextSession_ = 1) : nextSession_;
  s->client = conn;
  s->clientCookie = cookie;
  s->clientItem = item;
  s->remote = remote;
  const int32_t number = s->number;
  sessions_[number] = std::move(s);
  if (remote->pilot->Send(remote->cookie, static_cast<uint32_t>(number), static_cast<int32_t>(message.size()), message.data()) != WD_S_OK) {
    sessions_.erase(number);
    AnswerClient(conn, cookie, item, kAnsConnect, kStatusRemoteUnreachable);
  }
}

void KernelDaemon::FromRemote(Remote* remote, uint32_t item, const uint8_t* data, size_t size) {
  const auto it = sessions_.find(static_cast<int32_t>(item));
  if (it == sessions_.end() || it->second->remote != remote || size < 8) return;
  Session& s = *it->second;
  const int32_t command = Le32(data);
  const int32_t status = Le32(data + 4);
  if (s.client) AnswerClient(s.client, s.clientCookie, s.clientItem, command, status, data + 8, size - 8);
  if (status != 1 || command == kAnsDisconnect) sessions_.erase(it);
}

void KernelDaemon::RemoteLost(Remote* remote) {
  std::vector<int32_t> numbers;
  for (auto& [number, s] : sessions_) {
    if (s->remote == remote) numbers.push_back(number);
  }
  for (int32_t number : numbers) {
    auto s = std::move(sessions_[number]);
    sessions_.erase(number);
    if (s->client) AnswerClient(s->client, s->clientCookie, s->clientItem, kAnsDisconnect, kStatusRemoteUnreachable);
  }
  remotes_.erase(remote->target);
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
    conn->socket->flush();
    conn->socket->waitForBytesWritten(200);
    // What partners answer to the stop no longer counts.
    conn->closing = true;
    conn->socket->disconnectFromHost();
  }
}

}  // namespace mav
