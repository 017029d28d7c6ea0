/*
 * Checks the registry from outside: values go in through key handles, and the results are read
 * back through other handles, from the raw .reg text on disk, and from the files' modes and
 * groups. Create opens or makes a key in the root's file, and ReadFile, FilesIn and ModeOf look at
 * what the save left behind. Tests built on the fixture get a folder of their own through
 * MAV_REGISTRY_DIR, while the location and mode tests set the environment themselves. That
 * variable is shared by the process and inherited by the helper program, so it must be set before
 * the first registry call of a test.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "platform/exceptions.h"
#include "registry_fixture.h"
#include "test_paths.h"

// POSIX leaves this declaration to the program. Passing it to posix_spawn hands the helper the
// current environment, including the MAV_REGISTRY_DIR set by the fixture, so both processes work
// on the same files.
extern char** environ;

using mav::Registry;
using mav::RegistryBatch;
using mav::RegistryDataType;
using mav::RegistryKey;
using mav::RegistryRoot;
using mavtest::RegistryTest;
using mavtest::ScopedEnv;
using mavtest::TempDir;

namespace {

constexpr auto HKLM = RegistryRoot::LocalMachine;
constexpr auto HKCU = RegistryRoot::CurrentUser;

// Dereferences the result unchecked, relying on the true argument to make a missing key. Tests
// that expect no key call OpenKey themselves and check what it returns.
RegistryKey Create(RegistryRoot root, std::string_view path) { return *Registry::OpenKey(root, path, true); }

// Reads in binary so that the bytes compare exactly. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the whole file. The stream closes on return, so a registry call that follows sees the
// complete text.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Lists one level only, by bare name. The set gives a fixed order, since directory_iterator
// promises none.
std::set<std::string> FilesIn(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Starts the registry writer helper with the given arguments.
pid_t StartWriter(std::vector<std::string> args) {
  args.insert(args.begin(), MAV_REGISTRY_WRITER);
  std::vector<char*> argv;
  // The pointers refer to the strings' own buffers, so they are collected only after the insert
  // above, which may move the strings. args is a by-value copy that lives until the spawn has
  // returned.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

// Blocks until the child ends. A child killed by a signal, or a failed wait, gives -1, which
// cannot be confused with the helper's own exit codes 0, 1 and 2.
int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST_F(RegistryTest, EveryTypeRoundTripsThroughTheFile) {
  std::string anyBytes;
  // The counter is an int because a char could not count to 256. The string holds NUL, line ends
  // and bytes that are not valid UTF-8, so the file format has to escape or carry them all.
  for (int c = 0; c < 256; ++c) anyBytes += static_cast<char>(c);
  // The space after \xff ends the hex escape; without it the e of "end" would be taken as a third
  // hex digit.
  const std::string tricky = "C:\\MAV \"архив\"\n\r\t\x01\x7f\xff end";
  std::vector<uint8_t> allBytes(anyBytes.begin(), anyBytes.end());
  {
    auto key = Create(HKCU, "Software\\MAV\\ArcProgram");
    key.WriteString("RootPath", "/opt/mav/");
    key.WriteString("Tricky", tricky);
    key.WriteString("Bytes", anyBytes);
    key.WriteString("", "default value");
    key.WriteString("Пустая", "");
    key.WriteString("name with \"quotes\" and \\ = ]", "x");
    key.WriteInteger("Min", INT32_MIN);
    key.WriteInteger("Max", INT32_MAX);
    key.WriteInteger("Zero", 0);
    key.WriteBinary("Blob", allBytes);
    key.WriteBinary("EmptyBlob", {});
    Create(HKCU, "Software\\MAV\\Empty key");
  }
  // A copy of the files in another folder is read from disk alone.
  TempDir copy;
  // Nothing has been read from the copy's folder before, so the values below can come only from
  // the file's text.
  std::filesystem::copy_file(dir / "HKCU.reg", copy / "HKCU.reg");
  // Declared after copy, so the variable is restored before that folder is removed.
  ScopedEnv moved("MAV_REGISTRY_DIR", copy.path().c_str());
  const auto key = Registry::OpenKeyReadOnly(HKCU, "Software\\MAV\\ArcProgram");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->ReadString("RootPath"), "/opt/mav/");
  EXPECT_EQ(key->ReadString("Tricky"), tricky);
  EXPECT_EQ(key->ReadString("Bytes"), anyBytes);
  EXPECT_EQ(key->ReadString(""), "default value");
  EXPECT_TRUE(key->ValueExists("Пустая"));
  // The fallback differs from what was stored, so getting it back would show that the value was
  // treated as missing.
  EXPECT_EQ(key->ReadString("Пустая", "fallback"), "");
  EXPECT_EQ(key->ReadString("name with \"quotes\" and \\ = ]"), "x");
  EXPECT_EQ(key->ReadInteger("Min"), INT32_MIN);
  EXPECT_EQ(key->ReadInteger("Max"), INT32_MAX);
  // With 7 as the fallback, a stored zero can be told from a missing value.
  EXPECT_EQ(key->ReadInteger("Zero", 7), 0);
  EXPECT_EQ(key->ReadBinary("Blob"), allBytes);
  // ReadBinary gives an empty result for a missing value too, so the type is what proves that the
  // empty blob was saved.
  EXPECT_EQ(key->GetDataType("EmptyBlob"), RegistryDataType::Binary);
  EXPECT_TRUE(key->ReadBinary("EmptyBlob").empty());
  EXPECT_TRUE(Registry::KeyExists(HKCU, "Software\\MAV\\Empty key"));
  // The roots are separate files.
  EXPECT_FALSE(Registry::KeyExists(HKLM, "Software"));
}

TEST_F(RegistryTest, MissingValuesGiveTheFallbackAndOtherTypesRaise) {
  auto key = Create(HKCU, "Software\\MAV");
  key.WriteString("Text", "twelve");
  key.WriteInteger("Number", 12);
  key.WriteBinary("Blob", std::vector<uint8_t>{1, 2});
  EXPECT_EQ(key.ReadString("Missing", "dflt"), "dflt");
  EXPECT_EQ(key.ReadInteger("Missing", -5), -5);
  EXPECT_TRUE(key.ReadBinary("Missing").empty());
  EXPECT_EQ(key.GetDataType("Missing"), RegistryDataType::None);

  // Each case reads an existing value as a type it does not have. A fallback covers only absence,
  // so these reads must raise and name the value.
  struct Case {
    const char* name;
    std::function<void()> read;
  };
  const Case cases[] = {
      {"Number", [&] { key.ReadString("Number"); }},  {"Blob", [&] { key.ReadString("Blob"); }},
      {"Text", [&] { key.ReadInteger("Text"); }},     {"Blob", [&] { key.ReadInteger("Blob"); }},
      {"Text", [&] { key.ReadBinary("Text"); }},      {"Number", [&] { key.ReadBinary("Number"); }},
  };
  for (const auto& c : cases) {
    try {
      c.read();
      ADD_FAILURE() << c.name << " was read as another type";
    } catch (const mav::Exception& e) {
      EXPECT_EQ(e.Message(), std::string("Invalid data type for '") + c.name + "'");
    }
  }
  // A whole number written as text (as the registry tool writes every value) reads as that number;
  // any other text stays of another type.
  const struct {
    const char* text;
    // No number means that the read must raise. The limits are tried on both sides: 2147483647
    // fits in 32 bits, while 2147483648 is one too many and is refused, not wrapped.
    std::optional<int32_t> number;
  } texts[] = {{"256", 256},
               {"-5", -5},
               {" 60 ", 60},
               {"+7", 7},
               {"2147483647", 2147483647},
               {"-2147483648", INT32_MIN},
               {"2147483648", std::nullopt},
               {"", std::nullopt},
               {"12abc", std::nullopt},
               {"0x10", std::nullopt},
               {"1.5", std::nullopt},
               {"- 1", std::nullopt},
               {"+-1", std::nullopt}};
  for (const auto& t : texts) {
    SCOPED_TRACE(t.text);
    key.WriteString("Setting", t.text);
    if (t.number) {
      // The fallback 9 is none of the expected numbers, so a fallback returned by mistake fails
      // the comparison.
      EXPECT_EQ(key.ReadInteger("Setting", 9), *t.number);
      continue;
    }
    try {
      key.ReadInteger("Setting", 9);
      ADD_FAILURE() << "read as a number";
    } catch (const mav::Exception& e) {
      EXPECT_EQ(e.Message(), "Invalid data type for 'Setting'");
    }
  }
  // A write replaces a value of any type.
  key.WriteInteger("Text", 3);
  EXPECT_EQ(key.GetDataType("TEXT"), RegistryDataType::Integer);
}

TEST_F(RegistryTest, NamesIgnoreLetterCaseAndKeepTheirFirstSpelling) {
  auto key = Create(HKLM, "SoftWare\\MAV");
  key.WriteString("RootDir", "/opt/complex");
  // One leading backslash is accepted and means the same path; two are refused as an empty
  // component in a later test.
  for (const char* path : {"Software\\MAV", "SOFTWARE\\mav", "software\\Mav", "\\Software\\MAV"}) {
    const auto same = Registry::OpenKeyReadOnly(HKLM, path);
    ASSERT_TRUE(same) << path;
    EXPECT_EQ(same->ReadString("rootdir"), "/opt/complex") << path;
    EXPECT_EQ(same->ReadString("ROOTDIR"), "/opt/complex") << path;
  }
  // A handle reports the path as its opener spelled it, less the leading backslash, while the
  // stored key keeps the spelling it was made with.
  EXPECT_EQ(Registry::OpenKeyReadOnly(HKLM, "\\SOFTWARE\\mav")->Path(), "SOFTWARE\\mav");
  EXPECT_EQ(key.Path(), "SoftWare\\MAV");
  // Another spelling neither adds a key nor renames one.
  Create(HKLM, "SOFTWARE\\MAV\\Aliases\\Главный");
  Create(HKLM, "software\\mav\\ALIASES\\ГЛАВНЫЙ");
  // Ё lies outside the contiguous А–Я block in Unicode, so folding by a fixed offset over that
  // block would miss it.
  Create(HKLM, "Software\\Mav\\Aliases\\Ёлка");
  Create(HKLM, "Software\\Mav\\Aliases\\ёЛКА");
  key.WriteString("ROOTDIR", "/opt/other");
  EXPECT_EQ(Registry::OpenKeyReadOnly(HKLM, "")->GetKeyNames(), std::vector<std::string>{"SoftWare"});
  EXPECT_EQ(key.GetKeyNames(), std::vector<std::string>{"Aliases"});
  EXPECT_EQ(key.GetValueNames(), std::vector<std::string>{"RootDir"});
  EXPECT_EQ(key.ReadString("RootDir"), "/opt/other");
  const auto aliases = Registry::OpenKeyReadOnly(HKLM, "Software\\MAV\\aliases");
  EXPECT_EQ(aliases->GetKeyNames(), (std::vector<std::string>{"Главный", "Ёлка"}));
  EXPECT_TRUE(Registry::DeleteKey(HKLM, "SOFTWARE\\MAV\\ALIASES\\главный"));
  // The handle was opened before the deletion and still shows the current keys, so it does not
  // hold a snapshot.
  EXPECT_EQ(aliases->GetKeyNames(), std::vector<std::string>{"Ёлка"});
}

TEST_F(RegistryTest, OpeningAMissingKeyFailsAndWritesNothing) {
  EXPECT_FALSE(Registry::OpenKeyReadOnly(HKLM, "SoftWare\\MAV\\TelvarCfg\\Root"));
  EXPECT_FALSE(Registry::OpenKey(HKLM, "SoftWare\\MAV\\TelvarCfg\\Root", false));
  EXPECT_FALSE(Registry::KeyExists(HKLM, "SoftWare\\MAV"));
  EXPECT_FALSE(Registry::DeleteKey(HKLM, "SoftWare\\MAV"));
  // Failed opens and deletes leave the folder untouched; not even a lock file appears.
  EXPECT_TRUE(FilesIn(dir.path()).empty());

  Create(HKLM, "SoftWare\\MAV\\TelvarCfg\\Root");
  auto readOnly = *Registry::OpenKeyReadOnly(HKLM, "SoftWare\\MAV\\TelvarCfg\\Root");
  EXPECT_THROW(readOnly.WriteString("TaskDir", "/x"), mav::Exception);
  // The value does not exist, yet the call raises instead of returning false: the handle's access
  // is checked whatever the value's state.
  EXPECT_THROW(readOnly.DeleteValue("TaskDir"), mav::Exception);
  EXPECT_FALSE(readOnly.ValueExists("TaskDir"));
}

TEST_F(RegistryTest, RefusesKeyNamesThatLeaveTheirParent) {
  // Each path is paired with the part of the message that explains the refusal.
  // "Software/../../etc" is reported for its slash, since only the backslash separates components
  // and the whole text is a single one.
  const std::pair<const char*, const char*> cases[] = {
      {"..", "a \".\" or \"..\" component"},
      {"Software\\..\\..\\etc", "a \".\" or \"..\" component"},
      {"Software\\.", "a \".\" or \"..\" component"},
      {"Software\\\\MAV", "an empty component"},
      {"Software\\MAV\\", "an empty component"},
      {"\\\\Software", "an empty component"},
      {"Software/../../etc", "a \"/\" in a component"},
      {"Soft\nware", "a control character"},
      {"Soft\x7fware", "a control character"},
  };
  for (const auto& [path, reason] : cases) {
    // Runs the same path through all four entry points, so that opening, testing and deleting
    // apply the same name rules.
    for (int how = 0; how < 4; ++how) {
      try {
        if (how == 0) Registry::OpenKey(HKCU, path, true);
        if (how == 1) Registry::OpenKeyReadOnly(HKCU, path);
        if (how == 2) Registry::KeyExists(HKCU, path);
        if (how == 3) Registry::DeleteKey(HKCU, path);
        ADD_FAILURE() << "accepted " << path;
      } catch (const mav::Exception& e) {
        EXPECT_NE(e.Message().find(reason), std::string::npos) << e.Message();
        // rfind with position 0 can match only at the start, which makes this a prefix check.
        EXPECT_EQ(e.Message().rfind("Invalid registry key name \"", 0), 0u) << e.Message();
      }
    }
  }
  EXPECT_THROW(Registry::DeleteKey(HKCU, ""), mav::Exception);
  EXPECT_TRUE(FilesIn(dir.path()).empty());
}

TEST_F(RegistryTest, EnumeratesAndDeletes) {
  auto root = Create(HKCU, "Software\\MAV\\ArcProgram");
  // Making a deep key also makes the parents that are missing, here Aliases and b.
  Create(HKCU, "Software\\MAV\\ArcProgram\\Aliases\\b\\deep");
  Create(HKCU, "Software\\MAV\\ArcProgram\\Aliases\\A");
  Create(HKCU, "Software\\MAV\\ArcProgram\\HulmView");
  root.WriteInteger("b", 1);
  root.WriteString("A", "x");
  EXPECT_EQ(root.GetKeyNames(), (std::vector<std::string>{"Aliases", "HulmView"}));
  // The names come back sorted: b was written before A.
  EXPECT_EQ(root.GetValueNames(), (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(Registry::OpenKeyReadOnly(HKCU, "Software\\MAV\\ArcProgram\\Aliases")->GetKeyNames(),
            (std::vector<std::string>{"A", "b"}));

  EXPECT_TRUE(root.DeleteValue("B"));
  EXPECT_FALSE(root.DeleteValue("B"));
  EXPECT_EQ(root.GetValueNames(), std::vector<std::string>{"A"});

  // Opened before its parent is deleted, to see how a handle behaves once its key is gone.
  auto deep = Create(HKCU, "Software\\MAV\\ArcProgram\\Aliases\\b\\deep");
  EXPECT_TRUE(Registry::DeleteKey(HKCU, "Software\\MAV\\ArcProgram\\Aliases"));
  EXPECT_FALSE(Registry::KeyExists(HKCU, "Software\\MAV\\ArcProgram\\Aliases\\b\\deep"));
  EXPECT_FALSE(Registry::DeleteKey(HKCU, "Software\\MAV\\ArcProgram\\Aliases"));
  EXPECT_EQ(root.GetKeyNames(), std::vector<std::string>{"HulmView"});
  // A handle of a deleted key reads nothing and refuses writes.
  EXPECT_FALSE(deep.Exists());
  EXPECT_FALSE(deep.ValueExists("x"));
  EXPECT_THROW(deep.WriteString("x", "y"), mav::Exception);
  // The refused write must not have brought the deleted branch back.
  EXPECT_FALSE(Registry::KeyExists(HKCU, "Software\\MAV\\ArcProgram\\Aliases"));
}

TEST_F(RegistryTest, FileFormatAndAtomicSave) {
  auto key = Create(HKCU, "Software\\MAV\\ArcProgram");
  for (int i = 0; i < 20; ++i) key.WriteInteger("Count", i);
  key.WriteString("Path", "C:\\a \"b\"\n");
  key.WriteBinary("Blob", std::vector<uint8_t>{0x00, 0xff, 0x7f});
  Create(HKCU, "Software\\Empty");
  // Parents get sections of their own ahead of their children, and values are sorted by name, so
  // Blob comes first though written last. The tag gives the type: b: hex bytes, i: a decimal
  // number, s: quoted text with backslash, quote and newline escaped. Twenty writes of Count leave
  // one line holding the last, 19.
  EXPECT_EQ(ReadFile(dir / "HKCU.reg"),
            "MAVREG 1\n"
            "[Software]\n"
            "[Software\\Empty]\n"
            "[Software\\MAV]\n"
            "[Software\\MAV\\ArcProgram]\n"
            "\"Blob\"=b:00ff7f\n"
            "\"Count\"=i:19\n"
            "\"Path\"=s:\"C:\\\\a \\\"b\\\"\\n\"\n");
  // Only the data file and its lock may remain after the saves; any leftover working file would
  // show here.
  EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"HKCU.reg", "HKCU.reg.lock"}));
  struct stat st;
  ASSERT_EQ(stat((dir / "HKCU.reg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A file an administrator gave a group and a mode keeps both through a write.
  if (::geteuid() == 0) {
    // Giving the file to another group needs root, so this part runs only then.
    ASSERT_EQ(::chown((dir / "HKCU.reg").c_str(), 0, 65534), 0);
    ASSERT_EQ(::chmod((dir / "HKCU.reg").c_str(), 0640), 0);
    key.WriteInteger("Count", 20);
    ASSERT_EQ(stat((dir / "HKCU.reg").c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
}

TEST_F(RegistryTest, ADamagedFileIsReportedAndKeptAsItIs) {
  const std::string damaged = "MAVREG 1\n[Software]\n\"RootPath\"=s:\"unterminated\n";
  WriteFile(dir / "HKLM.reg", damaged);
  try {
    Registry::OpenKeyReadOnly(HKLM, "Software");
    ADD_FAILURE() << "a damaged file was read";
  } catch (const mav::RegistryDamaged& e) {
    // The unclosed quote stands on the third line of the text, and both the message and the Line
    // field count from 1.
    EXPECT_EQ(e.Message(), "Файл настроек \"" + (dir / "HKLM.reg") + "\" повреждён в строке 3");
    EXPECT_EQ(e.Path, dir / "HKLM.reg");
    EXPECT_EQ(e.Line, 3u);
  }
  // Even a creating open must raise: starting from an empty tree would overwrite what can still be
  // recovered by hand.
  EXPECT_THROW(Registry::OpenKey(HKLM, "Software\\New", true), mav::Exception);
  EXPECT_EQ(ReadFile(dir / "HKLM.reg"), damaged);
}

TEST_F(RegistryTest, ABatchSavesOnCommitAndDropsItsWritesOtherwise) {
  auto key = Create(HKCU, "Software\\MAV");
  key.WriteString("Kept", "1");
  {
    RegistryBatch batch(HKCU);
    key.WriteString("A", "a");
    key.WriteInteger("B", 2);
    // Inside the batch, reads already see the pending writes, while the file on disk does not hold
    // them yet.
    EXPECT_EQ(key.ReadString("A"), "a");
    EXPECT_EQ(ReadFile(dir / "HKCU.reg").find("\"A\""), std::string::npos);
    batch.Commit();
  }
  EXPECT_NE(ReadFile(dir / "HKCU.reg").find("\"A\"=s:\"a\""), std::string::npos);
  {
    // This batch ends without Commit, so leaving the scope undoes both the new value and the
    // deletion.
    RegistryBatch batch(HKCU);
    key.WriteString("Dropped", "x");
    EXPECT_TRUE(key.DeleteValue("Kept"));
  }
  EXPECT_FALSE(key.ValueExists("Dropped"));
  EXPECT_EQ(key.ReadString("Kept"), "1");
}

TEST_F(RegistryTest, AnotherProcessWritesAndThisOneReadsIgnoringCase) {
  // Read first, so that the change must be noticed rather than loaded once.
  EXPECT_FALSE(Registry::KeyExists(HKCU, "Software\\MAV\\ArcProgram\\Aliases\\Main"));
  auto key = Create(HKCU, "Software\\MAV\\ArcProgram");
  key.WriteString("Before", "1");
  // Waiting for exit code 0 ensures that the helper's save is complete before this process looks
  // for it.
  ASSERT_EQ(WaitExit(StartWriter({"SOFTWARE\\mav\\ARCPROGRAM\\aliases\\MAIN", "DATABASENAMEPATH", "/data/главный.gdb"})), 0);
  const auto alias = Registry::OpenKeyReadOnly(HKCU, "Software\\MAV\\ArcProgram\\Aliases\\Main");
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->ReadString("DatabaseNamePath"), "/data/главный.gdb");
  EXPECT_EQ(key.ReadString("before"), "1");
  // The keys the other process met keep this process's spelling.
  EXPECT_EQ(Registry::OpenKeyReadOnly(HKCU, "")->GetKeyNames(), std::vector<std::string>{"Software"});
}

TEST_F(RegistryTest, WritersInProcessesAndThreadsLoseNothing) {
  constexpr int kCount = 40;
  Create(HKCU, "Software\\MAV");
  // Writes Child0 to Child39 with values c0 to c39, one save each, while the threads below write
  // to the same file.
  const pid_t child = StartWriter({"Software\\MAV", "Child", "c", std::to_string(kCount)});
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([t] {
      // Each thread opens a handle of its own, in another letter case and without creating, as the
      // key was made before any writer started.
      auto key = *Registry::OpenKey(HKCU, "software\\mav", false);
      for (int i = 0; i < kCount; ++i) key.WriteString("T" + std::to_string(t) + "_" + std::to_string(i), "t");
    });
  // Joined before the ASSERT below, which may return early; destroying a thread that is still
  // joinable ends the program.
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(WaitExit(child), 0);
  const auto key = Registry::OpenKeyReadOnly(HKCU, "Software\\MAV");
  // Three threads and one child with 40 names each make 160; a save based on stale contents would
  // drop some of them.
  EXPECT_EQ(key->GetValueNames().size(), 4u * kCount);
  EXPECT_EQ(key->ReadString("child17"), "c17");
  EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"HKCU.reg", "HKCU.reg.lock"}));
}

TEST(RegistryLocation, UserFolderAndReadOnlySystemFolder) {
  TempDir dir;
  // Unset because the variable would override the default locations checked here, which is also
  // why this test does not use the fixture.
  ScopedEnv noDir("MAV_REGISTRY_DIR", nullptr);
  ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
  std::filesystem::create_directories(dir.path() / "etc");
  WriteFile(dir / "etc/HKLM.reg",
            "MAVREG 1\n# installed\n[SoftWare\\MAV]\n\"RootDir\"=s:\"/opt/complex\"\n\"Version\"=s:\"6.15\"\n");
  // With false the system file is only read: its values show through, and writes go to the user's
  // folder.
  Registry::SetSystemFolder(dir / "etc", false);

  EXPECT_EQ(Registry::FilePath(HKCU), dir / "config/mav/HKCU.reg");
  EXPECT_EQ(Registry::FilePath(HKLM), dir / "config/mav/HKLM.reg");
  auto mav = *Registry::OpenKey(HKLM, "Software\\MAV", false);
  EXPECT_EQ(mav.ReadString("RootDir"), "/opt/complex");
  mav.WriteString("ROOTDIR", "/home/complex");
  mav.WriteString("TaskDir", "/home/tasks");
  EXPECT_EQ(mav.ReadString("RootDir"), "/home/complex");
  // The names of both files are merged, and RootDir, present in both, is listed once in the system
  // file's spelling.
  EXPECT_EQ(mav.GetValueNames(), (std::vector<std::string>{"RootDir", "TaskDir", "Version"}));
  // The system file stays as installed; a value there cannot be deleted from here.
  EXPECT_EQ(ReadFile(dir / "etc/HKLM.reg").find("/home"), std::string::npos);
  EXPECT_NE(ReadFile(dir / "config/mav/HKLM.reg").find("[SoftWare\\MAV]"), std::string::npos);
  EXPECT_FALSE(mav.DeleteValue("Version"));
  // The user's own value is removed, yet the result is false because the system's value still
  // shows through, as the next line confirms. TaskDir exists only in the user's file, so deleting
  // it gives true.
  EXPECT_FALSE(mav.DeleteValue("RootDir"));
  EXPECT_EQ(mav.ReadString("RootDir"), "/opt/complex");
  EXPECT_TRUE(mav.DeleteValue("TaskDir"));
  EXPECT_FALSE(Registry::DeleteKey(HKLM, "Software\\MAV"));
  EXPECT_TRUE(Registry::KeyExists(HKLM, "Software\\MAV"));

  Create(HKCU, "Software\\MAV");
  struct stat st;
  ASSERT_EQ(stat((dir / "config/mav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A writable system folder takes the writes itself.
  Registry::SetSystemFolder(dir / "etc", true);
  EXPECT_EQ(Registry::FilePath(HKLM), dir / "etc/HKLM.reg");
  Registry::OpenKey(HKLM, "Software\\MAV", false)->WriteString("Version", "6.16");
  EXPECT_NE(ReadFile(dir / "etc/HKLM.reg").find("\"Version\"=s:\"6.16\""), std::string::npos);
  ASSERT_EQ(stat((dir / "etc/HKLM.reg").c_str(), &st), 0);
  // The file already existed, so it keeps its mode instead of getting the 0640 of a new machine
  // file. WriteFile made it with the default mode, so 0644 assumes a umask of 022.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The system folder is a static setting that outlives this test, so it is set again for the
  // tests that follow.
  Registry::SetSystemFolder("");
}

namespace {

struct ModeCase {
  const char* name;
  RegistryRoot root;
  const char* file;
  mode_t fileMode;
  mode_t folderMode;
  bool keepsGroup;  // the folders' group, as the installation gave it
};

// The user's root is closed to the group altogether. The machine's file can be read by the group,
// while the secrets file is its owner's alone even though its folder is open to the group.
const ModeCase kModeCases[] = {
    {"user", HKCU, "HKCU.reg", 0600, 0700, false},
    {"machine", HKLM, "HKLM.reg", 0640, 0750, true},
    {"machine secrets", RegistryRoot::ServiceSecrets, "Secrets.reg", 0600, 0750, true},
};

// Keeps the set-id and sticky bits, so an unexpected one fails the comparison. The zeroed struct
// gives a defined result if stat fails.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

gid_t GroupOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_gid;
}

}  // namespace

// A registry folder and file that a program makes are its user's alone, or the machine's with the
// group of the folder it was made in; nobody else reads them.
TEST(RegistryModes, NewFilesAndFoldersKeepToTheirUserOrTheInstallationsGroup) {
  for (const ModeCase& c : kModeCases) {
    SCOPED_TRACE(c.name);
    TempDir base;
    // Root can pick a group unlike its own, which shows that the group really comes from the
    // folder. Other users may only give a file to a group they belong to, so they use their own.
    const gid_t group = ::geteuid() == 0 ? 65534 : ::getegid();
    ASSERT_EQ(::chown(base.path().c_str(), static_cast<uid_t>(-1), group), 0);
    // mkdtemp makes the folder 0700. With 0755 the base differs from both expected folder modes,
    // so a mode copied from the parent would be noticed.
    ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
    // Neither level exists yet, so the registry has to make both, and both are checked below.
    const std::string dir = base / "registry/mav";
    ScopedEnv registryDir("MAV_REGISTRY_DIR", dir.c_str());
    Create(c.root, "Software\\MAV").WriteString("RootPath", "/opt/mav");
    for (const std::string& folder : {base / "registry", dir}) {
      EXPECT_EQ(ModeOf(folder), c.folderMode) << folder;
      if (c.keepsGroup) EXPECT_EQ(GroupOf(folder), group) << folder;
    }
    EXPECT_EQ(ModeOf(dir + "/" + c.file), c.fileMode);
    if (c.keepsGroup) EXPECT_EQ(GroupOf(dir + "/" + c.file), group);
    // The lock file's exact mode is left open; it must only give others no access.
    EXPECT_EQ(ModeOf(dir + "/" + c.file + ".lock") & 0007, 0u);
  }
}

// A password goes only into a file that others cannot read: a write into a file an older
// version or an administrator left readable by everybody takes others' access away, and keeps
// the group's.
TEST(RegistryModes, APasswordIsNeverLeftInAFileEverybodyReads) {
  for (const ModeCase& c : kModeCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ScopedEnv registryDir("MAV_REGISTRY_DIR", dir.path().c_str());
    const std::string file = dir / c.file;
    auto key = Create(c.root, "Software\\MAV\\ArcProgram");
    key.WriteString("RootPath", "/opt/mav");
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    key.WriteString("Version", "6.16");
    EXPECT_EQ(ModeOf(file), 0644u) << "a file without a password keeps the mode it was given";

    key.WriteString("SYSDBAPASSWORD", "secret");
    // Only the bits for others go: 0644 becomes 0640, and the group can still read. The name is in
    // capitals here and in mixed case below, so letter case does not matter.
    EXPECT_EQ(ModeOf(file), 0640u);
    // Once there, a password tightens any later write, a batch's too.
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
    {
      RegistryBatch batch(c.root);
      // The batch writes an unrelated number under another key, so it is the password already in
      // the file that turns 0664 into 0660.
      Create(c.root, "Software\\Other").WriteInteger("Count", 1);
      batch.Commit();
    }
    EXPECT_EQ(ModeOf(file), 0660u);
    // A file that only its group reads stays so.
    key.WriteString("DbPassword", "another");
    EXPECT_EQ(ModeOf(file), 0660u);
  }
}
