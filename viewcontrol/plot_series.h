#pragma once
// The plot series of the view: one series per parameter and kind, filled from the rows of the
// view's readers, and the rebuild that creates, updates and deletes their lines in one batch.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/no_periodic_view_read.h"
#include "archive/periodic_view_read.h"
#include "platform/datetime.h"
#include "plot_intf.h"

namespace mavArc {

//! One line of the plot: its record, times and flags (the values are in the typed series).
class stExportLineData {
public:
  //! An empty series of a parameter with its colour word and line group.
  stExportLineData(std::string name, uint32_t color, uint8_t group);
  virtual ~stExportLineData() = default;
  stExportLineData(const stExportLineData&) = delete;
  stExportLineData& operator=(const stExportLineData&) = delete;

  //! Empties the points and keeps the arrays' storage; the record is left as it is.
  virtual void reset();
  //! Removes the last point (nothing when there is none).
  virtual void removeLast() = 0;
  //! The values' first element.
  virtual const void* valuesData() const = 0;
  //! Number of points.
  int count() const { return static_cast<int>(Times.size()); }

  //! The line record; its address is the line's identity for the plot.
  TmavQwtPlotLine Line;
  std::vector<mav::TDateTime> Times;
  //! 1 a value, 0 a gap.
  std::vector<uint8_t> Flags;
  //! The last point is a copy of the one before, moved to the current time.
  bool IsExtended = false;
  //! The parameter's name.
  std::string Name;
};

//! A series with values of type T (short events, double analogs, unsigned counters).
template <class T>
class stExportData : public stExportLineData {
public:
  using stExportLineData::stExportLineData;
  void reset() override {
    stExportLineData::reset();
    Values.clear();
  }
  void removeLast() override {
    if (Times.empty()) return;
    Times.pop_back();
    Values.pop_back();
    Flags.pop_back();
  }
  const void* valuesData() const override { return Values.data(); }
  //! Appends a point.
  void append(mav::TDateTime time, T value, uint8_t flag) {
    Times.push_back(time);
    Values.push_back(value);
    Flags.push_back(flag);
  }

  std::vector<T> Values;
};

//! Series by parameter name (non-periodic kinds) or identifier (periodic kinds).
template <class T>
using TmavSeriesByName = std::map<std::string, std::unique_ptr<stExportData<T>>>;
template <class T>
using TmavSeriesById = std::map<int32_t, std::unique_ptr<stExportData<T>>>;

//! The plot part of the view form. The form sets the flags and the readers, and the marks as its
//! reloads and update notifications need. The plot must outlive this object or be taken away
//! with setPlot (null) first; without a plot a rebuild does nothing but the tab's visibility.
class TmavArcViewGraphics {
public:
  explicit TmavArcViewGraphics(ImavQwtPlot* plot);
  //! Removes every line of its series and destroys them.
  ~TmavArcViewGraphics();
  TmavArcViewGraphics(const TmavArcViewGraphics&) = delete;
  TmavArcViewGraphics& operator=(const TmavArcViewGraphics&) = delete;

  //! Rebuilds the plot: a full rebuild (plot update mark off), a refresh (both marks on) or the
  //! update of one kind (plot update mark on, refresh mark off). A rebuild asked for while one
  //! runs runs after it. Errors of non-periodic rows are reported once at the end; a periodic
  //! parameter missing from the book raises after the batch is closed.
  void UpdateGraphics(TmavArcEnumTypeArc kind);
  //! Series of a non-periodic reader (groups 0, 3, 4).
  template <class T>
  void loadNoPeriodicData(TmavArcNoPeriodicViewRead* object, TmavSeriesByName<T>& map, int group);
  //! Series of a periodic reader (groups 1 analog, 2 counter).
  template <class R, class T>
  void loadPeriodicData(TmavArcPeriodicViewReadTemplate<R>* object, TmavSeriesById<T>& map, int group);
  //! Extends a value line to now (unless told not to) and creates or updates its line; deletes
  //! the line of a series without points.
  template <class T>
  void UpdateGraphLine(stExportData<T>& series, bool noExtension, mav::TDateTime now);
  //! Opens the batch once per rebuild: of updates with the plot update mark, else of insertions.
  void BeginLineBatch();
  //! Removes every line and destroys every series.
  void ClearGraphics();
  //! Empties every series, keeping their lines and storage.
  void ResetSeries();
  //! Destroys every series (their lines first); the maps keep the keys.
  void DeleteSeries();
  //! A random colour word with top byte 0.
  uint32_t RandomLineColor() { return ColorGenerator.Next(); }
  //! Replaces the random generator (tests give a seeded one).
  void setColorGenerator(TmavLineColorGenerator generator) { ColorGenerator = generator; }

  ImavQwtPlot* getPlot() const { return Plot; }
  //! Another plot, or none (null) when the plot goes before this object; lines are not moved.
  void setPlot(ImavQwtPlot* plot) { Plot = plot; }

  // Settings of the form.
  bool IsActive = false;
  bool IsShowGraphics = true;
  bool IsShowEvents = true;
  bool IsShowPeriodicAnalogs = true;
  bool IsShowPeriodicCounters = true;
  bool IsShowNoPeriodicAnalogs = true;
  bool IsShowNoPeriodicCounters = true;
  // The form's readers (not owned; null: none).
  TmavArcEventViewRead* EventViewRead = nullptr;
  TmavArcNoPeriodicAnalogViewRead* NoPeriodicAnalogViewRead = nullptr;
  TmavArcNoPeriodicCounterViewRead* NoPeriodicCounterViewRead = nullptr;
  TmavArcPeriodicAnalogViewRead* PeriodicAnalogViewRead = nullptr;
  TmavArcPeriodicCounterViewRead* PeriodicCounterViewRead = nullptr;
  //! Shows or hides the tab of the graphics page.
  std::function<void(bool)> OnShowGraphicsTab;

  // Marks.
  //! A refresh reload is running.
  bool IsRefresh = false;
  //! Lines are updated rather than created anew; cleared by every rebuild.
  bool IsUpdateGraphics = false;
  //! A batch is open on the plot.
  bool IsLineBatchOpen = false;

  // The five maps.
  TmavSeriesByName<short> Events;
  TmavSeriesByName<double> NoPeriodicAnalogs;
  TmavSeriesByName<unsigned int> NoPeriodicCounters;
  TmavSeriesById<double> PeriodicAnalogs;
  TmavSeriesById<unsigned int> PeriodicCounters;

private:
  struct Request {
    TmavArcEnumTypeArc Kind;
    bool Refresh;
    bool UpdateGraphics;
  };
  void RunUpdateGraphics(TmavArcEnumTypeArc kind);
  void CloseLineBatch();
  void ReportLoadErrors();
  void NoteLoadError(const std::string& text);
  // Destroys a series, its line first.
  void DestroySeries(std::unique_ptr<stExportLineData> series);
  template <class Map>
  void ForEachSeries(Map& map, const std::function<void(stExportLineData&)>& action);

  ImavQwtPlot* Plot;
  TmavLineColorGenerator ColorGenerator;
  bool InUpdate = false;
  // The plot update mark the running rebuild started with.
  bool RunUpdate = false;
  std::deque<Request> Pending;
  std::vector<std::string> LoadErrors;
};

//! The text of a non-periodic row whose parameter has no reference in the selection.
inline constexpr char mavArcErrNoRefParPrefix[] =
    "TmavArcView::loadNoPeriodicData(TmavArcListViewRefParRead*)   Не найден ID = ";
//! The text of a periodic reference whose parameter the book lacks.
inline constexpr char mavArcErrNoParPrefix[] = "Не найден параметр с Id = ";

}  // namespace mavArc
