// A writer's day through the flat library: a storage with its alias, parameters, archives, a day
// of periodic values, events and non-periodic values; then what the storage holds.
//   mavarc-proxy-demo [folder]          a new storage in a new folder under the alias "mavDemo",
//                                       taken from an earlier run's storage (which stays); the
//                                       folder may name its server ("localhost/3050:/data/demo");
//                                       without it, a new folder in the installation's storage
//                                       folder (MAV_STORAGE_DIR, else /var/lib/mav-storages), or
//                                       under the temporary folder on a machine without one
//   mavarc-proxy-demo --alias <name>    the day into the storage of an alias (its parameters and
//                                       archives made where missing)
// The registry is MAV_REGISTRY_DIR's; without it the user's own when its local machine part names
// the program root (an installation), else a private one in the folder.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "app/general_helpers.h"
#include "catalogue/aliases.h"
#include "db/database.h"
#include "db/query.h"
#include "db/transaction.h"
#include "mavArcProxy.h"
#include "platform/builtin_passwords.h"
#include "platform/clock.h"
#include "platform/cp1251.h"
#include "platform/exceptions.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/server_files.h"
#include "storage/arc_common.h"
#include "storage/arc_program.h"
#include "storage/ib_storage.h"
#include "storage/server_name.h"

namespace {

// The reason goes on the line below.
int Fail(const std::string& what, const std::string& reason) {
  std::fprintf(stderr, "failed: %s\n%s\n", what.c_str(), reason.empty() ? "(no reason given)" : reason.c_str());
  return 1;
}

std::string DlError() {
  const char* error = dlerror();
  return error ? error : "";
}

void* gLib = nullptr;

template <typename T>
T Fn(const char* name) {
  void* p = dlsym(gLib, name);
  if (!p) std::exit(Fail(std::string("export ") + name, DlError()));
  return reinterpret_cast<T>(p);
}
#define CALL(name) Fn<decltype(&name)>(#name)

std::string Scalar(mav::db::Query& q, const std::string& sql) {
  q.ExecQuery(sql);
  std::string out = q.Fetch() ? q.Fields(0).AsString() : "";
  q.Close();
  return out;
}

std::string DatabaseName(const std::string& database) {
  return mavArc::mavArcSplitServerName(database).Server.empty() ? "localhost:" + database : database;
}

mav::db::ConnectParams Sysmav() { return {"SYSMAV", mav::SysmavPassword(), "", "UTF8"}; }

// Why a storage's database cannot be opened, in the database server's own words ("" when it can).
std::string ConnectionReason(const std::string& database) {
  try {
    mav::db::Database db;
    db.Attach(DatabaseName(database), Sysmav());
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The library keeps a storage's error with the storage; the demo asks a storage of its own, which
// meets what the library's met. Storages need the core application, which the library may not
// have made yet.
void EnsureApplication() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "mavarc-proxy-demo";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);
}

void PrepareProbe(mavArc::TmavArcIBStorage& probe) {
  probe.IsMultiThread = true;
  probe.IsThrowError = false;
  probe.setTestConnectInterval(0);
}

// What a storage says opening as the library opens it: by its alias, else by its path ("" when it
// opens).
std::string OpenReason(const std::string& alias, const std::string& path) {
  EnsureApplication();
  mavArc::TmavArcIBStorage probe;
  PrepareProbe(probe);
  try {
    if (alias.empty()) probe.setDatabaseNamePath(path);
    if (alias.empty() ? probe.Open() : probe.Open(alias)) {
      probe.Close();
      return "";
    }
  } catch (const std::exception& e) {
    return e.what();
  }
  return probe.LastErrorMessage;
}

// What a storage says making the storage and its alias again ("" when it makes them; they stay, as
// the demo's storages do).
std::string CreationReason(const std::string& folder, const std::string& alias) {
  EnsureApplication();
  mavArc::TmavArcIBStorage probe;
  PrepareProbe(probe);
  try {
    if (probe.CreateNewStorageAndAlias(false, "", folder, mavArc::mavArcDefaultDatabaseFile, alias, nullptr)) return "";
  } catch (const std::exception& e) {
    return e.what();
  }
  return probe.LastErrorMessage;
}

// The last error the storage wrote into its log since the given time ("" when none).
std::string LoggedReason(const std::string& database, mav::TDateTime since) {
  try {
    mav::db::Database db;
    db.Attach(DatabaseName(database), Sysmav());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    q.Prepare(
        "SELECT FIRST 1 \"Message\" FROM \"mavLogMessages\" WHERE \"IsError\" = 1 AND \"DateTime\" >= :since "
        "ORDER BY \"Id\" DESC");
    q.ParamByName("since").SetDateTime(since);
    q.Execute();
    return q.Fetch() ? q.Fields(0).AsString() : "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Why writing into an open storage failed: its database out of reach, else the storage refusing
// to open, else the error it logged.
std::string WritingReason(const std::string& alias, const std::string& path, const std::string& database,
                          mav::TDateTime since) {
  std::string reason = ConnectionReason(database);
  if (reason.empty()) reason = OpenReason(alias, path);
  if (reason.empty()) reason = LoggedReason(database, since);
  return reason;
}

// A new folder for the demo's files ("" when none could be made).
std::string TemporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mavarc-demo-XXXXXX").string();
  return mkdtemp(pattern.data()) ? pattern : "";
}

// A new folder for the demo's storage in the installation's storage folder, which lets the
// database server into what is made there ("" when none could be made: said in Russian).
std::string InstallationFolder() {
  const char* set = std::getenv("MAV_STORAGE_DIR");
  const std::string storages = set && *set ? set : "/var/lib/mav-storages";
  const std::string advice =
      " Укажите папку, в которой сервер баз данных может создать хранилище: mavarc-proxy-demo <папка>.";
  std::string made = storages + "/mavarc-demo-XXXXXX";
  if (!mkdtemp(made.data())) {
    const int error = errno;
    std::fprintf(stderr, "В папке хранилищ установки \"%s\" папку для хранилища не создать: %s.%s\n", storages.c_str(),
                 mav::SystemErrorText(error).c_str(), advice.c_str());
    return "";
  }
  const mav::Fd folder(open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.valid()) mav::GiveFolderToServer(folder.get());
  struct stat st {};
  const auto server = mav::ServerGroup();
  if (!folder.valid() || fstat(folder.get(), &st) != 0 || (server && st.st_gid != *server)) {
    rmdir(made.c_str());
    std::fprintf(stderr,
                 "Папку \"%s\" не отдать группе сервера баз данных: сервер не сможет записать в неё хранилище.%s\n",
                 made.c_str(), advice.c_str());
    return "";
  }
  return made;
}

// The program's own folder ("" when unknown).
std::filesystem::path OwnFolder() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self.parent_path();
}

// A file of the build the program was built in, by its path from the program's folder.
std::string InBuild(const char* relative) { return (OwnFolder() / relative).lexically_normal().string(); }

// The flat library beside the installed program root, else the one of the build.
std::string ProxyLibrary() {
  std::error_code ec;
  const auto installed = OwnFolder().parent_path() / "Bin" / "libmavArcProxy.so";
  if (installed.is_absolute() && std::filesystem::exists(installed, ec)) return installed.string();
  return InBuild(MAV_BUILD_PROXY_LIBRARY);
}

// Says in Russian which folder the demo cannot look into or make; the exit code.
int FolderFailure(const std::filesystem::path& Folder, const std::error_code& Error, bool Making) {
  std::string text;
  if (Error == std::errc::permission_denied) {
    // The folder that refuses is the nearest one above that can be seen.
    std::filesystem::path refusing = Folder.parent_path();
    std::error_code ignored;
    while (refusing.has_relative_path() && !std::filesystem::exists(refusing, ignored))
      refusing = refusing.parent_path();
    text = "Нет доступа к папке \"" + refusing.string() + "\": папку \"" + Folder.string() + "\" в ней не " +
           (Making ? "создать" : "проверить и не создать") + ". Укажите другую папку.";
  } else {
    text = "Папка \"" + Folder.string() + "\" " + (Making ? "не создана" : "недоступна") + ": " +
           mav::SystemErrorText(Error.value());
  }
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

// Whether the machine's settings name a program root (settings closed to the user are told before).
bool Installed() {
  try {
    mavArc::mavArcGetArcDir();
    return true;
  } catch (const std::exception&) {
    return false;  // no program root: a machine without an installation
  }
}

// What the storage holds, read over a connection of its own.
void PrintStorage(const std::string& database) {
  mav::db::Database db;
  db.Attach(mavArc::mavArcSplitServerName(database).Server.empty() ? "127.0.0.1:" + database : database, Sysmav());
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
    q.ExecQuery(
        "SELECT FIRST 3 CAST(\"DateTime\" AS VARCHAR(24)), \"IdParBook\", \"PrevValue\", \"Value\", "
        "\"Quality\" FROM \"" +
        table + "\" ORDER BY \"DateTime\"");
    while (q.Fetch())
      std::printf("event %s par %s %s -> %s quality %s\n", q.Fields(0).AsString().c_str(),
                  q.Fields(1).AsString().c_str(), q.Fields(2).AsString().c_str(), q.Fields(3).AsString().c_str(),
                  q.Fields(4).AsString().c_str());
    q.Close();
  }
}

}  // namespace

constexpr char kDemoAlias[] = "mavDemo";

constexpr char kUsage[] =
    "Usage:\n"
    "mavarc-proxy-demo [folder]          a new storage in a new folder under the alias \"mavDemo\"\n"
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
    if (first.size() > 1 && first[0] == '-' && first != "--alias")
      std::fprintf(stderr, "unknown switch \"%s\"\n", first.c_str());
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Without the machine's settings the demo has neither storages nor passwords.
  if (const std::string hint = mav::MachineSettingsRefusal(); !hint.empty()) {
    std::fprintf(stderr, "mavarc-proxy-demo: %s\n", hint.c_str());
    return 1;
  }
  const bool intoAlias = !alias.empty();
  const mav::TDateTime started = mav::Now();
  if (!intoAlias) {
    // The storage goes into a new folder the server can write: one of this computer, also when a
    // server of this computer is named ("localhost/3050:folder"); another server's folder must be there.
    const mavArc::TmavArcServerName server = mavArc::mavArcSplitServerName(dir);
    std::string here = server.IsOnThisComputer() ? server.Path : "";
    if (dir.empty() && Installed()) {
      // An installation's server writes only where the installation lets it.
      here = dir = InstallationFolder();
      if (dir.empty()) return 1;
    } else if (dir.empty()) {
      here = TemporaryFolder();
      if (here.empty()) return Fail("temporary folder", std::strerror(errno));
      dir = here;
      // The database server passes through to the storage folder made inside.
      chmod(dir.c_str(), 0755);
    } else if (!here.empty()) {
      std::error_code ec;
      const bool there = std::filesystem::exists(here, ec);
      if (ec) return FolderFailure(here, ec, false);
      if (!there) {
        if (!std::filesystem::create_directories(here, ec)) return FolderFailure(here, ec, true);
        chmod(here.c_str(), 0755);
      }
    }
    // A folder that was there keeps its mode.
    if (!std::getenv("MAV_REGISTRY_DIR") && !Installed()) {
      if (here.empty()) here = TemporaryFolder();
      if (here.empty()) return Fail("temporary folder", std::strerror(errno));
      const std::string registry = here + "/registry";
      std::error_code ec;
      std::filesystem::create_directories(registry, ec);
      if (ec) return FolderFailure(registry, ec, true);
      setenv("MAV_REGISTRY_DIR", registry.c_str(), 1);
    }
    auto root = mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, mavArc::mavArcRegistryKey, true);
    if (!root->ValueExists("RootPath")) root->WriteString("RootPath", InBuild(MAV_BUILD_SQL_DIR));
    // One alias for the demo's storages: an earlier run's gives way.
    alias = kDemoAlias;
    try {
      mavArc::TmavArcListAliases aliases(nullptr);
      aliases.Reload();
      if (mavArc::TmavArcAlias* earlier = aliases.GetAliasOverName(alias)) aliases.Remove(earlier);
    } catch (const std::exception& e) {
      return Fail("alias " + alias, e.what());
    }
  }

  const std::string library = ProxyLibrary();
  gLib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!gLib) return Fail("loading " + library, DlError());

  // The storage as the library opens it: the alias's folder with its server, or the new alias.
  std::string database, path, byAlias;
  void* s = nullptr;
  if (intoAlias) {
    mavArc::TmavArcListAliases aliases(nullptr);
    aliases.Reload();
    const mavArc::TmavArcAlias* found = aliases.GetAliasOverName(alias);
    if (!found) return Fail("no such alias", OpenReason(alias, ""));
    path = found->getDatabaseNamePath();
    if (!found->getComputerName().empty()) path = found->getComputerName() + ":" + path;
    database = mav::JoinPath(path, mavArc::mavArcDefaultDatabaseFile);
    s = CALL(connect2Ex)(nullptr, path.c_str(), 0);
    if (!s) {
      // The server's words when it refuses the database, else the storage's.
      std::string reason = ConnectionReason(database);
      if (reason.empty()) reason = OpenReason("", path);
      return Fail("connection to the alias's storage", reason);
    }
  } else {
    const std::string storageDir = dir + "/storage";
    byAlias = alias;
    s = CALL(createArcAndAlias)(storageDir.c_str(), alias.c_str());
    if (!s) return Fail("storage creation", CreationReason(storageDir, alias));
    database = storageDir + "/" + mavArc::mavArcDefaultDatabaseFile;
    if (CALL(connectEx)(s, 0) != s) return Fail("connection to the new storage", OpenReason(alias, ""));
  }
  const std::string pressure = mav::cp1251::FromUtf8("Давление на входе");
  const std::string valve = mav::cp1251::FromUtf8("Задвижка 1");
  const int32_t p1 = CALL(addParamEx)(s, "PT-101", pressure.c_str());
  const int32_t p2 = CALL(addParamEx)(s, "ZV-1", valve.c_str());
  void* minutes = CALL(addArcEx)(s, 1, "", 30, 2, 1);
  void* events = CALL(addArcEx)(s, 3, "", 30, 0, 0);
  void* analog = CALL(addArcEx)(s, 4, "", 30, 0, 0);
  if (!p1 || !p2 || !minutes || !events || !analog)
    return Fail("parameters and archives", WritingReason(byAlias, path, database, started));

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
  if (CALL(flushBuffersEx)(s) != 0) return Fail("flush", WritingReason(byAlias, path, database, started));
  CALL(disconnectEx)(s);
  std::printf("storage %s, alias %s: %d records written\n", database.c_str(), alias.c_str(), written);
  std::fflush(stdout);

  try {
    PrintStorage(database);
  } catch (const std::exception& e) {
    return Fail("reading the storage back", e.what());
  }
  return 0;
}
