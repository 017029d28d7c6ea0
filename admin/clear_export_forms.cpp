/*
 * Lets the user pick a time range, archives and parameters, then clears that data from a storage
 * or exports it to another one. The base form builds the common controls, fills the lists from the
 * storage's books and holds off their reloading while it lives, because the lists keep pointers
 * into them. Each derived form adds its own date fields and OK handler. Clearing runs in one
 * transaction over the chosen archives; exporting first connects a second storage and checks that
 * it is not the source. Two functions convert between Qt dates and day-count times.
 */
#include "admin/clear_export_forms.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cmath>
#include <vector>

#include "admin/select_pickers.h"
#include "admin/user_dialogs.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/aliases.h"
#include "catalogue/table_book.h"
#include "db/database.h"
#include "db/query.h"
#include "db/transaction.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/text_compare.h"
#include "storage/arc_common.h"
#include "storage/config_storage.h"
#include "storage/ib_storage.h"
#include "widgets/russian_calendar.h"

namespace mavArc {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Day 0 of TDateTime, which counts days as a double with the time of day as the fraction: 1
// January 1900 is 2.0.
const QDate kZeroDate(1899, 12, 30);

// Dropping the fraction leaves midnight of the current day.
mav::TDateTime Today() { return std::floor(mav::Now()); }

// The database file and creation time the server reports for the storage's attachment.
std::pair<std::string, double> DatabaseIdentity(TmavArcIBStorage* Storage) {
  // Reads in a short transaction of its own, so the storage must be connected. The inner block
  // ends the query before the commit. If no row comes back the result is an empty name and 0, and
  // two such results compare equal.
  mav::db::Transaction tr(*Storage->GetIBDatabase());
  tr.Start(trpRead);
  std::pair<std::string, double> identity;
  {
    mav::db::Query query(tr);
    query.ExecQuery("SELECT MON$DATABASE_NAME, MON$CREATION_DATE FROM MON$DATABASE");
    if (query.Fetch()) identity = {query.Fields(0).AsString(), query.Fields(1).AsDateTime()};
    query.Close();
  }
  tr.Commit();
  return identity;
}

}  // namespace

// Whole days since the zero date plus the share of the day in milliseconds: 1 January 1900 18:00
// gives 2 + 64800000 / 86400000 = 2.75.
mav::TDateTime mavArcQDateTimeToDateTime(const QDateTime& Value) {
  return kZeroDate.daysTo(Value.date()) + Value.time().msecsSinceStartOfDay() / 86400000.0;
}

// Splits with floor, so times before the zero date work as well: -0.25 becomes day -1 and 0.75 of
// a day, 29 December 1899 18:00, which the function above turns back into -0.25.
QDateTime mavArcDateTimeToQDateTime(mav::TDateTime Value) {
  const double days = std::floor(Value);
  const int msecs = static_cast<int>(std::llround((Value - days) * 86400000.0));
  // Rounding can yield a full 86400000 ms, which QTime cannot hold; adding to midnight carries it
  // into the next day.
  return QDateTime(kZeroDate.addDays(static_cast<qint64>(days)), QTime(0, 0)).addMSecs(msecs);
}

TmavArcDataRangeForm::TmavArcDataRangeForm(TmavArcIBStorage* Storage_, const QString& FirstRadio,
                                           const QString& Impossible, bool& Ok, QWidget* parent)
    : TmavArcDialog(parent), Storage(Storage_) {
  if (!Storage) throw mav::Exception("Storage не должно быть NULL");
  auto* layout = new QVBoxLayout(this);
  // Left empty here for a derived form to fill; it stands above the time group.
  TopPanel = new QWidget;
  layout->addWidget(TopPanel);

  auto* time = new QGroupBox(QStringLiteral("По времени"));
  auto* timeLayout = new QVBoxLayout(time);
  rbDateAll = new QRadioButton(FirstRadio);
  rbDateAll->setChecked(true);
  cbDateCustom = new QRadioButton(QStringLiteral("С"));
  timeLayout->addWidget(rbDateAll);
  // Derived forms append their own date fields to this row, after the radio button, since one
  // works in days and the other in seconds.
  DateSlot = new QHBoxLayout;
  DateSlot->addWidget(cbDateCustom);
  timeLayout->addLayout(DateSlot);
  layout->addWidget(time);

  auto* arcs = new QGroupBox(QStringLiteral("По архивам"));
  auto* arcLayout = new QHBoxLayout(arcs);
  cbAllArc = new QRadioButton(QStringLiteral("По всем архивам"));
  cbAllArc->setChecked(true);
  cbCustomArc = new QRadioButton(QStringLiteral("Выбрать из списка"));
  btnSelectArc = new QPushButton(QStringLiteral("Архивы..."));
  btnSelectArc->setEnabled(false);
  arcLayout->addWidget(cbAllArc);
  arcLayout->addWidget(cbCustomArc);
  arcLayout->addWidget(btnSelectArc);
  layout->addWidget(arcs);

  auto* pars = new QGroupBox(QStringLiteral("По параметрам"));
  auto* parLayout = new QHBoxLayout(pars);
  cbAllPar = new QRadioButton(QStringLiteral("По всем параметрам"));
  cbAllPar->setChecked(true);
  cbCustomPar = new QRadioButton(QStringLiteral("Выбрать из списка"));
  btnSelectPar = new QPushButton(QStringLiteral("Параметры..."));
  btnSelectPar->setEnabled(false);
  parLayout->addWidget(cbAllPar);
  parLayout->addWidget(cbCustomPar);
  parLayout->addWidget(btnSelectPar);
  layout->addWidget(pars);

  btnOK = new QPushButton(QStringLiteral("OK"));
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Отмена"));
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(btnOK);
  bottom->addWidget(btnCancel);
  layout->addLayout(bottom);
  // The window keeps following its size hint, so it grows to fit the widgets that derived
  // constructors add after this one.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // toggled fires for switching on and off, so one connection serves both. The archive and
  // parameter buttons use clicked, which setChecked does not emit: the handlers below can correct
  // a radio button without starting a refill that would empty the selection.
  connect(cbDateCustom, &QRadioButton::toggled, this, [this](bool on) { EnableDates(on); });
  connect(cbAllArc, &QRadioButton::clicked, this, [this] { cbAllArcClick(); });
  connect(cbCustomArc, &QRadioButton::clicked, this, [this] { cbCustomArcClick(); });
  connect(btnSelectArc, &QPushButton::clicked, this, [this] { btnSelectArcClick(); });
  connect(cbAllPar, &QRadioButton::clicked, this, [this] { cbAllParClick(); });
  connect(cbCustomPar, &QRadioButton::clicked, this, [this] { cbCustomParClick(); });
  connect(btnSelectPar, &QPushButton::clicked, this, [this] { btnSelectParClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });

  // The objects in the lists stay valid while the books do not reload.
  Storage->getListPar()->setIsReload(false);
  Storage->getListPeriodicArc()->setIsReload(false);
  Storage->getListNoPeriodicArc()->setIsReload(false);
  // Filled after the reloading is off, because the lists hold the books' own objects.
  FillPars();
  FillArcs();

  // Ok tells the caller whether the form is worth showing; it must be tested after construction.
  // The parameters are checked first, so a storage with neither gives one warning and not two.
  Ok = true;
  if (ListAllPar.getCount() == 0) {
    mavArcShowWarning(this, QStringLiteral("В хранилище не создано ни одного параметра. ") + Impossible);
    Ok = false;
  } else if (ListAllArc.getCount() == 0) {
    mavArcShowWarning(this, QStringLiteral("В хранилище не создано ни одного архива. ") + Impossible);
    Ok = false;
  }
}

// Gives the books back their reloading. An exception must not leave a destructor, so a failure is
// logged.
TmavArcDataRangeForm::~TmavArcDataRangeForm() {
  try {
    Storage->getListPar()->setIsReload(true);
    Storage->getListPeriodicArc()->setIsReload(true);
    Storage->getListNoPeriodicArc()->setIsReload(true);
  } catch (...) {
    mav::log::Caught("Перечитывание справочников хранилища не включено");
  }
}

// Starts over: the full list gets the periodic archives and then the others, and the user's
// selection is emptied. Calling it therefore discards an earlier choice.
void TmavArcDataRangeForm::FillArcs() {
  ListAllArc.Clear();
  ListArc.Clear();
  TmavArcListPeriodicArc* periodic = Storage->getListPeriodicArc();
  for (int i = 0; i < periodic->getCount(); ++i) ListAllArc.Add(periodic->Get(i));
  TmavArcListNoPeriodicArc* noPeriodic = Storage->getListNoPeriodicArc();
  for (int i = 0; i < noPeriodic->getCount(); ++i) ListAllArc.Add(noPeriodic->Get(i));
}

void TmavArcDataRangeForm::FillPars() {
  ListAllPar.Clear();
  ListPar.Clear();
  TmavArcListPar* book = Storage->getListPar();
  for (int i = 0; i < book->getCount(); ++i) ListAllPar.Add(book->Get(i));
}

// Also the first step of cbCustomArcClick, which is why the button's state is read from
// cbCustomArc and not simply set to off.
void TmavArcDataRangeForm::cbAllArcClick() {
  FillArcs();
  btnSelectArc->setEnabled(cbCustomArc->isChecked());
}

// Clicking "choose from list" empties the old selection and opens the picker at once. The focus
// then goes to OK for the next step.
void TmavArcDataRangeForm::cbCustomArcClick() {
  cbAllArcClick();
  btnSelectArcClick();
  btnOK->setFocus();
}

// The picker reports through ok whether it can be shown; if it cannot, the radio buttons stay as
// they are. Its inner scope ends it before the selection is counted.
void TmavArcDataRangeForm::btnSelectArcClick() {
  bool ok = false;
  {
    TfrmSelectArc picker(&ListAllArc, &ListArc, false, ok, this);
    if (ok) picker.ShowModal();
  }
  if (!ok) return;
  (ListArc.getCount() > 0 ? cbCustomArc : cbAllArc)->setChecked(true);
  btnSelectArc->setEnabled(cbCustomArc->isChecked());
}

// Parameters follow the archive pattern with lists of their own, so the two selections do not
// affect each other.
void TmavArcDataRangeForm::cbAllParClick() {
  FillPars();
  btnSelectPar->setEnabled(cbCustomPar->isChecked());
}

void TmavArcDataRangeForm::cbCustomParClick() {
  cbAllParClick();
  btnSelectParClick();
  btnOK->setFocus();
}

void TmavArcDataRangeForm::btnSelectParClick() {
  bool ok = false;
  {
    TfrmSelectPar picker(&ListAllPar, &ListPar, ok, this);
    if (ok) picker.ShowModal();
  }
  // As with archives, an empty selection returns the form to all parameters.
  if (!ok) return;
  (ListPar.getCount() > 0 ? cbCustomPar : cbAllPar)->setChecked(true);
  btnSelectPar->setEnabled(cbCustomPar->isChecked());
}

namespace {

// ClearData takes parameter ids, so they are copied out of the objects once, before the
// transaction starts.
std::vector<int> ParIds(TmavArcListParTemplate* Pars) {
  std::vector<int> ids;
  for (int i = 0; i < Pars->getCount(); ++i) ids.push_back(Pars->Get(i)->Id);
  return ids;
}

}  // namespace

TfrmClearDataForm::TfrmClearDataForm(TmavArcIBStorage* Storage, bool& Ok, QWidget* parent)
    : TmavArcDataRangeForm(Storage, QStringLiteral("В соответствии с временем хранения для архива"),
                           QStringLiteral("Очистка хранилища невозможна"), Ok, parent) {
  setWindowTitle(QStringLiteral("Очистка данных хранилища"));
  // The base form's first radio button under a second name: here it means clearing by each
  // archive's own storage time.
  cbDateFromArcBook = rbDateAll;
  cbBeginDate = new QDateEdit;
  cbEndDate = new QDateEdit;
  DateSlot->addWidget(cbBeginDate);
  DateSlot->addWidget(new QLabel(QStringLiteral("по")));
  DateSlot->addWidget(cbEndDate);
  const QDate today = mavArcDateTimeToQDateTime(Today()).date();
  for (QDateEdit* edit : {cbBeginDate, cbEndDate}) {
    edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    mav::UseRussianCalendar(edit);
    edit->setDate(today);
  }
  // rbDateAll is checked from the start, so no toggle will come to disable the fields.
  EnableDates(false);
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
}

void TfrmClearDataForm::EnableDates(bool On) {
  cbBeginDate->setEnabled(On);
  cbEndDate->setEnabled(On);
}

void TfrmClearDataForm::btnOKClick() {
  const bool byRange = cbDateCustom->isChecked();
  // Both ends are taken at midnight, so the range is counted in whole days. Equal dates are
  // accepted.
  const mav::TDateTime begin = mavArcQDateTimeToDateTime(QDateTime(cbBeginDate->date(), QTime(0, 0)));
  const mav::TDateTime end = mavArcQDateTimeToDateTime(QDateTime(cbEndDate->date(), QTime(0, 0)));
  // The dates are checked only when they are used; otherwise their disabled fields do not matter.
  if (byRange && begin > end) {
    mavArcShowError(this, QStringLiteral("Недопустимый временной диапазон очистки"));
    return;
  }
  TmavArcListArcTemplate* arcs = ArcsToUse();
  const bool allPars = cbAllPar->isChecked();
  const std::vector<int> pars = ParIds(ParsToUse());
  const mav::TDateTime today = Today();
  bool done = false;
  std::string error;
  try {
    // One transaction covers all the archives, so either every ClearData call takes effect at the
    // commit or a failure in one of them undoes the rest.
    Storage->StartTransactionNoReport(trpWriteNoWait);
    try {
      for (int i = 0; i < arcs->getCount(); ++i) {
        TmavArcBase* arc = arcs->Get(i);
        if (byRange) {
          arc->ClearData(begin, end, pars, allPars);
        } else {
          // A storage time below one day means that this archive is left alone. A range set by the
          // user ignores the storage time.
          if (arc->PeriodStorage < 1) continue;
          // From day 0 up to the day before the storage time began: with today at 45000 and a
          // storage time of 30, the end is 45000 - 30 - 1 = 44969.
          arc->ClearData(0, today - arc->PeriodStorage - 1, pars, allPars);
        }
      }
      Storage->CommitNoReport();
    } catch (...) {
      try {
        // A rollback is tried while a transaction is still open. Its own exception is swallowed so
        // that the rethrow passes on the first cause.
        if (Storage->getInTransaction()) Storage->Rollback();
      } catch (...) {
        // The clear's own failure is raised below.
      }
      throw;
    }
    // Reached after a successful commit only. A failure from here on is reported as an error, but
    // the data already cleared stays cleared.
    TmavArcListTables* tables = Storage->getListTables();
    tables->DoModified();
    tables->SetEventModified(nullptr);
    Storage->DoModifiedListTables();
    done = Storage->ClearParBook();
    // ClearParBook reports failure by its result, so the text has to be fetched from the storage.
    if (!done) error = Storage->LastErrorMessage;
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (done) {
    mavArcMessageBox(nullptr, QStringLiteral("Очистка хранилища успешно завершена"), mav::MessageKind::Information);
  } else {
    // Covers a failure that left no text, so that the message box is not empty.
    if (error.empty()) error = "Ошибка очистки хранилища";
    mavArcShowError(this, Q(error));
  }
  // Closes with mrOk after success and after a reported failure alike; a wrong range is the one
  // case that keeps the form open.
  SetModalResult(mrOk);
}

TfrmExportDataStorage::TfrmExportDataStorage(TmavArcIBStorage* Storage, bool& Ok, QWidget* parent)
    : TmavArcDataRangeForm(Storage, QStringLiteral("За всё время"), QStringLiteral("Экспорт данных невозможен"), Ok,
                           parent),
      Dest(std::make_unique<TmavArcIBStorage>()) {
  cbDateAll = rbDateAll;
  cbBeginDate = new QDateTimeEdit;
  cbEndDate = new QDateTimeEdit;
  btnBeginNow = new QPushButton(QStringLiteral("Сейчас"));
  btnBeginToday = new QPushButton(QStringLiteral("Сегодня"));
  btnEndNow = new QPushButton(QStringLiteral("Сейчас"));
  btnEndToday = new QPushButton(QStringLiteral("Сегодня"));
  // The explicit QWidget* type is needed because the list mixes date fields and buttons, from
  // which no common type can be deduced.
  for (QWidget* w : std::initializer_list<QWidget*>{cbBeginDate, btnBeginNow, btnBeginToday})
    DateSlot->addWidget(w);
  DateSlot->addWidget(new QLabel(QStringLiteral("по")));
  for (QWidget* w : std::initializer_list<QWidget*>{cbEndDate, btnEndNow, btnEndToday}) DateSlot->addWidget(w);
  setWindowTitle(QStringLiteral("Экспорт данных хранилища \"%1\"").arg(Q(Storage->getConfigStorage()->getNameStorage())));
  const QDateTime today = mavArcDateTimeToQDateTime(Today());
  for (QDateTimeEdit* edit : {cbBeginDate, cbEndDate}) {
    edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    mav::UseRussianCalendar(edit);
  }
  cbBeginDate->setDateTime(today);
  // 86399 seconds after midnight is 23:59:59, so the first range offered is the whole of today.
  cbEndDate->setDateTime(today.addSecs(86399));
  const auto now = [](QDateTimeEdit* edit) { edit->setDateTime(mavArcDateTimeToQDateTime(mav::Now())); };
  // Changes the date and keeps the time: an end of 23:59:59 stays the end of the day, whereas the
  // "now" button replaces both.
  const auto day = [](QDateTimeEdit* edit) {
    edit->setDateTime(QDateTime(mavArcDateTimeToQDateTime(Today()).date(), edit->time()));
  };
  connect(btnBeginNow, &QPushButton::clicked, this, [this, now] { now(cbBeginDate); });
  connect(btnEndNow, &QPushButton::clicked, this, [this, now] { now(cbEndDate); });
  connect(btnBeginToday, &QPushButton::clicked, this, [this, day] { day(cbBeginDate); });
  connect(btnEndToday, &QPushButton::clicked, this, [this, day] { day(cbEndDate); });
  EnableDates(false);

  auto* top = new QHBoxLayout(TopPanel);
  top->setContentsMargins(0, 0, 0, 0);
  top->addWidget(new QLabel(QStringLiteral("Хранилище-приёмник")));
  edtAliasDest = new TmavArcAliasPopupEdit;
  edtAliasDest->setTextNoSet(QStringLiteral("<не задано>"));
  // With both flags on, the alias list connects Dest itself, so btnOKClick can find it already
  // open.
  edtAliasDest->IsGoConnect = true;
  edtAliasDest->ConnectProcess = true;
  edtAliasDest->setMinimumWidth(300);
  // The widget borrows Dest, which this form owns. As a child widget it is deleted after Dest, so
  // its destruction must not touch the storage.
  edtAliasDest->setStorage(Dest.get());
  top->addWidget(edtAliasDest, 1);
  btnNewStorage = new QPushButton(QStringLiteral("Новое хранилище..."));
  top->addWidget(btnNewStorage);
  connect(btnNewStorage, &QPushButton::clicked, this, [this] { btnNewStorageClick(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { mavArcRunGuarded(this, [this] { btnOKClick(); }); });
}

// Closes the target explicitly, and keeps a failure from escaping the destructor.
TfrmExportDataStorage::~TfrmExportDataStorage() {
  try {
    Dest->Close();
  } catch (...) {
    // The storage has logged a failed close.
  }
}

void TfrmExportDataStorage::EnableDates(bool On) {
  for (QWidget* w : std::initializer_list<QWidget*>{cbBeginDate, cbEndDate, btnBeginNow, btnBeginToday, btnEndNow,
                                                    btnEndToday})
    w->setEnabled(On);
}

void TfrmExportDataStorage::btnNewStorageClick() {
  std::string alias;
  // Puts just the name into the field; Dest is not connected by this, and btnOKClick opens it
  // later.
  if (User_CreateNewStorage(alias) == mrOk && !alias.empty()) edtAliasDest->Edit->setText(Q(alias));
}

void TfrmExportDataStorage::btnOKClick() {
  // The defaults for "all time": from day 0 to today's last second, as 86399 / 86400 of a day.
  mav::TDateTime begin = 0;
  mav::TDateTime end = Today() + 86399.0 / 86400.0;
  if (cbDateCustom->isChecked()) {
    begin = mavArcQDateTimeToDateTime(cbBeginDate->dateTime());
    end = mavArcQDateTimeToDateTime(cbEndDate->dateTime());
  }
  // Both ends are shifted in the same way before they are compared, so the check sees the very
  // values that the export receives.
  begin = ShiftDateTimeToDateTime(begin, static_cast<TmavArcEnumTypePeriod>(0), true);
  end = ShiftDateTimeToDateTime(end, static_cast<TmavArcEnumTypePeriod>(0), true);
  if (cbDateCustom->isChecked() && begin > end) {
    mavArcShowError(this, QStringLiteral("Недопустимый временной диапазон экспорта данных"));
    return;
  }
  // Taken from the text and not from ChosenAlias(), because a newly created storage sets the text
  // alone.
  const std::string alias = edtAliasDest->text().toStdString();
  if (alias.empty()) {
    mavArcShowError(this, QStringLiteral("Псевдоним хранилища не задан"));
    return;
  }
  // Also stops the text for no alias, "<не задано>", which is not empty and so passes the test
  // above.
  if (!Dest->getListAliases()->GetAliasOverName(alias)) {
    mavArcShowError(this, QStringLiteral("Псевдоним хранилища не найден"));
    return;
  }
  // An open connection is reused if it belongs to this alias; any other is closed first. If Open
  // returns false, the form stays open for another try.
  if (!(Dest->getConnected() && Dest->getAliasName() == alias)) {
    if (Dest->getConnected()) Dest->Close();
    if (!Dest->Open(alias)) return;
  }
  // Exporting a storage into itself must be refused. The names are compared first, without letter
  // case; the server is asked only when they differ, and both storages are connected by now.
  const QString source = Q(Storage->GetIBDatabase()->Name());
  const QString target = Q(Dest->GetIBDatabase()->Name());
  // The same database may be reached under several names: the server tells its file and birth.
  if (source.compare(target, Qt::CaseInsensitive) == 0 || DatabaseIdentity(Storage) == DatabaseIdentity(Dest.get())) {
    mavArcShowError(this, QStringLiteral("Хранилище-приёмник является источником"));
    return;
  }
  // An exception from here goes to mavArcRunGuarded around this handler, so the success message
  // and the closing are skipped and the form stays open.
  Storage->ExportData(Dest.get(), begin, end, ArcsToUse(), ParsToUse(), cbAllPar->isChecked());
  mavArcMessageBox(nullptr, QStringLiteral("Экспорт данных успешно завершен"), mav::MessageKind::Information);
  SetModalResult(mrOk);
}

}  // namespace mavArc
