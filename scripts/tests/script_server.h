// The database server as the set-up script starts it, for the installation tests.
#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include <unistd.h>

#include "event_loop.h"
#include "installation.h"
#include "test_paths.h"
#include "wait_bounds.h"

namespace mavtest {

//! Who starts the server: the set-up script's launch, or the distribution's unit (its command as
//! the server's user, with the unit's environment and the package's places, here the folder's).
enum class ServerStart { Script, Unit };

// The server as the set-up script (or the package's unit) starts it, in a pid namespace of its own,
// so that its look for a running guard sees only that namespace's, and so that every process
// started there ends with it; in the folder of a server of the test's own and, when named, in a
// network namespace. Its runtime folder is the folder's "run".
class ScriptServer {
public:
  ScriptServer(const std::string& folder, const std::string& registry, QProcessEnvironment env,
               const QString& netns = {}, ServerStart start = ServerStart::Script) {
    env.insert("FIREBIRD", QString::fromStdString(folder));
    env.insert("FIREBIRD_LOCK", QString::fromStdString(folder + "/lock"));
    const QString launch =
        start == ServerStart::Script
            ? "source \"$1\" && pidfile=$2/firebird.pid && server_registry=$3 && udf_log=$2/mavArcUDF.log && "
              "run_dir=$2/run && launch_server && exec sleep infinity"
            : "setpriv --reuid=firebird --regid=firebird --init-groups env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "
              "FIREBIRD=\"$2\" FIREBIRD_LOCK=\"$2/lock\" RUNTIME_DIRECTORY=\"$2/run\" /usr/sbin/fbguard -daemon "
              "-forever; exec sleep infinity";
    const QStringList words = {"unshare",
                               "--pid",
                               "--mount-proc",
                               "--kill-child=SIGKILL",
                               "bash",
                               "-c",
                               launch,
                               "start-firebird",
                               QString::fromUtf8(MAV_SOURCE_DIR) + "/scripts/start-firebird.sh",
                               QString::fromStdString(folder),
                               QString::fromStdString(registry)};
    p_.setProcessEnvironment(env);
    p_.setProcessChannelMode(QProcess::MergedChannels);
    if (netns.isEmpty())
      p_.start(words.front(), words.mid(1));
    else
      p_.start("ip", QStringList{"netns", "exec", netns} + words);
  }
  ~ScriptServer() {
    // The namespace's first process ends with the one that made it, and every other one with it.
    if (p_.state() != QProcess::NotRunning) {
      p_.kill();
      p_.waitForFinished(20000);
    }
    const std::string ns = namespace_;
    if (!ns.empty()) mav::test::WaitFor([&] { return Engines(ns).empty(); }, mav::test::kEventWaitMs);
  }
  //! The pid (as this test sees it) of the server engine the launch started, 0 while there is none.
  pid_t Engine() {
    if (namespace_.empty()) {
      const std::string own = Link("/proc/" + std::to_string(p_.processId()) + "/ns/pid_for_children");
      if (own.empty() || own == Link("/proc/self/ns/pid")) return 0;
      namespace_ = own;
    }
    const auto engines = Engines(namespace_);
    return engines.empty() ? 0 : engines.front();
  }
  //! The words that run a program inside the server's namespaces (process, mounts, network), as
  //! one of the processes of its computer; empty while the namespace's first process is not there.
  QStringList Inside() const {
    const std::string pid = std::to_string(p_.processId());
    const std::string children = ReadText("/proc/" + pid + "/task/" + pid + "/children");
    const std::string first = children.substr(0, children.find(' '));
    if (first.empty()) return {};
    return {"nsenter", "--target", QString::fromStdString(first), "--pid", "--mount", "--net", "--"};
  }
  std::string Output() { return p_.readAll().toStdString(); }

private:
  static std::string Link(const std::string& path) {
    char target[256];
    const ssize_t size = ::readlink(path.c_str(), target, sizeof target);
    return size > 0 ? std::string(target, static_cast<size_t>(size)) : std::string();
  }
  // The engines of a pid namespace.
  static std::vector<pid_t> Engines(const std::string& ns) {
    std::vector<pid_t> found;
    for (const auto& [pid, exe] : ProcessesUnder("/usr/sbin"))
      if (exe == "/usr/sbin/firebird" && Link("/proc/" + std::to_string(pid) + "/ns/pid") == ns) found.push_back(pid);
    return found;
  }

  std::string namespace_;
  QProcess p_;
};

}  // namespace mavtest
