#pragma once
// The plot of the view form: stacked plots per line group (or one common plot for the groups put
// there), each under a band with its title and legend, a time axis and the info texts, drawn with
// QPainter. Long lines are drawn by pixel column (the lowest and highest value of each column),
// gaps as breaks.
#include <QRect>
#include <QWidget>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "plot_intf.h"

class QFont;
class QPainter;
class QFontMetrics;

namespace mavArc {

class TmavQwtPlot : public QWidget, public ImavQwtPlot {
  Q_OBJECT
public:
  explicit TmavQwtPlot(QWidget* parent = nullptr);
  ~TmavQwtPlot() override;

  //! The colour word of a class-library colour (alpha 0xFF).
  static uint32_t ColorToQColor(TColor color) { return mavArc::ColorToQColor(color); }
  //! The class-library colour of a colour word.
  static TColor QColorToColor(uint32_t word) { return mavArc::QColorToColor(word); }

  void BeginInsertLines() override;
  void EndInsertLines() override;
  void BeforeUpdateLines() override;
  void AfterUpdateLines() override;
  void Clean() override;
  int CreateLine(TmavQwtPlotLine* record) override;
  void UpdateLine(TmavQwtPlotLine* record) override;
  void DeleteLine(TmavQwtPlotLine* record) override;
  void ShowLine(TmavQwtPlotLine* record) override;
  void HideLine(TmavQwtPlotLine* record) override;
  void SelectLine(TmavQwtPlotLine* record) override;
  void SetLineColor(TmavQwtPlotLine* record, TColor color) override;
  void setPlotBackgroundColor(TColor color) override;
  void ShowZeroAsUndef(bool flag) override;
  void ShowByIncrement(int group, bool flag) override;
  void SetGroupAtOnePlot(int group, bool flag) override;
  void SetAnalogPrecision(int digits) override;
  void SetScaleOnlyByX(bool flag) override;
  void SetDateTimeFormat(int index) override;
  int GetDateTimeFormatIndex() const override { return DateTimeFormatIndex; }
  int GetDtFormatsCount() const override;
  void AddTableColumn(const std::string& text) override;
  void SetExternalReceiver(void* receiver) override { ExternalReceiver = receiver; }
  void Print(QPrinter* printer = nullptr) override;
  void SetUserInfo(const std::string& text) override;
  void SetPlotInfo(const std::string& text) override;

  //! The stored background colour (class-library colour).
  TColor getBackgroundColor() const { return BackgroundColor; }
  //! Lines held.
  int LineCount() const { return static_cast<int>(Lines.size()); }
  //! Whether the plot holds the line of a record.
  bool HasLine(const TmavQwtPlotLine* record) const;
  //! Points of a record's line as last given; empty without the line.
  int LinePointCount(const TmavQwtPlotLine* record) const;
  //! Where a group's lines are drawn at the widget's size; empty when the group has no shown line.
  QRect GroupArea(int group) const;
  //! A batch is open.
  bool InBatch() const { return BatchDepth > 0; }
  const std::string& getUserInfo() const { return UserInfo; }
  const std::string& getPlotInfo() const { return PlotInfo; }
  //! The title of the plot that shows a group: the titles of the groups drawn there, joined by ", ";
  //! empty when the group has no shown line.
  QString AreaTitle(int group) const;
  //! One text of the band above a plot: a line of its title, a line's legend entry (a swatch of its
  //! colour and its name) or the count of entries without room.
  struct HeaderText {
    enum Kind { Title, Entry, More };
    Kind Role = Title;
    QRect Rect;
    QString Text;
    uint32_t Color = 0;
  };
  //! The band above the plot that shows a group, at the widget's size; empty without the plot.
  std::vector<HeaderText> Header(int group) const;
  //! A group's title ("Дискреты", "Аналоги", "Счётчики", "Аналоги по изменению", "Счётчики по
  //! изменению" at first).
  void SetGroupTitle(int group, const std::string& title);
  QString GroupTitle(int group) const {
    return group >= 0 && group < TmavQwtLineGroupCount ? GroupTitles[group] : QString();
  }
  //! Draws the whole plot into a rectangle (screen and printer).
  void Render(QPainter& painter, const QRect& rect) const;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  struct Line {
    const TmavQwtPlotLine* Record = nullptr;
    uint8_t Group = 0;
    uint32_t Color = 0;
    std::string Name;
    std::vector<double> Times;
    std::vector<double> Values;
    std::vector<uint8_t> Flags;
    bool Visible = true;
    bool Selected = false;
  };
  struct Area {
    //! Where the lines go.
    QRect Rect;
    std::vector<int> Groups;
    //! The band above Rect.
    std::vector<HeaderText> Header;
  };

  Line* Find(const TmavQwtPlotLine* record);
  const Line* Find(const TmavQwtPlotLine* record) const;
  static void CopyPoints(const TmavQwtPlotLine& record, Line& line);
  void Changed();
  std::vector<Area> Layout(const QRect& plotRect, const QFont& font) const;
  // Fills the band of an area at the top of its slot; the band's height.
  int LayoutHeader(Area& area, const QRect& slot, const QFont& font) const;
  QRect PlotRect(const QRect& rect, const QFontMetrics& metrics) const;
  void DrawArea(QPainter& painter, const Area& area, double t0, double t1) const;
  void DrawHeader(QPainter& painter, const Area& area) const;
  void DrawLine(QPainter& painter, const Line& line, const QRect& rect, double t0, double t1, double v0,
                double v1) const;
  // The value drawn for point i, or false for a break.
  bool ShownValue(const Line& line, size_t i, double& value) const;

  std::map<uint32_t, Line> Lines;
  uint32_t NextHandle = 1;
  int BatchDepth = 0;
  bool Dirty = false;
  TColor BackgroundColor = 0xFFFFFF;
  bool ZeroAsUndef = false;
  std::array<bool, TmavQwtLineGroupCount> ByIncrement{};
  std::array<bool, TmavQwtLineGroupCount> AtOnePlot{};
  int AnalogPrecision = 2;
  bool ScaleOnlyByX = false;
  int DateTimeFormatIndex = 0;
  std::vector<std::string> TableColumns;
  void* ExternalReceiver = nullptr;
  std::string UserInfo;
  std::string PlotInfo;
  std::array<QString, TmavQwtLineGroupCount> GroupTitles;
};

}  // namespace mavArc
