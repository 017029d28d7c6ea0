// Round trips to a joined computer's database server against the same work on its loopback: two
// network namespaces joined by a veth pair stand for the computers, B's server of the bench's own
// listens on every address as the set-up script leaves a joined one, and the same client work (one
// prepared single-row INSERT a round trip, then a SELECT of many rows fetched one by one) runs from
// A at B's address and from B itself at 127.0.0.1, round after round, the two sides in turn. It
// prints rows per second of each and the ratios joined/loopback (goal: the joined path costs at
// most 1.1 times loopback's per row). Needs root, `ip` and the server's user; without them it says
// so and ends with 77.
//   joined_round_trip_bench [inserts a round] [rows selected] [rounds]
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "bench_rows.h"
#include "bench_timing.h"
#include "db/batch.h"
#include "db/query.h"
#include "db/script.h"
#include "db/transaction.h"
#include "own_server.h"
#include "registry_fixture.h"

using namespace mav;
using namespace mav::db;

namespace {

using mav::bench::Seconds;

constexpr char kAddressA[] = "10.78.0.1";
constexpr char kAddressB[] = "10.78.0.2";
constexpr uint16_t kPort = 3050;
constexpr int kSelectsPerRound = 5;

int Run(const std::string& command) { return std::system(command.c_str()); }

// Two network namespaces joined by a veth pair, A at kAddressA and B at kAddressB; gone with it.
struct Computers {
  Computers() : a("mavbenchA" + std::to_string(::getpid())), b("mavbenchB" + std::to_string(::getpid())) {
    made = Run("ip netns add " + a + " && ip netns add " + b + " && ip -n " + a +
               " link add veth0 type veth peer name veth1 netns " + b + " && ip -n " + a + " addr add " + kAddressA +
               "/24 dev veth0 && ip -n " + b + " addr add " + kAddressB + "/24 dev veth1 && ip -n " + a +
               " link set veth0 up && ip -n " + b + " link set veth1 up && ip -n " + a + " link set lo up && ip -n " +
               b + " link set lo up") == 0;
  }
  ~Computers() { Run("ip netns delete " + a + " 2>/dev/null; ip netns delete " + b + " 2>/dev/null"); }
  std::string a, b;
  bool made = false;
};

// Moves the calling thread into a network namespace: its sockets are made there.
void Enter(const std::string& netns) {
  const int fd = ::open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter the namespace " + netns);
  ::close(fd);
}

// Runs the work on a thread of its own inside the namespace; its seconds, or the error it raised.
double SecondsIn(const std::string& netns, const std::function<void()>& work) {
  double seconds = 0;
  std::string error;
  std::thread side([&] {
    try {
      Enter(netns);
      seconds = Seconds(work);
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  side.join();
  if (!error.empty()) throw std::runtime_error(error);
  return seconds;
}

// The client's work on a database name: its single-row INSERTs in one transaction, committed.
void Inserts(const std::string& name, int first, int count) {
  Database db;
  db.Attach(name, test::OwnServer::Params());
  Transaction tr(db);
  tr.Start(trWriteWait);
  Query q(tr);
  q.Prepare(R"(INSERT INTO "mavD_Inserted" VALUES (?, ?, ?, ?, ?))", false);
  for (int i = first; i < first + count; ++i) {
    mav::bench::BindRow(q, i);
    q.Execute();
  }
  tr.Commit();
}

// The client's work on a database name: the rows selected, fetched one by one; their count.
int64_t Select(const std::string& name, int rows) {
  Database db;
  db.Attach(name, test::OwnServer::Params());
  Transaction tr(db);
  tr.Start(trRead);
  Query q(tr);
  q.Prepare(R"(SELECT FIRST (?) "Id", "Time", "Code", "Value", "Quality" FROM "mavD_Selected")", false);
  q.Params(0).SetInt(rows);
  q.Execute();
  int64_t read = 0;
  double sum = 0;
  while (q.Fetch()) {
    sum += q.Fields(3).AsDouble() + q.Fields(0).AsInt();
    ++read;
  }
  tr.Commit();
  return sum > 0 ? read : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int inserts = argc > 1 ? std::atoi(argv[1]) : 50000;
  const int selected = argc > 2 ? std::atoi(argv[2]) : 100000;
  const int minRounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  if (::geteuid() != 0 || ::getpwnam("firebird") == nullptr) {
    std::printf("skipped: the namespaces and the server's user need root\n");
    return 77;
  }
  try {
    Computers computers;
    if (!computers.made) throw std::runtime_error("the namespaces were not made");
    // B's server, started from B: every address of port 3050.
    Enter(computers.b);
    mavtest::TempDir temp;
    std::filesystem::permissions(temp.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    for (const char* dir : {"registry", "udf", "data"}) std::filesystem::create_directories(temp.path() / dir);
    Run("chown firebird:firebird '" + (temp.path() / "data").string() + "'");
    test::OwnServer server((temp.path() / "server").string(), (temp.path() / "registry").string(),
                           (temp.path() / "udf").string(), "",
                           test::OwnServerWay{.binds = {}, .runtimeFolder = true, .port = kPort, .bindAddress = ""});
    if (!server.Ok()) throw std::runtime_error("B's server did not start: " + server.Output());
    const std::string file = (temp.path() / "data" / "bench.fdb").string();
    const std::string atB = std::string(kAddressB) + "/" + std::to_string(kPort) + ":" + file;
    const std::string loopback = "127.0.0.1/" + std::to_string(kPort) + ":" + file;
    {
      Database db;
      db.Create(loopback, test::OwnServer::Params());
      Transaction tr(db);
      ScriptRunner(db, tr).Run(std::string("CREATE TABLE \"mavD_Inserted\" ") + mav::bench::kRowColumns +
                               ";\nCREATE TABLE " + "\"mavD_Selected\" " + mav::bench::kRowColumns + ";");
      tr.Start(trWriteWait);
      BatchExecutor batch(tr, R"(INSERT INTO "mavD_Selected" VALUES (?, ?, ?, ?, ?))",
                          {"INTEGER", "TIMESTAMP", "INTEGER", "DOUBLE PRECISION", "SMALLINT"}, 50);
      for (int i = 0; i < selected; ++i) {
        mav::bench::AddRow(batch, i + 1);
      }
      batch.Flush();
      tr.Commit();
    }

    mav::bench::Rounds inserted, read;
    int next = 0;
    mav::bench::RunRounds(
        [&](int round) {
          const int joinedFirst = next, loopbackFirst = next + inserts;
          next += 2 * inserts;
          // Each side goes first in every other round.
          const auto inTurn = [&](const std::function<double()>& joined, const std::function<double()>& local,
                                  int turn) {
            double joinedSeconds = 0, localSeconds = 0;
            if (turn % 2 == 0) joinedSeconds = joined();
            localSeconds = local();
            if (turn % 2 != 0) joinedSeconds = joined();
            return std::make_pair(joinedSeconds, localSeconds);
          };
          const auto [joinedInserts, loopbackInserts] =
              inTurn([&] { return SecondsIn(computers.a, [&] { Inserts(atB, joinedFirst, inserts); }); },
                     [&] { return SecondsIn(computers.b, [&] { Inserts(loopback, loopbackFirst, inserts); }); }, round);
          inserted.Add(joinedInserts, loopbackInserts);
          // A SELECT takes a fraction of the INSERTs' time: several pairs of them a round.
          for (int pair = 0; pair < kSelectsPerRound; ++pair) {
            int64_t joinedRows = 0, loopbackRows = 0;
            const auto [joinedSelect, loopbackSelect] =
                inTurn([&] { return SecondsIn(computers.a, [&] { joinedRows = Select(atB, selected); }); },
                       [&] { return SecondsIn(computers.b, [&] { loopbackRows = Select(loopback, selected); }); },
                       round + pair);
            if (joinedRows != selected || loopbackRows != selected) throw std::runtime_error("rows missing");
            read.Add(joinedSelect, loopbackSelect);
          }
        },
        {&inserted, &read}, minRounds, 100);

    std::printf("single-row INSERTs: %d a round, %d rounds (medians)\n", inserts, inserted.Count());
    std::printf("  from A at B's address: %.0f rows/s\n", inserts / inserted.OursMedian());
    std::printf("  on B's loopback:       %.0f rows/s\n", inserts / inserted.AnchorMedian());
    std::printf("SELECT of %d rows: %d times each (medians)\n", selected, read.Count());
    std::printf("  from A at B's address: %.0f rows/s\n", selected / read.OursMedian());
    std::printf("  on B's loopback:       %.0f rows/s\n", selected / read.AnchorMedian());
    std::printf("cost per row, joined/loopback: INSERTs %.3f, SELECT %.3f\n", 1 / inserted.Ratio(), 1 / read.Ratio());
    inserted.Print("joined/loopback INSERTs", "at least 0.909, a cost within 1.1 times");
    read.Print("joined/loopback SELECT", "at least 0.909, a cost within 1.1 times");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
