// Records an asynchronous storage had taken but not written when its connection was lost: the
// connection watch closes the storage (freeing its archives) and opens it again; the new archives
// write what the old ones held.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "db/query.h"
#include "event_loop.h"
#include "periodic_blob.h"
#include "platform/log.h"
#include "reopening_writer.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"
#include "tcp_forwarder.h"

using namespace mavArc;
using mav::EncodeDate;
using mav::EncodeTime;

namespace {

constexpr char kGuid[] = "{0B6F2C94-3D1E-4A87-B5C2-9E41D7A03F68}";
const mav::TDateTime kDay = EncodeDate(2024, 3, 5);
const std::string kPeriodicTable = "mavD_PA_00_01_00S05_03_24";
const std::string kDayTable = "mavD_NA_05_03_24";

mav::TDateTime Minute(int minute) { return kDay + EncodeTime(12, minute, 0, 0); }

// A storage writing numbered values through a forwarder that a test cuts: the n-th of each archive
// at the n-th minute of the day, value n; the periodic archive flushes only an hour after its cache
// ran empty, so a flush seen sooner is one the storage asked for.
class CutWriter {
public:
  CutWriter(const std::string& address, bool async) : server(address) {
    storage = std::make_unique<TmavArcIBStorage>();
    storage->getLog().AddSink(std::make_shared<mav::log::HookSink>([this](const mav::log::Entry& entry) {
      logged.emplace_back(entry.text);
      return true;
    }));
    storage->setComputerName(server.Host());
    storage->setDatabaseNamePath(temp.Dir());
    storage->IsThrowError = false;
    if (!storage->Open()) return;
    TmavArcPar* par = storage->getListPar()->AddToStorage("Давление", "P1", 1, 0, 100, 0, false, "");
    if (!par) return;
    id = par->Id;
    if (!storage->getListPeriodicArc()->AddToStorage("", taPeriodicAnalog, tpMinute, 1, 1100, 1, false, 0, "", 3600,
                                                     false, true, tprDay) ||
        !storage->getListNoPeriodicArc()->AddToStorage("", taNoPeriodicAnalog, 0, false, 0, "", false, true, tprDay) ||
        !storage->StartWriteData(kGuid, async, false))
      return;
    // Only a reopening loads the books again; the watch ticks often.
    storage->AutoReloadObjects = false;
    storage->setTestConnectInterval(200);
    periodic = storage->getListPeriodicArc()->GetArcOverTypeAndPeriod(taPeriodicAnalog, tpMinute, 1);
    noPeriodic = storage->getListNoPeriodicArc()->GetArcOverType(taNoPeriodicAnalog);
  }
  bool Ready() const { return periodic && noPeriodic; }
  static mav::TDateTime At(int n) { return kDay + EncodeTime(0, n, 0, 0); }
  //! The next value into both archives; counts the answers 0.
  void WriteOne() {
    ++next;
    if (noPeriodic->AddRecordAnalog_(id, At(next), 0, next, TmavOPCQuality(), At(next), 0, false) == 0) ++answered;
    if (periodic->AddRecordAnalog(id, At(next), next, 0, false) == 0) ++placed;
  }
  //! Waits until the day table holds the values written so far and the periodic ones are placed
  //! in their blob buffer.
  bool WaitWritten() {
    const std::string all = std::to_string(next) + "/" + std::to_string(next);
    return mav::test::WaitFor(
        [&] { return Stored() == all && (!periodic->getCachedWrite() || periodic->getCachedWrite()->getCount() == 0); },
        mav::test::kEventWaitMs);
  }
  //! Values answered 0 that the day table holds, "count/distinct".
  std::string Stored() const { return mav::test::StoredValues("127.0.0.1", temp.Path(), kDayTable); }
  //! The periodic values stored for the first minutes.
  std::string StoredPeriodic(int count) const {
    return mav::test::StoredMinuteValues(temp.Path(), kPeriodicTable, id, 1, count);
  }
  //! Cuts the server off and waits until the watch has closed the storage, its archives handing
  //! over what they hold (the archives taken here are gone then).
  bool CutAndWaitForTheClose() {
    server.Stop();
    for (int i = 0; i < 5; ++i) WriteOne();
    periodic = nullptr;
    noPeriodic = nullptr;
    return mav::test::WaitFor(
        [&] { return !storage->GetIBDatabase()->IsAttached() && !storage->CarriedWrites.empty(); },
        mav::test::kEventWaitMs);
  }

  mav::test::TempStorage temp;
  mav::test::ForwardedServer server;
  std::unique_ptr<TmavArcIBStorage> storage;
  std::vector<std::string> logged;
  int32_t id = 0;
  int next = 0, answered = 0, placed = 0;
  TmavArcPeriodicArc* periodic = nullptr;
  TmavArcNoPeriodicArc* noPeriodic = nullptr;
};

TEST(WriteCarry, RecordsTakenBeforeALostConnectionAreWrittenAfterTheWatchReopens) {
  mav::test::EnsureApplication();
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  mav::test::ForwardedServer server("127.0.0.9");
  TmavArcIBStorage storage;
  // Opened by computer and path, so that the watch can open it again.
  storage.setComputerName(server.Host());
  storage.setDatabaseNamePath(temp.Dir());
  ASSERT_TRUE(storage.Open()) << storage.LastErrorMessage;
  TmavArcPar* par = storage.getListPar()->AddToStorage("Давление", "P1", 1, 0, 100, 0, false, "");
  ASSERT_NE(par, nullptr) << storage.LastErrorMessage;
  const int32_t id = par->Id;
  // Minute values flushed a second after the writer emptied the cache.
  ASSERT_NE(storage.getListPeriodicArc()->AddToStorage("", taPeriodicAnalog, tpMinute, 1, 1100, 1, false, 0, "", 1,
                                                       false, true, tprDay),
            nullptr)
      << storage.LastErrorMessage;
  ASSERT_NE(storage.getListNoPeriodicArc()->AddToStorage("", taNoPeriodicAnalog, 0, false, 0, "", false, true, tprDay),
            nullptr)
      << storage.LastErrorMessage;
  mav::test::WaitFor([] { return false; }, 300);
  ASSERT_TRUE(storage.StartWriteData(kGuid, true, false)) << storage.LastErrorMessage;
  storage.WriteTimeLimit = 60000;
  // Only the reopening reloads the books (a late change notice does not).
  storage.AutoReloadObjects = false;
  auto periodic = [&] { return storage.getListPeriodicArc()->GetArcOverTypeAndPeriod(taPeriodicAnalog, tpMinute, 1); };
  auto noPeriodic = [&] { return storage.getListNoPeriodicArc()->GetArcOverType(taNoPeriodicAnalog); };
  auto addValue = [&](int v) {
    return noPeriodic()->AddRecordAnalog_(id, Minute(v), 0, v, TmavOPCQuality(), Minute(v), 0, false);
  };
  auto addPeriodic = [&](int minute, double value) {
    return periodic()->AddRecordAnalog(id, Minute(minute), value, 0, false);
  };

  // Before the cut: a value written, a periodic value placed in its blob buffer (not yet saved).
  ASSERT_EQ(addValue(1), 0);
  noPeriodic()->getWriteThread()->Pass();
  ASSERT_EQ(addPeriodic(0, 1.5), 0);
  periodic()->getWriteThread()->Pass();
  ASSERT_EQ(periodic()->getCachedWrite()->getCount(), 0);
  ASSERT_TRUE(periodic()->getListWritePar()->Get(0)->getIsDirty());

  // Cut: what comes now is answered at once and cannot be written.
  server.StopMain();
  ASSERT_EQ(addValue(2), 0);
  ASSERT_EQ(addValue(3), 0);
  ASSERT_EQ(addPeriodic(1, 2.5), 0);
  noPeriodic()->getWriteThread()->Pass();
  EXPECT_TRUE(storage.IsLostConnect);

  // The watch closes the storage: its archives are freed and hand over what they hold.
  storage.setTestConnectInterval(200);
  ASSERT_TRUE(mav::test::WaitFor([&] { return storage.CarriedWrites.size() == 2; }, mav::test::kEventWaitMs))
      << storage.LastErrorMessage;

  // Back: the watch opens it again, the new archives take the records over and write them.
  server.Start();
  ASSERT_TRUE(mav::test::WaitFor([&] { return storage.getConnected(); }, mav::test::kEventWaitMs))
      << storage.LastErrorMessage;
  ASSERT_NE(noPeriodic(), nullptr);
  ASSERT_NE(periodic(), nullptr);
  EXPECT_TRUE(storage.CarriedWrites.empty());
  const std::string expected = [] {
    std::string blob(1100, '\0');
    blob.replace(mav::test::AnalogOffset(720) % 1100, mav::test::AnalogRecordSize, mav::test::RecordBytes(TmavArcPeriodicAnalogDataRecord(1.5)));
    blob.replace(mav::test::AnalogOffset(721) % 1100, mav::test::AnalogRecordSize, mav::test::RecordBytes(TmavArcPeriodicAnalogDataRecord(2.5)));
    return blob;
  }();
  auto values = [&] {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    q.ExecQuery("SELECT LIST(CAST(\"Value\" AS INTEGER), ',') FROM (SELECT \"Value\" FROM \"" + kDayTable +
                "\" ORDER BY \"IdEdit\")");
    return q.Fetch() ? q.Fields(0).AsString() : std::string();
  };
  const int blobColumn = 720 / 100 + 1;
  EXPECT_TRUE(mav::test::WaitFor(
      [&] {
        return values() == "1,2,3" &&
               mav::test::StoredBlob(temp.Path(), kPeriodicTable, blobColumn, id) == expected;
      },
      20000))
      << values();
  storage.StopWriteData(kGuid);
  storage.Close();
}

// A storage closed on purpose while writing: what its archives hold reaches the tables first.
TEST(WriteCarry, ClosingWhileWritingWritesWhatWaits) {
  mav::test::EnsureApplication();
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  TmavArcIBStorage storage;
  ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
  TmavArcPar* par = storage.getListPar()->AddToStorage("Давление", "P1", 1, 0, 100, 0, false, "");
  ASSERT_NE(par, nullptr) << storage.LastErrorMessage;
  const int32_t id = par->Id;
  ASSERT_NE(storage.getListPeriodicArc()->AddToStorage("", taPeriodicAnalog, tpMinute, 1, 1100, 3600, false, 0, "",
                                                       1, false, true, tprDay),
            nullptr);
  ASSERT_NE(storage.getListNoPeriodicArc()->AddToStorage("", taNoPeriodicAnalog, 0, false, 0, "", false, true, tprDay),
            nullptr);
  mav::test::WaitFor([] { return false; }, 300);
  ASSERT_TRUE(storage.StartWriteData(kGuid, true, false)) << storage.LastErrorMessage;
  storage.WriteTimeLimit = 60000;
  TmavArcNoPeriodicArc* noPeriodic = storage.getListNoPeriodicArc()->GetArcOverType(taNoPeriodicAnalog);
  TmavArcPeriodicArc* periodic =
      storage.getListPeriodicArc()->GetArcOverTypeAndPeriod(taPeriodicAnalog, tpMinute, 1);
  for (int v = 1; v <= 3; ++v)
    ASSERT_EQ(noPeriodic->AddRecordAnalog_(id, Minute(v), 0, v, TmavOPCQuality(), Minute(v), 0, false), 0);
  ASSERT_EQ(periodic->AddRecordAnalog(id, Minute(0), 1.5, 0, false), 0);
  ASSERT_EQ(noPeriodic->getCachedWrite()->getCount(), 3);

  storage.Close();
  EXPECT_TRUE(storage.CarriedWrites.empty());
  mav::db::Database db;
  db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
  mav::db::Transaction tr(db);
  tr.Start(mav::db::trRead);
  mav::db::Query q(tr);
  q.ExecQuery("SELECT LIST(CAST(\"Value\" AS INTEGER), ',') FROM \"" + kDayTable + "\"");
  ASSERT_TRUE(q.Fetch());
  EXPECT_EQ(q.Fields(0).AsString(), "1,2,3");
  q.Close();
  tr.Commit();
  db.Detach();
  std::string expected(1100, '\0');
  expected.replace(mav::test::AnalogOffset(720) % 1100, mav::test::AnalogRecordSize, mav::test::RecordBytes(TmavArcPeriodicAnalogDataRecord(1.5)));
  EXPECT_EQ(mav::test::StoredBlob(temp.Path(), kPeriodicTable, 720 / 100 + 1, id), expected);
  storage.StopWriteData(kGuid);
}

// Rows carried from one database are never written into another one the storage opens.
TEST(WriteCarry, AnotherDatabaseDoesNotTakeTheCarriedRows) {
  mav::test::EnsureApplication();
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage first;
  mav::test::TempStorage second;
  TmavArcIBStorage storage;
  ASSERT_TRUE(storage.Open("", first.Dir(), "", "", "")) << storage.LastErrorMessage;
  TmavArcPar* par = storage.getListPar()->AddToStorage("Давление", "P1", 1, 0, 100, 0, false, "");
  ASSERT_NE(par, nullptr);
  ASSERT_NE(storage.getListNoPeriodicArc()->AddToStorage("", taNoPeriodicAnalog, 0, false, 0, "", false, true, tprDay),
            nullptr);
  mav::test::WaitFor([] { return false; }, 300);
  ASSERT_TRUE(storage.StartWriteData(kGuid, true, false)) << storage.LastErrorMessage;
  TmavArcNoPeriodicArc* arc = storage.getListNoPeriodicArc()->GetArcOverType(taNoPeriodicAnalog);
  ASSERT_EQ(arc->AddRecordAnalog_(par->Id, Minute(1), 0, 1, TmavOPCQuality(), Minute(1), 0, false), 0);
  storage.IsLostConnect = true;  // nothing can be written: closing carries the row
  storage.Close();
  ASSERT_EQ(storage.CarriedWrites.size(), 1u);

  ASSERT_TRUE(storage.Open("", second.Dir(), "", "", "")) << storage.LastErrorMessage;
  EXPECT_TRUE(storage.CarriedWrites.empty());
  EXPECT_NE(storage.LastErrorMessage.find("ожидавшие восстановления связи: 1"), std::string::npos)
      << storage.LastErrorMessage;
  storage.StopWriteData(kGuid);
  storage.Close();
}

// Records a writer was answered 0 for but could not write before its server went away (values of
// a periodic archive wait in its blob buffers for a flush): once the watch has opened the storage
// again they reach the tables at the writers' next pass, each once, though the program takes none
// of its archives again.
TEST(WriteCarry, HeldRecordsReachTheTablesWhenTheWatchReopensThoughNoArchiveIsTakenAgain) {
  mav::test::EnsureApplication();
  mav::test::ProgramRootFixture root;
  const struct {
    const char* name;
    bool async;
    size_t carried;  // archives holding records while the server is away
  } cases[] = {{"through the write cache", true, 2}, {"record by record", false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CutWriter writer("127.0.0.81", c.async);
    ASSERT_TRUE(writer.Ready()) << writer.storage->LastErrorMessage;
    for (int i = 0; i < 5; ++i) writer.WriteOne();
    ASSERT_TRUE(writer.WaitWritten()) << writer.Stored();
    ASSERT_TRUE(writer.CutAndWaitForTheClose()) << writer.storage->LastErrorMessage;
    EXPECT_EQ(writer.storage->CarriedWrites.size(), c.carried);

    writer.server.Start();
    ASSERT_TRUE(mav::test::WaitFor([&] { return writer.storage->getConnected(); }, mav::test::kEventWaitMs))
        << writer.storage->LastErrorMessage;
    const std::string all = std::to_string(writer.answered) + "/" + std::to_string(writer.answered);
    const bool written = mav::test::WaitFor(
        [&] { return writer.Stored() == all && writer.StoredPeriodic(10) == mav::test::RisingValues(1, 10); },
        mav::test::kEventWaitMs);
    std::printf("[ measured ] %s: stored after the reopening %s of %d answered, periodic \"%s\" of %d placed\n", c.name,
                writer.Stored().c_str(), writer.answered, writer.StoredPeriodic(10).c_str(), writer.placed);
    EXPECT_TRUE(written);
    EXPECT_EQ(writer.placed, 10);
    EXPECT_TRUE(writer.storage->CarriedWrites.empty());
    EXPECT_TRUE(writer.storage->StopWriteData(kGuid));
    writer.storage->Close();
    EXPECT_EQ(writer.Stored(), all) << "none twice";
  }
}

// Periodic values that waited in the write cache for their blobs when the server went away (the
// archive flushes only an hour after its cache ran empty): once the watch has opened the storage
// again they are placed and saved at once, not an interval later.
TEST(WriteCarry, CachedPeriodicValuesAreSavedAtTheReopeningNotAFlushIntervalLater) {
  mav::test::EnsureApplication();
  mav::test::ProgramRootFixture root;
  CutWriter writer("127.0.0.83", true);
  ASSERT_TRUE(writer.Ready()) << writer.storage->LastErrorMessage;
  for (int i = 0; i < 3; ++i) writer.WriteOne();
  ASSERT_TRUE(writer.WaitWritten()) << writer.Stored();
  ASSERT_TRUE(writer.periodic->FlushBuffers()) << writer.storage->LastErrorMessage;
  // Minutes 200 to 204 lie in a blob no buffer holds: their values wait in the cache for it, and
  // are all the archive holds when the watch closes the storage.
  writer.server.Stop();
  for (int minute = 200; minute < 205; ++minute)
    ASSERT_EQ(writer.periodic->AddRecordAnalog(writer.id, kDay + EncodeTime(minute / 60, minute % 60, 0, 0), minute, 0,
                                               false),
              0);
  ASSERT_EQ(writer.periodic->getCachedWrite()->getCount(), 5);
  writer.periodic = nullptr;
  writer.noPeriodic = nullptr;
  ASSERT_TRUE(mav::test::WaitFor(
      [&] { return !writer.storage->GetIBDatabase()->IsAttached() && !writer.storage->CarriedWrites.empty(); },
      mav::test::kEventWaitMs))
      << writer.storage->LastErrorMessage;

  writer.server.Start();
  ASSERT_TRUE(mav::test::WaitFor([&] { return writer.storage->getConnected(); }, mav::test::kEventWaitMs))
      << writer.storage->LastErrorMessage;
  const auto reopened = std::chrono::steady_clock::now();
  // Minute 200 is the first record of the third blob column (100 records of 11 bytes each).
  auto stored = [&] {
    const std::string blob = mav::test::StoredBlob(writer.temp.Path(), kPeriodicTable, 3, writer.id);
    std::string out;
    for (int slot = 0; slot < 5; ++slot) {
      TmavArcPeriodicAnalogDataRecord record;
      const size_t at = mav::test::AnalogOffset(slot);
      if (at + sizeof record <= blob.size()) std::memcpy(&record, blob.data() + at, sizeof record);
      out += record.IsPresent() ? std::to_string(static_cast<int>(record.Value)) + " " : std::string("- ");
    }
    return out;
  };
  EXPECT_TRUE(mav::test::WaitFor([&] { return stored() == mav::test::RisingValues(200, 5); }, mav::test::kEventWaitMs))
      << stored();
  std::printf(
      "[ measured ] held periodic values saved %lld ms after the reopening\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - reopened).count()));
  EXPECT_TRUE(writer.storage->StopWriteData(kGuid));
  writer.storage->Close();
}

// A storage freed without a stop (a program or an automation client that ends) while it holds
// records: with its server away its log tells how many it could not write; with the server back
// and the storage open again they are all written first.
TEST(WriteCarry, AStorageFreedWithoutAStopWritesOrReportsWhatItHeld) {
  mav::test::EnsureApplication();
  mav::test::ProgramRootFixture root;
  const std::string lost = "При закрытии хранилища не записаны данные архивов, ожидавшие восстановления связи: ";
  for (const bool back : {false, true}) {
    SCOPED_TRACE(back ? "server back" : "server away");
    CutWriter writer("127.0.0.82", true);
    ASSERT_TRUE(writer.Ready()) << writer.storage->LastErrorMessage;
    for (int i = 0; i < 3; ++i) writer.WriteOne();
    ASSERT_TRUE(writer.WaitWritten()) << writer.Stored();
    ASSERT_TRUE(writer.CutAndWaitForTheClose()) << writer.storage->LastErrorMessage;
    if (back) {
      writer.server.Start();
      ASSERT_TRUE(mav::test::WaitFor([&] { return writer.storage->getConnected(); }, mav::test::kEventWaitMs))
          << writer.storage->LastErrorMessage;
    }
    writer.storage.reset();
    if (!back) writer.server.Start();
    const std::string stored = writer.Stored();
    const auto told = std::find_if(writer.logged.begin(), writer.logged.end(),
                                   [&](const std::string& line) { return line.rfind(lost, 0) == 0; });
    std::printf("[ measured ] %s: stored %s of %d answered; %s\n", back ? "server back" : "server away", stored.c_str(),
                writer.answered, told == writer.logged.end() ? "no loss told" : told->c_str());
    if (back) {
      EXPECT_EQ(stored, std::to_string(writer.answered) + "/" + std::to_string(writer.answered));
      EXPECT_EQ(writer.StoredPeriodic(8), mav::test::RisingValues(1, 8));
      EXPECT_EQ(told, writer.logged.end());
    } else {
      // Five records of the cache and the eight periodic values held in one blob (the archive
      // flushes an hour after its cache ran empty): each value counts.
      EXPECT_EQ(stored, "3/3");
      EXPECT_EQ(writer.StoredPeriodic(8), "- - - - - - - - ");
      EXPECT_TRUE(told != writer.logged.end() && *told == lost + "13");
    }
  }
}

}  // namespace
