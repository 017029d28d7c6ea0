#pragma once
// Periodic records as the bytes a blob holds, and a stored blob read over a connection of its own.
#include <string>

#include "db/query.h"
#include "db_fixture.h"

namespace mav::test {

template <class Rec>
std::string RecordBytes(const Rec& record) {
  return {reinterpret_cast<const char*>(&record), sizeof record};
}

//! Blob column of a parameter's row in a data table ("" for a missing row or a null blob).
inline std::string StoredBlob(const std::string& path, const std::string& table, int column, int id) {
  db::Database db;
  db.Attach("127.0.0.1:" + path, SysmavParams());
  db::Transaction tr(db);
  tr.Start(db::trRead);
  db::Query q(tr);
  q.Prepare("select \"Data" + std::to_string(column) + "\" from \"" + table + "\" where \"IdParBook\" = " +
            std::to_string(id));
  q.Execute();
  return q.Fetch() && !q.Fields(0).IsNull() ? q.Fields(0).AsBlob() : "";
}

}  // namespace mav::test
