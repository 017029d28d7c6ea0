// The database server's functions on an installation: a Firebird server of the test's own, run as
// the user "firebird" on its own port with the registry the installation gave it, starts the
// installation's manager and lets the file functions work inside "ServerFileRoots" only, and says
// in its log what it refused.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <string>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "db/query.h"
#include "db/transaction.h"
#include "db_fixture.h"
#include "event_loop.h"
#include "installation.h"
#include "platform/registry.h"
#include "registry_fixture.h"
#include "storage/arc_common.h"

namespace {

using mavtest::Installation;
using mavtest::Outcome;
using mavtest::ReadText;

constexpr char kPassword[] = "own-server-1";

uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

bool PortOpen(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return open;
}

// A Firebird server of its own: its configuration, security database (SYSMAV only), locks and
// port under a folder, run as "firebird" with the environment the set-up script gives the local
// one.
class OwnServer {
public:
  OwnServer(const std::string& folder, const std::string& registry, const std::string& udfFolder)
      : root_(folder), port_(FreePort()) {
    QDir().mkpath(QString::fromStdString(root_ + "/lock"));
    // The local server's configuration without the settings set here (the first of a name holds).
    std::string conf;
    for (const QString& line : QString::fromStdString(ReadText("/etc/firebird/3.0/firebird.conf")).split('\n')) {
      const QString name = line.section('=', 0, 0).trimmed();
      if (!QStringList{"RemoteServicePort", "RemoteBindAddress", "RemoteAuxPort", "SecurityDatabase", "UdfAccess"}
               .contains(name))
        conf += line.toStdString() + "\n";
    }
    conf += "RemoteServicePort = " + std::to_string(port_) + "\nRemoteBindAddress = 127.0.0.1\nRemoteAuxPort = 0\n" +
            "SecurityDatabase = " + root_ + "/security3.fdb\nUdfAccess = Restrict " + udfFolder + "\n";
    Write("firebird.conf", conf);
    Write("databases.conf", "security.db = " + root_ + "/security3.fdb\n{\n\tRemoteAccess = false\n}\n");
    QFile::copy("/etc/firebird/3.0/plugins.conf", QString::fromStdString(root_ + "/plugins.conf"));
    // The messages are found under the root the environment names (the character sets of the
    // library of its own are not: its databases use the built-in UTF8).
    QFile::link("/usr/lib/x86_64-linux-gnu/firebird/3.0/firebird.msg", QString::fromStdString(root_ + "/firebird.msg"));
    // The security database, made through the embedded engine.
    const std::string security = root_ + "/security3.fdb";
    ok_ = Isql({}, "CREATE DATABASE '" + security + "';\n") &&
          Isql(security, std::string("CREATE USER SYSMAV PASSWORD '") + kPassword +
                             "' USING PLUGIN Srp;\nGRANT CREATE DATABASE TO USER SYSMAV;\nCOMMIT;\n");
    if (!ok_) return;
    Exec("chown", {"-R", "firebird:firebird", QString::fromStdString(root_)});
    QProcessEnvironment env;
    env.insert("PATH", "/usr/bin:/bin");
    env.insert("FIREBIRD", QString::fromStdString(root_));
    env.insert("FIREBIRD_LOCK", QString::fromStdString(root_ + "/lock"));
    env.insert("LC_ALL", "C.UTF-8");
    env.insert("MAV_REGISTRY_DIR", QString::fromStdString(registry));
    env.insert("MAV_UDF_LOG", QString::fromStdString(LogPath()));
    // The manager it starts has no display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    server_.setProcessEnvironment(env);
    server_.setProcessChannelMode(QProcess::MergedChannels);
    server_.start("setpriv", {"--reuid=firebird", "--regid=firebird", "--init-groups", "/usr/sbin/firebird"});
    ok_ = server_.waitForStarted() && mav::test::WaitFor([&] { return PortOpen(port_); }, 20000);
  }
  ~OwnServer() {
    if (server_.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(server_.processId()), SIGTERM);
    if (!server_.waitForFinished(20000)) {
      server_.kill();
      server_.waitForFinished();
    }
  }
  bool Ok() const { return ok_; }
  std::string Name(const std::string& file) const { return "127.0.0.1/" + std::to_string(port_) + ":" + file; }
  std::string LogPath() const { return root_ + "/mavArcUDF.log"; }
  std::string Output() { return server_.readAll().toStdString(); }

private:
  void Write(const std::string& name, const std::string& text) {
    QFile f(QString::fromStdString(root_ + "/" + name));
    if (f.open(QIODevice::WriteOnly)) f.write(text.data(), static_cast<qint64>(text.size()));
  }
  bool Isql(const std::string& database, const std::string& sql) {
    QProcess isql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("FIREBIRD", QString::fromStdString(root_));
    env.insert("FIREBIRD_LOCK", QString::fromStdString(root_ + "/lock"));
    env.insert("ISC_USER", "SYSDBA");
    isql.setProcessEnvironment(env);
    isql.start("isql-fb",
               database.empty() ? QStringList{"-q", "-b"} : QStringList{"-q", "-b", QString::fromStdString(database)});
    isql.write(sql.data(), static_cast<qint64>(sql.size()));
    isql.closeWriteChannel();
    return isql.waitForFinished(30000) && isql.exitCode() == 0;
  }
  static void Exec(const QString& program, const QStringList& arguments) { QProcess::execute(program, arguments); }

  std::string root_;
  uint16_t port_;
  QProcess server_;
  bool ok_ = false;
};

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
        std::pair{storages, 02770u}}) {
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
  db.Create(server.Name(storages + "/functions.gdb"), mav::db::ConnectParams{"SYSMAV", kPassword, "", "UTF8"}, 16384,
            "UTF8");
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

  // A manager request starts the installation's manager, as the server's user.
  EXPECT_EQ(Call("STOP_WRITE", {"{6D2E4F08-2D4B-4A4B-9C59-3C4F8C0A1B2C}", storages + "/none.gdb"}), 1);
  std::vector<std::pair<int, std::string>> managers;
  EXPECT_TRUE(mav::test::WaitFor([&] { return !(managers = ProcessesOf(Manager())).empty(); }, 10000));
  for (const auto& [pid, line] : managers) {
    EXPECT_NE(line.find(" -STOP_WRITE {6D2E4F08-2D4B-4A4B-9C59-3C4F8C0A1B2C} " + storages + "/none.gdb -IB_SERVER"),
              std::string::npos)
        << line;
    EXPECT_EQ(OwnerOf(pid), firebird->pw_uid);
  }

  db.Drop();
}
