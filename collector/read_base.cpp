#include "collector/read_base.h"

#include <algorithm>
#include <cstdio>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "collector/config_program_server.h"
#include "collector/read_context.h"
#include "collector/read_saver.h"
#include "link/result_codes.h"
#include "platform/clock.h"
#include "platform/exceptions.h"
#include "storage/ib_storage.h"

namespace mavArc {

using mav::GlobalListTimerAlarm;
using mav::TDateTime;

namespace {

bool IsRunning() { return ReadConfig().Reading; }

void Forget(const void* object) {
  if (!TmavArcReadContext::Exists()) return;
  auto& context = TmavArcReadContext::Current();
  if (context.ForgetObject) context.ForgetObject(object);
}

std::string ErrorText(std::exception_ptr error) { return mav::ExceptionText(error, "Неизвестная ошибка"); }

}  // namespace

std::string mavArcReadFormatTime(TDateTime t) { return mav::FormatDateTime("dd.mm.yy hh:nn:ss", t); }

// ---------------------------------------------------------------------------------------------
// System

TmavArcReadSystem::TmavArcReadSystem() : TmavListTemplate2(true, {}, false) {}

TmavArcReadSystem::~TmavArcReadSystem() {
  Forget(this);
  Clear();
}

void TmavArcReadSystem::ResetWait() {
  for (int i = 0; i < getCount(); ++i) Get(i)->ResetWait();
}

TmavArcReadServer* TmavArcReadSystem::FindServer(int32_t LADest, int32_t InstN, int32_t ServerClass) {
  for (int i = getCount() - 1; i >= 0; --i) {
    auto* server = Get(i);
    if (server->LADest == LADest && server->InstN == InstN && server->ServerClass == ServerClass) return server;
  }
  return nullptr;
}

void TmavArcReadSystem::StartAll() {
  for (int i = getCount() - 1; i >= 0; --i) Get(i)->Start("Общий запуск");
}

void TmavArcReadSystem::ForgetPositionsAll() {
  for (int i = 0; i < getCount(); ++i)
    for (int k = 0; k < Get(i)->getCount(); ++k) Get(i)->Get(k)->ForgetPosition();
}

void TmavArcReadSystem::StopAll() {
  for (int i = 0; i < getCount(); ++i) Get(i)->Stop("Общий останов", false);
}

void TmavArcReadSystem::MarkAllRemoved() {
  for (int i = 0; i < getCount(); ++i) {
    auto* server = Get(i);
    server->RemoveMark = true;
    for (int k = 0; k < server->getCount(); ++k) server->Get(k)->RemoveMark = true;
  }
}

void TmavArcReadSystem::DeleteMarked() {
  for (int i = getCount() - 1; i >= 0; --i) {
    auto* server = Get(i);
    for (int k = server->getCount() - 1; k >= 0; --k)
      if (server->Get(k)->RemoveMark) server->Delete(k);
  }
  for (int i = getCount() - 1; i >= 0; --i)
    if (Get(i)->RemoveMark) Delete(i);
}

void TmavArcReadSystem::SystemTimeChangedAll() {
  for (int i = 0; i < getCount(); ++i) Get(i)->SystemTimeChanged();
}

void TmavArcReadSystem::RefreshErrorMarksAll(bool value) {
  for (int i = 0; i < getCount(); ++i) {
    auto* server = Get(i);
    for (int k = 0; k < server->getCount(); ++k) {
      auto* arc = server->Get(k);
      if (arc->ErrorMark != value) arc->Changed(false);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Server

TmavArcReadServer::TmavArcReadServer(TmavArcReadSystem* system, int32_t LADest, int32_t InstN, int32_t ServerClass)
    : TmavListTemplate2(true, {}, false),
      LADest(LADest),
      InstN(InstN),
      ServerClass(ServerClass),
      System(system),
      Client(std::make_unique<mav::TMAVSessClient>()) {
  Client->LADest = LADest;
  Client->ServerID = (ServerClass & 0x87FF) | ((InstN & 0xF) << 11);
  Client->OnStart = [this](mav::TMAVSessClient*) { OnKernelStarted(); };
  Client->OnStop = [this](mav::TMAVSessClient*) { OnKernelStopped(); };
  Client->OnConnect = [this](mav::TMAVSessClient*, const uint8_t* data, int32_t length) { OnConnect(data, length); };
  Client->OnDisconnect = [this](mav::TMAVSessClient*) { OnDisconnect(); };
  // Answers that come while reading is stopped are dropped.
  Client->OnDataRecv = [this](mav::TMAVSessClient*, const uint8_t* data, int32_t length) {
    if (IsRunning()) OnDataRecv(data, length);
  };
  if (System) OnChanged = System->OnChanged;
  if (Client->IsStarted()) OnKernelStarted();
}

TmavArcReadServer::~TmavArcReadServer() {
  Forget(this);
  Clear();
  Client.reset();
}

void TmavArcReadServer::GetConnectData(std::vector<uint8_t>& data) { data.clear(); }

bool TmavArcReadServer::IsActive() {
  for (int i = 0; i < getCount(); ++i)
    if (Get(i)->IsActive()) return true;
  return false;
}

void TmavArcReadServer::SetActive(bool value) {
  for (int i = 0; i < getCount(); ++i) Get(i)->SetActive(value);
}

bool TmavArcReadServer::IsSelectiveRead() {
  for (int i = 0; i < getCount(); ++i)
    if (Get(i)->IsSelectiveRead()) return true;
  return false;
}

void TmavArcReadServer::SetSelectiveRead(bool value) {
  for (int i = 0; i < getCount(); ++i) Get(i)->SetSelectiveRead(value);
}

std::string TmavArcReadServer::GetName() {
  char text[512];
  std::snprintf(text, sizeof text, "SystemArc=%s La=%d InstN=%d ServerClass=%d", System ? System->Name.c_str() : "",
                LADest, InstN, ServerClass);
  return text;
}

std::string TmavArcReadServer::GetLogName() const { return const_cast<TmavArcReadServer*>(this)->GetName(); }

void TmavArcReadServer::SetWaiting(bool value) {
  if (Waiting == value) return;
  Waiting = value;
  if (System) System->Changed(false);
}

void TmavArcReadServer::OnKernelStarted() {
  AddMessage("WinTelvar запущен");
  if (IsRunning()) ConnectBySchedule();
}

void TmavArcReadServer::OnKernelStopped() {
  // The kernel took any connect under way with it: no answer will end that attempt.
  Connecting = false;
  AddWarning("WinTelvar остановлен", false);
  Stop("WinTelvar остановлен", false);
}

TDateTime TmavArcReadServer::GetNextReadTime(bool intervalMeansNow) {
  TDateTime earliest = mavArcMaxDateTime;
  for (int i = 0; i < getCount(); ++i) {
    TDateTime t = 0;
    uint32_t n = 0;
    const bool calendar = Get(i)->GetReadTime(t, n);
    if (intervalMeansNow && !calendar) return 0;
    if (t < earliest) earliest = t;
  }
  return earliest == mavArcMaxDateTime ? 0 : earliest;
}

void TmavArcReadServer::ConnectBySchedule() {
  if (!IsActive()) return;
  Attempts = 0;
  const TDateTime t = ReadConfig().QueryDataStart || IsSelectiveRead() ? 0 : GetNextReadTime(true);
  if (t != 0 && AlarmId == -1) {
    AddMessage("Ожидание соединения до " + mavArcReadFormatTime(t));
    GlobalListTimerAlarm().AddAlarm(t, [this](TDateTime fire) { TryConnect(fire); }, AlarmId);
  } else if (t != 0 && AlarmId != -1 && PeriodChanged) {
    TDateTime old;
    if (GlobalListTimerAlarm().GetDateTimeAlarm(AlarmId, old)) {
      AddMessage("Пересчет ожидания соединения до " + mavArcReadFormatTime(t));
      GlobalListTimerAlarm().SetDateTimeAlarm(AlarmId, t);
    }
    PeriodChanged = false;
  } else if (t == 0 && AlarmId == -1) {
    TryConnect(0);
  }
}

bool TmavArcReadServer::IsConnectNeeded(TDateTime fireTime) {
  for (int i = 0; i < getCount(); ++i)
    if (Get(i)->IsReadNeeded(fireTime)) return true;
  return false;
}

void TmavArcReadServer::TryConnect(TDateTime fireTime) {
  if (!Client->IsStarted() || Client->IsConnected()) return;
  if (IsConnectNeeded(fireTime)) {
    ++Attempts;
    AddMessage("Попытка(" + std::to_string(Attempts) + ") установления соединения...");
    std::vector<uint8_t> data;
    GetConnectData(data);
    Connecting = true;
    try {
      Client->Connect(data.data(), static_cast<int32_t>(data.size()));
    } catch (const std::exception& e) {
      // The kernel went away between the check and the send.
      Connecting = false;
      AddHistoryState(std::string("SendNetData: ") + e.what(), true, true);
    }
    return;
  }
  AddMessage("В текущее время установление соединения не требуется");
  const TDateTime t = GetNextReadTime(false);
  AddMessage("Ожидание соединения до " + mavArcReadFormatTime(t));
  GlobalListTimerAlarm().AddAlarm(t, [this](TDateTime fire) { TryConnect(fire); }, AlarmId);
}

void TmavArcReadServer::OnConnect(const uint8_t* data, int32_t length) {
  Connecting = false;
  PeriodChanged = false;
  // Attempts count on until an answer comes: a node that takes the session but never answers
  // gets TryCountConnect quick attempts, not an endless round of them.
  // An empty answer counts as version 0, which no family supports.
  RemoteVersion = length > 0 && data ? data[0] : 0;
  try {
    if (!IsVersionSupported()) {
      AddHistoryState("Версия архивного компонента не поддерживается данной программой", true, true);
      return;
    }
    AddMessage("Соединение установлено");
    for (int i = getCount() - 1; i >= 0; --i)
      if (Get(i)->IsActive()) Get(i)->SetReading(true);
    HandleConnectAnswer(length > 0 ? data + 1 : data, length > 0 ? length - 1 : 0);
  } catch (...) {
    AddHistoryState("Ошибка приема данных: \"" + ErrorText(std::current_exception()) + "\"", true, true);
  }
}

void TmavArcReadServer::OnDisconnect() {
  Connecting = false;
  ClearQueue();
  ForgetRoomWaits();
  // Whether the session broke while an answer was awaited; the flag never outlives the session.
  const bool wasWaiting = Waiting;
  SetWaiting(false);
  if (KeepConnected) {
    DeleteAlarms();
  } else {
    for (int i = 0; i < getCount(); ++i) Get(i)->Stop("", false);
  }
  if (IsActive()) {
    const int32_t status = Client->LastStatus();
    if (status == 1) {
      AddMessage("Рассоединение: По требованию");
    } else {
      AddHistoryState("Рассоединение: " + mav::GetStringResultCode(status), false, false);
    }
    for (int i = getCount() - 1; i >= 0; --i) Get(i)->AddWarning("Рассоединение с сервером", false);
  }
  if (IsActive() && KeepConnected && AlarmId == -1) {
    if (Attempts < ReadConfig().TryCountConnect && wasWaiting) {
      TryConnect(0);
      return;
    }
    Attempts = 0;
    const TDateTime t = GetNextReadTime(false);
    if (t != 0) {
      AddMessage("Ожидание соединения до " + mavArcReadFormatTime(t));
      GlobalListTimerAlarm().AddAlarm(t, [this](TDateTime fire) { TryConnect(fire); }, AlarmId);
    }
    return;
  }
  if (System) System->Changed(false);
}

void TmavArcReadServer::SendHead() {
  SetWaiting(true);
  const auto& packet = ListNetReq.Get(0)->Request;
  try {
    Client->SendData(packet.getData(), static_cast<int32_t>(packet.getSize()));
  } catch (const std::exception& e) {
    AddHistoryState(std::string("SendNetData: ") + e.what(), true, true);
  }
}

void TmavArcReadServer::SendRequest(uint8_t command, const void* data, int32_t length, TmavArcReadAnswerEvent handler,
                                    std::vector<uint32_t> numbers) {
  auto* request = new TmavArcReadNetReq(std::move(handler), this);
  request->Request.SetData(command, data, static_cast<uint32_t>(std::max(length, 0)), true);
  request->Numbers = std::move(numbers);
  ListNetReq.Add(request);
  if (ListNetReq.getCount() == 1) SendHead();
}

uint32_t TmavArcReadServer::NewRequestNumber() {
  if (++requestCount_ == 0) ++requestCount_;
  return requestCount_;
}

bool TmavArcReadServer::IsOnItsWay(uint32_t number) const {
  for (int i = 0; i < ListNetReq.getCount(); ++i)
    if (ListNetReq.Get(i)->Carries(number)) return true;
  return false;
}

bool TmavArcReadServer::IsAnswering(uint32_t number) const { return AnswerPlace(number) >= 0; }

int TmavArcReadServer::AnswerPlace(uint32_t number) const {
  if (number == 0) return -1;
  if (!answering_) return 0;
  const auto& numbers = answering_->Numbers;
  const auto found = std::find(numbers.begin(), numbers.end(), number);
  return found == numbers.end() ? -1 : static_cast<int>(found - numbers.begin());
}

void TmavArcReadServer::ForgetRequests(const TmavArcReadArc& arc) {
  std::erase_if(gone_, [this](uint32_t number) { return !IsOnItsWay(number); });
  if (arc.RequestNumber != 0 && IsOnItsWay(arc.RequestNumber)) gone_.push_back(arc.RequestNumber);
  for (const uint32_t number : arc.Superseded)
    if (IsOnItsWay(number)) gone_.push_back(number);
}

bool TmavArcReadServer::AnswersGone() const {
  return answering_ && std::any_of(gone_.begin(), gone_.end(), [this](uint32_t n) { return answering_->Carries(n); });
}

void TmavArcReadServer::ClearQueue() {
  for (int i = ListNetReq.getCount() - 1; i >= 0; --i) {
    if (ListNetReq.Get(i) == answering_) {
      // Its handler is running: it goes once the handler returns.
      ListNetReq.setOwnsItems(false);
      ListNetReq.Delete(i);
      ListNetReq.setOwnsItems(true);
      answeringDropped_ = true;
    } else {
      ListNetReq.Delete(i);
    }
  }
}

void TmavArcReadServer::OnDataRecv(const uint8_t* data, int32_t length) {
  Attempts = 0;
  try {
    std::exception_ptr handlerError;
    if (ListNetReq.getCount() > 0) {
      auto* head = ListNetReq.Get(0);
      if (head->Handler) {
        SetWaiting(false);
        head->Answer.SetData(0, data, static_cast<uint32_t>(std::max(length, 0)), false);
        answering_ = head;
        answeringDropped_ = false;
        try {
          head->Handler(head->Answer);
        } catch (...) {
          handlerError = std::current_exception();
        }
        answering_ = nullptr;
        if (answeringDropped_) {
          // A stop inside the handler emptied the queue: nothing more goes out.
          delete head;
          answeringDropped_ = false;
          if (handlerError) std::rethrow_exception(handlerError);
          return;
        }
      }
      ListNetReq.Delete(0);
    }
    if (ListNetReq.getCount() > 0) {
      SendHead();
    } else if (Client->IsConnected() && !WaitsForRoom()) {
      Client->EndExchange();
    }
    if (handlerError) std::rethrow_exception(handlerError);
  } catch (...) {
    AddHistoryState("Ошибка приема данных: \"" + ErrorText(std::current_exception()) + "\"", true, true);
  }
}

void TmavArcReadServer::AddHistoryState(const std::string& text, bool stop, bool alarm) {
  std::string entry = text;
  if (entry.empty() && Client->LastStatus() != 1) entry = mav::GetStringResultCode(Client->LastStatus());
  AddState(esError, entry, alarm);
  if (stop) Stop(entry, false);
}

void TmavArcReadServer::Start(const std::string& reason) {
  if (!IsRunning()) return;
  if (!reason.empty()) AddMessage("Запущен: " + reason);
  if (Client->IsStarted() && IsActive() && !Client->IsConnected() && !Connecting) {
    KeepConnected = true;
    ConnectBySchedule();
  } else if (!Connecting) {
    for (int i = getCount() - 1; i >= 0; --i) Get(i)->Start("");
  }
}

void TmavArcReadServer::Stop(const std::string& reason, bool local) {
  ClearQueue();
  ForgetRoomWaits();
  SetWaiting(false);
  // A stopped server waits for no connection: the next start connects by its own rules.
  GlobalListTimerAlarm().DeleteAlarm(AlarmId);
  if (Client->IsConnected()) {
    KeepConnected = false;
    try {
      Client->Disconnect();
    } catch (const std::exception&) {
      // The kernel is gone: its stop ends the session anyway.
    }
    if (local)
      for (int i = 0; i < getCount(); ++i) Get(i)->AddMessage("Остановлен: Локальный останов");
  } else {
    for (int i = 0; i < getCount(); ++i) Get(i)->Stop("", local);
  }
  if (Client->IsConnected() && !reason.empty()) {
    AddWarning("Остановлен. Рассоединение [" + reason + "]", false);
  } else if (!Client->IsConnected() && local) {
    AddMessage("Остановлен [" + reason + "]");
  }
  if (System) System->Changed(false);
}

void TmavArcReadServer::Activate(const std::string& reason) {
  AddMessage("Запущен: " + reason);
  for (int i = 0; i < getCount(); ++i) Get(i)->Activate(reason);
}

void TmavArcReadServer::Deactivate(const std::string& reason) {
  Stop(reason, true);
  for (int i = 0; i < getCount(); ++i) Get(i)->Deactivate(reason);
}

void TmavArcReadServer::SetLastReadTime(TDateTime t) {
  for (int i = 0; i < getCount(); ++i) Get(i)->SetLastReadTime(t);
}

void TmavArcReadServer::ResetWait() {
  if (AlarmId != -1) {
    AddMessage("Сброс ожидания соединения пользователем");
    GlobalListTimerAlarm().Execute(AlarmId);
  }
  for (int i = 0; i < getCount(); ++i) Get(i)->ResetWaitByUser();
}

void TmavArcReadServer::SystemTimeChanged() {
  AddWarning("Произошел перевод системного времени", false);
  if (AlarmId == -1) {
    for (int i = 0; i < getCount(); ++i) Get(i)->SystemTimeChanged();
  } else {
    GlobalListTimerAlarm().DeleteAlarm(AlarmId);
    ConnectBySchedule();
  }
}

void TmavArcReadServer::HoldForRoom() {
  if (RoomAlarmId == -1)
    GlobalListTimerAlarm().AddAlarm(
        RoomPollMs, [this](TDateTime) { CheckRoom(); }, RoomAlarmId);
}

bool TmavArcReadServer::WaitsForRoom() {
  for (int i = 0; i < getCount(); ++i)
    if (Get(i)->RoomWanted > 0) return true;
  return false;
}

void TmavArcReadServer::CheckRoom() {
  bool waiting = false;
  for (int i = 0; i < getCount(); ++i) {
    auto* arc = Get(i);
    if (arc->RoomWanted == 0) continue;
    if (!arc->Reading || !Client->IsConnected()) {
      arc->RoomWanted = 0;
    } else if (mavArcReadHasRoom(arc, arc->RoomWanted)) {
      arc->RoomWanted = 0;
      arc->RoomGranted = true;
      arc->ReadNow(0);
    } else {
      waiting = true;
    }
  }
  if (waiting || WaitsForRoom())
    HoldForRoom();
  else if (ListNetReq.getCount() == 0 && Client->IsConnected())
    // Nobody asked again: the exchange held for them ends.
    Client->EndExchange();
}

void TmavArcReadServer::ForgetRoomWaits() {
  GlobalListTimerAlarm().DeleteAlarm(RoomAlarmId);
  // The next session asks from the positions the untaken answers left.
  for (int i = 0; i < getCount(); ++i) Get(i)->RoomWanted = 0;
}

void TmavArcReadServer::DeleteAlarms() {
  GlobalListTimerAlarm().DeleteAlarm(RoomAlarmId);
  GlobalListTimerAlarm().DeleteAlarm(AlarmId);
  for (int i = 0; i < getCount(); ++i) GlobalListTimerAlarm().DeleteAlarm(Get(i)->AlarmId);
}

uint8_t TmavArcReadServer::GetStateCode() {
  bool any[5] = {};
  for (int i = 0; i < getCount(); ++i) {
    const uint8_t code = Get(i)->GetStateCode();
    if (code < 5) any[code] = true;
  }
  if (any[2]) return 2;
  if (any[1]) return 1;
  if (any[3]) return 3;
  if (!any[0]) return 4;
  return 0;
}

uint8_t TmavArcReadServer::GetActiveState() {
  bool active = false, inactive = false;
  for (int i = 0; i < getCount(); ++i) (Get(i)->IsActive() ? active : inactive) = true;
  if (active && inactive) return 2;
  return active ? 1 : 0;
}

bool TmavArcReadServer::HasInactiveArc() {
  for (int i = 0; i < getCount(); ++i)
    if (!Get(i)->IsActive()) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Gathering server

void TmavArcReadServerStickData::SendStick() {
  auto& context = TmavArcReadContext::Current();
  std::vector<uint8_t> buffer;
  buffer.swap(context.StickBuffer);
  std::vector<uint32_t> numbers;
  numbers.swap(context.StickNumbers);
  SendRequest(
      0, buffer.data(), static_cast<int32_t>(buffer.size()),
      [this](TmavArcReadNetData& answer) { HandleStickAnswer(answer); }, std::move(numbers));
}

void TmavArcReadServerStickData::StickData(std::vector<uint8_t> packet, uint32_t number) {
  auto& context = TmavArcReadContext::Current();
  const auto start = [&] {
    context.StickBuffer = std::move(packet);
    context.StickNumbers.clear();
    if (number != 0) context.StickNumbers.push_back(number);
  };
  if (context.Sticking) {
    if (context.StickBuffer.size() + packet.size() > MaxStickSize) {
      SendStick();
      start();
    } else {
      context.StickBuffer.insert(context.StickBuffer.end(), packet.begin(), packet.end());
      if (number != 0) context.StickNumbers.push_back(number);
    }
    return;
  }
  context.Sticking = true;
  start();
  try {
    for (int i = 0; i < getCount(); ++i) GlobalListTimerAlarm().CheckExecute(Get(i)->AlarmId);
    SendStick();
  } catch (...) {
    context.StickBuffer.clear();
    context.StickNumbers.clear();
    context.Sticking = false;
    throw;
  }
  context.Sticking = false;
}

// ---------------------------------------------------------------------------------------------
// Archive

TmavArcReadArc::TmavArcReadArc(TmavArcEnumTypePeriod TypePeriod, int32_t Period, const std::string& PeriodRead,
                               TmavArcReadServer* Server, int32_t IdConfig, bool Active)
    : Config(std::make_unique<TmavArcReadConfigBase>(PeriodRead, true)),
      Active(Active),
      TypePeriod(TypePeriod),
      Period(Period),
      Server(Server),
      IdConfig(IdConfig) {
  if (Server) OnChanged = Server->OnChanged;
}

TmavArcReadArc::~TmavArcReadArc() {
  Forget(this);
  if (Server) Server->ForgetRequests(*this);
  if (TmavArcReadContext::Exists()) mavArcReadForgetMarks(this);
  TmavArcReadArc::Stop("", false);
  GlobalListTimerAlarm().DeleteAlarm(AlarmId);
}

std::string TmavArcReadArc::GetLogName() const { return const_cast<TmavArcReadArc*>(this)->GetName(); }

void TmavArcReadArc::SetActive(bool value) {
  if (Active == value) return;
  Active = value;
  Answered = false;
  if (Server && Server->System) Server->System->Changed(false);
}

void TmavArcReadArc::SetReading(bool value) {
  Reading = value;
  if (!value) Selective = false;
}

bool TmavArcReadArc::GetReadTime(TDateTime& t, uint32_t& n) { return Config->GetReadTime(t, n) != 0; }

void TmavArcReadArc::AddReadAlarm(bool calendar, TDateTime t, uint32_t n) {
  GlobalListTimerAlarm().DeleteAlarm(AlarmId);
  auto callback = [this](TDateTime fire) { ReadNow(fire); };
  if (calendar)
    GlobalListTimerAlarm().AddAlarm(t, callback, AlarmId);
  else
    GlobalListTimerAlarm().AddAlarm(static_cast<int>(n * 1000), callback, AlarmId);
}

void TmavArcReadArc::ReadAtOnce() { AddReadAlarm(false, 0, 0); }

void TmavArcReadArc::WaitForRoom(int64_t records) {
  if (RoomWanted == 0)
    AddWarning("Кэш записи хранилища заполнен: полученные данные (" + std::to_string(records) +
                   " записей) не приняты и будут запрошены снова, когда в кэше освободится место",
               false);
  RoomWanted = std::max<int64_t>(records, 1);
  Server->HoldForRoom();
}

void TmavArcReadArc::Start(const std::string& reason) {
  if (!IsRunning() || Reading || !Active) return;
  ErrorMark = false;
  SetReading(true);
  FamilyFlag = false;
  Answered = false;
  if (!reason.empty()) AddMessage("Запущен: " + reason);
  if (!Server->IsConnected()) {
    Server->Start("");
    return;
  }
  if (!Active) return;
  TDateTime t = 0;
  if (ReadConfig().QueryDataStart || Selective) {
    AddReadAlarm(false, 0, 0);
  } else {
    uint32_t n = 0;
    // The time first: arguments are evaluated in no fixed order.
    const bool calendar = GetReadTime(t, n);
    AddReadAlarm(calendar, t, n);
  }
  if (t != 0) AddMessage("Ожидание сетевого обмена до " + mavArcReadFormatTime(t));
}

void TmavArcReadArc::Stop(const std::string& reason, bool local) {
  if (!Reading) return;
  SetReading(false);
  Answered = false;
  RoomWanted = 0;
  GlobalListTimerAlarm().DeleteAlarm(AlarmId);
  if (!reason.empty())
    AddMessage("Остановлен: " + reason);
  else if (local)
    AddMessage("Остановлен: Локальный останов");
}

void TmavArcReadArc::ReadAgainFromMark(const std::string& why) {
  ForgetPosition();
  AddHistoryState(why + ". Данные будут запрошены повторно", false, true);
  if (Reading) ScheduleNextRead();
}

void TmavArcReadArc::ScheduleNextRead() {
  TDateTime t = 0;
  uint32_t n = 0;
  const bool calendar = GetReadTime(t, n);
  AddReadAlarm(calendar, t, n);
  AddMessage("Ожидание сетевого обмена до " + mavArcReadFormatTime(t));
}

void TmavArcReadArc::Activate(const std::string& reason) {
  if (!Active) {
    SetActive(true);
    if (ReadConfig().IsSaveActiveReadArc) {
      ++TmavArcReadContext::Current().OwnChangeCount;
      SaveActive();
    }
    Start(reason);
    if (Server->System) Server->System->Changed(false);
  }
}

void TmavArcReadArc::Deactivate(const std::string& reason) {
  if (!Active) return;
  Stop(reason, true);
  SetActive(false);
  if (!Server->IsActive()) {
    GlobalListTimerAlarm().DeleteAlarm(AlarmId);
    Server->Stop(reason, false);
  }
  if (ReadConfig().IsSaveActiveReadArc) {
    ++TmavArcReadContext::Current().OwnChangeCount;
    SaveActive();
  }
  if (Server->System) Server->System->Changed(false);
}

bool TmavArcReadArc::IsReadNeeded(TDateTime fireTime) {
  if (TypePeriod == tpNone || !ReadConfig().IsCheckGoReadNext || fireTime == 0 || Selective) return true;
  const int64_t seconds = GetTypeArc() == taPeriodicAnalog ? mavArcGetPeriodInSec(TypePeriod, Period) : 0;
  // Asked once the next period can be complete.
  const TDateTime next = GetLastRecordTime() + static_cast<double>(seconds) / mav::SecsPerDay;
  return mav::CompareDateTime(next, fireTime) <= 0;
}

void TmavArcReadArc::AdjustReadStart(TDateTime& t) {
  const TDateTime first = GetFirstReadTime();
  if (t < first) t = Server->TimeFromStorage(first, TypePeriod);
}

void TmavArcReadArc::CheckRecordTime(TDateTime t, TDateTime now) {
  const auto& config = ReadConfig();
  if (!config.IsCheckDataRecordTime) return;
  if (now == 0) now = mav::Now();
  if (t - now > config.CheckDataRecordMinutes * 60.0 / mav::SecsPerDay)
    AddWarning("Время данных больше текущего времени более чем на " + std::to_string(config.CheckDataRecordMinutes) +
                   " минут",
               true);
}

void TmavArcReadArc::SetPeriodRead(const std::string& text) {
  if (text == Config->getPeriodRead()) return;
  AddMessage("Период чтения архива \"" + Config->getPeriodRead() + "\" изменен на \"" + text + "\"");
  Config->setPeriodRead(text);
  if (!Server->IsConnected()) Server->PeriodChanged = true;
  TDateTime t = 0;
  uint32_t n = 0;
  if (AlarmId != -1 && GetReadTime(t, n)) {
    GlobalListTimerAlarm().SetDateTimeAlarm(AlarmId, t);
    if (Active && t != 0) AddMessage("Пресчет ожидания сетевого обмена до " + mavArcReadFormatTime(t));
  }
}

void TmavArcReadArc::SystemTimeChanged() {
  AddWarning("Произошел перевод системного времени", false);
  TDateTime t = 0;
  uint32_t n = 0;
  if (AlarmId != -1 && GetReadTime(t, n)) {
    TDateTime present = 0;
    GlobalListTimerAlarm().GetDateTimeAlarm(AlarmId, present);
    if (present < t) t = 0;
    GlobalListTimerAlarm().SetDateTimeAlarm(AlarmId, t);
    if (Active && t != 0) AddMessage("Пересчет ожидания сетевого обмена до " + mavArcReadFormatTime(t));
  }
}

void TmavArcReadArc::ResetWaitByUser() {
  if (Active) AddMessage("Сброс ожидания чтения пользователем");
  // An answer left for want of room is asked again by the look for room, not twice.
  if (RoomWanted > 0) return;
  int id = AlarmId;
  if (id == -1) {
    if (!Active) return;
    // So is what a request on its way leaves: its answer asks for it.
    if (HasRequestOnItsWay()) return;
    if (Server->IsConnected()) {
      SetReading(true);
      AddReadAlarm(false, 0, 0);
      return;
    }
    if (Server->Connecting) return;
    id = Server->AlarmId;
  }
  GlobalListTimerAlarm().Execute(id);
}

uint32_t TmavArcReadArc::NewRequest() {
  std::erase_if(Superseded, [this](uint32_t number) { return !Server->IsOnItsWay(number); });
  if (RequestNumber != 0 && Server->IsOnItsWay(RequestNumber)) Superseded.push_back(RequestNumber);
  RequestNumber = Server->NewRequestNumber();
  return RequestNumber;
}

int TmavArcReadArc::AnswerPlace() const {
  int place = Server->AnswerPlace(RequestNumber);
  for (const uint32_t number : Superseded) {
    const int at = Server->AnswerPlace(number);
    if (at >= 0 && (place < 0 || at < place)) place = at;
  }
  return place;
}

bool TmavArcReadArc::HasRequestOnItsWay() const { return RequestNumber != 0 && Server->IsOnItsWay(RequestNumber); }

bool TmavArcReadArc::TakeAnswer() {
  if (!Server->IsAnswering(RequestNumber)) {
    // A later request of the archive asks from where it stands: taken, this answer would come twice.
    AddMessage(mavArcReadDroppedAnswer);
    return false;
  }
  RequestNumber = 0;
  return true;
}

void TmavArcReadArc::SetSelectiveRead(bool value) {
  if (value) {
    if (!IsRunning() || Active) {
      // Refused: a selective read already running goes on.
      AddWarning("Выборочное вычитывание может быть запущено только в неактивном состоянии", false);
      return;
    }
    Selective = true;
    SetActive(true);
    StartSelectiveRead();
    return;
  }
  if (!Selective) return;
  SetActive(false);
  Reading = false;
  GlobalListTimerAlarm().DeleteAlarm(AlarmId);
  GlobalListTimerAlarm().AddAlarm(0, [this](TDateTime) {
    Reading = true;
    Stop("Выборочное вычитывание закончено", false);
  }, AlarmId);
}

void TmavArcReadArc::StartSelectiveRead() {
  if (!Active) return;
  if (!Server->IsConnected()) Server->Start("");
  const auto& config = ReadConfig();
  if (config.SelectiveFrom == 0 && config.SelectiveTo == mavArcMaxDateTime)
    AddMessage("Выборочное вычитывание сначала до конца");
  else
    AddMessage("Выборочное вычитывание с " + mavArcReadFormatTime(config.SelectiveFrom) + " по " +
               mavArcReadFormatTime(config.SelectiveTo) + " ");
  Start("Выборочное вычитывание");
  Changed(false);
}

void TmavArcReadArc::AddHistoryState(const std::string& text, bool stop, bool alarm) {
  AddState(esError, text, alarm);
  ErrorMark = true;
  if (stop) Stop(text, false);
}

uint8_t TmavArcReadArc::GetStateCode() {
  if (!IsRunning()) return 0;
  if (!Answered && !ErrorMark) return 1;
  if (ErrorMark || (!Server->IsConnected() && Answered && Active)) return 2;
  if (Server->Waiting && AlarmId == -1) return 3;
  return StateCode;
}

TDateTime TmavArcReadArc::GetFirstReadTimeOf(TmavArcEnumTypeArc typeArc, TmavArcEnumTypePeriod typePeriod,
                                             int32_t period) {
  TDateTime first = 0;
  if (auto* storage = TmavArcReadContext::Current().Storage) {
    TmavArcBase* archive = nullptr;
    if (typePeriod == tpNone)
      archive = storage->getListNoPeriodicArc()->GetArcOverType(typeArc);
    else
      archive = storage->getListPeriodicArc()->GetArcOverTypeAndPeriod(typeArc, typePeriod, period);
    if (archive && archive->NumberMissingDay != 0) first = mav::DateOf(mav::Now()) - archive->NumberMissingDay;
  }
  if (first == 0) first = PLC::TimeShortToDateTime(0);
  return Server->TimeFromStorage(first, typePeriod);
}

}  // namespace mavArc
