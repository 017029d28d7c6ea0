#pragma once
// The message kernel's daemon: programs connect over a local socket (and, when configured, a
// loopback TCP port), attach named partners, and the daemon carries sessions from "SESSION"
// clients to the "SESSIONSERVER" servers registered at a node: connect and data become requests
// 773 and 776 answered synchronously, end of exchange and disconnect the one-way messages 777 and
// 785. Only trusted local users may register servers (their credentials are read from the local
// socket); nothing blocks the event loop, and what waits for a program that does not read is
// bounded.
#include <QHostAddress>
#include <QObject>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "link/kernel_frames.h"

class QIODevice;
class QLocalServer;
class QTcpServer;
class QTimer;

namespace mav {

class PskServer;
namespace log {
class Logger;
}

//! The kernel's log: standard error, "wtelvar: text".
log::Logger& KernelLog();

//! Session statuses the daemon answers with.
inline constexpr int32_t kStatusNoRoute = 769;
inline constexpr int32_t kStatusNoSession = 770;
inline constexpr int32_t kStatusBadLength = 772;
inline constexpr int32_t kStatusNoServer = 778;
inline constexpr int32_t kStatusNoReply = 785;
inline constexpr int32_t kStatusRemoteUnreachable = 794;
inline constexpr int32_t kStatusUnknownCommand = 799;
inline constexpr int32_t kStatusServerFailed = 815;
inline constexpr int32_t kStatusBusy = 2309;

//! Server-side messages.
inline constexpr int32_t kMsgConnect = 773;
inline constexpr int32_t kMsgData = 776;
inline constexpr int32_t kMsgEndExchange = 777;
inline constexpr int32_t kMsgRegister = 783;
inline constexpr int32_t kMsgUnregister = 784;
inline constexpr int32_t kMsgEndSession = 785;
//! A server partner announces the node addresses it serves: count, then the addresses.
inline constexpr int32_t kMsgAnnounceNodes = 0x10101;

//! The daemon's settings: local machine "Software\MAV\WTelvar", MAV_KERNEL_SOCKET and
//! MAV_KERNEL_PORT.
struct KernelSettings {
  //! The programs' local socket.
  std::string localSocket;
  //! The loopback TCP program port, on which servers cannot register: only when "Port" or
  //! MAV_KERNEL_PORT names one (0 there: a free port).
  bool tcp = false;
  QHostAddress listenAddress = QHostAddress(QHostAddress::LocalHost);
  uint16_t port = 0;
  int32_t nodeAddress = 1;
  int requestTimeoutMs = 30000;
  //! Node addresses served by other kernels: address -> "host:port" of that kernel's peer port.
  std::map<int32_t, std::string> routes;
  //! Peer listener (0: none), its allow-list and key file.
  QHostAddress peerAddress = QHostAddress(QHostAddress::LocalHost);
  uint16_t peerPort = 0;
  std::vector<std::string> allowedPeers;
  std::string keyFile;
  //! The source address of connections to other kernels: "PeerAddress", else "ListenAddress"
  //! when set; none otherwise.
  QHostAddress sourceAddress;
  //! Milliseconds to reach another kernel ("PeerConnectTimeout").
  int peerConnectTimeoutMs = 2000;
  //! Groups whose members may register servers besides root and the daemon's own user: "mav"
  //! and those of "ServerGroups".
  std::vector<std::string> serverGroups = {"mav"};
  //! Bytes that may wait for a program before its connection is dropped ("MaxQueuedOutput").
  int64_t maxQueuedOutput = 16 << 20;
  //! Partner attachments of one connection ("MaxAttachments").
  int maxAttachments = 64;

  static KernelSettings Read();
};

class KernelDaemon : public QObject {
public:
  explicit KernelDaemon(KernelSettings settings, QObject* parent = nullptr);
  ~KernelDaemon() override;

  //! Starts listening; false with the reason.
  bool Listen(std::string* error);
  //! The TCP program port listened on (0: none).
  uint16_t Port() const;
  //! The local socket listened at.
  const std::string& LocalSocket() const { return settings_.localSocket; }
  //! The peer port listened on (0: none).
  uint16_t PeerPort() const;
  //! Tells every attached partner the kernel stops and shuts down, and closes every connection.
  void Shutdown();

private:
  struct Conn;
  struct Session;
  struct Remote;

  enum class Origin { Local, Tcp, Peer };
  void Accept(QIODevice* socket, Origin origin);
  void AcceptLocal();
  void OnReadable(Conn* conn);
  void OnFrame(Conn* conn, const wdframe::Frame& frame);
  void Close(Conn* conn, const char* why);
  void Write(Conn* conn, wdframe::Kind kind, uint32_t id, const std::vector<uint8_t>& body);
  //! One frame whose body is the parts one after another, written without joining them first.
  void Write(Conn* conn, wdframe::Kind kind, uint32_t id, std::initializer_list<std::span<const uint8_t>> parts);
  void Reply(Conn* conn, uint32_t id, int32_t result, const std::vector<uint8_t>& extra = {});
  void Message(Conn* conn, uint32_t cookie, uint32_t item, std::span<const uint8_t> message,
               std::span<const uint8_t> more = {});

  void FromServer(Conn* conn, uint32_t cookie, uint32_t item, const std::vector<uint8_t>& message);
  void FromClient(Conn* conn, uint32_t cookie, uint32_t item, const std::vector<uint8_t>& message);
  void AnswerClient(Conn* conn, uint32_t cookie, uint32_t item, int32_t command, int32_t status, const uint8_t* data = nullptr, size_t size = 0);
  void OnAnswer(Conn* conn, uint32_t id, const std::vector<uint8_t>& body);
  void FailSession(int32_t number, int32_t status, bool tellServer = true);
  void EndSession(int32_t number, int32_t message);
  Session* FindSession(Conn* client, uint32_t cookie, uint32_t item);
  void SendRequest(Session& session, int32_t message, const uint8_t* data, size_t size);
  void DropAttachment(Conn* conn, uint32_t cookie);

  // Forwarding to another kernel, as its "SESSION" client: connected, greeted and attached from
  // the event loop; the sessions' messages wait until then.
  void Forward(Conn* conn, uint32_t cookie, uint32_t item, const std::vector<uint8_t>& message, const std::string& target);
  Remote* OpenRemote(const std::string& target, int32_t& status);
  void RemoteConnected(Remote* remote);
  void OnRemoteReadable(Remote* remote);
  void RemoteSend(Remote* remote, int32_t session, const std::vector<uint8_t>& message);
  void RemoteWrite(Remote* remote, wdframe::Kind kind, uint32_t id, const std::vector<uint8_t>& body);
  void FromRemote(Remote* remote, uint32_t item, const uint8_t* data, size_t size);
  //! Ends every session of the link with the status and forgets the link (from the event loop).
  void RemoteLost(Remote* remote, int32_t status);

  KernelSettings settings_;
  std::unique_ptr<QLocalServer> local_;
  std::unique_ptr<QTcpServer> server_;
  std::unique_ptr<PskServer> peers_;
  std::map<Conn*, std::unique_ptr<Conn>> conns_;
  std::map<int32_t, std::unique_ptr<Session>> sessions_;
  std::map<uint32_t, int32_t> requests_;  // request number -> session
  std::map<std::string, std::unique_ptr<Remote>> remotes_;
  uint32_t nextCookie_ = 0;
  uint32_t nextRequest_ = 0;
  int32_t nextSession_ = 0;
};

}  // namespace mav
