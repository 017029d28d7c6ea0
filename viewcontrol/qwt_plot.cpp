/*
 * Keeps its own copies of the plot's lines and draws them over a common time axis. CreateLine
 * stores a line under a new handle and writes the handle into the caller's record; later calls
 * find the line by handle and record address. Changes to the lines end in Changed, which asks for
 * a repaint, or only marks the plot dirty while a batch is open. Render serves both the screen and
 * Print: PlotRect and Layout split the space into areas by line group, then DrawHeader and
 * DrawArea fill them. ShownValue decides which points have a value, for the vertical range as well
 * as for the drawn line.
 */
#include "qwt_plot.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPolygonF>
#include <QPrintDialog>
#include <QPrinter>
#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/datetime_qt.h"
#include "storage/arc_common.h"
#include "widgets/text_fit.h"

namespace mavArc {

namespace {

// Time axis formats by index.
const char* const DateTimeFormats[] = {"dd.MM.yyyy hh:mm:ss", "dd.MM.yyyy hh:mm", "dd.MM hh:mm", "hh:mm:ss", "hh:mm"};
constexpr int DateTimeFormatCount = sizeof(DateTimeFormats) / sizeof(DateTimeFormats[0]);

// Room to the left of each area, in which DrawArea right-aligns the value labels.
constexpr int LeftMargin = 64;
constexpr int RightMargin = 12;
constexpr int AreaGap = 8;
// A legend entry: the colour's swatch, then the name; entries apart by EntryGap.
constexpr int SwatchWidth = 12;
constexpr int SwatchRoom = 16;
constexpr int EntryGap = 14;

// Reads the word as Qt's 0xAARRGGBB and makes it opaque: 0x00FF0000 is pure red.
QColor LineColor(uint32_t word) { return QColor::fromRgb(word | 0xFF000000u); }

bool IsCounterGroup(int group) { return group == lgPeriodicCounters || group == lgNoPeriodicCounters; }
bool IsAnalogGroup(int group) { return group == lgPeriodicAnalogs || group == lgNoPeriodicAnalogs; }

// Height of a text wrapped at words into a width.
int WrappedHeight(const QFontMetrics& metrics, int width, const std::string& text) {
  // The width is at least 1 to keep the rectangle valid. The height is practically unlimited, yet
  // half of INT_MAX leaves room against overflow.
  return metrics
      .boundingRect(QRect(0, 0, std::max(1, width), INT_MAX / 2), Qt::AlignHCenter | Qt::TextWordWrap,
                    QString::fromStdString(text))
      .height();
}

}  // namespace

int LineGroupOfTypeArc(TmavArcEnumTypeArc typeArc) {
  switch (typeArc) {
    case mavArc::taPeriodicAnalog: return lgPeriodicAnalogs;
    case mavArc::taPeriodicCounter: return lgPeriodicCounters;
    case mavArc::taEvent: return lgEvents;
    case mavArc::taNoPeriodicAnalog: return lgNoPeriodicAnalogs;
    case mavArc::taNoPeriodicCounter: return lgNoPeriodicCounters;
    // The group setters below ignore -1, so the result can be passed to them unchecked.
    default: return -1;
  }
}

TmavQwtPlot::TmavQwtPlot(QWidget* parent)
    : QWidget(parent),
      GroupTitles{QStringLiteral("Дискреты"), QStringLiteral("Аналоги"), QStringLiteral("Счётчики"),
                  QStringLiteral("Аналоги по изменению"), QStringLiteral("Счётчики по изменению")} {
  // Qt does not clear the background of a widget with this attribute, so Render has to fill the
  // whole rectangle, which it does first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(120, 80);
}

TmavQwtPlot::~TmavQwtPlot() = default;

void TmavQwtPlot::BeginInsertLines() { ++BatchDepth; }

void TmavQwtPlot::EndInsertLines() {
  // Batches may nest: the repaint comes when the outermost one ends, and only if something changed
  // meanwhile. A surplus end is ignored. Insert and update batches share this counter.
  if (BatchDepth > 0 && --BatchDepth == 0 && Dirty) Changed();
}

void TmavQwtPlot::BeforeUpdateLines() { ++BatchDepth; }

void TmavQwtPlot::AfterUpdateLines() { EndInsertLines(); }

void TmavQwtPlot::Clean() {
  // The records may be gone already; handles are never reused, so their stale marks find nothing.
  Lines.clear();
  Changed();
}

TmavQwtPlot::Line* TmavQwtPlot::Find(const TmavQwtPlotLine* record) {
  if (!record || !record->Handle) return nullptr;
  const auto it = Lines.find(record->Handle);
  // The address must match as well as the handle, so a copied record does not reach the line of
  // the original.
  return it != Lines.end() && it->second.Record == record ? &it->second : nullptr;
}

const TmavQwtPlot::Line* TmavQwtPlot::Find(const TmavQwtPlotLine* record) const {
  return const_cast<TmavQwtPlot*>(this)->Find(record);
}

// Copies the points, so the caller may change or free its arrays afterwards. The group tells the
// type behind the untyped Values: 16-bit signed for events, 32-bit unsigned for counters, double
// for the rest; each fits a double exactly. So line.Group must be set before the call. A record
// lacking one of the arrays gives a line without points.
void TmavQwtPlot::CopyPoints(const TmavQwtPlotLine& record, Line& line) {
  const size_t count = record.Count > 0 && record.Times && record.Values && record.Flags ? record.Count : 0;
  line.Name = record.Name;
  line.Times.assign(record.Times, record.Times + count);
  line.Flags.assign(record.Flags, record.Flags + count);
  line.Values.resize(count);
  for (size_t i = 0; i < count; ++i) {
    switch (line.Group) {
      case lgEvents: line.Values[i] = static_cast<const int16_t*>(record.Values)[i]; break;
      case lgPeriodicCounters:
      case lgNoPeriodicCounters: line.Values[i] = static_cast<const uint32_t*>(record.Values)[i]; break;
      default: line.Values[i] = static_cast<const double*>(record.Values)[i]; break;
    }
  }
}

int TmavQwtPlot::CreateLine(TmavQwtPlotLine* record) {
  if (!record) return 0;
  // A record that already has a line gets its name and points renewed and keeps its handle.
  if (Line* held = Find(record)) {
    CopyPoints(*record, *held);
    Changed();
    return static_cast<int>(record->Handle);
  }
  const uint32_t handle = NextHandle++;
  Line& line = Lines[handle];
  line.Record = record;
  // A group number past the last one falls back to non-periodic analogs, since the group later
  // indexes the per-group arrays; CopyPoints then reads the values as doubles.
  line.Group = record->Group < TmavQwtLineGroupCount ? record->Group : static_cast<uint8_t>(lgNoPeriodicAnalogs);
  line.Color = record->Color;
  CopyPoints(*record, line);
  record->Handle = handle;
  record->Exists = 1;
  Changed();
  return static_cast<int>(handle);
}

// Takes over the name and the points only; colour and group stay as they are in the stored line.
void TmavQwtPlot::UpdateLine(TmavQwtPlotLine* record) {
  if (Line* line = Find(record)) {
    CopyPoints(*record, *line);
    Changed();
  }
}

void TmavQwtPlot::DeleteLine(TmavQwtPlotLine* record) {
  if (!Find(record)) return;
  // The handle is the key of the line, so the line is erased before the record is cleared.
  Lines.erase(record->Handle);
  record->Handle = 0;
  record->Exists = 0;
  Changed();
}

void TmavQwtPlot::ShowLine(TmavQwtPlotLine* record) {
  if (Line* line = Find(record)) {
    line->Visible = true;
    Changed();
  }
}

void TmavQwtPlot::HideLine(TmavQwtPlotLine* record) {
  if (Line* line = Find(record)) {
    line->Visible = false;
    Changed();
  }
}

void TmavQwtPlot::SelectLine(TmavQwtPlotLine* record) {
  // Selecting a line deselects the others, and a null record deselects all of them.
  for (auto& [handle, line] : Lines) line.Selected = line.Record == record;
  Changed();
}

void TmavQwtPlot::SetLineColor(TmavQwtPlotLine* record, TColor color) {
  if (Line* line = Find(record)) {
    line->Color = ColorToQColor(color);
    Changed();
  }
}

void TmavQwtPlot::setPlotBackgroundColor(TColor color) {
  BackgroundColor = color;
  Changed();
}

void TmavQwtPlot::ShowZeroAsUndef(bool flag) {
  ZeroAsUndef = flag;
  Changed();
}

void TmavQwtPlot::ShowByIncrement(int group, bool flag) {
  if (group < 0 || group >= TmavQwtLineGroupCount) return;
  ByIncrement[group] = flag;
  Changed();
}

void TmavQwtPlot::SetGroupAtOnePlot(int group, bool flag) {
  if (group < 0 || group >= TmavQwtLineGroupCount) return;
  AtOnePlot[group] = flag;
  Changed();
}

void TmavQwtPlot::SetAnalogPrecision(int digits) {
  AnalogPrecision = std::clamp(digits, 0, 15);
  Changed();
}

void TmavQwtPlot::SetScaleOnlyByX(bool flag) { ScaleOnlyByX = flag; }

void TmavQwtPlot::SetDateTimeFormat(int index) {
  if (index < 0 || index >= DateTimeFormatCount) return;
  DateTimeFormatIndex = index;
  Changed();
}

int TmavQwtPlot::GetDtFormatsCount() const { return DateTimeFormatCount; }

void TmavQwtPlot::AddTableColumn(const std::string& text) { TableColumns.push_back(text); }

void TmavQwtPlot::Print(QPrinter* printer) {
  QPrinter own(QPrinter::HighResolution);
  if (!printer) {
    QPrintDialog dialog(&own, this);
    if (dialog.exec() != QDialog::Accepted) return;
    printer = &own;
  }
  // Set before the painter starts the print job, and therefore in place of an orientation chosen
  // in the dialog.
  printer->setPageOrientation(QPageLayout::Landscape);
  QPainter painter(printer);
  if (!painter.isActive()) return;
  Render(painter, painter.viewport());
}

void TmavQwtPlot::SetUserInfo(const std::string& text) {
  UserInfo = text;
  Changed();
}

void TmavQwtPlot::SetPlotInfo(const std::string& text) {
  PlotInfo = text;
  Changed();
}

bool TmavQwtPlot::HasLine(const TmavQwtPlotLine* record) const { return Find(record) != nullptr; }

int TmavQwtPlot::LinePointCount(const TmavQwtPlotLine* record) const {
  const Line* line = Find(record);
  return line ? static_cast<int>(line->Times.size()) : 0;
}

void TmavQwtPlot::Changed() {
  if (BatchDepth > 0) {
    // Remembered for EndInsertLines, which calls Changed again once the last batch is closed.
    Dirty = true;
    return;
  }
  Dirty = false;
  update();
}

// Leaves room for the wrapped info texts, the value labels and one row of time labels. For a
// rectangle of 600 x 400 at (0, 0), a text height of 16 and no info texts, the result runs from
// (64, 4) to (587, 375).
QRect TmavQwtPlot::PlotRect(const QRect& rect, const QFontMetrics& metrics) const {
  const int line = metrics.height() + 4;
  int top = rect.top() + 4, bottom = rect.bottom() - 4;
  if (!PlotInfo.empty()) top += WrappedHeight(metrics, rect.width() - 8, PlotInfo) + 4;
  bottom -= line;  // time axis
  if (!UserInfo.empty()) bottom -= WrappedHeight(metrics, rect.width() - 8, UserInfo) + 4;
  return QRect(QPoint(rect.left() + LeftMargin, top), QPoint(rect.right() - RightMargin, bottom));
}

// Gives each group with a visible, non-empty line an area, while groups marked AtOnePlot share one
// at the place of the first of them. With groups 0, 1 and 3 shown and the mark on 1 and 3, the
// areas are {0} and {1, 3}.
std::vector<TmavQwtPlot::Area> TmavQwtPlot::Layout(const QRect& plotRect, const QFont& font) const {
  std::array<bool, TmavQwtLineGroupCount> shown{};
  for (const auto& [handle, line] : Lines)
    if (line.Visible && !line.Times.empty()) shown[line.Group] = true;
  std::vector<Area> areas;
  int common = -1;
  for (int group = 0; group < TmavQwtLineGroupCount; ++group) {
    if (!shown[group]) continue;
    if (AtOnePlot[group]) {
      if (common < 0) {
        // Kept as an index, because adding areas can move the earlier ones in memory.
        common = static_cast<int>(areas.size());
        areas.push_back({});
      }
      areas[common].Groups.push_back(group);
    } else {
      areas.push_back({{}, {group}, {}});
    }
  }
  if (areas.empty()) return areas;
  const int count = static_cast<int>(areas.size());
  // Three areas in a height of 316 get (316 - 16) / 3 = 100 each and start at 0, 108 and 216.
  const int height = std::max(1, (plotRect.height() - AreaGap * (count - 1)) / count);
  for (int i = 0; i < count; ++i) {
    const QRect slot(plotRect.left(), plotRect.top() + i * (height + AreaGap), plotRect.width(), height);
    // The header takes the top of the slot, and the lines get what is left below it.
    areas[i].Rect = slot.adjusted(0, LayoutHeader(areas[i], slot, font), 0, 0);
  }
  return areas;
}

// Fills area.Header with the title, the legend entries and, when they do not all fit, a closing
// count, and returns the height used. Needs area.Groups to be complete.
int TmavQwtPlot::LayoutHeader(Area& area, const QRect& slot, const QFont& font) const {
  QFont bold(font);
  bold.setBold(true);
  const QFontMetrics metrics(font), boldMetrics(bold);
  const int row = std::max(metrics.height(), boldMetrics.height()) + 2;
  // The band takes at most two fifths of the slot; the lines keep the rest.
  const int rows = slot.height() * 2 / 5 / row;
  // A slot of 100 with rows of 18 allows 100 * 2 / 5 / 18 = 2 rows; a slot too low for one row
  // goes without a header.
  if (rows <= 0) return 0;
  const int right = slot.left() + slot.width();
  std::vector<HeaderText>& items = area.Header;
  int x = slot.left(), y = slot.top();
  auto place = [&](HeaderText::Kind role, const QString& text, int width, uint32_t color) {
    // An item that would pass the right edge moves to a new row, unless it is already the first
    // one on its row.
    if (x > slot.left() && x + width > right) {
      x = slot.left();
      y += row;
    }
    items.push_back({role, QRect(x, y, width, row), text, color});
    x += width + EntryGap;
  };
  // The title first, broken at words; the entries follow it, each whole on its row.
  QStringList kinds;
  for (int group : area.Groups) kinds << GroupTitles[group];
  for (const QString& line : mav::WrapAtWords(boldMetrics, kinds.join(QStringLiteral(", ")), slot.width())) {
    // With x at the right edge, place starts a new row for each further line of the title.
    if (!items.empty()) x = right;
    place(HeaderText::Title, line, boldMetrics.horizontalAdvance(line), 0);
  }
  for (const auto& [handle, line] : Lines) {
    if (!line.Visible || std::find(area.Groups.begin(), area.Groups.end(), line.Group) == area.Groups.end()) continue;
    const QString name = mav::ElideAtWordEnd(metrics, QString::fromStdString(line.Name), slot.width() - SwatchRoom);
    place(HeaderText::Entry, name, SwatchRoom + metrics.horizontalAdvance(name), line.Color);
  }
  if (items.empty()) return 0;
  const int lastTop = slot.top() + (rows - 1) * row;
  if (items.back().Rect.top() > lastTop) {
    // Entries past the last row go; how many ends that row, in place of as many entries as it needs.
    int hidden = 0;
    while (!items.empty() && items.back().Rect.top() > lastTop) {
      // Title lines that are cut off here do not count as hidden entries.
      hidden += items.back().Role == HeaderText::Entry;
      items.pop_back();
    }
    // Each entry removed raises the number and may widen the text, so it is measured again every
    // round. The loop ends when the text fits or when the last row has no entry left to give way.
    for (;;) {
      const QString more = QStringLiteral("и ещё %1").arg(hidden);
      const int width = metrics.horizontalAdvance(more);
      x = items.empty() || items.back().Rect.top() < lastTop ? slot.left() : items.back().Rect.right() + 1 + EntryGap;
      if (x + width <= right || items.empty() || items.back().Role != HeaderText::Entry ||
          items.back().Rect.top() < lastTop) {
        items.push_back({HeaderText::More, QRect(x, lastTop, width, row), more, 0});
        break;
      }
      items.pop_back();
      ++hidden;
    }
  }
  // Two rows of 18 give 36 + 4 = 40, where the 4 is the space between the header and the lines.
  return items.back().Rect.bottom() + 1 - slot.top() + 4;
}

// Computes the layout anew from the widget's present size and font; the result is empty when no
// area shows the group.
std::vector<TmavQwtPlot::HeaderText> TmavQwtPlot::Header(int group) const {
  for (const Area& area : Layout(PlotRect(rect(), QFontMetrics(font())), font()))
    if (std::find(area.Groups.begin(), area.Groups.end(), group) != area.Groups.end()) return area.Header;
  return {};
}

QString TmavQwtPlot::AreaTitle(int group) const {
  for (const Area& area : Layout(PlotRect(rect(), QFontMetrics(font())), font()))
    if (std::find(area.Groups.begin(), area.Groups.end(), group) != area.Groups.end()) {
      QStringList titles;
      for (int shown : area.Groups) titles << GroupTitles[shown];
      return titles.join(QStringLiteral(", "));
    }
  return {};
}

void TmavQwtPlot::SetGroupTitle(int group, const std::string& title) {
  if (group < 0 || group >= TmavQwtLineGroupCount) return;
  GroupTitles[group] = QString::fromStdString(title);
  Changed();
}

QRect TmavQwtPlot::GroupArea(int group) const {
  for (const Area& area : Layout(PlotRect(rect(), QFontMetrics(font())), font()))
    if (std::find(area.Groups.begin(), area.Groups.end(), group) != area.Groups.end()) return area.Rect;
  return {};
}

// Tells whether point i is drawn, and with which value; i must be a valid index. The zero rule
// comes after the increment, so with both settings on a counter that did not change has no value.
bool TmavQwtPlot::ShownValue(const Line& line, size_t i, double& value) const {
  if (!line.Flags[i]) return false;
  value = line.Values[i];
  if (ByIncrement[line.Group]) {
    // An increment needs a value in the point before, so the first point and the first one after a
    // gap have none.
    if (i == 0 || !line.Flags[i - 1]) return false;
    // Unsigned subtraction carries a counter over its 32-bit wrap: from 4294967290 to 5 gives 11.
    // Read as signed, a fall from 100 to 90 gives -10.
    if (IsCounterGroup(line.Group))
      value = static_cast<int32_t>(static_cast<uint32_t>(line.Values[i]) - static_cast<uint32_t>(line.Values[i - 1]));
    else
      value = line.Values[i] - line.Values[i - 1];
  }
  // Zero as no value is a rule of the counters; a discrete line's 0 is a state.
  return !(ZeroAsUndef && IsCounterGroup(line.Group) && value == 0) && std::isfinite(value);
}

// Reduces the points in each pixel column to the first, lowest, highest and last value, so a long
// series needs few points and still shows its peaks. Needs t1 > t0 and v1 > v0 for the scales;
// Render and DrawArea widen their ranges to ensure it.
void TmavQwtPlot::DrawLine(QPainter& painter, const Line& line, const QRect& rect, double t0, double t1, double v0,
                           double v1) const {
  const double xScale = (rect.width() - 1) / (t1 - t0);
  const double yScale = (rect.height() - 1) / (v1 - v0);
  auto X = [&](double t) { return rect.left() + (t - t0) * xScale; };
  auto Y = [&](double v) { return rect.bottom() - (v - v0) * yScale; };
  painter.setPen(QPen(LineColor(line.Color), line.Selected ? 2.5 : 1.5));

  QPolygonF run;
  // LONG_MIN stands for no open column.
  long column = LONG_MIN;
  double first = 0, low = 0, high = 0, last = 0;
  // Discrete states hold until the next change: their line goes in steps.
  const bool steps = line.Group == lgEvents;
  auto flushColumn = [&] {
    if (column == LONG_MIN) return;
    const double x = static_cast<double>(column) + 0.5;
    // Carries the previous state level to the new column before the value changes, which makes the
    // step.
    if (steps && !run.isEmpty()) run << QPointF(x, run.last().y());
    run << QPointF(x, Y(first));
    // Values 3, 1, 7, 4 in one column give the points 3, 1, 7, 4, so the vertical stroke covers
    // the whole range from 1 to 7.
    if (low != high) run << QPointF(x, Y(low)) << QPointF(x, Y(high));
    run << QPointF(x, Y(last));
    column = LONG_MIN;
  };
  auto drawRun = [&] {
    flushColumn();
    // A lone value leaves two equal points, because flushColumn adds both first and last; it is
    // drawn as a dot, since a line between them would have no length.
    if (run.size() == 1 || (run.size() > 1 && run.first() == run.last() && run.size() <= 2))
      painter.drawPoint(run.first());
    else if (run.size() > 1)
      painter.drawPolyline(run);
    run.clear();
  };
  for (size_t i = 0; i < line.Times.size(); ++i) {
    double value = 0;
    if (!ShownValue(line, i, value)) {
      // A point without a value ends the run, so the line is not joined across the gap.
      drawRun();
      continue;
    }
    const long c = static_cast<long>(std::floor(X(line.Times[i])));
    if (c != column) {
      flushColumn();
      column = c;
      first = low = high = last = value;
    } else {
      low = std::min(low, value);
      high = std::max(high, value);
      last = value;
    }
  }
  // The last run has no gap after it and must be drawn here.
  drawRun();
}

// Draws the frame, grid, value labels and lines of one area. The vertical range is common to all
// its lines, so groups put together on one plot share a scale.
void TmavQwtPlot::DrawArea(QPainter& painter, const Area& area, double t0, double t1) const {
  const QRect& rect = area.Rect;
  double v0 = INFINITY, v1 = -INFINITY;
  bool analog = false;
  std::vector<const Line*> lines;
  for (const auto& [handle, line] : Lines) {
    if (!line.Visible || std::find(area.Groups.begin(), area.Groups.end(), line.Group) == area.Groups.end()) continue;
    lines.push_back(&line);
    analog = analog || IsAnalogGroup(line.Group) || ByIncrement[line.Group];
    for (size_t i = 0; i < line.Times.size(); ++i) {
      double value = 0;
      if (!ShownValue(line, i, value)) continue;
      v0 = std::min(v0, value);
      v1 = std::max(v1, value);
    }
  }
  // Holds when no point had a value, as the infinities were never replaced; the area then shows
  // the range around 0 to 1.
  if (!(v0 <= v1)) v0 = 0, v1 = 1;
  // A flat line would give a range of zero and a division by zero in DrawLine. All values at 50
  // give 45 to 55, and all at 0 give -1 to 1.
  if (v1 - v0 < 1e-12) {
    const double pad = std::max(1.0, std::fabs(v0) * 0.1);
    v0 -= pad;
    v1 += pad;
  } else {
    // Keeps the extremes off the frame: 0 to 100 becomes -5 to 105, and the labels show these
    // widened bounds.
    const double pad = (v1 - v0) * 0.05;
    v0 -= pad;
    v1 += pad;
  }
  const QColor frame(0x80, 0x80, 0x80);
  painter.setPen(QPen(QColor(0xD8, 0xD8, 0xD8), 1, Qt::DotLine));
  for (int i = 1; i < 4; ++i) {
    const int y = rect.top() + rect.height() * i / 4;
    painter.drawLine(rect.left(), y, rect.right(), y);
  }
  painter.setPen(frame);
  painter.drawRect(rect.adjusted(0, 0, -1, -1));
  // States and plain counter readings are whole numbers; one analog or increment line in the area
  // is enough to bring in the decimals.
  const int digits = analog ? AnalogPrecision : 0;
  const QRect labels(rect.left() - LeftMargin, rect.top(), LeftMargin - 4, rect.height());
  auto label = [digits](double v) {
    // No "-0" for a value that rounds to zero.
    if (std::fabs(v) < 0.5 * std::pow(10.0, -digits)) v = 0;
    return QString::number(v, 'f', digits);
  };
  painter.drawText(labels, Qt::AlignRight | Qt::AlignTop, label(v1));
  painter.drawText(labels, Qt::AlignRight | Qt::AlignBottom, label(v0));

  painter.save();
  // Holds the lines inside the frame; the restore below lifts the clip again for the next area and
  // the time axis.
  painter.setClipRect(rect.adjusted(1, 1, -1, -1));
  painter.setRenderHint(QPainter::Antialiasing, false);
  for (const Line* line : lines) DrawLine(painter, *line, rect.adjusted(1, 1, -1, -1), t0, t1, v0, v1);
  painter.restore();
}

// Draws into the rectangles from LayoutHeader, so the painter must have the font that the layout
// was made with.
void TmavQwtPlot::DrawHeader(QPainter& painter, const Area& area) const {
  // The kinds shown (plots of lines of one name still read apart), then a swatch and the name of
  // each line.
  painter.save();
  const QFont normal(painter.font());
  QFont bold(normal);
  bold.setBold(true);
  for (const HeaderText& item : area.Header) {
    painter.setFont(item.Role == HeaderText::Title ? bold : normal);
    painter.setPen(item.Role == HeaderText::More ? QColor(0x60, 0x60, 0x60) : QColor(Qt::black));
    QRect text = item.Rect;
    if (item.Role == HeaderText::Entry) {
      painter.fillRect(QRect(text.left(), text.center().y() - 1, SwatchWidth, 4), LineColor(item.Color));
      text.setLeft(text.left() + SwatchRoom);
    }
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, item.Text);
  }
  painter.restore();
}

void TmavQwtPlot::Render(QPainter& painter, const QRect& rect) const {
  painter.save();
  painter.fillRect(rect, QColor::fromRgb(ColorToQColor(BackgroundColor)));
  painter.setPen(Qt::black);
  const QFontMetrics metrics(painter.font());
  // Texts wider than the plot go on at word breaks.
  if (!PlotInfo.empty()) {
    const int height = WrappedHeight(metrics, rect.width() - 8, PlotInfo) + 4;
    painter.drawText(QRect(rect.left() + 4, rect.top() + 2, rect.width() - 8, height),
                     Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap, QString::fromStdString(PlotInfo));
  }
  if (!UserInfo.empty()) {
    const int height = WrappedHeight(metrics, rect.width() - 8, UserInfo) + 4;
    painter.drawText(QRect(rect.left() + 4, rect.bottom() - height, rect.width() - 8, height),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, QString::fromStdString(UserInfo));
  }

  const QRect plotRect = PlotRect(rect, metrics);
  const std::vector<Area> areas = Layout(plotRect, painter.font());
  double t0 = INFINITY, t1 = -INFINITY;
  for (const auto& [handle, line] : Lines) {
    if (!line.Visible || line.Times.empty()) continue;
    // All times are searched, so the points need not be in order here. Gaps count too, so the axis
    // also covers stretches without values.
    t0 = std::min(t0, *std::min_element(line.Times.begin(), line.Times.end()));
    t1 = std::max(t1, *std::max_element(line.Times.begin(), line.Times.end()));
  }
  if (!areas.empty() && t0 <= t1) {
    // Times are in days. A range under one second is widened by half an hour on each side, which
    // also keeps the time scales from dividing by zero.
    if (t1 - t0 < 1.0 / 86400) {
      t0 -= 1.0 / 48;
      t1 += 1.0 / 48;
    }
    for (const Area& area : areas) {
      DrawHeader(painter, area);
      DrawArea(painter, area, t0, t1);
    }
    // Time axis under the last plot.
    painter.setPen(Qt::black);
    const int axisTop = areas.back().Rect.bottom() + 2;
    const QString format = DateTimeFormats[DateTimeFormatIndex];
    // Ticks at round times (whole seconds, minutes, hours or days) as many as the labels allow.
    const int labelWidth = metrics.horizontalAdvance(mav::ToQDateTime(t0).toString(format)) + 24;
    // Number of labels that fit side by side, the 24 added to each being the space between them.
    const int most = std::max(1, plotRect.width() / labelWidth);
    const double span = (t1 - t0) * 86400.0;
    static constexpr double kSteps[] = {1,    2,    5,     10,    15,    30,     60,     120,    300,    600,
                                        900,  1800, 3600,  7200,  10800, 21600,  43200,  86400,  172800, 604800,
                                        2592000, 7776000, 31536000};
    double step = kSteps[std::size(kSteps) - 1];
    // Takes the smallest step that gives no more intervals than labels fit: an hour with room for
    // 6 labels gets 600 s, as 300 s would make 12. If none is large enough, the last step stays.
    for (double candidate : kSteps)
      if (span / candidate <= most) {
        step = candidate;
        break;
      }
    const double scale = plotRect.width() / (t1 - t0);
    int lastRight = INT_MIN;
    // Ticks are whole multiples of the step, which puts them at round times whatever t0 is.
    // Multiplying k anew each time avoids adding up rounding errors, and the small tolerances keep
    // a tick that falls exactly on either end.
    for (double k = std::ceil(t0 * 86400.0 / step - 1e-9); k * step <= t1 * 86400.0 + 1e-6; ++k) {
      const double t = k * step / 86400.0;
      const int x = plotRect.left() + static_cast<int>(std::lround((t - t0) * scale));
      painter.drawLine(x, axisTop, x, axisTop + 3);
      const QString text = mav::ToQDateTime(t).toString(format);
      const int width = metrics.horizontalAdvance(text);
      // Labels near the edges are shifted inwards to stay in the rectangle, so they are not
      // centred on their ticks.
      const int left = std::clamp(x - width / 2, rect.left(), rect.right() - width - 1);
      // A label that would run into the one before it is left out.
      if (left <= lastRight + 8) continue;
      painter.drawText(QPoint(left, axisTop + 3 + metrics.ascent()), text);
      lastRight = left + width;
    }
  }
  painter.restore();
}

void TmavQwtPlot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  Render(painter, rect());
}

}  // namespace mavArc
