// Writing start and stop, and registration with the storage manager.
#include <cctype>
#include <vector>

#include "platform/kept.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "storage/arc_common.h"
#include "storage/arc_program.h"
#include "storage/ib_storage.h"
#include "storage/main_dm.h"
#include "storage/sync_journal_writer.h"

namespace mavArc {
namespace {

constexpr uint32_t kPingInterval = 600000;

// The class library's Trim: blanks and control characters off both ends.
std::string Trim(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

struct WriteTasks {
  const char* guid;
  std::vector<int> tasks;
};

const WriteTasks kWriteTasks[] = {
    {mavArcGuidHulmServer, {1, 3}},
    {mavArcGuidModel, {2}},
    {mavArcGuidAskue, {4}},
    {mavArcGuidManager, {2, 1, 3, 4}},
};

// The storage's directory with its trailing separator, host prefix kept.
std::string PathWithSeparator(const std::string& name) {
  const auto slash = name.find_last_of('/');
  return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

}  // namespace

std::string TmavArcIBStorage::HostOfDatabaseName(const std::string& Name) {
  const auto colon = Name.find(':');
  if (colon == std::string::npos) return "";
  if (colon + 1 < Name.size() && Name[colon + 1] == '\\') return "";
  return Name.substr(0, colon);
}

bool TmavArcIBStorage::SplitServerOfPath(const std::string& Path, std::string& Host, std::string& Folder) {
  // The colons of an IPv6 address are inside its brackets.
  const size_t from = Path.rfind('[', 0) == 0 ? Path.find(']') : 0;
  if (from == std::string::npos) return false;
  const size_t colon = Path.find(':', from);
  // A folder of this machine ("/a:b"), or a drive letter.
  if (colon == std::string::npos || colon < 2 || Path[0] == '/' || Path[0] == '\\') return false;
  if (Path.find('\\') < colon) return false;
  Host = Path.substr(0, colon);
  Folder = Path.substr(colon + 1);
  return true;
}

std::string TmavArcIBStorage::getPathToStorage() const {
  const std::string path = PathWithSeparator(DM->IBDatabase.Name());
  return path.empty() ? "" : path.substr(0, path.size() - 1);
}

void TmavArcIBStorage::mavArcCreateWriteListTasks(const std::string& Guid) {
  if (ListWriteTasks) ListWriteTasks->Clear();
  else ListWriteTasks = std::make_unique<TmavArcListInt>(true);
  for (const auto& entry : kWriteTasks) {
    if (Guid != entry.guid) continue;
    for (int task : entry.tasks) ListWriteTasks->Add(new int(task));
    return;
  }
  ListWriteTasks->Add(new int(5));
}

bool TmavArcIBStorage::StartWriteData(const std::string& Guid, bool IsAsync, bool RegisterWithManager) {
  if (WriteDataCount != 0) {
    ++WriteDataCount;
    return true;
  }
  try {
    // A blank GUID starts nothing, and nothing is created for it.
    const std::string guid = Trim(Guid);
    if (guid.empty()) return false;
    const std::string host = HostOfDatabaseName(DM->IBDatabase.Name());
    std::string syncDir;
    const bool sync = getConfigStorage()->getSyncIsBuild();
    if (sync && (host.empty() || host == "localhost")) {
      syncDir = PathWithSeparator(DM->IBDatabase.Name());
      if (syncDir.rfind("localhost:", 0) == 0) syncDir = syncDir.substr(10);
      setSwapData(std::make_unique<mavArcSyncWriteSwapData>(mavArcGetSyncDir(DM->IBDatabase.Name(), guid),
                                                            getConfigStorage()->getSyncBufferDay()));
    }
    GuidProgram = guid;
    IsAsyncWriteData = IsAsync;
    RegisteredWithManager = RegisterWithManager;
    if (RegisterWithManager) StartManager(syncDir);
    mavArcCreateWriteListTasks(GuidProgram);
    getListPeriodicArc()->StartWriteData();
    getListNoPeriodicArc()->StartWriteData();
    WriteDataCount = 1;
    mav::GlobalListTimerAlarm().AddAlarm(static_cast<int>(kPingInterval),
                                         [this](mav::TDateTime fireTime) { PingStartWrite(fireTime); }, PingAlarmId);
    return true;
  } catch (const std::exception& e) {
    // A start that failed half-way is undone: nothing stays registered, writing or journalling.
    try {
      getListPeriodicArc()->StopWriteData();
      getListNoPeriodicArc()->StopWriteData();
    } catch (...) {
      // Nothing was written yet; the start's failure is reported below.
    }
    if (Manager) {
      Manager->Stop(GuidProgram, PathWithSeparator(DM->IBDatabase.Name()));
      Manager.reset();
    }
    ListWriteTasks.reset();
    setSwapData(nullptr);
    WriteDataCount = 0;
    SetError(e.what());
    return false;
  }
}

void TmavArcIBStorage::StartManager(const std::string& SyncDir) {
  const std::string host = HostOfDatabaseName(DM->IBDatabase.Name());
  if (getConfigStorage()->getSyncIsBuild()) {
    // Arguments go as a list: a directory with blanks stays one argument.
    try {
      const std::string program = mav::JoinPath(mavArcGetArcDir(), "Bin", "HulmManager", "HulmManager");
      if (!mav::StartDetachedProcess({program, "-sync", SyncDir}))
        AddLogMessage(className(), "Не запущен менеджер синхронизации " + program, true);
    } catch (const std::exception& e) {
      AddLogMessage(className(), std::string("Не запущен менеджер синхронизации: ") + e.what(), true);
    }
    return;
  }
  Manager.reset();
  try {
    Manager = CreateManagerObject(host == "localhost" ? "" : host);
  } catch (...) {
    Manager.reset();
  }
  // The manager uses its own credentials: no password travels.
  if (Manager) Manager->Start(GuidProgram, PathWithSeparator(DM->IBDatabase.Name()), "SYSMAV", "");
}

void TmavArcIBStorage::LeaveManager() {
  // Kept, never destroyed at exit: its objects' destructors would run the link's code.
  static auto* left = mav::Keep(new std::vector<std::shared_ptr<ImavArcManager>>);
  if (Manager) left->push_back(std::move(Manager));
}

void TmavArcIBStorage::PingStartWrite(mav::TDateTime FireTime) {
  if (getConfigStorage()->getSyncIsBuild() || WriteDataCount == 0) return;
  int year, month, day, hour, minute, second, msec;
  mav::DecodeDateTime(FireTime, year, month, day, hour, minute, second, msec);
  if (hour == 0 && RegisteredWithManager) {
    // A manager that was gone, or down when writing started, learns of the writer again.
    if (!Manager || Manager->Ping() < 0) StartManager("");
  }
  mav::GlobalListTimerAlarm().AddAlarm(static_cast<int>(kPingInterval),
                                       [this](mav::TDateTime fireTime) { PingStartWrite(fireTime); }, PingAlarmId);
}

void TmavArcIBStorage::DropCarriedWrites(const std::string& Message) {
  if (CarriedWrites.empty()) return;
  int left = 0;
  for (const auto& [key, carried] : CarriedWrites) left += carried->Count();
  CarriedWrites.clear();
  RecordError(Message + std::to_string(left));
}

bool TmavArcIBStorage::StopWriteData(const std::string& Guid) {
  if (WriteDataCount == 0) return true;
  if (WriteDataCount >= 2) {
    --WriteDataCount;
    return true;
  }
  try {
    getListPeriodicArc()->StopWriteData();
    getListNoPeriodicArc()->StopWriteData();
    --WriteDataCount;
    DropCarriedWrites("При остановке записи не записаны данные архивов, ожидавшие восстановления связи: ");
    ListWriteTasks.reset();
    mav::GlobalListTimerAlarm().DeleteAlarm(PingAlarmId);
    if (Manager) {
      if (!getConfigStorage()->getSyncIsBuild()) Manager->Stop(GuidProgram, PathWithSeparator(DM->IBDatabase.Name()));
      Manager.reset();
    }
    setSwapData(nullptr);
    return true;
  } catch (const std::exception& e) {
    SetError(e.what());
    return false;
  }
}

void TmavArcIBStorage::setRecorderMode(bool Value) {
  RecorderMode = Value;
  TmavArcListPeriodicArc* periodic = getListPeriodicArc();
  for (int i = 0; i < periodic->getCount(); ++i) periodic->Get(i)->setRecorderMode(Value);
  TmavArcListNoPeriodicArc* noPeriodic = getListNoPeriodicArc();
  for (int i = 0; i < noPeriodic->getCount(); ++i) noPeriodic->Get(i)->setRecorderMode(Value);
}

bool TmavArcIBStorage::GetPeriodOverStrPeriod(const std::string& Text, TmavArcEnumTypePeriod& Type, int& Count) {
  return getListPeriodicArc()->GetPeriodOverStrPeriod(Text, Type, Count) ||
         getListNoPeriodicArc()->GetPeriodOverStrPeriod(Text, Type, Count);
}

}  // namespace mavArc
