// HulmServer in daemon mode collecting a slow controller's events into one storage while a storage
// in the test writes through its write cache into another, each through a forwarder of its own.
// SOAK_ROUNDS times (100 unless told) the answer to a connection's next request, often a commit, is
// lost with every connection of its forwarder (one cut in twenty the collector's, the others the
// writer's), and five times the database server goes out of reach for 5 to 10 s (every connection
// closed, new ones refused). Both reopen by themselves: HulmServer runs on as the same process,
// every event is stored once and every record the writer was answered 0 for is stored once.
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "collect_fixture.h"
#include "reopening_writer.h"

namespace mavArc::test {
namespace {

const int kRounds = std::getenv("SOAK_ROUNDS") ? std::atoi(std::getenv("SOAK_ROUNDS")) : 100;
// The collector stores again some 22 s after a cut (its watch ticks every 10 s: one tick closes the
// storage, the next reopens it, then reading waits 1 s): it gets one cut in twenty.
const int kCollectorCuts = std::max(1, kRounds / 20);
constexpr int kOutages = 5;
// Enough events for the collection to go on through the soak: 10 a request, one request a quarter
// of a second.
const int kEvents = 15 * kRounds;
constexpr int kPortion = 10;
constexpr int kPaceMs = 250;
constexpr int kCutSpacingMs = 1200;
// The collector stores events again this long after a cut or an outage at most.
constexpr int kReopenMs = 90000;
const mav::TDateTime kWriterDay = mav::EncodeDate(2024, 4, 9);
const std::string kWriterTable = "mavD_NA_09_04_24";
const std::string kRestarted = "вычитывание запускается повторно";
const std::string kReopened = "Соединение с хранилищем восстановлено";

void Progress(qint64 ms, const std::string& text) {
  std::printf("%6.1f s: %s\n", ms / 1000.0, text.c_str());
  std::fflush(stdout);
}

class SoakTest : public CollectFixture {
protected:
  SoakTest() : CollectFixture("127.0.0.16") {}

  mav::test::TempStorage writerStorage;
  mav::test::ForwardedServer writerServer{"127.0.0.17"};
};

TEST_F(SoakTest, CollectorAndWriterSurviveCutsAndServerRestarts) {
  const mav::TDateTime firstEvent = std::floor((mav::Now() - 1.0) * 1440) / 1440;
  ASSERT_NO_FATAL_FAILURE(PrepareStorage());
  int32_t parId = 0;
  ASSERT_NO_FATAL_FAILURE(mav::test::PrepareWriterStorage(writerStorage.Dir(), parId));
  ManagerLinkHost host(manager, ManagerAddress(""));
  ASSERT_TRUE(host.IsListening());
  ASSERT_NO_FATAL_FAILURE(StartController(firstEvent, kEvents, 10, kPaceMs, kPortion));
  Program daemon({{"MAV_KERNEL_SOCKET", QString::fromStdString(kernel.Socket())}, {"QT_QPA_PLATFORM", "offscreen"}});
  daemon.Start({"DAEMON"});
  const qint64 pid = daemon.process.processId();
  mav::test::ReopeningWriter writer(writerServer.Host(), writerStorage.Dir(), true, 0, kWriterDay);
  ASSERT_TRUE(writer.Start(parId)) << writer.storage.LastErrorMessage;

  QElapsedTimer clock;
  clock.start();
  int collectorCuts = 0, writerCuts = 0, outages = 0;
  bool collectorArmed = false, writerArmed = false;
  unsigned collectorAnswers = 0, writerAnswers = 0;
  qint64 nextSlot = 0, outageEnd = -1, checkAt = 0, disruptedAt = 0;
  // The collector has reopened after its last cut or outage once its storage's log holds one more
  // restart of reading and events are stored again (or all were).
  int disruptions = 0, eventsAtDisruption = 0, restarts = 0, stored = 0;
  std::string writerStored = "?";
  bool collectorReady = false, stalled = false;
  auto disrupted = [&] {
    ++disruptions;
    collectorReady = false;
    eventsAtDisruption = EventCount();
    disruptedAt = clock.elapsed();
  };
  auto figures = [&] {
    std::ostringstream text;
    text << "cuts " << collectorCuts << " of the collector + " << writerCuts << " of the writer, outages " << outages
         << ", restarts of reading " << restarts << " of " << disruptions << ", writer reopenings " << writer.connects
         << ", events " << stored << " of " << kEvents << ", written (count/distinct) " << writerStored << " of "
         << writer.answered << " answered, " << clock.elapsed() / 1000 << " s";
    return text.str();
  };

  const bool finished = mav::test::WaitFor(
      [&] {
        const qint64 now = clock.elapsed();
        for (int i = 0; i < 5 && writer.next < now / 20; ++i) writer.WriteOne();
        if (daemon.process.state() != QProcess::Running) return stalled = true;
        if (now >= checkAt && !collectorReady && outageEnd < 0) {
          checkAt = now + 300;
          restarts = StorageLog(kRestarted);
          stored = EventCount();
          collectorReady = restarts >= disruptions && (stored > eventsAtDisruption || stored == kEvents);
          if (collectorReady) Progress(now, "collector stores again, " + std::to_string(stored) + " events");
          if (!collectorReady && now - disruptedAt > kReopenMs) return stalled = true;
        }
        if (outageEnd >= 0) {
          if (now < outageEnd) return false;
          server.Start();
          writerServer.Start();
          outageEnd = -1;
          disrupted();
          return false;
        }
        if (collectorArmed && server.AnswerCuts() != collectorAnswers) {
          collectorArmed = false;
          ++collectorCuts;
          Progress(now, "collector's cut " + std::to_string(collectorCuts) + ", " + std::to_string(writerCuts) +
                            " of the writer's");
          disrupted();
        }
        if (writerArmed && writerServer.AnswerCuts() != writerAnswers) {
          writerArmed = false;
          ++writerCuts;
        }
        if (collectorArmed || writerArmed || now < nextSlot) return false;
        const int done = collectorCuts + writerCuts;
        if (done == kRounds && outages == kOutages) return collectorReady && writer.storage.getConnected();
        nextSlot = now + kCutSpacingMs;
        if (outages < kOutages && done >= (outages + 1) * kRounds / (kOutages + 1)) {
          // Every connection closed and new ones refused, for 5 s the first time up to 10 s the last.
          if (!collectorReady || !writer.storage.getConnected()) return false;
          server.Stop();
          writerServer.Stop();
          outageEnd = now + 5000 + 5000 * outages / (kOutages - 1);
          ++outages;
          Progress(now, "outage " + std::to_string(outages) + " for " + std::to_string(outageEnd - now) + " ms");
        } else if (collectorCuts < kCollectorCuts &&
                   done >= collectorCuts * kRounds / kCollectorCuts + kRounds / kCollectorCuts / 2 && collectorReady) {
          collectorAnswers = server.AnswerCuts();
          server.CutAfterNextRequest();
          collectorArmed = true;
        } else if (writerCuts < kRounds - kCollectorCuts && writer.storage.getConnected()) {
          writerAnswers = writerServer.AnswerCuts();
          writerServer.CutAfterNextRequest();
          writerArmed = true;
        }
        return false;
      },
      120000 + 6000 * kRounds);
  const bool running = daemon.process.state() == QProcess::Running && daemon.process.processId() == pid;
  ASSERT_TRUE(finished && !stalled) << (running ? "" : "HulmServer ended; ") << figures() << "\n"
                                    << daemon.Output() << LogText();

  // Every event once the collection ends; every answered record once the write cache is empty.
  const bool collected = mav::test::WaitFor([&] { return (stored = EventCount()) >= kEvents; }, 300000);
  const std::vector<std::string> rows = Events();
  const std::set<std::string> distinct(rows.begin(), rows.end());
  const std::string all = std::to_string(writer.answered) + "/" + std::to_string(writer.answered);
  const bool allWritten = mav::test::WaitFor(
      [&] { return (writerStored = mav::test::StoredValues("127.0.0.1", writerStorage.Path(), kWriterTable)) == all; },
      60000);
  restarts = StorageLog(kRestarted);
  const int writerLogRows = mav::test::LogRows("127.0.0.1", writerStorage.Path(), kReopened);
  const int collectorLogRows = StorageLog(kReopened);
  RecordProperty("collector_cuts", collectorCuts);
  RecordProperty("writer_cuts", writerCuts);
  RecordProperty("outages", outages);
  RecordProperty("collector_reopenings", collectorLogRows);
  RecordProperty("writer_reopenings", writer.connects);
  RecordProperty("collector_restarts", restarts);
  RecordProperty("events_stored", static_cast<int>(rows.size()));
  RecordProperty("events_distinct", static_cast<int>(distinct.size()));
  RecordProperty("events_served", kEvents);
  RecordProperty("written_answered", writer.answered);
  RecordProperty("written_stored", writerStored);
  RecordProperty("seconds", static_cast<int>(clock.elapsed() / 1000));
  std::printf("%s\n", figures().c_str());
  const std::string output = daemon.Output();
  EXPECT_EQ(daemon.process.state(), QProcess::Running) << output;
  EXPECT_EQ(daemon.process.processId(), pid);
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  daemon.process.waitForFinished(15000);
  writer.Stop();
  EXPECT_TRUE(collected) << figures() << "\n" << output << LogText();
  EXPECT_EQ(rows.size(), distinct.size()) << "events stored twice; " << figures();
  EXPECT_EQ(static_cast<int>(distinct.size()), kEvents) << "events lost; " << figures();
  EXPECT_TRUE(allWritten) << "answered records lost or stored twice; " << figures() << "; "
                          << writer.storage.LastErrorMessage;
  // Each storage's log says when it came back: the collector after each cut and outage.
  EXPECT_GE(restarts, kCollectorCuts + kOutages) << figures();
  EXPECT_GE(collectorLogRows, kCollectorCuts + kOutages) << figures();
  EXPECT_GE(writerLogRows, kOutages) << figures();
  EXPECT_GE(writer.connects, writerCuts) << figures();
}

}  // namespace
}  // namespace mavArc::test
