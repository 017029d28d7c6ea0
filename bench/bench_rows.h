#pragma once
// The rows the database benchmarks write: (integer, timestamp, integer, double, smallint), the
// shape of an archive record.
#include "db/batch.h"
#include "db/query.h"
#include "platform/datetime.h"

namespace mav::bench {

//! The columns of a table of them.
inline constexpr char kRowColumns[] =
    R"(("Id" INTEGER, "Time" TIMESTAMP, "Code" INTEGER, "Value" DOUBLE PRECISION, "Quality" SMALLINT))";

//! The time of row i.
inline TDateTime RowTime(int i) { return EncodeDate(2009, 3, 25) + i / 86400.0; }

//! Binds row i to a prepared INSERT of the five columns.
inline void BindRow(db::Query& q, int i) {
  q.Params(0).SetInt(i);
  q.Params(1).SetDateTime(RowTime(i));
  q.Params(2).SetInt(i % 100);
  q.Params(3).SetDouble(i * 0.5);
  q.Params(4).SetInt(192);
}

//! Adds row i to a batch of INSERTs of the five columns.
inline void AddRow(db::BatchExecutor& batch, int i) {
  batch.Int(i).DateTime(RowTime(i)).Int(i % 100).Double(i * 0.5).Int(192);
  batch.EndRow();
}

}  // namespace mav::bench
