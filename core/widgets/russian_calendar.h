#pragma once
// Calendars in Russian with weeks from Monday, as the windows' other texts.

class QCalendarWidget;
class QDateTimeEdit;

namespace mav {

//! Month and day names in Russian and weeks from Monday, whatever the machine's language.
void MakeCalendarRussian(QCalendarWidget* calendar);
//! Gives the field a popup calendar in Russian whose weeks start on Monday.
void UseRussianCalendar(QDateTimeEdit* edit);

}  // namespace mav
