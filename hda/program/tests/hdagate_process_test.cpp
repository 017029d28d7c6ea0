// The program as a real process: registration, the service unit, the start modes, the second
// start's commands, the settings and the log.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QRemoteObjectDynamicReplica>
#include <QRemoteObjectHost>
#include <QRemoteObjectPendingCall>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "event_loop.h"
#include "gate_clients.h"
#include "hda/program/hdagate_program.h"
#include "hda/remote_front.h"
#include "isolated_env.h"
#include "platform/registry.h"
#include "platform/runtime_dir.h"
#include "platform/single_instance.h"
#include "qt_warnings.h"
#include "runtime_env.h"
#include "test_paths.h"

using namespace nsHdaGate;
using namespace mav::hda::test;

namespace {

constexpr auto kLM = mav::RegistryRoot::LocalMachine;

class HdaGateProcessTest : public ::testing::Test {
protected:
  void SetUp() override {
    root = QString::fromStdString(dirs.root);
    registry = root + "/registry";
    bin = root + "/bin";
    stubs = root + "/stubs";
    for (const QString& d : {registry, bin, stubs}) QDir().mkpath(d);
    ::setenv("MAV_REGISTRY_DIR", QFile::encodeName(registry).constData(), 1);
    // The program's own folder holds its log.
    program = bin + "/HdaGate";
    ASSERT_TRUE(QFile::copy(HDAGATE_PROGRAM, program));
    // systemctl records its arguments.
    QFile stub(stubs + "/systemctl");
    ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
    stub.write(QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1/systemctl.calls'\n"
                              "case \"$1\" in show) printf 'LoadState=loaded\\nActiveState=inactive\\n"
                              "StateChangeTimestampMonotonic=0\\nTimeoutStartUSec=1min\\nTimeoutStopUSec=1min\\n';; esac\n")
                   .arg(root)
                   .toUtf8());
    stub.close();
    stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  void TearDown() override {
    for (auto& p : running)
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
      }
    mavtest::RestoreStartEnv("MAV_REGISTRY_DIR");
  }

  // Starts the program without a display unless Window; Env: further variables, "NAME=value".
  QProcess& Start(const QStringList& arguments, bool Window = false, const QStringList& Env = {}) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", stubs + ":" + env.value("PATH"));
    env.insert("HOME", root);
    env.insert("MAV_MANAGER_SYSTEM_DIR", root + "/system");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    if (Window)
      env.insert("QT_QPA_PLATFORM", "offscreen");
    else
      env.remove("QT_QPA_PLATFORM");
    for (const QString& variable : Env) env.insert(variable.section('=', 0, 0), variable.section('=', 1));
    process->setProcessEnvironment(env);
    process->setProgram(program);
    process->setArguments(arguments);
    process->start();
    process->waitForStarted(10000);
    running.push_back(std::move(process));
    return *running.back();
  }
  // Starts the server with a client cap and, when above 0, a bound "IdleTimeout"; null when its
  // sockets do not appear.
  QProcess* StartAtCap(int Cap, int IdleSeconds = 0) {
    {
      auto key = mav::Registry::OpenKey(kLM, kSettingsKey, true);
      key->WriteInteger("MaxClients", Cap);
      if (IdleSeconds > 0) key->WriteInteger("IdleTimeout", IdleSeconds);
    }
    QProcess& gate = Start({});
    const QString socket = nsApp::tRemoteFront::SocketPath(false);
    const bool up = mav::test::WaitFor([&] { return QFile::exists(CommandSocketPath()) && QFile::exists(socket); },
                                       mav::test::kEventWaitMs);
    return up ? &gate : nullptr;
  }
  static int Finish(QProcess& p, int timeoutMs = 30000) {
    if (!mav::test::WaitFor([&] { return p.state() == QProcess::NotRunning; }, timeoutMs)) return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -100 - p.exitCode();
  }
  int Run(const QStringList& arguments) { return Finish(Start(arguments)); }
  //! What the server wrote into its log file.
  QString LogText() const {
    QFile log(bin + "/HdaGate.log");
    EXPECT_TRUE(log.open(QIODevice::ReadOnly)) << "no HdaGate.log";
    return QString::fromUtf8(log.readAll());
  }
  QString Calls() const {
    QFile f(root + "/systemctl.calls");
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  static std::optional<mav::RegistryKey> Key(const std::string& path) {
    return mav::Registry::OpenKeyReadOnly(kLM, path);
  }
  static std::string AppIdKey() { return std::string("SOFTWARE\\Classes\\AppID\\") + kAppId; }
  QString UnitPath() const { return QString::fromStdString(dirs.units) + "/MavOpcHdaSvc.service"; }

  ScopedRuntimeDirs dirs;
  QString root, registry, bin, stubs, program;
  std::vector<std::unique_ptr<QProcess>> running;
};

TEST_F(HdaGateProcessTest, RegistersAndUnregistersTheClassKeys) {
  ASSERT_EQ(Run({"/REGSERVER"}), 0);
  struct Value {
    std::string key, name, data;
  };
  const std::string clsid = std::string("SOFTWARE\\Classes\\CLSID\\") + kClsid;
  const Value values[] = {
      {"SOFTWARE\\Classes\\AppID\\HdaGate", "", "HdaGate"},
      {"SOFTWARE\\Classes\\AppID\\HdaGate", "AppID", kAppId},
      {AppIdKey(), "", "HdaGate"},
      {clsid, "", "Mav HDA Server"},
      {clsid, "AppID", kAppId},
      {clsid + "\\ProgID", "", "Mav.HdaGate.1"},
      {clsid + "\\LocalServer32", "", program.toStdString()},
      {"SOFTWARE\\Classes\\Mav.HdaGate.1", "", "Mav OPC HDA Server"},
      {"SOFTWARE\\Classes\\Mav.HdaGate.1\\CLSID", "", kClsid},
      {std::string("SOFTWARE\\Classes\\Component Categories\\") + kCatId, "800",
       "OPC History Data Access Servers Version 1.0"},
  };
  for (const Value& v : values) {
    auto key = Key(v.key);
    ASSERT_TRUE(key) << v.key;
    EXPECT_EQ(key->GetDataType(v.name), mav::RegistryDataType::String) << v.key << " " << v.name;
    EXPECT_EQ(key->ReadString(v.name), v.data) << v.key << " " << v.name;
  }
  EXPECT_TRUE(Key(clsid + "\\Implemented Categories\\" + kCatId));
  // No service: no LocalService.
  EXPECT_FALSE(Key(AppIdKey())->ValueExists("LocalService"));
  EXPECT_TRUE(IsServerRegistered());

  // Unregistering tells its result (no display: on standard error) and removes the four keys.
  QProcess& unreg = Start({"-unregserver"});
  ASSERT_EQ(Finish(unreg), 0);
  EXPECT_TRUE(QString::fromUtf8(unreg.readAllStandardError()).contains("MAV OPC HDA Сервер успешно разрегистрирован."));
  EXPECT_FALSE(IsServerRegistered());
  for (const std::string& key : {std::string("SOFTWARE\\Classes\\AppID\\HdaGate"), AppIdKey(), clsid,
                                 std::string("SOFTWARE\\Classes\\Mav.HdaGate.1")})
    EXPECT_FALSE(Key(key)) << key;
  // Unregistering again fails and says so.
  QProcess& again = Start({"/unregserver"});
  EXPECT_EQ(Finish(again), 1);
  EXPECT_TRUE(QString::fromUtf8(again.readAllStandardError()).contains("Ошибка при разрегистрации MAV OPC HDA Сервер."));
}

TEST_F(HdaGateProcessTest, LocalServiceExistsExactlyWhileTheUnitDoes) {
  // Registered first, then installed.
  ASSERT_EQ(Run({"/regserver"}), 0);
  ASSERT_EQ(Run({"/Install"}), 0);
  ASSERT_TRUE(QFile::exists(UnitPath()));
  QFile unit(UnitPath());
  ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(unit.readAll());
  EXPECT_TRUE(text.contains("Description=MAV OPC HDA SERVER")) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("ExecStart=\"%1\" \"-s\"").arg(program))) << text.toStdString();
  // However its clients read, the service stays within a ceiling of memory.
  EXPECT_TRUE(text.contains("\nMemoryHigh=1536M\nMemoryMax=2G\n")) << text.toStdString();
  EXPECT_EQ(Key(AppIdKey())->ReadString("LocalService"), "MavOpcHdaSvc");
  ASSERT_EQ(Run({"-UNINSTALL"}), 0);
  EXPECT_FALSE(QFile::exists(UnitPath()));
  EXPECT_FALSE(Key(AppIdKey())->ValueExists("LocalService"));
  EXPECT_TRUE(IsServerRegistered());

  // Installed first (no keys yet), then registered: registration writes it.
  ASSERT_TRUE(UnregisterServer());
  ASSERT_EQ(Run({"-install"}), 0);
  EXPECT_FALSE(Key(AppIdKey()));
  ASSERT_TRUE(RegisterServer(program.toStdString()));
  EXPECT_EQ(Key(AppIdKey())->ReadString("LocalService"), "MavOpcHdaSvc");
}

TEST_F(HdaGateProcessTest, WithTheUnitEveryStartAsksForTheService) {
  ASSERT_EQ(Run({"-install"}), 0);
  for (const QStringList& arguments : {QStringList{"/regserver"}, QStringList{}, QStringList{"getarchname"}}) {
    QFile::remove(root + "/systemctl.calls");
    EXPECT_EQ(Run(arguments), 0) << arguments.join(' ').toStdString();
    EXPECT_TRUE(Calls().endsWith("\n--no-block --no-ask-password start -- MavOpcHdaSvc.service\n")) << Calls().toStdString();
  }
  EXPECT_FALSE(IsServerRegistered());
  EXPECT_FALSE(QFile::exists(bin + "/HdaGate.log"));
}

TEST_F(HdaGateProcessTest, AUnitWhoseServiceCannotStartLeavesThePlainStartWorking) {
  ASSERT_EQ(Run({"-install"}), 0);
  // systemd refuses the start.
  QFile stub(stubs + "/systemctl");
  ASSERT_TRUE(stub.open(QIODevice::WriteOnly | QIODevice::Truncate));
  stub.write("#!/bin/sh\necho 'Failed to connect to bus' >&2\nexit 1\n");
  stub.close();
  {
    auto key = mav::Registry::OpenKey(kLM, kSettingsKey, true);
    key->WriteString("ArchName", "Демо");
  }
  QProcess& plain = Start({});
  // The warning may reach the pipe after the socket appears: gather standard error while waiting.
  QString error;
  EXPECT_TRUE(mav::test::WaitFor(
      [&] {
        error += QString::fromUtf8(plain.readAllStandardError());
        return QFile::exists(CommandSocketPath()) && error.contains("MavOpcHdaSvc не запущена");
      },
      20000))
      << error.toStdString();
  ASSERT_TRUE(QFile::exists(CommandSocketPath())) << error.toStdString();
  // A second start's getarchname prints the running copy's answer.
  QProcess& ask = Start({"getarchname"});
  ASSERT_EQ(Finish(ask), 0);
  EXPECT_EQ(QString::fromUtf8(ask.readAllStandardOutput()), QStringLiteral("Демо\n"));
  ::kill(pid_t(plain.processId()), SIGTERM);
  EXPECT_EQ(Finish(plain), 0);
  // The notice is one entry: once on standard error, once in the log.
  const QString notice = QStringLiteral("Служба MavOpcHdaSvc не запущена: сервер работает как программа");
  error += QString::fromUtf8(plain.readAllStandardError());
  EXPECT_EQ(error.count(QStringLiteral("HdaGate: ") + notice + "\n"), 1) << error.toStdString();
  const QString text = LogText();
  EXPECT_EQ(text.count(": " + notice + "\r\n"), 1) << text.toStdString();
}

TEST_F(HdaGateProcessTest, HelpAndUnknownSwitches) {
  QProcess& help = Start({"--help"});
  ASSERT_EQ(Finish(help), 0);
  EXPECT_TRUE(QString::fromUtf8(help.readAllStandardOutput()).contains("setarchname <alias>"));
  QProcess& unknown = Start({"-frobnicate"});
  ASSERT_EQ(Finish(unknown), 2);
  const QString error = QString::fromUtf8(unknown.readAllStandardError());
  EXPECT_TRUE(error.contains("unknown switch \"-frobnicate\"") && error.contains("getarchname")) << error.toStdString();
}

TEST_F(HdaGateProcessTest, SecondStartCommandsTheRunningCopy) {
  {
    auto key = mav::Registry::OpenKey(kLM, kSettingsKey, true);
    key->WriteString("ArchName", "");
    key->WriteString("UseParName", "yes");  // no number: paths from Code
  }
  QProcess& first = Start({});
  ASSERT_TRUE(mav::test::WaitFor([&] { return QFile::exists(CommandSocketPath()); }, mav::test::kEventWaitMs));
  ASSERT_TRUE(mav::test::WaitFor([&] { return SendCommandToRunningInstance("nothing", "", 2000).isEmpty(); },
                                 mav::test::kEventWaitMs));
  EXPECT_EQ(SendCommandToRunningInstance("getarchname", ""), "");

  // A second start hands its two words over and ends; verbs compare exactly. A storage that does
  // not open is refused with the running copy's reason.
  QProcess& refused = Start({"setarchname", "NoSuchAlias"});
  EXPECT_EQ(Finish(refused), 1);
  EXPECT_TRUE(QString::fromUtf8(refused.readAllStandardError())
                  .startsWith(QStringLiteral("HdaGate: Хранилище \"NoSuchAlias\" не открыто: ")));
  EXPECT_EQ(SendCommandToRunningInstance("getarchname", ""), "");
  EXPECT_EQ(Run({"SetArchName", "Other"}), 0);
  EXPECT_EQ(Run({"getarchname"}), 0);
  // A plain start has no window of the running copy to show: it says so and fails.
  QProcess& plain = Start({});
  EXPECT_EQ(Finish(plain), 1);
  EXPECT_EQ(QString::fromUtf8(plain.readAllStandardError()),
            QStringLiteral("HdaGate: уже работает другая копия (пользователь %1), без окна: эта не запускается; "
                           "хранилище ей даёт команда HdaGate setarchname <псевдоним>\n")
                .arg(QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name)));
  EXPECT_EQ(SendCommandToRunningInstance("getarchname", ""), "");
  // A second daemon ends at once, and says why.
  QProcess& daemon = Start({"-s"});
  EXPECT_EQ(Finish(daemon), 1);
  const QString me = QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
  EXPECT_EQ(QString::fromUtf8(daemon.readAllStandardError()),
            QStringLiteral("HdaGate: уже работает другая копия (пользователь %1): эта не запускается\n").arg(me));
  // A start that cannot reach the running copy's command object (another user's) says so and fails.
  QTemporaryDir elsewhere;
  QProcess& unreached =
      Start({"setarchname", "Other"}, false,
            {"MAV_RUNTIME_DIR=" + elsewhere.path() + "/run", "MAV_MANAGER_SYSTEM_DIR=" + elsewhere.path()});
  EXPECT_EQ(Finish(unreached), 1);
  EXPECT_TRUE(
      QString::fromUtf8(unreached.readAllStandardError())
          .startsWith(
              QStringLiteral("HdaGate: уже работает другая копия (пользователь %1), команда ей не передана").arg(me)));
  EXPECT_EQ(SendCommandToRunningInstance("getarchname", ""), "");
  EXPECT_EQ(first.state(), QProcess::Running);

  ::kill(pid_t(first.processId()), SIGTERM);
  ASSERT_EQ(Finish(first), 0) << first.readAllStandardError().toStdString();
  // The settings are the user's own.
  auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser, kSettingsKey);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->GetDataType("ArchName"), mav::RegistryDataType::String);
  EXPECT_EQ(key->ReadString("ArchName"), "");
  EXPECT_EQ(key->GetDataType("UseParName"), mav::RegistryDataType::Integer);
  EXPECT_EQ(key->ReadInteger("UseParName", 9), 0);
  // Without a running copy a command goes nowhere.
  EXPECT_EQ(SendCommandToRunningInstance("getarchname", "", 1000), "");

  const QString text = LogText();
  const QString stamp = QStringLiteral("\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d: ");
  const QString version = QRegularExpression::escape(FileVersion());
  EXPECT_TRUE(QRegularExpression("^" + stamp + "0x00000000\\r\\n").match(text).hasMatch()) << text.toStdString();
  EXPECT_TRUE(QRegularExpression(stamp + "Server started: Version " + version + "\\r\\n").match(text).hasMatch());
  EXPECT_TRUE(QRegularExpression(stamp + QStringLiteral("Сервер выгружается: Версия ") + version + "\\r\\n$")
                  .match(text)
                  .hasMatch())
      << text.toStdString();
}

// A running copy's command object that takes its time: this process holds each connection for
// kHoldMs from when it takes it, then serves the object on it, or closes it unserved.
class HeldCommandObject {
public:
  static constexpr int kHoldMs = 200;
  HeldCommandObject(bool Serve, const QString& Answer)
      : serve_(Serve), source_([Answer](const QString&, const QString&) { return Answer; }) {
    QLocalServer::removeServer(CommandSocketPath());
    server_.listen(CommandSocketPath());
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] {
      while (QLocalSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(nullptr);
        held_.push_back({std::unique_ptr<QLocalSocket>(socket), nullptr});
        QTimer::singleShot(kHoldMs, &server_, [this, i = held_.size() - 1] { Release(held_[i]); });
      }
    });
  }
  bool Listening() const { return server_.isListening(); }

private:
  struct tHeld {
    std::unique_ptr<QLocalSocket> Socket;
    // Gone before its socket.
    std::unique_ptr<QRemoteObjectHost> Host;
  };
  void Release(tHeld& Held) {
    if (!serve_) {
      Held.Socket->abort();
      return;
    }
    Held.Host = std::make_unique<QRemoteObjectHost>();
    Held.Host->setHostUrl(QUrl(QStringLiteral("hdagatecmd:")), QRemoteObjectHost::AllowExternalRegistration);
    Held.Host->enableRemoting(&source_, QString::fromLatin1(kAppId));
    Held.Host->addHostSideConnection(Held.Socket.get());
  }

  bool serve_;
  tDOServer source_;
  std::deque<tHeld> held_;
  QLocalServer server_;
};

// A second start whose running copy holds the connection before it serves the command object, or
// closes it unserved, says nothing but its own text: Qt has nothing to say of the object the start
// waited for, in this process or as the program. The hold starts only once the start waits, and
// outlasts any of its turns of the event loop.
TEST_F(HdaGateProcessTest, SecondStartWaitingForTheRunningCopySaysOnlyItsOwnText) {
  const QString me = QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
  const QString refusal = QStringLiteral("Хранилище \"Котельная\" не открыто: нет такого псевдонима.");
  const QString unreached = QStringLiteral(
                                "HdaGate: уже работает другая копия (пользователь %1), команда ей не передана: она "
                                "принимает команды только от своего пользователя и root\n")
                                .arg(me);
  struct Case {
    bool Serve;
    QString Answer;
    QStringList Arguments;
    int Exit;
    QString Out, Err;
  };
  const Case cases[] = {
      {true, QStringLiteral("Котельная"), {"getarchname"}, 0, QStringLiteral("Котельная\n"), ""},
      {true, refusal, {"setarchname", QStringLiteral("Котельная")}, 1, "", "HdaGate: " + refusal + "\n"},
      {false, QStringLiteral("Котельная"), {"getarchname"}, 1, "", unreached},
  };
  // The single-copy lock is this process's: every start below is a second one.
  const mav::SingleInstance lock = mav::SingleInstance::Acquire(kMutexName);
  ASSERT_TRUE(lock.Owned());
  for (const Case& c : cases) {
    const std::string label = c.Arguments.join(' ').toStdString() + (c.Serve ? " served" : " closed");
    HeldCommandObject held(c.Serve, c.Answer);
    ASSERT_TRUE(held.Listening()) << label;
    {
      mav::test::QtWarnings warnings;
      bool reached = true;
      EXPECT_EQ(SendCommandToRunningInstance(c.Arguments[0], c.Arguments.value(1), mav::test::kEventWaitMs, &reached),
                c.Serve ? c.Answer : QString())
          << label;
      EXPECT_EQ(reached, c.Serve) << label;
      EXPECT_EQ(warnings.Text().toStdString(), "") << label;
    }
    QProcess& second = Start(c.Arguments, false, {"QT_FATAL_WARNINGS=1"});
    EXPECT_EQ(Finish(second), c.Exit) << label;
    EXPECT_EQ(second.readAllStandardOutput().toStdString(), c.Out.toStdString()) << label;
    EXPECT_EQ(second.readAllStandardError().toStdString(), c.Err.toStdString()) << label;
  }
}

// Idle connections cannot keep every other client out: at the cap the one idle longest makes room
// at once when it has been silent for the idle time, and the new client is served as soon as it is
// gone.
TEST_F(HdaGateProcessTest, SilentClientsAtTheCapMakeRoomForANewOne) {
  constexpr int kIdleSeconds = 2;
  QProcess* started = StartAtCap(64, kIdleSeconds);
  ASSERT_NE(started, nullptr);
  QProcess& gate = *started;
  const QString socket = nsApp::tRemoteFront::SocketPath(false);
  // As many as the default cap, each silent once the server has greeted it.
  std::vector<std::unique_ptr<QLocalSocket>> silent;
  for (int i = 0; i < 64; ++i) {
    auto s = std::make_unique<QLocalSocket>();
    s->connectToServer(socket);
    ASSERT_TRUE(s->waitForConnected(5000)) << i;
    ASSERT_TRUE(mav::test::WaitFor([&] { return s->bytesAvailable() > 0; }, mav::test::kEventWaitMs)) << i;
    silent.push_back(std::move(s));
  }
  // Once they have been silent for the idle time the new client is served at once.
  mav::test::WaitFor([] { return false; }, (kIdleSeconds + 1) * 1000);
  QElapsedTimer served;
  served.start();
  QProcess client;
  client.start(QString::fromUtf8(HDAGATE_CLIENT), {socket});
  ASSERT_TRUE(mav::test::WaitFor([&] { return client.state() == QProcess::NotRunning; }, 30000));
  const qint64 took = served.elapsed();
  const QString output = QString::fromUtf8(client.readAllStandardOutput());
  EXPECT_EQ(client.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains("advise-sinks 0x00000000\nreleased 0")) << output.toStdString();
  EXPECT_LT(took, 5000);
  std::printf("[ figures ] a new client at a cap of 64 silent ones: served after %lld ms\n", took);
  // The idlest went first; the others are still served, but for one more when the client's own
  // connections come after the first (every silent one is past the idle time by then).
  EXPECT_TRUE(mav::test::WaitFor([&] { return silent[0]->state() == QLocalSocket::UnconnectedState; },
                                 mav::test::kEventWaitMs));
  const auto still = std::count_if(silent.begin() + 1, silent.end(),
                                   [](const auto& s) { return s->state() == QLocalSocket::ConnectedState; });
  EXPECT_GE(still, static_cast<long>(silent.size()) - 2);
  ::kill(pid_t(gate.processId()), SIGTERM);
  EXPECT_EQ(Finish(gate), 0);
  const QString text = LogText();
  const auto evicted = text.count(QStringLiteral("Клиент отключён"));
  EXPECT_GE(evicted, 1) << text.toStdString();
  EXPECT_LE(evicted, 2) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("Клиент отвергнут"))) << text.toStdString();
}

// The threads of a process: one per served client, besides its own.
int ThreadCount(qint64 pid) {
  return QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// A client that takes the server's object, then sends requests and never reads their answers.
class NonReadingClient {
public:
  explicit NonReadingClient(const QString& Path) : gate_(Path) {}
  bool Ready() const { return gate_.Ready(); }
  bool Gone() const { return gate_.Gone(); }
  //! From now on it takes at most a byte of what the server sends, and asks Count times.
  void AskAndNeverRead(int Count) {
    gate_.Socket.setReadBufferSize(1);
    for (int i = 0; i < Count; ++i) {
      QRemoteObjectPendingCall call;
      QMetaObject::invokeMethod(gate_.Replica.get(), "GetHistorianStatus", Qt::DirectConnection,
                                Q_RETURN_ARG(QRemoteObjectPendingCall, call));
    }
    gate_.Socket.flush();
  }

private:
  GateConnection gate_;
};

// At the cap a client that called within the idle time keeps its place: newcomers coming and going
// are refused while two clients call every 200 ms, and every call of theirs is answered. One that
// falls silent for longer than the idle time is the one closed for the next newcomer.
TEST_F(HdaGateProcessTest, BusyClientsKeepTheirPlacesWhileNewcomersComeAndGo) {
  constexpr int kCap = 2;
  constexpr int kIdleSeconds = 2;
  constexpr int kNewcomers = 10;
  QProcess* gate = StartAtCap(kCap, kIdleSeconds);
  ASSERT_NE(gate, nullptr);
  const QString socket = nsApp::tRemoteFront::SocketPath(false);
  std::vector<std::unique_ptr<BusyClient>> busy;
  for (int i = 0; i < kCap; ++i) {
    busy.push_back(std::make_unique<BusyClient>(socket));
    BusyClient& client = *busy.back();
    ASSERT_TRUE(mav::test::WaitFor([&] { return client.Ready() || client.Gone(); }, mav::test::kEventWaitMs));
    ASSERT_TRUE(client.Ready()) << i;
    client.Start();
  }
  // Longer than the idle time since they came: only their calls keep them now.
  mav::test::WaitFor([] { return false; }, (kIdleSeconds + 1) * 1000);
  int refused = 0;
  for (int i = 0; i < kNewcomers; ++i) {
    QProcess newcomer;
    newcomer.start(QString::fromUtf8(HDAGATE_CLIENT), {socket});
    ASSERT_TRUE(mav::test::WaitFor([&] { return newcomer.state() == QProcess::NotRunning; }, mav::test::kEventWaitMs));
    if (newcomer.exitCode() != 0) ++refused;
  }
  EXPECT_EQ(refused, kNewcomers);
  for (size_t i = 0; i < busy.size(); ++i) EXPECT_FALSE(busy[i]->Gone()) << i;

  // The first falls silent; past the idle time it makes room for a newcomer, the other calls on.
  BusyClient& quiet = *busy[0];
  quiet.Stop();
  ASSERT_TRUE(mav::test::WaitFor([&] { return !quiet.Waiting(); }, mav::test::kEventWaitMs));
  mav::test::WaitFor([] { return false; }, (kIdleSeconds + 1) * 1000);
  QProcess late;
  late.start(QString::fromUtf8(HDAGATE_CLIENT), {socket});
  ASSERT_TRUE(mav::test::WaitFor([&] { return late.state() == QProcess::NotRunning; }, mav::test::kEventWaitMs));
  EXPECT_EQ(late.exitCode(), 0) << late.readAllStandardOutput().toStdString();
  EXPECT_TRUE(mav::test::WaitFor([&] { return quiet.Gone(); }, mav::test::kEventWaitMs));
  BusyClient& caller = *busy[1];
  caller.Stop();
  EXPECT_TRUE(mav::test::WaitFor([&] { return !caller.Waiting(); }, mav::test::kEventWaitMs));
  EXPECT_FALSE(caller.Gone());
  std::printf(
      "[ figures ] cap %d, idle %d s: %d newcomers refused of %d; calls answered of made: %d/%d (silent from the "
      "middle on) and %d/%d\n",
      kCap, kIdleSeconds, refused, kNewcomers, quiet.Answered, quiet.Made, caller.Answered, caller.Made);
  for (const auto& client : busy) EXPECT_EQ(client->Answered, client->Made);
  EXPECT_GT(caller.Made, 10);

  ::kill(pid_t(gate->processId()), SIGTERM);
  EXPECT_EQ(Finish(*gate), 0);
  const QString text = LogText();
  EXPECT_EQ(text.count(QStringLiteral("Клиент отвергнут: клиентов уже 2 (MaxClients)")), kNewcomers)
      << text.toStdString();
  EXPECT_EQ(text.count(QStringLiteral("Клиент отключён: молчал ")), 1) << text.toStdString();
}

// A client that declares a frame longer than any call and streams it is closed as soon as its length
// is read: the server never gathers it and serves a normal client meanwhile. The largest call itself
// still goes through.
TEST_F(HdaGateProcessTest, FramesLongerThanAnyCallEndTheirConnectionAtOnce) {
  QProcess* gate = StartAtCap(64);
  ASSERT_NE(gate, nullptr);
  const QString socket = nsApp::tRemoteFront::SocketPath(false);
  const qint64 pid = gate->processId();
  mav::test::WaitFor([] { return false; }, 1000);
  const long memoryAtStart = ResidentKb(pid), peakAtStart = ResidentKb(pid, "VmHWM:");
  long memory = memoryAtStart;
  auto sample = [&] { memory = std::max(memory, ResidentKb(pid)); };

  // Each streams at most this much after its length, a MiB at a time, then reads until the server
  // closes the connection.
  constexpr qint64 kStreamBytes = qint64(64) << 20;
  struct Stream {
    quint32 Declared;
    std::atomic<qint64> Sent{0};
    std::atomic<bool> Closed{false};
    std::atomic<bool> Done{false};
  };
  std::vector<std::unique_ptr<Stream>> streams;
  for (quint32 declared : {0x7FFFFFF0u, quint32(nsApp::kMaxFrameBytes + 1)})
    streams.push_back(std::make_unique<Stream>(declared));
  std::vector<std::thread> threads;
  for (auto& stream : streams)
    threads.emplace_back([&socket, &stream = *stream] {
      const RawConnection connection(socket);
      const int fd = connection.Fd();
      if (connection.Open()) {
        QByteArray chunk(1 << 20, '\x55');
        qToLittleEndian<quint32>(stream.Declared, chunk.data());
        while (stream.Sent < kStreamBytes) {
          const ssize_t sent = ::send(fd, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
          if (sent <= 0) {
            stream.Closed = true;
            break;
          }
          stream.Sent += sent;
        }
        // What the server sent, until it closes.
        char buffer[4096];
        for (int polls = 0; !stream.Closed && polls < 200; ++polls) {
          pollfd ready{fd, POLLIN, 0};
          if (::poll(&ready, 1, 50) <= 0) continue;
          if (::recv(fd, buffer, sizeof(buffer), 0) <= 0) stream.Closed = true;
        }
      }
      stream.Done = true;
    });
  const qint64 took = ServeClient(socket, sample);
  mav::test::WaitFor(
      [&] {
        sample();
        return std::all_of(streams.begin(), streams.end(), [](auto& s) { return s->Done.load(); });
      },
      mav::test::kEventWaitMs);
  for (auto& thread : threads) thread.join();
  sample();
  const long peak = ResidentKb(pid, "VmHWM:");
  std::printf(
      "[ figures ] frames declared longer than any call (%lld bytes at most): sent %lld and %lld bytes before "
      "being closed; resident memory %ld -> at most %ld kB (peak %ld -> %ld kB); a normal client served after "
      "%lld ms\n",
      qint64(nsApp::kMaxFrameBytes), streams[0]->Sent.load(), streams[1]->Sent.load(), memoryAtStart, memory,
      peakAtStart, peak, took);
  EXPECT_GE(took, 0);
  for (const auto& stream : streams) {
    EXPECT_TRUE(stream->Closed) << stream->Declared;
    EXPECT_LT(stream->Sent, qint64(8) << 20) << stream->Declared;
  }
  EXPECT_LT(memory - memoryAtStart, 8 * 1024);
  EXPECT_LT(peak - std::max(peakAtStart, memoryAtStart), 8 * 1024);

  // The largest call: a look-up of the most items, each with the longest id.
  GateConnection gateLink(socket);
  ASSERT_TRUE(gateLink.Connected());
  const QLocalSocket& connection = gateLink.Socket;
  const std::unique_ptr<QRemoteObjectDynamicReplica>& replica = gateLink.Replica;
  ASSERT_TRUE(mav::test::WaitFor([&] { return replica->isInitialized(); }, mav::test::kEventWaitMs));
  QStringList ids;
  QVariantList handles;
  for (qint64 i = 0; i < nsApp::kMaxCallItems; ++i) {
    ids.append(QStringLiteral("C 2147483647 quart\\%1").arg(i, int(nsApp::kMaxItemIdChars) - 19, 10, QChar(u'Ж')));
    handles.append(quint32(i + 1));
  }
  ASSERT_EQ(ids.back().size(), nsApp::kMaxItemIdChars);
  QRemoteObjectPendingCall call;
  QMetaObject::invokeMethod(replica.get(), "GetItemHandles", Qt::DirectConnection,
                            Q_RETURN_ARG(QRemoteObjectPendingCall, call), Q_ARG(QStringList, ids),
                            Q_ARG(QVariantList, handles));
  ASSERT_TRUE(
      mav::test::WaitFor([&] { return call.isFinished() || connection.state() != QLocalSocket::ConnectedState; },
                         mav::test::kEventWaitMs));
  ASSERT_TRUE(call.isFinished());
  EXPECT_EQ(call.returnValue().toMap().value(QStringLiteral("errors")).toList().size(), nsApp::kMaxCallItems);

  ::kill(pid_t(gate->processId()), SIGTERM);
  EXPECT_EQ(Finish(*gate), 0);
  const QString text = LogText();
  EXPECT_EQ(text.count(QStringLiteral(" байт длиннее наибольшего вызова (%1 байт)").arg(nsApp::kMaxFrameBytes)), 2)
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Клиент отключён: кадр в 2147483632 байт длиннее наибольшего вызова")))
      << text.toStdString();
}

// Clients that ask and never read their answers, clients that send a frame a byte at a time and
// connections that never say a word hold no place beyond the cap: each is closed within the idle
// time and a few seconds whatever it does, counts until it is gone, and a normal client trying
// meanwhile is served within that time.
TEST_F(HdaGateProcessTest, StuckClientsNeverHoldPlacesBeyondTheCap) {
  constexpr int kCap = 4;
  constexpr int kIdleSeconds = 2;
  QProcess* gate = StartAtCap(kCap, kIdleSeconds);
  ASSERT_NE(gate, nullptr);
  const QString socket = nsApp::tRemoteFront::SocketPath(false);
  const qint64 pid = gate->processId();
  // The server's own threads, once it has settled.
  mav::test::WaitFor([] { return false; }, 1000);
  const int baseline = ThreadCount(pid);
  const long memoryAtStart = ResidentKb(pid);
  int most = 0;
  long memory = memoryAtStart;
  auto sample = [&] {
    most = std::max(most, ThreadCount(pid) - baseline);
    memory = std::max(memory, ResidentKb(pid));
    return false;
  };
  auto waitWhileSampling = [&](const std::function<bool()>& done, int ms) {
    return mav::test::WaitFor([&] { return sample() || done(); }, ms);
  };

  // Twice the cap of clients that ask and never read, the second half once the first has been
  // silent for longer than the idle time.
  std::vector<std::unique_ptr<NonReadingClient>> deaf;
  for (int i = 0; i < 2 * kCap; ++i) {
    if (i == kCap) waitWhileSampling([] { return false; }, (kIdleSeconds + 1) * 1000);
    deaf.push_back(std::make_unique<NonReadingClient>(socket));
    NonReadingClient& client = *deaf.back();
    if (waitWhileSampling([&] { return client.Ready() || client.Gone(); }, 10000) && client.Ready())
      client.AskAndNeverRead(3000);
  }
  // Twice the cap of clients that send a frame a byte every 300 ms.
  waitWhileSampling([] { return false; }, (kIdleSeconds + 1) * 1000);
  std::vector<std::unique_ptr<QLocalSocket>> slow;
  for (int i = 0; i < 2 * kCap; ++i) {
    auto s = std::make_unique<QLocalSocket>();
    s->connectToServer(socket);
    if (s->waitForConnected(5000)) slow.push_back(std::move(s));
  }
  QElapsedTimer trickle;
  trickle.start();
  qint64 sent = 0;
  auto drip = [&] {
    if (trickle.elapsed() / 300 <= sent) return;
    ++sent;
    // A frame of 64 bytes, its length first: a ping whose name fills the rest.
    static constexpr char kPing[] = {'\x40', 0, 0, 0, '\x0A', 0, '\x3A', 0, 0, 0};
    const char byte = sent <= qint64(sizeof(kPing)) ? kPing[sent - 1] : '\x40';
    for (auto& s : slow)
      if (s->state() == QLocalSocket::ConnectedState) {
        s->readAll();
        s->write(&byte, 1);
      }
  };
  // A normal client, while every place is taken.
  waitWhileSampling(
      [&] {
        drip();
        return false;
      },
      1000);
  const qint64 took = ServeClient(socket, [&] {
    sample();
    drip();
  });
  EXPECT_GE(took, 0);
  EXPECT_LT(took, (kIdleSeconds + 5) * 1000);

  // Within the idle time and a few seconds every stuck connection is gone: none holds a place.
  QElapsedTimer ending;
  ending.start();
  const bool slowGone = waitWhileSampling(
      [&] {
        drip();
        return std::all_of(slow.begin(), slow.end(),
                           [](auto& s) { return s->state() != QLocalSocket::ConnectedState; });
      },
      (kIdleSeconds + 10) * 1000);
  const bool allGone = waitWhileSampling(
      [&] {
        drip();
        return ThreadCount(pid) <= baseline;
      },
      10000);
  const qint64 drained = ending.elapsed();
  const int left = ThreadCount(pid) - baseline;
  std::printf(
      "[ figures ] cap %d, idle %d s: a normal client served after %lld ms; most threads held for "
      "clients %d; %d left after %lld ms more; resident memory %ld -> at most %ld kB\n",
      kCap, kIdleSeconds, took, most, left, drained, memoryAtStart, memory);
  EXPECT_TRUE(slowGone);
  EXPECT_TRUE(allGone) << left << " threads of clients left";
  // A client being closed still counts: never more served at once than the cap.
  EXPECT_LE(most, kCap);

  ::kill(pid_t(gate->processId()), SIGTERM);
  EXPECT_EQ(Finish(*gate), 0);
  // Each kind was closed for what it did: answers not taken, a frame not finished; the slow ones
  // past the cap, having come within the idle time of those served, were turned away.
  const QString text = LogText();
  EXPECT_GE(text.count(QStringLiteral("Клиент отключён: ответы не забирались целиком 2 с (IdleTimeout)")), 1)
      << text.toStdString();
  EXPECT_GE(text.count(QStringLiteral("Клиент отключён: кадр не пришёл целиком за 2 с (IdleTimeout)")), 1)
      << text.toStdString();
  EXPECT_GE(text.count(QStringLiteral("Клиент отвергнут: клиентов уже 4 (MaxClients)")), 1) << text.toStdString();
}

// At the cap clients that ask and never read keep their places only until their answers have waited
// for the idle time: a newcomer is refused meanwhile and served once they are gone; a client being
// closed still counts.
TEST_F(HdaGateProcessTest, ClientsThatNeverReadMakeRoomOnceTheirAnswersWaitTheIdleTime) {
  constexpr int kCap = 4;
  constexpr int kIdleSeconds = 2;
  QProcess* gate = StartAtCap(kCap, kIdleSeconds);
  ASSERT_NE(gate, nullptr);
  const QString socket = nsApp::tRemoteFront::SocketPath(false);
  const qint64 pid = gate->processId();
  mav::test::WaitFor([] { return false; }, 1000);
  const int baseline = ThreadCount(pid);
  int most = 0;
  auto sample = [&] { most = std::max(most, ThreadCount(pid) - baseline); };
  qint64 slowest = 0;
  int refusals = 0;
  std::vector<std::unique_ptr<NonReadingClient>> deaf;
  for (int i = 0; i < 3 * kCap; ++i) {
    QElapsedTimer admitted;
    admitted.start();
    // Each tries again until it has a place.
    while (true) {
      deaf.push_back(std::make_unique<NonReadingClient>(socket));
      NonReadingClient& client = *deaf.back();
      ASSERT_TRUE(mav::test::WaitFor(
          [&] {
            sample();
            return client.Ready() || client.Gone();
          },
          mav::test::kEventWaitMs));
      if (client.Ready()) break;
      deaf.pop_back();
      ++refusals;
      ASSERT_LT(admitted.elapsed(), mav::test::kEventWaitMs) << i;
      mav::test::WaitFor([&] { return sample(), false; }, 100);
    }
    slowest = std::max(slowest, admitted.elapsed());
    deaf.back()->AskAndNeverRead(3000);
    // Its answers pile up on the server's side.
    mav::test::WaitFor([&] { return sample(), false; }, 300);
  }
  const qint64 took = ServeClient(socket, sample);
  std::printf(
      "[ figures ] cap %d, idle %d s, %d clients that never read: each new one served after %lld ms at most (%d "
      "refusals), a normal client after %lld ms; most threads held for clients %d\n",
      kCap, kIdleSeconds, 3 * kCap, slowest, refusals, took, most);
  EXPECT_GE(took, 0);
  EXPECT_LT(took, (kIdleSeconds + 5) * 1000);
  EXPECT_LT(slowest, (kIdleSeconds + 5) * 1000);
  EXPECT_GE(refusals, 1);
  EXPECT_LE(most, kCap);
  ::kill(pid_t(gate->processId()), SIGTERM);
  EXPECT_EQ(Finish(*gate), 0);
  const QString text = LogText();
  EXPECT_GE(text.count(QStringLiteral("Клиент отключён: ")), 2 * kCap + 1) << text.toStdString();
  // The normal client's refusals besides the newcomers'.
  EXPECT_GE(text.count(QStringLiteral("Клиент отвергнут: клиентов уже 4 (MaxClients)")), refusals)
      << text.toStdString();
}

// The daemon serves in the service's folder: its historical-data socket open to its group, its
// command object to its own user (and root), who hands it a storage with a second start. It keeps
// its settings in its own registry file ("HKCU.reg"), never in the machine's.
TEST_F(HdaGateProcessTest, DaemonEndsOnTermAndSavesItsSettings) {
  // Its own settings name a storage that does not open here: it is kept by name.
  mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser, kSettingsKey, true)->WriteString("ArchName", "Склад");
  QProcess& daemon = Start({"-s"});
  const QString system = root + "/system";
  const QString commands = system + "/" + QString::fromStdString(mav::EncodeFileName(kAppId));
  ASSERT_TRUE(mav::test::WaitFor([&] { return QFile::exists(commands) && QFile::exists(system + "/HdaGate"); },
                                 mav::test::kEventWaitMs));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(system).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  ASSERT_EQ(::stat(QFile::encodeName(system + "/HdaGate").constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0770u);
  if (const struct group* operators = ::getgrnam("mav-operators"); operators && ::geteuid() == 0)
    EXPECT_EQ(st.st_gid, operators->gr_gid);
  ASSERT_EQ(::stat(QFile::encodeName(commands).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  // A second start hands its words to the daemon.
  QProcess& ask = Start({"getarchname"});
  ASSERT_EQ(Finish(ask), 0);
  EXPECT_EQ(QString::fromUtf8(ask.readAllStandardOutput()), QStringLiteral("Склад\n"));
  ::kill(pid_t(daemon.processId()), SIGTERM);
  EXPECT_EQ(Finish(daemon), 0) << daemon.readAllStandardError().toStdString();
  auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser, kSettingsKey);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->GetDataType("UseParName"), mav::RegistryDataType::Integer);
  EXPECT_EQ(key->ReadString("ArchName"), "Склад");
  QFile machine(registry + "/HKLM.reg");
  EXPECT_FALSE(machine.open(QIODevice::ReadOnly) && machine.readAll().contains("ArchName"));
}

// A missing lock folder: a start that cannot make it says so in Russian, naming the folder, and
// ends with 1, never taking itself for a second copy; one that may makes it, for its owner alone
// to change, and serves.
TEST_F(HdaGateProcessTest, MissingLockFolderIsMadeOrItsReasonTold) {
  const QString unmade = root + "/no/lock";
  for (const QStringList& arguments : {QStringList{"-s"}, QStringList{}}) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    QProcess& gate = Start(arguments, false, {"MAV_LOCK_DIR=" + unmade});
    EXPECT_EQ(Finish(gate), 1);
    EXPECT_EQ(gate.readAllStandardError().toStdString(),
              "HdaGate: не запускается: нет папки блокировок \"" + unmade.toStdString() +
                  "\", и создать её не удалось: нет такого файла или папки\n");
  }
  const QString made = root + "/lock-made";
  QProcess& daemon = Start({"-s"}, false, {"MAV_LOCK_DIR=" + made});
  const QString commands = root + "/system/" + QString::fromStdString(mav::EncodeFileName(kAppId));
  ASSERT_TRUE(mav::test::WaitFor([&] { return QFile::exists(commands); }, mav::test::kEventWaitMs))
      << daemon.readAllStandardError().toStdString();
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(made).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ::kill(pid_t(daemon.processId()), SIGTERM);
  EXPECT_EQ(Finish(daemon), 0) << daemon.readAllStandardError().toStdString();
}

TEST_F(HdaGateProcessTest, WindowProgramLogsItsWindowAndEndsOnTerm) {
  QProcess& p = Start({}, true);
  ASSERT_TRUE(mav::test::WaitFor([&] { return QFile::exists(CommandSocketPath()); }, mav::test::kEventWaitMs));
  // The running window copy takes a second start's empty verb.
  EXPECT_EQ(Run({}), 0);
  ::kill(pid_t(p.processId()), SIGTERM);
  ASSERT_EQ(Finish(p), 0) << p.readAllStandardError().toStdString();
  const QString text = LogText();
  EXPECT_EQ(text.count("Server started: Version " + FileVersion() + "\r\n"), 1) << text.toStdString();
  EXPECT_TRUE(text.endsWith(QStringLiteral("Сервер выгружается: Версия ") + FileVersion() + "\r\n"));
}

}  // namespace
