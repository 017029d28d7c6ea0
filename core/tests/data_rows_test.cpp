/*
 * Checks what archive rows show in a table: event, analog, counter and logbook rows, the quality
 * word they carry and the captions of their columns. A row answers some cells from its own fields
 * and passes others to the data source it was added to, for which a fake stands in. The fake
 * answers with a text made of column and role, so an expected value tells which side had to
 * answer. Quality affects the result: bad quality blanks the value, the alarm bit puts a star in
 * its column and the user bit switches events to a wider layout.
 */
#include "archive/data_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "fake_table_widget.h"

using namespace mavArc;
using mav::DVariant;

namespace {

// Three different times, so a cell that shows the wrong one is noticed: T1 is expected in column
// 0, T2 in column 1 and T3 as the acknowledgement time.
const TDateTime T1 = mav::EncodeDateTime(2024, 3, 5, 10, 20, 30, 400);
const TDateTime T2 = mav::EncodeDateTime(2024, 3, 5, 10, 20, 31, 0);
const TDateTime T3 = mav::EncodeDateTime(2024, 3, 6, 8, 0, 0, 0);

constexpr int IntMax = std::numeric_limits<int>::max();
constexpr int IntMin = std::numeric_limits<int>::min();

DVariant Text(const char* text) { return DVariant::Text(text); }
DVariant Int(int64_t value) { return DVariant::Int(value); }
// The answer expected when a row passes the cell to its source: Ds(3, 32) is the text "ds 3 32".
DVariant Ds(int column, int role = 0) {
  return DVariant::Text("ds " + std::to_string(column) + " " + std::to_string(role));
}
const DVariant Null;

// The previous value 3 comes before the current value 5 in the argument list. Only quality and
// client identifier vary between cases.
TmavArcEventDataRow Event(uint16_t quality, uint32_t clientId) {
  return TmavArcEventDataRow(11, 7, T1, 3, 5, 0x25, TmavOPCQuality(quality), T2, clientId);
}

}  // namespace

TEST(TmavOPCQuality, BitsOfTheWord) {
  struct Case {
    uint16_t word;
    bool good, alarmed, user;
  };
  // Good needs both bits of 0xC0, so 0x80 or 0x40 alone is bad. Alarm is 0x100 and user is 0x400,
  // each independent of good: 0x100 is alarmed and bad at once, and 0x5C0 has all three.
  const Case cases[] = {
      {192, true, false, false},   {0, false, false, false},    {0x80, false, false, false},
      {0x40, false, false, false}, {0xFF, true, false, false},  {0x1C0, true, true, false},
      {0x100, false, true, false}, {0x5C0, true, true, true},   {0x400, false, false, true},
  };
  for (const auto& c : cases) {
    const TmavOPCQuality q(c.word);
    EXPECT_EQ(q.IsGood(), c.good) << c.word;
    EXPECT_EQ(q.IsBad(), !c.good) << c.word;
    EXPECT_EQ(q.IsBitAlarmed(), c.alarmed) << c.word;
    EXPECT_EQ(q.IsBitUser(), c.user) << c.word;
  }
  EXPECT_EQ(TmavOPCQuality().Value, 192);

  TmavOPCQuality q;
  EXPECT_EQ(q.SetBitAlarmed(true).Value, 0x1C0);
  // The setter changes the object itself as well as returning the result.
  EXPECT_EQ(q.Value, 0x1C0);
  EXPECT_EQ(q.SetBitUser(true).Value, 0x5C0);
  EXPECT_EQ(q.SetBitUser(false).Value, 0x1C0);
  EXPECT_EQ(q.SetBitAlarmed(false).Value, 192);
  // Alarm first, then bad: the alarm bit is lost with the rest of the word.
  q.SetBitAlarmed(true);
  EXPECT_EQ(q.SetBad().Value, 0);
  EXPECT_EQ(q.SetGood().Value, 192);
}

TEST(NoPeriodicRows, EventCells) {
  struct Case {
    uint16_t quality;
    uint32_t clientId;
    int column, role;
    DVariant expected;
  };
  // The previous value is shown only when bit 0x8000 of the client identifier is set, so 0x7FFF
  // still gives "-". Bad quality empties the value cell but not the alarm star, as 0x100 shows in
  // columns 5 and 7. With the user bit the previous value, value and star move from columns 4, 5
  // and 7 to 7, 8 and 10.
  const Case cases[] = {
      // Common layout.
      {192, 0, 0, 0, DVariant::DateTime(T1)},
      {192, 0, 1, 0, DVariant::DateTime(T2)},
      {192, 0, 2, 0, Ds(2)},
      {192, 0, 3, 32, Ds(3, 32)},
      {192, 0, 4, 0, Text("-")},
      {192, 0x8000, 4, 0, Int(3)},
      {192, 0x7FFF, 4, 0, Text("-")},
      {192, 0, 5, 0, Int(5)},
      {192, 0, 5, 32, Int(5)},
      {0, 0, 5, 0, Null},
      {0x80, 0, 5, 0, Null},
      {192, 0, 6, 0, Ds(6)},
      {192, 0, 7, 0, Text("")},
      {0x1C0, 0, 7, 0, Text("*")},
      {0x100, 0, 7, 0, Text("*")},
      {0x100, 0, 5, 0, Null},
      {192, 0, 8, 0, Ds(8)},
      {192, 0, 10, 0, Ds(10)},
      // External-dictionary layout (user bit).
      {0x4C0, 0, 0, 0, DVariant::DateTime(T1)},
      {0x4C0, 0, 4, 0, Ds(4)},
      {0x4C0, 0, 5, 0, Ds(5)},
      {0x4C0, 0, 7, 0, Text("-")},
      {0x4C0, 0x8000, 7, 0, Int(3)},
      {0x4C0, 0, 8, 0, Int(5)},
      {0x400, 0, 8, 0, Null},
      {0x4C0, 0, 10, 0, Text("")},
      {0x5C0, 0, 10, 0, Text("*")},
      {0x4C0, 0, 11, 0, Ds(11)},
  };
  for (const auto& c : cases) {
    fake::Shown shown;
    auto row = Event(c.quality, c.clientId);
    // The row must belong to a source before its cells are read, since several of them are passed
    // on to it.
    shown.source.addRecord(&row, 0);
    EXPECT_EQ(fake::Cell(row, c.column, c.role), c.expected)
        << "quality " << c.quality << " clientId " << c.clientId << " column " << c.column << " role " << c.role;
  }
}

TEST(NoPeriodicRows, EventAlignmentCentresColumns3And4OfTheExternalLayout) {
  for (const uint16_t quality : {uint16_t(192), uint16_t(0x4C0), uint16_t(0x400)}) {
    // This row is added to no source, so the alignment has to come from the row alone.
    const auto row = Event(quality, 0);
    for (int column = 0; column < 14; ++column) {
      // The user bit alone decides the layout, so 0x400 centres these columns although its quality
      // is bad.
      const bool centred = (quality & 0x400) && (column == 3 || column == 4);
      EXPECT_EQ(fake::Cell(row, column, mav::RoleTextAlignment), centred ? Int(4) : Null)
          << quality << " " << column;
    }
  }
}

TEST(NoPeriodicRows, AnalogAndCounterCells) {
  struct Case {
    bool counter;
    uint16_t quality;
    int column;
    DVariant expected;
  };
  // Both kinds share one layout, with the value in column 4 and the alarm star in 5. The counter
  // value 4000000000 does not fit a signed 32-bit integer, so the cell must carry a wider one.
  const Case cases[] = {
      {false, 192, 0, DVariant::DateTime(T1)},
      {false, 192, 1, DVariant::DateTime(T2)},
      {false, 192, 2, Ds(2)},
      {false, 192, 4, DVariant::Double(-12.75)},
      {false, 0, 4, Null},
      {false, 0x1C0, 4, DVariant::Double(-12.75)},
      {false, 192, 5, Text("")},
      {false, 0x1C0, 5, Text("*")},
      {false, 192, 6, Ds(6)},
      {true, 192, 4, Int(4000000000)},
      {true, 0x40, 4, Null},
      {true, 0x100, 5, Text("*")},
      {true, 192, 5, Text("")},
      {true, 192, 3, Ds(3)},
  };
  for (const auto& c : cases) {
    fake::Shown shown;
    std::unique_ptr<TmavArcNoPeriodicDataRow> row;
    if (c.counter)
      row = std::make_unique<TmavArcNoPeriodicCounterDataRow>(1, 7, T1, 1, 4000000000u, TmavOPCQuality(c.quality), T2, 0);
    else
      row = std::make_unique<TmavArcNoPeriodicAnalogDataRow>(1, 7, T1, 1.0, -12.75, TmavOPCQuality(c.quality), T2, 0);
    shown.source.addRecord(row.get(), 0);
    EXPECT_EQ(fake::Cell(*row, c.column), c.expected)
        << (c.counter ? "counter" : "analog") << " quality " << c.quality << " column " << c.column;
  }
}

TEST(NoPeriodicRows, BackgroundComesFromTheSourceExceptForTheLogbook) {
  fake::Shown shown;
  auto event = Event(0, 0);
  TmavArcNoPeriodicAnalogDataRow analog;
  TmavArcLogOG log;
  // The list names the base type because the three pointers have different types, from which no
  // common element type would be deduced.
  for (mav::VRecord* row : std::initializer_list<mav::VRecord*>{&event, &analog, &log}) shown.source.addRecord(row, 0);

  EXPECT_EQ(fake::Cell(event, 0, mav::RoleBackground), Ds(0, 8));
  EXPECT_EQ(fake::Cell(analog, 5, mav::RoleBackground), Ds(5, 8));
  // Forgets the questions of the two rows before, so an empty list afterwards shows that the
  // logbook row answered without asking.
  shown.source.asks.clear();
  EXPECT_EQ(fake::Cell(log, 3, mav::RoleBackground), Null);
  EXPECT_TRUE(shown.source.asks.empty());
}

TEST(NoPeriodicRows, KindsAndTheirValues) {
  struct Case {
    std::unique_ptr<TmavArcNoPeriodicDataRow> row;
    int rtti, prev, error, source;
    uint16_t quality;
  };
  // -1 stands for a value the kind does not offer: analog and counter rows are given previous
  // values 9.5 and 9 and still report -1. The event numbers 65535 and 40000 must stay positive,
  // which a signed 16-bit field would not allow. The plain row and the logbook row have no quality
  // of their own and report 0.
  Case cases[] = {
      {std::make_unique<TmavArcNoPeriodicDataRow>(1, T1, 7, T2, 0x8000), 16, -1, -1, -1, 0},
      {std::make_unique<TmavArcEventDataRow>(1, 7, T1, 65535, 40000, 0x25, TmavOPCQuality(0x1C0), T2, 0), 19, 65535,
       40000, 0x25, 0x1C0},
      {std::make_unique<TmavArcNoPeriodicAnalogDataRow>(1, 7, T1, 9.5, -2.7, TmavOPCQuality(0), T2, 0), 20, -1, -2, -1,
       0},
      {std::make_unique<TmavArcNoPeriodicCounterDataRow>(1, 7, T1, 9, 123, TmavOPCQuality(0xC0), T2, 0), 21, -1, 123,
       -1, 0xC0},
      {std::make_unique<TmavArcLogOG>(), 22, -1, -1, -1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.row->rtti(), c.rtti);
    EXPECT_EQ(c.row->prevValue(), c.prev) << c.rtti;
    EXPECT_EQ(c.row->errorValue(), c.error) << c.rtti;
    EXPECT_EQ(c.row->sourceValue(), c.source) << c.rtti;
    EXPECT_EQ(c.row->getQuality().Value, c.quality) << c.rtti;
  }
}

TEST(NoPeriodicRows, ErrorValueTruncatesTowardZeroWithinTheIntRange) {
  // Converting a double outside the int range is undefined in C++, so the row has to limit the
  // value first. 3e9 ends at the largest int, NaN becomes 0, and 2147483646.9 is still in range
  // and just loses its fraction.
  const std::pair<double, int> analog[] = {
      {-2.7, -2},
      {2.7, 2},
      {-0.5, 0},
      {std::nan(""), 0},
      {std::numeric_limits<double>::infinity(), IntMax},
      {-std::numeric_limits<double>::infinity(), IntMin},
      {3e9, IntMax},
      {-3e9, IntMin},
      {2147483647.9, IntMax},
      {2147483646.9, 2147483646},
      {-2147483648.0, IntMin},
      {-2147483647.9, -2147483647},
  };
  for (const auto& [value, expected] : analog) {
    TmavArcNoPeriodicAnalogDataRow row;
    row.Value = value;
    EXPECT_EQ(row.errorValue(), expected) << value;
  }
  // The upper half of the unsigned range stops at the largest int and does not turn negative:
  // 2147483648 gives 2147483647.
  const std::pair<uint32_t, int> counter[] = {{0, 0}, {2147483647u, IntMax}, {2147483648u, IntMax}, {4294967295u, IntMax}};
  for (const auto& [value, expected] : counter) {
    TmavArcNoPeriodicCounterDataRow row;
    row.Value = value;
    EXPECT_EQ(row.errorValue(), expected) << value;
  }
}

TEST(NoPeriodicRows, DefaultRowsAreEmptyAndGood) {
  TmavArcEventDataRow event;
  TmavArcNoPeriodicAnalogDataRow analog;
  TmavArcNoPeriodicCounterDataRow counter;
  EXPECT_EQ(event.DateTime, 0);
  EXPECT_EQ(event.DateTimeW, 0);
  EXPECT_EQ(event.Value + event.PrevValue + event.SourceValue, 0);
  // A new row counts as good until told otherwise, unlike the plain and logbook rows, which report
  // quality 0.
  EXPECT_EQ(event.Quality.Value, 192);
  EXPECT_EQ(analog.Value, 0);
  EXPECT_EQ(analog.Quality.Value, 192);
  EXPECT_EQ(counter.Value, 0u);
  EXPECT_EQ(counter.Quality.Value, 192);
}

TEST(LogBook, Cells) {
  struct Case {
    bool kvit;
    int column, role;
    DVariant expected;
  };
  // The acknowledgement flag has no text in column 7 and appears only as a check state, 2 when set
  // and 0 when not. Without it the time in column 8 stays empty, even though the row holds T3.
  // Column 12 is passed to the source, while 13, beyond the last caption, is empty and not asked
  // for.
  const Case cases[] = {
      {true, 0, 0, DVariant::DateTime(T1)},
      {true, 1, 0, Int(4)},
      {true, 2, 0, Int(77)},
      {true, 3, 0, Text("Объект")},
      {true, 4, 0, Text("Действие")},
      {true, 5, 0, Text("Иванов")},
      {true, 6, 0, Text("Комментарий")},
      {true, 7, 0, Null},
      {true, 7, mav::RoleCheckState, Int(2)},
      {false, 7, mav::RoleCheckState, Int(0)},
      {true, 0, mav::RoleCheckState, Null},
      {true, 8, 0, DVariant::DateTime(T3)},
      {false, 8, 0, Null},
      {true, 9, 0, Text("Петров")},
      {true, 10, 0, Int(-3)},
      {true, 11, 0, Text("OPC.Name")},
      {true, 12, 0, Ds(12)},
      {true, 12, 32, Ds(12, 32)},
      {true, 13, 0, Null},
  };
  for (const auto& c : cases) {
    fake::Shown shown;
    // The action comes before the object in the constructor, but the table shows the object in
    // column 3 and the action in 4.
    TmavArcLogOG row(77, T1, 4, "Действие", "Объект", "Иванов", "Комментарий", -3, "OPC.Name", c.kvit, T3, "Петров", 5,
                     6, 8);
    shown.source.addRecord(&row, 0);
    EXPECT_EQ(fake::Cell(row, c.column, c.role), c.expected)
        << "kvit " << c.kvit << " column " << c.column << " role " << c.role;
  }
}

TEST(LogBook, AssignCopiesAllButObjectGroupAndValue) {
  const TmavArcLogOG from(77, T1, 4, "A", "O", "D", "C", 9, "N", true, T3, "K", 5, 6, 8);
  TmavArcLogOG to;
  EXPECT_EQ(to.DateTime, 0);
  EXPECT_EQ(to.Action, "");
  EXPECT_EQ(to.IdPar + to.ClientId + to.DateTimeW, 0);
  // Values set beforehand in the three fields that Assign leaves alone, so that an unwanted copy
  // would be seen.
  to.ObjectId = 50;
  to.GroupId = 60;
  to.Value = -1000;

  // A null source is accepted and changes nothing, so Id is still 0.
  to.Assign(nullptr);
  EXPECT_EQ(to.Id, 0);

  to.Assign(&from);
  EXPECT_EQ(to.Id, 77);
  EXPECT_EQ(to.DateTime, T1);
  EXPECT_EQ(to.Kind, 4);
  // Six different letters joined in a fixed order, so two texts copied into each other's fields
  // would fail as surely as a missing one.
  EXPECT_EQ(to.Action + to.Object + to.Disp + to.Comment + to.OPCName + to.KvitDisp, "AODCNK");
  EXPECT_EQ(to.Category, 9);
  EXPECT_TRUE(to.Kvit);
  EXPECT_EQ(to.KvitDateTime, T3);
  EXPECT_EQ(to.ObjectId, 50);
  EXPECT_EQ(to.GroupId, 60);
  EXPECT_EQ(to.Value, -1000);
}

TEST(NoPeriodicRows, CaptionsMatchTheColumnsTheRowsAnswer) {
  // The widest column each layout answers itself or through its source, plus one.
  EXPECT_EQ(mavArcCaptionsEvent.size(), 11u);
  EXPECT_EQ(mavArcCaptionsEventASUTP.size(), 14u);
  EXPECT_EQ(mavArcCaptionsNoPeriodic.size(), 7u);
  EXPECT_EQ(mavArcCaptionsLogBookOG.size(), 13u);
  // The captions must stand at the columns where the rows put the matching cells. For events the
  // previous value, value and star are at 4, 5 and 7, and in the external layout at 7, 8 and 10.
  // Moving a column means changing both places.
  const std::pair<const char*, std::string> own[] = {
      {mavArcCaptionsEvent[4], "Предыдущее"},     {mavArcCaptionsEvent[5], "Значение"},
      {mavArcCaptionsEvent[7], "Д"},              {mavArcCaptionsEventASUTP[7], "Предыдущее"},
      {mavArcCaptionsEventASUTP[8], "Значение"},  {mavArcCaptionsEventASUTP[10], "Д"},
      {mavArcCaptionsNoPeriodic[4], "Значение"},  {mavArcCaptionsNoPeriodic[5], "Д"},
      {mavArcCaptionsLogBookOG[7], "Квитировано"}, {mavArcCaptionsLogBookOG[8], "Время квитации"},
      {mavArcCaptionsLogBookOG[12], "Имя категории"},
  };
  // One side is a std::string, so the texts are compared and not the pointers.
  for (const auto& [caption, expected] : own) EXPECT_EQ(caption, expected);
}
