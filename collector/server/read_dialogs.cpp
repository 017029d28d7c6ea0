/*
 * Two dialogs that ask for times: one for the span of archive data to read, the other for the time
 * of the next requested data. Each gets the earliest allowed time and hands its answer back
 * through references to the caller's variables, which must outlive the dialog. OK compares the
 * choice with the earliest time in whole seconds; a time that is too early brings an error box,
 * the edit is put back to the earliest time and the dialog stays open. Both share the edit with
 * its "now" and "today" buttons and the helpers that convert its value.
 */
#include "collector/server/read_dialogs.h"

#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "collector/config_program_server.h"
#include "platform/clock.h"
#include "platform/datetime_qt.h"
#include "platform/notifier.h"
#include "storage/arc_common.h"
#include "widgets/russian_calendar.h"

namespace mavArc {

namespace {

// The range boxes show minutes without a leading zero.
std::string RangeTime(mav::TDateTime t) { return mav::FormatDateTime("dd.mm.yy hh:n:ss", t); }

// The edits keep whole seconds: the earliest time is compared as they show it.
mav::TDateTime WholeSeconds(mav::TDateTime t) { return std::floor(t * mav::SecsPerDay + 1e-6) / mav::SecsPerDay; }

void ErrorBox(QWidget* owner, const std::string& text, bool taskModal) {
  mav::NotifyMessage message;
  message.text = text;
  message.caption = mav::ApplicationTitle();
  message.kind = mav::MessageKind::Error;
  message.taskModal = taskModal;
  message.owner = owner;
  mav::ShowMessage(message);
}

//! A date-time edit with the buttons "now" and "today".
QWidget* EditWithButtons(QWidget* parent, QDateTimeEdit*& edit) {
  // The edit and its buttons share this box as parent, and the box is what goes into the layout.
  // TfrmSelectedRead relies on that to disable all three through the edit's parentWidget.
  auto* box = new QWidget(parent);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  edit = new QDateTimeEdit(box);
  edit->setDisplayFormat("dd.MM.yyyy HH:mm:ss");
  mav::UseRussianCalendar(edit);
  auto* now = new QToolButton(box);
  now->setText("Сейчас");
  now->setToolTip("Текущее время");
  auto* today = new QToolButton(box);
  today->setText("Сегодня");
  today->setToolTip("Начало текущих суток");
  // The handlers run long after this function returns, so they capture a local copy of the pointer
  // and not the caller's reference.
  QDateTimeEdit* target = edit;
  QObject::connect(now, &QToolButton::clicked, edit, [target] { mavArcSetEditTime(target, mav::Now()); });
  // The whole part of the value counts days and the fraction is the time of day, so floor gives
  // midnight: 45000.75, which is 18:00, becomes 45000.0.
  QObject::connect(today, &QToolButton::clicked, edit, [target] { mavArcSetEditTime(target, std::floor(mav::Now())); });
  row->addWidget(edit, 1);
  row->addWidget(now);
  row->addWidget(today);
  return box;
}

}  // namespace

void mavArcSetEditTime(QDateTimeEdit* edit, mav::TDateTime value) {
  // The edit holds any value to its maximum, so the limit is opened to the end of the year 9999
  // before the value is set. In the other order a later time could be cut.
  edit->setMaximumDateTime(QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999)));
  edit->setDateTime(mav::ToQDateTime(value));
}

mav::TDateTime mavArcEditTime(const QDateTimeEdit* edit) { return mav::FromQDateTime(edit->dateTime()); }

// ---------------------------------------------------------------------------------------------

TfrmSelectedRead::TfrmSelectedRead(mav::TDateTime& begin, mav::TDateTime earliest, mav::TDateTime& end,
                                   QWidget* parent)
    : QDialog(parent), begin_(begin), earliest_(earliest), end_(end) {
  setObjectName("frmSelectedRead");
  setWindowTitle("Выборочное вычитывание");
  // Closing leaves the object alive; its lifetime stays with whoever made it.
  setAttribute(Qt::WA_DeleteOnClose, false);
  auto* group = new QGroupBox("Вычитать данные из выбранных серверов/архивов", this);
  auto* grid = new QGridLayout(group);
  // Both radio buttons have the group box as parent, which makes them exclusive without a
  // QButtonGroup.
  rbBeginToEnd = new QRadioButton("cначала до конца", group);
  rbDateTimePeriod = new QRadioButton("с", group);
  QWidget* beginBox = EditWithButtons(group, cbBeginDate);
  lblTo = new QLabel("по", group);
  QWidget* endBox = EditWithButtons(group, cbEndDate);
  grid->addWidget(rbBeginToEnd, 0, 0, 1, 2);
  grid->addWidget(rbDateTimePeriod, 1, 0);
  grid->addWidget(beginBox, 1, 1);
  grid->addWidget(lblTo, 2, 0, Qt::AlignRight);
  grid->addWidget(endBox, 2, 1);
  auto* buttons = new QDialogButtonBox(this);
  btnOk = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  btnCancel = buttons->addButton("Отмена", QDialogButtonBox::RejectRole);
  btnOk->setDefault(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addWidget(buttons);
  connect(btnOk, &QPushButton::clicked, this, &TfrmSelectedRead::OkClicked);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(rbBeginToEnd, &QRadioButton::toggled, this, [this] { UpdateEnabling(); });
  connect(rbDateTimePeriod, &QRadioButton::toggled, this, [this] { UpdateEnabling(); });

  mavArcSetEditTime(cbBeginDate, earliest_);
  // The end of today.
  end_ = std::floor(mav::Now()) + (mav::MSecsPerDay - 1) / static_cast<double>(mav::MSecsPerDay);
  // The last millisecond of today: 86399999/86400000 of a day is 23:59:59.999.
  mavArcSetEditTime(cbEndDate, end_);
  rbBeginToEnd->setChecked(true);
  UpdateEnabling();
}

void TfrmSelectedRead::UpdateEnabling() {
  const bool period = rbDateTimePeriod->isChecked();
  // Disabling the parent box takes the edit and its "now" and "today" buttons with it.
  cbBeginDate->parentWidget()->setEnabled(period);
  lblTo->setEnabled(period);
  cbEndDate->parentWidget()->setEnabled(period);
}

void TfrmSelectedRead::OkClicked() {
  // The choice is kept in locals until both checks have passed, so a refusal does not change
  // begin_ or end_ here.
  mav::TDateTime begin, end;
  if (rbDateTimePeriod->isChecked()) {
    begin = mavArcEditTime(cbBeginDate);
    end = mavArcEditTime(cbEndDate);
    // Only a begin later than the end is refused; equal times pass.
    if (mav::CompareDateTime(begin, end) > 0) {
      ErrorBox(this, "Временной диапазон задан неверно", true);
      cbBeginDate->setFocus();
      return;
    }
  } else {
    // The full range ignores both edits: it starts at the exact earliest time and runs to the
    // mavArcMaxDateTime limit, not to the end of today shown in the disabled edit.
    begin = earliest_;
    end = mavArcMaxDateTime;
  }
  // The earliest time is cut to whole seconds because the edit cannot show less. With an earliest
  // time of 10:00:00.700 a begin of 10:00:00 passes and 09:59:59 is refused; without the cut the
  // dialog's own preset could be turned down.
  if (mav::CompareDateTime(begin, WholeSeconds(earliest_)) < 0) {
    ErrorBox(this,
             "Начало временного диапазона за пределами актуальности данных для выбранного архива/архивов.\n"
             "Начало временного диапазона должно быть не ранее " + RangeTime(earliest_),
             false);
    // Selecting the period enables the edit, which must happen before it can take the focus.
    rbDateTimePeriod->setChecked(true);
    mavArcSetEditTime(cbBeginDate, earliest_);
    cbBeginDate->setFocus();
    return;
  }
  begin_ = begin;
  end_ = end;
  accept();
}

// ---------------------------------------------------------------------------------------------

TfrmSetQueryDateTime::TfrmSetQueryDateTime(mav::TDateTime& queryTime, mav::TDateTime earliest, QWidget* parent)
    : QDialog(parent), queryTime_(queryTime) {
  setObjectName("frmSetQueryDateTime");
  setWindowTitle("Изменение времени запрашиваемых данных");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Для выбранных архивов будет установлено\nвремя запрашиваемых данных", this));
  layout->addWidget(EditWithButtons(this, cbQueryDate));
  auto* buttons = new QDialogButtonBox(this);
  btnOk = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  btnCancel = buttons->addButton("Отмена", QDialogButtonBox::RejectRole);
  btnOk->setDefault(true);
  layout->addWidget(buttons);
  connect(btnOk, &QPushButton::clicked, this, &TfrmSetQueryDateTime::OkClicked);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  // The converted time replaces the argument from here on: the preset, the check in OkClicked and
  // the error text all use it, so they agree with each other.
  earliest_ = DateTimeToShiftDateTime(earliest, tpNone, true);
  mavArcSetEditTime(cbQueryDate, earliest_);
}

void TfrmSetQueryDateTime::OkClicked() {
  queryTime_ = mavArcEditTime(cbQueryDate);
  // The same whole-second comparison as in the range dialog; a time equal to the earliest is
  // accepted.
  if (mav::CompareDateTime(WholeSeconds(earliest_), queryTime_) > 0) {
    ErrorBox(this,
             "Время запрашиваемых данных за пределами актуальности для выбранного архива/архивов.\n"
             "Время запрашиваемых данных должно быть не ранее " + RangeTime(earliest_),
             false);
    // The refused time is replaced by the earliest allowed one, so pressing OK again without a
    // change passes.
    mavArcSetEditTime(cbQueryDate, earliest_);
    cbQueryDate->setFocus();
    return;
  }
  accept();
}

}  // namespace mavArc
