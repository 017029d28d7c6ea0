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
// - On this computer: the local socket "<runtime dir>/mavArcManager" (the user's private runtime
//   directory, mode 0700, so only the same user reaches it).
// - Another computer: "tcp://<host>:<port>" only when the registry value "ManagerPort" under the
//   local machine's "Software\MAV\ArcProgram" names a port; otherwise a remote manager is not
//   reached.
// - Storages never send a password: the password argument is always empty and the manager uses
//   its own configured credentials for the storage.
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QRemoteObjectHost;

namespace mavArc {

inline constexpr char mavArcManagerObjectName[] = "mavArcManager";
inline constexpr char mavArcManagerIID[] = "{7A957636-E4CA-4C5B-AAFD-B44B1737D38F}";
inline constexpr char mavArcManagerCLSID[] = "{027F75A8-90AE-47F3-8438-91E2AD1C1B38}";
//! HRESULT of a call that could not reach the manager.
inline constexpr int32_t mavArcManagerUnreachable = static_cast<int32_t>(0x80004005u);

//! The storage manager's object.
class ImavArcManager {
public:
  virtual ~ImavArcManager() = default;
  //! Registers a writer program for the storage at a path.
  virtual int32_t Start(const std::string& guidProgram, const std::string& pathToStorage,
                        const std::string& userName, const std::string& password) = 0;
  //! Removes a writer program from a storage's writers.
  virtual int32_t Stop(const std::string& guidProgram, const std::string& pathToStorage) = 0;
  //! 0 while the manager runs.
  virtual int32_t Ping() = 0;
};

//! Creates the manager object for a host ("" or "localhost": this computer); null when it
//! cannot be reached.
using ManagerFactory = std::function<std::shared_ptr<ImavArcManager>(const std::string& host)>;
std::shared_ptr<ImavArcManager> CreateManagerObject(const std::string& host);
//! Replaces the way manager objects are created (nullptr restores the link).
void SetManagerFactory(ManagerFactory factory);

//! The address of the manager for a host, "" when it cannot be reached.
std::string ManagerAddress(const std::string& host);

//! Serves an implementation under the manager's address (the manager program, and tests).
class ManagerLinkHost {
public:
  ManagerLinkHost(ImavArcManager& implementation, const std::string& address);
  ~ManagerLinkHost();
  ManagerLinkHost(const ManagerLinkHost&) = delete;
  ManagerLinkHost& operator=(const ManagerLinkHost&) = delete;
  //! Whether the address could be served.
  bool IsListening() const { return listening_; }

private:
  std::unique_ptr<QObject> source_;
  std::unique_ptr<QRemoteObjectHost> host_;
  bool listening_ = false;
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
