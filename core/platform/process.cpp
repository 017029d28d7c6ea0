#include "platform/process.h"

#include <mutex>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mav {

namespace {
std::mutex& StarterMutex() {
  static std::mutex mutex;
  return mutex;
}
ProcessStarter& Starter() {
  static ProcessStarter starter;
  return starter;
}
}  // namespace

void SetProcessStarter(ProcessStarter starter) {
  std::lock_guard lock(StarterMutex());
  Starter() = std::move(starter);
}
namespace {

// Between fork and exec only async-signal-safe calls are made (the caller may have threads).
[[noreturn]] void RunGrandchild(char* const* argv, int errorPipe, int devNull) {
  setsid();
  // The starter's streams stay its own: a pipe it reads ends when it ends, not when this program does.
  if (devNull >= 0)
    for (int fd = 0; fd <= 2; ++fd) dup2(devNull, fd);
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    const long max = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (max > 0 && max < 65536 ? max : 65536); ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(argv[0], argv, environ);
  const int error = errno;
  [[maybe_unused]] const ssize_t ignored = write(errorPipe, &error, sizeof error);
  _exit(127);
}

}  // namespace

bool StartDetachedProcess(const std::vector<std::string>& argv) {
  {
    std::lock_guard lock(StarterMutex());
    if (Starter()) return Starter()(argv);
  }
  if (argv.empty() || argv[0].empty()) return false;
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  // The grandchild writes its errno here when exec fails; exec closes it otherwise.
  int errorPipe[2];
  if (pipe2(errorPipe, O_CLOEXEC) != 0) return false;
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t child = fork();
  if (child < 0) {
    close(errorPipe[0]);
    close(errorPipe[1]);
    if (devNull >= 0) close(devNull);
    return false;
  }
  if (child == 0) {
    close(errorPipe[0]);
    const pid_t grandchild = fork();
    if (grandchild == 0) RunGrandchild(args.data(), errorPipe[1], devNull);
    if (grandchild < 0) {
      const int error = errno;
      [[maybe_unused]] const ssize_t ignored = write(errorPipe[1], &error, sizeof error);
    }
    _exit(0);
  }
  close(errorPipe[1]);
  if (devNull >= 0) close(devNull);
  // The middle process ends at once; the grandchild belongs to init from then on.
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  while ((n = read(errorPipe[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(errorPipe[0]);
  return n == 0;
}

std::string OwnProgramFile() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

bool ProcessGone(int64_t pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

std::optional<double> ProcessAge(int64_t pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return std::nullopt;
  // The command name in parentheses may hold spaces; the start time is field 22, the 20th after it.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int i = 0; i < 19 && fields >> field; ++i) {
  }
  unsigned long long ticks = 0;
  timespec now{};
  const long hz = sysconf(_SC_CLK_TCK);
  if (!(fields >> ticks) || hz <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - static_cast<double>(ticks) / static_cast<double>(hz);
}

namespace {

// An address as inet_ntop writes it, IPv4-mapped IPv6 ones as IPv4; empty when it is not one.
std::string CanonicalAddress(const unsigned char* bytes, bool v6) {
  char text[INET6_ADDRSTRLEN] = {};
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (v6 && std::equal(mapped, mapped + 12, bytes)) {
    bytes += 12;
    v6 = false;
  }
  return inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, text, sizeof text) ? text : "";
}

std::string CanonicalAddress(const std::string& address) {
  unsigned char bytes[16] = {};
  if (inet_pton(AF_INET, address.c_str(), bytes) == 1) return CanonicalAddress(bytes, false);
  if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) return CanonicalAddress(bytes, true);
  return {};
}

// The tables print each 32-bit word of the address in the machine's own byte order.
std::string TableAddress(const std::string& hex) {
  if (hex.size() != 8 && hex.size() != 32) return {};
  unsigned char bytes[16] = {};
  for (size_t word = 0; word < hex.size() / 8; ++word) {
    const uint32_t value = static_cast<uint32_t>(std::stoul(hex.substr(word * 8, 8), nullptr, 16));
    std::memcpy(bytes + word * 4, &value, 4);
  }
  return CanonicalAddress(bytes, hex.size() == 32);
}

std::string ReadLink(const std::string& path) {
  std::error_code error;
  return std::filesystem::read_symlink(path, error).string();
}

}  // namespace

std::optional<std::vector<TcpSocket>> TcpSocketsAt(const std::string& address, int port) {
  const std::string wanted = CanonicalAddress(address);
  if (wanted.empty()) return std::nullopt;
  std::vector<TcpSocket> sockets;
  bool read = false;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    if (!std::getline(in, line)) continue;
    read = true;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits;
      uint32_t uid = 0;
      long timeout = 0;
      uint64_t inode = 0;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
        continue;
      const size_t colon = local.find(':');
      // Listening sockets are no connection's end; inode 0 is an end no process holds any more.
      if (colon == std::string::npos || state == "0A" || inode == 0) continue;
      try {
        if (std::stoi(local.substr(colon + 1), nullptr, 16) == port && TableAddress(local.substr(0, colon)) == wanted)
          sockets.push_back({inode, uid});
      } catch (const std::exception&) {
      }
    }
  }
  if (!read) return std::nullopt;
  return sockets;
}

std::optional<std::vector<SocketHolder>> SocketHolders(const TcpSocket& socket) {
  DIR* proc = opendir("/proc");
  if (!proc) return std::nullopt;
  const std::string link = "socket:[" + std::to_string(socket.inode) + "]";
  const std::string ownNamespace = ReadLink("/proc/self/ns/pid");
  std::vector<SocketHolder> holders;
  bool complete = true;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    const std::string dir = std::string("/proc/") + entry->d_name;
    DIR* fds = opendir((dir + "/fd").c_str());
    if (!fds) {
      // Another user's process cannot hold the socket unless it was handed over; one of the
      // socket's user could, and it cannot be seen.
      struct stat st {};
      if (errno != ENOENT && ::stat(dir.c_str(), &st) == 0 && st.st_uid == socket.uid) complete = false;
      continue;
    }
    bool holds = false;
    while (const dirent* fd = readdir(fds)) {
      if (fd->d_name[0] != '.' && ReadLink(dir + "/fd/" + fd->d_name) == link) {
        holds = true;
        break;
      }
    }
    closedir(fds);
    if (holds) {
      const std::string ns = ReadLink(dir + "/ns/pid");
      holders.push_back({pid, !ns.empty() && ns == ownNamespace, ReadLink(dir + "/exe")});
    }
  }
  closedir(proc);
  if (!complete) return std::nullopt;
  return holders;
}

std::string FindProgramInPath(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end > start ? folders.substr(start, end - start) : ".";
    const std::string candidate = folder + "/" + name;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return {};
}

}  // namespace mav
