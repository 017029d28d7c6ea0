// Archive data tables made from the archive types' templates: writable at once, "IdEdit" rising
// across the tables of an archive, data events, and the clearing sequence leaving nothing behind.
#include <gtest/gtest.h>

#include "fb_test_db.h"

using namespace mavtest;

namespace {

std::string FillTemplate(std::string text, const std::vector<std::string>& values) {
  for (const auto& v : values) {
    const auto at = text.find("%s");
    if (at == std::string::npos) break;
    text.replace(at, 2, v);
  }
  return text;
}

std::string BlobColumns(int count) {
  std::string list;
  for (int i = 1; i <= count; ++i) {
    if (i > 1) list += ", ";
    list += "\"Data" + std::to_string(i) + "\" \"mavBlob\"";
  }
  return list;
}

long long Int(const Value& v) { return std::stoll(v.value()); }

long long Count(Attachment& db, const std::string& sql, const std::vector<Value>& params = {}) {
  return Int(db.Exec(sql, params).at(0).at(0));
}

// Objects that still carry a table's name: relations, triggers, indices, procedures.
long long ObjectsOf(Attachment& db, const std::string& table) {
  return Count(db,
               "SELECT (SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING WITH ?) + "
               "(SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME STARTING WITH ?) + "
               "(SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME STARTING WITH ?) + "
               "(SELECT COUNT(*) FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME STARTING WITH ?) "
               "FROM RDB$DATABASE",
               {table, table, table, table});
}

class ArchiveTypeTemplate : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(ArchiveTypeTemplate, MakesWritableDayTablesWithRisingIdEdit) {
  const int type = GetParam();
  TestStorage storage;
  Attachment& db = storage.db();
  const auto typeRow = db.Exec("SELECT FIRST 1 \"NameTable_Out\", \"CreateTableDDL_Out\", \"IsPeriodic_Out\" "
                               "FROM \"mav$TypesArc_S\" WHERE \"Id_Out\" = ?",
                               {std::to_string(type)});
  ASSERT_EQ(typeRow.size(), 1u);
  const std::string nt = *typeRow[0][0];
  const std::string ddl = *typeRow[0][1];
  const bool periodic = *typeRow[0][2] != "0";
  const bool hasInsertProcedure = type >= 3 && type <= 5;
  const std::string day1 = "mavD_" + nt + (periodic ? "_01D25_03_09" : "_25_03_09");
  const std::string day2 = "mavD_" + nt + (periodic ? "_01D26_03_09" : "_26_03_09");

  EventListener events(storage.database(), {"mavMODIFIED_" + nt, "mavDELETE_" + nt, "mavMODIFIED_ListTables"});

  // The archives run the template as one statement, then look for the table.
  for (const auto& table : {day1, day2}) {
    Transaction tr(db);
    tr.Query(FillTemplate(ddl, {table, BlobColumns(3)}));
    tr.Commit();
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?", {table}), 1);
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = ?", {table + "_I"}),
              hasInsertProcedure ? 1 : 0);
  }
  // A second run over an existing table changes nothing and fails nothing.
  db.Exec(FillTemplate(ddl, {day1, BlobColumns(3)}));

  auto write = [&](Transaction& tr, const std::string& table, int par) {
    const std::string id = std::to_string(par);
    if (hasInsertProcedure) {
      tr.Query("EXECUTE PROCEDURE \"" + table + "_I\"(?, ?, ?, ?, ?, ?, ?)",
               {id, "1", "2", "192", "2009-03-25 10:00:00", "2009-03-25 10:00:01", "32768"});
    } else if (type == 6) {
      tr.Query("INSERT INTO \"" + table + "\" (\"Id\", \"DateTime\", \"Kind\", \"Action\", \"Object\", \"Disp\", "
               "\"Comment\", \"Category\", \"OPCName\", \"ObjectId\", \"GroupId\", \"Value\") "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               {id, "2009-03-25 10:00:00", "1", "Пуск", "Насос 1", "Иванов", "", "2", "", "0", "0", "5"});
    } else {
      tr.Query("insert into \"" + table + "\" (\"IdParBook\") values (" + id + ")");
    }
  };
  auto idEdit = [&](const std::string& table, int par) {
    const std::string key = type == 6 ? "\"Id\"" : "\"IdParBook\"";
    return Int(db.Exec("SELECT \"IdEdit\" FROM \"" + table + "\" WHERE " + key + " = ?", {std::to_string(par)})
                   .at(0)
                   .at(0));
  };

  {
    Transaction tr(db);
    write(tr, day1, 1);
    write(tr, day2, 1);
    tr.Commit();
  }
  // Another program writing the table does not stop a late template run: nothing is left to make.
  {
    Attachment other(storage.database());
    Transaction busy(other);
    write(busy, day1, 7);
    db.Exec(FillTemplate(ddl, {day1, BlobColumns(3)}));
    busy.Rollback();
  }
  EXPECT_GT(events.Collect("mavMODIFIED_" + nt)["mavMODIFIED_" + nt], 0u);
  const long long first = idEdit(day1, 1);
  const long long second = idEdit(day2, 1);
  EXPECT_GT(second, first);

  // Every change raises the mark too: the logbook acknowledgement, the periodic blob update.
  {
    Transaction tr(db);
    if (type == 6)
      tr.Query("UPDATE \"" + day1 + "\" SET \"Kvit\" = 1, \"KvitDateTime\" = ?, \"KvitDisp\" = ? WHERE \"Id\" = ?",
               {"2009-03-25 11:00:00", "Петров", "1"});
    else if (periodic)
      tr.Query("update \"" + day1 + "\" set \"Data1\" = NULL where \"IdParBook\" = 1");
    else
      tr.Query("UPDATE \"" + day1 + "\" SET \"Quality\" = 0 WHERE \"IdParBook\" = 1");
    tr.Commit();
  }
  EXPECT_GT(idEdit(day1, 1), second);

  if (type == 6) {
    // Opening a storage adds these columns to today's logbook table; on ours it fails harmlessly.
    EXPECT_THROW(db.Exec("ALTER TABLE \"" + day1 + "\" ADD \"ObjectId\" \"mavInteger\" default 0, ADD \"GroupId\" "
                         "\"mavInteger\" default 0, ADD \"Value\" \"mavInteger\" default -1000"),
                 FbError);
    const auto row = db.Exec("SELECT \"Kvit\", \"ObjectId\", \"GroupId\", \"Value\" FROM \"" + day1 + "\"");
    EXPECT_EQ(row.at(0), (Row{"1", "0", "0", "5"}));
    Transaction tr(db);
    tr.Query("INSERT INTO \"" + day1 + "\" (\"Id\", \"DateTime\") VALUES (2, '2009-03-25 12:00:00')");
    EXPECT_EQ(tr.Query("SELECT \"Kvit\", \"Value\" FROM \"" + day1 + "\" WHERE \"Id\" = 2").at(0), (Row{"0", "-1000"}));
    tr.Commit();
  }

  // The previous day's index, made by the client; a logbook table has no "IdParBook".
  if (type == 6)
    EXPECT_THROW(db.Exec("CREATE INDEX \"" + day1 + "_IDX2\" ON \"" + day1 + "\" (\"IdParBook\")"), FbError);
  else
    db.Exec("CREATE INDEX \"" + day1 + "_IDX2\" ON \"" + day1 + "\" (\"IdParBook\")");

  // The table list changed: announced from a read transaction.
  {
    Transaction tr(db, TxKind::Read);
    tr.Query("EXECUTE PROCEDURE \"mavSetEventModifiedTables\"");
    tr.Commit();
  }
  EXPECT_GT(events.Collect("mavMODIFIED_ListTables")["mavMODIFIED_ListTables"], 0u);

  // Clearing: in one transaction of the attachment that wrote the tables, each statement on its own.
  // It waits: after an UPDATE the server's garbage collector may hold the table for a moment.
  {
    Transaction tr(db, TxKind::WriteWait);
    for (const auto& table : {day1, day2}) {
      if (hasInsertProcedure) tr.Query("DROP PROCEDURE \"" + table + "_I\"");
      tr.Query("DELETE FROM \"" + table + "\"");
      tr.Query("DROP TABLE \"" + table + "\"");
    }
    tr.Commit();
  }
  EXPECT_GT(events.Collect("mavDELETE_" + nt)["mavDELETE_" + nt], 0u);
  EXPECT_EQ(ObjectsOf(db, day1), 0);
  EXPECT_EQ(ObjectsOf(db, day2), 0);
}

INSTANTIATE_TEST_SUITE_P(AllTypes, ArchiveTypeTemplate, ::testing::Values(1, 2, 3, 4, 5, 6));

TEST(DataTableMakers, RefuseNamesAndColumnListsThatAreNotTheirs) {
  TestStorage storage;
  Attachment& db = storage.db();
  const std::vector<std::pair<std::string, std::vector<Value>>> refused = {
      {"EXECUTE PROCEDURE \"mav$CreateTable_A\"(?, ?)", {"mavD_EV_25_03_09\" (x INTEGER); --", "3"}},
      {"EXECUTE PROCEDURE \"mav$CreateTable_A\"(?, ?)", {"mavD_EV_25_03_09'", "3"}},
      {"EXECUTE PROCEDURE \"mav$CreateTable_A\"(?, ?)", {"mavD_EV_25_03_Ж9", "3"}},
      {"EXECUTE PROCEDURE \"mav$CreateTable_A\"(?, ?)", {"mavD_NA_25_03_09", "3"}},   // another type's name
      {"EXECUTE PROCEDURE \"mav$CreateTable_A\"(?, ?)", {"mavd_EV_25_03_09", "3"}},   // case matters
      {"EXECUTE PROCEDURE \"mav$CreateTable_A\"(?, ?)", {"mavD_EV_", "3"}},
      {"EXECUTE PROCEDURE \"mav$CreateTable_A\"(?, ?)", {"mavD_EV_25_03_09_tooooooooo", "3"}},  // no room for suffixes
      {"EXECUTE PROCEDURE \"mav$CreateTable_A\"(?, ?)", {"mavD_OG_25_03_09", "6"}},   // wrong maker
      {"EXECUTE PROCEDURE \"mav$CreateTable_A\"(?, ?)", {std::nullopt, "3"}},
      {"EXECUTE PROCEDURE \"mav$CreateTable_OG\"(?)", {"mavD_EV_25_03_09"}},
      {"EXECUTE PROCEDURE \"mav$CreateTable_P\"(?, ?, ?)", {"mavD_PA_01D25_03_09", "3", BlobColumns(1)}},
      {"EXECUTE PROCEDURE \"mav$CreateTable_P\"(?, ?, ?)", {"mavD_PA_01D25_03_09", "1", ""}},
      {"EXECUTE PROCEDURE \"mav$CreateTable_P\"(?, ?, ?)",
       {"mavD_PA_01D25_03_09", "1", "\"Data1\" \"mavBlob\", \"Data3\" \"mavBlob\""}},
      {"EXECUTE PROCEDURE \"mav$CreateTable_P\"(?, ?, ?)",
       {"mavD_PA_01D25_03_09", "1", "\"Data1\" \"mavBlob\", \"X\" INTEGER, \"Data2\" \"mavBlob\""}},
      {"EXECUTE PROCEDURE \"mav$CreateTable_P\"(?, ?, ?)",
       {"mavD_PA_01D25_03_09", "1", "\"Data1\" \"mavBlob\") ; DROP TABLE \"mavParBook\" --"}},
      {"EXECUTE PROCEDURE \"mav$CreateTable_P\"(?, ?, ?)", {"mavD_PA_01D25_03_09", "1", BlobColumns(2) + ", "}},
  };
  for (const auto& [sql, params] : refused) {
    SCOPED_TRACE(params[0].value_or("NULL") + " / " + params.back().value_or("NULL"));
    EXPECT_THROW(db.Exec(sql, params), FbError);
  }
  EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING WITH 'mavD_'"), 0);
  EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'mavParBook'"), 1);

  // A 1-second analog archive with 4096-byte blobs needs 233 columns.
  db.Exec("EXECUTE PROCEDURE \"mav$CreateTable_P\"(?, ?, ?)", {"mavD_PA_00_00_01S25_03_09", "1", BlobColumns(233)});
  EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = ?",
                  {"mavD_PA_00_00_01S25_03_09"}),
            235);
}
