/*
 * Wraps the libfbclient C API so that tests can create databases, run scripts, send SQL and count
 * events. A storage is built in a fixed order: temporary directory, empty database, script run by
 * isql-fb, then an attachment for the test. Queries pass through a transaction that borrows the
 * attachment's handle, so it must end before the attachment does. Failed calls become FbError
 * through one status check, while destructors ignore their status so that cleanup doesn't throw.
 * Event counting hands one result buffer back and forth between the library's callback and the
 * test by strict turns of queue, wait, count and queue again.
 */
#include "fb_test_db.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/builtin_passwords.h"
#include "test_paths.h"

extern char** environ;

namespace mavtest {
namespace {

// fb_interpret writes one message per call and moves the vector pointer on, returning 0 at the
// end, so the loop walks a copy and joins the messages with "; ".
std::string StatusText(const ISC_STATUS* status) {
  std::string text;
  char buffer[1024];
  const ISC_STATUS* vector = status;
  while (fb_interpret(buffer, sizeof buffer, &vector)) {
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text;
}

// An error has 1 in the first element and a nonzero code in the second. A vector that carries only
// warnings has 0 there and passes.
void Check(const ISC_STATUS* status, const std::string& what) {
  if (status[0] == 1 && status[1] != 0) throw FbError(what + ": " + StatusText(status));
}

// Builds the attach parameters: a version byte, then clusters of tag, one length byte and value.
// The user name, for example, becomes its tag, the byte 6 and six letters. The length byte limits
// a value to 255 bytes. With asyncWrites, a one-byte value of 0 turns forced writes off.
std::string Dpb(bool asyncWrites = false) {
  std::string dpb(1, char(isc_dpb_version1));
  if (asyncWrites) {
    dpb += char(isc_dpb_force_write);
    dpb += char(1);
    dpb += char(0);
  }
  auto add = [&dpb](char tag, const std::string& value) {
    dpb += tag;
    dpb += char(value.size());
    dpb += value;
  };
  add(isc_dpb_user_name, "SYSMAV");
  add(isc_dpb_password, mav::SysmavPassword());
  add(isc_dpb_lc_ctype, "UTF8");
  return dpb;
}

// Zeroed memory with room for at least one column, even when count is 0. It comes from calloc, so
// it must be released with free.
XSQLDA* NewSqlda(short count) {
  auto* da = static_cast<XSQLDA*>(calloc(1, XSQLDA_LENGTH(count < 1 ? 1 : count)));
  da->version = SQLDA_VERSION1;
  da->sqln = count < 1 ? 1 : count;
  return da;
}

}  // namespace

std::string ScriptPath(const std::string& name) { return std::string(MAV_SQL_DIR) + "/" + name; }

// Standard output and error share one temporary file, so messages stay in the order they were
// written. Input is /dev/null, so isql-fb can't wait for typing. The exit code stays -1 if the
// program could not be started, and is -1 if a signal ended it.
ScriptRun RunIsql(const std::string& database, const std::string& script) {
  ScriptRun run;
  char pattern[] = "/tmp/mavisql-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, 1);
  posix_spawn_file_actions_adddup2(&actions, fd, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

  // The password travels in the environment, never on the command line.
  std::vector<std::string> env;
  // Inherited credentials are left out, because a second entry of the same name would make it
  // unclear which one the child reads.
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "ISC_USER=", 9) != 0 && std::strncmp(*e, "ISC_PASSWORD=", 13) != 0) env.emplace_back(*e);
  }
  env.emplace_back("ISC_USER=SYSMAV");
  env.emplace_back(std::string("ISC_PASSWORD=") + mav::SysmavPassword());
  std::vector<char*> envp;
  // These pointers go into the strings of env, so env must not grow or change from here until the
  // spawn.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The -b switch makes isql-fb stop at the first error with a nonzero exit code, which callers
  // rely on to notice a failed script.
  std::vector<std::string> args = {"isql-fb", "-q", "-b", "-ch", "UTF8", "-i", script, database};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "isql-fb", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fd);
  if (rc == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Opened anew by name after the child has ended, so reading starts at the beginning and sees the
  // whole output.
  std::ifstream in(pattern);
  std::stringstream text;
  text << in.rdbuf();
  run.output = text.str();
  unlink(pattern);
  return run;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mavsql-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // mkdtemp gives access to the owner only. The database server may run as another user and has to
  // create its files here.
  chmod(path_.c_str(), 0777);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

Attachment::Attachment(const std::string& database) {
  ISC_STATUS_ARRAY status{};
  const std::string dpb = Dpb();
  isc_attach_database(status, 0, database.c_str(), &db_, short(dpb.size()), dpb.data());
  Check(status, "attach " + database);
}

Attachment::~Attachment() {
  if (db_) {
    ISC_STATUS_ARRAY status{};
    isc_detach_database(status, &db_);
  }
}

// Clearing the handle keeps the destructor from detaching a database that no longer exists. If the
// drop fails, the exception leaves first.
void Attachment::Drop() {
  ISC_STATUS_ARRAY status{};
  isc_drop_database(status, &db_);
  Check(status, "drop database");
  db_ = 0;
}

// If the query throws, Commit is skipped and the transaction's destructor rolls back.
std::vector<Row> Attachment::Exec(const std::string& sql, const std::vector<Value>& params) {
  Transaction tr(*this);
  auto rows = tr.Query(sql, params);
  tr.Commit();
  return rows;
}

// All three kinds read the latest committed row versions without stopping at uncommitted ones.
// Write fails at once on a lock conflict, whereas WriteWait waits for the other transaction.
Transaction::Transaction(Attachment& db, TxKind kind) : db_(db) {
  const char tpbWrite[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_nowait, isc_tpb_read_committed,
                           isc_tpb_rec_version};
  const char tpbWait[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_wait, isc_tpb_read_committed,
                          isc_tpb_rec_version};
  const char tpbRead[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version};
  const char* tpb = kind == TxKind::Write ? tpbWrite : kind == TxKind::WriteWait ? tpbWait : tpbRead;
  // The length must follow the same choice as the block: five bytes for the two write kinds, four
  // for Read.
  const short length = kind == TxKind::Write ? sizeof tpbWrite : kind == TxKind::WriteWait ? sizeof tpbWait : sizeof tpbRead;
  ISC_STATUS_ARRAY status{};
  isc_start_transaction(status, &tr_, 1, db.handle(), length, tpb);
  Check(status, "start transaction");
}

Transaction::~Transaction() {
  if (tr_) {
    ISC_STATUS_ARRAY status{};
    isc_rollback_transaction(status, &tr_);
  }
}

// The handle is cleared only after success, so a failed commit is still rolled back by the
// destructor. After a successful one the object can't run further queries.
void Transaction::Commit() {
  ISC_STATUS_ARRAY status{};
  isc_commit_transaction(status, &tr_);
  Check(status, "commit");
  tr_ = 0;
}

void Transaction::Rollback() {
  ISC_STATUS_ARRAY status{};
  isc_rollback_transaction(status, &tr_);
  Check(status, "rollback");
  tr_ = 0;
}

std::vector<Row> Transaction::Query(const std::string& sql, const std::vector<Value>& params) {
  ISC_STATUS_ARRAY status{};
  isc_stmt_handle stmt = 0;
  isc_dsql_allocate_statement(status, db_.handle(), &stmt);
  Check(status, "allocate");
  // Releases the statement and both descriptors on each way out, exceptions included. Whenever a
  // descriptor is replaced by a larger one, its pointer here has to be replaced too.
  struct Freer {
    isc_stmt_handle* s;
    XSQLDA* in = nullptr;
    XSQLDA* out = nullptr;
    ~Freer() {
      ISC_STATUS_ARRAY st{};
      isc_dsql_free_statement(st, s, DSQL_drop);
      free(in);
      free(out);
    }
  } freer{&stmt};

  XSQLDA* out = freer.out = NewSqlda(1);
  // Length 0 means the text ends at its null byte, and 3 is the SQL dialect, in which double
  // quotes mark identifiers.
  isc_dsql_prepare(status, &tr_, &stmt, 0, sql.c_str(), 3, out);
  Check(status, "prepare " + sql);
  // The first descriptor has room for one column. For a query with three, sqld is 3 and sqln is 1,
  // so a larger one is made and described again.
  if (out->sqld > out->sqln) {
    const short n = out->sqld;
    free(out);
    out = freer.out = NewSqlda(n);
    isc_dsql_describe(status, &stmt, 1, out);
    Check(status, "describe");
  }

  XSQLDA* in = freer.in = NewSqlda(1);
  isc_dsql_describe_bind(status, &stmt, 1, in);
  Check(status, "describe bind");
  if (in->sqld > in->sqln) {
    const short n = in->sqld;
    free(in);
    in = freer.in = NewSqlda(n);
    isc_dsql_describe_bind(status, &stmt, 1, in);
    Check(status, "describe bind");
  }
  // Checked before binding, since the loop below indexes sqlvar by the caller's parameters.
  if (size_t(in->sqld) != params.size())
    throw FbError("parameter count " + std::to_string(in->sqld) + " != " + std::to_string(params.size()) + ": " + sql);
  std::vector<short> inNulls(params.size(), 0);
  // Sized in full beforehand: the descriptor keeps pointers into these strings, and growing the
  // vector could move them before the statement runs.
  std::vector<std::string> inData(params.begin() == params.end() ? 0 : params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    XSQLVAR& v = in->sqlvar[i];
    // Replaces the described type with nullable text, leaving the conversion to the server. The
    // added 1 says that a null indicator is present.
    v.sqltype = SQL_TEXT + 1;
    v.sqlsubtype = 0;
    v.sqlscale = 0;
    if (params[i]) {
      inData[i] = *params[i];
      v.sqldata = inData[i].data();
      // Counts bytes, not characters: a Cyrillic letter takes two in UTF-8.
      v.sqllen = short(inData[i].size());
    } else {
      inNulls[i] = -1;
      v.sqldata = nullptr;
      v.sqllen = 0;
    }
    v.sqlind = &inNulls[i];
  }

  // Outputs: integers as 64-bit, floats as double, everything else as text.
  std::vector<std::vector<char>> outData(out->sqld);
  std::vector<short> outNulls(out->sqld, 0);
  db_.lastColumns.clear();
  for (int i = 0; i < out->sqld; ++i) {
    XSQLVAR& v = out->sqlvar[i];
    db_.lastColumns.emplace_back(v.aliasname, v.aliasname_length);
    // The lowest bit of sqltype only tells whether the column is nullable, so it is masked off
    // before comparing.
    const int type = v.sqltype & ~1;
    // Scaled numbers go to the text branch instead, because as a bare integer 12.50 would arrive
    // as 1250.
    if ((type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64) && v.sqlscale == 0) {
      v.sqltype = SQL_INT64 + 1;
      v.sqllen = 8;
    } else if (type == SQL_FLOAT || type == SQL_DOUBLE || type == SQL_D_FLOAT) {
      v.sqltype = SQL_DOUBLE + 1;
      v.sqllen = 8;
    } else if (type == SQL_BLOB || type == SQL_ARRAY) {
      v.sqltype = type + 1;
    } else {
      if (type != SQL_TEXT && type != SQL_VARYING) v.sqllen = 64;
      v.sqltype = SQL_VARYING + 1;
    }
    // The two extra bytes hold the length prefix of a varying text.
    outData[i].assign(size_t(v.sqllen) + 2, 0);
    v.sqldata = outData[i].data();
    v.sqlind = &outNulls[i];
  }

  // Copies the current row out of the buffers, which the next fetch overwrites. Blob contents are
  // not read; a non-null blob gives only a marker.
  auto readRow = [&]() {
    Row row;
    for (int i = 0; i < out->sqld; ++i) {
      const XSQLVAR& v = out->sqlvar[i];
      if (outNulls[i] < 0) {
        row.emplace_back(std::nullopt);
        continue;
      }
      const int type = v.sqltype & ~1;
      if (type == SQL_INT64) {
        ISC_INT64 n;
        // Copied because a char buffer has no promised alignment for a 64-bit number.
        std::memcpy(&n, v.sqldata, 8);
        row.emplace_back(std::to_string(n));
      } else if (type == SQL_DOUBLE) {
        double d;
        std::memcpy(&d, v.sqldata, 8);
        char buffer[64];
        // Seventeen significant digits let a double survive the trip through text, so 0.1 reads as
        // 0.10000000000000001.
        snprintf(buffer, sizeof buffer, "%.17g", d);
        row.emplace_back(buffer);
      } else if (type == SQL_VARYING) {
        short n;
        std::memcpy(&n, v.sqldata, 2);
        row.emplace_back(std::string(v.sqldata + 2, size_t(n)));
      } else {
        row.emplace_back("<blob>");
      }
    }
    return row;
  };

  char typeItem[] = {isc_info_sql_stmt_type};
  char typeBuffer[16] = {};
  isc_dsql_sql_info(status, &stmt, sizeof typeItem, typeItem, sizeof typeBuffer, typeBuffer);
  Check(status, "statement info");
  // The reply is an item byte, a two-byte length and the value, hence the offsets 1 and 3.
  const int stmtType = isc_vax_integer(typeBuffer + 3, short(isc_vax_integer(typeBuffer + 1, 2)));

  std::vector<Row> rows;
  // A procedure's single row comes back with the execution itself; there is no cursor to fetch
  // from.
  if (stmtType == isc_info_sql_stmt_exec_procedure && out->sqld > 0) {
    isc_dsql_execute2(status, &tr_, &stmt, 3, in, out);
    Check(status, "execute " + sql);
    rows.push_back(readRow());
  } else {
    isc_dsql_execute(status, &tr_, &stmt, 3, in);
    Check(status, "execute " + sql);
    if (out->sqld > 0 && stmtType != isc_info_sql_stmt_exec_procedure) {
      while (true) {
        const ISC_STATUS rc = isc_dsql_fetch(status, &stmt, 3, out);
        // 100 marks the end of the rows and is not an error, so it is tested before the status.
        if (rc == 100) break;
        Check(status, "fetch " + sql);
        rows.push_back(readRow());
      }
    }
  }
  return rows;
}

void CreateDatabase(const std::string& database, bool withCharset) {
  std::string sql = "CREATE DATABASE '" + database + "' USER 'SYSMAV' PASSWORD '" + mav::SysmavPassword() +
                    "' PAGE_SIZE 16384";
  if (withCharset) sql += " DEFAULT CHARACTER SET WIN1251";
  ISC_STATUS_ARRAY status{};
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
  // CREATE DATABASE starts from a zero handle and leaves the new database attached, which is why a
  // detach follows.
  isc_dsql_execute_immediate(status, &db, &tr, 0, sql.c_str(), 3, nullptr);
  Check(status, "create database");
  isc_detach_database(status, &db);
  // Test storages need no forced writes; creating tables commits often.
  const std::string dpb = Dpb(true);
  // The server keeps the forced-writes setting in the database file, so one attach and detach is
  // enough for later attachments.
  isc_attach_database(status, 0, database.c_str(), &db, short(dpb.size()), dpb.data());
  Check(status, "attach " + database);
  isc_detach_database(status, &db);
}

// The host prefix sends access through the server over TCP. If a step throws, this destructor
// doesn't run, but dir_ still removes the directory.
TestStorage::TestStorage(const std::string& script, const std::string& fileName) {
  database_ = "127.0.0.1:" + dir_.path() + "/" + fileName;
  CreateDatabase(database_);
  const ScriptRun run = RunIsql(database_, ScriptPath(script));
  if (run.exitCode != 0) throw std::runtime_error("script " + script + " failed: " + run.output);
  db_ = new Attachment(database_);
}

// Other attachments should be closed first, or the drop fails. Its exception is swallowed because
// one leaving a destructor would end the program; dir_ then removes the files.
TestStorage::~TestStorage() {
  try {
    db_->Drop();
  } catch (...) {
  }
  delete db_;
}

EventListener::EventListener(const std::string& database, const std::vector<std::string>& names)
    : db_(database), names_(names) {
  if (names.empty() || names.size() > 15) throw std::invalid_argument("1 to 15 event names");
  std::vector<const char*> n(15, nullptr);
  for (size_t i = 0; i < names.size(); ++i) n[i] = names[i].c_str();
  // All fifteen slots are passed, but the count tells the library how many to read. The returned
  // length applies to both buffers.
  length_ = ISC_USHORT(isc_event_block(&eventBuffer_, &resultBuffer_, ISC_USHORT(names.size()), n[0], n[1], n[2],
                                       n[3], n[4], n[5], n[6], n[7], n[8], n[9], n[10], n[11], n[12], n[13], n[14]));
  // The first delivery only reports the current counts.
  Queue();
  if (!WaitDelivery(std::chrono::seconds(5))) throw FbError("no initial event delivery");
  ISC_ULONG vector[20] = {};
  // Besides computing the differences, this makes the delivered counts the new baseline, so events
  // from before construction are not reported. The vector itself is discarded.
  isc_event_counts(vector, short(length_), eventBuffer_, resultBuffer_);
  Queue();
}

EventListener::~EventListener() {
  ISC_STATUS_ARRAY status{};
  {
    std::unique_lock lock(mutex_);
    if (queued_) {
      // The callback takes the same mutex, so holding it during the cancel could deadlock.
      lock.unlock();
      isc_cancel_events(status, db_.handle(), &eventId_);
    }
  }
  isc_free(reinterpret_cast<ISC_SCHAR*>(eventBuffer_));
  isc_free(reinterpret_cast<ISC_SCHAR*>(resultBuffer_));
}

// Called by the client library, outside the test's control flow. One request brings one delivery,
// so queued_ is cleared and Queue must be called again for more.
void EventListener::Callback(void* self, ISC_USHORT length, const ISC_UCHAR* updated) {
  auto* listener = static_cast<EventListener*>(self);
  std::lock_guard lock(listener->mutex_);
  if (updated) std::memcpy(listener->resultBuffer_, updated, length);
  listener->pending_ = true;
  listener->queued_ = false;
  listener->delivered_.notify_all();
}

void EventListener::Queue() {
  {
    // The flags are set before the request, as the delivery may arrive before isc_que_events
    // returns and would otherwise be erased.
    std::lock_guard lock(mutex_);
    pending_ = false;
    queued_ = true;
  }
  ISC_STATUS_ARRAY status{};
  isc_que_events(status, db_.handle(), &eventId_, length_, eventBuffer_, &EventListener::Callback, this);
  Check(status, "queue events");
}

bool EventListener::WaitDelivery(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate also catches a delivery that came before the wait began. False means the timeout
  // passed.
  return delivered_.wait_for(lock, timeout, [this] { return pending_; });
}

// The deadline covers the whole call: with 5 seconds allowed and a delivery after 2, the next wait
// gets at most 3. A timeout doesn't throw but returns what has arrived, possibly an empty map.
std::map<std::string, unsigned long> EventListener::Collect(const std::string& until,
                                                            std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  counts_.clear();
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitDelivery(left)) break;
    ISC_ULONG vector[20] = {};
    isc_event_counts(vector, short(length_), eventBuffer_, resultBuffer_);
    for (size_t i = 0; i < names_.size(); ++i) counts_[names_[i]] += vector[i];
    // Queued again even when the loop is about to end, so events between two calls are counted by
    // the next one.
    Queue();
    if (counts_[until] > 0) break;
  }
  return counts_;
}

}  // namespace mavtest
