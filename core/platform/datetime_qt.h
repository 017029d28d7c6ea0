#pragma once
// Conversions between the system's date-time and Qt's (local time).
#include <QDateTime>

#include "platform/datetime.h"

namespace mav {

//! The local QDateTime of a date-time (to the millisecond).
QDateTime ToQDateTime(TDateTime value);
//! The date-time of a QDateTime, taken in local time; 0 for an invalid one.
TDateTime FromQDateTime(const QDateTime& value);

}  // namespace mav
