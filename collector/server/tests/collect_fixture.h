#pragma once
// HulmServer in daemon mode collecting the events of a simulated controller (through a kernel
// daemon) into a storage it reaches through a loopback forwarder: the storage and its settings,
// the controller's script, and what the storage holds, read over connections of the test's own.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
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
#include "reopening_writer.h"
#include "storage/ib_storage.h"
#include "storage/manager_link.h"
#include "storage_fixture.h"
#include "tcp_forwarder.h"

namespace mavArc::test {

class CollectFixture : public ::testing::Test {
protected:
  static constexpr char kAlias[] = "Сбор";
  static constexpr int kEventPars = 4;

  explicit CollectFixture(const std::string& address) : server(address) {}
  void SetUp() override { mav::test::EnsureApplication(); }

  //! The storage's event parameters, event archive and read configuration (read every period
  //! named), its alias through the forwarder, and HulmServer's settings: reading starts by itself
  //! 1 s after the start.
  void PrepareStorage(const std::string& periodRead = "пер_5мин") {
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
      ASSERT_NE(storage.getListReadConfigStd()->AddToStorage(13, taEvent, 0, 1, periodRead, 0, true), 0)
          << storage.LastErrorMessage;
      storage.Close();
    }
    WriteServerConfig();
  }

  //! HulmServer's settings: the storage's alias, reading started by itself 1 s after the start,
  //! written through the write cache, its log in the runtime folder.
  void WriteServerConfig() {
    TConfigProgramServer config;
    config.AliasName = kAlias;
    config.AutoStartRead = true;
    config.DelayStartRead = 1;
    config.QueryDataStart = true;
    config.IsAsyncWriteData = true;
    config.IsLogSave = true;
    config.LogPath = QString::fromStdString((runtimeDir.path() / "log").string());
    config.Write();
  }

  //! The kernel daemon and a controller whose event archive holds `count` events, one every
  //! `stepSeconds` from `first`, the parameters in turn; it answers `portion` records a request
  //! (0: its default) after a pause of `paceMs`.
  void StartController(mav::TDateTime first, int count, int stepSeconds, int paceMs, int portion = 0) {
    ASSERT_NE(kernel.Run(), 0) << kernel.AllOutput();
    Hex connect;
    connect.u8(3).u8(1).u32(0x66);
    char head[64];
    std::snprintf(head, sizeof head, "node 13\nserver 0x%x\n", mavArcStdDefaultClass(taEvent));
    std::string script = std::string(head) + "connect answer " + connect.s + "\npace " + std::to_string(paceMs) + "\n";
    if (portion > 0) script += "portion " + std::to_string(portion) + "\n";
    for (int e = 0; e < count; ++e) {
      const uint32_t at = PLC::DateTimeToTimeShort(first + e * double(stepSeconds) / mav::SecsPerDay);
      Hex record;
      record.u16(static_cast<uint16_t>(e % kEventPars + 1)).u32(at).u16(0).u16(static_cast<uint16_t>(e % 2));
      script += "record 1 " + std::to_string(at) + " " + record.s + "\n";
    }
    ASSERT_TRUE(events.Run(kernel.Socket(), script)) << events.AllOutput();
  }

  //! Every stored event as "parameter@time=value" (none when the storage cannot be read).
  std::vector<std::string> Events() {
    std::vector<std::string> rows;
    try {
      mav::db::Database db;
      db.Attach("127.0.0.1:" + local.Path(), mav::test::SysmavParams());
      mav::db::Transaction tr(db);
      tr.Start(mav::db::trRead);
      for (const auto& table : EventTables(tr)) {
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
  //! The number of stored events, or -1 when the storage cannot be read.
  int EventCount() {
    try {
      mav::db::Database db;
      db.Attach("127.0.0.1:" + local.Path(), mav::test::SysmavParams());
      mav::db::Transaction tr(db);
      tr.Start(mav::db::trRead);
      int count = 0;
      for (const auto& table : EventTables(tr)) {
        mav::db::Query q(tr);
        q.ExecQuery("SELECT COUNT(*) FROM \"" + table + "\"");
        if (q.Fetch()) count += q.Fields(0).AsInt();
      }
      return count;
    } catch (const std::exception&) {
      return -1;
    }
  }
  //! Rows of the storage's log that hold the text.
  int StorageLog(const std::string& text) { return mav::test::LogRows("127.0.0.1", local.Path(), text); }
  //! HulmServer's log files, oldest first.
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
  mav::test::ForwardedServer server;
  mav::test::Daemon kernel;
  mav::test::Simulator events;
  mav::test::RecordingManager manager;

private:
  static std::vector<std::string> EventTables(mav::db::Transaction& tr) {
    std::vector<std::string> tables;
    mav::db::Query q(tr);
    q.ExecQuery(
        "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING WITH "
        "'mavD_EV_' AND RDB$RELATION_NAME NOT LIKE '%A'");
    while (q.Fetch()) tables.push_back(q.Fields(0).AsString());
    return tables;
  }
};

}  // namespace mavArc::test
