// Two computers joined as the installation's README says: the server of B listens on B's address,
// the installation of A takes B's SYSMAV password from standard input. Two network namespaces
// joined by a veth pair stand for the computers, each with its own installation (prefix, registries,
// storage folder) and its own server, started by the set-up script's own steps; A's installed
// programs reach B's server and write a day into a storage there, then read it back.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "event_loop.h"
#include "installation.h"
#include "own_server.h"
#include "platform/builtin_passwords.h"
#include "platform/registry.h"
#include "registry_fixture.h"
#include "script_server.h"
#include "test_paths.h"
#include "wait_bounds.h"

namespace {

using mav::test::OwnServer;
using mavtest::Finish;
using mavtest::Installation;
using mavtest::Outcome;
using mavtest::ProgramOf;
using mavtest::ReadText;
using mavtest::ScriptServer;
using mavtest::ServerStart;
using mavtest::Value;

constexpr char kPackagePassword[] = "pkgGenerated7";
// The addresses of the two computers, inside their namespaces only; B has a second one.
constexpr char kAddressA[] = "10.77.0.1";
constexpr char kAddressB[] = "10.77.0.2";
constexpr char kAddressB2[] = "10.77.0.3";
// The port of database events the set-up script gives the servers.
constexpr char kAuxPort[] = "3051";

Outcome Ip(const QStringList& words) {
  QProcess p;
  p.start("ip", words);
  return Finish(p);
}

// Two network namespaces joined by a veth pair, A at kAddressA and B at kAddressB and kAddressB2;
// gone with it.
struct Computers {
  Computers() : a("mavjoinA" + QString::number(::getpid())), b("mavjoinB" + QString::number(::getpid())) {
    for (const QStringList& words :
         {QStringList{"netns", "add", a}, QStringList{"netns", "add", b},
          QStringList{"-n", a, "link", "add", "veth0", "type", "veth", "peer", "name", "veth1", "netns", b},
          QStringList{"-n", a, "addr", "add", QString(kAddressA) + "/24", "dev", "veth0"},
          QStringList{"-n", b, "addr", "add", QString(kAddressB) + "/24", "dev", "veth1"},
          QStringList{"-n", b, "addr", "add", QString(kAddressB2) + "/24", "dev", "veth1"},
          QStringList{"-n", a, "link", "set", "veth0", "up"}, QStringList{"-n", b, "link", "set", "veth1", "up"},
          QStringList{"-n", a, "link", "set", "lo", "up"}, QStringList{"-n", b, "link", "set", "lo", "up"}}) {
      const Outcome made = Ip(words);
      if (made.code != 0) {
        fault = words.join(' ').toStdString() + ": " + made.err;
        return;
      }
    }
  }
  ~Computers() {
    Ip({"netns", "delete", a});
    Ip({"netns", "delete", b});
  }
  QString a, b;
  std::string fault;
};

// A computer: its installation, its server (set up as the package leaves it, then started by the
// set-up script) and the script's steps run inside its namespace.
class Computer {
public:
  explicit Computer(QString netns) : netns_(std::move(netns)) {
    // The server's user reaches the installation's folders, as it would under / .
    ::chmod(inst.dir.path().toLocal8Bit().constData(), 0755);
  }
  ~Computer() {
    server_.reset();
    for (const auto& [pid, exe] : mavtest::ProcessesUnder(inst.Prefix())) ::kill(pid, SIGKILL);
  }
  //! The installation's environment without the shared server's passwords.
  QProcessEnvironment Environment() const {
    QProcessEnvironment env = inst.Environment();
    env.remove("MAV_SYSMAV_PASSWORD");
    env.remove("MAV_SYSDBA_PASSWORD");
    return env;
  }
  //! install.sh with its words, the text given on standard input.
  Outcome Install(const QStringList& words, const std::string& input = {}) const {
    QProcess p;
    p.setProcessEnvironment(Environment());
    p.start("bash", QStringList{QString::fromUtf8(MAV_SOURCE_DIR) + "/scripts/install.sh"} + words +
                        QStringList{QString::fromStdString(inst.Prefix())});
    p.write(input.data(), static_cast<qint64>(input.size()));
    p.closeWriteChannel();
    return Finish(p);
  }
  //! Commands in the computer's namespace after the set-up script is sourced (only its functions),
  //! with its places moved to the server's folder: $1 the folder, $2 the server's port; the
  //! environment the computer's with the variables given.
  Outcome InScript(const std::string& commands, const std::map<QString, std::string>& variables = {}) const {
    if (folder_.empty() || netns_.isEmpty()) return {};  // never the machine's own server
    QProcess p;
    QProcessEnvironment env = Environment();
    for (const auto& [name, value] : variables) env.insert(name, QString::fromStdString(value));
    p.setProcessEnvironment(env);
    p.start("ip", {"netns", "exec", netns_, "bash", "-c",
                   QString::fromStdString("source \"$3\" && conf=$1/firebird.conf && pwfile=$1/SYSDBA.password && "
                                          "admin_db=$1/data/mavsetup.fdb && pidfile=$1/firebird.pid && " +
                                          commands),
                   "start-firebird", QString::fromStdString(folder_), QString::number(port_),
                   QString::fromUtf8(MAV_SOURCE_DIR) + "/scripts/start-firebird.sh"});
    return Finish(p);
  }
  //! What start-firebird.sh does, on a server of the computer's own: the address from the
  //! settings, the configuration, the start (the server the package made, with SYSDBA's generated
  //! password in its file, its security database in its folder and a data folder beside it, as
  //! the package's system and data folders), then the passwords of the settings.
  ::testing::AssertionResult StartServer() {
    {
      OwnServer made(inst.Path("server"), inst.ServerRegistry(), inst.Path("udf"), kPackagePassword);
      if (!made.Ok()) return ::testing::AssertionFailure() << made.Output();
      made.Stop();
      folder_ = made.Folder();
      port_ = made.Port();
    }
    const std::string data = folder_ + "/data";
    if (::mkdir(data.c_str(), 0770) != 0 ||
        ::chown(data.c_str(), ::getpwnam("firebird")->pw_uid, ::getpwnam("firebird")->pw_gid) != 0)
      return ::testing::AssertionFailure() << "no data folder";
    QFile file(QString::fromStdString(folder_ + "/SYSDBA.password"));
    if (!file.open(QIODevice::WriteOnly)) return ::testing::AssertionFailure() << "no password file";
    file.write(QByteArray("ISC_USER=sysdba\nISC_PASSWORD=\"") + kPackagePassword + "\"\n");
    file.close();
    // "Restrict UDF": the function library in the server's own UDF folder.
    QDir().mkpath(QString::fromStdString(folder_ + "/UDF"));
    QFile::copy(QString::fromStdString(inst.Path("udf") + "/mavArcUDF.so"),
                QString::fromStdString(folder_ + "/UDF/mavArcUDF.so"));
    const Outcome configured = InScript("listen_address && configure_server >/dev/null");
    if (configured.code != 0) return ::testing::AssertionFailure() << configured.err;
    server_ = std::make_unique<ScriptServer>(folder_, inst.ServerRegistry(), Environment(), netns_);
    if (auto answers = Answers(); !answers) return answers;
    const Outcome set = SetPasswords();
    if (set.code != 0) return ::testing::AssertionFailure() << set.out << set.err;
    return ::testing::AssertionSuccess();
  }
  //! Whether the server answers on loopback and on the address the settings name.
  ::testing::AssertionResult Answers() {
    const std::string reached =
        "listen_address && { (exec 3<>/dev/tcp/$fb_address/$2) && "
        "{ [ -z \"${network_address:-}\" ] || (exec 3<>/dev/tcp/$network_address/$2); }; } 2>/dev/null";
    const auto answers = [&] { return server_->Engine() != 0 && InScript(reached).code == 0; };
    if (!mav::test::WaitFor(answers, mav::test::kEventWaitMs))
      return ::testing::AssertionFailure() << "the server does not answer: " << server_->Output();
    return ::testing::AssertionSuccess();
  }
  //! A run of start-firebird.sh in the computer (as one of its processes, so that what it starts
  //! runs there) with the switches given, its places moved to the server's folder.
  Outcome StartFirebird(const QStringList& switches = {}) const {
    if (!server_) return {};
    const QStringList inside = server_->Inside();
    if (inside.isEmpty()) return {};
    QProcess p;
    QProcessEnvironment env = Environment();
    env.insert("FIREBIRD", QString::fromStdString(folder_));
    env.insert("FIREBIRD_LOCK", QString::fromStdString(folder_ + "/lock"));
    p.setProcessEnvironment(env);
    p.start(inside.front(),
            inside.mid(1) +
                QStringList{"bash", "-c",
                            "source \"$2\" && conf=$1/firebird.conf && pwfile=$1/SYSDBA.password && "
                            "admin_db=$1/data/mavsetup.fdb && pidfile=$1/firebird.pid && run_dir=$1/run && "
                            "lock_dir=$1/lock && log_dir=$1/log && udf_log=$1/mavArcUDF.log && "
                            "relay_pidfile=$1/run/mav-relay.pid && main \"${@:3}\"",
                            "start-firebird", QString::fromStdString(folder_),
                            QString::fromUtf8(MAV_SOURCE_DIR) + "/scripts/start-firebird.sh"} +
                switches);
    return Finish(p);
  }
  //! A program started inside the computer (its processes, mounts and network), as the user named.
  void StartInside(QProcess& p, const QStringList& words, const std::string& user = "root") const {
    const QStringList inside = server_ ? server_->Inside() : QStringList();
    p.setProcessEnvironment(Environment());
    // It ends with the process started here.
    p.start(inside.value(0, "false"),
            inside.mid(1) +
                QStringList{"setpriv", "--reuid", QString::fromStdString(user), "--regid",
                            QString::number(::getpwnam(user.c_str())->pw_gid), "--init-groups", "--pdeathsig", "KILL"} +
                words);
  }
  //! The server started again as its unit starts it: after a reboot, every process of the computer
  //! gone and its runtime folder emptied first; else the server alone stopped.
  ::testing::AssertionResult RestartByUnit(bool reboot) {
    server_.reset();
    if (reboot) {
      QDir run(QString::fromStdString(folder_ + "/run"));
      for (const QString& entry : run.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        if (!QFile::remove(run.filePath(entry))) QDir(run.filePath(entry)).removeRecursively();
    }
    server_ = std::make_unique<ScriptServer>(folder_, inst.ServerRegistry(), Environment(), netns_, ServerStart::Unit);
    return Answers();
  }
  //! The sockets listening on the server's port and on that of database events, as "address:port
  //! program" lines.
  std::string Listeners() const {
    QProcess p;
    p.start("ip", {"netns", "exec", netns_, "ss", "-Hltnp"});
    const Outcome listed = Finish(p);
    std::string found;
    for (const QString& line : QString::fromStdString(listed.out).split('\n', Qt::SkipEmptyParts)) {
      const QStringList fields = line.simplified().split(' ');
      if (fields.size() < 4) continue;
      const QString local = fields[3];
      if (!local.endsWith(":" + QString::number(port_)) && !local.endsWith(QString(":") + kAuxPort)) continue;
      const qsizetype pid = line.indexOf("pid=");
      const QString program =
          pid < 0 ? "?" : QString::fromStdString(ProgramOf(line.mid(pid + 4).section(',', 0, 0).toLongLong()));
      found += (local + " " + program + "\n").toStdString();
    }
    return found;
  }
  //! What start-firebird.sh does with the passwords of the settings (or of the variables given),
  //! on the computer's running server.
  Outcome SetPasswords(const std::map<QString, std::string>& variables = {}) const {
    return InScript("listen_address && fb_address=$fb_address/$2 && wanted_passwords && set_passwords", variables);
  }
  //! Whether SYSDBA logs in to the computer's server with the password, as isql sends it.
  bool SysdbaLogsIn(const std::string& password) const {
    return InScript(
               "listen_address && ISC_USER=SYSDBA ISC_PASSWORD=$PW LC_ALL=C.UTF-8 isql-fb -q -b -ch UTF8 "
               "\"$fb_address/$2:$admin_db\" <<< 'SELECT 1 FROM RDB$DATABASE;' >/dev/null 2>&1",
               {{"PW", password}})
               .code == 0;
  }
  //! The package's password file beside the computer's server.
  std::string PackageFile() const { return ReadText(folder_ + "/SYSDBA.password"); }
  //! Whether a server answers at an address and port, from inside the computer.
  bool Reaches(const std::string& address, uint16_t port) const {
    return InScript("(exec 3<>/dev/tcp/" + address + "/" + std::to_string(port) + ") 2>/dev/null").code == 0;
  }
  uint16_t Port() const { return port_; }
  //! The pid of the computer's server engine, 0 while there is none.
  pid_t Engine() { return server_ ? server_->Engine() : 0; }
  //! The address its server is reached on from other computers, as the set-up script reads it.
  std::string Address() const {
    const Outcome listen = InScript("listen_address && printf %s \"${network_address:-$server_address}\"");
    return listen.code == 0 ? listen.out : std::string();
  }
  //! An installed program (or another one, by its full path) run as root in the computer's
  //! namespace, with its settings, the text given on standard input.
  Outcome Run(const std::string& program, const QStringList& words, const std::string& input = {},
              bool localServer = false) const {
    QProcess p;
    QProcessEnvironment env = Environment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // The client takes the port of "localhost" from the server's configuration.
    if (localServer) env.insert("FIREBIRD", QString::fromStdString(folder_));
    p.setProcessEnvironment(env);
    const std::string path = program.starts_with("/") ? program : inst.Prefix() + "/" + program;
    p.start("ip", QStringList{"netns", "exec", netns_, QString::fromStdString(path)} + words);
    p.write(input.data(), static_cast<qint64>(input.size()));
    p.closeWriteChannel();
    return Finish(p);
  }
  //! An installed program run as Run does, whose "localhost" is the computer's own server.
  Outcome RunHere(const std::string& program, const QStringList& words, const std::string& input = {}) const {
    return Run(program, words, input, true);
  }
  //! The server as another computer names it.
  std::string Name(const std::string& address) const { return address + "/" + std::to_string(port_); }
  //! The server's own folder (its configuration, security database, runtime folder "run").
  const std::string& Folder() const { return folder_; }
  //! SQL given to isql-fb in the computer's namespace, on standard input.
  Outcome Sql(const std::string& sql) const {
    QProcess p;
    p.setProcessEnvironment(Environment());
    p.start("ip", {"netns", "exec", netns_, "isql-fb", "-q", "-b"});
    p.write(sql.data(), static_cast<qint64>(sql.size()));
    p.closeWriteChannel();
    return Finish(p);
  }

  Installation inst;

private:
  QString netns_;
  std::string folder_;
  uint16_t port_ = 0;
  std::unique_ptr<ScriptServer> server_;
};

TEST(JoinedComputers, AWritesIntoBsStorageAfterTheReadmesSteps) {
  if (::geteuid() != 0) GTEST_SKIP() << "namespaces, the installation and the server's user need root";
  if (::getpwnam("firebird") == nullptr) GTEST_SKIP() << "no database server user";
  Computers computers;
  ASSERT_EQ(computers.fault, "");
  Computer a(computers.a), b(computers.b);

  // B: installed; its administrator names the address its server listens on, and starts it.
  const Outcome installedB = b.Install({});
  ASSERT_EQ(installedB.code, 0) << installedB.out << installedB.err;
  {
    QFile address(QString::fromStdString(b.inst.Registry() + "/server-address"));
    ASSERT_TRUE(address.open(QIODevice::WriteOnly));
    address.write(QByteArray(kAddressB) + "\n");
  }
  ASSERT_TRUE(b.StartServer());
  EXPECT_EQ(b.Address(), kAddressB);
  // Joining adds the address and takes nothing away.
  EXPECT_TRUE(b.Reaches("127.0.0.1", b.Port()));
  EXPECT_TRUE(b.Reaches(kAddressB, b.Port()));

  // A: installed with B's SYSMAV password on standard input (its administrator carried it over
  // from B's settings), its own server started; loopback is its default.
  const std::string sysmav = Value(b.inst.Registry(), mav::RegistryRoot::LocalMachine, "SysmavPassword");
  ASSERT_GE(sysmav.size(), 32u);
  const Outcome installedA = a.Install({"--sysmav-password-stdin"}, sysmav + "\n");
  ASSERT_EQ(installedA.code, 0) << installedA.out << installedA.err;
  EXPECT_EQ((installedA.out + installedA.err).find(sysmav), std::string::npos);
  EXPECT_EQ(Value(a.inst.Registry(), mav::RegistryRoot::LocalMachine, "SysmavPassword"), sysmav);
  EXPECT_EQ(Value(a.inst.ServerRegistry(), mav::RegistryRoot::LocalMachine, "SysmavPassword"), sysmav);
  ASSERT_TRUE(a.StartServer());
  EXPECT_EQ(a.Address(), "127.0.0.1");
  EXPECT_TRUE(a.Reaches("127.0.0.1", a.Port()));
  EXPECT_FALSE(b.Reaches(kAddressA, a.Port()));
  EXPECT_TRUE(a.Reaches(kAddressB, b.Port()));

  // A's programs reach B's server with A's settings, and write a day into a storage in B's
  // storage folder, reading it back.
  const Outcome info = a.Run("bin/mavarc-info", {"--host", QString::fromStdString(b.Name(kAddressB))});
  EXPECT_EQ(info.code, 0) << info.out << info.err;
  EXPECT_NE(info.out.find("Firebird server " + b.Name(kAddressB) + ": "), std::string::npos) << info.out << info.err;
  // The storage's folder is made on B first (the server makes the database in it, not folders).
  const std::string folder = b.inst.Path("storages") + "/upA";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder + "/storage")));
  const Outcome demo = a.Run("bin/mavarc-proxy-demo", {QString::fromStdString(b.Name(kAddressB) + ":" + folder)});
  EXPECT_EQ(demo.code, 0) << demo.out << demo.err;
  EXPECT_NE(demo.out.find("alias mavDemo: 1470 records written"), std::string::npos) << demo.out << demo.err;
  EXPECT_NE(demo.out.find("\nevent "), std::string::npos) << demo.out;
  EXPECT_TRUE(QFile::exists(QString::fromStdString(folder + "/storage/mavArcStorage.gdb")));
}

// An operator of a joined computer has SYSMAV's password (every operator reads it) and asks the
// server of B, which listens on B's address, to make databases. Outside B's storage folders (the
// server's runtime folder, its system folder with the security database, a folder of the server's
// user elsewhere) it is refused and nothing is made; in B's storage folder it makes one.
TEST(JoinedComputers, ARemoteLoginMakesDatabasesOnlyInTheStorageFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "namespaces, the installation and the server's user need root";
  const passwd* server = ::getpwnam("firebird");
  if (server == nullptr) GTEST_SKIP() << "no database server user";
  Computers computers;
  ASSERT_EQ(computers.fault, "");
  Computer a(computers.a), b(computers.b);
  const Outcome installedB = b.Install({});
  ASSERT_EQ(installedB.code, 0) << installedB.out << installedB.err;
  {
    QFile address(QString::fromStdString(b.inst.Registry() + "/server-address"));
    ASSERT_TRUE(address.open(QIODevice::WriteOnly));
    address.write(QByteArray(kAddressB) + "\n");
  }
  ASSERT_TRUE(b.StartServer());
  const std::string sysmav = Value(b.inst.Registry(), mav::RegistryRoot::LocalMachine, "SysmavPassword");
  const std::string elsewhere = b.inst.Path("elsewhere");
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0770), 0);
  ASSERT_EQ(::chown(elsewhere.c_str(), server->pw_uid, server->pw_gid), 0);
  const struct {
    const char* where;
    std::string file;
    bool made;
  } cases[] = {
      {"the server's runtime folder", b.Folder() + "/run/made.fdb", false},
      {"the server's system folder", b.Folder() + "/made.fdb", false},
      {"a folder of the server's user elsewhere", elsewhere + "/made.fdb", false},
      {"B's storage folder", b.inst.Path("storages") + "/made.fdb", true},
  };
  std::string made;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const Outcome created = a.Sql("CREATE DATABASE '" + b.Name(kAddressB) + ":" + c.file +
                                  "' USER 'SYSMAV' PASSWORD '" + sysmav + "';\nDROP DATABASE;\n");
    const bool there = QFile::exists(QString::fromStdString(c.file));
    if (created.code == 0) made += std::string(c.where) + "; ";
    EXPECT_EQ(created.code == 0, c.made) << created.out << created.err;
    EXPECT_FALSE(there);
    if (!c.made)
      EXPECT_NE(created.err.find("is not allowed by server configuration"), std::string::npos) << created.err;
  }
  std::printf("databases made as SYSMAV from A: %s\n", made.c_str());
}

// A password given on standard input that is none (missing, the built-in one, with a control
// character) is refused before anything is laid out.
TEST(JoinedComputers, TheInstallationTakesOnlyAPasswordOnStandardInput) {
  if (::geteuid() != 0) GTEST_SKIP() << "the installation needs root";
  for (const std::string& input : {std::string(), std::string("\n"), std::string(mav::kSysmavBuiltinPassword) + "\n",
                                   std::string("tab\there\n")}) {
    SCOPED_TRACE(input);
    Computer a{QString()};
    const Outcome refused = a.Install({"--sysmav-password-stdin"}, input);
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(refused.err,
              "install.sh: --sysmav-password-stdin needs SYSMAV's password on the first line of standard input: "
              "printable characters, not the built-in one\n");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(a.inst.Prefix())));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(a.inst.Registry())));
  }
}

}  // namespace

namespace {

constexpr char kKeyPath[] = "Software\\MAV\\ArcProgram";

// B's settings name the address other computers reach its server on ("" names none).
void NameAddress(const Computer& b, const std::string& address) {
  const QString file = QString::fromStdString(b.inst.Registry() + "/server-address");
  QFile::remove(file);
  if (address.empty()) return;
  QFile named(file);
  if (named.open(QIODevice::WriteOnly)) named.write(QByteArray::fromStdString(address) + "\n");
}

// B installed, its server on its address (or on loopback for ""); A installed with B's SYSMAV
// password from standard input, its server on loopback: the README's joining steps.
::testing::AssertionResult Join(Computer& a, Computer& b, const std::string& address = kAddressB) {
  const Outcome installedB = b.Install({});
  if (installedB.code != 0) return ::testing::AssertionFailure() << installedB.out << installedB.err;
  NameAddress(b, address);
  if (auto started = b.StartServer(); !started) return started;
  const std::string sysmav = Value(b.inst.Registry(), mav::RegistryRoot::LocalMachine, "SysmavPassword");
  const Outcome installedA = a.Install({"--sysmav-password-stdin"}, sysmav + "\n");
  if (installedA.code != 0) return ::testing::AssertionFailure() << installedA.out << installedA.err;
  return a.StartServer();
}

// A password of Cyrillic letters and every sign a shell or SQL treats of its own, and the same
// padded to 255 and 256 bytes of UTF-8.
std::string Padded(std::string text, size_t bytes) {
  while (text.size() < bytes) text += text.size() + 2 <= bytes ? "ж" : "#";
  return text;
}
const std::string kCyrillic = "пароль Ж'\"\\ ё=#;$`";
const std::string kAt255 = Padded(" ключ Ё№ %s", 255);
const std::string kAt256 = Padded(" ключ Ё№ %s", 256);

}  // namespace

// SYSMAV's password given by every way the installation offers (its standard input, the registry
// tool, the manager's change on B, the set-up script's environment) works in the set-up script and
// every program on both computers, or is refused with the reason before anything changes.
TEST(JoinedComputers, EveryWayOfGivingSysmavAPasswordReachesEveryProgramOrChangesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "namespaces, the installation and the server's user need root";
  if (::getpwnam("firebird") == nullptr) GTEST_SKIP() << "no database server user";
  ASSERT_EQ(kAt255.size(), 255u);
  ASSERT_EQ(kAt256.size(), 256u);
  Computers computers;
  ASSERT_EQ(computers.fault, "");
  Computer a(computers.a), b(computers.b);
  ASSERT_TRUE(Join(a, b));
  const QString atB = QString::fromStdString(b.Name(kAddressB));
  // The set-up script gives both servers what the settings hold; both computers' programs log in.
  const auto everyProgramLogsIn = [&](const std::string& password) {
    for (Computer* computer : {&b, &a}) {
      SCOPED_TRACE(computer == &a ? "A" : "B");
      EXPECT_EQ(Value(computer->inst.Registry(), mav::RegistryRoot::LocalMachine, "SysmavPassword"), password);
      const Outcome set = computer->SetPasswords();
      EXPECT_EQ(set.code, 0) << set.out << set.err;
    }
    for (Computer* computer : {&b, &a}) {
      SCOPED_TRACE(computer == &a ? "A" : "B");
      const Outcome info = computer->Run("bin/mavarc-info", {"--host", atB});
      EXPECT_EQ(info.code, 0) << info.out << info.err;
    }
  };

  enum Way { Installation, RegistryTool, Manager, Environment };
  const struct {
    Way way;
    const std::string& password;
    std::string refusal;
  } cases[] = {
      {Installation, kCyrillic, ""},
      {RegistryTool, kAt255, ""},
      {Manager, kCyrillic, ""},
      {Installation, kAt256,
       "install.sh: --sysmav-password-stdin: SYSMAV's password is refused: it is 256 bytes long, and the programs "
       "send at most 255\n"},
      {RegistryTool, kAt256,
       "mavarc-registry: \"SysmavPassword\" is not written: пароль длиннее 255 байт (256 байт в UTF-8): столько "
       "программы серверу баз данных не передают\n"},
      {Manager, kAt256,
       "Пароль пользователя \"SYSMAV\" не изменён: пароль длиннее 255 байт (256 байт в UTF-8): столько программы "
       "серверу баз данных не передают"},
      {Environment, kAt256,
       "start-firebird: the password for SYSMAV is refused (it is 256 bytes long, and the programs send at most "
       "255); the server is left as it is"},
  };
  std::string taken = Value(b.inst.Registry(), mav::RegistryRoot::LocalMachine, "SysmavPassword");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.way) + " " + std::to_string(c.password.size()) + " bytes");
    Outcome given;
    switch (c.way) {
      case Installation:
        // Each computer's installation takes it, as a computer joining the others does.
        given = b.Install({"--sysmav-password-stdin"}, c.password + "\n");
        if (given.code == 0) given = a.Install({"--sysmav-password-stdin"}, c.password + "\n");
        EXPECT_EQ(given.code, c.refusal.empty() ? 0 : 2);
        break;
      case RegistryTool:
        for (Computer* computer : {&b, &a}) {
          given =
              computer->Run("bin/mavarc-registry", {"set", kKeyPath, "SysmavPassword", "--stdin"}, c.password + "\n");
          if (given.code != 0) break;
        }
        EXPECT_EQ(given.code, c.refusal.empty() ? 0 : 2);
        break;
      case Manager:
        // Root on B names B's server by its address; A then takes it as it joined.
        given = b.Run(MAV_MANAGER_ADD_USER, {}, c.password + "\n\n" + b.Name(kAddressB) + "\n");
        EXPECT_EQ(given.code, 0) << given.err;
        if (c.refusal.empty()) {
          EXPECT_NE(given.out.find("Пароль пользователя \"SYSMAV\" успешно изменён"), std::string::npos) << given.out;
          EXPECT_EQ(Value(b.inst.ServerRegistry(), mav::RegistryRoot::LocalMachine, "SysmavPassword"), c.password);
          given = a.Install({"--sysmav-password-stdin"}, c.password + "\n");
        }
        given.err = given.out;
        break;
      case Environment:
        given = b.SetPasswords({{"MAV_SYSMAV_PASSWORD", c.password}});
        EXPECT_EQ(given.code, 1);
        break;
    }
    if (c.refusal.empty()) {
      EXPECT_EQ(given.code, 0) << given.out << given.err;
      taken = c.password;
    } else {
      EXPECT_NE(given.err.find(c.refusal), std::string::npos) << given.err;
    }
    EXPECT_EQ((given.out + given.err).find(c.password), std::string::npos);
    everyProgramLogsIn(taken);
  }
  // A writer of A through the flat library into B's storage, with the last password taken.
  const std::string folder = b.inst.Path("storages") + "/upA";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder + "/storage")));
  const Outcome demo = a.Run("bin/mavarc-proxy-demo", {QString::fromStdString(b.Name(kAddressB) + ":" + folder)});
  EXPECT_EQ(demo.code, 0) << demo.out << demo.err;
  EXPECT_NE(demo.out.find("alias mavDemo: 1470 records written"), std::string::npos) << demo.out << demo.err;
}

// SYSDBA's own password, set by the registry tool as the README allows or by the set-up script's
// environment: the server takes one that logs in, the package's file then holds it; one the
// programs cannot send changes nothing, and the password before goes on logging in.
TEST(JoinedComputers, SysdbasPasswordChangesOnlyToOneThatLogsIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "namespaces, the installation and the server's user need root";
  if (::getpwnam("firebird") == nullptr) GTEST_SKIP() << "no database server user";
  Computers computers;
  ASSERT_EQ(computers.fault, "");
  Computer a(computers.a), b(computers.b);
  ASSERT_TRUE(Join(a, b));
  std::string taken = Value(b.inst.Registry(), mav::RegistryRoot::ServiceSecrets, "SysdbaPassword");
  ASSERT_TRUE(b.SysdbaLogsIn(taken));
  const struct {
    bool tool;
    const std::string& password;
    std::string refusal;
  } cases[] = {
      {true, kCyrillic, ""},
      {true, kAt255, ""},
      {true, kAt256, "mavarc-registry: \"SysdbaPassword\" is not written: пароль длиннее 255 байт (256 байт в UTF-8)"},
      {false, kAt256, "start-firebird: the password for SYSDBA is refused (it is 256 bytes long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.password.size()) + (c.tool ? " bytes, tool" : " bytes, environment"));
    const std::string before = b.PackageFile();
    Outcome given;
    if (c.tool) {
      given =
          b.Run("bin/mavarc-registry", {"--secrets", "set", kKeyPath, "SysdbaPassword", "--stdin"}, c.password + "\n");
      if (given.code == 0) given = b.SetPasswords();
    } else {
      given = b.SetPasswords({{"MAV_SYSDBA_PASSWORD", c.password}});
    }
    EXPECT_EQ((given.out + given.err).find(c.password), std::string::npos);
    if (c.refusal.empty()) {
      EXPECT_EQ(given.code, 0) << given.out << given.err;
      EXPECT_TRUE(b.SysdbaLogsIn(c.password));
      EXPECT_FALSE(b.SysdbaLogsIn(taken));
      EXPECT_EQ(b.PackageFile().rfind("ISC_USER=sysdba\nISC_PASSWORD=", 0), 0u) << b.PackageFile();
      EXPECT_EQ(mavtest::SourcedPassword(b.PackageFile(), "sh", b.inst.Path("")), c.password);
      taken = c.password;
    } else {
      EXPECT_NE(given.code, 0);
      EXPECT_NE(given.err.find(c.refusal), std::string::npos) << given.err;
      EXPECT_TRUE(b.SysdbaLogsIn(taken));
      EXPECT_EQ(b.PackageFile(), before);
    }
    // SYSMAV goes on: B's programs log in.
    const Outcome info = b.Run("bin/mavarc-info", {"--host", QString::fromStdString(b.Name(kAddressB))});
    EXPECT_EQ(info.code, 0) << info.out << info.err;
  }
}

// B's own programs after B joined: the server still answers on loopback, so "localhost" (the
// programs' default, their aliases and storages) keeps working beside the address; the manager's
// "local" server is B's, and SYSMAV's new password set there goes into B's settings and, carried
// over, to A.
TEST(JoinedComputers, BsOwnProgramsKeepWorkingAfterItJoins) {
  if (::geteuid() != 0) GTEST_SKIP() << "namespaces, the installation and the server's user need root";
  if (::getpwnam("firebird") == nullptr) GTEST_SKIP() << "no database server user";
  Computers computers;
  ASSERT_EQ(computers.fault, "");
  Computer a(computers.a), b(computers.b);
  ASSERT_TRUE(Join(a, b));

  const Outcome info = b.RunHere("bin/mavarc-info", {});
  EXPECT_EQ(info.code, 0) << info.out << info.err;
  EXPECT_NE(info.out.find("Firebird server localhost: "), std::string::npos) << info.out << info.err;
  // The demo's own storage in B's storage folder through "localhost", then again by its alias.
  const Outcome made = b.RunHere("bin/mavarc-proxy-demo", {});
  EXPECT_EQ(made.code, 0) << made.out << made.err;
  EXPECT_NE(made.out.find("alias mavDemo: 1470 records written"), std::string::npos) << made.out << made.err;
  EXPECT_NE(made.out.find("\nevent "), std::string::npos) << made.out;
  const Outcome again = b.RunHere("bin/mavarc-proxy-demo", {"--alias", "mavDemo"});
  EXPECT_EQ(again.code, 0) << again.out << again.err;

  // The manager's local server: its change is kept in B's settings.
  const Outcome changed = b.RunHere(MAV_MANAGER_ADD_USER, {}, kCyrillic + "\n");
  EXPECT_NE(changed.out.find("Пароль пользователя \"SYSMAV\" успешно изменён"), std::string::npos)
      << changed.out << changed.err;
  EXPECT_EQ(Value(b.inst.Registry(), mav::RegistryRoot::LocalMachine, "SysmavPassword"), kCyrillic);
  EXPECT_EQ(Value(b.inst.ServerRegistry(), mav::RegistryRoot::LocalMachine, "SysmavPassword"), kCyrillic);
  // The set-up script keeps it; A takes it as it joined, and its programs go on reaching B.
  const Outcome kept = b.SetPasswords();
  EXPECT_EQ(kept.code, 0) << kept.out << kept.err;
  const Outcome joined = a.Install({"--sysmav-password-stdin"}, kCyrillic + "\n");
  ASSERT_EQ(joined.code, 0) << joined.out << joined.err;
  EXPECT_EQ(a.SetPasswords().code, 0);
  for (Computer* computer : {&a, &b}) {
    const Outcome reached = computer->Run("bin/mavarc-info", {"--host", QString::fromStdString(b.Name(kAddressB))});
    EXPECT_EQ(reached.code, 0) << reached.out << reached.err;
  }
  const Outcome local = b.RunHere("bin/mavarc-proxy-demo", {"--alias", "mavDemo"});
  EXPECT_EQ(local.code, 0) << local.out << local.err;
}

namespace {

// A listener of python3 on an address and the ports after it (words "mav-server-relay" aside):
// prints "listening <pid>" once it listens on all (its pid as its computer sees it), "refused"
// when a port is taken.
constexpr char kListener[] = R"(import os, socket, sys, time
words = [w for w in sys.argv[1:] if w != "mav-server-relay"]
held = []
for port in words[1:]:
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind((words[0], int(port)))
        s.listen()
    except OSError:
        print("refused", flush=True)
        sys.exit(1)
    held.append(s)
print("listening", os.getpid(), flush=True)
time.sleep(600)
)";

// The first line a started program prints ("" when it ends first or says nothing in the bound).
std::string FirstLine(QProcess& p) {
  std::string text;
  mav::test::WaitFor(
      [&] {
        text += p.readAllStandardOutput().toStdString();
        return text.find('\n') != std::string::npos || p.state() == QProcess::NotRunning;
      },
      mav::test::kEventWaitMs);
  return text.substr(0, text.find('\n'));
}

// Whether A's programs log in to B's server at the address, with A's settings.
::testing::AssertionResult ALogsInAt(const Computer& a, const Computer& b, const std::string& address) {
  const Outcome info = a.Run("bin/mavarc-info", {"--host", QString::fromStdString(b.Name(address))});
  if (info.code == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "A's login at " << address << ": " << info.out << info.err;
}

// Whether B's own programs reach B's server through "localhost".
::testing::AssertionResult BsProgramsWork(const Computer& b) {
  const Outcome info = b.RunHere("bin/mavarc-info", {});
  if (info.code == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "B's own program: " << info.out << info.err;
}

// A setting of the computer's server configuration as the set-up script wrote it.
std::string ConfValue(const Computer& c, const std::string& key) {
  std::string value;
  for (const QString& line : QString::fromStdString(ReadText(c.Folder() + "/firebird.conf")).split('\n'))
    if (line.section('=', 0, 0).trimmed() == QString::fromStdString(key))
      value = line.section('=', 1).trimmed().toStdString();
  return value;
}

}  // namespace

// Every change of the address B names for other computers takes one run of the set-up script,
// whatever it was before (loopback, an address, every address, another address, and back), and
// leaves nothing listening where the server no longer answers: the server itself listens, on every
// address once an address is named (B's own programs reach it on 127.0.0.1), on 127.0.0.1 alone
// without one. The relay an earlier version ran on the address is ended at the upgrade's first run.
TEST(JoinedComputers, EveryChangeOfBsAddressTakesOneRunOfTheSetUpScript) {
  if (::geteuid() != 0) GTEST_SKIP() << "namespaces, the installation and the server's user need root";
  if (::getpwnam("firebird") == nullptr) GTEST_SKIP() << "no database server user";
  Computers computers;
  ASSERT_EQ(computers.fault, "");
  Computer a(computers.a), b(computers.b);
  ASSERT_TRUE(Join(a, b, ""));
  const std::string port = std::to_string(b.Port());

  // The earlier version's state: its relay (python3 as the server's user, marked as it marked it,
  // its pid file in the server's runtime folder) on B's address, the server on loopback.
  QProcess relay;
  mavtest::Ended relayEnded{relay};
  b.StartInside(
      relay,
      {"bash", "-c", "echo $$ > \"$1\" && exec /usr/bin/python3 -c \"$2\" mav-server-relay \"$3\" \"$4\" \"$5\"",
       "relay", QString::fromStdString(b.Folder() + "/run/mav-relay.pid"), kListener, kAddressB,
       QString::fromStdString(port), kAuxPort},
      "firebird");
  ASSERT_EQ(FirstLine(relay).rfind("listening ", 0), 0u);

  const struct {
    std::string named;    // the address B's settings name ("" none)
    std::string reached;  // where A logs in ("" nowhere)
    std::string listens;  // where the server listens
  } steps[] = {
      {kAddressB, kAddressB, "0.0.0.0"},
      {"0.0.0.0", kAddressB, "0.0.0.0"},
      {kAddressB2, kAddressB2, "0.0.0.0"},
      {kAddressB, kAddressB, "0.0.0.0"},
      {"127.0.0.1", "", "127.0.0.1"},
      {"0.0.0.0", kAddressB2, "0.0.0.0"},
      {"", "", "127.0.0.1"},
  };
  bool first = true;
  for (const auto& step : steps) {
    SCOPED_TRACE("named [" + step.named + "]");
    NameAddress(b, step.named);
    const Outcome run = b.StartFirebird();
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Firebird is running on "), std::string::npos) << run.out;
    if (first) {
      EXPECT_TRUE(relay.waitForFinished(mav::test::kEventWaitMs)) << "the earlier version's relay still runs";
      EXPECT_FALSE(QFile::exists(QString::fromStdString(b.Folder() + "/run/mav-relay.pid")));
      EXPECT_NE(run.err.find("ended the relay of an earlier version"), std::string::npos) << run.err;
      first = false;
    }
    EXPECT_EQ(b.Listeners(), step.listens + ":" + port + " /usr/sbin/firebird\n");
    EXPECT_TRUE(BsProgramsWork(b));
    if (!step.reached.empty()) {
      EXPECT_TRUE(ALogsInAt(a, b, step.reached));
    }
    if (step.listens == "127.0.0.1") {
      for (const char* address : {kAddressB, kAddressB2}) EXPECT_FALSE(a.Reaches(address, b.Port())) << address;
    }
  }
}

// B's address comes back with its server however the server starts: by its unit's command after
// the server alone stopped, and after a reboot (every process of B gone, its runtime folder
// emptied); the set-up script run again then, as the README's step, keeps it so.
TEST(JoinedComputers, BsAddressComesBackWithItsServerHoweverItStarts) {
  if (::geteuid() != 0) GTEST_SKIP() << "namespaces, the installation and the server's user need root";
  if (::getpwnam("firebird") == nullptr) GTEST_SKIP() << "no database server user";
  Computers computers;
  ASSERT_EQ(computers.fault, "");
  Computer a(computers.a), b(computers.b);
  ASSERT_TRUE(Join(a, b));
  const Outcome step = b.StartFirebird();
  ASSERT_EQ(step.code, 0) << step.out << step.err;
  const std::string listening = "0.0.0.0:" + std::to_string(b.Port()) + " /usr/sbin/firebird\n";
  for (const bool reboot : {false, true}) {
    SCOPED_TRACE(reboot ? "a reboot" : "the unit's restart");
    ASSERT_TRUE(b.RestartByUnit(reboot));
    EXPECT_EQ(b.Listeners(), listening);
    EXPECT_TRUE(ALogsInAt(a, b, kAddressB));
    EXPECT_TRUE(BsProgramsWork(b));
  }
  const Outcome again = b.StartFirebird();
  EXPECT_EQ(again.code, 0) << again.out << again.err;
  EXPECT_EQ(b.Listeners(), listening);
  EXPECT_TRUE(ALogsInAt(a, b, kAddressB));
  EXPECT_TRUE(BsProgramsWork(b));
}

namespace {

// SQL given to isql-fb in B as SYSMAV on a database of B's server through loopback.
Outcome SqlInB(const Computer& b, const std::string& database, const std::string& sql) {
  const std::string sysmav = Value(b.inst.Registry(), mav::RegistryRoot::LocalMachine, "SysmavPassword");
  return b.Sql("CONNECT '" + b.Name("127.0.0.1") + ":" + database + "' USER 'SYSMAV' PASSWORD '" + sysmav + "';\n" +
               sql);
}

// The attachments of other programs to a database of B's server.
int AttachmentsInB(const Computer& b, const std::string& database) {
  const Outcome counted = SqlInB(b, database,
                                 "SELECT 'attachments', COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> "
                                 "CURRENT_CONNECTION AND MON$REMOTE_PROTOCOL IS NOT NULL;\n");
  const size_t at = counted.out.find("attachments");
  return at == std::string::npos ? -1 : std::atoi(counted.out.c_str() + at + 11);
}

}  // namespace

// A client of A that vanishes without a word (A's network gone: no FIN, no RST) while it holds a
// transaction open on B's server is gone from the server within B's keepalive time (the server's
// own keepalive: the kernel's settings, here 2 s and 2 probes 1 s apart): its attachment ends and
// the rows it held are free for B's writers.
TEST(JoinedComputers, AClientThatVanishesIsGoneFromBsServerWithinTheKeepaliveTime) {
  if (::geteuid() != 0) GTEST_SKIP() << "namespaces, the installation and the server's user need root";
  if (::getpwnam("firebird") == nullptr) GTEST_SKIP() << "no database server user";
  Computers computers;
  ASSERT_EQ(computers.fault, "");
  Computer a(computers.a), b(computers.b);
  ASSERT_TRUE(Join(a, b));
  const Outcome step = b.StartFirebird();
  ASSERT_EQ(step.code, 0) << step.out << step.err;
  const Outcome keepalive = Ip({"netns", "exec", computers.b, "sysctl", "-w", "net.ipv4.tcp_keepalive_time=2",
                                "net.ipv4.tcp_keepalive_intvl=1", "net.ipv4.tcp_keepalive_probes=2"});
  ASSERT_EQ(keepalive.code, 0) << keepalive.err;
  const std::string sysmav = Value(a.inst.Registry(), mav::RegistryRoot::LocalMachine, "SysmavPassword");
  const std::string database = b.inst.Path("storages") + "/vanishing.fdb";
  const std::string atB = b.Name(kAddressB) + ":" + database;
  const Outcome made = a.Sql("CREATE DATABASE '" + atB + "' USER 'SYSMAV' PASSWORD '" + sysmav +
                             "';\nCREATE TABLE T (ID INTEGER PRIMARY KEY);\nCOMMIT;\n");
  ASSERT_EQ(made.code, 0) << made.out << made.err;

  // A's client inserts a row and keeps its transaction open.
  QProcess client;
  mavtest::Ended clientEnded{client};
  client.start("ip", {"netns", "exec", computers.a, "isql-fb", "-q"});
  const std::string holding =
      "CONNECT '" + atB + "' USER 'SYSMAV' PASSWORD '" + sysmav + "';\nINSERT INTO T VALUES (1);\n";
  client.write(holding.data(), static_cast<qint64>(holding.size()));
  // B's reader that waits for no row: refused while an open transaction holds one.
  const auto held = [&] {
    return SqlInB(b, database,
                  "SET TRANSACTION READ ONLY NO WAIT ISOLATION LEVEL READ COMMITTED NO RECORD_VERSION;\n"
                  "SELECT COUNT(*) FROM T;\n")
               .code != 0;
  };
  const auto attachments = [&] { return AttachmentsInB(b, database); };
  ASSERT_TRUE(mav::test::WaitFor(held, mav::test::kEventWaitMs)) << "A's client holds no row";
  ASSERT_EQ(attachments(), 1);

  // A's network goes: nothing of it reaches B any more, and B hears no end.
  const Outcome cut = Ip({"-n", computers.a, "route", "add", "blackhole", QString(kAddressB) + "/32"});
  ASSERT_EQ(cut.code, 0) << cut.err;
  QElapsedTimer gone;
  gone.start();
  EXPECT_TRUE(mav::test::WaitFor([&] { return attachments() == 0; }, mav::test::kEventWaitMs))
      << "A's attachment is still on B's server";
  std::printf("A's vanished client gone from B's server after %.1f s (keepalive 2 s + 2 x 1 s)\n",
              gone.elapsed() / 1000.0);
  EXPECT_FALSE(held());
  const Outcome written = SqlInB(b, database, "SET TRANSACTION NO WAIT;\nINSERT INTO T VALUES (1);\nCOMMIT;\n");
  EXPECT_EQ(written.code, 0) << written.out << written.err;
}

// A port B's server is to listen on, taken by a user of no group, is told with the process that
// holds it, and the set-up script ends non-zero with nothing changed: B's server goes on answering
// on loopback. Once the port is free the same step works, and while the server listens there no
// user can take its port on B's addresses.
TEST(JoinedComputers, APortTakenWhereBsServerIsToListenIsToldAndChangesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "namespaces, the installation and the server's user need root";
  if (::getpwnam("firebird") == nullptr || ::getpwnam("nobody") == nullptr) GTEST_SKIP() << "no server user or nobody";
  Computers computers;
  ASSERT_EQ(computers.fault, "");
  Computer a(computers.a), b(computers.b);
  ASSERT_TRUE(Join(a, b, ""));
  const std::string port = std::to_string(b.Port());
  const std::string loopback = "127.0.0.1:" + port + " /usr/sbin/firebird\n";
  const struct {
    const char* address;
    std::string port;
  } taken[] = {{kAddressB, port}, {"0.0.0.0", kAuxPort}, {"127.0.0.1", kAuxPort}};
  for (const auto& t : taken) {
    SCOPED_TRACE(std::string(t.address) + ":" + t.port);
    QProcess thief;
    mavtest::Ended thiefEnded{thief};
    b.StartInside(thief, {"/usr/bin/python3", "-c", kListener, t.address, QString::fromStdString(t.port)}, "nobody");
    const std::string listening = FirstLine(thief);
    ASSERT_EQ(listening.rfind("listening ", 0), 0u) << listening;
    NameAddress(b, kAddressB);
    const Outcome refused = b.StartFirebird();
    EXPECT_EQ(refused.code, 1) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("start-firebird: port " + t.port + " on " + t.address + " is taken by process " +
                               listening.substr(10) + " (user nobody, program /usr/bin/python3"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.out.find("Firebird is running"), std::string::npos) << refused.out;
    EXPECT_EQ(ConfValue(b, "RemoteBindAddress"), "127.0.0.1");
    EXPECT_NE(b.Listeners().find(loopback), std::string::npos) << b.Listeners();
    EXPECT_TRUE(BsProgramsWork(b));
    NameAddress(b, "");
  }

  NameAddress(b, kAddressB);
  const Outcome step = b.StartFirebird();
  ASSERT_EQ(step.code, 0) << step.out << step.err;
  EXPECT_TRUE(ALogsInAt(a, b, kAddressB));
  for (const char* address : {kAddressB, kAddressB2, "127.0.0.1", "0.0.0.0"}) {
    SCOPED_TRACE(address);
    QProcess thief;
    mavtest::Ended thiefEnded{thief};
    b.StartInside(thief, {"/usr/bin/python3", "-c", kListener, address, QString::fromStdString(port)}, "nobody");
    EXPECT_EQ(FirstLine(thief), "refused");
  }
}

// An upgrade onto a server that made and opened databases anywhere: the installation names the
// storages its users' aliases name outside the storage folders, and the set-up script every storage
// the installation knows there (one the server has open, one an alias names), with what to do,
// before the server starts with their restriction; while the server has one open it restarts
// nothing (the program using it goes on) unless the administrator says so.
TEST(JoinedComputers, AnUpgradeNamesStoragesOutsideTheStorageFoldersAndRestartsNothingUnderTheirWriters) {
  if (::geteuid() != 0) GTEST_SKIP() << "namespaces, the installation and the server's user need root";
  if (::getpwnam("firebird") == nullptr) GTEST_SKIP() << "no database server user";
  Computers computers;
  ASSERT_EQ(computers.fault, "");
  Computer b(computers.b);
  const Outcome installed = b.Install({});
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  ASSERT_TRUE(b.StartServer());
  // The earlier version's server, which kept no folders of its own, started by its unit; root's
  // demo made its storage in a folder of root's under the alias "mavDemo".
  ASSERT_EQ(b.InScript("sed -i '/DatabaseAccess/d' \"$conf\"").code, 0);
  ASSERT_TRUE(b.RestartByUnit(false));
  const std::string outside = b.inst.Path("srv-arch");
  const Outcome made = b.RunHere("bin/mavarc-proxy-demo", {QString::fromStdString(outside)});
  ASSERT_EQ(made.code, 0) << made.out << made.err;
  const std::string storage = outside + "/storage";
  const std::string named = "start-firebird: the storage in " + storage + " (";
  const std::string todo = "(bash scripts/install.sh --storage-folder \"" + storage + "\")";
  const std::string byAlias =
      "the storage in " + storage + " (alias \"mavDemo\" of " + b.inst.Registry() + "/HKCU.reg)";
  // The upgrade's installation names it already.
  const Outcome upgraded = b.Install({});
  EXPECT_EQ(upgraded.code, 0) << upgraded.out << upgraded.err;
  EXPECT_NE(upgraded.err.find("install.sh: " + byAlias), std::string::npos) << upgraded.err;
  EXPECT_NE(upgraded.err.find(todo), std::string::npos) << upgraded.err;

  // A program has it open, in a transaction of its own.
  const std::string sysmav = Value(b.inst.Registry(), mav::RegistryRoot::LocalMachine, "SysmavPassword");
  QProcess writer;
  mavtest::Ended writerEnded{writer};
  writer.start("ip", {"netns", "exec", computers.b, "isql-fb", "-q"});
  const std::string open = "CONNECT '" + b.Name("127.0.0.1") + ":" + storage + "/mavArcStorage.gdb' USER 'SYSMAV' " +
                           "PASSWORD '" + sysmav + "';\nSELECT COUNT(*) FROM RDB$DATABASE;\n";
  writer.write(open.data(), static_cast<qint64>(open.size()));
  const auto opened = [&] { return AttachmentsInB(b, storage + "/mavArcStorage.gdb") == 1; };
  ASSERT_TRUE(mav::test::WaitFor(opened, mav::test::kEventWaitMs));
  const pid_t engine = b.Engine();
  const Outcome kept = b.StartFirebird();
  EXPECT_EQ(kept.code, 1) << kept.out << kept.err;
  EXPECT_NE(kept.err.find(named + "the server has it open)"), std::string::npos) << kept.err;
  EXPECT_NE(kept.err.find(todo), std::string::npos) << kept.err;
  EXPECT_NE(kept.err.find("bash scripts/start-firebird.sh --restart-under-writers"), std::string::npos) << kept.err;
  EXPECT_EQ(b.Engine(), engine);
  EXPECT_EQ(ConfValue(b, "DatabaseAccess"), "");
  EXPECT_TRUE(opened());
  const Outcome still = b.RunHere("bin/mavarc-proxy-demo", {"--alias", "mavDemo"});
  EXPECT_EQ(still.code, 0) << still.out << still.err;

  // Told to, it restarts; the storage it named is then refused.
  const Outcome told = b.StartFirebird({"--restart-under-writers"});
  EXPECT_EQ(told.code, 0) << told.out << told.err;
  EXPECT_NE(told.err.find(named), std::string::npos) << told.err;
  EXPECT_NE(b.Engine(), engine);
  EXPECT_EQ(ConfValue(b, "DatabaseAccess").rfind("Restrict ", 0), 0u);
  const Outcome refused = b.RunHere("bin/mavarc-proxy-demo", {"--alias", "mavDemo"});
  EXPECT_NE(refused.code, 0);
  EXPECT_NE((refused.out + refused.err).find("is not allowed by server configuration"), std::string::npos)
      << refused.out << refused.err;

  // With no program on it, every run names it by its alias and goes on.
  const Outcome plain = b.StartFirebird();
  EXPECT_EQ(plain.code, 0) << plain.out << plain.err;
  EXPECT_NE(plain.err.find("start-firebird: " + byAlias), std::string::npos) << plain.err;
  EXPECT_NE(plain.err.find(todo), std::string::npos) << plain.err;
}
