#include "storage/manager_link.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include "fake_manager.h"

#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

#include "event_loop.h"
#include "loop_stall.h"
#include "platform/paths.h"
#include "platform/psk_channel.h"
#include "platform/registry.h"
#include "qt_warnings.h"
#include "registry_fixture.h"
#include "storage/arc_common.h"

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

// A manager that takes the connection and never serves its object, closing it after a while or
// keeping it silent, is not reached, and Qt has nothing to say of the object waited for.
TEST(ManagerLink, AManagerThatNeverServesItsObjectIsNotReachedSilently) {
  mav::test::EnsureApplication();
  mavtest::TempDir runtime;
  mavtest::ScopedEnv env("MAV_RUNTIME_DIR", runtime.path().c_str());
  mavtest::TempDir system;
  mavtest::ScopedEnv systemEnv("MAV_MANAGER_SYSTEM_DIR", system.path().c_str());
  mavtest::TempDir registry;
  mavtest::ScopedEnv registryEnv("MAV_REGISTRY_DIR", registry.path().c_str());
  for (const bool closes : {true, false}) {
    QLocalServer manager;
    ASSERT_TRUE(manager.listen(QString::fromStdString(ManagerAddress("").substr(6))));
    int taken = 0;
    QObject::connect(&manager, &QLocalServer::newConnection, &manager, [&] {
      while (QLocalSocket* peer = manager.nextPendingConnection()) {
        ++taken;
        if (closes) QTimer::singleShot(200, peer, [peer] { peer->abort(); });
      }
    });
    mav::test::QtWarnings warnings;
    EXPECT_EQ(CreateManagerObject("localhost"), nullptr) << closes;
    EXPECT_EQ(taken, 1) << closes;
    EXPECT_EQ(warnings.Text().toStdString(), "") << closes;
  }
}

// A link whose manager goes tells its holder once, later, and stays lost: it never calls the next
// manager at that address, which would not know the writer. A link its holder lets go tells nothing.
TEST(ManagerLink, LossIsToldOnceAndStays) {
  mav::test::EnsureApplication();
  mavtest::TempDir runtime;
  mavtest::ScopedEnv env("MAV_RUNTIME_DIR", runtime.path().c_str());
  RecordingManager first, second;
  auto host = std::make_unique<ManagerLinkHost>(first, ManagerAddress(""));
  auto link = CreateManagerObject("");
  auto dropped = CreateManagerObject("");
  ASSERT_NE(link, nullptr);
  ASSERT_NE(dropped, nullptr);
  int told = 0, toldDropped = 0;
  link->SetOnLost([&] { ++told; });
  dropped->SetOnLost([&] { ++toldDropped; });
  dropped.reset();
  EXPECT_EQ(link->Ping(), 0);
  EXPECT_FALSE(link->Lost());

  host.reset();  // the manager ends
  ASSERT_TRUE(mav::test::WaitFor([&] { return told == 1; }, mav::test::kEventWaitMs));
  EXPECT_TRUE(link->Lost());
  host = std::make_unique<ManagerLinkHost>(second, ManagerAddress(""));
  ASSERT_TRUE(host->IsListening());
  mav::test::WaitFor([] { return false; }, 600);
  EXPECT_LT(link->Ping(), 0);
  EXPECT_EQ(host->AcceptedPeers(), 0);
  EXPECT_TRUE(second.calls.empty());
  EXPECT_EQ(told, 1);
  EXPECT_EQ(toldDropped, 0);
}

// A storage that has connected before the event loop saw it is taken and counted at once: the
// manager asks before it ends unused.
TEST(ManagerLink, WaitingPeersAreTakenAtOnce) {
  mav::test::EnsureApplication();
  mavtest::TempDir runtime;
  mavtest::ScopedEnv env("MAV_RUNTIME_DIR", runtime.path().c_str());
  RecordingManager manager;
  ManagerLinkHost host(manager, ManagerAddress(""));
  ASSERT_TRUE(host.IsListening());
  host.TakeWaitingPeers();
  EXPECT_EQ(host.ConnectedPeers(), 0);

  std::vector<int> peers;
  for (int i = 0; i < 2; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = ManagerAddress("").substr(6);
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    peers.push_back(fd);
  }
  EXPECT_EQ(host.ConnectedPeers(), 0);
  host.TakeWaitingPeers();
  EXPECT_EQ(host.ConnectedPeers(), 2);
  EXPECT_EQ(host.AcceptedPeers(), 2);
  for (int fd : peers) ::close(fd);
  EXPECT_TRUE(mav::test::WaitFor([&] { return host.ConnectedPeers() == 0; }, mav::test::kEventWaitMs));
}

// Another computer's manager is reached without waiting on this thread: links to a listener that
// takes the connection and then says nothing (no greeting, no handshake, or no object served) all
// return at once, and are given up by the event loop, which runs on meanwhile.
TEST(ManagerLink, AnotherComputersSilentManagerHoldsUpNothing) {
  mav::test::EnsureApplication();
  mavtest::TempDir registry, files;
  mavtest::ScopedEnv registryEnv("MAV_REGISTRY_DIR", registry.path().c_str());
  const QByteArray key = "0123456789abcdef0123456789abcdef";
  const std::string keyFile = (files.path() / "manager.key").string();
  std::ofstream(keyFile) << key.toStdString();
  ::chmod(keyFile.c_str(), 0600);
  auto settings = mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, mavArcRegistryKey, true);
  settings->WriteString("ManagerKeyFile", keyFile);

  enum class Silent { BeforeGreeting, BeforeHandshake, BeforeObject };
  const struct {
    Silent silent;
    const char* name;
  } cases[] = {{Silent::BeforeGreeting, "no greeting"},
               {Silent::BeforeHandshake, "a greeting and no handshake"},
               {Silent::BeforeObject, "a handshake and no object"}};
  constexpr int kLinks = 5;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<QSslSocket>> taken;
    QTcpServer plain;
    mav::PskServer psk(key, {QHostAddress(QHostAddress::LocalHost)},
                       [&](QSslSocket* socket) { taken.emplace_back(socket); });
    uint16_t port = 0;
    if (c.silent == Silent::BeforeObject) {
      ASSERT_TRUE(psk.Listen(QHostAddress(QHostAddress::LocalHost), 0, nullptr));
      port = psk.Port();
    } else {
      ASSERT_TRUE(plain.listen(QHostAddress(QHostAddress::LocalHost), 0));
      port = plain.serverPort();
      QObject::connect(&plain, &QTcpServer::newConnection, &plain, [&] {
        while (QTcpSocket* peer = plain.nextPendingConnection())
          if (c.silent == Silent::BeforeHandshake) peer->write("A", 1);
      });
    }
    settings->WriteInteger("ManagerPort", port);

    mav::test::ControlLoopStallMeter control;
    mav::test::LoopStallMeter meter;
    int told = 0;
    std::vector<std::string> reasons;
    std::vector<std::shared_ptr<void>> links;
    QElapsedTimer calls;
    calls.start();
    for (int i = 0; i < kLinks; ++i)
      links.push_back(ConnectManagerObject(
          "127.0.0.1", [&](std::shared_ptr<ImavArcManager> manager, const std::string& reason, bool starting) {
            ++told;
            EXPECT_EQ(manager, nullptr);
            EXPECT_FALSE(starting);
            reasons.push_back(reason);
          }));
    const qint64 callsMs = calls.elapsed();
    EXPECT_TRUE(mav::test::WaitFor([&] { return told == kLinks; }, mav::test::kEventWaitMs)) << told;
    const qint64 stall = meter.Report(std::string(c.name) + ", " + std::to_string(kLinks) + " links");
    const qint64 idle = control.Report(std::string(c.name) + ", " + std::to_string(kLinks) + " links");
    std::printf("[ measured ] %s: %d links begun in %lld ms, all given up after %lld ms\n", c.name, kLinks,
                static_cast<long long>(callsMs), static_cast<long long>(calls.elapsed()));
    // Begun without waiting for the manager: its silence would cost seconds a link.
    EXPECT_LT(callsMs, mav::test::NoWaitStallBound(idle));
    EXPECT_LT(stall, mav::test::NoWaitStallBound(idle));
    for (const std::string& reason : reasons) EXPECT_EQ(reason.rfind("менеджер хранилищ 127.0.0.1 ", 0), 0u) << reason;
  }
}

// A second listener at a manager's address takes no socket a manager serves: it does not listen,
// says which socket is served, and storages reach the first manager, also once the second is gone.
// A socket nobody listens on (left by a manager that crashed) is taken.
TEST(ManagerLink, ASocketAManagerServesIsNotTakenAStaleOneIs) {
  mav::test::EnsureApplication();
  mavtest::TempDir runtime;
  mavtest::ScopedEnv env("MAV_RUNTIME_DIR", runtime.path().c_str());
  const std::string address = ManagerAddress(""), path = address.substr(6);
  RecordingManager first, second;
  {
    ManagerLinkHost serving(first, address);
    ASSERT_TRUE(serving.IsListening());
    {
      ManagerLinkHost again(second, address);
      EXPECT_FALSE(again.IsListening());
      EXPECT_EQ(again.Refusal(), "сокет \"" + path + "\" уже обслуживает другой процесс");
    }
    auto link = CreateManagerObject("");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->Ping(), 0);
    EXPECT_EQ(first.calls, std::vector<std::string>{"Ping"});
    EXPECT_TRUE(second.calls.empty());
  }
  // Bound and closed without listening: the file stays, and connecting is refused.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un name{};
  name.sun_family = AF_UNIX;
  path.copy(name.sun_path, sizeof name.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&name), sizeof name), 0);
  ::close(fd);
  ManagerLinkHost taking(second, address);
  EXPECT_TRUE(taking.IsListening());
  auto link = CreateManagerObject("");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->Ping(), 0);
  EXPECT_EQ(second.calls, std::vector<std::string>{"Ping"});
}
