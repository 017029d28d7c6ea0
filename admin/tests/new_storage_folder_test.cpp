// The storage creation dialog run by an operator, while another operator has laid a trap in the
// sticky storage folder both may make folders in: two local users of the test's own, the test's
// process acting as each of them in turn.
#include <gtest/gtest.h>

#include <QProcess>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "admin/storage_forms.h"
#include "app/general_helpers.h"
#include "db/database.h"
#include "other_user.h"
#include "storage/arc_common.h"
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

void DropDatabase(const std::string& file) {
  try {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + file, mav::test::SysmavParams());
    db.Drop();
  } catch (...) {
    // Clean-up only: a storage the case never made has no database to drop.
  }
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
  fs::create_directory(storages);
  ASSERT_EQ(::chown(storages.c_str(), 0, serverGroup), 0);
  ASSERT_EQ(::chmod(storages.c_str(), 03770), 0);
  ASSERT_EQ(QProcess::execute("setfacl", {"-m", QString::fromStdString("g:" + operators + ":rwx"),
                                          QString::fromStdString(storages.string())}),
            0);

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
