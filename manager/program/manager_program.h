#pragma once
// The storage manager program: its start modes (window program, daemon under systemd, started by
// a storage or by the database server), its switches, its service unit and class keys, and the
// replication start with "-sync <dir>".
#include <QObject>

class QTimer;

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mavArc {

class TmavArcManagerCore;
class TfrmMain;

//! The lock of the window program and the lock of the service.
inline constexpr char mavArcManagerWindowMutex[] = "{C63EE136-2AB9-4829-9C7A-B78027755E39}";
inline constexpr char mavArcManagerServiceMutex[] = "{7D7E8103-377D-491D-9805-FC1CA3B86508}";
inline constexpr char mavArcManagerServiceName[] = "mavArcManagerService";
inline constexpr char mavArcManagerServiceDisplayName[] = "!!Менеджер архивного хранилища";
inline constexpr char mavArcManagerTitle[] = "Менеджер хранилища";
inline constexpr char mavArcManagerProgID[] = "HulmManager.mavArcManager";
inline constexpr char mavArcManagerServiceStartError[] = "Невозможно запустить \"Менеджер хранилища\" как службу";
//! Told by the window program when the running copy has no window to show.
inline constexpr char mavArcManagerRunsWithoutWindow[] =
    "Менеджер хранилища уже работает на этом компьютере без окна (для хранилищ или сервера баз данных), "
    "и показать его окно нельзя. Повторите запуск, когда он завершит работу";
//! The pause of the replication start before it registers, in milliseconds.
inline constexpr int mavArcManagerSyncDelayMs = 10000;
//! How long a manager started for storages stays when none uses it, in milliseconds.
inline constexpr int mavArcManagerIdleMs = 30000;

//! The switches of a command line.
struct TManagerSwitches {
  bool IbServer = false;
  bool Install = false;
  bool Uninstall = false;
  bool Service = false;
  bool Sync = false;
  bool RegServer = false;
  bool UnregServer = false;
  bool Automation = false;
  bool Embedding = false;
  //! The storage directory of "-sync <dir>" or "\sync <dir>" (one argument, blanks kept).
  std::optional<std::string> SyncPath;

  bool ServiceSwitch() const { return Install || Uninstall || Service; }
};

//! Reads the switches ("-" or "/", letter case ignored) of a command line, first the program; the
//! word after "-sync" is a path, never a switch, and neither are the words of a storage's request
//! ("-START_WRITE", "-STOP_WRITE" or "-PING_WRITE" up to "-IB_SERVER").
TManagerSwitches ParseManagerSwitches(const std::vector<std::string>& Arguments);

//! The copy-data command "3" that hands a replication start to the running manager.
std::string ManagerSyncCommand(const std::string& Directory);
//! The pause of the replication start: $MAV_MANAGER_SYNC_DELAY_MS, else 10000 ms.
int ManagerSyncDelay();
//! How long a manager started for storages stays unused: $MAV_MANAGER_IDLE_MS, else 30000 ms.
int ManagerIdleTime();
//! A display to show windows on: a display variable or QT_QPA_PLATFORM.
bool HasDisplay();

//! Writes or removes the unit of the service (this program with "-S").
bool InstallManagerService(const std::string& Program, std::string* Error = nullptr);
bool UninstallManagerService(std::string* Error = nullptr);
//! Writes or removes the class keys of the manager object in the local machine's registry.
void RegisterManagerServer(const std::string& Program);
void UnregisterManagerServer();

//! The running manager: the core, its addresses and commands, the window when there is a display,
//! the replication start and the end of the program.
class TmavArcManagerProgram : public QObject {
public:
  TmavArcManagerProgram(const TManagerSwitches& Switches, bool ServiceMode, bool WithWindow);
  ~TmavArcManagerProgram() override;

  //! Serves the manager object and the window commands; false when neither address is served, or
  //! when another process serves the manager's local socket (Served says which).
  bool Start();
  //! Why Start did not serve: another process serves the manager's socket ("" otherwise).
  const std::string& Served() const { return served_; }
  //! Registers a replicated storage after the replication pause, then hides the window; a
  //! storage registered so already stays as it is.
  void StartReplication(const std::string& Directory);
  //! Ends the event loop on SIGTERM and SIGINT.
  void EndOnSignals();

  TmavArcManagerCore& Core() { return *core_; }
  TfrmMain* Window() { return window_.get(); }

  //! Told when the program ends (unused, or on a signal) once it takes nothing more, before its
  //! storages hear that it went: another copy may take the machine's place now.
  std::function<void()> OnPlaceFreed;

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  // A manager started for storages or by the database server ends when none has used it for the
  // idle time; shown to an operator, it stays like the window program.
  void WatchUse();
  void UseChanged();
  bool InUse() const;

  TManagerSwitches switches_;
  bool serviceMode_;
  std::unique_ptr<TmavArcManagerCore> core_;
  std::unique_ptr<TfrmMain> window_;
  std::string served_;
  QTimer* idle_ = nullptr;
  // Replication starts waiting for their pause: they keep the manager in use.
  int pendingStarts_ = 0;
};

//! The program: the start as the switches and settings say; the exit code.
int RunManagerProgram(int argc, char** argv);

}  // namespace mavArc
