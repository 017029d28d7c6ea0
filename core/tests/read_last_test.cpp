/*
 * Checks the four books of read marks, which store for a configuration the position its reading
 * has reached, as a time, a key or both. A mark given a running archive transaction is committed
 * or rolled back with it; without an archive it goes into the storage's shared transaction. Memory
 * takes a new position at once, and a rollback makes the book load again before its next use.
 * Behaviour common to the four families runs through adapter structs, while unsigned fields,
 * moves, failures and sort kinds are tested on single books.
 */
#include "catalogue/read_last.h"

#include <gtest/gtest.h>

#include <vector>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "catalogue/read_config_stg.h"
#include "catalogue/read_configs.h"
#include "catalogue_fixture.h"
#include "platform/datetime.h"

using namespace mavArc;

namespace {

// One configuration of each family to hang marks on.
struct Configs {
  int std = 0;
  int ext = 0;
  int ext2 = 0;
  int stgPar = 0;
};

class ReadLastTest : public mav::test::TwoStoragesTest {
protected:
  Configs MakeConfigs(TmavArcIBStorage& s) {
    Configs c;
    c.std = s.getListReadConfigStd()->AddToStorage(1, taEvent, 0, 1, "пер_1мин", 0, true);
    c.ext = s.getListReadConfigExt()->AddToStorage(1, taEvent, 0, 1, 1, tpNone, 0, "пер_1мин", 0, true);
    c.ext2 = s.getListReadConfigExt2()->AddToStorage(1, taEvent, 0, 1, 1, tpNone, 0, "пер_1мин", 0, true);
    TmavArcListReadConfigStg* sources = s.getListReadConfigStg();
    const int source = sources->AddToStorage(1, "Remote", "");
    TmavArcListReadConfigStgArc* arcs = sources->GetReadConfigStgOverId(source)->getListReadConfigStgArc();
    const int arc = arcs->AddToStorage(taEvent, tpNone, 0, "пер_1мин", true);
    c.stgPar = arcs->GetReadConfigStgArcOverId(arc)->getListReadConfigStgPar()->AddToStorage("P1", 1);
    return c;
  }
  // Sees committed rows only, which the transaction tests use: a mark written but not committed
  // counts as 0.
  int Count(const std::string& table) { return std::stoi(Scalar("SELECT COUNT(*) FROM \"" + table + "\"")); }
};

// The four books behind one face: a mark's position is a time (and a key where there is one).
struct StdMarks {
  using TBook = TmavArcListReadLastStd;
  static TBook* Book(TmavArcIBStorage& s) { return s.getListReadLastStd(); }
  static int Config(const Configs& c) { return c.std; }
  // The position goes in as the next key and the record time is one more, so a book that mixed up
  // the two fields would return 10 where 9 is expected.
  static int Add(TBook* b, int config, uint32_t position, TmavArcBase* arc) {
    return b->AddToStorage(config, 1000, position, position + 1, tpMinute, 1, arc);
  }
  static uint32_t Position(const TmavArcReadLastStd* m) { return m->NextKey; }
  static auto* OverId(TBook* b, int id, int& i) { return b->GetReadLastStdOverId(id, i); }
  static auto* OverConfig(TBook* b, int config, int& i) { return b->GetReadLastStdOverIdReadConfigStd(config, i); }
  static constexpr const char* Table = "mavReadLastStd";
};

struct ExtMarks {
  using TBook = TmavArcListReadLastExt;
  static TBook* Book(TmavArcIBStorage& s) { return s.getListReadLastExt(); }
  static int Config(const Configs& c) { return c.ext; }
  // Here the position is a number of days, as a TDateTime counts in days: 9 gives 10 January 2020.
  static int Add(TBook* b, int config, uint32_t position, TmavArcBase* arc) {
    return b->AddToStorage(config, mav::EncodeDateTime(2020, 1, 1, 0, 0, 0, 0) + position, arc);
  }
  static uint32_t Position(const TmavArcReadLastExt* m) {
    // The difference of two floating-point times may come out just under the whole number, and the
    // cast cuts off the fraction. Adding 0.5 first turns 8.9999 into 9.4999 and so into 9.
    return static_cast<uint32_t>(m->LastDateTime - mav::EncodeDateTime(2020, 1, 1, 0, 0, 0, 0) + 0.5);
  }
  static auto* OverId(TBook* b, int id, int& i) { return b->GetReadLastExtOverId(id, i); }
  static auto* OverConfig(TBook* b, int config, int& i) { return b->GetReadLastExtOverIdReadConfigExt(config, i); }
  static constexpr const char* Table = "mavReadLastExt";
};

struct Ext2Marks {
  using TBook = TmavArcListReadLastExt2;
  static TBook* Book(TmavArcIBStorage& s) { return s.getListReadLastExt2(); }
  static int Config(const Configs& c) { return c.ext2; }
  static int Add(TBook* b, int config, uint32_t position, TmavArcBase* arc) {
    // The time is the same for all positions, since this family also has a key and Position reads
    // that.
    return b->AddToStorage(config, position, mav::EncodeDateTime(2021, 5, 6, 7, 8, 9, 0), arc);
  }
  static uint32_t Position(const TmavArcReadLastExt2* m) { return m->NextKey; }
  static auto* OverId(TBook* b, int id, int& i) { return b->GetReadLastExt2OverId(id, i); }
  static auto* OverConfig(TBook* b, int config, int& i) { return b->GetReadLastExt2OverIdReadConfigExt2(config, i); }
  static constexpr const char* Table = "mavReadLastExt2";
};

struct StgMarks {
  using TBook = TmavArcListReadLastStg;
  static TBook* Book(TmavArcIBStorage& s) { return s.getListReadLastStg(); }
  static int Config(const Configs& c) { return c.stgPar; }
  static int Add(TBook* b, int config, uint32_t position, TmavArcBase* arc) {
    return b->AddToStorage(config, mav::EncodeDateTime(2020, 1, 1, 0, 0, 0, 0) + position, arc);
  }
  static uint32_t Position(const TmavArcReadLastStg* m) {
    return static_cast<uint32_t>(m->LastDateTime - mav::EncodeDateTime(2020, 1, 1, 0, 0, 0, 0) + 0.5);
  }
  static auto* OverId(TBook* b, int id, int& i) { return b->GetReadLastStgOverId(id, i); }
  static auto* OverConfig(TBook* b, int config, int& i) {
    return b->GetReadLastStgOverIdReadConfigStgPar(config, i);
  }
  static constexpr const char* Table = "mavReadLastStg";
};

template <class F>
class ReadLastFamilyTest : public ReadLastTest {
protected:
  // The events archive whose transaction the marks go into.
  TmavArcNoPeriodicArc* Archive() {
    return storage.getListNoPeriodicArc()->AddToStorage("", taEvent, 0, false, 3, "", false, false, tprDay);
  }
};

using Families = ::testing::Types<StdMarks, ExtMarks, Ext2Marks, StgMarks>;
TYPED_TEST_SUITE(ReadLastFamilyTest, Families);

}  // namespace

TYPED_TEST(ReadLastFamilyTest, WritesLoadsLooksUpAndDeletes) {
  using F = TypeParam;
  ASSERT_TRUE(this->OpenBoth());
  const Configs configs = this->MakeConfigs(this->storage);
  auto* book = F::Book(this->storage);
  EXPECT_EQ(book->getCount(), 0);

  // With no archive given, the call uses the storage's shared transaction, and since none is
  // running it starts and commits one itself.
  const int id = F::Add(book, F::Config(configs), 5, nullptr);
  ASSERT_GT(id, 0);
  EXPECT_EQ(this->Count(F::Table), 1);  // committed by the call that started the transaction
  EXPECT_EQ(this->storage.TransactionCount, 0);
  // The same configuration keeps its mark; memory takes the new position.
  EXPECT_EQ(F::Add(book, F::Config(configs), 9, nullptr), id);
  ASSERT_EQ(book->getCount(), 1);
  int index = -1;
  // The lookup by configuration leaves the book sorted by that key, kind 1, as the lookup by Id
  // below leaves it in kind 0.
  EXPECT_EQ(F::Position(F::OverConfig(book, F::Config(configs), index)), 9u);
  EXPECT_EQ(book->getTypeSort(), 1);

  auto* theirs = F::Book(this->other);
  ASSERT_EQ(theirs->getCount(), 1);
  EXPECT_EQ(F::Position(F::OverId(theirs, id, index)), 9u);
  EXPECT_EQ(theirs->getTypeSort(), 0);
  // Misses give the insertion place in a book of one mark: a larger Id goes after it, 1, a smaller
  // configuration Id before it, 0.
  EXPECT_EQ(F::OverId(theirs, id + 1, index), nullptr);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(F::OverConfig(theirs, F::Config(configs) - 1, index), nullptr);
  EXPECT_EQ(index, 0);

  ASSERT_TRUE(book->DeleteFromStorageAll());
  EXPECT_EQ(book->getCount(), 0);
  EXPECT_EQ(this->Count(F::Table), 0);
}

TYPED_TEST(ReadLastFamilyTest, MarksInAnArchiveTransactionLiveAndDieWithIt) {
  using F = TypeParam;
  ASSERT_TRUE(this->OpenBoth());
  const Configs configs = this->MakeConfigs(this->storage);
  TmavArcNoPeriodicArc* arc = this->Archive();
  ASSERT_NE(arc, nullptr);
  auto* book = F::Book(this->storage);

  auto* theirs = F::Book(this->other);
  // Committed with the archive's records.
  arc->StartTransaction(mav::db::trWriteNoWait);
  // The archive's transaction is running, so the mark joins it and the call leaves it open: until
  // arc commits, the row count seen from outside stays 0.
  const int id = F::Add(book, F::Config(configs), 7, arc);
  ASSERT_GT(id, 0);
  EXPECT_TRUE(arc->getTransaction().Active());
  EXPECT_EQ(this->Count(F::Table), 0);
  arc->Commit();
  EXPECT_EQ(this->Count(F::Table), 1);
  EXPECT_FALSE(book->NeedsLoad);

  // Rolled back with them: the book loads again before its next use.
  arc->StartTransaction(mav::db::trWriteNoWait);
  // Memory has 8 as soon as the call returns, though the database still has 7 committed. That is
  // why the rollback must set NeedsLoad: without it the book would go on giving a position that
  // was never committed.
  EXPECT_EQ(F::Add(book, F::Config(configs), 8, arc), id);
  int index = -1;
  EXPECT_EQ(F::Position(F::OverId(book, id, index)), 8u);
  arc->Rollback();
  EXPECT_TRUE(book->NeedsLoad);
  EXPECT_EQ(F::Position(F::OverId(F::Book(this->storage), id, index)), 7u);

  // An archive transaction that is not running is started and committed by the call.
  ASSERT_FALSE(arc->getTransaction().Active());
  // Uses up the event of the first commit. The reload that follows clears Modified, so the wait
  // further down is for the write of 11.
  ASSERT_TRUE(mav::test::WaitFor([&] { return theirs->Modified; }, mav::test::kEventWaitMs));
  EXPECT_EQ(F::Position(F::OverId(F::Book(this->other), id, index)), 7u);
  ASSERT_FALSE(theirs->Modified);
  EXPECT_EQ(F::Add(F::Book(this->storage), F::Config(configs), 11, arc), id);
  EXPECT_FALSE(arc->getTransaction().Active());
  ASSERT_TRUE(mav::test::WaitFor([&] { return theirs->Modified; }, mav::test::kEventWaitMs));
  EXPECT_EQ(F::Position(F::OverId(F::Book(this->other), id, index)), 11u);
}

// With the shared transaction already started by the caller, a write without an archive neither
// raises the nesting count nor commits; the outcome belongs to the caller's Rollback or Commit.
TEST_F(ReadLastTest, MarkInsideTheSharedTransactionLeavesItsNestingAlone) {
  ASSERT_TRUE(OpenBoth());
  const Configs configs = MakeConfigs(storage);
  TmavArcListReadLastExt* book = storage.getListReadLastExt();
  const TDateTime t1 = mav::EncodeDateTime(2022, 3, 4, 5, 6, 7, 0);

  storage.StartTransaction(trpWriteNoWait);
  ASSERT_EQ(storage.TransactionCount, 1);
  const int id = book->AddToStorage(configs.ext, t1, nullptr);
  EXPECT_EQ(storage.TransactionCount, 1);
  EXPECT_EQ(Count("mavReadLastExt"), 0);
  storage.Rollback();
  EXPECT_EQ(Count("mavReadLastExt"), 0);
  EXPECT_EQ(storage.getListReadLastExt()->GetReadLastExtOverId(id), nullptr);

  storage.StartTransaction(trpWriteNoWait);
  const int again = book->AddToStorage(configs.ext, t1, nullptr);
  EXPECT_TRUE(storage.Commit());
  EXPECT_EQ(Count("mavReadLastExt"), 1);
  EXPECT_EQ(storage.getListReadLastExt()->GetReadLastExtOverId(again)->LastDateTime, t1);
}

TEST_F(ReadLastTest, UnsignedFieldsTravelBitForBit) {
  ASSERT_TRUE(OpenBoth());
  const Configs configs = MakeConfigs(storage);
  TmavArcListReadLastStd* book = storage.getListReadLastStd();
  // The columns hold signed 32-bit numbers: 0xFFFFFFFE is stored as 4294967294 - 4294967296 = -2,
  // 0x80000000 as -2147483648, and the no-key value as -1. Loading turns the same bits back into
  // unsigned numbers.
  const int id = book->AddToStorage(configs.std, 0xFFFFFFFEu, mavArcReadLastNoKey, 0x80000000u, tpHour, 2, nullptr);
  EXPECT_EQ(Scalar("SELECT \"NextKey\" || ' ' || \"TimeCreate\" || ' ' || \"LastRecordTime\" FROM \"mavReadLastStd\""),
            "-1 -2 -2147483648");
  const TmavArcReadLastStd* mark = other.getListReadLastStd()->GetReadLastStdOverId(id);
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->NextKey, mavArcReadLastNoKey);
  EXPECT_EQ(mark->TimeCreate, 0xFFFFFFFEu);
  EXPECT_EQ(mark->LastRecordTime, 0x80000000u);
  EXPECT_EQ(mark->TypePeriod, tpHour);
  EXPECT_EQ(mark->Period, 2);

  // A row written by another program with -1 loads as none as well.
  temp.Execute("UPDATE \"mavReadLastExt2\" SET \"NextKey\" = -1");
  const int ext2 = storage.getListReadLastExt2()->AddToStorage(configs.ext2, 5, 0, nullptr);
  // Goes around the book, so the first storage's memory still has 5; the check therefore reads
  // through the other storage, whose book has not been used yet.
  temp.Execute("UPDATE \"mavReadLastExt2\" SET \"NextKey\" = -1");
  EXPECT_EQ(other.getListReadLastExt2()->GetReadLastExt2OverId(ext2)->NextKey, mavArcReadLastNoKey);
}

TEST_F(ReadLastTest, MovesSetTheTimeAndDropTheKey) {
  ASSERT_TRUE(OpenBoth());
  const Configs configs = MakeConfigs(storage);
  TmavArcListReadLastStd* stdBook = storage.getListReadLastStd();
  const int std = stdBook->AddToStorage(configs.std, 1, 42, 100, tpMinute, 1, nullptr);
  // This family counts whole seconds from 1 January 1980: one day and one second later is 86400 +
  // 1 = 86401. The key 42 belonged to the old position, so it has to give way to the no-key value.
  stdBook->SetDateTimeLastRecordInStorage(configs.std, mav::EncodeDateTime(1980, 1, 2, 0, 0, 1, 0));
  EXPECT_EQ(Scalar("SELECT \"LastRecordTime\" || ' ' || \"NextKey\" FROM \"mavReadLastStd\""), "86401 -1");
  EXPECT_EQ(stdBook->GetReadLastStdOverId(std)->LastRecordTime, 86401u);
  EXPECT_EQ(stdBook->GetReadLastStdOverId(std)->NextKey, mavArcReadLastNoKey);

  const TDateTime t = mav::EncodeDateTime(2024, 2, 29, 23, 59, 58, 0);
  TmavArcListReadLastExt2* ext2Book = storage.getListReadLastExt2();
  const int ext2 = ext2Book->AddToStorage(configs.ext2, 42, 0, nullptr);
  ext2Book->SetDateTimeLastRecordInStorage(configs.ext2, t);
  EXPECT_EQ(ext2Book->GetReadLastExt2OverId(ext2)->NextKey, mavArcReadLastNoKey);
  EXPECT_EQ(ext2Book->GetReadLastExt2OverId(ext2)->LastDateTime, t);
  EXPECT_EQ(other.getListReadLastExt2()->GetReadLastExt2OverId(ext2)->NextKey, mavArcReadLastNoKey);

  // A configuration with no mark: the procedure runs, memory stays as it is.
  TmavArcListReadLastStg* stgBook = storage.getListReadLastStg();
  stgBook->SetDateTimeLastRecordInStorage(configs.stgPar, t);
  EXPECT_EQ(stgBook->getCount(), 0);
  EXPECT_EQ(storage.TransactionCount, 0);
}

TEST_F(ReadLastTest, FailingMoveIsReportedAndLeavesNoNestingBehind) {
  ASSERT_TRUE(OpenBoth());
  const Configs configs = MakeConfigs(storage);
  const TDateTime before = mav::EncodeDateTime(2023, 1, 1, 0, 0, 0, 0);
  const int id = storage.getListReadLastStg()->AddToStorage(configs.stgPar, before, nullptr);

  // Another connection holds the row: a write that does not wait fails.
  mav::db::Database db;
  db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
  mav::db::Transaction locker(db);
  locker.Start(mav::db::trWriteNoWait);
  mav::db::Query lock(locker);
  // Sets the column to itself: the value does not change, but the uncommitted update holds the row
  // until locker ends.
  lock.ExecQuery("UPDATE \"mavReadLastStg\" SET \"LastDateTime\" = \"LastDateTime\"");

  const TDateTime after = mav::EncodeDateTime(2023, 6, 1, 0, 0, 0, 0);
  // A failed move must leave everything as it was: the shared transaction ended, the count back at
  // 0, and the old time in memory, which may take the new one only after the database has.
  EXPECT_THROW(storage.getListReadLastStg()->SetDateTimeLastRecordInStorage(configs.stgPar, after), mav::Exception);
  EXPECT_EQ(storage.TransactionCount, 0);
  EXPECT_FALSE(storage.GetIBTransaction()->Active());
  EXPECT_EQ(storage.getListReadLastStg()->GetReadLastStgOverId(id)->LastDateTime, before);

  // Switches errors from exceptions to LastErrorMessage, which is cleared so that a text found
  // afterwards comes from this move.
  storage.IsThrowError = false;
  storage.LastErrorMessage.clear();
  storage.getListReadLastStg()->SetDateTimeLastRecordInStorage(configs.stgPar, after);
  EXPECT_FALSE(storage.LastErrorMessage.empty());
  EXPECT_EQ(storage.TransactionCount, 0);
  // Releases the row; the same call then succeeds, so the two failures left the storage fit for
  // work.
  locker.Rollback();
  storage.getListReadLastStg()->SetDateTimeLastRecordInStorage(configs.stgPar, after);
  EXPECT_EQ(storage.getListReadLastStg()->GetReadLastStgOverId(id)->LastDateTime, after);
}

TEST_F(ReadLastTest, UnknownSortKindGoesToTheErrorAndIsKept) {
  ASSERT_TRUE(OpenBoth());
  const Configs configs = MakeConfigs(storage);
  TmavArcListReadLastExt* book = storage.getListReadLastExt();
  const int id = book->AddToStorage(configs.ext, 1, nullptr);
  book->setTypeSort(1);
  storage.IsThrowError = false;
  // The kind is reported as unknown and kept all the same. That is why the second call with 2 is
  // silent: the value equals the one already set, so it raises no new error.
  book->setTypeSort(2);
  EXPECT_EQ(storage.LastErrorMessage, "Неизвестный тип сортировки");
  EXPECT_EQ(book->getTypeSort(), 2);
  storage.LastErrorMessage.clear();
  book->setTypeSort(2);
  EXPECT_TRUE(storage.LastErrorMessage.empty());
  book->setTypeSort(0);
  EXPECT_EQ(book->GetReadLastExtOverId(id)->IdReadConfigExt, configs.ext);
  // Throws even with IsThrowError still false, as a book without a storage has no such switch to
  // ask.
  EXPECT_THROW(TmavArcListReadLastStd(nullptr), mav::Exception);
}
