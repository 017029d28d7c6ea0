#pragma once
// The storage manager without its windows: the manager object that storages call over the
// manager link, the window commands that arrive over the local message bus, and the list of
// storages written into.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "manager/write_storage.h"
#include "storage/manager_link.h"

namespace mav {
class MessageListener;
struct LocalMessage;
}  // namespace mav

namespace mavArc {

//! The registered message of the manager's window commands.
inline constexpr char mavArcManagerMessageName[] = "{24759E0E-BDDD-4D1F-985F-E9C73107A8A5}";
//! The message name under which commands 3, 4 and 5 are handed on to the acceptor window.
inline constexpr char mavArcAcceptMessageName[] = "{0B6C0244-249B-4B8B-9D9C-CD1548F532F6}";
//! DISP_E_EXCEPTION: a call ended in an exception.
inline constexpr int32_t mavArcDispException = static_cast<int32_t>(0x80020009u);

class TmavArcManagerCore;

//! The manager object of the link.
class TmavArcManagerImpl : public ImavArcManager {
public:
  explicit TmavArcManagerImpl(TmavArcManagerCore& Core) : Core(Core) {}
  //! 0 when the writer is registered; 0x80004005 when the storage does not open; 0x80020009
  //! after an exception. The user name and password are not used.
  int32_t Start(const std::string& guidProgram, const std::string& pathToStorage, const std::string& userName,
                const std::string& password) override;
  int32_t Stop(const std::string& guidProgram, const std::string& pathToStorage) override;
  int32_t Ping() override { return 0; }

private:
  TmavArcManagerCore& Core;
};

class TmavArcManagerCore {
public:
  TmavArcManagerCore();
  ~TmavArcManagerCore();
  TmavArcManagerCore(const TmavArcManagerCore&) = delete;
  TmavArcManagerCore& operator=(const TmavArcManagerCore&) = delete;

  //! Serves the manager object at one more address (see manager_link.h), at a local socket
  //! also for the members of a group; whether it listens there. *Served gets why not when another
  //! process serves the socket.
  bool Listen(const std::string& Address, const std::string& Group = "", std::string* Served = nullptr);
  //! Listens for the window commands; whether it does.
  bool ListenCommands();
  //! Handles one window command; raises for a malformed copy-data command. The answer: 1 when
  //! command 2 showed the window or a forwarded replication start was taken, else 0.
  int64_t HandleCommand(const mav::LocalMessage& Message);

  //! Registration as the window and the link do it; the views are refreshed after it.
  bool StartWriteStorage(const std::string& GuidProgram, const std::string& ComputerName, const std::string& Path);
  void StopWriteStorage(const std::string& GuidProgram, const std::string& ComputerName, const std::string& Path);

  TmavArcListWriteStorage& Storages() { return *ListWriteStorage; }
  //! Storages connected over the link now, at every address.
  int ConnectedPeers() const;
  //! Takes the storages that connected and wait to be seen; ConnectedPeers counts them then.
  void TakeWaitingPeers();
  //! Ends serving: takes no more commands or storages, frees the machine's place (OnPlaceFreed),
  //! and only then drops the storages' links, so a storage that hears it went finds the place free.
  void StopServing();
  TmavArcManagerImpl& Manager() { return *Impl; }

  //! The program was started with IB_SERVER: a command "4" that empties the list ends it.
  bool StartedByServer = false;
  //! Told when the list changed (the window refreshes its views).
  std::function<void()> OnRefresh;
  //! Told when the program is to end (command "4" emptied the list of a server-started manager).
  std::function<void()> OnEnd;
  //! Commands 1 (tray icon on) and 2 (show the window).
  std::function<void()> OnTrayIcon;
  std::function<void()> OnShowWindow;
  //! Told instead of an immediate registration when a copy-data "3" carries the "-sync" GUID
  //! (a second start forwarding its replication start); gets the storage path.
  std::function<void(const std::string& Path)> OnSyncRequest;
  //! Told when a storage connects or goes over the link, and when the list changed.
  std::function<void()> OnUse;
  //! Told once, when serving ends (StopServing, also on destruction) before the links go: another
  //! copy may take the machine's place now.
  std::function<void()> OnPlaceFreed;
  //! Lines for the program's log (default: warnings of the process's logger, platform/log.h).
  std::function<void(const std::string&)> Log;

private:
  std::unique_ptr<TmavArcListWriteStorage> ListWriteStorage;
  std::unique_ptr<TmavArcManagerImpl> Impl;
  std::vector<std::unique_ptr<ManagerLinkHost>> Hosts;
  std::unique_ptr<mav::MessageListener> Commands;
};

}  // namespace mavArc
