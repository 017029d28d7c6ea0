// Inserts rows of (integer, timestamp, integer, double, smallint) into a table on the local
// server, one prepared statement per row and then in EXECUTE BLOCK batches, round after round
// until each way has run a second or more, and prints rows per second for both.
//   db_insert_bench [rows per round] [rows per batch] [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "bench_rows.h"
#include "bench_timing.h"
#include "db/batch.h"
#include "db/query.h"
#include "db/script.h"
#include "db_fixture.h"

using namespace mav;
using namespace mav::db;

namespace {

using mav::bench::Seconds;

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int perBatch = argc > 2 ? std::atoi(argv[2]) : 50;
  const int minRounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  try {
    test::TempDatabase temp("bench.gdb");
    Database& db = temp.Db();
    Transaction tr(db);
    ScriptRunner(db, tr).Run(std::string("CREATE TABLE \"mavD_Bench\" ") + mav::bench::kRowColumns + ";");

    mav::bench::Rounds rounds;
    int next = 0;
    mav::bench::RunRounds(
        [&](int) {
          const int first = next;
          next += rows;
          tr.Start(trWriteWait);
          const double single = Seconds([&] {
            Query q(tr);
            q.Prepare(R"(INSERT INTO "mavD_Bench" VALUES (?, ?, ?, ?, ?))", false);
            for (int i = first; i < first + rows; ++i) {
              mav::bench::BindRow(q, i);
              q.Execute();
            }
            tr.Commit();
          });

          tr.Start(trWriteWait);
          const double batched = Seconds([&] {
            BatchExecutor batch(tr, R"(INSERT INTO "mavD_Bench" VALUES (?, ?, ?, ?, ?))",
                                {"INTEGER", "TIMESTAMP", "INTEGER", "DOUBLE PRECISION", "SMALLINT"}, perBatch);
            for (int i = first; i < first + rows; ++i) {
              mav::bench::AddRow(batch, i);
            }
            batch.Flush();
            tr.Commit();
          });
          rounds.Add(batched, single);
        },
        {&rounds}, minRounds, 100);

    std::printf("rows: %d a round, %d rounds (medians)\n", rows, rounds.Count());
    std::printf("one statement per row: %.0f rows/s\n", rows / rounds.AnchorMedian());
    std::printf("batches of %d rows:     %.0f rows/s\n", perBatch, rows / rounds.OursMedian());
    rounds.Print("batches/one per row", "none set");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
