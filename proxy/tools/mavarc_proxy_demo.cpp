// A writer's day through the flat library: a storage with its alias, parameters, archives, a day
// of periodic values, events and non-periodic values; then what the storage holds.
//   mavarc-proxy-demo [folder]          a new storage with a new alias in a new folder
//   mavarc-proxy-demo --alias <name>    the day into the storage of an alias (its parameters and
//                                       archives made where missing)
// The registry is MAV_REGISTRY_DIR's; without it the user's own when its local machine part names
// the program root (an installation), else a private one in the folder.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "db/database.h"
#include "db/query.h"
#include "db/transaction.h"
#include "mavArcProxy.h"
#include "platform/builtin_passwords.h"
#include "platform/cp1251.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "catalogue/aliases.h"
#include "storage/arc_common.h"
#include "storage/arc_program.h"

namespace {

void* gLib = nullptr;

template <typename T>
T Fn(const char* name) {
  void* p = dlsym(gLib, name);
  if (!p) {
    std::fprintf(stderr, "missing export %s\n", name);
    std::exit(1);
  }
  return reinterpret_cast<T>(p);
}
#define CALL(name) Fn<decltype(&name)>(#name)

std::string Scalar(mav::db::Query& q, const std::string& sql) {
  q.ExecQuery(sql);
  std::string out = q.Fetch() ? q.Fields(0).AsString() : "";
  q.Close();
  return out;
}

// The reason goes on the line below: what the database server said.
int Fail(const char* what, const std::string& reason = "") {
  std::fprintf(stderr, "failed: %s\n", what);
  if (!reason.empty()) std::fprintf(stderr, "%s\n", reason.c_str());
  return 1;
}

// Why a storage's database cannot be opened, in the database server's own words ("" when it can).
std::string ConnectionReason(const std::string& database) {
  const std::string name = database.find(':') == std::string::npos ? "localhost:" + database : database;
  try {
    mav::db::Database db;
    db.Attach(name, mav::db::ConnectParams{"SYSMAV", mav::SysmavPassword(), "", "UTF8"});
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The flat library beside the installed program root, else the one of the build.
std::string ProxyLibrary() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const auto installed = self.parent_path().parent_path() / "Bin" / "libmavArcProxy.so";
    if (std::filesystem::exists(installed, ec)) return installed.string();
  }
  return MAV_PROXY_LIBRARY;
}

bool Installed() {
  try {
    mavArc::mavArcGetArcDir();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

constexpr char kUsage[] =
    "mavarc-proxy-demo [folder]          a new storage with a new alias in a new folder\n"
    "mavarc-proxy-demo --alias <name>    the day into the storage of an alias\n";

int main(int argc, char** argv) {
  std::string dir, alias;
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "-h" || first == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (first == "--alias" && argc == 3 && argv[2][0] != '\0') {
    alias = argv[2];
  } else if (argc == 2 && !first.empty() && first[0] != '-') {
    dir = first;
  } else if (argc > 1) {
    // A switch it does not know, or words it does not take, is never taken for a folder.
    std::fputs(kUsage, stderr);
    return 2;
  }
  const bool intoAlias = !alias.empty();
  if (!intoAlias) {
    // The storage goes into a new folder the server can write.
    if (dir.empty()) {
      std::string pattern = (std::filesystem::temp_directory_path() / "mavarc-demo-XXXXXX").string();
      if (!mkdtemp(pattern.data())) return Fail("temporary folder");
      dir = pattern;
      // The database server passes through to the storage folder made inside.
      chmod(dir.c_str(), 0755);
    } else if (!std::filesystem::exists(dir)) {
      std::error_code ec;
      if (!std::filesystem::create_directories(dir, ec)) return Fail("folder");
      chmod(dir.c_str(), 0755);
    }
    // A folder that was there keeps its mode.
    if (!std::getenv("MAV_REGISTRY_DIR") && !Installed()) {
      const std::string registry = dir + "/registry";
      std::filesystem::create_directories(registry);
      setenv("MAV_REGISTRY_DIR", registry.c_str(), 1);
    }
    auto root = mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, mavArc::mavArcRegistryKey, true);
    if (!root->ValueExists("RootPath")) root->WriteString("RootPath", MAV_SQL_DIR);
    alias = "mavDemo" + std::to_string(getpid());
  }

  gLib = dlopen(ProxyLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!gLib) return Fail(dlerror());

  std::string database;
  void* s = nullptr;
  if (intoAlias) {
    mavArc::TmavArcListAliases aliases(nullptr);
    aliases.Reload();
    const mavArc::TmavArcAlias* found = aliases.GetAliasOverName(alias);
    if (!found) return Fail("no such alias");
    std::string folder = found->getDatabaseNamePath();
    if (!found->getComputerName().empty()) folder = found->getComputerName() + ":" + folder;
    database = mav::JoinPath(folder, mavArc::mavArcDefaultDatabaseFile);
    s = CALL(connect2Ex)(nullptr, folder.c_str(), 0);
    if (!s) return Fail("connection to the alias's storage", ConnectionReason(database));
  } else {
    const std::string storageDir = dir + "/storage";
    s = CALL(createArcAndAlias)(storageDir.c_str(), alias.c_str());
    if (!s || CALL(connectEx)(s, 0) != s) return Fail("storage creation and connection");
    database = storageDir + "/" + mavArc::mavArcDefaultDatabaseFile;
  }
  const std::string pressure = mav::cp1251::FromUtf8("Давление на входе");
  const std::string valve = mav::cp1251::FromUtf8("Задвижка 1");
  const int32_t p1 = CALL(addParamEx)(s, "PT-101", pressure.c_str());
  const int32_t p2 = CALL(addParamEx)(s, "ZV-1", valve.c_str());
  void* minutes = CALL(addArcEx)(s, 1, "", 30, 2, 1);
  void* events = CALL(addArcEx)(s, 3, "", 30, 0, 0);
  void* analog = CALL(addArcEx)(s, 4, "", 30, 0, 0);
  if (!p1 || !p2 || !minutes || !events || !analog) return Fail("parameters and archives");

  // Yesterday, in universal time: a value a minute, a valve change an hour, a jump every 4 hours.
  const uint32_t day = static_cast<uint32_t>(std::time(nullptr) / 86400 - 1) * 86400;
  int written = 0;
  for (uint32_t m = 0; m < 1440; ++m) {
    const double value = 5.0 + (m % 120) / 100.0;
    written += CALL(addPeriodicAnalogRecordEx)(s, minutes, p1, day + 60 * m, value, 0) == 0;
  }
  for (uint32_t h = 0; h < 24; ++h) {
    const uint16_t alarm = h == 13 ? 0x4000 : 0;
    written += CALL(addEventRecordEx)(s, events, p2, day + 3600 * h, 250, day + 3600 * h + 1, 0, h % 2,
                                      static_cast<uint16_t>(((h + 1) % 2) | alarm), 1) == 0;
    if (h % 4 == 0)
      written += CALL(addNoPeriodicAnalogRecordEx)(s, analog, p1, day + 3600 * h, 0, day + 3600 * h, 0, 5.0,
                                                   5.0 + h / 10.0, 0, 1) == 0;
  }
  if (CALL(flushBuffersEx)(s) != 0) return Fail("flush");
  CALL(disconnectEx)(s);
  std::printf("storage %s, alias %s: %d records written\n", database.c_str(), alias.c_str(), written);
  std::fflush(stdout);

  // Read-back over a connection of its own.
  mav::db::Database db;
  db.Attach(database.find(':') != std::string::npos ? database : "127.0.0.1:" + database,
            mav::db::ConnectParams{"SYSMAV", mav::SysmavPassword(), "", "UTF8"});
  mav::db::Transaction tr(db);
  tr.Start(mav::db::trRead);
  mav::db::Query q(tr);
  q.ExecQuery("SELECT \"Id\", \"Code\", \"Name\" FROM \"mavParBook\" ORDER BY 1");
  while (q.Fetch())
    std::printf("parameter %s %s \"%s\"\n", q.Fields(0).AsString().c_str(), q.Fields(1).AsString().c_str(),
                q.Fields(2).AsString().c_str());
  q.Close();
  q.ExecQuery(
      "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING WITH 'mavD_' ORDER BY 1");
  std::vector<std::string> tables;
  while (q.Fetch()) tables.push_back(q.Fields(0).AsString());
  q.Close();
  for (const std::string& table : tables)
    std::printf("table %s: %s rows\n", table.c_str(), Scalar(q, "SELECT COUNT(*) FROM \"" + table + "\"").c_str());
  for (const std::string& table : tables) {
    if (table.rfind("mavD_EV_", 0) != 0) continue;
    q.ExecQuery("SELECT FIRST 3 CAST(\"DateTime\" AS VARCHAR(24)), \"IdParBook\", \"PrevValue\", \"Value\", "
                "\"Quality\" FROM \"" + table + "\" ORDER BY \"DateTime\"");
    while (q.Fetch())
      std::printf("event %s par %s %s -> %s quality %s\n", q.Fields(0).AsString().c_str(),
                  q.Fields(1).AsString().c_str(), q.Fields(2).AsString().c_str(), q.Fields(3).AsString().c_str(),
                  q.Fields(4).AsString().c_str());
    q.Close();
  }
  return 0;
}
