#include "widgets/russian_calendar.h"

#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QLocale>

namespace mav {

void UseRussianCalendar(QDateTimeEdit* edit) {
  const QLocale russian(QLocale::Russian, QLocale::Russia);
  edit->setCalendarPopup(true);
  QCalendarWidget* calendar = edit->calendarWidget();
  calendar->setLocale(russian);
  calendar->setFirstDayOfWeek(russian.firstDayOfWeek());
}

}  // namespace mav
