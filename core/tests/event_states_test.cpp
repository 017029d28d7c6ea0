#include "catalogue/event_states.h"

#include <gtest/gtest.h>

#include <vector>

#include "event_loop.h"
#include "journal_fixture.h"
#include "registry_fixture.h"
#include "storage/ib_storage.h"
#include "storage/sync_journal_writer.h"
#include "storage_fixture.h"

using namespace mavArc;
using mav::test::Hex;
using mav::test::ToHex;

namespace {

class EventStatesTest : public ::testing::Test {
protected:
  void SetUp() override {
    mav::test::EnsureApplication();
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
    storage.setSwapData(std::make_unique<mavArcSyncWriteSwapData>(journalDir / "sync", 30));
  }

  // The journal records since the last call.
  std::string Journal() { return ToHex(journal.Take()); }
  TmavArcListEventStates* Book() { return storage.getListEventStates(); }
  // Values of a group's decodings in list order.
  static std::vector<int> Values(TmavArcListEventRefStates* list) {
    std::vector<int> values;
    for (int i = 0; i < list->getCount(); ++i) values.push_back(list->Get(i)->Value);
    return values;
  }

  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  mavtest::TempDir journalDir;
  mav::test::FileTail journal{journalDir / "sync/~.dat"};
  TmavArcIBStorage storage;
};

}  // namespace

TEST_F(EventStatesTest, GroupsAreWrittenAndJournalledWithTheGivenIdentifier) {
  ASSERT_EQ(Book()->getCount(), 1);  // group 0 of a new storage
  EXPECT_EQ(Book()->Get(0)->Id, 0);
  Journal();

  const int id = Book()->AddToStorageGroupState("Вкл/Выкл", 0);
  ASSERT_GT(id, 0);
  ASSERT_NE(Book()->GetEventStateOverId(id), nullptr);
  EXPECT_EQ(Book()->GetEventStateOverId(id)->Name, "Вкл/Выкл");
  EXPECT_EQ(Journal(), "0C 0D 10 C2 EA EB 2F C2 FB EA EB 00 00 00 00 00");

  // An existing group takes the new name; the record carries the identifier given.
  TmavArcEventState* group = Book()->GetEventStateOverId(id);
  EXPECT_EQ(Book()->AddToStorageGroupState("Пуск", id), id);
  EXPECT_EQ(group->Name, "Пуск");
  EXPECT_EQ(Book()->getCount(), 2);
  EXPECT_EQ(Journal(), "0C 0D 10 CF F3 F1 EA 00 " + ToHex(std::string(reinterpret_cast<const char*>(&id), 4)));

  // A positive identifier the storage lacks makes a group of that identifier.
  EXPECT_EQ(Book()->AddToStorageGroupState("B", 50, true), 50);
  EXPECT_EQ(Journal(), "0C 0D");  // the book's record is left out; the transaction's stay
  ASSERT_NE(Book()->GetEventStateOverName("b"), nullptr);
  EXPECT_EQ(Book()->GetEventStateOverName("b")->Id, 50);
  EXPECT_EQ(Book()->get_TypeSort(), 1);

  // Another storage on the same database sees them after the book's event.
  TmavArcIBStorage other;
  ASSERT_TRUE(other.Open("", temp.Dir(), "", "", ""));
  ASSERT_EQ(other.getListEventStates()->getCount(), 3);
  TmavArcListEventStates* book = Book();
  other.getListEventStates()->AddToStorageGroupState("Чужая", 0);
  ASSERT_TRUE(mav::test::WaitFor([&] { return book->Modified; }, mav::test::kEventWaitMs));
  EXPECT_NE(Book()->GetEventStateOverName("Чужая"), nullptr);
  EXPECT_EQ(Book()->getCount(), 4);
}

TEST_F(EventStatesTest, FailedWritesAreNotJournalled) {
  Book();
  Journal();
  // Too long a name: the storage refuses it and raises by default.
  EXPECT_THROW(Book()->AddToStorageGroupState(std::string(101, 'N'), 0), mav::Exception);
  EXPECT_EQ(Journal(), "0C 0E 0C 0D");  // start, the error's rollback, the log row's own transaction
  EXPECT_EQ(Book()->getCount(), 1);

  storage.IsThrowError = false;
  EXPECT_EQ(Book()->AddToStorageGroupState(std::string(101, 'N'), 0), 0);
  EXPECT_EQ(Journal(), "0C 0E 0C 0D");

  // A decoding of a group the storage does not hold.
  TmavArcEventState missing(&storage, 999, "Нет");
  TmavArcListEventRefStates* list = missing.getListEventRefStates();
  Journal();
  EXPECT_EQ(list->AddToStorageRefState("x", 1), 0);
  EXPECT_EQ(Journal(), "0C 0E 0C 0D");
  EXPECT_EQ(list->getCount(), 0);
  EXPECT_FALSE(storage.LastErrorMessage.empty());
}

TEST_F(EventStatesTest, DecodingsLoadOnceSortedByValueAndAreFoundByEveryKey) {
  const int id = Book()->AddToStorageGroupState("Режим", 0);
  TmavArcListEventRefStates* list = Book()->GetEventStateOverId(id)->getListEventRefStates();
  EXPECT_EQ(list->getCount(), 0);
  EXPECT_FALSE(list->getOwnsItems());
  Journal();
  const int on = list->AddToStorageRefState("Вкл", 1);
  ASSERT_GT(on, 0);
  EXPECT_EQ(Journal(), "0C 0D 11 D0 E5 E6 E8 EC 00 C2 EA EB 00 01 00 00 00");
  list->AddToStorageRefState("Выкл", 0);
  list->AddToStorageRefState("Авария", -1);
  list->AddToStorageRefState("ON", 7);

  // A fresh storage object loads them in ascending order of value.
  TmavArcIBStorage other;
  ASSERT_TRUE(other.Open("", temp.Dir(), "", "", ""));
  TmavArcEventState* loaded = other.getListEventStates()->GetEventStateOverId(id);
  ASSERT_NE(loaded, nullptr);
  TmavArcListEventRefStates* decodings = loaded->getListEventRefStates();
  EXPECT_EQ(Values(decodings), (std::vector<int>{-1, 0, 1, 7}));
  EXPECT_EQ(decodings->getGroup(), loaded);
  int index = -1;
  EXPECT_EQ(decodings->GetRefStateOverValue(5, index), nullptr);
  EXPECT_EQ(index, 3);
  ASSERT_NE(decodings->GetRefStateOverValue(0, index), nullptr);
  EXPECT_EQ(index, 1);

  // Latin letters fold, Cyrillic ones do not.
  ASSERT_NE(decodings->GetRefStateOverRefName("On"), nullptr);
  EXPECT_EQ(decodings->GetRefStateOverRefName("On")->Value, 7);
  EXPECT_EQ(decodings->GetRefStateOverRefName("ВКЛ"), nullptr);
  EXPECT_EQ(decodings->get_TypeSort(), 2);
  // The lookup re-sorted the list by text.
  std::vector<std::string> names;
  for (int i = 0; i < decodings->getCount(); ++i) names.push_back(decodings->Get(i)->RefName);
  EXPECT_EQ(names, (std::vector<std::string>{"ON", "Авария", "Вкл", "Выкл"}));

  // The same value again keeps its decoding: the text changes, the value stays.
  TmavArcEventRefState* known = list->GetRefStateOverId(on);
  EXPECT_EQ(list->AddToStorageRefState("Включено", 1), on);
  EXPECT_EQ(known->RefName, "Включено");
  EXPECT_EQ(known->Value, 1);
  EXPECT_EQ(list->getCount(), 4);
  // The loaded list stays as it was read for the life of its group.
  EXPECT_EQ(decodings->GetRefStateOverId(on)->RefName, "Вкл");

  // Only the decodings of group 0 belong to their list.
  EXPECT_TRUE(Book()->GetEventStateOverId(0)->getListEventRefStates()->getOwnsItems());
}

TEST_F(EventStatesTest, DeletingGroups) {
  const int id = Book()->AddToStorageGroupState("Удаляемая", 0);
  Book()->GetEventStateOverId(id)->getListEventRefStates()->AddToStorageRefState("a", 1);
  const int count = Book()->getCount();
  Journal();
  EXPECT_TRUE(Book()->DeleteFromStorageGroup(12345));
  EXPECT_EQ(Book()->getCount(), count);
  EXPECT_TRUE(Book()->DeleteFromStorageGroup(id));
  EXPECT_EQ(Book()->GetEventStateOverId(id), nullptr);
  EXPECT_EQ(Journal(), "0C 0D 0C 0D");  // deleting is not journalled
  TmavArcIBStorage other;
  ASSERT_TRUE(other.Open("", temp.Dir(), "", "", ""));
  EXPECT_EQ(other.getListEventStates()->GetEventStateOverId(id), nullptr);

  // Group 0 stays: the storage refuses.
  storage.IsThrowError = false;
  EXPECT_FALSE(Book()->DeleteFromStorageGroup(0));
  EXPECT_NE(Book()->GetEventStateOverId(0), nullptr);
}

TEST_F(EventStatesTest, RollbackOfTheSharedTransactionReloadsTheBook) {
  Book();
  storage.StartTransaction(trpWriteNoWait);
  const int id = Book()->AddToStorageGroupState("Временная", 0);
  ASSERT_NE(Book()->GetEventStateOverId(id), nullptr);
  TmavArcListEventStates* book = Book();
  storage.Rollback();
  EXPECT_TRUE(book->NeedsLoad);
  EXPECT_EQ(Book()->GetEventStateOverId(id), nullptr);
  EXPECT_EQ(Book()->getCount(), 1);

  // Written and committed by the outer level: nothing to reload.
  storage.StartTransaction(trpWriteNoWait);
  const int kept = Book()->AddToStorageGroupState("Постоянная", 0);
  storage.Commit();
  storage.Rollback();
  EXPECT_FALSE(Book()->NeedsLoad);
  storage.StartTransaction(trpWriteNoWait);
  Book()->AddToStorageGroupState("Откатываемая", 0);
  book = Book();
  storage.Rollback();
  EXPECT_TRUE(book->NeedsLoad);
  EXPECT_NE(Book()->GetEventStateOverId(kept), nullptr);
}

TEST_F(EventStatesTest, DecodingsOfAClosedStorageStayEmpty) {
  const int id = Book()->AddToStorageGroupState("Г", 0);
  Book()->GetEventStateOverId(id)->getListEventRefStates()->AddToStorageRefState("a", 1);
  storage.Close();
  TmavArcEventState group(&storage, id, "Г");
  EXPECT_EQ(group.getListEventRefStates()->getCount(), 0);
  ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", ""));
  EXPECT_EQ(group.getListEventRefStates()->getCount(), 0);
}

TEST_F(EventStatesTest, SortKindsAndConstruction) {
  try {
    TmavArcListEventStates book(nullptr);
    ADD_FAILURE() << "a book without a storage must raise";
  } catch (const mav::Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Storage не должно быть NULL");
  }
  Book()->AddToStorageGroupState("b", 0);
  Book()->AddToStorageGroupState("A", 0);
  storage.IsThrowError = false;
  Book()->set_TypeSort(1);
  EXPECT_EQ(Book()->Get(0)->Name, "");
  EXPECT_EQ(Book()->Get(1)->Name, "A");
  // An unknown kind is kept, but the order and the compare function stay.
  Book()->set_TypeSort(9);
  EXPECT_EQ(storage.LastErrorMessage, "Неизвестный тип сортировки");
  EXPECT_EQ(Book()->get_TypeSort(), 9);
  EXPECT_EQ(Book()->Get(1)->Name, "A");
  ASSERT_NE(Book()->GetEventStateOverId(0), nullptr);
  EXPECT_EQ(Book()->get_TypeSort(), 0);

  TmavArcListEventRefStates* list = Book()->GetEventStateOverId(0)->getListEventRefStates();
  list->set_TypeSort(3);
  EXPECT_EQ(list->get_TypeSort(), 3);
}
