// Two writers of one parameter's blob: each save keeps what the other has saved meanwhile.
#include <gtest/gtest.h>

#include <QProcess>

#include <string>
#include <vector>

#include "archive/arc_result_codes.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "event_loop.h"
#include "periodic_blob.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"
#include "test_paths.h"

using namespace mavArc;
using mav::test::RecordBytes;
namespace R = ArcWriteResult;

namespace {

const mav::TDateTime kDay = mav::EncodeDate(2024, 3, 5);

mav::TDateTime Minute(int minute) { return kDay + mav::EncodeTime(minute / 60, minute % 60, 0, 0); }

std::string Analog(double value, DFilling filling) {
  return RecordBytes(TmavArcPeriodicAnalogDataRecord(value, filling));
}

// The record of a minute in a day blob of a one-minute analog archive.
std::string SlotOf(const std::string& blob, int minute) {
  const size_t at = mav::test::AnalogOffset(minute);
  return at + mav::test::AnalogRecordSize <= blob.size() ? blob.substr(at, mav::test::AnalogRecordSize) : std::string(mav::test::AnalogRecordSize, '\0');
}

// Two storage objects on one database (two connections), each writing synchronously into the
// same one-minute analog archive, whose day lies in one blob.
class PeriodicMergeTest : public ::testing::Test {
protected:
  void SetUp() override {
    mav::test::EnsureApplication();
    ASSERT_TRUE(first.Open("", temp.Dir(), "", "", "")) << first.LastErrorMessage;
    par = first.getListPar()->AddToStorage("Температура", "T1", 1, 0, 100, 0, false, "");
    ASSERT_NE(par, nullptr) << first.LastErrorMessage;
    arcFirst = first.getListPeriodicArc()->AddToStorage("", taPeriodicAnalog, tpMinute, 1, 0, 30, false, 0, "", 300,
                                                        false, false, tprDay);
    ASSERT_NE(arcFirst, nullptr) << first.LastErrorMessage;
    ASSERT_EQ(arcFirst->GetCountBlobFields(), 1);
    ASSERT_TRUE(second.Open("", temp.Dir(), "", "", "")) << second.LastErrorMessage;
    arcSecond = second.getListPeriodicArc()->GetArcOverId(arcFirst->Id);
    ASSERT_NE(arcSecond, nullptr);
    ASSERT_TRUE(first.StartWriteData(mavArcGuidProxy, false, false));
    ASSERT_TRUE(second.StartWriteData(mavArcGuidProxy, false, false));
    table = arcFirst->GetNameTable(kDay);
  }
  void TearDown() override {
    for (auto* storage : {&first, &second}) {
      storage->StopWriteData(mavArcGuidProxy);
      storage->Close();
    }
  }
  int32_t Put(TmavArcPeriodicArc* arc, int minute, double value, DFilling filling = 1) {
    return arc->AddRecordAnalog(par->Id, Minute(minute), value, filling, false);
  }
  std::string Stored() { return mav::test::StoredBlob(temp.Path(), table, 1, par->Id); }

  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  TmavArcIBStorage first, second;
  TmavArcPar* par = nullptr;
  TmavArcPeriodicArc* arcFirst = nullptr;
  TmavArcPeriodicArc* arcSecond = nullptr;
  std::string table;
};

// Both buffers hold the blob as it was before either saved; each save lays only its own new
// values over what is stored, and a value written later wins its slot.
TEST_F(PeriodicMergeTest, SavesKeepTheOtherWritersValuesAndTheLaterWriteWinsItsSlot) {
  ASSERT_EQ(Put(arcFirst, 0, 1.0), R::Ok);
  ASSERT_EQ(Put(arcSecond, 5, 5.0), R::Ok);
  ASSERT_EQ(Put(arcFirst, 1, 1.5), R::Ok);
  arcFirst->Commit();
  ASSERT_EQ(Put(arcSecond, 1, 9.0), R::Ok);
  arcSecond->Commit();
  std::string stored = Stored();
  EXPECT_EQ(SlotOf(stored, 0), Analog(1.0, 1));
  EXPECT_EQ(SlotOf(stored, 1), Analog(9.0, 1));
  EXPECT_EQ(SlotOf(stored, 5), Analog(5.0, 1));
  const auto& held = arcSecond->getListWritePar()->GetOverIdPar(par->Id)->getStream();
  EXPECT_EQ(std::string(held.begin(), held.end()), stored) << "the buffer holds what it stored";

  // The first writer still holds its own 1.5 at minute 1: saved already, it is not laid again.
  ASSERT_EQ(Put(arcFirst, 2, 2.0), R::Ok);
  arcFirst->Commit();
  stored = Stored();
  EXPECT_EQ(SlotOf(stored, 0), Analog(1.0, 1));
  EXPECT_EQ(SlotOf(stored, 1), Analog(9.0, 1));
  EXPECT_EQ(SlotOf(stored, 2), Analog(2.0, 1));
  EXPECT_EQ(SlotOf(stored, 5), Analog(5.0, 1));

  ASSERT_EQ(Put(arcFirst, 1, 7.0), R::Ok);
  arcFirst->Commit();
  stored = Stored();
  EXPECT_EQ(SlotOf(stored, 1), Analog(7.0, 1));
  EXPECT_EQ(SlotOf(stored, 5), Analog(5.0, 1));
}

// A blob carried over a lost connection knows only its present values: those are laid over the
// stored blob, its empty slots leave the stored values alone.
TEST_F(PeriodicMergeTest, ARestoredBlobLaysItsPresentValuesOverTheStoredOnes) {
  ASSERT_EQ(Put(arcFirst, 0, 1.0), R::Ok);
  ASSERT_EQ(Put(arcFirst, 3, 3.0), R::Ok);
  arcFirst->Commit();
  // The second writer's buffer, saved on another day, takes a carried blob of this one.
  ASSERT_EQ(Put(arcSecond, 0, 0.5), R::Ok);
  ASSERT_EQ(arcSecond->AddRecordAnalog(par->Id, kDay + 1, 0.5, 1, false), R::Ok);
  arcSecond->Commit();
  std::vector<uint8_t> carried(15840, 0);
  const std::string record = Analog(2.0, 4);
  std::copy(record.begin(), record.end(), carried.begin() + mav::test::AnalogOffset(2));
  arcSecond->getListWritePar()->GetOverIdPar(par->Id)->Restore(table, 1, carried);
  arcSecond->Commit();
  const std::string stored = Stored();
  EXPECT_EQ(SlotOf(stored, 0), Analog(0.5, 1)) << "the second writer's own earlier value";
  EXPECT_EQ(SlotOf(stored, 2), Analog(2.0, 4));
  EXPECT_EQ(SlotOf(stored, 3), Analog(3.0, 1));
}

// The first writer made the parameter's row in a transaction still open: the second one's load
// cannot add it again and starts from an empty blob; its save finds the row once committed.
TEST_F(PeriodicMergeTest, ALoadThatCannotAddTheRowStartsEmptyAndTheSaveMergesIntoTheRow) {
  arcFirst->StartTransaction(2);
  ASSERT_EQ(Put(arcFirst, 0, 1.0), R::Ok);
  ASSERT_EQ(Put(arcSecond, 1, 2.0), R::Ok) << second.LastErrorMessage;
  arcFirst->Commit();
  arcSecond->Commit();
  const std::string stored = Stored();
  EXPECT_EQ(SlotOf(stored, 0), Analog(1.0, 1));
  EXPECT_EQ(SlotOf(stored, 1), Analog(2.0, 1));
}

// A writer program started as a process of its own: prints "ready", starts on a line, ends
// with "done <failures>".
class WriterProcess {
public:
  WriterProcess(const std::string& dir, int arc, int par, int first, int step, int count, int flush) {
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(MAV_PERIODIC_WRITER,
                  {QString::fromStdString(dir), QString::number(arc), QString::number(par),
                   QString::number(static_cast<int>(kDay)), QString::number(first), QString::number(step),
                   QString::number(count), QString::number(flush)});
  }
  ~WriterProcess() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(5000);
    }
  }
  std::string Line(int timeoutMs) {
    while (!process.canReadLine())
      if (!process.waitForReadyRead(timeoutMs)) return "(nothing)";
    return process.readLine().trimmed().toStdString();
  }
  void Go() {
    process.write("go\n");
    process.waitForBytesWritten(5000);
  }
  QProcess process;
};

// Two programs write the one day blob of a parameter at once, one the even minutes, the other
// the odd ones, each saving after every few values: every value of both is stored.
TEST(PeriodicTwoWriters, ProcessesWritingOneBlobAtOnceKeepEveryValue) {
  mav::test::EnsureApplication();
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  int arcId = 0, parId = 0;
  std::string table;
  {
    TmavArcIBStorage storage;
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
    TmavArcPar* par = storage.getListPar()->AddToStorage("Давление", "P1", 1, 0, 100, 0, false, "");
    ASSERT_NE(par, nullptr) << storage.LastErrorMessage;
    auto* arc = storage.getListPeriodicArc()->AddToStorage("", taPeriodicAnalog, tpMinute, 1, 0, 30, false, 0, "",
                                                           300, false, false, tprDay);
    ASSERT_NE(arc, nullptr) << storage.LastErrorMessage;
    ASSERT_EQ(arc->GetCountBlobFields(), 1);
    // The day's table is there before: the writers meet only at the parameter's row.
    ASSERT_TRUE(arc->CreateTableDDL(kDay)) << storage.LastErrorMessage;
    arcId = arc->Id;
    parId = par->Id;
    table = arc->GetNameTable(kDay);
    storage.Close();
  }
  WriterProcess even(temp.Dir(), arcId, parId, 0, 2, 720, 3);
  WriterProcess odd(temp.Dir(), arcId, parId, 1, 2, 720, 3);
  ASSERT_EQ(even.Line(30000), "ready");
  ASSERT_EQ(odd.Line(30000), "ready");
  even.Go();
  odd.Go();
  EXPECT_EQ(even.Line(120000), "done 0");
  EXPECT_EQ(odd.Line(120000), "done 0");

  const std::string stored = mav::test::StoredBlob(temp.Path(), table, 1, parId);
  std::vector<int> lost[2];
  for (int minute = 0; minute < 1440; ++minute)
    if (SlotOf(stored, minute) != Analog(minute + 0.25, static_cast<DFilling>(minute % 100)))
      lost[minute % 2].push_back(minute);
  EXPECT_TRUE(lost[0].empty()) << "even minutes lost: " << lost[0].size() << ", first " << lost[0].front();
  EXPECT_TRUE(lost[1].empty()) << "odd minutes lost: " << lost[1].size() << ", first " << lost[1].front();
}

}  // namespace
