#pragma once
// The storages that programs write into, with their writer programs, as the storage manager
// keeps them: its own connection to each storage, the daily clearing, sweeping and reserve copy
// by the storage's configuration items, and a journal reader per writer of a replicated storage.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "manager/daily_scheduler.h"
#include "storage/list_template2.h"
#include "storage/sync_journal_reader.h"

class QTimer;

namespace mavArc {

class TmavArcIBStorage;
using mavArcSyncReadSwapData_Timing = mavArcSyncReadSwapData::Timing;
class TmavArcWriteStorage;

//! The GUID of the storages an operator connects in the manager's window: never replayed.
inline constexpr char mavArcGuidManagerWindow[] = "{59B7A67D-D9F5-4560-A329-434782EB40A7}";
//! The GUID of the registration made by a start with "-sync": replays every writer's journal.
inline constexpr char mavArcGuidSyncStart[] = "{82FB09D4-1505-4DBD-B341-41D85896E33A}";

//! One writer program of a storage.
class TmavArcWriteClient {
public:
  TmavArcWriteClient(const std::string& GuidProgram, TmavArcWriteStorage* Storage);
  ~TmavArcWriteClient();
  //! The timing of the journal readers made from now on (tests shorten it).
  static mavArcSyncReadSwapData_Timing ReaderTiming;
  TmavArcWriteClient(const TmavArcWriteClient&) = delete;
  TmavArcWriteClient& operator=(const TmavArcWriteClient&) = delete;

  //! Looks again for journal directories (the "-sync" registration: writers that came since).
  void ScanJournals();
  //! The journal directories replayed.
  std::vector<std::string> JournalDirectories() const;

  std::string GuidProgram;
  TmavArcWriteStorage* Storage;
  //! The names (computer and path, trimmed, without trailing delimiters) the writer registered with:
  //! its stop finds it by them, wherever they lead by then.
  std::vector<std::string> RegisteredAs;

private:
  void AddReader(const std::string& Directory);
  std::vector<std::pair<std::string, std::unique_ptr<mavArcSyncReadSwapData>>> Readers;
};

class TmavArcListWriteClient : public mavListTemplate2::TmavListTemplate2<TmavArcWriteClient> {
public:
  TmavArcListWriteClient() : TmavListTemplate2(true, {}, false) {}
  //! Finds the client of a GUID (compared exactly) or makes and appends it.
  TmavArcWriteClient* AddClient(const std::string& GuidProgram, TmavArcWriteStorage* Storage);
  //! Removes and destroys the client of a GUID when there is one.
  void RemoveClient(const std::string& GuidProgram);
  TmavArcWriteClient* GetClientOverGuid(const std::string& GuidProgram) const;
};

//! One storage being written into.
class TmavArcWriteStorage {
public:
  //! Intervals the maintenance waits before its retry after a lost connection (tests shorten it).
  static std::function<void(int ms)> Delay;

  //! Opens its own connection (as SYSMAV, with the installation's password) and schedules the
  //! maintenance; IsConnected tells whether the storage opened.
  TmavArcWriteStorage(const std::string& ComputerName, const std::string& Path);
  ~TmavArcWriteStorage();
  TmavArcWriteStorage(const TmavArcWriteStorage&) = delete;
  TmavArcWriteStorage& operator=(const TmavArcWriteStorage&) = delete;

  bool IsConnected() const;
  //! Opens again with the names it holds; whether it is connected.
  bool Reopen();

  void ScheduleClear();
  void ScheduleSweep();
  void ScheduleReserve();
  void StopClear();
  void StopSweep();
  void StopReserve();
  //! Stops and schedules the three tasks again from the configuration items.
  void Reschedule();

  void OnClearEvent();
  void OnSweepEvent();
  void OnReserveEvent();

  std::string ComputerName;
  //! As registered, without trailing delimiters.
  std::string Path;
  //! Whether Key stands: false while it was taken with the name of its server not answered yet
  //! (the list takes it again until it stands).
  bool KeySettled = true;
  //! The storage however it is named (mavArcStorageKey of the computer and path): what lookups
  //! compare.
  std::string Key;
  std::unique_ptr<TmavArcListWriteClient> ListClient;
  std::unique_ptr<TmavArcIBStorage> Storage;
  DailyScheduler ClearEvent;
  DailyScheduler SweepEvent;
  DailyScheduler ReserveEvent;
  //! Told after a rescheduling (the manager's window refreshes its view).
  std::function<void(TmavArcWriteStorage*)> OnRescheduled;
  //! Told when its connection is lost or opened again; may come from inside a database call.
  std::function<void(TmavArcWriteStorage*)> OnConnectChanged;

private:
  // Runs a task with raise-on-error off; after a failure with the connection lost, waits,
  // reopens and runs it once more.
  void RunTask(const std::function<bool()>& Task);
  std::string Host;
  std::string Directory;
};

class TmavArcListWriteStorage : public mavListTemplate2::TmavListTemplate2<TmavArcWriteStorage> {
public:
  TmavArcListWriteStorage();
  ~TmavArcListWriteStorage() override;
  //! Registers a writer; whether it is registered (false when the storage does not open). A name
  //! whose server is not answered yet is taken without waiting: the registration is held until the
  //! answer comes (SettleKeys), and then joins the storage's entry, or opens one, as it would have.
  bool StartClient(const std::string& GuidProgram, const std::string& ComputerName, const std::string& Path);
  //! Unregisters a writer (a held registration by the same name first); the storage goes with its
  //! last writer.
  void StopClient(const std::string& GuidProgram, const std::string& ComputerName, const std::string& Path);
  //! Registrations held for their server's name to be answered.
  int PendingCount() const { return static_cast<int>(Pending.size()); }
  //! The storage of a computer and path however they name it (blanks around each trimmed), or null.
  TmavArcWriteStorage* GetStorageOverPath(const std::string& ComputerName, const std::string& Path,
                                          int* Index = nullptr) const;
  //! The path without trailing "/" and "\" (a lone "/" stays).
  static std::string StripDelimiters(const std::string& Path);
  //! Takes again the keys taken while a server's name was not answered (a timer does it while
  //! there are any, and every registration): entries that turn out to name one storage become the
  //! first of them, which takes the writers of the others; the others go with their connection
  //! and schedule. Registrations held for a name answered by now are made.
  void SettleKeys();

  //! Told before a storage leaves the list (the window drops its selection).
  std::function<void(TmavArcWriteStorage*)> OnRemoving;
  //! Told after a storage was rescheduled.
  std::function<void(TmavArcWriteStorage*)> OnRescheduled;
  //! Told when a storage's connection is lost or opened again; may come from inside a database call.
  std::function<void(TmavArcWriteStorage*)> OnConnectChanged;
  //! Told after SettleKeys merged entries or made registrations held for their name.
  std::function<void()> OnMerged;
  //! Told when a registration held for its name's answer found its storage not opening (the
  //! writer's GUID and the name it registered with).
  std::function<void(const std::string& GuidProgram, const std::string& Name)> OnNotOpened;

private:
  struct PendingStart {
    std::string GuidProgram, ComputerName, Path;
  };
  // Registers a writer by a name whose key stands.
  bool StartSettled(const std::string& GuidProgram, const std::string& ComputerName, const std::string& Path);
  std::vector<PendingStart> Pending;
  // Moves the writers of Other into Kept and removes Other.
  void Merge(TmavArcWriteStorage* Kept, TmavArcWriteStorage* Other);
  // Runs SettleKeys while a key does not stand.
  void WatchKeys();
  std::unique_ptr<QTimer> SettleTimer;
};

}  // namespace mavArc
