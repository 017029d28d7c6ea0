// The database server's functions on an installation: a Firebird server of the test's own, run as
// the user "firebird" on its own port with the registry the installation gave it, starts the
// installation's manager and lets the file functions work inside "ServerFileRoots" only, and says
// in its log what it refused.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <memory>
#include <string>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "db/query.h"
#include "db/transaction.h"
#include "db_fixture.h"
#include "event_loop.h"
#include "installation.h"
#include "own_server.h"
#include "platform/registry.h"
#include "platform/runtime_dir.h"
#include "registry_fixture.h"
#include "storage/arc_common.h"

namespace {

using mavtest::Installation;
using mavtest::Outcome;
using mavtest::ReadText;

using mav::test::OwnServer;
// The processes of a program file: their ids and command lines.
std::vector<std::pair<int, std::string>> ProcessesOf(const std::string& program) {
  std::vector<std::pair<int, std::string>> found;
  for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
    if (QFile::symLinkTarget("/proc/" + pid + "/exe").toStdString() != program) continue;
    std::string line = ReadText("/proc/" + pid.toStdString() + "/cmdline");
    for (char& c : line)
      if (c == '\0') c = ' ';
    found.emplace_back(pid.toInt(), line);
  }
  return found;
}

uid_t OwnerOf(int pid) {
  struct stat st {};
  return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

class ServerFunctions : public ::testing::Test {
protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the installation and the server's user need root";
    if (::getpwnam("firebird") == nullptr) GTEST_SKIP() << "no database server user";
    // The server's user reaches the installation's folders, as it would under / .
    ::chmod(inst.dir.path().toLocal8Bit().constData(), 0755);
  }
  void TearDown() override {
    for (const auto& [pid, line] : ProcessesOf(Manager())) ::kill(pid, SIGKILL);
  }
  std::string Manager() const { return inst.Prefix() + "/Bin/HulmManager/HulmManager"; }
  std::string ServerRoots() {
    mavtest::ScopedEnv registry{"MAV_REGISTRY_DIR", inst.ServerRegistry().c_str()};
    const auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine, mavArc::mavArcRegistryKey);
    return key ? key->ReadString("ServerFileRoots", "") : "<no key>";
  }
  // A function of the library declared in the database, called with one or two words.
  void Declare(const std::string& name, const std::string& entry, int words) {
    std::string arguments;
    for (int i = 0; i < words; ++i) arguments += std::string(i ? ", " : "") + "CSTRING(1024) CHARACTER SET UTF8";
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trWriteNoWait);
    mav::db::Query q(tr);
    q.ExecQuery("DECLARE EXTERNAL FUNCTION " + name + " " + arguments + " RETURNS INTEGER BY VALUE ENTRY_POINT '" +
                entry + "' MODULE_NAME 'mavArcUDF'");
    tr.Commit();
  }
  int Call(const std::string& function, const std::vector<std::string>& words) {
    std::string marks;
    for (std::size_t i = 0; i < words.size(); ++i) marks += i ? ", ?" : "?";
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trWriteNoWait);
    mav::db::Query q(tr);
    q.Prepare("SELECT " + function + "(" + marks + ") FROM RDB$DATABASE");
    for (std::size_t i = 0; i < words.size(); ++i) q.Params(static_cast<int>(i)).SetString(words[i]);
    q.Execute();
    const int result = q.Fetch() ? q.Fields(0).AsInt() : -1;
    q.Close();
    tr.Commit();
    return result;
  }
  int CreateDirectory(const std::string& path) { return Call("CREATE_DIRECTORY", {path}); }

  Installation inst;
  mav::db::Database db;
};

}  // namespace

TEST_F(ServerFunctions, AServerReadingTheInstallationsRegistryStartsItsManagerAndKeepsToItsFolders) {
  // The installation gives the server a registry it reads: the program root and a storage folder.
  const Outcome installed = inst.Script({QString::fromStdString(inst.Prefix())});
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  const std::string storages = inst.Path("storages");
  EXPECT_EQ(ServerRoots(), storages);
  const struct passwd* firebird = ::getpwnam("firebird");
  for (const auto& [path, mode] :
       {std::pair{inst.ServerRegistry(), 0750u}, std::pair{inst.ServerRegistry() + "/HKLM.reg", 0640u},
        std::pair{storages, 03770u}}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
    EXPECT_EQ(st.st_gid, firebird->pw_gid) << path;
  }
  {
    mavtest::ScopedEnv registry{"MAV_REGISTRY_DIR", inst.ServerRegistry().c_str()};
    EXPECT_EQ(mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine, mavArc::mavArcRegistryKey)
                  ->ReadString("RootPath"),
              inst.Prefix());
  }
  // Another storage folder is added; the first stays, and a run without the switch keeps both.
  const std::string archives = inst.Path("archives");
  ASSERT_EQ(
      inst.Script({"--storage-folder", QString::fromStdString(archives), QString::fromStdString(inst.Prefix())}).code,
      0);
  ASSERT_EQ(inst.Script({QString::fromStdString(inst.Prefix())}).code, 0);
  EXPECT_EQ(ServerRoots(), storages + "\n" + archives);
  EXPECT_EQ(inst.Script({"--storage-folder", "relative", QString::fromStdString(inst.Prefix())}).code, 2);

  OwnServer server(inst.Path("server"), inst.ServerRegistry(), inst.Path("udf"));
  ASSERT_TRUE(server.Ok()) << server.Output();
  db.Create(server.Name(storages + "/functions.gdb"), OwnServer::Params(), 16384, "UTF8");
  Declare("CREATE_DIRECTORY", "_mavCreateDirectory", 1);
  Declare("STOP_WRITE", "_mavStopWrite", 2);

  // A registry the server cannot read (made so by hand) refuses every path, and the log says so.
  ASSERT_EQ(::chmod((inst.ServerRegistry() + "/HKLM.reg").c_str(), 0600), 0);
  EXPECT_EQ(CreateDirectory(storages + "/b"), 0);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(storages + "/b")));
  const std::string unreadable = ReadText(server.LogPath());
  EXPECT_NE(unreadable.find("_mavCreateDirectory: Cannot read registry file"), std::string::npos) << unreadable;
  EXPECT_NE(unreadable.find("Permission denied"), std::string::npos) << unreadable;
  ASSERT_EQ(::chmod((inst.ServerRegistry() + "/HKLM.reg").c_str(), 0640), 0);

  // The file functions: inside a storage folder they work, elsewhere nothing happens and the log
  // says why.
  EXPECT_EQ(CreateDirectory(storages + "/Сутки/2026"), 1);
  EXPECT_TRUE(QFileInfo(QString::fromStdString(storages + "/Сутки/2026")).isDir());
  EXPECT_EQ(CreateDirectory(archives + "/a"), 1);
  const std::string outside = inst.Path("server/outside");
  EXPECT_EQ(CreateDirectory(outside), 0);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(outside)));
  EXPECT_EQ(CreateDirectory(storages + "/../server/x"), 0);
  const std::string log = ReadText(server.LogPath());
  EXPECT_NE(
      log.find("_mavCreateDirectory: refused \"" + outside +
               "\": it is under none of the folders of \"ServerFileRoots\" in " + inst.ServerRegistry() + "/HKLM.reg"),
      std::string::npos)
      << log;

  // A manager request starts the installation's manager, as the server's user: the one with the
  // request's command line (another start may be ending beside it).
  EXPECT_EQ(Call("STOP_WRITE", {"{6D2E4F08-2D4B-4A4B-9C59-3C4F8C0A1B2C}", storages + "/none.gdb"}), 1);
  const std::string request =
      " -STOP_WRITE {6D2E4F08-2D4B-4A4B-9C59-3C4F8C0A1B2C} " + storages + "/none.gdb -IB_SERVER";
  uid_t owner = static_cast<uid_t>(-1);
  std::vector<std::pair<int, std::string>> seen;
  EXPECT_TRUE(mav::test::WaitFor(
      [&] {
        seen = ProcessesOf(Manager());
        for (const auto& [pid, line] : seen)
          if (line.find(request) != std::string::npos) owner = OwnerOf(pid);
        return owner != static_cast<uid_t>(-1);
      },
      mav::test::kEventWaitMs))
      << ::testing::PrintToString(seen);
  EXPECT_EQ(owner, firebird->pw_uid);

  db.Drop();
}

// Another user makes first the folder in /tmp where the manager of the server's user once took its
// plain-named locks without a runtime folder ("/tmp/mav-<uid>", 0700, his own; mounted there for the
// test's server alone). A server, with or without the runtime folder the set-up script gives it,
// starts its manager all the same: a manager of the server's user with the request's command line
// holds its start lock below the home folder of that user (the installation's, mounted there too),
// in ".mav" the installation made for it. In a home folder of root's without ".mav" the request
// answers 0, and the server's log says why its manager did not run and how root makes the folder.
TEST_F(ServerFunctions, AnotherUsersFolderInTmpHidesNoManagerTheServerStarts) {
  ASSERT_EQ(inst.Script({QString::fromStdString(inst.Prefix())}).code, 0);
  mavtest::TestUser intruder(inst, {}, "i");
  ASSERT_TRUE(intruder.created);
  const passwd server = *::getpwnam("firebird");
  const uid_t serverUser = server.pw_uid;
  const gid_t serverGroup = server.pw_gid;
  const std::string home = server.pw_dir;
  const std::string name = "/tmp/mav-" + std::to_string(serverUser);
  // The name as the managers of the machine's own server once made it: here only the mount point.
  struct stat st {};
  struct Made {
    std::string folder;
    ~Made() {
      if (!folder.empty()) ::rmdir(folder.c_str());
    }
  } made{::lstat(name.c_str(), &st) != 0 && ::mkdir(name.c_str(), 0700) == 0 ? name : std::string()};
  if (!made.folder.empty()) {
    ASSERT_EQ(::chown(name.c_str(), serverUser, serverGroup), 0);
  }
  // The installation made the place of the server's user in its home folder, which is root's.
  const std::string installed = inst.ServerUserHome();
  ASSERT_EQ(::stat((installed + "/.mav").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, serverUser);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  const std::string lock =
      installed + "/.mav/" + mav::EncodeFileName(host) + "/{C63EE136-2AB9-4829-9C7A-B78027755E39}.lock";
  const std::string bare = inst.Path("bare-home");
  ASSERT_EQ(::mkdir(bare.c_str(), 0755), 0);
  const std::string taken = inst.Path("taken");
  ASSERT_EQ(::mkdir(taken.c_str(), 0700), 0);
  ASSERT_EQ(::chown(taken.c_str(), ::getpwnam(intruder.name.c_str())->pw_uid, 0), 0);
  const std::string storages = inst.Path("storages");
  const struct {
    const char* name;
    bool runtimeFolder;
    // The home folder of the server's user.
    std::string home;
    int answer;
    std::string logged;
  } cases[] = {
      {"with its runtime folder", true, installed, 1, ""},
      {"without one", false, installed, 1, ""},
      {"in a home folder of root's without its place", true, bare, 0,
       "_mavStopWrite: " + Manager() + " did not start: Менеджер хранилища не запускается: нет папки \"" + home +
           "/.mav\" для блокировок и сокетов пользователя firebird, и создать её не удалось: нет доступа; её делает "
           "root командой install -d -o firebird -g " +
           ::getgrgid(serverGroup)->gr_name + " -m 0700 " + home + "/.mav\n"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = inst.Path("server-" + std::to_string(++round));
    mav::test::OwnServerWay way;
    way.binds = {{taken, name}, {c.home, home}};
    way.runtimeFolder = c.runtimeFolder;
    way.testRuntime = false;
    OwnServer server(folder, inst.ServerRegistry(), inst.Path("udf"), "", way);
    ASSERT_TRUE(server.Ok()) << server.Output();
    db.Create(server.Name(storages + "/functions-" + std::to_string(round) + ".gdb"), OwnServer::Params(), 16384,
              "UTF8");
    Declare("STOP_WRITE", "_mavStopWrite", 2);
    const std::string guid = "{6D2E4F08-2D4B-4A4B-9C59-3C4F8C0A1B2" + std::to_string(round) + "}";
    EXPECT_EQ(Call("STOP_WRITE", {guid, storages + "/none.gdb"}), c.answer);
    const std::string request = " -STOP_WRITE " + guid + " " + storages + "/none.gdb -IB_SERVER";
    const auto holder = [&] {
      for (const auto& [pid, line] : ProcessesOf(Manager()))
        if (line.find(request) != std::string::npos && OwnerOf(pid) == serverUser && mavtest::HoldsFlock(pid))
          return pid;
      return 0;
    };
    if (c.answer == 1) {
      EXPECT_TRUE(mav::test::WaitFor([&] { return holder() != 0; }, mav::test::kEventWaitMs))
          << ::testing::PrintToString(ProcessesOf(Manager()));
      EXPECT_TRUE(QFile::exists(QString::fromStdString(lock))) << lock;
    } else {
      EXPECT_EQ(holder(), 0);
    }
    const std::string log = ReadText(server.LogPath());
    if (c.logged.empty())
      EXPECT_EQ(log.find("did not start"), std::string::npos) << log;
    else
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_TRUE(QDir(QString::fromStdString(taken)).isEmpty());
    db.Drop();
    for (const auto& [pid, line] : ProcessesOf(Manager())) ::kill(pid, SIGKILL);
  }
}

// The uninstallation keeps the function library while the database server has it loaded, names
// the server's process and says how to go on; a user's program that maps the library is not the
// server: it is named as what it is and holds nothing up. Once the server has let the library go,
// the uninstallation goes through and leaves that program running.
TEST_F(ServerFunctions, UninstallKeepsTheLibraryTheServerHoldsAndLeavesAUsersProgramAlone) {
  const Outcome installed = inst.Script({QString::fromStdString(inst.Prefix())});
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  const std::string library = inst.Path("udf/mavArcUDF.so"), storages = inst.Path("storages");
  mavtest::TestUser user(inst, {}, "m");
  ASSERT_TRUE(user.created);
  QProcess mapper;
  QProcessEnvironment preload = QProcessEnvironment::systemEnvironment();
  preload.insert("LD_PRELOAD", QString::fromStdString(library));
  mavtest::StartAs(mapper, user.name, "sleep", {"300"}, preload);
  mavtest::Ended endMapper{mapper};
  const auto maps = [&](qint64 pid) {
    return ReadText("/proc/" + std::to_string(pid) + "/maps").find(library) != std::string::npos;
  };
  ASSERT_TRUE(mav::test::WaitFor([&] { return maps(mapper.processId()); }, mav::test::kEventWaitMs));

  // The server loads the library for a function a database calls.
  auto server = std::make_unique<OwnServer>(inst.Path("server"), inst.ServerRegistry(), inst.Path("udf"));
  ASSERT_TRUE(server->Ok()) << server->Output();
  db.Create(server->Name(storages + "/functions.gdb"), OwnServer::Params(), 16384, "UTF8");
  Declare("CREATE_DIRECTORY", "_mavCreateDirectory", 1);
  EXPECT_EQ(CreateDirectory(storages + "/a"), 1);
  int holder = 0;
  for (const auto& [pid, line] : ProcessesOf("/usr/sbin/firebird"))
    if (maps(pid)) holder = pid;
  ASSERT_NE(holder, 0);

  const std::string named = "install.sh: process " + std::to_string(mapper.processId()) + " (user " + user.name +
                            ", program " + QFileInfo("/bin/sleep").canonicalFilePath().toStdString() +
                            ") has the database server's function library " + library +
                            " loaded; it is not the database server: left running\n";
  const Outcome refused = mavtest::Uninstall(inst, inst.Prefix());
  EXPECT_EQ(refused.code, 1) << refused.out << refused.err;
  EXPECT_NE(refused.err.find("install.sh: the database server's function library " + library + " is loaded by:\n" +
                             "  process " + std::to_string(holder) + " (/usr/sbin/firebird)\n" +
                             "install.sh: the programs of the installation are stopped, nothing is removed; stop "
                             "the database server\n  (kill " +
                             std::to_string(holder) + "), run this again"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.out.find(named), std::string::npos) << refused.out;
  EXPECT_TRUE(QFile::exists(QString::fromStdString(library)));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(inst.Prefix() + "/Bin/HulmManager/HulmManager")));
  EXPECT_EQ(QDir(QString::fromStdString(inst.Path("units"))).entryList(QDir::Files).size(), 4);

  // The server ends; the library goes, the user's program runs on.
  db.Drop();
  server.reset();
  const Outcome out = mavtest::Uninstall(inst, inst.Prefix());
  EXPECT_EQ(out.code, 0) << out.out << out.err;
  EXPECT_NE(out.out.find(named), std::string::npos) << out.out;
  EXPECT_EQ(mapper.state(), QProcess::Running);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(library)));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(inst.Prefix())));
}
