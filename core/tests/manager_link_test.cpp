#include "storage/manager_link.h"

#include <gtest/gtest.h>

#include "fake_manager.h"

#include <vector>

#include "event_loop.h"
#include "platform/paths.h"
#include "registry_fixture.h"

using namespace mavArc;

namespace {

using mav::test::RecordingManager;

}  // namespace

TEST(ManagerLink, CallsReachTheManagerOverTheLocalSocket) {
  mav::test::EnsureApplication();
  mavtest::TempDir runtime;
  mavtest::ScopedEnv env("MAV_RUNTIME_DIR", runtime.path().c_str());
  const std::string address = ManagerAddress("");
  ASSERT_EQ(address, "local:" + mav::JoinPath(runtime.path().string(), "mavArcManager"));
  RecordingManager manager;
  ManagerLinkHost host(manager, address);
  ASSERT_TRUE(host.IsListening());

  auto link = CreateManagerObject("localhost");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->Start("{G}", "localhost:/data/", "SYSMAV", ""), 0);
  EXPECT_EQ(link->Ping(), 0);
  manager.pingResult = -5;
  EXPECT_EQ(link->Ping(), -5);
  EXPECT_EQ(link->Stop("{G}", "localhost:/data/"), 0);
  EXPECT_EQ(manager.calls,
            (std::vector<std::string>{"Start {G} localhost:/data/ SYSMAV []", "Ping", "Ping", "Stop {G} localhost:/data/"}));
}

TEST(ManagerLink, UnreachableManagers) {
  mav::test::EnsureApplication();
  mavtest::TempDir runtime;
  mavtest::ScopedEnv env("MAV_RUNTIME_DIR", runtime.path().c_str());
  mavtest::TempDir registry;
  mavtest::ScopedEnv registryEnv("MAV_REGISTRY_DIR", registry.path().c_str());
  EXPECT_EQ(CreateManagerObject(""), nullptr);       // nobody serves the socket
  EXPECT_EQ(ManagerAddress("server7"), "");          // no port configured: not reached
  EXPECT_EQ(CreateManagerObject("server7"), nullptr);

  {
    RecordingManager manager;
    auto host = std::make_unique<ManagerLinkHost>(manager, ManagerAddress(""));
    auto link = CreateManagerObject("");
    ASSERT_NE(link, nullptr);
    host.reset();  // the manager goes away
    mav::test::WaitFor([] { return false; }, 200);
    EXPECT_LT(link->Ping(), 0);
  }

  auto fake = std::make_shared<RecordingManager>();
  SetManagerFactory([&](const std::string& host) { return host == "x" ? fake : nullptr; });
  EXPECT_EQ(CreateManagerObject("x"), fake);
  SetManagerFactory(nullptr);
}
