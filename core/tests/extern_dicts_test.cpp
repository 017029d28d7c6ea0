// The storage's external dictionaries: loading from the files of a directory, change checks and
// every lookup, without a database and on a real storage.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "archive/data_rows.h"
#include "catalogue/par_book.h"
#include "catalogue_fixture.h"
#include "platform/cp1251.h"
#include "platform/paths.h"
#include "storage/ib_storage.h"
#include "wait_bounds.h"

namespace mavArc {
namespace {

namespace fs = std::filesystem;

// Writes dictionary files into a temporary directory, lets a storage load them through
// checkForXmlModifications or Open, and compares the loaded maps and the lookup answers with
// expected values. The text below is the reference dictionary of most tests; its odd entries, such
// as duplicates, unknown references and bad numbers, each serve an expectation further down, so a
// change here ripples through them. ExternDictsFiles works without opening a database, while
// ExternDictsStorage goes through a real one. The memory tests start this same program again as a
// child process, hand it the directory in an environment variable and parse the line it prints.
const char* const kDicts = R"(<?xml version="1.0" encoding="UTF-8"?>
<GDB_Dictionaries ServerPath="" Mode="1">
 <DictsList>
  <Dict id="onoff" hideUndefValue="TRUE"><param value="0" text="Откл" color="green"/>
   <param value="1" text="Вкл" color="red" isDiagnostic="true"/><param bit="2" text_1="skipped"/></Dict>
  <Dict id="bits"><param bit="0" text_1="Авария" text_0="Норма" color_1="red" color_0="green"/>
   <param bit="3" text_1="B3"/><param value="5" text="skipped"/></Dict>
  <Dict id="child" inheritsFrom="bits"><param value="7" text="skipped"/><param bit="4" text_1="B4"/></Dict>
  <Dict id="keys"><param bit="33" text_1="B33"/><param bit="-4" text_1="Neg"/><param bit="z" text_1="Z"/></Dict>
  <Dict id="firstbit"><param bit="1" text_1="b"/><param value="3" text="skipped"/></Dict>
  <Dict><param value="1" text="noid"/></Dict>
  <Dict id="-"/>
 </DictsList>
 <Connections><Conn ID="7" Subst="ПС-1" DispName="Ввод 1"/><Conn ID="0" Subst="zero"/></Connections>
 <ASUTP_Objects StartNum="100000" ObjectSize="50">
  <ObjectItems><Item Num="0" dictId="onoff" suffix=""/><Item Num="1" dictId="onoff" suffix="QF1"/></ObjectItems>
  <ObjectsList><GLB No="2" ConnID="7" SubGroup="Группа" Name="Ячейка 2" alarmClass="A"/>
   <GLB No="3" ConnID="9" Name="Без связи"/></ObjectsList>
 </ASUTP_Objects>
 <Config>
  <CfgParam No="15" dictId="onoff" prefix="P: " prefix_mask="$0010" alarmClass="Авария"/>
  <CfgParam No="16" dictId="bits"/>
  <CfgParam No="17" dictId="child"/>
  <CfgParam No="18" dictId="-"/>
  <CfgParam No="19" dictId="missing"/>
  <CfgParam No="20" dictId="onoff" prefix="Q" prefix_mask="zz"/>
  <CfgParam No="100051" dictId="onoff"/>
  <CfgParam No="100050" dictId="onoff"/>
  <CfgParam No="100000" dictId="onoff"/>
  <CfgParam No="100101" dictId="onoff"/>
 </Config>
 <AnalogsConfig><AParam No="0012" units="кВ"/><AParam No="12" units="second"/><AParam No="13" units=""/></AnalogsConfig>
 <ClientsList><Client id="5" name="Иванов"/><Client id="5" name="dup"/></ClientsList>
</GDB_Dictionaries>
)";

// The stream is a temporary, so the file is complete and closed when the function returns and a
// load may follow at once. Binary mode keeps Windows-1251 bytes and line ends exactly as given.
void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Moves the file's time on, as a later write would.
void Touch(const std::string& path, int seconds) {
  // The new time is counted from the file's own time and not from the clock, so it differs even
  // when two writes fall within one tick of the file system.
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(seconds));
}

// Only the code and the name vary, because the lookups go by the code and the long-name lookup
// falls back to the name when no configured object matches.
TmavArcPar Par(const std::string& code, const std::string& name = "Параметр") {
  return TmavArcPar(nullptr, 1, name, code, 1, 0, 1, 0, false, "");
}

// Only three fields matter to the lookups here: the previous and the new value, which together
// tell the changed bit, and the source, which is tested against a parameter's prefix mask.
TmavArcEventDataRow Row(uint16_t prev, uint16_t value, uint16_t source = 0) {
  return TmavArcEventDataRow(0, 1, 0, prev, value, source, TmavOPCQuality(0xC0), 0, 0);
}

// The storage is never opened here, so everything it answers comes from the files in the
// directory. The directory is declared before the storage and therefore outlives it on
// destruction.
class ExternDictsFiles : public ::testing::Test {
protected:
  void SetUp() override { mav::test::EnsureApplication(); }
  std::string File(const char* name) const { return mav::JoinPath(dir.path().string(), name); }
  // Names the directory and asks for a load. Later calls without arguments check that same
  // directory again, so a test calls this first and the short form afterwards.
  void Load() { storage.checkForXmlModifications(dir.path().string(), true); }
  // Returns a reference into the storage and not a snapshot, so after another load the same
  // expression shows the new contents.
  const TmavArcExternDicts& d() const { return storage.externDicts(); }

  mavtest::TempDir dir;
  TmavArcIBStorage storage;
};

TEST_F(ExternDictsFiles, InheritanceAndBitCodedDictionaries) {
  Write(File("dicts.xml"), kDicts);
  Load();
  ASSERT_EQ(d().LoadState, 1);
  // One more than the document's Mode: 2 for Mode 1 here, and 4 for Mode 3 in the test of changed
  // files. It is 0 when no main dictionary is loaded.
  EXPECT_EQ(storage.ExternDictsIsLoaded(), 2);
  EXPECT_EQ(d().Mode, 1);
  struct Case {
    const char* id;
    bool bits;
    // The first entry of a dictionary, or the inherited one, decides whether it is keyed by value
    // or by bit, and entries of the other kind are skipped. Bit keys are powers of two: bits 0 and
    // 3 give 1 and 8, and "child" adds 16 for bit 4. Bit 33 lands on key 2, as bit 1 would, and
    // the text "z" on key 1. The dictionary without an id is stored under its zero-based position,
    // "5".
    std::vector<int> keys;
  } cases[] = {{"onoff", false, {0, 1}},      {"bits", true, {1, 8}},   {"child", true, {1, 8, 16}},
               {"keys", true, {1, 2}},        {"firstbit", true, {2}},  {"5", false, {1}},
               {"-", false, {}}};
  for (const auto& c : cases) {
    const auto it = d().Dicts.find(c.id);
    ASSERT_NE(it, d().Dicts.end()) << c.id;
    EXPECT_EQ(it->second.IsBitValue, c.bits) << c.id;
    std::vector<int> keys;
    for (const auto& [key, entry] : it->second.Data) keys.push_back(key);
    EXPECT_EQ(keys, c.keys) << c.id;
  }
  EXPECT_TRUE(d().Dicts.at("onoff").HideUndefValue);
  EXPECT_EQ(d().Dicts.at("keys").Data.at(1).Text1, "Z");
  EXPECT_EQ(d().Dicts.at("keys").Data.at(2).Text1, "B33");
  EXPECT_EQ(d().Dicts.at("child").Data.at(1).Text0, "Норма");
  EXPECT_EQ(d().Dicts.at("5").Data.at(1).Text1, "noid");
  EXPECT_TRUE(d().Dicts.at("onoff").Data.at(1).IsDiagnostic);
  // Of the two connections only ID 7 is kept; the one with ID 0 is dropped.
  EXPECT_EQ(d().Connections.size(), 1u);
  // Object 3 refers to connection 9, which does not exist. The object stays in the map and is
  // merely marked as having no connection, so its name can still be looked up.
  EXPECT_FALSE(d().Objects.at(3).HasConnection);
  EXPECT_FALSE(d().Params.count(19));
  // A mask that is not a number is stored as 0, while "$0010" is read as hexadecimal 0x10. The bad
  // mask is not silent: the lookup test shows it named in the state's text.
  EXPECT_EQ(d().Params.at(20).PrefixMask, 0);
  EXPECT_EQ(d().Params.at(15).PrefixMask, 0x10);
  // "0012" and "12" are the same number, and the first one wins, so the units stay those of the
  // first entry. Number 13 has empty units and is left out, which leaves a single element.
  EXPECT_EQ(d().AParams.size(), 1u);
  EXPECT_TRUE(d().ColorDicts.empty());
}

TEST_F(ExternDictsFiles, Lookups) {
  Write(File("dicts.xml"), kDicts);
  Load();
  // The prefix appears when the source shares a bit with the mask 0x10, so sources 0x10 and 0x30
  // show "P: " and 0 does not. For bit dictionaries the changed bit picks the entry and its new
  // state the text: 0 to 1 gives the first text, 1 to 0 the other. From 0 to 3 two bits change and
  // nothing matches. Parameter 18, whose dictionary is "-", shows the plain value.
  struct StateCase {
    const char* code;
    uint16_t prev, value, source;
    const char *text, *color;
  } states[] = {
      {"abc e:15", 0, 1, 0x10, "P: Вкл", "red"}, {"e:15", 0, 1, 0, "Вкл", "red"},  {"e:15", 0, 0, 0x30, "P: Откл", "green"},
      {"e:15", 0, 9, 0, "", ""},                 {"e:16", 0, 1, 0, "Авария", "red"}, {"e:16", 1, 0, 0, "Норма", "green"},
      {"e:16", 0, 3, 0, "", ""},                 {"e:16", 8, 0, 0, "", ""},          {"e:17", 0, 16, 0, "B4", ""},
      {"e:18", 0, 5, 0, "5", ""},                {"e:19", 0, 1, 0, "", ""},          {"e:20", 0, 1, 0, "Bad prefix mask (zz): Вкл", "red"},
      {"e:15x", 0, 1, 0, "", ""},                {"a:15", 0, 1, 0, "", ""},
  };
  for (const auto& c : states) {
    const TmavArcPar par = Par(c.code);
    const auto row = Row(c.prev, c.value, c.source);
    // The last argument selects the answer: 0 for the text of the state, 1 for its colour. Both
    // are checked on the same row, so an unmatched state must be empty in both.
    EXPECT_EQ(storage.GetEventState_FromExternDictionary(&par, &row, 0), c.text) << c.code << " " << c.value;
    EXPECT_EQ(storage.GetEventState_FromExternDictionary(&par, &row, 1), c.color) << c.code << " " << c.value;
  }
  // Only event rows have states.
  const TmavArcPar p15 = Par("e:15");
  // A row of another kind, or null for both parameter and row, is answered with an empty string
  // and not with an exception.
  const TmavArcNoPeriodicAnalogDataRow analog;
  EXPECT_EQ(storage.GetEventState_FromExternDictionary(&p15, &analog, 0), "");
  EXPECT_EQ(storage.GetEventState_FromExternDictionary(nullptr, nullptr, 0), "");

  struct NumCase {
    const char* code;
    int event, analogNum;
  } nums[] = {{"abc e:15", 15, -1}, {"e:15x", -1, -1}, {"a:$C", -1, 12}, {"x", -1, -1}, {"e: 7", 7, -1}};
  // The event number follows "e:" and may have other text before it, as in "abc e:15", or a blank
  // after the colon; "a:" gives the number of a periodic analog, also in hexadecimal. Anything
  // after the digits makes the code unusable, and -1 stands for no number. The non-periodic kind
  // yields -1 for every code here.
  for (const auto& c : nums) {
    const TmavArcPar par = Par(c.code);
    EXPECT_EQ(storage.extractBaseParamNumFromPar(&par, taEvent), c.event) << c.code;
    EXPECT_EQ(storage.extractBaseParamNumFromPar(&par, taPeriodicAnalog), c.analogNum) << c.code;
    EXPECT_EQ(storage.extractBaseParamNumFromPar(&par, taNoPeriodicAnalog), -1) << c.code;
  }

  const TmavArcPar p16 = Par("e:16"), a12 = Par("a:12"), a13 = Par("a:13");
  EXPECT_EQ(storage.GetEventAlarmClass_FromExternDictionary(&p15), "Авария");
  EXPECT_EQ(storage.GetAnalogUnits_FromExternDictionary(&a12), "кВ");
  EXPECT_EQ(storage.GetAnalogUnits_FromExternDictionary(&a13), "");
  EXPECT_TRUE(storage.HideUndefValue(&p15));
  EXPECT_FALSE(storage.HideUndefValue(&p16));
  EXPECT_TRUE(storage.isEventStateIsBitValue(&p16));
  EXPECT_FALSE(storage.isEventStateIsBitValue(&p15));
  // With the mask 0x10, source 0x11 shares a bit and gets the prefix, whereas 0x01 shares none.
  // Number 99 is not configured and has no prefix whatever the source.
  EXPECT_EQ(storage.GetEventPrefix_FromExternDictionary(15, 0x11), "P: ");
  EXPECT_EQ(storage.GetEventPrefix_FromExternDictionary(15, 0x01), "");
  EXPECT_EQ(storage.GetEventPrefix_FromExternDictionary(99, 0xFFFF), "");

  // Numbers run from StartNum 100000 in blocks of 50, and the first block belongs to object 1. So
  // 100051 has offset 51: block 1, which is object 2, item 1, hence "Ячейка 2" joined with "QF1".
  // Item 0 has an empty suffix and adds no separator. 100101 reaches object 3 in the same way.
  // 100000 itself is not taken as such an event, and 100200 has no object, so its long name is the
  // parameter's own.
  struct AsutpCase {
    const char* code;
    bool event0, event1;  // states 0 and 1 (1 is diagnostic)
    const char *subst, *conn, *group, *longName;
  } asutp[] = {
      {"e:100051", true, false, "ПС-1", "Ввод 1", "Группа", "Ячейка 2\\QF1"},
      {"e:100050", true, false, "ПС-1", "Ввод 1", "Группа", "Ячейка 2"},
      {"e:100000", false, false, "", "", "", "Параметр"},
      {"e:100101", true, false, "", "", "", "Без связи\\QF1"},
      {"e:100200", true, true, "", "", "", "Параметр"},
      {"e:15", false, false, "", "", "", "Параметр"},
  };
  for (const auto& c : asutp) {
    const TmavArcPar par = Par(c.code);
    EXPECT_EQ(storage.isAsutpEvent(&par, 0), c.event0) << c.code;
    // State 1 is marked diagnostic in "onoff", which makes the configured numbers answer false for
    // it. 100200 has no dictionary to say so and answers true for both states.
    EXPECT_EQ(storage.isAsutpEvent(&par, 1), c.event1) << c.code;
    EXPECT_EQ(storage.GetEventSubstation_ASUTP(&par), c.subst) << c.code;
    EXPECT_EQ(storage.GetEventConnection_ASUTP(&par), c.conn) << c.code;
    EXPECT_EQ(storage.GetEventSubGroup_ASUTP(&par), c.group) << c.code;
    EXPECT_EQ(storage.GetEventLongName_ASUTP(&par), c.longName) << c.code;
  }
  EXPECT_EQ(storage.GetEventLongName_ASUTP(nullptr), "");
  // Addresses are compared, so the answer must point at the stored element and not at a copy.
  // Parameter 15 is found this way although isAsutpEvent denies it.
  EXPECT_EQ(storage.getASUTP_Event(&p15), &d().Params.at(15));

  // The top bit of the 16-bit identifier is ignored: 0x8005 is looked up as 5. Of two clients with
  // the same id the first is kept. Client 1 has a name without being listed in the file, and an
  // unknown client gives an empty string.
  struct ClientCase {
    unsigned id;
    const char* name;
  } clients[] = {{5, "Иванов"}, {0x8005, "Иванов"}, {1, "Администратор"}, {0x8001, "Администратор"}, {6, ""}};
  for (const auto& c : clients) EXPECT_EQ(storage.GetClientNameByClientID(c.id), c.name) << c.id;
}

// A configured parameter naming an absent dictionary is skipped with a line for developers.
TEST_F(ExternDictsFiles, MissingDictionaryIsNamedOnTheDebugLine) {
  Write(File("dicts.xml"), kDicts);
  mavtest::ScopedEnv debug("MAV_DEBUG", "1");
  // Capturing has to begin before the load, because the line is written while the configured
  // parameters are being read and cannot be asked for later.
  testing::internal::CaptureStderr();
  Load();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Не найден справочник 'DictID' = missing"), std::string::npos) << err;
  EXPECT_EQ(d().Params.count(19), 0u);
}

TEST_F(ExternDictsFiles, NothingLoadedAnswersEmpty) {
  Load();
  EXPECT_EQ(d().LoadState, 0);
  const TmavArcPar p = Par("e:15");
  const auto row = Row(0, 1);
  EXPECT_EQ(storage.GetEventState_FromExternDictionary(&p, &row, 0), "");
  EXPECT_EQ(storage.extractBaseParamNumFromPar(&p, taEvent), -1);
  // Without dictionaries the identifier is returned as a decimal number with its top bit kept, so
  // 0x8001 becomes "32769". Once the main dictionary is loaded, the same identifier gives a name.
  EXPECT_EQ(storage.GetClientNameByClientID(0x8001), "32769");
  EXPECT_EQ(storage.getASUTP_Event(&p), nullptr);
}

// Without a directory no file is looked for, not even in the working directory.
TEST_F(ExternDictsFiles, NoDirectoryReadsNoFiles) {
  Write(File("dicts.xml"), kDicts);
  const fs::path saved = fs::current_path();
  // The working directory now holds a valid dicts.xml, so treating the empty directory as a
  // relative path would find it and the test would fail.
  fs::current_path(dir.path());
  storage.checkForXmlModifications("", true);
  storage.checkForXmlModifications();
  // The working directory belongs to the whole process, so it is put back before the checks and
  // before the temporary directory is removed.
  fs::current_path(saved);
  EXPECT_EQ(d().LoadState, 0);
  EXPECT_FALSE(d().MainDictPresent);
}

TEST_F(ExternDictsFiles, CustomDictsOverDicts) {
  Write(File("dicts.xml"), kDicts);
  Write(File("customDicts.xml"),
        "<GDB_Dictionaries><DictsList><Dict id=\"onoff\"><param value=\"1\" text=\"Включено\"/>"
        "<param value=\"2\" text=\"Авария\"/></Dict></DictsList>"
        "<ClientsList><Client id=\"5\" name=\"later\"/><Client id=\"8\" name=\"Петров\"/></ClientsList>"
        "</GDB_Dictionaries>");
  Load();
  ASSERT_EQ(d().LoadState, 1);
  const stDictData& onoff = d().Dicts.at("onoff");
  EXPECT_TRUE(onoff.HideUndefValue);
  // Entries merge by key: 0 stays from the main file, 1 is replaced and 2 is new, three in all. A
  // replaced entry is taken over whole, which is why the diagnostic mark of 1 is gone, whereas the
  // dictionary's own HideUndefValue survives an addition that does not mention it.
  EXPECT_EQ(onoff.Data.size(), 3u);
  EXPECT_EQ(onoff.Data.at(0).Text1, "Откл");
  EXPECT_EQ(onoff.Data.at(1).Text1, "Включено");
  EXPECT_FALSE(onoff.Data.at(1).IsDiagnostic);
  // Parameters configured in "dicts.xml" see the additions.
  const TmavArcPar p = Par("e:15");
  const auto row = Row(0, 2);
  EXPECT_EQ(storage.GetEventState_FromExternDictionary(&p, &row, 0), "Авария");
  // Clients follow the opposite rule to dictionary entries: the name already loaded for 5 wins
  // over the addition, and only the unknown id 8 is added.
  EXPECT_EQ(storage.GetClientNameByClientID(5), "Иванов");
  EXPECT_EQ(storage.GetClientNameByClientID(8), "Петров");
  EXPECT_EQ(storage.ExternDictsIsLoaded(), 2);
}

TEST_F(ExternDictsFiles, ColorsAlone) {
  // Additions count only on top of a main dictionary. Without dicts.xml this file is ignored, so
  // Mode stays 0 and not 4.
  Write(File("customDicts.xml"), "<GDB_Dictionaries Mode=\"4\"/>");
  Write(File("colors.xml"),
        "<GDB_Dictionaries><DictsList><Dict id=\"c1\" pattern=\"TI\" defaultColor=\"gray\">"
        "<param value=\"1\" color=\"red\" text=\"t\"/></Dict><Dict id=\"c2\" pattern=\"T\" defaultColor=\"blue\"/>"
        "<Dict id=\"c3\" defaultColor=\"never\"/></DictsList></GDB_Dictionaries>");
  Load();
  ASSERT_EQ(d().LoadState, 2);
  EXPECT_EQ(storage.ExternDictsIsLoaded(), 0);
  EXPECT_EQ(d().ColorDicts.size(), 3u);
  EXPECT_EQ(d().Mode, 0);
  // A pattern matches anywhere in the code and the first matching dictionary decides. "xxTIyy"
  // contains both "TI" and "T" but takes its colour from the first: red for value 1 and that
  // dictionary's default gray for 3. The dictionary without a pattern matches nothing, not even an
  // empty code.
  struct Case {
    const char* code;
    uint16_t value;
    const char* color;
  } cases[] = {{"xxTIyy", 1, "red"}, {"xxTIyy", 3, "gray"}, {"T5", 1, "blue"}, {"zz", 1, ""}, {"", 1, ""},
               {"e:15 TI", 1, "red"}};
  for (const auto& c : cases) {
    const TmavArcPar par = Par(c.code);
    const auto row = Row(0, c.value);
    EXPECT_EQ(storage.GetEventState_FromExternDictionary(&par, &row, 1), c.color) << c.code;
    EXPECT_EQ(storage.GetEventColor(&par, &row), c.color) << c.code;
    // The colour file gives colours only: its entry for value 1 has a text as well, but the
    // state's text stays empty.
    EXPECT_EQ(storage.GetEventState_FromExternDictionary(&par, &row, 0), "") << c.code;
  }
  EXPECT_EQ(storage.GetClientNameByClientID(1), "1");
}

TEST_F(ExternDictsFiles, ChangedFilesAreLoadedAtTheNextCheck) {
  Write(File("dicts.xml"), kDicts);
  Load();
  ASSERT_EQ(d().Dicts.count("bits"), 1u);
  // Nothing changed: the maps stay as they are.
  storage.checkForXmlModifications();
  EXPECT_EQ(d().Dicts.count("bits"), 1u);

  Write(File("dicts.xml"), "<GDB_Dictionaries Mode=\"3\"><DictsList><Dict id=\"new\"/></DictsList></GDB_Dictionaries>");
  // Both writes may fall within the same time stamp, and the check goes by the file's time, so the
  // time is moved on explicitly.
  Touch(File("dicts.xml"), 5);
  storage.checkForXmlModifications();
  // A reload replaces the maps instead of merging into them, so dictionaries of the previous file
  // must be gone.
  EXPECT_EQ(d().Dicts.count("bits"), 0u);
  EXPECT_EQ(d().Dicts.count("new"), 1u);
  EXPECT_EQ(storage.ExternDictsIsLoaded(), 4);

  // A new "colors.xml" counts as a change; with the main dictionary gone it is the one read.
  Write(File("colors.xml"), "<GDB_Dictionaries><DictsList><Dict id=\"c\" pattern=\"p\"/></DictsList></GDB_Dictionaries>");
  fs::remove(File("dicts.xml"));
  storage.checkForXmlModifications();
  EXPECT_EQ(d().LoadState, 2);
  EXPECT_EQ(d().ColorDicts.size(), 1u);
  EXPECT_FALSE(d().MainDictPresent);
}

TEST_F(ExternDictsFiles, IllFormedFileIsTriedAgain) {
  Write(File("dicts.xml"), "<GDB_Dictionaries><DictsList>");
  Write(File("colors.xml"), "<GDB_Dictionaries/>");
  Load();
  EXPECT_EQ(d().LoadState, 0);
  // Tells that the file exists, not that it could be read. While it is there, the colour file is
  // not used in its place, which is why the load state is 0 and not 2.
  EXPECT_TRUE(d().MainDictPresent);
  EXPECT_TRUE(d().LoadFailed);
  // The same time, a whole file now: the failed load is made again.
  const auto time = fs::last_write_time(File("dicts.xml"));
  Write(File("dicts.xml"), kDicts);
  // Restoring the old time rules out the time stamp as a trigger, so only the remembered failure
  // can cause the second load.
  fs::last_write_time(File("dicts.xml"), time);
  storage.checkForXmlModifications();
  EXPECT_EQ(d().LoadState, 1);
  EXPECT_FALSE(d().LoadFailed);

  // A broken addition leaves the main dictionary loaded and is tried again too.
  Write(File("customDicts.xml"), "<GDB_Dictionaries><Connections><Conn/></Connections></GDB_Dictionaries>");
  storage.checkForXmlModifications();
  EXPECT_EQ(d().LoadState, 1);
  EXPECT_TRUE(d().LoadFailed);
  Write(File("customDicts.xml"), "<GDB_Dictionaries><Connections><Conn ID=\"3\"/></Connections></GDB_Dictionaries>");
  storage.checkForXmlModifications();
  EXPECT_FALSE(d().LoadFailed);
  EXPECT_EQ(d().Connections.count(3), 1u);
}

TEST_F(ExternDictsFiles, Windows1251File) {
  Write(File("dicts.xml"),
        mav::cp1251::FromUtf8("<?xml version=\"1.0\" encoding=\"windows-1251\"?><GDB_Dictionaries><DictsList>"
                              "<Dict id=\"Состояния\"><param value=\"1\" text=\"Включён\"/></Dict></DictsList><Config>"
                              "<CfgParam No=\"1\" dictId=\"Состояния\" prefix=\"Щит: \"/></Config>"
                              "<ClientsList><Client id=\"3\" name=\"Сидоров\"/></ClientsList></GDB_Dictionaries>"));
  Load();
  ASSERT_EQ(d().LoadState, 1);
  const TmavArcPar p = Par("e:1");
  const auto row = Row(0, 1);
  // The parameter has a prefix but no mask, and the row's source is 0. The prefix is shown all the
  // same, so a missing mask means no condition, unlike a mask that does not match.
  EXPECT_EQ(storage.GetEventState_FromExternDictionary(&p, &row, 0), "Щит: Включён");
  EXPECT_EQ(storage.GetClientNameByClientID(3), "Сидоров");
}

// A long file's texts come back exactly in either encoding, wherever the reading splits it.
TEST_F(ExternDictsFiles, LongFileTextsComeBackExactlyInEitherEncoding) {
  const int entries = 20000;
  // In UTF-8 the Cyrillic letters and quotation marks take two bytes and the number sign three, so
  // over 20 000 entries block boundaries fall inside characters as well. The index in the text
  // makes every value unique, which exposes entries that were swapped or lost.
  const auto text = [](int i) { return "Состояние выключателя №" + std::to_string(i) + " «ёЁ» отключено"; };
  for (const char* encoding : {"UTF-8", "windows-1251"}) {
    std::string xml = std::string("<?xml version=\"1.0\" encoding=\"") + encoding +
                      "\"?>\n<GDB_Dictionaries><DictsList><Dict id=\"Длинный\">\n";
    for (int i = 0; i < entries; ++i) xml += "<param value=\"" + std::to_string(i) + "\" text=\"" + text(i) + "\"/>\n";
    xml += "</Dict></DictsList></GDB_Dictionaries>\n";
    Write(File("dicts.xml"), std::string(encoding) == "UTF-8" ? xml : mav::cp1251::FromUtf8(xml));
    TmavArcIBStorage fresh;
    fresh.checkForXmlModifications(dir.path().string(), true);
    const TmavArcExternDicts& loaded = fresh.externDicts();
    ASSERT_EQ(loaded.LoadState, 1) << encoding << ": " << loaded.LoadError;
    const auto& data = loaded.Dicts.at("Длинный").Data;
    ASSERT_EQ(data.size(), static_cast<size_t>(entries)) << encoding;
    int wrong = 0;
    // Mismatches are added up and checked once, so that a decoding fault gives one message and not
    // up to 20 000.
    for (const auto& [key, entry] : data) wrong += entry.Text1 != text(key);
    EXPECT_EQ(wrong, 0) << encoding;
  }
}

TEST_F(ExternDictsFiles, ExternalEntityIsNotExpanded) {
  Write(File("secret.txt"), "SECRET");
  Write(File("dicts.xml"), "<?xml version=\"1.0\"?><!DOCTYPE GDB_Dictionaries [<!ENTITY e SYSTEM \"file://" +
                               File("secret.txt") + "\">]><GDB_Dictionaries><ClientsList><Client id=\"2\" name=\"x\">&e;"
                               "</Client></ClientsList></GDB_Dictionaries>");
  Load();
  EXPECT_EQ(d().LoadState, 0);
  // The refusal covers the whole file: the client has an ordinary name attribute, yet it must not
  // be loaded without its content.
  EXPECT_TRUE(d().Clients.empty());
  EXPECT_NE(d().LoadError.find("dicts.xml"), std::string::npos);
}

// Elements nested Depth levels deep under the root, each of them a "DictsList".
std::string Nested(int depth) {
  // The root counts as the first level, so the loops start at 1 and Nested(17) writes 16 inner
  // elements, one level beyond the bound.
  std::string text = "<GDB_Dictionaries>";
  for (int i = 1; i < depth; ++i) text += "<DictsList>";
  for (int i = 1; i < depth; ++i) text += "</DictsList>";
  return text + "</GDB_Dictionaries>";
}

// A well-formed dictionary of at least the given size: one dictionary of many states.
std::string Padded(size_t bytes) {
  std::string text = "<GDB_Dictionaries><DictsList><Dict id=\"big\">";
  // The size is tested before each entry, so the text passes the requested size by less than one
  // entry, plus the closing tags. Asking for 64 MB and one byte is therefore sure to cross the
  // bound.
  for (int i = 0; text.size() < bytes; ++i)
    text += "<param value=\"" + std::to_string(i) + "\" text=\"Состояние выключателя " + std::to_string(i) + "\"/>";
  return text + "</Dict></DictsList></GDB_Dictionaries>";
}

// A file larger than any plant's (64 MB) or nested deeper than the format goes (16 levels) is
// refused at once, the file and the bound named on the log line; one within the bounds loads.
TEST_F(ExternDictsFiles, OversizedOrDeepFilesAreRefusedNamingTheBound) {
  struct Case {
    const char* what;
    const char* file;
    std::string text;
    int state;          // load state after the load
    const char* bound;  // in the failure's text; nullptr: no failure
  } cases[] = {
      {"over 64 MB", "dicts.xml", Padded((64u << 20) + 1), 0, "64 МБ"},
      {"40 000 levels", "dicts.xml", Nested(40000), 0, "16 уровней"},
      {"17 levels", "dicts.xml", Nested(17), 0, "16 уровней"},
      {"16 levels", "dicts.xml", Nested(16), 1, nullptr},
      {"addition of 17 levels", "customDicts.xml", Nested(17), 1, "16 уровней"},
  };
  for (const auto& c : cases) {
    // Every case gets its own directory and storage, so neither a main file nor an addition of one
    // case can affect the next.
    mavtest::TempDir caseDir;
    const std::string path = mav::JoinPath(caseDir.path().string(), c.file);
    // An addition is read only beside a main dictionary, so a good one is supplied. Its load state
    // must stay 1 while the failure names the addition.
    if (std::string(c.file) != "dicts.xml") Write(mav::JoinPath(caseDir.path().string(), "dicts.xml"), kDicts);
    Write(path, c.text);
    TmavArcIBStorage fresh;
    fresh.checkForXmlModifications(caseDir.path().string(), true);
    const TmavArcExternDicts& loaded = fresh.externDicts();
    EXPECT_EQ(loaded.LoadState, c.state) << c.what;
    if (!c.bound) {
      EXPECT_FALSE(loaded.LoadFailed) << c.what << ": " << loaded.LoadError;
      continue;
    }
    EXPECT_TRUE(loaded.LoadFailed) << c.what;
    // Searching backwards from position 0 can match only at the start, so this requires the
    // message to begin with the file's path. The next check looks for a second occurrence after
    // the first and must not find one.
    EXPECT_EQ(loaded.LoadError.rfind("Ошибка загрузки справочника " + path, 0), 0u) << loaded.LoadError;
    EXPECT_EQ(loaded.LoadError.find(path, loaded.LoadError.find(path) + 1), std::string::npos)
        << "the file named twice: " << loaded.LoadError;
    EXPECT_NE(loaded.LoadError.find(c.bound), std::string::npos) << c.what << ": " << loaded.LoadError;
  }
}

// A dictionary whose root element ends at byte End of the file, followed by Tail.
std::string RootEndingAt(size_t End, const std::string& Tail) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GDB_Dictionaries><ClientsList><Client id=\"1\" name=\"";
  const std::string close = "\"/></ClientsList></GDB_Dictionaries>";
  // The client's name is padded so that the root ends exactly at End. The fixed parts are 91 and
  // 36 bytes, which for End 65536 leaves 65409 filler characters. End must be at least 127, since
  // the subtraction is unsigned and would wrap.
  return head + std::string(End - head.size() - close.size(), 'x') + close + Tail;
}

// What follows the root element is judged alike wherever the reading's 64 KiB steps fall, the
// root's end among them: other elements, text and a comment, instruction or tag cut short are
// refused; blanks and whole comments and instructions are not.
TEST_F(ExternDictsFiles, WhatFollowsTheRootIsJudgedAlikeWhereverTheReadingSteps) {
  struct Case {
    const char* tail;
    bool loads;
  } cases[] = {
      {"<x/>", false},     {"junk", false},   {"<!-- cut", false},
      {"<?pi cut", false}, {"<", false},      {"</GDB_Dictionaries>", false},
      {"", true},          {"\r\n \t", true}, {"<!-- whole --><?pi whole?>\n", true},
  };
  for (const Case& c : cases) {
    // From the step falling inside the root's end tag to the step falling past the tail.
    for (int shift = -32; shift <= 20; ++shift) {
      // The root's end tag is 19 bytes long and the longest tail 27. A shift of 20 puts byte 65536
      // just ahead of the end tag, and -32 puts it past every tail, so the range crosses each
      // position between. The file is rewritten without moving its time, so the loop relies on
      // Load reading it anew each time.
      Write(File("dicts.xml"), RootEndingAt(static_cast<size_t>(65536 + shift), c.tail));
      Load();
      EXPECT_EQ(d().LoadState, c.loads ? 1 : 0)
          << "\"" << c.tail << "\" after a root ending " << shift << " bytes from the step: " << d().LoadError;
      EXPECT_EQ(d().Clients.count(1), c.loads ? 1u : 0u) << c.tail << " " << shift;
    }
  }
}

// A plant's dictionary of the given size: value dictionaries of ten states each, event parameters
// configured on them, the units of as many analog parameters and a client for every tenth.
std::string PlantDictionary(int dictionaries, int parameters) {
  std::ostringstream s;
  s << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GDB_Dictionaries ServerPath=\"\" Mode=\"1\">\n <DictsList>\n";
  for (int d = 0; d < dictionaries; ++d) {
    s << "  <Dict id=\"d" << d << "\" name=\"Состояния " << d << "\">\n";
    // Each dictionary gets the values 0 to 9, so the number of states a test expects is ten times
    // the number of dictionaries. The addition binds before the stream operator, so value 3 has
    // the colour "#100003".
    for (int v = 0; v < 10; ++v)
      s << "   <param value=\"" << v << "\" text=\"Состояние " << v << "\" color=\"#" << 100000 + v << "\"/>\n";
    s << "  </Dict>\n";
  }
  s << " </DictsList>\n <Config>\n";
  // Taking the remainder keeps each dictId within the dictionaries written above, so no parameter
  // is dropped for lack of one and the loaded count equals the argument.
  for (int p = 0; p < parameters; ++p)
    s << "  <CfgParam No=\"" << p << "\" dictId=\"d" << p % dictionaries << "\" prefix=\"Щит " << p % 100
      << ": \" alarmClass=\"A\"/>\n";
  s << " </Config>\n <AnalogsConfig>\n";
  for (int p = 0; p < parameters; ++p) s << "  <AParam No=\"" << p << "\" units=\"кВ\"/>\n";
  s << " </AnalogsConfig>\n <ClientsList>\n";
  // Ids go up in tens from 0, which gives a tenth of the parameters as clients when their number
  // is a multiple of ten; the expected count relies on that.
  for (int p = 0; p < parameters; p += 10) s << "  <Client id=\"" << p << "\" name=\"Оператор " << p << "\"/>\n";
  s << " </ClientsList>\n</GDB_Dictionaries>\n";
  return s.str();
}

// Reads one figure from the Linux process status, where a line looks like "VmRSS:   5120 kB". The
// colon in the prefix keeps a longer field name from matching, and stol skips the blanks and stops
// at the unit. A field that is not there gives -1.
long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  return -1;
}

// Run by the tests below as a process of its own: loads the dictionaries of MAV_DICTS_RUN_DIR and
// prints its resident memory before the load, its peak after it, what it loaded and why it failed.
TEST(ExternDictsRun, DISABLED_LoadAndTellMemory) {
  const char* dir = std::getenv("MAV_DICTS_RUN_DIR");
  // The DISABLED_ prefix keeps it out of ordinary runs; should someone run the disabled tests by
  // hand, the missing variable makes it skip.
  if (!dir) GTEST_SKIP();
  mav::test::EnsureApplication();
  TmavArcIBStorage storage;
  // Taken after the application and the storage exist, so that their memory counts as part of the
  // base and not of the load.
  const long before = StatusKb("VmRSS");
  storage.checkForXmlModifications(dir, true);
  // VmHWM is the highest resident size in the whole life of the process. That is why the load
  // needs a fresh process: an earlier test's peak would hide it.
  const long peak = StatusKb("VmHWM");
  const TmavArcExternDicts& d = storage.externDicts();
  size_t states = 0;
  for (const auto& [id, dict] : d.Dicts) states += dict.Data.size();
  // RunLoad scans this line with the same format, so the two must be changed together. The error
  // goes on a line of its own because its text may contain blanks.
  std::printf("loaded %d %zu %zu %zu %zu rss %ld peak %ld failed %d\nerror %s\n", d.LoadState, states, d.Params.size(),
              d.AParams.size(), d.Clients.size(), before, peak, d.LoadFailed ? 1 : 0, d.LoadError.c_str());
  std::fflush(stdout);
}

// What a load in a process of its own read, and the memory it took.
struct LoadRun {
  // The defaults look like a load that read nothing, and they are what remains when the child's
  // output cannot be parsed; RunLoad reports that case separately.
  int state = 0;
  size_t states = 0, params = 0, analogs = 0, clients = 0;
  //! Peak resident memory of the load above what the process held before it, in MB.
  double grownMb = 0;
  bool failed = false;
  std::string error;
};

// Loads the dictionaries of Dir in a process of its own (so that its peak memory is the load's).
LoadRun RunLoad(const std::string& Dir) {
  QProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("MAV_DICTS_RUN_DIR", QString::fromStdString(Dir));
  run.setProcessEnvironment(env);
  // The child's error output goes straight to this process's own, so only its standard output is
  // collected for parsing.
  run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // The link leads to the running executable, so the child is this same test program, limited by
  // the filter to the one disabled test.
  run.start(QString::fromStdString(fs::read_symlink("/proc/self/exe").string()),
            {"--gtest_also_run_disabled_tests", "--gtest_filter=ExternDictsRun.DISABLED_LoadAndTellMemory"});
  const bool ended = run.waitForFinished(mav::test::kEventWaitMs);
  if (!ended) {
    // A child that overran its time is killed and then waited for, so that it has ended before the
    // process object is destroyed.
    run.kill();
    run.waitForFinished(5000);
  }
  EXPECT_TRUE(ended) << "the load did not end within " << mav::test::kEventWaitMs << " ms";
  const std::string out = run.readAllStandardOutput().toStdString();
  LoadRun result;
  // The test framework prints its own lines around the report, so parsing starts at the report's
  // first word and not at the start of the output.
  const size_t at = out.find("loaded ");
  long rss = 0, peak = 0;
  int failed = 0;
  const bool parsed =
      at != std::string::npos &&
      std::sscanf(out.c_str() + at, "loaded %d %zu %zu %zu %zu rss %ld peak %ld failed %d", &result.state,
                  &result.states, &result.params, &result.analogs, &result.clients, &rss, &peak, &failed) == 8;
  EXPECT_TRUE(parsed) << out;
  // Both figures are in kilobytes, hence the division by 1024. The difference leaves out what the
  // process held before the load.
  result.grownMb = (peak - rss) / 1024.0;
  result.failed = failed != 0;
  // The search starts at the report, and 7 is the length of the line break plus "error ". The text
  // is cut at the next line break, which leaves an empty string when the load succeeded.
  if (const size_t error = out.find("\nerror ", at == std::string::npos ? 0 : at); error != std::string::npos)
    result.error = out.substr(error + 7, out.find('\n', error + 7) - (error + 7));
  return result;
}

// A large dictionary loads whole, and the load's memory stays within a few times the file's size.
TEST(ExternDictsMemory, LargeDictionaryTakesAFewTimesItsSize) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's own memory would be counted";
#endif
  mav::test::EnsureApplication();
  mavtest::TempDir dir;
  const int dictionaries = 20000, parameters = 100000;
  const std::string file = mav::JoinPath(dir.path().string(), "dicts.xml");
  Write(file, PlantDictionary(dictionaries, parameters));
  const double megabytes = static_cast<double>(fs::file_size(file)) / (1 << 20);

  // Loaded counts are checked before the memory, because a load that stopped early would pass the
  // memory bound without proving anything.
  const LoadRun run = RunLoad(dir.path().string());
  EXPECT_EQ(run.state, 1);
  EXPECT_EQ(run.states, static_cast<size_t>(dictionaries) * 10);
  EXPECT_EQ(run.params, static_cast<size_t>(parameters));
  EXPECT_EQ(run.analogs, static_cast<size_t>(parameters));
  EXPECT_EQ(run.clients, static_cast<size_t>(parameters / 10));
  std::printf("file %.1f MB, peak memory of the load %.1f MB (%.2f times)\n", megabytes, run.grownMb,
              run.grownMb / megabytes);
  EXPECT_LE(run.grownMb, 6 * megabytes) << "the file's size: " << megabytes << " MB";
}

// Elements of as many names as fit in the given size, under the root: "<n1/><n2/>...".
std::string DistinctNames(size_t bytes) {
  std::string text = "<GDB_Dictionaries>";
  for (int i = 1; text.size() < bytes; ++i) text += "<n" + std::to_string(i) + "/>";
  return text + "</GDB_Dictionaries>";
}

// A DTD that declares Declaration, over a dictionary of Params empty "param" entries.
std::string WithDeclaration(const std::string& Declaration, int Params) {
  std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE GDB_Dictionaries [" + Declaration +
                     "]>\n<GDB_Dictionaries><DictsList><Dict id=\"d\">";
  // The entries have no attributes of their own, so each would take a declared default. With a
  // default of 100 KiB and 8 000 entries that comes to about 780 MB from a file far below 1 MB.
  for (int i = 0; i < Params; ++i) text += "<param/>";
  return text + "</Dict></DictsList></GDB_Dictionaries>";
}

// However a file is made, its load takes a few times its size, and a refused one is named once:
// a DTD's declarations (an attribute default that every entry would take) are refused, names that
// are all different cost what one repeated does.
TEST(ExternDictsMemory, EveryFileTakesAFewTimesItsSize) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's own memory would be counted";
#endif
  mav::test::EnsureApplication();
  // The rows come in contrasts: declarations that must be refused, then a DTD holding only a
  // comment and an instruction, and one that merely names an outside file, both of which load.
  // That outside file is never created, so the load cannot depend on it.
  struct Case {
    const char* what;
    std::string text;
    bool loads;
    const char* reason;  // in the failure's text when it does not load
  } cases[] = {
      {"an attribute default of 100 KiB over 8 000 entries",
       WithDeclaration("<!ATTLIST param text CDATA \"" + std::string(100 << 10, 'x') + "\">", 8000), false, "DTD"},
      {"an element declaration", WithDeclaration("<!ELEMENT param EMPTY>", 10), false, "DTD"},
      {"a comment and an instruction in the DTD",
       WithDeclaration("<!-- <!ATTLIST param text CDATA 'x'> --><?pi x?>", 10), true, nullptr},
      {"an outside DTD, not read",
       "<!DOCTYPE GDB_Dictionaries SYSTEM \"dicts.dtd\"><GDB_Dictionaries><DictsList/></GDB_Dictionaries>", true,
       nullptr},
      {"16 MB of names all different", DistinctNames(16 << 20), true, nullptr},
      {"16 MB of one name",
       [] {
         // The same 16 MB as the row before, but with one repeated name, so the two printed ratios
         // show what distinct names cost.
         std::string text = "<GDB_Dictionaries>";
         while (text.size() < (16u << 20)) text += "<n1/>";
         return text + "</GDB_Dictionaries>";
       }(),
       true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mavtest::TempDir dir;
    const std::string file = mav::JoinPath(dir.path().string(), "dicts.xml");
    Write(file, c.text);
    const double megabytes = static_cast<double>(c.text.size()) / (1 << 20);
    const LoadRun run = RunLoad(dir.path().string());
    std::printf("%s: file %.2f MB, peak memory of the load %.1f MB (%.2f times)\n", c.what, megabytes, run.grownMb,
                run.grownMb / megabytes);
    // Beside a few times the file, what a process's first parse costs anyway.
    EXPECT_LE(run.grownMb, 6 * megabytes + 16);
    EXPECT_EQ(run.state, c.loads ? 1 : 0);
    EXPECT_EQ(run.failed, !c.loads) << run.error;
    // A file that loads has no reason text, and its null pointer must not reach the search below.
    if (c.loads) continue;
    EXPECT_NE(run.error.find(c.reason), std::string::npos) << run.error;
    const size_t named = run.error.find(file);
    EXPECT_NE(named, std::string::npos) << run.error;
    // Guards the second search: with the path not found at all, adding one to npos would wrap to 0
    // and start again from the beginning.
    if (named != std::string::npos) {
      EXPECT_EQ(run.error.find(file, named + 1), std::string::npos) << "the file named twice: " << run.error;
    }
  }
}

// On a real storage: read at opening, failures logged without failing the opening, lookups of
// the parameter book's parameters.
class ExternDictsStorage : public mav::test::TwoStoragesTest {
protected:
  // Dictionary files lie in the same directory that is passed to Open, so they have to be written
  // before the storage is opened to be read at opening.
  std::string File(const char* name) const { return mav::JoinPath(temp.Dir(), name); }
  int LoggedFailures() {
    // CONTAINING compares without regard to case and matches anywhere in the message, so every
    // logged line that mentions the file is counted, whatever its wording.
    return std::stoi(Scalar("SELECT COUNT(*) FROM \"mavLogMessages\" WHERE \"Message\" CONTAINING 'dicts.xml'"));
  }
};

TEST_F(ExternDictsStorage, IllFormedFileLeavesTheStorageOpenAndIsLoggedOnce) {
  Write(File("dicts.xml"), "<GDB_Dictionaries>");
  ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", ""));
  EXPECT_TRUE(storage.getConnected());
  EXPECT_EQ(storage.externDicts().LoadState, 0);
  EXPECT_EQ(LoggedFailures(), 1);
  // The failed file is still there and is tried again at a check, yet the count must stay at 1:
  // repeating the same failure must not fill the log.
  storage.checkForXmlModifications();
  EXPECT_EQ(LoggedFailures(), 1);
  // The storage works.
  EXPECT_NE(storage.getListTasks(), nullptr);
  Write(File("dicts.xml"), kDicts);
  storage.checkForXmlModifications();
  EXPECT_EQ(storage.externDicts().LoadState, 1);
}

TEST_F(ExternDictsStorage, LookupsThroughTheParameterBook) {
  Write(File("dicts.xml"), kDicts);
  ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", ""));
  ASSERT_EQ(storage.ExternDictsIsLoaded(), 2);
  TmavArcPar* breaker = storage.getListPar()->AddToStorage("Выключатель", "abc e:100051", 1, 0, 1, 0, false, "");
  TmavArcPar* plain = storage.getListPar()->AddToStorage("Насос", "e:15", 1, 0, 1, 0, false, "");
  ASSERT_NE(breaker, nullptr);
  ASSERT_NE(plain, nullptr);
  // This overload takes an identifier and finds the parameter in the book, so the parameters had
  // to be added first. The unknown identifier -77 is answered with false and not with an
  // exception.
  EXPECT_TRUE(storage.isAsutpEvent(breaker->Id, 0));
  EXPECT_FALSE(storage.isAsutpEvent(breaker->Id, 1));
  EXPECT_FALSE(storage.isAsutpEvent(plain->Id, 0));
  EXPECT_FALSE(storage.isAsutpEvent(-77, 0));
  EXPECT_EQ(storage.GetEventLongName_ASUTP(breaker), "Ячейка 2\\QF1");
  EXPECT_EQ(storage.GetEventLongName_ASUTP(plain), "Насос");
  // The source 0x10 meets the prefix mask of parameter 15, which gives "P: ". The client 0x8005 is
  // stored in the row as it is and loses its top bit only in the name lookup.
  const TmavArcEventDataRow row(0, plain->Id, 0, 0, 1, 0x10, TmavOPCQuality(0xC0), 0, 0x8005);
  EXPECT_EQ(storage.GetEventState_FromExternDictionary(plain, &row, 0), "P: Вкл");
  EXPECT_EQ(storage.GetClientNameByClientID(row.ClientId), "Иванов");
  // Opening again elsewhere reads that directory's dictionaries.
  storage.Close();
  mav::test::TempStorage second;
  ASSERT_TRUE(storage.Open("", second.Dir(), "", "", ""));
  // The second directory has no dictionary files, so 0 shows that those of the first were dropped
  // and not carried over.
  EXPECT_EQ(storage.ExternDictsIsLoaded(), 0);
  EXPECT_EQ(storage.externDicts().Directory, second.Dir());
}

}  // namespace
}  // namespace mavArc
