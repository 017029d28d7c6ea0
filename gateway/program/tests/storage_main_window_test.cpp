// The window of HulmServerStorage offscreen: hiding instead of closing, the end by aExit, the
// single hide at start, the settings dialog's start entry and the empty detail grid.
#include "gateway/program/storage_main_window.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTableView>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QDockWidget>
#include <QItemSelectionModel>
#include <QTableView>

#include "collector/read_history.h"
#include "event_loop.h"
#include "gateway/write_system_stg.h"
#include "platform/registry.h"
#include "registry_fixture.h"
#include "test_paths.h"

using namespace mavArc;
using namespace mavArc::srvstg;

namespace {

constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Gives each test a registry directory of its own, so settings written by one test are not seen by
// the next. registryDir_ must stay above registryEnv_, whose initializer takes its path.
class StorageWindowTest : public ::testing::Test {
protected:
  std::string RunValue() {
    auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser, kRunKey);
    return key && key->ValueExists("HulmServerStorage") ? key->ReadString("HulmServerStorage") : "<none>";
  }
  mavtest::TempDir registryDir_;
  mavtest::ScopedEnv registryEnv_{"MAV_REGISTRY_DIR", registryDir_.path().c_str()};
  // No kernel answers here.
  mavtest::ScopedEnv kernelEnv_{"MAV_KERNEL_SOCKET", "/nonexistent/wtelvar"};
};

TEST_F(StorageWindowTest, CloseHidesAndExitEnds) {
  TfrmMain window;
  window.show();
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Сервер хранилища"));
  EXPECT_EQ(window.dpState->windowTitle(), QStringLiteral("Текущее соcтояние"));
  // False because closeEvent ignores the event; the service goes on behind the hidden window.
  EXPECT_FALSE(window.close());
  EXPECT_FALSE(window.isVisible());
  window.Restore();
  EXPECT_TRUE(window.isVisible());
  window.aExit->trigger();
  EXPECT_FALSE(window.isVisible());
  // The new registry has no stored settings, so HideMainWindow keeps its default false and the
  // window never hid itself.
  EXPECT_EQ(window.StartHides(), 0);
}

TEST_F(StorageWindowTest, HideMainWindowHidesOnce) {
  {
    // Written before the window exists, since TfrmMain reads its settings once, in the
    // constructor.
    TConfigProgramServerStorage config;
    config.HideMainWindow = true;
    config.Write();
  }
  TfrmMain window;
  ASSERT_TRUE(window.Config().HideMainWindow);
  window.show();
  ASSERT_TRUE(mav::test::WaitFor([&] { return !window.isVisible(); }, mav::test::kEventWaitMs));
  window.Restore();
  // The condition is never met, so the event loop runs for the full 100 ms: a second hide after
  // Restore would have time to happen.
  mav::test::WaitFor([] { return false; }, 100);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.StartHides(), 1);
}

TEST_F(StorageWindowTest, SettingsDialogWritesAndRemovesTheStartEntry) {
  TfrmMain window;
  EXPECT_EQ(RunValue(), "<none>");
  // On comes first, so that the round with off has a start entry to remove. Each round reads the
  // result through a new config object, which proves that the values reached the storage and not
  // just the window's memory.
  for (bool on : {true, false}) {
    TfrmPublicConfig dialog(window.Config(), &window);
    dialog.cbAutoRun->setChecked(on);
    dialog.cbHideMainWindow->setChecked(on);
    dialog.OkClicked();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    TConfigProgramServerStorage stored;
    stored.Read();
    EXPECT_EQ(stored.HideMainWindow, on);
    EXPECT_EQ(stored.AutoRun, on);
    const QString entry = QString::fromStdString(registryDir_.path().string()) + "/autostart/HulmServerStorage.desktop";
    EXPECT_EQ(stored.AutostartEntryPath(), entry);
    EXPECT_EQ(QFile::exists(entry), on);
    if (on) {
      EXPECT_NE(RunValue().find(QCoreApplication::applicationFilePath().toStdString()), std::string::npos);
      QFile file(entry);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      EXPECT_TRUE(QString::fromUtf8(file.readAll()).contains("Exec=" + stored.AutoRunCommand() + "\n"));
    } else {
      EXPECT_EQ(RunValue(), "<none>");
    }
  }
  EXPECT_EQ(window.aProgramConfig->shortcut(), QKeySequence(Qt::Key_F12));
}

TEST_F(StorageWindowTest, DetailGridFollowsTheFocusedClient) {
  TfrmMain window;
  // A client row without a storage, to show its history.
  auto* client = new TmavArcWriteClientStg(&window.Service(), 4, "Main", "HOST");
  client->getHistory().AddMessage("первое");
  window.Service().getClients().Add(client);
  // Called by hand after the direct Add, so that the model resets and the grid sees the row.
  window.Service().OnClientsChanged();
  ASSERT_EQ(window.ServerView().rowCount(), 1);
  EXPECT_EQ(window.ServerView().data(window.ServerView().index(0, 2), Qt::DisplayRole).toString(), "Main");
  // A new client is not focused by itself: no row is current, so the detail model has no history.
  EXPECT_EQ(window.ClientView().rowCount(), 0);
  EXPECT_EQ(window.lClientCaption->text(), "Сообщения клиента: выберите клиента в списке выше");
  // Making the row current emits currentRowChanged, which leads through FocusedClientChanged to
  // the client's history.
  window.gServer->selectionModel()->setCurrentIndex(window.ServerView().index(0, 0),
                                                      QItemSelectionModel::ClearAndSelect);
  ASSERT_EQ(window.ClientView().rowCount(), 1);
  EXPECT_EQ(window.lClientCaption->text(), "Сообщения клиента 4 (компьютер \"HOST\", псевдоним \"Main\")");
  // The message takes the width left by the icon and the time, and shows whole in its hint.
  for (QTableView* grid : {window.gClient, window.gMessages}) {
    EXPECT_EQ(grid->horizontalHeader()->sectionResizeMode(1), QHeaderView::Stretch);
    EXPECT_EQ(grid->horizontalHeader()->sectionResizeMode(2), QHeaderView::ResizeToContents);
  }
  EXPECT_EQ(window.ClientView().data(window.ClientView().index(0, 1), Qt::ToolTipRole).toString(), "первое");
  EXPECT_EQ(window.ClientView().data(window.ClientView().index(0, 1), Qt::DisplayRole).toString(), "первое");
  EXPECT_TRUE(window.ClientView().data(window.ClientView().index(0, 2), Qt::DisplayRole).toString().startsWith("["));
  client->getHistory().AddMessage("второе");
  EXPECT_EQ(window.ClientView().rowCount(), 2);
  // Clearing the current index emits the same signal with an invalid index, so the history is
  // unbound while the client is still listed.
  window.gServer->selectionModel()->clearCurrentIndex();
  EXPECT_EQ(window.ClientView().rowCount(), 0);
  // 4 is the number the client was created with; its row has to go along with it.
  window.Service().HandleClientDisconnect(4);
  EXPECT_EQ(window.ServerView().rowCount(), 0);
  EXPECT_EQ(window.ClientView().rowCount(), 0);
  // The common messages follow the service's history.
  EXPECT_GE(window.MessagesView().rowCount(), 1);
}

// A second start hands over to the first copy and ends; the first keeps running.
TEST_F(StorageWindowTest, SecondStartEnds) {
  // Both processes get the same registry and runtime directory, apart from those of a copy the
  // user may have running.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("MAV_REGISTRY_DIR", QString::fromStdString(registryDir_.path().string()));
  env.insert("MAV_RUNTIME_DIR", QString::fromStdString(registryDir_.path().string() + "/run"));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  QProcess first, second;
  first.setProcessEnvironment(env);
  second.setProcessEnvironment(env);
  first.start(MAV_HULM_SERVER_STORAGE, {});
  ASSERT_TRUE(first.waitForStarted(5000));
  const QString socketDir = QString::fromStdString(registryDir_.path().string() + "/run");
  // The first copy listens once its window exists.
  ASSERT_TRUE(mav::test::WaitFor([&] { return !QDir(socketDir).entryList(QDir::System | QDir::Files).isEmpty(); },
                                 10000));
  second.start(MAV_HULM_SERVER_STORAGE, {});
  // A second copy that opened its own window would stay in its event loop and run into this limit.
  ASSERT_TRUE(second.waitForFinished(10000));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(first.state(), QProcess::Running);
  first.terminate();
  // kill() is for a copy that does not end within 5 seconds; the last wait lets it finish before
  // the temporary directory is removed.
  if (!first.waitForFinished(5000)) first.kill();
  first.waitForFinished(5000);
}

}  // namespace
