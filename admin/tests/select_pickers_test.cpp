/*
 * Drives two selection dialogs, one for archives and one for parameters, over a temporary storage
 * and checks how items move between an available and a chosen list. The dialogs work directly on
 * the two lists passed to them, so after each move the tests read the lists themselves. Cancel
 * must put back both lists and the archives' reserve periods, while OK keeps the moved state. A
 * recording notifier takes the place of message boxes, so the warnings given for empty lists can
 * be compared.
 */
#include "admin/select_pickers.h"

#include <gtest/gtest.h>

#include <QItemSelectionModel>
#include <QPushButton>
#include <QTimer>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/task_book.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"

using namespace mavArc;

namespace {

class PickersTest : public ::testing::Test {
protected:
  // Five parameters are split over two tasks, two for the boiler and three for the pump, so moving
  // one task gives a different count from moving the other. The ids returned for the tasks tie
  // each parameter to its task.
  void SetUp() override {
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
    daily = storage.getListPeriodicArc()->AddToStorage("Суточный", taPeriodicAnalog, tpDay, 1, 0, 30, false, -1, "", 300,
                                                       false, false, tprDay);
    monthly = storage.getListPeriodicArc()->AddToStorage("Месячный", taPeriodicCounter, tpMonth, 1, 0, 30, false, -1,
                                                         "", 300, false, false, tprDay);
    events = storage.getListNoPeriodicArc()->AddToStorage("События", taEvent, 0, false, 3, "", false, false, tprDay);
    ASSERT_TRUE(daily && monthly && events);
    const int boiler = storage.getListTasks()->AddToStorage("Котельная");
    const int pump = storage.getListTasks()->AddToStorage("Насосная");
    for (const auto& [name, task] : std::vector<std::pair<const char*, int>>{
             {"Давление", boiler}, {"Уровень", boiler}, {"Расход", pump}, {"Ток", pump}, {"Напор", pump}})
      pars.push_back(storage.getListPar()->AddToStorage(name, name, task, 0, 0, 0, false, ""));
    mav::SetApplicationTitle("Пикеры");
  }
  void TearDown() override {
    mav::SetApplicationTitle("");
    storage.Close();
  }
  // Selects rows of a grid in this order (rows of the view).
  static void Select(TmavGridView* grid, std::initializer_list<int> rows) {
    // The selection starts empty and each row is added without clearing the earlier ones, so the
    // selection model receives the rows in the order given. The archive test depends on that
    // order.
    grid->clearSelection();
    for (const int row : rows)
      grid->selectionModel()->select(grid->model()->index(row, 1),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  static std::vector<std::string> Names(TmavArcListArcTemplate& list) {
    std::vector<std::string> names;
    for (int i = 0; i < list.getCount(); ++i) names.push_back(list.Get(i)->Name);
    return names;
  }
  static std::vector<std::string> Names(TmavArcListParTemplate& list) {
    std::vector<std::string> names;
    for (int i = 0; i < list.getCount(); ++i) names.push_back(list.Get(i)->Name);
    // Sorted, unlike the archive variant, so comparisons of parameter names do not depend on the
    // order in which the list holds them.
    std::sort(names.begin(), names.end());
    return names;
  }

  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  TmavArcIBStorage storage;
  mav::RecordingNotifier notifier;
  // Declared after the recorder it refers to, so it is destroyed first.
  mav::ScopedNotifier useNotifier{notifier};
  TmavArcPeriodicArc* daily = nullptr;
  TmavArcPeriodicArc* monthly = nullptr;
  TmavArcNoPeriodicArc* events = nullptr;
  std::vector<TmavArcPar*> pars;
};

}  // namespace

TEST_F(PickersTest, ArchivesMoveInSelectionOrderWithReserveDefaultsAndCancelRestores) {
  TmavArcListArcTemplate available(false), chosen(false);
  available.Add(daily);
  available.Add(monthly);
  available.Add(events);
  // Differs from tprDay, which adding gives this archive, so both the replacement and the return
  // to the old value on Cancel can be seen.
  events->PickerTypePeriodRsrv = tprYear;
  bool ok = false;
  {
    TfrmSelectArc picker(&available, &chosen, true, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(picker.windowTitle(), "Выбор архивов");
    EXPECT_FALSE(picker.GridChosen->isColumnHidden(5));
    Select(picker.GridAvailable, {2, 0});  // events first, then the daily archive
    picker.AddOne();
    EXPECT_EQ(Names(chosen), (std::vector<std::string>{"События", "Суточный"}));
    EXPECT_EQ(Names(available), std::vector<std::string>{"Месячный"});
    // Adding picks a reserve period by the archive's kind: a day for events, a month for the daily
    // archive and, further down, a year for the monthly one. Only the picker's field changes;
    // IdTypePeriodRsrv keeps the day given at creation.
    EXPECT_EQ(events->PickerTypePeriodRsrv, tprDay);
    EXPECT_EQ(daily->PickerTypePeriodRsrv, tprMonth);
    EXPECT_EQ(daily->IdTypePeriodRsrv, tprDay);
    EXPECT_EQ(picker.FooterChosen->text(), "Кол-во: 2");
    // Double click on the left grid adds one.
    Select(picker.GridAvailable, {0});
    emit picker.GridAvailable->doubleClicked(picker.GridAvailable->model()->index(0, 1));
    EXPECT_EQ(monthly->PickerTypePeriodRsrv, tprYear);
    EXPECT_EQ(available.getCount(), 0);
    picker.RemoveAll();
    EXPECT_EQ(chosen.getCount(), 0);
    picker.AddAll();
    EXPECT_EQ(chosen.getCount(), 3);
    // ShowModal blocks, so the cancel is queued beforehand and runs once the dialog's event loop
    // is turning.
    QTimer::singleShot(0, &picker, [&] { picker.Cancel(); });
    EXPECT_EQ(picker.ShowModal(), mrCancel);
  }
  // The lists return to the order they had before the dialog, although the events archive was
  // moved first.
  EXPECT_EQ(Names(available), (std::vector<std::string>{"Суточный", "Месячный", "События"}));
  EXPECT_EQ(chosen.getCount(), 0);
  EXPECT_EQ(events->PickerTypePeriodRsrv, tprYear);
  EXPECT_EQ(daily->PickerTypePeriodRsrv, tprDay);

  // Without reserve mode the column is hidden and the periods stay.
  TfrmSelectArc plain(&available, &chosen, false, ok);
  EXPECT_TRUE(plain.GridChosen->isColumnHidden(5));
  plain.AddAll();
  EXPECT_EQ(events->PickerTypePeriodRsrv, tprYear);
  QTimer::singleShot(0, &plain, [&] { plain.BtnOk->click(); });
  EXPECT_EQ(plain.ShowModal(), mrOk);
  EXPECT_EQ(chosen.getCount(), 3);
  available.Clear();
  chosen.Clear();
}

TEST_F(PickersTest, EmptyListsAreRefusedWithAWarning) {
  TmavArcListArcTemplate a(false), b(false);
  // Starts as true, so the false checked below must have been written by the dialog's constructor.
  bool ok = true;
  TfrmSelectArc arcs(&a, &b, true, ok);
  EXPECT_FALSE(ok);
  TmavArcListParTemplate p(false), q(false);
  ok = true;
  TfrmSelectPar params(&p, &q, ok);
  EXPECT_FALSE(ok);
  const auto messages = notifier.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text, "В хранилище не создано ни одного архива");
  EXPECT_EQ(messages[1].text, "В хранилище не создано ни одного параметра");
  EXPECT_EQ(messages[0].caption, "Пикеры");
  EXPECT_EQ(messages[0].kind, mav::MessageKind::Warning);
  EXPECT_TRUE(messages[0].taskModal);
}

TEST_F(PickersTest, ParametersMoveByTaskNodeAndByListAndCancelRestores) {
  TmavArcListParTemplate available(false), chosen(false);
  for (TmavArcPar* par : pars) available.Add(par);
  bool ok = false;
  {
    TfrmSelectPar picker(&available, &chosen, ok);
    ASSERT_TRUE(ok);
    picker.show();
    EXPECT_EQ(picker.PagesAvailable->currentIndex(), 0);
    ASSERT_EQ(picker.TreeAvailable->topLevelItemCount(), 2);
    // A task node moves every parameter of the task.
    picker.PagesAvailable->setCurrentIndex(1);
    QTreeWidgetItem* pump = picker.TreeAvailable->topLevelItem(1);
    ASSERT_EQ(pump->text(0), "Насосная");
    pump->setSelected(true);
    picker.AddOne();
    EXPECT_EQ(Names(chosen), (std::vector<std::string>{"Напор", "Расход", "Ток"}));
    // A task with no parameters left on one side loses its node there, and the other side gains a
    // node holding its three parameters.
    EXPECT_EQ(picker.TreeAvailable->topLevelItemCount(), 1);
    ASSERT_EQ(picker.TreeChosen->topLevelItemCount(), 1);
    EXPECT_EQ(picker.TreeChosen->topLevelItem(0)->childCount(), 3);
    EXPECT_EQ(picker.FooterChosen->text(), "Кол-во: 3");
    // By list: one of the chosen goes back.
    picker.PagesChosen->setCurrentIndex(0);
    // The grid page and the tree page show the same list. Removing one row in the grid takes the
    // chosen side from 3 to 2, brings the available side from 2 to 3, and also removes a child
    // from the tree.
    Select(picker.GridChosen, {0});
    picker.RemoveOne();
    EXPECT_EQ(chosen.getCount(), 2);
    EXPECT_EQ(available.getCount(), 3);
    EXPECT_EQ(picker.TreeChosen->topLevelItem(0)->childCount(), 2);
    picker.Cancel();
  }
  EXPECT_EQ(available.getCount(), 5);
  EXPECT_EQ(chosen.getCount(), 0);
  available.Clear();
}
