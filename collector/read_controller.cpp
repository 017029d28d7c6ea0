#include "collector/read_controller.h"

#include <algorithm>

#include <cstdio>
#include <filesystem>

#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/read_configs.h"
#include "catalogue/read_last.h"
#include "catalogue/type_arc_book.h"
#include "collector/config_program_server.h"
#include "collector/read_context.h"
#include "collector/read_saver.h"
#include "link/result_codes.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "storage/arc_base.h"
#include "storage/ib_storage.h"

namespace mavArc {

using mav::GlobalListTimerAlarm;
using mav::TDateTime;

namespace {

TmavArcIBStorage* Storage() { return TmavArcReadContext::Current().Storage; }

std::string Printf(const char* format, const std::string& a, int32_t b) {
  char text[512];
  std::snprintf(text, sizeof text, format, a.c_str(), b);
  return text;
}

std::string Printf(const char* format, const std::string& a, const std::string& b) {
  char text[1024];
  std::snprintf(text, sizeof text, format, a.c_str(), b.c_str());
  return text;
}

bool HasPeriodicArchive(TmavArcEnumTypeArc kind, TmavArcEnumTypePeriod typePeriod, int32_t period) {
  auto* storage = Storage();
  return storage && storage->getListPeriodicArc()->GetArcOverTypeAndPeriod(kind, typePeriod, period);
}

bool HasNoPeriodicArchive(TmavArcEnumTypeArc kind) {
  auto* storage = Storage();
  return storage && storage->getListNoPeriodicArc()->GetArcOverType(kind);
}

TDateTime FromShort(uint32_t t, uint16_t msec = 0) { return PLC::TimeShortToDateTime(t) + msec * mav::OneMillisecond; }

}  // namespace

int32_t mavArcStdDefaultClass(TmavArcEnumTypeArc kind) {
  switch (kind) {
    case taPeriodicAnalog: return mavArcStdClassAnalog;
    case taPeriodicCounter: return mavArcStdClassCounter;
    case taEvent: return mavArcStdClassEvent;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// System

TmavArcReadSystemStd::TmavArcReadSystemStd() { Name = "Aрхивы Телвара"; }

TmavArcReadServerStd* TmavArcReadSystemStd::FindServerOfKind(int32_t La, int32_t InstN, TmavArcEnumTypeArc kind) {
  const int32_t serverClass = mavArcStdDefaultClass(kind);
  if (serverClass == 0) return nullptr;
  auto* server = static_cast<TmavArcReadServerStd*>(FindServer(La, InstN, serverClass));
  return server && server->TypeArc == kind ? server : nullptr;
}

void TmavArcReadSystemStd::LoadConfig() {
  MarkAllRemoved();
  auto* storage = Storage();
  auto* configs = storage ? storage->getListReadConfigStd() : nullptr;
  for (int i = 0; configs && i < configs->getCount(); ++i) {
    auto* c = configs->Get(i);
    const TmavArcEnumTypeArc kind = c->TypeArc;
    if (kind != taPeriodicAnalog && kind != taPeriodicCounter && kind != taEvent) continue;
    const int32_t serverClass = c->ServerClass != 0 ? c->ServerClass : mavArcStdDefaultClass(kind);
    auto* server = static_cast<TmavArcReadServerStd*>(FindServer(c->La, c->InstN, serverClass));
    // A server's lists and readers fit its own kind only.
    if (server && server->TypeArc != kind) continue;
    if (!server) {
      if (kind == taPeriodicAnalog)
        server = new TmavArcReadServerAnalogStd(this, c->La, c->InstN, serverClass);
      else if (kind == taPeriodicCounter)
        server = new TmavArcReadServerCountStd(this, c->La, c->InstN, serverClass);
      else
        server = new TmavArcReadServerEventStd(this, c->La, c->InstN, serverClass);
      Add(server);
    }
    const auto narc = static_cast<uint8_t>(c->NArc);
    auto* arc = server->FindArcByNumber(narc);
    if (!arc) {
      if (kind == taPeriodicAnalog)
        arc = new TmavArcReadPeriodicAnalogArcStd(c->getPeriodRead(), narc, c->Id, server, c->Active);
      else if (kind == taPeriodicCounter)
        arc = new TmavArcReadPeriodicCounterArcStd(c->getPeriodRead(), narc, c->Id, server, c->Active);
      else
        arc = new TmavArcReadEventArcStd(c->getPeriodRead(), narc, c->Id, server, c->Active);
      server->Add(arc);
    }
    server->RemoveMark = false;
    arc->RemoveMark = false;
    arc->SetPeriodRead(c->getPeriodRead());
    arc->IdConfig = c->Id;
    arc->SetActive(c->Active);
    arc->Changed(false);
  }
  DeleteMarked();
  Changed(true);
  for (int i = 0; i < getCount(); ++i) Get(i)->Start("");
}

// ---------------------------------------------------------------------------------------------
// Servers

TmavArcReadServerStd::TmavArcReadServerStd(TmavArcReadSystem* system, TmavArcEnumTypeArc typeArc, int32_t LADest,
                                           int32_t InstN, int32_t ServerClass)
    : TmavArcReadServer(system, LADest, InstN, ServerClass), TypeArc(typeArc) {}

bool TmavArcReadServerStd::IsVersionSupported() {
  const int32_t byte = RemoteVersion;
  Shift = (byte & 0x80) != 0;
  if (byte == 4 && ReadConfig().KVRTMode && !Shift) Shift = true;
  RemoteVersion = byte & 0x7F;
  return RemoteVersion >= 2 && RemoteVersion <= 4;
}

void TmavArcReadServerStd::OnDataRecv(const uint8_t* data, int32_t length) {
  if (length < 1 || data[0] != 1) {
    uint16_t code = 0;
    if (length >= 2) code = data[1];
    if (length >= 3) code = static_cast<uint16_t>(code | data[2] << 8);
    AddHistoryState(mav::GetStringResultCode(code), true, true);
  }
  TmavArcReadServer::OnDataRecv(length > 0 ? data + 1 : data, length > 0 ? length - 1 : 0);
}

std::string TmavArcReadServerStd::GetName() {
  return Printf("%s TypeArc=%s", TmavArcReadServer::GetName(), GetStringEnumTypeArc(TypeArc));
}

// Version 4 with the shift flag keeps the clock's time; all others keep time without the summer
// hour.
TDateTime TmavArcReadServerStd::TimeFromNode(TDateTime t, TmavArcEnumTypePeriod typePeriod) {
  return RemoteVersion >= 4 && Shift ? t : ShiftDateTimeToDateTime(t, typePeriod, true);
}

TDateTime TmavArcReadServerStd::TimeToNode(TDateTime t, TmavArcEnumTypePeriod typePeriod) {
  return RemoteVersion >= 4 && Shift ? t : DateTimeToShiftDateTime(t, typePeriod, true);
}

TDateTime TmavArcReadServerStd::TimeFromStorage(TDateTime t, TmavArcEnumTypePeriod typePeriod) {
  return RemoteVersion >= 4 && Shift ? ShiftDateTimeToDateTime(t, typePeriod, true) : t;
}

TDateTime TmavArcReadServerStd::TimeToStorage(TDateTime t, TmavArcEnumTypePeriod typePeriod) {
  return RemoteVersion >= 4 && Shift ? DateTimeToShiftDateTime(t, typePeriod, true) : t;
}

TmavArcStdLayout TmavArcReadServerStd::GetLayout() {
  TmavArcStdLayout layout;
  layout.Kind = TypeArc;
  layout.Version = RemoteVersion;
  layout.La = LADest;
  return layout;
}

TmavArcReadArcStd* TmavArcReadServerStd::FindArcByNumber(uint8_t number) {
  for (int i = getCount() - 1; i >= 0; --i)
    if (GetArcStd(i)->NArc == number) return GetArcStd(i);
  return nullptr;
}

TmavArcReadArcStd* TmavArcReadServerStd::GetArcStd(int index) const {
  return static_cast<TmavArcReadArcStd*>(GetArc(index));
}

std::string TmavArcReadServerStd::TypeArcName() {
  auto* storage = Storage();
  if (!storage) return GetStringEnumTypeArc(TypeArc);
  return storage->getListTypeArc()->GetNameTypeArc(TypeArc);
}

void TmavArcReadServerStd::StartArc(TmavArcReadArcStd* arc, TmavArcEnumTypePeriod typePeriod, int32_t period,
                                    uint32_t timeCreate) {
  if (TypeArc != taEvent) {
    arc->TypePeriod = typePeriod;
    arc->Period = period;
    arc->TimeCreate = timeCreate;
    arc->Matched = true;
    arc->ReadNow(mav::Now());
    return;
  }
  auto* events = static_cast<TmavArcReadEventArcStd*>(arc);
  if (RemoteVersion != 2 || (events->EventParsKnown && timeCreate == arc->TimeCreate)) {
    arc->TimeCreate = timeCreate;
    arc->Matched = true;
    arc->ReadNow(mav::Now());
    return;
  }
  const uint8_t number = arc->NArc;
  SendRequest(20, &number, 1, [this, number, timeCreate](TmavArcReadNetData& answer) {
    auto* target = static_cast<TmavArcReadEventArcStd*>(FindArcByNumber(number));
    if (!target) return;
    target->EventPars.Load(answer);
    target->TimeCreate = timeCreate;
    target->EventParsKnown = true;
    target->Matched = true;
    target->ReadNow(mav::Now());
  });
}

void TmavArcReadServerStd::ForgetMatching() {
  for (int i = 0; i < getCount(); ++i) GetArcStd(i)->Matched = false;
}

void TmavArcReadServerPeriodicStd::HandleConnectAnswer(const uint8_t* data, int32_t length) {
  PendingLists = 0;
  ForgetMatching();
  if (RemoteVersion == 2) {
    SendRequest(10, nullptr, 0, [this](TmavArcReadNetData& answer) {
      const uint32_t arcStamp = answer.ReadDWord();
      const uint32_t parStamp = answer.ReadDWord();
      CreateStamps.Load(answer);
      if (arcStamp != ArcListStamp) {
        NewArcListStamp = arcStamp;
        ++PendingLists;
        SendRequest(11, nullptr, 0, [this](TmavArcReadNetData& a) { OnArchiveDetails(a); });
      }
      if (parStamp != ParListStamp) {
        NewParListStamp = parStamp;
        ++PendingLists;
        SendRequest(12, nullptr, 0, [this](TmavArcReadNetData& a) { OnParamListV2(a); });
      }
      MatchArchivesV2();
    });
    return;
  }
  TmavArcReadNetData packet(0, data, static_cast<uint32_t>(std::max(length, 0)), false);
  const uint32_t stamp = packet.ReadDWord();
  Descriptions.Load(packet);
  if (stamp == ArcListStamp) {
    MatchArchives();
    return;
  }
  NewArcListStamp = stamp;
  ++PendingLists;
  SendRequest(12, nullptr, 0, [this](TmavArcReadNetData& a) { OnParamList(a); });
}

void TmavArcReadServerPeriodicStd::MatchArchives() {
  if (ArcListStamp == 0 || PendingLists > 0) return;
  for (int i = 0; i < getCount(); ++i) {
    auto* arc = GetArcStd(i);
    const uint8_t* d = Descriptions.Find(arc->NArc);
    if (!d) {
      arc->AddHistoryState(Printf("Архив \"%s\" с номером %d не создан в контроллере", TypeArcName(), arc->NArc), true,
                           true);
      continue;
    }
    TmavArcEnumTypePeriod typePeriod = mavArcStdPeriodOfCode(d[1]);
    int32_t period = mavArcLe16(d + 2);
    mavArcCheckConvertPeriodTomavArcPeriod(typePeriod, period);
    if (HasPeriodicArchive(TypeArc, typePeriod, period))
      StartArc(arc, typePeriod, period, mavArcLe32(d + 4));
    else
      arc->AddHistoryState(Printf("Архив с периодом %s не создан в хранилище", mavArcGetStrPeriod(typePeriod, period), 0),
                           true, true);
  }
}

void TmavArcReadServerPeriodicStd::MatchV2(
    const std::function<bool(uint8_t, TmavArcEnumTypePeriod&, int32_t&)>& period, bool ready) {
  if (PendingLists > 0 || ArcListStamp == 0 || ParListStamp == 0 || CreateStamps.Empty() || !ready) return;
  for (int i = 0; i < getCount(); ++i) {
    auto* arc = GetArcStd(i);
    const uint8_t* stamp = CreateStamps.Find(arc->NArc);
    TmavArcEnumTypePeriod typePeriod = tpNone;
    int32_t length = 0;
    if (!stamp || !period(arc->NArc, typePeriod, length)) {
      arc->AddHistoryState(Printf("Архив \"%s\" с номером %d не создан в контроллере", TypeArcName(), arc->NArc), true,
                           true);
      continue;
    }
    mavArcCheckConvertPeriodTomavArcPeriod(typePeriod, length);
    if (HasPeriodicArchive(TypeArc, typePeriod, length))
      StartArc(arc, typePeriod, length, mavArcLe32(stamp + 1));
    else
      arc->AddHistoryState(Printf("Архив с периодом %s не создан в хранилище", mavArcGetStrPeriod(typePeriod, length), 0),
                           true, true);
  }
}

void TmavArcReadServerAnalogStd::MatchArchivesV2() {
  MatchV2(
      [this](uint8_t number, TmavArcEnumTypePeriod& typePeriod, int32_t& length) {
        const uint8_t* item = PeriodsV2.Find(number);
        if (!item) return false;
        typePeriod = tpSecond;
        length = mavArcLe16(item + 1);
        return true;
      },
      !PeriodsV2.Empty() && !ParsV2.Empty());
}

void TmavArcReadServerAnalogStd::OnArchiveDetails(TmavArcReadNetData& answer) {
  PeriodsV2.Load(answer);
  ArcListStamp = NewArcListStamp;
  --PendingLists;
  MatchArchivesV2();
}

void TmavArcReadServerAnalogStd::OnParamListV2(TmavArcReadNetData& answer) {
  ParsV2.Load(answer);
  ParListStamp = NewParListStamp;
  --PendingLists;
  MatchArchivesV2();
}

void TmavArcReadServerAnalogStd::OnParamList(TmavArcReadNetData& answer) {
  Pars.Load(answer);
  ArcListStamp = NewArcListStamp;
  --PendingLists;
  MatchArchives();
}

TmavArcStdLayout TmavArcReadServerAnalogStd::GetLayout() {
  auto layout = TmavArcReadServerStd::GetLayout();
  if (RemoteVersion == 2) {
    for (int i = 0; i < ParsV2.Count(); ++i) layout.Pars.push_back({mavArcLe16(ParsV2.Item(i)), 1});
  } else {
    for (int i = 0; i < Pars.Count(); ++i) layout.Pars.push_back({mavArcLe16(Pars.Item(i)), Pars.Item(i)[2]});
  }
  return layout;
}

void TmavArcReadServerCountStd::MatchArchivesV2() {
  MatchV2(
      [this](uint8_t number, TmavArcEnumTypePeriod& typePeriod, int32_t& length) {
        const uint8_t* item = PeriodsV2.Find(number);
        if (!item) return false;
        typePeriod = static_cast<TmavArcEnumTypePeriod>(item[1] + 1);
        length = mavArcLe16(item + 2);
        return true;
      },
      !PeriodsV2.Empty() && !ParsV2.Empty());
}

void TmavArcReadServerCountStd::OnArchiveDetails(TmavArcReadNetData& answer) {
  PeriodsV2.Load(answer);
  ArcListStamp = NewArcListStamp;
  --PendingLists;
  MatchArchivesV2();
}

void TmavArcReadServerCountStd::OnParamListV2(TmavArcReadNetData& answer) {
  ParsV2.Load(answer);
  ParListStamp = NewParListStamp;
  --PendingLists;
  MatchArchivesV2();
}

void TmavArcReadServerCountStd::OnParamList(TmavArcReadNetData& answer) {
  Pars.Load(answer);
  ArcListStamp = NewArcListStamp;
  --PendingLists;
  MatchArchives();
}

TmavArcStdLayout TmavArcReadServerCountStd::GetLayout() {
  auto layout = TmavArcReadServerStd::GetLayout();
  const auto& list = RemoteVersion == 2 ? ParsV2 : Pars;
  for (int i = 0; i < list.Count(); ++i) layout.Pars.push_back({mavArcLe16(list.Item(i)), 1});
  return layout;
}

void TmavArcReadServerNoPeriodicStd::HandleConnectAnswer(const uint8_t* data, int32_t length) {
  PendingLists = 0;
  ForgetMatching();
  if (RemoteVersion == 2) {
    SendRequest(10, nullptr, 0, [this](TmavArcReadNetData& answer) {
      const uint32_t stamp = answer.ReadDWord();
      ItemsV2.Load(answer);
      if (stamp != ArcListStamp) {
        NewArcListStamp = stamp;
        ++PendingLists;
        SendRequest(11, nullptr, 0, [this](TmavArcReadNetData& a) { OnArchiveDetails(a); });
      }
      MatchArchivesV2();
    });
    return;
  }
  TmavArcReadNetData packet(0, data, static_cast<uint32_t>(std::max(length, 0)), false);
  Items.Load(packet);
  MatchArchives();
}

void TmavArcReadServerNoPeriodicStd::MatchArchives() {
  if (PendingLists > 0) return;
  for (int i = 0; i < getCount(); ++i) {
    auto* arc = GetArcStd(i);
    const uint8_t* item = Items.Find(arc->NArc);
    if (!item) {
      arc->AddHistoryState(Printf("Архив \"%s\" с номером %d не создан в контроллере", TypeArcName(), arc->NArc), true,
                           true);
      continue;
    }
    if (HasNoPeriodicArchive(TypeArc))
      StartArc(arc, tpNone, 0, mavArcLe32(item + 1));
    else
      arc->AddHistoryState(Printf("Архив \"%s\" не создан в хранилище", TypeArcName(), 0), true, true);
  }
}

void TmavArcReadServerEventStd::MatchArchivesV2() {
  if (PendingLists > 0 || ArcListStamp == 0 || ItemsV2.Empty() || Details.Empty()) return;
  for (int i = 0; i < getCount(); ++i) {
    auto* arc = GetArcStd(i);
    const uint8_t* item = ItemsV2.Find(arc->NArc);
    if (!item || !Details.Find(arc->NArc)) {
      arc->AddHistoryState(Printf("Архив \"%s\" не создан в контроллере", TypeArcName(), 0), true, true);
      continue;
    }
    if (HasNoPeriodicArchive(taEvent))
      StartArc(arc, tpNone, 0, mavArcLe32(item + 1));
    else
      arc->AddHistoryState("Архив дискретов не создан в хранилище", true, true);
  }
}

void TmavArcReadServerEventStd::OnArchiveDetails(TmavArcReadNetData& answer) {
  Details.Load(answer);
  ArcListStamp = NewArcListStamp;
  --PendingLists;
  MatchArchivesV2();
}

// ---------------------------------------------------------------------------------------------
// Archives

TmavArcReadArcStd::TmavArcReadArcStd(const std::string& PeriodRead, uint8_t NArc, int32_t IdConfig,
                                     TmavArcReadServerStd* Server, bool Active)
    : TmavArcReadArc(tpNone, 0, PeriodRead, Server, IdConfig, Active), NArc(NArc) {}

TmavArcReadArcStd::~TmavArcReadArcStd() {
  GlobalListTimerAlarm().DeleteAlarm(DropAlarmId);
  Drop.reset();
}

TmavArcReadLastStd* TmavArcReadArcStd::Mark() {
  auto* storage = Storage();
  return storage ? storage->getListReadLastStd()->GetReadLastStdOverIdReadConfigStd(IdConfig) : nullptr;
}

bool TmavArcReadArcStd::Position(int32_t& nextKey, uint32_t& lastRecordTime) {
  if (!PosValid) {
    auto* mark = Mark();
    if (!mark) return false;
    PosValid = true;
    PosNextKey = static_cast<int32_t>(mark->NextKey);
    PosLastRecord = mark->LastRecordTime;
  }
  nextKey = PosNextKey;
  lastRecordTime = PosLastRecord;
  return true;
}

void TmavArcReadArcStd::StoreMark(int32_t nextKey, uint32_t lastRecordTime) {
  PosValid = true;
  PosNextKey = nextKey;
  PosLastRecord = lastRecordTime;
  auto* storage = Storage();
  if (!storage) return;
  auto* marks = storage->getListReadLastStd();
  const int32_t id = IdConfig;
  const uint32_t timeCreate = TimeCreate;
  const TmavArcEnumTypePeriod typePeriod = TypePeriod;
  const int32_t period = Period;
  // Stored with the records before it, in their transaction: a failed write undoes them too.
  mavArcReadSaveMark(
      this,
      [=](TmavArcBase* archive) {
        mavArcReadWriteMark(archive, "mavReadConfigStd", id, [&] {
          mavArcReadCheckMarkWritten(marks->AddToStorage(id, timeCreate, static_cast<uint32_t>(nextKey), lastRecordTime,
                                                         typePeriod, period, archive),
                                     storage->LastErrorMessage);
        });
      },
      id);
}

TDateTime TmavArcReadArcStd::GetLastRecordTime() {
  int32_t key = -1;
  uint32_t last = 0;
  return Position(key, last) ? PLC::TimeShortToDateTime(last) : GetFirstReadTime();
}

void TmavArcReadArcStd::SaveLastRecordTime(TDateTime t) {
  if (Selective) return;
  int32_t key = -1;
  uint32_t last = 0;
  if (Position(key, last)) {
    PosLastRecord = PLC::DateTimeToTimeShort(t);
    if (auto* mark = Mark()) mark->LastRecordTime = PosLastRecord;
  } else if (IdConfig != 0 && Reading) {
    StoreMark(-1, PLC::DateTimeToTimeShort(t));
  }
}

void TmavArcReadArcStd::SetLastReadTime(TDateTime t) {
  t = Server->TimeFromStorage(t, TypePeriod);
  if (Mark()) {
    if (auto* storage = Storage()) storage->getListReadLastStd()->SetDateTimeLastRecordInStorage(IdConfig, t);
    PosValid = true;
    PosNextKey = -1;
    PosLastRecord = PLC::DateTimeToTimeShort(t);
  } else {
    StoreMark(-1, PLC::DateTimeToTimeShort(t));
  }
  PositionSet = true;
}

void TmavArcReadArcStd::SetSelectiveRead(bool value) {
  SelectiveNextKey = -1;
  TmavArcReadArc::SetSelectiveRead(value);
}

void TmavArcReadArcStd::SaveActive() {
  if (auto* storage = Storage()) storage->getListReadConfigStd()->SetActiveReadConfigInStorage(IdConfig, Active);
}

std::string TmavArcReadArcStd::GetName() {
  char text[1024];
  std::snprintf(text, sizeof text, "%s PeriodArc=%s NArc=%d PeriodRead=%s", Server->GetName().c_str(),
                mavArcGetStrPeriod(TypePeriod, Period).c_str(), NArc, GetPeriodRead().c_str());
  return text;
}

void TmavArcReadArcStd::ReadNow(TDateTime fireTime) {
  if (!Active || !Reading) return;
  // Not matched with this session's lists yet: the matching asks. An answer read without them
  // would move the mark past records never stored.
  if (!Matched) return;
  auto* storage = Storage();
  if (!storage || !storage->getListReadConfigStd()->GetReadConfigStdOverId(IdConfig)) {
    AddHistoryState("Нет конфигурации вычитывания архива", true, true);
    return;
  }
  if (!IsReadNeeded(fireTime)) {
    AddMessage("В текущее время сетевой обмен не требуется");
    ScheduleNextRead();
    return;
  }
  const bool periodic = GetTypeArc() != taEvent;
  int32_t key = -1;
  uint32_t last = 0;
  TDateTime start = 0;
  if (Selective) {
    key = SelectiveNextKey;
    start = FamilyFlag ? GetFirstReadTime() : Server->TimeFromStorage(ReadConfig().SelectiveFrom, TypePeriod);
  } else if (Position(key, last)) {
    if (PositionSet)
      start = GetLastRecordTime();
    else if (periodic)
      start = key == -1 ? GetFirstReadTime() : GetLastRecordTime();
    else
      start = key == -1 ? GetLastRecordTime() : GetFirstReadTime();
  } else {
    key = -1;
    start = GetFirstReadTime();
  }
  AdjustReadStart(start);
  const uint32_t shortStart = PLC::DateTimeToTimeShort(start);
  uint8_t request[9];
  request[0] = NArc;
  for (int i = 0; i < 4; ++i) request[1 + i] = static_cast<uint8_t>(static_cast<uint32_t>(key) >> (8 * i));
  for (int i = 0; i < 4; ++i) request[5 + i] = static_cast<uint8_t>(shortStart >> (8 * i));
  auto* server = StdServer();
  const uint8_t number = NArc;
  server->SendRequest(13, request, GetRemoteVersion() == 2 ? 5 : 9,
                      [server, number](TmavArcReadNetData& answer) {
                        if (auto* arc = server->FindArcByNumber(number)) arc->OnRecords(answer);
                      },
                      {NewRequest()});
  AddMessage("Запрос данных с датой " + mavArcReadFormatTime(Server->TimeToStorage(start, TypePeriod)) +
             " и ключем " + std::to_string(key) + ". Сетевой обмен...");
}

void TmavArcReadArcStd::OnRecords(TmavArcReadNetData& answer) {
  if (!TakeAnswer()) return;
  try {
    Answered = true;
    StateCode = 4;
    const int32_t expected = mavArcStdRecordLength(GetTypeArc(), GetRemoteVersion(),
                                                   static_cast<int32_t>(StdServer()->GetLayout().Pars.size()));
    // Records shorter than the archive's layout would be read from wrong offsets.
    int32_t length = 0, n = 0;
    std::string error;
    if (!mavArcStdCountRecords(answer, expected, length, n, error)) {
      AddHistoryState(error, true, true);
      return;
    }
    int32_t previousKey = -1;
    uint32_t last = 0;
    // Version 2 keeps no previous key: its answers are not checked for lost records.
    if (GetRemoteVersion() != 2 && !Position(previousKey, last)) previousKey = -1;
    // An answer goes in whole or not at all: without room in the write cache nothing of it is
    // taken, and it is asked for again once there is room.
    const int64_t values =
        !WriteToStorage() ? 0
        : GetTypeArc() == taEvent
            ? n
            : int64_t{n} * std::max<int64_t>(1, static_cast<int64_t>(StdServer()->GetLayout().Pars.size()));
    TmavArcReadRoom room(this, values);
    if (!room) return;
    TmavArcBase* archive = GetArchive();
    mavArcReadStartTransaction(archive);
    TDateTime first = 0;
    uint8_t end = 0;
    int32_t nextKey = 0;
    try {
      ReadRecords(answer, n, length, first);
      FamilyFlag = n > 0;
      if (n > 0) PositionSet = false;
      nextKey = answer.ReadInt();
      end = answer.ReadByte();
      SelectiveNextKey = nextKey;
      if (IdConfig != 0 && !Selective && Reading) StoreMark(nextKey, PLC::DateTimeToTimeShort(GetLastRecordTime()));
    } catch (const TmavArcReadMarkError& e) {
      // The records go back with their mark, and are asked again from the stored one.
      mavArcReadRollback(archive);
      ReadAgainFromMark("Ошибка записи отметки последнего вычитывания: \"" + std::string(e.what()) + "\"");
      return;
    }
    error.clear();
    if (!mavArcReadCommit(archive, error)) {
      ReadAgainFromMark("Ошибка фиксации данных в хранилище: \"" + error + "\"");
      return;
    }
    // Keys count on modulo 2^32.
    if (GetRemoteVersion() != 2 && previousKey != -1 &&
        static_cast<uint32_t>(nextKey) - static_cast<uint32_t>(n) != static_cast<uint32_t>(previousKey))
      AddWarning("Перед полученными данными с временем " + mavArcReadFormatTime(first) +
                     " есть потерянные записи в архиве контроллера",
                 true);
    if (end == 0)
      ReadNow(mav::Now());
    else if (Selective)
      SetSelectiveRead(false);
    else if (Reading)
      ScheduleNextRead();
  } catch (const std::exception& e) {
    AddHistoryState(e.what(), true, true);
  }
}

bool TmavArcReadArcStd::WriteToStorage() {
  const auto& config = ReadConfig();
  return !(config.CreateSRVFile && !config.SRVWriteToStorage);
}

TmavArcDropSource TmavArcReadArcStd::DropSource() const {
  TmavArcDropSource source;
  source.La = static_cast<uint16_t>(Server->LADest);
  source.InstN = static_cast<uint8_t>(Server->InstN);
  source.TimeCreate = TimeCreate;
  return source;
}

namespace {

// The drop folder of an archive, when drop files are on and wanted for its kind.
std::string DropDirOf(TmavArcEnumTypeArc kind, TmavArcEnumTypePeriod typePeriod, int32_t period) {
  const auto& config = ReadConfig();
  if (!config.CreateSRVFile) return {};
  const bool wanted = (kind == taPeriodicAnalog && config.IsSRVWritePeriodicAnalogs) ||
                      (kind == taPeriodicCounter && config.IsSRVWritePeriodicCounters) ||
                      (kind == taEvent && config.IsSRVWriteEvents);
  if (!wanted) return {};
  return mavArcDropDir(config.SRVPath.toStdString(), kind, typePeriod, period);
}

// The read and the storage time of a record's controller time: the values of a record share it.
class RecordTimes {
public:
  explicit RecordTimes(TmavArcReadArc& arc) : Arc(arc) {}
  std::pair<TDateTime, TDateTime> Of(uint32_t time) {
    if (!Known || time != Time) {
      Time = time;
      Known = true;
      Read = PLC::TimeShortToDateTime(time);
      Stored = Arc.Server->TimeFromNode(Read, Arc.TypePeriod);
    }
    return {Read, Stored};
  }

private:
  TmavArcReadArc& Arc;
  bool Known = false;
  uint32_t Time = 0;
  TDateTime Read = 0, Stored = 0;
};

}  // namespace

bool TmavArcReadArcStd::OpenDrop() {
  CloseDrop();
  const std::string dir = DropDirOf(GetTypeArc(), TypePeriod, Period);
  if (dir.empty()) return false;
  auto file = std::make_unique<TmavArcDropFile>();
  try {
    file->Open(dir, mavArcDropHeader(GetTypeArc(), TypePeriod, Period));
  } catch (const std::exception& e) {
    AddHistoryState(Printf("Ошибка создания SRV файла: %s [%s]", mav::JoinPath(dir, mavArcDropFileName), e.what()), true,
                    true);
    return false;
  }
  Drop = std::move(file);
  return true;
}

void TmavArcReadArcStd::CloseDrop() { Drop.reset(); }

void TmavArcReadArcStd::WriteDrop(const TmavArcDropBlock& block, TDateTime t, bool eventText) {
  if (!Drop || !Drop->IsOpen() || !mavArcReadCheckSelectiveTime(this, t)) return;
  try {
    Drop->Write(block.data(), block.size());
  } catch (const std::exception& e) {
    CloseDrop();
    AddHistoryState((eventText ? "Ошибка записи в SRV файл: " : "Ошибка записи в SRV файл ") + std::string(e.what()),
                    true, true);
  }
}

void TmavArcReadArcStd::HandOver() {
  if (!ReadConfig().CreateSRVFile) return;
  const std::string dir = DropDirOf(GetTypeArc(), TypePeriod, Period);
  if (!dir.empty()) {
    const std::string handed = mav::JoinPath(dir, mavArcDropHandedName);
    std::error_code error;
    if (!std::filesystem::exists(handed, error)) {
      TmavArcDropFile file;
      bool opened = false;
      try {
        file.Open(dir, mavArcDropHeader(GetTypeArc(), TypePeriod, Period));
        opened = true;
      } catch (const std::exception& e) {
        AddHistoryState(Printf("Ошибка создания SRV файла: %s [%s]", mav::JoinPath(dir, mavArcDropFileName), e.what()),
                        true, true);
      }
      if (opened && file.Size() > static_cast<int64_t>(mavArcDropHeaderSize)) {
        const std::string from = file.Path();
        file.Close();
        if (!mavArcDropRename(from, handed))
          AddHistoryState(Printf("Невозможно переименовать SRV файл %s на %s", from, handed), false, false);
      }
    }
  }
  // A stopped archive hands over nothing more.
  if (Reading && DropAlarmId == -1) GlobalListTimerAlarm().AddAlarm(1000, [this](TDateTime) { HandOver(); }, DropAlarmId);
}

void TmavArcReadArcStd::SetReading(bool value) {
  TmavArcReadArc::SetReading(value);
  if (value)
    HandOver();
  else
    GlobalListTimerAlarm().DeleteAlarm(DropAlarmId);
}

void TmavArcReadArcStd::SystemTimeChanged() {
  TmavArcReadArc::SystemTimeChanged();
  if (DropAlarmId != -1) {
    GlobalListTimerAlarm().DeleteAlarm(DropAlarmId);
    GlobalListTimerAlarm().AddAlarm(1000, [this](TDateTime) { HandOver(); }, DropAlarmId);
  }
}

std::string TmavArcReadArcStd::StorageText(TDateTime t) {
  return mavArcReadFormatTime(Server->TimeToStorage(t, TypePeriod));
}

void TmavArcReadArcStd::Report(int32_t count, TDateTime first, TDateTime last, bool any) {
  if (!any) {
    AddWarning("Данных не получено", false);
    return;
  }
  SaveLastRecordTime(last);
  char text[512];
  std::snprintf(text, sizeof text, "Полученo %d записей с %s по %s", count, StorageText(first).c_str(),
                StorageText(last).c_str());
  AddMessage(text);
}

TmavArcBase* TmavArcReadPeriodicArcStd::GetArchive() {
  auto* storage = Storage();
  return storage ? storage->getListPeriodicArc()->GetArcOverTypeAndPeriod(GetTypeArc(), TypePeriod, Period) : nullptr;
}

TDateTime TmavArcReadPeriodicArcStd::GetFirstReadTime() { return GetFirstReadTimeOf(GetTypeArc(), TypePeriod, Period); }

std::string TmavArcReadPeriodicArcStd::GetKindText() {
  std::string period = mavArcGetStrPeriod(TypePeriod, Period);
  if (period.empty() || period == mavArcStrNotSet) period = "???";
  return Printf("%s c периодом %s", StdServer()->TypeArcName(), period);
}

void TmavArcReadPeriodicArcStd::TakeValues(TmavArcReadNetData& packet, int32_t n, int32_t recordLength,
                                           TDateTime& firstTime,
                                           const std::function<void(const TmavArcStdValue&, TDateTime)>& take) {
  OpenDrop();
  TDateTime firstTaken = 0, lastTaken = 0;
  int32_t taken = 0;
  RecordTimes times(*this);
  uint32_t first = 0;
  // The answer's length was checked: its records are all there.
  mavArcStdDecodeValues(StdServer()->GetLayout(), packet, n, recordLength, 0, first, [&](const TmavArcStdValue& v) {
    const auto [read, t] = times.Of(v.Time);
    if (taken++ == 0) firstTaken = read;
    lastTaken = read;
    take(v, t);
  });
  firstTime = PLC::TimeShortToDateTime(first);
  CloseDrop();
  Report(taken, firstTaken, lastTaken, taken > 0);
}

void TmavArcReadPeriodicAnalogArcStd::ReadRecords(TmavArcReadNetData& packet, int32_t n, int32_t recordLength,
                                                  TDateTime& firstTime) {
  const int64_t seconds = mavArcGetPeriodInSec(TypePeriod, Period);
  const auto source = DropSource();
  const bool toStorage = WriteToStorage();
  TmavArcReadPeriodicValues saver(this, taPeriodicAnalog, 1);
  TakeValues(packet, n, recordLength, firstTime, [&](const TmavArcStdValue& v, TDateTime t) {
    if (Drop)
      WriteDrop(mavArcDropAnalogRecord(source, v.Number, PLC::DateTimeToTimeShort(t), v.Sum, v.Count, mav::Now()), t,
                false);
    if (toStorage)
      saver.AddAnalog(v.Slot, v.Code, t, static_cast<double>(v.Sum) / v.Count, mavArcStdFilling(v.Count, seconds));
  });
}

void TmavArcReadPeriodicCounterArcStd::ReadRecords(TmavArcReadNetData& packet, int32_t n, int32_t recordLength,
                                                   TDateTime& firstTime) {
  const auto source = DropSource();
  const bool toStorage = WriteToStorage();
  TmavArcReadPeriodicValues saver(this, taPeriodicCounter, 1);
  TakeValues(packet, n, recordLength, firstTime, [&](const TmavArcStdValue& v, TDateTime t) {
    if (Drop)
      WriteDrop(mavArcDropCounterRecord(source, v.Number, PLC::DateTimeToTimeShort(t), v.Counter, mav::Now()), t, false);
    if (toStorage) saver.AddCounter(v.Slot, v.Code, t, v.Counter, 100);
  });
}

TmavArcBase* TmavArcReadNoPeriodicArcStd::GetArchive() {
  auto* storage = Storage();
  return storage ? storage->getListNoPeriodicArc()->GetArcOverType(GetTypeArc()) : nullptr;
}

TDateTime TmavArcReadNoPeriodicArcStd::GetFirstReadTime() { return GetFirstReadTimeOf(GetTypeArc(), tpNone, 0); }

std::string TmavArcReadEventArcStd::GetKindText() { return StdServer()->TypeArcName(); }

void TmavArcReadEventArcStd::ReadRecords(TmavArcReadNetData& packet, int32_t n, int32_t recordLength,
                                         TDateTime& firstTime) {
  auto layout = StdServer()->GetLayout();
  for (int i = 0; i < EventPars.Count(); ++i) layout.EventPars.push_back(mavArcLe16(EventPars.Item(i)));
  std::vector<TmavArcStdValue> values;
  uint32_t first = 0;
  const uint32_t base = PLC::DateTimeToTimeShort(GetLastRecordTime());
  mavArcStdDecodeRecords(layout, packet, n, recordLength, base, values, first);
  OpenDrop();
  const auto source = DropSource();
  const bool toStorage = WriteToStorage();
  TDateTime firstTaken = 0, lastTaken = 0;
  for (const auto& v : values) {
    const TDateTime read = FromShort(v.Time, v.Kind == svTimeMark ? 0 : v.MSec);
    if (&v == &values.front()) firstTime = firstTaken = read;
    lastTaken = read;
    switch (v.Kind) {
      case svTimeMark:
        SaveLastRecordTime(read);
        continue;
      case svUnknownType:
        AddHistoryState("Неизвестный тип события " + std::to_string(v.Type), false, false);
        continue;
      case svBadIndex:
        AddHistoryState("Нет параметра события с индексом " + std::to_string(v.Type), false, false);
        continue;
      default:
        break;
    }
    const TDateTime t = Server->TimeFromNode(read, tpNone);
    uint16_t state = 0;
    const TmavOPCQuality quality = mavArcStdEventQuality(v.State, state);
    const PLC::TTime written = PLC::DateTimeToTime(t);
    if (Drop)
      WriteDrop(mavArcDropEventRecord(source, v.Number, written.Sec, written.MSec, v.State, NArc, mav::Now()), t, true);
    if (toStorage) mavArcReadAddEvent(this, v.Code, 1, t, state, quality);
  }
  CloseDrop();
  Report(n, firstTaken, lastTaken, n > 0);
}

}  // namespace mavArc
