/*
 * Loads the memory-cache library on demand and passes requests for data blocks to it through
 * function pointers. Public requests go through checkInit, which loads the library and binds its
 * functions once, and tries again at the next request after a failure. The five block getters
 * share Get, which gives the previous block back before it asks for another, so a reader holds at
 * most one block. Flags shared by the whole process keep several readers from repeating the same
 * report.
 */
#include "storage/mem_cache_reader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <exception>

#include "mavarcmemcache.h"
#include "platform/log.h"
#include "platform/notifier.h"
#include "platform/paths.h"
#include "storage/arc_program.h"

namespace mavArc {

// The pointer types come from the library's header, so calls are checked against its declarations,
// while dlsym matches by name alone. A reader keeps this table only when every entry was found.
struct HulcMemCacheReader::Functions {
  decltype(&hulcInitialization) Initialization = nullptr;
  decltype(&hulcFinalization) Finalization = nullptr;
  decltype(&hulcGetPeriodicAnalogData) GetPeriodicAnalogData = nullptr;
  decltype(&hulcGetPeriodicCounterData) GetPeriodicCounterData = nullptr;
  decltype(&hulcGetNoPeriodicAnalogData) GetNoPeriodicAnalogData = nullptr;
  decltype(&hulcGetNoPeriodicCounterData) GetNoPeriodicCounterData = nullptr;
  decltype(&hulcGetEventData) GetEventData = nullptr;
  decltype(&hulcFreeData) FreeData = nullptr;
  decltype(&hulcConnect) Connect = nullptr;
  decltype(&hulcDisconnect) Disconnect = nullptr;
};

namespace {

const std::string LoadErrorText =
    "Ошибка загрузки библиотеки mavarcmemcache.dll. Кэширование просмотра архивных данных из памяти будет отключено.";

// An installation without the library is normal: said once. A library that fails is shown to the
// user once; every failure is logged, since the load is tried again at each request.
std::atomic<bool> gAbsentReported{false};
std::atomic<bool> gFailureShown{false};

// One line of the log, whatever lines the detail holds.
void Log(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  mav::log::Process().Write(mav::log::Level::Warning, mav::ApplicationTitle() + ": " + text);
}

void ReportAbsent(const std::string& detail) {
  // exchange returns the old value, so when several threads report together just one of them sees
  // false and logs.
  if (!gAbsentReported.exchange(true))
    Log("Библиотека кэширования не установлена (" + detail +
        "); просмотр архивных данных идёт только из хранилища.");
}

void ReportFailure(const std::string& detail) {
  if (!gFailureShown.exchange(true))
    mav::ShowMessage(LoadErrorText, mav::ApplicationTitle(), mav::MessageKind::Error, mav::MB_OK);
  Log(LoadErrorText + " (" + detail + ")");
}

// Binds one name; the first missing name is kept.
template <class F>
void Bind(void* library, const char* name, F& target, std::string& missing) {
  // The cast takes its type from the target, so a name paired with the wrong member would still
  // compile.
  target = reinterpret_cast<F>(dlsym(library, name));
  // With hulcGetEventData and hulcConnect both absent, missing ends as "hulcGetEventData", which
  // is bound earlier.
  if (!target && missing.empty()) missing = name;
}

}  // namespace

HulcMemCacheReader::HulcMemCacheReader() = default;

HulcMemCacheReader::~HulcMemCacheReader() {
  // Bound is set together with Library, so without a library there is no table to call through and
  // no block to free.
  if (!Library) return;
  FreeHeld();
  // The library initialised at the load is told before it goes away.
  Bound->Finalization();
  dlclose(Library);
}

std::string HulcMemCacheReader::LibraryPath() { return mav::JoinPath(mavArcGetArcDir(), "Bin", LibraryFileName); }

void HulcMemCacheReader::ResetReports() {
  gAbsentReported = false;
  gFailureShown = false;
}

int HulcMemCacheReader::checkInit() {
  // Used on the thread its storage is read on, the main thread or a storage's own.
  if (Owner == std::thread::id()) Owner = std::this_thread::get_id();
  assert(Owner == std::this_thread::get_id());
  if (Library) return 0;
  std::string path;
  // LibraryPath raises when the program root is not set; that counts as an absent library, and
  // callers see -1 instead of an exception.
  try {
    path = LibraryPath();
  } catch (const std::exception& e) {
    ReportAbsent(e.what());
    return -1;
  }
  struct stat st;
  // Only a path that does not exist means "not installed". Another stat error, such as EACCES,
  // goes on to dlopen, and if that fails too it is reported as a failure.
  if (stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    ReportAbsent(path);
    return -1;
  }
  // By absolute path: no search and no change of the current directory.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* error = dlerror();
    ReportFailure(error ? error : path);
    return -1;
  }
  // Kept local until every name is bound, so a failed attempt leaves the members untouched and the
  // next request starts afresh.
  auto bound = std::make_unique<Functions>();
  std::string missing;
  Bind(library, "hulcInitialization", bound->Initialization, missing);
  Bind(library, "hulcFinalization", bound->Finalization, missing);
  Bind(library, "hulcGetPeriodicAnalogData", bound->GetPeriodicAnalogData, missing);
  Bind(library, "hulcGetPeriodicCounterData", bound->GetPeriodicCounterData, missing);
  Bind(library, "hulcGetNoPeriodicAnalogData", bound->GetNoPeriodicAnalogData, missing);
  Bind(library, "hulcGetNoPeriodicCounterData", bound->GetNoPeriodicCounterData, missing);
  Bind(library, "hulcGetEventData", bound->GetEventData, missing);
  Bind(library, "hulcFreeData", bound->FreeData, missing);
  Bind(library, "hulcConnect", bound->Connect, missing);
  Bind(library, "hulcDisconnect", bound->Disconnect, missing);
  if (!missing.empty()) {
    dlclose(library);
    ReportFailure(path + ": нет функции " + missing);
    return -1;
  }
  Library = library;
  Bound = std::move(bound);
  // Runs once per load, paired with Finalization in the destructor.
  Bound->Initialization();
  return 0;
}

int HulcMemCacheReader::connect() {
  if (checkInit() == -1) return -1;
  return Bound->Connect();
}

int HulcMemCacheReader::disconnect() {
  if (checkInit() == -1) return 0;
  return Bound->Disconnect();
}

int32_t HulcMemCacheReader::FreeHeld() {
  // The member is cleared before the call, so the same block is never given back twice.
  void* block = LastBlock;
  LastBlock = nullptr;
  return Bound->FreeData(block);
}

int HulcMemCacheReader::freeData() {
  if (checkInit() == -1) return 0;
  return FreeHeld();
}

template <class Call>
int HulcMemCacheReader::Get(Call call, const uint8_t** Block) {
  // Cleared before the load is tried, so the caller gets null, not a stale pointer, when -1 is
  // returned.
  if (Block) *Block = nullptr;
  if (checkInit() == -1) return -1;
  // From here the pointer handed out by the previous request is invalid, even if the new request
  // fails.
  FreeHeld();
  void* block = nullptr;
  const int32_t result = call(&block);
  // Whatever came back is held, so that it is given back even after a failure result.
  LastBlock = block;
  if (Block) *Block = static_cast<const uint8_t*>(block);
  return result;
}

int HulcMemCacheReader::getPeriodicAnalogData(int32_t Period, bool Flag, const uint32_t* List, uint32_t Count,
                                              const uint8_t** Block) {
  // Bound is null until checkInit succeeds, so it is used inside the lambda, which Get runs only
  // after that check.
  return Get([&](void** block) { return Bound->GetPeriodicAnalogData(Period, Flag ? 1 : 0, List, Count, block); },
             Block);
}

int HulcMemCacheReader::getPeriodicCounterData(int32_t Period, bool Flag, const uint32_t* List, uint32_t Count,
                                               const uint8_t** Block) {
  return Get([&](void** block) { return Bound->GetPeriodicCounterData(Period, Flag ? 1 : 0, List, Count, block); },
             Block);
}

int HulcMemCacheReader::getEventData(bool Flag, const uint32_t* List, uint32_t Count, const uint8_t** Block) {
  return Get([&](void** block) { return Bound->GetEventData(Flag ? 1 : 0, List, Count, block); }, Block);
}

int HulcMemCacheReader::getNoPeriodicAnalogData(bool Flag, const uint32_t* List, uint32_t Count,
                                                const uint8_t** Block) {
  return Get([&](void** block) { return Bound->GetNoPeriodicAnalogData(Flag ? 1 : 0, List, Count, block); }, Block);
}

int HulcMemCacheReader::getNoPeriodicCounterData(bool Flag, const uint32_t* List, uint32_t Count,
                                                 const uint8_t** Block) {
  return Get([&](void** block) { return Bound->GetNoPeriodicCounterData(Flag ? 1 : 0, List, Count, block); },
             Block);
}

}  // namespace mavArc
