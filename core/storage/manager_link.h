#pragma once
// The link between storages and the storage manager program.
//
// Contract (the manager implements it; storages call it):
// - Object "mavArcManager" (interface {7A957636-E4CA-4C5B-AAFD-B44B1737D38F}, class
//   {027F75A8-90AE-47F3-8438-91E2AD1C1B38}), served with Qt Remote Objects as a dynamic source
//   with three slots that return an int HRESULT (0 success, negative failure):
//     Start(QString guidProgram, QString pathToStorage, QString userName, QString password)
//     Stop(QString guidProgram, QString pathToStorage)
//     Ping()
// - On this computer: the local socket "<runtime dir>/mavArcManager" of a manager running as the
//   user (the user's private runtime directory), or "<system dir>/mavArcManager" of the manager
//   running as the system service (default "/run/mav", or $MAV_MANAGER_SYSTEM_DIR; mode 0751,
//   group "mav"). Storages try their user's socket first. The manager checks every local peer's
//   credentials before anything is read: the same user or root, and at the system socket also
//   members of the group. When no manager answers, the manager program of the program root
//   ("Bin/HulmManager/HulmManager") is started with "-Embedding" and waited for.
// - Another computer: "tcp://<host>:<port>" only when the local machine's "Software\MAV\ArcProgram"
//   values "ManagerPort" (a port) and "ManagerKeyFile" (a file readable by its owner only, holding
//   a pre-shared key) are both set; both ends speak TLS 1.2 with that key before the calls.
//   Without a key there is no TCP listener and a remote manager is not reached.
// - Storages never send a password: the password argument is always empty and the manager uses
//   its own configured credentials for the storage.
#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/com_result.h"

class QRemoteObjectHost;

namespace mavArc {

inline constexpr char mavArcManagerObjectName[] = "mavArcManager";
inline constexpr char mavArcManagerIID[] = "{7A957636-E4CA-4C5B-AAFD-B44B1737D38F}";
inline constexpr char mavArcManagerCLSID[] = "{027F75A8-90AE-47F3-8438-91E2AD1C1B38}";
//! HRESULT of a call that could not reach the manager.
inline constexpr int32_t mavArcManagerUnreachable = mav::E_FAIL;

//! The storage manager's object.
class ImavArcManager {
public:
  virtual ~ImavArcManager() = default;
  //! Registers a writer program for the storage at a path. Over the link it is sent without
  //! waiting for the answer (0 once sent): a manager that does not answer in time is given up (Lost).
  virtual int32_t Start(const std::string& guidProgram, const std::string& pathToStorage,
                        const std::string& userName, const std::string& password) = 0;
  //! Removes a writer program from a storage's writers.
  virtual int32_t Stop(const std::string& guidProgram, const std::string& pathToStorage) = 0;
  //! 0 while the manager runs.
  virtual int32_t Ping() = 0;
  //! Ping without waiting: over the link 0 once sent, and a manager that answers with a failure or
  //! not in time is given up (Lost).
  virtual int32_t SendPing() { return Ping(); }
  //! Stop without waiting: over the link 0 once sent; the link lives on until the manager answers
  //! or is given up, whoever held it. It goes also over a link given up for a late answer while its
  //! connection stands: that manager is the one that has the writer.
  virtual int32_t SendStop(const std::string& guidProgram, const std::string& pathToStorage) {
    return Stop(guidProgram, pathToStorage);
  }

  //! Whether the connection to the manager went (the manager ended, or left a call unanswered):
  //! known without a call.
  virtual bool Lost() const { return false; }
  //! Told once, from the event loop, when the connection goes; never after this object is gone.
  virtual void SetOnLost(std::function<void()>) {}
};

//! Creates the manager object for a host ("" or "localhost": this computer); null when it
//! cannot be reached. Runs the event loop while it connects (ConnectManagerObject does not).
using ManagerFactory = std::function<std::shared_ptr<ImavArcManager>(const std::string& host)>;
//! With reason, says why there is none (in Russian). Never waits for a manager to start: when none
//! of this computer answers, the manager program is started (again once a started one has not
//! answered for mavArcManagerStartWaitMs) and null comes back with *starting set: ask again later,
//! best from an alarm of the global list, which runs a pass as soon as the started one listens.
std::shared_ptr<ImavArcManager> CreateManagerObject(const std::string& host, std::string* reason = nullptr,
                                                    bool* starting = nullptr);
//! Told once with the manager's object, or with null, why not (in Russian) and whether a manager
//! is being started.
using ManagerLinked =
    std::function<void(std::shared_ptr<ImavArcManager> manager, const std::string& reason, bool starting)>;
//! CreateManagerObject without waiting on this thread: connecting and the manager's first answer
//! are waited for by the event loop, mavArcManagerAnswerMs at most. Linked is told at once when the
//! outcome is known at once (no manager listens, a test's factory), otherwise from the event loop;
//! never after the returned handle is let go.
std::shared_ptr<void> ConnectManagerObject(const std::string& host, ManagerLinked Linked);
//! How long connecting to a manager and each of its answers may take, in milliseconds: a manager
//! that takes longer is given up.
inline constexpr int mavArcManagerAnswerMs = 2000;
//! Replaces the way manager objects are created (nullptr restores the link).
void SetManagerFactory(ManagerFactory factory);

//! The address of the manager for a host, "" when it cannot be reached: this computer's user
//! socket, or "tcp://host:port".
std::string ManagerAddress(const std::string& host);
//! The folder of the system service's socket.
std::string ManagerSystemDir();
//! The address of the system service's socket.
std::string ManagerSystemAddress();
//! The pre-shared key of the TCP link; false without one (no port, no key file, or a key file
//! others may read).
bool ManagerLinkKey(QByteArray& key, std::string* error = nullptr);
//! How long a manager that CreateManagerObject started is given to answer before another is
//! started, in milliseconds.
inline constexpr int mavArcManagerStartWaitMs = 5000;

//! Serves an implementation under the manager's address (the manager program, and tests):
//! "local:<path>" (peers checked; with a group, its members are taken too and the socket is made
//! reachable by the group) or "tcp://<address>:<port>" (TLS with the pre-shared key only).
class ManagerLinkHost {
public:
  ManagerLinkHost(ImavArcManager& implementation, const std::string& address, const std::string& group = "");
  ~ManagerLinkHost();
  ManagerLinkHost(const ManagerLinkHost&) = delete;
  ManagerLinkHost& operator=(const ManagerLinkHost&) = delete;
  //! Whether the address could be served.
  bool IsListening() const { return listening_; }
  //! Why not, when another process serves its local socket (in Russian, naming it); "" otherwise.
  const std::string& Refusal() const { return refusal_; }

  //! Local peers turned away and taken so far.
  int RefusedPeers() const { return refused_; }
  int AcceptedPeers() const { return accepted_; }
  //! Peers connected now (a storage holds its manager object as long as its connection).
  int ConnectedPeers() const { return connected_; }
  //! Takes at once the local peers that wait to be taken (connected, not yet seen by the event loop).
  void TakeWaitingPeers();
  //! Takes no more peers (a local socket goes with its file); the connected ones stay.
  void StopListening();
  //! Told when a peer connects or goes.
  std::function<void()> OnPeersChanged;

private:
  // Counts a taken connection until it closes.
  void Hold(QIODevice* socket);

  std::unique_ptr<QObject> source_;
  std::unique_ptr<QRemoteObjectHost> host_;
  std::unique_ptr<QObject> server_;
  bool listening_ = false;
  std::string refusal_;
  int refused_ = 0;
  int accepted_ = 0;
  int connected_ = 0;
};

namespace manager_detail {
// The object a link host publishes: slots of the contract, forwarded to the implementation.
class Source : public QObject {
  Q_OBJECT
public:
  explicit Source(ImavArcManager& implementation) : implementation_(implementation) {}

public Q_SLOTS:
  int Start(const QString& guidProgram, const QString& pathToStorage, const QString& userName,
            const QString& password);
  int Stop(const QString& guidProgram, const QString& pathToStorage);
  int Ping();

private:
  ImavArcManager& implementation_;
};
}  // namespace manager_detail

}  // namespace mavArc
