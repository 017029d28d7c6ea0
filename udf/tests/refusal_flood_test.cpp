// A caller's flood of refusals through a server of the test's own (user "firebird", its own port,
// registry, function library folder and log), never the shared one: what the log held before the
// flood stays in it.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "db/query.h"
#include "db/transaction.h"
#include "file_bytes.h"
#include "own_server.h"
#include "platform/registry.h"
#include "registry_fixture.h"
#include "storage/arc_common.h"
#include "test_paths.h"

namespace fs = std::filesystem;

namespace {

using mavtest::ReadFile;

void GiveTo(const fs::path& path, const passwd& user, mode_t mode) {
  ASSERT_EQ(::chown(path.c_str(), user.pw_uid, user.pw_gid), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Makes the directory through the server; the function's result.
int MakeDirectory(mav::db::Database& db, const std::string& path) {
  mav::db::Transaction tr(db);
  tr.Start(mav::db::trWriteNoWait);
  mav::db::Query q(tr);
  q.Prepare("SELECT MAKE_DIR(CAST(? AS VARCHAR(1024) CHARACTER SET UTF8)) FROM RDB$DATABASE");
  q.Params(0).SetString(path);
  q.Execute();
  const int result = q.Fetch() ? q.Fields(0).AsInt() : -1;
  q.Close();
  tr.Commit();
  return result;
}

}  // namespace

// One refusal of a path outside the roots, then 2 500 refusals of distinct paths of 1 KiB outside
// them, through SQL: the first line is still in the log (or in its older file).
TEST(RefusalFloodTest, AFloodOfLongPathsOutsideTheRootsKeepsTheEarlierRefusal) {
  if (::geteuid() != 0) GTEST_SKIP() << "the server's own user needs root";
  const passwd* firebird = ::getpwnam("firebird");
  if (!firebird) GTEST_SKIP() << "no database server user";

  mavtest::TempDir temp;
  ::chmod(temp.path().c_str(), 0755);
  const fs::path storages = temp.path() / "storages";
  const fs::path registry = temp.path() / "registry";
  const fs::path udf = temp.path() / "udf";
  const fs::path databases = temp.path() / "databases";
  for (const fs::path& dir : {storages, registry, udf, databases}) fs::create_directories(dir);
  GiveTo(storages, *firebird, 0770);
  GiveTo(databases, *firebird, 0770);
  GiveTo(registry, *firebird, 0750);
  {
    mavtest::ScopedEnv env{"MAV_REGISTRY_DIR", registry.c_str()};
    mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, mavArc::mavArcRegistryKey, true)
        ->WriteString("ServerFileRoots", storages.string());
  }
  for (const auto& entry : fs::directory_iterator(registry)) GiveTo(entry.path(), *firebird, 0640);
  fs::copy_file(MAV_UDF_LIBRARY, udf / "mavArcUDF.so");
  GiveTo(udf / "mavArcUDF.so", *firebird, 0755);

  mav::test::OwnServer server((temp.path() / "server").string(), registry.string(), udf.string());
  ASSERT_TRUE(server.Ok()) << server.Output();
  mav::db::Database db;
  db.Create(server.Name((databases / "operator.fdb").string()), server.Params(), 16384, "UTF8");
  {
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trWriteNoWait);
    mav::db::Query q(tr);
    q.ExecQuery(
        "DECLARE EXTERNAL FUNCTION MAKE_DIR CSTRING(1024) CHARACTER SET UTF8 RETURNS INTEGER BY VALUE "
        "ENTRY_POINT '_mavCreateDirectory' MODULE_NAME 'mavArcUDF'");
    tr.Commit();
  }
  const std::string evidence = "/etc/shadow-EVIDENCE7";
  ASSERT_EQ(MakeDirectory(db, evidence), 0);
  const std::string log = server.LogPath(), older = log + ".1";
  const auto kept = [&] {
    return ReadFile(log).find(evidence) != std::string::npos || ReadFile(older).find(evidence) != std::string::npos;
  };
  ASSERT_TRUE(kept());

  const auto started = std::chrono::steady_clock::now();
  {
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trWriteNoWait);
    mav::db::Query q(tr);
    q.Prepare(
        "EXECUTE BLOCK RETURNS (MADE INTEGER) AS DECLARE I INTEGER = 0; BEGIN MADE = 0; WHILE (I < 2500) DO BEGIN "
        "MADE = MADE + MAKE_DIR(RPAD('/var/tmp/mav-flood-outside/' || I || '/', 1020, 'p')); I = I + 1; END SUSPEND; "
        "END",
        false);
    q.Execute();
    ASSERT_TRUE(q.Fetch());
    EXPECT_EQ(q.Fields(0).AsInt(), 0);
    q.Close();
    tr.Commit();
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const bool keptAfterFlood = kept();
  std::printf("2500 refusals in %.1f s; the log %zu bytes, its older file %zu bytes; the first refusal %s\n", took,
              ReadFile(log).size(), ReadFile(older).size(), keptAfterFlood ? "kept" : "gone");
  EXPECT_TRUE(keptAfterFlood);
  EXPECT_FALSE(fs::exists("/var/tmp/mav-flood-outside"));

  // Stopped, the server unloads the library, which writes the count it kept: the first and the
  // last path of the flood shown.
  db.Detach();
  server.Stop();
  EXPECT_TRUE(kept());
  const std::string text = ReadFile(log);
  EXPECT_NE(text.find("not written: "), std::string::npos);
  EXPECT_NE(text.find("/var/tmp/mav-flood-outside/2499/"), std::string::npos);
}
