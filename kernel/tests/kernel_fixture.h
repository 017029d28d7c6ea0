#pragma once
// Real processes for kernel tests: the daemon wtelvar and the controller simulator, each with a
// registry folder of its own, and the waits that read their output lines.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/main_thread.h"
#include "test_paths.h"
#include "wait_bounds.h"

namespace mav::test {

inline QCoreApplication& EnsureApplication() {
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char name[] = "kernel_tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
  }
  return *QCoreApplication::instance();
}

//! Runs the event loop until done() holds or the time is up.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  EnsureApplication();
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    MainThread::ProcessPending();
  }
  return true;
}

//! A program of the test run with its own registry folder; its output kept line by line.
class TestProcess {
public:
  TestProcess() { EnsureApplication(); }
  ~TestProcess() { Kill(); }

  //! Registry values of the local machine's "Software\MAV\WTelvar" (lines of the registry file).
  void Settings(const std::vector<std::string>& values, const std::vector<std::string>& routes = {}) {
    std::ofstream file(Dir() + "/HKLM.reg");
    file << "MAVREG 1\n[Software]\n[Software\\MAV]\n[Software\\MAV\\WTelvar]\n";
    for (const auto& v : values) file << v << "\n";
    if (!routes.empty()) {
      file << "[Software\\MAV\\WTelvar\\Routes]\n";
      for (const auto& r : routes) file << r << "\n";
    }
  }

  std::string Dir() const { return dir_.path().toStdString(); }

  //! Starts a program that reaches the kernel at its local socket, or at its TCP program port
  //! when one is given (-1: none).
  void Start(const std::string& program, const QStringList& arguments, const std::string& kernelSocket, int tcpPort = -1) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MAV_REGISTRY_DIR", dir_.path());
    env.insert("MAV_RUNTIME_DIR", dir_.path() + "/run");
    env.insert("MAV_KERNEL_SOCKET", QString::fromStdString(kernelSocket));
    if (tcpPort >= 0) env.insert("MAV_KERNEL_PORT", QString::number(tcpPort));
    else env.remove("MAV_KERNEL_PORT");
    env.remove("MAV_DEBUG");
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(QString::fromStdString(program), arguments);
    process_.waitForStarted(5000);
  }

  //! Waits for a line starting with the text; the line, or "" when none came.
  std::string WaitLine(const std::string& start, int timeoutMs = kEventWaitMs) {
    std::string found;
    WaitFor([&] {
      Take();
      for (size_t i = seen_; i < lines_.size(); ++i) {
        if (lines_[i].rfind(start, 0) == 0) {
          found = lines_[i];
          seen_ = i + 1;
          return true;
        }
      }
      return false;
    }, timeoutMs);
    return found;
  }

  //! Every line so far, standard error included.
  std::string AllOutput() {
    Take();
    std::string all;
    for (const auto& line : lines_) all += line + "\n";
    return all + errors_;
  }

  void Signal(int signal) {
    if (process_.state() != QProcess::NotRunning) ::kill(static_cast<pid_t>(process_.processId()), signal);
  }
  bool WaitEnd(int timeoutMs = 5000) { return process_.state() == QProcess::NotRunning || process_.waitForFinished(timeoutMs); }
  //! The exit code once ended; -1 while running or after a crash.
  int ExitCode() const {
    return process_.state() == QProcess::NotRunning && process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  void Kill() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
    Take();
  }

private:
  void Take() {
    if (!process_.isOpen()) return;
    partial_ += process_.readAllStandardOutput().toStdString();
    errors_ += process_.readAllStandardError().toStdString();
    size_t at;
    while ((at = partial_.find('\n')) != std::string::npos) {
      lines_.push_back(partial_.substr(0, at));
      partial_.erase(0, at + 1);
    }
  }

  QTemporaryDir dir_;
  QProcess process_;
  std::string partial_, errors_;
  std::vector<std::string> lines_;
  size_t seen_ = 0;
};

//! The daemon wtelvar.
class Daemon : public TestProcess {
public:
  //! Starts it on the socket "wtelvar" of its folder (with a TCP program port as well when one is
  //! given: 0 takes a free one) and waits for it to listen; non-zero once it does (the TCP port
  //! when there is one).
  int Run(int tcpPort = -1) {
    socket_ = Dir() + "/wtelvar";
    Start(MAV_WTELVAR, {}, socket_, tcpPort);
    const std::string line = WaitLine("wtelvar: listening on ");
    if (line.empty()) return 0;
    if (const auto tcp = line.find(" tcp "); tcp != std::string::npos)
      port_ = std::stoi(line.substr(line.find(':', tcp) + 1));
    if (const auto peers = line.find(" peers "); peers != std::string::npos) peerPort_ = std::stoi(line.substr(line.rfind(':') + 1));
    return port_ ? port_ : 1;
  }
  //! The local socket programs reach it at.
  const std::string& Socket() const { return socket_; }
  //! The TCP program port (0: none).
  int Port() const { return port_; }
  int PeerPort() const { return peerPort_; }

private:
  std::string socket_;
  int port_ = 0;
  int peerPort_ = 0;
};

//! The controller simulator with a script.
class Simulator : public TestProcess {
public:
  //! Starts it against the daemon at a socket (or its TCP port, when given) and waits for "ready".
  bool Run(const std::string& kernelSocket, const std::string& script, int tcpPort = -1) {
    Launch(kernelSocket, script, tcpPort);
    return !WaitLine("ready").empty();
  }
  //! Starts it without waiting; through a program that runs it as another user when runAs names
  //! one with its arguments.
  void Launch(const std::string& kernelSocket, const std::string& script, int tcpPort = -1, QStringList runAs = {}) {
    {
      std::ofstream file(Dir() + "/script.txt");
      file << script;
    }
    const QString path = QString::fromStdString(Dir() + "/script.txt");
    if (runAs.isEmpty()) return Start(MAV_CONTROLLER_SIM, {path}, kernelSocket, tcpPort);
    const std::string program = runAs.takeFirst().toStdString();
    Start(program, runAs << MAV_CONTROLLER_SIM << path, kernelSocket, tcpPort);
  }
};

//! Writes a key file of mode 0600 (or another mode).
inline std::string WriteKey(const std::string& path, const std::string& key, mode_t mode = 0600) {
  {
    std::ofstream file(path);
    file << key << "\n";
  }
  ::chmod(path.c_str(), mode);
  return path;
}

}  // namespace mav::test
