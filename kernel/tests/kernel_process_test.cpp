// The daemon and the simulator as processes on loopback, reached through the session link.
#include <gtest/gtest.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>

#include <cstdlib>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "isolated_env.h"
#include "kernel/tests/kernel_fixture.h"
#include "link/mav_sess.h"
#include "link/result_codes.h"
#include "link/tcp_kernel.h"
#include "other_user.h"
#include "test_paths.h"

namespace mav::test {
namespace {

// These two must stay equal to the "server" and "node" lines of kScript, because every Client aims
// at them unless a test changes ServerID or LADest.
constexpr int32_t kServer = 0x864C;
constexpr int32_t kNode = 100;

// What the simulator does with each request. The 1500 ms delay of the last rule must stay longer
// than the 700 ms RequestTimeout that StartPair sets, or the "no reply in time" case would get its
// answer bb instead of status 785.
const char kScript[] =
    "node 100\n"
    "server 0x864C\n"
    "connect answer 02\n"
    "data 0102 answer a1a2\n"
    "data 02 status 812\n"
    "data 03 drop\n"
    "data 04 delay 1500 answer bb\n";

// A session client whose events are kept as lines.
struct Client {
  // The handlers capture this, so a Client must stay where it was made: a copy or a move would
  // leave them writing into the old object.
  Client() {
    c.ServerID = kServer;
    c.LADest = kNode;
    c.OnStart = [this](TMAVSessClient*) { events.push_back("start"); };
    c.OnStop = [this](TMAVSessClient*) { events.push_back("stop"); };
    c.OnDisconnect = [this](TMAVSessClient*) { events.push_back("disconnect"); };
    // The status is read inside the handler, so the line holds the one that belongs to this error.
    // It reads, for example, "error 65540 ... Код:769": the command, then the text of the result
    // code.
    c.OnError = [this](TMAVSessClient* s, int32_t cmd) { events.push_back("error " + std::to_string(cmd) + " " + GetStringResultCode(s->LastStatus())); };
    c.OnConnect = [this](TMAVSessClient*, const uint8_t* p, int32_t n) { events.push_back("connect " + Hex(p, n)); };
    c.OnDataRecv = [this](TMAVSessClient*, const uint8_t* p, int32_t n) { events.push_back("data " + Hex(p, n)); };
  }
  static std::string Hex(const uint8_t* p, int32_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // The comma joins both appends into the loop's single statement, high half first: byte 0xa1
    // gives "a1".
    for (int32_t i = 0; i < n; ++i) text += digits[p[i] >> 4], text += digits[p[i] & 15];
    return text;
  }
  //! Waits for the next event; "" when none came.
  std::string Next(int timeoutMs = 5000) {
    // An event that has already come is returned at once; otherwise the event loop runs until one
    // does. Each event is handed out once and in order, so a test has to take them all, and a
    // timeout consumes nothing.
    if (!WaitFor([&] { return events.size() > taken; }, timeoutMs)) return "";
    return events[taken++];
  }
  TMAVSessClient c;
  std::vector<std::string> events;
  size_t taken = 0;
};

class KernelProcessTest : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureApplication();
    ::setenv("MAV_REGISTRY_DIR", registry.path().toUtf8().constData(), 1);
  }
  // Runs before the fixture's members are destroyed, so this process lets go of its kernel link
  // while the daemon may still be running. The variables are put back last, so that the next test
  // does not inherit this daemon's socket.
  void TearDown() override {
    WdServ().SetActive(false);
    WdServ().Disconnect();
    mavtest::RestoreStartEnv("MAV_KERNEL_SOCKET");
    ::unsetenv("MAV_KERNEL_PORT");
    mavtest::RestoreStartEnv("MAV_REGISTRY_DIR");
  }
  // Call it only after the daemon's Run(), which is what fills in Socket().
  void Use(const Daemon& d) { ::setenv("MAV_KERNEL_SOCKET", d.Socket().c_str(), 1); }
  // Starts a daemon and a simulator on it.
  void StartPair(const std::vector<std::string>& settings = {"\"RequestTimeout\"=i:700"}) {
    // The order matters: the settings file must exist before the daemon starts, and the daemon
    // must listen before the simulator looks for it. Both Run() calls wait for a line of output,
    // so no sleep is needed between the steps.
    daemon.Settings(settings);
    ASSERT_NE(daemon.Run(), 0) << daemon.AllOutput();
    ASSERT_TRUE(sim.Run(daemon.Socket(), kScript)) << sim.AllOutput() << daemon.AllOutput();
    Use(daemon);
  }
  // Takes the events and the simulator line of a successful connect, so that the test's next
  // Next() or WaitLine() sees only what comes after it.
  void Open(Client& client) {
    client.c.Connect("hi", 2);
    ASSERT_EQ(client.Next(), "start");
    ASSERT_EQ(client.Next(), "connect 02");
    ASSERT_NE(sim.WaitLine("connect "), "");
  }

  // The registry folder of the test process itself; the daemon and the simulator each have another
  // one from TestProcess.
  QTemporaryDir registry;
  Daemon daemon;
  Simulator sim;
};

TEST_F(KernelProcessTest, ConnectDataEndOfExchangeAndDisconnect) {
  StartPair();
  Client client;
  client.c.Connect("hi", 2);
  EXPECT_EQ(client.Next(), "start");
  EXPECT_EQ(client.Next(), "connect 02");
  const std::string connect = sim.WaitLine("connect ");
  ASSERT_NE(connect, "");
  EXPECT_EQ(connect.substr(connect.rfind(' ')), " 6869");  // the connect data reached the server
  // Cuts out the session between "connect " (8 characters) and the last space. In "connect 5 6869"
  // the last space is at 9, so one character is taken from position 8: "5".
  const std::string session = connect.substr(8, connect.rfind(' ') - 8);

  const uint8_t request[] = {1, 2};
  client.c.SendData(request, 2);
  // SendData returns before the answer is handled. The client stays busy until Next() runs the
  // event loop and the answer comes in.
  EXPECT_TRUE(client.c.IsBusy());
  EXPECT_EQ(client.Next(), "data a1a2");
  EXPECT_FALSE(client.c.IsBusy());
  EXPECT_EQ(sim.WaitLine("data "), "data " + session + " 0102");

  client.c.EndExchange();
  EXPECT_EQ(client.Next(), "disconnect");
  // The simulator prints "end" for an end of exchange and "close" for a disconnect, so the two
  // ways of leaving a session are told apart here and below. The session must be the one cut from
  // the connect line.
  EXPECT_EQ(sim.WaitLine("end "), "end " + session);
  EXPECT_FALSE(client.c.IsConnected());

  Open(client);
  client.c.Disconnect();
  EXPECT_EQ(client.Next(), "disconnect");
  EXPECT_NE(sim.WaitLine("close "), "");
  // Disconnecting ends the session only: the client keeps its started state, unlike after the loss
  // of the daemon, when its flags drop to 0.
  EXPECT_EQ(client.c.Flags(), TMAVSessClient::kStarted);
}

// Each failure must reach the client as one error followed by a disconnect, and leave it started.
// Errors while connecting carry command 65540, those after the connection 65542.
TEST_F(KernelProcessTest, RoutingFailuresAnswerWithTheirStatus) {
  StartPair();
  struct Case {
    const char* name;
    int32_t node, server;
    int data;  // -1: connect only; else the data request byte after connecting
    const char* error;
    bool serverTold;
  };
  // Node 555 is neither announced nor routed, hence 769. Node 100 is announced and node 1 is the
  // daemon's own default address, so there only the server is missing, hence 778. The last three
  // connect first and fail on the data byte: 2 is refused with 812, 3 is dropped for 815, and 4 is
  // answered after 1500 ms, past the 700 ms limit, for 785.
  const Case cases[] = {
      {"no route", 555, kServer, -1, "error 65540 Нет пути до узла назначения, Код:769", false},
      {"no such server", kNode, 0x1234, -1, "error 65540 В узле назначения нет такого сервера, Код:778", false},
      {"own node without that server", 1, kServer, -1, "error 65540 В узле назначения нет такого сервера, Код:778", false},
      {"refused by the server", kNode, kServer, 2, "error 65542 В доступе отказано: неверный пароль, Код:812", true},
      {"server gives no answer", kNode, kServer, 3, "error 65542 Сервер разорвал сеансовое соединение, Код:815", true},
      {"no reply in time", kNode, kServer, 4, "error 65542 Клиентский тайм-аут, Код:785", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client for each case, so that no event or flag of the case before can satisfy a check.
    Client client;
    client.c.LADest = c.node;
    client.c.ServerID = c.server;
    client.c.Connect(nullptr, 0);
    ASSERT_EQ(client.Next(), "start");
    if (c.data >= 0) {
      ASSERT_EQ(client.Next(), "connect 02");
      const uint8_t byte = static_cast<uint8_t>(c.data);
      client.c.SendData(&byte, 1);
    }
    EXPECT_EQ(client.Next(), c.error);
    EXPECT_EQ(client.Next(), "disconnect");
    EXPECT_EQ(client.c.Flags(), TMAVSessClient::kStarted);
    // In the first three cases no session reached the simulator, so it has no "close" line to wait
    // for.
    if (c.serverTold) {
      EXPECT_NE(sim.WaitLine("close "), "");
    }
  }

  // Data without a session: the daemon answers 770.
  Client client;
  // Acquire starts the client without connecting, which lets the command below go out with no
  // session behind it.
  client.c.Acquire();
  ASSERT_EQ(client.Next(), "start");
  client.c.SendCommand(0x10003, "x", 1);
  EXPECT_EQ(client.Next(), "error 65542 Нет сессии (соединения не существует), Код:770");
}

TEST_F(KernelProcessTest, KilledDaemonStopsClientsAndRestartStartsThem) {
  StartPair();
  WdServ().SetActive(true);
  Client client;
  Open(client);
  // SIGKILL leaves the daemon no chance to say goodbye, so the client and the simulator have to
  // notice the broken connection themselves.
  daemon.Signal(SIGKILL);
  ASSERT_TRUE(daemon.WaitEnd());
  EXPECT_EQ(client.Next(), "stop");  // the open session is forgotten without a disconnect
  EXPECT_EQ(client.c.Flags(), 0);
  EXPECT_NE(sim.WaitLine("stopped"), "");

  // A restarted daemon is found at the next ticks, by the client and by the simulator.
  daemon.Kill();
  // Run() uses the same folder and so the same socket path, which is how the others find the new
  // daemon. A killed process cannot remove its socket file, so the new one must also cope with the
  // old file. WaitLine goes on after the lines already taken, so the first daemon's "listening"
  // line does not count.
  ASSERT_NE(daemon.Run(), 0) << daemon.AllOutput();
  EXPECT_NE(sim.WaitLine("registered", mav::test::kEventWaitMs), "");
  EXPECT_EQ(client.Next(8000), "start");
  // The client was already started again by the tick, so no second "start" comes before the
  // connect answer.
  client.c.Connect(nullptr, 0);
  EXPECT_EQ(client.Next(), "connect 02");
}

TEST_F(KernelProcessTest, OrderlyStopTellsEveryPartner) {
  StartPair();
  Client client;
  Open(client);
  // Unlike SIGKILL, this signal can be handled, so the daemon can tell its partners and then end
  // by itself.
  daemon.Signal(SIGTERM);
  EXPECT_EQ(client.Next(), "stop");
  EXPECT_NE(sim.WaitLine("stopped"), "");
  EXPECT_TRUE(daemon.WaitEnd());
}

TEST_F(KernelProcessTest, BadFramesDropOnlyTheirConnection) {
  StartPair();
  Client client;
  // This session is opened before the bad connections and used after them, to show that they did
  // not disturb it.
  Open(client);
  // Straight at the daemon's socket.
  const std::vector<std::vector<char>> bad = {
      {0x02, 0, 0, 0, 1, 0},                                      // shorter than the header
      {0x00, 0x00, 0x20, 0x00, 1, 0, 0, 0, 0},                    // longer than the cap
      {0x05, 0, 0, 0, 0x77, 0, 0, 0, 0},                          // unknown kind
      {0x05, 0, 0, 0, 0x07, 0, 0, 0, 0},                          // a send before the hello
  };
  for (const auto& bytes : bad) {
    QLocalSocket raw;
    raw.connectToServer(QString::fromStdString(daemon.Socket()));
    ASSERT_TRUE(raw.waitForConnected(2000));
    raw.write(bytes.data(), static_cast<qint64>(bytes.size()));
    raw.flush();
    // The state is looked at first; otherwise waitForDisconnected gives the socket up to 50 ms to
    // notice the close. The comma throws its result away and yields false, so WaitFor asks for the
    // state again.
    EXPECT_TRUE(
        WaitFor([&] { return raw.state() == QLocalSocket::UnconnectedState || (raw.waitForDisconnected(50), false); },
                mav::test::kEventWaitMs));
  }
  const uint8_t request[] = {1, 2};
  client.c.SendData(request, 2);
  EXPECT_EQ(client.Next(), "data a1a2");
}

TEST_F(KernelProcessTest, SecondCopyOnTheSocketRefuses) {
  StartPair();
  Daemon second;
  second.Settings({});
  // Same runtime folder: the lock of the socket is taken.
  second.Start(MAV_WTELVAR, {}, daemon.Socket());
  // The process must have ended before the next check, since ExitCode() gives -1 while it runs.
  // Code 2 is kept for a second copy; the other refused starts tested below end with 1.
  EXPECT_TRUE(second.WaitEnd());
  EXPECT_EQ(second.ExitCode(), 2);
  EXPECT_NE(second.AllOutput().find("wtelvar: another copy serves " + daemon.Socket()), std::string::npos)
      << second.AllOutput();
}

// A missing lock folder: a start that may make it makes it, for its owner alone to change, and serves;
// one that may not says so in Russian, naming the folder, and ends with 1, never taking itself
// for a second copy.
TEST_F(KernelProcessTest, MissingLockFolderIsMadeOrItsReasonTold) {
  QTemporaryDir place;
  // Only the parent folder exists; "lock" itself is left for the daemon to make.
  const std::string made = place.path().toStdString() + "/lock";
  ::setenv("MAV_LOCK_DIR", made.c_str(), 1);
  daemon.Settings({});
  const int served = daemon.Run();
  // The daemon took its copy of the environment when it started, so the variable can go now. It is
  // restored before the first ASSERT, which could otherwise leave the test with the variable still
  // set.
  mavtest::RestoreStartEnv("MAV_LOCK_DIR");
  ASSERT_NE(served, 0) << daemon.AllOutput();
  struct stat st {};
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits in the comparison, so the mode must be exactly 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  Nobody nobody;
  if (!nobody.Available()) GTEST_SKIP() << "the start that may not make it needs root to act as another user";
  const std::string closed = nobody.RootFolder("locks") + "/lock";
  QProcess refused;
  QProcessEnvironment env = nobody.Environment();
  env.insert("MAV_LOCK_DIR", QString::fromStdString(closed));
  env.insert("MAV_KERNEL_SOCKET", QString::fromStdString(nobody.OwnFolder("socket") + "/wtelvar"));
  refused.setProcessEnvironment(env);
  // Both channels go into one text, because the check below compares the whole output and allows
  // no extra line.
  refused.setProcessChannelMode(QProcess::MergedChannels);
  const QStringList line = nobody.RunAs() << MAV_WTELVAR;
  refused.start(line.first(), line.mid(1));
  ASSERT_TRUE(refused.waitForFinished(kEventWaitMs));
  const std::string out = refused.readAll().toStdString();
  EXPECT_EQ(refused.exitCode(), 1) << out;
  EXPECT_EQ(out,
            "wtelvar: не запускается: нет папки блокировок \"" + closed + "\", и создать её не удалось: нет доступа\n");
}

// A socket where another user could have put theirs first: the daemon will not start on it and
// programs will not talk to it, each saying why; the daemon's own socket in a sticky folder serves.
TEST_F(KernelProcessTest, SocketWhereOthersCouldPutTheirsIsRefused) {
  QTemporaryDir place;
  const std::string root = place.path().toStdString();
  const std::string open = root + "/open", sticky = root + "/sticky", foreign = root + "/foreign";
  // The mode is set by chmod because mkdir's is cut by the umask: with 022, a folder asked for as
  // 0777 would come out as 0755 and not be open to others.
  for (const auto& [dir, mode] : {std::pair{open, 0777}, std::pair{sticky, 01777}, std::pair{foreign, 0755}}) {
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
  }
  // Another user's: only root can make such files here.
  const bool asRoot = ::geteuid() == 0;
  constexpr uid_t kOther = 65534;
  if (asRoot) ASSERT_EQ(::chown(foreign.c_str(), kOther, kOther), 0);
  // Live sockets for the program checks below: something does listen there, so a refusal cannot be
  // mistaken for a failed connection.
  QLocalServer squatter, openSquatter;
  ASSERT_TRUE(squatter.listen(QString::fromStdString(sticky + "/wtelvar")));
  if (asRoot) ASSERT_EQ(::chown((sticky + "/wtelvar").c_str(), kOther, kOther), 0);
  ASSERT_TRUE(openSquatter.listen(QString::fromStdString(open + "/squatter")));

  struct Case {
    const char* name;
    std::string socket;
    std::string daemonSays, programSays;
    bool needsRoot;
  };
  const Case cases[] = {
      {"a folder others may write", open + "/wtelvar", "others may write the folder " + open,
       "в папку " + open + " могут писать все", false},
      {"another user's socket in a sticky folder", sticky + "/wtelvar",
       "it belongs to user " + std::to_string(kOther), "сокет принадлежит чужому пользователю", true},
      {"another user's folder", foreign + "/wtelvar",
       "the folder " + foreign + " belongs to user " + std::to_string(kOther), "папка " + foreign + " принадлежит чужому пользователю", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !asRoot) continue;
    Daemon d;
    // The path comes from the LocalSocket setting, and Start is used in place of Run(), which
    // would choose a socket in the daemon's own folder.
    d.Settings({"\"LocalSocket\"=s:\"" + c.socket + "\""});
    d.Start(MAV_WTELVAR, {}, "");
    ASSERT_TRUE(d.WaitEnd());
    EXPECT_EQ(d.ExitCode(), 1);
    const std::string said = d.AllOutput();
    EXPECT_NE(said.find("wtelvar: cannot listen: unsafe local socket " + c.socket + ": " + c.daemonSays), std::string::npos) << said;
  }
  // A program refuses such a socket before it says anything there.
  const Case programs[] = {
      {"a folder others may write", open + "/squatter", "", "в папку " + open + " могут писать все", false},
      cases[1],
      cases[2],
  };
  // The first case needs the listening "squatter" socket, while the others reuse the daemon's
  // paths. Nothing listens in the foreign folder, so that refusal rests on the folder's owner
  // alone.
  for (const Case& c : programs) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !asRoot) continue;
    ::setenv("MAV_KERNEL_SOCKET", c.socket.c_str(), 1);
    try {
      CreateKernel("");
      ADD_FAILURE() << "connected";
    } catch (const EWDKernelError& e) {
      EXPECT_EQ(std::string(e.what()), "Небезопасный сокет WTelvar (" + c.socket + "): " + c.programSays);
    }
  }

  // The daemon's own socket in the sticky folder: served, and programs reach it.
  daemon.Settings({"\"LocalSocket\"=s:\"" + sticky + "/own\""});
  // The same sticky folder as in the refused case, but here the daemon makes the socket itself, so
  // its owner is right.
  daemon.Start(MAV_WTELVAR, {}, "");
  ASSERT_NE(daemon.WaitLine("wtelvar: listening on " + sticky + "/own"), "") << daemon.AllOutput();
  ::setenv("MAV_KERNEL_SOCKET", (sticky + "/own").c_str(), 1);
  EXPECT_NE(CreateKernel(""), nullptr);
}

TEST_F(KernelProcessTest, InstallAndUninstallWriteTheUnit) {
  QTemporaryDir units;
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Sends the unit file to a temporary folder instead of the system's. The environment stays with
  // the QProcess, so the uninstall below works on the same folder.
  env.insert("MAV_SYSTEMD_UNIT_DIR", units.path());
  process.setProcessEnvironment(env);
  process.start(MAV_WTELVAR, {"-install"});
  ASSERT_TRUE(process.waitForFinished(5000));
  EXPECT_EQ(process.exitCode(), 0);
  std::ifstream file((units.path() + "/wtelvar.service").toStdString());
  ASSERT_TRUE(file.good());
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(std::string("ExecStart=\"") + MAV_WTELVAR + "\""), std::string::npos) << text;
  process.start(MAV_WTELVAR, {"-uninstall"});
  ASSERT_TRUE(process.waitForFinished(5000));
  EXPECT_EQ(process.exitCode(), 0);
  // A stream that could not open its file is not good(), so this holds once the unit is gone.
  EXPECT_FALSE(std::ifstream((units.path() + "/wtelvar.service").toStdString()).good());
}

}  // namespace
}  // namespace mav::test
