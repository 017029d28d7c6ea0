#pragma once
// Test databases on the local server: a fresh database in a temporary folder that the server's
// own user can write, dropped at the end.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/database.h"
#include "platform/builtin_passwords.h"

namespace mav::test {

//! A temporary folder that the Firebird server can write into; removed with its contents.
class ServerWritableDir {
public:
  ServerWritableDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mavdb-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // The server's group's, as a storage folder is (a storage is created in it), and sticky, as
    // /tmp is (the server's file functions take folders below it as roots); else open to all.
    const struct group* server = ::getgrnam("firebird");
    if (server && ::chown(path_.c_str(), static_cast<uid_t>(-1), server->gr_gid) == 0)
      chmod(path_.c_str(), 03770);
    else
      chmod(path_.c_str(), 01777);
  }
  ~ServerWritableDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ServerWritableDir(const ServerWritableDir&) = delete;
  ServerWritableDir& operator=(const ServerWritableDir&) = delete;
  const std::string& Path() const { return path_; }

private:
  std::string path_;
};

//! The archive user's credentials.
inline db::ConnectParams SysmavParams() { return db::ConnectParams{"SYSMAV", SysmavPassword(), "", "UTF8"}; }
//! The administrator's credentials.
inline db::ConnectParams SysdbaParams() { return db::ConnectParams{"SYSDBA", SysdbaPassword(), "", "UTF8"}; }

//! Drops the database of that Firebird name if it is there: clean-up of what a case may have made.
inline void DropDatabaseIfThere(const std::string& Name) {
  try {
    db::Database db;
    db.Attach(Name, SysmavParams());
    db.Drop();
  } catch (...) {
    // Clean-up only: a database the case never made is not there to drop.
  }
}

//! A fresh WIN1251 database, created as SYSMAV over TCP and dropped at the end.
class TempDatabase {
public:
  explicit TempDatabase(const std::string& file = "test.gdb") : path_(dir_.Path() + "/" + file) {
    db_.Create(Name(), SysmavParams());
  }
  ~TempDatabase() {
    try {
      if (!db_.IsAttached()) db_.Attach(Name(), SysmavParams());
      db_.Drop();
    } catch (...) {
    }
  }
  //! Firebird's name of the database over the loopback server.
  std::string Name() const { return "127.0.0.1:" + path_; }
  const std::string& Path() const { return path_; }
  const std::string& Dir() const { return dir_.Path(); }
  db::Database& Db() { return db_; }

private:
  ServerWritableDir dir_;
  std::string path_;
  db::Database db_;
};

}  // namespace mav::test
