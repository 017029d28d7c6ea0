#include "platform/replica_wait.h"

#include <QAbstractSocket>
#include <QEventLoop>
#include <QLocalSocket>
#include <QPointer>
#include <QRemoteObjectReplica>
#include <QTimer>

namespace mav {

bool WaitForReplica(QRemoteObjectReplica& Replica, QIODevice& Socket, int TimeoutMs) {
  auto* local = qobject_cast<QLocalSocket*>(&Socket);
  auto* tcp = qobject_cast<QAbstractSocket*>(&Socket);
  const auto open = [&] {
    if (local) return local->state() == QLocalSocket::ConnectedState;
    if (tcp) return tcp->state() == QAbstractSocket::ConnectedState;
    return Socket.isOpen();
  };
  if (Replica.isInitialized()) return true;
  if (!open()) return false;
  QEventLoop loop;
  if (local) QObject::connect(local, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
  if (tcp) QObject::connect(tcp, &QAbstractSocket::disconnected, &loop, &QEventLoop::quit);
  QTimer::singleShot(TimeoutMs, &loop, &QEventLoop::quit);
  // A connection that goes while its sender lives asks the sender's meta-object: this one lives on
  // the replica alone until it has its state, and then goes.
  const QPointer<QEventLoop> waiting(&loop);
  const QMetaObject::Connection told =
      QObject::connect(&Replica, &QRemoteObjectReplica::initialized, &Replica, [waiting] {
        if (waiting) waiting->quit();
      });
  loop.exec();
  if (!Replica.isInitialized()) return false;
  QObject::disconnect(told);
  return true;
}

}  // namespace mav
