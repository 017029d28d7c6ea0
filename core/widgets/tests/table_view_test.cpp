/*
 * Drives the table widget over in-memory sources and checks what a user or a host program would
 * notice: cell texts, row order, filters, events, menus and the stored column layout. Many tests
 * share a fixture with a visible three-column view; they put rows into the source, act on the
 * view, then read the result back through ColumnTexts, the visible items or the inner tree's
 * model. Handlers are set before the action that should raise them, and Settle runs before widths
 * and positions are compared. The last tests build their own sources or views, because they need
 * stored settings or rows of the archive's type.
 */
#include "widgets/table_view.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QScrollBar>
#include <QHeaderView>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QVariant>

#include "archive/data_rows.h"
#include "platform/notifier.h"
#include "platform/registry.h"
#include "registry_fixture.h"
#include "table_fixture.h"
#include "test_paths.h"
#include "widgets/table_roles.h"

using mav::DVariant;
using mav::EncodeDateTime;
using mav::iRecordBase;
using mav::TmavTableView;
using namespace mavtest;

namespace {

// A shown view over its own source with a text, a number and a date-time column.
class TableViewTest : public ::testing::Test {
protected:
  // The column order fixes the indexes used by the tests: 0 is text, 1 a number, 2 a date-time.
  // The view is shown here because clicks, row rectangles and isVisible checks need a laid-out
  // widget.
  TableViewTest() {
    source = view.getDataSource();
    AddColumns(*source, {"Имя", "Число", "Время"});
    view.resize(500, 300);
    view.show();
  }
  // The time is noon on the given day of January 2024, so day must lie between 1 and 31; day 2
  // reads as "02.01.2024 12:00:00" in the default format. Tests keep the returned pointer to edit
  // cells in place or to compare it with what an event delivers.
  CellRecord* Row(const char* name, int64_t number, int day) {
    return AddRow(*source, {T(name), I(number), DVariant::DateTime(EncodeDateTime(2024, 1, day, 12, 0, 0, 0))});
  }
  // Takes a top-level row in shown order, not an index in the source. The point is the middle of
  // the cell in column 0, in the coordinates of the tree's viewport, which is where the mouse
  // events are sent.
  QPoint RowCenter(int row) {
    return view.treeView()->visualRect(view.treeView()->model()->index(row, 0)).center();
  }

  TmavTableView view;
  // Taken once in the constructor. A test that gives the view another source does not change this
  // pointer, so it then no longer names the source on show.
  mav::DVclDataSource* source = nullptr;
};

}  // namespace

TEST(TableViewProperties, ReadBackTheirDefaultsAndWhatWasSet) {
  struct Case {
    const char* name;
    // An invalid QVariant means the default is not compared; the two row colours use this and are
    // only written and read back.
    QVariant defaultValue;
    // Has to differ from the default, or a setter that does nothing would still pass.
    QVariant other;
  };
  const Case cases[] = {
      {"alternatingRowColors", true, false},
      {"frozenEnabled", false, true},
      {"drawGrid", true, false},
      {"autoResizeTreeColumn", true, false},
      {"showFilterDialog", true, false},
      {"showFiltersMenu", true, false},
      {"splitDateTime", false, true},
      {"dateTimeSplitChars", QString(" "), QString("  ")},
      {"sortingEnabled", true, false},
      {"indentation", 20, 35},
      {"isHeaderHidden", false, true},
      {"autoResizeColumnsToContents", true, false},
      {"cascadingSectionsResize", false, true},
      {"stretchLastSection", true, false},
      {"buildTreeOnlyByColumn", -1, 2},
      {"showStatusBar", true, false},
      {"RestoreColumnsPosNSize", false, true},
      {"showExportButton", true, false},
      {"TableCaption", QString(), QString("События")},
      {"separateNumericDigits", true, false},
      {"doublePrecision", 2, 5},
      {"dateTimeFormat", QString("dd.MM.yyyy hh:mm:ss"), QString("dd.MM.yy  hh:mm:ss.zzz")},
      {"baseRowColor", QVariant(), 0x00123456},
      {"alternateRowColor", QVariant(), 0x00654321},
  };
  for (const Case& c : cases) {
    // A new view for each case keeps one property's change from altering the default seen by the
    // next.
    TmavTableView view;
    if (c.defaultValue.isValid()) {
      EXPECT_EQ(view.property(c.name), c.defaultValue) << c.name;
    }
    // For a name that is not a declared property, Qt stores a dynamic property and returns false.
    // Without this check a misspelt or dropped property would still read back its value.
    ASSERT_TRUE(view.setProperty(c.name, c.other)) << c.name;
    EXPECT_EQ(view.property(c.name), c.other) << c.name;
  }
}

// Reads the inner tree and its header instead of the view's own getters, since a property can
// return what was set and still have no effect.
TEST(TableViewProperties, EachHasItsQtEffect) {
  TmavTableView view;
  QTreeView* tree = view.treeView();
  view.setAlternatingRowColors(false);
  EXPECT_FALSE(tree->alternatingRowColors());
  view.setIndentation(33);
  EXPECT_EQ(tree->indentation(), 33);
  view.setIsHeaderHidden(true);
  EXPECT_TRUE(tree->isHeaderHidden());
  view.setStretchLastSection(false);
  EXPECT_FALSE(tree->header()->stretchLastSection());
  view.setCascadingSectionsResize(true);
  EXPECT_TRUE(tree->header()->cascadingSectionResizes());
  view.setTableCaption("Журнал");
  EXPECT_EQ(tree->objectName(), "Журнал");
  // A negative precision would be meaningless; a huge one is held at 15 digits.
  view.setDoublePrecision(40);
  EXPECT_EQ(view.doublePrecision(), 15);
  // A null format brings back the default pattern instead of leaving date-times blank.
  view.setDateTimeFormat(QString());
  EXPECT_EQ(view.dateTimeFormat(), "dd.MM.yyyy hh:mm:ss");
}

// Fitting is switched off first, so the long text must leave the width as it was. Switching it on
// must then widen the column with no further change to the rows.
TEST_F(TableViewTest, GridLinesAndColumnFittingShowOnScreen) {
  view.setAutoResizeColumnsToContents(false);
  Row("a", 1, 1);
  Settle();
  const int plain = view.columnWidth(0);
  AddRow(*source, {T("очень длинное название параметра на подстанции"), I(2)});
  Settle();
  EXPECT_EQ(view.columnWidth(0), plain);
  view.setAutoResizeColumnsToContents(true);
  Settle();
  EXPECT_GT(view.columnWidth(0), plain);

  // Rows and widths stay the same between the two grabs, so the grid lines alone account for the
  // difference in pixels.
  const QImage withGrid = view.grab().toImage();
  view.setDrawGrid(false);
  EXPECT_NE(view.grab().toImage(), withGrid);
}

// The whole string is compared, so the order of the parts and the three spaces between them count
// too. The row count changes form once a filter hides something: two rows read as 2, and the
// filter "a" turns that into 1 of 2.
TEST_F(TableViewTest, StatusLineCountsRowsAndCarriesTheInfoTexts) {
  Row("a", 1, 1);
  Row("b", 2, 2);
  view.setTableShortInfo("Архив событий");
  view.setUserInfoText("обновлено");
  EXPECT_EQ(view.statusText(), "Строк: 2   Архив событий   обновлено");
  view.setColumnFilter(0, "a");
  EXPECT_EQ(view.statusText(), "Строк: 1 из 2   Архив событий   обновлено");
  view.setShowStatusBar(false);
  EXPECT_FALSE(view.findChild<QWidget*>("statusBar")->isVisible());
}

// Nothing waits between a change and the read, so the view has to follow the source at once. The
// counter follows the records' destruction: removing one gives 1, and clearing the other two gives
// 3, while the columns stay.
TEST_F(TableViewTest, RowsAddedRemovedAndClearedShowAtOnce) {
  int deleted = 0;
  CellRecord* a = AddRow(*source, {T("a"), I(1)}, &deleted);
  AddRow(*source, {T("b"), I(2)}, &deleted);
  EXPECT_EQ(ColumnTexts(view, 0), (std::vector<std::string>{"a", "b"}));
  AddRow(*source, {T("c"), I(3)}, &deleted);
  EXPECT_EQ(ColumnTexts(view, 1), (std::vector<std::string>{"1", "2", "3"}));
  source->removeRecord(a);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(ColumnTexts(view, 0), (std::vector<std::string>{"b", "c"}));
  // These are positions in the source, and they close up after a removal: the last two rows move
  // from 1 and 2 to 0 and 1.
  EXPECT_EQ(view.visibleIndexes(), (std::vector<int>{0, 1}));
  source->clear();
  EXPECT_EQ(deleted, 3);
  EXPECT_TRUE(ColumnTexts(view, 0).empty());
  EXPECT_EQ(view.columnsCount(), 3);
}

TEST_F(TableViewTest, AProgramsOwnCellsComeFromItsSource) {
  // A source that answers the cells its rows leave to it, as the archive views do.
  class NamesSource : public mav::DVclDataSource {
  public:
    NamesSource() : DVclDataSource(true) {}
    // Only the display role gets text. Other roles get an empty value, so the name cannot turn up
    // as, say, a check state or a colour.
    void recordData(const iRecordBase* record, int column, DVariant& value, int role) override {
      value = role == mav::RoleDisplay ? DVariant::Text("имя " + std::to_string(column)) : DVariant();
    }
  } names;
  class Asking : public mav::VRecord {
  public:
    // Hands each cell back to the source, so a read goes from the view to the record, on to
    // dataSourceValue and from there to recordData above.
    DVariant get(int column, int role) const override { return dataSourceValue(column, role); }
  };
  // The source is a local object and is destroyed before the fixture's view, which therefore must
  // not rely on it after the test body ends.
  view.setDataSource(&names);
  names.addColumn("c");
  names.addRecord(new Asking, 0);
  EXPECT_EQ(ColumnTexts(view, 0), std::vector<std::string>{"имя 0"});
}

// The values are picked so that a plain text sort would fail. As text the numbers would come out
// 10, 100, 9, and a case-sensitive descending sort would put the capital "C" last instead of
// first.
TEST_F(TableViewTest, SortingComparesTypedValues) {
  Row("b", 10, 10);
  Row("C", 9, 2);
  Row("a", 100, 20);
  view.sortByColumn(1, Qt::AscendingOrder);
  EXPECT_EQ(ColumnTexts(view, 1), (std::vector<std::string>{"9", "10", "100"}));
  view.sortByColumn(2, Qt::AscendingOrder);
  EXPECT_EQ(ColumnTexts(view, 2), (std::vector<std::string>{"02.01.2024 12:00:00", "10.01.2024 12:00:00", "20.01.2024 12:00:00"}));
  view.sortByColumn(0, Qt::DescendingOrder);
  EXPECT_EQ(ColumnTexts(view, 0), (std::vector<std::string>{"C", "b", "a"}));
  EXPECT_EQ(view.sortColumn(), 0);
  EXPECT_EQ(view.sortOrder(), Qt::DescendingOrder);
  // New rows take their sorted place.
  Row("B", 0, 1);
  // "b" and "B" compare equal when case is ignored, so the row added later stands after the
  // earlier one.
  EXPECT_EQ(ColumnTexts(view, 0), (std::vector<std::string>{"C", "b", "B", "a"}));
  // Column -1 lifts the sort and brings back the order of the source, with the late row at its
  // end.
  view.sortByColumn(-1, Qt::AscendingOrder);
  EXPECT_EQ(ColumnTexts(view, 0), (std::vector<std::string>{"b", "C", "a", "B"}));
  EXPECT_EQ(view.sortColumn(), -1);
}

// A sort after the rows changed reads their new values, whether the rows were refreshed, edited
// or added.
TEST_F(TableViewTest, ASortedViewFollowsTheRowsNewValues) {
  CellRecord* b = Row("b", 10, 10);
  CellRecord* c = Row("c", 9, 2);
  CellRecord* a = Row("a", 100, 20);
  view.sortByColumn(1, Qt::AscendingOrder);
  ASSERT_EQ(ColumnTexts(view, 0), (std::vector<std::string>{"c", "b", "a"}));
  a->Cells[1] = I(1);
  c->Cells[1] = I(50);
  // The numbers are now 1 for a, 10 for b and 50 for c. Editing Cells tells the view nothing, so
  // the refresh is what brings about the new order.
  source->refresh();
  EXPECT_EQ(ColumnTexts(view, 0), (std::vector<std::string>{"a", "b", "c"}));
  b->Cells[1] = I(70);
  // An empty update pair is enough to make the view sort again: b now holds 70 and moves behind c
  // with 50.
  source->beginUpdate();
  source->endUpdate();
  EXPECT_EQ(ColumnTexts(view, 0), (std::vector<std::string>{"a", "c", "b"}));
  // 60 falls between 50 and 70, so the new row has to land third, which it can only do if the
  // edited values were read.
  Row("d", 60, 1);
  EXPECT_EQ(ColumnTexts(view, 0), (std::vector<std::string>{"a", "c", "d", "b"}));
}

// Filters on several columns must all match. "alp" ignores case, ">=50" compares as a number and
// so keeps 100 but drops 10, and a bare date matches a date-time at noon of that day. Setting an
// empty text lifts the filter of one column.
TEST_F(TableViewTest, FiltersPerColumnAndTheirReset) {
  Row("alpha", 10, 2);
  Row("beta", 9, 3);
  Row("ALPHABET", 100, 2);
  view.setColumnFilter(0, "alp");
  EXPECT_EQ(ColumnTexts(view, 0), (std::vector<std::string>{"alpha", "ALPHABET"}));
  view.setColumnFilter(1, ">=50");
  EXPECT_EQ(ColumnTexts(view, 0), std::vector<std::string>{"ALPHABET"});
  EXPECT_EQ(view.columnFilter(1), ">=50");
  view.setColumnFilter(1, {});
  view.setColumnFilter(2, "02.01.2024");
  EXPECT_EQ(ColumnTexts(view, 0), (std::vector<std::string>{"alpha", "ALPHABET"}));
  // Rows that come later are filtered as well.
  Row("alpine", 1, 5);
  // The new row matches "alp" but lies on day 5, so the date filter hides it and the count stays
  // at 2 until the reset shows all four.
  EXPECT_EQ(view.visibleItems().size(), 2u);
  view.filterReset();
  EXPECT_EQ(view.visibleItems().size(), 4u);
  EXPECT_EQ(view.columnFilter(0), "");
}

TEST_F(TableViewTest, EventsWithoutHandlersLeaveTheArgumentsAlone) {
  CellRecord* row = Row("a", 1, 1);
  // Both starting values are tried, since a call that forced the flag to true or to false would
  // pass with just one of them.
  for (bool initial : {true, false}) {
    bool process = initial;
    view._ext_OnItemClick(Qt::LeftButton, row, process);
    EXPECT_EQ(process, initial);
    view._ext_OnItemDoubleClick(Qt::LeftButton, row, process);
    EXPECT_EQ(process, initial);
  }
  int order = 1;
  bool canProcess = false, useCache = false;
  view._ext_BeforeSort(0, order, canProcess, useCache);
  EXPECT_EQ(order, 1);
  EXPECT_FALSE(canProcess);
  EXPECT_FALSE(useCache);
  // Without a handler a click is processed: the row becomes current.
  QTest::mouseClick(view.treeView()->viewport(), Qt::LeftButton, {}, RowCenter(0));
  EXPECT_EQ(view.currentItem(), row);
}

TEST_F(TableViewTest, ClickEventsCanKeepTheClickFromTheTable) {
  CellRecord* first = Row("a", 1, 1);
  CellRecord* second = Row("b", 2, 2);
  std::vector<std::pair<int, iRecordBase*>> clicks;
  std::vector<iRecordBase*> selects;
  bool allow = false;
  view.OnItemClick = [&](TmavTableView* sender, int button, iRecordBase* item, bool& processClick) {
    EXPECT_EQ(sender, &view);
    // The flag arrives as true, so a handler that leaves it alone lets the click through. Setting
    // it to false stops the row from becoming current and keeps OnItemSelect silent.
    EXPECT_TRUE(processClick);
    clicks.emplace_back(button, item);
    processClick = allow;
  };
  view.OnItemSelect = [&](TmavTableView*, iRecordBase* item) { selects.push_back(item); };
  QTest::mouseClick(view.treeView()->viewport(), Qt::LeftButton, {}, RowCenter(1));
  EXPECT_EQ(view.currentItem(), nullptr);
  EXPECT_TRUE(selects.empty());
  allow = true;
  QTest::mouseClick(view.treeView()->viewport(), Qt::LeftButton, {}, RowCenter(1));
  EXPECT_EQ(view.currentItem(), second);
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[1], (std::pair<int, iRecordBase*>{Qt::LeftButton, second}));
  EXPECT_EQ(selects, std::vector<iRecordBase*>{second});
  // A change of the current row made from code raises OnItemSelect as a click does.
  view.setCurrentItem(first);
  EXPECT_EQ(selects.back(), first);
  // Below the rows the item is null.
  QTest::mouseClick(view.treeView()->viewport(), Qt::RightButton, {}, QPoint(5, view.treeView()->viewport()->height() - 3));
  EXPECT_EQ(clicks.back(), (std::pair<int, iRecordBase*>{Qt::RightButton, nullptr}));

  int doubles = 0;
  view.OnItemDoubleClick = [&](TmavTableView*, int button, iRecordBase* item, bool& processClick) {
    EXPECT_EQ(item, first);
    ++doubles;
  };
  QTest::mouseDClick(view.treeView()->viewport(), Qt::LeftButton, {}, RowCenter(0));
  EXPECT_EQ(doubles, 1);
}

TEST_F(TableViewTest, BeforeSortCanStopOrTurnASort) {
  Row("b", 10, 1);
  Row("a", 9, 2);
  Row("c", 100, 3);
  QHeaderView* header = view.treeView()->header();
  // Clicks the middle of a section, because a press near its border would start a column resize
  // instead of a sort. The section is a logical index, turned into a position in the header's
  // viewport.
  const auto clickHeader = [&](int section) {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2));
  };
  std::vector<std::pair<int, int>> asked;
  bool allow = false;
  view.BeforeSort = [&](TmavTableView*, int column, int& order, bool& canProcess, bool& useCache) {
    EXPECT_TRUE(canProcess);
    EXPECT_TRUE(useCache);
    asked.emplace_back(column, order);
    canProcess = allow;
  };
  clickHeader(1);
  EXPECT_EQ(view.sortColumn(), -1);
  EXPECT_EQ(ColumnTexts(view, 0), (std::vector<std::string>{"b", "a", "c"}));
  allow = true;
  clickHeader(1);
  EXPECT_EQ(ColumnTexts(view, 0), (std::vector<std::string>{"a", "b", "c"}));
  clickHeader(1);
  EXPECT_EQ(ColumnTexts(view, 0), (std::vector<std::string>{"c", "b", "a"}));
  // In the pairs 0 is ascending and 1 descending. The refused click leaves no trace, so the second
  // click asks for ascending again, and only the third, on a column already sorted, asks for
  // descending.
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{1, 0}, {1, 0}, {1, 1}}));
  // The handler may turn the order, and sort without the value cache.
  view.BeforeSort = [&](TmavTableView*, int, int& order, bool&, bool& useCache) {
    // The order is passed by reference, and the value left here is the one the table sorts by:
    // column 0 comes out as c, b, a.
    order = Qt::DescendingOrder;
    useCache = false;
  };
  clickHeader(0);
  EXPECT_EQ(ColumnTexts(view, 0), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(view.sortColumn(), 0);
  // With sorting off a header click does nothing.
  view.setSortingEnabled(false);
  clickHeader(1);
  EXPECT_EQ(view.sortColumn(), 0);
}

TEST_F(TableViewTest, CheckBoxClicksAndExpandsRaiseTheirEvents) {
  CellRecord* row = Row("a", 1, 1);
  // Only this row gets a check box, and only in column 1; the flags of column 0 must not offer
  // one.
  row->CheckColumn = 1;
  Row("a", 2, 2);
  std::vector<std::tuple<iRecordBase*, int, int, bool>> changes;
  view.OnDataChanged = [&](TmavTableView*, iRecordBase* item, int col, int role, bool unused) {
    changes.emplace_back(item, col, role, unused);
    // The handler itself changes the row's state. The read of the check role further down sees
    // this change, so without it the box would have nothing new to show.
    row->Checked = !row->Checked;
  };
  QAbstractItemModel* model = view.treeView()->model();
  EXPECT_TRUE(model->flags(model->index(0, 1)) & Qt::ItemIsUserCheckable);
  EXPECT_FALSE(model->flags(model->index(0, 0)) & Qt::ItemIsUserCheckable);
  ASSERT_TRUE(model->setData(model->index(0, 1), Qt::Checked, Qt::CheckStateRole));
  // Role 10 is Qt::CheckStateRole, and the event carries the column of the box along with the
  // record.
  EXPECT_EQ(changes, (std::vector<std::tuple<iRecordBase*, int, int, bool>>{{row, 1, 10, false}}));
  EXPECT_EQ(model->data(model->index(0, 1), Qt::CheckStateRole).toInt(), Qt::Checked);

  std::vector<std::pair<iRecordBase*, bool>> expands;
  view.OnExpandStateChanged = [&](TmavTableView*, iRecordBase* item, bool is_expand) { expands.emplace_back(item, is_expand); };
  ASSERT_TRUE(view.setTreeModeColumn(0));
  view.setItemExpanded(row, true);
  EXPECT_TRUE(view.isItemExpanded(row));
  view.setItemExpanded(row, false);
  EXPECT_FALSE(view.isItemExpanded(row));
  // Both rows hold "a" and share one group. Expanding a row in tree mode opens its group, which
  // has no record of its own, so the event delivers a null item.
  EXPECT_EQ(expands, (std::vector<std::pair<iRecordBase*, bool>>{{nullptr, true}, {nullptr, false}}));
}

TEST_F(TableViewTest, TreeModeGroupsRowsByAColumn) {
  CellRecord* pump = Row("насос", 1, 1);
  Row("задвижка", 2, 2);
  Row("насос", 3, 3);
  std::vector<std::string> log;
  view.BeforeTreeModeChanged = [&](TmavTableView*, bool toTree) { log.push_back(toTree ? "before tree" : "before table"); };
  view.AfterTreeModeChanged = [&](TmavTableView*, bool toTree) { log.push_back(toTree ? "after tree" : "after table"); };
  ASSERT_TRUE(view.setTreeModeColumn(0));
  EXPECT_EQ(view.treeModeColumn(), 0);
  QAbstractItemModel* model = view.treeView()->model();
  ASSERT_EQ(model->rowCount(), 2);
  // Groups are ordered by their text, not by first appearance, and the number in brackets counts
  // the rows inside.
  EXPECT_EQ(model->data(model->index(0, 0)).toString(), "задвижка (1)");
  EXPECT_EQ(model->data(model->index(1, 0)).toString(), "насос (2)");
  EXPECT_EQ(model->rowCount(model->index(1, 0)), 2);
  // Source positions listed in group order: the single row of the first group is number 1,
  // followed by 0 and 2 from the second group.
  EXPECT_EQ(view.visibleIndexes(), (std::vector<int>{1, 0, 2}));

  view.expandToItem(pump, true);
  EXPECT_TRUE(view.isItemExpanded(pump));
  // A row that comes later joins its group; the open group stays open.
  Row("насос", 4, 4);
  EXPECT_EQ(model->data(model->index(1, 0)).toString(), "насос (3)");
  EXPECT_TRUE(view.isItemExpanded(pump));
  view.setCurrentItem(pump);
  EXPECT_EQ(view.currentItem(), pump);
  view.collapseAll();
  EXPECT_FALSE(view.isItemExpanded(pump));

  // Split date-times move the columns; the grouping stays with its column.
  view.setTreeModeColumn(1);
  // Splitting adds a column after the date, so the index of a later column changes while the one
  // grouped here keeps its place.
  view.setSplitDateTime(true);
  EXPECT_EQ(model->data(model->index(0, 0)).toString(), "1 (1)");
  view.setSplitDateTime(false);
  view.setTreeModeColumn(2);
  view.setSplitDateTime(true);
  // With the split on, the date part alone makes the group text. The four rows lie on days 1 to 4,
  // which gives four groups of one row each.
  EXPECT_EQ(model->rowCount(), 4);
  EXPECT_EQ(model->data(model->index(0, 0)).toString(), "01.01.2024 (1)");
  view.setSplitDateTime(false);
  ASSERT_TRUE(view.setTreeModeColumn(0));

  // Only the allowed column may group.
  view.setBuildTreeOnlyByColumn(1);
  EXPECT_EQ(view.treeModeColumn(), 1);
  EXPECT_FALSE(view.setTreeModeColumn(0));
  ASSERT_TRUE(view.setTreeModeColumn(-1));
  EXPECT_EQ(view.treeView()->model()->rowCount(), 4);
  // Six mode changes write two entries each: columns 0, 1, 2 and 0 again, the forced move to 1,
  // and the return to the table. Switching the date split and the refused call add nothing.
  EXPECT_EQ(log.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 2), (std::vector<std::string>{"before tree", "after tree"}));
  EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()), (std::vector<std::string>{"before table", "after table"}));
}

TEST_F(TableViewTest, MenusWithItemsSeparatorsAndHiddenItems) {
  CellRecord* row = Row("a", 1, 1);
  // The first argument is the place in the menu. 0 inserts at the front, while -1 and the too
  // large 99 both append, so the last call puts its item before the first one.
  const int a = view.addMenuItem(0, "Квитировать");
  const int separator = view.addMenuSeparator(-1);
  const int b = view.addMenuItem(99, "Свойства");
  const int c = view.addMenuItem(0, "Обновить");
  // Separators take an id from the same range as the items, so one can be addressed without
  // hitting an item.
  EXPECT_EQ(std::set<int>({a, separator, b, c}).size(), 4u);
  auto* menu = view.findChild<QMenu*>("itemMenu");
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> texts;
  for (QAction* action : menu->actions()) texts.push_back(action->isSeparator() ? "-" : action->text().toStdString());
  EXPECT_EQ(texts, (std::vector<std::string>{"Обновить", "Квитировать", "-", "Свойства"}));

  view.setMenuItemHidden(b, true);
  EXPECT_FALSE(menu->actions()[3]->isVisible());
  EXPECT_TRUE(menu->actions()[0]->isVisible());

  std::vector<std::tuple<iRecordBase*, int, int>> clicks;
  view.OnCustomMenuItemClick = [&](TmavTableView*, iRecordBase* item, int id, int button) { clicks.emplace_back(item, id, button); };
  // The signal stands in for a real right click and takes viewport coordinates. It returns while
  // the menu is open, which lets the test trigger an entry next.
  emit view.treeView()->customContextMenuRequested(RowCenter(0));
  EXPECT_TRUE(menu->isVisible());
  menu->actions()[1]->trigger();
  menu->hide();
  // The event names the item by the id from addMenuItem, not by its place in the menu, which is 1
  // here.
  EXPECT_EQ(clicks, (std::vector<std::tuple<iRecordBase*, int, int>>{{row, a, int(Qt::RightButton)}}));

  // With every item hidden no menu opens.
  view.hideAllMenuItems(true);
  emit view.treeView()->customContextMenuRequested(RowCenter(0));
  EXPECT_FALSE(menu->isVisible());
  // Showing everything again also brings back the item that had been hidden on its own before.
  view.hideAllMenuItems(false);
  EXPECT_TRUE(menu->actions()[3]->isVisible());
}

TEST_F(TableViewTest, HeaderMenuOffersFiltersGroupingAndColumns) {
  Row("a", 1, 1);
  const auto headerMenu = [&](int column) {
    QHeaderView* header = view.treeView()->header();
    // The point lies 5 pixels inside the section, and its x coordinate decides which column the
    // menu is for.
    emit header->customContextMenuRequested(QPoint(header->sectionViewportPosition(column) + 5, 5));
    std::vector<std::string> texts;
    for (QMenu* menu : view.findChildren<QMenu*>("headerMenu")) {
      for (QAction* action : menu->actions())
        if (!action->isSeparator()) texts.push_back(action->text().toStdString());
      menu->close();
      // Each menu is removed once its texts are read; otherwise the next call would find it again
      // by name and mix two sets of entries.
      delete menu;
    }
    return texts;
  };
  EXPECT_EQ(headerMenu(1), (std::vector<std::string>{"Фильтр…", "Группировать по столбцу", "Столбцы…"}));
  view.setColumnFilter(1, ">0");
  // The entries that lift filters appear only while a filter is set, and the first of them quotes
  // the column caption and the filter text.
  EXPECT_EQ(headerMenu(1), (std::vector<std::string>{"Фильтр…", "Снять фильтр «Число»: >0", "Снять все фильтры",
                                                     "Группировать по столбцу", "Столбцы…"}));
  view.setShowFilterDialog(false);
  view.setShowFiltersMenu(false);
  // Grouping is now allowed by column 2 alone, so the menu of column 1 loses that entry as well
  // and keeps just the columns dialog.
  view.setBuildTreeOnlyByColumn(2);
  EXPECT_EQ(headerMenu(1), std::vector<std::string>{"Столбцы…"});
  view.setTreeModeColumn(2);
  EXPECT_EQ(headerMenu(2), (std::vector<std::string>{"Без группировки", "Столбцы…"}));
}

TEST_F(TableViewTest, RefreshReadsTheCellsAgain) {
  CellRecord* low = Row("a", 1, 1);
  Row("b", 5, 1);
  view.sortByColumn(1, Qt::AscendingOrder);
  view.setColumnFilter(1, "<10");
  low->Cells[1] = I(7);
  // Cells are read as they are drawn; the order and the filters wait for the refresh.
  EXPECT_EQ(ColumnTexts(view, 1), (std::vector<std::string>{"7", "5"}));
  source->refresh();
  EXPECT_EQ(ColumnTexts(view, 1), (std::vector<std::string>{"5", "7"}));
  // 70 no longer passes "<10", so the refresh has to apply the filter again and not just the
  // order.
  low->Cells[1] = I(70);
  source->refresh();
  EXPECT_EQ(ColumnTexts(view, 1), std::vector<std::string>{"5"});
}

TEST_F(TableViewTest, ColumnsHideResizeAndShowInTheColumnDialog) {
  Row("a", 1, 1);
  view.setColumnHidden(1, true);
  EXPECT_TRUE(view.columnIsHidden(1));
  EXPECT_TRUE(view.treeView()->isColumnHidden(1));
  // Hidden through the source as well.
  source->setColumnHidden(1, false);
  EXPECT_FALSE(view.columnIsHidden(1));
  view.setColumnWidth(0, 77);
  EXPECT_EQ(view.columnWidth(0), 77);
  view.setColumnResizeMode(2, QHeaderView::Fixed);
  EXPECT_EQ(view.columnResizeMode(2), QHeaderView::Fixed);
  // 42 is no QHeaderView resize mode; such a value is ignored and the earlier mode stays.
  view.setColumnResizeMode(2, 42);
  EXPECT_EQ(view.columnResizeMode(2), QHeaderView::Fixed);

  // The dialog is handed out without being run, so the test can work its controls directly. List
  // entries stand in column order, one for each column.
  QDialog* dialog = view.createColumnsDialog();
  auto* list = dialog->findChild<QListWidget*>("columns");
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->item(2)->text(), "Время");
  EXPECT_NE(dialog->findChild<QPushButton*>("exportButton"), nullptr);
  list->item(2)->setCheckState(Qt::Unchecked);
  // Pressing OK puts the unticked entry into effect, and the check below reads it from the view.
  dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  EXPECT_TRUE(view.columnIsHidden(2));

  view.setShowExportButton(false);
  QDialog* plain = view.createColumnsDialog();
  EXPECT_EQ(plain->findChild<QPushButton*>("exportButton"), nullptr);
  plain->close();
}

TEST_F(TableViewTest, ArrowKeysStayWithTheTable) {
  // A parent that records every key that reaches it.
  class Recorder : public QWidget {
  public:
    std::vector<int> keys;

  protected:
    // Qt passes a key event on to the parent widget when the child ignores it, so what lands here
    // is what the table did not take.
    void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
  } parent;
  auto* inner = new TmavTableView(&parent);
  inner->getDataSource()->addColumn("a");
  for (int i = 0; i < 3; ++i) AddRow(*inner->getDataSource(), {I(i)});
  parent.resize(300, 200);
  inner->resize(300, 200);
  parent.show();
  inner->treeView()->setFocus();
  inner->setCurrentItem(inner->getDataSource()->recordAt(0));
  // Up on the first row, Left, Right and the last two Downs have nowhere to move, and those are
  // the presses that could slip through to the parent. Three rows need only two Downs, so the
  // current row ends at 2.
  for (int key : {Qt::Key_Up, Qt::Key_Left, Qt::Key_Right, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down})
    QTest::keyClick(inner->treeView(), static_cast<Qt::Key>(key));
  EXPECT_TRUE(parent.keys.empty());
  EXPECT_EQ(inner->currentItem(), inner->getDataSource()->recordAt(2));
  // Other keys still travel on.
  QTest::keyClick(inner->treeView(), Qt::Key_F5);
  EXPECT_EQ(parent.keys, std::vector<int>{Qt::Key_F5});

  // A key handler can take a key from the table.
  inner->OnKeyDown = [](TmavTableView*, int& key, Qt::KeyboardModifiers) {
    // Setting the key to 0 uses it up: the Up press below would otherwise move the current row
    // from 2 to 1.
    if (key == Qt::Key_Up) key = 0;
  };
  QTest::keyClick(inner->treeView(), Qt::Key_Up);
  EXPECT_EQ(inner->currentItem(), inner->getDataSource()->recordAt(2));
}

// The key is compared with case, and a null key is answered with false. An empty object name still
// counts as an answer: the call succeeds and yields an empty string. A failed integer query leaves
// the caller's variable as it was, here at 5.
TEST_F(TableViewTest, NameParameterAnswersOnlyTheExactKey) {
  view.setObjectName("eventsTable");
  const char* value = nullptr;
  ASSERT_TRUE(view._ext_getStrParam("Name", &value));
  EXPECT_STREQ(value, "eventsTable");
  EXPECT_FALSE(view._ext_getStrParam("name", &value));
  EXPECT_FALSE(view._ext_getStrParam(nullptr, &value));
  view.setObjectName(QString());
  ASSERT_TRUE(view._ext_getStrParam("Name", &value));
  EXPECT_STREQ(value, "");
  int number = 5;
  EXPECT_FALSE(view._ext_getIntParam("Name", &number));
  EXPECT_EQ(number, 5);
  EXPECT_EQ(view._ext_version(), 4);
}

TEST_F(TableViewTest, SavePositionAndRestoreIt) {
  for (int i = 0; i < 50; ++i) Row("r", i, 1);
  view.setCurrentItem(source->recordAt(30));
  view.scrollVBy(0, 20, 0);
  // Stored as measured, not as a fixed number, because making row 30 current may already have
  // scrolled the view.
  const int scrolled = view.treeView()->verticalScrollBar()->value();
  EXPECT_GT(scrolled, 0);
  // Called on the source, although the current row and the scroll position belong to the view.
  // Both are then moved elsewhere, so the restore has to bring back the two of them.
  source->savePosition();
  view.setCurrentItem(source->recordAt(1));
  view.scrollVBy(1, 5, 1);
  EXPECT_EQ(view.treeView()->verticalScrollBar()->value(), 0);
  source->restorePosition();
  EXPECT_EQ(view.currentItem(), source->recordAt(30));
  EXPECT_EQ(view.treeView()->verticalScrollBar()->value(), scrolled);
}

TEST(TableViewColumns, OrderAndWidthsAreKeptPerCaption) {
  TempDir dir;
  // Set before the first view exists, because layouts are read and written through the registry.
  // The directory is declared earlier and so outlives the variable that names it.
  ScopedEnv registry("MAV_REGISTRY_DIR", dir.path().c_str());
  mav::SetApplicationTitle("Просмотр");
  // Caption and restore flag come before the columns: the caption is part of the key, and a stored
  // width can only be applied to columns that arrive once restoring is on.
  const auto makeView = [] {
    auto view = std::make_unique<TmavTableView>();
    view->setTableCaption("События");
    view->setRestoreColumnsPosNSize(true);
    AddColumns(*view->getDataSource(), {"a", "b", "c"});
    return view;
  };
  {
    // The inner block destroys this view, and the stored layout is looked up only afterwards. A
    // second view alive at the same time would not show that the values went through the registry.
    auto view = makeView();
    view->setColumnWidth(1, 133);
    view->treeView()->header()->moveSection(2, 0);
  }
  auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser, "Software\\MAV\\ArcProgram\\Просмотр\\События");
  ASSERT_TRUE(key);
  // Moving section 2 to the front gives the visual order c, a, b, written as the logical indexes
  // 2, 0, 1.
  EXPECT_EQ(key->ReadString("ColumnsOrder"), "2,0,1");
  auto view = makeView();
  EXPECT_EQ(view->columnWidth(1), 133);
  EXPECT_EQ(view->treeView()->header()->logicalIndex(0), 2);
  // Another caption starts plain.
  TmavTableView other;
  other.setTableCaption("Другая");
  other.setRestoreColumnsPosNSize(true);
  AddColumns(*other.getDataSource(), {"a", "b", "c"});
  EXPECT_EQ(other.treeView()->header()->logicalIndex(0), 0);
  // The title is shared by the whole process and is part of the key path, so it is reset for the
  // tests that follow.
  mav::SetApplicationTitle("");
}

TEST_F(TableViewTest, FrozenColumnStaysInPlace) {
  for (int i = 0; i < 5; ++i) AddRow(*source, {T("длинное имя параметра"), I(i), DVariant::DateTime(45000 + i)});
  // Fitting would undo the fixed widths. Three columns of 300 pixels need 900 in a view 500 wide,
  // which gives the horizontal scroll bar a range to move in.
  view.setAutoResizeColumnsToContents(false);
  for (int column = 0; column < 3; ++column) view.setColumnWidth(column, 300);
  view.setFrozenEnabled(true);
  Settle();
  auto* frozen = view.findChild<QTreeView*>("frozenColumn");
  ASSERT_NE(frozen, nullptr);
  EXPECT_TRUE(frozen->isVisible());
  EXPECT_EQ(frozen->width(), 300);
  EXPECT_FALSE(frozen->isColumnHidden(0));
  EXPECT_TRUE(frozen->isColumnHidden(1));
  // Its rows lie on the table's rows: no frame of its own shifts them or crosses the last one.
  QTreeView* tree = view.treeView();
  for (int row = 0; row < 5; ++row) {
    const QRect own = frozen->visualRect(frozen->model()->index(row, 0));
    const QRect table = tree->visualRect(tree->model()->index(row, 0));
    // The two rectangles belong to different viewports, so both are mapped to the view before
    // their heights are compared.
    EXPECT_EQ(frozen->viewport()->mapTo(&view, own.topLeft()).y(), tree->viewport()->mapTo(&view, table.topLeft()).y())
        << row;
  }
  EXPECT_EQ(frozen->frameWidth(), 0);
  view.scrollHBy(1, 2, 0);
  EXPECT_GT(view.treeView()->horizontalScrollBar()->value(), 0);
  // After the scroll the frozen column still starts right inside the tree's frame, at its left
  // edge.
  EXPECT_EQ(frozen->x(), view.treeView()->frameWidth());
  // Switching the feature off hides the extra tree and keeps the object, so the pointer found
  // above is still used below.
  view.setFrozenEnabled(false);
  EXPECT_FALSE(frozen->isVisible());
}

TEST(TableViewShot, AFilledTableOfArchiveRows) {
  // Events as an archive view shows them: names and states come from its source.
  class EventsSource : public mav::DVclDataSource {
  public:
    EventsSource() : DVclDataSource(true) {}
    void recordData(const iRecordBase* record, int column, DVariant& value, int role) override {
      // Cleared first, so another role, a record of a different type or an unlisted column leaves
      // the cell empty and not with an old value.
      value.clear();
      if (role != mav::RoleDisplay) return;
      const auto* row = dynamic_cast<const mavArc::TmavArcEventDataRow*>(record);
      if (!row) return;
      static const char* names[] = {"Насос 1: авария", "Задвижка 3: открыта", "Ввод 2: напряжение"};
      switch (column) {
        case 2: value = DVariant::Text(names[row->IdPar % 3]); break;
        case 3: value = DVariant::Text("PLC1:" + std::to_string(100 + row->IdPar)); break;
        case 6: value = DVariant::Text("Иванов"); break;
        case 8: value = DVariant::Text(row->Quality.IsBitAlarmed() ? "Авария" : "Норма"); break;
        case 9: value = DVariant::Text(row->Value ? "Включено" : "Отключено"); break;
        // Columns not listed get no text here. The time in column 0 is one of them; its text
        // checked below comes from the row itself.
        default: break;
      }
    }
  } events;
  TmavTableView view;
  view.setDataSource(&events);
  // The column numbers in the switch above follow the order of this caption list, so a change to
  // the list has to be matched there.
  for (const char* caption : mavArc::mavArcCaptionsEvent) events.addColumn(caption);
  view.setDateTimeFormat("dd.MM.yy  hh:mm:ss.zzz");
  events.beginUpdate();
  for (int i = 0; i < 12; ++i) {
    mavArc::TmavOPCQuality quality;
    if (i % 4 == 1) quality.SetBitAlarmed(true);
    // The remainders keep minutes and seconds below 60, and the times rise with i: row 0 is
    // 08:00:00.000, row 11 is 11:17:23.407.
    const mav::TDateTime time = EncodeDateTime(2024, 5, 17, 8 + i / 3, (i * 7) % 60, (i * 13) % 60, i * 37);
    // The added 1.0 / 86400 is one second, as a date-time counts in days.
    events.addRecord(new mavArc::TmavArcEventDataRow(i + 1, i, time, i % 2, (i + 1) % 2, (i + 1) % 2, quality,
                                                     time + 1.0 / 86400, mavArc::ClientIdPrevValueKnown),
                     0);
  }
  events.endUpdate();
  view.setTableShortInfo("События: Подстанция 1");
  view.resize(1100, 380);
  view.show();
  Settle();
  const QImage shot = view.grab().toImage();
  const std::string file = std::string(MAV_WIDGETS_SHOT_DIR) + "/table_view.png";
  // QImage::save does not create folders, so the directory for the pictures must exist or the test
  // stops here.
  ASSERT_TRUE(shot.save(QString::fromStdString(file)));
  EXPECT_EQ(view.visibleItems().size(), 12u);
  // Time, name and state texts reached the cells.
  EXPECT_EQ(ColumnTexts(view, 0).front(), "17.05.24  08:00:00.000");
  EXPECT_EQ(ColumnTexts(view, 2)[1], "Задвижка 3: открыта");

  // Grouped by the parameter, with the first column frozen.
  ASSERT_TRUE(view.setTreeModeColumn(2));
  view.expandAll();
  view.setFrozenEnabled(true);
  Settle();
  ASSERT_TRUE(view.grab().toImage().save(QString::fromStdString(std::string(MAV_WIDGETS_SHOT_DIR) + "/table_view_tree.png")));
  // Parameter numbers run from 0 to 11 and pick a name by their remainder by 3. Rows 2, 5, 8 and
  // 11 share this name, hence the 4, and its group comes first by text.
  EXPECT_EQ(ColumnTexts(view, 0).front(), "Ввод 2: напряжение (4)");
}
