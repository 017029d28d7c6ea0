// A second daemon on 127.0.0.2 as the remote kernel of a node, over the pre-shared-key channel.
#include <gtest/gtest.h>

#include <QTcpServer>

#include <cstdlib>

#include "isolated_env.h"
#include "kernel/tests/kernel_fixture.h"
#include "link/mav_sess.h"
#include "link/result_codes.h"
#include "test_paths.h"

namespace mav::test {
namespace {

constexpr char kKey[] = "k3rnel-peer-secret-0123456789";
constexpr char kOtherKey[] = "another-secret-abcdefghijklmnop";

int FreePort(const char* address) {
  QTcpServer probe;
  if (!probe.listen(QHostAddress(QString::fromLatin1(address)), 0)) return 0;
  return probe.serverPort();
}

class KernelRemoteTest : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureApplication();
    ::setenv("MAV_REGISTRY_DIR", registry.path().toUtf8().constData(), 1);
  }
  void TearDown() override {
    WdServ().SetActive(false);
    WdServ().Disconnect();
    mavtest::RestoreStartEnv("MAV_KERNEL_SOCKET");
    mavtest::RestoreStartEnv("MAV_REGISTRY_DIR");
  }
  // Points this process's link at a daemon.
  void Use(const Daemon& d) {
    WdServ().Disconnect();
    ::setenv("MAV_KERNEL_SOCKET", d.Socket().c_str(), 1);
  }
  // The status a connect to node 300 through the daemon ends with (1: connected).
  int32_t ConnectThrough(const Daemon& d) {
    Use(d);
    TMAVSessClient client;
    client.ServerID = 0x864C;
    client.LADest = node;
    int32_t status = -1;
    client.OnConnect = [&](TMAVSessClient*, const uint8_t*, int32_t) { status = 1; };
    client.OnError = [&](TMAVSessClient* c, int32_t) { status = c->LastStatus(); };
    client.Connect(nullptr, 0);
    WaitFor([&] { return status != -1; }, mav::test::kEventWaitMs);
    if (status == 1) {
      int32_t answered = 0;
      client.OnDataRecv = [&](TMAVSessClient*, const uint8_t* p, int32_t n) { answered = n == 1 && p[0] == 0xcd ? 1 : 2; };
      const uint8_t byte = 0x0c;
      client.SendData(&byte, 1);
      WaitFor([&] { return answered != 0; }, mav::test::kEventWaitMs);
      EXPECT_EQ(answered, 1);
    }
    return status;
  }

  QTemporaryDir registry;
  int32_t node = 300;
};

TEST_F(KernelRemoteTest, RemoteKernelByKeyAndAllowList) {
  Daemon remote;
  const std::string key = WriteKey(remote.Dir() + "/peer.key", kKey);
  const int peerPort = FreePort("127.0.0.2");
  ASSERT_NE(peerPort, 0);
  remote.Settings({"\"ListenAddress\"=s:\"127.0.0.2\"", "\"PeerAddress\"=s:\"127.0.0.2\"",
                   "\"PeerPort\"=i:" + std::to_string(peerPort), "\"AllowedPeers\"=s:\"127.0.0.1\"",
                   "\"KeyFile\"=s:\"" + key + "\""},
                  {"\"400\"=s:\"127.0.0.9:1\""});
  ASSERT_NE(remote.Run(), 0) << remote.AllOutput();
  ASSERT_EQ(remote.PeerPort(), peerPort);

  Simulator sim;
  sim.Settings({"\"ListenAddress\"=s:\"127.0.0.2\""});
  ASSERT_TRUE(sim.Run(remote.Socket(), "node 300\nserver 0x864C\nconnect answer 02\ndata 0c answer cd\n")) << sim.AllOutput();

  const std::string route = "\"300\"=s:\"127.0.0.2:" + std::to_string(peerPort) + "\"";
  const std::string route400 = "\"400\"=s:\"127.0.0.2:" + std::to_string(peerPort) + "\"";
  auto local = [&](Daemon& d, const std::string& address, const std::string& keyText) {
    const std::string file = WriteKey(d.Dir() + "/peer.key", keyText);
    d.Settings({"\"ListenAddress\"=s:\"" + address + "\"", "\"KeyFile\"=s:\"" + file + "\""}, {route, route400});
    return d.Run();
  };
  Daemon right, wrongKey, offList;
  ASSERT_NE(local(right, "127.0.0.1", kKey), 0) << right.AllOutput();
  ASSERT_NE(local(wrongKey, "127.0.0.1", kOtherKey), 0);
  ASSERT_NE(local(offList, "127.0.0.3", kKey), 0);

  EXPECT_EQ(ConnectThrough(right), 1);
  EXPECT_NE(sim.WaitLine("connect "), "");
  EXPECT_EQ(ConnectThrough(wrongKey), 812);
  EXPECT_EQ(ConnectThrough(offList), 814);
  EXPECT_EQ(GetStringResultCode(814), "В доступе отказано: нет прав, Код:814");

  // A forwarded session is served by the remote daemon's own servers only.
  node = 400;
  EXPECT_EQ(ConnectThrough(right), 769);
  node = 300;

  Daemon unreachable;
  unreachable.Settings({"\"KeyFile\"=s:\"" + WriteKey(unreachable.Dir() + "/peer.key", kKey) + "\""},
                       {"\"300\"=s:\"127.0.0.2:" + std::to_string(FreePort("127.0.0.2")) + "\""});
  ASSERT_NE(unreachable.Run(), 0);
  EXPECT_EQ(ConnectThrough(unreachable), 794);

  for (TestProcess* p : std::initializer_list<TestProcess*>{&remote, &sim, &right, &wrongKey, &offList, &unreachable}) {
    p->Signal(SIGTERM);
    p->WaitEnd();
    EXPECT_EQ(p->AllOutput().find(kKey), std::string::npos);
    EXPECT_EQ(p->AllOutput().find(kOtherKey), std::string::npos);
  }
}

TEST_F(KernelRemoteTest, KeyFileOthersCanReadIsRefused) {
  Daemon d;
  const std::string key = WriteKey(d.Dir() + "/peer.key", kKey, 0644);
  d.Settings({"\"PeerPort\"=i:" + std::to_string(FreePort("127.0.0.1")), "\"AllowedPeers\"=s:\"127.0.0.1\"",
              "\"KeyFile\"=s:\"" + key + "\""});
  d.Start(MAV_WTELVAR, {}, d.Dir() + "/wtelvar");
  EXPECT_TRUE(d.WaitEnd());
  EXPECT_NE(d.AllOutput().find("mode must be 0600"), std::string::npos) << d.AllOutput();
  EXPECT_EQ(d.AllOutput().find(kKey), std::string::npos);
}

TEST_F(KernelRemoteTest, ProgramPortStaysOnLoopback) {
  Daemon d;
  d.Settings({"\"ListenAddress\"=s:\"0.0.0.0\""});
  d.Start(MAV_WTELVAR, {}, d.Dir() + "/wtelvar", 0);
  EXPECT_TRUE(d.WaitEnd());
  EXPECT_NE(d.AllOutput().find("loopback only"), std::string::npos) << d.AllOutput();
}

}  // namespace
}  // namespace mav::test
