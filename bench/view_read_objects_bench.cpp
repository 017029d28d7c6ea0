// Reads archive rows of a fresh storage on the local server in two ways over the same rows: through
// the core reader (full read, then every row's fields) and through the automation view-read object
// of libmavArc (full read, then a record of every row by Items). First non-periodic analog rows of
// many parameters, all of them and then a view group of every other one, then hourly periodic
// analog values of all the parameters over many days (a year by default). The ways alternate round
// by round until each has run a second or more; the median of the rounds' ratios counts. Prints
// rows per second of each and the ratio of the object to the core reader.
//   view_read_objects_bench [rows] [parameters] [days] [rounds] [periodic days]
#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/no_periodic_view_read.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "archive/periodic_view_read.h"
#include "catalogue/par_book.h"
#include "catalogue/view_groups.h"
#include "db/batch.h"
#include "event_loop.h"
#include "platform/datetime.h"
#include "automation/class_registry.h"
#include "automation/task_allocator.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"
#include "automation/typelib/mavarc_tlb.h"

#include <dlfcn.h>

#include "bench_timing.h"
#include "test_paths.h"

using namespace mav;
using namespace mavArc;

namespace {

// StartWriteData and StopWriteData must get the same string, so both take it from here.
constexpr char kGuid[] = "{5B0E7C21-4D6A-4F19-8A3E-2C7B9D04E6F1}";
// The archive is created with blob fields of this many bytes, and the insert below builds its
// buffers to the same size; the two must stay equal for the record offsets to fit.
constexpr int kSizeDataField = 4096;
constexpr char kHalfGroup[] = "Половина параметров";

using mav::bench::Seconds;

using mav::bench::Median;

using CreateFn = com::HRESULT (*)(const com::IID&, void**);

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, so the lower bounds also catch bad arguments. At
  // least two parameters are needed for the group of every other one to be smaller than the whole.
  const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000000;
  const int parameters = argc > 2 ? std::max(2, std::atoi(argv[2])) : 100;
  const int days = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 28) : 5;
  const int rounds = argc > 4 ? std::clamp(std::atoi(argv[4]), 1, 9) : 3;
  const int periodicDays = argc > 5 ? std::clamp(std::atoi(argv[5]), 1, 366) : 365;
  try {
    test::EnsureApplication();
    test::ProgramRootFixture root;
    // Declared before the storage, so it is destroyed after it: the directory outlives the
    // connection that uses it.
    test::TempStorage temp;
    const TDateTime firstDay = EncodeDate(2024, 6, 10);
    TmavArcIBStorage storage;
    if (!storage.Open("", temp.Dir(), "", "", "")) throw Exception(storage.LastErrorMessage);
    // The library's storage object gets the same setting further down, so both ways read under
    // equal terms.
    storage.IsReadBufferData = false;

    // Position p holds the id of the p-th parameter added; the rows, the blobs and the view group
    // are all addressed through this order.
    std::vector<int32_t> ids;
    for (int p = 0; p < parameters; ++p) {
      TmavArcPar* par = storage.getListPar()->AddToStorage("Параметр " + std::to_string(p), "P" + std::to_string(p), 1,
                                                           0, 0, 0, false, "");
      if (!par) throw Exception(storage.LastErrorMessage);
      ids.push_back(par->Id);
    }
    // A stored view group of every other parameter.
    TmavArcViewGroup* half = nullptr;
    // Success needs both a positive result and a filled pointer, because the pointer is used at
    // once for the group's references.
    if (storage.getListViewGroup()->AddToStorageGroup(0, kHalfGroup, 0, 1, true, &half) <= 0 || !half)
      throw Exception(storage.LastErrorMessage);
    // Even positions only: with 5 parameters the group gets positions 0, 2 and 4. The expected row
    // count near the end repeats this rule and must change with it.
    for (int p = 0; p < parameters; p += 2)
      if (half->AddToStorageRefPar(0, storage.getListPar()->GetParOverId(ids[p]), 0, p + 1, true) <= 0)
        throw Exception(storage.LastErrorMessage);
    if (!storage.getListNoPeriodicArc()->AddToStorage("", taNoPeriodicAnalog, 0, false, 0, "", false, false, tprDay))
      throw Exception(storage.LastErrorMessage);
    TmavArcPeriodicArc* hours = storage.getListPeriodicArc()->AddToStorage(
        "", taPeriodicAnalog, tpHour, 1, kSizeDataField, 0, false, 0, "", 300, false, false, tprDay);
    if (!hours) throw Exception(storage.LastErrorMessage);
    // The id is kept because the pointer does not survive the reload that follows.
    const int hoursId = hours->Id;
    // The condition is never true, so the wait runs to its full time while events are handled.
    test::WaitFor([] { return false; }, 300);  // the book's change notice
    // The notice reloads the book: its archives are new objects.
    hours = storage.getListPeriodicArc()->GetArcOverId(hoursId);
    if (!hours) throw Exception("the archive is gone after the book's reload");
    // Fetched after the wait for the same reason: a pointer taken earlier could belong to the book
    // before its reload.
    TmavArcNoPeriodicArc* arc = storage.getListNoPeriodicArc()->GetArcOverType(taNoPeriodicAnalog);
    // The day tables of both archives are created between this call and StopWriteData. Their names
    // are collected on the way, since the inserts below bypass the storage and have to address the
    // tables directly.
    if (!storage.StartWriteData(kGuid, false, false)) throw Exception(storage.LastErrorMessage);
    std::vector<std::string> tables;
    for (int d = 0; d < days; ++d) {
      if (!arc->CreateTableDDL(firstDay + d)) throw Exception(storage.LastErrorMessage);
      tables.push_back(arc->GetNameTable(firstDay + d, false));
    }
    const TDateTime firstHourDay = EncodeDate(2023, 1, 1);
    std::vector<std::string> hourTables;
    for (int d = 0; d < periodicDays; ++d) {
      if (!hours->CreateTableDDL(firstHourDay + d)) throw Exception(storage.LastErrorMessage);
      hourTables.push_back(hours->GetNameTable(firstHourDay + d));
    }
    storage.StopWriteData(kGuid);
    {
      // A connection of its own, confined to this block: it is committed and detached before
      // either way starts reading.
      db::Database db;
      db.Attach("127.0.0.1:" + temp.Path(), test::SysmavParams());
      db::Transaction tr(db);
      tr.Start(db::trWriteWait);
      // Rounded up so that the days together hold at least the requested rows: 10 rows over 3 days
      // give 4 a day, and the last day takes the remaining 2.
      const int perDay = (rows + days - 1) / days;
      // The row number i runs on across the days while k restarts in each, so values and
      // parameters continue from one table to the next.
      for (int d = 0, i = 0; d < days; ++d) {
        db::BatchExecutor batch(
            tr,
            "INSERT INTO \"" + tables[d] +
                "\" (\"IdParBook\", \"PrevValue\", \"Value\", \"Quality\", \"DateTime\", "
                "\"DateTimeW\", \"ClientId\") VALUES (?, ?, ?, ?, ?, ?, ?)",
            {"INTEGER", "DOUBLE PRECISION", "DOUBLE PRECISION", "INTEGER", "TIMESTAMP", "TIMESTAMP", "BIGINT"}, 200);
        for (int k = 0; k < perDay && i < rows; ++k, ++i) {
          // Times are spread evenly and stay strictly inside the day. With 4 rows a day they fall
          // at 0.1, 0.3, 0.5 and 0.7 of it, so no row touches midnight, where it would belong to
          // another table or to the edge of the read interval.
          const TDateTime t = firstDay + d + (k + 0.5) / (perDay + 1.0);
          // Parameters take turns by row number: with 100 of them row 205 belongs to position 5.
          // Value is the row number and PrevValue the one before it.
          batch.Int(ids[static_cast<size_t>(i % parameters)]).Double(i - 1.0).Double(i).Int(192).DateTime(t);
          batch.DateTime(t).Int(i % 3);
          batch.EndRow();
        }
        // Rows still held back are sent before the batch goes out of scope; the next day builds a
        // new one for another table.
        batch.Flush();
      }
      // Every hour of every day of every parameter, straight into the blobs.
      const int size = hours->GetSizeData();
      const int blobs = hours->GetCountBlobFields();
      std::string columns, marks;
      // The column list and the placeholders grow together, one pair per blob field, with names
      // counted from Data1.
      for (int b = 1; b <= blobs; ++b) {
        columns += ", \"Data" + std::to_string(b) + "\"";
        marks += ", ?";
      }
      db::Query q(tr);
      for (int d = 0; d < periodicDays; ++d) {
        // The table name is part of the statement, so it is prepared once a day and then executed
        // once per parameter.
        q.Prepare("INSERT INTO \"" + hourTables[d] + "\" (\"IdParBook\"" + columns + ") VALUES (?" + marks + ")",
                  false);
        for (int p = 0; p < parameters; ++p) {
          // Fresh zeroed buffers for each parameter: places of a blob that no hour fills remain
          // zero and nothing is carried over from the previous parameter.
          std::vector<std::string> data(static_cast<size_t>(blobs), std::string(kSizeDataField, '\0'));
          for (int h = 0; h < 24; ++h) {
            uint16_t blob = 0, record = 0;
            // The archive itself says where an hour belongs. The blob number counts from 1, hence
            // blob - 1 below, while the record number counts from 0 within its blob.
            hours->GetNumberFieldAndRecord(firstHourDay + d + h / 24.0, blob, record);
            // The value encodes its origin: day 2, hour 5, parameter 7 gives 205.007. As an hour
            // stays below 100, the hours of different days do not overlap.
            const TmavArcPeriodicAnalogDataRecord value(d * 100.0 + h + p / 1000.0, 1);
            // Records are placed at the archive's own record size, but only the bytes of the
            // structure are copied.
            std::memcpy(data[blob - 1].data() + static_cast<size_t>(record) * size, &value, sizeof value);
          }
          q.Params(0).SetInt(ids[p]);
          // Placeholder 0 is the parameter's id, so blob b goes to placeholder b + 1.
          for (int b = 0; b < blobs; ++b) q.Params(b + 1).SetBlob(data[b]);
          q.Execute();
        }
      }
      tr.Commit();
      db.Detach();
    }
    storage.DoModifiedListTables();
    // The end is the midnight after the last day; the rows keep clear of midnight, so none of them
    // depends on how the interval treats its ends.
    const TDateTime from = firstDay, to = firstDay + days;

    // The library, loaded as a host loads it.
    void* library = com::LoadServerLibrary(MAV_ARC_LIBRARY);
    if (!library) throw Exception(std::string("cannot load ") + MAV_ARC_LIBRARY);
    // dlsym returns null for a name that is absent; the three results are checked together before
    // the first is called.
    auto createStorage = reinterpret_cast<CreateFn>(dlsym(library, "CreateStorage"));
    auto createReader = reinterpret_cast<CreateFn>(dlsym(library, "CreateNoPeriodicAnalogViewRead"));
    auto createPeriodic = reinterpret_cast<CreateFn>(dlsym(library, "CreatePeriodicAnalogViewRead"));
    if (!createStorage || !createReader || !createPeriodic) throw Exception("the library lacks its creation exports");
    com::ComPtr<Mavarc_tlb::ImavArcStorage> object;
    // A second storage, opened by the library on the same directory, so the object reads the very
    // rows the core reader does.
    if (createStorage(Mavarc_tlb::IID_ImavArcStorage, object.PutVoid()) != com::S_OK ||
        object->Open("", QString::fromStdString(temp.Dir()), "", "", "") != com::S_OK)
      throw Exception("the storage object does not open");
    object->put_IsReadBufferData(0);

    // Every way adds the fields it reads to this sum and the sum is printed, so the reading loops
    // cannot be optimised away.
    double checksum = 0;
    // The group and the view are built before the clock starts. What is timed is the read and the
    // walk over the rows, which touches the same fields as the object's loop does.
    auto coreRead = [&](const char* selection, size_t& count) {
      TmavArcViewGroupRead group(selection, &storage);
      TmavArcNoPeriodicAnalogViewRead view(&storage, &group, 0, true);
      return Seconds([&] {
        view.ReadBetweenDateTime(from, to);
        count = static_cast<size_t>(view.getRowCount());
        for (int i = 0; i < view.getRowCount(); ++i) {
          const auto* row = view.Get(i);
          checksum += row->DateTime + row->Value + row->IdPar + row->Quality.Value;
        }
      });
    };
    // The counterpart of coreRead for the library: creating the object and setting its storage and
    // group stay outside the timed part, while the cost of fetching each record through Items is
    // inside it.
    auto objectRead = [&](const char* selection, size_t& count) {
      com::ComPtr<Mavarc_tlb::ImavArcNoPeriodicAnalogViewRead> reader;
      if (createReader(Mavarc_tlb::IID_ImavArcNoPeriodicAnalogViewRead, reader.PutVoid()) != com::S_OK)
        throw Exception("no view-read object");
      reader->put_Storage(object.Get());
      reader->put_NameViewGroup(QString::fromStdString(selection));
      return Seconds([&] {
        if (reader->ReadBetweenDateTime(from, to) != com::S_OK) throw Exception("the object's read failed");
        int32_t n = 0;
        reader->get_Count(&n);
        count = static_cast<size_t>(n);
        for (int32_t i = 0; i < n; ++i) {
          Mavarc_tlb::TmavArcNoPeriodicAnalogDataRow* row = nullptr;
          // Items hands out a record that the caller owns. A failed result or a null record ends
          // the run, as skipping it would make the object look faster.
          if (reader->get_Items(i, &row) != com::S_OK || !row) throw Exception("Items failed");
          checksum += row->DateTime + row->Value + row->IdPar + row->Quality;
          // Released in the loop, so memory does not grow with the number of rows and the release
          // counts as part of the object's cost.
          com::TaskDelete(row);
        }
      });
    };

    // One reading way with its history: read returns the seconds taken and reports the rows
    // through its argument. The newest time is at the back of seconds, and rows holds the count of
    // the latest round only.
    struct Way {
      const char* name;
      std::function<double(size_t&)> read;
      std::vector<double> seconds;
      size_t rows = 0;
    };
    // The order matters: the core reader stands at even positions and the object reading the same
    // selection right after it. The pairing below and the printing by 2 * k and 2 * k + 1 both
    // rely on it.
    std::vector<Way> ways = {
        {"core reader", [&](size_t& n) { return coreRead(mavArcNameGroupAllPar, n); }},
        {"view-read object", [&](size_t& n) { return objectRead(mavArcNameGroupAllPar, n); }},
        {"core reader", [&](size_t& n) { return coreRead(kHalfGroup, n); }},
        {"view-read object", [&](size_t& n) { return objectRead(kHalfGroup, n); }},
    };
    bench::Rounds allPairs, halfPairs;
    bench::RunRounds(
        [&](int) {
          // All four ways run in each round, so the back of every list belongs to the same round
          // when the pairs are formed.
          for (Way& way : ways) way.seconds.push_back(way.read(way.rows));
          // Ours is the object, the core reader the anchor.
          allPairs.Add(ways[1].seconds.back(), ways[0].seconds.back(), double(ways[1].rows), double(ways[0].rows));
          halfPairs.Add(ways[3].seconds.back(), ways[2].seconds.back(), double(ways[3].rows), double(ways[2].rows));
        },
        {&allPairs, &halfPairs}, rounds, 200);

    // Rows of the parameters of the group: every other one in the order of insertion.
    size_t halfRows = 0;
    // Counted rather than halved, as an odd number of parameters does not split evenly: 10 rows of
    // 5 parameters give 6 rows for positions 0, 2 and 4.
    for (int i = 0; i < rows; ++i) halfRows += i % parameters % 2 == 0;
    // Entry k describes the pair of ways at 2 * k and 2 * k + 1, with the number of rows that both
    // must have read.
    const struct {
      const char* title;
      const char* label;
      size_t rows;
    } selections[] = {{"all parameters", "", static_cast<size_t>(rows)},
                      {"every other parameter (a view group)", ", half the parameters", halfRows}};
    std::printf("non-periodic analog: %d rows of %d parameters over %d day tables, %d rounds (medians)\n", rows,
                parameters, days, allPairs.Count());
    for (size_t k = 0; k < 2; ++k) {
      const Way& core = ways[2 * k];
      const Way& obj = ways[2 * k + 1];
      std::printf(" %s\n", selections[k].title);
      // Speed is the row count of the latest round divided by the median time over all rounds.
      for (const Way* way : {&core, &obj})
        std::printf("  %-20s %9zu rows %12.0f rows/s\n", way->name, way->rows, way->rows / Median(way->seconds));
      // The sum runs over all four ways and all rounds, so the same number appears under both
      // selections.
      std::printf("  (checksum %.0f)\n", checksum);
      (k == 0 ? allPairs : halfPairs)
          .Print((std::string("object/core") + selections[k].label).c_str(), "at least 0.9", "  ");
      // Checked after printing, so the figures are seen even when the run then fails. Comparing
      // the two ways alone would not notice rows that both of them miss, hence the expected count
      // too.
      if (core.rows != obj.rows || core.rows != selections[k].rows)
        throw Exception(std::string("the ways read different rows of ") + selections[k].title);
    }

    // Hourly periodic values: rows of a time with a record per parameter.
    const TDateTime hourFrom = firstHourDay, hourTo = firstHourDay + periodicDays - 1.0 / 86400;
    // A periodic row is a time with many records, so equal row counts do not prove equal data; the
    // records with data are counted apart.
    size_t coreValues = 0, objectValues = 0;
    // Works like coreRead, with the view set up outside the timed part, but each row has an inner
    // loop over its parameters.
    auto corePeriodic = [&](size_t& count) {
      TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
      TmavArcPeriodicAnalogViewRead view(&storage, &group, tpHour, 1, 0, true);
      view.setIsHideNoDataRow(true);
      return Seconds([&] {
        view.ReadBetweenDateTime(hourFrom, hourTo);
        count = static_cast<size_t>(view.getRowCount());
        // Reset inside the timed call because the function runs once per round; the count left at
        // the end is that of the last round.
        coreValues = 0;
        for (int i = 0; i < view.getRowCount(); ++i) {
          const auto* row = view.getRow(i);
          checksum += row->DateTime;
          for (int c = 0; c < row->getCount(); ++c) {
            const auto* item = row->getItems(c);
            // Absent records are skipped here just as HasData skips them in the object's loop; the
            // two counts are comparable only if both loops do so.
            if (!item->IsPresent()) continue;
            checksum += item->Value + item->Filling;
            ++coreValues;
          }
        }
      });
    };
    auto objectPeriodic = [&](size_t& count) {
      com::ComPtr<Mavarc_tlb::ImavArcPeriodicAnalogViewRead> reader;
      if (createPeriodic(Mavarc_tlb::IID_ImavArcPeriodicAnalogViewRead, reader.PutVoid()) != com::S_OK)
        throw Exception("no periodic view-read object");
      reader->put_Storage(object.Get());
      reader->put_NameViewGroup(QString::fromStdString(mavArcNameGroupAllPar));
      // The period type and length must match those given to the core view, one hour, or the two
      // would read different rows.
      reader->put_TypePeriod(Mavarc_tlb::tpHour);
      reader->put_Period(1);
      return Seconds([&] {
        if (reader->ReadBetweenDateTime(hourFrom, hourTo) != com::S_OK) throw Exception("the object's read failed");
        int32_t n = 0;
        reader->get_Count(&n);
        count = static_cast<size_t>(n);
        objectValues = 0;
        for (int32_t i = 0; i < n; ++i) {
          Mavarc_tlb::TmavArcPeriodicAnalogDataRow* row = nullptr;
          if (reader->get_Items(i, &row) != com::S_OK || !row) throw Exception("Items failed");
          checksum += row->DateTime;
          // The record array is walked to the number of parameters, which holds because the group
          // of all parameters is selected. A row with a null array is passed over.
          for (int c = 0; c < parameters && row->DataRecord; ++c) {
            if (!row->DataRecord[c].HasData) continue;
            checksum += row->DataRecord[c].Value + row->DataRecord[c].Filling;
            ++objectValues;
          }
          // The array is a separate allocation reached only through the row, so it is freed before
          // the row itself.
          com::TaskMemFree(row->DataRecord);
          com::TaskDelete(row);
        }
      });
    };
    // Core first, object second, the order the pairing below expects.
    std::vector<Way> periodicWays = {{"core reader", corePeriodic}, {"view-read object", objectPeriodic}};
    bench::Rounds periodicPairs;
    bench::RunRounds(
        [&](int) {
          for (Way& way : periodicWays) way.seconds.push_back(way.read(way.rows));
          periodicPairs.Add(periodicWays[1].seconds.back(), periodicWays[0].seconds.back(),
                            double(periodicWays[1].rows), double(periodicWays[0].rows));
        },
        {&periodicPairs}, rounds, 200);
    std::printf("periodic analog, hourly: %d days of %d parameters, %d rounds (medians)\n", periodicDays, parameters,
                periodicPairs.Count());
    for (const Way& way : periodicWays)
      std::printf("  %-20s %9zu rows %12.0f rows/s\n", way.name, way.rows, way.rows / Median(way.seconds));
    std::printf("  values: core %zu, object %zu\n", coreValues, objectValues);
    periodicPairs.Print("periodic object/core", "not lower than before", "  ");
    // Each hour of each day must give a value for every parameter: 365 days of 100 parameters make
    // 876000. The product is taken in size_t.
    if (periodicWays[0].rows != periodicWays[1].rows || coreValues != objectValues ||
        coreValues != static_cast<size_t>(periodicDays) * 24 * parameters)
      throw Exception("the ways read different periodic values");
    // The library's storage is closed and its last reference dropped before the core storage
    // closes.
    object->Close();
    object.Reset();
    storage.Close();
  } catch (const std::exception& e) {
    // Failed setup, failed reads and differing results all arrive here as exceptions and end with
    // exit code 1.
    std::fprintf(stderr, "view_read_objects_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
