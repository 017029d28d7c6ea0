/*
 * Presses the conversion dialog's buttons as a user would and checks its messages, progress and
 * what is left in the receiving storage. A recording notifier stands in for the message boxes: it
 * keeps their texts and gives back answers queued beforehand. The form's callbacks supply the
 * connection parameters, the new storage and a progress probe. A click on OK returns after the
 * attempt has ended, so answers and callbacks must be set before it and results can be checked
 * straight after.
 */
#include "manager/convert/arc_convert_form.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/aliases.h"
#include "old_storage_fixture.h"
#include "platform/log.h"
#include "platform/notifier.h"
#include "storage_fixture.h"

using namespace mavArc;
namespace fs = std::filesystem;

namespace {

class ArcConvertFormTest : public ::testing::Test {
protected:
  void SetUp() override {
    mav::SetNotifier(&notifier);
    // Two event tables that the one event archive accepts give two data checkpoints, after the
    // nine of the reference steps.
    old.Exec("INSERT INTO CONFIG_MANAGER VALUES ('S', '01-FEB-2008', 0, 5);"
             "INSERT INTO PAR_BOOK VALUES (5, 'A', 'a', 'Cnfg', 0, 0, 1, 0);"
             "INSERT INTO STORAGE_BOOK VALUES ('События', 3, 0, 0, 0, 0, 5);"
             "CREATE TABLE EVENT_15_03_07 (ID_PAR INTEGER, STATE INTEGER, QUALITY INTEGER, DATETIME DATE, MSEC INTEGER);"
             "CREATE TABLE EVENT_16_03_07 (ID_PAR INTEGER, STATE INTEGER, QUALITY INTEGER, DATETIME DATE, MSEC INTEGER);"
             "INSERT INTO EVENT_15_03_07 VALUES (5, 1, 192, '15-MAR-2007 08:00:00', 0);"
             "INSERT INTO EVENT_16_03_07 VALUES (5, 1, 192, '16-MAR-2007 08:00:00', 0);");
    // The setup connection is let go before the form attaches to the same database.
    old.Detach();
    form = std::make_unique<TfrmArcConvert>();
    form->OldDatabaseParams = [] { return mav::test::OldStorage::Params(); };
    // The same prefix that OldStorage::Name() puts before its path.
    form->OldDatabaseHost = "127.0.0.1:";
    form->CreateNewStorage = [this] { return MakeStorage(); };
    form->OnCheckpoint = [this](double position) { positions.push_back(position); };
    form->show();
  }
  void TearDown() override {
    // The form goes first: its callbacks capture this fixture and use aliases and positions, which
    // are declared after form and would otherwise be destroyed before it.
    form.reset();
    for (const std::string& alias : aliases) {
      TmavArcIBStorage storage;
      // An alias may already be gone, as after the unsupported-version test, so a failed Open has
      // to return false here and not throw.
      storage.IsThrowError = false;
      if (storage.Open(alias)) storage.DropStorage();
    }
    // The notifier is a member of the fixture, so the global pointer must not outlive it.
    mav::SetNotifier(nullptr);
  }
  // Names run Conv0, Conv1 and so on by the count of storages made so far. A failed creation
  // returns an empty name, which the form takes as no storage, and adds nothing to the list that
  // TearDown drops.
  std::string MakeStorage() {
    const std::string alias = "Conv" + std::to_string(aliases.size());
    TmavArcIBStorage factory;
    if (!factory.CreateNewStorageAndAlias(false, "", dir.Path() + "/" + alias, "Приемник", alias, nullptr)) return "";
    aliases.push_back(alias);
    return alias;
  }
  bool AliasExists(const std::string& alias) {
    TmavArcIBStorage storage;
    return storage.getListAliases()->GetAliasOverName(alias) != nullptr;
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const auto& m : notifier.Messages()) texts.push_back(m.text);
    return texts;
  }
  //! OK with the folder typed, the winter-time question answered Yes.
  void RunWith(const std::string& folder) {
    form->edtDatabaseNamePath->setText(QString::fromStdString(folder));
    // Message order matters: the first answer goes to the request to create a receiving storage,
    // the second to the winter-time question.
    notifier.QueueAnswer(mav::IDOK);
    notifier.QueueAnswer(mav::IDYES);
    form->btnOK->click();
  }

  mav::test::ProgramRootFixture root;
  mav::test::ServerWritableDir dir;
  mav::test::OldStorage old;
  mav::RecordingNotifier notifier;
  std::unique_ptr<TfrmArcConvert> form;
  std::vector<std::string> aliases;
  std::vector<double> positions;
};

// Only the beginning of the question is compared: rfind with position 0 gives 0 just when the text
// starts with this.
const char kWinter[] = "Данные в новом формате хранятся только в зимнем времени. ";

// Four attempts on one form, each getting one stage further: no path, no database in the folder,
// no receiving storage, then No to the last question. After each of them the form must still be
// usable for the next.
TEST_F(ArcConvertFormTest, EarlyExitsChangeNothing) {
  form->btnOK->click();
  ASSERT_EQ(Texts(), std::vector<std::string>{"Путь к старой версии хранилища не указан"});
  EXPECT_EQ(notifier.Messages()[0].kind, mav::MessageKind::Error);
  EXPECT_EQ(notifier.Messages()[0].caption, mav::ApplicationTitle());
  EXPECT_EQ(form->focusWidget(), form->edtDatabaseNamePath);

  notifier.Clear();
  // Focus is moved away so that the check below proves that the form put it back on the path
  // field.
  form->btnCancel->setFocus();
  form->edtDatabaseNamePath->setText(QString::fromStdString(dir.Path() + "/нет такой"));
  form->btnOK->click();
  EXPECT_EQ(Texts(), std::vector<std::string>{"Хранилище старой версии не найдено в директории " + dir.Path() + "/нет такой"});
  EXPECT_EQ(form->focusWidget(), form->edtDatabaseNamePath);

  notifier.Clear();
  form->CreateNewStorage = [] { return std::string(); };
  form->edtDatabaseNamePath->setText(QString::fromStdString(old.Dir()));
  form->btnOK->click();
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Создайте хранилище, в которое будет произведена конвертация данных",
                                                "Хранилище-приемник не было создано"}));

  // No to the winter-time question: no run; the new storage stays.
  notifier.Clear();
  form->CreateNewStorage = [this] { return MakeStorage(); };
  notifier.QueueAnswer(mav::IDOK);
  notifier.QueueAnswer(mav::IDNO);
  form->btnOK->click();
  // The size is asserted first because the lines below index the second message.
  ASSERT_EQ(notifier.Messages().size(), 2u);
  EXPECT_EQ(notifier.Messages()[1].text.rfind(kWinter, 0), 0u);
  EXPECT_EQ(notifier.Messages()[1].kind, mav::MessageKind::Warning);
  EXPECT_EQ(notifier.Messages()[1].owner, form.get());
  EXPECT_TRUE(positions.empty());
  // The storage is made before the question is asked, so No leaves it behind. It is Conv0 because
  // the previous attempt's callback created nothing.
  EXPECT_TRUE(AliasExists("Conv0"));
  EXPECT_TRUE(form->isVisible());
}

TEST_F(ArcConvertFormTest, FinishedRunShowsEveryStepAndCloses) {
  RunWith(old.Dir());
  // Nine reference checkpoints plus one for each of the two event tables from SetUp.
  ASSERT_GE(positions.size(), 11u);
  // 3 comes before 2 in the expected sequence; these are positions as reported, so they must not
  // be sorted.
  EXPECT_EQ(std::vector<double>(positions.begin(), positions.begin() + 9),
            (std::vector<double>{1, 3, 2, 4, 5, 6, 7, 8, 10}));
  // Data positions start from 11 + 0 * 90 / n = 11 for the first table name in the list.
  for (size_t i = 9; i < positions.size(); ++i) EXPECT_GE(positions[i], 11);
  EXPECT_EQ(Texts().back(), "Конвертация данных успешно завершена");
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_FALSE(form->isVisible());
  EXPECT_FALSE(form->isConverting());
  // The writing count must be back at zero once the run is over.
  EXPECT_EQ(form->storage()->WriteDataCount, 0u);
}

TEST_F(ArcConvertFormTest, CancelThenNoGoesOnCancelThenYesStops) {
  // Cancel at 4 answered No, Cancel at 6 answered Yes; close refused in between.
  bool closeRefused = false;
  form->OnCheckpoint = [&](double position) {
    positions.push_back(position);
    // The click is posted, not made inside the callback, so it arrives when the running conversion
    // next handles events. It is handled before the following checkpoint, which is why 7 is never
    // recorded after Yes at 6.
    if (position == 4 || position == 6) QTimer::singleShot(0, form->btnCancel, &QPushButton::click);
    if (position == 5) {
      form->close();
      closeRefused = form->isVisible();
      EXPECT_FALSE(form->btnOK->isEnabled());
      EXPECT_TRUE(form->Label1->isVisible());
    }
  };
  // Four answers in the order they are used: create the storage, winter time, the first Cancel
  // (No), the second Cancel (Yes).
  notifier.QueueAnswer(mav::IDOK);
  notifier.QueueAnswer(mav::IDYES);
  notifier.QueueAnswer(mav::IDNO);
  notifier.QueueAnswer(mav::IDYES);
  form->edtDatabaseNamePath->setText(QString::fromStdString(old.Dir()));
  form->btnOK->click();
  EXPECT_TRUE(closeRefused);
  EXPECT_EQ(positions, (std::vector<double>{1, 3, 2, 4, 5, 6}));
  const auto texts = Texts();
  // Two prompts and two stop questions: neither the refused close nor the stop itself adds a
  // message.
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[2], "Вы действительно хотите остановить процесс конвертации хранилища ?");
  EXPECT_EQ(notifier.Messages()[2].kind, mav::MessageKind::Question);
  EXPECT_EQ(texts[3], texts[2]);
  // Idle again, controls back, the storage kept.
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->isConverting());
  EXPECT_TRUE(form->btnOK->isEnabled());
  EXPECT_TRUE(form->edtDatabaseNamePath->isEnabled());
  EXPECT_TRUE(form->btnCreateUserSA->isEnabled());
  EXPECT_FALSE(form->Label1->isVisible());
  EXPECT_TRUE(AliasExists("Conv0"));

  // A second run over another folder works.
  mav::test::OldStorage other;
  other.Exec("INSERT INTO CONFIG_MANAGER VALUES ('S2', '01-FEB-2008', 0, 5)");
  other.Detach();
  // The old callback would press Cancel again at positions 4 and 6. An empty function must be
  // accepted by the form.
  form->OnCheckpoint = nullptr;
  notifier.Clear();
  RunWith(other.Dir());
  EXPECT_EQ(Texts().back(), "Конвертация данных успешно завершена");
  EXPECT_EQ(form->result(), QDialog::Accepted);
  TmavArcIBStorage check;
  // One alias exists already, so the second storage is Conv1; the name S2 shows that its data came
  // from the other folder.
  ASSERT_TRUE(check.Open("Conv1"));
  EXPECT_EQ(check.getConfigStorage()->getNameStorage(), "S2");
}

TEST_F(ArcConvertFormTest, UnsupportedVersionDropsTheNewStorage) {
  old.Exec("UPDATE VERSION SET NUMBER_VERSION = 1");
  // Exec attached the fixture's connection again, so it has to be let go a second time.
  old.Detach();
  std::vector<std::pair<mav::log::Level, std::string>> logged;
  auto sink = std::make_shared<mav::log::HookSink>([&logged](const mav::log::Entry& e) {
    // The text is copied because the list is read after the callback has returned.
    logged.emplace_back(e.level, std::string(e.text));
    return true;
  });
  mav::log::Process().AddSink(sink);
  RunWith(old.Dir());
  // Removed before any assertion can leave the test, since the sink holds a reference to the local
  // list.
  mav::log::Process().RemoveSink(sink.get());
  // The failure is one error of the process's logger.
  EXPECT_EQ(logged, (std::vector<std::pair<mav::log::Level, std::string>>{
                        {mav::log::Level::Error, "Conversion failed: Unsupported old storage version 1"}}));
  const auto texts = Texts();
  // The two prompts, then the reason and the general failure message.
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[2], "Старая версия хранилища не поддерживается");
  EXPECT_EQ(texts[3], "Ошибка конвертации хранилища");
  EXPECT_EQ(form->result(), QDialog::Rejected);
  // Unlike a stop by the user, a failure removes both the alias and the database file of the new
  // storage.
  EXPECT_FALSE(AliasExists("Conv0"));
  EXPECT_FALSE(fs::exists(dir.Path() + "/Conv0/mavArcStorage.gdb"));
}

// Checks that the form can be drawn and saved, and pins its title and size. With
// MAV_SCREENSHOT_DIR set, a second picture goes to that folder for viewing.
TEST_F(ArcConvertFormTest, LooksRight) {
  form->edtDatabaseNamePath->setText("/srv/old");
  const QString file = QString::fromStdString(dir.Path() + "/convert_form.png");
  EXPECT_TRUE(form->grab().save(file));
  if (const char* keep = std::getenv("MAV_SCREENSHOT_DIR")) form->grab().save(QString(keep) + "/convert_form.png");
  EXPECT_EQ(form->windowTitle(), "Конвертирование хранилища");
  EXPECT_EQ(form->size(), QSize(307, 203));
}

}  // namespace
