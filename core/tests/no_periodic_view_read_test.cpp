// The non-periodic readers on a real storage: full reads of the four read kinds across day tables,
// incremental merges, bit-valued events with dictionaries, selections, filters and the memory
// cache of our own library.
#include "archive/no_periodic_view_read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "catalogue/view_groups.h"
#include "catalogue_fixture.h"
#include "fake_table_widget.h"
#include "mem_cache_fixture.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "test_paths.h"

using namespace mavArc;
using mav::EncodeDateTime;
using mav::TDateTime;

namespace {

constexpr char kGuid[] = "{DEDAC337-118A-430B-BA17-A10EE0B8CC7A}";
const TmavOPCQuality kGood;

// A table control as the readers see it: a non-owning data source bound to a fake widget.
class FakeTableView : public mav::iTableView {
public:
  FakeTableView() { widget.bind(source); }
  mav::DVclDataSource* getDataSource() override { return &source; }
  void setDateTimeFormat(const std::string& Format) override { format = Format; }

  fake::Widget widget;
  mav::DVclDataSource source{false};
  std::string format;
};

TDateTime At(int day, int hour, int minute, int second = 0, int ms = 0) {
  return EncodeDateTime(2024, 6, day, hour, minute, second, ms);
}

// Times of a reader's rows as "dd hh:nn:ss", in list order.
std::vector<std::string> Times(const TmavArcNoPeriodicViewRead& view) {
  std::vector<std::string> out;
  for (int i = 0; i < view.getRowCount(); ++i)
    out.push_back(mav::FormatDateTime("dd hh:nn:ss", view.getRow(i)->DateTime));
  return out;
}

class NoPeriodicViewReadTest : public mav::test::TwoStoragesTest {
protected:
  void SetUp() override {
    TwoStoragesTest::SetUp();
    ASSERT_TRUE(OpenBoth()) << storage.LastErrorMessage;
    storage.IsThrowError = false;
    p1 = storage.getListPar()->AddToStorage("Давление", "P1", 1, 0, 0, 0, false, "");
    p2 = storage.getListPar()->AddToStorage("Температура", "P2", 1, 0, 0, 0, false, "");
    bits = storage.getListPar()->AddToStorage("Выключатель", "e:16", 1, 0, 0, 0, false, "");
    hidden = storage.getListPar()->AddToStorage("Ключ", "e:15", 1, 0, 0, 0, false, "");
    ASSERT_TRUE(p1 && p2 && bits && hidden) << storage.LastErrorMessage;
    TmavArcListNoPeriodicArc* book = storage.getListNoPeriodicArc();
    ASSERT_TRUE(book->AddToStorage("", taEvent, 0, false, 30, "", false, false, tprDay));
    ASSERT_TRUE(book->AddToStorage("", taNoPeriodicAnalog, 0, false, 30, "", false, false, tprDay));
    ASSERT_TRUE(book->AddToStorage("", taNoPeriodicCounter, 0, false, 30, "", false, false, tprDay));
    ASSERT_TRUE(book->AddToStorage("", taLogBookOG, 0, false, 30, "", false, false, tprDay));
    ASSERT_TRUE(storage.StartWriteData(kGuid, false, false)) << storage.LastErrorMessage;
  }
  void TearDown() override {
    storage.StopWriteData(kGuid);
    TwoStoragesTest::TearDown();
  }
  TmavArcNoPeriodicArc* Arc(TmavArcEnumTypeArc type) { return storage.getListNoPeriodicArc()->GetArcOverType(type); }
  void Event(TmavArcPar* par, TDateTime t, uint16_t prev, uint16_t value, uint32_t clientId = 0x8000,
             TmavOPCQuality quality = kGood) {
    ASSERT_EQ(Arc(taEvent)->AddRecordEvent_(par->Id, t, prev, value, quality, t, clientId, false), 0)
        << storage.LastErrorMessage;
  }
  void Analog(TmavArcPar* par, TDateTime t, double value) {
    ASSERT_EQ(Arc(taNoPeriodicAnalog)->AddRecordAnalog_(par->Id, t, 0, value, kGood, t, 0, false), 0)
        << storage.LastErrorMessage;
  }
  void Log(TDateTime t, const std::string& object, int32_t& id) {
    TmavArcLogOG record(0, t, 1, "Действие", object, "Диспетчер", "", 2, "OPC", false, 0, "", 0, 0, 0);
    ASSERT_EQ(Arc(taLogBookOG)->AddRecordLog(record, false, false), 0) << storage.LastErrorMessage;
    id = record.Id;
  }
  void WriteDicts(const std::string& text) {
    std::ofstream(mav::JoinPath(temp.Dir(), "dicts.xml"), std::ios::binary) << text;
    storage.checkForXmlModifications(temp.Dir(), true);
    ASSERT_NE(storage.ExternDictsIsLoaded(), 0);
  }

  // 12 June 2024, 12:00.
  mav::ManualClock clock{At(12, 12, 0)};
  mav::ScopedClock scopedClock{clock};
  TmavArcPar* p1 = nullptr;
  TmavArcPar* p2 = nullptr;
  TmavArcPar* bits = nullptr;
  TmavArcPar* hidden = nullptr;
};

// Three day tables of 60 analog values each (a minute apart from 10:00); each read kind takes its
// rows from the tables of its span and holds them in ascending time; kind 2 takes the newest
// table first and stops at N.
TEST_F(NoPeriodicViewReadTest, ReadKindsAcrossDayTables) {
  for (int day = 10; day <= 12; ++day)
    for (int i = 0; i < 60; ++i) Analog(i % 2 ? p1 : p2, At(day, 10, i), day * 100 + i);
  struct Case {
    const char* name;
    std::function<void(TmavArcViewRead&)> read;
    int rows;
    const char* first;
    const char* last;
  } cases[] = {
      {"kind 0 across two days", [](auto& v) { v.ReadBetweenDateTime(At(10, 10, 30), At(11, 10, 9)); }, 40,
       "10 10:30:00", "11 10:09:00"},
      {"kind 0 of one minute", [](auto& v) { v.ReadBetweenDateTime(At(11, 10, 5), At(11, 10, 5)); }, 1, "11 10:05:00",
       "11 10:05:00"},
      {"kind 1: the last day", [](auto& v) { v.ReadLastDateTime(1.0); }, 60, "12 10:00:00", "12 10:59:00"},
      {"kind 2: N = 100", [](auto& v) { v.ReadLastCount(100); }, 100, "11 10:20:00", "12 10:59:00"},
      {"kind 2: N = 150", [](auto& v) { v.ReadLastCount(150); }, 150, "10 10:30:00", "12 10:59:00"},
      {"kind 3: everything", [](auto& v) { v.ReadNowDateTime(); }, 180, "10 10:00:00", "12 10:59:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
    FakeTableView table;
    TmavArcNoPeriodicAnalogViewRead view(&storage, &group, 0, true);
    view.TableView = &table;
    c.read(view);
    ASSERT_EQ(view.getRowCount(), c.rows) << storage.LastErrorMessage;
    const auto times = Times(view);
    EXPECT_EQ(times.front(), c.first);
    EXPECT_EQ(times.back(), c.last);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_EQ(table.widget.recordCount(), c.rows);
    EXPECT_EQ(table.format, Arc(taNoPeriodicAnalog)->DateTimeFormat);
    EXPECT_GT(view.LastIdEdit, 0);
  }
  // A selection of one parameter gets only its rows.
  TmavArcViewGroupRead group("Давление", &storage);
  TmavArcNoPeriodicAnalogViewRead view(&storage, &group, 0, true);
  view.ReadBetweenDateTime(At(12, 0, 0), At(12, 23, 0));
  ASSERT_EQ(view.getRowCount(), 30);
  for (int i = 0; i < view.getRowCount(); ++i) EXPECT_EQ(view.getRow(i)->IdPar, p1->Id);
}

TEST_F(NoPeriodicViewReadTest, UnsupportedKindAndReversedSpanAreStorageErrors) {
  Analog(p1, At(12, 10, 0), 1);
  TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
  TmavArcNoPeriodicAnalogViewRead view(&storage, &group, 0, true);
  view.ReadBetweenDateTime(At(12, 11, 0), At(12, 10, 0));
  EXPECT_EQ(view.getRowCount(), 0);
  EXPECT_EQ(storage.LastErrorMessage, "Недопустимый временной диапазон");
  TDateTime from, to;
  EXPECT_THROW(TmavArcNoPeriodicArc::GetReadSpan(view, true, from, to), mav::Exception);
  view.ReadNowDateTime();
  ASSERT_EQ(view.getRowCount(), 1);
  // Kind 3 has no incremental read: nothing happens, nothing is reported.
  storage.LastErrorMessage.clear();
  Analog(p1, At(12, 10, 1), 2);
  bool changed = true;
  int64_t mark = view.LastIdEdit;
  Arc(taNoPeriodicAnalog)->UpdateData(&view, mark, changed);
  EXPECT_FALSE(changed);
  EXPECT_EQ(view.getRowCount(), 1);
  EXPECT_EQ(storage.LastErrorMessage, "");
  try {
    TmavArcNoPeriodicArc::GetReadSpan(view, true, from, to);
  } catch (const mav::Exception& e) {
    EXPECT_STREQ(e.what(), "Тип чтения непериодичного архива не поддерживается");
  }
}

// Incremental reads bring only the rows edited since the mark, replace analog values in place and
// put a row between the last two held rows where its time says.
TEST_F(NoPeriodicViewReadTest, IncrementalReads) {
  Analog(p1, At(12, 10, 0), 1);
  Analog(p1, At(12, 10, 20), 2);
  TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
  FakeTableView table;
  TmavArcNoPeriodicAnalogViewRead view(&storage, &group, 0, true);
  view.TableView = &table;
  view.ReadBetweenDateTime(At(12, 0, 0), At(12, 23, 0));
  ASSERT_EQ(view.getRowCount(), 2);
  const int64_t mark = view.LastIdEdit;

  Analog(p1, At(12, 10, 10), 3);
  Analog(p2, At(12, 10, 20), 4);
  view.UpdateData();
  EXPECT_GT(view.LastIdEdit, mark);
  EXPECT_EQ(Times(view), (std::vector<std::string>{"12 10:00:00", "12 10:10:00", "12 10:20:00", "12 10:20:00"}));
  EXPECT_EQ(table.widget.recordCount(), 4);

  // A changed value replaces the held row's value.
  temp.Execute("UPDATE \"mavD_NA_12_06_24\" SET \"Value\" = 42 WHERE \"Value\" = 3");
  view.UpdateData();
  ASSERT_EQ(view.getRowCount(), 4);
  auto* row = static_cast<TmavArcNoPeriodicAnalogDataRow*>(view.getRow(1));
  EXPECT_EQ(row->Value, 42);
  EXPECT_EQ(table.widget.recordCount(), 4);

  // Nothing new: nothing changes.
  const int64_t last = view.LastIdEdit;
  bool changed = true;
  int64_t markCopy = last;
  Arc(taNoPeriodicAnalog)->UpdateData(&view, markCopy, changed);
  EXPECT_FALSE(changed);
  EXPECT_EQ(markCopy, last);
}

// An event arriving between the last two held events lands between them; a repeated event only
// takes the new edit number.
TEST_F(NoPeriodicViewReadTest, IncrementalEventsKeepTimeOrder) {
  Event(p1, At(12, 10, 0), 0, 1);
  Event(p1, At(12, 10, 20), 1, 0);
  TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
  TmavArcEventViewRead view(&storage, &group, 0, true);
  view.ReadBetweenDateTime(At(12, 0, 0), At(12, 23, 0));
  ASSERT_EQ(view.getRowCount(), 2);
  Event(p1, At(12, 10, 10), 0, 1);
  view.UpdateData();
  EXPECT_EQ(Times(view), (std::vector<std::string>{"12 10:00:00", "12 10:10:00", "12 10:20:00"}));
  temp.Execute("UPDATE \"mavD_EV_12_06_24\" SET \"ClientId\" = 1 WHERE \"Value\" = 0");
  view.UpdateData();
  EXPECT_EQ(view.getRowCount(), 3);
}

// Read kind 2 keeps the newest N after an update: the oldest rows go, from the control too.
TEST_F(NoPeriodicViewReadTest, LastCountUpdateDropsTheOldest) {
  for (int i = 0; i < 5; ++i) Analog(p1, At(12, 10, i), i);
  TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
  FakeTableView table;
  TmavArcNoPeriodicAnalogViewRead view(&storage, &group, 0, true);
  view.TableView = &table;
  view.ReadLastCount(3);
  EXPECT_EQ(Times(view), (std::vector<std::string>{"12 10:02:00", "12 10:03:00", "12 10:04:00"}));
  Analog(p1, At(12, 10, 5), 5);
  Analog(p1, At(12, 10, 6), 6);
  view.UpdateData();
  EXPECT_EQ(Times(view), (std::vector<std::string>{"12 10:04:00", "12 10:05:00", "12 10:06:00"}));
  EXPECT_EQ(table.widget.recordCount(), 3);
}

// Acknowledging a logbook record changes only the acknowledgement of the record held; new
// records are placed by time.
TEST_F(NoPeriodicViewReadTest, LogbookAcknowledgements) {
  int32_t first = 0, second = 0;
  Log(At(12, 9, 0), "Щит 1", first);
  Log(At(12, 9, 30), "Щит 2", second);
  TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
  TmavArcLogBookOGViewRead view(&storage, &group, false, 0, true);
  view.ReadBetweenDateTime(At(12, 0, 0), At(12, 23, 0));
  ASSERT_EQ(view.getRowCount(), 2);
  TmavArcLogOG kvit;
  kvit.Id = first;
  kvit.DateTime = At(12, 9, 0);
  kvit.KvitDateTime = At(12, 11, 0);
  kvit.KvitDisp = "Петров";
  ASSERT_EQ(Arc(taLogBookOG)->KvitRecordLog(kvit, false, false), 0) << storage.LastErrorMessage;
  int32_t third = 0;
  Log(At(12, 9, 10), "Щит 3", third);
  view.UpdateData();
  ASSERT_EQ(view.getRowCount(), 3);
  auto* held = static_cast<TmavArcLogOG*>(view.getRow(0));
  EXPECT_EQ(held->Id, first);
  EXPECT_TRUE(held->Kvit);
  EXPECT_EQ(held->KvitDisp, "Петров");
  EXPECT_EQ(held->Object, "Щит 1");
  EXPECT_EQ(static_cast<TmavArcLogOG*>(view.getRow(1))->Id, third);
  EXPECT_FALSE(static_cast<TmavArcLogOG*>(view.getRow(2))->Kvit);
}

// The object filter takes records whose object starts with the group's name less its last
// character, with a quote in the name bound as a value.
TEST_F(NoPeriodicViewReadTest, ObjectFilterWithAQuote) {
  int32_t id = 0;
  Log(At(12, 9, 0), "Щит 'А' ввод", id);
  Log(At(12, 9, 1), "Щит 'Б' ввод", id);
  Log(At(12, 9, 2), "Щит 'А'", id);
  TmavArcViewGroupRead group("Щит 'А'Я", &storage);
  ASSERT_EQ(group.Name, "Щит 'А'Я");
  TmavArcLogBookOGViewRead view(&storage, &group, true, 0, true);
  view.ReadBetweenDateTime(At(12, 0, 0), At(12, 23, 0));
  ASSERT_EQ(view.getRowCount(), 2) << storage.LastErrorMessage;
  EXPECT_EQ(static_cast<TmavArcLogOG*>(view.getRow(0))->Object, "Щит 'А' ввод");
  view.setIsSetViewGroupFilterOverObject(false);
  EXPECT_EQ(view.getRowCount(), 3);
}

// Bit-valued events split into a row per changed bit with its state text and are kept once;
// without a known previous value a full read takes bit 0 inverted. Bad values of a dictionary
// that hides them give no row.
TEST_F(NoPeriodicViewReadTest, BitValuedEventsAreSplitAndDeduplicated) {
  WriteDicts(R"(<?xml version="1.0" encoding="UTF-8"?>
<GDB_Dictionaries ServerPath="" Mode="0">
 <DictsList>
  <Dict id="onoff" hideUndefValue="TRUE"><param value="0" text="Откл"/><param value="1" text="Вкл"/></Dict>
  <Dict id="bits"><param bit="0" text_1="B0+" text_0="B0-"/><param bit="1" text_1="B1+" text_0="B1-"/>
   <param bit="2" text_1="B2+" text_0="B2-"/></Dict>
 </DictsList>
 <Config><CfgParam No="15" dictId="onoff"/><CfgParam No="16" dictId="bits"/></Config>
</GDB_Dictionaries>
)");
  Event(bits, At(12, 10, 0), 0x5, 0x3);
  Event(bits, At(12, 10, 0), 0x5, 0x3);
  Event(bits, At(12, 10, 1), 0, 0x4, 0);
  Event(hidden, At(12, 10, 2), 0, 1, 0x8000, TmavOPCQuality(0));
  Event(hidden, At(12, 10, 3), 0, 1);
  TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
  TmavArcEventViewRead view(&storage, &group, 0, true);
  view.ReadBetweenDateTime(At(12, 0, 0), At(12, 23, 0));
  struct Row {
    std::string time;
    int32_t par;
    int prev, value, source;
    std::string text;
  };
  std::vector<Row> rows;
  for (int i = 0; i < view.getRowCount(); ++i) {
    auto* r = static_cast<TmavArcEventDataRow*>(view.getRow(i));
    const TmavArcPar* par = storage.getListPar()->GetParOverId(r->IdPar);
    rows.push_back({mav::FormatDateTime("hh:nn:ss", r->DateTime), r->IdPar, r->PrevValue, r->Value, r->SourceValue,
                    storage.GetEventState_FromExternDictionary(par, r, 0)});
  }
  ASSERT_EQ(rows.size(), 5u);
  const std::vector<std::tuple<std::string, int32_t, int, int, int, std::string>> expected = {
      {"10:00:00", bits->Id, 0, 2, 3, "B1+"},
      {"10:00:00", bits->Id, 4, 0, 3, "B2-"},
      {"10:01:00", bits->Id, 1, 0, 4, "B0-"},
      {"10:01:00", bits->Id, 0, 4, 4, "B2+"},
      {"10:03:00", hidden->Id, 0, 1, 1, "Вкл"}};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::make_tuple(rows[i].time, rows[i].par, rows[i].prev, rows[i].value, rows[i].source, rows[i].text),
              expected[i]);
  }
}

// A values-only read gives the rows of a full read with their times, values and qualities, bit
// splits included; only the write time and the edit number stay 0.
TEST_F(NoPeriodicViewReadTest, ValuesOnlyReadsKeepTheRows) {
  for (int i = 0; i < 6; ++i) {
    Analog(i % 2 ? p1 : p2, At(12, 10, i), i * 1.5);
    Event(p1, At(12, 10, i), static_cast<uint16_t>(i), static_cast<uint16_t>(i + 1), 0x8000,
          TmavOPCQuality(i % 3 ? 192 : 0));
  }
  auto check = [&](auto& full, auto& values, const char* what) {
    SCOPED_TRACE(what);
    full.ReadBetweenDateTime(At(12, 0, 0), At(12, 23, 0));
    values.setIsReadValuesOnly(true);
    values.ReadBetweenDateTime(At(12, 0, 0), At(12, 23, 0));
    ASSERT_GT(full.getRowCount(), 0) << storage.LastErrorMessage;
    ASSERT_EQ(values.getRowCount(), full.getRowCount());
    for (int i = 0; i < full.getRowCount(); ++i) {
      SCOPED_TRACE(i);
      const auto* a = full.Get(i);
      const auto* b = values.Get(i);
      EXPECT_EQ(b->DateTime, a->DateTime);
      EXPECT_EQ(b->IdPar, a->IdPar);
      EXPECT_EQ(b->Value, a->Value);
      EXPECT_EQ(b->Quality.Value, a->Quality.Value);
      EXPECT_EQ(b->errorValue(), a->errorValue());
      EXPECT_EQ(b->sourceValue(), a->sourceValue());
      EXPECT_NE(a->Id, 0);
      EXPECT_NE(a->DateTimeW, 0);
      EXPECT_EQ(b->Id, 0);
      EXPECT_EQ(b->DateTimeW, 0);
    }
  };
  TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
  {
    TmavArcNoPeriodicAnalogViewRead full(&storage, &group, 0, false), values(&storage, &group, 0, false);
    check(full, values, "analog values");
  }
  {
    TmavArcEventViewRead full(&storage, &group, 0, false), values(&storage, &group, 0, false);
    check(full, values, "events");
  }
  WriteDicts(R"(<?xml version="1.0" encoding="UTF-8"?>
<GDB_Dictionaries ServerPath="" Mode="0">
 <DictsList><Dict id="bits"><param bit="0" text_1="B0+" text_0="B0-"/><param bit="1" text_1="B1+" text_0="B1-"/>
   <param bit="2" text_1="B2+" text_0="B2-"/></Dict></DictsList>
 <Config><CfgParam No="16" dictId="bits"/></Config>
</GDB_Dictionaries>
)");
  Event(bits, At(12, 11, 0), 0x5, 0x3);
  Event(bits, At(12, 11, 1), 0, 0x4, 0);
  TmavArcEventViewRead full(&storage, &group, 0, false), values(&storage, &group, 0, false);
  check(full, values, "events split by bits");
  int split = 0;
  for (int i = 0; i < values.getRowCount(); ++i) split += values.Get(i)->IdPar == bits->Id;
  EXPECT_EQ(split, 4);
  for (int i = 0; i < values.getRowCount(); ++i)
    if (values.Get(i)->IdPar == bits->Id) EXPECT_EQ(values.Get(i)->PrevValue, full.Get(i)->PrevValue);
}

// A selection of more than 1 500 parameters reads the rows of the first and of the last.
TEST_F(NoPeriodicViewReadTest, SelectionOf1600Parameters) {
  temp.Execute(
      "SET TERM ^ ;\n"
      "EXECUTE BLOCK AS DECLARE I INTEGER = 0; DECLARE R INTEGER; BEGIN WHILE (I < 1600) DO BEGIN "
      "EXECUTE PROCEDURE \"mavParBook_IU\" ('S' || I, 'S' || I, 1, 0, 0, 0, 0, '') RETURNING_VALUES :R; "
      "I = I + 1; END END^\n"
      "SET TERM ; ^\n");
  storage.getListPar()->Reload();
  // The reload made new parameter objects.
  p1 = storage.getListPar()->GetParOverCodeAndIdTask("P1", 1);
  TmavArcPar* first = storage.getListPar()->GetParOverCodeAndIdTask("S0", 1);
  TmavArcPar* last = storage.getListPar()->GetParOverCodeAndIdTask("S1599", 1);
  ASSERT_TRUE(first && last);
  Event(first, At(12, 10, 0), 0, 1);
  Event(last, At(12, 10, 1), 0, 1);
  Event(p1, At(12, 10, 2), 0, 1);
  TmavArcListParTemplate list(false);
  for (int i = 0; i < 1600; ++i) list.Add(storage.getListPar()->GetParOverCodeAndIdTask("S" + std::to_string(i), 1));
  TmavArcViewGroupRead group(&list);
  group.setStorage(&storage);
  // A selection made from a list has no text to replay.
  group.IsReload = false;
  ASSERT_EQ(group.getListRefParRead()->getCount(), 1600);
  TmavArcEventViewRead view(&storage, &group, 0, true);
  view.ReadBetweenDateTime(At(12, 0, 0), At(12, 23, 0));
  ASSERT_EQ(view.getRowCount(), 2) << storage.LastErrorMessage;
  EXPECT_EQ(view.getRow(0)->IdPar, first->Id);
  EXPECT_EQ(view.getRow(1)->IdPar, last->Id);
}

// A filter runs in a read-only transaction of its own: a filter that would write fails and leaves
// nothing behind, even inside a write transaction of the storage.
TEST_F(NoPeriodicViewReadTest, FilterCannotWrite) {
  Event(p1, At(12, 10, 0), 0, 1);
  TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
  TmavArcEventViewRead view(&storage, &group, 0, true);
  view.ReadBetweenDateTime(At(12, 0, 0), At(12, 23, 0));
  ASSERT_EQ(view.getRowCount(), 1);
  view.setSQLFilter("\"Value\" = 1");
  EXPECT_EQ(view.getRowCount(), 1);
  storage.StartTransaction(trpWriteWait);
  view.setSQLFilter("\"IdParBook\" IN (SELECT \"Id_Out\" FROM \"mavParBook_IU\"('Взлом', 'X1', 1, 0, 0, 0, 0, ''))");
  EXPECT_EQ(view.getRowCount(), 0);
  EXPECT_FALSE(storage.LastErrorMessage.empty());
  EXPECT_TRUE(storage.getInTransaction());
  storage.Commit();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"mavParBook\" WHERE \"Code\" = 'X1'"), "0");
}

// A read started inside another caller's transaction leaves it open.
TEST_F(NoPeriodicViewReadTest, ReadCommitsOnlyWhatItStarted) {
  Event(p1, At(12, 10, 0), 0, 1);
  TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
  TmavArcEventViewRead view(&storage, &group, 0, true);
  storage.StartTransaction(trpWriteWait);
  view.ReadBetweenDateTime(At(12, 0, 0), At(12, 23, 0));
  EXPECT_EQ(view.getRowCount(), 1);
  EXPECT_TRUE(storage.getInTransaction());
  EXPECT_EQ(storage.TransactionCount, 1);
  storage.Commit();
  // Recorder mode runs no query, so starts nothing and commits nothing.
  storage.setRecorderMode(true);
  storage.StartTransaction(trpWriteWait);
  view.ReadBetweenDateTime(At(12, 0, 0), At(12, 22, 0));
  EXPECT_EQ(view.getRowCount(), 0);
  EXPECT_EQ(storage.TransactionCount, 1);
  storage.Commit();
  storage.setRecorderMode(false);
}

// The cache of our library: records beyond the database come in; milliseconds rounded for events
// and truncated for analog values; the "%u:%c:%u" code falls back to "%c:%u"; malformed blocks
// end the walk silently, keeping what came before.
class NoPeriodicCacheReadTest : public NoPeriodicViewReadTest {
protected:
  void SetUp() override {
    NoPeriodicViewReadTest::SetUp();
    HulcMemCacheReader::ResetReports();
    cache.emplace();
    cache->Install(MAV_MEMCACHE_LIBRARY);
    code = storage.getListPar()->AddToStorage("Кодовый", "A:7", 1, 0, 0, 0, false, "");
    ASSERT_TRUE(code);
  }
  void TearDown() override {
    NoPeriodicViewReadTest::TearDown();
    cache.reset();
  }
  static uint32_t Unix(TDateTime t) { return static_cast<uint32_t>(std::llround((t - 25569.0) * 86400)); }

  std::optional<mav::test::MemCacheRoot> cache;
  TmavArcPar* code = nullptr;
};

TEST_F(NoPeriodicCacheReadTest, EventsAndAnalogValuesBeyondTheDatabase) {
  using mav::test::CacheAnalogRecord;
  using mav::test::CacheBlockBuilder;
  using mav::test::CacheEventRecord;
  Event(p1, At(12, 10, 0), 0, 1);
  Analog(p1, At(12, 10, 0), 1);
  const uint32_t t0 = Unix(At(12, 10, 0));
  cache->WriteBlock("EventData.bin",
                    CacheBlockBuilder()
                        .NoPeriodic("P1", CacheEventRecord(t0, 0, 1, t0 - 60, 0, 9, 0) +  // older than the table's
                                              CacheEventRecord(t0, 0, 1, t0 + 5, 999600, 0xC002, 0x8000))
                        .NoPeriodic("P2", CacheEventRecord(t0, 0, 0, t0 + 6, 0, 1, 0))        // not selected
                        .NoPeriodic("3:A:7", CacheEventRecord(t0, 0, 0, t0 + 7, 1500, 1, 0))  // the fallback
                        .NoPeriodic("S9", CacheEventRecord(t0, 0, 0, t0 + 8, 0, 1, 0))        // unknown
                        .Block());
  cache->WriteBlock(
      "NoPeriodicAnalogData.bin",
      CacheBlockBuilder().NoPeriodic("P1", CacheAnalogRecord(t0, 0, 1.0f, t0 + 5, 999600, 2.5f, 0x4000, 3)).Block());
  TmavArcListParTemplate list(false);
  list.Add(p1);
  list.Add(code);
  TmavArcViewGroupRead group(&list);
  group.setStorage(&storage);
  // A selection made from a list has no text to replay.
  group.IsReload = false;
  {
    TmavArcEventViewRead view(&storage, &group, 0, true);
    view.ReadBetweenDateTime(At(12, 0, 0), At(12, 23, 0));
    ASSERT_EQ(view.getRowCount(), 3) << storage.LastErrorMessage;
    auto* cached = static_cast<TmavArcEventDataRow*>(view.getRow(1));
    EXPECT_EQ(mav::FormatDateTime("hh:nn:ss.zzz", cached->DateTime), "10:00:05.999");
    EXPECT_EQ(cached->Value, 2);
    // Bad wins: the quality is 0.
    EXPECT_EQ(cached->Quality.Value, 0);
    EXPECT_EQ(cached->ClientId, 0x8000u);
    auto* fallback = static_cast<TmavArcEventDataRow*>(view.getRow(2));
    EXPECT_EQ(fallback->IdPar, code->Id);
    EXPECT_EQ(mav::FormatDateTime("hh:nn:ss.zzz", fallback->DateTime), "10:00:07.002");
    // A span that ends before the cached records takes none of them.
    view.ReadBetweenDateTime(At(12, 0, 0), At(12, 10, 0, 1));
    EXPECT_EQ(view.getRowCount(), 1);
  }
  TmavArcNoPeriodicAnalogViewRead analog(&storage, &group, 0, true);
  analog.ReadBetweenDateTime(At(12, 0, 0), At(12, 23, 0));
  ASSERT_EQ(analog.getRowCount(), 2);
  auto* cached = static_cast<TmavArcNoPeriodicAnalogDataRow*>(analog.getRow(1));
  EXPECT_EQ(mav::FormatDateTime("hh:nn:ss.zzz", cached->DateTime), "10:00:05.999");
  EXPECT_EQ(cached->Value, 2.5);
  EXPECT_TRUE(cached->Quality.IsBitAlarmed());
  EXPECT_TRUE(cached->Quality.IsGood());
  // Recorder mode takes the cache alone, old records too.
  storage.setRecorderMode(true);
  analog.ReadBetweenDateTime(At(12, 0, 0), At(12, 22, 0));
  EXPECT_EQ(analog.getRowCount(), 1);
  storage.setRecorderMode(false);
}

TEST_F(NoPeriodicCacheReadTest, MalformedBlocksEndTheWalk) {
  using namespace mav::test;
  const uint32_t t0 = Unix(At(12, 10, 0));
  const std::string good = CacheEventRecord(t0, 0, 0, t0, 0, 1, 0);
  struct Case {
    const char* name;
    std::string block;
    int rows;
  } cases[] = {
      {"whole", CacheBlockBuilder().NoPeriodic("P1", good).NoPeriodic("P1", good + good).Block(), 3},
      {"size 25 ends it", CacheBlockBuilder().NoPeriodic("P1", good).NoPeriodic("P1", good + "x").Block(), 1},
      {"count beyond the block", LeU32(500) + CacheBlockBuilder().NoPeriodic("P1", good).Block().substr(4), 0},
      {"count too short for the entries", LeU32(2) + CacheBlockBuilder().NoPeriodic("P1", good).Block().substr(4), 0},
      {"huge counted text",
       CacheBlockBuilder().NoPeriodic("P1", good).Raw(LeU32(0xFFFFFFFF) + "P1" + '\0' + LeU32(24) + good).Block(), 1},
      {"text without its zero byte",
       CacheBlockBuilder().NoPeriodic("P1", good).Raw(LeU32(2) + "P1x" + LeU32(24) + good).Block(), 1},
  };
  TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cache->WriteBlock("EventData.bin", c.block);
    TmavArcEventViewRead view(&storage, &group, 0, true);
    view.ReadBetweenDateTime(At(12, 0, 0), At(12, 23, 0));
    EXPECT_EQ(view.getRowCount(), c.rows);
  }
}

}  // namespace

namespace {

// Without a database: the controls let go of the rows before the rows are freed, rows go in time
// order, and process-control events go to the second control once the dictionaries are loaded.
TEST(NoPeriodicViewReadRowsTest, ClearEmptiesTheControlsFirstAndSplitsTheTables) {
  mav::test::EnsureApplication();
  mavtest::TempDir dir;
  std::ofstream(mav::JoinPath(dir.path().string(), "dicts.xml"), std::ios::binary)
      << R"(<?xml version="1.0" encoding="UTF-8"?>
<GDB_Dictionaries ServerPath="" Mode="0">
 <DictsList><Dict id="onoff"><param value="0" text="Откл"/><param value="1" text="Вкл"/></Dict></DictsList>
 <Config><CfgParam No="100001" dictId="onoff"/></Config>
</GDB_Dictionaries>
)";
  TmavArcIBStorage storage;
  storage.checkForXmlModifications(dir.path().string(), true);
  ASSERT_NE(storage.ExternDictsIsLoaded(), 0);
  TmavArcPar plain(&storage, 1, "Обычный", "P1", 1, 0, 0, 0, false, "");
  TmavArcPar asutp(&storage, 2, "Ячейка", "e:100001", 1, 0, 0, 0, false, "");
  FakeTableView main, second;
  {
    TmavArcEventViewRead view(&storage, nullptr, 0, true);
    view.TableView = &main;
    view.TableView2 = &second;
    // A full read appends in the query's order; a sorted row goes after the rows of its time.
    view.createRow(2, &asutp, At(12, 10, 0), 0, 1, kGood, 0, 0x8000);
    view.createRow(3, &asutp, At(12, 10, 0), 0, 1, kGood, 0, 0x8000);  // the same event again
    view.createRow(1, &plain, At(12, 10, 2), 0, 1, kGood, 0, 0x8000);
    view.createRow(4, &plain, At(12, 10, 1), 1, 0, kGood, 0, 0x8000, rpSorted);
    ASSERT_EQ(view.getRowCount(), 3);
    EXPECT_EQ(Times(view), (std::vector<std::string>{"12 10:00:00", "12 10:01:00", "12 10:02:00"}));
    view.addDataInDataSource();
    EXPECT_EQ(main.widget.recordCount(), 2);
    EXPECT_EQ(second.widget.recordCount(), 1);
    EXPECT_TRUE(static_cast<TmavArcEventDataRow*>(view.getRow(0))->Quality.IsBitUser());
    int heldAtClear = -1;
    main.widget.onClear = [&] { heldAtClear = view.getRowCount(); };
    view.Clear();
    EXPECT_EQ(heldAtClear, 3);
    EXPECT_EQ(view.getRowCount(), 0);
    EXPECT_EQ(second.widget.recordCount(), 0);
    // After a clear the same event is new again.
    view.createRow(5, &asutp, At(12, 10, 0), 0, 1, kGood, 0, 0x8000);
    EXPECT_EQ(view.getRowCount(), 1);
    view.addDataInDataSource();
  }
  // The reader let go of its rows in the controls when it went.
  EXPECT_EQ(second.widget.recordCount(), 0);
}

}  // namespace
