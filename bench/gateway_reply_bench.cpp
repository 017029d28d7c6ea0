// Answers records requests for one parameter holding one-minute values over many day tables, from
// starts spread over the whole range, through the storage gateway's client; beside it, plain
// SELECTs through the database layer read exactly the rows each reply carries. The ways alternate
// round by round until the compared ones have each run a second or more; the median of the
// rounds' ratios counts. Prints rows per second of each and the ratio of the
// replies to the SELECTs.
//   gateway_reply_bench [days of minute values] [requests] [rounds]
#include <sys/resource.h>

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
#include "catalogue/aliases.h"
#include "catalogue/par_book.h"
#include "collector/read_net_data.h"
#include "db/query.h"
#include "event_loop.h"
#include "gateway/write_system_stg.h"
#include "platform/clock.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"
#include "bench_timing.h"

using namespace mav;
using namespace mavArc;

namespace {

// The same name goes into the storage's alias list and into the connect request, which is how the
// gateway client reaches the bench's directory.
constexpr char kAlias[] = "gateway_reply_bench";
constexpr char kCode[] = "P1";
constexpr int kSizeDataField = 4096;
constexpr int32_t kClient = 7;
constexpr uint8_t kFlagRecord = 1;

using mav::bench::CpuSeconds;

using mav::bench::Median;

// The rows one reply carries: their times, first and last.
struct Carried {
  // Zero means First and Last were not set, and the SELECT passes skip such a reply.
  size_t Rows = 0;
  TDateTime First = 0;
  TDateTime Last = 0;
};

// The order of the appends is the layout of the request, and the widths count: n and period go in
// as two raw bytes each. Parse expects the first two bytes, taPeriodicAnalog and 2, back at the
// head of the reply.
std::vector<uint8_t> Request(TDateTime start) {
  TmavArcReadNetData b;
  b.AppendByte(taPeriodicAnalog);
  b.AppendByte(2);
  const uint16_t n = 1;
  b.AppendData(&n, 2);
  b.AppendByte(static_cast<uint8_t>(tpMinute));
  const uint16_t period = 1;
  b.AppendData(&period, 2);
  b.AppendDouble(start);
  b.AppendByte(1);
  b.AllocStringToData(kCode);
  return {b.getData(), b.getData() + b.getSize()};
}

// Parses a periodic analog records reply; throws on a malformed one.
Carried Parse(const std::vector<uint8_t>& reply) {
  // The head takes seven bytes: three single ones, a word passed over and the word that counts the
  // entries. A reply without entries is just that long and gives zero rows.
  if (reply.size() < 7) throw Exception("a short reply");
  TmavArcReadNetData r(0, reply.data(), static_cast<uint32_t>(reply.size()), false);
  if (r.ReadByte() != taPeriodicAnalog || r.ReadByte() != 2) throw Exception("a reply of another kind");
  r.ReadByte();
  r.ReadWord();
  const uint16_t entries = r.ReadWord();
  Carried c;
  for (uint16_t i = 0; i < entries; ++i) {
    const TDateTime t = r.ReadDouble();
    r.ReadByte();
    if (r.ReadString() != kCode) throw Exception("a reply entry of another parameter");
    // An entry without the record flag ends here. The value and the word follow only in a record,
    // so reading them regardless would put the next entry out of step.
    if (r.ReadByte() != kFlagRecord) continue;
    r.ReadDouble();
    r.ReadWord();
    if (!c.Rows) c.First = t;
    // The two times bound the carried rows only while the entries come in rising time; the SELECT
    // passes use them as a closed range.
    c.Last = t;
    ++c.Rows;
  }
  if (!r.IsEnd()) throw Exception("bytes past the reply's entries");
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  // A word that is no number gives 0 from atoi and is raised to 1. The upper bound of 366 is the
  // whole of 2024, a leap year, counted from firstDay.
  const int days = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 366) : 365;
  const int requests = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 100000) : 500;
  const int rounds = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 9) : 3;
  try {
    test::EnsureApplication();
    test::ProgramRootFixture root;
    test::TempStorage temp;
    const TDateTime firstDay = EncodeDate(2024, 1, 1);
    // Noon of the day after the last table, so that the values all lie in the past: for 365 days,
    // 31 December 2024 at 12:00.
    ManualClock clock(firstDay + days + 0.5);
    ScopedClock scopedClock(clock);

    TmavArcIBStorage storage;
    if (!storage.Open("", temp.Dir(), "", "", "")) throw Exception(storage.LastErrorMessage);
    storage.getListAliases()->Add(new TmavArcAlias(nullptr, kAlias, temp.Dir(), ""));
    TmavArcPar* par = storage.getListPar()->AddToStorage("Параметр", kCode, 1, 0, 0, 0, false, "");
    if (!par) throw Exception(storage.LastErrorMessage);
    const int32_t idPar = par->Id;
    TmavArcPeriodicArc* minutes = storage.getListPeriodicArc()->AddToStorage(
        "", taPeriodicAnalog, tpMinute, 1, kSizeDataField, 400, false, 0, "", 300, false, false, tprDay);
    if (!minutes) throw Exception(storage.LastErrorMessage);
    const int minutesId = minutes->Id;
    test::WaitFor([] { return false; }, 300);  // the books' change notices
    // The notices reload the books: their archives are new objects.
    minutes = storage.getListPeriodicArc()->GetArcOverId(minutesId);
    if (!minutes) throw Exception("the archive is gone after the book's reload");
    const char* guid = "{6A1E4C27-90B3-4D5F-8E21-7C3B9D0F4A18}";
    if (!storage.StartWriteData(guid, false, false)) throw Exception(storage.LastErrorMessage);
    std::vector<std::string> tables;
    for (int d = 0; d < days; ++d) {
      if (!minutes->CreateTableDDL(firstDay + d)) throw Exception(storage.LastErrorMessage);
      // tables[d] is the table of firstDay + d; the inserts and the SELECT passes both find a day
      // by this index.
      tables.push_back(minutes->GetNameTable(firstDay + d));
    }
    storage.StopWriteData(guid);

    const int size = minutes->GetSizeData();
    const int perBlob = minutes->GetCountRecordsInBlob();
    const int blobs = minutes->GetCountBlobFields();
    const int64_t interval = minutes->GetIntervalSecData();
    std::string columns, marks;
    // The columns are numbered from Data1. Parameter 0 of the INSERT is IdParBook and field 0 of
    // the SELECT is IdEdit, so blob b, counted from 0, is at b + 1 in both.
    for (int b = 1; b <= blobs; ++b) {
      columns += ", \"Data" + std::to_string(b) + "\"";
      marks += ", ?";
    }
    // Every minute of every day, straight into the blobs, in one transaction.
    {
      db::Database db;
      db.Attach("127.0.0.1:" + temp.Path(), test::SysmavParams());
      db::Transaction tr(db);
      tr.Start(db::trWriteWait);
      for (int d = 0; d < days; ++d) {
        db::Query q(tr);
        q.Prepare("INSERT INTO \"" + tables[d] + "\" (\"IdParBook\"" + columns + ") VALUES (?" + marks + ")", false);
        q.Params(0).SetInt(idPar);
        for (int b = 0; b < blobs; ++b) {
          // The blob starts as zeros, and slots past minute 1439 keep them. A blob wholly past the
          // day is still bound, as each mark needs its value.
          std::string blob(kSizeDataField, '\0');
          for (int r = 0; r < perBlob; ++r) {
            const int minute = b * perBlob + r;
            if (minute >= 1440) break;
            // The value tells day and minute apart: day 2, minute 30 holds 20030. A minute stays
            // below 1440, so no two days share a value.
            const TmavArcPeriodicAnalogDataRecord record(d * 10000.0 + minute, 1);
            std::memcpy(blob.data() + static_cast<size_t>(r) * size, &record, sizeof record);
          }
          q.Params(b + 1).SetBlob(blob);
        }
        q.Execute();
      }
      // Other connections see the rows only after this commit, so it has to come before the
      // gateway's client reads.
      tr.Commit();
      db.Detach();
    }
    storage.DoModifiedListTables();

    TmavArcWriteSystemStg sys;
    sys.ComputerName = "BENCH";
    {
      TmavArcReadNetData connect;
      connect.AllocStringToData("HOST");
      connect.AllocStringToData(kAlias);
      TmavSessExchange x{kClient, {connect.getData(), connect.getData() + connect.getSize()}, {}};
      sys.HandleClientConnect(x);
      // Success is a 1 in the second byte of the answer and exactly one client in the list, the
      // one Get(0) then takes.
      if (x.Answer.size() < 2 || x.Answer[1] != 1 || sys.getClients().getCount() != 1)
        throw Exception("the gateway does not connect to the alias");
    }
    TmavArcWriteClientStg* client = sys.getClients().Get(0);
    // The cache library is not part of the measure.
    client->getStorage()->IsReadBufferData = false;

    // Starts spread over the range, each at a minute of the day of its own.
    std::vector<TDateTime> starts;
    // With 365 days and 500 requests, k = 4 gives day 2 (2.92 cut) and minute 1588 % 1440 = 148,
    // so 3 January at 02:28. 397 shares no factor with 1440, so a minute comes again only after
    // 1440 requests.
    for (int k = 0; k < requests; ++k) {
      const double day = static_cast<double>(days) * k / requests;
      const int minute = static_cast<int>((k * 397L) % 1440);
      starts.push_back(firstDay + static_cast<int>(day) + minute / 1440.0);
    }
    // Filled by replies and read by selects, so the replies have to run before the SELECT ways.
    std::vector<Carried> carried(requests);
    std::vector<std::vector<uint8_t>> asks;
    for (TDateTime s : starts) asks.push_back(Request(s));

    auto replies = [&](size_t& rows) {
      rows = 0;
      for (int k = 0; k < requests; ++k) {
        TmavSessExchange x{kClient, asks[k], {}};
        client->ProcessRequest(x);
        // Parsing is part of the timed work, as the SELECT passes decode their rows too.
        carried[k] = Parse(x.Answer);
        rows += carried[k].Rows;
      }
    };
    // Reads the day tables the carried rows fall in, keeping only those rows.
    // One read transaction for the pass, or one for each reply as the gateway has.
    auto selects = [&](bool each, size_t& rows) {
      rows = 0;
      db::Transaction tr(*storage.GetIBDatabase());
      tr.Start(db::trRead);
      db::Query q(tr);
      for (const Carried& c : carried) {
        if (!c.Rows) continue;
        if (each) {
          // Ends the transaction of the reply before and opens a fresh one. For the first reply
          // that is the one started above, which has read nothing.
          tr.Commit();
          tr.Start(db::trRead);
        }
        // The cast cuts towards zero, so a midnight that rounding left at 2.9999999999 would fall
        // into day 2; the added 1e-9 brings it to day 3.
        const int fromDay = static_cast<int>(c.First - firstDay + 1e-9);
        const int toDay = static_cast<int>(c.Last - firstDay + 1e-9);
        for (int d = fromDay; d <= toDay && d < days; ++d) {
          // Prepared anew for each day because the table's name is part of the text. The columns
          // of the whole day are fetched even if the reply holds a few minutes of it, and the test
          // on t drops the rest.
          q.Prepare("SELECT \"IdEdit\"" + columns + " FROM \"" + tables[d] + "\" WHERE \"IdParBook\" = :IdPar");
          q.ParamByName("IdPar").SetInt(idPar);
          q.Execute();
          while (q.Fetch()) {
            for (int b = 0; b < blobs; ++b) {
              const std::string data = q.Fields(b + 1).AsBlob();
              for (size_t i = 0; i < data.size() / size; ++i) {
                TmavArcPeriodicAnalogDataRecord record;
                std::memcpy(&record, data.data() + i * size, sizeof record);
                if (!record.IsPresent()) continue;
                // Slot i of blob b is record b * perBlob + i of the day. At 60 seconds a record,
                // record 90 lies at 5400 seconds, or 01:30.
                const int64_t offset = (static_cast<int64_t>(i) + int64_t{b} * perBlob) * interval;
                const TDateTime t = firstDay + d + offset / 86400.0;
                // Both ends count as inside. The slack of 1e-9 day, about 0.09 ms, takes up the
                // rounding between the reply's times and those computed here.
                if (t >= c.First - 1e-9 && t <= c.Last + 1e-9) ++rows;
              }
            }
          }
          q.Close();
        }
      }
      tr.Commit();
    };

    // rows is that of the last pass, since read sets it anew, while cpu adds up over the rounds
    // and seconds keeps one entry for each.
    struct Way {
      const char* name;
      std::function<void(size_t&)> read;
      std::vector<double> seconds;
      size_t rows = 0;
      double cpu = 0;
    };
    // The replies stand first because they fill carried for the two ways after them. The indexes
    // 0, 1 and 2 used below follow this order.
    std::vector<Way> ways = {{"replies", replies, {}, 0, 0}, {"SELECT", [&](size_t& rows) { selects(false, rows); }, {}, 0, 0},
                            {"SELECT/tr", [&](size_t& rows) { selects(true, rows); }, {}, 0, 0}};
    bench::Rounds pairs, perReply;
    bench::RunRounds(
        [&](int) {
          for (Way& way : ways) {
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = CpuSeconds();
            way.read(way.rows);
            way.cpu += CpuSeconds() - cpuStart;
            way.seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
          }
          pairs.Add(ways[0].seconds.back(), ways[1].seconds.back(), double(ways[0].rows), double(ways[1].rows));
          // perReply is filled beside pairs but is not in the list handed to RunRounds, so it has
          // no say in how many rounds run.
          perReply.Add(ways[0].seconds.back(), ways[2].seconds.back(), double(ways[0].rows), double(ways[2].rows));
        },
        {&pairs}, rounds, 200);
    std::printf("%d records requests over %d day tables of one-minute values, %d rounds (medians)\n", requests, days,
                pairs.Count());
    for (const Way& way : ways)
      std::printf("  %-9s %10zu rows %12.0f rows/s  %8.2f ms per request  client CPU %.2f s per round\n", way.name,
                  way.rows, way.rows / Median(way.seconds), 1000 * Median(way.seconds) / requests,
                  way.cpu / pairs.Count());
    pairs.Print("replies/SELECT", "at least 0.8", "  ");
    std::printf("  ratio replies/SELECT with a transaction per reply: %.3f\n", perReply.Ratio());
    // Checked after the printing, so the figures are already out when a mismatch, or a run without
    // rows, ends the bench with code 1.
    if (ways[0].rows == 0 || ways[0].rows != ways[1].rows || ways[0].rows != ways[2].rows) throw Exception("the ways read different rows");
    sys.HandleClientDisconnect(kClient);
    storage.Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gateway_reply_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
