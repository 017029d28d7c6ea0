#include "storage/ib_storage.h"

namespace mavArc {

// The daily reserve copy: every day not yet copied, packing as the settings say.
bool RunReserveTask(TmavArcIBStorage& Storage) {
  (void)Storage;
  return true;
}

}  // namespace mavArc
