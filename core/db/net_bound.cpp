#include "db/net_bound.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/kept.h"
#include "storage/server_name.h"

namespace mav::db {
namespace {

using Clock = std::chrono::steady_clock;
using SocketId = std::pair<int, uint64_t>;

constexpr std::chrono::milliseconds kQuiet{2000};
constexpr std::chrono::milliseconds kAnswer{3000};
// How often the watch looks at the calls waiting.
constexpr std::chrono::milliseconds kStep{250};

// The opening request of the server's wire protocol, in words sent big-endian: connect, for an
// attach, at protocol level 3, generic architecture, no file, no protocols offered, no user data.
// Every server answers it at once, by refusing it.
constexpr uint32_t kOpening[] = {1, 19, 3, 1, 0, 0, 0};

// The process's sockets, each by descriptor and inode (a descriptor closed and given again names
// another socket).
std::vector<SocketId> ProcessSockets() {
  std::vector<SocketId> sockets;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return sockets;
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    struct stat st {};
    if (fstat(static_cast<int>(fd), &st) == 0 && S_ISSOCK(st.st_mode))
      sockets.emplace_back(static_cast<int>(fd), static_cast<uint64_t>(st.st_ino));
  }
  closedir(dir);
  return sockets;
}

// Whether the descriptor still names that socket.
bool StillThere(const SocketId& socket) {
  struct stat st {};
  return fstat(socket.first, &st) == 0 && S_ISSOCK(st.st_mode) && static_cast<uint64_t>(st.st_ino) == socket.second;
}

bool IsTcp(int fd) {
  int protocol = 0;
  socklen_t length = sizeof protocol;
  return getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) == 0 && protocol == IPPROTO_TCP;
}

bool Connecting(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_SYN_SENT;
}

struct Peer {
  sockaddr_storage address{};
  socklen_t length = 0;
  // The host part only (a server's event connection goes to another port of it).
  bool SameHost(const Peer& other) const {
    if (address.ss_family != other.address.ss_family) return false;
    if (address.ss_family == AF_INET)
      return reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr ==
             reinterpret_cast<const sockaddr_in&>(other.address).sin_addr.s_addr;
    if (address.ss_family == AF_INET6)
      return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr,
                         &reinterpret_cast<const sockaddr_in6&>(other.address).sin6_addr, sizeof(in6_addr)) == 0;
    return false;
  }
  uint16_t Port() const {
    return ntohs(address.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(address).sin_port
                                              : reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  bool operator==(const Peer& other) const {
    return length == other.length && std::memcmp(&address, &other.address, length) == 0;
  }
  std::string Text() const {
    char host[INET6_ADDRSTRLEN] = {};
    uint16_t port = 0;
    if (address.ss_family == AF_INET) {
      const auto& in = reinterpret_cast<const sockaddr_in&>(address);
      inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
      port = ntohs(in.sin_port);
      return std::string(host) + ":" + std::to_string(port);
    }
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
    port = ntohs(in6.sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
};

std::optional<Peer> PeerOf(int fd) {
  Peer peer;
  peer.length = sizeof peer.address;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer.address), &peer.length) != 0) return std::nullopt;
  if (peer.address.ss_family != AF_INET && peer.address.ss_family != AF_INET6) return std::nullopt;
  return peer;
}

// The TCP sockets opened since the earlier list.
std::vector<SocketId> OpenedSince(const std::vector<SocketId>& before) {
  std::vector<SocketId> opened;
  for (const SocketId& socket : ProcessSockets())
    if (std::find(before.begin(), before.end(), socket) == before.end() && IsTcp(socket.first))
      opened.push_back(socket);
  return opened;
}

std::string SecondsText(std::chrono::milliseconds ms) {
  const auto tenths = ms.count() / 100;
  return std::to_string(tenths / 10) + (tenths % 10 ? "," + std::to_string(tenths % 10) : "");
}

}  // namespace

int NetServerPort(const std::string& name) {
  // A service name's server is written as a database name's is.
  constexpr std::string_view kService = ":service_mgr";
  const bool service = name.size() > kService.size() && name.ends_with(kService);
  const std::string port =
      mavArc::mavArcSplitServerName(service ? name.substr(0, name.size() - kService.size()) + ":/" : name).Port;
  if (port.empty()) return 3050;
  if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return port.size() <= 5 ? std::atoi(port.c_str()) : 0;
  // A service name is looked up in the local services file.
  servent entry{};
  servent* found = nullptr;
  char buffer[1024];
  if (getservbyname_r(port.c_str(), "tcp", &entry, buffer, sizeof buffer, &found) == 0 && found)
    return ntohs(static_cast<uint16_t>(found->s_port));
  return port == "gds_db" ? 3050 : 0;
}

std::chrono::milliseconds NetQuietTime() { return kQuiet; }
std::chrono::milliseconds NetAnswerTime() { return kAnswer; }
std::chrono::milliseconds NetCallBound() { return kQuiet + kAnswer + kStep; }

struct NetLink::State {
  // The attachment's connection, then its event connection.
  std::vector<SocketId> sockets;
  bool events = false;
  std::string cutReason;
};

// The calls waiting and the thread that watches them. Made once and kept: calls may run while the
// process ends.
struct NetWatch {
  std::mutex mutex;
  NetCall* head = nullptr;
  uint64_t lastId = 0;
  bool running = false;

  static NetWatch& Get() {
    static NetWatch* watch = mav::Keep(new NetWatch);
    return *watch;
  }

  void Add(NetCall* call) {
    std::lock_guard lock(mutex);
    call->id_ = ++lastId;
    call->next_ = head;
    if (head) head->prev_ = call;
    head = call;
    if (!running) {
      running = true;
      std::thread([this] { Run(); }).detach();
    }
  }

  void Remove(NetCall* call) {
    if (call->prev_)
      call->prev_->next_ = call->next_;
    else
      head = call->next_;
    if (call->next_) call->next_->prev_ = call->prev_;
  }

  NetCall* Find(uint64_t id) const {
    for (NetCall* call = head; call; call = call->next_)
      if (call->id_ == id) return call;
    return nullptr;
  }

  // A question to a server: does it answer the opening request of its protocol?
  struct Question {
    uint64_t call;
    Peer peer;
    int fd = -1;
    bool sent = false;
    bool done = false;
    bool answered = false;
    Clock::time_point deadline;

    void Start() {
      fd = socket(peer.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) {
        // No socket of our own is no judgement of the server.
        Finish(true);
        return;
      }
      if (connect(fd, reinterpret_cast<const sockaddr*>(&peer.address), peer.length) == 0)
        Send();
      else if (errno != EINPROGRESS)
        Finish(false);
    }
    void Send() {
      sent = true;
      uint32_t words[std::size(kOpening)];
      for (size_t i = 0; i < std::size(kOpening); ++i) words[i] = htonl(kOpening[i]);
      if (send(fd, words, sizeof words, MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(sizeof words))
        Finish(false);
    }
    // What poll saw.
    void Advance(short events) {
      if (done) return;
      if (!sent) {
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
          Finish(false);
        else if (events & POLLOUT)
          Send();
        return;
      }
      // Any answer, a refusal or a close: the server and the network between are there.
      if (events & (POLLIN | POLLHUP | POLLERR)) Finish(true);
    }
    void Finish(bool answer) {
      done = true;
      answered = answer;
      if (fd >= 0) close(fd);
      fd = -1;
    }
  };

  // The sockets a call waits on: its link's, and while it opens them those it opened so far.
  static std::vector<SocketId> SocketsOf(const NetCall& call) {
    std::vector<SocketId> sockets = call.link_->sockets;
    if (call.opens_ != NetOpens::Nothing)
      for (const SocketId& socket : call.Opened())
        if (std::find(sockets.begin(), sockets.end(), socket) == sockets.end()) sockets.push_back(socket);
    return sockets;
  }

  // Shuts down the call's connections to the host that did not answer.
  void Cut(NetCall& call, const Peer& silent) {
    bool any = false;
    for (const SocketId& socket : SocketsOf(call)) {
      const auto peer = PeerOf(socket.first);
      if (!peer || !peer->SameHost(silent) || !StillThere(socket)) continue;
      shutdown(socket.first, SHUT_RDWR);
      any = true;
    }
    if (any && call.link_->cutReason.empty())
      call.link_->cutReason =
          "сервер " + silent.Text() + " не отвечает (нет ответа за " + SecondsText(kQuiet + kAnswer) + " с)";
  }

  void Run() {
    std::vector<Question> questions;
    std::unique_lock lock(mutex);
    for (;;) {
      auto now = Clock::now();
      for (NetCall* call = head; call; call = call->next_) {
        if (call->asking_ || now < call->checkAt_) continue;
        // The server is asked on the port of the attachment's connection (its event port serves
        // other requests).
        std::vector<Peer> peers;
        const std::vector<SocketId> sockets = SocketsOf(*call);
        const size_t asked = call->link_->sockets.empty() ? sockets.size() : 1;
        for (size_t i = 0; i < sockets.size(); ++i) {
          const SocketId& socket = sockets[i];
          if (const auto peer = PeerOf(socket.first)) {
            if (i < asked && std::find(peers.begin(), peers.end(), *peer) == peers.end()) peers.push_back(*peer);
          } else if (now - call->since_ >= kQuiet + kAnswer && Connecting(socket.first) && StillThere(socket)) {
            // A connection not made by now is not made: the attempt ends.
            shutdown(socket.first, SHUT_RDWR);
          }
        }
        call->checkAt_ = now + kQuiet;
        for (const Peer& peer : peers) {
          Question question{call->id_, peer, -1, false, false, false, now + kAnswer};
          question.Start();
          questions.push_back(question);
          call->asking_ = true;
        }
      }
      lock.unlock();
      std::vector<pollfd> fds;
      for (const Question& q : questions)
        if (!q.done) fds.push_back({q.fd, static_cast<short>(q.sent ? POLLIN : POLLOUT), 0});
      if (fds.empty()) {
        std::this_thread::sleep_for(kStep);
      } else {
        poll(fds.data(), fds.size(), static_cast<int>(kStep.count()));
        size_t i = 0;
        for (Question& q : questions)
          if (!q.done) q.Advance(fds[i++].revents);
      }
      now = Clock::now();
      for (Question& q : questions)
        if (!q.done && now >= q.deadline) q.Finish(false);
      lock.lock();
      for (const Question& q : questions) {
        if (!q.done) continue;
        NetCall* call = Find(q.call);
        if (call && !q.answered) Cut(*call, q.peer);
      }
      std::erase_if(questions, [](const Question& q) { return q.done; });
      for (NetCall* call = head; call; call = call->next_)
        if (call->asking_ && std::none_of(questions.begin(), questions.end(),
                                          [call](const Question& q) { return q.call == call->id_; })) {
          call->asking_ = false;
          call->checkAt_ = now + kQuiet;
        }
    }
  }
};

NetLink::NetLink() : state_(std::make_shared<State>()) {}

NetLink::~NetLink() = default;

void NetLink::Clear() {
  std::lock_guard lock(NetWatch::Get().mutex);
  state_->sockets.clear();
  state_->events = false;
  state_->cutReason.clear();
}

std::string NetLink::CutReason() const {
  std::lock_guard lock(NetWatch::Get().mutex);
  return state_->cutReason;
}

std::vector<SocketId> NetCall::Opened() const {
  std::vector<SocketId> opened = OpenedSince(before_);
  if (opens_ == NetOpens::Connection) {
    // An attachment connects to its server's port (the connection may still be under way).
    std::erase_if(opened, [this](const SocketId& socket) {
      const auto peer = PeerOf(socket.first);
      return peer ? peer->Port() != serverPort_ : !Connecting(socket.first);
    });
  } else if (!link_->sockets.empty()) {
    // An event connection goes to another port of the same server.
    const auto server = PeerOf(link_->sockets.front().first);
    std::erase_if(opened, [&server](const SocketId& socket) {
      const auto peer = PeerOf(socket.first);
      return !server || !peer || !peer->SameHost(*server);
    });
  }
  return opened;
}

NetCall::NetCall(NetLink& link, NetOpens opens, int serverPort)
    : link_(link.state_.get()), opens_(opens), serverPort_(serverPort) {
  NetWatch& watch = NetWatch::Get();
  if (opens_ == NetOpens::EventConnection) {
    std::lock_guard lock(watch.mutex);
    if (link_->events || link_->sockets.empty()) opens_ = NetOpens::Nothing;
  }
  if (opens_ != NetOpens::Nothing) before_ = ProcessSockets();
  since_ = std::chrono::steady_clock::now();
  checkAt_ = since_ + kQuiet;
  watch.Add(this);
}

NetCall::~NetCall() {
  NetWatch& watch = NetWatch::Get();
  std::lock_guard lock(watch.mutex);
  watch.Remove(this);
  if (opens_ == NetOpens::Nothing) return;
  std::vector<SocketId> opened = Opened();
  // Kept when made: a connection closed again is gone from the list by now.
  std::erase_if(opened, [](const SocketId& socket) { return !PeerOf(socket.first); });
  if (opens_ == NetOpens::Connection && !opened.empty()) {
    link_->sockets = std::move(opened);
    link_->events = false;
  } else if (opens_ == NetOpens::EventConnection && !opened.empty()) {
    link_->sockets.insert(link_->sockets.end(), opened.begin(), opened.end());
    link_->events = true;
  }
}

}  // namespace mav::db
