#pragma once
// Storages for tests: a temporary registry whose program root holds the storage scripts, and a
// fresh storage database built from the creation script in a folder the server can write.
#include <filesystem>
#include <fstream>
#include <string>

#include "db/script.h"
#include "db/services.h"
#include "db_fixture.h"
#include "platform/registry.h"
#include "registry_fixture.h"
#include "storage/arc_common.h"
#include "test_paths.h"

namespace mav::test {

//! The folder of the storage scripts (generated in the build tree).
inline std::string SqlDir() { return MAV_SQL_DIR; }

//! A temporary registry with the program root set (to the scripts' folder unless given).
class ProgramRootFixture {
public:
  explicit ProgramRootFixture(const std::string& root = SqlDir()) { SetRoot(root); }
  void SetRoot(const std::string& root) {
    auto key = Registry::OpenKey(RegistryRoot::LocalMachine, mavArc::mavArcRegistryKey, true);
    key->WriteString("RootPath", root);
  }

private:
  mavtest::TempDir registryDir_;
  mavtest::ScopedEnv registryEnv_{"MAV_REGISTRY_DIR", registryDir_.path().c_str()};
};

//! A storage database "mavArcStorage.gdb" made by the creation script, dropped at the end.
class TempStorage {
public:
  TempStorage() : path_(dir_.Path() + "/" + mavArc::mavArcDefaultDatabaseFile) {
    db::Database db;
    db.Create("127.0.0.1:" + path_, SysmavParams());
    db.Detach();
    // Tests do not wait for the disk at every commit.
    db::SetForcedWrites("127.0.0.1:" + path_, SysmavParams(), false);
    db.Attach("127.0.0.1:" + path_, SysmavParams());
    db::Transaction tr(db);
    db::ScriptRunner(db, tr).RunFile(SqlDir() + "/" + mavArc::mavArcScriptStorage25);
    db.Detach();
  }
  ~TempStorage() {
    try {
      db::Database db;
      db.Attach("127.0.0.1:" + path_, SysmavParams());
      db.Drop();
    } catch (...) {
    }
  }
  TempStorage(const TempStorage&) = delete;
  TempStorage& operator=(const TempStorage&) = delete;
  //! The storage's directory.
  const std::string& Dir() const { return dir_.Path(); }
  const std::string& Path() const { return path_; }
  //! Runs SQL on the storage over a connection of its own.
  void Execute(const std::string& sql) {
    db::Database db;
    db.Attach("127.0.0.1:" + path_, SysmavParams());
    db::Transaction tr(db);
    db::ScriptRunner(db, tr).Run(sql);
  }

private:
  ServerWritableDir dir_;
  std::string path_;
};

}  // namespace mav::test
