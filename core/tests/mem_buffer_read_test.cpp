// The walker of memory-cache blocks and the decoding of their records, without a library.
#include "archive/mem_buffer_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mem_cache_fixture.h"
#include "storage/arc_base.h"

using namespace mavArc;
using namespace mav::test;

namespace {

// The pointer borrows the string's buffer, so the string has to outlive each use of it; the tests
// pass named strings, or a temporary that lasts until the walk has returned.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The codes accepted and the records handed on by a walk over a block of exactly its bytes.
struct Walk {
  bool complete = false;
  std::vector<std::string> codes;
  int records = 0;
};
// The accept flag is the one answer given to each code, so a single walk either takes all entries
// or refuses all of them.
Walk WalkBlock(const std::string& block, size_t recordSize, bool accept = true) {
  Walk walk;
  walk.complete = mavArcWalkCacheBlock(
      Bytes(block), block.size(), recordSize,
      [&](const std::string& code) {
        // Noted before the answer is given, so refused codes are listed too; the skipping case
        // relies on this.
        walk.codes.push_back(code);
        return accept;
      },
      [&](const uint8_t*) { ++walk.records; });
  return walk;
}

TEST(MemBufferReadTest, ReaderStaysInsideItsBytes) {
  // 12 bytes in all: a counted "ab" with its zero byte takes 7, then come a 4-byte count and one
  // byte of text.
  const std::string bytes = LeU32(2) + "ab" + '\0' + LeU32(0xFFFFFFFF) + "x";
  DMemBufferRead reader(Bytes(bytes), bytes.size());
  EXPECT_EQ(reader.Read(0), nullptr);
  std::string text;
  ASSERT_TRUE(reader.ReadString(text));
  EXPECT_EQ(text, "ab");
  // A count of 0xFFFFFFFF cannot wrap the position.
  const uint64_t at = reader.getPosition();
  EXPECT_FALSE(reader.ReadString(text));
  // The whole size was available at the start, but no longer once the first text has been read.
  EXPECT_EQ(reader.Read(bytes.size()), nullptr);
  // A failed read may leave the position past the count it took, but neither moves it back nor
  // beyond the end.
  EXPECT_GE(reader.getPosition(), at);
  EXPECT_LE(reader.getPosition(), bytes.size());
}

TEST(MemBufferReadTest, WalkOfWholeAndMalformedBlocks) {
  const std::string event(24, '\x01');
  struct Case {
    const char* name;
    std::string block;
    size_t size;
    bool complete;
    // Records handed on before a fault still count. In "size not a multiple" A gives 1, while B's
    // 25 bytes give none, although a whole record would fit: the size is checked before the
    // entry's first record is handed on.
    int records;
  } cases[] = {
      {"empty block", CacheBlockBuilder().Block(), 24, true, 0},
      {"two entries", CacheBlockBuilder().NoPeriodic("A", event).NoPeriodic("B", event + event).Block(), 24, true, 3},
      {"empty entry", CacheBlockBuilder().NoPeriodic("A", "").Block(), 24, true, 0},
      {"size not a multiple", CacheBlockBuilder().NoPeriodic("A", event).NoPeriodic("B", event + "x").Block(), 24,
       false, 1},
      {"analog of 30 bytes", CacheBlockBuilder().NoPeriodic("A", std::string(60, '\0')).Block(), 30, true, 2},
      {"event size for analog", CacheBlockBuilder().NoPeriodic("A", event).Block(), 30, false, 0},
      {"count passes the bytes", LeU32(100) + CacheBlockBuilder().NoPeriodic("A", event).Block().substr(4), 24, false,
       0},
      {"count below the entry count", LeU32(3) + CacheBlockBuilder().Block().substr(4), 24, false, 0},
      {"records cut short", CacheBlockBuilder().Raw(CountedText("A") + LeU32(48) + event).Block(), 24, false, 0},
      {"entries fewer than counted", LeU32(8) + LeU32(2) + LeU32(0), 24, false, 0},
      {"huge counted text", CacheBlockBuilder().Raw(LeU32(0xFFFFFFFF) + "A" + '\0').Block(), 24, false, 0},
      {"text without zero byte", CacheBlockBuilder().Raw(LeU32(1) + "AB" + LeU32(0)).Block(), 24, false, 0},
      {"too short for a count", std::string("\x01\x00", 2), 24, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Walk walk = WalkBlock(c.block, c.size);
    EXPECT_EQ(walk.complete, c.complete);
    EXPECT_EQ(walk.records, c.records);
  }
  // Entries not accepted are skipped whole.
  const Walk skipped = WalkBlock(CacheBlockBuilder().NoPeriodic("A", event).NoPeriodic("B", event).Block(), 24, false);
  EXPECT_TRUE(skipped.complete);
  // Reaching B shows that the walker steps over A's 24 bytes of records even when it does not hand
  // them on.
  EXPECT_EQ(skipped.codes, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(skipped.records, 0);
}

// Event times round to the nearest millisecond and value times are cut: 1500 µs gives .002 for an
// event and .001 for a value. Both stop at .999, so 999600 µs, which would round to 1000, does not
// carry into the next second.
TEST(MemBufferReadTest, RecordsDecodeWithTheirMilliseconds) {
  const uint32_t t = 1718013600;  // 10.06.2024 10:00:00 UTC
  struct Case {
    uint32_t usec;
    const char* event;
    const char* value;
  } cases[] = {
      {0, "10:00:00.000", "10:00:00.000"},          {1499, "10:00:00.001", "10:00:00.001"},
      {1500, "10:00:00.002", "10:00:00.001"},       {999600, "10:00:00.999", "10:00:00.999"},
      {0xFFFFFFFF, "10:00:00.999", "10:00:00.999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.usec);
    const std::string e = CacheEventRecord(t, c.usec, 7, t, c.usec, 0xC005, 0x8001);
    const auto event = mavArcDecodeCacheEvent(Bytes(e));
    EXPECT_EQ(mav::FormatDateTime("hh:nn:ss.zzz", event.DateTime), c.event);
    EXPECT_EQ(mav::FormatDateTime("hh:nn:ss.zzz", event.DateTimeW), c.event);
    const std::string a = CacheAnalogRecord(t, c.usec, 1.5f, t, c.usec, -2.25f, 0x8000, 9);
    const auto analog = mavArcDecodeCacheValue(Bytes(a));
    EXPECT_EQ(mav::FormatDateTime("hh:nn:ss.zzz", analog.DateTime), c.value);
  }
  const std::string e = CacheEventRecord(t, 0, 7, t, 0, 0xC005, 0x8001);
  const auto event = mavArcDecodeCacheEvent(Bytes(e));
  // The word and the client id have their top 16-bit bit set, so a decoder that narrowed or
  // sign-extended them would fail here.
  EXPECT_EQ(event.PrevValue, 7);
  EXPECT_EQ(event.Word, 0xC005);
  EXPECT_EQ(event.ClientId, 0x8001u);
  const std::string a = CacheAnalogRecord(t, 0, 1.5f, t, 0, -2.25f, 0x4000, 9);
  const auto analog = mavArcDecodeCacheValue(Bytes(a));
  // 1.5 and -2.25 are exact in binary, so the 4-byte floats compare equal without a tolerance.
  EXPECT_EQ(analog.PrevReal, 1.5);
  EXPECT_EQ(analog.ValueReal, -2.25);
  EXPECT_EQ(analog.Flags, 0x4000);
  EXPECT_EQ(analog.ClientId, 9u);
  const std::string n = CacheCounterRecord(t, 0, 4000000000u, t, 0, 4294967295u, 0, 1);
  // The same decoder serves analogs and counters and is not told which it has, so the caller must
  // pick the Real or the Int fields. Both counts exceed 2^31 and would turn negative if read as
  // signed.
  const auto counter = mavArcDecodeCacheValue(Bytes(n));
  EXPECT_EQ(counter.PrevInt, 4000000000u);
  EXPECT_EQ(counter.ValueInt, 4294967295u);
}

// The leading number is dropped when a single character and a number follow it; text after that
// last number is dropped too. A missing part, a middle of two characters or a number too large for
// 32 bits gives an empty string.
TEST(MemBufferReadTest, FallbackCodes) {
  const std::pair<const char*, const char*> cases[] = {
      {"12:A:345", "A:345"}, {"1:%:0", "%:0"}, {"12:A:345x", "A:345"}, {"A:345", ""},  {"12:AB:3", ""},
      {":A:3", ""},          {"12:A:", ""},    {"12:A", ""},           {"x2:A:3", ""}, {"1:A:99999999999", ""},
  };
  for (const auto& [code, fallback] : cases) EXPECT_EQ(mavArcCacheFallbackCode(code), fallback) << code;
}

TEST(InListTest, SelectionsOverTheServerLimitAreJoinedByOr) {
  // Ids run from 1 to n, so the last id in the text equals the count, which the check of the
  // ending uses.
  auto ids = [](int n) {
    std::vector<int> v;
    for (int i = 1; i <= n; ++i) v.push_back(i);
    return v;
  };
  // An empty selection still has to give valid SQL, as "IN ()" is a syntax error; the ids of the
  // next case keep their given order.
  EXPECT_EQ(TmavArcBase::getStrConditionInPar("\"IdParBook\"", {}), "\"IdParBook\" IN (0)");
  EXPECT_EQ(TmavArcBase::getStrConditionInPar("\"IdParBook\"", {3, 1}), "\"IdParBook\" IN (3,1)");
  struct Case {
    int count;
    int lists;
  } cases[] = {{1500, 1}, {1501, 2}, {3000, 2}, {3001, 3}};
  // A list holds up to 1500 ids: 1500 fit in one, 1501 need two and 3001 need three.
  for (const auto& c : cases) {
    const std::string text = TmavArcBase::getStrConditionInPar("C", ids(c.count));
    int lists = 0;
    for (size_t at = text.find("C IN ("); at != std::string::npos; at = text.find("C IN (", at + 1)) ++lists;
    EXPECT_EQ(lists, c.lists) << c.count;
    // Several lists are wrapped in parentheses so that their OR stays one condition when joined to
    // others by AND; a single list needs none.
    EXPECT_EQ(text.front() == '(', c.lists > 1) << c.count;
    EXPECT_TRUE(text.ends_with(std::to_string(c.count) + (c.lists > 1 ? "))" : ")"))) << c.count;
  }
  EXPECT_EQ(TmavArcBase::getStrConditionInPar("C", ids(1501)),
            "(C IN (" + TmavArcBase::getStrListInPar(ids(1500)) + ") OR C IN (1501))");
}

}  // namespace
