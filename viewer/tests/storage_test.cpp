// The new-window flow against a storage on the database server: the window's storage object is
// connected by the settings and handed to the control.
#include "shell_fixture.h"
#include "storage/arc_common.h"
#include "storage_fixture.h"  // core tests

namespace viewertest {
namespace {

using namespace mavArc;

class ServerStorage : public ShellTest {
protected:
  static void SetUpTestSuite() {
    if (!database) database = new mav::test::TempStorage();
  }
  static void TearDownTestSuite() {
    delete database;
    database = nullptr;
  }
  void SetUp() override {
    ShellTest::SetUp();
    auto key = mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, mavArc::mavArcRegistryKey, true);
    key->WriteString("RootPath", mav::test::SqlDir());
  }
  static inline mav::test::TempStorage* database = nullptr;
};

TEST_F(ServerStorage, NewWindowConnectsByTheSettings) {
  config->DatabaseNamePath = QString::fromStdString(database->Dir());
  TfrmViewData* window = NewWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(window->Storage().Connected());
  // The control got the window's own storage object.
  mav::com::ComPtr<mav::com::IUnknown> bound(Fake(window)->BoundStorage());
  ASSERT_TRUE(bound);
  auto own = mav::com::ComPtr<Mavarc_tlb::ImavArcStorage>(window->Storage().DefaultInterface())
                 .As<mav::com::IUnknown>(mav::com::IID_IUnknown);
  EXPECT_EQ(bound.As<mav::com::IUnknown>(mav::com::IID_IUnknown).Get(), own.Get());
  Main().UpdateActions();
  EXPECT_TRUE(Main().aShowListGroup->isEnabled());
  // A second window has a connection of its own.
  TfrmViewData* second = NewWindow();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->Storage().Connected());
  EXPECT_NE(second->Storage().DefaultInterface(), window->Storage().DefaultInterface());
  Close(window);
  EXPECT_TRUE(second->Storage().Connected());
  Close(second);
  EXPECT_EQ(Script().Live, 0);
  EXPECT_FALSE(Main().aShowListGroup->isEnabled());
}

// The connection events of the object reach the component with the component as sender.
TEST_F(ServerStorage, ConnectionEvents) {
  TmavArcStorage storage;
  std::vector<std::string> events;
  storage.OnBeforeConnect = [&](TmavArcStorage* s, bool&) { events.push_back(s == &storage ? "before" : "?"); };
  storage.OnAfterConnect = [&](TmavArcStorage* s) { events.push_back(s == &storage ? "after" : "?"); };
  storage.OnBeforeDisconnect = [&](TmavArcStorage*, bool& allow) {
    events.push_back("before disconnect");
    allow = false;  // refused once
  };
  storage.OnAfterDisconnect = [&](TmavArcStorage*) { events.push_back("after disconnect"); };
  storage.setIsThrowError(true);
  storage.setDatabaseNamePath(QString::fromStdString(database->Dir()));
  storage.setConnected(true);
  ASSERT_TRUE(storage.Connected());
  storage.setConnected(false);
  EXPECT_TRUE(storage.Connected());
  storage.OnBeforeDisconnect = nullptr;
  storage.setConnected(false);
  EXPECT_FALSE(storage.Connected());
  EXPECT_NE(std::find(events.begin(), events.end(), "after"), events.end());
  EXPECT_EQ(std::count(events.begin(), events.end(), "before disconnect"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "after disconnect"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "?"), 0);
}

}  // namespace
}  // namespace viewertest
