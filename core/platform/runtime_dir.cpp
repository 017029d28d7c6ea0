#include "platform/runtime_dir.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/exceptions.h"
#include "platform/systemd_unit.h"

namespace mav {
namespace {

constexpr size_t kMaxEncoded = 100;
constexpr size_t kKeptPrefix = 80;

bool SetError(int* error, int value) {
  if (error) *error = value;
  return false;
}

const char* EnvPath(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0] == '/' ? value : nullptr;
}

bool PlainChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '{' || c == '}';
}

uint64_t Fnv1a(std::string_view text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

bool EnsurePrivateDir(const std::string& path, int* error) {
  if (path.empty() || path[0] != '/') return SetError(error, EINVAL);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return SetError(error, errno);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return SetError(error, errno);
  if (!S_ISDIR(st.st_mode)) return SetError(error, ENOTDIR);
  // Someone else's directory, or one others can enter, could hand our locks and sockets to them.
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return SetError(error, EACCES);
  if (error) *error = 0;
  return true;
}

namespace {

std::string TrimmedFolder(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// This computer's folder in a home folder, which several computers may share.
std::string HostFolderName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return EncodeFileName(name);
}

// ".mav" in the home folder.
std::string PlaceBase(const std::string& home) { return (home == "/" ? std::string() : home) + "/.mav"; }

// What keeps the user's own place from holding its locks and sockets: the folder at fault and why.
struct PlaceFault {
  enum Kind { None, NoHome, Missing, NotMade, NotFolder, Link, Foreign, Open, Unreadable } kind = None;
  std::string folder;
  // Why it could not be made or examined.
  int error = 0;
  uid_t owner = 0;
  mode_t mode = 0;
};

PlaceFault Fault(PlaceFault::Kind kind, const std::string& folder, int error = 0, const struct stat* st = nullptr) {
  PlaceFault fault{kind, folder, error};
  if (st) {
    fault.owner = st->st_uid;
    fault.mode = st->st_mode;
  }
  return fault;
}

// The user's place from its home folder down, the folders below the home made when missing: the
// home folder is the user's or root's, and nobody else but the user's own group may change it;
// each folder below it is a folder of the user's (no link) that nobody else may enter.
PlaceFault CheckUserPlace() {
  const std::string home = UserHomeFolder();
  if (home.empty()) return Fault(PlaceFault::NoHome, {});
  struct stat st {};
  if (::stat(home.c_str(), &st) != 0)
    return Fault(errno == ENOENT ? PlaceFault::Missing : PlaceFault::Unreadable, home, errno);
  if (!S_ISDIR(st.st_mode)) return Fault(PlaceFault::NotFolder, home, 0, &st);
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return Fault(PlaceFault::Foreign, home, 0, &st);
  if ((st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid()))
    return Fault(PlaceFault::Open, home, 0, &st);
  const std::string base = PlaceBase(home);
  for (const std::string& dir : {base, base + "/" + HostFolderName()}) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Fault(PlaceFault::NotMade, dir, errno);
    if (::lstat(dir.c_str(), &st) != 0) return Fault(PlaceFault::Unreadable, dir, errno);
    if (S_ISLNK(st.st_mode)) return Fault(PlaceFault::Link, dir, 0, &st);
    if (!S_ISDIR(st.st_mode)) return Fault(PlaceFault::NotFolder, dir, 0, &st);
    if (st.st_uid != ::geteuid()) return Fault(PlaceFault::Foreign, dir, 0, &st);
    if ((st.st_mode & 077) != 0) return Fault(PlaceFault::Open, dir, 0, &st);
  }
  return {};
}

int ErrorOf(const PlaceFault& fault) {
  switch (fault.kind) {
    case PlaceFault::None: return 0;
    case PlaceFault::NoHome:
    case PlaceFault::Missing: return ENOENT;
    case PlaceFault::NotFolder: return ENOTDIR;
    case PlaceFault::Link: return ELOOP;
    case PlaceFault::Foreign: return EPERM;
    case PlaceFault::Open: return EACCES;
    case PlaceFault::NotMade:
    case PlaceFault::Unreadable: return fault.error;
  }
  return EINVAL;
}

}  // namespace

bool IsServiceUser() {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  return ::getpwnam_r(kServiceUser, &entry, buffer, sizeof buffer, &found) == 0 && found &&
         found->pw_uid == ::geteuid();
}

std::string ServiceFolderName() {
  if (const char* system = EnvPath("MAV_MANAGER_SYSTEM_DIR")) return TrimmedFolder(system);
  return std::string("/run/") + kServiceUser;
}

int ServiceFolderFault() {
  if (!IsServiceUser()) return 0;
  struct stat st {};
  if (::lstat(ServiceFolderName().c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // Whoever else may change it could make or swap the services' names in it before them.
  if ((st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & S_IWOTH) != 0 ||
      ((st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid()))
    return EPERM;
  return 0;
}

std::string UserNameOf(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
  return std::to_string(uid);
}

std::string GroupNameOf(gid_t gid) {
  group entry{};
  group* found = nullptr;
  char buffer[4096];
  if (::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->gr_name;
  return std::to_string(gid);
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string UserHomeFolder() {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found || !found->pw_dir ||
      found->pw_dir[0] != '/')
    return {};
  return TrimmedFolder(found->pw_dir);
}

std::string DefaultUserRuntimeDirName() {
  // The services' user has its folder, made by its units or by root, wherever it starts from.
  if (IsServiceUser()) return ServiceFolderName() + "/user-" + std::to_string(::geteuid());
  // Never a session's folder (gone without a login, as under cron) nor one in /tmp, which another
  // user could make first.
  const std::string home = UserHomeFolder();
  return home.empty() ? std::string() : PlaceBase(home) + "/" + HostFolderName();
}

std::string UserPlaceRefusal() {
  if (IsServiceUser()) return {};
  const PlaceFault fault = CheckUserPlace();
  const std::string user = UserNameOf(::geteuid());
  const std::string& folder = fault.folder;
  const bool home = !folder.empty() && folder == UserHomeFolder();
  const std::string own = "папки \"" + folder + "\" для блокировок и сокетов пользователя " + user;
  const std::string make = "install -d -o " + user + " -g " + GroupNameOf(::getegid()) + " -m 0700 " + folder;
  const std::string remove = ": уберите её (rm " + folder + "), и программа сделает папку сама";
  switch (fault.kind) {
    case PlaceFault::None: return {};
    case PlaceFault::NoHome:
      return "база пользователей не даёт пользователю " + user +
             " домашней папки, а в ней его блокировки и сокеты: её задаёт root командой usermod -d <папка> " + user;
    case PlaceFault::Missing:
      return "нет домашней папки \"" + folder + "\" пользователя " + user +
             " (её даёт база пользователей), а в ней его блокировки и сокеты: её делает root командой " + make;
    case PlaceFault::NotMade:
      return "нет " + own + ", и создать её не удалось: " + SystemErrorText(fault.error) +
             "; её делает root командой " + make;
    case PlaceFault::Link: return "на месте " + own + " символическая ссылка" + remove;
    case PlaceFault::NotFolder:
      if (home)
        return "домашняя папка \"" + folder + "\" пользователя " + user +
               " не папка: другую ему задаёт root командой usermod -d <папка> " + user;
      return "на месте " + own + " не папка" + remove;
    case PlaceFault::Foreign:
      if (home)
        return "домашняя папка \"" + folder + "\" пользователя " + user + " принадлежит пользователю " +
               UserNameOf(fault.owner) + ": её отдаёт root командой chown " + user + " " + folder;
      return "папка \"" + folder + "\" для блокировок и сокетов пользователя " + user + " принадлежит пользователю " +
             UserNameOf(fault.owner) + ": её отдаёт root командой chown " + user + ":" + GroupNameOf(::getegid()) +
             " " + folder;
    case PlaceFault::Open:
      if (home)
        return "домашнюю папку \"" + folder + "\" пользователя " + user + " могут менять другие (права " +
               ModeText(fault.mode) + "): закройте её командой chmod go-w " + folder;
      return "папка \"" + folder + "\" для блокировок и сокетов пользователя " + user + " открыта другим (права " +
             ModeText(fault.mode) + "): закройте её командой chmod 0700 " + folder;
    case PlaceFault::Unreadable:
      return "папка \"" + folder + "\" для блокировок и сокетов пользователя " + user +
             " недоступна: " + SystemErrorText(fault.error);
  }
  return {};
}

std::string UserRuntimeDirName() {
  if (const char* over = EnvPath("MAV_RUNTIME_DIR")) return TrimmedFolder(over);
  return DefaultUserRuntimeDirName();
}

bool UserRuntimeDirMoved() { return EnvPath("MAV_RUNTIME_DIR") != nullptr; }

std::string UserRuntimeDir(int* error) {
  if (!UserRuntimeDirMoved()) {
    if (const int fault = ServiceFolderFault(); fault != 0) {
      SetError(error, fault);
      return {};
    }
    if (!IsServiceUser())
      if (const PlaceFault fault = CheckUserPlace(); fault.kind != PlaceFault::None) {
        SetError(error, ErrorOf(fault));
        return {};
      }
  }
  const std::string dir = UserRuntimeDirName();
  return EnsurePrivateDir(dir, error) ? dir : std::string();
}

void EnsureXdgRuntimeDir() {
  if (EnvPath("XDG_RUNTIME_DIR")) return;
  const std::string dir = UserRuntimeDir();
  if (!dir.empty()) ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
}

std::string SystemLockDirName() {
  if (const char* over = EnvPath("MAV_LOCK_DIR")) return TrimmedFolder(over);
  if (IsServiceUser()) return ServiceFolderName();
  return UserRuntimeDirName();
}

std::string DefaultSystemLockDirName() { return IsServiceUser() ? ServiceFolderName() : DefaultUserRuntimeDirName(); }

std::string ServiceLockDirName() {
  if (const char* over = EnvPath("MAV_LOCK_DIR")) return TrimmedFolder(over);
  return ServiceFolderName();
}

std::string SystemLockDir(int* error) {
  if (!EnvPath("MAV_LOCK_DIR") && !IsServiceUser()) return UserRuntimeDir(error);
  const std::string dir = SystemLockDirName();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT && ::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    SetError(error, errno);
    return {};
  }
  if (::stat(dir.c_str(), &st) != 0) {
    SetError(error, errno);
    return {};
  }
  if (!S_ISDIR(st.st_mode)) {
    SetError(error, ENOTDIR);
    return {};
  }
  // Anyone else who may change the folder could take the lock's name before its program starts.
  if ((st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & 022) != 0) {
    SetError(error, EPERM);
    return {};
  }
  if (error) *error = 0;
  return dir;
}

bool LocalSocketServed(const std::string& path) {
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  const int error = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
  ::close(fd);
  // Refused: nobody listens; nothing there: nothing to take. Anything else is someone's socket.
  return error != ECONNREFUSED && error != ENOENT && error != ENOTDIR;
}

SocketPlaceFault CheckSocketPlace(const std::string& path, const std::vector<uid_t>& folderOwners,
                                  const std::vector<uid_t>& socketOwners, std::string* where, uid_t* owner) {
  const auto fault = [&](SocketPlaceFault kind, const std::string& at, uid_t uid) {
    if (where) *where = at;
    if (owner) *owner = uid;
    return kind;
  };
  const size_t slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash + 1 >= path.size()) return fault(SocketPlaceFault::Unreadable, path, 0);
  // The folders as they really are, past any symbolic link on the way.
  char real[PATH_MAX];
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  if (!::realpath(folder.c_str(), real)) return fault(SocketPlaceFault::Unreadable, folder, 0);
  const auto trusted = [](uid_t uid, const std::vector<uid_t>& owners) {
    return uid == 0 || std::find(owners.begin(), owners.end(), uid) != owners.end();
  };
  bool shared = false;
  for (std::string dir = real;;) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return fault(SocketPlaceFault::Unreadable, dir, 0);
    if (!trusted(st.st_uid, folderOwners)) return fault(SocketPlaceFault::ForeignFolder, dir, st.st_uid);
    const bool open = (st.st_mode & S_IWOTH) != 0;
    if (open && (st.st_mode & S_ISVTX) == 0) return fault(SocketPlaceFault::OpenFolder, dir, st.st_uid);
    if (dir == real) shared = open;
    if (dir == "/") break;
    const size_t up = dir.rfind('/');
    dir = up == 0 ? "/" : dir.substr(0, up);
  }
  if (!shared) return fault(SocketPlaceFault::None, {}, 0);
  // A sticky folder anyone may write: what stands at the socket's name must be a trusted one's.
  const std::string file = std::string(real) + (real[1] ? "/" : "") + path.substr(slash + 1);
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return fault(SocketPlaceFault::None, {}, 0);
  if (!trusted(st.st_uid, socketOwners)) return fault(SocketPlaceFault::ForeignSocket, file, st.st_uid);
  return fault(SocketPlaceFault::None, {}, 0);
}

std::vector<uid_t> TrustedSocketOwners() {
  std::vector<uid_t> owners{::geteuid()};
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (::getpwnam_r(kServiceUser, &entry, buffer, sizeof buffer, &found) == 0 && found) owners.push_back(found->pw_uid);
  return owners;
}

std::string EncodeFileName(std::string_view name) {
  if (name.empty()) return "%";
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // A leading dot would make "." and ".." or a hidden file.
    if (PlainChar(c) && !(i == 0 && c == '.')) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  if (out.size() <= kMaxEncoded) return out;
  char hash[20];
  std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(Fnv1a(name)));
  // Never cut inside a "%XX".
  size_t keep = kKeptPrefix;
  if (out[keep - 1] == '%') keep -= 1;
  else if (out[keep - 2] == '%') keep -= 2;
  return out.substr(0, keep) + hash;
}

}  // namespace mav
