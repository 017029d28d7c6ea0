#include "platform/local_message_bus.h"

#include <QByteArray>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <memory>
#include <mutex>

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/log.h"
#include "platform/main_thread.h"
#include "platform/peer_credentials.h"
#include "platform/process.h"
#include "platform/runtime_dir.h"
#include "platform/window_messages.h"

namespace mav {
namespace {

constexpr char kFrameMagic[] = "MAVM";
constexpr char kAnswerMagic[] = "MAVA";
constexpr uint8_t kVersion = 1;
constexpr uint8_t kFlagAnswerWanted = 1;
constexpr size_t kHeaderSize = 20;
constexpr size_t kAnswerSize = 12;
constexpr int kPostTimeoutMs = 1000;

void PutLE(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint64_t GetLE(std::string_view in, size_t at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return value;
}

std::string UpperLatin(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Sockets served by listeners of this process, so that a broadcast calls them directly.
std::mutex gLocalMutex;
std::map<std::string, MessageListener::Impl*> gLocal;
std::atomic<unsigned> gListenerSeq{0};

int64_t CallHandler(const LocalMessageHandler& handler, const LocalMessage& message) {
  // A handler's failure must not reach the socket layer or the sender.
  try {
    return handler ? handler(message) : 0;
  } catch (...) {
    log::Caught("Обработчик локального сообщения");
    return 0;
  }
}

bool PeerAllowed(qintptr fd) { return mav::PeerTrusted(static_cast<int>(fd), {}); }

}  // namespace

class MessageListener::Impl : public QObject {
public:
  Impl(uint32_t msg, LocalMessageHandler handler) : msg_(msg), handler_(std::move(handler)) {}

  ~Impl() override {
    Unregister();
    for (QLocalSocket* socket : findChildren<QLocalSocket*>()) {
      socket->disconnect(this);
      delete socket;
    }
    Close();
  }

  void Listen() {
    const std::string name = RegisteredMessageName(msg_);
    if (name.empty()) {
      error_ = EINVAL;
      return;
    }
    const std::string dir = LocalMessageBus::ListenerDir(name, &error_);
    if (dir.empty()) return;
    const std::string entry = std::to_string(::getpid()) + "-" + std::to_string(++gListenerSeq);
    path_ = dir + "/" + entry;
    // Made under a hidden name and renamed once it listens: a sender never finds a socket that
    // would refuse it.
    const std::string hidden = dir + "/." + entry;
    if (hidden.size() >= sizeof(sockaddr_un::sun_path)) {
      error_ = ENAMETOOLONG;
      return;
    }
    name_ = name;
    // Only a dead process of our pid could have left these files; one that still serves them (of
    // another pid namespace) keeps them.
    if (LocalSocketServed(hidden) || LocalSocketServed(path_)) {
      error_ = EADDRINUSE;
      return;
    }
    QLocalServer::removeServer(QString::fromStdString(hidden));
    QLocalServer::removeServer(QString::fromStdString(path_));
    QObject::connect(&server_, &QLocalServer::newConnection, this, [this] { Accept(); });
    if (!server_.listen(QString::fromStdString(hidden))) {
      error_ = EADDRINUSE;
      return;
    }
    ::chmod(hidden.c_str(), 0600);
    if (::rename(hidden.c_str(), path_.c_str()) != 0) {
      error_ = errno;
      server_.close();
      return;
    }
    published_ = true;
    std::lock_guard lock(gLocalMutex);
    gLocal[path_] = this;
    error_ = 0;
  }

  void Unregister() {
    std::lock_guard lock(gLocalMutex);
    if (auto it = gLocal.find(path_); it != gLocal.end() && it->second == this) gLocal.erase(it);
  }

  // Called on the main thread for a sender of this process.
  int64_t Deliver(LocalMessage message) {
    message.msg = msg_;
    ++inHandler_;
    const int64_t answer = CallHandler(handler_, message);
    --inHandler_;
    return answer;
  }

  // The owner goes away: at once, or after the handler that is running returns.
  void Destroy() {
    Unregister();
    Close();
    if (inHandler_ > 0)
      deleteLater();
    else
      delete this;
  }

  // Stops listening; the socket file goes by its published name (the server knows the hidden one).
  void Close() {
    server_.close();
    if (published_) ::unlink(path_.c_str());
    published_ = false;
  }

  bool IsListening() const { return server_.isListening(); }
  int Error() const { return error_; }
  const std::string& Path() const { return path_; }

private:
  void Accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
      if (!PeerAllowed(socket->socketDescriptor())) {
        socket->abort();
        socket->deleteLater();
        continue;
      }
      socket->setParent(this);
      QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
      QObject::connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
        // A posting sender closes at once: what it wrote may still wait in the buffer.
        Read(socket);
        buffers_.erase(socket);
        socket->deleteLater();
      });
    }
  }

  void Read(QLocalSocket* socket) {
    QPointer<QLocalSocket> guard(socket);
    if (!socket->isOpen()) return;
    const QByteArray bytes = socket->readAll();
    buffers_[socket].append(bytes.constData(), static_cast<size_t>(bytes.size()));
    for (;;) {
      // Looked up afresh each round: a handler may run an event loop that drops the peer.
      auto it = buffers_.find(socket);
      if (!guard || it == buffers_.end()) return;
      LocalMessage message;
      size_t used = 0;
      const FrameStatus status = LocalMessageBus::DecodeFrame(it->second, message, used);
      if (status == FrameStatus::Incomplete) return;
      if (status == FrameStatus::Malformed || UpperLatin(message.name) != UpperLatin(name_)) {
        buffers_.erase(it);
        socket->abort();
        return;
      }
      it->second.erase(0, used);
      const bool answerWanted = message.answerWanted;
      const int64_t answer = Deliver(std::move(message));
      // The handler may have closed the listener or lost the peer.
      if (!server_.isListening() || !guard) return;
      if (answerWanted) {
        std::string reply(kAnswerMagic, 4);
        PutLE(reply, static_cast<uint64_t>(answer), 8);
        socket->write(reply.data(), static_cast<qint64>(reply.size()));
        socket->flush();
      }
    }
  }

  uint32_t msg_;
  LocalMessageHandler handler_;
  std::string name_;
  std::string path_;
  int error_ = 0;
  int inHandler_ = 0;
  bool published_ = false;
  QLocalServer server_;
  std::map<QLocalSocket*, std::string> buffers_;
};

MessageListener::MessageListener(uint32_t msg, LocalMessageHandler handler) : impl_(new Impl(msg, std::move(handler))) {
  Q_ASSERT(MainThread::IsMainThread());
  impl_->Listen();
}

MessageListener::~MessageListener() { impl_->Destroy(); }

bool MessageListener::IsListening() const { return impl_->IsListening(); }

int MessageListener::Error() const { return impl_->Error(); }

std::string MessageListener::SocketPath() const { return impl_->Path(); }

namespace {

using SteadyClock = std::chrono::steady_clock;

bool SetTimeouts(int fd, SteadyClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - SteadyClock::now()).count();
  if (left <= 0) return false;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(left / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(left % 1000000);
  return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 &&
         ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

// A socket file left by a listener whose process has died.
bool Abandoned(const std::string& entry) {
  return ProcessGone(std::strtol(entry.c_str(), nullptr, 10));
}

// Hands a frame to a listener of another process; reads its answer when one is wanted.
bool DeliverRemote(const std::string& path, const std::string& entry, const std::string& frame, bool answerWanted,
                   int timeoutMs, int64_t& answer) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  if (!SetTimeouts(fd, deadline)) return false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == ECONNREFUSED && Abandoned(entry)) ::unlink(path.c_str());
    return false;
  }
  for (size_t sent = 0; sent < frame.size();) {
    if (!SetTimeouts(fd, deadline)) return false;
    const ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  if (!answerWanted) return true;
  char reply[kAnswerSize];
  for (size_t got = 0; got < kAnswerSize;) {
    if (!SetTimeouts(fd, deadline)) return false;
    const ssize_t n = ::recv(fd, reply + got, kAnswerSize - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  if (std::memcmp(reply, kAnswerMagic, 4) != 0) return false;
  answer = static_cast<int64_t>(GetLE(std::string_view(reply, kAnswerSize), 4, 8));
  return true;
}

BroadcastResult Broadcast(uint32_t msg, uint32_t wParam, uint32_t lParam, std::string_view data, bool answerWanted,
                          int timeoutMs) {
  BroadcastResult result;
  const std::string name = RegisteredMessageName(msg);
  if (name.empty() || name.size() > LocalMessageBus::kMaxName || data.size() > LocalMessageBus::kMaxData)
    return result;
  const std::string dir = LocalMessageBus::ListenerDir(name);
  if (dir.empty()) return result;
  LocalMessage message;
  message.name = name;
  message.wParam = wParam;
  message.lParam = lParam;
  message.data = std::string(data);
  message.answerWanted = answerWanted;
  const std::string frame = LocalMessageBus::EncodeFrame(message);

  std::vector<std::string> entries;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') entries.emplace_back(e->d_name);
    ::closedir(d);
  } else if (errno != ENOENT) {
    return result;
  }
  result.ok = true;

  for (const std::string& entry : entries) {
    const std::string path = dir + "/" + entry;
    bool local = false;
    {
      std::lock_guard lock(gLocalMutex);
      local = gLocal.count(path) != 0;
    }
    if (local) {
      // Listeners live on the main thread; look again there, where they are created and destroyed.
      auto find = [path] {
        std::lock_guard lock(gLocalMutex);
        auto it = gLocal.find(path);
        return it == gLocal.end() ? nullptr : it->second;
      };
      if (answerWanted) {
        std::optional<int64_t> answer;
        MainThread::Invoke([&] {
          if (auto* impl = find()) answer = impl->Deliver(message);
        });
        if (answer) {
          ++result.delivered;
          result.answers.push_back(*answer);
        }
      } else {
        MainThread::Post([find, message] {
          if (auto* impl = find()) impl->Deliver(message);
        });
        ++result.delivered;
      }
      continue;
    }
    int64_t answer = 0;
    if (DeliverRemote(path, entry, frame, answerWanted, answerWanted ? timeoutMs : kPostTimeoutMs, answer)) {
      ++result.delivered;
      if (answerWanted) result.answers.push_back(answer);
    }
  }
  return result;
}

}  // namespace

BroadcastResult LocalMessageBus::Send(uint32_t msg, uint32_t wParam, uint32_t lParam, std::string_view data,
                                      int timeoutMs) {
  return Broadcast(msg, wParam, lParam, data, true, timeoutMs);
}

BroadcastResult LocalMessageBus::Post(uint32_t msg, uint32_t wParam, uint32_t lParam, std::string_view data) {
  return Broadcast(msg, wParam, lParam, data, false, kPostTimeoutMs);
}

std::string LocalMessageBus::ListenerDir(std::string_view name, int* error) {
  const std::string root = UserRuntimeDir(error);
  if (root.empty()) return root;
  const std::string msgDir = root + "/msg";
  const std::string dir = msgDir + "/" + EncodeFileName(UpperLatin(name));
  if (!EnsurePrivateDir(msgDir, error) || !EnsurePrivateDir(dir, error)) return {};
  return dir;
}

std::string LocalMessageBus::EncodeFrame(const LocalMessage& message) {
  std::string out(kFrameMagic, 4);
  out += static_cast<char>(kVersion);
  out += static_cast<char>(message.answerWanted ? kFlagAnswerWanted : 0);
  PutLE(out, message.name.size(), 2);
  PutLE(out, message.wParam, 4);
  PutLE(out, message.lParam, 4);
  PutLE(out, message.data.size(), 4);
  out += message.name;
  out += message.data;
  return out;
}

FrameStatus LocalMessageBus::DecodeFrame(std::string_view bytes, LocalMessage& message, size_t& used) {
  // Judge what has arrived so far, so that garbage is refused before it piles up.
  const size_t magicPart = std::min<size_t>(bytes.size(), 4);
  if (bytes.substr(0, magicPart) != std::string_view(kFrameMagic, magicPart)) return FrameStatus::Malformed;
  if (bytes.size() > 4 && static_cast<uint8_t>(bytes[4]) != kVersion) return FrameStatus::Malformed;
  if (bytes.size() > 5 && (static_cast<uint8_t>(bytes[5]) & ~kFlagAnswerWanted) != 0) return FrameStatus::Malformed;
  if (bytes.size() < kHeaderSize) return FrameStatus::Incomplete;
  const size_t nameSize = GetLE(bytes, 6, 2);
  const size_t dataSize = GetLE(bytes, 16, 4);
  if (nameSize == 0 || nameSize > kMaxName || dataSize > kMaxData) return FrameStatus::Malformed;
  if (bytes.size() < kHeaderSize + nameSize + dataSize) return FrameStatus::Incomplete;
  message.answerWanted = (static_cast<uint8_t>(bytes[5]) & kFlagAnswerWanted) != 0;
  message.wParam = static_cast<uint32_t>(GetLE(bytes, 8, 4));
  message.lParam = static_cast<uint32_t>(GetLE(bytes, 12, 4));
  message.name = std::string(bytes.substr(kHeaderSize, nameSize));
  message.data = std::string(bytes.substr(kHeaderSize + nameSize, dataSize));
  used = kHeaderSize + nameSize + dataSize;
  return FrameStatus::Complete;
}

}  // namespace mav
