/*
 * Fills the tables of an old storage with SQL through old, runs conversion steps on them and
 * checks what arrives in the new storage. Tests of single steps call them on Run(), while tests
 * that need parameters or archives call RunBooks() first. Order matters: a configuration row must
 * exist before a run, view groups refer to converted parameters, and read marks refer to converted
 * read configurations. The expected values are worked out by hand from the inserted rows, so a
 * changed row usually needs a changed expectation.
 */
#include <gtest/gtest.h>

#include "archive/no_periodic_arc.h"
#include "archive/periodic_arc.h"
#include "catalogue/event_states.h"
#include "catalogue/par_book.h"
#include "catalogue/read_configs.h"
#include "catalogue/read_last.h"
#include "catalogue/view_groups.h"
#include "convert_fixture.h"
#include "storage/config_storage.h"

using namespace mavArc;

namespace {

class ReferenceStepsTest : public mav::test::ConvertTest {
protected:
  // The NUMBER_MISSING_DAY column is named only when a value is given, so that without one the
  // statement also fits a table that lacks the column. The value goes into the SQL text as it
  // stands and must be a valid literal.
  void AddConfig(const std::string& missing = "") {
    old.Exec("INSERT INTO CONFIG_MANAGER (NAME_STORAGE, TIME_CLEAR, B_CLEAR" + std::string(missing.empty() ? "" : ", NUMBER_MISSING_DAY") +
             ") VALUES ('Старое', '01-FEB-2008 03:00:00', 1" + (missing.empty() ? "" : ", " + missing) + ")");
  }
  // A code is looked up together with its task. The default of 1 is also the task that parameters
  // of an unknown task fall back to.
  TmavArcPar* ParOverCode(const std::string& code, int task = 1) {
    return storage.getListPar()->GetParOverCodeAndIdTask(code, task);
  }
};

// No row is inserted into CONFIG_MANAGER here, and the step throws instead of making up a
// configuration. This is why the other tests insert one before they run anything.
TEST_F(ReferenceStepsTest, EmptyConfigurationFailsTheRun) { EXPECT_ANY_THROW(Run().ConvertConfig()); }

TEST_F(ReferenceStepsTest, ConfigurationItems) {
  AddConfig();
  Run().ConvertConfig();
  // The inserted row gives no number of missing days, so the built-in default of 5 applies.
  EXPECT_EQ(Run().DefaultNumberMissingDay(), 5);
  EXPECT_EQ(storage.getConfigStorage()->getNameStorage(), "Старое");
  EXPECT_TRUE(storage.getConfigStorage()->getClearStorage());
}

// Missing days of archives: the configuration's default (5 when it has no column, times 5 for
// month, quarter and year archives) unless the archive row carries its own.
struct MissingDaysCase {
  // Whether the old tables have the NUMBER_MISSING_DAY column. It decides both the schema the
  // fixture builds and the columns the inserts name, and the two must agree.
  bool columns;
  int typePeriod;  // old unit, counted from 0
  // Days expected for the periodic archive only; the event archive's value follows from columns in
  // the test body.
  int expected;
};

class MissingDaysTest : public mav::test::ConvertTest, public ::testing::WithParamInterface<MissingDaysCase> {
protected:
  // The schema has to be settled before the test body inserts anything, so the flag goes to the
  // base constructor. GetParam() can be used here because the framework sets the parameter before
  // it constructs the fixture.
  MissingDaysTest() : ConvertTest({3, GetParam().columns}) {}
};

TEST_P(MissingDaysTest, ArchiveGetsItsMissingDays) {
  const MissingDaysCase c = GetParam();
  // The configuration says 7 and the archive rows below say 9. The values differ so that a result
  // of 9 proves the archive's own value came before the default.
  old.Exec(std::string("INSERT INTO CONFIG_MANAGER (NAME_STORAGE, TIME_CLEAR, B_CLEAR") + (c.columns ? ", NUMBER_MISSING_DAY" : "") +
           ") VALUES ('S', '01-FEB-2008', 0" + (c.columns ? ", 7" : "") + ")");
  old.Exec(std::string("INSERT INTO STORAGE_BOOK (NAME_STORAGE, TYPE_ARC, TYPE_PERIOD, PERIOD, PERIOD_STORAGE, DEL_ARHIV") +
           (c.columns ? ", NUMBER_MISSING_DAY" : "") + ") VALUES ('A', 1, " + std::to_string(c.typePeriod) + ", 1, 30, 0" +
           (c.columns ? ", 9" : "") + ")");
  // An event archive beside the periodic one, with DEL_ARHIV set to 1 where the other has 0. It is
  // found by its type alone, without a unit or period.
  old.Exec(std::string("INSERT INTO STORAGE_BOOK (NAME_STORAGE, TYPE_ARC, TYPE_PERIOD, PERIOD, PERIOD_STORAGE, DEL_ARHIV") +
           (c.columns ? ", NUMBER_MISSING_DAY" : "") + ") VALUES ('E', 3, 0, 0, 30, 1" + (c.columns ? ", 9" : "") + ")");
  RunBooks();
  // The new enumeration counts units from 1, so the old unit 3 is looked up as 4.
  const auto unit = static_cast<TmavArcEnumTypePeriod>(c.typePeriod + 1);
  TmavArcPeriodicArc* arc = storage.getListPeriodicArc()->GetArcOverTypeAndPeriod(taPeriodicAnalog, unit, 1);
  ASSERT_NE(arc, nullptr);
  EXPECT_EQ(arc->NumberMissingDay, c.expected);
  EXPECT_EQ(arc->PeriodStorage, 30);
  TmavArcNoPeriodicArc* events = storage.getListNoPeriodicArc()->GetArcOverType(taEvent);
  ASSERT_NE(events, nullptr);
  // The event archive gets the plain 5 in each case without columns, even where the periodic
  // archive beside it gets 25.
  EXPECT_EQ(events->NumberMissingDay, c.columns ? 9 : 5);
  EXPECT_TRUE(events->DeleteRecord);
}

// Without the column, unit 3 keeps 5 and units 4, 5 and 6 get 5 * 5 = 25. With it, unit 4 gives 9
// and not 45: the factor applies to the default, not to an archive's own value.
INSTANTIATE_TEST_SUITE_P(Cases, MissingDaysTest,
                         ::testing::Values(MissingDaysCase{false, 3, 5}, MissingDaysCase{false, 4, 25},
                                           MissingDaysCase{false, 5, 25}, MissingDaysCase{false, 6, 25},
                                           MissingDaysCase{true, 3, 9}, MissingDaysCase{true, 4, 9}));

// Names unique within a task whatever the row order; codes of four parts get their "D"; unknown
// tasks and decoding groups fall back to 1 and 0.
TEST_F(ReferenceStepsTest, Parameters) {
  AddConfig();
  // Group 1001 is the one decoding group entered, so the 1001 of parameter 12 is kept while the 44
  // of parameter 13 has no group and becomes 0.
  old.Exec("INSERT INTO STATE_EVENT_GROUP VALUES (1001, 'Группа');"
           "INSERT INTO STATE_EVENT_BOOK VALUES (1001, 1, 'Вкл');");
  // Each row holds identifier, name, code, task name and decoding group. The three parameters "P"
  // of one task come as 9, 5, 7, out of identifier order, and the fourth "P" belongs to another
  // task, where the name is still free.
  const char* rows[][5] = {
      {"9", "P", "c", "Cnfg", "0"},         {"5", "P", "a", "Cnfg", "0"},          {"7", "P", "b", "Cnfg", "0"},
      {"11", "P", "d", "Model", "0"},       {"12", "Q", "10:2:3:4", "Cnfg", "1001"}, {"13", "R", "1:2:3", "Cnfg", "44"},
      {"14", "S", "1:2:3:4:5", "Нет", "0"},
  };
  for (const auto& r : rows)
    old.Exec(std::string("INSERT INTO PAR_BOOK VALUES (") + r[0] + ", '" + r[1] + "', '" + r[2] + "', '" + r[3] + "', " +
             r[4] + ", -1.5, 2.5, 0)");
  RunBooks();
  // Codes are those after conversion. Of the three "P" in task 1, number 9 keeps the plain name
  // and the others get their code in brackets. "10:2:3:4" becomes "10:D2:3:4", while codes of
  // three and five parts stay as they are. The unknown task of "S" gives 1.
  struct Expected {
    const char* code;
    int task;
    const char* name;
    bool group;
  } expected[] = {{"a", 1, "P [a]", false}, {"b", 1, "P [b]", false},       {"c", 1, "P", false},
                  {"d", 2, "P", false},     {"10:D2:3:4", 1, "Q", true},     {"1:2:3", 1, "R", false},
                  {"1:2:3:4:5", 1, "S", false}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.code);
    TmavArcPar* par = ParOverCode(e.code, e.task);
    ASSERT_NE(par, nullptr);
    EXPECT_EQ(par->Name, e.name);
    EXPECT_EQ(par->IdEventStates, e.group ? 1001 : 0);
    EXPECT_DOUBLE_EQ(par->MinValue, -1.5);
    EXPECT_DOUBLE_EQ(par->MaxValue, 2.5);
  }
  // The old identifier 12 leads to the rewritten code as well, so an old number can still be
  // matched with its new parameter.
  EXPECT_EQ(Run().OldPars().GetParOverId(12)->Code, "10:D2:3:4");
}

// Group 1001 keeps its number, 7 and 1000 get new ones; a decoding without its group lands in a
// group of no name.
TEST_F(ReferenceStepsTest, EventStates) {
  AddConfig();
  // 1000 and 1001 stand on the two sides of the limit above which a number is kept. The decoding
  // with group 55 has no row in STATE_EVENT_GROUP.
  old.Exec("INSERT INTO STATE_EVENT_GROUP VALUES (1001, 'Большая');"
           "INSERT INTO STATE_EVENT_GROUP VALUES (7, 'Семь');"
           "INSERT INTO STATE_EVENT_GROUP VALUES (1000, 'Тысяча');"
           "INSERT INTO STATE_EVENT_BOOK VALUES (1001, 1, 'Один');"
           "INSERT INTO STATE_EVENT_BOOK VALUES (1001, 2, 'Два');"
           "INSERT INTO STATE_EVENT_BOOK VALUES (7, 3, 'Три');"
           "INSERT INTO STATE_EVENT_BOOK VALUES (1000, 4, 'Четыре');"
           "INSERT INTO STATE_EVENT_BOOK VALUES (55, 5, 'Сирота');");
  Run().ConvertConfig();
  Run().ConvertEventStates();
  TmavArcListEventStates* book = storage.getListEventStates();
  TmavArcEventState* big = book->GetEventStateOverId(1001);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->Name, "Большая");
  EXPECT_EQ(big->getListEventRefStates()->getCount(), 2);
  // These groups are found by name because the test does not fix their new numbers; it only
  // requires that 7 and 1000 are gone. The empty name is the group made for the decoding of 55.
  for (const char* name : {"Семь", "Тысяча", ""}) {
    SCOPED_TRACE(name);
    TmavArcEventState* group = book->GetEventStateOverName(name);
    ASSERT_NE(group, nullptr);
    EXPECT_NE(group->Id, 7);
    EXPECT_NE(group->Id, 1000);
    ASSERT_EQ(group->getListEventRefStates()->getCount(), 1);
  }
  EXPECT_EQ(book->GetEventStateOverName("")->getListEventRefStates()->Get(0)->RefName, "Сирота");
}

// View groups: the main parameter translated to the new identifier, members by code and task, an
// empty group kept, an unknown member left out.
TEST_F(ReferenceStepsTest, ViewGroups) {
  AddConfig();
  // Group 1 has parameter 6 as its main one and lists 5, 6 and 77, of which 77 does not exist.
  // Group 2 names the missing 99 as its main parameter and has no members.
  old.Exec("INSERT INTO PAR_BOOK VALUES (5, 'A', 'a', 'Cnfg', 0, 0, 1, 0);"
           "INSERT INTO PAR_BOOK VALUES (6, 'B', 'b', 'Cnfg', 0, 0, 1, 0);"
           "INSERT INTO REFERENCE_GROUP_PAR VALUES (1, 'Первая', 6);"
           "INSERT INTO REFERENCE_GROUP_PAR VALUES (2, 'Пустая', 99);"
           "INSERT INTO CONFIGURATION_VIEW_GROUP VALUES (1, 5, 255, 1);"
           "INSERT INTO CONFIGURATION_VIEW_GROUP VALUES (1, 6, 65280, 0);"
           "INSERT INTO CONFIGURATION_VIEW_GROUP VALUES (1, 77, 1, 2);");
  RunBooks();
  Run().ConvertViewGroups();
  TmavArcListViewGroup* groups = storage.getListViewGroup();
  TmavArcViewGroup* first = groups->GetViewGroupOverName("Первая");
  ASSERT_NE(first, nullptr);
  // The expected identifier is looked up by code, since the old number 6 need not be the new one.
  EXPECT_EQ(first->IdParBookMain, ParOverCode("b")->Id);
  ASSERT_EQ(first->getListRefPar()->getCount(), 2);
  TmavArcViewGroup* empty = groups->GetViewGroupOverName("Пустая");
  ASSERT_NE(empty, nullptr);
  // The main parameter 99 could not be translated, which leaves 0 and does not drop the group.
  EXPECT_EQ(empty->IdParBookMain, 0);
  EXPECT_EQ(empty->getListRefPar()->getCount(), 0);
}

// Marks: the later of two rows for one configuration wins, a row without configuration is
// skipped, and extended marks find their configurations by the unit counted from 1.
TEST_F(ReferenceStepsTest, ReadConfigurationsAndMarks) {
  AddConfig();
  // A mark belongs to the configuration whose leading values it repeats: 1, 3, 0, 2 for the
  // standard ones, so the mark starting with 9 has none. The extended configuration 4 continues
  // with 1, 1, 0, 5, 2, 1, 30; the first extended mark repeats these values, while the second has
  // 2 before the 30 and matches nothing.
  old.Exec("INSERT INTO CONFIG_READ VALUES (1, 3, 0, 2, 'пер_1мин');"
           "INSERT INTO LAST_RECORDS VALUES (1, 3, 0, 2, 100, 10, 1000);"
           "INSERT INTO LAST_RECORDS VALUES (1, 3, 0, 2, 200, 20, 2000);"
           "INSERT INTO LAST_RECORDS VALUES (9, 3, 0, 2, 300, 30, 3000);"
           "INSERT INTO CONFIG_READ_EXT VALUES (4, 1, 1, 0, 5, 2, 1, 30, 'пер_1мин', 2);"
           "INSERT INTO CONFIG_PAR_EXT VALUES (4, 11);"
           "INSERT INTO CONFIG_PAR_EXT VALUES (4, 12);"
           "INSERT INTO LAST_RECORDS_EXT VALUES (1, 1, 0, 5, 2, 1, 30, '02-JUL-2007 12:00:00');"
           "INSERT INTO LAST_RECORDS_EXT VALUES (1, 1, 0, 5, 2, 2, 30, '03-JUL-2007 12:00:00');");
  RunBooks();
  // Configurations go before their marks in both pairs, because a mark stores the new identifier
  // of its configuration.
  Run().ConvertReadConfigStd();
  Run().ConvertReadLastStd();
  Run().ConvertReadConfigExt();
  Run().ConvertReadLastExt();

  TmavArcListReadConfigStd* configs = storage.getListReadConfigStd();
  ASSERT_EQ(configs->getCount(), 1);
  EXPECT_EQ(configs->Get(0)->getPeriodRead(), "пер_1мин");
  TmavArcListReadLastStd* marks = storage.getListReadLastStd();
  ASSERT_EQ(marks->getCount(), 1);
  EXPECT_EQ(marks->Get(0)->IdReadConfigStd, configs->Get(0)->Id);
  EXPECT_EQ(marks->Get(0)->TimeCreate, 200u);
  EXPECT_EQ(marks->Get(0)->NextKey, 20u);

  TmavArcListReadConfigExt* ext = storage.getListReadConfigExt();
  ASSERT_EQ(ext->getCount(), 1);
  EXPECT_EQ(ext->Get(0)->TypePeriod, tpMinute);
  EXPECT_EQ(ext->Get(0)->Period, 30);
  EXPECT_EQ(ext->Get(0)->ServerClass, 2);
  EXPECT_EQ(ext->Get(0)->getListReadConfigExtPar()->getCount(), 2);
  TmavArcListReadLastExt* extMarks = storage.getListReadLastExt();
  // The mark of 2 July remains although the other is later: here the match decides, not the time.
  ASSERT_EQ(extMarks->getCount(), 1);
  EXPECT_EQ(extMarks->Get(0)->IdReadConfigExt, ext->Get(0)->Id);
  EXPECT_DOUBLE_EQ(extMarks->Get(0)->LastDateTime, mav::EncodeDateTime(2007, 7, 2, 12, 0, 0, 0));
}

}  // namespace
