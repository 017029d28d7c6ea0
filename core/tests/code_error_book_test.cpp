/*
 * Checks the book of error codes, which fills itself from an XML task file named by a registry
 * setting or, when there is no such file, from the table of an open storage. Either way the rows
 * end up ascending by code, which the lookup by code relies on. A load that fails is not raised:
 * its message goes to the storage's LastErrorMessage and NeedsLoad stays set, so the next
 * getListCodeError tries again. After a good load the book is kept until Reload or an event asks
 * for a new one.
 */
#include "catalogue/code_error_book.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalogue_fixture.h"
#include "event_loop.h"
#include "platform/cp1251.h"
#include "platform/registry.h"
#include "registry_fixture.h"
#include "storage/ib_storage.h"

using namespace mavArc;

namespace {

// TaskModuleFileName builds its path from this value, so a test has to set it before the book is
// first loaded.
void SetTaskDir(const std::string& dir) {
  mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, "SoftWare\\MAV\\TelvarCfg\\Root", true)
      ->WriteString("TaskDir", dir);
}

// Only the items vary between tests. The attribute of the root element does not affect reading:
// other documents here leave it out or give it another value and load the same way.
std::string Document(const std::string& items) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<taskmodule verion=\"1\"><resultsDic>" + items +
         "</resultsDic></taskmodule>\n";
}

// Takes the codes in the book's own order, so comparing the result checks the sorting as well as
// the contents.
std::vector<int> Codes(const TmavArcListCodeError* book) {
  std::vector<int> codes;
  for (int i = 0; i < book->getCount(); ++i) codes.push_back(book->Get(i)->Cod);
  return codes;
}

// A task directory of its own in a registry of its own.
class TaskFile {
public:
  // dir is already constructed when this body runs, although it is declared last: members are
  // initialised before the constructor body.
  TaskFile() { SetTaskDir(dir.path().string()); }
  std::string Path() const { return dir / mavArcTaskModuleFile; }
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the book can read it. Truncation drops whatever an earlier case wrote.
  void Write(const std::string& bytes) const { std::ofstream(Path(), std::ios::binary | std::ios::trunc) << bytes; }
  void Remove() const { std::filesystem::remove(Path()); }

  mavtest::TempDir dir;
};

// No test of this fixture opens the storage, so the rows can come only from the task file.
class CodeErrorFileTest : public mavtest::RegistryTest {
protected:
  void SetUp() override { mav::test::EnsureApplication(); }
  TmavArcIBStorage storage;
};

// Codes in file order: blanks, sign and "$" hexadecimal are numbers; only "item" children count.
const std::string Mixed = Document(
    R"(<item Code="100" Name="Overflow" Arg="a" Comment="Переполнение"/>)"
    R"(<item Code="-1" Name="Neg" Arg="" Comment="c-1"/>)"
    R"(<!-- a comment --><other Code="5"/>)"
    R"(<item Code="0" Name="Ok" Arg="b" Comment="Норма"/>)"
    R"(<item Code=" -20" Name="Far" Arg="c" Comment="c-20"/>)"
    R"(<item Code="$10" Name="Hex" Arg="d" Comment="c16"/>)"
    R"(<item Code="7"/>)");

}  // namespace

TEST_F(CodeErrorFileTest, ReadsTheTaskFileWithTheStorageClosed) {
  TaskFile file;
  file.Write(Mixed);
  ASSERT_FALSE(storage.getConnected());
  TmavArcListCodeError* book = storage.getListCodeError();
  EXPECT_EQ(book->EventName, "mavMODIFIED_CodeError");
  // Six of the seven elements count, since "other" is skipped. " -20" loses its blank and "$10" is
  // read as hexadecimal 16, and the file order gives way to ascending codes.
  EXPECT_EQ(Codes(book), (std::vector<int>{-20, -1, 0, 7, 16, 100}));
  EXPECT_TRUE(storage.LastErrorMessage.empty()) << storage.LastErrorMessage;
  EXPECT_FALSE(book->NeedsLoad);
  EXPECT_FALSE(book->Modified);

  const TmavArcCodeError* overflow = book->GetCodeErrorOverCod(100);
  ASSERT_NE(overflow, nullptr);
  EXPECT_EQ(overflow->Name, "Overflow");
  EXPECT_EQ(overflow->Arg, "a");
  EXPECT_EQ(overflow->Comment, "Переполнение");
  // Absent texts read empty.
  const TmavArcCodeError* bare = book->GetCodeErrorOverCod(7);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->Name, "");
  EXPECT_EQ(bare->Arg, "");
  EXPECT_EQ(bare->Comment, "");

  struct Case {
    int code;
    bool found;
    int index;  // position found, or where the code would go
  };
  // The codes are -20, -1, 0, 7, 16, 100. A missing code reports its insertion place: 8 belongs
  // between 7 at 3 and 16 at 4, so index is 4, and 101 gives 6, one past the last row.
  const Case cases[] = {
      {-30, false, 0}, {-20, true, 0}, {-5, false, 1}, {-1, true, 1}, {0, true, 2},
      {3, false, 3},   {8, false, 4},  {16, true, 4},  {100, true, 5}, {101, false, 6},
  };
  for (const auto& c : cases) {
    int index = -1;
    const TmavArcCodeError* item = book->GetCodeErrorOverCod(c.code, index);
    EXPECT_EQ(item != nullptr, c.found) << c.code;
    EXPECT_EQ(index, c.index) << c.code;
    if (item) {
      EXPECT_EQ(item->Cod, c.code);
    }
  }
}

TEST_F(CodeErrorFileTest, FileWithoutItemsGivesAnEmptyBook) {
  TaskFile file;
  // The last document has an "entry" in the right place and an "item" outside resultsDic. Neither
  // is a code, and their absence from the book is not an error.
  const char* documents[] = {
      "<taskmodule/>",
      "<taskmodule verion=\"2\"><resultsDic/></taskmodule>",
      "<taskmodule><resultsDic><entry Code=\"1\"/></resultsDic><item Code=\"2\"/></taskmodule>",
  };
  for (const char* document : documents) {
    file.Write(document);
    TmavArcListCodeError* book = storage.getListCodeError();
    // After the first pass the book is already loaded and would not look at the new file by
    // itself.
    book->Reload();
    EXPECT_EQ(book->getCount(), 0) << document;
    EXPECT_FALSE(book->NeedsLoad) << document;
    EXPECT_TRUE(storage.LastErrorMessage.empty()) << document << ": " << storage.LastErrorMessage;
  }
}

TEST_F(CodeErrorFileTest, DecodesAWindows1251File) {
  TaskFile file;
  // The declaration is plain ASCII and reads the same in both encodings, so only the body is
  // converted. The reader must follow the declared encoding to get the Russian texts back as
  // UTF-8.
  file.Write("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>" +
             mav::cp1251::FromUtf8("<taskmodule><resultsDic><item Code=\"3\" Name=\"Связь\" Arg=\"№ канала\" "
                                   "Comment=\"Нет связи с контроллером\"/></resultsDic></taskmodule>"));
  TmavArcListCodeError* book = storage.getListCodeError();
  ASSERT_EQ(book->getCount(), 1) << storage.LastErrorMessage;
  EXPECT_EQ(book->Get(0)->Name, "Связь");
  EXPECT_EQ(book->Get(0)->Arg, "№ канала");
  EXPECT_EQ(book->Get(0)->Comment, "Нет связи с контроллером");
}

TEST_F(CodeErrorFileTest, UnreadableFileIsReportedKeptSortedAndReadAgain) {
  TaskFile file;
  // The secret lies in a directory of its own, and only the external entity case refers to it. Its
  // text must not turn up in the error message.
  mavtest::TempDir secretDir;
  const std::string secret = secretDir / "secret.txt";
  std::ofstream(secret) << "SECRET-TEXT";
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<int> kept;
  };
  // Reading stops at the first bad item, counted from the end of the file. In "code absent" the
  // items 1 and 3 are taken, the one without a code stops the load, and 5 is never reached, which
  // leaves {1, 3}.
  const Case cases[] = {
      {"empty", "", {}},
      {"ill-formed", "<taskmodule><resultsDic><item Code=\"1\"></resultsDic></taskmodule>", {}},
      {"another root", "<resultsDic><item Code=\"1\"/></resultsDic>", {}},
      {"external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE taskmodule [<!ENTITY ext SYSTEM \"file://" + secret +
           "\">]><taskmodule><resultsDic><item Code=\"1\" Comment=\"&ext;\"/></resultsDic></taskmodule>",
       {}},
      {"entity expansion",
       "<!DOCTYPE taskmodule [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
       "<taskmodule><resultsDic><item Code=\"1\" Comment=\"&b;\"/></resultsDic></taskmodule>",
       {}},
      // Items are read last first: those after the bad one are kept.
      {"code not a number",
       Document(R"(<item Code="abc"/><item Code="9"/><item Code="-4"/>)"), {-4, 9}},
      {"code absent", Document(R"(<item Code="5"/><item Name="x"/><item Code="3"/><item Code="1"/>)"), {1, 3}},
      {"code with trailing text", Document(R"(<item Code="12x"/>)"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    file.Write(c.bytes);
    // Cleared before the load, so that a message found afterwards belongs to this case and not to
    // the one before.
    storage.LastErrorMessage.clear();
    // As the book's event does: the next use loads again.
    storage.getListCodeError()->DoModified();
    TmavArcListCodeError* book = nullptr;
    // The caller still gets a usable book. The failure shows only in LastErrorMessage, which names
    // the file.
    ASSERT_NO_THROW(book = storage.getListCodeError());
    EXPECT_NE(storage.LastErrorMessage.find(file.Path()), std::string::npos) << storage.LastErrorMessage;
    EXPECT_EQ(storage.LastErrorMessage.find("SECRET-TEXT"), std::string::npos);
    EXPECT_EQ(Codes(book), c.kept);
    // Even a partly filled book must be sorted, because a lookup by code depends on the order.
    EXPECT_TRUE(book->getSorted());
    EXPECT_TRUE(book->NeedsLoad);
    // The next use tries the file again.
    file.Write(Mixed);
    storage.LastErrorMessage.clear();
    // No Reload is needed here: NeedsLoad was left set by the failure, so asking for the book is
    // enough to read the repaired file.
    EXPECT_EQ(storage.getListCodeError()->getCount(), 6);
    EXPECT_TRUE(storage.LastErrorMessage.empty()) << storage.LastErrorMessage;
    EXPECT_FALSE(book->NeedsLoad);
  }
}

TEST_F(CodeErrorFileTest, FileWithoutReadPermissionIsReported) {
  // Permission bits do not stop root from reading, so the failure this test needs would not
  // happen.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TaskFile file;
  file.Write(Mixed);
  std::filesystem::permissions(file.Path(), std::filesystem::perms::none);
  TmavArcListCodeError* book = nullptr;
  ASSERT_NO_THROW(book = storage.getListCodeError());
  EXPECT_EQ(book->getCount(), 0);
  EXPECT_NE(storage.LastErrorMessage.find(file.Path()), std::string::npos);
  // With the rights restored, the next request for the book loads it, as after any other failed
  // read.
  std::filesystem::permissions(file.Path(), std::filesystem::perms::owner_all);
  EXPECT_EQ(storage.getListCodeError()->getCount(), 6);
}

TEST_F(CodeErrorFileTest, NoTaskDirectoryMeansNoFile) {
  // A setting that was never written and one that is empty both give an empty name, which means
  // that there is no file.
  EXPECT_EQ(TmavArcListCodeError::TaskModuleFileName(), "");
  SetTaskDir("");
  EXPECT_EQ(TmavArcListCodeError::TaskModuleFileName(), "");
  // With the storage closed and no file the book is empty, and nothing failed.
  TmavArcListCodeError* book = storage.getListCodeError();
  EXPECT_EQ(book->getCount(), 0);
  EXPECT_FALSE(book->NeedsLoad);
  EXPECT_TRUE(storage.LastErrorMessage.empty());
  // The directory already ends in a slash, and the name is joined to it without a second one.
  SetTaskDir("/opt/complex/task/");
  EXPECT_EQ(TmavArcListCodeError::TaskModuleFileName(), "/opt/complex/task/taskmoduleMAV.xml");
}

TEST(CodeErrorBook, NullStorageIsRefused) {
  try {
    TmavArcListCodeError book(nullptr);
    FAIL() << "no exception";
  } catch (const mav::Exception& e) {
    EXPECT_STREQ(e.what(), "Storage не должно быть NULL");
  }
}

namespace {

class CodeErrorStorageTest : public mav::test::TwoStoragesTest {
protected:
  // The base set-up runs first because the rows go into the temporary storage it provides. They
  // are in the table before a test opens the storages, so the first load finds them.
  void SetUp() override {
    TwoStoragesTest::SetUp();
    // The rows go in out of order, and some have a NULL Arg or lack columns, to show that the book
    // sorts them and reads NULL as empty text.
    temp.Execute(
        "INSERT INTO \"mav$CodeError\" (\"Cod\", \"Name\", \"Arg\", \"Comment\") VALUES (5, 'Five', 'a', 'Пять');\n"
        "INSERT INTO \"mav$CodeError\" (\"Cod\", \"Name\", \"Arg\", \"Comment\") VALUES (-3, 'MinusThree', NULL, "
        "'Минус три');\n"
        "INSERT INTO \"mav$CodeError\" (\"Cod\", \"Name\") VALUES (1000, 'Thousand');\n"
        "INSERT INTO \"mav$CodeError\" (\"Cod\", \"Name\") VALUES (-100, 'MinusHundred');\n");
  }
};

}  // namespace

TEST_F(CodeErrorStorageTest, ReadsTheStorageWithoutATaskFile) {
  ASSERT_TRUE(OpenBoth());
  TmavArcListCodeError* book = storage.getListCodeError();
  EXPECT_EQ(Codes(book), (std::vector<int>{-100, -3, 5, 1000}));
  EXPECT_EQ(book->GetCodeErrorOverCod(-3)->Comment, "Минус три");
  EXPECT_EQ(book->GetCodeErrorOverCod(-3)->Arg, "");
  EXPECT_EQ(book->GetCodeErrorOverCod(5)->Name, "Five");
  int index = -1;
  EXPECT_EQ(book->GetCodeErrorOverCod(0, index), nullptr);
  EXPECT_EQ(index, 2);

  // A change made elsewhere reaches the book through its event.
  temp.Execute("INSERT INTO \"mav$CodeError\" (\"Cod\", \"Name\") VALUES (0, 'Zero')");
  // The book is asked for again on each try, since it is this call that reloads a book the event
  // has marked. The count goes from 4 to 5 once the event has arrived.
  ASSERT_TRUE(mav::test::WaitFor([&] { return storage.getListCodeError()->getCount() == 5; }, mav::test::kEventWaitMs));
  EXPECT_EQ(Codes(storage.getListCodeError()), (std::vector<int>{-100, -3, 0, 5, 1000}));
}

TEST_F(CodeErrorStorageTest, TaskFileTakesPrecedenceOverTheStorage) {
  TaskFile file;
  ASSERT_TRUE(OpenBoth());
  // No task file has been written yet, so the four rows of the table are loaded although a task
  // directory is set.
  EXPECT_EQ(storage.getListCodeError()->getCount(), 4);

  file.Write(Document(R"(<item Code="2" Name="FromFile"/><item Code="-7"/>)"));
  TmavArcListCodeError* book = storage.getListCodeError();
  // The book is already filled from the table, so it has to be told to look for the file. Once the
  // file is found, its rows replace the table's and are not merged with them.
  book->Reload();
  EXPECT_EQ(Codes(book), (std::vector<int>{-7, 2}));
  EXPECT_EQ(book->GetCodeErrorOverCod(2)->Name, "FromFile");

  // A file without items gives an empty book, not the storage's codes.
  file.Write("<taskmodule><resultsDic/></taskmodule>");
  book->Reload();
  EXPECT_EQ(book->getCount(), 0);

  // A broken file is logged in the storage, never raised.
  file.Write("<taskmodule>");
  // Counted just before the failing load, so the difference of one is the row written for this
  // failure.
  const int logged = LogRows("TmavArcIBStorage");
  book->Reload();
  EXPECT_EQ(book->getCount(), 0);
  EXPECT_TRUE(storage.getConnected());
  EXPECT_EQ(LogRows("TmavArcIBStorage"), logged + 1);

  // Without the file the storage's codes come back.
  file.Remove();
  book->Reload();
  EXPECT_EQ(Codes(book), (std::vector<int>{-100, -3, 5, 1000}));
}

TEST_F(CodeErrorFileTest, SharedCodeIsFoundOnce) {
  TaskFile file;
  file.Write(Document(R"(<item Code="4" Name="first"/><item Code="9"/><item Code="4" Name="second"/><item Code="1"/>)"));
  TmavArcListCodeError* book = storage.getListCodeError();
  // Equal codes are both kept and stand next to each other.
  ASSERT_EQ(Codes(book), (std::vector<int>{1, 4, 4, 9}));
  int index = -1;
  const TmavArcCodeError* found = book->GetCodeErrorOverCod(4, index);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, book->Get(index));
  // Either of the two rows is a valid answer, so callers must not count on getting the first. What
  // holds is that index and the returned row agree.
  EXPECT_TRUE(index == 1 || index == 2) << index;
  EXPECT_EQ(book->GetCodeErrorOverCod(5, index), nullptr);
  // A missing 5 goes after both fours, at 3, before 9.
  EXPECT_EQ(index, 3);
}
