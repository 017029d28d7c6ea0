/*
 * Keeps read contexts as a stack: ReadConfig and the alarm exception handler use the newest, and
 * destroying it brings back the previous one, so contexts must be destroyed in reverse order of
 * creation.
 */
#include "collector/read_context.h"

#include "app/timer_alarm.h"
#include "collector/config_program_server.h"
#include "collector/read_history.h"
#include "platform/exceptions.h"

namespace mavArc {

namespace {
TmavArcReadContext* current = nullptr;
}

TmavArcReadContext::TmavArcReadContext()
    : previous_(current),
      config_(std::make_unique<TConfigProgramServer>()),
      generalHistory_(std::make_unique<TmavArcReadHistoryStateBase>()) {
  current = this;
  // An exception leaving an alarm callback is an error of the general history; the pass goes on.
  mav::SetTimerAlarmExceptionHandler([](std::exception_ptr error) {
    // Reads current when called instead of capturing this, so the handler stays valid after a
    // nested context goes.
    if (current) current->GeneralHistory().AddError(mav::ExceptionText(error, "Неизвестная ошибка"), false, true);
  });
}

TmavArcReadContext::~TmavArcReadContext() {
  // current still points here during these steps, so teardown code can call Current(); the log
  // closes after both are freed.
  SaverState.reset();
  generalHistory_.reset();
  CloseLogFile();
  current = previous_;
  // An outer context keeps using the handler; only the last one removes it.
  if (!current) mav::SetTimerAlarmExceptionHandler({});
}

TmavArcReadContext& TmavArcReadContext::Current() {
  if (!current) throw mav::Exception("The read context is not created");
  return *current;
}

bool TmavArcReadContext::Exists() { return current != nullptr; }

void TmavArcReadContext::CloseLogFile() {
  if (LogFile) LogFile->Close();
}

TConfigProgramServer& ReadConfig() { return TmavArcReadContext::Current().Config(); }

}  // namespace mavArc
