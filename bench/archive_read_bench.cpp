// Reads non-periodic analog rows of many parameters spread over several day tables of a fresh
// storage on the local server, in two ways over the same rows and columns: through a reader's full
// read (all parameters, then a selection of half of them), and as raw SELECTs of the database
// layer into plain structs. The ways alternate round by round until the compared ones have each run a
// second or more; the median of the rounds' ratios counts. Prints
// rows per second of each and the ratio of the reader to raw.
//   archive_read_bench [rows] [parameters] [days] [rounds]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/no_periodic_view_read.h"
#include "catalogue/par_book.h"
#include "catalogue/view_groups.h"
#include "db/batch.h"
#include "db/query.h"
#include "event_loop.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"
#include "bench_timing.h"

using namespace mav;
using namespace mavArc;

namespace {

constexpr char kGuid[] = "{0C1D6B2E-7F43-4A8B-9E25-3D9A61F0B742}";

// A row as the raw read keeps it.
struct RawRow {
  int64_t IdEdit;
  int32_t IdPar;
  TDateTime DateTime;
  double PrevValue;
  double Value;
  int32_t Quality;
  TDateTime DateTimeW;
  uint32_t ClientId;
};

using mav::bench::CpuSeconds;

// Wall seconds of the work; the client's CPU seconds are added to cpu.
double Seconds(const std::function<void()>& work, double* cpu = nullptr) {
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = CpuSeconds();
  work();
  if (cpu) *cpu += CpuSeconds() - cpuStart;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using mav::bench::Median;

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000000;
  const int parameters = argc > 2 ? std::max(2, std::atoi(argv[2])) : 100;
  const int days = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 28) : 5;
  const int rounds = argc > 4 ? std::clamp(std::atoi(argv[4]), 1, 9) : 3;
  try {
    test::EnsureApplication();
    test::ProgramRootFixture root;
    test::TempStorage temp;
    const TDateTime firstDay = EncodeDate(2024, 6, 10);
    // "Now" stands after the last day, so every day table is in the window of the archive.
    ManualClock clock(firstDay + days + 0.5);
    ScopedClock scopedClock(clock);
    TmavArcIBStorage storage;
    if (!storage.Open("", temp.Dir(), "", "", "")) throw Exception(storage.LastErrorMessage);
    // The cache library is not part of the measure.
    storage.IsReadBufferData = false;

    std::vector<int32_t> ids;
    for (int p = 0; p < parameters; ++p) {
      TmavArcPar* par = storage.getListPar()->AddToStorage("Параметр " + std::to_string(p), "P" + std::to_string(p), 1,
                                                           0, 0, 0, false, "");
      if (!par) throw Exception(storage.LastErrorMessage);
      ids.push_back(par->Id);
    }
    if (!storage.getListNoPeriodicArc()->AddToStorage("", taNoPeriodicAnalog, 0, false, 60, "", false, false, tprDay))
      throw Exception(storage.LastErrorMessage);
    test::WaitFor([] { return false; }, 300);  // the book's change notice
    TmavArcNoPeriodicArc* arc = storage.getListNoPeriodicArc()->GetArcOverType(taNoPeriodicAnalog);
    if (!storage.StartWriteData(kGuid, false, false)) throw Exception(storage.LastErrorMessage);
    std::vector<std::string> tables;
    for (int d = 0; d < days; ++d) {
      if (!arc->CreateTableDDL(firstDay + d)) throw Exception(storage.LastErrorMessage);
      tables.push_back(arc->GetNameTable(firstDay + d, false));
    }
    storage.StopWriteData(kGuid);

    // The rows: spread evenly over the days, parameters in turn.
    {
      db::Database db;
      db.Attach("127.0.0.1:" + temp.Path(), test::SysmavParams());
      db::Transaction tr(db);
      tr.Start(db::trWriteWait);
      const int perDay = (rows + days - 1) / days;
      for (int d = 0, i = 0; d < days; ++d) {
        db::BatchExecutor batch(
            tr,
            "INSERT INTO \"" + tables[d] +
                "\" (\"IdParBook\", \"PrevValue\", \"Value\", \"Quality\", \"DateTime\", "
                "\"DateTimeW\", \"ClientId\") VALUES (?, ?, ?, ?, ?, ?, ?)",
            {"INTEGER", "DOUBLE PRECISION", "DOUBLE PRECISION", "INTEGER", "TIMESTAMP", "TIMESTAMP", "BIGINT"}, 200);
        for (int k = 0; k < perDay && i < rows; ++k, ++i) {
          const TDateTime t = firstDay + d + (k + 0.5) / (perDay + 1.0);
          batch.Int(ids[static_cast<size_t>(i % parameters)]).Double(i - 1.0).Double(i).Int(192).DateTime(t);
          batch.DateTime(t).Int(i % 3);
          batch.EndRow();
        }
        batch.Flush();
      }
      tr.Commit();
      db.Detach();
    }
    storage.DoModifiedListTables();

    const TDateTime from = firstDay, to = firstDay + days;
    TmavArcListParTemplate half(false);
    std::vector<int> halfIds;
    for (int p = 0; p < parameters; ++p) {
      TmavArcPar* par = storage.getListPar()->GetParOverId(ids[p]);
      if (p % 2 == 0) {
        half.Add(par);
        halfIds.push_back(ids[p]);
      }
    }

    // The reader's full read of a selection; the rows read.
    auto viewRead = [&](TmavArcListParTemplate* list, size_t& count, double& cpu) {
      std::unique_ptr<TmavArcViewGroupRead> group;
      if (list) {
        group = std::make_unique<TmavArcViewGroupRead>(list);
        group->setStorage(&storage);
        group->IsReload = false;
      } else {
        group = std::make_unique<TmavArcViewGroupRead>(mavArcNameGroupAllPar, &storage);
      }
      TmavArcNoPeriodicAnalogViewRead view(&storage, group.get(), 0, true);
      const double seconds = Seconds([&] { view.ReadBetweenDateTime(from, to); }, &cpu);
      count = static_cast<size_t>(view.getRowCount());
      if (!storage.LastErrorMessage.empty()) throw Exception(storage.LastErrorMessage);
      return seconds;
    };
    // The same rows and columns through the database layer into plain structs.
    auto rawRead = [&](const std::vector<int>* selection, size_t& count, double& cpu) {
      std::vector<RawRow> out;
      const double seconds = Seconds([&] {
        db::Transaction tr(*storage.GetIBDatabase());
        tr.Start(db::trRead);
        db::Query q(tr);
        for (const std::string& table : tables) {
          q.Prepare("SELECT * FROM \"" + table + "\" WHERE \"DateTime\" BETWEEN :BeginDate AND :EndDate " +
                    (selection ? " AND " + TmavArcBase::getStrConditionInPar("\"IdParBook\"", *selection) : "") +
                    " ORDER BY \"DateTime\", \"IdParBook\"");
          q.ParamByName("BeginDate").SetDateTime(from);
          q.ParamByName("EndDate").SetDateTime(to);
          q.Execute();
          const int idEdit = q.FieldIndex("IdEdit"), idPar = q.FieldIndex("IdParBook"),
                    dateTime = q.FieldIndex("DateTime"), prev = q.FieldIndex("PrevValue"),
                    value = q.FieldIndex("Value"), quality = q.FieldIndex("Quality"),
                    dateTimeW = q.FieldIndex("DateTimeW"), client = q.FieldIndex("ClientId");
          while (q.Fetch())
            out.push_back({q.Fields(idEdit).AsInt64(), q.Fields(idPar).AsInt(), q.Fields(dateTime).AsDateTime(),
                           q.Fields(prev).AsDouble(), q.Fields(value).AsDouble(), q.Fields(quality).AsInt(),
                           q.Fields(dateTimeW).AsDateTime(), static_cast<uint32_t>(q.Fields(client).AsInt64())});
          q.Close();
        }
        tr.Commit();
      }, &cpu);
      count = out.size();
      return seconds;
    };

    struct Way {
      const char* name;
      std::function<double(size_t&, double&)> read;
      std::vector<double> seconds;
      size_t rows = 0;
      double cpu = 0;
    };
    std::vector<Way> ways = {
        {"reader, all parameters", [&](size_t& n, double& cpu) { return viewRead(nullptr, n, cpu); }},
        {"raw, all parameters", [&](size_t& n, double& cpu) { return rawRead(nullptr, n, cpu); }},
        {"reader, half the parameters", [&](size_t& n, double& cpu) { return viewRead(&half, n, cpu); }},
        {"raw, half the parameters", [&](size_t& n, double& cpu) { return rawRead(&halfIds, n, cpu); }},
    };
    // Round after round until each way has run long enough.
    bench::Rounds allPairs, halfPairs;
    bench::RunRounds(
        [&](int) {
          for (Way& way : ways) way.seconds.push_back(way.read(way.rows, way.cpu));
          allPairs.Add(ways[0].seconds.back(), ways[1].seconds.back(), double(ways[0].rows), double(ways[1].rows));
          halfPairs.Add(ways[2].seconds.back(), ways[3].seconds.back(), double(ways[2].rows), double(ways[3].rows));
        },
        {&allPairs, &halfPairs}, rounds, 200);
    const int ran = allPairs.Count();

    std::printf("%d rows of %d parameters over %d day tables, %d rounds (medians)\n", rows, parameters, days, ran);
    bool ok = true;
    for (size_t i = 0; i < ways.size(); i += 2) {
      const Way& view = ways[i];
      const Way& raw = ways[i + 1];
      const double viewRate = view.rows / Median(view.seconds), rawRate = raw.rows / Median(raw.seconds);
      std::printf("  %-30s %9zu rows %12.0f rows/s  client CPU %.2f s per round\n", view.name, view.rows, viewRate,
                  view.cpu / ran);
      std::printf("  %-30s %9zu rows %12.0f rows/s  client CPU %.2f s per round\n", raw.name, raw.rows, rawRate,
                  raw.cpu / ran);
      (i == 0 ? allPairs : halfPairs).Print("reader/raw", "none set", "  ");
      if (view.rows != raw.rows) ok = false;
    }
    if (ways[1].rows != static_cast<size_t>(rows)) ok = false;
    if (!ok) throw Exception("the ways read different rows");
    storage.Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "archive_read_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
