#pragma once
// The view-read clients of a storage: told when the storage connects, disconnects or is dropped.
#include <vector>

namespace mavArc {

class TmavArcClientsViewRead {
public:
  virtual ~TmavArcClientsViewRead() = default;
  //! The storage opened.
  virtual void DoConnect() {}
  //! The storage closed.
  virtual void DoDisconnect() {}
  //! The storage object is going away.
  virtual void DoDropStorage() {}
};

}  // namespace mavArc
