#pragma once
// The users dictionary ("UsersDic.xml" of the server path): read on a thread of its own into a new
// map that replaces the storage's under a lock. The reader holds only shared state, never the storage.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace mavArc {

inline constexpr const char* mavUsersDicFile = "UsersDic.xml";
inline constexpr const char* mavUsersDicLoadCaption = "Невозможно загрузить xml-файл (parseUsersIDsFile)";

//! The users map with what was read last; shared by the storage and its readers.
struct TmavArcUsersMap {
  mutable std::mutex Lock;
  std::map<int, std::string> Users;
  //! Last-write time of the file when it was last read (zero: none).
  std::filesystem::file_time_type FileTime{};
  std::string LastFile;

  std::optional<std::string> Find(int Id) const;
};

//! One reader's request: its own copy of the directory and a cancel flag.
struct UsersDictThreadData_t {
  std::shared_ptr<TmavArcUsersMap> Users;
  std::string Directory;
  //! Set by the reader.
  std::string File;
  std::atomic<bool> Cancel{false};
  //! The reader is filling its new map.
  std::atomic<bool> Loading{false};

  //! Waits up to Ms for the reader to end; true when it has.
  bool WaitDone(int Ms);
  bool IsDone();
  void SetDone();

private:
  std::mutex FDoneLock;
  std::condition_variable FDone;
  bool FIsDone = false;
};

//! Starts a detached reader on Request.
void mavStartUsersDicReader(std::shared_ptr<UsersDictThreadData_t> Request);
//! Reads the file of Request into a new map and hands it over unless cancelled; true when read to
//! the end. A file that cannot be opened empties the map.
bool parseUsersIDsFile(UsersDictThreadData_t* Request);

}  // namespace mavArc
