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
  //! Books the readers show changed: refresh.
  virtual void DoRefresh() {}
  //! Readers of a kind of archive update (0: every reader).
  virtual void DoUpdateData(int Kind) {}
  //! Read everything again (0: every reader).
  virtual void DoReloadData(int Kind) {}
  //! The parameters were reloaded: the readers' view groups are modified.
  virtual void DoModifiedGroups() {}
};

}  // namespace mavArc
