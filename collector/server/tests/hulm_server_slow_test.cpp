// HulmServer in daemon mode collecting the events of a simulated controller into a storage whose
// answers come late, as over a slow link to another computer: its write cache holds rows and
// marks for seconds, reading sessions come and go meanwhile, and every event is stored once.
#include <cmath>
#include <csignal>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "collect_fixture.h"

namespace mavArc::test {
namespace {

constexpr int kEvents = 3000;
constexpr char kRequestText[] = "Запрос данных с датой";

int CountOf(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

struct SlowCase {
  const char* address;
  unsigned delayMs;
};

void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.delayMs << " ms"; }

class SlowStorageTest : public CollectFixture, public ::testing::WithParamInterface<SlowCase> {
protected:
  SlowStorageTest() : CollectFixture(GetParam().address) {}
};

TEST_P(SlowStorageTest, EveryEventIsStoredOnceHoweverLateTheStorageAnswers) {
  const mav::TDateTime firstEvent = std::floor((mav::Now() - 1.0) * 1440) / 1440;
  // Read every second: a session starts while rows and marks of the last still wait.
  ASSERT_NO_FATAL_FAILURE(PrepareStorage("пер_1сек"));
  ManagerLinkHost host(manager, ManagerAddress(""));
  ASSERT_TRUE(host.IsListening());
  ASSERT_NO_FATAL_FAILURE(StartController(firstEvent, kEvents, 20, 20, 200));
  server.SetAnswerDelay(GetParam().delayMs);
  Program daemon({{"MAV_KERNEL_SOCKET", QString::fromStdString(kernel.Socket())}, {"QT_QPA_PLATFORM", "offscreen"}});
  daemon.Start({"DAEMON"});
  const qint64 pid = daemon.process.processId();
  // Counted over a connection of the test's own, which the delay does not slow.
  const auto distinctCount = [&] {
    const std::vector<std::string> rows = Events();
    return static_cast<int>(std::set<std::string>(rows.begin(), rows.end()).size());
  };
  const bool done = mav::test::WaitFor([&] { return distinctCount() >= kEvents; }, 4 * mav::test::kEventWaitMs);
  // Copies would come with the sessions after: two more of them are waited for.
  const auto sessions = [&] { return CountOf(LogText(), kRequestText); };
  const int before = sessions();
  if (done) EXPECT_TRUE(mav::test::WaitFor([&] { return sessions() >= before + 2; }, mav::test::kEventWaitMs));
  const std::vector<std::string> rows = Events();
  const std::string output = daemon.Output();
  EXPECT_EQ(daemon.process.state(), QProcess::Running);
  EXPECT_EQ(daemon.process.processId(), pid);
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  daemon.process.waitForFinished(15000);
  ASSERT_TRUE(done) << rows.size() << " of " << kEvents << " stored\n" << output << LogText();
  const std::set<std::string> distinct(rows.begin(), rows.end());
  EXPECT_EQ(rows.size(), distinct.size()) << "events stored twice";
  EXPECT_EQ(static_cast<int>(distinct.size()), kEvents) << "events lost";
}

INSTANTIATE_TEST_SUITE_P(Delays, SlowStorageTest,
                         ::testing::Values(SlowCase{"127.0.0.31", 40}, SlowCase{"127.0.0.32", 100}),
                         [](const ::testing::TestParamInfo<SlowCase>& info) {
                           return std::to_string(info.param.delayMs) + "ms";
                         });

}  // namespace
}  // namespace mavArc::test
