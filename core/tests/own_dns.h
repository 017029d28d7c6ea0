#pragma once
// A DNS server of a test's own network (own_network.h: run the test there with this server named,
// RunInOwnNetwork(kOwnNetworkAddress)): on UDP port 53 of this computer's second address it answers
// the names it is given with their IPv4 address (a question for an IPv6 address gets an answer
// without one) and leaves every other question unanswered, as the network's silent server does. A
// name's next lookup can be answered late, as a server with a cold cache answers, the later ones
// at once; or every lookup late, as a slow server answers; a name can be refused (the server
// fails it at once) or fall silent. A name can have several addresses, or be an alias of another
// (a CNAME record before that name's addresses).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "own_network.h"

namespace mav::test {

class OwnDnsServer {
public:
  OwnDnsServer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    ::inet_pton(AF_INET, kOwnNetworkAddress, &address.sin_addr);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (ok_) thread_ = std::thread([this] { Run(); });
  }
  ~OwnDnsServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  OwnDnsServer(const OwnDnsServer&) = delete;
  OwnDnsServer& operator=(const OwnDnsServer&) = delete;

  bool Ok() const { return ok_; }
  //! Answers a name (any letter case) with an IPv4 address, at once.
  void Answer(const std::string& name, const std::string& address) {
    in_addr parsed{};
    ::inet_pton(AF_INET, address.c_str(), &parsed);
    std::lock_guard lock(mutex_);
    refused_.erase(Lower(name));
    names_[Lower(name)] = {{parsed}, 0, false, false, false, ""};
  }
  //! A name given to Answer is answered with one more address, after those given before.
  void AnswerAlso(const std::string& name, const std::string& address) {
    in_addr parsed{};
    ::inet_pton(AF_INET, address.c_str(), &parsed);
    std::lock_guard lock(mutex_);
    names_[Lower(name)].addresses.push_back(parsed);
  }
  //! A name is answered as an alias of a canonical name, with the addresses given to Answer for
  //! that name, at once (AnswerNextLate and AnswerLate make the alias's answers late).
  void AnswerAlias(const std::string& name, const std::string& canonical) {
    std::lock_guard lock(mutex_);
    refused_.erase(Lower(name));
    names_[Lower(name)] = {{}, 0, false, false, false, canonical};
  }
  //! Every question for a name given to Answer is answered delayMs after it came (0: at once).
  void AnswerLate(const std::string& name, int delayMs) {
    std::lock_guard lock(mutex_);
    Named& named = names_[Lower(name)];
    named.delayMs = delayMs;
    named.alwaysLate = delayMs > 0;
  }
  //! Questions for a name are failed at once ("server failure"), as a server that cannot reach
  //! the name's own servers answers.
  void Refuse(const std::string& name) {
    std::lock_guard lock(mutex_);
    refused_.insert(Lower(name));
    names_.erase(Lower(name));
  }
  //! Questions for a name are left unanswered from now on.
  void FallSilent(const std::string& name) {
    std::lock_guard lock(mutex_);
    refused_.erase(Lower(name));
    names_.erase(Lower(name));
  }
  //! The next question of each kind (IPv4 and IPv6 address) for a name given to Answer is answered
  //! delayMs after it came.
  void AnswerNextLate(const std::string& name, int delayMs) {
    std::lock_guard lock(mutex_);
    Named& named = names_[Lower(name)];
    named.delayMs = delayMs;
    named.lateV4 = named.lateV6 = true;
  }
  //! Questions asked for a name so far.
  int Asked(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto found = asked_.find(Lower(name));
    return found == asked_.end() ? 0 : found->second;
  }

private:
  struct Named {
    std::vector<in_addr> addresses;
    int delayMs;
    bool lateV4, lateV6;
    bool alwaysLate = false;
    std::string alias;  // the canonical name this one is an alias of
  };
  struct Due {
    std::chrono::steady_clock::time_point at;
    std::string bytes;
    sockaddr_in to;
  };

  static std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  void Run() {
    std::vector<Due> due;
    while (!stop_) {
      const auto now = std::chrono::steady_clock::now();
      for (auto it = due.begin(); it != due.end();) {
        if (it->at > now) {
          ++it;
          continue;
        }
        ::sendto(fd_, it->bytes.data(), it->bytes.size(), 0, reinterpret_cast<const sockaddr*>(&it->to), sizeof it->to);
        it = due.erase(it);
      }
      pollfd item{fd_, POLLIN, 0};
      if (::poll(&item, 1, 20) <= 0) continue;
      char packet[512];
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const ssize_t n = ::recvfrom(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n > 12) Take(std::string(packet, static_cast<size_t>(n)), from, due);
    }
  }

  // One question: the name (labels joined by dots) and its type; what a known name gets back.
  void Take(const std::string& query, const sockaddr_in& from, std::vector<Due>& due) {
    size_t at = 12;
    std::string name;
    while (at < query.size() && query[at] != 0) {
      const size_t length = static_cast<unsigned char>(query[at]);
      if (length > 63 || at + 1 + length > query.size()) return;
      name += (name.empty() ? "" : ".") + query.substr(at + 1, length);
      at += 1 + length;
    }
    if (at + 5 > query.size()) return;
    const size_t questionEnd = at + 5;
    const int type = static_cast<unsigned char>(query[at + 1]) << 8 | static_cast<unsigned char>(query[at + 2]);
    Named named{};
    std::vector<in_addr> addresses;
    int delayMs = 0;
    bool refused = false;
    {
      std::lock_guard lock(mutex_);
      ++asked_[Lower(name)];
      refused = refused_.count(Lower(name)) > 0;
      const auto found = names_.find(Lower(name));
      if (found == names_.end() && !refused) return;
      if (!refused) {
        named = found->second;
        bool& late = type == 1 ? found->second.lateV4 : found->second.lateV6;
        if (late || named.alwaysLate) delayMs = named.delayMs;
        late = false;
        const auto canonical = named.alias.empty() ? names_.end() : names_.find(Lower(named.alias));
        addresses = named.alias.empty()         ? named.addresses
                    : canonical == names_.end() ? std::vector<in_addr>()
                                                : canonical->second.addresses;
      }
    }
    const bool alias = !refused && !named.alias.empty();
    const size_t withAddresses = type == 1 && !refused ? addresses.size() : 0;
    std::string answer = query.substr(0, 2);
    // A response, recursion desired as asked, recursion available, no error (or server failure).
    answer += static_cast<char>(0x80 | (query[2] & 0x01));
    answer += static_cast<char>(refused ? 0x82 : 0x80);
    answer += std::string("\0\1\0", 3) + static_cast<char>(withAddresses + (alias ? 1 : 0)) + std::string(4, '\0');
    answer += query.substr(12, questionEnd - 12);
    // The addresses' owner: the question's name, or the canonical name of an alias.
    std::string owner("\xC0\x0C", 2);
    if (alias) {
      std::string target;
      for (size_t from = 0; from <= named.alias.size();) {
        const size_t dot = std::min(named.alias.find('.', from), named.alias.size());
        target += static_cast<char>(dot - from) + named.alias.substr(from, dot - from);
        from = dot + 1;
      }
      target += '\0';
      // The question's name by a pointer, type CNAME, class IN, a minute to live, the target.
      answer += std::string("\xC0\x0C\0\5\0\1\0\0\0\x3C", 10) + static_cast<char>(target.size() >> 8) +
                static_cast<char>(target.size() & 0xFF);
      owner = {static_cast<char>(0xC0 | answer.size() >> 8), static_cast<char>(answer.size() & 0xFF)};
      answer += target;
    }
    for (size_t i = 0; i < withAddresses; ++i) {
      // The owner, type A, class IN, a minute to live, four bytes.
      answer += owner + std::string("\0\1\0\1\0\0\0\x3C\0\4", 10);
      answer += std::string(reinterpret_cast<const char*>(&addresses[i]), 4);
    }
    due.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs), answer, from});
  }

  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Named> names_;
  std::set<std::string> refused_;
  std::map<std::string, int> asked_;
};

}  // namespace mav::test
