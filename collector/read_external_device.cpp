#include "collector/read_external_device.h"

#include <algorithm>
#include <cstring>

#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/read_configs.h"
#include "catalogue/read_last.h"
#include "collector/read_context.h"
#include "collector/read_saver.h"
#include "storage/ib_storage.h"

namespace mavArc {

using mav::TDateTime;

namespace {

TmavArcIBStorage* Storage() { return TmavArcReadContext::Current().Storage; }

TmavArcReadLastExt* MarkOf(int32_t id) {
  auto* storage = Storage();
  return storage && id != 0 ? storage->getListReadLastExt()->GetReadLastExtOverIdReadConfigExt(id) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// System

TmavArcReadSystemExt::TmavArcReadSystemExt() { Name = "Архивы внешних устройств"; }

void TmavArcReadSystemExt::LoadConfig() {
  MarkAllRemoved();
  if (auto* storage = Storage()) {
    auto* book = storage->getListReadConfigExt();
    for (int i = 0; i < book->getCount(); ++i) {
      auto* item = book->Get(i);
      auto list = std::make_unique<TmavArcListInt>(true);
      auto* pars = item->getListReadConfigExtPar();
      for (int k = 0; k < pars->getCount(); ++k) list->Add(new int(pars->Get(k)->NPar));
      AddArc(item->La, item->TypeArc, item->InstN, item->NArc, item->NDevice, item->TypePeriod, item->Period,
             item->getPeriodRead(), item->ServerClass, item->Id, std::move(list), item->Active);
    }
  }
  DeleteMarked();
  Changed(true);
  for (int i = getCount() - 1; i >= 0; --i) Get(i)->Start("");
}

void TmavArcReadSystemExt::AddArc(int32_t La, TmavArcEnumTypeArc TypeArc, int32_t InstN, int32_t NArc, int32_t NDevice,
                                  TmavArcEnumTypePeriod TypePeriod, int32_t Period, const std::string& PeriodRead,
                                  int32_t ServerClass, int32_t Id, std::unique_ptr<TmavArcListInt> ParList,
                                  bool Active) {
  if (!ParList || ParList->getCount() == 0) return;
  auto* server = static_cast<TmavArcReadServerExt*>(FindServer(La, InstN, ServerClass));
  if (server) {
    server->RemoveMark = false;
  } else {
    server = new TmavArcReadServerExt(this, La, InstN, ServerClass);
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
      arc = new TmavArcReadPeriodicAnalogArcExt(server, TypeArc, NArc, NDevice, TypePeriod, Period, PeriodRead, Id,
                                                std::move(ParList), Active);
      break;
    case taPeriodicCounter:
      arc = new TmavArcReadPeriodicCounterArcExt(server, TypeArc, NArc, NDevice, TypePeriod, Period, PeriodRead, Id,
                                                 std::move(ParList), Active);
      break;
    case taEvent:
      arc = new TmavArcReadEventArcExt(server, TypeArc, NArc, NDevice, tpNone, 0, PeriodRead, Id, std::move(ParList),
                                       Active);
      break;
    default:
      return;
  }
  server->Add(arc);
}

// ---------------------------------------------------------------------------------------------
// Server

bool TmavArcReadServerExt::IsVersionSupported() { return RemoteVersion >= 1 && RemoteVersion <= 3; }

TDateTime TmavArcReadServerExt::TimeFromNode(TDateTime t, TmavArcEnumTypePeriod typePeriod) {
  return RemoteVersion <= 1 ? ShiftDateTimeToDateTime(t, typePeriod, true) : t;
}

TDateTime TmavArcReadServerExt::TimeToNode(TDateTime t, TmavArcEnumTypePeriod typePeriod) {
  return RemoteVersion <= 1 ? DateTimeToShiftDateTime(t, typePeriod, true) : t;
}

TDateTime TmavArcReadServerExt::TimeFromStorage(TDateTime t, TmavArcEnumTypePeriod typePeriod) {
  return RemoteVersion <= 1 ? t : ShiftDateTimeToDateTime(t, typePeriod, true);
}

TDateTime TmavArcReadServerExt::TimeToStorage(TDateTime t, TmavArcEnumTypePeriod typePeriod) {
  return RemoteVersion <= 1 ? t : DateTimeToShiftDateTime(t, typePeriod, true);
}

TmavArcReadArcExtBase* TmavArcReadServerExt::FindArc(uint8_t kind, int32_t device, int32_t NArc,
                                                     TmavArcEnumTypePeriod typePeriod, int32_t period) {
  const bool numbered = RemoteVersion >= 3;
  for (int i = 0; i < getCount(); ++i) {
    auto* arc = GetArcExt(i);
    if (arc->TypeArc != kind || arc->NDevice != device) continue;
    if (kind == taEvent) {
      if (arc->NArc == NArc) return arc;
    } else if ((!numbered || arc->NArc == NArc) && arc->TypePeriod == typePeriod && arc->Period == period) {
      return arc;
    }
  }
  return nullptr;
}

bool TmavArcReadServerExt::ReadEntryHeader(TmavArcReadNetData& answer, TmavArcReadExtEntry& entry) {
  entry.Device = answer.ReadByte();
  entry.Result = answer.ReadByte();
  if (entry.Result == 128) {
    AddHistoryState("Ошибка в формате запроса данных", true, true);
    return false;
  }
  entry.Count = answer.ReadByte();
  const TDateTime nodeTime = mavArcReadExtTime(answer, &EntryTimeZero);
  if (entry.Command == taEvent) {
    entry.NArc = answer.ReadByte();
    entry.TypePeriod = tpNone;
  } else {
    const uint8_t periodByte = answer.ReadByte();
    const uint8_t code = RemoteVersion >= 3 ? periodByte & 0x0F : periodByte;
    entry.NArc = RemoteVersion >= 3 ? periodByte >> 4 : 0;
    entry.TypePeriod = PeriodCodeToType(code);
    entry.Period = answer.ReadWord();
  }
  entry.Time = TimeFromNode(nodeTime, entry.TypePeriod);
  return true;
}

bool TmavArcReadServerExt::HandleFamilyResult(TmavArcReadArcExtBase* arc, const TmavArcReadExtEntry& entry, bool&) {
  switch (entry.Result) {
    case 130:
      arc->AddHistoryState("Нет запрашиваемого номера устройства", true, true);
      return true;
    case 131:
      arc->AddHistoryState("Ошибка устройства", true, true);
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Archives

bool TmavArcReadArcExt::HasConfig() {
  auto* storage = Storage();
  return storage && storage->getListReadConfigExt()->GetReadConfigExtOverId(IdConfig) != nullptr;
}

std::function<void(TmavArcBase*)> TmavArcReadArcExt::MarkWrite(int32_t id, TDateTime t, int32_t) {
  return [storage = Storage(), id, t](TmavArcBase* archive) {
    // The storage the archive belongs to, when the mark goes with records.
    auto* target = archive ? archive->getStorage() : storage;
    if (!target) return;
    try {
      target->getListReadLastExt()->AddToStorage(id, t, archive);
    } catch (const std::exception&) {
      // The position stays in memory; the next answer writes it again.
    }
  };
}

void TmavArcReadArcExt::SetLastReadTime(TDateTime t) {
  auto* storage = Storage();
  if (!storage) return;
  t = Server->TimeFromStorage(t, TypePeriod);
  auto* book = storage->getListReadLastExt();
  if (MarkOf(IdConfig))
    book->SetDateTimeLastRecordInStorage(IdConfig, t);
  else
    book->AddToStorage(IdConfig, t, GetArchive());
  // The next request starts from the time set, not from this run's position.
  FamilyFlag = false;
}

void TmavArcReadArcExt::SaveActive() {
  if (auto* storage = Storage()) storage->getListReadConfigExt()->SetActiveReadConfigInStorage(IdConfig, Active);
}

TDateTime TmavArcReadArcExt::GetLastRecordTime() {
  // The mark may still wait for its records to be written.
  if (PositionKnown() && !IsSelectiveRead()) return NextTime;
  if (auto* mark = MarkOf(IdConfig)) return mark->LastDateTime;
  return GetFirstReadTime();
}

void TmavArcReadArcExt::SaveLastRecordTime(TDateTime t) {
  if (auto* mark = MarkOf(IdConfig)) {
    mark->LastDateTime = t;
  } else if (IdConfig != 0 && Reading && !IsSelectiveRead()) {
    if (auto* storage = Storage()) storage->getListReadLastExt()->AddToStorage(IdConfig, t, GetArchive());
  }
}

TmavArcBase* TmavArcReadPeriodicArcExt::GetArchive() {
  auto* storage = Storage();
  return storage ? storage->getListPeriodicArc()->GetArcOverTypeAndPeriod(TypeArc, TypePeriod, Period) : nullptr;
}

bool TmavArcReadPeriodicArcExt::BuildRequest(TDateTime start, std::vector<uint8_t>& request) {
  return BuildPeriodicRequest(Server->TimeToNode(start, TypePeriod), GetRemoteVersion() >= 3, request);
}

void TmavArcReadPeriodicAnalogArcExt::ReadRecords(TmavArcReadNetData& answer, uint32_t count, TDateTime t) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t npar = answer.ReadByte();
    const uint32_t bits = answer.ReadDWord();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    const uint8_t filling = answer.ReadByte();
    mavArcReadAddPeriodicAnalog(this, MakeParCode(npar, 0, "D"), 1, t, value, filling);
  }
  RecordsMessage(count, t);
}

void TmavArcReadPeriodicCounterArcExt::ReadRecords(TmavArcReadNetData& answer, uint32_t count, TDateTime t) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t npar = answer.ReadByte();
    const uint32_t value = answer.ReadDWord();
    const uint8_t filling = answer.ReadByte();
    mavArcReadAddPeriodicCounter(this, MakeParCode(npar, 0, "D"), 1, t, value, filling);
  }
  RecordsMessage(count, t);
}

TmavArcBase* TmavArcReadNoPeriodicArcExt::GetArchive() {
  auto* storage = Storage();
  return storage ? storage->getListNoPeriodicArc()->GetArcOverType(TypeArc) : nullptr;
}

bool TmavArcReadNoPeriodicArcExt::BuildRequest(TDateTime start, std::vector<uint8_t>& request) {
  if (!ParsFitBytes() || NDevice < 0 || NDevice > 255 || NArc < 0 || NArc > 255) return false;
  const size_t length = 12 + static_cast<size_t>(ParList->getCount());
  request.clear();
  request.push_back(static_cast<uint8_t>(length));
  request.push_back(static_cast<uint8_t>(length >> 8));
  request.push_back(GetKindCode());
  request.push_back(static_cast<uint8_t>(NDevice));
  mavArcReadExtPutTime(request, Server->TimeToNode(start, tpNone));
  request.push_back(static_cast<uint8_t>(ParList->getCount()));
  request.push_back(static_cast<uint8_t>(NArc));
  AppendPars(request);
  return true;
}

void TmavArcReadEventArcExt::ReadRecords(TmavArcReadNetData& answer, uint32_t count, TDateTime t) {
  const bool ownTime = static_cast<TmavArcReadServerExt*>(Server)->EntryTimeZero;
  for (uint32_t i = 0; i < count; ++i) {
    TDateTime time = t;
    if (ownTime) {
      time = Server->TimeFromNode(mavArcReadExtTime(answer), tpNone);
      RecordsOwnTime = std::max(RecordsOwnTime, time);
    }
    const uint8_t npar = answer.ReadByte();
    uint16_t state;
    TmavOPCQuality quality;
    mavArcReadExtSplitState(answer.ReadWord(), state, quality);
    mavArcReadAddEvent(this, MakeParCode(npar, 0, "D"), 1, time, state, quality);
  }
  RecordsMessage(count, t);
}

}  // namespace mavArc
