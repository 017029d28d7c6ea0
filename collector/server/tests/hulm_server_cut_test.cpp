// HulmServer in daemon mode collecting the events of a simulated controller into a storage it
// reaches through a loopback forwarder that breaks its database connections now and then (at once,
// or losing the answer to the next request): the collector starts reading again by itself each
// time the storage is back, says so in its history, and every event is stored exactly once.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/no_periodic_arc_book.h"
#include "catalogue/aliases.h"
#include "catalogue/par_book.h"
#include "catalogue/read_configs.h"
#include "collector/config_program_server.h"
#include "collector/read_controller.h"
#include "db/query.h"
#include "fake_manager.h"
#include "platform/clock.h"
#include "program_fixture.h"
#include "registry_fixture.h"
#include "storage/ib_storage.h"
#include "storage/manager_link.h"
#include "storage_fixture.h"
#include "tcp_forwarder.h"

namespace mavArc::test {
namespace {

constexpr char kAlias[] = "Сбор";
constexpr int kEvents = 3000;
constexpr int kEventPars = 4;

uint32_t Short(mav::TDateTime t) { return PLC::DateTimeToTimeShort(t); }

class CutTest : public ::testing::Test {
protected:
  void SetUp() override { mav::test::EnsureApplication(); }

  //! Every stored event as "parameter@time=value".
  std::vector<std::string> Events() {
    std::vector<std::string> rows;
    try {
      mav::db::Database db;
      db.Attach("127.0.0.1:" + local.Path(), mav::test::SysmavParams());
      mav::db::Transaction tr(db);
      tr.Start(mav::db::trRead);
      std::vector<std::string> tables;
      {
        mav::db::Query q(tr);
        q.ExecQuery("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING WITH "
                    "'mavD_EV_' AND RDB$RELATION_NAME NOT LIKE '%A'");
        while (q.Fetch()) tables.push_back(q.Fields(0).AsString());
      }
      for (const auto& table : tables) {
        mav::db::Query q(tr);
        q.ExecQuery("SELECT \"IdParBook\" || '@' || CAST(\"DateTime\" AS VARCHAR(30)) || '=' || \"Value\" FROM \"" +
                    table + "\"");
        while (q.Fetch()) rows.push_back(q.Fields(0).AsString());
      }
    } catch (const std::exception&) {
      rows.clear();
    }
    return rows;
  }
  //! Rows of the storage's log that hold the text.
  int StorageLog(const std::string& text) {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + local.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    q.Prepare("SELECT COUNT(*) FROM \"mavLogMessages\" WHERE \"Message\" CONTAINING :text");
    q.ParamByName("text").SetString(text);
    q.Execute();
    return q.Fetch() ? q.Fields(0).AsInt() : 0;
  }
  std::string LogText() {
    std::string text;
    for (const QFileInfo& file : QDir(QString::fromStdString((runtimeDir.path() / "log").string()))
                                     .entryInfoList(QDir::Files, QDir::Time | QDir::Reversed)) {
      QFile f(file.filePath());
      if (f.open(QIODevice::ReadOnly)) text += f.readAll().toStdString();
    }
    return text;
  }

  mav::test::ProgramRootFixture root;
  mavtest::TempDir runtimeDir;
  mavtest::ScopedEnv runtimeEnv{"MAV_RUNTIME_DIR", runtimeDir.path().c_str()};
  mav::test::TempStorage local;
  mav::test::ForwardedServer server{"127.0.0.13"};
  mav::test::Daemon kernel;
  mav::test::Simulator events;
  mav::test::RecordingManager manager;
};

TEST_F(CutTest, ReadingStartsAgainByItselfAfterEachCutAndStoresEveryEventOnce) {
  const mav::TDateTime firstEvent = std::floor((mav::Now() - 1.0) * 1440) / 1440;
  {
    TmavArcListAliases aliases(nullptr);
    aliases.Reload();
    aliases.Add(new TmavArcAlias(&aliases, kAlias, local.Dir(), server.Host()));
  }
  {
    TmavArcIBStorage storage;
    ASSERT_TRUE(storage.Open("", local.Dir(), "", "", "")) << storage.LastErrorMessage;
    for (int n = 1; n <= kEventPars; ++n) {
      const std::string code = "13:D:" + std::to_string(n);
      ASSERT_NE(storage.getListPar()->AddToStorage(code, code, 1, 0, 0, 0, false, ""), nullptr);
    }
    ASSERT_TRUE(storage.getListNoPeriodicArc()->AddToStorage("", taEvent, 0, false, 5, "", false, true, tprDay))
        << storage.LastErrorMessage;
    ASSERT_NE(storage.getListReadConfigStd()->AddToStorage(13, taEvent, 0, 1, "пер_5мин", 0, true), 0)
        << storage.LastErrorMessage;
    storage.Close();
  }
  {
    TConfigProgramServer config;
    config.AliasName = kAlias;
    config.AutoStartRead = true;
    config.DelayStartRead = 1;
    config.QueryDataStart = true;
    config.IsLogSave = true;
    config.LogPath = QString::fromStdString((runtimeDir.path() / "log").string());
    config.Write();
  }
  ManagerLinkHost host(manager, ManagerAddress(""));
  ASSERT_TRUE(host.IsListening());
  ASSERT_NE(kernel.Run(), 0) << kernel.AllOutput();
  {
    Hex connect;
    connect.u8(3).u8(1).u32(0x66);
    char head[64];
    std::snprintf(head, sizeof head, "node 13\nserver 0x%x\n", mavArcStdDefaultClass(taEvent));
    std::string script = std::string(head) + "connect answer " + connect.s + "\npace 100\n";
    for (int e = 0; e < kEvents; ++e) {
      const uint32_t at = Short(firstEvent + e * 20.0 / mav::SecsPerDay);
      Hex record;
      record.u16(static_cast<uint16_t>(e % kEventPars + 1)).u32(at).u16(0).u16(static_cast<uint16_t>(e % 2));
      script += "record 1 " + std::to_string(at) + " " + record.s + "\n";
    }
    ASSERT_TRUE(events.Run(kernel.Socket(), script)) << events.AllOutput();
  }
  Program daemon({{"MAV_KERNEL_SOCKET", QString::fromStdString(kernel.Socket())}, {"QT_QPA_PLATFORM", "offscreen"}});
  daemon.Start({"DAEMON"});
  const qint64 pid = daemon.process.processId();

  // Three cuts at a quarter, a half and three quarters of the events: the first breaks the
  // connections at once, the others lose the answer to whatever the collector asks next.
  for (int cut = 1; cut <= 3; ++cut) {
    const int threshold = kEvents * cut / 4;
    ASSERT_TRUE(mav::test::WaitFor([&] { return static_cast<int>(Events().size()) >= threshold; }, 120000))
        << "cut " << cut << ": " << Events().size() << " stored\n" << daemon.Output() << LogText();
    if (cut == 1)
      server.Cut();
    else
      server.CutAfterNextRequest();
  }
  const bool done = mav::test::WaitFor([&] { return static_cast<int>(Events().size()) >= kEvents; }, 180000);
  const std::vector<std::string> rows = Events();
  const std::string log = LogText();
  const std::string output = daemon.Output();
  EXPECT_EQ(daemon.process.state(), QProcess::Running);
  EXPECT_EQ(daemon.process.processId(), pid);
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  daemon.process.waitForFinished(15000);
  ASSERT_TRUE(done) << rows.size() << " of " << kEvents << " stored\n" << output << log;
  const std::set<std::string> distinct(rows.begin(), rows.end());
  EXPECT_EQ(rows.size(), distinct.size()) << "events stored twice";
  EXPECT_EQ(static_cast<int>(distinct.size()), kEvents) << "events lost";
  // The state line says why reading stopped and since when; the storage's log, when it came back.
  EXPECT_NE(output.find("Вычитывание остановлено: нет соединения с хранилищем с "), std::string::npos) << output;
  EXPECT_GE(StorageLog("вычитывание запускается повторно"), 3);
}

}  // namespace
}  // namespace mavArc::test
