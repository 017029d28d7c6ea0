// The controllers' item lists and record layouts, decoded from exact bytes.
#include "collector/controller_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace mavArc::test {
namespace {

using mav::EncodeDateTime;

//! Little-endian bytes of an answer.
struct Bytes {
  // The appending methods return the object itself, so a record can be written as one chain in the
  // order of its fields.
  std::vector<uint8_t> b;
  Bytes& u8(uint8_t v) { return b.push_back(v), *this; }
  // The low byte goes first: 1500 is 0x05DC and becomes DC 05.
  Bytes& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Bytes& f32(float v) {
    uint32_t bits;
    // Copies the bit pattern; a cast would convert the number instead.
    std::memcpy(&bits, &v, 4);
    return u32(bits);
  }
  Bytes& zeros(int n) { return b.insert(b.end(), n, 0), *this; }
};

// All test times fall on one day and are whole seconds, in the same short form the decoder
// returns, so they can be compared exactly.
uint32_t Short(int h, int m, int s) { return PLC::DateTimeToTimeShort(EncodeDateTime(2026, 3, 14, h, m, s, 0)); }

// Reads n records of the given length from the bytes. The base is the starting minute that version
// 2 events count from; other layouts leave it at 0. The end check also covers records longer than
// their layout: their surplus bytes have to be consumed too.
std::vector<TmavArcStdValue> Decode(const TmavArcStdLayout& layout, const Bytes& bytes, int n, int length,
                                    uint32_t base = 0, uint32_t* first = nullptr) {
  TmavArcReadNetData packet(0, bytes.b.data(), static_cast<uint32_t>(bytes.b.size()), false);
  std::vector<TmavArcStdValue> values;
  uint32_t f = 0;
  mavArcStdDecodeRecords(layout, packet, n, length, base, values, f);
  if (first) *first = f;
  EXPECT_TRUE(packet.IsEnd());
  return values;
}

TEST(CfgContainer, LoadsWholeItemsFindsTheFirstMatchAndRefusesARemainder) {
  TmavArcReadCfgContainer<3> list;
  // Three items of three bytes, each with its key in the first byte: 5, 7 and again 5.
  const uint8_t bytes[] = {5, 1, 0, 7, 2, 0, 5, 9, 9};
  TmavArcReadNetData packet(0, bytes, sizeof bytes, false);
  packet.Skip(0);
  list.Load(packet);
  EXPECT_EQ(list.Count(), 3);
  ASSERT_NE(list.Find(5), nullptr);
  EXPECT_EQ(list.Find(5)[1], 1);  // the first of two
  EXPECT_EQ(list.Find(7), list.Item(1));
  EXPECT_EQ(list.Find(6), nullptr);

  // Four bytes are one whole item and one byte over, so the load has to refuse them. The old list
  // must survive, which means the size is checked before anything is replaced.
  TmavArcReadNetData shortPacket(0, bytes, 4, false);
  try {
    list.Load(shortPacket);
    FAIL() << "a remainder was taken";
  } catch (const mav::Exception& e) {
    EXPECT_STREQ(e.what(), "Размер типа и копируемых данных не согласован в template TmavArcReadCfgContainer");
  }
  EXPECT_EQ(list.Count(), 3);  // kept as it was

  // Zero bytes divide evenly into items, so this is a valid load that empties the list and not an
  // error.
  TmavArcReadNetData empty(0, bytes, 0, false);
  list.Load(empty);
  EXPECT_TRUE(list.Empty());
}

TEST(StdLayout, PeriodCodesAndRecordLengths) {
  // The index is the code. Codes 5 and 6 stand for those outside the known range and give tpNone.
  const TmavArcEnumTypePeriod periods[] = {tpSecond, tpDay, tpMonth, tpMinute, tpHour, tpNone, tpNone};
  for (uint8_t code = 0; code < 7; ++code) EXPECT_EQ(mavArcStdPeriodOfCode(code), periods[code]) << int(code);
  struct Case {
    TmavArcEnumTypeArc kind;
    int version, pars, length;
  };
  // An analog record is 4 bytes of time plus 6 per value, so two values give 16; a counter record
  // is 4 plus 4 per value, so three also give 16. Event records have a fixed length set by the
  // version, whatever the number of parameters, and a non-periodic archive has none.
  for (const Case& c : {Case{taPeriodicAnalog, 3, 2, 16}, Case{taPeriodicAnalog, 2, 0, 4}, Case{taPeriodicCounter, 4, 3, 16},
                        Case{taEvent, 2, 5, 6}, Case{taEvent, 3, 0, 10}, Case{taEvent, 4, 0, 10},
                        Case{taNoPeriodicAnalog, 3, 1, 0}})
    EXPECT_EQ(mavArcStdRecordLength(c.kind, c.version, c.pars), c.length) << int(c.kind) << " v" << c.version;
}

TEST(StdRecords, AnalogCellsGiveCodesByValueKindAndSkipEmptyCells) {
  // Each pair is a value number and its value kind. Kinds 1, 2, 4 and 8 are seen below, and 16 is
  // one for which no code is made.
  TmavArcStdLayout layout{taPeriodicAnalog, 3, 12, {{1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}}, {}};
  Bytes b;
  b.u32(Short(11, 0, 0));
  // The third cell has a sum of 9 but a count of 0, and it is the count that makes a cell empty.
  // Five cells of 6 bytes and the time make the record length of 34.
  b.f32(30.0f).u16(60).f32(1.5f).u16(1).f32(9.0f).u16(0).f32(2.0f).u16(4).f32(7.0f).u16(2);
  b.u32(Short(11, 1, 0));
  // A record of empty cells yields no values, but its 34 bytes must still be consumed.
  for (int i = 0; i < 5; ++i) b.f32(0).u16(0);
  uint32_t first = 0;
  const auto values = Decode(layout, b, 2, 34, 0, &first);
  EXPECT_EQ(first, Short(11, 0, 0));
  struct Expect {
    const char* code;
    uint16_t number;
    float sum;
    uint16_t count;
  };
  // Number 3 is missing because its cell is empty. Number 5 stays although its kind gives no code,
  // so whoever takes the values has to expect an empty one.
  const Expect expected[] = {{"12:A:1", 1, 30.0f, 60}, {"12:A:2_макс", 2, 1.5f, 1}, {"12:A:4_тек", 4, 2.0f, 4}, {"", 5, 7.0f, 2}};
  ASSERT_EQ(values.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(values[i].Kind, svAnalog);
    EXPECT_EQ(values[i].Code, expected[i].code) << i;
    EXPECT_EQ(values[i].Number, expected[i].number) << i;
    EXPECT_EQ(values[i].Sum, expected[i].sum) << i;
    EXPECT_EQ(values[i].Count, expected[i].count) << i;
    EXPECT_EQ(values[i].Time, Short(11, 0, 0));
    EXPECT_EQ(values[i].Record, 0);
  }
  // Version 2 has no value kinds: every code is plain.
  layout.Version = 2;
  // The same bytes are decoded again: only the codes change, and number 5 now gets one.
  const auto v2 = Decode(layout, b, 2, 34);
  ASSERT_EQ(v2.size(), 4u);
  EXPECT_EQ(v2[1].Code, "12:A:2");
  EXPECT_EQ(v2[3].Code, "12:A:5");
}

TEST(StdRecords, LongerRecordsAreReadWithTheKnownLayoutAndShorterOnesRefused) {
  const TmavArcStdLayout layout{taPeriodicCounter, 4, 3, {{8, 1}, {9, 1}}, {}};
  Bytes exact, longer;
  for (int r = 0; r < 2; ++r) {
    exact.u32(Short(11, r, 0)).u32(100 + r).u32(200 + r);
    // Three unknown bytes follow each record. The second record only comes out right if the
    // decoder steps by the stated 15 bytes and not by the 12 it knows.
    longer.u32(Short(11, r, 0)).u32(100 + r).u32(200 + r).u8(0xEE).u8(0xEE).u8(0xEE);
  }
  const auto a = Decode(layout, exact, 2, 12);
  const auto b = Decode(layout, longer, 2, 15);
  ASSERT_EQ(a.size(), 4u);
  ASSERT_EQ(b.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(b[i].Counter, a[i].Counter) << i;
    EXPECT_EQ(b[i].Time, a[i].Time) << i;
    EXPECT_EQ(b[i].Code, a[i].Code) << i;
  }
  EXPECT_EQ(a[3].Code, "3:C:9");
  EXPECT_EQ(a[3].Counter, 201u);

  TmavArcReadNetData packet(0, exact.b.data(), static_cast<uint32_t>(exact.b.size()), false);
  std::vector<TmavArcStdValue> values;
  uint32_t first = 0;
  // Three records of 8 bytes fill the 24 bytes exactly, so only the record length, below the 12
  // that the layout needs, can cause the refusal. It has to come before any reading: the values
  // stay empty and the position stays at 0.
  EXPECT_THROW(mavArcStdDecodeRecords(layout, packet, 3, 8, 0, values, first), mav::Exception);
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(packet.getPosition(), 0u);
}

TEST(StdRecords, VersionTwoEventsFollowTheBaseMinuteAndTheTimeMarks) {
  const TmavArcStdLayout layout{taEvent, 2, 12, {}, {101, 102}};
  const uint32_t mark = Short(10, 30, 15);
  Bytes b;
  // The high half of the first byte is the record type, and a low bit of 1 puts the event in the
  // minute before the base. The base 10:00:37 is cut to 10:00:00, so this event falls at 09:59:00;
  // index 1 picks number 102 from the list.
  b.u8(0x21).u16(1500).u8(1).u16(0x4003);  // previous minute, index 1
  b.u8(0x20).u16(250).u8(0).u16(0);        // this minute, index 0
  // The mark keeps its own time, 10:30:15, but the events after it count from the whole minute,
  // 10:30:00. It is 6 bytes long like the events, so the record length stays fixed.
  b.u8(0x10).u32(mark).u8(0);              // a time mark: new base
  b.u8(0x30).u16(10).u8(1).u16(0);         // start
  b.u8(0x30).u16(11).u8(2).u16(0);         // stop
  b.u8(0x31).u16(12).u8(3).u16(0);         // clock change, previous minute
  b.u8(0x30).u16(13).u8(9).u16(5);         // an unknown system code: written with no code
  b.u8(0x40).u16(14).u8(0).u16(0);         // an unknown type
  b.u8(0x20).u16(15).u8(2).u16(0);         // an index beyond the list
  uint32_t first = 0;
  const auto v = Decode(layout, b, 9, 6, Short(10, 0, 37), &first);
  ASSERT_EQ(v.size(), 9u);
  struct Expect {
    TmavArcStdValueKind kind;
    uint32_t time;
    uint16_t msec;
    const char* code;
    uint16_t number;
    uint8_t type;
  };
  // Records that cannot be resolved still give a value, so nothing is dropped silently. For an
  // unknown type, Type holds that type, 0x40 or 64; for an index beyond the list it holds the
  // index, 2.
  const Expect expected[] = {
      {svEvent, Short(9, 59, 0), 1500, "12:D:102", 102, 0},
      {svEvent, Short(10, 0, 0), 250, "12:D:101", 101, 0},
      {svTimeMark, mark, 0, "", 0, 0},
      {svEvent, Short(10, 30, 0), 10, "START:12", 32769, 0},
      {svEvent, Short(10, 30, 0), 11, "STOP:12", 32770, 0},
      {svEvent, Short(10, 29, 0), 12, "TIME_CHANGE:12", 32771, 0},
      {svEvent, Short(10, 30, 0), 13, "", 0, 0},
      {svUnknownType, Short(10, 30, 0), 14, "", 0, 64},
      {svBadIndex, Short(10, 30, 0), 15, "", 0, 2},
  };
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(v[i].Kind, expected[i].kind) << i;
    EXPECT_EQ(v[i].Time, expected[i].time) << i;
    EXPECT_EQ(v[i].MSec, expected[i].msec) << i;
    EXPECT_EQ(v[i].Code, expected[i].code) << i;
    EXPECT_EQ(v[i].Number, expected[i].number) << i;
    EXPECT_EQ(v[i].Type, expected[i].type) << i;
    EXPECT_EQ(v[i].Record, static_cast<int>(i));
  }
  EXPECT_EQ(v[0].State, 0x4003);
  // The first time is the plain minute, without the 1500 milliseconds of that event.
  EXPECT_EQ(first, Short(9, 59, 0));
  // 09:59:00 plus 1500 ms: 09:59:01.500.
  EXPECT_EQ(mav::FormatDateTime("hh:nn:ss.zzz", PLC::TimeShortToDateTime(v[0].Time) + v[0].MSec * mav::OneMillisecond),
            "09:59:01.500");
}

TEST(StdRecords, LaterEventsCarryTheirOwnNumberAndTime) {
  const TmavArcStdLayout layout{taEvent, 3, 12, {}, {}};
  Bytes b;
  // The three highest numbers are system events and are written as 32769 to 32771, the same
  // numbers version 2 gives them. An ordinary number such as 7 is kept and goes into the code.
  const uint16_t numbers[] = {65535, 65534, 65533, 7};
  for (int i = 0; i < 4; ++i) b.u16(numbers[i]).u32(Short(11, i, 5)).u16(static_cast<uint16_t>(100 * i)).u16(0x8000 | i);
  // No base is passed, because each of these 10-byte records holds its full time.
  const auto v = Decode(layout, b, 4, 10);
  ASSERT_EQ(v.size(), 4u);
  const char* codes[] = {"START:12", "STOP:12", "TIME_CHANGE:12", "12:D:7"};
  const uint16_t written[] = {32769, 32770, 32771, 7};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(v[i].Code, codes[i]);
    EXPECT_EQ(v[i].Number, written[i]);
    EXPECT_EQ(v[i].Time, Short(11, i, 5));
    EXPECT_EQ(v[i].MSec, 100 * i);
    EXPECT_EQ(v[i].State, 0x8000 | i);
  }
}

TEST(StdRecords, QualityOfStatesAndFillings) {
  struct Case {
    uint16_t state, cleared, quality;
  };
  // The two top bits decide the quality and are removed from the state: 0x4001 leaves 1 and adds
  // 0x100 to 192. The highest bit wins when both are set, so 0xC003 leaves 3 with quality 0.
  for (const Case& c : {Case{0x0000, 0x0000, 192}, Case{0x0005, 0x0005, 192}, Case{0x4001, 0x0001, 192 | 0x100},
                        Case{0x8002, 0x0002, 0}, Case{0xC003, 0x0003, 0}}) {
    // Starts at a value no case expects, so an output that was never assigned would be noticed.
    uint16_t cleared = 0xFFFF;
    EXPECT_EQ(mavArcStdEventQuality(c.state, cleared).Value, c.quality) << std::hex << c.state;
    EXPECT_EQ(cleared, c.cleared) << std::hex << c.state;
  }
  struct Fill {
    uint16_t count;
    int64_t seconds;
    uint16_t filling;
  };
  // The filling is the count as a whole percentage of the seconds, rounded down: 1 of 3 gives 33.
  // Zero seconds give 0 instead of a division by zero, and 65535 in one second, which would be
  // 6553500, is capped at 65535 and does not wrap round.
  for (const Fill& f : {Fill{60, 60, 100}, Fill{30, 60, 50}, Fill{1, 3, 33}, Fill{5, 0, 0}, Fill{65535, 1, 65535}})
    EXPECT_EQ(mavArcStdFilling(f.count, f.seconds), f.filling) << f.count << "/" << f.seconds;
}

}  // namespace
}  // namespace mavArc::test
