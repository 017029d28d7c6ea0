// The archive view form over a real storage: defaults, captions, intervals, pages filled from
// every kind of archive, new rows arriving, dictionaries, periods list, export, print, recorder.
#include "viewcontrol/view_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QtTest/QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "archive/arc_result_codes.h"
#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/no_periodic_view_read.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "archive/periodic_view_read.h"
#include "automation/task_allocator.h"
#include "catalogue/par_book.h"
#include "catalogue/view_groups.h"
#include "catalogue_fixture.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "registry_fixture.h"
#include "test_paths.h"
#include "viewcontrol/export_form.h"
#include "viewcontrol/plot_series.h"
#include "viewcontrol/qwt_plot.h"
#include "widgets/table_view.h"

using namespace mavArc;
using mav::EncodeDateTime;
using mav::TDateTime;
using mav::TmavTableView;
using Page = TmavArcViewPage;

namespace {

constexpr char kGuid[] = "{5B1E7C2A-3D4F-4A6B-9C8D-7E6F5A4B3C2D}";
const TmavOPCQuality kGood;

TDateTime At(int hour, int minute, int second = 0) { return EncodeDateTime(2024, 6, 12, hour, minute, second, 0); }

std::string Tab(const TmavArcView& form, int index) { return form.getPageControl()->tabText(index).toStdString(); }

// The captions of the visible tabs in order.
std::vector<std::string> VisibleTabs(const TmavArcView& form) {
  std::vector<std::string> out;
  QTabWidget* tabs = form.getPageControl();
  for (int i = 0; i < tabs->count(); ++i)
    if (tabs->isTabVisible(i)) out.push_back(tabs->tabText(i).toStdString());
  return out;
}

// The form without storage: what a new control shows.
class ViewFormBareTest : public ::testing::Test {
 protected:
  // The tables keep their column layout in the registry.
  mavtest::TempDir registryDir;
  mavtest::ScopedEnv registry{"MAV_REGISTRY_DIR", registryDir.path().c_str()};
  mav::ManualClock clock{At(12, 0)};
  mav::ScopedClock scopedClock{clock};
  TmavArcView form;
};

// A storage with parameters, archives of every kind and rows between 10:00 and 11:00.
class ViewFormTest : public mav::test::TwoStoragesTest {
 protected:
  void SetUp() override {
    TwoStoragesTest::SetUp();
    ASSERT_TRUE(OpenBoth()) << storage.LastErrorMessage;
    storage.IsThrowError = false;
    p1 = storage.getListPar()->AddToStorage("Давление", "P1", 1, 0, 0, 0, false, "");
    p2 = storage.getListPar()->AddToStorage("Температура", "P2", 1, 0, 0, 0, false, "");
    ASSERT_TRUE(p1 && p2) << storage.LastErrorMessage;
    analogs = storage.getListPeriodicArc()->AddToStorage("", taPeriodicAnalog, tpMinute, 1, 1100, 30, false, 0, "", 300,
                                                         false, false, tprDay);
    counters = storage.getListPeriodicArc()->AddToStorage("", taPeriodicCounter, tpMinute, 1, 1100, 30, false, 0, "",
                                                          300, false, false, tprDay);
    ASSERT_TRUE(analogs && counters) << storage.LastErrorMessage;
    TmavArcListNoPeriodicArc* book = storage.getListNoPeriodicArc();
    for (TmavArcEnumTypeArc type : {taEvent, taNoPeriodicAnalog, taNoPeriodicCounter, taLogBookOG})
      ASSERT_TRUE(book->AddToStorage("", type, 0, false, 30, "", false, false, tprDay)) << storage.LastErrorMessage;
    ASSERT_TRUE(storage.StartWriteData(kGuid, false, false)) << storage.LastErrorMessage;
    form = std::make_unique<TmavArcView>();
    form->setStorageHook([this] { return &storage; });
    form->resize(900, 600);
  }
  void TearDown() override {
    form.reset();
    storage.StopWriteData(kGuid);
    TwoStoragesTest::TearDown();
  }
  TmavArcNoPeriodicArc* Arc(TmavArcEnumTypeArc type) { return storage.getListNoPeriodicArc()->GetArcOverType(type); }
  // Rows of every kind: periodic minutes 10:00-10:09, three changes of each non-periodic kind, two
  // logbook records.
  void WriteRows() {
    for (int m = 0; m < 10; ++m) {
      ASSERT_EQ(analogs->AddRecordAnalog(p1, At(10, m), 1.5 * m, 1, false, false), ArcWriteResult::Ok);
      ASSERT_EQ(analogs->AddRecordAnalog(p2, At(10, m), 20 + m, 1, false, false), ArcWriteResult::Ok);
      ASSERT_EQ(counters->AddRecordCounter(p1, At(10, m), 100u * m, 1, false, false), ArcWriteResult::Ok);
    }
    ASSERT_TRUE(analogs->FlushBuffers() && counters->FlushBuffers());
    analogs->Commit();
    counters->Commit();
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(Arc(taEvent)->AddRecordEvent_(p1->Id, At(10, 10 * i), 0, i % 2, kGood, At(10, 10 * i), 0, false), 0);
      ASSERT_EQ(Arc(taNoPeriodicAnalog)
                    ->AddRecordAnalog_(p1->Id, At(10, 10 * i), 0, 3.0 + i, kGood, At(10, 10 * i), 0, false),
                0);
      ASSERT_EQ(Arc(taNoPeriodicAnalog)
                    ->AddRecordAnalog_(p2->Id, At(10, 10 * i + 5), 0, 7.0 - i, kGood, At(10, 10 * i + 5), 0, false),
                0);
      ASSERT_EQ(Arc(taNoPeriodicCounter)
                    ->AddRecordCounter_(p2->Id, At(10, 10 * i), 0, 10u + i, kGood, At(10, 10 * i), 0, false),
                0);
    }
    for (int i = 0; i < 2; ++i) {
      TmavArcLogOG record(0, At(10, 30 + i), 1, "Действие", "Объект", "Диспетчер", "", 2, "OPC", false, 0, "", 0, 0, 0);
      ASSERT_EQ(Arc(taLogBookOG)->AddRecordLog(record, false, false), 0) << storage.LastErrorMessage;
    }
  }
  // The form set to read 10:00-11:00 of the day with the one-minute archives.
  void ShowHour() {
    form->setTypePeriod(tpMinute);
    form->setPeriod(1);
    form->setBeginDate(At(10, 0));
    form->setEndDate(At(11, 0));
  }
  int Rows(Page page) { return form->getTable(page)->getDataSource()->recordCount(); }
  int Columns(Page page) { return form->getTable(page)->getDataSource()->columnCount(); }
  // A stored view group of the parameters given.
  void MakeGroup(const std::string& name, const std::vector<TmavArcPar*>& pars) {
    TmavArcViewGroup* group = nullptr;
    ASSERT_GT(storage.getListViewGroup()->AddToStorageGroup(0, name, 0, 1, true, &group), 0);
    ASSERT_TRUE(group);
    int order = 1;
    for (TmavArcPar* par : pars) group->AddToStorageRefPar(0, par, 0x0000FF, order++, true);
  }

  mav::ManualClock clock{At(12, 0)};
  mav::ScopedClock scopedClock{clock};
  TmavArcPar* p1 = nullptr;
  TmavArcPar* p2 = nullptr;
  TmavArcPeriodicArc* analogs = nullptr;
  TmavArcPeriodicArc* counters = nullptr;
  std::unique_ptr<TmavArcView> form;
};

}  // namespace

// A new form: the settings' initial values, page "Аналоги" shown, the signals page hidden, the
// column sets, no-effect members keeping their values, no storage to read.
TEST_F(ViewFormBareTest, NewFormDefaults) {
  EXPECT_EQ(form.getTypeQueryDateTime(), Mavarc_tlb::tqdRangeTime);
  EXPECT_EQ(form.getNameViewGroup(), "Все параметры");
  EXPECT_EQ(form.getTypePeriod(), tpNone);
  EXPECT_EQ(form.getPeriod(), 0);
  EXPECT_DOUBLE_EQ(form.getBeginDate(), EncodeDateTime(2024, 6, 12, 0, 0, 0, 0));
  EXPECT_DOUBLE_EQ(form.getEndDate(), EncodeDateTime(2024, 6, 12, 23, 59, 59, 999));
  EXPECT_DOUBLE_EQ(form.getBeginDateViewRead(), form.getBeginDate());
  EXPECT_DOUBLE_EQ(form.getEndDateViewRead(), form.getEndDate());
  EXPECT_EQ(form.getLastYear(), 2024);
  EXPECT_EQ(form.getLastMonth(), 1);
  EXPECT_EQ(form.getLastCountTime(), 1);
  EXPECT_EQ(form.getLastTypeTime(), tpDay);
  EXPECT_FALSE(form.getIsActive());
  EXPECT_TRUE(form.getIsShiftDateTime());
  EXPECT_EQ(form.getNumberSignPeriodicAnalog(), 2);
  EXPECT_EQ(form.getFormatValuePeriodicAnalog(), "%+.2f");
  EXPECT_EQ(form.getNumberSignNoPeriodicAnalog(), 2);
  EXPECT_EQ(form.getMinIntervalUpdateEvents(), 60);
  EXPECT_EQ(form.getMinIntervalUpdateLogBookOG(), 60);
  EXPECT_TRUE(form.getIsAutoUpdatePeriodicAnalogs());
  EXPECT_TRUE(form.getIsAutoUpdateLogBookOG());
  EXPECT_TRUE(form.getShowCustomBgColors());
  EXPECT_TRUE(form.getRestoreColumnsPosNSize());
  EXPECT_FALSE(form.getIsHideTabs());
  EXPECT_FALSE(form.getRecorderMode());
  EXPECT_EQ(form.getActivePageViewData(), Mavarc_tlb::pvdPeriodicAnalogs);
  for (bool show : {form.getIsShowPeriodicAnalogs(), form.getIsShowPeriodicCounters(), form.getIsShowEvents(),
                    form.getIsShowNoPeriodicAnalogs(), form.getIsShowNoPeriodicCounters(), form.getIsShowLogBookOG(),
                    form.getIsShowGraphics()})
    EXPECT_TRUE(show);

  // Writes of the no-effect members are taken and change nothing.
  form.setFormatLabelAxisDateTime("yyyy");
  EXPECT_EQ(form.getFormatLabelAxisDateTime(), "dd.mm.yy  hh:mm:ss");
  form.setColumnsOrderEvents("1,2");
  form.setColumnsConfigLogBookOG("x");
  EXPECT_EQ(form.getColumnsOrderEvents(), "");
  EXPECT_EQ(form.getColumnsConfigLogBookOG(), "");
  form.setWidthLineGraphic(4);
  EXPECT_EQ(form.getWidthLineGraphic(), 0);
  form.setIsShowFilterPanel(true);
  EXPECT_FALSE(form.getIsShowFilterPanel());

  EXPECT_EQ(VisibleTabs(form), (std::vector<std::string>{"Аналоги", "Счётчики", "Дискреты", "Аналоги по изменению",
                                                         "Счётчики по изменению", "Оперативный журнал", "Графики"}));
  EXPECT_EQ(form.getPageControl()->currentWidget(), form.getPage(Page::PeriodicAnalog));
  EXPECT_EQ(form.PageIndex(Page::EventsASUTP), -1);
  EXPECT_EQ(form.PageTag(Page::EventsASUTP), Mavarc_tlb::pvdEvents);

  // Column sets: captions and what is hidden at creation.
  struct ColumnsCase {
    Page page;
    int count;
    std::set<int> hidden;
  } cases[] = {{Page::Event, 11, {1, 3, 4, 6}},     {Page::EventsASUTP, 14, {1, 6, 7, 8, 10}},
               {Page::NoPeriodicAnalog, 7, {1, 3}}, {Page::NoPeriodicCounter, 7, {1, 3}},
               {Page::LogBookOG, 13, {}},           {Page::PeriodicAnalog, 1, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.page));
    TmavTableView* table = form.getTable(c.page);
    ASSERT_EQ(table->columnsCount(), c.count);
    for (int column = 0; column < c.count; ++column)
      EXPECT_EQ(table->columnIsHidden(column), c.hidden.count(column) > 0) << column;
  }
  EXPECT_EQ(form.getTable(Page::Event)->getDataSource()->recordCount(), 0);

  // Without a storage the caption says so and a reload reads nothing.
  EXPECT_EQ(form.GetCaption(), "<Соединение не установлено>");
  form.setIsActive(true);
  EXPECT_EQ(form.getPageControl()->currentWidget(), form.getPage(Page::PeriodicAnalog));
}

// The caption: the storage, the group or groups, the period and the interval read.
TEST_F(ViewFormTest, CaptionOfStorageGroupsAndPeriod) {
  const std::string path = storage.getDatabaseNamePath();
  const std::string where = "Хранилище: \"" + (path.empty() ? storage.getAliasName() : path) + "\"";
  struct Case {
    std::string group;
    int period;
    std::string tail;
  } cases[] = {
      {"Все параметры", 0, " - [Группа \"Все параметры\" c 12.06.24 10:00:00 по 12.06.24 11:00:00]"},
      {"Насосы || Котлы", 0, " - [Группы \"Насосы || Котлы\" c 12.06.24 10:00:00 по 12.06.24 11:00:00]"},
      {"Насосы", 1,
       " - [Группа \"Насосы\" с периодом " + mavArcGetStrPeriod(tpMinute, 1) +
           " c 12.06.24 10:00:00 по 12.06.24 11:00:00]"},
  };
  MakeGroup("Насосы", {p1});
  MakeGroup("Котлы", {p2});
  ShowHour();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    form->setNameViewGroup(c.group);
    form->setPeriod(c.period);
    form->Reload(false);
    EXPECT_EQ(form->GetCaption(), where + c.tail);
    EXPECT_EQ(form->windowTitle().toStdString(), where + c.tail);
  }
  storage.Close();
  EXPECT_EQ(form->GetCaption(), "<Соединение не установлено>");

  // A reserve storage names its alias while it has no path; not connected, no group part.
  TmavArcIBStorage reserve;
  reserve.IsThrowError = false;
  reserve.setAliasName("Архив");
  reserve.setIsConnectToMainStorage(false);
  form->DropStorage();
  form->setStorageHook([&] { return &reserve; });
  EXPECT_EQ(form->GetCaption(), "Резервное хранилище: \"Архив\"");
  form->DropStorage();
}

// The interval each query kind reads, as the readers get it and as the form reports it.
TEST_F(ViewFormTest, IntervalPerQueryKind) {
  const TDateTime now = At(12, 30, 15);
  clock.SetNow(now);
  struct Case {
    const char* name;
    TmavArcEnumTypeQueryDateTime kind;
    int count;
    TmavArcEnumTypePeriod unit;
    int month;
    int year;
    TDateTime begin;
    TDateTime end;
  } cases[] = {
      {"range", Mavarc_tlb::tqdRangeTime, 0, tpNone, 1, 2024, At(10, 0), At(11, 0)},
      {"last seconds", Mavarc_tlb::tqdLastTime, 90, tpSecond, 1, 2024, At(12, 28, 45), now},
      {"last minutes", Mavarc_tlb::tqdLastTime, 5, tpMinute, 1, 2024, At(12, 25, 15), now},
      {"last hours", Mavarc_tlb::tqdLastTime, 2, tpHour, 1, 2024, At(10, 30, 15), now},
      {"last days", Mavarc_tlb::tqdLastTime, 3, tpDay, 1, 2024, EncodeDateTime(2024, 6, 9, 12, 30, 15, 0), now},
      {"last months", Mavarc_tlb::tqdLastTime, 4, tpMonth, 1, 2024, EncodeDateTime(2024, 2, 12, 12, 30, 15, 0), now},
      {"last quarter", Mavarc_tlb::tqdLastTime, 1, tpQuartal, 1, 2024, EncodeDateTime(2024, 3, 12, 12, 30, 15, 0), now},
      {"last year", Mavarc_tlb::tqdLastTime, 1, tpYear, 1, 2024, EncodeDateTime(2023, 6, 12, 12, 30, 15, 0), now},
      {"no unit", Mavarc_tlb::tqdLastTime, 1, tpNone, 1, 2024, 0, now},
      {"leap February", Mavarc_tlb::tqdLastMonth, 0, tpNone, 2, 2024, EncodeDateTime(2024, 2, 1, 0, 0, 0, 0),
       EncodeDateTime(2024, 2, 29, 23, 59, 59, 999)},
      {"February", Mavarc_tlb::tqdLastMonth, 0, tpNone, 2, 2023, EncodeDateTime(2023, 2, 1, 0, 0, 0, 0),
       EncodeDateTime(2023, 2, 28, 23, 59, 59, 999)},
      {"December", Mavarc_tlb::tqdLastMonth, 0, tpNone, 12, 2023, EncodeDateTime(2023, 12, 1, 0, 0, 0, 0),
       EncodeDateTime(2023, 12, 31, 23, 59, 59, 999)},
      {"April", Mavarc_tlb::tqdLastMonth, 0, tpNone, 4, 2024, EncodeDateTime(2024, 4, 1, 0, 0, 0, 0),
       EncodeDateTime(2024, 4, 30, 23, 59, 59, 999)},
      {"no such month", Mavarc_tlb::tqdLastMonth, 0, tpNone, 13, 2024, 0, 0},
      {"unknown kind", static_cast<TmavArcEnumTypeQueryDateTime>(7), 0, tpNone, 1, 2024, 0, 0},
  };
  ShowHour();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    form->setTypeQueryDateTime(c.kind);
    form->setLastCountTime(c.count);
    form->setLastTypeTime(c.unit);
    form->setLastMonth(static_cast<int16_t>(c.month));
    form->setLastYear(static_cast<int16_t>(c.year));
    form->Reload(false);
    EXPECT_NEAR(form->getBeginDateViewRead(), c.begin, 1e-8);
    EXPECT_NEAR(form->getEndDateViewRead(), c.end, 1e-8);
    for (TmavArcViewRead* reader : std::initializer_list<TmavArcViewRead*>{
             form->getPeriodicAnalogViewRead(), form->getEventViewRead(), form->getLogBookOGViewRead()}) {
      EXPECT_NEAR(reader->getBeginDate(), c.begin, 1e-8);
      EXPECT_NEAR(reader->getEndDate(), c.end, 1e-8);
    }
    // The range is what the user set: reloads do not move it.
    EXPECT_DOUBLE_EQ(form->getBeginDate(), At(10, 0));
    EXPECT_DOUBLE_EQ(form->getEndDate(), At(11, 0));
  }
}

// BeginDateStr and EndDateStr in the fixed formats; a text that is no date raises and keeps the date.
TEST_F(ViewFormBareTest, DateStrings) {
  form.setBeginDate(EncodeDateTime(2024, 3, 5, 7, 8, 9, 0));
  EXPECT_EQ(form.getBeginDateStr(), "05.03.2024 7:08:09");
  form.setEndDateStr("06.03.2024 17:00:00");
  EXPECT_DOUBLE_EQ(form.getEndDate(), EncodeDateTime(2024, 3, 6, 17, 0, 0, 0));
  form.setBeginDateStr("1.2.2024");
  EXPECT_DOUBLE_EQ(form.getBeginDate(), EncodeDateTime(2024, 2, 1, 0, 0, 0, 0));
  EXPECT_THROW(form.setBeginDateStr("не дата"), mav::Exception);
  EXPECT_DOUBLE_EQ(form.getBeginDate(), EncodeDateTime(2024, 2, 1, 0, 0, 0, 0));
}

// The class library's date formats in Qt's letters.
TEST(ViewFormFormats, DelphiToQt) {
  const std::pair<const char*, const char*> cases[] = {
      {"dd.mm.yy hh:mm:ss", "dd.MM.yy hh:mm:ss"},
      {"yyyy_mm_dd_hhmm", "yyyy_MM_dd_hhmm"},
      {"dd.mm.yyyy hh:nn", "dd.MM.yyyy hh:mm"},
      {"d.m.yy h:m:s.zzz", "d.M.yy h:m:s.zzz"},
      {"mm:ss", "mm:ss"},
      {"\"день\" dd", "'день' dd"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mavArcDelphiToQtDateTimeFormat(in).toStdString(), out) << in;
}

// An active form reads every kind: the tables fill, the periodic tables get a column per
// parameter, the plot a line per parameter and kind; the grabbed images show them.
TEST_F(ViewFormTest, PagesFillFromTheStorage) {
  WriteRows();
  ShowHour();
  form->setIsActive(true);
  EXPECT_EQ(Rows(Page::Event), 3);
  EXPECT_EQ(Rows(Page::NoPeriodicAnalog), 6);
  EXPECT_EQ(Rows(Page::NoPeriodicCounter), 3);
  EXPECT_EQ(Rows(Page::LogBookOG), 2);
  EXPECT_GE(Rows(Page::PeriodicAnalog), 10);
  EXPECT_GE(Rows(Page::PeriodicCounter), 10);
  ASSERT_EQ(Columns(Page::PeriodicAnalog), 3);
  EXPECT_EQ(form->getTable(Page::PeriodicAnalog)->getDataSource()->columnCount(), 3);
  ASSERT_EQ(Columns(Page::PeriodicCounter), 2);

  TmavArcViewGraphics* graphics = form->getGraphics();
  EXPECT_EQ(graphics->PeriodicAnalogs.size(), 2u);
  EXPECT_EQ(graphics->PeriodicCounters.size(), 1u);
  EXPECT_EQ(graphics->NoPeriodicAnalogs.size(), 2u);
  EXPECT_EQ(graphics->Events.size(), 1u);
  EXPECT_EQ(form->getPlot()->LineCount(), 2 + 1 + 2 + 1 + 1);

  // Codes in the periodic captions.
  form->setIsShowPeriodicAnalogCodePar(true);
  form->Reload(false);
  QAbstractItemModel* model = form->getTable(Page::PeriodicAnalog)->treeView()->model();
  std::set<std::string> captions;
  for (int c = 0; c < model->columnCount(); ++c)
    captions.insert(model->headerData(c, Qt::Horizontal).toString().toStdString());
  EXPECT_TRUE(captions.count("Давление [P1]")) << *captions.begin();
  EXPECT_TRUE(captions.count("Температура [P2]"));

  // The images: the analog table shows its rows, the plot each line in its colour.
  form->show();
  QTreeView* view = form->getTable(Page::NoPeriodicAnalog)->treeView();
  EXPECT_EQ(view->model()->rowCount(), 6);
  form->getPageControl()->setCurrentWidget(form->getPage(Page::NoPeriodicAnalog));
  const QImage table = form->grab().toImage();
  ASSERT_FALSE(table.isNull());
  EXPECT_TRUE(table.save((QString::fromUtf8(MAV_VIEWCONTROL_SHOT_DIR) + "/view_form_table.png")));
  EXPECT_FALSE(view->visualRect(view->model()->index(5, 0)).isEmpty());

  form->getPageControl()->setCurrentWidget(form->getPage(Page::PeriodicAnalog));
  QTreeView* periodic = form->getTable(Page::PeriodicAnalog)->treeView();
  EXPECT_GE(periodic->model()->rowCount(), 10);
  // The columns fit what they show after a read.
  EXPECT_GE(form->getTable(Page::PeriodicAnalog)->columnWidth(0),
            periodic->fontMetrics().horizontalAdvance(QStringLiteral("12.06.24  10:00")));
  EXPECT_GE(form->getTable(Page::PeriodicAnalog)->columnWidth(2),
            periodic->fontMetrics().horizontalAdvance(QStringLiteral("Температура [P2]")));
  EXPECT_TRUE(form->grab().toImage().save((QString::fromUtf8(MAV_VIEWCONTROL_SHOT_DIR) + "/view_form_periodic.png")));

  form->getPageControl()->setCurrentWidget(form->getPage(Page::Graphic));
  const QImage plot = form->grab().toImage();
  EXPECT_TRUE(plot.save((QString::fromUtf8(MAV_VIEWCONTROL_SHOT_DIR) + "/view_form_plot.png")));
  std::set<QRgb> colours;
  for (int y = 0; y < plot.height(); ++y)
    for (int x = 0; x < plot.width(); ++x) colours.insert(plot.pixel(x, y) & 0xFFFFFF);
  for (const auto& [id, series] : graphics->PeriodicAnalogs)
    EXPECT_TRUE(colours.count(series->Line.Color & 0xFFFFFF)) << series->Name;
  for (const auto& [name, series] : graphics->NoPeriodicAnalogs)
    EXPECT_TRUE(colours.count(series->Line.Color & 0xFFFFFF)) << name;
}

// Hidden kinds are neither read nor shown; the first visible page becomes the active one.
TEST_F(ViewFormTest, ShowFlagsHidePagesAndRows) {
  WriteRows();
  ShowHour();
  form->setIsActive(true);
  ASSERT_EQ(Rows(Page::NoPeriodicAnalog), 6);
  form->setIsShowPeriodicAnalogs(false);
  form->setIsShowNoPeriodicAnalogs(false);
  form->Reload(false);
  EXPECT_EQ(Rows(Page::NoPeriodicAnalog), 0);
  EXPECT_EQ(Rows(Page::PeriodicAnalog), 0);
  // Counters, events and non-periodic counters keep their lines.
  EXPECT_EQ(form->getPlot()->LineCount(), 3);
  form->setIsShowGraphics(false);
  form->Reload(false);
  EXPECT_EQ(VisibleTabs(*form),
            (std::vector<std::string>{"Счётчики", "Дискреты", "Счётчики по изменению", "Оперативный журнал"}));
  EXPECT_EQ(form->getPageControl()->currentWidget(), form->getPage(Page::PeriodicCounter));
  EXPECT_EQ(form->getActivePageViewData(), Mavarc_tlb::pvdPeriodicCounters);
}

// A view whose storage cannot be reached does not just show empty tables: a reload says why, with
// the database server's reason below; a storage closed on purpose, or a view not active, says
// nothing.
TEST_F(ViewFormTest, ReloadOfAnUnreachableStorageSaysWhy) {
  WriteRows();
  ShowHour();
  form->setIsActive(true);
  mav::RecordingNotifier told;
  mav::ScopedNotifier telling(told);
  form->Reload(true);
  EXPECT_TRUE(told.Messages().empty());

  storage.StopWriteData(kGuid);
  storage.Close();
  EXPECT_FALSE(storage.Open("", "/nonexistent-mav-storage", "", "", ""));
  told.Clear();
  form->Reload(true);
  EXPECT_EQ(Rows(Page::NoPeriodicAnalog), 0);
  ASSERT_EQ(told.Messages().size(), 1u);
  const std::string text = told.Messages()[0].text;
  EXPECT_EQ(text.substr(0, text.find('\n')), "Соединение с хранилищем не установлено");
  EXPECT_NE(text.find("\nНет соединения с базой данных \"localhost:/nonexistent-mav-storage/"), std::string::npos) << text;
  EXPECT_EQ(told.Messages()[0].kind, mav::MessageKind::Error);

  told.Clear();
  form->setIsActive(false);
  form->Reload(true);
  EXPECT_TRUE(told.Messages().empty());
  ASSERT_TRUE(OpenBoth()) << storage.LastErrorMessage;
  ASSERT_TRUE(storage.StartWriteData(kGuid, false, false));
}

// BeginUpdate holds the reload of IsActive; EndUpdate reads once in refresh mode.
TEST_F(ViewFormTest, BeginUpdateHoldsTheReload) {
  WriteRows();
  ShowHour();
  int reads = 0;
  auto previous = form->getEventViewRead()->OnUpdate;
  form->getEventViewRead()->OnUpdate = [&](TmavArcViewRead* sender) {
    ++reads;
    previous(sender);
  };
  form->BeginUpdate();
  form->setIsActive(true);
  EXPECT_EQ(Rows(Page::Event), 0);
  EXPECT_EQ(reads, 0);
  form->EndUpdate();
  EXPECT_EQ(Rows(Page::Event), 3);
  EXPECT_EQ(form->getGraphics()->Events.size(), 1u);
  EXPECT_GT(reads, 0);
  // IsShiftDateTime reads again while active, and only on a change.
  const int before = reads;
  form->setIsShiftDateTime(false);
  EXPECT_GT(reads, before);
  const int after = reads;
  form->setIsShiftDateTime(false);
  EXPECT_EQ(reads, after);
}

// Page selection by identity and OnPageChanging: a refused change keeps the page, an allowed one
// sets ActivePageViewData to the kind of the page shown.
TEST_F(ViewFormTest, PageChangingAndSelection) {
  ShowHour();
  form->Reload(false);
  std::vector<int> asked;
  bool allow = false;
  form->OnPageChanging = [&](TmavArcEnumPageViewData page, bool& allowChange) {
    asked.push_back(page);
    allowChange = allow;
    // A host that sets the page it was told about, as the control does.
    form->setActivePageViewData(page);
  };
  QTabWidget* tabs = form->getPageControl();
  tabs->setCurrentWidget(form->getPage(Page::LogBookOG));
  EXPECT_EQ(tabs->currentWidget(), form->getPage(Page::PeriodicAnalog));
  EXPECT_EQ(form->getActivePageViewData(), Mavarc_tlb::pvdPeriodicAnalogs);
  allow = true;
  tabs->setCurrentWidget(form->getPage(Page::LogBookOG));
  EXPECT_EQ(tabs->currentWidget(), form->getPage(Page::LogBookOG));
  EXPECT_EQ(form->getActivePageViewData(), Mavarc_tlb::pvdLogBookOG);
  EXPECT_EQ(asked, (std::vector<int>{5, 5}));

  // The property selects without asking.
  form->setActivePageViewData(Mavarc_tlb::pvdGraphics);
  EXPECT_EQ(tabs->currentWidget(), form->getPage(Page::Graphic));
  EXPECT_EQ(asked.size(), 2u);
  // A hidden page is not selected; the next reload falls back to the first visible page.
  form->setIsShowGraphics(false);
  form->Reload(false);
  EXPECT_EQ(tabs->currentWidget(), form->getPage(Page::PeriodicAnalog));
  EXPECT_EQ(form->getActivePageViewData(), Mavarc_tlb::pvdPeriodicAnalogs);
}

// Rows written through a second storage object reach an active form: the logbook through the
// database event, the analogs by change (table and plot) on the storage's notice of new data.
TEST_F(ViewFormTest, NewRowsArriveFromAnotherStorageObject) {
  WriteRows();
  ShowHour();
  form->setMinIntervalUpdateNoPeriodicAnalogs(0);
  form->setMinIntervalUpdateLogBookOG(0);
  form->setIsActive(true);
  ASSERT_EQ(Rows(Page::NoPeriodicAnalog), 6);
  ASSERT_EQ(Rows(Page::LogBookOG), 2);
  const int points = form->getGraphics()->NoPeriodicAnalogs.at("Давление")->count();

  constexpr char kOtherGuid[] = "{6C2F8D3B-4E5A-4B7C-8D9E-0F1A2B3C4D5E}";
  ASSERT_TRUE(other.StartWriteData(kOtherGuid, false, false)) << other.LastErrorMessage;
  TmavArcListNoPeriodicArc* book = other.getListNoPeriodicArc();
  ASSERT_EQ(book->GetArcOverType(taNoPeriodicAnalog)
                ->AddRecordAnalog_(p1->Id, At(10, 40), 0, 9.5, kGood, At(10, 40), 0, false),
            0)
      << other.LastErrorMessage;
  TmavArcLogOG record(0, At(10, 45), 1, "Пуск", "Объект", "Диспетчер", "", 2, "OPC", false, 0, "", 0, 0, 0);
  ASSERT_EQ(book->GetArcOverType(taLogBookOG)->AddRecordLog(record, false, false), 0) << other.LastErrorMessage;
  other.StopWriteData(kOtherGuid);

  EXPECT_TRUE(mav::test::WaitFor([&] { return Rows(Page::LogBookOG) == 3; }, mav::test::kEventWaitMs))
      << Rows(Page::LogBookOG);
  storage.getClientsViewRead()->DoUpdateData(taNoPeriodicAnalog);
  EXPECT_EQ(Rows(Page::NoPeriodicAnalog), 7);
  EXPECT_EQ(form->getGraphics()->NoPeriodicAnalogs.at("Давление")->count(), points + 1);
  const auto* line = &form->getGraphics()->NoPeriodicAnalogs.at("Давление")->Line;
  EXPECT_EQ(form->getPlot()->LinePointCount(line), points + 1);
}

namespace {

const char* const kDicts = R"(<?xml version="1.0" encoding="UTF-8"?>
<GDB_Dictionaries ServerPath="" Mode="1">
 <DictsList>
  <Dict id="sw"><param value="0" text="Откл" color="clGreen"/><param value="1" text="Вкл" color="clRed"/></Dict>
 </DictsList>
 <Config><CfgParam No="15" dictId="sw" alarmClass="Авария"/></Config>
</GDB_Dictionaries>
)";

}  // namespace

// With the external dictionaries loaded the signals page stands at index 2 and is selected for
// the events kind, the events page becomes "Диагностика" (tag 3) with the dispatcher and alarm
// columns; without them the layout is the plain one.
TEST_F(ViewFormTest, ExternalDictionariesShiftTheSignalsPage) {
  TmavArcPar* sw = storage.getListPar()->AddToStorage("Выключатель", "e:100015", 1, 0, 0, 0, false, "");
  ASSERT_TRUE(sw) << storage.LastErrorMessage;
  ASSERT_EQ(Arc(taEvent)->AddRecordEvent_(sw->Id, At(10, 5), 0, 1, kGood, At(10, 5), 0x8000, false), 0);
  ASSERT_EQ(Arc(taEvent)->AddRecordEvent_(p1->Id, At(10, 6), 0, 1, kGood, At(10, 6), 0, false), 0);
  ShowHour();
  form->setIsActive(true);
  ASSERT_EQ(form->PageIndex(Page::EventsASUTP), -1);
  ASSERT_EQ(Rows(Page::Event), 2);

  std::ofstream(mav::JoinPath(temp.Dir(), "dicts.xml"), std::ios::binary) << kDicts;
  storage.checkForXmlModifications(temp.Dir(), true);
  ASSERT_EQ(storage.ExternDictsIsLoaded(), 2);
  form->setActivePageViewData(Mavarc_tlb::pvdEvents);
  form->Reload(false);
  EXPECT_EQ(VisibleTabs(*form),
            (std::vector<std::string>{"Аналоги", "Счётчики", "Сигналы", "Диагностика", "Аналоги по изменению",
                                      "Счётчики по изменению", "Оперативный журнал", "Графики"}));
  EXPECT_EQ(form->PageIndex(Page::EventsASUTP), 2);
  EXPECT_EQ(form->PageTag(Page::Event), Mavarc_tlb::pvdNoPeriodicAnalogs);
  EXPECT_EQ(form->PageTag(Page::EventsASUTP), Mavarc_tlb::pvdEvents);
  EXPECT_EQ(form->getPageControl()->currentWidget(), form->getPage(Page::EventsASUTP));
  EXPECT_EQ(form->getDictionaryLevel(), 2);
  // The events' plot is titled as their page.
  EXPECT_EQ(form->getPlot()->GroupTitle(lgEvents).toStdString(), "Диагностика");
  TmavTableView* events = form->getTable(Page::Event);
  for (auto [column, hidden] : {std::pair{5, true}, {7, true}, {6, false}, {8, false}, {1, true}, {3, true}})
    EXPECT_EQ(events->columnIsHidden(column), hidden) << column;
  EXPECT_FALSE(form->getTable(Page::EventsASUTP)->columnIsHidden(2));
  EXPECT_TRUE(form->getTable(Page::NoPeriodicAnalog)->columnIsHidden(5));
  for (int column = 0; column < 13; ++column) EXPECT_FALSE(form->getTable(Page::LogBookOG)->columnIsHidden(column));
  EXPECT_EQ(Rows(Page::EventsASUTP), 1);
  EXPECT_EQ(Rows(Page::Event), 1);

  // Choosing the diagnostics page reports its tag 3 and keeps the events kind; the selection by
  // identity does not jump to the non-periodic analogs.
  std::vector<int> asked;
  form->OnPageChanging = [&](TmavArcEnumPageViewData page, bool&) {
    asked.push_back(page);
    form->setActivePageViewData(page);
  };
  form->getPageControl()->setCurrentWidget(form->getPage(Page::Event));
  EXPECT_EQ(asked, std::vector<int>{3});
  EXPECT_EQ(form->getPageControl()->currentWidget(), form->getPage(Page::Event));
  EXPECT_EQ(form->getActivePageViewData(), Mavarc_tlb::pvdEvents);
  // A refresh keeps it; the analogs by change are their own page.
  form->Refresh();
  EXPECT_EQ(form->getPageControl()->currentWidget(), form->getPage(Page::Event));
  form->setActivePageViewData(Mavarc_tlb::pvdNoPeriodicAnalogs);
  EXPECT_EQ(form->getPageControl()->currentWidget(), form->getPage(Page::NoPeriodicAnalog));

  // The dictionaries go: the plain layout comes back.
  std::filesystem::remove(mav::JoinPath(temp.Dir(), "dicts.xml"));
  storage.checkForXmlModifications(temp.Dir(), true);
  ASSERT_EQ(storage.ExternDictsIsLoaded(), 0);
  form->Reload(false);
  EXPECT_EQ(form->PageIndex(Page::EventsASUTP), -1);
  EXPECT_EQ(Tab(*form, 2), "Дискреты");
  EXPECT_EQ(form->getPlot()->GroupTitle(lgEvents).toStdString(), "Дискреты");
  EXPECT_EQ(form->PageTag(Page::Event), Mavarc_tlb::pvdEvents);
  EXPECT_FALSE(events->columnIsHidden(5));
  EXPECT_TRUE(events->columnIsHidden(6));
  EXPECT_EQ(Rows(Page::Event), 2);
}

// The periods list: "нет" first for the non-periodic archives, then the periodic archives that
// hold the selection; freeing gives the blocks back and clears the caller's pointer and count.
TEST_F(ViewFormTest, PeriodsList) {
  WriteRows();
  MakeGroup("Только P2", {p2});
  ShowHour();
  const int64_t blocks = mav::com::TaskMemLiveBlocks();
  struct Case {
    const char* group;
    std::vector<std::pair<std::string, int>> entries;
  } cases[] = {
      {"Все параметры", {{"нет", 0}, {analogs->getStrPeriod(), 1}, {counters->getStrPeriod(), 1}}},
      {"Только P2", {{"нет", 0}, {analogs->getStrPeriod(), 1}}},
  };
  for (const auto& c : cases) {
   for (const bool reloaded : {false, true}) {
    SCOPED_TRACE(std::string(c.group) + (reloaded ? ", after a reload" : ", before any reload"));
    form->setNameViewGroup(c.group);
    if (reloaded) form->Reload(false);
    Mavarc_tlb::TmavArcPeriod* list = nullptr;
    int32_t count = -1;
    form->GetPeriodsList(&list, &count);
    ASSERT_EQ(count, static_cast<int32_t>(c.entries.size()));
    ASSERT_TRUE(list);
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(list[i].szCaption.toStdString(), c.entries[i].first) << i;
      EXPECT_EQ(list[i].Period, c.entries[i].second) << i;
      EXPECT_EQ(list[i].enType, i == 0 ? Mavarc_tlb::tpNone : Mavarc_tlb::tpMinute) << i;
    }
    form->FreePeriodsList(&list, &count);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(mav::com::TaskMemLiveBlocks(), blocks);
   }
  }
  // Null pointers: nothing.
  Mavarc_tlb::TmavArcPeriod* untouched = nullptr;
  form->GetPeriodsList(&untouched, nullptr);
  EXPECT_EQ(untouched, nullptr);
  form->FreePeriodsList(nullptr, nullptr);
}

// The export file name: the group part made safe, the dates as "yyyy_mm_dd_hhmm".
TEST_F(ViewFormBareTest, ExportFileName) {
  form.setBeginDate(EncodeDateTime(2024, 6, 12, 10, 5, 0, 0));
  form.setEndDate(EncodeDateTime(2024, 6, 13, 9, 0, 0, 0));
  const std::pair<const char*, const char*> cases[] = {
      {"Насосы", "Насосы - 2024_06_12_1005-2024_06_13_0900.xlsx"},
      {"../../etc/Котлы", "____etc_Котлы - 2024_06_12_1005-2024_06_13_0900.xlsx"},
      {"a || b", "a __ b - 2024_06_12_1005-2024_06_13_0900.xlsx"},
      {"x:\\y*?\"<>\t", "x__y______ - 2024_06_12_1005-2024_06_13_0900.xlsx"},
      {"v1.2", "v1.2 - 2024_06_12_1005-2024_06_13_0900.xlsx"},
  };
  for (const auto& [group, name] : cases) {
    form.setNameViewGroup(group);
    EXPECT_EQ(form.ExportFileName(), name) << group;
  }
}

// Export of the active table into the working directory, print of a table and of the plot into
// PDF files; nothing to export on the plot page.
TEST_F(ViewFormTest, ExportAndPrintTheActivePage) {
  WriteRows();
  ShowHour();
  form->setIsActive(true);
  const QString dir = QString::fromStdString(temp.Dir()) + QStringLiteral("/out");
  ASSERT_TRUE(QDir().mkpath(dir));
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir));
  form->setNameViewGroup("Все параметры");
  form->setActivePageViewData(Mavarc_tlb::pvdNoPeriodicAnalogs);
  const std::string name = form->ExportActiveTable();
  EXPECT_EQ(name, "Все параметры - 2024_06_12_1000-2024_06_12_1100.xlsx");
  EXPECT_TRUE(QFile::exists(dir + "/" + QString::fromStdString(name)));

  auto pdf = [&](const char* file) {
    QFile f(dir + "/" + file);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    return f.read(5);
  };
  form->PrintActivePage((dir + "/table.pdf").toStdString());
  EXPECT_EQ(pdf("table.pdf"), QByteArray("%PDF-"));
  form->setActivePageViewData(Mavarc_tlb::pvdGraphics);
  EXPECT_EQ(form->GetActiveTable(), nullptr);
  EXPECT_EQ(form->ExportActiveTable(), "");
  form->PrintActivePage((dir + "/plot.pdf").toStdString());
  EXPECT_EQ(pdf("plot.pdf"), QByteArray("%PDF-"));
  QDir::setCurrent(previous);
}

// The recorder follows the last hour while the graphics are shown and gives the range back when
// it stops; the tables lose their sorting meanwhile.
TEST_F(ViewFormTest, RecorderOnAndOff) {
  WriteRows();
  ShowHour();
  form->setIsActive(true);
  form->setIsShowGraphics(false);
  EXPECT_FALSE(form->SetRecorderMode(true));
  EXPECT_FALSE(form->getRecorderMode());
  EXPECT_DOUBLE_EQ(form->getBeginDate(), At(10, 0));

  form->setIsShowGraphics(true);
  clock.SetNow(At(10, 30));
  EXPECT_TRUE(form->SetRecorderMode(true));
  EXPECT_TRUE(form->getRecorderMode());
  EXPECT_NEAR(form->getBeginDate(), At(9, 30), 1e-9);
  EXPECT_NEAR(form->getEndDate(), At(10, 30), 1e-9);
  EXPECT_NEAR(form->getEventViewRead()->getEndDate(), At(10, 30), 1e-9);
  EXPECT_EQ(form->getTable(Page::Event)->sortColumn(), -1);
  // A tick asked for within the period does nothing; the timer moves the range a period later.
  clock.SetNow(At(10, 31));
  form->RecorderTick(false);
  EXPECT_NEAR(form->getEndDate(), At(10, 30), 1e-9);
  EXPECT_TRUE(
      mav::test::WaitFor([&] { return std::abs(form->getEndDate() - At(10, 31)) < 1e-9; }, mav::test::kEventWaitMs));
  EXPECT_NEAR(form->getBeginDate(), At(9, 31), 1e-9);

  EXPECT_FALSE(form->SetRecorderMode(false));
  EXPECT_FALSE(form->getRecorderMode());
  EXPECT_DOUBLE_EQ(form->getBeginDate(), At(10, 0));
  EXPECT_DOUBLE_EQ(form->getEndDate(), At(11, 0));
  EXPECT_NEAR(form->getEventViewRead()->getEndDate(), At(11, 0), 1e-9);
  EXPECT_EQ(form->getTable(Page::Event)->sortColumn(), 0);
  // Stopped: no more ticks.
  clock.SetNow(At(10, 40));
  mav::test::WaitFor([] { return false; }, 1500);
  EXPECT_DOUBLE_EQ(form->getEndDate(), At(11, 0));
}

// Info texts and table captions: type 0 all five tables and the plot info once; 6 nothing.
TEST_F(ViewFormBareTest, InfoTextsAndCaptions) {
  const Page five[] = {Page::PeriodicAnalog, Page::PeriodicCounter, Page::Event, Page::NoPeriodicAnalog,
                       Page::NoPeriodicCounter};
  form.SetTableCaption("Смена 1");
  for (Page page : five) EXPECT_EQ(form.getTable(page)->TableCaption().toStdString(), "Смена 1");
  EXPECT_EQ(form.getPlot()->getPlotInfo(), "Смена 1");
  form.SetTableCaption("Смена 2", 6);
  EXPECT_EQ(form.getPlot()->getPlotInfo(), "Смена 1");
  form.SetTableCaption("Смена 3", 3);
  EXPECT_EQ(form.getTable(Page::Event)->TableCaption().toStdString(), "Смена 3");
  EXPECT_EQ(form.getTable(Page::NoPeriodicAnalog)->TableCaption().toStdString(), "Смена 1");
  EXPECT_EQ(form.getPlot()->getPlotInfo(), "Смена 3");
  form.SetUserInfoText("Оператор");
  form.SetShortInfoText("Кратко");
  for (Page page : five) {
    EXPECT_EQ(form.getTable(page)->getUserInfoText().toStdString(), "Оператор");
    EXPECT_EQ(form.getTable(page)->getTableShortInfo().toStdString(), "Кратко");
  }
  EXPECT_EQ(form.getTable(Page::LogBookOG)->getUserInfoText().toStdString(), "");
  EXPECT_EQ(form.getPlot()->getUserInfo(), "Оператор");
}

// OnKeyPress: the Windows-1251 byte sign-extended; 0 swallows the key; arrow keys stay with the form.
TEST_F(ViewFormBareTest, KeyPressAndArrowKeys) {
  std::vector<int> keys;
  form.OnKeyPress = [&](int16_t& key) {
    keys.push_back(key);
    key = 0;
  };
  QKeyEvent cyrillic(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("Ж"));
  QCoreApplication::sendEvent(&form, &cyrillic);
  QKeyEvent latin(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  QCoreApplication::sendEvent(&form, &latin);
  EXPECT_EQ(keys, (std::vector<int>{-58, 'a'}));
  QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
  left.ignore();
  QCoreApplication::sendEvent(&form, &left);
  EXPECT_TRUE(left.isAccepted());
  EXPECT_EQ(keys.size(), 2u);
}

// The export form's view of the form: selection, period, the interval read in local time, the
// storage, the readers.
TEST_F(ViewFormTest, ServesTheExportForm) {
  ShowHour();
  form->setNameViewGroup("Все параметры");
  form->Reload(false);
  const IExportDataSource& source = *form;
  EXPECT_EQ(source.GetNameViewGroup(), "Все параметры");
  EXPECT_EQ(source.GetTypePeriod(), tpMinute);
  EXPECT_EQ(source.GetPeriod(), 1);
  EXPECT_NEAR(source.GetBeginDate(), At(10, 0), 1e-9);
  EXPECT_NEAR(source.GetEndDate(), At(11, 0), 1e-9);
  EXPECT_EQ(source.GetIBStorage(), &storage);
  EXPECT_EQ(source.GetViewGroupRead()->getStorage(), &storage);
  EXPECT_EQ(source.GetEventViewRead(), form->getEventViewRead());
  EXPECT_EQ(source.GetLogBookOGViewRead(), form->getLogBookOGViewRead());
  EXPECT_FALSE(source.IsSaveStateToRegistry());
  // The export form runs modally over the view and reads it.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<TfrmExportData*>(QApplication::activeModalWidget());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->parentWidget(), form.get());
    dialog->reject();
  });
  EXPECT_EQ(form->ShowExportForm(), Mavarc_tlb::xmrCancel);
  QTimer::singleShot(0, [&] {
    if (auto* dialog = qobject_cast<TfrmExportData*>(QApplication::activeModalWidget())) dialog->accept();
  });
  EXPECT_EQ(form->ShowExportForm(), Mavarc_tlb::xmrOk);
  form->OnShowExportForm = [](TmavArcView&) { return Mavarc_tlb::xmrOk; };
  EXPECT_EQ(form->ShowExportForm(), Mavarc_tlb::xmrOk);
}

// Settings that act at once: on the tables, the readers and the tab bar.
TEST_F(ViewFormBareTest, SettingsReachTheirTargets) {
  form.setNumberSignPeriodicAnalog(4);
  EXPECT_EQ(form.getTable(Page::PeriodicAnalog)->doublePrecision(), 4);
  EXPECT_EQ(form.getFormatValuePeriodicAnalog(), "%+.4f");
  form.setNumberSignNoPeriodicAnalog(1);
  EXPECT_EQ(form.getTable(Page::NoPeriodicAnalog)->doublePrecision(), 1);
  form.setMinIntervalUpdatePeriodicCounters(5);
  EXPECT_EQ(form.getPeriodicCounterViewRead()->getMinIntervalUpdate(), 5);
  form.setMinIntervalUpdatePeriodicCounters(0);
  form.setIsAutoUpdateEvents(false);
  EXPECT_FALSE(form.getEventViewRead()->IsAutoUpdate);
  form.setIsHidePeriodicCounterNoDataRow(true);
  EXPECT_TRUE(form.getPeriodicCounterViewRead()->getIsHideNoDataRow());
  form.setIsSetViewGroupFilterOverObjectForLogBookOG(true);
  EXPECT_TRUE(form.getLogBookOGViewRead()->getIsSetViewGroupFilterOverObject());
  form.setSortOrderColumnDateTime(Mavarc_tlb::dsoDescending);
  EXPECT_EQ(form.getNoPeriodicCounterViewRead()->SortOrderColumnDateTime, 1);
  EXPECT_EQ(form.getLogBookOGViewRead()->SortOrderColumnDateTime, 1);
  form.setIsHideTabs(true);
  EXPECT_TRUE(form.getIsHideTabs());
  EXPECT_TRUE(form.getPageControl()->tabBar()->isHidden());
  form.setRestoreColumnsPosNSize(false);
  EXPECT_FALSE(form.getTable(Page::LogBookOG)->RestoreColumnsPosNSize());
  form.setColor(0x00FF00);
  EXPECT_EQ(form.getColor(), 0x00FF00);
}

// The form's events: creation and paint when shown, clicks, the mouse, activation, destruction.
TEST(ViewFormEvents, RaisedToTheOwner) {
  mavtest::TempDir dir;
  mavtest::ScopedEnv registry("MAV_REGISTRY_DIR", dir.path().c_str());
  std::vector<std::string> raised;
  {
    TmavArcView form;
    auto note = [&](const char* name) { return [&raised, name] { raised.push_back(name); }; };
    form.OnCreate = note("Create");
    form.OnPaint = note("Paint");
    form.OnClick = note("Click");
    form.OnDblClick = note("DblClick");
    form.OnMouseEnter = note("MouseEnter");
    form.OnMouseLeave = note("MouseLeave");
    form.OnActivate = note("Activate");
    form.OnDeactivate = note("Deactivate");
    form.OnDestroy = note("Destroy");
    form.resize(300, 200);
    form.show();
    mav::test::WaitFor([&] { return std::count(raised.begin(), raised.end(), "Paint") > 0; }, 3000);
    EXPECT_EQ(std::count(raised.begin(), raised.end(), "Create"), 1);
    form.hide();
    form.show();
    EXPECT_EQ(std::count(raised.begin(), raised.end(), "Create"), 1);
    raised.clear();
    const QPointF at(5, 5);
    QMouseEvent release(QEvent::MouseButtonRelease, at, form.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &release);
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, form.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &twice);
    QEnterEvent enter(at, at, form.mapToGlobal(at));
    QCoreApplication::sendEvent(&form, &enter);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&form, &leave);
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&form, &activate);
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(&form, &deactivate);
    std::erase(raised, std::string("Paint"));
    EXPECT_EQ(raised,
              (std::vector<std::string>{"Click", "DblClick", "MouseEnter", "MouseLeave", "Activate", "Deactivate"}));
    raised.clear();
  }
  EXPECT_EQ(raised, std::vector<std::string>{"Destroy"});
}

// The properties store: switched on, the form takes the stored hint; at its end it stores it.
TEST(ViewFormStateStore, HintKeptAcrossForms) {
  mavtest::TempDir dir;
  mavtest::ScopedEnv registry("MAV_REGISTRY_DIR", dir.path().c_str());
  {
    TmavArcView form;
    form.setToolTip(QStringLiteral("Подсказка"));
    form.setIsSaveStateToRegistry(true);
    // Nothing stored yet: the hint stays.
    EXPECT_EQ(form.toolTip().toStdString(), "Подсказка");
  }
  {
    TmavArcView form;
    EXPECT_EQ(form.toolTip().toStdString(), "");
    form.setIsSaveStateToRegistry(true);
    EXPECT_EQ(form.toolTip().toStdString(), "Подсказка");
    form.setToolTip(QStringLiteral("Другая"));
    form.setIsSaveStateToRegistry(false);
  }
  TmavArcView form;
  form.setIsSaveStateToRegistry(true);
  EXPECT_EQ(form.toolTip().toStdString(), "Подсказка");
}

// On a reserve storage every query kind reads the range that was set.
TEST_F(ViewFormBareTest, ReserveStorageReadsTheRange) {
  TmavArcIBStorage reserve;
  reserve.IsThrowError = false;
  reserve.setIsConnectToMainStorage(false);
  form.setStorageHook([&] { return &reserve; });
  form.setBeginDate(At(8, 0));
  form.setEndDate(At(9, 0));
  for (auto kind : {Mavarc_tlb::tqdRangeTime, Mavarc_tlb::tqdLastTime, Mavarc_tlb::tqdLastMonth}) {
    form.setTypeQueryDateTime(kind);
    form.Reload(false);
    EXPECT_NEAR(form.getBeginDateViewRead(), At(8, 0), 1e-9) << kind;
    EXPECT_NEAR(form.getEndDateViewRead(), At(9, 0), 1e-9) << kind;
    EXPECT_NEAR(form.getEventViewRead()->getBeginDate(), At(8, 0), 1e-9) << kind;
  }
  form.DropStorage();
}

// A key pressed in a table goes to OnKeyPress once on its way, not again at the parents.
TEST_F(ViewFormBareTest, KeyPressInATable) {
  form.show();
  form.activateWindow();
  (void)QTest::qWaitForWindowActive(&form, 2000);
  QTreeView* view = form.getTable(Page::PeriodicAnalog)->treeView();
  view->setFocus();
  if (QApplication::focusWidget() != view) GTEST_SKIP() << "no focus on this platform";
  std::vector<int> keys;
  form.OnKeyPress = [&](int16_t& key) {
    keys.push_back(key);
    if (key == 'q') key = 0;
  };
  QKeyEvent q(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"));
  QCoreApplication::sendEvent(view, &q);
  QKeyEvent ya(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("я"));
  QCoreApplication::sendEvent(view, &ya);
  EXPECT_EQ(keys, (std::vector<int>{'q', -1}));
}
