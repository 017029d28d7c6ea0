#pragma once
// Periodic records as the bytes a blob holds, and a stored blob read over a connection of its own.
#include <cstddef>
#include <cstring>
#include <string>

#include "archive/periodic_records.h"
#include "db/query.h"
#include "db_fixture.h"

namespace mav::test {

template <class Rec>
std::string RecordBytes(const Rec& record) {
  return {reinterpret_cast<const char*>(&record), sizeof record};
}

//! Bytes of one analog and of one counter record of a periodic blob.
inline constexpr size_t AnalogRecordSize = mavArc::mavArcPeriodicAnalogRecordSize;
inline constexpr size_t CounterRecordSize = mavArc::mavArcPeriodicCounterRecordSize;
//! Where a slot's record starts in a periodic blob of analog or of counter records.
constexpr size_t AnalogOffset(size_t slot) { return slot * AnalogRecordSize; }
constexpr size_t CounterOffset(size_t slot) { return slot * CounterRecordSize; }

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

//! The values of a parameter's one-minute analog day blob from slot first on, each followed by a
//! blank, "-" for an empty slot.
inline std::string StoredMinuteValues(const std::string& path, const std::string& table, int id, int first, int count) {
  const std::string blob = StoredBlob(path, table, 1, id);
  std::string out;
  for (int slot = first; slot < first + count; ++slot) {
    mavArc::TmavArcPeriodicAnalogDataRecord record;
    const size_t at = static_cast<size_t>(slot) * sizeof record;
    if (at + sizeof record <= blob.size()) std::memcpy(&record, blob.data() + at, sizeof record);
    out += record.IsPresent() ? std::to_string(static_cast<int>(record.Value)) : std::string("-");
    out += ' ';
  }
  return out;
}

//! "from from+1 ... " for count numbers, each followed by a blank.
inline std::string RisingValues(int from, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += std::to_string(from + i) + ' ';
  return out;
}

}  // namespace mav::test
