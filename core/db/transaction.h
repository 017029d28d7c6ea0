#pragma once
// A transaction on one database, started with one of the system's kinds or with a list of
// parameter words ("write\nnowait\nrec_version\nread_committed").
#include <ibase.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/database.h"

namespace mav::db {

//! Transaction kinds: 1 read (read committed, record versions, read only), 2 write without
//! waiting, 4 write with waiting.
enum TrKind : int { trRead = 1, trWriteNoWait = 2, trWriteWait = 4 };

//! The parameter words of a kind; other kinds give the defaults (write, wait, concurrency).
std::string TransactionParams(int kind);

class Transaction;
//! Runs on the committing thread just before each commit request is sent (tests cut the
//! connection there); empty for none.
void SetCommitObserver(std::function<void(Transaction&)> observer);

class Transaction {
public:
  //! A transaction of the database (destroy it before the database); one left active is rolled
  //! back when the database detaches.
  explicit Transaction(Database& database);
  //! Rolls back a transaction left active; never raises.
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  //! Starts with the parameters of a kind.
  void Start(int kind);
  //! Starts with parameter words separated by line feeds (read, write, wait, nowait,
  //! rec_version, no_rec_version, read_committed, concurrency, consistency, lock_timeout=<seconds>).
  void StartWithParams(const std::string& words);
  //! Over a connection found lost: ends the transaction unsent and raises the lost connection.
  void Commit();
  //! Commits and keeps the transaction context open.
  void CommitRetaining();
  //! Over a connection found lost: ends the transaction unsent, without an error.
  void Rollback();
  bool Active() const { return handle_ != 0; }
  Database& GetDatabase() { return database_; }
  isc_tr_handle* Handle() { return &handle_; }
  //! Expires when the transaction object is destroyed (queries use it to see theirs is gone).
  std::weak_ptr<void> AliveToken() const { return alive_; }
  //! Drops the handle without a server call (the connection is gone).
  void Forget();
  //! Calls the listener once, when the running transaction ends: true after its commit (also a
  //! retaining one), false after a rollback, a lost connection or the object's destruction.
  void OnEnd(std::function<void(bool committed)> listener);

private:
  Database& database_;
  isc_tr_handle handle_ = 0;
  void Ended(bool committed);
  //! Rolls back, ignoring a failure; sends nothing when the connection is known lost.
  void RollbackQuietly();
  //! Over a connection found lost the transaction ends here, without a request: the server rolls
  //! it back with the attachment, and the detach frees its handle.
  bool EndIfLost();

  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
  std::vector<std::function<void(bool)>> endListeners_;
};

}  // namespace mav::db
