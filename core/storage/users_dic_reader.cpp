/*
 * Loads user numbers and names from a file into a map shared under a lock, working on a background
 * thread. A request starts a detached thread, which compares the file's time and path with the
 * remembered ones and parses only on a difference. Parsing fills a separate map and swaps it in at
 * the end, so a lookup sees the old names or the new ones, not a half-filled set. Cancellation is
 * polled between steps, and the request is marked done whatever the outcome.
 */
#include "storage/users_dic_reader.h"

#include <unistd.h>

#include <charconv>
#include <thread>
#include <vector>

#include "catalogue/users_dic.h"
#include "platform/cp1251.h"
#include "platform/log.h"
#include "platform/main_thread.h"
#include "platform/notifier.h"
#include "storage/coder.h"

namespace mavArc {
namespace {

namespace fs = std::filesystem;

std::string FileOf(const std::string& Directory) { return (fs::path(Directory) / mavUsersDicFile).string(); }

// Plain text of a coded hexadecimal value; none when it does not decode.
std::optional<std::string> DecodeText(const CCoder& Coder, const std::string& Hex) {
  std::vector<unsigned char> block, plain;
  long index = 0;
  if (!mavHexToBytes(Hex, block) ||
      !Coder.decode(block.data(), static_cast<long>(block.size()), plain, index))
    return std::nullopt;
  return std::string(plain.begin(), plain.end());
}

void ReaderMain(const std::shared_ptr<UsersDictThreadData_t>& R) {
  if (R->Directory.empty()) return;
  R->File = FileOf(R->Directory);
  if (R->Cancel) return;
  std::error_code ec;
  fs::file_time_type time = fs::last_write_time(R->File, ec);
  // A file whose time cannot be read gets the default time, so its disappearance also counts as a
  // change.
  if (ec) time = {};
  bool changed = false;
  {
    std::lock_guard lock(R->Users->Lock);
    changed = time != R->Users->FileTime || R->File != R->Users->LastFile;
    // Stored before parsing, so a file that fails to load is not parsed again until its time
    // changes.
    if (changed && !R->Cancel) R->Users->FileTime = time;
  }
  if (changed) parseUsersIDsFile(R.get());
}

}  // namespace

std::optional<std::string> TmavArcUsersMap::Find(int Id) const {
  std::lock_guard lock(Lock);
  const auto it = Users.find(Id);
  if (it == Users.end()) return std::nullopt;
  return it->second;
}

bool UsersDictThreadData_t::WaitDone(int Ms) {
  std::unique_lock lock(FDoneLock);
  // The predicate covers a request finished before the wait began as well as spurious wakeups;
  // false means the time ran out.
  return FDone.wait_for(lock, std::chrono::milliseconds(Ms), [this] { return FIsDone; });
}

bool UsersDictThreadData_t::IsDone() {
  std::lock_guard lock(FDoneLock);
  return FIsDone;
}

void UsersDictThreadData_t::SetDone() {
  {
    std::lock_guard lock(FDoneLock);
    FIsDone = true;
  }
  FDone.notify_all();
}

void mavStartUsersDicReader(std::shared_ptr<UsersDictThreadData_t> Request) {
  // The thread owns a share of the request, so the caller may drop its own at once.
  std::thread([R = std::move(Request)] {
    try {
      ReaderMain(R);
    } catch (...) {
      mav::log::Caught("Чтение словаря пользователей");
    }
    // Reached after an exception too; otherwise waiters would run into their timeout.
    R->Loading = false;
    R->SetDone();
  }).detach();
}

bool parseUsersIDsFile(UsersDictThreadData_t* R) {
  if (!R || R->Directory.empty() || !R->Users) return false;
  const std::string file = FileOf(R->Directory);
  if (R->Cancel) return false;
  // Checked without opening: a slow or blocking file is opened once, by the loader.
  if (::access(file.c_str(), R_OK) != 0) {
    std::lock_guard lock(R->Users->Lock);
    if (!R->Cancel) R->Users->Users.clear();
    return false;
  }
  // Starts from an empty node, so a load that raises ends in the same branch as a file without a
  // root.
  Uusersdic::TXMLUsersDic root{TXMLNode()};
  try {
    root = Uusersdic::LoadUsersDic(file);
  } catch (const std::exception& e) {
    mav::log::Process().Write(mav::log::Level::Warning, "Словарь пользователей " + XmlFailureText(file, e));
  }
  if (R->Cancel) return false;
  if (!root.Exists()) {
    {
      // No names from a file that does not load; it is tried again when it changes.
      std::lock_guard lock(R->Users->Lock);
      if (R->Cancel) return false;
      R->Users->Users.clear();
      R->Users->LastFile = file;
    }
    mav::MainThread::Post([file] { mav::ShowMessage(file, mavUsersDicLoadCaption, mav::MessageKind::Error); });
    return false;
  }
  R->Loading = true;
  const CCoder coder;
  std::map<int, std::string> users;
  int skipped = 0;
  const int count = root.Count();
  for (int i = 0; i < count; ++i) {
    if (R->Cancel) {
      R->Loading = false;
      return false;
    }
    const Uusersdic::TXMLUserPair pair = root.Get_UserPairs(i);
    const auto idText = DecodeText(coder, pair.Get_Id());
    const auto name = DecodeText(coder, pair.Get_Name());
    int id = 0;
    bool ok = idText && name && !idText->empty();
    if (ok) {
      const char* end = idText->data() + idText->size();
      const auto res = std::from_chars(idText->data(), end, id);
      // The whole text must be a number: "12" passes, "12a" and " 12" are skipped.
      ok = res.ec == std::errc() && res.ptr == end;
    }
    if (!ok) {
      ++skipped;
      continue;
    }
    // emplace keeps the first name when a number repeats.
    users.emplace(id, mav::cp1251::ToUtf8(*name));
  }
  if (skipped > 0)
    mav::DebugLog(file + ": пропущено пар пользователей: " + std::to_string(skipped));
  bool handed = false;
  {
    std::lock_guard lock(R->Users->Lock);
    if (!R->Cancel) {
      // The former map moves into the local variable and is freed after the lock is released.
      R->Users->Users.swap(users);
      R->Users->LastFile = file;
      handed = true;
    }
  }
  R->Loading = false;
  return handed;
}

}  // namespace mavArc
