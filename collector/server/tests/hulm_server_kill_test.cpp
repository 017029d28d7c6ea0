// HulmServer in daemon mode, writing asynchronously, killed again and again during a long
// catch-up from two simulated controllers (a minute archive and an event archive) and a remote
// storage behind the storage read gateway (non-periodic analog values): once it has finished,
// every served record is in the storage exactly once.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc_book.h"
#include "archive/periodic_records.h"
#include "catalogue/aliases.h"
#include "catalogue/par_book.h"
#include "catalogue/read_config_stg.h"
#include "catalogue/read_configs.h"
#include "collector/config_program_server.h"
#include "collector/read_controller.h"
#include "db/query.h"
#include "fake_manager.h"
#include "periodic_blob.h"
#include "platform/clock.h"
#include "program_fixture.h"
#include "registry_fixture.h"
#include "storage/ib_storage.h"
#include "storage/manager_link.h"
#include "storage_fixture.h"
#include "test_paths.h"

namespace mavArc::test {
namespace {

constexpr char kAlias[] = "Сбор";
constexpr char kSourceAlias[] = "Источник";
// A full day of minutes. Because the series starts two hours before this time yesterday, it
// normally runs over midnight and its blobs lie in the tables of two days.
constexpr int kMinutes = 1440;
constexpr int kEvents = 2000;
constexpr int kEventPars = 4;
constexpr int kValuePars = 3;
constexpr int kValuesPerPar = 2000;
// Kills before the run that is left to finish, so the daemon is started kKills + 1 = 7 times over
// the same storage.
constexpr int kKills = 6;

// Served values: minute m carries m; event e of parameter e % 4 + 1 has state e % 2; value v of a
// remote parameter is v / 4.
uint32_t Short(mav::TDateTime t) { return PLC::DateTimeToTimeShort(t); }

// Holds everything that outlives a killed daemon: both storages, the kernel, the simulated
// controllers and the runtime directory. The helpers look into the local storage over their own
// connections, so they work while the daemon is writing and also after it has died.
class KillTest : public ::testing::Test {
protected:
  void SetUp() override { mav::test::EnsureApplication(); }

  //! One value per row of a query over every table whose name starts with the prefix.
  std::vector<std::string> Column(const std::string& prefix, const std::string& select) {
    // Each call attaches anew and starts its own transaction. The table names are collected first,
    // in a query of their own that ends with its block, and only then is each table read. With no
    // matching table the result is empty, not an error.
    mav::db::Database db;
    db.Attach("127.0.0.1:" + local.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    std::vector<std::string> tables, rows;
    {
      mav::db::Query q(tr);
      q.ExecQuery("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING WITH '" + prefix +
                  "' AND RDB$RELATION_NAME NOT LIKE '%A'");
      while (q.Fetch()) tables.push_back(q.Fields(0).AsString());
    }
    for (const auto& table : tables) {
      mav::db::Query q(tr);
      q.ExecQuery("SELECT " + select + " FROM \"" + table + "\"");
      while (q.Fetch()) rows.push_back(q.Fields(0).AsString());
    }
    return rows;
  }
  //! The threads' stacks of a running program, for a stall.
  static std::string Stacks(Program& program) {
    // In batch mode gdb attaches, prints up to 30 frames of each thread and leaves. The process
    // must still be running, so this has to be called before the daemon is told to stop.
    QProcess gdb;
    gdb.start("gdb", {"-p", QString::number(program.process.processId()), "-batch", "-ex", "thread apply all bt 30"});
    gdb.waitForFinished(60000);
    return gdb.readAllStandardOutput().toStdString();
  }
  //! Who is attached to the storage and what their transactions and statements do.
  std::string Attachments() {
    std::string text;
    // An exception ends up in the returned text, so that a storage that cannot be reached does not
    // replace the failure being reported. Whatever was read before it is kept.
    try {
      mav::db::Database db;
      db.Attach("127.0.0.1:" + local.Path(), mav::test::SysmavParams());
      mav::db::Transaction tr(db);
      tr.StartWithParams("read\nconcurrency");
      // Each query yields one text column, which lets one loop print them all. COALESCE is needed
      // because in SQL joining text with NULL gives NULL and would blank the whole line.
      // Statements in state 0 are idle and are left out; from the message table come the 30 newest
      // rows, newest first.
      for (const char* sql :
           {"SELECT 'A ' || A.MON$ATTACHMENT_ID || ' pid ' || COALESCE(A.MON$REMOTE_PID, 0) || ' ' || "
            "COALESCE(A.MON$REMOTE_PROCESS, '') || ' state ' || A.MON$STATE FROM MON$ATTACHMENTS A",
            "SELECT 'T ' || T.MON$TRANSACTION_ID || ' att ' || T.MON$ATTACHMENT_ID || ' state ' || T.MON$STATE || "
            "' ro ' || T.MON$READ_ONLY || ' wait ' || T.MON$LOCK_TIMEOUT || ' at ' || T.MON$TIMESTAMP FROM MON$TRANSACTIONS T",
            "SELECT 'S att ' || S.MON$ATTACHMENT_ID || ' tr ' || COALESCE(S.MON$TRANSACTION_ID, 0) || ' state ' || "
            "S.MON$STATE || ' ' || SUBSTRING(COALESCE(S.MON$SQL_TEXT, '') FROM 1 FOR 200) FROM MON$STATEMENTS S "
            "WHERE S.MON$STATE <> 0",
            "SELECT FIRST 30 'L ' || \"DateTime\" || ' ' || COALESCE(\"Source\", '') || ' ' || \"IsError\" || ' ' || "
            "SUBSTRING(\"Message\" FROM 1 FOR 300) FROM \"mavLogMessages\" ORDER BY \"Id\" DESC"}) {
        mav::db::Query q(tr);
        q.ExecQuery(sql);
        while (q.Fetch()) text += q.Fields(0).AsString() + "\n";
      }
    } catch (const std::exception& e) {
      text += e.what();
    }
    QProcess ss;
    ss.start("sh", {"-c", "ss -tnpa | grep -E ':305[01]' ; ps -eo pid,ppid,stat,etime,cmd | grep -E 'HulmServer|isql|gdb' | grep -v grep"});
    ss.waitForFinished(10000);
    text += ss.readAllStandardOutput().toStdString();
    return text;
  }
  //! The server's history log, all days.
  std::string LogText() {
    std::string text;
    // QDir::Time alone sorts newest first; with Reversed the files are joined oldest first. TailOf
    // relies on this order: the end of the text is then the latest part of the log.
    for (const QFileInfo& file : QDir(QString::fromStdString((runtimeDir.path() / "log").string())).entryInfoList(QDir::Files, QDir::Time | QDir::Reversed)) {
      QFile f(file.filePath());
      if (f.open(QIODevice::ReadOnly)) text += f.readAll().toStdString();
    }
    return text;
  }
  int Count(const std::string& prefix) { return static_cast<int>(Column(prefix, "1").size()); }

  //! What a snapshot of the storage holds now: rows of events and remote values, and how far the
  //! marks say they were read.
  static std::string TailOf(const std::string& text, size_t size) {
    // The size is compared first because the subtraction is unsigned: for a text shorter than the
    // limit it would wrap to a huge position and substr would throw.
    return text.size() > size ? text.substr(text.size() - size) : text;
  }
  static std::string Tail(const std::string& text) { return TailOf(text, 3000); }
  // One sample of the catch-up. A mark that is not there yet is 0, both in eventKey and in
  // periodicMark. Minutes have no row count here, as they are kept in blobs; their progress shows
  // only in periodicMark.
  struct Progress {
    int events = 0, values = 0, eventKey = 0, valuesBehindMarks = 0;
    double periodicMark = 0;
  };
  Progress Look() {
    Progress p;
    mav::db::Database db;
    db.Attach("127.0.0.1:" + local.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    // A concurrency transaction in Firebird sees one fixed snapshot, so the row counts and the
    // marks below belong to the same moment. If each query saw fresh commits, records stored
    // between two queries would look like rows without their mark, and the zero lag demanded at
    // the end of the test would fail by chance.
    tr.StartWithParams("read\nconcurrency");
    // Gives an empty string both for no row and for NULL. std::stoi and std::stod throw on an
    // empty string, so a value that may be absent has to be tested before it is converted; a bare
    // COUNT(*) returns a row even for an empty table.
    const auto scalar = [&](const std::string& sql) {
      mav::db::Query q(tr);
      q.ExecQuery(sql);
      return q.Fetch() && !q.Fields(0).IsNull() ? q.Fields(0).AsString() : std::string();
    };
    std::vector<std::string> tables;
    {
      mav::db::Query q(tr);
      q.ExecQuery("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE (RDB$RELATION_NAME STARTING WITH 'mavD_EV_' "
                  "OR RDB$RELATION_NAME STARTING WITH 'mavD_NA_') AND RDB$RELATION_NAME NOT LIKE '%A'");
      while (q.Fetch()) tables.push_back(q.Fields(0).AsString());
    }
    for (const auto& table : tables) {
      const int rows = std::stoi(scalar("SELECT COUNT(*) FROM \"" + table + "\""));
      if (table.rfind("mavD_EV_", 0) == 0) {
        p.events += rows;
      } else {
        // The join finds the local copy of a remote parameter by its code: remote N1 is stored
        // here as S1:1:N1. The LEFT JOIN keeps parameters that have no mark yet, and all their
        // rows then count as behind.
        p.values += rows;
        // Rows of a remote parameter after its mark: committed without their mark.
        const std::string behind = scalar(
            "SELECT COUNT(*) FROM \"" + table + "\" D JOIN \"mavParBook\" P ON P.\"Id\" = D.\"IdParBook\" "
            "JOIN \"mavReadConfigStgPar\" C ON 'S1:1:' || C.\"Code\" = P.\"Code\" "
            "LEFT JOIN \"mavReadLastStg\" M ON M.\"IdReadConfigStgPar\" = C.\"Id\" "
            "WHERE M.\"LastDateTime\" IS NULL OR D.\"DateTime\" > M.\"LastDateTime\"");
        p.valuesBehindMarks += behind.empty() ? 0 : std::stoi(behind);
      }
    }
    const std::string key = scalar("SELECT \"NextKey\" FROM \"mavReadLastStd\" WHERE \"IdReadConfigStd\" = " +
                                   std::to_string(eventConfig));
    // With no mark the key is 0, so event rows already stored without one count as lag in full.
    p.eventKey = key.empty() ? 0 : std::stoi(key);
    const std::string periodic = scalar("SELECT \"LastRecordTime\" FROM \"mavReadLastStd\" WHERE \"IdReadConfigStd\" = " +
                                        std::to_string(minuteConfig));
    // The time is read as a double because an unsigned 32-bit time may not fit an int, while a
    // double holds each such value exactly. The final wait casts it back to uint32_t.
    p.periodicMark = periodic.empty() ? 0 : std::stod(periodic);
    return p;
  }

  mav::test::ProgramRootFixture root;
  mavtest::TempDir runtimeDir;
  // Members are initialised in the order of declaration, and this one reads the path of
  // runtimeDir, so it must stay below it.
  mavtest::ScopedEnv runtimeEnv{"MAV_RUNTIME_DIR", runtimeDir.path().c_str()};
  mav::test::TempStorage local;
  mav::test::TempStorage source;
  // Declared before the simulators, which connect to its socket: members are destroyed in reverse
  // order, so the simulators go first.
  mav::test::Daemon kernel;
  mav::test::Simulator minutes, events;
  mav::test::RecordingManager manager;
  // Ids given by the local storage when the read configurations are added. Look() uses them to
  // find the marks, so they must be set before the first call.
  int minuteConfig = 0, eventConfig = 0;
};

// Prepares both storages and the served data in full, then starts the daemon seven times: six runs
// are killed at rising row counts, the last one finishes the catch-up. Throughout the waits Look()
// samples how far the marks trail the rows; the contents are compared once, after the last daemon
// has been stopped.
TEST_F(KillTest, EveryServedRecordIsStoredOnceThroughKillsDuringTheCatchUp) {
  const mav::TDateTime now = mav::Now();
  // Times are in days, so multiplying by 1440, rounding down and dividing again gives a whole
  // minute. The series runs from 26 hours to about 2 hours ago, which puts all of it in the past
  // when reading starts.
  const mav::TDateTime firstMinute = std::floor((now - 1.0 - 2.0 / 24) * 1440) / 1440;
  // 2000 events 30 s apart cover 16 h 40 min, so they too end before the present, more than 7
  // hours ago.
  const mav::TDateTime firstEvent = std::floor((now - 1.0) * 1440) / 1440;
  const mav::TDateTime firstValue = std::floor((now - 1.0) * 1440) / 1440;
  {
    // Both storages are registered by name: the server's configuration refers to the local one by
    // kAlias, and the remote source configured in it refers to the other by kSourceAlias.
    TmavArcListAliases aliases(nullptr);
    aliases.Reload();
    aliases.Add(new TmavArcAlias(&aliases, kAlias, local.Dir(), ""));
    aliases.Add(new TmavArcAlias(&aliases, kSourceAlias, source.Dir(), ""));
  }
  {
    // The block closes the storage before any daemon is started on it.
    TmavArcIBStorage storage;
    ASSERT_TRUE(storage.Open("", local.Dir(), "", "", "")) << storage.LastErrorMessage;
    ASSERT_NE(storage.getListPar()->AddToStorage("12:A:1", "12:A:1", 1, 0, 100, 0, false, ""), nullptr);
    // The codes 13:D:1 to 13:D:4 match the parameter numbers e % 4 + 1 that the event controller
    // sends.
    for (int n = 1; n <= kEventPars; ++n) {
      const std::string code = "13:D:" + std::to_string(n);
      ASSERT_NE(storage.getListPar()->AddToStorage(code, code, 1, 0, 0, 0, false, ""), nullptr);
    }
    // Blobs are flushed every 2 s, so that periodic marks move during the run.
    ASSERT_TRUE(storage.getListPeriodicArc()->AddToStorage("", taPeriodicAnalog, tpMinute, 1, 1100, 30, false, 3, "",
                                                           2, false, true, tprDay));
    for (auto type : {taEvent, taNoPeriodicAnalog})
      ASSERT_TRUE(storage.getListNoPeriodicArc()->AddToStorage("", type, 0, false, 5, "", false, true, tprDay))
          << storage.LastErrorMessage;
    // The first argument is the controller's number: 12 and 13 here are the nodes named in the two
    // simulator scripts and the leading part of the parameter codes above.
    minuteConfig = storage.getListReadConfigStd()->AddToStorage(12, taPeriodicAnalog, 0, 1, "пер_5мин", 0, true);
    eventConfig = storage.getListReadConfigStd()->AddToStorage(13, taEvent, 0, 1, "пер_5мин", 0, true);
    ASSERT_NE(minuteConfig, 0) << storage.LastErrorMessage;
    ASSERT_NE(eventConfig, 0) << storage.LastErrorMessage;
    auto* sources = storage.getListReadConfigStg();
    const int sourceId = sources->AddToStorage(1, kSourceAlias, "");
    ASSERT_NE(sourceId, 0) << storage.LastErrorMessage;
    auto* arcs = sources->GetReadConfigStgOverId(sourceId)->getListReadConfigStgArc();
    const int arcId = arcs->AddToStorage(taNoPeriodicAnalog, tpNone, 0, "пер_5мин", true);
    ASSERT_NE(arcId, 0) << storage.LastErrorMessage;
    auto* pars = arcs->GetReadConfigStgArcOverId(arcId)->getListReadConfigStgPar();
    // The codes N1 to N3 must be the same as those created in the remote storage below.
    for (int n = 1; n <= kValuePars; ++n) ASSERT_NE(pars->AddToStorage("N" + std::to_string(n), 1), 0);
    storage.Close();
  }
  {
    // The remote storage: values of three parameters every 10 s.
    TmavArcIBStorage storage;
    ASSERT_TRUE(storage.Open("", source.Dir(), "", "", "")) << storage.LastErrorMessage;
    auto* archive = storage.getListNoPeriodicArc()->AddToStorage("", taNoPeriodicAnalog, 0, false, 5, "", false, false, tprDay);
    ASSERT_NE(archive, nullptr) << storage.LastErrorMessage;
    std::vector<TmavArcPar*> pars;
    for (int n = 1; n <= kValuePars; ++n) {
      const std::string code = "N" + std::to_string(n);
      pars.push_back(storage.getListPar()->AddToStorage(code, code, 1, 0, 0, 0, false, ""));
      ASSERT_NE(pars.back(), nullptr);
    }
    ASSERT_TRUE(storage.StartWriteData(mavArcGuidHulmServer, false, false)) << storage.LastErrorMessage;
    archive = storage.getListNoPeriodicArc()->GetArcOverType(taNoPeriodicAnalog);
    TmavOPCQuality good;
    good.SetGood();
    for (int v = 0; v < kValuesPerPar; ++v)
      for (int n = 0; n < kValuePars; ++n) {
        // Parameters are shifted by a second each, so no two values share a time: v = 2 of the
        // second parameter (n = 1) lies 21 s after firstValue.
        const mav::TDateTime t = firstValue + (v * 10.0 + n) / mav::SecsPerDay;
        ASSERT_EQ(archive->AddRecordAnalog(pars[n], t, 0, v / 4.0, good, t, 0, false, false), 0) << storage.LastErrorMessage;
      }
    // All 6000 values are committed before the gateway and the daemon start, so the number of rows
    // to expect is fixed from the beginning.
    archive->Commit();
    storage.StopWriteData(mavArcGuidHulmServer);
    storage.Close();
  }
  {
    TConfigProgramServer config;
    config.AliasName = kAlias;
    // Lets each restarted daemon resume reading with no command from the test, which only starts
    // the process.
    config.AutoStartRead = true;
    config.DelayStartRead = 1;
    config.QueryDataStart = true;
    config.IsLogSave = true;
    // The same directory that LogText() reads. All runs log there, so a failure message can show
    // what happened before a kill as well.
    config.LogPath = QString::fromStdString((runtimeDir.path() / "log").string());
    config.Write();
  }
  ManagerLinkHost host(manager, ManagerAddress(""));
  ASSERT_TRUE(host.IsListening());

  // Version 3 controllers answering 100 records per request, 150 ms after each request.
  ASSERT_NE(kernel.Run(), 0) << kernel.AllOutput();
  {
    Hex connect;
    connect.u8(3).u32(0x11).u8(1).u8(3).u16(1).u32(0x55);
    char head[64];
    std::snprintf(head, sizeof head, "node 12\nserver 0x%x\n", mavArcStdDefaultClass(taPeriodicAnalog));
    std::string script = std::string(head) + "connect answer " + connect.s + "\ndata 0c answer 01010001\npace 150\n";
    for (int m = 0; m < kMinutes; ++m) {
      const uint32_t at = Short(firstMinute + m / 1440.0);
      Hex record;
      // The record carries 60 * m and the number 60, whose quotient is the value checked at the
      // end: minute 5 sends 300 and 60 and is stored as 5. The largest, 60 * 1439 = 86340, is
      // still exact in a 32-bit float.
      record.u32(at).f32(60.0f * static_cast<float>(m)).u16(60);
      script += "record 1 " + std::to_string(at) + " " + record.s + "\n";
    }
    ASSERT_TRUE(minutes.Run(kernel.Socket(), script)) << minutes.AllOutput();
  }
  {
    Hex connect;
    connect.u8(3).u8(1).u32(0x66);
    char head[64];
    std::snprintf(head, sizeof head, "node 13\nserver 0x%x\n", mavArcStdDefaultClass(taEvent));
    std::string script = std::string(head) + "connect answer " + connect.s + "\npace 150\n";
    for (int e = 0; e < kEvents; ++e) {
      const uint32_t at = Short(firstEvent + e * 30.0 / mav::SecsPerDay);
      Hex record;
      // Event 5 is parameter 2 with state 1, 150 s after the first. As 4 is a multiple of 2, each
      // parameter repeats one state, 0 for 1 and 3 and 1 for 2 and 4, so consecutive events of a
      // parameter differ only in time.
      record.u16(static_cast<uint16_t>(e % kEventPars + 1)).u32(at).u16(0).u16(static_cast<uint16_t>(e % 2));
      script += "record 1 " + std::to_string(at) + " " + record.s + "\n";
    }
    ASSERT_TRUE(events.Run(kernel.Socket(), script)) << events.AllOutput();
  }
  const std::map<QString, QString> env{{"MAV_KERNEL_SOCKET", QString::fromStdString(kernel.Socket())},
                                       {"QT_QPA_PLATFORM", "offscreen"}};
  // Started once and left running through all the kills; only the collecting daemon is replaced.
  Program gateway(env);
  gateway.Start({}, MAV_HULM_SERVER_STORAGE);

  // 2000 + 3 * 2000 = 8000. Minutes are not included, so the final wait needs a separate condition
  // for them.
  const int totalRows = kEvents + kValuePars * kValuesPerPar;
  int maxEventLag = 0, maxValueLag = 0;
  double maxPeriodicGap = 0;
  // Keeps the worst values over all samples and all daemon runs. A mark ahead of the rows gives a
  // negative difference and leaves the maximum at 0; lost events are found by the count at the
  // end. The time up to the first periodic mark is not taken as a gap, but a later gap includes
  // the restart of the daemon if one falls in it.
  const auto watch = [&](const Progress& p, double& lastMark, QElapsedTimer& sinceMark) {
    maxEventLag = std::max(maxEventLag, p.events - p.eventKey);
    maxValueLag = std::max(maxValueLag, p.valuesBehindMarks);
    if (p.periodicMark != lastMark) {
      if (lastMark != 0) maxPeriodicGap = std::max(maxPeriodicGap, sinceMark.elapsed() / 1000.0);
      lastMark = p.periodicMark;
      sinceMark.restart();
    }
  };
  double lastMark = 0;
  QElapsedTimer sinceMark;
  sinceMark.start();
  // Kills once the stored rows pass evenly spread shares of the catch-up.
  for (int kill = 0; kill <= kKills; ++kill) {
    Program daemon(env);
    daemon.Start({"DAEMON"});
    if (kill == kKills) {
      // Rows are compared with >=, so duplicates end the wait instead of stalling it and are
      // reported by the later checks. A periodic mark of 0 means none yet and must not be
      // converted to a time; the minutes are done when the mark reaches the last one, number 1439.
      const bool done = mav::test::WaitFor([&] {
        const Progress p = Look();
        watch(p, lastMark, sinceMark);
        return p.events + p.values >= totalRows && p.periodicMark != 0 &&
               PLC::TimeShortToDateTime(static_cast<uint32_t>(p.periodicMark)) >= firstMinute + (kMinutes - 1) / 1440.0;
      }, 120000);
      // Collected before the signal is sent, since the stacks and the attachments tell something
      // only while the stalled daemon is alive.
      std::string stalled;
      if (!done) {
        const Progress p = Look();
        stalled = "progress " + std::to_string(p.events) + " " + std::to_string(p.values) + " periodic mark " +
                  std::to_string(p.periodicMark) + "\n--- attachments\n" + Attachments() + "\n--- log\n" +
                  TailOf(LogText(), 20000) + "\n--- events\n" + Tail(events.AllOutput()) + "\n--- stacks\n" +
                  Stacks(daemon);
      }
      ::kill(static_cast<pid_t>(daemon.process.processId()), SIGTERM);
      // The storage is examined after this shutdown, when the daemon is no longer adding rows.
      daemon.process.waitForFinished(15000);
      ASSERT_TRUE(done) << daemon.Output() << gateway.Output() << stalled;
      break;
    }
    // With 8000 rows and 6 kills the thresholds are 1000, 2000 and so on up to 6000, leaving the
    // last quarter for the run that finishes.
    const int threshold = totalRows * (kill + 1) / (kKills + 2);
    // googletest evaluates the streamed text only if the assertion fails, so the slow gdb and ss
    // calls cost nothing in a normal run.
    ASSERT_TRUE(mav::test::WaitFor([&] {
      const Progress p = Look();
      watch(p, lastMark, sinceMark);
      return p.events + p.values >= threshold;
    }, 180000)) << "kill " << kill << "\n" << daemon.Output() << "\nprogress " << Look().events << " " << Look().values
                << "\n--- minutes\n" << Tail(minutes.AllOutput()) << "\n--- events\n" << Tail(events.AllOutput())
                << "\n--- kernel\n" << Tail(kernel.AllOutput()) << "\n--- attachments\n" << Attachments() << "\n--- log\n" << TailOf(LogText(), 20000) << "\n--- stacks\n" << Stacks(daemon);
    // Spread over the phases of the 300 ms drain cycle: some kills land inside a pass.
    mav::test::WaitFor([] { return false; }, kill * 47 % 300);
    // On Unix QProcess::kill() sends SIGKILL, which a process cannot handle: nothing is flushed,
    // and what was read but not committed is gone from memory. The next run can restore it only by
    // reading on from the stored marks. The pause before it grows by 47 ms per kill, from 0 to 235
    // ms.
    daemon.process.kill();
    // The old process has to be gone before the next pass starts another daemon on the same
    // storage.
    daemon.process.waitForFinished(5000);
  }

  // Minutes: every slot holds its value once (a slot cannot hold two).
  {
    TmavArcIBStorage storage;
    ASSERT_TRUE(storage.Open("", local.Dir(), "", "", "")) << storage.LastErrorMessage;
    const int32_t parId = storage.getListPar()->GetParOverCodeAndIdTask("12:A:1", 1)->Id;
    // Blobs already read, by table and blob number, so that the storage is queried once per blob
    // of 100 minutes and not once per minute. An empty blob is asked for again each time.
    std::map<std::pair<std::string, int>, std::string> blobs;
    int wrong = 0;
    for (int m = 0; m < kMinutes; ++m) {
      const mav::TDateTime t = firstMinute + m / 1440.0;
      const std::string table = "mavD_PA_00_01_00S" + mav::FormatDateTime("dd_mm_yy", t);
      // The fraction of a day is not exact in a double, so it is rounded: plain truncation could
      // turn minute 250 into 249. Minute 250 is then slot 50 of blob 3, and 23:59, minute 1439,
      // slot 39 of blob 15.
      const int ofDay = static_cast<int>(std::lround((t - std::floor(t)) * 1440));
      auto& blob = blobs[{table, ofDay / 100 + 1}];
      if (blob.empty()) blob = mav::test::StoredBlob(local.Path(), table, ofDay / 100 + 1, parId);
      const std::string expected = mav::test::RecordBytes(TmavArcPeriodicAnalogDataRecord(m, 100));
      // The offset of the next slot is the end of this one. A blob that is missing or too short is
      // counted as wrong here, before substr could throw on a position past its end.
      if (blob.size() < mav::test::AnalogOffset(ofDay % 100 + 1) || blob.substr(mav::test::AnalogOffset(ofDay % 100), mav::test::AnalogRecordSize) != expected)
        ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "minutes missing or wrong";
    storage.Close();
  }
  // Events and remote values: each (parameter, time) once, none missing.
  for (const auto& [prefix, expected] : {std::pair<std::string, int>{"mavD_EV_", kEvents},
                                         std::pair<std::string, int>{"mavD_NA_", kValuePars * kValuesPerPar}}) {
    // The value is part of the key. Two rows with the same parameter and time but different values
    // are therefore not listed as duplicates, but they push the distinct count above the expected
    // one and fail the last check of the loop.
    const auto keys = Column(prefix, "\"IdParBook\" || '@' || CAST(\"DateTime\" AS VARCHAR(30)) || '=' || \"Value\"");
    const std::set<std::string> distinct(keys.begin(), keys.end());
    std::map<std::string, int> seen;
    std::string twice;
    // Comparing with exactly 2 names a repeated key once, however many times it was stored.
    for (const auto& key : keys)
      if (++seen[key] == 2) twice += " " + key;
    EXPECT_EQ(static_cast<int>(keys.size()) - static_cast<int>(distinct.size()), 0)
        << prefix << " duplicated:" << twice << "\n--- log\n"
        << TailOf(LogText(), 20000);
    EXPECT_EQ(static_cast<int>(distinct.size()), expected) << prefix << " lost";
  }
  std::printf("marks' largest lag: events %d rows, remote values %d rows, periodic %.1f s between moves\n", maxEventLag,
              maxValueLag, maxPeriodicGap);
  // Zero means that no sample ever showed rows committed ahead of their mark. A kill between two
  // such commits would make the next run read and store the same records again. The periodic gap
  // is only printed, not checked.
  EXPECT_EQ(maxEventLag, 0);
  EXPECT_EQ(maxValueLag, 0);
}

}  // namespace
}  // namespace mavArc::test
