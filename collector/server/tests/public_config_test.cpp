// The settings dialog: filling, dependent controls, the SRV folder check, the remote host of this
// computer, and Cancel giving the storage its alias back.
#include "collector/server/public_config.h"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <memory>

#include "admin/alias_forms.h"
#include "app/general_helpers.h"
#include "catalogue/aliases.h"
#include "collector/config_program_server.h"
#include "platform/notifier.h"
#include "registry_fixture.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"

namespace mavArc::test {
namespace {

// Members are destroyed in reverse order, so storage goes before the notifier and the two
// temporary folders its aliases point to. Keep it declared after them.
class PublicConfigTest : public ::testing::Test {
protected:
  // The alias list is local and gone when SetUp returns. Tests later open the storage by alias
  // name alone, so they rely on what adding the aliases leaves stored.
  void SetUp() override {
    TmavArcListAliases aliases(nullptr);
    aliases.Reload();
    aliases.Add(new TmavArcAlias(&aliases, "Первое", first.Dir(), ""));
    aliases.Add(new TmavArcAlias(&aliases, "Второе", second.Dir(), ""));
    storage.AutoReloadObjects = false;
  }
  //! The settings as stored.
  std::unique_ptr<TConfigProgramServer> Stored() {
    // Reads into a new object, so a check sees what was written to the settings and not the values
    // still held in config.
    auto config = std::make_unique<TConfigProgramServer>();
    config->Read();
    return config;
  }
  std::vector<std::string> Boxes() {
    std::vector<std::string> texts;
    for (const auto& m : notifier.Messages()) texts.push_back(m.text);
    return texts;
  }
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage first;
  mav::test::TempStorage second;
  mav::RecordingNotifier notifier;
  // Holds a reference to notifier, so it must be declared after it and go first.
  mav::ScopedNotifier scopedNotifier{notifier};
  TConfigProgramServer config;
  TmavArcIBStorage storage;
};

// config is never written here, so whatever Stored() finds after OK has passed through the
// dialog's controls. The numbers differ (17, 9, 5, 3), so a control filled from the wrong field
// shows up.
TEST_F(PublicConfigTest, FillsEveryControlAndTakesThemBack) {
  config.AliasName = "";
  config.WDHost = "far-host";
  config.AutoStartRead = true;
  config.DelayStartRead = 17;
  config.HideMainWindow = true;
  // Switching the check off disables its minutes box, but the 9 must still be shown in it.
  config.IsCheckDataRecordTime = false;
  config.CheckDataRecordMinutes = 9;
  config.TryCountConnect = 5;
  // The check box has the opposite sense to the field: true here opens it unchecked, and checking
  // it below stores false.
  config.IsCheckGoReadNext = true;
  config.IsAsyncWriteData = false;
  config.CreateSRVFile = true;
  config.SRVPath = "/srv/drop";
  config.LogLimitType = TConfigProgramServer::llTime;
  config.LogPeriod = 3;
  config.LogTypePeriod = TConfigProgramServer::ltpHour;
  config.IsLogSave = false;
  TfrmPublicConfig dialog(config, storage);
  EXPECT_EQ(dialog.windowTitle(), "Настройки");
  EXPECT_EQ(dialog.edtAliasName->text(), "<не установлено>");
  EXPECT_FALSE(dialog.btnBooksStorage->isEnabled());
  EXPECT_TRUE(dialog.cbWDHost->isChecked());
  EXPECT_EQ(dialog.edtWDHost->text(), "far-host");
  EXPECT_TRUE(dialog.edtDeleayStartRead->isEnabled());
  EXPECT_EQ(dialog.edtDeleayStartRead->value(), 17);
  EXPECT_TRUE(dialog.cbHideMainWindow->isChecked());
  EXPECT_FALSE(dialog.edtCheckDataRecordTime->isEnabled());
  EXPECT_EQ(dialog.edtCheckDataRecordTime->value(), 9);
  EXPECT_EQ(dialog.edtTryCountConnect->value(), 5);
  EXPECT_FALSE(dialog.cbIsNotCheckGoReadNext->isChecked());
  EXPECT_FALSE(dialog.cbIsAsyncWriteData->isChecked());
  EXPECT_EQ(dialog.edtSRVPath->text(), "/srv/drop");
  EXPECT_TRUE(dialog.cbSRVWriteToStorage->isEnabled());
  EXPECT_TRUE(dialog.rbLogByTime->isChecked());
  EXPECT_EQ(dialog.cbLogTypePeriod->currentIndex(), 0);
  EXPECT_FALSE(dialog.edtLogPath->isEnabled());
  // The third state is compared through checkState() because isChecked() is true for a partly
  // checked box as well.
  EXPECT_EQ(dialog.cbLogSaveErrors->checkState(), Qt::PartiallyChecked);

  dialog.cbIsNotCheckGoReadNext->setChecked(true);
  dialog.edtDeleayStartRead->setValue(4);
  // Moves the limit from time, as filled, to count, so both the type and the 250 must reach the
  // settings.
  dialog.rbLogByCount->setChecked(true);
  dialog.seLogCountRecord->setValue(250);
  dialog.OkClicked();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  const auto stored = Stored();
  EXPECT_FALSE(stored->IsCheckGoReadNext);
  EXPECT_EQ(stored->DelayStartRead, 4);
  EXPECT_EQ(stored->WDHost, "far-host");
  EXPECT_EQ(stored->LogLimitType, TConfigProgramServer::llCountRecord);
  EXPECT_EQ(stored->LogCountRecord, 250);
  EXPECT_EQ(stored->SRVPath, "/srv/drop");
  EXPECT_FALSE(stored->IsAsyncWriteData);
}

TEST_F(PublicConfigTest, DependentControlsAndTheLogLimits) {
  config.CreateSRVFile = true;
  // Starts as false so that the box found checked below proves that unchecking the SRV file turned
  // it on. It is also locked in that state.
  config.SRVWriteToStorage = false;
  TfrmPublicConfig dialog(config, storage);
  dialog.cbCreateSRVFile->setChecked(false);
  EXPECT_TRUE(dialog.cbSRVWriteToStorage->isChecked());
  EXPECT_FALSE(dialog.cbSRVWriteToStorage->isEnabled());
  EXPECT_FALSE(dialog.edtSRVPath->isEnabled());

  // Checked first so that unchecking is a real change: Qt signals no toggle when the state stays
  // the same.
  dialog.cbWDHost->setChecked(true);
  dialog.edtWDHost->setText("x");
  dialog.cbWDHost->setChecked(false);
  EXPECT_TRUE(dialog.edtWDHost->text().isEmpty());
  EXPECT_FALSE(dialog.edtWDHost->isEnabled());

  struct Case {
    QRadioButton* button;
    bool period, count;
  };
  // If a button is already checked, setChecked signals nothing, so the state set by the
  // constructor has to be right as well.
  for (const Case& c : {Case{dialog.rbLogNoLimit, false, false}, Case{dialog.rbLogByTime, true, false},
                        Case{dialog.rbLogByCount, false, true}}) {
    SCOPED_TRACE(c.button->text().toStdString());
    c.button->setChecked(true);
    EXPECT_EQ(dialog.seLogPeriod->isEnabled(), c.period);
    EXPECT_EQ(dialog.cbLogTypePeriod->isEnabled(), c.period);
    EXPECT_EQ(dialog.seLogCountRecord->isEnabled(), c.count);
    EXPECT_EQ(dialog.lblLogCountRecord->isEnabled(), c.count);
  }
}

TEST_F(PublicConfigTest, AnSrvFolderIsRequiredAndThisComputerIsNoRemoteHost) {
  // A known stored value: the refused dialog asks for 8, and finding 3 afterwards shows that
  // nothing was written.
  config.DelayStartRead = 3;
  config.Write();
  {
    TfrmPublicConfig dialog(config, storage);
    dialog.cbCreateSRVFile->setChecked(true);
    dialog.edtSRVPath->clear();
    dialog.edtDeleayStartRead->setValue(8);
    dialog.OkClicked();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    // Stops the test here if no message came, since the next line indexes the first one.
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], "Директория для SRV-файлов не задана");
    EXPECT_EQ(Stored()->DelayStartRead, 3);
  }
  const QString self = QString::fromStdString(mav::GetComputerNameA());
  if (self.isEmpty()) GTEST_SKIP() << "no computer name";
  TfrmPublicConfig dialog(config, storage);
  dialog.cbWDHost->setChecked(true);
  // Lower case checks that the computer's name is matched regardless of case. OK is accepted, but
  // the host is stored empty.
  dialog.edtWDHost->setText(self.toLower());
  dialog.OkClicked();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(Stored()->WDHost.isEmpty());
  // Stored as this computer's name elsewhere, it opens unchecked.
  config.WDHost = self;
  TfrmPublicConfig again(config, storage);
  EXPECT_FALSE(again.cbWDHost->isChecked());
  EXPECT_TRUE(again.edtWDHost->text().isEmpty());
}

TEST_F(PublicConfigTest, CancelGivesTheStorageItsAliasBack) {
  ASSERT_TRUE(storage.Open(std::string("Первое"))) << storage.LastErrorMessage;
  config.AliasName = "Первое";
  TfrmPublicConfig dialog(config, storage);
  EXPECT_EQ(dialog.edtAliasName->text(), "Первое");
  EXPECT_TRUE(dialog.btnBooksStorage->isEnabled());
  int books = 0;
  // Stands in for the real viewer and counts a call just when it is handed this very storage
  // object, by address.
  dialog.ViewBooksStorage = [&](TmavArcIBStorage& s) { books += &s == &storage; };
  // click() does nothing on a disabled button, so this depends on the alias having enabled it.
  dialog.btnBooksStorage->click();
  EXPECT_EQ(books, 1);

  // Another alias chosen in the list connects the storage to it at once.
  ASSERT_TRUE(storage.Open(std::string("Второе"))) << storage.LastErrorMessage;
  // config still names the first alias, so the new text has to come from the storage.
  dialog.AliasChanged();
  EXPECT_EQ(dialog.edtAliasName->text(), "Второе");
  // Cancel must reconnect the storage to the alias it had when the dialog was built, not merely
  // close it.
  dialog.CancelClicked();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_TRUE(storage.getConnected());
  EXPECT_EQ(storage.getAliasName(), "Первое");
  storage.Close();
}

}  // namespace
}  // namespace mavArc::test
