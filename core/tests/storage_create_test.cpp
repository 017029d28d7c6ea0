/*
 * Creates archive storages on a live Firebird server, opens, checks and drops them, and tests the
 * alias book kept in the registry. A factory object makes the database file and, where asked, its
 * alias; a separate storage object then opens the result, so what is checked comes from the
 * database itself. Expected failures are read as a false result plus LastErrorMessage while
 * IsThrowError is false, and as mav::Exception when it is true. The alias tests need no server:
 * they compare books in memory with registry keys, changing the keys directly to play another
 * program.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "catalogue/aliases.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"

using namespace mavArc;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty list. CreateNewStorage refuses an empty script, so a
// missing script file fails the test that uses it.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Members are destroyed in reverse order, so the factory goes before the folder it created
// databases in, and the program root is the last to go.
class CreateTest : public ::testing::Test {
protected:
  mav::test::ProgramRootFixture root;
  mav::test::ServerWritableDir dir;
  TmavArcIBStorage factory;
};

}  // namespace

TEST_F(CreateTest, CreatesAStorageWithAliasAndDropsIt) {
  const std::string directory = dir.Path() + "/plant/line 1";
  ASSERT_TRUE(factory.CreateNewStorageAndAlias(false, "", directory, "Цех 1", "Plant", nullptr))
      << factory.LastErrorMessage;
  EXPECT_TRUE(fs::exists(directory + "/mavArcStorage.gdb"));

  TmavArcIBStorage storage;
  ASSERT_TRUE(storage.Open("Plant")) << storage.LastErrorMessage;
  EXPECT_EQ(storage.GetIBDatabase()->PageSize(), 16384);
  TmavArcConfigStorage* config = storage.getConfigStorage();
  EXPECT_EQ(config->getVersion(), "6.15");
  EXPECT_EQ(config->getNameStorage(), "Цех 1");
  // TDateTime counts days, so 1.0 / 24 allows one hour between the creation time stored and now.
  EXPECT_LT(std::abs(config->getDateTimeCreate() - mav::Now()), 1.0 / 24);
  EXPECT_EQ(config->getCountRecordBufferOverflow(), 1000000);
  EXPECT_TRUE(config->getClearStorage());
  ASSERT_NE(storage.getAlias(), nullptr);
  EXPECT_EQ(storage.getAlias()->getDatabaseNamePath(), directory);

  // The same alias again creates nothing.
  factory.IsThrowError = false;
  // "PLANT" collides with "Plant", as alias names ignore case. The refusal comes before any folder
  // is made, and its message repeats the name as asked for, not as stored.
  EXPECT_FALSE(factory.CreateNewStorageAndAlias(false, "", dir.Path() + "/other", "x", "PLANT", nullptr));
  EXPECT_EQ(factory.LastErrorMessage, "Псевдоним с именем \"PLANT\" уже создан");
  EXPECT_FALSE(fs::exists(dir.Path() + "/other"));

  EXPECT_TRUE(storage.DropStorage());
  EXPECT_FALSE(storage.getConnected());
  // Dropping removes the storage's own folder along with the database, but stops there: "plant"
  // stays, although creation made it too.
  EXPECT_FALSE(fs::exists(directory)) << (fs::exists(directory) ? fs::directory_iterator(directory)->path().string() : "");
  EXPECT_TRUE(fs::exists(dir.Path() + "/plant"));
}

TEST_F(CreateTest, FailedCreationLeavesNoDatabase) {
  factory.IsThrowError = false;
  const std::vector<std::string> empty;
  // A script that is present but empty is an error, unlike the null pointer, with which the other
  // tests get a complete storage.
  EXPECT_FALSE(factory.CreateNewStorage(false, "", dir.Path(), "x", &empty, "a.gdb"));
  EXPECT_FALSE(fs::exists(dir.Path() + "/a.gdb"));

  // The first statement is valid and the second names a table that is not there, so the failure
  // comes when the database already exists and has to be removed again. Statements are counted
  // from 1, hence "Statement 2".
  const std::vector<std::string> bad = {"CREATE TABLE \"T\" (\"A\" INTEGER);", "INSERT INTO \"Missing\" VALUES (1);"};
  EXPECT_FALSE(factory.CreateNewStorage(false, "", dir.Path(), "x", &bad, "b.gdb"));
  EXPECT_NE(factory.LastErrorMessage.find("Statement 2 failed"), std::string::npos) << factory.LastErrorMessage;
  EXPECT_FALSE(fs::exists(dir.Path() + "/b.gdb"));

  factory.IsThrowError = true;
  // With exceptions on, the half-made database must be gone before the exception reaches the
  // caller.
  EXPECT_THROW(factory.CreateNewStorage(false, "", dir.Path(), "x", &bad, "c.gdb"), mav::Exception);
  EXPECT_FALSE(fs::exists(dir.Path() + "/c.gdb"));
}

TEST_F(CreateTest, TheServerCannotWriteAFolderOnlyItsOwnerMayWrite) {
  // The server runs as its own user, not as root and not as the test's user.
  if (const passwd* server = getpwnam("firebird"); server && server->pw_uid == geteuid()) GTEST_SKIP();
  mavtest::TempDir closed;
  // The test means something only if the folder is closed to everyone else; with wider permissions
  // the server could succeed.
  ASSERT_EQ(fs::status(closed.path()).permissions() & fs::perms::all, fs::perms::owner_all);
  factory.IsThrowError = false;
  // The folder itself, and one that creation makes inside it.
  for (const std::string& directory : {closed.path().string(), closed / "storage"}) {
    EXPECT_FALSE(factory.CreateNewStorage(false, "", directory, "x", nullptr, "x.gdb")) << directory;
    const std::string& error = factory.LastErrorMessage;
    // An empty server name is reported as "localhost". Only the start of the message is compared
    // exactly, as the server's own text follows it.
    const std::string head = "Невозможно создать базу данных \"localhost:" + directory + "/x.gdb\": ";
    EXPECT_EQ(error.substr(0, head.size()), head) << error;
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(directory + "/x.gdb"));
  }
}

// A folder that names its server ("host/port:folder") makes the storage on that server, its
// missing folders made here when the server is this computer's; the alias holds the server and the
// folder on it apart.
TEST_F(CreateTest, CreatesAStorageInAFolderThatNamesItsServer) {
  const std::string directory = dir.Path() + "/plant/storage";
  // The server argument is empty here; the server is taken from the prefix of the folder.
  ASSERT_TRUE(factory.CreateNewStorageAndAlias(false, "", "127.0.0.1/3050:" + directory, "Цех 2", "Near", nullptr))
      << factory.LastErrorMessage;
  EXPECT_TRUE(fs::exists(directory + "/mavArcStorage.gdb"));
  TmavArcIBStorage storage;
  ASSERT_TRUE(storage.Open("Near")) << storage.LastErrorMessage;
  ASSERT_NE(storage.getAlias(), nullptr);
  EXPECT_EQ(storage.getAlias()->getComputerName(), "127.0.0.1/3050");
  EXPECT_EQ(storage.getAlias()->getDatabaseNamePath(), directory);
  EXPECT_EQ(storage.GetIBDatabase()->Name(), "127.0.0.1/3050:" + directory + "/mavArcStorage.gdb");
  EXPECT_EQ(storage.getConfigStorage()->getNameStorage(), "Цех 2");
  EXPECT_TRUE(storage.DropStorage());
  // A folder that cannot be made is said in the user's words.
  std::ofstream(dir.Path() + "/blocked") << "x";
  factory.IsThrowError = false;
  // "blocked" is a regular file, so no folder can be made below it. The message names the folder
  // without its server prefix.
  EXPECT_FALSE(
      factory.CreateNewStorage(false, "", "127.0.0.1/3050:" + dir.Path() + "/blocked/storage", "x", nullptr, "x.gdb"));
  const std::string head = "Невозможно создать директорию \"" + dir.Path() + "/blocked/storage\": ";
  EXPECT_EQ(factory.LastErrorMessage.substr(0, head.size()), head) << factory.LastErrorMessage;
}

TEST_F(CreateTest, MediatorGetsNoConfigurationItems) {
  const auto script = Lines(mav::test::SqlDir() + "/" + mavArcScriptMediator);
  ASSERT_TRUE(factory.CreateNewStorage(true, "127.0.0.1", dir.Path(), "MAVARCMEDIATOR", &script, "mavArcMediator.gdb"))
      << factory.LastErrorMessage;
  TmavArcIBStorage mediator;
  // Without an alias, the storage is found by its folder and file name.
  ASSERT_TRUE(mediator.Open("", dir.Path(), "", "", "mavArcMediator.gdb"));
  std::vector<std::string> tables;
  mediator.GetTableNames(tables, false);
  EXPECT_EQ(std::count(tables.begin(), tables.end(), "mavConfigStorage"), 0);
  EXPECT_TRUE(mediator.DropStorage());
}

TEST_F(CreateTest, RunSQLScriptFromTheProgramRootOrAPath) {
  mavtest::TempDir programRoot;
  std::ofstream(programRoot / "good.sql") << "CREATE TABLE \"Extra\" (\"A\" INTEGER);\nINSERT INTO \"Extra\" VALUES (7);\n";
  std::ofstream(programRoot / "bad.sql") << "INSERT INTO \"Extra\" VALUES (8);\nINSERT INTO \"Nowhere\" VALUES (9);\n";
  // Created before the root moves to a folder that holds nothing but the two test scripts.
  ASSERT_TRUE(factory.CreateNewStorage(false, "", dir.Path(), "s", nullptr, "s.gdb")) << factory.LastErrorMessage;
  root.SetRoot(programRoot.path().string());
  TmavArcIBStorage storage;
  ASSERT_TRUE(storage.Open("", dir.Path(), "", "", "s.gdb"));
  EXPECT_TRUE(storage.RunSQLScript("good.sql"));
  storage.IsThrowError = false;
  // A full path is used as it stands, while the bare "good.sql" was looked up in the program root.
  EXPECT_FALSE(storage.RunSQLScript((programRoot / "bad.sql")));
  EXPECT_NE(storage.LastErrorMessage.find("Statement 2 failed"), std::string::npos);
  EXPECT_NE(storage.LastErrorMessage.find("Nowhere"), std::string::npos);
  // The failed script must not leave its transaction open.
  EXPECT_EQ(storage.TransactionCount, 0);
  EXPECT_FALSE(storage.RunSQLScript("missing.sql"));
  std::vector<std::string> tables;
  storage.GetTableNames(tables, false);
  EXPECT_EQ(std::count(tables.begin(), tables.end(), "Extra"), 1);
  storage.DropStorage();
}

TEST(CreationScript, ByServerVersion) {
  EXPECT_EQ(TmavArcIBStorage::CreationScriptName(1, 5), "mavArcScriptStorage.sql");
  EXPECT_EQ(TmavArcIBStorage::CreationScriptName(2, 1), "mavArcScriptStorage20.sql");
  EXPECT_EQ(TmavArcIBStorage::CreationScriptName(2, 5), "mavArcScriptStorage25.sql");
  // Versions above 2.5 keep using the 2.5 script.
  EXPECT_EQ(TmavArcIBStorage::CreationScriptName(3, 0), "mavArcScriptStorage25.sql");
}

class AliasTest : public mavtest::RegistryTest {};

TEST_F(AliasTest, RegistryRoundTripAndOrder) {
  TmavArcListAliases book(nullptr);
  book.Reload();
  EXPECT_EQ(book.getCount(), 0);
  // Reading an empty registry must not create the key.
  EXPECT_FALSE(mav::Registry::KeyExists(mav::RegistryRoot::CurrentUser, TmavArcListAliases::AliasesKey()));
  book.Add(new TmavArcAlias(nullptr, "Beta", "/data/b", "srv"));
  book.Add(new TmavArcAlias(nullptr, "alpha", "/data/a", ""));
  auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser,
                                            "Software\\MAV\\ArcProgram\\Aliases\\Beta");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->ReadString("DatabaseNamePath"), "/data/b");
  EXPECT_EQ(key->ReadString("ComputerName"), "srv");

  TmavArcListAliases other(nullptr);
  other.Reload();
  ASSERT_EQ(other.getCount(), 2);
  // The order ignores case: by bytes "Beta" ('B' is 66) would precede "alpha" ('a' is 97), and it
  // was also added first.
  EXPECT_EQ(other.Get(0)->getName(), "alpha");
  EXPECT_EQ(other.Get(1)->getName(), "Beta");
  ASSERT_NE(other.GetAliasOverName("ALPHA"), nullptr);
  EXPECT_EQ(other.GetAliasOverName("ALPHA")->getDatabaseNamePath(), "/data/a");

  // Building the book wrote nothing; an unchanged path writes nothing either.
  const std::string file = mav::Registry::FilePath(mav::RegistryRoot::CurrentUser);
  const auto stamp = fs::last_write_time(file);
  other.Reload();
  other.GetAliasOverName("alpha")->setDatabaseNamePath("/data/a");
  EXPECT_EQ(fs::last_write_time(file), stamp);
  // A changed path is written at once, with no separate save, so the other book sees it after
  // Reload.
  other.GetAliasOverName("alpha")->setDatabaseNamePath("/data/new");
  book.Reload();
  EXPECT_EQ(book.GetAliasOverName("alpha")->getDatabaseNamePath(), "/data/new");
}

TEST_F(AliasTest, ReloadKeepsHeldAliasesAndDeletionErrors) {
  TmavArcListAliases book(nullptr);
  book.Add(new TmavArcAlias(nullptr, "Main", "/data/m", ""));
  book.Add(new TmavArcAlias(nullptr, "Gone", "/data/g", ""));
  TmavArcAlias* held = book.GetAliasOverName("Main");
  TmavArcAlias* gone = book.GetAliasOverName("Gone");
  // Another program removes one alias and changes the other.
  ASSERT_TRUE(mav::Registry::DeleteKey(mav::RegistryRoot::CurrentUser, "Software\\MAV\\ArcProgram\\Aliases\\Gone"));
  mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser, "Software\\MAV\\ArcProgram\\Aliases\\Main", false)
      ->WriteString("DatabaseNamePath", "/data/moved");
  // Reload matches aliases by name and updates the existing objects, so held pointers stay valid.
  book.Reload();
  EXPECT_EQ(book.GetAliasOverName("Main"), held);
  EXPECT_EQ(held->getDatabaseNamePath(), "/data/moved");
  EXPECT_EQ(book.GetAliasOverName("Gone"), nullptr);
  EXPECT_EQ(gone->getName(), "Gone");  // still alive for whoever holds it

  book.Add(new TmavArcAlias(nullptr, "Twice", "/data/t", ""));
  // The key goes without a Reload, so the book still lists an alias the registry no longer has,
  // and Delete fails.
  ASSERT_TRUE(mav::Registry::DeleteKey(mav::RegistryRoot::CurrentUser, "Software\\MAV\\ArcProgram\\Aliases\\Twice"));
  int index = 0;
  ASSERT_NE(book.GetAliasOverName("Twice", index), nullptr);
  try {
    book.Delete(index);
    FAIL() << "no error";
  } catch (const mav::Exception& e) {
    EXPECT_STREQ(e.what(), "Невозможно удалить псевдоним \"Twice\"");
  }
  // A failed deletion keeps the alias in the book.
  EXPECT_NE(book.GetAliasOverName("Twice"), nullptr);

  // The name becomes part of a registry key path, where "a\b" would mean a key b below a.
  for (const char* name : {"", "a\\b", "a/b", "a\tb"}) {
    auto* alias = new TmavArcAlias(nullptr, name, "/x", "");
    EXPECT_THROW(book.Add(alias), mav::Exception) << name;
    // A refused Add leaves the alias with the caller, who has to delete it.
    delete alias;
  }
}
