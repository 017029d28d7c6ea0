#include "platform/process.h"

#include <mutex>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <limits>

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
