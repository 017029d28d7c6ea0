#include "storage/ib_storage.h"

namespace mavArc {

// The daily reserve copy: every day not yet copied, packing as the settings say.
bool RunReserveTask(TmavArcIBStorage& Storage) {
  bool isEmpty = true;
  return Storage.ReserveDataStorage(true, 0, 0, true, isEmpty);
}

}  // namespace mavArc
