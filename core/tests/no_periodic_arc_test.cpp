/*
 * Exercises the write side of the non-periodic archives against a real temporary database: events,
 * analog values, counters and the logbook, each stored in one table per day. The fixture freezes
 * the clock, opens two storages, creates one parameter and four archives, and starts writing,
 * without which records are refused. Tests then send records through an archive and judge the
 * result from outside, by return code, by raw SQL over a separate connection, or by the bytes of
 * the journal. The table names in the checks follow from the frozen date, so the clock and those
 * names must change together. The last test needs no database and checks the filling of SQL
 * templates.
 */
#include "archive/no_periodic_arc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "archive/no_periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "catalogue/table_book.h"
#include "catalogue_fixture.h"
#include "db/query.h"
#include "journal_fixture.h"
#include "platform/clock.h"
#include "storage/sync_journal_writer.h"

using namespace mavArc;
using mav::EncodeDateTime;
using mav::VariantArray;
using mav::VariantValue;
using mav::test::ReadBytes;
using mav::test::ToHex;

namespace {

constexpr char kGuid[] = "{DEDAC337-118A-430B-BA17-A10EE0B8CC7A}";
// Default quality; it is stored as 192, as the counter row of the first test shows.
const TmavOPCQuality kGood;

class NoPeriodicArcTest : public mav::test::TwoStoragesTest {
protected:
  // The order matters: the archives and the parameter need an open storage, and StartWriteData
  // comes last because records are refused without it. ASSERT is used throughout so that a failed
  // step does not leave the tests to use null pointers.
  void SetUp() override {
    TwoStoragesTest::SetUp();
    ASSERT_TRUE(OpenBoth()) << storage.LastErrorMessage;
    par = storage.getListPar()->AddToStorage("Давление", "P1", 1, 0, 0, 0, false, "");
    ASSERT_NE(par, nullptr) << storage.LastErrorMessage;
    TmavArcListNoPeriodicArc* book = storage.getListNoPeriodicArc();
    events = book->AddToStorage("", taEvent, 0, false, 3, "", false, false, tprDay);
    analog = book->AddToStorage("", taNoPeriodicAnalog, 0, false, 3, "", false, false, tprDay);
    // The 0 here is the number of missing days, where the other three archives get 3. With 0 the
    // counter archive has no date window, which the refusal test relies on.
    counter = book->AddToStorage("", taNoPeriodicCounter, 0, false, 0, "", false, false, tprDay);
    logbook = book->AddToStorage("", taLogBookOG, 0, false, 3, "", false, false, tprDay);
    ASSERT_TRUE(events && analog && counter && logbook) << storage.LastErrorMessage;
    ASSERT_TRUE(storage.StartWriteData(kGuid, false, false)) << storage.LastErrorMessage;
  }
  // One test gives the storage a journal writer on a folder that is local to its body, so the
  // writer is dropped before anything else happens here. Some tests have already stopped writing,
  // so StopWriteData must also bear a second call with the same guid.
  void TearDown() override {
    storage.setSwapData(nullptr);
    storage.StopWriteData(kGuid);
    TwoStoragesTest::TearDown();
  }

  // Reads a table as one string: fields joined by "|", each row closed by ";", nulls shown as
  // "null". Two rows of two columns come out as "1|a;2|null;". The columns and the condition go
  // into the SQL as they are, so callers must quote mixed-case names themselves.
  std::string Rows(const std::string& table, const std::string& columns, const std::string& where = "") {
    std::string out;
    mav::db::Database db;
    // A connection of its own sees only committed data, so a record that a write left in an open
    // transaction would be absent from the result.
    db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    // Sorting is by the first requested column only; a test that expects several rows must put a
    // distinguishing column first.
    q.ExecQuery("SELECT " + columns + " FROM \"" + table + "\"" + (where.empty() ? "" : " WHERE " + where) +
                " ORDER BY 1");
    while (q.Fetch()) {
      for (int i = 0; i < q.FieldCount(); ++i) out += (i ? "|" : "") + (q.Fields(i).IsNull() ? "null" : q.Fields(i).AsString());
      out += ";";
    }
    return out;
  }
  // The system table holds quoted names with their case kept, so the name must be given exactly as
  // created, such as mavD_EV_10_06_24.
  bool Exists(const std::string& relation) {
    return Scalar("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + relation + "'") == "1";
  }
  bool IndexExists(const std::string& index) {
    return Scalar("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME = '" + index + "'") == "1";
  }

  // 10 June 2024, 12:00.
  mav::ManualClock clock{EncodeDateTime(2024, 6, 10, 12, 0, 0, 0)};
  // Must stay below the clock it refers to: members are built in order of declaration and
  // destroyed in reverse, so the clock outlives its scope.
  mav::ScopedClock scopedClock{clock};
  // This pointer and the four below are borrowed from the storage's lists; the fixture never frees
  // them.
  TmavArcPar* par = nullptr;
  TmavArcNoPeriodicArc* events = nullptr;
  TmavArcNoPeriodicArc* analog = nullptr;
  TmavArcNoPeriodicArc* counter = nullptr;
  TmavArcNoPeriodicArc* logbook = nullptr;
};

// Today's event table alone, as another writer makes it first: no trigger, no insert procedure.
void MakeBareEventTable(mav::db::Transaction& tr) {
  mav::db::Query(tr).ExecQuery(
      "CREATE TABLE \"mavD_EV_10_06_24\" (\"IdEdit\" BIGINT, \"IdParBook\" INTEGER NOT NULL, "
      "\"DateTime\" TIMESTAMP NOT NULL, \"PrevValue\" INTEGER, \"Value\" INTEGER, \"Quality\" INTEGER, "
      "\"DateTimeW\" TIMESTAMP, \"ClientId\" BIGINT DEFAULT 0 NOT NULL)");
}

// The casts fix the text form of the times: "2024-06-10 08:30:15.2500" is exactly 24 characters,
// so a shorter VARCHAR would not hold it.
constexpr char kColumns[] =
    "\"IdParBook\", \"PrevValue\", \"Value\", \"Quality\", CAST(\"DateTime\" AS VARCHAR(24)), "
    "CAST(\"DateTimeW\" AS VARCHAR(24)), \"ClientId\"";

TEST_F(NoPeriodicArcTest, EachKindGoesIntoItsDayTableWithTheSevenValues) {
  const auto t = EncodeDateTime(2024, 6, 10, 8, 30, 15, 250);
  const auto w = EncodeDateTime(2024, 6, 10, 8, 30, 16, 0);
  // The odd values check that nothing is cut or read as signed: 0xFFFF comes back as 65535,
  // quality 0x1C0 as 448 and client 0x8001 as 32769.
  EXPECT_EQ(events->AddRecordEvent(par->Id, t, 1, 0xFFFF, TmavOPCQuality(0x1C0), w, 0x8001, true), 0);
  EXPECT_EQ(analog->AddRecordAnalog(par->Id, t, -1.5, 2.25, TmavOPCQuality(0), w, 7, true), 0);
  // Both counter values are above the signed 32-bit maximum of 2147483647, so a signed column or
  // conversion would show up as a negative number or an error.
  EXPECT_EQ(counter->AddRecordCounter_(par->Id, t, 4000000000u, 4294967295u, kGood, w, 0, true), 0);
  const std::string id = std::to_string(par->Id);
  EXPECT_EQ(Rows("mavD_EV_10_06_24", kColumns),
            id + "|1|65535|448|2024-06-10 08:30:15.2500|2024-06-10 08:30:16.0000|32769;");
  EXPECT_EQ(Rows("mavD_NA_10_06_24", kColumns),
            id + "|-1.5|2.25|0|2024-06-10 08:30:15.2500|2024-06-10 08:30:16.0000|7;");
  EXPECT_EQ(Rows("mavD_NC_10_06_24", kColumns),
            id + "|4000000000|4294967295|192|2024-06-10 08:30:15.2500|2024-06-10 08:30:16.0000|0;");
  // The rows cached for the write path go the same way.
  TmavArcEventDataRow row(0, par->Id, t, 2, 3, 3, kGood, w, 0);
  EXPECT_EQ(events->AddRecordEventCashed(row), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"mavD_EV_10_06_24\""), "2");
}

TEST_F(NoPeriodicArcTest, RefusesByKindWindowParameterAndStateWithTheirCodesAndTexts) {
  const auto now = clock.Now();
  struct Case {
    const char* name;
    // Held as a callable so that each write runs inside the loop, under its own trace and just
    // before its error text is checked.
    std::function<int32_t()> write;
    int32_t code;
    // Null means that the code is a general one without a text of its own; the message is then
    // looked for in LastErrorMessage.
    const char* text;
  };
  const std::vector<Case> cases = {
      {"kind", [&] { return events->AddRecordAnalog_(par->Id, now, 0, 1, kGood, now, 0, true); },
       static_cast<int32_t>(0x80004005u), nullptr},
      {"unknown parameter", [&] { return events->AddRecordEvent(999999, now, 0, 1, kGood, now, 0, true); },
       static_cast<int32_t>(0x80040207u), "Параметр не определен в хранилище"},
      {"5 days ago 23:59",
       [&] { return events->AddRecordEvent(par->Id, EncodeDateTime(2024, 6, 5, 23, 59, 0, 0), 0, 1, kGood, now, 0, true); },
       static_cast<int32_t>(0x80040208u), "Дата данных не актуальна"},
      {"now + 25 hours", [&] { return events->AddRecordEvent(par->Id, now + 25.0 / 24, 0, 1, kGood, now, 0, true); },
       static_cast<int32_t>(0x80040208u), "Дата данных не актуальна"},
      {"logbook kind", [&] {
         // The time is inside the window, so the kind of the archive is the only ground for the
         // refusal.
         TmavArcLogOG record;
         record.DateTime = now;
         return events->AddRecordLog(record, false, false);
       },
       static_cast<int32_t>(0x80004005u), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.write(), c.code);
    if (c.text) EXPECT_EQ(storage.GetStringErrorOverHResultCode(c.code), c.text);
    else EXPECT_EQ(storage.LastErrorMessage, "Запись данных не согласована с типом архива");
  }
  // A refused record must not create a day table as a side effect, neither for today nor for the
  // record's own date.
  EXPECT_FALSE(Exists("mavD_EV_10_06_24"));
  EXPECT_FALSE(Exists("mavD_EV_05_06_24"));

  // Inside the window: any time 4 days ago, up to a day ahead; without a limit anything.
  EXPECT_EQ(events->AddRecordEvent(par->Id, EncodeDateTime(2024, 6, 6, 0, 0, 0, 0), 0, 1, kGood, now, 0, true), 0);
  EXPECT_EQ(events->AddRecordEvent(par->Id, now + 23.0 / 24, 0, 1, kGood, now, 0, true), 0);
  // The last argument turns the window check on or off; with false, the very time refused above is
  // accepted.
  EXPECT_EQ(events->AddRecordEvent(par->Id, EncodeDateTime(2024, 6, 5, 23, 59, 0, 0), 0, 1, kGood, now, 0, false), 0);
  // A year ahead passes even with the check on, because this archive was made with 0 missing days.
  EXPECT_EQ(counter->AddRecordCounter(par->Id, EncodeDateTime(2025, 6, 10, 0, 0, 0, 0), 0, 1, kGood, now, 0, true), 0);

  storage.StopWriteData(kGuid);
  EXPECT_EQ(events->AddRecordEvent(par->Id, now, 0, 1, kGood, now, 0, true), static_cast<int32_t>(0x8004020Au));
  EXPECT_EQ(storage.GetStringErrorOverHResultCode(static_cast<int32_t>(0x8004020Au)),
            "Запись в хранилище не инициализирована");
}

TEST_F(NoPeriodicArcTest, ANewDayMakesItsTableAndIndexesThePreviousDay) {
  const auto day1 = EncodeDateTime(2024, 6, 9, 10, 0, 0, 0);
  ASSERT_EQ(events->AddRecordEvent(par->Id, day1, 0, 1, kGood, day1, 0, true), 0);
  EXPECT_TRUE(Exists("mavD_EV_09_06_24"));
  EXPECT_FALSE(IndexExists("mavD_EV_09_06_24_IDX2"));
  // Times count in days, so adding 1 gives 10 June 10:00. Making that day's table is what triggers
  // the index on the table of 9 June; the new table has no such index yet.
  ASSERT_EQ(events->AddRecordEvent(par->Id, day1 + 1, 1, 0, kGood, day1 + 1, 0, true), 0);
  EXPECT_TRUE(Exists("mavD_EV_10_06_24"));
  EXPECT_TRUE(IndexExists("mavD_EV_09_06_24_IDX2"));
  EXPECT_FALSE(IndexExists("mavD_EV_10_06_24_IDX2"));
  // A new table must be entered both in the archive's own list and in the storage's common list.
  EXPECT_NE(events->getListTables()->GetTableOverName("mavD_EV_10_06_24"), nullptr);
  EXPECT_NE(storage.getListTables()->GetTableOverName("mavD_EV_10_06_24"), nullptr);
}

TEST_F(NoPeriodicArcTest, ATableMadeMeanwhileByAnotherStorageDoesNotFailTheWrite) {
  const auto now = clock.Now();
  // Our table list is built before the other program makes today's table.
  ASSERT_EQ(events->getListTables()->getCount(), 0);
  ASSERT_TRUE(other.StartWriteData(kGuid, false, false));
  TmavArcNoPeriodicArc* theirs = other.getListNoPeriodicArc()->GetArcOverType(taEvent);
  ASSERT_NE(theirs, nullptr);
  ASSERT_EQ(theirs->AddRecordEvent_(par->Id, now, 0, 1, kGood, now, 0, true), 0);
  other.StopWriteData(kGuid);
  // The list is still empty although the table now exists, so the next write has to take the path
  // where creation meets an existing table.
  EXPECT_EQ(events->getListTables()->getCount(), 0);
  EXPECT_EQ(events->AddRecordEvent(par->Id, now, 1, 2, kGood, now, 0, true), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"mavD_EV_10_06_24\""), "2");
}

// Two writers making the same new day table at once: the one that comes second waits for the
// other's table and completes what is missing, and its record is stored.
TEST_F(NoPeriodicArcTest, ATableBeingMadeByAnotherWriterIsWaitedFor) {
  const auto now = clock.Now();
  mav::db::Database db;
  db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
  mav::db::Transaction tr(db);
  tr.Start(mav::db::trWriteWait);
  MakeBareEventTable(tr);
  // This local thread hides the fixture's second storage of the same name. The delay gives the
  // write below time to run into the uncommitted table; until the join, only this thread may touch
  // the transaction.
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tr.Commit();
  });
  const int32_t result = events->AddRecordEvent(par->Id, now, 0, 1, kGood, now, 0, true);
  // Join before any check: destroying a thread that is still joinable ends the program, and the
  // transaction has to outlive the commit made in the thread.
  other.join();
  EXPECT_EQ(result, 0) << storage.LastErrorMessage;
  // The bare table gives no value to "IdEdit", so a non-null one proves that the missing trigger
  // was added before the record went in.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"mavD_EV_10_06_24\" WHERE \"IdEdit\" IS NOT NULL"), "1");
}

// A writer that died while making the day's table left the table without its trigger and insert
// procedure: a storage that finds the table listed completes it before its first write.
TEST_F(NoPeriodicArcTest, ATableLeftHalfMadeIsCompletedBeforeTheFirstWrite) {
  const auto now = clock.Now();
  {
    // The inner block closes this connection before the storage is reopened, leaving only the
    // committed table behind, as after a crash.
    mav::db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trWriteWait);
    MakeBareEventTable(tr);
    tr.Commit();
  }
  // The next run: its table list holds the table.
  other.Close();
  ASSERT_TRUE(other.Open("", temp.Dir(), "", "", ""));
  ASSERT_TRUE(other.StartWriteData(kGuid, false, false));
  TmavArcNoPeriodicArc* theirs = other.getListNoPeriodicArc()->GetArcOverType(taEvent);
  ASSERT_NE(theirs, nullptr);
  ASSERT_NE(theirs->getListTables()->GetTableOverName("mavD_EV_10_06_24"), nullptr);
  EXPECT_EQ(theirs->AddRecordEvent_(par->Id, now, 0, 1, kGood, now, 0, true), 0) << other.LastErrorMessage;
  // One minute later, as 1440 minutes make a day. The row goes by the cached path, so both ways of
  // writing are tried on the completed table.
  TmavArcEventDataRow row(0, par->Id, now + 1.0 / 1440, 1, 0, 0, kGood, now, 0);
  EXPECT_EQ(theirs->AddRecordEventCashed(row), 0) << other.LastErrorMessage;
  other.StopWriteData(kGuid);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"mavD_EV_10_06_24\" WHERE \"IdEdit\" IS NOT NULL"), "2");
}

TEST_F(NoPeriodicArcTest, AFailingRecordKeepsEarlierRecordsOfTheCallersTransaction) {
  const auto today = clock.Now();
  const auto tomorrow = today + 1;
  // These two writes create the tables of 10 and 11 June in advance, so that the constraint can be
  // put on the second one alone. Both store the value 1, which the constraint allows.
  ASSERT_EQ(events->AddRecordEvent(par->Id, today, 0, 1, kGood, today, 0, true), 0);
  ASSERT_EQ(events->AddRecordEvent(par->Id, tomorrow, 0, 1, kGood, today, 0, true), 0);
  temp.Execute("ALTER TABLE \"mavD_EV_11_06_24\" ADD CONSTRAINT \"ValueBelow2\" CHECK (\"Value\" < 2);");

  // A failure in a transaction of the call leaves no transaction behind.
  EXPECT_EQ(events->AddRecordEvent(par->Id, tomorrow, 0, 2, kGood, today, 0, true), static_cast<int32_t>(0x80040201u));
  EXPECT_FALSE(events->getTransaction().Active());
  EXPECT_FALSE(storage.LastErrorMessage.empty());

  // Now the caller owns the transaction. The 3 goes into today's unconstrained table and the 4
  // breaks tomorrow's limit; only the failing record may be undone, and the transaction stays open
  // for the caller to commit.
  events->StartTransaction(2);
  EXPECT_EQ(events->AddRecordEvent(par->Id, today, 1, 3, kGood, today, 0, true), 0);
  EXPECT_EQ(events->AddRecordEvent(par->Id, tomorrow, 0, 4, kGood, today, 0, true), static_cast<int32_t>(0x80040201u));
  EXPECT_TRUE(events->getTransaction().Active());
  events->Commit();
  // If the failure had rolled back the whole transaction, only "1;" would remain.
  EXPECT_EQ(Rows("mavD_EV_10_06_24", "\"Value\""), "1;3;");
}

TEST_F(NoPeriodicArcTest, ArraysTryEveryElementAndAnswerTheFirstFailure) {
  const double now = clock.Now();
  // The arguments are bounds, not a length: 0 to 3 gives four equal elements.
  auto same = [](VariantValue v) { return VariantArray::Filled(0, 3, v); };
  // Bounds that disagree write nothing.
  EXPECT_EQ(events->AddRecordEventArray(same(par->Id), same(now), same(int16_t{0}), VariantArray::Filled(1, 4, int16_t{1}),
                                        same(int16_t{192}), same(now), same(0), true),
            static_cast<int32_t>(0x80040201u));
  EXPECT_EQ(storage.LastErrorMessage, "Не согласованный размер массивов при записи событий");
  EXPECT_EQ(analog->AddRecordAnalogArray(same(par->Id), same(now), same(0.0), same(0.0), same(192), same(now),
                                         VariantArray(), true),
            static_cast<int32_t>(0x80040201u));
  EXPECT_EQ(storage.LastErrorMessage, "Не согласованный размер массивов при записи непериодичных аналогов");
  EXPECT_FALSE(Exists("mavD_EV_10_06_24"));

  // Elements of mixed kinds are each taken by their own kind; an unknown parameter and a text
  // fail their elements only.
  const VariantArray ids(0, {par->Id, int32_t{999999}, par->Id, double(par->Id)});
  const VariantArray values(0, {int16_t{5}, int16_t{6}, std::string("x"), 7.0});
  EXPECT_EQ(events->AddRecordEventArray(ids, same(now), same(int32_t{65535}), values, same(int16_t{192}), same(now),
                                        same(0.0), true),
            static_cast<int32_t>(0x80040207u));
  EXPECT_EQ(Rows("mavD_EV_10_06_24", "\"Value\", \"PrevValue\""), "5|65535;7|65535;");

  const VariantArray reals(0, {int16_t{-2}, int32_t{100000}, 0.5, 1e300});
  EXPECT_EQ(analog->AddRecordAnalogArray(same(par->Id), same(now), reals, reals, same(192), same(now), same(0), true),
            0);
  EXPECT_EQ(Rows("mavD_NA_10_06_24", "\"Value\""), "-2;0.5;100000;1e+300;");
  // Of the four values, -1 and 4294967296 do not fit an unsigned 32-bit counter. Three rows come
  // out: one of the two fails its element, and the other is stored as 4294967295.
  EXPECT_EQ(counter->AddRecordCounterArray(same(par->Id), same(now), same(0), VariantArray(0, {1, -1, 4294967296.0, 3}),
                                           same(192), same(now), same(0), true),
            static_cast<int32_t>(0x80040201u));
  EXPECT_EQ(Rows("mavD_NC_10_06_24", "\"Value\""), "1;3;4294967295;");
}

TEST_F(NoPeriodicArcTest, LogbookRecordsTakeGeneratorIdentifiersAndAreAcknowledged) {
  const auto now = clock.Now();
  // Starts with Id 0 and carries line breaks in two texts; each "\r\n" must be stored as a single
  // space.
  TmavArcLogOG record(0, now, 2, "Пуск\r\nнасоса", "Насос 1", "Иванов", "строка 1\r\nстрока 2", 3, "OPC.1", false, 0, "",
                      11, 12, 13);
  ASSERT_EQ(logbook->AddRecordLog(record, true, false), 0);
  const int32_t first = record.Id;
  EXPECT_GT(first, 0);
  TmavArcLogOG second;
  // Whatever identifier the copy carries, adding it must assign the next one from the generator
  // and write it back into the record.
  second.Assign(&record);
  ASSERT_EQ(logbook->AddRecordLog(second, true, false), 0);
  EXPECT_EQ(second.Id, first + 1);
  EXPECT_EQ(Rows("mavD_OG_10_06_24",
                 "\"Id\", \"Kind\", \"Action\", \"Object\", \"Disp\", \"Comment\", \"Category\", \"OPCName\", \"Kvit\", "
                 "\"ObjectId\", \"GroupId\", \"Value\"",
                 "\"Id\" = " + std::to_string(first)),
            std::to_string(first) + "|2|Пуск насоса|Насос 1|Иванов|строка 1 строка 2|3|OPC.1|0|11|12|13;");

  // One hour later, hence the 13:00 expected below. Only the first record may change; the second
  // keeps 0 and nulls.
  record.KvitDateTime = now + 1.0 / 24;
  record.KvitDisp = "Петров\r\nА.";
  ASSERT_EQ(logbook->KvitRecordLog(record, true, false), 0);
  EXPECT_EQ(Rows("mavD_OG_10_06_24", "\"Id\", \"Kvit\", CAST(\"KvitDateTime\" AS VARCHAR(24)), \"KvitDisp\""),
            std::to_string(first) + "|1|2024-06-10 13:00:00.0000|Петров А.;" + std::to_string(second.Id) + "|0|null|null;");

  // Acknowledging a record of a day without a table makes none.
  TmavArcLogOG old(first, now - 2, 0, "", "", "", "", 0, "", false, now, "X", 0, 0, 0);
  EXPECT_EQ(logbook->KvitRecordLog(old, false, false), static_cast<int32_t>(0x80040201u));
  EXPECT_EQ(storage.LastErrorMessage, "Нет таблицы для изменения данных");
  EXPECT_FALSE(Exists("mavD_OG_08_06_24"));

  // Outside the window: refused, nothing numbered.
  TmavArcLogOG late(0, now - 10, 0, "", "", "", "", 0, "", false, 0, "", 0, 0, 0);
  EXPECT_EQ(logbook->AddRecordLog(late, true, false), static_cast<int32_t>(0x80040208u));
  EXPECT_EQ(late.Id, 0);
}

TEST_F(NoPeriodicArcTest, BookLoadsWithDefaultsAndFindsByIdentifierAndType) {
  TmavArcListNoPeriodicArc* book = storage.getListNoPeriodicArc();
  // The archive was created with an empty name and an empty time format, and both are replaced by
  // defaults for its type.
  EXPECT_EQ(events->Name, "События");
  EXPECT_EQ(events->DateTimeFormat, "dd.MM.yy  hh:mm:ss.zzz");
  // Adding a type that is already in the book updates the existing object instead of making a
  // second one, so pointers held elsewhere stay valid. A negative number of days keeps the earlier
  // 3, and PeriodStorage stays 0 although 30 is passed as the third argument.
  TmavArcNoPeriodicArc* again = book->AddToStorage("Мои события", taEvent, 30, true, -1, "hh:mm", true, true, tprMonth);
  EXPECT_EQ(again, events);
  EXPECT_EQ(events->Name, "Мои события");
  EXPECT_TRUE(events->DeleteRecord);
  EXPECT_EQ(events->NumberMissingDay, 3);
  EXPECT_EQ(events->PeriodStorage, 0);

  // Another storage loads the book as written.
  TmavArcListNoPeriodicArc* theirs = other.getListNoPeriodicArc();
  // The second storage was opened before the archives were created, so its book has to be read
  // again to see them.
  theirs->Reload();
  ASSERT_EQ(theirs->getCount(), 4);
  TmavArcNoPeriodicArc* loaded = theirs->GetArcOverId(events->Id);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->Name, "Мои события");
  EXPECT_EQ(loaded->NumberMissingDay, 3);
  EXPECT_TRUE(loaded->DeleteRecord);
  EXPECT_EQ(theirs->GetArcOverType(taLogBookOG)->Name, "Опереативный журнал");
  EXPECT_EQ(theirs->get_TypeSort(), 1);
  EXPECT_EQ(theirs->GetArcOverId(counter->Id)->getEnumTypeArc(), taNoPeriodicCounter);
  EXPECT_EQ(theirs->GetArcOverType(taNone), nullptr);

  // A negative number of days becomes 5.
  storage.StopWriteData(kGuid);
  // Removes the analog archive behind the storage's back. After the reload there is no earlier
  // number of days to keep, so -1 falls back to 5 rather than to the former 3.
  temp.Execute("DELETE FROM \"mavNoPeriodicArcBook\" WHERE \"IdTypeArc\" = 4;");
  book->Reload();
  TmavArcNoPeriodicArc* made = book->AddToStorage(" ", taNoPeriodicAnalog, 0, false, -1, "", true, false, tprMonth);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->NumberMissingDay, 5);
  EXPECT_EQ(Scalar("SELECT \"NumberMissingDay\" FROM \"mavNoPeriodicArcBook\" WHERE \"IdTypeArc\" = 4"), "5");
  // The maximum is taken per period: the archive just made gives 5 for tprMonth, and no archive
  // here is given tprYear, so that answer is 0.
  EXPECT_EQ(book->GetMaxNumberMissingDayRsrv(tprMonth), 5);
  EXPECT_EQ(book->GetMaxNumberMissingDayRsrv(tprYear), 0);
  // Starting from tpDay and 1 makes sure that the call really writes both results, since tpNone
  // and 0 are expected.
  TmavArcEnumTypePeriod type = tpDay;
  int count = 1;
  EXPECT_TRUE(book->GetPeriodOverStrPeriod(made->getStrPeriod(), type, count));
  EXPECT_EQ(type, tpNone);
  EXPECT_EQ(count, 0);
}

// A second writer is called by hand with the entries that ought to appear, and its file is
// compared byte for byte with the storage's. Any new call between two comparisons therefore needs
// its matching expected entry, in the same order.
TEST_F(NoPeriodicArcTest, OnlyWhatTheStorageTookIsJournalled) {
  mavtest::TempDir dir, expectedDir;
  // The storage takes ownership of the writer and holds it beyond this test body, until TearDown
  // replaces it. Both writers get the same second argument so that their output can be compared.
  storage.setSwapData(std::make_unique<mavArcSyncWriteSwapData>(dir / "sync", 30));
  mav::test::FileTail journal(dir / "sync/~.dat");
  mavArcSyncWriteSwapData expected(expectedDir / "sync", 30);
  mav::test::FileTail expectedTail(expectedDir / "sync/~.dat");
  const auto now = clock.Now();

  // Refusals write nothing.
  EXPECT_NE(events->AddRecordEvent(par->Id, now - 10, 0, 1, kGood, now, 0, true), 0);
  EXPECT_NE(events->AddRecordEvent(999999, now, 0, 1, kGood, now, 0, true), 0);
  EXPECT_NE(analog->AddRecordEvent(par, now, 0, 1, kGood, now, 0, true, false), 0);
  TmavArcLogOG late(0, now - 10, 0, "", "", "", "", 0, "", false, 0, "", 0, 0, 0);
  EXPECT_NE(logbook->AddRecordLog(late, true, false), 0);
  // Only the storage log's row of the kind error, in its journalled transaction.
  expected.writeStartTransaction();
  expected.writeCommit();
  EXPECT_EQ(ToHex(journal.Take()), ToHex(expectedTail.Take()));

  // Accepted records are journalled; the underscore form and replayed records are not.
  ASSERT_EQ(events->AddRecordEvent(par->Id, now, 0, 7, TmavOPCQuality(0x1C0), now, 0, true), 0);
  // The journal names a parameter by code and task, "P1" and 1, not by its database identifier,
  // and the previous value is left out.
  expected.writeEvent("P1", 1, now, 7, 0x1C0);
  ASSERT_EQ(analog->AddRecordAnalog(par, now, 0, -0.5, kGood, now, 0, true, false), 0);
  expected.writeNoPeriodicAnalog("P1", 1, now, -0.5, 192);
  ASSERT_EQ(counter->AddRecordCounter(par->Id, now, 0, 9, kGood, now, 0, true), 0);
  expected.writeNoPeriodicCounter("P1", 1, now, 9, 192);
  ASSERT_EQ(counter->AddRecordCounter_(par->Id, now, 0, 9, kGood, now, 0, true), 0);
  // The last argument marks a replayed record; with true it is stored but not journalled again,
  // unlike the same overload with false above.
  ASSERT_EQ(counter->AddRecordCounter(par, now, 0, 9, kGood, now, 0, true, true), 0);
  TmavArcLogOG record(0, now, 1, "Act", "Obj", "Disp", "Com", 2, "OPC", false, 0, "", 0, 0, 0);
  ASSERT_EQ(logbook->AddRecordLog(record, true, false), 0);
  expected.writeAppendLogRecOG(now, 1, "Act", "Obj", "Disp", "Com", 2, "OPC");
  record.KvitDateTime = now;
  record.KvitDisp = "K";
  ASSERT_EQ(logbook->KvitRecordLog(record, false, false), 0);
  // An acknowledgement is journalled by the record's time and OPC name; the identifier is not part
  // of the entry.
  expected.writeKvitLogRecOG(now, "OPC", now, "K");
  // A database failure is still journalled: the record reached the storage's writer.
  TmavArcLogOG missing(0, now - 2, 0, "", "", "", "", 0, "OPC2", false, now, "K2", 0, 0, 0);
  ASSERT_NE(logbook->KvitRecordLog(missing, false, false), 0);
  expected.writeStartTransaction();
  expected.writeCommit();
  expected.writeKvitLogRecOG(now - 2, "OPC2", now, "K2");
  ASSERT_NE(storage.getListNoPeriodicArc()->AddToStorage("Имя", taEvent, 1, false, 2, "f", false, false, tprDay), nullptr);
  // The book's write runs in the storage's journalled transaction.
  expected.writeStartTransaction();
  expected.writeCommit();
  expected.writeAppendNoPeriodicArc("Имя", taEvent, 1, false, 2, "f", false, false, tprDay);
  // A failed book write is not.
  EXPECT_EQ(storage.getListNoPeriodicArc()->AddToStorage("Плохой", taPeriodicAnalog, 1, false, 2, "f", false, false, tprDay),
            nullptr);
  expected.writeStartTransaction();
  expected.writeRollback();
  expected.writeStartTransaction();
  expected.writeCommit();
  EXPECT_EQ(ToHex(journal.Take()), ToHex(expectedTail.Take()));
}

// The cases fix these rules: "%s" takes the next argument, "%%" gives one percent sign, and
// surplus arguments are ignored. A missing argument, another letter such as "%d" or a lone "%" at
// the end fails the whole call. Inserted text is not scanned again, so an argument of "%s" stays
// as it is.
TEST(NoPeriodicTemplate, FillsOnlyStringPlacesAndFailsCleanly) {
  struct Case {
    const char* templ;
    std::vector<std::string> args;
    bool ok;
    const char* out;
  } cases[] = {
      {"EXECUTE PROCEDURE \"p\" ('%s', 3)", {"mavD_EV_01_01_24"}, true, "EXECUTE PROCEDURE \"p\" ('mavD_EV_01_01_24', 3)"},
      {"('%s', '%s')", {"a", " "}, true, "('a', ' ')"},
      {"('%s')", {"a", " "}, true, "('a')"},
      {"100%% '%s'", {"a"}, true, "100% 'a'"},
      {"('%s', '%s')", {"a"}, false, ""},
      {"%d %s", {"a"}, false, ""},
      {"tail %", {}, false, ""},
      {"%s", {"%s"}, true, "%s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.templ);
    // Fresh for every case, so the empty result expected on failure shows that no half-filled text
    // is handed back.
    std::string out;
    EXPECT_EQ(mavArcFormatTemplate(c.templ, c.args, out), c.ok);
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace
