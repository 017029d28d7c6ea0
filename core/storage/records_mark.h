#pragma once
// A write that follows the records an archive took before it, such as a last-read mark: it
// reaches the database together with the last of those records, never before.
#include <functional>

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
};

}  // namespace mavArc
