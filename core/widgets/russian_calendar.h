#pragma once
// The calendar a date or time field pops up, in Russian with weeks from Monday, as the windows'
// other texts.

class QDateTimeEdit;

namespace mav {

//! Gives the field a popup calendar in Russian whose weeks start on Monday.
void UseRussianCalendar(QDateTimeEdit* edit);

}  // namespace mav
