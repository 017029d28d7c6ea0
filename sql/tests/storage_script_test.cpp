// A new storage holds every procedure, table, generator and seed row the programs rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <utility>

#include "fb_test_db.h"

using namespace mavtest;

namespace {

// Names are kept in mixed case exactly as the storage holds them, because the SQL quotes them and
// the comparisons tell upper from lower case.
struct ProcedureSignature {
  const char* name;
  // An empty list means the procedure takes no inputs, and an empty `out` means it returns no
  // columns. Order counts, as callers pass inputs by position.
  std::vector<std::string> in;
  std::vector<std::string> out;
};

// Every procedure of a storage: name, inputs in call order, output columns in order.
const std::vector<ProcedureSignature>& ExpectedProcedures() {
  // Built on the first call and kept for the whole run, so references into it stay valid. The
  // parameter test looks entries up by name, but the SELECT * test takes entry [2] as
  // `mavParBook_S`: a row inserted above that one breaks it.
  static const std::vector<ProcedureSignature> procedures = {
      {"mavConfigStorage_S", {"Id"}, {"Data"}},
      {"mavConfigStorage_IU", {"Id", "Value"}, {"Id_Out"}},
      {"mavParBook_S", {},
       {"Id_Out", "Name_Out", "Code_Out", "IdTaskBook_Out", "IdEventStates_Out", "MaxValue_Out", "MinValue_Out",
        "DeleteRecord_Out", "Unit_Out"}},
      {"mavParBook_IU",
       {"Name", "Code", "IdTaskBook", "IdEventStates", "MaxValue", "MinValue", "DeleteRecord", "Unit"},
       {"Id_Out"}},
      {"mavParBook_U_MarkDelete_One", {"Id"}, {}},
      {"mavTaskBook_S", {}, {"Id_Out", "Name_Out"}},
      {"mavTaskBook_IU", {"Name"}, {"Id_Out"}},
      {"mavTaskBook_D", {"Id"}, {}},
      {"mav$TypesArc_S", {},
       {"Id_Out", "NameType_Out", "NameTable_Out", "CreateTableDDL_Out", "IsPeriodic_Out", "NameElement_Out",
        "CodeSystemType_Out", "NameUserType_Out", "Size_Out"}},
      {"mavSetEventModifiedTables", {}, {}},
      {"mav$CodeError_S", {}, {"Cod_Out", "Name_Out", "Arg_Out", "Comment_Out"}},
      {"mavEventStates_S", {}, {"Id_Out", "Name_Out"}},
      {"mavEventRefStates_S", {"IdEventStates"}, {"Id_Out", "Value_Out", "RefName_Out"}},
      {"mavEventStates_IU", {"Id", "Name"}, {"Id_Out"}},
      {"mavEventRefStates_IU", {"IdEventStates", "RefName", "Value"}, {"Id_Out"}},
      {"mavEventStates_D_ALL", {"Id"}, {}},
      {"mavCategoryLogOGBook_S", {}, {"Id_Out", "CategoryValue_Out", "CategoryName_Out"}},
      {"mavCategoryLogOGBook_IU", {"CategoryValue", "CategoryName"}, {"Id_Out"}},
      {"mavViewGroups_IU", {"Id", "Name", "IdParBookMain", "IndexOrder"}, {"Id_Out"}},
      {"mavViewGroups_UR", {"Name", "IndexOrder", "Id"}, {}},
      {"mavViewGroups_D", {"Id"}, {}},
      {"mavViewRefParGroup_IU", {"Id", "IdViewGroups", "IdParBook", "Color", "IndexOrder"}, {"Id_Out"}},
      {"mavViewRefParGroup_D", {"IdViewGroups"}, {}},
      {"mavReadConfigStd_S", {},
       {"Id_Out", "La_Out", "IdTypeArc_Out", "InstN_Out", "NArc_Out", "PeriodRead_Out", "ServerClass_Out",
        "Active_Out"}},
      {"mavReadConfigStd_IU", {"La", "IdTypeArc", "InstN", "NArc", "PeriodRead", "ServerClass", "Active"},
       {"Id_Out"}},
      {"mavReadConfigStd_D_ALL", {}, {}},
      {"mavReadConfigStd_U_MarkDelete", {}, {}},
      {"mavReadConfigStd_D_MarkDelete", {}, {}},
      {"mavReadConfigStd_U_Active", {"Id", "Active"}, {}},
      {"mavReadConfigExt_S", {},
       {"Id_Out", "La_Out", "IdTypeArc_Out", "InstN_Out", "NDevice_Out", "NArc_Out", "IdTypePeriod_Out",
        "Period_Out", "PeriodRead_Out", "ServerClass_Out", "Active_Out"}},
      {"mavReadConfigExt_IU",
       {"La", "IdTypeArc", "InstN", "NDevice", "NArc", "IdTypePeriod", "Period", "PeriodRead", "ServerClass",
        "Active"},
       {"Id_Out"}},
      {"mavReadConfigExt_D_ALL", {}, {}},
      {"mavReadConfigExt_U_MarkDelete", {}, {}},
      {"mavReadConfigExt_D_MarkDelete", {}, {}},
      {"mavReadConfigExt_U_Active", {"Id", "Active"}, {}},
      {"mavReadConfigExtPar_S", {"IdReadConfigExt"}, {"Id_Out", "NPar_Out"}},
      {"mavReadConfigExtPar_IU", {"IdReadConfigExt", "NPar"}, {"Id_Out"}},
      {"mavReadConfigExt2_S", {},
       {"Id_Out", "La_Out", "IdTypeArc_Out", "InstN_Out", "NDevice_Out", "NArc_Out", "IdTypePeriod_Out",
        "Period_Out", "PeriodRead_Out", "ServerClass_Out", "Active_Out"}},
      {"mavReadConfigExt2_IU",
       {"La", "IdTypeArc", "InstN", "NDevice", "NArc", "IdTypePeriod", "Period", "PeriodRead", "ServerClass",
        "Active"},
       {"Id_Out"}},
      {"mavReadConfigExt2_D_ALL", {}, {}},
      {"mavReadConfigExt2_U_MarkDelete", {}, {}},
      {"mavReadConfigExt2_D_MarkDelete", {}, {}},
      {"mavReadConfigExt2_U_Active", {"Id", "Active"}, {}},
      {"mavReadConfigExt2Par_S", {"IdReadConfigExt2"}, {"Id_Out", "NPar_Out"}},
      {"mavReadConfigExt2Par_IU", {"IdReadConfigExt2", "NPar"}, {"Id_Out"}},
      {"mavReadConfigStg_S", {}, {"Id_Out", "La_Out", "Alias_Out", "PrefixNamePar_Out"}},
      {"mavReadConfigStg_IU", {"La", "Alias", "PrefixNamePar"}, {"Id_Out"}},
      {"mavReadConfigStg_D_ALL", {}, {}},
      {"mavReadConfigStgArc_S", {"IdReadConfigStg"},
       {"Id_Out", "IdTypeArc_Out", "IdTypePeriod_Out", "Period_Out", "PeriodRead_Out", "Active_Out"}},
      {"mavReadConfigStgArc_IU", {"IdReadConfigStg", "IdTypeArc", "IdTypePeriod", "Period", "PeriodRead", "Active"},
       {"Id_Out"}},
      {"mavReadConfigStgArc_U_Active", {"Id", "Active"}, {}},
      {"mavReadConfigStgPar_S", {"IdReadConfigStgArc"}, {"Id_Out", "Code_Out", "IdTaskBook_Out"}},
      {"mavReadConfigStgPar_IU", {"IdReadConfigStgArc", "Code", "IdTaskBook"}, {"Id_Out"}},
      {"mavReadLastStd_S", {},
       {"Id_Out", "IdReadConfigStd_Out", "TimeCreate_Out", "NextKey_Out", "LastRecordTime_Out", "IdTypePeriod_Out",
        "Period_Out"}},
      {"mavReadLastStd_IU", {"IdReadConfigStd", "TimeCreate", "NextKey", "LastRecordTime", "IdTypePeriod", "Period"},
       {"Id_Out"}},
      {"mavReadLastStd_U_LastRecordTime", {"IdReadConfigStd", "LastRecordTime"}, {}},
      {"mavReadLastStd_D_ALL", {}, {}},
      {"mavReadLastExt_S", {}, {"Id_Out", "IdReadConfigExt_Out", "LastDateTime_Out"}},
      {"mavReadLastExt_IU", {"IdReadConfigExt", "LastDateTime"}, {"Id_Out"}},
      {"mavReadLastExt_U_LastDateTime", {"IdReadConfigExt", "LastDateTime"}, {}},
      {"mavReadLastExt_D_ALL", {}, {}},
      {"mavReadLastExt2_S", {}, {"Id_Out", "IdReadConfigExt2_Out", "NextKey_Out", "LastDateTime_Out"}},
      {"mavReadLastExt2_IU", {"IdReadConfigExt2", "NextKey", "LastDateTime"}, {"Id_Out"}},
      {"mavReadLastExt2_U_LastDateTime", {"IdReadConfigExt2", "LastDateTime"}, {}},
      {"mavReadLastExt2_D_ALL", {}, {}},
      {"mavReadLastStg_S", {}, {"Id_Out", "IdReadConfigStgPar_Out", "LastDateTime_Out"}},
      {"mavReadLastStg_IU", {"IdReadConfigStgPar", "LastDateTime"}, {"Id_Out"}},
      {"mavReadLastStg_U_LastDateTime", {"IdReadConfigStgPar", "LastDateTime"}, {}},
      {"mavReadLastStg_D_ALL", {}, {}},
      {"mavPeriodicArcBook_S", {},
       {"Id_Out", "Name_Out", "IdTypeArc_Out", "IdTypePeriod_Out", "Period_Out", "SizeDataField_Out",
        "IntervalFlushBuffers_Out", "PeriodStorage_Out", "DeleteRecord_Out", "NumberMissingDay_Out",
        "DateTimeFormat_Out", "Reserve_Out", "AsyncWrite_Out", "IdTypePeriodRsrv_Out"}},
      {"mavPeriodicArcBook_IU",
       {"Name", "IdTypeArc", "IdTypePeriod", "Period", "SizeDataField", "PeriodStorage", "DeleteRecord",
        "NumberMissingDay", "DateTimeFormat", "IntervalFlushBuffers", "Reserve", "AsyncWrite", "IdTypePeriodRsrv"},
       {"Id_Out"}},
      {"mavNoPeriodicArcBook_S", {},
       {"Id_Out", "Name_Out", "IdTypeArc_Out", "PeriodStorage_Out", "DeleteRecord_Out", "NumberMissingDay_Out",
        "DateTimeFormat_Out", "Reserve_Out", "AsyncWrite_Out", "IdTypePeriodRsrv_Out"}},
      {"mavNoPeriodicArcBook_IU",
       {"Name", "IdTypeArc", "PeriodStorage", "DeleteRecord", "NumberMissingDay", "DateTimeFormat", "Reserve",
        "AsyncWrite", "IdTypePeriodRsrv"},
       {"Id_Out"}},
      {"mavRsrvLastPerArc_S", {"Id"}, {"Date_Out", "Modified_Out"}},
      {"mavRsrvLastPerArc_IU", {"IdArc", "Date", "Modified"}, {}},
      {"mavRsrvLastPerArc_D", {"IdArc", "Date"}, {}},
      {"mavRsrvLastPerArc_D_ALL", {}, {}},
      {"mavRsrvLastNoPerArc_S", {"Id"}, {"Date_Out", "Modified_Out"}},
      {"mavRsrvLastNoPerArc_IU", {"IdArc", "Date", "Modified"}, {}},
      {"mavRsrvLastNoPerArc_D", {"IdArc", "Date"}, {}},
      {"mavRsrvLastNoPerArc_D_ALL", {}, {}},
      {"mavLogMessages_I", {"DateTime", "Message", "Source", "IsError"}, {}},
      {"mav$CreateTable_A", {"TableName", "IdTypeArc"}, {}},
      {"mav$CreateTable_OG", {"TableName"}, {}},
      {"mav$CreateTable_P", {"TableName", "IdTypeArc", "Columns"}, {}},
      {"mav$CheckTableName", {"TableName", "IdTypeArc"}, {"NameTable"}},
      {"mavGetListFiles", {"Path", "Mask", "Year"}, {"Result"}},
      {"mavPackFile", {"FileName"}, {"Result"}},
      {"mavUnpackFile", {"FileName"}, {"Result"}},
      {"mavCreateDirectory", {"Directory"}, {"Result"}},
  };
  return procedures;
}

// Compared as a whole set with the storage's own tables, so a table added to the script fails the
// test until it is named here too. Order does not matter, and the temporary table `mav$TmpParBook`
// counts like the rest.
const std::vector<std::string> kTables = {
    "mavConfigStorage",    "mavTaskBook",          "mavParBook",           "mavEventStates",
    "mavEventRefStates",   "mavCategoryLogOGBook", "mavViewGroups",        "mavViewRefParGroup",
    "mav$TypesArc",        "mav$TypesArcField",    "mav$TypesPeriod",      "mav$CodeError",
    "mav$TmpParBook",      "mavReadConfigStd",     "mavReadConfigExt",     "mavReadConfigExtPar",
    "mavReadConfigExt2",   "mavReadConfigExt2Par", "mavReadConfigStg",     "mavReadConfigStgArc",
    "mavReadConfigStgPar", "mavReadLastStd",       "mavReadLastExt",       "mavReadLastExt2",
    "mavReadLastStg",      "mavPeriodicArcBook",   "mavNoPeriodicArcBook", "mavRsrvLastPerArc",
    "mavRsrvLastNoPerArc", "mavLogMessages"};

// Also compared as a whole set: a generator that is missing and one that is extra both fail.
const std::vector<std::string> kGenerators = {
    "GEN_mavOG_ID",           "GEN_mavIdEdit",             "GEN_mavParBook_ID",
    "GEN_mavTaskBook_ID",     "GEN_mavEventStates_ID",     "GEN_mavEventRefStates_ID",
    "GEN_mavCategoryLogOGBook_ID", "GEN_mavViewGroups_ID", "GEN_mavViewRefParGroup_ID",
    "GEN_mavReadConfigStd_ID", "GEN_mavReadConfigExt_ID",  "GEN_mavReadConfigExtPar_ID",
    "GEN_mavReadConfigExt2_ID", "GEN_mavReadConfigExt2Par_ID", "GEN_mavReadConfigStg_ID",
    "GEN_mavReadConfigStgArc_ID", "GEN_mavReadConfigStgPar_ID", "GEN_mavReadLastStd_ID",
    "GEN_mavReadLastExt_ID",  "GEN_mavReadLastExt2_ID",    "GEN_mavReadLastStg_ID",
    "GEN_mavPeriodicArcBook_ID", "GEN_mavNoPeriodicArcBook_ID", "GEN_mavLogMessages_ID",
    "GEN_mav$TypesArcField_ID"};

// The server's system tables pad names with blanks, so "mavTaskBook   " has to become
// "mavTaskBook" before it is compared. A null turns into "" and can't be told from an empty text
// afterwards; leading blanks stay.
std::string Trim(const Value& v) {
  std::string s = v.value_or("");
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Keeps the order of the rows and any duplicates. There is no bounds check, so the query must
// select more than `i` columns; no rows give an empty list.
std::vector<std::string> Column(const std::vector<Row>& rows, size_t i = 0) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(Trim(r[i]));
  return out;
}

// Binary mode keeps line ends as they are, which the byte-for-byte script comparisons rely on. A
// file that can't be opened gives "" and no error, so callers have to notice an empty text
// themselves.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One storage for the checks that only read.
class NewStorage : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, and the tests then share the one storage. A test
  // that wrote to it would change what the others see, whatever order they run in.
  static void SetUpTestSuite() { storage_ = new TestStorage(); }
  static void TearDownTestSuite() {
    delete storage_;
    // Leaves no dangling pointer between runs, so a repeated run of the suite starts with a fresh
    // storage.
    storage_ = nullptr;
  }
  // The attachment belongs to the storage and must not be used after the suite is torn down.
  Attachment& db() { return storage_->db(); }
  // The values in `p` fill the "?" marks from left to right. `lastColumns` has to be read before
  // the next call, since it tells about the latest statement.
  std::vector<Row> Q(const std::string& sql, const std::vector<Value>& p = {}) { return db().Exec(sql, p); }

  static TestStorage* storage_;
};
// The definition the static member needs outside its class; it is null until the suite is set up.
TestStorage* NewStorage::storage_ = nullptr;

}  // namespace

TEST_F(NewStorage, ProceduresHaveTheirParametersAndOutputsInOrder) {
  std::set<std::string> expectedNames;
  for (const auto& p : ExpectedProcedures()) {
    SCOPED_TRACE(p.name);
    // The names gathered here serve the reverse check after the loop, which looks for procedures
    // the list doesn't know.
    expectedNames.insert(p.name);
    // Sorting by type and then by number puts the inputs first, both groups in declared order, so
    // comparing the lists checks names and positions together.
    const auto params = Q(
        "SELECT RDB$PARAMETER_NAME, RDB$PARAMETER_TYPE FROM RDB$PROCEDURE_PARAMETERS "
        "WHERE RDB$PROCEDURE_NAME = ? ORDER BY RDB$PARAMETER_TYPE, RDB$PARAMETER_NUMBER",
        {p.name});
    std::vector<std::string> in, out;
    // Type 0 is an input and the other type an output. For `mavTaskBook_IU` the rows ("Name", 0)
    // and ("Id_Out", 1) give in = {"Name"} and out = {"Id_Out"}.
    for (const auto& r : params) (Trim(r[1]) == "0" ? in : out).push_back(Trim(r[0]));
    EXPECT_EQ(in, p.in);
    EXPECT_EQ(out, p.out);
    // A procedure without parameters, such as `mavReadConfigStd_D_ALL`, yields no rows above
    // whether it exists or not, and two empty lists would match. Only this count shows that it is
    // there.
    const auto exists = Q("SELECT COUNT(*) FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = ?", {p.name});
    EXPECT_EQ(Trim(exists[0][0]), "1");
  }
  // Nothing else: data tables' "_I" procedures appear only with their tables.
  std::set<std::string> actual;
  // The system flag leaves out procedures that belong to the server itself.
  for (const auto& n : Column(Q("SELECT RDB$PROCEDURE_NAME FROM RDB$PROCEDURES WHERE RDB$SYSTEM_FLAG = 0")))
    actual.insert(n);
  EXPECT_EQ(actual, expectedNames);
}

TEST_F(NewStorage, SelectProceduresReturnTheirColumnsThroughSelectStar) {
  // The programs read "_S" results by column name from SELECT *.
  Q("SELECT * FROM \"mavParBook_S\"");
  // Compares column names only, so it holds however many rows come back. Index 2 is the place of
  // `mavParBook_S` in the expected list.
  EXPECT_EQ(db().lastColumns, ExpectedProcedures()[2].out);
  Q("SELECT * FROM \"mavConfigStorage_S\"(?)", {"1"});
  EXPECT_EQ(db().lastColumns, std::vector<std::string>{"Data"});
  const auto version = Q("SELECT * FROM \"mavConfigStorage_S\"(?)", {"1"});
  ASSERT_EQ(version.size(), 1u);
  EXPECT_EQ(version[0][0], "6.15");
  // An unknown Id must give no row at all, not one row with an empty "Data"; a reader can thus
  // tell a missing item from an item set to "".
  EXPECT_TRUE(Q("SELECT * FROM \"mavConfigStorage_S\"(?)", {"999"}).empty());
}

TEST_F(NewStorage, TablesGeneratorsDomainsAndCharacterSet) {
  std::set<std::string> tables;
  // Views also stand in RDB$RELATIONS; the test on RDB$VIEW_BLR keeps them out of the set.
  for (const auto& t :
       Column(Q("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0 AND RDB$VIEW_BLR IS NULL")))
    tables.insert(t);
  EXPECT_EQ(tables, std::set<std::string>(kTables.begin(), kTables.end()));
  // A temporary table whose rows go at commit.
  EXPECT_EQ(Trim(Q("SELECT RDB$RELATION_TYPE FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'mav$TmpParBook'")[0][0]),
            "5");

  std::set<std::string> generators;
  for (const auto& g : Column(Q("SELECT RDB$GENERATOR_NAME FROM RDB$GENERATORS WHERE RDB$SYSTEM_FLAG = 0")))
    generators.insert(g);
  EXPECT_EQ(generators, std::set<std::string>(kGenerators.begin(), kGenerators.end()));
  // GEN_ID with a step of 0 reads the value without moving it, so the check leaves the shared
  // storage unchanged. RDB$DATABASE serves as a table of exactly one row.
  EXPECT_EQ(Trim(Q("SELECT GEN_ID(\"GEN_mavOG_ID\", 0) FROM RDB$DATABASE")[0][0]), "0");

  // The names are trimmed in SQL because whole rows are compared below, without `Trim`. The sort
  // fixes `mavBlob` as row 0 and `mavInteger` as row 1.
  const auto domains = Q(
      "SELECT TRIM(RDB$FIELD_NAME), RDB$FIELD_TYPE, RDB$FIELD_SUB_TYPE FROM RDB$FIELDS "
      "WHERE RDB$FIELD_NAME IN ('mavInteger', 'mavBlob') ORDER BY 1");
  ASSERT_EQ(domains.size(), 2u);
  // 261 is the server's type code for a blob and 8 the one for an integer. The brackets around
  // `Row{...}` are needed: without them the macro would take the commas as separators between its
  // arguments.
  EXPECT_EQ(domains[0], (Row{"mavBlob", "261", "0"}));
  EXPECT_EQ(domains[1], (Row{"mavInteger", "8", "0"}));

  EXPECT_EQ(Trim(Q("SELECT RDB$CHARACTER_SET_NAME FROM RDB$DATABASE")[0][0]), "WIN1251");
  EXPECT_EQ(Trim(Q("SELECT COUNT(*) FROM RDB$EXCEPTIONS WHERE RDB$EXCEPTION_NAME = 'mav$Exception'")[0][0]), "1");
}

TEST_F(NewStorage, SeedRows) {
  // Pairs of Id and value in ascending Id order. The loop matches them with the sorted rows by
  // position, so a new item has to go in at its sorted place.
  const std::vector<std::pair<std::string, std::string>> items = {
      {"1", "6.15"}, {"2", ""},   {"3", ""},   {"4", "1:00:00"}, {"5", "-1"},  {"6", "1000000"},
      {"7", "500"},  {"8", "2:00:00"}, {"9", "0"}, {"10", "0"}, {"11", "3:00:00"}, {"12", ""},
      {"13", ""},    {"14", "0"}, {"15", "0"}, {"16", ""},       {"17", "30"}};
  const auto config = Q("SELECT * FROM \"mavConfigStorage\" ORDER BY \"Id\"");
  // Stops the test here when the counts differ, as the loop would otherwise index past the end of
  // `config`.
  ASSERT_EQ(config.size(), items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    // Checking the Id as well shows a gap or a renumbered item as such, not just as a wrong value.
    // Both columns are found by position, so "Id" and the value must stay the table's first two.
    EXPECT_EQ(config[i][0], items[i].first);
    EXPECT_EQ(config[i][1], items[i].second) << "item " << items[i].first;
  }

  // The query has no ORDER BY, yet the comparison includes row order: the procedure itself has to
  // return the tasks in this order.
  EXPECT_EQ(Q("SELECT * FROM \"mavTaskBook_S\""),
            (std::vector<Row>{{"1", "Cnfg"}, {"2", "Model"}, {"3", "Storage"}}));
  EXPECT_EQ(Q("SELECT * FROM \"mavEventStates_S\""), (std::vector<Row>{{"0", ""}}));
  // The order of the units matters to the arithmetic in `mavPeriodicArcBook_CHK2`, where period
  // types 1, 2 and 3 divide 86400, 1440 and 24, the seconds, minutes and hours of a day.
  EXPECT_EQ(Column(Q("SELECT \"Name\" FROM \"mav$TypesPeriod\" ORDER BY \"Id\"")),
            (std::vector<std::string>{"Секунда", "Минута", "Час", "Сутки", "Месяц", "Квартал", "Год"}));
  EXPECT_TRUE(Q("SELECT * FROM \"mav$CodeError_S\"").empty());
  EXPECT_TRUE(Q("SELECT * FROM \"mavCategoryLogOGBook_S\"").empty());
  // New Ids continue above the seeds.
  EXPECT_EQ(Trim(Q("SELECT GEN_ID(\"GEN_mavTaskBook_ID\", 0) FROM RDB$DATABASE")[0][0]), "5");
}

// The procedure returns one row per field of an archive type, with the type's own columns repeated
// on it. The loop folds these rows into one entry per type, and the checks then run on the six
// types.
TEST_F(NewStorage, ArchiveTypes) {
  const auto rows = Q("SELECT * FROM \"mav$TypesArc_S\"");
  std::map<int, int> sizes;
  std::map<int, std::string> nameTable, ddl, periodic;
  int previous = 0;
  for (const auto& r : rows) {
    const int id = std::stoi(*r[0]);
    // Ids that never go down keep the rows of a type together, so a reader can start a new type
    // whenever the Id changes. Starting from 0 also rules out negative Ids.
    EXPECT_GE(id, previous) << "rows of one type are adjacent";
    previous = id;
    EXPECT_NE(id, 0);
    // A missing map entry starts at 0, so this adds up the field sizes to the record size of the
    // type.
    sizes[id] += std::stoi(*r[8]);
    nameTable[id] = *r[2];
    ddl[id] = *r[3];
    periodic[id] = *r[4];
  }
  ASSERT_EQ(sizes.size(), 6u);
  // Type 1 is 1 + 8 + 2 = 11 bytes and type 2 is 1 + 4 + 2 = 7. The same numbers stand in the
  // CHECK on "SizeDataField", so a changed field size has to be carried over there.
  EXPECT_EQ(sizes[1], 11);
  EXPECT_EQ(sizes[2], 7);
  EXPECT_EQ(nameTable[6], "OG");
  for (int id = 1; id <= 6; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(periodic[id], id <= 2 ? "1" : "0");
    // Counts the places to be filled in the table's DDL: two for the periodic types 1 and 2, one
    // for the others. Any "%" counts, so a literal one in the DDL would upset the result. A type
    // missing from the map reads as empty text and fails with 0.
    const auto places = std::count(ddl[id].begin(), ddl[id].end(), '%');
    EXPECT_EQ(places, id <= 2 ? 2 : 1);
    // In the prefix check that follows, `rfind(part, 0)` can match only at position 0, so it
    // returns 0 exactly when the later name begins with this one.
    EXPECT_LE(nameTable[id].size(), 3u);
    // No table name part is a prefix of a later one, nor occurs in "mavD_".
    for (int later = id + 1; later <= 6; ++later) EXPECT_NE(nameTable[later].rfind(nameTable[id], 0), 0u);
    // An empty name part fails here too, because searching for "" finds it at position 0.
    EXPECT_EQ(std::string("mavD_").find(nameTable[id]), std::string::npos);
  }
  // CONTAINING ignores case and looks at the stored source text, so the check needs a storage
  // whose procedure sources have been kept.
  EXPECT_EQ(Trim(Q("SELECT COUNT(*) FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = 'mav$CreateTable_A' "
                   "AND RDB$PROCEDURE_SOURCE CONTAINING 'ClientId'")[0][0]),
            "1");
}

TEST_F(NewStorage, FileProceduresAreGrantedToSysmavOnlyAndReachTheServerLibrary) {
  // Privilege 'X' is the right to execute; for such a grant RDB$RELATION_NAME holds the name of
  // the procedure.
  const auto grants = Q(
      "SELECT TRIM(RDB$RELATION_NAME), TRIM(RDB$USER), RDB$PRIVILEGE FROM RDB$USER_PRIVILEGES "
      "WHERE RDB$RELATION_NAME IN ('mavGetListFiles', 'mavPackFile', 'mavUnpackFile', 'mavCreateDirectory') "
      "AND RDB$PRIVILEGE = 'X' ORDER BY 1, 2");
  for (const auto& g : grants) EXPECT_EQ(*g[1], "SYSMAV") << *g[0];
  // The loop above passes when there are no grants at all, so the count is what proves that they
  // exist.
  EXPECT_EQ(grants.size(), 4u);
  // PUBLIC may hold no right of any kind on the storage's own objects. The three prefixes leave
  // out the server's system tables, which have grants of their own.
  EXPECT_EQ(Trim(Q("SELECT COUNT(*) FROM RDB$USER_PRIVILEGES WHERE RDB$USER = 'PUBLIC' "
                   "AND RDB$RELATION_NAME NOT STARTING WITH 'RDB$' AND RDB$RELATION_NAME NOT STARTING WITH 'MON$' "
                   "AND RDB$RELATION_NAME NOT STARTING WITH 'SEC$'")[0][0]),
            "0");
  // The server's function library answers; a path outside the roots it allows is refused.
  EXPECT_EQ(*Q("SELECT * FROM \"mavGetListFiles\"(?, ?, ?)", {"/tmp", "*.gdb\n*.zip", "2009"})[0][0], "");
  // `_mavCreateDirectory` returns 0 as soon as `RootOf` finds no root for the path, before any
  // folder is made. It also returns 0 when the work itself fails, so the number alone doesn't tell
  // the two apart.
  EXPECT_EQ(*Q("EXECUTE PROCEDURE \"mavCreateDirectory\"(?)", {"/tmp/x"})[0][0], "0");
}

TEST(StorageScripts, OldServerCopiesDifferOnlyInTheirOpeningComment) {
  auto split = [](const std::string& name) {
    const std::string text = ReadFile(ScriptPath(name));
    const auto end = text.find("*/");
    return end == std::string::npos ? std::pair<std::string, std::string>()
                                    : std::pair(text.substr(0, end), text.substr(end));
  };
  const auto [referenceComment, reference] = split("mavArcScriptStorage25.sql");
  // Guards the comparisons below: if no script could be read, all the bodies would be empty and
  // would count as equal.
  ASSERT_GT(reference.size(), 1000u);
  EXPECT_NE(referenceComment.find("Firebird 2.5 and later"), std::string::npos) << referenceComment;
  // Pairs a copy with the words its opening comment must contain about the servers it is meant
  // for.
  const std::pair<const char*, const char*> copies[] = {{"mavArcScriptStorage.sql", "version below 2.0."},
                                                        {"mavArcScriptStorage20.sql", "version 2.0 to 2.4."}};
  for (const auto& [name, servers] : copies) {
    const auto [comment, body] = split(name);
    // The bodies must agree to the byte, white space and line ends included, so an edit to the
    // reference script has to be repeated in both copies.
    EXPECT_EQ(body, reference) << name;
    EXPECT_NE(comment.find(servers), std::string::npos) << comment;
    EXPECT_NE(comment.find("A copy of \"mavArcScriptStorage25.sql\""), std::string::npos) << comment;
  }
}

// The record sizes are filled in from the code; storages made before keep the very same text.
TEST(StorageScripts, PeriodicRecordSizesReadAsBefore) {
  // Raw strings hold the text with its line breaks and indents, so even reformatting the scripts
  // fails the search. In the CHECK, a one-second period with type 1 needs 1000 * (size / 11) >=
  // 86400: 957 bytes give 87000 and pass, 946 give 86000 and don't. A size of 0 is accepted
  // outright.
  const char* const expected[] = {
      R"(  CONSTRAINT "mavPeriodicArcBook_CHK2" CHECK ("SizeDataField" = 0 OR ("SizeDataField" >= CASE WHEN "IdTypeArc" = 1 THEN 11 ELSE 7 END
    AND 1000 * ("SizeDataField" / CASE WHEN "IdTypeArc" = 1 THEN 11 ELSE 7 END) >= CASE "IdTypePeriod" WHEN 1 THEN 86400 / "Period"
      WHEN 2 THEN 1440 / "Period" WHEN 3 THEN 24 / "Period" ELSE "Period" END))
);)",
      R"(INSERT INTO "mav$TypesArcField" ("Id", "IdTypeArc", "NOrder", "NameElement", "CodeSystemType", "NameUserType", "Size")
  VALUES (1, 1, 1, 'Presence', 17, 'Byte', 1);
INSERT INTO "mav$TypesArcField" ("Id", "IdTypeArc", "NOrder", "NameElement", "CodeSystemType", "NameUserType", "Size")
  VALUES (2, 1, 2, 'Value', 5, 'Double', 8);
INSERT INTO "mav$TypesArcField" ("Id", "IdTypeArc", "NOrder", "NameElement", "CodeSystemType", "NameUserType", "Size")
  VALUES (3, 1, 3, 'Filling', 18, 'Word', 2);
INSERT INTO "mav$TypesArcField" ("Id", "IdTypeArc", "NOrder", "NameElement", "CodeSystemType", "NameUserType", "Size")
  VALUES (4, 2, 1, 'Presence', 17, 'Byte', 1);
INSERT INTO "mav$TypesArcField" ("Id", "IdTypeArc", "NOrder", "NameElement", "CodeSystemType", "NameUserType", "Size")
  VALUES (5, 2, 2, 'Value', 19, 'LongWord', 4);
INSERT INTO "mav$TypesArcField" ("Id", "IdTypeArc", "NOrder", "NameElement", "CodeSystemType", "NameUserType", "Size")
  VALUES (6, 2, 3, 'Filling', 18, 'Word', 2);
)",
  };
  for (const char* name : {"mavArcScriptStorage.sql", "mavArcScriptStorage20.sql", "mavArcScriptStorage25.sql"}) {
    const std::string text = ReadFile(ScriptPath(name));
    // An unreadable script fails here, since none of the parts is found in an empty text; the "@"
    // check alone would let it through.
    for (const char* part : expected) EXPECT_NE(text.find(part), std::string::npos) << name << ":\n" << part;
    // The sign may not occur anywhere in a finished script, comments included.
    EXPECT_EQ(text.find('@'), std::string::npos) << name;
  }
}

TEST(StorageScripts, RunsWhenDdlIsCommittedOnlyAtCommitWork) {
  // A script runner that keeps one transaction and commits at "COMMIT WORK" only.
  TempDir dir;
  // The host prefix makes the connection go through the server, so the server's process must be
  // able to create files in the temporary folder.
  const std::string database = "127.0.0.1:" + dir.path() + "/mavArcStorage.gdb";
  CreateDatabase(database, false);
  const std::string wrapper = dir.path() + "/wrapper.sql";
  // The unnamed stream is destroyed at the end of this statement, which writes out and closes the
  // file before isql reads it. AUTODDL OFF stops isql from committing after each DDL statement, so
  // a table becomes usable for inserts only after the script's own COMMIT WORK. The last COMMIT
  // keeps whatever the script leaves open.
  std::ofstream(wrapper) << "SET AUTODDL OFF;\nINPUT '" << ScriptPath("mavArcScriptStorage25.sql") << "';\nCOMMIT;\n";
  const ScriptRun run = RunIsql(database, wrapper);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // A connection of its own sees only what was committed, so the checks below prove that the
  // script's work was really kept.
  Attachment db(database);
  EXPECT_EQ(Trim(db.Exec("SELECT RDB$CHARACTER_SET_NAME FROM RDB$DATABASE")[0][0]), "WIN1251");
  // The 13 rows are the fields of all archive types: three each for types 1 and 2, and seven
  // shared among the other four.
  EXPECT_EQ(db.Exec("SELECT * FROM \"mav$TypesArc_S\"").size(), 13u);
  // Drops the database through the server while its folder still exists: `dir` was declared first
  // and is therefore destroyed last. No statement may use `db` after this.
  db.Drop();
}
