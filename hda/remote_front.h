#pragma once
// The remote front of the HDA server: a local socket whose every accepted client gets its own
// connection thread, where a Qt Remote Objects host serves that client's server object with the
// same members, handles, attribute ids, qualities and result codes. Callbacks reach the client
// as signals. Each item travels as one map of arrays: file times as 64-bit integers, qualities
// as 32-bit words, values as variants with their VT kinds.
#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hda/application.h"
#include "hda/client_budget.h"
#include "hda/client_places.h"
#include "hda/frame_check.h"
#include "hda/opc_hda.h"
#include "hda/server.h"
#include "platform/psk_channel.h"

class QAbstractSocket;
class QTimer;

namespace nsApp {

//! The name of the remote object.
inline const QString kGateObjectName = QStringLiteral("HdaGate");

//! The most items one call names: a look-up or a read of every item of a large storage at once.
inline constexpr qint64 kMaxCallItems = 65536;
//! The longest item id: the longest archive name ("C 2147483647 quart"), a backslash and a
//! parameter's path of at most 127 characters.
inline constexpr qint64 kMaxItemIdChars = 18 + 1 + 127;
//! The longest frame a client sends: the largest call, a look-up of kMaxCallItems item ids (each a
//! 4-byte length and UTF-16) with their client handles (variants of 13 bytes at most), and 64 KiB
//! for the call's own fields. A frame declared longer ends its connection at once.
inline constexpr qint64 kMaxFrameBytes = kMaxCallItems * (4 + 2 * kMaxItemIdChars + 13) + 65536;
//! The most a call may take once decoded, as the frame check charges it: the largest call's item ids
//! and client handles, and 64 KiB for the rest. A frame that would take more ends its connection
//! before it is decoded.
inline constexpr qint64 kMaxCallDecodedBytes =
    kMaxCallItems * (kDecodedStringBytes + 2 * kMaxItemIdChars + kDecodedVariantBytes) + 65536;

//! The index a call names for a method of the gate's object: its place among the object's own slots
//! and invokable methods, as the remote-objects host numbers them; -1 for none.
int GateMethodIndex(const char* Name);

//! The user of every client over TCP: the holders of the key.
inline const QString kKeyUser = QStringLiteral("клиенты с ключом");

//! The arguments of a packet that calls a method or carries a signal (its kind, the object's name,
//! the call's kind, the method's index, then the arguments), in order; for a client's, once it passed
//! the check.
QVariantList PacketArguments(const QByteArray& Packet);
//! A read time on the wire: a text is a relative time, a number the file time's ticks.
mav::hda::OPCHDA_TIME TimeFromWire(const QVariant& Time);
//! One item: "hClient", "haAggregate", "count", "timestamps" (8-byte little-endian ticks),
//! "qualities" (4-byte little-endian words), "types" (2-byte VT kinds) and "values".
QVariantMap ItemToWire(const mav::hda::OPCHDA_ITEM& Item);
//! One attribute: "hClient", "attrId", "count", "timestamps", "types" and "values".
QVariantMap AttributeToWire(const mav::hda::OPCHDA_ATTRIBUTE& Attribute);

//! The remote face of one client's server object, on its connection's thread. Every result map
//! holds the member's "result"; the outputs under their own names.
class tGateSource : public QObject {
  Q_OBJECT
public:
  explicit tGateSource(nsSrv::tServer& Server);
  ~tGateSource() override;
  //! The client's socket closed: callbacks answer that it is gone, and the connection ends.
  void ClientGone();
  //! Told when a call of the client begins (true) and when it has ended (false).
  std::function<void(bool Begins)> OnCall;
  //! What a call will take while its answer is made (Answer), and for an asynchronous read what the
  //! delivery of the result it queues will take (Delivery).
  struct tCallBytes {
    int64_t Answer = 0;
    int64_t Delivery = 0;
  };
  //! A call's arguments, decoded when asked for.
  using tArguments = std::function<QVariantList()>;
  //! Both before the call runs: by the method's index as a call names it and the elements of the
  //! call's longest list (the attributes read, the ids looked up, the handles and errors answered),
  //! a raw read by the most values it may answer (its items, times and their archives: the server
  //! object's RawValuesBound), and a browse list by the names the connection's browser would list now.
  tCallBytes CallBytes(int Method, int64_t Items, const tArguments& Arguments);
  //! Told what the answer of a raw read takes once its values are read, before it is made.
  std::function<void(int64_t Bytes)> OnAnswerBytes;

public slots:
  QVariantMap GetHistorianStatus();
  QVariantMap GetItemHandles(const QStringList& ItemIDs, const QVariantList& ClientHandles);
  QVariantMap ReleaseItemHandles(const QVariantList& ServerHandles);
  QVariantMap ValidateItemIDs(const QStringList& ItemIDs);
  //! The connection's one browser.
  QVariantMap ChangeBrowsePosition(int BrowseDirection, const QString& Position);
  QVariantMap GetEnum(int BrowseType);
  QVariantMap ReadRaw(const QVariant& StartTime, const QVariant& EndTime, quint32 NumValues, bool Bounds,
                      const QVariantList& ServerHandles);
  QVariantMap ReadAttribute(const QVariant& StartTime, const QVariant& EndTime, quint32 ServerHandle,
                            const QVariantList& AttrIDs);
  QVariantMap AsyncReadRaw(quint32 TransactionID, const QVariant& StartTime, const QVariant& EndTime, quint32 NumValues,
                           bool Bounds, const QVariantList& ServerHandles);
  //! UpdateInterval: 100 ns units.
  QVariantMap AdviseRaw(quint32 TransactionID, const QVariant& StartTime, qint64 UpdateInterval,
                        const QVariantList& ServerHandles);
  QVariantMap AsyncReadAttribute(quint32 TransactionID, const QVariant& StartTime, const QVariant& EndTime,
                                 quint32 ServerHandle, const QVariantList& AttrIDs);
  qint32 Cancel(quint32 CancelID);
  //! Subscribes this connection's signals to the data and shutdown points: "dataCookie",
  //! "shutdownCookie".
  QVariantMap Advise();
  qint32 Unadvise(quint32 Cookie);
  //! The client lets go of the server object; at 0 the connection ends.
  quint32 Release();

signals:
  void OnDataChange(quint32 TransactionID, qint32 Status, const QVariantList& Items, const QVariantList& Errors);
  void OnReadComplete(quint32 TransactionID, qint32 Status, const QVariantList& Items, const QVariantList& Errors);
  void OnReadAttributeComplete(quint32 TransactionID, qint32 Status, quint32 ClientHandle, const QVariantList& Values,
                               const QVariantList& Errors);
  void OnCancelComplete(quint32 CancelID);
  void ShutdownRequest(const QString& Reason);
  //! Follows a large delivery and carries nothing: the host keeps the arguments of the latest signal
  //! until the next one, and this one lets them go. Clients ignore it.
  void Delivered();

private:
  class tSink;
  //! Brackets one call of the client.
  class tCall;
  nsSrv::tServer& server_;
  std::unique_ptr<tSink> sink_;
  std::vector<std::pair<mav::com::IID, uint32_t>> cookies_;
  mav::hda::IOPCHDA_Browser* browser_ = nullptr;
};

//! What the front knows of one remote client's traffic, shared with its connection's thread.
struct tClientTraffic;
//! Gives the heap's free memory back to the system on a thread of its own.
class tGiveBack;

//! Listens on the local socket and gives every allowed client its connection.
class tRemoteFront : public QLocalServer {
  Q_OBJECT
public:
  explicit tRemoteFront(tApplication& App);
  //! Closes the clients still waiting for a place.
  ~tRemoteFront() override;
  //! The socket "HdaGate": in the user's private runtime directory, or for the service in the
  //! machine-wide directory of the service's group; empty when that directory is not usable.
  static QString SocketPath(bool Daemon);
  //! Listens at a socket path, replacing a stale socket file. Shared: the socket is open to the
  //! operators' group "mav-operators" as well (the service's group "mav" where that group is
  //! missing), else to the user alone. The result is logged as "0x%08X".
  bool Start(const QString& Path, bool Shared);

  //! The TCP settings: "Port" and "KeyFile" under the machine's "SOFTWARE\\MAV\\HdaGate", the file
  //! holding the pre-shared key; false (with the reason) unless both are set and the key is sound.
  static bool TcpSettings(uint16_t& Port, QByteArray& Key, std::string* Error);
  //! Serves TCP as well, over TLS with the pre-shared key (port 0: any free one), at the
  //! machine's "SOFTWARE\\MAV\\HdaGate" value "ListenAddress" (default: every address). The result
  //! is logged as "0x%08X".
  bool StartTcp(uint16_t Port, const QByteArray& Key);
  //! Clients served at once, counting each until its connection is gone: the machine's
  //! "SOFTWARE\\MAV\\HdaGate" value "MaxClients" (default 64). At the cap a new client takes the
  //! place of one that gives way (ChoosePlace): the one silent longest past its bound (for a newcomer
  //! of a user at its share, of that user or of one past its share), else, for a newcomer of a user
  //! below its share, one of a user past its share; else it is refused.
  static int MaxClients();
  //! Seconds within which a frame a client has begun must be complete, and within which a client
  //! must take some of the answers waiting for it; else its connection ends. A client that called
  //! within it keeps its place at the cap. The value "IdleTimeout" (default 30, at least 1).
  static int IdleTimeout();
  //! The share of "MaxClients" one user keeps at the cap against other users' newcomers, in percent:
  //! the value "UserShare" (default 25, from 1 to 100; at least one place). A local client's user
  //! is its user id; the clients over TCP, holders of the one key, are one user (kKeyUser).
  static int UserShare();
  //! The TCP port listened on, 0 without one.
  uint16_t TcpPort() const;
  //! What the clients hold, under the budget read at the start (tClientBudget's settings).
  tClientBudget& Budget() { return *budget_; }

protected:
  void incomingConnection(quintptr SocketDescriptor) override;

private:
  //! A client accepted and not served yet: a local socket's descriptor or a TCP socket.
  struct tWaiting {
    qintptr Descriptor = -1;
    QAbstractSocket* Tcp = nullptr;
    //! Its user id, or address.
    QString User;
    int64_t Since = 0;
    //! A place is being made for it.
    bool Reserved = false;
  };
  //! Gives an authenticated socket its own connection.
  void HandOver(QAbstractSocket* Socket);
  //! Puts a client in the queue of those waiting for a place, or turns it away when the queue is
  //! full.
  void Enqueue(tWaiting Client);
  //! Serves the waiting clients that have a place, makes room for the others by closing clients
  //! that give way, turns away those that cannot get one; runs again shortly while any waits for a
  //! place being made.
  void ServeWaiting();
  //! Gives a waiting client its connection.
  void Serve(const tWaiting& Client);
  //! Closes a waiting client, with a log line saying why.
  void Refuse(const tWaiting& Client, int Limit, const QString& Why);
  //! Closes the client that gives way to a newcomer, at once; false (refused) when none does.
  bool MakePlace(const tWaiting& Client, const tPlaceRules& Rules);

  tApplication& app_;
  std::shared_ptr<tClientBudget> budget_;
  std::unique_ptr<mav::PskServer> tcp_;
  //! The remote clients served, until their connections are gone.
  std::vector<std::weak_ptr<tClientTraffic>> clients_;
  //! Clients waiting for a place, oldest first.
  std::deque<tWaiting> waiting_;
  //! Runs ServeWaiting again while clients wait.
  std::unique_ptr<QTimer> retry_;
  //! Looks whether the server is quiet, and gives memory back to the system then.
  std::unique_ptr<QTimer> giveBack_;
  std::unique_ptr<tGiveBack> giver_;
  //! Connections dropped at the previous look.
  uint64_t dropped_ = 0;
};

}  // namespace nsApp
