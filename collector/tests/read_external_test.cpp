// The families of external archives: request and answer bytes, and reads through the real
// wtelvar and the controller simulator into a fresh storage on the real server.
#include "collector/read_external_ctrl.h"
#include "collector/read_external_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "catalogue/read_configs.h"
#include "catalogue/read_last.h"
#include "collector_fixture.h"
#include "db/query.h"
#include "kernel/tests/kernel_fixture.h"
#include "periodic_blob.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"
#include "test_family.h"
#include "isolated_env.h"

namespace mavArc::test {
namespace {

using mav::EncodeDateTime;
using mav::GlobalListTimerAlarm;
using mav::TDateTime;

// Both constants identify the controller in the tests below: servers are built and looked up with
// them, and StartKernel announces the same class 0x8205 to the simulator. Parameter codes such as
// 12:D3:A:7 begin with this address, so a change here has to go through the literal codes as well.
constexpr int32_t kLa = 12;
constexpr int32_t kClass = 33285;  // 0x8205

// Little-endian bytes as hexadecimal text.
std::string B(uint32_t value) { return Hex(reinterpret_cast<const uint8_t*>(&value), 1); }
// W and D take the bytes out by shifting, so their result doesn't depend on the host's byte order,
// and bits above the width are dropped. W(0x4005) gives "0540" and D(1234) gives "d2040000".
std::string W(uint32_t value) {
  const uint8_t b[] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return Hex(b, 2);
}
std::string D(uint32_t value) {
  const uint8_t b[] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                       static_cast<uint8_t>(value >> 24)};
  return Hex(b, 4);
}
// The bit pattern is copied with memcpy because reading a float through an integer pointer would
// break the aliasing rules. D then lays it out low byte first, like the other 32-bit fields.
std::string F(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return D(bits);
}
//! A controller time (milliseconds, then seconds since 1980).
std::string CT(TDateTime t) {
  // The result is 12 hexadecimal digits, 6 bytes: two of milliseconds and four of seconds. Offsets
  // used further down, such as the bytes 4 to 10 cut out of a request and the digit 22 of an event
  // request, count on this width.
  const auto time = PLC::DateTimeToTime(t);
  return W(time.MSec) + D(time.Sec);
}
std::string Hex(const std::vector<uint8_t>& bytes) { return mavArc::test::Hex(bytes.data(), bytes.size()); }
//! An answer entry: its 16-bit length in front of the rest.
std::string Entry(const std::string& rest) { return W(static_cast<uint32_t>(rest.size() / 2 + 2)) + rest; }
//! Hands the server an answer to its gathered request, given in hexadecimal.
void HandleAnswer(TmavArcReadServerExtBase& server, const std::string& hex) {
  std::vector<uint8_t> bytes;
  // Two digits make a byte, and the condition i + 1 < size leaves a single trailing digit out. One
  // test below cuts an answer in the middle of a byte and depends on that: the half byte doesn't
  // reach the server.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  TmavArcReadNetData answer(0, bytes.data(), static_cast<uint32_t>(bytes.size()), false);
  // The answer goes to the server directly, with no kernel in between, so an exception thrown
  // while the entries are read comes out of this helper and a test can expect it.
  server.HandleStickAnswer(answer);
}

// The whole text has to be equal; a part of it doesn't count. Expected texts therefore carry their
// dates and counts in full, and a text that is only a beginning has to be searched for by the test
// itself.
bool Has(TmavArcReadHistoryStateBase& h, const std::string& text) {
  const auto texts = Texts(h);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}
std::string Dump(TmavArcReadHistoryStateBase& h) {
  std::string all;
  for (const auto& t : Texts(h)) all += t + "\n";
  return all;
}

//! The first n texts (a disconnection may follow them).
std::vector<std::string> Head(std::vector<std::string> texts, size_t n) {
  if (texts.size() > n) texts.resize(n);
  return texts;
}

// The archives take their parameter numbers as a list of heap integers, handed over with std::move
// or as a temporary. A list can therefore serve one archive only and is built anew for each.
std::unique_ptr<TmavArcListInt> Pars(std::initializer_list<int> numbers) {
  auto list = std::make_unique<TmavArcListInt>(true);
  for (int n : numbers) list->Add(new int(n));
  return list;
}

// ---------------------------------------------------------------------------------------------
// Bytes and codes, without a node or a storage.

class ExternalBytesTest : public ContextTest {
protected:
  void SetUp() override {
    mav::test::EnsureApplication();
    ContextTest::SetUp();
  }
  // Fixture members would be destroyed only after TearDown has returned. Resetting both servers
  // here, before the base class takes its context down, lets their destructors run while that
  // context is still in place.
  void TearDown() override {
    ext.reset();
    ext2.reset();
    ContextTest::TearDown();
  }
  // The servers get a null owner and are never connected. The tests of this fixture set
  // RemoteVersion by hand where it matters, since no connection answer brings it.
  std::unique_ptr<TmavArcReadServerExt> ext = std::make_unique<TmavArcReadServerExt>(nullptr, kLa, 0, kClass);
  std::unique_ptr<TmavArcReadServerExt2> ext2 = std::make_unique<TmavArcReadServerExt2>(nullptr, kLa, 0, kClass);
};

// Each expected string is a complete request. The first one reads: length 16, kind 1, device 3,
// six bytes of time, two parameters, period byte 53, period count 1, parameters 7 and 9. The
// constructors take the archive number before the device, so "5, 3" means number 5 of device 3.
TEST_F(ExternalBytesTest, RequestsOfEachFamilyKindAndVersion) {
  const TDateTime start = EncodeDateTime(2026, 3, 14, 11, 0, 0, 0);
  const std::string t = CT(start);
  auto* dayAnalog = new TmavArcReadPeriodicAnalogArcExt(ext.get(), taPeriodicAnalog, 5, 3, tpDay, 1, "", 1, Pars({7, 9}), true);
  auto* minCounter = new TmavArcReadPeriodicCounterArcExt(ext.get(), taPeriodicCounter, 0, 4, tpMinute, 300, "", 2, Pars({1}), true);
  auto* events = new TmavArcReadEventArcExt(ext.get(), taEvent, 2, 3, tpNone, 0, "", 3, Pars({4, 5, 6}), true);
  auto* dayAnalog2 = new TmavArcReadPeriodicAnalogArcExt2(ext2.get(), taPeriodicAnalog, 5, 3, tpDay, 1, "", 4, Pars({7}), true);
  auto* events2 = new TmavArcReadEventArcExt2(ext2.get(), taEvent, 4, 0, tpNone, 0, "", 5, nullptr, true);
  for (TmavArcReadArc* arc : {(TmavArcReadArc*)dayAnalog, (TmavArcReadArc*)minCounter, (TmavArcReadArc*)events})
    ext->Add(arc);
  ext2->Add(dayAnalog2);
  ext2->Add(events2);
  // The key is signed in the code but travels as four plain bytes, so -1 has to appear as
  // ffffffff. This value is one the reading really sends, as the test of the next event key shows.
  events2->RequestKey = -1;

  struct Case {
    const char* what;
    TmavArcReadArcExtBase* arc;
    int version;
    std::string bytes;
  };
  // The period byte depends on the version. At version 3 the device family puts the archive number
  // into the high nibble and the period code into the low one: number 5 and day code 3 give 53.
  // Below version 3 only the code 03 goes out. The period count is 16 bits wide, so 300 becomes
  // 2c01.
  const Case cases[] = {
      {"day, number in the high nibble", dayAnalog, 3, "1000" "01" "03" + t + "02" "53" "0100" "0709"},
      {"day, bare code below version 3", dayAnalog, 2, "1000" "01" "03" + t + "02" "03" "0100" "0709"},
      {"counter, 300 minutes", minCounter, 3, "0f00" "02" "04" + t + "01" "01" "2c01" "01"},
      {"events", events, 3, "0f00" "03" "03" + t + "03" "02" "040506"},
      {"controller's periodic: bare code, time unchanged", dayAnalog2, 1, "0f00" "01" "03" + t + "01" "03" "0100" "07"},
      {"controller's events: 14 bytes with the key", events2, 1, "0e00" "03" "04" "ffffffff" + t},
  };
  for (const auto& c : cases) {
    // BuildRequest looks at the server's version at the moment of the call, so the same archive
    // object gives 53 in one case and 03 in the next. The version must be set before each request
    // is built.
    static_cast<TmavArcReadServer*>(c.arc->Server)->RemoteVersion = c.version;
    std::vector<uint8_t> request;
    ASSERT_TRUE(c.arc->BuildRequest(start, request)) << c.what;
    EXPECT_EQ(Hex(request), c.bytes) << c.what;
    // The first two bytes hold the length of the whole request, low byte first and themselves
    // included. Gathered requests are laid end to end and can only be taken apart by it, so a
    // wrong length would spoil the requests behind it too.
    EXPECT_EQ(request.size(), request[0] + 256u * request[1]) << c.what;
  }
}

// The limits follow from the field widths of the request: one byte each for a parameter, the
// device, the parameter count and an event archive's number, 16 bits for the period count, and
// four bits for a periodic archive's number at version 3. A value that doesn't fit must make
// BuildRequest return false, since a truncated one would ask for something else.
TEST_F(ExternalBytesTest, AConfigurationThatCannotTravelIsRefused) {
  struct Case {
    const char* what;
    TmavArcEnumTypeArc type;
    int32_t nArc, nDevice, period, version;
    std::vector<int> pars;
    bool travels;
  };
  // 256 is the first count that one byte can't hold; it would wrap to 0. The case with 255
  // parameters next to it pins the limit from the accepted side.
  std::vector<int> many(256, 1);
  const Case cases[] = {
      {"parameter above 255", taPeriodicAnalog, 1, 1, 1, 3, {7, 256}, false},
      {"256 parameters", taPeriodicAnalog, 1, 1, 1, 3, many, false},
      {"255 parameters", taPeriodicAnalog, 1, 1, 1, 3, std::vector<int>(255, 1), true},
      {"device above 255", taPeriodicCounter, 1, 256, 1, 3, {1}, false},
      {"period count above 65535", taPeriodicAnalog, 1, 1, 65536, 3, {1}, false},
      {"number above 15 in the nibble", taPeriodicAnalog, 16, 1, 1, 3, {1}, false},
      {"number above 15 without the nibble", taPeriodicAnalog, 16, 1, 1, 2, {1}, true},
      {"event number 200", taEvent, 200, 1, 0, 3, {1}, true},
      {"event number above 255", taEvent, 256, 1, 0, 3, {1}, false},
      {"event parameter above 255", taEvent, 1, 1, 0, 3, {300}, false},
  };
  for (const auto& c : cases) {
    auto list = std::make_unique<TmavArcListInt>(true);
    for (int n : c.pars) list->Add(new int(n));
    // The archive stays with the test and isn't added to the server. Building a request needs the
    // server only for its version, so a fresh archive for each case leaves nothing behind for the
    // next.
    std::unique_ptr<TmavArcReadArcExtBase> arc;
    if (c.type == taEvent)
      arc = std::make_unique<TmavArcReadEventArcExt>(ext.get(), c.type, c.nArc, c.nDevice, tpNone, 0, "", 1, std::move(list), true);
    else
      arc = std::make_unique<TmavArcReadPeriodicAnalogArcExt>(ext.get(), c.type, c.nArc, c.nDevice, tpMinute, c.period, "", 1,
                                                              std::move(list), true);
    // The version decides the fate of archive number 16: refused at 3, where the number must fit
    // into a nibble, accepted at 2, where a periodic request doesn't carry the number at all.
    ext->RemoteVersion = c.version;
    std::vector<uint8_t> request;
    EXPECT_EQ(arc->BuildRequest(0, request), c.travels) << c.what;
  }
}

// A parameter code is put together from the controller's address, a letter with the device, a
// letter for the kind of archive and the parameter number. A wrong letter or device would make the
// lookup in the parameter book fail or find another parameter.
TEST_F(ExternalBytesTest, CodesAndConversionsOfTheWire) {
  auto* analog = new TmavArcReadPeriodicAnalogArcExt(ext.get(), taPeriodicAnalog, 1, 3, tpMinute, 1, "", 1, Pars({7}), true);
  auto* counter = new TmavArcReadPeriodicCounterArcExt(ext.get(), taPeriodicCounter, 1, 3, tpMinute, 1, "", 2, Pars({7}), true);
  auto* events = new TmavArcReadEventArcExt2(ext2.get(), taEvent, 1, 0, tpNone, 0, "", 3, nullptr, true);
  ext->Add(analog);
  ext->Add(counter);
  ext2->Add(events);
  EXPECT_EQ(analog->MakeParCode(7, 0, "D"), "12:D3:A:7");
  EXPECT_EQ(counter->MakeParCode(300, 0, "D"), "12:D3:C:300");
  // The controller's event archives take the device from the record, here the second argument,
  // because one such archive brings events of several devices: 9 gives F9 and 0 gives F0. The two
  // archives above pass 0 and still get D3, the device of their configuration.
  EXPECT_EQ(events->MakeParCode(4, 9, "F"), "12:F9:D:4");
  EXPECT_EQ(events->MakeParCode(4, 0, "F"), "12:F0:D:4");
  // A type with no letter of its own in this family must give an empty code instead of one that
  // might match some parameter. The field is overwritten in place because no configuration here
  // produces that combination.
  counter->TypeArc = taNoPeriodicAnalog;
  EXPECT_EQ(counter->MakeParCode(7, 0, "D"), "");

  // The codes on the wire run from 0 and the period types from 1, with 0 left for tpNone. Code 3
  // is therefore type 4, the day, and the way back must return the same code.
  for (uint8_t code = 0; code <= 6; ++code) {
    const auto type = TmavArcReadServerExtBase::PeriodCodeToType(code);
    EXPECT_EQ(type, code + 1);
    EXPECT_EQ(TmavArcReadServerExtBase::PeriodTypeToCode(type), code);
  }
  // An unknown code has to become tpNone, which no periodic configuration matches. The value 0x23
  // shows that this function expects a bare code: the nibble with the archive number must be
  // removed before the call.
  for (uint8_t code : {7, 0x23, 0xFF}) EXPECT_EQ(TmavArcReadServerExtBase::PeriodCodeToType(code), tpNone) << int(code);
  for (int type : {0, 8, 200})
    EXPECT_EQ(TmavArcReadServerExtBase::PeriodTypeToCode(static_cast<TmavArcEnumTypePeriod>(type)), 0) << type;

  struct State {
    uint16_t word, state, quality;
  };
  // The lower 14 bits are the state and the upper two select the quality: 00 gives 192, 01 gives
  // 448, and 10 and 11 both give 0. So 0x4005 splits into state 5 with quality 448, while 0x3FFF
  // keeps all its state bits and quality 192.
  for (const State& s : {State{0x0005, 5, 192}, State{0x4005, 5, 448}, State{0xC005, 5, 0}, State{0x8005, 5, 0},
                         State{0x3FFF, 0x3FFF, 192}}) {
    uint16_t state;
    TmavOPCQuality quality;
    mavArcReadExtSplitState(s.word, state, quality);
    EXPECT_EQ(state, s.state) << std::hex << s.word;
    EXPECT_EQ(quality.Value, s.quality) << std::hex << s.word;
  }
}

// FindArc has to compare exactly those fields that an entry really carries. Comparing a field that
// doesn't travel would reject every valid entry of an archive with a nonzero number, and skipping
// one that does would give the records to a neighbour.
TEST_F(ExternalBytesTest, AnswerEntriesFindTheirArchive) {
  auto* day = new TmavArcReadPeriodicAnalogArcExt(ext.get(), taPeriodicAnalog, 1, 3, tpDay, 1, "", 1, Pars({7}), true);
  auto* events = new TmavArcReadEventArcExt(ext.get(), taEvent, 2, 3, tpNone, 0, "", 2, Pars({4}), true);
  auto* day2 = new TmavArcReadPeriodicAnalogArcExt2(ext2.get(), taPeriodicAnalog, 1, 3, tpDay, 1, "", 3, Pars({7}), true);
  auto* events2 = new TmavArcReadEventArcExt2(ext2.get(), taEvent, 2, 3, tpNone, 0, "", 4, nullptr, true);
  ext->Add(day);
  ext->Add(events);
  ext2->Add(day2);
  ext2->Add(events2);
  struct Case {
    const char* what;
    TmavArcReadServerExtBase* server;
    int version;
    uint8_t kind;
    int32_t device, nArc;
    TmavArcEnumTypePeriod typePeriod;
    int32_t period;
    // The expected object itself is compared, not only whether something was found, so a match
    // with a wrong archive of the same server fails too. A null pointer means that no archive may
    // match.
    TmavArcReadArcExtBase* found;
  };
  const Case cases[] = {
      {"version 3: the number from the period byte", ext.get(), 3, 1, 3, 1, tpDay, 1, day},
      {"version 3: another number", ext.get(), 3, 1, 3, 0, tpDay, 1, nullptr},
      // Below version 3 the number does not travel: the entry's is 0 whatever is configured.
      {"version 2: the number does not travel", ext.get(), 2, 1, 3, 0, tpDay, 1, day},
      {"another period", ext.get(), 3, 1, 3, 1, tpHour, 1, nullptr},
      {"another kind", ext.get(), 3, 2, 3, 1, tpDay, 1, nullptr},
      {"events by device and number", ext.get(), 2, 3, 3, 2, tpNone, 0, events},
      {"events of another device", ext.get(), 2, 3, 4, 2, tpNone, 0, nullptr},
      {"controller's periodic: number not compared", ext2.get(), 1, 1, 3, 0, tpDay, 1, day2},
      {"controller's periodic: another device", ext2.get(), 1, 1, 4, 1, tpDay, 1, nullptr},
      {"controller's events: device not compared", ext2.get(), 1, 3, 0, 2, tpNone, 0, events2},
      {"controller's events: another number", ext2.get(), 1, 3, 3, 1, tpNone, 0, nullptr},
  };
  for (const auto& c : cases) {
    // The version is switched on the same server between the cases, because it decides whether the
    // number of a periodic entry counts. Events carry their number in a field of its own, so in
    // the device family it's compared at version 2 as well.
    c.server->RemoteVersion = c.version;
    EXPECT_EQ(c.server->FindArc(c.kind, c.device, c.nArc, c.typePeriod, c.period), c.found) << c.what;
  }
}

// The accepted range belongs to the family: 1 to 3 for devices behind a controller, only 1 for the
// controllers' own archives. The neighbours on both sides, including 0, must be refused.
TEST_F(ExternalBytesTest, VersionsAcceptedAtConnection) {
  const std::string refused = "Версия архивного компонента не поддерживается данной программой";
  struct Case {
    bool controllers;
    uint8_t version;
    bool supported;
  };
  for (const Case& c : {Case{false, 0, false}, Case{false, 1, true}, Case{false, 2, true}, Case{false, 3, true},
                        Case{false, 4, false}, Case{true, 0, false}, Case{true, 1, true}, Case{true, 2, false}}) {
    std::unique_ptr<TmavArcReadServerExtBase> server;
    if (c.controllers)
      server = std::make_unique<TmavArcReadServerExt2>(nullptr, kLa, 0, kClass);
    else
      server = std::make_unique<TmavArcReadServerExt>(nullptr, kLa, 0, kClass);
    // The connection answer is a single byte, the version. A new server for each case keeps the
    // texts apart; otherwise a refusal from an earlier case would still be in the history when the
    // next one is checked.
    server->OnConnect(&c.version, 1);
    // Both texts are checked in each case, so a version can't be refused and at the same time be
    // reported as connected.
    EXPECT_EQ(Has(*server, refused), !c.supported) << c.controllers << " " << int(c.version);
    EXPECT_EQ(Has(*server, "Соединение установлено"), c.supported) << c.controllers << " " << int(c.version);
  }
}

TEST(ExternalShift, NodeTimesFollowTheVersionWhereTheClockKeepsSummerTime) {
  // Run with TZ=Europe/Berlin by its own test entry; elsewhere there is no shift to see.
  if (!GetIsSystemShiftDateTime()) GTEST_SKIP() << "the zone keeps no summer time";
  mav::test::EnsureApplication();
  // This test has no fixture, so it needs its own context. It's declared before the servers and is
  // therefore destroyed after them.
  TmavArcReadContext context;
  TmavArcReadServerExt ext(nullptr, kLa, 0, kClass);
  TmavArcReadServerExt2 ext2(nullptr, kLa, 0, kClass);
  auto* analog = new TmavArcReadPeriodicAnalogArcExt(&ext, taPeriodicAnalog, 1, 3, tpMinute, 1, "", 1, Pars({7}), true);
  auto* analog2 = new TmavArcReadPeriodicAnalogArcExt2(&ext2, taPeriodicAnalog, 1, 3, tpMinute, 1, "", 1, Pars({7}), true);
  ext.Add(analog);
  ext2.Add(analog2);
  const TDateTime summer = EncodeDateTime(2026, 7, 1, 12, 0, 0, 0);
  const TDateTime shifted = DateTimeToShiftDateTime(summer, tpMinute, true);
  // If the shift changed nothing, the comparisons below would hold for both directions and prove
  // nothing. The date lies in July so that summer time applies, and this assertion ends the test
  // where it doesn't.
  ASSERT_NE(shifted, summer);
  // The six bytes of the time begin at offset 4, behind the length (2), the kind (1) and the
  // device (1), in the periodic requests of both families. The lambda cuts out only these, so the
  // rest of the request can't disturb the comparison.
  const auto timeOf = [&](TmavArcReadArcExtBase* arc) {
    std::vector<uint8_t> request;
    EXPECT_TRUE(arc->BuildRequest(summer, request));
    return Hex(std::vector<uint8_t>(request.begin() + 4, request.begin() + 10));
  };
  // At version 1 the shifting is done on the way to and from the node: the request carries the
  // shifted time, TimeFromNode takes the shift off again, and TimeToStorage leaves the time as it
  // is.
  ext.RemoteVersion = 1;
  EXPECT_EQ(timeOf(analog), CT(shifted));
  EXPECT_EQ(ext.TimeFromNode(shifted, tpMinute), summer);
  EXPECT_EQ(ext.TimeToStorage(summer, tpMinute), summer);
  // At version 3 the shift moves to the other side: the request carries the time unchanged and
  // TimeToStorage applies the shift. Doing both for one version would shift a record twice.
  ext.RemoteVersion = 3;
  EXPECT_EQ(timeOf(analog), CT(summer));
  EXPECT_EQ(ext.TimeToStorage(summer, tpMinute), shifted);
  // The controllers' family already behaves at version 1 as the device family does at version 3.
  // The two version numbers are counted separately and can't be compared with each other.
  ext2.RemoteVersion = 1;
  EXPECT_EQ(timeOf(analog2), CT(summer));
  EXPECT_EQ(ext2.TimeToStorage(summer, tpMinute), shifted);
}

// ---------------------------------------------------------------------------------------------
// A fresh storage with the parameters and archives the reads write into.

class ExternalStorageTest : public ContextTest {
protected:
  void SetUp() override {
    mav::test::EnsureApplication();
    ContextTest::SetUp();
    Config().Reading = true;
    Config().QueryDataStart = true;
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
    // These are the parameters that the flows below write to: analog 7 and 9, event 4 of device 3,
    // and the controller's counter and event parameters. A test that needs another code adds it
    // itself before reading.
    for (const char* code : {"12:D3:A:7", "12:D3:A:9", "12:D3:D:4", "12:F2:C:5", "12:F0:D:6", "12:F7:D:6"})
      ASSERT_NE(storage.getListPar()->AddToStorage(code, code, 1, 0, 100, 0, false, ""), nullptr) << storage.LastErrorMessage;
    // Both periodic archives hold one value a minute in blobs of 1100 bytes. The blob numbers and
    // offsets expected later are worked out from these two figures, so changing either moves each
    // record that the tests look for.
    auto* periodic = storage.getListPeriodicArc();
    ASSERT_TRUE(periodic->AddToStorage("", taPeriodicAnalog, tpMinute, 1, 1100, 30, false, 3, "", 1, false, true, tprDay));
    ASSERT_TRUE(periodic->AddToStorage("", taPeriodicCounter, tpMinute, 1, 1100, 30, false, 3, "", 1, false, true, tprDay));
    ASSERT_TRUE(storage.getListNoPeriodicArc()->AddToStorage("", taEvent, 0, false, 3, "", false, true, tprDay))
        << storage.LastErrorMessage;
    // The books reload after their change notices; then they must stay as they are.
    mav::test::WaitFor([] { return false; }, 300);
    // Calling the getters lets the books carry out the reload that the notices have asked for.
    // Only after that is automatic reloading turned off, so objects taken from a book later aren't
    // replaced in the middle of a test. From here on a test that changes a book has to reload it
    // itself.
    storage.getListPeriodicArc();
    storage.getListNoPeriodicArc();
    storage.getListPar();
    storage.AutoReloadObjects = false;
    ASSERT_TRUE(storage.StartWriteData(mavArcGuidHulmServer, WritesAsync(), false)) << storage.LastErrorMessage;
    storage.WriteTimeLimit = 60000;
    context->Storage = &storage;
  }
  //! Through the write cache (as the program writes by default), or straight into the archives'
  //! transactions.
  virtual bool WritesAsync() const { return true; }
  void TearDown() override {
    // The order matters in this function. The read systems go first, while the connection, the
    // storage and the context they use still exist; then the kernel connection is closed; the
    // context lets go of the storage before writing is stopped and the storage is closed.
    context->ForgetObject = {};
    ext.reset();
    ext2.reset();
    shell.reset();
    mav::WdServ().SetActive(false);
    mav::WdServ().Disconnect();
    mavtest::RestoreStartEnv("MAV_KERNEL_SOCKET");
    context->Storage = nullptr;
    storage.StopWriteData(mavArcGuidHulmServer);
    storage.Close();
    ContextTest::TearDown();
  }
  // A configuration of a family with its parameters; its Id.
  int AddConfig(int family, TmavArcEnumTypeArc type, int32_t nDevice, int32_t nArc, TmavArcEnumTypePeriod typePeriod,
                int32_t period, std::vector<int> pars, int32_t la = kLa, bool active = true) {
    // The arguments name the device before the archive number, while the archive constructors and
    // AddArc take them the other way round. AddConfig(1, taPeriodicAnalog, 3, 2, ...) is number 2
    // of device 3 and goes out with the period byte 21.
    int id = 0;
    if (family == 1) {
      auto* book = storage.getListReadConfigExt();
      // The new configuration is reached through its book, and with automatic reloading off the
      // book must be reloaded before GetReadConfigExtOverId can find it. The same goes for the
      // parameter list, which is reloaded once all the numbers are in. The other family follows
      // the same steps with its own books.
      id = book->AddToStorage(la, type, 0, nDevice, nArc, typePeriod, period, "час_10мин_1час", kClass, active);
      book->Reload();
      auto* list = book->GetReadConfigExtOverId(id)->getListReadConfigExtPar();
      for (int n : pars) list->AddToStorage(n);
      list->Reload();
    } else {
      auto* book = storage.getListReadConfigExt2();
      id = book->AddToStorage(la, type, 0, nDevice, nArc, typePeriod, period, "час_10мин_1час", kClass, active);
      book->Reload();
      auto* list = book->GetReadConfigExt2OverId(id)->getListReadConfigExt2Par();
      for (int n : pars) list->AddToStorage(n);
      list->Reload();
    }
    EXPECT_NE(id, 0) << storage.LastErrorMessage;
    return id;
  }
  // The steps build on each other: the daemon must run before the simulator can attach to its
  // socket, and the variable with the socket must be set before the client session is acquired.
  // The server line names the class 0x8205, the same value as kClass. An ASSERT in here leaves
  // only this function, not the calling test.
  void StartKernel(const std::string& script) {
    daemon.Settings({"\"RequestTimeout\"=i:3000"});
    ASSERT_NE(daemon.Run(), 0) << daemon.AllOutput();
    ASSERT_TRUE(sim.Run(daemon.Socket(), "server 0x8205\n" + script)) << sim.AllOutput();
    ::setenv("MAV_KERNEL_SOCKET", daemon.Socket().c_str(), 1);
    shell = std::make_unique<mav::TMAVSessClient>();
    shell->Acquire();
    ASSERT_TRUE(mav::test::WaitFor([&] { return shell->IsStarted(); }, mav::test::kEventWaitMs));
  }
  // Reads are started by timer alarms, and those run only when CheckAllExecute is called. A test
  // that waits for the progress of reading must wait through Pump; a plain WaitFor is enough for
  // things that the storage finishes without an alarm.
  bool Pump(const std::function<bool()>& done, int timeoutMs = mav::test::kEventWaitMs) {
    return mav::test::WaitFor([&] {
      GlobalListTimerAlarm().CheckAllExecute();
      return done();
    }, timeoutMs);
  }
  //! The request bytes of the data lines the simulator printed, in order.
  std::vector<std::string> SimData(size_t atLeast) {
    // The request is the last word of a line, so everything up to the last space is cut off. Fewer
    // entries than asked for come back when no line appears within three seconds, which is why the
    // callers check the size first. Lines read here are consumed and aren't returned again.
    std::vector<std::string> data;
    while (data.size() < atLeast) {
      const std::string line = sim.WaitLine("data ", 3000);
      if (line.empty()) break;
      data.push_back(line.substr(line.rfind(' ') + 1));
    }
    return data;
  }
  //! The request bytes of the data lines the simulator printed since the last look, in order.
  std::vector<std::string> DataSoFar() {
    // The loop ends after 200 ms without a new line, so it must be called when the exchange has
    // already come to rest. Called earlier, it could take a pause between two requests for the
    // end.
    std::vector<std::string> data;
    for (std::string line; !(line = sim.WaitLine("data ", 200)).empty();)
      data.push_back(line.substr(line.rfind(' ') + 1));
    return data;
  }
  // The query runs on a connection of its own, opened for this one call, so it sees what the
  // storage has committed and not what still waits in its cache. The result is the first field of
  // the first row, or an empty string when there is no row.
  std::string Scalar(const std::string& sql) {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    q.ExecQuery(sql);
    return q.Fetch() ? q.Fields(0).AsString() : "";
  }
  // The rows of a day table; none while the write cache's pass has not made the table yet.
  std::string RowsIn(const std::string& table) {
    // Day tables are created on the first write, so a query may fail while a test is still
    // polling. The exception becomes an empty string, which differs from every count, and the
    // polling goes on.
    try {
      return Scalar("SELECT COUNT(*) FROM \"" + table + "\"");
    } catch (const std::exception&) {
      return "";
    }
  }
  int32_t ParId(const std::string& code) {
    auto* par = storage.getListPar()->GetParOverCodeAndIdTask(code, 1);
    return par ? par->Id : 0;
  }
  // This helper is for the device family only, as the cast shows; tests of the other family cast
  // the server themselves. It returns null for a missing server, so a failed load shows up in the
  // calling test's checks.
  TmavArcReadArcExtBase* ArcExt(int server, int i) { return ext->GetServer(server) ? static_cast<TmavArcReadServerExt*>(ext->GetServer(server))->GetArcExt(i) : nullptr; }

  // The first read time: the missing-days window of 3 days before the manual clock's day.
  const TDateTime first = EncodeDateTime(2026, 3, 11, 0, 0, 0, 0);
  // Members are destroyed from the bottom up: the read systems and the session first, then the
  // simulator and the daemon, then the storage, and only then the directory with its database.
  // Members added here should keep that order.
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  TmavArcIBStorage storage;
  mav::test::Daemon daemon;
  mav::test::Simulator sim;
  std::unique_ptr<mav::TMAVSessClient> shell;
  std::unique_ptr<TmavArcReadSystemExt> ext;
  std::unique_ptr<TmavArcReadSystemExt2> ext2;
};

// Requests of the device family's archives of the flows below.
std::string DayAnalogRequest(TDateTime t) { return "1000" "01" "03" + CT(t) + "02" "21" "0100" "0709"; }
// The request has one parameter, 4, and is 13 bytes long: length 2, kind 1, device 1, time 6,
// count 1, number 1, parameter 1. That gives the leading 0d00. Archives with other parameters need
// a string of their own.
std::string EventRequest(int nDevice, int nArc, TDateTime t) {
  return "0d00" "03" + B(nDevice) + CT(t) + "01" + B(nArc) + "04";
}

TEST_F(ExternalStorageTest, DeviceArchivesDueTogetherAreAskedInOnePacketAndTheirRecordsStored) {
  const TDateTime t1 = EncodeDateTime(2026, 3, 14, 11, 0, 0, 0);
  // The archive has one value a minute, so after a record of 11:00 the next position is 11:01. The
  // second request and its answer are written for exactly this time.
  const TDateTime t2 = t1 + 1.0 / mav::MinsPerDay;
  const TDateTime e1 = EncodeDateTime(2026, 3, 14, 11, 5, 0, 0), e2 = EncodeDateTime(2026, 3, 14, 11, 6, 0, 0);
  // Entry puts the length in front and counts those two bytes as well. After kind, device, result,
  // record count, time and period come the records: parameter, float and a quality byte. Hence 64
  // is read back as quality 100 and 32 as quality 50.
  const std::string analogEntry =
      Entry("01" "03" "01" "02" + CT(t1) + "21" "0100" + "07" + F(12.5f) + "64" + "09" + F(-3.25f) + "32");
  // An entry time equal to the base date means that each record brings its own time. The states
  // 0x4005 and 0xC005 are both value 5 and differ only in the two quality bits, which the stored
  // rows must show as 448 and 0.
  const std::string eventEntry =
      Entry("03" "03" "40" "02" + CT(PLC::BaseDateTime()) + "01" + CT(e1) + "04" + W(0x4005) + CT(e2) + "04" + W(0xC005));
  // Both archives are due at once, but the order in which their requests are gathered isn't part
  // of what is tested. The script therefore has an answer for either order, and the check on
  // data[0] allows both.
  const std::string first2 = DayAnalogRequest(first), events = EventRequest(3, 1, first);
  StartKernel("node 12\nconnect answer 03\n"
              "data " + first2 + events + " answer " + analogEntry + eventEntry + "\n"
              "data " + events + first2 + " answer " + analogEntry + eventEntry + "\n"
              "data " + DayAnalogRequest(t2) + " answer " + Entry("01" "03" "40" "00" + CT(t2) + "21" "0100") + "\n");
  const int analogId = AddConfig(1, taPeriodicAnalog, 3, 2, tpMinute, 1, {7, 9});
  const int eventId = AddConfig(1, taEvent, 3, 1, tpNone, 0, {4});
  ext = std::make_unique<TmavArcReadSystemExt>();
  ext->LoadConfig();
  ASSERT_EQ(ext->getCount(), 1);
  auto* analog = ArcExt(0, 0);
  auto* event = ArcExt(0, 1);
  ASSERT_EQ(analog->IdConfig, analogId);
  const std::string noMore = "Ответ: \"Данныx c временем позже 14.03.26 11:01:00 больше нет\"";
  ASSERT_TRUE(Pump([&] { return Has(*analog, noMore) && Has(*event, "Получено 2 записей с датой 01.01.80 00:00:00"); }))
      << Dump(*ext->GetServer(0)) << Dump(*analog) << Dump(*event) << sim.AllOutput();
  // One packet for both archives, then the analog archive asks again at once from its position.
  const auto data = SimData(2);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_TRUE(data[0] == first2 + events || data[0] == events + first2) << data[0];
  EXPECT_EQ(data[1], DayAnalogRequest(t2));
  EXPECT_EQ(Head(Texts(*analog), 7), (std::vector<std::string>{
                                "Запрос данных с датой 11.03.26 00:00:00. Сетевой обмен...",
                                "Получено 2 записей с датой 14.03.26 11:00:00",
                                "Ответ: \"Есть еще данные c временем позже 14.03.26 11:00:00",
                                "Запрос данных с датой 14.03.26 11:01:00. Сетевой обмен...", "Данных не получено", noMore,
                                "Ожидание сетевого обмена до 14.03.26 12:10:00"}));
  EXPECT_TRUE(Has(*event, "Ответ: \"Данныx c временем позже 01.01.80 00:00:00 больше нет\"")) << Dump(*event);

  // Records: analog values by the entry time, events by their own times with state and quality.
  ASSERT_TRUE(mav::test::WaitFor(
      [&] {
        // Records pass through the write cache, so the test polls until the event rows are there
        // and the blob has its full 1100 bytes. Reading earlier could find the table empty or not
        // yet created.
        return Scalar("SELECT COUNT(*) FROM \"mavD_EV_14_03_26\"") == "2" &&
               mav::test::StoredBlob(temp.Path(), "mavD_PA_00_01_00S14_03_26", 7, ParId("12:D3:A:9")).size() == 1100;
      },
      mav::test::kEventWaitMs));
  // 11:00 is minute 660 of the day. With 100 analog records in a blob, that is the seventh blob
  // and the record with index 60 in it, hence the 7 here and AnalogOffset(60) below.
  const auto blob7 = mav::test::StoredBlob(temp.Path(), "mavD_PA_00_01_00S14_03_26", 7, ParId("12:D3:A:7"));
  const auto blob9 = mav::test::StoredBlob(temp.Path(), "mavD_PA_00_01_00S14_03_26", 7, ParId("12:D3:A:9"));
  EXPECT_EQ(blob7.substr(mav::test::AnalogOffset(60), mav::test::AnalogRecordSize), mav::test::RecordBytes(TmavArcPeriodicAnalogDataRecord(12.5, 100)));
  EXPECT_EQ(blob9.substr(mav::test::AnalogOffset(60), mav::test::AnalogRecordSize), mav::test::RecordBytes(TmavArcPeriodicAnalogDataRecord(-3.25, 50)));
  EXPECT_EQ(Scalar("SELECT LIST(CAST(\"Value\" AS INTEGER) || '/' || \"Quality\" || '/' || "
                   "EXTRACT(MINUTE FROM \"DateTime\"), ' ') FROM (SELECT * FROM \"mavD_EV_14_03_26\" ORDER BY \"DateTime\")"),
            "5/448/5 5/0/6");
  // Marks: the analog archive at its last entry time; the events after their last own time.
  ASSERT_TRUE(Pump([&] { return mavArcReadPendingMarks() == 0; }, mav::test::kEventWaitMs));
  // The mark is packed into one number so that a single comparison covers day, hour and minute: 14
  // March 11:01 becomes 14 * 10000 + 11 * 100 + 1 = 141101. The event archive's last record is of
  // 11:06, and its mark stands one minute later.
  const auto markOf = [&](int id) {
    return Scalar("SELECT EXTRACT(DAY FROM \"LastDateTime_Out\") * 10000 + EXTRACT(HOUR FROM \"LastDateTime_Out\") * 100 + "
                  "EXTRACT(MINUTE FROM \"LastDateTime_Out\") FROM \"mavReadLastExt_S\" WHERE \"IdReadConfigExt_Out\" = " +
                  std::to_string(id));
  };
  EXPECT_EQ(markOf(analogId), "141101");
  EXPECT_EQ(markOf(eventId), "141107");
}

// One gathered answer carries an entry for each of seven archives, so the test also shows that a
// stop of one archive leaves the entries behind it readable. Codes from 129 and the unknown 0x55
// stop their archive with an alarm; 0, 64 and 65 let it read on.
TEST_F(ExternalStorageTest, EachResultCodeGivesItsTextStateAndStop) {
  const TDateTime t = EncodeDateTime(2026, 3, 14, 11, 0, 0, 0);
  struct Case {
    uint8_t result;
    std::string text;
    bool stops;
    TmavArcEnumState type;
    bool alarm;
  };
  const std::vector<Case> cases = {
      {0, "Ответ: \"Данные готовятся с временем 14.03.26 11:00:00", false, esMessage, false},
      {65, "Нет связи с устройством", false, esError, false},
      {129, "Нет запрашиваемого номера параметра", true, esError, true},
      {130, "Нет запрашиваемого номера устройства", true, esError, true},
      {131, "Ошибка устройства", true, esError, true},
      {0x55, "Неизвестный код результата : 0x55", true, esError, true},
      {64, "Ответ: \"Данныx c временем позже 14.03.26 11:00:00 больше нет\"", false, esMessage, false},
  };
  std::string answer;
  for (size_t i = 0; i < cases.size(); ++i) {
    // The last entry brings one 3-byte record, stored at the entry time.
    const bool record = cases[i].result == 64;
    answer += Entry("03" "03" + B(cases[i].result) + (record ? "01" : "00") + CT(t) + B(static_cast<uint32_t>(i + 1)) +
                    (record ? "04" + W(0x8003) : ""));
  }
  // The archive whose data are being prepared asks again from the entry time.
  StartKernel("node 12\nconnect answer 03\ndata * answer " + answer + "\ndata " + EventRequest(3, 1, t) + " answer " +
              Entry("03" "03" "40" "00" + CT(t) + "01") + "\n");
  // Archive number i + 1 belongs to case i, and the answer above is built with the same numbering.
  // The entries find their archives by device and number, so the order in which the requests were
  // gathered doesn't matter.
  for (size_t i = 0; i < cases.size(); ++i) AddConfig(1, taEvent, 3, static_cast<int32_t>(i + 1), tpNone, 0, {4});
  ext = std::make_unique<TmavArcReadSystemExt>();
  ext->LoadConfig();
  auto* server = ext->GetServer(0);
  // The first archive gets this text only from its second answer, after the one saying that data
  // are being prepared. When it appears, the first answer with all seven entries has been handled,
  // so the loop below can check every archive.
  ASSERT_TRUE(Pump([&] { return Has(*ArcExt(0, 0), "Ответ: \"Данныx c временем позже 14.03.26 11:00:00 больше нет\""); }))
      << Dump(*server) << Dump(*ArcExt(0, 0)) << sim.AllOutput();
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto* arc = ArcExt(0, static_cast<int>(i));
    ASSERT_TRUE(Has(*arc, c.text)) << int(c.result) << "\n" << Dump(*arc);
    const auto& list = arc->getListHistory();
    const TmavArcHistoryState* entry = nullptr;
    // The loop keeps the last entry with the text. It can't stay null, because the assertion
    // before it has already found that text in the same history.
    for (int k = 0; k < list.getCount(); ++k)
      if (list.Get(k)->Text == c.text) entry = list.Get(k);
    EXPECT_EQ(entry->Type, c.type) << int(c.result);
    EXPECT_EQ(entry->Alarm, c.alarm) << int(c.result);
    EXPECT_EQ(arc->Reading, !c.stops) << int(c.result);
    if (!c.stops) {
      EXPECT_TRUE(arc->Answered) << int(c.result);  // a stop clears it
    }
  }
  EXPECT_EQ(ArcExt(0, 1)->StateCode, 2);  // no link with the device
  EXPECT_EQ(ArcExt(0, 6)->StateCode, 4);
  // Only archives stopped: the server keeps no error.
  for (const auto& text : Texts(*server)) EXPECT_EQ(text.find("Ошибка"), std::string::npos) << text;
  ASSERT_TRUE(mav::test::WaitFor([&] { return RowsIn("mavD_EV_14_03_26") == "1"; }, mav::test::kEventWaitMs));
  // The record has no time of its own, so it's stored at the entry time, hour 11. The state word
  // 0x8003 splits into value 3 and the quality bits 10, which give quality 0.
  EXPECT_EQ(Scalar("SELECT CAST(\"Value\" AS INTEGER) || '/' || \"Quality\" || '/' || EXTRACT(HOUR FROM \"DateTime\") FROM "
                   "\"mavD_EV_14_03_26\""),
            "3/0/11");
}

// Here the fault concerns the whole answer and not one archive: a refused request format, an
// unknown command, or an archive that nobody configured. The entries behind it can no longer be
// trusted to match, so the server disconnects and leaves them.
TEST_F(ExternalStorageTest, EntriesThatEndTheHandlingStopTheServerAndLeaveTheRestUnread) {
  const TDateTime t = EncodeDateTime(2026, 3, 14, 11, 0, 0, 0);
  struct Case {
    int32_t la, device;
    std::string entry;
    std::string text;
  };
  // Every case has its own controller address and device, so the four servers run side by side
  // without sharing texts or state. The entry for the refused format ends right after the result
  // byte, since this family reads nothing more from it.
  const std::vector<Case> cases = {
      {12, 1, Entry("03" "01" "80"), "Ошибка в формате запроса данных"},
      {13, 2, Entry("07" "02" "00" "00" + CT(t) + "01"), "Неизвестный код команды : 0x07"},
      {14, 3, Entry("03" "03" "40" "00" + CT(t) + "09"), "Получены данные на не поддерживаемый архив"},
      // Version 3: period byte 0x23 is archive 2 with code 3 (day), which is not configured.
      {15, 4, Entry("01" "04" "40" "00" + CT(t) + "23" "0100"), "Получены данные на не поддерживаемый архив"},
  };
  std::string script = "connect answer 03\n";
  for (const auto& c : cases) {
    script += "node " + std::to_string(c.la) + "\n";
    // The entry of the second archive after the one that ends the handling.
    const std::string answer = c.entry + Entry("03" + B(c.device) + "40" "00" + CT(t) + "02");
    // The requests may be gathered in either order, so both are scripted with the same answer. The
    // bad entry stands first in it in any case, which is what the checks on the second archive
    // need.
    const std::string a = EventRequest(c.device, 1, first), b = EventRequest(c.device, 2, first);
    script += "data " + a + b + " answer " + answer + "\ndata " + b + a + " answer " + answer + "\n";
  }
  StartKernel(script);
  for (const auto& c : cases) {
    AddConfig(1, taEvent, c.device, 1, tpNone, 0, {4}, c.la);
    AddConfig(1, taEvent, c.device, 2, tpNone, 0, {4}, c.la);
  }
  ext = std::make_unique<TmavArcReadSystemExt>();
  ext->LoadConfig();
  ASSERT_EQ(ext->getCount(), static_cast<int>(cases.size()));
  for (const auto& c : cases) {
    auto* server = ext->FindServer(c.la, 0, kClass);
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(Pump([&] { return Has(*server, c.text); })) << c.la << "\n" << Dump(*server) << sim.AllOutput();
    EXPECT_TRUE(Pump([&] { return !server->IsConnected(); })) << c.la;
    const auto& list = server->getListHistory();
    for (int k = 0; k < list.getCount(); ++k) {
      if (list.Get(k)->Text == c.text) {
        EXPECT_TRUE(list.Get(k)->Alarm) << c.la;
      }
    }
    // The second archive has a complete and valid entry in the answer. That it's not marked as
    // answered, has no closing text and has no alarm for a next read proves that the handling
    // really ended at the entry before it.
    auto* second = static_cast<TmavArcReadServerExt*>(server)->GetArcExt(1);
    EXPECT_FALSE(second->Answered) << c.la;
    EXPECT_FALSE(Has(*second, "Ответ: \"Данныx c временем позже 14.03.26 11:00:00 больше нет\"")) << c.la;
    EXPECT_EQ(second->AlarmId, -1) << c.la;
  }
}

TEST_F(ExternalStorageTest, ControllersEventArchivesReadOnByKey) {
  const TDateTime t1 = EncodeDateTime(2026, 3, 14, 11, 0, 0, 0);
  const TDateTime e1 = EncodeDateTime(2026, 3, 14, 11, 5, 0, 0), e2 = EncodeDateTime(2026, 3, 14, 11, 6, 0, 0);
  // An event request of this family names the archive number and the key instead of a parameter
  // list: length 14, kind 3, number 4, key 0, then the time. The counter request next to it has
  // the layout of the device family.
  const std::string events = "0e00" "03" "04" + D(0) + CT(first);
  const std::string counter = "0f00" "02" "02" + CT(first) + "01" "01" "0100" "05";
  // The event entry has a 16-bit record count and the next key in its head, and each record brings
  // time, device, parameter and state. The records of devices 0 and 7 therefore belong to two
  // different parameters although one archive delivered them.
  const std::string answer = Entry("02" "02" "40" "01" + CT(t1) + "01" "0100" + "05" + D(42) + "64") +
                             Entry("03" "04" "01" + W(2) + D(1234) + CT(e1) + "00" "06" + W(5) + CT(e2) + "07" "06" + W(0x4001));
  StartKernel("node 12\nconnect answer 01\n"
              "data " + events + counter + " answer " + answer + "\n"
              "data " + counter + events + " answer " + answer + "\n"
              "data 0e00" "03" "04" + D(1234) + CT(first) + " answer " + Entry("03" "04" "40" + W(0) + D(1234)) + "\n");
  const int eventId = AddConfig(2, taEvent, 0, 4, tpNone, 0, {});
  // The number 9 appears nowhere in the request or the answer: the period byte is the bare code
  // 01. It's configured with a nonzero value so that a comparison of numbers in this family would
  // make the test fail.
  AddConfig(2, taPeriodicCounter, 2, 9, tpMinute, 1, {5});
  ext2 = std::make_unique<TmavArcReadSystemExt2>();
  ext2->LoadConfig();
  ASSERT_EQ(ext2->getCount(), 1);
  auto* server = static_cast<TmavArcReadServerExt2*>(ext2->GetServer(0));
  ASSERT_EQ(server->getCount(), 2);  // the event item without parameters has its archive
  auto* event = static_cast<TmavArcReadEventArcExt2*>(server->GetArcExt(0));
  auto* count = server->GetArcExt(1);
  const std::string noMore = "Ответ: \"Данныx c временем позже 01.01.80 00:00:00 и ключем \"1234\" больше нет\"";
  ASSERT_TRUE(Pump([&] { return Has(*event, noMore) && Has(*count, "Получено 1 записей с датой 14.03.26 11:00:00"); }))
      << Dump(*server) << Dump(*event) << Dump(*count) << sim.AllOutput();
  // The second request goes out with key 1234 but still with the time of 11 March. In this family
  // the key carries the position and the time stays where the reading began, so both have to be in
  // the expected text.
  EXPECT_EQ(Head(Texts(*event), 7), (std::vector<std::string>{
                               "Запрос данных с датой 11.03.26 00:00:00 и ключем \"0\". Сетевой обмен...",
                               "Получено 2 записей с датой 01.01.80 00:00:00",
                               "Ответ: \"Есть еще данные c временем позже 01.01.80 00:00:00 и ключем \"1234\"",
                               "Запрос данных с датой 11.03.26 00:00:00 и ключем \"1234\". Сетевой обмен...",
                               "Данных не получено", noMore, "Ожидание сетевого обмена до 14.03.26 12:10:00"}));
  EXPECT_TRUE(Has(*count, "Ответ: \"Данныx c временем позже 14.03.26 11:00:00 больше нет\"")) << Dump(*count);
  EXPECT_EQ(event->NextKey, 1234);

  ASSERT_TRUE(mav::test::WaitFor([&] { return RowsIn("mavD_EV_14_03_26") == "2"; }, mav::test::kEventWaitMs));
  // Ordered by time, the first row is 0x0005 of device 0, value 5 with quality 192, and the second
  // is 0x4001 of device 7, value 1 with quality 448. The parameter ids show that the device was
  // taken from each record.
  EXPECT_EQ(Scalar("SELECT LIST(\"IdParBook\" || '/' || CAST(\"Value\" AS INTEGER) || '/' || \"Quality\", ' ') FROM "
                   "(SELECT * FROM \"mavD_EV_14_03_26\" ORDER BY \"DateTime\")"),
            std::to_string(ParId("12:F0:D:6")) + "/5/192 " + std::to_string(ParId("12:F7:D:6")) + "/1/448");
  // Minute 660 in blobs of 1100 bytes of counter records.
  const auto record = mav::test::RecordBytes(TmavArcPeriodicCounterDataRecord(42, 100));
  // The size of a counter record isn't written down as a number. The blob is found as 660 /
  // perBlob + 1 and the place inside it as 660 % perBlob, so the check follows the record's layout
  // if that changes.
  const size_t perBlob = 1100 / record.size();
  const auto counterBlob = [&] {
    return mav::test::StoredBlob(temp.Path(), "mavD_PC_00_01_00S14_03_26", static_cast<int>(660 / perBlob + 1),
                                 ParId("12:F2:C:5"));
  };
  ASSERT_TRUE(mav::test::WaitFor([&] { return !counterBlob().empty(); }, mav::test::kEventWaitMs));
  EXPECT_EQ(counterBlob().substr(660 % perBlob * record.size(), record.size()), record);
  // The event mark: the key, and the entry time (zero) of the last entry, which brought no records.
  ASSERT_TRUE(Pump([&] { return mavArcReadPendingMarks() == 0; }, mav::test::kEventWaitMs));
  EXPECT_EQ(Scalar("SELECT \"NextKey_Out\" || ' ' || EXTRACT(YEAR FROM \"LastDateTime_Out\") || ' ' || "
                   "EXTRACT(MINUTE FROM \"LastDateTime_Out\") FROM \"mavReadLastExt2_S\" WHERE \"IdReadConfigExt2_Out\" = " +
                   std::to_string(eventId)),
            "1234 1980 0");
}

TEST_F(ExternalStorageTest, ControllersResultsAndCommandsThatEndTheHandling) {
  // Node 12: results without a meaning of their own, then a request format error that drops
  // the rest. Node 13: an unknown command, an error without stop.
  const std::string answer12 = Entry("03" "01" "82" + W(0) + D(0)) + Entry("03" "02" "83" + W(0) + D(0)) +
                               Entry("03" "03" "80" + W(0) + D(0)) + Entry("03" "04" "40" + W(0) + D(0));
  // Node 13 gets a command that the family doesn't know, followed by a valid entry. The entry
  // behind it must not be read, which the last check of this test confirms.
  const std::string answer13 = Entry("09" "01" "40") + Entry("03" "01" "40" + W(0) + D(0));
  StartKernel("node 12\nnode 13\nconnect answer 01\ndata * answer " + answer12 + "\ndata 0e00" "03" "01" + D(0) + CT(first) +
              " answer " + answer13 + "\n");
  for (int n = 1; n <= 4; ++n) AddConfig(2, taEvent, 0, n, tpNone, 0, {});
  AddConfig(2, taEvent, 0, 1, tpNone, 0, {}, 13);
  ext2 = std::make_unique<TmavArcReadSystemExt2>();
  ext2->LoadConfig();
  auto* first12 = static_cast<TmavArcReadServerExt2*>(ext2->FindServer(12, 0, kClass));
  auto* node13 = static_cast<TmavArcReadServerExt2*>(ext2->FindServer(13, 0, kClass));
  ASSERT_TRUE(first12 && node13);
  const std::string unknownCommand = "Неизвестный код команды : 0x09";
  // Both servers have to be finished and disconnected before the histories are compared. Checking
  // right after the texts appear could miss a stop or a later text that belongs to the same
  // answer.
  ASSERT_TRUE(Pump([&] {
    return Has(*first12->GetArcExt(2), "Ошибка в формате запроса данных") && Has(*node13, unknownCommand) &&
           !first12->IsConnected() && !node13->IsConnected();
  })) << Dump(*first12) << Dump(*node13) << sim.AllOutput();
  struct Case {
    int index;
    std::string text;
  };
  // In the device family 0x82 and 0x83 have texts of their own; here they count as unknown results
  // and are shown with their value. Each of the three archives stops with its text as the reason
  // and keeps an error mark.
  for (const Case& c : {Case{0, "Неизвестный код результата : 0x82"}, Case{1, "Неизвестный код результата : 0x83"},
                        Case{2, "Ошибка в формате запроса данных"}}) {
    auto* arc = first12->GetArcExt(c.index);
    EXPECT_TRUE(Has(*arc, c.text)) << Dump(*arc);
    EXPECT_TRUE(Has(*arc, "Остановлен: " + c.text)) << Dump(*arc);
    EXPECT_TRUE(arc->ErrorMark);
  }
  // The entry after the format error stays unread; the server itself keeps no error.
  EXPECT_FALSE(first12->GetArcExt(3)->Answered);
  EXPECT_FALSE(Has(*first12->GetArcExt(3), "Данных не получено"));
  // The format error is entered at the archive that got it and not at the server. In the device
  // family the same result goes to the server, because its entry ends before anything that would
  // tell the archives apart.
  for (const auto& text : Texts(*first12)) EXPECT_EQ(text.find("Ошибка в формате"), std::string::npos) << text;
  // The unknown command: an error with alarm, no stop, and the next entry unread.
  const auto& list = node13->getListHistory();
  const TmavArcHistoryState* entry = nullptr;
  for (int k = 0; k < list.getCount(); ++k)
    if (list.Get(k)->Text == unknownCommand) entry = list.Get(k);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->Alarm);
  EXPECT_EQ(entry->Type, esError);
  // The unknown command must be reported as an error with an alarm, but not as the reason of a
  // stop. The text searched for is the one a stop of the server with disconnection would have
  // left.
  EXPECT_FALSE(Has(*node13, "Остановлен. Рассоединение [" + unknownCommand + "]")) << Dump(*node13);
  EXPECT_FALSE(node13->GetArcExt(0)->Answered);
}

struct BrokenEntryCase {
  const char* name;
  int family;  // 1 devices behind the controller, 2 the controller's own external archives
  // True sends the records through the storage's write cache, false straight into the archive's
  // transactions. In the second mode a record handed over too early is already on its way to the
  // table, so a repeated read could store it twice.
  bool async;
};
// GoogleTest finds this function by the type of its argument and uses it when it prints the
// parameter of a failed test. It has to stay in the same namespace as the structure.
void PrintTo(const BrokenEntryCase& c, std::ostream* os) { *os << c.name; }

class ExternalBrokenEntryTest : public ExternalStorageTest, public ::testing::WithParamInterface<BrokenEntryCase> {
protected:
  bool WritesAsync() const override { return GetParam().async; }
};

TEST_P(ExternalBrokenEntryTest, AnEntryEndingInsideItsRecordsStoresNoneAndTheWholeOneStoresEachOnce) {
  // An event entry declares three records and carries two: the server stops on it. The device,
  // mended, answers the same request whole, and every event is in the table once.
  const auto& c = GetParam();
  const TDateTime e1 = EncodeDateTime(2026, 3, 14, 11, 5, 0, 0), minute = 1.0 / mav::MinsPerDay;
  std::string request, head, records[3];
  if (c.family == 1) {
    AddConfig(1, taEvent, 3, 1, tpNone, 0, {4});
    request = EventRequest(3, 1, first);
    // A zero entry time: each record carries its own.
    head = B(3) + B(3) + B(0x40) + B(3) + CT(PLC::BaseDateTime()) + B(1);
    // In the device family a record is time, parameter and state. The states 1 to 3 differ, and so
    // do the minutes, so every event can be told from the others when the rows are counted.
    for (int i = 0; i < 3; ++i) records[i] = CT(e1 + i * minute) + B(4) + W(static_cast<uint32_t>(i + 1));
  } else {
    AddConfig(2, taEvent, 0, 4, tpNone, 0, {});
    request = W(14) + B(3) + B(4) + D(0) + CT(first);
    head = B(3) + B(4) + B(0x40) + W(3) + D(1234);
    for (int i = 0; i < 3; ++i) records[i] = CT(e1 + i * minute) + B(0) + B(6) + W(static_cast<uint32_t>(i + 1));
  }
  const std::string whole = Entry(head + records[0] + records[1] + records[2]);
  // Only the end of the answer is cut off; the length and the count of three records at its front
  // stay as they were. The entry thus promises more than arrives, and reading the third record
  // must run out of data.
  const std::string broken = whole.substr(0, whole.size() - records[2].size());
  const std::string node = "node 12\nconnect answer " + std::string(c.family == 1 ? "03" : "01") + "\n";
  StartKernel(node + "data " + request + " answer " + broken + "\n");
  TmavArcReadServerExtBase* server = nullptr;
  if (c.family == 1) {
    ext = std::make_unique<TmavArcReadSystemExt>();
    ext->LoadConfig();
    server = static_cast<TmavArcReadServerExtBase*>(ext->GetServer(0));
  } else {
    ext2 = std::make_unique<TmavArcReadSystemExt2>();
    ext2->LoadConfig();
    server = static_cast<TmavArcReadServerExtBase*>(ext2->GetServer(0));
  }
  ASSERT_NE(server, nullptr);
  auto* arc = server->GetArcExt(0);
  const std::string outOfData = "Ошибка приема данных: \"TmavArcReadNetData::Skip: Out of Data\"";
  ASSERT_TRUE(Pump([&] { return Has(*server, outOfData) && !server->IsConnected(); }))
      << Dump(*server) << Dump(*arc) << sim.AllOutput();

  // The first simulator must be gone before another one with the same node is started on the
  // socket. The new one knows the same request, so it can only answer if the server asks from its
  // old position.
  sim.Kill();
  mav::test::Simulator mended;
  ASSERT_TRUE(mended.Run(daemon.Socket(), "server 0x8205\n" + node + "data " + request + " answer " + whole + "\n"))
      << mended.AllOutput();
  server->Start("Общий запуск");
  const std::string got = "Получено 3 записей с датой 01.01.80 00:00:00";
  // Once the mark after the records is in, so are the records before it.
  ASSERT_TRUE(Pump([&] { return Has(*arc, got) && mavArcReadPendingMarks() == 0 && !server->IsConnected(); }))
      << Dump(*server) << Dump(*arc) << mended.AllOutput();
  // Asked again from the position it had.
  const std::string asked = mended.WaitLine("data ", 3000);
  // An unchanged request proves that the two records that had arrived complete didn't move the
  // position. Had they done so, the second request would carry a later time or another key.
  EXPECT_EQ(asked.substr(asked.rfind(' ') + 1), request);
  const std::string rows = RowsIn("mavD_EV_14_03_26");
  // Comparing the number of rows with the number of distinct rows tells two failures apart: fewer
  // than three distinct means an event was lost, more rows than distinct means one was stored
  // twice.
  const std::string distinct = Scalar(
      "SELECT COUNT(DISTINCT \"IdParBook\" || '@' || \"DateTime\" || '=' || \"Value\") FROM \"mavD_EV_14_03_26\"");
  EXPECT_EQ(rows + " rows, " + distinct + " distinct", "3 rows, 3 distinct");
}

INSTANTIATE_TEST_SUITE_P(FamiliesAndWriteModes, ExternalBrokenEntryTest,
                         ::testing::Values(BrokenEntryCase{"DevicesWriteCache", 1, true},
                                           BrokenEntryCase{"DevicesAtOnce", 1, false},
                                           BrokenEntryCase{"ControllersWriteCache", 2, true},
                                           BrokenEntryCase{"ControllersAtOnce", 2, false}),
                         [](const ::testing::TestParamInfo<BrokenEntryCase>& info) { return info.param.name; });

// Reads without a node: the request a read alarm would send is taken from the gathering buffer.
class ExternalConfigTest : public ExternalStorageTest {
protected:
  std::string Ask(TmavArcReadArcExtBase* arc) {
    // With Sticking set, ReadNow puts its request into the gathering buffer instead of sending it.
    // The buffer is emptied before and swapped out after, so the result is exactly the request of
    // this one archive. An empty string means that the archive refused to ask.
    context->Sticking = true;
    context->StickBuffer.clear();
    arc->Reading = true;
    arc->ReadNow(0);
    std::vector<uint8_t> bytes;
    bytes.swap(context->StickBuffer);
    context->Sticking = false;
    return Hex(bytes);
  }
};

// The next request is made up of two separate things, a key and a time, and each has its own
// source: the stored mark, a time set by the user, a saved position or the selective range. The
// steps below change one source at a time and look at the bytes that would go out.
TEST_F(ExternalConfigTest, TheKeyOfTheNextEventRequest) {
  const int withMark = AddConfig(2, taEvent, 0, 4, tpNone, 0, {});
  const int withoutMark = AddConfig(2, taEvent, 0, 5, tpNone, 0, {});
  ASSERT_NE(storage.getListReadLastExt2()->AddToStorage(withMark, 1234, PLC::BaseDateTime(), nullptr), 0);
  ext2 = std::make_unique<TmavArcReadSystemExt2>();
  ext2->LoadConfig();
  auto* server = static_cast<TmavArcReadServerExt2*>(ext2->GetServer(0));
  // No node connects in this fixture, so the version that a connection answer would bring is set
  // by hand before the first request is built.
  server->RemoteVersion = 1;
  auto* marked = static_cast<TmavArcReadEventArcExt2*>(server->GetArcExt(0));
  auto* unmarked = static_cast<TmavArcReadEventArcExt2*>(server->GetArcExt(1));
  ASSERT_EQ(unmarked->IdConfig, withoutMark);
  const auto request = [](int nArc, int32_t key, TDateTime t) {
    return "0e00" "03" + B(nArc) + D(static_cast<uint32_t>(key)) + CT(t);
  };
  // A mark with a key: that key, from the first read time.
  EXPECT_EQ(Ask(marked), request(4, 1234, first));
  EXPECT_EQ(Ask(unmarked), request(5, 0, first));
  // The user sets the time: key -1 with a mark, 0 without; both from the time set.
  const TDateTime set = EncodeDateTime(2026, 3, 13, 8, 0, 0, 0);
  // Setting a time makes the old key useless, since it would lead on from the old place. The
  // archive with a mark then asks with -1 and the one that never had a mark with 0, both from the
  // new time.
  marked->SetLastReadTime(set);
  unmarked->SetLastReadTime(set);
  EXPECT_EQ(Ask(marked), request(4, -1, set));
  EXPECT_EQ(Ask(unmarked), request(5, 0, set));
  EXPECT_TRUE(Has(*marked, "Запрос данных с датой 13.03.26 08:00:00 и ключем \"-1\". Сетевой обмен...")) << Dump(*marked);
  // Until an entry with records clears the user's setting, a new key goes with the time kept.
  const TDateTime kept = EncodeDateTime(2026, 3, 14, 9, 0, 0, 0);
  marked->SaveReadPosition(kept, 77);
  EXPECT_EQ(Ask(marked), request(4, 77, kept));
  // The flag alone decides which time goes out: while it's set, the saved time of 14 March 09:00
  // is used, and once it's cleared the request returns to the first read time. The key 77 stays in
  // both cases.
  marked->PositionSetByUser = false;
  EXPECT_EQ(Ask(marked), request(4, 77, first));
  // Selective reading starts over from the selective start, without a key.
  Config().SelectiveFrom = EncodeDateTime(2026, 3, 12, 0, 0, 0, 0);
  // The archive is made inactive before selective reading is turned on, and the assertion that
  // follows makes sure that the switch took effect. Without it the last comparison could test an
  // ordinary read.
  unmarked->Active = false;
  unmarked->SetSelectiveRead(true);
  ASSERT_TRUE(unmarked->IsSelectiveRead()) << Dump(*unmarked);
  EXPECT_EQ(Ask(unmarked), request(5, 0, Config().SelectiveFrom));
}

// Parameter 300 doesn't fit into its byte. The archive must stop by itself with an alarm and
// without sending anything, while the second archive of the same server goes on asking.
TEST_F(ExternalConfigTest, AConfigurationThatCannotTravelStopsItsArchiveOnly) {
  AddConfig(1, taPeriodicAnalog, 3, 1, tpMinute, 1, {7, 300});
  AddConfig(1, taEvent, 3, 1, tpNone, 0, {4});
  ext = std::make_unique<TmavArcReadSystemExt>();
  ext->LoadConfig();
  static_cast<TmavArcReadServer*>(ext->GetServer(0))->RemoteVersion = 3;
  auto* refused = ArcExt(0, 0);
  EXPECT_EQ(Ask(refused), "");
  const std::string text = "Конфигурация архива не может быть передана контроллеру";
  // The complete history is compared: the reason and the stop, each once, and no text about a
  // request. A refused archive that still announced a request would fail here.
  EXPECT_EQ(Texts(*refused), (std::vector<std::string>{text, "Остановлен: " + text}));
  EXPECT_FALSE(refused->Reading);
  const auto& list = refused->getListHistory();
  EXPECT_EQ(list.Get(list.getCount() - 1)->Type, esError);
  EXPECT_TRUE(list.Get(list.getCount() - 1)->Alarm);
  EXPECT_EQ(Ask(ArcExt(0, 1)), EventRequest(3, 1, first));
  // An archive whose configuration left the book.
  ArcExt(0, 1)->IdConfig = 999;
  EXPECT_EQ(Ask(ArcExt(0, 1)), "");
  EXPECT_TRUE(Has(*ArcExt(0, 1), "Нет конфигурации вычитывания архива"));
}

TEST_F(ExternalConfigTest, ASelectiveReadEndsAtItsEndAndDropsTheRestOfTheAnswer) {
  const TDateTime t = EncodeDateTime(2026, 3, 14, 11, 0, 0, 0);
  Config().SelectiveFrom = EncodeDateTime(2026, 3, 14, 0, 0, 0, 0);
  Config().SelectiveTo = EncodeDateTime(2026, 3, 14, 10, 0, 0, 0);
  struct Case {
    const char* what;
    std::string entry;
  };
  // The selective range ends at 10:00. The first entry lies before it, at 09:00, but says that
  // there is nothing more; the second says that data are being prepared for 11:00, which is
  // already past the end. Either one has to finish the read.
  const Case cases[] = {
      {"no more data", Entry("03" "03" "40" "00" + CT(EncodeDateTime(2026, 3, 14, 9, 0, 0, 0)) + "01")},
      {"prepared after the end", Entry("03" "03" "00" "00" + CT(t) + "01")},
  };
  // Each round gets a new controller address, because the configurations of the round before are
  // still in the book and are loaded again. FindServer then picks the server of this round.
  int32_t la = 20;
  for (const auto& c : cases) {
    ++la;
    const int id = AddConfig(1, taEvent, 3, 1, tpNone, 0, {4}, la);
    AddConfig(1, taEvent, 3, 2, tpNone, 0, {4}, la);
    ext = std::make_unique<TmavArcReadSystemExt>();
    ext->LoadConfig();
    auto* server = static_cast<TmavArcReadServerExt*>(ext->FindServer(la, 0, kClass));
    ASSERT_NE(server, nullptr);
    server->RemoteVersion = 3;
    auto* selective = server->GetArcExt(0);
    selective->Active = false;
    selective->SetSelectiveRead(true);
    ASSERT_TRUE(selective->IsSelectiveRead() && selective->Reading) << c.what << Dump(*selective);
    EXPECT_EQ(Ask(selective), EventRequest(3, 1, Config().SelectiveFrom)) << c.what;
    // The second archive's entry follows.
    HandleAnswer(*server, c.entry + Entry("03034000" + CT(t) + "02"));
    // The archive is inactive as soon as the answer has been handled, but its closing text is
    // awaited through Pump. A check of the text right here could come too early.
    EXPECT_FALSE(selective->Active) << c.what;
    EXPECT_FALSE(server->GetArcExt(1)->Answered) << c.what;
    ASSERT_TRUE(Pump([&] { return Has(*selective, "Остановлен: Выборочное вычитывание закончено"); })) << c.what << Dump(*selective);
    EXPECT_FALSE(selective->IsSelectiveRead()) << c.what;
    // A selective read leaves the marks alone.
    EXPECT_EQ(storage.getListReadLastExt()->GetReadLastExtOverIdReadConfigExt(id), nullptr) << c.what;
    // The system of this round is released before the loop creates the next one, so its servers
    // and alarms can't take part in it.
    ext.reset();
  }
}

TEST_F(ExternalConfigTest, ReloadingKeepsObjectsAlarmsAndPositions) {
  AddConfig(1, taPeriodicAnalog, 3, 1, tpMinute, 1, {7});
  const int emptied = AddConfig(1, taEvent, 3, 1, tpNone, 0, {4});
  AddConfig(1, taEvent, 3, 2, tpNone, 0, {});  // no parameters: no archive
  ext = std::make_unique<TmavArcReadSystemExt>();
  ext->LoadConfig();
  ASSERT_EQ(ext->getCount(), 1);
  auto* server = ext->GetServer(0);
  ASSERT_EQ(server->getCount(), 2);
  auto* analog = ArcExt(0, 0);
  auto* event = ArcExt(0, 1);
  // A scheduled alarm and a position are what a careless reload would lose. Both are set before
  // the second LoadConfig and compared after it, together with the addresses of the objects.
  analog->ScheduleNextRead();
  const int alarm = analog->AlarmId;
  ASSERT_NE(alarm, -1);
  analog->NextTime = EncodeDateTime(2026, 3, 14, 9, 0, 0, 0);
  ext->LoadConfig();
  ASSERT_EQ(ext->GetServer(0), server);
  ASSERT_EQ(server->getCount(), 2);
  EXPECT_EQ(ArcExt(0, 0), analog);
  EXPECT_EQ(ArcExt(0, 1), event);
  EXPECT_EQ(analog->AlarmId, alarm);
  EXPECT_EQ(analog->NextTime, EncodeDateTime(2026, 3, 14, 9, 0, 0, 0));
  // The event configuration loses its parameter: its archive goes at the next load.
  auto* pars = storage.getListReadConfigExt()->GetReadConfigExtOverId(emptied)->getListReadConfigExtPar();
  ASSERT_EQ(pars->getCount(), 1);
  // The rows are deleted behind the back of the books, and automatic reloading is off, so the list
  // must be reloaded before LoadConfig can notice it. An event archive of this family without
  // parameters isn't kept, while the analog archive and its alarm must not be touched.
  temp.Execute("DELETE FROM \"mavReadConfigExtPar\" WHERE \"IdReadConfigExt\" = " + std::to_string(emptied));
  pars->Reload();
  ext->LoadConfig();
  ASSERT_EQ(server->getCount(), 1);
  EXPECT_EQ(ArcExt(0, 0), analog);
  EXPECT_EQ(analog->AlarmId, alarm);
}

TEST_F(ExternalConfigTest, AnEntryEndingInsideItsRecordsHandsNoneOfThemOver) {
  // Every record layout of both families: an entry that declares three records and ends inside
  // the third puts nothing into the write cache and keeps the position; whole, it puts its
  // records there.
  for (const char* code : {"12:D3:C:7", "12:F2:A:5"})
    ASSERT_NE(storage.getListPar()->AddToStorage(code, code, 1, 0, 100, 0, false, ""), nullptr)
        << storage.LastErrorMessage;
  AddConfig(1, taPeriodicAnalog, 3, 2, tpMinute, 1, {7});
  AddConfig(1, taPeriodicCounter, 3, 2, tpMinute, 1, {7});
  AddConfig(1, taEvent, 3, 1, tpNone, 0, {4});
  AddConfig(2, taPeriodicAnalog, 2, 0, tpMinute, 1, {5});
  AddConfig(2, taPeriodicCounter, 2, 0, tpMinute, 1, {5});
  AddConfig(2, taEvent, 0, 4, tpNone, 0, {});
  ext = std::make_unique<TmavArcReadSystemExt>();
  ext2 = std::make_unique<TmavArcReadSystemExt2>();
  ext->LoadConfig();
  ext2->LoadConfig();
  auto* devices = static_cast<TmavArcReadServerExtBase*>(ext->GetServer(0));
  auto* controllers = static_cast<TmavArcReadServerExtBase*>(ext2->GetServer(0));
  devices->RemoteVersion = 3;
  controllers->RemoteVersion = 1;
  // The archives are marked as reading by hand, since nothing has started them. An archive that
  // isn't reading takes nothing from an answer, and the comparisons of the cache would then show
  // no difference.
  for (auto* server : {devices, controllers})
    for (int i = 0; i < server->getCount(); ++i) server->Get(i)->Reading = true;
  const TDateTime t = EncodeDateTime(2026, 3, 14, 11, 0, 0, 0), e = EncodeDateTime(2026, 3, 14, 11, 5, 0, 0);
  struct Case {
    const char* what;
    TmavArcReadServerExtBase* server;
    TmavArcEnumTypeArc type;
    std::string head;    // the entry behind its length, up to the records
    std::string record;  // each of its three records
  };
  // A case gives the head of the entry and one record, which is repeated three times to match the
  // count B(3) or W(3) in the head. The device family's events appear twice, because a zero entry
  // time changes the record from 3 to 9 bytes.
  const Case cases[] = {
      {"device analog", devices, taPeriodicAnalog, B(1) + B(3) + B(0x40) + B(3) + CT(t) + B(0x21) + W(1),
       B(7) + F(1.5f) + B(100)},
      {"device counter", devices, taPeriodicCounter, B(2) + B(3) + B(0x40) + B(3) + CT(t) + B(0x21) + W(1),
       B(7) + D(42) + B(100)},
      {"device events at the entry time", devices, taEvent, B(3) + B(3) + B(0x40) + B(3) + CT(t) + B(1),
       B(4) + W(0x4005)},
      {"device events at their own times", devices, taEvent,
       B(3) + B(3) + B(0x40) + B(3) + CT(PLC::BaseDateTime()) + B(1), CT(e) + B(4) + W(5)},
      {"controller's analog", controllers, taPeriodicAnalog, B(1) + B(2) + B(0x40) + B(3) + CT(t) + B(1) + W(1),
       B(5) + F(2.5f) + B(100)},
      {"controller's counter", controllers, taPeriodicCounter, B(2) + B(2) + B(0x40) + B(3) + CT(t) + B(1) + W(1),
       B(5) + D(7) + B(100)},
      {"controller's events", controllers, taEvent, B(3) + B(4) + B(0x40) + W(3) + D(1234), CT(e) + B(0) + B(6) + W(5)},
  };
  for (const auto& c : cases) {
    TmavArcReadArcExtBase* arc = nullptr;
    // Each server has one archive of each type in this test, so the type is enough to find the
    // right one.
    for (int i = 0; i < c.server->getCount(); ++i)
      if (c.server->GetArcExt(i)->TypeArc == c.type) arc = c.server->GetArcExt(i);
    ASSERT_NE(arc, nullptr) << c.what;
    auto* archive = arc->GetArchive();
    ASSERT_NE(archive, nullptr) << c.what;
    const std::string whole = Entry(c.head + c.record + c.record + c.record);
    const auto feed = [&](const std::string& hex) {
      // The answer's entry answers its archive's current request.
      for (int i = 0; i < c.server->getCount(); ++i) c.server->Get(i)->NewRequest();
      HandleAnswer(*c.server, hex);
    };
    // The writer threads drain only while the main thread serves them: not inside these calls.
    const int cached = archive->CountCachedRecords();
    // Position and cache are read again for each case, as the two cases of device events share one
    // archive and the first of them has already moved both.
    const TDateTime position = arc->NextTime;
    const bool known = arc->PositionKnown();
    // Half of the last record's digits are cut off. A 6-byte analog record loses 3 bytes. A 3-byte
    // event record loses 3 digits, and as HandleAnswer skips the single digit left over, one byte
    // of it arrives. In both cases two records are complete, and still neither may reach the
    // cache.
    EXPECT_THROW(feed(whole.substr(0, whole.size() - c.record.size() / 2)), std::exception) << c.what;
    EXPECT_EQ(archive->CountCachedRecords(), cached) << c.what;
    EXPECT_EQ(arc->NextTime, position) << c.what;
    EXPECT_EQ(arc->PositionKnown(), known) << c.what;
    feed(whole);
    // The same entry, this time complete, has to put records into the cache. This rules out that
    // the first half of the case passed only because the entry was refused for another reason.
    EXPECT_GT(archive->CountCachedRecords(), cached) << c.what << "\n" << Dump(*arc);
    EXPECT_TRUE(arc->PositionKnown()) << c.what;
  }
}

TEST_F(ExternalConfigTest, AStoppedAndStartedArchiveAsksFromWhereItsRecordsGotTo) {
  // Through the write cache: an answer's records and its mark wait there for the writer's next
  // pass, which runs only while the main thread serves it, not inside these calls.
  AddConfig(1, taPeriodicAnalog, 3, 2, tpMinute, 1, {7});
  ext = std::make_unique<TmavArcReadSystemExt>();
  ext->LoadConfig();
  auto* server = static_cast<TmavArcReadServerExt*>(ext->GetServer(0));
  server->RemoteVersion = 3;
  auto* arc = server->GetArcExt(0);
  arc->Reading = true;
  const TDateTime t1 = EncodeDateTime(2026, 3, 14, 11, 0, 0, 0), t2 = t1 + 1.0 / mav::MinsPerDay;
  // NewRequest comes first because an entry is accepted only as the answer to a current request of
  // the archive. The entry has one record for parameter 7, and its time is the only thing that
  // changes between the calls.
  const auto feed = [&](TDateTime t) {
    arc->NewRequest();
    HandleAnswer(*server, Entry(B(1) + B(3) + B(0x40) + B(1) + CT(t) + B(0x21) + W(1) + B(7) + F(1.5f) + B(100)));
  };
  const auto request = [](TDateTime t) {
    return "0f00"
           "01"
           "03" +
           CT(t) +
           "01"
           "21"
           "0100"
           "07";
  };
  feed(t1);
  // One pending mark shows that the record of 11:00 was taken and that its mark is still in the
  // cache. Were it already written, the test couldn't tell the archive's own position from the
  // stored mark.
  ASSERT_EQ(mavArcReadPendingMarks(), 1);
  // Stopped, the archive takes nothing of the answer that was on its way; started again, it asks
  // from after the record it took, not from the mark still waiting in the cache.
  arc->Stop("", true);
  feed(t2);
  arc->Start("");
  // The record of 11:00 leaves the position at 11:01, which is t2. If the stopped archive had
  // taken the second answer too, the request would ask for a later minute.
  EXPECT_EQ(Ask(arc), request(t2)) << Dump(*arc);
  // Its position forgotten (the storage's connection was lost), it asks from the stored mark.
  arc->ForgetPosition();
  // Nothing has reached the table of marks yet, so without its own position the archive falls back
  // to the first read time of 11 March. It asks for the record of 11:00 again, which is right when
  // the cached data may be gone.
  EXPECT_EQ(Ask(arc), request(first)) << Dump(*arc);
}

TEST_F(ExternalStorageTest, TheRemoteVersionDecidesAtConnection) {
  // Version 2: the device family reads, the controllers' family refuses.
  StartKernel("node 12\nnode 13\nconnect answer 02\ndata * answer -\n");
  AddConfig(1, taEvent, 3, 1, tpNone, 0, {4}, 12);
  AddConfig(2, taEvent, 0, 1, tpNone, 0, {}, 13);
  ext = std::make_unique<TmavArcReadSystemExt>();
  ext2 = std::make_unique<TmavArcReadSystemExt2>();
  ext->LoadConfig();
  ext2->LoadConfig();
  auto* devices = ext->GetServer(0);
  auto* controllers = ext2->GetServer(0);
  const std::string refused = "Версия архивного компонента не поддерживается данной программой";
  // The condition covers both sides: the refused server must have disconnected, and the accepted
  // one must have asked and have no request left. Only then is it meaningful that the refused
  // archive has no text about a request.
  ASSERT_TRUE(Pump([&] {
    return Has(*controllers, refused) && !controllers->IsConnected() && !Texts(*devices->GetArc(0)).empty() &&
           devices->ListNetReq.getCount() == 0;
  }))
      << Dump(*devices) << Dump(*controllers) << sim.AllOutput();
  EXPECT_TRUE(Has(*devices, "Соединение установлено"));
  EXPECT_FALSE(Has(*devices, refused));
  EXPECT_FALSE(Has(*controllers, "Соединение установлено"));
  for (const auto& text : Texts(*controllers->GetArc(0))) EXPECT_EQ(text.find("Запрос данных"), std::string::npos) << text;
  // Only the device family asked for data.
  const auto data = SimData(1);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0], EventRequest(3, 1, first));
  // Half a second without another line confirms that the refused family sent nothing. SimData has
  // already consumed the one request that was expected.
  EXPECT_TRUE(sim.WaitLine("data ", 500).empty());
}

TEST_F(ExternalStorageTest, GatheredRequestsSplitOnceTheyWouldPass2048Bytes) {
  StartKernel("node 12\nconnect answer 03\ndata * answer -\n");
  ext = std::make_unique<TmavArcReadSystemExt>();
  std::vector<int> pars(250);
  for (int i = 0; i < 250; ++i) pars[static_cast<size_t>(i)] = i;
  // Nine event archives of 262-byte requests: seven fit into 2048 bytes, two follow.
  for (int n = 1; n <= 9; ++n) {
    // The stored configuration has a single parameter, and the archive gets its 250 through
    // AddArc. The configuration is still needed, since an archive whose id isn't in the book
    // refuses to read.
    const int id = AddConfig(1, taEvent, 3, n, tpNone, 0, {1});
    auto list = std::make_unique<TmavArcListInt>(true);
    for (int p : pars) list->Add(new int(p));
    ext->AddArc(kLa, taEvent, 0, n, 3, tpNone, 0, "час_10мин_1час", kClass, id, std::move(list), true);
  }
  ext->StartAll();
  auto* server = ext->GetServer(0);
  ASSERT_TRUE(Pump([&] {
    for (int i = 0; i < server->getCount(); ++i)
      if (Texts(*server->GetArc(i)).empty()) return false;
    return server->ListNetReq.getCount() == 0 && !server->Waiting;
  })) << Dump(*server) << sim.AllOutput();
  const auto data = SimData(2);
  ASSERT_EQ(data.size(), 2u) << sim.AllOutput() << Dump(*ext->GetServer(0));
  // A request has 12 bytes of fixed fields and 250 parameters, 262 in all. Seven make 1834 bytes,
  // and an eighth would make 2096 and pass the limit of 2048, so two are left for the second
  // packet.
  EXPECT_EQ(data[0].size() / 2, 7u * 262u);
  EXPECT_EQ(data[1].size() / 2, 2u * 262u);
}

//! The requests laid end to end in a gathered request, each led by its length.
std::vector<std::string> Pieces(const std::string& hex) {
  std::vector<std::string> pieces;
  for (size_t at = 0; at + 4 <= hex.size();) {
    // The length is stored low byte first, so the two pairs of digits are swapped before the
    // conversion: "0d00" becomes 000d, 13 bytes or 26 digits.
    const size_t length = std::stoul(hex.substr(at + 2, 2) + hex.substr(at, 2), nullptr, 16);
    // A valid length counts its own two bytes. A smaller one ends the loop, because a length of 0
    // would leave the position where it is and the loop would never finish.
    if (length < 2) break;
    pieces.push_back(hex.substr(at, 2 * length));
    at += 2 * length;
  }
  return pieces;
}

//! The pieces of every gathered request the controller received.
std::vector<std::string> PiecesOf(const std::vector<std::string>& data) {
  std::vector<std::string> pieces;
  for (const auto& request : data)
    for (auto& piece : Pieces(request)) pieces.push_back(std::move(piece));
  return pieces;
}

struct CatchUpCase {
  int family;
  UserAction action;
  //! The user acts once the first answer is handled (before the storage's next write pass), not
  //! while it travels.
  bool afterFirst = false;
};
void PrintTo(const CatchUpCase& c, std::ostream* out) {
  *out << "family " << c.family << ", " << ActionName(c.action) << (c.afterFirst ? " after the first answer" : "");
}

class ExternalCatchUpTest : public ExternalStorageTest, public ::testing::WithParamInterface<CatchUpCase> {};

// An event archive reads 30 events in 3 answers of 10, each 600 ms on its way; a second archive of
// its controller has nothing. While the first answer travels, or once it is handled while its
// records and mark still wait in the write cache, the user asks to read now, or stops and starts
// the archive, whose new request goes out at once: one chain of requests reads every event once,
// the answer to a request no longer the archive's own dropped.
TEST_P(ExternalCatchUpTest, AUserActionWhileAnAnswerTravelsReadsEveryEventOnceInOneChain) {
  const bool device = GetParam().family == 1;
  const TDateTime from = EncodeDateTime(2026, 3, 14, 10, 0, 0, 0);
  const auto at = [&](int minute) { return from + minute / double(mav::MinsPerDay); };
  std::vector<std::string> asks, answers;
  for (int k = 0; k < 3; ++k) {
    std::string records;
    // Every record has a minute of its own, from 10:00 to 10:29 over the three answers, and the
    // states alternate between 0 and 1. Distinct times are what the final count of events relies
    // on.
    for (int j = 0; j < 10; ++j) {
      const TDateTime t = at(10 * k + j);
      // Devices: time, parameter 4, state; controllers: time, device 0, parameter 6, state.
      records += CT(t) + (device ? "04" : "0006") + W(j % 2);
    }
    // Result 01 announces more data and makes the archive ask again at once; 40 ends the chain
    // with the third answer.
    const std::string result = k < 2 ? "01" : "40";
    if (device) {
      // Entries without a time of their own: the position follows the records' times.
      asks.push_back(EventRequest(3, 1, k == 0 ? first : at(10 * k)));
      answers.push_back(Entry("0303" + result + "0a" + CT(PLC::BaseDateTime()) + "01" + records));
    } else {
      // For the controllers only the key moves on, 0, 10 and 20, while the time stays at the first
      // read time. The count of records takes two bytes here and one byte in the other family.
      asks.push_back("0e000304" + D(10 * k) + CT(first));
      answers.push_back(Entry("0304" + result + W(10) + D(10 * (k + 1)) + records));
    }
  }
  // The quiet archive asks from the start, and, asked to read now once answered, from its position.
  const std::vector<std::string> quietAsks =
      device ? std::vector<std::string>{EventRequest(3, 2, first), EventRequest(3, 2, at(60))}
             : std::vector<std::string>{"0e000305" + D(0) + CT(first)};
  const std::string quietAnswer = device ? Entry("03034000" + CT(at(60)) + "02") : Entry("030540" + W(0) + D(0));
  std::string script = std::string("node 12\nconnect answer ") + (device ? "03" : "01") + "\npace 600\n";
  for (int k = 0; k < 3; ++k)
    script += "piece " + asks[static_cast<size_t>(k)] + " " + answers[static_cast<size_t>(k)] + "\n";
  for (const auto& quietAsk : quietAsks) script += "piece " + quietAsk + " " + quietAnswer + "\n";
  StartKernel(script);
  TmavArcReadSystem* system = nullptr;
  if (device) {
    AddConfig(1, taEvent, 3, 1, tpNone, 0, {4});
    AddConfig(1, taEvent, 3, 2, tpNone, 0, {4});
    ext = std::make_unique<TmavArcReadSystemExt>();
    system = ext.get();
  } else {
    AddConfig(2, taEvent, 0, 4, tpNone, 0, {});
    AddConfig(2, taEvent, 0, 5, tpNone, 0, {});
    ext2 = std::make_unique<TmavArcReadSystemExt2>();
    system = ext2.get();
  }
  system->LoadConfig();
  ASSERT_EQ(system->getCount(), 1);
  auto* server = static_cast<TmavArcReadServerExtBase*>(system->GetServer(0));
  auto* reader = server->GetArcExt(0);
  // The controller's first answer carries the first portion.
  const auto act = [&] { Act(GetParam().action, *system, *reader); };
  if (GetParam().afterFirst)
    AfterAnswer(
        *server, [] { return true; }, act);
  else
    BeforeAnswer(
        *server, [] { return true; }, act);
  const std::string noMore = "Ответ: \"Данныx c временем позже ";
  // The text is matched by its beginning, because the time and key behind it differ between the
  // families. The remaining conditions wait for the last answer, for requests still queued and for
  // marks that haven't been written.
  ASSERT_TRUE(Pump([&] {
    for (const auto& text : Texts(*reader))
      if (text.rfind(noMore, 0) == 0)
        return !server->Waiting && server->ListNetReq.getCount() == 0 && mavArcReadPendingMarks() == 0;
    return false;
  })) << Dump(*server)
      << Dump(*reader) << sim.AllOutput();
  // The two counts stand for two different failures: a second chain of requests would raise the
  // number of rows above 30, and a skipped portion would lower the number of distinct times.
  const std::string rows = Scalar("SELECT COUNT(*) || '|' || COUNT(DISTINCT \"DateTime\") FROM \"mavD_EV_14_03_26\"");
  std::printf("family %d, %s %s: %s rows|distinct of 30 events\n", GetParam().family, ActionName(GetParam().action),
              GetParam().afterFirst ? "once the first answer is handled" : "while the first answer travels",
              rows.c_str());
  EXPECT_EQ(rows, "30|30");
  // The requests of the quiet archive are taken out, since how often it asks depends on the user's
  // action. What remains must be the exact sequence of the reading archive, not merely the same
  // set.
  std::vector<std::string> ofReader;
  for (const auto& piece : PiecesOf(DataSoFar()))
    if (std::find(quietAsks.begin(), quietAsks.end(), piece) == quietAsks.end()) ofReader.push_back(piece);
  // Stopped and started, the archive asks again from where it stood: the start, or the position
  // the first answer left (its mark still in the write cache).
  const size_t stood = GetParam().afterFirst ? 1 : 0;
  // A restart repeats one request. While the first answer travels, that is the first request, so
  // the list becomes 0, 0, 1, 2; after the first answer it is the second, giving 0, 1, 1, 2.
  // Reading now must not add a request at all.
  if (GetParam().action == UserAction::Restart) asks.insert(asks.begin() + stood, asks[stood]);
  EXPECT_EQ(ofReader, asks) << Dump(*reader);
}

INSTANTIATE_TEST_SUITE_P(WhileAnswered, ExternalCatchUpTest,
                         ::testing::Values(CatchUpCase{1, UserAction::ReadNow}, CatchUpCase{1, UserAction::Restart},
                                           CatchUpCase{2, UserAction::ReadNow}, CatchUpCase{2, UserAction::Restart},
                                           CatchUpCase{1, UserAction::ReadNow, true},
                                           CatchUpCase{1, UserAction::Restart, true},
                                           CatchUpCase{2, UserAction::ReadNow, true},
                                           CatchUpCase{2, UserAction::Restart, true}),
                         [](const auto& info) {
                           return std::string(info.param.family == 1 ? "Devices" : "Controllers") +
                                  ActionName(info.param.action) + (info.param.afterFirst ? "AfterFirst" : "");
                         });

// Two event archives of one device are asked in one gathered request. While its answer travels the
// configuration of the second is deleted and reloaded: the answer's entry for the archive that went
// is dropped, not taken for an archive the controller was never asked about, and the controller
// goes on being read; the first archive's event is stored once.
TEST_F(ExternalStorageTest, AnArchiveDeletedWhileItsRequestTravelsLeavesItsControllerReading) {
  const TDateTime t = EncodeDateTime(2026, 3, 14, 11, 0, 0, 0);
  std::string script = "node 12\nconnect answer 03\n";
  // Both archives get an answer in the script with one record each, and the value of the record is
  // the archive's number. The second record must not be stored, because its archive is gone by the
  // time the answer arrives.
  for (int n = 1; n <= 2; ++n)
    script += "piece " + EventRequest(3, n, first) + " " +
              Entry(
                  "03"
                  "03"
                  "40"
                  "01" +
                  CT(t) + B(static_cast<uint32_t>(n)) + "04" + W(n)) +
              "\n";
  StartKernel(script);
  AddConfig(1, taEvent, 3, 1, tpNone, 0, {4});
  const int gone = AddConfig(1, taEvent, 3, 2, tpNone, 0, {4});
  ext = std::make_unique<TmavArcReadSystemExt>();
  ext->LoadConfig();
  auto* server = static_cast<TmavArcReadServerExt*>(ext->GetServer(0));
  ASSERT_EQ(server->getCount(), 2);
  auto* kept = server->GetArcExt(0);
  // The deletion runs after the request has gone out and before its answer is handled, so the
  // entry for the second archive arrives when no object for it exists any more.
  BeforeAnswer(
      *server, [] { return true; },
      [&] {
        temp.Execute("DELETE FROM \"mavReadConfigExtPar\" WHERE \"IdReadConfigExt\" = " + std::to_string(gone) +
                     ";\nDELETE FROM \"mavReadConfigExt\" WHERE \"Id\" = " + std::to_string(gone) + ";");
        storage.getListReadConfigExt()->Reload();
        ext->LoadConfig();
        ASSERT_EQ(server->getCount(), 1);
      });
  const std::string noMore = "Ответ: \"Данныx c временем позже 14.03.26 11:00:00 больше нет\"";
  const bool done =
      Pump([&] { return Has(*kept, noMore) && !server->Waiting && mavArcReadPendingMarks() == 0; }, 10000);
  // This is checked before the assertion on done, so that a wrong complaint about an unsupported
  // archive is reported by name and not only as a timeout.
  EXPECT_FALSE(Has(*server, "Получены данные на не поддерживаемый архив")) << Dump(*server);
  ASSERT_TRUE(done) << Dump(*server) << Dump(*kept) << sim.AllOutput();
  EXPECT_TRUE(kept->Reading);
  EXPECT_FALSE(kept->ErrorMark);
  // One row is the event of the archive that was kept. A second row would mean that the entry of
  // the deleted archive had been stored after all.
  ASSERT_TRUE(mav::test::WaitFor([&] { return RowsIn("mavD_EV_14_03_26") == "1"; }, mav::test::kEventWaitMs));
}

struct AlikeCase {
  int family;
  int32_t device;
  // The parameters and values of the two archives differ, so a record that went to the wrong
  // archive can be seen in the stored blobs, although the heads of the two entries are the same.
  int par[2];
  float value[2];
  //! The first archive is stopped and started while the answer to both travels.
  bool restartFirst = false;
};
void PrintTo(const AlikeCase& c, std::ostream* out) {
  *out << "family " << c.family << (c.restartFirst ? ", the first restarted" : "");
}

class ExternalAlikeTest : public ExternalStorageTest, public ::testing::WithParamInterface<AlikeCase> {};

// Two periodic archives of one device and period, told apart by their numbers only, which their
// requests and answers do not carry (the device family below version 3, the controllers' family
// always): one gathered request asks for both, and the entries of the answer, in the order of the
// requests, answer one archive each. Each archive's record is stored and its mark set once, and
// nothing is asked again. When the first archive is stopped and started while that answer travels,
// the first entry answers its superseded request and is dropped, the second archive is asked
// again, and each record is stored once all the same.
TEST_P(ExternalAlikeTest, ArchivesTheirEntriesCannotTellApartTakeThemInTheOrderOfTheirRequests) {
  const AlikeCase& c = GetParam();
  // Devices have the letter D in their parameter codes and the controller's own archives F. Codes
  // that the fixture hasn't created yet are added before the read, since a record needs its
  // parameter in the book.
  const std::string letter = c.family == 1 ? "D" : "F";
  const auto code = [&](int k) { return "12:" + letter + std::to_string(c.device) + ":A:" + std::to_string(c.par[k]); };
  for (int k = 0; k < 2; ++k) {
    if (!ParId(code(k))) {
      ASSERT_NE(storage.getListPar()->AddToStorage(code(k), code(k), 1, 0, 100, 0, false, ""), nullptr)
          << storage.LastErrorMessage;
    }
  }
  const TDateTime t = EncodeDateTime(2026, 3, 14, 11, 0, 0, 0);
  std::string script = std::string("node 12\nconnect answer ") + (c.family == 1 ? "02" : "01") + "\n";
  std::vector<std::string> asks;
  for (int k = 0; k < 2; ++k) {
    const std::string par = B(static_cast<uint32_t>(c.par[k]));
    asks.push_back(
        "0f00"
        "01" +
        B(static_cast<uint32_t>(c.device)) + CT(first) +
        "01"
        "01"
        "0100" +
        par);
    script += "piece " + asks.back() + " " +
              Entry("01" + B(static_cast<uint32_t>(c.device)) +
                    "40"
                    "01" +
                    CT(t) +
                    "01"
                    "0100" +
                    par + F(c.value[k]) + "64") +
              "\n";
  }
  StartKernel(script);
  // The numbers 1 and 2 are the only difference between the configurations apart from the
  // parameter. The period byte of the requests above is 01 for both, which is why the order of the
  // requests has to decide.
  const int ids[] = {AddConfig(c.family, taPeriodicAnalog, c.device, 1, tpMinute, 1, {c.par[0]}),
                     AddConfig(c.family, taPeriodicAnalog, c.device, 2, tpMinute, 1, {c.par[1]})};
  TmavArcReadSystem* system = nullptr;
  if (c.family == 1) {
    ext = std::make_unique<TmavArcReadSystemExt>();
    system = ext.get();
  } else {
    ext2 = std::make_unique<TmavArcReadSystemExt2>();
    system = ext2.get();
  }
  system->LoadConfig();
  ASSERT_EQ(system->getCount(), 1);
  auto* server = static_cast<TmavArcReadServerExtBase*>(system->GetServer(0));
  ASSERT_EQ(server->getCount(), 2);
  // The archive whose request comes first in the gathered request is restarted.
  int restarted = -1;
  if (c.restartFirst)
    BeforeAnswer(
        *server, [] { return true; },
        [&] {
          // The first number in the outstanding request is compared with the request number of
          // archive 0 to find out whose request stands first. It has to be read before the
          // restart, which gives the archive a new request.
          restarted = server->ListNetReq.Get(0)->Numbers.at(0) == server->GetArcExt(0)->RequestNumber ? 0 : 1;
          Act(UserAction::Restart, *system, *server->GetArcExt(restarted));
        });
  const std::string noMore = "Ответ: \"Данныx c временем позже 14.03.26 11:00:00 больше нет\"";
  const bool done = Pump(
      [&] {
        return Has(*server->GetArcExt(0), noMore) && Has(*server->GetArcExt(1), noMore) && !server->Waiting &&
               server->ListNetReq.getCount() == 0 && mavArcReadPendingMarks() == 0;
      },
      10000);
  const auto data = DataSoFar();
  std::printf("family %d: %zu requests\n", c.family, data.size());
  ASSERT_TRUE(done) << Dump(*server) << Dump(*server->GetArcExt(0)) << Dump(*server->GetArcExt(1));
  ASSERT_FALSE(data.empty());
  EXPECT_TRUE(data[0] == asks[0] + asks[1] || data[0] == asks[1] + asks[0]) << data[0];
  if (c.restartFirst) {
    // Its entry answers its superseded request: dropped, it ends the handling, and the other
    // archive, whose entry was left unread, asks again.
    ASSERT_NE(restarted, -1);
    // Three requests are expected in this order: the gathered one, the restarted archive's new
    // one, which goes out at once, and last the other archive's, whose entry was left when the
    // handling ended at the dropped one.
    EXPECT_EQ(data, (std::vector<std::string>{data[0], asks[static_cast<size_t>(restarted)],
                                              asks[static_cast<size_t>(1 - restarted)]}));
  } else {
    EXPECT_EQ(data.size(), 1u);
  }
  const std::string table = c.family == 1 ? "mavReadLastExt_S" : "mavReadLastExt2_S";
  const std::string column = c.family == 1 ? "IdReadConfigExt_Out" : "IdReadConfigExt2_Out";
  for (int k = 0; k < 2; ++k) {
    auto* arc = server->GetArcExt(k);
    ASSERT_EQ(arc->IdConfig, ids[k]);
    // Only the restarted archive may report a dropped answer. Without a restart the variable is
    // -1, which equals neither index, so the text must then be absent from both.
    EXPECT_EQ(Has(*arc, mavArcReadDroppedAnswer), k == restarted) << Dump(*arc);
    EXPECT_EQ(Scalar("SELECT EXTRACT(HOUR FROM \"LastDateTime_Out\") * 100 + EXTRACT(MINUTE FROM \"LastDateTime_Out\") "
                     "FROM \"" +
                     table + "\" WHERE \"" + column + "\" = " + std::to_string(ids[k])),
              "1101");
    const auto blob = mav::test::StoredBlob(temp.Path(), "mavD_PA_00_01_00S14_03_26", 7, ParId(code(k)));
    // The size is checked first, so that the record with index 60 lies completely inside the blob
    // and the comparison doesn't run on a shortened piece.
    ASSERT_GE(blob.size(), mav::test::AnalogOffset(61)) << Dump(*arc);
    EXPECT_EQ(blob.substr(mav::test::AnalogOffset(60), mav::test::AnalogRecordSize),
              mav::test::RecordBytes(TmavArcPeriodicAnalogDataRecord(c.value[k], 100)));
  }
}

INSTANTIATE_TEST_SUITE_P(Families, ExternalAlikeTest,
                         ::testing::Values(AlikeCase{1, 3, {7, 9}, {1.5f, 2.5f}}, AlikeCase{2, 2, {5, 6}, {3.5f, 4.5f}},
                                           AlikeCase{1, 3, {7, 9}, {1.5f, 2.5f}, true},
                                           AlikeCase{2, 2, {5, 6}, {3.5f, 4.5f}, true}),
                         [](const auto& info) {
                           return std::string(info.param.family == 1 ? "Devices" : "Controllers") +
                                  (info.param.restartFirst ? "FirstRestarted" : "");
                         });

// Nine event archives of one device, 262-byte requests: the gathering sends seven and then two.
// The first answer brings 3 events of archive 1, which the write cache (bound 5) takes, and 5 of
// archive 2, which it has no room for: the handling stops there. Archive 2 asks again once there is
// room and archives 3 to 6, whose entries were left unread, at once; archives 7 and 8, whose request
// had not gone out yet, are not asked again: every event once.
TEST_F(ExternalStorageTest, ACutForRoomAsksAgainOnlyWhatWentOutAndWasLeftUnread) {
  RunningTicks ticks(mav::Now());
  mav::ScopedClock running{ticks};
  // Five records is the size of archive 2's portion: it fits into an empty cache but not behind
  // the three records of archive 1, as 3 + 5 is more than 5. A smaller bound would keep it out for
  // good.
  storage.CountRecordBufferOverflow = 5;
  std::string pars;
  for (int p = 0; p < 250; ++p) pars += B(static_cast<uint32_t>(p));
  // Length 262, events, device 3, the first read time, 250 parameters, the archive number, the parameters.
  const auto ask = [&](int nArc) { return "06010303" + CT(first) + "fa" + B(static_cast<uint32_t>(nArc)) + pars; };
  // The index is the archive number, so element 0 is unused. The figures add up to 10, the number
  // of rows expected at the end. Archives without events still send an entry, which tells whether
  // it was read or left.
  const int events[] = {0, 3, 5, 0, 0, 0, 0, 1, 1, 0};
  std::string script = "node 12\nconnect answer 03\n";
  for (int n = 1; n <= 9; ++n) {
    std::string records;
    // The minute is the archive number and the second is the index of the event, so no two events
    // share a time and COUNT(DISTINCT "DateTime") counts events.
    for (int e = 0; e < events[n]; ++e) records += CT(EncodeDateTime(2026, 3, 14, 10, n, e, 0)) + "04" + W(0);
    const std::string entry = "030340" + B(static_cast<uint32_t>(events[n])) + CT(PLC::BaseDateTime()) +
                              B(static_cast<uint32_t>(n)) + records;
    script += "piece " + ask(n) + " " + Entry(entry) + "\n";
  }
  StartKernel(script);
  ext = std::make_unique<TmavArcReadSystemExt>();
  for (int n = 1; n <= 9; ++n) {
    const int id = AddConfig(1, taEvent, 3, n, tpNone, 0, {4});
    auto list = std::make_unique<TmavArcListInt>(true);
    for (int p = 0; p < 250; ++p) list->Add(new int(p));
    ext->AddArc(kLa, taEvent, 0, n, 3, tpNone, 0, "час_10мин_1час", kClass, id, std::move(list), true);
  }
  ext->StartAll();
  auto* server = static_cast<TmavArcReadServerExt*>(ext->GetServer(0));
  const std::string noMore = "Ответ: \"Данныx c временем позже 01.01.80 00:00:00 больше нет\"";
  ASSERT_TRUE(Pump([&] {
    for (int i = 0; i < server->getCount(); ++i)
      if (!Has(*server->GetArcExt(i), noMore)) return false;
    return !server->Waiting && server->ListNetReq.getCount() == 0 && mavArcReadPendingMarks() == 0;
  })) << Dump(*server)
      << Dump(*server->GetArcExt(1)) << sim.AllOutput();
  EXPECT_TRUE(Has(*server->GetArcExt(1),
                  "Кэш записи хранилища заполнен: полученные данные (5 записей) не приняты и будут запрошены снова, "
                  "когда в кэше освободится место"))
      << Dump(*server->GetArcExt(1));
  const auto data = DataSoFar();
  const std::string rows = Scalar("SELECT COUNT(*) || '|' || COUNT(DISTINCT \"DateTime\") FROM \"mavD_EV_14_03_26\"");
  std::printf("a cut for room in a split packet: %s rows|distinct of 10 events in %zu requests\n", rows.c_str(),
              data.size());
  EXPECT_EQ(rows, "10|10");
  std::map<int, int> asked;
  // The archive number is byte 11 of a request, behind the length, kind, device, time and
  // parameter count (2 + 1 + 1 + 6 + 1), so it's found at digit 22.
  for (const auto& piece : PiecesOf(data)) ++asked[std::stoi(piece.substr(22, 2), nullptr, 16)];
  // Archives 7 and 8 made up the second packet, so the first one held 1 to 6 and 9. Archives 1 and
  // 9 were read before the cut and are asked once; 2 to 6 are asked twice.
  EXPECT_EQ(asked, (std::map<int, int>{{1, 1}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 1}, {8, 1}, {9, 1}}));
  // The four requests are the packet of seven, the packet of two, archives 3 to 6 asked again
  // together, and archive 2 by itself once the cache has room. That makes 7 + 2 + 4 + 1 = 14
  // pieces, the sum of the map above.
  EXPECT_EQ(data.size(), 4u);
}

}  // namespace
}  // namespace mavArc::test
