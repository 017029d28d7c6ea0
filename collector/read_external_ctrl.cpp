#include "collector/read_external_ctrl.h"

#include <cstring>

#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/read_configs.h"
#include "catalogue/read_last.h"
#include "collector/config_program_server.h"
#include "collector/read_context.h"
#include "collector/read_saver.h"
#include "storage/ib_storage.h"

namespace mavArc {

using mav::TDateTime;

namespace {

TmavArcIBStorage* Storage() { return TmavArcReadContext::Current().Storage; }

TmavArcReadLastExt2* MarkOf(int32_t id) {
  auto* storage = Storage();
  return storage && id != 0 ? storage->getListReadLastExt2()->GetReadLastExt2OverIdReadConfigExt2(id) : nullptr;
}

std::string KeyTextOf(int32_t key) { return " и ключем \"" + std::to_string(key) + "\""; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// System

TmavArcReadSystemExt2::TmavArcReadSystemExt2() { Name = "Внешние архивы Телвара"; }

void TmavArcReadSystemExt2::LoadConfig() {
  MarkAllRemoved();
  if (auto* storage = Storage()) {
    auto* book = storage->getListReadConfigExt2();
    for (int i = 0; i < book->getCount(); ++i) {
      auto* item = book->Get(i);
      auto list = std::make_unique<TmavArcListInt>(true);
      auto* pars = item->getListReadConfigExt2Par();
      for (int k = 0; k < pars->getCount(); ++k) list->Add(new int(pars->Get(k)->NPar));
      AddArc(item->La, item->TypeArc, item->InstN, item->NArc, item->NDevice, item->TypePeriod, item->Period,
             item->getPeriodRead(), item->ServerClass, item->Id, std::move(list), item->Active);
    }
  }
  DeleteMarked();
  Changed(true);
  for (int i = getCount() - 1; i >= 0; --i) Get(i)->Start("");
}

void TmavArcReadSystemExt2::AddArc(int32_t La, TmavArcEnumTypeArc TypeArc, int32_t InstN, int32_t NArc,
                                   int32_t NDevice, TmavArcEnumTypePeriod TypePeriod, int32_t Period,
                                   const std::string& PeriodRead, int32_t ServerClass, int32_t Id,
                                   std::unique_ptr<TmavArcListInt> ParList, bool Active) {
  if ((!ParList || ParList->getCount() == 0) && TypeArc != taEvent) return;
  auto* server = static_cast<TmavArcReadServerExt2*>(FindServer(La, InstN, ServerClass));
  if (server) {
    server->RemoveMark = false;
  } else {
    server = new TmavArcReadServerExt2(this, La, InstN, ServerClass);
    Add(server);
  }
  if (TypeArc == taEvent) TypePeriod = tpNone, Period = 0;
  if (auto* arc = server->FindArcForItem(TypeArc, NArc, NDevice, TypePeriod, Period)) {
    arc->RemoveMark = false;
    arc->SetPeriodRead(PeriodRead);
    arc->IdConfig = Id;
    arc->SetParList(std::move(ParList));
    arc->SetActive(Active);
    if (arc->ErrorMark) arc->Changed(false);
    return;
  }
  TmavArcReadArcExtBase* arc = nullptr;
  switch (TypeArc) {
    case taPeriodicAnalog:
      arc = new TmavArcReadPeriodicAnalogArcExt2(server, TypeArc, NArc, NDevice, TypePeriod, Period, PeriodRead, Id,
                                                 std::move(ParList), Active);
      break;
    case taPeriodicCounter:
      arc = new TmavArcReadPeriodicCounterArcExt2(server, TypeArc, NArc, NDevice, TypePeriod, Period, PeriodRead, Id,
                                                  std::move(ParList), Active);
      break;
    case taEvent:
      arc = new TmavArcReadEventArcExt2(server, TypeArc, NArc, NDevice, tpNone, 0, PeriodRead, Id, std::move(ParList),
                                        Active);
      break;
    default:
      return;
  }
  server->Add(arc);
}

// ---------------------------------------------------------------------------------------------
// Server

TDateTime TmavArcReadServerExt2::TimeFromNode(TDateTime t, TmavArcEnumTypePeriod typePeriod) {
  return ShiftDateTimeToDateTime(t, typePeriod, true);
}

TDateTime TmavArcReadServerExt2::TimeToNode(TDateTime t, TmavArcEnumTypePeriod typePeriod) {
  return DateTimeToShiftDateTime(t, typePeriod, true);
}

TDateTime TmavArcReadServerExt2::TimeFromStorage(TDateTime t, TmavArcEnumTypePeriod typePeriod) {
  return ShiftDateTimeToDateTime(t, typePeriod, true);
}

TDateTime TmavArcReadServerExt2::TimeToStorage(TDateTime t, TmavArcEnumTypePeriod typePeriod) {
  return DateTimeToShiftDateTime(t, typePeriod, true);
}

TmavArcReadArcExtBase* TmavArcReadServerExt2::FindArc(uint8_t kind, int32_t device, int32_t NArc,
                                                      TmavArcEnumTypePeriod typePeriod, int32_t period) {
  for (int i = 0; i < getCount(); ++i) {
    auto* arc = GetArcExt(i);
    if (arc->TypeArc != kind) continue;
    if (kind == taEvent) {
      if (arc->NArc == NArc) return arc;
    } else if (arc->NDevice == device && arc->TypePeriod == typePeriod && arc->Period == period) {
      return arc;
    }
  }
  return nullptr;
}

bool TmavArcReadServerExt2::ReadEntryHeader(TmavArcReadNetData& answer, TmavArcReadExtEntry& entry) {
  if (entry.Command == taEvent) {
    entry.NArc = answer.ReadByte();
    entry.Result = answer.ReadByte();
    entry.Count = answer.ReadWord();
    entry.Key = answer.ReadInt();
    entry.HasKey = true;
    // Event entries carry no time: controller time zero.
    entry.Time = PLC::BaseDateTime();
    entry.TypePeriod = tpNone;
    return true;
  }
  entry.Device = answer.ReadByte();
  entry.Result = answer.ReadByte();
  entry.Count = answer.ReadByte();
  entry.Time = mavArcReadExtTime(answer);
  entry.TypePeriod = PeriodCodeToType(answer.ReadByte());
  entry.Period = answer.ReadWord();
  return true;
}

bool TmavArcReadServerExt2::HandleFamilyResult(TmavArcReadArcExtBase* arc, const TmavArcReadExtEntry& entry,
                                               bool& endEarly) {
  if (entry.Result != 128) return false;
  arc->AddHistoryState("Ошибка в формате запроса данных", true, true);
  endEarly = true;
  return true;
}

std::string TmavArcReadServerExt2::KeyText(const TmavArcReadExtEntry& entry) const {
  return entry.HasKey ? KeyTextOf(entry.Key) : std::string();
}

// ---------------------------------------------------------------------------------------------
// Archives

void TmavArcReadArcExt2::SetSelectiveRead(bool value) {
  NextKey = 0;
  TmavArcReadArcExtBase::SetSelectiveRead(value);
}

bool TmavArcReadArcExt2::HasConfig() {
  auto* storage = Storage();
  return storage && storage->getListReadConfigExt2()->GetReadConfigExt2OverId(IdConfig) != nullptr;
}

std::function<void(TmavArcBase*)> TmavArcReadArcExt2::MarkWrite(int32_t id, TDateTime t, int32_t key) {
  return [storage = Storage(), id, t, key](TmavArcBase* archive) {
    // The storage the archive belongs to, when the mark goes with records.
    auto* target = archive ? archive->getStorage() : storage;
    if (!target) return;
    try {
      target->getListReadLastExt2()->AddToStorage(id, static_cast<uint32_t>(key), t, archive);
    } catch (const std::exception&) {
      // The position stays in memory; the next answer writes it again.
    }
  };
}

void TmavArcReadArcExt2::SetLastReadTime(TDateTime t) {
  auto* storage = Storage();
  if (!storage) return;
  t = Server->TimeFromStorage(t, TypePeriod);
  auto* book = storage->getListReadLastExt2();
  if (MarkOf(IdConfig))
    book->SetDateTimeLastRecordInStorage(IdConfig, t);
  else
    book->AddToStorage(IdConfig, 0, t, GetArchive());
  PositionSetByUser = true;
  // The next request starts from the mark just set, not from this run's position.
  FamilyFlag = false;
}

void TmavArcReadArcExt2::SaveActive() {
  if (auto* storage = Storage()) storage->getListReadConfigExt2()->SetActiveReadConfigInStorage(IdConfig, Active);
}

TDateTime TmavArcReadArcExt2::GetLastRecordTime() {
  // The mark may still wait for its records to be written.
  if (PositionKnown() && !IsSelectiveRead()) return NextTime;
  if (auto* mark = MarkOf(IdConfig)) return mark->LastDateTime;
  return GetFirstReadTime();
}

void TmavArcReadArcExt2::SaveLastRecordTime(TDateTime t) {
  if (auto* mark = MarkOf(IdConfig)) {
    mark->LastDateTime = t;
  } else if (IdConfig != 0 && Reading && !IsSelectiveRead()) {
    if (auto* storage = Storage()) storage->getListReadLastExt2()->AddToStorage(IdConfig, 0, t, GetArchive());
  }
}

TmavArcBase* TmavArcReadPeriodicArcExt2::GetArchive() {
  auto* storage = Storage();
  return storage ? storage->getListPeriodicArc()->GetArcOverTypeAndPeriod(TypeArc, TypePeriod, Period) : nullptr;
}

bool TmavArcReadPeriodicArcExt2::BuildRequest(TDateTime start, std::vector<uint8_t>& request) {
  return BuildPeriodicRequest(start, false, request);
}

void TmavArcReadPeriodicAnalogArcExt2::ReadRecords(TmavArcReadNetData& answer, uint32_t count, TDateTime t) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t npar = answer.ReadByte();
    const uint32_t bits = answer.ReadDWord();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    const uint8_t filling = answer.ReadByte();
    mavArcReadAddPeriodicAnalog(this, MakeParCode(npar, 0, "F"), 1, t, value, filling);
  }
  RecordsMessage(count, t);
}

void TmavArcReadPeriodicCounterArcExt2::ReadRecords(TmavArcReadNetData& answer, uint32_t count, TDateTime t) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t npar = answer.ReadByte();
    const uint32_t value = answer.ReadDWord();
    const uint8_t filling = answer.ReadByte();
    mavArcReadAddPeriodicCounter(this, MakeParCode(npar, 0, "F"), 1, t, value, filling);
  }
  RecordsMessage(count, t);
}

TmavArcBase* TmavArcReadNoPeriodicArcExt2::GetArchive() {
  auto* storage = Storage();
  return storage ? storage->getListNoPeriodicArc()->GetArcOverType(TypeArc) : nullptr;
}

TDateTime TmavArcReadNoPeriodicArcExt2::ChooseStart(std::string& keyText) {
  TDateTime start;
  if (IsSelectiveRead()) {
    RequestKey = NextKey;
    start = PositionKnown() ? GetFirstReadTime() : Server->TimeFromStorage(ReadConfig().SelectiveFrom, TypePeriod);
  } else if (PositionKnown()) {
    // This run's position: its mark may still wait for its records to be written.
    RequestKey = NextKey;
    start = RequestKey == 0 || PositionSetByUser ? NextTime : GetFirstReadTime();
  } else if (auto* mark = MarkOf(IdConfig)) {
    RequestKey = static_cast<int32_t>(mark->NextKey);
    start = RequestKey == 0 || PositionSetByUser ? mark->LastDateTime : GetFirstReadTime();
  } else {
    RequestKey = 0;
    start = GetFirstReadTime();
  }
  keyText = KeyTextOf(RequestKey);
  return start;
}

bool TmavArcReadNoPeriodicArcExt2::BuildRequest(TDateTime start, std::vector<uint8_t>& request) {
  if (NArc < 0 || NArc > 255) return false;
  request.clear();
  request.push_back(14);
  request.push_back(0);
  request.push_back(GetKindCode());
  request.push_back(static_cast<uint8_t>(NArc));
  const auto key = static_cast<uint32_t>(RequestKey);
  for (int i = 0; i < 4; ++i) request.push_back(static_cast<uint8_t>(key >> (8 * i)));
  mavArcReadExtPutTime(request, start);
  return true;
}

void TmavArcReadEventArcExt2::ReadRecords(TmavArcReadNetData& answer, uint32_t count, TDateTime t) {
  if (count != 0) PositionSetByUser = false;
  for (uint32_t i = 0; i < count; ++i) {
    const TDateTime time = mavArcReadExtTime(answer);
    const uint8_t device = answer.ReadByte();
    const uint8_t npar = answer.ReadByte();
    uint16_t state;
    TmavOPCQuality quality;
    mavArcReadExtSplitState(answer.ReadWord(), state, quality);
    mavArcReadAddEvent(this, MakeParCode(npar, device, "F"), 1, time, state, quality);
  }
  RecordsMessage(count, t);
}

}  // namespace mavArc
