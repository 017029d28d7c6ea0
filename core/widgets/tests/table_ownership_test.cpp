// Which sources and rows the table view frees, and that it never touches one that is gone. The
// second build of these tests runs under AddressSanitizer.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <memory>

#include "table_fixture.h"
#include "widgets/table_view.h"

using mav::DVclDataSource;
using mav::iRecordBase;
using mav::TmavTableView;
using namespace mavtest;

namespace {

// Paints the whole view, reading every shown cell.
void Paint(TmavTableView& view) {
  // A fixed size gives the rows room, and grab renders at once without the window being shown. A
  // pointer to a freed row would be read here, where AddressSanitizer can report it.
  view.resize(400, 200);
  (void)view.grab();
}

// Compares addresses only and never reads the record, so it can be called for a row that is being
// destroyed.
bool Shows(const TmavTableView& view, const iRecordBase* record) {
  const auto items = view.visibleItems();
  return std::find(items.begin(), items.end(), record) != items.end();
}

}  // namespace

TEST(TableOwnership, TheOwnSourceIsShownAndFreedWithTheView) {
  int deleted = 0;
  auto view = std::make_unique<TmavTableView>();
  DVclDataSource* own = view->getDataSource();
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->getOwnsRecords());
  AddColumns(*own, {"a"});
  AddRow(*own, {T("1")}, &deleted);
  AddRow(*own, {T("2")}, &deleted);
  Paint(*view);
  // The counter is declared before the view and so still exists when the rows count themselves
  // out.
  view.reset();
  EXPECT_EQ(deleted, 2);
}

TEST(TableOwnership, ACallersSourceNotOwnedOutlivesTheView) {
  int deletedRows = 0, deletedSources = 0;
  auto source = std::make_unique<CountedSource>(true, &deletedSources);
  CellRecord* row = nullptr;
  {
    TmavTableView view;
    // The second argument says whether the view takes ownership. The source itself owns its rows,
    // which is a separate matter: they live as long as it does.
    view.setCustomDataSource(source.get(), false);
    AddColumns(*source, {"a"});
    row = AddRow(*source, {T("kept")}, &deletedRows);
    Paint(view);
  }
  EXPECT_EQ(deletedSources, 0);
  EXPECT_EQ(deletedRows, 0);
  // The row no longer points at a node of the view that is gone, and the source is unbound.
  EXPECT_EQ(row->node(), nullptr);
  EXPECT_EQ(row->dataSource(), nullptr);
  EXPECT_EQ(source->getInnerSource(), &mav::iDataSource::defaultInstance());
  // Only now does the row go, freed by its source.
  source.reset();
  EXPECT_EQ(deletedRows, 1);
}

TEST(TableOwnership, ACallersOwnedSourceGoesWithTheView) {
  int deletedRows = 0, deletedSources = 0;
  {
    TmavTableView view;
    auto* source = new CountedSource(true, &deletedSources);
    // Ownership chains here: the view frees the source, and the source frees its row.
    view.setCustomDataSource(source, true);
    AddColumns(*source, {"a"});
    AddRow(*source, {T("x")}, &deletedRows);
    Paint(view);
  }
  EXPECT_EQ(deletedSources, 1);
  EXPECT_EQ(deletedRows, 1);
}

TEST(TableOwnership, AReplacedOwnedSourceIsFreedAfterTheNewOneIsShown) {
  int deletedSources = 0;
  TmavTableView view;
  auto* first = new CountedSource(true, &deletedSources);
  view.setCustomDataSource(first, true);
  AddColumns(*first, {"a"});
  AddRow(*first, {T("old")});
  // Declared after the view, so it is destroyed while still shown, and the view has to let go of
  // it then.
  CountedSource second(false, nullptr);
  bool secondShownFirst = false;
  // Runs inside the first source's destructor, so it records what the view shows at that very
  // moment. The new source must already be both current and bound, or the view would be left
  // pointing at a source on its way out.
  first->OnDelete = [&] {
    secondShownFirst = view.getDataSource() == &second && second.getInnerSource() != &mav::iDataSource::defaultInstance();
  };
  view.setDataSource(&second);
  EXPECT_EQ(deletedSources, 1);
  EXPECT_TRUE(secondShownFirst);
  Paint(view);
}

TEST(TableOwnership, TheShownSourceGivenAgainStaysAliveAndOwned) {
  int deletedSources = 0;
  {
    TmavTableView view;
    auto* source = new CountedSource(true, &deletedSources);
    view.setCustomDataSource(source, true);
    AddColumns(*source, {"a"});
    AddRow(*source, {T("x")});
    // This call says nothing about ownership, and the source is already the shown one. The view
    // must neither free it as the replaced source nor forget that it owns it; the count of 1 after
    // the block proves both.
    view.setDataSource(source);
    EXPECT_EQ(deletedSources, 0);
    view.setCustomDataSource(source, true);
    EXPECT_EQ(deletedSources, 0);
    EXPECT_EQ(view.getDataSource(), source);
    // Given again, the source keeps its rows on show.
    EXPECT_EQ(view.visibleItems().size(), 1u);
    // A row added now still reaches the view, so the binding survived as well.
    AddRow(*source, {T("y")});
    EXPECT_EQ(view.visibleItems().size(), 2u);
    Paint(view);
  }
  EXPECT_EQ(deletedSources, 1);
}

TEST(TableOwnership, TheOwnSourceIsNeverFreedOnReplacement) {
  int deletedRows = 0;
  auto view = std::make_unique<TmavTableView>();
  DVclDataSource* own = view->getDataSource();
  AddColumns(*own, {"a"});
  CellRecord* row = AddRow(*own, {T("own")}, &deletedRows);
  {
    DVclDataSource other(true);
    // The flag must not matter for the view's own source. If it did, the next call would free it
    // and the later return to it would use a dead pointer.
    view->setCustomDataSource(own, true);  // even when told it owns it
    view->setDataSource(&other);
    EXPECT_EQ(deletedRows, 0);
    // The row is alive but detached: its node belonged to the view's model and went when the other
    // source was shown.
    EXPECT_EQ(row->node(), nullptr);
    // Switching back before the block ends means the other source is no longer shown when it is
    // destroyed.
    view->setDataSource(own);
    EXPECT_EQ(deletedRows, 0);
  }
  EXPECT_EQ(view->getDataSource(), own);
  Paint(*view);
  view.reset();
  EXPECT_EQ(deletedRows, 1);
}

TEST(TableOwnership, ASourceFreedByItsCallerLeavesTheOwnSourceShown) {
  TmavTableView view;
  DVclDataSource* own = view.getDataSource();
  auto source = std::make_unique<DVclDataSource>(true);
  view.setDataSource(source.get());
  AddColumns(*source, {"a"});
  AddRow(*source, {T("x")});
  Paint(view);
  // The caller frees a source that is still on show. The view falls back to its own source, which
  // never had columns, so the count drops to 0.
  source.reset();
  EXPECT_EQ(view.getDataSource(), own);
  EXPECT_EQ(view.columnsCount(), 0);
  Paint(view);
}

TEST(TableOwnership, RowsLeaveTheViewBeforeTheyAreFreed) {
  TmavTableView view;
  DVclDataSource* source = view.getDataSource();
  AddColumns(*source, {"a", "b"});
  bool shownWhenFreed = false;
  // A row that looks for itself in the view as it is freed.
  class Watched : public CellRecord {
  public:
    Watched(TmavTableView& view, bool& flag) : CellRecord({T("w"), I(1)}), View(view), Flag(flag) {}
    // The derived destructor runs before the base parts go, so the record is still whole while it
    // looks for itself. The flag only ever turns on, so one early free is remembered to the end.
    ~Watched() override { Flag = Flag || Shows(View, this); }
    TmavTableView& View;
    bool& Flag;
  };
  std::vector<Watched*> rows;
  for (int i = 0; i < 4; ++i) {
    rows.push_back(new Watched(view, shownWhenFreed));
    source->addRecord(rows.back(), 0);
  }
  // A current row and a full selection give the view more places that refer to the rows, and each
  // has to be cleared on removal.
  view.setCurrentItem(rows[1]);
  view.treeView()->selectAll();
  Paint(view);
  source->removeRecord(rows[1]);
  EXPECT_FALSE(shownWhenFreed);
  // The pointer now refers to a freed row, so it is compared but never followed. Another row may
  // have become current.
  EXPECT_EQ(view.currentItem() == rows[1], false);
  Paint(view);
  source->removeRecordAt(0);
  Paint(view);
  // Frees the last two rows while the flag still exists. It is declared after the view, so rows
  // left to the view's destructor would write to a flag already gone.
  source->clear();
  EXPECT_FALSE(shownWhenFreed);
  EXPECT_EQ(view.visibleItems().size(), 0u);
  EXPECT_EQ(view.currentItem(), nullptr);
  Paint(view);
}

TEST(TableOwnership, ClearInsideABatchReadsNoFreedRow) {
  TmavTableView view;
  DVclDataSource* source = view.getDataSource();
  AddColumns(*source, {"a"});
  for (int i = 0; i < 3; ++i) AddRow(*source, {I(i)});
  // Sorting makes the view compare row values, which is one more way to reach a row already freed.
  view.sortByColumn(0, Qt::DescendingOrder);
  Paint(view);
  source->beginUpdate();
  // The rows are freed at once, but the model announces its reset only at the end of the batch. In
  // between, nothing may read the old rows.
  source->clear();
  AddRow(*source, {I(7)});
  source->endUpdate();
  Paint(view);
  ASSERT_EQ(view.visibleItems().size(), 1u);
  EXPECT_EQ(ColumnTexts(view, 0), std::vector<std::string>{"7"});
}

TEST(TableOwnership, ASourceTakenByAnotherViewLeavesTheFirst) {
  TmavTableView first, second;
  DVclDataSource source(true);
  first.setDataSource(&source);
  AddColumns(source, {"a"});
  AddRow(source, {T("x")});
  Paint(first);
  // A source is bound to one view at a time, so taking it here has to release it from the first.
  second.setDataSource(&source);
  // The first view shows its own source again and holds nothing of the shared one.
  EXPECT_NE(first.getDataSource(), &source);
  EXPECT_TRUE(first.getDataSource()->getOwnsRecords());
  EXPECT_TRUE(first.visibleItems().empty());
  // Columns belong to the table showing the source: until the new one has some, no row shows.
  AddRow(source, {T("y")});
  EXPECT_TRUE(second.visibleItems().empty());
  Paint(second);
  // Drops both the old row and the one added without columns, so the count of 1 below comes from
  // the new row alone.
  source.clear();
  AddColumns(source, {"a"});
  AddRow(source, {T("y")});
  EXPECT_EQ(second.visibleItems().size(), 1u);
  source.clear();
  // Painting both views after the rows are freed shows that neither kept a pointer to them.
  Paint(first);
  Paint(second);
}
