/*
 * Sets up TLS links over TCP whose two ends prove themselves by a shared key. The connecting side
 * opens plain TCP, reads one greeting byte and starts the client handshake when that byte is kGo.
 * The listener takes the raw descriptor, checks the peer address, writes the byte and starts the
 * server handshake. Both ends use the same TLS settings and identity from here, so a change to
 * either must reach both computers. Once encryption stands, the socket passes to the caller.
 */
#include "platform/psk_channel.h"

#include <QElapsedTimer>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mav {
namespace {

// The client sends this name in the handshake; the server sets its key for no other, so ends with
// different names cannot connect.
constexpr char kIdentity[] = "wtelvar";
constexpr char kGo = 'A';
constexpr char kRefused = 'R';

QSslConfiguration PskConfiguration() {
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setProtocol(QSsl::TlsV1_2);
  // PSK suites present no certificate, so there is none to verify; the handshake succeeds when
  // both ends hold the same key.
  config.setPeerVerifyMode(QSslSocket::VerifyNone);
  QList<QSslCipher> ciphers;
  for (const char* name : {"DHE-PSK-AES256-GCM-SHA384", "ECDHE-PSK-AES256-CBC-SHA384", "PSK-AES256-GCM-SHA384"}) {
    QSslCipher cipher(QString::fromLatin1(name));
    if (!cipher.isNull()) ciphers.append(cipher);
  }
  config.setCiphers(ciphers);
  return config;
}

}  // namespace

// The key argument is written on success alone; a refusal leaves it as it was and fills error if
// one was passed.
bool ReadPskKeyFile(const std::string& path, QByteArray& key, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = "key file \"" + path + "\": " + why;
    return false;
  };
  // O_NOFOLLOW refuses a symbolic link as the last path component. Type and mode are then checked
  // on this descriptor, so they describe the very file read, even if the path is replaced
  // meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail("cannot be opened");
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("not a regular file");
  }
  // Mode 0640 leaves 0040 after the mask and is refused; 0600 and 0400 leave 0 and pass.
  if (st.st_mode & (S_IRWXG | S_IRWXO)) {
    ::close(fd);
    return fail("others may read it (mode must be 0600)");
  }
  QByteArray bytes;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && bytes.size() < 65536) bytes.append(buffer, n);
  ::close(fd);
  while (!bytes.isEmpty() && (bytes.back() == '\n' || bytes.back() == '\r' || bytes.back() == ' ' || bytes.back() == '\t')) bytes.chop(1);
  if (bytes.size() < 16) return fail("the key is shorter than 16 bytes");
  key = bytes;
  return true;
}

std::unique_ptr<QSslSocket> ConnectPskChannel(const QString& host, uint16_t port, const QByteArray& key, int waitMs,
                                              PskConnectResult& result, std::string* error, const QHostAddress& bindAddress) {
  auto fail = [&](PskConnectResult why, const std::string& text) -> std::unique_ptr<QSslSocket> {
    result = why;
    if (error) *error = text;
    return nullptr;
  };
  QElapsedTimer clock;
  clock.start();
  // One clock covers all the steps. The result stays at 1 or more because Qt takes a wait of -1 as
  // no limit: waitMs 3000 with 3001 elapsed would give just that.
  auto left = [&] { return std::max<qint64>(1, waitMs - clock.elapsed()); };
  auto socket = std::make_unique<QSslSocket>();
  socket->setSslConfiguration(PskConfiguration());
  socket->setPeerVerifyName(QString());
  // The signal comes during the handshake, so it must be connected before encryption starts.
  QObject::connect(socket.get(), &QSslSocket::preSharedKeyAuthenticationRequired, socket.get(),
                   [key](QSslPreSharedKeyAuthenticator* auth) {
                     auth->setIdentity(kIdentity);
                     auth->setPreSharedKey(key);
                   });
  if (!bindAddress.isNull()) socket->bind(bindAddress);
  socket->connectToHost(host, port);
  if (!socket->waitForConnected(static_cast<int>(left())))
    return fail(PskConnectResult::Unreachable, socket->errorString().toStdString());
  while (socket->bytesAvailable() < 1) {
    // A peer still connected when the wait ends was merely silent and counts as Unreachable; a
    // closed connection counts as Refused.
    if (clock.elapsed() >= waitMs || !socket->waitForReadyRead(static_cast<int>(left()))) {
      // A listener that closes without a word refuses as well.
      return fail(socket->state() == QAbstractSocket::ConnectedState ? PskConnectResult::Unreachable : PskConnectResult::Refused,
                  "no greeting from the peer");
    }
  }
  char greeting = 0;
  socket->read(&greeting, 1);
  if (greeting != kGo) return fail(PskConnectResult::Refused, "the peer refuses this address");
  socket->startClientEncryption();
  // From here on a failure is reported as BadKey, a handshake that runs out of time included.
  if (!socket->waitForEncrypted(static_cast<int>(left()))) return fail(PskConnectResult::BadKey, "handshake failed: " + socket->errorString().toStdString());
  result = PskConnectResult::Ok;
  return socket;
}

// Starts the attempt at once and leaves the rest to signals: readyRead takes the greeting, then
// encrypted, errorOccurred or the timer ends the attempt. They share Finish, so whichever comes
// first decides the result.
PskConnector::PskConnector(const QString& host, uint16_t port, const QByteArray& key, int waitMs, Done done,
                           const QHostAddress& bindAddress, QObject* parent)
    : QObject(parent), socket_(std::make_unique<QSslSocket>()), done_(std::move(done)) {
  QSslSocket* socket = socket_.get();
  socket->setSslConfiguration(PskConfiguration());
  socket->setPeerVerifyName(QString());
  QObject::connect(socket, &QSslSocket::preSharedKeyAuthenticationRequired, this,
                   [key](QSslPreSharedKeyAuthenticator* auth) {
                     auth->setIdentity(kIdentity);
                     auth->setPreSharedKey(key);
                   });
  QObject::connect(socket, &QSslSocket::readyRead, this, [this] {
    // readyRead can come again for later data; the flag keeps that data from being read as a
    // greeting.
    if (greeted_ || !socket_ || socket_->isEncrypted()) return;
    char greeting = 0;
    if (socket_->read(&greeting, 1) != 1) return;
    if (greeting != kGo) return Finish(PskConnectResult::Refused, "the peer refuses this address");
    // Set before the handshake starts, since the error and timeout handlers use it to tell BadKey
    // from Unreachable.
    greeted_ = true;
    socket_->startClientEncryption();
  });
  QObject::connect(socket, &QSslSocket::encrypted, this, [this] { Finish(PskConnectResult::Ok, ""); });
  QObject::connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
    if (!socket_) return;
    // A listener that closes without a word refuses as well.
    if (socket_->state() == QAbstractSocket::UnconnectedState && !greeted_ &&
        socket_->error() == QAbstractSocket::RemoteHostClosedError)
      return Finish(PskConnectResult::Refused, "the peer closed the connection");
    Finish(greeted_ ? PskConnectResult::BadKey : PskConnectResult::Unreachable, socket_->errorString().toStdString());
  });
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, this, [this] {
    Finish(greeted_ ? PskConnectResult::BadKey : PskConnectResult::Unreachable, "no answer in time");
  });
  timer->start(std::max(1, waitMs));
  if (!bindAddress.isNull()) socket->bind(bindAddress);
  socket->connectToHost(host, port);
}

PskConnector::~PskConnector() {
  // Cut first, because a socket closing during its destruction can emit signals into a connector
  // that is being torn down.
  if (socket_) socket_->disconnect(this);
}

// The one place that calls done. Moving socket_ and done_ out makes a later call return at once.
void PskConnector::Finish(PskConnectResult result, const std::string& error) {
  if (!socket_ || !done_) return;
  std::unique_ptr<QSslSocket> socket = std::move(socket_);
  socket->disconnect(this);
  for (QTimer* timer : findChildren<QTimer*>()) timer->stop();
  Done done = std::move(done_);
  if (result != PskConnectResult::Ok) {
    socket->abort();
    // Closed from the event loop: this may run inside one of the socket's own signals.
    socket.release()->deleteLater();
  }
  // Last: done may destroy this connector.
  done(result == PskConnectResult::Ok ? std::move(socket) : nullptr, result, error);
}

qint64 UnsentBytes(const QIODevice& socket) {
  if (const auto* tls = qobject_cast<const QSslSocket*>(&socket))
    return tls->bytesToWrite() + tls->encryptedBytesToWrite();
  return socket.bytesToWrite();
}

QMetaObject::Connection OnBytesSent(QIODevice* socket, QObject* context, std::function<void()> sent) {
  if (auto* tls = qobject_cast<QSslSocket*>(socket))
    return QObject::connect(tls, &QSslSocket::encryptedBytesWritten, context,
                            [sent = std::move(sent)](qint64) { sent(); });
  return QObject::connect(socket, &QIODevice::bytesWritten, context, [sent = std::move(sent)](qint64) { sent(); });
}

namespace {

// Takes the raw descriptor instead of letting QTcpServer queue a plain QTcpSocket, because Accept
// needs a QSslSocket. onIncoming must be set before listening, as calling an empty std::function
// throws.
class IncomingServer : public QTcpServer {
public:
  std::function<void(qintptr)> onIncoming;

protected:
  void incomingConnection(qintptr descriptor) override { onIncoming(descriptor); }
};

}  // namespace

PskServer::PskServer(QByteArray key, std::vector<QHostAddress> allowed, Handler onAuthenticated, QObject* parent)
    : QObject(parent), key_(std::move(key)), allowed_(std::move(allowed)), handler_(std::move(onAuthenticated)) {
  auto* server = new IncomingServer();
  server->setParent(this);
  server->onIncoming = [this](qintptr descriptor) { Accept(descriptor); };
  server_ = server;
}

PskServer::~PskServer() = default;

bool PskServer::Listen(const QHostAddress& address, uint16_t port, std::string* error) {
  if (server_->listen(address, port)) return true;
  if (error) *error = server_->errorString().toStdString();
  return false;
}

uint16_t PskServer::Port() const { return server_->serverPort(); }

void PskServer::Close() { server_->close(); }

bool PskServer::Allowed(const QHostAddress& address) const {
  for (const auto& allowed : allowed_) {
    // The any-address lets every peer try its key.
    if (allowed == QHostAddress(QHostAddress::Any) || allowed == QHostAddress(QHostAddress::AnyIPv6)) return true;
    // The tolerant comparison lets an IPv4 entry match a peer that a dual-stack listener reports
    // as an IPv4-mapped IPv6 address.
    if (allowed.isEqual(address, QHostAddress::TolerantConversion)) return true;
  }
  return false;
}

void PskServer::Accept(qintptr descriptor) {
  auto* socket = new QSslSocket(this);
  if (!socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState)) {
    ::close(static_cast<int>(descriptor));
    delete socket;
    return;
  }
  // Started before the address check, so a refused peer's socket is also gone after
  // kPskHandshakeWait at the latest. As a child of the socket the timer is deleted with it.
  auto* timer = new QTimer(socket);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, socket, [socket] {
    socket->abort();
    socket->deleteLater();
  });
  timer->start(kPskHandshakeWait);
  if (!Allowed(socket->peerAddress())) {
    socket->write(&kRefused, 1);
    socket->flush();
    socket->disconnectFromHost();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    return;
  }
  socket->setSslConfiguration(PskConfiguration());
  QObject::connect(socket, &QSslSocket::preSharedKeyAuthenticationRequired, socket, [this](QSslPreSharedKeyAuthenticator* auth) {
    if (auth->identity() == kIdentity) auth->setPreSharedKey(key_);
  });
  QObject::connect(socket, &QSslSocket::encrypted, socket, [this, socket, timer] {
    // Left running, the timer would abort the socket under its new owner.
    delete timer;
    // Drops the handlers set here, so a later error no longer deletes the socket; without a parent
    // it also outlives this server.
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    socket->setParent(nullptr);
    handler_(socket);
  });
  QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) {
    if (!socket->isEncrypted()) {
      socket->abort();
      socket->deleteLater();
    }
  });
  // The byte must leave as plain text, so it is written before encryption starts; the client
  // begins its handshake after reading it.
  socket->write(&kGo, 1);
  socket->startServerEncryption();
}

}  // namespace mav
