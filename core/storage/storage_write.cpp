// Writing start and stop, and registration with the storage manager.
#include <QCoreApplication>

#include <cctype>
#include <chrono>
#include <optional>
#include <vector>

#include "platform/kept.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "storage/arc_common.h"
#include "storage/arc_program.h"
#include "storage/ib_storage.h"
#include "storage/main_dm.h"
#include "storage/server_name.h"
#include "storage/sync_journal_writer.h"

namespace mavArc {
namespace {

constexpr uint32_t kPingInterval = 600000;
// How often a writer asks again for the judgement of its server's name while it is not answered.
constexpr int kSyncJudgeInterval = 200;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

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

std::string TmavArcIBStorage::HostOfDatabaseName(const std::string& Name) { return mavArcSplitServerName(Name).Server; }

bool TmavArcIBStorage::SplitServerOfPath(const std::string& Path, std::string& Host, std::string& Folder) {
  TmavArcServerName server = mavArcSplitServerName(Path);
  if (server.Server.empty()) return false;
  Host = std::move(server.Server);
  Folder = std::move(server.Path);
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
    const TmavArcServerName server = mavArcSplitServerName(DM->IBDatabase.Name());
    std::string syncDir;
    const bool sync = getConfigStorage()->getSyncIsBuild();
    const std::optional<bool> here = sync ? server.JudgeOnThisComputer() : std::optional<bool>(false);
    if (here == true) {
      syncDir = PathWithSeparator(server.Path);
      setSwapData(std::make_unique<mavArcSyncWriteSwapData>(mavArcGetSyncDir(DM->IBDatabase.Name(), guid),
                                                            getConfigStorage()->getSyncBufferDay()));
    } else if (!here) {
      // The server's name is not answered yet: the session's journal is held until it is judged,
      // and so is the replication start. A GUID that names no journal is refused as ever.
      mavArcGetSyncDir(DM->IBDatabase.Name(), guid);
      setSwapData(std::make_unique<mavArcSyncWriteSwapData>(getConfigStorage()->getSyncBufferDay()));
      SyncJudgeName = DM->IBDatabase.Name();
    }
    GuidProgram = guid;
    IsAsyncWriteData = IsAsync;
    RegisteredWithManager = RegisterWithManager;
    ManagerMissedSince = -1;
    if (RegisterWithManager && here.has_value()) StartManager(syncDir);
    mavArcCreateWriteListTasks(GuidProgram);
    getListPeriodicArc()->StartWriteData();
    getListNoPeriodicArc()->StartWriteData();
    WriteDataCount = 1;
    mav::GlobalListTimerAlarm().AddAlarm(static_cast<int>(kPingInterval),
                                         [this](mav::TDateTime fireTime) { PingStartWrite(fireTime); }, PingAlarmId);
    if (!SyncJudgeName.empty()) ArmSyncJudge();
    return true;
  } catch (const std::exception& e) {
    // A start that failed half-way is undone: nothing stays registered, writing or journalling.
    try {
      getListPeriodicArc()->StopWriteData();
      getListNoPeriodicArc()->StopWriteData();
    } catch (...) {
      // Nothing was written yet; the start's failure is reported below.
    }
    DropManagerPending();
    if (Manager) {
      Manager->SetOnLost(nullptr);
      Manager->SendStop(GuidProgram, PathWithSeparator(DM->IBDatabase.Name()));
      Manager.reset();
    }
    ListWriteTasks.reset();
    SyncJudgeName.clear();
    mav::GlobalListTimerAlarm().DeleteAlarm(SyncJudgeAlarmId);
    setSwapData(nullptr);
    WriteDataCount = 0;
    SetError(e.what());
    return false;
  }
}

void TmavArcIBStorage::StartManager(const std::string& SyncDir) {
  const TmavArcServerName server = mavArcSplitServerName(DM->IBDatabase.Name());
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
  // Made by the event loop: nothing here waits for a manager to connect or answer.
  DropManagerPending();
  ManagerLinking = true;
  ManagerInterest = std::make_shared<char>(0);
  const std::weak_ptr<char> interest = ManagerInterest;
  auto pending = ConnectManagerObject(
      server.IsOnThisComputer() ? "" : server.Host,
      [this, interest](std::shared_ptr<ImavArcManager> linked, const std::string& reason, bool starting) {
        if (interest.expired()) return;
        ManagerLinking = false;
        ManagerLinked(std::move(linked), reason, starting);
      });
  // Told at once: nothing is under way.
  if (ManagerLinking) ManagerPending = std::move(pending);
}

void TmavArcIBStorage::DropManagerPending() {
  ManagerInterest.reset();
  ManagerLinking = false;
  // Let go from the event loop: its own call may be what is running.
  auto pending = std::move(ManagerPending);
  if (pending && QCoreApplication::instance())
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [pending] {}, Qt::QueuedConnection);
}

void TmavArcIBStorage::ManagerLinked(std::shared_ptr<ImavArcManager> Linked, const std::string& Reason, bool Starting) {
  std::string reason = Reason;
  const TmavArcServerName server = mavArcSplitServerName(DM->IBDatabase.Name());
  if (!Linked) {
    const int64_t now = SteadyMs();
    if (ManagerMissedSince < 0) {
      ManagerMissedSince = now;
      ManagerMissTold = false;
    }
    // A manager being started is no failure until it has had its time to answer.
    const bool overdue = now - ManagerMissedSince >= mavArcManagerStartWaitMs;
    if (Starting && overdue)
      reason = "запущенный менеджер хранилищ не ответил за " + std::to_string(mavArcManagerStartWaitMs) + " мс";
    if (!ManagerMissTold && (!Starting || overdue)) {
      ManagerMissTold = true;
      AddLogMessage(className(),
                    "Запись не зарегистрирована в менеджере хранилищ: " + reason + ". Запись идёт без него", true);
    }
    // Writing goes on without it. This computer's manager is tried again at the alarm list's
    // checks (a second apart, at once when a manager the link started listens); another
    // computer's at the nightly ping or its link's loss.
    if (server.IsOnThisComputer()) ArmRelink();
    return;
  }
  if (Manager) Manager->SetOnLost(nullptr);
  Manager = std::move(Linked);
  ManagerMissedSince = -1;
  // A manager that ends under the writer, or leaves the registration unanswered, takes the
  // registration with it: the writer registers anew from the alarm list.
  Manager->SetOnLost([this] { ArmRelink(); });
  // The manager uses its own credentials: no password travels.
  Manager->Start(GuidProgram, PathWithSeparator(DM->IBDatabase.Name()), "SYSMAV", "");
}

void TmavArcIBStorage::RelinkManager() {
  if (WriteDataCount == 0 || !RegisteredWithManager || getConfigStorage()->getSyncIsBuild()) return;
  if ((Manager && !Manager->Lost()) || ManagerLinking) return;
  // The lost link stays for the ping until a new one is made.
  StartManager("");
}

void TmavArcIBStorage::ArmRelink() {
  if (RelinkAlarmId == -1)
    mav::GlobalListTimerAlarm().AddAlarm(
        0, [this](mav::TDateTime) { RelinkManager(); }, RelinkAlarmId);
}

void TmavArcIBStorage::LeaveManager() {
  // Kept, never destroyed at exit: its objects' destructors would run the link's code.
  static auto* left = mav::Keep(new std::vector<std::shared_ptr<void>>);
  // Nor does a writer that is going try for a manager again.
  RegisteredWithManager = false;
  if (ManagerPending) {
    ManagerInterest.reset();
    ManagerLinking = false;
    left->push_back(std::move(ManagerPending));
  }
  if (!Manager) return;
  Manager->SetOnLost(nullptr);
  left->push_back(std::move(Manager));
}

void TmavArcIBStorage::PingStartWrite(mav::TDateTime FireTime) {
  if (WriteDataCount == 0) return;
  int year, month, day, hour, minute, second, msec;
  mav::DecodeDateTime(FireTime, year, month, day, hour, minute, second, msec);
  if (getConfigStorage()->getSyncIsBuild()) {
    // A storage of another computer keeps no journal here: its ping ends.
    if (!syncIsBuild() || !RegisteredWithManager) return;
    // Nothing tells a journalled writer that its manager went, or ended before it took the
    // replication: it is handed over again at every ping, and a manager that has it keeps it (a
    // writer whose server name is not judged yet hands it over once it is).
    if (SyncJudgeName.empty()) StartManager(PathWithSeparator(mavArcSplitServerName(DM->IBDatabase.Name()).Path));
  } else if (hour == 0 && RegisteredWithManager) {
    // A manager that was gone, or down when writing started, learns of the writer again. The ping's
    // answer is waited for by the event loop: a manager that fails it is lost, and had anew.
    if (!Manager || Manager->Lost() || Manager->SendPing() < 0) StartManager("");
  }
  mav::GlobalListTimerAlarm().AddAlarm(static_cast<int>(kPingInterval),
                                       [this](mav::TDateTime fireTime) { PingStartWrite(fireTime); }, PingAlarmId);
}

void TmavArcIBStorage::ArmSyncJudge() {
  if (SyncJudgeAlarmId == -1)
    mav::GlobalListTimerAlarm().AddAlarm(
        kSyncJudgeInterval, [this](mav::TDateTime) { JudgeSyncAgain(false); }, SyncJudgeAlarmId);
}

void TmavArcIBStorage::JudgeSyncAgain(bool Final) {
  if (SyncJudgeName.empty()) return;
  const TmavArcServerName server = mavArcSplitServerName(SyncJudgeName);
  // At the end the answer is waited for, within the bound an opening waits for a name.
  const std::optional<bool> here =
      Final ? server.AwaitOnThisComputer(mavArcOpenLookupWaitMs) : server.JudgeOnThisComputer(true);
  if (!here && !Final) {
    ArmSyncJudge();
    return;
  }
  const std::string name = std::move(SyncJudgeName);
  SyncJudgeName.clear();
  mav::GlobalListTimerAlarm().DeleteAlarm(SyncJudgeAlarmId);
  if (!SwapData || !SwapData->IsHeld()) return;
  const int held = SwapData->getHeldCount(), dropped = SwapData->getHeldDropped();
  if (here != true) {
    // Another computer's storage keeps no journal here; one still not answered at the stop loses
    // what it held.
    setSwapData(nullptr);
    if (!here)
      RecordLoss(
          "Журнал синхронизации не записан: имя сервера \"" + server.Host +
          "\" не получило ответа до конца записи; записей не попало в журнал: " + std::to_string(held + dropped));
    if (!Final && RegisteredWithManager) StartManager("");
    return;
  }
  try {
    SwapData->Settle(mavArcGetSyncDir(name, GuidProgram));
  } catch (const std::exception& e) {
    setSwapData(nullptr);
    RecordError(std::string("Журнал синхронизации не ведётся: ") + e.what());
    return;
  }
  // The session so far is in the journal: the replication reaches it from its first row.
  AddLogMessage(className(),
                "Сервер \"" + server.Host + "\" оказался этим компьютером после начала записи: журнал синхронизации " +
                    "ведётся с начала записи" +
                    (dropped > 0 ? "; записей не попало в журнал: " + std::to_string(dropped) : std::string()),
                dropped > 0);
  if (RegisteredWithManager && !Destroying) StartManager(PathWithSeparator(server.Path));
}

void TmavArcIBStorage::RecordLoss(const std::string& Text) {
  LastErrorMessage = Text;
  // A loss is told somewhere also when the storage's log table is out of reach.
  if (!AddLogMessage(className(), Text, true))
    mav::log::Process().Write(mav::log::Level::Error, className() + ": " + Text);
}

void TmavArcIBStorage::DropCarriedWrites(const std::string& Message) {
  if (CarriedWrites.empty()) return;
  int left = 0;
  for (const auto& [key, carried] : CarriedWrites) left += carried->Count();
  CarriedWrites.clear();
  RecordLoss(Message + std::to_string(left));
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
    // A server name answered by now, or within the bound, still gets the session's journal.
    JudgeSyncAgain(true);
    --WriteDataCount;
    DropCarriedWrites("При остановке записи не записаны данные архивов, ожидавшие восстановления связи: ");
    ListWriteTasks.reset();
    mav::GlobalListTimerAlarm().DeleteAlarm(PingAlarmId);
    DropManagerPending();
    if (Manager) {
      // Not waited for: the link lives on until the manager answers.
      Manager->SetOnLost(nullptr);
      if (!getConfigStorage()->getSyncIsBuild())
        Manager->SendStop(GuidProgram, PathWithSeparator(DM->IBDatabase.Name()));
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
