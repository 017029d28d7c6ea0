// The mediator script and the conversion scripts.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "fb_test_db.h"

using namespace mavtest;

namespace {

// System tables pad their names with blanks, which would spoil comparison with plain literals.
// NULL becomes an empty string.
std::string Trim(const Value& v) {
  std::string s = v.value_or("");
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Takes the first column only; a set makes the server's row order irrelevant.
std::set<std::string> Names(Attachment& db, const std::string& sql) {
  std::set<std::string> names;
  for (const auto& r : db.Exec(sql)) names.insert(Trim(r[0]));
  return names;
}

// "6.16" gives "mavArcScriptStorageConv6.16.sql".
std::string Conversion(const char* version) { return std::string("mavArcScriptStorageConv") + version + ".sql"; }

}  // namespace

TEST(MediatorScript, CreatesTheFileProceduresAndTheLogOnly) {
  TestStorage mediator("mavArcScriptMediator.sql", "mavArcMediator.gdb");
  Attachment& db = mediator.db();
  // Whole sets are compared, so an unexpected extra object fails the test just as a missing one
  // does.
  EXPECT_EQ(Names(db, "SELECT RDB$PROCEDURE_NAME FROM RDB$PROCEDURES"),
            (std::set<std::string>{"mavGetListFiles", "mavPackFile", "mavUnpackFile", "mavCreateDirectory",
                                   "mavLogMessages_I"}));
  EXPECT_EQ(Names(db, "SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0"),
            (std::set<std::string>{"mavLogMessages"}));
  EXPECT_EQ(Names(db, "SELECT RDB$FUNCTION_NAME FROM RDB$FUNCTIONS WHERE RDB$SYSTEM_FLAG = 0"),
            (std::set<std::string>{"mav$UdfGetListFiles", "mav$UdfPackFile", "mav$UdfUnpackFile",
                                   "mav$UdfCreateDirectory"}));
  EXPECT_EQ(Trim(db.Exec("SELECT RDB$CHARACTER_SET_NAME FROM RDB$DATABASE")[0][0]), "WIN1251");

  // The Cyrillic text is sent as UTF-8 to a WIN1251 database, so the call also needs the
  // conversion between them to work.
  db.Exec("EXECUTE PROCEDURE \"mavLogMessages_I\"(?, ?, ?, ?)",
          {"2009-03-25 10:00:00", "Ошибка копирования", "TmavArcIBStorage", "1"});
  EXPECT_EQ(db.Exec("SELECT \"Source\", \"IsError\" FROM \"mavLogMessages\""), (std::vector<Row>{{"TmavArcIBStorage", "1"}}));
  // The server's function library refuses a path outside the roots its setting allows.
  EXPECT_EQ(db.Exec("EXECUTE PROCEDURE \"mavPackFile\"(?)", {"/tmp/25_03_09.gdb"}), (std::vector<Row>{{"0"}}));
}

TEST(ConversionScripts, HooksRunTwiceAndLeaveVersionAndSchemaAlone) {
  TestStorage storage;
  Attachment& db = storage.db();
  // One total of procedures, relations and triggers, taken before and after the scripts.
  const auto schema = [&db] {
    return db.Exec("SELECT (SELECT COUNT(*) FROM RDB$PROCEDURES) + (SELECT COUNT(*) FROM RDB$RELATIONS) + "
                   "(SELECT COUNT(*) FROM RDB$TRIGGERS) FROM RDB$DATABASE")[0][0];
  };
  const Value before = schema();
  // The second round runs both scripts over a storage they have already processed.
  for (int round = 0; round < 2; ++round) {
    for (const char* version : {"6.16", "6.17"}) {
      const ScriptRun run = RunIsql(storage.database(), ScriptPath(Conversion(version)));
      EXPECT_EQ(run.exitCode, 0) << version << ": " << run.output;
    }
  }
  // The stored version is still the one the storage script wrote, although the scripts bear later
  // numbers.
  EXPECT_EQ(db.Exec("SELECT * FROM \"mavConfigStorage_S\"(1)")[0][0], "6.15");
  EXPECT_EQ(schema(), before);
}

TEST(ConversionScripts, OlderFormatsAreRefusedWithoutChange) {
  TestStorage storage;
  Attachment& db = storage.db();
  // The last entry equals the storage's own version, so converting to the current format has to be
  // refused as well.
  const char* versions[] = {"6.06", "6.07", "6.08", "6.09", "6.10", "6.11", "6.12", "6.13", "6.14", "6.15"};
  for (const char* version : versions) {
    SCOPED_TRACE(version);
    const ScriptRun run = RunIsql(storage.database(), ScriptPath(Conversion(version)));
    // The refusal must reach the exit code, not only the printed text.
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.output.find("не поддерживается"), std::string::npos) << run.output;
    // The message has to name the script's own target: output of the 6.07 script that mentioned
    // only 6.06 would fail here.
    EXPECT_NE(run.output.find(std::string("в формат ") + version), std::string::npos) << run.output;
  }
  // Read once after all ten runs, so a change made by one of them would still show unless a later
  // run undid it.
  EXPECT_EQ(db.Exec("SELECT * FROM \"mavConfigStorage_S\"(1)")[0][0], "6.15");
}
