// HulmView as a process: a start with "SHOW" while a copy runs brings that copy to the front and
// ends; a plain second start opens a second frame.
#include <QDir>

#include <csignal>

#include "app/general_helpers.h"
#include "other_user.h"
#include "platform/local_message_bus.h"
#include "platform/registry.h"
#include "platform/window_messages.h"
#include "test_paths.h"
#include "two_screens.h"
#include "viewer/program/viewer_program.h"
#include "viewer/viewer_settings.h"
#include "viewer_fixture.h"

namespace viewertest {
namespace {

// Drives the viewer as real child processes that work in the fixture's own registry and runtime
// folders. A test writes settings or a saved frame place into that registry, starts the program
// and polls the count of message listeners to learn when a frame is up or gone. It then acts from
// outside, by a bus message, a further start or a signal, and judges by exit status, listener
// count and what the child left in the registry. The last test runs its viewer in another user's
// environment and reads the error output instead.
class Process : public ViewerTest {
protected:
  // Gives each member still running ten seconds to obey a termination request, then kills it. This
  // also covers a test left early by a failed ASSERT. The children must end before the base
  // TearDown, as they use the fixture's folders.
  void TearDown() override {
    for (QProcess* p : {&first, &second, &third}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(10000)) {
        p->kill();
        p->waitForFinished(10000);
      }
    }
    ViewerTest::TearDown();
  }
  // Returns once the process is launched, which is before its frame is ready, so callers wait on
  // Listeners() before they talk to it. A failed ASSERT here leaves Start alone, not the calling
  // test.
  void Start(QProcess& process, const QStringList& args, const QString& platform = QStringLiteral("offscreen")) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("MAV_REGISTRY_DIR", Dir());
    env.insert("MAV_RUNTIME_DIR", QString::fromStdString((dir.path() / "run").string()));
    env.insert("QT_QPA_PLATFORM", platform);
    process.setProcessEnvironment(env);
    process.start(MAV_HULMVIEW, args);
    ASSERT_TRUE(process.waitForStarted(10000));
  }
  //! Frames listening for the viewer's message.
  static int Listeners() {
    // QDir::System is needed to count sockets, which the Files filter alone leaves out on Unix. An
    // empty folder name has to give 0 here, because QDir would take it for the current directory.
    const QString folder = QString::fromStdString(mav::LocalMessageBus::ListenerDir(mavArc::kViewerMessageName));
    return folder.isEmpty() ? 0 : static_cast<int>(QDir(folder).entryList(QDir::System | QDir::Files).size());
  }
  QProcess first, second, third;
};

TEST_F(Process, ShowBringsTheRunningCopyAndPlainStartOpensAnother) {
  {
    mavArc::TConfigProgramView config;
    config.RunShowConfigViewData = false;
    config.Write();
  }
  EXPECT_FALSE(mav::CheckStartTwoCopy(mavArc::kViewerMutexName));
  Start(first, {});
  ASSERT_TRUE(mav::test::WaitFor([] { return Listeners() == 1; }, 30000));
  EXPECT_TRUE(mav::CheckStartTwoCopy(mavArc::kViewerMutexName));
  // The running copy answers the message it is brought to the front by.
  const uint32_t message = mav::RegisterWindowMessage(mavArc::kViewerMessageName);
  // One running frame must give exactly one answer, 1; none or two would make a list of another
  // length.
  const auto sent = mav::LocalMessageBus::Send(message, mavArc::kViewerShowParam, 0);
  ASSERT_TRUE(sent.ok);
  EXPECT_EQ(sent.answers, std::vector<int64_t>{1});

  for (const char* show : {"-SHOW", "/show"}) {
    SCOPED_TRACE(show);
    QProcess again;
    // This start has to end by itself. Had it opened a frame it would have stayed running, and the
    // listener count would have gone from 1 to 2.
    Start(again, {show});
    ASSERT_TRUE(again.waitForFinished(30000));
    EXPECT_EQ(again.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(again.exitCode(), 0);
    EXPECT_EQ(Listeners(), 1);
  }
  EXPECT_EQ(first.state(), QProcess::Running);

  Start(third, {});
  EXPECT_TRUE(mav::test::WaitFor([] { return Listeners() == 2; }, 30000));
  EXPECT_EQ(third.state(), QProcess::Running);
}

// SIGTERM and SIGINT end the frame as its "Exit" does: the window closes, its layout is saved,
// and the status is 0.
TEST_F(Process, TerminationSignalsEndItInOrder) {
  {
    mavArc::TConfigProgramView config;
    config.RunShowConfigViewData = false;
    config.Write();
  }
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    // Each round starts without the saved layout, so the key found after the exit was written by
    // this process. Otherwise the SIGINT round would pass on what the SIGTERM round left.
    mav::Registry::DeleteKey(mav::RegistryRoot::CurrentUser, "Software\\MAV\\ArcProgram\\Просмотр архивов\\frmMain");
    QProcess process;
    Start(process, {});
    ASSERT_TRUE(mav::test::WaitFor([] { return Listeners() == 1; }, 30000));
    ::kill(static_cast<pid_t>(process.processId()), signal);
    ASSERT_TRUE(process.waitForFinished(15000)) << "the window stayed";
    // Qt reports a process killed by a signal as CrashExit, so NormalExit shows that the viewer
    // handled the signal and left by its own path.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser,
                                               "Software\\MAV\\ArcProgram\\Просмотр архивов\\frmMain"))
        << "the layout was not saved";
    // The next round waits for a count of 1, so the old listener has to be gone first or it would
    // be taken for the new frame.
    ASSERT_TRUE(mav::test::WaitFor([] { return Listeners() == 0; }, mav::test::kEventWaitMs));
  }
}

// On two screens side by side, a frame saved over both comes back there and is saved again as it
// was; one saved beyond them comes back onto the nearer one.
TEST_F(Process, AFrameOverTwoScreensKeepsItsPlace) {
  {
    mavArc::TConfigProgramView config;
    config.RunShowConfigViewData = false;
    config.Write();
  }
  const QString platform = mav::test::TwoScreensPlatform(dir.path().string());
  const std::string path = "Software\\MAV\\ArcProgram\\Просмотр архивов\\frmMain\\frmMain";
  // The first frame spans x from 100 to 1899 and should return as stored, so it names no screen.
  // The second starts at x = 5000 and should land on the right screen.
  const mav::test::SavedPlace cases[] = {
      {"over both screens", QRect(100, 50, 1800, 600), QRect()},
      {"beyond the right one", QRect(5000, 100, 700, 400), mav::test::kRightScreen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // All five values are written in each round because the viewer of the round before saves its
      // place under the same key.
      auto key = mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser, path, true);
      key->WriteInteger("Left", c.stored.x());
      key->WriteInteger("Top", c.stored.y());
      key->WriteInteger("Width", c.stored.width());
      key->WriteInteger("Height", c.stored.height());
      key->WriteInteger("WindowState", 0);
    }
    QProcess process;
    Start(process, {}, platform);
    ASSERT_TRUE(mav::test::WaitFor([] { return Listeners() == 1; }, 30000));
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(15000)) << "the window stayed";
    ASSERT_TRUE(mav::test::WaitFor([] { return Listeners() == 0; }, mav::test::kEventWaitMs));
    // Read after the process has ended, since the layout is saved on closing. A missing value
    // reads as 0 and so gives a wrong rectangle.
    const auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser, path);
    ASSERT_TRUE(key);
    EXPECT_TRUE(mav::test::PlacedAsAsked(c, QRect(key->ReadInteger("Left", 0), key->ReadInteger("Top", 0),
                                                  key->ReadInteger("Width", 0), key->ReadInteger("Height", 0))));
  }
}

// A user outside the operators, whose machine settings are closed to him, is told which group
// reads them and how to join it, not that the library is unregistered.
TEST_F(Process, AUserOutsideTheOperatorsIsToldHowToJoinThem) {
  mav::test::Nobody nobody;
  if (!nobody.Available()) GTEST_SKIP() << "needs root to act as another user";
  const std::string machine = nobody.ClosedMachineSettings((dir.path() / "HKLM.reg").string());
  QProcess viewer;
  auto env = nobody.Environment(std::filesystem::path(machine).parent_path());
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("MAV_DEBUG", "1");
  viewer.setProcessEnvironment(env);
  // The viewer's path is appended to the command that switches the user, so the first item is the
  // program to start and the rest, viewer included, are its arguments.
  const QStringList line = nobody.RunAs() << MAV_HULMVIEW;
  viewer.start(line.first(), line.mid(1));
  ASSERT_TRUE(viewer.waitForStarted(10000));
  const std::string hint = "Настройки этого компьютера \"" + machine +
                           "\" читают только root и группа mav-operators. Попросите администратора добавить вас в "
                           "группу (usermod -aG mav-operators nobody) и войдите в систему снова.";
  std::string err;
  // Output is added to err on each poll, so a message that arrives in pieces is still found. The
  // wait also ends on the wrong message or on an early exit, to fail without using up the 30
  // seconds; told alone therefore does not prove the hint came.
  const bool told = mav::test::WaitFor(
      [&] {
        err += viewer.readAllStandardError().toStdString();
        return err.find(hint) != std::string::npos || err.find("не зарегистрирована") != std::string::npos ||
               viewer.state() == QProcess::NotRunning;
      },
      30000);
  viewer.kill();
  viewer.waitForFinished(10000);
  EXPECT_TRUE(told && err.find(hint) != std::string::npos) << err;
  EXPECT_EQ(err.find("не зарегистрирована"), std::string::npos) << err;
}

}  // namespace
}  // namespace viewertest
