#include "platform/server_files.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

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

// Whether members of the group may make entries in the folder: as its group, or by a named
// group entry of its access list (within the list's mask).
bool GroupMayWrite(const fs::path& Folder, gid_t Group) {
  struct stat st {};
  if (stat(Folder.c_str(), &st) != 0) return false;
  if (st.st_gid == Group && (st.st_mode & 030) == 030) return true;
  char list[4096];
  const ssize_t size = getxattr(Folder.c_str(), "system.posix_acl_access", list, sizeof list);
  // A version word, then entries of a 16-bit tag, 16-bit permissions and a 32-bit id.
  constexpr size_t kHeader = 4, kEntry = 8;
  constexpr uint16_t kNamedGroup = 0x08, kMask = 0x10;
  if (size < static_cast<ssize_t>(kHeader)) return false;
  bool named = false, masked = true;
  for (size_t at = kHeader; at + kEntry <= static_cast<size_t>(size); at += kEntry) {
    uint16_t tag = 0, perm = 0;
    uint32_t id = 0;
    std::memcpy(&tag, list + at, 2);
    std::memcpy(&perm, list + at + 2, 2);
    std::memcpy(&id, list + at + 4, 4);
    if (tag == kNamedGroup && id == Group) named = (perm & 3) == 3;
    if (tag == kMask) masked = (perm & 3) == 3;
  }
  return named && masked;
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

}  // namespace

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

std::vector<fs::path> MissingDirectoryLevels(const fs::path& Directory) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = Directory; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  return missing;
}

std::vector<fs::path> CreateServerDirectories(const fs::path& Directory) {
  std::vector<fs::path> made = MissingDirectoryLevels(Directory);
  if (made.empty()) return made;
  const auto removeMade = [&made] {
    for (const auto& p : made) {
      std::error_code ignored;
      fs::remove(p, ignored);
    }
  };
  try {
    fs::create_directories(Directory);
  } catch (const fs::filesystem_error& e) {
    removeMade();
    // The deepest level that exists is the one that refuses.
    if (e.code() == std::errc::permission_denied || e.code() == std::errc::operation_not_permitted)
      throw FolderRefused(made.back().parent_path());
    throw;
  } catch (...) {
    removeMade();
    throw;
  }
  const auto server = ServerGroup();
  for (const auto& p : made) {
    // Without the right to hand the level to the group, set-group-id still passes it on below.
    if (server) (void)!chown(p.c_str(), static_cast<uid_t>(-1), *server);
    chmod(p.c_str(), server ? 02770 : 0777);
  }
  return made;
}

void GiveFileToServer(int Fd) {
  const auto server = ServerGroup();
  if (server) (void)!fchown(Fd, static_cast<uid_t>(-1), *server);
  fchmod(Fd, server ? 0660 : 0666);
}

void GiveFolderToServer(int Fd) {
  const auto server = ServerGroup();
  if (server) (void)!fchown(Fd, static_cast<uid_t>(-1), *server);
  fchmod(Fd, server ? 02770 : 0777);
}

}  // namespace mav
