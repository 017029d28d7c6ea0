/*
 * Lets the user choose the time interval of a view, with one group box for the main storage and
 * one for a reserve storage. Both use date edits whose popup calendar shows in bold the days that
 * have data, and both report changes to their owner through IntervalModified. Setting a date from
 * code fires the same handlers as typing it, so the order of the setters matters. The reserve
 * frame therefore brackets its changes with Lock and Unlock: the handlers keep both dates within
 * one day, month or year, and the last Unlock passes the result to the storage and reopens it if
 * something changed.
 */
#include "interval_frames.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QTextCharFormat>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "catalogue/aliases.h"
#include "platform/clock.h"
#include "platform/datetime_qt.h"
#include "platform/exceptions.h"
#include "storage/config_storage.h"
#include "storage/ib_storage.h"
#include "widgets/russian_calendar.h"

namespace mavArc {
namespace {

// Dates are counted in days, so a second is 1/86400. Midnight of the next day minus this gives
// 23:59:59.
constexpr double kOneSecond = 1.0 / mav::SecsPerDay;
// The last millisecond of a day.
constexpr double kEndOfDay = 1.0 - mav::OneMillisecond;

const char kFrameCaption[] = "Временной интервал просмотра";
const char kMediatorError[] = "Ошибка создания хранилища-посредника";

// Midnight at the start of the current day.
mav::TDateTime Today() { return mav::DateOf(mav::Now()); }

// The time of day is dropped as well: 17.05.2024 14:30 gives 01.05.2024 00:00.
mav::TDateTime FirstOfMonth(mav::TDateTime Value) {
  int y, m, d;
  mav::DecodeDate(Value, y, m, d);
  return mav::EncodeDate(y, m, 1);
}

mav::TDateTime FirstOfYear(mav::TDateTime Value) {
  int y, m, d;
  mav::DecodeDate(Value, y, m, d);
  return mav::EncodeDate(y, 1, 1);
}

int YearOf(mav::TDateTime Value) {
  int y, m, d;
  mav::DecodeDate(Value, y, m, d);
  return y;
}

int MonthOf(mav::TDateTime Value) {
  int y, m, d;
  mav::DecodeDate(Value, y, m, d);
  return m;
}

QToolButton* Button(QWidget* parent, const QString& Text, const QString& Hint) {
  auto* button = new QToolButton(parent);
  button->setText(Text);
  button->setToolTip(Hint);
  return button;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Calendar

TmavDataCalendar::TmavDataCalendar(QWidget* parent) : QCalendarWidget(parent) {
  mav::MakeCalendarRussian(this);
  setGridVisible(false);
  // Covers turning to another month; the page first seen is covered by showEvent.
  connect(this, &QCalendarWidget::currentPageChanged, this, [this] { UpdateBoldDays(); });
}

// Asks HasData once for every day of the month shown, 29 times for February 2024, so a slow answer
// delays the calendar.
void TmavDataCalendar::UpdateBoldDays() {
  // A null date makes Qt drop the formats of all dates, which clears the bold days of the page
  // shown before.
  setDateTextFormat(QDate(), QTextCharFormat());
  if (!HasData) return;
  const QDate first(yearShown(), monthShown(), 1);
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  // Ends on the first day of the next month, so month lengths need no table.
  for (QDate day = first; day.month() == first.month(); day = day.addDays(1))
    if (HasData(day)) setDateTextFormat(day, bold);
}

void TmavDataCalendar::showEvent(QShowEvent* event) {
  // The data may have changed since the page was last shown.
  UpdateBoldDays();
  QCalendarWidget::showEvent(event);
}

// Used by both frames. The calendar keeps the Owner pointer, so the owner has to outlive the edit.
QDateTimeEdit* MakeDateEdit(QWidget* parent, TIntervalFrameOwner* Owner) {
  auto* edit = new QDateTimeEdit(parent);
  edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
  // Has to come before setCalendarWidget, which Qt accepts only with the popup switched on.
  edit->setCalendarPopup(true);
  auto* calendar = new TmavDataCalendar(edit);
  // Storage, kinds and period are asked from the owner for each day, so the marks follow the
  // current settings without being told of a change.
  calendar->HasData = [Owner](QDate day) {
    TmavArcIBStorage* storage = Owner->GetStorage();
    if (!storage || !storage->getConnected()) return false;
    // A failed query just leaves the day unmarked. This runs inside Qt event handling, which an
    // exception must not leave.
    try {
      return storage->IsHasStorageDataOverDate(mav::EncodeDate(day.year(), day.month(), day.day()),
                                               Owner->GetShownKinds(), Owner->GetTypePeriod(), Owner->GetPeriod());
    } catch (...) {
      return false;
    }
  };
  edit->setCalendarWidget(calendar);
  return edit;
}

mav::TDateTime EditDate(const QDateTimeEdit* Edit) { return mav::FromQDateTime(Edit->dateTime()); }

// Qt emits dateTimeChanged if the value differs from the old one, so this can run BeginChanged or
// EndChanged before it returns.
void SetEditDate(QDateTimeEdit* Edit, mav::TDateTime Value) { Edit->setDateTime(mav::ToQDateTime(Value)); }

// ---------------------------------------------------------------------------------------------
// Main storage

TfrViewOverPeriodDate::TfrViewOverPeriodDate(TIntervalFrameOwner* Owner, QWidget* parent)
    : QGroupBox(QString::fromUtf8(kFrameCaption), parent), Owner(Owner) {
  setObjectName(QStringLiteral("frViewOverPeriodDate"));
  auto* grid = new QGridLayout(this);
  rbRange = new QRadioButton(QStringLiteral("За период с"), this);
  rbLast = new QRadioButton(QStringLiteral("За последний(ие)"), this);
  rbMonth = new QRadioButton(QStringLiteral("За указанный месяц :"), this);
  rbRange->setChecked(true);
  cbBeginDate = MakeDateEdit(this, Owner);
  cbEndDate = MakeDateEdit(this, Owner);
  lTo = new QLabel(QStringLiteral("по"), this);
  btnToday = Button(this, QStringLiteral("Сегодня"), QStringLiteral("За сегодня"));
  btnPrevDay = Button(this, QStringLiteral("<"), QStringLiteral("На день назад"));
  seCountLastPeriod = new QSpinBox(this);
  seCountLastPeriod->setRange(1, 1000000);
  cbTypeLastPeriod = new QComboBox(this);
  cbTypeLastPeriod->addItems({QStringLiteral("секунд(ы)"), QStringLiteral("минут(у)"), QStringLiteral("час(а)"),
                              QStringLiteral("дня(ей)"), QStringLiteral("месяц(а)"), QStringLiteral("квартал(а)"),
                              QStringLiteral("год(а)")});
  cbMonth = new QComboBox(this);
  cbMonth->addItems({QStringLiteral("Январь"), QStringLiteral("Февраль"), QStringLiteral("Март"),
                     QStringLiteral("Апрель"), QStringLiteral("Май"), QStringLiteral("Июнь"), QStringLiteral("Июль"),
                     QStringLiteral("Август"), QStringLiteral("Сентябрь"), QStringLiteral("Октябрь"),
                     QStringLiteral("Ноябрь"), QStringLiteral("Декабрь")});
  edtYear = new QSpinBox(this);
  edtYear->setRange(2000, 9999);
  lYear = new QLabel(QStringLiteral("года"), this);

  grid->addWidget(rbRange, 0, 0);
  auto* range = new QHBoxLayout();
  range->addWidget(cbBeginDate);
  range->addWidget(lTo);
  range->addWidget(cbEndDate);
  range->addWidget(btnPrevDay);
  range->addWidget(btnToday);
  grid->addLayout(range, 0, 1);
  grid->addWidget(rbLast, 1, 0);
  auto* last = new QHBoxLayout();
  last->addWidget(seCountLastPeriod);
  last->addWidget(cbTypeLastPeriod);
  last->addStretch();
  grid->addLayout(last, 1, 1);
  grid->addWidget(rbMonth, 2, 0);
  auto* month = new QHBoxLayout();
  month->addWidget(cbMonth);
  month->addWidget(edtYear);
  month->addWidget(lYear);
  month->addStretch();
  grid->addLayout(month, 2, 1);

  // The first interval is today from 00:00:00 to 23:59:59. The values are set before the signals
  // are connected, so the handlers do not run for them.
  const mav::TDateTime today = Today();
  SetEditDate(cbBeginDate, today);
  SetEditDate(cbEndDate, today + 1 - kOneSecond);
  cbTypeLastPeriod->setCurrentIndex(0);
  // List positions start at 0: May, month 5, is entry 4.
  cbMonth->setCurrentIndex(MonthOf(today) - 1);
  edtYear->setValue(YearOf(today));
  // rbRange is checked already, so this goes straight to enabling its controls. It also calls
  // IntervalModified, which the owner has to bear while this frame is still being constructed.
  SelectKind(1);

  // Switching fires toggled for the button going off as well; the test keeps that one out.
  connect(rbRange, &QRadioButton::toggled, this, [this](bool on) { if (on) SelectKind(1); });
  connect(rbLast, &QRadioButton::toggled, this, [this](bool on) { if (on) SelectKind(2); });
  connect(rbMonth, &QRadioButton::toggled, this, [this](bool on) { if (on) SelectKind(3); });
  connect(cbBeginDate, &QDateTimeEdit::dateTimeChanged, this, [this] { BeginChanged(); });
  connect(cbEndDate, &QDateTimeEdit::dateTimeChanged, this, [this] { EndChanged(); });
  connect(btnToday, &QToolButton::clicked, this, [this] { btnTodayClick(); });
  connect(btnPrevDay, &QToolButton::clicked, this, [this] { btnPrevDayClick(); });
  // Written as this->Owner because the constructor's parameter hides the member.
  const auto modified = [this] { this->Owner->IntervalModified(); };
  connect(seCountLastPeriod, &QSpinBox::valueChanged, this, modified);
  connect(cbTypeLastPeriod, &QComboBox::currentIndexChanged, this, modified);
  connect(cbMonth, &QComboBox::currentIndexChanged, this, modified);
  connect(edtYear, &QSpinBox::valueChanged, this, modified);
}

// The numbers are the tags SelectKind takes: 1 for the range, 2 for the last periods, 3 for the
// month.
int TfrViewOverPeriodDate::Kind() const { return rbLast->isChecked() ? 2 : rbMonth->isChecked() ? 3 : 1; }

// Takes 1, 2 or 3. If the button is not checked yet, setChecked fires its handler, which calls
// this method again; that inner call does the enabling and the one IntervalModified, and the outer
// call returns.
void TfrViewOverPeriodDate::SelectKind(int Tag) {
  QRadioButton* button = Tag == 2 ? rbLast : Tag == 3 ? rbMonth : rbRange;
  if (!button->isChecked()) {
    button->setChecked(true);  // the toggle handler comes back here
    return;
  }
  // Everything is disabled first, then the controls of the chosen kind are enabled. Disabled
  // controls keep their values for a later switch back.
  for (QWidget* w : std::initializer_list<QWidget*>{cbBeginDate, cbEndDate, lTo, btnToday, btnPrevDay,
                                                    seCountLastPeriod, cbTypeLastPeriod, cbMonth, edtYear, lYear})
    w->setEnabled(false);
  if (Tag == 1)
    for (QWidget* w : std::initializer_list<QWidget*>{cbBeginDate, cbEndDate, lTo, btnToday, btnPrevDay})
      w->setEnabled(true);
  else if (Tag == 2)
    for (QWidget* w : std::initializer_list<QWidget*>{seCountLastPeriod, cbTypeLastPeriod}) w->setEnabled(true);
  else
    for (QWidget* w : std::initializer_list<QWidget*>{cbMonth, edtYear, lYear}) w->setEnabled(true);
  Owner->IntervalModified();
}

// The two edits as they stand, whatever Kind gives: the count, unit, month and year do not flow
// into them.
mav::TDateTime TfrViewOverPeriodDate::BeginDate() const { return EditDate(cbBeginDate); }
mav::TDateTime TfrViewOverPeriodDate::EndDate() const { return EditDate(cbEndDate); }
void TfrViewOverPeriodDate::SetBeginDate(mav::TDateTime Value) { SetEditDate(cbBeginDate, Value); }
void TfrViewOverPeriodDate::SetEndDate(mav::TDateTime Value) { SetEditDate(cbEndDate, Value); }

// Keeps begin from passing end. With the end at 10.05 23:59:59, a begin of 12.05 08:00 moves the
// end to the last millisecond of 12.05. That runs EndChanged, which finds the order right and
// stops there, so the owner hears of one edit twice.
void TfrViewOverPeriodDate::BeginChanged() {
  const mav::TDateTime begin = BeginDate();
  if (begin > EndDate()) SetEndDate(mav::DateOf(begin) + kEndOfDay);
  Owner->IntervalModified();
}

// The mirror case: with begin on 10.05, an end of 08.05 14:00 moves begin to 08.05 00:00.
void TfrViewOverPeriodDate::EndChanged() {
  const mav::TDateTime end = EndDate();
  if (end < BeginDate()) SetBeginDate(mav::DateOf(end));
  Owner->IntervalModified();
}

void TfrViewOverPeriodDate::btnPrevDayClick() {
  // Begin goes first. For the single day 10.05, moving the end first would put it before begin,
  // EndChanged would pull begin to 09.05, and the step here would then land on 08.05.
  SetBeginDate(BeginDate() - 1);
  SetEndDate(EndDate() - 1);
}

void TfrViewOverPeriodDate::btnTodayClick() {
  const mav::TDateTime today = Today();
  // The end first: a begin after the old end would move it.
  SetEndDate(today + 1 - kOneSecond);
  // If the old begin lay after today, EndChanged has already pulled it here and nothing more
  // changes.
  SetBeginDate(today);
}

// ---------------------------------------------------------------------------------------------
// Reserve storage

TfrViewOverDate::TfrViewOverDate(TIntervalFrameOwner* Owner, QWidget* parent)
    : QGroupBox(QString::fromUtf8(kFrameCaption), parent), Owner(Owner) {
  setObjectName(QStringLiteral("frViewOverDate"));
  // Comes first because it can throw. MediatorStorage is set after its last throw, so a failed
  // construction leaves no mediator behind.
  InitStorageMediator();
  auto* layout = new QVBoxLayout(this);
  auto* periods = new QGroupBox(QStringLiteral("Период резервирования"), this);
  auto* periodsLayout = new QHBoxLayout(periods);
  rgPeriod = new QButtonGroup(this);
  int id = 0;
  // The ids 0, 1 and 2 stand for day, month and year. PeriodIndex returns them and
  // ApplyReservePeriod turns them into the storage's period type, so the order is fixed.
  for (const char* caption : {"Сутки", "Месяц", "Год"}) {
    auto* button = new QRadioButton(QString::fromUtf8(caption), periods);
    rgPeriod->addButton(button, id++);
    periodsLayout->addWidget(button);
  }
  rgPeriod->button(0)->setChecked(true);
  layout->addWidget(periods);
  auto* dates = new QHBoxLayout();
  cbBeginDate = MakeDateEdit(this, Owner);
  cbEndDate = MakeDateEdit(this, Owner);
  btnToday = Button(this, QStringLiteral("Вчера"), QStringLiteral("За вчера"));
  btnPrevDay = Button(this, QStringLiteral("<"), QStringLiteral("На день назад"));
  dates->addWidget(new QLabel(QStringLiteral("С"), this));
  dates->addWidget(cbBeginDate);
  dates->addWidget(new QLabel(QStringLiteral("по"), this));
  dates->addWidget(cbEndDate);
  dates->addWidget(btnPrevDay);
  dates->addWidget(btnToday);
  layout->addLayout(dates);

  // The dates of the first period, without applying them yet.
  Lock();
  PeriodChanged();
  // Set by hand, since Unlock would reach zero here and run ApplyReservePeriod, which can reopen
  // the storage.
  LockCount = 0;

  connect(rgPeriod, &QButtonGroup::idToggled, this, [this](int, bool on) {
    if (on) PeriodChanged();
  });
  connect(cbBeginDate, &QDateTimeEdit::dateTimeChanged, this, [this] { BeginChanged(); });
  connect(cbEndDate, &QDateTimeEdit::dateTimeChanged, this, [this] { EndChanged(); });
  connect(btnToday, &QToolButton::clicked, this, [this] { btnTodayClick(); });
  connect(btnPrevDay, &QToolButton::clicked, this, [this] { btnPrevDayClick(); });
}

// Drops and frees the mediator if it is a storage of its own; the view's storage is left alone.
// The unique_ptr frees it even if the drop throws, and the catch keeps the exception from leaving
// the destructor.
TfrViewOverDate::~TfrViewOverDate() {
  if (OwnsMediator && MediatorStorage) {
    std::unique_ptr<TmavArcIBStorage> held(MediatorStorage);
    try {
      if (held->getConnected()) held->DropStorage();
    } catch (...) {
      // The storage has logged a failed drop.
    }
  }
}

// Finds the reserve path and computer, then gets the mediator for that computer. A storage without
// an alias supplies both itself; with an alias they come from the configuration of the alias's
// main storage. Without a storage nothing is set up.
void TfrViewOverDate::InitStorageMediator() {
  TmavArcIBStorage* storage = Owner->GetStorage();
  if (!storage) return;
  if (storage->getAliasName().empty()) {
    RsrvPath = storage->getDatabaseNamePath();
    RsrvComputerName = storage->getComputerName();
  } else {
    // A connection of its own to the main storage of the alias, freed on every path.
    auto main = std::make_unique<TmavArcIBStorage>();
    main->IsThrowError = false;
    try {
      main->setAliasName(storage->getAliasName());
      if (main->Open() && main->getConnected()) {
        if (TmavArcAlias* alias = main->getAlias()) {
          TmavArcConfigStorage* config = main->getConfigStorage();
          RsrvPath = config->getRsrvPathStorage();
          RsrvComputerName = config->getRsrvComputerName();
          // A configuration that names no computer means the one of the alias.
          if (RsrvComputerName.empty()) RsrvComputerName = alias->getComputerName();
        }
      }
    } catch (...) {
      // The storage has logged why; the mediator is sought with what is known.
    }
  }
  TmavArcIBStorage* mediator = nullptr;
  try {
    mediator = storage->GetStorageMediator(RsrvComputerName);
  } catch (...) {
    mediator = nullptr;
  }
  // Past this point the mediator is not null.
  if (!mediator) throw mav::Exception(kMediatorError);
  MediatorStorage = mediator;
  // GetStorageMediator may hand back the storage it was called on; that one belongs to the view
  // and must not be dropped with this frame.
  OwnsMediator = mediator != storage;
}

// Qt gives -1 when no button is checked; that counts as 0, the day.
int TfrViewOverDate::PeriodIndex() const { return std::max(0, rgPeriod->checkedId()); }

// An index without a button is ignored. A real change fires idToggled and so runs PeriodChanged.
void TfrViewOverDate::SetPeriodIndex(int Index) {
  if (QAbstractButton* button = rgPeriod->button(Index)) button->setChecked(true);
}

mav::TDateTime TfrViewOverDate::BeginDate() const { return EditDate(cbBeginDate); }
mav::TDateTime TfrViewOverDate::EndDate() const { return EditDate(cbEndDate); }
void TfrViewOverDate::SetBeginDate(mav::TDateTime Value) { SetEditDate(cbBeginDate, Value); }
void TfrViewOverDate::SetEndDate(mav::TDateTime Value) { SetEditDate(cbEndDate, Value); }

// Locks nest, and the last Unlock applies. In PeriodChanged the count is 1, a handler fired by a
// setter takes it to 2 and back to 1, and the final Unlock reaches 0, so several date changes cost
// at most one reopening. An Unlock without a lock does nothing.
void TfrViewOverDate::Unlock() {
  if (LockCount > 0 && --LockCount == 0) ApplyReservePeriod();
}

// Sets the dates to the whole day, month or year that holds yesterday. On 01.06.2024 yesterday is
// 31.05, so the month is May.
void TfrViewOverDate::PeriodChanged() {
  const mav::TDateTime yesterday = Today() - 1;
  Lock();
  switch (PeriodIndex()) {
    case 0:
      SetEndDate(yesterday + kEndOfDay);
      SetBeginDate(yesterday);
      btnPrevDay->setToolTip(QStringLiteral("На день назад"));
      btnToday->setToolTip(QStringLiteral("За вчера"));
      break;
    case 1: {
      const mav::TDateTime first = FirstOfMonth(yesterday);
      // From 01.05 a month on is 01.06, a day back is 31.05, and kEndOfDay takes it to
      // 23:59:59.999.
      SetEndDate(mav::IncMonth(first, 1) - 1 + kEndOfDay);
      SetBeginDate(first);
      btnPrevDay->setToolTip(QStringLiteral("На месяц назад"));
      btnToday->setToolTip(QStringLiteral("За текущий месяц"));
      break;
    }
    default: {
      const mav::TDateTime first = FirstOfYear(yesterday);
      SetEndDate(mav::EncodeDate(YearOf(yesterday), 12, 31) + kEndOfDay);
      SetBeginDate(first);
      btnPrevDay->setToolTip(QStringLiteral("На год назад"));
      btnToday->setToolTip(QStringLiteral("За текущий год"));
      break;
    }
  }
  Unlock();
}

void TfrViewOverDate::BeginChanged() {
  const mav::TDateTime begin = BeginDate(), end = EndDate();
  Lock();
  switch (PeriodIndex()) {
    case 0:
      if (mav::DateOf(begin) != mav::DateOf(end)) SetEndDate(mav::DateOf(begin) + 1 - kOneSecond);
      break;
    case 1:
      // The year is compared too, since May 2023 and May 2024 have the same month number.
      if (MonthOf(begin) != MonthOf(end) || YearOf(begin) != YearOf(end))
        SetEndDate(mav::IncMonth(FirstOfMonth(begin), 1) - kOneSecond);
      break;
    default:
      if (YearOf(begin) != YearOf(end)) SetEndDate(mav::IncMonth(FirstOfYear(begin), 12) - kOneSecond);
      break;
  }
  Unlock();
}

// The counterpart moves begin to the start of the end's period: with the year chosen, an end of
// 10.03.2023 and a begin in 2024 give 01.01.2023.
void TfrViewOverDate::EndChanged() {
  const mav::TDateTime begin = BeginDate(), end = EndDate();
  Lock();
  switch (PeriodIndex()) {
    case 0:
      if (mav::DateOf(begin) != mav::DateOf(end)) SetBeginDate(mav::DateOf(end));
      break;
    case 1:
      if (MonthOf(begin) != MonthOf(end) || YearOf(begin) != YearOf(end)) SetBeginDate(FirstOfMonth(end));
      break;
    default:
      if (YearOf(begin) != YearOf(end)) SetBeginDate(FirstOfYear(end));
      break;
  }
  Unlock();
}

// Counts from yesterday like PeriodChanged: with the year chosen, a click on 01.01.2025 gives the
// whole of 2024. A click while a change is in progress is ignored.
void TfrViewOverDate::btnTodayClick() {
  if (IsLocked()) return;
  const mav::TDateTime yesterday = Today() - 1;
  Lock();
  mav::TDateTime begin;
  mav::TDateTime end;
  switch (PeriodIndex()) {
    case 0:
      begin = yesterday;
      end = begin + 1 - kOneSecond;
      break;
    case 1:
      begin = FirstOfMonth(yesterday);
      end = mav::IncMonth(begin, 1) - kOneSecond;
      break;
    default:
      begin = FirstOfYear(yesterday);
      end = mav::IncMonth(begin, 12) - kOneSecond;
      break;
  }
  SetBeginDate(begin);
  SetEndDate(end);
  Unlock();
}

// Sets begin alone and relies on BeginChanged to bring the end along. With the month chosen, a
// begin of 15.05.2024 becomes 01.04.2024 and the end 30.04.2024 23:59:59. The day step keeps the
// time of begin.
void TfrViewOverDate::btnPrevDayClick() {
  if (IsLocked()) return;
  Lock();
  const mav::TDateTime begin = BeginDate();
  switch (PeriodIndex()) {
    case 0:
      SetBeginDate(begin - 1);
      break;
    case 1:
      SetBeginDate(mav::IncMonth(FirstOfMonth(begin), -1));
      break;
    default:
      SetBeginDate(mav::EncodeDate(YearOf(begin) - 1, 1, 1));
      break;
  }
  Unlock();
}

// Hands the dates and period type to the storage and reopens it, but not while a lock is held.
void TfrViewOverDate::ApplyReservePeriod() {
  if (LockCount != 0) return;
  if (TmavArcIBStorage* storage = Owner->GetStorage()) {
    const mav::TDateTime begin = BeginDate(), end = EndDate();
    // Button ids start at 0 and the enum values used here at 1: the month, id 1, becomes 2.
    const auto type = static_cast<TmavArcEnumTypePeriodRsrv>(PeriodIndex() + 1);
    // Reopening is skipped if both dates and the type are what the storage has already.
    if (!mav::SameDateTime(storage->RsrvBeginDate, begin) || !mav::SameDateTime(storage->RsrvEndDate, end) ||
        storage->RsrvTypePeriod != type) {
      storage->setRsrvBeginDate(begin);
      storage->setRsrvEndDate(end);
      storage->setRsrvTypePeriod(type);
      // Counts attempts, so a failed opening is included.
      ++ReopenCount;
      try {
        storage->Open();
      } catch (...) {
        // Reported below as not connected; the storage has logged why.
      }
      // The connection state is what tells the owner of success, whether Open returned or threw.
      Owner->ReserveReopened(storage->getConnected());
    }
  }
  // Reached with an unchanged period and without a storage too, so the owner hears of each pass.
  Owner->IntervalModified();
}

}  // namespace mavArc
