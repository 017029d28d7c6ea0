// An installation's database users and folders: the installation draws passwords of its own, the
// set-up script gives them to the server (a server of the test's own, on its own port, as the
// package made it), after which the built-in ones open nothing while an operator's program logs
// in; a storage folder that others than root can change is neither taken by the installation nor,
// at the time of a call, by the server's file functions.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "catalogue/aliases.h"
#include "db/database.h"
#include "db/query.h"
#include "db/transaction.h"
#include "db_fixture.h"
#include "event_loop.h"
#include "installation.h"
#include "own_server.h"
#include "platform/builtin_passwords.h"
#include "platform/registry.h"
#include "registry_fixture.h"
#include "script_server.h"
#include "storage/arc_common.h"
#include "test_paths.h"

namespace {

using mav::test::OwnServer;
using mavtest::Installation;
using mavtest::Outcome;
using mavtest::ReadText;
using mavtest::ScriptServer;
using mavtest::TestUser;
using mavtest::Value;

constexpr char kKey[] = "Software\\MAV\\ArcProgram";
// SYSDBA's password as the package generated it.
constexpr char kPackagePassword[] = "pkgGenerated7";

void SetValue(const std::string& folder, mav::RegistryRoot root, const char* name, const std::string& value) {
  mavtest::ScopedEnv registry{"MAV_REGISTRY_DIR", folder.c_str()};
  mav::Registry::OpenKey(root, kKey, true)->WriteString(name, value);
}

// Whether a user logs in to a database of the server with a password.
bool LogsIn(const OwnServer& server, const std::string& database, const std::string& user,
            const std::string& password) {
  try {
    mav::db::Database db;
    db.Attach(server.Name(database), mav::db::ConnectParams{user, password, "", "UTF8"});
    return true;
  } catch (const std::exception&) {
    return false;  // the server refused the login: what the caller asks about
  }
}

// What the programs of a user started end before his user goes.
struct EndPrograms {
  std::string prefix;
  ~EndPrograms() {
    for (const auto& [pid, exe] : mavtest::ProcessesUnder(prefix)) ::kill(pid, SIGKILL);
  }
};

class InstalledSecrets : public ::testing::Test {
protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the installation and the server's user need root";
    if (::getpwnam("firebird") == nullptr) GTEST_SKIP() << "no database server user";
    // The server's user reaches the installation's folders, as it would under / .
    ::chmod(inst.dir.path().toLocal8Bit().constData(), 0755);
  }
  void TearDown() override {
    for (const auto& [pid, exe] : mavtest::ProcessesUnder(inst.Prefix())) ::kill(pid, SIGKILL);
  }
  // The installation's environment without the shared server's passwords: its programs take the
  // installation's own, and a client's "localhost:" is the server of the test's own.
  QProcessEnvironment Installed(const OwnServer& server) const {
    QProcessEnvironment env = inst.Environment();
    env.remove("MAV_SYSMAV_PASSWORD");
    env.remove("MAV_SYSDBA_PASSWORD");
    env.insert("FIREBIRD", QString::fromStdString(server.Folder()));
    return env;
  }
  Outcome Run(QProcess& p) const {
    Outcome run;
    if (p.waitForFinished(120000)) run.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = p.readAllStandardOutput().toStdString();
    run.err = p.readAllStandardError().toStdString();
    return run;
  }
  Outcome As(const std::string& user, const QProcessEnvironment& env, const QString& program, const QStringList& words,
             const std::string& input = {}) {
    QProcess p;
    mavtest::StartAs(p, user, program, words, env);
    p.write(input.data(), static_cast<qint64>(input.size()));
    p.closeWriteChannel();
    return Run(p);
  }
  // A user's session on the installation: his own home, settings (the machine's are the
  // installation's) and runtime folder, in a folder of the installation's named by sub.
  QProcessEnvironment Session(const OwnServer& server, const TestUser& user, const std::string& sub) const {
    const passwd who = *::getpwnam(user.name.c_str());
    const std::string home = inst.Path(sub), registry = home + "/etc", run = home + "/run";
    for (const std::string& folder : {home, registry, run}) {
      EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
      EXPECT_EQ(::chown(folder.c_str(), who.pw_uid, who.pw_gid), 0);
    }
    EXPECT_EQ(::symlink((inst.Registry() + "/HKLM.reg").c_str(), (registry + "/HKLM.reg").c_str()), 0);
    QProcessEnvironment env = Installed(server);
    env.insert("HOME", QString::fromStdString(home));
    env.insert("MAV_REGISTRY_DIR", QString::fromStdString(registry));
    env.insert("MAV_RUNTIME_DIR", QString::fromStdString(run));
    env.insert("MAV_LOCK_DIR", QString::fromStdString(run));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
  }
  // What the set-up script does with the passwords, on the server of the test's own: its scratch
  // database and the package's password file are the server's and the test's; withoutBuild, no
  // build's registry tool is there to read the settings with.
  Outcome ApplyPasswords(const OwnServer& server, bool withoutBuild = false) {
    QProcess p;
    QProcessEnvironment env = Installed(server);
    if (withoutBuild) env.insert("BUILD_DIR", QString::fromStdString(inst.Path("no-build")));
    p.setProcessEnvironment(env);
    p.start("bash", {"-c",
                     "source \"$1\" && fb_address=127.0.0.1/$2 && pwfile=$3 && admin_db=$4 && wanted_passwords && "
                     "set_passwords",
                     "start-firebird", QString::fromUtf8(MAV_SOURCE_DIR) + "/scripts/start-firebird.sh",
                     QString::number(server.Port()), QString::fromStdString(PackageFile()),
                     QString::fromStdString(server.Folder() + "/mavsetup.fdb")});
    return Run(p);
  }
  std::string PackageFile() const { return inst.Path("SYSDBA.password"); }
  //! Installs, starts a server of the test's own as the package leaves it and gives it the
  //! installation's passwords as the set-up script does; the server is Server().
  void InstallWithServer() {
    const Outcome installed = inst.Script({QString::fromStdString(inst.Prefix())});
    ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
    ASSERT_NO_FATAL_FAILURE(WritePackageFile());
    server_ =
        std::make_unique<OwnServer>(inst.Path("server"), inst.ServerRegistry(), inst.Path("udf"), kPackagePassword);
    ASSERT_TRUE(server_->Ok()) << server_->Output();
    const Outcome applied = ApplyPasswords(*server_);
    ASSERT_EQ(applied.code, 0) << applied.out << applied.err;
  }
  OwnServer& Server() { return *server_; }
  // The package's password file, as the package leaves it beside a server with its SYSDBA.
  void WritePackageFile() const {
    QFile file(QString::fromStdString(PackageFile()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("# Password for firebird SYSDBA user\nISC_USER=sysdba\nISC_PASSWORD=\"") + kPackagePassword +
               "\"\n");
    file.close();
    ::chmod(PackageFile().c_str(), 0600);
  }

  Installation inst;
  std::unique_ptr<OwnServer> server_;
};

TEST_F(InstalledSecrets, TheBuiltInPasswordsOpenNothingAndAnOperatorsProgramLogsIn) {
  const Outcome installed = inst.Script({QString::fromStdString(inst.Prefix())});
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  const std::string sysmav = Value(inst.Registry(), mav::RegistryRoot::LocalMachine, "SysmavPassword");
  const std::string sysdba = Value(inst.Registry(), mav::RegistryRoot::ServiceSecrets, "SysdbaPassword");
  for (const std::string& password : {sysmav, sysdba}) {
    EXPECT_GE(password.size(), 32u);
    EXPECT_TRUE(std::all_of(password.begin(), password.end(), [](char c) { return std::isalnum(c); })) << password;
    EXPECT_EQ(installed.out.find(password), std::string::npos);
    EXPECT_EQ(installed.err.find(password), std::string::npos);
  }
  EXPECT_NE(sysmav, sysdba);
  EXPECT_EQ(Value(inst.Registry(), mav::RegistryRoot::LocalMachine, "SysdbaPassword"), "");
  // The manager the server starts reads the server's registry.
  EXPECT_EQ(Value(inst.ServerRegistry(), mav::RegistryRoot::LocalMachine, "SysmavPassword"), sysmav);

  // Run again, the installation keeps them.
  const Outcome again = inst.Script({QString::fromStdString(inst.Prefix())});
  ASSERT_EQ(again.code, 0) << again.out << again.err;
  EXPECT_EQ(Value(inst.Registry(), mav::RegistryRoot::LocalMachine, "SysmavPassword"), sysmav);
  EXPECT_EQ(Value(inst.Registry(), mav::RegistryRoot::ServiceSecrets, "SysdbaPassword"), sysdba);
  EXPECT_EQ(Value(inst.ServerRegistry(), mav::RegistryRoot::LocalMachine, "SysmavPassword"), sysmav);
  EXPECT_EQ(again.out.find("gave the database user"), std::string::npos) << again.out;

  // The server as the package left it: SYSDBA with its generated password, kept in its file.
  ASSERT_NO_FATAL_FAILURE(WritePackageFile());
  OwnServer server(inst.Path("server"), inst.ServerRegistry(), inst.Path("udf"), kPackagePassword);
  ASSERT_TRUE(server.Ok()) << server.Output();
  const Outcome applied = ApplyPasswords(server);
  ASSERT_EQ(applied.code, 0) << applied.out << applied.err;
  for (const std::string& password : {sysmav, sysdba})
    EXPECT_EQ((applied.out + applied.err).find(password), std::string::npos);
  EXPECT_NE(ReadText(PackageFile()).find("ISC_PASSWORD=\"" + sysdba + "\"\n"), std::string::npos);

  // An operator's program logs in as the installation's SYSMAV, with what it reads from the
  // machine's settings.
  TestUser op(inst, {"mav-operators"}), outsider(inst, {}, "o");
  ASSERT_TRUE(op.created && outsider.created);
  const Outcome info = As(op.name, Installed(server), MAV_INFO, {"--host", "localhost"});
  EXPECT_EQ(info.code, 0) << info.out << info.err;
  EXPECT_NE(info.out.find("Firebird server localhost: "), std::string::npos) << info.out << info.err;
  // A database of SYSMAV's, in the character set of a storage.
  const std::string database = inst.Path("storages") + "/sysmav.gdb";
  {
    mav::db::Database db;
    db.Create(server.Name(database), mav::db::ConnectParams{"SYSMAV", sysmav, "", "UTF8"}, 16384, "WIN1251");
  }

  // The user outside the operators, with the public passwords (and the package's, replaced), is
  // refused; the installation's open the database.
  const struct {
    const char* user;
    std::string password;
    bool opens;
  } logins[] = {{"SYSMAV", mav::kSysmavBuiltinPassword, false},
                {"SYSDBA", mav::kSysdbaDefaultPassword, false},
                {"SYSDBA", kPackagePassword, false},
                {"SYSMAV", sysmav, true},
                {"SYSDBA", sysdba, true}};
  for (const auto& login : logins) {
    SCOPED_TRACE(login.user);
    EXPECT_EQ(LogsIn(server, database, login.user, login.password), login.opens);
    if (login.opens) continue;
    const std::string sql = "SELECT COUNT(*) FROM RDB$RELATIONS;\n";
    QProcess isql;
    mavtest::StartAs(isql, outsider.name, "isql-fb",
                     {"-q", "-b", "-user", login.user, "-password", QString::fromStdString(login.password),
                      QString::fromStdString(server.Name(database))});
    isql.write(sql.data(), static_cast<qint64>(sql.size()));
    isql.closeWriteChannel();
    const Outcome tried = Run(isql);
    EXPECT_NE(tried.code, 0) << tried.out;
    EXPECT_NE((tried.out + tried.err).find("password are not defined"), std::string::npos) << tried.out << tried.err;
  }
  EXPECT_NE(As(outsider.name, Installed(server), MAV_REGISTRY_TOOL, {"get", kKey, "SysmavPassword"}).code, 0);
}

// The operators' path with the installation's passwords applied: an operator's demo makes a
// storage and writes a day into it, the viewer's layers list and open it, the operator's HdaGate
// reads it back, and a server function starts the installation's manager as the server's user.
TEST_F(InstalledSecrets, TheOperatorsPathWorksWithTheInstallationsPasswords) {
  const Outcome installed = inst.Script({QString::fromStdString(inst.Prefix())});
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  const std::string sysmav = Value(inst.Registry(), mav::RegistryRoot::LocalMachine, "SysmavPassword");
  ASSERT_NE(sysmav, "");
  ASSERT_NO_FATAL_FAILURE(WritePackageFile());
  OwnServer server(inst.Path("server"), inst.ServerRegistry(), inst.Path("udf"), kPackagePassword);
  ASSERT_TRUE(server.Ok()) << server.Output();
  const Outcome applied = ApplyPasswords(server);
  ASSERT_EQ(applied.code, 0) << applied.out << applied.err;

  // The operator's own folder: the machine's settings are the installation's, the user's own
  // settings and runtime folder are his.
  TestUser op(inst, {"mav-operators"});
  ASSERT_TRUE(op.created);
  const QProcessEnvironment env = Session(server, op, "home");
  ASSERT_FALSE(HasFailure());
  const std::string registry = env.value("MAV_REGISTRY_DIR").toStdString();
  // What the operator started ends before his user goes.
  EndPrograms endPrograms{inst.Prefix()};

  // A storage made in the storages' folder and a day written into it by the installed demo.
  const std::string folder = inst.Path("storages") + "/operator";
  const std::string database = folder + "/storage/" + mavArc::mavArcDefaultDatabaseFile;
  const Outcome demo = As(op.name, env, QString::fromStdString(inst.Prefix() + "/bin/mavarc-proxy-demo"),
                          {QString::fromStdString(folder)});
  ASSERT_EQ(demo.code, 0) << demo.out << demo.err;
  EXPECT_NE(demo.out.find("alias mavDemo: 1470 records written"), std::string::npos) << demo.out << demo.err;
  // What the demo read back of it.
  EXPECT_NE(demo.out.find("\nevent "), std::string::npos) << demo.out;

  // The viewer's layers, with the operator's settings: the storage in the list of storages opens
  // with the installation's SYSMAV and has the demo's events.
  {
    mavtest::ScopedEnv settings{"MAV_REGISTRY_DIR", registry.c_str()};
    mavtest::ScopedEnv noTestPassword{"MAV_SYSMAV_PASSWORD", nullptr};
    EXPECT_EQ(mav::test::SysmavParams().password, sysmav);
    mavArc::TmavArcListAliases aliases(nullptr);
    aliases.Reload();
    ASSERT_NE(aliases.GetAliasOverName("mavDemo"), nullptr);
    mav::db::Database db;
    db.Attach(server.Name(database), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    q.ExecQuery("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING WITH 'mavD_EV_'");
    ASSERT_TRUE(q.Fetch());
    EXPECT_GE(q.Fields(0).AsInt(), 1);
  }

  // The operator's HdaGate serves the storage; his hdagate-client reads its events.
  QProcess gate;
  mavtest::Ended endGate{gate};
  mavtest::StartAs(gate, op.name, QString::fromStdString(inst.Prefix() + "/Bin/HdaGate/HdaGate"),
                   {"setarchname", "mavDemo"}, env);
  const QString socket = env.value("MAV_RUNTIME_DIR") + "/HdaGate";
  ASSERT_TRUE(mav::test::WaitFor([&] { return QFile::exists(socket); }, mav::test::kEventWaitMs))
      << gate.readAllStandardError().toStdString();
  Outcome read;
  EXPECT_TRUE(mav::test::WaitFor(
      [&] {
        read = As(op.name, env, QString::fromStdString(inst.Prefix() + "/bin/hdagate-client"),
                  {socket, "--browse", "E", "--read", "NOW-3D", "NOW", "E\\ZV-1"});
        return read.code == 0 && read.out.find("\nvalue ") != std::string::npos;
      },
      mav::test::kEventWaitMs))
      << read.out << read.err;
  EXPECT_NE(read.out.find("leaf ZV-1"), std::string::npos) << read.out;

  // A manager request through the server's function, declared in the storage by its SYSMAV,
  // starts the installation's manager as the server's user.
  const std::string guid = "{0B6C1F2E-7A43-4C1D-9E58-2F3A4B5C6D7E}";
  {
    mav::db::Database db;
    db.Attach(server.Name(database), mav::db::ConnectParams{"SYSMAV", sysmav, "", "UTF8"});
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trWriteNoWait);
    mav::db::Query q(tr);
    q.ExecQuery(
        "DECLARE EXTERNAL FUNCTION STOP_WRITE CSTRING(1024) CHARACTER SET UTF8, CSTRING(1024) CHARACTER SET "
        "UTF8 RETURNS INTEGER BY VALUE ENTRY_POINT '_mavStopWrite' MODULE_NAME 'mavArcUDF'");
    tr.Commit();
    tr.Start(mav::db::trWriteNoWait);
    q.Prepare("SELECT STOP_WRITE(?, ?) FROM RDB$DATABASE");
    q.Params(0).SetString(guid);
    q.Params(1).SetString(database);
    q.Execute();
    ASSERT_TRUE(q.Fetch());
    EXPECT_EQ(q.Fields(0).AsInt(), 1);
    q.Close();
    tr.Commit();
  }
  const std::string manager = inst.Prefix() + "/Bin/HulmManager/HulmManager";
  const uid_t firebird = ::getpwnam("firebird")->pw_uid;
  EXPECT_TRUE(mav::test::WaitFor(
      [&] {
        for (const auto& [pid, exe] : mavtest::ProcessesUnder(inst.Prefix())) {
          struct stat st {};
          const std::string line = ReadText("/proc/" + std::to_string(pid) + "/cmdline");
          if (exe == manager && ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == firebird &&
              line.find(guid) != std::string::npos)
            return true;
        }
        return false;
      },
      mav::test::kEventWaitMs))
      << ReadText(server.LogPath());
}

// The installation's settings keep giving the server their passwords once its programs are gone:
// after an uninstallation (settings and storages stay), and with its prefix moved away while the
// list of installations still names it. The public passwords then open nothing, a kept storage
// opens with the installation's, and the package's password file never holds a public password;
// settings that lost a password stop the set-up, which leaves the server as it is.
TEST_F(InstalledSecrets, TheInstallationsPasswordsOutliveItsPrograms) {
  const QString prefix = QString::fromStdString(inst.Prefix());
  const Outcome installed = inst.Script({prefix});
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  const std::string sysmav = Value(inst.Registry(), mav::RegistryRoot::LocalMachine, "SysmavPassword");
  const std::string sysdba = Value(inst.Registry(), mav::RegistryRoot::ServiceSecrets, "SysdbaPassword");
  ASSERT_FALSE(sysmav.empty() || sysdba.empty());
  ASSERT_NO_FATAL_FAILURE(WritePackageFile());
  OwnServer server(inst.Path("server"), inst.ServerRegistry(), inst.Path("udf"), kPackagePassword);
  ASSERT_TRUE(server.Ok()) << server.Output();
  const Outcome first = ApplyPasswords(server);
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  const std::string storage = inst.Path("storages") + "/kept.gdb";
  {
    mav::db::Database db;
    db.Create(server.Name(storage), mav::db::ConnectParams{"SYSMAV", sysmav, "", "UTF8"}, 16384, "WIN1251");
  }
  const auto onlyTheInstallationsOpen = [&] {
    const struct {
      const char* user;
      std::string password;
      bool opens;
    } logins[] = {{"SYSMAV", mav::kSysmavBuiltinPassword, false},
                  {"SYSDBA", mav::kSysdbaDefaultPassword, false},
                  {"SYSMAV", sysmav, true},
                  {"SYSDBA", sysdba, true}};
    for (const auto& login : logins)
      EXPECT_EQ(LogsIn(server, storage, login.user, login.password), login.opens) << login.user << " " << login.opens;
    const std::string file = ReadText(PackageFile());
    EXPECT_NE(file.find("ISC_PASSWORD=\"" + sysdba + "\"\n"), std::string::npos);
    EXPECT_EQ(file.find(mav::kSysdbaDefaultPassword), std::string::npos);
  };
  const auto setUpAgain = [&](const char* when, bool withoutBuild = false) {
    SCOPED_TRACE(when);
    const Outcome applied = ApplyPasswords(server, withoutBuild);
    EXPECT_EQ(applied.code, 0) << applied.out << applied.err;
    for (const std::string& password : {sysmav, sysdba})
      EXPECT_EQ((applied.out + applied.err).find(password), std::string::npos);
    onlyTheInstallationsOpen();
  };

  const Outcome removed = mavtest::Uninstall(inst, inst.Prefix());
  ASSERT_EQ(removed.code, 0) << removed.out << removed.err;
  ASSERT_FALSE(QFile::exists(prefix + "/bin/mavarc-registry"));
  // The programs' reader of the settings stays beside them, and reads them without a build.
  const std::string reader = inst.Registry() + "/mavarc-registry";
  struct stat st {};
  ASSERT_EQ(::stat(reader.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  setUpAgain("uninstalled", true);

  // Installed again (its passwords stay), then its prefix moved away while the list names it.
  const Outcome again = inst.Script({prefix});
  ASSERT_EQ(again.code, 0) << again.out << again.err;
  EXPECT_EQ(Value(inst.Registry(), mav::RegistryRoot::LocalMachine, "SysmavPassword"), sysmav);
  ASSERT_TRUE(QDir().rename(prefix, prefix + "-moved"));
  ASSERT_NE(ReadText(inst.Registry() + "/installations").find(inst.Prefix() + "\n"), std::string::npos);
  setUpAgain("moved away");

  // The services' secrets lose SYSDBA's password.
  {
    mavtest::ScopedEnv registry{"MAV_REGISTRY_DIR", inst.Registry().c_str()};
    mav::Registry::OpenKey(mav::RegistryRoot::ServiceSecrets, kKey, true)->DeleteValue("SysdbaPassword");
  }
  const Outcome refused = ApplyPasswords(server);
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("gave the database users no passwords of their own (settings in " + inst.Registry() +
                             "); run scripts/install.sh again, then this"),
            std::string::npos)
      << refused.err;
  onlyTheInstallationsOpen();
}

// The server the set-up script starts holds none of the passwords of its caller's environment (the
// test command exports both for the tests): every manager the server starts inherits it.
TEST_F(InstalledSecrets, TheServerTheScriptStartsHoldsNoPassword) {
  OwnServer own(inst.Path("server"), inst.ServerRegistry(), inst.Path("udf"));
  ASSERT_TRUE(own.Ok()) << own.Output();
  own.Stop();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("MAV_SYSMAV_PASSWORD", "callersSysmav7");
  env.insert("MAV_SYSDBA_PASSWORD", "callersSysdba7");
  ScriptServer server(own.Folder(), inst.ServerRegistry(), env);
  pid_t engine = 0;
  ASSERT_TRUE(mav::test::WaitFor(
      [&] {
        engine = server.Engine();
        return engine != 0 && mav::test::PortOpen(own.Port());
      },
      mav::test::kEventWaitMs))
      << server.Output();
  const std::string environment = ReadText("/proc/" + std::to_string(engine) + "/environ");
  EXPECT_NE(environment.find("MAV_REGISTRY_DIR=" + inst.ServerRegistry() + '\0'), std::string::npos);
  for (const char* word : {"MAV_SYSMAV_PASSWORD=", "MAV_SYSDBA_PASSWORD=", "callersSysmav7", "callersSysdba7"})
    EXPECT_EQ(environment.find(word), std::string::npos) << word;
}

// SYSMAV's password changed through the manager's "Добавить пользователя SYSMAV": an operator, who
// cannot write where it is kept, is refused before the server changes and told the way that works;
// root's new password goes to the server, the machine's settings and the server's registry
// together, so an operator's writer goes on and the set-up script keeps it. A setting the server
// does not take is told in Russian with where the password comes from.
TEST_F(InstalledSecrets, ANewSysmavPasswordFromTheManagerReachesEveryProgram) {
  ASSERT_NO_FATAL_FAILURE(InstallWithServer());
  OwnServer& server = Server();
  const std::string sysmav = Value(inst.Registry(), mav::RegistryRoot::LocalMachine, "SysmavPassword");
  const std::string sysdba = Value(inst.Registry(), mav::RegistryRoot::ServiceSecrets, "SysdbaPassword");
  TestUser op(inst, {"mav-operators"});
  ASSERT_TRUE(op.created);
  const QProcessEnvironment session = Session(server, op, "operator");
  EndPrograms endPrograms{inst.Prefix()};
  const QString demo = QString::fromStdString(inst.Prefix() + "/bin/mavarc-proxy-demo");
  const QString manager = QString::fromUtf8(MAV_MANAGER_ADD_USER);
  const std::string database = inst.Path("storages") + "/operator/storage/" + mavArc::mavArcDefaultDatabaseFile;
  const Outcome made = As(op.name, session, demo, {QString::fromStdString(inst.Path("storages") + "/operator")});
  ASSERT_EQ(made.code, 0) << made.out << made.err;
  const auto passwords = [&] {
    return std::vector<std::string>{Value(inst.Registry(), mav::RegistryRoot::LocalMachine, "SysmavPassword"),
                                    Value(inst.ServerRegistry(), mav::RegistryRoot::LocalMachine, "SysmavPassword")};
  };

  // The operator, with the administrator's password typed in.
  const Outcome refused = As(op.name, session, manager, {}, "OperatorsChoice1\n" + sysdba + "\n");
  EXPECT_EQ(refused.code, 0) << refused.err;
  EXPECT_NE(refused.out.find("Пароль пользователя SYSMAV хранится в \"" + inst.Path("operator") +
                             "/etc/HKLM.reg\" и \"" + inst.ServerRegistry() +
                             "/HKLM.reg\", а записать туда новый вы не можете: пароль на сервере не изменён. "
                             "Задайте его от имени root: mavarc-registry set 'Software\\MAV\\ArcProgram' "
                             "SysmavPassword --stdin"),
            std::string::npos)
      << refused.out;
  EXPECT_NE(refused.out.find("scripts/start-firebird.sh"), std::string::npos) << refused.out;
  EXPECT_EQ(refused.out.find("успешно"), std::string::npos) << refused.out;
  EXPECT_TRUE(LogsIn(server, database, "SYSMAV", sysmav));
  EXPECT_FALSE(LogsIn(server, database, "SYSMAV", "OperatorsChoice1"));
  EXPECT_EQ(passwords(), (std::vector<std::string>{sysmav, sysmav}));

  // Root, with the login box as the manager fills it.
  QProcessEnvironment rootSession = Installed(server);
  rootSession.insert("QT_QPA_PLATFORM", "offscreen");
  const auto asRoot = [&](const std::string& password) {
    QProcess changing;
    changing.setProcessEnvironment(rootSession);
    changing.start(manager, {});
    changing.write((password + "\n").c_str());
    changing.closeWriteChannel();
    return Run(changing);
  };
  // The server's registry fails its write after the server took the password: the server gets the
  // old one back and neither setting changes.
  const std::string serverFile = inst.ServerRegistry() + "/HKLM.reg";
  ASSERT_EQ(::rename(serverFile.c_str(), (serverFile + ".kept").c_str()), 0);
  ASSERT_EQ(::mkdir(serverFile.c_str(), 0700), 0);
  const Outcome undone = asRoot("NotKept3");
  ::rmdir(serverFile.c_str());
  ASSERT_EQ(::rename((serverFile + ".kept").c_str(), serverFile.c_str()), 0);
  EXPECT_NE(undone.out.find("Пароль пользователя \"SYSMAV\" не изменён: его не записать в настройки: "),
            std::string::npos)
      << undone.out << undone.err;
  EXPECT_EQ(undone.out.find("успешно"), std::string::npos) << undone.out;
  EXPECT_TRUE(LogsIn(server, database, "SYSMAV", sysmav));
  EXPECT_FALSE(LogsIn(server, database, "SYSMAV", "NotKept3"));
  EXPECT_EQ(passwords(), (std::vector<std::string>{sysmav, sysmav}));

  const std::string chosen = "AdministratorsChoice7";
  const Outcome changed = asRoot(chosen);
  EXPECT_NE(changed.out.find("Пароль пользователя \"SYSMAV\" успешно изменён"), std::string::npos)
      << changed.out << changed.err;
  EXPECT_TRUE(LogsIn(server, database, "SYSMAV", chosen));
  EXPECT_FALSE(LogsIn(server, database, "SYSMAV", sysmav));
  EXPECT_EQ(passwords(), (std::vector<std::string>{chosen, chosen}));
  EXPECT_EQ((changed.out + changed.err).find(chosen), std::string::npos);

  // The operator's writer goes on; the set-up script gives the server the same password.
  const Outcome wrote = As(op.name, session, demo, {"--alias", "mavDemo"});
  EXPECT_EQ(wrote.code, 0) << wrote.out << wrote.err;
  EXPECT_NE(wrote.out.find("alias mavDemo: 1470 records written"), std::string::npos) << wrote.out << wrote.err;
  ASSERT_EQ(ApplyPasswords(server).code, 0);
  EXPECT_TRUE(LogsIn(server, database, "SYSMAV", chosen));

  // A setting the server does not take: the writer says where the password comes from.
  SetValue(inst.Registry(), mav::RegistryRoot::LocalMachine, "SysmavPassword", sysmav);
  const Outcome stale = As(op.name, session, demo, {"--alias", "mavDemo"});
  EXPECT_EQ(stale.code, 1) << stale.out << stale.err;
  EXPECT_NE(stale.err.find("Сервер баз данных не принял пароль пользователя SYSMAV: пароль берётся из значения "
                           "\"SysmavPassword\" настроек этого компьютера \"" +
                           inst.Path("operator") + "/etc/HKLM.reg\""),
            std::string::npos)
      << stale.err;
}

// A database user's password through every door that takes one: SYSMAV's through the registry tool
// (as the set-up script's refusal tells an administrator), the installation's standard input (the
// joining step) and the manager's dialog; SYSDBA's through the registry tool. An empty one is
// refused at each door with the reason and changes nothing. Any other the programs can send, once
// the set-up script ran, lets an operator's program log in with the machine's settings and one run
// as the server runs its manager with the server's registry; SYSDBA's logs in and the package's
// scripts read it back from the package's password file as it is, running nothing in it.
TEST_F(InstalledSecrets, APasswordThroughEveryDoorReachesEveryProgram) {
  ASSERT_NO_FATAL_FAILURE(InstallWithServer());
  OwnServer& server = Server();
  const QString prefix = QString::fromStdString(inst.Prefix());
  TestUser op(inst, {"mav-operators"});
  ASSERT_TRUE(op.created);
  EndPrograms endPrograms{inst.Prefix()};
  const QString tool = QString::fromStdString(inst.Prefix() + "/bin/mavarc-registry");
  const auto fed = [&](const QString& program, const QStringList& words, const std::string& input) {
    QProcess p;
    QProcessEnvironment env = Installed(server);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(program, words);
    p.write(input.data(), static_cast<qint64>(input.size()));
    p.closeWriteChannel();
    return Run(p);
  };
  const auto sysmavKept = [&] {
    return std::vector<std::string>{Value(inst.Registry(), mav::RegistryRoot::LocalMachine, "SysmavPassword"),
                                    Value(inst.ServerRegistry(), mav::RegistryRoot::LocalMachine, "SysmavPassword")};
  };
  // An operator's program with the machine's settings, and one of the server's user with the
  // server's registry, as the server runs its manager.
  QProcessEnvironment asServer = Installed(server);
  asServer.insert("MAV_REGISTRY_DIR", QString::fromStdString(inst.ServerRegistry()));
  const auto programsLogIn = [&] {
    for (const auto& [user, env] :
         {std::pair{op.name, Installed(server)}, std::pair{std::string("firebird"), asServer}}) {
      const Outcome info = As(user, env, MAV_INFO, {"--host", "localhost"});
      EXPECT_EQ(info.code, 0) << user << ": " << info.out << info.err;
    }
  };
  // Anything a password runs leaves this file.
  const std::string ran = inst.Path("ran");
  std::string at255;
  while (at255.size() < 253) at255 += "ж";
  at255 += "#";
  const struct {
    const char* name;
    std::string password;
    std::string refusedRu, refusedEn;  // the reason a door gives, empty for a password taken
  } passwords[] = {
      {"empty", "", "пароль пустой", "needs SYSMAV's password"},
      {"Cyrillic, an emoji, spaces", " Пароль с эмодзи \xF0\x9F\x98\x80 ", "", ""},
      {"quotes, backslashes, backquotes, $(...)", "it's \"q\" \\ \\\\ `touch " + ran + "` $(touch " + ran + ") ${HOME}",
       "", ""},
      {"255 bytes", at255, "", ""},
      {"256 bytes", at255 + "z", "пароль длиннее 255 байт", "it is 256 bytes long"},
  };
  const struct {
    const char* name;
    std::function<Outcome(const std::string&)> give;
    int refusedCode;
    bool english;
    std::string taken;  // what the door says of a password it took
  } doors[] = {
      {"the registry tool",
       [&](const std::string& password) {
         return fed(tool, {"set", kKey, "SysmavPassword", "--stdin"}, password + "\nsecond line\n");
       },
       2, false, ""},
      {"the installation's standard input",
       [&](const std::string& password) {
         return fed("bash",
                    {QString::fromUtf8(MAV_SOURCE_DIR) + "/scripts/install.sh", "--sysmav-password-stdin", prefix},
                    password + "\nsecond line\n");
       },
       2, true, "gave the database user SYSMAV the password of standard input"},
      {"the manager's dialog",
       [&](const std::string& password) { return fed(MAV_MANAGER_ADD_USER, {}, password + "\n"); }, 0, false,
       "Пароль пользователя \"SYSMAV\" успешно изменён"},
  };
  for (const auto& door : doors) {
    for (const auto& row : passwords) {
      SCOPED_TRACE(std::string(door.name) + ", " + row.name);
      const std::vector<std::string> before = sysmavKept();
      const Outcome given = door.give(row.password);
      const std::string said = given.out + given.err;
      const std::string& refusal = door.english ? row.refusedEn : row.refusedRu;
      if (!refusal.empty()) {
        EXPECT_EQ(given.code, door.refusedCode) << said;
        EXPECT_NE(said.find(refusal), std::string::npos) << said;
        EXPECT_EQ(said.find("успешно"), std::string::npos) << said;
        EXPECT_EQ(sysmavKept(), before);
      } else {
        EXPECT_EQ(given.code, 0) << said;
        EXPECT_NE(said.find(door.taken), std::string::npos) << said;
        const Outcome applied = ApplyPasswords(server);
        EXPECT_EQ(applied.code, 0) << applied.out << applied.err;
        EXPECT_EQ(sysmavKept(), (std::vector<std::string>{row.password, row.password}));
      }
      programsLogIn();
    }
  }

  // SYSDBA's, which the set-up script changes with the one the package's file holds.
  const std::string scratch = server.Folder() + "/mavsetup.fdb";
  for (const auto& row : passwords) {
    SCOPED_TRACE(std::string("SYSDBA, ") + row.name);
    const std::string before = Value(inst.Registry(), mav::RegistryRoot::ServiceSecrets, "SysdbaPassword");
    const Outcome given = fed(tool, {"--secrets", "set", kKey, "SysdbaPassword", "--stdin"}, row.password + "\n");
    const Outcome applied = ApplyPasswords(server);
    EXPECT_EQ(applied.code, 0) << applied.out << applied.err;
    const std::string now = row.refusedRu.empty() ? row.password : before;
    if (!row.refusedRu.empty()) {
      EXPECT_EQ(given.code, 2) << given.err;
      EXPECT_NE(given.err.find(row.refusedRu), std::string::npos) << given.err;
    }
    EXPECT_EQ(Value(inst.Registry(), mav::RegistryRoot::ServiceSecrets, "SysdbaPassword"), now);
    EXPECT_TRUE(LogsIn(server, scratch, "SYSDBA", now));
    for (const char* shell : {"sh", "bash"})
      EXPECT_EQ(mavtest::SourcedPassword(ReadText(PackageFile()), shell, inst.Path("")), now);
  }
  EXPECT_FALSE(QFile::exists(QString::fromStdString(ran)));
}

// The README's demo on an installation: an operator's run without a folder makes its storage in
// the installation's storage folder, where the server writes; a user outside the operators is
// told the group and how to join it, and the demo ends with 1, as every other program does.
TEST_F(InstalledSecrets, TheDemoWritesIntoTheStorageFolderAndTellsAnOutsiderTheGroup) {
  ASSERT_NO_FATAL_FAILURE(InstallWithServer());
  OwnServer& server = Server();
  TestUser op(inst, {"mav-operators"}), outsider(inst, {}, "o");
  ASSERT_TRUE(op.created && outsider.created);
  const QProcessEnvironment opSession = Session(server, op, "operator");
  const QProcessEnvironment outsiderSession = Session(server, outsider, "outsider");
  EndPrograms endPrograms{inst.Prefix()};
  const QString demo = QString::fromStdString(inst.Prefix() + "/bin/mavarc-proxy-demo");

  const Outcome own = As(op.name, opSession, demo, {});
  ASSERT_EQ(own.code, 0) << own.out << own.err;
  EXPECT_NE(own.out.find("alias mavDemo: 1470 records written"), std::string::npos) << own.out;
  EXPECT_EQ(own.out.rfind("storage " + inst.Path("storages") + "/mavarc-demo-", 0), 0u) << own.out;
  EXPECT_NE(own.out.find("\nevent "), std::string::npos) << own.out;

  for (const QStringList& words : {QStringList{}, QStringList{"--alias", "mavDemo"}}) {
    SCOPED_TRACE(words.join(' ').toStdString());
    const Outcome out = As(outsider.name, outsiderSession, demo, words);
    EXPECT_EQ(out.code, 1) << out.out << out.err;
    EXPECT_NE(out.err.find("группа mav-operators. Попросите администратора добавить вас в группу (usermod -aG "
                           "mav-operators " +
                           outsider.name),
              std::string::npos)
        << out.err;
    EXPECT_EQ(out.err.find("not defined"), std::string::npos) << out.err;
    EXPECT_EQ(out.out, "");
  }
}

// An installation that still has the built-in passwords is given its own; a password an
// administrator set stays. The set-up script on an installation without passwords changes nothing.
TEST_F(InstalledSecrets, AnInstallationWithTheBuiltInPasswordsGetsItsOwn) {
  OwnServer server(inst.Path("server"), inst.ServerRegistry(), inst.Path("udf"), kPackagePassword);
  ASSERT_TRUE(server.Ok()) << server.Output();
  ASSERT_EQ(inst.Script({QString::fromStdString(inst.Prefix())}).code, 0);
  // As an installation made before it drew passwords.
  const auto list = inst.Registry() + "/installations";
  for (const auto& [root, name] : {std::pair{mav::RegistryRoot::LocalMachine, "SysmavPassword"},
                                   std::pair{mav::RegistryRoot::ServiceSecrets, "SysdbaPassword"}}) {
    mavtest::ScopedEnv registry{"MAV_REGISTRY_DIR", inst.Registry().c_str()};
    mav::Registry::OpenKey(root, kKey, true)->DeleteValue(name);
  }
  const Outcome refused = ApplyPasswords(server);
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("start-firebird: the installation in " + inst.Prefix() +
                             " gave the database users no passwords of their own (settings in " + inst.Registry() +
                             "); run scripts/install.sh again, then this"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(QFile::exists(QString::fromStdString(server.Folder() + "/mavsetup.fdb")));
  ASSERT_TRUE(QFile::exists(QString::fromStdString(list)));

  const struct {
    const char* name;
    mav::RegistryRoot root;
    std::string set;
    bool kept;
  } cases[] = {{"SysmavPassword", mav::RegistryRoot::LocalMachine, mav::kSysmavBuiltinPassword, false},
               {"SysdbaPassword", mav::RegistryRoot::ServiceSecrets, mav::kSysdbaDefaultPassword, false},
               {"SysmavPassword", mav::RegistryRoot::LocalMachine, "Administrators0wnChoice", true},
               {"SysdbaPassword", mav::RegistryRoot::ServiceSecrets, "Administrators0wnChoice2", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.set);
    SetValue(inst.Registry(), c.root, c.name, c.set);
    const Outcome out = inst.Script({QString::fromStdString(inst.Prefix())});
    ASSERT_EQ(out.code, 0) << out.out << out.err;
    const std::string now = Value(inst.Registry(), c.root, c.name);
    if (c.kept) {
      EXPECT_EQ(now, c.set);
    } else {
      EXPECT_NE(now, c.set);
      EXPECT_GE(now.size(), 32u);
    }
  }
  EXPECT_EQ(Value(inst.ServerRegistry(), mav::RegistryRoot::LocalMachine, "SysmavPassword"), "Administrators0wnChoice");
}

// A named storage folder that exists is taken only when it and every folder on its way are root's
// alone; else the installation names it with its owner and mode, ends with 1 and lays out nothing.
TEST_F(InstalledSecrets, TheInstallationTakesNoStorageFolderOthersCanChange) {
  TestUser user(inst, {}, "f");
  ASSERT_TRUE(user.created);
  const passwd who = *::getpwnam(user.name.c_str());
  // A folder like /tmp: root's, everybody's, sticky.
  const std::string shared = inst.Path("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const auto mine = [&](const std::string& path, mode_t mode) {
    EXPECT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    EXPECT_EQ(::lchown(path.c_str(), who.pw_uid, who.pw_gid), 0);
  };
  mine(shared + "/archives", 0755);
  mine(shared + "/users", 0755);
  ASSERT_EQ(::mkdir((shared + "/users/inner").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(inst.Path("prefix-not").c_str(), (shared + "/link").c_str()), 0);
  ASSERT_EQ(::lchown((shared + "/link").c_str(), who.pw_uid, who.pw_gid), 0);
  const struct {
    std::string folder;
    std::string line;
  } cases[] = {
      {shared + "/archives", "install.sh: the storage folder " + shared + "/archives is refused: " + shared +
                                 "/archives can be changed by others than root (owner " + user.name + ", mode 755)\n"},
      {shared + "/users/inner", "install.sh: the storage folder " + shared + "/users/inner is refused: " + shared +
                                    "/users can be changed by others than root (owner " + user.name + ", mode 755)\n"},
      {shared + "/link", "install.sh: the storage folder " + shared + "/link is refused: " + shared +
                             "/link is a link of " + user.name + " (mode 777)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const Outcome out =
        inst.Script({"--storage-folder", QString::fromStdString(c.folder), QString::fromStdString(inst.Prefix())});
    EXPECT_EQ(out.code, 1) << out.out << out.err;
    EXPECT_EQ(out.err, c.line);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(inst.Prefix())));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(inst.Registry())));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(inst.ServerRegistry())));
  }
  // Root's own folder in the sticky one is taken as it is.
  const std::string own = shared + "/root-archives";
  ASSERT_EQ(::mkdir(own.c_str(), 0755), 0);
  const Outcome taken =
      inst.Script({"--storage-folder", QString::fromStdString(own), QString::fromStdString(inst.Prefix())});
  ASSERT_EQ(taken.code, 0) << taken.out << taken.err;
  EXPECT_EQ(Value(inst.ServerRegistry(), mav::RegistryRoot::LocalMachine, "ServerFileRoots"), own);
}

// The server's file functions take a folder of "ServerFileRoots" only while nobody but root (and
// the server's own user) can change it and its way, judged at each call: a folder a user made, or
// put in place of the root, or whose way a link of a user leads, refuses the call, and the log
// names it; the server's own files stay where they are.
TEST_F(InstalledSecrets, TheServerTakesNoFolderOthersCanChange) {
  const std::string shared = inst.Path("shared"), root = shared + "/archives";
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(::chown(root.c_str(), 0, ::getpwnam("firebird")->pw_gid), 0);
  ASSERT_EQ(::chmod(root.c_str(), 03770), 0);
  const Outcome installed =
      inst.Script({"--storage-folder", QString::fromStdString(root), QString::fromStdString(inst.Prefix())});
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  OwnServer server(inst.Path("server"), inst.ServerRegistry(), inst.Path("udf"));
  ASSERT_TRUE(server.Ok()) << server.Output();
  // The functions are called from a database of the server's own folder, as a user would declare
  // them in a database of his own.
  mav::db::Database db;
  db.Create(server.Name(server.Folder() + "/functions.gdb"), OwnServer::Params(), 16384, "UTF8");
  const auto call = [&](const std::string& sql, const std::string& word) {
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trWriteNoWait);
    mav::db::Query q(tr);
    q.Prepare(sql);
    q.Params(0).SetString(word);
    q.Execute();
    const int result = q.Fetch() ? q.Fields(0).AsInt() : -1;
    q.Close();
    tr.Commit();
    return result;
  };
  for (const auto& [name, entry] :
       {std::pair{"CREATE_DIRECTORY", "_mavCreateDirectory"}, std::pair{"PACK_FILE", "_mavPackFile"}}) {
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trWriteNoWait);
    mav::db::Query q(tr);
    q.ExecQuery(std::string("DECLARE EXTERNAL FUNCTION ") + name +
                " CSTRING(1024) CHARACTER SET UTF8 RETURNS INTEGER BY VALUE ENTRY_POINT '" + entry +
                "' MODULE_NAME 'mavArcUDF'");
    tr.Commit();
  }
  const auto createDirectory = [&](const std::string& path) {
    return call("SELECT CREATE_DIRECTORY(?) FROM RDB$DATABASE", path);
  };
  EXPECT_EQ(createDirectory(root + "/a"), 1);

  TestUser user(inst, {}, "s");
  ASSERT_TRUE(user.created);
  const passwd who = *::getpwnam(user.name.c_str());
  // The root handed to a user, open to all.
  ASSERT_EQ(::chown(root.c_str(), who.pw_uid, who.pw_gid), 0);
  ASSERT_EQ(::chmod(root.c_str(), 0777), 0);
  EXPECT_EQ(createDirectory(root + "/b"), 0);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(root + "/b")));
  std::string log = ReadText(server.LogPath());
  EXPECT_NE(log.find("_mavCreateDirectory: refused \"" + root + "/b\": the folder \"" + root + "\" is not taken: \"" +
                     root + "\" can be changed by others than root (owner " + user.name + ", mode 777)"),
            std::string::npos)
      << log;
  ASSERT_EQ(::chown(root.c_str(), 0, ::getpwnam("firebird")->pw_gid), 0);
  ASSERT_EQ(::chmod(root.c_str(), 03770), 0);
  EXPECT_EQ(createDirectory(root + "/c"), 1);

  // The root removed by its administrator; a user puts a link of his in its place, to the
  // server's own folder, and asks to pack a database file of the server's there.
  ASSERT_TRUE(QDir(QString::fromStdString(root)).removeRecursively());
  ASSERT_EQ(::symlink(server.Folder().c_str(), root.c_str()), 0);
  ASSERT_EQ(::lchown(root.c_str(), who.pw_uid, who.pw_gid), 0);
  const std::string own = server.Folder() + "/own.gdb";
  {
    QFile file(QString::fromStdString(own));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("the server's own database");
  }
  const passwd* firebird = ::getpwnam("firebird");
  ASSERT_EQ(::chown(own.c_str(), firebird->pw_uid, firebird->pw_gid), 0);
  ASSERT_EQ(::chmod(own.c_str(), 0600), 0);
  EXPECT_EQ(call("SELECT PACK_FILE(?) FROM RDB$DATABASE", root + "/own.gdb"), 0);
  EXPECT_TRUE(QFile::exists(QString::fromStdString(own)));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(server.Folder() + "/own.zip")));
  log = ReadText(server.LogPath());
  EXPECT_NE(log.find("_mavPackFile: refused \"" + root + "/own.gdb\": the folder \"" + root + "\" is not taken: \"" +
                     root + "\" can be changed by others than root (owner " + user.name + ", mode 777)"),
            std::string::npos)
      << log;
  ::unlink(root.c_str());
  db.Drop();
}

}  // namespace
