/*
 * Runs the archive base class against a real storage database in a temporary directory:
 * transactions, clearing of data, choice of day tables, and reserve marks. TestArc overrides what
 * the base leaves to its kinds, with a working table list and table name and otherwise empty
 * bodies. MakeDay makes the event day tables by script, the tests act through an archive, and
 * Tables and ProcedureExists then look at what the database holds. The storage has one shared
 * transaction, and each archive has another of its own; the tests commit one before they look at
 * its result through the other.
 */
#include "storage/arc_base.h"

#include <gtest/gtest.h>

#include "catalogue/table_book.h"
#include "catalogue_fixture.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"

using namespace mavArc;
using mav::EncodeDate;
using mav::EncodeDateTime;

namespace {

// An archive kind that keeps the storage's tables of its type, as the archives do.
class TestArc : public TmavArcBase {
public:
  // The tests vary only storage, id and kind.
  TestArc(TmavArcIBStorage* storage, int id, TmavArcEnumTypeArc type)
      : TmavArcBase(storage, id, "test", type, 30, false, 5, "", true, false, tprDay) {}
  // Refills one list on each call, so the returned pointer stays the same while its contents
  // change. The entries are the storage's own table pointers.
  TmavArcListTables* getListTables() override {
    if (!ListTables) ListTables = std::make_unique<TmavArcListTables>(Storage, false);
    // Sorting is off while the list is cleared and filled, and comes back once set_TypeSort has
    // chosen the order.
    ListTables->SetSorted(false);
    ListTables->Clear();
    TmavArcListTables* all = Storage->getListTables();
    for (int i = 0; i < all->getCount(); ++i)
      if (all->Get(i)->getEnumTypeArc() == TypeArc && !all->Get(i)->getIsA()) ListTables->Add(all->Get(i));
    ListTables->set_TypeSort(1);
    ListTables->SetSorted(true);
    return ListTables.get();
  }
  // Must give the same name as MakeDay: 25 March 2009 is "mavD_EV_25_03_09". The second argument
  // plays no part.
  std::string GetNameTable(mav::TDateTime date, bool) override {
    return "mavD_EV_" + mav::FormatDateTime("dd_mm_yy", date);
  }
  bool CreateTableDDL(mav::TDateTime) override { return true; }
  std::string getStrPeriod() override { return ""; }
  void WriteCachedData(const bool) override {}
  void RestoreConnect() override {}
  void ReadData(TmavArcViewRead*, int64_t&) override {}
  void UpdateData(TmavArcViewRead*, int64_t&, bool&) override {}
};

class ArcBaseTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage; }
  // Makes an event day table holding rows of the given parameters.
  void MakeDay(mav::TDateTime day, std::vector<int> pars) {
    const std::string name = "mavD_EV_" + mav::FormatDateTime("dd_mm_yy", day);
    // The COMMIT comes before the inserts because they call the table's own "_I" procedure, which
    // has to exist by then.
    std::string sql = "EXECUTE PROCEDURE \"mav$CreateTable_A\"('" + name + "', 3);\nCOMMIT;\n";
    for (int par : pars)
      sql += "EXECUTE PROCEDURE \"" + name + "_I\"(" + std::to_string(par) + ", 0, 1, 192, '" +
             mav::FormatDateTime("yyyy-mm-dd", day) + " 10:00:00', NULL, 0);\n";
    temp.Execute(sql);
  }
  // Keeps only names that begin with "mavD_", so the storage's other tables do not disturb the
  // comparisons.
  std::vector<std::string> Tables() {
    std::vector<std::string> names;
    storage.GetTableNames(names, false);
    std::vector<std::string> data;
    for (const auto& n : names)
      if (n.rfind("mavD_", 0) == 0) data.push_back(n);
    return data;
  }
  // Starts and commits the shared transaction itself, so call it only when the test has none open
  // there.
  bool ProcedureExists(const std::string& name) {
    storage.StartTransaction(trpRead);
    auto* q = storage.getQuery();
    q->Prepare("SELECT COUNT(*) FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = :N");
    q->ParamByName("N").SetString(name);
    q->Execute();
    const bool exists = q->Fetch() && q->Fields(0).AsInt() > 0;
    q->Close();
    storage.Commit();
    return exists;
  }

  // Members are destroyed in reverse order, so the storage goes before the temporary database
  // under it.
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  TmavArcIBStorage storage;
};

}  // namespace

TEST_F(ArcBaseTest, OwnTransactionBesideTheSharedOne) {
  TestArc arc(&storage, 1, taEvent);
  MakeDay(EncodeDate(2009, 3, 25), {});
  arc.StartTransaction(trpWriteNoWait);
  ASSERT_TRUE(arc.getTransaction().Active());
  arc.StartTransaction(trpRead);  // already active: unchanged
  // Binds the query to the archive's transaction; getQuery without an argument works in the shared
  // one.
  mav::db::Query* q = storage.getQuery(&arc.getTransaction());
  q->Prepare("INSERT INTO \"mavD_EV_25_03_09\" (\"IdParBook\", \"Value\", \"DateTime\") VALUES (7, 1, '2009-03-25 10:00')",
             false);
  q->Execute();
  storage.StartTransaction(trpWriteWait);
  storage.Rollback();  // the shared transaction's end touches nothing of the archive's
  EXPECT_TRUE(arc.getTransaction().Active());
  arc.Commit();
  EXPECT_FALSE(arc.getTransaction().Active());
  arc.Commit();  // nothing active: nothing
  // The row counted here was inserted before the shared rollback, so finding it shows that the
  // archive's Commit alone decided its fate.
  storage.StartTransaction(trpRead);
  q = storage.getQuery();
  q->Prepare("SELECT COUNT(*) FROM \"mavD_EV_25_03_09\"", false);
  q->Execute();
  ASSERT_TRUE(q->Fetch());
  EXPECT_EQ(q->Fields(0).AsInt(), 1);
  q->Close();
  storage.Commit();
  arc.StartTransaction(4);  // another kind: the layer's defaults
  EXPECT_TRUE(arc.getTransaction().Active());
  arc.Rollback();
}

TEST_F(ArcBaseTest, ClearDataDropsTablesThatBecomeEmpty) {
  MakeDay(EncodeDate(2009, 3, 24), {1});
  MakeDay(EncodeDate(2009, 3, 25), {1, 2});
  MakeDay(EncodeDate(2009, 3, 26), {1});
  MakeDay(EncodeDate(2009, 3, 27), {2});
  TestArc arc(&storage, 1, taEvent);
  storage.StartTransaction(trpWriteWait);
  // Only parameter 1 goes, from the 25th up to the 26th at 23:00. The 26th held nothing else and
  // loses its table; the 25th keeps its row of parameter 2; the 24th lies outside the range.
  arc.ClearData(EncodeDate(2009, 3, 25), EncodeDateTime(2009, 3, 26, 23, 0, 0, 0), {1}, false);
  storage.Commit();
  storage.DoModifiedListTables();
  EXPECT_EQ(Tables(), (std::vector<std::string>{"mavD_EV_24_03_09", "mavD_EV_25_03_09", "mavD_EV_27_03_09"}));
  // The insert procedure must go together with its table.
  EXPECT_FALSE(ProcedureExists("mavD_EV_26_03_09_I"));
  EXPECT_TRUE(ProcedureExists("mavD_EV_25_03_09_I"));

  storage.StartTransaction(trpWriteWait);
  // With no parameters listed, the tables of the 24th and 25th go whole. The 25th goes although
  // its remaining row is at 10:00 and the range ends at 00:00 that day.
  arc.ClearData(EncodeDate(2009, 3, 20), EncodeDate(2009, 3, 25), {}, true);
  storage.Commit();
  EXPECT_EQ(Tables(), (std::vector<std::string>{"mavD_EV_27_03_09"}));
}

TEST_F(ArcBaseTest, TablesOfADayAndSmallHelpers) {
  MakeDay(EncodeDate(2009, 3, 24), {});
  MakeDay(EncodeDate(2009, 3, 25), {});
  MakeDay(EncodeDate(2009, 3, 26), {});
  TestArc arc(&storage, 1, taEvent);
  mavListTemplate2::TmavListTemplate2<TmavArcTable> out(false, {}, false);
  // The start, 09:00, is later than the end, 01:00, yet the day's table is found: the dates
  // select, not the times.
  arc.FillStringListTables(out, *arc.getListTables(), EncodeDateTime(2009, 3, 25, 9, 0, 0, 0),
                           EncodeDateTime(2009, 3, 25, 1, 0, 0, 0));
  ASSERT_EQ(out.getCount(), 1);
  EXPECT_EQ(out.Get(0)->Name, "mavD_EV_25_03_09");

  // An empty list gives "0" because an empty SQL IN list would be a syntax error.
  EXPECT_EQ(TmavArcBase::getStrListInPar({}), "0");
  EXPECT_EQ(TmavArcBase::getStrListInPar({12, 7, 30}), "12,7,30");
  // The kind decides before the period does: with the same tpDay, a non-periodic archive shows
  // milliseconds and taNone does not.
  EXPECT_EQ(TmavArcBase::GetDefaultDateTimeFormat(taPeriodicAnalog, tpYear), "yyyy г.");
  EXPECT_EQ(TmavArcBase::GetDefaultDateTimeFormat(taPeriodicCounter, tpMinute), "dd.MM.yy  hh:mm");
  EXPECT_EQ(TmavArcBase::GetDefaultDateTimeFormat(taNoPeriodicAnalog, tpDay), "dd.MM.yy  hh:mm:ss.zzz");
  EXPECT_EQ(TmavArcBase::GetDefaultDateTimeFormat(taNone, tpDay), "dd.MM.yy  hh:mm:ss");
  EXPECT_EQ(arc.getNameEventUpdateData(), "mavMODIFIED_EV");
  EXPECT_EQ(arc.getNameEventReloadData(), "mavDELETE_EV");

  // An archive with an unknown kind can be built; only asking for its type raises, with the number
  // in the text.
  TestArc unknown(&storage, 2, static_cast<TmavArcEnumTypeArc>(9));
  try {
    unknown.get_TypeArc();
    FAIL();
  } catch (const mav::Exception& e) {
    EXPECT_STREQ(e.what(), "Не найден тип архива с Id=9");
  }

  TmavArcListArcTemplate list(true);
  list.Add(new TestArc(&storage, 5, taPeriodicAnalog));
  list.Add(new TestArc(&storage, 5, taEvent));
  int index = -1;
  // Both archives have id 5. The flag picks the periodic one (true) or the event one (false), and
  // index receives its place, or -1 together with a null answer.
  EXPECT_EQ(list.GetArcOverId(5, false, index), list.Get(1));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(list.GetArcOverId(5, true, index), list.Get(0));
  EXPECT_EQ(list.GetArcOverId(6, true, index), nullptr);
  EXPECT_EQ(index, -1);
}

TEST_F(ArcBaseTest, ReserveMarks) {
  TestArc arc(&storage, 3, taEvent);
  auto* marks = arc.getListRsrvModified();
  // Set out of date order on purpose: after Reload the marks must stand in order of date.
  marks->SetRsrvLastModified(EncodeDate(2009, 3, 26), true);
  marks->SetRsrvLastModified(EncodeDate(2009, 3, 24), false);
  marks->SetRsrvLastModified(EncodeDate(2009, 3, 25), true);
  marks->Reload();
  ASSERT_EQ(marks->getCount(), 3);
  EXPECT_EQ(marks->Get(0)->Date, EncodeDate(2009, 3, 24));
  EXPECT_EQ(marks->Get(2)->Date, EncodeDate(2009, 3, 26));
  ASSERT_NE(marks->GetRsrvModifiedOverDate(EncodeDate(2009, 3, 25)), nullptr);
  EXPECT_TRUE(marks->GetRsrvModifiedOverDate(EncodeDate(2009, 3, 25))->Modified);
  EXPECT_EQ(marks->GetRsrvModifiedOverDate(EncodeDate(2009, 3, 27)), nullptr);
  marks->ClearUpDate(EncodeDate(2009, 3, 25));
  marks->Reload();
  // The checks require that the mark after the given date survives, and leave open whether earlier
  // ones are gone.
  EXPECT_GE(marks->getCount(), 1);
  EXPECT_EQ(marks->Get(marks->getCount() - 1)->Date, EncodeDate(2009, 3, 26));

  // Another archive kind keeps its own marks; a closed storage writes nothing.
  TestArc periodic(&storage, 3, taPeriodicAnalog);
  // The same id 3 under another kind, so marks are kept by kind as well as by id.
  periodic.getListRsrvModified()->Reload();
  EXPECT_EQ(periodic.getListRsrvModified()->getCount(), 0);
  storage.Close();
  marks->SetRsrvLastModified(EncodeDate(2009, 3, 28), true);
  // With the storage closed, Reload empties the list instead of keeping the old marks or raising.
  marks->Reload();
  EXPECT_EQ(marks->getCount(), 0);
}
