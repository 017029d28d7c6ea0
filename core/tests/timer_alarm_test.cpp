/*
 * Pins down how the alarm list schedules, fires and removes alarms. An alarm is due by date or by
 * elapsed ticks, and the list writes its id into the caller's variable. A pass visits alarms from
 * the newest to the oldest, clears the variable before it calls back, and drops the alarms that
 * are done; deleting or executing one by hand only marks it until a pass comes. Most tests run
 * passes by hand on a manual clock, while the later ones add a Qt event loop, owners that die
 * early and callbacks that throw.
 */
#include "app/timer_alarm.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/exceptions.h"
#include "platform/notifier.h"

using mav::TDateTime;
using mav::TmavListTimerAlarm;
using mav::TmavTimerAlarm;
using mav::TmavTimerAlarmEvent;
using mav::TmavTimerAlarmHandle;

namespace {

const TDateTime kStart = mav::EncodeDateTime(2024, 3, 15, 12, 0, 0, 0);
constexpr double kMs = mav::OneMillisecond;

// A list on a clock that stands still until the test moves it; callbacks log their names and times.
class TimerAlarm : public ::testing::Test {
protected:
  // The date and the tick counter can be set apart, or moved together by Advance, which takes
  // milliseconds.
  mav::ManualClock clock{kStart, 1000};
  mav::ScopedClock useClock{clock};
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier useNotifier{notifier};
  // Declared after the clock and the notifier, so it is destroyed while both are still in place.
  // The id variables of the tests are locals and die before it, which works because a dying list
  // does not write to them.
  TmavListTimerAlarm list{1000, true};
  std::vector<std::string> fired;
  std::vector<TDateTime> times;

  // Adds to both vectors together, so fired[i] and times[i] belong to the same call.
  TmavTimerAlarmEvent Log(std::string name) {
    return [this, name](TDateTime fireTime) {
      fired.push_back(name);
      times.push_back(fireTime);
    };
  }
};

// QCoreApplication keeps a reference to argc and the argv pointer, so both must outlive each
// application made here.
int argcApp = 1;
char appName[] = "core_tests";
char* argvApp[] = {appName, nullptr};

}  // namespace

TEST_F(TimerAlarm, IdsCountUpAndAreNeverReused) {
  int a = -1, b = -1, c = -1, d = -1;
  EXPECT_EQ(list.AddAlarm(kStart, Log("a"), a), 1);
  // An int selects the interval form, counted in milliseconds of ticks, while a TDateTime is a
  // date. Interval 0 is due at once.
  list.AddAlarm(0, Log("b"), b);
  EXPECT_EQ(list.Add(std::make_unique<TmavTimerAlarm>(kStart + 1, Log("c"), c)), 3);
  EXPECT_EQ((std::vector{a, b, c}), (std::vector{1, 2, 3}));
  EXPECT_EQ(list.GetTimerAlarmOverId(2)->Owner, &list);

  list.CheckAllExecute();
  // Alarm c lies a day ahead, as 1 in a TDateTime is one day; it stays with its id, while the two
  // fired variables return to -1.
  EXPECT_EQ(fired, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ((std::vector{a, b, c}), (std::vector{-1, -1, 3}));
  EXPECT_EQ(list.getCount(), 1);
  // Ids 1 and 2 are free by now, yet the count goes on, so a stale id cannot hit a newer alarm.
  EXPECT_EQ(list.AddAlarm(kStart, Log("d"), d), 4);
}

TEST_F(TimerAlarm, DueAlarmsFireNewestFirstEachWithTheTimeOfItsTurn) {
  int older = -1, newer = -1;
  list.AddAlarm(kStart - 1, Log("older"), older);
  // Moving the clock inside the first callback shows that the time is read for each alarm and not
  // once per pass: the older one gets kStart plus 5 ms.
  list.AddAlarm(kStart, [&](TDateTime t) {
    Log("newer")(t);
    clock.Advance(5);
  }, newer);
  list.CheckAllExecute();
  EXPECT_EQ(fired, (std::vector<std::string>{"newer", "older"}));
  ASSERT_EQ(times.size(), 2u);
  EXPECT_DOUBLE_EQ(times[0], kStart);
  EXPECT_DOUBLE_EQ(times[1], kStart + 5 * kMs);
  EXPECT_EQ(list.getCount(), 0);
}

// A date slightly ahead still counts as due: 0.9 ms ahead fires, 1.5 ms ahead waits. The two rows
// that do not fire are the two alarms left at the end.
TEST_F(TimerAlarm, DateAlarmIsDueWithinOneMillisecond) {
  struct Case {
    const char* name;
    double offsetMs;
    bool fires;
  };
  const Case cases[] = {
      {"day ago", -86400000, true}, {"1 ms ago", -1, true}, {"now", 0, true},         {"in 0.5 ms", 0.5, true},
      {"in 0.9 ms", 0.9, true},     {"in 1.5 ms", 1.5, false}, {"in 1 s", 1000, false},
  };
  // Sized before the first add because the list keeps the address of each element; a vector
  // growing later would move them away.
  std::vector<int> ids(std::size(cases), -1);
  for (size_t i = 0; i < std::size(cases); ++i)
    list.AddAlarm(kStart + cases[i].offsetMs * kMs, Log(cases[i].name), ids[i]);
  list.CheckAllExecute();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const bool didFire = std::find(fired.begin(), fired.end(), cases[i].name) != fired.end();
    EXPECT_EQ(didFire, cases[i].fires) << cases[i].name;
    EXPECT_EQ(ids[i] == -1, cases[i].fires) << cases[i].name;
  }
  EXPECT_EQ(list.getCount(), 2);
}

TEST_F(TimerAlarm, IntervalAlarmCountsTicksAcrossTheWrap) {
  struct Case {
    uint32_t startTick;
    int interval;
    uint32_t elapsed;
    bool fires;
  };
  // The wrap rows rely on unsigned subtraction: from 0xFFFFFF00, 0x200 ticks later the counter
  // reads 0x100, and 0x100 - 0xFFFFFF00 is 0x200 again, so the alarm is due; at 0x1FF it is one
  // tick short.
  const Case cases[] = {
      {1000, 0, 0, true},           {1000, 100, 99, false},      {1000, 100, 100, true},
      {0xFFFFFF00u, 0x200, 0x1FF, false}, {0xFFFFFF00u, 0x200, 0x200, true}, {0xFFFFFFFFu, 1, 1, true},
  };
  for (const Case& c : cases) {
    TmavListTimerAlarm local(1000, true);
    // Set before the add, since the alarm takes its starting tick at that moment.
    clock.SetTicks(c.startTick);
    int id = -1;
    bool called = false;
    local.AddAlarm(c.interval, [&](TDateTime) { called = true; }, id);
    // The date clock does not count for an interval alarm.
    clock.SetNow(kStart + 2);
    clock.SetTicks(c.startTick + c.elapsed);
    local.CheckAllExecute();
    EXPECT_EQ(called, c.fires) << c.startTick << " + " << c.elapsed << " of " << c.interval;
  }
}

TEST_F(TimerAlarm, RepeatingAlarmKeepsTheIdAddedByItsCallback) {
  int id = -1;
  std::vector<int> idSeenInCallback;
  // A named std::function, so that the callback can add itself again. The variable is already -1
  // when it runs; clearing it afterwards would wipe out the id the callback has just stored.
  std::function<void(TDateTime)> tick = [&](TDateTime) {
    idSeenInCallback.push_back(id);
    list.AddAlarm(100, tick, id);
  };
  list.AddAlarm(100, tick, id);
  clock.Advance(100);
  list.CheckAllExecute();
  EXPECT_EQ(id, 2);
  EXPECT_EQ(list.getCount(), 1);
  list.CheckAllExecute();  // the new alarm counts from its own start
  EXPECT_EQ(idSeenInCallback.size(), 1u);
  clock.Advance(100);
  list.CheckAllExecute();
  EXPECT_EQ(idSeenInCallback, (std::vector{-1, -1}));
  EXPECT_EQ(id, 3);
}

TEST_F(TimerAlarm, AlarmWithoutCallbackIsDoneAndRemovedAndKeepsItsId) {
  int due = -1, later = -1;
  list.AddAlarm(kStart, {}, due);
  list.AddAlarm(kStart + 1, {}, later);
  // With no callback to run, Execute just marks the alarm done and leaves the variable alone, so
  // the lookup by id 2 still finds it until the pass removes it.
  list.Execute(later);
  EXPECT_EQ(later, 2);
  EXPECT_TRUE(list.GetTimerAlarmOverId(2)->Done);
  list.CheckAllExecute();
  EXPECT_EQ(due, 1);
  EXPECT_EQ(later, 2);
  EXPECT_EQ(list.getCount(), 0);
}

TEST_F(TimerAlarm, ExecuteByIdFiresOnceWithTheZeroTime) {
  int id = -1;
  list.AddAlarm(kStart + 1, Log("tomorrow"), id);
  list.Execute(id);
  EXPECT_EQ(fired, (std::vector<std::string>{"tomorrow"}));
  // A call by hand passes 0 in place of the clock's time, so a callback can tell it from a
  // scheduled one.
  EXPECT_EQ(times, (std::vector<TDateTime>{0}));
  EXPECT_EQ(id, -1);
  // Now the alarm's own date has passed too; it is already done, so the pass removes it without a
  // second call.
  clock.Advance(2 * mav::MSecsPerDay);
  list.CheckAllExecute();
  EXPECT_EQ(fired.size(), 1u);
  EXPECT_EQ(list.getCount(), 0);
}

TEST_F(TimerAlarm, CheckExecuteFiresAPendingAlarmOnlyWhenDueByDate) {
  int interval = -1, past = -1, future = -1;
  list.AddAlarm(60000, Log("interval"), interval);
  list.AddAlarm(kStart - kMs, Log("past"), past);
  list.AddAlarm(kStart + 1, Log("future"), future);
  // Fires although none of its 60000 ms have passed: this check goes by date, not by ticks. The
  // ids -1 and 99 below match no alarm and are ignored.
  list.CheckExecute(interval);
  list.CheckExecute(past);
  list.CheckExecute(future);
  list.CheckExecute(-1);
  list.CheckExecute(99);
  EXPECT_EQ(fired, (std::vector<std::string>{"interval", "past"}));
  EXPECT_EQ(times, (std::vector<TDateTime>{kStart, kStart}));
  EXPECT_EQ(future, 3);
  // Fired alarms stay until the next pass, which does not fire them again.
  EXPECT_EQ(list.getCount(), 3);
  list.CheckAllExecute();
  EXPECT_EQ(fired.size(), 2u);
  EXPECT_EQ(list.getCount(), 1);
}

TEST_F(TimerAlarm, DeleteAlarmMarksTheAlarmAndAlwaysClearsTheVariable) {
  int pending = -1, firedNoCallback = -1, other = -1;
  list.AddAlarm(kStart, Log("pending"), pending);
  list.AddAlarm(kStart + 1, {}, firedNoCallback);
  list.CheckExecute(firedNoCallback);  // tomorrow: not due
  list.Execute(firedNoCallback);
  EXPECT_EQ(firedNoCallback, 2);

  list.DeleteAlarm(pending);
  list.DeleteAlarm(firedNoCallback);
  // No alarm has this id, and still the variable must end as -1.
  other = 42;
  list.DeleteAlarm(other);
  EXPECT_EQ((std::vector{pending, firedNoCallback, other}), (std::vector{-1, -1, -1}));
  // Deleted alarms count until the next pass, which frees them without calling them.
  EXPECT_EQ(list.getCount(), 2);
  list.CheckAllExecute();
  EXPECT_TRUE(fired.empty());
  EXPECT_EQ(list.getCount(), 0);
}

TEST_F(TimerAlarm, CallbacksDeleteAndAddAlarmsDuringAPass) {
  int oldest = -1, middle = -1, newest = -1, added = -1, future = -1;
  list.AddAlarm(kStart + 1, Log("future"), future);
  list.AddAlarm(kStart, Log("oldest"), oldest);
  list.AddAlarm(kStart, [&](TDateTime t) {
    Log("middle")(t);
    list.DeleteAlarm(newest);  // already fired: only the variable changes
    list.DeleteAlarm(middle);  // itself: its variable is -1 by now
  }, middle);
  list.AddAlarm(kStart, [&](TDateTime t) {
    Log("newest")(t);
    list.DeleteAlarm(oldest);
    // Due at once, but it lands at the end of the list, behind a pass that moves towards the
    // start, so it waits for the next one.
    list.AddAlarm(0, Log("added"), added);
  }, newest);

  list.CheckAllExecute();
  // The newest marked the oldest as deleted before its turn, so it is skipped. What remains is the
  // future alarm and the one added during the pass, in that order.
  EXPECT_EQ(fired, (std::vector<std::string>{"newest", "middle"}));
  EXPECT_EQ(added, 5);
  EXPECT_EQ(list.getCount(), 2);
  EXPECT_EQ(list.GetTimerAlarmOverId(future), list.Get(0));
  EXPECT_EQ(list.GetTimerAlarmOverId(added), list.Get(1));

  list.CheckAllExecute();
  EXPECT_EQ(fired, (std::vector<std::string>{"newest", "middle", "added"}));
  EXPECT_EQ(list.getCount(), 1);
}

TEST_F(TimerAlarm, NeighbouringDoneAlarmsGoInOnePass) {
  int ids[5] = {-1, -1, -1, -1, -1};
  for (int& id : ids) list.AddAlarm(kStart + 1, Log("x"), id);
  // Two neighbours and the last alarm: a removal that stepped on after each erase would miss the
  // second neighbour.
  list.DeleteAlarm(ids[1]);
  list.DeleteAlarm(ids[2]);
  list.DeleteAlarm(ids[4]);
  list.CheckAllExecute();
  ASSERT_EQ(list.getCount(), 2);
  // The survivors point at ids[0] and ids[3], so their order and their variables are untouched.
  EXPECT_EQ(*list.Get(0)->IdVariable, 1);
  EXPECT_EQ(*list.Get(1)->IdVariable, 4);
  EXPECT_TRUE(fired.empty());
}

TEST_F(TimerAlarm, LookupsFindTheNewestAlarmHoldingTheId) {
  int shared = -1, interval = -1;
  list.AddAlarm(kStart + 1, Log("first"), shared);
  // The second add overwrites the shared variable with 2. Lookups compare the value the variable
  // holds now, so both alarms answer to 2 and the newer, at index 1, is found first.
  list.AddAlarm(kStart + 2, Log("second"), shared);
  list.AddAlarm(50, Log("interval"), interval);
  int index = 99;
  ASSERT_NE(list.GetTimerAlarmOverId(2, index), nullptr);
  EXPECT_EQ(index, 1);
  EXPECT_DOUBLE_EQ(list.GetTimerAlarmOverId(2)->DateTime, kStart + 2);
  EXPECT_EQ(list.GetTimerAlarmOverId(1, index), nullptr);  // no variable holds 1 any more
  EXPECT_EQ(index, -1);
  EXPECT_EQ(list.GetTimerAlarmOverId(-1), nullptr);

  // The 7 is a marker: a failed lookup must leave the caller's value as it was.
  TDateTime when = 7;
  list.SetDateTimeAlarm(2, kStart + 3);
  EXPECT_TRUE(list.GetDateTimeAlarm(2, when));
  EXPECT_DOUBLE_EQ(when, kStart + 3);
  when = 7;
  EXPECT_FALSE(list.GetDateTimeAlarm(99, when));
  EXPECT_DOUBLE_EQ(when, 7);

  // An interval alarm given a date in the past stays counted by ticks.
  list.SetDateTimeAlarm(interval, kStart - 1);
  EXPECT_TRUE(list.GetDateTimeAlarm(interval, when));
  EXPECT_DOUBLE_EQ(when, kStart - 1);
  list.CheckAllExecute();
  EXPECT_TRUE(fired.empty());
  clock.Advance(50);
  list.CheckAllExecute();
  EXPECT_EQ(fired, (std::vector<std::string>{"interval"}));
}

TEST_F(TimerAlarm, TimerRunsOnlyWithAlarmsWhileActiveAndWithAPeriod) {
  // Made before the list, so that the list and its timer go first at the end of the test.
  QCoreApplication app(argcApp, argvApp);
  TmavListTimerAlarm timed(1000, true);
  EXPECT_FALSE(timed.IsTimerRunning());
  int due = -1, later = -1;
  timed.AddAlarm(kStart, Log("due"), due);
  EXPECT_TRUE(timed.IsTimerRunning());
  timed.AddAlarm(kStart + 1, Log("later"), later);

  timed.setActive(false);
  EXPECT_FALSE(timed.IsTimerRunning());
  timed.CheckAllExecute();  // passes still run by hand
  EXPECT_EQ(fired, (std::vector<std::string>{"due"}));
  // One alarm is still waiting here, but the end of a pass must not restart the timer of an
  // inactive list.
  EXPECT_FALSE(timed.IsTimerRunning());

  timed.setActive(true);
  EXPECT_TRUE(timed.IsTimerRunning());
  timed.setCheckInterval(0);
  EXPECT_FALSE(timed.IsTimerRunning());
  timed.setCheckInterval(500);
  EXPECT_TRUE(timed.IsTimerRunning());

  timed.DeleteAlarm(later);
  // Deleting only marks the alarm; it is the pass that empties the list and so stops the timer.
  timed.CheckAllExecute();
  EXPECT_EQ(timed.getCount(), 0);
  EXPECT_FALSE(timed.IsTimerRunning());
  timed.AddAlarm(10, Log("again"), later);
  EXPECT_TRUE(timed.IsTimerRunning());
}

TEST_F(TimerAlarm, TimerStartsAtTheFirstAddOnceAnEventLoopExists) {
  int before = -1, after = -1;
  // Without an application no timer can run. The alarm is kept all the same, and the next add
  // after the application exists starts the timer.
  list.AddAlarm(kStart + 1, Log("before"), before);
  EXPECT_FALSE(list.IsTimerRunning());
  QCoreApplication app(argcApp, argvApp);
  list.AddAlarm(kStart + 1, Log("after"), after);
  EXPECT_TRUE(list.IsTimerRunning());
}

TEST_F(TimerAlarm, TimerThatCannotStartRaisesOutOfResources) {
  QCoreApplication app(argcApp, argvApp);
  // The list belongs to another thread's loop, so this thread cannot start its timer there.
  QThread loopThread;
  loopThread.start();
  QObject context;
  context.moveToThread(&loopThread);
  std::unique_ptr<TmavListTimerAlarm> foreign;
  // Built inside the other thread so that the list belongs to it. The blocking call waits for the
  // end, which lets the lambda use this function's locals.
  QMetaObject::invokeMethod(&context, [&] { foreign = std::make_unique<TmavListTimerAlarm>(1000, true); },
                            Qt::BlockingQueuedConnection);
  int id = -1;
  try {
    foreign->AddAlarm(kStart, Log("x"), id);
    ADD_FAILURE() << "no exception";
  } catch (const mav::EOutOfResources& e) {
    EXPECT_STREQ(e.what(), "Not enough timers available");
  }
  // The alarm was stored and its id written before the timer failed to start, so a caller who
  // catches the exception still has an alarm in the list.
  EXPECT_EQ(id, 1);
  EXPECT_EQ(foreign->getCount(), 1);
  EXPECT_FALSE(foreign->IsTimerRunning());
  // Destroyed in the thread it belongs to, and before that thread's loop quits; afterwards this
  // blocking call would have nobody to answer it.
  QMetaObject::invokeMethod(&context, [&] { foreign.reset(); }, Qt::BlockingQueuedConnection);
  loopThread.quit();
  loopThread.wait();
}

TEST_F(TimerAlarm, CallbackExceptionGoesToTheHandlerAndThePassGoesOn) {
  int first = -1, failing = -1, odd = -1;
  list.AddAlarm(kStart, Log("first"), first);
  list.AddAlarm(kStart, [](TDateTime) { throw mav::Exception("Нет связи"); }, failing);
  list.AddAlarm(kStart, [](TDateTime) { throw 42; }, odd);
  list.CheckAllExecute();
  EXPECT_EQ(fired, (std::vector<std::string>{"first"}));
  EXPECT_EQ(list.getCount(), 0);
  const auto messages = notifier.Messages();
  ASSERT_EQ(messages.size(), 2u);
  // The pass met the thrown 42 first, being newer, so this text is the second message. Even an
  // exception that is no std::exception is reported and does not stop the older alarms.
  EXPECT_EQ(messages[1].text, "Нет связи");
  EXPECT_EQ(messages[1].kind, mav::MessageKind::Error);

  std::vector<std::string> handled;
  mav::SetTimerAlarmExceptionHandler([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      handled.push_back(e.what());
    }
  });
  list.AddAlarm(kStart, [](TDateTime) { throw mav::Exception("again"); }, failing);
  list.CheckAllExecute();
  // The handler is shared by the whole process and refers to a local vector, so it must be taken
  // out before the test returns.
  mav::SetTimerAlarmExceptionHandler({});
  EXPECT_EQ(handled, (std::vector<std::string>{"again"}));
  EXPECT_EQ(notifier.Messages().size(), 2u);

  // Called directly, the alarm's exception reaches the caller.
  list.AddAlarm(kStart, [](TDateTime) { throw mav::Exception("direct"); }, failing);
  EXPECT_THROW(list.Execute(failing), mav::Exception);
}

TEST_F(TimerAlarm, PassStartedFromACallbackReturnsAtOnce) {
  int older = -1, newer = -1;
  list.AddAlarm(kStart, Log("older"), older);
  list.AddAlarm(kStart, [&](TDateTime t) {
    Log("newer")(t);
    list.CheckAllExecute();
    // Nothing fired or was freed under the running pass.
    EXPECT_EQ(fired.size(), 1u);
    EXPECT_EQ(list.getCount(), 2);
  }, newer);
  list.CheckAllExecute();
  EXPECT_EQ(fired, (std::vector<std::string>{"newer", "older"}));
  EXPECT_EQ(list.getCount(), 0);
}

namespace {

// An object that keeps alarms of its own, as the storage and view objects do.
struct Owner {
  Owner(TmavListTimerAlarm& list, int& calls) : list(list), calls(calls) {}
  // The callback holds a bare pointer to the owner. That works because the alarm is tied to a
  // handle inside the owner, and the handle's destructor withdraws its alarms.
  void Arm(TmavTimerAlarmHandle& alarm, TDateTime when, bool deleteSelf = false) {
    list.AddAlarm(when, [this, deleteSelf](TDateTime) {
      // Counted before the delete, because calls is reached through a member of this object.
      ++calls;
      if (deleteSelf) delete this;
    }, alarm);
  }
  TmavListTimerAlarm& list;
  int& calls;
  TmavTimerAlarmHandle ping;
  TmavTimerAlarmHandle flush;
};

}  // namespace

TEST_F(TimerAlarm, DestroyedOwnerIsNeitherCalledBackNorWrittenTo) {
  int calls = 0;
  // Built in a local buffer so that the memory outlives the owner. It is then filled with a
  // pattern, and a late write of an id by the list would show as a changed byte.
  alignas(Owner) unsigned char storage[sizeof(Owner)];
  auto* owner = new (storage) Owner(list, calls);
  owner->Arm(owner->ping, kStart);
  owner->Arm(owner->ping, kStart + 1);  // the same variable twice: both alarms must go
  owner->Arm(owner->flush, kStart);
  int unrelated = -1;
  list.AddAlarm(kStart, Log("unrelated"), unrelated);
  owner->~Owner();
  std::memset(storage, 0x5A, sizeof storage);

  list.CheckAllExecute();
  // Carries the clock past the alarm set for a day ahead, so that it too would fire if it had
  // survived its owner.
  clock.Advance(2 * mav::MSecsPerDay);
  list.CheckAllExecute();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(fired, (std::vector<std::string>{"unrelated"}));
  EXPECT_EQ(list.getCount(), 0);
  for (unsigned char byte : storage) ASSERT_EQ(byte, 0x5A);
}

TEST_F(TimerAlarm, OwnerDeletedByItsOwnCallbackLosesItsOtherAlarms) {
  int calls = 0;
  auto* owner = new Owner(list, calls);
  owner->Arm(owner->flush, kStart);                   // older: visited after the ping
  owner->Arm(owner->ping, kStart, /*deleteSelf=*/true);
  // The ping frees the owner from inside its own callback. The pass may not touch the ping's
  // handle after that, and must skip the flush, which the dying handle has withdrawn.
  list.CheckAllExecute();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(list.getCount(), 0);
}

TEST_F(TimerAlarm, DestroyedListFreesAlarmsInOrderWithoutFiringOrTouchingIds) {
  std::vector<int> freed;
  struct Probe {
    std::vector<int>& log;
    int tag;
    ~Probe() { log.push_back(tag); }
  };
  // On the heap so that it can be destroyed at a chosen moment, after the list it was registered
  // with.
  auto handle = std::make_unique<TmavTimerAlarmHandle>();
  int a = -1, b = -1;
  {
    TmavListTimerAlarm local(1000, true);
    // The shared pointer keeps the callback copyable and makes the probe log once, when the last
    // copy goes; the log thus shows the order in which alarms are freed, oldest first.
    local.AddAlarm(kStart, [p = std::make_shared<Probe>(freed, 1)](TDateTime) { ADD_FAILURE(); }, a);
    local.AddAlarm(kStart, [p = std::make_shared<Probe>(freed, 2)](TDateTime) { ADD_FAILURE(); }, b);
    local.AddAlarm(kStart, [p = std::make_shared<Probe>(freed, 3)](TDateTime) { ADD_FAILURE(); }, *handle);
  }
  EXPECT_EQ(freed, (std::vector{1, 2, 3}));
  EXPECT_EQ((std::vector{a, b, int(*handle)}), (std::vector{1, 2, 3}));
  handle.reset();  // after its list: nothing left to release
}

TEST_F(TimerAlarm, EventLoopTicksFireAlarmsAndANestedLoopDoesNotStartASecondPass) {
  QCoreApplication app(argcApp, argvApp);
  TmavListTimerAlarm timed(5, true);
  struct TimerEventCounter : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Timer) ++count;
      // Only counts; returning false lets the event go on to its receiver.
      return false;
    }
  } counter;
  app.installEventFilter(&counter);

  int last = -1, failing = -1, modal = -1;
  int ticksInModal = 0;
  timed.AddAlarm(kStart, [&](TDateTime t) {
    Log("last")(t);
    QTimer::singleShot(0, &app, [] { QCoreApplication::quit(); });
  }, last);
  timed.AddAlarm(kStart, [](TDateTime) { throw mav::Exception("сбой"); }, failing);
  timed.AddAlarm(kStart, [&](TDateTime t) {
    Log("modal")(t);
    // Qt does not deliver a timer again while its own event runs, but a restarted one it does.
    timed.setCheckInterval(4);
    // As a message box would: a loop of its own while the list's timer keeps ticking.
    QEventLoop loop;
    const int before = counter.count;
    QTimer::singleShot(40, &loop, &QEventLoop::quit);
    loop.exec();
    ticksInModal = counter.count - before;
    // Ticks arrived in the nested loop while two due alarms were waiting, yet only this one has
    // fired: the passes those ticks started returned at once.
    EXPECT_EQ(fired.size(), 1u);
  }, modal);
  // A guard against hanging: if the last alarm never quits the loop, exit code 1 fails the check
  // below.
  QTimer::singleShot(5000, &app, [] { QCoreApplication::exit(1); });

  EXPECT_EQ(app.exec(), 0);
  EXPECT_GE(ticksInModal, 2);  // the loop's own timeout and at least one tick of the list
  EXPECT_EQ(fired, (std::vector<std::string>{"modal", "last"}));
  ASSERT_EQ(notifier.Messages().size(), 1u);
  EXPECT_EQ(notifier.Messages()[0].text, "сбой");
  EXPECT_EQ(timed.getCount(), 0);
  EXPECT_FALSE(timed.IsTimerRunning());
}

TEST_F(TimerAlarm, GlobalListIsOneActiveListWithASecondStep) {
  TmavListTimerAlarm& global = mav::GlobalListTimerAlarm();
  EXPECT_EQ(&global, &mav::GlobalListTimerAlarm());
  EXPECT_EQ(global.getCheckInterval(), 1000);
  EXPECT_TRUE(global.getActive());
  int calls = 0;
  {
    Owner owner(global, calls);
    owner.Arm(owner.ping, kStart);
    owner.Arm(owner.flush, kStart + 1);
    global.CheckAllExecute();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(int(owner.ping), -1);
    // Ids 1 and 2 are expected, so no other test in the same process may add to the global list
    // before this one.
    EXPECT_EQ(int(owner.flush), 2);
  }
  // The owner's end has withdrawn its waiting alarm; this pass frees it, so the shared list is
  // left empty.
  global.CheckAllExecute();
  EXPECT_EQ(global.getCount(), 0);
}
