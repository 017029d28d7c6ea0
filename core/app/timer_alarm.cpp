#include "app/timer_alarm.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QObject>
#include <QTimerEvent>

#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/exceptions.h"
#include "platform/kept.h"
#include "platform/notifier.h"

namespace mav {
namespace {

// Every live list, so that a dying owner can give up its alarms in whichever list holds them.
// Never destroyed: owners with static storage may die after every list.
struct ListRegistry {
  std::mutex mutex;
  std::vector<TmavListTimerAlarm*> lists;
};

ListRegistry& Registry() {
  static auto* registry = Keep(new ListRegistry);
  return *registry;
}

std::mutex gHandlerMutex;
constexpr char kUnknownException[] = "Unknown exception";
TmavTimerAlarmExceptionHandler gHandler;

void ShowException(std::exception_ptr error) {
  ShowMessage(ExceptionText(error, kUnknownException), QCoreApplication::applicationName().toStdString(),
              MessageKind::Error);
}

bool IsDue(const TmavTimerAlarm& alarm, TDateTime now) {
  if (alarm.IsInterval) return static_cast<uint32_t>(GetTickCount() - alarm.StartTick) >= alarm.Interval;
  return CompareDateTime(alarm.DateTime, now) <= 0;
}

}  // namespace

// The object that owns the list's timer and receives its ticks.
class TmavListTimerAlarm::TWindow : public QObject {
public:
  explicit TWindow(TmavListTimerAlarm& list) : List(list) {}

protected:
  void timerEvent(QTimerEvent*) override {
    // Nothing may leave an event handler of the loop.
    try {
      List.Timer();
    } catch (...) {
      HandleTimerAlarmException(std::current_exception());
    }
  }

private:
  TmavListTimerAlarm& List;
};

TmavTimerAlarm::TmavTimerAlarm(TDateTime dateTime, TmavTimerAlarmEvent callback, int& id)
    : IdVariable(&id), DateTime(dateTime), Callback(std::move(callback)), IsInterval(false), Interval(0),
      StartTick(0) {}

TmavTimerAlarm::TmavTimerAlarm(uint32_t interval, TmavTimerAlarmEvent callback, int& id)
    : IdVariable(&id), DateTime(0), Callback(std::move(callback)), IsInterval(true), Interval(interval),
      StartTick(GetTickCount()) {}

void TmavTimerAlarm::Execute(TDateTime fireTime) {
  if (!Callback) return;
  // Before the call, so that an alarm added by the callback keeps its new id.
  if (IdVariable) *IdVariable = -1;
  Callback(fireTime);
}

TmavListTimerAlarm::TmavListTimerAlarm(int checkInterval, bool active)
    : TmavListTemplate2(true, {}, false),
      Window(std::make_unique<TWindow>(*this)),
      CheckInterval(checkInterval),
      Active(active),
      Thread(std::this_thread::get_id()) {
  auto& registry = Registry();
  std::lock_guard lock(registry.mutex);
  registry.lists.push_back(this);
}

TmavListTimerAlarm::~TmavListTimerAlarm() {
  {
    auto& registry = Registry();
    std::lock_guard lock(registry.mutex);
    std::erase(registry.lists, this);
  }
  Active = false;
  UpdateTimer();
  Window.reset();
  while (getCount() > 0) Delete(0);
}

void TmavListTimerAlarm::setActive(bool value) {
  if (value == Active) return;
  Active = value;
  UpdateTimer();
}

void TmavListTimerAlarm::setCheckInterval(int value) {
  if (value == CheckInterval) return;
  CheckInterval = value;
  UpdateTimer();
}

int TmavListTimerAlarm::AddAlarm(TDateTime dateTime, TmavTimerAlarmEvent callback, int& id) {
  return Add(std::make_unique<TmavTimerAlarm>(dateTime, std::move(callback), id));
}

void TmavListTimerAlarm::AddAlarm(int interval, TmavTimerAlarmEvent callback, int& id) {
  Add(std::make_unique<TmavTimerAlarm>(static_cast<uint32_t>(interval), std::move(callback), id));
}

int TmavListTimerAlarm::Add(std::unique_ptr<TmavTimerAlarm> alarm) {
  Q_ASSERT(alarm);
  alarm->Owner = this;
  const int id = ++LastId;
  if (alarm->IdVariable) *alarm->IdVariable = id;
  TmavListTemplate2::Add(alarm.get());
  alarm.release();
  // Also retried while the timer is wanted but not running: it could not start before an event
  // loop existed on this thread.
  if (getCount() == 1 || (TimerId == 0 && Active && CheckInterval != 0)) UpdateTimer();
  return id;
}

TmavTimerAlarm* TmavListTimerAlarm::GetTimerAlarmOverId(int id, int& index) const {
  index = -1;
  if (id == -1) return nullptr;
  for (int i = Count - 1; i >= 0; --i) {
    TmavTimerAlarm* alarm = Items[i];
    if (alarm && alarm->IdVariable && *alarm->IdVariable == id) {
      index = i;
      return alarm;
    }
  }
  return nullptr;
}

TmavTimerAlarm* TmavListTimerAlarm::GetTimerAlarmOverId(int id) const {
  int index;
  return GetTimerAlarmOverId(id, index);
}

void TmavListTimerAlarm::CheckExecute(int id) {
  TmavTimerAlarm* alarm = GetTimerAlarmOverId(id);
  if (!alarm || alarm->Done) return;
  const TDateTime now = Now();
  // The date test for every kind: an interval alarm (date-time zero) is always due here.
  if (CompareDateTime(alarm->DateTime, now) > 0) return;
  alarm->Done = true;
  alarm->Execute(now);
}

void TmavListTimerAlarm::Execute(int id) {
  if (TmavTimerAlarm* alarm = GetTimerAlarmOverId(id)) {
    alarm->Done = true;
    alarm->Execute(0);
  }
}

void TmavListTimerAlarm::DeleteAlarm(int& id) {
  if (TmavTimerAlarm* alarm = GetTimerAlarmOverId(id)) {
    alarm->Done = true;
    // The variable may die with its owner before the next pass.
    alarm->IdVariable = nullptr;
  }
  id = -1;
}

void TmavListTimerAlarm::CheckAllExecute() { Timer(); }

void TmavListTimerAlarm::SetDateTimeAlarm(int id, TDateTime dateTime) {
  if (TmavTimerAlarm* alarm = GetTimerAlarmOverId(id)) alarm->DateTime = dateTime;
}

bool TmavListTimerAlarm::GetDateTimeAlarm(int id, TDateTime& dateTime) const {
  const TmavTimerAlarm* alarm = GetTimerAlarmOverId(id);
  if (!alarm) return false;
  dateTime = alarm->DateTime;
  return true;
}

void TmavListTimerAlarm::UpdateTimer() {
  if (TimerId != 0) {
    Window->killTimer(TimerId);
    TimerId = 0;
  }
  if (CheckInterval == 0 || !Active || Count == 0) return;
  // Without an event loop on this thread nothing would deliver the ticks; such hosts run passes by hand.
  if (!QAbstractEventDispatcher::instance(Window->thread())) return;
  // A negative period is taken as unsigned, which the system timer capped at the largest int.
  const int period = CheckInterval > 0 ? CheckInterval : std::numeric_limits<int>::max();
  TimerId = Window->startTimer(period);
  if (TimerId == 0) throw EOutOfResources("Not enough timers available");
}

void TmavListTimerAlarm::Timer() {
  // A callback's nested event loop may tick the timer again: that pass would free alarms under this one.
  if (InPass) return;
  InPass = true;
  struct PassGuard {
    bool& flag;
    ~PassGuard() { flag = false; }
  } guard{InPass};

  for (int i = Count - 1; i >= 0; --i) {
    if (i >= Count) continue;
    const TDateTime now = Now();
    TmavTimerAlarm* alarm = Items[i];
    if (!alarm || alarm->Done || !IsDue(*alarm, now)) continue;
    alarm->Done = true;
    try {
      alarm->Execute(now);
    } catch (...) {
      HandleTimerAlarmException(std::current_exception());
    }
  }
  for (int i = Count - 1; i >= 0; --i)
    if (i < Count && Items[i] && Items[i]->Done) Delete(i);
  if (Count == 0) UpdateTimer();
}

void TmavListTimerAlarm::ReleaseIdVariable(int& id) {
  auto& registry = Registry();
  std::lock_guard lock(registry.mutex);
  const auto thread = std::this_thread::get_id();
  for (TmavListTimerAlarm* list : registry.lists) {
    // Other threads' lists cannot hold this thread's variables, and must not be read from here.
    if (list->Thread != thread) continue;
    for (int i = 0; i < list->Count; ++i) {
      TmavTimerAlarm* alarm = list->Items[i];
      if (alarm && alarm->IdVariable == &id) {
        alarm->Done = true;
        alarm->IdVariable = nullptr;
      }
    }
  }
  id = -1;
}

void SetTimerAlarmExceptionHandler(TmavTimerAlarmExceptionHandler handler) {
  std::lock_guard lock(gHandlerMutex);
  gHandler = std::move(handler);
}

void HandleTimerAlarmException(std::exception_ptr error) noexcept {
  try {
    TmavTimerAlarmExceptionHandler handler;
    {
      std::lock_guard lock(gHandlerMutex);
      handler = gHandler;
    }
    if (handler)
      handler(error);
    else
      ShowException(error);
  } catch (...) {
    // The handler failed in turn: the log is all that is left.
    try {
      LogNotifier().Message(NotifyMessage{ExceptionText(error, kUnknownException), "", MessageKind::Error, MB_OK});
    } catch (...) {
      // Nowhere is left to report to.
    }
  }
}

TmavListTimerAlarm& GlobalListTimerAlarm() {
  static TmavListTimerAlarm list(1000, true);
  return list;
}

}  // namespace mav
