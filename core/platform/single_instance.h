#pragma once
// A named lock that stands in for a named mutex: flock on a lock file named after the name, so a
// lock is exclusive between processes and between handles of one process, and ends with its holder.
// Plain and "Local\" names lock in the user's runtime directory, "Global\" names in the lock
// directory of SystemLockDir (the services' folder for their user, else the user's own): never in a
// folder that another user may change, so no other user's process can hold a program's lock.
#include <string>
#include <string_view>

#include <sys/types.h>

namespace mav {

class SingleInstance {
public:
  //! Tries to take the lock of a name without waiting; the handle tells whether it was had. Where
  //! MAV_RUNTIME_DIR or MAV_LOCK_DIR moves the lock, a copy that holds it at its user's usual place
  //! holds it as well.
  static SingleInstance Acquire(std::string_view name);
  //! The lock file of a name; "" with *error set when its directory cannot be had.
  static std::string LockPath(std::string_view name, int* error = nullptr);
  //! Whether a process holds the lock of a "Global\" name in the services' folder
  //! (ServiceLockDirName), as any user can tell without opening it; *owner gets its file's owner.
  static bool HeldByService(std::string_view name, uid_t* owner = nullptr);

  SingleInstance() = default;
  SingleInstance(SingleInstance&& other) noexcept;
  SingleInstance& operator=(SingleInstance&& other) noexcept;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  //! Whether this handle holds the lock.
  bool Owned() const { return fd_ >= 0; }
  //! 0 while owned; EWOULDBLOCK when another handle holds the name; else why it could not be had.
  int Error() const { return error_; }
  //! The lock file.
  const std::string& Path() const { return path_; }
  //! Why the lock was not had, in Russian, naming its folder or file, for any reason but another
  //! holder; "" while owned or when another handle holds it.
  std::string Refusal() const;
  //! Gives the lock up and removes its file.
  void Release();

private:
  int fd_ = -1;
  int error_ = 0;
  std::string path_;
  std::string folder_;
};

}  // namespace mav
