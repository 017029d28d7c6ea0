// Collection from one simulated controller through wtelvar on loopback into a fresh storage that
// writes asynchronously: a periodic analog archive of many parameters read in portions, timed
// from the first request until every value is saved. In the same round the same values go
// straight into the same archive (a day later) through the archive write path. Rounds, each with
// a storage of its own, follow one another until each side has run a second or more (at least
// the rounds given); prints both rates and the median ratio of the rounds.
//   collect_bench [parameters] [records] [records per answer] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "bench_timing.h"
#include "catalogue/par_book.h"
#include "catalogue/read_configs.h"
#include "collector/config_program_server.h"
#include "collector/read_context.h"
#include "collector/read_controller.h"
#include "collector/read_saver.h"
#include "kernel/tests/kernel_fixture.h"
#include "link/mav_sess.h"
#include "link/wd_part.h"
#include "platform/clock.h"
#include "platform/heap.h"
#include "registry_fixture.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"

using namespace mav;
using namespace mavArc;

namespace {

struct Hex {
  std::string s;
  Hex& u8(uint8_t v) {
    static constexpr char kDigits[] = "0123456789abcdef";
    s += kDigits[v >> 4];
    s += kDigits[v & 0xF];
    return *this;
  }
  Hex& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  Hex& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Hex& f32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return u32(bits);
  }
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Every value the archive took is in the database.
void WaitWritten(TmavArcPeriodicArc* archive) {
  if (!test::WaitFor([&] { return archive->getCachedWrite()->getCount() == 0; }, 600000))
    throw Exception("the write cache did not empty");
  while (!archive->FlushBuffers()) QCoreApplication::processEvents();
}

//! Seconds of the collection and of the write path over the same values, each into a fresh storage.
struct Sides {
  double collect, direct;
};

Sides Round(const int parameters, const int records, const int portion) {
  test::TempStorage temp;
  TmavArcIBStorage storage;
  if (!storage.Open("", temp.Dir(), "", "", "")) throw Exception(storage.LastErrorMessage);
  storage.AutoReloadObjects = false;
  constexpr int kLa = 12;
  std::vector<TmavArcPar*> pars;
  for (int p = 1; p <= parameters; ++p) {
    const std::string code = std::to_string(kLa) + ":A:" + std::to_string(p);
    if (!storage.getListPar()->AddToStorage(code, code, 1, 0, 0, 0, false, ""))
      throw Exception(storage.LastErrorMessage);
  }
  if (!storage.getListPeriodicArc()->AddToStorage("", taPeriodicAnalog, tpMinute, 1, 0, 30, false, 3, "", 300, false,
                                                  true, tprDay))
    throw Exception(storage.LastErrorMessage);
  if (!storage.getListReadConfigStd()->AddToStorage(kLa, taPeriodicAnalog, 0, 1, "пер_5мин", 0, true))
    throw Exception(storage.LastErrorMessage);
  storage.getListPar()->Reload();
  storage.getListPeriodicArc()->Reload();
  storage.getListReadConfigStd()->Reload();
  for (int p = 1; p <= parameters; ++p)
    pars.push_back(storage.getListPar()->GetParOverCodeAndIdTask(std::to_string(kLa) + ":A:" + std::to_string(p), 1));
  TmavArcPeriodicArc* archive = storage.getListPeriodicArc()->GetArcOverTypeAndPeriod(taPeriodicAnalog, tpMinute, 1);
  if (!archive || std::find(pars.begin(), pars.end(), nullptr) != pars.end()) throw Exception("the books did not load");
  if (!storage.StartWriteData(mavArcGuidHulmServer, true, false)) throw Exception(storage.LastErrorMessage);

  // The controller's records: day before yesterday from midnight, one a minute (a day at most).
  const TDateTime collectDay = DateOf(Now()) - 2, directDay = DateOf(Now()) - 1;
  auto timeOf = [&](int r) { return PLC::DateTimeToTimeShort(collectDay) + static_cast<uint32_t>(60 * r); };
  auto valueOf = [](int r, int p) { return static_cast<float>(r % 1000 + p / 1000.0); };
  Hex connect;
  connect.u8(3).u32(0x11).u8(1).u8(3).u16(1).u32(0x55);
  Hex list;
  list.u8(1);
  for (int p = 1; p <= parameters; ++p) list.u16(static_cast<uint16_t>(p)).u8(1);
  std::string script = "node " + std::to_string(kLa) + "\nserver 0x8205\nconnect answer " + connect.s +
                       "\ndata 0c answer " + list.s + "\n";
  // The controller serves its records by key, portion by portion.
  script += "portion " + std::to_string(portion) + "\n";
  for (int r = 0; r < records; ++r) {
    Hex record;
    record.u32(timeOf(r));
    for (int p = 1; p <= parameters; ++p) record.f32(valueOf(r, p) * 60).u16(60);
    script += "record 1 " + std::to_string(timeOf(r)) + " " + record.s + "\n";
  }
  Hex last;
  last.u8(13).u8(1).u32(static_cast<uint32_t>((records - 1) / portion * portion));
  const std::string lastRequest = (records - 1) / portion == 0 ? std::string("0d01ffffffff") : last.s;

  test::Daemon daemon;
  daemon.Settings({"\"RequestTimeout\"=i:30000"});
  if (daemon.Run() == 0) throw Exception("wtelvar did not start: " + daemon.AllOutput());
  test::Simulator sim;
  if (!sim.Run(daemon.Socket(), script)) throw Exception("controller_sim did not start: " + sim.AllOutput());
  ::setenv("MAV_KERNEL_SOCKET", daemon.Socket().c_str(), 1);
  TMAVSessClient shell;
  shell.Acquire();
  if (!test::WaitFor([&] { return shell.IsStarted(); }, 5000)) throw Exception("no kernel");

  double collect = 0;
  {
    TmavArcReadContext context;
    context.Storage = &storage;
    context.Config().Reading = true;
    context.Config().IsCheckDataRecordTime = false;
    TmavArcReadSystemStd system;
    const auto start = std::chrono::steady_clock::now();
    system.LoadConfig();
    auto* server = system.GetServer(0);
    const std::string done = " " + lastRequest;
    if (!test::WaitFor(
            [&] {
              GlobalListTimerAlarm().CheckAllExecute();
              // The last portion's request (its start time follows), answered; the simulator's output
              // only read once nothing is asked.
              return server->ListNetReq.getCount() == 0 && !server->Waiting &&
                     sim.AllOutput().find(done) != std::string::npos;
            },
            600000))
      throw Exception("collection did not end:\n" + sim.AllOutput());
    const double answered = Seconds(start);
    WaitWritten(archive);
    collect = Seconds(start);
    std::printf("collection: last answer after %.3f s\n", answered);
    // The marks follow at the archive's next flush of its own.
    for (int i = 0; i < server->getCount(); ++i)
      for (int k = server->Get(i)->getListHistory().getCount() - 1; k >= 0; --k)
        if (server->Get(i)->getListHistory().Get(k)->Type == esError)
          std::fprintf(stderr, "error: %s\n", server->Get(i)->getListHistory().Get(k)->Text.c_str());
    context.Storage = nullptr;
  }

  const auto start = std::chrono::steady_clock::now();
  int added = 0, refused = 0;
  for (int r = 0; r < records; ++r) {
    const TDateTime t = directDay + r * 60.0 / SecsPerDay;
    for (int p = 1; p <= parameters; ++p) {
      if (archive->AddRecordAnalog(pars[static_cast<size_t>(p - 1)], t, valueOf(r, p), 100, true, false) < 0) ++refused;
      if (++added % 2000 == 0) QCoreApplication::processEvents();
    }
  }
  WaitWritten(archive);
  const double direct = Seconds(start);
  storage.StopWriteData(mavArcGuidHulmServer);
  storage.Close();
  if (refused) std::fprintf(stderr, "write path refused %d values\n", refused);
  return {collect, direct};
}

}  // namespace

int main(int argc, char** argv) {
  // As the collector's own program does.
  mav::KeepFreedLargeBlocks();
  const int parameters = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  const int records = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 1440) : 1440;
  const int portion = argc > 3 ? std::max(1, std::atoi(argv[3])) : 60;
  const int minRounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
  try {
    test::EnsureApplication();
    mavtest::TempDir registry;
    mavtest::ScopedEnv registryEnv{"MAV_REGISTRY_DIR", registry.path().c_str()};
    test::ProgramRootFixture root;
    const int64_t values = static_cast<int64_t>(records) * parameters;
    mav::bench::Rounds rounds;
    mav::bench::RunRounds(
        [&](int) {
          const Sides sides = Round(parameters, records, portion);
          rounds.Add(sides.collect, sides.direct);
        },
        {&rounds}, minRounds, 50);
    const double collect = rounds.OursMedian(), direct = rounds.AnchorMedian();
    const double collectRate = values / collect, directRate = values / direct;
    std::printf("%d parameters, %d records, %d records per answer: %lld values\n", parameters, records, portion,
                static_cast<long long>(values));
    std::printf("collection through wtelvar: %.3f s, %.0f values/s (median of rounds)\n", collect, collectRate);
    std::printf("archive write path:         %.3f s, %.0f values/s (median of rounds)\n", direct, directRate);
    rounds.Print("collection/write path", "at least 0.8");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "collect_bench: %s\n", e.what());
    return 1;
  }
}
