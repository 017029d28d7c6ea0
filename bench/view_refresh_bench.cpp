// Refreshes the archive view form over a day of one-second periodic analog values of a fresh
// storage on the local server (the periodic analog page and the plot shown, offscreen), beside
// the same interval read alone through a periodic reader. The ways alternate round by round
// until each has run a second or more; the median of the rounds' ratios counts. Prints both
// times and the ratio of the read to the refresh.
//   view_refresh_bench [parameters] [hours] [rounds]
#include <QApplication>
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
#include "viewcontrol/qwt_plot.h"
#include "viewcontrol/view_form.h"
#include "widgets/table_view.h"
#include "bench_timing.h"

using namespace mav;
using namespace mavArc;

namespace {

constexpr char kGuid[] = "{3F9B2D71-6C4E-4A85-B1D0-7E2C5A9F8B36}";
constexpr int kSizeDataField = 4096;

using mav::bench::Seconds;

using mav::bench::Median;

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const int parameters = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const int hours = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 24) : 24;
  const int rounds = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 9) : 3;
  try {
    test::ProgramRootFixture root;
    test::TempStorage temp;
    const TDateTime day = EncodeDate(2024, 6, 1);
    ManualClock clock(day + 1.5);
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
        "", taPeriodicAnalog, tpSecond, 1, kSizeDataField, 60, false, 0, "", 300, false, false, tprDay);
    if (!arc) throw Exception(storage.LastErrorMessage);
    const int arcId = arc->Id;
    test::WaitFor([] { return false; }, 300);  // the book's change notice
    // The notice reloads the book: its archives are new objects.
    arc = storage.getListPeriodicArc()->GetArcOverId(arcId);
    if (!arc) throw Exception("the archive is gone after the book's reload");
    if (!storage.StartWriteData(kGuid, false, false)) throw Exception(storage.LastErrorMessage);
    if (!arc->CreateTableDDL(day)) throw Exception(storage.LastErrorMessage);
    const std::string table = arc->GetNameTable(day);
    storage.StopWriteData(kGuid);

    // Every second of the hours of every parameter, straight into the blobs.
    const int seconds = hours * 3600;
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
      q.Prepare("INSERT INTO \"" + table + "\" (\"IdParBook\"" + columns + ") VALUES (?" + marks + ")", false);
      for (int p = 0; p < parameters; ++p) {
        q.Params(0).SetInt(ids[p]);
        for (int b = 0; b < blobs; ++b) {
          std::string blob(kSizeDataField, '\0');
          for (int r = 0; r < perBlob; ++r) {
            const int second = b * perBlob + r;
            if (second >= seconds) break;
            const TmavArcPeriodicAnalogDataRecord record(100.0 * p + (second % 600) / 10.0, 1);
            std::memcpy(blob.data() + static_cast<size_t>(r) * size, &record, sizeof record);
            ++written;
          }
          q.Params(b + 1).SetBlob(blob);
        }
        q.Execute();
      }
      tr.Commit();
      db.Detach();
    }
    storage.DoModifiedListTables();
    const TDateTime from = day, to = day + hours / 24.0 - 1.0 / 86400;

    // The view: the periodic analog page shown, the plot beside it, the other kinds off.
    TmavArcView form;
    form.setStorageHook([&] { return &storage; });
    form.resize(1200, 800);
    form.BeginUpdate();
    form.setTypePeriod(tpSecond);
    form.setPeriod(1);
    form.setBeginDate(from);
    form.setEndDate(to);
    form.setIsShowPeriodicCounters(false);
    form.setIsShowEvents(false);
    form.setIsShowNoPeriodicAnalogs(false);
    form.setIsShowNoPeriodicCounters(false);
    form.setIsShowLogBookOG(false);
    form.setIsActive(true);
    form.EndUpdate();
    form.show();
    QApplication::processEvents();

    std::vector<double> refresh, read;
    size_t rows = 0, readRows = 0;
    bench::Rounds pairs;
    bench::RunRounds(
        [&](int) {
          refresh.push_back(Seconds([&] {
            form.Refresh();
            form.getPlot()->grab();
            QApplication::processEvents();
          }));
          rows = form.getPeriodicAnalogViewRead()->getRowCount();
          read.push_back(Seconds([&] {
            TmavArcViewGroupRead group(mavArcNameGroupAllPar, &storage);
            TmavArcPeriodicAnalogViewRead view(&storage, &group, tpSecond, 1, 0, true);
            view.ReadBetweenDateTime(ShiftDateTimeToDateTime(from, tpNone, true),
                                     ShiftDateTimeToDateTime(to, tpNone, true));
            readRows = view.getRowCount();
          }));
          if (!storage.LastErrorMessage.empty()) throw Exception(storage.LastErrorMessage);
          // Ours is the refresh, the read alone the anchor.
          pairs.Add(refresh.back(), read.back());
        },
        {&pairs}, rounds, 200);
    const double refreshTime = Median(refresh), readTime = Median(read);
    std::printf("%zu one-second values of %d parameters over %d hours, %d rounds (medians)\n", written, parameters,
                hours, pairs.Count());
    std::printf("  refresh of the view  %8.3f s  %zu rows, %d lines\n", refreshTime, rows, form.getPlot()->LineCount());
    std::printf("  read alone           %8.3f s  %zu rows\n", readTime, readRows);
    pairs.Print("read/refresh", "not lower than before", "  ");
    if (rows != readRows) throw Exception("the view and the reader hold different rows");
    if (form.getPlot()->LineCount() != parameters) throw Exception("a parameter has no line");
    storage.Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "view_refresh_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
