// The manager program as a real process: the second start, the service switches, the start as
// the service, the daemon, a start by the database server, the replication start, how long a
// manager started for storages stays, and a storage that attaches as that time runs out.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/general_helpers.h"
#include "app/timer_alarm.h"
#include "db/database.h"
#include "db/query.h"
#include "db/transaction.h"
#include "event_loop.h"
#include "fake_manager.h"
#include "loop_stall.h"
#include "manager/manager_core.h"
#include "manager/program/manager_program.h"
#include "other_user.h"
#include "own_network.h"
#include "platform/local_message_bus.h"
#include "platform/registry.h"
#include "platform/window_messages.h"
#include "registry_fixture.h"
#include "runtime_env.h"
#include "storage/ib_storage.h"
#include "storage/manager_link.h"
#include "storage_fixture.h"
#include "test_paths.h"

using namespace mavArc;

namespace {

constexpr char kWriter[] = "{0E1D2C3B-4A59-4687-9A8B-7C6D5E4F3A2B}";
constexpr char kOther[] = "{11111111-2222-4333-8444-555555555555}";
constexpr char kThird[] = "{21111111-2222-4333-8444-555555555555}";
// How long a manager started for storages stays without them, in these tests.
constexpr int kIdleMs = 2000;

// Whether a process runs (a zombie no longer does).
bool Alive(qint64 pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// How many attachments to the storage a process holds: the manager keeps one per storage it lists.
int Attachments(const std::string& database, qint64 pid) {
  try {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + database, mav::test::SysdbaParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    q.ExecQuery("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$REMOTE_PID = " + std::to_string(pid));
    return q.Fetch() ? static_cast<int>(q.Fields(0).AsInt64()) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// Whether a process holds an attachment to the storage: the manager keeps a registered storage open.
bool Attached(const std::string& database, qint64 pid) { return Attachments(database, pid) > 0; }

// The longest gap between passes of the global alarm list (a pass a second) that holds nothing up,
// on a loaded machine: a held-up pass waits for seconds.
constexpr qint64 kAlarmGapMs = 1000 + 2 * mav::test::kNoWaitStallMs;

// The gaps between passes of the global alarm list, which runs the collector's reads: an alarm of
// its own, armed again at every pass.
class AlarmCadence {
public:
  AlarmCadence() {
    clock_.start();
    Arm();
  }
  ~AlarmCadence() { mav::GlobalListTimerAlarm().DeleteAlarm(id_); }
  AlarmCadence(const AlarmCadence&) = delete;
  AlarmCadence& operator=(const AlarmCadence&) = delete;
  //! The longest gap in milliseconds, the one still open counted.
  qint64 Longest() const { return std::max(longest_, clock_.elapsed() - last_); }
  int Passes() const { return passes_; }

private:
  void Arm() {
    mav::GlobalListTimerAlarm().AddAlarm(
        0,
        [this](mav::TDateTime) {
          const qint64 now = clock_.elapsed();
          longest_ = std::max(longest_, now - last_);
          last_ = now;
          ++passes_;
          Arm();
        },
        id_);
  }
  QElapsedTimer clock_;
  qint64 last_ = 0, longest_ = 0;
  int passes_ = 0;
  mav::TmavTimerAlarmHandle id_;
};

// This computer's host name, as gethostname gives it.
std::string ThisHostName() {
  char name[256] = {};
  return ::gethostname(name, sizeof name - 1) == 0 ? name : "";
}

// This manager as a storage starts it: a program root whose Bin/ holds it, and the environment the
// storage hands on (no display; the idle time given). Each manager tells its process id to the
// acceptor when it starts; those still running at the end are ended.
class StorageStartedManagers {
public:
  StorageStartedManagers(mav::test::ProgramRootFixture& root, const std::string& system, const std::string& home,
                         int idleMs)
      : idle_(std::to_string(idleMs)),
        system_(system),
        home_(home),
        acceptor_(mav::RegisterWindowMessage(mavArcAcceptMessageName), [this](const mav::LocalMessage& m) -> int64_t {
          if (m.wParam == 5) pids_.push_back(m.lParam);
          return 0;
        }) {
    std::filesystem::create_directories(programRoot_.path() / "Bin" / "HulmManager");
    std::filesystem::create_symlink(QFileInfo(MAV_HULM_MANAGER).absoluteFilePath().toStdString(),
                                    programRoot_.path() / "Bin" / "HulmManager" / "HulmManager");
    for (const auto& entry : std::filesystem::directory_iterator(mav::test::SqlDir()))
      std::filesystem::create_symlink(entry.path(), programRoot_.path() / entry.path().filename());
    root.SetRoot(programRoot_.path().string());
  }
  ~StorageStartedManagers() {
    for (qint64 pid : pids_)
      if (pid > 0 && Alive(pid)) ::kill(static_cast<pid_t>(pid), SIGTERM);
  }
  StorageStartedManagers(const StorageStartedManagers&) = delete;
  StorageStartedManagers& operator=(const StorageStartedManagers&) = delete;

  bool IsListening() const { return acceptor_.IsListening(); }
  //! The process id of the manager started last; 0 before the first.
  qint64 Last() const { return pids_.empty() ? 0 : pids_.back(); }
  //! Whether the manager started last runs and keeps the storage open.
  bool LastHolds(const std::string& database) const {
    const qint64 pid = Last();
    return pid > 0 && Alive(pid) && Attached(database, pid);
  }
  int Started() const { return static_cast<int>(pids_.size()); }

private:
  mavtest::TempDir programRoot_;
  std::string idle_, system_, home_;
  mavtest::ScopedEnv idleEnv_{"MAV_MANAGER_IDLE_MS", idle_.c_str()};
  mavtest::ScopedEnv logEnv_{"MAV_MANAGER_LOG_MESSAGES", "1"};
  mavtest::ScopedEnv systemEnv_{"MAV_MANAGER_SYSTEM_DIR", system_.c_str()};
  mavtest::ScopedEnv homeEnv_{"XDG_CONFIG_HOME", home_.c_str()};
  mavtest::ScopedEnv platformEnv_{"QT_QPA_PLATFORM", nullptr};
  mavtest::ScopedEnv displayEnv_{"DISPLAY", nullptr};
  mavtest::ScopedEnv waylandEnv_{"WAYLAND_DISPLAY", nullptr};
  std::vector<qint64> pids_;
  mav::MessageListener acceptor_;
};

class ManagerProcessTest : public ::testing::Test {
protected:
  void SetUp() override {
    msg = mav::RegisterWindowMessage(mavArcManagerMessageName);
    home = dirs.root + "/home";
    QDir().mkpath(QString::fromStdString(home));
  }
  void TearDown() override {
    for (auto& p : running)
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
      }
  }

  // Starts the program; Headless: without a display, as systemd or the database server start it.
  QProcess& Start(const QStringList& arguments, bool Headless = false, const QStringList& extraEnv = {}) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MAV_MANAGER_LOG_MESSAGES", "1");
    env.insert("MAV_MANAGER_SYNC_DELAY_MS", "0");
    env.insert("MAV_DEBUG", "1");
    env.insert("MAV_MANAGER_SYSTEM_DIR", QString::fromStdString(dirs.root + "/system"));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(home));
    if (Headless) {
      env.remove("QT_QPA_PLATFORM");
      env.remove("DISPLAY");
      env.remove("WAYLAND_DISPLAY");
    } else {
      env.insert("QT_QPA_PLATFORM", "offscreen");
    }
    for (const QString& pair : extraEnv) env.insert(pair.section('=', 0, 0), pair.section('=', 1));
    process->setProcessEnvironment(env);
    process->setProgram(MAV_HULM_MANAGER);
    process->setArguments(arguments);
    process->start();
    process->waitForStarted(10000);
    running.push_back(std::move(process));
    return *running.back();
  }
  // Runs the event loop until the process ends; its exit code, -1 when it did not end.
  static int Finish(QProcess& p, int timeoutMs = 20000) {
    if (!mav::test::WaitFor([&] { return p.state() == QProcess::NotRunning; }, timeoutMs)) return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
  }
  // Runs the event loop, gathering the process's standard error into Err, until it holds Line or
  // the process ends; false when neither came in time.
  static bool ReadErrorUntil(QProcess& p, const std::string& Line, QByteArray& Err) {
    return mav::test::WaitFor(
        [&] {
          Err += p.readAllStandardError();
          return Err.contains(Line.c_str()) || p.state() == QProcess::NotRunning;
        },
        mav::test::kEventWaitMs);
  }
  // Waits until the program takes its window commands.
  bool WaitListening(QProcess& p) {
    return mav::test::WaitFor(
        [&] { return p.state() == QProcess::Running && mav::LocalMessageBus::Send(msg, 1, 0).delivered > 0; }, 20000);
  }
  bool SendCommand(const std::string& text) { return mav::LocalMessageBus::Send(msg, 0, 0, text).delivered == 1; }
  // Runs the event loop until the process is gone; the milliseconds it took, -1 when it still runs.
  static qint64 MsUntilGone(const std::function<bool()>& running, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    return mav::test::WaitFor([&] { return !running(); }, timeoutMs) ? timer.elapsed() : -1;
  }
  static void Measured(const std::string& what, qint64 ms) {
    std::printf("[ measured ] %s: %lld ms\n", what.c_str(), static_cast<long long>(ms));
  }
  std::string Units() const { return dirs.units; }

  ScopedRuntimeDirs dirs;
  mav::test::ProgramRootFixture root;
  std::string home;
  uint32_t msg = 0;
  std::vector<std::unique_ptr<QProcess>> running;
};

}  // namespace

// A second start shows the first copy's window (wParam 2), says nothing with SYNC, and hands a
// "-sync <dir>" on to the running copy, blanks in the path kept.
TEST_F(ManagerProcessTest, SecondStartTalksToTheRunningCopy) {
  mav::SingleInstance first = mav::OneStart(mavArcManagerWindowMutex);
  ASSERT_TRUE(first.Owned());
  std::vector<mav::LocalMessage> got;
  int64_t answer = 0;
  mav::MessageListener listener(msg, [&](const mav::LocalMessage& m) -> int64_t {
    got.push_back(m);
    return answer;
  });
  ASSERT_TRUE(listener.IsListening());

  EXPECT_EQ(Finish(Start({"-SYNC"})), 0);
  EXPECT_EQ(Finish(Start({"/sync", "/x"})), 0);
  answer = 1;  // a copy that shows its window says so
  EXPECT_EQ(Finish(Start({})), 0);
  ASSERT_TRUE(mav::test::WaitFor([&] { return !got.empty(); }, mav::test::kEventWaitMs));
  // The starts with SYNC came first and said nothing.
  EXPECT_EQ(got[0].wParam, 2u);
  EXPECT_EQ(got[0].data, "");

  got.clear();
  EXPECT_EQ(Finish(Start({"-sync", "/srv/my storage"})), 0);
  ASSERT_TRUE(mav::test::WaitFor([&] { return !got.empty(); }, mav::test::kEventWaitMs));
  EXPECT_EQ(got[0].wParam, 0u);
  EXPECT_EQ(got[0].data, ManagerSyncCommand("/srv/my storage"));
}

// With StartAsService set and no such service, the start tells the exact text and ends.
TEST_F(ManagerProcessTest, StartAsServiceWithoutTheServiceSaysSo) {
  mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser, "Software\\MAV\\ArcProgram\\HulmManager", true)
      ->WriteString("StartAsService", "True");
  const QString bin = QString::fromStdString(dirs.root + "/bin");
  QDir().mkpath(bin);
  const QString calls = bin + "/calls";
  QFile script(bin + "/systemctl");
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write(("#!/bin/sh\necho \"$@\" >> '" + calls + "'\n"
                "case \"$*\" in *show*) echo LoadState=not-found; exit 0;; esac\nexit 5\n")
                   .toUtf8());
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  QProcess& p = Start({}, false, {"PATH=" + bin + ":" + qEnvironmentVariable("PATH")});
  EXPECT_EQ(Finish(p), 1);
  const QString err = QString::fromUtf8(p.readAllStandardError());
  EXPECT_TRUE(err.contains(QString::fromUtf8(mavArcManagerServiceStartError))) << err.toStdString();
  QFile log(calls);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains("mavArcManagerService")) << "asked systemd";
  // No window program came up: the window lock is free.
  EXPECT_FALSE(mav::CheckStartTwoCopy(mavArcManagerWindowMutex));
}

// INSTALL writes the unit that starts this program with "-S"; UNINSTALL removes it; both also
// while a window program holds its lock, and a failure says why.
TEST_F(ManagerProcessTest, InstallAndUninstallTheUnit) {
  const QString unit = QString::fromStdString(Units() + "/mavArcManagerService.service");
  {
    mav::SingleInstance window = mav::OneStart(mavArcManagerWindowMutex);
    EXPECT_EQ(Finish(Start({"-INSTALL"}, true)), 0);
    EXPECT_TRUE(QFile::exists(unit));
    EXPECT_EQ(Finish(Start({"-UNINSTALL"}, true)), 0);
    EXPECT_FALSE(QFile::exists(unit));
    QProcess& again = Start({"-UNINSTALL"}, true);
    EXPECT_EQ(Finish(again), 1);
    EXPECT_TRUE(again.readAllStandardError().contains("mavArcManagerService.service"));
  }
  EXPECT_EQ(Finish(Start({"/install"}, true)), 0);
  QFile file(unit);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(file.readAll());
  EXPECT_TRUE(text.contains(QString("ExecStart=\"%1\" \"-S\"").arg(QFileInfo(MAV_HULM_MANAGER).absoluteFilePath())) ||
              text.contains(QString("ExecStart=%1 -S").arg(QFileInfo(MAV_HULM_MANAGER).absoluteFilePath())))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromUtf8("Description=!!Менеджер архивного хранилища"))) << text.toStdString();
  EXPECT_EQ(Finish(Start({"-Uninstall"}, true)), 0);
  EXPECT_FALSE(QFile::exists(unit));
}

// The words of a storage's request are never the manager's switches: "-UNINSTALL" there removes
// no unit and "/REGSERVER" writes no class keys; the start is the database server's.
TEST_F(ManagerProcessTest, RequestWordsAreNotSwitches) {
  const QString unit = QString::fromStdString(Units() + "/mavArcManagerService.service");
  ASSERT_EQ(Finish(Start({"-INSTALL"}, true)), 0);
  ASSERT_TRUE(QFile::exists(unit));
  QProcess& p = Start({"-STOP_WRITE", "-UNINSTALL", "/REGSERVER", "-IB_SERVER"}, true);
  ASSERT_TRUE(WaitListening(p)) << p.readAllStandardError().toStdString();
  EXPECT_TRUE(QFile::exists(unit));
  EXPECT_FALSE(mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine,
                                               std::string("Software\\Classes\\") + mavArcManagerProgID));
  p.kill();
  p.waitForFinished(5000);
  EXPECT_EQ(Finish(Start({"-UNINSTALL"}, true)), 0);
}

// The daemon serves the system socket without a window and ends cleanly on SIGTERM.
TEST_F(ManagerProcessTest, DaemonEndsOnSigterm) {
  QProcess& p = Start({"-S"}, true);
  ASSERT_TRUE(WaitListening(p)) << p.readAllStandardError().toStdString();
  EXPECT_TRUE(QFile::exists(QString::fromStdString(dirs.root + "/system/mavArcManager")));
  // The daemon holds the service lock, not the window program's.
  EXPECT_TRUE(mav::CheckStartTwoCopy(mavArcManagerServiceMutex));
  EXPECT_FALSE(mav::CheckStartTwoCopy(mavArcManagerWindowMutex));
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  EXPECT_EQ(Finish(p), 0);
  EXPECT_FALSE(mav::CheckStartTwoCopy(mavArcManagerServiceMutex));
}

// Started by the database server: it stays while storages are listed and ends on the "4" that
// empties the list.
TEST_F(ManagerProcessTest, ServerStartEndsWhenTheListEmpties) {
  mav::test::TempStorage storage;
  const std::string path = "localhost:" + storage.Dir();
  QProcess& p = Start({"-IB_SERVER"}, true, {"MAV_MANAGER_IDLE_MS=" + QString::number(kIdleMs)});
  ASSERT_TRUE(WaitListening(p)) << p.readAllStandardError().toStdString();
  ASSERT_TRUE(SendCommand("3\n" + std::string(kWriter) + "\n" + path));
  ASSERT_TRUE(SendCommand("3\n" + std::string(kOther) + "\n" + path));
  ASSERT_TRUE(SendCommand("4\n" + std::string(kWriter) + "\n" + path));
  // Still there: another writer is listed.
  EXPECT_TRUE(SendCommand("4\n{00000000-0000-0000-0000-000000000000}\nlocalhost:/nowhere"));
  EXPECT_EQ(p.state(), QProcess::Running);
  // A listed storage keeps it past the time it stays without storages.
  mav::test::WaitFor([] { return false; }, kIdleMs + 1500);
  EXPECT_EQ(p.state(), QProcess::Running);
  ASSERT_TRUE(SendCommand("4\n" + std::string(kOther) + "\n" + path));
  EXPECT_EQ(Finish(p), 0);
}

// "-sync <dir>" registers the storage after the pause, at the start and when a second start
// hands it on.
TEST_F(ManagerProcessTest, ReplicationStartRegisters) {
  mav::test::TempStorage storage;
  const std::string line = "replication start localhost:" + storage.Dir() + " registered";
  QProcess& first = Start({"-sync", QString::fromStdString(storage.Dir())});
  QByteArray firstErr;
  ASSERT_TRUE(ReadErrorUntil(first, line, firstErr));
  ASSERT_EQ(first.state(), QProcess::Running) << firstErr.toStdString();
  ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
  EXPECT_EQ(Finish(first), 0);

  QProcess& running = Start({});
  ASSERT_TRUE(WaitListening(running));
  EXPECT_EQ(Finish(Start({"-sync", QString::fromStdString(storage.Dir())})), 0);
  QByteArray err;
  EXPECT_TRUE(mav::test::WaitFor(
      [&] {
        err += running.readAllStandardError();
        return err.contains(line.c_str());
      },
      mav::test::kEventWaitMs))
      << err.toStdString();
  ::kill(static_cast<pid_t>(running.processId()), SIGTERM);
  EXPECT_EQ(Finish(running), 0) << running.readAllStandardError().toStdString();
}

// REGSERVER writes the class keys of the manager object with this program as its local server;
// UNREGSERVER removes them; both end at once.
TEST_F(ManagerProcessTest, RegisterAndUnregisterTheClass) {
  const std::string clsid = std::string("Software\\Classes\\CLSID\\") + mavArcManagerCLSID;
  const auto value = [](const std::string& key) {
    auto k = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine, key);
    return k ? k->ReadString("", "") : std::string("<missing>");
  };
  EXPECT_EQ(Finish(Start({"-RegServer"}, true)), 0);
  EXPECT_EQ(value(clsid + "\\LocalServer32"), QFileInfo(MAV_HULM_MANAGER).absoluteFilePath().toStdString());
  EXPECT_EQ(value(clsid + "\\ProgID"), "HulmManager.mavArcManager");
  EXPECT_EQ(value("Software\\Classes\\HulmManager.mavArcManager\\CLSID"), mavArcManagerCLSID);
  EXPECT_EQ(Finish(Start({"/UNREGSERVER"}, true)), 0);
  EXPECT_EQ(value(clsid + "\\LocalServer32"), "<missing>");
  EXPECT_FALSE(mav::Registry::KeyExists(mav::RegistryRoot::LocalMachine, "Software\\Classes\\HulmManager.mavArcManager"));
}

// A manager that a storage started ("-Embedding", as the manager link starts it) stays while a
// storage holds its link, and ends a short while after the last one let it go, even when a writer
// went without unregistering and its storage is still listed.
TEST_F(ManagerProcessTest, StorageStartEndsShortlyAfterTheLastStorage) {
  StorageStartedManagers managers(root, dirs.root + "/system", home, kIdleMs);
  ASSERT_TRUE(managers.IsListening());
  mav::test::TempStorage storage;
  TmavArcIBStorage first, second;
  ASSERT_TRUE(first.Open("", storage.Dir(), "", "", "")) << first.LastErrorMessage;
  ASSERT_TRUE(second.Open("", storage.Dir(), "", "", "")) << second.LastErrorMessage;
  ASSERT_TRUE(first.StartWriteData(kWriter, false, true));
  // The storage does not wait for the manager it starts: it links up once the manager answers.
  ASSERT_TRUE(mav::test::WaitFor([&] { return first.getManager() != nullptr; }, mav::test::kEventWaitMs))
      << "the storage did not start the manager";
  ASSERT_TRUE(mav::test::WaitFor([&] { return managers.Last() != 0; }, mav::test::kEventWaitMs));
  const qint64 pid = managers.Last();
  ASSERT_TRUE(second.StartWriteData(kOther, false, true));
  ASSERT_TRUE(mav::test::WaitFor([&] { return second.getManager() != nullptr; }, mav::test::kEventWaitMs));
  {
    // A writer that goes without a word: registered, its link dropped.
    auto gone = CreateManagerObject("");
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->Start(kThird, "localhost:" + storage.Dir() + "/", "SYSMAV", ""), 0);
    // The registration is not waited for: the answer of the next call comes after it.
    EXPECT_EQ(gone->Ping(), 0);
  }
  const auto running = [&] { return Alive(pid); };

  ASSERT_TRUE(first.StopWriteData(kWriter));
  // The second storage still holds it.
  EXPECT_EQ(MsUntilGone(running, kIdleMs + 2000), -1);

  ASSERT_TRUE(second.StopWriteData(kOther));
  const qint64 ms = MsUntilGone(running, kIdleMs + 8000);
  Measured("storage start, after the last storage left", ms);
  EXPECT_GE(ms, kIdleMs - 500);
  EXPECT_NE(ms, -1) << "still running " << kIdleMs + 8000 << " ms after the last storage left";
  first.Close();
  second.Close();
}

// Started for a storage that never comes (a request of the database server's functions for a
// storage that is not there, or a storage that gave up waiting), the manager ends a short while
// after its start.
TEST_F(ManagerProcessTest, StartsForNoStorageEndShortly) {
  const QStringList cases[] = {{"-STOP_WRITE", kWriter, "localhost:/nowhere/at/all", "-IB_SERVER"},
                               {"-START_WRITE", kWriter, "localhost:/nowhere/at/all", "-IB_SERVER"},
                               {"-PING_WRITE", kWriter, "localhost:/nowhere/at/all", "-IB_SERVER"},
                               {"-Embedding"},
                               {"/AUTOMATION"}};
  for (const QStringList& arguments : cases) {
    QElapsedTimer timer;
    timer.start();
    QProcess& p = Start(arguments, true, {"MAV_MANAGER_IDLE_MS=" + QString::number(kIdleMs)});
    ASSERT_TRUE(WaitListening(p)) << p.readAllStandardError().toStdString();
    const int code = Finish(p, kIdleMs + 8000);
    Measured(arguments.join(' ').toStdString() + ", from its start", timer.elapsed());
    EXPECT_EQ(code, 0) << arguments.join(' ').toStdString() << ": " << p.readAllStandardError().toStdString();
    if (code == -1) {
      p.kill();
      p.waitForFinished(5000);
    }
  }
}

// While a manager started for storages holds the machine's place, the window program shows that
// manager's window when it has one (which then stays as the operator's), and otherwise says why
// it cannot and ends with 1; further starts for storages end quietly.
TEST_F(ManagerProcessTest, WindowProgramBesideAStorageStart) {
  QProcess& headless = Start({"-Embedding"}, true);
  ASSERT_TRUE(WaitListening(headless)) << headless.readAllStandardError().toStdString();
  QProcess& refused = Start({});
  EXPECT_EQ(Finish(refused), 1);
  const QString err = QString::fromUtf8(refused.readAllStandardError());
  EXPECT_TRUE(err.contains(QString::fromUtf8(mavArcManagerRunsWithoutWindow))) << err.toStdString();
  for (const QStringList& arguments :
       {QStringList{"-Embedding"}, QStringList{"-STOP_WRITE", kWriter, "localhost:/nowhere", "-IB_SERVER"}}) {
    QProcess& again = Start(arguments, true);
    EXPECT_EQ(Finish(again), 0) << arguments.join(' ').toStdString();
    EXPECT_EQ(again.readAllStandardError(), "") << arguments.join(' ').toStdString();
  }
  EXPECT_EQ(headless.state(), QProcess::Running);
  ::kill(static_cast<pid_t>(headless.processId()), SIGTERM);
  EXPECT_EQ(Finish(headless), 0);

  QProcess& windowed = Start({"-Embedding"}, false, {"MAV_MANAGER_IDLE_MS=" + QString::number(kIdleMs)});
  ASSERT_TRUE(WaitListening(windowed)) << windowed.readAllStandardError().toStdString();
  QProcess& shows = Start({});
  EXPECT_EQ(Finish(shows), 0) << shows.readAllStandardError().toStdString();
  mav::test::WaitFor([] { return false; }, kIdleMs + 1500);
  EXPECT_EQ(windowed.state(), QProcess::Running);
  ::kill(static_cast<pid_t>(windowed.processId()), SIGTERM);
  EXPECT_EQ(Finish(windowed), 0);
}

// A storage that attaches just as its manager's idle time runs out ends up registered with a
// manager that runs: the one it reached stays for it, or a new one holds it. Round after round the
// attach comes a little earlier or later than the deadline.
TEST_F(ManagerProcessTest, AttachAtTheIdleDeadlineStaysRegistered) {
  constexpr int kRounds = 30;
  constexpr int kRaceIdleMs = 400;
  // Where the manager's end falls, from its idle time after the link went: a little either side.
  constexpr int kEarliestMs = -30, kLatestMs = 20;
  StorageStartedManagers managers(root, dirs.root + "/system", home, kRaceIdleMs);
  ASSERT_TRUE(managers.IsListening());
  mav::test::TempStorage storage;
  TmavArcIBStorage writer;
  ASSERT_TRUE(writer.Open("", storage.Dir(), "", "", "")) << writer.LastErrorMessage;
  // A running manager keeps the storage open, and the storage's link answers.
  const auto registered = [&] {
    return managers.LastHolds(storage.Path()) && writer.getManager() && writer.getManager()->Ping() == 0;
  };
  const auto state = [&] {
    const qint64 pid = managers.Last();
    return "manager " + std::to_string(pid) + (Alive(pid) ? " runs" : " ended") +
           (Attached(storage.Path(), pid) ? ", holds the storage" : ", without the storage") +
           (writer.getManager() ? ", the storage's link " + std::to_string(writer.getManager()->Ping())
                                : ", the storage without a link");
  };
  ASSERT_TRUE(writer.StartWriteData(kWriter, false, true));
  ASSERT_TRUE(mav::test::WaitFor(registered, mav::test::kEventWaitMs)) << state();
  QElapsedTimer whole;
  whole.start();
  qint64 slowest = 0;
  for (int round = 0; round < kRounds; ++round) {
    const int offset = kEarliestMs + (kLatestMs - kEarliestMs) * round / (kRounds - 1);
    ASSERT_TRUE(writer.StopWriteData(kWriter));
    // The manager's idle time starts when the storage's link goes.
    QElapsedTimer since;
    since.start();
    mav::test::WaitFor([&] { return since.elapsed() >= kRaceIdleMs + offset; }, kRaceIdleMs + kLatestMs + 100);
    QElapsedTimer attach;
    attach.start();
    ASSERT_TRUE(writer.StartWriteData(kWriter, false, true));
    slowest = std::max(slowest, attach.elapsed());
    ASSERT_TRUE(mav::test::WaitFor(registered, mav::test::kEventWaitMs))
        << "round " << round << ", " << offset << " ms from the deadline: " << state();
  }
  Measured(std::to_string(kRounds) + " attaches at the deadline, " + std::to_string(managers.Started()) +
               " managers started",
           whole.elapsed());
  // An attach that met a manager taking connections after it chose to end waited out the link's bound.
  Measured("the slowest attach", slowest);
  // The last manager stays for the storage past its idle time.
  mav::test::WaitFor([] { return false; }, kRaceIdleMs + 1000);
  EXPECT_TRUE(registered()) << state();
  EXPECT_TRUE(writer.StopWriteData(kWriter));
  writer.Close();
}

// A manager that ends under registered storages (here on SIGTERM) does not leave them unregistered
// until the nightly ping: each registers with a new manager at once, also when another storage
// started that one first.
TEST_F(ManagerProcessTest, StoragesRegisterAgainWhenTheirManagerEnds) {
  StorageStartedManagers managers(root, dirs.root + "/system", home, kIdleMs);
  ASSERT_TRUE(managers.IsListening());
  mav::test::TempStorage first, second;
  TmavArcIBStorage writer, other;
  ASSERT_TRUE(writer.Open("", first.Dir(), "", "", "")) << writer.LastErrorMessage;
  ASSERT_TRUE(other.Open("", second.Dir(), "", "", "")) << other.LastErrorMessage;
  // The manager started last runs and keeps the storage open.
  const auto holds = [&](const mav::test::TempStorage& storage) { return managers.LastHolds(storage.Path()); };
  ASSERT_TRUE(writer.StartWriteData(kWriter, false, true));
  ASSERT_TRUE(mav::test::WaitFor([&] { return holds(first); }, mav::test::kEventWaitMs));

  qint64 ended = managers.Last();
  ::kill(static_cast<pid_t>(ended), SIGTERM);
  ASSERT_NE(MsUntilGone([&] { return Alive(ended); }, mav::test::kEventWaitMs), -1);
  EXPECT_TRUE(mav::test::WaitFor([&] { return managers.Last() != ended && holds(first); }, mav::test::kEventWaitMs))
      << "the storage did not register with a new manager";
  ASSERT_NE(writer.getManager(), nullptr);
  EXPECT_EQ(writer.getManager()->Ping(), 0);

  // Another storage starts the next manager before the first has seen its manager end.
  ended = managers.Last();
  ::kill(static_cast<pid_t>(ended), SIGTERM);
  while (Alive(ended)) QThread::msleep(10);
  ASSERT_TRUE(other.StartWriteData(kOther, false, true));
  EXPECT_TRUE(mav::test::WaitFor([&] { return managers.Last() != ended && holds(first) && holds(second); },
                                 mav::test::kEventWaitMs))
      << "manager " << managers.Last() << (holds(first) ? " holds" : " lacks") << " the first storage, "
      << (holds(second) ? "holds" : "lacks") << " the second";
  EXPECT_EQ(managers.Started(), 3);
  EXPECT_TRUE(writer.StopWriteData(kWriter));
  EXPECT_TRUE(other.StopWriteData(kOther));
  writer.Close();
  other.Close();
}

// A manager that stops answering once it has its writers holds up neither their nightly ping nor
// their stop: each returns at once and the alarm list keeps its pace; the ping gives the link up
// within its bound; and every stop reaches the manager once it goes on, also over a link the ping
// gave up, so that it lets every storage go.
TEST_F(ManagerProcessTest, AStoppedManagerHoldsUpNoPingNorStopAndGetsEveryStop) {
  constexpr int kWriters = 4;
  const std::string socketPath = ManagerAddress("").substr(6);
  std::vector<std::unique_ptr<mav::test::TempStorage>> storages;
  std::vector<std::unique_ptr<TmavArcIBStorage>> writers;
  for (int i = 0; i < kWriters; ++i) {
    storages.push_back(std::make_unique<mav::test::TempStorage>());
    writers.push_back(std::make_unique<TmavArcIBStorage>());
    ASSERT_TRUE(writers.back()->Open("", storages.back()->Dir(), "", "", "")) << writers.back()->LastErrorMessage;
  }
  const auto stopped = [](qint64 pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T';
  };
  const struct {
    bool ping;
    const char* name;
  } cases[] = {{true, "the nightly ping, then the stop"}, {false, "the stop"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QProcess& p = Start({"-Embedding"}, true, {"MAV_MANAGER_IDLE_MS=60000"});
    const qint64 pid = p.processId();
    ASSERT_TRUE(mav::test::WaitFor([&] { return std::filesystem::exists(socketPath); }, mav::test::kEventWaitMs));
    for (auto& writer : writers) ASSERT_TRUE(writer->StartWriteData(kWriter, false, true));
    const auto held = [&](int i) { return Attached(storages[i]->Path(), pid); };
    // Registered, and the registration answered: a ping on the same link comes back after it.
    for (int i = 0; i < kWriters; ++i)
      ASSERT_TRUE(mav::test::WaitFor(
          [&] { return writers[i]->getManager() && held(i) && writers[i]->getManager()->Ping() == 0; },
          mav::test::kEventWaitMs))
          << "writer " << i << " not registered; the manager said: " << p.readAllStandardError().toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
    struct Resume {
      qint64 pid;
      ~Resume() {
        if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGCONT);
      }
    } resume{pid};
    ASSERT_TRUE(mav::test::WaitFor([&] { return stopped(pid); }, mav::test::kEventWaitMs));

    AlarmCadence cadence;
    if (c.ping) {
      // The ping runs inside a pass of the alarm list, as its own alarm does after midnight.
      qint64 pingMs = -1;
      mav::TmavTimerAlarmHandle pingId;
      mav::GlobalListTimerAlarm().AddAlarm(
          0,
          [&](mav::TDateTime) {
            QElapsedTimer ping;
            ping.start();
            for (auto& writer : writers) writer->PingStartWrite(mav::EncodeDateTime(2026, 12, 14, 0, 7, 0, 0));
            pingMs = ping.elapsed();
          },
          pingId);
      ASSERT_TRUE(mav::test::WaitFor([&] { return pingMs >= 0; }, mav::test::kEventWaitMs));
      QElapsedTimer givenUp;
      givenUp.start();
      EXPECT_TRUE(mav::test::WaitFor(
          [&] {
            return std::all_of(writers.begin(), writers.end(),
                               [](const auto& w) { return w->getManager() && w->getManager()->Lost(); });
          },
          mav::test::kEventWaitMs));
      Measured(std::to_string(kWriters) + " nightly pings in a pass of the alarm list", pingMs);
      Measured("the unanswered pings given up after", pingMs + givenUp.elapsed());
      EXPECT_LT(pingMs, mav::test::kNoWaitStallMs);
    }
    qint64 longestStop = 0;
    for (auto& writer : writers) {
      QElapsedTimer stop;
      stop.start();
      EXPECT_TRUE(writer->StopWriteData(kWriter));
      longestStop = std::max(longestStop, stop.elapsed());
    }
    Measured("the longest StopWriteData", longestStop);
    EXPECT_LT(longestStop, 100);

    ::kill(static_cast<pid_t>(pid), SIGCONT);
    resume.pid = 0;
    QElapsedTimer letGo;
    letGo.start();
    const bool allLetGo = mav::test::WaitFor(
        [&] {
          for (int i = 0; i < kWriters; ++i)
            if (held(i)) return false;
          return true;
        },
        mav::test::kEventWaitMs);
    Measured("the manager let every storage go after it went on", allLetGo ? letGo.elapsed() : -1);
    EXPECT_TRUE(allLetGo);
    const qint64 gap = cadence.Longest();
    Measured("the longest gap between passes of the alarm list", gap);
    EXPECT_LT(gap, kAlarmGapMs);
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    EXPECT_NE(MsUntilGone([&] { return Alive(pid); }, mav::test::kEventWaitMs), -1);
  }
  for (auto& writer : writers) writer->Close();
}

// A user outside the operators, whose machine settings are closed to him, is told which group
// reads them and how to join it, in Russian, and the manager ends with 1.
TEST(ManagerClosedSettingsTest, AUserOutsideTheOperatorsIsToldHowToJoinThem) {
  mav::test::Nobody nobody;
  if (!nobody.Available()) GTEST_SKIP() << "needs root to act as another user";
  const std::string machine = nobody.ClosedMachineSettings();
  QProcess manager;
  QProcessEnvironment env = nobody.Environment(std::filesystem::path(machine).parent_path());
  env.insert("MAV_MANAGER_LOG_MESSAGES", "1");
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(name);
  manager.setProcessEnvironment(env);
  const QStringList line = nobody.RunAs() << MAV_HULM_MANAGER;
  manager.start(line.first(), line.mid(1));
  ASSERT_TRUE(mav::test::WaitFor([&] { return manager.state() == QProcess::NotRunning; }, mav::test::kEventWaitMs));
  const std::string err = manager.readAllStandardError().toStdString();
  EXPECT_EQ(manager.exitCode(), 1) << err;
  EXPECT_NE(err.find("Настройки этого компьютера \"" + machine +
                     "\" читают только root и группа mav-operators. Попросите администратора добавить вас в группу "
                     "(usermod -aG mav-operators nobody) и войдите в систему снова."),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("Cannot read"), std::string::npos) << err;
}

// A manager that ends under its storages (here on SIGTERM, then slow to go, as with many storages
// to close) frees the machine's place before they hear that it went: a storage that hears it has
// the next manager while the ending one is still there, and the storage's thread never waits.
TEST_F(ManagerProcessTest, AnEndingManagerFreesItsPlaceBeforeItsStoragesHearIt) {
  StorageStartedManagers managers(root, dirs.root + "/system", home, kIdleMs);
  ASSERT_TRUE(managers.IsListening());
  mav::test::TempStorage storage;
  TmavArcIBStorage writer;
  ASSERT_TRUE(writer.Open("", storage.Dir(), "", "", "")) << writer.LastErrorMessage;
  // Its log is not written to its table: a database write is its own work, not a wait for a manager.
  writer.getLog().SetSink(nullptr);
  const auto registered = [&] {
    return managers.LastHolds(storage.Path()) && writer.getManager() && writer.getManager()->Ping() == 0;
  };
  {
    // Only the manager started now is slow to end: it stays until the test ends it.
    mavtest::ScopedEnv pause("MAV_MANAGER_END_PAUSE_MS", std::to_string(2 * mav::test::kEventWaitMs).c_str());
    ASSERT_TRUE(writer.StartWriteData(kWriter, false, true));
  }
  ASSERT_TRUE(mav::test::WaitFor(registered, mav::test::kEventWaitMs));
  const qint64 ending = managers.Last();
  struct EndIt {
    qint64 pid;
    ~EndIt() { ::kill(static_cast<pid_t>(pid), SIGKILL); }
  } endIt{ending};
  // A link of the test's own hears of the end as the storage does, and looks at the place then.
  auto watch = CreateManagerObject("");
  ASSERT_NE(watch, nullptr);
  int placeTaken = -1;
  watch->SetOnLost([&] { placeTaken = mav::CheckStartTwoCopy(mavArcManagerWindowMutex) ? 1 : 0; });

  mav::test::LoopStallMeter meter;
  ::kill(static_cast<pid_t>(ending), SIGTERM);
  ASSERT_TRUE(mav::test::WaitFor([&] { return placeTaken != -1; }, mav::test::kEventWaitMs));
  EXPECT_EQ(placeTaken, 0) << "the ending manager held the machine's place when its storages heard it went";
  EXPECT_TRUE(
      mav::test::WaitFor([&] { return managers.Last() != ending && meter.Aside(registered); }, mav::test::kEventWaitMs))
      << "no new manager has the storage";
  EXPECT_TRUE(Alive(ending)) << "the storage was had only after the ending manager was gone";
  EXPECT_LT(meter.Report("a storage whose manager ends slowly, until the next one has it"), mav::test::kNoWaitStallMs);
  EXPECT_TRUE(writer.StopWriteData(kWriter));
  writer.Close();
}

// A storage whose manager went while the machine's place is still taken (by a manager still
// ending; here the test holds it) keeps trying: the manager it starts meanwhile finds the place
// taken and ends, and once the place is free a manager it starts has the storage.
TEST_F(ManagerProcessTest, AStorageKeepsTryingUntilAManagerHasIt) {
  StorageStartedManagers managers(root, dirs.root + "/system", home, kIdleMs);
  ASSERT_TRUE(managers.IsListening());
  mav::SingleInstance place = mav::OneStart(mavArcManagerWindowMutex);
  ASSERT_TRUE(place.Owned());
  // A manager that finds the place taken asks its holder to show itself, and ends.
  int turnedAway = 0;
  mav::MessageListener holder(msg, [&](const mav::LocalMessage& m) -> int64_t {
    if (m.wParam == 2) ++turnedAway;
    return 0;
  });
  ASSERT_TRUE(holder.IsListening());
  mav::test::RecordingManager ending;
  auto host = std::make_unique<ManagerLinkHost>(ending, ManagerAddress(""));
  ASSERT_TRUE(host->IsListening());

  mav::test::TempStorage storage;
  TmavArcIBStorage writer;
  ASSERT_TRUE(writer.Open("", storage.Dir(), "", "", "")) << writer.LastErrorMessage;
  // Its log is not written to its table: a database write is its own work, not a wait for a manager.
  writer.getLog().SetSink(nullptr);
  ASSERT_TRUE(writer.StartWriteData(kWriter, false, true));
  ASSERT_TRUE(mav::test::WaitFor([&] { return ending.calls.size() == 1u; }, mav::test::kEventWaitMs));
  const auto registered = [&] {
    return managers.LastHolds(storage.Path()) && writer.getManager() && writer.getManager()->Ping() == 0;
  };

  mav::test::LoopStallMeter meter;
  host.reset();  // its link goes; the place stays taken
  ASSERT_TRUE(mav::test::WaitFor([&] { return turnedAway > 0; }, mav::test::kEventWaitMs));
  place.Release();
  EXPECT_TRUE(mav::test::WaitFor([&] { return meter.Aside(registered); }, mav::test::kEventWaitMs))
      << managers.Started() << " managers had the place, " << turnedAway << " found it taken";
  EXPECT_LT(meter.Report("a storage whose manager went with the place still taken, until one has it"),
            mav::test::kNoWaitStallMs);
  EXPECT_TRUE(writer.StopWriteData(kWriter));
  writer.Close();
}

// A replication start handed to a manager that a storage started, just before nothing uses it any
// more: the pending start keeps the manager, which registers the storage after its pause and stays.
TEST_F(ManagerProcessTest, APendingReplicationStartKeepsTheManager) {
  constexpr int kShortIdleMs = 500, kPauseMs = 6000;
  mav::test::TempStorage storage;
  QProcess& p = Start({"-Embedding"}, true,
                      {"MAV_MANAGER_IDLE_MS=" + QString::number(kShortIdleMs),
                       "MAV_MANAGER_SYNC_DELAY_MS=" + QString::number(kPauseMs)});
  ASSERT_TRUE(WaitListening(p)) << p.readAllStandardError().toStdString();
  {
    // A storage's link keeps the manager until the start is handed over; its idle time runs from
    // the link's going, and ends well within the pause.
    auto link = CreateManagerObject("");
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(SendCommand(ManagerSyncCommand(storage.Dir())));
  }
  const std::string line = "replication start localhost:" + storage.Dir() + " registered";
  QByteArray err;
  ReadErrorUntil(p, line, err);
  EXPECT_TRUE(err.contains(line.c_str())) << err.toStdString();
  ASSERT_EQ(p.state(), QProcess::Running) << "the manager ended with the start pending";
  EXPECT_TRUE(Attached(storage.Path(), p.processId()));
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  EXPECT_EQ(Finish(p), 0);
}

// A second start with "-sync" that finds the place taken by a manager that takes no more commands
// (it is ending) does not lose the replication: it waits for the place and runs it itself.
TEST_F(ManagerProcessTest, AReplicationStartOutlivesAnEndingManager) {
  mav::test::TempStorage storage;
  mav::SingleInstance place = mav::OneStart(mavArcManagerWindowMutex);
  ASSERT_TRUE(place.Owned());
  int handed = 0;
  auto ending = std::make_unique<mav::MessageListener>(msg, [&](const mav::LocalMessage& m) -> int64_t {
    if (m.wParam == 0) ++handed;
    return 0;  // taken by nobody
  });
  ASSERT_TRUE(ending->IsListening());
  QProcess& second = Start({"-sync", QString::fromStdString(storage.Dir())}, true);
  ASSERT_TRUE(mav::test::WaitFor([&] { return handed > 0; }, mav::test::kEventWaitMs))
      << second.readAllStandardError().toStdString();
  ending.reset();
  place.Release();  // the ending manager is gone

  const std::string line = "replication start localhost:" + storage.Dir() + " registered";
  QByteArray err;
  ReadErrorUntil(second, line, err);
  EXPECT_TRUE(err.contains(line.c_str())) << err.toStdString();
  ASSERT_EQ(second.state(), QProcess::Running);
  EXPECT_TRUE(Attached(storage.Path(), second.processId()));
  ::kill(static_cast<pid_t>(second.processId()), SIGTERM);
  EXPECT_EQ(Finish(second), 0);
}

// A replicated storage whose manager went gets one again at its next ping: the writer hands its
// replication start to this computer's manager again.
TEST_F(ManagerProcessTest, AReplicatedStorageGetsAManagerAgainAtItsPing) {
  mavtest::ScopedEnv delay("MAV_MANAGER_SYNC_DELAY_MS", "0");
  StorageStartedManagers managers(root, dirs.root + "/system", home, kIdleMs);
  ASSERT_TRUE(managers.IsListening());
  mav::test::TempStorage storage;
  TmavArcIBStorage writer;
  ASSERT_TRUE(writer.Open("", storage.Dir(), "", "", "")) << writer.LastErrorMessage;
  ASSERT_TRUE(writer.getConfigStorage()->setSyncIsBuild(true));
  const auto replicated = [&] { return managers.LastHolds(storage.Path()); };
  ASSERT_TRUE(writer.StartWriteData(kWriter, false, true));
  ASSERT_TRUE(mav::test::WaitFor(replicated, mav::test::kEventWaitMs));
  const qint64 gone = managers.Last();
  ::kill(static_cast<pid_t>(gone), SIGKILL);  // the manager goes without a word
  ASSERT_NE(MsUntilGone([&] { return Alive(gone); }, mav::test::kEventWaitMs), -1);

  writer.PingStartWrite(mav::EncodeDateTime(2026, 12, 14, 13, 37, 0, 0));
  EXPECT_TRUE(mav::test::WaitFor([&] { return managers.Last() != gone && replicated(); }, mav::test::kEventWaitMs))
      << "no manager has the replication";
  EXPECT_TRUE(writer.StopWriteData(kWriter));
  writer.Close();
}

// This computer by every name: writers that name one storage by the bare path, "localhost", the
// loopback address in its forms, this computer's name in any case, the server's port however
// written and the URL forms all register with this computer's manager as one entry, which stays
// while any of them writes and goes with the last, whatever name each stops by.
TEST_F(ManagerProcessTest, EveryNameOfThisComputerIsOneEntryOfItsManager) {
  StorageStartedManagers managers(root, dirs.root + "/system", home, kIdleMs);
  ASSERT_TRUE(managers.IsListening());
  mav::test::TempStorage storage;
  const std::string dir = storage.Dir();
  const std::string host = ThisHostName();
  ASSERT_FALSE(host.empty());
  const std::string upper = QString::fromStdString(host).toUpper().toStdString();
  const std::vector<std::string> names = {dir,
                                          "localhost:" + dir,
                                          "localhost/3050:" + dir,
                                          "127.0.0.1:" + dir,
                                          "127.0.0.1/3050:" + dir,
                                          host + ":" + dir,
                                          upper + ":" + dir,
                                          host + "/3050:" + dir,
                                          "127.1:" + dir,
                                          "127.0.0.1/03050:" + dir,
                                          "inet://127.0.0.1/" + dir,
                                          "inet4://localhost/" + dir};
  std::vector<std::unique_ptr<TmavArcIBStorage>> writers;
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    auto writer = std::make_unique<TmavArcIBStorage>();
    writer->IsThrowError = false;
    if (!writer->Open("", names[i], "", "", "")) {
      ADD_FAILURE() << "not opened: " << writer->LastErrorMessage;
      continue;
    }
    writer->IsThrowError = true;
    writer->getLog().SetSink(nullptr);
    char guid[64];
    std::snprintf(guid, sizeof guid, "{0E1D2C3B-4A59-4687-9A8B-7C6D5E4F3A%02zu}", i);
    ASSERT_TRUE(writer->StartWriteData(guid, false, true)) << writer->LastErrorMessage;
    writers.push_back(std::move(writer));
  }
  ASSERT_FALSE(writers.empty());
  const auto linked = [&] {
    int count = 0;
    for (const auto& writer : writers)
      if (writer->getManager() && !writer->getManager()->Lost() && writer->getManager()->Ping() == 0) ++count;
    return count;
  };
  const auto allHad = [&] {
    return linked() == static_cast<int>(writers.size()) && managers.LastHolds(storage.Path());
  };
  mav::test::WaitFor(allHad, mav::test::kEventWaitMs);
  std::printf("[ measured ] writers with this computer's manager: %d of %zu opened of %zu names\n", linked(),
              writers.size(), names.size());
  for (const auto& writer : writers) {
    const ImavArcManager* manager = writer->getManager();
    EXPECT_TRUE(manager && !manager->Lost()) << writer->GetIBDatabase()->Name() << " is not registered";
  }
  const qint64 pid = managers.Last();
  EXPECT_EQ(managers.Started(), 1);
  EXPECT_EQ(Attachments(storage.Path(), pid), 1) << "one entry, one connection of the manager";
  // Every writer but the last stops: the entry stays for it.
  for (size_t i = 0; i + 1 < writers.size(); ++i) EXPECT_TRUE(writers[i]->StopWriteData(""));
  mav::test::WaitFor([] { return false; }, kIdleMs + 500);
  EXPECT_TRUE(Alive(pid) && Attached(storage.Path(), pid)) << "the entry went before its last writer";
  EXPECT_TRUE(writers.back()->StopWriteData(""));
  EXPECT_NE(MsUntilGone([&] { return Alive(pid); }, mav::test::kEventWaitMs), -1)
      << "the manager kept an entry after its writers stopped";
  for (auto& writer : writers) writer->Close();
}

// This computer by the names its network and host give it: its fully qualified name in any case,
// the address of another of its interfaces and a name of it, the IPv6 loopback names and the
// any-address register with this computer's manager as "localhost" and "127.1" do, as one entry,
// even when that manager also takes TCP links from other computers.
TEST_F(ManagerProcessTest, NamesOfItsInterfacesAndHostAreOneEntryOfItsManager) {
  if (!mav::test::InOwnNetwork()) return mav::test::RunInOwnNetwork();
  mav::test::OwnNetworkServer server;
  if (!server.Ok()) GTEST_SKIP() << "no database server of its own: " << server.Output();
  mavtest::TempDir keys;
  const std::string keyFile = (keys.path() / "manager.key").string();
  std::ofstream(keyFile) << "0123456789abcdef0123456789abcdef";
  ::chmod(keyFile.c_str(), 0600);
  auto settings = mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, mavArcRegistryKey, true);
  settings->WriteInteger("ManagerPort", mav::test::FreePort());
  settings->WriteString("ManagerKeyFile", keyFile);
  StorageStartedManagers managers(root, dirs.root + "/system", home, kIdleMs);
  ASSERT_TRUE(managers.IsListening());
  mav::test::TempStorage storage;
  const std::string dir = storage.Dir();
  const std::string full = mav::test::kOwnNetworkFullName;
  const std::vector<std::string> names = {"localhost:" + dir,
                                          "127.1:" + dir,
                                          full + ":" + dir,
                                          QString::fromStdString(full).toUpper().toStdString() + ":" + dir,
                                          std::string(mav::test::kOwnNetworkAddress) + ":" + dir,
                                          std::string(mav::test::kOwnNetworkInterfaceName) + ":" + dir,
                                          "localhost6:" + dir,
                                          "ip6-localhost:" + dir,
                                          "0.0.0.0:" + dir};
  const auto registered = [](TmavArcIBStorage& writer) {
    ImavArcManager* manager = writer.getManager();
    return manager && !manager->Lost() && manager->Ping() == 0;
  };
  std::vector<std::unique_ptr<TmavArcIBStorage>> writers;
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    auto writer = std::make_unique<TmavArcIBStorage>();
    writer->IsThrowError = false;
    writer->getLog().SetSink(nullptr);
    if (!writer->Open("", names[i], "", "", "")) {
      ADD_FAILURE() << "not opened: " << writer->LastErrorMessage;
      continue;
    }
    writer->IsThrowError = true;
    char guid[64];
    std::snprintf(guid, sizeof guid, "{0E1D2C3B-4A59-4687-9A8B-7C6D5E4F3B%02zu}", i);
    ASSERT_TRUE(writer->StartWriteData(guid, false, true)) << writer->LastErrorMessage;
    // A registration answered Ping after its Start on the same link: its entry is made by then.
    const bool linked = mav::test::WaitFor([&] { return registered(*writer); }, mav::test::kEventWaitMs);
    const int entries = Attachments(storage.Path(), managers.Last());
    std::printf("[ measured ] %s: registered %s, manager entries %d\n", names[i].c_str(), linked ? "yes" : "no",
                entries);
    std::fflush(stdout);
    EXPECT_TRUE(linked) << "not registered";
    EXPECT_EQ(entries, 1) << "another entry of the manager";
    writers.push_back(std::move(writer));
  }
  EXPECT_EQ(managers.Started(), 1);
  for (auto& writer : writers) {
    EXPECT_TRUE(writer->StopWriteData(""));
    writer->Close();
  }
}

// A writer registered through a folder link stops after the link was repointed elsewhere: the
// manager (here one the database server started, which its listed storages keep) finds the entry
// the writer registered, lets it go with its connection, and ends unused.
TEST_F(ManagerProcessTest, AStopFindsItsEntryAfterTheFolderLinkWasRepointed) {
  mav::test::TempStorage storage;
  // Where the database server may look.
  mav::test::ServerWritableDir linkDir;
  const std::filesystem::path links = linkDir.Path();
  const std::filesystem::path current = links / "current";
  std::filesystem::create_directory(links / "empty");
  std::filesystem::create_directory_symlink(storage.Dir(), current);
  QProcess& p = Start({"-IB_SERVER"}, true, {"MAV_MANAGER_IDLE_MS=" + QString::number(kIdleMs)});
  ASSERT_TRUE(WaitListening(p)) << p.readAllStandardError().toStdString();
  ASSERT_TRUE(mav::test::WaitFor([] { return std::filesystem::exists(ManagerAddress("").substr(6)); },
                                 mav::test::kEventWaitMs));
  const qint64 pid = p.processId();
  TmavArcIBStorage writer;
  ASSERT_TRUE(writer.Open("", current.string(), "", "", "")) << writer.LastErrorMessage;
  writer.getLog().SetSink(nullptr);
  ASSERT_TRUE(writer.StartWriteData(kWriter, false, true));
  ASSERT_TRUE(mav::test::WaitFor(
      [&] { return Attached(storage.Path(), pid) && writer.getManager() && writer.getManager()->Ping() == 0; },
      mav::test::kEventWaitMs));

  std::filesystem::remove(current);
  std::filesystem::create_directory_symlink(links / "empty", current);
  EXPECT_TRUE(writer.StopWriteData(kWriter));
  const qint64 ms = MsUntilGone([&] { return p.state() != QProcess::NotRunning; }, kIdleMs + 10000);
  Measured("the manager's end after the stop through a repointed link (-1: still running)", ms);
  EXPECT_NE(ms, -1) << "the manager kept the entry: " << (Attached(storage.Path(), pid) ? "attached" : "detached");
  EXPECT_FALSE(Attached(storage.Path(), pid));
  writer.Close();
}

// A manager that takes connections and never answers (the real one stopped once its socket is
// there; a socket whose queue takes connections, or is full) holds up neither the writer's start
// nor the alarm list that runs the collector's reads; the writer registers once a manager answers.
TEST_F(ManagerProcessTest, AManagerThatNeverAnswersHoldsUpNothing) {
  // Long enough for several of the link's tries.
  constexpr int kWindowMs = 6000;
  enum class Hung { Stopped, Queue50, Queue0 };
  const struct {
    Hung hung;
    const char* name;
  } cases[] = {{Hung::Stopped, "the real manager stopped"},
               {Hung::Queue50, "a socket that never accepts, backlog 50"},
               {Hung::Queue0, "a socket that never accepts, backlog 0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StorageStartedManagers managers(root, dirs.root + "/system", home, kIdleMs);
    ASSERT_TRUE(managers.IsListening());
    const std::string socketPath = ManagerAddress("").substr(6);
    std::filesystem::create_directories(std::filesystem::path(socketPath).parent_path());
    qint64 stopped = 0;
    int fd = -1;
    if (c.hung == Hung::Stopped) {
      QProcess& p = Start({"-Embedding"}, true, {"MAV_MANAGER_IDLE_MS=60000"});
      ASSERT_TRUE(mav::test::WaitFor([&] { return std::filesystem::exists(socketPath); }, mav::test::kEventWaitMs));
      stopped = p.processId();
      ASSERT_EQ(::kill(static_cast<pid_t>(stopped), SIGSTOP), 0);
    } else {
      fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ASSERT_EQ(::listen(fd, c.hung == Hung::Queue50 ? 50 : 0), 0);
    }
    struct Resume {
      qint64 pid;
      int fd;
      ~Resume() {
        if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGCONT);
        if (fd >= 0) ::close(fd);
      }
    } resume{stopped, fd};

    mav::test::TempStorage storage;
    TmavArcIBStorage writer;
    ASSERT_TRUE(writer.Open("", storage.Dir(), "", "", "")) << writer.LastErrorMessage;
    writer.getLog().SetSink(nullptr);
    // The storage's own first-start work (its books) is done before: what is timed is the link's share.
    ASSERT_TRUE(writer.StartWriteData(kWriter, false, false));
    ASSERT_TRUE(writer.StopWriteData(kWriter));
    QElapsedTimer start;
    start.start();
    ASSERT_TRUE(writer.StartWriteData(kWriter, false, true));
    const qint64 startMs = start.elapsed();
    AlarmCadence cadence;
    mav::test::WaitFor([] { return false; }, kWindowMs);
    const qint64 gap = cadence.Longest();
    std::printf("[ measured ] %s: StartWriteData %lld ms; alarm list %d passes in %d ms, longest gap %lld ms\n", c.name,
                static_cast<long long>(startMs), cadence.Passes(), kWindowMs, static_cast<long long>(gap));
    EXPECT_LT(startMs, mav::test::kNoWaitStallMs);
    EXPECT_LT(gap, kAlarmGapMs);

    // A manager answers: the stopped one goes on; in place of the socket, the one the writer starts.
    if (c.hung == Hung::Stopped) {
      ::kill(static_cast<pid_t>(stopped), SIGCONT);
    } else {
      ::close(fd);
      resume.fd = -1;
      std::filesystem::remove(socketPath);
    }
    const auto registered = [&] {
      const qint64 pid = c.hung == Hung::Stopped ? stopped : managers.Last();
      return pid > 0 && Attached(storage.Path(), pid) && writer.getManager() && writer.getManager()->Ping() == 0;
    };
    EXPECT_TRUE(mav::test::WaitFor(registered, mav::test::kEventWaitMs)) << "the writer is not registered";
    EXPECT_TRUE(writer.StopWriteData(kWriter));
    writer.Close();
    if (c.hung == Hung::Stopped) {
      ::kill(static_cast<pid_t>(stopped), SIGTERM);
      EXPECT_NE(MsUntilGone([&] { return Alive(stopped); }, mav::test::kEventWaitMs), -1);
    }
  }
}
