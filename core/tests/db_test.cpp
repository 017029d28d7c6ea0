/*
 * Exercises the database layer, mostly against a live Firebird server on the loopback address; a
 * few cases only parse text. A case that needs data makes its own TempDatabase, dropped at the
 * end, and often fills it through RunSchema, so the cases do not share rows. Work runs in a
 * Transaction started with a kind, with queries or a batch on it, and after a commit or rollback
 * the same object is started again. Event cases post from a second connection and keep the main
 * thread running while they wait. The connection cases put a TcpForwarder between client and
 * server.
 */
#include <gtest/gtest.h>
#include <ibase.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QEventLoop>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "db/batch.h"
#include "db/database.h"
#include "db/events.h"
#include "db/query.h"
#include "db/script.h"
#include "db/services.h"
#include "db/sql_log.h"
#include "db/transaction.h"
#include "db_fixture.h"
#include "event_loop.h"
#include "own_server.h"
#include "platform/builtin_passwords.h"
#include "platform/main_thread.h"
#include "platform/registry.h"
#include "registry_fixture.h"
#include "tcp_forwarder.h"
#include "wait_bounds.h"

using namespace mav;
using namespace mav::db;
using mav::test::TempDatabase;

namespace {

// The script doubles as test data for the splitter: a semicolon stands in a trigger's comment, in
// procedure bodies and inside a quoted text, and none of these may end a statement. The last
// insert leaves one row, whose Id the trigger sets to 1, so rows added by the cases start at 2.
const char kSchema[] = R"(
/* a small book */
CREATE GENERATOR "GEN_mavBook_ID";
CREATE TABLE "mavBook" ("Id" INTEGER NOT NULL PRIMARY KEY, "Name" VARCHAR(100), "Stamp" TIMESTAMP,
  "Value" DOUBLE PRECISION, "Flag" SMALLINT, "Note" BLOB SUB_TYPE TEXT, "Data" BLOB SUB_TYPE 0);
SET TERM ^ ;
CREATE TRIGGER "mavBook_BI" FOR "mavBook" BEFORE INSERT AS
BEGIN
  IF (NEW."Id" IS NULL) THEN NEW."Id" = GEN_ID("GEN_mavBook_ID", 1); -- a comment with ; inside
END^
CREATE PROCEDURE "mavBook_IU" ("Name" VARCHAR(100), "Stamp" TIMESTAMP, "Value" DOUBLE PRECISION)
RETURNS ("Id_Out" INTEGER) AS
BEGIN
  INSERT INTO "mavBook" ("Name", "Stamp", "Value") VALUES (:"Name", :"Stamp", :"Value")
    RETURNING "Id" INTO :"Id_Out";
  POST_EVENT 'mavMODIFIED_Book';
END^
CREATE PROCEDURE "mavBook_S" RETURNS ("Id_Out" INTEGER, "Name_Out" VARCHAR(100), "Stamp_Out" TIMESTAMP) AS
BEGIN
  FOR SELECT "Id", "Name", "Stamp" FROM "mavBook" ORDER BY "Id" INTO :"Id_Out", :"Name_Out", :"Stamp_Out" DO
    SUSPEND;
END^
SET TERM ; ^
COMMIT;
INSERT INTO "mavBook" ("Name") VALUES ('it''s; the first');
)";

// The transaction is handed over without being started, and the runner takes care of it. The
// script's last insert stands after its COMMIT, yet the cases see that row from other
// transactions, so Run also leaves its work committed.
void RunSchema(Database& db) {
  Transaction tr(db);
  ScriptRunner runner(db, tr);
  runner.Run(kSchema);
  // Generator, table, trigger, two procedures, COMMIT and the insert make seven. The SET TERM
  // lines direct the splitter and are not counted.
  EXPECT_EQ(runner.Executed(), 7);
}

}  // namespace

TEST(DbLayer, VersionsAndCharset) {
  TempDatabase temp;
  Database& db = temp.Db();
  // The client library numbers itself 6.x, the line Firebird carried on from InterBase, so these
  // numbers differ from the server's 3.0 below.
  EXPECT_EQ(Database::ClientMajorVersion(), 6);
  EXPECT_EQ(Database::ClientMinorVersion(), 3);
  int major = 0, minor = 0;
  db.ServerVersionNumbers(major, minor);
  EXPECT_EQ(major, 3);
  EXPECT_EQ(minor, 0);
  EXPECT_NE(db.ServerVersion().find("Firebird 3.0"), std::string::npos);
  db.OdsVersion(major, minor);
  EXPECT_EQ(major, 12);
  EXPECT_EQ(db.PageSize(), 16384);
  EXPECT_EQ(db.SqlDialect(), 3);
  EXPECT_EQ(Database::ClientLibraryName(), "libfbclient.so.2");
  const int64_t pages = db.PagesAllocated();
  EXPECT_GT(pages, 0);
  {
    // The count follows the file as it grows.
    Transaction grow(db);
    grow.Start(trWriteNoWait);
    Query q(grow);
    q.ExecQuery("CREATE TABLE T_GROW (V VARCHAR(8000))");
    // The table must be committed before another statement can be prepared against it, so the rows
    // go in a second transaction.
    grow.Commit();
    grow.Start(trWriteNoWait);
    // Texts that do not compress: 200 random identifiers each.
    std::string text = "UUID_TO_CHAR(GEN_UUID())";
    // Each identifier is 36 characters, so a row holds 200 * 36 = 7200 bytes and still fits
    // VARCHAR(8000). 200 such rows are 1440000 bytes, about 88 pages of 16384, well above the 50
    // asked for below. Repetitive text would shrink in storage and might not reach it.
    for (int i = 1; i < 200; ++i) text += " || UUID_TO_CHAR(GEN_UUID())";
    q.ExecQuery("EXECUTE BLOCK AS DECLARE I INT = 0; BEGIN WHILE (I < 200) DO BEGIN "
                "INSERT INTO T_GROW VALUES (" + text + "); I = I + 1; END END");
    grow.Commit();
  }
  EXPECT_GT(db.PagesAllocated(), pages + 50);
  EXPECT_TRUE(db.Ping());

  Transaction tr(db);
  tr.Start(trRead);
  Query q(tr);
  q.ExecQuery("SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$DATABASE");
  ASSERT_TRUE(q.Fetch());
  EXPECT_EQ(q.Fields(0).AsString(), "WIN1251");
}

TEST(DbLayer, ScriptProcedureAndNamedFields) {
  TempDatabase temp;
  Database& db = temp.Db();
  RunSchema(db);

  Transaction tr(db);
  tr.Start(trWriteNoWait);
  Query call(tr);
  call.Prepare(R"(EXECUTE PROCEDURE "mavBook_IU"(:Name, :Stamp, :Value))");
  ASSERT_EQ(call.ParamCount(), 3);
  const TDateTime stamp = EncodeDateTime(2009, 3, 25, 14, 10, 5, 123);
  call.ParamByName("Name").SetString("Параметр 1");
  call.ParamByName("Stamp").SetDateTime(stamp);
  call.ParamByName("Value").SetDouble(2.5);
  call.Execute();
  // The procedure's output row can be read straight after Execute, without a Fetch. The Id is 2
  // because the schema's own insert took 1.
  EXPECT_EQ(call.FieldByName("Id_Out").AsInt(), 2);
  call.ParamByName("Name").SetString("Параметр 2");
  call.ParamByName("Stamp").SetNull();
  call.Execute();
  // Fetch after Execute hands out that same single row once and then reports the end, so a loop
  // over the results works for procedures too.
  ASSERT_TRUE(call.Fetch());
  EXPECT_EQ(call.FieldByName("Id_Out").AsInt(), 3);
  EXPECT_FALSE(call.Fetch());
  tr.Commit();

  tr.Start(trRead);
  Query list(tr);
  list.ExecQuery(R"(SELECT * FROM "mavBook_S")");
  std::vector<std::string> names;
  while (list.Fetch()) names.push_back(list.FieldByName("Name_Out").AsString());
  EXPECT_EQ(names, (std::vector<std::string>{"it's; the first", "Параметр 1", "Параметр 2"}));
  // Low stands in two places but is set once. Rows 2 and 3 come back only if both places receive
  // the value: Id >= 2 and Id <= 2 + 1.
  list.Prepare(R"(SELECT "Stamp_Out", "Id_Out" FROM "mavBook_S" WHERE "Id_Out" >= :Low AND "Id_Out" <= :Low + 1)");
  list.ParamByName("Low").SetInt(2);
  list.Execute();
  ASSERT_TRUE(list.Fetch());
  EXPECT_TRUE(SameDateTime(list.FieldByName("Stamp_Out").AsDateTime(), stamp));
  // The text form stops at whole seconds, whereas AsDateTime above kept the 123 ms.
  EXPECT_EQ(list.FieldByName("Stamp_Out").AsString(), "25.03.2009 14:10:05");
  ASSERT_TRUE(list.Fetch());
  EXPECT_TRUE(list.FieldByName("Stamp_Out").IsNull());
  EXPECT_FALSE(list.Fetch());
  // Two ways to ask for a column: FieldIndex answers -1 for an unknown name, FieldByName throws.
  // Code that may meet an absent column needs the first.
  EXPECT_EQ(list.FieldIndex("Missing"), -1);
  EXPECT_THROW(list.FieldByName("Missing"), DbError);
  EXPECT_THROW(list.ParamByName("Missing"), DbError);
}

TEST(DbLayer, TextsAndBlobs) {
  TempDatabase temp;
  Database& db = temp.Db();
  RunSchema(db);
  Transaction tr(db);
  tr.Start(trWriteWait);
  Query ins(tr);
  ins.Prepare(R"(INSERT INTO "mavBook" ("Id", "Name", "Note", "Data") VALUES (:Id, :Name, :Note, :Data))");
  std::string binary;
  // 7 and 256 share no factor, so the bytes run through all 256 values, zero included, and a
  // text-minded copy would be caught. At 200000 bytes the blob is also longer than the 65535 that
  // one Firebird segment can hold, so writing and reading take several segments.
  for (int i = 0; i < 200000; ++i) binary += static_cast<char>(i * 7 % 256);
  const std::string note = "Журнал событий: ёЁ №1 «текст»";
  ins.ParamByName("Id").SetInt(10);
  ins.ParamByName("Name").SetString("Счётчики");
  ins.ParamByName("Note").SetString(note);
  ins.ParamByName("Data").SetBlob(binary);
  ins.Execute();
  EXPECT_EQ(ins.RowsAffected(), 1);

  // A character WIN1251 cannot hold fails loudly instead of being stored wrong.
  ins.ParamByName("Id").SetInt(11);
  ins.ParamByName("Name").SetString("中文");
  ins.ParamByName("Note").SetNull();
  ins.ParamByName("Data").SetNull();
  try {
    ins.Execute();
    FAIL() << "a text outside WIN1251 was accepted";
  } catch (const DbError& e) {
    // The refusal concerns this statement alone: it must not count as a lost connection, and the
    // transaction goes on to commit row 10 below.
    EXPECT_FALSE(e.IsConnectionLost());
    EXPECT_NE(std::string(e.what()).find("transliterate"), std::string::npos) << e.what();
  }
  tr.Commit();

  tr.Start(trRead);
  Query sel(tr);
  sel.ExecQuery(R"(SELECT "Name", "Note", "Data", OCTET_LENGTH("Name") AS "NameBytes",
                   OCTET_LENGTH("Note") AS "NoteBytes" FROM "mavBook" WHERE "Id" = 10)");
  ASSERT_TRUE(sel.Fetch());
  EXPECT_EQ(sel.FieldByName("Name").AsString(), "Счётчики");
  EXPECT_EQ(sel.FieldByName("NameBytes").AsInt(), 8);  // one byte a letter: stored as WIN1251
  EXPECT_EQ(sel.FieldByName("Note").AsString(), note);
  // The note has 29 characters and takes 29 bytes, so text blobs are converted from UTF-8 to
  // WIN1251 like ordinary columns. In UTF-8 each Cyrillic letter would take two bytes.
  EXPECT_EQ(sel.FieldByName("NoteBytes").AsInt(), 29);
  EXPECT_EQ(sel.FieldByName("Data").AsBlob(), binary);
  EXPECT_NE(sel.FieldByName("Data").BlobId(), 0u);
}

TEST(DbLayer, TransactionKindsBehaveAsNamed) {
  TempDatabase temp;
  Database& db = temp.Db();
  RunSchema(db);

  Transaction reader(db);
  reader.Start(trRead);
  Query q(reader);
  // Preparing an update is allowed in a read-only transaction; the server refuses it when it is
  // executed, so just that call stands in the try block.
  q.Prepare(R"(UPDATE "mavBook" SET "Name" = 'x')");
  try {
    q.Execute();
    FAIL() << "a read transaction wrote";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.HasCode(isc_read_only_trans)) << e.what();
  }
  reader.Rollback();

  Transaction first(db), second(db);
  first.Start(trWriteWait);
  second.Start(trWriteNoWait);
  Query a(first), b(second);
  // The first transaction changes the row and stays open, which leaves the second one facing a
  // locked row.
  a.ExecQuery(R"(UPDATE "mavBook" SET "Name" = 'a' WHERE "Id" = 1)");
  const auto started = std::chrono::steady_clock::now();
  try {
    b.ExecQuery(R"(UPDATE "mavBook" SET "Name" = 'b' WHERE "Id" = 1)");
    FAIL() << "no lock conflict";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.HasCode(isc_lock_conflict) || e.HasCode(isc_update_conflict)) << e.what();
  }
  // A no-wait transaction must fail at once. Had it waited for the first one, which commits only
  // further down, the test would hang; the two seconds catch a shorter wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  first.Commit();
  second.Rollback();
  EXPECT_THROW(second.StartWithParams("write\nsometimes"), DbError);
  EXPECT_EQ(TransactionParams(trRead), "read\nread_committed\nrec_version");
}

TEST(DbLayer, EndListenersHearHowTheTransactionEnded) {
  TempDatabase temp;
  Database& db = temp.Db();
  std::vector<std::string> heard;
  const auto listen = [&heard](const char* name) {
    return [&heard, name](bool committed) { heard.push_back(std::string(name) + (committed ? "+" : "-")); };
  };
  Transaction tr(db);
  tr.Start(trWriteNoWait);
  tr.OnEnd(listen("a"));
  tr.OnEnd(listen("b"));
  tr.Commit();
  tr.Start(trWriteNoWait);  // listeners are for one transaction only
  tr.OnEnd(listen("c"));
  tr.Rollback();
  tr.Start(trWriteNoWait);
  tr.OnEnd(listen("d"));
  // A retaining commit counts as an end: "d" hears a commit here and is dropped, so it does not
  // hear the later rollback. The transaction itself stays open, and "e" is added to it without a
  // new Start.
  tr.CommitRetaining();
  tr.OnEnd(listen("e"));
  {
    // Destroying an active transaction tells its listeners that nothing was committed. That
    // happens at the closing brace, so "f-" comes before "e-".
    Transaction left(db);
    left.Start(trRead);
    left.OnEnd(listen("f"));
  }
  tr.Rollback();
  EXPECT_EQ(heard, (std::vector<std::string>{"a+", "b+", "c-", "d+", "f-", "e-"}));
}

TEST(DbLayer, EventsReachTheMainThreadOncePerCommit) {
  TempDatabase temp;
  Database& listener = temp.Db();
  Database poster;
  poster.Attach(temp.Name(), test::SysmavParams());

  std::vector<std::string> names;
  // A Firebird event block takes at most 15 names, so 20 names need two requests. Book3 and
  // Book17, posted below, lie on either side of that limit, which tests both.
  for (int i = 0; i < 20; ++i) names.push_back("mavMODIFIED_Book" + std::to_string(i));
  std::vector<std::pair<std::string, int>> seen;
  std::vector<bool> onMain;
  EventAlerter alerter(listener);
  alerter.SetCallback([&](const std::string& name, int count) {
    seen.emplace_back(name, count);
    onMain.push_back(MainThread::IsMainThread());
  });
  alerter.Register(names);
  EXPECT_EQ(alerter.Names().size(), 20u);
  // Let the initial deliveries of both blocks pass.
  MainThread::WaitUntil([] { return false; }, 300);
  EXPECT_TRUE(seen.empty());

  // Posts from the second connection. Firebird delivers events when the posting transaction
  // commits, so the commit flag decides whether the listener hears anything.
  auto post = [&](std::vector<std::string> events, bool commit) {
    Transaction tr(poster);
    tr.Start(trWriteWait);
    Query q(tr);
    std::string sql = "EXECUTE BLOCK AS BEGIN ";
    for (const auto& e : events) sql += "POST_EVENT '" + e + "'; ";
    q.Prepare(sql + "END", false);
    q.Execute();
    commit ? tr.Commit() : tr.Rollback();
  };
  post({"mavMODIFIED_Book3", "mavMODIFIED_Book17"}, true);
  EXPECT_TRUE(MainThread::WaitUntil([&] { return seen.size() >= 2; }, mav::test::kEventWaitMs));
  post({"mavMODIFIED_Book3"}, false);  // rolled back: nothing
  post({"mavMODIFIED_Book3", "mavMODIFIED_Book3"}, true);  // one delivery, count 2
  EXPECT_TRUE(MainThread::WaitUntil([&] { return seen.size() >= 3; }, mav::test::kEventWaitMs));
  // Nothing more is expected; the pause gives a surplus delivery the time to show up before the
  // list is compared.
  MainThread::WaitUntil([] { return false; }, 300);
  // The first two come from one commit but by separate requests, so their order is not fixed. The
  // third came from a later commit and stays out of the sort.
  std::sort(seen.begin(), seen.begin() + 2);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{
                      {"mavMODIFIED_Book17", 1}, {"mavMODIFIED_Book3", 1}, {"mavMODIFIED_Book3", 2}}));
  EXPECT_EQ(std::count(onMain.begin(), onMain.end(), true), 3);

  alerter.Unregister();
  post({"mavMODIFIED_Book5"}, true);
  MainThread::WaitUntil([] { return false; }, 300);
  EXPECT_EQ(seen.size(), 3u);

  // Registered again, then the database detaches under the alerter: nothing breaks.
  alerter.Register(names);
  listener.Detach();
  post({"mavMODIFIED_Book5"}, true);
  MainThread::WaitUntil([] { return false; }, 300);
  EXPECT_EQ(seen.size(), 3u);
  // Detaching the database ends the registration by itself, so the alerter does not go on claiming
  // requests that died with the connection.
  EXPECT_FALSE(alerter.Registered());
}

// Events registered on a thread of its own that runs Qt events (a storage kept off the main thread) are
// delivered on that thread, each commit once, and the requests go on from there; none reaches the main
// thread.
TEST(DbLayer, EventsReachTheThreadThatRegisteredThem) {
  mav::test::EnsureApplication();
  TempDatabase temp;
  const std::string name = temp.Name();
  // The fixture's own connection is not needed here; its destructor attaches again to drop the
  // database.
  temp.Db().Detach();
  Database poster;
  poster.Attach(name, test::SysmavParams());
  const auto post = [&](const std::string& Event) {
    Transaction tr(poster);
    tr.Start(trWriteWait);
    Query q(tr);
    q.Prepare("EXECUTE BLOCK AS BEGIN POST_EVENT '" + Event + "'; END", false);
    q.Execute();
    tr.Commit();
  };
  // Written on the worker and read on the main thread, hence atomic. "elsewhere" counts callbacks
  // that ran on a thread other than the one that registered.
  std::atomic<int> seen = 0, elsewhere = 0;
  std::atomic<bool> registered = false, end = false;
  std::thread worker([&] {
    QEventLoop events;
    Database listener;
    listener.Attach(name, test::SysmavParams());
    const std::thread::id self = std::this_thread::get_id();
    {
      // The inner block destroys the alerter while its connection is still attached; Detach
      // follows after that.
      EventAlerter alerter(listener);
      alerter.SetCallback([&](const std::string&, int) { ++(std::this_thread::get_id() == self ? seen : elsewhere); });
      alerter.Register({"mavMODIFIED_Book1"});
      registered = true;
      while (!end) events.processEvents(QEventLoop::AllEvents, 20);
    }
    listener.Detach();
  });
  ASSERT_TRUE(MainThread::WaitUntil([&] { return registered.load(); }, mav::test::kEventWaitMs));
  // The initial delivery passes unreported; then each commit is told once, the second after the
  // request was queued again.
  MainThread::WaitUntil([] { return false; }, 300);
  for (int round = 1; round <= 2; ++round) {
    post("mavMODIFIED_Book1");
    EXPECT_TRUE(MainThread::WaitUntil([&] { return seen.load() >= round; }, mav::test::kEventWaitMs)) << round;
    // A commit told twice would raise the count in this pause and show in the final comparison
    // with 2.
    MainThread::WaitUntil([] { return false; }, 200);
  }
  end = true;
  // The worker uses this function's variables by reference, so it has to finish before they go out
  // of scope.
  worker.join();
  EXPECT_EQ(seen.load(), 2);
  EXPECT_EQ(elsewhere.load(), 0);
}

TEST(DbLayer, ABurstOfCommitsReachesAListenerInFewDeliveriesWithEveryCount) {
  TempDatabase temp;
  Database& listener = temp.Db();
  Database poster;
  poster.Attach(temp.Name(), test::SysmavParams());
  int deliveries = 0, posts = 0;
  EventAlerter alerter(listener);
  alerter.SetCallback([&](const std::string&, int count) {
    ++deliveries;
    posts += count;
  });
  alerter.Register({"mavMODIFIED_Burst"});
  MainThread::WaitUntil([] { return false; }, 300);  // the initial delivery

  // A writer's commits one after another, the listener's main thread running between them.
  Transaction tr(poster);
  Query q(tr);
  constexpr int kCommits = 60;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCommits; ++i) {
    tr.Start(trWriteWait);
    // The statement is prepared once, in the first transaction, and stays prepared through the
    // commits that follow.
    if (!q.Prepared()) q.Prepare("EXECUTE BLOCK AS BEGIN POST_EVENT 'mavMODIFIED_Burst'; END", false);
    q.Execute();
    tr.Commit();
    // Lets deliveries run during the burst. Without it they would pile up until the wait below,
    // and the test would say nothing about how they are spaced.
    MainThread::ProcessPending();
  }
  const auto burstMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(MainThread::WaitUntil([&] { return posts >= kCommits; }, test::kEventWaitMs));
  // Merging deliveries may not lose posts: the counts still add up to one per commit.
  EXPECT_EQ(posts, kCommits);
  // About one delivery in each tenth of a second of the burst, and those at its ends.
  EXPECT_LE(deliveries, burstMs / 100 + 3) << "a burst of " << burstMs << " ms";

  // A post after a quiet while is not held back.
  MainThread::WaitUntil([] { return false; }, 200);
  const int before = deliveries;
  tr.Start(trWriteWait);
  q.Execute();
  tr.Commit();
  const auto posted = std::chrono::steady_clock::now();
  ASSERT_TRUE(MainThread::WaitUntil([&] { return deliveries > before; }, test::kEventWaitMs));
  // 90 ms is below the tenth of a second that spaces deliveries in a burst, so a lone post that
  // had been held back for that interval would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - posted, std::chrono::milliseconds(90));
}

TEST(DbLayer, LostConnectionIsReportedAndAttachWorksAgain) {
  TempDatabase temp;
  test::TcpForwarder forwarder("127.0.0.2", "127.0.0.1", 3050);
  const uint16_t port = forwarder.Start();
  // The name has Firebird's host/port:path form, which leads this connection through the forwarder
  // while the fixture keeps its direct one.
  const std::string name = "127.0.0.2/" + std::to_string(port) + ":" + temp.Path();

  Database db;
  int lostCalls = 0;
  db.SetLostConnectionHandler([&](const DbError& e) {
    ++lostCalls;
    EXPECT_TRUE(e.IsConnectionLost());
  });
  db.Attach(name, test::SysmavParams());
  ASSERT_TRUE(db.Ping());

  Transaction tr(db);
  tr.Start(trRead);
  Query q(tr);
  q.ExecQuery("SELECT 1 FROM RDB$DATABASE");
  q.Close();
  forwarder.Stop();
  try {
    // The cut may show in the execute or only in the fetch, so both stand in the try block.
    q.ExecQuery("SELECT 2 FROM RDB$DATABASE");
    q.Fetch();
    FAIL() << "a cut connection answered";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.IsConnectionLost()) << e.what();
  }
  EXPECT_FALSE(db.Ping());
  // The query and the ping both failed, yet the handler ran once: the loss is reported once for
  // the connection, not for each failed call.
  EXPECT_EQ(lostCalls, 1);
  EXPECT_TRUE(db.IsConnectionLost());
  // Neither a commit nor a rollback can reach the server any more, so the transaction is let go
  // before the database detaches.
  tr.Forget();
  const auto started = std::chrono::steady_clock::now();
  db.Detach();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  // The same port again, so the database name built above stays valid.
  forwarder.Start(port);
  db.Attach(name, test::SysmavParams());
  EXPECT_FALSE(db.IsConnectionLost());
  EXPECT_TRUE(db.Ping());
  db.Detach();
}

TEST(DbLayer, ADelayingForwarderHoldsEveryAnswerAndKeepsTheirOrder) {
  TempDatabase temp;
  test::TcpForwarder forwarder("127.0.0.2", "127.0.0.1", 3050);
  const uint16_t port = forwarder.Start();
  const std::string name = "127.0.0.2/" + std::to_string(port) + ":" + temp.Path();
  Database db;
  db.Attach(name, test::SysmavParams());
  // The delay is set after the attach, whose many round trips would otherwise each be slowed down.
  forwarder.SetAnswerDelay(60);
  const auto started = std::chrono::steady_clock::now();
  Transaction tr(db);
  tr.Start(trRead);
  Query q(tr);
  q.ExecQuery("SELECT RDB$RELATION_ID FROM RDB$RELATIONS ORDER BY 1");
  int rows = 0, last = -1;
  while (q.Fetch()) {
    // Relation ids are unique and the query sorts them, so each must be greater than the last;
    // answers delivered out of order would break the sequence.
    EXPECT_GT(q.Fields(0).AsInt(), last);
    last = q.Fields(0).AsInt();
    ++rows;
  }
  q.Close();
  tr.Commit();
  // A start, a prepare, an execute, fetches and a commit: each round trip waits for its answer.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4 * 60));
  // The new database has no tables of its own, so these are Firebird's system relations.
  EXPECT_GT(rows, 40);
  forwarder.SetAnswerDelay(0);
  EXPECT_TRUE(db.Ping());
  db.Detach();
}

TEST(DbLayer, FailedScriptStatementIsNamed) {
  TempDatabase temp;
  Database& db = temp.Db();
  Transaction tr(db);
  ScriptRunner runner(db, tr);
  const char script[] =
      "CREATE TABLE \"T1\" (\"A\" INTEGER);\n"
      "INSERT INTO \"T1\" VALUES (1);\n"
      "INSERT INTO \"Missing\" VALUES (2);\n"
      "INSERT INTO \"T1\" VALUES (3);\n";
  try {
    runner.Run(script);
    FAIL() << "a failed statement passed";
  } catch (const ScriptError& e) {
    // Statements are numbered from 1, and the text is reported without its terminator. The run
    // stops there: the fourth statement is not executed, and Executed stays at 2.
    EXPECT_EQ(e.StatementNumber(), 3);
    EXPECT_EQ(e.Statement(), "INSERT INTO \"Missing\" VALUES (2)");
    EXPECT_NE(std::string(e.what()).find("Statement 3 failed"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("Missing"), std::string::npos);
  }
  EXPECT_EQ(runner.Executed(), 2);
  if (tr.Active()) tr.Rollback();
  // An unclosed quote or comment would swallow the rest of the script, so it is refused while
  // parsing, before any statement runs.
  EXPECT_THROW(ScriptRunner::Parse("SELECT 'open FROM X;"), DbError);
  EXPECT_THROW(ScriptRunner::Parse("/* open"), DbError);
}

TEST(DbLayer, ScriptSplitting) {
  const auto statements = ScriptRunner::Parse(
      "-- head\nSET SQL DIALECT 3;\nCREATE TABLE \"A;B\" (X INTEGER); /* ; */\n"
      "SET TERM !! ;\nCREATE PROCEDURE P AS BEGIN EXIT; END!!\nSET TERM ; !!\nCOMMIT WORK;\n  \n");
  // SET TERM is consumed by the splitter, and the comments and the blank tail make no statements.
  // That leaves the dialect setting, the table, the procedure and the commit.
  ASSERT_EQ(statements.size(), 4u);
  EXPECT_EQ(statements[1].text, "CREATE TABLE \"A;B\" (X INTEGER)");
  EXPECT_EQ(statements[2].text, "CREATE PROCEDURE P AS BEGIN EXIT; END");
  EXPECT_EQ(statements[3].text, "COMMIT WORK");
  // Lines count from 1 in the whole script, with the leading comment included.
  EXPECT_EQ(statements[1].line, 3);
}

// Markers become "?" by position, and names receives one entry for each marker in order. A name
// used twice is therefore listed twice, and a quoted marker loses its quotes, as in the case that
// yields Id and Id.
TEST(DbLayer, NamedParametersSkipLiteralsAndComments) {
  struct Case {
    const char* sql;
    const char* text;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"SELECT * FROM T WHERE A = :A AND B = :Bb_1", "SELECT * FROM T WHERE A = ? AND B = ?", {"A", "Bb_1"}},
      {"SELECT ':x', \":y\" FROM T WHERE C = :C", "SELECT ':x', \":y\" FROM T WHERE C = ?", {"C"}},
      {"SELECT 1 -- :no\nFROM T /* :no */ WHERE D = :D", "SELECT 1 -- :no\nFROM T /* :no */ WHERE D = ?", {"D"}},
      {"EXECUTE PROCEDURE P(:\"Id\", :Id)", "EXECUTE PROCEDURE P(?, ?)", {"Id", "Id"}},
      {"SELECT 'it''s :x' FROM T", "SELECT 'it''s :x' FROM T", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    EXPECT_EQ(Query::ParseNamedParams(c.sql, names), c.text);
    EXPECT_EQ(names, c.names) << c.sql;
  }
}

TEST(DbLayer, SqlLogRedactsPasswordsAndIsPrivate) {
  // The doubled quote belongs to the password. Ending the match at the first inner quote would
  // leave the tail "cret" in the log.
  EXPECT_EQ(SqlLog::Redact("CREATE USER X PASSWORD 'se''cret' USING PLUGIN Srp"),
            "CREATE USER X PASSWORD '***' USING PLUGIN Srp");
  EXPECT_EQ(SqlLog::Redact("alter user y password\n'a' "), "alter user y password\n'***' ");
  // The word inside a quoted identifier is no password clause, so the statement passes unchanged.
  EXPECT_EQ(SqlLog::Redact("SELECT \"PasswordHint\" FROM T"), "SELECT \"PasswordHint\" FROM T");
  test::ServerWritableDir dir;
  const std::string path = dir.Path() + "/sql.log";
  SqlLog log;
  ASSERT_TRUE(log.Open(path));
  log.Write("EXECUTE", "ALTER USER SYSMAV PASSWORD 'hidden'");
  log.Close();
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The log holds the programs' statements, so its file is readable and writable by its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("PASSWORD '***'"), std::string::npos);
}

TEST(DbLayer, UsersAndSweep) {
  TempDatabase temp;
  Database admin;
  admin.Attach(temp.Name(), test::SysdbaParams());
  // Users belong to the server and not to the temporary database, so the process id keeps the name
  // apart from a parallel run's, and the user has to be dropped explicitly.
  const std::string user = "MAVTEST_" + std::to_string(getpid());
  // The apostrophe checks that the password is quoted properly when the statement is built.
  CreateUser(admin, user, "first'pw");
  EXPECT_TRUE(UserExists(admin, user));
  AlterUserPassword(admin, user, "second");
  {
    Database asUser;
    asUser.Attach(temp.Name(), ConnectParams{user, "second", "", "UTF8"});
    EXPECT_TRUE(asUser.IsAttached());
  }
  DropUser(admin, user);
  EXPECT_FALSE(UserExists(admin, user));
  EXPECT_THROW(CreateUser(admin, "bad name; DROP", "x"), DbError);
  admin.Detach();

  // get() waits for the sweep and rethrows its failure here, so an error on the other thread fails
  // the test.
  SweepDatabaseAsync(temp.Name(), test::SysmavParams()).get();
  EXPECT_THROW(SweepDatabase("127.0.0.1:" + temp.Dir() + "/none.gdb", test::SysmavParams()), DbError);
}

// A password goes to the server as the programs send it, UTF-8 and whole: one they cannot send is
// refused with the reason before anything reaches the server, and no length is ever cut.
TEST(DbLayer, APasswordIsSentWholeAsUtf8OrRefused) {
  const std::string cyrillic = "пароль Ж'\"\\ ё=#;";
  std::string at255;
  while (at255.size() < 253) at255 += "ж";
  // "ж" takes two bytes, so the loop stops at 254 with 127 letters, and the "#" brings it to
  // exactly 255, the longest password accepted. The limit counts bytes, not characters.
  at255 += "#";
  ASSERT_EQ(at255.size(), 255u);
  // An empty fault marks a password that must be accepted; otherwise the text is the exact reason.
  // The last four are invalid UTF-8 in different ways: bytes of another encoding, an overlong
  // form, a surrogate and a sequence cut short.
  const struct {
    std::string password;
    std::string fault;
  } cases[] = {
      {cyrillic, ""},
      {at255, ""},
      {at255 + "z", "пароль длиннее 255 байт (256 байт в UTF-8): столько программы серверу баз данных не передают"},
      {std::string(300, 'p'),
       "пароль длиннее 255 байт (300 байт в UTF-8): столько программы серверу баз данных не передают"},
      {"tab\there", "в пароле управляющий символ"},
      {"", "пароль пустой: без пароля сервер баз данных пользователя не впускает"},
      {"cp1251 \xcf\xe0\xf0\xee\xeb\xfc", "пароль не текст в UTF-8"},
      {"overlong \xc0\xaf", "пароль не текст в UTF-8"},
      {"surrogate \xed\xa0\x80", "пароль не текст в UTF-8"},
      {"cut \xd0", "пароль не текст в UTF-8"},
  };
  const std::string user = "MAVPW_" + std::to_string(getpid());
  TempDatabase temp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    EXPECT_EQ(PasswordFault(c.password), c.fault);
    if (c.fault.empty()) {
      // The server takes it through its security service and the user logs in with it.
      SecurityService service("127.0.0.1", "SYSDBA", SysdbaPassword());
      service.AddUser(user, c.password);
      Database asUser;
      EXPECT_NO_THROW(asUser.Attach(temp.Name(), ConnectParams{user, c.password, "", "UTF8"}));
      // The cases share one user name, so it has to be gone before the next one starts.
      service.DeleteUser(user);
      continue;
    }
    // Refused before the server: no user is made, no service is started.
    try {
      SecurityService("127.0.0.1", "SYSDBA", SysdbaPassword()).AddUser(user, c.password);
      ADD_FAILURE() << "taken";
    } catch (const DbError& e) {
      EXPECT_EQ(std::string(e.what()), "Пароль не принят: " + c.fault);
    }
    Database admin;
    admin.Attach(temp.Name(), test::SysdbaParams());
    EXPECT_FALSE(UserExists(admin, user));
  }
  // The services' own requests carry no longer password than a connection does.
  try {
    SweepDatabase(temp.Name(), ConnectParams{"SYSMAV", std::string(300, 'p'), "", "UTF8"});
    ADD_FAILURE() << "swept";
  } catch (const DbError& e) {
    // The sweep refuses the same 300 bytes with a message of its own, about the connection
    // parameters, because it does not create a user.
    EXPECT_EQ(std::string(e.what()), "Connection parameter too long");
  }
}

TEST(DbLayer, BatchesRowsPerRoundTrip) {
  TempDatabase temp;
  Database& db = temp.Db();
  Transaction tr(db);
  ScriptRunner(db, tr).Run(R"(CREATE TABLE "mavD_T" ("Id" INTEGER, "Time" TIMESTAMP, "Code" INTEGER,
                             "Value" DOUBLE PRECISION, "Quality" SMALLINT, "Text" VARCHAR(20));)");
  tr.Start(trWriteWait);
  // Rows go out in blocks of 50: 1037 rows fill 20 blocks during the loop, and the remaining 37
  // wait for Flush.
  BatchExecutor batch(tr, R"(INSERT INTO "mavD_T" VALUES (?, ?, ?, ?, ?, ?))",
                      {"INTEGER", "TIMESTAMP", "INTEGER", "DOUBLE PRECISION", "SMALLINT", "VARCHAR(20)"}, 50);
  const TDateTime base = EncodeDate(2009, 3, 25);
  for (int i = 0; i < 1037; ++i) {
    // A step of 1000 milliseconds puts the rows one second apart, so the last lies 1036 seconds
    // after the base. Values are given in column order, and EndRow closes the row.
    batch.Int(i).DateTime(base + i * OneMillisecond * 1000).Int(i % 7).Double(i / 4.0).Int(192);
    if (i % 100 == 0) batch.Null();
    else batch.String("строка " + std::to_string(i));
    batch.EndRow();
  }
  batch.Flush();
  EXPECT_EQ(batch.RowsSent(), 1037);
  tr.Commit();
  tr.Start(trRead);
  Query q(tr);
  q.ExecQuery(R"(SELECT COUNT(*), SUM("Value"), MAX("Time"), COUNT("Text") FROM "mavD_T")");
  ASSERT_TRUE(q.Fetch());
  EXPECT_EQ(q.Fields(0).AsInt(), 1037);
  // The numbers 0 to 1036 add up to 537166, and a quarter of that is 134291.5. Quarters are exact
  // in binary, so the sum gathers no rounding error.
  EXPECT_DOUBLE_EQ(q.Fields(1).AsDouble(), 1036 * 1037 / 2 / 4.0);
  EXPECT_TRUE(SameDateTime(q.Fields(2).AsDateTime(), base + 1036.0 / SecsPerDay));
  // The text is null for 0, 100 and so on up to 1000, which makes 11 rows that COUNT("Text")
  // leaves out.
  EXPECT_EQ(q.Fields(3).AsInt(), 1037 - 11);
  q.ExecQuery(R"(SELECT "Text" FROM "mavD_T" WHERE "Id" = 1036)");
  ASSERT_TRUE(q.Fetch());
  EXPECT_EQ(q.Fields(0).AsString(), "строка 1036");
}

TEST(DbLayer, ALeadRidesWithTheNextBlockOnly) {
  TempDatabase temp;
  Database& db = temp.Db();
  Transaction tr(db);
  ScriptRunner(db, tr).Run(R"(CREATE TABLE "T" ("A" INTEGER NOT NULL);
                             CREATE TABLE "M" ("K" VARCHAR(10) NOT NULL PRIMARY KEY, "N" BIGINT);)");
  tr.Start(trWriteWait);
  // Reads the marks inside the same open transaction, so it sees what the batch has sent before
  // any commit. LIST over no rows is null, which becomes an empty text.
  auto marks = [&] {
    Query q(tr);
    q.ExecQuery(R"(SELECT LIST("K" || '=' || "N", ',') FROM "M")");
    EXPECT_TRUE(q.Fetch());
    return q.Fields(0).IsNull() ? std::string() : q.Fields(0).AsString();
  };
  BatchExecutor batch(tr, R"(INSERT INTO "T" VALUES (?))", {"INTEGER"}, 2,
                      R"(UPDATE OR INSERT INTO "M" ("K", "N") VALUES (?, ?) MATCHING ("K"))",
                      {"VARCHAR(10)", "BIGINT"});
  // The lead statement has two parameters, so a single value is refused at once and no lead is
  // left pending.
  EXPECT_THROW(batch.Lead({std::string("x")}), DbError);
  EXPECT_FALSE(batch.Leading());
  // A failed block takes its lead with it: neither stays.
  batch.Lead({std::string("w"), int64_t{1}});
  EXPECT_TRUE(batch.Leading());
  batch.Int(1).EndRow();
  // The second row fills the block of two and sends it. Its null breaks NOT NULL, and the server
  // undoes the whole block: row 1, the lead and all.
  EXPECT_THROW(batch.Null().EndRow(), DbError);
  EXPECT_FALSE(batch.Leading());
  EXPECT_EQ(marks(), "");
  // A lead goes with the next block, full or partial, and once.
  batch.Lead({std::string("w"), int64_t{2}});
  batch.Int(2).EndRow();
  batch.Int(3).EndRow();
  EXPECT_EQ(marks(), "w=2");
  batch.Int(4).EndRow();
  // A lead may also be given when a row is already waiting: row 4 and this lead leave together
  // with Flush.
  batch.Lead({std::string("w"), int64_t{3}});
  batch.Flush();
  EXPECT_EQ(marks(), "w=3");
  batch.Int(5).EndRow();
  batch.Int(6).EndRow();
  batch.Int(7).EndRow();
  batch.Flush();
  EXPECT_EQ(marks(), "w=3");
  Query q(tr);
  q.ExecQuery(R"(SELECT LIST("A", ',') FROM (SELECT "A" FROM "T" ORDER BY "A"))");
  ASSERT_TRUE(q.Fetch());
  // Row 1 is missing because it shared the failed block; the later blocks went through in the same
  // transaction.
  EXPECT_EQ(q.Fields(0).AsString(), "2,3,4,5,6,7");
  // Without a lead statement there is nothing to lead with.
  BatchExecutor plain(tr, R"(INSERT INTO "T" VALUES (?))", {"INTEGER"}, 2);
  EXPECT_FALSE(plain.HasLead());
  EXPECT_THROW(plain.Lead({int64_t{1}}), DbError);
}

TEST(DbLayer, AFailedBatchIsNotSentAgain) {
  TempDatabase temp;
  Database& db = temp.Db();
  Transaction tr(db);
  ScriptRunner(db, tr).Run(R"(CREATE TABLE "T" ("A" INTEGER NOT NULL);)");
  tr.Start(trWriteWait);
  BatchExecutor batch(tr, R"(INSERT INTO "T" VALUES (?))", {"INTEGER"}, 3);
  batch.Int(1).EndRow();
  // A null is accepted here without complaint, because the server sees it only when the block of
  // three is full, at the next EndRow.
  batch.Null().EndRow();
  EXPECT_THROW(batch.Int(3).EndRow(), DbError);
  // The failed block has been cleared, so these rows start a new one. If its rows were kept, the
  // null would fail again and 4 and 5 would never arrive.
  batch.Int(4).EndRow();
  batch.Int(5).EndRow();
  batch.Flush();
  Query q(tr);
  q.ExecQuery(R"(SELECT LIST("A", ',') FROM "T")");
  ASSERT_TRUE(q.Fetch());
  EXPECT_EQ(q.Fields(0).AsString(), "4,5");
}

// A login as SYSMAV that the server refuses says first, in Russian, where the programs take its
// password from (the environment, the machine's settings, or the built-in one); another user's
// refusal stays in the server's words alone. The refusals go to a server of the test's own: a
// server slows down the logins from an address that failed many.
TEST(DbLayer, ARefusedSysmavLoginSaysWhereItsPasswordComesFrom) {
  if (::geteuid() != 0) GTEST_SKIP() << "a server of the test's own needs root";
  // One folder holds the settings and the other the server's files. The second is opened for
  // reading and entry, since the server may run as a user other than root.
  mavtest::TempDir settings, place;
  ::chmod(place.path().c_str(), 0755);
  for (const char* sub : {"registry", "udf"}) std::filesystem::create_directories(place / sub);
  mav::test::OwnServer server(place / "server", place / "registry", place / "udf");
  ASSERT_TRUE(server.Ok()) << server.Output();
  // Points the registry at the temporary folder, so the test writes its values there and leaves
  // the machine's settings alone.
  mavtest::ScopedEnv registry{"MAV_REGISTRY_DIR", settings.path().c_str()};
  const std::string file = settings / "HKLM.reg";
  // This database does not exist, and that does not matter: the cases expect the login error,
  // which shows that the server checks the user first.
  const std::string database = server.Name(place / "server/none.gdb");
  const std::string head = "Сервер баз данных не принял пароль пользователя SYSMAV: пароль берётся из ";
  const struct {
    const char* user;
    const char* environment;
    const char* stored;
    std::string said;
  } cases[] = {
      {"SYSMAV", "env-wrong", "stored-wrong", head + "переменной окружения MAV_SYSMAV_PASSWORD.\n"},
      {"sysmav", nullptr, "stored-wrong",
       head + "значения \"SysmavPassword\" настроек этого компьютера \"" + file + "\".\n"},
      {"SYSMAV", nullptr, nullptr,
       head + "встроенного пароля: в настройках этого компьютера \"" + file + "\" нет значения \"SysmavPassword\".\n"},
      {"MAVNOBODY", "env-wrong", "stored-wrong", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + (c.environment ? "env" : c.stored ? "stored" : "built-in"));
    mavtest::ScopedEnv environment{"MAV_SYSMAV_PASSWORD", c.environment};
    {
      auto key = Registry::OpenKey(RegistryRoot::LocalMachine, "Software\\MAV\\ArcProgram", true);
      // The settings outlive a round of the loop, so a case without a stored value has to delete
      // what the previous one wrote.
      if (c.stored)
        key->WriteString("SysmavPassword", c.stored);
      else
        key->DeleteValue("SysmavPassword");
    }
    // The login always uses this password and not the one from the sources, which only decide what
    // the message says.
    const ConnectParams wrong{c.user, "not-the-password", "", "UTF8"};
    const struct {
      const char* step;
      std::string context;
      std::function<void()> run;
    } steps[] = {
        {"attach", NoConnectionText(database), [&] { Database().Attach(database, wrong); }},
        {"create", "Невозможно создать базу данных \"" + database + "\"", [&] { Database().Create(database, wrong); }},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.step);
      try {
        step.run();
        ADD_FAILURE() << "the server took a wrong password";
      } catch (const DbError& e) {
        const std::string text = e.what();
        EXPECT_TRUE(e.HasCode(isc_login)) << text;
        // rfind with position 0 tests for a prefix: the context, then the explanation if there is
        // one, then the server's own words, whose remainder is left open.
        EXPECT_EQ(text.rfind(step.context + ": " + c.said + "Your user name and password are not defined", 0), 0u)
            << text;
      }
    }
  }
}
