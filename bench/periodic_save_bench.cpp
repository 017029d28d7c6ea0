// Saves of one parameter's blob in a one-minute analog archive of a fresh storage on the local
// server, one writer: each round adds one value and flushes, so every value costs one blob save.
// Rounds alternate between saves in transactions of their own and saves inside one open archive
// transaction; prints the median microseconds per save of each kind.
//   periodic_save_bench [saves per round] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "bench_timing.h"
#include "catalogue/par_book.h"
#include "event_loop.h"
#include "platform/datetime.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"

using namespace mav;
using namespace mavArc;

namespace {

constexpr char kGuid[] = "{0C1F8A52-6B3E-4D7A-9E21-5F4B8C3D2A17}";

using mav::bench::Median;

}  // namespace

int main(int argc, char** argv) {
  const int saves = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  try {
    test::EnsureApplication();
    test::ProgramRootFixture root;
    test::TempStorage temp;
    TmavArcIBStorage storage;
    if (!storage.Open("", temp.Dir(), "", "", "")) throw Exception(storage.LastErrorMessage);
    TmavArcPar* par = storage.getListPar()->AddToStorage("Параметр", "P1", 1, 0, 0, 0, false, "");
    if (!par) throw Exception(storage.LastErrorMessage);
    TmavArcPeriodicArc* arc = storage.getListPeriodicArc()->AddToStorage("", taPeriodicAnalog, tpMinute, 1, 0, 30,
                                                                         false, 0, "", 300, false, false, tprDay);
    if (!arc) throw Exception(storage.LastErrorMessage);
    if (!storage.StartWriteData(kGuid, false, false)) throw Exception(storage.LastErrorMessage);

    // Values stay within the first blob of the day: no save comes from a move to another blob.
    const int perBlob = arc->GetCountRecordsInBlob();
    const int blobBytes = perBlob * arc->GetSizeData();
    const TDateTime day = EncodeDate(2024, 6, 10);
    int next = 0;
    auto run = [&](bool openTransaction) {
      if (openTransaction) arc->StartTransaction(2);
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < saves; ++i) {
        const int slot = next++ % perBlob;
        if (arc->AddRecordAnalog(par, day + slot / 1440.0, slot, 0, false, false) != 0 || !arc->FlushBuffers())
          throw Exception("write failed: " + storage.LastErrorMessage);
      }
      const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
      if (openTransaction) arc->Commit();
      return us / saves;
    };
    run(false);  // Loads the blob and warms the server's caches.
    std::vector<double> own, open;
    bench::Rounds pairs;
    bench::RunRounds(
        [&](int) {
          own.push_back(run(false));
          open.push_back(run(true));
          pairs.Add(own.back() * saves / 1e6, open.back() * saves / 1e6);
        },
        {&pairs}, rounds, 200);
    storage.StopWriteData(kGuid);
    storage.Close();

    std::printf("blob of %d bytes, %d saves per round, %d rounds\n", blobBytes, saves, pairs.Count());
    std::printf("own transaction per save:  median %7.1f us/save (", Median(own));
    for (double v : own) std::printf(" %.1f", v);
    std::printf(" )\nin one open transaction:   median %7.1f us/save (", Median(open));
    for (double v : open) std::printf(" %.1f", v);
    std::printf(" )\n");
    pairs.Print("own transaction / open transaction speed", "none set");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
