#pragma once
// The running daemon over a real storage for the budget's tests: a storage with an item of a value a
// second, the daemon started on it with the settings a test gives, its clients over the local socket
// and over TLS with the key, and another user's client that calls all the while and times its waits.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QRemoteObjectDynamicReplica>
#include <QRemoteObjectNode>
#include <QRemoteObjectPendingCall>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include <grp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include "archive/arc_result_codes.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "event_loop.h"
#include "frame_client.h"
#include "gate_clients.h"
#include "hda/program/hdagate_program.h"
#include "isolated_env.h"
#include "platform/psk_channel.h"
#include "platform/registry.h"
#include "runtime_env.h"
#include "storage/arc_common.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"
#include "test_paths.h"

namespace mav::hda::test {

using nsHdaGate::kSettingsKey;

constexpr auto kCU = mav::RegistryRoot::CurrentUser;
constexpr auto kLM = mav::RegistryRoot::LocalMachine;
// The item: a value a second from the day's start; a read names it kHandles times, so that one
// read answers kHandles * kSeconds values, the most the daemon is set to answer at a call.
constexpr int kSeconds = 25000;
constexpr int kHandles = 2;
constexpr qint64 kValuesACall = qint64(kSeconds) * kHandles;
constexpr quint64 kTicksAtDay = 133616736000000000ull;  // 2024-06-01 00:00 UTC
constexpr quint64 kTicksASecond = 10000000ull;
inline const QString kItem = QStringLiteral("A 1 sec\\P1");
//! A variant parameter as it travels: wrapped in a variant.
inline QVariant Wrapped(const QVariant& Plain) { return QVariant(QMetaType::fromType<QVariant>(), &Plain); }
// The longest units a storage holds.
inline const QString kLongestUnits(63, QChar(u'Ж'));
// An attribute's id named Count times, as a read of many attributes of one item names them.
inline QVariantList Attributes(quint32 Id, int Count) {
  QVariantList ids;
  for (int i = 0; i < Count; ++i) ids.append(Id);
  return ids;
}
// What the daemon may hold above its rest, and how long another user's call may wait.
constexpr long kBoundKb = 300 * 1024;
constexpr qint64 kServedMs = 1000;
constexpr char kKey[] = "5f0c1e2d3b4a59687766554433221100";
// The log line of a client closed for not taking its answers.
inline const QString kNotTaken = QStringLiteral("Клиент отключён: ответы не забирались");

// A gate's object over a connection: a local socket, or TCP with the key from an address.
struct Gate {
  Gate(const QString& Socket) {
    auto local = std::make_unique<QLocalSocket>();
    local->connectToServer(Socket);
    if (!local->waitForConnected(5000)) return;
    Attach(std::move(local));
  }
  Gate(uint16_t Port, const QHostAddress& From) {
    mav::PskConnectResult result{};
    std::string error;
    auto tcp = mav::ConnectPskChannel(QStringLiteral("127.0.0.1"), Port, kKey, 10000, result, &error, From);
    if (!tcp) return;
    Attach(std::move(tcp));
  }
  void Attach(std::unique_ptr<QIODevice> Device) {
    Connection = std::move(Device);
    Node.addClientSideConnection(Connection.get());
    Replica.reset(Node.acquireDynamic(nsApp::kGateObjectName));
    // A client refused a place sees its connection end.
    mav::test::WaitFor([&] { return Replica->isInitialized() || Gone(); }, mav::test::kEventWaitMs);
  }
  bool Ready() const { return Replica && Replica->isInitialized() && !Gone(); }
  bool Gone() const {
    if (auto* local = qobject_cast<QLocalSocket*>(Connection.get()))
      return local->state() != QLocalSocket::ConnectedState;
    if (auto* tcp = qobject_cast<QAbstractSocket*>(Connection.get()))
      return tcp->state() != QAbstractSocket::ConnectedState;
    return true;
  }
  //! Reads nothing past 64 KiB (0: all it can).
  void ReadAhead(qint64 Bytes) {
    if (auto* local = qobject_cast<QLocalSocket*>(Connection.get())) local->setReadBufferSize(Bytes);
    if (auto* tcp = qobject_cast<QAbstractSocket*>(Connection.get())) tcp->setReadBufferSize(Bytes);
  }
  //! Sends what waits to be sent, within 10 s.
  void Flush() {
    QElapsedTimer took;
    took.start();
    while (took.elapsed() < 10000 && Connection->bytesToWrite() > 0) Connection->waitForBytesWritten(100);
  }
  QRemoteObjectPendingCall Call(const char* Method, QGenericArgument A1 = QGenericArgument(),
                                QGenericArgument A2 = QGenericArgument(), QGenericArgument A3 = QGenericArgument(),
                                QGenericArgument A4 = QGenericArgument(), QGenericArgument A5 = QGenericArgument(),
                                QGenericArgument A6 = QGenericArgument()) {
    QRemoteObjectPendingCall call;
    QMetaObject::invokeMethod(Replica.get(), Method, Qt::DirectConnection, Q_RETURN_ARG(QRemoteObjectPendingCall, call),
                              A1, A2, A3, A4, A5, A6);
    return call;
  }
  //! The server handles of the item named Count times; empty when the call failed.
  QVariantList Handles(int Count) {
    QStringList ids;
    QVariantList clients;
    for (int i = 0; i < Count; ++i) {
      ids.append(kItem);
      clients.append(quint32(i + 1));
    }
    QRemoteObjectPendingCall call = Call("GetItemHandles", Q_ARG(QStringList, ids), Q_ARG(QVariantList, clients));
    if (!mav::test::WaitFor([&] { return call.isFinished(); }, mav::test::kEventWaitMs)) return {};
    return call.returnValue().toMap().value(QStringLiteral("serverHandles")).toList();
  }

  std::unique_ptr<QIODevice> Connection;
  QRemoteObjectNode Node;
  std::unique_ptr<QRemoteObjectDynamicReplica> Replica;
};

// The values of all items of an answer.
inline qint64 ValuesIn(const QVariantList& Items) {
  qint64 values = 0;
  for (const QVariant& item : Items) values += item.toMap().value(QStringLiteral("count")).toLongLong();
  return values;
}

// Waits, at most BoundMs, until a process works less than a quarter of a second in a second: a daemon
// that has made all it makes without its clients.
inline void WaitUntilQuiet(qint64 Pid, int BoundMs) {
  double cpu = ProcessCpuSeconds(Pid);
  QElapsedTimer second;
  second.start();
  mav::test::WaitFor(
      [&] {
        const qint64 ms = second.elapsed();
        if (ms < 1000) return false;
        const double now = ProcessCpuSeconds(Pid);
        const bool quiet = (now - std::exchange(cpu, now)) * 4000 < double(ms);
        second.restart();
        return quiet;
      },
      BoundMs);
}

// Another user's client calling every 200 ms, a call at a time, alternating a look-up (the address
// space's lock) and a read of ten values (the main thread): the longest wait for an answer.
class Probe {
public:
  //! Reads: it reads as well as it looks up (else it only looks up, which needs no storage).
  explicit Probe(std::unique_ptr<Gate> Link, bool Reads = true) : gate_(std::move(Link)), reads_(Reads) {
    QObject::connect(&timer_, &QTimer::timeout, &context_, [this] { Call(); });
    if (gate_->Ready()) handles_ = gate_->Handles(1);
  }
  bool Ready() const { return gate_->Ready() && handles_.size() == 1; }
  void Start() { timer_.start(200); }
  //! The longest wait, a call still waiting counted until now.
  qint64 LongestMs() const { return std::max(longest_, waiting_ ? took_.elapsed() : 0); }
  int Answered = 0;

private:
  void Call() {
    if (waiting_ || gate_->Gone()) return;
    QRemoteObjectPendingCall call =
        (Answered % 2 == 0 || !reads_)
            ? gate_->Call("ValidateItemIDs", Q_ARG(QStringList, QStringList{kItem}))
            : gate_->Call("ReadRaw", Q_ARG(QVariant, QVariant(kTicksAtDay)),
                          Q_ARG(QVariant, QVariant(kTicksAtDay + 9 * kTicksASecond)), Q_ARG(quint32, 0),
                          Q_ARG(bool, false), Q_ARG(QVariantList, handles_));
    waiting_ = true;
    took_.start();
    auto* watcher = new QRemoteObjectPendingCallWatcher(call, &context_);
    QObject::connect(watcher, &QRemoteObjectPendingCallWatcher::finished, &context_, [this, watcher] {
      if (watcher->error() == QRemoteObjectPendingCall::NoError &&
          watcher->returnValue().toMap().value(QStringLiteral("result")).toInt() == 0)
        ++Answered;
      longest_ = std::max(longest_, took_.elapsed());
      waiting_ = false;
      watcher->deleteLater();
    });
  }
  std::unique_ptr<Gate> gate_;
  bool reads_;
  QVariantList handles_;
  QTimer timer_;
  QElapsedTimer took_;
  bool waiting_ = false;
  qint64 longest_ = 0;
  QObject context_;
};

//! The daemon over a storage of its own, with the TLS front on a free port.
class BudgetDaemonTest : public ::testing::Test {
protected:
  void SetUp() override {
    root = QString::fromStdString(dirs.root);
    ::setenv("MAV_REGISTRY_DIR", QFile::encodeName(root + "/registry").constData(), 1);
    mav::Registry::OpenKey(kLM, mavArc::mavArcRegistryKey, true)->WriteString("RootPath", mav::test::SqlDir());
    for (const QString& d : {root + "/Bin/HdaGate", root + "/bin"}) QDir().mkpath(d);
    program = root + "/Bin/HdaGate/HdaGate";
    ASSERT_TRUE(QFile::copy(HDAGATE_PROGRAM, program));
    QFile tool(root + "/bin/mavarc-registry");
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.close();
    // The TLS front on a free port, with its key.
    QFile key(root + "/hdagate.key");
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write(kKey);
    key.close();
    key.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    port = probe.serverPort();
    probe.close();
    auto settings = mav::Registry::OpenKey(kLM, kSettingsKey, true);
    settings->WriteInteger("Port", port);
    settings->WriteString("KeyFile", (root + "/hdagate.key").toStdString());
  }
  void TearDown() override {
    for (auto& p : running)
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
      }
    if (storage.getConnected()) storage.Close();
    mavtest::RestoreStartEnv("MAV_REGISTRY_DIR");
  }

  // The storage with the item, and the daemon serving it with Settings; null when it did not start.
  QProcess* StartDaemon(const std::vector<std::pair<const char*, int>>& Settings, bool WithValues) {
    if (!storage.Open("", temp.Dir(), "", "", "")) {
      ADD_FAILURE() << storage.LastErrorMessage;
      return nullptr;
    }
    mavArc::TmavArcPar* par = storage.getListPar()->AddToStorage("P1", "P1", 1, 0, 0, 0, false, "");
    mavArc::TmavArcPeriodicArc* seconds = storage.getListPeriodicArc()->AddToStorage(
        "", mavArc::taPeriodicAnalog, mavArc::tpSecond, 1, 4096, 30, false, 0, "", 300, false, false, mavArc::tprDay);
    if (!par || !seconds) {
      ADD_FAILURE() << storage.LastErrorMessage;
      return nullptr;
    }
    if (WithValues) {
      constexpr char kGuid[] = "{6A1F3C2E-8B4D-4E7A-9C05-1D2E3F4A5B6C}";
      storage.StartWriteData(kGuid, false, false);
      const mav::TDateTime day = mav::EncodeDate(2024, 6, 1);
      for (int second = 0; second < kSeconds; ++second)
        if (seconds->AddRecordAnalog(par, day + second / 86400.0, second % 1000, 1, false, false) !=
            mavArc::ArcWriteResult::Ok) {
          ADD_FAILURE() << "record " << second;
          return nullptr;
        }
      seconds->FlushBuffers();
      seconds->Commit();
      storage.StopWriteData(kGuid);
    }
    return Launch(Settings);
  }
  // The daemon serving the storage made by StartDaemon, with Settings; null when it did not start.
  QProcess* Launch(const std::vector<std::pair<const char*, int>>& Settings) {
    auto alias = mav::Registry::OpenKey(kCU, std::string(mavArc::mavArcRegistryKey) + "\\Aliases\\Склад", true);
    alias->WriteString("DatabaseNamePath", temp.Dir());
    alias->WriteString("ComputerName", storageHost);
    mav::Registry::OpenKey(kCU, kSettingsKey, true)->WriteString("ArchName", "Склад");
    {
      auto settings = mav::Registry::OpenKey(kLM, kSettingsKey, true);
      for (const auto& [name, value] : Settings) settings->WriteInteger(name, value);
    }
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", root);
    env.insert("MAV_MANAGER_SYSTEM_DIR", root + "/system");
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    process->setProcessEnvironment(env);
    socket = root + "/system/HdaGate";
    QFile::remove(socket);
    process->start(program, {"-s"});
    process->waitForStarted(10000);
    running.push_back(std::move(process));
    if (!mav::test::WaitFor([&] { return QFile::exists(socket); }, mav::test::kEventWaitMs)) {
      ADD_FAILURE() << "no socket: " << running.back()->readAllStandardError().toStdString();
      return nullptr;
    }
    // Settled: the storage open and a first read made.
    Gate first(socket);
    if (!first.Ready()) {
      ADD_FAILURE() << "the daemon serves no client";
      return nullptr;
    }
    first.Handles(1);
    return running.back().get();
  }
  // The item of a parameter "P3" added to the storage, whose units are the longest a storage holds (63
  // characters); empty when it could not be added.
  QStringList AddLongestUnitsItem() {
    if (!storage.getListPar()->AddToStorage("P3", "P3", 1, 0, 0, 0, false, std::string(kLongestUnits.toStdString())))
      return {};
    return {QStringLiteral("A 1 sec\\P3")};
  }
  // A frame client on TCP (a holder of the key) or on the local socket (this process's user).
  std::unique_ptr<FrameClient> ConnectFrames(bool Tcp) { return FrameClient::Connect(Tcp, socket, port, kKey); }
  // A frame client on the local socket as another local user of the operators' group, by its user id
  // (root only; not Open() else). The group is made when the machine has none, as the installation
  // makes it, and kept.
  std::unique_ptr<FrameClient> ConnectFramesAs(uid_t Uid) {
    if (::geteuid() != 0) return std::make_unique<FrameClient>(nullptr);
    if (!::getgrnam("mav-operators")) QProcess::execute("groupadd", {"--system", "mav-operators"});
    const struct group* operators = ::getgrnam("mav-operators");
    if (!operators) return std::make_unique<FrameClient>(nullptr);
    // The user passes through the test's folders to the socket, which its group may use.
    ::chmod(dirs.root.c_str(), 0711);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(socket).constData(), sizeof(address.sun_path) - 1);
    // This thread alone acts as the user while it connects: the server takes the peer's credentials
    // of the connect.
    bool connected = false;
    if (::syscall(SYS_setresgid, -1, operators->gr_gid, -1) == 0 && ::syscall(SYS_setresuid, -1, Uid, -1) == 0)
      connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    (void)!::syscall(SYS_setresuid, -1, 0, -1);
    (void)!::syscall(SYS_setresgid, -1, 0, -1);
    if (!connected) {
      ::close(fd);
      return std::make_unique<FrameClient>(nullptr);
    }
    auto local = std::make_unique<QLocalSocket>();
    local->setSocketDescriptor(fd);
    return std::make_unique<FrameClient>(std::move(local));
  }
  // Opens a frame client, advised when it takes the object's signals, and looks up Ids (client handles
  // 1 on): their server handles, none when a step failed.
  QVariantList OpenWithHandles(FrameClient& Client, bool Signals, const QStringList& Ids) {
    EXPECT_TRUE(Client.Open());
    if (!Client.Open()) return {};
    if (Signals) {
      Client.Listen();
      const int advised = Client.Answer(Client.Call("Advise", {})).value(QStringLiteral("result")).toInt();
      EXPECT_EQ(advised, 0);
      if (advised != 0) return {};
    }
    QVariantList clientHandles;
    for (int i = 0; i < Ids.size(); ++i) clientHandles.append(quint32(i + 1));
    return Client.Answer(Client.Call("GetItemHandles", {Ids, clientHandles}))
        .value(QStringLiteral("serverHandles"))
        .toList();
  }

  // A client on TCP (a holder of the key) or on the local socket (this process's user).
  std::unique_ptr<Gate> Connect(bool Tcp) {
    return Tcp ? std::make_unique<Gate>(port, QHostAddress()) : std::make_unique<Gate>(socket);
  }
  // Another user's client: by default the holders of the key, on TCP.
  std::unique_ptr<Probe> StartProbe(bool Tcp = true, bool Reads = true) {
    auto probe = std::make_unique<Probe>(Connect(Tcp), Reads);
    if (probe->Ready()) probe->Start();
    return probe;
  }
  //! What another user's calls wait on this machine now, with the daemon idle: the control a
  //! wait measured under load is held to, beside kServedMs.
  qint64 ProbeAloneMs(bool Tcp = true) {
    auto control = StartProbe(Tcp);
    if (!control->Ready()) return 0;
    mav::test::WaitFor([] { return false; }, 3000);
    return control->LongestMs();
  }
  int Stop(QProcess& Daemon) {
    ::kill(pid_t(Daemon.processId()), SIGTERM);
    if (!mav::test::WaitFor([&] { return Daemon.state() == QProcess::NotRunning; }, mav::test::kEventWaitMs)) return -1;
    return Daemon.exitStatus() == QProcess::NormalExit ? Daemon.exitCode() : -100;
  }
  //! Stops the daemon launched last, when it still runs, before a case launches its own: whether it ended well.
  bool StopLast() { return running.back()->state() == QProcess::NotRunning || Stop(*running.back()) == 0; }
  QString LogText() const {
    QFile log(root + "/Bin/HdaGate/HdaGate.log");
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
  }

  ScopedRuntimeDirs dirs;
  QString root, program, socket;
  //! The database server the daemon reaches its storage on ("address/port"), this computer's when empty.
  std::string storageHost;
  uint16_t port = 0;
  mav::test::TempStorage temp;
  mavArc::TmavArcIBStorage storage;
  std::vector<std::unique_ptr<QProcess>> running;
};

}  // namespace mav::hda::test
