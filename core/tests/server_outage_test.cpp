// The database server out of reach twice for 5 s (its connections reset and new ones refused, as a
// restart shows itself to its clients) while two storages write into one database, one record by
// record and one through its write cache: both reopen by themselves, their logs say when, and
// every record answered 0 is stored exactly once. The same when the server falls silent instead
// (its connections kept open, nothing passing): the writers find it lost, their event loops go on,
// and what they held is written once it answers again.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <string>

#include "catalogue/par_book.h"
#include "event_loop.h"
#include "reopening_writer.h"
#include "tcp_forwarder.h"

using namespace mavArc;
using mav::EncodeDate;
using mav::test::LogRows;
using mav::test::StoredValues;

namespace {

const mav::TDateTime kDay = EncodeDate(2024, 4, 9);
const std::string kDayTable = "mavD_NA_09_04_24";

TEST(ServerOutage, WritersReopenByThemselvesAndStoreEveryAnsweredRecordOnce) {
  mav::test::EnsureApplication();
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  int32_t parId = 0;
  ASSERT_NO_FATAL_FAILURE(mav::test::PrepareWriterStorage(temp.Dir(), parId));
  mav::test::ForwardedServer server("127.0.0.14");
  {
    mav::test::ReopeningWriter single(server.Host(), temp.Dir(), false, 0, kDay);
    mav::test::ReopeningWriter cached(server.Host(), temp.Dir(), true, 50000, kDay);
    ASSERT_TRUE(single.Start(parId)) << single.storage.LastErrorMessage;
    ASSERT_TRUE(cached.Start(parId)) << cached.storage.LastErrorMessage;

    // Out of reach at 2 s and 12 s, back 5 s later each time; writing goes on until 22 s.
    QElapsedTimer clock;
    clock.start();
    int phase = 0;
    const bool finished = mav::test::WaitFor(
        [&] {
          const qint64 ms = clock.elapsed();
          if ((phase == 0 && ms > 2000) || (phase == 2 && ms > 12000)) {
            server.Stop();
            ++phase;
          } else if ((phase == 1 && ms > 7000) || (phase == 3 && ms > 17000)) {
            server.Start();
            ++phase;
          }
          single.WriteOne();
          for (int i = 0; i < 5; ++i) cached.WriteOne();
          return phase == 4 && ms > 22000;
        },
        60000);
    ASSERT_TRUE(finished);
    ASSERT_TRUE(
        mav::test::WaitFor([&] { return single.storage.getConnected() && cached.storage.getConnected(); }, 30000))
        << single.storage.LastErrorMessage << " / " << cached.storage.LastErrorMessage;
    EXPECT_GE(single.connects, 2);
    EXPECT_GE(cached.connects, 2);
    const int all = single.answered + cached.answered;
    const std::string expected = std::to_string(all) + "/" + std::to_string(all);
    EXPECT_TRUE(
        mav::test::WaitFor([&] { return StoredValues("127.0.0.1", temp.Path(), kDayTable) == expected; }, 30000))
        << StoredValues("127.0.0.1", temp.Path(), kDayTable) << " expected " << expected << " (" << single.answered
        << " + " << cached.answered << "); " << single.storage.LastErrorMessage << " / "
        << cached.storage.LastErrorMessage;
    EXPECT_GE(LogRows("127.0.0.1", temp.Path(), "Соединение с хранилищем восстановлено"), 4);
    cached.Stop();
    single.Stop();
  }
}

TEST(ServerOutage, ASilentServerIsFoundLostAndWhatWasHeldIsWrittenOnceItAnswers) {
  mav::test::EnsureApplication();
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  int32_t parId = 0;
  ASSERT_NO_FATAL_FAILURE(mav::test::PrepareWriterStorage(temp.Dir(), parId));
  mav::test::ForwardedServer server("127.0.0.128");
  mav::test::ReopeningWriter single(server.Host(), temp.Dir(), false, 0, kDay);
  mav::test::ReopeningWriter cached(server.Host(), temp.Dir(), true, 50000, kDay);
  ASSERT_TRUE(single.Start(parId)) << single.storage.LastErrorMessage;
  ASSERT_TRUE(cached.Start(parId)) << cached.storage.LastErrorMessage;
  auto write = [&] {
    single.WriteOne();
    for (int i = 0; i < 5; ++i) cached.WriteOne();
  };
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(mav::test::WaitFor(
      [&] {
        write();
        return clock.elapsed() > 2000;
      },
      mav::test::kEventWaitMs));

  // Silent: both are found lost, the event loop going on between the calls that wait.
  server.SetSilent(true);
  const qint64 silent = clock.elapsed();
  qint64 last = silent, longest = 0;
  ASSERT_TRUE(mav::test::WaitFor(
      [&] {
        write();
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
        return !single.storage.getConnected() && !cached.storage.getConnected();
      },
      mav::test::kEventWaitMs))
      << single.storage.LastErrorMessage << " / " << cached.storage.LastErrorMessage;
  EXPECT_LT(longest, mav::test::kEventWaitMs / 4) << "the event loop stood still";
  const qint64 foundLost = clock.elapsed() - silent;
  const std::string reason = cached.storage.LastErrorMessage;

  // Answering again, the writers reopen and write what they held, once.
  server.SetSilent(false);
  const qint64 answering = clock.elapsed();
  ASSERT_TRUE(mav::test::WaitFor(
      [&] {
        write();
        return single.storage.getConnected() && cached.storage.getConnected();
      },
      mav::test::kEventWaitMs))
      << single.storage.LastErrorMessage << " / " << cached.storage.LastErrorMessage;
  auto* arc = cached.storage.getListNoPeriodicArc()->GetArcOverType(taNoPeriodicAnalog);
  ASSERT_TRUE(mav::test::WaitFor([&] { return arc->getCachedWrite()->getCount() == 0; }, mav::test::kEventWaitMs))
      << cached.storage.LastErrorMessage;
  const int all = single.answered + cached.answered;
  const std::string expected = std::to_string(all) + "/" + std::to_string(all);
  EXPECT_TRUE(mav::test::WaitFor([&] { return StoredValues("127.0.0.1", temp.Path(), kDayTable) == expected; }, 30000))
      << StoredValues("127.0.0.1", temp.Path(), kDayTable) << " expected " << expected;
  std::printf(
      "[ measured ] silent server found lost by both writers in %lld ms, event loop's longest gap %lld ms; %d "
      "records answered 0 all stored %lld ms after it answered again\n",
      static_cast<long long>(foundLost), static_cast<long long>(longest), all,
      static_cast<long long>(clock.elapsed() - answering));
  EXPECT_GE(LogRows("127.0.0.1", temp.Path(), "не отвечает"), 2) << reason;
  cached.Stop();
  single.Stop();
}

}  // namespace
