/*
 * Checks the table models that put archives, parameters and parameter groups into grids. The
 * fixture opens a fresh storage in a temporary directory and fills it with a few objects; the
 * tests wrap lists of them in data sources and read cells by column tag or through the Qt model.
 * Accepted edits are checked on the objects themselves. The last test follows a selection in a
 * real grid view from sorted rows back to the objects.
 */
#include "admin/data_sources.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QItemSelectionModel>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/task_book.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"

using namespace mavArc;

namespace {

class DataSourcesTest : public ::testing::Test {
protected:
  // The task comes before the parameters because they are added with its id. A failed ASSERT here
  // makes GoogleTest skip the test body.
  void SetUp() override {
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
    hourly = storage.getListPeriodicArc()->AddToStorage("Часовой", taPeriodicAnalog, tpHour, 1, 0, 30, false, -1, "",
                                                        300, false, false, tprMonth);
    events = storage.getListNoPeriodicArc()->AddToStorage("События", taEvent, 0, false, 3, "", false, false, tprDay);
    ASSERT_NE(hourly, nullptr);
    ASSERT_NE(events, nullptr);
    task = storage.getListTasks()->AddToStorage("Котельная");
    pressure = storage.getListPar()->AddToStorage("Давление", "P1", task, 0, 10, 0, false, "");
    level = storage.getListPar()->AddToStorage("Уровень", "L1", task, 0, 10, 0, false, "");
    ASSERT_NE(pressure, nullptr);
    ASSERT_NE(level, nullptr);
  }
  void TearDown() override { storage.Close(); }

  // Tag 0 gives a hidden column and tag 5 an editable one. Tags need not equal positions: {0, 1,
  // 5} yields three columns, with the editable one at position 2.
  static std::vector<TmavGridColumn> Columns(std::initializer_list<int> tags) {
    std::vector<TmavGridColumn> columns;
    for (const int tag : tags) columns.push_back({QStringLiteral("c%1").arg(tag), tag, tag != 0, 0, tag == 5});
    return columns;
  }

  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  TmavArcIBStorage storage;
  TmavArcPeriodicArc* hourly = nullptr;
  TmavArcNoPeriodicArc* events = nullptr;
  int task = 0;
  TmavArcPar* pressure = nullptr;
  TmavArcPar* level = nullptr;
};

}  // namespace

TEST_F(DataSourcesTest, ArchivesByTag) {
  // An archive of a periodic type that is not a periodic archive object has no period text.
  TmavArcNoPeriodicArc odd(&storage, 99, "Странный", taPeriodicCounter, 0, false, 3, "", false, false, tprDay);
  TmavArcListArcTemplate list(false);
  list.Add(hourly);
  list.Add(events);
  list.Add(&odd);
  TmavArcAllArcDataSource source(&list);
  source.SetColumns(Columns({0, 1, 2, 3, 4}));
  ASSERT_EQ(source.GetRecordCount(), 3);
  EXPECT_EQ(source.ObjectAt<TmavArcBase>(0), hourly);
  EXPECT_EQ(source.ObjectAt<TmavArcBase>(1), events);

  struct Case {
    int row;
    int tag;
    QVariant value;
  };
  // Row 2 counts as periodic under tag 3 by its archive type alone. Tags 9 and 5 have no value in
  // this source and row 5 lies past the end, so they give an invalid QVariant.
  const Case cases[] = {
      {0, 1, QString("Часовой")},
      {0, 3, QString("да")},
      {0, 4, QString::fromStdString(mavArcGetStrPeriod(tpHour, 1))},
      {1, 1, QString("События")},
      {1, 3, QString("нет")},
      {1, 4, QString("<не задаётся>")},
      {2, 3, QString("да")},
      {2, 4, QVariant()},
      {0, 9, QVariant()},
      {0, 5, QVariant()},
      {5, 1, QVariant()},
  };
  // -1 stands where the column position goes, so the value can depend only on the tag.
  for (const Case& c : cases) EXPECT_EQ(source.GetValue(c.row, c.tag, -1), c.value) << c.row << "/" << c.tag;
  EXPECT_EQ(source.GetValue(0, 2, -1).toString().toStdString(), hourly->get_TypeArc()->NameType);
  // The model shows no object in the hidden column.
  EXPECT_FALSE(source.data(source.index(0, 0)).isValid());
  EXPECT_EQ(source.data(source.index(1, 4)).toString(), "<не задаётся>");

  TmavArcListArcTemplate empty(false);
  EXPECT_EQ(TmavArcAllArcDataSource(&empty).rowCount(), 0);
  list.Clear();
}

// The archive holds two reserve periods: the one it was stored with and the one being picked. The
// column reads and writes only the second, so it starts with a text other than the month set in
// SetUp, and a choice in the grid leaves IdTypePeriodRsrv alone.
TEST_F(DataSourcesTest, ReservePeriodColumnEditsOnlyThePickerPeriod) {
  TmavArcListArcTemplate list(false);
  list.Add(hourly);
  TmavArcSelectedArcDataSource source(&list, nullptr);
  source.SetColumns(Columns({0, 1, 5}));
  const QModelIndex cell = source.index(0, 2);
  EXPECT_TRUE(source.flags(cell) & Qt::ItemIsEditable);
  EXPECT_EQ(source.data(cell).toString(), "Сутки");

  EXPECT_TRUE(source.setData(cell, QString("Год")));
  EXPECT_EQ(hourly->PickerTypePeriodRsrv, tprYear);
  EXPECT_EQ(hourly->IdTypePeriodRsrv, tprMonth);
  EXPECT_EQ(source.data(cell).toString(), "Год");

  // An unknown word, a number and an empty value are all refused, and the year chosen above stays.
  for (const QVariant& bad : {QVariant(QString("Неделя")), QVariant(2), QVariant()}) {
    EXPECT_FALSE(source.setData(cell, bad));
    EXPECT_EQ(hourly->PickerTypePeriodRsrv, tprYear);
  }
  EXPECT_FALSE(source.SetValue(0, 1, QString("Месяц")));
  hourly->PickerTypePeriodRsrv = static_cast<TmavArcEnumTypePeriodRsrv>(7);
  EXPECT_FALSE(source.data(cell).isValid());
  hourly->PickerTypePeriodRsrv = static_cast<TmavArcEnumTypePeriodRsrv>(0);
  EXPECT_FALSE(source.data(cell).isValid());
  list.Clear();
}

TEST_F(DataSourcesTest, ParametersReferencesAndGroups) {
  TmavArcListParTemplate pars(false);
  pars.Add(pressure);
  pars.Add(level);
  // No columns are set here: GetValue works from the tag alone. Tag 0 hands out the object pointer
  // itself, and tag 3 the name of the task the parameter was added with.
  TmavArcSelectedParDataSource parSource(&pars);
  EXPECT_EQ(parSource.GetRecordCount(), 2);
  EXPECT_EQ(parSource.GetValue(0, 0, -1).value<TmavArcPar*>(), pressure);
  EXPECT_EQ(parSource.GetValue(0, 1, -1), QVariant(QString("Давление")));
  EXPECT_EQ(parSource.GetValue(0, 2, -1), QVariant(QString("P1")));
  EXPECT_EQ(parSource.GetValue(1, 3, -1), QVariant(QString("Котельная")));
  EXPECT_FALSE(parSource.GetValue(1, 4, -1).isValid());
  pars.Clear();

  TmavArcViewGroup* group = nullptr;
  TmavArcListViewGroup* groups = storage.getListViewGroup();
  ASSERT_GT(groups->AddToStorageGroup(0, "Котлы\\Давления", pressure->Id, 3, true, &group), 0);
  ASSERT_NE(group, nullptr);
  group->AddToStorageRefPar(0, pressure, 0x0000FF, 1, true);
  group->AddToStorageRefPar(0, level, 0x00FF00, 2, true);
  TmavGroupDataSource refs(group);
  refs.SetColumns(Columns({0, 1, 2, 3, 4, 5}));
  ASSERT_EQ(refs.GetRecordCount(), 2);
  TmavArcViewRefPar* first = group->getListRefPar()->Get(0);
  EXPECT_EQ(refs.ObjectAt<TmavArcViewRefPar>(0), first);
  EXPECT_EQ(refs.GetValue(0, 2, -1).toString().toStdString(), first->getPar()->Name);
  EXPECT_EQ(refs.GetValue(0, 4, -1), QVariant(QString("Котельная")));
  EXPECT_EQ(refs.GetValue(0, 5, -1).toInt(), first->Color);
  // A number goes into the reference at once, while a text is refused. Tag 1, whose column is not
  // editable, refuses even a number.
  EXPECT_TRUE(refs.setData(refs.index(0, 5), 0x123456));
  EXPECT_EQ(first->Color, 0x123456);
  EXPECT_FALSE(refs.setData(refs.index(0, 5), QString("красный")));
  EXPECT_FALSE(refs.setData(refs.index(0, 1), 7));
  EXPECT_EQ(first->IndexOrder, refs.GetValue(0, 1, -1).toInt());

  // The group list chooses by column position, with and without the all-parameters row.
  for (const bool allRow : {false, true}) {
    TmavListGroupDataSource list(groups, allRow);
    // With tags 7 to 10 the positions must decide: 1 is the order, 2 the name, and 3 has no value.
    list.SetColumns(Columns({7, 8, 9, 10}));
    const int rows = groups->getCount() + (allRow ? 1 : 0);
    ASSERT_EQ(list.rowCount(), rows);
    // The extra row stands at the top and shifts the groups by one, so groups->Get(0) is at row 1
    // when it is present.
    const int row = allRow ? 1 : 0;
    EXPECT_EQ(list.ObjectAt<TmavArcViewGroup>(row), groups->Get(0));
    EXPECT_EQ(list.data(list.index(row, 2)).toString().toStdString(), groups->Get(0)->Name);
    EXPECT_EQ(list.data(list.index(row, 1)).toInt(), groups->Get(0)->IndexOrder);
    EXPECT_FALSE(list.data(list.index(row, 3)).isValid());
    if (allRow) {
      // The extra row has no group behind it, so a caller that asks for its object has to expect
      // null.
      EXPECT_EQ(list.ObjectAt<TmavArcViewGroup>(0), nullptr);
      EXPECT_EQ(list.data(list.index(0, 1)).toInt(), -1);
      EXPECT_EQ(list.data(list.index(0, 2)).toString(), "Все параметры");
    }
  }
  TmavListGroupDataSource none(nullptr, true);
  EXPECT_EQ(none.GetRecordCount(), 1);
  EXPECT_EQ(none.GetValue(0, 0, 2), QVariant(QString("Все параметры")));
  EXPECT_EQ(TmavListGroupDataSource(nullptr, false).GetRecordCount(), 0);
}

TEST_F(DataSourcesTest, GridSelectionMapsBackToObjectsLastSelectedFirst) {
  TmavArcListParTemplate pars(false);
  pars.Add(level);
  pars.Add(pressure);
  TmavArcAllParDataSource source(&pars);
  source.SetColumns(Columns({0, 1, 2}));
  TmavGridView view;
  view.SetDataSource(&source);
  view.resize(400, 200);
  view.show();
  EXPECT_TRUE(view.isColumnHidden(0));
  EXPECT_FALSE(view.isColumnHidden(1));

  // Sorted by name, the rows change places; the selection still names the objects.
  view.sortByColumn(1, Qt::AscendingOrder);
  // pressure was added second but its name sorts first, so view row 0 is source row 1.
  ASSERT_EQ(view.model()->index(0, 1).data().toString(), "Давление");
  auto* selection = view.selectionModel();
  // Row 1 (level) is selected first, then row 0 (pressure), so pressure, the later one, leads the
  // result.
  selection->select(view.model()->index(1, 1), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  selection->select(view.model()->index(0, 1), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_EQ(view.SelectedObjects<TmavArcPar>(), (std::vector<TmavArcPar*>{pressure, level}));
  selection->select(view.model()->index(0, 1), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
  EXPECT_EQ(view.SelectedObjects<TmavArcPar>(), std::vector<TmavArcPar*>{level});

  // Typing searches the code column.
  view.SetSearchTag(2);
  view.clearSelection();
  // Only pressure has a code that starts with P; both names are Cyrillic, so a search in the name
  // column would find nothing.
  view.keyboardSearch("P");
  EXPECT_EQ(view.SelectedObjects<TmavArcPar>(), std::vector<TmavArcPar*>{pressure});

  pars.Clear();
  // The list was emptied without the model taking part; after this call the old selection must
  // yield no pointers.
  source.DataChanged();
  EXPECT_TRUE(view.SelectedObjects<TmavArcPar>().empty());
}
