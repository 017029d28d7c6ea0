// The installation as an administrator runs it, into a temporary prefix, registry, unit folder and
// UDF folder; the programs' --help; and the README's first steps on that installation.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "admin/storage_forms.h"
#include "archive/no_periodic_arc_book.h"
#include "catalogue/aliases.h"
#include "catalogue/par_book.h"
#include "db/query.h"
#include "db_fixture.h"
#include "event_loop.h"
#include "installation.h"
#include "platform/notifier.h"
#include "platform/registry.h"
#include "registry_fixture.h"
#include "storage/arc_common.h"
#include "storage/ib_storage.h"

namespace {

using mavtest::Installation;
using mavtest::Outcome;
using mavtest::ReadText;

constexpr const char* kPrograms[] = {"HulmServer", "HulmServerStorage", "HulmManager", "HulmView", "HdaGate", "wtelvar"};
constexpr const char* kTools[] = {"mavarc-regsvr", "mavarc-info", "mavarc-registry", "hdagate-client",
                                  "mavarc-proxy-demo"};

class InstallTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the installation is run as root";
  }
};

TEST_F(InstallTest, LaysOutTheProgramRootTwiceAlikeAndUninstallsKeepingStoragesAndSettings) {
  Installation inst;
  const Outcome first = inst.Script({QString::fromStdString(inst.Prefix())});
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  const std::string prefix = inst.Prefix();
  for (const char* program : kPrograms)
    EXPECT_TRUE(QFileInfo(QString::fromStdString(prefix + "/Bin/" + program + "/" + program)).isExecutable()) << program;
  for (const char* tool : kTools) EXPECT_TRUE(QFileInfo(QString::fromStdString(prefix + "/bin/" + tool)).isExecutable()) << tool;
  for (const char* file : {"Bin/libmavArc.so", "Bin/libmavArcProxy.so", "include/mavArcProxy.h",
                           "mavArcScriptStorage25.sql", "mavArcScriptMediator.sql", "lib/mavArcUDF.so",
                           "Bin/HulmView/Templates/EventArc.fr3", "Bin/HulmView/Templates/NoPeriodicAnalogArc.fr3"})
    EXPECT_TRUE(QFile::exists(QString::fromStdString(prefix + "/" + file))) << file;
  EXPECT_TRUE(QFile::exists(QString::fromStdString(inst.Path("udf/mavArcUDF.so"))));

  // The registry: the defaults it owns, the automation library registered, readable by the
  // operators' group only.
  {
    mavtest::ScopedEnv registry{"MAV_REGISTRY_DIR", inst.Registry().c_str()};
    auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine, "Software\\MAV\\ArcProgram");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->ReadString("RootPath"), prefix);
    EXPECT_FALSE(key->ReadString("Version").empty());
    auto progId = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine, "Software\\Classes\\mavArc.mavArcView\\CLSID");
    ASSERT_TRUE(progId);
    auto server = mav::Registry::OpenKeyReadOnly(
        mav::RegistryRoot::LocalMachine, "Software\\Classes\\CLSID\\" + progId->ReadString("") + "\\InprocServer32");
    ASSERT_TRUE(server);
    EXPECT_EQ(server->ReadString(""), prefix + "/Bin/libmavArc.so");
    // What an administrator set stays.
    mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, "Software\\MAV\\ArcProgram", true)->WriteString("Version", "мой");
  }
  const struct group* operators = ::getgrnam("mav-operators");
  ASSERT_NE(operators, nullptr);
  for (const auto& [path, mode] : {std::pair{inst.Registry(), 0750u}, std::pair{inst.Registry() + "/HKLM.reg", 0640u}}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
    EXPECT_EQ(st.st_uid, 0u) << path;
    EXPECT_EQ(st.st_gid, operators->gr_gid) << path;
  }

  // The units: as the user "mav", after the database server, accepted by systemd.
  const QStringList units = QDir(QString::fromStdString(inst.Path("units"))).entryList(QDir::Files);
  EXPECT_EQ(units.size(), 4);
  for (const char* unit : {"HulmServer.service", "MavOpcHdaSvc.service", "mavArcManagerService.service", "wtelvar.service"})
    EXPECT_TRUE(units.contains(QString::fromLatin1(unit))) << unit;
  const QString analyze = QStandardPaths::findExecutable("systemd-analyze");
  for (const QString& unit : units) {
    const std::string path = inst.Path("units/" + unit.toStdString());
    const std::string text = ReadText(path);
    for (const char* line : {"User=mav\n", "Group=mav\n", "After=network.target firebird3.0.service",
                             "RuntimeDirectory=mav\n", "NoNewPrivileges=yes\n", "ExecStart=\"" })
      EXPECT_NE(text.find(line), std::string::npos) << unit.toStdString() << ": " << line;
    EXPECT_NE(text.find(prefix + "/Bin/"), std::string::npos) << text;
    if (analyze.isEmpty()) continue;
    const Outcome verify = inst.Exec(analyze, {"verify", QString::fromStdString(path)});
    EXPECT_EQ(verify.code, 0) << verify.err;
    EXPECT_EQ(verify.err, "") << unit.toStdString();
  }
  EXPECT_NE(ReadText(inst.Path("units/HulmServer.service")).find("After=network.target firebird3.0.service wtelvar.service"),
            std::string::npos);

  // Again: nothing changes.
  const auto before = inst.Snapshot();
  const Outcome second = inst.Script({QString::fromStdString(prefix)});
  ASSERT_EQ(second.code, 0) << second.out << second.err;
  const auto after = inst.Snapshot();
  std::string changed;
  for (const auto& [file, entry] : before)
    if (!after.contains(file) || after.at(file) != entry) changed += file + ": " + entry + " -> " + (after.contains(file) ? after.at(file) : "gone") + "\n";
  for (const auto& [file, entry] : after)
    if (!before.contains(file)) changed += file + ": new " + entry + "\n";
  EXPECT_EQ(changed, "") << ReadText(prefix + "/.mav-install-manifest");

  // Out again: a storage and the settings stay; the program root, units and server library go.
  const std::string storage = inst.Path("storages/a");
  QDir().mkpath(QString::fromStdString(storage));
  QFile(QString::fromStdString(storage + "/mavArcStorage.gdb")).open(QIODevice::WriteOnly);
  const Outcome out = inst.Script({"--uninstall", QString::fromStdString(prefix)});
  ASSERT_EQ(out.code, 0) << out.out << out.err;
  EXPECT_FALSE(QFile::exists(QString::fromStdString(prefix)));
  EXPECT_TRUE(QDir(QString::fromStdString(inst.Path("units"))).entryList(QDir::Files).isEmpty());
  EXPECT_FALSE(QFile::exists(QString::fromStdString(inst.Path("udf/mavArcUDF.so"))));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(storage + "/mavArcStorage.gdb")));
  EXPECT_NE(ReadText(inst.Registry() + "/HKLM.reg").find("\"RootPath\""), std::string::npos);
}

TEST(ProgramSwitches, EveryProgramAnswersHelpAndRefusesAnUnknownSwitch) {
  const std::pair<const char*, const char*> programs[] = {
      {MAV_WTELVAR, "-install"},         {MAV_HULM_SERVER, "DAEMON"},     {MAV_HULM_SERVER_STORAGE, nullptr},
      {MAV_HULM_MANAGER, "-IB_SERVER"},  {MAV_HULM_VIEW, "-SHOW"},        {MAV_HDAGATE, "setarchname <alias>"},
  };
  Installation env;
  for (const auto& [program, switchText] : programs) {
    SCOPED_TRACE(program);
    const Outcome help = env.Exec(program, {"--help"}, 20000);
    EXPECT_EQ(help.code, 0) << help.err;
    EXPECT_NE(help.out.find(QFileInfo(program).fileName().toStdString() + ":"), std::string::npos) << help.out;
    if (switchText) EXPECT_NE(help.out.find(switchText), std::string::npos) << help.out;
    const Outcome unknown = env.Exec(program, {"--no-such-switch"}, 20000);
    EXPECT_EQ(unknown.code, 2);
    EXPECT_EQ(unknown.err.rfind("unknown switch \"--no-such-switch\"\n", 0), 0u) << unknown.err;
    EXPECT_NE(unknown.err.find(help.out), std::string::npos);
  }
}

// The tools and scripts answer --help with their usage and do nothing else; a switch they do not
// know is named on standard error above the usage, ends with status 2 and changes nothing either.
TEST(ProgramSwitches, ToolsAndScriptsAnswerHelpAndDoNothingElse) {
  std::vector<std::pair<QString, QStringList>> programs = {
      {MAV_HDAGATE_CLIENT, {}}, {MAV_REGSVR, {}},     {MAV_INFO, {}},
      {MAV_REGISTRY_TOOL, {}},  {MAV_PROXY_DEMO, {}}, {MAV_CONTROLLER_SIM, {}},
  };
  for (const char* script : {"build.sh", "check-format.sh", "install-packages.sh", "install-udf.sh", "install.sh",
                             "run.sh", "sanitize.sh", "start-firebird.sh", "test.sh"})
    programs.push_back({"bash", {QStringLiteral(MAV_SOURCE_DIR "/scripts/") + script}});
  ASSERT_EQ(QDir(MAV_SOURCE_DIR "/scripts").entryList({"*.sh"}, QDir::Files).size() + 6, programs.size());
  Installation env;
  for (const auto& [program, leading] : programs) {
    SCOPED_TRACE((program + " " + leading.join(' ')).toStdString());
    QElapsedTimer timer;
    timer.start();
    const Outcome help = env.Exec(program, leading + QStringList{"--help"}, 20000);
    EXPECT_EQ(help.code, 0) << help.err;
    EXPECT_NE(help.out.find("sage"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
    // Nothing was installed, built or started: no step of the script ran.
    EXPECT_EQ(help.out.find("=="), std::string::npos) << help.out;
    EXPECT_LT(timer.elapsed(), 10000);
    const Outcome unknown = env.Exec(program, leading + QStringList{"--no-such-switch"}, 20000);
    EXPECT_EQ(unknown.code, 2) << unknown.out << unknown.err;
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err.rfind("unknown switch \"--no-such-switch\"\n", 0), 0u) << unknown.err;
    EXPECT_NE(unknown.err.find(help.out), std::string::npos) << unknown.err;
  }
  EXPECT_FALSE(QFile::exists(QString::fromStdString(env.Prefix())));
}

// A window program started without a runtime folder (as under su) gets one of its own and says
// nothing of it.
TEST(ProgramStart, WindowProgramsWithoutARuntimeFolderStartQuietly) {
  for (const char* program : {MAV_HULM_VIEW, MAV_HULM_SERVER_STORAGE}) {
    SCOPED_TRACE(program);
    Installation env;
    QProcessEnvironment environment = env.Environment();
    environment.remove("XDG_RUNTIME_DIR");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("MAV_LOCK_DIR", QString::fromStdString(env.Path("")));
    QProcess p;
    p.setProcessEnvironment(environment);
    p.setWorkingDirectory(QString::fromStdString(env.Path("")));
    p.start(program, {});
    ASSERT_TRUE(p.waitForStarted());
    // Its message folder is made after the application object, which is what looks for the folder.
    const QString messages = QString::fromStdString(env.Path("run/msg"));
    EXPECT_TRUE(mav::test::WaitFor([&] { return QFileInfo::exists(messages); }, mav::test::kEventWaitMs));
    p.terminate();
    if (!p.waitForFinished(mav::test::kEventWaitMs)) p.kill();
    p.waitForFinished();
    EXPECT_EQ(p.readAllStandardError().toStdString().find("XDG_RUNTIME_DIR"), std::string::npos);
  }
}

// The server's set-up leaves alone processes named like the server that are not the server it
// manages: another program of that name, and one that ended but is not reaped yet.
TEST(StartFirebird, LeavesOtherProcessesOfTheServersNameAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "the set-up is run as root";
  QTemporaryDir dir;
  const QString name = dir.path() + "/firebird";
  ASSERT_TRUE(QFile::copy("/bin/sleep", name));
  QProcess other;
  other.start(name, {"120"});
  ASSERT_TRUE(other.waitForStarted());
  // A child that has ended and that nobody has reaped.
  const pid_t dead = ::fork();
  if (dead == 0) {
    ::execl(name.toLocal8Bit().constData(), "firebird", "0", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(dead, 0);
  const auto zombie = [&] { return ReadText("/proc/" + std::to_string(dead) + "/stat").find(") Z ") != std::string::npos; };
  for (int i = 0; i < 500 && !zombie(); ++i) QThread::msleep(10);
  EXPECT_TRUE(zombie());
  // The server the other tests use stays up: not as under CI, where the set-up restarts it.
  QProcess setup;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("CI");
  // The tests' server registry, as the udf tests use it: never an installation's.
  if (!env.contains("MAV_SERVER_REGISTRY_DIR")) env.insert("MAV_SERVER_REGISTRY_DIR", "/var/lib/mav-server-registry");
  setup.setProcessEnvironment(env);
  setup.start("bash", {MAV_SOURCE_DIR "/scripts/start-firebird.sh"});
  ASSERT_TRUE(setup.waitForFinished(120000));
  EXPECT_EQ(setup.exitCode(), 0) << setup.readAllStandardOutput().toStdString() << setup.readAllStandardError().toStdString();
  EXPECT_EQ(other.state(), QProcess::Running);
  int status = 0;
  EXPECT_EQ(::waitpid(dead, &status, 0), dead);
  other.kill();
  other.waitForFinished();
}

// A local user made for a test, removed with it.
struct TestUser {
  explicit TestUser(const Installation& env, const std::vector<QString>& groups = {}) {
    QStringList arguments{"--no-create-home", "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin"};
    for (const QString& group : groups) arguments << "-G" << group;
    created = env.Exec("useradd", arguments << QString::fromStdString(name)).code == 0;
  }
  ~TestUser() {
    if (created) QProcess::execute("userdel", {QString::fromStdString(name)});
  }
  std::string name = "mavop" + std::to_string(::getpid() % 100000);
  bool created = false;
};

// Runs a program of the installation as a user, with that user's groups.
Outcome ExecAs(const Installation& env, const std::string& user, const QString& program, const QStringList& arguments) {
  return env.Exec("setpriv", QStringList{"--reuid", QString::fromStdString(user), "--regid",
                                         QString::number(::getpwnam(user.c_str())->pw_gid), "--init-groups", program} +
                                 arguments);
}

// The tool never writes the database administrator's password where operators read it: it names
// the services' secrets instead.
TEST(RegistryTool, TheAdministratorsPasswordGoesIntoTheSecretsOnly) {
  Installation inst;
  QDir().mkpath(QString::fromStdString(inst.Registry()));
  const QString key = "Software\\MAV\\ArcProgram";
  for (const QString verb : {"set", "default"}) {
    const Outcome refused = inst.Exec(MAV_REGISTRY_TOOL, {verb, key, "SysdbaPassword", "secret-1"});
    EXPECT_EQ(refused.code, 2) << verb.toStdString();
    EXPECT_NE(refused.err.find("mavarc-registry --secrets " + verb.toStdString() + " <key> SysdbaPassword"),
              std::string::npos)
        << refused.err;
  }
  EXPECT_EQ(ReadText(inst.Registry() + "/HKLM.reg").find("secret-1"), std::string::npos);
  ASSERT_EQ(inst.Exec(MAV_REGISTRY_TOOL, {"--secrets", "set", key, "SysdbaPassword", "secret-2"}).code, 0);
  EXPECT_EQ(inst.Exec(MAV_REGISTRY_TOOL, {"--secrets", "get", key, "SysdbaPassword"}).out, "secret-2\n");
  // Other values of the machine, and the user's own file, are written as before.
  EXPECT_EQ(inst.Exec(MAV_REGISTRY_TOOL, {"set", key, "SysmavPassword", "archive"}).code, 0);
  EXPECT_EQ(inst.Exec(MAV_REGISTRY_TOOL, {"get", key, "SysmavPassword"}).out, "archive\n");
}

// Operators join a group of their own, which reads the machine's settings the window programs
// need; the services' group alone reads the services' secrets, where the installation moves the
// database administrator's password that an older one kept among the machine's settings.
TEST_F(InstallTest, OperatorsReadTheMachinesSettingsAndOnlyTheServicesTheirSecrets) {
  Installation inst;
  ASSERT_EQ(::chmod(inst.dir.path().toLocal8Bit().constData(), 0755), 0);
  const QString key = "Software\\MAV\\ArcProgram";
  QDir().mkpath(QString::fromStdString(inst.Registry()));
  {
    // An older installation kept the password among the machine's settings.
    mavtest::ScopedEnv registry{"MAV_REGISTRY_DIR", inst.Registry().c_str()};
    mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, key.toStdString(), true)
        ->WriteString("SysdbaPassword", "old-secret");
  }
  ASSERT_EQ(inst.Exec(MAV_REGISTRY_TOOL, {"set", key, "SysmavPassword", "archive"}).code, 0);
  const Outcome installed = inst.Script({QString::fromStdString(inst.Prefix())});
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  EXPECT_NE(installed.out.find("usermod -aG mav-operators <user>"), std::string::npos) << installed.out;
  EXPECT_EQ(installed.out.find("usermod -aG mav <user>"), std::string::npos) << installed.out;

  const struct group* services = ::getgrnam("mav");
  ASSERT_NE(services, nullptr);
  const gid_t servicesGroup = services->gr_gid;
  const struct group* operators = ::getgrnam("mav-operators");
  ASSERT_NE(operators, nullptr);
  const gid_t operatorsGroup = operators->gr_gid;
  // The service user reads what operators read.
  bool serviceIsOperator = false;
  for (char** member = operators->gr_mem; *member; ++member) serviceIsOperator |= std::string(*member) == "mav";
  EXPECT_TRUE(serviceIsOperator);
  const std::string secrets = inst.Registry() + "/Secrets.reg";
  const struct {
    std::string path;
    unsigned mode;
    gid_t group;
  } places[] = {{inst.Registry(), 0750u, operatorsGroup},
                {inst.Registry() + "/HKLM.reg", 0640u, operatorsGroup},
                {secrets, 0640u, servicesGroup}};
  for (const auto& place : places) {
    struct stat st {};
    ASSERT_EQ(::stat(place.path.c_str(), &st), 0) << place.path;
    EXPECT_EQ(st.st_mode & 07777, place.mode) << place.path;
    EXPECT_EQ(st.st_uid, 0u) << place.path;
    EXPECT_EQ(st.st_gid, place.group) << place.path;
  }
  EXPECT_EQ(ReadText(inst.Registry() + "/HKLM.reg").find("old-secret"), std::string::npos);
  EXPECT_NE(ReadText(inst.Registry() + "/HKLM.reg").find("archive"), std::string::npos);
  EXPECT_NE(ReadText(secrets).find("old-secret"), std::string::npos);
  // The administrator sets a new one where the services read it.
  ASSERT_EQ(inst.Exec(MAV_REGISTRY_TOOL, {"--secrets", "set", key, "SysdbaPassword", "new-secret"}).code, 0);

  TestUser op(inst, {"mav-operators"});
  ASSERT_TRUE(op.created);
  const Outcome root = ExecAs(inst, op.name, MAV_REGISTRY_TOOL, {"get", key, "RootPath"});
  EXPECT_EQ(root.code, 0) << root.err;
  EXPECT_EQ(root.out, inst.Prefix() + "\n");
  EXPECT_EQ(ExecAs(inst, op.name, MAV_REGISTRY_TOOL, {"get", key, "SysmavPassword"}).out, "archive\n");
  const Outcome hidden = ExecAs(inst, op.name, MAV_REGISTRY_TOOL, {"--secrets", "get", key, "SysdbaPassword"});
  EXPECT_NE(hidden.code, 0);
  EXPECT_EQ(hidden.out.find("secret"), std::string::npos) << hidden.out;
  EXPECT_NE(ExecAs(inst, op.name, "cat", {QString::fromStdString(secrets)}).code, 0);

  const Outcome service = ExecAs(inst, "mav", MAV_REGISTRY_TOOL, {"--secrets", "get", key, "SysdbaPassword"});
  EXPECT_EQ(service.code, 0) << service.err;
  EXPECT_EQ(service.out, "new-secret\n");
  EXPECT_EQ(ExecAs(inst, "mav", MAV_REGISTRY_TOOL, {"get", key, "RootPath"}).out, inst.Prefix() + "\n");

  // Running it again changes none of this.
  const auto before = inst.Snapshot();
  ASSERT_EQ(inst.Script({QString::fromStdString(inst.Prefix())}).code, 0);
  EXPECT_EQ(inst.Snapshot(), before);
}

// The historical-data server as the service runs it (as "mav", in the service's folders, as the
// README's first steps start it by hand): operators reach its socket as clients; an operator's own
// start says that the service runs and fails; root hands it a storage; it keeps its settings in
// its own registry file.
TEST_F(InstallTest, OperatorsReadThroughTheServicesHistoricalDataServer) {
  Installation inst;
  ASSERT_EQ(::chmod(inst.dir.path().toLocal8Bit().constData(), 0755), 0);
  const Outcome installed = inst.Script({QString::fromStdString(inst.Prefix())});
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  TestUser op(inst, {"mav-operators"});
  ASSERT_TRUE(op.created);
  // The runtime folder and the state folder as the units make them, the shared lock folder, and
  // the operator's own folder.
  const std::string run = inst.Path("run-mav"), state = inst.Path("state"), lock = inst.Path("lock"),
                    own = inst.Path("operator");
  for (const auto& [dir, owner, mode] :
       {std::tuple{run, std::string("mav:mav"), "0751"}, std::tuple{state, std::string("mav:mav"), "0750"},
        std::tuple{lock, std::string("root:root"), "1777"}, std::tuple{own, op.name + ":" + op.name, "0700"}})
    ASSERT_EQ(inst.Exec("install", {"-d", "-o", QString::fromStdString(owner.substr(0, owner.find(':'))), "-g",
                                    QString::fromStdString(owner.substr(owner.find(':') + 1)), "-m", mode,
                                    QString::fromStdString(dir)})
                  .code,
              0)
        << dir;
  const QString gate = QString::fromStdString(inst.Prefix() + "/Bin/HdaGate/HdaGate");
  const QString client = QString::fromStdString(inst.Prefix() + "/bin/hdagate-client");
  const QString socket = QString::fromStdString(run + "/HdaGate");
  // A program as a user (root when empty) with a clean environment, umask 0007.
  const auto command = [&](const std::string& user, const std::string& home, const QStringList& words) {
    QStringList line;
    if (!user.empty())
      line = QStringList{"setpriv",
                         "--reuid",
                         QString::fromStdString(user),
                         "--regid",
                         QString::number(::getpwnam(user.c_str())->pw_gid),
                         "--init-groups"};
    line += QStringList{"env", "-i", "PATH=/usr/bin:/bin"};
    for (const std::string& variable :
         {"HOME=" + home, "XDG_CONFIG_HOME=" + home, "STATE_DIRECTORY=" + home, "MAV_RUNTIME_DIR=" + home + "/run",
          "MAV_MANAGER_SYSTEM_DIR=" + run, "MAV_LOCK_DIR=" + lock})
      line.append(QString::fromStdString(variable));
    return line + QStringList{"sh", "-c", "umask 0007; exec \"$@\"", "sh"} + words;
  };
  const auto exec = [&](const std::string& user, const std::string& home, const QStringList& words) {
    const QStringList line = command(user, home, words);
    return inst.Exec(line.first(), line.mid(1), 60000);
  };

  QProcess service;
  const QStringList serviceLine = command("mav", state, {gate, "-s"});
  service.start(serviceLine.first(), serviceLine.mid(1));
  struct Stop {
    QProcess& p;
    ~Stop() {
      if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
      }
    }
  } stop{service};
  // The socket, once listening, is the operators' group's.
  const gid_t operators = ::getgrnam("mav-operators")->gr_gid;
  struct stat st {};
  EXPECT_TRUE(
      mav::test::WaitFor([&] { return ::stat(socket.toLocal8Bit().constData(), &st) == 0 && st.st_gid == operators; },
                         mav::test::kEventWaitMs))
      << service.readAllStandardError().toStdString();
  EXPECT_EQ(st.st_mode & 0777, 0770u);

  // The operator reads through the service.
  const Outcome read = exec(op.name, own, {client, socket});
  EXPECT_EQ(read.code, 0) << read.out << read.err;
  EXPECT_NE(read.out.find("advise-sinks 0x00000000\nreleased 0"), std::string::npos) << read.out;
  // The operator's own start gives way, and says why.
  const Outcome second = exec(op.name, own, {gate, "setarchname", "Котельная"});
  EXPECT_EQ(second.code, 1) << second.out << second.err;
  EXPECT_NE(second.err.find("HdaGate: уже работает другая копия (пользователь mav), команда ей не передана"),
            std::string::npos)
      << second.err;
  // Root hands the service its storage.
  const std::string admin = inst.Path("admin");
  QDir().mkpath(QString::fromStdString(admin));
  EXPECT_EQ(exec("", admin, {gate, "setarchname", "Котельная"}).code, 0);
  const Outcome name = exec("", admin, {gate, "getarchname"});
  EXPECT_EQ(name.code, 0) << name.err;
  EXPECT_EQ(name.out, "Котельная\n");

  ::kill(pid_t(service.processId()), SIGTERM);
  ASSERT_TRUE(service.waitForFinished(30000));
  EXPECT_EQ(service.exitCode(), 0) << service.readAllStandardError().toStdString();
  // Its settings are in its own registry file, the machine's file beside it never made.
  EXPECT_NE(ReadText(state + "/mav/HKCU.reg").find("\"ArchName\"=s:\"Котельная\""), std::string::npos)
      << ReadText(state + "/mav/HKCU.reg");
  EXPECT_FALSE(QFile::exists(QString::fromStdString(state + "/mav/HKLM.reg")));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(state + "/HdaGate.log")));
}

// The administrator gives an operator the storage aliases in one line: they land in the
// operator's own file, written as the operator, private to the operator.
TEST(GiveAliases, CopiesTheAliasesIntoAnOperatorsOwnFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "users are made by root";
  QTemporaryDir dir;
  const std::string home = dir.path().toStdString() + "/home";
  const std::string user = "mavop" + std::to_string(::getpid() % 100000);
  Installation env;
  ASSERT_EQ(env.Exec("useradd", {"--no-create-home", "--home-dir", QString::fromStdString(home), "--shell",
                                 "/usr/sbin/nologin", QString::fromStdString(user)}).code, 0);
  struct Remove {
    std::string user;
    ~Remove() { QProcess::execute("userdel", {QString::fromStdString(user)}); }
  } remove{user};
  QDir().mkpath(QString::fromStdString(home));
  ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0755), 0);
  ASSERT_EQ(env.Exec("chown", {QString::fromStdString(user), QString::fromStdString(home)}).code, 0);

  for (const auto& [alias, path] : {std::pair{"plant1", "localhost:/srv/plant1/"}, std::pair{"Котельная", "/srv/k/"}})
    ASSERT_EQ(env.Exec(MAV_REGISTRY_TOOL, {"--user", "set", QString("Software\\MAV\\ArcProgram\\Aliases\\") + alias,
                                           "DatabaseNamePath", path}).code, 0);
  const Outcome none = env.Exec(MAV_REGISTRY_TOOL, {"give-aliases", QString::fromStdString(user), "nosuch"});
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("no alias \"nosuch\""), std::string::npos) << none.err;
  const Outcome given = env.Exec(MAV_REGISTRY_TOOL, {"give-aliases", QString::fromStdString(user)});
  ASSERT_EQ(given.code, 0) << given.err;

  const std::string file = home + "/.config/mav/HKCU.reg";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0) << given.out;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, ::getpwnam(user.c_str())->pw_uid);
  // The operator reads them as its own.
  QProcess reader;
  QProcessEnvironment readerEnv = QProcessEnvironment::systemEnvironment();
  readerEnv.remove("MAV_REGISTRY_DIR");
  readerEnv.remove("XDG_CONFIG_HOME");
  readerEnv.insert("HOME", QString::fromStdString(home));
  reader.setProcessEnvironment(readerEnv);
  reader.start("setpriv", {"--reuid", QString::fromStdString(user), "--regid", QString::number(::getpwnam(user.c_str())->pw_gid),
                           "--clear-groups", MAV_REGISTRY_TOOL, "--user", "get",
                           "Software\\MAV\\ArcProgram\\Aliases\\Котельная", "DatabaseNamePath"});
  ASSERT_TRUE(reader.waitForFinished(20000));
  EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
  EXPECT_EQ(reader.readAllStandardOutput().toStdString(), "/srv/k/\n");
}

}  // namespace
