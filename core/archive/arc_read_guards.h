#pragma once
// What the archive reads hold while they walk their tables: the table book kept from reloading,
// and the read transaction, of which only what was started here is committed.
#include <memory>

#include "catalogue/table_book.h"
#include "db/transaction.h"
#include "platform/log.h"
#include "storage/ib_storage.h"
#include "storage/view_read.h"

namespace mavArc {

//! Holds the storage's table book from reloading while a read walks its tables; the book's
//! previous setting comes back at the end (a reload marked meanwhile happens then).
class TmavArcHoldTablesReload {
public:
  explicit TmavArcHoldTablesReload(TmavArcIBStorage* storage)
      : book_(storage->getListTables()), previous_(book_->getIsReload()) {
    book_->setIsReload(false);
  }
  ~TmavArcHoldTablesReload() { book_->setIsReload(previous_); }
  TmavArcHoldTablesReload(const TmavArcHoldTablesReload&) = delete;
  TmavArcHoldTablesReload& operator=(const TmavArcHoldTablesReload&) = delete;

private:
  TmavArcListTables* book_;
  bool previous_;
};

//! The transaction of a read: a read-only one of its own for a reader with an SQL filter (so a
//! filter can never write), else one level of the storage's shared transaction. Only what was
//! started here is committed; a failed commit of the shared level rolls it back.
class TmavArcReadTransaction {
public:
  TmavArcReadTransaction(TmavArcIBStorage* storage, const TmavArcViewRead* view) : storage_(storage) {
    if (view) own_ = view->NewFilterReadTransaction();
    if (own_) return;
    storage_->StartTransactionNoReport(trpRead, true);
    shared_ = true;
  }
  ~TmavArcReadTransaction() {
    try {
      Commit();
    } catch (...) {
      // A read writes nothing: its snapshot is let go, and the storage's shared level with it.
      mav::log::Caught("Завершение транзакции чтения архива");
      if (shared_) storage_->Rollback(true);
    }
  }
  TmavArcReadTransaction(const TmavArcReadTransaction&) = delete;
  TmavArcReadTransaction& operator=(const TmavArcReadTransaction&) = delete;

  //! The transaction the read's queries run in.
  mav::db::Transaction* get() const { return own_ ? own_.get() : storage_->GetIBTransaction(); }
  void Commit() {
    if (own_) {
      if (own_->Active()) own_->Commit();
      return;
    }
    if (!shared_) return;
    storage_->CommitNoReport(true);
    shared_ = false;
  }

private:
  TmavArcIBStorage* storage_;
  std::unique_ptr<mav::db::Transaction> own_;
  bool shared_ = false;
};

}  // namespace mavArc
