// The periodic readers: rows and gap rows without a storage, then full and incremental reads of the
// period tables of a real storage, selections, the memory cache of our own library and the test
// of which spans hold data.
#include "archive/periodic_view_read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "archive/arc_read_guards.h"
#include "archive/arc_result_codes.h"
#include "archive/mem_buffer_read.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "attachment_work.h"
#include "catalogue/par_book.h"
#include "catalogue/view_groups.h"
#include "catalogue_fixture.h"
#include "fake_table_widget.h"
#include "mem_cache_fixture.h"
#include "platform/clock.h"
#include "storage/ib_storage.h"
#include "test_paths.h"

using namespace mavArc;
using mav::EncodeDateTime;
using mav::TDateTime;

namespace {

constexpr char kGuid[] = "{5B0C8F7E-3D2A-4E61-9C47-0A1B2C3D4E5F}";

class FakeTableView : public mav::iTableView {
public:
  FakeTableView() { widget.bind(source); }
  mav::DVclDataSource* getDataSource() override { return &source; }
  void setDateTimeFormat(const std::string& Format) override { format = Format; }

  fake::Widget widget;
  mav::DVclDataSource source{false};
  std::string format;
};

// Counts the values an archive hands in.
class CountingAnalogView : public TmavArcPeriodicAnalogViewRead {
public:
  using TmavArcPeriodicAnalogViewRead::TmavArcPeriodicAnalogViewRead;
  void AddData(TDateTime DateTime, int Index, const uint8_t* Record) override {
    ++values;
    TmavArcPeriodicAnalogViewRead::AddData(DateTime, Index, Record);
  }
  int values = 0;
};

TDateTime At(int day, int hour, int minute, int second = 0, int ms = 0) {
  return EncodeDateTime(2024, 6, day, hour, minute, second, ms);
}

std::vector<std::string> Times(const TmavArcPeriodicViewRead& view, const char* format = "dd hh:nn") {
  std::vector<std::string> out;
  for (int i = 0; i < view.getRowCount(); ++i) out.push_back(mav::FormatDateTime(format, view.getRowDateTime(i)));
  return out;
}

template <class View>
int Present(const View& view, int row) {
  int n = 0;
  for (int i = 0; i < view.getRow(row)->getCount(); ++i) n += view.getRow(row)->getItems(i)->IsPresent();
  return n;
}

const uint8_t* Bytes(const TmavArcPeriodicAnalogDataRecord& record) { return reinterpret_cast<const uint8_t*>(&record); }

// Without a storage: gap rows by calendar months, the millisecond tolerance and hidden gaps.
TEST(PeriodicViewRowsTest, GapRowsByPeriod) {
  mav::test::EnsureApplication();
  const TmavArcPeriodicAnalogDataRecord value(1.5, 3);
  {
    TmavArcPeriodicAnalogViewRead view(nullptr, nullptr, tpMonth, 1, 0, true);
    view.AddData(EncodeDateTime(2024, 1, 15, 0, 0, 0, 0), 0, Bytes(value));
    EXPECT_EQ(Times(view, "yyyy-mm-dd"), (std::vector<std::string>{"2024-01-15", "2024-02-15"}));
    view.DeleteLastRecord();
    EXPECT_EQ(Times(view, "yyyy-mm-dd"), (std::vector<std::string>{"2024-01-15"}));
  }
  {
    // The table outlives the view, which lets go of its rows at the end.
    FakeTableView table;
    TmavArcPeriodicAnalogViewRead view(nullptr, nullptr, tpMinute, 1, 0, true);
    view.TableView = &table;
    view.AddData(At(1, 10, 0), 0, Bytes(value));
    view.AddData(At(1, 10, 0, 0, 0) + 0.5 / mav::MSecsPerDay, 0, Bytes(value));  // 0.5 ms later: the same row
    view.AddData(At(1, 10, 3), 0, Bytes(value));
    EXPECT_EQ(Times(view), (std::vector<std::string>{"01 10:00", "01 10:01", "01 10:03", "01 10:04"}));
    EXPECT_EQ(table.widget.recordCount(), 4);
    view.DeleteLastRecord();
    EXPECT_EQ(Times(view), (std::vector<std::string>{"01 10:00", "01 10:01", "01 10:03"}));
    EXPECT_EQ(table.widget.recordCount(), 3);
    // Nothing more goes without a new tail.
    view.DeleteLastRecord();
    EXPECT_EQ(view.getRowCount(), 3);
    // A negative index adds nothing.
    view.AddData(At(1, 11, 0), -1, Bytes(value));
    EXPECT_EQ(view.getRowCount(), 3);
    view.Clear();
    EXPECT_EQ(table.widget.recordCount(), 0);
  }
}

// Values in any order land in the rows of their times, each time once, in rising order; rows read
// again after a clear come out the same.
TEST(PeriodicViewRowsTest, ValuesInAnyOrderKeepOneRowPerTime) {
  mav::test::EnsureApplication();
  const TmavArcPeriodicAnalogDataRecord value(2.5, 0);
  TmavArcPeriodicAnalogViewRead view(nullptr, nullptr, tpMinute, 1, 0, true);
  const std::vector<int> minutes = {5, 1, 9, 5, 3, 1, 10, 0, 7, 9};
  const std::vector<std::string> expected = {"01 10:00", "01 10:01", "01 10:02", "01 10:03", "01 10:04", "01 10:05",
                                             "01 10:06", "01 10:07", "01 10:08", "01 10:09", "01 10:10", "01 10:11"};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (int m : minutes) view.AddData(At(1, 10, m), 0, Bytes(value));
    EXPECT_EQ(Times(view), expected);
    view.Clear();
    EXPECT_EQ(view.getRowCount(), 0);
  }
}

TEST(PeriodicViewRowsTest, CustomPeriod) {
  mav::test::EnsureApplication();
  TmavArcPeriodicAnalogViewRead view(nullptr, nullptr, tpMinute, 1, 0, true);
  struct Case {
    TmavArcEnumTypePeriod type;
    int32_t period;
    int64_t seconds;
  } cases[] = {
      {tpNone, 0, 1},        {tpMinute, 10, 600},  {tpHour, 1, 3600}, {tpDay, 1, 86400},
      {tpDay, 2, 1},         {tpSecond, 30, 1},    {tpMinute, 1, 1},  {tpMinute, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.period));
    view.setCustomPeriod(c.type, c.period);
    EXPECT_EQ(view.ExtractCustomPeriod(), c.seconds);
    const TDateTime expected = c.seconds == 1 ? mavArcGetPeriodInDateTime(tpMinute, 1) : c.seconds / 86400.0;
    EXPECT_NEAR(view.getPeriodDateTime(), expected, 1e-9);
  }
}

class PeriodicViewReadTest : public mav::test::TwoStoragesTest {
protected:
  void SetUp() override {
    TwoStoragesTest::SetUp();
    ASSERT_TRUE(OpenBoth()) << storage.LastErrorMessage;
    storage.IsThrowError = false;
    p1 = storage.getListPar()->AddToStorage("Давление", "P1", 1, 0, 0, 0, false, "");
    p2 = storage.getListPar()->AddToStorage("Температура", "P2", 1, 0, 0, 0, false, "");
    p3 = storage.getListPar()->AddToStorage("Уровень", "P3", 1, 0, 0, 0, false, "");
    ASSERT_TRUE(p1 && p2 && p3) << storage.LastErrorMessage;
    // 100 one-minute records per blob: blob 1 holds 00:00-01:39, blob 7 10:00-11:39.
    arc = storage.getListPeriodicArc()->AddToStorage("", taPeriodicAnalog, tpMinute, 1, 1100, 30, false, 0, "", 300,
                                                      false, false, tprDay);
    ASSERT_TRUE(arc) << storage.LastErrorMessage;
    ASSERT_TRUE(storage.StartWriteData(kGuid, false, false)) << storage.LastErrorMessage;
  }
  void TearDown() override {
    storage.StopWriteData(kGuid);
    TwoStoragesTest::TearDown();
  }
  void Write(TmavArcPar* par, TDateTime t, double value, TmavArcPeriodicArc* to = nullptr) {
    ASSERT_EQ((to ? to : arc)->AddRecordAnalog(par, t, value, 1, false, false), ArcWriteResult::Ok)
        << storage.LastErrorMessage;
  }
  void Save(TmavArcPeriodicArc* to = nullptr) {
    ASSERT_TRUE((to ? to : arc)->FlushBuffers());
    (to ? to : arc)->Commit();
  }
  // The tables and blobs a parameter's marks name, as "table:blob".
  std::vector<std::string> Marks(TmavArcPar* par, TmavArcViewGroupRead& group) {
    std::vector<std::string> out;
    TmavArcViewRefParRead* ref = group.getListRefParRead()->GetRefParOverIdPar(par->Id);
    TmavArcListIdEditData* marks = ref->getListIdEditPeriodic(taPeriodicAnalog);
    for (int i = 0; i < marks->getCount(); ++i)
      out.push_back(marks->Get(i)->NameTable.substr(marks->Get(i)->NameTable.size() - 8) + ":" +
                    std::to_string(marks->Get(i)->NBlob));
    return out;
  }
  std::string Suffix(TDateTime day) {
    const std::string name = arc->GetNameTable(day);
    return name.substr(name.size() - 8);
  }

  mav::ManualClock clock{At(12, 12, 0)};
  mav::ScopedClock scopedClock{clock};
  TmavArcPar* p1 = nullptr;
  TmavArcPar* p2 = nullptr;
  TmavArcPar* p3 = nullptr;
  TmavArcPeriodicArc* arc = nullptr;
};

// Gap rows start each gap, the tail row after the last value goes, two parameters share a row;
// hidden gaps leave only rows with values.
TEST_F(PeriodicViewReadTest, GapRowsAndHiddenGaps) {
  Write(p1, At(12, 10, 0), 1);
  Write(p2, At(12, 10, 0), 2);
  Write(p1, At(12, 10, 3), 3);
  Save();
  TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
  FakeTableView table;
  TmavArcPeriodicAnalogViewRead view(&storage, &group, tpMinute, 1, 0, true);
  view.TableView = &table;
  view.ReadBetweenDateTime(At(12, 9, 0), At(12, 11, 0));
  ASSERT_EQ(Times(view), (std::vector<std::string>{"12 10:00", "12 10:01", "12 10:03"})) << storage.LastErrorMessage;
  EXPECT_EQ(Present(view, 0), 2);
  EXPECT_EQ(Present(view, 1), 0);
  EXPECT_EQ(Present(view, 2), 1);
  EXPECT_EQ(table.widget.recordCount(), 3);
  EXPECT_EQ(table.format, arc->DateTimeFormat);
  EXPECT_GT(view.LastIdEdit, 0);
  // p3 has no rows: no column.
  EXPECT_EQ(group.getListRefParRead()->CountRefPar, 2);
  EXPECT_EQ(group.getListRefParRead()->GetRefParOverIdPar(p3->Id)->getIndexPeriodicData(taPeriodicAnalog), -1);
  EXPECT_EQ(double{view.getRow(0)->getItems(1)->Value}, 2);

  view.setIsHideNoDataRow(true);
  EXPECT_EQ(Times(view), (std::vector<std::string>{"12 10:00", "12 10:03"}));
  EXPECT_EQ(table.widget.recordCount(), 2);
}

// A custom period keeps rows at multiples of it (midnight always); one above a day is ignored.
TEST_F(PeriodicViewReadTest, CustomPeriodThinsRows) {
  for (int i = 0; i < 60; ++i) Write(p1, At(12, 10, i), i);
  Write(p1, At(13, 0, 0), 100);
  Write(p1, At(13, 0, 7), 107);
  Save();
  TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
  TmavArcPeriodicAnalogViewRead view(&storage, &group, tpMinute, 1, 0, true);
  view.setCustomPeriod(tpMinute, 10);
  view.ReadBetweenDateTime(At(12, 0, 0), At(13, 1, 0));
  EXPECT_EQ(Times(view), (std::vector<std::string>{"12 10:00", "12 10:10", "12 10:20", "12 10:30", "12 10:40",
                                                   "12 10:50", "12 11:00", "13 00:00"}))
      << storage.LastErrorMessage;
  view.setCustomPeriod(tpDay, 2);
  // The hour's values, the gaps after 10:59 and 00:00, and 00:07.
  EXPECT_EQ(view.getRowCount(), 60 + 1 + 1 + 1 + 1);
}

// A span inside one blob reads only that blob's column; a span of one day only that day's table.
TEST_F(PeriodicViewReadTest, SpanSelectsBlobsAndTables) {
  for (int day = 11; day <= 13; ++day) {
    Write(p1, At(day, 0, 5), day);
    Write(p1, At(day, 10, 5), day);
    Write(p1, At(day, 23, 5), day);
  }
  Save();
  TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
  TmavArcPeriodicAnalogViewRead view(&storage, &group, tpMinute, 1, 0, true);
  view.ReadBetweenDateTime(At(12, 10, 0), At(12, 11, 0));
  EXPECT_EQ(Times(view), (std::vector<std::string>{"12 10:05"}));
  EXPECT_EQ(Marks(p1, group), (std::vector<std::string>{Suffix(At(12, 0, 0)) + ":7"}));

  TmavArcViewGroupRead group2(mavArcNameGroupAllPar, &storage);
  TmavArcPeriodicAnalogViewRead whole(&storage, &group2, tpMinute, 1, 0, true);
  whole.ReadBetweenDateTime(At(12, 0, 0), At(12, 23, 59));
  EXPECT_EQ(Times(whole), (std::vector<std::string>{"12 00:05", "12 00:06", "12 10:05", "12 10:06", "12 23:05"}));
  const auto marks = Marks(p1, group2);
  ASSERT_EQ(marks.size(), 15u);
  for (const auto& mark : marks) EXPECT_EQ(mark.substr(0, 8), Suffix(At(12, 0, 0)));

  // Across days: the first table from the blob of the start, the last up to the blob of the end.
  TmavArcViewGroupRead group3(mavArcNameGroupAllPar, &storage);
  TmavArcPeriodicAnalogViewRead across(&storage, &group3, tpMinute, 1, 0, true);
  across.ReadBetweenDateTime(At(11, 23, 0), At(13, 0, 10));
  EXPECT_EQ(Times(across), (std::vector<std::string>{"11 23:05", "11 23:06", "12 00:05", "12 00:06", "12 10:05",
                                                     "12 10:06", "12 23:05", "12 23:06", "13 00:05"}));
  EXPECT_EQ(Marks(p1, group3).size(), 2u + 15u + 1u);
}

// Updates: nothing changed hands nothing on; a write unpacks only the blob it changed; a
// parameter that gets data reads everything again.
TEST_F(PeriodicViewReadTest, IncrementalReads) {
  Write(p1, At(12, 0, 5), 1);
  Write(p1, At(12, 10, 5), 2);
  Write(p2, At(12, 10, 5), 3);
  Save();
  TmavArcListParTemplate list(false);
  list.Add(p1);
  list.Add(p2);
  list.Add(p3);
  TmavArcViewGroupRead group(&list);
  group.setStorage(&storage);
  group.IsReload = false;
  FakeTableView table;
  CountingAnalogView view(&storage, &group, tpMinute, 1, 0, true);
  view.TableView = &table;
  view.ReadBetweenDateTime(At(12, 0, 0), At(12, 23, 0));
  ASSERT_EQ(Times(view), (std::vector<std::string>{"12 00:05", "12 00:06", "12 10:05"})) << storage.LastErrorMessage;
  EXPECT_EQ(view.values, 3);
  TmavArcListViewRefParRead* refs = group.getListRefParRead();
  EXPECT_EQ(refs->CountRefPar, 2);

  int64_t mark = view.LastIdEdit;
  bool changed = true;
  view.values = 0;
  table.widget.log.clear();
  arc->UpdateData(&view, mark, changed);
  EXPECT_FALSE(changed);
  EXPECT_EQ(view.values, 0);
  EXPECT_EQ(mark, view.LastIdEdit);
  EXPECT_EQ(table.widget.recordCount(), 3);

  // A value into p1's blob 7: only that blob comes again (its two values).
  Write(p1, At(12, 10, 7), 4);
  Save();
  view.UpdateData();
  EXPECT_EQ(view.values, 2);
  EXPECT_GT(view.LastIdEdit, mark);
  EXPECT_EQ(Times(view), (std::vector<std::string>{"12 00:05", "12 00:06", "12 10:05", "12 10:06", "12 10:07"}));
  EXPECT_EQ(table.widget.recordCount(), 5);

  // p3 gets data: the columns change, so the read is a full one.
  Write(p3, At(12, 11, 0), 5);
  Save();
  view.values = 0;
  mark = view.LastIdEdit;
  arc->UpdateData(&view, mark, changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(refs->CountRefPar, 3);
  EXPECT_EQ(refs->GetRefParOverIdPar(p3->Id)->getIndexPeriodicData(taPeriodicAnalog), 2);
  EXPECT_EQ(view.values, 5);
  EXPECT_EQ(Times(view), (std::vector<std::string>{"12 00:05", "12 00:06", "12 10:05", "12 10:06", "12 10:07",
                                                   "12 10:08", "12 11:00"}));
}

// A monthly archive puts its gap row on the same day of the next month.
TEST_F(PeriodicViewReadTest, MonthlyGapRow) {
  TmavArcPeriodicArc* monthly = storage.getListPeriodicArc()->AddToStorage("", taPeriodicAnalog, tpMonth, 1, 11, 30,
                                                                            false, 0, "", 300, false, false, tprDay);
  ASSERT_TRUE(monthly) << storage.LastErrorMessage;
  Write(p1, EncodeDateTime(2024, 1, 1, 0, 0, 0, 0), 1, monthly);
  Write(p1, EncodeDateTime(2024, 4, 1, 0, 0, 0, 0), 4, monthly);
  Save(monthly);
  TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
  TmavArcPeriodicAnalogViewRead view(&storage, &group, tpMonth, 1, 0, true);
  view.ReadBetweenDateTime(EncodeDateTime(2024, 1, 10, 0, 0, 0, 0), EncodeDateTime(2024, 6, 1, 0, 0, 0, 0));
  EXPECT_EQ(Times(view, "yyyy-mm-dd"), (std::vector<std::string>{"2024-04-01"})) << storage.LastErrorMessage;
  view.ReadBetweenDateTime(EncodeDateTime(2023, 12, 1, 0, 0, 0, 0), EncodeDateTime(2024, 6, 1, 0, 0, 0, 0));
  EXPECT_EQ(Times(view, "yyyy-mm-dd"), (std::vector<std::string>{"2024-01-01", "2024-02-01", "2024-04-01"}));
}

TEST_F(PeriodicViewReadTest, ReadKindsAndErrors) {
  Write(p1, At(12, 11, 30), 1);
  Save();
  TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
  TmavArcPeriodicAnalogViewRead view(&storage, &group, tpMinute, 1, 0, true);
  view.ReadLastDateTime(1.0 / 24);
  EXPECT_EQ(Times(view), (std::vector<std::string>{"12 11:30"})) << storage.LastErrorMessage;
  view.ReadBetweenDateTime(At(12, 12, 0), At(12, 11, 0));
  EXPECT_EQ(view.getRowCount(), 0);
  EXPECT_EQ(storage.LastErrorMessage, "Недопустимый временной диапазон");
  view.ReadLastCount(10);
  EXPECT_EQ(storage.LastErrorMessage, "Тип чтения периодичного архива не поддерживается");
  // Another archive type: no counter archive is there to read.
  TmavArcPeriodicCounterViewRead counter(&storage, &group, tpMinute, 1, 0, true);
  EXPECT_EQ(counter.getArc(), nullptr);
}

TEST_F(PeriodicViewReadTest, IsAnyOfThisParamsInThisArc) {
  Write(p1, At(12, 10, 0), 1);
  Save();
  ASSERT_TRUE(arc->CreateTableDDL(At(13, 0, 0)));  // a table without rows
  TmavArcListParTemplate one(false), other(false);
  one.Add(p1);
  other.Add(p2);
  TmavArcViewGroupRead withP1(&one), withP2(&other);
  withP1.setStorage(&storage);
  withP2.setStorage(&storage);
  TmavArcListViewRefParRead* refs1 = withP1.getListRefParRead();
  TmavArcListViewRefParRead* refs2 = withP2.getListRefParRead();
  struct Case {
    const char* name;
    TmavArcListViewRefParRead* refs;
    TDateTime from, to;
    bool all, expected;
  } cases[] = {
      {"p1 on its day", refs1, At(12, 0, 0), At(12, 23, 0), false, true},
      {"p2 has none", refs2, At(12, 0, 0), At(12, 23, 0), false, false},
      {"from equal to to", refs1, At(12, 10, 0), At(12, 10, 0), false, false},
      {"from equal to to, all", refs1, At(12, 10, 0), At(12, 10, 0), true, false},
      {"an empty table", refs1, At(13, 0, 0), At(13, 23, 0), false, false},
      {"an empty table, all", refs1, At(13, 0, 0), At(13, 23, 0), true, false},
      {"all parameters", refs2, At(12, 0, 0), At(13, 23, 0), true, true},
      {"no tables", refs1, At(20, 0, 0), At(21, 0, 0), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(arc->IsAnyOfThisParamsInThisArc(c.refs, c.from, c.to, c.all), c.expected) << storage.LastErrorMessage;
  }
  EXPECT_FALSE(arc->IsAnyOfThisParamsInThisArc(nullptr, At(12, 0, 0), At(13, 0, 0), true));
}

// Which selected parameters have data in a span, for the tables of a table of cases: parameters
// present on some days only, on none, on all, the group of all parameters; the changed flag of a
// check against the columns of an earlier read. Many more parameters are stored than selected,
// and the check reads about as many records as it asks for, not as the tables hold.
TEST_F(PeriodicViewReadTest, SelectedParametersPresentInTheSpan) {
  constexpr int kOthers = 40;
  std::vector<TmavArcPar*> others;
  for (int i = 0; i < kOthers; ++i) {
    others.push_back(storage.getListPar()->AddToStorage("Прочий " + std::to_string(i), "O" + std::to_string(i), 1, 0, 0,
                                                        0, false, ""));
    ASSERT_TRUE(others.back()) << storage.LastErrorMessage;
  }
  for (int day : {12, 13, 14})
    for (TmavArcPar* par : others) Write(par, At(day, 1, 0), day);
  Write(p1, At(12, 10, 0), 1);
  Write(p2, At(13, 10, 0), 2);
  Write(p2, At(14, 10, 0), 2);
  Save();
  ASSERT_TRUE(arc->CreateTableDDL(At(15, 0, 0)));  // a table without rows

  // The columns the check assigns: a parameter's index, -1 for none; and the count.
  auto check = [&](TmavArcViewGroupRead& group, TDateTime from, TDateTime to, bool assign, bool& changed,
                   int32_t& count) {
    TmavArcPeriodicAnalogViewRead view(&storage, &group, tpMinute, 1, 0, true);
    TmavArcReadTransaction transaction(&storage, nullptr);
    mavListTemplate2::TmavListTemplate2<TmavArcTable> tables(false, {}, false);
    arc->FillStringListTables(tables, *arc->getListTables(), from, to);
    arc->CheckSelectedPars(&view, tables, assign, changed, count);
    transaction.Commit();
  };
  auto columns = [](TmavArcViewGroupRead& group) {
    std::vector<int> out;
    TmavArcListViewRefParRead* refs = group.getListRefParRead();
    for (int i = 0; i < refs->getCount(); ++i) out.push_back(refs->Get(i)->getIndexPeriodicData(taPeriodicAnalog));
    return out;
  };
  struct Case {
    const char* name;
    std::vector<TmavArcPar*> pars;
    int fromDay, toDay;
    std::vector<int> columns;
  } cases[] = {
      {"p1 on its day only", {p1, p2, p3}, 12, 12, {0, -1, -1}},
      {"p2 on two later days", {p1, p2, p3}, 13, 14, {-1, 0, -1}},
      {"both over the span", {p1, p2, p3}, 11, 15, {0, 1, -1}},
      {"none in the span", {p1, p2, p3}, 15, 15, {-1, -1, -1}},
      {"no tables", {p1, p2}, 20, 21, {-1, -1}},
      {"never written", {p3}, 12, 14, {-1}},
      {"all present", {others[0], p2, others[kOthers - 1]}, 13, 13, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TmavArcListParTemplate list(false);
    for (TmavArcPar* par : c.pars) list.Add(par);
    TmavArcViewGroupRead group(&list);
    group.setStorage(&storage);
    group.IsReload = false;
    const TDateTime from = At(c.fromDay, 0, 0), to = At(c.toDay, 23, 59);
    bool changed = true;
    int32_t count = -1;
    check(group, from, to, true, changed, count);
    // The selected parameters that have columns, in their order: a list sorted by identifier.
    std::vector<int> expected = c.columns;
    EXPECT_EQ(columns(group), expected);
    const int32_t present =
        static_cast<int32_t>(std::count_if(expected.begin(), expected.end(), [](int i) { return i >= 0; }));
    EXPECT_EQ(count, present);
    EXPECT_EQ(group.getListRefParRead()->CountRefPar, present);
    EXPECT_FALSE(changed);
    // Checked again over the same span nothing changed; over the days of every table, the
    // columns differ unless every parameter is present on some day or on none.
    check(group, from, to, false, changed, count);
    EXPECT_FALSE(changed);
    EXPECT_EQ(count, present);
    check(group, At(11, 0, 0), At(15, 23, 59), false, changed, count);
    const bool same = c.name == std::string("both over the span") || c.name == std::string("never written") ||
                      c.name == std::string("all present");
    EXPECT_EQ(changed, !same);
    EXPECT_EQ(columns(group), expected);
  }
  {
    // The group of all parameters.
    TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
    bool changed = true;
    int32_t count = -1;
    check(group, At(12, 0, 0), At(12, 23, 59), true, changed, count);
    EXPECT_EQ(count, kOthers + 1);
    EXPECT_EQ(group.getListRefParRead()->GetRefParOverIdPar(p2->Id)->getIndexPeriodicData(taPeriodicAnalog), -1);
  }

  // One parameter of 43 over three tables: a few records, not the tables' 120 rows.
  TmavArcListParTemplate one(false);
  one.Add(p2);
  TmavArcViewGroupRead group(&one);
  group.setStorage(&storage);
  group.IsReload = false;
  bool changed = false;
  int32_t count = 0;
  check(group, At(12, 0, 0), At(14, 23, 59), true, changed, count);  // the statement's tables known
  const mav::test::AttachmentWork work = mav::test::WorkFor(
      *storage.GetIBDatabase(), [&] { check(group, At(12, 0, 0), At(14, 23, 59), true, changed, count); });
  EXPECT_EQ(count, 1);
  EXPECT_LE(work.Reads, 10) << work.Fetches << " pages";
}

// The cache of our library: values beyond the database by calendar periods, unknown codes,
// malformed entries ending the walk.
class PeriodicCacheReadTest : public PeriodicViewReadTest {
protected:
  void SetUp() override {
    PeriodicViewReadTest::SetUp();
    HulcMemCacheReader::ResetReports();
    cache.emplace();
    cache->Install(MAV_MEMCACHE_LIBRARY);
  }
  void TearDown() override {
    PeriodicViewReadTest::TearDown();
    cache.reset();
  }
  static uint32_t Unix(TDateTime t) { return static_cast<uint32_t>(std::llround((t - 25569.0) * 86400)); }

  std::optional<mav::test::MemCacheRoot> cache;
};

TEST_F(PeriodicCacheReadTest, ValuesBeyondTheDatabase) {
  using mav::test::CacheBlockBuilder;
  using mav::test::CachePeriodicAnalog;
  Write(p1, At(12, 10, 0), 1);
  Save();
  cache->WriteBlock("PeriodicAnalogData_60.bin",
                    CacheBlockBuilder()
                        .Periodic(Unix(At(12, 10, 1)), "P1", CachePeriodicAnalog(1, 2.5f) + CachePeriodicAnalog(2, 3.5f))
                        .Periodic(Unix(At(12, 10, 1)), "S9", CachePeriodicAnalog(1, 9))  // unknown code
                        .Periodic(Unix(At(12, 10, 5)), "P2", CachePeriodicAnalog(0, 9) + CachePeriodicAnalog(1, 7))
                        .Block());
  TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
  TmavArcPeriodicAnalogViewRead view(&storage, &group, tpMinute, 1, 0, true);
  view.ReadBetweenDateTime(At(12, 0, 0), At(12, 23, 0));
  ASSERT_EQ(Times(view), (std::vector<std::string>{"12 10:00", "12 10:01", "12 10:02"}))
      << storage.LastErrorMessage;
  EXPECT_EQ(double{view.getRow(1)->getItems(0)->Value}, 2.5);
  EXPECT_EQ(double{view.getRow(2)->getItems(0)->Value}, 3.5);
  EXPECT_EQ(DFilling{view.getRow(2)->getItems(0)->Filling}, 2);
  // p2 was not in the tables: it has no column and its cached values are not shown.
  EXPECT_EQ(view.getRow(0)->getCount(), 1);

  // Recorder mode takes the cache alone and gives p2 a column.
  storage.setRecorderMode(true);
  view.ReadBetweenDateTime(At(12, 0, 0), At(12, 23, 0));
  EXPECT_EQ(Times(view), (std::vector<std::string>{"12 10:01", "12 10:02", "12 10:03", "12 10:06"}));
  EXPECT_EQ(double{view.getRow(3)->getItems(1)->Value}, 7);
  storage.setRecorderMode(false);
}

TEST_F(PeriodicCacheReadTest, MonthlyEntriesStepByCalendarMonths) {
  using mav::test::CacheBlockBuilder;
  using mav::test::CachePeriodicAnalog;
  TmavArcPeriodicArc* monthly = storage.getListPeriodicArc()->AddToStorage("", taPeriodicAnalog, tpMonth, 1, 11, 30,
                                                                            false, 0, "", 300, false, false, tprDay);
  ASSERT_TRUE(monthly);
  Write(p1, EncodeDateTime(2024, 1, 1, 0, 0, 0, 0), 1, monthly);
  Save(monthly);
  cache->WriteBlock("PeriodicAnalogData_" + std::to_string(mavArcGetPeriodInSec(tpMonth, 1)) + ".bin",
                    CacheBlockBuilder()
                        .Periodic(Unix(EncodeDateTime(2024, 2, 1, 0, 0, 0, 0)), "P1",
                                  CachePeriodicAnalog(1, 2) + CachePeriodicAnalog(1, 3) + CachePeriodicAnalog(1, 4))
                        .Block());
  TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
  TmavArcPeriodicAnalogViewRead view(&storage, &group, tpMonth, 1, 0, true);
  view.ReadBetweenDateTime(EncodeDateTime(2024, 1, 1, 0, 0, 0, 0), EncodeDateTime(2024, 12, 1, 0, 0, 0, 0));
  EXPECT_EQ(Times(view, "yyyy-mm-dd"), (std::vector<std::string>{"2024-01-01", "2024-02-01", "2024-03-01",
                                                                 "2024-04-01"}))
      << storage.LastErrorMessage;
}

// A length that is not a multiple of 6 ends the read; the values before it stay.
TEST_F(PeriodicCacheReadTest, BadLengthEndsTheRead) {
  using mav::test::CacheBlockBuilder;
  using mav::test::CachePeriodicAnalog;
  using mav::test::CountedText;
  using mav::test::LeU32;
  Write(p1, At(12, 10, 0), 1);
  Write(p2, At(12, 10, 0), 1);
  Save();
  cache->WriteBlock("PeriodicAnalogData_60.bin",
                    CacheBlockBuilder()
                        .Periodic(Unix(At(12, 10, 1)), "P1", CachePeriodicAnalog(1, 2))
                        .Raw(LeU32(Unix(At(12, 10, 2))) + CountedText("P2") + LeU32(7) + std::string(7, '\1'))
                        .Periodic(Unix(At(12, 10, 3)), "P1", CachePeriodicAnalog(1, 3))
                        .Block());
  TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
  TmavArcPeriodicAnalogViewRead view(&storage, &group, tpMinute, 1, 0, true);
  view.setIsHideNoDataRow(true);
  view.ReadBetweenDateTime(At(12, 0, 0), At(12, 23, 0));
  EXPECT_EQ(Times(view), (std::vector<std::string>{"12 10:00", "12 10:01"})) << storage.LastErrorMessage;
}

// Counter archives: the table's values and the cache's, whose codes are looked up among the
// selected parameters directly.
TEST_F(PeriodicCacheReadTest, CounterValues) {
  using mav::test::CacheBlockBuilder;
  using mav::test::CachePeriodicCounter;
  TmavArcPeriodicArc* counters = storage.getListPeriodicArc()->AddToStorage("", taPeriodicCounter, tpMinute, 1, 700,
                                                                             30, false, 0, "", 300, false, false, tprDay);
  ASSERT_TRUE(counters) << storage.LastErrorMessage;
  ASSERT_EQ(counters->AddRecordCounter(p1, At(12, 10, 0), 4000000000u, 5, false, false), ArcWriteResult::Ok);
  Save(counters);
  cache->WriteBlock("PeriodicCounterData_60.bin",
                    CacheBlockBuilder()
                        .Periodic(Unix(At(12, 10, 1)), "P1", CachePeriodicCounter(1, 7) + CachePeriodicCounter(1, 8))
                        .Periodic(Unix(At(12, 10, 1)), "S9", CachePeriodicCounter(1, 9))
                        .Block());
  TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
  FakeTableView table;
  TmavArcPeriodicCounterViewRead view(&storage, &group, tpMinute, 1, 0, true);
  view.TableView = &table;
  view.ReadBetweenDateTime(At(12, 0, 0), At(12, 23, 0));
  ASSERT_EQ(Times(view), (std::vector<std::string>{"12 10:00", "12 10:01", "12 10:02"})) << storage.LastErrorMessage;
  EXPECT_EQ(view.getRow(0)->rtti(), RttiPeriodicCounterDataRow);
  EXPECT_EQ(uint32_t{view.getRow(0)->getItems(0)->Value}, 4000000000u);
  EXPECT_EQ(DFilling{view.getRow(0)->getItems(0)->Filling}, 5);
  EXPECT_EQ(uint32_t{view.getRow(2)->getItems(0)->Value}, 8u);
  EXPECT_EQ(group.getListRefParRead()->CountRefParAll, 1);
  EXPECT_EQ(table.widget.recordCount(), 3);
  // A span that ends before the cached values takes none of them.
  view.ReadBetweenDateTime(At(12, 0, 0), At(12, 10, 0));
  EXPECT_EQ(Times(view), (std::vector<std::string>{"12 10:00"}));
}

}  // namespace
