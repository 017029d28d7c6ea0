/*
 * Runs the read-configuration books against a database opened by two storages, so that one can
 * write and the other load the result. The usual path is AddToStorage on one side, a change event
 * that sets Modified on the loaded books, and a reload when the storage is next asked for the
 * book. Sweeps and active flags wait for that reload, while AddToStorage and DeleteFromStorage
 * change the writer's memory at once. Ext and Ext2 share one typed suite, and the Stg tests walk
 * down from sources to archives to parameters.
 */
#include "catalogue/read_configs.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "catalogue/read_config_stg.h"
#include "catalogue_fixture.h"
#include "platform/notifier.h"

using namespace mavArc;

namespace {

// Records the messages shown to the user, so a test can assert that a faulty period was reported
// once, or that nothing was.
class ReadConfigTest : public mav::test::TwoStoragesTest {
protected:
  // Keeps the list's own order, so comparing the result with a vector checks the sorting as well
  // as the contents.
  template <class TList>
  static std::vector<int> Ids(TList* list) {
    std::vector<int> ids;
    for (int i = 0; i < list->getCount(); ++i) ids.push_back(list->Get(i)->Id);
    return ids;
  }
  int Count(const std::string& table) { return std::stoi(Scalar("SELECT COUNT(*) FROM \"" + table + "\"")); }

  // Must stay above useNotifier: members are built in declaration order and destroyed in reverse,
  // so the recorder exists before the scoped object takes it and outlives it.
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier useNotifier{notifier};
};

}  // namespace

TEST_F(ReadConfigTest, StdAddsUpdatesAndFollowsItsEvent) {
  ASSERT_TRUE(OpenBoth());
  TmavArcListReadConfigStd* book = storage.getListReadConfigStd();
  EXPECT_EQ(book->getCount(), 0);
  const int a = book->AddToStorage(7, taPeriodicAnalog, 1, 2, "пер_5мин", 0, true);
  const int b = book->AddToStorage(7, taEvent, 0, 1, "час_10мин_1час", 3, false);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, a);
  ASSERT_EQ(book->getCount(), 2);

  // The same controller archive keeps its row; the item takes every value written.
  TmavArcReadConfigStd* first = book->GetReadConfigStdOverId(a);
  EXPECT_EQ(book->AddToStorage(7, taPeriodicAnalog, 1, 2, "сут_30мин_1сут", 12, false), a);
  EXPECT_EQ(book->getCount(), 2);
  // The update is done in place: a pointer taken before the second write still points to the item
  // in the book.
  EXPECT_EQ(book->GetReadConfigStdOverId(a), first);
  EXPECT_EQ(first->getPeriodRead(), "сут_30мин_1сут");
  // The word сут gives kind 4, and the offset is held in seconds: 30мин is 30 * 60 = 1800.
  EXPECT_EQ(first->getTimer().kind, 4);
  EXPECT_EQ(first->getTimer().offset, 1800);
  EXPECT_EQ(first->ServerClass, 12);
  EXPECT_FALSE(first->Active);

  // A second storage loads what was written, in Id order.
  TmavArcListReadConfigStd* theirs = other.getListReadConfigStd();
  ASSERT_EQ(Ids(theirs), (std::vector<int>{a, b}));
  const TmavArcReadConfigStd* loaded = theirs->GetReadConfigStdOverId(b);
  EXPECT_EQ(loaded->La, 7);
  EXPECT_EQ(loaded->TypeArc, taEvent);
  EXPECT_EQ(loaded->InstN, 0);
  EXPECT_EQ(loaded->NArc, 1);
  EXPECT_EQ(loaded->ServerClass, 3);
  EXPECT_FALSE(loaded->Active);
  EXPECT_EQ(loaded->getTimer().kind, 3);
  int index = -1;
  // A missed lookup still sets the index, to the place where the Id would be inserted: b + 100 is
  // above both Ids, so 2, one past the last item.
  EXPECT_EQ(theirs->GetReadConfigStdOverId(b + 100, index), nullptr);
  EXPECT_EQ(index, 2);

  // The active flag is stored at once and reaches memory with the event's reload.
  EXPECT_TRUE(book->SetActiveReadConfigInStorage(b, true));
  EXPECT_FALSE(book->GetReadConfigStdOverId(b)->Active);
  EXPECT_EQ(Scalar("SELECT \"Active\" FROM \"mavReadConfigStd\" WHERE \"Id\" = " + std::to_string(b)), "1");
  // The flag only says that the loaded rows are out of date; the new values come with the next
  // getListReadConfigStd call, which reloads.
  ASSERT_TRUE(mav::test::WaitFor([&] { return theirs->Modified; }, mav::test::kEventWaitMs));
  EXPECT_TRUE(other.getListReadConfigStd()->GetReadConfigStdOverId(b)->Active);

  EXPECT_THROW(book->set_TypeSort(1), mav::Exception);
  EXPECT_THROW(TmavArcListReadConfigStd(nullptr), mav::Exception);
  EXPECT_TRUE(notifier.Messages().empty());
}

// Follows the three steps of a full rewrite: mark the stored rows, write again those still wanted,
// delete what is still marked. A rewritten row loses its mark and keeps its Id, so whatever holds
// that Id still finds it.
TEST_F(ReadConfigTest, StdMarkAllKeepsTheRewrittenAndSweepsTheRest) {
  ASSERT_TRUE(OpenBoth());
  TmavArcListReadConfigStd* book = storage.getListReadConfigStd();
  const int keep = book->AddToStorage(1, taEvent, 0, 1, "пер_1мин", 0, true);
  const int drop = book->AddToStorage(2, taEvent, 0, 1, "пер_1мин", 0, true);
  TmavArcListReadConfigStd* theirs = other.getListReadConfigStd();
  ASSERT_EQ(theirs->getCount(), 2);

  ASSERT_TRUE(book->MarkDeleteAllInStorage());
  EXPECT_EQ(book->AddToStorage(1, taEvent, 0, 1, "пер_1мин", 0, true), keep);
  ASSERT_TRUE(book->DeleteWhereMarkDeleteInStorage());
  // Memory follows the database only through the event.
  EXPECT_EQ(book->getCount(), 2);
  // Waits for both flags, as the writer's own book also learns of the sweep by event; asking for a
  // book too early would return the two old items.
  ASSERT_TRUE(mav::test::WaitFor([&] { return theirs->Modified && book->Modified; }, mav::test::kEventWaitMs));
  EXPECT_EQ(Ids(other.getListReadConfigStd()), std::vector<int>{keep});
  EXPECT_EQ(Ids(storage.getListReadConfigStd()), std::vector<int>{keep});
  EXPECT_EQ(storage.getListReadConfigStd()->GetReadConfigStdOverId(drop), nullptr);

  // Unlike the sweep, a full delete empties the writer's memory with the call itself, with no wait
  // for an event.
  ASSERT_TRUE(book->DeleteFromStorage());
  EXPECT_EQ(book->getCount(), 0);
  EXPECT_EQ(Count("mavReadConfigStd"), 0);
}

TEST_F(ReadConfigTest, ReadPeriodsFromTheDatabaseNeverStopTheLoad) {
  ASSERT_TRUE(OpenBoth());
  // Inserted directly, before the book's first use, so that the load meets it. The text пер_5 has
  // a number but no unit.
  temp.Execute(
      "INSERT INTO \"mavReadConfigStd\" (\"Id\", \"La\", \"IdTypeArc\", \"PeriodRead\", \"Active\") "
      "VALUES (1, 1, 3, 'пер_5', 2)");
  temp.Execute(
      "INSERT INTO \"mavReadConfigStd\" (\"Id\", \"La\", \"IdTypeArc\", \"PeriodRead\", \"Active\") "
      "VALUES (2, 2, 3, 'сут_0сек_0сек', 1)");
  TmavArcListReadConfigStd* book = storage.getListReadConfigStd();
  ASSERT_EQ(book->getCount(), 2);
  ASSERT_EQ(notifier.Messages().size(), 1u);
  EXPECT_EQ(notifier.Messages()[0].text, "Ошибка при разборе строки периода вычитывания \"пер_5\"");
  EXPECT_TRUE(book->GetReadConfigStdOverId(1)->Active);  // any value but 0

  // A period of 0 gives a next read time, once a day.
  TDateTime next = 0;
  uint32_t seconds = 0;
  // The result is the timer kind, 4 for сут. With a zero period the wait is bounded by one day, 24
  // * 3600 = 86400 seconds.
  EXPECT_EQ(book->GetReadConfigStdOverId(2)->GetReadTime(next, seconds), 4);
  EXPECT_LE(seconds, 86400u);

  // Writing the same faulty text again does not parse it again.
  EXPECT_EQ(book->AddToStorage(1, taEvent, 0, 1, "пер_5", 0, true), 1);
  EXPECT_EQ(notifier.Messages().size(), 1u);
}

TEST_F(ReadConfigTest, ANumberThatNamesNoKindIsNeitherWrittenNorLoaded) {
  ASSERT_TRUE(OpenBoth());
  TmavArcListReadConfigStd* book = storage.getListReadConfigStd();
  TmavArcListReadConfigExt* ext = storage.getListReadConfigExt();
  // 257 would be written and held as kind 1.
  for (const int32_t bad : {0, 7, 257, -1}) {
    EXPECT_THROW(book->AddToStorage(1, bad, 0, 1, "пер_1мин", 0, true), mav::EConvertError) << bad;
    EXPECT_THROW(ext->AddToStorage(1, bad, 0, 1, 1, tpNone, 0, "пер_1мин", 0, true), mav::EConvertError) << bad;
  }
  EXPECT_EQ(Count("mavReadConfigStd"), 0);
  EXPECT_EQ(Count("mavReadConfigExt"), 0);

  // A stored row of no kind stops the load with the number named.
  temp.Execute(
      "INSERT INTO \"mavReadConfigStd\" (\"Id\", \"La\", \"IdTypeArc\", \"PeriodRead\", \"Active\") "
      "VALUES (1, 1, 3, 'пер_1мин', 1)");
  temp.Execute(
      "INSERT INTO \"mavReadConfigStd\" (\"Id\", \"La\", \"IdTypeArc\", \"PeriodRead\", \"Active\") "
      "VALUES (2, 1, 257, 'пер_1мин', 1)");
  // EXPECT_THROW alone would not let the text be compared, so the exception is caught by hand;
  // ADD_FAILURE marks a run in which Reload returns normally.
  try {
    book->Reload();
    ADD_FAILURE();
  } catch (const mav::Exception& e) {
    EXPECT_STREQ(e.what(), "Неизвестный тип архива: 257");
  }
  // Rows are read in Id order, so row 1 was already in the list when row 2 stopped the load, and
  // it stays there.
  ASSERT_EQ(Ids(book), (std::vector<int>{1}));
  EXPECT_EQ(book->Get(0)->TypeArc, taEvent);
  EXPECT_EQ(storage.LastErrorMessage, "Неизвестный тип архива: 257");
}

// OpenBoth is not called here, so the storage has no connection. The getters must still return
// usable books, and NeedsLoad is false because the empty load counts as done.
TEST_F(ReadConfigTest, DisconnectedStorageLoadsEmptyBooks) {
  TmavArcListReadConfigStd* book = storage.getListReadConfigStd();
  EXPECT_EQ(book->getCount(), 0);
  EXPECT_FALSE(book->NeedsLoad);
  EXPECT_EQ(storage.getListReadConfigStg()->getCount(), 0);
  EXPECT_EQ(storage.getListReadConfigExt2()->getCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// Ext and Ext2: one suite over both families.

namespace {

// Maps the Ext names to the common ones the typed tests use, so that the test bodies can be
// written once for two families whose methods are named differently. TOtherBook is the family
// whose book must stay untouched by this one's events.
struct ExtFamily {
  using TBook = TmavArcListReadConfigExt;
  using TOtherBook = TmavArcListReadConfigExt2;
  static TBook* Book(TmavArcIBStorage& s) { return s.getListReadConfigExt(); }
  static TOtherBook* OtherBook(TmavArcIBStorage& s) { return s.getListReadConfigExt2(); }
  static auto* OverId(TBook* b, int id) { return b->GetReadConfigExtOverId(id); }
  static auto* Pars(TBook::TItem* c) { return c->getListReadConfigExtPar(); }
  static auto* ParOverId(TBook::TItem::TListPar* l, int id, int& i) { return l->GetReadConfigExtParOverId(id, i); }
  static auto* ParOverNPar(TBook::TItem::TListPar* l, int n, int& i) { return l->GetReadConfigExtParOverNPar(n, i); }
  static constexpr const char* Table = "mavReadConfigExt";
};

// The same face for Ext2, with the two books swapped: here Ext is the bystander.
struct Ext2Family {
  using TBook = TmavArcListReadConfigExt2;
  using TOtherBook = TmavArcListReadConfigExt;
  static TBook* Book(TmavArcIBStorage& s) { return s.getListReadConfigExt2(); }
  static TOtherBook* OtherBook(TmavArcIBStorage& s) { return s.getListReadConfigExt(); }
  static auto* OverId(TBook* b, int id) { return b->GetReadConfigExt2OverId(id); }
  static auto* Pars(TBook::TItem* c) { return c->getListReadConfigExt2Par(); }
  static auto* ParOverId(TBook::TItem::TListPar* l, int id, int& i) { return l->GetReadConfigExt2ParOverId(id, i); }
  static auto* ParOverNPar(TBook::TItem::TListPar* l, int n, int& i) { return l->GetReadConfigExt2ParOverNPar(n, i); }
  static constexpr const char* Table = "mavReadConfigExt2";
};

// Inside a typed test the base class depends on the type parameter, so inherited members such as
// storage or Ids must be reached through this->.
template <class F>
class ReadConfigExtTest : public ReadConfigTest {};

using Families = ::testing::Types<ExtFamily, Ext2Family>;
TYPED_TEST_SUITE(ReadConfigExtTest, Families);

}  // namespace

TYPED_TEST(ReadConfigExtTest, AddsUpdatesSweepsAndDeletes) {
  using F = TypeParam;
  ASSERT_TRUE(this->OpenBoth());
  auto* book = F::Book(this->storage);
  auto* theirs = F::Book(this->other);
  auto* theirOther = F::OtherBook(this->other);
  ASSERT_EQ(theirs->getCount(), 0);
  ASSERT_FALSE(theirOther->Modified);

  const int a = book->AddToStorage(3, taPeriodicAnalog, 0, 4, 1, tpMinute, 30, "пер_10мин", 0, true);
  const int b = book->AddToStorage(3, taEvent, 0, 4, 2, tpNone, 0, "пер_1мин", 5, true);
  ASSERT_GT(b, a);
  // The same archive of the same device keeps its row and takes every value.
  auto* config = F::OverId(book, a);
  EXPECT_EQ(book->AddToStorage(3, taPeriodicAnalog, 0, 4, 1, tpHour, 2, "час_0мин_1час", 9, false), a);
  EXPECT_EQ(book->getCount(), 2);
  EXPECT_EQ(config->TypePeriod, tpHour);
  EXPECT_EQ(config->Period, 2);
  EXPECT_EQ(config->getTimer().kind, 3);
  EXPECT_EQ(config->ServerClass, 9);
  EXPECT_FALSE(config->Active);

  // The other family's book is not touched by this one's event.
  ASSERT_TRUE(mav::test::WaitFor([&] { return theirs->Modified; }, mav::test::kEventWaitMs));
  // Gives a stray event time to arrive; checked at once, the flag below could be false merely
  // because the event was still on its way.
  this->Settle(200);
  EXPECT_FALSE(theirOther->Modified);
  theirs = F::Book(this->other);
  auto* loaded = F::OverId(theirs, a);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->La, 3);
  EXPECT_EQ(loaded->TypeArc, taPeriodicAnalog);
  EXPECT_EQ(loaded->NDevice, 4);
  EXPECT_EQ(loaded->NArc, 1);
  EXPECT_EQ(loaded->TypePeriod, tpHour);
  EXPECT_EQ(loaded->Period, 2);
  EXPECT_EQ(loaded->getPeriodRead(), "час_0мин_1час");
  EXPECT_EQ(loaded->ServerClass, 9);
  EXPECT_FALSE(loaded->Active);

  // Active flags wait for the reload.
  ASSERT_TRUE(book->SetActiveReadConfigInStorage(a, true));
  EXPECT_FALSE(F::OverId(book, a)->Active);
  ASSERT_TRUE(mav::test::WaitFor([&] { return book->Modified; }, mav::test::kEventWaitMs));
  EXPECT_TRUE(F::OverId(F::Book(this->storage), a)->Active);
  book = F::Book(this->storage);

  // Mark all, rewrite one, sweep the rest.
  ASSERT_TRUE(book->MarkDeleteAllInStorage());
  // The values are the same as before: writing the row again is enough to take its mark off. Row a
  // is not written and goes.
  EXPECT_EQ(book->AddToStorage(3, taEvent, 0, 4, 2, tpNone, 0, "пер_1мин", 5, true), b);
  ASSERT_TRUE(book->DeleteWhereMarkDeleteInStorage());
  EXPECT_EQ(book->getCount(), 2);
  ASSERT_TRUE(mav::test::WaitFor([&] { return book->Modified; }, mav::test::kEventWaitMs));
  EXPECT_EQ(this->Ids(F::Book(this->storage)), std::vector<int>{b});

  ASSERT_TRUE(F::Book(this->storage)->DeleteFromStorage());
  EXPECT_EQ(F::Book(this->storage)->getCount(), 0);
  EXPECT_EQ(this->Count(F::Table), 0);
  EXPECT_THROW(F::Book(this->storage)->set_TypeSort(1), mav::Exception);
}

TYPED_TEST(ReadConfigExtTest, ParameterListsLoadOnceAndSortByEitherKey) {
  using F = TypeParam;
  ASSERT_TRUE(this->OpenBoth());
  auto* book = F::Book(this->storage);
  const int id = book->AddToStorage(1, taNoPeriodicAnalog, 0, 1, 1, tpNone, 0, "пер_1мин", 0, true);
  auto* pars = F::Pars(F::OverId(book, id));
  EXPECT_EQ(pars->getCount(), 0);
  // The numbers go in out of order, so Id order (30, 10, 20) and NPar order (10, 20, 30) differ
  // and a wrong sort shows.
  const int p30 = pars->AddToStorage(30);
  const int p10 = pars->AddToStorage(10);
  const int p20 = pars->AddToStorage(20);
  EXPECT_EQ(pars->AddToStorage(10), p10);  // a number the configuration has keeps its row
  EXPECT_EQ(pars->getCount(), 3);

  auto* theirPars = F::Pars(F::OverId(F::Book(this->other), id));
  ASSERT_EQ(this->Ids(theirPars), (std::vector<int>{p30, p10, p20}));
  int index = -1;
  // A lookup sorts the list by the key it needs and leaves it that way: after this call the kind
  // is 1 and 20 stands at index 1 of 10, 20, 30. An index taken earlier in the other order no
  // longer fits.
  EXPECT_EQ(F::ParOverNPar(theirPars, 20, index)->Id, p20);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(theirPars->get_TypeSort(), 1);
  EXPECT_EQ(this->Ids(theirPars), (std::vector<int>{p10, p20, p30}));
  // 25 would go between 20 and 30, hence index 2.
  EXPECT_EQ(F::ParOverNPar(theirPars, 25, index), nullptr);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(F::ParOverId(theirPars, p20, index)->NPar, 20);
  EXPECT_EQ(theirPars->get_TypeSort(), 0);
  EXPECT_EQ(this->Ids(theirPars), (std::vector<int>{p30, p10, p20}));
  EXPECT_EQ(F::ParOverId(theirPars, 0, index), nullptr);
  EXPECT_EQ(index, 0);
  EXPECT_THROW(theirPars->set_TypeSort(2), mav::Exception);

  // The list loaded once: a row written elsewhere shows only when the book reloads.
  auto* theirBook = F::Book(this->other);
  theirBook->Modified = false;
  const int p40 = pars->AddToStorage(40);
  // Goes through the held book pointer: the storage's getter could reload a modified book and
  // spoil the check that the same list comes back.
  EXPECT_EQ(F::Pars(F::OverId(theirBook, id)), theirPars);
  EXPECT_EQ(theirPars->getCount(), 3);
  ASSERT_TRUE(mav::test::WaitFor([&] { return theirBook->Modified; }, mav::test::kEventWaitMs));
  auto* fresh = F::Pars(F::OverId(F::Book(this->other), id));
  EXPECT_EQ(this->Ids(fresh), (std::vector<int>{p30, p10, p20, p40}));
}

// ---------------------------------------------------------------------------------------------
// Sources in another storage

TEST_F(ReadConfigTest, StgTreeWritesLoadsAndDeletesWithItsLowerLevels) {
  ASSERT_TRUE(OpenBoth());
  TmavArcListReadConfigStg* book = storage.getListReadConfigStg();
  const int source = book->AddToStorage(12, "Склад", "S1_");
  ASSERT_GT(source, 0);
  // The alias names the same source whatever the case of its Latin letters; every value is taken.
  const int north = book->AddToStorage(12, "North", "N_");
  EXPECT_EQ(book->AddToStorage(12, "NORTH", "N2_"), north);
  EXPECT_EQ(book->getCount(), 2);
  EXPECT_EQ(book->GetReadConfigStgOverId(north)->Alias, "NORTH");
  EXPECT_EQ(book->GetReadConfigStgOverId(north)->PrefixNamePar, "N2_");

  TmavArcListReadConfigStgArc* arcs = book->GetReadConfigStgOverId(source)->getListReadConfigStgArc();
  // An archive is known by its type and period, here tpMinute 1; the text and active flag are
  // values, so the third call below updates this row.
  const int arc = arcs->AddToStorage(taPeriodicAnalog, tpMinute, 1, "пер_1мин", true);
  const int events = arcs->AddToStorage(taEvent, tpNone, 0, "пер_10сек", true);
  EXPECT_EQ(arcs->AddToStorage(taPeriodicAnalog, tpMinute, 1, "пер_2мин", false), arc);
  EXPECT_EQ(arcs->getCount(), 2);
  EXPECT_EQ(arcs->GetReadConfigStgArcOverId(arc)->getTimer().period, 120);
  EXPECT_FALSE(arcs->GetReadConfigStgArcOverId(arc)->Active);

  TmavArcListReadConfigStgPar* pars = arcs->GetReadConfigStgArcOverId(arc)->getListReadConfigStgPar();
  // Run together, A1 with 21 and A12 with 1 both read A121, so a key built by joining code and
  // task would make them one parameter. They must stay two rows.
  const int a1 = pars->AddToStorage("A1", 21);
  const int a12 = pars->AddToStorage("A12", 1);
  const int cyr = pars->AddToStorage("б1", 1);
  EXPECT_EQ(pars->AddToStorage("a1", 21), a1);  // Latin case does not make another parameter
  EXPECT_EQ(pars->getCount(), 3);
  EXPECT_EQ(std::set<int>({a1, a12, cyr}).size(), 3u);

  // A second storage loads the sources without their archives; each level loads at first use.
  TmavArcReadConfigStg* theirs = other.getListReadConfigStg()->GetReadConfigStgOverId(source);
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(theirs->La, 12);
  EXPECT_EQ(theirs->Alias, "Склад");
  EXPECT_EQ(theirs->PrefixNamePar, "S1_");
  TmavArcListReadConfigStgArc* theirArcs = theirs->getListReadConfigStgArc();
  ASSERT_EQ(Ids(theirArcs), (std::vector<int>{arc, events}));
  const TmavArcReadConfigStgArc* loadedArc = theirArcs->GetReadConfigStgArcOverId(arc);
  EXPECT_EQ(loadedArc->TypeArc, taPeriodicAnalog);
  EXPECT_EQ(loadedArc->TypePeriod, tpMinute);
  EXPECT_EQ(loadedArc->Period, 1);
  EXPECT_EQ(loadedArc->getPeriodRead(), "пер_2мин");
  TmavArcListReadConfigStgPar* theirPars = theirArcs->GetReadConfigStgArcOverId(arc)->getListReadConfigStgPar();
  ASSERT_EQ(theirPars->getCount(), 3);

  // Code then task: Latin case folds, Cyrillic case does not, and A1/21 differs from A12/1.
  struct Case {
    const char* code;
    int task;
    int id;  // 0: none
  };
  // A1 with 1 and A12 with 21 cross the codes and tasks of stored rows: both halves exist, but not
  // as a pair, so nothing may be found.
  const Case cases[] = {{"a1", 21, a1}, {"A12", 1, a12}, {"a12", 1, a12}, {"A1", 1, 0},
                        {"б1", 1, cyr}, {"Б1", 1, 0},    {"A12", 21, 0}};
  for (const Case& c : cases) {
    const TmavArcReadConfigStgPar* found = theirPars->GetReadConfigStgParOverCodeAndIdTask(c.code, c.task);
    EXPECT_EQ(found ? found->Id : 0, c.id) << c.code << " " << c.task;
  }
  EXPECT_EQ(theirPars->get_TypeSort(), 1);
  int index = -1;
  // In this order the list is A1, A12, б1. The code is compared first, and A10 falls between A1
  // and A12, so the insertion place is 1.
  EXPECT_EQ(theirPars->GetReadConfigStgParOverCodeAndIdTask("A10", 1, index), nullptr);
  EXPECT_EQ(index, 1);  // after A1/21, before A12/1
  EXPECT_EQ(theirPars->GetReadConfigStgParOverId(a12, index)->Code, "A12");
  EXPECT_EQ(theirPars->get_TypeSort(), 0);
  EXPECT_THROW(theirArcs->set_TypeSort(1), mav::Exception);

  // The active flag takes an archive's Id and waits for the reload.
  TmavArcListReadConfigStg* theirBook = other.getListReadConfigStg();
  theirBook->Modified = false;
  // Called on the book of sources although the flag lives in the archive table: the Id passed is
  // arc, not source.
  ASSERT_TRUE(book->SetActiveReadConfigInStorage(arc, true));
  EXPECT_FALSE(arcs->GetReadConfigStgArcOverId(arc)->Active);
  EXPECT_EQ(Scalar("SELECT \"Active\" FROM \"mavReadConfigStgArc\" WHERE \"Id\" = " + std::to_string(arc)), "1");
  ASSERT_TRUE(mav::test::WaitFor([&] { return theirBook->Modified; }, mav::test::kEventWaitMs));
  // Walks down again from the storage's getter, as the reload replaces the sources, and pointers
  // such as theirs or theirArcs belong to the old ones.
  EXPECT_TRUE(other.getListReadConfigStg()
                  ->GetReadConfigStgOverId(source)
                  ->getListReadConfigStgArc()
                  ->GetReadConfigStgArcOverId(arc)
                  ->Active);

  // Deleting the sources takes their archives and parameters along.
  ASSERT_TRUE(book->DeleteFromStorage());
  EXPECT_EQ(book->getCount(), 0);
  EXPECT_EQ(Count("mavReadConfigStg"), 0);
  EXPECT_EQ(Count("mavReadConfigStgArc"), 0);
  EXPECT_EQ(Count("mavReadConfigStgPar"), 0);
}

// Shows that a lower list counts as loaded after its first use, whatever that use found. A new
// source object, made by a reload of the book, loads its archives again.
TEST_F(ReadConfigTest, StgLowerListsLoadOnceEvenWhenTheFirstLoadFoundNoConnection) {
  ASSERT_TRUE(OpenBoth());
  const int source = storage.getListReadConfigStg()->AddToStorage(1, "Remote", "");
  storage.getListReadConfigStg()
      ->GetReadConfigStgOverId(source)
      ->getListReadConfigStgArc()
      ->AddToStorage(taEvent, tpNone, 0, "пер_1мин", true);

  TmavArcReadConfigStg* theirs = other.getListReadConfigStg()->GetReadConfigStgOverId(source);
  ASSERT_NE(theirs, nullptr);
  other.IsLostConnect = true;  // the connection is taken for lost
  TmavArcListReadConfigStgArc* arcs = theirs->getListReadConfigStgArc();
  EXPECT_EQ(arcs->getCount(), 0);
  other.IsLostConnect = false;
  // The connection is back, and still the same empty list is returned with no second try: a caller
  // that holds this pointer does not see it fill.
  EXPECT_EQ(theirs->getListReadConfigStgArc(), arcs);
  EXPECT_EQ(arcs->getCount(), 0);

  // A reload of the book makes new sources, which load their archives.
  other.getListReadConfigStg()->Reload();
  EXPECT_EQ(other.getListReadConfigStg()->GetReadConfigStgOverId(source)->getListReadConfigStgArc()->getCount(), 1);
}
