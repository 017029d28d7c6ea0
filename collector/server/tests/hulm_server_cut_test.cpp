// HulmServer in daemon mode collecting the events of a simulated controller into a storage it
// reaches through a loopback forwarder that breaks its database connections now and then (at once,
// or losing the answer to the next request): the collector starts reading again by itself each
// time the storage is back, says so in its history, and every event is stored exactly once.
#include <cmath>
#include <csignal>
#include <set>
#include <string>
#include <vector>

#include "collect_fixture.h"

namespace mavArc::test {
namespace {

constexpr int kEvents = 3000;

class CutTest : public CollectFixture {
protected:
  CutTest() : CollectFixture("127.0.0.13") {}
};

TEST_F(CutTest, ReadingStartsAgainByItselfAfterEachCutAndStoresEveryEventOnce) {
  const mav::TDateTime firstEvent = std::floor((mav::Now() - 1.0) * 1440) / 1440;
  ASSERT_NO_FATAL_FAILURE(PrepareStorage());
  ManagerLinkHost host(manager, ManagerAddress(""));
  ASSERT_TRUE(host.IsListening());
  ASSERT_NO_FATAL_FAILURE(StartController(firstEvent, kEvents, 20, 100));
  Program daemon({{"MAV_KERNEL_SOCKET", QString::fromStdString(kernel.Socket())}, {"QT_QPA_PLATFORM", "offscreen"}});
  daemon.Start({"DAEMON"});
  const qint64 pid = daemon.process.processId();

  // Three cuts at a quarter, a half and three quarters of the events: the first breaks the
  // connections at once, the others lose the answer to whatever the collector asks next.
  for (int cut = 1; cut <= 3; ++cut) {
    const int threshold = kEvents * cut / 4;
    ASSERT_TRUE(mav::test::WaitFor([&] { return static_cast<int>(Events().size()) >= threshold; }, 120000))
        << "cut " << cut << ": " << Events().size() << " stored\n"
        << daemon.Output() << LogText();
    if (cut == 1)
      server.Cut();
    else
      server.CutAfterNextRequest();
  }
  const bool done = mav::test::WaitFor([&] { return static_cast<int>(Events().size()) >= kEvents; }, 180000);
  const std::vector<std::string> rows = Events();
  const std::string log = LogText();
  const std::string output = daemon.Output();
  EXPECT_EQ(daemon.process.state(), QProcess::Running);
  EXPECT_EQ(daemon.process.processId(), pid);
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  daemon.process.waitForFinished(15000);
  ASSERT_TRUE(done) << rows.size() << " of " << kEvents << " stored\n" << output << log;
  const std::set<std::string> distinct(rows.begin(), rows.end());
  EXPECT_EQ(rows.size(), distinct.size()) << "events stored twice";
  EXPECT_EQ(static_cast<int>(distinct.size()), kEvents) << "events lost";
  // The state line says why reading stopped and since when; the storage's log, when it came back.
  EXPECT_NE(output.find("Вычитывание остановлено: нет соединения с хранилищем с "), std::string::npos) << output;
  EXPECT_GE(StorageLog("вычитывание запускается повторно"), 3);
}

}  // namespace
}  // namespace mavArc::test
