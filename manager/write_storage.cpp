/*
 * Keeps a list of the storages being written into, each entry holding its own database connection,
 * three daily timers and the writers registered in it. A registration first brings the keys up to
 * date, then either waits in Pending while its server's name is unanswered or finds or opens the
 * entry with the same key and adds the writer, which in turn makes its journal readers. The key
 * decides whether two names mean one storage, so a key taken too early is taken again on a timer,
 * and entries that prove equal are merged. An entry is deleted with its last writer, and
 * OnRemoving is told before that while the pointer is still valid.
 */
#include "manager/write_storage.h"

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cctype>

#include "app/general_helpers.h"
#include "platform/builtin_passwords.h"
#include "platform/notifier.h"
#include "storage/arc_common.h"
#include "storage/config_storage.h"
#include "storage/ib_storage.h"
#include "storage/server_name.h"
#include "storage/sync_journal_reader.h"
#include "storage/sync_journal_writer.h"

namespace mavArc {

bool RunReserveTask(TmavArcIBStorage& Storage);

namespace {

// Strips every byte up to the space, so tabs and line ends go too. The cast keeps UTF-8 bytes from
// 0x80 up from comparing as negative and being cut off. Text of blanks alone gives an empty
// string.
std::string Trimmed(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

// A storage's computer and path as one name, as written.
std::string StorageName(const std::string& ComputerName, const std::string& Path) {
  const std::string computer = Trimmed(ComputerName);
  // Blanks go first, as a trailing one would hide the delimiter: "/data/ " becomes "/data".
  const std::string path = TmavArcListWriteStorage::StripDelimiters(Trimmed(Path));
  // Computer "srv" with "/data" and an empty computer with "srv:/data" both give "srv:/data", so
  // either way of registering compares equal.
  return computer.empty() ? path : computer + ":" + path;
}

// The name keyed: one storage however it is written; Settled tells whether the key stands.
std::string StorageKey(const std::string& ComputerName, const std::string& Path, bool* Settled = nullptr) {
  bool settled = true;
  std::string key = mavArcStorageKey(StorageName(ComputerName, Path), settled);
  if (Settled) *Settled = settled;
  return key;
}

// How often keys that do not stand are taken again.
constexpr int kSettleKeysMs = 250;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Clients

mavArcSyncReadSwapData_Timing TmavArcWriteClient::ReaderTiming;

// Storage is a plain back pointer that must outlive the client, and its configuration is read
// right here, so the entry's Storage has to exist already.
TmavArcWriteClient::TmavArcWriteClient(const std::string& GuidProgram, TmavArcWriteStorage* Storage)
    : GuidProgram(GuidProgram), Storage(Storage) {
  ScanJournals();
}

TmavArcWriteClient::~TmavArcWriteClient() = default;

// A directory that already has a reader is left alone, which lets ScanJournals run repeatedly
// without replaying one journal twice.
void TmavArcWriteClient::AddReader(const std::string& Directory) {
  for (const auto& [dir, reader] : Readers)
    if (dir == Directory) return;
  TmavArcConfigStorage* config = Storage->Storage->getConfigStorage();
  Readers.emplace_back(Directory, std::make_unique<mavArcSyncReadSwapData>(config->getSyncAliasName(), Directory, ReaderTiming));
}

void TmavArcWriteClient::ScanJournals() {
  // The replication item is looked at only during a scan. Turning it on later gives a writer no
  // reader until its GUID registers again, and turning it off drops no reader already made.
  if (GuidProgram == mavArcGuidManagerWindow || !Storage->Storage->getConfigStorage()->getSyncIsBuild()) return;
  const std::string database = Storage->Storage->GetIBDatabase()->Name();
  // A failure here is only logged: readers added before it stay, and the writer is still
  // registered.
  try {
    if (GuidProgram == mavArcGuidSyncStart) {
      for (const std::string& dir : mavArcSyncReadDirectories(database)) AddReader(dir);
    } else {
      AddReader(mavArcGetSyncDir(database, GuidProgram));
    }
  } catch (const std::exception& e) {
    mav::DebugLog(std::string("TmavArcWriteClient: ") + e.what());
  }
}

std::vector<std::string> TmavArcWriteClient::JournalDirectories() const {
  std::vector<std::string> dirs;
  for (const auto& [dir, reader] : Readers) dirs.push_back(dir);
  return dirs;
}

TmavArcWriteClient* TmavArcListWriteClient::GetClientOverGuid(const std::string& GuidProgram) const {
  for (int i = 0; i < getCount(); ++i)
    if (Get(i)->GuidProgram == GuidProgram) return Get(i);
  return nullptr;
}

// Registering a known GUID again makes no second client but rescans, which is how the "-sync"
// registration picks up directories that appeared since.
TmavArcWriteClient* TmavArcListWriteClient::AddClient(const std::string& GuidProgram, TmavArcWriteStorage* Storage) {
  if (TmavArcWriteClient* client = GetClientOverGuid(GuidProgram)) {
    client->ScanJournals();
    return client;
  }
  auto* client = new TmavArcWriteClient(GuidProgram, Storage);
  Add(client);
  return client;
}

void TmavArcListWriteClient::RemoveClient(const std::string& GuidProgram) {
  for (int i = 0; i < getCount(); ++i)
    if (Get(i)->GuidProgram == GuidProgram) {
      Delete(i);
      // Returns at once because the deletion shifts the indices; AddClient keeps a GUID unique in
      // the list, so there is no second match to look for.
      return;
    }
}

// ---------------------------------------------------------------------------------------------
// Storages

std::function<void(int)> TmavArcWriteStorage::Delay = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };

// The initializer of Key also writes KeySettled through the pointer. This works only because
// KeySettled is declared before Key: the other way round, its default of true would overwrite the
// answer.
TmavArcWriteStorage::TmavArcWriteStorage(const std::string& ComputerName, const std::string& Path)
    : ComputerName(ComputerName),
      Path(Path),
      Key(StorageKey(ComputerName, Path, &KeySettled)),
      ListClient(std::make_unique<TmavArcListWriteClient>()),
      Storage(std::make_unique<TmavArcIBStorage>()),
      ClearEvent([this] { OnClearEvent(); }),
      SweepEvent([this] { OnSweepEvent(); }),
      ReserveEvent([this] { OnReserveEvent(); }) {
  // Host and Directory are what gets opened, while ComputerName and Path stay as registered, since
  // the key and the names are built from them.
  Host = ComputerName;
  Directory = Path;
  if (Host.empty()) {
    // "host:dir": this computer on its server's own port opens locally, any other as the database
    // server names it.
    const TmavArcServerName server = mavArcSplitServerName(Path);
    if (!server.Server.empty()) {
      Directory = server.Path;
      // For "srv:/data" Directory is "/data"; Host is empty when srv is this computer and no port
      // is given, otherwise "srv".
      Host = server.Port.empty() && server.IsOnThisComputer() ? "" : server.Server;
    }
  }
  Storage->IsThrowError = false;
  const auto changed = [this](TmavArcIBStorage*) {
    if (OnConnectChanged) OnConnectChanged(this);
  };
  // OnConnectChanged is looked up at each call and is still empty during construction, so the
  // first opening is not reported to the list.
  Storage->OnLostConnect = changed;
  Storage->OnAfterDisconnect = changed;
  Storage->OnAfterConnect = changed;
  Storage->setComputerName(Host);
  Storage->setDatabaseNamePath(Directory);
  // An entry that did not open gets no timers and no OnChange; StartSettled sees that it is not
  // connected and deletes it.
  if (!Reopen()) return;
  Storage->IsThrowError = true;
  Storage->getConfigStorage()->OnChange = [this] { Reschedule(); };
  ScheduleClear();
  ScheduleSweep();
  ScheduleReserve();
}

// The order matters: the timers' tasks use Storage, and the clients were set up from it, so both
// go first. OnConnectChanged is cleared before the connection closes, or the disconnect would hand
// listeners an entry that is half destroyed.
TmavArcWriteStorage::~TmavArcWriteStorage() {
  ClearEvent.Stop();
  SweepEvent.Stop();
  ReserveEvent.Stop();
  ListClient.reset();
  OnConnectChanged = nullptr;
  Storage.reset();
}

bool TmavArcWriteStorage::IsConnected() const { return Storage && Storage->getConnected(); }

// Errors are logged and the result is read from the connection itself. The caller's raise setting
// is put back afterwards, so RunTask still has it off for its second run.
bool TmavArcWriteStorage::Reopen() {
  const bool raise = Storage->IsThrowError;
  Storage->IsThrowError = false;
  try {
    Storage->Open(Host, Directory, "SYSMAV", mav::SysmavPassword(), mavArcDefaultDatabaseFile);
  } catch (const std::exception& e) {
    mav::DebugLog(std::string("TmavArcWriteStorage: ") + e.what());
  }
  Storage->IsThrowError = raise;
  return Storage->getConnected();
}

// Starts nothing when the item is off and stops nothing either, so a running timer has to be
// stopped first, as Reschedule does; the sweep and reserve versions work alike.
void TmavArcWriteStorage::ScheduleClear() {
  TmavArcConfigStorage* config = Storage->getConfigStorage();
  if (config->getClearStorage()) ClearEvent.Start(config->getTimeClear());
}

void TmavArcWriteStorage::ScheduleSweep() {
  TmavArcConfigStorage* config = Storage->getConfigStorage();
  if (config->getSweepStorage()) SweepEvent.Start(config->getTimeSweep());
}

void TmavArcWriteStorage::ScheduleReserve() {
  TmavArcConfigStorage* config = Storage->getConfigStorage();
  if (config->getRsrvIsBuild()) ReserveEvent.Start(config->getRsrvTimeBuild());
}

void TmavArcWriteStorage::StopClear() { ClearEvent.Stop(); }
void TmavArcWriteStorage::StopSweep() { SweepEvent.Stop(); }
void TmavArcWriteStorage::StopReserve() { ReserveEvent.Stop(); }

// The listener is told first, even when a lost connection then leaves the timers as they are.
void TmavArcWriteStorage::Reschedule() {
  if (OnRescheduled) OnRescheduled(this);
  if (!IsConnected()) return;
  StopClear();
  ScheduleClear();
  StopSweep();
  ScheduleSweep();
  StopReserve();
  ScheduleReserve();
}

void TmavArcWriteStorage::RunTask(const std::function<bool()>& Task) {
  // Turns raising on again on every way out, including the early returns below.
  struct RaiseAgain {
    TmavArcIBStorage* storage;
    ~RaiseAgain() { storage->IsThrowError = true; }
  } raiseAgain{Storage.get()};
  Storage->IsThrowError = false;
  bool ok = false;
  try {
    ok = Task();
  } catch (const std::exception& e) {
    mav::DebugLog(std::string("TmavArcWriteStorage: ") + e.what());
  }
  // An exception leaves ok false and so counts as a failure. With the connection still up there is
  // no retry, and the task waits for its next scheduled time.
  if (ok || !Storage->IsLostConnect) return;
  // The default Delay sleeps, so the calling thread is blocked for these three seconds.
  Delay(3000);
  if (!Reopen()) return;
  try {
    Task();
  } catch (const std::exception& e) {
    mav::DebugLog(std::string("TmavArcWriteStorage: ") + e.what());
  }
}

void TmavArcWriteStorage::OnClearEvent() {
  RunTask([this] { return Storage->ClearDataStorage(); });
}

void TmavArcWriteStorage::OnSweepEvent() {
  RunTask([this] { return Storage->SweepDataStorage(); });
}

void TmavArcWriteStorage::OnReserveEvent() {
  RunTask([this] { return RunReserveTask(*Storage); });
}

// ---------------------------------------------------------------------------------------------
// The list

TmavArcListWriteStorage::TmavArcListWriteStorage() : TmavListTemplate2(true, {}, false) {}

TmavArcListWriteStorage::~TmavArcListWriteStorage() = default;

// Called after changes that may leave a key or a registration unsettled, and turns the timer on or
// off to match.
void TmavArcListWriteStorage::WatchKeys() {
  bool pending = !Pending.empty();
  for (int i = 0; i < getCount() && !pending; ++i) pending = !Get(i)->KeySettled;
  if (!pending) {
    // Stopped rather than destroyed, because this can run inside the timer's own timeout, by way
    // of SettleKeys.
    if (SettleTimer) SettleTimer->stop();
    return;
  }
  if (!SettleTimer) {
    SettleTimer = std::make_unique<QTimer>();
    SettleTimer->setInterval(kSettleKeysMs);
    QObject::connect(SettleTimer.get(), &QTimer::timeout, SettleTimer.get(), [this] { SettleKeys(); });
  }
  // A running timer is not restarted, or frequent registrations would keep pushing its next tick
  // back.
  if (!SettleTimer->isActive()) SettleTimer->start();
}

// Works in three steps: retake unsettled keys, merge entries whose keys now match, then start the
// held registrations, which can thus join a merged entry.
void TmavArcListWriteStorage::SettleKeys() {
  bool changed = false;
  for (int i = 0; i < getCount(); ++i) {
    TmavArcWriteStorage* storage = Get(i);
    if (storage->KeySettled) continue;
    const std::string key = StorageKey(storage->ComputerName, storage->Path, &storage->KeySettled);
    changed = changed || key != storage->Key;
    storage->Key = key;
  }
  bool merged = false;
  if (changed)
    for (int i = 0; i < getCount(); ++i)
      for (int j = getCount() - 1; j > i; --j)
        if (Get(j)->Key == Get(i)->Key) {
          // Going from the back, a deletion moves only entries already compared. With keys A, B, A
          // the third merges into the first, and B keeps its index.
          Merge(Get(i), Get(j));
          merged = true;
        }
  // Registrations whose name is answered by now, in the order they came.
  bool made = false;
  for (size_t i = 0; i < Pending.size();) {
    bool settled = true;
    StorageKey(Pending[i].ComputerName, Pending[i].Path, &settled);
    if (!settled) {
      ++i;
      continue;
    }
    // Copied and erased before it is started, since the erase would invalidate a reference. The
    // next item slides into place i, so i does not advance.
    const PendingStart start = Pending[i];
    Pending.erase(Pending.begin() + static_cast<std::ptrdiff_t>(i));
    if (!StartSettled(start.GuidProgram, start.ComputerName, start.Path) && OnNotOpened)
      OnNotOpened(start.GuidProgram, StorageName(start.ComputerName, start.Path));
    // Set for a failed start too, so OnMerged follows OnNotOpened in that case.
    made = true;
  }
  WatchKeys();
  if ((merged || made) && OnMerged) OnMerged();
}

// Readers are not moved: AddClient makes new ones under Kept, and the old ones go with Other. A
// GUID present in both becomes one client with the names of both, so a stop by either name still
// finds it.
void TmavArcListWriteStorage::Merge(TmavArcWriteStorage* Kept, TmavArcWriteStorage* Other) {
  for (int i = 0; i < Other->ListClient->getCount(); ++i) {
    const TmavArcWriteClient* from = Other->ListClient->Get(i);
    TmavArcWriteClient* to = Kept->ListClient->AddClient(from->GuidProgram, Kept);
    for (const std::string& name : from->RegisteredAs)
      if (std::find(to->RegisteredAs.begin(), to->RegisteredAs.end(), name) == to->RegisteredAs.end())
        to->RegisteredAs.push_back(name);
  }
  if (OnRemoving) OnRemoving(Other);
  Delete(IndexOf(Other));
}

std::string TmavArcListWriteStorage::StripDelimiters(const std::string& Path) {
  std::string path = Path;
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

TmavArcWriteStorage* TmavArcListWriteStorage::GetStorageOverPath(const std::string& ComputerName,
                                                                 const std::string& Path, int* Index) const {
  // Whether the key stands is ignored here, so a caller that needs certainty has to check that
  // first, as StartClient does.
  const std::string key = StorageKey(ComputerName, Path);
  for (int i = 0; i < getCount(); ++i) {
    TmavArcWriteStorage* storage = Get(i);
    if (storage->Key == key) {
      if (Index) *Index = i;
      return storage;
    }
  }
  if (Index) *Index = -1;
  return nullptr;
}

// True can also mean that the registration is only held; if its storage then fails to open,
// OnNotOpened reports it later.
bool TmavArcListWriteStorage::StartClient(const std::string& GuidProgram, const std::string& ComputerName,
                                          const std::string& Path) {
  SettleKeys();
  const std::string path = StripDelimiters(Path);
  bool settled = true;
  StorageKey(ComputerName, path, &settled);
  if (settled) return StartSettled(GuidProgram, ComputerName, path);
  // Neither a wait for the name nor an entry that may turn out to be another's of the same storage.
  const std::string name = StorageName(ComputerName, path);
  // The same writer repeating the same name while it is held is kept once, so the answer starts it
  // only once.
  const bool held = std::any_of(Pending.begin(), Pending.end(), [&](const PendingStart& start) {
    return start.GuidProgram == GuidProgram && StorageName(start.ComputerName, start.Path) == name;
  });
  if (!held) Pending.push_back({GuidProgram, ComputerName, path});
  WatchKeys();
  return true;
}

bool TmavArcListWriteStorage::StartSettled(const std::string& GuidProgram, const std::string& ComputerName,
                                           const std::string& Path) {
  const std::string& path = Path;
  TmavArcWriteStorage* storage = GetStorageOverPath(ComputerName, path);
  bool made = false;
  if (!storage) {
    storage = new TmavArcWriteStorage(ComputerName, path);
    storage->OnRescheduled = [this](TmavArcWriteStorage* s) {
      if (OnRescheduled) OnRescheduled(s);
    };
    storage->OnConnectChanged = [this](TmavArcWriteStorage* s) {
      if (OnConnectChanged) OnConnectChanged(s);
    };
    // Added before the connection is checked, so the list owns the entry and the failure path
    // below can delete it like any other.
    Add(storage);
    made = true;
  } else if (!storage->IsConnected()) {
    // A storage that lost its connection keeps its writers and schedule once it is back.
    storage->Reopen();
  }
  if (storage->IsConnected()) {
    TmavArcWriteClient* client = storage->ListClient->AddClient(GuidProgram, storage);
    const std::string name = StorageName(ComputerName, path);
    if (std::find(client->RegisteredAs.begin(), client->RegisteredAs.end(), name) == client->RegisteredAs.end())
      client->RegisteredAs.push_back(name);
    // The new entry took its key itself, and that key may be unsettled even though the caller's
    // check passed.
    if (made) WatchKeys();
    return true;
  }
  // Only an entry made by this call is dropped. An older one that failed to reopen stays, with its
  // writers, for a later attempt.
  if (made) {
    if (OnRemoving) OnRemoving(storage);
    Delete(IndexOf(storage));
  }
  return false;
}

// Looks among the held registrations, then by registered name, then by key. There is no counting:
// one stop removes the writer from its entry under all the names it registered with.
void TmavArcListWriteStorage::StopClient(const std::string& GuidProgram, const std::string& ComputerName,
                                         const std::string& Path) {
  SettleKeys();
  // The writer's own entry first: the name it registered with may lead elsewhere by now (a folder
  // link repointed), and its key with it.
  const std::string name = StorageName(ComputerName, Path);
  const auto held = std::find_if(Pending.begin(), Pending.end(), [&](const PendingStart& start) {
    return start.GuidProgram == GuidProgram && StorageName(start.ComputerName, start.Path) == name;
  });
  if (held != Pending.end()) {
    Pending.erase(held);
    WatchKeys();
    return;
  }
  int index = -1;
  TmavArcWriteStorage* storage = nullptr;
  for (int i = 0; i < getCount() && !storage; ++i) {
    const TmavArcWriteClient* client = Get(i)->ListClient->GetClientOverGuid(GuidProgram);
    if (client &&
        std::find(client->RegisteredAs.begin(), client->RegisteredAs.end(), name) != client->RegisteredAs.end()) {
      storage = Get(i);
      index = i;
    }
  }
  // Reached when the writer stops under another spelling than it registered with, which the key
  // can still match.
  if (!storage) storage = GetStorageOverPath(ComputerName, StripDelimiters(Path), &index);
  if (!storage) return;
  storage->ListClient->RemoveClient(GuidProgram);
  if (storage->ListClient->getCount() > 0) return;
  if (OnRemoving) OnRemoving(storage);
  Delete(index);
}

}  // namespace mavArc
