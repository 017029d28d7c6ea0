/*
 * Instantiates the row template once for the analog and counter records.
 */
#include "archive/periodic_data_row.h"

namespace mavArc {

template class TmavArcPeriodicDataRow<TmavArcPeriodicAnalogDataRecord>;
template class TmavArcPeriodicDataRow<TmavArcPeriodicCounterDataRecord>;

}  // namespace mavArc
