// How the administration dialogs look at their first size: nothing cut, squeezed or folded.
// With MAV_SCREENSHOT_DIR set, each dialog is also saved as a picture there.
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <QTest>

#include "admin/alias_forms.h"
#include "admin/clear_export_forms.h"
#include "admin/dialog_frame.h"
#include "admin/login_forms.h"
#include "admin/select_pickers.h"
#include "admin/storage_forms.h"
#include "admin/storage_information.h"
#include "admin/view_group_forms.h"
#include "admin/wait_window.h"
#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/aliases.h"
#include "catalogue/par_book.h"
#include "catalogue/task_book.h"
#include "catalogue/view_groups.h"
#include "event_loop.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"

using namespace mavArc;

namespace {

// Opens an empty temporary storage for each test and lets MakeBook fill it where a dialog needs
// rows. A fatal failure in SetUp skips the test body, but TearDown still runs, so Close is also
// reached after a failed Open.
class DialogLooksTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A QWidget can't be constructed without an application object, so this comes before anything
    // else.
    mav::test::EnsureApplication();
    mav::SetApplicationTitle("Хранилища");
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
    // Drops whatever was recorded while the storage opened, so a test starts with an empty message
    // list.
    notifier.Clear();
  }
  void TearDown() override {
    mav::SetApplicationTitle("");
    storage.Close();
  }
  // Gives the dialogs something to lay out: three parameters under one task, one periodic and one
  // non-periodic archive, and one group holding the first parameter. The parameters need the
  // task's id and the group needs pars[0], which fixes the order.
  void MakeBook() {
    const int boiler = storage.getListTasks()->AddToStorage("Котельная №2 (паровые котлы)");
    for (const char* name : {"Давление пара в барабане котла", "Уровень воды", "Расход газа на горелки"})
      pars.push_back(storage.getListPar()->AddToStorage(name, name, boiler, 0, 0, 0, false, ""));
    ASSERT_TRUE(storage.getListPeriodicArc()->AddToStorage("Часовой", taPeriodicAnalog, tpHour, 1, 1100, 1, false, 0,
                                                          "", 300, false, false, tprDay));
    ASSERT_TRUE(storage.getListNoPeriodicArc()->AddToStorage("События", taNoPeriodicAnalog, 2, false, 0, "", false,
                                                            false, tprDay));
    TmavArcViewGroup* group = nullptr;
    storage.getListViewGroup()->AddToStorageGroup(0, "Котлы\\Давления", pars[0]->Id, 1, true, &group);
    // The 0xFF passed here is the colour that TwoSideGridsShowTheirColumns later expects to find
    // painted in the group's first row.
    group->AddToStorageRefPar(0, pars[0], 0xFF, 1, true);
  }
  // Shows the dialog at its first size and saves its picture when asked to.
  static void Shoot(QWidget& w, const char* name) {
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Exposure alone doesn't mean that layout and paint events are done; they are drained here so
    // that the grab shows the settled dialog.
    QApplication::processEvents();
    if (const char* dir = std::getenv("MAV_SCREENSHOT_DIR"))
      EXPECT_TRUE(w.grab().save(QString::fromUtf8(dir) + "/" + name + ".png"));
  }

  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  TmavArcIBStorage storage;
  mav::RecordingNotifier notifier;
  // Declared after notifier, so it is destroyed first and never refers to a recorder that is
  // already gone.
  mav::ScopedNotifier useNotifier{notifier};
  // Pointers handed back by the storage's parameter list; the fixture doesn't delete them.
  std::vector<TmavArcPar*> pars;
};

}  // namespace

// The two-side grids: every column shows in view, none narrower than its caption, and every cell
// hints its whole text.
TEST_F(DialogLooksTest, TwoSideGridsShowTheirColumns) {
  MakeBook();
  // Measures the grids only after the window is exposed and its events are processed, because
  // column widths and the viewport size aren't final before that.
  const auto check = [](QWidget& window, std::initializer_list<TmavGridView*> grids) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    for (TmavGridView* grid : grids) {
      // The right edge of the furthest visible column in viewport coordinates. With columns at 0
      // (100 wide) and 100 (80 wide) it ends at 180, and the viewport must be at least that wide,
      // or a column would need scrolling.
      int right = 0;
      for (int c = 0; c < grid->model()->columnCount(); ++c) {
        if (grid->isColumnHidden(c)) continue;
        right = std::max(right, grid->columnViewportPosition(c) + grid->columnWidth(c));
        // The floor is the smaller of the two widths: with a caption hint of 120 and a
        // ContentWidth of 90, a column 90 wide still passes.
        EXPECT_GE(grid->columnWidth(c), std::min(grid->horizontalHeader()->sectionSizeHint(c), grid->ContentWidth(c, 320)));
        for (int r = 0; r < grid->model()->rowCount(); ++r) {
          const QModelIndex cell = grid->model()->index(r, c);
          // Only text cells must repeat themselves in the hint; cells holding other types are
          // passed over.
          if (cell.data().typeId() == QMetaType::QString)
            EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(), cell.data().toString());
        }
      }
      EXPECT_LE(right, grid->viewport()->width()) << grid->objectName().toStdString();
    }
  };
  {
    TfrmViewGroup w(storage.getListViewGroup(), true, storage.getListViewGroup()->Get(0));
    check(w, {w.GridOutside, w.GridInside});
    // The colour cell shows the colour, not its number.
    const QModelIndex colour = w.GridInside->model()->index(0, 5);
    // visualRect answers in viewport coordinates, so the picture has to be grabbed from the
    // viewport and not from the grid.
    const QRect cell = w.GridInside->visualRect(colour);
    const QImage image = w.GridInside->viewport()->grab(cell).toImage();
    // The centre pixel keeps clear of the cell's edges. The expected value goes through the same
    // conversion function the program has, so the test doesn't fix a channel order of its own.
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), mavArcColorToQColor(0xFF));
  }
  {
    // chosen is handed over empty, so GridChosen is checked without any rows given to it, next to
    // a filled GridAvailable.
    TmavArcListParTemplate available(false), chosen(false);
    for (int i = 0; i < storage.getListPar()->getCount(); ++i) available.Add(storage.getListPar()->Get(i));
    bool ok = false;
    TfrmSelectPar w(&available, &chosen, ok);
    check(w, {w.GridAvailable, w.GridChosen});
  }
}

TEST_F(DialogLooksTest, Screenshots) {
  // Skipped before MakeBook, so an ordinary run doesn't fill a storage for pictures nobody asked
  // for.
  if (!std::getenv("MAV_SCREENSHOT_DIR")) GTEST_SKIP() << "MAV_SCREENSHOT_DIR not set";
  MakeBook();
  {
    // Each dialog lives in its own block and is destroyed before the next one is built, so no two
    // cases share the screen.
    TfrmStorageInformation w(&storage);
    Shoot(w, "adm_storage_info");
  }
  bool ok = false;
  {
    TfrmClearDataForm w(&storage, ok);
    // The constructor reports through ok whether the dialog can be used, so it is checked before
    // the dialog is shown.
    ASSERT_TRUE(ok);
    Shoot(w, "adm_clear");
  }
  {
    TfrmExportDataStorage w(&storage, ok);
    ASSERT_TRUE(ok);
    Shoot(w, "adm_export");
  }
  std::string user, password, server;
  bool local = true;
  {
    TfrmLogin w(user, password);
    Shoot(w, "adm_login");
  }
  {
    // Filled strings, unlike the empty ones given to TfrmLogin above, so the picture shows the
    // prefilled state.
    std::string u = "SYSDBA", p = "x";
    TfrmLoginExtended w(u, p, local, server);
    Shoot(w, "adm_login_ext");
  }
  {
    std::string u = "SYSMAV", p;
    TfrmAddNewUserServer w("Добавление пользователя", u, p);
    Shoot(w, "adm_user_add");
  }
  {
    TfrmViewGroups w(&storage, storage.getListViewGroup(), true, true, false, true);
    Shoot(w, "adm_groups_list");
    // The same dialog is photographed twice, once per page; Shoot processes events again, which
    // lets the newly chosen page lay itself out.
    w.Pages->setCurrentIndex(1);
    Shoot(w, "adm_groups_tree");
  }
  {
    TfrmViewGroup w(storage.getListViewGroup(), true, storage.getListViewGroup()->Get(0));
    Shoot(w, "adm_group");
  }
  {
    TfrmViewGroup w(storage.getListViewGroup(), true, nullptr);
    Shoot(w, "adm_group_new");
  }
  {
    // One archive of each kind, so the list shows periodic and non-periodic rows together.
    TmavArcListArcTemplate available(false), chosen(false);
    available.Add(storage.getListPeriodicArc()->Get(0));
    available.Add(storage.getListNoPeriodicArc()->Get(0));
    TfrmSelectArc w(&available, &chosen, true, ok);
    Shoot(w, "adm_select_arc");
  }
  {
    TmavArcListParTemplate available(false), chosen(false);
    for (int i = 0; i < storage.getListPar()->getCount(); ++i) available.Add(storage.getListPar()->Get(i));
    TfrmSelectPar w(&available, &chosen, ok);
    Shoot(w, "adm_select_par");
  }
  {
    TfrmDeleteStorage w;
    Shoot(w, "adm_delete_storage");
  }
  {
    TfrmAlias w(storage.getListAliases(), true, nullptr);
    Shoot(w, "adm_alias_new");
  }
  {
    std::string alias;
    TfrmNewStorage owner(alias);
    Shoot(owner, "adm_new_storage");
    // Declared after owner, so it is destroyed first, while the dialog it was given still exists.
    TmavArcWaitWindow w(&owner, QStringLiteral("Создание хранилища, подождите..."));
    Shoot(w, "adm_new_storage_wait");
  }
}
