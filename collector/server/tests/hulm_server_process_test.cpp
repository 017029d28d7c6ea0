// HulmServer as a process: a second copy only raises the first, the unit file written and
// removed, the message kernel waited for at the start, and the daemon mode reading a simulated
// controller into a real storage until SIGTERM.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <cstring>

#include "archive/periodic_arc_book.h"
#include "catalogue/aliases.h"
#include "catalogue/par_book.h"
#include "catalogue/read_configs.h"
#include "collector/config_program_server.h"
#include "collector/read_controller.h"
#include "collector/server/collector_shell.h"
#include "db/query.h"
#include "fake_manager.h"
#include "kernel/tests/kernel_fixture.h"
#include "link/wd_part.h"
#include "platform/clock.h"
#include "platform/local_message_bus.h"
#include "platform/single_instance.h"
#include "platform/window_messages.h"
#include "program_fixture.h"
#include "registry_fixture.h"
#include "storage/arc_common.h"
#include "storage/ib_storage.h"
#include "storage/manager_link.h"
#include "storage_fixture.h"
#include "test_paths.h"

namespace mavArc::test {
namespace {

// Prepare uses this name twice, to register the storage and in the server's settings. The two must
// agree, as the daemon is a separate process and finds its storage by the name alone.
constexpr char kAlias[] = "Сбор2";

// Gives each test its own registry and runtime folders, so that a test's lock and settings do not
// meet those of another test or of an installed server.
class ProcessTest : public ::testing::Test {
protected:
  void SetUp() override { mav::test::EnsureApplication(); }
  mavtest::TempDir registryDir;
  // The folder is declared before the variable that names it: members are built in order of
  // declaration, and path() is read here. Destruction runs the other way, so the override ends
  // while the folder still exists.
  mavtest::ScopedEnv registryEnv{"MAV_REGISTRY_DIR", registryDir.path().c_str()};
  mavtest::TempDir runtimeDir;
  mavtest::ScopedEnv runtimeEnv{"MAV_RUNTIME_DIR", runtimeDir.path().c_str()};
};

TEST_F(ProcessTest, ASecondCopyRaisesTheFirstAndEnds) {
  // The test stands in for the running copy: it holds the lock and hears the registered message.
  const auto lock = mav::SingleInstance::Acquire(mavArcHulmServerMutex);
  ASSERT_TRUE(lock.Owned());
  std::vector<uint32_t> heard;
  mav::MessageListener listener(mav::RegisterWindowMessage(mavArcHulmServerShowMessage),
                                [&](const mav::LocalMessage& m) -> int64_t {
                                  heard.push_back(m.wParam);
                                  return 0;
                                });
  ASSERT_TRUE(listener.IsListening());
  Program second(std::map<QString, QString>{{"QT_QPA_PLATFORM", "offscreen"}});
  // With the lock taken, handing over to the running copy counts as success, so the exit code is 0
  // and not an error.
  EXPECT_EQ(second.Run({}), 0) << second.Output();
  // The message may be handled only after the second process has ended, so its arrival is waited
  // for rather than checked at once.
  ASSERT_TRUE(mav::test::WaitFor([&] { return !heard.empty(); }, mav::test::kEventWaitMs));
  // The braces make a vector of one element with the value 2, not two zeros. The comparison
  // therefore checks both that a single message came and that its wParam is 2.
  EXPECT_EQ(heard, std::vector<uint32_t>{2});
}

TEST_F(ProcessTest, SigtermEndsTheWindowModeAlsoDuringItsStart) {
  // No message kernel: the kernel link's box may be waiting for an answer when the signal comes.
  Program program(std::map<QString, QString>{{"QT_QPA_PLATFORM", "offscreen"}, {"MAV_KERNEL_SOCKET", "/nonexistent/wtelvar"}});
  program.Start({});
  // The path is worked out in this process under the same MAV_RUNTIME_DIR, so it names the very
  // file the started program creates.
  const std::string lock = mav::SingleInstance::LockPath(mavArcHulmServerMutex);
  ASSERT_FALSE(lock.empty());
  // The lock file serves as the sign that the start is under way. Waiting for anything later would
  // let the signal miss the start this test is about.
  ASSERT_TRUE(mav::test::WaitFor([&] { return std::filesystem::exists(lock); }, mav::test::kEventWaitMs))
      << program.Output();
  ::kill(static_cast<pid_t>(program.process.processId()), SIGTERM);
  ASSERT_TRUE(
      mav::test::WaitFor([&] { return program.process.state() == QProcess::NotRunning; }, mav::test::kEventWaitMs))
      << program.Output();
  // A process ended by an unhandled SIGTERM is reported by QProcess as CrashExit. NormalExit with
  // code 0 shows that the program caught the signal and left by itself.
  EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit) << program.Output();
  EXPECT_EQ(program.process.exitCode(), 0);
}

TEST_F(ProcessTest, InstallWritesTheDaemonUnitAndUninstallRemovesIt) {
  mavtest::TempDir units;
  // The variable points the program at a temporary folder, so the test neither needs rights to the
  // system's unit folder nor changes it.
  const std::map<QString, QString> env{{"MAV_SYSTEMD_UNIT_DIR", QString::fromStdString(units.path().string())}};
  const std::string unit = units.path().string() + "/HulmServer.service";
  {
    Program install(env);
    ASSERT_EQ(install.Run({"INSTALL"}), 0) << install.Output();
  }
  std::ifstream file(unit);
  ASSERT_TRUE(file.good());
  std::stringstream text;
  text << file.rdbuf();
  // The program path and the argument are each in quotes, so a path with spaces stays one word
  // when systemd splits the command line.
  EXPECT_NE(text.str().find(std::string("ExecStart=\"") + MAV_HULM_SERVER + "\" \"DAEMON\""), std::string::npos) << text.str();
  {
    Program uninstall(env);
    EXPECT_EQ(uninstall.Run({"UNINSTALL"}), 0) << uninstall.Output();
  }
  EXPECT_FALSE(std::filesystem::exists(unit));
  Program again(env);
  // The unit is already gone here, and removing what is not installed is reported with exit code
  // 1.
  EXPECT_EQ(again.Run({"UNINSTALL"}), 1) << again.Output();
}

// The services start together: a kernel whose socket is not there yet, or still refuses, is waited
// for without a word; one that never comes is told once, in Russian, with what to do.
TEST_F(ProcessTest, AKernelThatDoesNotComeIsToldOnceAfterAQuietWait) {
  mavtest::TempDir place;
  const std::string refusing = place.path().string() + "/stale";
  {
    // A socket file nobody listens on, as a killed daemon leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most size - 1 bytes are copied, and the zeroed structure supplies the ending null. A
    // longer path would be cut and name another file than the one the program is given.
    std::strncpy(address.sun_path, refusing.c_str(), sizeof address.sun_path - 1);
    // bind creates the socket file, and without a listen every connect to it is refused. Closing
    // the descriptor leaves the file in place, which gives the second case its "refuses" state.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  // The order of the members matters: the default value of program reads socket and runtime, so
  // both must be set before it. Each entry below gives the two strings and takes the defaults for
  // the rest.
  struct Case {
    std::string socket, reason;
    // Each its own runtime folder: one copy runs per folder.
    std::unique_ptr<mavtest::TempDir> runtime = std::make_unique<mavtest::TempDir>();
    std::unique_ptr<Program> program = std::make_unique<Program>(
        std::map<QString, QString>{{"MAV_KERNEL_SOCKET", QString::fromStdString(socket)},
                                   {"MAV_RUNTIME_DIR", QString::fromStdString(runtime->path().string())},
                                   {"MAV_DEBUG", "1"}});
  };
  Case cases[] = {
      {place.path().string() + "/wtelvar", "сокет не найден"},
      {refusing, "сокет не принимает соединения"},
  };
  QElapsedTimer clock;
  // Started before either program, so the time measured includes the whole of each one's wait; an
  // error told too early falls short of kStartWait.
  clock.start();
  // Both are started together, so that their quiet waits overlap instead of adding up.
  for (auto& c : cases) c.program->Start({"DAEMON"});
  // Collects the error lines about the kernel printed so far. Output() is called for its effect on
  // err, and its result is dropped; rfind with position 0 accepts the mark only at the start of a
  // line.
  const auto errors = [](Program& program) {
    program.Output();
    std::vector<std::string> lines;
    std::istringstream in(program.err);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("[error]", 0) == 0 && line.find("WTelvar") != std::string::npos) lines.push_back(line);
    return lines;
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.socket);
    ASSERT_TRUE(mav::test::WaitFor([&] { return !errors(*c.program).empty(); }, mav::test::kEventWaitMs))
        << c.program->Output();
    EXPECT_GE(clock.elapsed(), mav::TWdServ::kStartWait);
    const std::string told = "[error] Сбор архивов: WTelvar не запущен (" + c.socket + "): " + c.reason +
                             ". Запустите службу wtelvar: systemctl start wtelvar";
    // Comparing with a list of one line checks the wording and the count together: a second
    // message would fail as surely as a wrong one.
    EXPECT_EQ(errors(*c.program), std::vector<std::string>{told});
  }
  // The attempts after it go on, into the debug log only.
  for (auto& c : cases) {
    SCOPED_TRACE(c.socket);
    // Cuts off everything before the error, so that debug lines from the quiet wait do not pass
    // for later attempts. The error must already be in err: substr throws when find gives npos.
    const auto attempts = [&] {
      c.program->Output();
      return c.program->err.substr(c.program->err.find("[error] Сбор архивов: WTelvar"));
    };
    ASSERT_TRUE(mav::test::WaitFor([&] { return attempts().find("[debug] WTelvar не запущен") != std::string::npos; },
                                   mav::test::kEventWaitMs))
        << c.program->Output();
    // Counted again after a further attempt has failed, which is when a repeated error would show.
    EXPECT_EQ(errors(*c.program).size(), 1u) << c.program->Output();
    EXPECT_EQ(c.program->err.find("QLocalSocket"), std::string::npos) << c.program->Output();
  }
}

// Adds a storage, a kernel, a simulated controller and a recording manager. The order of use is
// Prepare, then the manager's host, then the daemon; the simulator needs the kernel running first,
// as it connects to its socket.
class DaemonTest : public ProcessTest {
protected:
  // Returns a result as text: fields are parted by "|" and each row ends with ";", so one row
  // holding 3 gives "3;" and no rows give an empty string. Each call attaches and opens a
  // transaction anew, so a polling test sees what has been committed since the last look.
  std::string Rows(const std::string& sql) {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    q.ExecQuery(sql);
    std::string all;
    while (q.Fetch()) {
      for (int i = 0; i < q.FieldCount(); ++i) all += (i ? "|" : "") + q.Fields(i).AsString();
      all += ";";
    }
    return all;
  }
  //! The alias of a storage with one controller's read configuration, and the settings that read
  //! it at once.
  void Prepare() {
    {
      TmavArcListAliases aliases(nullptr);
      aliases.Reload();
      aliases.Add(new TmavArcAlias(&aliases, kAlias, temp.Dir(), ""));
    }
    {
      TmavArcIBStorage storage;
      // A failed ASSERT leaves only Prepare, not the test that called it, which is why the tests
      // check HasFatalFailure straight after.
      ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
      ASSERT_NE(storage.getListPar()->AddToStorage("12:A:1", "12:A:1", 1, 0, 100, 0, false, ""), nullptr);
      ASSERT_TRUE(storage.getListPeriodicArc()->AddToStorage("", taPeriodicAnalog, tpMinute, 1, 1100, 30, false, 3, "",
                                                             1, false, false, tprDay));
      ASSERT_NE(storage.getListReadConfigStd()->AddToStorage(12, taPeriodicAnalog, 0, 1, "пер_5мин", 0, true), 0)
          << storage.LastErrorMessage;
      // Closed before the daemon is started, so the catalogue is complete by the time another
      // process opens it.
      storage.Close();
    }
    TConfigProgramServer config;
    config.AliasName = kAlias;
    config.AutoStartRead = true;
    config.DelayStartRead = 1;
    config.IsAsyncWriteData = false;
    config.QueryDataStart = true;
    config.IsLogSave = true;
    config.LogPath = QString::fromStdString(logDir.path().string());
    config.Write();
  }
  //! A version 3 controller with one minute archive of one parameter, three records an hour ago.
  static std::string ControllerScript() {
    Hex connect;
    connect.u8(3).u32(0x11).u8(1).u8(3).u16(1).u32(0x55);
    char head[64];
    std::snprintf(head, sizeof head, "node 12\nserver 0x%x\n", mavArcStdDefaultClass(taPeriodicAnalog));
    std::string script = std::string(head) + "connect answer " + connect.s + "\ndata 0c answer 01010001\n";
    // Times are in days, so 1440 is the minutes in a day: one hour is taken off and the rest cut
    // to a whole minute. At 14:37:25 this gives 13:37:00, and the three records fall at 13:37,
    // 13:38 and 13:39.
    const double hourAgo = std::floor((mav::Now() - 1.0 / 24) * 1440) / 1440;
    for (int r = 0; r < 3; ++r) {
      const uint32_t at = PLC::DateTimeToTimeShort(hourAgo + r / 1440.0);
      Hex record;
      // The values are 6, 12 and 18. The same packed time stands in the record and in its script
      // line, so the two must be made from one variable.
      record.u32(at).f32(6.0f * (r + 1)).u16(60);
      script += "record 1 " + std::to_string(at) + " " + record.s + "\n";
    }
    return script;
  }

  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  mav::test::Daemon kernel;
  mav::test::Simulator sim;
  mav::test::RecordingManager manager;
  mavtest::TempDir logDir;
  //! The daemon's daily log files.
  std::string Log() {
    // Files are joined in directory order, which is not defined. That is enough here, as the text
    // is only shown when a check fails.
    std::string all;
    for (const auto& file : std::filesystem::directory_iterator(logDir.path())) {
      std::ifstream in(file.path());
      std::stringstream text;
      text << in.rdbuf();
      all += text.str();
    }
    return all;
  }
};

TEST_F(DaemonTest, ReadsAControllerIntoTheStorageAndStopsWritingOnSigterm) {
  Prepare();
  ASSERT_FALSE(HasFatalFailure());
  // The host must listen before the daemon starts, or the daemon's first call to the manager would
  // not be recorded.
  ManagerLinkHost host(manager, ManagerAddress(""));
  ASSERT_TRUE(host.IsListening());
  ASSERT_NE(kernel.Run(), 0) << kernel.AllOutput();
  const std::string script = ControllerScript();
  ASSERT_TRUE(sim.Run(kernel.Socket(), script)) << sim.AllOutput();

  Program daemon(std::map<QString, QString>{{"MAV_KERNEL_SOCKET", QString::fromStdString(kernel.Socket())}});
  daemon.Start({"DAEMON"});
  const std::string start = std::string("Start ") + mavArcGuidHulmServer;
  ASSERT_TRUE(mav::test::WaitFor([&] { return !manager.calls.empty(); }, mav::test::kEventWaitMs)) << daemon.Output();
  // Only the beginning is compared, since the call may carry more after the identifier.
  EXPECT_EQ(manager.calls[0].rfind(start, 0), 0u) << manager.calls[0];
  // The mark is written once the three records are committed.
  ASSERT_TRUE(mav::test::WaitFor([&] { return Rows("SELECT \"NextKey\" FROM \"mavReadLastStd\"") == "3;"; },
                                 mav::test::kEventWaitMs))
      << daemon.Output() << sim.AllOutput() << Log();
  EXPECT_TRUE(mav::test::WaitFor([&] { return daemon.Output().find("Вычитывание запущено") != std::string::npos; },
                                 mav::test::kEventWaitMs));

  ::kill(static_cast<pid_t>(daemon.process.processId()), SIGTERM);
  ASSERT_TRUE(
      mav::test::WaitFor([&] { return daemon.process.state() == QProcess::NotRunning; }, mav::test::kEventWaitMs))
      << daemon.Output();
  EXPECT_EQ(daemon.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(daemon.process.exitCode(), 0) << daemon.Output();
  // At least two calls are required so that back() below cannot be the Start call itself.
  ASSERT_GE(manager.calls.size(), 2u);
  EXPECT_EQ(manager.calls.back().rfind(std::string("Stop ") + mavArcGuidHulmServer, 0), 0u) << manager.calls.back();
  daemon.process.waitForReadyRead(0);
  EXPECT_NE(daemon.Output().rfind("Вычитывание остановлено"), std::string::npos);
}

TEST_F(DaemonTest, AKernelStartedAfterTheCollectorIsWaitedForQuietly) {
  Prepare();
  ASSERT_FALSE(HasFatalFailure());
  ManagerLinkHost host(manager, ManagerAddress(""));
  ASSERT_TRUE(host.IsListening());
  // The path is needed before the kernel exists, so it is put together by hand; the check after
  // kernel.Run() confirms that the kernel really took it.
  const std::string socket = kernel.Dir() + "/wtelvar";
  // Debug output is switched on because the missing kernel is mentioned only there during the
  // quiet wait, and the test uses that line as its cue.
  Program daemon(std::map<QString, QString>{{"MAV_KERNEL_SOCKET", QString::fromStdString(socket)}, {"MAV_DEBUG", "1"}});
  daemon.Start({"DAEMON"});
  // The kernel comes once the collector has found it missing (a debug line says so).
  ASSERT_TRUE(mav::test::WaitFor([&] { return daemon.Output().find("WTelvar не запущен") != std::string::npos; },
                                 mav::test::kEventWaitMs))
      << daemon.Output();
  ASSERT_NE(kernel.Run(), 0) << kernel.AllOutput();
  ASSERT_EQ(kernel.Socket(), socket);
  ASSERT_TRUE(sim.Run(kernel.Socket(), ControllerScript())) << sim.AllOutput();

  ASSERT_TRUE(mav::test::WaitFor([&] { return Rows("SELECT \"NextKey\" FROM \"mavReadLastStd\"") == "3;"; },
                                 mav::test::kEventWaitMs))
      << daemon.Output() << sim.AllOutput() << Log();
  daemon.Output();
  // Output() above brings err up to date first. No error may appear, which holds only if the
  // kernel came before the quiet wait ran out.
  EXPECT_EQ(daemon.err.find("[error]"), std::string::npos) << daemon.err;
}

}  // namespace
}  // namespace mavArc::test
