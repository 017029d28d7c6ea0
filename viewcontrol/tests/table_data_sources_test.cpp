// The table data sources over a real storage: books, error codes and a dictionary file; cells as
// tables of (row, column, role) and the value expected.
#include "viewcontrol/table_data_sources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/category_log_book.h"
#include "catalogue/event_states.h"
#include "catalogue/par_book.h"
#include "catalogue/view_groups.h"
#include "catalogue_fixture.h"
#include "fake_table_widget.h"
#include "platform/paths.h"
#include "storage/ib_storage.h"

using namespace mavArc;
using mav::DVariant;
using mav::RoleBackground;
using mav::RoleDisplay;

namespace {

const TmavOPCQuality kGood;
const TmavOPCQuality kBad(0);
// Days with the time as a fraction: .5 is noon, and one minute is 1/1440.
constexpr mav::TDateTime T = 45455.5;

DVariant Text(const std::string& text) { return DVariant::Text(text); }
DVariant Color(uint32_t word) { return DVariant::Color(word); }
const DVariant Null;

// The colours cover each outcome tested below: names, $0000FF, a plain 0, no colour, and a name
// that is not known. Entry No 15 pairs with the parameter coded e:15, and client 5 with the low
// part of the user word in the rows.
const char* const kDicts = R"(<?xml version="1.0" encoding="UTF-8"?>
<GDB_Dictionaries ServerPath="" Mode="1">
 <DictsList>
  <Dict id="sw"><param value="0" text="Откл" color="clGreen"/><param value="1" text="Вкл" color="clRed"/>
   <param value="2" text="Авар" color="$0000FF"/><param value="3" text="Ч" color="clBlack"/>
   <param value="4" text="Н" color="0"/><param value="5" text="Без цвета"/><param value="6" text="Нет" color="red"/></Dict>
 </DictsList>
 <Config><CfgParam No="15" dictId="sw" alarmClass="Авария"/></Config>
 <ClientsList><Client id="5" name="Иванов"/></ClientsList>
</GDB_Dictionaries>
)";

class ViewDataSourcesTest : public mav::test::TwoStoragesTest {
protected:
  // P1 has a state group, P2 has none, and the third parameter carries the code the dictionary
  // file refers to. The tests choose among these to reach the different ways a cell gets its text.
  void SetUp() override {
    TwoStoragesTest::SetUp();
    // Code 7 has format marks in its text to show that the text is copied out unchanged. The rows
    // go in before the storages open.
    temp.Execute(
        "INSERT INTO \"mav$CodeError\" (\"Cod\", \"Name\", \"Comment\") VALUES (5, 'Five', 'Пять');\n"
        "INSERT INTO \"mav$CodeError\" (\"Cod\", \"Name\", \"Comment\") VALUES (7, 'Seven', '100%s%n%d');\n");
    ASSERT_TRUE(OpenBoth()) << storage.LastErrorMessage;
    storage.IsThrowError = false;
    const int group = storage.getListEventStates()->AddToStorageGroupState("Выключатель", 0);
    ASSERT_GT(group, 0);
    TmavArcEventState* state = storage.getListEventStates()->GetEventStateOverId(group);
    ASSERT_TRUE(state);
    state->getListEventRefStates()->AddToStorageRefState("Отключен", 0);
    state->getListEventRefStates()->AddToStorageRefState("Включен", 1);
    p1 = storage.getListPar()->AddToStorage("Давление", "P1", 1, group, 0, 0, false, "");
    p2 = storage.getListPar()->AddToStorage("Температура", "P2", 1, 0, 0, 0, false, "");
    sw = storage.getListPar()->AddToStorage("Выключатель", "e:15", 1, 0, 0, 0, false, "");
    ASSERT_TRUE(p1 && p2 && sw) << storage.LastErrorMessage;
    // The storage is lent to the settings, which in turn are lent to the sources under test.
    settings.Storage = &storage;
  }
  // Needs the storage open. The ASSERT leaves just this helper, so after a failed load the calling
  // test still runs on.
  void WriteDicts() {
    std::ofstream(mav::JoinPath(temp.Dir(), "dicts.xml"), std::ios::binary) << kDicts;
    storage.checkForXmlModifications(temp.Dir(), true);
    ASSERT_NE(storage.ExternDictsIsLoaded(), 0);
  }
  // Starts from a marker text, so that an expected Null proves the source cleared the value and
  // did not simply leave it alone.
  static DVariant Ask(mav::DVclDataSource& source, const mav::iRecordBase& row, int column, int role) {
    DVariant value = Text("not asked");
    source.recordData(&row, column, value, role);
    return value;
  }

  TmavArcPar* p1 = nullptr;
  TmavArcPar* p2 = nullptr;
  TmavArcPar* sw = nullptr;
  // Sources take the address of this object, so a change made after a source was built shows at
  // its next answer. Several tests rely on that.
  TmavArcViewDataSettings settings;
};

// Holds the row by plain pointer, so the row must outlive the table of cases.
struct CellCase {
  const mav::iRecordBase* row;
  int column;
  int role;
  DVariant value;
};

}  // namespace

TEST_F(ViewDataSourcesTest, EventAndValueCells) {
  // The user word 0x8000 | 3 is 32768 + 3 = 32771, the number expected in column 6 as long as no
  // dictionary supplies a name.
  TmavArcEventDataRow on(1, p1->Id, T, 0, 1, 1, kGood, T, 0x8000 | 3);
  // The rows differ from the first in one respect at a time: code 9 has no state name, 5 and 7 are
  // error codes with a text, 77 is one without, 99999 is no stored parameter, and P2 has no state
  // group.
  TmavArcEventDataRow undecoded(2, p1->Id, T, 0, 9, 9, kGood, T, 0);
  TmavArcEventDataRow bad(3, p1->Id, T, 0, 5, 5, kBad, T, 0);
  TmavArcEventDataRow badUnknownCode(4, p1->Id, T, 0, 77, 77, kBad, T, 0);
  TmavArcEventDataRow badFormatText(5, p1->Id, T, 0, 7, 7, kBad, T, 0);
  TmavArcEventDataRow unknownPar(6, 99999, T, 0, 1, 1, kGood, T, 0);
  TmavArcEventDataRow noGroup(7, p2->Id, T, 0, 1, 1, kGood, T, 0);
  TmavArcNoPeriodicAnalogDataRow analog(8, p2->Id, T, 0, 2.5, kBad, T, 0);
  // Under bad quality the value is read as an error code, so 5 replaces the 2.5 given to the
  // constructor and leads to the text of code 5.
  analog.Value = 5;
  TmavArcNoPeriodicCounterDataRow counter(9, p2->Id, T, 0, 4000000000u, kGood, T, 0);
  TmavArcLogOG log;
  const std::string notCreated = "< Параметр c ID=99999 не создан в хранилище! >";
  // Good quality fills the state column 9 and leaves the error column 10 Null; bad quality does
  // the reverse and turns the background yellow. The logbook row at the end is of a kind this
  // source does not serve and gets Null.
  const CellCase cases[] = {
      {&on, 2, RoleDisplay, Text("Давление")},
      {&on, 3, RoleDisplay, Text("P1")},
      {&on, 6, RoleDisplay, Text("32771")},  // no dictionaries: the number
      {&on, 8, RoleDisplay, Text("-")},
      {&on, 9, RoleDisplay, Text("Включен")},
      {&on, 10, RoleDisplay, Null},
      {&on, 4, RoleDisplay, Null},
      {&on, 9, RoleBackground, Null},
      {&undecoded, 9, RoleDisplay, Text("<Состояние не определено в таблице расшифровки \"Выключатель\">")},
      {&bad, 9, RoleDisplay, Null},
      {&bad, 10, RoleDisplay, Text("Пять [Код 5]")},
      {&bad, 2, RoleBackground, Color(0xFFFFFF00)},
      {&badUnknownCode, 10, RoleDisplay, Text("Код ошибки 77")},
      // A book text is never a format.
      {&badFormatText, 10, RoleDisplay, Text("100%s%n%d [Код 7]")},
      {&unknownPar, 2, RoleDisplay, Text(notCreated)},
      {&unknownPar, 3, RoleDisplay, Text(notCreated)},
      {&unknownPar, 9, RoleDisplay, Null},
      {&unknownPar, 2, RoleBackground, Null},
      // The group of identifier 0 without dictionaries: its name in angle brackets.
      {&noGroup, 9, RoleDisplay, Text("<>")},
      // Values: column 6 is the error information.
      {&analog, 6, RoleDisplay, Text("Пять [Код 5]")},
      {&analog, 2, RoleDisplay, Text("Температура")},
      {&analog, 3, RoleBackground, Color(0xFFFFFF00)},
      {&counter, 6, RoleDisplay, Null},
      {&counter, 3, 32, Text("P2")},
      {&log, 2, RoleDisplay, Null},
  };
  TmavNoPeriodicDS_New source(&settings);
  // EXPECT lets the loop go on after a mismatch, and the message names column and role.
  for (const auto& c : cases) EXPECT_EQ(Ask(source, *c.row, c.column, c.role), c.value) << c.column << "/" << c.role;

  // Without custom colours no background at all.
  settings.ShowCustomBgColors = false;
  // The same source as above, now answering by the changed setting.
  EXPECT_EQ(Ask(source, bad, 2, RoleBackground), Null);

  // Through a table widget: the row asks the source that shows it.
  settings.ShowCustomBgColors = true;
  fake::Widget widget;
  TmavNoPeriodicDS_New shown(&settings);
  widget.bind(shown);
  // The source is given addresses of rows on the stack, so it may borrow them but not delete them.
  shown.addRecord(&on, 0);
  shown.addRecord(&bad, 0);
  EXPECT_EQ(fake::Cell(on, 2), Text("Давление"));
  EXPECT_EQ(fake::Cell(on, 9), Text("Включен"));
  EXPECT_EQ(fake::Cell(bad, 3, RoleBackground), Color(0xFFFFFF00));
  // Takes the rows out while the source, the widget and the rows themselves still exist.
  shown.clear();
}

TEST_F(ViewDataSourcesTest, DictionaryCells) {
  WriteDicts();
  TmavNoPeriodicDS_New source(&settings);
  TmavNoPeriodicDS_EventASUTP signalSource(&settings);
  // The low part of 0x8000 | 5 is client 5 in the dictionary file. A fresh row per call lasts
  // until the end of the full expression, long enough for one Ask.
  auto row = [&](uint16_t value) {
    return std::make_unique<TmavArcEventDataRow>(1, sw->Id, T, 0, value, value, kGood, T, 0x8000 | 5);
  };
  // The words are alpha, red, green, blue: $0000FF becomes 0xFF0000FF, blue, while clRed becomes
  // 0xFFFF0000. Black from clBlack or 0 is a real colour, unlike the Null of a missing or unknown
  // one.
  const std::pair<uint16_t, DVariant> colours[] = {
      {0, Color(0xFF008000)}, {1, Color(0xFFFF0000)}, {2, Color(0xFF0000FF)}, {3, Color(0xFF000000)},
      {4, Color(0xFF000000)}, {5, Null},            {6, Null},
  };
  for (const auto& [value, colour] : colours) {
    EXPECT_EQ(Ask(source, *row(value), 0, RoleBackground), colour) << value;
    EXPECT_EQ(Ask(signalSource, *row(value), 0, RoleBackground), colour) << value;
  }
  // Kept in a variable because the case tables below store its address.
  const auto on = row(1);
  TmavArcEventDataRow unknownPar(6, 99999, T, 0, 1, 1, kGood, T, 0);
  // The same columns that gave a bare number and a dash without dictionaries now give the client's
  // name and the alarm class.
  const CellCase cases[] = {
      {on.get(), 6, RoleDisplay, Text("Иванов")},
      {on.get(), 8, RoleDisplay, Text("Авария")},
      {on.get(), 9, RoleDisplay, Text("Вкл")},
  };
  for (const auto& c : cases) EXPECT_EQ(Ask(source, *c.row, c.column, c.role), c.value) << c.column;
  // Client, alarm class and state text stand three columns further right here: 6, 8 and 9 become
  // 9, 11 and 12. Column 5 is compared with the storage's own long name, so this checks that it is
  // passed on, not how it is built. For an unknown parameter column 2 is an empty text, not Null.
  const CellCase signalCases[] = {
      {on.get(), 5, RoleDisplay, Text(storage.GetEventLongName_ASUTP(sw))},
      {on.get(), 6, RoleDisplay, Text("e:15")},
      {on.get(), 9, RoleDisplay, Text("Иванов")},
      {on.get(), 11, RoleDisplay, Text("Авария")},
      {on.get(), 12, RoleDisplay, Text("Вкл")},
      {on.get(), 13, RoleDisplay, Null},
      {on.get(), 7, RoleDisplay, Null},
      {&unknownPar, 5, RoleDisplay, Text("< Параметр c ID=99999 не создан в хранилище! >")},
      {&unknownPar, 2, RoleDisplay, Text("")},
  };
  for (const auto& c : signalCases) EXPECT_EQ(Ask(signalSource, *c.row, c.column, c.role), c.value) << c.column;
}

TEST_F(ViewDataSourcesTest, PeriodicCells) {
  // Declared before the readers, which keep its address, so it is destroyed after them.
  TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
  TmavArcPeriodicAnalogViewRead analogs(&storage, &group, tpMinute, 1, 0, false);
  TmavArcPeriodicCounterViewRead counters(&storage, &group, tpMinute, 1, 0, false);
  // The readers stay inactive because their rows are put in by hand below.
  for (TmavArcPeriodicViewRead* view : {static_cast<TmavArcPeriodicViewRead*>(&analogs),
                                        static_cast<TmavArcPeriodicViewRead*>(&counters)}) {
    view->setIsActive(false);
    view->setIsHideNoDataRow(true);
  }
  // The readers replay a selection the book's events marked modified before they hand it out.
  counters.getViewGroup();
  // The list belongs to the group both readers share, so the column indexes set here serve both.
  TmavArcListViewRefParRead* refs = analogs.getViewGroup()->getListRefParRead();
  // Two analog columns and one counter column, as a read of the archives would set them.
  refs->CountRefPar = 2;
  refs->CountRefParAll = 1;
  // p1 has the first analog column, p2 the second; p1 alone has a counter column.
  refs->GetRefParOverIdPar(p1->Id)->setIndexPeriodicData(taPeriodicAnalog, 0);
  refs->GetRefParOverIdPar(p2->Id)->setIndexPeriodicData(taPeriodicAnalog, 1);
  refs->GetRefParOverIdPar(p1->Id)->setIndexPeriodicData(taPeriodicCounter, 0);
  // Feeds one value as raw record bytes; the record type must be the one its reader expects.
  // Values of the same minute would share a row, and the index picks the column.
  auto analog = [&](int minute, int index, TmavArcPeriodicAnalogDataRecord record) {
    analogs.AddData(T + minute / 1440.0, index, reinterpret_cast<const uint8_t*>(&record));
  };
  auto counter = [&](int minute, TmavArcPeriodicCounterDataRecord record) {
    counters.AddData(T + minute / 1440.0, 0, reinterpret_cast<const uint8_t*>(&record));
  };
  // P1 has values at minutes 0 and 2, a gap at minute 1 where P2 alone has one, and at minute 3 an
  // error: 0x8005 carries code 5 in its low part.
  analog(0, 0, TmavArcPeriodicAnalogDataRecord(1.0));
  analog(1, 1, TmavArcPeriodicAnalogDataRecord(9.0));  // no value of the first column in this row
  analog(2, 0, TmavArcPeriodicAnalogDataRecord(2.5));
  analog(3, 0, TmavArcPeriodicAnalogDataRecord(0, 0x8005));
  counter(0, TmavArcPeriodicCounterDataRecord(4294967295u));
  counter(1, TmavArcPeriodicCounterDataRecord(1u));
  counter(2, TmavArcPeriodicCounterDataRecord(4000000000u));
  // The row numbers used below equal the minutes, which holds if no row is missing or extra.
  ASSERT_EQ(analogs.getRowCount(), 4);
  ASSERT_EQ(counters.getRowCount(), 3);
  auto a = [&](int i) { return analogs.getRow(i); };
  auto c = [&](int i) { return counters.getRow(i); };

  TmavPeriodicAnalogDS analogSource(&settings, &analogs);
  TmavPeriodicCounterDS counterSource(&settings, &counters);
  // Column 0 is the time and the parameters follow from 1, so column 3 lies past the last one and
  // has an empty key. A missing value is yellow, an error red, and a good value has no background.
  const CellCase valueCases[] = {
      {a(0), 0, RoleColumnKey, Text("$date_time")},
      {a(0), 0, RoleDisplay, Null},
      {a(0), 1, RoleColumnKey, Text("P1")},
      {a(0), 2, RoleColumnKey, Text("P2")},
      {a(0), 3, RoleColumnKey, Text("")},
      {a(0), 1, RoleDisplay, DVariant::Double(1.0)},
      {a(1), 1, RoleDisplay, Null},
      {a(1), 1, RoleBackground, Color(0xFFFFFF00)},
      {a(0), 1, RoleBackground, Null},
      {a(3), 1, RoleDisplay, Text("Пять [Код 5]")},
      {a(3), 1, RoleBackground, Color(0xFFFF0000)},
  };
  for (const auto& cell : valueCases)
    EXPECT_EQ(Ask(analogSource, *cell.row, cell.column, cell.role), cell.value) << cell.column << "/" << cell.role;
  EXPECT_EQ(Ask(counterSource, *c(0), 1, RoleColumnKey), Text("P1"));
  EXPECT_EQ(Ask(counterSource, *c(0), 2, RoleColumnKey), Text(""));
  // Counters show unsigned.
  EXPECT_EQ(Ask(counterSource, *c(2), 1, RoleDisplay), DVariant::Int(4000000000));

  // From here the sources built above show the change since the previous value instead of the
  // value.
  settings.RecalculationValuePeriodicAnalog = grvIncrement;
  settings.RecalculationValuePeriodicCounter = grvIncrement;
  settings.NumberSignPeriodicAnalog = 2;
  // For P1, 2.5 - 1.0 = 1.5 is shown with a sign and two decimals, while the numeric role keeps
  // the bare number. A first value in a column has nothing to be compared with and shows a dash,
  // as 9.0 of P2 does in row 1.
  const CellCase incrementCases[] = {
      {a(0), 1, RoleDisplay, Text("-")},
      {a(2), 1, RoleDisplay, Text("+1.50")},  // back over the row without a value
      {a(2), 1, RoleNumericValue, DVariant::Double(1.5)},
      {a(1), 2, RoleDisplay, Text("-")},
  };
  for (const auto& cell : incrementCases)
    EXPECT_EQ(Ask(analogSource, *cell.row, cell.column, cell.role), cell.value) << cell.column << "/" << cell.role;
  // 1 - 4294967295 wraps to 2. Then 4000000000 - 1 = 3999999999 exceeds the signed range, and less
  // 4294967296 it is -294967297.
  const CellCase counterCases[] = {
      {c(0), 1, RoleDisplay, Text("-")},
      {c(1), 1, RoleDisplay, Text("+2")},  // from 4294967295 to 1
      {c(1), 1, RoleNumericValue, DVariant::Int(2)},
      {c(2), 1, RoleDisplay, Text("-294967297")},  // the signed 32-bit difference
      {c(2), 1, RoleNumericValue, DVariant::Int(-294967297)},
  };
  for (const auto& cell : counterCases)
    EXPECT_EQ(Ask(counterSource, *cell.row, cell.column, cell.role), cell.value) << cell.column << "/" << cell.role;
  // With no decimals the same 1.5 is rounded to 2.
  settings.NumberSignPeriodicAnalog = 0;
  EXPECT_EQ(Ask(analogSource, *a(2), 1, RoleDisplay), Text("+2"));
  settings.ShowCustomBgColors = false;
  // The switch takes away the red of an error cell too, not just the yellow.
  EXPECT_EQ(Ask(analogSource, *a(3), 1, RoleBackground), Null);
}

TEST_F(ViewDataSourcesTest, LogbookCategoryNames) {
  // Names category 2 alone, so that category 3 below has to fall back to the placeholder text.
  ASSERT_GT(storage.getListCategoryLogBookOG()->AddToStorage(2, "Важное"), 0) << storage.LastErrorMessage;
  TmavLogBookOGDS_New source(&settings);
  // The two records differ, apart from their identifiers, in the category: 2 here and 3 in the
  // next.
  TmavArcLogOG known(1, T, 1, "Действие", "Объект", "Диспетчер", "", 2, "OPC", false, 0, "", 0, 0, 0);
  TmavArcLogOG unknown(2, T, 1, "Действие", "Объект", "Диспетчер", "", 3, "OPC", false, 0, "", 0, 0, 0);
  TmavArcEventDataRow event(3, p1->Id, T, 0, 1, 1, kGood, T, 0);
  EXPECT_EQ(Ask(source, known, 12, RoleDisplay), Text("Важное"));
  EXPECT_EQ(Ask(source, unknown, 12, RoleDisplay), Text("<Имя не задано>"));
  // A column the source does not fill gives Null, and so does a row of another kind, even in the
  // category column.
  EXPECT_EQ(Ask(source, known, 3, RoleDisplay), Null);
  EXPECT_EQ(Ask(source, event, 12, RoleDisplay), Null);
}
