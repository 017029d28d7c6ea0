/*
 * Checks the value type, the record interface and the record-holding data source of the table
 * layer against a fake widget. Small record classes make hidden steps visible: one logs its own
 * deletion, one names the accessor a role reached, one hands the cell on to its source. The data
 * source tests mostly bind a source to a widget, add records and compare a log in which widget
 * callbacks and record deletions land in the order they happened. That order and the owning flag
 * decide what each test expects.
 */
#include "archive/table_data_source.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_table_widget.h"

using mav::DVariant;
using mav::DVclDataSource;
using mav::iRecordBase;
using mav::VRecord;

namespace {

// A record that writes its deletion into a shared log.
class LoggedRecord : public VRecord {
public:
  // Holds a reference to the log, not a copy, so the log must outlive the record; the tests
  // declare it before whatever holds the records.
  LoggedRecord(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  ~LoggedRecord() override { log_.push_back("delete " + name_); }
  DVariant get(int column, int role) const override { return DVariant::Text(name_); }

private:
  std::string name_;
  std::vector<std::string>& log_;
};

// A record that names the operation each role reached.
class RoleRecord : public VRecord {
public:
  DVariant get(int column, int role) const override {
    // Both arguments go into the text, so "get 3 32" proves which column arrived and which role
    // was passed on.
    return DVariant::Text("get " + std::to_string(column) + " " + std::to_string(role));
  }
  DVariant backgroundColor(int) const override { return DVariant::Text("background"); }
  DVariant textColor(int) const override { return DVariant::Text("foreground"); }
  DVariant font(int) const override { return DVariant::Text("font"); }
  DVariant textAligment(int) const override { return DVariant::Text("alignment"); }
  DVariant checkState(int) const override { return DVariant::Text("check"); }
};

// A record whose every cell is left to the data source.
class SourceRecord : public VRecord {
public:
  DVariant get(int column, int role) const override { return dataSourceValue(column, role); }
};

// The names of the rows a widget shows, in order.
std::vector<std::string> Rows(const fake::Widget& widget) {
  std::vector<std::string> names;
  // Reads what the widget holds, not what the source reports. Column 0 is enough because
  // LoggedRecord answers its name for whatever column is asked.
  for (int i = 0; i < widget.recordCount(); ++i) names.push_back(fake::Cell(*widget.recordAt(i), 0).toText());
  return names;
}

}  // namespace

TEST(DVariant, KindsKeepTheirTagAndValue) {
  EXPECT_TRUE(DVariant().isNull());
  EXPECT_EQ(DVariant().type(), DVariant::tagNull);
  EXPECT_FALSE(DVariant::Text("").isNull());
  // Empty text is a value of its own: neither null nor equal to a null value.
  EXPECT_NE(DVariant::Text(""), DVariant());
  // 4000000000 does not fit a signed 32-bit integer, so this fails if the value is narrowed on the
  // way in or out.
  EXPECT_EQ(DVariant::Int(4000000000).toInt(), 4000000000);
  // The kinds are compared with literal numbers, so renumbering the tags fails here even if the
  // code stays consistent with itself.
  EXPECT_EQ(DVariant::Int(7).type(), 5);
  EXPECT_EQ(DVariant::Double(1.5).type(), 8);
  EXPECT_EQ(DVariant::DateTime(1.5).type(), 16);
  EXPECT_EQ(DVariant::Color(0xFFFF0000).type(), 67);
  EXPECT_EQ(DVariant::Color(0xFFFF0000).toColor(), 0xFFFF0000u);
  // Same number, different kinds.
  EXPECT_NE(DVariant::DateTime(1.5), DVariant::Double(1.5));
  DVariant value = DVariant::Text("x");
  value.clear();
  EXPECT_TRUE(value.isNull());
}

TEST(VRecord, DataDispatchesByRole) {
  RoleRecord record;
  // RoleDisplayValue must reach get as role 0, just as RoleDisplay does, while 32 and 36 have no
  // accessor of their own and arrive unchanged.
  const std::pair<int, const char*> cases[] = {
      {mav::RoleDisplay, "get 3 0"},  {mav::RoleFont, "font"},          {mav::RoleTextAlignment, "alignment"},
      {mav::RoleBackground, "background"}, {mav::RoleForeground, "foreground"}, {mav::RoleCheckState, "check"},
      {mav::RoleDisplayValue, "get 3 0"}, {32, "get 3 32"},            {36, "get 3 36"},
  };
  for (const auto& [role, expected] : cases) EXPECT_EQ(fake::Cell(record, 3, role), DVariant::Text(expected)) << role;
}

TEST(VRecord, DefaultsOfAPlainRecord) {
  SourceRecord record;
  EXPECT_EQ(record.rtti(), 16);
  EXPECT_TRUE(record.isClientRecord());
  EXPECT_EQ(record.node(), nullptr);
  // Without a node there is no row, which is reported as -1 because 0 is a real index.
  EXPECT_EQ(record.rowIndex(), -1);
  EXPECT_EQ(record.dataSource(), nullptr);
  for (int role : {mav::RoleFont, mav::RoleTextAlignment, mav::RoleBackground, mav::RoleForeground,
                   mav::RoleCheckState})
    EXPECT_TRUE(fake::Cell(record, 0, role).isNull()) << role;
  // Not shown: nobody answers the cells left to the source.
  EXPECT_TRUE(fake::Cell(record, 2).isNull());
}

TEST(VRecord, CellsLeftToTheSourceComeThroughTheNode) {
  fake::Shown shown;
  // These records live on the stack, so the source they are added to must not be one that deletes
  // its records.
  SourceRecord first, second;
  shown.source.addRecord(&first, 0);
  shown.source.addRecord(&second, 0);
  EXPECT_EQ(second.rowIndex(), 1);
  EXPECT_EQ(second.dataSource(), &shown.source);
  // The record has no text of its own: the answer comes from the source behind its node, with
  // column 2 and role 32 passed through.
  EXPECT_EQ(fake::Cell(second, 2, 32), DVariant::Text("ds 2 32"));

  // Taking out row 0 moves the second record from index 1 to 0, so an index must be asked for
  // again after a removal. The removed record loses its node and with it the way to the source.
  shown.source.removeRecord(&first);
  EXPECT_EQ(second.rowIndex(), 0);
  EXPECT_EQ(first.node(), nullptr);
  EXPECT_TRUE(fake::Cell(first, 2).isNull());
}

TEST(DVclDataSource, UnboundSourceAnswersNothingYetOwnsItsRecords) {
  std::vector<std::string> log;
  {
    DVclDataSource source(true);
    EXPECT_EQ(source.getInnerSource(), &mav::iDataSource::defaultInstance());
    EXPECT_EQ(source.columnCount(), 0);
    EXPECT_EQ(source.recordCount(), 0);
    EXPECT_EQ(source.recordAt(0), nullptr);
    // The null result means only that no node was made. The source has still taken the record
    // over, as the deletions logged at the end of the block show, so the caller must not delete
    // it.
    EXPECT_EQ(source.addRecord(new LoggedRecord("a", log), 0), nullptr);
    source.addRecord(new LoggedRecord("b", log), 0);
    EXPECT_EQ(source.addValue(DVariant::Int(1), 0), nullptr);
    // With no widget there is no row 0 to find, so both records stay held and the log stays empty.
    source.removeRecordAt(0);
    EXPECT_TRUE(log.empty());
    source.removeRecord(nullptr);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"delete a", "delete b"}));
}

// Runs four cases: owning or not, cleared or destroyed. The widget has to hear of the change
// before a record is deleted, since until then its rows may still refer to the records.
TEST(DVclDataSource, ClearAndDestructionFreeOnlyOwnedRecordsAfterTheWidgetLetsGo) {
  for (const bool owns : {true, false}) {
    for (const bool destroy : {false, true}) {
      SCOPED_TRACE(std::string(owns ? "owning" : "not owning") + (destroy ? ", destroyed" : ", cleared"));
      std::vector<std::string> log;
      fake::Widget widget;
      auto source = std::make_unique<DVclDataSource>(owns);
      widget.bind(*source);
      std::vector<std::unique_ptr<LoggedRecord>> mine;
      for (const char* name : {"a", "b"}) {
        auto* record = new LoggedRecord(name, log);
        // When the source does not own the records, this list does, so each record is freed once
        // in either case.
        if (!owns) mine.emplace_back(record);
        source->addRecord(record, 0);
      }
      // The callbacks write to the same log as the record destructors, which makes the order
      // between them comparable.
      widget.onClear = [&] { log.push_back("widget clear"); };
      widget.onSourceDestroyed = [&] { log.push_back("widget told"); };
      if (destroy) source.reset();
      else source->clear();

      // An owning source that is destroyed must give "widget told", "delete a", "delete b"; a
      // cleared one that does not own gives just "widget clear".
      std::vector<std::string> expected = {destroy ? "widget told" : "widget clear"};
      if (owns) expected.insert(expected.end(), {"delete a", "delete b"});
      EXPECT_EQ(log, expected);
      if (!destroy) {
        EXPECT_EQ(widget.recordCount(), 0);
        for (const auto& record : mine) EXPECT_EQ(record->node(), nullptr);
        // The source goes while the log and the caller's records still exist, because its
        // destruction calls back into the log.
        source.reset();
      }
      log.clear();
      mine.clear();
    }
  }
}

TEST(DVclDataSource, RemoveRecordTakesTheRecordOrItsNode) {
  for (const bool owns : {true, false}) {
    // The three ways in must have the same effect, so they share one set of expectations.
    for (const int how : {0, 1, 2}) {  // by record, by node, by index
      SCOPED_TRACE(std::string(owns ? "owning" : "not owning") + " way " + std::to_string(how));
      std::vector<std::string> log;
      fake::Widget widget;
      DVclDataSource source(owns);
      widget.bind(source);
      std::vector<std::unique_ptr<LoggedRecord>> mine;
      std::vector<LoggedRecord*> records;
      for (const char* name : {"a", "b", "c"}) {
        records.push_back(new LoggedRecord(name, log));
        if (!owns) mine.emplace_back(records.back());
        source.addRecord(records.back(), 0);
      }
      LoggedRecord* b = records[1];
      // The node is fetched before the removal: afterwards the record either has none or has been
      // deleted.
      iRecordBase* node = b->node();
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->node(), b);
      // Logging from inside the callback shows that the row is taken out before the record is
      // deleted, not after.
      widget.onRemove = [&](iRecordBase* removed) {
        EXPECT_EQ(removed, node);
        log.push_back("widget remove");
      };
      if (how == 0) source.removeRecord(b);
      else if (how == 1) source.removeRecord(node);
      else source.removeRecordAt(1);

      EXPECT_EQ(Rows(widget), (std::vector<std::string>{"a", "c"}));
      const std::vector<std::string> expected =
          owns ? std::vector<std::string>{"widget remove", "delete b"} : std::vector<std::string>{"widget remove"};
      EXPECT_EQ(log, expected);
      // Only a record the source does not own is still alive here; in the owning case b already
      // dangles.
      if (!owns) {
        EXPECT_EQ(b->node(), nullptr);
      }
      log.clear();
      // The callback expects b's node, so it is taken off before the remaining rows go.
      widget.onRemove = nullptr;
      if (owns) {
        source.clear();
        // Only a and c are left to free; a second "delete b" would mean the removed record was
        // still on the source's list.
        EXPECT_EQ(log, (std::vector<std::string>{"delete a", "delete c"}));
      }
    }
  }
}

TEST(DVclDataSource, RemoveRecordNeverFreesARecordItDoesNotHold) {
  std::vector<std::string> log;
  fake::Widget widget;
  DVclDataSource owning(true);
  widget.bind(owning);
  // The record is on the stack and was not added, so an owning source that deleted whatever it was
  // handed would corrupt memory here.
  LoggedRecord stranger("stranger", log);
  owning.removeRecord(&stranger);
  EXPECT_TRUE(log.empty());

  // An empty row has a node but no record.
  iRecordBase* empty = owning.addEmptyRecord(0);
  // The row must disappear although there is no record behind the node to look up or delete.
  owning.removeRecord(empty);
  EXPECT_EQ(widget.recordCount(), 0);
  EXPECT_TRUE(log.empty());
}

TEST(DVclDataSource, AddValueMakesOneColumnOnlyWhenThereIsNone) {
  // With 0 columns the value would have no cell to go in, so one column is made first; with 3 the
  // count must stay at 3.
  for (const int columns : {0, 3}) {
    SCOPED_TRACE(columns);
    fake::Widget widget;
    DVclDataSource source(true);
    widget.bind(source);
    if (columns) source.setColumnCount(columns);
    // Drops the entries made by the setup, so the log holds only what addValue causes.
    widget.log.clear();

    iRecordBase* node = source.addValue(DVariant::Text("v"), 0);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(source.columnCount(), columns ? columns : 1);
    // The order matters as well: the column has to exist before the row is inserted.
    const std::vector<std::string> expected = columns ? std::vector<std::string>{"insert empty"}
                                                      : std::vector<std::string>{"setColumnCount 1", "insert empty"};
    EXPECT_EQ(widget.log, expected);
    EXPECT_EQ(source.recordAt(0), node);
    EXPECT_EQ(fake::Cell(*node, 0), DVariant::Text("v"));
  }
}
