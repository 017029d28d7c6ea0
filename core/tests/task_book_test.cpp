#include "catalogue/task_book.h"

#include <gtest/gtest.h>

#include "catalogue_fixture.h"

using namespace mavArc;

namespace {

class TaskBookTest : public mav::test::TwoStoragesTest {
protected:
  std::vector<std::string> Names(TmavArcListTasks* tasks) {
    std::vector<std::string> names;
    for (int i = 0; i < tasks->getCount(); ++i) names.push_back(tasks->Get(i)->Name);
    return names;
  }
};

}  // namespace

TEST_F(TaskBookTest, LoadsAndLooksUpByIdentifierAndName) {
  ASSERT_TRUE(OpenBoth());
  TmavArcListTasks* tasks = storage.getListTasks();
  EXPECT_EQ(tasks->EventName, "mavMODIFIED_TaskBook");
  ASSERT_EQ(Names(tasks), (std::vector<std::string>{"Cnfg", "Model", "Storage"}));
  const int task = tasks->AddToStorage("Task");
  const int zadacha = tasks->AddToStorage("Задача");
  const int alpha = tasks->AddToStorage("alpha");
  ASSERT_TRUE(task > 0 && zadacha > task && alpha > zadacha);

  struct Case {
    const char* name;
    int id;  // 0: none
  };
  const Case cases[] = {
      {"Task", task}, {"TASK", task}, {"task", task}, {"CNFG", 1},
      {"Задача", zadacha}, {"ЗАДАЧА", 0}, {"задача", 0}, {"Tas", 0},
  };
  for (const auto& c : cases) {
    TmavArcTask* found = tasks->GetTaskOverName(c.name);
    EXPECT_EQ(found ? found->Id : 0, c.id) << c.name;
  }
  // A name lookup leaves the book in name order; Cyrillic sorts after Latin.
  EXPECT_EQ(tasks->get_TypeSort(), 1);
  EXPECT_EQ(Names(tasks), (std::vector<std::string>{"alpha", "Cnfg", "Model", "Storage", "Task", "Задача"}));
  int index = -1;
  EXPECT_EQ(tasks->GetTaskOverName("Bravo", index), nullptr);
  EXPECT_EQ(index, 1);

  // An identifier lookup leaves it in identifier order.
  EXPECT_EQ(tasks->GetTaskOverId(2)->Name, "Model");
  EXPECT_EQ(tasks->get_TypeSort(), 0);
  EXPECT_EQ(Names(tasks), (std::vector<std::string>{"Cnfg", "Model", "Storage", "Task", "Задача", "alpha"}));
  EXPECT_EQ(tasks->GetTaskOverId(4, index), nullptr);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(tasks->GetTaskOverId(alpha + 1, index), nullptr);
  EXPECT_EQ(index, 6);
}

TEST_F(TaskBookTest, WritesKeepOneItemPerTaskAndReachTheOtherStorage) {
  ASSERT_TRUE(OpenBoth());
  TmavArcListTasks* tasks = storage.getListTasks();
  ASSERT_EQ(other.getListTasks()->getCount(), 3);
  tasks->GetTaskOverName("Model");

  const int pump = tasks->AddToStorage("Pump");
  ASSERT_GT(pump, 3);
  EXPECT_EQ(tasks->get_TypeSort(), 0);  // the write looked the task up by identifier
  EXPECT_EQ(tasks->getCount(), 4);
  // The storage knows the name already (letter case of Latin aside): the same task, no second
  // item, and the book keeps the name it has.
  EXPECT_EQ(tasks->AddToStorage("PUMP"), pump);
  EXPECT_EQ(tasks->getCount(), 4);
  EXPECT_EQ(tasks->GetTaskOverId(pump)->Name, "Pump");

  ASSERT_TRUE(mav::test::WaitFor([&] { return other.getListTasks()->getCount() == 4; }, mav::test::kEventWaitMs));
  EXPECT_EQ(other.getListTasks()->GetTaskOverId(pump)->Name, "Pump");

  tasks->DeleteFromStorage(pump);
  EXPECT_EQ(tasks->GetTaskOverId(pump), nullptr);
  EXPECT_EQ(tasks->getCount(), 3);
  ASSERT_TRUE(mav::test::WaitFor([&] { return other.getListTasks()->getCount() == 3; }, mav::test::kEventWaitMs));

  // An identifier the book does not hold still goes to the storage and changes nothing here.
  tasks->DeleteFromStorage(pump + 100);
  EXPECT_EQ(tasks->getCount(), 3);
}

TEST_F(TaskBookTest, FailedWritesLeaveTheBookAsItWas) {
  ASSERT_TRUE(OpenBoth());
  TmavArcListTasks* tasks = storage.getListTasks();
  // The storage refuses to delete its own tasks.
  EXPECT_THROW(tasks->DeleteFromStorage(1), mav::Exception);
  EXPECT_NE(storage.LastErrorMessage.find("Системную задачу удалить нельзя"), std::string::npos)
      << storage.LastErrorMessage;
  EXPECT_NE(tasks->GetTaskOverId(1), nullptr);

  storage.IsThrowError = false;
  storage.LastErrorMessage.clear();
  tasks->DeleteFromStorage(2);
  EXPECT_FALSE(storage.LastErrorMessage.empty());
  EXPECT_NE(tasks->GetTaskOverId(2), nullptr);
  EXPECT_EQ(tasks->AddToStorage(std::string(101, 'x')), 0);  // longer than the column
  EXPECT_EQ(tasks->getCount(), 3);
  EXPECT_EQ(storage.TransactionCount, 0);
}

TEST_F(TaskBookTest, UnknownSortKindGoesToTheErrorSlot) {
  ASSERT_TRUE(OpenBoth());
  TmavArcListTasks* tasks = storage.getListTasks();
  tasks->AddToStorage("alpha");
  storage.IsThrowError = false;
  tasks->set_TypeSort(2);
  EXPECT_EQ(storage.LastErrorMessage, "Неизвестный тип сортировки");
  EXPECT_EQ(tasks->get_TypeSort(), 2);  // stored; the order stays by identifier
  EXPECT_EQ(tasks->Get(0)->Id, 1);
  EXPECT_EQ(tasks->Get(3)->Name, "alpha");
  // The next lookup sorts by its own key again.
  EXPECT_NE(tasks->GetTaskOverName("ALPHA"), nullptr);
  EXPECT_EQ(tasks->Get(0)->Name, "alpha");

  storage.IsThrowError = true;
  EXPECT_THROW(tasks->set_TypeSort(7), mav::Exception);
  try {
    TmavArcListTasks book(nullptr);
    ADD_FAILURE();
  } catch (const mav::Exception& e) {
    EXPECT_STREQ(e.what(), "Storage не должно быть NULL");
  }
}

TEST_F(TaskBookTest, WritesWhoseCommitFailsChangeNothingInMemory) {
  // The commit of a transaction that added "Doomed" or deleted "Victim" is refused.
  temp.Execute(R"(INSERT INTO "mavTaskBook" ("Id", "Name") VALUES (50, 'Victim');
CREATE EXCEPTION "test$CommitRefused" 'commit refused';
SET TERM ^ ;
CREATE TRIGGER "test$MarkTask" FOR "mavTaskBook" ACTIVE AFTER INSERT OR DELETE POSITION 10 AS
BEGIN
  IF ((INSERTING AND NEW."Name" = 'Doomed') OR (DELETING AND OLD."Name" = 'Victim')) THEN
    RDB$SET_CONTEXT('USER_TRANSACTION', 'refuse', '1');
END^
CREATE TRIGGER "test$RefuseCommit" ACTIVE ON TRANSACTION COMMIT POSITION 0 AS
BEGIN
  IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'refuse') = '1') THEN EXCEPTION "test$CommitRefused";
END^
SET TERM ; ^)");
  ASSERT_TRUE(OpenBoth());
  TmavArcListTasks* tasks = storage.getListTasks();
  ASSERT_EQ(tasks->getCount(), 4);
  storage.IsThrowError = false;
  EXPECT_EQ(tasks->AddToStorage("Doomed"), 0);
  EXPECT_NE(storage.LastErrorMessage.find("commit refused"), std::string::npos) << storage.LastErrorMessage;
  EXPECT_EQ(tasks->GetTaskOverName("Doomed"), nullptr);
  tasks->DeleteFromStorage(50);
  EXPECT_NE(tasks->GetTaskOverId(50), nullptr);
  EXPECT_EQ(storage.TransactionCount, 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"mavTaskBook\""), "4");
}
