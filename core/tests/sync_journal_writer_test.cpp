/*
 * Checks the journal writer by what it leaves on disk, down to single bytes. Records are appended
 * to "~.dat"; a file change renames it, if it holds records, to the next eight-digit hexadecimal
 * number and, unless it is the final change, opens a new one. The first tests drive a writer
 * directly, the later ones attach it to a storage and check which records the transaction calls
 * produce. A JournalDir is declared before the writer that uses it, so the writer is destroyed
 * first and can still close its file there.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <vector>

#include "event_loop.h"
#include "journal_fixture.h"
#include "platform/clock.h"
#include "registry_fixture.h"
#include "storage/ib_storage.h"
#include "storage/sync_journal_writer.h"
#include "storage_fixture.h"

using namespace mavArc;
using mav::test::Hex;
using mav::test::ReadBytes;
using mav::test::ToHex;

namespace {

constexpr char kGuid[] = "{82FB09D4-1505-4DBD-B341-41D85896E33A}";

// A journal directory below a temporary folder.
struct JournalDir {
  mavtest::TempDir temp;
  // Must stay below temp: members are initialised in the order of declaration, and this
  // initialiser reads temp.
  std::string dir = temp / (std::string("sync/") + kGuid);
  std::string Current() const { return dir + "/~.dat"; }
  std::string File(const std::string& name) const { return dir + "/" + name; }
  bool Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }
  void Put(const std::string& name, const std::string& bytes) const {
    // Made here so that a test can plant files before a writer exists.
    std::filesystem::create_directories(dir);
    std::ofstream(File(name), std::ios::binary) << bytes;
  }
  // Names of the files in the directory.
  std::set<std::string> Names() const {
    // A directory lists its entries in no fixed order; the set makes comparisons independent of
    // it.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
  }
};

// Seconds since 1970 of a local date-time.
time_t LocalToUnix(mav::TDateTime value) {
  int y, mo, d, h, mi, s, ms;
  mav::DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  tm parts{};
  // tm counts years from 1900 and months from 0, so 20 May 2024 becomes 124, 4, 20.
  parts.tm_year = y - 1900;
  parts.tm_mon = mo - 1;
  parts.tm_mday = d;
  parts.tm_hour = h;
  parts.tm_min = mi;
  parts.tm_sec = s;
  // -1 lets mktime find out whether summer time applies; a fixed 0 could move a file by an hour
  // across the midnight limit of the ageing test.
  parts.tm_isdst = -1;
  return mktime(&parts);
}

void SetWriteTime(const std::string& path, mav::TDateTime value) {
  timespec times[2] = {{LocalToUnix(value), 0}, {LocalToUnix(value), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A writer whose renames fail while asked to.
class FailingRenameWriter : public mavArcSyncWriteSwapData {
public:
  using mavArcSyncWriteSwapData::mavArcSyncWriteSwapData;
  bool failRename = false;

protected:
  // While failRename is set the base method is not called, so the file keeps its name and the
  // writer sees a failure. The switch does not reach the base destructor, where virtual calls
  // already go to the base version.
  bool RenameFile(const std::string& From, const std::string& To) override {
    return !failRename && mavArcSyncWriteSwapData::RenameFile(From, To);
  }
};

}  // namespace

// Each case compares the bytes added by one write. A record is a type byte and then its fields
// without padding: numbers lowest byte first, booleans as one byte, texts in Windows-1251 with a
// closing 00. Case 5 adds up to 1 + 1 + 4 + 3 + 4 + 8 + 8 + 2 = 31 bytes.
TEST(SyncJournalWriter, EveryRecordTypeByteForByte) {
  JournalDir j;
  mavArcSyncWriteSwapData writer(j.dir, 30);
  mav::test::FileTail tail(j.Current());
  // Quarters and halves are exact in a double, so the expected bytes involve no rounding: 45000.25
  // is 40E5F90800000000, written from its last byte.
  const double t1 = 45000.25, t2 = 45001.5;
  struct Case {
    const char* name;
    std::function<void()> write;
    const char* bytes;
  };
  // Negative values show the field widths: in case 10, -1 takes four bytes and -3 takes two, FD
  // FF.
  const Case cases[] = {
      {"1 parameter, maximum before minimum",
       [&] { writer.writeAppendPar("Ток", "A1", 3, 7, 100.0, -2.0, true, "А"); },
       "01 D2 EE EA 00 41 31 00 03 00 00 00 07 00 00 00 00 00 00 00 00 00 59 40 00 00 00 00 00 00 00 C0 01 C0 00"},
      {"2 parameters of a task marked deleted", [&] { writer.writeMarkRemovePars(23); }, "02 17 00 00 00"},
      {"3 periodic archive",
       [&] { writer.writeAppendPeriodicArc("Архив", 1, 2, 5, 12, 30, false, 3, "dd.mm", 0x01020304, true, false, 2); },
       "03 C0 F0 F5 E8 E2 00 01 02 05 00 00 00 0C 00 00 00 1E 00 00 00 00 03 00 00 00 64 64 2E 6D 6D 00 04 03 02 01 "
       "01 00 02"},
      {"4 non-periodic archive", [&] { writer.writeAppendNoPeriodicArc("OG", 6, 90, true, 0, "", false, true, 1); },
       "04 4F 47 00 06 5A 00 00 00 01 00 00 00 00 00 00 01 01"},
      {"5 periodic analog value: 31 bytes", [&] { writer.writePeriodicAnalog(2, 5, "A1", 3, t1, 1.5, 0); },
       "05 02 05 00 00 00 41 31 00 03 00 00 00 00 00 00 00 08 F9 E5 40 00 00 00 00 00 00 F8 3F 00 00"},
      {"6 periodic counter value", [&] { writer.writePeriodicCounter(3, 1, "C", 1, t1, 0xFFFFFFFF, 0x8001); },
       "06 03 01 00 00 00 43 00 01 00 00 00 00 00 00 00 08 F9 E5 40 FF FF FF FF 01 80"},
      {"7 event", [&] { writer.writeEvent("E1", 2, t1, 1, 192); },
       "07 45 31 00 02 00 00 00 00 00 00 00 08 F9 E5 40 01 00 C0 00"},
      {"8 non-periodic analog value", [&] { writer.writeNoPeriodicAnalog("N", 4, t2, -0.25, 0); },
       "08 4E 00 04 00 00 00 00 00 00 00 30 F9 E5 40 00 00 00 00 00 00 D0 BF 00 00"},
      {"9 non-periodic counter value", [&] { writer.writeNoPeriodicCounter("N", -4, t2, 7, 0x1C0); },
       "09 4E 00 FC FF FF FF 00 00 00 00 30 F9 E5 40 07 00 00 00 C0 01"},
      {"10 logbook entry", [&] { writer.writeAppendLogRecOG(t1, -1, "Act", "", "Диспетчер", "c", -3, "opc"); },
       "0A 00 00 00 00 08 F9 E5 40 FF FF FF FF 41 63 74 00 00 C4 E8 F1 EF E5 F2 F7 E5 F0 00 63 00 FD FF 6F 70 63 00"},
      {"11 logbook acknowledgement", [&] { writer.writeKvitLogRecOG(t1, "opc", t2, "D"); },
       "0B 00 00 00 00 08 F9 E5 40 6F 70 63 00 00 00 00 00 30 F9 E5 40 44 00"},
      {"12 transaction start", [&] { writer.writeStartTransaction(); }, "0C"},
      {"13 commit", [&] { writer.writeCommit(); }, "0D"},
      {"14 rollback", [&] { writer.writeRollback(); }, "0E"},
      {"15 full commit", [&] { writer.writeFullCommit(); }, "0F"},
      {"16 decoding group", [&] { writer.writeAppendEventGroupState("Вкл/Выкл", 0); },
       "10 C2 EA EB 2F C2 FB EA EB 00 00 00 00 00"},
      {"17 decoding", [&] { writer.writeAppendEventRefState("Вкл/Выкл", "Включено", -1); },
       "11 C2 EA EB 2F C2 FB EA EB 00 C2 EA EB FE F7 E5 ED EE 00 FF FF FF FF"},
  };
  for (const auto& c : cases) {
    c.write();
    EXPECT_EQ(ToHex(tail.Take()), ToHex(Hex(c.bytes))) << c.name;
  }
}

TEST(SyncJournalWriter, TextsAreSingleByteAndEndAtTheFirstZero) {
  JournalDir j;
  mavArcSyncWriteSwapData writer(j.dir, 30);
  mav::test::FileTail tail(j.Current());
  struct Case {
    // A std::string and not a char pointer, since the last case holds a zero inside: of its three
    // characters, 61 and the closing 00 are written.
    std::string text;
    const char* bytes;
  };
  const Case cases[] = {
      {"", "00"},
      {"ABC", "41 42 43 00"},
      {"ёЁ€", "B8 A8 88 00"},
      {"a日b", "61 3F 62 00"},  // no Windows-1251 form
      {std::string("a\0b", 3), "61 00"},
  };
  for (const auto& c : cases) {
    writer.writeAppendEventGroupState(c.text, 1);
    // The number 1 behind the text shows that the next field starts right after the closing zero,
    // even when the text was cut or a character replaced.
    EXPECT_EQ(ToHex(tail.Take()), ToHex("\x10" + Hex(c.bytes) + Hex("01 00 00 00"))) << ToHex(c.text);
  }
}

// Three starts, each in its own directory: nothing there, records in "~.dat", and an empty
// "~.dat". Left records get a number of their own, so those of two runs do not mix in one file. An
// empty file is reused and costs no number.
TEST(SyncJournalWriter, StartClosesRecordsLeftByAnEarlierRun) {
  {
    JournalDir j;
    mavArcSyncWriteSwapData writer(j.dir, 30);
    EXPECT_EQ(j.Names(), std::set<std::string>{"~.dat"});
    ASSERT_NE(writer.getCurrentFile(), nullptr);
    // The journal directories are for the owner and the group only.
    for (const std::string& dir : {j.dir, j.temp / "sync"}) {
      struct stat st{};
      ASSERT_EQ(stat(dir.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0770u) << dir;
    }
    // A second writer of the same journal is refused while the first holds it.
    EXPECT_THROW(mavArcSyncWriteSwapData(j.dir, 30), mav::Exception);
  }
  {
    JournalDir j;
    // A hundred whole records, as 0C is complete by itself. The highest number present is 4, so
    // they become 00000005.dat unchanged.
    const std::string left(100, '\x0C');
    j.Put("~.dat", left);
    j.Put("00000004.dat", "\x0D");
    mavArcSyncWriteSwapData writer(j.dir, 30);
    EXPECT_EQ(j.Names(), (std::set<std::string>{"00000004.dat", "00000005.dat", "~.dat"}));
    EXPECT_EQ(ReadBytes(j.File("00000005.dat")), left);
    EXPECT_EQ(ReadBytes(j.Current()), "");
  }
  {
    JournalDir j;
    j.Put("~.dat", "");
    mavArcSyncWriteSwapData writer(j.dir, 30);
    EXPECT_EQ(j.Names(), std::set<std::string>{"~.dat"});
    writer.writeCommit();
    EXPECT_EQ(ReadBytes(j.Current()), "\x0D");
  }
}

// A name counts when it is eight hexadecimal digits with ".dat" and not a directory. That leaves 2
// and 0A: G is no digit, ".txt" is another extension, 000000FFF has nine digits, FFFFFFF has
// seven, and 000000FE.dat is a directory. The next numbers are therefore 0B and 0C.
TEST(SyncJournalWriter, NumbersFollowTheHighestClosedFile) {
  JournalDir j;
  for (const char* name : {"00000002.dat", "0000000A.dat", "0000000G.dat", "000000FF.txt", "000000FFF.dat",
                           "FFFFFFF.dat"})
    j.Put(name, "x");
  std::filesystem::create_directories(j.File("000000FE.dat"));
  mavArcSyncWriteSwapData writer(j.dir, 30);
  writer.writeCommit();
  writer.checkChangeFile();
  EXPECT_EQ(ReadBytes(j.File("0000000B.dat")), "\x0D");
  // This is the number last given out, not the next one.
  EXPECT_EQ(writer.getNFile(), 0x0Bu);
  writer.writeRollback();
  // With false a new, empty "~.dat" follows the change; true leaves the writer without a current
  // file.
  writer.changeFile(false);
  EXPECT_EQ(ReadBytes(j.File("0000000C.dat")), "\x0E");
  EXPECT_EQ(ReadBytes(j.Current()), "");
}

// Ageing goes by the write time of a file, not by its number, and happens with the file change,
// not at construction. The limit here is 20 April 2024 00:00: a file written at that moment stays,
// one written a second earlier goes.
TEST(SyncJournalWriter, OldClosedFilesAgeOutWhateverTheirNumber) {
  const mav::TDateTime today = mav::EncodeDate(2024, 5, 20);
  // Noon, so that the time of day shows if it is wrongly counted: thirty days back from noon,
  // 00000002.dat of midnight would already be too old.
  mav::ManualClock clock(today + 0.5);
  mav::ScopedClock scoped(clock);
  JournalDir j;
  struct Aged {
    const char* name;
    mav::TDateTime written;
    bool stays;
  };
  // The limit is midnight of the day 30 days before today.
  std::vector<Aged> files = {
      {"00000001.dat", today - 35, false},
      {"00000002.dat", today - 30, true},
      {"00000003.dat", today + 0.25, true},
      {"00000005.dat", today - 30 - 1.0 / 86400, false},
  };
  // Old files of many numbers, so that most of them are listed after a higher one.
  static const char* const old[] = {"00000011.dat", "00000012.dat", "00000013.dat", "00000014.dat",
                                    "00000015.dat", "00000016.dat", "00000017.dat", "00000018.dat",
                                    "00000019.dat", "0000001A.dat", "0000001B.dat", "0000001C.dat"};
  for (const char* name : old) files.push_back({name, today - 40, false});
  for (const auto& f : files) {
    j.Put(f.name, "x");
    // Has to come after Put, because writing sets the time to the present.
    SetWriteTime(j.File(f.name), f.written);
  }
  mavArcSyncWriteSwapData writer(j.dir, 30);
  for (const auto& f : files) EXPECT_TRUE(j.Exists(f.name)) << "no file change yet: " << f.name;
  writer.writeCommit();
  writer.checkChangeFile();
  for (const auto& f : files) EXPECT_EQ(j.Exists(f.name), f.stays) << f.name;
  // The deleted highest number still counts.
  EXPECT_EQ(ReadBytes(j.File("0000001D.dat")), "\x0D");
}

// A check on an empty file keeps the same stream object and makes no numbered file, so an idle
// program does not fill the directory. The timer needs a Qt application and a running event loop
// to fire, hence EnsureApplication and WaitFor.
TEST(SyncJournalWriter, EmptyCurrentFileStaysAndTheTimerClosesAFullOne) {
  mav::test::EnsureApplication();
  JournalDir j;
  mavArcSyncWriteSwapData writer(j.dir, 30);
  ASSERT_TRUE(writer.getChangeTimer()->isActive());
  EXPECT_EQ(writer.getChangeTimer()->interval(), 60000);
  mavArcSwapFilesStream* current = writer.getCurrentFile();
  writer.checkChangeFile();
  EXPECT_EQ(writer.getCurrentFile(), current);
  EXPECT_EQ(j.Names(), std::set<std::string>{"~.dat"});

  // Cut from one minute to 20 ms to keep the test short.
  writer.getChangeTimer()->setInterval(20);
  writer.writeStartTransaction();
  ASSERT_TRUE(mav::test::WaitFor([&] { return j.Exists("00000001.dat"); }, mav::test::kEventWaitMs));
  EXPECT_EQ(ReadBytes(j.File("00000001.dat")), "\x0C");
  EXPECT_EQ(ReadBytes(j.Current()), "");
}

// A failed rename must lose nothing: the writer goes on appending to "~.dat", and the next change
// takes old and new records together. The failed try uses up no number, as the later success still
// makes 00000001.dat.
TEST(SyncJournalWriter, FailedRenameKeepsAppendingAndRetries) {
  JournalDir j;
  {
    FailingRenameWriter writer(j.dir, 30);
    writer.writeStartTransaction();
    writer.failRename = true;
    writer.checkChangeFile();
    EXPECT_EQ(j.Names(), std::set<std::string>{"~.dat"});
    writer.writeCommit();
    EXPECT_EQ(ReadBytes(j.Current()), "\x0C\x0D");
    writer.failRename = false;
    writer.checkChangeFile();
    EXPECT_EQ(ReadBytes(j.File("00000001.dat")), "\x0C\x0D");
    EXPECT_EQ(ReadBytes(j.Current()), "");

    // The final change keeps the records in "~.dat" when the rename fails; writes then report.
    writer.writeRollback();
    writer.failRename = true;
    // After the final change there is no current file, even though the rename failed and 0E is
    // still in "~.dat".
    writer.changeFile(true);
    EXPECT_EQ(writer.getCurrentFile(), nullptr);
    try {
      writer.writeCommit();
      ADD_FAILURE() << "a write without a current file must raise";
    } catch (const mav::Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Ошибка записи в файл " + j.Current());
    }
  }
  // Read after the destructor has run: without a current file it left "~.dat" alone. Number 1 is
  // taken, so the next writer closes this record as 00000002.dat.
  EXPECT_EQ(ReadBytes(j.Current()), "\x0E");
  // The next writer of the journal closes them.
  { mavArcSyncWriteSwapData next(j.dir, 30); }
  EXPECT_EQ(j.Names(), (std::set<std::string>{"00000001.dat", "00000002.dat", "~.dat"}));
  EXPECT_EQ(ReadBytes(j.File("00000002.dat")), "\x0E");
}

// The destructor closes the file like a final change. An empty "~.dat" stays and is taken over by
// the next writer; one with records is renamed, and no new one is opened.
TEST(SyncJournalWriter, DestructionClosesTheCurrentFile) {
  JournalDir j;
  { mavArcSyncWriteSwapData writer(j.dir, 30); }
  EXPECT_EQ(j.Names(), std::set<std::string>{"~.dat"});
  {
    mavArcSyncWriteSwapData writer(j.dir, 30);
    writer.writeMarkRemovePars(5);
  }
  EXPECT_EQ(j.Names(), std::set<std::string>{"00000001.dat"});
  EXPECT_EQ(ToHex(ReadBytes(j.File("00000001.dat"))), "02 05 00 00 00");
}

// A writer whose directory is named later holds its records and makes nothing on disk meanwhile.
// Settled, it closes a "~.dat" left by an earlier run, then writes the held records in their
// order before any later one. What it holds is bounded: past the bound records are left out and
// counted.
TEST(SyncJournalWriter, AWriterSettledLaterWritesWhatItHeldFirst) {
  JournalDir j;
  j.Put("~.dat", "\x0C");
  mavArcSyncWriteSwapData writer(30);
  writer.writeMarkRemovePars(5);
  writer.writeCommit();
  // Nothing can be changed without a directory, so this call must leave the held records as they
  // are.
  writer.changeFile(false);
  EXPECT_TRUE(writer.IsHeld());
  EXPECT_EQ(writer.getCurrentFile(), nullptr);
  EXPECT_EQ(j.Names(), std::set<std::string>{"~.dat"});
  // First 0C of the earlier run becomes 00000001.dat, then the held 02 05 00 00 00 and 0D go into
  // the new "~.dat". The rollback written afterwards lands behind them.
  writer.Settle(j.dir);
  EXPECT_FALSE(writer.IsHeld());
  writer.writeRollback();
  EXPECT_EQ(j.Names(), (std::set<std::string>{"00000001.dat", "~.dat"}));
  EXPECT_EQ(ToHex(ReadBytes(j.File("00000001.dat"))), "0C");
  EXPECT_EQ(ToHex(ReadBytes(j.Current())), "02 05 00 00 00 0D 0E");
  // Settling does not reset this count, and the rollback written later is not part of it.
  EXPECT_EQ(writer.getHeldCount(), 2);
  EXPECT_EQ(writer.getHeldDropped(), 0);

  // Records of 1024 bytes: the bound holds 65536 of them.
  mavArcSyncWriteSwapData held(30);
  // The code takes 1001 bytes with its closing zero, so a record has 1 + 1001 + 4 + 8 + 8 + 2 =
  // 1024. The loop ends at the first record left out, the 65537th; 70000 keeps it finite if none
  // is.
  const std::string code(1000, 'A');
  while (held.getHeldDropped() == 0 && held.getHeldCount() <= 70000) held.writeNoPeriodicAnalog(code, 1, 0, 0, 0);
  EXPECT_EQ(static_cast<size_t>(held.getHeldCount()) * 1024, mavArcSyncHeldLimit);
  EXPECT_EQ(held.getHeldDropped(), 1);
}

// The file holds 5 bytes and may grow to 10, so 5 of the 31 bytes fit. They have to be cut off
// again before the error is reported, or the next record would follow a partial one and a reader
// would lose its place.
TEST(SyncJournalWriter, AFailedWriteLeavesNoPartialRecord) {
  JournalDir j;
  mavArcSyncWriteSwapData writer(j.dir, 30);
  writer.writeMarkRemovePars(1);
  // The file may grow to 10 bytes only: the 31-byte record is cut by the system.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that the
  // writer can turn into an exception.
  auto* previous = signal(SIGXFSZ, SIG_IGN);
  // The hard limit is kept as it was: once lowered, an ordinary process could not raise it again,
  // and the restore below would fail.
  rlimit small{10, old.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // Kept in a flag and checked once the limit is restored, because the limit applies to the whole
  // process, including output of the test framework to a file.
  bool raised = false;
  try {
    writer.writePeriodicAnalog(2, 5, "A1", 3, 45000.25, 1.5, 0);
  } catch (const mav::Exception& e) {
    raised = std::string(e.what()) == "Ошибка записи в файл " + j.Current();
  }
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_TRUE(raised);
  EXPECT_EQ(ToHex(ReadBytes(j.Current())), "02 01 00 00 00");
  writer.writeCommit();
  EXPECT_EQ(ToHex(ReadBytes(j.Current())), "02 01 00 00 00 0D");
  // 5 + 1: the size known to the stream has to follow the cut as well, not just the file on disk.
  EXPECT_EQ(writer.getCurrentFile()->getSize(), 6);
}

// The directory is "sync/" and the guid, next to the database file; a host prefix is dropped. A
// guid that is empty, "." or "..", or that holds a slash or backslash is refused, since it would
// not name a single folder below "sync".
TEST(SyncJournalWriter, JournalDirectoryOfADatabaseName) {
  const std::string guid = kGuid;
  EXPECT_EQ(mavArcGetSyncDir("localhost:/data/st/mavArcStorage.gdb", guid), "/data/st/sync/" + guid);
  EXPECT_EQ(mavArcGetSyncDir("/data/st/mavArcStorage.gdb", guid), "/data/st/sync/" + guid);
  EXPECT_EQ(mavArcGetSyncDir("localhost:/mavArcStorage.gdb", guid), "/sync/" + guid);
  for (const char* bad : {"", ".", "..", "a/b", "..\\x"})
    EXPECT_THROW(mavArcGetSyncDir("localhost:/data/st/mavArcStorage.gdb", bad), mav::Exception) << bad;
}

// ---------------------------------------------------------------------------------------------
// The storage's transaction records

namespace {

// Gives each test an opened storage with a writer on j. A fatal failure in SetUp keeps the test
// body from running, so the tests can rely on both.
class StorageJournalTest : public ::testing::Test {
protected:
  void SetUp() override {
    mav::test::EnsureApplication();
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
    EXPECT_FALSE(storage.syncIsBuild());
    storage.setSwapData(std::make_unique<mavArcSyncWriteSwapData>(j.dir, 30));
    ASSERT_TRUE(storage.syncIsBuild());
  }

  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  JournalDir j;
  // Declared last so that it is destroyed first: it owns the writer, which closes its file while j
  // still exists.
  TmavArcIBStorage storage;
};

}  // namespace

// The cases share one storage, so each must end with no transaction active and a count of 0. A
// level left open would turn the next case's start into a nested one, which writes no 0C.
TEST_F(StorageJournalTest, TransactionBoundariesAreRecorded) {
  mav::test::FileTail tail(j.Current());
  struct Case {
    const char* name;
    std::function<void(TmavArcIBStorage&)> run;
    const char* bytes;
  };
  const Case cases[] = {
      {"only the outermost start and commit",
       [](auto& s) {
         // The count runs 1, 2, 1, 0; 0C belongs to the step up to 1 and 0D to the step down to 0.
         s.StartTransaction(trpRead);
         s.StartTransaction(trpWriteNoWait);
         s.Commit();
         s.Commit();
       },
       "0C 0D"},
      {"no-journal start and commit",
       [](auto& s) {
         // The flag is given at both ends, so that neither 0C nor 0D is written.
         s.StartTransaction(trpWriteNoWait, true);
         s.Commit(true);
       },
       ""},
      {"commit with nothing active", [](auto& s) { s.Commit(); }, ""},
      {"rollback with nothing active", [](auto& s) { s.Rollback(); }, "0E"},
      {"nested rollback ends it all",
       [](auto& s) {
         s.StartTransaction(trpWriteWait);
         s.StartTransaction(trpWriteWait);
         // Ends both levels at once, so the Commit below finds nothing active and writes nothing.
         s.Rollback();
         s.Commit();
       },
       "0C 0E"},
      {"full commit writes a commit",
       [](auto& s) {
         s.StartTransaction(trpWriteNoWait);
         s.StartTransaction(trpWriteNoWait);
         // Also ends both levels in one call. The record is the plain commit 0D, not the 0F of
         // writeFullCommit.
         s.FullCommit();
       },
       "0C 0D"},
      {"full commit at count 0", [](auto& s) { s.FullCommit(); }, ""},
      {"no-journal rollback",
       [](auto& s) {
         s.StartTransaction(trpWriteNoWait, true);
         s.Rollback(true);
       },
       ""},
  };
  for (const auto& c : cases) {
    c.run(storage);
    EXPECT_EQ(ToHex(tail.Take()), ToHex(Hex(c.bytes))) << c.name;
    EXPECT_FALSE(storage.getInTransaction()) << c.name;
    EXPECT_EQ(storage.TransactionCount, 0) << c.name;
  }
}

TEST_F(StorageJournalTest, AStartThatCannotBeJournalledLeavesNoTransaction) {
  // Writes 0E even with nothing active, which gives the final change below a record to close.
  storage.Rollback();
  storage.swapData()->changeFile(true);  // the records are closed and no current file is open
  // The failure is then left in LastErrorMessage instead of being thrown.
  storage.IsThrowError = false;
  // The record of the start cannot be written, so the start has to be undone; otherwise changes
  // would run in a transaction the journal knows nothing about.
  storage.StartTransaction(trpWriteNoWait);
  EXPECT_FALSE(storage.getInTransaction());
  EXPECT_EQ(storage.TransactionCount, 0);
  EXPECT_EQ(storage.LastErrorMessage, "Ошибка записи в файл " + j.Current());
}

TEST_F(StorageJournalTest, TheStorageFreesItsWriterWithItself) {
  {
    TmavArcIBStorage own;
    own.setSwapData(std::make_unique<mavArcSyncWriteSwapData>(j.temp / "own", 30));
    // This storage was not opened, yet the rollback is recorded; its destruction then closes the
    // file as number 1.
    own.Rollback();
  }
  EXPECT_EQ(ReadBytes(j.temp / "own/00000001.dat"), "\x0E");
  EXPECT_FALSE(std::filesystem::exists(j.temp / "own/~.dat"));
  // Detaches the writer, so the rollback below leaves no record.
  storage.setSwapData(nullptr);
  EXPECT_FALSE(storage.syncIsBuild());
  storage.Rollback();
  EXPECT_EQ(ReadBytes(j.Current()), "");
}
