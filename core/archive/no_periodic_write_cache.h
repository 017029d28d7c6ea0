#pragma once
// The write caches of a non-periodic archive and the writers that drain them on the main thread.
#include <cstdint>
#include <memory>

#include "archive/cached_write_list.h"
#include "archive/data_rows.h"
#include "archive/write_pacer.h"

namespace mavArc {

//! The rows waiting to be written, first in first out; owns them.
class TmavArcListNoPeriodicCachedWrite : public TmavArcCachedWriteList<TmavArcNoPeriodicDataRow> {
public:
  using TmavArcCachedWriteList::TmavArcCachedWriteList;
};

//! The next-day cache: the same list with the day its rows belong to (the logbook's
//! acknowledgements).
class TmavArcListNoPeriodicCachedWriteA : public TmavArcListNoPeriodicCachedWrite {
public:
  using TmavArcListNoPeriodicCachedWrite::TmavArcListNoPeriodicCachedWrite;
  TDateTime Day = 0;
};

//! The main writer: passes 300 ms apart.
using TmavArcWriteNoPeriodicDataThread = TmavArcWritePacer;
//! The next-day writer: the same pacing with its own pause (100 ms).
using TmavArcWriteNoPeriodicDataThreadA = TmavArcWriteNoPeriodicDataThread;

}  // namespace mavArc
