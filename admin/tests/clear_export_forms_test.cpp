// The data clearing and export dialogs over real storages with day tables written by their
// archives: what goes, what stays, the refusals and the choice of archives and parameters.
#include "admin/clear_export_forms.h"

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QDateTimeEdit>

#include <cmath>
#include <filesystem>

#include "admin/select_pickers.h"
#include "admin/storage_forms.h"
#include "admin/user_dialogs.h"
#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/aliases.h"
#include "catalogue/par_book.h"
#include "catalogue/task_book.h"
#include "db/database.h"
#include "db/query.h"
#include "db/transaction.h"
#include "event_loop.h"
#include "modal_driver.h"
#include "platform/clock.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"

using namespace mavArc;
using mav::TDateTime;

namespace {

// Writing is started and stopped under the same identifier: MakeData passes it to StartWriteData
// and StopWriteData, and TearDown passes it again if the writing was left open.
constexpr char kGuid[] = "{7A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}";

// Midnight of the given day of June 2024. Times are counted in days, so a fraction is added for
// the hour: Day(7) + 10.0 / 24 is 10:00 on the 7th, and Day(12) + 0.5 is noon on the 12th.
TDateTime Day(int day) { return mav::EncodeDateTime(2024, 6, day, 0, 0, 0, 0); }

// Each test gets a fresh storage under a clock fixed at noon on 12 June 2024, with messages
// recorded instead of shown and modal dialogs answered by the driver. MakeData fills the storage,
// a dialog works on it, and Days then reads the tables back through an attachment of its own, so
// the results are what was really committed and not what the storage object remembers.
class DataRangeFormsTest : public ::testing::Test {
protected:
  void SetUp() override {
    mav::test::EnsureApplication();
    // The title becomes the caption of the messages; the refusal test compares it with this very
    // text, and TearDown empties it again because it outlives the fixture.
    mav::SetApplicationTitle("Хранилища");
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
    // What opening the storage said (a retried connection under load) is not what the tests look at.
    notifier.Clear();
  }
  void TearDown() override {
    // The flag is still set here only when an assertion in MakeData returned between starting and
    // stopping the writing. The writing has to end before the storage is closed below.
    if (writing) storage.StopWriteData(kGuid);
    mav::SetApplicationTitle("");
    storage.Close();
  }
  // Two parameters; a periodic archive keeping 1 day, a non-periodic one keeping 2 and one
  // keeping everything; rows of both parameters on the days 7 to 12 (today).
  void MakeData() {
    const int task = storage.getListTasks()->AddToStorage("Котельная");
    a1 = storage.getListPar()->AddToStorage("Давление", "A1", task, 0, 10, 0, false, "МПа");
    a2 = storage.getListPar()->AddToStorage("Температура", "A2", task, 0, 10, 0, false, "°C");
    pAnalog = storage.getListPeriodicArc()->AddToStorage("", taPeriodicAnalog, tpMinute, 1, 1100, 1, false, 0, "", 300,
                                                         false, false, tprDay);
    npAnalog = storage.getListNoPeriodicArc()->AddToStorage("", taNoPeriodicAnalog, 2, false, 0, "", false, false,
                                                            tprDay);
    // The 0 stands where the archive above has 2, its number of days to keep. It means no limit:
    // clearing by keeping period leaves all six days of this archive in place.
    npCounter = storage.getListNoPeriodicArc()->AddToStorage("", taNoPeriodicCounter, 0, false, 0, "", false, false,
                                                             tprDay);
    ASSERT_TRUE(a1 && a2 && pAnalog && npAnalog && npCounter) << storage.LastErrorMessage;
    ASSERT_TRUE(storage.StartWriteData(kGuid, false, false)) << storage.LastErrorMessage;
    // Set right after the start succeeds, so that an assertion failing further down leaves
    // TearDown the knowledge that writing must be stopped.
    writing = true;
    const TmavOPCQuality good(TmavOPCQuality::QualityGood);
    // Six days, two parameters and three archives give 36 records, one per archive, parameter and
    // day. The tests rely on exactly this: a count of 1 means untouched. The day number doubles as
    // the recorded value.
    for (int day = 7; day <= 12; ++day) {
      for (TmavArcPar* par : {a1, a2}) {
        // Ten in the morning lies well inside the day, so the record belongs to that day's table
        // and falls into an export range running from 00:00:00 to 23:59:59.
        const TDateTime at = Day(day) + 10.0 / 24;
        ASSERT_EQ(pAnalog->AddRecordAnalog(par, at, day, 1, false, false), 0);
        ASSERT_EQ(npAnalog->AddRecordAnalog(par, at, 0, day, good, at, 0, false, false), 0);
        ASSERT_EQ(npCounter->AddRecordCounter(par, at, 0, day, good, at, 0, false, false), 0);
      }
    }
    // The counts are read over another attachment, which sees committed rows alone. The periodic
    // archive's buffered records are therefore written out and committed before the writing ends.
    ASSERT_TRUE(pAnalog->FlushBuffers());
    pAnalog->Commit();
    // The administrator's program writes nothing: the writing ends and the storage is opened
    // afresh before the dialogs open.
    storage.StopWriteData(kGuid);
    writing = false;
    // The ids are taken while the present objects can still be asked. After the storage is
    // reopened the pointers are looked up again by id, and the tests must use those, not the ones
    // AddToStorage returned.
    const int ids[] = {a1->Id, a2->Id, pAnalog->Id, npAnalog->Id, npCounter->Id};
    storage.Close();
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
    a1 = storage.getListPar()->GetParOverId(ids[0]);
    a2 = storage.getListPar()->GetParOverId(ids[1]);
    pAnalog = storage.getListPeriodicArc()->GetArcOverId(ids[2]);
    npAnalog = storage.getListNoPeriodicArc()->GetArcOverId(ids[3]);
    npCounter = storage.getListNoPeriodicArc()->GetArcOverId(ids[4]);
    ASSERT_TRUE(a1 && a2 && pAnalog && npAnalog && npCounter);
  }
  std::vector<TmavArcBase*> Arcs() { return {pAnalog, npAnalog, npCounter}; }
  // Rows of the parameter in the archive's table of the day; -1 when the table is gone.
  int Rows(TmavArcBase* arc, int day, TmavArcPar* par) {
    // The system catalogue is asked first because a count over a dropped table would fail. This
    // keeps two outcomes apart: -1 says the day's table was dropped, 0 says the table is there but
    // holds no row of this parameter.
    const std::string table = arc->GetNameTable(Day(day), false);
    if (Scalar("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + table + "'") != 1) return -1;
    return Scalar("SELECT COUNT(*) FROM \"" + table + "\" WHERE \"IdParBook\" = " + std::to_string(par->Id));
  }
  // The days 7 to 12 of an archive and a parameter, as rows per day.
  std::vector<int> Days(TmavArcBase* arc, TmavArcPar* par) {
    // The first element is day 7 and the last day 12. {1, -1, -1, -1, 1, 1} thus reads: the tables
    // of the days 8 to 10 are gone, those of 7, 11 and 12 still hold their row.
    std::vector<int> rows;
    for (int day = 7; day <= 12; ++day) rows.push_back(Rows(arc, day, par));
    return rows;
  }
  // Attaches anew on each call, so it sees what is committed at that moment. An empty path means
  // the fixture's own database; the export test passes the destination's. The answer is -1 when
  // the query yields no row. The locals go in reverse order: query, transaction, then database.
  int Scalar(const std::string& sql, const std::string& path = "") {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + (path.empty() ? temp.Path() : path), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    q.ExecQuery(sql);
    return q.Fetch() ? q.Fields(0).AsInt() : -1;
  }
  // Reading also empties the notifier, so the next call returns only newer messages. A test that
  // needs the kind, caption or owner has to copy Messages() before calling this.
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const auto& m : notifier.Messages()) texts.push_back(m.text);
    notifier.Clear();
    return texts;
  }
  void AddAlias(const std::string& name, const std::string& path, const std::string& computer) {
    TmavArcListAliases* aliases = storage.getListAliases();
    aliases->Add(new TmavArcAlias(aliases, name, path, computer));
  }

  // Fixes "today" for the dialogs' default dates and for the keeping periods. It is declared ahead
  // of the storage, so the fixed time is in force before the storage is constructed and until
  // after it is destroyed.
  mav::ManualClock clock{Day(12) + 0.5};
  mav::ScopedClock scopedClock{clock};
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  TmavArcIBStorage storage;
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier useNotifier{notifier};
  mavtest::ModalDriver driver;
  bool writing = false;
  // These point to objects in the storage's books. They stay null until MakeData runs, and
  // MakeData sets them a second time after reopening the storage.
  TmavArcPar *a1 = nullptr, *a2 = nullptr;
  TmavArcPeriodicArc* pAnalog = nullptr;
  TmavArcNoPeriodicArc *npAnalog = nullptr, *npCounter = nullptr;
};

// One row on each of the six days, that is, nothing was cleared. It has to stay above
// kClearRangeCases, which copies it during static initialization, and that runs in order of
// definition.
const std::vector<int> kAll{1, 1, 1, 1, 1, 1};

// Parameters are checked before archives: the empty storage gets the first refusal, and the same
// storage with one parameter added gets the second.
TEST_F(DataRangeFormsTest, AStorageWithoutParametersOrArchivesIsNotShown) {
  const std::string clear = "Очистка хранилища невозможна", exportData = "Экспорт данных невозможен";
  const auto attempt = [&](bool exporting) {
    // Starts as true, so the expectation below holds only if the constructor itself sets it to
    // false. The tests that expect success start from false for the same reason.
    bool ok = true;
    // The dialog is the whole statement of its branch, so it is constructed and destroyed right
    // here. The refusal therefore comes from the constructor, without the dialog being shown.
    if (exporting) TfrmExportDataStorage dialog(&storage, ok);
    else TfrmClearDataForm dialog(&storage, ok);
    EXPECT_FALSE(ok);
    const auto messages = notifier.Messages();
    EXPECT_EQ(messages.size(), 1u);
    if (!messages.empty()) {
      EXPECT_EQ(messages[0].kind, mav::MessageKind::Warning);
      EXPECT_EQ(messages[0].caption, "Хранилища");
      EXPECT_TRUE(messages[0].taskModal);
    }
    return Texts();
  };
  for (bool exporting : {false, true}) {
    SCOPED_TRACE(exporting ? "export" : "clear");
    const std::string tail = exporting ? exportData : clear;
    EXPECT_EQ(attempt(exporting), std::vector<std::string>{"В хранилище не создано ни одного параметра. " + tail});
  }
  const int task = storage.getListTasks()->AddToStorage("Котельная");
  ASSERT_TRUE(storage.getListPar()->AddToStorage("Давление", "A1", task, 0, 10, 0, false, ""));
  for (bool exporting : {false, true}) {
    SCOPED_TRACE(exporting ? "export" : "clear");
    const std::string tail = exporting ? exportData : clear;
    EXPECT_EQ(attempt(exporting), std::vector<std::string>{"В хранилище не создано ни одного архива. " + tail});
  }
  // The entry points show no window then.
  User_ClearDataStorage(&storage);
  User_ExportData(&storage);
  // One message from each entry point. The driver's list of captions stays empty because no modal
  // window was opened.
  EXPECT_EQ(Texts().size(), 2u);
  EXPECT_TRUE(driver.Captions.empty());
  // The books reload again once the dialogs are gone.
  EXPECT_TRUE(storage.getListPar()->getIsReload());
  EXPECT_TRUE(storage.getListPeriodicArc()->getIsReload());
  EXPECT_TRUE(storage.getListNoPeriodicArc()->getIsReload());
}

TEST_F(DataRangeFormsTest, ClearingByKeepingPeriodOverAllArchives) {
  MakeData();
  {
    // The dialog lives in a block of its own, because the expectations after it are about what its
    // destruction brings back, namely the reloading of the books.
    bool ok = false;
    TfrmClearDataForm dialog(&storage, ok);
    ASSERT_TRUE(ok);
    // While the dialog is open the books do not reload. Its lists hold the books' own objects, as
    // the picker test shows by finding pAnalog itself in AllArcs().
    EXPECT_FALSE(storage.getListPar()->getIsReload());
    EXPECT_FALSE(storage.getListNoPeriodicArc()->getIsReload());
    EXPECT_EQ(dialog.windowTitle(), "Очистка данных хранилища");
    EXPECT_TRUE(dialog.cbDateFromArcBook->isChecked());
    EXPECT_EQ(dialog.cbBeginDate->date(), QDate(2024, 6, 12));
    EXPECT_EQ(dialog.cbEndDate->date(), QDate(2024, 6, 12));
    // The dates are shown but locked as long as the range comes from the archives' keeping
    // periods; choosing the custom range unlocks them.
    EXPECT_FALSE(dialog.cbBeginDate->isEnabled());
    dialog.btnOKClick();
    EXPECT_EQ(dialog.ModalResult(), mrOk);
  }
  EXPECT_EQ(Texts(), std::vector<std::string>{"Очистка хранилища успешно завершена"});
  // Today less the keeping period less one more day and everything before it go.
  EXPECT_EQ(Days(pAnalog, a1), (std::vector<int>{-1, -1, -1, -1, 1, 1}));
  // Worked out for today = 12: keeping 1 day gives 12 - 1 - 1 = 10, so the days 7 to 10 go;
  // keeping 2 gives 12 - 2 - 1 = 9, so 7 to 9 go and 10 to 12 stay.
  EXPECT_EQ(Days(npAnalog, a2), (std::vector<int>{-1, -1, -1, 1, 1, 1}));
  EXPECT_EQ(Days(npCounter, a1), kAll);
  // The count is back at zero, so the clearing left no transaction of the storage open.
  EXPECT_EQ(storage.TransactionCount, 0);
  EXPECT_TRUE(storage.getListPar()->getIsReload());
  EXPECT_TRUE(storage.getListNoPeriodicArc()->getIsReload());
}

// The two flags say whether the choice is narrowed to npAnalog and to A1. The vectors are the
// expected results of Days afterwards. The name becomes part of the test's name, so it may hold
// only letters and digits.
struct ClearRangeCase {
  const char* name;
  bool chosenArcs, chosenPars;
  // With a chosen parameter the day tables must survive, as the other parameter still has rows
  // there, and the count drops to 0. With all parameters the whole table is dropped, which shows
  // as -1.
  std::vector<int> pA1, npA1, npA2;
};

// Days 8 to 10 are cleared; the chosen archive is the non-periodic analog one, the chosen
// parameter A1. Each case on data of its own.
const ClearRangeCase kClearRangeCases[] = {
    {"ChosenParameterInTheChosenArchive", true, true, kAll, {1, 0, 0, 0, 1, 1}, kAll},
    {"AllParametersOfTheChosenArchive", true, false, kAll, {1, -1, -1, -1, 1, 1}, {1, -1, -1, -1, 1, 1}},
    {"AllArchivesAndParameters", false, false, {1, -1, -1, -1, 1, 1}, {1, -1, -1, -1, 1, 1}, {1, -1, -1, -1, 1, 1}},
};

class ClearRangeTest : public DataRangeFormsTest, public ::testing::WithParamInterface<ClearRangeCase> {};

TEST_P(ClearRangeTest, ClearsTheRangeOfTheChosenArchivesAndParameters) {
  const ClearRangeCase& c = GetParam();
  MakeData();
  bool ok = false;
  TfrmClearDataForm dialog(&storage, ok);
  ASSERT_TRUE(ok);
  dialog.cbDateCustom->setChecked(true);
  EXPECT_TRUE(dialog.cbBeginDate->isEnabled());
  dialog.cbBeginDate->setDate(QDate(2024, 6, 8));
  dialog.cbEndDate->setDate(QDate(2024, 6, 10));
  if (c.chosenArcs) {
    // setChecked does not emit the clicked signal that opens the picker, so the list is filled by
    // hand on the next line. The radio button and the list belong together: the button says a
    // choice applies, the list says which.
    dialog.cbCustomArc->setChecked(true);
    dialog.ChosenArcs()->Add(npAnalog);
  }
  if (c.chosenPars) {
    dialog.cbCustomPar->setChecked(true);
    dialog.ChosenPars()->Add(a1);
  }
  dialog.btnOKClick();
  EXPECT_EQ(Texts(), std::vector<std::string>{"Очистка хранилища успешно завершена"});
  EXPECT_EQ(Days(pAnalog, a1), c.pA1);
  EXPECT_EQ(Days(npAnalog, a1), c.npA1);
  EXPECT_EQ(Days(npAnalog, a2), c.npA2);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClearRangeTest, ::testing::ValuesIn(kClearRangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataRangeFormsTest, RangesAreCheckedBeforeAnythingIsCleared) {
  MakeData();
  bool ok = false;
  TfrmClearDataForm dialog(&storage, ok);
  dialog.cbDateCustom->setChecked(true);
  // The begin, the 11th, lies after the end, the 10th. The refusal leaves the modal result at
  // mrNone, so the dialog stays usable and the same one is corrected and confirmed further down.
  dialog.cbBeginDate->setDate(QDate(2024, 6, 11));
  dialog.cbEndDate->setDate(QDate(2024, 6, 10));
  dialog.btnOKClick();
  const auto messages = notifier.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Недопустимый временной диапазон очистки");
  EXPECT_EQ(messages[0].kind, mav::MessageKind::Error);
  // The owner is kept as an untyped pointer. The dialog is converted to QWidget* first, so that
  // the addresses compared are those of the same base class.
  EXPECT_EQ(messages[0].owner, static_cast<void*>(static_cast<QWidget*>(&dialog)));
  notifier.Clear();
  EXPECT_EQ(dialog.ModalResult(), mrNone);
  EXPECT_EQ(Days(npAnalog, a1), kAll);
  // A range of one day is accepted.
  dialog.cbBeginDate->setDate(QDate(2024, 6, 10));
  dialog.btnOKClick();
  EXPECT_EQ(Texts(), std::vector<std::string>{"Очистка хранилища успешно завершена"});
  // Both ends belong to the range: from the 10th to the 10th clears just that day, the fourth
  // element.
  EXPECT_EQ(Days(npAnalog, a1), (std::vector<int>{1, 1, 1, -1, 1, 1}));
}

TEST_F(DataRangeFormsTest, AFailingClearingIsRolledBackAndSaysWhy) {
  MakeData();
  // Another attachment holds A1's row of the day 9 in the non-periodic table: its delete there
  // fails without waiting, after the periodic archive was already cleared in the transaction.
  mav::db::Database other;
  other.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
  mav::db::Transaction lock(other);
  lock.Start(mav::db::trWriteWait);
  {
    mav::db::Query q(lock);
    // The delete is left uncommitted, which keeps the row locked until lock.Rollback(). The query
    // has a block of its own so that it is gone before the transaction ends.
    q.ExecQuery("DELETE FROM \"" + npAnalog->GetNameTable(Day(9), false) + "\" WHERE \"IdParBook\" = " +
                std::to_string(a1->Id));
  }
  bool ok = false;
  TfrmClearDataForm dialog(&storage, ok);
  dialog.cbDateCustom->setChecked(true);
  dialog.cbBeginDate->setDate(QDate(2024, 6, 8));
  dialog.cbEndDate->setDate(QDate(2024, 6, 10));
  dialog.cbCustomPar->setChecked(true);
  // The choice of one parameter matters here: it makes the clearing delete single rows, and so run
  // into the locked one, instead of dropping whole tables.
  dialog.ChosenPars()->Add(a1);
  dialog.btnOKClick();
  lock.Rollback();
  const auto messages = notifier.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].kind, mav::MessageKind::Error);
  // The text is the database's own explanation handed through, so the test looks for one word of
  // it and not for the full wording.
  EXPECT_NE(messages[0].text.find("lock"), std::string::npos) << messages[0].text;
  EXPECT_EQ(Days(pAnalog, a1), kAll) << "rolled back";
  EXPECT_EQ(Days(npAnalog, a1), kAll);
  EXPECT_EQ(storage.TransactionCount, 0);
}

TEST_F(DataRangeFormsTest, TheDatesPopUpARussianCalendarStartingOnMonday) {
  MakeData();
  bool ok = false;
  TfrmClearDataForm clear(&storage, ok);
  TfrmExportDataStorage exporting(&storage, ok);
  for (QDialog* dialog : std::initializer_list<QDialog*>{&clear, &exporting}) {
    const auto edits = dialog->findChildren<QDateTimeEdit*>();
    ASSERT_EQ(edits.size(), 2) << dialog->windowTitle().toStdString();
    for (QDateTimeEdit* edit : edits) {
      // A fatal check, because calendarWidget() returns null for an edit without a calendar popup
      // and the next lines use it.
      ASSERT_TRUE(edit->calendarPopup());
      EXPECT_EQ(edit->calendarWidget()->locale().language(), QLocale::Russian);
      EXPECT_EQ(edit->calendarWidget()->firstDayOfWeek(), Qt::Monday);
    }
  }
}

TEST_F(DataRangeFormsTest, PickersAndRadioButtons) {
  MakeData();
  bool ok = false;
  TfrmClearDataForm dialog(&storage, ok);
  EXPECT_EQ(dialog.AllArcs()->getCount(), 3);
  EXPECT_EQ(dialog.AllArcs()->Get(0), pAnalog) << "periodic archives first";
  EXPECT_FALSE(dialog.btnSelectArc->isEnabled());
  EXPECT_FALSE(dialog.btnSelectPar->isEnabled());

  // "Выбрать из списка" opens the picker at once; one archive chosen.
  driver.Then<TfrmSelectArc>([](TfrmSelectArc* picker) {
    // Row 1 is the second archive, as the periodic one takes row 0. The handler has to be queued
    // before the click below: the picker runs modally inside click(), which returns only after the
    // handler has closed it.
    picker->GridAvailable->selectionModel()->select(picker->GridAvailable->model()->index(1, 1),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    picker->AddOne();
    picker->BtnOk->click();
  });
  dialog.cbCustomArc->click();
  EXPECT_TRUE(dialog.cbCustomArc->isChecked());
  EXPECT_TRUE(dialog.btnSelectArc->isEnabled());
  EXPECT_EQ(dialog.ChosenArcs()->getCount(), 1);
  // Choosing moves an archive from one list to the other, so the two counts still add up to 3.
  EXPECT_EQ(dialog.AllArcs()->getCount(), 2);
  // Everything taken back: "По всем архивам" again.
  driver.Then<TfrmSelectArc>([](TfrmSelectArc* picker) {
    picker->RemoveAll();
    picker->BtnOk->click();
  });
  dialog.btnSelectArc->click();
  // Confirming an empty choice does not leave "chosen" selected with nothing in it; the form falls
  // back to all archives and locks the picker button again.
  EXPECT_TRUE(dialog.cbAllArc->isChecked());
  EXPECT_FALSE(dialog.btnSelectArc->isEnabled());

  // Parameters alike; "По всем параметрам" then discards the choice.
  driver.Then<TfrmSelectPar>([](TfrmSelectPar* picker) {
    picker->AddAll();
    picker->SetModalResult(mrOk);
  });
  dialog.cbCustomPar->click();
  EXPECT_TRUE(dialog.cbCustomPar->isChecked());
  EXPECT_EQ(dialog.ChosenPars()->getCount(), 2);
  // Going back to all parameters returns the chosen ones to the available list, hence 0 chosen and
  // 2 available.
  dialog.cbAllPar->click();
  EXPECT_EQ(dialog.ChosenPars()->getCount(), 0);
  EXPECT_EQ(dialog.AllPars()->getCount(), 2);
  EXPECT_FALSE(dialog.btnSelectPar->isEnabled());
  EXPECT_EQ(driver.Pending(), 0u);
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(driver.Unexpected.empty()) << driver.Unexpected.front();

  // The date fields follow "С".
  dialog.cbDateCustom->click();
  EXPECT_TRUE(dialog.cbEndDate->isEnabled());
  dialog.cbDateFromArcBook->click();
  EXPECT_FALSE(dialog.cbEndDate->isEnabled());
}

TEST_F(DataRangeFormsTest, ExportsChosenRowsIntoAnotherStorage) {
  MakeData();
  ASSERT_TRUE(storage.getConfigStorage()->setNameStorage("Источник"));
  mav::test::TempStorage destDb;
  AddAlias("Приёмник", destDb.Dir(), "");
  bool ok = false;
  TfrmExportDataStorage dialog(&storage, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(dialog.windowTitle(), "Экспорт данных хранилища \"Источник\"");
  EXPECT_EQ(dialog.edtAliasDest->text(), "<не задано>");
  // The default range is the whole of today, from its first to its last second. Unlike the
  // clearing dialog, this one works with times as well as dates.
  EXPECT_EQ(dialog.cbBeginDate->dateTime(), QDateTime(QDate(2024, 6, 12), QTime(0, 0)));
  EXPECT_EQ(dialog.cbEndDate->dateTime(), QDateTime(QDate(2024, 6, 12), QTime(23, 59, 59)));
  EXPECT_FALSE(dialog.btnBeginNow->isEnabled());
  dialog.cbDateCustom->click();
  EXPECT_TRUE(dialog.btnBeginNow->isEnabled());
  dialog.btnBeginNow->click();
  // "Now" is the fixed clock's noon, which is why an exact time can be expected.
  EXPECT_EQ(dialog.cbBeginDate->dateTime(), QDateTime(QDate(2024, 6, 12), QTime(12, 0)));
  dialog.cbBeginDate->setDateTime(QDateTime(QDate(2024, 6, 9), QTime(0, 0)));
  dialog.btnEndToday->click();
  EXPECT_EQ(dialog.cbEndDate->dateTime(), QDateTime(QDate(2024, 6, 12), QTime(23, 59, 59)));
  dialog.cbEndDate->setDateTime(QDateTime(QDate(2024, 6, 10), QTime(23, 59, 59)));

  // Only one archive and one parameter are chosen, so anything else turning up in the destination
  // would show in the counts below.
  dialog.cbCustomArc->setChecked(true);
  dialog.ChosenArcs()->Add(npAnalog);
  dialog.cbCustomPar->setChecked(true);
  dialog.ChosenPars()->Add(a1);
  dialog.edtAliasDest->Edit->setText("Приёмник");
  dialog.btnOK->click();
  EXPECT_EQ(Texts(), std::vector<std::string>{"Экспорт данных успешно завершен"});
  EXPECT_EQ(dialog.ModalResult(), mrOk);
  TmavArcIBStorage* dest = dialog.Destination();
  ASSERT_TRUE(dest->getConnected()) << "open until the dialog goes";
  ASSERT_EQ(dest->getListNoPeriodicArc()->getCount(), 1);
  EXPECT_EQ(dest->getListPeriodicArc()->getCount(), 0);
  TmavArcNoPeriodicArc* there = dest->getListNoPeriodicArc()->Get(0);
  // Each day's table found adds its row count times 100 plus the day. One row on the 9th and one
  // on the 10th give 109 + 110 = 219. A row of the other parameter would add 100, and even an
  // empty table of the 8th would add 8.
  int rows = 0;
  for (int day = 7; day <= 12; ++day) {
    const std::string table = there->GetNameTable(Day(day), false);
    if (Scalar("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + table + "'", destDb.Path()) == 1)
      rows += Scalar("SELECT COUNT(*) FROM \"" + table + "\"", destDb.Path()) * 100 + day;
  }
  // One row of A1 on each of the days 9 and 10.
  EXPECT_EQ(rows, 100 + 9 + 100 + 10);
}

TEST_F(DataRangeFormsTest, ExportRefusals) {
  MakeData();
  mav::test::TempStorage destDb;
  AddAlias("Приёмник", destDb.Dir(), "");
  // The source itself, named in other letter case and through another host form.
  AddAlias("Сам прописными", temp.Dir(), "LOCALHOST");
  AddAlias("Сам по адресу", temp.Dir(), "127.0.0.1");
  struct Case {
    const char* alias;
    bool customRange;
    const char* error;
  };
  // An empty alias is "not set", while the placeholder shown by default is looked up like a name
  // and is "not found". In the last two cases the source was opened without a computer name, yet
  // both spellings of the local host must be recognized as the same storage.
  const Case cases[] = {
      {"", false, "Псевдоним хранилища не задан"},
      {"<не задано>", false, "Псевдоним хранилища не найден"},
      {"Нет такого", false, "Псевдоним хранилища не найден"},
      {"Приёмник", true, "Недопустимый временной диапазон экспорта данных"},
      {"Сам прописными", false, "Хранилище-приёмник является источником"},
      {"Сам по адресу", false, "Хранилище-приёмник является источником"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alias);
    bool ok = false;
    TfrmExportDataStorage dialog(&storage, ok);
    dialog.edtAliasDest->Edit->setText(QString::fromUtf8(c.alias));
    if (c.customRange) {
      dialog.cbDateCustom->setChecked(true);
      // One second past the end is the smallest range that has to be refused.
      dialog.cbBeginDate->setDateTime(dialog.cbEndDate->dateTime().addSecs(1));
    }
    dialog.btnOK->click();
    const auto messages = notifier.Messages();
    notifier.Clear();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, c.error);
    EXPECT_EQ(messages[0].kind, mav::MessageKind::Error);
    EXPECT_EQ(dialog.ModalResult(), mrNone);
  }
  // A range whose begin equals its end is accepted.
  bool ok = false;
  TfrmExportDataStorage dialog(&storage, ok);
  dialog.edtAliasDest->Edit->setText("Приёмник");
  dialog.cbDateCustom->setChecked(true);
  // Begin and end are both 23:59:59 of the 12th while the records are at 10:00, so the export
  // succeeds without a record falling into the range.
  dialog.cbBeginDate->setDateTime(dialog.cbEndDate->dateTime());
  dialog.btnOK->click();
  EXPECT_EQ(Texts(), std::vector<std::string>{"Экспорт данных успешно завершен"});
}

TEST_F(DataRangeFormsTest, TheNewStorageBecomesTheDestination) {
  MakeData();
  mav::test::ServerWritableDir place;
  const std::string dir = place.Path() + "/neu";
  bool ok = false;
  TfrmExportDataStorage dialog(&storage, ok);
  driver.Then<TfrmNewStorage>([&](TfrmNewStorage* form) {
    form->edtAliasName->setText("Новое");
    form->cbDatabaseNamePath->setText(QString::fromStdString(dir));
    // The answer is queued before the click, since the question is asked while btnOK's click is
    // still running.
    notifier.QueueAnswer(mav::IDYES);  // make the directory
    form->btnOK->click();
  });
  dialog.btnNewStorage->click();
  EXPECT_EQ(driver.Pending(), 0u);
  EXPECT_EQ(dialog.edtAliasDest->text(), "Новое");
  notifier.Clear();
  dialog.btnOK->click();
  EXPECT_EQ(Texts(), std::vector<std::string>{"Экспорт данных успешно завершен"});
  ASSERT_TRUE(dialog.Destination()->getConnected());
  // With nothing narrowed, all archives are created in the new storage: two non-periodic ones and
  // one periodic.
  EXPECT_EQ(dialog.Destination()->getListNoPeriodicArc()->getCount(), 2);
  EXPECT_EQ(dialog.Destination()->getListPeriodicArc()->getCount(), 1);
  dialog.Destination()->Close();
  EXPECT_TRUE(driver.Unexpected.empty()) << driver.Unexpected.front();
}

}  // namespace

namespace {

TEST_F(DataRangeFormsTest, EntryPointsShowTheirDialogs) {
  MakeData();
  ASSERT_TRUE(storage.getConfigStorage()->setNameStorage("Склад"));
  // The handler waits for a dialog of this type and cancels it, which lets the entry point on the
  // next line return. The checks at the end show that cancelling neither reports nor clears
  // anything.
  driver.Then<TfrmClearDataForm>([](TfrmClearDataForm* d) { d->btnCancel->click(); });
  User_ClearDataStorage(&storage);
  driver.Then<TfrmExportDataStorage>([](TfrmExportDataStorage* d) { d->btnCancel->click(); });
  User_ExportData(&storage);
  EXPECT_EQ(driver.Captions, (std::vector<QString>{"Очистка данных хранилища", "Экспорт данных хранилища \"Склад\""}));
  EXPECT_TRUE(driver.Unexpected.empty()) << driver.Unexpected.front();
  EXPECT_TRUE(Texts().empty());
  EXPECT_EQ(Days(npAnalog, a1), kAll);
  EXPECT_TRUE(storage.getListPar()->getIsReload());
}

}  // namespace
