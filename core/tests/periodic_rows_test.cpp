/*
 * Checks the memory form of periodic records, the rows that keep them, the arena that lends rows
 * their memory, and the cells a row shows. The two byte helpers turn a record into its raw bytes
 * and back, so the layout tests and the row tests compare against the same form. Rows are tried
 * both with memory of their own and with records placed behind the row object in one arena piece.
 * The cell test attaches a row to a fake table source and counts how often the source is asked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "archive/periodic_data_row.h"
#include "archive/periodic_records.h"
#include "archive/row_arena.h"
#include "fake_table_widget.h"
#include "platform/exceptions.h"

using namespace mavArc;
using mav::DVariant;
using Bytes = std::vector<uint8_t>;

namespace {

template <class R>
Bytes BytesOf(const R& record) {
  Bytes bytes(sizeof(R));
  std::memcpy(bytes.data(), &record, sizeof(R));
  return bytes;
}

// The bytes must number at least sizeof(R), since the copy takes that many without looking at the
// vector's size.
template <class R>
R FromBytes(const Bytes& bytes) {
  R record;
  std::memcpy(&record, bytes.data(), sizeof(R));
  return record;
}

using AnalogRow = TmavArcPeriodicDataRow<TmavArcPeriodicAnalogDataRecord>;
using CounterRow = TmavArcPeriodicDataRow<TmavArcPeriodicCounterDataRecord>;

const mav::TDateTime T1 = mav::EncodeDateTime(2024, 3, 5, 10, 1, 0, 0);

}  // namespace

// A record takes 11 bytes: the presence byte, the double and the filling, both low byte first. For
// 1.5 the double is 0x3FF8000000000000, so its last two bytes are F8 3F; a filling of 0x1234 ends
// the record as 34 12.
TEST(PeriodicRecords, AnalogByteLayout) {
  struct Case {
    TmavArcPeriodicAnalogDataRecord record;
    Bytes bytes;
  };
  const Case cases[] = {
      {TmavArcPeriodicAnalogDataRecord(), Bytes(11, 0)},
      {TmavArcPeriodicAnalogDataRecord(1.5), {0x01, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0x00, 0x00}},
      {TmavArcPeriodicAnalogDataRecord(-2.0, 0x1234), {0x01, 0, 0, 0, 0, 0, 0, 0x00, 0xC0, 0x34, 0x12}},
      {TmavArcPeriodicAnalogDataRecord(0.0, 0x8005), {0x01, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x05, 0x80}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BytesOf(c.record), c.bytes);
    EXPECT_EQ(FromBytes<TmavArcPeriodicAnalogDataRecord>(c.bytes), c.record);
  }
  // Braces make a copy of each field: Value starts at byte 1, unaligned for a double, and the
  // macro takes its arguments by reference.
  const auto read = FromBytes<TmavArcPeriodicAnalogDataRecord>({0x01, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0x34, 0x12});
  EXPECT_TRUE(read.IsPresent());
  EXPECT_EQ(double{read.Value}, 1.5);
  EXPECT_EQ(DFilling{read.Filling}, 0x1234);
  EXPECT_FALSE(FromBytes<TmavArcPeriodicAnalogDataRecord>(Bytes(11, 0)).IsPresent());
}

TEST(PeriodicRecords, CounterByteLayout) {
  struct Case {
    TmavArcPeriodicCounterDataRecord record;
    Bytes bytes;
  };
  // The last case is a present zero: it differs from the empty record in the first byte alone, so
  // a value of 0 must not be taken for a missing one.
  const Case cases[] = {
      {TmavArcPeriodicCounterDataRecord(), Bytes(7, 0)},
      {TmavArcPeriodicCounterDataRecord(0xA1B2C3D4, 0x8005), {0x01, 0xD4, 0xC3, 0xB2, 0xA1, 0x05, 0x80}},
      {TmavArcPeriodicCounterDataRecord(0), {0x01, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BytesOf(c.record), c.bytes);
    EXPECT_EQ(FromBytes<TmavArcPeriodicCounterDataRecord>(c.bytes), c.record);
  }
  const auto read = FromBytes<TmavArcPeriodicCounterDataRecord>({0x01, 0x04, 0x03, 0x02, 0x01, 0xFF, 0x7F});
  EXPECT_EQ(uint32_t{read.Value}, 0x01020304u);
  EXPECT_EQ(DFilling{read.Filling}, 0x7FFF);
}

TEST(PeriodicRows, RecordsLieBackToBackAndStartEmpty) {
  AnalogRow analog(T1, 3);
  CounterRow counter(T1, 2);
  EXPECT_EQ(analog.rtti(), 17);
  EXPECT_EQ(counter.rtti(), 18);
  EXPECT_EQ(analog.getCount(), 3);
  EXPECT_EQ(analog.Index, 0);
  // Record 2 starts 2 * 11 = 22 bytes after record 0, so the three fill 33 bytes with no padding,
  // all zero until written.
  const auto* first = reinterpret_cast<const uint8_t*>(analog.getItems(0));
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(analog.getItems(2)) - first, 22);
  EXPECT_EQ(Bytes(first, first + 33), Bytes(33, 0));
  const auto* c0 = reinterpret_cast<const uint8_t*>(counter.getItems(0));
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(counter.getItems(1)) - c0, 7);

  // A record is copied in: changing the caller's copy later leaves the row alone.
  TmavArcPeriodicAnalogDataRecord record(4.25, 3);
  *analog.getItems(1) = record;
  record.Value = 99;
  EXPECT_EQ(*analog.getItems(1), TmavArcPeriodicAnalogDataRecord(4.25, 3));
  EXPECT_EQ(Bytes(first + 11, first + 22), BytesOf(TmavArcPeriodicAnalogDataRecord(4.25, 3)));
}

// The reader's memory: aligned pieces, the latest given back only, everything after a reset.
TEST(RowArena, GivesBackTheLatestPieceAndReusesItsLargestBlock) {
  // Addresses are compared within one block at first: b must lie at least 40 bytes past a, so the
  // two pieces do not overlap.
  TmavArcRowArena arena;
  int outside = 0;
  EXPECT_FALSE(arena.Holds(&outside));
  void* a = arena.Allocate(40);
  void* b = arena.Allocate(13);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignof(std::max_align_t), 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % alignof(std::max_align_t), 0u);
  EXPECT_GE(static_cast<char*>(b) - static_cast<char*>(a), 40);
  EXPECT_TRUE(arena.Holds(a) && arena.Holds(b));
  arena.Release(a, 40);  // not the latest: stays
  EXPECT_NE(arena.Allocate(40), a);
  // c is the latest piece, so giving it back makes the next request of the same size return the
  // same address.
  void* c = arena.Allocate(24);
  arena.Release(c, 24);
  EXPECT_EQ(arena.Allocate(24), c);
  // Pieces beyond one block go to new blocks, all held.
  std::vector<void*> many;
  // At least 2,000,000 bytes in all, before any rounding for alignment.
  for (int i = 0; i < 20000; ++i) many.push_back(arena.Allocate(100));
  for (void* p : many) ASSERT_TRUE(arena.Holds(p));
  arena.Reset();
  // The block kept by a reset may still hold some of these addresses, so the test demands only
  // that not all three are held.
  EXPECT_FALSE(arena.Holds(a) && arena.Holds(many.front()) && arena.Holds(many.back()));
  void* again = arena.Allocate(100);
  EXPECT_TRUE(arena.Holds(again));
  EXPECT_TRUE(std::find(many.begin(), many.end(), again) != many.end()) << "the largest block is used again";
}

// A row whose records lie in memory its holder keeps starts empty and reads and writes them there.
TEST(PeriodicRows, RecordsInTheHoldersMemory) {
  TmavArcRowArena arena;
  // One piece holds the row object and, right behind it, its three records.
  auto* memory = static_cast<std::byte*>(arena.Allocate(sizeof(AnalogRow) + AnalogRow::RecordsSize(3)));
  // The fill leaves no zero byte, so the records can read as empty below only if the row's
  // constructor clears them.
  std::memset(memory, 0xAB, sizeof(AnalogRow) + AnalogRow::RecordsSize(3));
  auto* row = new (memory) AnalogRow(T1, 3, memory + sizeof(AnalogRow));
  ASSERT_EQ(row->getCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(*row->getItems(i), TmavArcPeriodicAnalogDataRecord());
  *row->getItems(1) = TmavArcPeriodicAnalogDataRecord(7.25, 4);
  EXPECT_EQ(reinterpret_cast<std::byte*>(row->getItems(1)), memory + sizeof(AnalogRow) + 11);
  EXPECT_EQ(double{row->getItems(1)->Value}, 7.25);
  EXPECT_THROW(row->getItems(3), mav::EListError);
  // Placement new needs an explicit destructor call; the memory itself stays with the arena and
  // must not be deleted.
  row->~AnalogRow();
}

TEST(PeriodicRows, GetItemsRefusesAnIndexOutsideTheRecords) {
  AnalogRow row(T1, 2);
  const AnalogRow& constRow = row;
  CounterRow none(T1, 0);
  // With two records the valid indexes are 0 and 1: the cases are one below, the first past the
  // end and one far out, for both the const and the non-const overload.
  for (const int index : {-1, 2, 100}) {
    EXPECT_THROW(row.getItems(index), mav::EListError) << index;
    EXPECT_THROW(constRow.getItems(index), mav::EListError) << index;
  }
  EXPECT_THROW(none.getItems(0), mav::EListError);
  // The loop has shown that index 2 throws; here only the text counts, which must carry the
  // refused index.
  try {
    row.getItems(2);
  } catch (const mav::EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (2)");
  }
}

// Column 0 shows the row's time and column n shows record n - 1. Record 1 stays empty, so column 2
// is null, while record 2 holds a present 0 and column 3 still gets its text from the source.
// Columns -1 and 4 have no record and give null instead of throwing.
TEST(PeriodicRows, CellsAskTheSourceOnlyForPresentRecords) {
  fake::Shown shown;
  CounterRow row(T1, 3);
  *row.getItems(0) = TmavArcPeriodicCounterDataRecord(5);
  *row.getItems(2) = TmavArcPeriodicCounterDataRecord(0, 0x8001);
  shown.source.addRecord(&row, 0);

  struct Case {
    int column, role;
    DVariant expected;
  };
  const Case cases[] = {
      {0, 0, DVariant::DateTime(T1)},
      {0, 32, DVariant::DateTime(T1)},
      {1, 0, DVariant::Text("ds 1 0")},
      {1, 32, DVariant::Text("ds 1 32")},
      {2, 0, DVariant()},
      {3, 0, DVariant::Text("ds 3 0")},
      {4, 0, DVariant()},
      {-1, 0, DVariant()},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the count below belongs to one cell: one question for a text cell,
    // none for the time or a null.
    shown.source.asks.clear();
    EXPECT_EQ(fake::Cell(row, c.column, c.role), c.expected) << c.column << " " << c.role;
    EXPECT_EQ(shown.source.asks.size(), c.expected.type() == DVariant::tagText ? 1u : 0u) << c.column;
  }

  // Backgrounds: column 0 none; every parameter column asks, present or not.
  shown.source.asks.clear();
  EXPECT_TRUE(fake::Cell(row, 0, mav::RoleBackground).isNull());
  // Column 2 is asked too although its record is empty. The total of 3 also shows that column 0
  // asked nothing.
  for (int column = 1; column <= 3; ++column)
    EXPECT_EQ(fake::Cell(row, column, mav::RoleBackground), DVariant::Text("ds " + std::to_string(column) + " 8"));
  EXPECT_EQ(shown.source.asks.size(), 3u);
}
