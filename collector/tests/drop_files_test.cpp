// Drop files: folders, header and record bytes, the locked append and the no-replace hand-over.
#include "collector/drop_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>


#include "platform/exceptions.h"
#include "registry_fixture.h"

namespace mavArc::test {
namespace {

// Pins the drop-file format and its file handling, comparing dumps of bytes with hand-written hex
// and working on real files in temporary folders. A 32-byte header, chosen by kind and period,
// starts a file, and 32-byte records follow it. The tests build both with the mavArcDrop
// functions, push them through TmavArcDropFile and read them back with mavArcDropParse. Hex,
// ReadAll and DoubleHex turn blocks, files and doubles into comparable values, so a moved field
// shows as differing digits.
std::string Hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < n; ++i) text += digits[p[i] >> 4], text += digits[p[i] & 15];
  return text;
}

std::string Hex(const TmavArcDropBlock& b) { return Hex(b.data(), b.size()); }

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, not an error.
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The little-endian bytes of a date-time.
std::string DoubleHex(double v) {
  uint8_t b[8];
  std::memcpy(b, &v, 8);
  return Hex(b, 8);
}

TEST(DropFiles, FoldersOfKindsAndPeriods) {
  struct Case {
    TmavArcEnumTypeArc kind;
    TmavArcEnumTypePeriod typePeriod;
    int period;
    const char* dir;
  };
  // An empty name means that the kind and period have no drop folder. One day is accepted for
  // counters but 24 hours are not, analog values get no day, quarter or year folder, and events
  // land in 00_00_30 although their period is passed as 0.
  for (const Case& c : {Case{taPeriodicAnalog, tpMinute, 30, "/s/ArInt/00_30_00"}, Case{taPeriodicAnalog, tpHour, 1, "/s/ArInt/01_00_00"},
                        Case{taPeriodicAnalog, tpSecond, 10, "/s/ArInt/00_00_10"}, Case{taPeriodicCounter, tpDay, 1, "/s/ArCount/Day"},
                        Case{taPeriodicCounter, tpMonth, 1, "/s/ArCount/Month"}, Case{taEvent, tpNone, 0, "/s/ArEvent/00_00_30"},
                        Case{taPeriodicAnalog, tpDay, 2, ""}, Case{taPeriodicAnalog, tpQuartal, 1, ""},
                        Case{taPeriodicAnalog, tpYear, 1, ""}, Case{taPeriodicAnalog, tpNone, 0, ""},
                        Case{taPeriodicCounter, tpHour, 24, ""}, Case{taNoPeriodicAnalog, tpNone, 0, ""}})
    EXPECT_EQ(mavArcDropDir("/s", c.kind, c.typePeriod, c.period), c.dir) << int(c.kind) << " " << int(c.typePeriod) << " " << c.period;
  EXPECT_EQ(mavArcDropDir("", taEvent, tpNone, 0), "");
}

TEST(DropFiles, HeadersAndRecordsAreByteExact) {
  // 18 zero bytes as 36 digits; with the 14 bytes spelled out in each row they make the 32-byte
  // header.
  const std::string tail18(36, '0');
  // Half an hour is stored as 1800 seconds, 0x0708, so the bytes read 08 07 00 00.
  EXPECT_EQ(Hex(mavArcDropHeader(taPeriodicAnalog, tpMinute, 30)), "2000490001002000080700000000" + tail18);
  // A month has no fixed length in seconds, so the field holds the count 1 and the next word holds
  // 2 instead of 0.
  EXPECT_EQ(Hex(mavArcDropHeader(taPeriodicCounter, tpMonth, 1)), "2000430001002000010000000200" + tail18);
  EXPECT_EQ(Hex(mavArcDropHeader(taEvent, tpNone, 0)), "20004500010020001e0000000000" + tail18);
  EXPECT_EQ(Hex(mavArcDropHeader(taNoPeriodicAnalog, tpNone, 0)), "2000000001000000000000000000" + tail18);

  // The bytes all differ, so swapped bytes or fields show: 0x0102 must come out as 02 01.
  const TmavArcDropSource source{0x0102, 3, 0x0A0B0C0D};
  const double written = mav::EncodeDateTime(2026, 3, 14, 12, 0, 0, 0);
  // LA, number, time, sum 1.5f, count, instance, creation stamp, zero, writing time, zero.
  EXPECT_EQ(Hex(mavArcDropAnalogRecord(source, 0x0506, 0x11223344, 1.5f, 60, written)),
            "0201" "0605" "44332211" "0000c03f" "3c00" "03" "0d0c0b0a" "00000000" + DoubleHex(written) + "00");
  EXPECT_EQ(Hex(mavArcDropCounterRecord(source, 7, 0x11223344, 0xDEADBEEF, written)),
            "0201" "0700" "44332211" "efbeadde" "03" "0d0c0b0a" "00000000" + DoubleHex(written) + "000000");
  // 32769 is 0x8001, above the signed 16-bit range, and must come out as 01 80.
  EXPECT_EQ(Hex(mavArcDropEventRecord(source, 32769, 0x11223344, 500, 0xC001, 9, written)),
            "0201" "0180" "44332211" "f401" "01c0" "03" "0d0c0b0a" "00000000" "09" + DoubleHex(written) + "0000");
}

TEST(DropFiles, OpenCreatesTheHeaderOnceAppendsAndShutsOutOtherWriters) {
  mavtest::TempDir root;
  const std::string dir = mavArcDropDir(root.path().string(), taPeriodicCounter, tpDay, 1);
  const auto header = mavArcDropHeader(taPeriodicCounter, tpDay, 1);
  const auto record = mavArcDropCounterRecord({5, 0, 1}, 2, 3, 4, 0);
  {
    // The inner block ends the first writer's life, and with it its lock, before the file is
    // opened again.
    TmavArcDropFile file;
    file.Open(dir, header);  // the folders are made as needed
    EXPECT_EQ(file.Size(), 32);
    file.Write(record.data(), record.size());
    // A second writer, in this process as in another, is shut out while it is open.
    TmavArcDropFile other;
    EXPECT_THROW(other.Open(dir, header), mav::Exception);
  }
  TmavArcDropFile again;
  again.Open(dir, header);
  again.Write(record.data(), record.size());
  // This writer stays in scope to the end of the test, so it is closed by hand before its file is
  // read back.
  again.Close();
  TmavArcDropContents contents;
  ASSERT_TRUE(mavArcDropParse(ReadAll(dir + "/" + mavArcDropFileName), contents));
  EXPECT_EQ(contents.Kind, 0x43);
  EXPECT_EQ(contents.PeriodSeconds, 86400u);
  // A header written again by the second Open would show here as a third 32-byte block.
  ASSERT_EQ(contents.Records.size(), 2u);
  EXPECT_EQ(contents.Records[0], record);
  EXPECT_EQ(contents.Records[1], record);
}

TEST(DropFiles, AFolderThatCannotBeMadeFailsToOpen) {
  // A file where the folder should be: refused even to a super-user.
  mavtest::TempDir root;
  const std::string blocked = root.path().string() + "/srv";
  std::ofstream(blocked) << "x";
  TmavArcDropFile file;
  EXPECT_THROW(file.Open(mavArcDropDir(blocked, taEvent, tpNone, 0), mavArcDropHeader(taEvent, tpNone, 0)),
               mav::Exception);
  EXPECT_FALSE(file.IsOpen());
}

TEST(DropFiles, TheHandOverNeverReplacesAnUntakenFile) {
  mavtest::TempDir root;
  const std::string from = root.path().string() + "/" + mavArcDropFileName;
  const std::string to = root.path().string() + "/" + mavArcDropHandedName;
  std::ofstream(from) << "new";
  std::ofstream(to) << "old";
  // A refused rename must leave both files as they were, which the next two checks confirm.
  EXPECT_FALSE(mavArcDropRename(from, to));
  EXPECT_EQ(ReadAll(to), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_TRUE(std::filesystem::exists(from));
  std::filesystem::remove(to);
  EXPECT_TRUE(mavArcDropRename(from, to));
  EXPECT_EQ(ReadAll(to), (std::vector<uint8_t>{'n', 'e', 'w'}));
  EXPECT_FALSE(std::filesystem::exists(from));
}

TEST(DropFiles, TheReaderRefusesBrokenFiles) {
  const auto header = mavArcDropHeader(taEvent, tpNone, 0);
  std::vector<uint8_t> bytes(header.begin(), header.end());
  TmavArcDropContents contents;
  EXPECT_TRUE(mavArcDropParse(bytes, contents));
  EXPECT_TRUE(contents.Records.empty());
  EXPECT_EQ(contents.PeriodSeconds, 30u);
  EXPECT_FALSE(mavArcDropParse(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 31), contents));
  // 33 bytes are the header and one byte over, too little for a 32-byte record.
  bytes.push_back(1);
  EXPECT_FALSE(mavArcDropParse(bytes, contents));  // not a whole record
  auto other = mavArcDropHeader(taNoPeriodicAnalog, tpNone, 0);
  EXPECT_FALSE(mavArcDropParse(std::vector<uint8_t>(other.begin(), other.end()), contents));  // no record length
}

}  // namespace
}  // namespace mavArc::test
