#pragma once
// An administrator's folder that a group shares, as the installation lays out a storage folder
// but for another group: root's, the group's, set-group-id and sticky (3770), with an access entry
// that lets the server's group in and the default entries the installation gives a storage folder
// (the server's group gets into what is made there). Two members of the group, local users of the test's own: the maker
// of a storage there and another, and what that other one can do to the storage. Needs root.
#include <QProcess>
#include <QString>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "other_user.h"
#include "storage/arc_common.h"

namespace mav::test {

class GroupFolder {
public:
  //! The folder Parent/Name for a group of the test's own named after Tag, which both users have as
  //! Way says; Extra entries (setfacl -m syntax, "%g" for the group) are added to its access list.
  GroupFolder(const std::filesystem::path& Parent, const std::string& Name, const std::string& Tag,
              const std::string& Extra = "", GroupWay Way = GroupWay::Listed)
      : group("mavg" + Tag + std::to_string(::getpid() % 100000)),
        maker("mavm" + Tag + std::to_string(::getpid() % 100000), group, Way),
        other("mavo" + Tag + std::to_string(::getpid() % 100000), group, Way),
        folder(Parent / Name) {
    const struct group* server = ::getgrnam("firebird");
    if (!server || !maker.Made() || !other.Made()) return;
    std::error_code ec;
    std::filesystem::create_directory(folder, ec);
    std::string acl =
        "group:firebird:rwx,default:user::rwx,default:group::rwx,default:group:firebird:rwx,default:mask::rwx,"
        "default:other::---";
    if (!Extra.empty()) acl += "," + Extra;
    for (auto at = acl.find("%g"); at != std::string::npos; at = acl.find("%g")) acl.replace(at, 2, group);
    ok_ = ::chown(folder.c_str(), 0, maker.groupId) == 0 && ::chmod(folder.c_str(), 03770) == 0 &&
          QProcess::execute("setfacl", {"-m", QString::fromStdString(acl), QString::fromStdString(folder)}) == 0;
  }
  GroupFolder(const GroupFolder&) = delete;
  GroupFolder& operator=(const GroupFolder&) = delete;
  //! Whether the users, the group and the folder are there.
  bool Ok() const { return ok_; }

  //! What the other member of the group can do to the storage in Storage, the folder it was made
  //! in: "reads the database", "writes the database", "makes a file beside it", "moves it aside"
  //! (each followed by "; "), "" for nothing. Whatever he could do is undone.
  std::string OtherCan(const std::filesystem::path& Storage) const {
    const std::string database = (Storage / mavArc::mavArcDefaultDatabaseFile).string();
    const std::string planted = (Storage / "planted").string(), aside = (Storage / "aside").string();
    std::string can;
    ActingAs as(other);
    if (!as.Ok()) return "could not act as the other member";
    for (const auto& [flags, what] : {std::pair{O_RDONLY, "reads the database"}, {O_WRONLY, "writes the database"}}) {
      const int fd = ::open(database.c_str(), flags | O_CLOEXEC);
      if (fd >= 0) can += std::string(what) + "; ";
      if (fd >= 0) ::close(fd);
    }
    const int made = ::open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (made >= 0) {
      can += "makes a file beside it; ";
      ::close(made);
      ::unlink(planted.c_str());
    }
    if (::rename(database.c_str(), aside.c_str()) == 0) {
      can += "moves it aside; ";
      (void)!::rename(aside.c_str(), database.c_str());
    }
    return can;
  }

  //! Owner, group and mode of a file, as "user:group 2770".
  static std::string Described(const std::filesystem::path& File) {
    struct stat st {};
    if (::lstat(File.c_str(), &st) != 0) return "none";
    const struct passwd* user = ::getpwuid(st.st_uid);
    const struct group* owner = ::getgrgid(st.st_gid);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string(user ? user->pw_name : std::to_string(st.st_uid)) + ":" +
           (owner ? owner->gr_name : std::to_string(st.st_gid)) + " " + mode;
  }

  std::string group;
  TestUser maker, other;
  std::filesystem::path folder;

private:
  bool ok_ = false;
};

}  // namespace mav::test
