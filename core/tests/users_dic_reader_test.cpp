// The users dictionary read by its own thread: names, re-reads, restarts and destruction during a
// read, on files coded with our encoder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "catalogue_fixture.h"
#include "platform/cp1251.h"
#include "platform/log.h"
#include "platform/main_thread.h"
#include "platform/notifier.h"
#include "storage/coder.h"
#include "storage/ib_storage.h"

namespace mavArc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The result is the hex text of the encoded block, as the dictionary's attributes hold it.
// EXPECT_TRUE is used because the ASSERT macros need a function that returns void.
std::string Coded(const std::string& Plain) {
  std::vector<unsigned char> block;
  EXPECT_TRUE(CCoder().encode(reinterpret_cast<const unsigned char*>(Plain.data()), long(Plain.size()), block, 1));
  return mavBytesToHex(block);
}

// The name is turned into cp1251 before it is coded; coding the UTF-8 bytes would give other
// characters when the reader decodes them.
std::string Pair(const std::string& Id, const std::string& NameUtf8) {
  return "<UserPairs Id=\"" + Coded(Id) + "\" Name=\"" + Coded(mav::cp1251::FromUtf8(NameUtf8)) + "\"/>";
}

std::string UsersDic(const std::string& Pairs) { return "<?xml version=\"1.0\"?><UsersDic>" + Pairs + "</UsersDic>"; }

// The temporary stream is closed at the end of the statement, so the file is complete before a
// storage is told to look at it.
void Write(const fs::path& Path, const std::string& Text) { std::ofstream(Path, std::ios::binary) << Text; }

// Client 5 also appears among the user pairs of the first test, where the user's name must win;
// client 6 is named just here.
void WriteDicts(const fs::path& Dir, const fs::path& ServerPath) {
  Write(Dir / "dicts.xml", "<GDB_Dictionaries ServerPath=\"" + ServerPath.string() +
                               "\" Mode=\"1\"><ClientsList><Client id=\"5\" name=\"Клиент\"/>"
                               "<Client id=\"6\" name=\"Шестой\"/></ClientsList></GDB_Dictionaries>");
}

// Moves the file's time on from its present value. A rewrite soon after the first write could
// otherwise carry the same time and pass for unchanged.
void Touch(const fs::path& Path, int Seconds) {
  fs::last_write_time(Path, fs::last_write_time(Path) + std::chrono::seconds(Seconds));
}

// Polls until the name of Id is Name or two seconds pass.
bool WaitName(const TmavArcIBStorage& Storage, unsigned Id, const std::string& Name) {
  // 200 tries with 10 ms between them make the two seconds.
  for (int i = 0; i < 200; ++i) {
    if (Storage.GetClientNameByClientID(Id) == Name) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Gives a test its own directory tree: dicts holds dicts.xml, while server and other are the two
// places its ServerPath can point to.
class UsersDicReader : public ::testing::Test {
protected:
  void SetUp() override {
    mav::test::EnsureApplication();
    // The process id and the test name keep runs that go on at the same time out of each other's
    // files.
    root = fs::temp_directory_path() / ("users_dic_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "dicts");
    fs::create_directories(root / "server");
    fs::create_directories(root / "other");
  }
  void TearDown() override {
    // With an error code remove_all does not throw, so a failed clean-up cannot break the
    // tear-down.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Names the directory once; the later calls without arguments check the same files again.
  void Load(TmavArcIBStorage& S) { S.checkForXmlModifications((root / "dicts").string(), true); }
  // Opens the FIFO for writing and feeds it Text, which lets a reader blocked on it go on.
  static void Feed(const fs::path& Fifo, const std::string& Text) { std::ofstream(Fifo, std::ios::binary) << Text; }

  fs::path root;
};

TEST_F(UsersDicReader, NamesAppearBeforeClientsList) {
  Write(root / "server" / "UsersDic.xml",
        UsersDic(Pair("5", "Петров") + Pair("5", "второй") + Pair("x5", "нечисло") +
                 "<UserPairs Id=\"" + Coded("7") + "\" Name=\"ZZ\"/>" + Pair("9", "Сидоров") +
                 "<UserPairs Id=\"" + Coded("8").substr(0, 20) + "\" Name=\"" + Coded("Обрезан") + "\"/>"));
  WriteDicts(root / "dicts", root / "server");
  TmavArcIBStorage storage;
  Load(storage);
  // Pair 9 stands after the repeated, non-numeric and badly coded ones, so its arrival shows that
  // they did not stop the reading.
  ASSERT_TRUE(WaitName(storage, 9, "Сидоров"));
  EXPECT_EQ(storage.GetClientNameByClientID(5), "Петров");           // first pair stays, users first
  // 0x8005 is 5 with the bit 0x8000 added, and that bit does not change the name found.
  EXPECT_EQ(storage.GetClientNameByClientID(0x8005), "Петров");
  EXPECT_EQ(storage.GetClientNameByClientID(6), "Шестой");           // from "ClientsList"
  EXPECT_EQ(storage.GetClientNameByClientID(7), "");                 // bad hex name: skipped
  EXPECT_EQ(storage.GetClientNameByClientID(8), "");                 // cut block: skipped
  // Neither file has Id 1, so this name comes from the storage itself.
  EXPECT_EQ(storage.GetClientNameByClientID(1), "Администратор");
}

TEST_F(UsersDicReader, TouchedFileIsReadAgainAndMissingFileEmptiesTheMap) {
  const fs::path file = root / "server" / "UsersDic.xml";
  Write(file, UsersDic(Pair("3", "Старый")));
  WriteDicts(root / "dicts", root / "server");
  TmavArcIBStorage storage;
  Load(storage);
  ASSERT_TRUE(WaitName(storage, 3, "Старый"));
  Write(file, UsersDic(Pair("3", "Новый")));
  Touch(file, 5);
  storage.checkForXmlModifications();
  EXPECT_TRUE(WaitName(storage, 3, "Новый"));
  fs::remove(file);
  storage.checkForXmlModifications();
  // Id 3 is not among the clients of dicts.xml either, so once the map is emptied nothing names it
  // and the lookup gives an empty string.
  EXPECT_TRUE(WaitName(storage, 3, ""));
}

// An ill-formed file is told on the main thread and logged once, naming the file once.
TEST_F(UsersDicReader, IllFormedFileIsReportedOnTheMainThread) {
  mav::RecordingNotifier notifier;
  mav::SetNotifier(&notifier);
  std::mutex lock;
  std::vector<std::string> logged;
  // The hook may be called from the reader's thread, hence the lock around the vector. Entries
  // that do not name the file are left out of the count.
  auto sink = std::make_shared<mav::log::HookSink>([&](const mav::log::Entry& e) {
    std::lock_guard guard(lock);
    if (e.text.find("UsersDic.xml") != std::string::npos) logged.emplace_back(e.text);
    return true;
  });
  mav::log::Process().AddSink(sink);
  const fs::path file = root / "server" / "UsersDic.xml";
  Write(file, "<UsersDic><UserPairs");
  WriteDicts(root / "dicts", root / "server");
  {
    // The storage lives in an inner block, so it is gone before the sink and the notifier it may
    // report to are taken away.
    TmavArcIBStorage storage;
    Load(storage);
    mav::MainThread::WaitUntil([&] { return !notifier.Messages().empty(); }, 2000);
    // Unchanged, it is not loaded (nor reported) again.
    storage.checkForXmlModifications();
    // The condition is never true, so the full 300 ms pass and a second report would have time to
    // arrive.
    mav::MainThread::WaitUntil([] { return false; }, 300);
  }
  mav::log::Process().RemoveSink(sink.get());
  mav::SetNotifier(nullptr);
  const auto messages = notifier.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].caption, mavUsersDicLoadCaption);
  EXPECT_EQ(messages[0].text, file.string());
  EXPECT_EQ(messages[0].kind, mav::MessageKind::Error);
  std::lock_guard guard(lock);
  ASSERT_EQ(logged.size(), 1u);
  const size_t named = logged[0].find(file.string());
  EXPECT_NE(named, std::string::npos) << logged[0];
  // The search goes on one character past the first hit. Had there been no hit, npos + 1 wraps to
  // 0 and the whole text is searched again, finding nothing.
  EXPECT_EQ(logged[0].find(file.string(), named + 1), std::string::npos) << "the file named twice: " << logged[0];
}

TEST_F(UsersDicReader, NewServerPathRestartsWhileASlowReaderRuns) {
  const fs::path fifo = root / "server" / "UsersDic.xml";
  // Opening a FIFO for reading blocks until someone opens it for writing, which holds the reader
  // in place for as long as the test wants.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Write(root / "other" / "UsersDic.xml", UsersDic(Pair("4", "Другой")));
  WriteDicts(root / "dicts", root / "server");
  TmavArcIBStorage storage;
  const auto started = std::chrono::steady_clock::now();
  Load(storage);  // the reader blocks on the FIFO
  // Load must come back while the reader is still blocked, so it may not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);

  WriteDicts(root / "dicts", root / "other");
  Touch(root / "dicts" / "dicts.xml", 5);
  storage.checkForXmlModifications();
  ASSERT_TRUE(WaitName(storage, 4, "Другой"));

  // The old reader goes on, is cancelled and hands nothing over.
  Feed(fifo, UsersDic(Pair("4", "Устаревший")));
  // Leaves the released reader time to finish; if it handed its outdated name over, the next check
  // would see it.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(storage.GetClientNameByClientID(4), "Другой");
}

TEST_F(UsersDicReader, StorageDestroyedDuringARead) {
  const fs::path fifo = root / "server" / "UsersDic.xml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  WriteDicts(root / "dicts", root / "server");
  auto storage = std::make_unique<TmavArcIBStorage>();
  Load(*storage);
  const auto started = std::chrono::steady_clock::now();
  storage.reset();
  // The destructor may not join the reader, which is still blocked on the FIFO and would hold it
  // here until the feed below.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  // The reader now finishes on its own without the storage.
  Feed(fifo, UsersDic(Pair("4", "Поздний")));
  // Keeps the process alive while the reader ends, so that any use of the destroyed storage would
  // fall within this test.
  std::this_thread::sleep_for(300ms);
}

}  // namespace
}  // namespace mavArc
