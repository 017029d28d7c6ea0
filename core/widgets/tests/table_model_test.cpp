/*
 * Tests the layer under the table view without a view: how two cell values compare, how a column
 * filter matches a value, and how the model presents a source. The fixture binds a model to a
 * source; rows and columns then go in through the source, and the results are read from the model.
 * Record deletions and model signals are counted where lifetime or batching matters.
 */
#include "widgets/table_model.h"

#include <gtest/gtest.h>

#include "table_fixture.h"
#include "widgets/table_proxies.h"

using mav::CompareTableValues;
using mav::DVariant;
using mav::EncodeDateTime;
using mav::TmavColumnFilter;
using mav::TmavTableModel;
using namespace mavtest;

TEST(TableValues, CompareByKindThenByValue) {
  const DVariant day = DVariant::DateTime(EncodeDateTime(2024, 1, 2, 10, 0, 0, 0));
  struct Case {
    DVariant a, b;
    int expected;
  };
  // Values of different kinds order by kind alone: null, numbers, date-times, texts. Integers and
  // reals count as one kind. NaN needs a fixed place because plain comparisons with it are all
  // false, which would leave a sort without a consistent order. The value 4294967295 would turn
  // into -1 if cut to 32 signed bits and would then sort below 1.
  const Case cases[] = {
      {I(9), I(10), -1},                 // as text "10" would sort first
      {I(100), D(99.5), 1},              // integers and reals by value
      {D(-1.5), I(-1), -1},
      {I(5), I(5), 0},
      {DVariant::Int(4294967295LL), I(1), 1},  // a 32-bit counter keeps its value
      {D(std::nan("")), D(-1e300), -1},  // NaN before every number
      {day, DVariant::DateTime(EncodeDateTime(2023, 12, 10, 10, 0, 0, 0)), 1},
      {day, DVariant::DateTime(day.toDateTime() + 0.4 / 86400000.0), 0},  // under 1 ms apart
      {T("a"), T("B"), -1},              // Latin letters fold; plain comparison puts "B" first
      {T("b"), T("C"), -1},
      {T("Бета"), T("гамма"), -1},
      {T("z"), T("а"), -1},              // Latin before Cyrillic
      {DVariant(), I(0), -1},            // null first
      {I(1), day, -1},                   // numbers, date-times, texts
      {day, T("0"), -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareTableValues(c.a, c.b), c.expected) << c.a.describe() << " vs " << c.b.describe();
    // Swapping the sides must flip the sign, since a sort may ask for a pair in either order.
    EXPECT_EQ(CompareTableValues(c.b, c.a), -c.expected) << c.b.describe() << " vs " << c.a.describe();
  }
}

TEST(TableValues, ColumnFiltersCompareTypedValues) {
  const QString format = "dd.MM.yyyy hh:mm:ss";
  const DVariant noon = DVariant::DateTime(EncodeDateTime(2024, 1, 2, 12, 0, 0, 0));
  struct Case {
    const char* filter;
    DVariant value;
    bool matches;
  };
  // The cell's kind decides how the filter text is read. A bare word on a text means "contains",
  // while a bare number on a number means "equals". Numbers may use a decimal comma and spaces
  // between thousands. An operand that can't be read as the cell's kind matches nothing, as with
  // "abc" on 1. A date without a time stands for the whole day, so noon on 2 January is not before
  // "02.01.2024" but does satisfy ">=02.01.2024".
  const Case cases[] = {
      {"", T("anything"), true},
      {"alp", T("ALPHA"), true},
      {"ALP", T("beta"), false},
      {"насос", T("Насос 1"), false},  // only Latin letters fold, as in every text key
      {"= Beta", T("beta"), true},
      {"<> beta", T("BETA"), false},
      {">b", T("C"), true},
      {"10", I(10), true},
      {"10", D(10.0), true},
      {"10", I(100), false},  // no substring match on the shown "100"
      {">=10", I(9), false},
      {">=10", I(100), true},
      {"<2,5", D(2.25), true},
      {"1 000", I(1000), true},
      {"abc", I(1), false},
      {"02.01.2024", noon, true},  // a date alone matches the whole day
      {"03.01.2024", noon, false},
      {"<02.01.2024", noon, false},
      {">=02.01.2024", noon, true},
      {"02.01.2024 12:00:00", noon, true},
      {"> 02.01.2024 11:59:59", noon, true},
      {"tomorrow", noon, false},
      {"x", DVariant(), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TmavColumnFilter(c.filter).matches(c.value, format), c.matches) << c.filter << " on " << c.value.describe();
}

// The model as the program's source sees it, without a view.
class TableModelTest : public ::testing::Test {
protected:
  // The source is declared after the model, so it is destroyed first, while the model it is bound
  // to still exists.
  TableModelTest() { model.bind(&source); }
  TmavTableModel model;
  mav::DVclDataSource source{true};
};

TEST_F(TableModelTest, BindsItselfAsTheInnerSource) {
  EXPECT_NE(source.getInnerSource(), &mav::iDataSource::defaultInstance());
  AddColumns(source, {"Время", "Значение"});
  EXPECT_EQ(source.columnCount(), 2);
  EXPECT_EQ(model.columnCount(), 2);
  EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Значение");

  CellRecord* first = AddRow(source, {T("a"), I(1)});
  CellRecord* second = AddRow(source, {T("b"), I(2)});
  EXPECT_EQ(source.recordCount(), 2);
  EXPECT_EQ(source.recordAt(1), second);
  EXPECT_EQ(second->rowIndex(), 1);
  EXPECT_EQ(first->dataSource(), &source);
  EXPECT_EQ(model.data(model.index(1, 1), Qt::DisplayRole).toString(), "2");
  // Numbers align right, unlike what a text would need, so the model has to look at the kind of
  // the value.
  EXPECT_EQ(model.data(model.index(1, 1), Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));

  // Unbinding empties the model and clears the records' nodes but frees no record: the source
  // still owns them, which is why first can be read below.
  model.bind(nullptr);
  EXPECT_EQ(source.getInnerSource(), &mav::iDataSource::defaultInstance());
  EXPECT_EQ(first->node(), nullptr);
  EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(TableModelTest, AddValueMakesOneColumnOnlyWhenThereIsNone) {
  mav::iRecordBase* node = source.addValue(T("первая"), 0);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(source.columnCount(), 1);
  EXPECT_EQ(model.data(model.index(0, 0), Qt::DisplayRole).toString(), "первая");
  source.addColumn("second");
  // With two columns present the value goes into the first one and no column is added.
  source.addValue(I(7), 0);
  EXPECT_EQ(source.columnCount(), 2);
  EXPECT_EQ(model.data(model.index(1, 0), Qt::DisplayRole).toString(), "7");
  // An empty row's node stands for itself.
  EXPECT_EQ(source.recordAt(0), node);
  EXPECT_FALSE(node->isClientRecord());
}

TEST_F(TableModelTest, RemoveTakesTheRecordOrItsNode) {
  int deleted = 0;
  AddColumns(source, {"c"});
  CellRecord* a = AddRow(source, {T("a")}, &deleted);
  AddRow(source, {T("b")}, &deleted);
  CellRecord* c = AddRow(source, {T("c")}, &deleted);
  // Removal accepts the node as well as the record, and the owning source frees the record either
  // way. The counter goes up by one at each step, so a double or missed deletion would show.
  source.removeRecord(c->node());
  EXPECT_EQ(deleted, 1);
  source.removeRecord(a);
  EXPECT_EQ(deleted, 2);
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.data(model.index(0, 0), Qt::DisplayRole).toString(), "b");
  source.removeRecordAt(0);
  EXPECT_EQ(deleted, 3);
  EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(TableModelTest, ABatchIsOneReset) {
  AddColumns(source, {"c"});
  int resets = 0, inserts = 0;
  QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++inserts; });
  // Batches nest: the first endUpdate only closes the inner one, and the model resets when the
  // outer one ends. Of the six rows added, five go with clear, so a single row is left. clear
  // takes the rows but keeps the column.
  source.beginUpdate();
  source.beginUpdate();
  for (int i = 0; i < 5; ++i) AddRow(source, {I(i)});
  source.clear();
  AddRow(source, {I(9)});
  source.endUpdate();
  EXPECT_EQ(resets, 0);
  source.endUpdate();
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(inserts, 0);
  EXPECT_EQ(model.rowCount(), 1);
  // An unmatched end is ignored.
  source.endUpdate();
  // If the extra end had pushed the nesting count below zero, this row might not be announced at
  // once.
  AddRow(source, {I(10)});
  EXPECT_EQ(inserts, 1);
}

TEST_F(TableModelTest, CellsShowByTheirKind) {
  AddColumns(source, {"int", "real", "time", "text", "null"});
  AddRow(source, {I(1234567), D(3.14159), DVariant::DateTime(EncodeDateTime(2024, 3, 5, 7, 8, 9, 10)), T("x"), DVariant()});
  const auto text = [&](int column) { return model.data(model.index(0, column), Qt::DisplayRole).toString().toStdString(); };
  EXPECT_EQ(text(0), "1,234,567");
  EXPECT_EQ(text(1), "3.14");
  EXPECT_EQ(text(2), "05.03.2024 07:08:09");
  EXPECT_EQ(text(3), "x");
  EXPECT_EQ(text(4), "");
  // The settings apply to rows already in the model, with no need to add them again. With four
  // decimals 3.14159 rounds to 3.1416, and 10 ms is padded to "010".
  model.setSeparateNumericDigits(false);
  model.setDoublePrecision(4);
  model.setDateTimeFormat("dd.MM.yy  hh:mm:ss.zzz");
  EXPECT_EQ(text(0), "1234567");
  EXPECT_EQ(text(1), "3.1416");
  EXPECT_EQ(text(2), "05.03.24  07:08:09.010");
}

TEST_F(TableModelTest, SplitDateTimeShowsTwoColumnsFromTheFormatHalves) {
  AddColumns(source, {"Время", "Значение"});
  model.setDateTimeFormat("dd.MM.yy  hh:mm:ss.zzz");
  // The two spaces cut the format into "dd.MM.yy" for the date column and "hh:mm:ss.zzz" for the
  // time column. Single characters inside the halves are not cut points.
  model.setDateTimeSplitChars("  ");
  model.setSplitDateTime(true);
  EXPECT_EQ(model.columnCount(), 2);  // no rows yet: nothing is known to be a date-time
  AddRow(source, {DVariant::DateTime(EncodeDateTime(2024, 3, 5, 7, 8, 9, 10)), I(5)});
  ASSERT_EQ(model.columnCount(), 3);
  EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Время, дата");
  EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Время, время");
  EXPECT_EQ(model.data(model.index(0, 0), Qt::DisplayRole).toString(), "05.03.24");
  EXPECT_EQ(model.data(model.index(0, 1), Qt::DisplayRole).toString(), "07:08:09.010");
  EXPECT_EQ(model.data(model.index(0, 2), Qt::DisplayRole).toString(), "5");
  // One source column can now cover two shown ones, so indexes must be mapped: source 0 is shown
  // as 0 and 1, and source 1 moves to 2.
  EXPECT_EQ(model.shownColumnsOf(0), (std::vector<int>{0, 1}));
  EXPECT_EQ(model.sourceColumnOf(2), 1);
  model.setSplitDateTime(false);
  EXPECT_EQ(model.columnCount(), 2);
}

TEST_F(TableModelTest, AFailingRecordShowsAnEmptyCell) {
  class Throwing : public mav::VRecord {
  public:
    DVariant get(int, int) const override { throw std::runtime_error("gone"); }
  };
  AddColumns(source, {"c"});
  source.addRecord(new Throwing, 0);
  // The model has to swallow the exception, because Qt asks for data while painting and does not
  // support exceptions passing through its event handling.
  EXPECT_EQ(model.data(model.index(0, 0), Qt::DisplayRole).toString(), "");
}
