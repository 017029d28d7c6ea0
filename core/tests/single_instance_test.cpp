#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/runtime_dir.h"
#include "runtime_env.h"

using mav::SingleInstance;

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(SingleInstance, LockFilesAreNamedAfterTheNameInsideTheirDirectory) {
  ScopedRuntimeDirs dirs;
  const std::string longName(300, 'x');
  struct Case {
    std::string name;
    std::string path;
  } cases[] = {
      {"{DEDAC337-118A-430B-BA17-A10EE0B8CC7A}", dirs.runtime + "/{DEDAC337-118A-430B-BA17-A10EE0B8CC7A}.lock"},
      {"Global\\MAV_HDAGATE_MUTEX", dirs.lock + "/mav-MAV_HDAGATE_MUTEX.lock"},
      {"global\\x", dirs.lock + "/mav-x.lock"},
      {"Local\\abc", dirs.runtime + "/abc.lock"},
      {"../../etc/passwd", dirs.runtime + "/%2E.%2F..%2Fetc%2Fpasswd.lock"},
      {"a b\\c", dirs.runtime + "/a%20b%5Cc.lock"},
      {"a/b", dirs.runtime + "/a%2Fb.lock"},
      {"a%2Fb", dirs.runtime + "/a%252Fb.lock"},
      {"Мьютекс", dirs.runtime + "/%D0%9C%D1%8C%D1%8E%D1%82%D0%B5%D0%BA%D1%81.lock"},
      {"", dirs.runtime + "/%.lock"},
  };
  for (const Case& c : cases) EXPECT_EQ(SingleInstance::LockPath(c.name), c.path) << c.name;

  // Long names keep a readable prefix and a hash; names differing only at the end stay apart.
  const std::string a = SingleInstance::LockPath(longName + "a");
  const std::string b = SingleInstance::LockPath(longName + "b");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.substr(0, dirs.runtime.size() + 81), dirs.runtime + "/" + std::string(80, 'x'));
  EXPECT_LT(a.size() - dirs.runtime.size(), 110u);
  // The cut never splits an escape.
  EXPECT_EQ(mav::EncodeFileName(std::string(79, 'y') + "/" + longName).substr(0, 80), std::string(79, 'y') + "~");
  EXPECT_EQ(mav::EncodeFileName(std::string(78, 'y') + "/" + longName).substr(0, 79), std::string(78, 'y') + "~");
}

TEST(SingleInstance, ASecondHandleOfTheSameProcessDoesNotGetTheLock) {
  ScopedRuntimeDirs dirs;
  for (const std::string name : {"{59B7A67D-D9F5-4560-A329-434782EB40A7}", "Global\\MAV_HDAGATE_MUTEX"}) {
    SingleInstance first = SingleInstance::Acquire(name);
    ASSERT_TRUE(first.Owned()) << name << " " << first.Error();
    EXPECT_EQ(first.Error(), 0);
    EXPECT_TRUE(Exists(first.Path()));

    SingleInstance second = SingleInstance::Acquire(name);
    EXPECT_FALSE(second.Owned());
    EXPECT_EQ(second.Error(), EWOULDBLOCK);

    // The lock moves with its handle and ends with it; its file goes too.
    SingleInstance moved = std::move(first);
    EXPECT_TRUE(moved.Owned());
    EXPECT_FALSE(first.Owned());
    EXPECT_FALSE(SingleInstance::Acquire(name).Owned());
    const std::string path = moved.Path();
    moved.Release();
    EXPECT_FALSE(Exists(path));
    EXPECT_TRUE(SingleInstance::Acquire(name).Owned());
  }
}

TEST(SingleInstance, NeverTwoOwnersWhileHoldersComeAndGo) {
  ScopedRuntimeDirs dirs;
  std::atomic<int> owners{0};
  std::atomic<int> maxOwners{0};
  std::atomic<int> acquired{0};
  auto worker = [&] {
    for (int i = 0; i < 3000; ++i) {
      SingleInstance lock = SingleInstance::Acquire("race");
      if (!lock.Owned()) continue;
      const int now = ++owners;
      int seen = maxOwners.load();
      while (now > seen && !maxOwners.compare_exchange_weak(seen, now)) {
      }
      ++acquired;
      // Held a moment, so that a second owner would overlap the first.
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      --owners;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  EXPECT_EQ(maxOwners.load(), 1);
  EXPECT_GT(acquired.load(), 0);
}

TEST(SingleInstance, RefusesUnsafeDirectoriesAndLockFiles) {
  ScopedRuntimeDirs dirs;
  ASSERT_TRUE(SingleInstance::Acquire("probe").Owned());

  // A runtime directory others can enter.
  ASSERT_EQ(::chmod(dirs.runtime.c_str(), 0755), 0);
  SingleInstance open = SingleInstance::Acquire("x");
  EXPECT_FALSE(open.Owned());
  EXPECT_EQ(open.Error(), EACCES);
  ASSERT_EQ(::chmod(dirs.runtime.c_str(), 0700), 0);

  // A runtime directory that is a link to elsewhere.
  const std::string link = dirs.root + "/link";
  ASSERT_EQ(::symlink(dirs.runtime.c_str(), link.c_str()), 0);
  ::setenv("MAV_RUNTIME_DIR", link.c_str(), 1);
  EXPECT_FALSE(SingleInstance::Acquire("x").Owned());
  ::setenv("MAV_RUNTIME_DIR", dirs.runtime.c_str(), 1);

  // In the shared directory someone planted a link, a FIFO or a directory where the lock file goes:
  // none is followed, created through, or waited on.
  const std::string target = dirs.root + "/target";
  const std::string planted = dirs.lock + "/mav-planted.lock";
  ASSERT_EQ(::symlink(target.c_str(), planted.c_str()), 0);
  EXPECT_FALSE(SingleInstance::Acquire("Global\\planted").Owned());
  EXPECT_FALSE(Exists(target));
  ::unlink(planted.c_str());
  ASSERT_EQ(::mkfifo(planted.c_str(), 0644), 0);
  EXPECT_FALSE(SingleInstance::Acquire("Global\\planted").Owned());
  ::unlink(planted.c_str());
  ASSERT_EQ(::mkdir(planted.c_str(), 0755), 0);
  EXPECT_FALSE(SingleInstance::Acquire("Global\\planted").Owned());
}

// A user's plain names lock in its place by its user id alone, below the home folder the password
// database gives it: what the session, a service's unit or the shell name (XDG_RUNTIME_DIR,
// RUNTIME_DIRECTORY, HOME) decides nothing, and naming the place makes nothing anywhere.
TEST(SingleInstance, AUsersPlainNamesLockBelowItsHomeWhateverItsEnvironmentSays) {
  if (mav::IsServiceUser()) GTEST_SKIP() << "the services' user has their folder";
  ScopedRuntimeDirs dirs;
  ::unsetenv("MAV_RUNTIME_DIR");
  ::unsetenv("MAV_LOCK_DIR");
  // The variables are the test's while it runs.
  struct Saved {
    std::vector<std::pair<std::string, std::optional<std::string>>> values;
    explicit Saved(std::initializer_list<const char*> names) {
      for (const char* name : names) {
        const char* value = std::getenv(name);
        values.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      }
    }
    ~Saved() {
      for (const auto& [name, value] : values)
        value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
  } saved{"XDG_RUNTIME_DIR", "RUNTIME_DIRECTORY", "HOME"};
  const passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  const std::string place = mav::UserRuntimeDirName();
  EXPECT_EQ(place.rfind(std::string(me->pw_dir) + "/.mav/", 0), 0u) << place;
  const std::string own = dirs.root + "/own";
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  const struct {
    const char* name;
    std::vector<const char*> set;
  } cases[] = {
      {"nothing named", {}},
      {"a session's folder", {"XDG_RUNTIME_DIR"}},
      {"a service's runtime folder of the user's own", {"RUNTIME_DIRECTORY"}},
      {"another home", {"HOME"}},
      {"all of them", {"XDG_RUNTIME_DIR", "RUNTIME_DIRECTORY", "HOME"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"XDG_RUNTIME_DIR", "RUNTIME_DIRECTORY", "HOME"}) ::unsetenv(name);
    for (const char* name : c.set) ::setenv(name, own.c_str(), 1);
    EXPECT_EQ(mav::UserRuntimeDirName(), place);
    EXPECT_EQ(mav::DefaultUserRuntimeDirName(), place);
    EXPECT_EQ(mav::SystemLockDirName(), place);
  }
  struct stat st {};
  EXPECT_NE(::lstat((own + "/mav").c_str(), &st), 0);
  EXPECT_NE(::lstat((own + "/user-" + std::to_string(::geteuid())).c_str(), &st), 0);
}

// A lock that cannot be had for a reason other than its holder says that reason in Russian and
// names its folder or file; a missing lock folder is made, for its owner alone to change, when it
// can be; a folder others may change is refused.
TEST(SingleInstance, ARefusedLockSaysWhyAndAMissingSharedFolderIsMade) {
  ScopedRuntimeDirs dirs;
  const std::string made = dirs.root + "/made-lock";
  ::setenv("MAV_LOCK_DIR", made.c_str(), 1);
  {
    SingleInstance lock = SingleInstance::Acquire("Global\\made");
    EXPECT_TRUE(lock.Owned()) << lock.Refusal();
    EXPECT_EQ(lock.Refusal(), "");
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // Its file is open to its owner alone: whoever may open it may hold it.
    ASSERT_EQ(::stat(lock.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Its holder keeps it from another handle, with no refusal to tell.
    SingleInstance second = SingleInstance::Acquire("Global\\made");
    EXPECT_FALSE(second.Owned());
    EXPECT_EQ(second.Refusal(), "");
  }
  const std::string file = dirs.root + "/a-file";
  ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0644));
  const std::string planted = dirs.lock + "/mav-planted.lock";
  ASSERT_EQ(::symlink((dirs.root + "/target").c_str(), planted.c_str()), 0);
  // Folders others may write, as /run/lock is.
  const std::string sticky = dirs.root + "/sticky", open = dirs.root + "/open";
  for (const auto& [dir, mode] : {std::pair{sticky, 01777}, std::pair{open, 0775}}) {
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
  }
  const std::string me = ::getpwuid(::geteuid())->pw_name;
  const struct {
    std::string lockDir, name, refusal;
  } cases[] = {
      {dirs.root + "/no/lock", "Global\\x",
       "нет папки блокировок \"" + dirs.root + "/no/lock\", и создать её не удалось: нет такого файла или папки"},
      {file, "Global\\x", "папка блокировок \"" + file + "\" недоступна: это не папка"},
      {dirs.lock, "Global\\planted",
       "файл блокировки \"" + planted + "\" недоступен: на его месте символическая ссылка"},
      {sticky, "Global\\x",
       "папку блокировок \"" + sticky + "\" может менять не только её владелец: владелец " + me + ", права 1777"},
      {open, "Global\\x",
       "папку блокировок \"" + open + "\" может менять не только её владелец: владелец " + me + ", права 0775"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lockDir + " " + c.name);
    ::setenv("MAV_LOCK_DIR", c.lockDir.c_str(), 1);
    const SingleInstance lock = SingleInstance::Acquire(c.name);
    EXPECT_FALSE(lock.Owned());
    EXPECT_EQ(lock.Refusal(), c.refusal);
  }
  ::setenv("MAV_LOCK_DIR", dirs.lock.c_str(), 1);
}

// A socket's place is judged by the folders it really lies in; in a sticky folder the caller's
// own socket, or one not there yet, is fine.
TEST(SocketPlace, FoldersAsTheyReallyAreAndTheSocketInAStickyOne) {
  ScopedRuntimeDirs dirs;
  const std::string open = dirs.root + "/open", sticky = dirs.root + "/sticky", safe = dirs.root + "/safe";
  for (const auto& [dir, mode] : {std::pair{open, 0777}, std::pair{sticky, 01777}, std::pair{safe, 0755}}) {
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
  }
  ASSERT_EQ(::symlink(open.c_str(), (safe + "/link").c_str()), 0);
  const std::string mine = sticky + "/mine";
  ASSERT_EQ(::close(::creat(mine.c_str(), 0600)), 0);
  const std::vector<uid_t> self{::geteuid()};
  struct Case {
    std::string path;
    mav::SocketPlaceFault fault;
    std::string where;
  };
  const Case cases[] = {
      {safe + "/s", mav::SocketPlaceFault::None, ""},
      {safe + "/link/s", mav::SocketPlaceFault::OpenFolder, open},
      {open + "/s", mav::SocketPlaceFault::OpenFolder, open},
      {sticky + "/new", mav::SocketPlaceFault::None, ""},
      {mine, mav::SocketPlaceFault::None, ""},
      {"relative/s", mav::SocketPlaceFault::Unreadable, "relative/s"},
      {dirs.root + "/missing/s", mav::SocketPlaceFault::Unreadable, dirs.root + "/missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string where;
    EXPECT_EQ(mav::CheckSocketPlace(c.path, self, self, &where), c.fault);
    EXPECT_EQ(where, c.where);
  }
}
