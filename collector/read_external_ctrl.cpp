#include "collector/read_external_ctrl.h"

#include <algorithm>
#include <vector>

#include "catalogue/read_configs.h"
#include "catalogue/read_last.h"
#include "collector/config_program_server.h"
#include "collector/read_external_common.h"
#include "collector/read_saver.h"
#include "storage/ib_storage.h"

namespace mavArc {

using mav::TDateTime;

namespace {

TmavArcIBStorage* Storage() { return mavArcReadExtStorage(); }

//! The family's books: marks carry a key besides the time.
struct TCtrlBooks {
  static constexpr const char* ConfigTable = "mavReadConfigExt2";
  static auto* Configs(TmavArcIBStorage* storage) { return storage->getListReadConfigExt2(); }
  static auto* Pars(TmavArcReadConfigExt2* item) { return item->getListReadConfigExt2Par(); }
  static auto* Marks(TmavArcIBStorage* storage) { return storage->getListReadLastExt2(); }
  static auto* Mark(TmavArcIBStorage* storage, int32_t id) {
    return storage->getListReadLastExt2()->GetReadLastExt2OverIdReadConfigExt2(id);
  }
  static int AddMark(TmavArcIBStorage* storage, int32_t id, int32_t key, TDateTime t, TmavArcBase* archive) {
    return storage->getListReadLastExt2()->AddToStorage(id, static_cast<uint32_t>(key), t, archive);
  }
};

TmavArcReadLastExt2* MarkOf(int32_t id) { return mavArcReadExtMark<TCtrlBooks>(id); }

std::string KeyTextOf(int32_t key) { return " и ключем \"" + std::to_string(key) + "\""; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// System

TmavArcReadSystemExt2::TmavArcReadSystemExt2() { Name = "Внешние архивы Телвара"; }

void TmavArcReadSystemExt2::LoadConfig() { mavArcReadExtLoadConfig<TCtrlBooks>(*this); }

void TmavArcReadSystemExt2::AddArc(int32_t La, TmavArcEnumTypeArc TypeArc, int32_t InstN, int32_t NArc,
                                   int32_t NDevice, TmavArcEnumTypePeriod TypePeriod, int32_t Period,
                                   const std::string& PeriodRead, int32_t ServerClass, int32_t Id,
                                   std::unique_ptr<TmavArcListInt> ParList, bool Active) {
  if ((!ParList || ParList->getCount() == 0) && TypeArc != taEvent) return;
  mavArcReadExtAddArc<TmavArcReadServerExt2, TmavArcReadPeriodicAnalogArcExt2, TmavArcReadPeriodicCounterArcExt2,
                      TmavArcReadEventArcExt2>(*this, La, TypeArc, InstN, NArc, NDevice, TypePeriod, Period, PeriodRead,
                                               ServerClass, Id, std::move(ParList), Active);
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
  // Periodic archives that differ only in their numbers, and event archives that differ only in
  // their devices, take their entries in turn.
  return PickArc([&](TmavArcReadArcExtBase& arc) {
    if (arc.TypeArc != kind) return false;
    if (kind == taEvent) return arc.NArc == NArc;
    return arc.NDevice == device && arc.TypePeriod == typePeriod && arc.Period == period;
  });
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
  return mavArcReadExtMarkWrite<TCtrlBooks>(id, t, key);
}

void TmavArcReadArcExt2::SetLastReadTime(TDateTime t) {
  // The next request starts from the mark just set, not from this run's position or key.
  if (mavArcReadExtSetLastReadTime<TCtrlBooks>(*this, t)) PositionSetByUser = true;
}

void TmavArcReadArcExt2::SaveActive() {
  if (auto* storage = Storage()) storage->getListReadConfigExt2()->SetActiveReadConfigInStorage(IdConfig, Active);
}

TDateTime TmavArcReadArcExt2::GetLastRecordTime() { return mavArcReadExtLastRecordTime<TCtrlBooks>(*this); }

void TmavArcReadArcExt2::SaveLastRecordTime(TDateTime t) { mavArcReadExtSaveLastRecordTime<TCtrlBooks>(*this, t); }

TmavArcBase* TmavArcReadPeriodicArcExt2::GetArchive() { return PeriodicArchive(); }

bool TmavArcReadPeriodicArcExt2::BuildRequest(TDateTime start, std::vector<uint8_t>& request) {
  return BuildPeriodicRequest(start, false, request);
}

void TmavArcReadPeriodicAnalogArcExt2::ReadRecords(TmavArcReadNetData& answer, uint32_t count, TDateTime t) {
  ReadAnalogRecords(answer, count, t, "F");
}

void TmavArcReadPeriodicCounterArcExt2::ReadRecords(TmavArcReadNetData& answer, uint32_t count, TDateTime t) {
  ReadCounterRecords(answer, count, t, "F");
}

TmavArcBase* TmavArcReadNoPeriodicArcExt2::GetArchive() { return NoPeriodicArchive(); }

TDateTime TmavArcReadNoPeriodicArcExt2::ChooseStart(std::string& keyText) {
  TDateTime start;
  if (IsSelectiveRead()) {
    RequestKey = NextKey;
    start = PositionKnown() ? GetFirstReadTime() : Server->TimeFromStorage(ReadConfig().SelectiveFrom, TypePeriod);
  } else if (RunPosition) {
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
  struct Event {
    TDateTime Time;
    uint8_t Device;
    uint8_t NPar;
    uint16_t Word;
  };
  // The entry is read whole before any event of it goes to the storage: one that breaks off gives
  // none, and the archive asks again from its position and key.
  std::vector<Event> events;
  events.reserve(static_cast<size_t>(std::min<int64_t>(count, answer.BytesLeft() / 10)));
  for (uint32_t i = 0; i < count; ++i) {
    Event& e = events.emplace_back();
    e.Time = mavArcReadExtTime(answer);
    e.Device = answer.ReadByte();
    e.NPar = answer.ReadByte();
    e.Word = answer.ReadWord();
  }
  if (count != 0) PositionSetByUser = false;
  for (const auto& e : events) {
    uint16_t state;
    TmavOPCQuality quality;
    mavArcReadExtSplitState(e.Word, state, quality);
    mavArcReadAddEvent(this, MakeParCode(e.NPar, e.Device, "F"), 1, e.Time, state, quality);
  }
  RecordsMessage(count, t);
}

}  // namespace mavArc
