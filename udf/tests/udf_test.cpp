// The server's function library, loaded as the server loads it and called through its exports.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "file_bytes.h"
#include "platform/registry.h"
#include "registry_fixture.h"
#include "test_paths.h"

namespace fs = std::filesystem;

namespace {

using Request4 = int (*)(const char*, const char*, const char*, const char*);
using Request2 = int (*)(const char*, const char*);
using ListFiles = char* (*)(const char*, const char*, const int*);
using FileCall = int (*)(const char*);

constexpr std::size_t kBufferSize = 4393;

using mavtest::ReadFile;
using mavtest::WriteFile;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
    pclose(pipe);
  }
  return out;
}

class UdfTest : public ::testing::Test {
protected:
  void SetUp() override {
    Load();
    fs::create_directories(reserve / "Сутки");
    fs::create_directories(second);
    fs::create_directories(outside);
    fs::create_directories(programRoot / "Bin" / "HulmManager");
    fs::copy_file(MAV_ARGV_RECORDER, manager);
  }
  void TearDown() override {
    if (handle) dlclose(handle);
  }
  void Load() {
    handle = dlopen(MAV_UDF_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    startWrite = reinterpret_cast<Request4>(dlsym(handle, "_mavStartWrite"));
    stopWrite = reinterpret_cast<Request2>(dlsym(handle, "_mavStopWrite"));
    pingWrite = reinterpret_cast<Request4>(dlsym(handle, "_mavPingStartWrite"));
    listFiles = reinterpret_cast<ListFiles>(dlsym(handle, "_mavGetListFiles"));
    packFile = reinterpret_cast<FileCall>(dlsym(handle, "_mavPackFile"));
    unpackFile = reinterpret_cast<FileCall>(dlsym(handle, "_mavUnpackFile"));
    createDirectory = reinterpret_cast<FileCall>(dlsym(handle, "_mavCreateDirectory"));
    ASSERT_TRUE(startWrite && stopWrite && pingWrite && listFiles && packFile && unpackFile && createDirectory);
  }
  // Unloads the library and loads it anew, as the server does when no database holds it; false
  // when this build keeps it loaded.
  bool Reload() {
    dlclose(std::exchange(handle, nullptr));
    if (void* kept = dlopen(MAV_UDF_LIBRARY, RTLD_NOW | RTLD_NOLOAD)) {
      handle = kept;
      return false;
    }
    Load();
    return handle != nullptr;
  }
  void SetRegistry(const std::string& name, const std::string& value) {
    mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, "Software\\MAV\\ArcProgram", true)->WriteString(name, value);
  }
  void AllowRoots() { SetRegistry("ServerFileRoots", reserve.string() + "\r\n" + second.string() + "\n"); }
  std::string List(const fs::path& dir, const char* masks) {
    char* buffer = listFiles(dir.c_str(), masks, nullptr);
    if (!buffer) return "<null>";
    std::string text(buffer, strnlen(buffer, kBufferSize));
    const bool zeroed = buffer[kBufferSize - 1] == '\0';
    free(buffer);
    return zeroed ? text : "<unterminated>";
  }
  // The arguments the manager program was started with, once it wrote them.
  std::vector<std::string> Started() {
    const fs::path record = manager.string() + ".args";
    for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<std::string> lines = Lines(ReadFile(record));
    fs::remove(record);
    return lines;
  }

  void* handle = nullptr;
  Request4 startWrite = nullptr;
  Request2 stopWrite = nullptr;
  Request4 pingWrite = nullptr;
  ListFiles listFiles = nullptr;
  FileCall packFile = nullptr;
  FileCall unpackFile = nullptr;
  FileCall createDirectory = nullptr;

  mavtest::TempDir registryDir;
  mavtest::ScopedEnv registryEnv{"MAV_REGISTRY_DIR", registryDir.path().c_str()};
  mavtest::TempDir temp;
  fs::path reserve = temp.path() / "reserve";
  fs::path second = temp.path() / "second";
  fs::path outside = temp.path() / "outside";
  fs::path programRoot = temp.path() / "program root";
  fs::path manager = programRoot / "Bin" / "HulmManager" / "HulmManager";
  // The library's log, named before its first refusal opens it.
  fs::path log = temp.path() / "mavArcUDF.log";
  mavtest::ScopedEnv logEnv{"MAV_UDF_LOG", log.c_str()};
};

}  // namespace

TEST_F(UdfTest, ExportsTheSevenFunctionsAndNeedsNoMoreThanItsLibraries) {
  std::set<std::string> exported;
  std::istringstream symbols(Output(std::string("nm -D --defined-only '") + MAV_UDF_LIBRARY + "'"));
  for (std::string address, kind, name; symbols >> address >> kind >> name;)
    if (kind == "T") exported.insert(name);
  EXPECT_EQ(exported, (std::set<std::string>{"_mavCreateDirectory", "_mavGetListFiles", "_mavPackFile",
                                             "_mavPingStartWrite", "_mavStartWrite", "_mavStopWrite",
                                             "_mavUnpackFile"}));
  const std::string dynamic = Output(std::string("readelf -d '") + MAV_UDF_LIBRARY + "'");
  std::vector<std::string> needed;
  for (const std::string& line : Lines(dynamic)) {
    const auto open = line.find("(NEEDED)");
    if (open == std::string::npos) continue;
    const auto from = line.find('[');
    needed.push_back(line.substr(from + 1, line.find(']') - from - 1));
  }
  ASSERT_FALSE(needed.empty()) << dynamic;
  for (const std::string& library : needed) {
    const bool allowed = library.rfind("libib_util", 0) == 0 || library.rfind("libzip", 0) == 0 ||
                         library.rfind("libz.", 0) == 0 || library.rfind("libstdc++", 0) == 0 ||
                         library.rfind("libm.", 0) == 0 || library.rfind("libgcc_s", 0) == 0 ||
                         library.rfind("libc.", 0) == 0 || library.rfind("ld-linux", 0) == 0;
#ifdef __SANITIZE_ADDRESS__
    // A sanitized build needs the sanitizers' runtimes as well.
    const bool sanitizer = library.rfind("libasan", 0) == 0 || library.rfind("libubsan", 0) == 0;
#else
    const bool sanitizer = false;
#endif
    EXPECT_TRUE(allowed || sanitizer) << library;
  }
}

TEST_F(UdfTest, FileFunctionsWorkOnlyUnderAConfiguredRoot) {
  const fs::path days = reserve / "Сутки";
  WriteFile(days / "09-03-15.gdb", "data");
  // Nothing is allowed while no root is set.
  EXPECT_EQ(List(days, "*.gdb"), "");
  EXPECT_EQ(createDirectory((days / "2010").c_str()), 0);
  EXPECT_EQ(packFile((days / "09-03-15.gdb").c_str()), 0);
  EXPECT_FALSE(fs::exists(days / "2010"));

  AllowRoots();
  for (const char* name : {"09-03-16.ZIP", "readme.txt", "09-03-17-old.gdb", "09-03-18.gdb"}) WriteFile(days / name, "x");
  struct Case {
    const char* masks;
    const char* names;
  };
  const Case cases[] = {
      {"*.gdb\n*.zip", "09-03-16.ZIP09-03-15.gdb09-03-18.gdb"},
      {"*.zip\r\n*.GDB", "09-03-15.gdb09-03-18.gdb09-03-16.ZIP"},
      {"09-03-1?.*", "09-03-15.gdb09-03-16.ZIP09-03-18.gdb"},
      {"*.txt", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(List(days, c.masks), c.names) << c.masks;
  EXPECT_EQ(List(days / "missing", "*.gdb"), "");
  EXPECT_EQ(List(days, nullptr), "");

  // Every function refuses a path outside the roots, also one that climbs out of a root.
  WriteFile(outside / "09-03-15.gdb", "x");
  EXPECT_EQ(List(outside, "*"), "");
  EXPECT_EQ(List(reserve / ".." / "outside", "*"), "");
  EXPECT_EQ(packFile((outside / "09-03-15.gdb").c_str()), 0);
  EXPECT_EQ(unpackFile((outside / "09-03-15.zip").c_str()), 0);
  EXPECT_EQ(createDirectory((outside / "new").c_str()), 0);
  EXPECT_FALSE(fs::exists(outside / "new"));
  EXPECT_TRUE(fs::exists(outside / "09-03-15.gdb"));

  // The second root of the setting counts as well.
  EXPECT_EQ(createDirectory((second / "Год" / "2011").c_str()), 1);
  EXPECT_TRUE(fs::is_directory(second / "Год" / "2011"));
  EXPECT_EQ(createDirectory((second / "Год" / "2011").c_str()), 1);
}

TEST_F(UdfTest, ListBufferHoldsWholeNamesOnly) {
  AllowRoots();
  const fs::path days = reserve / "Сутки";
  std::string all;
  for (int i = 0; i < 367; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "08-%03d-x.gdb", i);
    WriteFile(days / name, "");
    if (i < 366) all += name;
  }
  EXPECT_EQ(List(days, "*.gdb"), all);
}

TEST_F(UdfTest, PacksUnpacksAndRefusesZipsThatLeaveTheDirectory) {
  AllowRoots();
  const fs::path days = reserve / "Сутки";
  // Packs about as well as a database file does (far less than 64 times: the unpacking limit).
  std::string data(100000, '\0');
  uint32_t seed = 17;
  for (char& c : data) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24 & 15);
  WriteFile(days / "09-03-15.gdb", data);
  ASSERT_EQ(packFile((days / "09-03-15.gdb").c_str()), 1);
  EXPECT_FALSE(fs::exists(days / "09-03-15.gdb"));
  ASSERT_EQ(unpackFile((days / "09-03-15.zip").c_str()), 1);
  EXPECT_FALSE(fs::exists(days / "09-03-15.zip"));
  EXPECT_EQ(ReadFile(days / "09-03-15.gdb"), data);

  for (const std::string& entry : {std::string("../evil.gdb"), (outside / "evil.gdb").string()}) {
    const fs::path zip = days / "bad.zip";
    int code = 0;
    zip_t* archive = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    static const char bytes[] = "x";
    ASSERT_GE(zip_file_add(archive, entry.c_str(), zip_source_buffer(archive, bytes, 1, 0), 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
    EXPECT_EQ(unpackFile(zip.c_str()), 0) << entry;
    EXPECT_TRUE(fs::exists(zip)) << entry;
    EXPECT_FALSE(fs::exists(reserve / "evil.gdb")) << entry;
    EXPECT_FALSE(fs::exists(outside / "evil.gdb")) << entry;
  }

  // A failed pack keeps its source: the zip's name is taken by a folder.
  WriteFile(days / "09-03-18.gdb", "data");
  fs::create_directory(days / "09-03-18.zip");
  EXPECT_EQ(packFile((days / "09-03-18.gdb").c_str()), 0);
  EXPECT_EQ(ReadFile(days / "09-03-18.gdb"), "data");
  EXPECT_EQ(packFile(nullptr), 0);
  EXPECT_EQ(unpackFile(nullptr), 0);
  EXPECT_EQ(createDirectory(nullptr), 0);
}

TEST_F(UdfTest, ManagerRequestsStartTheManagerWithAnArgumentList) {
  SetRegistry("RootPath", programRoot.string());
  const std::string program = manager.string();
  ASSERT_EQ(stopWrite("{0F2A}", "srv:/data/my storage.gdb"), 1);
  EXPECT_EQ(Started(), (std::vector<std::string>{program, "-STOP_WRITE", "{0F2A}", "srv:/data/my storage.gdb",
                                                 "-IB_SERVER"}));
  // The user and password words are never passed on.
  ASSERT_EQ(startWrite("{1}", "/data/a.gdb", "SYSMAV", "secret"), 1);
  EXPECT_EQ(Started(), (std::vector<std::string>{program, "-START_WRITE", "{1}", "/data/a.gdb", "-IB_SERVER"}));
  ASSERT_EQ(pingWrite("{1}", "/data/a.gdb; rm -rf /", "SYSMAV", "secret"), 1);
  EXPECT_EQ(Started(),
            (std::vector<std::string>{program, "-PING_WRITE", "{1}", "/data/a.gdb; rm -rf /", "-IB_SERVER"}));

  // Refused words start nothing.
  EXPECT_EQ(stopWrite("{1}\n-EVIL", "/data/a.gdb"), 0);
  EXPECT_EQ(stopWrite("{1}", nullptr), 0);
  EXPECT_EQ(startWrite(std::string(1025, 'a').c_str(), "/data/a.gdb", "", ""), 0);
  EXPECT_EQ(stopWrite(std::string(1024, 'a').c_str(), "x"), 1);
  EXPECT_EQ(Started().size(), 5u);
  // Words the manager would read as its own switches start nothing.
  for (const char* word : {"-UNINSTALL", "-sync", "/REGSERVER", "/S", "\\Sync", "-"}) {
    EXPECT_EQ(stopWrite(word, "/data/a.gdb"), 0) << word;
    EXPECT_EQ(startWrite("{1}", word, "", ""), 0) << word;
  }

  // No program root: nothing starts.
  SetRegistry("RootPath", (temp.path() / "missing").string());
  EXPECT_EQ(stopWrite("{1}", "/data/a.gdb"), 0);
  WriteFile(temp.path() / "a file", "");
  SetRegistry("RootPath", (temp.path() / "a file").string());
  EXPECT_EQ(stopWrite("{1}", "/data/a.gdb"), 0);
  EXPECT_FALSE(fs::exists(manager.string() + ".args"));
}

// A caller's words cannot make a line of their own, nor anything that is not printable UTF-8.
TEST_F(UdfTest, LogShowsTheCallersWordsEscapedOnTheirLine) {
  AllowRoots();
  const std::string forged = "2026-01-01 00:00:00 mavArcUDF: _mavCreateDirectory: forged";
  const std::string path = (outside / "x\"").string() + "\xE2\x80\xA8" + forged + "\xC2\x85\x9B\\";
  EXPECT_EQ(createDirectory(path.c_str()), 0);
  EXPECT_EQ(stopWrite(("{1}\r\n" + forged + "\xE2\x80\xA9").c_str(), "/data/a.gdb"), 0);

  const std::string text = ReadFile(log);
  const std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 2u) << text;
  const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d mavArcUDF: )");
  for (const std::string& line : lines)
    EXPECT_TRUE(std::regex_search(line, stamp, std::regex_constants::match_continuous)) << line;
  EXPECT_EQ(lines[0].substr(31), "_mavCreateDirectory: refused \"" + outside.string() + "/x\\x22\\xE2\\x80\\xA8" +
                                     forged + "\\xC2\\x85\\x9B\\x5C\": it is under none of the folders of " +
                                     "\"ServerFileRoots\" in " +
                                     mav::Registry::FilePath(mav::RegistryRoot::LocalMachine));
  EXPECT_EQ(lines[1].substr(31), "_mavStopWrite: refused the word \"{1}\\x0D\\x0A" + forged +
                                     "\\xE2\\x80\\xA9\" (missing, over 1024 bytes, with a control character or "
                                     "read as a switch)");
}

// 2000 refusals of 1 KB words keep the entries before them and leave the log small.
TEST_F(UdfTest, AFloodOfRefusalsKeepsTheEarlierLogEntries) {
  AllowRoots();
  EXPECT_EQ(createDirectory((outside / "early").c_str()), 0);
  const std::string early = ReadFile(log);
  ASSERT_NE(early.find("early"), std::string::npos);
  const std::string word = std::string(1000, 'w') + "\x01";
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(stopWrite(word.c_str(), "/data/a.gdb"), 0);

  const std::string text = ReadFile(log);
  EXPECT_EQ(text.substr(0, early.size()), early);
  EXPECT_FALSE(fs::exists(log.string() + ".1"));
  EXPECT_LT(text.size(), 128u * 1024u);
  EXPECT_NE(text.find("_mavStopWrite: refusals come faster than the log takes them"), std::string::npos);
  // Unloaded, the library writes the count it kept; loaded anew, it goes on with the spent budget.
  if (!Reload()) GTEST_SKIP() << "this build keeps the library loaded after dlclose";
  const std::string unloaded = ReadFile(log);
  ASSERT_EQ(unloaded.substr(0, text.size()), text);
  const std::vector<std::string> counted = Lines(unloaded.substr(text.size()));
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_NE(counted[0].find("(not written: 1950 of this kind from "), std::string::npos) << counted[0];
  for (int i = 0; i < 10; ++i) ASSERT_EQ(stopWrite(word.c_str(), "/data/a.gdb"), 0);
  EXPECT_EQ(ReadFile(log), unloaded);
  // Nothing of a refused manager request started the manager.
  EXPECT_FALSE(fs::exists(manager.string() + ".args"));
}

// The flood of a caller: 60 over-long paths spend the budget, and a path outside the roots is
// written all the same, in this load and the next; every count reaches the log, at the latest
// when the library is unloaded.
TEST_F(UdfTest, RefusalsOfPathsOutsideTheRootsAndTheCountsOfAFloodReachTheLog) {
  AllowRoots();
  const std::string tooLong = (reserve / std::string(1100, 'p')).string();
  const std::string overLong = "_mavUnpackFile: refused the path \"" + reserve.string() + "/ppp";
  for (int i = 0; i < 60; ++i) ASSERT_EQ(unpackFile(tooLong.c_str()), 0);
  ASSERT_EQ(unpackFile((outside / "a.zip").c_str()), 0);
  std::string text = ReadFile(log);
  EXPECT_EQ(Count(text, overLong), 50u);
  const std::string outsideLine = "_mavUnpackFile: refused \"" + (outside / "a.zip").string() + "\": it is under none";
  EXPECT_EQ(Count(text, outsideLine), 1u);

  if (!Reload()) GTEST_SKIP() << "this build keeps the library loaded after dlclose";
  text = ReadFile(log);
  EXPECT_EQ(Count(text, overLong), 51u);
  EXPECT_EQ(Count(text, "(not written: 10 of this kind from "), 1u);
  ASSERT_EQ(unpackFile((outside / "b.zip").c_str()), 0);
  ASSERT_EQ(unpackFile(tooLong.c_str()), 0);
  text = ReadFile(log);
  EXPECT_EQ(Count(text, "_mavUnpackFile: refused \"" + (outside / "b.zip").string() + "\": it is under none"), 1u);
  EXPECT_EQ(Count(text, overLong), 51u);

  ASSERT_TRUE(Reload());
  text = ReadFile(log);
  EXPECT_EQ(Count(text, overLong), 52u);
  EXPECT_EQ(Count(text, "(not written: 1 of this kind from "), 1u);
}

// A folder of the path replaced by a link to a folder outside: every file function refuses it and
// says so once, repeats are counted, and nothing outside is touched.
TEST_F(UdfTest, ALinkBelowARootIsRefusedAndLogged) {
  AllowRoots();
  WriteFile(outside / "victim.gdb", "server data");
  fs::create_directories(reserve / "race");
  fs::create_symlink(outside, reserve / "race" / "A");
  const fs::path folder = reserve / "race" / "A";
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(packFile((folder / "victim.gdb").c_str()), 0);
    EXPECT_EQ(unpackFile((folder / "victim.zip").c_str()), 0);
    EXPECT_EQ(createDirectory((folder / "made").c_str()), 0);
    EXPECT_EQ(List(folder, "*.gdb"), "");
  }
  EXPECT_EQ(ReadFile(outside / "victim.gdb"), "server data");
  EXPECT_FALSE(fs::exists(outside / "made"));
  EXPECT_FALSE(fs::exists(outside / "victim.zip"));
  const std::string text = ReadFile(log);
  for (const auto& [function, path] :
       {std::pair{"_mavPackFile", folder / "victim.gdb"}, std::pair{"_mavUnpackFile", folder / "victim.zip"},
        std::pair{"_mavCreateDirectory", folder / "made"}, std::pair{"_mavGetListFiles", folder}}) {
    const std::string line = std::string(function) + ": refused \"" + path.string() +
                             "\": a symbolic link stands on its way below \"" + reserve.string() +
                             "\" (the file functions follow none under the folders of \"ServerFileRoots\")";
    EXPECT_EQ(Count(text, line + "\n"), 1u) << function << "\n" << text;
  }
  if (!Reload()) GTEST_SKIP() << "this build keeps the library loaded after dlclose";
  EXPECT_EQ(Count(ReadFile(log), "(not written: 2 of this kind from "), 4u);
}

// A storage folder listed inside another can be renamed by whoever makes folders in the outer one:
// put aside and replaced by a link to a folder outside, it leads no call there, neither by its own
// path nor by the folder the link names, whichever of the two the setting lists first.
TEST_F(UdfTest, ARootInsideAnotherRootIsReachedFromItThroughNoLink) {
  const fs::path nested = reserve / "Резерв";
  const fs::path aside = reserve / "в сторону";
  fs::create_directories(nested);
  // A zip of the server's as the functions make them, outside.
  WriteFile(nested / "victim.gdb", "server data");
  SetRegistry("ServerFileRoots", reserve.string());
  ASSERT_EQ(packFile((nested / "victim.gdb").c_str()), 1);
  fs::rename(nested / "victim.zip", outside / "victim.zip");
  WriteFile(outside / "victim.gdb", "server data");
  const std::string zipBytes = ReadFile(outside / "victim.zip");
  for (const bool nestedFirst : {false, true}) {
    SCOPED_TRACE(nestedFirst ? "the inner root first" : "the outer root first");
    SetRegistry("ServerFileRoots",
                nestedFirst ? nested.string() + "\n" + reserve.string() : reserve.string() + "\n" + nested.string());
    // While it is a folder, the inner root serves as any.
    WriteFile(nested / "09-03-17.gdb", "reserve");
    EXPECT_EQ(packFile((nested / "09-03-17.gdb").c_str()), 1);
    EXPECT_EQ(List(nested, "*.zip"), "09-03-17.zip");
    EXPECT_EQ(unpackFile((nested / "09-03-17.zip").c_str()), 1);
    EXPECT_EQ(ReadFile(nested / "09-03-17.gdb"), "reserve");

    fs::rename(nested, aside);
    fs::create_directory_symlink(outside, nested);
    for (const fs::path& folder : {nested, outside}) {
      SCOPED_TRACE(folder.string());
      EXPECT_EQ(packFile((folder / "victim.gdb").c_str()), 0);
      EXPECT_EQ(unpackFile((folder / "victim.zip").c_str()), 0);
      EXPECT_EQ(createDirectory((folder / "made").c_str()), 0);
      EXPECT_EQ(List(folder, "*.gdb\n*.zip"), "");
    }
    EXPECT_EQ(ReadFile(outside / "victim.gdb"), "server data");
    EXPECT_EQ(ReadFile(outside / "victim.zip"), zipBytes);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(outside)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"victim.gdb", "victim.zip"}));
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("_mavPackFile: refused \"" + (nested / "victim.gdb").string() +
                        "\": a symbolic link stands on its way below \"" + reserve.string() + "\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("_mavPackFile: refused \"" + (outside / "victim.gdb").string() + "\": it is under none"),
              std::string::npos)
        << text;
    fs::remove(nested);
    fs::rename(aside, nested);
  }
}

// Two hours after a flood, a load writes its whole budget again: the window of the log it resumes
// from begins inside a caller's word holding a far-future stamp, and its last line is stamped
// later than now; neither is the log's own stamp.
TEST_F(UdfTest, AResumedBudgetTrustsOnlyTheLogsOwnStamps) {
  const auto stamp = [](std::time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text);
  };
  const std::string prefix = stamp(std::time(nullptr) - 2 * 3600) + " mavArcUDF: _mavStopWrite: refused the word \"";
  const std::string reason = "\" (missing, over 1024 bytes, with a control character or read as a switch)\n";
  // A line of the log's own form, of the given length.
  const auto line = [&](std::size_t length) {
    return prefix + std::string(length - prefix.size() - 4 - reason.size(), 'w') + "\\x01" + reason;
  };
  const std::string forged = "2099-01-01 00:00:00 mavArcUDF: _mavStopWrite: forged";
  std::string head;
  for (int i = 0; i < 100; ++i) head += line(1000);
  head += prefix + "{1}\\x0A";
  std::string window = forged + reason;
  std::string flood;
  for (int i = 0; i < 60; ++i) flood += line(200);
  flood += "2099-01-01 00:00:00 mavArcUDF: _mavStopWrite: stamped later than now\n";
  constexpr std::size_t kWindow = 256 * 1024;
  std::size_t room = kWindow - window.size() - flood.size();
  while (room >= 1000 + 300) {
    window += line(1000);
    room -= 1000;
  }
  window += line(room);
  ASSERT_EQ(window.size() + flood.size(), kWindow);
  WriteFile(log, head + window + flood);
  const std::size_t before = Lines(ReadFile(log)).size();

  const std::string word = "w\x01";
  for (int i = 0; i < 60; ++i) ASSERT_EQ(stopWrite(word.c_str(), "/data/a.gdb"), 0);
  const std::vector<std::string> lines = Lines(ReadFile(log));
  ASSERT_EQ(lines.size(), before + 50 + 1);
  EXPECT_NE(lines.back().find("refusals come faster than the log takes them"), std::string::npos) << lines.back();
}
