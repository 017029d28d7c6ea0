/*
 * Gives calendars a fixed Russian locale.
 */
#include "widgets/russian_calendar.h"

#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QLocale>

namespace mav {

void MakeCalendarRussian(QCalendarWidget* calendar) {
  const QLocale russian(QLocale::Russian, QLocale::Russia);
  calendar->setLocale(russian);
  calendar->setFirstDayOfWeek(russian.firstDayOfWeek());
}

void UseRussianCalendar(QDateTimeEdit* edit) {
  // Must come first: calendarWidget() returns null while the popup is off.
  edit->setCalendarPopup(true);
  MakeCalendarRussian(edit->calendarWidget());
}

}  // namespace mav
