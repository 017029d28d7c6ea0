/*
 * Checks the packet buffer that collector requests are built in and replies are read from,
 * covering the exact bytes written, the reading position and the ownership of the memory.
 * Appending writes at the end while reading moves a separate position, so one packet can be filled
 * and then read back in the same order. A packet either owns its bytes or borrows the caller's,
 * and the first append to a borrowed one has to switch it to a copy. Reads that would leave the
 * packet must raise mav::Exception, and a failed skip must leave the position where it was.
 */
#include "collector/read_net_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using mavArc::TmavArcReadNetData;

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the whole packet from its first byte, wherever the reading position stands.
Bytes Of(const TmavArcReadNetData& p) { return Bytes(p.getData(), p.getData() + p.getSize()); }

const char kSkipError[] = "TmavArcReadNetData::Skip: Out of Data";

TEST(ReadNetData, WritesExactBytes) {
  struct Case {
    const char* name;
    std::function<void(TmavArcReadNetData&)> build;
    Bytes bytes;
  };
  const std::string a254(254, 'a');
  // The count byte includes the closing zero, so 254 characters give 255, the largest count a byte
  // can hold, and 256 bytes in all.
  Bytes string254{255};
  string254.insert(string254.end(), 254, 'a');
  string254.push_back(0);
  // In the SetData cases the first argument is put before the copied bytes unless it is 0: 7 with
  // {1, 2, 3} gives four bytes, 0 with {1, 2} gives just those two.
  const std::vector<Case> cases = {
      {"empty string", [](auto& p) { p.AllocStringToData(""); }, {0x01, 0x00}},
      {"Cyrillic in Windows-1251", [](auto& p) { p.AllocStringToData("Яa"); }, {0x03, 0xDF, 'a', 0x00}},
      {"254 characters", [&](auto& p) { p.AllocStringToData(a254); }, string254},
      {"leading byte and copy", [](auto& p) { const uint8_t d[] = {1, 2, 3}; p.SetData(7, d, 3, true); }, {7, 1, 2, 3}},
      {"leading 0 copies only", [](auto& p) { const uint8_t d[] = {1, 2}; p.SetData(0, d, 2, true); }, {1, 2}},
      {"byte and double", [](auto& p) { p.AppendByte(0x20); p.AppendDouble(1.0); },
       {0x20, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TmavArcReadNetData packet;
    c.build(packet);
    EXPECT_EQ(Of(packet), c.bytes);
    EXPECT_TRUE(packet.getOwns());
  }
}

TEST(ReadNetData, TooLongStringRaisesAndKeepsWhatCameBefore) {
  TmavArcReadNetData packet;
  packet.AppendByte(9);
  try {
    // 255 characters and the zero would need a count of 256, which does not fit the count byte.
    packet.AllocStringToData(std::string(255, 'b'));
    FAIL() << "no exception";
  } catch (const mav::Exception& e) {
    EXPECT_STREQ(e.what(), "Длина строки больше 255 в функции \"AllocStringToData\"");
  }
  EXPECT_EQ(Of(packet), Bytes{9});
  // 254 Cyrillic characters are 254 bytes on the wire: they fit.
  std::string cyr;
  // Each letter takes two bytes in UTF-8, so cyr is 508 bytes long here. The limit therefore has
  // to apply after the conversion to Windows-1251, not to the length of the argument.
  for (int i = 0; i < 254; ++i) cyr += "ж";
  packet.AllocStringToData(cyr);
  EXPECT_EQ(packet.getSize(), 1u + 256u);
}

// The packet holds no type marks, so the reads must repeat the order of the writes. The empty
// string still takes two bytes, 01 00, and ReadString has to consume both or the double after it
// would be misread.
TEST(ReadNetData, ReadsBackWhatWasWritten) {
  TmavArcReadNetData packet;
  packet.AppendByte(5);
  packet.AllocStringToData("Давление");
  packet.AllocStringToData("");
  packet.AppendDouble(45000.25);
  // Numbers travel low byte first: 34 12 is the word 0x1234, and 78 56 34 12 is 0x12345678.
  const uint8_t word[] = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12};
  packet.AppendData(word, 6);
  EXPECT_EQ(packet.ReadByte(), 5);
  EXPECT_EQ(packet.ReadString(), "Давление");
  EXPECT_EQ(packet.ReadString(), "");
  EXPECT_EQ(packet.ReadDouble(), 45000.25);
  EXPECT_EQ(packet.ReadWord(), 0x1234);
  EXPECT_EQ(packet.ReadDWord(), 0x12345678u);
  EXPECT_TRUE(packet.IsEnd());
}

TEST(ReadNetData, SkipMovesWithinThePacketOnly) {
  const Bytes data{1, 2, 3, 4, 5};
  struct Case {
    const char* name;
    uint32_t start;
    int32_t n;
    bool ok;
    uint32_t after;
  };
  // A backward move must fit both the bytes before the position and the bytes left after it. From
  // 3 of 5, -2 passes because two bytes are left; from 4, -3 fails with one byte left, although
  // position 1 exists. INT32_MIN is listed because its negation does not fit an int32_t.
  const std::vector<Case> cases = {
      {"zero stays", 2, 0, true, 2},
      {"forward", 1, 2, true, 3},
      {"exactly the bytes left", 1, 4, true, 5},
      {"past the end", 1, 5, false, 1},
      {"back within the bytes left", 3, -2, true, 1},
      {"back to the start", 2, -2, true, 0},
      {"back more than the bytes left", 4, -3, false, 4},
      {"back before the start", 2, -3, false, 2},
      {"back from the start", 0, -1, false, 0},
      {"largest negative", 2, INT32_MIN, false, 2},
      {"largest positive", 2, INT32_MAX, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TmavArcReadNetData packet(0, data.data(), static_cast<uint32_t>(data.size()), false);
    packet.setPosition(c.start);
    if (c.ok) {
      const uint8_t* at = packet.Skip(c.n);
      // Skip returns the place it started from, for backward moves too, so a caller can read the
      // bytes it has just stepped over.
      EXPECT_EQ(at, data.data() + c.start);
    } else {
      try {
        packet.Skip(c.n);
        ADD_FAILURE() << "no exception";
      } catch (const mav::Exception& e) {
        EXPECT_STREQ(e.what(), kSkipError);
      }
    }
    EXPECT_EQ(packet.getPosition(), c.after);
  }
  TmavArcReadNetData packet(0, data.data(), 5, false);
  packet.Skip(5);
  EXPECT_TRUE(packet.IsEnd());
}

TEST(ReadNetData, StringsThatPassTheEndRaise) {
  const std::vector<Bytes> packets = {
      {},                // no count byte
      {0x04, 'a', 'b'},  // count beyond the bytes
      {0xFF, 0},         // largest count
  };
  for (const auto& bytes : packets) {
    TmavArcReadNetData packet(0, bytes.data(), static_cast<uint32_t>(bytes.size()), false);
    EXPECT_THROW(packet.ReadString(), mav::Exception);
  }
  // A missing terminator inside the count stops at the count.
  const Bytes noZero{0x03, 'a', 'b', 'c'};
  TmavArcReadNetData packet(0, noZero.data(), 4, false);
  EXPECT_EQ(packet.ReadString(), "abc");
  EXPECT_TRUE(packet.IsEnd());
}

TEST(ReadNetData, AppendingToBorrowedBytesCopiesThemFirst) {
  const Bytes original{0x10, 0x11};
  Bytes caller = original;
  // The last argument false makes the packet borrow, so caller has to outlive it for as long as
  // nothing is appended.
  TmavArcReadNetData packet(0, caller.data(), 2, false);
  EXPECT_FALSE(packet.getOwns());
  // Moves the position to 1, so that the copy made by the append has a position to preserve.
  packet.ReadByte();
  packet.AppendByte(0x12);
  EXPECT_TRUE(packet.getOwns());
  EXPECT_EQ(Of(packet), (Bytes{0x10, 0x11, 0x12}));
  EXPECT_NE(packet.getData(), caller.data());
  EXPECT_EQ(caller, original);
  EXPECT_EQ(packet.ReadByte(), 0x11);  // the position survives the copy

  // Taking other borrowed bytes drops the own ones.
  packet.SetData(0, caller.data(), 2, false);
  // The same address shows that the bytes are borrowed again rather than copied.
  EXPECT_EQ(packet.getData(), caller.data());
  EXPECT_FALSE(packet.getOwns());
}

}  // namespace
