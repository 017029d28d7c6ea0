// HulmServer in daemon mode reading a remote storage through the storage read gateway
// (HulmServerStorage) and the real kernel daemon, writing through its write cache into a storage
// whose server answers late: every served record is stored exactly once, whatever the delay, and
// after a kill while records and their marks still wait in the cache.
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "archive/no_periodic_arc.h"
#include "catalogue/read_config_stg.h"
#include "collect_fixture.h"
#include "mark_refusal.h"
#include "test_paths.h"

namespace mavArc::test {
namespace {

constexpr char kSourceAlias[] = "Источник";
constexpr int kLa = 1;
constexpr int kStepSeconds = 10;

//! The served parameters: two in each archive, their records interleaved in time.
struct ServedPar {
  TmavArcEnumTypeArc kind;
  const char* code;
};
constexpr ServedPar kPars[] = {
    {taEvent, "E1"}, {taEvent, "E2"}, {taNoPeriodicAnalog, "A1"}, {taNoPeriodicAnalog, "A2"}};
constexpr int kParCount = static_cast<int>(std::size(kPars));

//! Stored rows as "code@time=value" with their count.
using Rows = std::map<std::string, int>;

//! Records per parameter: REMOTE_RECORDS (all parameters together) scales a run by hand.
int RecordsPerPar(int fallback) {
  const char* all = std::getenv("REMOTE_RECORDS");
  return all && std::atoi(all) >= kParCount ? std::atoi(all) / kParCount : fallback;
}

class RemoteCollectFixture : public CollectFixture {
protected:
  RemoteCollectFixture(const std::string& address, int recordsPerPar)
      : CollectFixture(address), recordsPerPar(RecordsPerPar(recordsPerPar)) {}

  int Records() const { return recordsPerPar * kParCount; }
  //! The time of record i of parameter p; an event's state is i, an analog value i / 4 + 1000 p.
  mav::TDateTime RecordTime(int p, int i) const { return first + (i * kStepSeconds + p) / double(mav::SecsPerDay); }

  //! The source storage with its records, the target's remote read configuration (read every
  //! second, written through the write cache) and HulmServer's settings.
  void Prepare() {
    // Yesterday from 01:00 on: one day table per archive.
    first = std::floor(mav::Now()) - 1.0 + 1.0 / 24;
    {
      TmavArcListAliases aliases(nullptr);
      aliases.Reload();
      aliases.Add(new TmavArcAlias(&aliases, kAlias, local.Dir(), server.Host()));
      aliases.Add(new TmavArcAlias(&aliases, kSourceAlias, source.Dir(), ""));
    }
    {
      TmavArcIBStorage storage;
      ASSERT_TRUE(storage.Open("", source.Dir(), "", "", "")) << storage.LastErrorMessage;
      for (auto kind : {taEvent, taNoPeriodicAnalog})
        ASSERT_NE(storage.getListNoPeriodicArc()->AddToStorage("", kind, 0, false, 5, "", false, false, tprDay),
                  nullptr)
            << storage.LastErrorMessage;
      std::vector<TmavArcPar*> pars;
      for (const auto& p : kPars) {
        pars.push_back(storage.getListPar()->AddToStorage(p.code, p.code, 1, 0, 0, 0, false, ""));
        ASSERT_NE(pars.back(), nullptr) << storage.LastErrorMessage;
      }
      ASSERT_TRUE(storage.StartWriteData(mavArcGuidHulmServer, false, false)) << storage.LastErrorMessage;
      TmavOPCQuality good;
      good.SetGood();
      for (int i = 0; i < recordsPerPar; ++i)
        for (int p = 0; p < kParCount; ++p) {
          auto* archive = storage.getListNoPeriodicArc()->GetArcOverType(kPars[p].kind);
          const mav::TDateTime t = RecordTime(p, i);
          const int32_t result =
              kPars[p].kind == taEvent
                  ? archive->AddRecordEvent(pars[p], t, 0, static_cast<uint16_t>(i), good, t, 0, false, false)
                  : archive->AddRecordAnalog(pars[p], t, 0, i / 4.0 + 1000 * p, good, t, 0, false, false);
          ASSERT_EQ(result, 0) << storage.LastErrorMessage;
        }
      for (auto kind : {taEvent, taNoPeriodicAnalog}) storage.getListNoPeriodicArc()->GetArcOverType(kind)->Commit();
      storage.StopWriteData(mavArcGuidHulmServer);
      storage.Close();
    }
    {
      TmavArcIBStorage storage;
      ASSERT_TRUE(storage.Open("", local.Dir(), "", "", "")) << storage.LastErrorMessage;
      for (auto kind : {taEvent, taNoPeriodicAnalog})
        ASSERT_NE(storage.getListNoPeriodicArc()->AddToStorage("", kind, 0, false, 5, "", false, true, tprDay), nullptr)
            << storage.LastErrorMessage;
      auto* sources = storage.getListReadConfigStg();
      const int sourceId = sources->AddToStorage(kLa, kSourceAlias, "R_");
      ASSERT_NE(sourceId, 0) << storage.LastErrorMessage;
      auto* arcs = sources->GetReadConfigStgOverId(sourceId)->getListReadConfigStgArc();
      for (auto kind : {taEvent, taNoPeriodicAnalog}) {
        const int arcId = arcs->AddToStorage(kind, tpNone, 0, "пер_1сек", true);
        ASSERT_NE(arcId, 0) << storage.LastErrorMessage;
        auto* list = arcs->GetReadConfigStgArcOverId(arcId)->getListReadConfigStgPar();
        for (const auto& p : kPars) {
          if (p.kind == kind) {
            ASSERT_NE(list->AddToStorage(p.code, 1), 0) << storage.LastErrorMessage;
          }
        }
      }
      storage.Close();
    }
    WriteServerConfig();
  }

  //! The programs' environment: the test's kernel daemon.
  std::map<QString, QString> Env() const {
    return {{"MAV_KERNEL_SOCKET", QString::fromStdString(kernel.Socket())}, {"QT_QPA_PLATFORM", "offscreen"}};
  }
  //! The kernel daemon and the gateway serving the source by its alias.
  void StartGateway() {
    ASSERT_NE(kernel.Run(), 0) << kernel.AllOutput();
    gateway = std::make_unique<Program>(Env());
    gateway->Start({}, MAV_HULM_SERVER_STORAGE);
    ASSERT_EQ(gateway->process.state(), QProcess::Running) << gateway->Output();
  }
  //! Starts HulmServer with its storage reached at full speed and holds the database server's
  //! answers for `delayMs` once reading has started: opening the storage over the slow link would
  //! take most of the test's time.
  void StartCollector(Program& daemon, unsigned delayMs) {
    const int before = Occurrences(LogText(), "Запущен: Общий запуск");
    server.SetAnswerDelay(0);
    daemon.Start({"DAEMON"});
    ASSERT_TRUE(Poll([&] { return Occurrences(LogText(), "Запущен: Общий запуск") > before; }, mav::test::kEventWaitMs))
        << daemon.Output() << LogText();
    server.SetAnswerDelay(delayMs);
  }

  //! Every row of a storage's event and analog tables; the target's local codes "S1:1:<code>" are
  //! given as the source's.
  static Rows Stored(const std::string& path) {
    Rows rows;
    mav::db::Database db;
    db.Attach("127.0.0.1:" + path, mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.StartWithParams("read\nconcurrency");
    const std::string local = "S" + std::to_string(kLa) + ":1:";
    for (const auto& table : DataTables(tr)) {
      mav::db::Query q(tr);
      q.ExecQuery(
          "SELECT TRIM(P.\"Code\") || '@' || CAST(D.\"DateTime\" AS VARCHAR(30)) || '=' || D.\"Value\" FROM \"" +
          table + "\" D JOIN \"mavParBook\" P ON P.\"Id\" = D.\"IdParBook\"");
      while (q.Fetch()) {
        std::string row = q.Fields(0).AsString();
        if (row.rfind(local, 0) == 0) row.erase(0, local.size());
        ++rows[row];
      }
    }
    return rows;
  }

  //! How far the target is: its rows, and the parameters whose marks stand at or past their last
  //! record.
  struct Progress {
    int rows = 0, marksDone = 0;
    bool operator==(const Progress&) const = default;
  };
  Progress Look() {
    Progress p;
    try {
      mav::db::Database db;
      db.Attach("127.0.0.1:" + local.Path(), mav::test::SysmavParams());
      mav::db::Transaction tr(db);
      tr.StartWithParams("read\nconcurrency");
      for (const auto& table : DataTables(tr)) {
        mav::db::Query q(tr);
        q.ExecQuery("SELECT COUNT(*) FROM \"" + table + "\"");
        if (q.Fetch()) p.rows += q.Fields(0).AsInt();
      }
      mav::db::Query q(tr);
      q.ExecQuery(
          "SELECT TRIM(C.\"Code\"), M.\"LastDateTime\" FROM \"mavReadLastStg\" M JOIN \"mavReadConfigStgPar\" C ON "
          "C.\"Id\" = M.\"IdReadConfigStgPar\"");
      while (q.Fetch()) {
        const std::string code = q.Fields(0).AsString();
        for (int k = 0; k < kParCount; ++k)
          if (code == kPars[k].code && !q.Fields(1).IsNull() &&
              q.Fields(1).AsDateTime() >= RecordTime(k, recordsPerPar - 1))
            ++p.marksDone;
      }
    } catch (const std::exception&) {
      // A storage not readable yet (still being made, or its server busy) has made no progress.
      return {};
    }
    return p;
  }
  //! The data records HulmServer's log says it has received.
  int Received() {
    const std::string log = LogText(), word = "Message=Получено ", tail = " записей данных";
    int sum = 0;
    for (size_t at = log.find(word); at != std::string::npos; at = log.find(word, at + 1)) {
      const size_t number = at + word.size(), space = log.find(' ', number);
      if (space != std::string::npos && log.compare(space, tail.size(), tail) == 0)
        sum += std::stoi(log.substr(number, space - number));
    }
    return sum;
  }

  //! Looks at most every 200 ms (each look attaches to the storage) until the condition holds.
  static bool Poll(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer since;
    return mav::test::WaitFor(
        [&] {
          if (since.isValid() && since.elapsed() < 200) return false;
          since.start();
          return done();
        },
        timeoutMs);
  }
  //! Waits until the target holds every record and every final mark and has not changed over three
  //! read periods (the write cache drained, no read bringing more). Gives up once it has not changed
  //! for the shared bound, or after twice that in all.
  bool WaitDone() {
    QElapsedTimer still;
    still.start();
    Progress last;
    bool done = false;
    Poll(
        [&] {
          const Progress now = Look();
          if (!(now == last)) {
            last = now;
            still.restart();
            return false;
          }
          done = now.rows >= Records() && now.marksDone == kParCount && still.elapsed() >= 3000;
          return done || still.elapsed() > mav::test::kEventWaitMs;
        },
        2 * mav::test::kEventWaitMs * std::max(1, Records() / 2000));
    return done;
  }

  //! The target's rows against the source's: copies and losses, with a few of each.
  struct Outcome {
    int stored = 0, copies = 0, lost = 0;
    std::string examples;
  };
  Outcome Compare() {
    const Rows served = Stored(source.Path());
    const Rows stored = Stored(local.Path());
    Outcome o;
    for (const auto& [row, n] : stored) {
      o.stored += n;
      const auto it = served.find(row);
      const int extra = n - (it == served.end() ? 0 : it->second);
      if (extra > 0) {
        o.copies += extra;
        if (o.examples.size() < 400) o.examples += " +" + row + " x" + std::to_string(n);
      }
    }
    for (const auto& [row, n] : served) {
      const auto it = stored.find(row);
      const int missing = n - (it == stored.end() ? 0 : it->second);
      if (missing > 0) {
        o.lost += missing;
        if (o.examples.size() < 800) o.examples += " -" + row;
      }
    }
    return o;
  }

  //! Asks the daemon to end (at full speed again) and waits for it.
  void Stop(Program& daemon) {
    server.SetAnswerDelay(0);
    ::kill(static_cast<pid_t>(daemon.process.processId()), SIGTERM);
    daemon.process.waitForFinished(15000);
  }

  const int recordsPerPar;
  mav::test::TempStorage source;
  mav::TDateTime first = 0;
  std::unique_ptr<Program> gateway;

  //! Refuses the target's marks past each parameter's first while switched on, so that the records
  //! read wait in the write cache with their marks, however fast the writer is. Each parameter's
  //! first mark, before any record waits, is written at once: those behind records wait with them.
  std::unique_ptr<mav::test::MarkRefusal> RefuseMarks() {
    return std::make_unique<mav::test::MarkRefusal>(
        local.Path(), "mavReadLastStg",
        "NEW.\"LastDateTime\" > CAST('" + mav::FormatDateTime("yyyy-mm-dd hh:nn:ss", first + 10.0 / mav::SecsPerDay) +
            "' AS TIMESTAMP)");
  }

  //! How often a word stands in a text.
  static int Occurrences(const std::string& text, const std::string& word) {
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
  }

private:
  static std::vector<std::string> DataTables(mav::db::Transaction& tr) {
    std::vector<std::string> tables;
    mav::db::Query q(tr);
    q.ExecQuery(
        "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE (RDB$RELATION_NAME STARTING WITH 'mavD_EV_' OR "
        "RDB$RELATION_NAME STARTING WITH 'mavD_NA_') AND RDB$RELATION_NAME NOT LIKE '%A'");
    while (q.Fetch()) tables.push_back(q.Fields(0).AsString());
    return tables;
  }
};

struct DelayCase {
  unsigned delayMs;
  const char* address;
};
void PrintTo(const DelayCase& c, std::ostream* out) { *out << c.delayMs << " ms"; }

class RemoteCollectTest : public RemoteCollectFixture, public ::testing::WithParamInterface<DelayCase> {
protected:
  RemoteCollectTest() : RemoteCollectFixture(GetParam().address, 500) {}
};

TEST_P(RemoteCollectTest, EveryServedRecordIsStoredOnce) {
  ASSERT_NO_FATAL_FAILURE(Prepare());
  ManagerLinkHost host(manager, ManagerAddress(""));
  ASSERT_TRUE(host.IsListening());
  ASSERT_NO_FATAL_FAILURE(StartGateway());
  Program daemon(Env());
  ASSERT_NO_FATAL_FAILURE(StartCollector(daemon, GetParam().delayMs));
  const bool done = WaitDone();
  const Progress at = Look();
  Stop(daemon);
  const Outcome o = Compare();
  std::printf("answers held %u ms: %d rows stored of %d served, %d copies, %d lost\n", GetParam().delayMs, o.stored,
              Records(), o.copies, o.lost);
  EXPECT_EQ(o.copies, 0) << o.examples;
  ASSERT_TRUE(done) << at.rows << " rows, " << at.marksDone << " final marks\n"
                    << daemon.Output() << gateway->Output() << LogText();
  EXPECT_EQ(o.lost, 0) << o.examples;
}

INSTANTIATE_TEST_SUITE_P(AnswerDelay, RemoteCollectTest,
                         ::testing::Values(DelayCase{0, "127.0.0.18"}, DelayCase{40, "127.0.0.19"},
                                           DelayCase{100, "127.0.0.20"}),
                         [](const auto& info) { return "Held" + std::to_string(info.param.delayMs) + "ms"; });

struct BoundCase {
  int bound;
  const char* address;
};
void PrintTo(const BoundCase& c, std::ostream* out) { *out << c.bound << " records"; }

class RemoteBoundTest : public RemoteCollectFixture, public ::testing::WithParamInterface<BoundCase> {
protected:
  RemoteBoundTest() : RemoteCollectFixture(GetParam().address, 1000) {}
  //! The target's write cache takes at most so many records.
  void SetBound(int bound) {
    TmavArcIBStorage storage;
    ASSERT_TRUE(storage.Open("", local.Dir(), "", "", "")) << storage.LastErrorMessage;
    ASSERT_TRUE(storage.getConfigStorage()->setCountRecordBufferOverflow(bound)) << storage.LastErrorMessage;
    storage.Close();
  }
};

// Answers held 60 ms, the writer held back by refused marks: the reader outruns it and the bounded
// cache fills; a reply it cannot take is left untaken and asked again once there is room, so none
// of its records is lost once the writer goes on.
TEST_P(RemoteBoundTest, RepliesAFullCacheCannotTakeAreAskedAgainAndEveryRecordIsStoredOnce) {
  constexpr unsigned kDelayMs = 60;
  ASSERT_NO_FATAL_FAILURE(Prepare());
  ASSERT_NO_FATAL_FAILURE(SetBound(GetParam().bound));
  const auto refusal = RefuseMarks();
  refusal->Set(true);
  ManagerLinkHost host(manager, ManagerAddress(""));
  ASSERT_TRUE(host.IsListening());
  ASSERT_NO_FATAL_FAILURE(StartGateway());
  Program daemon(Env());
  ASSERT_NO_FATAL_FAILURE(StartCollector(daemon, kDelayMs));
  EXPECT_TRUE(
      Poll([&] { return Occurrences(LogText(), "Кэш записи хранилища заполнен") >= 1; }, mav::test::kEventWaitMs))
      << daemon.Output() << LogText();
  refusal->Set(false);
  const bool done = WaitDone();
  const Progress at = Look();
  Stop(daemon);
  const Outcome o = Compare();
  const int waits = Occurrences(LogText(), "Кэш записи хранилища заполнен");
  std::printf(
      "cache bound %d, answers held %u ms: %d rows stored of %d served, %d copies, %d lost; %d replies left "
      "for want of room\n",
      GetParam().bound, kDelayMs, o.stored, Records(), o.copies, o.lost, waits);
  EXPECT_EQ(o.copies, 0) << o.examples;
  ASSERT_TRUE(done) << at.rows << " rows, " << at.marksDone << " final marks\n"
                    << daemon.Output() << gateway->Output() << LogText();
  EXPECT_EQ(o.lost, 0) << o.examples;
  EXPECT_GE(waits, 1) << "the cache never filled: nothing was shown";
}

INSTANTIATE_TEST_SUITE_P(CacheBound, RemoteBoundTest,
                         ::testing::Values(BoundCase{300, "127.0.0.41"}, BoundCase{500, "127.0.0.42"}),
                         [](const auto& info) { return "Bound" + std::to_string(info.param.bound); });

class RemoteMarkRefusalTest : public RemoteCollectFixture {
protected:
  RemoteMarkRefusalTest() : RemoteCollectFixture("127.0.0.43", 250) {}
};

// The marks' table refuses writes for ten write passes and more while the records come: they wait
// in the write cache with their marks. Healed, they go in with them; after a kill and a restart
// the reader asks from those marks: every record once.
TEST_F(RemoteMarkRefusalTest, RecordsWaitForTheirRefusedMarksAndAreStoredOnceAfterARestart) {
  ASSERT_NO_FATAL_FAILURE(Prepare());
  const auto refusal = RefuseMarks();
  refusal->Set(true);
  ManagerLinkHost host(manager, ManagerAddress(""));
  ASSERT_TRUE(host.IsListening());
  ASSERT_NO_FATAL_FAILURE(StartGateway());
  {
    Program daemon(Env());
    ASSERT_NO_FATAL_FAILURE(StartCollector(daemon, 0));
    ASSERT_TRUE(
        Poll([&] { return StorageLog("не записываются после 10 попыток подряд") >= 1; }, mav::test::kEventWaitMs))
        << daemon.Output() << LogText();
    EXPECT_EQ(Look().rows, 0) << "records committed without their marks";
    refusal->Set(false);
    ASSERT_TRUE(WaitDone()) << daemon.Output() << LogText();
    EXPECT_NE(LogText().find("Отметка последнего вычитывания не записывается в хранилище"), std::string::npos)
        << LogText();
    daemon.process.kill();
    daemon.process.waitForFinished(5000);
  }
  Program daemon(Env());
  ASSERT_NO_FATAL_FAILURE(StartCollector(daemon, 0));
  const bool done = WaitDone();
  Stop(daemon);
  const Outcome o = Compare();
  std::printf(
      "marks refused for 10 passes and more, then healed, then a restart: %d rows stored of %d served, %d "
      "copies, %d lost\n",
      o.stored, Records(), o.copies, o.lost);
  EXPECT_TRUE(done) << LogText();
  EXPECT_EQ(o.copies, 0) << o.examples;
  EXPECT_EQ(o.lost, 0) << o.examples;
}

class RemoteKillTest : public RemoteCollectFixture {
protected:
  RemoteKillTest() : RemoteCollectFixture("127.0.0.24", 1000) {}
};

// Answers held 60 ms and the writer held back by refused marks: the records read wait in the cache
// while reading goes on. Killed with a thousand of them waiting, then started again with the marks
// taken: every record once.
TEST_F(RemoteKillTest, RecordsWaitingInTheCacheAtAKillAreStoredOnceAfterTheRestart) {
  constexpr unsigned kDelayMs = 60;
  constexpr int kWaitingAtKill = 1000;
  ASSERT_NO_FATAL_FAILURE(Prepare());
  const auto refusal = RefuseMarks();
  refusal->Set(true);
  ManagerLinkHost host(manager, ManagerAddress(""));
  ASSERT_TRUE(host.IsListening());
  ASSERT_NO_FATAL_FAILURE(StartGateway());
  int waiting = 0, most = 0;
  {
    Program daemon(Env());
    ASSERT_NO_FATAL_FAILURE(StartCollector(daemon, kDelayMs));
    // Received records not yet in the tables wait in the write cache, their marks behind them.
    ASSERT_TRUE(Poll(
        [&] {
          const int received = Received();
          waiting = received - Look().rows;
          most = std::max(most, waiting);
          return waiting >= kWaitingAtKill;
        },
        mav::test::kEventWaitMs))
        << waiting << " records waiting, at most " << most << "\n"
        << daemon.Output() << LogText();
    daemon.process.kill();
    daemon.process.waitForFinished(5000);
  }
  refusal->Set(false);
  Program daemon(Env());
  ASSERT_NO_FATAL_FAILURE(StartCollector(daemon, kDelayMs));
  const bool done = WaitDone();
  const Progress at = Look();
  Stop(daemon);
  const Outcome o = Compare();
  std::printf("killed with %d records waiting; after the restart %d rows stored of %d served, %d copies, %d lost\n",
              waiting, o.stored, Records(), o.copies, o.lost);
  EXPECT_EQ(o.copies, 0) << o.examples;
  ASSERT_TRUE(done) << at.rows << " rows, " << at.marksDone << " final marks\n"
                    << daemon.Output() << gateway->Output() << LogText();
  EXPECT_EQ(o.lost, 0) << o.examples;
}

}  // namespace
}  // namespace mavArc::test
