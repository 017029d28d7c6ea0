// The series engine over readers of a real storage, drawing into a recording plot: the points of
// good and bad rows, extensions to now, the three rebuild forms, batches, errors and colours.
#include "viewcontrol/plot_series.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc.h"
#include "archive/arc_result_codes.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "catalogue/view_groups.h"
#include "catalogue_fixture.h"
#include "platform/clock.h"
#include "platform/exceptions.h"
#include "platform/notifier.h"
#include "recording_plot.h"
#include "viewcontrol/qwt_plot.h"

using namespace mavArc;
using mav::EncodeDateTime;
using mav::TDateTime;
using mavtest::Point;

namespace {

constexpr char kGuid[] = "{0F7D3E55-6A2B-4C9D-8E1F-2A3B4C5D6E7F}";
const TmavOPCQuality kGood;
const TmavOPCQuality kBad(0);

TDateTime At(int hour, int minute) { return EncodeDateTime(2024, 6, 12, hour, minute, 0, 0); }

class ViewSeriesTest : public mav::test::TwoStoragesTest {
protected:
  void SetUp() override {
    TwoStoragesTest::SetUp();
    ASSERT_TRUE(OpenBoth()) << storage.LastErrorMessage;
    storage.IsThrowError = false;
    p1 = storage.getListPar()->AddToStorage("Давление", "P1", 1, 0, 0, 0, false, "");
    p2 = storage.getListPar()->AddToStorage("Температура", "P2", 1, 0, 0, 0, false, "");
    ASSERT_TRUE(p1 && p2) << storage.LastErrorMessage;
    TmavArcListNoPeriodicArc* book = storage.getListNoPeriodicArc();
    ASSERT_TRUE(book->AddToStorage("", taEvent, 0, false, 30, "", false, false, tprDay));
    ASSERT_TRUE(book->AddToStorage("", taNoPeriodicAnalog, 0, false, 30, "", false, false, tprDay));
    ASSERT_TRUE(book->AddToStorage("", taNoPeriodicCounter, 0, false, 30, "", false, false, tprDay));
    ASSERT_TRUE(storage.StartWriteData(kGuid, false, false)) << storage.LastErrorMessage;
    graphics.IsActive = true;
  }
  void TearDown() override {
    storage.StopWriteData(kGuid);
    TwoStoragesTest::TearDown();
  }
  TmavArcNoPeriodicArc* Arc(TmavArcEnumTypeArc type) { return storage.getListNoPeriodicArc()->GetArcOverType(type); }
  void Analog(TmavArcPar* par, TDateTime t, double value, TmavOPCQuality quality = kGood) {
    ASSERT_EQ(Arc(taNoPeriodicAnalog)->AddRecordAnalog_(par->Id, t, 0, value, quality, t, 0, false), 0)
        << storage.LastErrorMessage;
  }
  void Counter(TmavArcPar* par, TDateTime t, uint32_t value) {
    ASSERT_EQ(Arc(taNoPeriodicCounter)->AddRecordCounter_(par->Id, t, 0, value, kGood, t, 0, false), 0)
        << storage.LastErrorMessage;
  }
  void Event(TmavArcPar* par, TDateTime t, uint16_t value) {
    ASSERT_EQ(Arc(taEvent)->AddRecordEvent_(par->Id, t, 0, value, kGood, t, 0x8000, false), 0)
        << storage.LastErrorMessage;
  }
  // A stored view group with the parameters and class-library colours given.
  void MakeGroup(const std::string& name, const std::vector<std::pair<TmavArcPar*, TColor>>& refs) {
    TmavArcViewGroup* group = nullptr;
    ASSERT_GT(storage.getListViewGroup()->AddToStorageGroup(0, name, 0, 1, true, &group), 0);
    ASSERT_TRUE(group);
    int order = 1;
    for (const auto& [par, color] : refs) group->AddToStorageRefPar(0, par, color, order++, true);
  }
  std::vector<Point> Points(const std::string& name) {
    const auto* line = plot.ByName(name);
    return line ? line->Points : std::vector<Point>{};
  }

  mav::ManualClock clock{At(11, 0)};
  mav::ScopedClock scopedClock{clock};
  TmavArcPar* p1 = nullptr;
  TmavArcPar* p2 = nullptr;
  mavtest::RecordingPlot plot;
  TmavArcViewGraphics graphics{&plot};
};

}  // namespace

// What rows become: values held up to a bad row, gaps, the extension to now held within the
// interval, and a row older than the interval drawn at its begin.
TEST_F(ViewSeriesTest, PointsOfNonPeriodicRows) {
  struct Row {
    int minute;
    double value;
    bool good;
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;
    int beginMinute;        // of 10:xx
    TDateTime end;
    TDateTime now;
    std::vector<Point> points;
  } cases[] = {
      {"good values reach now", {{0, 1, true}, {10, 2, true}}, 0, At(12, 0), At(11, 0),
       {{At(10, 0), 1, 1}, {At(10, 10), 2, 1}, {At(11, 0), 2, 1}}},
      {"now held at the end", {{0, 1, true}}, 0, At(10, 30), At(11, 0), {{At(10, 0), 1, 1}, {At(10, 30), 1, 1}}},
      {"a bad row after a good one", {{0, 5, true}, {10, 9, false}}, 0, At(12, 0), At(11, 0),
       {{At(10, 0), 5, 1}, {At(10, 10), 5, 1}, {At(10, 10), 0, 0}}},
      {"a bad row first", {{10, 9, false}}, 0, At(12, 0), At(11, 0), {{At(10, 10), 0, 0}}},
      {"a bad row after a gap", {{0, 5, true}, {10, 9, false}, {20, 9, false}}, 0, At(12, 0), At(11, 0),
       {{At(10, 0), 5, 1}, {At(10, 10), 5, 1}, {At(10, 10), 0, 0}, {At(10, 20), 0, 0}}},
      {"a row before the begin", {{0, 3, true}, {20, 4, true}}, 15, At(12, 0), At(11, 0),
       {{At(10, 15), 3, 1}, {At(10, 20), 4, 1}, {At(11, 0), 4, 1}}},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes its rows an hour apart from the last one's.
    // Each case has a parameter and an hour of its own.
    const TDateTime shift = round / 24.0;
    const std::string name = "Параметр " + std::to_string(round++);
    TmavArcPar* par = storage.getListPar()->AddToStorage(name, name, 1, 0, 0, 0, false, "");
    ASSERT_TRUE(par) << storage.LastErrorMessage;
    for (const Row& row : c.rows) Analog(par, At(10, row.minute) + shift, row.value, row.good ? kGood : kBad);
    TmavArcViewGroupRead group(name, &storage);
    TmavArcNoPeriodicAnalogViewRead view(&storage, &group, 0, true);
    view.ReadBetweenDateTime(At(10, 0) + shift, At(10, 59) + shift);
    ASSERT_EQ(view.getRowCount(), static_cast<int>(c.rows.size())) << storage.LastErrorMessage;
    // The interval as the view sets it, without reading again.
    view.setIsActive(false);
    view.setBeginDate(At(10, c.beginMinute) + shift);
    view.setEndDate(c.end + shift);
    clock.SetNow(c.now + shift);

    graphics.NoPeriodicAnalogViewRead = &view;
    graphics.UpdateGraphics(taNone);
    std::vector<Point> expected;
    for (const auto& [t, v, f] : c.points) expected.emplace_back(t + shift, v, f);
    const auto points = Points(name);
    ASSERT_EQ(points.size(), expected.size());
    for (size_t i = 0; i < points.size(); ++i) {
      EXPECT_NEAR(std::get<0>(points[i]), std::get<0>(expected[i]), 1e-7) << i;
      EXPECT_EQ(std::get<1>(points[i]), std::get<1>(expected[i])) << i;
      EXPECT_EQ(std::get<2>(points[i]), std::get<2>(expected[i])) << i;
    }
    graphics.ClearGraphics();
    graphics.NoPeriodicAnalogViewRead = nullptr;
  }
}

// The next load takes the extension point away before it appends; a parameter left without rows
// loses its line and series.
TEST_F(ViewSeriesTest, ExtensionIsRemovedAndEmptySeriesGo) {
  Analog(p1, At(10, 0), 1);
  Analog(p2, At(10, 5), 7);
  TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
  TmavArcNoPeriodicAnalogViewRead view(&storage, &group, 0, true);
  view.ReadBetweenDateTime(At(9, 0), At(12, 0));
  graphics.NoPeriodicAnalogViewRead = &view;
  graphics.UpdateGraphics(taNone);
  ASSERT_EQ(Points("Давление").size(), 2u);
  stExportData<double>& series = *graphics.NoPeriodicAnalogs.at("Давление");
  EXPECT_TRUE(series.IsExtended);

  // New rows arrive: one more value, the extension moves to the new now.
  Analog(p1, At(10, 30), 2);
  clock.SetNow(At(11, 30));
  view.UpdateData();
  plot.Take();
  graphics.IsUpdateGraphics = true;
  graphics.UpdateGraphics(taNoPeriodicAnalog);
  EXPECT_EQ(Points("Давление"),
            (std::vector<Point>{{At(10, 0), 1, 1}, {At(10, 30), 2, 1}, {At(11, 30), 2, 1}}));
  EXPECT_EQ(plot.Take(), (std::vector<std::string>{"BeforeUpdate", "Update Давление", "Update Температура",
                                                   "AfterUpdate"}));
  EXPECT_FALSE(graphics.IsUpdateGraphics);

  // A narrower selection leaves the second parameter without rows.
  TmavArcViewGroupRead only("Давление", &storage);
  view.setViewGroup(&only);
  ASSERT_EQ(view.getRowCount(), 2);
  graphics.IsUpdateGraphics = true;
  graphics.UpdateGraphics(taNoPeriodicAnalog);
  EXPECT_EQ(plot.Take(), (std::vector<std::string>{"BeforeUpdate", "Update Давление", "Delete Температура",
                                                   "AfterUpdate"}));
  EXPECT_EQ(graphics.NoPeriodicAnalogs.count("Температура"), 0u);
  EXPECT_EQ(plot.ByName("Температура"), nullptr);
}

// Full rebuild, refresh and the update of one kind, each in one batch; the lines of the kinds not
// loaded keep their last points.
TEST_F(ViewSeriesTest, TheThreeRebuildForms) {
  Analog(p1, At(10, 0), 1);
  Counter(p1, At(10, 0), 100);
  Event(p2, At(10, 0), 1);
  TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
  TmavArcEventViewRead events(&storage, &group, 0, true);
  TmavArcNoPeriodicAnalogViewRead analogs(&storage, &group, 0, true);
  TmavArcNoPeriodicCounterViewRead counters(&storage, &group, 0, true);
  for (TmavArcViewRead* view : std::initializer_list<TmavArcViewRead*>{&events, &analogs, &counters})
    view->ReadBetweenDateTime(At(9, 0), At(12, 0));
  graphics.EventViewRead = &events;
  graphics.NoPeriodicAnalogViewRead = &analogs;
  graphics.NoPeriodicCounterViewRead = &counters;
  std::vector<bool> tabShown;
  graphics.OnShowGraphicsTab = [&](bool shown) { tabShown.push_back(shown); };

  graphics.UpdateGraphics(taNone);
  EXPECT_EQ(plot.Take(), (std::vector<std::string>{"Clean", "BeginInsert", "Create Температура", "Create Давление",
                                                   "Create Давление", "EndInsert"}));
  ASSERT_EQ(plot.Lines.size(), 3u);

  // The update of the analog kind: every series reset, only analogs loaded.
  Analog(p1, At(10, 20), 2);
  analogs.UpdateData();
  graphics.IsUpdateGraphics = true;
  graphics.UpdateGraphics(taNoPeriodicAnalog);
  EXPECT_EQ(plot.Take(), (std::vector<std::string>{"BeforeUpdate", "Update Давление", "AfterUpdate"}));
  EXPECT_TRUE(graphics.Events.at("Температура")->count() == 0);  // reset, not reloaded
  for (const auto& [handle, line] : plot.Lines) EXPECT_FALSE(line.Points.empty()) << line.Name;

  // A refresh loads every kind again; a new parameter's line is created inside the same batch.
  Event(p1, At(10, 30), 1);
  events.UpdateData();
  graphics.IsRefresh = true;
  graphics.IsUpdateGraphics = true;
  graphics.UpdateGraphics(taNone);
  EXPECT_EQ(plot.Take(), (std::vector<std::string>{"BeforeUpdate", "Create Давление", "Update Температура",
                                                   "Update Давление", "Update Давление", "AfterUpdate"}));
  EXPECT_EQ(plot.Lines.size(), 4u);
  EXPECT_TRUE(graphics.IsRefresh);  // the form's own mark
  EXPECT_FALSE(graphics.IsUpdateGraphics);
  graphics.IsRefresh = false;

  // A refresh after the analogs were switched off keeps their line as it was; a full rebuild
  // drops it.
  graphics.IsShowNoPeriodicAnalogs = false;
  graphics.IsRefresh = graphics.IsUpdateGraphics = true;
  graphics.UpdateGraphics(taNone);
  graphics.IsRefresh = false;
  EXPECT_EQ(plot.Lines.size(), 4u);
  graphics.UpdateGraphics(taNone);
  EXPECT_EQ(plot.Lines.size(), 3u);
  plot.Take();

  // Inactive, no graphics, or no plotted kind shown: only the tab follows IsShowGraphics.
  tabShown.clear();
  graphics.IsActive = false;
  graphics.UpdateGraphics(taNone);
  graphics.IsActive = true;
  graphics.IsShowGraphics = false;
  graphics.UpdateGraphics(taNone);
  graphics.IsShowGraphics = true;
  graphics.IsShowEvents = graphics.IsShowNoPeriodicCounters = graphics.IsShowPeriodicAnalogs =
      graphics.IsShowPeriodicCounters = false;
  graphics.IsUpdateGraphics = true;
  graphics.UpdateGraphics(taNone);
  EXPECT_TRUE(plot.Take().empty());
  EXPECT_EQ(tabShown, (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(graphics.IsUpdateGraphics);  // the marks keep their values
}

// Colours: random words (top byte 0) for all parameters, the reference colours (top byte 0xFF)
// for a group; a row of a parameter without a reference is left out and reported once.
TEST_F(ViewSeriesTest, ColoursAndMissingReferences) {
  for (int i = 0; i < 3; ++i) {
    Analog(p1, At(10, i), i);
    Analog(p2, At(10, i), i);
  }
  {
    TmavArcViewGroupRead all(mavArcNameGroupAllPar, &storage);
    TmavArcNoPeriodicAnalogViewRead view(&storage, &all, 0, true);
    view.ReadBetweenDateTime(At(9, 0), At(12, 0));
    graphics.NoPeriodicAnalogViewRead = &view;
    graphics.UpdateGraphics(taNone);
    const uint32_t a = plot.ByName("Давление")->Color, b = plot.ByName("Температура")->Color;
    EXPECT_EQ(a >> 24, 0u);
    EXPECT_EQ(b >> 24, 0u);
    EXPECT_NE(a, b);
    graphics.ClearGraphics();
  }
  MakeGroup("Группа", {{p1, 0x0000FF}});
  TmavArcViewGroupRead named("Группа", &storage);
  ASSERT_EQ(named.getListRefParRead()->getCount(), 1);
  TmavArcNoPeriodicAnalogViewRead view(&storage, &named, 0, true);
  view.ReadBetweenDateTime(At(9, 0), At(12, 0));
  ASSERT_EQ(view.getRowCount(), 3);
  // The reference goes from the selection while its rows stay: each of p1's rows fails alone.
  named.getListRefParRead()->Clear();
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier scoped(notifier);
  graphics.NoPeriodicAnalogViewRead = &view;
  graphics.UpdateGraphics(taNone);
  EXPECT_EQ(plot.ByName("Давление"), nullptr);
  const auto messages = notifier.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, mavArcErrNoRefParPrefix + std::to_string(p1->Id));
  EXPECT_EQ(messages[0].caption, "Ошибка");
  EXPECT_EQ(messages[0].kind, mav::MessageKind::Error);
  EXPECT_FALSE(graphics.IsLineBatchOpen);

  TmavArcViewGroupRead again("Группа", &storage);
  view.setViewGroup(&again);
  graphics.UpdateGraphics(taNone);
  ASSERT_NE(plot.ByName("Давление"), nullptr);
  EXPECT_EQ(plot.ByName("Давление")->Color, 0xFFFF0000u);
  EXPECT_EQ(notifier.Messages().size(), 1u);
}

// Periodic rows: a missing item and one with the error bit are gaps at the row's time; lines are
// never extended.
TEST_F(ViewSeriesTest, PeriodicGaps) {
  TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
  TmavArcPeriodicAnalogViewRead analogs(&storage, &group, tpMinute, 1, 0, false);
  TmavArcPeriodicCounterViewRead counters(&storage, &group, tpMinute, 1, 0, false);
  analogs.setIsActive(false);
  counters.setIsActive(false);
  analogs.setIsHideNoDataRow(true);
  counters.setIsHideNoDataRow(true);
  // The readers replay a selection the book's events marked modified before they hand it out.
  counters.getViewGroup();
  TmavArcListViewRefParRead* refs = analogs.getViewGroup()->getListRefParRead();
  // One column of each kind, as a read of the archives would set them.
  refs->CountRefPar = refs->CountRefParAll = 1;
  refs->GetRefParOverIdPar(p1->Id)->setIndexPeriodicData(taPeriodicAnalog, 0);
  refs->GetRefParOverIdPar(p1->Id)->setIndexPeriodicData(taPeriodicCounter, 0);
  auto analog = [&](int minute, TmavArcPeriodicAnalogDataRecord record) {
    analogs.AddData(At(10, minute), 0, reinterpret_cast<const uint8_t*>(&record));
  };
  auto counter = [&](int minute, TmavArcPeriodicCounterDataRecord record) {
    counters.AddData(At(10, minute), 0, reinterpret_cast<const uint8_t*>(&record));
  };
  analog(0, TmavArcPeriodicAnalogDataRecord(1.5));
  analog(1, TmavArcPeriodicAnalogDataRecord(2.5, 0x8003));
  analog(2, TmavArcPeriodicAnalogDataRecord(3.5, 1));
  counter(0, TmavArcPeriodicCounterDataRecord(4000000000u));
  counter(1, TmavArcPeriodicCounterDataRecord());  // row of another parameter's value: absent here
  counter(2, TmavArcPeriodicCounterDataRecord(7));
  // The counter reader's middle row holds no value of p1.
  *counters.getRow(1)->getItems(0) = TmavArcPeriodicCounterDataRecord();
  ASSERT_EQ(analogs.getRowCount(), 3);
  ASSERT_EQ(counters.getRowCount(), 3);

  graphics.PeriodicAnalogViewRead = &analogs;
  graphics.PeriodicCounterViewRead = &counters;
  graphics.UpdateGraphics(taNone);
  std::vector<Point> analogPoints, counterPoints;
  for (const auto& [handle, line] : plot.Lines) (line.Group == lgPeriodicAnalogs ? analogPoints : counterPoints) =
      line.Points;
  EXPECT_EQ(analogPoints, (std::vector<Point>{{At(10, 0), 1.5, 1}, {At(10, 1), 0, 0}, {At(10, 2), 3.5, 1}}));
  EXPECT_EQ(counterPoints, (std::vector<Point>{{At(10, 0), 4000000000.0, 1}, {At(10, 1), 0, 0}, {At(10, 2), 7, 1}}));
  EXPECT_EQ(graphics.PeriodicAnalogs.count(p1->Id), 1u);
}

// A periodic reference whose parameter the book lacks raises out of the rebuild after the batch
// is closed and the marks cleared; the next rebuild works.
TEST_F(ViewSeriesTest, PeriodicErrorClosesTheBatch) {
  Event(p2, At(10, 0), 1);
  TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
  TmavArcEventViewRead events(&storage, &group, 0, true);
  events.ReadBetweenDateTime(At(9, 0), At(12, 0));
  TmavArcPeriodicAnalogViewRead analogs(&storage, &group, tpMinute, 1, 0, false);
  analogs.setIsActive(false);
  TmavArcListViewRefParRead* refs = group.getListRefParRead();
  refs->GetRefParOverIdPar(p1->Id)->setIndexPeriodicData(taPeriodicAnalog, 0);
  // The parameter leaves the book behind the selection's back.
  const int32_t id = p1->Id;
  storage.getListPar()->Remove(storage.getListPar()->GetParOverId(id));

  graphics.EventViewRead = &events;
  graphics.PeriodicAnalogViewRead = &analogs;
  try {
    graphics.UpdateGraphics(taNone);
    FAIL() << "no error";
  } catch (const mav::Exception& e) {
    EXPECT_EQ(std::string(e.what()), mavArcErrNoParPrefix + std::to_string(id));
  }
  EXPECT_EQ(plot.Take(), (std::vector<std::string>{"Clean", "BeginInsert", "Create Температура", "EndInsert"}));
  EXPECT_FALSE(graphics.IsLineBatchOpen);
  EXPECT_FALSE(graphics.IsUpdateGraphics);

  graphics.PeriodicAnalogViewRead = nullptr;
  graphics.UpdateGraphics(taNone);
  EXPECT_EQ(plot.Take(), (std::vector<std::string>{"Clean", "BeginInsert", "Create Температура", "EndInsert"}));
}

// A rebuild asked for while one runs runs after it, with the marks it was asked with.
TEST_F(ViewSeriesTest, RebuildDuringARebuildRunsAfterIt) {
  Analog(p1, At(10, 0), 1);
  TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
  TmavArcNoPeriodicAnalogViewRead view(&storage, &group, 0, true);
  view.ReadBetweenDateTime(At(9, 0), At(12, 0));
  graphics.NoPeriodicAnalogViewRead = &view;
  int nested = 0;
  graphics.OnShowGraphicsTab = [&](bool) {
    // An update notification arrives while the full rebuild runs: it sets the plot update mark
    // and asks for the update of its kind.
    if (nested++ == 0) {
      graphics.IsUpdateGraphics = true;
      graphics.UpdateGraphics(taNoPeriodicAnalog);
    }
  };
  graphics.UpdateGraphics(taNone);
  EXPECT_EQ(nested, 2);
  EXPECT_EQ(plot.Take(), (std::vector<std::string>{"Clean", "BeginInsert", "Create Давление", "EndInsert",
                                                   "BeforeUpdate", "Update Давление", "AfterUpdate"}));
  EXPECT_FALSE(graphics.IsUpdateGraphics);
  EXPECT_FALSE(graphics.IsLineBatchOpen);
}

// Periodic values read back from the storage: a missing value and one with the error bit are gaps.
TEST_F(ViewSeriesTest, PeriodicRowsReadFromTheStorage) {
  TmavArcPeriodicArc* arc = storage.getListPeriodicArc()->AddToStorage(
      "", taPeriodicAnalog, tpMinute, 1, 1100, 30, false, 0, "", 300, false, false, tprDay);
  ASSERT_TRUE(arc) << storage.LastErrorMessage;
  ASSERT_EQ(arc->AddRecordAnalog(p1, At(10, 0), 1.5, 1, false, false), ArcWriteResult::Ok);
  ASSERT_EQ(arc->AddRecordAnalog(p2, At(10, 1), 9, 0x8002, false, false), ArcWriteResult::Ok);
  ASSERT_EQ(arc->AddRecordAnalog(p1, At(10, 2), 2.5, 1, false, false), ArcWriteResult::Ok);
  ASSERT_EQ(arc->AddRecordAnalog(p2, At(10, 2), 4, 1, false, false), ArcWriteResult::Ok);
  ASSERT_TRUE(arc->FlushBuffers());
  arc->Commit();
  MakeGroup("Группа", {{p1, 0x0000FF}, {p2, 0x00FF00}});
  TmavArcViewGroupRead group("Группа", &storage);
  TmavArcPeriodicAnalogViewRead view(&storage, &group, tpMinute, 1, 0, true);
  view.setIsHideNoDataRow(true);
  view.ReadBetweenDateTime(At(9, 0), At(11, 0));
  ASSERT_EQ(view.getRowCount(), 3) << storage.LastErrorMessage;

  graphics.PeriodicAnalogViewRead = &view;
  graphics.UpdateGraphics(taNone);
  EXPECT_EQ(Points("Давление"), (std::vector<Point>{{At(10, 0), 1.5, 1}, {At(10, 1), 0, 0}, {At(10, 2), 2.5, 1}}));
  EXPECT_EQ(Points("Температура"), (std::vector<Point>{{At(10, 0), 0, 0}, {At(10, 1), 0, 0}, {At(10, 2), 4, 1}}));
  EXPECT_EQ(plot.ByName("Давление")->Color, 0xFFFF0000u);
  EXPECT_EQ(plot.ByName("Температура")->Color, 0xFF00FF00u);
  EXPECT_EQ(plot.ByName("Давление")->Group, lgPeriodicAnalogs);
}

// On the real plot: after the update of one kind the lines of the other kinds, whose series were
// reset, are still drawn.
TEST_F(ViewSeriesTest, ResetKindStillDrawnOnThePlot) {
  for (int i = 0; i < 20; ++i) {
    Analog(p1, At(10, i * 2), i % 5);
    Event(p2, At(10, i * 2 + 1), i % 2);
  }
  MakeGroup("Группа", {{p1, 0x0000FF}, {p2, 0xFF0000}});
  TmavArcViewGroupRead group("Группа", &storage);
  TmavArcEventViewRead events(&storage, &group, 0, true);
  TmavArcNoPeriodicAnalogViewRead analogs(&storage, &group, 0, true);
  events.ReadBetweenDateTime(At(9, 0), At(11, 0));
  analogs.ReadBetweenDateTime(At(9, 0), At(11, 0));
  ASSERT_EQ(events.getRowCount(), 20);
  ASSERT_EQ(analogs.getRowCount(), 20);

  TmavQwtPlot widget;
  widget.resize(640, 480);
  TmavArcViewGraphics drawn(&widget);
  drawn.IsActive = true;
  drawn.EventViewRead = &events;
  drawn.NoPeriodicAnalogViewRead = &analogs;
  drawn.UpdateGraphics(taNone);
  EXPECT_FALSE(widget.InBatch());
  auto colourIn = [&](int group, QRgb colour) {
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect area = widget.GroupArea(group);
    int count = 0;
    for (int y = area.top() + area.height() / 4; y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x) count += image.pixel(x, y) == colour;
    return count;
  };
  const QRgb red = 0xFFFF0000, blue = 0xFF0000FF;
  EXPECT_GT(colourIn(lgEvents, blue), 50);
  EXPECT_GT(colourIn(lgNoPeriodicAnalogs, red), 50);

  Analog(p1, At(10, 50), 4);
  analogs.UpdateData();
  drawn.IsUpdateGraphics = true;
  drawn.UpdateGraphics(taNoPeriodicAnalog);
  EXPECT_EQ(drawn.Events.at("Температура")->count(), 0);
  EXPECT_GT(colourIn(lgEvents, blue), 50);
  EXPECT_GT(colourIn(lgNoPeriodicAnalogs, red), 50);
  EXPECT_EQ(widget.LineCount(), 2);
  // The form goes: every line with its series.
  drawn.ClearGraphics();
  EXPECT_EQ(widget.LineCount(), 0);
}
