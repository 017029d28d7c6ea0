#include "collector/read_remote.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/general_helpers.h"
#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "catalogue/read_config_stg.h"
#include "catalogue/read_last.h"
#include "catalogue/type_arc_book.h"
#include "collector/config_program_server.h"
#include "collector/read_context.h"
#include "collector/read_saver.h"
#include "platform/clock.h"
#include "storage/ib_storage.h"

namespace mavArc {

using mav::TDateTime;

namespace {

TmavArcIBStorage* Storage() { return TmavArcReadContext::Exists() ? TmavArcReadContext::Current().Storage : nullptr; }

bool HasPeriod(uint8_t kind) { return kind == taPeriodicAnalog || kind == taPeriodicCounter; }

// The fewest bytes a records entry takes: time, task, an empty code and the flag.
constexpr int64_t kMinRecordEntry = 8 + 1 + 2 + 1;

std::unique_ptr<TmavArcListNetPar> BuildList(TmavArcReadConfigStgArc& config) {
  auto list = std::make_unique<TmavArcListNetPar>();
  auto* pars = config.getListReadConfigStgPar();
  for (int i = 0; i < pars->getCount(); ++i) list->Add(new TmavArcNetPar(pars->Get(i)->IdTask, pars->Get(i)->Code));
  return list;
}

TmavArcReadArcStg* NewArc(uint8_t kind, TmavArcEnumTypePeriod typePeriod, int32_t period, const std::string& periodRead,
                          TmavArcReadServerStg* server, int32_t id, std::unique_ptr<TmavArcListNetPar> list,
                          bool active) {
  switch (kind) {
    case taPeriodicAnalog:
      return new TmavArcReadPeriodicAnalogArcStg(kind, typePeriod, period, periodRead, server, id, std::move(list), active);
    case taPeriodicCounter:
      return new TmavArcReadPeriodicCounterArcStg(kind, typePeriod, period, periodRead, server, id, std::move(list), active);
    case taEvent:
      return new TmavArcReadEventArcStg(kind, tpNone, 0, periodRead, server, id, std::move(list), active);
    case taNoPeriodicAnalog:
      return new TmavArcReadNoPeriodicAnalogArcStg(kind, tpNone, 0, periodRead, server, id, std::move(list), active);
    case taNoPeriodicCounter:
      return new TmavArcReadNoPeriodicCounterArcStg(kind, tpNone, 0, periodRead, server, id, std::move(list), active);
    default:
      return nullptr;
  }
}

//! The local storage's archive for a read archive: made when the storage has none of that kind and
//! period; an archive the storage already has keeps its own settings.
void EnsureLocalArchive(uint8_t kind, TmavArcEnumTypePeriod typePeriod, int32_t period) {
  auto* storage = Storage();
  if (!storage) return;
  const auto type = TypeArcOfNumberChecked(kind);
  if (HasPeriod(kind)) {
    auto* book = storage->getListPeriodicArc();
    if (!book->GetArcOverTypeAndPeriod(type, typePeriod, period))
      book->AddToStorage("", type, typePeriod, period, 0, 0, false, 5, "", 300, false, false, tprDay);
  } else {
    auto* book = storage->getListNoPeriodicArc();
    if (!book->GetArcOverType(type)) book->AddToStorage("", type, 0, false, 5, "", false, false, tprDay);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// System

TmavArcReadSystemStg::TmavArcReadSystemStg() { Name = "Архивы удаленного хранилища"; }

void TmavArcReadSystemStg::LoadConfig() {
  MarkAllRemoved();
  if (auto* storage = Storage()) {
    auto* sources = storage->getListReadConfigStg();
    for (int s = sources->getCount() - 1; s >= 0; --s) {
      auto* source = sources->Get(s);
      auto* arcs = source->getListReadConfigStgArc();
      for (int a = arcs->getCount() - 1; a >= 0; --a) {
        auto* config = arcs->Get(a);
        auto list = BuildList(*config);
        if (list->getCount() == 0) continue;
        TmavArcReadServerStg* server = nullptr;
        for (int i = getCount() - 1; i >= 0 && !server; --i) {
          auto* candidate = static_cast<TmavArcReadServerStg*>(Get(i));
          if (candidate->LADest == source->La && candidate->Alias == source->Alias) server = candidate;
        }
        if (!server) {
          server = new TmavArcReadServerStg(this, source->La, source->Alias, source->PrefixNamePar, source->Id);
          Add(server);
        }
        server->RemoveMark = false;
        const uint8_t kind = config->TypeArc;
        const auto typePeriod = HasPeriod(kind) ? config->TypePeriod : tpNone;
        const int32_t period = HasPeriod(kind) ? config->Period : 0;
        if (auto* arc = server->FindArc(kind, typePeriod, period)) {
          arc->RemoveMark = false;
          arc->SetPeriodRead(config->getPeriodRead());
          arc->IdConfig = config->Id;
          arc->IdConfigStg = source->Id;
          arc->PrefixNamePar = source->PrefixNamePar;
          arc->SetList(std::move(list));
          arc->SetActive(config->Active);
          arc->Changed(false);
          continue;
        }
        auto* arc = NewArc(kind, typePeriod, period, config->getPeriodRead(), server, config->Id, std::move(list),
                           config->Active);
        if (!arc) continue;
        arc->IdConfigStg = source->Id;
        arc->PrefixNamePar = source->PrefixNamePar;
        EnsureLocalArchive(kind, typePeriod, period);
        server->Add(arc);
      }
    }
  }
  DeleteMarked();
  Changed(true);
  for (int i = 0; i < getCount(); ++i) Get(i)->Start("");
}

// ---------------------------------------------------------------------------------------------
// Server

TmavArcReadServerStg::TmavArcReadServerStg(TmavArcReadSystem* system, int32_t LADest, std::string Alias,
                                           std::string PrefixNamePar, int32_t IdConfigStg)
    : TmavArcReadServer(system, LADest, 0, mavArcStgServerClass),
      Alias(std::move(Alias)),
      IdConfigStg(IdConfigStg),
      PrefixNamePar(std::move(PrefixNamePar)) {}

TmavArcReadArcStg* TmavArcReadServerStg::GetArcStg(int index) const {
  return static_cast<TmavArcReadArcStg*>(Get(index));
}

TmavArcReadArcStg* TmavArcReadServerStg::FindArc(uint8_t kind, TmavArcEnumTypePeriod typePeriod, int32_t period) {
  for (int i = 0; i < getCount(); ++i) {
    auto* arc = GetArcStg(i);
    if (arc->Kind == kind && arc->TypePeriod == typePeriod && arc->Period == period) return arc;
  }
  return nullptr;
}

void TmavArcReadServerStg::GetConnectData(std::vector<uint8_t>& data) {
  data = mavArcStgConnectData(mav::GetComputerNameA(), Alias);
}

void TmavArcReadServerStg::HandleConnectAnswer(const uint8_t* data, int32_t length) {
  TmavArcReadNetData answer(0, data, static_cast<uint32_t>(length), false);
  const auto result = mavArcStgReadConnectAnswer(answer);
  RemoteComputerName = result.ComputerName;
  const std::string where = "хранилищу с псевдонимом \"" + Alias + "\" на компьютере \"" + RemoteComputerName + "\"";
  if (!result.Connected) {
    AddHistoryState("Невозможно установить соединение к " + where, false, true);
    // Nothing is asked over this session; it ends, and the next read time tries again.
    if (Client->IsConnected()) Client->EndExchange();
    return;
  }
  AddMessage("Установлено соединение к " + where);
  // Names are confirmed again. Reading resumes where the last session left each parameter: what
  // it received may still wait in the storage's write cache, its marks behind it.
  for (int i = getCount() - 1; i >= 0; --i) {
    auto& list = GetArcStg(i)->getList();
    for (int k = 0; k < list.getCount(); ++k) list.Get(k)->NameState = 0;
  }
  for (int i = getCount() - 1; i >= 0; --i) GetArcStg(i)->SendNamesRequest();
}

TDateTime TmavArcReadServerStg::TimeFromNode(TDateTime t, TmavArcEnumTypePeriod typePeriod) {
  return ShiftDateTimeToDateTime(t, typePeriod, true);
}
TDateTime TmavArcReadServerStg::TimeFromStorage(TDateTime t, TmavArcEnumTypePeriod typePeriod) {
  return ShiftDateTimeToDateTime(t, typePeriod, true);
}
TDateTime TmavArcReadServerStg::TimeToNode(TDateTime t, TmavArcEnumTypePeriod typePeriod) {
  return DateTimeToShiftDateTime(t, typePeriod, true);
}
TDateTime TmavArcReadServerStg::TimeToStorage(TDateTime t, TmavArcEnumTypePeriod typePeriod) {
  return DateTimeToShiftDateTime(t, typePeriod, true);
}

void TmavArcReadServerStg::ReadAnswer(TmavArcReadNetData& reply) {
  const auto head = mavArcStgReadReplyHead(reply);
  auto* arc = FindArc(head.Kind, head.TypePeriod, head.Period);
  // Its archive went with a reload while the request travelled: nothing to take it.
  if (!arc && AnswersGone()) return;
  if (!arc) {
    AddHistoryState("Получены данные на не поддерживаемый архив", true, true);
    return;
  }
  if (!arc->TakeAnswer()) return;
  if (head.Command == mavArcStgCommandNames) {
    arc->ReadNames(reply);
    return;
  }
  if (head.Command != mavArcStgCommandRecords) {
    char text[64];
    std::snprintf(text, sizeof text, "Неизвестный код команды : 0x%02X", head.Command);
    AddHistoryState(text, true, true);
    return;
  }
  const int count = reply.ReadWord();
  // A reply goes in whole or not at all: without room in the write cache nothing of it is taken,
  // and the same request goes again once there is room.
  TmavArcReadRoom room(arc, count);
  if (!room) return;
  auto* archive = arc->GetArchive();
  mavArcReadStartTransaction(archive);
  bool more = false;
  try {
    more = arc->ReadRecords(reply, count);
  } catch (const TmavArcReadMarkError& e) {
    // A mark that could not be written: its records go back with it.
    mavArcReadRollback(archive);
    arc->ReadAgainFromMarks("Ошибка записи отметки последнего вычитывания: \"" + std::string(e.what()) + "\"");
    return;
  } catch (...) {
    // Failed while its records were handed over. Written at once, they go back with their marks
    // (a mark kept stands at the time of the last record kept, which the gateway serves again),
    // and reading resumes at the stored marks; in the write cache they go in with their marks,
    // where reading resumes.
    mavArcReadRollback(archive);
    if (auto* storage = Storage(); !storage || !storage->IsAsyncWriteData) arc->ForgetPosition();
    throw;
  }
  std::string error;
  if (!mavArcReadCommit(archive, error)) {
    arc->ReadAgainFromMarks("Ошибка фиксации данных в хранилище: \"" + error + "\"");
    return;
  }
  if (more) arc->ReadNow(0);
}

// ---------------------------------------------------------------------------------------------
// Archive

TmavArcReadArcStg::TmavArcReadArcStg(uint8_t Kind, TmavArcEnumTypePeriod TypePeriod, int32_t Period,
                                     const std::string& PeriodRead, TmavArcReadServerStg* Server, int32_t IdConfig,
                                     std::unique_ptr<TmavArcListNetPar> List, bool Active)
    : TmavArcReadArc(TypePeriod, Period, PeriodRead, Server, IdConfig, Active),
      Kind(Kind),
      IdConfigStg(Server ? Server->IdConfigStg : 0),
      PrefixNamePar(Server ? Server->PrefixNamePar : ""),
      List(List ? std::move(List) : std::make_unique<TmavArcListNetPar>()) {}

TmavArcReadConfigStgArc* TmavArcReadArcStg::GetConfig() {
  auto* storage = Storage();
  if (!storage) return nullptr;
  auto* source = storage->getListReadConfigStg()->GetReadConfigStgOverId(IdConfigStg);
  return source ? source->getListReadConfigStgArc()->GetReadConfigStgArcOverId(IdConfig) : nullptr;
}

TmavArcReadConfigStgPar* TmavArcReadArcStg::GetConfigPar(const TmavArcNetPar& par) {
  auto* config = GetConfig();
  return config ? config->getListReadConfigStgPar()->GetReadConfigStgParOverCodeAndIdTask(par.Code, par.Task) : nullptr;
}

TmavArcBase* TmavArcReadArcStg::GetArchive() {
  auto* storage = Storage();
  if (!storage) return nullptr;
  const auto type = GetTypeArc();
  if (TypePeriod != tpNone) return storage->getListPeriodicArc()->GetArcOverTypeAndPeriod(type, TypePeriod, Period);
  return storage->getListNoPeriodicArc()->GetArcOverType(type);
}

TDateTime TmavArcReadArcStg::GetFirstReadTime() { return GetFirstReadTimeOf(GetTypeArc(), TypePeriod, Period); }

TDateTime TmavArcReadArcStg::GetLastRecordTime() {
  auto* config = GetConfig();
  auto* storage = Storage();
  if (!config || !storage) return 0;
  auto* pars = config->getListReadConfigStgPar();
  if (pars->getCount() == 0) return 0;
  auto* marks = storage->getListReadLastStg();
  TDateTime earliest = 0;
  for (int i = 0; i < pars->getCount(); ++i) {
    auto* mark = marks->GetReadLastStgOverIdReadConfigStgPar(pars->Get(i)->Id);
    if (!mark) return 0;
    if (i == 0 || mark->LastDateTime < earliest) earliest = mark->LastDateTime;
  }
  return earliest;
}

void TmavArcReadArcStg::SetLastReadTime(TDateTime t) {
  t = Server->TimeFromStorage(t, TypePeriod);
  // The marks rule again from now on.
  for (int i = 0; i < List->getCount(); ++i) List->Get(i)->ResumeTime = 0;
  auto* config = GetConfig();
  auto* storage = Storage();
  if (!config || !storage) return;
  auto* pars = config->getListReadConfigStgPar();
  for (int i = 0; i < pars->getCount(); ++i) storage->getListReadLastStg()->AddToStorage(pars->Get(i)->Id, t, nullptr);
}

void TmavArcReadArcStg::ForgetPosition() {
  ResumeTime = 0;
  for (int i = 0; i < List->getCount(); ++i) List->Get(i)->ResumeTime = 0;
  TmavArcReadArc::ForgetPosition();
}

void TmavArcReadArcStg::ReadAgainFromMarks(const std::string& why) {
  // Every parameter is asked again, not only those a cut left unfinished.
  List->ResetLastFlags();
  ReadAgainFromMark(why);
}

void TmavArcReadArcStg::SetSelectiveRead(bool value) {
  ResumeTime = 0;
  for (int i = 0; i < List->getCount(); ++i) List->Get(i)->ResumeTime = 0;
  TmavArcReadArc::SetSelectiveRead(value);
}

void TmavArcReadArcStg::SaveActive() {
  if (auto* storage = Storage()) storage->getListReadConfigStg()->SetActiveReadConfigInStorage(IdConfig, Active);
}

std::string TmavArcReadArcStg::GetName() {
  return Server->GetName() + " TypeArc=" + GetStringEnumTypeArc(GetTypeArc()) +
         " PeriodArc=" + mavArcGetStrPeriod(TypePeriod, Period) + " PeriodRead=" + GetPeriodRead();
}

std::string TmavArcReadArcStg::GetKindText() {
  auto* storage = Storage();
  return storage ? storage->getListTypeArc()->GetNameTypeArc(GetTypeArc()) : "";
}

std::string TmavArcReadPeriodicArcStg::GetKindText() {
  std::string period = mavArcGetStrPeriod(TypePeriod, Period);
  if (period.empty() || period == mavArcStrNotSet) period = "???";
  return TmavArcReadArcStg::GetKindText() + " c периодом " + period;
}

void TmavArcReadArcStg::SendNamesRequest() {
  const auto packet = mavArcStgNamesRequest(Kind, *List);
  if (packet.empty()) {
    // At once rather than through an alarm: the records request must be queued before the
    // names reply's handler returns, or the emptied queue ends the exchange first.
    ReadNow(mav::Now());
    return;
  }
  // The archive is found again when the answer comes: a reload may have replaced it meanwhile.
  auto* server = getServerStg();
  const uint8_t kind = Kind;
  const auto typePeriod = TypePeriod;
  const int32_t period = Period;
  server->SendRequest(0, packet.data(), static_cast<int32_t>(packet.size()),
                      [server, kind, typePeriod, period](TmavArcReadNetData& answer) {
                        auto* arc = server->FindArc(kind, typePeriod, period);
                        if (arc && arc->TakeAnswer()) arc->ReadNames(answer);
                      },
                      {NamesRequest = NewRequest()});
  AddMessage("Инициализация: запрос имен параметров...");
}

void TmavArcReadArcStg::ReadNames(TmavArcReadNetData& reply) {
  auto* storage = Storage();
  bool progress = false;
  while (!reply.IsEnd()) {
    const auto entry = mavArcStgReadNameEntry(reply);
    auto* par = List->GetNetParOverCodeAndTask(entry.Code, entry.Task);
    if (!par) {
      AddError("Получен незапрашиваемй параметр", false, false);
      continue;
    }
    if (par->NameState == 0) progress = true;
    if (entry.Name.empty()) {
      AddWarning("Запрашиваемый параметр с кодом " + entry.Code + " не создан в удаленном хранилище", false);
      par->NameState = 2;
      continue;
    }
    const std::string name = PrefixNamePar + entry.Name;
    const std::string code = mavArcStgLocalCode(Server->LADest, par->Task, par->Code);
    TmavArcPar* local = storage ? storage->getListPar()->AddToStorage(name, code, mavArcStgLocalTask, 0, 0, 0, false, "")
                                : nullptr;
    if (!local) {
      AddError("Ошибка добавления параметра в хранилище с именем \"" + name + "\" и кодом \"" + code + "\"", false,
               false);
      par->NameState = 3;
    } else {
      par->NameState = 1;
    }
  }
  if (!progress) {
    // The gateway answered none of the names asked: they are taken as missing rather than asked
    // for ever.
    for (int i = List->getCount() - 1; i >= 0; --i) {
      auto* par = List->Get(i);
      if (par->NameState != 0) continue;
      AddWarning("Запрашиваемый параметр с кодом " + par->Code + " не создан в удаленном хранилище", false);
      par->NameState = 2;
    }
  }
  SendNamesRequest();
}

void TmavArcReadArcStg::ReadNow(TDateTime fireTime) {
  if (!Active || !Reading) return;
  // Names on their way: their reply asks for the records, with the names it confirms. A records
  // request now would leave those names unconfirmed for the session.
  if (RequestNumber == NamesRequest && HasRequestOnItsWay()) return;
  if (!GetConfig()) {
    AddHistoryState("Нет конфигурации вычитывания архива", true, true);
    return;
  }
  if (!IsReadNeeded(fireTime)) {
    AddMessage("В текущее время сетевой обмен не требуется");
    ScheduleNextRead();
    return;
  }
  auto* marks = Storage() ? Storage()->getListReadLastStg() : nullptr;
  TmavArcStgRecordsRequest request(Kind, TypePeriod, Period);
  for (int i = List->getCount() - 1; i >= 0; --i) {
    auto* par = List->Get(i);
    if (par->NameState != 1) continue;
    if (par->LastFlag != mavArcStgFlagNone && par->LastFlag != mavArcStgFlagClosed && par->LastFlag != mavArcStgFlagRecord)
      continue;
    // A parameter no longer configured has no mark to resume from: it waits for the next load.
    auto* configPar = GetConfigPar(*par);
    if (!configPar) continue;
    TDateTime start = 0;
    if (par->ResumeTime != 0 && par->ResumeSelective == Selective) {
      // Where the last reply of this session left it (its mark may still wait for its records).
      start = par->ResumeTime;
    } else if (Selective) {
      start = Server->TimeFromStorage(ReadConfig().SelectiveFrom, TypePeriod);
    } else {
      auto* mark = marks ? marks->GetReadLastStgOverIdReadConfigStgPar(configPar->Id) : nullptr;
      start = mark ? mark->LastDateTime : GetFirstReadTime();
    }
    AdjustReadStart(start);
    request.Add(start, par->Task, par->Code);
    if (request.IsFull()) break;
  }
  if (request.Count() == 0) {
    List->ResetLastFlags();
    ScheduleNextRead();
    return;
  }
  const auto packet = request.Finish();
  auto* server = getServerStg();
  server->SendRequest(0, packet.data(), static_cast<int32_t>(packet.size()),
                      [server](TmavArcReadNetData& answer) { server->ReadAnswer(answer); }, {NewRequest()});
  AddMessage("Запрос данных из " + std::to_string(request.Count()) + " параметров. Сетевой обмен...");
}

bool TmavArcReadArcStg::ReadRecords(TmavArcReadNetData& reply, int count) {
  // The reply is read whole before any of it goes to the storage: the mark of a parameter stands
  // at its last record's time, which the gateway serves again, so a reply that breaks off keeps
  // nothing and its parameters are asked again from where they stood.
  std::vector<TmavArcStgRecordEntry> entries;
  entries.reserve(static_cast<size_t>(std::min<int64_t>(count, reply.BytesLeft() / kMinRecordEntry)));
  for (int k = 0; k < count; ++k) entries.push_back(mavArcStgReadRecordEntry(reply, Kind));
  FamilyFlag = count > 0;
  Answered = true;
  int data = 0;
  bool progress = false;
  for (const auto& entry : entries) {
    auto* par = List->GetNetParOverCodeAndTask(entry.Code, entry.Task);
    if (par) par->LastFlag = entry.Flag;
    if (entry.Flag == mavArcStgFlagClosed || entry.Flag == mavArcStgFlagNoMore) {
      if (!par) continue;
      if (entry.Flag == mavArcStgFlagNoMore || entry.Time != par->ResumeTime) progress = true;
      MoveResumePoint(par, entry.Time);
    } else if (entry.Flag == mavArcStgFlagRecord) {
      if (!par) {
        AddWarning("Получены данные на незапрашиваемый параметр с кодом " + entry.Code, false);
        continue;
      }
      // The gateway serves from a start on, that time included: the point moves to a record's time
      // before the record (every earlier one is written), never between records of one time.
      if (entry.Time != par->ResumeTime) MoveResumePoint(par, entry.Time);
      WriteRecord(mavArcStgLocalCode(Server->LADest, par->Task, par->Code), entry);
      ++data;
      progress = true;
    }
  }
  if (data > 0)
    AddMessage("Получено " + std::to_string(data) + " записей данных и " + std::to_string(count - data) + " служебных");
  else if (count > 0)
    AddMessage("Получено " + std::to_string(count) + " служебных записей");
  else
    AddWarning("Данных не получено", false);
  if (!progress) {
    // Nothing moved: asking the same again would only bring the same reply.
    List->ResetLastFlags();
    if (Reading) ScheduleNextRead();
    return false;
  }
  // The parameters not yet finished are asked again at once, once these records are committed.
  return true;
}

void TmavArcReadArcStg::MoveResumePoint(TmavArcNetPar* par, TDateTime t) {
  ResumeTime = t;
  par->ResumeTime = t;
  par->ResumeSelective = Selective;
  if (IdConfig == 0 || Selective || !Reading || !GetConfig()) return;
  auto* configPar = GetConfigPar(*par);
  if (!configPar) return;
  const int32_t id = configPar->Id;
  // Stored with the records before it, in their transaction: a failed write undoes them too.
  mavArcReadSaveMark(this, [storage = Storage(), id, t](TmavArcBase* archive) {
    // The storage the archive belongs to, when the mark goes with records.
    auto* target = archive ? archive->getStorage() : storage;
    if (target)
      mavArcReadWriteMark(archive, "mavReadConfigStgPar", id, [&] {
        mavArcReadCheckMarkWritten(target->getListReadLastStg()->AddToStorage(id, t, archive),
                                   target->LastErrorMessage);
      });
  }, id);
}

void TmavArcReadPeriodicAnalogArcStg::WriteRecord(const std::string& localCode, const TmavArcStgRecordEntry& entry) {
  mavArcReadAddPeriodicAnalog(this, localCode, mavArcStgLocalTask, entry.Time, entry.Value, entry.Mark);
}

void TmavArcReadPeriodicCounterArcStg::WriteRecord(const std::string& localCode, const TmavArcStgRecordEntry& entry) {
  mavArcReadAddPeriodicCounter(this, localCode, mavArcStgLocalTask, entry.Time, entry.Counter, entry.Mark);
}

void TmavArcReadNoPeriodicAnalogArcStg::WriteRecord(const std::string& localCode, const TmavArcStgRecordEntry& entry) {
  mavArcReadAddNoPeriodicAnalog(this, localCode, mavArcStgLocalTask, entry.Time, entry.Value,
                                TmavOPCQuality(entry.Mark));
}

void TmavArcReadNoPeriodicCounterArcStg::WriteRecord(const std::string& localCode,
                                                     const TmavArcStgRecordEntry& entry) {
  mavArcReadAddNoPeriodicCounter(this, localCode, mavArcStgLocalTask, entry.Time, entry.Counter,
                                 TmavOPCQuality(entry.Mark));
}

void TmavArcReadEventArcStg::WriteRecord(const std::string& localCode, const TmavArcStgRecordEntry& entry) {
  mavArcReadAddEvent(this, localCode, mavArcStgLocalTask, entry.Time, entry.State, TmavOPCQuality(entry.Mark));
}

}  // namespace mavArc
