// The database server out of reach twice for 5 s (its connections reset and new ones refused, as a
// restart shows itself to its clients) while two storages write into one database, one record by
// record and one through its write cache: both reopen by themselves, their logs say when, and
// every record answered 0 is stored exactly once.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <string>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "db/query.h"
#include "event_loop.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"
#include "tcp_forwarder.h"

using namespace mavArc;
using mav::EncodeDate;
using mav::EncodeTime;

namespace {

const mav::TDateTime kDay = EncodeDate(2024, 4, 9);
const std::string kDayTable = "mavD_NA_09_04_24";

mav::TDateTime Second(int n) { return kDay + EncodeTime(n / 3600 % 24, n / 60 % 60, n % 60, 0); }

// One storage writing values of its own range.
struct Writer {
  Writer(const std::string& host, const std::string& dir, bool async, int first) : async(async), next(first) {
    storage.setComputerName(host);
    storage.setDatabaseNamePath(dir);
    storage.AutoReloadObjects = false;
    storage.IsThrowError = false;
    storage.OnAfterConnect = [this](TmavArcIBStorage* s) {
      arc = s->getListNoPeriodicArc()->GetArcOverType(taNoPeriodicAnalog);
      ++connects;
    };
    storage.OnBeforeDisconnect = [this](TmavArcIBStorage*, bool&) { arc = nullptr; };
  }
  ~Writer() {
    storage.OnAfterConnect = nullptr;
    storage.OnBeforeDisconnect = nullptr;
  }
  bool Start(int32_t parId) {
    id = parId;
    if (!storage.Open() || !storage.StartWriteData(async ? "{4E2B7C19-8A35-4D61-B0F4-9C3A1E7D5B28}"
                                                         : "{9D06A3E4-1B7F-4C28-A5E9-3F8C2D4B1A67}",
                                                   async, false))
      return false;
    storage.setTestConnectInterval(200);
    arc = storage.getListNoPeriodicArc()->GetArcOverType(taNoPeriodicAnalog);
    return arc != nullptr;
  }
  void WriteOne() {
    if (!arc || !storage.getConnected()) return;
    ++next;
    if (arc->AddRecordAnalog_(id, Second(next), 0, next, TmavOPCQuality(), Second(next), 0, false) == 0) ++answered;
  }
  bool async;
  int next;
  int answered = 0;
  int connects = 0;
  int32_t id = 0;
  TmavArcIBStorage storage;
  TmavArcNoPeriodicArc* arc = nullptr;
};

// "count/distinct" of the day table's values, or the failure's text.
std::string Stored(const std::string& host, const std::string& path) try {
  mav::db::Database db;
  db.Attach(host + ":" + path, mav::test::SysmavParams());
  mav::db::Transaction tr(db);
  tr.Start(mav::db::trRead);
  mav::db::Query q(tr);
  q.ExecQuery("SELECT COUNT(*), COUNT(DISTINCT \"Value\") FROM \"" + kDayTable + "\"");
  return q.Fetch() ? q.Fields(0).AsString() + "/" + q.Fields(1).AsString() : std::string();
} catch (const std::exception& e) {
  return e.what();
}

int LogRows(const std::string& host, const std::string& path, const std::string& text) {
  mav::db::Database db;
  db.Attach(host + ":" + path, mav::test::SysmavParams());
  mav::db::Transaction tr(db);
  tr.Start(mav::db::trRead);
  mav::db::Query q(tr);
  q.Prepare("SELECT COUNT(*) FROM \"mavLogMessages\" WHERE \"Message\" CONTAINING :text");
  q.ParamByName("text").SetString(text);
  q.Execute();
  return q.Fetch() ? q.Fields(0).AsInt() : 0;
}

TEST(ServerOutage, WritersReopenByThemselvesAndStoreEveryAnsweredRecordOnce) {
  mav::test::EnsureApplication();
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  int32_t parId = 0;
  {
    TmavArcIBStorage storage;
    storage.setDatabaseNamePath(temp.Dir());
    ASSERT_TRUE(storage.Open()) << storage.LastErrorMessage;
    TmavArcPar* par = storage.getListPar()->AddToStorage("Давление", "P1", 1, 0, 100, 0, false, "");
    ASSERT_NE(par, nullptr) << storage.LastErrorMessage;
    parId = par->Id;
    ASSERT_NE(storage.getListNoPeriodicArc()->AddToStorage("", taNoPeriodicAnalog, 0, false, 0, "", false, true, tprDay),
              nullptr);
    storage.Close();
  }
  mav::test::ForwardedServer server("127.0.0.14");
  {
    Writer single(server.Host(), temp.Dir(), false, 0);
    Writer cached(server.Host(), temp.Dir(), true, 50000);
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
    ASSERT_TRUE(mav::test::WaitFor([&] { return single.storage.getConnected() && cached.storage.getConnected(); },
                                   30000))
        << single.storage.LastErrorMessage << " / " << cached.storage.LastErrorMessage;
    EXPECT_GE(single.connects, 2);
    EXPECT_GE(cached.connects, 2);
    const int all = single.answered + cached.answered;
    const std::string expected = std::to_string(all) + "/" + std::to_string(all);
    EXPECT_TRUE(mav::test::WaitFor([&] { return Stored("127.0.0.1", temp.Path()) == expected; }, 30000))
        << Stored("127.0.0.1", temp.Path()) << " expected " << expected << " (" << single.answered << " + "
        << cached.answered << "); " << single.storage.LastErrorMessage << " / " << cached.storage.LastErrorMessage;
    EXPECT_GE(LogRows("127.0.0.1", temp.Path(), "Соединение с хранилищем восстановлено"), 4);
    cached.storage.StopWriteData("{4E2B7C19-8A35-4D61-B0F4-9C3A1E7D5B28}");
    single.storage.StopWriteData("{9D06A3E4-1B7F-4C28-A5E9-3F8C2D4B1A67}");
    single.storage.Close();
    cached.storage.Close();
  }
}

}  // namespace
