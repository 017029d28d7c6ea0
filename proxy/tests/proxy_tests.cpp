// Runs the plain C host against the library and checks what it left in the database.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>

#include "db/query.h"
#include "storage_fixture.h"

namespace {

struct HostRun {
  int status = -1;
  std::string out;
};

// The host inherits the temporary registry; TZ is not UTC so that a zone shift would show.
HostRun RunHost(const std::string& args) {
  const std::string command = "TZ=Asia/Yekaterinburg '" MAV_PROXY_HOST "' '" MAV_PROXY_LIBRARY "' " + args;
  HostRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 256> chunk;
  while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe)) run.out.append(chunk.data(), n);
  run.status = pclose(pipe);
  return run;
}

class ProxyTest : public ::testing::Test {
protected:
  std::string Rows(const std::string& sql) {
    std::string out;
    mav::db::Database db;
    db.Attach(Name(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    q.ExecQuery(sql);
    while (q.Fetch()) {
      for (int i = 0; i < q.FieldCount(); ++i)
        out += (i ? "|" : "") + (q.Fields(i).IsNull() ? std::string("null") : q.Fields(i).AsString());
      out += ";";
    }
    return out;
  }
  std::string Name() const { return "127.0.0.1:" + dir.Path() + "/mavArcStorage.gdb"; }
  void TearDown() override {
    try {
      mav::db::Database db;
      db.Attach(Name(), mav::test::SysmavParams());
      db.Drop();
    } catch (...) {
    }
  }

  mav::test::ProgramRootFixture root;
  mav::test::ServerWritableDir dir;
};

TEST_F(ProxyTest, ExportListQualityWordsAndBadHandles) {
  const HostRun run = RunHost("exports");
  EXPECT_EQ(run.status, 0) << run.out;
}

TEST_F(ProxyTest, MainPathWritesThroughTheLibrary) {
  const HostRun run = RunHost("main '" + dir.Path() + "' PROXYTEST 2>&1");
  ASSERT_EQ(run.status, 0) << run.out;
  std::istringstream in(run.out.substr(run.out.find("PAR ")));
  std::string tag;
  int id = 0, id2 = 0;
  in >> tag >> id >> id2;
  ASSERT_GT(id, 0);
  const std::string p1 = std::to_string(id), p2 = std::to_string(id2);

  EXPECT_EQ(Rows("SELECT \"Id\", \"Name\", \"Code\", \"IdTaskBook\", \"DeleteRecord\" FROM \"mavParBook\" ORDER BY 1"),
            p1 + "|Давление №1|P1|1|1;" + p2 + "|Level|P2|1|1;");
  const std::string columns =
      "SELECT \"IdParBook\", \"PrevValue\", \"Value\", \"Quality\", CAST(\"DateTime\" AS VARCHAR(24)), "
      "CAST(\"DateTimeW\" AS VARCHAR(24)), \"ClientId\" FROM ";
  EXPECT_EQ(Rows(columns + "\"mavD_EV_10_06_24\" ORDER BY \"DateTime\""),
            p1 + "|1|5|0|2024-06-10 08:30:15.2500|2024-06-10 08:30:16.0000|11;" +
            p1 + "|2|5|448|2024-06-10 08:30:16.9990|2024-06-10 08:30:17.0000|12;" +
            p2 + "|3|7|192|2024-06-10 08:30:17.0000|2024-06-10 08:30:18.0000|13;");
  EXPECT_EQ(Rows(columns + "\"mavD_NA_10_06_24\" ORDER BY \"ClientId\""),
            p1 + "|-1.5|2.25|448|2024-06-10 08:30:15.0000|2024-06-10 08:30:15.0000|21;" +
            p2 + "|0.5|1.5|192|2024-06-10 08:30:15.0000|2024-06-10 08:30:15.0000|22;");
  EXPECT_EQ(Rows(columns + "\"mavD_NC_10_06_24\""),
            p1 + "|7|4000000000|0|2024-06-10 08:30:15.0000|2024-06-10 08:30:15.0000|31;");

  // The periodic values sit in the day's minute table, a blob for each parameter.
  const std::string tables = Rows(
      "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING WITH 'mavD_PA_' "
      "ORDER BY 1");
  ASSERT_EQ(tables, "mavD_PA_00_01_00S10_06_24;");
  EXPECT_EQ(Rows("SELECT \"IdParBook\" FROM \"mavD_PA_00_01_00S10_06_24\" ORDER BY 1"), p1 + ";" + p2 + ";");
}

TEST_F(ProxyTest, DemoWritesADayAndReadsItBack) {
  const std::string command = "'" MAV_PROXY_DEMO "' '" + dir.Path() + "' 2>&1";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::array<char, 256> chunk;
  while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
  const int status = pclose(pipe);
  try {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + dir.Path() + "/storage/mavArcStorage.gdb", mav::test::SysmavParams());
    db.Drop();
  } catch (...) {
  }
  ASSERT_EQ(status, 0) << out;
  for (const char* line : {": 1470 records written\n", "parameter 1 PT-101 \"Давление на входе\"\n",
                           "parameter 2 ZV-1 \"Задвижка 1\"\n", ": 24 rows\n", ": 6 rows\n", ": 1 rows\n",
                           " 00:00:00.2500 par 2 0 -> 1 quality 192\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

}  // namespace
