// The installation as an administrator runs it, into a temporary prefix, registry, unit folder and
// UDF folder; the programs' --help; and the README's first steps on that installation.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <map>
#include <set>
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
#include "test_paths.h"

namespace {

using mavtest::Ended;
using mavtest::Installation;
using mavtest::Outcome;
using mavtest::ProcessesUnder;
using mavtest::ProgramOf;
using mavtest::ReadText;
using mavtest::StartAs;
using mavtest::TestUser;
using mavtest::Uninstall;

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
    programs.push_back({"bash", {(QString::fromUtf8(MAV_SOURCE_DIR) + "/scripts/") + script}});
  ASSERT_EQ(QDir(QString::fromUtf8(MAV_SOURCE_DIR) + "/scripts").entryList({"*.sh"}, QDir::Files).size() + 6,
            programs.size());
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
  setup.start("bash", {QString::fromUtf8(MAV_SOURCE_DIR) + "/scripts/start-firebird.sh"});
  ASSERT_TRUE(setup.waitForFinished(120000));
  EXPECT_EQ(setup.exitCode(), 0) << setup.readAllStandardOutput().toStdString() << setup.readAllStandardError().toStdString();
  EXPECT_EQ(other.state(), QProcess::Running);
  int status = 0;
  EXPECT_EQ(::waitpid(dead, &status, 0), dead);
  other.kill();
  other.waitForFinished();
}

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
  // The runtime folder and the state folder as the units make them, and the operator's own folder.
  const std::string run = inst.Path("run-mav"), state = inst.Path("state"), own = inst.Path("operator");
  for (const auto& [dir, owner, mode] :
       {std::tuple{run, std::string("mav:mav"), "0751"}, std::tuple{state, std::string("mav:mav"), "0750"},
        std::tuple{own, op.name + ":" + op.name, "0700"}})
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
    for (const std::string& variable : {"HOME=" + home, "XDG_CONFIG_HOME=" + home, "STATE_DIRECTORY=" + home,
                                        "MAV_RUNTIME_DIR=" + home + "/run", "MAV_MANAGER_SYSTEM_DIR=" + run})
      line.append(QString::fromStdString(variable));
    // The service's runtime folder, as systemd names it to the service.
    if (user == "mav") line.append(QString::fromStdString("RUNTIME_DIRECTORY=" + run));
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
  // Root hands the service a storage whose alias its user was not given: refused, with how to give
  // it; the service keeps what it served.
  const std::string admin = inst.Path("admin");
  QDir().mkpath(QString::fromStdString(admin));
  const Outcome refused = exec("", admin, {gate, "setarchname", "Котельная"});
  EXPECT_EQ(refused.code, 1) << refused.err;
  const std::string tool =
      QFileInfo(QString::fromStdString(inst.Prefix() + "/bin/mavarc-registry")).canonicalFilePath().toStdString();
  EXPECT_EQ(refused.err.rfind("HdaGate: Хранилище \"Котельная\" не открыто: ", 0), 0u) << refused.err;
  EXPECT_NE(refused.err.find(" пользователю mav даёт root командой: " + tool + " give-aliases mav Котельная\n"),
            std::string::npos)
      << refused.err;
  const Outcome name = exec("", admin, {gate, "getarchname"});
  EXPECT_EQ(name.code, 0) << name.err;
  EXPECT_EQ(name.out, "\n");
  // Root's own start without a switch has nothing to show of the service: it says so and ends with 1.
  const Outcome plain = exec("", admin, {gate});
  EXPECT_EQ(plain.code, 1) << plain.err;
  EXPECT_EQ(plain.err,
            "HdaGate: уже работает другая копия (пользователь mav), без окна: эта не запускается; хранилище ей даёт "
            "команда HdaGate setarchname <псевдоним>\n");

  ::kill(pid_t(service.processId()), SIGTERM);
  ASSERT_TRUE(service.waitForFinished(30000));
  EXPECT_EQ(service.exitCode(), 0) << service.readAllStandardError().toStdString();
  // Its settings are in its own registry file, the machine's file beside it never made.
  EXPECT_NE(ReadText(state + "/mav/HKCU.reg").find("\"ArchName\"=s:\"\""), std::string::npos)
      << ReadText(state + "/mav/HKCU.reg");
  EXPECT_FALSE(QFile::exists(QString::fromStdString(state + "/mav/HKLM.reg")));
  EXPECT_NE(ReadText(state + "/HdaGate.log").find(": Хранилище \"Котельная\" не открыто: "), std::string::npos)
      << ReadText(state + "/HdaGate.log");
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

// Uninstalling while the services run, started by hand as the README says: they are stopped
// (one that ignores SIGTERM killed after the bound) before their programs go. No process outside
// the installation is signalled: not the one a user's program names in a forged line of a process
// list (its name holds a line break and "/proc/<pid> <a service's program>"), not that program,
// and not a user's program that maps the database server's function library, which is not the
// database server: it is named as what it is and holds nothing up.
TEST_F(InstallTest, UninstallStopsTheServicesFirstAndNothingOutsideTheInstallation) {
  Installation inst;
  ASSERT_EQ(::chmod(inst.dir.path().toLocal8Bit().constData(), 0755), 0);
  const std::string prefix = inst.Prefix();
  const Outcome installed = inst.Script({QString::fromStdString(prefix)});
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;

  // The four services as "mav", as the README starts them without systemd, in the test's folders.
  const std::string run = inst.Path("run-mav"), state = inst.Path("state");
  const std::string start = R"(set -e
install -d -o mav -g mav -m 0751 "$RUN"
install -d -o mav -g mav -m 0750 "$STATE"
install -d -o mav -g mav -m 0700 "$STATE/run"
as_mav() { (umask 0007; setpriv --reuid=mav --regid=mav --init-groups \
  env -i PATH=/usr/bin:/bin HOME="$STATE" XDG_CONFIG_HOME="$STATE" \
  STATE_DIRECTORY="$STATE" MAV_MANAGER_SYSTEM_DIR="$RUN" MAV_KERNEL_SOCKET="$RUN/wtelvar" \
  MAV_REGISTRY_DIR="$ETC" RUNTIME_DIRECTORY="$RUN" MAV_RUNTIME_DIR="$STATE/run" \
  "$@" </dev/null >/dev/null 2>&1 &) }
as_mav "$PREFIX/Bin/wtelvar/wtelvar"
as_mav "$PREFIX/Bin/HulmServer/HulmServer" DAEMON
as_mav "$PREFIX/Bin/HulmManager/HulmManager" -S
as_mav "$PREFIX/Bin/HdaGate/HdaGate" -s
)";
  QProcess starter;
  QProcessEnvironment env = inst.Environment();
  for (const auto& [name, value] : {std::pair{"RUN", run}, std::pair{"STATE", state}, std::pair{"ETC", inst.Registry()},
                                    std::pair{"PREFIX", prefix}})
    env.insert(name, QString::fromStdString(value));
  starter.setProcessEnvironment(env);
  starter.start("bash", {"-c", QString::fromStdString(start)});
  ASSERT_TRUE(starter.waitForFinished(30000));
  ASSERT_EQ(starter.exitCode(), 0) << starter.readAllStandardError().toStdString();
  const auto running = [&] {
    std::set<std::string> programs;
    for (const auto& [pid, exe] : ProcessesUnder(prefix))
      programs.insert(QFileInfo(QString::fromStdString(exe)).fileName().toStdString());
    return programs;
  };
  const std::set<std::string> services{"wtelvar", "HulmServer", "HulmManager", "HdaGate"};
  ASSERT_TRUE(mav::test::WaitFor(
      [&] { return running() == services && QFile::exists(QString::fromStdString(run + "/HdaGate")); },
      mav::test::kEventWaitMs))
      << ::testing::PrintToString(running());
  // A program of the installation that does not end on SIGTERM.
  const std::string stuck = prefix + "/bin/mavarc-info";
  ASSERT_TRUE(QFile::remove(QString::fromStdString(stuck)));
  ASSERT_TRUE(QFile::copy("/bin/sleep", QString::fromStdString(stuck)));
  QProcess stubborn;
  stubborn.start("bash", {"-c", "trap '' TERM; exec \"$1\" 300", "bash", QString::fromStdString(stuck)});
  ASSERT_TRUE(stubborn.waitForStarted());

  // Outside the installation: the process the forged line names, and a user in no group who runs
  // the forging program and a program that maps the server's function library.
  TestUser user(inst, {}, "x");
  ASSERT_TRUE(user.created);
  QProcess target;
  target.start("sleep", {"300"});
  ASSERT_TRUE(target.waitForStarted());
  const QString service = QFileInfo(QString::fromStdString(prefix)).canonicalFilePath() + "/Bin/HulmServer/HulmServer";
  const QString forging = QString::fromStdString(inst.Path("forge")) + "/sleep\n/proc/" +
                          QString::number(target.processId()) + " " + service;
  ASSERT_TRUE(QDir().mkpath(QFileInfo(forging).path()));
  ASSERT_TRUE(QFile::copy("/bin/sleep", forging));
  ASSERT_EQ(
      inst.Exec("chown", {"-R", QString::fromStdString(user.name), QString::fromStdString(inst.Path("forge"))}).code,
      0);
  QProcess forged;
  StartAs(forged, user.name, forging, {"300"});
  const std::string library = inst.Path("udf/mavArcUDF.so");
  QProcess mapper;
  QProcessEnvironment preload = QProcessEnvironment::systemEnvironment();
  preload.insert("LD_PRELOAD", QString::fromStdString(library));
  StartAs(mapper, user.name, "sleep", {"300"}, preload);
  Ended endStubborn{stubborn}, endTarget{target}, endForged{forged}, endMapper{mapper};
  ASSERT_TRUE(mav::test::WaitFor(
      [&] {
        return ProgramOf(stubborn.processId()) == stuck && ProgramOf(forged.processId()) == forging.toStdString() &&
               ReadText("/proc/" + std::to_string(mapper.processId()) + "/maps").find(library) != std::string::npos;
      },
      mav::test::kEventWaitMs));

  const Outcome out = Uninstall(inst, prefix);
  EXPECT_EQ(out.code, 0) << out.out << out.err;
  // Every program of the installation ended before anything went.
  EXPECT_EQ(ProcessesUnder(prefix), (std::map<int, std::string>{})) << out.out << out.err;
  for (const char* program : {"wtelvar", "HulmServer", "HulmManager", "HdaGate"})
    EXPECT_NE(out.out.find(std::string("install.sh: stopping ") + program + " (process "), std::string::npos)
        << program << "\n"
        << out.out;
  EXPECT_NE(out.out.find("install.sh: mavarc-info (process " + std::to_string(stubborn.processId()) +
                         ") did not end in 2 s: killed"),
            std::string::npos)
      << out.out;
  // Nothing outside it was signalled or named as a program of it.
  for (QProcess* other : {&target, &forged, &mapper}) {
    EXPECT_EQ(other->state(), QProcess::Running) << other->program().toStdString() << "\n" << out.out << out.err;
    EXPECT_EQ((out.out + out.err).find("stopping HulmServer (process " + std::to_string(other->processId())),
              std::string::npos)
        << out.out;
  }
  EXPECT_NE(out.out.find("install.sh: process " + std::to_string(mapper.processId()) + " (user " + user.name +
                         ", program " + QFileInfo("/bin/sleep").canonicalFilePath().toStdString() +
                         ") has the database server's function library " + library +
                         " loaded; it is not the database server: left running\n"),
            std::string::npos)
      << out.out;
  EXPECT_FALSE(QFile::exists(QString::fromStdString(library)));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(prefix)));
  EXPECT_TRUE(QDir(QString::fromStdString(inst.Path("units"))).entryList(QDir::Files).isEmpty());
}

// An operator's program that starts a program of the installation again as soon as it ends, as a
// writer through the flat library starts the manager, and starts it from the file it holds open:
// once the uninstallation says it removed the installation, nothing of it runs and no start of
// its removed programs succeeds.
TEST_F(InstallTest, AfterTheUninstallationNothingOfTheInstallationRuns) {
  Installation inst;
  ASSERT_EQ(::chmod(inst.dir.path().toLocal8Bit().constData(), 0755), 0);
  const std::string prefix = inst.Prefix();
  const Outcome installed = inst.Script({QString::fromStdString(prefix)});
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  // A program of the installation that runs until it is ended.
  const std::string program = prefix + "/bin/mavarc-info";
  ASSERT_TRUE(QFile::remove(QString::fromStdString(program)));
  ASSERT_TRUE(QFile::copy("/bin/sleep", QString::fromStdString(program)));
  TestUser op(inst, {"mav-operators"});
  ASSERT_TRUE(op.created);
  // Each start's status, as the operator's program writes it when the start ends.
  const std::string starts = inst.Path("starts");
  ASSERT_TRUE(QFile(QString::fromStdString(starts)).open(QIODevice::WriteOnly));
  ASSERT_EQ(inst.Exec("chown", {QString::fromStdString(op.name), QString::fromStdString(starts)}).code, 0);
  // A start that outlived the uninstallation ends with the test, after the operator's program
  // and before its user.
  struct EndStarts {
    std::string prefix;
    ~EndStarts() {
      const auto left = ProcessesUnder(prefix);
      for (const auto& [pid, exe] : left) ::kill(pid, SIGKILL);
      mav::test::WaitFor(
          [&] {
            for (const auto& [pid, exe] : left)
              if (QFile::exists(QStringLiteral("/proc/%1").arg(pid))) return false;
            return true;
          },
          mav::test::kEventWaitMs);
    }
  } endStarts{prefix};
  QProcess starter;
  StartAs(starter, op.name, "bash",
          {"-c", "exec 3<\"$1\"; while :; do /proc/self/fd/3 300; echo $? >>\"$2\"; sleep 0.05; done", "bash",
           QString::fromStdString(program), QString::fromStdString(starts)});
  Ended endStarter{starter};
  const auto runs = [&] { return !ProcessesUnder(prefix).empty(); };
  ASSERT_TRUE(mav::test::WaitFor(runs, mav::test::kEventWaitMs));

  const Outcome out = Uninstall(inst, prefix);
  const auto ended = [&] { return QString::fromStdString(ReadText(starts)).split('\n', Qt::SkipEmptyParts); };
  const qsizetype before = ended().size();
  // The operator's program tries again after the end (the first status may still be of the start
  // the uninstallation ended): three more starts ended, or one runs.
  EXPECT_TRUE(mav::test::WaitFor([&] { return ended().size() >= before + 3 || runs(); }, mav::test::kEventWaitMs));
  EXPECT_EQ(out.code, 0) << out.out << out.err;
  EXPECT_EQ(ProcessesUnder(prefix), (std::map<int, std::string>{})) << out.out << out.err;
  EXPECT_FALSE(QFile::exists(QString::fromStdString(prefix)));
  // The later starts were refused (status 126: the program may not be run).
  EXPECT_EQ(ended().mid(before + 1, 2), QStringList({"126", "126"})) << ReadText(starts);
}

// Two installations of one build side by side: uninstalling the first leaves what the second laid
// out or took over (the database server's function library, the units that start its programs,
// the automation library's registration) and says so; uninstalling the second then takes them.
TEST_F(InstallTest, UninstallTakesOnlyWhatItsInstallationStillOwns) {
  Installation inst;
  const std::string first = inst.Prefix(), second = inst.Path("prefix2");
  for (const std::string& prefix : {first, second}) {
    const Outcome installed = inst.Script({QString::fromStdString(prefix)});
    ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  }
  const std::string library = inst.Path("udf/mavArcUDF.so");
  const QString unitDir = QString::fromStdString(inst.Path("units"));
  const auto units = [&] {
    std::map<std::string, std::string> found;
    for (const QString& unit : QDir(unitDir).entryList(QDir::Files))
      found[unit.toStdString()] = ReadText((unitDir + "/" + unit).toStdString());
    return found;
  };
  const auto registered = [&] {
    mavtest::ScopedEnv registry{"MAV_REGISTRY_DIR", inst.Registry().c_str()};
    const auto progId =
        mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine, "Software\\Classes\\mavArc.mavArcView\\CLSID");
    if (!progId) return std::string();
    const auto server = mav::Registry::OpenKeyReadOnly(
        mav::RegistryRoot::LocalMachine, "Software\\Classes\\CLSID\\" + progId->ReadString("") + "\\InprocServer32");
    return server ? server->ReadString("") : std::string();
  };
  const auto taken = units();
  ASSERT_EQ(taken.size(), 4u);
  for (const auto& [unit, text] : taken) EXPECT_NE(text.find("ExecStart=\"" + second + "/Bin/"), std::string::npos);
  EXPECT_EQ(registered(), second + "/Bin/libmavArc.so");

  const Outcome out = Uninstall(inst, first);
  EXPECT_EQ(out.code, 0) << out.out << out.err;
  EXPECT_EQ(out.err, "");
  EXPECT_FALSE(QFile::exists(QString::fromStdString(first)));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(library)));
  EXPECT_EQ(units(), taken);
  EXPECT_EQ(registered(), second + "/Bin/libmavArc.so");
  for (const auto& [unit, text] : taken)
    EXPECT_NE(out.out.find("install.sh: left the unit " + unitDir.toStdString() + "/" + unit + ": it starts \"" +
                           second + "/Bin/"),
              std::string::npos)
        << out.out;
  EXPECT_NE(out.out.find("install.sh: left the database server's function library " + library +
                         ": the installation in " + second + " laid it out as well\n"),
            std::string::npos)
      << out.out;
  EXPECT_NE(out.out.find("install.sh: left the registration of the automation library: it names " + second +
                         "/Bin/libmavArc.so\n"),
            std::string::npos)
      << out.out;

  const Outcome last = Uninstall(inst, second);
  EXPECT_EQ(last.code, 0) << last.out << last.err;
  EXPECT_EQ(last.err, "");
  EXPECT_FALSE(QFile::exists(QString::fromStdString(second)));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(library)));
  EXPECT_EQ(units(), (std::map<std::string, std::string>{}));
  EXPECT_EQ(registered(), "");
}

// One installation named in other spellings (a trailing slash as the shell completes it, "." and
// doubled slashes): the uninstallation stops and removes it all, or says it did not; it never
// says it removed an installation whose files stay. An earlier installation's list may hold the
// prefix in another spelling already.
TEST_F(InstallTest, UninstallTakesTheInstallationInAnySpellingOfItsPrefix) {
  Installation inst;
  ASSERT_EQ(::chmod(inst.dir.path().toLocal8Bit().constData(), 0755), 0);
  const std::string prefix = inst.Prefix(), list = inst.Registry() + "/installations";
  const struct {
    std::string installed, listedEarlier, uninstalled;
  } cases[] = {
      {prefix, "", prefix + "/"},
      {inst.Path("./prefix"), "", inst.Path("/prefix//")},
      {prefix, prefix + "/", prefix},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.installed + " -> " + c.uninstalled);
    const Outcome installed = inst.Script({QString::fromStdString(c.installed)});
    ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
    if (!c.listedEarlier.empty()) {
      QFile earlier(QString::fromStdString(list));
      ASSERT_TRUE(earlier.open(QIODevice::Append));
      earlier.write(QByteArray::fromStdString(c.listedEarlier + "\n"));
    }
    // A program of the installation runs until it is ended.
    const std::string program = prefix + "/bin/mavarc-info";
    ASSERT_TRUE(QFile::remove(QString::fromStdString(program)));
    ASSERT_TRUE(QFile::copy("/bin/sleep", QString::fromStdString(program)));
    QProcess running;
    running.start(QString::fromStdString(program), {"300"});
    Ended endRunning{running};
    ASSERT_TRUE(mav::test::WaitFor([&] { return !ProcessesUnder(prefix).empty(); }, mav::test::kEventWaitMs));

    const Outcome out = Uninstall(inst, c.uninstalled);
    EXPECT_EQ(out.code, 0) << out.out << out.err;
    EXPECT_EQ(ProcessesUnder(prefix), (std::map<int, std::string>{})) << out.out;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(prefix))) << out.out;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(inst.Path("udf/mavArcUDF.so")))) << out.out;
    EXPECT_TRUE(QDir(QString::fromStdString(inst.Path("units"))).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(ReadText(list), "");
  }
}

// The list of installations is replaced only by a whole new one: when the new list cannot be
// written (here its file is the full device, as on a full disk), the uninstallation says so with
// status 1 and the list still names the other installation.
TEST_F(InstallTest, UninstallKeepsTheListOfInstallationsWhenTheNewOneCannotBeWritten) {
  Installation inst;
  const std::string prefix = inst.Prefix(), list = inst.Registry() + "/installations", other = inst.Path("other");
  const Outcome installed = inst.Script({QString::fromStdString(prefix)});
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  {
    QFile earlier(QString::fromStdString(list));
    ASSERT_TRUE(earlier.open(QIODevice::Append));
    earlier.write(QByteArray::fromStdString(other + "\n"));
  }
  const std::string before = ReadText(list);
  ASSERT_EQ(::symlink("/dev/full", (list + ".new").c_str()), 0);
  const Outcome out = Uninstall(inst, prefix);
  EXPECT_EQ(out.code, 1) << out.out << out.err;
  EXPECT_NE(out.err.find("install.sh: the list of installations " + list + " could not be written"), std::string::npos)
      << out.err;
  EXPECT_EQ(out.out.find("removed the installation"), std::string::npos) << out.out;
  ASSERT_FALSE(QFileInfo(QString::fromStdString(list)).isSymLink());
  EXPECT_EQ(ReadText(list), before);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(prefix)));
}

// A program as a user (with the groups given to setpriv), in a folder of that user's own with the
// installation's machine settings (the program root) and the user's own settings and aliases.
Outcome AsOperator(const Installation& inst, const std::string& user, const QStringList& groups,
                   const QStringList& command) {
  const QString home = QString::fromStdString(inst.Path("home-" + user));
  QDir().mkpath(home);
  QFile::remove(home + "/HKLM.reg");
  QFile::copy(QString::fromStdString(inst.Registry() + "/HKLM.reg"), home + "/HKLM.reg");
  inst.Exec("chown", {"-R", QString::fromStdString(user), home});
  ::chmod(home.toLocal8Bit().constData(), 0700);
  QStringList line{"setpriv", "--reuid", QString::fromStdString(user), "--regid",
                   QString::number(::getpwnam(user.c_str())->pw_gid)};
  line += groups;
  line += QStringList{"env",
                      "HOME=" + home,
                      "XDG_CONFIG_HOME=" + home,
                      "MAV_REGISTRY_DIR=" + home,
                      "MAV_RUNTIME_DIR=" + home,
                      "QT_QPA_PLATFORM=offscreen"};
  line += command;
  return inst.Exec(line.first(), line.mid(1));
}

// The storage folders the installation makes, a new one and one an earlier installation made:
// operators and the services' user make storages there with the manager's dialog, in folders of
// their own that the database server writes; anyone else is told which folder refuses and what
// to do. Running the installation again changes none of it.
TEST_F(InstallTest, OperatorsAndTheServicesMakeStoragesInTheStorageFolders) {
  Installation inst;
  ASSERT_EQ(::chmod(inst.dir.path().toLocal8Bit().constData(), 0755), 0);
  const std::string earlier = inst.Path("storages"), fresh = inst.Path("archives");
  ASSERT_EQ(
      inst.Exec("install", {"-d", "-m", "2770", "-o", "root", "-g", "firebird", QString::fromStdString(earlier)}).code,
      0);
  const Outcome installed = inst.Script({"--storage-folder", QString::fromStdString(earlier), "--storage-folder",
                                         QString::fromStdString(fresh), QString::fromStdString(inst.Prefix())});
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  const gid_t server = ::getgrnam("firebird")->gr_gid;
  for (const std::string& folder : {earlier, fresh}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 03770u) << folder;
    EXPECT_EQ(st.st_uid, 0u) << folder;
    EXPECT_EQ(st.st_gid, server) << folder;
  }
  const auto acl = [&](const std::string& folder) {
    return inst.Exec("getfacl", {"-cp", QString::fromStdString(folder)}).out;
  };
  const std::string opened = acl(fresh);
  EXPECT_EQ(acl(earlier), opened);
  ASSERT_EQ(inst.Script({QString::fromStdString(inst.Prefix())}).code, 0);
  EXPECT_EQ(acl(fresh), opened);

  TestUser op(inst, {"mav-operators"}), other(inst, {}, "x");
  ASSERT_TRUE(op.created && other.created);
  const auto dialog = [&](const std::string& user, const QStringList& groups, const std::string& folder) {
    return AsOperator(
        inst, user, groups,
        {MAV_NEW_STORAGE_DIALOG, QString::fromStdString(user + "-storage"), QString::fromStdString(folder)});
  };
  const QStringList ownGroups{"--init-groups"}, noGroups{"--clear-groups"};
  const std::string join = "Попросите администратора добавить вас в группу (usermod -aG mav-operators ";
  const struct {
    std::string user;
    QStringList groups;
    std::string folder;
    std::string shown;  // what the dialog shows
  } cases[] = {
      // An operator's storage two levels down: the server writes a level the operator made.
      {op.name, ownGroups, earlier + "/op/2026", "Хранилище успешно создано в папке \"" + earlier + "/op/2026\"\n"},
      {"mav", ownGroups, fresh + "/service", "Хранилище успешно создано в папке \"" + fresh + "/service\"\n"},
      {other.name, ownGroups, fresh + "/other",
       "Ошибка создания директории \"" + fresh + "/other\"\nНет права создать папку в \"" + fresh +
           "\": хранилища в ней создают root и группа mav-operators. " + join + other.name +
           ") и войдите в систему снова.\n"},
      // An operator whose session began before joining.
      {op.name, noGroups, earlier + "/later",
       "Ошибка создания директории \"" + earlier + "/later\"\nНет права создать папку в \"" + earlier +
           "\": хранилища в ней создают root и группа mav-operators, которая дана вам после входа в систему. "
           "Войдите в систему снова.\n"},
      // A folder the installation did not make.
      {op.name, ownGroups, inst.Path("prefix/mine"),
       "Ошибка создания директории \"" + inst.Path("prefix/mine") + "\"\nНет права создать папку в \"" + inst.Prefix() +
           "\": укажите папку, в которую вы можете писать, или попросите администратора дать вам право записи в "
           "эту. Папки хранилищ, которые делает установка (scripts/install.sh --storage-folder), открыты группе "
           "mav-operators.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + " " + c.groups.join(' ').toStdString() + " " + c.folder);
    const Outcome shown = dialog(c.user, c.groups, c.folder);
    const bool made = c.shown.starts_with("Хранилище");
    EXPECT_EQ(shown.code, made ? 0 : 1) << shown.err;
    EXPECT_EQ(shown.out, "Директория \"" + c.folder + "\" не создана. Создать ?\n" + c.shown) << shown.err;
    EXPECT_EQ(QFile::exists(QString::fromStdString(c.folder + "/" + mavArc::mavArcDefaultDatabaseFile)), made);
    if (!made) {
      EXPECT_FALSE(QFile::exists(QString::fromStdString(c.folder)));
      continue;
    }
    try {
      mav::db::Database db;
      db.Attach("127.0.0.1:" + c.folder + "/" + mavArc::mavArcDefaultDatabaseFile, mav::test::SysmavParams());
      db.Drop();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// The events a storage holds, in all its event tables.
int64_t StoredEvents(const std::string& database) {
  mav::db::Database db;
  db.Attach("127.0.0.1:" + database, mav::test::SysmavParams());
  mav::db::Transaction tr(db);
  tr.Start(mav::db::trRead);
  std::vector<std::string> tables;
  {
    mav::db::Query q(tr);
    q.ExecQuery("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING WITH 'mavD_EV_'");
    while (q.Fetch()) tables.push_back(q.Fields(0).AsString());
  }
  int64_t count = 0;
  for (const std::string& table : tables) {
    mav::db::Query q(tr);
    q.ExecQuery("SELECT COUNT(*) FROM \"" + table + "\"");
    if (q.Fetch()) count += q.Fields(0).AsInt64();
  }
  tr.Commit();
  return count;
}

// In a storage folder each operator makes storages of his own, and another operator renames,
// removes or replaces nothing that he did not make there: an operator's storage keeps what he
// writes through its alias, a day of 24 events and then another.
TEST_F(InstallTest, OperatorsTouchNothingAnotherMadeInAStorageFolder) {
  Installation inst;
  ASSERT_EQ(::chmod(inst.dir.path().toLocal8Bit().constData(), 0755), 0);
  const Outcome installed = inst.Script({QString::fromStdString(inst.Prefix())});
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  TestUser a(inst, {"mav-operators"}, "a"), b(inst, {"mav-operators"}, "b");
  ASSERT_TRUE(a.created && b.created);
  const QStringList groups{"--init-groups"};
  const std::string storages = inst.Path("storages"), own = storages + "/storeA", note = storages + "/storeA.txt";
  const std::string database = own + "/" + mavArc::mavArcDefaultDatabaseFile;
  struct Cleanup {
    std::string database, prefix;
    ~Cleanup() {
      // The managers the operator's storage started end with the test.
      for (const auto& [pid, exe] : ProcessesUnder(prefix)) ::kill(pid, SIGKILL);
      try {
        mav::db::Database db;
        db.Attach("127.0.0.1:" + database, mav::test::SysmavParams());
        db.Drop();
      } catch (const std::exception&) {
        // A test that failed before the storage was made has none to drop.
      }
    }
  } cleanup{database, inst.Prefix()};
  const Outcome made =
      AsOperator(inst, a.name, groups, {MAV_NEW_STORAGE_DIALOG, "storeA", QString::fromStdString(own)});
  ASSERT_EQ(made.code, 0) << made.out << made.err;
  const auto day = [&] {
    return AsOperator(inst, a.name, groups,
                      {QString::fromStdString(inst.Prefix() + "/bin/mavarc-proxy-demo"), "--alias", "storeA"});
  };
  const Outcome first = day();
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  EXPECT_EQ(StoredEvents(database), 24);
  ASSERT_EQ(AsOperator(inst, a.name, groups, {"sh", "-c", "echo A >\"$1\"", "sh", QString::fromStdString(note)}).code,
            0);

  const QString aside = QString::fromStdString(storages + "/.aside");
  const struct {
    const char* what;
    QStringList command;
  } tries[] = {
      {"rename the storage's folder", {"mv", QString::fromStdString(own), aside}},
      {"remove the storage's folder", {"rm", "-rf", QString::fromStdString(own)}},
      {"remove a file", {"rm", "-f", QString::fromStdString(note)}},
      {"replace a file", {"sh", "-c", "echo B >\"$1.b\" && mv -f \"$1.b\" \"$1\"", "sh", QString::fromStdString(note)}},
  };
  for (const auto& t : tries) {
    const Outcome refused = AsOperator(inst, b.name, groups, t.command);
    EXPECT_NE(refused.code, 0) << t.what << ": " << refused.out << refused.err;
  }
  EXPECT_FALSE(QFile::exists(aside));
  EXPECT_EQ(ReadText(note), "A\n");
  // What he made himself he may remove.
  const Outcome mine = AsOperator(inst, b.name, groups,
                                  {"sh", "-c", "mkdir \"$1\" && echo B >\"$1/x\" && rm -r \"$1\"", "sh",
                                   QString::fromStdString(storages + "/storeB")});
  EXPECT_EQ(mine.code, 0) << mine.err;

  const Outcome second = day();
  ASSERT_EQ(second.code, 0) << second.out << second.err;
  EXPECT_EQ(StoredEvents(database), 48);
}

// A storage folder the installation makes or opens to the operators lies where an operator can
// make folders and links too (inside a storage folder, or his own folder there). Whatever he puts
// in its place on the way, the installation changes nothing outside it: not a folder his link
// leads to, made at the moment the installation makes the storage folder or opens it (the
// moment is made certain by the commands the installation runs, which let him act first).
TEST_F(InstallTest, AnOperatorsLinkTurnsNoStorageFolderStepOnAnotherFolder) {
  Installation inst;
  ASSERT_EQ(::chmod(inst.dir.path().toLocal8Bit().constData(), 0755), 0);
  const std::string storages = inst.Path("storages");
  const Outcome installed = inst.Script({QString::fromStdString(inst.Prefix())});
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  TestUser op(inst, {"mav-operators"});
  ASSERT_TRUE(op.created);
  const struct passwd* opUser = ::getpwnam(op.name.c_str());
  ASSERT_NE(opUser, nullptr);
  // The operator's own folder in the storage folder, and in it a storage folder an earlier
  // installation made.
  const std::string own = storages + "/" + op.name, earlier = own + "/old";
  ASSERT_EQ(AsOperator(inst, op.name, {"--init-groups"}, {"mkdir", QString::fromStdString(own)}).code, 0);
  ASSERT_EQ(
      inst.Exec("install", {"-d", "-m", "2770", "-o", "root", "-g", "firebird", QString::fromStdString(earlier)}).code,
      0);

  // The commands the installation runs, each preceded, when it is about to touch the folder
  // named PLANT_NAME (by its path, or as "." in it), by the operator moving that folder aside
  // and putting a link to PLANT_TARGET in its place.
  const std::string commands = inst.Path("commands");
  QDir().mkpath(QString::fromStdString(commands));
  const std::string wrapper = R"(#!/bin/sh
target=
for word; do
  case "$word" in
    "$PLANT_NAME" | */"$PLANT_NAME") target=$word ;;
    .) [ "${PWD##*/}" != "$PLANT_NAME" ] || target=$PWD ;;
  esac
done
if [ -n "$target" ] && [ ! -e "$PLANT_DONE" ]; then
  : >"$PLANT_DONE"
  case "$target" in /*) ;; *) target=$PWD/$target ;; esac
  as() { setpriv --reuid "$PLANT_USER" --regid "$PLANT_GROUP" --init-groups "$@"; }
  if [ -e "$target" ]; then as mv "$target" "$target.aside"; fi
  as ln -s "$PLANT_TARGET" "$target"
fi
PATH=${PATH#*:} exec "${0##*/}" "$@"
)";
  for (const char* command : {"install", "mkdir", "chmod", "setfacl", "chown"}) {
    QFile file(QString::fromStdString(commands + "/" + command));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(wrapper));
    file.close();
    ASSERT_EQ(::chmod(file.fileName().toLocal8Bit().constData(), 0755), 0);
  }
  const struct {
    std::string folder;
    int code;
    std::string said;
    bool planted;  // the operator put his link in its place
  } cases[] = {
      // A new storage folder inside the storage folder: the operator's link comes first.
      {storages + "/plant", 1, "install.sh: the storage folder " + storages + "/plant is not made: ", true},
      // A new one in the operator's own folder: he may replace anything there, so it is refused
      // before anything is laid out.
      {own + "/new", 1,
       "install.sh: the storage folder " + own + "/new is refused: " + own +
           " can be changed by others than root (owner " + op.name + ", mode ",
       false},
      // The earlier one in his folder as well: refused, and left as it is.
      {earlier, 1,
       "install.sh: the storage folder " + earlier + " is refused: " + own +
           " can be changed by others than root (owner " + op.name + ", mode ",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string name = QFileInfo(QString::fromStdString(c.folder)).fileName().toStdString();
    const std::string target = inst.Path("target-" + name);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(target)));
    ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
    const std::string acl = inst.Exec("getfacl", {"-cp", QString::fromStdString(target)}).out;
    QProcessEnvironment env = inst.Environment();
    env.insert("PATH", QString::fromStdString(commands) + ":" + env.value("PATH"));
    env.insert("PLANT_NAME", QString::fromStdString(name));
    env.insert("PLANT_TARGET", QString::fromStdString(target));
    env.insert("PLANT_DONE", QString::fromStdString(inst.Path("planted-" + name)));
    env.insert("PLANT_USER", QString::fromStdString(op.name));
    env.insert("PLANT_GROUP", QString::number(opUser->pw_gid));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start("bash", {QString::fromUtf8(MAV_SOURCE_DIR) + "/scripts/install.sh", "--storage-folder",
                     QString::fromStdString(c.folder), QString::fromStdString(inst.Prefix())});
    ASSERT_TRUE(p.waitForFinished(120000));
    const std::string out = p.readAllStandardOutput().toStdString(), err = p.readAllStandardError().toStdString();
    EXPECT_EQ(p.exitCode(), c.code) << out << err;
    if (!c.said.empty()) {
      EXPECT_NE(err.find(c.said), std::string::npos) << err;
    }
    EXPECT_EQ(QFile::exists(QString::fromStdString(inst.Path("planted-" + name))), c.planted);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(inst.Exec("getfacl", {"-cp", QString::fromStdString(target)}).out, acl);
  }
  // The earlier storage folder the installation refused is as it was.
  struct stat st {};
  ASSERT_EQ(::lstat(earlier.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02770u);
}

}  // namespace
