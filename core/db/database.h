#pragma once
// A connection to a Firebird database through the client library: attach, create, drop,
// versions and a cheap test of the connection. Connections speak dialect 3 and UTF8 unless their
// parameters say otherwise (old dialect-1 databases are read with character set NONE).
#include <ibase.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "db/db_error.h"
#include "db/net_bound.h"

namespace mav::db {

//! The client library reads database names in the process's character type, fixed at its first
//! use; names are UTF-8 (Cyrillic folder words), so a character type that is not UTF-8 becomes the
//! environment's UTF-8 one or C.UTF-8 before the first connection.
void EnsureUtf8DatabaseNames();

//! The client library catches SIGTERM and SIGINT and then shuts its connections down on a thread of
//! its own, racing the program's own orderly end. A program that handles these signals itself calls
//! this first: the library's shutdown for a signal is refused; its end at exit is kept.
void LeaveTerminationSignalsToTheProgram();

class SqlLog;

//! Firebird's database name: "host:path", "host/port:path" or a local path.
struct ConnectParams {
  std::string user;
  std::string password;
  std::string role;
  std::string charset = "UTF8";
  //! SQL dialect of the attachment and its statements (1 or 3); a database created with 1 is a
  //! dialect-1 database.
  int dialect = 3;
};

class Database {
public:
  Database() = default;
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  //! Attaches to an existing database.
  void Attach(const std::string& name, const ConnectParams& params);
  //! Creates a database and stays attached to it.
  void Create(const std::string& name, const ConnectParams& params, int pageSize = 16384,
              const std::string& defaultCharset = "WIN1251");
  //! Detaches; never raises (after a lost connection the handle is released locally).
  void Detach();
  //! Drops the attached database.
  void Drop();
  bool IsAttached() const { return handle_ != 0; }
  //! The name the database was attached by.
  const std::string& Name() const { return name_; }
  //! SQL dialect the attachment and its statements use.
  int Dialect() const { return dialect_; }

  //! Whether a round trip to the server succeeds; a lost connection is also reported.
  bool Ping();

  //! Version text of the server ("LI-V3.0.11.33637 Firebird 3.0").
  std::string ServerVersion();
  //! Major and minor version of the server product (3 and 0 for Firebird 3.0).
  void ServerVersionNumbers(int& major, int& minor);
  //! On-disk structure version of the database.
  void OdsVersion(int& major, int& minor);
  //! Page size of the database in bytes.
  int PageSize();
  //! Pages allocated to the database.
  int64_t PagesAllocated();
  //! SQL dialect of the database as the attachment reports it.
  int SqlDialect();
  //! Version of the client library (6.3 for Firebird 3's client).
  static int ClientMajorVersion();
  static int ClientMinorVersion();
  static std::string ClientVersion();
  //! File name of the loaded client library ("libfbclient.so.2").
  static std::string ClientLibraryName();

  //! Called once when a call finds the connection lost (network failure, server shutdown).
  void SetLostConnectionHandler(std::function<void(const DbError&)> handler) { onLost_ = std::move(handler); }
  //! Whether a call found the connection lost since the last attach.
  bool IsConnectionLost() const { return lost_; }

  //! SQL log for statements of this connection (not owned; nullptr switches it off).
  void SetSqlLog(SqlLog* log) { sqlLog_ = log; }
  SqlLog* GetSqlLog() const { return sqlLog_; }

  //! Runs before every detach (event alerters cancel their requests); key removes it again.
  void AddDetachListener(const void* key, std::function<void()> listener);
  void RemoveDetachListener(const void* key);

  //! Counts attachments: statements prepared under another attachment are stale.
  uint64_t Generation() const { return generation_; }

  //! The client library's handle (for the layer's own classes).
  isc_db_handle* Handle() { return &handle_; }
  //! The attachment's connections, for the bound on its calls (NetCall).
  NetLink& Link() { return link_; }
  //! Raises the error of a failed call, telling the lost-connection handler first when it applies.
  [[noreturn]] void Fail(const ISC_STATUS* status, const std::string& context = {});
  //! Raises when the database is not attached, or when its connection was found lost: from then
  //! on nothing of this attachment (transactions, statements, event requests) goes to the client
  //! library but its detach, which the library's threads of it may otherwise still race.
  void CheckAttached() const;

private:
  std::string InfoString(char item);
  // The context of an error, with why the bound on calls shut the connection down when it did.
  std::string WithCutReason(const std::string& context) const;
  int InfoInt(char item);

  isc_db_handle handle_ = 0;
  NetLink link_;
  std::string name_;
  int dialect_ = 3;
  bool lost_ = false;
  std::string lostText_;  // what the call that found the connection lost met
  uint64_t generation_ = 0;
  std::function<void(const DbError&)> onLost_;
  SqlLog* sqlLog_ = nullptr;
  std::vector<std::pair<const void*, std::function<void()>>> detachListeners_;
};

}  // namespace mav::db
