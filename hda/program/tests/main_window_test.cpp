// The status window offscreen over a running server with the fake archive model.
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

#include <pwd.h>
#include <unistd.h>

#include "event_loop.h"
#include "hda/application.h"
#include "hda/fake_archive_model.h"
#include "hda/program/hdagate_program.h"
#include "hda/program/main_window.h"
#include "hda/server.h"
#include "hda_test_model.h"
#include "platform/notifier.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "runtime_env.h"
#include "isolated_env.h"

using namespace nsHdaGate;

namespace {

// Both ids name the same item of storage A. The server accepts only one spelling at a time:
// kByCode while the name box is clear, kByName once it is ticked.
const QString kByName = QStringLiteral("E\\Котёл\\Давление");
const QString kByCode = QStringLiteral("E\\K1\\P");

// Each test gets its own directories, registry, gate and window, and the notifier records messages
// instead of showing them. Tests drive the window by clicks, direct slot calls and hand-made timer
// ticks, then compare what it shows with the state of the gate.
class MainWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    ::setenv("MAV_REGISTRY_DIR", QFile::encodeName(QString::fromStdString(dirs.root)).constData(), 1);
    // The model offers one storage, "A", so choosing "A" connects and any other name, such as "B",
    // fails to open.
    gate = std::make_unique<tHdaGate>(false, dirs.root + "/HdaGate", [] {
      auto model = std::make_unique<mav::hda::FakeArchiveModel>();
      model->Storages[QStringLiteral("A")] = mav::hda::test::SampleStorage();
      return model;
    });
    // A failure here leaves SetUp early with window still null. TearDown runs all the same, and
    // resetting a null pointer does nothing.
    ASSERT_TRUE(gate->StartComServer());
    gate->LoadSettings();
    window = std::make_unique<TfrMain>(*gate);
  }
  // The reverse of SetUp: the window was built on the gate and goes first, the apartments shut
  // down while the gate still exists, and the log and the environment are dealt with once nothing
  // uses them.
  void TearDown() override {
    window.reset();
    gate->App().ShutdownApartments();
    gate.reset();
    CloseLog();
    mavtest::RestoreStartEnv("MAV_REGISTRY_DIR");
  }
  // The results of validating item ids through a client connection.
  std::vector<mav::com::HRESULT> Validate(nsApp::tApartment* client, const QStringList& ids) {
    std::vector<mav::com::HRESULT> errors;
    // The lambda fills errors by reference, so this relies on Call having run it before returning.
    // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value.
    EXPECT_TRUE(client->Call([&](nsSrv::tServer& server) { server.ValidateItemIDs(ids, &errors); }));
    return errors;
  }

  ScopedRuntimeDirs dirs;
  mav::RecordingNotifier notifier;
  // Declared after notifier, so it is destroyed first and never outlives the object it refers to.
  mav::ScopedNotifier scoped{notifier};
  std::unique_ptr<tHdaGate> gate;
  std::unique_ptr<TfrMain> window;
};

TEST_F(MainWindowTest, TextsFollowTheConnection) {
  EXPECT_EQ(window->windowTitle(), QStringLiteral("MAV OPC HDA Сервер Версия: ") + FileVersion());
  EXPECT_EQ(window->chxName->text(), QStringLiteral("Использовать имена элементов "));
  EXPECT_EQ(window->chxRegistered->text(), QStringLiteral("Сервер зарегистрирован"));
  EXPECT_EQ(window->chxIsServiceInstalled->text(), QStringLiteral("Служба установлена"));
  EXPECT_EQ(window->Timer1->interval(), 1000);
  // A clean machine: no storage, paths from Code.
  EXPECT_FALSE(window->chxName->isChecked());
  EXPECT_FALSE(window->chxRegistered->isChecked());
  EXPECT_FALSE(window->isVisible());
  // The tick is made by hand, so the test need not wait out the 1000 ms interval. This first tick
  // is also what makes the window visible.
  window->Timer1Timer();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->Label3->text(), QStringLiteral("Соединение не установлено"));
  EXPECT_EQ(window->edtName->text(), "");
  EXPECT_EQ(gate->HandleCommand("setarchname", "A"), "");
  window->Timer1Timer();
  EXPECT_EQ(window->Label3->text(), QStringLiteral("Соединение установлено"));
  EXPECT_EQ(window->edtName->text(), "A");
  EXPECT_EQ(gate->HandleCommand("getarchname", ""), "A");

  // Closing hides; the end-of-session question takes the tray away and the next tick restores it.
  window->close();
  EXPECT_FALSE(window->isVisible());
  window->QueryEndSession();
  EXPECT_FALSE(window->TrayShown());
  window->Timer1Timer();
  EXPECT_TRUE(window->TrayShown());
  EXPECT_TRUE(window->isVisible());
  // Tray may be null, so the tooltip is measured only when there is one; 63 characters still pass.
  if (window->Tray) EXPECT_LE(window->Tray->toolTip().size(), 63);
}

TEST_F(MainWindowTest, NameBoxRebuildsTheTreeAndInvalidatesHandles) {
  gate->SetArchName("A", false);
  window->Timer1Timer();
  nsApp::tApartment* client = gate->App().CreateInstance();
  ASSERT_NE(client, nullptr);
  std::vector<uint32_t> handles;
  std::vector<mav::com::HRESULT> errors;
  // The handle is taken in code mode and kept, so that it can be released after the tree has been
  // rebuilt.
  ASSERT_TRUE(client->Call([&](nsSrv::tServer& server) { server.GetItemHandles({kByCode}, {7}, &handles, &errors); }));
  ASSERT_EQ(errors, std::vector<mav::com::HRESULT>{mav::com::S_OK});
  EXPECT_EQ(Validate(client, {kByCode, kByName}), (std::vector<mav::com::HRESULT>{mav::com::S_OK, mav::hda::OPC_E_UNKNOWNITEMID}));

  // A real click takes the same path as the user's, through the box's own signals.
  QTest::mouseClick(window->chxName, Qt::LeftButton);
  EXPECT_TRUE(window->chxName->isChecked());
  EXPECT_TRUE(gate->UseParName());
  // The same two ids in the same order now give the opposite results.
  EXPECT_EQ(Validate(client, {kByCode, kByName}), (std::vector<mav::com::HRESULT>{mav::hda::OPC_E_UNKNOWNITEMID, mav::com::S_OK}));
  std::vector<mav::com::HRESULT> released;
  ASSERT_TRUE(client->Call([&](nsSrv::tServer& server) { server.ReleaseItemHandles(handles, &released); }));
  ASSERT_EQ(released.size(), 1u);
  // Any result but S_OK will do: the handle belonged to the tree built before the click.
  EXPECT_NE(released[0], mav::com::S_OK);
  // The mode goes to the settings at the end.
  gate->SaveSettings();
  EXPECT_TRUE(ReadSettings().UseParName);
  EXPECT_EQ(ReadSettings().ArchName, "A");
}

TEST_F(MainWindowTest, ChoosingTheStorage) {
  // Replaces the choice of a storage, so the test decides what was picked, or that picking fails.
  window->ChooseStorage = [] { return QStringLiteral("A"); };
  QTest::mouseClick(window->Button1, Qt::LeftButton);
  EXPECT_EQ(gate->ArchName(), "A");
  EXPECT_TRUE(gate->Connected());
  // Nothing chosen: the storage stays.
  window->ChooseStorage = [] { return QString(); };
  window->Button1Click();
  EXPECT_EQ(gate->ArchName(), "A");
  // A failure on the way shows the one message and keeps the storage.
  window->ChooseStorage = []() -> QString { throw std::runtime_error("no library"); };
  window->Button1Click();
  EXPECT_EQ(gate->ArchName(), "A");
  // A count of one also proves that the successful choice and the empty one showed no message.
  ASSERT_EQ(notifier.Messages().size(), 1u);
  EXPECT_EQ(notifier.Messages()[0].text, kNoLibraryText);
  EXPECT_EQ(notifier.Messages()[0].caption, "Ошибка");
  // A storage that does not open: the message says why and the one served stays.
  window->ChooseStorage = [] { return QStringLiteral("B"); };
  window->Button1Click();
  EXPECT_EQ(gate->ArchName(), "A");
  EXPECT_TRUE(gate->Connected());
  EXPECT_EQ(window->edtName->text(), "A");
  ASSERT_EQ(notifier.Messages().size(), 2u);
  const QString text = QString::fromStdString(notifier.Messages()[1].text);
  // The message names the user the process runs as, so the expected text is built at run time.
  const QString me = QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
  EXPECT_TRUE(
      text.startsWith(QStringLiteral("Хранилище \"B\" не открыто: Хранилище \"B\" не найдено. Осталось "
                                     "прежнее хранилище \"A\". Псевдонимы хранилищ пользователю ")))
      << text.toStdString();
  // For a user "op" the text has to end in " give-aliases op B". What lies between the checked
  // start and this end is left open.
  EXPECT_TRUE(text.endsWith(" give-aliases " + me + " B")) << text.toStdString();
}

TEST_F(MainWindowTest, ExitAsksFirst) {
  int exits = 0;
  window->OnExit = [&] { ++exits; };
  // Answers are queued before the action, because the question is asked while the click is being
  // handled.
  notifier.QueueAnswer(mav::IDCANCEL);
  QTest::mouseClick(window->Button2, Qt::LeftButton);
  EXPECT_EQ(exits, 0);
  notifier.QueueAnswer(mav::IDOK);
  // The menu item leads to the same question as the button; with OK, OnExit runs once.
  window->mnExit->trigger();
  EXPECT_EQ(exits, 1);
  ASSERT_EQ(notifier.Messages().size(), 2u);
  for (const auto& m : notifier.Messages()) {
    EXPECT_EQ(m.text, "Завершить выполнение программы?");
    EXPECT_EQ(m.caption, "Подтверждение");
    EXPECT_EQ(m.buttons, mav::MB_OKCANCEL);
  }
}

TEST_F(MainWindowTest, RegistrationBoxShowsTheResult) {
  QTest::mouseClick(window->chxRegistered, Qt::LeftButton);
  EXPECT_TRUE(window->chxRegistered->isChecked());
  EXPECT_TRUE(IsServerRegistered());
  QTest::mouseClick(window->chxRegistered, Qt::LeftButton);
  EXPECT_FALSE(window->chxRegistered->isChecked());
  EXPECT_FALSE(IsServerRegistered());
  // One message for each click, in order: registered, then unregistered.
  ASSERT_EQ(notifier.Messages().size(), 2u);
  EXPECT_EQ(notifier.Messages()[0].text, "MAV OPC HDA Сервер успешно зарегистрирован.");
  EXPECT_EQ(notifier.Messages()[1].text, "MAV OPC HDA Сервер успешно разрегистрирован.");
}

}  // namespace

namespace {

TEST_F(MainWindowTest, EmptyVerbShowsTheWindow) {
  gate->OnShowWindow = [this] { window->ShowWindow(); };
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(gate->HandleCommand("", ""), "");
  EXPECT_TRUE(window->isVisible());
  window->hide();
  // "show" also answers with an empty string, so only the window's visibility tells it from the
  // empty verb.
  EXPECT_EQ(gate->HandleCommand("show", ""), "");
  EXPECT_FALSE(window->isVisible());
}

// Built without the fixture, because the gate here takes true as its first argument and service
// control is scripted to report a running service.
TEST(ServiceWindowTest, ExitStopsTheServiceInsteadOfEnding) {
  ScopedRuntimeDirs dirs;
  ::setenv("MAV_REGISTRY_DIR", dirs.root.c_str(), 1);
  ::setenv("MAV_MANAGER_SYSTEM_DIR", (dirs.root + "/system").c_str(), 1);
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier scoped(notifier);
  mav::ScriptedServiceControl services;
  services.Script(kServiceName, {mav::ServiceStatus{mav::ServiceState::Running, 0, 0}});
  mav::ScopedServiceControl control(services);
  {
    tHdaGate gate(true, dirs.root + "/HdaGate",
                  [] { return std::make_unique<mav::hda::FakeArchiveModel>(); });
    ASSERT_TRUE(gate.StartComServer());
    TfrMain window(gate);
    int exits = 0;
    window.OnExit = [&] { ++exits; };
    notifier.QueueAnswer(mav::IDOK);
    window.aExitExecute();
    EXPECT_EQ(exits, 0);
    const auto calls = services.Calls();
    ASSERT_FALSE(calls.empty());
    // Only the last call is compared, so other service calls may come before the stop.
    EXPECT_EQ(calls.back(), std::string("stop ") + kServiceName);
    gate.App().ShutdownApartments();
  }
  CloseLog();
  mavtest::RestoreStartEnv("MAV_MANAGER_SYSTEM_DIR");
  mavtest::RestoreStartEnv("MAV_REGISTRY_DIR");
}

}  // namespace
