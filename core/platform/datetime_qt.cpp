#include "platform/datetime_qt.h"

namespace mav {

QDateTime ToQDateTime(TDateTime value) {
  int year, month, day, hour, min, sec, msec;
  DecodeDateTime(value, year, month, day, hour, min, sec, msec);
  return QDateTime(QDate(year, month, day), QTime(hour, min, sec, msec), Qt::LocalTime);
}

TDateTime FromQDateTime(const QDateTime& value) {
  if (!value.isValid()) return 0;
  const QDateTime local = value.toLocalTime();
  const QDate d = local.date();
  const QTime t = local.time();
  return EncodeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec());
}

}  // namespace mav
