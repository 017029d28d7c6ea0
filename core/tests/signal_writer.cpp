// A writer program of the core, ended by SIGTERM or SIGINT as the programs are.
// Usage: signal_writer HOST DIR
//   Opens the storage in DIR through the server HOST ("address/port"), its connection watch ticking
//   every 200 ms, and writes asynchronously: every 20 ms a value of its one-minute periodic archive
//   and one of its non-periodic analog archive (the n-th at minute n of 2024-03-05, value n), for
//   the parameter "P1". Prints "ready" once writing, and "answered <periodic> <non-periodic>" after
//   each value answered 0. A termination signal stops the writing, closes the storage and prints
//   "ended"; what the storage could not write is told on standard error.
#include <cstdio>
#include <exception>
#include <string>

#include "app/termination_signals.h"
#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "event_loop.h"
#include "storage/ib_storage.h"

using namespace mavArc;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  constexpr char kGuid[] = "{5C1E9A47-2B8D-4F63-A0E7-D93B6C48F125}";
  const mav::TDateTime day = mav::EncodeDate(2024, 3, 5);
  try {
    auto& app = mav::test::EnsureApplication();
    bool ending = false;
    if (!mav::WatchTerminationSignals(&app, [&] { ending = true; })) return 3;
    TmavArcIBStorage storage;
    storage.setComputerName(argv[1]);
    storage.setDatabaseNamePath(argv[2]);
    storage.IsThrowError = false;
    storage.AutoReloadObjects = false;
    if (!storage.Open()) throw mav::Exception(storage.LastErrorMessage);
    if (!storage.StartWriteData(kGuid, true, false)) throw mav::Exception(storage.LastErrorMessage);
    storage.setTestConnectInterval(200);
    std::printf("ready\n");
    std::fflush(stdout);
    int next = 0, periodic = 0, noPeriodic = 0;
    mav::test::WaitFor(
        [&] {
          if (ending) return true;
          if (!storage.getConnected()) return false;
          TmavArcPar* par = storage.getListPar()->GetParOverCodeAndIdTask("P1", 1);
          auto* pa = storage.getListPeriodicArc()->GetArcOverTypeAndPeriod(taPeriodicAnalog, tpMinute, 1);
          auto* na = storage.getListNoPeriodicArc()->GetArcOverType(taNoPeriodicAnalog);
          if (!par || !pa || !na || next >= 1439) return false;
          ++next;
          const mav::TDateTime at = day + mav::EncodeTime(next / 60, next % 60, 0, 0);
          const bool p = pa->AddRecordAnalog(par->Id, at, next, 0, false) == 0;
          const bool n = na->AddRecordAnalog_(par->Id, at, 0, next, TmavOPCQuality(), at, 0, false) == 0;
          periodic += p;
          noPeriodic += n;
          if (p || n) {
            std::printf("answered %d %d\n", periodic, noPeriodic);
            std::fflush(stdout);
          }
          mav::test::WaitFor([] { return false; }, 20);
          return false;
        },
        24 * 3600 * 1000);
    storage.StopWriteData(kGuid);
    storage.Close();
    std::printf("ended\n");
    std::fflush(stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
