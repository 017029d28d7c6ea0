#pragma once
// A write that follows the records an archive took before it, such as a last-read mark: it
// reaches the database together with the last of those records, never before.
#include <cstdint>
#include <functional>
#include <set>
#include <type_traits>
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
};

//! Runs Write of the marks of due (marks or pointers to them) in their order, in one transaction,
//! leaving out each mark that a later one of the same owner and row overwrites.
template <class Marks>
void mavArcWriteDueMarks(Marks& due, TmavArcBase& archive) {
  auto ref = [](auto& m) -> TmavArcRecordsMark& {
    if constexpr (std::is_pointer_v<std::remove_reference_t<decltype(m)>>) return *m;
    else return m;
  };
  std::set<std::pair<const void*, int64_t>> later;
  std::vector<bool> skip(due.size(), false);
  for (size_t i = due.size(); i-- > 0;) {
    const TmavArcRecordsMark& mark = ref(due[i]);
    if (mark.Row != 0 && mark.Write) skip[i] = !later.emplace(mark.Owner, mark.Row).second;
  }
  for (size_t i = 0; i < due.size(); ++i) {
    TmavArcRecordsMark& mark = ref(due[i]);
    if (mark.Write && !skip[i]) mark.Write(archive);
  }
}

}  // namespace mavArc
