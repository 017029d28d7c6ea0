// Reads one item of a fresh storage on the local server through the historical-data server's
// ExecuteRead over the archive model, and the same rows with plain SELECTs through the database
// layer: events of one parameter, and one-minute periodic analog values of one parameter over
// many day tables; beside them the core's reader alone, on which ExecuteRead builds. The ways
// alternate round by round until the compared ones have each run a second or more; the median of
// the rounds' ratios counts. Prints rows per second of each and the
// ratio of ExecuteRead to the SELECT.
//   hda_read_bench [events] [days of minute values] [rounds]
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
#include "archive/no_periodic_view_read.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "archive/periodic_view_read.h"
#include "bench_timing.h"
#include "catalogue/aliases.h"
#include "catalogue/par_book.h"
#include "catalogue/view_groups.h"
#include "db/batch.h"
#include "db/query.h"
#include "event_loop.h"
#include "hda/read_request.h"
#include "hda/storage_archive_model.h"
#include "platform/clock.h"
#include "platform/heap.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"

using namespace mav;
using namespace mavArc;

namespace {

constexpr char kGuid[] = "{3F7B2D90-8C14-4A6E-B5D3-0E9A1C2B4D57}";
constexpr char kAlias[] = "hda_read_bench";
constexpr int kSizeDataField = 4096;
constexpr int kEventDays = 20;

struct RawRow {
  TDateTime DateTime;
  double Value;
  int32_t Quality;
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

struct Way {
  const char* name;
  std::function<double(size_t&, double&)> read;
  std::vector<double> seconds;
  size_t rows = 0;
  double cpu = 0;
};

// Runs the ways in turn, round after round until the first two have each run long enough, and
// prints them; false when the first two read different counts.
bool Compare(const char* title, const char* what, std::vector<Way> ways, int rounds, size_t expected) {
  mav::bench::Rounds pairs;
  // One round untimed first, so that the server's page cache and the storage's books are warm for
  // every way alike, not only for those after the first.
  for (Way& way : ways) {
    size_t rows = 0;
    double cpu = 0;
    way.read(rows, cpu);
  }
  mav::bench::RunRounds(
      [&](int) {
        for (Way& way : ways) way.seconds.push_back(way.read(way.rows, way.cpu));
        pairs.Add(ways[0].seconds.back(), ways[1].seconds.back(), static_cast<double>(ways[0].rows),
                  static_cast<double>(ways[1].rows));
      },
      {&pairs}, rounds, 200);
  std::printf("%s, %d rounds (medians)\n", title, pairs.Count());
  for (const Way& way : ways)
    std::printf("  %-12s %10zu rows %12.0f rows/s  client CPU %.2f s per round\n", way.name, way.rows,
                way.rows / Median(way.seconds), way.cpu / pairs.Count());
  pairs.Print(("ExecuteRead/SELECT of " + std::string(what)).c_str(), "at least 0.8", "  ");
  return ways[0].rows == expected && ways[1].rows == expected;
}

}  // namespace

int main(int argc, char** argv) {
  // As the server's own program does.
  mav::KeepFreedLargeBlocks();
  const int events = argc > 1 ? std::max(kEventDays, std::atoi(argv[1])) : 200000;
  const int days = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 366) : 366;
  const int rounds = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 9) : 3;
  try {
    test::EnsureApplication();
    test::ProgramRootFixture root;
    test::TempStorage temp;
    const TDateTime firstDay = EncodeDate(2024, 1, 1);
    ManualClock clock(firstDay + std::max(days, kEventDays) + 0.5);
    ScopedClock scopedClock(clock);
    TmavArcListAliases aliases(nullptr);
    aliases.Add(new TmavArcAlias(nullptr, kAlias, temp.Dir(), ""));

    TmavArcIBStorage storage;
    if (!storage.Open("", temp.Dir(), "", "", "")) throw Exception(storage.LastErrorMessage);
    TmavArcPar* par = storage.getListPar()->AddToStorage("Параметр", "P1", 1, 0, 0, 0, false, "");
    if (!par) throw Exception(storage.LastErrorMessage);
    const int32_t idPar = par->Id;
    TmavArcPeriodicArc* minutes = storage.getListPeriodicArc()->AddToStorage(
        "", taPeriodicAnalog, tpMinute, 1, kSizeDataField, 400, false, 0, "", 300, false, false, tprDay);
    if (!minutes || !storage.getListNoPeriodicArc()->AddToStorage("", taEvent, 400, false, 60, "", false, false, tprDay))
      throw Exception(storage.LastErrorMessage);
    const int minutesId = minutes->Id;
    test::WaitFor([] { return false; }, 300);  // the books' change notices
    // The notices reload the books: their archives are new objects.
    minutes = storage.getListPeriodicArc()->GetArcOverId(minutesId);
    if (!minutes) throw Exception("the archive is gone after the book's reload");
    TmavArcNoPeriodicArc* eventArc = storage.getListNoPeriodicArc()->GetArcOverType(taEvent);
    if (!storage.StartWriteData(kGuid, false, false)) throw Exception(storage.LastErrorMessage);
    std::vector<std::string> eventTables, minuteTables;
    for (int d = 0; d < kEventDays; ++d) {
      if (!eventArc->CreateTableDDL(firstDay + d)) throw Exception(storage.LastErrorMessage);
      eventTables.push_back(eventArc->GetNameTable(firstDay + d, false));
    }
    for (int d = 0; d < days; ++d) {
      if (!minutes->CreateTableDDL(firstDay + d)) throw Exception(storage.LastErrorMessage);
      minuteTables.push_back(minutes->GetNameTable(firstDay + d));
    }
    storage.StopWriteData(kGuid);

    const int size = minutes->GetSizeData();
    const int perBlob = minutes->GetCountRecordsInBlob();
    const int blobs = minutes->GetCountBlobFields();
    std::string columns, marks;
    for (int b = 1; b <= blobs; ++b) {
      columns += ", \"Data" + std::to_string(b) + "\"";
      marks += ", ?";
    }
    size_t minuteValues = 0;
    {
      db::Database db;
      db.Attach("127.0.0.1:" + temp.Path(), test::SysmavParams());
      db::Transaction tr(db);
      tr.Start(db::trWriteWait);
      // Events spread evenly over their days, each at a time of its own.
      const int perDay = (events + kEventDays - 1) / kEventDays;
      for (int d = 0, i = 0; d < kEventDays; ++d) {
        db::BatchExecutor batch(tr,
                                "INSERT INTO \"" + eventTables[d] +
                                    "\" (\"IdParBook\", \"PrevValue\", \"Value\", \"Quality\", \"DateTime\", "
                                    "\"DateTimeW\", \"ClientId\") VALUES (?, ?, ?, ?, ?, ?, ?)",
                                {"INTEGER", "INTEGER", "INTEGER", "INTEGER", "TIMESTAMP", "TIMESTAMP", "BIGINT"}, 200);
        for (int k = 0; k < perDay && i < events; ++k, ++i) {
          const TDateTime t = firstDay + d + (k + 1) * 2.0 / 86400;
          batch.Int(idPar).Int(i % 2).Int((i + 1) % 2).Int(192).DateTime(t).DateTime(t).Int(0x8000);
          batch.EndRow();
        }
        batch.Flush();
      }
      // Every minute of every day, straight into the blobs.
      for (int d = 0; d < days; ++d) {
        db::Query q(tr);
        q.Prepare("INSERT INTO \"" + minuteTables[d] + "\" (\"IdParBook\"" + columns + ") VALUES (?" + marks + ")",
                  false);
        q.Params(0).SetInt(idPar);
        for (int b = 0; b < blobs; ++b) {
          std::string blob(kSizeDataField, '\0');
          for (int r = 0; r < perBlob; ++r) {
            const int minute = b * perBlob + r;
            if (minute >= 1440) break;
            const TmavArcPeriodicAnalogDataRecord record(d * 10000.0 + minute, 1);
            std::memcpy(blob.data() + static_cast<size_t>(r) * size, &record, sizeof record);
            ++minuteValues;
          }
          q.Params(b + 1).SetBlob(blob);
        }
        q.Execute();
      }
      tr.Commit();
      db.Detach();
    }
    storage.DoModifiedListTables();

    auto owned = std::make_unique<hda::StorageArchiveModel>();
    hda::StorageArchiveModel* model = owned.get();
    nsArch::tServer server(std::move(owned));
    server.Connect(kAlias);
    if (!server.getStorage()) throw Exception("the alias does not open: " + model->getStorage().LastErrorMessage);
    // The cache library is not part of the measure.
    model->getStorage().IsReadBufferData = false;
    server.BuildAddressSpace();

    // ExecuteRead of one item from the first day on; the values delivered.
    auto executeRead = [&](const char* id, TDateTime end) {
      return [&, id, end](size_t& count, double& cpu) {
        nsArch::tReadPars request;
        request.Start = firstDay;
        request.End = end;
        // The whole span in one request, as one SELECT reads it.
        request.MostValues = UINT32_MAX;
        auto item = server.FindItem(QString::fromUtf8(id));
        if (!item) throw Exception(std::string("no item ") + id);
        nsArch::tValue value;
        value.Archive = item->Archive;
        value.Parameter = item->Parameter;
        request.Values.push_back(std::move(value));
        const double seconds = Seconds([&] { nsArch::ExecuteRead(server, request); }, &cpu);
        count = static_cast<size_t>(request.Values[0].getCount());
        return seconds;
      };
    };
    auto selectEvents = [&](size_t& count, double& cpu) {
      std::vector<RawRow> out;
      const double seconds = Seconds([&] {
        db::Transaction tr(*storage.GetIBDatabase());
        tr.Start(db::trRead);
        db::Query q(tr);
        for (const std::string& table : eventTables) {
          q.Prepare("SELECT \"DateTime\", \"Value\", \"Quality\" FROM \"" + table +
                    "\" WHERE \"IdParBook\" = :IdPar AND \"DateTime\" BETWEEN :BeginDate AND :EndDate ORDER BY "
                    "\"DateTime\"");
          q.ParamByName("IdPar").SetInt(idPar);
          q.ParamByName("BeginDate").SetDateTime(firstDay);
          q.ParamByName("EndDate").SetDateTime(firstDay + kEventDays);
          q.Execute();
          while (q.Fetch()) out.push_back({q.Fields(0).AsDateTime(), double(q.Fields(1).AsInt()), q.Fields(2).AsInt()});
          q.Close();
        }
        tr.Commit();
      }, &cpu);
      count = out.size();
      return seconds;
    };
    auto selectMinutes = [&](size_t& count, double& cpu) {
      std::vector<RawRow> out;
      out.reserve(minuteValues);
      const double seconds = Seconds([&] {
        db::Transaction tr(*storage.GetIBDatabase());
        tr.Start(db::trRead);
        db::Query q(tr);
        const int64_t interval = minutes->GetIntervalSecData();
        for (int d = 0; d < days; ++d) {
          q.Prepare("SELECT \"IdEdit\"" + columns + " FROM \"" + minuteTables[d] + "\" WHERE \"IdParBook\" = :IdPar");
          q.ParamByName("IdPar").SetInt(idPar);
          q.Execute();
          while (q.Fetch()) {
            for (int b = 0; b < blobs; ++b) {
              const std::string data = q.Fields(b + 1).AsBlob();
              if (data.size() != static_cast<size_t>(kSizeDataField)) continue;
              for (size_t i = 0; i < data.size() / size; ++i) {
                TmavArcPeriodicAnalogDataRecord record;
                std::memcpy(&record, data.data() + i * size, sizeof record);
                if (!record.IsPresent()) continue;
                const int64_t offset = (static_cast<int64_t>(i) + int64_t{b} * perBlob) * interval;
                out.push_back({firstDay + d + offset / 86400.0, record.Value, 192});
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

    // The core's reader alone, with the parameter as its selection: what ExecuteRead builds on.
    auto coreRead = [&](bool periodic, TDateTime end) {
      return [&, periodic, end](size_t& count, double& cpu) {
        TmavArcViewGroupRead group("Параметр", &model->getStorage());
        double seconds = 0;
        if (periodic) {
          TmavArcPeriodicAnalogViewRead view(&model->getStorage(), &group, tpMinute, 1, 0, false);
          seconds = Seconds([&] { view.ReadBetweenDateTime(firstDay, end); }, &cpu);
          count = static_cast<size_t>(view.getRowCount());
        } else {
          TmavArcEventViewRead view(&model->getStorage(), &group, 0, false);
          seconds = Seconds([&] { view.ReadBetweenDateTime(firstDay, end); }, &cpu);
          count = static_cast<size_t>(view.getRowCount());
        }
        return seconds;
      };
    };

    bool same = Compare(("events of one parameter over " + std::to_string(kEventDays) + " day tables").c_str(), "events",
                        {{"ExecuteRead", executeRead("E\\Параметр", firstDay + kEventDays), {}, 0, 0},
                         {"SELECT", selectEvents, {}, 0, 0},
                         {"core reader", coreRead(false, firstDay + kEventDays), {}, 0, 0}},
                        rounds, static_cast<size_t>(events));
    same = Compare(("one-minute values of one parameter over " + std::to_string(days) + " day tables").c_str(),
                   "minute values",
                   {{"ExecuteRead", executeRead("A 1 min\\Параметр", firstDay + days - 1.0 / 86400), {}, 0, 0},
                    {"SELECT", selectMinutes, {}, 0, 0},
                    {"core reader", coreRead(true, firstDay + days - 1.0 / 86400), {}, 0, 0}},
                   rounds, minuteValues) &&
           same;
    if (!same) throw Exception("the ways read different rows");
    server.Connect("");
    storage.Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hda_read_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
