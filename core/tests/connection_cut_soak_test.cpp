// A storage with events on, writing, whose database and event connections are reset again and
// again at moments it does not choose, or lose the answer to a request (SOAK_ROUNDS times, 100
// unless told, within SOAK_SECONDS, 40 unless told), while threads of its own keep the processors
// busy, as a loaded machine does: the connection watch closes and reopens it after each cut (a cut
// of one connection after the other may take two), the process survives, and every record
// answered 0 reaches its table once.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "db/query.h"
#include "event_loop.h"
#include "reopening_writer.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"
#include "tcp_forwarder.h"

using namespace mavArc;
using mav::EncodeDate;
using mav::EncodeTime;

namespace {

constexpr char kGuid[] = "{5C0E7A21-94B3-4F6D-8E12-3A7BD90C4E55}";
const mav::TDateTime kDay = EncodeDate(2024, 4, 9);
const std::string kDayTable = "mavD_NA_09_04_24";
const int kRounds = std::getenv("SOAK_ROUNDS") ? std::atoi(std::getenv("SOAK_ROUNDS")) : 100;
const int kSeconds = std::getenv("SOAK_SECONDS") ? std::atoi(std::getenv("SOAK_SECONDS")) : 40;

mav::TDateTime Second(int n) { return kDay + EncodeTime(n / 3600, n / 60 % 60, n % 60, 0); }

std::string StoredValues(const std::string& path) {
  mav::db::Database db;
  db.Attach("127.0.0.1:" + path, mav::test::SysmavParams());
  mav::db::Transaction tr(db);
  tr.Start(mav::db::trRead);
  mav::db::Query q(tr);
  q.ExecQuery("SELECT COUNT(*), COUNT(DISTINCT \"Value\") FROM \"" + kDayTable + "\"");
  return q.Fetch() ? q.Fields(0).AsString() + "/" + q.Fields(1).AsString() : std::string();
}

TEST(ConnectionCutSoak, BothConnectionsResetRepeatedlyWhileWriting) {
  mav::test::EnsureApplication();
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  mav::test::ForwardedServer server(std::getenv("SOAK_ADDRESS") ? std::getenv("SOAK_ADDRESS") : "127.0.0.10");
  int32_t id = 0;
  ASSERT_NO_FATAL_FAILURE(mav::test::PrepareWriterStorage(temp.Dir(), id));
  TmavArcIBStorage storage;
  storage.setComputerName(server.Host());
  storage.setDatabaseNamePath(temp.Dir());
  ASSERT_TRUE(storage.Open()) << storage.LastErrorMessage;
  mav::test::WaitFor([] { return false; }, 300);
  ASSERT_TRUE(storage.StartWriteData(kGuid, true, false)) << storage.LastErrorMessage;
  storage.WriteTimeLimit = 60000;
  storage.AutoReloadObjects = false;
  ASSERT_TRUE(storage.GetIBEventAlerter()->Registered());
  const std::string eventName = storage.GetIBEventAlerter()->Names().back();

  // The archive is taken on each opening and dropped before each closing (closing frees it).
  TmavArcNoPeriodicArc* arc = storage.getListNoPeriodicArc()->GetArcOverType(taNoPeriodicAnalog);
  ASSERT_NE(arc, nullptr);
  // The day's table is made before the cuts begin.
  int next = 1, answered = 1;
  ASSERT_EQ(arc->AddRecordAnalog_(id, Second(next), 0, next, TmavOPCQuality(), Second(next), 0, false), 0);
  ASSERT_TRUE(mav::test::WaitFor([&] { return arc->getWriteThread()->Waiting(); }, mav::test::kEventWaitMs));
  ASSERT_EQ(StoredValues(temp.Path()), "1/1") << storage.LastErrorMessage;
  std::atomic<int> connects{0}, disconnects{0};
  storage.OnAfterConnect = [&](TmavArcIBStorage* s) {
    arc = s->getListNoPeriodicArc()->GetArcOverType(taNoPeriodicAnalog);
    ++connects;
  };
  storage.OnBeforeDisconnect = [&](TmavArcIBStorage*, bool&) { arc = nullptr; };
  storage.OnAfterDisconnect = [&](TmavArcIBStorage*) { ++disconnects; };
  storage.setTestConnectInterval(50);

  // Another connection keeps posting a registered event, so that deliveries and requeues are
  // under way when a cut comes.
  std::atomic<bool> done{false};
  std::thread poster([&] {
    mav::db::Database db;
    while (!done) {
      try {
        if (!db.IsAttached()) db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
        mav::db::Transaction tr(db);
        tr.Start(mav::db::trWriteWait);
        mav::db::Query q(tr);
        q.Prepare("EXECUTE BLOCK AS BEGIN POST_EVENT '" + eventName + "'; END", false);
        q.Execute();
        tr.Commit();
      } catch (const mav::db::DbError&) {
        db.Detach();  // the server restarted: attach again
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  // Busy threads: the main thread's passes and the client library's threads get the processors
  // late and in turns, which widens every window between them.
  std::vector<std::thread> busy;
  const unsigned busyCount = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u);
  for (unsigned i = 0; i < busyCount; ++i)
    busy.emplace_back([&done] {
      volatile unsigned long spin = 0;
      while (!done) ++spin;
    });
  // Cuts both connections at a random moment after each reopening, from its own thread, until the
  // rounds or the time are over.
  std::atomic<int> cuts{0};
  std::atomic<int> rounds{kRounds};
  std::atomic<bool> stalled{false};
  std::thread cutter([&] {
    std::mt19937 random(12345);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
    for (int round = 0; round < kRounds && !done; ++round) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (connects < round && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (connects < round) {
        stalled = true;
        return;
      }
      // Mostly both at once; now and then one after the other (each may reopen the storage), or
      // the database connection alone. The last cut takes both, so that none of it comes late.
      auto pause = [&] { std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000)); };
      pause();
      const bool last = round == kRounds - 1 || std::chrono::steady_clock::now() >= end;
      if (last) rounds = round + 1;
      switch (last ? 0 : round % 5) {
        case 3:
          server.CutEventsOnly();
          pause();
          server.CutMainOnly();
          break;
        case 2: {
          // The answer to whatever the storage asks next is lost with both connections: often a
          // pass's commit.
          const unsigned before = server.AnswerCuts();
          server.CutAfterNextRequest();
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          while (server.AnswerCuts() == before && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          if (server.AnswerCuts() == before) server.Cut();
          break;
        }
        case 4:
          server.CutMainOnly();
          if (round % 2) {
            pause();
            server.CutEventsOnly();
          }
          break;
        default:
          server.Cut();
      }
      ++cuts;
      if (last) break;
    }
  });

  QElapsedTimer elapsed;
  elapsed.start();
  const bool finished = mav::test::WaitFor(
      [&] {
        if (arc && next < 20 * (cuts + 1)) {
          ++next;
          if (arc->AddRecordAnalog_(id, Second(next), 0, next, TmavOPCQuality(), Second(next), 0, false) == 0)
            ++answered;
        }
        return stalled || (cuts == rounds && connects >= rounds && storage.getConnected());
      },
      60000 + 1000 * kRounds);
  done = true;
  cutter.join();
  poster.join();
  for (auto& thread : busy) thread.join();
  ASSERT_TRUE(finished) << "cuts " << cuts << ", closings " << disconnects << ", reopenings " << connects
                        << (storage.getConnected() ? ", open: " : ", closed: ") << storage.LastErrorMessage;
  ASSERT_FALSE(stalled) << "no reopening after cut " << cuts << ": " << storage.LastErrorMessage;
  EXPECT_GE(disconnects, rounds);
  EXPECT_TRUE(storage.GetIBEventAlerter()->Registered());

  // Every record answered 0 is written once the storage is back.
  const std::string all = std::to_string(answered) + "/" + std::to_string(answered);
  EXPECT_TRUE(mav::test::WaitFor([&] { return StoredValues(temp.Path()) == all; }, mav::test::kEventWaitMs))
      << StoredValues(temp.Path()) << " expected " << all << "; " << storage.LastErrorMessage << " cached "
      << (arc ? arc->getCachedWrite()->getCount() : -1);
  storage.StopWriteData(kGuid);
  storage.OnAfterConnect = nullptr;
  storage.OnBeforeDisconnect = nullptr;
  storage.OnAfterDisconnect = nullptr;
  storage.Close();
  RecordProperty("seconds", static_cast<int>(elapsed.elapsed() / 1000));
}

}  // namespace
