// Reading controller archive files into a fresh storage on the real server: archives and
// parameters made as the on-line family makes them, values, fillings, states and qualities, the
// reader's messages, marks, progress and stop.
#include "collector/file_archive_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "archive/periodic_records.h"
#include "archive_files_fixture.h"
#include "catalogue/par_book.h"
#include "collector_fixture.h"
#include "db/query.h"
#include "event_loop.h"
#include "periodic_blob.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"

namespace mavArc::test {
namespace {

using mav::EncodeDateTime;

uint32_t At(int day, int hour, int minute, int second = 0) {
  return Short(EncodeDateTime(2026, 3, day, hour, minute, second, 0));
}

class FilesReadTest : public ContextTest {
protected:
  void SetUp() override {
    mav::test::EnsureApplication();
    ContextTest::SetUp();
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
    // The books reload after their change notices; then they must stay as they are.
    mav::test::WaitFor([] { return false; }, 300);
    storage.getListPeriodicArc();
    storage.getListNoPeriodicArc();
    storage.getListPar();
    storage.AutoReloadObjects = false;
    storage.WriteTimeLimit = 60000;
    context->Storage = &storage;
    files = std::make_unique<TmavArcReadFilesSystem>(nullptr);
    files->OnChangeState = [this](bool list, bool) {
      if (!list) ++steps;
      if (onStep) onStep();
    };
  }
  void TearDown() override {
    files.reset();
    context->Storage = nullptr;
    storage.Close();
    ContextTest::TearDown();
  }
  //! Controller 17: minute analog and counter files, an event file and the name tables.
  void Controller() {
    tree.File("LA_00017", "000082051101.arx", AnalogConfig({{5, 1}, {6, 2}}));
    tree.File("LA_00017", "000082051001.arx",
              AnalogFile(2, 1, 3, 3, At(14, 8, 0),
                         {{At(14, 11, 0), {{90, 30}, {7.5f, 1}}},
                          {At(14, 11, 1), {{12, 60}, {1, 0}}},
                          {At(1, 11, 0), {{1, 1}, {1, 1}}}}));
    tree.File("LA_00017", "00008A0C1101.arx", CounterConfig({9}));
    tree.File("LA_00017", "00008A0C1002.arx", CounterFile(1, 1, 3, 3, At(14, 8, 0), {{At(14, 11, 0), {42}}}));
    tree.File("LA_00017", "000082021003.arx",
              EventFile(4, At(14, 8, 0),
                        {{12, At(14, 11, 0, 5), 250, 0x4005}, {65535, At(14, 11, 0, 6), 0, 0}, {12, At(14, 11, 0, 7), 0, 0xC003},
                         {12, At(14, 11, 0, 8), 0, 1, 0}}));
    tree.File("LA_00017", "000002010000.arx", NameTableV1(41, {{12, "Авария насоса"}}));
    tree.File("LA_00017", "000002010001.arx", NameTableV2({{5, "Давление"}, {6, "Давление"}}));
  }
  TmavArcReadFilesArc* FileOf(TmavArcEnumTypeArc kind) {
    for (int i = 0; i < files->Get(0)->getCount(); ++i)
      if (files->Get(0)->Get(i)->GetTypeArc() == kind) return files->Get(0)->Get(i);
    return nullptr;
  }
  std::string Scalar(const std::string& sql) {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    q.ExecQuery(sql);
    return q.Fetch() ? q.Fields(0).AsString() : "";
  }
  std::string Events() {
    if (Scalar("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'mavD_EV_14_03_26'") == "0") return "";
    return Scalar("SELECT LIST(c, ' ') FROM (SELECT p.\"Code\" || '/' || CAST(e.\"Value\" AS INTEGER) || '/' || e.\"Quality\" "
                  "|| '/' || EXTRACT(SECOND FROM e.\"DateTime\") AS c FROM \"mavD_EV_14_03_26\" e "
                  "JOIN \"mavParBook\" p ON p.\"Id\" = e.\"IdParBook\" ORDER BY e.\"DateTime\")");
  }
  //! The stored record of a parameter at a minute of 14.03.26 in the minute archive of the kind.
  template <class Rec>
  std::string Stored(TmavArcEnumTypeArc kind, const std::string& code, int minute) {
    auto* archive = storage.getListPeriodicArc()->GetArcOverTypeAndPeriod(kind, tpMinute, 1);
    auto* par = storage.getListPar()->GetParOverCodeAndIdTask(code, 1);
    if (!archive || !par) return "";
    const size_t size = sizeof(Rec), perBlob = static_cast<size_t>(archive->SizeDataField) / size;
    const std::string table = kind == taPeriodicAnalog ? "mavD_PA_00_01_00S14_03_26" : "mavD_PC_00_01_00S14_03_26";
    std::string blob;
    try {
      blob = mav::test::StoredBlob(temp.Path(), table, static_cast<int>(minute / perBlob + 1), par->Id);
    } catch (const std::exception&) {
      return "";
    }
    return blob.size() >= (minute % perBlob + 1) * size ? blob.substr(minute % perBlob * size, size) : "";
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (int i = 0; i < files->MessageCount(); ++i) texts.push_back(files->Message(i).Text);
    return texts;
  }

  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  TmavArcIBStorage storage;
  ArchiveTree tree;
  std::unique_ptr<TmavArcReadFilesSystem> files;
  int steps = 0;
  std::function<void()> onStep;
};

TEST_F(FilesReadTest, ReadingAllMakesArchivesAndParametersAndWritesEveryKind) {
  Controller();
  files->LoadPath(tree.Root());
  ASSERT_EQ(files->getCount(), 1);
  EXPECT_FALSE(files->IsAnyMarked());
  EXPECT_TRUE(files->ReadFiles(false));
  EXPECT_FALSE(files->Reading);
  EXPECT_EQ(storage.WriteDataCount, 0u);

  // Archives as the reader makes them: missing days 5.
  auto* analog = storage.getListPeriodicArc()->GetArcOverTypeAndPeriod(taPeriodicAnalog, tpMinute, 1);
  ASSERT_NE(analog, nullptr);
  EXPECT_EQ(analog->NumberMissingDay, 5);
  ASSERT_NE(storage.getListPeriodicArc()->GetArcOverTypeAndPeriod(taPeriodicCounter, tpMinute, 1), nullptr);
  ASSERT_NE(storage.getListNoPeriodicArc()->GetArcOverType(taEvent), nullptr);
  // Parameters in task 1 with the codes of the on-line family and names from the tables.
  const std::pair<const char*, const char*> pars[] = {
      {"17:A:5", "Давление"},    {"17:A:6_макс", "Давление_макс"}, {"17:C:9", "17:C:9"},
      {"17:D:12", "Авария насоса"}, {"START:17", "START:17"},
  };
  for (const auto& [code, name] : pars) {
    auto* par = storage.getListPar()->GetParOverCodeAndIdTask(code, 1);
    ASSERT_NE(par, nullptr) << code;
    EXPECT_EQ(par->Name, name);
  }
  // The record of 01.03 lies before the archive's window: one message, the read goes on.
  ASSERT_EQ(files->MessageCount(), 2);
  for (int i = 0; i < 2; ++i) {
    const auto& message = files->Message(i);
    EXPECT_EQ(message.Text.rfind("Ошибка записи данных в хранилище с датой 01.03.26 11:00:00 : \"", 0), 0u) << message.Text;
    EXPECT_EQ(message.La, 17);
    EXPECT_EQ(message.NArc, 1);
    EXPECT_EQ(message.Kind, 0);
    EXPECT_EQ(message.ArcName, FileOf(taPeriodicAnalog)->GetName());
  }

  const auto analogRecord = [](double v, DFilling f) { return mav::test::RecordBytes(TmavArcPeriodicAnalogDataRecord(v, f)); };
  ASSERT_TRUE(mav::test::WaitFor(
      [&] { return !Stored<TmavArcPeriodicAnalogDataRecord>(taPeriodicAnalog, "17:A:5", 661).empty(); },
      mav::test::kEventWaitMs));
  EXPECT_EQ((Stored<TmavArcPeriodicAnalogDataRecord>(taPeriodicAnalog, "17:A:5", 660)), analogRecord(3, 50));
  EXPECT_EQ((Stored<TmavArcPeriodicAnalogDataRecord>(taPeriodicAnalog, "17:A:5", 661)), analogRecord(static_cast<double>(12.0f / 60.0f), 100));
  EXPECT_EQ((Stored<TmavArcPeriodicAnalogDataRecord>(taPeriodicAnalog, "17:A:6_макс", 660)), analogRecord(7.5, 100));
  // A value without samples writes nothing.
  EXPECT_NE((Stored<TmavArcPeriodicAnalogDataRecord>(taPeriodicAnalog, "17:A:6_макс", 661)), analogRecord(1, 100));
  ASSERT_TRUE(mav::test::WaitFor(
      [&] { return !Stored<TmavArcPeriodicCounterDataRecord>(taPeriodicCounter, "17:C:9", 660).empty(); },
      mav::test::kEventWaitMs));
  EXPECT_EQ((Stored<TmavArcPeriodicCounterDataRecord>(taPeriodicCounter, "17:C:9", 660)),
            mav::test::RecordBytes(TmavArcPeriodicCounterDataRecord(42, 100)));
  // Events: state without bits 14 and 15, quality with the alarm bit or bad; the record with
  // valid mark 0 is skipped.
  ASSERT_TRUE(mav::test::WaitFor(
      [&] {
        const std::string events = Events();
        return std::count(events.begin(), events.end(), ' ') == 2;
      },
      mav::test::kEventWaitMs))
      << Events();
  EXPECT_EQ(Events(), "17:D:12/5/448/5.2500 START:17/0/192/6.0000 17:D:12/3/0/7.0000");

  // Progress: a step per record (fewer than 100), the server's start and each file's end.
  EXPECT_EQ(FileOf(taPeriodicAnalog)->Progress, 3u);
  EXPECT_EQ(FileOf(taPeriodicAnalog)->ProgressSteps, 3u);
  EXPECT_EQ(FileOf(taEvent)->Progress, 4u);
  EXPECT_EQ(steps, 1 + (3 + 1) + (1 + 1) + (4 + 1));
}

TEST_F(FilesReadTest, OnlyMarkedFilesAndOneMessagePerParameterThatCannotBeMade) {
  Controller();
  temp.Execute(
      "CREATE EXCEPTION \"mavTestRefused\" 'refused';\n"
      "SET TERM ^ ;\n"
      "CREATE TRIGGER \"mavTestRefuse\" FOR \"mavParBook\" BEFORE INSERT AS BEGIN "
      "IF (NEW.\"Code\" = '17:D:12') THEN EXCEPTION \"mavTestRefused\"; END^\n"
      "SET TERM ; ^\n");
  files->LoadPath(tree.Root());
  FileOf(taEvent)->SetRead(true);
  EXPECT_TRUE(files->IsAnyMarked());
  EXPECT_TRUE(files->ReadFiles(true));
  // Two events of the parameter that cannot be made: one message; the other event is written.
  EXPECT_EQ(Texts(), std::vector<std::string>{"Ошибка создания параметра с кодом \"17:D:12\" и названием \"Авария насоса\""});
  ASSERT_TRUE(mav::test::WaitFor([&] { return Events() == "START:17/0/192/6.0000"; }, mav::test::kEventWaitMs))
      << Events();
  EXPECT_EQ(storage.getListPeriodicArc()->GetArcOverTypeAndPeriod(taPeriodicAnalog, tpMinute, 1), nullptr);
  EXPECT_EQ(FileOf(taPeriodicAnalog)->Progress, 0u);
  // Reported once for the life of the program: a second read adds nothing.
  files->ClearMessages();
  EXPECT_TRUE(files->ReadFiles(true));
  EXPECT_EQ(files->MessageCount(), 0);
}

TEST_F(FilesReadTest, ZeroPeriodSkipsTheFileAndAClearedFlagStopsTheRead) {
  tree.File("LA_00017", "000082051101.arx", AnalogConfig({{5, 1}}));
  tree.File("LA_00017", "000082051001.arx", AnalogFile(1, 0, 3, 3, 0, {{At(14, 11, 0), {{1, 1}}}}));
  tree.File("LA_00017", "000082021003.arx", EventFile(4, 0, {{65535, At(14, 11, 0, 6), 0, 0}}));
  files->LoadPath(tree.Root());
  EXPECT_TRUE(files->ReadFiles(false));
  EXPECT_EQ(Texts(), std::vector<std::string>{"Недопустимый период архива в файле " + files->Root +
                                              "/LA_00017/Archives/000082051001.arx"});
  EXPECT_EQ(storage.getListPeriodicArc()->GetArcOverTypeAndPeriod(taPeriodicAnalog, tpMinute, 0), nullptr);
  ASSERT_TRUE(mav::test::WaitFor([&] { return Events() == "START:17/0/192/6.0000"; }, mav::test::kEventWaitMs))
      << Events();

  // Many records: the first step clears the flag; nothing more is read and the writer goes.
  std::vector<std::pair<uint32_t, std::vector<Cell>>> records;
  for (int i = 0; i < 500; ++i) records.push_back({At(14, 10, 0) + 60 * static_cast<uint32_t>(i % 100), {{1, 1}}});
  tree.File("LA_00018", "000082051101.arx", AnalogConfig({{5, 1}}));
  tree.File("LA_00018", "000082051001.arx", AnalogFile(1, 1, 3, 3, 0, records));
  files->LoadPath(tree.Root());
  ASSERT_EQ(files->getCount(), 2);
  int calls = 0;
  onStep = [&] {
    if (files->Reading && ++calls == 3) files->Reading = false;
  };
  EXPECT_FALSE(files->ReadFiles(false));
  EXPECT_FALSE(files->Reading);
  EXPECT_EQ(storage.WriteDataCount, 0u);
  // Server 17's start, its analog file's message, its event file, then the stop on the next start's
  // first step: server 18 is never begun.
  EXPECT_EQ(files->Get(1)->Get(0)->Progress, 0u);
}

TEST_F(FilesReadTest, AFailureInsideAReadReleasesTheWriter) {
  tree.File("LA_00017", "000082051101.arx", AnalogConfig({{5, 1}}));
  tree.File("LA_00017", "000082051001.arx", AnalogFile(1, 1, 3, 3, 0, {{At(14, 11, 0), {{1, 1}}}}));
  files->LoadPath(tree.Root());
  // The file grows by a byte behind the reader's back (no writer takes a lock here).
  Bytes grown = AnalogFile(1, 1, 3, 3, 0, {{At(14, 11, 0), {{1, 1}}}});
  grown.push_back(0);
  ArchiveTree::Write(files->Root + "/LA_00017/Archives/000082051001.arx", grown);
  try {
    files->ReadFiles(false);
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Несовместимый формат файла " + files->Root + "/LA_00017/Archives/000082051001.arx");
  }
  EXPECT_FALSE(files->Reading);
  EXPECT_EQ(storage.WriteDataCount, 0u);
}

}  // namespace
}  // namespace mavArc::test
