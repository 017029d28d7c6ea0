#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "catalogue/table_book.h"
#include "db/services.h"
#include "event_loop.h"
#include "platform/builtin_passwords.h"
#include "platform/clock.h"
#include "registry_fixture.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"

using namespace mavArc;

namespace {

class UpkeepTest : public ::testing::Test {
protected:
  void SetUp() override {
    mav::test::EnsureApplication();
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
  }
  void TearDown() override { storage.Close(); }
  std::vector<std::string> Tables(TmavArcBase* arc) {
    std::vector<std::string> names;
    arc->DoModifiedListTables();
    TmavArcListTables* tables = arc->getListTables();
    for (int i = 0; i < tables->getCount(); ++i) names.push_back(tables->Get(i)->Name);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Scalar(const std::string& sql) {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    q.ExecQuery(sql);
    return q.Fetch() ? q.Fields(0).AsString() : "";
  }

  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  TmavArcIBStorage storage;
  const mav::TDateTime today = std::floor(mav::Now());
};

}  // namespace

TEST_F(UpkeepTest, ClearingKeepsTodayAndThePeriodBeforeIt) {
  TmavArcListNoPeriodicArc* book = storage.getListNoPeriodicArc();
  TmavArcNoPeriodicArc* keepAll = book->AddToStorage("", taEvent, 0, false, 3, "", false, false, tprDay);
  TmavArcNoPeriodicArc* negative = book->AddToStorage("", taNoPeriodicAnalog, -2, false, 3, "", false, false, tprDay);
  TmavArcNoPeriodicArc* oneDay = book->AddToStorage("", taNoPeriodicCounter, 1, false, 3, "", false, false, tprDay);
  ASSERT_TRUE(keepAll && negative && oneDay);
  for (TmavArcNoPeriodicArc* arc : {keepAll, negative, oneDay})
    for (int back = 0; back <= 3; ++back) ASSERT_TRUE(arc->CreateTableDDL(today - back));
  const std::vector<std::string> allFour = Tables(oneDay);
  ASSERT_EQ(allFour.size(), 4u);

  ASSERT_TRUE(storage.ClearDataStorage());
  EXPECT_EQ(Tables(keepAll).size(), 4u);
  EXPECT_EQ(Tables(negative).size(), 4u);
  EXPECT_EQ(Tables(oneDay), (std::vector<std::string>{oneDay->GetNameTable(today - 1, false),
                                                      oneDay->GetNameTable(today, false)}));
  EXPECT_EQ(storage.TransactionCount, 0);
  EXPECT_TRUE(storage.AutoReloadObjects);
}

TEST_F(UpkeepTest, DeletedParametersGoOnlyWhenNoDataTableButTheLogbooksHoldsThem) {
  TmavArcListPar* pars = storage.getListPar();
  TmavArcPar* onlyLog = pars->AddToStorage("Без значений", "L1", 1, 0, 0, 0, false, "");
  TmavArcPar* withRows = pars->AddToStorage("Со значениями", "E1", 1, 0, 0, 0, false, "");
  TmavArcPar* live = pars->AddToStorage("Живой", "A1", 1, 0, 0, 0, false, "");
  ASSERT_TRUE(onlyLog && withRows && live);
  TmavArcNoPeriodicArc* events =
      storage.getListNoPeriodicArc()->AddToStorage("", taEvent, 0, false, 3, "", false, false, tprDay);
  TmavArcNoPeriodicArc* log =
      storage.getListNoPeriodicArc()->AddToStorage("", taLogBookOG, 0, false, 3, "", false, false, tprDay);
  ASSERT_TRUE(storage.StartWriteData("{00000000-0000-0000-0000-000000000001}", false, false));
  ASSERT_EQ(events->AddRecordEvent(withRows, today + 0.5, 0, 1, TmavOPCQuality(), today + 0.5, 0, false, false), 0);
  // Logbook tables name no parameters: they are passed over.
  ASSERT_TRUE(log->CreateTableDDL(today));
  const int32_t noRowsId = onlyLog->Id, withRowsId = withRows->Id, liveId = live->Id;
  temp.Execute("UPDATE \"mavParBook\" SET \"DeleteRecord\" = 1 WHERE \"Id\" IN (" + std::to_string(noRowsId) + ", " +
               std::to_string(withRowsId) + ")");
  pars->Reload();  // new parameter objects
  events->DoModifiedListTables();
  log->DoModifiedListTables();

  ASSERT_TRUE(storage.ClearParBook());
  const auto exists = [&](int32_t id) {
    return Scalar("SELECT COUNT(*) FROM \"mavParBook\" WHERE \"Id\" = " + std::to_string(id)) == "1";
  };
  EXPECT_FALSE(exists(noRowsId));
  EXPECT_TRUE(exists(withRowsId));
  EXPECT_TRUE(exists(liveId));
  EXPECT_EQ(storage.TransactionCount, 0);
  storage.StopWriteData("{00000000-0000-0000-0000-000000000001}");
}

TEST_F(UpkeepTest, SweepsStartOncePerDatabaseAndReportTheirOutcome) {
  ASSERT_TRUE(storage.SweepDataStorage());
  // The outcome reaches the storage's log.
  ASSERT_TRUE(mav::test::WaitFor(
      [&] {
        return Scalar("SELECT COUNT(*) FROM \"mavLogMessages\" WHERE \"Message\" = 'Сборка мусора хранилища завершена'") ==
               "1";
      },
      20000));
  // A row as every other of the storage's log.
  EXPECT_EQ(Scalar("SELECT \"Source\" || ':' || \"IsError\" FROM \"mavLogMessages\" WHERE \"Message\" = "
                   "'Сборка мусора хранилища завершена'"),
            "TmavArcIBStorage:0");
  // Requests while a sweep runs start nothing more and answer true.
  int answered = 0;
  for (int i = 0; i < 3; ++i) answered += storage.SweepDataStorage() ? 1 : 0;
  EXPECT_EQ(answered, 3);
  mav::test::WaitFor([] { return false; }, 1500);
  // A password the server refuses: nothing starts.
  mavtest::ScopedEnv wrong{"MAV_SYSMAV_PASSWORD", "not-the-password"};
  storage.IsThrowError = false;
  EXPECT_FALSE(storage.SweepDataStorage());
  EXPECT_FALSE(storage.LastErrorMessage.empty());
}

// A sweep held on its way keeps every other name of the same database from starting another;
// once it is done, any of those names starts the next one.
TEST_F(UpkeepTest, OneSweepAtATimePerDatabaseHoweverItIsNamed) {
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  TmavArcIBStorage::OnSweepStarting = [gate] {
    std::unique_lock lock(gate->m);
    ++gate->started;
    gate->cv.notify_all();
    gate->cv.wait(lock, [&] { return gate->open; });
  };
  const auto started = [gate] {
    std::lock_guard lock(gate->m);
    return gate->started;
  };
  ASSERT_TRUE(storage.SweepDataStorage());
  ASSERT_TRUE(mav::test::WaitFor([&] { return started() == 1; }, mav::test::kEventWaitMs));
  const std::string dir = temp.Dir();
  std::vector<std::unique_ptr<TmavArcIBStorage>> others;
  for (const std::string& form : {"localhost/3050:" + dir, dir + "/", "localhost:" + dir + "//.", "127.0.0.1:" + dir}) {
    SCOPED_TRACE(form);
    others.push_back(std::make_unique<TmavArcIBStorage>());
    ASSERT_TRUE(others.back()->Open("", form, "", "", "")) << others.back()->LastErrorMessage;
    EXPECT_TRUE(others.back()->SweepDataStorage());
  }
  EXPECT_EQ(started(), 1) << "one sweep of the database at a time";
  {
    std::lock_guard lock(gate->m);
    gate->open = true;
  }
  gate->cv.notify_all();
  EXPECT_TRUE(mav::test::WaitFor(
      [&] {
        others.front()->SweepDataStorage();
        return started() == 2;
      },
      20000));
  TmavArcIBStorage::OnSweepStarting = nullptr;
  EXPECT_TRUE(mav::test::WaitFor(
      [&] {
        return Scalar(
                   "SELECT COUNT(*) FROM \"mavLogMessages\" WHERE \"Message\" = 'Сборка мусора хранилища завершена'") ==
               "2";
      },
      20000));
  for (auto& other : others) other->Close();
}

TEST_F(UpkeepTest, UsersAreAddedAndTheirPasswordsChanged) {
  const std::string user = "MAVT" + std::to_string(getpid());
  const std::string admin = mav::SysdbaPassword();
  ASSERT_TRUE(storage.AddNewUser("SYSDBA", admin, true, "ignored", user, "first1"));
  const auto canLogIn = [&](const std::string& password) {
    try {
      mav::db::Database db;
      db.Attach("127.0.0.1:" + temp.Path(), mav::db::ConnectParams{user, password, "", "UTF8"});
      db.Detach();
      return true;
    } catch (...) {
      return false;
    }
  };
  EXPECT_TRUE(canLogIn("first1"));
  ASSERT_TRUE(storage.MofifyUser("SYSDBA", admin, false, "127.0.0.1", user, "second2"));
  EXPECT_FALSE(canLogIn("first1"));
  EXPECT_TRUE(canLogIn("second2"));
  {
    mav::db::SecurityService service("", "SYSDBA", admin);
    const auto users = service.ListUsers();
    EXPECT_NE(std::find(users.begin(), users.end(), user), users.end());
    service.DeleteUser(user);
  }
  // A refused administrator: the server's text goes to the error slot.
  storage.IsThrowError = false;
  EXPECT_FALSE(storage.AddNewUser("SYSDBA", "wrong", true, "", user, "x"));
  EXPECT_FALSE(storage.LastErrorMessage.empty());
  EXPECT_EQ(storage.LastErrorMessage.find("wrong"), std::string::npos);
}

// A table another connection holds stays; the other old tables go.
TEST_F(UpkeepTest, TableInUseIsSkippedAndTheRestCleared) {
  TmavArcNoPeriodicArc* arc =
      storage.getListNoPeriodicArc()->AddToStorage("", taNoPeriodicCounter, 1, false, 3, "", false, false, tprDay);
  ASSERT_NE(arc, nullptr);
  for (int back = 0; back <= 3; ++back) ASSERT_TRUE(arc->CreateTableDDL(today - back));
  const std::string held = arc->GetNameTable(today - 3, false);
  mav::db::Database db;
  db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
  mav::db::Transaction tr(db);
  tr.Start(mav::db::trRead);
  mav::db::Query q(tr);
  q.ExecQuery("SELECT COUNT(*) FROM \"" + held + "\"");
  ASSERT_TRUE(q.Fetch());

  EXPECT_TRUE(storage.ClearDataStorage()) << storage.LastErrorMessage;
  EXPECT_EQ(Tables(arc), (std::vector<std::string>{held, arc->GetNameTable(today - 1, false),
                                                   arc->GetNameTable(today, false)}));
  q.Close();
  tr.Commit();
  db.Detach();
  // Once let go, the next clearing takes it.
  EXPECT_TRUE(storage.ClearDataStorage()) << storage.LastErrorMessage;
  EXPECT_EQ(Tables(arc), (std::vector<std::string>{arc->GetNameTable(today - 1, false), arc->GetNameTable(today, false)}));
}
