#include "collector/read_external_device.h"

#include <algorithm>
#include <vector>

#include "catalogue/read_configs.h"
#include "catalogue/read_last.h"
#include "collector/read_external_common.h"
#include "collector/read_saver.h"
#include "storage/ib_storage.h"

namespace mavArc {

using mav::TDateTime;

namespace {

TmavArcIBStorage* Storage() { return mavArcReadExtStorage(); }

//! The family's books: marks carry a time.
struct TDeviceBooks {
  static constexpr const char* ConfigTable = "mavReadConfigExt";
  static auto* Configs(TmavArcIBStorage* storage) { return storage->getListReadConfigExt(); }
  static auto* Pars(TmavArcReadConfigExt* item) { return item->getListReadConfigExtPar(); }
  static auto* Marks(TmavArcIBStorage* storage) { return storage->getListReadLastExt(); }
  static auto* Mark(TmavArcIBStorage* storage, int32_t id) {
    return storage->getListReadLastExt()->GetReadLastExtOverIdReadConfigExt(id);
  }
  static int AddMark(TmavArcIBStorage* storage, int32_t id, int32_t, TDateTime t, TmavArcBase* archive) {
    return storage->getListReadLastExt()->AddToStorage(id, t, archive);
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// System

TmavArcReadSystemExt::TmavArcReadSystemExt() { Name = "Архивы внешних устройств"; }

void TmavArcReadSystemExt::LoadConfig() { mavArcReadExtLoadConfig<TDeviceBooks>(*this); }

void TmavArcReadSystemExt::AddArc(int32_t La, TmavArcEnumTypeArc TypeArc, int32_t InstN, int32_t NArc, int32_t NDevice,
                                  TmavArcEnumTypePeriod TypePeriod, int32_t Period, const std::string& PeriodRead,
                                  int32_t ServerClass, int32_t Id, std::unique_ptr<TmavArcListInt> ParList,
                                  bool Active) {
  if (!ParList || ParList->getCount() == 0) return;
  mavArcReadExtAddArc<TmavArcReadServerExt, TmavArcReadPeriodicAnalogArcExt, TmavArcReadPeriodicCounterArcExt,
                      TmavArcReadEventArcExt>(*this, La, TypeArc, InstN, NArc, NDevice, TypePeriod, Period, PeriodRead,
                                              ServerClass, Id, std::move(ParList), Active);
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
  // Below version 3 periodic archives that differ only in their numbers take their entries in turn.
  return PickArc([&](TmavArcReadArcExtBase& arc) {
    if (arc.TypeArc != kind || arc.NDevice != device) return false;
    if (kind == taEvent) return arc.NArc == NArc;
    return (!numbered || arc.NArc == NArc) && arc.TypePeriod == typePeriod && arc.Period == period;
  });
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

std::function<void(TmavArcBase*)> TmavArcReadArcExt::MarkWrite(int32_t id, TDateTime t, int32_t key) {
  return mavArcReadExtMarkWrite<TDeviceBooks>(id, t, key);
}

void TmavArcReadArcExt::SetLastReadTime(TDateTime t) { mavArcReadExtSetLastReadTime<TDeviceBooks>(*this, t); }

void TmavArcReadArcExt::SaveActive() {
  if (auto* storage = Storage()) storage->getListReadConfigExt()->SetActiveReadConfigInStorage(IdConfig, Active);
}

TDateTime TmavArcReadArcExt::GetLastRecordTime() { return mavArcReadExtLastRecordTime<TDeviceBooks>(*this); }

void TmavArcReadArcExt::SaveLastRecordTime(TDateTime t) { mavArcReadExtSaveLastRecordTime<TDeviceBooks>(*this, t); }

TmavArcBase* TmavArcReadPeriodicArcExt::GetArchive() { return PeriodicArchive(); }

bool TmavArcReadPeriodicArcExt::BuildRequest(TDateTime start, std::vector<uint8_t>& request) {
  return BuildPeriodicRequest(Server->TimeToNode(start, TypePeriod), GetRemoteVersion() >= 3, request);
}

void TmavArcReadPeriodicAnalogArcExt::ReadRecords(TmavArcReadNetData& answer, uint32_t count, TDateTime t) {
  ReadAnalogRecords(answer, count, t, "D");
}

void TmavArcReadPeriodicCounterArcExt::ReadRecords(TmavArcReadNetData& answer, uint32_t count, TDateTime t) {
  ReadCounterRecords(answer, count, t, "D");
}

TmavArcBase* TmavArcReadNoPeriodicArcExt::GetArchive() { return NoPeriodicArchive(); }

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
  struct Event {
    TDateTime Time;
    uint8_t NPar;
    uint16_t Word;
  };
  const bool ownTime = static_cast<TmavArcReadServerExt*>(Server)->EntryTimeZero;
  // The entry is read whole before any event of it goes to the storage: one that breaks off gives
  // none, and the archive asks again from its position.
  std::vector<Event> events;
  events.reserve(static_cast<size_t>(std::min<int64_t>(count, answer.BytesLeft() / (ownTime ? 9 : 3))));
  for (uint32_t i = 0; i < count; ++i) {
    Event& e = events.emplace_back();
    e.Time = ownTime ? Server->TimeFromNode(mavArcReadExtTime(answer), tpNone) : t;
    e.NPar = answer.ReadByte();
    e.Word = answer.ReadWord();
  }
  for (const auto& e : events) {
    if (ownTime) RecordsOwnTime = std::max(RecordsOwnTime, e.Time);
    uint16_t state;
    TmavOPCQuality quality;
    mavArcReadExtSplitState(e.Word, state, quality);
    mavArcReadAddEvent(this, MakeParCode(e.NPar, 0, "D"), 1, e.Time, state, quality);
  }
  RecordsMessage(count, t);
}

}  // namespace mavArc
