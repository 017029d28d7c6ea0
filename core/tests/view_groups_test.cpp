/*
 * Checks view groups, which are named lists of references to parameters, and the selections that
 * turn a text into parameters. The fixture seeds a temporary storage with parameters and groups
 * before opening it, so the books load known rows. Tests change data either through the book and
 * its groups or by direct SQL; after direct SQL they wait for the book's Modified flag where a
 * reload must see the change. What was really stored is read back over a separate connection.
 */
#include "catalogue/view_groups.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "archive/arc_blob.h"
#include "catalogue/par_book.h"
#include "catalogue_fixture.h"
#include "db/query.h"
#include "platform/notifier.h"

using namespace mavArc;

namespace {

// Keeps the list's own order, so the comparisons check the sorting as well as the contents. The
// overload below does the same for the editable lists of a group.
std::vector<int> ParIds(const TmavArcListViewRefParRead* list) {
  std::vector<int> ids;
  for (int i = 0; i < list->getCount(); ++i) ids.push_back(list->Get(i)->getIdPar());
  return ids;
}

std::vector<int> ParIds(const TmavArcListViewRefPar* list) {
  std::vector<int> ids;
  for (int i = 0; i < list->getCount(); ++i) ids.push_back(list->Get(i)->getIdPar());
  return ids;
}

// Parameters 100001.. of tasks 1 and 2, and six groups: two share a parameter, one has a Latin
// name, one has no references, two are named under "Цех\".
constexpr char kSeed[] = R"(
INSERT INTO "mavParBook" ("Id", "Name", "Code", "IdTaskBook") VALUES (100001, 'Давление', 'P1', 1);
INSERT INTO "mavParBook" ("Id", "Name", "Code", "IdTaskBook") VALUES (100002, 'Температура', 'T1', 1);
INSERT INTO "mavParBook" ("Id", "Name", "Code", "IdTaskBook") VALUES (100003, 'Расход', 'F1', 1);
INSERT INTO "mavParBook" ("Id", "Name", "Code", "IdTaskBook") VALUES (100004, 'Уровень', 'L1', 1);
INSERT INTO "mavParBook" ("Id", "Name", "Code", "IdTaskBook") VALUES (100005, 'Напор', 'H1', 1);
INSERT INTO "mavParBook" ("Id", "Name", "Code", "IdTaskBook") VALUES (100006, 'Давление', 'P2', 2);
INSERT INTO "mavViewGroups" ("Id", "Name", "IdParBookMain", "IndexOrder") VALUES (11, 'Котёл', 100001, 2);
INSERT INTO "mavViewGroups" ("Id", "Name", "IdParBookMain", "IndexOrder") VALUES (12, 'Котёл резерв', 100003, 1);
INSERT INTO "mavViewGroups" ("Id", "Name", "IdParBookMain", "IndexOrder") VALUES (13, 'Boiler', 0, 3);
INSERT INTO "mavViewGroups" ("Id", "Name", "IdParBookMain", "IndexOrder") VALUES (14, 'Насосы', 0, 4);
INSERT INTO "mavViewRefParGroup" ("Id", "IdViewGroups", "IdParBook", "Color", "IndexOrder") VALUES (200001, 11, 100002, 5, 2);
INSERT INTO "mavViewRefParGroup" ("Id", "IdViewGroups", "IdParBook", "Color", "IndexOrder") VALUES (200002, 11, 100001, 7, 1);
INSERT INTO "mavViewRefParGroup" ("Id", "IdViewGroups", "IdParBook", "Color", "IndexOrder") VALUES (200003, 12, 100001, 0, 1);
INSERT INTO "mavViewRefParGroup" ("Id", "IdViewGroups", "IdParBook", "Color", "IndexOrder") VALUES (200004, 12, 100003, 0, 2);
INSERT INTO "mavViewRefParGroup" ("Id", "IdViewGroups", "IdParBook", "Color", "IndexOrder") VALUES (200005, 13, 100005, 0, 1);
INSERT INTO "mavViewGroups" ("Id", "Name", "IdParBookMain", "IndexOrder") VALUES (15, 'Цех\Котёл', 0, 5);
INSERT INTO "mavViewGroups" ("Id", "Name", "IdParBookMain", "IndexOrder") VALUES (16, 'Цех\Насос', 0, 6);
INSERT INTO "mavViewRefParGroup" ("Id", "IdViewGroups", "IdParBook", "Color", "IndexOrder") VALUES (200006, 15, 100004, 0, 1);
INSERT INTO "mavViewRefParGroup" ("Id", "IdViewGroups", "IdParBook", "Color", "IndexOrder") VALUES (200007, 16, 100004, 0, 1);
INSERT INTO "mavViewRefParGroup" ("Id", "IdViewGroups", "IdParBook", "Color", "IndexOrder") VALUES (200008, 16, 100005, 0, 2);
)";

// The seed runs before the storage is opened, so its groups and parameters are there at the first
// load.
class ViewGroupsTest : public mav::test::TwoStoragesTest {
protected:
  void SetUp() override {
    TwoStoragesTest::SetUp();
    temp.Execute(kSeed);
    ASSERT_TRUE(OpenBoth()) << storage.LastErrorMessage;
  }

  // Asks the storage again at each call, which lets it reload a modified book; a pointer kept from
  // an earlier call shows the Modified flag without that.
  TmavArcListViewGroup* Book() { return storage.getListViewGroup(); }
  TmavArcViewGroup* Group(const std::string& name) { return Book()->GetViewGroupOverName(name); }
  // The first column of every row, joined by ",".
  std::string Column(const std::string& sql) {
    // A connection of its own sees committed data only, so a write left in an open transaction
    // does not show up in the result. The query, the transaction and the database are destroyed in
    // that order at the end.
    mav::db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    q.ExecQuery(sql);
    std::string out;
    while (q.Fetch()) out += (out.empty() ? "" : ",") + q.Fields(0).AsString();
    return out;
  }
  // Gives parameter and stored position, as in "100003:1,100004:2", sorted by that position.
  std::string StoredRefs(int group) {
    return Column("SELECT \"IdParBook\" || ':' || \"IndexOrder\" FROM \"mavViewRefParGroup\" WHERE \"IdViewGroups\" = " +
                  std::to_string(group) + " ORDER BY \"IndexOrder\"");
  }
};

}  // namespace

TEST_F(ViewGroupsTest, BookLoadsGroupsWithTheirReferencesAndKeepsTemporaryGroups) {
  TmavArcListViewGroup* book = Book();
  ASSERT_EQ(book->getCount(), 6);
  EXPECT_EQ(book->get_TypeSort(), 1);
  // Sort type 1 orders by name.
  EXPECT_EQ(book->Get(0)->Name, "Boiler");  // by name: Latin before Cyrillic
  // Latin letters match whatever their case, and the group found keeps the spelling of the book.
  TmavArcViewGroup* boiler = book->GetViewGroupOverName("BOILER");
  ASSERT_NE(boiler, nullptr);
  EXPECT_EQ(boiler->Name, "Boiler");

  TmavArcViewGroup* kotel = Group("Котёл");
  ASSERT_NE(kotel, nullptr);
  EXPECT_EQ(kotel->Id, 11);
  EXPECT_EQ(kotel->IdParBookMain, 100001);
  EXPECT_EQ(kotel->IndexOrder, 2);
  EXPECT_TRUE(kotel->SaveToDatabase);
  // The row of 100002 was inserted first, so this order does not come from the insertion.
  EXPECT_EQ(ParIds(kotel->getListRefPar()), (std::vector<int>{100001, 100002}));
  TmavArcViewRefPar* ref = kotel->getListRefPar()->GetRefParOverIdPar(100002);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->Id, 200001);
  EXPECT_EQ(ref->Color, 5);
  EXPECT_EQ(ref->IndexOrder, 2);
  EXPECT_EQ(ref->getPar()->Name, "Температура");
  EXPECT_EQ(kotel->getListRefPar()->GetRefParOverNamePar("Давление")->Id, 200002);
  EXPECT_EQ(Group("Насосы")->getListRefPar()->getCount(), 0);
  EXPECT_EQ(Book()->GetViewGroupOverId(12)->Name, "Котёл резерв");
  // An unknown Id gives null rather than an exception.
  EXPECT_EQ(Book()->GetViewGroupOverId(99), nullptr);
  EXPECT_THROW(book->set_TypeSort(3), mav::Exception);

  // A temporary group takes generated negative Ids, writes nothing and outlives reloads.
  EXPECT_EQ(book->GetGenIdNoWriteGroup(), -1);
  const int tempId = book->GetGenIdNoWriteGroup();
  EXPECT_EQ(tempId, -2);
  // The last argument, false, makes the group temporary. The object is handed to the book by Add
  // and is not deleted here.
  auto* temporary = new TmavArcViewGroup(&storage, tempId, "Временная", 0, 0, false);
  book->Add(temporary);
  // Its references count down from -1 on their own, although -1 and -2 were already given out as
  // group Ids.
  EXPECT_EQ(temporary->AddToStorageRefPar(0, storage.getListPar()->GetParOverId(100004), 1, 0, true), -1);
  EXPECT_EQ(temporary->AddToStorageRefPar(0, storage.getListPar()->GetParOverId(100005), 1, 0, true), -2);
  // The eight seeded references are still the whole table, so the two calls above wrote nothing.
  EXPECT_EQ(Column("SELECT COUNT(*) FROM \"mavViewRefParGroup\""), "8");
  book->Reload();
  ASSERT_EQ(book->getCount(), 7);
  // The very same object is still in the book, so pointers to a temporary group stay valid over a
  // reload.
  EXPECT_EQ(Group("Временная"), temporary);
  EXPECT_EQ(ParIds(temporary->getListRefPar()), (std::vector<int>{100004, 100005}));

  // Closed, only the temporary group stays; open again, the stored ones come back.
  storage.Close();
  EXPECT_EQ(storage.getListViewGroup()->getCount(), 1);
  // Reloading on a closed storage is harmless to the temporary group: there is nothing to read and
  // it stays.
  storage.getListViewGroup()->Reload();
  EXPECT_EQ(storage.getListViewGroup()->getCount(), 1);
  ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", ""));
  // Six stored groups come back beside the temporary one.
  EXPECT_EQ(Book()->getCount(), 7);
  // Deleting by name works for a group that was never written as well.
  EXPECT_TRUE(Book()->DeleteFromStorageGroup("Временная"));
  EXPECT_EQ(Book()->getCount(), 6);
}

TEST_F(ViewGroupsTest, ReferencesFollowTheParameterBookAcrossItsReloads) {
  // Taken before the reload on purpose: the same reference object must later lead to the new
  // parameter object.
  TmavArcViewRefPar* ref = Group("Котёл")->getListRefPar()->GetRefParOverIdPar(100001);
  TmavArcViewGroupRead selection("Котёл", &storage);
  // With automatic reloading off the parameter book changes just where the test reloads it.
  storage.setAutoReloadObjects(false);
  temp.Execute("UPDATE \"mavParBook\" SET \"Name\" = 'Давление котла' WHERE \"Id\" = 100001;");
  // Every parameter is a new object after this; nothing may still point at the old ones.
  storage.getListPar()->Reload();
  // A reference that had kept the old parameter object would still give the old name, or point at
  // freed memory.
  EXPECT_EQ(ref->getPar()->Name, "Давление котла");
  EXPECT_EQ(selection.getListRefParRead()->GetRefParOverIdPar(100001)->getPar()->Name, "Давление котла");

  // Without a storage the entries keep their identifiers and find no parameter.
  selection.setStorage(nullptr);
  EXPECT_EQ(selection.getListRefParRead()->Get(0)->getPar(), nullptr);
  // The identifiers do not depend on the storage, which is what lets the entries find their
  // parameters again once it is set back.
  EXPECT_EQ(ParIds(selection.getListRefParRead()), (std::vector<int>{100001, 100002}));
  selection.setStorage(&storage);
  EXPECT_EQ(selection.getListRefParRead()->Get(0)->getPar()->Code, "P1");
}

TEST_F(ViewGroupsTest, ReferencesOfParametersMissingFromTheBookAreSkippedAndLoggedOnce) {
  Book();
  storage.setAutoReloadObjects(false);
  // The new reference in group 14 points to a parameter that is added in the same step, so the
  // loaded parameter book does not know it yet.
  temp.Execute(
      "INSERT INTO \"mavParBook\" (\"Id\", \"Name\", \"Code\", \"IdTaskBook\") VALUES (100007, 'Новый', 'N1', 1);"
      "INSERT INTO \"mavViewRefParGroup\" VALUES (200010, 14, 100007, 0, 1);");
  TmavArcListViewGroup* book = Book();
  // Both flags must be up before the reloads: they show that the changes are known, while with
  // automatic reloading off neither book has taken them in.
  ASSERT_TRUE(
      mav::test::WaitFor([&] { return book->Modified && storage.getListPar()->Modified; }, mav::test::kEventWaitMs));
  book->Reload();  // the parameter book stays as it was
  EXPECT_EQ(Group("Насосы")->getListRefPar()->getCount(), 0);
  book->Reload();
  // The second reload skips the same reference again but adds no log row.
  EXPECT_EQ(LogRows("TmavArcListViewGroup"), 1);

  storage.setAutoReloadObjects(true);
  // With automatic reloading on, this reload also brings the modified parameter book up to date,
  // and the reference finds its parameter.
  book->Reload();
  EXPECT_EQ(ParIds(Group("Насосы")->getListRefPar()), (std::vector<int>{100007}));
}

// A selection text with the parameter Ids it must give, in list order, and the Name the selection
// must have afterwards.
struct SelectionCase {
  const char* text;
  std::vector<int> pars;
  const char* name;
};

// Items are separated by "||", and an item can be a group name, a group prefix ending in a
// backslash, an expression or a parameter name. Groups 11 and 12 share 100001, which is listed
// once, so their union has three entries. A parameter named directly is added even when a group
// already gave it: Boiler brings 100005 and "Напор" brings it again.
TEST_F(ViewGroupsTest, SelectionTextsResolveToParameters) {
  const SelectionCase cases[] = {
      {"Котёл", {100001, 100002}, "Котёл"},
      {"BOILER", {100005}, "Boiler"},
      {"котёл", {}, "котёл"},  // Cyrillic letters keep their case
      {"Котёл || Котёл резерв", {100001, 100002, 100003}, "Котёл || Котёл резерв"},
      {"Цех\\", {100004, 100005}, "Цех\\"},  // each parameter once
      {"цех\\", {}, "цех\\"},
      {"Котёл\\", {}, "Котёл\\"},
      {"Дав.*", {100001, 100006}, "Дав.*"},  // searched in every task
      {"а.*р", {100002, 100005}, "а.*р"},     // anywhere in the name
      {"Давление", {100001}, "Давление"},     // task 1 only
      {"Нет такого", {}, "Нет такого"},
      {"Boiler || Давление || Напор", {100001, 100005, 100005}, "Boiler || Давление || Напор"},
      {"Насосы || Т.*ра", {100002}, "Насосы || Т.*ра"},
      {"все параметры", {}, "все параметры"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TmavArcViewGroupRead selection(c.text, &storage);
    EXPECT_EQ(ParIds(selection.getListRefParRead()), c.pars);
    // A single group passes on its name as the book spells it, so "BOILER" becomes "Boiler"; the
    // other texts are kept as written.
    EXPECT_EQ(selection.Name, c.name);
  }

  TmavArcViewGroupRead single("Котёл", &storage);
  // A selection made of one stored group takes over that group's Id and main parameter too.
  EXPECT_EQ(single.Id, 11);
  EXPECT_EQ(single.IdParBookMain, 100001);
  EXPECT_EQ(single.getListRefParRead()->Get(0)->Id, 200002);
  EXPECT_EQ(single.getListRefParRead()->Get(0)->Color, 7);
  EXPECT_EQ(single.getListRefParRead()->CountRefPar, 2);
  // Codes are found without regard to Latin case: "t1" gives the parameter with code T1.
  EXPECT_EQ(single.getListRefParRead()->GetRefParOverCodePar("t1")->getIdPar(), 100002);
  EXPECT_EQ(single.getListRefParRead()->GetRefParOverNamePar("Давление")->getIdPar(), 100001);

  // Every parameter, in the book's order, with its position.
  TmavArcListPar* pars = storage.getListPar();
  // Another order is set first, so that IndexOrder is checked against the order the book has now.
  pars->set_TypeSort(2);
  TmavArcViewGroupRead all("Все параметры", &storage);
  EXPECT_EQ(all.Name, "Все параметры");
  ASSERT_EQ(all.getListRefParRead()->getCount(), pars->getCount());
  TmavArcViewRefParRead* entry = all.getListRefParRead()->GetRefParOverIdPar(100005);
  // Going from the entry's IndexOrder back through the book must reach the same parameter, which
  // shows that it is a position in the book.
  EXPECT_EQ(pars->Get(entry->IndexOrder)->Id, 100005);

  // No storage: the list empties and the name stays.
  TmavArcViewGroupRead unbound("Котёл", nullptr);
  EXPECT_EQ(unbound.getListRefParRead()->getCount(), 0);
  // Without a storage the text does not become the name, which is still empty.
  EXPECT_EQ(unbound.Name, "");

  // An invalid expression raises, keeping what came before it.
  TmavArcViewGroupRead broken("Котёл", &storage);
  // The bracket in "[*" is never closed. Boiler, the item before it, has been added by then, and
  // the earlier contents of the selection are already gone.
  EXPECT_THROW(broken.Assign("Boiler || [*"), mav::Exception);
  EXPECT_EQ(ParIds(broken.getListRefParRead()), (std::vector<int>{100005}));
}

TEST_F(ViewGroupsTest, ReloadReplaysTheSelectionText) {
  TmavArcViewGroupRead prefix("Цех\\", &storage);
  TmavArcViewGroupRead name("Давление", &storage);
  // A selection starts out marked as modified, and its first Reload clears the mark.
  EXPECT_TRUE(prefix.Modified);
  temp.Execute(
      "INSERT INTO \"mavViewGroups\" VALUES (17, 'Цех\\Вода', 0, 7);"
      "INSERT INTO \"mavViewRefParGroup\" VALUES (200009, 17, 100001, 0, 1);");
  TmavArcListViewGroup* book = Book();
  // The replay can find group 17 only after the storage has learned of the change, so the test
  // waits for the mark first.
  ASSERT_TRUE(mav::test::WaitFor([&] { return book->Modified; }, mav::test::kEventWaitMs));
  prefix.Reload();
  name.Reload();
  EXPECT_FALSE(prefix.Modified);
  // Group 17 adds 100001 to the 100004 and 100005 of groups 15 and 16, because the prefix is
  // matched against the book anew.
  EXPECT_EQ(ParIds(prefix.getListRefParRead()), (std::vector<int>{100001, 100004, 100005}));
  // The new group does not touch a selection by parameter name.
  EXPECT_EQ(ParIds(name.getListRefParRead()), (std::vector<int>{100001}));
}

TEST_F(ViewGroupsTest, SelectionsAreCappedWithOneWarningPerCopy) {
  // The block makes 1600 parameters with one reference each in group 20, which is 100 more than a
  // selection accepts.
  temp.Execute(R"(
INSERT INTO "mavViewGroups" VALUES (20, 'Много', 0, 9);
SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE I INTEGER = 0;
BEGIN
  WHILE (I < 1600) DO
  BEGIN
    INSERT INTO "mavParBook" ("Id", "Name", "Code", "IdTaskBook") VALUES (300000 + :I, 'Датчик ' || :I, 'S' || :I, 3);
    INSERT INTO "mavViewRefParGroup" VALUES (400000 + :I, 20, 300000 + :I, 0, :I);
    I = I + 1;
  END
END^
SET TERM ; ^
)");
  mav::RecordingNotifier notifier;
  // The notifier is declared before the scope object, so it is destroyed after it and outlives its
  // own use.
  mav::ScopedNotifier scoped(notifier);

  TmavArcViewGroupRead many("Много", &storage);
  // The first 1500 of the 1600 references are kept and the remaining 100 are dropped with a single
  // warning.
  EXPECT_EQ(many.getListRefParRead()->getCount(), 1500);
  ASSERT_EQ(notifier.Messages().size(), 1u);
  EXPECT_EQ(notifier.Messages()[0].caption, "Превышено суммарное макс. кол-во параметров");
  EXPECT_EQ(notifier.Messages()[0].text,
            "Превышено суммарное максимальное кол-во параметров для выбора (1500).\n"
            "Остальные параметры не будут считанны.");
  EXPECT_EQ(notifier.Messages()[0].kind, mav::MessageKind::Warning);

  // A full list takes nothing more from the next group and warns once again.
  notifier.Clear();
  many.Assign("Много || Котёл");
  EXPECT_EQ(many.getListRefParRead()->getCount(), 1500);
  EXPECT_EQ(many.getListRefParRead()->GetRefParOverIdPar(100001), nullptr);
  // One warning comes from cutting the large group and one from the second group, which finds the
  // list already full.
  EXPECT_EQ(notifier.Messages().size(), 2u);

  // One expression takes at most 1499 parameters; other items still add theirs.
  notifier.Clear();
  // The expression matches 1600 names but takes 1499, and the named parameter then fills the last
  // place: 1499 + 1 = 1500. As the total does not go over the limit, no warning is given.
  many.Assign("Датчик.* || Давление");
  EXPECT_EQ(many.getListRefParRead()->getCount(), 1500);
  EXPECT_NE(many.getListRefParRead()->GetRefParOverIdPar(100001), nullptr);
  EXPECT_TRUE(notifier.Messages().empty());
}

TEST_F(ViewGroupsTest, GroupsAreCreatedSavedRenamedAndDeleted) {
  // A new name is written; a name in the book gives its group without a write.
  TmavArcViewGroup* made = nullptr;
  // The call gives the Id from the storage, and through the last argument the group object that
  // the book now holds.
  const int id = Book()->AddToStorageGroup(0, "Турбина", 100002, 6, true, &made);
  ASSERT_GT(id, 0);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(Group("Турбина"), made);
  // The main parameter and the position passed here are ignored, since the name already exists.
  // The query below shows the stored main parameter still at 0.
  EXPECT_EQ(Book()->AddToStorageGroup(0, "Насосы", 1, 1, true, &made), 14);
  EXPECT_EQ(made, Group("Насосы"));
  EXPECT_EQ(Column("SELECT \"IdParBookMain\" FROM \"mavViewGroups\" WHERE \"Id\" = 14"), "0");

  // Saving an object writes its references in list order, numbered from 1.
  TmavArcListPar* pars = storage.getListPar();
  // A separate object with Id 0, not the one in the book. It is matched to the stored group by its
  // name.
  TmavArcViewGroup edited(&storage, 0, "Турбина", 100002, 6, true);
  edited.getListRefPar()->Add(new TmavArcViewRefPar(0, pars->GetParOverId(100004), 3, 0));
  edited.getListRefPar()->Add(new TmavArcViewRefPar(0, pars->GetParOverId(100003), 4, 0));
  // Returns the Id of the existing group and sets it in the object, so a further save would
  // address the same row.
  EXPECT_EQ(Book()->AddToStorageGroup(&edited, false, false), id);
  EXPECT_EQ(edited.Id, id);
  // 100003 was added second but comes first, as the list sorts its entries. The numbers are given
  // anew on saving; both entries had 0.
  EXPECT_EQ(StoredRefs(id), "100003:1,100004:2");
  // The Ids of the new rows are written back into the objects in memory.
  EXPECT_EQ(std::to_string(edited.getListRefPar()->Get(0)->Id),
            Column("SELECT \"Id\" FROM \"mavViewRefParGroup\" WHERE \"IdParBook\" = 100003 AND \"IdViewGroups\" = " +
                   std::to_string(id)));
  // A save that succeeds leaves no transaction open behind it.
  EXPECT_FALSE(storage.getInTransaction());

  // Under the name of an existing group the object becomes that group and replaces its references.
  TmavArcViewGroup copy(&storage, 0, "Котёл резерв", 0, 0, true);
  copy.getListRefPar()->Add(new TmavArcViewRefPar(0, pars->GetParOverId(100005), 1, 0));
  EXPECT_EQ(Book()->AddToStorageGroup(&copy, false, true), 12);
  // The former references of group 12, to 100001 and 100003, are gone and not merged with the new
  // one.
  EXPECT_EQ(StoredRefs(12), "100005:1");
  ASSERT_EQ(copy.getListRefPar()->getCount(), 1);
  // The position in memory follows the stored one: the entry was made with 0 and is now 1.
  EXPECT_EQ(copy.getListRefPar()->Get(0)->IndexOrder, 1);
  EXPECT_EQ(std::to_string(copy.getListRefPar()->Get(0)->Id),
            Column("SELECT \"Id\" FROM \"mavViewRefParGroup\" WHERE \"IdViewGroups\" = 12"));

  // A reference already held gives its Id and adds nothing.
  TmavArcViewGroup* kotel = Group("Котёл");
  // The result is the Id of the reference the group already has; the other values passed for it
  // are not used to add a second one.
  EXPECT_EQ(kotel->AddToStorageRefPar(0, pars->GetParOverId(100001), -1, 1, true), 200002);
  EXPECT_EQ(kotel->getListRefPar()->getCount(), 2);
  // Without a parameter there is nothing to refer to, and the call answers 0 instead of raising.
  EXPECT_EQ(kotel->AddToStorageRefPar(0, nullptr, 0, 1, true), 0);

  // Rename and reorder; a rename the storage refuses leaves the group as it was.
  TmavArcViewGroup* pumps = Group("Насосы");
  pumps->SetNameAndIndexOrder("Насосная", 7);
  // Memory and storage must change together, so both are checked here.
  EXPECT_EQ(pumps->Name, "Насосная");
  EXPECT_EQ(pumps->IndexOrder, 7);
  EXPECT_EQ(Column("SELECT \"Name\" || ':' || \"IndexOrder\" FROM \"mavViewGroups\" WHERE \"Id\" = 14"),
            "Насосная:7");
  // Failures are to be told by LastErrorMessage and not raised, so that the state after the
  // refused rename can be looked at.
  storage.IsThrowError = false;
  pumps->SetNameAndIndexOrder(std::string(300, 'x'), 8);
  // The fields may change only after the storage has accepted the values. Set beforehand, the
  // object would now show a name that is not stored.
  EXPECT_EQ(pumps->Name, "Насосная");
  EXPECT_EQ(pumps->IndexOrder, 7);
  EXPECT_FALSE(storage.LastErrorMessage.empty());

  // Deleting takes the group with its references; an unknown name is no failure.
  EXPECT_TRUE(Book()->DeleteFromStorageGroup("Котёл"));
  EXPECT_EQ(Group("Котёл"), nullptr);
  EXPECT_EQ(Column("SELECT COUNT(*) FROM \"mavViewRefParGroup\" WHERE \"IdViewGroups\" = 11"), "0");
  // The second deletion finds no such group and still gives true, because the wanted state is
  // already there.
  EXPECT_TRUE(Book()->DeleteFromStorageGroup("Котёл"));
}

TEST_F(ViewGroupsTest, AFailedSaveKeepsTheStoredReferences) {
  TmavArcListPar* pars = storage.getListPar();
  // A parameter the storage does not have: its reference is refused after the old ones were deleted.
  TmavArcPar stranger(nullptr, 999999, "Чужой", "X", 1, 0, 0, 0, false, "");
  // The stored references must survive whichever way errors are reported, and also when
  // IsRollbackOnError is false.
  const struct {
    bool throwError, rollbackOnError;
  } settings[] = {{false, true}, {false, false}, {true, false}};
  for (const auto [throwError, rollbackOnError] : settings) {
    SCOPED_TRACE(std::to_string(throwError) + std::to_string(rollbackOnError));
    storage.IsThrowError = throwError;
    storage.IsRollbackOnError = rollbackOnError;
    // Cleared on each pass, so that the message checked at its end belongs to this pass and not to
    // the one before.
    storage.LastErrorMessage.clear();
    // The Id is that of the seeded group, so this save replaces the references of an existing row.
    TmavArcViewGroup edited(&storage, 11, "Котёл", 100001, 2, true);
    edited.getListRefPar()->Add(new TmavArcViewRefPar(0, pars->GetParOverId(100003), 1, 0));
    // The first reference is acceptable and this one is not, so the save has to take back both the
    // deletion and what it had already inserted.
    edited.getListRefPar()->Add(new TmavArcViewRefPar(0, &stranger, 1, 0));
    if (throwError) EXPECT_THROW(Book()->AddToStorageGroup(&edited, false, false), mav::Exception);
    else EXPECT_EQ(Book()->AddToStorageGroup(&edited, false, false), 0);
    // The seeded pairs are back exactly as they were, neither emptied nor mixed with 100003.
    EXPECT_EQ(StoredRefs(11), "100001:1,100002:2");
    EXPECT_FALSE(storage.getInTransaction());
    // The count must return to zero, or the next pass would start inside a transaction that was
    // never finished.
    EXPECT_EQ(storage.TransactionCount, 0);
    EXPECT_FALSE(storage.LastErrorMessage.empty());
  }

  // A single reference write that fails gives 0, commits nothing and adds nothing.
  storage.IsThrowError = false;
  storage.IsRollbackOnError = true;
  storage.LastErrorMessage.clear();
  // No group 999 is stored, so the parameter is valid and it is the group side of the reference
  // that is refused.
  TmavArcViewGroup unstored(&storage, 999, "Нет в хранилище", 0, 0, true);
  EXPECT_EQ(unstored.AddToStorageRefPar(0, pars->GetParOverId(100001), 1, 1, true), 0);
  // The list takes a reference only once its row is written, so it cannot show one that the
  // storage lacks.
  EXPECT_EQ(unstored.getListRefPar()->getCount(), 0);
  EXPECT_FALSE(storage.LastErrorMessage.empty());
  EXPECT_FALSE(storage.getInTransaction());
}

TEST_F(ViewGroupsTest, SelectionFromAParameterListAndUniqueEntries) {
  TmavArcListParTemplate list(true);
  list.Add(new TmavArcPar(nullptr, 7, "Семь", "C7", 1, 0, 0, 0, false, ""));
  list.Add(new TmavArcPar(nullptr, 3, "Три", "C3", 1, 0, 0, 0, false, ""));
  // Made from a list, the selection has no storage to look parameters up in and works with the
  // objects of that list.
  TmavArcViewGroupRead selection(&list);
  EXPECT_EQ(selection.getStorage(), nullptr);
  EXPECT_EQ(ParIds(selection.getListRefParRead()), (std::vector<int>{3, 7}));
  // Parameter 7 was added first but stands second in the sorted list, and IndexOrder holds that
  // position.
  EXPECT_EQ(selection.getListRefParRead()->GetRefParOverIdPar(7)->IndexOrder, 1);
  // The entry leads to the list's own object and not to a copy, so the list has to live as long as
  // the selection uses it.
  EXPECT_EQ(selection.getListRefParRead()->GetRefParOverNamePar("Три")->getPar(), list.Get(0));
  // The cast chooses the overload for a list. A null list leaves the two entries in place instead
  // of emptying the selection.
  selection.Assign(static_cast<TmavArcListParTemplate*>(nullptr));
  EXPECT_EQ(selection.getListRefParRead()->getCount(), 2);

  // Ids of opposite signs and full size keep their order.
  TmavArcPar low(nullptr, INT_MIN + 1, "", "", 0, 0, 0, 0, false, "");
  TmavArcPar high(nullptr, INT_MAX, "", "", 0, 0, 0, 0, false, "");
  TmavArcPar zero(nullptr, 0, "", "", 0, 0, 0, 0, false, "");
  TmavArcListViewRefParReadUnique unique(true);
  EXPECT_EQ(unique.Add(new TmavArcViewRefParRead(0, &high, 0, 0)), 0);
  // Add gives the position where the entry went: low goes in front of high, and zero then goes
  // between them at 1.
  EXPECT_EQ(unique.Add(new TmavArcViewRefParRead(0, &low, 0, 0)), 0);
  EXPECT_EQ(unique.Add(new TmavArcViewRefParRead(0, &zero, 0, 0)), 1);
  TmavArcViewRefParRead twin(0, &high, 0, 0);
  // A second entry for the same parameter is refused with -1. The list does not take it, so the
  // caller keeps it, here on the stack.
  EXPECT_EQ(unique.Add(&twin), -1);
  EXPECT_EQ(unique.getCount(), 3);
  EXPECT_EQ(unique.Get(2)->getIdPar(), INT_MAX);
  EXPECT_EQ(unique.GetRefParOverIdPar(INT_MIN + 1), unique.Get(0));
  EXPECT_EQ(unique.GetRefParOverIdPar(5), nullptr);
}

TEST_F(ViewGroupsTest, EditMarksFollowTheBlobIdentifiersOfAPeriodicTable) {
  // The table is committed before the insert because Firebird does not let a statement use a table
  // created in the same open transaction.
  temp.Execute(
      "CREATE TABLE \"ViewBlobs\" (\"IdParBook\" INTEGER, \"Data0\" BLOB, \"Data1\" BLOB);\n"
      "COMMIT;\n"
      "INSERT INTO \"ViewBlobs\" VALUES (100001, 'a', NULL);");
  mavListTemplate2::TmavListTemplate2<TmavArcBlob> blobs(true, {}, false);
  // The numbers 0 and 1 correspond to the columns Data0 and Data1 of the test tables.
  blobs.Add(new TmavArcBlob(0));
  blobs.Add(new TmavArcBlob(1));
  TmavArcViewRefParRead entry(0, storage.getListPar()->GetParOverId(100001), 0, 0);
  EXPECT_EQ(entry.getIndexPeriodicData(taPeriodicAnalog), -1);
  entry.setIndexPeriodicData(taPeriodicCounter, 4);
  entry.setIndexPeriodicData(taEvent, 9);
  EXPECT_EQ(entry.getIndexPeriodicData(taPeriodicCounter), 4);
  // An index set for a kind that is not periodic is not kept, so the answer is still -1.
  EXPECT_EQ(entry.getIndexPeriodicData(taEvent), -1);
  // A kind that is not periodic has no list of marks at all, so callers get null and must check
  // for it.
  EXPECT_EQ(entry.getListIdEditPeriodic(taNoPeriodicAnalog), nullptr);

  // Opens a fresh connection and transaction at each call, so it sees the rows as last committed.
  // The query has to stand on a fetched row before the blob identifiers can be taken from it.
  auto read = [&](const std::string& table, bool first) {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    q.ExecQuery("SELECT * FROM \"" + table + "\"");
    EXPECT_TRUE(q.Fetch());
    return entry.ReadIdDataEdit(taPeriodicAnalog, &q, &blobs, table, first);
  };
  // Taken once and used after each read below: the entry keeps this list and changes it in place.
  TmavArcListIdEditData* marks = entry.getListIdEditPeriodic(taPeriodicAnalog);
  EXPECT_EQ(read("ViewBlobs", true), 2);
  ASSERT_EQ(marks->getCount(), 2);
  // The first read sets the starting point, so nothing counts as modified yet.
  EXPECT_FALSE(marks->GetIdEditDataOverNBlobAndNameTable(0, "ViewBlobs")->IsModified);
  EXPECT_NE(marks->GetIdEditDataOverNBlobAndNameTable(0, "ViewBlobs")->IdEdit, 0u);
  EXPECT_EQ(marks->GetIdEditDataOverNBlobAndNameTable(1, "ViewBlobs")->IdEdit, 0u);  // NULL

  // Later reads: a rewritten blob is changed, an untouched one not, a new table's blobs are.
  temp.Execute("UPDATE \"ViewBlobs\" SET \"Data1\" = 'b';");
  EXPECT_EQ(read("ViewBlobs", false), 2);
  // The table name is matched without regard to Latin case. The update set just Data1, so the blob
  // in Data0 keeps its identifier.
  EXPECT_FALSE(marks->GetIdEditDataOverNBlobAndNameTable(0, "viewblobs")->IsModified);
  // The identifier went from 0 for NULL to that of the new blob, and this difference sets the
  // mark.
  EXPECT_TRUE(marks->GetIdEditDataOverNBlobAndNameTable(1, "ViewBlobs")->IsModified);
  EXPECT_EQ(read("ViewBlobs", false), 2);
  // The mark compares with the read just before: the identifier is unchanged since then, so the
  // mark is cleared again.
  EXPECT_FALSE(marks->GetIdEditDataOverNBlobAndNameTable(1, "ViewBlobs")->IsModified);
  temp.Execute("CREATE TABLE \"ViewBlobs2\" (\"Data0\" BLOB, \"Data1\" BLOB);\nCOMMIT;\n"
               "INSERT INTO \"ViewBlobs2\" VALUES ('c', 'd');");
  EXPECT_EQ(read("ViewBlobs2", false), 2);
  // Marks are kept by blob number and table name together, so the second table adds two beside the
  // two of the first.
  EXPECT_EQ(marks->getCount(), 4);
  // A table first met on a later read has nothing to be compared with, and its blobs count as
  // modified.
  EXPECT_TRUE(marks->GetIdEditDataOverNBlobAndNameTable(0, "ViewBlobs2")->IsModified);
  // The marks of one periodic kind do not leak into another: the counter's list exists and is
  // empty.
  EXPECT_EQ(entry.getListIdEditPeriodic(taPeriodicCounter)->getCount(), 0);
}
