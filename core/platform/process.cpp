#include "platform/process.h"

#include <mutex>

#include <algorithm>
#include <cerrno>
#include <climits>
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
#include <linux/close_range.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// A program is started by two children that share this process's memory until it runs (as a
// vfork does): no copy of a large process is made, and the error of a failed start comes back
// through that memory. Their code makes plain system calls only: it runs on stacks of its own,
// with every signal blocked, while the caller's thread waits.
struct Launch {
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* nullDevice = nullptr;
  const char* descriptorFolder = nullptr;
  bool closeRange = true;
  int errorDescriptor = -1;      // kept for the program's standard error, or -1
  char* programStack = nullptr;  // top of the started program's stack until it runs
  volatile int error = 0;        // errno of a failed start
};

constexpr size_t kChildStack = 64 * 1024;
// The kernel's default ceiling of the descriptor limit (fs.nr_open).
constexpr unsigned long long kDescriptorCeiling = 1024 * 1024;

#define MAV_CHILD_CODE __attribute__((no_sanitize("address", "undefined"), noinline))

// The started program: a session of its own, /dev/null for its streams (standard error the kept
// descriptor, when there is one), default signal handlers and no blocked signal.
MAV_CHILD_CODE int RunProgram(void* arg) {
  Launch* launch = static_cast<Launch*>(arg);
  syscall(SYS_setsid);
  // No descriptor is open here but the kept one (3 or above): /dev/null becomes 0, then 1 and 2.
  const long devNull = syscall(SYS_openat, AT_FDCWD, launch->nullDevice, O_RDWR);
  if (devNull < 0) {
    launch->error = errno ? errno : ENOENT;
    syscall(SYS_exit, 127);
  }
  for (long fd = 0; fd <= 2; ++fd)
    if (fd != devNull) syscall(SYS_dup3, devNull, fd, 0);
  if (devNull > 2) syscall(SYS_close, devNull);
  if (launch->errorDescriptor > 2) {
    syscall(SYS_dup3, launch->errorDescriptor, 2, 0);
    syscall(SYS_close, launch->errorDescriptor);
  }
  // The kernel's sigaction with a null handler (SIG_DFL), no flags and an empty mask: all zeros
  // whatever the architecture's layout.
  const unsigned long defaults[4] = {0, 0, 0, 0};
  for (long sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) syscall(SYS_rt_sigaction, sig, defaults, nullptr, sizeof(unsigned long));
  const unsigned long none = 0;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
  syscall(SYS_execve, launch->argv[0], launch->argv, launch->envp);
  launch->error = errno ? errno : ENOEXEC;
  syscall(SYS_exit, 127);
  return 127;
}

// Closes every descriptor of this process's own table but kept (-1: none): those its folder lists,
// else every number below the hard descriptor limit (a descriptor above it is left only where the
// limit was lowered after it was opened).
MAV_CHILD_CODE void CloseEveryDescriptor(const char* folder, long kept) {
  const long dir = syscall(SYS_openat, AT_FDCWD, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    // The folder's entries are read in the order of their numbers: closing those read already
    // moves nothing that is still to come.
    alignas(8) char entries[4096];
    long length;
    while ((length = syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0) {
      for (long at = 0; at < length;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
        at += entry->d_reclen;
        long fd = 0;
        const char* digit = entry->d_name;
        for (; *digit >= '0' && *digit <= '9'; ++digit) fd = fd * 10 + (*digit - '0');
        if (digit != entry->d_name && *digit == 0 && fd != dir && fd != kept) syscall(SYS_close, fd);
      }
    }
    syscall(SYS_close, dir);
    if (length == 0) return;
  }
  unsigned long long limits[2] = {0, 0};  // the soft and the hard limit
  const unsigned long long bound =
      syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, limits) == 0 ? limits[1] : kDescriptorCeiling;
  for (unsigned long long fd = 0; fd < bound && fd <= static_cast<unsigned long long>(INT_MAX); ++fd)
    if (static_cast<long long>(fd) != kept) syscall(SYS_close, fd);
}

// The middle child: it shares the caller's descriptor table, so it takes an empty table of its
// own. The caller's descriptors get no second holder, not even for a moment (a daemon's numbers 0
// to 2 may hold any file too): a file lock held through one (a database server's lock on its open
// database) is released when the caller closes it, as if nothing had been started. Then it starts
// the program and ends, which leaves the program to init. A descriptor kept for the program's
// standard error is the only one it holds on.
MAV_CHILD_CODE int RunMiddle(void* arg) {
  Launch* launch = static_cast<Launch*>(arg);
  const long kept = launch->errorDescriptor;
  const bool closed =
      launch->closeRange && (kept < 0 ? syscall(SYS_close_range, 0, ~0U, CLOSE_RANGE_UNSHARE) == 0
                                      : syscall(SYS_close_range, 0, kept - 1, CLOSE_RANGE_UNSHARE) == 0 &&
                                            syscall(SYS_close_range, kept + 1, ~0U, 0) == 0);
  if (!closed) {
    // A kernel without it: a whole copy, then closed.
    if (syscall(SYS_unshare, CLONE_FILES) != 0) {
      launch->error = errno ? errno : EINVAL;
      syscall(SYS_exit, 1);
    }
    CloseEveryDescriptor(launch->descriptorFolder, kept);
  }
  if (clone(RunProgram, launch->programStack, CLONE_VM | CLONE_VFORK | SIGCHLD, launch) < 0)
    launch->error = errno ? errno : EAGAIN;
  syscall(SYS_exit, 0);
  return 0;
}

}  // namespace

bool StartDetachedProcess(const std::vector<std::string>& argv) {
  {
    std::lock_guard lock(StarterMutex());
    if (Starter()) return Starter()(argv);
  }
  return StartDetachedProcess(argv, DetachedStartOptions{});
}

bool StartDetachedProcess(const std::vector<std::string>& argv, const DetachedStartOptions& options) {
  if (argv.empty() || argv[0].empty()) return false;
  if (options.errorDescriptor >= 0 && options.errorDescriptor < 3) return false;
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  void* stacks = mmap(nullptr, 2 * kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stacks == MAP_FAILED) return false;
  Launch launch;
  launch.argv = args.data();
  launch.envp = environ;
  launch.nullDevice = options.nullDevice.c_str();
  launch.descriptorFolder = options.descriptorFolder.c_str();
  launch.closeRange = options.closeRange;
  launch.errorDescriptor = options.errorDescriptor;
  launch.programStack = static_cast<char*>(stacks) + 2 * kChildStack;
  // No handler of this process may run on the children's stacks.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t middle = clone(RunMiddle, static_cast<char*>(stacks) + kChildStack,
                             CLONE_VM | CLONE_VFORK | CLONE_FILES | SIGCHLD, &launch);
  const int cloneError = middle < 0 ? errno : 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // The caller resumes when the middle child has ended: the program runs by then, or failed.
  if (middle > 0)
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
  munmap(stacks, 2 * kChildStack);
  return cloneError == 0 && launch.error == 0;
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
        // A port that is no number is no socket of the one sought.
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
