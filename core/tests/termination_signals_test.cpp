// The programs' signal set-up: SIGTERM and SIGINT reach the handler on the event loop, once;
// SIGPIPE no longer ends the process. Each case runs in a child process of its own. A writer asked
// to end while its server is away ends in order and tells what it could not write.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/termination_signals.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "db/database.h"
#include "db_fixture.h"
#include "event_loop.h"
#include "periodic_blob.h"
#include "reopening_writer.h"
#include "tcp_forwarder.h"
#include "test_paths.h"
#include "told_loss.h"

namespace {

// 0 when the handler ran once, on the event loop and not inside the signal; else where it failed.
[[noreturn]] void RunAndExit(int first, int second) {
  auto& app = mav::test::EnsureApplication();
  int calls = 0;
  if (!mav::WatchTerminationSignals(&app, [&] { ++calls; })) std::_Exit(10);
  std::raise(SIGPIPE);
  std::raise(first);
  if (calls != 0) std::_Exit(11);
  if (!mav::test::WaitFor([&] { return calls > 0; }, mav::test::kEventWaitMs)) std::_Exit(12);
  std::raise(second);
  mav::test::WaitFor([] { return false; }, 200);
  std::_Exit(calls == 1 ? 0 : 13);
}

TEST(TerminationSignalsTest, TermRunsTheHandlerOnceOnTheEventLoop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunAndExit(SIGTERM, SIGTERM), testing::ExitedWithCode(0), "");
}

TEST(TerminationSignalsTest, IntRunsTheHandlerAndALaterTermIsTakenQuietly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunAndExit(SIGINT, SIGTERM), testing::ExitedWithCode(0), "");
}

// The client library sets its own handlers of the signals up at its first attach; the process keeps
// its own: a handler set before is called directly, once, and signals left at their defaults end
// the process as they would.
[[noreturn]] void AttachAndRaise(bool handled) {
  static int calls = 0;
  void (*handler)(int) = [](int) { ++calls; };
  if (handled) std::signal(SIGTERM, handler);
  try {
    mav::db::Database db;
    db.Attach("127.0.0.1:/nonexistent/mav-no-such.gdb", mav::test::SysmavParams());
  } catch (const mav::db::DbError&) {
    // Only the client library's set-up was wanted.
  }
  struct sigaction now {};
  sigaction(SIGTERM, nullptr, &now);
  if (now.sa_handler != (handled ? handler : SIG_DFL)) std::_Exit(20);
  std::raise(SIGTERM);
  // Left at its default, the signal has ended the process by now.
  std::_Exit(handled && calls == 1 ? 0 : 21);
}

TEST(TerminationSignalsTest, TheClientLibraryLeavesTheProcessItsHandlers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(AttachAndRaise(false), testing::KilledBySignal(SIGTERM), "");
  EXPECT_EXIT(AttachAndRaise(true), testing::ExitedWithCode(0), "");
}

// A writer of the core asked to end while its server is away, its connections reset or kept open
// and silent: it ends within a few seconds, in order, and tells how many values it could not
// write: every value it was answered 0 for is stored or told, once the server is back.
TEST(TerminationSignalsTest, AWriterAskedToEndDuringACutEndsAndTellsWhatItCouldNotWrite) {
  mav::test::EnsureApplication();
  mav::test::ProgramRootFixture root;
  const mav::TDateTime day = mav::EncodeDate(2024, 3, 5);
  const struct {
    const char* name;
    bool silent;
    const char* address;
  } cases[] = {{"connections reset", false, "127.0.0.130"}, {"server silent", true, "127.0.0.131"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mav::test::TempStorage temp;
    int32_t parId = 0;
    ASSERT_NO_FATAL_FAILURE(mav::test::PrepareWriterStorage(temp.Dir(), parId));
    {
      mavArc::TmavArcIBStorage storage;
      ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
      ASSERT_NE(storage.getListPeriodicArc()->AddToStorage("", mavArc::taPeriodicAnalog, mavArc::tpMinute, 1, 0, 1,
                                                           false, 0, "", 1, false, true, mavArc::tprDay),
                nullptr)
          << storage.LastErrorMessage;
      storage.Close();
    }
    mav::test::ForwardedServer server(c.address);
    QProcess writer;
    writer.start(MAV_SIGNAL_WRITER, {QString::fromStdString(server.Host()), QString::fromStdString(temp.Dir())});
    std::string out;
    int periodic = 0, noPeriodic = 0;
    auto read = [&] {
      out += writer.readAllStandardOutput().toStdString();
      const auto last = out.rfind("answered ");
      if (last != std::string::npos) std::sscanf(out.c_str() + last, "answered %d %d", &periodic, &noPeriodic);
    };
    auto answeredAtLeast = [&](int n) {
      return mav::test::WaitFor(
          [&] {
            read();
            return periodic + noPeriodic >= n || writer.state() == QProcess::NotRunning;
          },
          mav::test::kEventWaitMs);
    };
    ASSERT_TRUE(answeredAtLeast(20)) << out;
    if (c.silent)
      server.SetSilent(true);
    else
      server.Stop();
    // A while into the cut (the writer goes on while it has not found the server lost).
    mav::test::WaitFor(
        [&] {
          read();
          return writer.state() == QProcess::NotRunning;
        },
        1000);
    ASSERT_EQ(writer.state(), QProcess::Running) << out << writer.readAllStandardError().toStdString();

    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(writer.processId()), SIGTERM);
    const bool ended = writer.waitForFinished(mav::test::kEventWaitMs);
    const qint64 took = clock.elapsed();
    if (!ended) writer.kill();
    read();
    const std::string err = writer.readAllStandardError().toStdString();
    std::printf("[ measured ] %s: ended %.1f s after SIGTERM, %d + %d values answered, %d told lost\n", c.name,
                took / 1000.0, periodic, noPeriodic, mav::test::ToldLost(err));
    ASSERT_TRUE(ended) << out << err;
    EXPECT_EQ(writer.exitStatus(), QProcess::NormalExit) << err;
    EXPECT_EQ(writer.exitCode(), 0) << err;
    EXPECT_NE(out.find("ended"), std::string::npos) << out << err;

    // Back: what it stored and what it told make every value answered.
    if (c.silent)
      server.SetSilent(false);
    else
      server.Start();
    const std::string rows = mav::test::StoredValues("127.0.0.1", temp.Path(), "mavD_NA_05_03_24");
    const int storedRows = std::atoi(rows.c_str());
    int storedValues = 0;
    mavArc::TmavArcIBStorage check;
    ASSERT_TRUE(check.Open("", temp.Dir(), "", "", "")) << check.LastErrorMessage;
    auto* arc = check.getListPeriodicArc()->GetArcOverTypeAndPeriod(mavArc::taPeriodicAnalog, mavArc::tpMinute, 1);
    ASSERT_NE(arc, nullptr);
    const std::string values = mav::test::StoredMinuteValues(temp.Path(), arc->GetNameTable(day), parId, 0, 1440);
    for (size_t at = 0; (at = values.find_first_of("0123456789", at)) != std::string::npos; at = values.find(' ', at))
      ++storedValues;
    check.Close();
    EXPECT_EQ(mav::test::ToldLost(err), periodic + noPeriodic - storedRows - storedValues)
        << "stored " << storedRows << " rows and " << storedValues << " periodic values; told:\n"
        << err;
  }
}

}  // namespace
