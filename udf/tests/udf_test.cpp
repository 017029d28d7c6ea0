// The server's function library, loaded as the server loads it and called through its exports.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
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
    fs::create_directories(reserve / "Сутки");
    fs::create_directories(second);
    fs::create_directories(outside);
    fs::create_directories(programRoot / "Bin" / "HulmManager");
    fs::copy_file(MAV_ARGV_RECORDER, manager);
  }
  void TearDown() override {
    if (handle) dlclose(handle);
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
  // Loaded anew, as the server does when no database holds it, the library goes on with the spent
  // budget.
  dlclose(handle);
  handle = dlopen(MAV_UDF_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  if (handle) GTEST_SKIP() << "this build keeps the library loaded after dlclose";
  handle = dlopen(MAV_UDF_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  stopWrite = reinterpret_cast<Request2>(dlsym(handle, "_mavStopWrite"));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(stopWrite(word.c_str(), "/data/a.gdb"), 0);
  EXPECT_EQ(ReadFile(log), text);
  // Nothing of a refused manager request started the manager.
  EXPECT_FALSE(fs::exists(manager.string() + ".args"));
}
