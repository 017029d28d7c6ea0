// Reads one-minute periodic analog values of many parameters over a month of day tables of a fresh
// storage on the local server, in two ways over the same blobs: through a periodic reader's full
// read, and as raw SELECTs of the same blob columns through the database layer, each blob fetched
// in full and its present records decoded into plain structs. The ways alternate round by round
// until each has run a second or more; the median of the rounds' ratios counts. Prints values per
// second of each and the ratio of the reader to raw.
//   periodic_read_bench [days] [parameters] [rounds]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "archive/periodic_view_read.h"
#include "catalogue/par_book.h"
#include "catalogue/view_groups.h"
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

constexpr char kGuid[] = "{8E2A4C61-0B7D-4F39-A5C2-6D1E9B30F478}";
constexpr int kSizeDataField = 4096;

// A value as the raw read keeps it.
struct RawValue {
  int32_t IdPar;
  TDateTime DateTime;
  double Value;
  uint16_t Filling;
};

using mav::bench::CpuSeconds;

double Seconds(const std::function<void()>& work, double* cpu) {
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = CpuSeconds();
  work();
  *cpu += CpuSeconds() - cpuStart;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using mav::bench::Median;

// Counts the values the archive hands to the reader.
class CountingView : public TmavArcPeriodicAnalogViewRead {
public:
  using TmavArcPeriodicAnalogViewRead::TmavArcPeriodicAnalogViewRead;
  void AddData(TDateTime DateTime, int Index, const uint8_t* Record) override {
    ++values;
    TmavArcPeriodicAnalogViewRead::AddData(DateTime, Index, Record);
  }
  size_t values = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int days = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 31) : 30;
  const int parameters = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
  const int rounds = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 9) : 3;
  try {
    test::EnsureApplication();
    test::ProgramRootFixture root;
    test::TempStorage temp;
    const TDateTime firstDay = EncodeDate(2024, 6, 1);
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
    TmavArcPeriodicArc* arc = storage.getListPeriodicArc()->AddToStorage(
        "", taPeriodicAnalog, tpMinute, 1, kSizeDataField, 60, false, 0, "", 300, false, false, tprDay);
    if (!arc) throw Exception(storage.LastErrorMessage);
    const int arcId = arc->Id;
    test::WaitFor([] { return false; }, 300);  // the book's change notice
    // The notice reloads the book: its archives are new objects.
    arc = storage.getListPeriodicArc()->GetArcOverId(arcId);
    if (!arc) throw Exception("the archive is gone after the book's reload");
    if (!storage.StartWriteData(kGuid, false, false)) throw Exception(storage.LastErrorMessage);
    std::vector<std::string> tables;
    for (int d = 0; d < days; ++d) {
      if (!arc->CreateTableDDL(firstDay + d)) throw Exception(storage.LastErrorMessage);
      tables.push_back(arc->GetNameTable(firstDay + d));
    }
    storage.StopWriteData(kGuid);

    // Every minute of every day of every parameter, straight into the blobs.
    const int size = arc->GetSizeData();
    const int perBlob = arc->GetCountRecordsInBlob();
    const int blobs = arc->GetCountBlobFields();
    std::string columns, marks;
    for (int b = 1; b <= blobs; ++b) {
      columns += ", \"Data" + std::to_string(b) + "\"";
      marks += ", ?";
    }
    size_t written = 0;
    {
      db::Database db;
      db.Attach("127.0.0.1:" + temp.Path(), test::SysmavParams());
      db::Transaction tr(db);
      tr.Start(db::trWriteWait);
      db::Query q(tr);
      for (int d = 0; d < days; ++d) {
        q.Prepare("INSERT INTO \"" + tables[d] + "\" (\"IdParBook\"" + columns + ") VALUES (?" + marks + ")", false);
        for (int p = 0; p < parameters; ++p) {
          q.Params(0).SetInt(ids[p]);
          for (int b = 0; b < blobs; ++b) {
            std::string blob(kSizeDataField, '\0');
            for (int r = 0; r < perBlob; ++r) {
              const int minute = b * perBlob + r;
              if (minute >= 1440) break;
              const TmavArcPeriodicAnalogDataRecord record(d * 10000.0 + minute + p / 1000.0, 1);
              std::memcpy(blob.data() + static_cast<size_t>(r) * size, &record, sizeof record);
              ++written;
            }
            q.Params(b + 1).SetBlob(blob);
          }
          q.Execute();
        }
      }
      tr.Commit();
      db.Detach();
    }
    storage.DoModifiedListTables();
    const TDateTime from = firstDay, to = firstDay + days - 1.0 / 86400;

    auto viewRead = [&](size_t& count, double& cpu) {
      TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
      CountingView view(&storage, &group, tpMinute, 1, 0, true);
      view.setIsHideNoDataRow(true);
      const double seconds = Seconds([&] { view.ReadBetweenDateTime(from, to); }, &cpu);
      count = view.values;
      if (!storage.LastErrorMessage.empty()) throw Exception(storage.LastErrorMessage);
      return seconds;
    };
    auto rawRead = [&](size_t& count, double& cpu) {
      std::vector<RawValue> out;
      out.reserve(written);
      const double seconds = Seconds([&] {
        db::Transaction tr(*storage.GetIBDatabase());
        tr.Start(db::trRead);
        db::Query q(tr);
        const int64_t interval = arc->GetIntervalSecData();
        for (int d = 0; d < days; ++d) {
          q.Prepare("SELECT \"IdParBook\", \"IdEdit\"" + columns + " FROM \"" + tables[d] + "\"");
          q.Execute();
          const TDateTime day = firstDay + d;
          while (q.Fetch()) {
            const int32_t idPar = q.Fields(0).AsInt();
            for (int b = 0; b < blobs; ++b) {
              const std::string data = q.Fields(b + 2).AsBlob();
              if (data.size() != static_cast<size_t>(kSizeDataField)) continue;
              for (size_t i = 0; i < data.size() / size; ++i) {
                TmavArcPeriodicAnalogDataRecord record;
                std::memcpy(&record, data.data() + i * size, sizeof record);
                if (!record.IsPresent()) continue;
                const int64_t offset = (static_cast<int64_t>(i) + int64_t{b} * perBlob) * interval;
                out.push_back({idPar, day + offset / 86400.0, record.Value, record.Filling});
              }
            }
          }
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
      size_t values = 0;
      double cpu = 0;
    };
    std::vector<Way> ways = {{"reader", viewRead, {}, 0, 0}, {"raw", rawRead, {}, 0, 0}};
    bench::Rounds pairs;
    bench::RunRounds(
        [&](int) {
          for (Way& way : ways) way.seconds.push_back(way.read(way.values, way.cpu));
          pairs.Add(ways[0].seconds.back(), ways[1].seconds.back(), double(ways[0].values), double(ways[1].values));
        },
        {&pairs}, rounds, 200);

    std::printf("%zu one-minute values of %d parameters over %d day tables, %d rounds (medians)\n", written, parameters,
                days, pairs.Count());
    for (const Way& way : ways)
      std::printf("  %-8s %10zu values %12.0f values/s  client CPU %.2f s per round\n", way.name, way.values,
                  way.values / Median(way.seconds), way.cpu / pairs.Count());
    pairs.Print("reader/raw", "not lower than before", "  ");
    if (ways[0].values != written || ways[1].values != written) throw Exception("the ways read different values");
    storage.Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "periodic_read_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
