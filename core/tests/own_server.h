#pragma once
// A Firebird server of a test's own, for tests that must not touch the shared one: its own port,
// security database, registry folder and function library folder.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <csignal>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "db/database.h"
#include "event_loop.h"
#include "journal_fixture.h"

namespace mav::test {

//! SYSMAV's password on a server of a test's own.
inline constexpr char kOwnServerPassword[] = "own-server-1";

//! A free TCP port of the loopback interface.
inline uint16_t FreePort() {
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

//! Whether something listens on the port of the loopback interface.
inline bool PortOpen(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return open;
}

//! What an own server's start changes beyond the set-up script's way.
struct OwnServerWay {
  //! Folders mounted over paths in a mount namespace of the server's own, {folder, path}: the
  //! server and what it starts see the folder there, the rest of the machine sees no change.
  std::vector<std::pair<std::string, std::string>> binds;
  //! Whether it has the runtime folder of its own that the set-up script gives it.
  bool runtimeFolder = true;
  //! Whether the programs it starts keep their locks and sockets in a folder of the server's own
  //! (the tests' MAV_RUNTIME_DIR), or, as on an installation, below the home folder of its user
  //! (which a test then puts there with binds).
  bool testRuntime = true;
  //! Its port (a free one for 0) and the address it listens on (every address for "").
  uint16_t port = 0;
  std::string bindAddress = "127.0.0.1";
};

//! A Firebird server of its own: its configuration, security database (SYSMAV only), locks and
//! port under a folder, run as "firebird" with the environment the set-up script gives the local
//! one: the registry folder it reads, its log of the function library's refusals, its runtime
//! folder ("run", the user's, 0770), the folder of its programs' locks and sockets ("run/mav",
//! unless the way says otherwise) and the only folder it loads function libraries from; with
//! sysdbaPassword, SYSDBA too, as the package makes it. Needs root.
class OwnServer {
public:
  OwnServer(const std::string& folder, const std::string& registry, const std::string& udfFolder,
            const std::string& sysdbaPassword = "", const OwnServerWay& way = {})
      : root_(folder), port_(way.port != 0 ? way.port : FreePort()) {
    const std::string& bindAddress = way.bindAddress;
    QDir().mkpath(QString::fromStdString(root_ + "/lock"));
    QDir().mkpath(QString::fromStdString(root_ + "/run"));
    // The local server's configuration without the settings set here (the first of a name holds).
    std::string conf;
    for (const QString& line : QString::fromStdString(ReadBytes("/etc/firebird/3.0/firebird.conf")).split('\n')) {
      const QString name = line.section('=', 0, 0).trimmed();
      if (!QStringList{"RemoteServicePort", "RemoteBindAddress", "RemoteAuxPort", "SecurityDatabase", "UdfAccess"}
               .contains(name))
        conf += line.toStdString() + "\n";
    }
    conf += "RemoteServicePort = " + std::to_string(port_) + "\n" +
            (bindAddress.empty() ? "" : "RemoteBindAddress = " + bindAddress + "\n") + "RemoteAuxPort = 0\n" +
            "SecurityDatabase = " + root_ + "/security3.fdb\nUdfAccess = Restrict " + udfFolder + "\n";
    Write("firebird.conf", conf);
    Write("databases.conf", "security.db = " + root_ + "/security3.fdb\n{\n\tRemoteAccess = false\n}\n");
    QFile::copy("/etc/firebird/3.0/plugins.conf", QString::fromStdString(root_ + "/plugins.conf"));
    // The messages and the character sets' library (a storage's WIN1251) are found under the root
    // the environment names: the package's own. The library is a copy: the server loads no module
    // whose real path leaves its root.
    const QString package = "/usr/lib/x86_64-linux-gnu/firebird/3.0";
    QFile::link(package + "/firebird.msg", QString::fromStdString(root_ + "/firebird.msg"));
    QDir().mkpath(QString::fromStdString(root_ + "/intl"));
    for (const char* file : {"/intl/fbintl.conf", "/intl/libfbintl.so"})
      QFile::copy(package + file, QString::fromStdString(root_ + file));
    // The security database, made through the embedded engine.
    const std::string security = root_ + "/security3.fdb";
    ok_ = Isql({}, "CREATE DATABASE '" + security + "';\n") &&
          Isql(security, std::string("CREATE USER SYSMAV PASSWORD '") + kOwnServerPassword +
                             "' USING PLUGIN Srp;\nGRANT CREATE DATABASE TO USER SYSMAV;\nCOMMIT;\n") &&
          (sysdbaPassword.empty() ||
           Isql(security, "CREATE USER SYSDBA PASSWORD '" + sysdbaPassword + "' USING PLUGIN Srp;\nCOMMIT;\n"));
    if (!ok_) return;
    Exec("chown", {"-R", "firebird:firebird", QString::fromStdString(root_)});
    Exec("chmod", {"0770", QString::fromStdString(root_ + "/run")});
    QProcessEnvironment env;
    env.insert("PATH", "/usr/bin:/bin");
    env.insert("FIREBIRD", QString::fromStdString(root_));
    env.insert("FIREBIRD_LOCK", QString::fromStdString(root_ + "/lock"));
    env.insert("LC_ALL", "C.UTF-8");
    env.insert("MAV_REGISTRY_DIR", QString::fromStdString(registry));
    env.insert("MAV_UDF_LOG", QString::fromStdString(LogPath()));
    if (way.runtimeFolder) env.insert("RUNTIME_DIRECTORY", QString::fromStdString(root_ + "/run"));
    if (way.testRuntime) env.insert("MAV_RUNTIME_DIR", QString::fromStdString(root_ + "/run/mav"));
    // The manager it starts has no display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    server_.setProcessEnvironment(env);
    server_.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList run{"setpriv", "--reuid=firebird", "--regid=firebird", "--init-groups", "/usr/sbin/firebird"};
    if (way.binds.empty()) {
      server_.start(run.front(), run.mid(1));
    } else {
      // unshare and sh end in an exec: the process is the server's.
      QStringList mounts;
      for (const auto& [from, to] : way.binds) mounts << QString::fromStdString(from) << QString::fromStdString(to);
      server_.start("unshare", QStringList{"--mount", "--propagation", "private", "sh", "-c",
                                           "while [ \"$1\" != -- ]; do mount --bind \"$1\" \"$2\" || exit 1; shift 2; "
                                           "done; shift; exec \"$@\"",
                                           "sh"} +
                                   mounts + QStringList{"--"} + run);
    }
    ok_ = server_.waitForStarted() && mav::test::WaitFor([&] { return PortOpen(port_); }, 20000);
  }
  ~OwnServer() { Stop(); }
  //! Ends the server as its service stop does (SIGTERM), and waits for it.
  void Stop() {
    if (server_.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(server_.processId()), SIGTERM);
    if (!server_.waitForFinished(20000)) {
      server_.kill();
      server_.waitForFinished();
    }
  }
  bool Ok() const { return ok_; }
  std::string Name(const std::string& file) const { return "127.0.0.1/" + std::to_string(port_) + ":" + file; }
  //! SYSMAV's credentials on it.
  static db::ConnectParams Params() { return db::ConnectParams{"SYSMAV", kOwnServerPassword, "", "UTF8"}; }
  std::string LogPath() const { return root_ + "/mavArcUDF.log"; }
  uint16_t Port() const { return port_; }
  //! Its folder: FIREBIRD set to it gives a client its port for "localhost:".
  const std::string& Folder() const { return root_; }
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

}  // namespace mav::test
