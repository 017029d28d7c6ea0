// Reads one day of one-minute periodic analog values of one parameter and of many, from two fresh
// storages on the local server that differ only in how many parameters they hold (100 and 1 000
// by default, every one with every minute of every day): through the viewer's read (a periodic
// reader over a selection of the parameters) and through the historical-data server's
// ExecuteRead over the archive model (one item a parameter, in one request). The storages
// alternate round by round until each has run a second or more; the median of the rounds' ratios
// counts. Prints values per second, and records read and pages fetched per value (the server's
// monitoring tables, for the reading attachment), of each storage, and the ratios of the larger
// storage to the smaller: a read should cost what it asks for, not what is stored.
//   read_scale_bench [days] [parameters of the smaller] [of the larger] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "archive/periodic_view_read.h"
#include "attachment_work.h"
#include "bench_timing.h"
#include "catalogue/aliases.h"
#include "catalogue/par_book.h"
#include "catalogue/view_groups.h"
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

constexpr char kGuid[] = "{A4C1E7B2-5D93-4F08-9B6E-2C7D1F0A3E85}";
constexpr int kSizeDataField = 4096;
constexpr int kMinutes = 1440;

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

std::string Name(int p) {
  char text[32];
  std::snprintf(text, sizeof text, "Параметр %05d", p);
  return text;
}

// A storage of one-minute values of many parameters, every minute of every day, and the server
// that serves it under an alias.
struct Stored {
  Stored(int parameters, int days, TDateTime firstDay, TmavArcListAliases& aliases) : parameters(parameters) {
    alias = "read_scale_bench_" + std::to_string(parameters);
    aliases.Add(new TmavArcAlias(nullptr, alias, temp.Dir(), ""));
    if (!storage.Open("", temp.Dir(), "", "", "")) throw Exception(storage.LastErrorMessage);
    // The cache library is not part of the measure.
    storage.IsReadBufferData = false;
    for (int p = 0; p < parameters; ++p) {
      TmavArcPar* par = storage.getListPar()->AddToStorage(Name(p), "P" + std::to_string(p), 1, 0, 0, 0, false, "");
      if (!par) throw Exception(storage.LastErrorMessage);
      ids.push_back(par->Id);
    }
    TmavArcPeriodicArc* arc = storage.getListPeriodicArc()->AddToStorage(
        "", taPeriodicAnalog, tpMinute, 1, kSizeDataField, 60, false, 0, "", 300, false, false, tprDay);
    if (!arc) throw Exception(storage.LastErrorMessage);
    const int arcId = arc->Id;
    test::WaitFor([] { return false; }, 300);  // the books' change notices
    arc = storage.getListPeriodicArc()->GetArcOverId(arcId);
    if (!arc) throw Exception("the archive is gone after the book's reload");
    if (!storage.StartWriteData(kGuid, false, false)) throw Exception(storage.LastErrorMessage);
    std::vector<std::string> tables;
    for (int d = 0; d < days; ++d) {
      if (!arc->CreateTableDDL(firstDay + d)) throw Exception(storage.LastErrorMessage);
      tables.push_back(arc->GetNameTable(firstDay + d));
    }
    storage.StopWriteData(kGuid);

    // Straight into the blobs, one prepared insert a row.
    const int size = arc->GetSizeData();
    const int perBlob = arc->GetCountRecordsInBlob();
    const int blobs = arc->GetCountBlobFields();
    std::string columns, marks;
    for (int b = 1; b <= blobs; ++b) {
      columns += ", \"Data" + std::to_string(b) + "\"";
      marks += ", ?";
    }
    db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), test::SysmavParams());
    db::Transaction tr(db);
    tr.Start(db::trWriteWait);
    db::Query q(tr);
    std::vector<std::string> data(blobs, std::string(kSizeDataField, '\0'));
    for (int d = 0; d < days; ++d) {
      q.Prepare("INSERT INTO \"" + tables[d] + "\" (\"IdParBook\"" + columns + ") VALUES (?" + marks + ")", false);
      for (int p = 0; p < parameters; ++p) {
        q.Params(0).SetInt(ids[p]);
        for (int b = 0; b < blobs; ++b) {
          for (int r = 0; r < perBlob; ++r) {
            const int minute = b * perBlob + r;
            if (minute >= kMinutes) break;
            const TmavArcPeriodicAnalogDataRecord record(d * 10000.0 + minute + p / 10000.0, 1);
            std::memcpy(data[b].data() + static_cast<size_t>(r) * size, &record, sizeof record);
          }
          q.Params(b + 1).SetBlob(data[b]);
        }
        q.Execute();
      }
      // A commit a day keeps the server's undo short.
      tr.CommitRetaining();
    }
    tr.Commit();
    db.Detach();
    storage.DoModifiedListTables();

    auto owned = std::make_unique<hda::StorageArchiveModel>();
    model = owned.get();
    server = std::make_unique<nsArch::tServer>(std::move(owned));
    server->Connect(QString::fromStdString(alias));
    if (!server->getStorage()) throw Exception("the alias does not open: " + model->getStorage().LastErrorMessage);
    model->getStorage().IsReadBufferData = false;
    server->BuildAddressSpace();
  }
  ~Stored() {
    server.reset();
    storage.Close();
  }

  //! n parameters spread evenly over the storage's.
  std::vector<int> Selection(int n) const {
    std::vector<int> out;
    for (int i = 0; i < n; ++i)
      out.push_back(static_cast<int>(static_cast<int64_t>(i) * parameters / n + parameters / (2 * n)));
    return out;
  }

  int parameters;
  std::string alias;
  test::TempStorage temp;
  TmavArcIBStorage storage;
  std::vector<int32_t> ids;
  hda::StorageArchiveModel* model = nullptr;
  std::unique_ptr<nsArch::tServer> server;
};

// One way of reading the day: the values it gave; and the attachment it reads over.
struct Way {
  std::function<size_t()> read;
  db::Database* database;
};

Way ViewerRead(Stored& s, const std::vector<int>& selection, TDateTime from, TDateTime to) {
  return {[&s, selection, from, to] {
            TmavArcListParTemplate list(false);
            for (int p : selection) list.Add(s.storage.getListPar()->GetParOverId(s.ids[p]));
            TmavArcViewGroupRead group(&list);
            group.setStorage(&s.storage);
            group.IsReload = false;
            CountingView view(&s.storage, &group, tpMinute, 1, 0, false);
            view.ReadBetweenDateTime(from, to);
            if (!s.storage.LastErrorMessage.empty()) throw Exception(s.storage.LastErrorMessage);
            return view.values;
          },
          s.storage.GetIBDatabase()};
}

Way HdaRead(Stored& s, const std::vector<int>& selection, TDateTime from, TDateTime to) {
  std::vector<nsArch::tItem> items;
  for (int p : selection) {
    auto item = s.server->FindItem(QString::fromStdString("A 1 min\\" + Name(p)));
    if (!item) throw Exception("no item of " + Name(p));
    items.push_back(*item);
  }
  return {[&s, items, from, to] {
            nsArch::tReadPars request;
            // The server's times are UTC; the bench runs in UTC.
            request.Start = from;
            request.End = to;
            // The whole span in one request, as the viewer's read has it.
            request.MostValues = UINT32_MAX;
            for (const auto& item : items) {
              nsArch::tValue value;
              value.Archive = item.Archive;
              value.Parameter = item.Parameter;
              request.Values.push_back(std::move(value));
            }
            nsArch::ExecuteRead(*s.server, request);
            size_t values = 0;
            for (const auto& value : request.Values) values += static_cast<size_t>(value.getCount());
            return values;
          },
          s.model->getStorage().GetIBDatabase()};
}

// Reads until a twentieth of a second has passed: the seconds and the values.
void Repeat(const Way& way, double& seconds, double& values) {
  seconds = 0;
  values = 0;
  const auto start = std::chrono::steady_clock::now();
  do {
    values += static_cast<double>(way.read());
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (seconds < 0.05);
}

// Times a way over both storages and prints one line a storage and the ratios; false when a
// read gave other than the values expected.
bool Compare(const char* title, const char* label, const Way& small, const Way& large, size_t expected, int rounds,
             int smallCount, int largeCount) {
  // Warm: the server's page cache and the storages' books alike for both.
  if (small.read() != expected || large.read() != expected) return false;
  const test::AttachmentWork smallWork = test::WorkFor(*small.database, [&] { small.read(); });
  const test::AttachmentWork largeWork = test::WorkFor(*large.database, [&] { large.read(); });
  bench::Rounds pairs;
  double smallSeconds = 0, smallValues = 0, largeSeconds = 0, largeValues = 0;
  bench::RunRounds(
      [&](int) {
        double s = 0, sv = 0, l = 0, lv = 0;
        Repeat(small, s, sv);
        Repeat(large, l, lv);
        smallSeconds += s;
        smallValues += sv;
        largeSeconds += l;
        largeValues += lv;
        pairs.Add(l, s, lv, sv);
      },
      {&pairs}, rounds, 1000);
  const double n = static_cast<double>(expected);
  std::printf("%s, %d rounds\n", title, pairs.Count());
  std::printf("  %5d stored %12.0f values/s %8.4f record reads %8.4f page fetches a value\n", smallCount,
              smallValues / smallSeconds, smallWork.Reads / n, smallWork.Fetches / n);
  std::printf("  %5d stored %12.0f values/s %8.4f record reads %8.4f page fetches a value\n", largeCount,
              largeValues / largeSeconds, largeWork.Reads / n, largeWork.Fetches / n);
  std::printf("  record reads %d/%d stored: %.3f, page fetches %d/%d stored: %.3f\n", largeCount, smallCount,
              smallWork.Reads > 0 ? double(largeWork.Reads) / smallWork.Reads : 0.0, largeCount, smallCount,
              smallWork.Fetches > 0 ? double(largeWork.Fetches) / smallWork.Fetches : 0.0);
  pairs.Print(label, "at least 0.77", "  ");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // As the server's own program does.
  mav::KeepFreedLargeBlocks();
  const int days = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 31) : 3;
  const int smallCount = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
  const int largeCount = argc > 3 ? std::max(smallCount, std::atoi(argv[3])) : 1000;
  const int rounds = argc > 4 ? std::clamp(std::atoi(argv[4]), 1, 9) : 3;
  try {
    test::EnsureApplication();
    test::ProgramRootFixture root;
    const TDateTime firstDay = EncodeDate(2024, 6, 1);
    ManualClock clock(firstDay + days + 0.5);
    ScopedClock scopedClock(clock);
    TmavArcListAliases aliases(nullptr);
    const auto built = std::chrono::steady_clock::now();
    Stored small(smallCount, days, firstDay, aliases);
    Stored large(largeCount, days, firstDay, aliases);
    std::printf("two storages of %d and %d parameters, %d days of minutes, made in %.1f s\n", smallCount, largeCount,
                days, std::chrono::duration<double>(std::chrono::steady_clock::now() - built).count());
    // The last whole day.
    const TDateTime from = firstDay + (days - 1), to = from + 1 - 1.0 / 86400;
    bool same = true;
    for (int n : {1, std::min(100, smallCount)}) {
      const std::string what = std::to_string(n) + (n == 1 ? " parameter" : " parameters");
      same = Compare(("viewer's read of " + what + " for a day").c_str(),
                     ("viewer " + what + " " + std::to_string(largeCount) + "/" + std::to_string(smallCount) +
                      " stored, speed")
                         .c_str(),
                     ViewerRead(small, small.Selection(n), from, to), ViewerRead(large, large.Selection(n), from, to),
                     static_cast<size_t>(n) * kMinutes, rounds, smallCount, largeCount) &&
             same;
      same = Compare(("ExecuteRead of " + what + " for a day").c_str(),
                     ("ExecuteRead " + what + " " + std::to_string(largeCount) + "/" + std::to_string(smallCount) +
                      " stored, speed")
                         .c_str(),
                     HdaRead(small, small.Selection(n), from, to), HdaRead(large, large.Selection(n), from, to),
                     static_cast<size_t>(n) * kMinutes, rounds, smallCount, largeCount) &&
             same;
    }
    if (!same) throw Exception("a read gave other values than the day holds");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "read_scale_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
