// Writes non-periodic analog records of many parameters into one day table of a fresh storage on
// the local server: through the archive writing asynchronously (records are added as a collector
// adds them, the event loop running between bursts, until the write cache is empty), through the
// archive writing synchronously (inside one archive transaction), and as raw batched inserts of
// the database layer into an identical table. Then a day of one-minute periodic analog values of
// many parameters: through the asynchronous periodic archive until every blob is saved, and as raw
// inserts and updates of the same day blobs in one transaction, after a round of both that is not
// counted. The asynchronous and raw rounds alternate, each on a day of its own whose table is made
// before the round is timed, until each side has run long enough; prints the rates and the median
// of the rounds' ratios to raw with their spread. Each round also holds as many records through a
// lost connection (a storage of its own over a forwarder that is cut while they come): timed from
// the connection watch's reopening until they are all in their table, against the asynchronous
// round before it.
//   archive_write_bench [records] [parameters] [rows per raw batch] [rounds] [periodic parameters]
#include <QCoreApplication>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "archive/periodic_records.h"
#include "bench_timing.h"
#include "catalogue/par_book.h"
#include "db/batch.h"
#include "db/query.h"
#include "event_loop.h"
#include "platform/datetime.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"
#include "tcp_forwarder.h"

using namespace mav;
using namespace mavArc;

namespace {

constexpr char kGuid[] = "{5E0B3C1D-9A47-4F2E-8C61-0D7A2B94E513}";
// The writer whose records are held through a cut.
constexpr char kHeldGuid[] = "{A81C5E27-64F0-4B3D-9E12-7C0D53B8F946}";
// Records are added in bursts; the event loop runs between them.
constexpr int kBurst = 1000;

struct Timing {
  double wall = 0;  // seconds
  double cpu = 0;   // seconds of this process, user and system
};

using bench::CpuSeconds;

Timing Measure(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu = CpuSeconds();
  work();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), CpuSeconds() - cpu};
}

long long Count(test::TempStorage& temp, const std::string& table) {
  db::Database db;
  db.Attach("127.0.0.1:" + temp.Path(), test::SysmavParams());
  db::Transaction tr(db);
  tr.Start(db::trRead);
  db::Query q(tr);
  q.ExecQuery("SELECT COUNT(*) FROM \"" + table + "\"");
  return q.Fetch() ? q.Fields(0).AsInt64() : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int parameters = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
  const int perBatch = argc > 3 ? std::max(1, std::atoi(argv[3])) : 50;
  // The least rounds of each kind; more run until each side has run long enough.
  const int rounds = argc > 4 ? std::clamp(std::atoi(argv[4]), 1, 20) : 5;
  const int periodicParameters = argc > 5 ? std::max(1, std::atoi(argv[5])) : parameters;
  constexpr int kMaxRounds = 40;
  try {
    test::EnsureApplication();
    test::ProgramRootFixture root;
    test::TempStorage temp;
    TmavArcIBStorage storage;
    if (!storage.Open("", temp.Dir(), "", "", "")) throw Exception(storage.LastErrorMessage);

    std::vector<int32_t> ids;
    for (int p = 0; p < std::max(parameters, periodicParameters); ++p) {
      TmavArcPar* par =
          storage.getListPar()->AddToStorage("Параметр " + std::to_string(p), "P" + std::to_string(p), 1, 0, 0, 0,
                                             false, "");
      if (!par) throw Exception(storage.LastErrorMessage);
      ids.push_back(par->Id);
    }
    if (!storage.getListNoPeriodicArc()->AddToStorage("", taNoPeriodicAnalog, 0, false, 0, "", false, true, tprDay))
      throw Exception(storage.LastErrorMessage);
    test::WaitFor([] { return false; }, 300);  // the book's change notice
    auto archive = [&] { return storage.getListNoPeriodicArc()->GetArcOverType(taNoPeriodicAnalog); };

    // Records of one day, in time order, parameters in turn.
    auto timeOf = [&](TDateTime day, int i) { return day + (i + 0.5) / (records + 1.0); };
    auto add = [&](TmavArcNoPeriodicArc* arc, TDateTime day, int i) {
      const TDateTime t = timeOf(day, i);
      return arc->AddRecordAnalog_(ids[static_cast<size_t>(i % parameters)], t, i - 1.0, i, TmavOPCQuality(), t, 0,
                                   false);
    };
    // Each asynchronous and raw round writes a day table of its own; the rounds alternate, so that
    // the growth of the database and the server's caches weigh on both alike.
    const TDateTime firstDay = EncodeDate(2024, 6, 10);
    auto asyncDayOf = [&](int round) { return firstDay + 2 * round; };
    auto rawDayOf = [&](int round) { return firstDay + 2 * round + 1; };
    const TDateTime syncDay = firstDay - 1;
    // The held rounds' days come after the periodic rounds'.
    auto heldDayOf = [&](int round) { return firstDay + 4 * kMaxRounds + 2 + round; };

    // A second writer of the same database through a forwarder that is cut while its records come.
    test::ForwardedServer server("127.0.0.132");
    TmavArcIBStorage held;
    held.setComputerName(server.Host());
    held.setDatabaseNamePath(temp.Dir());
    held.AutoReloadObjects = false;
    std::chrono::steady_clock::time_point reopened;
    held.OnAfterConnect = [&](TmavArcIBStorage*) { reopened = std::chrono::steady_clock::now(); };
    if (!held.Open()) throw Exception(held.LastErrorMessage);
    held.setTestConnectInterval(0);
    auto heldArchive = [&] { return held.getListNoPeriodicArc()->GetArcOverType(taNoPeriodicAnalog); };

    // Synchronous, in one archive transaction.
    if (!storage.StartWriteData(kGuid, false, false)) throw Exception(storage.LastErrorMessage);
    TmavArcNoPeriodicArc* arc = archive();
    int failed = 0;
    const Timing sync = Measure([&] {
      arc->StartTransaction(2);
      for (int i = 0; i < records; ++i)
        if (const int32_t code = add(arc, syncDay, i); code != 0 && failed++ == 0)
          std::fprintf(stderr, "synchronous add refused: %08X %s\n", static_cast<unsigned>(code),
                       storage.LastErrorMessage.c_str());
      arc->Commit();
    });
    std::vector<std::string> tables = {arc->GetNameTable(syncDay, false)};
    storage.StopWriteData(kGuid);

    db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), test::SysmavParams());
    db::Transaction tr(db);
    bench::Rounds writes, heldWrites;
    std::vector<Timing> async, raw;
    double stopAsync = 0;
    bench::RunRounds(
        [&](int round) {
          // Asynchronous: adds answer at once, the writer's passes drain the cache between bursts.
          if (!storage.StartWriteData(kGuid, true, false)) throw Exception(storage.LastErrorMessage);
          arc = archive();
          const TDateTime day = asyncDayOf(round);
          // Each side's day table is made before it is timed, as the raw one is below: a new day's
          // table and the index of the day before it are made once a day, the rounds' days are ours.
          if (!arc->CreateTableDDL(day)) throw Exception(storage.LastErrorMessage);
          async.push_back(Measure([&] {
            for (int i = 0; i < records; ++i) {
              if (const int32_t code = add(arc, day, i); code != 0 && failed++ == 0)
                std::fprintf(stderr, "asynchronous add refused: %08X %s\n", static_cast<unsigned>(code),
                             storage.LastErrorMessage.c_str());
              if ((i + 1) % kBurst == 0) QCoreApplication::processEvents();
            }
            if (!test::WaitFor([&] { return arc->getCachedWrite()->getCount() == 0; }, 600000))
              throw Exception("the write cache did not empty");
          }));
          tables.push_back(arc->GetNameTable(day, false));
          // The raw round's table, made by the archive as it makes its day tables.
          if (!arc->CreateTableDDL(rawDayOf(round))) throw Exception(storage.LastErrorMessage);
          const std::string rawTable = arc->GetNameTable(rawDayOf(round), false);
          stopAsync = std::max(stopAsync, Measure([&] { storage.StopWriteData(kGuid); }).wall);

          // Raw: the same rows through the database layer's batch path, one transaction.
          tables.push_back(rawTable);
          raw.push_back(Measure([&] {
            tr.Start(db::trWriteWait);
            db::BatchExecutor batch(
                tr,
                "INSERT INTO \"" + rawTable +
                    "\" (\"IdParBook\", \"PrevValue\", \"Value\", \"Quality\", \"DateTime\", "
                    "\"DateTimeW\", \"ClientId\") VALUES (?, ?, ?, ?, ?, ?, ?)",
                {"INTEGER", "DOUBLE PRECISION", "DOUBLE PRECISION", "INTEGER", "TIMESTAMP", "TIMESTAMP", "BIGINT"},
                perBatch);
            for (int i = 0; i < records; ++i) {
              const TDateTime t = timeOf(rawDayOf(round), i);
              batch.Int(ids[static_cast<size_t>(i % parameters)])
                  .Double(i - 1.0)
                  .Double(i)
                  .Int(192)
                  .DateTime(t)
                  .DateTime(t)
                  .Int(0);
              batch.EndRow();
            }
            batch.Flush();
            tr.Commit();
          }));
          writes.Add(async.back().wall, raw.back().wall);

          // Held: added while the server is away, they wait in the cache; the watch closes the
          // storage (its archive hands them over) and opens it again once the server is back.
          const TDateTime heldDay = heldDayOf(round);
          if (!held.StartWriteData(kHeldGuid, true, false)) throw Exception(held.LastErrorMessage);
          TmavArcNoPeriodicArc* heldArc = heldArchive();
          if (!heldArc || !heldArc->CreateTableDDL(heldDay)) throw Exception(held.LastErrorMessage);
          tables.push_back(heldArc->GetNameTable(heldDay, false));
          server.Stop();
          for (int i = 0; i < records; ++i) {
            if (const int32_t code = add(heldArc, heldDay, i); code != 0 && failed++ == 0)
              std::fprintf(stderr, "held add refused: %08X %s\n", static_cast<unsigned>(code),
                           held.LastErrorMessage.c_str());
            if ((i + 1) % kBurst == 0) QCoreApplication::processEvents();
          }
          if (!test::WaitFor([&] { return held.IsLostConnect; }, 60000)) throw Exception("the cut was not found");
          held.setTestConnectInterval(20);
          if (!test::WaitFor([&] { return !held.CarriedWrites.empty(); }, 60000))
            throw Exception("the watch did not close the storage");
          server.Start();
          if (!test::WaitFor(
                  [&] {
                    TmavArcNoPeriodicArc* arc = held.getConnected() ? heldArchive() : nullptr;
                    return arc && held.CarriedWrites.empty() && arc->getCachedWrite()->getCount() == 0;
                  },
                  600000))
            throw Exception("the held records were not written: " + held.LastErrorMessage);
          const double heldSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - reopened).count();
          held.setTestConnectInterval(0);
          held.StopWriteData(kHeldGuid);
          heldWrites.Add(heldSeconds, async.back().wall);
        },
        {&writes, &heldWrites}, rounds, kMaxRounds);
    db.Detach();
    if (failed != 0) throw Exception(std::to_string(failed) + " records were refused");
    for (const std::string& table : tables)
      if (Count(temp, table) != records) throw Exception("table " + table + " does not hold every record");

    // Periodic: a day of minute values of every parameter, minute by minute as a collector adds them,
    // against the same day blobs built in memory and written raw; each round a day of its own, the
    // rounds alternating.
    TmavArcPeriodicArc* periodic = storage.getListPeriodicArc()->AddToStorage(
        "", taPeriodicAnalog, tpMinute, 1, 0, 30, false, 0, "", 300, false, true, tprDay);
    if (!periodic) throw Exception(storage.LastErrorMessage);
    const int periodicId = periodic->Id;
    test::WaitFor([] { return false; }, 300);  // the book's change notice
    constexpr int kMinutes = 1440;
    const int values = kMinutes * periodicParameters;
    auto valueOf = [](int minute, int p) { return minute + p / 1000.0; };
    const int recordSize = static_cast<int>(sizeof(TmavArcPeriodicAnalogDataRecord));
    const TDateTime periodicFirstDay = firstDay + 2 * kMaxRounds;
    bench::Rounds periodicWrites;
    // The first round of a process touches the memory of every parameter's blob buffer for the
    // first time (the raw side builds one blob): a round of both sides, not counted, goes first.
    bool warming = true;
    const auto periodicRound = [&](int round) {
      const TDateTime asyncDay = periodicFirstDay + 2 * round, rawDay = asyncDay + 1;
      if (!storage.StartWriteData(kGuid, true, false)) throw Exception(storage.LastErrorMessage);
      periodic = storage.getListPeriodicArc()->GetArcOverId(periodicId);
      if (!periodic) throw Exception("the periodic archive is gone");
      // Made before the round is timed, as the raw side's is: making a day's table also reads
      // the day before it through, which here is the raw side's table of the round before.
      if (!periodic->CreateTableDDL(asyncDay)) throw Exception(storage.LastErrorMessage);
      const double asyncSeconds =
          Measure([&] {
            int added = 0;
            for (int m = 0; m < kMinutes; ++m) {
              const TDateTime t = asyncDay + EncodeTime(m / 60, m % 60, 0, 0);
              for (int p = 0; p < periodicParameters; ++p) {
                if (const int32_t code =
                        periodic->AddRecordAnalog(ids[static_cast<size_t>(p)], t, valueOf(m, p), 0, false);
                    code != 0 && failed++ == 0)
                  std::fprintf(stderr, "periodic add refused: %08X %s\n", static_cast<unsigned>(code),
                               storage.LastErrorMessage.c_str());
                if (++added % kBurst == 0) QCoreApplication::processEvents();
              }
            }
            if (!test::WaitFor([&] { return periodic->getCachedWrite()->getCount() == 0; }, 600000))
              throw Exception("the periodic write cache did not empty");
            while (!periodic->FlushBuffers()) QCoreApplication::processEvents();
          }).wall;
      const std::string periodicAsyncTable = periodic->GetNameTable(asyncDay);
      const std::string periodicRawTable = periodic->GetNameTable(rawDay);
      if (!periodic->CreateTableDDL(rawDay)) throw Exception(storage.LastErrorMessage);
      const int blobBytes = periodic->GetCountRecordsInBlob() * recordSize;
      if (blobBytes != kMinutes * recordSize) throw Exception("a day of minutes is not one blob");
      storage.StopWriteData(kGuid);
      if (failed != 0) throw Exception(std::to_string(failed) + " records were refused");

      // Raw: the same day blobs, built in memory, each parameter's row made and updated, one transaction.
      db.Attach("127.0.0.1:" + temp.Path(), test::SysmavParams());
      const double rawSeconds =
          Measure([&] {
            tr.Start(db::trWriteWait);
            db::Query insert(tr), update(tr);
            insert.Prepare("INSERT INTO \"" + periodicRawTable + "\" (\"IdParBook\") VALUES (:Id)");
            update.Prepare("UPDATE \"" + periodicRawTable + "\" SET \"Data1\" = :Data WHERE \"IdParBook\" = :Id");
            std::string blob(static_cast<size_t>(blobBytes), '\0');
            for (int p = 0; p < periodicParameters; ++p) {
              for (int m = 0; m < kMinutes; ++m) {
                const TmavArcPeriodicAnalogDataRecord record(valueOf(m, p), 0);
                std::memcpy(blob.data() + static_cast<size_t>(m) * recordSize, &record, sizeof record);
              }
              insert.ParamByName("Id").SetInt(ids[static_cast<size_t>(p)]);
              insert.Execute();
              update.ParamByName("Data").SetBlob(blob);
              update.ParamByName("Id").SetInt(ids[static_cast<size_t>(p)]);
              update.Execute();
            }
            tr.Commit();
          }).wall;
      if (!warming) periodicWrites.Add(asyncSeconds, rawSeconds);
      {
        // Both ways stored the same bytes.
        tr.Start(db::trRead);
        db::Query q(tr);
        q.ExecQuery("SELECT COUNT(*) FROM \"" + periodicAsyncTable + "\" A JOIN \"" + periodicRawTable +
                    "\" R ON R.\"IdParBook\" = A.\"IdParBook\" WHERE A.\"Data1\" = R.\"Data1\"");
        const long long same = q.Fetch() ? q.Fields(0).AsInt64() : -1;
        q.Close();
        tr.Commit();
        if (same != periodicParameters) throw Exception("the periodic blobs differ from the raw ones");
      }
      db.Detach();
    };
    periodicRound(kMaxRounds);
    warming = false;
    bench::RunRounds(periodicRound, {&periodicWrites}, rounds, kMaxRounds);
    storage.Close();
    held.OnAfterConnect = nullptr;
    held.Close();

    // The server's pace wanders from round to round on a shared machine: the rounds alternate and
    // the median of the rounds' ratios counts.
    auto cpuOf = [](const std::vector<Timing>& timings) {
      double cpu = 0;
      for (const Timing& t : timings) cpu += t.cpu;
      return cpu / static_cast<double>(timings.size());
    };
    std::printf("records: %d of %d parameters, one day table each round; %d rounds each, medians\n", records,
                parameters, writes.Count());
    std::printf("archive, asynchronous:      %9.0f records/s  (%.2f s a round, client CPU %.2f s)\n",
                records / writes.OursMedian(), writes.OursMedian(), cpuOf(async));
    std::printf("archive, synchronous:       %9.0f records/s  (%.2f s, client CPU %.2f s)\n", records / sync.wall,
                sync.wall, sync.cpu);
    std::printf("raw batches of %3d rows:    %9.0f records/s  (%.2f s a round, client CPU %.2f s)\n", perBatch,
                records / writes.AnchorMedian(), writes.AnchorMedian(), cpuOf(raw));
    std::printf("(stopping an asynchronous run took at most %.2f s)\n", stopAsync);
    writes.Print("asynchronous / raw", "at least 0.9");
    std::printf("held through a cut:         %9.0f records/s  (%.2f s a round from the reopening)\n",
                records / heldWrites.OursMedian(), heldWrites.OursMedian());
    heldWrites.Print("held through a cut / asynchronous", "at least 0.8");
    // One synchronous run against the raw rounds.
    std::printf(
        "ratio synchronous / raw: %.3f (goal not lower than before); spread %.3f-%.3f, 1 rounds, sides %.2f s "
        "and %.2f s\n",
        writes.AnchorMedian() / sync.wall, writes.AnchorMedian() / sync.wall, writes.AnchorMedian() / sync.wall,
        sync.wall, writes.AnchorSeconds());
    std::printf("periodic values: %d a round (a day of minutes of %d parameters); %d rounds each, medians\n", values,
                periodicParameters, periodicWrites.Count());
    std::printf("periodic, asynchronous:     %9.0f values/s  (%.2f s a round, until flushed)\n",
                values / periodicWrites.OursMedian(), periodicWrites.OursMedian());
    std::printf("raw blob updates:           %9.0f values/s  (%.2f s a round)\n",
                values / periodicWrites.AnchorMedian(), periodicWrites.AnchorMedian());
    periodicWrites.Print("periodic asynchronous / raw", "at least 0.8");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
