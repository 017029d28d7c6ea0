// The books' procedures: "_IU" round-trips through "_S", keeps the Id of an existing row, and the
// book's event is posted only on a committed real change.
#include <gtest/gtest.h>

#include "fb_test_db.h"

using namespace mavtest;

namespace {

// A count of zero for a book's event could also mean that nothing was delivered yet. The tests
// therefore commit a call to "mavSetEventModifiedTables" after the step under test and collect up
// to this event, so a zero for the book stands beside an event that did come through.
constexpr char kSentinel[] = "mavMODIFIED_ListTables";

// One row of the table below, filled by position, so the field order and the order of the braces
// in Cases() must change together. All inputs and results are text, numbers included.
struct UpsertCase {
  const char* book;   // "_IU" and "_S" are appended
  // Spelled out because it does not follow from the book's name: "mavEventRefStates" posts the
  // event of "mavEventStates", and "mavReadConfigExtPar" that of "mavReadConfigExt".
  const char* event;
  // Creates the parent rows that a child book refers to. All cases share one database, so the
  // explicit Ids here must not collide with rows left by earlier cases.
  std::vector<std::string> setup;            // plain statements run first
  // Their number also decides how many placeholders the call gets.
  std::vector<Value> values;                 // "_IU" inputs
  // Must have as many entries as values, since both go through the same statement text. The key
  // may differ in the case of Latin letters: "Pump1.P" and "PUMP1.p" reach one parameter.
  std::vector<Value> changed;                // another call on the same key; empty: none
  std::vector<Value> selectArgs;             // "_S" inputs
  // Only the listed columns are compared; the others may hold anything.
  std::vector<std::pair<std::string, Value>> expected;  // "_S" columns after the first call
  // Not read when changed is empty.
  std::pair<std::string, Value> afterChange;            // one "_S" column after the changed call
};

// Built on the first call and kept for the whole run. For the archive books the key is not the
// name: the periodic case repeats 1, 1, 1 for type, period type and period while the name, size
// and other settings differ, and still expects the same row. For "mavTaskBook" the changed call
// only alters letter case, and the name first stored is expected to stay.
const std::vector<UpsertCase>& Cases() {
  static const std::vector<UpsertCase> cases = {
      {"mavConfigStorage", "mavMODIFIED_ConfigStorage", {}, {"1000", "Текст"}, {"1000", "Другой"}, {"1000"},
       {{"Data", "Текст"}}, {"Data", "Другой"}},
      {"mavTaskBook", "mavMODIFIED_TaskBook", {}, {"Task АСКУЭ"}, {"TASK АСКУЭ"}, {},
       {{"Name_Out", "Task АСКУЭ"}}, {"Name_Out", "Task АСКУЭ"}},
      {"mavParBook", "mavMODIFIED_ParBook", {},
       {"Давление", "Pump1.P", "1", "0", "10.5", "-2.5", "0", "МПа"},
       {"Давление на входе", "PUMP1.p", "1", "0", "10.5", "-2.5", "1", "МПа"}, {},
       {{"Name_Out", "Давление"}, {"Code_Out", "Pump1.P"}, {"IdTaskBook_Out", "1"}, {"IdEventStates_Out", "0"},
        {"MaxValue_Out", "10.5"}, {"MinValue_Out", "-2.5"}, {"DeleteRecord_Out", "0"}, {"Unit_Out", "МПа"}},
       {"Name_Out", "Давление на входе"}},
      {"mavEventStates", "mavMODIFIED_ListEventStates", {}, {"1001", "Насосы"}, {"1001", "Насосы 2"}, {},
       {{"Name_Out", "Насосы"}}, {"Name_Out", "Насосы 2"}},
      {"mavEventRefStates", "mavMODIFIED_ListEventStates",
       {"INSERT INTO \"mavEventStates\" (\"Id\", \"Name\") VALUES (7, 'g')"}, {"7", "Вкл", "1"},
       {"7", "Включено", "1"}, {"7"}, {{"Value_Out", "1"}, {"RefName_Out", "Вкл"}}, {"RefName_Out", "Включено"}},
      {"mavCategoryLogOGBook", "mavMODIFIED_mavCategoryLogOGBook", {}, {"3", "Авария"}, {"3", "Авария!"}, {},
       {{"CategoryValue_Out", "3"}, {"CategoryName_Out", "Авария"}}, {"CategoryName_Out", "Авария!"}},
      {"mavReadConfigStd", "mavMODIFIED_ReadConfigStd", {}, {"1", "3", "0", "1", "00:01", "0", "1"},
       {"1", "3", "0", "1", "00:05", "0", "1"}, {},
       {{"La_Out", "1"}, {"IdTypeArc_Out", "3"}, {"NArc_Out", "1"}, {"PeriodRead_Out", "00:01"}, {"Active_Out", "1"}},
       {"PeriodRead_Out", "00:05"}},
      {"mavReadConfigExt", "mavMODIFIED_ReadConfigExt", {}, {"2", "1", "0", "3", "1", "2", "15", "01:00", "0", "1"},
       {"2", "1", "0", "3", "1", "2", "30", "01:00", "0", "1"}, {},
       {{"NDevice_Out", "3"}, {"IdTypePeriod_Out", "2"}, {"Period_Out", "15"}}, {"Period_Out", "30"}},
      {"mavReadConfigExt2", "mavMODIFIED_ReadConfigExt2", {}, {"2", "1", "0", "3", "1", "0", "15", "01:00", "0", "1"},
       {"2", "1", "0", "3", "1", "0", "15", "01:00", "0", "0"}, {},
       {{"IdTypePeriod_Out", "0"}, {"Active_Out", "1"}}, {"Active_Out", "0"}},
      {"mavReadConfigExtPar", "mavMODIFIED_ReadConfigExt",
       {"INSERT INTO \"mavReadConfigExt\" (\"Id\", \"La\") VALUES (40, 9)"}, {"40", "17"}, {}, {"40"},
       {{"NPar_Out", "17"}}, {}},
      {"mavReadConfigExt2Par", "mavMODIFIED_ReadConfigExt2",
       {"INSERT INTO \"mavReadConfigExt2\" (\"Id\", \"La\") VALUES (41, 9)"}, {"41", "18"}, {}, {"41"},
       {{"NPar_Out", "18"}}, {}},
      {"mavReadConfigStg", "mavMODIFIED_ReadConfigStg", {}, {"5", "Cnt", "P1_"}, {"5", "CNT", "P2_"}, {},
       {{"La_Out", "5"}, {"Alias_Out", "Cnt"}, {"PrefixNamePar_Out", "P1_"}}, {"PrefixNamePar_Out", "P2_"}},
      {"mavReadConfigStgArc", "mavMODIFIED_ReadConfigStg",
       {"INSERT INTO \"mavReadConfigStg\" (\"Id\", \"La\", \"Alias\") VALUES (60, 1, 'a')"},
       {"60", "3", "1", "1", "00:01", "1"}, {"60", "3", "1", "1", "00:01", "0"}, {"60"},
       {{"IdTypeArc_Out", "3"}, {"PeriodRead_Out", "00:01"}, {"Active_Out", "1"}}, {"Active_Out", "0"}},
      {"mavReadConfigStgPar", "mavMODIFIED_ReadConfigStg",
       {"INSERT INTO \"mavReadConfigStg\" (\"Id\", \"La\", \"Alias\") VALUES (61, 2, 'b')",
        "INSERT INTO \"mavReadConfigStgArc\" (\"Id\", \"IdReadConfigStg\") VALUES (62, 61)"},
       {"62", "Pump1.P", "1"}, {}, {"62"}, {{"Code_Out", "Pump1.P"}, {"IdTaskBook_Out", "1"}}, {}},
      {"mavReadLastStd", "mavMODIFIED_ReadLastStd",
       {"INSERT INTO \"mavReadConfigStd\" (\"Id\", \"La\") VALUES (70, 9)"}, {"70", "100", "5", "200", "1", "1"},
       {"70", "100", "6", "200", "1", "1"}, {},
       {{"IdReadConfigStd_Out", "70"}, {"TimeCreate_Out", "100"}, {"NextKey_Out", "5"}, {"LastRecordTime_Out", "200"}},
       {"NextKey_Out", "6"}},
      {"mavReadLastExt", "mavMODIFIED_ReadLastExt",
       {"INSERT INTO \"mavReadConfigExt\" (\"Id\", \"La\") VALUES (71, 9)"}, {"71", "2009-03-25 10:00:00"},
       {"71", "2009-03-25 11:00:00"}, {}, {{"IdReadConfigExt_Out", "71"}}, {"IdReadConfigExt_Out", "71"}},
      {"mavReadLastExt2", "mavMODIFIED_ReadLastExt2",
       {"INSERT INTO \"mavReadConfigExt2\" (\"Id\", \"La\") VALUES (72, 9)"}, {"72", "3", "2009-03-25 10:00:00"},
       {"72", "4", "2009-03-25 10:00:00"}, {}, {{"NextKey_Out", "3"}}, {"NextKey_Out", "4"}},
      {"mavReadLastStg", "mavMODIFIED_ReadLastStg",
       {"INSERT INTO \"mavReadConfigStg\" (\"Id\", \"La\", \"Alias\") VALUES (73, 3, 'c')",
        "INSERT INTO \"mavReadConfigStgArc\" (\"Id\", \"IdReadConfigStg\") VALUES (74, 73)",
        "INSERT INTO \"mavReadConfigStgPar\" (\"Id\", \"IdReadConfigStgArc\", \"Code\") VALUES (75, 74, 'x')"},
       {"75", "2009-03-25 10:00:00"}, {"75", "2009-03-26 10:00:00"}, {}, {{"IdReadConfigStgPar_Out", "75"}},
       {"IdReadConfigStgPar_Out", "75"}},
      {"mavPeriodicArcBook", "mavMODIFIED_PeriodicArcBook", {},
       {"Аналоги 1 с", "1", "1", "1", "4096", "30", "0", "5", "dd.mm.yyyy", "300", "0", "0", "1"},
       {"Аналоги, 1 с", "1", "1", "1", "8192", "0", "1", "5", "", "60", "1", "1", "2"}, {},
       {{"Name_Out", "Аналоги 1 с"}, {"IdTypeArc_Out", "1"}, {"IdTypePeriod_Out", "1"}, {"Period_Out", "1"},
        {"SizeDataField_Out", "4096"}, {"IntervalFlushBuffers_Out", "300"}, {"PeriodStorage_Out", "30"},
        {"DeleteRecord_Out", "0"}, {"NumberMissingDay_Out", "5"}, {"DateTimeFormat_Out", "dd.mm.yyyy"},
        {"Reserve_Out", "0"}, {"AsyncWrite_Out", "0"}, {"IdTypePeriodRsrv_Out", "1"}},
       {"Name_Out", "Аналоги, 1 с"}},
      {"mavNoPeriodicArcBook", "mavMODIFIED_NoPeriodicArcBook", {},
       {"Журнал", "6", "30", "0", "5", "", "0", "0", "1"}, {"Оперативный журнал", "6", "0", "1", "7", "x", "1", "1", "3"},
       {}, {{"Name_Out", "Журнал"}, {"IdTypeArc_Out", "6"}, {"PeriodStorage_Out", "30"}, {"NumberMissingDay_Out", "5"}},
       {"Name_Out", "Оперативный журнал"}},
  };
  return cases;
}

// The comma precedes every mark but the first, so 3 gives "?, ?, ?" and 0 gives an empty string.
std::string Placeholders(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += i ? ", ?" : "?";
  return s;
}

// The marks are counted from values even when the caller binds changed. Two values for
// "mavEventStates" give EXECUTE PROCEDURE "mavEventStates_IU"(?, ?). The quotes keep the mixed
// case of the name, which Firebird would otherwise fold to upper case.
std::string Upsert(const UpsertCase& c) {
  return "EXECUTE PROCEDURE \"" + std::string(c.book) + "_IU\"(" + Placeholders(c.values.size()) + ")";
}

// The "_S" row of the given Id (or the only row when there is no "Id_Out").
std::map<std::string, Value> SelectRow(Attachment& db, const UpsertCase& c, const Value& id) {
  // With no inputs the parentheses are left out altogether instead of being written empty.
  const auto rows = db.Exec("SELECT * FROM \"" + std::string(c.book) + "_S\"" +
                                (c.selectArgs.empty() ? "" : "(" + Placeholders(c.selectArgs.size()) + ")"),
                            c.selectArgs);
  // Taken straight after the query it must describe, before another statement runs on the same
  // attachment.
  const auto columns = db.lastColumns;
  for (const auto& r : rows) {
    std::map<std::string, Value> row;
    for (size_t i = 0; i < columns.size(); ++i) row[columns[i]] = r[i];
    // The count test has to come first: operator[] on a row without "Id_Out" would add an empty
    // one, and the comparison would then reject the row. Without that column the first row
    // returned is taken, so such a book must be narrowed by selectArgs or hold a single row.
    if (!row.count("Id_Out") || row["Id_Out"] == id) return row;
  }
  // An empty map means that no row matched; the caller checks for it before reading columns.
  return {};
}

// Provokes the kSentinel event. Firebird delivers posted events only on commit, so the Commit is
// what releases it. Call it after the step under test has committed or rolled back; otherwise the
// sentinel could arrive ahead of the event it is meant to follow.
void NotifyModifiedTables(Attachment& db) {
  Transaction tr(db, TxKind::Read);
  tr.Query("EXECUTE PROCEDURE \"mavSetEventModifiedTables\"");
  tr.Commit();
}

}  // namespace

// Each case goes through a first write, an identical write, a changed write and a rolled-back
// write, in that order, because every step relies on the row the previous one left. The database
// is shared by all cases.
TEST(BookProcedures, UpsertsRoundTripAndPostOnlyOnRealChange) {
  TestStorage storage;
  Attachment& db = storage.db();
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.book);
    // Runs before the listener exists. The parent row of a child book can post the very event
    // under test, as an insert into "mavReadConfigExt" may for "mavReadConfigExtPar", and that
    // must not pass for the procedure's own event.
    for (const auto& sql : c.setup) db.Exec(sql);
    EventListener events(storage.database(), {c.event, kSentinel});

    const Value id = db.Exec(Upsert(c), c.values).at(0).at(0);
    // A failed ASSERT leaves the whole test, so the remaining books are then not tried; the EXPECT
    // checks let the loop go on.
    ASSERT_TRUE(id.has_value());
    // This also uses up the event of the first write. The zero expected after the repeat depends
    // on each Collect counting afresh.
    EXPECT_GT(events.Collect(c.event)[c.event], 0u);
    auto row = SelectRow(db, c, id);
    ASSERT_FALSE(row.empty());
    // A column missing from the result yields an empty Value through operator[], so a misspelled
    // or dropped column shows up as a mismatch under its name.
    for (const auto& [column, value] : c.expected) EXPECT_EQ(row[column], value) << column;

    // The same values again: the same row, and nobody is woken.
    EXPECT_EQ(db.Exec(Upsert(c), c.values).at(0).at(0), id);
    NotifyModifiedTables(db);
    auto counts = events.Collect(kSentinel);
    EXPECT_EQ(counts[c.event], 0u);
    // Without this check the zero above would also pass when no event reached the listener at all.
    EXPECT_GT(counts[kSentinel], 0u);

    if (!c.changed.empty()) {
      // The same Id proves that the changed values reached the existing row and did not add a
      // second one.
      EXPECT_EQ(db.Exec(Upsert(c), c.changed).at(0).at(0), id);
      NotifyModifiedTables(db);
      counts = events.Collect(kSentinel);
      // The second spelling of the task's name leaves the stored row as it was, so there is no
      // real change to announce.
      if (std::string(c.book) != "mavTaskBook") {
        EXPECT_GT(counts[c.event], 0u);
      }
      row = SelectRow(db, c, id);
      // For "mavReadLastExt" and "mavReadLastStg" this column is the parent's Id, the same before
      // and after; there the event count above is what shows the change.
      EXPECT_EQ(row[c.afterChange.first], c.afterChange.second);
    }

    // A rolled-back change posts nothing.
    if (!c.changed.empty() && std::string(c.book) != "mavTaskBook") {
      Transaction tr(db);
      // The original values are used on purpose. The row now holds the changed ones, so this call
      // does alter it before the rollback; binding changed again would be a no-op and prove
      // nothing. That is also why cases without a changed call, and the task book, are skipped.
      tr.Query(Upsert(c), c.values);
      tr.Rollback();
      NotifyModifiedTables(db);
      EXPECT_EQ(events.Collect(kSentinel)[c.event], 0u);
    }
  }
}

// A parameter's identity is its task together with its code, and only the Latin letters of the
// code ignore case.
TEST(BookProcedures, ParametersMatchByTaskAndLatinFoldedCode) {
  TestStorage storage;
  Attachment& db = storage.db();
  // Varies just the code and the task and returns the row's Id, so equal results mean the same
  // parameter. The Id is dereferenced unchecked and must not be null.
  auto add = [&db](const std::string& code, const std::string& task) {
    return *db.Exec("EXECUTE PROCEDURE \"mavParBook_IU\"(?, ?, ?, ?, ?, ?, ?, ?)",
                    {"n", code, task, "0", "0", "0", "0", ""})
                .at(0)
                .at(0);
  };
  const std::string latin = add("abc.Д", "1");
  EXPECT_EQ(add("ABC.Д", "1"), latin);
  EXPECT_NE(add("abc.д", "1"), latin);  // Cyrillic letters keep their case
  EXPECT_NE(add("abc.Д", "3"), latin);  // another task
  // The upper-case call found the row but did not overwrite its code.
  EXPECT_EQ(*db.Exec("SELECT \"Code\" FROM \"mavParBook\" WHERE \"Id\" = ?", {latin}).at(0).at(0), "abc.Д");

  // Marking and sweeping as the book does in plain SQL; view references go with the parameter.
  db.Exec("INSERT INTO \"mavViewGroups\" (\"Id\", \"Name\") VALUES (1, 'g')");
  // A zero as the first input asks for a new reference; an existing Id there would update that
  // one.
  db.Exec("EXECUTE PROCEDURE \"mavViewRefParGroup_IU\"(0, 1, ?, 255, 1)", {latin});
  db.Exec("EXECUTE PROCEDURE \"mavParBook_U_MarkDelete_One\"(?)", {latin});
  EXPECT_EQ(*db.Exec("SELECT \"DeleteRecord\" FROM \"mavParBook\" WHERE \"Id\" = ?", {latin}).at(0).at(0), "1");
  // Three parameters exist by now: "abc.Д" and "abc.д" under task 1 and "abc.Д" under task 3. The
  // first is already marked, and this marks the third.
  db.Exec("update \"mavParBook\" set \"DeleteRecord\" = 1 where (\"IdTaskBook\" = 3 and \"DeleteRecord\" = 0)");
  db.Exec("DELETE FROM \"mavParBook\" WHERE \"DeleteRecord\"=1");
  // The survivor is "abc.д" of task 1, which neither step marked.
  EXPECT_EQ(*db.Exec("SELECT COUNT(*) FROM \"mavParBook\"").at(0).at(0), "1");
  EXPECT_EQ(*db.Exec("SELECT COUNT(*) FROM \"mavViewRefParGroup\"").at(0).at(0), "0");
}

// The blocks build on each other: the parameter added to prove that a used task stays is the one
// later moved between decoding groups and put into a view group.
TEST(BookProcedures, TasksGroupsViewsAndArchivesFollowTheirRules) {
  TestStorage storage;
  Attachment& db = storage.db();
  // Returns the first column of the first row and throws when there is none, so a statement that
  // yields nothing fails the test.
  auto one = [&db](const std::string& sql, const std::vector<Value>& p = {}) { return db.Exec(sql, p).at(0).at(0); };

  // Tasks: found by Latin-folded name; the seeded ones and used ones stay.
  const Value task = one("EXECUTE PROCEDURE \"mavTaskBook_IU\"(?)", {"Model2"});
  // The exact Id is expected, so this must remain the first task added to a fresh storage.
  EXPECT_EQ(task, "6");
  EXPECT_EQ(one("EXECUTE PROCEDURE \"mavTaskBook_IU\"(?)", {"MODEL2"}), task);
  // Finds a seeded task through the lower-case spelling instead of adding a new one.
  EXPECT_EQ(one("EXECUTE PROCEDURE \"mavTaskBook_IU\"(?)", {"cnfg"}), "1");
  for (const char* seeded : {"1", "2", "3"}) EXPECT_THROW(db.Exec("EXECUTE PROCEDURE \"mavTaskBook_D\"(?)", {seeded}), FbError);
  db.Exec("EXECUTE PROCEDURE \"mavParBook_IU\"(?, ?, ?, ?, ?, ?, ?, ?)", {"n", "c", task, "0", "0", "0", "0", ""});
  // The parameter written just before refers to this task, which is what blocks the delete.
  EXPECT_THROW(db.Exec("EXECUTE PROCEDURE \"mavTaskBook_D\"(?)", {task}), FbError);

  // Decoding groups: explicit Ids kept, new ones step past them, names matched, never group 0.
  EXPECT_EQ(one("EXECUTE PROCEDURE \"mavEventStates_IU\"(?, ?)", {"1", "Первая"}), "1");
  // A zero Id means "find by name, else number it": group 1 is taken, so this one gets 2, and the
  // same name again returns 2.
  EXPECT_EQ(one("EXECUTE PROCEDURE \"mavEventStates_IU\"(?, ?)", {"0", "Вторая"}), "2");
  EXPECT_EQ(one("EXECUTE PROCEDURE \"mavEventStates_IU\"(?, ?)", {"0", "Вторая"}), "2");
  // An empty name matches neither existing group and gets a row of its own, the next Id being 3.
  EXPECT_EQ(one("EXECUTE PROCEDURE \"mavEventStates_IU\"(?, ?)", {"0", ""}), "3");
  db.Exec("EXECUTE PROCEDURE \"mavEventRefStates_IU\"(2, 'Откл', 0)");
  db.Exec("UPDATE \"mavParBook\" SET \"IdEventStates\" = 2");
  EXPECT_THROW(db.Exec("EXECUTE PROCEDURE \"mavEventStates_D_ALL\"(0)"), FbError);
  // Besides the group, its value names go and the parameters that used it fall back to group 0, as
  // the next two checks show. Group 0 is the value they fall back to, and deleting it is refused.
  db.Exec("EXECUTE PROCEDURE \"mavEventStates_D_ALL\"(2)");
  EXPECT_EQ(one("SELECT COUNT(*) FROM \"mavEventRefStates\""), "0");
  EXPECT_EQ(one("SELECT DISTINCT \"IdEventStates\" FROM \"mavParBook\""), "0");

  // View groups: always positive Ids; rename and reorder with the Id last; references cascade.
  const Value group = one("EXECUTE PROCEDURE \"mavViewGroups_IU\"(?, ?, ?, ?)", {"-3", "Новая", "77", "0"});
  EXPECT_GT(std::stoi(*group), 0);
  db.Exec("EXECUTE PROCEDURE \"mavViewGroups_UR\"(?, ?, ?)", {"Переименована", "4", group});
  // 77 was written by "_IU" and has to outlive the rename, which passes only name, order and Id.
  EXPECT_EQ(db.Exec("SELECT \"Name\", \"IndexOrder\", \"IdParBookMain\" FROM \"mavViewGroups\"").at(0),
            (Row{"Переименована", "4", "77"}));
  const Value par = one("SELECT \"Id\" FROM \"mavParBook\"");
  const Value ref = one("EXECUTE PROCEDURE \"mavViewRefParGroup_IU\"(0, ?, ?, 255, 1)", {group, par});
  // With an existing Id the reference is updated in place, here to colour 0 and order 2.
  EXPECT_EQ(one("EXECUTE PROCEDURE \"mavViewRefParGroup_IU\"(?, ?, ?, 0, 2)", {ref, group, par}), ref);
  db.Exec("EXECUTE PROCEDURE \"mavViewGroups_D\"(?)", {group});
  EXPECT_EQ(one("SELECT COUNT(*) FROM \"mavViewRefParGroup\""), "0");

  // Archive books: an existing archive keeps its settings; absurd blob sizes are refused.
  const std::vector<Value> archive = {"A", "1", "2", "15", "4096", "30", "0", "5", "", "300", "0", "0", "1"};
  const Value arc = one("EXECUTE PROCEDURE \"mavPeriodicArcBook_IU\"(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", archive);
  // Set by plain SQL to values that differ from the next call's 0 and 3, so an overwrite by the
  // procedure would be noticed.
  db.Exec("UPDATE \"mavPeriodicArcBook\" SET \"Reserve\" = 1, \"IdTypePeriodRsrv\" = 2 WHERE \"Id\" = ?", {arc});
  // Type 1, period type 2 and period 15 are repeated, so the same archive is found despite the new
  // name.
  EXPECT_EQ(one("EXECUTE PROCEDURE \"mavPeriodicArcBook_IU\"(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {"B", "1", "2", "15", "8192", "0", "1", "3", "x", "60", "0", "1", "3"}),
            arc);
  // Of the second call only the name "B" and the delete mark 1 arrive. Size 4096, storage 30,
  // reserve 1 and reserve period type 2 stay, although 8192, 0, 0 and 3 were passed.
  EXPECT_EQ(db.Exec("SELECT \"Name\", \"SizeDataField\", \"PeriodStorage\", \"DeleteRecord\", \"Reserve\", "
                    "\"IdTypePeriodRsrv\" FROM \"mavPeriodicArcBook\"")
                .at(0),
            (Row{"B", "4096", "30", "1", "1", "2"}));
  // The combination 1, 1, 1 is new here, so a row would have to be created; the blob size of 16 is
  // what gets refused.
  EXPECT_THROW(db.Exec("EXECUTE PROCEDURE \"mavPeriodicArcBook_IU\"(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       {"C", "1", "1", "1", "16", "0", "0", "5", "", "300", "0", "0", "1"}),
               FbError);
  // Archive type 1 is the one used for periodic archives above, while the accepted non-periodic
  // case uses 6.
  EXPECT_THROW(db.Exec("EXECUTE PROCEDURE \"mavNoPeriodicArcBook_IU\"(?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       {"X", "1", "0", "0", "5", "", "0", "0", "1"}),
               FbError);
}

TEST(BookProcedures, ReadConfigurationsMarksAndReserveMarks) {
  TestStorage storage;
  Attachment& db = storage.db();
  auto one = [&db](const std::string& sql, const std::vector<Value>& p = {}) { return db.Exec(sql, p).at(0).at(0); };
  // Only the first input varies, so the two configurations differ in nothing but "La".
  const std::string iu = "EXECUTE PROCEDURE \"mavReadConfigStd_IU\"(?, 3, 0, 1, '00:01', 0, 1)";
  const Value keep = one(iu, {"1"});
  one(iu, {"2"});
  // Gives the kept configuration a next key of 5 and a last record time of 2, which the later
  // steps move and then remove.
  db.Exec("EXECUTE PROCEDURE \"mavReadLastStd_IU\"(?, 1, 5, 2, 1, 1)", {keep});

  // Mark all, write the kept one again, delete the marked: the rest goes, and an unchanged
  // survivor alone would have posted nothing.
  EventListener events(storage.database(), {"mavMODIFIED_ReadConfigStd", kSentinel});
  {
    Transaction tr(db);
    // Mark, rewrite and delete share one transaction, so others never see the half-marked state.
    // Both configurations are written back here, so the delete finds nothing marked and the book
    // ends as it began.
    tr.Query("EXECUTE PROCEDURE \"mavReadConfigStd_U_MarkDelete\"");
    tr.Query(iu, {"1"});
    tr.Query(iu, {"2"});
    tr.Query("EXECUTE PROCEDURE \"mavReadConfigStd_D_MarkDelete\"");
    tr.Commit();
  }
  NotifyModifiedTables(db);
  EXPECT_EQ(events.Collect(kSentinel)["mavMODIFIED_ReadConfigStd"], 0u);
  {
    Transaction tr(db);
    tr.Query("EXECUTE PROCEDURE \"mavReadConfigStd_U_MarkDelete\"");
    tr.Query(iu, {"1"});
    // Configuration 2 was marked and not written again, so it is the one removed.
    tr.Query("EXECUTE PROCEDURE \"mavReadConfigStd_D_MarkDelete\"");
    tr.Commit();
  }
  // No sentinel is needed when the book's own event is expected.
  EXPECT_GT(events.Collect("mavMODIFIED_ReadConfigStd")["mavMODIFIED_ReadConfigStd"], 0u);
  // The survivor keeps its Id. A delete and fresh insert would give it another and lose the
  // last-read record attached to it.
  EXPECT_EQ(db.Exec("SELECT \"Id_Out\" FROM \"mavReadConfigStd_S\""), (std::vector<Row>{{keep}}));
  db.Exec("EXECUTE PROCEDURE \"mavReadConfigStd_U_Active\"(?, 0)", {keep});
  EXPECT_EQ(one("SELECT \"Active_Out\" FROM \"mavReadConfigStd_S\""), "0");

  // Moving the last record time forgets the next key.
  db.Exec("EXECUTE PROCEDURE \"mavReadLastStd_U_LastRecordTime\"(?, 99)", {keep});
  // The time goes from 2 to 99 and the key from 5 to -1.
  EXPECT_EQ(db.Exec("SELECT \"NextKey_Out\", \"LastRecordTime_Out\" FROM \"mavReadLastStd_S\""),
            (std::vector<Row>{{"-1", "99"}}));
  // Marks go with their configuration.
  db.Exec("EXECUTE PROCEDURE \"mavReadConfigStd_D_ALL\"");
  EXPECT_TRUE(db.Exec("SELECT * FROM \"mavReadLastStd_S\"").empty());

  // Reserve marks: one per day; "_D" keeps the given day.
  for (const char* book : {"mavRsrvLastPerArc", "mavRsrvLastNoPerArc"}) {
    SCOPED_TRACE(book);
    const std::string b = book;
    for (const char* day : {"2009-03-24", "2009-03-25", "2009-03-26"})
      db.Exec("EXECUTE PROCEDURE \"" + b + "_IU\"(5, ?, 1)", {day});
    // A second write for the 26th replaces its value 1 with 0 and adds no fourth row.
    db.Exec("EXECUTE PROCEDURE \"" + b + "_IU\"(5, '2009-03-26', 0)");
    db.Exec("EXECUTE PROCEDURE \"" + b + "_IU\"(6, '2009-03-20', 1)");
    // For archive 5 this drops the days before the 25th, so only the 24th goes.
    db.Exec("EXECUTE PROCEDURE \"" + b + "_D\"(5, '2009-03-25')");
    EXPECT_EQ(db.Exec("SELECT * FROM \"" + b + "_S\"(5)"),
              (std::vector<Row>{{"2009-03-25", "1"}, {"2009-03-26", "0"}}));
    db.Exec("EXECUTE PROCEDURE \"" + b + "_D_ALL\"");
    // Archive 6 is read here because the "_D" call above concerned archive 5 only.
    EXPECT_TRUE(db.Exec("SELECT * FROM \"" + b + "_S\"(6)").empty());
  }

  db.Exec("EXECUTE PROCEDURE \"mavLogMessages_I\"(?, ?, ?, ?)", {"2009-03-25 10:00:00", "Сообщение", "TmavArcIBStorage", "0"});
  EXPECT_EQ(one("SELECT COUNT(*) FROM \"mavLogMessages\""), "1");
}

// Here the changes come from plain SQL and from cascading deletes, so the events cannot depend on
// callers going through the "_IU" procedures.
TEST(BookProcedures, DirectEditsAndCascadesPostTheBooksEvents) {
  TestStorage storage;
  Attachment& db = storage.db();
  db.Exec("INSERT INTO \"mavParBook\" (\"Id\", \"Code\") VALUES (100, 'p')");
  db.Exec("INSERT INTO \"mavViewGroups\" (\"Id\", \"Name\") VALUES (1, 'g')");
  db.Exec("INSERT INTO \"mavViewRefParGroup\" (\"Id\", \"IdViewGroups\", \"IdParBook\") VALUES (1, 1, 100)");
  db.Exec("INSERT INTO \"mavPeriodicArcBook\" (\"Id\", \"IdTypeArc\", \"IdTypePeriod\", \"Period\") VALUES (1, 1, 1, 1)");

  // The view-group load: one join issued as SQL.
  const auto groups = db.Exec(
      "SELECT \"mavViewGroups\".\"Id\", \"Name\", \"IdParBookMain\", \"mavViewGroups\".\"IndexOrder\", "
      "\"mavViewRefParGroup\".\"Id\" AS \"Id1\", \"IdViewGroups\", \"IdParBook\", \"Color\", "
      "\"mavViewRefParGroup\".\"IndexOrder\" AS \"IndexOrder1\" FROM \"mavViewRefParGroup\" "
      "RIGHT OUTER JOIN \"mavViewGroups\" ON \"mavViewRefParGroup\".\"IdViewGroups\" = \"mavViewGroups\".\"Id\" "
      "ORDER BY \"mavViewGroups\".\"Id\"");
  // The outer join keeps groups that have no references; with one group and one reference it gives
  // a single row. Index 4 is "Id1", the Id of the reference, aliased because both tables have an
  // "Id".
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0][4], "1");

  // Order matters: the edits share the rows inserted above, and the last one leaves item 5 holding
  // '0' for the final check.
  const std::vector<std::pair<std::string, std::string>> edits = {
      {"INSERT INTO \"mav$CodeError\" (\"Cod\", \"Name\") VALUES (1, 'E')", "mavMODIFIED_CodeError"},
      {"UPDATE \"mav$TypesArcField\" SET \"NameUserType\" = 'Word2' WHERE \"Id\" = 13", "mavMODIFIED_TypesArc"},
      {"UPDATE \"mavPeriodicArcBook\" SET \"Reserve\" = 1, \"IdTypePeriodRsrv\" = 2 WHERE \"Id\" = 1",
       "mavMODIFIED_PeriodicArcBook"},
      {"EXECUTE PROCEDURE \"mavViewGroups_UR\"('h', 2, 1)", "mavMODIFIED_ListViewGroup"},
      // Deleting the parameter removes its view reference: both books hear of it.
      {"DELETE FROM \"mavParBook\" WHERE \"Id\"=100", "mavMODIFIED_ListViewGroup"},
      {"EXECUTE PROCEDURE \"mavConfigStorage_IU\"(5, '0')", "mavMODIFIED_ConfigStorage"},
  };
  for (const auto& [sql, event] : edits) {
    SCOPED_TRACE(sql);
    // A new listener per edit, since "mavMODIFIED_ListViewGroup" is expected twice and the first
    // must not count for the second.
    EventListener events(storage.database(), {event});
    db.Exec(sql);
    EXPECT_GT(events.Collect(event)[event], 0u);
  }
  // Writing the value an item already holds wakes nobody.
  EventListener events(storage.database(), {"mavMODIFIED_ConfigStorage", kSentinel});
  db.Exec("EXECUTE PROCEDURE \"mavConfigStorage_IU\"(5, '0')");
  // The same no-change write without the procedure, so the comparison of old and new data must
  // also hold for direct updates.
  db.Exec("UPDATE \"mavConfigStorage\" SET \"Data\" = '0' WHERE \"Id\" = 5");
  NotifyModifiedTables(db);
  EXPECT_EQ(events.Collect(kSentinel)["mavMODIFIED_ConfigStorage"], 0u);
}
