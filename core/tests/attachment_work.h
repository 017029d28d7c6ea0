#pragma once
// The work the server has done for one attachment so far, from its monitoring tables: records
// read (sequentially and through indexes) and pages fetched.
#include <cstdint>

#include "db/database.h"
#include "db/query.h"
#include "db/transaction.h"

namespace mav::test {

struct AttachmentWork {
  int64_t Reads = 0;
  int64_t Fetches = 0;

  AttachmentWork operator-(const AttachmentWork& other) const { return {Reads - other.Reads, Fetches - other.Fetches}; }
};

//! The work of the attachment of the database so far, read in a transaction of its own (the
//! monitoring tables keep one snapshot a transaction).
inline AttachmentWork WorkOf(db::Database& database) {
  db::Transaction tr(database);
  tr.Start(db::trRead);
  db::Query q(tr);
  q.ExecQuery(
      "SELECT r.MON$RECORD_SEQ_READS + r.MON$RECORD_IDX_READS, i.MON$PAGE_FETCHES FROM MON$ATTACHMENTS a "
      "JOIN MON$RECORD_STATS r ON r.MON$STAT_ID = a.MON$STAT_ID "
      "JOIN MON$IO_STATS i ON i.MON$STAT_ID = a.MON$STAT_ID WHERE a.MON$ATTACHMENT_ID = CURRENT_CONNECTION");
  AttachmentWork work;
  if (q.Fetch()) work = {q.Fields(0).AsInt64(), q.Fields(1).AsInt64()};
  q.Close();
  tr.Commit();
  return work;
}

//! The work the attachment does for a piece of work, less what reading the monitoring tables
//! itself costs.
template <class F>
AttachmentWork WorkFor(db::Database& database, F&& work) {
  const AttachmentWork first = WorkOf(database);
  const AttachmentWork second = WorkOf(database);
  work();
  const AttachmentWork after = WorkOf(database);
  return (after - second) - (second - first);
}

}  // namespace mav::test
