#include <gtest/gtest.h>

#include "db/query.h"
#include "old_storage_fixture.h"

namespace {

using mav::test::OldStorage;
using mav::test::OldStorageOptions;

// Versions 2 and 3, with and without the optional columns: attached in dialect 1, texts decoded
// from Windows-1251, DATE read as a date-time, the optional column seen only where it exists.
TEST(OldDatabaseTest, DialectOneFixtures) {
  for (const OldStorageOptions options : {OldStorageOptions{2, false}, OldStorageOptions{3, true}}) {
    SCOPED_TRACE(options.version);
    OldStorage old(options);
    old.Exec("INSERT INTO CONFIG_MANAGER (NAME_STORAGE, TIME_CLEAR, B_CLEAR) VALUES ('Старое хранилище', "
             "'15-MAR-2007 13:20:05', 1)");
    old.Detach();

    mav::db::Database db;
    db.Attach(old.Name(), OldStorage::Params());
    EXPECT_EQ(db.Dialect(), 1);
    EXPECT_EQ(db.SqlDialect(), 1);
    mavArc::TmavArcConvertRun run(db, nullptr);
    EXPECT_EQ(run.ReadVersion(), options.version);

    mav::db::Transaction tr(db);
    tr.StartWithParams("read\nnowait\nrec_version\nread_committed");
    mav::db::Query q(tr);
    q.Prepare("SELECT * FROM CONFIG_MANAGER", false);
    q.Execute();
    ASSERT_TRUE(q.Fetch());
    EXPECT_EQ(mavArc::OldText(q.FieldByName("NAME_STORAGE")), "Старое хранилище");
    EXPECT_DOUBLE_EQ(q.FieldByName("TIME_CLEAR").AsDateTime(), mav::EncodeDateTime(2007, 3, 15, 13, 20, 5, 0));
    EXPECT_EQ(q.FieldIndex("NUMBER_MISSING_DAY") >= 0, options.missingDayColumns);
  }
}

// A dialect-1 statement: double quotes delimit strings, not identifiers.
TEST(OldDatabaseTest, DialectOneStatements) {
  OldStorage old;
  old.Exec("INSERT INTO CONFIG_READ (LA, TYPE_ARC, INSTN, NARC, PERIOD_READ) VALUES (1, 2, 3, 4, \"пер_1мин\")");
  old.Detach();
  mav::db::Database db;
  db.Attach(old.Name(), OldStorage::Params());
  mav::db::Transaction tr(db);
  tr.Start(mav::db::trRead);
  mav::db::Query q(tr);
  q.Prepare("SELECT PERIOD_READ FROM CONFIG_READ WHERE PERIOD_READ = \"" + mav::cp1251::FromUtf8("пер_1мин") + "\"",
            false);
  q.Execute();
  ASSERT_TRUE(q.Fetch());
  EXPECT_EQ(mavArc::OldText(q.Fields(0)), "пер_1мин");
}

// The connection parameters of the real run: SA, dialect 1, NONE; the password is a setting.
TEST(OldDatabaseTest, OldStorageConnectParams) {
  const mav::db::ConnectParams params = mavArc::OldStorageConnectParams();
  EXPECT_EQ(params.user, "SA");
  EXPECT_EQ(params.dialect, 1);
  EXPECT_EQ(params.charset, "NONE");
  EXPECT_EQ(params.password, mav::SaPassword());
  setenv("MAV_SA_PASSWORD", "x", 1);
  EXPECT_EQ(mavArc::OldStorageConnectParams().password, "x");
  unsetenv("MAV_SA_PASSWORD");
}

}  // namespace
