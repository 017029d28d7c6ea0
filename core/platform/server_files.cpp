#include "platform/server_files.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

namespace mav {

namespace fs = std::filesystem;

namespace {

std::optional<gid_t> GroupId(const char* Name) {
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(4096);
  if (getgrnam_r(Name, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  return found->gr_gid;
}

constexpr uint16_t kAclUserObj = 0x01, kAclNamedUser = 0x02, kAclGroupObj = 0x04, kAclNamedGroup = 0x08,
                   kAclMask = 0x10, kAclOther = 0x20;

// Calls Entry(tag, permissions, id) for each entry of a file's access list: a version word, then
// entries of a 16-bit tag, 16-bit permissions and a 32-bit id. False when it has none.
template <typename Visit>
bool ForEachAclEntry(const char* File, Visit Entry) {
  char list[4096];
  const ssize_t size = getxattr(File, "system.posix_acl_access", list, sizeof list);
  constexpr size_t kHeader = 4, kEntry = 8;
  if (size < static_cast<ssize_t>(kHeader)) return false;
  for (size_t at = kHeader; at + kEntry <= static_cast<size_t>(size); at += kEntry) {
    uint16_t tag = 0, perm = 0;
    uint32_t id = 0;
    std::memcpy(&tag, list + at, 2);
    std::memcpy(&perm, list + at + 2, 2);
    std::memcpy(&id, list + at + 4, 4);
    Entry(tag, perm, id);
  }
  return true;
}

// Whether members of the group may make entries in the folder: as its group, or by a named
// group entry of its access list (within the list's mask).
bool GroupMayWrite(const fs::path& Folder, gid_t Group) {
  struct stat st {};
  if (stat(Folder.c_str(), &st) != 0) return false;
  if (st.st_gid == Group && (st.st_mode & 030) == 030) return true;
  bool named = false, masked = true;
  const bool listed = ForEachAclEntry(Folder.c_str(), [&](uint16_t Tag, uint16_t Perm, uint32_t Id) {
    if (Tag == kAclNamedGroup && Id == Group) named = (Perm & 3) == 3;
    if (Tag == kAclMask) masked = (Perm & 3) == 3;
  });
  return listed && named && masked;
}

bool InProcessGroups(gid_t Group) {
  if (getegid() == Group) return true;
  const int count = getgroups(0, nullptr);
  std::vector<gid_t> groups(count > 0 ? count : 0);
  if (count > 0 && getgroups(count, groups.data()) == count)
    for (gid_t g : groups)
      if (g == Group) return true;
  return false;
}

bool InUsersGroups(const passwd& User, gid_t Group) {
  int count = 64;
  std::vector<gid_t> groups(count);
  if (getgrouplist(User.pw_name, User.pw_gid, groups.data(), &count) < 0) {
    groups.resize(count);
    if (getgrouplist(User.pw_name, User.pw_gid, groups.data(), &count) < 0) return false;
  }
  groups.resize(count);
  for (gid_t g : groups)
    if (g == Group) return true;
  return false;
}

std::string RefusalText(const fs::path& Folder) {
  const std::string head = "Нет права создать папку в \"" + Folder.string() + "\"";
  const auto operators = GroupId(kOperatorsGroup);
  if (!operators || !GroupMayWrite(Folder, *operators)) {
    const std::string choose =
        ": укажите папку, в которую вы можете писать, или попросите администратора дать вам право записи в эту. "
        "Папки хранилищ, которые делает установка (scripts/install.sh --storage-folder), открыты группе ";
    return head + choose + kOperatorsGroup + ".";
  }
  return head + ": " + OperatorsGroupText("хранилища в ней создают root и");
}

std::optional<passwd> UserEntry(uid_t Uid, std::vector<char>& Buffer) {
  passwd entry{};
  passwd* found = nullptr;
  Buffer.resize(4096);
  if (getpwuid_r(Uid, &entry, Buffer.data(), Buffer.size(), &found) != 0 || !found) return std::nullopt;
  return entry;
}

std::string UserName(uid_t Uid) {
  std::vector<char> buffer;
  const auto user = UserEntry(Uid, buffer);
  return user ? std::string(user->pw_name) : std::to_string(Uid);
}

std::string GroupName(gid_t Gid) {
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(4096);
  if (getgrgid_r(Gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::to_string(Gid);
  return found->gr_name;
}

std::optional<uid_t> ServerUser() {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(4096);
  if (getpwnam_r("firebird", &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  return found->pw_uid;
}

// Root, the user and the database server's user may change the storage's folders anyway.
bool Trusted(uid_t Owner) {
  const auto server = ServerUser();
  return Owner == geteuid() || Owner == 0 || (server && Owner == *server);
}

// Whether another user than this one, root and the server's user has the group as his primary
// group, which the group's own list of members never names (as "users" on some systems). A
// password database that cannot be read through counts as one that has such a user.
bool OthersHaveAsPrimary(gid_t Gid) {
  const auto server = ServerUser();
  const uid_t self = geteuid();
  // The walk of the database is one per process.
  static std::mutex walking;
  std::lock_guard lock(walking);
  setpwent();
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(4096);
  bool others = false;
  for (;;) {
    const int error = getpwent_r(&entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error == ENOENT || (error == 0 && !found)) break;
    if (error != 0) {
      others = true;
      break;
    }
    if (found->pw_gid == Gid && found->pw_uid != self && found->pw_uid != 0 && (!server || found->pw_uid != *server)) {
      others = true;
      break;
    }
  }
  endpwent();
  return others;
}

// Whether the group may hold another user than this one, root and the server's user: any group
// but the server's and the user's own primary group that nobody else has, as a listed member or
// as his primary group.
bool OthersInGroup(gid_t Gid) {
  const auto server = ServerGroup();
  if (server && Gid == *server) return false;
  std::vector<char> userBuffer;
  const auto user = UserEntry(geteuid(), userBuffer);
  if (Gid == 0 && geteuid() == 0) return false;
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(4096);
  if (!user || getgrgid_r(Gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return true;
  for (char** member = found->gr_mem; member && *member; ++member)
    if (std::strcmp(*member, user->pw_name) != 0) return true;
  return Gid != user->pw_gid || OthersHaveAsPrimary(Gid);
}

// Whether an access list gives another user or group the right to make entries in the folder.
bool ListLetsOthersWrite(int Folder) {
  const std::string self = "/proc/self/fd/" + std::to_string(Folder);
  bool others = false, masked = true;
  const bool listed = ForEachAclEntry(self.c_str(), [&](uint16_t Tag, uint16_t Perm, uint32_t Id) {
    if (Tag == kAclNamedUser && (Perm & 2) && !Trusted(Id)) others = true;
    if (Tag == kAclNamedGroup && (Perm & 2) && OthersInGroup(Id)) others = true;
    if (Tag == kAclMask) masked = (Perm & 2) != 0;
  });
  return listed && others && masked;
}

bool HasAccessLists(int Fd) {
  return fgetxattr(Fd, "system.posix_acl_access", nullptr, 0) > 0 ||
         fgetxattr(Fd, "system.posix_acl_default", nullptr, 0) > 0;
}

// Access and default lists of a folder: its owner, its group and the server's group, nobody else.
void SetServerAccessLists(int Fd, gid_t Server) {
  constexpr uint32_t kVersion = 2, kNoId = 0xFFFFFFFFu;
  const struct {
    uint16_t tag, perm;
    uint32_t id;
  } entries[] = {{kAclUserObj, 7, kNoId},
                 {kAclGroupObj, 7, kNoId},
                 {kAclNamedGroup, 7, Server},
                 {kAclMask, 7, kNoId},
                 {kAclOther, 0, kNoId}};
  char list[4 + sizeof entries / sizeof entries[0] * 8];
  std::memcpy(list, &kVersion, 4);
  std::size_t at = 4;
  for (const auto& e : entries) {
    std::memcpy(list + at, &e.tag, 2);
    std::memcpy(list + at + 2, &e.perm, 2);
    std::memcpy(list + at + 4, &e.id, 4);
    at += 8;
  }
  // A file system without access lists leaves the folder to its group alone.
  (void)fsetxattr(Fd, "system.posix_acl_access", list, sizeof list, 0);
  (void)fsetxattr(Fd, "system.posix_acl_default", list, sizeof list, 0);
}

// Whether another user than this one, root and the server's user may make, rename or remove
// entries in the folder.
bool OthersMayChange(int Folder, const struct stat& St) {
  return (St.st_mode & S_IWOTH) || ((St.st_mode & S_IWGRP) && OthersInGroup(St.st_gid)) || ListLetsOthersWrite(Folder);
}

// Whether the way may pass through the folder: nobody else may change it, or the sticky bit keeps
// the names in it each one's own (as in /tmp), so that nobody else can move the next level.
bool WayThrough(int Folder, const struct stat& St) { return (St.st_mode & S_ISVTX) || !OthersMayChange(Folder, St); }

constexpr char kWhereStoragesGo[] =
    ": хранилище создаётся только в папке, которую делает само создание, или в вашей собственной папке, "
    "которую никто другой изменить не может";

std::string Mode(mode_t Mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(Mode & 07777));
  return text;
}

std::string LinkText(const fs::path& Level, uid_t Owner) {
  return "\"" + Level.string() + "\" — символическая ссылка (владелец " + UserName(Owner) +
         "), создание хранилища по ссылкам не переходит" + kWhereStoragesGo;
}

std::string ForeignText(const fs::path& Level, const struct stat& St) {
  return "Папка \"" + Level.string() + "\" принадлежит пользователю " + UserName(St.st_uid) + kWhereStoragesGo;
}

std::string ChangeableText(const fs::path& Level, const struct stat& St) {
  return "Папку \"" + Level.string() + "\" может изменить другой пользователь (владелец " + UserName(St.st_uid) +
         ", группа " + GroupName(St.st_gid) + ", права " + Mode(St.st_mode) + ")" + kWhereStoragesGo;
}

std::string ChangeableWayText(const fs::path& Level, const struct stat& St) {
  return "Папку \"" + Level.string() + "\" может изменить другой пользователь (владелец " + UserName(St.st_uid) +
         ", группа " + GroupName(St.st_gid) + ", права " + Mode(St.st_mode) +
         "): хранилище создаётся только там, где ни одну папку на пути к нему не может изменить другой пользователь "
         "(папка, открытая другим, должна иметь бит sticky, как /tmp)";
}

std::vector<std::string> Names(const fs::path& Path) {
  std::vector<std::string> names;
  for (const auto& part : Path.relative_path()) {
    const std::string name = part.string();
    if (!name.empty() && name != ".") names.push_back(name);
  }
  return names;
}

fs::filesystem_error Failure(const fs::path& Path, const char* What, int Error) {
  return fs::filesystem_error(What, Path, std::error_code(Error, std::generic_category()));
}

}  // namespace

StorageFolderRefused::StorageFolderRefused(const fs::path& Folder, const std::string& Text)
    : Exception(Text), Folder(Folder) {}

ServerFolder OpenServerFolder(const fs::path& Directory) {
  ServerFolder result;
  const auto removeMade = [&result] {
    for (const auto& p : result.made) {
      std::error_code ignored;
      fs::remove(p, ignored);
    }
  };
  try {
    std::vector<std::string> names = Names(fs::absolute(Directory).lexically_normal());
    if (std::find(names.begin(), names.end(), "..") != names.end())
      throw Failure(Directory, "Cannot reach the directory", EINVAL);
    Fd at(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat top {};
    if (!at.valid() || fstat(at.get(), &top) != 0) throw Failure("/", "Cannot reach the directory", errno);
    if (!WayThrough(at.get(), top)) throw StorageFolderRefused("/", ChangeableWayText("/", top));
    fs::path shown = "/";
    int links = 0;
    std::vector<std::pair<Fd, fs::path>> made;
    for (std::size_t i = 0; i < names.size();) {
      const std::string& name = names[i];
      const fs::path level = shown / name;
      const bool last = i + 1 == names.size();
      struct stat st {};
      if (fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // A folder the user may not look into does not let him make a level in it either.
        if (errno == EACCES || errno == EPERM) throw FolderRefused(shown);
        if (errno != ENOENT) throw Failure(level, "Cannot reach the directory", errno);
        if (mkdirat(at.get(), name.c_str(), 0700) != 0) {
          if (errno == EEXIST) continue;  // made meanwhile: looked at as it is
          if (errno == EACCES || errno == EPERM) throw FolderRefused(shown);
          throw Failure(level, "Cannot create the directory", errno);
        }
        result.made.insert(result.made.begin(), level);
        Fd mine(openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!mine.valid()) throw Failure(level, "Cannot open the directory", errno);
        made.emplace_back(Fd(fcntl(mine.get(), F_DUPFD_CLOEXEC, 0)), level);
        at = std::move(mine);
        shown = level;
        ++i;
        continue;
      }
      if (S_ISLNK(st.st_mode)) {
        // Only a link of root's on the way (as /var/run) is followed: its target, then the rest.
        if (last || st.st_uid != 0) throw StorageFolderRefused(level, LinkText(level, st.st_uid));
        if (++links > 40) throw Failure(level, "Cannot reach the directory", ELOOP);
        std::string target(PATH_MAX, '\0');
        const ssize_t size = readlinkat(at.get(), name.c_str(), target.data(), target.size());
        if (size <= 0) throw Failure(level, "Cannot read the link", size < 0 ? errno : EINVAL);
        target.resize(static_cast<std::size_t>(size));
        const fs::path to = fs::path(target).is_absolute() ? fs::path(target) : shown / target;
        std::vector<std::string> next = Names(to.lexically_normal());
        if (std::find(next.begin(), next.end(), "..") != next.end())
          throw Failure(level, "Cannot reach the directory", EINVAL);
        next.insert(next.end(), names.begin() + static_cast<std::ptrdiff_t>(i) + 1, names.end());
        names = std::move(next);
        at = Fd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        shown = "/";
        i = 0;
        continue;
      }
      if (!S_ISDIR(st.st_mode)) throw Failure(level, "Cannot create the directory", ENOTDIR);
      if (!Trusted(st.st_uid)) throw StorageFolderRefused(level, ForeignText(level, st));
      Fd next(openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      struct stat held {};
      if (!next.valid() || fstat(next.get(), &held) != 0 || held.st_ino != st.st_ino || held.st_dev != st.st_dev)
        continue;  // changed meanwhile: looked at again
      // Every level on the way, not only the last: whoever may rename a level's entries may put
      // another folder in place of the next level between this walk and the server's use of the path.
      if (last && OthersMayChange(next.get(), held)) throw StorageFolderRefused(level, ChangeableText(level, held));
      if (!last && !WayThrough(next.get(), held)) throw StorageFolderRefused(level, ChangeableWayText(level, held));
      at = std::move(next);
      shown = level;
      ++i;
    }
    // Given to the server once all are made: a level keeps the set-group-id it had from its parent
    // (and so the server's group) until then, which a change of mode by a user outside that group
    // takes away. A level the maker cannot keep from the group it got there is not taken.
    for (const auto& [level, path] : made) {
      if (!level.valid()) throw Failure(path, "Cannot reach the directory", EBADF);
      if (!GiveFolderToServer(level.get())) {
        struct stat st {};
        (void)fstat(level.get(), &st);
        throw StorageFolderRefused(path, ChangeableText(path, st));
      }
    }
    result.folder = std::move(at);
    result.path = shown;
    return result;
  } catch (...) {
    removeMade();
    throw;
  }
}

std::string OperatorsGroupText(const std::string& Subject) {
  const std::string group = kOperatorsGroup;
  const std::string head = Subject + " группа " + group;
  passwd entry{};
  passwd* user = nullptr;
  std::vector<char> buffer(4096);
  const bool known = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &user) == 0 && user;
  const auto operators = GroupId(kOperatorsGroup);
  if (operators && InProcessGroups(*operators))
    return head + ", и вы в ней: попросите администратора вернуть группе её права (их даёт scripts/install.sh).";
  if (operators && known && InUsersGroups(*user, *operators))
    return head + ", которая дана вам после входа в систему. Войдите в систему снова.";
  return head + ". Попросите администратора добавить вас в группу (usermod -aG " + group + " " +
         (known ? std::string(user->pw_name) : std::string("<пользователь>")) + ") и войдите в систему снова.";
}

FolderRefused::FolderRefused(const fs::path& Folder) : Exception(RefusalText(Folder)), Folder(Folder) {}

std::optional<gid_t> ServerGroup() { return GroupId("firebird"); }

std::vector<fs::path> CreateServerDirectories(const fs::path& Directory) { return OpenServerFolder(Directory).made; }

void GiveFileToServer(int Fd) {
  const auto server = ServerGroup();
  if (server) (void)!fchown(Fd, static_cast<uid_t>(-1), *server);
  fchmod(Fd, server ? 0660 : 0666);
}

bool GiveFolderToServer(int Fd) {
  const auto server = ServerGroup();
  if (!server) {
    fchmod(Fd, 0777);
    return true;
  }
  struct stat st {};
  if (fstat(Fd, &st) != 0) return false;
  gid_t group = st.st_gid;
  if (group != *server && fchown(Fd, static_cast<uid_t>(-1), *server) == 0) group = *server;
  // A maker outside the server's group (the folder's group came from a shared parent) keeps the
  // folder to a group of his own, and the access lists let the server in.
  bool kept = true;
  if (group != *server && OthersInGroup(group)) {
    const gid_t own = getegid();
    kept = !OthersInGroup(own) && fchown(Fd, static_cast<uid_t>(-1), own) == 0;
    if (kept) group = own;
  }
  // Entries the folder took from its parent's default list go: only the maker, his group and the
  // server's, for what is made in it too.
  if (kept && (group != *server || HasAccessLists(Fd))) SetServerAccessLists(Fd, *server);
  fchmod(Fd, 02770);
  return kept;
}

}  // namespace mav
