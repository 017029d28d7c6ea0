// Flat C access to archive storages: a registry of opaque handles over the storage objects.
#include "mavArcProxy.h"

#include <QCoreApplication>
#include <QRemoteObjectNode>
#include <QThread>
#include <QTimer>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/opc_quality.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "db/net_bound.h"
#include "platform/cp1251.h"
#include "platform/kept.h"
#include "platform/log.h"
#include "platform/main_thread.h"
#include "storage/arc_common.h"
#include "storage/ib_storage.h"

using mavArc::TmavArcIBStorage;
using mavArc::TmavArcNoPeriodicArc;
using mavArc::TmavArcPeriodicArc;

namespace {

// Parameters written by the library belong to this task.
constexpr int32_t kTaskId = 1;
// Names are at most 100 characters.
constexpr size_t kMaxNameBytes = 100;

struct ArcKey {
  uintptr_t Storage;
  bool Periodic;
  int32_t Id;
  auto operator<=>(const ArcKey&) const = default;
};

struct Registry {
  std::map<uintptr_t, std::unique_ptr<TmavArcIBStorage>> Storages;
  std::map<uintptr_t, ArcKey> Archives;
  std::map<ArcKey, uintptr_t> ArchiveTokens;
  uintptr_t Current = 0;
  // Handle values: never reused, never a valid address of ours.
  uintptr_t NextToken = 0x5A0000;
  // The storage the running call works on; a caught failure is kept as its last error.
  TmavArcIBStorage* Active = nullptr;
};

Registry& Reg() {
  static Registry* reg = mav::Keep(new Registry);
  return *reg;
}

// Core application made by the library when its host has none, and the 10 ms hand-over timer.
QCoreApplication* gOwnApp = nullptr;
QTimer* gSyncTimer = nullptr;

void EnsureApplication() {
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char name[] = "mavArcProxy";
    static char* argv[] = {name, nullptr};
    gOwnApp = new QCoreApplication(argc, argv);
  }
  if (!gSyncTimer && mav::MainThread::IsMainThread()) {
    gSyncTimer = new QTimer;
    gSyncTimer->setInterval(10);
    QObject::connect(gSyncTimer, &QTimer::timeout, [] { mav::MainThread::ProcessPending(); });
    gSyncTimer->start();
  }
}

// Runs the main-thread work and timers that are due; the host need not run an event loop.
void ServeMainThread() {
  if (!mav::MainThread::IsMainThread()) return;
  mav::MainThread::ProcessPending();
  QCoreApplication::processEvents();
}

std::string FromHost(const char* text) { return text ? mav::cp1251::ToUtf8(text) : std::string(); }

void KeepError(const char* text) {
  if (TmavArcIBStorage* storage = Reg().Active) storage->LastErrorMessage = text;
}

void EnsureExitHook();
void NoteUse();
void TakeTerminationSignals();
[[noreturn]] void EndOnSignal(bool hostThread);

// Held by every export while it runs, and by the library's thread that ends the process on a
// signal the host left to the library.
std::recursive_mutex gCallMutex;
// The termination signal taken (0 while none came).
std::atomic<int> gEndSignal{0};

// Every export runs through here: no exception leaves the library. A termination signal taken
// meanwhile ends the process here, in order.
template <typename R, typename F>
R Guard(R failure, F&& body) {
  std::lock_guard call(gCallMutex);
  if (gEndSignal) EndOnSignal(true);
  NoteUse();
  Reg().Active = nullptr;
  R result = failure;
  try {
    EnsureApplication();
    ServeMainThread();
    result = body();
    EnsureExitHook();
    ServeMainThread();
  } catch (const std::exception& e) {
    KeepError(e.what());
    EnsureExitHook();
  } catch (...) {
    KeepError("Unknown error");
    EnsureExitHook();
  }
  TakeTerminationSignals();
  if (gEndSignal) EndOnSignal(true);
  return result;
}

template <typename F>
void GuardVoid(F&& body) {
  Guard(0, [&] {
    body();
    return 0;
  });
}

void* ToHandle(uintptr_t token) { return reinterpret_cast<void*>(token); }

TmavArcIBStorage* FindStorage(void* handle) {
  auto& reg = Reg();
  auto it = reg.Storages.find(reinterpret_cast<uintptr_t>(handle));
  if (it == reg.Storages.end()) return nullptr;
  reg.Active = it->second.get();
  return it->second.get();
}

TmavArcIBStorage* CurrentStorage() { return Reg().Current ? FindStorage(ToHandle(Reg().Current)) : nullptr; }

uintptr_t NewStorage() {
  auto& reg = Reg();
  const uintptr_t token = reg.NextToken += 16;
  reg.Storages.emplace(token, std::make_unique<TmavArcIBStorage>());
  reg.Active = reg.Storages[token].get();
  return token;
}

// Frees a storage and forgets its archive handles.
void FreeStorage(uintptr_t token) {
  auto& reg = Reg();
  auto it = reg.Storages.find(token);
  if (it == reg.Storages.end()) return;
  std::unique_ptr<TmavArcIBStorage> storage = std::move(it->second);
  reg.Storages.erase(it);
  if (reg.Current == token) reg.Current = 0;
  for (auto a = reg.Archives.begin(); a != reg.Archives.end();) {
    if (a->second.Storage == token) {
      reg.ArchiveTokens.erase(a->second);
      a = reg.Archives.erase(a);
    } else {
      ++a;
    }
  }
  if (reg.Active == storage.get()) reg.Active = nullptr;
  storage.reset();
}

// Stops writing (last flush and commit) and frees the storage.
void DisconnectStorage(uintptr_t token) {
  auto& reg = Reg();
  auto it = reg.Storages.find(token);
  if (it == reg.Storages.end()) return;
  TmavArcIBStorage* storage = it->second.get();
  try {
    if (storage->getConnected()) storage->StopWriteData(mavArc::mavArcGuidProxy);
  } catch (...) {
    FreeStorage(token);
    throw;
  }
  FreeStorage(token);
}

void Prepare(TmavArcIBStorage* storage, bool events, bool raise) {
  storage->IsMultiThread = !events;
  storage->IsThrowError = raise;
}

bool StartWriting(TmavArcIBStorage* storage) {
  return storage->StartWriteData(mavArc::mavArcGuidProxy, false, true);
}

void* ArcHandle(uintptr_t storage, bool periodic, int32_t id) {
  auto& reg = Reg();
  const ArcKey key{storage, periodic, id};
  auto it = reg.ArchiveTokens.find(key);
  if (it != reg.ArchiveTokens.end()) return ToHandle(it->second);
  const uintptr_t token = reg.NextToken += 16;
  reg.ArchiveTokens.emplace(key, token);
  reg.Archives.emplace(token, key);
  return ToHandle(token);
}

// The archive a handle names, looked up in its storage's book now; with an owner, only an archive of
// that storage.
mavArc::TmavArcBase* FindArc(void* handle, bool* periodic = nullptr, void* owner = nullptr) {
  auto& reg = Reg();
  auto it = reg.Archives.find(reinterpret_cast<uintptr_t>(handle));
  if (it == reg.Archives.end()) return nullptr;
  if (owner && it->second.Storage != reinterpret_cast<uintptr_t>(owner)) return nullptr;
  TmavArcIBStorage* storage = FindStorage(ToHandle(it->second.Storage));
  if (!storage) return nullptr;
  if (periodic) *periodic = it->second.Periodic;
  if (it->second.Periodic) return storage->getListPeriodicArc()->GetArcOverId(it->second.Id);
  return storage->getListNoPeriodicArc()->GetArcOverId(it->second.Id);
}

TmavArcPeriodicArc* FindPeriodic(void* handle, void* owner = nullptr) {
  bool periodic = false;
  mavArc::TmavArcBase* arc = FindArc(handle, &periodic, owner);
  return arc && periodic ? static_cast<TmavArcPeriodicArc*>(arc) : nullptr;
}

// A non-periodic archive and a parameter of its storage's loaded book.
TmavArcNoPeriodicArc* FindNoPeriodic(void* handle, void* owner, int32_t idPar) {
  bool periodic = true;
  mavArc::TmavArcBase* arc = FindArc(handle, &periodic, owner);
  if (!arc || periodic) return nullptr;
  TmavArcIBStorage* storage = arc->getStorage();
  if (!storage || !storage->getListPar()->GetParOverId(idPar)) return nullptr;
  return static_cast<TmavArcNoPeriodicArc*>(arc);
}

uintptr_t TokenOf(TmavArcIBStorage* storage) {
  for (auto& [token, s] : Reg().Storages)
    if (s.get() == storage) return token;
  return 0;
}

// Quality from bits 14 (alarm) and 15 (bad) of a word; both bits leave the word.
mavArc::TmavOPCQuality QualityFromFlags(uint16_t& word) {
  mavArc::TmavOPCQuality quality;
  if (word & 0x4000) quality.SetBitAlarmed(true);
  if (word & 0x8000) quality.SetBad();
  word &= 0x3FFF;
  return quality;
}

int32_t Status(int32_t answer) { return answer >= 0 ? 0 : -1; }

int32_t ConnectCurrent(const std::function<bool(TmavArcIBStorage*)>& open, bool raise) {
  auto& reg = Reg();
  if (reg.Current) DisconnectStorage(reg.Current);
  const uintptr_t token = NewStorage();
  reg.Current = token;
  TmavArcIBStorage* storage = reg.Storages[token].get();
  Prepare(storage, false, raise);
  if (!open(storage)) return -1;
  return StartWriting(storage) ? 0 : -1;
}

void* ConnectTo(void* handle, const std::function<bool(TmavArcIBStorage*)>& open, bool raise) {
  uintptr_t token = reinterpret_cast<uintptr_t>(handle);
  bool made = false;
  TmavArcIBStorage* storage = nullptr;
  if (handle) {
    storage = FindStorage(handle);
    if (!storage) return nullptr;
  } else {
    token = NewStorage();
    storage = Reg().Storages[token].get();
    made = true;
  }
  Prepare(storage, false, raise);
  bool ok = false;
  try {
    ok = open(storage) && StartWriting(storage);
  } catch (...) {
    if (made) FreeStorage(token);
    throw;
  }
  if (ok) return ToHandle(token);
  if (made) FreeStorage(token);
  return nullptr;
}

bool OpenByPath(TmavArcIBStorage* storage, const std::string& path) {
  storage->setAliasName("");
  storage->setDatabaseNamePath(path);
  storage->setTestConnectInterval(0);
  return storage->Open();
}

int32_t AddParamTo(TmavArcIBStorage* storage, const char* code, const char* name) {
  if (!code || !name) return 0;
  mavArc::TmavArcPar* par =
      storage->getListPar()->AddToStorage(FromHost(name), FromHost(code), kTaskId, 0, 0, 0, false, "", false);
  return par ? par->Id : 0;
}

int32_t GetParamFrom(TmavArcIBStorage* storage, const char* code, char** name) {
  if (!code) return 0;
  mavArc::TmavArcPar* par = storage->getListPar()->GetParOverCodeAndIdTask(FromHost(code), kTaskId);
  if (!par) return 0;
  if (name && *name) {
    std::string text = mav::cp1251::FromUtf8(par->Name);
    if (text.size() > kMaxNameBytes) text.resize(kMaxNameBytes);
    std::memcpy(*name, text.c_str(), text.size() + 1);
  }
  return par->Id;
}

void* AddArcTo(TmavArcIBStorage* storage, int32_t type, const char* name, int32_t keepDays, int32_t typePeriod,
               int32_t period) {
  const uintptr_t token = TokenOf(storage);
  if (type == mavArc::taPeriodicAnalog || type == mavArc::taPeriodicCounter) {
    TmavArcPeriodicArc* arc = storage->getListPeriodicArc()->AddToStorage(
        FromHost(name), mavArc::TypeArcOfNumberChecked(type), static_cast<mavArc::TmavArcEnumTypePeriod>(typePeriod),
        period, 0, keepDays, false, 0, "", 300, false, false, static_cast<mavArc::TmavArcEnumTypePeriodRsrv>(1), false);
    return arc ? ArcHandle(token, true, arc->Id) : nullptr;
  }
  if (type >= 3 && type <= 6) {
    TmavArcNoPeriodicArc* arc = storage->getListNoPeriodicArc()->AddToStorage(
        FromHost(name), mavArc::TypeArcOfNumberChecked(type), keepDays, false, 0, "", false, false,
        static_cast<mavArc::TmavArcEnumTypePeriodRsrv>(1), false);
    return arc ? ArcHandle(token, false, arc->Id) : nullptr;
  }
  return nullptr;
}

int32_t PeriodicAnalog(void* owner, void* arcHandle, int32_t idPar, uint32_t time, double value, uint16_t filling) {
  TmavArcPeriodicArc* arc = FindPeriodic(arcHandle, owner);
  if (!arc) return -1;
  return Status(arc->AddRecordAnalog(idPar, mavArc::UnixTimeToDateTime(time, 0), value, filling, false));
}

int32_t PeriodicCounter(void* owner, void* arcHandle, int32_t idPar, uint32_t time, uint32_t value,
                        uint16_t filling) {
  TmavArcPeriodicArc* arc = FindPeriodic(arcHandle, owner);
  if (!arc) return -1;
  return Status(arc->AddRecordCounter(idPar, mavArc::UnixTimeToDateTime(time, 0), value, filling, false));
}

int32_t Event(void* owner, void* arcHandle, int32_t idPar, uint32_t time, uint16_t ms, uint32_t timeW, uint16_t msW,
              uint16_t prev, uint16_t value, uint32_t client) {
  TmavArcNoPeriodicArc* arc = FindNoPeriodic(arcHandle, owner, idPar);
  if (!arc) return -1;
  const mavArc::TmavOPCQuality quality = QualityFromFlags(value);
  return Status(arc->AddRecordEvent_(idPar, mavArc::UnixTimeToDateTime(time, ms), prev, value, quality,
                                     mavArc::UnixTimeToDateTime(timeW, msW), client, false));
}

int32_t NoPeriodicAnalog(void* owner, void* arcHandle, int32_t idPar, uint32_t time, uint16_t ms, uint32_t timeW,
                         uint16_t msW, double prev, double value, uint16_t flags, uint32_t client) {
  TmavArcNoPeriodicArc* arc = FindNoPeriodic(arcHandle, owner, idPar);
  if (!arc) return -1;
  const mavArc::TmavOPCQuality quality = QualityFromFlags(flags);
  return Status(arc->AddRecordAnalog_(idPar, mavArc::UnixTimeToDateTime(time, ms), prev, value, quality,
                                      mavArc::UnixTimeToDateTime(timeW, msW), client, false));
}

int32_t NoPeriodicCounter(void* owner, void* arcHandle, int32_t idPar, uint32_t time, uint16_t ms, uint32_t timeW,
                          uint16_t msW, uint32_t prev, uint32_t value, uint16_t flags, uint32_t client) {
  TmavArcNoPeriodicArc* arc = FindNoPeriodic(arcHandle, owner, idPar);
  if (!arc) return -1;
  const mavArc::TmavOPCQuality quality = QualityFromFlags(flags);
  return Status(arc->AddRecordCounter_(idPar, mavArc::UnixTimeToDateTime(time, ms), prev, value, quality,
                                       mavArc::UnixTimeToDateTime(timeW, msW), client, false));
}

int32_t FlushAll(TmavArcIBStorage* storage) {
  mavArc::TmavArcListPeriodicArc* book = storage->getListPeriodicArc();
  bool done = true;
  for (int i = book->getCount() - 1; i >= 0; --i)
    if (!book->Get(i)->FlushBuffers()) done = false;
  return done ? 0 : -1;
}

void StartArcTransaction(void* arcHandle, void* owner = nullptr) {
  if (mavArc::TmavArcBase* arc = FindArc(arcHandle, nullptr, owner)) arc->StartTransaction(mavArc::trpWriteNoWait);
}

void CommitArc(void* arcHandle, void* owner = nullptr) {
  if (mavArc::TmavArcBase* arc = FindArc(arcHandle, nullptr, owner)) arc->Commit();
}

int32_t TypeArcOf(void* arcHandle) {
  mavArc::TmavArcBase* arc = FindArc(arcHandle);
  return arc ? static_cast<int32_t>(arc->getEnumTypeArc()) : -1;
}

int32_t TypePeriodOf(void* arcHandle) {
  TmavArcPeriodicArc* arc = FindPeriodic(arcHandle);
  return arc ? static_cast<int32_t>(arc->getTypePeriod()) : -1;
}

int32_t PeriodOf(void* arcHandle) {
  TmavArcPeriodicArc* arc = FindPeriodic(arcHandle);
  return arc ? arc->getPeriod() : -1;
}

int32_t MarkDelete(TmavArcIBStorage* storage) {
  return storage->getListPar()->MarkDeleteParsTaskToDatabase2(kTaskId, false) ? 0 : -1;
}

// Writes what every open storage holds (last flush and commit) and detaches it. At process exit the
// storage manager is not called: the remote-object objects its link needs may already be gone.
void CloseAllStorages(bool processExit) noexcept {
  try {
    auto& reg = Reg();
    if (processExit)
      for (auto& [token, storage] : reg.Storages) storage->LeaveManager();
    while (!reg.Storages.empty()) {
      const uintptr_t token = reg.Storages.begin()->first;
      try {
        DisconnectStorage(token);
      } catch (...) {
        // Freed all the same: the library is going away; what it could not write is logged.
        mav::log::Caught("Отключение хранилища", mav::log::Level::Error);
        FreeStorage(token);
      }
    }
  } catch (...) {
    mav::log::Caught("Закрытие хранилищ", mav::log::Level::Error);
  }
}

void ReleaseLibrary(bool processExit) noexcept {
  std::lock_guard call(gCallMutex);
  CloseAllStorages(processExit);
  // The timer's handler lives in this library; the core application is left to the process, or
  // ended after everything else when the library is unloaded.
  delete gSyncTimer;
  gSyncTimer = nullptr;
}

// A host that returns from main, calls exit or unloads the library without disconnecting: the hook,
// registered once the client library has set itself up, runs at exit before the client library's
// own teardown. At dlclose this library's destructor runs first and finds the storages still open.
bool gExitHookSet = false;

void EnsureExitHook() {
  if (gExitHookSet || Reg().Storages.empty()) return;
  gExitHookSet = std::atexit([] { ReleaseLibrary(true); }) == 0;
}

// At exit what the library made for good stays: threads and static objects may still use it. When a
// host unloads the library and goes on, it is freed. The destructor below tells the two apart: at
// exit the hooks registered since the first call have run before it, at dlclose they run after it.
std::atomic<bool> gUsed{false};
std::atomic<bool> gExiting{false};
bool gUnloading = false;

// Qt and what it loads stay for the process once the library has used them, as under a Qt host:
// what they keep for good (a Qt Remote Objects connection's codec, the OpenMP runtime's state) would
// be lost at each unload.
void KeepQtLoaded() {
  Dl_info info{};
  if (dladdr(&QRemoteObjectNode::staticMetaObject, &info) && info.dli_fname)
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

void NoteUse() {
  static const bool noted = [] {
    KeepQtLoaded();
    return std::atexit([] { gExiting = true; }) == 0;
  }();
  gUsed = noted;
}

// Ends the core application the library made; on the thread it belongs to only.
void EndOwnApplication() {
  if (!gOwnApp || gOwnApp->thread() != QThread::currentThread()) return;
  delete gOwnApp;
  gOwnApp = nullptr;
}

// A host that leaves SIGTERM and SIGINT at their defaults is ended by them, in order: once it has a
// storage the library takes them (the database layer keeps them from the client library), and the
// first one stops the writing of every storage (what a storage takes is written, the rest told in
// the process's log) and then ends the process as the signal would. The stop runs in the host's next
// call into the library, or, when the host makes none within a second, on the library's thread that
// waits for the signal, while no call runs.
constexpr int kEndSignals[] = {SIGTERM, SIGINT};
int gEndPipe[2] = {-1, -1};
std::thread* gEndWatch = nullptr;
std::atomic<bool> gEnding{false};

void OnEndSignal(int signal) {
  int none = 0;
  gEndSignal.compare_exchange_strong(none, signal);
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(gEndPipe[1], &byte, 1);
}

[[noreturn]] void EndAsSignalled(int signal) {
  std::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::kill(getpid(), signal);
  // Ended by now; should the signal be blocked elsewhere, as the shell tells it.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  _exit(128 + signal);
}

void EndOnSignal(bool hostThread) {
  gEnding = true;
  const int signal = gEndSignal;
  for (auto& [token, storage] : Reg().Storages) storage->IsEnding = true;
  if (hostThread) {
    CloseAllStorages(false);
  } else {
    // The storages' objects and the manager's link belong to the host's thread: here the storages
    // only stop writing, and the manager is not told.
    for (auto& [token, storage] : Reg().Storages) {
      try {
        storage->LeaveManager();
        storage->StopWriteData(mavArc::mavArcGuidProxy);
      } catch (...) {
        mav::log::Caught("Остановка записи хранилища", mav::log::Level::Error);
      }
    }
  }
  EndAsSignalled(signal);
}

void WatchEndSignal() {
  char byte = 0;
  while (::read(gEndPipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
  if (byte != 1) return;  // the library is being unloaded
  for (int i = 0; i < 10 && !gEnding; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard call(gCallMutex);
  if (!gEnding) EndOnSignal(false);
}

void TakeTerminationSignals() {
  static bool asked = false;
  if (asked || Reg().Storages.empty()) return;
  asked = true;
  if (pipe2(gEndPipe, O_CLOEXEC) != 0) return;
  bool taken = false;
  for (const int signal : kEndSignals) {
    struct sigaction now {};
    if (sigaction(signal, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
    struct sigaction act {};
    act.sa_handler = OnEndSignal;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    taken = sigaction(signal, &act, nullptr) == 0 || taken;
  }
  if (taken) gEndWatch = new std::thread(WatchEndSignal);
}

// The handler and the thread live in the library: gone with it.
void GiveBackTerminationSignals() {
  for (const int signal : kEndSignals) {
    struct sigaction now {};
    if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler == OnEndSignal) std::signal(signal, SIG_DFL);
  }
  if (!gEndWatch) return;
  const char quit = 0;
  [[maybe_unused]] const auto written = ::write(gEndPipe[1], &quit, 1);
  gEndWatch->join();
  delete gEndWatch;
  gEndWatch = nullptr;
}

// Frees what the host left open when the library is unloaded: the process goes on, so the manager
// is told that the writer stopped.
__attribute__((destructor)) void UnloadLibrary() {
  gUnloading = gUsed && !gExiting;
  if (gUnloading) GiveBackTerminationSignals();
  ReleaseLibrary(false);
  // The bound on the database calls watches from a thread that runs this library's code.
  if (gUnloading) mav::db::EndNetWatch();
}

// Registered before any static object of the library is made, so that at dlclose it runs after
// all of their destructors, which may still use what is kept.
__attribute__((constructor(101))) void LoadLibrary() {
  std::atexit([] {
    if (!gUnloading) return;
    EndOwnApplication();
    mav::FreeKept();
  });
}

}  // namespace

extern "C" {

int32_t connect1(const char* AliasName) {
  return Guard(-1, [&] {
    if (!AliasName) return -1;
    const std::string alias = FromHost(AliasName);
    return ConnectCurrent([&](TmavArcIBStorage* s) { return s->Open(alias); }, false);
  });
}

int32_t connect2(const char* DatabasePath, int32_t Flag) {
  return Guard(-1, [&] {
    if (!DatabasePath) return -1;
    const std::string path = FromHost(DatabasePath);
    return ConnectCurrent([&](TmavArcIBStorage* s) { return OpenByPath(s, path); }, (Flag & 0xFF) != 0);
  });
}

void setTestConnectInterval(int32_t Interval) {
  GuardVoid([&] {
    if (TmavArcIBStorage* s = CurrentStorage()) s->setTestConnectInterval(Interval);
  });
}

void disconnect(void) {
  GuardVoid([&] {
    if (Reg().Current) DisconnectStorage(Reg().Current);
  });
}

int32_t addParam(const char* Code, const char* Name) {
  return Guard(0, [&] {
    TmavArcIBStorage* s = CurrentStorage();
    return s ? AddParamTo(s, Code, Name) : 0;
  });
}

int32_t getParam(const char* Code) {
  return Guard(0, [&] {
    TmavArcIBStorage* s = CurrentStorage();
    return s ? GetParamFrom(s, Code, nullptr) : 0;
  });
}

int32_t getParam2(const char* Code, char** Name) {
  return Guard(0, [&] {
    TmavArcIBStorage* s = CurrentStorage();
    return s ? GetParamFrom(s, Code, Name) : 0;
  });
}

void* addArc(int32_t TypeArc, const char* Name, int32_t PeriodStorage, int32_t TypePeriod, int32_t Period) {
  return Guard<void*>(nullptr, [&]() -> void* {
    TmavArcIBStorage* s = CurrentStorage();
    return s ? AddArcTo(s, TypeArc, Name, PeriodStorage, TypePeriod, Period) : nullptr;
  });
}

int32_t addPeriodicAnalogRecord(void* Arc, int32_t IdPar, uint32_t Time, float Value, uint16_t Filling) {
  return Guard(-1, [&] { return CurrentStorage() ? PeriodicAnalog(nullptr, Arc, IdPar, Time, Value, Filling) : -1; });
}

int32_t addPeriodicCounterRecord(void* Arc, int32_t IdPar, uint32_t Time, uint32_t Value, uint16_t Filling) {
  return Guard(-1, [&] { return CurrentStorage() ? PeriodicCounter(nullptr, Arc, IdPar, Time, Value, Filling) : -1; });
}

int32_t addEventRecord(void* Arc, int32_t IdPar, uint32_t Time, uint16_t MSec, uint32_t TimeW, uint16_t MSecW,
                       uint16_t PrevValue, uint16_t Value, uint32_t ClientId) {
  return Guard(-1, [&] {
    return CurrentStorage() ? Event(nullptr, Arc, IdPar, Time, MSec, TimeW, MSecW, PrevValue, Value, ClientId) : -1;
  });
}

int32_t addNoPeriodicAnalogRecord(void* Arc, int32_t IdPar, uint32_t Time, uint16_t MSec, uint32_t TimeW,
                                  uint16_t MSecW, float PrevValue, float Value, uint16_t Flags, uint32_t ClientId) {
  return Guard(-1, [&] {
    return CurrentStorage()
               ? NoPeriodicAnalog(nullptr, Arc, IdPar, Time, MSec, TimeW, MSecW, PrevValue, Value, Flags, ClientId)
               : -1;
  });
}

int32_t addNoPeriodicCounterRecord(void* Arc, int32_t IdPar, uint32_t Time, uint16_t MSec, uint32_t TimeW,
                                   uint16_t MSecW, uint32_t PrevValue, uint32_t Value, uint16_t Flags,
                                   uint32_t ClientId) {
  return Guard(-1, [&] {
    return CurrentStorage()
               ? NoPeriodicCounter(nullptr, Arc, IdPar, Time, MSec, TimeW, MSecW, PrevValue, Value, Flags, ClientId)
               : -1;
  });
}

int32_t flushBuffers(void) {
  return Guard(-1, [&] {
    TmavArcIBStorage* s = CurrentStorage();
    return s ? FlushAll(s) : -1;
  });
}

void startTransaction(void) {
  GuardVoid([&] {
    if (TmavArcIBStorage* s = CurrentStorage()) s->StartTransaction(mavArc::trpWriteNoWait);
  });
}

void commit(void) {
  GuardVoid([&] {
    if (TmavArcIBStorage* s = CurrentStorage()) s->Commit();
  });
}

void startTransactionArc(void* Arc) {
  GuardVoid([&] {
    if (CurrentStorage()) StartArcTransaction(Arc);
  });
}

void commitArc(void* Arc) {
  GuardVoid([&] {
    if (CurrentStorage()) CommitArc(Arc);
  });
}

int32_t getTypeArc(void* Arc) {
  return Guard(-1, [&] { return TypeArcOf(Arc); });
}

int32_t getTypePeriod(void* Arc) {
  return Guard(-1, [&] { return TypePeriodOf(Arc); });
}

int32_t getCountPeriod(void* Arc) {
  return Guard(-1, [&] { return PeriodOf(Arc); });
}

int32_t markDeleteParam(void) {
  return Guard(-1, [&] {
    TmavArcIBStorage* s = CurrentStorage();
    return s ? MarkDelete(s) : -1;
  });
}

void* createArcAndAlias(const char* Directory, const char* AliasName) {
  return Guard<void*>(nullptr, [&]() -> void* {
    // The handle is opened by its alias: without one it could never connect.
    if (!Directory || !*Directory || !AliasName || !*AliasName) return nullptr;
    const std::string dir = FromHost(Directory);
    const std::string alias = FromHost(AliasName);
    // "host/port:folder" makes it on that server, the folder being the server's.
    std::string host, folder = dir;
    const bool remote = TmavArcIBStorage::SplitServerOfPath(dir, host, folder);
    const uintptr_t token = NewStorage();
    TmavArcIBStorage* s = Reg().Storages[token].get();
    Prepare(s, true, false);
    bool ok = false;
    try {
      ok = s->CreateNewStorageAndAlias(remote, host, folder, mavArc::mavArcDefaultDatabaseFile, alias, nullptr);
    } catch (...) {
      FreeStorage(token);
      throw;
    }
    if (!ok) {
      FreeStorage(token);
      return nullptr;
    }
    s->setAliasName(alias);
    return ToHandle(token);
  });
}

void* connectEx(void* Storage, int32_t) {
  return Guard<void*>(nullptr, [&] {
    return ConnectTo(
        Storage,
        [](TmavArcIBStorage* s) { return s->getAliasName().empty() ? s->Open() : s->Open(s->getAliasName()); },
        false);
  });
}

void* connect2Ex(void* Storage, const char* DatabasePath, int32_t Flag) {
  return Guard<void*>(nullptr, [&]() -> void* {
    if (!DatabasePath) return nullptr;
    const std::string path = FromHost(DatabasePath);
    return ConnectTo(Storage, [&](TmavArcIBStorage* s) { return OpenByPath(s, path); }, (Flag & 0xFF) != 0);
  });
}

void disconnectEx(void* Storage) {
  GuardVoid([&] {
    if (FindStorage(Storage)) DisconnectStorage(reinterpret_cast<uintptr_t>(Storage));
  });
}

int32_t addParamEx(void* Storage, const char* Code, const char* Name) {
  return Guard(0, [&] {
    TmavArcIBStorage* s = FindStorage(Storage);
    return s ? AddParamTo(s, Code, Name) : 0;
  });
}

int32_t getParamEx(void* Storage, const char* Code) {
  return Guard(0, [&] {
    TmavArcIBStorage* s = FindStorage(Storage);
    return s ? GetParamFrom(s, Code, nullptr) : 0;
  });
}

int32_t getParam2Ex(void* Storage, const char* Code, char** Name) {
  return Guard(0, [&] {
    TmavArcIBStorage* s = FindStorage(Storage);
    return s ? GetParamFrom(s, Code, Name) : 0;
  });
}

void* addArcEx(void* Storage, int32_t TypeArc, const char* Name, int32_t PeriodStorage, int32_t TypePeriod,
               int32_t Period) {
  return Guard<void*>(nullptr, [&]() -> void* {
    TmavArcIBStorage* s = FindStorage(Storage);
    return s ? AddArcTo(s, TypeArc, Name, PeriodStorage, TypePeriod, Period) : nullptr;
  });
}

int32_t addPeriodicAnalogRecordEx(void* Storage, void* Arc, int32_t IdPar, uint32_t Time, double Value,
                                  uint16_t Filling) {
  return Guard(-1, [&] { return FindStorage(Storage) ? PeriodicAnalog(Storage, Arc, IdPar, Time, Value, Filling) : -1; });
}

int32_t addPeriodicCounterRecordEx(void* Storage, void* Arc, int32_t IdPar, uint32_t Time, uint32_t Value,
                                   uint16_t Filling) {
  return Guard(-1, [&] { return FindStorage(Storage) ? PeriodicCounter(Storage, Arc, IdPar, Time, Value, Filling) : -1; });
}

int32_t addEventRecordEx(void* Storage, void* Arc, int32_t IdPar, uint32_t Time, uint16_t MSec, uint32_t TimeW,
                         uint16_t MSecW, uint16_t PrevValue, uint16_t Value, uint32_t ClientId) {
  return Guard(-1, [&] {
    return FindStorage(Storage) ? Event(Storage, Arc, IdPar, Time, MSec, TimeW, MSecW, PrevValue, Value, ClientId) : -1;
  });
}

int32_t addNoPeriodicAnalogRecordEx(void* Storage, void* Arc, int32_t IdPar, uint32_t Time, uint16_t MSec,
                                    uint32_t TimeW, uint16_t MSecW, double PrevValue, double Value, uint16_t Flags,
                                    uint32_t ClientId) {
  return Guard(-1, [&] {
    return FindStorage(Storage)
               ? NoPeriodicAnalog(Storage, Arc, IdPar, Time, MSec, TimeW, MSecW, PrevValue, Value, Flags, ClientId)
               : -1;
  });
}

int32_t addNoPeriodicCounterRecordEx(void* Storage, void* Arc, int32_t IdPar, uint32_t Time, uint16_t MSec,
                                     uint32_t TimeW, uint16_t MSecW, uint32_t PrevValue, uint32_t Value,
                                     uint16_t Flags, uint32_t ClientId) {
  return Guard(-1, [&] {
    return FindStorage(Storage)
               ? NoPeriodicCounter(Storage, Arc, IdPar, Time, MSec, TimeW, MSecW, PrevValue, Value, Flags, ClientId)
               : -1;
  });
}

int32_t flushBuffersEx(void* Storage) {
  return Guard(-1, [&] {
    TmavArcIBStorage* s = FindStorage(Storage);
    return s ? FlushAll(s) : -1;
  });
}

void startTransactionEx(void* Storage) {
  GuardVoid([&] {
    if (TmavArcIBStorage* s = FindStorage(Storage)) s->StartTransaction(mavArc::trpWriteNoWait);
  });
}

void commitEx(void* Storage) {
  GuardVoid([&] {
    if (TmavArcIBStorage* s = FindStorage(Storage)) s->Commit();
  });
}

// The storage argument may be null; a given one must own the archive.
void startTransactionArcEx(void* Storage, void* Arc) {
  GuardVoid([&] { StartArcTransaction(Arc, Storage); });
}

void commitArcEx(void* Storage, void* Arc) {
  GuardVoid([&] { CommitArc(Arc, Storage); });
}

int32_t getTypeArcEx(void*, void* Arc) { return getTypeArc(Arc); }
int32_t getTypePeriodEx(void*, void* Arc) { return getTypePeriod(Arc); }
int32_t getCountPeriodEx(void*, void* Arc) { return getCountPeriod(Arc); }

int32_t markDeleteParamEx(void* Storage) {
  return Guard(-1, [&] {
    TmavArcIBStorage* s = FindStorage(Storage);
    return s ? MarkDelete(s) : -1;
  });
}

void TmavOPCQuality_Create(TmavOPCQuality* Self) {
  if (Self) Self->Value = mavArc::TmavOPCQuality::QualityGood;
}

void TmavOPCQuality_CreateFromWord(TmavOPCQuality* Self, uint16_t Value) {
  if (Self) Self->Value = Value;
}

TmavOPCQuality TmavOPCQuality_SetBitAlarmed(TmavOPCQuality* Self, int Alarmed) {
  if (!Self) return TmavOPCQuality{mavArc::TmavOPCQuality::QualityBad};
  mavArc::TmavOPCQuality q(Self->Value);
  Self->Value = q.SetBitAlarmed(Alarmed != 0).Value;
  return *Self;
}

TmavOPCQuality TmavOPCQuality_SetBad(TmavOPCQuality* Self) {
  if (!Self) return TmavOPCQuality{mavArc::TmavOPCQuality::QualityBad};
  Self->Value = mavArc::TmavOPCQuality::QualityBad;
  return *Self;
}

}  // extern "C"
