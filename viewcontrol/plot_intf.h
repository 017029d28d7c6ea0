#pragma once
// What the view asks of its plot: lines known by the record the caller keeps, batches of
// insertions and updates, per-group options and the info texts.
#include <cstdint>
#include <string>

#include "plot_colors.h"
#include "storage/arc_common.h"

class QPrinter;

namespace mavArc {

//! Line groups: the plots lines are grouped into.
enum TmavQwtLineGroup : uint8_t {
  lgEvents = 0,
  lgPeriodicAnalogs = 1,
  lgPeriodicCounters = 2,
  lgNoPeriodicAnalogs = 3,
  lgNoPeriodicCounters = 4,
};
inline constexpr int TmavQwtLineGroupCount = 5;

//! The line group of an archive kind; -1 for the logbook and for no kind.
int LineGroupOfTypeArc(TmavArcEnumTypeArc typeArc);

//! Property codes of the info texts.
inline constexpr uint32_t mqpPropertyUserInfo = 0xc0000001u;
inline constexpr uint32_t mqpPropertyPlotInfo = 0xc0000002u;

//! A line as its owner describes it. The plot copies the points at CreateLine and UpdateLine and
//! never reads the arrays afterwards; it keeps the record's address as the line's identity.
struct TmavQwtPlotLine {
  //! Times (date-times), values and flags (1 a value, 0 a gap), Count each.
  const double* Times = nullptr;
  //! int16_t for group 0, double for groups 1 and 3, uint32_t for groups 2 and 4.
  const void* Values = nullptr;
  const uint8_t* Flags = nullptr;
  int32_t Count = 0;
  uint8_t Group = 0;
  //! Name shown in the legend (UTF-8).
  std::string Name;
  //! Colour word 0xAARRGGBB; a top byte of 0 is drawn opaque.
  uint32_t Color = 0;
  //! Set by the plot: non-zero while it holds the line.
  uint32_t Handle = 0;
  //! Set by the plot: non-zero once the line exists.
  uint8_t Exists = 0;
};

//! The plot operations of the view.
class ImavQwtPlot {
public:
  virtual ~ImavQwtPlot() = default;

  //! Opens and closes a batch of line creations (drawn once at the end).
  virtual void BeginInsertLines() = 0;
  virtual void EndInsertLines() = 0;
  //! Opens and closes a batch of line updates.
  virtual void BeforeUpdateLines() = 0;
  virtual void AfterUpdateLines() = 0;
  //! Removes every line; the records' marks are left as they are and find no line any more.
  virtual void Clean() = 0;
  //! Creates a line from the record (marks it); the handle.
  virtual int CreateLine(TmavQwtPlotLine* record) = 0;
  //! Takes the record's points and name again.
  virtual void UpdateLine(TmavQwtPlotLine* record) = 0;
  //! Removes the line and clears the record's marks.
  virtual void DeleteLine(TmavQwtPlotLine* record) = 0;
  virtual void ShowLine(TmavQwtPlotLine* record) = 0;
  virtual void HideLine(TmavQwtPlotLine* record) = 0;
  //! Shows for a non-zero flag, hides for 0.
  void SetLineVisible(TmavQwtPlotLine* record, int flag) { flag ? ShowLine(record) : HideLine(record); }
  virtual void SelectLine(TmavQwtPlotLine* record) = 0;
  //! A class-library colour, converted.
  virtual void SetLineColor(TmavQwtPlotLine* record, TColor color) = 0;
  virtual void setPlotBackgroundColor(TColor color) = 0;
  //! Zero values drawn as undefined.
  virtual void ShowZeroAsUndef(bool flag) = 0;
  //! The lines of a group drawn as increments.
  virtual void ShowByIncrement(int group, bool flag) = 0;
  //! The lines of a group drawn on the common plot.
  virtual void SetGroupAtOnePlot(int group, bool flag) = 0;
  //! Digits after the point of analog values.
  virtual void SetAnalogPrecision(int digits) = 0;
  virtual void SetScaleOnlyByX(bool flag) = 0;
  virtual void SetDateTimeFormat(int index) = 0;
  virtual int GetDateTimeFormatIndex() const = 0;
  virtual int GetDtFormatsCount() const = 0;
  //! An empty text for every index.
  std::string GetDateTimeFormatStr(int index) const { return {}; }
  virtual void AddTableColumn(const std::string& text) = 0;
  virtual void SetExternalReceiver(void* receiver) = 0;
  //! Prints to the printer given; without one the user picks a printer.
  virtual void Print(QPrinter* printer = nullptr) = 0;
  //! The user info text (property 0xc0000001).
  virtual void SetUserInfo(const std::string& text) = 0;
  //! The plot info text, the caption (property 0xc0000002).
  virtual void SetPlotInfo(const std::string& text) = 0;
};

}  // namespace mavArc
