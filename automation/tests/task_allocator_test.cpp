/*
 * Checks the count of live task blocks, both for a record that the server allocates and its caller
 * frees, and for blocks made and freed directly.
 */
#include "runtime_fixture.h"

namespace mavtest {
namespace {

using TaskAllocator = RegisteredServer;

TEST_F(TaskAllocator, BlocksOfTheServerAreFreedByTheCaller) {
  auto object = Create<ITestObject>(CLSID_TestObject);
  ASSERT_TRUE(object);
  ASSERT_EQ(object->put_Name("Параметр"), S_OK);
  TestRecord* record = nullptr;
  ASSERT_EQ(object->NewRecord(4, &record), S_OK);
  ASSERT_TRUE(record);
  EXPECT_EQ(TaskMemLiveBlocks(), 1);
  EXPECT_EQ(record->Id, 4);
  EXPECT_EQ(record->Name, "Параметр");
  EXPECT_EQ(record->Value, 6.0);
  TaskDelete(record);
  EXPECT_EQ(TaskMemLiveBlocks(), 0);
  // A null target is allowed: nothing is allocated, so no block is left for teardown to find.
  EXPECT_EQ(object->NewRecord(1, nullptr), S_OK);
}

TEST_F(TaskAllocator, ArraysAndPlainBlocks) {
  auto* periods = TaskNewArray<TestRecord>(3);
  periods[2].Name = "нет";
  void* block = TaskMemAlloc(10);
  ASSERT_TRUE(block);
  // An array is one block whatever its length, so the three records and the plain block count as
  // 2.
  EXPECT_EQ(TaskMemLiveBlocks(), 2);
  TaskMemFree(block);
  TaskDeleteArray(periods, 3);
  TaskMemFree(nullptr);
  TaskDelete<TestRecord>(nullptr);
  EXPECT_EQ(TaskMemLiveBlocks(), 0);
}

}  // namespace
}  // namespace mavtest
