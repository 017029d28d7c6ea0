#include "storage/write_marks.h"

#include <atomic>
#include <fstream>
#include <iomanip>
#include <random>
#include <sstream>

#include "db/database.h"
#include "db/query.h"
#include "db/transaction.h"
#include "platform/notifier.h"

namespace mavArc {
namespace {

std::atomic<int64_t> gNextNumber{0};

std::string RandomHex(int bytes) {
  std::ostringstream out;
  std::ifstream random("/dev/urandom", std::ios::binary);
  std::random_device fallback;
  for (int i = 0; i < bytes; ++i) {
    int byte = random ? random.get() : -1;
    if (byte < 0) byte = static_cast<int>(fallback() & 0xFF);
    out << std::hex << std::setw(2) << std::setfill('0') << byte;
  }
  return out.str();
}

bool TableExists(mav::db::Database& db) {
  mav::db::Transaction tr(db);
  tr.Start(mav::db::trRead);
  mav::db::Query query(tr);
  query.Prepare("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = :name");
  query.ParamByName("name").SetString(mavArcWriteMarksTable);
  query.Execute();
  const bool found = query.Fetch();
  query.Close();
  query.Unprepare();
  tr.Commit();
  return found;
}

}  // namespace

void mavArcEnsureWriteMarks(mav::db::Database& db) {
  mav::db::Transaction tr(db);
  tr.Start(mav::db::trWriteNoWait);
  mav::db::Query query(tr);
  if (!TableExists(db)) {
    query.ExecQuery(std::string("CREATE TABLE \"") + mavArcWriteMarksTable +
                    "\" (\"Writer\" VARCHAR(80) CHARACTER SET ASCII NOT NULL PRIMARY KEY, "
                    "\"Mark\" BIGINT NOT NULL, \"Stamp\" TIMESTAMP NOT NULL)");
  } else {
    query.ExecQuery(std::string("DELETE FROM \"") + mavArcWriteMarksTable +
                    "\" WHERE \"Stamp\" < CURRENT_TIMESTAMP - " + std::to_string(mavArcWriteMarksKeepDays));
  }
  query.Unprepare();
  tr.Commit();
}

const std::string& mavArcWriteMarkRun() {
  static const std::string run = RandomHex(16);
  return run;
}

TmavArcWriteMarker::TmavArcWriteMarker(const std::string& key) : key_(mavArcWriteMarkRun() + ":" + key) {}

TmavArcWriteMarker::~TmavArcWriteMarker() { Release(); }

void TmavArcWriteMarker::Release() {
  if (!query_) return;
  try {
    if (query_->TransactionAlive()) query_->Unprepare();
  } catch (...) {
    // The statement is freed with its query below; no mark is lost.
  }
  query_.reset();
  queryTransaction_ = nullptr;
}

int64_t TmavArcWriteMarker::Next() { return ++gNextNumber; }

const std::string& TmavArcWriteMarker::PutStatement() {
  static const std::string statement = std::string("UPDATE OR INSERT INTO \"") + mavArcWriteMarksTable +
                                       "\" (\"Writer\", \"Mark\", \"Stamp\") VALUES (?, ?, CURRENT_TIMESTAMP) "
                                       "MATCHING (\"Writer\")";
  return statement;
}

const std::vector<std::string>& TmavArcWriteMarker::PutTypes() {
  static const std::vector<std::string> types = {"VARCHAR(80) CHARACTER SET ASCII", "BIGINT"};
  return types;
}

int64_t TmavArcWriteMarker::Put(mav::db::Transaction& transaction, int64_t number) {
  if (!query_ || queryTransaction_ != &transaction || !query_->TransactionAlive()) {
    query_ = std::make_unique<mav::db::Query>(transaction);
    queryTransaction_ = &transaction;
  }
  query_->Prepare(PutStatement(), false);
  query_->Params(0).SetString(key_);
  query_->Params(1).SetInt(number);
  query_->Execute();
  return number;
}

TmavArcWriteOutcome TmavArcWriteMarker::Outcome(mav::db::Database& db, const std::string& key, int64_t number,
                                                int waitSeconds) {
  // A transaction of the lost connection may still hold the row (the server has not yet seen its
  // connection end): a locking read waits for it to commit or roll back.
  for (int attempt = 0; attempt < 5; ++attempt) {
    try {
      mav::db::Transaction tr(db);
      tr.StartWithParams("write\nwait\nrec_version\nread_committed\nlock_timeout=" + std::to_string(waitSeconds));
      mav::db::Query query(tr);
      query.Prepare(std::string("SELECT \"Mark\" FROM \"") + mavArcWriteMarksTable +
                    "\" WHERE \"Writer\" = :writer WITH LOCK");
      query.ParamByName("writer").SetString(key);
      query.Execute();
      if (query.Fetch()) {
        const int64_t mark = query.Fields(0).AsInt64();
        query.Close();
        query.Unprepare();
        tr.Rollback();
        return mark == number ? TmavArcWriteOutcome::Committed : TmavArcWriteOutcome::NotCommitted;
      }
      query.Close();
      // No row yet: the transaction may have been the writer's first, inserting it; the key waits
      // for that insert to end.
      query.Prepare(std::string("INSERT INTO \"") + mavArcWriteMarksTable +
                    "\" (\"Writer\", \"Mark\", \"Stamp\") VALUES (:writer, 0, CURRENT_TIMESTAMP)");
      query.ParamByName("writer").SetString(key);
      query.Execute();
      query.Unprepare();
      tr.Rollback();
      return TmavArcWriteOutcome::NotCommitted;
    } catch (const mav::db::DbError& e) {
      // The holder has ended meanwhile (or inserted the row): read again.
      if (!e.HasCode(isc_lock_timeout) && !e.IsConnectionLost() && (e.IsUpdateConflict() || e.IsDuplicateKey()))
        continue;
      mav::DebugLog(e.what());
      return TmavArcWriteOutcome::Unknown;
    }
  }
  return TmavArcWriteOutcome::Unknown;
}

}  // namespace mavArc
