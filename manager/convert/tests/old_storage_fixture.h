#pragma once
// Old-format storages for tests: "ArhivTelvar.gdb" in a folder the server can write, made as a
// dialect-1 database with character set NONE from the script beside this file, dropped at the end.
#include <fstream>
#include <sstream>
#include <string>

#include "db/script.h"
#include "db_fixture.h"
#include "manager/convert/old_storage.h"
#include "platform/cp1251.h"
#include "test_paths.h"

namespace mav::test {

struct OldStorageOptions {
  int version = 3;
  //! NUMBER_MISSING_DAY in CONFIG_MANAGER and STORAGE_BOOK.
  bool missingDayColumns = true;
};

class OldStorage {
public:
  explicit OldStorage(const OldStorageOptions& options = {}) {
    std::ifstream in(std::string(MAV_CONVERT_TEST_DIR) + "/old_storage.sql");
    std::stringstream text;
    text << in.rdbuf();
    std::string script = text.str();
    const std::string column = options.missingDayColumns ? ", NUMBER_MISSING_DAY INTEGER" : "";
    Replace(script, "@MISSING_CONFIG@", column);
    Replace(script, "@MISSING_BOOK@", column);
    db_.Create(Name(), Params());
    Run(script);
    Exec("INSERT INTO VERSION (NUMBER_VERSION) VALUES (" + std::to_string(options.version) + ")");
  }
  ~OldStorage() {
    try {
      if (!db_.IsAttached()) db_.Attach(Name(), Params());
      db_.Drop();
    } catch (...) {
    }
  }
  OldStorage(const OldStorage&) = delete;
  OldStorage& operator=(const OldStorage&) = delete;

  //! The owner's parameters: dialect 1, character set NONE.
  static db::ConnectParams Params() {
    db::ConnectParams params = SysmavParams();
    params.charset = "NONE";
    params.dialect = 1;
    return params;
  }
  const std::string& Dir() const { return dir_.Path(); }
  std::string Path() const { return dir_.Path() + "/" + mavArc::mavArcOldDatabaseFile; }
  std::string Name() const { return "127.0.0.1:" + Path(); }
  //! Runs statements (UTF-8, stored as Windows-1251), each ended by ";"; committed.
  void Exec(const std::string& sql) {
    std::string text = sql;
    if (text.empty() || text.back() != ';') text += ';';
    Run(text);
  }
  //! Detaches the fixture's own connection (the run attaches its own).
  void Detach() { db_.Detach(); }

private:
  static void Replace(std::string& text, const std::string& what, const std::string& with) {
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size()))
      text.replace(pos, what.size(), with);
  }
  void Run(const std::string& utf8) {
    if (!db_.IsAttached()) db_.Attach(Name(), Params());
    db::Transaction tr(db_);
    db::ScriptRunner(db_, tr).Run(cp1251::FromUtf8(utf8));
  }

  ServerWritableDir dir_;
  db::Database db_;
};

}  // namespace mav::test
