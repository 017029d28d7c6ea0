// A temporary installation, as the installation tests and the server's function tests make it.
#pragma once

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include "event_loop.h"
#include "platform/registry.h"
#include "registry_fixture.h"
#include "storage/arc_common.h"
#include "test_paths.h"
#include "wait_bounds.h"

namespace mavtest {

struct Outcome {
  int code = -1;
  std::string out, err;
};

//! Waits for a started program (killed past the time) and takes its status and output.
inline Outcome Finish(QProcess& p, int timeoutMs = 120000) {
  Outcome run;
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished();
  } else {
    run.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }
  run.out = p.readAllStandardOutput().toStdString();
  run.err = p.readAllStandardError().toStdString();
  return run;
}

//! The environment of an installation into the folder: its prefix, registries, storages, units,
//! UDF folder, runtime folder and the home folder of the database server's user are subfolders of
//! it; windows have no display.
inline QProcessEnvironment InstallationEnvironment(const std::string& folder) {
  const auto at = [&folder](const char* sub) { return QString::fromStdString(folder + "/" + sub); };
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("BUILD_DIR", MAV_BUILD_DIR);
  env.insert("MAV_REGISTRY_DIR", at("etc"));
  env.insert("MAV_SERVER_REGISTRY_DIR", at("etc-server"));
  env.insert("MAV_STORAGE_DIR", at("storages"));
  env.insert("MAV_SYSTEMD_UNIT_DIR", at("units"));
  env.insert("MAV_UDF_DIR", at("udf"));
  env.insert("MAV_SERVER_USER_HOME", at("server-home"));
  env.insert("MAV_RUNTIME_DIR", at("run"));
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "MAV_DEBUG"}) env.remove(name);
  return env;
}

// A temporary installation: its prefix and the places the system steps write to.
class Installation {
public:
  Installation() {
    // The home folder of the database server's user is root's, as the package makes it.
    for (const char* sub : {"udf", "units", "server-home"}) QDir().mkpath(QString::fromStdString(Path(sub)));
  }
  std::string Path(const std::string& sub) const { return dir.path().toStdString() + "/" + sub; }
  std::string Prefix() const { return Path("prefix"); }
  std::string Registry() const { return Path("etc"); }
  //! The database server's registry.
  std::string ServerRegistry() const { return Path("etc-server"); }
  //! The home folder of the database server's user, as the installation sees it.
  std::string ServerUserHome() const { return Path("server-home"); }
  QProcessEnvironment Environment() const { return InstallationEnvironment(dir.path().toStdString()); }
  Outcome Exec(const QString& program, const QStringList& arguments, int timeoutMs = 120000) const {
    QProcess p;
    p.setProcessEnvironment(Environment());
    p.start(program, arguments);
    return Finish(p, timeoutMs);
  }
  Outcome Script(const QStringList& arguments) const {
    return Exec("bash", QStringList{(QString::fromUtf8(MAV_SOURCE_DIR) + "/scripts/install.sh")} + arguments);
  }
  //! Every file under the places it wrote: its mode, group and a hash of its bytes.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const std::string& top : {Prefix(), Registry(), ServerRegistry(), Path("units"), Path("udf")}) {
      QDirIterator it(QString::fromStdString(top), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                      QDirIterator::Subdirectories);
      while (it.hasNext()) {
        const QString file = it.next();
        struct stat st {};
        ::lstat(file.toLocal8Bit().constData(), &st);
        std::string entry = std::to_string(st.st_mode) + " " + std::to_string(st.st_gid);
        QFile f(file);
        if (S_ISREG(st.st_mode) && f.open(QIODevice::ReadOnly))
          entry += " " + QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex().toStdString();
        files[file.toStdString()] = entry;
      }
    }
    return files;
  }

  QTemporaryDir dir;
};

//! A string value of the programs' settings key in a registry folder ("" when missing).
inline std::string Value(const std::string& folder, mav::RegistryRoot root, const char* name) {
  ScopedEnv registry{"MAV_REGISTRY_DIR", folder.c_str()};
  const auto key = mav::Registry::OpenKeyReadOnly(root, mavArc::mavArcRegistryKey);
  return key && key->ValueExists(name) ? key->ReadString(name) : std::string();
}

inline std::string ReadText(const std::string& path) {
  QFile f(QString::fromStdString(path));
  return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

//! The uninstallation as root, with the environment of the installation and a bound of 2 s for
//! each wait for programs to end.
inline Outcome Uninstall(const Installation& inst, const std::string& prefix) {
  QProcess p;
  QProcessEnvironment bounded = inst.Environment();
  bounded.insert("MAV_STOP_SECONDS", "2");
  p.setProcessEnvironment(bounded);
  p.start("bash",
          {(QString::fromUtf8(MAV_SOURCE_DIR) + "/scripts/install.sh"), "--uninstall", QString::fromStdString(prefix)});
  Outcome o;
  if (p.waitForFinished(120000)) o.code = p.exitCode();
  o.out = p.readAllStandardOutput().toStdString();
  o.err = p.readAllStandardError().toStdString();
  return o;
}

//! A local user made for a test, removed with it; its home folder in the password database is home
//! (made by nobody), else "/nonexistent".
struct TestUser {
  explicit TestUser(const Installation& env, const std::vector<QString>& groups = {}, const std::string& suffix = "",
                    const std::string& home = "")
      : name("mavop" + std::to_string(::getpid() % 100000) + suffix) {
    QStringList arguments{"--no-create-home", "--home-dir",
                          QString::fromStdString(home.empty() ? "/nonexistent" : home), "--shell", "/usr/sbin/nologin"};
    for (const QString& group : groups) arguments << "-G" << group;
    created = env.Exec("useradd", arguments << QString::fromStdString(name)).code == 0;
  }
  ~TestUser() {
    // A process of the user that is still ending keeps it busy a moment.
    if (created)
      mav::test::WaitFor([&] { return QProcess::execute("userdel", {QString::fromStdString(name)}) != 8; },
                         mav::test::kEventWaitMs);
  }
  std::string name;
  bool created = false;
};

//! Starts a program as a user, with that user's groups and the environment given.
inline void StartAs(QProcess& process, const std::string& user, const QString& program, const QStringList& arguments,
                    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  process.setProcessEnvironment(env);
  process.start("setpriv", QStringList{"--reuid", QString::fromStdString(user), "--regid",
                                       QString::number(::getpwnam(user.c_str())->pw_gid), "--init-groups", program} +
                               arguments);
  // Running from here on, whether or not the test's loop runs before it looks.
  process.waitForStarted();
}

//! Ends a process the test started when the test ends.
struct Ended {
  QProcess& p;
  ~Ended() {
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished(5000);
    }
  }
};

//! The program a process runs, without " (deleted)"; empty once it is ending or gone.
inline std::string ProgramOf(qint64 pid) {
  QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
  if (exe.endsWith(" (deleted)")) exe.chop(10);
  return exe.toStdString();
}

//! The live processes whose program lies under the folder: pid and program. One that is ending
//! (a zombie, or one whose program is already let go) is none of them.
inline std::map<int, std::string> ProcessesUnder(const std::string& folder) {
  std::map<int, std::string> found;
  for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
    bool number = false;
    const int id = pid.toInt(&number);
    if (!number) continue;
    const std::string exe = ProgramOf(id);
    if (!exe.starts_with(folder + "/")) continue;
    if (ReadText("/proc/" + pid.toStdString() + "/stat").find(") Z ") != std::string::npos) continue;
    found[id] = exe;
  }
  return found;
}

//! Whether the process holds a lock taken with flock (a program's start lock) through one of its
//! descriptors, whatever its mount namespace (the kernel's table of locks shows only its own). The
//! registry's brief lock while settings are read or written is not one.
inline bool HoldsFlock(qint64 pid) {
  const std::string process = "/proc/" + std::to_string(pid);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(process + "/fdinfo", error)) {
    std::ifstream info(entry.path());
    for (std::string line; std::getline(info, line);)
      if (line.starts_with("lock:") && line.find(" FLOCK ") != std::string::npos &&
          line.find("->") == std::string::npos) {
        const std::string file =
            std::filesystem::read_symlink(process + "/fd/" + entry.path().filename().string(), error).string();
        if (!file.ends_with(".reg.lock")) return true;
      }
  }
  return false;
}

//! The password a database package's password file of the text given gives the package's scripts,
//! which read the file with "." under "set -e": sourced so by Shell in Folder (what a password
//! would run lands there); its status and error instead when the reading fails.
inline std::string SourcedPassword(const std::string& Text, const QString& Shell, const std::string& Folder) {
  QTemporaryFile file(QString::fromStdString(Folder + "/package-password.XXXXXX"));
  if (!file.open() || file.write(Text.data(), static_cast<qint64>(Text.size())) != static_cast<qint64>(Text.size()) ||
      !file.flush())
    return "not written";
  QProcess p;
  p.setWorkingDirectory(QString::fromStdString(Folder));
  p.start(Shell, {"-c", "set -e; . \"$1\"; printf '%s' \"$ISC_PASSWORD\"", Shell, file.fileName()});
  const Outcome read = Finish(p);
  return read.code == 0 ? read.out : "status " + std::to_string(read.code) + ": " + read.err;
}

}  // namespace mavtest
