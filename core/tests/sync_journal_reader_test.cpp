/*
 * Checks the journal that carries storage changes to a second database, first as raw bytes and
 * then as a full replay. The record tests pass written or hand-built strings to
 * mavArcReadSyncRecord, which moves an offset past each record it decodes. In the replay tests a
 * source storage or its writer fills "~.dat", changeFile() turns that into a numbered file, and a
 * reader applies the numbered files to the target. Only closed files are replayed, and events need
 * a target that has started writing. Results are checked in the reader's books and over a separate
 * database connection.
 */
#include "storage/sync_journal_reader.h"

#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/event_states.h"
#include "catalogue/par_book.h"
#include "db/query.h"
#include "event_loop.h"
#include "journal_fixture.h"
#include "platform/registry.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"

using namespace mavArc;
namespace fs = std::filesystem;

namespace {

// Records written by the journal writer into a folder of their own, closed into numbered files.
class JournalFiles {
public:
  JournalFiles() : writer(std::make_unique<mavArcSyncWriteSwapData>(dir.path().string(), 30)) {}
  std::string Dir() const { return dir.path().string(); }
  //! Closes what was written into the next numbered file and answers its path.
  std::string Close() {
    writer->changeFile(false);
    // Paths in one folder differ only in the file name, so the greatest string is the highest
    // number. The result stays empty when no numbered file exists.
    std::string newest;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename() != mavArcSyncCurrentFile && e.path().extension() == ".dat" &&
          e.path().string() > newest)
        newest = e.path().string();
    return newest;
  }
  // Declared before the writer, because the writer's constructor needs its path and the writer has
  // to be destroyed before the folder is.
  mavtest::TempDir dir;
  std::unique_ptr<mavArcSyncWriteSwapData> writer;
};

// Decodes one record from the start of the bytes and checks the result code. A good record must
// also use up the whole string, so a field read too short or too long shows up as a wrong offset.
// EXPECT is used since ASSERT cannot stand in a function that returns a value.
TmavArcSyncRecordData Decode(const std::string& bytes, TmavArcSyncReadResult expected = TmavArcSyncReadResult::Record) {
  TmavArcSyncRecordData record;
  size_t offset = 0;
  EXPECT_EQ(mavArcReadSyncRecord(bytes, offset, record), expected) << mav::test::ToHex(bytes);
  if (expected == TmavArcSyncReadResult::Record) EXPECT_EQ(offset, bytes.size());
  return record;
}

}  // namespace

// The seventeen writer calls stand in the order of their record types, 1 to 17, which the type
// check below relies on: the record at index i must have type i + 1. A call added or moved here
// shifts the indexes of the checks that follow.
TEST(SyncJournalRecords, EveryWrittenRecordDecodes) {
  mav::test::EnsureApplication();
  JournalFiles j;
  const mav::TDateTime t = mav::EncodeDateTime(2024, 3, 5, 6, 7, 8, 9);
  auto& w = *j.writer;
  w.writeAppendPar("Давление", "P1", 3, 2, 10.5, -1.25, true, "МПа");
  w.writeMarkRemovePars(3);
  w.writeAppendPeriodicArc("Часовой", taPeriodicCounter, tpHour, 2, 11, 30, true, 7, "hh:nn", 300, true, false, 2);
  w.writeAppendNoPeriodicArc("События", taEvent, 15, false, 5, "dd", false, true, 3);
  w.writePeriodicAnalog(tpMinute, 5, "A1", 1, t, 2.5, 192);
  // 0xFFFFFFF0 is 4294967280, above the signed 32-bit range, so a counter read back as a signed
  // number would fail the check.
  w.writePeriodicCounter(tpMinute, 5, "C1", 1, t, 0xFFFFFFF0u, 7);
  // 65535 fills 16 bits and 0x4C0 needs more than one byte, so a value or quality cut to a
  // narrower field would not come back equal.
  w.writeEvent("E1", 2, t, 65535, 0x4C0);
  w.writeNoPeriodicAnalog("N1", 2, t, -3.5, 192);
  w.writeNoPeriodicCounter("N2", 2, t, 42, 0);
  w.writeAppendLogRecOG(t, 4, "Пуск", "Насос", "Иванов", "", -2, "OPC.1");
  w.writeKvitLogRecOG(t, "OPC.1", t + 1, "Петров");
  w.writeStartTransaction();
  w.writeCommit();
  w.writeRollback();
  w.writeFullCommit();
  w.writeAppendEventGroupState("Состояния", 9);
  w.writeAppendEventRefState("Состояния", "Открыт", 1);
  const std::string bytes = mav::test::ReadBytes(j.Close());

  std::vector<TmavArcSyncRecordData> records;
  size_t offset = 0;
  // The loop ends on any result but Record, a clean end and a decoding failure alike. The count
  // after it tells them apart, and it is an ASSERT because the checks index up to 16.
  for (TmavArcSyncRecordData r; mavArcReadSyncRecord(bytes, offset, r) == TmavArcSyncReadResult::Record;)
    records.push_back(r);
  ASSERT_EQ(records.size(), 17u);
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(static_cast<int>(records[i].Type), static_cast<int>(i + 1));
  EXPECT_EQ(records[0].Name, "Давление");
  EXPECT_EQ(records[0].Unit, "МПа");
  EXPECT_EQ(records[0].MaxValue, 10.5);
  EXPECT_EQ(records[0].MinValue, -1.25);
  EXPECT_TRUE(records[0].DeleteRecord);
  EXPECT_EQ(records[2].TypeArc, taPeriodicCounter);
  EXPECT_EQ(records[2].IntervalFlushBuffers, 300u);
  EXPECT_EQ(records[2].IdTypePeriodRsrv, 2);
  EXPECT_TRUE(records[3].AsyncWrite);
  EXPECT_EQ(records[5].UValue, 0xFFFFFFF0u);
  EXPECT_EQ(records[6].UValue, 65535u);
  EXPECT_EQ(records[6].Quality, 0x4C0);
  EXPECT_EQ(records[7].Value, -3.5);
  EXPECT_EQ(records[9].Category, -2);
  EXPECT_EQ(records[9].Action, "Пуск");
  EXPECT_EQ(records[10].KvitDisp, "Петров");
  EXPECT_DOUBLE_EQ(records[10].KvitDateTime, t + 1);
  EXPECT_EQ(records[15].Id, 9);
  EXPECT_EQ(records[16].GroupName, "Состояния");
  EXPECT_EQ(records[16].Id, 1);
}

TEST(SyncJournalRecords, ExactBytesTruncatedTailsAndBadRecords) {
  using mav::test::Hex;
  // Type 2 is followed by a four-byte integer, lowest byte first: 15 00 00 00 is 0x15, or 21.
  const TmavArcSyncRecordData mark = Decode(Hex("02 15 00 00 00"));
  EXPECT_EQ(mark.IdTask, 21);
  // Type 0x10 is 16. The name runs up to a zero byte, with C0 being the Cyrillic А of code page
  // 1251, and 07 00 00 00 is the identifier 7.
  const TmavArcSyncRecordData group = Decode(Hex("10 C0 00 07 00 00 00"));
  EXPECT_EQ(group.Name, "А");
  EXPECT_EQ(group.Id, 7);
  // A type without fields is a complete record in a single byte.
  EXPECT_EQ(static_cast<int>(Decode(Hex("0D")).Type), 13);

  struct Case {
    const char* bytes;
    TmavArcSyncReadResult result;
  };
  // No bytes at all is a normal end, not a cut record. 00 and 12 (18) lie just outside the types 1
  // to 17. The last three stop inside an integer, inside a string without its zero byte, and after
  // one byte of a four-byte identifier.
  const Case cases[] = {
      {"", TmavArcSyncReadResult::End},
      {"00", TmavArcSyncReadResult::Bad},
      {"12", TmavArcSyncReadResult::Bad},
      {"FF 00", TmavArcSyncReadResult::Bad},
      {"02 15 00 00", TmavArcSyncReadResult::Truncated},
      {"10 41 42", TmavArcSyncReadResult::Truncated},
      {"10 41 00 07", TmavArcSyncReadResult::Truncated},
  };
  for (const Case& c : cases) Decode(Hex(c.bytes), c.result);

  // A boolean byte other than 0 or 1, and archive kinds no writer writes.
  const std::string zeros4(4, '\0'), zeros8(8, '\0');
  // This string and the next differ only in the boolean byte, 02 against 01, so the refusal can
  // come from nothing else. The final 00 is an empty unit.
  Decode(Hex("01 41 00 42 00") + zeros4 + zeros4 + zeros8 + zeros8 + Hex("02 00"), TmavArcSyncReadResult::Bad);
  Decode(Hex("01 41 00 42 00") + zeros4 + zeros4 + zeros8 + zeros8 + Hex("01 00"));
  // Builds a whole type 3 record in which only the archive kind varies. The empty strings are
  // single zero bytes, FF FF FF FF is -1 and 2C 01 00 00 is 0x12C, or 300.
  const auto periodicArc = [&](uint8_t kind) {
    return Hex("03 00") + std::string(1, static_cast<char>(kind)) + Hex("04 01 00 00 00") + zeros4 + zeros4 +
           Hex("00 FF FF FF FF 00 2C 01 00 00 00 00 01");
  };
  Decode(periodicArc(taPeriodicCounter));
  Decode(periodicArc(taEvent), TmavArcSyncReadResult::Bad);
  // The same for type 4. Which kinds are accepted depends on the record type: taEvent is refused
  // in a type 3 record, and taPeriodicAnalog is refused here.
  const auto noPeriodicArc = [&](uint8_t kind) {
    return Hex("04 00") + std::string(1, static_cast<char>(kind)) + zeros4 + Hex("00 05 00 00 00 00 00 00 03");
  };
  Decode(noPeriodicArc(taLogBookOG));
  Decode(noPeriodicArc(taPeriodicAnalog), TmavArcSyncReadResult::Bad);
}

// ---------------------------------------------------------------------------------------------
// Replay into a second storage

namespace {

// Holds a source storage that journals its changes and an empty target database which the reader
// reaches through the alias "Копия".
class JournalReplayTest : public ::testing::Test {
protected:
  // The order matters: the alias must be registered before a reader opens it, and the journal
  // folder is derived from the database name, so the source has to be open first. The journal
  // writer is installed before writing starts.
  void SetUp() override {
    mav::test::EnsureApplication();
    auto key = mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser, "Software\\MAV\\ArcProgram\\Aliases\\Копия", true);
    key->WriteString("DatabaseNamePath", target.Dir());
    key->WriteString("ComputerName", "");
    ASSERT_TRUE(source.Open("", sourceDb.Dir(), "", "", "")) << source.LastErrorMessage;
    journal = mavArcGetSyncDir(source.GetIBDatabase()->Name(), mavArcGuidHulmServer);
    source.setSwapData(std::make_unique<mavArcSyncWriteSwapData>(journal, 30));
    ASSERT_TRUE(source.StartWriteData(mavArcGuidHulmServer, false, false));
  }
  // Undoes SetUp in reverse: writing stops, then the journal writer is dropped, then the storage
  // is closed. GoogleTest runs this even when an ASSERT in SetUp has failed.
  void TearDown() override {
    source.StopWriteData(mavArcGuidHulmServer);
    source.setSwapData(nullptr);
    source.Close();
  }
  // Makes a reader that is not yet connected. The three timings are large, and the tests drive it
  // themselves through tryConnectToStorage() and read().
  std::unique_ptr<mavArcSyncReadSwapData> Reader() {
    return std::make_unique<mavArcSyncReadSwapData>("Копия", journal,
                                                    mavArcSyncReadSwapData::Timing{3600000, 3600000, 3600000});
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code a folder that cannot be opened gives an empty list instead of an
    // exception. The names are sorted because directory order is unspecified.
    for (const auto& e : fs::directory_iterator(journal, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Close() {
    source.swapData()->changeFile(false);
    std::string newest;
    // Twelve characters are an eight-character name plus ".dat". This leaves out the ".dat.bad"
    // and ".dat.pos" files the reader puts beside the journal, and names of equal length compare
    // as text in number order.
    for (const auto& name : Files())
      if (name != mavArcSyncCurrentFile && name > newest && name.size() == 12) newest = name;
    return journal + "/" + newest;
  }
  // Queries the target over a connection of its own, so it sees what the reader has committed, not
  // what it merely holds in memory. A query without rows gives an empty string.
  std::string Scalar(const std::string& sql) {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + target.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    q.ExecQuery(sql);
    return q.Fetch() ? q.Fields(0).AsString() : "";
  }
  // Counts the rows of the one table that covers the given time, so values counted together must
  // fall into the same table. COUNT(*) gives a row even for an empty table, so stoi gets a number.
  int Rows(TmavArcBase* arc, mav::TDateTime time) {
    return std::stoi(Scalar("SELECT COUNT(*) FROM \"" + arc->GetNameTable(time, false) + "\""));
  }

  mav::test::ProgramRootFixture root;
  mav::test::TempStorage sourceDb;
  mav::test::TempStorage target;
  // Declared after both temporary databases, so it is destroyed before them.
  TmavArcIBStorage source;
  std::string journal;
  // Noon yesterday: at 45000.8 this gives 44999.5. The small offsets added in the tests, such as
  // 0.01 for 14.4 minutes, stay in the past and on the same day.
  const mav::TDateTime day = std::floor(mav::Now()) - 1 + 0.5;
};

}  // namespace

TEST_F(JournalReplayTest, ReplaysBooksValuesAndLogbookLowestFileFirst) {
  TmavArcPar* par = source.getListPar()->AddToStorage("Давление", "P1", 1, 0, 10, 0, false, "МПа");
  ASSERT_NE(par, nullptr);
  TmavArcNoPeriodicArc* events = source.getListNoPeriodicArc()->AddToStorage("", taEvent, 0, false, -1, "", false, false, tprDay);
  ASSERT_NE(events, nullptr);
  events->StartWriteData();
  ASSERT_EQ(events->AddRecordEvent(par, day, 0, 1, TmavOPCQuality(), day, 0, false, false), 0);
  const std::string first = Close();
  ASSERT_EQ(events->AddRecordEvent(par, day + 0.01, 1, 0, TmavOPCQuality(), day, 0, false, false), 0);
  TmavArcNoPeriodicArc* log = source.getListNoPeriodicArc()->AddToStorage("", taLogBookOG, 0, false, -1, "", false, false, tprDay);
  ASSERT_NE(log, nullptr);
  log->StartWriteData();
  TmavArcLogOG entry(0, day, 1, "Пуск", "Насос", "Иванов", "", 1, "OPC.7", false, 0, "", 0, 0, 0);
  ASSERT_EQ(log->AddRecordLog(entry, false, false), 0);
  // The copy can only show Kvit as 1 if the entry itself has been replayed before this change to
  // it.
  entry.KvitDateTime = day + 0.001;
  entry.KvitDisp = "Петров";
  ASSERT_EQ(log->KvitRecordLog(entry, false, false), 0);
  // A periodic value of an archive and a parameter the target lacks: both are made.
  source.swapData()->writePeriodicAnalog(tpMinute, 5, "Новый", 1, std::floor(day * 288) / 288, 7.5, 192);
  const std::string second = Close();
  ASSERT_LT(first, second);
  // The file being written is never replayed.
  source.swapData()->writeMarkRemovePars(77);
  ASSERT_TRUE(fs::exists(journal + "/~.dat"));

  auto reader = Reader();
  // Connecting also replays the waiting files, so no read() call is needed here.
  reader->tryConnectToStorage();
  TmavArcIBStorage& b = *reader->getStorage();
  ASSERT_TRUE(b.getConnected()) << b.LastErrorMessage;
  EXPECT_EQ(Files(), std::vector<std::string>{"~.dat"});

  TmavArcPar* copied = b.getListPar()->GetParOverCodeAndIdTask("P1", 1);
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->Name, "Давление");
  EXPECT_EQ(copied->Unit, "МПа");
  TmavArcNoPeriodicArc* copiedEvents = b.getListNoPeriodicArc()->GetArcOverType(taEvent);
  ASSERT_NE(copiedEvents, nullptr);
  EXPECT_EQ(Rows(copiedEvents, day), 2);
  TmavArcNoPeriodicArc* copiedLog = b.getListNoPeriodicArc()->GetArcOverType(taLogBookOG);
  ASSERT_NE(copiedLog, nullptr);
  EXPECT_EQ(Scalar("SELECT \"Kvit\" || ' ' || \"KvitDisp\" || ' ' || \"OPCName\" FROM \"" +
                   copiedLog->GetNameTable(day, false) + "\""),
            "1 Петров OPC.7");
  // The journal held just a value for this archive, so the flush interval and table period checked
  // below are what the reader fills in by itself. Likewise the parameter's name is taken from its
  // code.
  TmavArcPeriodicArc* made = b.getListPeriodicArc()->GetArcOverTypeAndPeriod(taPeriodicAnalog, tpMinute, 5);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->IntervalFlushBuffers, 300u);
  EXPECT_EQ(made->IdTypePeriodRsrv, tprDay);
  TmavArcPar* madePar = b.getListPar()->GetParOverCodeAndIdTask("Новый", 1);
  ASSERT_NE(madePar, nullptr);
  EXPECT_EQ(madePar->Name, "Новый");

  // A parameter record equal to the stored parameter writes nothing; a changed unit does.
  source.swapData()->changeFile(false);
  fs::remove(journal + "/~.dat");
  source.swapData()->writeAppendPar("Давление", "P1", 1, 0, 10, 0, false, "МПа");
  Close();
  // The condition is never true, so this runs the full time and lets pending events arrive.
  // Modified is cleared only afterwards; a late event could otherwise set it again and be mistaken
  // for an effect of the next replay.
  mav::test::WaitFor([] { return false; }, 500);  // the events of the first replay
  b.getListPar()->Modified = false;
  reader->read();
  mav::test::WaitFor([] { return false; }, 300);
  EXPECT_FALSE(b.getListPar()->Modified);
  source.swapData()->writeAppendPar("Давление", "P1", 1, 0, 10, 0, false, "кПа");
  Close();
  reader->read();
  EXPECT_EQ(Scalar("SELECT \"Unit\" FROM \"mavParBook\" WHERE \"Code\" = 'P1'"), "кПа");
}

TEST_F(JournalReplayTest, TruncatedBadAndRefusedFiles) {
  auto reader = Reader();
  reader->tryConnectToStorage();
  ASSERT_TRUE(reader->getStorage()->getConnected());
  source.swapData()->changeFile(false);
  const mav::TDateTime t = day;

  // A tail cut inside a record: the records before it are applied, the file goes.
  source.swapData()->writeEvent("E1", 1, t, 1, 192);
  source.swapData()->writeEvent("E1", 1, t + 0.001, 0, 192);
  const std::string cut = Close();
  // Read before the file is reopened, since trunc empties it. Dropping three bytes cuts the second
  // event and leaves the first whole, hence one row.
  const std::string bytes = mav::test::ReadBytes(cut);
  std::ofstream(cut, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 3);
  reader->read();
  EXPECT_FALSE(fs::exists(cut));
  TmavArcNoPeriodicArc* events = reader->getStorage()->getListNoPeriodicArc()->GetArcOverType(taEvent);
  ASSERT_NE(events, nullptr);
  EXPECT_EQ(Rows(events, t), 1);

  // An unknown record type: the file is kept as ".bad" and the next one is replayed.
  source.swapData()->writeEvent("E1", 1, t + 0.002, 1, 192);
  const std::string bad = Close();
  // 0x7F is 127, outside the known types. It follows a complete event, which is applied before the
  // reader meets the bad byte.
  std::ofstream(bad, std::ios::binary | std::ios::app) << '\x7F';
  source.swapData()->writeEvent("E1", 1, t + 0.003, 0, 192);
  const std::string after = Close();
  reader->read();
  EXPECT_TRUE(fs::exists(bad + ".bad"));
  EXPECT_FALSE(fs::exists(bad));
  EXPECT_FALSE(fs::exists(after));
  EXPECT_EQ(Rows(events, t), 3);  // the bad file's complete record, and the next file
  EXPECT_NE(reader->getStorage()->LastErrorMessage.find(".dat"), std::string::npos);

  // A value outside the accepted time window is refused for good: logged and skipped.
  source.swapData()->writeEvent("E1", 1, mav::EncodeDateTime(1900, 1, 1, 0, 0, 0, 0), 1, 192);
  source.swapData()->writeEvent("E1", 1, t + 0.004, 1, 192);
  const std::string refused = Close();
  reader->read();
  EXPECT_FALSE(fs::exists(refused));
  EXPECT_EQ(Rows(events, t), 4);
}

TEST_F(JournalReplayTest, RecordsTheTargetCannotTakeAreSkippedAndLaterFilesFollow) {
  auto reader = Reader();
  reader->tryConnectToStorage();
  ASSERT_TRUE(reader->getStorage()->getConnected());
  // Closes off whatever the source has already journalled, so the next record stands at offset 0
  // of a new file. The log check at the end depends on that.
  source.swapData()->changeFile(false);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Values no archive takes, a time off every period, a parameter code no book holds, a good event.
  source.swapData()->writeNoPeriodicAnalog("A1", 1, day, nan, 192);
  source.swapData()->writePeriodicAnalog(tpMinute, 1, "A1", 1, std::floor(day * 1440) / 1440, inf, 100);
  // Half a second past a whole minute, so the time does not fall on a one-minute period.
  source.swapData()->writePeriodicAnalog(tpMinute, 1, "A1", 1, std::floor(day * 1440) / 1440 + 0.5 / 86400, 1.0, 100);
  source.swapData()->writeEvent(std::string(300, 'x'), 1, day, 1, 192);
  source.swapData()->writeEvent("E1", 1, day, 1, 192);
  const std::string hostile = Close();
  source.swapData()->writeEvent("E1", 1, day + 0.001, 0, 192);
  const std::string later = Close();
  // These records decode correctly and are merely refused, so the file is deleted and not renamed
  // to ".bad". The two rows are the good event behind the refused ones and the event of the later
  // file.
  reader->read();
  EXPECT_FALSE(fs::exists(hostile));
  EXPECT_FALSE(fs::exists(later));
  TmavArcNoPeriodicArc* events = reader->getStorage()->getListNoPeriodicArc()->GetArcOverType(taEvent);
  ASSERT_NE(events, nullptr);
  EXPECT_EQ(Rows(events, day), 2);
  // Each skip is logged with its file and offset.
  const std::string logged = Scalar("SELECT LIST(\"Message\", '|') FROM \"mavLogMessages\"");
  EXPECT_NE(logged.find("файл \"" + hostile + "\", смещение 0"), std::string::npos) << logged;
  EXPECT_NE(logged.find("смещение "), std::string::npos);
}

TEST_F(JournalReplayTest, ATargetNotWritingKeepsTheFileAndResumesWithoutDuplicates) {
  auto reader = Reader();
  TmavArcIBStorage& b = *reader->getStorage();
  ASSERT_TRUE(b.Open());  // connected, but not started for writing
  source.swapData()->changeFile(false);
  source.swapData()->writeAppendPar("Уровень", "L1", 1, 0, 5, 0, false, "м");
  source.swapData()->writeEvent("L1", 1, day, 1, 192);
  const std::string file = Close();
  // The parameter is stored although writing has not started, but the event cannot be. The reader
  // stops between the two and keeps its place in the ".pos" file.
  reader->read();
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(fs::exists(file + ".pos"));
  ASSERT_NE(b.getListPar()->GetParOverCodeAndIdTask("L1", 1), nullptr);

  reader->tryConnectToStorage();  // starts writing, then replays from the kept offset
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(file + ".pos"));
  TmavArcNoPeriodicArc* events = b.getListNoPeriodicArc()->GetArcOverType(taEvent);
  ASSERT_NE(events, nullptr);
  EXPECT_EQ(Rows(events, day), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM \"mavParBook\" WHERE \"Code\" = 'L1'"), "1");
}

TEST_F(JournalReplayTest, DecodingGroupsGoByNameAndJournalDirectoriesSkipTheManager) {
  auto reader = Reader();
  reader->tryConnectToStorage();
  TmavArcIBStorage& b = *reader->getStorage();
  ASSERT_TRUE(b.getConnected());
  const int existing = b.getListEventStates()->AddToStorageGroupState("Чужая", 0, true);
  ASSERT_GT(existing, 0);
  source.swapData()->changeFile(false);
  // The source's identifier names another group here: the group is made new, by its name.
  source.swapData()->writeAppendEventGroupState("Клапан", existing);
  // A state record names its group and carries no group identifier, so it has to follow the
  // group's record and finds the new group by name.
  source.swapData()->writeAppendEventRefState("Клапан", "Открыт", 1);
  Close();
  reader->read();
  TmavArcListEventStates* groups = b.getListEventStates();
  // Reloads the list from the database, so the checks see stored groups.
  groups->Reload();
  EXPECT_EQ(groups->GetEventStateOverId(existing)->Name, "Чужая");
  TmavArcEventState* valve = groups->GetEventStateOverName("Клапан");
  ASSERT_NE(valve, nullptr);
  EXPECT_NE(valve->Id, existing);
  EXPECT_NE(valve->getListEventRefStates()->GetRefStateOverValue(1), nullptr);

  fs::create_directories(fs::path(journal).parent_path() / mavArcGuidManager);
  fs::create_directories(fs::path(journal).parent_path() / mavArcGuidProxy);
  // The search covers the folders beside the source's journal: the proxy's is listed and the
  // manager's is left out. Expected paths are sorted because the order of the identifiers is not
  // assumed.
  const auto dirs = mavArcSyncReadDirectories(source.GetIBDatabase()->Name());
  std::vector<std::string> expected{journal, (fs::path(journal).parent_path() / mavArcGuidProxy).string()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dirs, expected);
}
