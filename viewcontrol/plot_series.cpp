/*
 * Turns the rows of the view's archive readers into plot lines, one series per parameter and kind.
 * UpdateGraphics runs rebuilds one after another, and RunUpdateGraphics does one: it empties or
 * drops the old series, then lets the loaders fill the five maps and pass each series to
 * UpdateGraphLine. The record in a series points into that series' own arrays, so it is renewed
 * once the points are complete. The line calls of a rebuild share one batch, opened by the first
 * loader with series to pass and closed by a guard. Errors of single rows are collected and shown
 * at the end, while a missing periodic parameter ends the rebuild with an exception.
 */
#include "plot_series.h"

#include <exception>

#include "catalogue/par_book.h"
#include "catalogue/view_groups.h"
#include "platform/clock.h"
#include "platform/exceptions.h"
#include "platform/notifier.h"
#include "storage/arc_common.h"
#include "storage/ib_storage.h"

namespace mavArc {

namespace {

constexpr char ErrorCaption[] = "Ошибка";
constexpr char UnknownError[] = "Что-то непонятное";

// The value of a non-periodic row for a series type; false for a row of another kind.
bool RowValue(const TmavArcNoPeriodicDataRow& row, short& value) {
  // The static_cast below does not check the row's class, so the rtti test has to come first. On a
  // mismatch value stays untouched and the loader skips the row.
  if (row.rtti() != RttiEventDataRow) return false;
  value = static_cast<short>(static_cast<const TmavArcEventDataRow&>(row).Value);
  return true;
}
bool RowValue(const TmavArcNoPeriodicDataRow& row, double& value) {
  if (row.rtti() != RttiNoPeriodicAnalogDataRow) return false;
  value = static_cast<const TmavArcNoPeriodicAnalogDataRow&>(row).Value;
  return true;
}
bool RowValue(const TmavArcNoPeriodicDataRow& row, unsigned int& value) {
  if (row.rtti() != RttiNoPeriodicCounterDataRow) return false;
  value = static_cast<const TmavArcNoPeriodicCounterDataRow&>(row).Value;
  return true;
}

double ItemValue(const TmavArcPeriodicAnalogDataRecord& item) { return item.Value; }
unsigned int ItemValue(const TmavArcPeriodicCounterDataRecord& item) { return item.Value; }

TmavArcListViewRefParRead* RefsOf(TmavArcViewRead& object) {
  TmavArcViewGroupRead* group = object.getViewGroup();
  return group ? group->getListRefParRead() : nullptr;
}

// Null without a storage. The non-periodic loader then skips its rows, while the periodic one
// throws for its first column.
TmavArcListPar* ParBookOf(TmavArcViewRead& object) {
  TmavArcIBStorage* storage = object.getStorage();
  return storage ? storage->getListPar() : nullptr;
}

}  // namespace

stExportLineData::stExportLineData(std::string name, uint32_t color, uint8_t group) : Name(std::move(name)) {
  Line.Group = group;
  Line.Color = color;
}

// IsExtended is left as it was, so the mark can outlive the points; removeLast copes with that on
// an empty series.
void stExportLineData::reset() {
  Times.clear();
  Flags.clear();
}

TmavArcViewGraphics::TmavArcViewGraphics(ImavQwtPlot* plot) : Plot(plot) {}

TmavArcViewGraphics::~TmavArcViewGraphics() {
  DeleteSeries();
}

// A call that arrives while a rebuild runs is queued with its marks, and the outer call works
// through the queue in order of arrival.
void TmavArcViewGraphics::UpdateGraphics(TmavArcEnumTypeArc kind) {
  if (InUpdate) {
    // The caller set its marks for its own rebuild; the running one keeps the form it started with.
    Pending.push_back({kind, IsRefresh, IsUpdateGraphics});
    // CloseLineBatch picks the closing call by this mark, so the running rebuild must get back the
    // value it opened its batch with.
    IsUpdateGraphics = RunUpdate;
    return;
  }
  InUpdate = true;
  // The exception is held back so that InUpdate is cleared and the row errors are shown before it
  // reaches the caller.
  std::exception_ptr error;
  try {
    RunUpdateGraphics(kind);
    const bool refresh = IsRefresh;
    while (!Pending.empty()) {
      const Request request = Pending.front();
      // Taken off before it runs, since that rebuild may itself put further requests into the
      // queue.
      Pending.pop_front();
      IsRefresh = request.Refresh;
      IsUpdateGraphics = request.UpdateGraphics;
      try {
        RunUpdateGraphics(request.Kind);
      } catch (...) {
        IsRefresh = refresh;
        throw;
      }
      IsRefresh = refresh;
    }
  } catch (...) {
    error = std::current_exception();
    Pending.clear();
  }
  // Cleared before the errors are shown: the queue is no longer read from here on, so a rebuild
  // asked for during the message has to run at once.
  InUpdate = false;
  ReportLoadErrors();
  if (error) std::rethrow_exception(error);
}

void TmavArcViewGraphics::RunUpdateGraphics(TmavArcEnumTypeArc kind) {
  if (OnShowGraphicsTab) OnShowGraphicsTab(IsShowGraphics);
  if (!Plot || !IsActive || !IsShowGraphics ||
      !(IsShowEvents || IsShowPeriodicAnalogs || IsShowPeriodicCounters || IsShowNoPeriodicAnalogs ||
        IsShowNoPeriodicCounters))
    return;
  // The batch and the marks end with the rebuild, however it ends.
  struct EndGuard {
    TmavArcViewGraphics& Self;
    ~EndGuard() {
      // The batch is closed while IsUpdateGraphics still tells which kind was opened; only then
      // may the mark go.
      Self.CloseLineBatch();
      Self.IsUpdateGraphics = false;
    }
  } guard{*this};

  RunUpdate = IsUpdateGraphics;
  // Read once, because the caller of a queued request may change IsRefresh while the loaders below
  // still run.
  const bool refresh = IsRefresh;
  // An update keeps the series and their records so that existing lines can be reused; a full
  // rebuild starts from empty maps.
  if (IsUpdateGraphics)
    ResetSeries();
  else
    ClearGraphics();
  // With the update mark on and refresh off, only the kind passed in is loaded: for taEvent the
  // other four loaders are skipped and their lines get no call. In the other two forms every shown
  // kind is loaded.
  auto wanted = [&](bool shown, TmavArcEnumTypeArc own) {
    return shown && (refresh || !RunUpdate || kind == own);
  };
  if (wanted(IsShowEvents, taEvent)) loadNoPeriodicData(EventViewRead, Events, lgEvents);
  if (wanted(IsShowNoPeriodicAnalogs, taNoPeriodicAnalog))
    loadNoPeriodicData(NoPeriodicAnalogViewRead, NoPeriodicAnalogs, lgNoPeriodicAnalogs);
  if (wanted(IsShowNoPeriodicCounters, taNoPeriodicCounter))
    loadNoPeriodicData(NoPeriodicCounterViewRead, NoPeriodicCounters, lgNoPeriodicCounters);
  if (wanted(IsShowPeriodicAnalogs, taPeriodicAnalog))
    loadPeriodicData(PeriodicAnalogViewRead, PeriodicAnalogs, lgPeriodicAnalogs);
  if (wanted(IsShowPeriodicCounters, taPeriodicCounter))
    loadPeriodicData(PeriodicCounterViewRead, PeriodicCounters, lgPeriodicCounters);
}

void TmavArcViewGraphics::BeginLineBatch() {
  if (IsLineBatchOpen || !Plot) return;
  if (IsUpdateGraphics)
    Plot->BeforeUpdateLines();
  else
    Plot->BeginInsertLines();
  IsLineBatchOpen = true;
}

void TmavArcViewGraphics::CloseLineBatch() {
  if (!IsLineBatchOpen) return;
  // Goes off even without a plot, so that a plot set later gets no closing call for a batch it
  // never opened.
  IsLineBatchOpen = false;
  if (!Plot) return;
  if (IsUpdateGraphics)
    Plot->AfterUpdateLines();
  else
    Plot->EndInsertLines();
}

// Many rows can fail for the same reason, so a text already held is not added again.
void TmavArcViewGraphics::NoteLoadError(const std::string& text) {
  for (const std::string& held : LoadErrors)
    if (held == text) return;
  LoadErrors.push_back(text);
}

void TmavArcViewGraphics::ReportLoadErrors() {
  if (LoadErrors.empty()) return;
  std::string text;
  for (const std::string& line : LoadErrors) text += (text.empty() ? "" : "\n") + line;
  LoadErrors.clear();
  mav::NotifyMessage message;
  message.text = text;
  message.caption = ErrorCaption;
  message.kind = mav::MessageKind::Error;
  message.taskModal = false;
  mav::ShowMessage(message);
}

// Each row goes to the series of its parameter, looked up by identifier in the book and then by
// name in the map. Rows of another type or without a parameter in the book are skipped, and a row
// that throws is noted while the rest go on. Afterwards each series is extended, passed to the
// plot, and dropped if it has no points.
template <class T>
void TmavArcViewGraphics::loadNoPeriodicData(TmavArcNoPeriodicViewRead* object, TmavSeriesByName<T>& map, int group) {
  if (!object || group == lgPeriodicAnalogs || group == lgPeriodicCounters) return;
  TmavArcListPar* pars = ParBookOf(*object);
  const bool allPars = object->getNameViewGroup() == mavArcNameGroupAllPar;
  TmavArcListViewRefParRead* refs = RefsOf(*object);
  // Without rows but with series left from before, the load goes on, because the lines of those
  // emptied series must be deleted below.
  if (object->getRowCount() == 0 && map.empty()) return;
  const mav::TDateTime begin = DateTimeToShiftDateTime(object->getBeginDate(), tpNone, true);

  for (int i = 0; i < object->getRowCount(); ++i) {
    try {
      const TmavArcNoPeriodicDataRow* row = object->getRow(i);
      T rowValue{};
      if (!row || !RowValue(*row, rowValue)) continue;
      TmavArcPar* par = pars ? pars->GetParOverId(row->IdPar) : nullptr;
      if (!par) continue;
      // A new name gets an empty slot here, which is filled below or erased before the throw.
      auto& slot = map[par->Name];
      if (!slot) {
        uint32_t color = 0;
        if (allPars) {
          color = RandomLineColor();
        } else {
          TmavArcViewRefParRead* ref = refs ? refs->GetRefParOverIdPar(par->Id) : nullptr;
          if (!ref) {
            map.erase(par->Name);
            throw mav::Exception(mavArcErrNoRefParPrefix + std::to_string(par->Id));
          }
          color = ColorToQColor(ref->Color);
        }
        slot = std::make_unique<stExportData<T>>(par->Name, color, static_cast<uint8_t>(group));
      }
      stExportData<T>& series = *slot;
      // The extension was only a copy of the last value, so it goes before a real point follows.
      // After a reset the series can be empty with the mark still on; removeLast then does
      // nothing.
      if (series.IsExtended) {
        series.IsExtended = false;
        series.removeLast();
      }
      const mav::TDateTime t = DateTimeToShiftDateTime(row->DateTime, tpNone, true);
      // A row dated before the view's begin is drawn at the begin: with a begin of 08:00, a row of
      // 07:40 lands on 08:00.
      const mav::TDateTime pointTime = t < begin ? begin : t;
      if (row->getQuality().IsGood()) {
        series.append(pointTime, rowValue, 1);
      } else {
        // The previous value holds up to the bad row, then a gap.
        if (series.count() > 0 && series.Flags.back() == 1) series.append(t, series.Values.back(), 1);
        // For example, 5 at 10:00 and a bad row at 10:30 give (10:00, 5), (10:30, 5) and a gap at
        // 10:30, so the line reaches 10:30 and stops there.
        series.append(pointTime, T{}, 0);
      }
    } catch (const mav::Exception& e) {
      NoteLoadError(e.what());
    } catch (...) {
      NoteLoadError(UnknownError);
    }
  }

  // The time up to which last values are held is kept between the view's begin and end, so a view
  // of a past period is not extended to the present.
  mav::TDateTime now = mav::Now();
  const mav::TDateTime end = DateTimeToShiftDateTime(object->getEndDate(), tpNone, true);
  if (now > end)
    now = end;
  else if (now < begin)
    now = begin;
  if (!map.empty()) BeginLineBatch();
  for (auto it = map.begin(); it != map.end();) {
    if (!it->second) {
      it = map.erase(it);
      continue;
    }
    UpdateGraphLine(*it->second, false, now);
    if (it->second->count() == 0) {
      DestroySeries(std::move(it->second));
      it = map.erase(it);
    } else {
      ++it;
    }
  }
}

// The references of the view group give the position of each parameter's item in a row, and each
// row then adds one point per column, a value or a gap. Exceptions are not caught here but pass to
// UpdateGraphics.
template <class R, class T>
void TmavArcViewGraphics::loadPeriodicData(TmavArcPeriodicViewReadTemplate<R>* object, TmavSeriesById<T>& map,
                                           int group) {
  if (!object || (group != lgPeriodicAnalogs && group != lgPeriodicCounters)) return;
  const TmavArcEnumTypeArc kind = group == lgPeriodicAnalogs ? taPeriodicAnalog : taPeriodicCounter;
  TmavArcListPar* pars = ParBookOf(*object);
  const bool allPars = object->getNameViewGroup() == mavArcNameGroupAllPar;
  TmavArcListViewRefParRead* refs = RefsOf(*object);
  const int refCount = refs ? refs->getCount() : 0;
  if (refCount == 0 && map.empty()) return;

  struct Column {
    int Index;
    TmavArcViewRefParRead* Ref;
    uint32_t Color;
    stExportData<T>* Series = nullptr;
  };
  std::vector<Column> columns;
  for (int i = 0; i < refCount; ++i) {
    TmavArcViewRefParRead* ref = refs->Get(i);
    const int index = ref->getIndexPeriodicData(kind);
    // An index of -1 means that the reference has no data of this kind.
    if (index == -1) continue;
    columns.push_back({index, ref, allPars ? RandomLineColor() : ColorToQColor(ref->Color)});
  }
  for (Column& column : columns) {
    TmavArcPar* par = pars ? pars->GetParOverId(column.Ref->getIdPar()) : nullptr;
    // Thrown before any row is read, so no line of this kind has been passed to the plot by this
    // load.
    if (!par) throw mav::Exception(mavArcErrNoParPrefix + std::to_string(column.Ref->getIdPar()));
    auto& slot = map[column.Ref->getIdPar()];
    if (!slot) slot = std::make_unique<stExportData<T>>(par->Name, column.Color, static_cast<uint8_t>(group));
    // The map holds the series by unique_ptr, so this pointer stays good while later columns
    // insert further keys.
    column.Series = slot.get();
  }
  for (int i = 0; i < object->getRowCount(); ++i) {
    const auto* row = object->getRow(i);
    const mav::TDateTime t = DateTimeToShiftDateTime(row->DateTime, object->getTypePeriod(), true);
    for (Column& column : columns) {
      // A row may hold fewer items than the references expect; an index outside it counts as no
      // item.
      const R* item = column.Index >= 0 && column.Index < row->getCount() ? row->getItems(column.Index) : nullptr;
      if (!item || !item->IsPresent() || (item->Filling & 0x8000))
        column.Series->append(t, T{}, 0);
      else
        column.Series->append(t, ItemValue(*item), 1);
    }
  }
  if (!map.empty()) BeginLineBatch();
  for (auto it = map.begin(); it != map.end();) {
    if (!it->second) {
      it = map.erase(it);
      continue;
    }
    // Time 0 lies before every archive time: periodic lines are never extended.
    UpdateGraphLine(*it->second, false, 0);
    if (it->second->count() == 0) {
      DestroySeries(std::move(it->second));
      it = map.erase(it);
    } else {
      ++it;
    }
  }
}

template <class T>
void TmavArcViewGraphics::UpdateGraphLine(stExportData<T>& series, bool noExtension, mav::TDateTime now) {
  TmavQwtPlotLine& record = series.Line;
  if (series.count() > 0) {
    // With the last value 5 at 11:00 and now at 12:00, the point (12:00, 5) is added. A further
    // call at 12:10 without new rows replaces that point instead of adding another. A series that
    // ends in a gap is not extended.
    if (!noExtension && series.Flags.back() == 1 && series.Times.back() < now) {
      if (series.IsExtended) series.removeLast();
      series.append(now, series.Values.back(), 1);
      series.IsExtended = true;
    }
    record.Name = series.Name;
    record.Count = series.count();
    // Appending can move the arrays, so their addresses are taken after the last point is in.
    record.Times = series.Times.data();
    record.Values = series.Values.data();
    record.Flags = series.Flags.data();
    if (!Plot) return;
    // A series made in this rebuild has no line yet and is created even during an update.
    if (IsUpdateGraphics && record.Exists)
      Plot->UpdateLine(&record);
    else
      Plot->CreateLine(&record);
  } else if (Plot && record.Exists && record.Handle) {
    Plot->DeleteLine(&record);
  }
}

// Takes over the series and destroys it on return, after the plot has let go of the record inside
// it.
void TmavArcViewGraphics::DestroySeries(std::unique_ptr<stExportLineData> series) {
  if (series && Plot && series->Line.Exists) Plot->DeleteLine(&series->Line);
}

template <class Map>
void TmavArcViewGraphics::ForEachSeries(Map& map, const std::function<void(stExportLineData&)>& action) {
  // DeleteSeries leaves keys with null pointers behind, hence the test.
  for (auto& [key, series] : map)
    if (series) action(*series);
}

void TmavArcViewGraphics::ClearGraphics() {
  // The plot drops its lines in one call. The records' marks are cleared next, so that
  // DeleteSeries does not ask for each line to be deleted again.
  if (Plot) Plot->Clean();
  auto forget = [](stExportLineData& series) {
    series.Line.Handle = 0;
    series.Line.Exists = 0;
  };
  ForEachSeries(PeriodicCounters, forget);
  ForEachSeries(PeriodicAnalogs, forget);
  ForEachSeries(NoPeriodicCounters, forget);
  ForEachSeries(NoPeriodicAnalogs, forget);
  ForEachSeries(Events, forget);
  ResetSeries();
  DeleteSeries();
  PeriodicCounters.clear();
  PeriodicAnalogs.clear();
  NoPeriodicCounters.clear();
  NoPeriodicAnalogs.clear();
  Events.clear();
}

void TmavArcViewGraphics::ResetSeries() {
  auto reset = [](stExportLineData& series) { series.reset(); };
  ForEachSeries(PeriodicCounters, reset);
  ForEachSeries(PeriodicAnalogs, reset);
  ForEachSeries(NoPeriodicCounters, reset);
  ForEachSeries(NoPeriodicAnalogs, reset);
  ForEachSeries(Events, reset);
}

void TmavArcViewGraphics::DeleteSeries() {
  auto destroy = [this](auto& map) {
    for (auto& [key, series] : map) DestroySeries(std::move(series));
  };
  destroy(PeriodicCounters);
  destroy(PeriodicAnalogs);
  destroy(NoPeriodicCounters);
  destroy(NoPeriodicAnalogs);
  destroy(Events);
}

// The template bodies are in this source file, so the types used elsewhere must be instantiated
// here; a new value type needs its own lines.
template void TmavArcViewGraphics::loadNoPeriodicData<short>(TmavArcNoPeriodicViewRead*, TmavSeriesByName<short>&,
                                                             int);
template void TmavArcViewGraphics::loadNoPeriodicData<double>(TmavArcNoPeriodicViewRead*, TmavSeriesByName<double>&,
                                                              int);
template void TmavArcViewGraphics::loadNoPeriodicData<unsigned int>(TmavArcNoPeriodicViewRead*,
                                                                    TmavSeriesByName<unsigned int>&, int);
template void TmavArcViewGraphics::loadPeriodicData<TmavArcPeriodicAnalogDataRecord, double>(
    TmavArcPeriodicViewReadTemplate<TmavArcPeriodicAnalogDataRecord>*, TmavSeriesById<double>&, int);
template void TmavArcViewGraphics::loadPeriodicData<TmavArcPeriodicCounterDataRecord, unsigned int>(
    TmavArcPeriodicViewReadTemplate<TmavArcPeriodicCounterDataRecord>*, TmavSeriesById<unsigned int>&, int);
template void TmavArcViewGraphics::UpdateGraphLine<short>(stExportData<short>&, bool, mav::TDateTime);
template void TmavArcViewGraphics::UpdateGraphLine<double>(stExportData<double>&, bool, mav::TDateTime);
template void TmavArcViewGraphics::UpdateGraphLine<unsigned int>(stExportData<unsigned int>&, bool, mav::TDateTime);

}  // namespace mavArc
