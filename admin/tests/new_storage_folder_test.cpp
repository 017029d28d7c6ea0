// The storage creation dialog run by an operator, while another operator has laid a trap in the
// sticky storage folder both may make folders in: two local users of the test's own, the test's
// process acting as each of them in turn.
#include <gtest/gtest.h>

#include <QProcess>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "admin/storage_forms.h"
#include "app/general_helpers.h"
#include "catalogue/aliases.h"
#include "db/database.h"
#include "group_folder.h"
#include "other_user.h"
#include "platform/registry.h"
#include "storage/arc_common.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"

using namespace mavArc;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  return names;
}

void DropDatabase(const std::string& file) { mav::test::DropDatabaseIfThere("127.0.0.1:" + file); }

// A storage folder as the installation lays it out: root's, the server's group, sticky, and open to
// the operators' group.
void MakeStorageFolder(const fs::path& Folder, gid_t ServerGroup, const std::string& Operators) {
  fs::create_directory(Folder);
  ASSERT_EQ(::chown(Folder.c_str(), 0, ServerGroup), 0);
  ASSERT_EQ(::chmod(Folder.c_str(), 03770), 0);
  ASSERT_EQ(QProcess::execute("setfacl", {"-m", QString::fromStdString("g:" + Operators + ":rwx"),
                                          QString::fromStdString(Folder.string())}),
            0);
}

}  // namespace

// Operator B links "storeX" in the storage folder to a folder of his open to all, and has a folder
// of his own there; operator A creates storages through the dialog. The link, B's folder and a
// folder of A's that anybody may change are refused with a message naming them, and nothing is
// made behind them; a new folder, and an existing one of A's own, still take a storage.
TEST(NewStorageFolderTest, AnotherOperatorsLinkOrFolderIsRefusedAndTheOperatorsOwnAreTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as other users needs root";
  const struct group* server = ::getgrnam("firebird");
  if (!server) GTEST_SKIP() << "no database server group";
  const gid_t serverGroup = server->gr_gid;
  const std::string id = std::to_string(::getpid() % 100000);
  const std::string operators = "mavsop" + id;
  mav::test::TestUser a("mavsa" + id, operators);
  mav::test::TestUser b("mavsb" + id, operators);
  ASSERT_TRUE(a.Made() && b.Made());

  mav::SetApplicationTitle("Хранилища");
  mav::test::ProgramRootFixture root;
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier useNotifier{notifier};
  // A's aliases go to the test's registry, which A may write for the test.
  const char* registry = std::getenv("MAV_REGISTRY_DIR");
  ASSERT_NE(registry, nullptr);
  QProcess::execute("chown", {"-R", QString::number(a.uid), QString::fromUtf8(registry)});

  // The storage folder as the installation lays it out: root's, the server's group, sticky, and
  // open to the operators' group.
  mavtest::TempDir temp;
  ::chmod(temp.path().c_str(), 0755);
  const fs::path storages = temp.path() / "storages";
  ASSERT_NO_FATAL_FAILURE(MakeStorageFolder(storages, serverGroup, operators));

  const fs::path trap = "/tmp/mav-trapB-" + id;
  const fs::path link = storages / "storeX", others = storages / "storeB";
  const fs::path own = storages / "ownA", open = storages / "openA", fresh = storages / "storeA" / "line 1";
  {
    mav::test::ActingAs asB(b);
    ASSERT_TRUE(asB.Ok());
    ASSERT_EQ(::mkdir(trap.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(trap.c_str(), 0777), 0);
    ASSERT_EQ(::symlink(trap.c_str(), link.c_str()), 0);
    ASSERT_EQ(::mkdir(others.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(others.c_str(), 0777), 0);
  }
  {
    mav::test::ActingAs asA(a);
    ASSERT_TRUE(asA.Ok());
    ASSERT_EQ(::mkdir(own.c_str(), 0770), 0);
    ASSERT_EQ(::chmod(own.c_str(), 0770), 0);
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  }

  struct Case {
    const char* name;
    fs::path folder;
    bool made;
    std::string said;
  };
  const std::string elsewhere =
      ": хранилище создаётся только в папке, которую делает само создание, или в вашей собственной папке";
  const Case cases[] = {
      {"B's link", link, false,
       "\"" + link.string() + "\" — символическая ссылка (владелец " + b.Name() +
           "), создание хранилища по ссылкам не переходит" + elsewhere},
      {"B's folder", others, false,
       "Папка \"" + others.string() + "\" принадлежит пользователю " + b.Name() + elsewhere},
      {"A's folder open to all", open, false,
       "Папку \"" + open.string() + "\" может изменить другой пользователь (владелец " + a.Name() +
           ", группа firebird, права 0777)"},
      {"a new folder", fresh, true, "Хранилище успешно создано в папке \"" + fresh.string() + "\""},
      {"A's own folder", own, true, "Хранилище успешно создано в папке \"" + own.string() + "\""},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int result = mrNone;
    {
      mav::test::ActingAs asA(a);
      ASSERT_TRUE(asA.Ok());
      std::string alias;
      TfrmNewStorage dialog(alias);
      dialog.edtAliasName->setText(QString::fromStdString("Склад " + std::to_string(made++)));
      dialog.cbDatabaseNamePath->setText(QString::fromStdString(c.folder.string()));
      if (!fs::exists(c.folder)) notifier.QueueAnswer(mav::IDYES);
      dialog.btnOK->click();  // as the user does: a failure becomes an error box
      result = dialog.ModalResult();
    }
    std::string all;
    for (const auto& m : notifier.Messages()) all += m.text + "|";
    notifier.Clear();
    EXPECT_NE(all.find(c.said), std::string::npos) << all;
    EXPECT_EQ(result, c.made ? mrOk : mrNone) << all;
    const bool storage = fs::exists(c.folder / mavArcDefaultDatabaseFile);
    EXPECT_EQ(storage, c.made);
    if (c.made) {
      struct stat st {};
      ASSERT_EQ(::stat(c.folder.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, a.uid);
    }
  }
  // Nothing was made behind the link or in B's folder.
  EXPECT_EQ(Entries(trap), std::vector<std::string>{});
  EXPECT_EQ(Entries(others), std::vector<std::string>{});
  std::printf("the trap holds %zu files, B's folder %zu\n", Entries(trap).size(), Entries(others).size());

  for (const fs::path& folder : {trap, others, open, fresh, own})
    DropDatabase((folder / mavArcDefaultDatabaseFile).string());
  std::error_code ec;
  fs::remove_all(trap, ec);
  mav::SetApplicationTitle("");
}

// An operator creates a storage with the dialog (the manager's) in an administrator's folder that
// his group shares (set-group-id, as the installation lays out a storage folder but for another
// group): it is made, his and the server's alone, so that another member of the group neither reads
// nor changes the database, nor plants or moves anything beside it.
TEST(NewStorageFolderTest, AStorageMadeInAGroupsFolderIsOnlyItsMakersAndTheServers) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as other users needs root";
  if (!::getgrnam("firebird")) GTEST_SKIP() << "no database server group";
  mav::SetApplicationTitle("Хранилища");
  mav::test::ProgramRootFixture root;
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier useNotifier{notifier};
  mavtest::TempDir temp;
  ::chmod(temp.path().c_str(), 0755);
  mav::test::GroupFolder shared(temp.path(), "shared", "d");
  ASSERT_TRUE(shared.Ok());
  const char* registry = std::getenv("MAV_REGISTRY_DIR");
  ASSERT_NE(registry, nullptr);
  QProcess::execute("chown", {"-R", QString::number(shared.maker.uid), QString::fromUtf8(registry)});
  const fs::path storage = shared.folder / "x";
  int result = mrNone;
  {
    mav::test::ActingAs as(shared.maker);
    ASSERT_TRUE(as.Ok());
    std::string alias;
    TfrmNewStorage dialog(alias);
    dialog.edtAliasName->setText("Общее");
    dialog.cbDatabaseNamePath->setText(QString::fromStdString(storage.string()));
    notifier.QueueAnswer(mav::IDYES);
    dialog.btnOK->click();
    result = dialog.ModalResult();
  }
  std::string said;
  for (const auto& m : notifier.Messages()) said += m.text + "|";
  std::printf("folder %s, database %s\n", mav::test::GroupFolder::Described(storage).c_str(),
              mav::test::GroupFolder::Described(storage / mavArcDefaultDatabaseFile).c_str());
  EXPECT_EQ(result, mrOk) << said;
  EXPECT_TRUE(fs::exists(storage / mavArcDefaultDatabaseFile)) << said;
  EXPECT_EQ(shared.OtherCan(storage), "");
  DropDatabase((storage / mavArcDefaultDatabaseFile).string());
  mav::SetApplicationTitle("");
}

// A maker whose only group is the one his folder shares with others has no group to keep a new
// folder to: the creation is refused with the folder named, and nothing is left.
TEST(NewStorageFolderTest, AMakerWithNoGroupOfHisOwnIsRefusedInAGroupsFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as other users needs root";
  if (!::getgrnam("firebird")) GTEST_SKIP() << "no database server group";
  mav::SetApplicationTitle("Хранилища");
  mav::test::ProgramRootFixture root;
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier useNotifier{notifier};
  mavtest::TempDir temp;
  ::chmod(temp.path().c_str(), 0755);
  mav::test::GroupFolder shared(temp.path(), "shared", "n");
  ASSERT_TRUE(shared.Ok());
  // A user whose primary group is the shared one, as "users" is on some systems.
  const std::string name = "mavn" + std::to_string(::getpid() % 100000);
  ASSERT_EQ(
      QProcess::execute("useradd", {"--no-create-home", "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin",
                                    "-g", QString::fromStdString(shared.group), QString::fromStdString(name)}),
      0);
  struct Removed {
    std::string name;
    ~Removed() { QProcess::execute("userdel", {QString::fromStdString(name)}); }
  } removed{name};
  const struct passwd* user = ::getpwnam(name.c_str());
  ASSERT_NE(user, nullptr);
  const char* registry = std::getenv("MAV_REGISTRY_DIR");
  ASSERT_NE(registry, nullptr);
  QProcess::execute("chown", {"-R", QString::number(user->pw_uid), QString::fromUtf8(registry)});
  const fs::path storage = shared.folder / "x";
  int result = mrNone;
  {
    // The process acts as him, with his one group, and comes back at the end of the scope.
    struct Acting {
      explicit Acting(const struct passwd& User) {
        saved.resize(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
        if (::getgroups(static_cast<int>(saved.size()), saved.data()) < 0) saved.clear();
        ok = ::setgroups(1, &User.pw_gid) == 0 && ::setegid(User.pw_gid) == 0 && ::seteuid(User.pw_uid) == 0;
      }
      ~Acting() {
        (void)!::seteuid(0);
        (void)!::setegid(0);
        (void)!::setgroups(saved.size(), saved.data());
      }
      std::vector<gid_t> saved;
      bool ok = false;
    } acting(*user);
    ASSERT_TRUE(acting.ok);
    std::string alias;
    TfrmNewStorage dialog(alias);
    dialog.edtAliasName->setText("Общее");
    dialog.cbDatabaseNamePath->setText(QString::fromStdString(storage.string()));
    notifier.QueueAnswer(mav::IDYES);
    dialog.btnOK->click();
    result = dialog.ModalResult();
  }
  std::string said;
  for (const auto& m : notifier.Messages()) said += m.text + "|";
  EXPECT_EQ(result, mrNone);
  EXPECT_NE(said.find("Папку \"" + storage.string() + "\" может изменить другой пользователь (владелец " + name +
                      ", группа " + shared.group + ", права 2770)"),
            std::string::npos)
      << said;
  EXPECT_FALSE(fs::exists(storage));
  mav::SetApplicationTitle("");
}

namespace {

// Two operators of a group of the test's own, the dialog's registry, messages and program root.
class NewStorageSwapTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as other users needs root";
    const struct group* server = ::getgrnam("firebird");
    if (!server) GTEST_SKIP() << "no database server group";
    serverGroup = server->gr_gid;
    ASSERT_TRUE(a.Made() && b.Made());
    mav::SetApplicationTitle("Хранилища");
    const char* registry = std::getenv("MAV_REGISTRY_DIR");
    ASSERT_NE(registry, nullptr);
    QProcess::execute("chown", {"-R", QString::number(a.uid), QString::fromUtf8(registry)});
    ::chmod(temp.path().c_str(), 0755);
  }
  void TearDown() override {
    mavSetCreateStepHook(nullptr);
    mav::SetApplicationTitle("");
  }

  // A's storage Folder/mavArcStorage.gdb made by the server, in a folder of A's and the server's.
  std::string OtherStorage(const fs::path& Folder) {
    fs::create_directory(Folder);
    EXPECT_EQ(::chown(Folder.c_str(), a.uid, serverGroup), 0);
    EXPECT_EQ(::chmod(Folder.c_str(), 02770), 0);
    const std::string file = (Folder / mavArcDefaultDatabaseFile).string();
    mav::db::Database db;
    db.Create("127.0.0.1:" + file, mav::test::SysmavParams());
    db.Detach();
    return file;
  }

  // A folder in /tmp of User's, open to all (the server makes a database in it).
  fs::path Trap(const mav::test::TestUser& User, const std::string& Name) {
    const fs::path trap = "/tmp/" + Name + std::to_string(::getpid());
    fs::create_directory(trap);
    EXPECT_EQ(::chown(trap.c_str(), User.uid, User.gid), 0);
    EXPECT_EQ(::chmod(trap.c_str(), 0777), 0);
    return trap;
  }

  // The dialog as A creates a storage in Folder (from Script when given); what it said, and its result.
  std::string CreateAsA(const fs::path& Folder, int& Result, const std::string& Script = "") {
    mav::test::ActingAs asA(a);
    EXPECT_TRUE(asA.Ok());
    std::string alias;
    TfrmNewStorage dialog(alias);
    dialog.edtAliasName->setText(QString::fromStdString("Склад " + std::to_string(++made)));
    dialog.cbDatabaseNamePath->setText(QString::fromStdString(Folder.string()));
    if (!Script.empty()) {
      dialog.cbFromScriptStorage->setChecked(true);
      dialog.edtFileScriptStorage->setText(QString::fromStdString(Script));
    }
    if (!fs::exists(Folder)) notifier.QueueAnswer(mav::IDYES);
    dialog.btnOK->click();
    Result = dialog.ModalResult();
    std::string all;
    for (const auto& m : notifier.Messages()) all += m.text + "|";
    notifier.Clear();
    return all;
  }

  // Runs Action as User while the test's process acts as another user, and comes back to that one.
  static void Meanwhile(const mav::test::TestUser& User, const std::function<void()>& Action) {
    const uid_t acting = ::geteuid();
    ASSERT_EQ(::seteuid(0), 0);
    {
      mav::test::ActingAs as(User);
      ASSERT_TRUE(as.Ok());
      Action();
    }
    ASSERT_EQ(::seteuid(acting), 0);
  }

  static bool Attachable(const std::string& File) {
    try {
      mav::db::Database db;
      db.Attach("127.0.0.1:" + File, mav::test::SysmavParams());
      db.Detach();
      return true;
    } catch (...) {
      // Refused however it is (no file, no database, no access): not a storage the server opens.
      return false;
    }
  }

  const std::string id = std::to_string(::getpid() % 100000);
  const std::string operators = "mavwop" + id;
  mav::test::TestUser a{"mavwa" + id, operators};
  mav::test::TestUser b{"mavwb" + id, operators};
  gid_t serverGroup = 0;
  mav::test::ProgramRootFixture root;
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier useNotifier{notifier};
  mavtest::TempDir temp;
  int made = 0;
};

}  // namespace

// An administrator's shared folder that operator B may change as well as A: A creates a new
// storage there while B, the moment the new folder appears, puts a link to his own folder in its
// place and, once the server has made the database behind it, points the link at A's other
// storage. The folder is refused before anything is made, and A's other storage stays.
TEST_F(NewStorageSwapTest, AFolderAnotherUserMayChangeOnTheWayIsRefusedBeforeAnythingIsMade) {
  const struct group* ops = ::getgrnam(operators.c_str());
  ASSERT_NE(ops, nullptr);
  struct Case {
    const char* name;
    gid_t group;
    mode_t mode;
    std::string acl;
    std::string groupName;
  };
  const Case cases[] = {
      {"the operators' group, no sticky bit", ops->gr_gid, 0770, "u:firebird:rwx", operators},
      {"A's own group, the operators let in by an access list", a.gid, 0770, "u:firebird:rwx,g:" + operators + ":rwx",
       ::getgrgid(a.gid)->gr_name},
      {"open to all", 0, 0777, "", "root"},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path shared = temp.path() / ("grp" + std::to_string(++row));
    fs::create_directory(shared);
    const std::string other = OtherStorage(shared / "old");
    ASSERT_EQ(::chown(shared.c_str(), 0, c.group), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.mode), 0);
    if (!c.acl.empty()) {
      ASSERT_EQ(QProcess::execute("setfacl", {"-m", QString::fromStdString(c.acl), QString::fromStdString(shared)}), 0);
    }
    const fs::path trap = Trap(b, "mav-trapB-" + std::to_string(row) + "-");
    const fs::path fresh = shared / "new1";
    std::vector<mavCreateStep> steps;
    mavSetCreateStepHook([&](mavCreateStep Step, const std::string& Directory) {
      if (Directory != fresh.string()) return;
      steps.push_back(Step);
      Meanwhile(b, [&] {
        if (Step == mavCreateStep::FolderHeld) {
          EXPECT_EQ(::rename(fresh.c_str(), (shared / "aside").c_str()), 0);
          EXPECT_EQ(::symlink(trap.c_str(), fresh.c_str()), 0);
        } else {
          EXPECT_EQ(::unlink(fresh.c_str()), 0);
          EXPECT_EQ(::symlink((shared / "old").c_str(), fresh.c_str()), 0);
        }
      });
    });
    int result = mrNone;
    const std::string said = CreateAsA(fresh, result);
    mavSetCreateStepHook(nullptr);

    const bool kept = Attachable(other);
    std::printf("%s: A's other storage dropped: %s\n", c.name, kept ? "no" : "yes");
    EXPECT_TRUE(kept) << said;
    EXPECT_EQ(result, mrNone);
    EXPECT_NE(said.find("Папку \"" + shared.string() + "\" может изменить другой пользователь (владелец root, группа " +
                        c.groupName + ", права " + (c.mode == 0777 ? "0777" : "0770") + ")"),
              std::string::npos)
        << said;
    EXPECT_EQ(steps, std::vector<mavCreateStep>{});
    EXPECT_EQ(Entries(shared), std::vector<std::string>{"old"});
    EXPECT_EQ(Entries(trap), std::vector<std::string>{});
    DropDatabase((trap / mavArcDefaultDatabaseFile).string());
    DropDatabase(other);
    std::error_code ec;
    fs::remove_all(trap, ec);
  }
}

// In the installation's sticky storage folder only A himself (or root) can swap his new folder, a
// change no walk can see: A's other program does it while the dialog creates. The creation removes
// only the database it made in the folder it holds, and never what the storage's name leads to.
TEST_F(NewStorageSwapTest, ACreationRemovesOnlyTheDatabaseItMadeInTheFolderItHolds) {
  const fs::path storages = temp.path() / "storages";
  ASSERT_NO_FATAL_FAILURE(MakeStorageFolder(storages, serverGroup, operators));
  const std::string other = OtherStorage(storages / "old");
  const std::string badScript = temp / "bad.sql";
  std::ofstream(badScript) << "INSERT INTO \"Missing\" VALUES (1);\n";
  ::chmod(badScript.c_str(), 0644);
  const fs::path trap = Trap(a, "mav-trapA-");

  struct Case {
    const char* name;
    // Where the folder is swapped: before the server makes the database, or after.
    mavCreateStep swap;
    std::string script;
    // What the dialog says after the storage's folder.
    std::string said;
    // Whether the database the server made is left where the swap led it.
    bool leftInTrap;
  };
  const Case cases[] = {
      {"swapped before the server makes the database", mavCreateStep::FolderHeld, "",
       "\": папку подменили во время создания", true},
      {"swapped after, and the script fails", mavCreateStep::DatabaseMade, badScript, "Statement 1 failed", false},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path fresh = storages / ("new" + std::to_string(++row)),
                   aside = storages / ("aside" + std::to_string(row));
    mavSetCreateStepHook([&](mavCreateStep Step, const std::string& Directory) {
      if (Directory != fresh.string()) return;
      // The process acts as A here.
      if (Step == mavCreateStep::FolderHeld && c.swap == mavCreateStep::FolderHeld) {
        EXPECT_EQ(::rename(fresh.c_str(), aside.c_str()), 0);
        EXPECT_EQ(::symlink(trap.c_str(), fresh.c_str()), 0);
      } else if (Step == mavCreateStep::DatabaseMade) {
        // The folder itself goes aside now, or the link put before goes.
        const int moved =
            c.swap == mavCreateStep::DatabaseMade ? ::rename(fresh.c_str(), aside.c_str()) : ::unlink(fresh.c_str());
        EXPECT_EQ(moved, 0);
        EXPECT_EQ(::symlink((storages / "old").c_str(), fresh.c_str()), 0);
      }
    });
    int result = mrNone;
    const std::string said = CreateAsA(fresh, result, c.script);
    mavSetCreateStepHook(nullptr);

    const bool kept = Attachable(other);
    std::printf("%s: A's other storage dropped: %s\n", c.name, kept ? "no" : "yes");
    EXPECT_TRUE(kept) << said;
    EXPECT_EQ(result, mrNone);
    const std::string expected =
        c.script.empty() ? "База данных хранилища создана не в папке \"" + fresh.string() + c.said : c.said;
    EXPECT_NE(said.find(expected), std::string::npos) << said;
    EXPECT_EQ(said.find("база удалена"), std::string::npos) << said;
    // The database made in the folder held is gone; one made where the swap led is not touched.
    EXPECT_FALSE(fs::exists(aside / mavArcDefaultDatabaseFile));
    EXPECT_EQ(fs::exists(trap / mavArcDefaultDatabaseFile), c.leftInTrap);
    DropDatabase((trap / mavArcDefaultDatabaseFile).string());
    DropDatabase((aside / mavArcDefaultDatabaseFile).string());
    std::error_code ec;
    fs::remove(fresh, ec);
    fs::remove_all(aside, ec);
  }
  DropDatabase(other);
  std::error_code ec;
  fs::remove_all(trap, ec);
}

// Operator B puts a link to a folder of his in the installation's storage folder, and has a folder
// beside the link's target; A writes the new storage's folder with ".." after B's link. The server
// makes the database in the folder the creation reached in the storage folder, and A's alias leads
// there; nothing comes into B's folder.
TEST_F(NewStorageSwapTest, AFolderWrittenWithUpLevelsAfterALinkIsMadeWhereItWasJudged) {
  const fs::path storages = temp.path() / "storages";
  ASSERT_NO_FATAL_FAILURE(MakeStorageFolder(storages, serverGroup, operators));
  const fs::path trap = Trap(b, "mav-trapB-up-"), beside = trap / "c9", link = storages / "linkB";
  Meanwhile(b, [&] {
    ASSERT_EQ(::mkdir((trap / "inner").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(beside.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(beside.c_str(), 02777), 0);
    ASSERT_EQ(::symlink((trap / "inner").c_str(), link.c_str()), 0);
  });
  const fs::path typed = link / ".." / "c9", judged = storages / "c9";
  int result = mrNone;
  const std::string said = CreateAsA(typed, result);
  std::printf("B's folder holds %zu files; the storage folder's c9 %s\n", Entries(beside).size(),
              fs::exists(judged / mavArcDefaultDatabaseFile) ? "holds the database" : "holds no database");
  EXPECT_EQ(result, mrOk) << said;
  EXPECT_EQ(Entries(beside), std::vector<std::string>{}) << said;
  EXPECT_TRUE(Attachable((judged / mavArcDefaultDatabaseFile).string())) << said;
  auto alias = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser,
                                              TmavArcListAliases::AliasesKey() + "\\Склад " + std::to_string(made));
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->ReadString("DatabaseNamePath"), judged.string());
  DropDatabase((judged / mavArcDefaultDatabaseFile).string());
  DropDatabase((beside / mavArcDefaultDatabaseFile).string());
  std::error_code ec;
  fs::remove_all(trap, ec);
}
