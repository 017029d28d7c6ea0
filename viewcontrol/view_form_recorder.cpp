// The view form: the recorder mode, the last hour followed on a timer.
#include "view_form.h"

#include <QTimer>

#include "platform/clock.h"
#include "storage/ib_storage.h"
#include "widgets/table_view.h"

#include "view_form_internal.h"

namespace mavArc {

using mav::TDateTime;
using mav::TmavTableView;
using namespace view_form_detail;

// ---------------------------------------------------------------------------------------------
// Recorder

bool TmavArcView::SetRecorderMode(bool on) {
  // The result is the mode in force afterwards, not success: a request to switch on with the
  // graphs hidden returns false.
  if (on == RecorderMode) return RecorderMode;
  if (on && !IsShowGraphics) return RecorderMode;
  TmavArcIBStorage* storage = GetIBStorage();
  const std::vector<TmavTableView*> tables = InfoTables();
  if (!on) {
    RecorderMode = false;
    RecorderTimer->stop();
    if (storage) storage->setRecorderMode(false);
    // The saved dates go back before Reload, which reads by them.
    setBeginDate(SavedBeginDate);
    setEndDate(SavedEndDate);
    for (TmavTableView* table : tables) table->sortByColumn(0, Qt::AscendingOrder);
    Reload(false);
    return RecorderMode;
  }
  // Must precede RecorderTick, which overwrites both dates.
  SavedBeginDate = BeginDate;
  SavedEndDate = EndDate;
  if (storage) storage->setRecorderMode(true);
  RecorderMode = true;
  RecorderTick(true);
  RecorderTimer->start(RecorderPeriod);
  if (storage) storage->setRecorderMode(RecorderMode);
  for (TmavTableView* table : tables) table->sortByColumn(-1, 0);
  return RecorderMode;
}

void TmavArcView::RecorderTick(bool forced) {
  // The steady clock measures the period, so a change of the system time cannot stall or hurry the
  // ticks.
  const auto now = std::chrono::steady_clock::now();
  if (!forced && now - LastTick < std::chrono::milliseconds(RecorderPeriod)) {
    RecorderTimer->start(RecorderPeriod);
    return;
  }
  const TDateTime local = mav::Now();
  // TDateTime counts days, so 1/24 is one hour: at 12:30 the interval starts at 11:30.
  setBeginDate(local - 1.0 / 24.0);
  setEndDate(local);
  // A forced tick makes a new read, a timer tick a refresh.
  Reload(!forced);
  // Taken after Reload, so the time a slow reload needs is not counted into the period.
  LastTick = std::chrono::steady_clock::now();
  if (RecorderMode) RecorderTimer->start(RecorderPeriod);
}

}  // namespace mavArc
