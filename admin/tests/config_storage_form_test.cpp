// The storage settings dialog over a real storage: filling, enabling, the checks in order, the
// one-transaction store and what Cancel puts back.
#include "admin/config_storage_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <filesystem>

#include "admin/select_pickers.h"
#include "admin/user_dialogs.h"
#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/aliases.h"
#include "db/database.h"
#include "db/query.h"
#include "db/transaction.h"
#include "event_loop.h"
#include "modal_driver.h"
#include "storage/config_storage.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"

using namespace mavArc;
namespace fs = std::filesystem;

namespace {

// The tests drive the settings dialog mostly without showing it: FormShow fills it, the widgets
// are set directly, and CheckSetData or a button's handler checks and stores. Results are compared
// on two sides, the storage's objects in memory and the database read through a separate
// attachment, because a failed store has to leave both as they were.
class ConfigStorageFormTest : public ::testing::Test {
protected:
  void SetUp() override {
    mav::test::EnsureApplication();
    mav::SetApplicationTitle("Хранилища");
    // The chooser is installed globally and belongs to the fixture, so TearDown has to take it out
    // again before the fixture is destroyed.
    SetChooser(&chooser);
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
  }
  void TearDown() override {
    SetChooser(nullptr);
    mav::SetApplicationTitle("");
    storage.Close();
  }
  void MakeArchives() {
    // The two archives differ on purpose. The periodic one starts without reserve and with a
    // yearly period, the other with reserve on and a monthly one, so a freshly filled dialog has
    // one archive on each side.
    periodic = storage.getListPeriodicArc()->AddToStorage("", taPeriodicAnalog, tpMinute, 1, 1100, 30, false, 0, "",
                                                          300, false, false, tprYear);
    noPeriodic = storage.getListNoPeriodicArc()->AddToStorage("", taNoPeriodicAnalog, 10, false, 0, "", true, false,
                                                              tprMonth);
    ASSERT_TRUE(periodic && noPeriodic) << storage.LastErrorMessage;
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    // The messages are emptied after being read, so each call tells what was said since the last
    // one.
    for (const auto& m : notifier.Messages()) texts.push_back(m.text);
    notifier.Clear();
    return texts;
  }
  // An item as the database holds it, read through an attachment of its own.
  std::string Stored(int id, const std::string& sql = "") {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    std::string value = "<none>";
    {
      mav::db::Query q(tr);
      q.Prepare(sql.empty() ? "SELECT \"Data\" FROM \"mavConfigStorage\" WHERE \"Id\" = " + std::to_string(id) : sql);
      q.Execute();
      if (q.Fetch()) value = q.Fields(0).AsString();
    }
    tr.Commit();
    return value;
  }
  // The archive book's reserve flag and period of an archive.
  std::pair<int, int> StoredReserve(TmavArcBase* arc) {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    // Stays at -1/-1 when the archive has no row, so a missing archive cannot pass for one with
    // reserve off, which reads 0.
    std::pair<int, int> value{-1, -1};
    {
      mav::db::Query q(tr);
      // Periodic and non-periodic archives are kept in separate tables, so the archive's kind
      // decides which one is asked for its id.
      q.Prepare(std::string("SELECT \"Reserve\", \"IdTypePeriodRsrv\" FROM \"") +
                (arc->getIsPeriodic() ? "mavPeriodicArcBook" : "mavNoPeriodicArcBook") +
                "\" WHERE \"Id\" = " + std::to_string(arc->Id));
      q.Execute();
      if (q.Fetch()) value = {q.Fields(0).AsInt(), q.Fields(1).AsInt()};
    }
    tr.Commit();
    return value;
  }
  void DeleteItems() {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trWriteWait);
    {
      mav::db::Query q(tr);
      // Items 1 and 2 are left in place; the rest go, which lets the dialog show its defaults.
      q.ExecQuery("DELETE FROM \"mavConfigStorage\" WHERE \"Id\" > 2");
    }
    tr.Commit();
    // The deletion bypassed the storage's own objects, so the settings must be read again, and
    // only after the commit, or the old items would still be found.
    storage.getConfigStorage()->Reload();
  }
  void AddAlias(const std::string& name, const std::string& path, const std::string& computer) {
    TmavArcListAliases* aliases = storage.getListAliases();
    aliases->Add(new TmavArcAlias(aliases, name, path, computer));
  }

  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  TmavArcIBStorage storage;
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier useNotifier{notifier};
  TmavRecordingChooser chooser;
  mavtest::ModalDriver driver;
  TmavArcPeriodicArc* periodic = nullptr;
  TmavArcNoPeriodicArc* noPeriodic = nullptr;
};

TEST_F(ConfigStorageFormTest, FillsFromStoredItemsAndDefaultsForMissingOnes) {
  TmavArcConfigStorage* config = storage.getConfigStorage();
  ASSERT_TRUE(config->setNameStorage("Котельная"));
  ASSERT_TRUE(config->setClearStorage(false));
  // Times of day are stored as fractions of a day: 5.5 / 24 is shown by the dialog as 5:30.
  ASSERT_TRUE(config->setTimeSweep(5.5 / 24));
  ASSERT_TRUE(config->setSweepStorage(true));
  ASSERT_TRUE(config->setRsrvIsBuild(true));
  ASSERT_TRUE(config->setRsrvPathStorage("/reserve"));
  ASSERT_TRUE(config->setRsrvComputerName("srv2"));
  ASSERT_TRUE(config->setSyncIsBuild(false));
  ASSERT_TRUE(config->setSyncAliasName("Другое"));
  ASSERT_TRUE(config->setSyncBufferDay(7));
  {
    TfrmConfigStorage dialog(&storage);
    // Called by hand because the dialog is not shown in most tests; this is the step that fills
    // the fields.
    dialog.FormShow();
    EXPECT_EQ(dialog.windowTitle(), "Настройки хранилища");
    EXPECT_EQ(dialog.PageControl->currentIndex(), 0);
    EXPECT_EQ(dialog.edtName->text(), "Котельная");
    EXPECT_FALSE(dialog.cbClearStorage->isChecked());
    EXPECT_FALSE(dialog.teClearStorage->isEnabled());
    EXPECT_EQ(dialog.teSweepData->time(), QTime(5, 30));
    EXPECT_TRUE(dialog.teSweepData->isEnabled());
    EXPECT_TRUE(dialog.teRsrvTimeBuild->isEnabled());
    // A stored server name selects "remote" and unlocks its field. With the item deleted, the
    // second half finds "local" selected and the field locked.
    EXPECT_TRUE(dialog.rbRemote->isChecked());
    EXPECT_TRUE(dialog.edtComputerName->isEnabled());
    EXPECT_EQ(dialog.edtComputerName->text(), "srv2");
    // Replication off: the editor keeps what its binding showed, not the stored alias.
    EXPECT_NE(dialog.edtSyncAliasName->text(), "Другое");
    EXPECT_FALSE(dialog.edtSyncAliasName->isEnabled());
    EXPECT_EQ(dialog.seSyncBufferDay->value(), 7);
    // Filling sets the same widgets whose changes enable Apply, so the button has to be off again
    // once the filling is done.
    EXPECT_FALSE(dialog.btnApply->isEnabled()) << "filling is no change";
  }
  DeleteItems();
  TfrmConfigStorage dialog(&storage);
  dialog.FormShow();
  EXPECT_EQ(dialog.edtName->text(), "");
  EXPECT_TRUE(dialog.cbClearStorage->isChecked());
  // Without stored items the three times default to 1:00, 2:00 and 3:00. Clearing starts switched
  // on, sweeping and reserve copying switched off.
  EXPECT_EQ(dialog.teClearStorage->time(), QTime(1, 0));
  EXPECT_FALSE(dialog.cbSweepData->isChecked());
  EXPECT_EQ(dialog.teSweepData->time(), QTime(2, 0));
  EXPECT_FALSE(dialog.cbRsrvIsBuild->isChecked());
  EXPECT_EQ(dialog.teRsrvTimeBuild->time(), QTime(3, 0));
  EXPECT_TRUE(dialog.rbLocal->isChecked());
  EXPECT_FALSE(dialog.edtComputerName->isEnabled());
  EXPECT_EQ(dialog.seSyncBufferDay->value(), 30);
  EXPECT_FALSE(dialog.btnApply->isEnabled());
}

TEST_F(ConfigStorageFormTest, EnablingRulesAndApply) {
  TfrmConfigStorage dialog(&storage);
  dialog.FormShow();
  // Each check box is paired with the widgets that must follow it, so a new dependent field needs
  // just one more entry here.
  const struct {
    QCheckBox* box;
    std::vector<QWidget*> enabled;
  } rules[] = {
      {dialog.cbClearStorage, {dialog.teClearStorage}},
      {dialog.cbSweepData, {dialog.teSweepData}},
      {dialog.cbRsrvIsBuild, {dialog.teRsrvTimeBuild}},
      {dialog.cbIsSynchronise,
       {dialog.edtSyncAliasName, dialog.seSyncBufferDay, dialog.lSynAliasName, dialog.lSyncBuffer, dialog.lSyncDays}},
  };
  for (const auto& rule : rules) {
    SCOPED_TRACE(rule.box->text().toStdString());
    // A box that is already on ignores the first step, as setChecked with the same value signals
    // nothing. Going off and on again makes sure both changes are seen whatever the starting
    // state.
    for (bool on : {true, false, true}) {
      rule.box->setChecked(on);
      for (QWidget* w : rule.enabled) EXPECT_EQ(w->isEnabled(), on);
    }
  }
  dialog.rbRemote->setChecked(true);
  EXPECT_TRUE(dialog.edtComputerName->isEnabled());
  dialog.rbLocal->setChecked(true);
  EXPECT_FALSE(dialog.edtComputerName->isEnabled());

  // The buffer days alone are no change; the other fields are.
  TfrmConfigStorage fresh(&storage);
  // A second dialog is needed because the first has been changed and its Apply button can no
  // longer show whether the buffer days count as a change.
  fresh.FormShow();
  fresh.seSyncBufferDay->setValue(12);
  EXPECT_FALSE(fresh.btnApply->isEnabled());
  fresh.edtDatabaseNamePath->setText("/x");
  EXPECT_TRUE(fresh.btnApply->isEnabled());
}

TEST_F(ConfigStorageFormTest, ChecksInOrderWithAndWithoutForce) {
  MakeArchives();
  mavtest::TempDir place;
  // Two levels that do not exist yet, so the later check proves that missing parent directories
  // are made as well.
  const std::string made = (fs::path(place.path()) / "a" / "b").string();
  // The first alias has the storage's own path and computer, the second the same path on another
  // computer. Together they show that replication into itself is recognized by both values, not by
  // the path alone.
  AddAlias("Сам", storage.getDatabaseNamePath(), storage.getComputerName());
  AddAlias("Сосед", storage.getDatabaseNamePath(), "другой-компьютер");
  // A case changes one thing in an otherwise valid dialog. The page is where the dialog must turn
  // to when it refuses, and it is compared only for cases that expect an error.
  struct Case {
    const char* name;
    std::function<void(TfrmConfigStorage&)> set;
    bool force;
    const char* error;  // null: stored
    int page;
  };
  // The reserve page is checked when reserve copying is on or when force is given: the same blank
  // path passes in the third case and is refused in the fourth. The directory under /proc cannot
  // be made by any user, so that case does not depend on who runs the tests.
  const Case cases[] = {
      {"empty name", [](TfrmConfigStorage& d) { d.edtName->setText(""); }, false, "Имя хранилища не задано", 0},
      {"blank name passes", [](TfrmConfigStorage& d) { d.edtName->setText("  "); }, false, nullptr, 0},
      {"reserve off accepts an empty path", [](TfrmConfigStorage& d) { d.edtDatabaseNamePath->setText(" "); }, false,
       nullptr, 0},
      {"forced: empty path", [](TfrmConfigStorage& d) { d.edtDatabaseNamePath->setText(" "); }, true,
       "Путь к файлам хранилища не задан", 1},
      {"reserve on: empty path",
       [](TfrmConfigStorage& d) {
         d.cbRsrvIsBuild->setChecked(true);
         d.edtDatabaseNamePath->setText("");
       },
       false, "Путь к файлам хранилища не задан", 1},
      {"directory that cannot be made",
       [](TfrmConfigStorage& d) { d.edtDatabaseNamePath->setText("/proc/nicht/da"); }, true,
       "Невозможно создать директорию \"/proc/nicht/da\"", 1},
      {"remote without a server",
       [](TfrmConfigStorage& d) {
         d.edtDatabaseNamePath->setText("/reserve");
         d.rbRemote->setChecked(true);
         d.edtComputerName->setText("  ");
       },
       true, "Имя сервера не задано", 1},
      {"replication without alias",
       [](TfrmConfigStorage& d) {
         d.cbIsSynchronise->setChecked(true);
         d.edtSyncAliasName->Edit->setText(" ");
       },
       false, "Псевдоним хранилища для репликации не задан", 2},
      {"unknown alias",
       [](TfrmConfigStorage& d) {
         d.cbIsSynchronise->setChecked(true);
         d.edtSyncAliasName->Edit->setText("Нет такого");
       },
       false, "Псевдоним хранилища с именем \"Нет такого\" не найден", 2},
      {"own alias",
       [](TfrmConfigStorage& d) {
         d.cbIsSynchronise->setChecked(true);
         d.edtSyncAliasName->Edit->setText("Сам");
       },
       false, "Репликация данных не может производиться в тоже хранилище", 2},
      {"same path on another computer",
       [](TfrmConfigStorage& d) {
         d.cbIsSynchronise->setChecked(true);
         d.edtSyncAliasName->Edit->setText("Сосед");
       },
       false, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TfrmConfigStorage dialog(&storage);
    dialog.FormShow();
    // The baseline for each case: a name is set because an empty one is the first refusal, and one
    // archive is on the reserve side because an empty choice would open the picker.
    dialog.edtName->setText("Хранилище");
    dialog.ListNoReserve()->Clear();
    dialog.ListReserve()->Clear();
    dialog.ListReserve()->Add(periodic);
    c.set(dialog);
    // The result is compared together with the messages: a stored case must be silent, a refused
    // one must give exactly one message, so the checks stop at the first error.
    EXPECT_EQ(dialog.CheckSetData(c.force), c.error == nullptr);
    const auto texts = Texts();
    if (c.error) {
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_EQ(texts[0], c.error);
      EXPECT_EQ(dialog.PageControl->currentIndex(), c.page);
    } else {
      // front() is reached only if the list is not empty, since the text after << is evaluated on
      // failure alone.
      EXPECT_TRUE(texts.empty()) << texts.front();
    }
  }
  // These come from the last case, which is accepted. The refused cases before it stored nothing
  // that would remain here.
  EXPECT_EQ(Stored(ciNameStorage), "Хранилище");
  EXPECT_EQ(Stored(ciSyncAliasName), "Сосед");

  // A missing local directory is made even though a later check fails; then no archive chosen
  // opens the picker.
  TfrmConfigStorage dialog(&storage);
  dialog.FormShow();
  dialog.cbRsrvIsBuild->setChecked(true);
  dialog.edtDatabaseNamePath->setText(QString::fromStdString(made));
  dialog.ListReserve()->Clear();
  dialog.ListNoReserve()->Clear();
  dialog.ListNoReserve()->Add(periodic);
  // Queued ahead of CheckSetData because the picker runs modally inside it. Cancelling leaves the
  // choice empty, so the check fails and nothing is stored.
  driver.Then<TfrmSelectArc>([](TfrmSelectArc* picker) { picker->BtnCancel->click(); });
  EXPECT_FALSE(dialog.CheckSetData(false));
  EXPECT_EQ(Texts(), std::vector<std::string>{"Не выбраны архивы. Выберите архивы для резервирования"});
  EXPECT_TRUE(fs::is_directory(made));
  EXPECT_EQ(driver.Pending(), 0u);
}

TEST_F(ConfigStorageFormTest, OneStoreWritesEveryItemAndEachArchivesReserve) {
  MakeArchives();
  mavtest::TempDir place;
  AddAlias("Копия", "/elsewhere", "host9");
  TfrmConfigStorage dialog(&storage);
  dialog.FormShow();
  // This is the non-periodic archive, the one created with reserve on.
  EXPECT_EQ(dialog.ListReserve()->getCount(), 1);
  // The blanks around the name, and those after the path below, must not be stored: the database
  // is expected to hold "Новое имя" and the bare path.
  dialog.edtName->setText(" Новое имя ");
  dialog.cbClearStorage->setChecked(false);
  dialog.teClearStorage->setTime(QTime(4, 15));
  dialog.cbSweepData->setChecked(true);
  dialog.teSweepData->setTime(QTime(5, 0));
  dialog.cbRsrvIsBuild->setChecked(true);
  dialog.teRsrvTimeBuild->setTime(QTime(6, 45));
  dialog.edtDatabaseNamePath->setText(QString::fromStdString(place.path().string()) + "  ");
  dialog.cbRsrvIsPackFiles->setChecked(true);
  dialog.cbIsSynchronise->setChecked(true);
  dialog.edtSyncAliasName->Edit->setText("Копия");
  dialog.seSyncBufferDay->setValue(12);
  // The picker moves every archive to the reserve side; each takes its default period.
  driver.Then<TfrmSelectArc>([](TfrmSelectArc* picker) {
    picker->AddAll();
    picker->BtnOk->click();
  });
  dialog.btnRsrvSelectArcClick();
  EXPECT_TRUE(dialog.btnApply->isEnabled());
  ASSERT_EQ(dialog.ListReserve()->getCount(), 2);
  dialog.btnApplyClick();
  EXPECT_TRUE(Texts().empty());
  // After a successful store there is nothing left to apply, so the button goes off while the
  // dialog stays open.
  EXPECT_FALSE(dialog.btnApply->isEnabled());
  EXPECT_EQ(storage.TransactionCount, 0);

  // Switches are stored as numbers, -1 for on and 0 for off. The server name is empty because the
  // files stay on the local computer.
  const std::pair<int, const char*> items[] = {
      {ciNameStorage, "Новое имя"}, {ciClearStorage, "0"}, {ciSweepStorage, "-1"}, {ciRsrvIsBuild, "-1"},
      {ciRsrvComputerName, ""},     {ciRsrvIsPackFiles, "-1"}, {ciSyncIsBuild, "-1"}, {ciSyncAliasName, "Копия"},
      {ciSyncBufferDay, "12"},
  };
  for (const auto& [id, value] : items) EXPECT_EQ(Stored(id), value) << id;
  EXPECT_EQ(Stored(ciRsrvPathStorage), place.path().string());
  // 4:15 is (4 + 0.25) / 24, about 0.177 of a day. It is compared with a tolerance because the
  // fraction passes through a conversion to and from storage.
  EXPECT_NEAR(storage.getConfigStorage()->getTimeClear(), (4 + 15 / 60.0) / 24, 1e-9);
  EXPECT_NEAR(storage.getConfigStorage()->getRsrvTimeBuild(), (6 + 45 / 60.0) / 24, 1e-9);
  // Adding 0 turns the member into a plain int value, so that the pair has the same type as the
  // one read from the database.
  EXPECT_EQ(StoredReserve(periodic), std::make_pair(1, periodic->IdTypePeriodRsrv + 0));
  EXPECT_EQ(StoredReserve(noPeriodic), std::make_pair(1, noPeriodic->IdTypePeriodRsrv + 0));
  EXPECT_NE(periodic->IdTypePeriodRsrv, tprYear) << "the picker's default became the stored period";
  EXPECT_TRUE(periodic->Reserve);
}

TEST_F(ConfigStorageFormTest, AFailingWriteLeavesItemsAndFlagsAsTheyWere) {
  MakeArchives();
  TfrmConfigStorage dialog(&storage);
  dialog.FormShow();
  // The name, the buffer days and one archive's reserve flag are all changed, so the test can tell
  // whether each of them is undone.
  dialog.edtName->setText("Другое");
  dialog.seSyncBufferDay->setValue(44);
  dialog.ListReserve()->Add(periodic);
  // The periodic archive was on this side when the dialog was filled; it must not stand in both
  // lists.
  dialog.ListNoReserve()->Clear();

  // Another connection holds the last item: the write of it fails without waiting.
  mav::db::Database other;
  other.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
  mav::db::Transaction lock(other);
  lock.Start(mav::db::trWriteWait);
  {
    mav::db::Query q(lock);
    // The locked item is the last one written, so the earlier writes have already been made in the
    // same transaction when this one fails. Finding their old values afterwards proves the whole
    // transaction was undone.
    q.ExecQuery("UPDATE \"mavConfigStorage\" SET \"Data\" = '31' WHERE \"Id\" = 17");
  }
  EXPECT_FALSE(dialog.CheckSetData(false));
  lock.Rollback();
  const auto texts = Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("Ошибка установки параметра"), std::string::npos) << texts[0];
  EXPECT_EQ(Stored(ciNameStorage), "");
  EXPECT_EQ(Stored(ciSyncBufferDay), "30");
  // The object in memory has to go back too, otherwise the program would go on working with a name
  // the database does not hold.
  EXPECT_EQ(storage.getConfigStorage()->getNameStorage(), "");
  EXPECT_FALSE(periodic->Reserve);
  EXPECT_EQ(StoredReserve(periodic).first, 0);
  EXPECT_EQ(storage.TransactionCount, 0);
  // The changes are still waiting in the dialog, so the user can try to apply them again.
  EXPECT_TRUE(dialog.btnApply->isEnabled());
}

TEST_F(ConfigStorageFormTest, CancelAfterThePickerPutsThePeriodsBack) {
  MakeArchives();
  {
    // The dialog is destroyed at the end of this block without having stored anything, which
    // counts as a cancel.
    TfrmConfigStorage dialog(&storage);
    dialog.FormShow();
    driver.Then<TfrmSelectArc>([](TfrmSelectArc* picker) {
      picker->AddAll();
      picker->BtnOk->click();
    });
    dialog.btnRsrvSelectArcClick();
    // The picker changes the period in the live archive object and not in a copy, so leaving the
    // dialog has to undo it. This check makes sure there is something to undo.
    ASSERT_NE(periodic->IdTypePeriodRsrv, tprYear);
  }
  EXPECT_EQ(periodic->IdTypePeriodRsrv, tprYear);
  EXPECT_EQ(periodic->PickerTypePeriodRsrv, tprYear);
  EXPECT_EQ(noPeriodic->IdTypePeriodRsrv, tprMonth);
  EXPECT_EQ(StoredReserve(periodic), std::make_pair(0, int(tprYear)));

  // Through the entry point: Cancel answers 2, OK answers 1.
  driver.Then<TfrmConfigStorage>([](TfrmConfigStorage* d) { d->btnCancel->click(); });
  EXPECT_EQ(User_ShowConfigStorage(&storage), mrCancel);
  driver.Then<TfrmConfigStorage>([](TfrmConfigStorage* d) {
    d->edtName->setText("Имя");
    d->btnOK->click();
  });
  // OK stores the name before the dialog closes; the database is then asked directly.
  EXPECT_EQ(User_ShowConfigStorage(&storage), mrOk);
  EXPECT_EQ(Stored(ciNameStorage), "Имя");
  EXPECT_TRUE(driver.Unexpected.empty()) << driver.Unexpected.front();
}

TEST_F(ConfigStorageFormTest, AutomaticReloadingComesBackAsItWas) {
  for (bool before : {true, false}) {
    storage.setAutoReloadObjects(before);
    {
      TfrmConfigStorage dialog(&storage);
      // setAutoReloadObjects returns the former value. Getting false here shows that reloading is
      // off while the dialog is open, and setting false again changes nothing.
      EXPECT_FALSE(storage.setAutoReloadObjects(false));
    }
    // The returned value is what the dialog's destruction left behind. Both starting values are
    // tried, as simply switching reloading on again would pass with true alone.
    EXPECT_EQ(storage.setAutoReloadObjects(before), before);
  }
}

TEST_F(ConfigStorageFormTest, TheReservePageIsRefusedWithoutArchives) {
  TfrmConfigStorage dialog(&storage);
  dialog.FormShow();
  EXPECT_FALSE(dialog.PageControlPageChanging(TfrmConfigStorage::pgReserve));
  EXPECT_EQ(Texts(), std::vector<std::string>{
                         "В хранилище не создано ни одного архива. Настройка резервирования архивов невозможна"});
  EXPECT_TRUE(dialog.PageControlPageChanging(TfrmConfigStorage::pgSync));
  // A click on the tab itself does not change the page.
  dialog.show();
  // The dialog was shown first, so that the tabs have a place on the screen and the click lands in
  // the middle of the reserve tab.
  const QRect tab = dialog.TabBar->tabRect(TfrmConfigStorage::pgReserve);
  QMouseEvent press(QEvent::MouseButtonPress, tab.center(), dialog.TabBar->mapToGlobal(tab.center()), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(dialog.TabBar, &press);
  EXPECT_EQ(dialog.PageControl->currentIndex(), TfrmConfigStorage::pgCommon);
  EXPECT_EQ(Texts().size(), 1u);

  // The same dialog now lets the page open, so the archives are looked up at each change of page
  // and not once at opening.
  MakeArchives();
  EXPECT_TRUE(dialog.PageControlPageChanging(TfrmConfigStorage::pgReserve));
  EXPECT_TRUE(Texts().empty());
}

TEST_F(ConfigStorageFormTest, RelocationQuestionOnlyWhenAServerWasSetAtOpening) {
  MakeArchives();
  // The number of reserve marks for periodic and non-periodic archives as one text, "1/1" or
  // "0/0". The first argument of Stored is ignored when a statement is given.
  const auto marks = [&] {
    return Stored(0, "SELECT COUNT(*) FROM \"mavRsrvLastPerArc\"") + "/" +
           Stored(0, "SELECT COUNT(*) FROM \"mavRsrvLastNoPerArc\"");
  };
  const auto mark = [&] {
    // Updates a mark that exists and inserts one that does not, so it can be called again after a
    // Yes has emptied the tables.
    temp.Execute("UPDATE OR INSERT INTO \"mavRsrvLastPerArc\" (\"IdArc\", \"Date\") VALUES (" +
                 std::to_string(periodic->Id) + ", '2024-06-01')");
    temp.Execute("UPDATE OR INSERT INTO \"mavRsrvLastNoPerArc\" (\"IdArc\", \"Date\") VALUES (" +
                 std::to_string(noPeriodic->Id) + ", '2024-06-01')");
  };
  mark();
  ASSERT_EQ(marks(), "1/1");
  const QString question = QStringLiteral(
      "Произошло изменение места расположения файлов резервного хранилища.\nНачать резервирование архивов сначала ?");
  {
    // No server at opening: no question, even for a new place.
    TfrmConfigStorage dialog(&storage);
    dialog.FormShow();
    dialog.edtName->setText("Имя");
    dialog.edtDatabaseNamePath->setText("/new/place");
    EXPECT_TRUE(dialog.CheckSetData(false));
    EXPECT_TRUE(Texts().empty());
  }
  // The server name is stored before the next dialogs are opened, because the question depends on
  // what was set at opening.
  ASSERT_TRUE(storage.getConfigStorage()->setRsrvComputerName("srv1"));
  // No keeps the reserve marks, Yes empties them so that copying starts over.
  for (const auto& [answer, after] : {std::pair{mav::IDNO, "1/1"}, std::pair{mav::IDYES, "0/0"}}) {
    TfrmConfigStorage dialog(&storage);
    dialog.FormShow();
    // The two names differ because the first round stores "srv2"; the second needs another one to
    // count as a change again.
    dialog.edtComputerName->setText(answer == mav::IDNO ? "srv2" : "srv3");
    notifier.QueueAnswer(answer);
    EXPECT_TRUE(dialog.CheckSetData(false));
    const auto texts = Texts();
    EXPECT_EQ(texts, std::vector<std::string>{question.toStdString()});
    EXPECT_EQ(marks(), after);
  }
  // The Yes answer emptied the marks, so they are set again to show that an unchanged place leaves
  // them alone.
  mark();
  {
    // Unchanged place: no question.
    TfrmConfigStorage dialog(&storage);
    dialog.FormShow();
    EXPECT_TRUE(dialog.CheckSetData(false));
    EXPECT_TRUE(Texts().empty());
    EXPECT_EQ(marks(), "1/1");
  }
  std::vector<std::string> calls;
  TmavArcReserveOperations operations;
  operations.ClearToDatabaseListRsrvModified = [&](TmavArcIBStorage*) { calls.push_back("clear"); };
  operations.ReserveDataStorage = [&](TmavArcIBStorage*, bool, mav::TDateTime, mav::TDateTime, bool, bool& noData) {
    calls.push_back("reserve");
    // Reports that there was data, which leads to the success message. With nothing to copy the
    // dialog says something else, as the last but one test shows.
    noData = false;
    return true;
  };
  const TmavArcReserveOperations before = SetReserveOperations(operations);
  {
    // "Запустить сейчас..." stores, then runs the reserve copy with the bookkeeping emptied.
    TfrmConfigStorage dialog(&storage);
    dialog.FormShow();
    dialog.btnStartRsrvNowClick();
    EXPECT_EQ(calls, (std::vector<std::string>{"clear", "reserve"}));
    EXPECT_EQ(Texts(), std::vector<std::string>{"Резервирование данных хранилища успешно выполнено"});
  }
  // The operations are shared by the whole program, and these hold a reference to the local list
  // of calls, so the former ones have to be put back before the test ends.
  SetReserveOperations(before);
}

}  // namespace

namespace {

TEST_F(ConfigStorageFormTest, StartNowRunsTheStoragesOwnReserveCopy) {
  MakeArchives();
  mav::test::ServerWritableDir place;
  const std::string dir = place.Path() + "/reserve";
  TfrmConfigStorage dialog(&storage);
  dialog.FormShow();
  // Without a name the store is refused, and the copy runs only after a successful store.
  dialog.edtName->setText("Имя");
  dialog.edtDatabaseNamePath->setText(QString::fromStdString(dir));
  dialog.ListNoReserve()->Clear();
  dialog.ListReserve()->Clear();
  // The lists are emptied first so that exactly one archive is on the reserve side, whatever the
  // filling put there.
  dialog.ListReserve()->Add(noPeriodic);
  dialog.btnStartRsrvNowClick();
  // Stored first, the directory made; the archive has no day to copy yet.
  EXPECT_EQ(Stored(ciRsrvPathStorage), dir);
  // Read from the database, so the archive's choice was committed and not merely set for this one
  // copy.
  EXPECT_EQ(StoredReserve(noPeriodic).first, 1);
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(Texts(), std::vector<std::string>{"Нет данных для резервного копирования"});
}

TEST_F(ConfigStorageFormTest, ThePageStaysWhenRefusedByKeyboardToo) {
  TfrmConfigStorage dialog(&storage);
  dialog.FormShow();
  dialog.show();
  QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  QApplication::sendEvent(dialog.TabBar, &right);
  EXPECT_EQ(dialog.PageControl->currentIndex(), TfrmConfigStorage::pgCommon);
  // From the first page both the arrow key and Ctrl+Tab lead to the reserve page, which is refused
  // without archives. Each attempt gives its own message, hence the two below.
  QKeyEvent ctrlTab(QEvent::KeyPress, Qt::Key_Tab, Qt::ControlModifier);
  QApplication::sendEvent(dialog.PageControl, &ctrlTab);
  EXPECT_EQ(dialog.PageControl->currentIndex(), TfrmConfigStorage::pgCommon);
  EXPECT_EQ(Texts().size(), 2u);
  // The replication page is still reached the other way round.
  QKeyEvent back(QEvent::KeyPress, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
  // Going backwards from the first page wraps round to the last one, so the refused page in the
  // middle is not touched and no archives are needed.
  QApplication::sendEvent(dialog.PageControl, &back);
  EXPECT_EQ(dialog.PageControl->currentIndex(), TfrmConfigStorage::pgSync);
}

}  // namespace
