#include "catalogue/par_book.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "catalogue/event_states.h"
#include "catalogue/task_book.h"
#include "catalogue_fixture.h"
#include "journal_fixture.h"
#include "platform/cp1251.h"
#include "storage/sync_journal_writer.h"

using namespace mavArc;
using mav::VariantArray;
using mav::VariantValue;
using mav::test::ToHex;

namespace {

// Field encodings of a journal record, for records built from values.
std::string TextHex(const std::string& text) {
  const std::string bytes = mav::cp1251::FromUtf8(text);
  return bytes.empty() ? "00" : ToHex(bytes) + " 00";
}

template <class T>
std::string LittleEndianHex(T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  return ToHex(std::string(bytes, sizeof(T)));
}

std::string AppendParHex(const std::string& name, const std::string& code, int32_t task, int32_t group, double max,
                         double min, bool deleted, const std::string& unit) {
  return "01 " + TextHex(name) + " " + TextHex(code) + " " + LittleEndianHex(task) + " " + LittleEndianHex(group) +
         " " + LittleEndianHex(max) + " " + LittleEndianHex(min) + (deleted ? " 01 " : " 00 ") + TextHex(unit);
}

std::vector<int32_t> Ids(TmavArcListParBase& list) {
  std::vector<int32_t> ids;
  for (int i = 0; i < list.getCount(); ++i) ids.push_back(list.Get(i)->Id);
  return ids;
}

std::vector<int32_t> Ints(const VariantArray& array) {
  std::vector<int32_t> values;
  for (int32_t i = array.LowBound(); i <= array.HighBound(); ++i) values.push_back(std::get<int32_t>(array.Get(i)));
  return values;
}

VariantArray Texts(int32_t low, std::vector<std::string> texts) {
  return VariantArray(low, std::vector<VariantValue>(texts.begin(), texts.end()));
}

VariantArray Values(int32_t low, std::vector<VariantValue> values) { return VariantArray(low, std::move(values)); }

class ParBookTest : public mav::test::TwoStoragesTest {
protected:
  void SetUp() override {
    TwoStoragesTest::SetUp();
    ASSERT_TRUE(OpenBoth()) << storage.LastErrorMessage;
    storage.setSwapData(std::make_unique<mavArcSyncWriteSwapData>(journalDir / "sync", 30));
  }
  void TearDown() override {
    storage.setSwapData(nullptr);
    TwoStoragesTest::TearDown();
  }

  // The journal records since the last call.
  std::string Journal() { return ToHex(journal.Take()); }
  TmavArcListPar* Book() { return storage.getListPar(); }
  std::string Count(const std::string& where) {
    return Scalar("SELECT COUNT(*) FROM \"mavParBook\" WHERE " + where);
  }

  mavtest::TempDir journalDir;
  mav::test::FileTail journal{journalDir / "sync/~.dat"};
};

// A book that believes its server is of another major version.
class VersionedParBook : public TmavArcListPar {
public:
  VersionedParBook(TmavArcIBStorage* storage, int major) : TmavArcListPar(storage), Major(major) {}

protected:
  int ServerMajorVersion() override { return Major; }

private:
  int Major;
};

}  // namespace

TEST(ParListTest, LookupsCompareTheKeyTextAndThenTheTaskAsANumber) {
  TmavArcListParTemplate list(true);
  struct Item {
    int32_t id;
    const char* name;
    const char* code;
    int32_t task;
  };
  // "A1" in task 23 and "A12" in task 3 join to the same text "A123".
  const Item items[] = {
      {1, "P1", "A1", 23},     {2, "P12", "A12", 3},   {3, "Насос", "ab", 1}, {4, "насос", "Код", 1},
      {5, "Насос", "код", 2},  {6, "X", "X", 10},      {7, "X", "X", 9},
  };
  for (const auto& i : items) list.Add(new TmavArcPar(nullptr, i.id, i.name, i.code, i.task, 0, 0, 0, false, ""));

  struct Case {
    const char* key;
    int32_t task;
    int32_t code;  // the identifier found by code, 0 for none
    int32_t name;  // the identifier found by name
  };
  const Case cases[] = {
      {"A1", 23, 1, 0},   {"A12", 3, 2, 0},   {"a1", 23, 1, 0},   {"A1", 3, 0, 0},   {"A12", 23, 0, 0},
      {"A", 123, 0, 0},   {"P", 123, 0, 0},   {"P1", 23, 0, 1},   {"p12", 3, 0, 2},  {"AB", 1, 3, 0},
      {"ab", 1, 3, 0},    {"ab", 2, 0, 0},    {"Код", 1, 4, 0},   {"КОД", 1, 0, 0},  {"код", 2, 5, 0},
      {"код", 1, 0, 0},   {"X", 9, 7, 7},     {"X", 10, 6, 6},    {"X", 1, 0, 0},    {"Насос", 1, 0, 3},
      {"Насос", 2, 0, 5}, {"насос", 1, 0, 4}, {"НАСОС", 1, 0, 0},
  };
  for (const auto& c : cases) {
    TmavArcPar* byCode = list.GetParOverCodeAndIdTask(c.key, c.task);
    EXPECT_EQ(byCode ? byCode->Id : 0, c.code) << "code " << c.key << " task " << c.task;
    TmavArcPar* byName = list.GetParOverNameAndIdTask(c.key, c.task);
    EXPECT_EQ(byName ? byName->Id : 0, c.name) << "name " << c.key << " task " << c.task;
  }

  // Each lookup leaves the list in its key's order; equal texts go by task number (9 before 10).
  list.GetParOverCodeAndIdTask("A1", 23);
  EXPECT_EQ(list.get_TypeSort(), 1);
  EXPECT_EQ(Ids(list), (std::vector<int32_t>{1, 2, 3, 7, 6, 4, 5}));
  int index = -1;
  EXPECT_EQ(list.GetParOverCodeAndIdTask("B", 0, index), nullptr);
  EXPECT_EQ(index, 3);
  list.GetParOverNameAndIdTask("X", 9);
  EXPECT_EQ(Ids(list), (std::vector<int32_t>{1, 2, 7, 6, 3, 5, 4}));
  EXPECT_EQ(list.GetParOverId(4, index)->Code, "Код");
  EXPECT_EQ(index, 3);
  EXPECT_EQ(list.get_TypeSort(), 0);
  EXPECT_EQ(Ids(list), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(list.GetParOverId(8, index), nullptr);
  EXPECT_EQ(index, 7);

  // An unknown kind raises and is kept; the order stays until the next lookup.
  try {
    list.set_TypeSort(3);
    ADD_FAILURE() << "an unknown sort kind must raise";
  } catch (const mav::Exception& e) {
    EXPECT_STREQ(e.what(), "Неизвестный тип сортировки");
  }
  EXPECT_EQ(list.get_TypeSort(), 3);
  EXPECT_EQ(Ids(list), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_NE(list.GetParOverCodeAndIdTask("x", 10), nullptr);
  EXPECT_EQ(list.get_TypeSort(), 1);
}

// Lookups by code answer as a bisection over the list's order at the time of the call would,
// whatever happened to the list since the same code was asked last.
TEST(ParListTest, LookupsByCodeFollowEveryChangeOfTheList) {
  TmavArcListParTemplate list(true);
  int32_t nextId = 1;
  auto add = [&](const char* code, int32_t task) {
    auto* par = new TmavArcPar(nullptr, nextId++, "N", code, task, 0, 0, 0, false, "");
    list.Add(par);
    return par;
  };
  for (const auto& [code, task] : std::vector<std::pair<const char*, int32_t>>{
           {"A", 1}, {"B", 1}, {"b", 1}, {"B", 1}, {"B", 2}, {"Код", 1}, {"C", 1}, {"X", 9}, {"X", 10}})
    add(code, task);
  const std::vector<std::pair<std::string, int32_t>> asked = {
      {"A", 1}, {"a", 1}, {"B", 1}, {"b", 1}, {"B", 2}, {"Код", 1}, {"КОД", 1}, {"C", 1},
      {"X", 9}, {"X", 10}, {"x", 10}, {"D", 1}, {"", 1},  {"A", 2},  {"Y", 0},
  };
  auto check = [&](const std::string& step) {
    // Twice: the second round answers from what the first one found.
    for (int round = 0; round < 2; ++round) {
      for (const auto& [code, task] : asked) {
        int index = -1, expectedIndex = -1;
        TmavArcPar* got = list.GetParOverCodeAndIdTask(code, task, index);
        TmavArcPar key(nullptr, 0, "", code, task, 0, 0, 0, false, "");
        const bool found = list.Find(&key, expectedIndex, TmavArcListParBase::CompareItemsCodesAndIdTask);
        EXPECT_EQ(got, found ? list.Get(expectedIndex) : nullptr) << step << ": " << code << " task " << task;
        EXPECT_EQ(index, expectedIndex) << step << ": " << code << " task " << task;
        EXPECT_EQ(list.GetParOverCodeAndIdTask(code, task), got) << step << ": " << code << " task " << task;
      }
    }
  };

  check("loaded");
  add("B", 1);
  add("D", 1);
  check("added");
  list.Delete(0);
  list.Delete(list.getCount() - 1);
  check("deleted");
  // Another order and back: equal keys may come back in another order.
  list.GetParOverNameAndIdTask("N", 1);
  list.GetParOverId(3);
  check("sorted again");
  // An order of another kind under the same kind: bisection goes by the order as it is.
  list.Sort([](TmavArcPar* a, TmavArcPar* b) { return b->Id - a->Id; });
  check("reversed");
  list.set_TypeSort(0);
  list.Clear();
  add("B", 1);
  add("X", 9);
  check("cleared and filled");
  EXPECT_EQ(list.GetParOverCodeAndIdTask("b", 1)->Id, nextId - 2);
  EXPECT_EQ(list.GetParOverCodeAndIdTask("A", 1), nullptr);
}

TEST(ParListTest, ItemKeepsTheLatestValueTime) {
  TmavArcPar par(nullptr, 5, "P", "C", 1, 0, 2.5, 1.0, false, "");
  EXPECT_EQ(par.getLastValueDateTime(), 0);
  par.setLastValueDateTime(45000.5);
  par.setLastValueDateTime(44000.25);
  EXPECT_EQ(par.getLastValueDateTime(), 45000.5);
  par.setLastValueDateTime(45000.75);
  EXPECT_EQ(par.getLastValueDateTime(), 45000.75);
  EXPECT_EQ(par.get_EventState(), nullptr);
  try {
    par.get_Task();
    ADD_FAILURE() << "a parameter without a storage has no task";
  } catch (const mav::Exception& e) {
    EXPECT_STREQ(e.what(), "Задача для параметра с Id=5 не определена или не найдена");
  }
}

TEST_F(ParBookTest, WritesKeepTheMaximumBeforeTheMinimumInTheStorageTheBookAndTheJournal) {
  EXPECT_EQ(Book()->EventName, "mavMODIFIED_ParBook");
  EXPECT_EQ(Book()->getCount(), 0);
  Journal();
  TmavArcPar* par = Book()->AddToStorage("Давление", "P1", 1, 0, 100.5, -5.25, false, "кгс");
  ASSERT_NE(par, nullptr) << storage.LastErrorMessage;
  const int32_t id = par->Id;
  EXPECT_EQ(par->MaxValue, 100.5);
  EXPECT_EQ(par->MinValue, -5.25);
  EXPECT_EQ(Count("\"Id\" = " + std::to_string(id) + " AND \"MaxValue\" = 100.5 AND \"MinValue\" = -5.25"), "1");
  EXPECT_EQ(Journal(),
            "0C 0D 01 C4 E0 E2 EB E5 ED E8 E5 00 50 31 00 01 00 00 00 00 00 00 00 "
            "00 00 00 00 00 20 59 40 00 00 00 00 00 00 15 C0 00 EA E3 F1 00");

  // Another storage object loads the same values after the book's event.
  ASSERT_TRUE(mav::test::WaitFor([&] { return other.getListPar()->getCount() == 1; }, mav::test::kEventWaitMs));
  TmavArcPar* loaded = other.getListPar()->GetParOverCodeAndIdTask("p1", 1);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->Id, id);
  EXPECT_EQ(loaded->Name, "Давление");
  EXPECT_EQ(loaded->MaxValue, 100.5);
  EXPECT_EQ(loaded->MinValue, -5.25);
  EXPECT_EQ(loaded->Unit, "кгс");
  EXPECT_FALSE(loaded->DeleteRecord);
  EXPECT_EQ(loaded->get_Task()->Name, "Cnfg");
}

TEST_F(ParBookTest, AnExistingParameterTakesTheNewValuesAndKeepsItsCode) {
  const int group = storage.getListEventStates()->AddToStorageGroupState("Вкл/Выкл", 0);
  // Held without the accessor, so that no reload frees the items between the steps.
  TmavArcListPar* book = Book();
  TmavArcPar* par = book->AddToStorage("Насос", "ab", 2, 0, 10, 0, false, "");
  ASSERT_NE(par, nullptr);
  book->AddToStorage("Другой", "cd", 2, 0, 1, 0, false, "");
  book->GetParOverCodeAndIdTask("cd", 2);
  Journal();

  // The storage matches codes with Latin letters folded.
  EXPECT_EQ(book->AddToStorage("Насос 2", "AB", 2, group, 20, 2.5, true, "шт"), par);
  EXPECT_EQ(book->get_TypeSort(), 0);
  EXPECT_EQ(book->getCount(), 2);
  EXPECT_EQ(par->Code, "ab");
  EXPECT_EQ(par->Name, "Насос 2");
  EXPECT_EQ(par->IdEventStates, group);
  EXPECT_EQ(par->MaxValue, 20);
  EXPECT_EQ(par->MinValue, 2.5);
  EXPECT_TRUE(par->DeleteRecord);
  EXPECT_EQ(par->Unit, "шт");
  EXPECT_EQ(par->get_EventState()->Name, "Вкл/Выкл");
  EXPECT_EQ(Journal(), "0C 0D " + AppendParHex("Насос 2", "AB", 2, group, 20, 2.5, true, "шт"));

  // The object form writes the values of an object; the item itself may be passed.
  par->Name = "Насос 3";
  par->DeleteRecord = false;
  EXPECT_EQ(book->AddToStorage(par), par);
  EXPECT_EQ(Count("\"Name\" = 'Насос 3' AND \"DeleteRecord\" = 0 AND \"IdEventStates\" = " + std::to_string(group)),
            "1");
  EXPECT_EQ(Journal(), "0C 0D " + AppendParHex("Насос 3", "ab", 2, group, 20, 2.5, false, "шт"));

  // With the no-journal flag only the transaction's own records are written.
  EXPECT_NE(book->AddToStorage("Насос 4", "ab", 2, 0, 20, 2.5, false, "", true), nullptr);
  EXPECT_EQ(Journal(), "0C 0D");

  // The decoding group is looked up again after its book reloads.
  storage.getListEventStates()->NeedsLoad = true;
  par->IdEventStates = group;
  EXPECT_EQ(par->get_EventState()->Name, "Вкл/Выкл");
  par->IdEventStates = group + 100;
  try {
    par->get_EventState();
    ADD_FAILURE() << "a missing group must raise";
  } catch (const mav::Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Группа расшифровки дискретов с Id=" + std::to_string(group + 100) + " не найдена");
  }
}

TEST_F(ParBookTest, FailedWritesKeepTheirErrorRaiseNothingAndAreNotJournalled) {
  Book();
  Journal();
  const int logRows = LogRows("TmavArcIBStorage");
  // Longer than the column; the storage raises by default, the parameter book does not.
  EXPECT_EQ(Book()->AddToStorage(std::string(101, 'N'), "LONG", 1, 0, 1, 0, false, ""), nullptr);
  EXPECT_FALSE(storage.LastErrorMessage.empty());
  EXPECT_EQ(LogRows("TmavArcIBStorage"), logRows + 1);
  EXPECT_EQ(Journal(), "0C 0E 0C 0D");  // its start, its rollback, the log row's own transaction
  EXPECT_EQ(storage.TransactionCount, 0);
  EXPECT_FALSE(storage.getInTransaction());
  storage.LastErrorMessage.clear();
  EXPECT_EQ(Book()->AddToStorage("Без задачи", "NT", 999, 0, 1, 0, false, ""), nullptr);
  EXPECT_FALSE(storage.LastErrorMessage.empty());
  EXPECT_EQ(Book()->getCount(), 0);

  // Inside a caller's transaction a failure neither commits nor rolls it back.
  storage.StartTransaction(trpWriteNoWait);
  Journal();
  ASSERT_NE(Book()->AddToStorage("Первый", "F1", 1, 0, 1, 0, false, ""), nullptr);
  EXPECT_EQ(Book()->AddToStorage(std::string(101, 'N'), "F2", 1, 0, 1, 0, false, ""), nullptr);
  EXPECT_TRUE(storage.getInTransaction());
  EXPECT_EQ(storage.TransactionCount, 1);
  ASSERT_NE(Book()->AddToStorage("Третий", "F3", 1, 0, 1, 0, false, ""), nullptr);
  EXPECT_EQ(Count("1 = 1"), "0");  // nothing committed yet
  EXPECT_TRUE(storage.Commit());
  EXPECT_EQ(Count("\"Code\" IN ('F1', 'F3')"), "2");
  EXPECT_EQ(Journal(), AppendParHex("Первый", "F1", 1, 0, 1, 0, false, "") + " " +
                           AppendParHex("Третий", "F3", 1, 0, 1, 0, false, "") + " 0D");
}

TEST_F(ParBookTest, LengthsAreCheckedOnlyUnderAServerOfMajorVersionOne) {
  storage.IsThrowError = false;
  VersionedParBook first(&storage, 1);
  const std::string name100 = [] {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "Ж";  // characters, not bytes
    return text;
  }();
  EXPECT_NE(first.AddToStorage(name100, std::string(127, 'c'), 1, 0, 1, 0, false, ""), nullptr)
      << storage.LastErrorMessage;
  Journal();
  EXPECT_EQ(first.AddToStorage(name100 + "Ж", "C2", 1, 0, 1, 0, false, ""), nullptr);
  EXPECT_EQ(storage.LastErrorMessage, "Превышена максимальная длина(100) имени параметра");
  EXPECT_EQ(first.AddToStorage("N", std::string(128, 'c'), 1, 0, 1, 0, false, ""), nullptr);
  EXPECT_EQ(storage.LastErrorMessage, "Превышена максимальная длина(127) кода параметра");
  EXPECT_EQ(Journal(), "0E 0C 0D 0E 0C 0D");  // nothing started, so nothing but the rollbacks and log rows
  EXPECT_EQ(Count("1 = 1"), "1");
  EXPECT_EQ(storage.TransactionCount, 0);

  // Other servers leave the lengths to the storage's columns.
  VersionedParBook third(&storage, 3);
  storage.LastErrorMessage.clear();
  EXPECT_EQ(third.AddToStorage("N", std::string(128, 'c'), 1, 0, 1, 0, false, ""), nullptr);
  EXPECT_NE(storage.LastErrorMessage, "Превышена максимальная длина(127) кода параметра");
  EXPECT_FALSE(storage.LastErrorMessage.empty());
}

TEST_F(ParBookTest, BatchWritesFillIdentifiersAndNewFlagsOverTheCallersBounds) {
  Book();
  Journal();
  const int logRows = LogRows("TmavArcIBStorage");
  VariantArray ids;
  // Bounds 1 to 3; the second parameter is refused by the storage (name too long).
  const int32_t result = Book()->AddToStorageArray(
      Texts(1, {"Ток", std::string(101, 'N'), "Напряжение"}), Texts(1, {"I", "BAD", "U"}), 2,
      Values(1, {int16_t{0}, int16_t{0}, int16_t{0}}), Values(1, {100.0, 1.0, 10.0}), Values(1, {0.0, 0.0, -10.0}),
      Texts(1, {"А", "", "В"}), false, ids);
  EXPECT_EQ(result, 0);
  ASSERT_TRUE(ids.IsArray());
  EXPECT_EQ(ids.LowBound(), 1);
  EXPECT_EQ(ids.HighBound(), 3);
  const std::vector<int32_t> written = Ints(ids);
  EXPECT_GT(written[0], 0);
  EXPECT_EQ(written[1], 0);
  EXPECT_GT(written[2], written[0]);
  EXPECT_FALSE(storage.LastErrorMessage.empty());
  EXPECT_EQ(LogRows("TmavArcIBStorage"), logRows + 1);
  // One transaction for the whole batch, committed after the failing parameter.
  EXPECT_EQ(Journal(), "0C " + AppendParHex("Ток", "I", 2, 0, 100, 0, false, "А") + " " +
                           AppendParHex("Напряжение", "U", 2, 0, 10, -10, false, "В") + " 0D");
  EXPECT_EQ(Count("\"IdTaskBook\" = 2"), "2");
  EXPECT_EQ(storage.TransactionCount, 0);
  EXPECT_EQ(Book()->getCount(), 2);

  // The second form makes the given parameters the task's live set: "I" is found again, "P"
  // is new and "U" stays marked deleted. Elements of the other numeric kinds convert.
  VariantArray flags;
  EXPECT_EQ(Book()->AddToStorageArray2(Texts(-1, {"Ток", "Мощность"}), Texts(-1, {"i", "P"}), 2,
                                       Values(-1, {int32_t{0}, 0.0}), Values(-1, {int32_t{200}, int16_t{50}}),
                                       Values(-1, {0.0, 0.0}), Texts(-1, {"А", "кВт"}), ids, flags),
            0);
  ASSERT_EQ(ids.LowBound(), -1);
  const std::vector<int32_t> second = Ints(ids);
  EXPECT_EQ(second[0], written[0]);
  EXPECT_GT(second[1], written[2]);
  EXPECT_EQ(flags.LowBound(), -1);
  EXPECT_EQ(Ints(flags), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(Journal(), "0C 02 02 00 00 00 " + AppendParHex("Ток", "i", 2, 0, 200, 0, false, "А") + " " +
                           AppendParHex("Мощность", "P", 2, 0, 50, 0, false, "кВт") + " 0D");
  EXPECT_EQ(Count("\"DeleteRecord\" = 1"), "1");
  EXPECT_EQ(Count("\"DeleteRecord\" = 1 AND \"Id\" = " + std::to_string(written[2])), "1");
  // The marks reach the memory with the next reload.
  TmavArcListPar* book = Book();
  EXPECT_FALSE(book->GetParOverId(written[2])->DeleteRecord);
  book->NeedsLoad = true;
  EXPECT_TRUE(Book()->GetParOverId(written[2])->DeleteRecord);
  EXPECT_FALSE(Book()->GetParOverId(written[0])->DeleteRecord);
  EXPECT_EQ(Book()->GetParOverId(written[0])->MaxValue, 200);
}

TEST_F(ParBookTest, BatchArgumentsOfTheWrongShapeOrKind) {
  Book();
  VariantArray ids = Values(0, {int32_t{7}});
  // An array with other bounds writes nothing; the storage raises its text by default.
  const auto mismatched = [&] {
    return Book()->AddToStorageArray(Texts(1, {"A", "B"}), Texts(1, {"A", "B"}), 1, Values(1, {0, 0}),
                                     Values(1, {1.0, 1.0}), Values(0, {0.0, 0.0}), Texts(1, {"", ""}), false, ids);
  };
  try {
    mismatched();
    ADD_FAILURE() << "the storage raises by default";
  } catch (const mav::Exception& e) {
    EXPECT_STREQ(e.what(), "Не согласованный размер массивов при записи параметров");
  }
  storage.IsThrowError = false;
  EXPECT_EQ(mismatched(), mav::E_FAIL);
  EXPECT_FALSE(ids.IsArray());
  EXPECT_EQ(Book()->AddToStorageArray(Texts(1, {"A"}), VariantArray(), 1, Values(1, {0}), Values(1, {1.0}),
                                      Values(1, {0.0}), Texts(1, {""}), false, ids),
            mav::E_FAIL);
  EXPECT_EQ(Count("1 = 1"), "0");

  // Names that are no array leave before anything is written.
  EXPECT_THROW(Book()->AddToStorageArray(VariantArray(), VariantArray(), 1, VariantArray(), VariantArray(),
                                         VariantArray(), VariantArray(), false, ids),
               mav::EVariantError);

  // An element of the wrong kind fails its parameter only.
  EXPECT_EQ(Book()->AddToStorageArray(Values(5, {std::string("A"), std::string("B"), std::string("C")}),
                                      Values(5, {std::string("A"), int32_t{2}, std::string("C")}), 1,
                                      Values(5, {0, 0, 0.5}), Values(5, {1.0, 1.0, 1.0}), Values(5, {0.0, 0.0, 0.0}),
                                      Texts(5, {"", "", ""}), false, ids),
            0);
  const std::vector<int32_t> written = Ints(ids);
  EXPECT_GT(written[0], 0);
  EXPECT_EQ(written[1], 0);
  EXPECT_EQ(written[2], 0);  // a decoding group must be whole
  EXPECT_EQ(storage.LastErrorMessage, "Неверный тип элемента массива при записи параметров");

  // Empty arrays write nothing and succeed.
  EXPECT_EQ(Book()->AddToStorageArray(Texts(0, {}), Texts(0, {}), 1, Values(0, {}), Values(0, {}), Values(0, {}),
                                      Texts(0, {}), true, ids),
            0);
  EXPECT_EQ(ids.LowBound(), 0);
  EXPECT_EQ(ids.HighBound(), -1);
  EXPECT_EQ(storage.TransactionCount, 0);
}

TEST_F(ParBookTest, AFailedBatchRollsBackWholeAndReportsFailure) {
  // The commit of a transaction that wrote a parameter named "Doomed" is refused; marking the
  // parameters of task 3 deleted fails. Triggers reach connections opened after them.
  storage.Close();
  temp.Execute(R"(CREATE EXCEPTION "test$Refused" 'refused';
SET TERM ^ ;
CREATE TRIGGER "test$MarkPar" FOR "mavParBook" ACTIVE AFTER INSERT OR UPDATE POSITION 10 AS
BEGIN
  IF (NEW."Name" = 'Doomed') THEN RDB$SET_CONTEXT('USER_TRANSACTION', 'refuse', '1');
  IF (UPDATING AND NEW."IdTaskBook" = 3 AND NEW."DeleteRecord" = 1) THEN EXCEPTION "test$Refused";
END^
CREATE TRIGGER "test$RefuseCommit" ACTIVE ON TRANSACTION COMMIT POSITION 0 AS
BEGIN
  IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'refuse') = '1') THEN EXCEPTION "test$Refused";
END^
SET TERM ; ^)");
  ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", ""));
  Book();
  Journal();
  VariantArray ids;
  EXPECT_EQ(Book()->AddToStorageArray(Texts(0, {"Живой", "Doomed"}), Texts(0, {"L", "D"}), 1, Values(0, {0, 0}),
                                      Values(0, {1.0, 1.0}), Values(0, {0.0, 0.0}), Texts(0, {"", ""}), false, ids),
            mav::E_FAIL);
  EXPECT_NE(storage.LastErrorMessage.find("refused"), std::string::npos) << storage.LastErrorMessage;
  EXPECT_EQ(Count("1 = 1"), "0");
  EXPECT_EQ(storage.TransactionCount, 0);
  EXPECT_FALSE(storage.getInTransaction());
  EXPECT_EQ(Journal(), "0C " + AppendParHex("Живой", "L", 1, 0, 1, 0, false, "") + " " +
                           AppendParHex("Doomed", "D", 1, 0, 1, 0, false, "") + " 0E 0C 0D");
  // The items of the rolled-back rows leave the book at its next use.
  EXPECT_EQ(Book()->getCount(), 0);

  // Marking fails: the batch writes nothing; the second form leaves its new flags alone.
  Book()->AddToStorage("Старый", "OLD", 3, 0, 1, 0, false, "");
  storage.LastErrorMessage.clear();
  Journal();
  VariantArray flags;
  EXPECT_EQ(Book()->AddToStorageArray2(Texts(0, {"Новый"}), Texts(0, {"NEW"}), 3, Values(0, {0}), Values(0, {1.0}),
                                       Values(0, {0.0}), Texts(0, {""}), ids, flags),
            mav::E_FAIL);
  EXPECT_FALSE(flags.IsArray());
  EXPECT_EQ(Ints(ids), (std::vector<int32_t>{0}));
  EXPECT_NE(storage.LastErrorMessage.find("refused"), std::string::npos) << storage.LastErrorMessage;
  EXPECT_EQ(Journal(), "0C 0E 0C 0D");
  EXPECT_EQ(Count("\"Code\" = 'NEW'"), "0");
  EXPECT_EQ(storage.TransactionCount, 0);

  // Alone it answers false with the error kept, rolled back and not journalled.
  storage.LastErrorMessage.clear();
  EXPECT_FALSE(Book()->MarkDeleteParsTaskToDatabase2(3, false));
  EXPECT_NE(storage.LastErrorMessage.find("refused"), std::string::npos);
  EXPECT_EQ(Journal(), "0C 0E 0C 0D");
  EXPECT_EQ(Count("\"DeleteRecord\" = 1"), "0");
}

TEST_F(ParBookTest, MarkingDeletedAndClearing) {
  // Held without the accessor, so that no reload frees the items between the steps.
  TmavArcListPar* book = Book();
  TmavArcPar* a = book->AddToStorage("A", "A", 2, 0, 1, 0, false, "");
  TmavArcPar* b = book->AddToStorage("B", "B", 2, 0, 1, 0, false, "");
  TmavArcPar* c = book->AddToStorage("C", "C", 3, 0, 1, 0, false, "");
  ASSERT_TRUE(a && b && c);
  const int32_t idA = a->Id, idC = c->Id;
  Journal();

  EXPECT_TRUE(book->MarkDeleteParsTaskToDatabase2(2, false));
  EXPECT_EQ(Journal(), "0C 0D 02 02 00 00 00");
  EXPECT_EQ(Count("\"DeleteRecord\" = 1 AND \"IdTaskBook\" = 2"), "2");
  EXPECT_EQ(Count("\"DeleteRecord\" = 1"), "2");
  EXPECT_FALSE(a->DeleteRecord);  // memory follows at the next reload

  // The replay's form marks too, and writes no record of its own.
  EXPECT_TRUE(book->MarkDeleteParsTaskToDatabase(3, true));
  EXPECT_EQ(Journal(), "0C 0D");
  EXPECT_EQ(Count("\"DeleteRecord\" = 1"), "3");

  // Bringing one back, then marking it alone.
  book->AddToStorage("A", "A", 2, 0, 1, 0, false, "");
  Journal();
  EXPECT_TRUE(book->MarkDeleteOneParToDatabase(idA));
  EXPECT_EQ(Journal(), "0C 0D");
  EXPECT_EQ(Count("\"DeleteRecord\" = 1"), "3");

  EXPECT_TRUE(book->ClearMarkDeletePars());
  EXPECT_EQ(Journal(), "0C 0D");
  EXPECT_EQ(Count("1 = 1"), "0");
  EXPECT_EQ(book->getCount(), 3);  // until the book's event arrives
  ASSERT_TRUE(mav::test::WaitFor([&] { return book->Modified; }, mav::test::kEventWaitMs));
  EXPECT_EQ(Book()->getCount(), 0);
  EXPECT_EQ(Book()->GetParOverId(idC), nullptr);
}

TEST_F(ParBookTest, LookupsByCodeAndIdAfterAReloadAnswerFromTheReloadedBook) {
  // Held without the accessor, so that only the explicit reload replaces the items.
  TmavArcListPar* book = Book();
  std::map<std::string, int32_t> ids;
  for (const char* code : {"A", "B", "C"}) {
    TmavArcPar* par = book->AddToStorage(code, code, 1, 0, 1, 0, false, "");
    ASSERT_NE(par, nullptr) << storage.LastErrorMessage;
    ids[code] = par->Id;
  }
  struct Case {
    const char* code;
    const char* before;  // the code of the parameter found, "" for none
    const char* after;
  };
  const Case cases[] = {
      {"A", "A", ""}, {"a", "A", ""}, {"B", "B", "B"}, {"b", "B", "B"}, {"C", "C", "C"}, {"D", "", "D"},
  };
  auto found = [&](const char* code) {
    TmavArcPar* par = book->GetParOverCodeAndIdTask(code, 1);
    return par ? par->Code : std::string();
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.code), c.before) << c.code;
  // Lookups by identifier between them (the book is sorted the other way for each).
  auto foundById = [&](int32_t id) {
    TmavArcPar* par = book->GetParOverId(id);
    return par ? par->Code : std::string();
  };
  EXPECT_EQ(foundById(ids["A"]), "A");
  EXPECT_EQ(found("B"), "B");
  EXPECT_EQ(foundById(ids["C"]), "C");
  EXPECT_EQ(foundById(ids["C"] + 1000), "");

  // Behind the book A goes and D comes: the places of B and C in the book move.
  ASSERT_TRUE(book->MarkDeleteOneParToDatabase(ids["A"]));
  ASSERT_TRUE(book->ClearMarkDeletePars());
  TmavArcPar* d = other.getListPar()->AddToStorage("D", "D", 1, 0, 1, 0, false, "");
  ASSERT_NE(d, nullptr) << other.LastErrorMessage;
  ids["D"] = d->Id;
  book->Reload();
  ASSERT_EQ(book->getCount(), 3);
  EXPECT_EQ(foundById(ids["A"]), "");
  EXPECT_EQ(foundById(ids["D"]), "D");
  EXPECT_EQ(foundById(ids["C"]), "C");
  for (const auto& c : cases) {
    EXPECT_EQ(found(c.code), c.after) << c.code;
    if (*c.after) {
      EXPECT_EQ(book->GetParOverCodeAndIdTask(c.code, 1)->Id, ids[c.after]) << c.code;
    }
  }

  // A reload on the book's event through the storage's accessor.
  ASSERT_TRUE(other.getListPar()->MarkDeleteOneParToDatabase(ids["B"]));
  ASSERT_TRUE(other.getListPar()->ClearMarkDeletePars());
  ASSERT_TRUE(mav::test::WaitFor([&] { return book->Modified; }, mav::test::kEventWaitMs));
  EXPECT_EQ(Book()->GetParOverCodeAndIdTask("B", 1), nullptr);
  ASSERT_NE(Book()->GetParOverCodeAndIdTask("C", 1), nullptr);
  EXPECT_EQ(Book()->GetParOverCodeAndIdTask("C", 1)->Id, ids["C"]);
}

TEST_F(ParBookTest, RollbackOfTheSharedTransactionReloadsTheBook) {
  Book()->AddToStorage("Постоянный", "K", 1, 0, 1, 0, false, "");
  storage.StartTransaction(trpWriteWait);
  TmavArcPar* temporary = Book()->AddToStorage("Временный", "T", 1, 0, 1, 0, false, "");
  ASSERT_NE(temporary, nullptr);
  const int32_t id = temporary->Id;
  TmavArcListPar* book = Book();
  storage.Rollback();
  EXPECT_TRUE(book->NeedsLoad);
  EXPECT_EQ(Book()->GetParOverId(id), nullptr);
  EXPECT_NE(Book()->GetParOverCodeAndIdTask("K", 1), nullptr);
}

TEST_F(ParBookTest, ConstructionRequiresAStorage) {
  try {
    TmavArcListPar book(nullptr);
    ADD_FAILURE() << "a book without a storage must raise";
  } catch (const mav::Exception& e) {
    EXPECT_STREQ(e.what(), "Storage не должно быть NULL");
  }
  // A lookup raises for an unknown task; a closed storage gives an empty book.
  TmavArcPar* par = Book()->AddToStorage("P", "P", 1, 0, 1, 0, false, "");
  ASSERT_NE(par, nullptr);
  par->IdTaskBook = 77;
  EXPECT_THROW(par->get_Task(), mav::Exception);
  storage.Close();
  EXPECT_EQ(storage.getListPar()->getCount(), 0);
}
