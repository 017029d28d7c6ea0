#pragma once
// Where locks and local sockets live, by who runs the program, whatever its session says
// (XDG_RUNTIME_DIR, RUNTIME_DIRECTORY, HOME, sudo, cron): the current user's private runtime
// directory below its home folder, and the lock directory of "Global\" names, which only its owner
// can change. MAV_RUNTIME_DIR and MAV_LOCK_DIR move them (tests use them).
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace mav {

//! The current user's private directory ($MAV_RUNTIME_DIR, else DefaultUserRuntimeDirName()),
//! created 0700 when missing; "" with *error set when it is missing or not private (another owner,
//! access for others, a symbolic link), when the home folder it lies in is not the user's own
//! (UserPlaceRefusal), or, for the services' user, when their folder (ServiceFolderName) is missing
//! or others may change it (ServiceFolderFault).
std::string UserRuntimeDir(int* error = nullptr);
//! The folder UserRuntimeDir gives, as it is named, unchecked.
std::string UserRuntimeDirName();
//! Whether MAV_RUNTIME_DIR (an absolute path) moves that folder from the user's own.
bool UserRuntimeDirMoved();
//! The user's own folder, by its user id alone, the same from every session and environment: for
//! the services' user "user-<uid>" in their folder (ServiceFolderName); for any other user, this
//! computer's folder (its host name, as a home folder may serve several computers) in ".mav" of
//! the home folder the password database gives the user (UserHomeFolder); "" without one.
std::string DefaultUserRuntimeDirName();
//! The home folder the password database gives the effective user; "" when it gives none.
std::string UserHomeFolder();
//! Why the user's own folder (DefaultUserRuntimeDirName, for any user but the services') cannot
//! hold its locks and sockets, in Russian, naming the folder at fault and how to mend it; "" when
//! it can. Only the user's home folder and what lies in it play a part.
std::string UserPlaceRefusal();
//! Without XDG_RUNTIME_DIR (a start under su) sets it to UserRuntimeDir(), so that Qt finds a
//! private runtime folder instead of warning.
void EnsureXdgRuntimeDir();
//! The lock directory of "Global\" names: $MAV_LOCK_DIR, else the services' folder for their
//! user, else the user's own runtime folder (UserRuntimeDir). Made 0755 when missing and this user
//! may make it; "" with *error set when it is not a directory, cannot be made, or someone but this
//! user and root may change it (EPERM).
std::string SystemLockDir(int* error = nullptr);
//! The folder SystemLockDir gives, as it is named, unchecked.
std::string SystemLockDirName();
//! The lock directory of "Global\" names by the user alone: the services' folder for their user,
//! else DefaultUserRuntimeDirName().
std::string DefaultSystemLockDirName();
//! Where the services keep their runtime files and the locks of their "Global\" names, as another
//! user looks for them: $MAV_LOCK_DIR, else ServiceFolderName().
std::string ServiceLockDirName();
//! The services' runtime folder, which their units make (RuntimeDirectory=mav):
//! $MAV_MANAGER_SYSTEM_DIR, else /run/mav.
std::string ServiceFolderName();
//! Whether this process runs as the services' user.
bool IsServiceUser();
//! For the services' user, why their folder cannot hold their runtime files: ENOENT (missing),
//! ENOTDIR, EPERM (someone but the user, its own group and root may change it), or why it cannot be
//! examined; 0 when it can, and for any other user.
int ServiceFolderFault();
//! Creates a directory 0700 when missing and checks that it is a directory of the effective user
//! that no one else can reach.
bool EnsurePrivateDir(const std::string& path, int* error = nullptr);
//! Why a local socket's place is unsafe: someone else could put their socket there first, or
//! swap it for theirs.
enum class SocketPlaceFault {
  None,
  //! A folder on the way belongs to someone other than root and the trusted owners.
  ForeignFolder,
  //! A folder on the way others may write, without the sticky bit.
  OpenFolder,
  //! In a folder others may write, the socket (or what stands at its name) is someone else's.
  ForeignSocket,
  //! A folder on the way cannot be examined.
  Unreadable,
};
//! Checks the socket's folder and every folder above it, as ssh checks its files: each belongs
//! to root or one of folderOwners, and others may not write it unless it is sticky; then an
//! existing socket there must belong to one of socketOwners. *where and *owner name the fault.
SocketPlaceFault CheckSocketPlace(const std::string& path, const std::vector<uid_t>& folderOwners,
                                  const std::vector<uid_t>& socketOwners, std::string* where = nullptr,
                                  uid_t* owner = nullptr);
//! Whether a process listens on the local socket: a connection is taken, or waits for room, or
//! may not be made by this user. False when nothing is there or nobody listens on it (left by a
//! process that ended), which a listener may then take over.
bool LocalSocketServed(const std::string& path);
//! The owners trusted with the system's sockets: this process's effective user and the
//! services' user, when it exists (root is always trusted).
std::vector<uid_t> TrustedSocketOwners();

//! The name the password database gives a user, else its number.
std::string UserNameOf(uid_t uid);
//! The name of a group, else its number.
std::string GroupNameOf(gid_t gid);
//! The permission bits of a mode as four octal digits, such as "0755".
std::string ModeText(mode_t mode);

//! One file-name component standing for a name, distinct for distinct names: letters, digits and
//! "-_.{}" as they are, every other byte as "%XX"; over 100 characters, a prefix and a hash.
std::string EncodeFileName(std::string_view name);

}  // namespace mav
