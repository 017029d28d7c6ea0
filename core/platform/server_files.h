#pragma once
// Files and folders that the database server (the system user "firebird") must be able to use
// although another user makes them: they get the server's group.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include "platform/exceptions.h"

namespace mav {

//! The operators' group: its members make storages in the storage folders of the installation.
inline constexpr char kOperatorsGroup[] = "mav-operators";

//! What the operators' group is given and how this user becomes one of them: Subject (such as
//! "хранилища в ней создают root и") followed by " группа mav-operators" and what to do: ask the
//! administrator to add the user, or log in again when the group came after the session began.
std::string OperatorsGroupText(const std::string& Subject);

//! A folder that does not let the user make a level of a new folder in it: the text names the
//! folder and what to do (join the operators' group, log in again, or choose another folder).
class FolderRefused : public Exception {
public:
  explicit FolderRefused(const std::filesystem::path& Folder);
  std::filesystem::path Folder;
};

//! A folder on the way to a storage's folder, or that folder, that the creation does not take: a
//! symbolic link, a folder of another user, or one another user can change. The text names it.
class StorageFolderRefused : public Exception {
public:
  StorageFolderRefused(const std::filesystem::path& Folder, const std::string& Text);
  std::filesystem::path Folder;
};

//! An open descriptor closed at the end of the scope.
class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_;
};

//! A storage's folder held open, its path as reached (absolute, with no ".", ".." or link on
//! it), and the levels that reaching it made (deepest first).
struct ServerFolder {
  Fd folder;
  std::filesystem::path path;
  std::vector<std::filesystem::path> made;
};

//! Reaches Directory level by level from "/" through descriptors, following no link but one of
//! root's on the way, and makes its missing levels as CreateServerDirectories does. An existing
//! Directory is taken only when it belongs to the user (or to root or the server's user) and no
//! other user can change it; a level on the way that is a link of another user, a folder of
//! another user, or one another user can change without the sticky bit is refused too
//! (StorageFolderRefused), before anything is made; so is a level it made that GiveFolderToServer
//! cannot keep from others. Raises FolderRefused when a folder does not let the user make a level
//! in it, std::filesystem::filesystem_error on other failures, and then leaves none of the levels
//! it made.
ServerFolder OpenServerFolder(const std::filesystem::path& Directory);

//! The group of the database server's user, or none when the system has no such group.
std::optional<gid_t> ServerGroup();

//! Creates Directory with its missing levels, each made level of the server's group with
//! set-group-id and mode 2770 (0777 where there is no such group); returns the levels made,
//! deepest first (none for an existing directory). Reaches them as OpenServerFolder does and
//! raises what it raises.
std::vector<std::filesystem::path> CreateServerDirectories(const std::filesystem::path& Directory);

//! Gives an open file the server's group (when allowed) and mode 0660 (0666 without the group).
void GiveFileToServer(int Fd);

//! Gives an open folder of the user's to him and the database server alone, set-group-id and mode
//! 2770 (0777 where there is no server's group), as CreateServerDirectories makes its levels: the
//! server's group when the user may give it, else a group of his own with access lists (and
//! default ones) naming only the server's group besides. False, the folder left as it was but for
//! that mode, when its group has other members and the user has no group of his own to give it.
bool GiveFolderToServer(int Fd);

}  // namespace mav
