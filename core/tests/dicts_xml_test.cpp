// The typed access to the dictionary, task-module and users-dictionary documents.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <functional>

#include "catalogue/dicts.h"
#include "catalogue/taskmodule_xml.h"
#include "catalogue/users_dic.h"
#include "platform/cp1251.h"

namespace mavArc {
namespace {

// Feeds small XML texts through typed wrappers and checks how attributes turn into strings,
// numbers and booleans. Parse yields a document, a Get function such as GetGDB_Dictionaries wraps
// its root, and child accessors lead down to the getter under test. Text and list getters answer
// empty for what is absent, whereas integer getters raise mav::EConvertError, so the two kinds are
// tested apart. Loading from disk uses files in a temporary directory and reports failure as
// EXmlError. No document is shared between tests, so each can change its own freely.
std::shared_ptr<TXmlDocument> Parse(const std::string& text) { return ParseXmlDocument(text); }

// Leading blanks are skipped but a trailing one spoils the number: "  12" gives 12 and "12 " the
// default. A "$", "0x" or "x" prefix in either case switches to hexadecimal, after an optional
// sign, so "-$10" is -16. A prefix without digits, as in "0x", is no number, and 2147483648, one
// past the 32-bit maximum, falls back to the default instead of wrapping.
TEST(XmlStrToIntDef, FollowsTheLibraryConversion) {
  struct Case {
    const char* text;
    int expected;
  } cases[] = {{"12", 12},      {"  12", 12},  {"-7", -7},     {"+7", 7},        {"$1F", 31},  {"0x1f", 31},
               {"x10", 16},     {"X10", 16},   {"-$10", -16},  {"", -1},         {"12 ", -1},  {"1.5", -1},
               {"abc", -1},     {"0x", -1},    {"007", 7},     {"2147483647", 2147483647}, {"2147483648", -1}};
  // The default passed is -1, a result that no valid text in the table has, so a case expecting -1
  // can only mean that the conversion was refused.
  for (const auto& c : cases) EXPECT_EQ(XmlStrToIntDef(c.text, -1), c.expected) << c.text;
}

// Every boolean attribute reads true only for "true" in any letter case; absent is false.
TEST(DictsXml, BooleanRulePerAccessor) {
  struct Case {
    const char* text;  // nullptr: the attribute is absent
    bool expected;
  } cases[] = {{"true", true}, {"TRUE", true}, {"True", true}, {"1", false},
               {"yes", false}, {"", false},    {nullptr, false}, {" true", false}};
  for (const auto& c : cases) {
    // The equals sign is part of this shared tail, so a null text drops the attribute altogether,
    // while an empty text still writes hideUndefValue="". Both must read false, but they reach the
    // accessor in different ways.
    const std::string attr = c.text ? std::string("=\"") + c.text + "\"" : "";
    const std::string hide = c.text ? " hideUndefValue" + attr : "";
    const std::string diag = c.text ? " isDiagnostic" + attr : "";
    auto root = Dicts::GetGDB_Dictionaries(
        Parse("<GDB_Dictionaries><DictsList><Dict id=\"d\"" + hide + "><param value=\"1\"" + diag +
              "/></Dict></DictsList></GDB_Dictionaries>"));
    auto dict = root.Get_DictsList().Get_Dict(0);
    EXPECT_EQ(dict.Get_HideUndefValue(), c.expected) << (c.text ? c.text : "(absent)");
    EXPECT_EQ(dict.Get_Param(0).Get_IsDiagnostic(), c.expected) << (c.text ? c.text : "(absent)");
  }
}

// Integer attributes: present and numeric read their value; absent or other text raise.
TEST(DictsXml, IntegerAttributesRaiseWhenAbsentOrNotNumbers) {
  // Good and bad values sit side by side in the same lists, so one failing element must not
  // disturb its neighbours. "02x" begins with digits yet must raise, which shows that the whole
  // text has to be a number and not just its start.
  const auto doc = Parse(
      "<GDB_Dictionaries Mode=\"2\"><Connections><Conn ID=\"5\"/><Conn/><Conn ID=\"x\"/></Connections>"
      "<ASUTP_Objects StartNum=\"100000\" ObjectSize=\"\"><ObjectItems><Item Num=\"3\"/><Item/></ObjectItems>"
      "<ObjectsList><GLB No=\"2\" ConnID=\"5\"/><GLB No=\"02x\"/></ObjectsList></ASUTP_Objects>"
      "<ClientsList><Client id=\"-4\"/><Client id=\"\"/></ClientsList></GDB_Dictionaries>");
  const auto root = Dicts::GetGDB_Dictionaries(doc);
  struct Case {
    const char* what;
    // The getter is wrapped in a callable so that it runs inside EXPECT_THROW and not while the
    // table is being built, where the exception would end the test. The long long result lets
    // getters of different integer widths share one table.
    std::function<long long()> read;
    bool raises;
    // Read only for cases that do not raise; the 0 in the raising rows has no meaning.
    long long expected;
  } cases[] = {
      {"Mode", [&] { return root.Get_Mode(); }, false, 2},
      {"Conn 0 ID", [&] { return root.Get_Connections().Get_Conn(0).Get_ID(); }, false, 5},
      {"Conn 1 ID absent", [&] { return root.Get_Connections().Get_Conn(1).Get_ID(); }, true, 0},
      {"Conn 2 ID text", [&] { return root.Get_Connections().Get_Conn(2).Get_ID(); }, true, 0},
      {"StartNum", [&] { return root.Get_ASUTP_Objects().Get_StartNum(); }, false, 100000},
      {"ObjectSize empty", [&] { return root.Get_ASUTP_Objects().Get_ObjectSize(); }, true, 0},
      {"Item 0 Num", [&] { return root.Get_ASUTP_Objects().Get_ObjectItems().Get_Item(0).Get_Num(); }, false, 3},
      {"Item 1 Num absent", [&] { return root.Get_ASUTP_Objects().Get_ObjectItems().Get_Item(1).Get_Num(); }, true, 0},
      {"GLB 0 ConnID", [&] { return root.Get_ASUTP_Objects().Get_ObjectsList().Get_GLB(0).Get_ConnID(); }, false, 5},
      {"GLB 1 No text", [&] { return root.Get_ASUTP_Objects().Get_ObjectsList().Get_GLB(1).Get_No(); }, true, 0},
      {"GLB 1 ConnID absent", [&] { return root.Get_ASUTP_Objects().Get_ObjectsList().Get_GLB(1).Get_ConnID(); }, true, 0},
      {"Client 0 id", [&] { return root.Get_ClientsList().Get_Client(0).Get_Id(); }, false, -4},
      {"Client 1 id empty", [&] { return root.Get_ClientsList().Get_Client(1).Get_Id(); }, true, 0},
  };
  for (const auto& c : cases) {
    if (c.raises)
      EXPECT_THROW(c.read(), mav::EConvertError) << c.what;
    else
      EXPECT_EQ(c.read(), c.expected) << c.what;
  }
}

// Absent elements read as empty lists and absent text attributes as "", and nothing is created.
TEST(DictsXml, AbsentElementsAndTextsReadEmpty) {
  const auto doc = Parse("<GDB_Dictionaries/>");
  const auto root = Dicts::GetGDB_Dictionaries(doc);
  EXPECT_EQ(root.Get_ServerPath(), "");
  EXPECT_EQ(root.Get_GlobalPrefix(), "");
  EXPECT_THROW(root.Get_Mode(), mav::EConvertError);
  EXPECT_EQ(root.Get_DictsList().Count(), 0);
  EXPECT_EQ(root.Get_Connections().Count(), 0);
  EXPECT_EQ(root.Get_Config().Count(), 0);
  EXPECT_EQ(root.Get_AnalogsConfig().Count(), 0);
  EXPECT_EQ(root.Get_ClientsList().Count(), 0);
  // A wrapper for an absent element can still be called: its lists are empty and its integers
  // raise, just as with an element that is present but lacks the attribute.
  const auto asutp = root.Get_ASUTP_Objects();
  EXPECT_FALSE(asutp.HasChildNodes());
  EXPECT_EQ(asutp.Get_ObjectItems().Count(), 0);
  EXPECT_EQ(asutp.Get_ObjectsList().Count(), 0);
  EXPECT_THROW(asutp.Get_StartNum(), mav::EConvertError);
  // Only indexing fails on an absent list, with an exception of its own type, so callers go by
  // Count before they fetch an element.
  EXPECT_THROW(root.Get_DictsList().Get_Dict(0), mav::EListError);
  // This has to follow the getters above. The count of one, the root alone, proves that reading
  // did not add the missing elements to the document.
  EXPECT_EQ(doc->ElementCount(), 1u);
  EXPECT_FALSE(root.HasAttribute("Mode"));
}

// Text attributes of every accessor, present and absent.
TEST(DictsXml, TextAttributesPerAccessor) {
  const auto doc = Parse(
      "<GDB_Dictionaries ServerPath=\"/srv\" GlobalPrefix=\"G\">"
      "<DictsList><x/><Dict id=\"1\" type=\"t\" name=\"n\" inheritsFrom=\"i\" ref=\"r\" defaultColor=\"c\""
      " pattern=\"p\"><param bit=\"3\" text_1=\"a\" text_0=\"b\" color_1=\"c1\" color_0=\"c0\"/>"
      "<param value=\"2\" text=\"t\" color=\"k\"/></Dict><Dict/></DictsList>"
      "<Connections><Conn ID=\"1\" Subst=\"S\" DispName=\"D\" U=\"110\"/></Connections>"
      "<ASUTP_Objects><ObjectItems><Item Num=\"1\" dictId=\"d\" suffix=\"s\"/></ObjectItems>"
      "<ObjectsList><GLB No=\"1\" ConnID=\"1\" SubGroup=\"g\" Name=\"N\" alarmClass=\"A\"/></ObjectsList></ASUTP_Objects>"
      "<Config><CfgParam No=\"007\" dictId=\"1\" prefix=\"P\" prefix_mask=\"$10\" alarmClass=\"B\"/></Config>"
      "<AnalogsConfig><AParam No=\"0012\" units=\"кВ\"/></AnalogsConfig>"
      "<ClientsList><Client id=\"1\" name=\"Иванов\"/></ClientsList></GDB_Dictionaries>");
  const auto root = Dicts::GetGDB_Dictionaries(doc);
  // The x element ahead of the first Dict is not counted, so index 0 is the dictionary with id "1"
  // and index 1 the bare one, which supplies the absent-attribute cases.
  const auto d0 = root.Get_DictsList().Get_Dict(0), d1 = root.Get_DictsList().Get_Dict(1);
  const auto p0 = d0.Get_Param(0), p1 = d0.Get_Param(1);
  const auto conn = root.Get_Connections().Get_Conn(0);
  const auto item = root.Get_ASUTP_Objects().Get_ObjectItems().Get_Item(0);
  const auto glb = root.Get_ASUTP_Objects().Get_ObjectsList().Get_GLB(0);
  const auto cfg = root.Get_Config().Get_CfgParam(0);
  const auto ap = root.Get_AnalogsConfig().Get_AParam(0);
  const auto client = root.Get_ClientsList().Get_Client(0);
  struct Case {
    // The getters run while the table is built and their results are kept as strings. The numbers
    // of Config and AnalogsConfig entries are text here, so "007" and "0012" keep their leading
    // zeros, unlike the No of a GLB, which is read as an integer.
    std::string got, expected;
  } cases[] = {
      {root.Get_ServerPath(), "/srv"}, {root.Get_GlobalPrefix(), "G"},
      {d0.Get_Id(), "1"}, {d0.Get_Type_(), "t"}, {d0.Get_Name(), "n"}, {d0.Get_InheritsFrom(), "i"},
      {d0.Get_Ref(), "r"}, {d0.Get_DefaultColor(), "c"}, {d0.Get_Pattern(), "p"},
      {d1.Get_Id(), ""}, {d1.Get_Pattern(), ""}, {d1.Get_DefaultColor(), ""},
      {p0.Get_Bit(), "3"}, {p0.Get_Text_1(), "a"}, {p0.Get_Text_0(), "b"}, {p0.Get_Color_1(), "c1"},
      {p0.Get_Color_0(), "c0"}, {p0.Get_Value(), ""}, {p0.Get_Text(), ""}, {p0.Get_Color(), ""},
      {p1.Get_Value(), "2"}, {p1.Get_Text(), "t"}, {p1.Get_Color(), "k"}, {p1.Get_Bit(), ""},
      {conn.Get_Subst(), "S"}, {conn.Get_DispName(), "D"}, {conn.Get_U(), "110"},
      {item.Get_DictId(), "d"}, {item.Get_Suffix(), "s"},
      {glb.Get_SubGroup(), "g"}, {glb.Get_Name(), "N"}, {glb.Get_AlarmClass(), "A"},
      {cfg.Get_No(), "007"}, {cfg.Get_DictId(), "1"}, {cfg.Get_Prefix(), "P"}, {cfg.Get_Prefix_mask(), "$10"},
      {cfg.Get_AlarmClass(), "B"}, {ap.Get_No(), "0012"}, {ap.Get_Units(), "кВ"}, {client.Get_Name(), "Иванов"},
  };
  // The index in the message counts from zero in reading order, not by table line: case 9, for
  // instance, is the id of the bare second dictionary.
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
  // Items count only the children with the list's tag.
  EXPECT_EQ(root.Get_DictsList().Count(), 2);
  // A dictionary is itself the list of its param children, so Count on it gives the number of
  // entries.
  EXPECT_EQ(d0.Count(), 2);
}

TEST(DictsXml, SettersChangeTheDocumentInMemory) {
  auto root = Dicts::NewGDB_Dictionaries();
  root.Set_Mode(3);
  root.Set_ServerPath("/x");
  EXPECT_EQ(root.Get_Mode(), 3);
  EXPECT_EQ(root.Get_ServerPath(), "/x");
  // The list wrapper is laid over a node appended by hand. Later reads go through root again,
  // which shows that both wrappers work on the same document and that no setter keeps a private
  // copy.
  Dicts::TXMLDictsList list(root.AppendChild("DictsList"));
  auto d = list.Add();
  d.Set_Id("7");
  d.Set_HideUndefValue(true);
  // Inserting at 0 moves the dictionary added earlier to index 1, so the ids read back as "6" and
  // then "7".
  list.Insert(0).Set_Id("6");
  EXPECT_EQ(root.Get_DictsList().Count(), 2);
  EXPECT_EQ(root.Get_DictsList().Get_Dict(0).Get_Id(), "6");
  EXPECT_EQ(root.Get_DictsList().Get_Dict(1).Get_Id(), "7");
  EXPECT_TRUE(root.Get_DictsList().Get_Dict(1).Get_HideUndefValue());
  // An absent element takes no values.
  auto absent = root.Get_Config();
  // Add on the absent Config still returns something that accepts Set_No without raising, yet the
  // value goes nowhere: the count stays 0. To store entries the element must first be appended, as
  // was done for DictsList above.
  absent.Add().Set_No("1");
  EXPECT_EQ(root.Get_Config().Count(), 0);
}

// A path without a file, a closing tag that does not match and a file of zero bytes all end in the
// same exception type, so a caller needs one handler for them.
TEST(DictsXml, LoadingRaisesForMissingAndIllFormedFiles) {
  QTemporaryDir dir;
  const std::string missing = dir.filePath("none.xml").toStdString();
  EXPECT_THROW(Dicts::LoadGDB_Dictionaries(missing), EXmlError);
  const std::string bad = dir.filePath("bad.xml").toStdString();
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the load opens it. A named stream would need an explicit close here.
  std::ofstream(bad) << "<GDB_Dictionaries><DictsList></GDB_Dictionaries>";
  EXPECT_THROW(Dicts::LoadGDB_Dictionaries(bad), EXmlError);
  const std::string empty = dir.filePath("empty.xml").toStdString();
  std::ofstream(empty) << "";
  EXPECT_THROW(Dicts::LoadGDB_Dictionaries(empty), EXmlError);
}

TEST(DictsXml, Windows1251FileIsDecoded) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("dicts.xml").toStdString();
  // The literals are UTF-8 and are converted to the declared encoding before writing; binary mode
  // keeps those bytes untouched. The getters are then compared with UTF-8 literals, so decoding
  // has to cover attribute values at both the root and the param level.
  std::ofstream(path, std::ios::binary) << mav::cp1251::FromUtf8(
      "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<GDB_Dictionaries ServerPath=\"Сервер\">"
      "<DictsList><Dict id=\"1\"><param value=\"1\" text=\"Включено\"/></Dict></DictsList></GDB_Dictionaries>");
  const auto root = Dicts::LoadGDB_Dictionaries(path);
  EXPECT_EQ(root.Get_ServerPath(), "Сервер");
  EXPECT_EQ(root.Get_DictsList().Get_Dict(0).Get_Param(0).Get_Text(), "Включено");
}

TEST(DictsXml, Utf8FileWithDeclarationAndBom) {
  const auto root = Dicts::GetGDB_Dictionaries(
      Parse("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><GDB_Dictionaries GlobalPrefix=\"Ж\"/>"));
  EXPECT_EQ(root.Get_GlobalPrefix(), "Ж");
}

// Declarations of a DTD are refused: no external entity is fetched, no entity expands.
TEST(DictsXml, EntitiesAreNotExpanded) {
  QTemporaryDir dir;
  const std::string secret = dir.filePath("secret.txt").toStdString();
  std::ofstream(secret) << "SECRET";
  // The entity points at a file that exists, so the refusal cannot be put down to a target that
  // could not be found.
  const std::string external = "<?xml version=\"1.0\"?><!DOCTYPE GDB_Dictionaries [<!ENTITY e SYSTEM \"file://" +
                               secret + "\">]><GDB_Dictionaries><ClientsList><Client id=\"1\">&e;</Client>"
                               "</ClientsList></GDB_Dictionaries>";
  EXPECT_THROW(Parse(external), EXmlError);
  // Each level repeats the one before ten times: a is 10 characters, b 100, c 1 000 and d 10 000,
  // so the attribute would grow to 40 000. The parse has to fail before any getter could ask for
  // it.
  const std::string bomb =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
      "<GDB_Dictionaries ServerPath=\"&d;&d;&d;&d;\"/>";
  EXPECT_THROW(Parse(bomb), EXmlError);
  // A DOCTYPE that declares nothing is harmless.
  EXPECT_EQ(Dicts::GetGDB_Dictionaries(Parse("<!DOCTYPE GDB_Dictionaries><GDB_Dictionaries Mode=\"1\"/>")).Get_Mode(), 1);
}

TEST(TaskmoduleXml, ReadsCodesAndAbsentNodes) {
  // The attribute is spelled "verion" in the document and in the accessor alike; correcting only
  // one of them would make Get_Verion raise.
  const auto root = Taskmodulexml::Gettaskmodule(Parse(
      "<taskmodule verion=\"3\"><resultsDic><item Name=\"OK\" Code=\"0\" Arg=\"a\" Comment=\"Норма\"/>"
      "<other/><item Name=\"E\" Code=\"-5\"/><item Code=\"q\"/><item/></resultsDic></taskmodule>"));
  EXPECT_EQ(root.Get_Verion(), 3);
  const auto list = root.Get_ResultsDic();
  // Four items, since the other element between them is skipped. The assertion stops the test here
  // on a wrong count, because the indexed reads below depend on it.
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Get_Item(0).Get_Name(), "OK");
  EXPECT_EQ(list.Get_Item(0).Get_Comment(), "Норма");
  EXPECT_EQ(list.Get_Item(0).Get_Arg(), "a");
  EXPECT_EQ(list.Get_Item(1).Get_Code(), -5);
  EXPECT_EQ(list.Get_Item(1).Get_Arg(), "");
  EXPECT_THROW(list.Get_Item(2).Get_Code(), mav::EConvertError);
  EXPECT_THROW(list.Get_Item(3).Get_Code(), mav::EConvertError);
  const auto bare = Taskmodulexml::Gettaskmodule(Parse("<taskmodule/>"));
  EXPECT_EQ(bare.Get_ResultsDic().Count(), 0);
  EXPECT_THROW(bare.Get_Verion(), mav::EConvertError);
  auto made = Taskmodulexml::Newtaskmodule();
  made.Set_Verion(1);
  EXPECT_EQ(made.Get_Verion(), 1);
}

TEST(UsersDicXml, PairsCountOnlyUserPairs) {
  // Ids such as "0A0B" stay text. The Other element does not take an index although it has an Id,
  // so index 1 is the empty UserPairs and its Id reads as "".
  const auto root = Uusersdic::GetUsersDic(
      Parse("<UsersDic><UserPairs Id=\"0A0B\" Name=\"FF\"/><Other Id=\"1\"/><UserPairs/></UsersDic>"));
  ASSERT_EQ(root.Count(), 2);
  EXPECT_EQ(root.Get_UserPairs(0).Get_Id(), "0A0B");
  EXPECT_EQ(root.Get_UserPairs(0).Get_Name(), "FF");
  EXPECT_EQ(root.Get_UserPairs(1).Get_Id(), "");
  EXPECT_EQ(Uusersdic::GetUsersDic(Parse("<UsersDic><Other/></UsersDic>")).Count(), 0);
  EXPECT_EQ(Uusersdic::NewUsersDic().Count(), 0);
}

}  // namespace
}  // namespace mavArc
