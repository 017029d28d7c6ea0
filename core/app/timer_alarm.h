#pragma once
// Timer alarms: one-shot calls of an object's method at a date-time or after some milliseconds,
// kept in one list per thread (normally the process-wide one) and checked by a single timer of
// that list. A repeating action adds a new alarm from inside its callback.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

#include "platform/datetime.h"
#include "storage/list_template2.h"

namespace mav {

class TmavListTimerAlarm;

//! The method an alarm calls, with the fire time; bound to the object that holds the id variable.
using TmavTimerAlarmEvent = std::function<void(TDateTime fireTime)>;

//! One alarm; created and owned by a list.
class TmavTimerAlarm {
public:
  //! A date alarm firing at a date-time.
  TmavTimerAlarm(TDateTime dateTime, TmavTimerAlarmEvent callback, int& id);
  //! An interval alarm firing some milliseconds after now (by the tick count).
  TmavTimerAlarm(uint32_t interval, TmavTimerAlarmEvent callback, int& id);
  virtual ~TmavTimerAlarm() = default;
  TmavTimerAlarm(const TmavTimerAlarm&) = delete;
  TmavTimerAlarm& operator=(const TmavTimerAlarm&) = delete;

  //! With a callback: writes -1 into the caller's id, then calls the callback. Without one: nothing.
  void Execute(TDateTime fireTime);

  //! The caller's id variable; null once the list has forgotten it (deleted or released alarm).
  int* IdVariable;
  //! Fired or deleted: never fires again and goes at the end of the next pass.
  bool Done = false;
  //! The list that holds the alarm.
  TmavListTimerAlarm* Owner = nullptr;
  //! When a date alarm fires; zero for an interval alarm.
  TDateTime DateTime;
  //! The method to call; may be empty.
  TmavTimerAlarmEvent Callback;
  //! Counted in milliseconds rather than by date-time.
  bool IsInterval;
  //! Milliseconds of an interval alarm.
  uint32_t Interval;
  //! Tick count when the interval alarm was made.
  uint32_t StartTick;
};

//! The list of alarms and its check timer. Owns its alarms; they stay in the order they were added.
class TmavListTimerAlarm : public mavListTemplate2::TmavListTemplate2<TmavTimerAlarm> {
public:
  //! An empty list; its timer starts with the first alarm.
  TmavListTimerAlarm(int checkInterval, bool active);
  //! Stops the timer and frees the alarms without firing them or touching the id variables.
  ~TmavListTimerAlarm() override;

  //! Whether the timer may run.
  bool getActive() const { return Active; }
  //! Starts or stops the timer.
  void setActive(bool value);
  //! The period of the timer in milliseconds; 0 means no timer.
  int getCheckInterval() const { return CheckInterval; }
  //! Changes the period of the timer.
  void setCheckInterval(int value);
  //! Whether the check timer runs now.
  bool IsTimerRunning() const { return TimerId != 0; }

  //! Adds a date alarm; returns its id, which is also written into id.
  int AddAlarm(TDateTime dateTime, TmavTimerAlarmEvent callback, int& id);
  //! Adds an interval alarm; its id is written into id.
  void AddAlarm(int interval, TmavTimerAlarmEvent callback, int& id);
  //! Takes the alarm, gives it the next id (written into its id variable) and returns that id.
  int Add(std::unique_ptr<TmavTimerAlarm> alarm);

  //! The newest alarm whose id variable holds id (null for -1 or none), and its index.
  TmavTimerAlarm* GetTimerAlarmOverId(int id, int& index) const;
  //! The newest alarm whose id variable holds id, or null.
  TmavTimerAlarm* GetTimerAlarmOverId(int id) const;

  //! Fires the alarm now when it is pending and due by date-time.
  void CheckExecute(int id);
  //! Fires the alarm now with the zero date-time, whatever its time and state.
  void Execute(int id);
  //! Gives the alarm up: it never fires; -1 is written into id in every case.
  void DeleteAlarm(int& id);
  //! Runs one pass at once.
  void CheckAllExecute();
  //! Moves the alarm to another date-time.
  void SetDateTimeAlarm(int id, TDateTime dateTime);
  //! The alarm's date-time; false when there is no such alarm.
  bool GetDateTimeAlarm(int id, TDateTime& dateTime) const;

  //! Restarts the timer, or leaves it stopped when inactive, without period or without alarms.
  void UpdateTimer();
  //! One pass: fires the due alarms newest first, then removes the done ones.
  void Timer();

  //! Gives up every alarm of this thread's lists that writes into id and forgets the variable, so
  //! an owner being destroyed is never called back nor written to; writes -1 into id.
  static void ReleaseIdVariable(int& id);

private:
  class TWindow;

  int LastId = 0;
  std::unique_ptr<TWindow> Window;
  int CheckInterval;
  bool Active;
  int TimerId = 0;
  bool InPass = false;
  std::thread::id Thread;
};

//! An owner's alarm id (-1 while nothing is pending) that gives its alarms up when destroyed.
//! Converts to int& for AddAlarm and DeleteAlarm.
class TmavTimerAlarmHandle {
public:
  TmavTimerAlarmHandle() = default;
  ~TmavTimerAlarmHandle() { TmavListTimerAlarm::ReleaseIdVariable(Id); }
  TmavTimerAlarmHandle(const TmavTimerAlarmHandle&) = delete;
  TmavTimerAlarmHandle& operator=(const TmavTimerAlarmHandle&) = delete;

  //! Sets the id by hand.
  TmavTimerAlarmHandle& operator=(int id) {
    Id = id;
    return *this;
  }
  //! The id variable the lists write into.
  operator int&() { return Id; }
  //! The current id.
  operator int() const { return Id; }

private:
  int Id = -1;
};

//! Receives an exception that a callback raised during a pass.
using TmavTimerAlarmExceptionHandler = std::function<void(std::exception_ptr error)>;
//! Installs the process's handler; an empty one restores the default, which shows the text through
//! the notifier.
void SetTimerAlarmExceptionHandler(TmavTimerAlarmExceptionHandler handler);
//! Hands an exception to the handler in force; never raises.
void HandleTimerAlarmException(std::exception_ptr error) noexcept;

//! The process-wide list (check interval 1000 ms, active), made at its first use; it belongs to
//! the thread that made it, which must run the event loop for its alarms to fire by themselves.
TmavListTimerAlarm& GlobalListTimerAlarm();

}  // namespace mav
