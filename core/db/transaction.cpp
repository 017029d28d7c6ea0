/*
 * Runs one Firebird transaction at a time over a database's connection: parameter words become a
 * parameter block, the client library starts the transaction, and a nonzero handle marks it
 * active. Commit, rollback, detach, a lost connection and destruction of an active object lead to
 * Ended, which passes the outcome to the registered listeners. When the connection is already
 * known to be lost, no request is sent and the handle is just cleared. The database must outlive
 * the object, whose destructor still calls it.
 */
#include "db/transaction.h"

#include <sstream>
#include <vector>

#include "db/sql_log.h"
#include "platform/log.h"
#include "storage/arc_common.h"

namespace mav::db {
namespace {

std::vector<char> MakeTpb(const std::string& words) {
  std::vector<char> tpb = {isc_tpb_version3};
  std::istringstream in(words);
  std::string word;
  bool any = false;
  while (std::getline(in, word)) {
    while (!word.empty() && (word.back() == '\r' || word.back() == ' ')) word.pop_back();
    while (!word.empty() && word.front() == ' ') word.erase(word.begin());
    if (word.empty()) continue;
    // Both spellings are accepted: "isc_tpb_read" and "read" give the same tag.
    if (word.rfind("isc_tpb_", 0) == 0) word = word.substr(8);
    if (word.rfind("lock_timeout=", 0) == 0) {
      // Seconds a waiting statement waits for a lock before it fails.
      const int seconds = std::stoi(word.substr(13));
      tpb.push_back(isc_tpb_lock_timeout);
      // The value follows its length, lowest byte first: 300 seconds gives 4, 44, 1, 0, 0.
      tpb.push_back(4);
      for (int i = 0; i < 4; ++i) tpb.push_back(static_cast<char>((seconds >> (8 * i)) & 0xFF));
      any = true;
      continue;
    }
    char tag;
    if (word == "read") tag = isc_tpb_read;
    else if (word == "write") tag = isc_tpb_write;
    else if (word == "wait") tag = isc_tpb_wait;
    else if (word == "nowait") tag = isc_tpb_nowait;
    else if (word == "rec_version") tag = isc_tpb_rec_version;
    else if (word == "no_rec_version") tag = isc_tpb_no_rec_version;
    else if (word == "read_committed") tag = isc_tpb_read_committed;
    else if (word == "concurrency") tag = isc_tpb_concurrency;
    else if (word == "consistency") tag = isc_tpb_consistency;
    else throw DbError("Unknown transaction parameter \"" + word + "\"");
    tpb.push_back(tag);
    any = true;
  }
  // Text with nothing but blank lines gets the full default block, not a bare version byte.
  if (!any) tpb = {isc_tpb_version3, isc_tpb_write, isc_tpb_wait, isc_tpb_concurrency};
  return tpb;
}

// Built on first use, so it is ready even for a caller that runs during static initialization. No
// lock guards it: set the observer while no other thread commits.
std::function<void(Transaction&)>& CommitObserver() {
  static std::function<void(Transaction&)> observer;
  return observer;
}

}  // namespace

void SetCommitObserver(std::function<void(Transaction&)> observer) { CommitObserver() = std::move(observer); }

std::string TransactionParams(int kind) {
  switch (kind) {
    case trRead: return mavArc::mavArcTRParamsRead;
    case trWriteNoWait: return mavArc::mavArcTRParamsWriteNoWait;
    case trWriteWait: return mavArc::mavArcTRParamsWriteWait;
    default: return "write\nwait\nconcurrency";
  }
}

Transaction::Transaction(Database& database) : database_(database) {
  // A connection cannot be detached under an open transaction: end it first.
  database_.AddDetachListener(this, [this] {
    if (!Active()) return;
    RollbackQuietly();
    handle_ = 0;
    Ended(false);
  });
}

Transaction::~Transaction() {
  // Comes first so that a detach can no longer call into an object being destroyed.
  database_.RemoveDetachListener(this);
  if (!Active()) return;
  RollbackQuietly();
  handle_ = 0;
  Ended(false);
}

void Transaction::RollbackQuietly() {
  // Over a connection found lost no request goes out: the server rolls the transaction back
  // when it ends the attachment, and the client library is not asked to use a broken port.
  if (database_.IsConnectionLost()) return;
  ISC_STATUS_ARRAY status{};
  NetCall call(database_.Link());
  // The status is not examined. Callers clear handle_ themselves, since a skipped or failed
  // request leaves it set.
  isc_rollback_transaction(status, &handle_);
}

bool Transaction::EndIfLost() {
  if (!database_.IsConnectionLost()) return false;
  Forget();
  return true;
}

void Transaction::Forget() {
  handle_ = 0;
  Ended(false);
}

void Transaction::OnEnd(std::function<void(bool committed)> listener) { endListeners_.push_back(std::move(listener)); }

void Transaction::Ended(bool committed) {
  std::vector<std::function<void(bool)>> listeners;
  // The list is emptied before the calls, so each listener runs once, and one registered by a
  // running listener waits for the next end.
  listeners.swap(endListeners_);
  for (auto& listener : listeners) {
    // An exception from one listener is logged and the others still run. It must not escape,
    // because the destructor also comes through here.
    try {
      listener(committed);
    } catch (...) {
      mav::log::Caught("Обработчик конца транзакции");
    }
  }
}

void Transaction::Start(int kind) { StartWithParams(TransactionParams(kind)); }

void Transaction::StartWithParams(const std::string& words) {
  if (Active()) throw DbError("Transaction already active");
  database_.CheckAttached();
  // Built before the log entry and the request, so an unknown word raises with nothing logged or
  // sent.
  const std::vector<char> tpb = MakeTpb(words);
  if (SqlLog* log = database_.GetSqlLog()) log->Write("START", words);
  ISC_STATUS_ARRAY status{};
  if (NetCall call(database_.Link()); isc_start_transaction(status, &handle_, 1, database_.Handle(),
                                                            static_cast<unsigned short>(tpb.size()), tpb.data())) {
    handle_ = 0;
    database_.Fail(status, "Cannot start a transaction");
  }
}

void Transaction::Commit() {
  if (!Active()) throw DbError("Transaction is not active");
  // Listeners have already been told false when the error is raised here.
  if (EndIfLost()) database_.CheckAttached();
  ISC_STATUS_ARRAY status{};
  if (SqlLog* log = database_.GetSqlLog()) log->Write("COMMIT", "");
  if (CommitObserver()) {
    const auto observer = CommitObserver();  // it may replace itself
    observer(*this);
  }
  if (NetCall call(database_.Link()); isc_commit_transaction(status, &handle_)) {
    // Only a lost connection ends the transaction here. After another failure the handle and the
    // listeners stay, so the caller can still roll back.
    if (IsConnectionLostStatus(status)) {
      handle_ = 0;
      Ended(false);
    }
    database_.Fail(status, "Cannot commit");
  }
  Ended(true);
}

void Transaction::CommitRetaining() {
  if (!Active()) throw DbError("Transaction is not active");
  if (EndIfLost()) database_.CheckAttached();
  ISC_STATUS_ARRAY status{};
  if (SqlLog* log = database_.GetSqlLog()) log->Write("COMMIT RETAINING", "");
  if (NetCall call(database_.Link()); isc_commit_retaining(status, &handle_)) {
    if (IsConnectionLostStatus(status)) {
      handle_ = 0;
      Ended(false);
    }
    database_.Fail(status, "Cannot commit");
  }
  // The handle stays set and Active() remains true, but the listeners are used up: register again
  // to hear of the next end.
  Ended(true);
}

void Transaction::Rollback() {
  if (!Active()) throw DbError("Transaction is not active");
  if (EndIfLost()) return;
  ISC_STATUS_ARRAY status{};
  if (SqlLog* log = database_.GetSqlLog()) log->Write("ROLLBACK", "");
  if (NetCall call(database_.Link()); isc_rollback_transaction(status, &handle_)) {
    // A transaction whose rollback failed is released locally.
    handle_ = 0;
    // Runs before Fail, which raises and would leave the listeners uninformed.
    Ended(false);
    database_.Fail(status, "Cannot roll back");
  }
  Ended(false);
}

}  // namespace mav::db
