// The programs' start locks and first words as real processes, as the user who meets them: a lock
// that another user holds, a runtime folder that is gone, and a user outside the operators.
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "event_loop.h"
#include "installation.h"
#include "platform/runtime_dir.h"
#include "test_paths.h"
#include "wait_bounds.h"

namespace {

using mavtest::Installation;
using mavtest::TestUser;

// A process of the test's, killed at the end when it still runs.
struct Running {
  QProcess p;
  ~Running() {
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished(5000);
    }
  }
  //! Waits until its standard error holds the text, or it ends; everything it wrote.
  std::string WaitErr(const std::string& text) {
    mav::test::WaitFor(
        [&] {
          err += p.readAllStandardError().toStdString();
          return err.find(text) != std::string::npos || p.state() == QProcess::NotRunning;
        },
        mav::test::kEventWaitMs);
    err += p.readAllStandardError().toStdString();
    return err;
  }
  //! Its exit code once it ended by itself; -1 when it did not end in time, -2 on a signal.
  int Finish() {
    if (!mav::test::WaitFor([&] { return p.state() == QProcess::NotRunning; }, mav::test::kEventWaitMs)) return -1;
    err += p.readAllStandardError().toStdString();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
  }
  std::string err;
};

// A folder of root's made with a mode (made again when it was there).
std::string RootFolder(const std::string& path, mode_t mode) {
  QDir().mkpath(QString::fromStdString(path));
  ::chmod(path.c_str(), mode);
  return path;
}

class ProgramLocksTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "acts as another user: needs root";
    ASSERT_EQ(::chmod(inst.dir.path().toLocal8Bit().constData(), 0755), 0);
  }
  //! A program's environment as its user's session or its unit gives it: no test folders of
  //! locks, no passwords of the tests' server; the registry in Registry.
  QProcessEnvironment Environment(const std::string& Registry) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"MAV_LOCK_DIR", "MAV_RUNTIME_DIR", "RUNTIME_DIRECTORY", "XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY",
          "QT_QPA_PLATFORM", "MAV_DEBUG", "MAV_SYSMAV_PASSWORD", "MAV_SYSDBA_PASSWORD"})
      env.remove(name);
    env.insert("MAV_REGISTRY_DIR", QString::fromStdString(Registry));
    env.insert("MAV_SYSTEMD_UNIT_DIR", QString::fromStdString(inst.Path("units")));
    env.insert("HOME", QString::fromStdString(inst.Path("home")));
    return env;
  }
  //! Starts a program as a user (root when empty) with its groups.
  static void Start(Running& r, const std::string& user, const QString& program, const QStringList& arguments,
                    const QProcessEnvironment& env) {
    if (user.empty()) {
      r.p.setProcessEnvironment(env);
      r.p.start(program, arguments);
    } else {
      mavtest::StartAs(r.p, user, program, arguments, env);
    }
    ASSERT_TRUE(r.p.waitForStarted(10000)) << program.toStdString();
  }

  //! HdaGate copied into a folder of the test's, where it writes its log.
  QString Gate() {
    const QString bin = QString::fromStdString(inst.Path("bin"));
    QDir().mkpath(bin);
    QFile::copy(MAV_HDAGATE, bin + "/HdaGate");
    return bin + "/HdaGate";
  }
  //! Starts HdaGate's service as root, as its unit does, in the runtime folder Run; whether its
  //! historical-data socket appeared.
  bool StartGateService(Running& Service, const std::string& Run) {
    QProcessEnvironment env = Environment(RootFolder(inst.Path("registry"), 0755));
    env.insert("RUNTIME_DIRECTORY", QString::fromStdString(Run));
    env.insert("MAV_MANAGER_SYSTEM_DIR", QString::fromStdString(Run));
    env.insert("MAV_RUNTIME_DIR", QString::fromStdString(RootFolder(inst.Path("service-own"), 0700)));
    env.insert("STATE_DIRECTORY", QString::fromStdString(RootFolder(inst.Path("state"), 0750)));
    Start(Service, "", Gate(), {"-s"}, env);
    return mav::test::WaitFor(
               [&] {
                 return QFileInfo::exists(QString::fromStdString(Run + "/HdaGate")) ||
                        Service.p.state() == QProcess::NotRunning;
               },
               mav::test::kEventWaitMs) &&
           Service.p.state() == QProcess::Running;
  }

  //! The services' user and group as the installation makes them, made when missing (its ids).
  static std::optional<passwd> ServicesUser() {
    QProcess::execute("sh", {"-c",
                             "getent group mav >/dev/null || groupadd --system mav 2>/dev/null || "
                             "getent group mav >/dev/null; getent passwd mav >/dev/null || useradd --system --gid mav "
                             "--home-dir /var/lib/mav --no-create-home --shell /usr/sbin/nologin mav 2>/dev/null || "
                             "getent passwd mav >/dev/null"});
    const passwd* user = ::getpwnam("mav");
    return user ? std::optional<passwd>(*user) : std::nullopt;
  }

  Installation inst;
};

// A folder of a user's, made with a mode (made again when it was there).
std::string OwnedFolder(const std::string& path, const passwd& owner, mode_t mode) {
  QDir().mkpath(QString::fromStdString(path));
  (void)!::chown(path.c_str(), owner.pw_uid, owner.pw_gid);
  ::chmod(path.c_str(), mode);
  return path;
}

// The folder of a user's locks and sockets on this computer, below its home folder.
std::string UserPlace(const std::string& home) {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return home + "/.mav/" + mav::EncodeFileName(host);
}

// The files a process holds a lock on with flock: its start lock, and a log it writes.
std::vector<std::string> LockedFiles(qint64 pid) {
  const std::string folder = "/proc/" + std::to_string(pid);
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder + "/fdinfo", error)) {
    std::ifstream info(entry.path());
    for (std::string line; std::getline(info, line);)
      if (line.starts_with("lock:") && line.find(" FLOCK ") != std::string::npos &&
          line.find("->") == std::string::npos)
        files.push_back(
            std::filesystem::read_symlink(folder + "/fd/" + entry.path().filename().string(), error).string());
  }
  return files;
}

// Whether a process holds a lock on a file in the folder.
bool LocksIn(qint64 pid, const std::string& folder) {
  for (const std::string& file : LockedFiles(pid))
    if (file.rfind(folder + "/", 0) == 0 && file.find('/', folder.size() + 1) == std::string::npos) return true;
  return false;
}

// The inode of what stands at a path, 0 when nothing does.
ino_t Inode(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Whether a process takes a connection on the local socket.
bool Answers(const std::string& path) {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(path));
  return socket.waitForConnected(mav::test::kEventWaitMs);
}

// The folder logind makes for a user's sessions (/run/user/<uid>, 0700, the user's) while the test
// runs, removed with what was made in it, and in /tmp, when it ends.
struct SessionFolder {
  explicit SessionFolder(const passwd& user)
      : path("/run/user/" + std::to_string(user.pw_uid)), tmp("/tmp/mav-" + std::to_string(user.pw_uid)) {
    // Without logind (a container) the folder above is the test's as well.
    madeAbove = ::mkdir("/run/user", 0755) == 0;
    made = ::mkdir(path.c_str(), 0700) == 0;
    if (made) (void)!::chown(path.c_str(), user.pw_uid, user.pw_gid);
  }
  ~SessionFolder() {
    if (made) std::filesystem::remove_all(path);
    if (madeAbove) ::rmdir("/run/user");
    std::filesystem::remove_all(tmp);
  }
  SessionFolder(const SessionFolder&) = delete;
  SessionFolder& operator=(const SessionFolder&) = delete;
  std::string path, tmp;
  bool made = false, madeAbove = false;
};

// The ways a user's program is started by hand, besides the unit; OtherFolders: with XDG_RUNTIME_DIR
// naming another user's folder and RUNTIME_DIRECTORY one of the user's own, as another session or a
// service's unit leaves them.
enum class Way { Unit, Sudo, LoginShell, RuntimeVariable, Cron, OtherFolders };

const char* WayName(Way way) {
  switch (way) {
    case Way::Unit: return "the unit";
    case Way::Sudo: return "sudo with the unit's Environment= line";
    case Way::LoginShell: return "a login shell";
    case Way::RuntimeVariable: return "sudo with MAV_RUNTIME_DIR";
    case Way::Cron: return "cron";
    case Way::OtherFolders: return "other runtime folders named";
  }
  return "";
}

// What the test's machine gives a start of the services' user.
struct ServicePlaces {
  //! The services' folder (/run/mav), its state folder (/var/lib/mav), its session folder
  //! (/run/user/<uid>), a folder of its own for MAV_RUNTIME_DIR, the machine's registry.
  std::string run, state, session, own, registry;
};

// The environment of a start of the services' user. Every start gets the machine's places alike:
// the registry, and the services' folder and the kernel's socket, which stand for /run/mav and
// /run/mav/wtelvar.
QProcessEnvironment ServiceEnvironment(Way way, const ServicePlaces& places) {
  QProcessEnvironment env;
  env.insert("PATH", "/usr/bin:/bin");
  env.insert("MAV_REGISTRY_DIR", QString::fromStdString(places.registry));
  env.insert("MAV_MANAGER_SYSTEM_DIR", QString::fromStdString(places.run));
  env.insert("MAV_KERNEL_SOCKET", QString::fromStdString(places.run + "/wtelvar"));
  env.insert("HOME", QString::fromStdString(places.state));
  env.insert("LOGNAME", "mav");
  env.insert("USER", "mav");
  env.insert("SHELL", way == Way::Cron ? "/bin/sh" : "/usr/sbin/nologin");
  if (way == Way::Unit) {
    env.insert("RUNTIME_DIRECTORY", QString::fromStdString(places.run));
    env.insert("STATE_DIRECTORY", QString::fromStdString(places.state));
  }
  if (way == Way::Unit || way == Way::Sudo || way == Way::RuntimeVariable)
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(places.state));
  if (way == Way::Sudo || way == Way::RuntimeVariable) {
    env.insert("SUDO_USER", "root");
    env.insert("SUDO_UID", "0");
  }
  if (way == Way::LoginShell) env.insert("XDG_RUNTIME_DIR", QString::fromStdString(places.session));
  if (way == Way::RuntimeVariable) env.insert("MAV_RUNTIME_DIR", QString::fromStdString(places.own));
  return env;
}

// A user in no group of the system holds, with flock, every lock file it may make or open where
// the services' locks were: the kernel and HdaGate's service start all the same as the services'
// user, in their own runtime folder that only their user may change.
TEST_F(ProgramLocksTest, AnotherUsersLockIsNoOtherCopyOfAService) {
  const std::optional<passwd> mav = ServicesUser();
  ASSERT_TRUE(mav);
  TestUser intruder(inst);
  ASSERT_TRUE(intruder.created);
  const ServicePlaces places{OwnedFolder(inst.Path("run-mav"), *mav, 0751), OwnedFolder(inst.Path("state"), *mav, 0750),
                             "", "", RootFolder(inst.Path("registry"), 0755)};
  const std::string run = places.run;
  // The kernel's socket is the test's own, so is its lock's name.
  const std::string socket = run + "/wtelvar-" + std::to_string(::getpid());
  const std::string shared = "/run/lock";
  struct Case {
    QString program;
    QStringList arguments;
    std::string lockName;
    // Says so once it serves.
    std::function<bool(const std::string& out)> serving;
  } cases[] = {
      {MAV_WTELVAR,
       {},
       "WTelvar-" + socket,
       [&](const std::string& out) { return out.find("wtelvar: listening on " + socket) != std::string::npos; }},
      {Gate(),
       {"-s"},
       "MAV_HDAGATE_MUTEX",
       [&](const std::string&) { return QFileInfo::exists(QString::fromStdString(run + "/HdaGate")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program.toStdString());
    // Where the lock of a "Global\" name was, in the folder open to all.
    const std::string trap = shared + "/mav-" + mav::EncodeFileName(c.lockName) + ".lock";
    struct stat st {};
    // What the intruder makes there goes with the test.
    struct Remove {
      std::string file;
      ~Remove() {
        if (!file.empty()) ::unlink(file.c_str());
      }
    } remove{::lstat(trap.c_str(), &st) == 0 ? std::string() : trap};
    // One process that holds the lock until it is killed.
    Running holder;
    Start(holder, intruder.name, "sh",
          {"-c", "exec 9>>\"$1\" && flock -n 9 && echo held && exec sleep 600", "sh", QString::fromStdString(trap)},
          QProcessEnvironment::systemEnvironment());
    const bool held = mav::test::WaitFor(
        [&] { return holder.p.canReadLine() || holder.p.state() == QProcess::NotRunning; }, mav::test::kEventWaitMs);
    EXPECT_TRUE(held && holder.p.readLine() == "held\n") << "the intruder holds no lock at " << trap;

    QProcessEnvironment env = ServiceEnvironment(Way::Unit, places);
    env.insert("MAV_KERNEL_SOCKET", QString::fromStdString(socket));
    Running service;
    Start(service, "mav", c.program, c.arguments, env);
    std::string out;
    const bool serves = mav::test::WaitFor(
        [&] {
          out += service.p.readAllStandardOutput().toStdString();
          return c.serving(out) || service.p.state() == QProcess::NotRunning;
        },
        mav::test::kEventWaitMs);
    EXPECT_TRUE(serves && c.serving(out))
        << out << service.p.readAllStandardError().toStdString() << " exit " << service.p.exitCode();
    // Its lock is in its runtime folder, open to nobody else.
    EXPECT_EQ(::stat((run + "/mav-" + mav::EncodeFileName(c.lockName) + ".lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    service.p.terminate();
    EXPECT_EQ(service.Finish(), 0) << service.err;
  }
}

// The other programs' start locks are plain names in their user's own runtime folder: a user in no
// group of the system can neither make nor open them there, and what it holds in the folder open
// to all is no other copy. The services and the window programs start all the same.
TEST_F(ProgramLocksTest, AnotherUsersLockIsNoOtherCopyOfTheOtherPrograms) {
  TestUser intruder(inst);
  ASSERT_TRUE(intruder.created);
  const std::string home = inst.Path("home-w");
  TestUser user(inst, {}, "w", home);
  ASSERT_TRUE(user.created);
  const passwd* account = ::getpwnam(user.name.c_str());
  ASSERT_NE(account, nullptr);
  const uid_t uid = account->pw_uid;
  const gid_t gid = account->pw_gid;
  OwnedFolder(home, *account, 0700);
  const std::string registry = RootFolder(inst.Path("registry"), 0755);
  const std::string serviceOwn = RootFolder(inst.Path("service-own"), 0700);
  // The user's session folder and registry, its own.
  const SessionFolder session(*account);
  ASSERT_TRUE(session.made) << session.path;
  const std::string xdg = session.path, own = inst.Path("user-registry");
  QDir().mkpath(QString::fromStdString(own));
  ASSERT_EQ(::chown(own.c_str(), uid, gid), 0);
  ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
  struct Case {
    QString program;
    QStringList arguments;
    // Its user (root, as the services' user, when empty) and its lock's name.
    std::string user;
    std::string lockName;
  } cases[] = {
      {MAV_HULM_MANAGER, {"-S"}, "", "{7D7E8103-377D-491D-9805-FC1CA3B86508}"},
      {MAV_HULM_SERVER, {"DAEMON"}, "", "{A21D28AA-3AD4-4365-AB04-A9C2F953F6B7}"},
      {MAV_HULM_MANAGER, {}, user.name, "{C63EE136-2AB9-4829-9C7A-B78027755E39}"},
      {MAV_HULM_SERVER, {}, user.name, "{A21D28AA-3AD4-4365-AB04-A9C2F953F6B7}"},
      {MAV_HULM_SERVER_STORAGE, {}, user.name, "{4EFE471F-9DA5-49B8-A5B3-6DCAC48A669E}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.program + " " + c.arguments.join(' ')).toStdString());
    const std::string name = mav::EncodeFileName(c.lockName);
    const std::string lock = (c.user.empty() ? serviceOwn : UserPlace(home)) + "/" + name + ".lock";
    // The intruder holds what it can: the names in the folder open to all, never the lock itself.
    std::vector<std::unique_ptr<Running>> holders;
    struct Remove {
      std::vector<std::string> files;
      ~Remove() {
        for (const std::string& file : files) ::unlink(file.c_str());
      }
    } remove;
    for (const std::string& trap : {"/run/lock/" + name + ".lock", "/run/lock/mav-" + name + ".lock", lock}) {
      struct stat st {};
      if (trap != lock && ::lstat(trap.c_str(), &st) != 0) remove.files.push_back(trap);
      holders.push_back(std::make_unique<Running>());
      Running& holder = *holders.back();
      Start(holder, intruder.name, "sh",
            {"-c", "exec 9>>\"$1\" && flock -n 9 && echo held && exec sleep 600", "sh", QString::fromStdString(trap)},
            QProcessEnvironment::systemEnvironment());
      mav::test::WaitFor([&] { return holder.p.canReadLine() || holder.p.state() == QProcess::NotRunning; },
                         mav::test::kEventWaitMs);
      const bool held = holder.p.readLine() == "held\n";
      EXPECT_EQ(held, trap != lock) << trap;
    }

    QProcessEnvironment env = Environment(c.user.empty() ? registry : own);
    env.insert("MAV_MANAGER_SYSTEM_DIR", QString::fromStdString(RootFolder(inst.Path("system"), 0751)));
    env.insert("MAV_KERNEL_SOCKET", QString::fromStdString(inst.Path("system") + "/wtelvar"));
    env.insert("STATE_DIRECTORY", QString::fromStdString(RootFolder(inst.Path("state"), 0750)));
    env.insert("MAV_MANAGER_LOG_MESSAGES", "1");
    if (c.user.empty()) {
      env.insert("RUNTIME_DIRECTORY", QString::fromStdString(inst.Path("system")));
      env.insert("MAV_RUNTIME_DIR", QString::fromStdString(serviceOwn));
    } else {
      env.insert("XDG_RUNTIME_DIR", QString::fromStdString(xdg));
      env.insert("QT_QPA_PLATFORM", "offscreen");
    }
    Running program;
    Start(program, c.user, c.program, c.arguments, env);
    // It holds its own lock, open to its user alone, and runs.
    struct stat st {};
    EXPECT_TRUE(
        mav::test::WaitFor([&] { return ::stat(lock.c_str(), &st) == 0 || program.p.state() == QProcess::NotRunning; },
                           mav::test::kEventWaitMs));
    EXPECT_EQ(program.p.state(), QProcess::Running) << program.p.readAllStandardError().toStdString();
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, c.user.empty() ? 0 : uid);
    program.p.kill();
    program.p.waitForFinished(5000);
  }
}

// The services started without systemd as a user of their own other than the installation's (as
// the database server's user runs the manager it starts), whose home folder is root's with the
// folder ".mav" root made for it there (as the installation makes it for the database server's
// user), with the runtime folder a unit names to them: before they start, another user makes the
// folder where that user's plain-named locks and sockets once went without a session
// ("/tmp/mav-<uid>", 0700, his own). Each service runs all the same: it holds its start lock below
// its home folder, and nothing of it goes into the other user's folder.
TEST_F(ProgramLocksTest, AnotherUsersFolderInTmpKeepsNoServiceFromStarting) {
  TestUser intruder(inst);
  ASSERT_TRUE(intruder.created);
  const std::string home = RootFolder(inst.Path("home-s"), 0755);
  TestUser service(inst, {}, "s", home);
  ASSERT_TRUE(service.created);
  const passwd* account = ::getpwnam(service.name.c_str());
  ASSERT_NE(account, nullptr);
  const uid_t uid = account->pw_uid;
  OwnedFolder(home + "/.mav", *account, 0700);
  // install -d -o <service> -g <service> -m 0751 <run>, and the state folder 0750.
  const std::string run = inst.Path("run-service"), state = inst.Path("state-service");
  for (const auto& [folder, mode] : {std::pair{run, 0751}, std::pair{state, 0750}}) {
    QDir().mkpath(QString::fromStdString(folder));
    ASSERT_EQ(::chown(folder.c_str(), uid, account->pw_gid), 0);
    ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(mode)), 0);
  }
  const std::string taken = "/tmp/mav-" + std::to_string(uid);
  struct Taken {
    std::string folder;
    ~Taken() { std::filesystem::remove_all(folder); }
  } remove{taken};
  ASSERT_EQ(::mkdir(taken.c_str(), 0700), 0) << taken;
  ASSERT_EQ(::chown(taken.c_str(), ::getpwnam(intruder.name.c_str())->pw_uid, 0), 0);
  const std::string registry = RootFolder(inst.Path("registry"), 0755);
  const struct {
    QString program;
    QStringList arguments;
  } cases[] = {
      {MAV_WTELVAR, {}},
      {MAV_HULM_SERVER, {"DAEMON"}},
      {MAV_HULM_MANAGER, {"-S"}},
      {MAV_HDAGATE, {"-s"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.program + " " + c.arguments.join(' ')).toStdString());
    // env -i and the unit's environment; the machine settings are the test's.
    QProcessEnvironment env;
    env.insert("PATH", "/usr/bin:/bin");
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "STATE_DIRECTORY"})
      env.insert(name, QString::fromStdString(state));
    for (const char* name : {"RUNTIME_DIRECTORY", "MAV_MANAGER_SYSTEM_DIR"})
      env.insert(name, QString::fromStdString(run));
    env.insert("MAV_KERNEL_SOCKET", QString::fromStdString(run + "/wtelvar"));
    env.insert("MAV_REGISTRY_DIR", QString::fromStdString(registry));
    Running program;
    Start(program, service.name, c.program, c.arguments, env);
    EXPECT_TRUE(mav::test::WaitFor(
        [&] {
          // Any other lock (the registry's, while settings are read) is brief: wait for its own.
          return LocksIn(program.p.processId(), UserPlace(home)) || program.p.state() == QProcess::NotRunning;
        },
        mav::test::kEventWaitMs));
    EXPECT_EQ(program.p.state(), QProcess::Running)
        << program.p.readAllStandardError().toStdString() << " exit " << program.p.exitCode();
    EXPECT_TRUE(LocksIn(program.p.processId(), UserPlace(home)))
        << ::testing::PrintToString(LockedFiles(program.p.processId()));
    EXPECT_TRUE(QDir(QString::fromStdString(taken)).isEmpty());
    program.p.terminate();
    program.Finish();
  }
}

// A runtime folder that is gone (the services', or the one MAV_RUNTIME_DIR names to a user): every
// program that takes a start lock says so in Russian, naming the folder and the reason (for the
// services' folder, how root makes it), and ends with 1; none takes itself for another copy.
TEST_F(ProgramLocksTest, AMissingRuntimeFolderIsToldByEveryProgram) {
  const std::optional<passwd> mav = ServicesUser();
  ASSERT_TRUE(mav);
  TestUser user(inst);
  ASSERT_TRUE(user.created);
  const std::string gone = inst.Path("gone");
  const std::string registry = RootFolder(inst.Path("registry"), 0755);
  const std::string own = inst.Path("user-registry");
  QDir().mkpath(QString::fromStdString(own));
  ASSERT_EQ(::chown(own.c_str(), ::getpwnam(user.name.c_str())->pw_uid, ::getpwnam(user.name.c_str())->pw_gid), 0);
  struct Case {
    QString program;
    QStringList arguments;
    // The user who runs it (the services' user when empty), whether it has a window.
    std::string user;
    bool window;
    std::string said;
  };
  const std::string service = gone + "/run-mav", session = gone + "/user/mav";
  const std::string noFolder = "\", и создать её не удалось: нет такого файла или папки";
  const std::string noServices = "нет папки служб \"" + service +
                                 "\": её делают юниты служб (RuntimeDirectory=mav) или root командой install -d -o "
                                 "mav -g mav -m 0751 " +
                                 service;
  const Case cases[] = {
      {MAV_WTELVAR, {}, "", false, "wtelvar: не запускается: " + noServices},
      {Gate(), {"-s"}, "", false, "HdaGate: не запускается: " + noServices},
      {MAV_HULM_MANAGER, {"-S"}, "", false, "Менеджер хранилища не запускается: " + noServices},
      {MAV_HULM_SERVER, {"DAEMON"}, "", false, "HulmServer: сервер сбора не запускается: " + noServices},
      {MAV_HULM_MANAGER,
       {},
       user.name,
       true,
       "Менеджер хранилища не запускается: нет папки блокировок \"" + session + noFolder},
      {MAV_HULM_SERVER,
       {},
       user.name,
       true,
       "HulmServer: сервер сбора не запускается: нет папки блокировок \"" + session + noFolder},
      {MAV_HULM_SERVER_STORAGE,
       {},
       user.name,
       true,
       "HulmServerStorage: шлюз чтения хранилищ не запускается: нет папки блокировок \"" + session + noFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.program + " " + c.arguments.join(' ')).toStdString());
    QProcessEnvironment env = Environment(c.user.empty() ? registry : own);
    env.insert("MAV_KERNEL_SOCKET", QString::fromStdString(inst.Path("socket-folder") + "/wtelvar"));
    if (c.user.empty()) {
      env.insert("MAV_MANAGER_SYSTEM_DIR", QString::fromStdString(service));
    } else {
      env.insert("MAV_RUNTIME_DIR", QString::fromStdString(session));
      env.insert("MAV_MANAGER_SYSTEM_DIR", QString::fromStdString(RootFolder(inst.Path("system"), 0751)));
    }
    env.insert("STATE_DIRECTORY", QString::fromStdString(RootFolder(inst.Path("state"), 0750)));
    // The manager's boxes go to standard error.
    env.insert("MAV_MANAGER_LOG_MESSAGES", "1");
    if (c.window) env.insert("QT_QPA_PLATFORM", "offscreen");
    Running r;
    Start(r, c.user.empty() ? "mav" : c.user, c.program, c.arguments, env);
    const std::string err = r.WaitErr(c.said);
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
    EXPECT_EQ(err.find("уже работает"), std::string::npos) << err;
    // A box stays until it is closed: a window program is asked to end once it has said it, and
    // ends with 1 unless the signal ended it in the box.
    if (c.window) r.p.terminate();
    const int code = r.Finish();
    EXPECT_TRUE(code == 1 || (c.window && code == -2)) << code << " " << err;
  }
}

// A user outside the operators, whose machine settings are closed to him, is told which group
// reads them and how to join it (a window program in its window, and on standard error), and the
// program ends with 1, never with an uncaught exception nor going on without its storage.
TEST_F(ProgramLocksTest, ProgramsTellAUserOutsideTheOperatorsHowToJoinThem) {
  TestUser user(inst);
  ASSERT_TRUE(user.created);
  const std::string registry = RootFolder(inst.Path("closed"), 0755);
  const std::string machine = registry + "/HKLM.reg";
  {
    QFile f(QString::fromStdString(machine));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("MAVREG 1\n[Software]\n");
  }
  ASSERT_EQ(::chmod(machine.c_str(), 0640), 0);
  const std::string hint = "Настройки этого компьютера \"" + machine +
                           "\" читают только root и группа mav-operators. Попросите администратора добавить вас в "
                           "группу (usermod -aG mav-operators " +
                           user.name + ") и войдите в систему снова.";
  const struct {
    QString program;
    QStringList arguments;
    bool window;
    // Its status when it ends by itself.
    int code = 1;
  } cases[] = {
      {MAV_INFO, {}, false},
      {MAV_HULM_SERVER, {"DAEMON"}, false},
      {MAV_HULM_SERVER, {}, true},
      {MAV_HULM_SERVER_STORAGE, {}, true},
      {MAV_HDAGATE, {"-s"}, false},
      // The registration of the automation library's classes fails with its own status.
      {MAV_REGSVR, {QString(MAV_BUILD_DIR) + "/com/mavarc/libmavArc.so"}, false, 5},
  };
  // The user's own runtime folder.
  const std::string run = inst.Path("user-run");
  QDir().mkpath(QString::fromStdString(run));
  ASSERT_EQ(::chown(run.c_str(), ::getpwnam(user.name.c_str())->pw_uid, ::getpwnam(user.name.c_str())->pw_gid), 0);
  ASSERT_EQ(::chmod(run.c_str(), 0700), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE((c.program + " " + c.arguments.join(' ')).toStdString());
    QProcessEnvironment env = Environment(registry);
    env.insert("MAV_RUNTIME_DIR", QString::fromStdString(run));
    env.insert("MAV_KERNEL_SOCKET", QString::fromStdString(inst.Path("user-run") + "/wtelvar"));
    env.insert("MAV_MANAGER_SYSTEM_DIR", QString::fromStdString(inst.Path("user-run")));
    if (c.window) env.insert("QT_QPA_PLATFORM", "offscreen");
    Running r;
    Start(r, user.name, c.program, c.arguments, env);
    r.WaitErr(hint);
    // The box with the hint stays until it is closed: the window program is asked to end.
    if (c.window) r.p.terminate();
    const int code = r.Finish();
    EXPECT_TRUE(code == c.code || (c.window && code == -2)) << code << " " << r.err;
    EXPECT_NE(r.err.find(hint), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
    // It went no further: no storage, no kernel looked for.
    EXPECT_EQ(r.err.find("WTelvar"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Имя псевдонима"), std::string::npos) << r.err;
  }
}

// The client names each failure in words beside its code: a socket closed to a user in no group
// of the system (with the group to join), and a service that serves no storage.
TEST_F(ProgramLocksTest, TheClientNamesEachFailureInWords) {
  TestUser user(inst);
  ASSERT_TRUE(user.created);
  const std::string run = RootFolder(inst.Path("run-mav"), 0751);
  Running service;
  ASSERT_TRUE(StartGateService(service, run)) << service.p.readAllStandardError().toStdString();
  const QString socket = QString::fromStdString(run + "/HdaGate");
  QProcessEnvironment env = Environment(RootFolder(inst.Path("registry"), 0755));
  env.insert("MAV_RUNTIME_DIR", QString::fromStdString(inst.Path("user-run")));

  Running refused;
  Start(refused, user.name, MAV_HDAGATE_CLIENT, {socket}, env);
  EXPECT_EQ(refused.Finish(), 1) << refused.err;
  const std::string out = refused.p.readAllStandardOutput().toStdString();
  EXPECT_EQ(out, "error connect нет доступа к сокету \"" + socket.toStdString() +
                     "\": он открыт только своему владельцу и группам mav и mav-operators. Попросите администратора "
                     "добавить вас в группу (usermod -aG mav-operators " +
                     user.name + ") и войдите в систему снова.\n");

  Running codes;
  Start(codes, "", MAV_HDAGATE_CLIENT, {socket, "--browse", "E", "E\\ZV-1"}, env);
  EXPECT_EQ(codes.Finish(), 1) << codes.err;
  const std::string lines = codes.p.readAllStandardOutput().toStdString();
  EXPECT_NE(
      lines.find("browse 0x80004005 (сервер не выполнил запрос: у него не открыто хранилище или оно недоступно)\n"),
      std::string::npos)
      << lines;
  EXPECT_NE(lines.find("handle E\\ZV-1 0 0xC0040007 (такого элемента нет в хранилище сервера (или хранилище не "
                       "открыто))\n"),
            std::string::npos)
      << lines;
  service.p.terminate();
  EXPECT_EQ(service.Finish(), 0) << service.err;
}

// The services' user starts each service by hand beside the copy its unit runs, the ways an
// administrator or an operator does: by sudo with the unit's Environment= line, from a login shell,
// with MAV_RUNTIME_DIR, from cron. Each such start says that another copy runs and ends by itself;
// the unit's copy serves on, and its socket (the collection server's: its start lock) is the same
// file and answers.
TEST_F(ProgramLocksTest, EachServiceRunsOnceFromEveryEnvironment) {
  const std::optional<passwd> mav = ServicesUser();
  ASSERT_TRUE(mav);
  const ServicePlaces places{OwnedFolder(inst.Path("run-mav"), *mav, 0751),
                             OwnedFolder(inst.Path("state-mav"), *mav, 0750),
                             OwnedFolder(inst.Path("session-mav"), *mav, 0700),
                             OwnedFolder(inst.Path("own-mav"), *mav, 0700), RootFolder(inst.Path("registry"), 0755)};
  const std::string run = places.run;
  const struct {
    QString program;
    QStringList arguments;
    // What the unit's copy serves, and what a second start says and ends with.
    std::string served, said;
    int code;
  } cases[] = {
      {MAV_WTELVAR, {}, run + "/wtelvar", "wtelvar: another copy serves " + run + "/wtelvar", 2},
      {MAV_HULM_SERVER,
       {"DAEMON"},
       run + "/user-" + std::to_string(mav->pw_uid) + "/{A21D28AA-3AD4-4365-AB04-A9C2F953F6B7}.lock",
       "HulmServer: another copy runs",
       0},
      {MAV_HULM_MANAGER, {"-S"}, run + "/mavArcManager", "HulmManager: another copy runs", 0},
      {Gate(),
       {"-s"},
       run + "/HdaGate",
       "HdaGate: уже работает другая копия (пользователь mav): эта не запускается",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.program + " " + c.arguments.join(' ')).toStdString());
    const bool socket = !c.served.ends_with(".lock");
    Running unit;
    Start(unit, "mav", c.program, c.arguments, ServiceEnvironment(Way::Unit, places));
    ASSERT_TRUE(mav::test::WaitFor([&] { return Inode(c.served) != 0 || unit.p.state() == QProcess::NotRunning; },
                                   mav::test::kEventWaitMs));
    ASSERT_EQ(unit.p.state(), QProcess::Running) << unit.p.readAllStandardError().toStdString();
    const ino_t served = Inode(c.served);
    for (const Way way : {Way::Sudo, Way::LoginShell, Way::RuntimeVariable, Way::Cron}) {
      SCOPED_TRACE(WayName(way));
      Running second;
      Start(second, "mav", c.program, c.arguments, ServiceEnvironment(way, places));
      const int code = second.Finish();
      const std::string said = second.err + second.p.readAllStandardOutput().toStdString();
      EXPECT_EQ(code, c.code) << said;
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
      EXPECT_EQ(unit.p.state(), QProcess::Running);
      EXPECT_EQ(Inode(c.served), served);
      if (socket)
        EXPECT_TRUE(Answers(c.served));
      else
        EXPECT_TRUE(mavtest::HoldsFlock(unit.p.processId()));
    }
    unit.p.terminate();
    unit.Finish();
  }
}

// Root starts a service by hand (sudo with the unit's Environment= line) while the unit's copy of
// the services' user serves, or before the unit starts it (root's lock in root's own runtime folder,
// or where MAV_LOCK_DIR names): the second copy, whoever starts it, takes no socket of the first. It
// says which copy or process serves and ends with 1, and the first one's socket, the same file,
// answers throughout and after it.
TEST_F(ProgramLocksTest, AServiceStartedByRootAndByItsUnitKeepsTheFirstOnesSocket) {
  const std::optional<passwd> mav = ServicesUser();
  ASSERT_TRUE(mav);
  const ServicePlaces places{OwnedFolder(inst.Path("run-mav"), *mav, 0751),
                             OwnedFolder(inst.Path("state-mav"), *mav, 0750), "", "",
                             RootFolder(inst.Path("registry"), 0755)};
  const std::string run = places.run, admin = RootFolder(inst.Path("admin"), 0700);
  const std::string served = "не запускается: сокет \"" + run;
  const struct {
    QString program;
    QStringList arguments;
    // The socket, and what the second start says when it is root's and when it is the unit's.
    std::string socket, rootSays, unitSays;
  } cases[] = {
      {MAV_HULM_MANAGER,
       {"-S"},
       run + "/mavArcManager",
       "Менеджер хранилища " + served + "/mavArcManager\" уже обслуживает другой процесс",
       "Менеджер хранилища " + served + "/mavArcManager\" уже обслуживает другой процесс"},
      {Gate(),
       {"-s"},
       run + "/HdaGate",
       "HdaGate: уже работает другая копия (пользователь mav): эта не запускается",
       "HdaGate: " + served + "/HdaGate\" уже обслуживает другой процесс"},
      {MAV_WTELVAR,
       {},
       run + "/wtelvar",
       "wtelvar: cannot listen: another daemon serves " + run + "/wtelvar",
       "wtelvar: cannot listen: another daemon serves " + run + "/wtelvar"},
  };
  const struct {
    const char* name;
    bool rootFirst, lockDir;
  } orders[] = {
      {"the unit's copy first", false, false},
      {"root's first", true, false},
      {"root's first, its locks where MAV_LOCK_DIR names", true, true},
  };
  for (const auto& order : orders) {
    // Root's own places are the test's.
    QProcessEnvironment root = ServiceEnvironment(Way::Sudo, places);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) root.insert(name, QString::fromStdString(admin));
    root.insert("LOGNAME", "root");
    root.insert("USER", "root");
    root.insert("MAV_REGISTRY_DIR", QString::fromStdString(RootFolder(admin + "/registry", 0700)));
    root.insert("MAV_RUNTIME_DIR", QString::fromStdString(RootFolder(admin + "/run", 0700)));
    if (order.lockDir) root.insert("MAV_LOCK_DIR", QString::fromStdString(RootFolder(admin + "/lock", 0755)));
    const QProcessEnvironment unit = ServiceEnvironment(Way::Unit, places);
    for (const auto& c : cases) {
      SCOPED_TRACE((c.program + " " + c.arguments.join(' ')).toStdString() + ", " + order.name);
      Running first, second;
      Start(first, order.rootFirst ? "" : "mav", c.program, c.arguments, order.rootFirst ? root : unit);
      ASSERT_TRUE(mav::test::WaitFor([&] { return Answers(c.socket) || first.p.state() == QProcess::NotRunning; },
                                     mav::test::kEventWaitMs));
      ASSERT_EQ(first.p.state(), QProcess::Running) << first.p.readAllStandardError().toStdString();
      const ino_t socket = Inode(c.socket);
      Start(second, order.rootFirst ? "mav" : "", c.program, c.arguments, order.rootFirst ? unit : root);
      // It ends, or takes the socket.
      mav::test::WaitFor([&] { return second.p.state() == QProcess::NotRunning || Inode(c.socket) != socket; },
                         mav::test::kEventWaitMs);
      EXPECT_EQ(Inode(c.socket), socket);
      EXPECT_TRUE(Answers(c.socket));
      const bool ended = second.p.state() == QProcess::NotRunning;
      EXPECT_TRUE(ended);
      if (!ended) second.p.terminate();
      const int code = second.Finish();
      const std::string said = second.err + second.p.readAllStandardOutput().toStdString();
      if (ended) {
        EXPECT_EQ(code, 1) << said;
        EXPECT_NE(said.find(order.rootFirst ? c.unitSays : c.rootSays), std::string::npos) << said;
      }
      // Once the second start is gone, the first one's socket is there and serves.
      EXPECT_EQ(Inode(c.socket), socket);
      EXPECT_TRUE(Answers(c.socket));
      EXPECT_EQ(first.p.state(), QProcess::Running);
      first.p.terminate();
      first.Finish();
    }
  }
}

// Whether a process of the pid listens for messages between programs in the folder of its locks.
bool ListensIn(const std::string& folder, qint64 pid) {
  std::error_code error;
  for (const auto& name : std::filesystem::directory_iterator(folder + "/msg", error))
    for (const auto& entry : std::filesystem::directory_iterator(name.path(), error))
      if (entry.path().filename().string().starts_with(std::to_string(pid) + "-")) return true;
  return false;
}

// What another user puts where the locks of a user without a session once went.
enum class Plant { None, Folder, Link, File };

const char* PlantName(Plant plant) {
  switch (plant) {
    case Plant::None: return "nothing planted";
    case Plant::Folder: return "another user's folder";
    case Plant::Link: return "another user's link to his folder";
    case Plant::File: return "another user's file";
  }
  return "";
}

// Another user's plant at a path while it lives: what stood there before goes with the test.
struct Planted {
  Planted(Plant kind, const std::string& path, const std::string& folder, const passwd& owner) : path(path) {
    std::filesystem::remove_all(path);
    if (kind == Plant::Folder) ::mkdir(path.c_str(), 0700);
    if (kind == Plant::Link) (void)!::symlink(folder.c_str(), path.c_str());
    if (kind == Plant::File) ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600));
    if (kind != Plant::None) (void)!::lchown(path.c_str(), owner.pw_uid, owner.pw_gid);
    inode = Inode(path);
  }
  ~Planted() { std::filesystem::remove_all(path); }
  Planted(const Planted&) = delete;
  Planted& operator=(const Planted&) = delete;
  std::string path;
  ino_t inode = 0;
};

// An operator's places on the test's machine: its home folder (as the password database gives
// it), its registry, its login sessions' folder (/run/user/<uid>), root's home (which sudo may
// leave in HOME), a folder of its own and one of another user's, which a service's or a
// session's variables may name.
struct OperatorPlaces {
  std::string home, registry, session, admin, own, others;
};

// The environment of an operator's start: every start gets the machine's places alike (the
// registry, the services' folder, the kernel's socket, the units), and what its way gives.
QProcessEnvironment OperatorEnvironment(Way way, const std::string& user, const OperatorPlaces& places,
                                        const std::string& system, const std::string& units) {
  QProcessEnvironment env;
  env.insert("PATH", "/usr/bin:/bin");
  env.insert("HOME", QString::fromStdString(way == Way::Sudo ? places.admin : places.home));
  env.insert("LOGNAME", QString::fromStdString(user));
  env.insert("USER", QString::fromStdString(user));
  env.insert("SHELL", way == Way::Cron ? "/bin/sh" : "/bin/bash");
  env.insert("MAV_REGISTRY_DIR", QString::fromStdString(places.registry));
  env.insert("MAV_MANAGER_SYSTEM_DIR", QString::fromStdString(system));
  env.insert("MAV_KERNEL_SOCKET", QString::fromStdString(system + "/wtelvar"));
  env.insert("MAV_SYSTEMD_UNIT_DIR", QString::fromStdString(units));
  // The manager's boxes go to standard error; windows have no display.
  env.insert("MAV_MANAGER_LOG_MESSAGES", "1");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  if (way == Way::LoginShell) env.insert("XDG_RUNTIME_DIR", QString::fromStdString(places.session));
  if (way == Way::Sudo) {
    env.insert("SUDO_USER", "root");
    env.insert("SUDO_UID", "0");
  }
  if (way == Way::OtherFolders) {
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(places.others));
    env.insert("RUNTIME_DIRECTORY", QString::fromStdString(places.own));
  }
  return env;
}

// The folder logind makes for a user's sessions, made and removed as the test logs the user in
// and out.
struct Session {
  Session(const std::string& path, const passwd& user) : path(path), user(user) {
    madeAbove = ::mkdir("/run/user", 0755) == 0;
  }
  ~Session() {
    Out();
    if (madeAbove) ::rmdir("/run/user");
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  void In() {
    if (::mkdir(path.c_str(), 0700) == 0) (void)!::chown(path.c_str(), user.pw_uid, user.pw_gid);
  }
  void Out() { std::filesystem::remove_all(path); }
  std::string path;
  passwd user;
  bool madeAbove = false;
};

// An operator starts each window program from cron (no session), from a login session, by sudo
// and with runtime folders of other users and services named to it, in turns, while its session
// folder is there or not and while another user keeps a folder, a link or a file where its locks
// once went without a session ("/tmp/mav-<uid>"). Each time the first start runs and holds its
// lock in one place below the user's home folder, the same every time, and the second start
// ("HulmView -SHOW" for the viewer) hands itself to the first and ends with 0: one copy.
TEST_F(ProgramLocksTest, AnOperatorsProgramsRunOnceFromEveryEnvironment) {
  const std::string home = inst.Path("home-o");
  TestUser user(inst, {}, "o", home);
  ASSERT_TRUE(user.created);
  TestUser intruder(inst, {}, "i");
  ASSERT_TRUE(intruder.created);
  const passwd account = *::getpwnam(user.name.c_str());
  const passwd other = *::getpwnam(intruder.name.c_str());
  OwnedFolder(home, account, 0700);
  const OperatorPlaces places{home,
                              OwnedFolder(inst.Path("registry-o"), account, 0700),
                              "/run/user/" + std::to_string(account.pw_uid),
                              RootFolder(inst.Path("admin"), 0700),
                              OwnedFolder(inst.Path("own-o"), account, 0700),
                              OwnedFolder(inst.Path("others"), other, 0700)};
  {
    // No view window at the first activation: only the frame.
    mavtest::ScopedEnv settings{"MAV_REGISTRY_DIR", places.registry.c_str()};
    mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser, "Software\\MAV\\ArcProgram\\HulmView", true)
        ->WriteString("RunShowConfigViewData", "False");
  }
  QProcess::execute("chown", {"-R", QString::fromStdString(user.name), QString::fromStdString(places.registry)});
  const std::string system = RootFolder(inst.Path("system"), 0751), units = inst.Path("units");
  Session session(places.session, account);
  const std::string tmp = "/tmp/mav-" + std::to_string(account.pw_uid), place = UserPlace(home);
  const struct {
    QString program;
    QStringList first, second;
  } programs[] = {
      {MAV_HULM_MANAGER, {}, {}},
      {MAV_HULM_SERVER, {}, {}},
      {MAV_HDAGATE, {}, {}},
      {MAV_HULM_VIEW, {}, {"-SHOW"}},
  };
  const struct {
    Way first, second;
    // Whether the session's folder is there at each start (a login or a logout between them).
    bool sessionFirst, sessionSecond;
    Plant plant;
  } rounds[] = {
      // A login after cron, and cron after a logout.
      {Way::Cron, Way::LoginShell, false, true, Plant::Folder},
      {Way::LoginShell, Way::Cron, true, false, Plant::None},
      // sudo before a login, and within one.
      {Way::Sudo, Way::LoginShell, false, true, Plant::Link},
      {Way::LoginShell, Way::Sudo, true, true, Plant::File},
      // Other folders named, without a session and within one.
      {Way::OtherFolders, Way::Cron, false, false, Plant::Folder},
      {Way::Cron, Way::OtherFolders, true, true, Plant::None},
  };
  for (const auto& p : programs) {
    for (const auto& r : rounds) {
      SCOPED_TRACE(p.program.toStdString() + ": first from " + std::string(WayName(r.first)) + ", then from " +
                   WayName(r.second) + (r.sessionFirst ? ", in a session" : ", no session") +
                   (r.sessionSecond ? " / in a session" : " / no session") + ", " + PlantName(r.plant));
      const Planted plant(r.plant, tmp, places.others, other);
      if (r.sessionFirst)
        session.In();
      else
        session.Out();
      Running first;
      Start(first, user.name, p.program, p.first, OperatorEnvironment(r.first, user.name, places, system, units));
      // Serving: it holds its lock and listens in its user's one place below the home folder,
      // whatever the start, where a second start looks for it.
      const bool serving = mav::test::WaitFor(
          [&] {
            return (LocksIn(first.p.processId(), place) &&
                    (p.program == MAV_HDAGATE
                         ? QFileInfo::exists(QString::fromStdString(place + "/{FDDC920A-97A6-42C5-B939-3634E1DCFA83}"))
                         : ListensIn(place, first.p.processId()))) ||
                   first.p.state() == QProcess::NotRunning;
          },
          mav::test::kEventWaitMs);
      EXPECT_TRUE(serving && first.p.state() == QProcess::Running)
          << first.p.readAllStandardError().toStdString() << " exit " << first.p.exitCode() << " locks "
          << ::testing::PrintToString(LockedFiles(first.p.processId()));
      if (first.p.state() != QProcess::Running) continue;
      struct stat st {};
      EXPECT_EQ(::lstat(place.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode) && st.st_uid == account.pw_uid && (st.st_mode & 0777) == 0700) << place;

      if (r.sessionSecond)
        session.In();
      else
        session.Out();
      Running second;
      Start(second, user.name, p.program, p.second, OperatorEnvironment(r.second, user.name, places, system, units));
      // It ends, or runs as a copy of its own.
      mav::test::WaitFor(
          [&] { return second.p.state() == QProcess::NotRunning || mavtest::HoldsFlock(second.p.processId()); },
          mav::test::kEventWaitMs);
      const bool ended = second.p.state() == QProcess::NotRunning;
      EXPECT_TRUE(ended) << "a second copy runs, its locks "
                         << ::testing::PrintToString(LockedFiles(second.p.processId()));
      if (ended) {
        EXPECT_EQ(second.Finish(), 0) << second.err << second.p.readAllStandardOutput().toStdString();
      }
      EXPECT_EQ(first.p.state(), QProcess::Running);
      // The other user's plant stays as it was, and nothing went into it.
      EXPECT_EQ(Inode(tmp), plant.inode);
      EXPECT_TRUE(QDir(QString::fromStdString(places.others)).isEmpty());
      first.p.terminate();
      first.Finish();
    }
  }
}

// An operator whose own place cannot hold its locks and sockets is told why, naming the folder
// and how to mend it, and the program ends with 1: its home folder missing, another's or open to
// others, its ".mav" a link, another's, open to others, or not to be made in a home folder of
// root's; every window program says it so. Made by root for it there, as the installation makes
// it for the database server's user, the place serves.
TEST_F(ProgramLocksTest, AnOperatorIsToldWhatIsWrongWithItsOwnPlace) {
  const std::string home = inst.Path("home-t");
  TestUser user(inst, {}, "t", home);
  ASSERT_TRUE(user.created);
  TestUser intruder(inst, {}, "i");
  ASSERT_TRUE(intruder.created);
  const passwd account = *::getpwnam(user.name.c_str());
  const passwd other = *::getpwnam(intruder.name.c_str());
  const std::string group = ::getgrgid(account.pw_gid)->gr_name;
  const std::string& u = user.name;
  const std::string base = home + "/.mav";
  const std::string registry = OwnedFolder(inst.Path("registry-t"), account, 0700);
  const auto make = [&](const std::string& path, uid_t owner, mode_t mode) {
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_EQ(::chown(path.c_str(), owner, owner == 0 ? 0 : account.pw_gid), 0);
  };
  const struct {
    const char* name;
    std::function<void()> prepare;
    // What it says; empty: it runs.
    std::string said;
  } cases[] = {
      {"no home folder", [] {},
       "нет домашней папки \"" + home + "\" пользователя " + u +
           " (её даёт база пользователей), а в ней его блокировки и сокеты: её делает root командой install -d -o " +
           u + " -g " + group + " -m 0700 " + home},
      {"a home folder of another user's", [&] { make(home, other.pw_uid, 0700); },
       "домашняя папка \"" + home + "\" пользователя " + u + " принадлежит пользователю " + intruder.name +
           ": её отдаёт root командой chown " + u + " " + home},
      {"a home folder others may change", [&] { make(home, account.pw_uid, 0777); },
       "домашнюю папку \"" + home + "\" пользователя " + u +
           " могут менять другие (права 0777): закройте её командой chmod go-w " + home},
      {"a home folder of root's without its place", [&] { make(home, 0, 0755); },
       "нет папки \"" + base + "\" для блокировок и сокетов пользователя " + u +
           ", и создать её не удалось: нет доступа; её делает root командой install -d -o " + u + " -g " + group +
           " -m 0700 " + base},
      {"a home folder of root's with the place root made for the user",
       [&] {
         make(home, 0, 0755);
         make(base, account.pw_uid, 0700);
       },
       ""},
      {"its place a link",
       [&] {
         make(home, account.pw_uid, 0700);
         make(home + "/elsewhere", account.pw_uid, 0700);
         ASSERT_EQ(::symlink("elsewhere", base.c_str()), 0);
         ASSERT_EQ(::lchown(base.c_str(), account.pw_uid, account.pw_gid), 0);
       },
       "на месте папки \"" + base + "\" для блокировок и сокетов пользователя " + u +
           " символическая ссылка: уберите её (rm " + base + "), и программа сделает папку сама"},
      {"its place another user's",
       [&] {
         make(home, account.pw_uid, 0700);
         make(base, 0, 0700);
       },
       "папка \"" + base + "\" для блокировок и сокетов пользователя " + u +
           " принадлежит пользователю root: её отдаёт root командой chown " + u + ":" + group + " " + base},
      {"its place open to others",
       [&] {
         make(home, account.pw_uid, 0700);
         make(base, account.pw_uid, 0755);
       },
       "папка \"" + base + "\" для блокировок и сокетов пользователя " + u +
           " открыта другим (права 0755): закройте её командой chmod 0700 " + base},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home);
    c.prepare();
    QProcessEnvironment env = Environment(registry);
    env.insert("MAV_MANAGER_SYSTEM_DIR", QString::fromStdString(RootFolder(inst.Path("system"), 0751)));
    env.insert("MAV_KERNEL_SOCKET", QString::fromStdString(inst.Path("system") + "/wtelvar"));
    Running r;
    Start(r, u, MAV_HULM_SERVER, {"DAEMON"}, env);
    if (c.said.empty()) {
      EXPECT_TRUE(mav::test::WaitFor(
          [&] { return mavtest::HoldsFlock(r.p.processId()) || r.p.state() == QProcess::NotRunning; },
          mav::test::kEventWaitMs));
      EXPECT_EQ(r.p.state(), QProcess::Running) << r.p.readAllStandardError().toStdString();
      EXPECT_TRUE(LocksIn(r.p.processId(), UserPlace(home))) << ::testing::PrintToString(LockedFiles(r.p.processId()));
      r.p.terminate();
      r.Finish();
      continue;
    }
    EXPECT_EQ(r.Finish(), 1) << r.err;
    EXPECT_NE(r.err.find("HulmServer: сервер сбора не запускается: " + c.said + "\n"), std::string::npos) << r.err;
  }
  // Every window program says it, and none runs without its lock.
  std::filesystem::remove_all(home);
  make(home, 0, 0755);
  const std::string said = "не запускается: " + cases[3].said + "\n";
  const struct {
    QString program;
    std::string said;
  } windows[] = {
      {MAV_HULM_VIEW, "HulmView: Просмотр архивов " + said},
      {MAV_HULM_MANAGER, "Менеджер хранилища: Менеджер хранилища " + said},
      {MAV_HULM_SERVER, "HulmServer: сервер сбора " + said},
      {MAV_HULM_SERVER_STORAGE, "HulmServerStorage: шлюз чтения хранилищ " + said},
      {MAV_HDAGATE, "HdaGate: " + said},
  };
  for (const auto& w : windows) {
    SCOPED_TRACE(w.program.toStdString());
    QProcessEnvironment env = Environment(registry);
    env.insert("MAV_MANAGER_SYSTEM_DIR", QString::fromStdString(inst.Path("system")));
    env.insert("MAV_KERNEL_SOCKET", QString::fromStdString(inst.Path("system") + "/wtelvar"));
    env.insert("MAV_MANAGER_LOG_MESSAGES", "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    Running r;
    Start(r, u, w.program, {}, env);
    r.WaitErr(w.said);
    // A box stays until it is closed: the program is asked to end once it has said it.
    r.p.terminate();
    const int code = r.Finish();
    EXPECT_TRUE(code == 1 || code == -2) << code << " " << r.err;
    EXPECT_NE(r.err.find(w.said), std::string::npos) << r.err;
  }
  std::filesystem::remove_all(home);
}

// Another user has made "/tmp/mav-<uid of mav>" first. With the services' folder (/run/mav) there,
// each service started by hand as its user runs and holds its start lock; after a reboot without
// systemd, with the folder missing, each says that it is missing and how root makes it, and ends
// with 1. Nothing of them goes into the other user's folder.
TEST_F(ProgramLocksTest, TheServicesUserTakesNoFolderAnotherUserMadeFirst) {
  const std::optional<passwd> mav = ServicesUser();
  ASSERT_TRUE(mav);
  TestUser intruder(inst, {}, "i");
  ASSERT_TRUE(intruder.created);
  const ServicePlaces places{inst.Path("run-mav"), OwnedFolder(inst.Path("state-mav"), *mav, 0750), "", "",
                             RootFolder(inst.Path("registry"), 0755)};
  // The other user's folder is put at the name for the services' starts alone: the name itself
  // stays as it is for everyone else (made as root's mount point when missing, removed after).
  const std::string name = "/tmp/mav-" + std::to_string(mav->pw_uid);
  struct Made {
    std::string folder;
    ~Made() {
      if (!folder.empty()) ::rmdir(folder.c_str());
    }
  } made{::mkdir(name.c_str(), 0700) == 0 ? name : std::string()};
  const std::string taken = inst.Path("taken");
  ASSERT_EQ(::mkdir(taken.c_str(), 0700), 0);
  ASSERT_EQ(::chown(taken.c_str(), ::getpwnam(intruder.name.c_str())->pw_uid, 0), 0);
  const std::string hint = "install -d -o mav -g mav -m 0751 " + places.run;
  const struct {
    QString program;
    QStringList arguments;
  } cases[] = {
      {MAV_WTELVAR, {}},
      {MAV_HULM_SERVER, {"DAEMON"}},
      {MAV_HULM_MANAGER, {"-S"}},
      {Gate(), {"-s"}},
  };
  for (const bool missing : {false, true}) {
    if (!missing)
      OwnedFolder(places.run, *mav, 0751);
    else
      std::filesystem::remove_all(places.run);
    for (const auto& c : cases) {
      SCOPED_TRACE((c.program + " " + c.arguments.join(' ') + (missing ? ", its folder missing" : "")).toStdString());
      Running r;
      Start(r, "", "unshare",
            QStringList{"--mount", "--propagation", "private", "sh", "-c",
                        "mount --bind \"$1\" \"$2\" || exit 9; shift 2; exec \"$@\"", "sh",
                        QString::fromStdString(taken), QString::fromStdString(name), "setpriv", "--reuid=mav",
                        "--regid=" + QString::number(mav->pw_gid), "--init-groups", c.program} +
                c.arguments,
            ServiceEnvironment(Way::Sudo, places));
      if (missing) {
        const int code = r.Finish();
        const std::string said = r.err + r.p.readAllStandardOutput().toStdString();
        EXPECT_EQ(code, 1) << said;
        EXPECT_NE(said.find("\"" + places.run + "\""), std::string::npos) << said;
        EXPECT_NE(said.find(hint), std::string::npos) << said;
        EXPECT_EQ(said.find("/tmp/mav-"), std::string::npos) << said;
      } else {
        EXPECT_TRUE(mav::test::WaitFor(
            [&] { return mavtest::HoldsFlock(r.p.processId()) || r.p.state() == QProcess::NotRunning; },
            mav::test::kEventWaitMs));
        EXPECT_EQ(r.p.state(), QProcess::Running)
            << r.p.readAllStandardError().toStdString() << " exit " << r.p.exitCode();
        r.p.terminate();
        r.Finish();
      }
      EXPECT_TRUE(QDir(QString::fromStdString(taken)).isEmpty());
    }
  }
}

}  // namespace
