#pragma once
// Plain libfbclient helpers for the script tests: storages in server-writable temporary
// directories, scripts run by isql-fb, queries with bound text parameters, and event counting.
#include <ibase.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mavtest {

using Value = std::optional<std::string>;  // nullopt is SQL NULL
using Row = std::vector<Value>;

//! A failed libfbclient call, with the server's text.
struct FbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

//! Full path of a script in the sql directory.
std::string ScriptPath(const std::string& name);

//! Result of an isql-fb run.
struct ScriptRun {
  int exitCode = -1;
  std::string output;
};

//! Runs a script file with isql-fb (-q -b -ch UTF8) as SYSMAV on a database, without a shell.
ScriptRun RunIsql(const std::string& database, const std::string& script);

//! A directory the server's own user can write into; removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class Transaction;

//! An attachment as SYSMAV over UTF8.
class Attachment {
 public:
  explicit Attachment(const std::string& database);
  ~Attachment();
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  isc_db_handle* handle() { return &db_; }
  //! Drops the database; the attachment is gone afterwards.
  void Drop();

  //! Runs one statement in its own read-committed write transaction and commits.
  std::vector<Row> Exec(const std::string& sql, const std::vector<Value>& params = {});
  //! Column names of the last Exec or Transaction::Query on this attachment's statements.
  std::vector<std::string> lastColumns;

 private:
  isc_db_handle db_ = 0;
};

enum class TxKind { Write, WriteWait, Read };

//! A read-committed transaction: write without waiting, write with waiting, or read-only.
class Transaction {
 public:
  Transaction(Attachment& db, TxKind kind = TxKind::Write);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  //! Prepares, binds every parameter as text and runs; returns the rows (an executed procedure
  //! gives its one row of outputs). Throws FbError.
  std::vector<Row> Query(const std::string& sql, const std::vector<Value>& params = {});
  void Commit();
  void Rollback();

 private:
  Attachment& db_;
  isc_tr_handle tr_ = 0;
};

//! Creates an empty dialect 3 database with the storage's page size (and, when given, its
//! default character set).
void CreateDatabase(const std::string& database, bool withCharset = true);

//! A storage made from a script in a fresh temporary directory; dropped at the end.
class TestStorage {
 public:
  explicit TestStorage(const std::string& script = "mavArcScriptStorage25.sql",
                       const std::string& fileName = "mavArcStorage.gdb");
  ~TestStorage();
  const std::string& database() const { return database_; }
  Attachment& db() { return *db_; }

 private:
  TempDir dir_;
  std::string database_;
  Attachment* db_ = nullptr;
};

//! Listens on a second attachment for up to 15 event names and counts deliveries.
class EventListener {
 public:
  EventListener(const std::string& database, const std::vector<std::string>& names);
  ~EventListener();
  //! Waits until the counts of `until` rise (at most `timeout`), then returns every name's count
  //! since construction or the previous call.
  std::map<std::string, unsigned long> Collect(const std::string& until,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  static void Callback(void* self, ISC_USHORT length, const ISC_UCHAR* updated);
  void Queue();
  bool WaitDelivery(std::chrono::milliseconds timeout);

  Attachment db_;
  std::vector<std::string> names_;
  ISC_UCHAR* eventBuffer_ = nullptr;
  ISC_UCHAR* resultBuffer_ = nullptr;
  ISC_USHORT length_ = 0;
  ISC_LONG eventId_ = 0;
  std::mutex mutex_;
  std::condition_variable delivered_;
  bool pending_ = false;
  bool queued_ = false;
  std::map<std::string, unsigned long> counts_;
};

}  // namespace mavtest
