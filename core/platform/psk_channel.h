#pragma once
// An authenticated, encrypted TCP channel between computers: TLS 1.2 with a pre-shared key read
// from a file only its owner can read. The listener first checks the peer's address against its
// allow-list and says so in one clear byte ("A" go on, "R" refused); then both sides run the
// handshake, and the user gets the socket only once it is encrypted. The key is never sent,
// logged or put on a command line.
#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QSslSocket>
class QTcpServer;

namespace mav {

//! The key of a file: its bytes less trailing blanks and line ends, at least 16 of them. Refused
//! when the file is not a regular file, when group or others may read it, or when it is short.
bool ReadPskKeyFile(const std::string& path, QByteArray& key, std::string* error);

enum class PskConnectResult { Ok, Unreachable, Refused, BadKey };

//! Connects, reads the greeting and runs the handshake within the wait (blocking, no event
//! loop); the encrypted socket, or nullptr with the result and a reason. A bind address, when
//! given, is the source address of the connection.
std::unique_ptr<QSslSocket> ConnectPskChannel(const QString& host, uint16_t port, const QByteArray& key, int waitMs,
                                              PskConnectResult& result, std::string* error,
                                              const QHostAddress& bindAddress = QHostAddress());

//! The same without blocking: the attempt runs on the event loop within the wait and ends in
//! done (called once, not after the connector is destroyed) with the encrypted socket, which the
//! callee then owns, or with nullptr, the result and a reason.
class PskConnector : public QObject {
public:
  using Done = std::function<void(std::unique_ptr<QSslSocket> socket, PskConnectResult result, const std::string& error)>;
  PskConnector(const QString& host, uint16_t port, const QByteArray& key, int waitMs, Done done,
               const QHostAddress& bindAddress = QHostAddress(), QObject* parent = nullptr);
  ~PskConnector() override;

private:
  void Finish(PskConnectResult result, const std::string& error);
  std::unique_ptr<QSslSocket> socket_;
  Done done_;
  bool greeted_ = false;
};

//! The listening side: hands every authenticated socket to its user, who then owns it. An
//! any-address on the allow-list lets every peer try its key.
class PskServer : public QObject {
public:
  using Handler = std::function<void(QSslSocket* socket)>;
  PskServer(QByteArray key, std::vector<QHostAddress> allowed, Handler onAuthenticated, QObject* parent = nullptr);
  ~PskServer() override;
  //! Starts listening; false with the reason.
  bool Listen(const QHostAddress& address, uint16_t port, std::string* error);
  //! The port listened on.
  uint16_t Port() const;
  //! Stops listening; the connections made stay.
  void Close();
  //! Whether an address is on the allow-list.
  bool Allowed(const QHostAddress& address) const;

private:
  void Accept(qintptr descriptor);
  QByteArray key_;
  std::vector<QHostAddress> allowed_;
  Handler handler_;
  QTcpServer* server_;
};

//! What a socket still has to hand to the system, all its layers together: for a TLS socket the
//! bytes not yet encrypted and the encrypted bytes waiting below them; for any other its own.
qint64 UnsentBytes(const QIODevice& socket);
//! Calls sent whenever a socket hands bytes to the system (for a TLS socket, its encrypted ones:
//! its own bytesWritten tells only that bytes were encrypted).
QMetaObject::Connection OnBytesSent(QIODevice* socket, QObject* context, std::function<void()> sent);

//! Milliseconds the listener gives a peer for its handshake.
inline constexpr int kPskHandshakeWait = 5000;

}  // namespace mav
