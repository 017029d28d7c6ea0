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

// The server as the set-up script starts it (its launch function, then the relay of an address the
// settings name, in a pid namespace of its own, so that its look for a running guard sees only
// that namespace's, and so that both end with it), in the folder of a server of the test's own
// and, when named, in a network namespace.
class ScriptServer {
public:
  ScriptServer(const std::string& folder, const std::string& registry, QProcessEnvironment env,
               const QString& netns = {}) {
    env.insert("FIREBIRD", QString::fromStdString(folder));
    env.insert("FIREBIRD_LOCK", QString::fromStdString(folder + "/lock"));
    const QStringList words = {"unshare",
                               "--pid",
                               "--mount-proc",
                               "--kill-child=SIGKILL",
                               "bash",
                               "-c",
                               "source \"$1\" && pidfile=$2/firebird.pid && server_registry=$3 && "
                               "udf_log=$2/mavArcUDF.log && launch_server && conf=$2/firebird.conf && "
                               "relay_pidfile=$2/mav-relay.pid && listen_address && launch_relay && "
                               "exec sleep infinity",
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
