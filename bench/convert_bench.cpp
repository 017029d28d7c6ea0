// Copies an old EVENT_ table into a fresh storage through the conversion, and as the raw anchor
// reads the same old rows with a SELECT and writes them with one prepared insert per row, in one
// transaction, into an identical day table of another fresh storage. Prints the rates and the
// ratio of the conversion to the anchor.
//   convert_bench [rows] [parameters]
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "db/query.h"
#include "manager/convert/old_storage.h"
#include "old_storage_fixture.h"
#include "storage/arc_common.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"
#include "bench_timing.h"

using namespace mav;
using namespace mavArc;

namespace {

using mav::bench::Seconds;

constexpr char kTable[] = "EVENT_15_03_07";

void FillOld(test::OldStorage& old, int rows, int pars) {
  std::string sql = "INSERT INTO CONFIG_MANAGER VALUES ('Bench', '01-FEB-2008', 0, 5);"
                    "INSERT INTO STORAGE_BOOK VALUES ('Events', 3, 0, 0, 0, 0, 5);";
  for (int p = 1; p <= pars; ++p)
    sql += "INSERT INTO PAR_BOOK VALUES (" + std::to_string(p) + ", 'P" + std::to_string(p) + "', 'c" +
           std::to_string(p) + "', 'Cnfg', 0, 0, 1, 0);";
  sql += std::string("CREATE TABLE ") + kTable +
         " (ID_PAR INTEGER, STATE INTEGER, QUALITY INTEGER, DATETIME DATE, MSEC INTEGER)";
  old.Exec(sql);
  old.Detach();
  db::Database db;
  db.Attach(old.Name(), test::OldStorage::Params());
  db::Transaction tr(db);
  tr.Start(db::trWriteWait);
  db::Query q(tr);
  // Spread over the day, in the order a writer would have stored them.
  q.Prepare("EXECUTE BLOCK AS DECLARE I INTEGER; BEGIN I = 0; WHILE (I < " + std::to_string(rows) +
                ") DO BEGIN INSERT INTO " + kTable + " VALUES (MOD(:I, " + std::to_string(pars) +
                ") + 1, MOD(:I, 7), 192, CAST('15-MAR-2007' AS DATE) + (:I / " + std::to_string(pars) +
                ") * 0.0001, MOD(:I, 1000)); I = I + 1; END END",
            false);
  q.Execute();
  tr.Commit();
}

// The anchor: the same rows, one prepared insert each, one transaction, into the day table of a
// fresh storage's events archive.
double RunAnchor(test::OldStorage& old, int pars, int& anchorRows) {
  test::TempStorage anchorTemp;
  TmavArcIBStorage anchor;
  if (!anchor.Open("", anchorTemp.Dir(), "", "", "")) throw std::runtime_error("anchor storage not opened");
  TmavArcNoPeriodicArc* events = anchor.getListNoPeriodicArc()->AddToStorage("", taEvent, 0, false, 5, "", false,
                                                                             false, tprDay);
  const TDateTime day = EncodeDate(2007, 3, 15);
  if (!events || !events->CreateTableDDL(day)) throw std::runtime_error("anchor day table not made");
  std::vector<int> newIds(pars + 1, 0);
  for (int p = 1; p <= pars; ++p)
    newIds[p] = anchor.getListPar()->AddToStorage("P" + std::to_string(p), "c" + std::to_string(p), 1, 0, 1, 0,
                                                  false, "")->Id;
  const std::string dayTable = events->GetNameTable(day, false);
  anchorRows = 0;
  const double anchorSeconds = Seconds([&] {
    db::Database oldDb;
    oldDb.Attach(old.Name(), test::OldStorage::Params());
    db::Transaction oldTr(oldDb);
    oldTr.StartWithParams("read\nnowait\nrec_version\nread_committed");
    db::Query read(oldTr);
    read.Prepare(std::string("SELECT ID_PAR, STATE, QUALITY, DATETIME, MSEC FROM ") + kTable + " ORDER BY ID_PAR",
                 false);
    read.Execute();
    db::Transaction tr(*anchor.GetIBDatabase());
    tr.Start(db::trWriteNoWait);
    db::Query insert(tr);
    insert.Prepare("INSERT INTO \"" + dayTable +
                   "\" (\"IdParBook\", \"PrevValue\", \"Value\", \"Quality\", \"DateTime\", \"DateTimeW\", "
                   "\"ClientId\") VALUES (?, ?, ?, ?, ?, ?, ?)");
    while (read.Fetch()) {
      const TDateTime t = ShiftDateTimeToDateTime(
          read.Fields(3).AsDateTime() + read.Fields(4).AsInt() / (24.0 * 3600.0 * 1000.0), tpNone, true);
      insert.Params(0).SetInt(newIds[read.Fields(0).AsInt()]);
      insert.Params(1).SetInt(read.Fields(1).AsInt());
      insert.Params(2).SetInt(read.Fields(1).AsInt());
      insert.Params(3).SetInt(read.Fields(2).AsInt());
      insert.Params(4).SetDateTime(t);
      insert.Params(5).SetDateTime(t);
      insert.Params(6).SetInt(0);
      insert.Execute();
      ++anchorRows;
    }
    tr.Commit();
    oldTr.Commit();
  });

  return anchorSeconds;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rows = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int pars = argc > 2 ? std::atoi(argv[2]) : 100;
  try {
    test::ProgramRootFixture root;
    test::OldStorage old;
    FillOld(old, rows, pars);
    int anchorRows = 0;
    const double anchorFirst = RunAnchor(old, pars, anchorRows);

    // The conversion into another fresh storage; only the data copy is timed.
    test::TempStorage convertTemp;
    TmavArcIBStorage storage;
    if (!storage.Open("", convertTemp.Dir(), "", "", "")) throw std::runtime_error("storage not opened");
    db::Database oldDb;
    oldDb.Attach(old.Name(), test::OldStorage::Params());
    TmavArcConvertRun run(oldDb, &storage);
    run.ConvertConfig();
    run.ConvertEventStates();
    run.ConvertPars();
    run.ConvertArchives();
    ++storage.WriteDataCount;
    const double convertSeconds = Seconds([&] { run.ConvertDataTable(kTable); });
    --storage.WriteDataCount;
    int refused = 0;
    for (const auto& [table, count] : run.RefusedRecords()) refused += count;

    // The anchor ran before the conversion and runs again after it: the later run reads a warm old
    // database, as the conversion did.
    int anchorRowsAfter = 0;
    const double anchorSeconds = RunAnchor(old, pars, anchorRowsAfter);
    const double anchorRate = anchorRowsAfter / anchorSeconds, convertRate = (rows - refused) / convertSeconds;
    std::printf("rows %d, parameters %d\n", rows, pars);
    std::printf("raw anchor (cold): %10.0f rows/s (%.2f s)\n", anchorRows / anchorFirst, anchorFirst);
    std::printf("raw anchor (warm): %10.0f rows/s (%.2f s)\n", anchorRate, anchorSeconds);
    std::printf("conversion:        %10.0f rows/s (%.2f s, %d refused)\n", convertRate, convertSeconds, refused);
    mav::bench::Rounds rounds;
    rounds.Add(convertSeconds, anchorSeconds, rows - refused, anchorRowsAfter);
    rounds.Print("conversion/anchor", "none set");
    return refused == 0 && anchorRows == rows && anchorRowsAfter == rows ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "convert_bench: %s\n", e.what());
    return 2;
  }
}
