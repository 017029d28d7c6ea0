/*
 * Relays TCP connections to a target from one background thread and disturbs them on command.
 * Start opens the listener and a wake pipe and launches Run, whose poll loop owns the relayed
 * sockets. Callers reach that loop through atomic flags and one-byte commands in the pipe: 's'
 * ends it, 'c' resets the connections, 'w' makes it look at the flags again. The socket tables are
 * local to Run and so need no lock. ForwardedServer pairs two such relays, one for database
 * connections and one for events.
 */
#include "tcp_forwarder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <stdexcept>

namespace mav::test {
namespace {

sockaddr_in Address(const std::string& host, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // The host must be a dotted IPv4 address, as inet_pton does no name lookup.
  inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  return addr;
}

}  // namespace

TcpForwarder::TcpForwarder(std::string listenHost, std::string targetHost, uint16_t targetPort)
    : listenHost_(std::move(listenHost)), targetHost_(std::move(targetHost)), targetPort_(targetPort) {}

TcpForwarder::~TcpForwarder() { Stop(); }

uint16_t TcpForwarder::Start(uint16_t port) {
  Stop();
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  // Lets a restart bind the same port while connections from the earlier run linger in TIME_WAIT.
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = Address(listenHost_, port);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 16) != 0) {
    close(listener_);
    listener_ = -1;
    throw std::runtime_error("forwarder cannot listen");
  }
  socklen_t len = sizeof addr;
  // For port 0 the system picks the port, so the real number has to be read back.
  getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  if (pipe2(wakePipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  return ntohs(addr.sin_port);
}

void TcpForwarder::Wake(char command) { (void)!write(wakePipe_[1], &command, 1); }

void TcpForwarder::Stop() {
  if (!running_) return;
  // The flag is cleared before the wake-up, and the descriptors are closed only after the join,
  // because Run polls them until it returns.
  running_ = false;
  Wake('s');
  thread_.join();
  close(wakePipe_[0]);
  close(wakePipe_[1]);
  close(listener_);
  listener_ = -1;
}

void TcpForwarder::Cut() {
  if (!running_) return;
  const unsigned before = cuts_;
  Wake('c');
  // Waits for Run to raise the counter, which it does after closing the sockets. The wait is
  // bounded: 100000 rounds of at least 50 microseconds, so about five seconds or more.
  for (int i = 0; i < 100000 && cuts_ == before; ++i) usleep(50);
}

namespace {
// Closes with a reset, as a broken network shows itself to the client.
void Reset(int fd) {
  // Linger switched on with a time of zero makes close discard unsent data and send a reset
  // instead of an orderly end.
  const linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd);
}
}  // namespace

void TcpForwarder::CutAfterNextRequest() { armed_ = true; }

void TcpForwarder::SetSilent(bool silent) {
  silent_ = silent;
  // Poll may be asleep for up to a second; the wake-up makes the new setting take effect at once.
  if (running_) Wake('w');
}

namespace {

// What a server sent, held until its time.
struct Held {
  std::chrono::steady_clock::time_point due;
  std::string bytes;
};

bool WriteAll(int fd, const char* data, size_t size) {
  // A write may take only part of the data, so it goes on from the offset reached.
  for (size_t off = 0; off < size;) {
    const ssize_t put = write(fd, data + off, size - off);
    if (put <= 0) return false;
    off += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

void TcpForwarder::Run() {
  using Clock = std::chrono::steady_clock;
  // Each pair is entered twice, once from either end. Walking the keys therefore meets every
  // socket exactly once, which the closing loops rely on.
  std::map<int, int> peer;  // each relayed socket and its other end
  std::map<int, bool> isClient;
  std::map<int, std::deque<Held>> held;  // per client socket, what its server sent, in order
  int awaited = -1;  // the server side whose next answer is dropped
  std::vector<int> accepted;  // clients accepted while silent, not yet relayed
  auto relay = [&](int client) {
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target = Address(targetHost_, targetPort_);
    if (connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
      peer[client] = server;
      peer[server] = client;
      isClient[client] = true;
      isClient[server] = false;
    } else {
      close(server);
      close(client);
    }
  };
  // Closes both ends and forgets them in every table, including answers still held. A closed
  // descriptor number can be given to a new connection, so no stale entry may remain.
  auto drop = [&](int fd) {
    const int other = peer[fd];
    close(fd);
    close(other);
    peer.erase(fd);
    peer.erase(other);
    isClient.erase(fd);
    isClient.erase(other);
    held.erase(fd);
    held.erase(other);
    if (awaited == fd || awaited == other) awaited = -1;
  };
  while (running_) {
    // Read once per round, so that the whole round acts on the same setting.
    const bool silent = silent_;
    if (!silent) {
      for (const int client : accepted) relay(client);
      accepted.clear();
    }
    // Held answers that are due go out first.
    int timeout = 1000;
    const auto now = Clock::now();
    // While silent the loop starts at its end: held answers stay queued even when their time has
    // come.
    for (auto it = silent ? held.end() : held.begin(); it != held.end();) {
      auto& queue = it->second;
      bool ok = true;
      while (ok && !queue.empty() && queue.front().due <= now) {
        ok = WriteAll(it->first, queue.front().bytes.data(), queue.front().bytes.size());
        queue.pop_front();
      }
      const int fd = it->first;
      ++it;
      if (!ok) {
        drop(fd);
        // The drop erases entries by both descriptors, possibly the one the iterator had moved to,
        // so the position is found again by key.
        it = held.upper_bound(fd);
        continue;
      }
    }
    for (const auto& [fd, queue] : held)
      if (!silent && !queue.empty()) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(queue.front().due - now).count();
        // The conversion cuts off part milliseconds, so one is added to avoid waking too early:
        // 2.7 ms left becomes 2, then a timeout of 3.
        timeout = std::min<int>(timeout, static_cast<int>(std::max<long long>(wait, 0)) + 1);
      }
    // The pipe and the listener always take slots 0 and 1; relayed sockets start at 2, where the
    // read loop begins.
    std::vector<pollfd> fds = {{wakePipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    // Silent, nothing is read: what the peers send stays in their connections.
    if (!silent)
      for (const auto& [fd, other] : peer) fds.push_back({fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), timeout) < 0) break;
    if (fds[0].revents) {
      char command = 's';
      if (read(wakePipe_[0], &command, 1) != 1) break;
      // Nothing to do but start a new round, which reads the silent flag again.
      if (command == 'w') continue;
      if (command != 'c') break;
      for (const auto& [fd, other] : peer) Reset(fd);
      for (const int client : accepted) Reset(client);
      accepted.clear();
      peer.clear();
      isClient.clear();
      held.clear();
      awaited = -1;
      // Raised only after the sockets are closed, since Cut returns as soon as it sees the change.
      ++cuts_;
      continue;
    }
    if (fds[1].revents & POLLIN) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0 && silent)
        accepted.push_back(client);
      else if (client >= 0)
        relay(client);
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      const int fd = fds[i].fd;
      auto it = peer.find(fd);
      // An earlier socket in this same pass may have dropped the pair, leaving its other end in
      // the poll list.
      if (it == peer.end()) continue;
      char buffer[65536];
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got > 0 && fd == awaited) {
        // The answer the client waits for: lost with every connection. A request may carry
        // others sent lazily before it, answered one by one: the server is given the time to
        // answer them all before the cut.
        usleep(100000);
        while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
        ++answerCuts_;
        for (const auto& [f, other] : peer) Reset(f);
        peer.clear();
        isClient.clear();
        held.clear();
        awaited = -1;
        // The tables are empty and the descriptors left in the poll list are closed, so the pass
        // ends here.
        break;
      }
      // The exchange comes last, so the armed flag is used up only by bytes from a client while no
      // answer is awaited. The socket remembered is the server end, where the answer will arrive.
      if (got > 0 && awaited < 0 && isClient[fd] && armed_.exchange(false)) awaited = it->second;
      if (got <= 0) {
        drop(fd);
        continue;
      }
      const unsigned delay = answerDelayMs_;
      auto& queue = held[it->second];
      // Even with the delay back at 0, an answer joins the queue while earlier ones wait in it;
      // writing it directly would overtake them.
      if (!isClient[fd] && (delay > 0 || !queue.empty())) {
        queue.push_back(Held{Clock::now() + std::chrono::milliseconds(delay), std::string(buffer, got)});
        continue;
      }
      if (!WriteAll(it->second, buffer, static_cast<size_t>(got))) drop(fd);
    }
  }
  for (const auto& [fd, other] : peer) close(fd);
  for (const int client : accepted) close(client);
}

namespace {
uint16_t EventsPort() {
  const char* value = std::getenv("MAV_FB_AUX_PORT");
  // An unset and an empty variable both give 3051.
  return static_cast<uint16_t>(value && *value ? std::atoi(value) : 3051);
}
}  // namespace

ForwardedServer::ForwardedServer(const std::string& address)
    : address_(address), main_(address, "127.0.0.1", 3050), events_(address, "127.0.0.1", EventsPort()),
      eventsPort_(EventsPort()) {
  Start();
}

void ForwardedServer::Start() {
  // The first call passes 0 and gets a free port; later calls pass that port again, so Host stays
  // valid across a restart.
  port_ = main_.Start(port_);
  // After StopMain the event relay is still running, and starting it again would cut its
  // connections.
  if (!eventsRunning_) events_.Start(eventsPort_);
  eventsRunning_ = true;
}

void ForwardedServer::StopMain() { main_.Stop(); }

void ForwardedServer::Cut() {
  main_.Cut();
  events_.Cut();
}

void ForwardedServer::Stop() {
  main_.Stop();
  events_.Stop();
  // Lets the next Start open the event relay again.
  eventsRunning_ = false;
}

std::string ForwardedServer::Host() const { return address_ + "/" + std::to_string(port_); }

}  // namespace mav::test
