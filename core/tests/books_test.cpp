/*
 * Tests how books, lists filled from stored procedures, load at first use, are marked by database
 * events and are emptied when their storage closes. Two storages share one temporary database: a
 * write through one posts an event, and the book of the other gets its Modified mark while the
 * test runs the event loop. GetBook then decides whether to load again, so the tests count the
 * loads as well as the rows. Further tests cover restoring the connection, the timer that tests
 * it, and a connection that is cut and comes back.
 */
#include <gtest/gtest.h>

#include "event_loop.h"
#include "storage/ib_storage.h"
#include "storage/list_book.h"
#include "storage/main_dm.h"
#include "storage_fixture.h"
#include "tcp_forwarder.h"

using namespace mavArc;

namespace {

struct Task {
  int Id;
  std::string Name;
};

// A book over the tasks procedures, standing in for any book of the storage.
class TaskBook : public TmavArcListBook<Task> {
public:
  // Orders tasks by Id, which puts a newly added one at the end of the list.
  TaskBook(TmavArcIBStorage* storage, const std::string& eventName)
      : TmavArcListBook(storage, eventName, [](Task* a, Task* b) { return a->Id - b->Id; }) {}
  void Reload() override {
    // Raised before the procedure runs, so a load that fails is counted too.
    ++loads;
    LoadFromProcedure("mavTaskBook_S", [](mav::db::Query& q) {
      return new Task{q.FieldByName("Id_Out").AsInt(), q.FieldByName("Name_Out").AsString()};
    });
  }
  int Add(const std::string& name) {
    return WriteToProcedure("mavTaskBook_IU", 1, [&](mav::db::Query& q) { q.Params(0).SetString(name); });
  }
  int loads = 0;
};

// Counts the calls the storage makes to its readers, so a test can tell a refresh from a reload or
// a new connection.
class RecordingClients : public TmavArcClientsViewRead {
public:
  void DoConnect() override { ++connects; }
  void DoDisconnect() override { ++disconnects; }
  void DoReloadData(int) override { ++reloads; }
  void DoRefresh() override { ++refreshes; }
  int connects = 0, disconnects = 0, reloads = 0, refreshes = 0;
};

class BooksTest : public ::testing::Test {
protected:
  void SetUp() override {
    mav::test::EnsureApplication();
    tasks = new TaskBook(&storage, "mavMODIFIED_TaskBook");
    otherTasks = new TaskBook(&other, "mavMODIFIED_TaskBook");
    storage.RegisterBook(bkTasks, tasks);
    other.RegisterBook(bkTasks, otherTasks);
    clients = new RecordingClients;
    // The storage owns the object from here on; the raw pointer is kept just to read the counters.
    storage.setClientsViewRead(std::unique_ptr<TmavArcClientsViewRead>(clients));
  }
  void TearDown() override {
    // Closing comes first, while the books are still registered, because it empties them. They are
    // then taken out of both storages before the delete, as the storages are destroyed only after
    // TearDown and must not keep pointers to deleted books.
    storage.Close();
    other.Close();
    storage.RegisterBook(bkTasks, nullptr);
    other.RegisterBook(bkTasks, nullptr);
    delete tasks;
    delete otherTasks;
  }
  bool OpenBoth() {
    return storage.Open("", temp.Dir(), "", "", "") && other.Open("", temp.Dir(), "", "", "");
  }
  // Lets events of other connections arrive.
  void Settle(int ms = 300) {
    // The condition is never true, so the event loop runs for the full time.
    mav::test::WaitFor([] { return false; }, ms);
  }

  // Members are destroyed in reverse order, so both storages go before the database and the
  // program root they use.
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  TmavArcIBStorage storage;
  TmavArcIBStorage other;
  TaskBook* tasks = nullptr;
  TaskBook* otherTasks = nullptr;
  RecordingClients* clients = nullptr;
};

}  // namespace

TEST_F(BooksTest, LoadsLazilyAndReloadsByTheAccessorRule) {
  ASSERT_TRUE(OpenBoth());
  EXPECT_EQ(clients->connects, 1);
  EXPECT_EQ(tasks->loads, 0);
  storage.setAutoReloadObjects(false);
  ASSERT_EQ(storage.GetBook(bkTasks), tasks);
  EXPECT_EQ(tasks->loads, 1);  // the first use loads whatever the setting says
  EXPECT_EQ(tasks->getCount(), 3);
  EXPECT_FALSE(tasks->NeedsLoad);
  EXPECT_FALSE(tasks->Modified);

  storage.GetBook(bkTasks);
  EXPECT_EQ(tasks->loads, 1);
  ASSERT_GT(otherTasks->Add("Новая задача"), 0);
  // The event arrives through the event loop some time after the write, so GetBook must not be
  // called before the mark is seen.
  ASSERT_TRUE(mav::test::WaitFor([&] { return tasks->Modified; }, mav::test::kEventWaitMs));
  storage.GetBook(bkTasks);
  EXPECT_EQ(tasks->loads, 1);  // automatic reload is off
  // The call returns false, the setting before the change. The mark was kept while automatic
  // reload was off, so the next GetBook loads the new task.
  EXPECT_FALSE(storage.setAutoReloadObjects(true));
  storage.GetBook(bkTasks);
  EXPECT_EQ(tasks->loads, 2);
  EXPECT_EQ(tasks->getCount(), 4);
  EXPECT_EQ(tasks->Get(3)->Name, "Новая задача");

  // setIsReload(true) reloads a modified book at once, whatever the storage says.
  storage.setAutoReloadObjects(false);
  otherTasks->Add("Ещё одна");
  ASSERT_TRUE(mav::test::WaitFor([&] { return tasks->Modified; }, mav::test::kEventWaitMs));
  tasks->setIsReload(true);
  EXPECT_EQ(tasks->loads, 3);
  EXPECT_EQ(tasks->getCount(), 5);

  // Closing empties the book and makes it load at its next use.
  storage.Close();
  EXPECT_EQ(tasks->getCount(), 0);
  EXPECT_TRUE(tasks->NeedsLoad);
  EXPECT_EQ(clients->disconnects, 1);
}

TEST_F(BooksTest, DataTablesReloadWithoutTheAutomaticSetting) {
  // This book lives on the stack and ends before the storage does, hence the RegisterBook with
  // nullptr at the end of the test.
  TaskBook tables(&storage, "mavMODIFIED_ListTables");
  storage.RegisterBook(bkTables, &tables);
  ASSERT_TRUE(OpenBoth());
  storage.setAutoReloadObjects(false);
  storage.GetBook(bkTables);
  EXPECT_EQ(tables.loads, 1);
  // The tables event from another connection marks the book.
  auto* q = other.getQuery();
  other.StartTransaction(trpWriteWait);
  // Posts the event without touching a table. The server delivers it only when the transaction
  // commits.
  q->Prepare("EXECUTE BLOCK AS BEGIN POST_EVENT 'mavMODIFIED_ListTables'; END", false);
  q->Execute();
  other.Commit();
  ASSERT_TRUE(mav::test::WaitFor([&] { return tables.Modified; }, mav::test::kEventWaitMs));
  // The same steps leave a tasks book at one load while the setting is off; this kind of book
  // loads again regardless.
  storage.GetBook(bkTables);
  EXPECT_EQ(tables.loads, 2);
  storage.RegisterBook(bkTables, nullptr);
}

TEST_F(BooksTest, EventsOfNonPeriodicArchivesRefreshTheReaders) {
  ASSERT_TRUE(OpenBoth());
  // Called directly, so the effect is there on return and needs no waiting.
  storage.DoEventAlert("mavMODIFIED_NoPeriodicArcBook");
  EXPECT_EQ(clients->refreshes, 1);
  storage.DoEventAlert("mavMODIFIED_mavCategoryLogOGBook");
  EXPECT_EQ(clients->refreshes, 2);
  // Neither an unknown name nor, with automatic reload off, a known one may refresh the readers,
  // so the count stays at 2.
  storage.DoEventAlert("mavMODIFIED_Unknown");
  storage.setAutoReloadObjects(false);
  storage.DoEventAlert("mavMODIFIED_NoPeriodicArcBook");
  EXPECT_EQ(clients->refreshes, 2);
  EXPECT_TRUE(storage.getListNoPeriodicArc()->Modified);
}

TEST_F(BooksTest, MultiThreadedStorageRegistersNothing) {
  // Set before Open, since opening is what registers the events.
  storage.IsMultiThread = true;
  ASSERT_TRUE(OpenBoth());
  EXPECT_FALSE(storage.GetIBEventAlerter()->Registered());
  EXPECT_TRUE(other.GetIBEventAlerter()->Registered());
  EXPECT_GE(other.GetIBEventAlerter()->Names().size(), static_cast<size_t>(bkCount));
  storage.GetBook(bkTasks);
  otherTasks->Add("Задача");
  // There is no condition to wait for when nothing should happen, so the loop runs long enough for
  // a stray event to show up.
  Settle();
  EXPECT_FALSE(tasks->Modified);
}

TEST_F(BooksTest, RestoreConnectRegistersAgainAndMarks) {
  ASSERT_TRUE(OpenBoth());
  storage.GetBook(bkTasks);
  storage.setAutoReloadObjects(false);
  // Restoring tells the readers to reload in both rounds, but marks the books only when automatic
  // reload is on.
  storage.RestoreConnect();
  EXPECT_TRUE(storage.GetIBEventAlerter()->Registered());
  EXPECT_FALSE(tasks->Modified);
  EXPECT_EQ(clients->reloads, 1);
  storage.setAutoReloadObjects(true);
  storage.RestoreConnect();
  EXPECT_TRUE(tasks->Modified);
  EXPECT_TRUE(storage.getConfigStorage() != nullptr);
  EXPECT_EQ(clients->reloads, 2);
  // Events still arrive after the new registration.
  storage.GetBook(bkTasks);
  otherTasks->Add("После восстановления");
  EXPECT_TRUE(mav::test::WaitFor([&] { return tasks->Modified; }, mav::test::kEventWaitMs));
}

TEST_F(BooksTest, TestTimerFollowsTheInterval) {
  ASSERT_TRUE(OpenBoth());
  EXPECT_TRUE(storage.getDM()->tTestConnect.isActive());
  EXPECT_EQ(storage.getDM()->tTestConnect.interval(), 10000);
  // An interval of zero stops the timer, and a positive one starts it again on an open storage.
  storage.setTestConnectInterval(0);
  EXPECT_FALSE(storage.getDM()->tTestConnect.isActive());
  storage.setTestConnectInterval(10000);
  EXPECT_TRUE(storage.getDM()->tTestConnect.isActive());
  storage.Close();
  EXPECT_FALSE(storage.getDM()->tTestConnect.isActive());
}

TEST(ConnectionWatch, TestHostOfDatabaseName) {
  struct Case {
    const char* name;
    const char* host;
  };
  // A name without a host, and "localhost" in any letter case, give the loopback address. A single
  // letter before the colon is a drive, not a host: "C:\data\a.gdb" is local. A port after the
  // slash stays in the result.
  const Case cases[] = {
      {"localhost:/data/mavArcStorage.gdb", "127.0.0.1"},
      {"LocalHost:/data/a.gdb", "127.0.0.1"},
      {"C:\\data\\a.gdb", "127.0.0.1"},
      {"/data/a.gdb", "127.0.0.1"},
      {"server1:/data/a.gdb", "server1"},
      {"127.0.0.2/3051:/data/a.gdb", "127.0.0.2/3051"},
  };
  for (const auto& c : cases) EXPECT_EQ(TmavArcIBStorage::TestHostOfDatabaseName(c.name), c.host) << c.name;
}

TEST_F(BooksTest, LostConnectionClosesAndReopensByItself) {
  // The storage connects through a forwarder, so its link can be cut while the server runs on and
  // the other storage stays connected.
  mav::test::ForwardedServer server("127.0.0.6");
  storage.setComputerName(server.Host());
  storage.setDatabaseNamePath(temp.Dir());
  // Testing every 200 ms instead of every 10 seconds lets the loss be noticed within the wait.
  storage.setTestConnectInterval(200);
  int lostCalls = 0;
  storage.OnLostConnect = [&](TmavArcIBStorage*) { ++lostCalls; };
  ASSERT_TRUE(storage.Open()) << storage.LastErrorMessage;
  ASSERT_TRUE(other.Open("", temp.Dir(), "", "", ""));
  storage.GetBook(bkTasks);
  EXPECT_EQ(tasks->getCount(), 3);

  // The database connection is cut; the event port stays, as the client library copes badly with
  // its event connection vanishing under its own thread.
  server.StopMain();
  ASSERT_TRUE(mav::test::WaitFor([&] { return !storage.getDM()->IBDatabase.IsAttached(); }, mav::test::kEventWaitMs));
  EXPECT_FALSE(storage.getConnected());
  EXPECT_TRUE(storage.IsLostConnect);
  EXPECT_EQ(clients->disconnects, 1);
  EXPECT_EQ(tasks->getCount(), 0);
  // Unlike after Close, the timer keeps running after a loss, as the storage has to return without
  // a call from the test.
  EXPECT_TRUE(storage.getDM()->tTestConnect.isActive());

  server.Start();
  ASSERT_TRUE(mav::test::WaitFor([&] { return storage.getConnected(); }, mav::test::kEventWaitMs))
      << storage.LastErrorMessage;
  EXPECT_FALSE(storage.IsLostConnect);
  // One call for the first opening and one for the reopening.
  EXPECT_EQ(clients->connects, 2);
  EXPECT_TRUE(storage.GetIBEventAlerter()->Registered());
  // The loss emptied the book, so its first use after the return loads the three tasks again.
  storage.GetBook(bkTasks);
  EXPECT_EQ(tasks->getCount(), 3);
  otherTasks->Add("Снова на связи");
  EXPECT_TRUE(mav::test::WaitFor([&] { return tasks->Modified; }, mav::test::kEventWaitMs));
  // The handler holds a reference to a local counter, and TearDown closes the storage after that
  // local is gone.
  storage.OnLostConnect = nullptr;
  (void)lostCalls;
}
