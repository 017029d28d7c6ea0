#pragma once
// Clients of a running HdaGate in the program's tests: a connection that sends raw bytes, a
// connection with the gate's object, a client calling it all the time, the command-line client run
// until it is served, and the memory the server holds.
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QRemoteObjectDynamicReplica>
#include <QRemoteObjectNode>
#include <QRemoteObjectPendingCall>
#include <QStringList>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "event_loop.h"
#include "hda/remote_front.h"
#include "process_memory.h"
#include "test_paths.h"

namespace mav::hda::test {

//! A local connection that sends bytes and tells whether the server closed it.
class RawConnection {
public:
  explicit RawConnection(const QString& Path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(Path).constData(), sizeof(address.sun_path) - 1);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  bool Open() const { return fd_ >= 0; }
  //! The socket, -1 when it did not connect.
  int Fd() const { return fd_; }
  //! Sends all of Bytes, or as much as goes before the server closes; the bytes sent.
  qint64 Send(const QByteArray& Bytes) {
    qint64 sent = 0;
    while (fd_ >= 0 && sent < Bytes.size()) {
      const ssize_t n = ::send(fd_, Bytes.constData() + sent, size_t(Bytes.size() - sent), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += n;
    }
    return sent;
  }
  //! Whether the server has closed the connection, reading (and dropping) what it sent.
  bool Closed() {
    char buffer[4096];
    while (true) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 0) <= 0) return false;
      const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
      if (n < 0) return false;
    }
  }

private:
  int fd_ = -1;
};

//! A local connection that takes the gate's object.
struct GateConnection {
  explicit GateConnection(const QString& Path) {
    Socket.connectToServer(Path);
    if (!Socket.waitForConnected(5000)) return;
    Node.addClientSideConnection(&Socket);
    Replica.reset(Node.acquireDynamic(nsApp::kGateObjectName));
  }
  //! It connected (within 5 s).
  bool Connected() const { return Replica != nullptr; }
  bool Ready() const { return Replica && Replica->isInitialized(); }
  bool Gone() const { return Socket.state() != QLocalSocket::ConnectedState; }

  QLocalSocket Socket;
  QRemoteObjectNode Node;
  std::unique_ptr<QRemoteObjectDynamicReplica> Replica;
};

//! A client that takes the server's object and calls it every 200 ms, a call at a time, counting the
//! calls it made (or would have made) and those answered.
class BusyClient {
public:
  explicit BusyClient(const QString& Path) : gate_(Path) {
    QObject::connect(&timer_, &QTimer::timeout, &context_, [this] { Call(); });
  }
  bool Ready() const { return gate_.Ready(); }
  bool Gone() const { return gate_.Gone(); }
  void Start() { timer_.start(200); }
  //! No more calls; the one under way still gets its answer.
  void Stop() { timer_.stop(); }
  bool Waiting() const { return waiting_; }
  int Made = 0;
  int Answered = 0;

private:
  void Call() {
    if (waiting_) return;
    // A call it cannot make once its connection is gone counts as made and not answered.
    ++Made;
    if (Gone()) return;
    QRemoteObjectPendingCall call;
    QMetaObject::invokeMethod(gate_.Replica.get(), "GetHistorianStatus", Qt::DirectConnection,
                              Q_RETURN_ARG(QRemoteObjectPendingCall, call));
    waiting_ = true;
    auto* watcher = new QRemoteObjectPendingCallWatcher(call, &context_);
    QObject::connect(watcher, &QRemoteObjectPendingCallWatcher::finished, &context_, [this, watcher] {
      if (watcher->error() == QRemoteObjectPendingCall::NoError &&
          watcher->returnValue().toMap().value(QStringLiteral("result")).toInt() == 0)
        ++Answered;
      waiting_ = false;
      watcher->deleteLater();
    });
  }

  GateConnection gate_;
  QTimer timer_;
  bool waiting_ = false;
  // Owns the calls' watchers; gone before the replica.
  QObject context_;
};

//! Runs the command-line client on Socket once, while Tick (when given) runs; RunAs: the words that
//! run it as another user. Whether it was served.
inline bool ClientServed(const QString& Socket, const QStringList& RunAs = {}, const std::function<void()>& Tick = {}) {
  const QStringList line = RunAs + QStringList{QString::fromUtf8(HDAGATE_CLIENT), Socket};
  QProcess client;
  client.start(line.first(), line.mid(1));
  mav::test::WaitFor(
      [&] {
        if (Tick) Tick();
        return client.state() == QProcess::NotRunning;
      },
      mav::test::kEventWaitMs);
  if (client.state() != QProcess::NotRunning) {
    client.kill();
    client.waitForFinished();
    return false;
  }
  return client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
}

//! Runs the client until it is served, trying again 200 ms after each refusal (counted in Refusals
//! when given); Tick, when given, runs while it waits. The milliseconds it took, -1 when it was not
//! served within the bound.
inline qint64 ServeClient(const QString& Socket, const std::function<void()>& Tick = {}, const QStringList& RunAs = {},
                          int* Refusals = nullptr) {
  QElapsedTimer served;
  served.start();
  while (served.elapsed() < mav::test::kEventWaitMs) {
    if (ClientServed(Socket, RunAs, Tick)) return served.elapsed();
    if (Refusals) ++*Refusals;
    mav::test::WaitFor(
        [&] {
          if (Tick) Tick();
          return false;
        },
        200);
  }
  return -1;
}

}  // namespace mav::hda::test
