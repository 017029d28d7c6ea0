// A collecting process killed in the middle of a run re-reads from its last stored mark: every
// record the simulator served ends up in the storage.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "archive/periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "kernel/tests/kernel_fixture.h"
#include "periodic_blob.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"
#include "test_paths.h"

namespace mavArc::test {
namespace {

// One record per minute from minute 0. The probe gets the same number as its second argument, so
// the script and the reading process agree on where the run ends.
constexpr int kRecords = 100;

std::string Hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < n; ++i) text += digits[p[i] >> 4], text += digits[p[i] & 15];
  return text;
}

// Both constants are exact in binary, so a value survives the trip bit for bit. Minute 3 gives
// 4.75, and no two minutes share a value, so a record in the wrong slot shows.
double Value(int minute) { return minute * 1.5 + 0.25; }

TEST(CollectorKill, ARestartedCollectorStoresEveryServedRecord) {
  mav::test::EnsureApplication();
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  int32_t parId = 0;
  {
    // This storage only prepares the tables. It is closed before the probe process opens the same
    // directory, and parId alone is carried out of the block, to find the blob at the end.
    TmavArcIBStorage storage;
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
    auto* par = storage.getListPar()->AddToStorage("Давление", "P1", 1, 0, 100, 0, false, "");
    ASSERT_NE(par, nullptr);
    parId = par->Id;
    ASSERT_TRUE(storage.getListPeriodicArc()->AddToStorage("", taPeriodicAnalog, tpMinute, 1, 1100, 30, false, 0, "", 1,
                                                           false, true, tprDay));
    storage.Close();
  }
  // Every minute is served on its own, a little slowly, so that the kill lands inside the run.
  std::ostringstream script;
  script << "node 5\nserver 0x8205\nconnect answer 01\n";
  for (int minute = 0; minute < kRecords; ++minute) {
    // The minute travels low byte first: minute 99 is asked as 03 63 00 and answered with 01 63 00
    // and the eight bytes of its double.
    uint8_t request[] = {3, static_cast<uint8_t>(minute), static_cast<uint8_t>(minute >> 8)};
    uint8_t answer[11] = {1, static_cast<uint8_t>(minute), static_cast<uint8_t>(minute >> 8)};
    const double value = Value(minute);
    std::memcpy(answer + 3, &value, 8);
    script << "data " << Hex(request, 3) << " delay 25 answer " << Hex(answer, 11) << "\n";
  }
  mav::test::Daemon daemon;
  mav::test::Simulator sim;
  ASSERT_NE(daemon.Run(), 0);
  ASSERT_TRUE(sim.Run(daemon.Socket(), script.str()));

  mav::test::TestProcess probe;
  {
    // The block ends before the probe starts, so the stream's destructor has flushed and closed
    // the file by then.
    std::ofstream file(probe.Dir() + "/HKLM.reg");
    file << "MAVREG 1\n[Software]\n[Software\\MAV]\n[Software\\MAV\\ArcProgram]\n\"RootPath\"=s:\"" << mav::test::SqlDir()
         << "\"\n";
  }
  const QStringList args = {QString::fromStdString(temp.Dir()), QString::number(kRecords)};
  probe.Start(MAV_COLLECT_PROBE, args, daemon.Socket());
  ASSERT_NE(probe.WaitLine("started 0"), "") << probe.AllOutput();
  // The kill has to wait for a mark: without one the second run would begin from nothing and prove
  // nothing about resuming.
  ASSERT_NE(probe.WaitLine("mark ", mav::test::kEventWaitMs), "") << probe.AllOutput();
  // SIGKILL cannot be caught, so no destructor or final flush runs in the probe.
  probe.Signal(SIGKILL);
  ASSERT_TRUE(probe.WaitEnd());
  const std::string first = probe.AllOutput();
  EXPECT_EQ(first.find("done"), std::string::npos) << "the kill came too late to test anything";

  // The arguments are unchanged, so the second process can learn how far the first one got only
  // from the storage.
  probe.Start(MAV_COLLECT_PROBE, args, daemon.Socket());
  ASSERT_NE(probe.WaitLine("done", 60000), "") << probe.AllOutput();
  probe.Kill();

  const std::string blob = mav::test::StoredBlob(temp.Path(), "mavD_PA_00_01_00S05_03_24", 1, parId);
  // 100 records of 11 bytes fill the blob exactly. The check is fatal because substr below throws
  // when an offset lies past the end.
  ASSERT_EQ(blob.size(), 1100u);
  for (int minute = 0; minute < kRecords; ++minute)
    EXPECT_EQ(blob.substr(mav::test::AnalogOffset(minute), mav::test::AnalogRecordSize),
              mav::test::RecordBytes(TmavArcPeriodicAnalogDataRecord(Value(minute), 100)))
        << "minute " << minute;
}

}  // namespace
}  // namespace mavArc::test
