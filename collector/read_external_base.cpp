#include "collector/read_external_base.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/type_arc_book.h"
#include "collector/config_program_server.h"
#include "collector/read_context.h"
#include "collector/read_saver.h"
#include "platform/le_bytes.h"
#include "platform/log.h"
#include "storage/arc_base.h"
#include "storage/ib_storage.h"

namespace mavArc {

using mav::GlobalListTimerAlarm;
using mav::TDateTime;

namespace {

std::string Hex2(uint8_t value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

}  // namespace

TDateTime mavArcReadExtTime(TmavArcReadNetData& answer, bool* zero) {
  PLC::TTime time;
  time.MSec = answer.ReadWord();
  time.Sec = answer.ReadDWord();
  if (zero) *zero = time.Sec == 0;
  return PLC::TimeToDateTime(time);
}

void mavArcReadExtPutTime(std::vector<uint8_t>& request, TDateTime t) {
  const PLC::TTime time = PLC::DateTimeToTime(t);
  uint8_t bytes[6];
  bytes[0] = static_cast<uint8_t>(time.MSec);
  bytes[1] = static_cast<uint8_t>(time.MSec >> 8);
  mav::StoreLe32(bytes + 2, time.Sec);
  request.insert(request.end(), bytes, bytes + 6);
}

void mavArcReadExtSplitState(uint16_t word, uint16_t& state, TmavOPCQuality& quality) {
  state = static_cast<uint16_t>(word & 0x3FFF);
  quality = TmavOPCQuality(TmavOPCQuality::QualityGood);
  if (word & 0x4000) quality.SetBitAlarmed(true);
  if (word & 0x8000) quality.SetBad();
}

// ---------------------------------------------------------------------------------------------
// Server

TmavArcReadArcExtBase* TmavArcReadServerExtBase::GetArcExt(int index) const {
  return static_cast<TmavArcReadArcExtBase*>(Get(index));
}

void TmavArcReadServerExtBase::HandleConnectAnswer(const uint8_t*, int32_t) {
  for (int i = 0; i < getCount(); ++i) {
    auto* arc = Get(i);
    GlobalListTimerAlarm().DeleteAlarm(arc->AlarmId);
    GlobalListTimerAlarm().AddAlarm(0, [arc](TDateTime fire) { arc->ReadNow(fire); }, arc->AlarmId);
  }
}

TmavArcReadArcExtBase* TmavArcReadServerExtBase::FindArcForItem(TmavArcEnumTypeArc TypeArc, int32_t NArc,
                                                                int32_t NDevice, TmavArcEnumTypePeriod TypePeriod,
                                                                int32_t Period) {
  for (int i = getCount() - 1; i >= 0; --i) {
    auto* arc = GetArcExt(i);
    if (arc->TypeArc == TypeArc && arc->NArc == NArc && arc->NDevice == NDevice && arc->TypePeriod == TypePeriod &&
        arc->Period == Period)
      return arc;
  }
  return nullptr;
}

TmavArcReadArcExtBase* TmavArcReadServerExtBase::PickArc(const std::function<bool(TmavArcReadArcExtBase&)>& matches) {
  TmavArcReadArcExtBase* first = nullptr;
  TmavArcReadArcExtBase* asked = nullptr;
  int askedPlace = -1;
  for (int i = 0; i < getCount(); ++i) {
    auto* arc = GetArcExt(i);
    if (!matches(*arc)) continue;
    if (!first) first = arc;
    const int place = arc->AnswerPlace();
    if (place >= 0 && (!asked || place < askedPlace)) {
      asked = arc;
      askedPlace = place;
    }
  }
  return asked ? asked : first;
}

TmavArcEnumTypePeriod TmavArcReadServerExtBase::PeriodCodeToType(uint8_t code) {
  return code <= 6 ? static_cast<TmavArcEnumTypePeriod>(code + 1) : tpNone;
}

uint8_t TmavArcReadServerExtBase::PeriodTypeToCode(TmavArcEnumTypePeriod typePeriod) {
  return typePeriod >= tpSecond && typePeriod <= tpYear ? static_cast<uint8_t>(typePeriod - 1) : 0;
}

void TmavArcReadServerExtBase::HandleStickAnswer(TmavArcReadNetData& answer) {
  // LastResult is 255 outside the handling of an answer, whatever ends it.
  struct ResetResults {
    TmavArcReadServerExtBase* server;
    ~ResetResults() {
      for (int i = 0; i < server->getCount(); ++i) server->GetArcExt(i)->LastResult = 255;
    }
  } reset{this};

  bool endEarly = false;
  // Stopped at an entry that answers no current request of its archive.
  bool stale = false;
  while (!answer.IsEnd()) {
    answer.Skip(2);
    TmavArcReadExtEntry entry;
    entry.Command = answer.ReadByte();
    if (entry.Command < 1 || entry.Command > 3) {
      AddHistoryState("Неизвестный код команды : 0x" + Hex2(entry.Command), UnknownCommandStops(), true);
      endEarly = true;
      break;
    }
    if (!ReadEntryHeader(answer, entry)) {
      endEarly = true;
      break;
    }
    auto* arc = FindArc(entry.Command, entry.Device, entry.NArc, entry.TypePeriod, entry.Period);
    if (!arc && AnswersGone()) {
      // Its archive went with a reload while the request travelled: the entry is dropped, and the
      // archives of the entries after it ask again.
      stale = true;
      break;
    }
    if (!arc) {
      AddHistoryState("Получены данные на не поддерживаемый архив", true, true);
      endEarly = true;
      break;
    }
    if (!arc->TakeAnswer()) {
      // Dropped: its records are not read through; the entries after it are asked again.
      stale = true;
      break;
    }
    arc->LastResult = entry.Result;
    arc->StateCode = 4;
    arc->Answered = true;
    if (!HandleResult(arc, answer, entry, endEarly)) break;
  }
  if (!endEarly) Rearm(stale);
}

bool TmavArcReadServerExtBase::HandleResult(TmavArcReadArcExtBase* arc, TmavArcReadNetData& answer,
                                            const TmavArcReadExtEntry& entry, bool& endEarly) {
  const int32_t key = entry.HasKey ? entry.Key : 0;
  const std::string time = mavArcReadFormatTime(TimeToStorage(entry.Time, arc->TypePeriod));
  const auto& config = ReadConfig();
  switch (entry.Result) {
    case 0:
      mavArcReadStartTransaction(arc->GetArchive());
      arc->SaveReadPosition(entry.Time, key);
      if (arc->IsSelectiveRead() && TimeFromStorage(config.SelectiveTo, arc->TypePeriod) < entry.Time) {
        arc->SetSelectiveRead(false);
        endEarly = true;
        return false;
      }
      arc->AddMessage("Ответ: \"Данные готовятся с временем " + time);
      return true;
    case 1:
    case 64: {
      // Records go in whole or not at all: without room in the write cache the handling stops
      // here, this archive asking again once there is room and the archives of the entries left
      // unread at once, each from the position it had.
      TmavArcReadRoom room(arc, entry.Count);
      if (!room) {
        arc->LastResult = 255;
        CutForRoom = true;
        return false;
      }
      mavArcReadStartTransaction(arc->GetArchive());
      arc->RecordsOwnTime = 0;
      arc->ReadRecords(answer, entry.Count, entry.Time);
      const TDateTime position = std::max(entry.Time, arc->RecordsOwnTime);
      arc->SaveReadPosition(entry.Count != 0 ? position + 1.0 / mav::MinsPerDay : position, key);
      if (entry.Result == 1) {
        arc->AddMessage("Ответ: \"Есть еще данные c временем позже " + time + KeyText(entry));
        return true;
      }
      if (arc->IsSelectiveRead()) {
        arc->SetSelectiveRead(false);
        endEarly = true;
        return false;
      }
      arc->AddMessage("Ответ: \"Данныx c временем позже " + time + KeyText(entry) + " больше нет\"");
      return true;
    }
    case 65:
      arc->AddHistoryState("Нет связи с устройством", false, false);
      arc->StateCode = 2;
      return true;
    case 129:
      arc->AddHistoryState("Нет запрашиваемого номера параметра", true, true);
      return true;
    default:
      if (HandleFamilyResult(arc, entry, endEarly)) return !endEarly;
      arc->AddHistoryState("Неизвестный код результата : 0x" + Hex2(entry.Result), true, true);
      return true;
  }
}

void TmavArcReadServerExtBase::Rearm(bool stale) {
  const bool cut = std::exchange(CutForRoom, false) || stale;
  for (int i = getCount() - 1; i >= 0; --i) {
    auto* arc = GetArcExt(i);
    // Entries a cut left unread: their archives ask again at once. Not those whose request is in
    // a request still to come: its answer asks for what is left.
    if (cut && arc->LastResult == 255 && IsAnswering(arc->RequestNumber) && arc->AlarmId == -1 && arc->IsActive() &&
        arc->Reading && arc->RoomWanted == 0) {
      GlobalListTimerAlarm().AddAlarm(
          0, [arc](TDateTime fire) { arc->ReadNow(fire); }, arc->AlarmId);
      continue;
    }
    if (arc->AlarmId != -1 || !arc->IsActive() || arc->LastResult == 255 || !arc->Reading) continue;
    if (arc->LastResult == 0 || arc->LastResult == 1)
      GlobalListTimerAlarm().AddAlarm(0, [arc](TDateTime fire) { arc->ReadNow(fire); }, arc->AlarmId);
    else
      arc->ScheduleNextRead();
  }
  for (int i = 0; i < getCount(); ++i) GetArcExt(i)->LastResult = 255;
  // The archives that ask again now are gathered into one request.
  GlobalListTimerAlarm().CheckAllExecute();
}

// ---------------------------------------------------------------------------------------------
// Archive

TmavArcReadArcExtBase::TmavArcReadArcExtBase(TmavArcReadServerExtBase* Server, TmavArcEnumTypeArc TypeArc,
                                             int32_t NArc, int32_t NDevice, TmavArcEnumTypePeriod TypePeriod,
                                             int32_t Period, const std::string& PeriodRead, int32_t IdConfig,
                                             std::unique_ptr<TmavArcListInt> ParList, bool Active)
    : TmavArcReadArc(TypePeriod, Period, PeriodRead, Server, IdConfig, Active),
      NArc(NArc),
      NDevice(NDevice),
      TypeArc(TypeArc),
      ParList(ParList ? std::move(ParList) : std::make_unique<TmavArcListInt>(true)) {}

std::string TmavArcReadArcExtBase::MakeParCode(int32_t NPar, int32_t device, const std::string& letter) {
  const char* kind = TypeArc == taPeriodicAnalog ? "A" : TypeArc == taPeriodicCounter ? "C" : TypeArc == taEvent ? "D" : nullptr;
  if (!kind) return {};
  char text[96];
  std::snprintf(text, sizeof text, "%d:%s%d:%s:%d", Server->LADest, letter.c_str(), device != 0 ? device : NDevice,
                kind, NPar);
  return text;
}

void TmavArcReadArcExtBase::SetParList(std::unique_ptr<TmavArcListInt> list) {
  ParList = list ? std::move(list) : std::make_unique<TmavArcListInt>(true);
}

TDateTime TmavArcReadArcExtBase::GetFirstReadTime() { return GetFirstReadTimeOf(TypeArc, TypePeriod, Period); }

std::string TmavArcReadArcExtBase::GetName() {
  char text[1024];
  std::snprintf(text, sizeof text, "%s TypeArc=%s PeriodArc=%s NDevice=%d NArc=%d PeriodRead=%s",
                Server->GetName().c_str(), GetStringEnumTypeArc(TypeArc).c_str(),
                mavArcGetStrPeriod(TypePeriod, Period).c_str(), NDevice, NArc, GetPeriodRead().c_str());
  return text;
}

void TmavArcReadArcExtBase::SetSelectiveRead(bool value) {
  NextTime = 0;
  RunPosition = false;
  TmavArcReadArc::SetSelectiveRead(value);
}

TDateTime TmavArcReadArcExtBase::ChooseStart(std::string& keyText) {
  keyText.clear();
  if (IsSelectiveRead())
    return PositionKnown() ? NextTime : Server->TimeFromStorage(ReadConfig().SelectiveFrom, TypePeriod);
  return GetLastRecordTime();
}

void TmavArcReadArcExtBase::ReadNow(TDateTime fireTime) {
  if (!IsActive() || !Reading) return;
  if (!HasConfig()) {
    AddHistoryState("Нет конфигурации вычитывания архива", true, true);
    return;
  }
  if (!IsReadNeeded(fireTime)) {
    AddMessage("В текущее время сетевой обмен не требуется");
    ScheduleNextRead();
    return;
  }
  std::string keyText;
  TDateTime start = ChooseStart(keyText);
  AdjustReadStart(start);
  std::vector<uint8_t> request;
  if (!BuildRequest(start, request)) {
    AddHistoryState("Конфигурация архива не может быть передана контроллеру", true, true);
    return;
  }
  ServerExt()->StickData(std::move(request), NewRequest());
  AddMessage("Запрос данных с датой " + mavArcReadFormatTime(Server->TimeToStorage(start, TypePeriod)) + keyText +
             ". Сетевой обмен...");
}

void TmavArcReadArcExtBase::ForgetPosition() {
  RunPosition = false;
  TmavArcReadArc::ForgetPosition();
}

void TmavArcReadArcExtBase::SaveReadPosition(TDateTime t, int32_t key) {
  FamilyFlag = true;
  // A stopped archive took no record of the entry (the saver drops them): it keeps its position.
  if (Reading) {
    NextTime = t;
    KeepKey(key);
    RunPosition = !IsSelectiveRead();
  }
  auto* archive = GetArchive();
  if (IdConfig != 0 && !IsSelectiveRead() && Reading) {
    const int32_t id = IdConfig;
    // Written with the records before it; when it fails they go back with it, and the next
    // request starts from the stored mark.
    try {
      mavArcReadSaveMark(this, MarkWrite(id, t, key), id);
    } catch (const TmavArcReadMarkError& e) {
      mavArcReadRollback(archive);
      FamilyFlag = false;
      RunPosition = false;
      throw;
    }
  }
  std::string error;
  if (!mavArcReadCommit(archive, error)) {
    FamilyFlag = false;
    RunPosition = false;
    throw mav::Exception("Ошибка фиксации данных в хранилище: \"" + error + "\"");
  }
}

bool TmavArcReadArcExtBase::BuildPeriodicRequest(TDateTime nodeTime, bool packNArc, std::vector<uint8_t>& request) {
  // The wire keeps byte-wide fields: a value that does not fit would ask for something else.
  if (ParList->getCount() > 255 || NDevice < 0 || NDevice > 255 || Period < 0 || Period > 0xFFFF) return false;
  if (packNArc && (NArc < 0 || NArc > 15)) return false;
  if (!ParsFitBytes()) return false;
  const size_t length = 14 + static_cast<size_t>(ParList->getCount());
  request.clear();
  request.push_back(static_cast<uint8_t>(length));
  request.push_back(static_cast<uint8_t>(length >> 8));
  request.push_back(GetKindCode());
  request.push_back(static_cast<uint8_t>(NDevice));
  mavArcReadExtPutTime(request, nodeTime);
  request.push_back(static_cast<uint8_t>(ParList->getCount()));
  uint8_t periodByte = TmavArcReadServerExtBase::PeriodTypeToCode(TypePeriod);
  if (packNArc) periodByte = static_cast<uint8_t>(periodByte | (NArc << 4));
  request.push_back(periodByte);
  request.push_back(static_cast<uint8_t>(Period));
  request.push_back(static_cast<uint8_t>(Period >> 8));
  AppendPars(request);
  return true;
}

bool TmavArcReadArcExtBase::ParsFitBytes() const {
  if (ParList->getCount() > 255) return false;
  for (int i = 0; i < ParList->getCount(); ++i)
    if (*ParList->Get(i) < 0 || *ParList->Get(i) > 255) return false;
  return true;
}

void TmavArcReadArcExtBase::AppendPars(std::vector<uint8_t>& request) const {
  for (int i = 0; i < ParList->getCount(); ++i) request.push_back(static_cast<uint8_t>(*ParList->Get(i)));
}

void TmavArcReadArcExtBase::RecordsMessage(uint32_t count, TDateTime t) {
  if (count == 0) {
    AddWarning("Данных не получено", false);
    return;
  }
  AddMessage("Получено " + std::to_string(count) + " записей с датой " +
             mavArcReadFormatTime(Server->TimeToStorage(t, TypePeriod)));
}

TmavArcBase* TmavArcReadArcExtBase::PeriodicArchive() {
  auto* storage = TmavArcReadContext::Current().Storage;
  return storage ? storage->getListPeriodicArc()->GetArcOverTypeAndPeriod(TypeArc, TypePeriod, Period) : nullptr;
}

TmavArcBase* TmavArcReadArcExtBase::NoPeriodicArchive() {
  auto* storage = TmavArcReadContext::Current().Storage;
  return storage ? storage->getListNoPeriodicArc()->GetArcOverType(TypeArc) : nullptr;
}

namespace {

// A periodic record of an entry: the parameter, the value's 32 bits and the filling mark.
struct PeriodicRecord {
  uint8_t NPar;
  uint32_t Bits;
  uint8_t Filling;
};

std::vector<PeriodicRecord> ReadPeriodicRecords(TmavArcReadNetData& answer, uint32_t count) {
  std::vector<PeriodicRecord> records;
  // Never more than the answer can hold: the count is the peer's.
  records.reserve(static_cast<size_t>(std::min<int64_t>(count, answer.BytesLeft() / 6)));
  for (uint32_t i = 0; i < count; ++i) {
    PeriodicRecord& r = records.emplace_back();
    r.NPar = answer.ReadByte();
    r.Bits = answer.ReadDWord();
    r.Filling = answer.ReadByte();
  }
  return records;
}

}  // namespace

void TmavArcReadArcExtBase::ReadAnalogRecords(TmavArcReadNetData& answer, uint32_t count, TDateTime t,
                                              const std::string& letter) {
  // The entry is read whole before any record of it goes to the storage: one that breaks off
  // gives none, and the archive asks again from its position.
  for (const auto& r : ReadPeriodicRecords(answer, count)) {
    float value;
    std::memcpy(&value, &r.Bits, sizeof value);
    mavArcReadAddPeriodicAnalog(this, MakeParCode(r.NPar, 0, letter), 1, t, value, r.Filling);
  }
  RecordsMessage(count, t);
}

void TmavArcReadArcExtBase::ReadCounterRecords(TmavArcReadNetData& answer, uint32_t count, TDateTime t,
                                               const std::string& letter) {
  for (const auto& r : ReadPeriodicRecords(answer, count))
    mavArcReadAddPeriodicCounter(this, MakeParCode(r.NPar, 0, letter), 1, t, r.Bits, r.Filling);
  RecordsMessage(count, t);
}

std::string TmavArcReadArcExtBase::KindText(bool periodic) {
  std::string kind;
  auto* storage = TmavArcReadContext::Current().Storage;
  try {
    kind = storage ? storage->getListTypeArc()->GetNameTypeArc(TypeArc) : GetStringEnumTypeArc(TypeArc);
  } catch (const std::exception&) {
    // The kind's own caption stands in for the storage's name of it.
    mav::log::Caught("Имя типа архива в хранилище", mav::log::Level::Debug);
    kind = GetStringEnumTypeArc(TypeArc);
  }
  if (!periodic) return kind;
  std::string period = mavArcGetStrPeriod(TypePeriod, Period);
  if (period.empty() || period == mavArcStrNotSet) period = "???";
  return kind + " c периодом " + period;
}

}  // namespace mavArc
