// The archive files reader without a storage: names, name tables, configurations, the settings
// list, headers and records from exact bytes, and scans of trees written by the tests.
#include "collector/file_archive_reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "archive_files_fixture.h"
#include "collector/read_controller.h"
#include "collector_fixture.h"

namespace mavArc::test {
namespace {

// Checks the archive file reader in two halves, neither of which needs a storage. The first feeds
// single functions with names, name tables, configurations, settings text, headers and records
// built byte by byte. The second writes controller trees to disk and runs LoadPath over them, so
// that directories, configurations and headers come together as servers holding files. The scan
// fixture logs the change callbacks, which show how far a scan got. Broken input has two outcomes:
// a bad name table is left empty, while a size that does not fit ends the scan with an exception.
TEST(ArchiveFileNames, ControllerDirectories) {
  // The prefix may be in any case, but exactly five digits must follow it; a blank or a sign in a
  // digit's place, which a number parser might accept, is refused.
  const struct {
    const char* name;
    bool taken;
    int32_t la;
  } cases[] = {
      {"LA_00017", true, 17}, {"la_00017", true, 17}, {"La_99999", true, 99999}, {"LA_1234", false, 0},
      {"LA_12A45", false, 0}, {"LA_000170", false, 0}, {"LB_00017", false, 0},   {"LA_ 1234", false, 0},
      {"LA_-1234", false, 0},
  };
  for (const auto& c : cases) {
    int32_t la = -1;
    EXPECT_EQ(mavArcFilesControllerDir(c.name, la), c.taken) << c.name;
    if (c.taken) {
      EXPECT_EQ(la, c.la) << c.name;
    }
  }
}

TEST(ArchiveFileNames, ArchiveFiles) {
  // Hex digits 9 to 12, less 0x1000, give the archive number: 1001 gives 1, 1101 gives 257 and
  // 0000 gives -4096. Digits 5 and 6 carry the instance: 8A gives 1 and F0 gives 14, the value of
  // bits 3 to 6. Digits 7 and 8 pick the kind: 05 for analog, 0C for counter, 02 for event. The
  // extension may be in any case, but lower-case hex digits are refused.
  const struct {
    const char* name;
    bool taken;
    TmavArcEnumTypeArc kind;
    int32_t inst;
    int32_t narc;
    bool config;
  } cases[] = {
      {"000082051001.arx", true, taPeriodicAnalog, 0, 1, false},
      {"000082051101.arx", true, taPeriodicAnalog, 0, 257, true},
      {"00008A0C1002.arx", true, taPeriodicCounter, 1, 2, false},
      {"FFFF82021003.ARX", true, taEvent, 0, 3, false},
      {"0000F0051000.Arx", true, taPeriodicAnalog, 14, 0, false},
      {"000002010000.arx", true, taNone, 0, -4096, false},
      {"000002010001.arx", true, taNone, 0, -4095, false},
      {"00008a0c1002.arx", false, taNone, 0, 0, false},
      {"00008A0C1002.arc", false, taNone, 0, 0, false},
      {"00008A0C100.arx", false, taNone, 0, 0, false},
      {"00008A0C10022.arx", false, taNone, 0, 0, false},
      {"00008G0C1002.arx", false, taNone, 0, 0, false},
  };
  for (const auto& c : cases) {
    TmavArcFilesName parsed;
    ASSERT_EQ(mavArcFilesArcName(c.name, parsed), c.taken) << c.name;
    if (!c.taken) continue;
    EXPECT_EQ(parsed.Kind, c.kind) << c.name;
    EXPECT_EQ(parsed.InstN, c.inst) << c.name;
    EXPECT_EQ(parsed.NArc, c.narc) << c.name;
    EXPECT_EQ(parsed.Config, c.config) << c.name;
  }
}

TEST(ArchiveNameTables, VersionsAndBrokenTables) {
  // Letters take one byte in the file, so a field of 10 keeps ten letters: "Температура_длинная"
  // becomes "Температур".
  Bytes v1Short = NameTableV1(10, {{7, "Давление"}, {3, "Температура_длинная"}});
  Bytes v1Long = NameTableV1(41, {{2, "Уровень"}});
  Bytes v1OffByOne = v1Long;
  // One byte over means that the records no longer divide evenly, and the whole table is dropped.
  v1OffByOne.push_back(0);
  Bytes v1BadWords = v1Long;
  v1BadWords[2] = 3;
  Bytes v2 = NameTableV2({{12, "Авария"}, {1, "Пуск"}});
  Bytes v2Negative = NameTableV2({{12, "Авария"}});
  // Bytes 8 to 11 hold the first name's length; all ones make it -1.
  v2Negative[8] = 0xFF, v2Negative[9] = 0xFF, v2Negative[10] = 0xFF, v2Negative[11] = 0xFF;
  Bytes v2Beyond = NameTableV2({{12, "Авария"}});
  v2Beyond[8] = 7;  // the name has 6 bytes
  Bytes v2Cut = NameTableV2({{12, "Авария"}});
  // Three stray bytes are too few for another record, and the good record before them is lost too.
  v2Cut.insert(v2Cut.end(), {1, 0, 0});
  Bytes v3 = v2;
  v3[0] = 3;
  const struct {
    const char* what;
    Bytes bytes;
    std::vector<std::pair<int32_t, std::string>> names;
  } cases[] = {
      {"v1, short fields, names cut at the field", v1Short, {{3, "Температур"}, {7, "Давление"}}},
      {"v1, fields of 41", v1Long, {{2, "Уровень"}}},
      {"v1, one byte more", v1OffByOne, {}},
      {"v1, words not 2 and 4", v1BadWords, {}},
      {"v1, only the header", NameTableV1(41, {}), {}},
      {"v1, cut inside the header", Bytes{1, 0, 2, 0}, {}},
      {"v2", v2, {{1, "Пуск"}, {12, "Авария"}}},
      {"v2, negative length", v2Negative, {}},
      {"v2, length beyond the file", v2Beyond, {}},
      {"v2, record cut short", v2Cut, {}},
      {"v3", v3, {}},
      {"empty", Bytes{}, {}},
  };
  for (const auto& c : cases) {
    TmavArcReadListDirectoryPar table;
    table.Load(c.bytes.data(), c.bytes.size());
    std::vector<std::pair<int32_t, std::string>> got;
    // Entries come out sorted by number, not in file order: 12 then 1 is read as 1 then 12.
    for (int i = 0; i < table.getCount(); ++i) got.emplace_back(table.Get(i).Number, table.Get(i).Name);
    EXPECT_EQ(got, c.names) << c.what;
    for (const auto& [number, name] : c.names) {
      ASSERT_NE(table.Find(number), nullptr) << c.what;
      EXPECT_EQ(*table.Find(number), name) << c.what;
    }
    EXPECT_EQ(table.Find(99), nullptr) << c.what;
  }
}

TEST(ArchiveConfigurations, SizesAndEntries) {
  std::vector<TmavArcReadFilesConfigNPar> pars;
  // Pairs of parameter number and value kind; in the record test below, kinds 1, 2, 4 and 8 act as
  // mean, maximum, minimum and current value.
  const Bytes analog = AnalogConfig({{5, 1}, {6, 2}, {7, 8}});
  ASSERT_TRUE(mavArcFilesParseConfig(taPeriodicAnalog, analog.data(), analog.size(), pars));
  ASSERT_EQ(pars.size(), 3u);
  EXPECT_EQ(pars[1].NPar, 6);
  EXPECT_EQ(pars[1].Kind, 2);
  const Bytes counter = CounterConfig({9, 300});
  ASSERT_TRUE(mavArcFilesParseConfig(taPeriodicCounter, counter.data(), counter.size(), pars));
  ASSERT_EQ(pars.size(), 2u);
  EXPECT_EQ(pars[1].NPar, 300);
  // The counter configuration is built from numbers alone; the parser reports kind 8, the same
  // code as a current value.
  EXPECT_EQ(pars[1].Kind, 8);
  Bytes off = analog;
  off.push_back(0);
  EXPECT_FALSE(mavArcFilesParseConfig(taPeriodicAnalog, off.data(), off.size(), pars));
  EXPECT_FALSE(mavArcFilesParseConfig(taPeriodicCounter, analog.data(), analog.size(), pars));
  EXPECT_FALSE(mavArcFilesParseConfig(taPeriodicAnalog, analog.data(), 3, pars));
  // Four bytes are a header with no entries: valid, unlike the three bytes above, and the list
  // comes back empty.
  EXPECT_TRUE(mavArcFilesParseConfig(taPeriodicAnalog, analog.data(), 4, pars));
  EXPECT_TRUE(pars.empty());
  EXPECT_FALSE(mavArcFilesParseConfig(taEvent, analog.data(), analog.size(), pars));
}

TEST(ArchiveSettingsList, TimeRule) {
  // Setting 4118 decides: 0 means that times are not taken as is, while no such line, or text that
  // is no number, means that they are. Of several lines the last one with a value wins, so 0 then
  // 1 gives true, but 0 then an empty value stays false. Blanks around key and value are ignored,
  // and $0 counts as zero.
  const struct {
    const char* text;
    bool asIs;
  } cases[] = {
      {"", true},
      {"1000=5\n4117=0\n", true},
      {"4118=0\n", false},
      {"4118=1\n4118=0\r\n", false},
      {"4118=0\n4118=1\n", true},
      {"4118=0\n4118=\n", false},
      {"4118=0\n  4118=  \t\n", false},
      {"4118 = 1\n41180=0\n", false},
      {"4118=abc\n", true},
      {"\t 4118 =  0 \r\n", false},
      {"4118\n", true},
      {"x4118=0\n", true},
      {"4118=$0\n", false},
      {"4118=-3\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(mavArcFilesTimeAsIs(c.text), c.asIs) << c.text;
}

TEST(ArchiveRecords, HeadersOfEachKind) {
  // Unit code 0 with a period of 60 means 60 seconds. With two values the header has 8 + 2 * 6 =
  // 20 bytes.
  const Bytes analog = AnalogFile(2, 60, 0, 3, 123456, {});
  auto h = mavArcFilesParseHeader(taPeriodicAnalog, analog.data(), 20);
  EXPECT_EQ(h.Period, 60);
  EXPECT_EQ(h.TypePeriod, tpSecond);
  EXPECT_EQ(h.Version, 3);
  EXPECT_EQ(h.TimeCreate, 123456u);
  const Bytes counter = CounterFile(1, 1, 4, 2, 99, {});
  h = mavArcFilesParseHeader(taPeriodicCounter, counter.data(), 12);
  EXPECT_EQ(h.Period, 1);
  EXPECT_EQ(h.TypePeriod, tpHour);
  EXPECT_EQ(h.Version, 2);
  EXPECT_EQ(h.TimeCreate, 99u);
  const Bytes events = EventFile(4, 777, {});
  h = mavArcFilesParseHeader(taEvent, events.data(), 14);
  EXPECT_EQ(h.Version, 4);
  EXPECT_EQ(h.TimeCreate, 777u);
  const std::pair<uint8_t, TmavArcEnumTypePeriod> codes[] = {
      {0, tpSecond}, {1, tpDay}, {2, tpMonth}, {3, tpMinute}, {4, tpHour}, {5, tpNone}, {255, tpNone}};
  for (const auto& [code, unit] : codes) {
    const Bytes b = CounterFile(0, 1, code, 1, 0, {});
    EXPECT_EQ(mavArcFilesParseHeader(taPeriodicCounter, b.data(), 8).TypePeriod, unit) << int(code);
  }
}

TEST(ArchiveRecords, AnalogValuesFillingsCodesAndNames) {
  // The layout holds pointers to this list and to the name table, so both must outlive the
  // decoding.
  const std::vector<TmavArcReadFilesConfigNPar> config = {{5, 1}, {6, 2}, {7, 4}, {8, 8}, {9, 1}, {10, 3}};
  TmavArcReadListDirectoryPar names;
  const Bytes table = NameTableV1(41, {{5, "Давление"}, {6, "Давление"}});
  names.Load(table.data(), table.size());
  // One cell per configured parameter, in order: value and sample count. For kind 1 the value is a
  // sum: 90 over 30 samples gives 3, and 30 samples in a period of 60 seconds give a filling of
  // 50. Kinds 2, 4 and 8 take the value as it is with filling 100, even with 3 samples.
  const Bytes file = AnalogFile(6, 60, 0, 3, 0,
                                {{1000, {{90, 30}, {7.5f, 1}, {-2, 3}, {4, 60}, {1, 0}, {3, 3}}}});
  TmavArcFilesLayout layout{taPeriodicAnalog, 17, &config, 60, &names};
  TmavArcFilesRecord record;
  // Two blocks of 44 bytes, 8 + 6 * 6, come before the first record.
  mavArcFilesDecodeRecord(layout, file.data() + 2 * 44, record);
  EXPECT_TRUE(record.Valid);
  EXPECT_EQ(record.Time, 1000u);
  // Sample count 0 and the unknown value kind 3 write nothing.
  ASSERT_EQ(record.Values.size(), 4u);
  const struct {
    const char* code;
    const char* name;
    double value;
    uint16_t filling;
  } expected[] = {
      {"17:A:5", "Давление", 3.0, 50},
      {"17:A:6_макс", "Давление_макс", 7.5, 100},
      {"17:A:7_мин", "17:A:7_мин", -2.0, 100},
      {"17:A:8_тек", "17:A:8_тек", 4.0, 100},
  };
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(record.Values[i].Code, expected[i].code);
    // The suffix goes onto a name from the table; where the table has none, the code serves as the
    // name, suffix included.
    EXPECT_EQ(record.Values[i].Name, expected[i].name);
    EXPECT_DOUBLE_EQ(record.Values[i].Value, expected[i].value);
    EXPECT_EQ(record.Values[i].Filling, expected[i].filling);
  }
  // The plain value is divided in single precision; an hour file's filling stays in range.
  const std::vector<TmavArcReadFilesConfigNPar> one = {{1, 1}};
  const Bytes tenth = AnalogFile(1, 1, 4, 3, 0, {{5, {{1.0f, 3600}}}});
  layout = {taPeriodicAnalog, 17, &one, 3600, nullptr};
  mavArcFilesDecodeRecord(layout, tenth.data() + 2 * 14, record);
  ASSERT_EQ(record.Values.size(), 1u);
  // Dividing in double would give a slightly different number, so the expected value is computed
  // in float and compared exactly.
  EXPECT_EQ(record.Values[0].Value, static_cast<double>(1.0f / 3600.0f));
  // A product of 3600 * 100 = 360000 would not fit 16 bits; the result 100 shows that nothing was
  // cut off.
  EXPECT_EQ(record.Values[0].Filling, 100);
  // A period of zero seconds gives filling 0 instead of a division by zero.
  layout.PeriodSeconds = 0;
  mavArcFilesDecodeRecord(layout, tenth.data() + 2 * 14, record);
  EXPECT_EQ(record.Values[0].Filling, 0);
  // A valid mark of 0 carries nothing.
  const Bytes invalid = AnalogFile(1, 1, 4, 3, 0, {{5, {{1.0f, 1}}}}, 0);
  mavArcFilesDecodeRecord(layout, invalid.data() + 2 * 14, record);
  EXPECT_FALSE(record.Valid);
  EXPECT_TRUE(record.Values.empty());
}

TEST(ArchiveRecords, CountersAndEvents) {
  const std::vector<TmavArcReadFilesConfigNPar> config = {{9, 8}, {300, 8}};
  TmavArcReadListDirectoryPar names;
  const Bytes table = NameTableV2({{300, "Счётчик"}});
  names.Load(table.data(), table.size());
  // 4000000000 lies above the signed 32-bit range, so the counter has to stay unsigned.
  const Bytes counters = CounterFile(2, 1, 3, 3, 0, {{50, {4000000000u, 7}}});
  TmavArcFilesRecord record;
  // A counter file has one block of 8 + 2 * 4 = 16 bytes before its first record, not two as an
  // analog file has.
  mavArcFilesDecodeRecord({taPeriodicCounter, 17, &config, 60, &names}, counters.data() + 16, record);
  ASSERT_EQ(record.Values.size(), 2u);
  EXPECT_EQ(record.Values[0].Code, "17:C:9");
  EXPECT_EQ(record.Values[0].Name, "17:C:9");
  EXPECT_EQ(record.Values[0].Counter, 4000000000u);
  // A counter name from the table gets _тек, while the code, and the code used as a name, stay
  // plain, as 17:C:9 shows.
  EXPECT_EQ(record.Values[1].Name, "Счётчик_тек");
  EXPECT_EQ(record.Values[1].Filling, 100);

  const Bytes eventNames = NameTableV1(41, {{12, "Авария насоса"}});
  names.Load(eventNames.data(), eventNames.size());
  // Numbers 65533 to 65535 are service events with state 0 and quality 0xC0. For the others bits
  // 14 and 15 are cut from the state: 0x4005 leaves 5, and its bit 14 adds 0x100 to 0xC0, giving
  // 0x1C0. Bit 15 makes the quality 0 and outweighs bit 14, as 0xC005 shows.
  const struct {
    Event event;
    const char* code;
    const char* name;
    uint16_t state;
    uint16_t quality;
  } cases[] = {
      {{65535, 10, 5, 0}, "START:17", "START:17", 0, 0xC0},
      {{65534, 10, 5, 0}, "STOP:17", "STOP:17", 0, 0xC0},
      {{65533, 10, 5, 0}, "TIME_CHANGE:17", "TIME_CHANGE:17", 0, 0xC0},
      {{12, 10, 5, 0x4005}, "17:D:12", "Авария насоса", 5, 0x1C0},
      {{13, 10, 5, 0xC005}, "17:D:13", "17:D:13", 5, 0},
      {{13, 10, 5, 0x8001}, "17:D:13", "17:D:13", 1, 0},
  };
  for (const auto& c : cases) {
    const Bytes file = EventFile(4, 0, {c.event});
    // Events need neither configuration nor period, hence the null and the 0; the header takes 14
    // bytes.
    mavArcFilesDecodeRecord({taEvent, 17, nullptr, 0, &names}, file.data() + 14, record);
    ASSERT_EQ(record.Values.size(), 1u) << c.code;
    EXPECT_EQ(record.Time, 10u);
    EXPECT_EQ(record.MSec, 5);
    EXPECT_EQ(record.Values[0].Code, c.code);
    EXPECT_EQ(record.Values[0].Name, c.name);
    EXPECT_EQ(record.Values[0].State, c.state) << c.code;
    EXPECT_EQ(record.Values[0].Quality.Value, c.quality) << c.code;
  }
  const Bytes invalid = EventFile(4, 0, {{12, 10, 5, 0, 0}});
  mavArcFilesDecodeRecord({taEvent, 17, nullptr, 0, &names}, invalid.data() + 14, record);
  EXPECT_FALSE(record.Valid);
  EXPECT_TRUE(record.Values.empty());
}

// ---------------------------------------------------------------------------------------------
// Scans

class ArchiveScanTest : public ContextTest {
protected:
  void SetUp() override {
    ContextTest::SetUp();
    files.OnChangeState = [this](bool list, bool deferred) { states.emplace_back(list, deferred); };
    files.OnChangeMessages = [this](bool, bool) { ++messageNotices; };
  }
  //! A controller with an analog archive (config of 2 values), a counter, an event file, the
  //! three name tables and a settings list.
  void Controller(const std::string& dir) {
    tree.File(dir, "000082051101.arx", AnalogConfig({{5, 1}, {6, 8}}));
    tree.File(dir, "000082051001.arx", AnalogFile(2, 60, 0, 3, 1000, {{2000, {{1, 1}, {2, 1}}}}));
    tree.File(dir, "00008A0C1101.arx", CounterConfig({9}));
    tree.File(dir, "00008A0C1002.arx", CounterFile(1, 1, 4, 2, 3000, {}));
    tree.File(dir, "000082021003.arx", EventFile(4, 4000, {}));
    tree.File(dir, "000002010000.arx", NameTableV1(41, {{12, "Авария"}}));
    tree.File(dir, "000002010001.ARX", NameTableV2({{5, "Давление"}}));
    // Two bytes are too short for a table; CounterNames must stay empty without ending the scan.
    tree.File(dir, "000002010002.arx", Bytes{9, 9});
    tree.File(dir, "readme.txt", Bytes{'x'});
  }

  ArchiveTree tree;
  TmavArcReadFilesSystem files{nullptr};
  std::vector<std::pair<bool, bool>> states;
  int messageNotices = 0;
};

TEST_F(ArchiveScanTest, DirectoriesFilesHeadersAndTables) {
  Controller("LA_00017");
  // Too few digits here and a letter in the next name: neither directory counts, not even for a
  // notice.
  tree.File("LA_1234", "000082051001.arx", Bytes{});
  tree.File("LA_12A45", "000082051001.arx", Bytes{});
  // A valid controller name without an Archives folder gives no server, but still one of the three
  // notices.
  std::filesystem::create_directories(tree.Root() + "/LA_00019/Other");
  tree.File("LA_00018", "000002010000.arx", NameTableV1(41, {}));
  tree.File("LA_00018", "000002010001.arx", NameTableV1(41, {}));
  tree.File("LA_00018", "000002010002.arx", NameTableV1(41, {}));
  files.LoadPath(tree.Root());
  EXPECT_EQ(messageNotices, 1);
  // One notice per controller directory, also for those that gave no server.
  EXPECT_EQ(states, (std::vector<std::pair<bool, bool>>(3, {true, false})));
  ASSERT_EQ(files.getCount(), 2);
  auto* server = files.Get(0);
  EXPECT_EQ(server->La, 17);
  ASSERT_EQ(server->getCount(), 3);
  // Files in name order: events 3, analog 1, counter 2.
  auto* analog = dynamic_cast<TmavArcReadFilesPeriodicAnalogArc*>(server->Get(1));
  ASSERT_NE(analog, nullptr);
  EXPECT_EQ(analog->NArc, 1);
  EXPECT_EQ(analog->Period, 60);
  EXPECT_EQ(analog->TypePeriod, tpSecond);
  EXPECT_EQ(analog->Version, 3);
  EXPECT_EQ(analog->TimeCreate, PLC::TimeShortToDateTime(1000));
  EXPECT_EQ(analog->GetName(), GetStringEnumTypeArc(taPeriodicAnalog) + " c периодом " + mavArcGetStrPeriod(tpSecond, 60));
  EXPECT_EQ(analog->FileName(), "000082051001.arx");
  auto* counter = dynamic_cast<TmavArcReadFilesPeriodicCounterArc*>(server->Get(2));
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(counter->InstN, 1);
  EXPECT_EQ(counter->NArc, 2);
  EXPECT_EQ(counter->TypePeriod, tpHour);
  EXPECT_EQ(counter->Version, 2);
  auto* events = server->Get(0);
  EXPECT_EQ(events->GetTypeArc(), taEvent);
  EXPECT_EQ(events->Version, 4);
  EXPECT_EQ(events->TimeCreate, PLC::TimeShortToDateTime(4000));
  ASSERT_NE(server->EventNames.Find(12), nullptr);
  EXPECT_EQ(*server->EventNames.Find(12), "Авария");
  ASSERT_NE(server->AnalogNames.Find(5), nullptr);
  EXPECT_EQ(server->CounterNames.getCount(), 0);
  // Without a settings list the times are taken as is.
  EXPECT_TRUE(server->TimeAsIs);
  ASSERT_NE(server->FindConfig(0, taPeriodicAnalog), nullptr);
  EXPECT_EQ(server->FindConfig(0, taPeriodicAnalog)->Pars.size(), 2u);
  // Only the name tables: a server without archive files.
  EXPECT_EQ(files.Get(1)->La, 18);
  EXPECT_EQ(files.Get(1)->getCount(), 0);
  EXPECT_EQ(files.Get(1)->GetRead(), 0);

  // A new path without controller directories empties the list.
  files.LoadPath(tree.Outside());
  EXPECT_EQ(files.getCount(), 0);
  // A path that does not exist empties the list as well, with no exception.
  files.LoadPath(tree.Root() + "/missing");
  EXPECT_EQ(files.getCount(), 0);
}

TEST_F(ArchiveScanTest, NamesInAnyCaseAndThePeriodicFileWithoutConfiguration) {
  tree.Archives("la_00020", "ARCHIVES");
  tree.Write(tree.Archives("la_00020", "ARCHIVES") + "/000082051001.ARX", AnalogFile(2, 60, 0, 3, 1000, {}));
  tree.WriteText(tree.Archives("la_00020", "ARCHIVES") + "/SP.LST", "4118=0\n");
  files.LoadPath(tree.Root());
  ASSERT_EQ(files.getCount(), 1);
  auto* server = files.Get(0);
  EXPECT_EQ(server->La, 20);
  EXPECT_FALSE(server->TimeAsIs);
  ASSERT_EQ(server->getCount(), 1);
  auto* analog = dynamic_cast<TmavArcReadFilesPeriodicArc*>(server->Get(0));
  // No configuration: no header is read and the period shows as unknown.
  EXPECT_EQ(analog->Period, 0);
  EXPECT_EQ(analog->Version, 0);
  EXPECT_NE(analog->GetName().find("c периодом ???"), std::string::npos);
}

TEST_F(ArchiveScanTest, SizesThatDoNotFitEndTheScan) {
  Controller("LA_00017");
  // Two header blocks of 20 bytes and no record: these 40 bytes are a valid empty archive.
  Bytes twoHeaders = AnalogFile(2, 60, 0, 3, 1000, {});
  tree.File("LA_00018", "000082051101.arx", AnalogConfig({{5, 1}, {6, 8}}));
  tree.File("LA_00018", "000082051001.arx", twoHeaders);
  // 41 bytes leave one over, so archive 2 is refused while archive 1 stays good.
  twoHeaders.push_back(0);
  tree.File("LA_00018", "000082051002.arx", twoHeaders);
  Controller("LA_00019");
  try {
    files.LoadPath(tree.Root());
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "Несовместимый формат файла " + files.Root + "/LA_00018/Archives/000082051002.arx");
  }
  // The servers before stay, the current one as far as it was built.
  ASSERT_EQ(files.getCount(), 2);
  // The refused file counts as well: it is already in the list when the exception comes.
  EXPECT_EQ(files.Get(1)->getCount(), 2);
  // The notice follows a finished directory, so controller 17 alone gave one; LA_00019 is not
  // reached.
  EXPECT_EQ(states.size(), 1u);

  tree.File("LA_00018", "000082051002.arx", Bytes(3, 0));
  tree.File("LA_00018", "000082051101.arx", Bytes(5, 0));
  EXPECT_THROW(files.LoadPath(tree.Root()), mav::Exception);
}

TEST_F(ArchiveScanTest, LinksOutOfTheRootAreNotFollowed) {
  namespace fs = std::filesystem;
  Controller("LA_00017");
  const std::string outside = tree.Outside() + "/elsewhere";
  fs::create_directories(outside + "/Archives");
  ArchiveTree::Write(outside + "/Archives/000082021003.arx", EventFile(4, 4000, {}));
  fs::create_directory_symlink(outside, tree.Root() + "/LA_00030");
  fs::create_directory_symlink(outside + "/Archives", tree.Root() + "/LA_00031");
  fs::create_directories(tree.Root() + "/LA_00032");
  fs::create_directory_symlink(outside + "/Archives", tree.Root() + "/LA_00032/Archives");
  // A link to a single file is refused too, so controller 17 keeps its three files.
  fs::create_symlink(outside + "/Archives/000082021003.arx", tree.Archives("LA_00017") + "/000082021004.arx");
  // A link that stays inside the tree is taken.
  fs::create_directory_symlink(tree.Root() + "/LA_00017", tree.Root() + "/LA_00040");
  files.LoadPath(tree.Root());
  ASSERT_EQ(files.getCount(), 2);
  EXPECT_EQ(files.Get(0)->La, 17);
  EXPECT_EQ(files.Get(0)->getCount(), 3);
  EXPECT_EQ(files.Get(1)->La, 40);
}

TEST_F(ArchiveScanTest, ScannedFilesAreHeldAgainstWritersUntilTheNextScan) {
  Controller("LA_00017");
  const std::string path = tree.Archives("LA_00017") + "/000082051001.arx";
  // flock ties a lock to the open file, not to the process, so a second open here meets the
  // reader's lock as another program would. LOCK_NB returns at once instead of waiting, and
  // closing drops the probe's own lock.
  const auto writerLocks = [&] {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    const bool locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) close(fd);
    return locked;
  };
  files.LoadPath(tree.Root());
  ASSERT_EQ(files.getCount(), 1);
  EXPECT_FALSE(writerLocks());
  // A writer holding its lock keeps a scan out.
  files.LoadPath(tree.Outside());
  // A new scan lets go of the files held from the last one, even when it finds nothing.
  EXPECT_TRUE(writerLocks());
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_THROW(files.LoadPath(tree.Root()), mav::Exception);
  close(fd);
}

TEST_F(ArchiveScanTest, MarksFollowTheControllerFamily) {
  Controller("LA_00017");
  // Archive 2 has no partner in the family, so it must stay unmarked next to archive 1.
  tree.File("LA_00017", "000082051002.arx", AnalogFile(2, 60, 0, 3, 1000, {}));
  TmavArcReadSystemStd family;
  auto* analogServer = new TmavArcReadServerAnalogStd(&family, 17, 0, mavArcStdClassAnalog);
  family.Add(analogServer);
  // The last argument is false here and true for the events below, yet both files get marked: a
  // matching archive is enough.
  analogServer->Add(new TmavArcReadPeriodicAnalogArcStd("", 1, 1, analogServer, false));
  // A server of another class, or of another instance, gives no mark.
  auto* other = new TmavArcReadServerCountStd(&family, 17, 1, 40000);
  family.Add(other);
  other->Add(new TmavArcReadPeriodicCounterArcStd("", 2, 2, other, true));
  auto* events = new TmavArcReadServerEventStd(&family, 17, 0, mavArcStdClassEvent);
  family.Add(events);
  events->Add(new TmavArcReadEventArcStd("", 3, 3, events, true));
  TmavArcReadFilesSystem marked(&family);
  marked.LoadPath(tree.Root());
  ASSERT_EQ(marked.getCount(), 1);
  auto* server = marked.Get(0);
  ASSERT_EQ(server->getCount(), 4);
  std::vector<int> marks;
  for (int i = 0; i < server->getCount(); ++i) marks.push_back(server->Get(i)->GetRead());
  // Files in name order: events 3, analog 1, analog 2, counter 2.
  EXPECT_EQ(marks, (std::vector<int>{1, 1, 0, 0}));
  EXPECT_EQ(server->GetRead(), 2);
  EXPECT_TRUE(marked.IsAnyMarked());
  server->SetRead(true);
  EXPECT_EQ(server->GetRead(), 1);
  // The pass only sets marks.
  server->Get(0)->SetRead(false);
  marked.MarkPass();
  // Back to 1: the event file is marked again, and the two files without a partner keep the marks
  // set by hand.
  EXPECT_EQ(server->GetRead(), 1);
  server->SetRead(false);
  EXPECT_EQ(server->GetRead(), 0);
  EXPECT_FALSE(marked.IsAnyMarked());
}

}  // namespace
}  // namespace mavArc::test
