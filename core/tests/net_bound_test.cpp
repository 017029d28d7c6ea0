// Every call of the database layer that waits on the server is bounded: a server that falls silent
// (its connections kept open, nothing passing, as over a pulled cable) ends the call as a lost
// connection, on any thread, while a server that answers keeps a call that waits for good reason
// however long it runs.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "db/events.h"
#include "db/net_bound.h"
#include "db/query.h"
#include "db/transaction.h"
#include "db_fixture.h"
#include "event_loop.h"
#include "tcp_forwarder.h"
#include "wait_bounds.h"

using namespace mav::db;
using Clock = std::chrono::steady_clock;

namespace {

// Whether a call ended as a lost connection (a Ping answers false instead).
bool EndsLost(const std::function<void()>& call) {
  try {
    call();
  } catch (const DbError& e) {
    return e.IsConnectionLost();
  }
  return false;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// An attachment through a forwarder of its own, with an event request queued (so that its event
// connection is open too), a write transaction and a prepared statement.
struct Attached {
  explicit Attached(const std::string& address, const std::string& path)
      : server(address), tr(db), query(tr), events(db) {
    db.Attach(server.Host() + ":" + path, mav::test::SysmavParams());
    events.Register({"mavMODIFIED_ParBook", "mavMODIFIED_TaskBook"});
    tr.Start(trWriteWait);
    query.Prepare("SELECT COUNT(*) FROM RDB$RELATIONS", false);
  }
  ~Attached() {
    // A case that failed leaves its call waiting: the closed forwarder ends it.
    server.Stop();
    if (pending.valid()) pending.wait();
  }
  mav::test::ForwardedServer server;
  Database db;
  Transaction tr;
  Query query;
  EventAlerter events;
  std::future<bool> pending;
  Clock::duration took{};
};

TEST(NetBound, EveryCallToASilentServerEndsAsALostConnection) {
  mav::test::EnsureApplication();
  mav::test::TempDatabase temp;
  const struct {
    const char* what;
    std::function<bool(Attached&)> call;  // true when it ended as the loss it met
  } cases[] = {
      {"a statement and its row",
       [](Attached& a) {
         return EndsLost([&] {
           a.query.Execute();
           a.query.Fetch();
         });
       }},
      {"a commit", [](Attached& a) { return EndsLost([&] { a.tr.Commit(); }); }},
      {"the connection test", [](Attached& a) { return !a.db.Ping(); }},
      {"events registered anew", [](Attached& a) { return EndsLost([&] { a.events.Register({"mavMODIFIED_X"}); }); }},
      {"the detach",
       [](Attached& a) {
         a.db.Detach();
         return !a.db.IsAttached();
       }},
  };
  std::vector<std::unique_ptr<Attached>> scenes;
  int address = 121;
  for (const auto& c : cases) {
    scenes.push_back(std::make_unique<Attached>("127.0.0." + std::to_string(address++), temp.Path()));
    (void)c;
  }
  // All of them at once, each call on a thread of its own; each server falls silent first.
  for (size_t i = 0; i < scenes.size(); ++i) {
    Attached& a = *scenes[i];
    a.server.SetSilent(true);
    a.pending = std::async(std::launch::async, [&a, call = cases[i].call] {
      const auto start = Clock::now();
      const bool ended = call(a);
      a.took = Clock::now() - start;
      return ended;
    });
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(mav::test::kEventWaitMs);
  for (size_t i = 0; i < scenes.size(); ++i) {
    Attached& a = *scenes[i];
    ASSERT_EQ(a.pending.wait_until(deadline), std::future_status::ready) << cases[i].what << " still waits";
    EXPECT_TRUE(a.pending.get()) << cases[i].what;
    EXPECT_TRUE(a.db.IsConnectionLost() || !a.db.IsAttached()) << cases[i].what;
    EXPECT_GE(Seconds(a.took), Seconds(NetCallBound()) / 2) << cases[i].what << " ended before the server was asked";
  }
  // What is left of them goes at once: the event connections were shut down with the rest.
  for (auto& a : scenes) {
    auto detach = std::async(std::launch::async, [&a] { a->db.Detach(); });
    EXPECT_EQ(detach.wait_until(deadline), std::future_status::ready);
  }
}

TEST(NetBound, AnAttachToASilentServerFails) {
  mav::test::TempDatabase temp;
  mav::test::ForwardedServer server("127.0.0.126");
  server.SetSilent(true);
  Database db;
  auto attach = std::async(std::launch::async, [&] {
    try {
      db.Attach(server.Host() + ":" + temp.Path(), mav::test::SysmavParams());
    } catch (const DbError&) {
      return true;
    }
    return false;
  });
  const bool ended = attach.wait_for(std::chrono::milliseconds(mav::test::kEventWaitMs)) == std::future_status::ready;
  if (!ended) server.Stop();
  ASSERT_TRUE(ended) << "the attach still waits";
  EXPECT_TRUE(attach.get());
  EXPECT_FALSE(db.IsAttached());
}

TEST(NetBound, AServerThatAnswersKeepsACallThatWaitsForALock) {
  mav::test::TempDatabase temp;
  {
    Transaction tr(temp.Db());
    tr.Start(trWriteWait);
    Query q(tr);
    q.ExecQuery("CREATE TABLE \"Held\" (\"Id\" INTEGER NOT NULL PRIMARY KEY, \"Value\" INTEGER)");
    tr.Commit();
    tr.Start(trWriteWait);
    q.ExecQuery("INSERT INTO \"Held\" VALUES (1, 0)");
    tr.Commit();
  }
  mav::test::ForwardedServer server("127.0.0.127");
  Database waiting;
  waiting.Attach(server.Host() + ":" + temp.Path(), mav::test::SysmavParams());

  // The row is held for more than two bounds and let go; the update behind it waits the while, and
  // its server answers.
  const auto hold = 2 * NetCallBound() + std::chrono::seconds(1);
  Transaction holder(temp.Db());
  holder.Start(trWriteWait);
  Query lock(holder);
  lock.ExecQuery("UPDATE \"Held\" SET \"Value\" = 1 WHERE \"Id\" = 1");
  Transaction tr(waiting);
  tr.StartWithParams("write\nwait\nread_committed\nrec_version");
  Query update(tr);
  update.Prepare("UPDATE \"Held\" SET \"Value\" = 2 WHERE \"Id\" = 1", false);
  auto release = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(hold);
    holder.Rollback();
  });
  const auto start = Clock::now();
  std::string failure;
  try {
    update.Execute();
    tr.Commit();
  } catch (const DbError& e) {
    failure = e.what();
  }
  const auto took = Clock::now() - start;
  release.get();
  EXPECT_EQ(failure, "");
  EXPECT_FALSE(waiting.IsConnectionLost());
  EXPECT_GE(Seconds(took), Seconds(hold) - 0.5) << "the update did not wait for the lock";
  EXPECT_TRUE(waiting.Ping());
}

}  // namespace
