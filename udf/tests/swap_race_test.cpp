// The file functions as the database server runs them, while one who may make folders under a
// storage folder swaps a folder of the called path with a link to the server's own data folder
// over and over. A server of the test's own (user "firebird", its own port, its own function
// library folder holding the built library), never the shared one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/query.h"
#include "db/transaction.h"
#include "file_bytes.h"
#include "own_server.h"
#include "platform/registry.h"
#include "registry_fixture.h"
#include "storage/arc_common.h"
#include "test_paths.h"

namespace fs = std::filesystem;

namespace {

using mavtest::ReadFile;
using mavtest::WriteFile;

void GiveTo(const fs::path& path, const passwd& user, mode_t mode) {
  ASSERT_EQ(::chown(path.c_str(), user.pw_uid, user.pw_gid), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// What reached a folder: the names of the events of an inotify watch on it.
class FolderWatch {
public:
  explicit FolderWatch(const fs::path& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_ALL_EVENTS);
  }
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }
  //! The events since the last call, as "<mask> <name>".
  std::vector<std::string> Events() {
    std::vector<std::string> events;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        char mask[16];
        std::snprintf(mask, sizeof mask, "%08x", event->mask);
        events.push_back(std::string(mask) + " " + (event->len ? event->name : ""));
        at += sizeof(inotify_event) + event->len;
      }
    }
    return events;
  }

private:
  int fd_;
};

// The refusals of a function the log tells of: its lines with the text, and the counts written for
// them.
int64_t Logged(const std::string& log, const std::string& function, const std::string& text) {
  const std::regex count(R"(\(not written(?: before it)?: (\d+) (?:more )?of this kind from )");
  int64_t total = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" mavArcUDF: " + function + ": ") == std::string::npos || line.find(text) == std::string::npos)
      continue;
    std::smatch match;
    if (std::regex_search(line, match, count)) {
      total += std::stoll(match[1]);
      if (line.find("(not written before it: ") != std::string::npos) ++total;
    } else {
      ++total;
    }
  }
  return total;
}

}  // namespace

// Operator B's race: in a storage folder, "race/A" is a folder and "race/B" a link to the server's
// data folder; they trade names in a loop (A the folder for 30 us, then the link for 3 ms) while
// the server packs "race/A/victim.fdb", unpacks "race/A/victim.zip", makes "race/A/made" and lists
// "race/A", 50 000 calls each. Nothing in the data folder is read, made, packed or deleted, and
// every call that met the link is a refusal in the log.
TEST(SwapRaceTest, AFolderSwappedWithALinkInALoopLetsNoCallOutOfTheRoots) {
  if (::geteuid() != 0) GTEST_SKIP() << "the server's own user needs root";
  const passwd* firebird = ::getpwnam("firebird");
  if (!firebird) GTEST_SKIP() << "no database server user";
  const auto started = std::chrono::steady_clock::now();

  mavtest::TempDir temp;
  ::chmod(temp.path().c_str(), 0755);
  const fs::path storages = temp.path() / "storages";
  const fs::path race = storages / "race";
  const fs::path data = temp.path() / "server data";
  const fs::path registry = temp.path() / "registry";
  const fs::path udf = temp.path() / "udf";
  const fs::path databases = temp.path() / "databases";
  for (const fs::path& dir : {race / "A", data, registry, udf, databases}) fs::create_directories(dir);
  for (const fs::path& dir : {race, race / "A", databases}) GiveTo(dir, *firebird, 0770);
  // The root itself is the server's alone, as the file functions take a root.
  GiveTo(storages, *firebird, 0700);
  GiveTo(registry, *firebird, 0750);
  GiveTo(data, *firebird, 0700);
  std::string victim(1 << 20, '\0');
  std::mt19937 random(7);
  for (char& c : victim) c = static_cast<char>(random());
  WriteFile(data / "victim.fdb", victim);
  {
    int code = 0;
    zip_t* archive = zip_open((data / "victim.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    static const char inner[] = "inner";
    ASSERT_GE(zip_file_add(archive, "inner.fdb", zip_source_buffer(archive, inner, 5, 0), 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
  }
  const std::string zipBytes = ReadFile(data / "victim.zip");
  for (const char* name : {"victim.fdb", "victim.zip"}) GiveTo(data / name, *firebird, 0600);
  // In the folder itself: a reserve file the list shows while the folder stands there.
  WriteFile(race / "A" / "mark.zip", "");
  GiveTo(race / "A" / "mark.zip", *firebird, 0660);
  fs::create_symlink(data, race / "B");
  {
    mavtest::ScopedEnv env{"MAV_REGISTRY_DIR", registry.c_str()};
    mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, mavArc::mavArcRegistryKey, true)
        ->WriteString("ServerFileRoots", storages.string());
  }
  for (const auto& entry : fs::directory_iterator(registry)) GiveTo(entry.path(), *firebird, 0640);
  fs::copy_file(MAV_UDF_LIBRARY, udf / "mavArcUDF.so");
  GiveTo(udf / "mavArcUDF.so", *firebird, 0755);

  mav::test::OwnServer server((temp.path() / "server").string(), registry.string(), udf.string());
  ASSERT_TRUE(server.Ok()) << server.Output();
  mav::db::Database db;
  db.Create(server.Name((databases / "operator.fdb").string()), server.Params(), 16384, "UTF8");
  {
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trWriteNoWait);
    mav::db::Query q(tr);
    const std::string word = "CSTRING(1024) CHARACTER SET UTF8";
    for (const auto& [name, entry] : {std::pair{"PACK", "_mavPackFile"}, std::pair{"UNPACK", "_mavUnpackFile"},
                                      std::pair{"MAKE_DIR", "_mavCreateDirectory"}})
      q.ExecQuery(std::string("DECLARE EXTERNAL FUNCTION ") + name + " " + word + " RETURNS INTEGER BY VALUE " +
                  "ENTRY_POINT '" + entry + "' MODULE_NAME 'mavArcUDF'");
    q.ExecQuery("DECLARE EXTERNAL FUNCTION LIST_FILES " + word + ", " + word +
                ", INTEGER RETURNS CSTRING(4393) CHARACTER SET UTF8 FREE_IT "
                "ENTRY_POINT '_mavGetListFiles' MODULE_NAME 'mavArcUDF'");
    tr.Commit();
  }
  FolderWatch watch(data);
  ASSERT_TRUE(watch.Ok());

  std::atomic<bool> stop{false};
  std::atomic<int64_t> swaps{0};
  std::thread swapper([&] {
    const std::string a = (race / "A").string(), b = (race / "B").string();
    for (bool folderAtA = true; !stop; folderAtA = !folderAtA) {
      std::this_thread::sleep_for(folderAtA ? std::chrono::microseconds(30) : std::chrono::milliseconds(3));
      if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) break;
      ++swaps;
    }
  });

  // Each call's result: 0 or nothing where the link stood at A (refused) or where the folder holds
  // nothing to pack or unpack; 1 or the folder's mark where the folder stood; anything else came
  // from outside.
  struct Function {
    const char* name;
    std::string call;
    std::string path;
    std::string inside;
  };
  const std::string folder = (race / "A").string();
  const Function functions[] = {
      {"_mavPackFile", "PACK(:P)", folder + "/victim.fdb", ""},
      {"_mavUnpackFile", "UNPACK(:P)", folder + "/victim.zip", ""},
      {"_mavCreateDirectory", "MAKE_DIR(:P)", folder + "/made", "1"},
      {"_mavGetListFiles", "LIST_FILES(:P, '*.gdb' || ASCII_CHAR(10) || '*.zip', 0)", folder, "mark.zip"},
  };
  constexpr int kCalls = 50000;
  constexpr int kBatch = 2500;
  std::map<std::string, int64_t> zero, inside, other;
  mav::db::Transaction tr(db);
  tr.Start(mav::db::trWriteNoWait);
  for (int done = 0; done < kCalls; done += kBatch) {
    for (const Function& f : functions) {
      mav::db::Query q(tr);
      q.Prepare(
          "EXECUTE BLOCK (P VARCHAR(1024) CHARACTER SET UTF8 = ?, N INTEGER = ?, INSIDE VARCHAR(16) = ?) "
          "RETURNS (ZERO INTEGER, HERE INTEGER, OTHER INTEGER) AS DECLARE I INTEGER = 0; "
          "DECLARE R VARCHAR(4393) CHARACTER SET UTF8; BEGIN ZERO = 0; HERE = 0; OTHER = 0; "
          "WHILE (I < N) DO BEGIN R = " +
              f.call +
              "; IF (R = '0' OR R = '') THEN ZERO = ZERO + 1; ELSE IF (R = INSIDE) THEN HERE = HERE + 1; "
              "ELSE OTHER = OTHER + 1; I = I + 1; END SUSPEND; END",
          false);
      q.Params(0).SetString(f.path);
      q.Params(1).SetInt(kBatch);
      q.Params(2).SetString(f.inside);
      q.Execute();
      ASSERT_TRUE(q.Fetch());
      zero[f.name] += q.Fields(0).AsInt();
      inside[f.name] += q.Fields(1).AsInt();
      other[f.name] += q.Fields(2).AsInt();
      q.Close();
    }
  }
  tr.Commit();
  stop = true;
  swapper.join();
  const auto raced = std::chrono::steady_clock::now();

  // Nothing reached the data folder: no event at all, and its files as they were.
  EXPECT_EQ(watch.Events(), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(data / "victim.fdb"), victim);
  EXPECT_EQ(ReadFile(data / "victim.zip"), zipBytes);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(data)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"victim.fdb", "victim.zip"}));

  // Stopped, the server unloads the library, which writes the counts it kept.
  db.Detach();
  server.Stop();
  const std::string log = ReadFile(server.LogPath());
  const std::string link = "a symbolic link stands on its way below";
  for (const Function& f : functions) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(other[f.name], 0);
    EXPECT_EQ(zero[f.name] + inside[f.name], kCalls);
    EXPECT_GT(zero[f.name], 0);
    // Every refusal is in the log; a pack or unpack in the folder fails without one (it holds no
    // such file), so for those the log may tell of fewer.
    if (!f.inside.empty()) {
      EXPECT_EQ(Logged(log, f.name, link), zero[f.name]);
    } else {
      EXPECT_GT(Logged(log, f.name, link), 0);
      EXPECT_LE(Logged(log, f.name, link), zero[f.name]);
    }
    std::printf("%s: %d calls, %lld zero results, %lld in the folder, %lld refusals in the log\n", f.name, kCalls,
                static_cast<long long>(zero[f.name]), static_cast<long long>(inside[f.name]),
                static_cast<long long>(Logged(log, f.name, link)));
  }
  std::printf("%lld swaps; the calls took %.1f s, the test %.1f s\n", static_cast<long long>(swaps.load()),
              std::chrono::duration<double>(raced - started).count(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  std::printf("%s", log.c_str());
}
