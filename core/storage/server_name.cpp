#include "storage/server_name.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/kept.h"

namespace mavArc {
namespace {

bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// A path the server can take: its root, or a drive letter with its separator.
bool IsAbsolute(std::string_view path) {
  if (path.empty()) return false;
  if (path[0] == '/' || path[0] == '\\') return true;
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         (path[2] == '\\' || path[2] == '/');
}

// A host name or IPv4 address; one letter is a drive.
bool IsHostName(std::string_view host) {
  if (host.size() < 2 || !(IsAlnum(host[0]) || static_cast<unsigned char>(host[0]) >= 0x80)) return false;
  for (char c : host)
    if (!IsAlnum(c) && c != '.' && c != '-' && c != '_' && static_cast<unsigned char>(c) < 0x80) return false;
  return true;
}

// A port number or service name.
bool IsPort(std::string_view port) {
  if (port.empty()) return false;
  for (char c : port)
    if (!IsAlnum(c) && c != '_' && c != '-') return false;
  return true;
}

// An IPv6 address, with a zone ("fe80::1%eth0") or without.
bool IsIpv6(std::string_view host) {
  const std::string address(host.substr(0, host.find('%')));
  if (address.size() != host.size() && !IsPort(host.substr(address.size() + 1))) return false;
  in6_addr parsed{};
  return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

// "host" or "host/port" into its parts; false when it is neither.
bool SplitPort(std::string_view server, std::string_view& host, std::string_view& port) {
  const auto slash = server.find('/');
  host = server.substr(0, slash);
  port = slash == std::string_view::npos ? std::string_view() : server.substr(slash + 1);
  return slash == std::string_view::npos || IsPort(port);
}

TmavArcServerName Named(std::string server, std::string_view host, std::string_view port, std::string_view path) {
  return {std::move(server), std::string(host), std::string(port), std::string(path)};
}

// Letters a-z and A-Z as one.
std::string LowerLatin(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

std::string UpperLatin(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

bool SameLatin(std::string_view a, std::string_view b) { return LowerLatin(a) == LowerLatin(b); }

// How long a computer name is at most (the rest of a longer host label is cut off).
constexpr size_t kComputerNameLength = 15;

std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// "//", "." and ".." resolved in the text alone.
std::string Lexical(std::string_view path) {
  return WithoutTrailingSeparators(std::filesystem::path(path).lexically_normal().generic_string());
}

// A folder of this computer through its links as far as it exists; as written when it cannot be
// looked into.
std::string CanonicalHere(std::string_view path) {
  if (path.empty() || path[0] != '/') return Lexical(path);
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(std::filesystem::path(path), error);
  return error ? Lexical(path) : WithoutTrailingSeparators(canonical.lexically_normal().generic_string());
}

// An address as its bytes: 4 for IPv4 (an IPv4-mapped IPv6 address is its IPv4), 16 for IPv6.
using Address = std::string;

Address FromV4(const in_addr& address) { return Address(reinterpret_cast<const char*>(&address), 4); }

Address FromV6(const in6_addr& address) {
  const auto* bytes = reinterpret_cast<const char*>(address.s6_addr);
  return IN6_IS_ADDR_V4MAPPED(&address) ? Address(bytes + 12, 4) : Address(bytes, 16);
}

std::optional<Address> FromSocketAddress(const sockaddr* address) {
  if (!address) return std::nullopt;
  if (address->sa_family == AF_INET) return FromV4(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
  if (address->sa_family == AF_INET6) return FromV6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  return std::nullopt;
}

// An address written as one, in every form the resolver takes: "127.1", "0x7f.1", "::1",
// "::ffff:127.0.0.1", "fe80::1%eth0".
std::optional<Address> Literal(const std::string& host) {
  in_addr v4{};
  if (inet_aton(host.c_str(), &v4) != 0) return FromV4(v4);
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.substr(0, host.find('%')).c_str(), &v6) == 1) return FromV6(v6);
  return std::nullopt;
}

// The addresses of this computer's interfaces, as they are now.
std::vector<Address> InterfaceAddresses() {
  std::vector<Address> addresses;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* item = list; item; item = item->ifa_next)
    if (auto address = FromSocketAddress(item->ifa_addr)) addresses.push_back(std::move(*address));
  ::freeifaddrs(list);
  return addresses;
}

// A loopback address, the any-address (a connection to it reaches this computer) or an address of
// one of this computer's interfaces.
bool IsOwnAddress(const Address& address, const std::vector<Address>& interfaces) {
  if (address.size() == 4) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(address.data());
    if (bytes[0] == 127 || address == Address(4, '\0')) return true;
  } else {
    in6_addr v6{};
    std::memcpy(v6.s6_addr, address.data(), 16);
    if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6)) return true;
  }
  return std::find(interfaces.begin(), interfaces.end(), address) != interfaces.end();
}

// What the resolver gives for a name: its addresses and its canonical name.
struct Resolved {
  std::vector<Address> addresses;
  std::string canonical;
};

// How long the first ask of a name waits for the resolver, all its lookups together.
constexpr int kResolveWaitMs = 1000;

using Deadline = std::chrono::steady_clock::time_point;

// What is known of a name: its answer, that its last lookup ended without one (and none came
// before), or nothing yet.
enum class Outcome { Pending, Found, Failed };
struct Known {
  Outcome outcome = Outcome::Pending;
  Resolved result;
};

// Names resolved away from the asking thread, each once at a time. An ask starts the lookup of a
// name when one is due; the first ask of a name may wait for its answer until a deadline, later
// asks take the answer known (none while the first lookup runs) and never wait: a resolver that
// hangs holds up no writer or pass for longer. An answer is looked up again, in the background,
// after kRefreshMs, and a lookup that failed after kRetryMs; a failure never undoes an answer.
class Resolver {
public:
  static constexpr int64_t kRefreshMs = 600000;
  static constexpr int64_t kRetryMs = 5000;

  //! Starts the lookup of a name when one is due; true when this is the name's first ask.
  bool Ask(const std::string& name) {
    std::unique_lock lock(state_->mutex);
    auto [at, added] = state_->entries.try_emplace(name);
    Entry& entry = at->second;
    const int64_t now = NowMs();
    const bool due = added || (!entry.running && now - entry.at >= (entry.found ? kRefreshMs : kRetryMs));
    if (due) {
      entry.running = true;
      try {
        std::thread([state = state_, name] { Lookup(state, name); }).detach();
      } catch (const std::system_error&) {
        // No thread to spare: the lookup failed, and is tried again later.
        entry.running = false;
        entry.ended = true;
        entry.at = now;
      }
    }
    return added;
  }

  //! What is known of an asked name, waiting until the deadline at most while a lookup of a name
  //! without an answer runs.
  Known Answer(const std::string& name, Deadline until) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_until(lock, until, [&] {
      const Entry& entry = state_->entries[name];
      return entry.found || !entry.running;
    });
    const Entry& entry = state_->entries[name];
    if (entry.found) return {Outcome::Found, entry.result};
    return {entry.ended && !entry.running ? Outcome::Failed : Outcome::Pending, {}};
  }

private:
  struct Entry {
    bool found = false, ended = false, running = false;
    int64_t at = 0;
    Resolved result;
  };
  // Shared with the lookups still running, whoever goes first.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Entry> entries;
  };

  static int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  static void Lookup(const std::shared_ptr<State>& state, const std::string& name) {
    Resolved result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    const bool found = ::getaddrinfo(name.c_str(), nullptr, &hints, &list) == 0;
    if (found) {
      if (list && list->ai_canonname) result.canonical = list->ai_canonname;
      for (const addrinfo* item = list; item; item = item->ai_next)
        if (auto address = FromSocketAddress(item->ai_addr)) result.addresses.push_back(std::move(*address));
      ::freeaddrinfo(list);
    }
    std::lock_guard lock(state->mutex);
    Entry& entry = state->entries[name];
    if (found) {
      entry.result = std::move(result);
      entry.found = true;
    }
    entry.ended = true;
    entry.running = false;
    entry.at = NowMs();
    state->changed.notify_all();
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

Resolver& Names() {
  static Resolver* const resolver = mav::Keep(new Resolver);
  return *resolver;
}

// This computer's host name; "" when it has none.
std::string OwnHostName() {
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return "";
  return buffer;
}

// Whether a name is this computer's host name as it is written: the name itself, its first label
// or that label cut as a computer name is.
bool IsOwnHostLabel(std::string_view host, const std::string& name) {
  if (name.empty()) return false;
  const std::string label = name.substr(0, name.find('.'));
  return SameLatin(host, name) || SameLatin(host, label) || SameLatin(host, label.substr(0, kComputerNameLength));
}

// Whether a name is the canonical name the resolver gives this computer's host name, or its first
// label.
bool IsOwnCanonicalName(std::string_view host, const Resolved& own) {
  if (own.canonical.empty()) return false;
  return SameLatin(host, own.canonical) || SameLatin(host, own.canonical.substr(0, own.canonical.find('.')));
}

// Whether every address a name resolves to is one of this computer's (false for none).
bool AllOwnAddresses(const Resolved& resolved) {
  if (resolved.addresses.empty()) return false;
  const std::vector<Address> interfaces = InterfaceAddresses();
  return std::all_of(resolved.addresses.begin(), resolved.addresses.end(),
                     [&](const Address& address) { return IsOwnAddress(address, interfaces); });
}

// "inet://", "inet4://" or "inet6://" before the server; the length of the prefix, 0 for none.
size_t UrlPrefix(std::string_view name) {
  for (std::string_view prefix : {"inet://", "inet4://", "inet6://"})
    if (name.size() > prefix.size() && SameLatin(name.substr(0, prefix.size()), prefix)) return prefix.size();
  return 0;
}

// "inet://host[:port]/path": the server as the other forms write it.
TmavArcServerName SplitUrl(std::string_view Name, size_t prefix, const TmavArcServerName& local) {
  const std::string_view rest = Name.substr(prefix);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 >= rest.size()) return local;
  const std::string_view server = rest.substr(0, slash);
  std::string_view host = server, port;
  if (server[0] == '[') {
    const auto close = server.find(']');
    if (close == std::string_view::npos) return local;
    host = server.substr(1, close - 1);
    const std::string_view after = server.substr(close + 1);
    if (!after.empty() && (after[0] != ':' || !IsPort(after.substr(1)))) return local;
    if (!after.empty()) port = after.substr(1);
    if (!IsIpv6(host)) return local;
  } else if (IsIpv6(server)) {
    host = server;
  } else {
    const auto colon = server.find(':');
    if (colon != std::string_view::npos) {
      host = server.substr(0, colon);
      port = server.substr(colon + 1);
      if (!IsPort(port)) return local;
    }
    if (!IsHostName(host)) return local;
  }
  const bool v6 = host.find(':') != std::string_view::npos;
  std::string written = v6 ? "[" + std::string(host) + "]" : std::string(host);
  if (!port.empty()) written += "/" + std::string(port);
  return Named(std::move(written), host, port, rest.substr(slash + 1));
}

}  // namespace

TmavArcServerName mavArcSplitServerName(std::string_view Name) {
  const TmavArcServerName local{"", "", "", std::string(Name)};
  if (const size_t prefix = UrlPrefix(Name)) return SplitUrl(Name, prefix, local);
  std::string_view host, port;
  if (!Name.empty() && Name[0] == '[') {
    const auto close = Name.find(']');
    if (close == std::string_view::npos) return local;
    const auto colon = Name.find(':', close);
    if (colon == std::string_view::npos || !IsAbsolute(Name.substr(colon + 1))) return local;
    std::string_view after;
    if (!SplitPort(Name.substr(close + 1, colon - close - 1), after, port) || !after.empty()) return local;
    host = Name.substr(1, close - 1);
    if (!IsIpv6(host)) return local;
    return Named(std::string(Name.substr(0, colon)), host, port, Name.substr(colon + 1));
  }
  const auto colon = Name.find(':');
  if (colon == std::string_view::npos) return local;
  if (SplitPort(Name.substr(0, colon), host, port) && IsHostName(host) && IsAbsolute(Name.substr(colon + 1)))
    return Named(std::string(Name.substr(0, colon)), host, port, Name.substr(colon + 1));
  // An IPv6 address left without its brackets: its colons come before the path's.
  for (auto at = colon; at != std::string_view::npos; at = Name.find(':', at + 1)) {
    if (!IsAbsolute(Name.substr(at + 1))) continue;
    if (!SplitPort(Name.substr(0, at), host, port) || !IsIpv6(host)) continue;
    return Named("[" + std::string(host) + "]" + (port.empty() ? "" : "/" + std::string(port)), host, port,
                 Name.substr(at + 1));
  }
  return local;
}

bool TmavArcServerName::IsOnThisComputer() const { return Server.empty() || mavArcIsThisComputerName(Host); }

bool mavArcIsServerOwnPort(std::string_view Port) {
  if (Port.empty() || SameLatin(Port, "gds_db")) return true;
  if (Port.size() > 9 || Port.find_first_not_of("0123456789") != std::string_view::npos) return false;
  return std::stoi(std::string(Port)) == 3050;
}

std::optional<bool> TmavArcServerName::JudgeOnThisComputer(bool NoWait) const {
  if (Server.empty()) return true;
  return mavArcJudgeThisComputerName(Host, NoWait);
}

std::optional<bool> TmavArcServerName::AwaitOnThisComputer(int WaitMs) const {
  if (Server.empty()) return true;
  return mavArcAwaitThisComputerName(Host, WaitMs);
}

namespace {

// mavArcJudgeThisComputerName, the lookups the answer needs waited for until firstUntil when the
// ask is their first, until laterUntil when it is not.
std::optional<bool> JudgeName(std::string_view Host, Deadline firstUntil, Deadline laterUntil) {
  if (Host.empty()) return false;
  const std::string host(Host);
  if (const std::optional<Address> address = Literal(host)) return IsOwnAddress(*address, InterfaceAddresses());
  const std::string own = OwnHostName();
  if (SameLatin(Host, "localhost") || IsOwnHostLabel(Host, own)) return true;
  // The name's own lookup and the host name's (for its canonical name) run together, within the
  // one wait of a first ask.
  const std::string name = LowerLatin(Host), ownName = LowerLatin(own);
  const bool firstName = Names().Ask(name);
  const bool firstOwn = !ownName.empty() && Names().Ask(ownName);
  // A name whose every address is this computer's is this computer, whatever its host name says.
  // A lookup that failed tells nothing of the name: it is not known yet, and asked again later.
  const Known resolved = Names().Answer(name, firstName ? firstUntil : laterUntil);
  if (resolved.outcome == Outcome::Found && AllOwnAddresses(resolved.result)) return true;
  // A host name that does not resolve has no canonical name.
  const Known ownResolved =
      ownName.empty() ? Known{Outcome::Failed, {}} : Names().Answer(ownName, firstOwn ? firstUntil : laterUntil);
  if (ownResolved.outcome == Outcome::Found && IsOwnCanonicalName(Host, ownResolved.result)) return true;
  if (resolved.outcome == Outcome::Found && ownResolved.outcome != Outcome::Pending) return false;
  return std::nullopt;
}

}  // namespace

std::optional<bool> mavArcJudgeThisComputerName(std::string_view Host, bool NoWait) {
  const Deadline now = std::chrono::steady_clock::now();
  return JudgeName(Host, NoWait ? now : now + std::chrono::milliseconds(kResolveWaitMs), now);
}

std::optional<bool> mavArcAwaitThisComputerName(std::string_view Host, int WaitMs) {
  const Deadline until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
  return JudgeName(Host, until, until);
}

std::optional<std::vector<std::string>> mavArcHostAddresses(std::string_view Host, int WaitMs) {
  const std::string host(Host);
  if (Literal(host)) return std::vector<std::string>{host};
  if (Host.empty()) return std::nullopt;
  const std::string name = LowerLatin(Host);
  Names().Ask(name);
  const Known known = Names().Answer(name, std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs));
  if (known.outcome != Outcome::Found || known.result.addresses.empty()) return std::nullopt;
  std::vector<std::string> addresses;
  for (const Address& address : known.result.addresses) {
    char text[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(address.size() == 4 ? AF_INET : AF_INET6, address.data(), text, sizeof text))
      addresses.push_back(text);
  }
  return addresses;
}

bool mavArcIsThisComputerName(std::string_view Host) { return mavArcJudgeThisComputerName(Host).value_or(false); }

std::string mavArcStorageKey(std::string_view Name) {
  bool settled = true;
  return mavArcStorageKey(Name, settled);
}

std::string mavArcStorageKey(std::string_view Name, bool& Settled) {
  const TmavArcServerName server = mavArcSplitServerName(Name);
  const std::optional<bool> judged = server.JudgeOnThisComputer();
  Settled = judged.has_value();
  const bool here = judged.value_or(false);
  const bool ownPort = mavArcIsServerOwnPort(server.Port);
  if (here && ownPort) return ":" + CanonicalHere(server.Path);
  // Another server, or another port of this one (which may lead anywhere): the name as written.
  const std::string host = here ? "localhost" : LowerLatin(server.Host);
  const bool number = !server.Port.empty() && server.Port.size() <= 9 &&
                      server.Port.find_first_not_of("0123456789") == std::string::npos;
  const std::string port =
      ownPort ? "" : "/" + (number ? std::to_string(std::stoi(server.Port)) : LowerLatin(server.Port));
  const std::string path = Lexical(server.Path);
  return host + port + ":" + (here ? path : UpperLatin(path));
}

}  // namespace mavArc
