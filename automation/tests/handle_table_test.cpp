/*
 * Checks the table that lets objects and windows be passed around as 32-bit numbers. An entry
 * lives as long as its registration or window, and an object is found only by its number together
 * with its kind. The fixture then requires the table to be empty.
 */
#include <QWidget>

#include "runtime_fixture.h"
#include "test_paths.h"

namespace mavtest {
namespace {

using HandleTableTest = LeakCheck;

TEST_F(HandleTableTest, HandlesResolveByKindUntilTheirObjectGoes) {
  int storage = 0, view = 0;
  int32_t stale = 0;
  {
    HandleRegistration a(&storage, HandleKind::Storage);
    HandleRegistration b(&view, HandleKind::ViewRead);
    EXPECT_NE(a.Handle(), 0);
    EXPECT_GT(b.Handle(), 0);
    EXPECT_NE(a.Handle(), b.Handle());
    EXPECT_EQ(HandleTable::Resolve<int>(a.Handle(), HandleKind::Storage), &storage);
    // The number is live but the kind is wrong. Resolving it would hand out a pointer to be cast
    // to the wrong type.
    EXPECT_EQ(HandleTable::Resolve(a.Handle(), HandleKind::ViewRead), nullptr);
    EXPECT_EQ(HandleTable::Resolve(b.Handle(), HandleKind::ViewRead), &view);
    EXPECT_EQ(HandleTable::Count(), 2u);
    stale = a.Handle();
  }
  EXPECT_EQ(HandleTable::Resolve(stale, HandleKind::Storage), nullptr);
  EXPECT_EQ(HandleTable::Resolve(0, HandleKind::Storage), nullptr);
  EXPECT_EQ(HandleTable::Resolve(-5, HandleKind::Storage), nullptr);
  // A new object does not get the handle that just went.
  HandleRegistration c(&storage, HandleKind::Storage);
  EXPECT_NE(c.Handle(), stale);
}

TEST_F(HandleTableTest, WindowsGetOneHandleForTheirLife) {
  auto* window = new QWidget;
  const int32_t handle = WindowHandle(window);
  EXPECT_NE(handle, 0);
  EXPECT_EQ(WindowHandle(window), handle);
  EXPECT_EQ(WindowFromHandle(handle), window);
  EXPECT_EQ(WindowHandle(nullptr), 0);
  // Deleting the window is enough to end its handle; no separate call is needed.
  delete window;
  EXPECT_EQ(WindowFromHandle(handle), nullptr);
}

TEST_F(HandleTableTest, ObjectsOfTheServerHoldTheirHandleWhileTheyLive) {
  TempDir dir;
  // LeakCheck registers no server, so this test points the registry at a folder of its own and
  // runs the registration itself.
  ScopedEnv registryDir("MAV_REGISTRY_DIR", dir.path().c_str());
  ASSERT_EQ(RunRegsvr(QString::fromStdString(dir.path().string()), {"-s", MAV_TEST_SERVER}), 0);
  auto object = CreateObject<ITestObject>(CLSID_TestObject);
  ASSERT_TRUE(object);
  int32_t handle = 0;
  ASSERT_EQ(object->get_VCLObject(&handle), S_OK);
  EXPECT_NE(HandleTable::Resolve(handle, HandleKind::Test), nullptr);
  // The last reference destroys the object, and its handle registration goes with it.
  object.Reset();
  EXPECT_EQ(HandleTable::Resolve(handle, HandleKind::Test), nullptr);
}

}  // namespace
}  // namespace mavtest
