/*
 * Runs the functions that list, pack, unpack and create files under a reserve root on real
 * temporary folders, and the storage's operations built on them. A typical test prepares a folder,
 * makes one call, then compares names and contents, because a refused call must leave both as they
 * were. FilesTest supplies the root and a folder beside it that no call may reach. The step hook
 * and the level-by-level switch are settings outside the fixture, so whoever sets them must put
 * them back. The last two tests need a database server, as a file it holds open must not be
 * packed.
 */
#include "storage/storage_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>

#include "file_bytes.h"
#include "platform/registry.h"
#include "platform/server_files.h"
#include "registry_fixture.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"

using namespace mavArc;
namespace fs = std::filesystem;

namespace {

using mavtest::ReadFile;
using mavtest::WriteFile;

// The fixed seed gives the same bytes on every run. Only the values 0 to 6 occur, which is what
// makes the zip smaller than the file in the round trip.
std::string RandomBytes(std::size_t size) {
  std::mt19937 gen(17);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(gen() % 7);  // compressible, yet not trivially
  return bytes;
}

// A zip with the given entries, made as any zip tool could make it.
void MakeZip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(archive, nullptr);
  for (const auto& [name, bytes] : entries) {
    // The last argument 0 leaves the bytes with the caller, and libzip reads them only in
    // zip_close, so the entries must stay alive until then.
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    ASSERT_GE(zip_file_add(archive, name.c_str(), source, 0), 0) << name;
  }
  ASSERT_EQ(zip_close(archive), 0);
}

// A zip that cannot be opened gives an empty list, just like one without entries; compare with the
// names expected, not with emptiness.
std::vector<std::string> ZipEntries(const fs::path& path) {
  std::vector<std::string> names;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, nullptr);
  if (!archive) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) names.push_back(zip_get_name(archive, i, 0));
  // Closes the archive without writing anything, which suits one opened only for reading.
  zip_discard(archive);
  return names;
}

// Takes one level only, folders and links included. The names are sorted because a directory
// iterator promises no order, so expected lists must be written in byte order.
std::vector<std::string> DirNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every file and folder under a folder (symbolic links as their targets), with the size and a hash
// of the files' bytes.
std::map<std::string, std::string> Contents(const fs::path& dir) {
  // Two of these maps are equal when the same relative names lead to the same kinds and contents,
  // which makes a before and after comparison of a whole tree one check.
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    // Links are asked for first, since is_directory follows them and would report a link to a
    // folder as a plain folder.
    if (entry.is_symlink()) {
      contents[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      contents[name] = "<dir>";
    } else {
      const std::string bytes = ReadFile(entry.path());
      contents[name] = std::to_string(bytes.size()) + " bytes #" + std::to_string(std::hash<std::string>{}(bytes));
    }
  }
  return contents;
}

// The file functions' step hook for one scope.
class ScopedStepHook {
public:
  // Takes over the one hook the file functions have. The destructor clears it and does not restore
  // an earlier one, so two of these must not be nested.
  explicit ScopedStepHook(std::function<void(mavFilesStep, const std::string&)> Hook) {
    mavSetFilesStepHook(std::move(Hook));
  }
  ~ScopedStepHook() { mavSetFilesStepHook(nullptr); }
  // A copy would clear the hook at its own end, while the first object still counted on it.
  ScopedStepHook(const ScopedStepHook&) = delete;
  ScopedStepHook& operator=(const ScopedStepHook&) = delete;
};

// A reserve root in a temporary folder, and a folder beside it that lies outside.
class FilesTest : public ::testing::Test {
protected:
  // The three paths below are built from this folder, so it must stay declared before them.
  mavtest::TempDir temp;
  fs::path root = temp.path() / "reserve";
  fs::path year = root / "Сутки" / "2009";
  fs::path outside = temp.path() / "outside";

  void SetUp() override {
    fs::create_directories(year);
    fs::create_directories(outside);
  }
  std::string Root() const { return root.string(); }
  // Calls the form that writes into a text buffer. The buffer starts full of x, so a missing
  // terminating zero or an untouched buffer would show up in the text returned.
  std::string Buffer(const fs::path& dir, const char* masks) {
    std::vector<char> buffer(mavListFilesBufferSize, 'x');
    mavGetListFiles(Root(), dir.c_str(), masks, nullptr, buffer.data());
    return buffer.data();
  }
};

}  // namespace

TEST_F(FilesTest, ListsTheLastMaskFirstInAnyLetterCase) {
  for (const char* name : {"09-03-17.GDB", "09-03-16.zip", "readme.txt", "09-03-17-old.gdb", "09-03-15.gdb",
                           "09-03-18x.gdb" /* 13 characters */, "a.gdbx"})
    WriteFile(year / name, "x");
  fs::create_directory(year / "09-03.gdb");  // a directory whose name fits is taken too

  // Groups follow the masks from last to first, and names are sorted within each group:
  // 09-03-17.GDB stands before 09-03.gdb because the hyphen sorts before the dot.
  EXPECT_EQ(mavGetListFiles(Root(), year.string(), "*.gdb\n*.zip"),
            (std::vector<std::string>{"09-03-16.zip", "09-03-15.gdb", "09-03-17.GDB", "09-03.gdb"}));
  // The buffer form joins the names without any separator.
  EXPECT_EQ(Buffer(year, "*.gdb\n*.zip"), "09-03-16.zip09-03-15.gdb09-03-17.GDB09-03.gdb");

  struct Case {
    const char* masks;
    std::vector<std::string> names;
  };
  // The third case shows that blanks, carriage returns and an empty last line around masks are
  // ignored. In the cases of *.txt and *, readme.txt stays out although the mask matches it, so a
  // matching mask alone does not get a name listed.
  const Case cases[] = {
      {"*.ZIP", {"09-03-16.zip"}},
      {"09-03-1?.Gdb", {"09-03-15.gdb", "09-03-17.GDB"}},
      {"  *.zip  \r\n*.GDB\r\n", {"09-03-15.gdb", "09-03-17.GDB", "09-03.gdb", "09-03-16.zip"}},
      {"*.txt", {}},
      {"*", {"09-03-15.gdb", "09-03-16.zip", "09-03-17.GDB", "09-03.gdb"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(mavGetListFiles(Root(), year.string(), c.masks), c.names) << c.masks;

  // A missing folder counts as empty in both forms: no names, and a text that ends at once.
  EXPECT_TRUE(mavGetListFiles(Root(), (year / "missing").string(), "*.gdb").empty());
  EXPECT_EQ(Buffer(year / "missing", "*.gdb"), "");
}

TEST_F(FilesTest, ADirectoryOfALeapYearFitsTheServerBuffer) {
  // 366 daily names of 12 characters fill the text buffer up to its terminating zero.
  std::vector<std::string> days;
  // February has 29 days here. Months and days are padded to two digits and made in rising order,
  // so the list is already sorted as the function returns it, and the text is 366 * 12 = 4392
  // characters long.
  for (int month = 1; month <= 12; ++month) {
    const int length[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int day = 1; day <= length[month - 1]; ++day) {
      char name[32];
      std::snprintf(name, sizeof name, "08-%02d-%02d.gdb", month, day);
      days.push_back(name);
      WriteFile(year / name, "");
    }
  }
  ASSERT_EQ(days.size(), 366u);
  std::string all;
  for (const auto& d : days) all += d;

  EXPECT_EQ(mavGetListFiles(Root(), year.string(), "*.gdb"), days);
  EXPECT_EQ(Buffer(year, "*.gdb"), all);

  // One name more does not fit: the buffer keeps its 366 names and is never written past.
  WriteFile(year / "08-12-31.zip", "");
  // The limit belongs to the text buffer alone; the list form returns all 367 names.
  EXPECT_EQ(mavGetListFiles(Root(), year.string(), "*.gdb\n*.zip").size(), 367u);
  // The 64 extra bytes behind the size the function knows of must still be # afterwards, or it
  // wrote past the end.
  std::vector<char> guarded(mavListFilesBufferSize + 64, '#');
  mavGetListFiles(Root(), year.c_str(), "*.gdb\n*.zip", nullptr, guarded.data());
  // The zip comes first as the match of the last mask, so the name pushed out is the last one,
  // 08-12-31.gdb: the text loses 12 characters at its end and keeps its length.
  EXPECT_EQ(std::string(guarded.data()), "08-12-31.zip" + all.substr(0, all.size() - 12));
  EXPECT_EQ(guarded[mavListFilesBufferSize - 1], '\0');
  EXPECT_EQ(std::string(guarded.begin() + mavListFilesBufferSize, guarded.end()), std::string(64, '#'));
}

// The path check is by levels; a link below the root, also one that stays inside it, is refused
// where a file function meets it.
TEST_F(FilesTest, PathsStayUnderTheRoot) {
  fs::create_symlink(outside, root / "out");
  fs::create_symlink(year, root / "in");
  // Its path begins with the same letters as the root's, so a plain comparison of text would take
  // it for a folder below the root.
  fs::create_directories(temp.path() / "reserve2");
  // Two answers for each path: underRoot is what the check of the path alone says, and listed is
  // what the list function reports once it goes through the real folders.
  struct Case {
    std::string path;
    bool underRoot;
    mavPathRefusal listed;
  };
  // A path through a link passes the first check and is refused by the second. Any step upwards is
  // refused by both, even /Сутки/../Сутки, which would end inside the root. A folder that does not
  // exist yet is no refusal.
  const Case cases[] = {
      {Root(), true, mavPathRefusal::None},
      {Root() + "/", true, mavPathRefusal::None},
      {year.string(), true, mavPathRefusal::None},
      {(year / "new" / "deeper").string(), true, mavPathRefusal::None},
      {Root() + "/./Сутки", true, mavPathRefusal::None},
      {Root() + "//Сутки/", true, mavPathRefusal::None},
      {Root() + "/in", true, mavPathRefusal::Link},
      {Root() + "/in/x", true, mavPathRefusal::Link},
      {Root() + "/Сутки/../Сутки", false, mavPathRefusal::Outside},
      {Root() + "/..", false, mavPathRefusal::Outside},
      {outside.string(), false, mavPathRefusal::Outside},
      {Root() + "/out", true, mavPathRefusal::Link},
      {Root() + "/out/x", true, mavPathRefusal::Link},
      {(temp.path() / "reserve2").string(), false, mavPathRefusal::Outside},
      {"Сутки/2009", false, mavPathRefusal::Outside},
      {"", false, mavPathRefusal::Outside},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mavPathUnderRoot(Root(), c.path).has_value(), c.underRoot) << c.path;
    mavPathRefusal refusal = mavPathRefusal::None;
    mavGetListFiles(Root(), c.path, "*", &refusal);
    EXPECT_EQ(refusal, c.listed) << c.path;
  }
  // The result is the part below the root, with links left unresolved. For the root itself it is
  // an empty path, so callers must test whether there is a value, not whether the path is empty.
  EXPECT_EQ(*mavPathUnderRoot(Root(), Root() + "/in/x.gdb"), fs::path("in/x.gdb"));
  EXPECT_EQ(*mavPathUnderRoot(Root(), Root()), fs::path());
  // The root must be an absolute path: an empty or relative one gives no value, while / is
  // accepted.
  EXPECT_FALSE(mavPathUnderRoot("", year.string()));
  EXPECT_FALSE(mavPathUnderRoot("reserve", year.string()));
  EXPECT_TRUE(mavPathUnderRoot("/", year.string()));
  // The root itself is the caller's setting: a path may name it as written or as its links lead.
  const fs::path named = temp.path() / "named";
  // Here the root itself is reached through a link, and the folder is named once through that link
  // and once by its real path; both must give the same relative path.
  fs::create_symlink(root, named);
  WriteFile(year / "09-03-17.gdb", "x");
  for (const fs::path& dir : {named / "Сутки" / "2009", year}) {
    EXPECT_EQ(*mavPathUnderRoot(named.string(), dir.string()), fs::path("Сутки/2009")) << dir;
    EXPECT_EQ(mavGetListFiles(named.string(), dir.string(), "*.gdb"), std::vector<std::string>{"09-03-17.gdb"}) << dir;
  }
}

TEST_F(FilesTest, PacksAndUnpacksARoundTrip) {
  const std::string bytes = RandomBytes(300000);
  const fs::path gdb = year / "09-03-17.gdb";
  WriteFile(gdb, bytes);

  std::string error;
  ASSERT_TRUE(mavPackFile(Root(), gdb.string(), &error)) << error;
  // Packing replaces the file: once the zip is complete the database file is gone, and no working
  // file is left beside it.
  EXPECT_EQ(DirNames(year), (std::vector<std::string>{"09-03-17.zip"}));
  // The entry carries the bare file name, without the folders above it.
  EXPECT_EQ(ZipEntries(year / "09-03-17.zip"), (std::vector<std::string>{"09-03-17.gdb"}));
  EXPECT_LT(fs::file_size(year / "09-03-17.zip"), bytes.size());

  // Unpacking is the mirror image and removes the zip after the file is back.
  ASSERT_TRUE(mavUnpackFile(Root(), (year / "09-03-17.zip").string(), &error)) << error;
  EXPECT_EQ(DirNames(year), (std::vector<std::string>{"09-03-17.gdb"}));
  EXPECT_EQ(ReadFile(gdb), bytes);
  // The rights are checked only where the server's group exists. The owner group is checked only
  // as root, since another user may not be allowed to hand a file to that group.
  if (const auto group = mav::ServerGroup()) {
    struct stat st {};
    ASSERT_EQ(stat(gdb.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    if (geteuid() == 0) {
      EXPECT_EQ(st.st_gid, *group);
    }
  }

  // A zip left from before is replaced by the newer contents.
  MakeZip(year / "09-03-17.zip", {{"09-03-17.gdb", "old"}});
  ASSERT_TRUE(mavPackFile(Root(), gdb.string(), &error)) << error;
  ASSERT_TRUE(mavUnpackFile(Root(), (year / "09-03-17.zip").string(), &error)) << error;
  EXPECT_EQ(ReadFile(gdb), bytes);
  EXPECT_EQ(DirNames(year), (std::vector<std::string>{"09-03-17.gdb"}));
}

TEST_F(FilesTest, RefusesPathsOutsideTheRoot) {
  WriteFile(outside / "09-03-17.gdb", "data");
  MakeZip(outside / "09-03-18.zip", {{"09-03-18.gdb", "data"}});
  fs::create_symlink(outside, root / "out");
  fs::create_symlink(outside / "09-03-17.gdb", year / "link.gdb");

  // Four ways out of the root: a direct path, a folder that is a link, a step upwards, and a link
  // in the place of the file itself.
  const std::string refused[] = {(outside / "09-03-17.gdb").string(), Root() + "/out/09-03-17.gdb",
                                 Root() + "/../outside/09-03-17.gdb", (year / "link.gdb").string()};
  for (const auto& path : refused) {
    std::string error;
    EXPECT_FALSE(mavPackFile(Root(), path, &error)) << path;
    EXPECT_FALSE(error.empty());
  }
  EXPECT_FALSE(mavUnpackFile(Root(), (outside / "09-03-18.zip").string()));
  EXPECT_FALSE(mavUnpackFile(Root(), Root() + "/out/09-03-18.zip"));
  EXPECT_FALSE(mavPackFile("", (year / "x.gdb").string()));
  // Refusal must also mean no trace: nothing packed, unpacked or deleted outside, and the link in
  // the year folder still there.
  EXPECT_EQ(DirNames(outside), (std::vector<std::string>{"09-03-17.gdb", "09-03-18.zip"}));
  EXPECT_EQ(ReadFile(outside / "09-03-17.gdb"), "data");
  EXPECT_EQ(DirNames(year), (std::vector<std::string>{"link.gdb"}));
}

// One who may make folders under the root swaps a folder of the path for a link to a folder outside
// while a file function is on its way: whatever the step, nothing outside is read, made, packed or
// deleted.
TEST_F(FilesTest, AFolderSwappedForALinkOnTheWayReachesNothingOutside) {
  const fs::path race = root / "race";
  const fs::path folder = race / "A";
  // The real folder is renamed, not removed, so a call that already holds it can go on working in
  // it.
  const fs::path aside = race / "A.real";
  // In each call run returns true only if something outside was reached. The folder inside the
  // root has no victim files, so packing, unpacking or listing can succeed only through the link.
  struct Call {
    const char* what;
    std::function<bool(mavPathRefusal*)> run;
  };
  const Call calls[] = {
      {"pack",
       [&](mavPathRefusal* refusal) {
         return mavPackFile(Root(), (folder / "victim.gdb").string(), nullptr, refusal);
       }},
      {"unpack",
       [&](mavPathRefusal* refusal) {
         return mavUnpackFile(Root(), (folder / "victim.zip").string(), nullptr, refusal);
       }},
      {"create",
       [&](mavPathRefusal* refusal) {
         // Creating may rightly succeed in the folder already held, so success counts only if made
         // appeared outside.
         return mavCreateDirectory(Root(), (folder / "made").string(), nullptr, refusal) &&
                fs::exists(outside / "made");
       }},
      {"list",
       [&](mavPathRefusal* refusal) {
         return !mavGetListFiles(Root(), folder.string(), "*.gdb\n*.zip", refusal).empty();
       }},
  };
  // Two ways of walking the path, two moments and four calls make 16 runs, each with its own fresh
  // folders.
  for (const bool levelByLevel : {false, true}) {
    mavSetFilesLevelByLevel(levelByLevel);
    for (const mavFilesStep step : {mavFilesStep::Checked, mavFilesStep::FolderReached}) {
      for (const Call& call : calls) {
        const std::string what = std::string(call.what) +
                                 (step == mavFilesStep::Checked ? " after the check" : " in the folder") +
                                 (levelByLevel ? ", level by level" : "");
        // The outside folder is rebuilt for each run, so damage done by one call cannot show up as
        // a failure of the next.
        fs::remove_all(outside);
        fs::create_directories(outside);
        WriteFile(outside / "victim.gdb", RandomBytes(100000));
        MakeZip(outside / "victim.zip", {{"inner.gdb", "zipped"}});
        const auto before = Contents(outside);
        fs::create_directories(folder);
        bool swapped = false;
        bool reached = false;
        mavPathRefusal refusal = mavPathRefusal::None;
        {
          ScopedStepHook hook([&](mavFilesStep at, const std::string&) {
            // The swap happens once, at the first report of the wanted step. A second rename would
            // fail, because the folder's name then belongs to the link.
            if (at != step || swapped) return;
            fs::rename(folder, aside);
            fs::create_symlink(outside, folder);
            swapped = true;
          });
          reached = call.run(&refusal);
        }
        // Without this check a run in which the hook was not called at the wanted step would pass
        // without having tried anything.
        EXPECT_TRUE(swapped) << what;
        EXPECT_FALSE(reached) << what;
        EXPECT_EQ(Contents(outside), before) << what;
        // Met after the check, the link refuses the path; once the folder is reached, the call
        // goes on in the folder it holds, inside the root (the list opens its last level itself).
        if (step == mavFilesStep::Checked || std::string(call.what) == "list") {
          EXPECT_EQ(refusal, mavPathRefusal::Link) << what;
        }
        // At this point the folder is normally the link, and remove_all deletes a link without
        // following it, so the files outside are not touched by the cleanup.
        fs::remove_all(folder);
        fs::remove_all(aside);
      }
    }
  }
  // The switch outlives the test, so it goes back to its usual value for the tests that follow.
  mavSetFilesLevelByLevel(false);
}

TEST_F(FilesTest, UnpackingRefusesAnythingButNewPlainFiles) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  // The last two cases hold a good entry next to a refused one: the zip is taken as a whole or not
  // at all, so neither 09-03-17.gdb nor new.gdb may remain in the folder.
  const Case cases[] = {
      {"parent", {{"../evil.gdb", "x"}}},
      {"deep parent", {{"a/../../evil.gdb", "x"}}},
      {"absolute", {{(outside / "evil.gdb").string(), "x"}}},
      {"subfolder", {{"sub/x.gdb", "x"}}},
      {"backslash", {{"..\\evil.gdb", "x"}}},
      {"folder entry", {{"sub/", ""}}},
      {"good with bad", {{"09-03-17.gdb", "x"}, {"../evil.gdb", "x"}}},
      {"existing", {{"new.gdb", "x"}, {"kept.gdb", "new"}}},
  };
  WriteFile(year / "kept.gdb", "old");
  for (const auto& c : cases) {
    const fs::path zip = year / "09-03-17.zip";
    MakeZip(zip, c.entries);
    std::string error;
    EXPECT_FALSE(mavUnpackFile(Root(), zip.string(), &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_EQ(DirNames(year), (std::vector<std::string>{"09-03-17.zip", "kept.gdb"})) << c.what;
    EXPECT_EQ(DirNames(outside), std::vector<std::string>{}) << c.what;
    // The first two entry names would both end here, one level above the year folder, which the
    // listings of the two folders do not cover.
    EXPECT_FALSE(fs::exists(root / "Сутки" / "evil.gdb")) << c.what;
    fs::remove(zip);
  }
  EXPECT_EQ(ReadFile(year / "kept.gdb"), "old");

  // A file that cannot be read as a zip is refused and, unlike one that was unpacked, kept.
  WriteFile(year / "bad.zip", "not a zip");
  EXPECT_FALSE(mavUnpackFile(Root(), (year / "bad.zip").string()));
  EXPECT_TRUE(fs::exists(year / "bad.zip"));
}

TEST_F(FilesTest, UnpackingIsBoundedAndLeavesTheFolderOnRefusal) {
  mavtest::TempDir registryDir;
  // Sends the registry to a temporary folder, so that the limit written at the end of this test
  // stays out of the machine's own settings and the first part runs without it.
  mavtest::ScopedEnv registryEnv{"MAV_REGISTRY_DIR", registryDir.path().c_str()};
  // 8 MB of zeros pack to a few kilobytes: far more than 64 times the zip.
  const std::string zeros(8 << 20, '\0');
  const fs::path zip = year / "09-03-17.zip";
  MakeZip(zip, {{"09-03-17.gdb", zeros}});
  // 8388608 / 64 = 131072: the zip must be smaller than this for its contents to exceed the limit,
  // so the premise is checked before the refusal.
  ASSERT_LT(fs::file_size(zip), zeros.size() / 64);
  std::string error;
  EXPECT_FALSE(mavUnpackFile(Root(), zip.string(), &error));
  EXPECT_NE(error.find("would unpack to more than"), std::string::npos) << error;
  EXPECT_EQ(DirNames(year), std::vector<std::string>{"09-03-17.zip"});

  // An entry longer than it declares is cut off at its declaration, and nothing stays.
  std::string bytes = ReadFile(zip);
  // A zip states the unpacked size twice, in the header before the data and in the directory at
  // the end. Both are set to 1000, so the two agree and the declared size is within the limit;
  // only the real length can give the entry away.
  for (const auto& [signature, at] : {std::pair<std::string, size_t>{"PK\x03\x04", 22}, {"PK\x01\x02", 24}}) {
    const size_t header = bytes.find(signature);
    ASSERT_NE(header, std::string::npos);
    const uint32_t declared = 1000;
    std::memcpy(&bytes[header + at], &declared, 4);
  }
  WriteFile(zip, bytes);
  error.clear();
  EXPECT_FALSE(mavUnpackFile(Root(), zip.string(), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(DirNames(year), std::vector<std::string>{"09-03-17.zip"});

  // A setting widens the limit.
  MakeZip(zip, {{"09-03-17.gdb", zeros}});
  mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, "Software\\MAV\\ArcProgram", true)->WriteInteger("UnpackLimitMB", 16);
  EXPECT_TRUE(mavUnpackFile(Root(), zip.string(), &error)) << error;
  EXPECT_EQ(fs::file_size(year / "09-03-17.gdb"), zeros.size());
}

TEST_F(FilesTest, PackingKeepsTheDirectoryOnFailure) {
  // A zip file is not packed into itself, a folder is not a file, a missing file packs nothing.
  MakeZip(year / "09-03-17.zip", {{"09-03-17.gdb", "x"}});
  fs::create_directory(year / "09-03.gdb");
  // The zip would be its own target, as packing gives the result the same name with the extension
  // zip.
  for (const char* name : {"09-03-17.zip", "09-03.gdb", "missing.gdb"}) {
    EXPECT_FALSE(mavPackFile(Root(), (year / name).string())) << name;
    EXPECT_EQ(DirNames(year), (std::vector<std::string>{"09-03-17.zip", "09-03.gdb"})) << name;
  }
  // The zip is written and checked, but its name is taken by a folder: nothing changes.
  WriteFile(year / "09-03-18.gdb", "data");
  fs::create_directory(year / "09-03-18.zip");
  std::string error;
  EXPECT_FALSE(mavPackFile(Root(), (year / "09-03-18.gdb").string(), &error));
  EXPECT_FALSE(error.empty());
  // The listing also shows that the finished but unplaced zip was cleared away and the database
  // file kept.
  EXPECT_EQ(DirNames(year), (std::vector<std::string>{"09-03-17.zip", "09-03-18.gdb", "09-03-18.zip", "09-03.gdb"}));
  EXPECT_EQ(ReadFile(year / "09-03-18.gdb"), "data");
}

TEST_F(FilesTest, CreatesDirectoryTreesUnderTheRoot) {
  const fs::path tree = root / "Месяц" / "2010";
  std::string error;
  ASSERT_TRUE(mavCreateDirectory(Root(), tree.string(), &error)) << error;
  EXPECT_TRUE(fs::is_directory(tree));
  if (const auto group = mav::ServerGroup()) {
    // The level made on the way must get the same rights as the last one, so both are looked at.
    for (const auto& level : {root / "Месяц", tree}) {
      struct stat st {};
      ASSERT_EQ(stat(level.c_str(), &st), 0);
      // The mask keeps the special bits too: the leading 2 is the set-group bit, which on Linux
      // passes the folder's group on to what is made in it.
      EXPECT_EQ(st.st_mode & 07777, 02770u) << level;
      if (geteuid() == 0) {
        EXPECT_EQ(st.st_gid, *group) << level;
      }
    }
  }
  // An existing directory is success and is left as it is.
  fs::permissions(year, fs::perms(0750));
  EXPECT_TRUE(mavCreateDirectory(Root(), year.string()));
  EXPECT_EQ(fs::status(year).permissions(), fs::perms(0750));

  // A plain file in the way fails both as the last level and as a level in the middle.
  WriteFile(root / "file", "");
  EXPECT_FALSE(mavCreateDirectory(Root(), (root / "file").string()));
  EXPECT_FALSE(mavCreateDirectory(Root(), (root / "file" / "sub").string()));
  EXPECT_FALSE(mavCreateDirectory(Root(), (outside / "new").string()));
  EXPECT_FALSE(mavCreateDirectory(Root(), Root() + "/Год/../../escape"));
  EXPECT_FALSE(fs::exists(outside / "new"));
  // The path is refused as a whole before its first level is made, so Год must not exist either.
  EXPECT_FALSE(fs::exists(root / "Год"));
  EXPECT_FALSE(fs::exists(temp.path() / "escape"));

  // A root that does not exist yet is made with the levels below it.
  const fs::path fresh = temp.path() / "fresh";
  EXPECT_TRUE(mavCreateDirectory(fresh.string(), (fresh / "Год" / "2011").string()));
  EXPECT_TRUE(fs::is_directory(fresh / "Год" / "2011"));
}

// Against the real server: a database it has open is never packed.
TEST(FilesServerTest, ADatabaseHeldOpenIsNotPacked) {
  // The database is named like a daily file, so only the server's hold on it can be the reason for
  // the refusal.
  mav::test::TempDatabase database("09-03-17.gdb");
  ASSERT_TRUE(database.Db().IsAttached());
  const std::string root = database.Dir();
  const std::string zip = database.Dir() + "/09-03-17.zip";

  std::string error;
  // The text of the error is checked as well, since a refusal for another reason would also return
  // false.
  EXPECT_FALSE(mavPackFile(root, database.Path(), &error));
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  EXPECT_TRUE(fs::exists(database.Path()));
  EXPECT_FALSE(fs::exists(zip));
  EXPECT_EQ(DirNames(database.Dir()), (std::vector<std::string>{"09-03-17.gdb"}));

  // Once let go, it packs; unpacked again it opens as before.
  database.Db().Detach();
  ASSERT_TRUE(mavPackFile(root, database.Path(), &error)) << error;
  EXPECT_FALSE(fs::exists(database.Path()));
  ASSERT_TRUE(mavUnpackFile(root, zip, &error)) << error;
  // Attaching shows more than equal bytes would: the server itself must be able to open the file
  // with the rights unpacking gave it.
  database.Db().Attach(database.Name(), mav::test::SysmavParams());
  EXPECT_TRUE(database.Db().IsAttached());
}

// The storage's own operations work under its reserve directory.
TEST(FilesServerTest, TheStorageUsesItsReserveDirectory) {
  mav::test::ProgramRootFixture programRoot;
  mav::test::TempStorage temp;
  TmavArcIBStorage storage;
  ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
  ASSERT_FALSE(storage.IsRemoteConnect());
  const std::string year = temp.Dir() + "/Сутки/2009";

  // No reserve directory configured: nothing is touched.
  ASSERT_EQ(storage.getConfigStorage()->getRsrvPathStorage(), "");
  // Without a reserve directory there is no root to work under, so even a path in the storage's
  // own folder is refused.
  EXPECT_FALSE(storage.CreateDirectoryA(year));
  EXPECT_FALSE(fs::exists(temp.Dir() + "/Сутки"));

  // The reserve is set to the folder that also holds the storage's database, so that the last
  // packing attempt cannot fail merely for lying outside.
  ASSERT_TRUE(storage.getConfigStorage()->setRsrvPathStorage(temp.Dir()));
  EXPECT_TRUE(storage.CreateDirectoryA(year));
  EXPECT_TRUE(fs::is_directory(year));
  WriteFile(year + "/09-03-17.gdb", "data");
  WriteFile(year + "/09-03-16.ZIP", "");
  // The old entry must disappear: the list is replaced, not added to.
  std::vector<std::string> list{"stale"};
  EXPECT_TRUE(storage.GetListFiles(year, 2009, "*.gdb\n*.zip", list));
  // The name keeps its capital letters although the mask is in small ones, and the match of the
  // last mask comes first.
  EXPECT_EQ(list, (std::vector<std::string>{"09-03-16.ZIP", "09-03-17.gdb"}));

  EXPECT_TRUE(storage.PackFile(year, "09-03-17.gdb"));
  EXPECT_TRUE(storage.UnpackFile(year, "09-03-17.zip"));
  EXPECT_EQ(ReadFile(year + "/09-03-17.gdb"), "data");

  // The storage's own database is open on the server.
  EXPECT_FALSE(storage.PackFile(temp.Dir(), mavArcDefaultDatabaseFile));
  EXPECT_TRUE(fs::exists(temp.Path()));
  EXPECT_FALSE(storage.CreateDirectoryA(temp.Dir() + "/../elsewhere"));
  storage.Close();
}
