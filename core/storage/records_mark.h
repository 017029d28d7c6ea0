#pragma once
// A write that follows the records an archive took before it, such as a last-read mark: it
// reaches the database together with the last of those records, never before.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace mavArc {

class TmavArcBase;

struct TmavArcRecordsMark {
  //! Who made it (the marks of an owner that goes are forgotten).
  const void* Owner = nullptr;
  //! Runs inside the transaction that commits the last of those records, or in one of its own
  //! when nothing waits.
  std::function<void(TmavArcBase& archive)> Write;
  //! Runs once that transaction has committed.
  std::function<void(TmavArcBase& archive)> Committed;
  //! The row Write overwrites among its owner's marks (0: a row of its own). Of the marks of one
  //! owner and row written together only the last need be written.
  int64_t Row = 0;
  //! What the mark is, for the storage's log.
  std::string Name;
  //! Told once when the mark has failed pass after pass (its records wait with it), with the reason.
  std::function<void(const std::string& failure)> Failing;
  //! Told when a mark reported failing is written at last.
  std::function<void()> Recovered;
};

//! Runs Write of the due marks in their order (in the caller's transaction), leaving out each mark
//! that a later one of the same owner and row overwrites.
inline void mavArcWriteDueMarks(const std::vector<TmavArcRecordsMark*>& due, TmavArcBase& archive) {
  std::set<std::pair<const void*, int64_t>> later;
  std::vector<bool> skip(due.size(), false);
  for (size_t i = due.size(); i-- > 0;) {
    const TmavArcRecordsMark& mark = *due[i];
    if (mark.Row != 0 && mark.Write) skip[i] = !later.emplace(mark.Owner, mark.Row).second;
  }
  for (size_t i = 0; i < due.size(); ++i)
    if (due[i]->Write && !skip[i]) due[i]->Write(archive);
}

}  // namespace mavArc
