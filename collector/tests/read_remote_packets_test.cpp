// The gateway packets byte by byte, and the parameter list's key.
#include "collector/read_remote_packets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/exceptions.h"

namespace mavArc {
namespace {

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) text += digits[b >> 4], text += digits[b & 15];
  return text;
}

// Takes two digits at a time and ignores an odd last one. The callers split their literals at
// field borders; the compiler joins the pieces, so "01" "0100" is the three bytes 01 01 00.
std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The returned pointer serves as the parameter's identity in later comparisons. A state of 0 means
// the name is still to be asked, 1 that it is confirmed, 2 that the gateway does not have it.
TmavArcNetPar* Add(TmavArcListNetPar& list, int32_t task, const std::string& code, uint8_t state = 0) {
  auto* par = new TmavArcNetPar(task, code);
  par->NameState = state;
  list.Add(par);
  return par;
}

TEST(RemotePackets, ConnectDataIsTheComputerNameThenTheAlias) {
  // Count byte (length + 1), Windows-1251 characters, a zero.
  EXPECT_EQ(Hex(mavArcStgConnectData("VM", "Архив")), "03564d00" "06c0f0f5e8e200");
  // An empty string still takes two bytes, the count 1 and the zero, so both fields are present
  // even when both names are empty.
  EXPECT_EQ(Hex(mavArcStgConnectData("", "")), "0100" "0100");
}

TEST(RemotePackets, ConnectAnswerReadsTheFlagAndTheGatewayName) {
  // Flag 1, then count 4 for the three letters of PC1 and their zero. The last byte belongs to no
  // field that is checked here.
  const auto bytes = Bytes("01" "04504331" "00");
  TmavArcReadNetData answer(0, bytes.data(), static_cast<uint32_t>(bytes.size()), false);
  const auto result = mavArcStgReadConnectAnswer(answer);
  EXPECT_TRUE(result.Connected);
  EXPECT_EQ(result.ComputerName, "PC1");
  const auto refused = Bytes("00" "0100");
  TmavArcReadNetData second(0, refused.data(), 3, false);
  EXPECT_FALSE(mavArcStgReadConnectAnswer(second).Connected);
  // The flag alone is not a whole answer: the missing name has to raise rather than pass for an
  // empty one.
  const auto shortAnswer = Bytes("01");
  TmavArcReadNetData third(0, shortAnswer.data(), 1, false);
  EXPECT_THROW(mavArcStgReadConnectAnswer(third), mav::Exception);
}

TEST(RemotePackets, NamesRequestAsksUnconfirmedParametersFromTheLast) {
  TmavArcListNetPar list;
  Add(list, 1, "A");
  Add(list, 2, "B", 1);  // confirmed: not asked
  Add(list, 3, "C", 2);  // missing remotely: not asked
  // A task travels as its low byte: 259 = 256 + 3, so this entry goes out as 03 02 44 00.
  Add(list, 259, "D");   // travels as 3
  std::vector<TmavArcNetPar*> asked;
  // Sorted by the travelling task: 1 A, 2 B, 3 C, 259 D; walked from the last.
  EXPECT_EQ(Hex(mavArcStgNamesRequest(taEvent, list, &asked)), "0301" "03" "024400" "01" "024100");
  // The asked list follows the order of the packet and keeps the full task, 259 rather than the 3
  // that was sent.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0]->Task, 259);
  for (int i = 0; i < list.getCount(); ++i) list.Get(i)->NameState = 1;
  // With nothing left to ask the result has no bytes at all, not even the two header bytes, which
  // tells the caller to send nothing.
  EXPECT_TRUE(mavArcStgNamesRequest(taEvent, list).empty());
}

TEST(RemotePackets, NamesRequestStopsOnceItPassed2048Bytes) {
  // Each parameter takes 1 + 102 bytes: the packet passes 2048 with the twentieth.
  TmavArcListNetPar list2;
  // Builds 100-character codes ending in A0 to C9, so their sorted order is known and each takes 1
  // + 100 + 1 bytes as a string.
  for (int i = 0; i < 30; ++i) {
    std::string code(98, 'x');
    code += static_cast<char>('A' + i / 10);
    code += static_cast<char>('0' + i % 10);
    Add(list2, 1, code);
  }
  std::vector<TmavArcNetPar*> asked;
  const auto packet = mavArcStgNamesRequest(taEvent, list2, &asked);
  EXPECT_EQ(asked.size(), 20u);
  // Nineteen entries make 2 + 19 * 103 = 1959 bytes, still under the limit, so a twentieth is
  // added and the packet ends at 2062. The limit stops further entries; it does not cap the size.
  EXPECT_EQ(packet.size(), 2u + 20 * 103);
  EXPECT_EQ(asked.front()->Code.substr(98), "C9");  // the last of the sorted list goes first
  // Twenty steps back from C9 take C9 to C0 and then B9 to B0.
  EXPECT_EQ(asked.back()->Code.substr(98), "B0");
}

TEST(RemotePackets, RecordsRequestCarriesPeriodFieldsOnlyForPeriodicKinds) {
  struct Case {
    uint8_t kind;
    TmavArcEnumTypePeriod typePeriod;
    int32_t period;
    std::string head;
  };
  // The head is the kind, the command 2, the entry count as a word and, for the two periodic
  // kinds, the period type and the period as a word: 02 1e00 is 30 minutes.
  for (const Case& c : {Case{taPeriodicAnalog, tpMinute, 30, "0102" "0200" "02" "1e00"},
                        Case{taPeriodicCounter, tpHour, 1, "0202" "0200" "03" "0100"},
                        Case{taEvent, tpNone, 0, "0302" "0200"}, Case{taNoPeriodicAnalog, tpNone, 0, "0402" "0200"},
                        Case{taNoPeriodicCounter, tpNone, 0, "0502" "0200"}}) {
    TmavArcStgRecordsRequest request(c.kind, c.typePeriod, c.period);
    request.Add(45000.5, 1, "T1");
    // 300 - 256 = 44, the 2c in the expected bytes.
    request.Add(46095.5, 300, "Ж");  // task 300 travels as 44
    EXPECT_EQ(request.Count(), 2);
    EXPECT_EQ(Hex(request.Finish()),
              c.head + "0000000010f9e540" "01" "03543100" + "00000000f081e640" "2c" "02c600")
        << int(c.kind);
  }
}

TEST(RemotePackets, RecordsRequestIsFullOnlyAfterPassingTheLimit) {
  TmavArcStgRecordsRequest request(taEvent, tpNone, 0);
  // 4 header bytes, then 8 + 1 + 101 = 110 bytes each: 18 entries make 1984, 19 make 2094.
  int added = 0;
  while (!request.IsFull()) request.Add(1, 1, std::string(99, 'z')), ++added;
  // The nineteenth entry is the one that passes 2048, so a packet may exceed the limit by less
  // than one entry. IsFull is asked before each Add.
  EXPECT_EQ(added, 19);
  EXPECT_EQ(request.Finish().size(), 4u + 19 * 110);
  // Characters 4 to 7 are bytes 2 and 3, the entry count: 19 is 13 00. Finish has already been
  // called once, and a repeated call must give the same packet.
  EXPECT_EQ(Hex(request.Finish()).substr(4, 4), "1300");
}

TEST(RemotePackets, ReplyHeadReadsPeriodFieldsForKindsOneAndTwo) {
  struct Case {
    std::string hex;
    uint8_t kind, command;
    TmavArcEnumTypePeriod typePeriod;
    int32_t period;
    uint32_t position;
  };
  // In a reply the period fields come straight after the command, before the entry count; in a
  // request they follow the count.
  for (const Case& c : {Case{"0102" "02" "1e00" "ffff", 1, 2, tpMinute, 30, 5}, Case{"0201" "03" "0100", 2, 1, tpHour, 1, 5},
                        Case{"0302" "0500", 3, 2, tpNone, 0, 2}, Case{"0507", 5, 7, tpNone, 0, 2}}) {
    const auto bytes = Bytes(c.hex);
    TmavArcReadNetData reply(0, bytes.data(), static_cast<uint32_t>(bytes.size()), false);
    const auto head = mavArcStgReadReplyHead(reply);
    EXPECT_EQ(head.Kind, c.kind) << c.hex;
    EXPECT_EQ(head.Command, c.command) << c.hex;
    EXPECT_EQ(head.TypePeriod, c.typePeriod) << c.hex;
    EXPECT_EQ(head.Period, c.period) << c.hex;
    // The head ends before the entry count, at byte 5 with period fields and at byte 2 without, so
    // the count is left for the caller to read. The reply 0507 has nothing behind its head and
    // still reads.
    EXPECT_EQ(reply.getPosition(), c.position) << c.hex;
  }
  // The period type is there but its period word is missing, so the head must raise instead of
  // returning a period of 0.
  const auto cut = Bytes("0102" "02");
  TmavArcReadNetData reply(0, cut.data(), 3, false);
  EXPECT_THROW(mavArcStgReadReplyHead(reply), mav::Exception);
}

TEST(RemotePackets, RecordEntriesCarryTheValueOfTheirKindOnlyWithFlagOne) {
  const std::string head = "0000000010f9e540" "07" "03543100";  // 45000.5, task 7, "T1"
  struct Case {
    uint8_t kind;
    std::string tail;  // flag and value bytes
    uint8_t flag;
    double value;
    uint32_t counter;
    uint16_t state, mark;
  };
  // The value is a double for the analog kinds, four bytes for the counters and a state word for
  // events, each followed by a word for the mark: 6400 is 100, c000 is 192. Flags 0, 64 and 129
  // carry no value. 129 has its lowest bit set, so the flag has to be compared as a whole and not
  // tested as a bit.
  for (const Case& c : {Case{taPeriodicAnalog, "01" "0000000000002940" "6400", 1, 12.5, 0, 0, 100},
                        Case{taPeriodicCounter, "01" "2a000000" "3200", 1, 0, 42, 0, 50},
                        Case{taEvent, "01" "0500" "c000", 1, 0, 0, 5, 192},
                        Case{taNoPeriodicAnalog, "01" "000000000000f03f" "0000", 1, 1.0, 0, 0, 0},
                        Case{taNoPeriodicCounter, "01" "ffffffff" "c000", 1, 0, 0xFFFFFFFF, 0, 192},
                        Case{taPeriodicAnalog, "00", 0, 0, 0, 0, 0}, Case{taEvent, "40", 64, 0, 0, 0, 0},
                        Case{taNoPeriodicCounter, "81", 129, 0, 0, 0, 0}}) {
    const auto bytes = Bytes(head + c.tail + "ee");  // one byte of the next entry behind
    TmavArcReadNetData reply(0, bytes.data(), static_cast<uint32_t>(bytes.size()), false);
    const auto entry = mavArcStgReadRecordEntry(reply, c.kind);
    EXPECT_EQ(entry.Time, 45000.5);
    EXPECT_EQ(entry.Task, 7);
    EXPECT_EQ(entry.Code, "T1");
    EXPECT_EQ(entry.Flag, c.flag) << c.tail;
    EXPECT_EQ(entry.Value, c.value) << c.tail;
    EXPECT_EQ(entry.Counter, c.counter) << c.tail;
    EXPECT_EQ(entry.State, c.state) << c.tail;
    EXPECT_EQ(entry.Mark, c.mark) << c.tail;
    // Entries follow one another without a length, so reading one byte too many or too few would
    // shift every entry behind this one.
    EXPECT_EQ(reply.BytesLeft(), 1) << c.tail;  // exactly the entry was read
  }
}

TEST(RemotePackets, AnEntryWithATimeOutsideTheStorageRangeOrCutShortRaises) {
  // Completes a time with task 1 and an empty code. With flag 40 no value follows, so an exception
  // can come only from the time.
  auto entry = [](const std::string& time, const std::string& rest) {
    const auto bytes = Bytes(time + "01" "0100" + rest);
    TmavArcReadNetData reply(0, bytes.data(), static_cast<uint32_t>(bytes.size()), false);
    return mavArcStgReadRecordEntry(reply, taEvent);
  };
  // NaN needs its own case because it compares false with both ends of a range and would slip
  // through a check that only looks for values below or above it.
  const std::string nan = "000000000000f87f", negative = "000000000000f0bf", huge = "0000000000003041";  // 1048576 is fine
  EXPECT_THROW(entry(nan, "40"), mav::Exception);
  EXPECT_THROW(entry(negative, "40"), mav::Exception);
  EXPECT_THROW(entry("000000000000f07f", "40"), mav::Exception);  // infinity
  EXPECT_NO_THROW(entry(huge, "40"));
  EXPECT_THROW(entry("000000000000f03f", "01" "0500"), mav::Exception);  // the quality is missing
}

TEST(RemotePackets, NamesReplyEntriesAreTaskCodeAndName) {
  // Count 05 covers four Windows-1251 letters and the zero. The second entry has an empty code and
  // name and must still be read as an entry, since only the end of the packet closes the list.
  const auto bytes = Bytes("01" "03543100" "05c4e0e2eb00" "02" "0100" "0100");
  TmavArcReadNetData reply(0, bytes.data(), static_cast<uint32_t>(bytes.size()), false);
  auto first = mavArcStgReadNameEntry(reply);
  EXPECT_EQ(first.Task, 1);
  EXPECT_EQ(first.Code, "T1");
  EXPECT_EQ(first.Name, "Давл");
  auto second = mavArcStgReadNameEntry(reply);
  EXPECT_EQ(second.Task, 2);
  EXPECT_EQ(second.Code, "");
  EXPECT_EQ(second.Name, "");
  EXPECT_TRUE(reply.IsEnd());
}

TEST(RemoteParameterList, TaskAndCodeAreComparedFieldByField) {
  TmavArcListNetPar list;
  // Task 1 with code 23 and task 12 with code 3 both join to 123, so a key made by plain
  // concatenation would mix these two up.
  auto* a = Add(list, 1, "23");
  auto* b = Add(list, 12, "3");
  auto* c = Add(list, 1, "abc");
  auto* d = Add(list, 259, "X");
  auto* e = Add(list, 3, "Y");
  struct Case {
    std::string code;
    int32_t task;
    TmavArcNetPar* found;
  };
  // Both sides of the comparison use the low byte of the task, so X stored under 259 is found by
  // 3, and Y stored under 3 is found by 259.
  for (const Case& k : {Case{"23", 1, a}, Case{"3", 12, b}, Case{"123", 0, nullptr}, Case{"3", 1, nullptr},
                        Case{"23", 12, nullptr}, Case{"ABC", 1, c},  // Latin letters fold
                        Case{"X", 3, d}, Case{"X", 259, d},          // looked up by the travelling task
                        Case{"Y", 3, e}, Case{"Y", 259, e}, Case{"X", 4, nullptr}}) {
    EXPECT_EQ(list.GetNetParOverCodeAndTask(k.code, k.task), k.found) << k.code << " " << k.task;
  }
  // The colons keep the two parameters apart in the local storage as well, where task and code are
  // joined into one code.
  EXPECT_EQ(mavArcStgLocalCode(7, 12, "3"), "S7:12:3");
  EXPECT_EQ(mavArcStgLocalCode(7, 1, "23"), "S7:1:23");
}

// Folding covers Latin letters only. If it reached Cyrillic, the two entries would share one key
// and a lookup could return the wrong one.
TEST(RemoteParameterList, CyrillicCodesDifferingOnlyInCaseStayApart) {
  TmavArcListNetPar list;
  auto* upper = Add(list, 1, "Ж");
  auto* lower = Add(list, 1, "ж");
  EXPECT_EQ(list.GetNetParOverCodeAndTask("Ж", 1), upper);
  EXPECT_EQ(list.GetNetParOverCodeAndTask("ж", 1), lower);
}

}  // namespace
}  // namespace mavArc
