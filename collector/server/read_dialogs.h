#pragma once
// The two small dialogs of the read-state window: the period of a selective read, and the time
// from which data are requested; both checked against the earliest allowed time.
#include <QDialog>

#include "platform/datetime.h"

class QDateTimeEdit;
class QLabel;
class QPushButton;
class QRadioButton;

namespace mavArc {

//! "Выборочное вычитывание": everything from the earliest allowed time, or a period.
class TfrmSelectedRead : public QDialog {
  Q_OBJECT

public:
  //! The cells are the caller's: begin and end are written on OK.
  TfrmSelectedRead(mav::TDateTime& begin, mav::TDateTime earliest, mav::TDateTime& end, QWidget* parent = nullptr);

  //! OK: checks the period; the dialog stays open after a box.
  void OkClicked();

  QRadioButton* rbBeginToEnd;
  QRadioButton* rbDateTimePeriod;
  QDateTimeEdit* cbBeginDate;
  QLabel* lblTo;
  QDateTimeEdit* cbEndDate;
  QPushButton* btnOk;
  QPushButton* btnCancel;

private:
  void UpdateEnabling();

  mav::TDateTime& begin_;
  mav::TDateTime earliest_;
  mav::TDateTime& end_;
};

//! "Изменение времени запрашиваемых данных".
class TfrmSetQueryDateTime : public QDialog {
  Q_OBJECT

public:
  //! The earliest allowed time is shown in storage time; the query time is written on OK.
  TfrmSetQueryDateTime(mav::TDateTime& queryTime, mav::TDateTime earliest, QWidget* parent = nullptr);

  void OkClicked();
  //! The earliest allowed time in storage time.
  mav::TDateTime Earliest() const { return earliest_; }

  QDateTimeEdit* cbQueryDate;
  QPushButton* btnOk;
  QPushButton* btnCancel;

private:
  mav::TDateTime& queryTime_;
  mav::TDateTime earliest_;
};

//! Sets an edit to a date-time, to the millisecond.
void mavArcSetEditTime(QDateTimeEdit* edit, mav::TDateTime value);
//! The date-time of an edit.
mav::TDateTime mavArcEditTime(const QDateTimeEdit* edit);

}  // namespace mavArc
