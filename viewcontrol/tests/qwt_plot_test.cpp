// The plot widget offscreen: line records and their marks, copies of the points, grabbed images
// checked by content, and printing to PDF.
#include "viewcontrol/qwt_plot.h"
#include "test_paths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPrinter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace mavArc;

namespace {

// A line with its own arrays, as a series keeps them.
struct TestLine {
  TestLine(uint8_t group, uint32_t color, std::string name) {
    record.Group = group;
    record.Color = color;
    record.Name = std::move(name);
  }
  void Add(double t, double value, uint8_t flag = 1) {
    times.push_back(t);
    values.push_back(value);
    counters.push_back(static_cast<uint32_t>(value));
    states.push_back(static_cast<int16_t>(value));
    flags.push_back(flag);
  }
  TmavQwtPlotLine* Record() {
    record.Times = times.data();
    record.Flags = flags.data();
    record.Count = static_cast<int32_t>(times.size());
    switch (record.Group) {
      case lgEvents: record.Values = states.data(); break;
      case lgPeriodicCounters:
      case lgNoPeriodicCounters: record.Values = counters.data(); break;
      default: record.Values = values.data(); break;
    }
    return &record;
  }
  TmavQwtPlotLine record;
  std::vector<double> times, values;
  std::vector<uint32_t> counters;
  std::vector<int16_t> states;
  std::vector<uint8_t> flags;
};

constexpr double Day = 45000;
constexpr uint32_t Red = 0xFFFF0000u;
constexpr uint32_t Blue = 0x000000FFu;  // top byte 0: drawn opaque all the same
constexpr uint32_t Green = 0xFF00A000u;

// Pixels of a colour inside a rectangle (and within an x range when given).
int CountColor(const QImage& image, const QRect& rect, uint32_t word, int x0 = INT_MIN, int x1 = INT_MAX) {
  const QRgb wanted = word | 0xFF000000u;
  int count = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = std::max(rect.left(), x0); x <= std::min(rect.right(), x1); ++x)
      if (image.pixel(x, y) == wanted) ++count;
  return count;
}

// Pixels of text drawn in black, anti-aliased or not (dark grey, not a line colour), inside a
// rectangle.
int CountDark(const QImage& image, const QRect& rect) {
  int count = 0;
  for (int y = std::max(0, rect.top()); y <= std::min(image.height() - 1, rect.bottom()); ++y)
    for (int x = std::max(0, rect.left()); x <= std::min(image.width() - 1, rect.right()); ++x) {
      const QRgb p = image.pixel(x, y);
      const int low = std::min({qRed(p), qGreen(p), qBlue(p)}), high = std::max({qRed(p), qGreen(p), qBlue(p)});
      if (high < 110 && high - low < 40) ++count;
    }
  return count;
}

class ViewPlotTest : public ::testing::Test {
protected:
  void SetUp() override {
    plot = std::make_unique<TmavQwtPlot>();
    plot->resize(800, 600);
  }
  QImage Shot() { return plot->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  std::unique_ptr<TmavQwtPlot> plot;
};

}  // namespace

TEST(ViewPlotGroups, ArchiveKindsMapToLineGroups) {
  const std::pair<TmavArcEnumTypeArc, int> cases[] = {{taPeriodicAnalog, lgPeriodicAnalogs},
                                                      {taPeriodicCounter, lgPeriodicCounters},
                                                      {taEvent, lgEvents},
                                                      {taNoPeriodicAnalog, lgNoPeriodicAnalogs},
                                                      {taNoPeriodicCounter, lgNoPeriodicCounters},
                                                      {taNone, -1},
                                                      {taLogBookOG, -1}};
  for (const auto& [kind, group] : cases) EXPECT_EQ(LineGroupOfTypeArc(kind), group) << int(kind);
}

TEST_F(ViewPlotTest, RecordsAreMarkedAndThePointsCopied) {
  auto line = std::make_unique<TestLine>(lgPeriodicAnalogs, Red, "Давление");
  for (int i = 0; i < 10; ++i) line->Add(Day + i / 24.0, i);
  TmavQwtPlotLine* record = line->Record();
  EXPECT_EQ(record->Exists, 0);
  EXPECT_NE(plot->CreateLine(record), 0);
  EXPECT_NE(record->Exists, 0);
  EXPECT_NE(record->Handle, 0u);
  EXPECT_TRUE(plot->HasLine(record));
  EXPECT_EQ(plot->LinePointCount(record), 10);

  // The owner's arrays change and grow: the plot keeps what it was given until the next update.
  for (int i = 10; i < 100; ++i) line->Add(Day + i / 24.0, i);
  EXPECT_EQ(plot->LinePointCount(record), 10);
  plot->UpdateLine(line->Record());
  EXPECT_EQ(plot->LinePointCount(record), 100);

  plot->DeleteLine(record);
  EXPECT_EQ(record->Exists, 0);
  EXPECT_EQ(record->Handle, 0u);
  EXPECT_EQ(plot->LineCount(), 0);
  plot->DeleteLine(record);  // a second delete finds nothing

  // After a clean a record's stale marks find no line; creating it again makes a new one.
  plot->CreateLine(line->Record());
  const uint32_t first = record->Handle;
  plot->Clean();
  EXPECT_EQ(plot->LineCount(), 0);
  EXPECT_FALSE(plot->HasLine(record));
  plot->UpdateLine(record);
  EXPECT_EQ(plot->LineCount(), 0);
  plot->CreateLine(record);
  EXPECT_NE(record->Handle, first);
  EXPECT_EQ(plot->LineCount(), 1);
}

TEST_F(ViewPlotTest, SmallOperations) {
  TestLine line(lgEvents, Red, "Ключ");
  line.Add(Day, 1);
  line.Add(Day + 0.1, 0);
  plot->CreateLine(line.Record());
  plot->SetLineVisible(line.Record(), 0);
  EXPECT_EQ(plot->GroupArea(lgEvents), QRect());
  plot->SetLineVisible(line.Record(), 5);
  EXPECT_NE(plot->GroupArea(lgEvents), QRect());
  for (int i = -1; i < plot->GetDtFormatsCount() + 1; ++i) EXPECT_EQ(plot->GetDateTimeFormatStr(i), "");
  plot->SetDateTimeFormat(3);
  EXPECT_EQ(plot->GetDateTimeFormatIndex(), 3);
  plot->SetDateTimeFormat(99);
  EXPECT_EQ(plot->GetDateTimeFormatIndex(), 3);
  plot->setPlotBackgroundColor(0xC0DCC0);
  EXPECT_EQ(plot->getBackgroundColor(), 0xC0DCC0);
  plot->SetUserInfo("Оператор");
  plot->SetPlotInfo("Архив");
  EXPECT_EQ(plot->getUserInfo(), "Оператор");
  EXPECT_EQ(plot->getPlotInfo(), "Архив");
  plot->BeginInsertLines();
  EXPECT_TRUE(plot->InBatch());
  plot->EndInsertLines();
  plot->BeforeUpdateLines();
  plot->AfterUpdateLines();
  EXPECT_FALSE(plot->InBatch());
  plot->EndInsertLines();  // an unmatched close does nothing
  EXPECT_FALSE(plot->InBatch());
}

// Each group in its own area with its colour there and nowhere else; a common plot when asked;
// a gap leaves no line pixels over its span; a top byte of 0 is drawn.
TEST_F(ViewPlotTest, GroupsAreasColoursAndGaps) {
  TestLine analog(lgPeriodicAnalogs, Red, "Давление");
  TestLine counter(lgPeriodicCounters, Blue, "Счётчик");
  TestLine events(lgEvents, Green, "Выключатель");
  for (int i = 0; i <= 240; ++i) {
    const double t = Day + i / 240.0;
    // A gap from the 100th to the 140th point.
    analog.Add(t, 10 + (i % 20), i >= 100 && i < 140 ? 0 : 1);
    counter.Add(t, i * 3);
    events.Add(t, (i / 30) % 2);
  }
  plot->BeginInsertLines();
  plot->CreateLine(analog.Record());
  plot->CreateLine(counter.Record());
  plot->CreateLine(events.Record());
  plot->EndInsertLines();
  plot->SetPlotInfo("Архив за сутки");
  plot->SetUserInfo("Пользователь: оператор");

  const QRect analogArea = plot->GroupArea(lgPeriodicAnalogs);
  const QRect counterArea = plot->GroupArea(lgPeriodicCounters);
  const QRect eventArea = plot->GroupArea(lgEvents);
  ASSERT_FALSE(analogArea.isEmpty());
  ASSERT_FALSE(counterArea.isEmpty());
  EXPECT_FALSE(analogArea.intersects(counterArea));
  EXPECT_FALSE(eventArea.intersects(analogArea));
  EXPECT_TRUE(plot->GroupArea(lgNoPeriodicAnalogs).isEmpty());

  const QImage image = Shot();
  image.save(QString(MAV_VIEWCONTROL_SHOT_DIR) + "/plot_groups.png");
  EXPECT_GT(CountColor(image, analogArea, Red), 100);
  EXPECT_GT(CountColor(image, counterArea, Blue), 100);
  EXPECT_GT(CountColor(image, eventArea, Green), 100);
  EXPECT_EQ(CountColor(image, counterArea, Red), 0);
  EXPECT_EQ(CountColor(image, analogArea, Blue), 0);

  // The gap's span (points 100 to 139, with a column of margin) has no red line pixels; the
  // legend sits at the top left, so the check starts below it.
  const double x0 = analogArea.left() + 1 + (analogArea.width() - 3) * 101 / 240.0;
  const double x1 = analogArea.left() + 1 + (analogArea.width() - 3) * 138 / 240.0;
  const QRect below = analogArea.adjusted(0, analogArea.height() / 3, 0, 0);
  EXPECT_EQ(CountColor(image, below, Red, static_cast<int>(x0) + 2, static_cast<int>(x1) - 2), 0);
  EXPECT_GT(CountColor(image, below, Red, analogArea.left(), static_cast<int>(x0)), 0);

  // Analogs and counters on the common plot.
  plot->SetGroupAtOnePlot(lgPeriodicAnalogs, true);
  plot->SetGroupAtOnePlot(lgPeriodicCounters, true);
  EXPECT_EQ(plot->GroupArea(lgPeriodicAnalogs), plot->GroupArea(lgPeriodicCounters));
  const QImage common = Shot();
  const QRect area = plot->GroupArea(lgPeriodicAnalogs);
  EXPECT_GT(CountColor(common, area, Red), 50);
  EXPECT_GT(CountColor(common, area, Blue), 50);
}

// A day of one-second values is drawn by pixel column, at the speed of a few hundred points.
TEST_F(ViewPlotTest, LongLinesAreDrawnByColumn) {
  TestLine line(lgPeriodicAnalogs, Red, "Секунды");
  for (int i = 0; i < 86400; ++i) line.Add(Day + i / 86400.0, std::sin(i / 500.0) * 100, i % 10000 == 5000 ? 0 : 1);
  plot->CreateLine(line.Record());
  QElapsedTimer timer;
  timer.start();
  const QImage image = Shot();
  const qint64 elapsed = timer.elapsed();
  EXPECT_GT(CountColor(image, plot->GroupArea(lgPeriodicAnalogs), Red), 500);
  EXPECT_LT(elapsed, 1000) << "one repaint of 86 400 points";
  RecordProperty("paint_ms_86400", static_cast<int>(elapsed));
}

TEST_F(ViewPlotTest, ZeroAsUndefinedAndIncrements) {
  TestLine line(lgPeriodicCounters, Red, "Счётчик");
  // A counter that rises by 5 a step: as increments it is a flat line.
  for (int i = 0; i < 100; ++i) line.Add(Day + i / 100.0, i * 5);
  plot->CreateLine(line.Record());
  const QRect area = plot->GroupArea(lgPeriodicCounters);
  auto rowsWithRed = [&](const QImage& image) {
    int rows = 0;
    for (int y = area.top() + area.height() / 3; y <= area.bottom(); ++y)
      if (CountColor(image, QRect(area.left(), y, area.width(), 1), Red) > 0) ++rows;
    return rows;
  };
  EXPECT_GT(rowsWithRed(Shot()), area.height() / 3);
  plot->ShowByIncrement(lgPeriodicCounters, true);
  EXPECT_LE(rowsWithRed(Shot()), 3);

  // Zero values as undefined: a counter line of zeros draws nothing; a valve switching 0/1 every
  // tenth of the span keeps its zeros and goes in steps.
  plot->ShowByIncrement(lgPeriodicCounters, false);
  plot->DeleteLine(line.Record());
  TestLine zeros(lgNoPeriodicCounters, Green, "Нули");
  for (int i = 0; i < 50; ++i) zeros.Add(Day + i / 50.0, 0);
  plot->CreateLine(zeros.Record());
  TestLine valve(lgEvents, Blue, "Задвижка");
  for (int i = 0; i < 10; ++i) valve.Add(Day + i / 10.0, i % 2);
  plot->CreateLine(valve.Record());
  EXPECT_GT(CountColor(Shot(), plot->GroupArea(lgNoPeriodicCounters), Green), 50);
  plot->ShowZeroAsUndef(true);
  const QImage image = Shot();
  const QRect counters = plot->GroupArea(lgNoPeriodicCounters);
  // Only the legend's swatch is left.
  EXPECT_LT(CountColor(image, counters.adjusted(0, counters.height() / 3, 0, 0), Green), 5);
  const QRect events = plot->GroupArea(lgEvents);
  const QRect lowHalf = events.adjusted(0, events.height() / 2, 0, 0);
  const QRect highHalf = events.adjusted(0, events.height() / 5, 0, -events.height() / 2);
  // Horizontal runs at both levels: several hundred pixels each, not isolated dots.
  EXPECT_GT(CountColor(image, lowHalf, Blue), events.width() / 3);
  EXPECT_GT(CountColor(image, highHalf, Blue), events.width() / 3);
  image.save(QString(MAV_VIEWCONTROL_SHOT_DIR) + "/plot_discrete_steps.png");
}

TEST_F(ViewPlotTest, PrintsToPdf) {
  TestLine line(lgNoPeriodicAnalogs, Red, "Температура");
  for (int i = 0; i < 100; ++i) line.Add(Day + i / 100.0, i % 7);
  plot->CreateLine(line.Record());
  plot->SetPlotInfo("Печать");
  QTemporaryDir dir;
  const QString file = dir.filePath("plot.pdf");
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(file);
  plot->Print(&printer);
  QFile pdf(file);
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  EXPECT_TRUE(pdf.read(4) == "%PDF");
  EXPECT_GT(pdf.size(), 1000);
}

// Lines of one name in plots of different kinds: each plot is titled with its kind, so that the
// plots do not read alike; a common plot names every kind it holds.
TEST_F(ViewPlotTest, PlotsAreTitledWithTheirKind) {
  TestLine events(lgEvents, Green, "Давление");
  TestLine counter(lgPeriodicCounters, Blue, "Давление");
  TestLine analog(lgPeriodicAnalogs, Red, "Давление");
  for (int i = 0; i <= 10; ++i) {
    events.Add(Day + i / 10.0, i % 2);
    counter.Add(Day + i / 10.0, i * 3);
    analog.Add(Day + i / 10.0, 5 - i);
  }
  plot->BeginInsertLines();
  for (TestLine* line : {&events, &counter, &analog}) plot->CreateLine(line->Record());
  plot->EndInsertLines();
  EXPECT_EQ(plot->AreaTitle(lgEvents).toStdString(), "Дискреты");
  EXPECT_EQ(plot->AreaTitle(lgPeriodicCounters).toStdString(), "Счётчики");
  EXPECT_EQ(plot->AreaTitle(lgPeriodicAnalogs).toStdString(), "Аналоги");
  EXPECT_EQ(plot->AreaTitle(lgNoPeriodicAnalogs).toStdString(), "");

  // The titles are drawn in the bands above their plots, and differ.
  const QImage image = Shot();
  image.save(QString(MAV_VIEWCONTROL_SHOT_DIR) + "/plot_titles.png");
  const auto strip = [&](int group) {
    const std::vector<TmavQwtPlot::HeaderText> header = plot->Header(group);
    EXPECT_FALSE(header.empty());
    if (header.empty() || header.front().Role != TmavQwtPlot::HeaderText::Title) return QImage();
    EXPECT_LT(header.front().Rect.bottom(), plot->GroupArea(group).top());
    return image.copy(header.front().Rect);
  };
  for (int group : {lgEvents, lgPeriodicCounters, lgPeriodicAnalogs})
    EXPECT_GT(CountDark(strip(group), strip(group).rect()), 10) << group;
  EXPECT_NE(strip(lgEvents), strip(lgPeriodicCounters));

  plot->SetGroupTitle(lgEvents, "Диагностика");
  EXPECT_EQ(plot->AreaTitle(lgEvents).toStdString(), "Диагностика");
  plot->SetGroupAtOnePlot(lgPeriodicAnalogs, true);
  plot->SetGroupAtOnePlot(lgPeriodicCounters, true);
  EXPECT_EQ(plot->AreaTitle(lgPeriodicCounters).toStdString(), "Аналоги, Счётчики");
}

// Each plot's title and legend go in a band above it, never over its lines, in the widget at
// every size: the title broken only at blanks, a name too long for the band cut after a whole
// word, and the entries without room counted at the band's end.
TEST_F(ViewPlotTest, LegendAndTitleStayOutOfThePlots) {
  const std::string longName = "Температура подшипника главного циркуляционного насоса второго контура энергоблока";
  std::vector<std::unique_ptr<TestLine>> lines;
  const auto add = [&](uint8_t group, uint32_t color, const std::string& name) {
    lines.push_back(std::make_unique<TestLine>(group, color, name));
    for (int i = 0; i <= 40; ++i) lines.back()->Add(Day + i / 40.0, (i * 7) % 11);
  };
  add(lgEvents, Green, "Выключатель ввода 1");
  add(lgEvents, Green, "Выключатель ввода 2");
  add(lgPeriodicAnalogs, Red, longName);
  add(lgPeriodicAnalogs, Red, "Давление");
  for (int i = 1; i <= 30; ++i) add(lgNoPeriodicCounters, Blue, "Счётчик " + std::to_string(i));
  plot->SetGroupTitle(lgEvents, "Дискретные сигналы защиты и автоматики энергоблока");
  plot->BeginInsertLines();
  for (auto& line : lines) plot->CreateLine(line->Record());
  plot->EndInsertLines();

  struct Case {
    int width, height;
    bool common;
  };
  for (const Case& c : {Case{800, 600, false}, Case{420, 400, false}, Case{300, 700, true}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.common ? " common" : ""));
    plot->resize(c.width, c.height);
    for (int group : {lgEvents, lgPeriodicAnalogs, lgNoPeriodicCounters}) plot->SetGroupAtOnePlot(group, c.common);
    const QImage image = Shot();
    image.save(QString(MAV_VIEWCONTROL_SHOT_DIR) + QString("/plot_legend_%1x%2.png").arg(c.width).arg(c.height));
    std::vector<QRect> areas, texts;
    for (int group : {lgEvents, lgPeriodicAnalogs, lgNoPeriodicCounters}) areas.push_back(plot->GroupArea(group));
    for (int group : {lgEvents, lgPeriodicAnalogs, lgNoPeriodicCounters}) {
      const std::vector<TmavQwtPlot::HeaderText> header = plot->Header(group);
      ASSERT_FALSE(header.empty()) << group;
      QStringList title;
      int entries = 0, more = 0;
      for (const TmavQwtPlot::HeaderText& item : header) {
        const std::string text = item.Text.toStdString();
        EXPECT_TRUE(plot->rect().contains(item.Rect)) << text;
        for (const QRect& area : areas) EXPECT_FALSE(item.Rect.intersects(area)) << text;
        for (const QRect& other : texts) EXPECT_FALSE(item.Rect.intersects(other)) << text;
        texts.push_back(item.Rect);
        if (item.Role == TmavQwtPlot::HeaderText::Title) title << item.Text;
        if (item.Role == TmavQwtPlot::HeaderText::More) more = item.Text.section(u' ', -1).toInt();
        if (item.Role != TmavQwtPlot::HeaderText::Entry) continue;
        ++entries;
        // Whole, or whole words and "…".
        if (item.Text.endsWith(QChar(0x2026))) {
          const std::string head = item.Text.chopped(1).toStdString();
          EXPECT_EQ(longName.rfind(head, 0), 0u) << text;
          EXPECT_EQ(longName[head.size()], ' ') << text;
        }
      }
      EXPECT_EQ(title.join(u' '), plot->AreaTitle(group));
      // Every line of the plot is named or counted.
      const int expected = c.common ? 34 : group == lgNoPeriodicCounters ? 30 : 2;
      EXPECT_EQ(entries + more, expected) << group;
      if (c.common) break;
    }
    // No text over the plots: nothing dark inside them.
    for (const QRect& area : areas) EXPECT_EQ(CountDark(image, area.adjusted(2, 2, -2, -2)), 0);
  }
}

// A title or user text wider than the plot goes on to further lines at word breaks instead of
// running past the plot's edges; the plots move down to make room.
TEST_F(ViewPlotTest, LongTextsWrapAtWords) {
  TestLine analog(lgPeriodicAnalogs, Red, "Давление");
  for (int i = 0; i <= 10; ++i) analog.Add(Day + i / 10.0, i);
  plot->resize(420, 400);
  plot->BeginInsertLines();
  plot->CreateLine(analog.Record());
  plot->EndInsertLines();
  const std::string longText =
      "Хранилище котельной - [Группы \"Котлы\\Давления\" || \"Насосы\" с периодом 1 минута c 12.06.24 00:00:00 по "
      "12.06.24 23:59:59]";
  plot->SetPlotInfo("Архив");
  plot->SetUserInfo("Оператор");
  const QRect shortArea = plot->GroupArea(lgPeriodicAnalogs);
  plot->SetPlotInfo(longText);
  plot->SetUserInfo(longText);
  const QRect area = plot->GroupArea(lgPeriodicAnalogs);
  const int line = plot->fontMetrics().height();
  EXPECT_GE(area.top() - shortArea.top(), line);
  EXPECT_GE(shortArea.bottom() - area.bottom(), line);

  const QImage image = Shot();
  image.save(QString(MAV_VIEWCONTROL_SHOT_DIR) + "/plot_long_texts.png");
  // Text is drawn in both bands, and nothing of it touches the plot's left and right edges.
  for (const QRect& band :
       {QRect(0, 0, image.width(), area.top() - 2), QRect(0, image.height() - 2 * line, image.width(), 2 * line)}) {
    EXPECT_GT(CountDark(image, band), 0);
    EXPECT_EQ(CountDark(image, QRect(band.left(), band.top(), 2, band.height())), 0);
    EXPECT_EQ(CountDark(image, QRect(band.right() - 1, band.top(), 2, band.height())), 0);
  }
}
