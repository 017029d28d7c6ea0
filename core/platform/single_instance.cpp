#include "platform/single_instance.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/exceptions.h"
#include "platform/runtime_dir.h"
#include "platform/systemd_unit.h"

namespace mav {
namespace {

constexpr std::string_view kGlobalPrefix = "Global\\";
constexpr std::string_view kLocalPrefix = "Local\\";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

// Opens the lock file, creating it when missing. Never follows a link, never blocks on a FIFO.
int OpenLockFile(const std::string& path) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  for (int attempt = 0; attempt < 10; ++attempt) {
    // Nobody else may open it: a process that can open a file can hold its lock.
    int fd = ::open(path.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
      if (fd < 0 && errno == EEXIST) continue;
    }
    if (fd < 0) return -1;
    struct stat st {};
    const int error = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (error != 0) {
      ::close(fd);
      errno = error;
      return -1;
    }
    return fd;
  }
  errno = EAGAIN;
  return -1;
}

// The lock file of a name and, in *folder, the folder it goes in (the services' folder, for their
// user, when that is what keeps it from being had).
std::string LockPlace(std::string_view name, int* error, std::string* folder) {
  if (StartsWithNoCase(name, kGlobalPrefix)) {
    if (folder) *folder = SystemLockDirName();
    const std::string dir = SystemLockDir(error);
    return dir.empty() ? dir : dir + "/mav-" + EncodeFileName(name.substr(kGlobalPrefix.size())) + ".lock";
  }
  if (StartsWithNoCase(name, kLocalPrefix)) name.remove_prefix(kLocalPrefix.size());
  if (folder) *folder = UserRuntimeDirName();
  const std::string dir = UserRuntimeDir(error);
  if (dir.empty() && folder && !UserRuntimeDirMoved() && ServiceFolderFault() != 0) *folder = ServiceFolderName();
  return dir.empty() ? dir : dir + "/" + EncodeFileName(name) + ".lock";
}

// Where the lock file of a name is when no variable moves it: the place of every copy that its
// user starts.
std::string UsualLockPath(std::string_view name) {
  if (StartsWithNoCase(name, kGlobalPrefix))
    return DefaultSystemLockDirName() + "/mav-" + EncodeFileName(name.substr(kGlobalPrefix.size())) + ".lock";
  if (StartsWithNoCase(name, kLocalPrefix)) name.remove_prefix(kLocalPrefix.size());
  const std::string dir = DefaultUserRuntimeDirName();
  return dir.empty() ? dir : dir + "/" + EncodeFileName(name) + ".lock";
}

// Whether a process holds the lock of the file, as any user can tell without opening it; *owner
// gets the file's owner.
bool HeldAt(const std::string& path, uid_t* owner) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (owner) *owner = st.st_uid;
  // The kernel's table of locks names each by its file's device and inode, for every user.
  FILE* locks = std::fopen("/proc/locks", "re");
  if (!locks) return false;
  bool held = false;
  char line[256];
  while (!held && std::fgets(line, sizeof line, locks)) {
    char kind[16] = {};
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line, "%*[^:]: %15s %*s %*s %*d %x:%x:%llu", kind, &major, &minor, &inode) == 4)
      held = std::string_view(kind) == "FLOCK" && major == ::major(st.st_dev) && minor == ::minor(st.st_dev) &&
             inode == st.st_ino;
  }
  std::fclose(locks);
  return held;
}

}  // namespace

std::string SingleInstance::LockPath(std::string_view name, int* error) { return LockPlace(name, error, nullptr); }

bool SingleInstance::HeldByService(std::string_view name, uid_t* owner) {
  if (StartsWithNoCase(name, kGlobalPrefix)) name.remove_prefix(kGlobalPrefix.size());
  return HeldAt(ServiceLockDirName() + "/mav-" + EncodeFileName(name) + ".lock", owner);
}

SingleInstance SingleInstance::Acquire(std::string_view name) {
  SingleInstance result;
  result.path_ = LockPlace(name, &result.error_, &result.folder_);
  if (result.path_.empty()) return result;
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int fd = OpenLockFile(result.path_);
    if (fd < 0) {
      result.error_ = errno;
      return result;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      result.error_ = errno;
      ::close(fd);
      return result;
    }
    // The holder before us may have removed the file between our open and our lock: then the
    // lock is on a file nobody else will find, and we start again.
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::stat(result.path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      result.fd_ = fd;
      result.error_ = 0;
      // A copy that a variable of the tests does not move holds it where its user's copies do.
      if (const std::string usual = UsualLockPath(name);
          !usual.empty() && usual != result.path_ && HeldAt(usual, nullptr)) {
        result.Release();
        result.error_ = EWOULDBLOCK;
      }
      return result;
    }
    ::close(fd);
  }
  result.error_ = EAGAIN;
  return result;
}

std::string SingleInstance::Refusal() const {
  if (Owned() || error_ == 0 || error_ == EWOULDBLOCK) return {};
  if (path_.empty()) {
    struct stat st {};
    // The services' folder is made by their units or by root, never by the services themselves.
    if (IsServiceUser() && folder_ == ServiceFolderName()) {
      const std::string user = kServiceUser;
      const std::string how = "её делают юниты служб (RuntimeDirectory=" + user + ") или root командой install -d -o " +
                              user + " -g " + user + " -m 0751 " + folder_;
      if (::lstat(folder_.c_str(), &st) != 0) return "нет папки служб \"" + folder_ + "\": " + how;
      if (error_ == EPERM)
        return "папку служб \"" + folder_ + "\" может менять не только её владелец: владелец " + UserNameOf(st.st_uid) +
               ", права " + ModeText(st.st_mode) + "; " + how;
      return "папка служб \"" + folder_ + "\" недоступна: " + SystemErrorText(error_) + "; " + how;
    }
    // The user's own place, below its home folder: what is wrong there and how to mend it.
    if (!IsServiceUser() && folder_ == DefaultUserRuntimeDirName())
      if (std::string why = UserPlaceRefusal(); !why.empty()) return why;
    if (::lstat(folder_.c_str(), &st) != 0)
      return "нет папки блокировок \"" + folder_ + "\", и создать её не удалось: " + SystemErrorText(error_);
    if (error_ == EPERM && ::stat(folder_.c_str(), &st) == 0)
      return "папку блокировок \"" + folder_ + "\" может менять не только её владелец: владелец " +
             UserNameOf(st.st_uid) + ", права " + ModeText(st.st_mode);
    return "папка блокировок \"" + folder_ + "\" недоступна: " + SystemErrorText(error_);
  }
  // What stands at the lock file's name is never followed nor waited on.
  const std::string why = error_ == ELOOP ? std::string("на его месте символическая ссылка")
                          : error_ == EINVAL ? std::string("на его месте не обычный файл")
                                             : SystemErrorText(error_);
  return "файл блокировки \"" + path_ + "\" недоступен: " + why;
}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      error_(other.error_),
      path_(std::move(other.path_)),
      folder_(std::move(other.folder_)) {}

SingleInstance& SingleInstance::operator=(SingleInstance&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
    path_ = std::move(other.path_);
    folder_ = std::move(other.folder_);
  }
  return *this;
}

SingleInstance::~SingleInstance() { Release(); }

void SingleInstance::Release() {
  if (fd_ < 0) return;
  // Removed while still locked, so that nobody locks a file that is about to vanish.
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

}  // namespace mav
