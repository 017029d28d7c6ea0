// The program's remote front as a real process against clients that try to end it or fill it:
// frames that cannot be calls, a call that would grow the process without bound, one user holding
// every place, and floods of connections that never call.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QMetaMethod>
#include <QProcess>
#include <QRemoteObjectDynamicReplica>
#include <QRemoteObjectPendingCall>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "event_loop.h"
#include "frame_bytes.h"
#include "gate_clients.h"
#include "hda/client_places.h"
#include "hda/program/hdagate_program.h"
#include "hda/remote_front.h"
#include "isolated_env.h"
#include "other_user.h"
#include "platform/registry.h"
#include "runtime_env.h"
#include "test_paths.h"

using namespace nsHdaGate;
using namespace mav::hda::test;

namespace {

using Wire = mav::test::FrameBytes;

using nsApp::GateMethodIndex;

// A frame calling Method of Object with Count arguments written in Args.
QByteArray CallFrame(const QString& Object, int Method, quint32 Count, const QByteArray& Args) {
  return Wire()
      .U16(6)
      .Text(Object)
      .U32(0)
      .U32(quint32(Method))
      .U32(Count)
      .Raw(Args)
      .U32(quint32(-1))
      .U32(quint32(-1))
      .Frame();
}

// Variants nested Depth levels: lists of one list, maps of one map, or variants wrapping a variant.
QByteArray Nested(int Kind, int Depth) {
  Wire w;
  for (int i = 0; i < Depth; ++i) {
    w.U32(quint32(Kind)).U8(0);
    if (Kind == 9) w.U32(1);
    if (Kind == 8) w.U32(1).Text(QStringLiteral("k"));
  }
  w.U32(0).U8(1);
  return w.data;
}

class HdaGateFrontTest : public ::testing::Test {
protected:
  void SetUp() override {
    root = QString::fromStdString(dirs.root);
    registry = root + "/registry";
    bin = root + "/bin";
    for (const QString& d : {registry, bin}) QDir().mkpath(d);
    ::setenv("MAV_REGISTRY_DIR", QFile::encodeName(registry).constData(), 1);
    program = bin + "/HdaGate";
    ASSERT_TRUE(QFile::copy(HDAGATE_PROGRAM, program));
  }
  void TearDown() override {
    for (auto& p : running)
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
      }
    mavtest::RestoreStartEnv("MAV_REGISTRY_DIR");
  }

  // Starts the server with its settings, as nobody when AsNobody (its folders become nobody's); null
  // when its socket does not appear.
  QProcess* StartGate(const std::vector<std::pair<const char*, int>>& Settings, bool AsNobody = false) {
    {
      auto key = mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, kSettingsKey, true);
      for (const auto& [name, value] : Settings) key->WriteInteger(name, value);
    }
    // Its runtime folder too, made here before the server does: this process never makes it.
    socket = QString::fromStdString(dirs.runtime) + QStringLiteral("/HdaGate");
    QDir().mkpath(QString::fromStdString(dirs.runtime));
    ::chmod(QFile::encodeName(QString::fromStdString(dirs.runtime)).constData(), 0700);
    if (AsNobody)
      QProcess::execute(QStringLiteral("chown"),
                        {QStringLiteral("-R"), QStringLiteral("%1:%2").arg(nobody.uid).arg(nobody.gid), root});
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", root);
    env.insert("MAV_MANAGER_SYSTEM_DIR", root + "/system");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    process->setProcessEnvironment(env);
    const QStringList line = (AsNobody ? nobody.RunAs() : QStringList()) << program;
    process->setProgram(line.first());
    process->setArguments(line.mid(1));
    process->start();
    process->waitForStarted(10000);
    running.push_back(std::move(process));
    const bool up = mav::test::WaitFor([&] { return QFile::exists(socket); }, mav::test::kEventWaitMs);
    if (!up) {
      ADD_FAILURE() << "no socket; the server said: " << running.back()->readAllStandardError().toStdString();
      return nullptr;
    }
    // Settled: its own threads only.
    mav::test::WaitFor([] { return false; }, 500);
    return running.back().get();
  }
  // Ends the server with SIGTERM; its exit code, or -100 - signal when it died.
  static int Stop(QProcess& Gate) {
    if (Gate.state() != QProcess::NotRunning) ::kill(pid_t(Gate.processId()), SIGTERM);
    if (!mav::test::WaitFor([&] { return Gate.state() == QProcess::NotRunning; }, 30000)) return -1;
    return Gate.exitStatus() == QProcess::NormalExit ? Gate.exitCode() : -100 - Gate.exitCode();
  }
  QString LogText() const {
    QFile log(bin + "/HdaGate.log");
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
  }
  ScopedRuntimeDirs dirs;
  QString root, registry, bin, program, socket;
  mav::test::Nobody nobody;
  std::vector<std::unique_ptr<QProcess>> running;
};

// Frames that would overflow the decoder's stack or make it reserve what the frame cannot hold,
// sent right after connecting: each ends its own connection with a log line, the server lives on
// and serves a normal client.
TEST_F(HdaGateFrontTest, FramesThatCannotBeCallsEndOnlyTheirConnection) {
  QProcess* gate = StartGate({});
  ASSERT_NE(gate, nullptr);
  const int release = GateMethodIndex("ReleaseItemHandles");
  const int read = GateMethodIndex("ReadRaw");
  ASSERT_GE(release, 0);
  ASSERT_GE(read, 0);
  const QString gateName = nsApp::kGateObjectName;
  struct Case {
    QString what;
    QByteArray frame;
  };
  std::vector<Case> cases;
  for (int depth : {1000, 10000, 50000, 100000}) {
    cases.push_back({QStringLiteral("lists %1 deep").arg(depth), CallFrame(gateName, release, 1, Nested(9, depth))});
    cases.push_back({QStringLiteral("maps %1 deep").arg(depth), CallFrame(gateName, release, 1, Nested(8, depth))});
    // The start time of a read is a variant.
    cases.push_back(
        {QStringLiteral("variants %1 deep").arg(depth),
         CallFrame(
             gateName, read, 5,
             Nested(41, depth) +
                 Wire().U32(10).U8(0).Text("NOW").U32(3).U8(0).U32(0).U32(1).U8(0).U8(0).U32(9).U8(0).U32(0).data)});
  }
  // Counts larger than the bytes that follow.
  cases.push_back({"a list of 2^31-1 handles",
                   CallFrame(gateName, release, 1, Wire().U32(9).U8(0).U32(0x7FFFFFFF).U32(3).U8(0).U32(7).data)});
  cases.push_back({"a list of 2^32-16 item ids", CallFrame(gateName, GateMethodIndex("ValidateItemIDs"), 1,
                                                           Wire().U32(11).U8(0).U32(0xFFFFFFF0u).Text("E\\x").data)});
  cases.push_back({"a string of 2^31-2 bytes", CallFrame(gateName, GateMethodIndex("ValidateItemIDs"), 1,
                                                         Wire().U32(11).U8(0).U32(1).U32(0x7FFFFFFE).U16(u'x').data)});
  cases.push_back({"2^32-1 arguments", CallFrame(gateName, release, 0xFFFFFFFFu, Wire().U32(3).U8(0).U32(7).data)});
  // A call without the arguments its method reads.
  cases.push_back({"a read without its arguments", CallFrame(gateName, read, 0, {})});
  // Every signal would go to the client once for each attach.
  const QByteArray attach = Wire().U16(4).Text(gateName).U8(1).Frame();
  cases.push_back({"the object attached twice", attach + attach});

  // Each on a connection of its own, all at once.
  std::vector<std::unique_ptr<RawConnection>> connections;
  for (const Case& c : cases) {
    connections.push_back(std::make_unique<RawConnection>(socket));
    ASSERT_TRUE(connections.back()->Open());
    connections.back()->Send(c.frame);
  }
  std::vector<bool> closed(cases.size(), false);
  mav::test::WaitFor(
      [&] {
        for (size_t i = 0; i < cases.size(); ++i) closed[i] = closed[i] || connections[i]->Closed();
        return std::all_of(closed.begin(), closed.end(), [](bool b) { return b; }) ||
               gate->state() != QProcess::Running;
      },
      mav::test::kEventWaitMs);
  ASSERT_EQ(gate->state(), QProcess::Running) << "exit status " << gate->exitStatus() << " code " << gate->exitCode();
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_TRUE(closed[i]) << cases[i].what.toStdString();
  int refusals = 0;
  const qint64 took = ServeClient(socket, {}, {}, &refusals);
  EXPECT_GE(took, 0);
  EXPECT_EQ(refusals, 0);
  std::printf(
      "[ figures ] %zu frames that cannot be calls (depths 10^3 to 10^5): the server lives; a normal client "
      "served after %lld ms\n",
      cases.size(), took);
  EXPECT_EQ(Stop(*gate), 0);
  const QString text = LogText();
  EXPECT_EQ(text.count(QStringLiteral("Клиент отключён: кадр отвергнут до разбора: ")), qsizetype(cases.size()))
      << text.toStdString();
}

// A call whose argument is a map of 1.5 million entries (19.5 MB, within the longest frame), sent
// by eight clients at once to an object the server does not have: the decoder would build every map
// before looking the object up. Each is refused before decoding and the server does not grow.
TEST_F(HdaGateFrontTest, AMapOfMillionsOfEntriesIsRefusedWithoutGrowth) {
  QProcess* gate = StartGate({});
  ASSERT_NE(gate, nullptr);
  const qint64 pid = gate->processId();
  const long peakAtStart = ResidentKb(pid, "VmHWM:");
  constexpr quint32 kEntries = 1500000;
  Wire map;
  map.U32(8).U8(0).U32(kEntries);
  map.data.reserve(qsizetype(kEntries) * 13 + 16);
  // Distinct keys of two characters, each with a null value.
  for (quint32 i = 0; i < kEntries; ++i) map.U32(4).U16(quint16(0x4000 + (i >> 16))).U16(quint16(i)).U32(0).U8(1);
  const QByteArray frame = CallFrame(QStringLiteral("Нет такого"), 0, 1, map.data);
  ASSERT_LT(frame.size(), nsApp::kMaxFrameBytes);
  constexpr int kSenders = 8;
  std::vector<std::unique_ptr<RawConnection>> connections;
  for (int i = 0; i < kSenders; ++i) {
    connections.push_back(std::make_unique<RawConnection>(socket));
    ASSERT_TRUE(connections.back()->Open());
  }
  std::vector<std::thread> senders;
  std::atomic<qint64> sent{0};
  for (auto& connection : connections)
    senders.emplace_back([&frame, &sent, c = connection.get()] { sent += c->Send(frame); });
  for (auto& sender : senders) sender.join();
  EXPECT_TRUE(mav::test::WaitFor(
      [&] {
        return std::all_of(connections.begin(), connections.end(), [](auto& c) { return c->Closed(); }) ||
               gate->state() != QProcess::Running;
      },
      mav::test::kEventWaitMs));
  ASSERT_EQ(gate->state(), QProcess::Running);
  int refusals = 0;
  const qint64 took = ServeClient(socket, {}, {}, &refusals);
  const long peak = ResidentKb(pid, "VmHWM:");
  std::printf(
      "[ figures ] %d frames of %lld bytes, each a map of %u entries: %lld bytes sent in all; peak resident "
      "memory %ld -> %ld kB; a normal client served after %lld ms\n",
      kSenders, qint64(frame.size()), kEntries, sent.load(), peakAtStart, peak, took);
  EXPECT_GE(took, 0);
  EXPECT_LT(peak - peakAtStart, 32 * 1024);
  EXPECT_EQ(Stop(*gate), 0);
  EXPECT_EQ(LogText().count(QStringLiteral("Клиент отключён: кадр отвергнут до разбора: ")), kSenders);
}

// A client that streams small frames with large answers (attach and detach, each attach answered
// with the object's whole description, 40 times its size) and takes its answers slowly or never:
// what waits to be written to it stays bounded, its own sends stall instead, and a normal client is
// served meanwhile.
TEST_F(HdaGateFrontTest, AnswersAClientDoesNotTakeHoldItsFramesBack) {
  QProcess* gate = StartGate({});
  ASSERT_NE(gate, nullptr);
  const qint64 pid = gate->processId();
  const QString gateName = nsApp::kGateObjectName;
  const QByteArray pair = Wire().U16(4).Text(gateName).U8(1).Frame() + Wire().U16(5).Text(gateName).Frame();
  const QByteArray pairs = pair.repeated(1000);
  const struct {
    const char* what;
    int takeEveryMs;
  } cases[] = {{"never takes its answers", 0}, {"takes 64 KiB of them every 200 ms", 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const long before = ResidentKb(pid);
    long most = before;
    std::atomic<qint64> sent{0}, taken{0};
    std::atomic<bool> stop{false}, closed{false};
    std::thread client([&] {
      const RawConnection connection(socket);
      const int fd = connection.Fd();
      if (!connection.Open()) closed = true;
      QElapsedTimer took;
      took.start();
      std::vector<char> buffer(64 << 10);
      while (!stop && !closed) {
        const qint64 at = sent % pairs.size();
        const ssize_t n = ::send(fd, pairs.constData() + at, size_t(pairs.size() - at), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) sent += n;
        if (n < 0 && errno != EAGAIN) closed = true;
        if (c.takeEveryMs > 0 && took.elapsed() >= c.takeEveryMs) {
          took.restart();
          const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
          if (got > 0) taken += got;
          if (got == 0) closed = true;
        }
        if (n <= 0) {
          pollfd ready{fd, POLLOUT, 0};
          ::poll(&ready, 1, 20);
        }
      }
    });
    auto sample = [&] { most = std::max(most, ResidentKb(pid)); };
    mav::test::WaitFor([&] { return sample(), false; }, 2500);
    const bool served = ClientServed(socket, {}, sample);
    mav::test::WaitFor([&] { return sample(), false; }, 2500);
    stop = true;
    client.join();
    std::printf(
        "[ figures ] a client that %s: %lld bytes of attach and detach sent, %lld bytes of answers taken; "
        "resident memory %ld -> at most %ld kB; a normal client served: %d\n",
        c.what, sent.load(), taken.load(), before, most, int(served));
    EXPECT_TRUE(served);
    EXPECT_FALSE(closed);
    EXPECT_LT(most - before, 32 * 1024);
    ASSERT_EQ(gate->state(), QProcess::Running);
  }
  EXPECT_EQ(Stop(*gate), 0);
}

// A client that sends many calls at once, whose answers together are more than may wait for it,
// gets every answer: the calls held back go on as it takes the answers.
TEST_F(HdaGateFrontTest, CallsSentAtOnceAreAllAnsweredWhateverTheirAnswersWeigh) {
  QProcess* gate = StartGate({});
  ASSERT_NE(gate, nullptr);
  GateConnection gateLink(socket);
  ASSERT_TRUE(gateLink.Connected());
  QLocalSocket& connection = gateLink.Socket;
  const std::unique_ptr<QRemoteObjectDynamicReplica>& replica = gateLink.Replica;
  ASSERT_TRUE(mav::test::WaitFor([&] { return replica->isInitialized(); }, mav::test::kEventWaitMs));
  QStringList ids;
  QVariantList handles;
  for (qint64 i = 0; i < nsApp::kMaxCallItems; ++i) {
    ids.append(QStringLiteral("E\\%1").arg(i));
    handles.append(quint32(i + 1));
  }
  // Each answer holds a handle and an error for every id: about 1 MiB.
  constexpr int kCalls = 12;
  std::vector<QRemoteObjectPendingCall> calls(kCalls);
  for (auto& call : calls)
    QMetaObject::invokeMethod(replica.get(), "GetItemHandles", Qt::DirectConnection,
                              Q_RETURN_ARG(QRemoteObjectPendingCall, call), Q_ARG(QStringList, ids),
                              Q_ARG(QVariantList, handles));
  // The calls go out while hardly any answer is taken, until the server reads no more of them.
  connection.setReadBufferSize(64 << 10);
  QElapsedTimer took;
  took.start();
  while (took.elapsed() < 2000 && connection.bytesToWrite() > 0) connection.waitForBytesWritten(100);
  const qint64 unsent = connection.bytesToWrite();
  connection.setReadBufferSize(0);
  ASSERT_TRUE(mav::test::WaitFor(
      [&] {
        return std::all_of(calls.begin(), calls.end(), [](auto& c) { return c.isFinished(); }) ||
               connection.state() != QLocalSocket::ConnectedState;
      },
      mav::test::kEventWaitMs));
  std::printf(
      "[ figures ] %d look-ups of %lld items sent at once, %lld bytes of them held back while the answers were not "
      "taken: all answered after %lld ms\n",
      kCalls, nsApp::kMaxCallItems, unsent, took.elapsed());
  EXPECT_GT(unsent, 0);
  for (auto& call : calls)
    EXPECT_EQ(call.returnValue().toMap().value(QStringLiteral("errors")).toList().size(), nsApp::kMaxCallItems);
  EXPECT_EQ(connection.state(), QLocalSocket::ConnectedState);
  EXPECT_EQ(Stop(*gate), 0);
}

// One user holding every place with clients that call every 200 ms keeps newcomers of its own out,
// but not another user's: the newcomer of a user below its share takes the place of one of its
// clients. Run as root: the server as "nobody", the callers as root.
TEST_F(HdaGateFrontTest, OneUserPastItsShareGivesWayToAnother) {
  if (!nobody.Available()) GTEST_SKIP() << "needs root to act as another user";
  constexpr int kCap = 4;
  QProcess* gate = StartGate({{"MaxClients", kCap}, {"IdleTimeout", 3}}, true);
  ASSERT_NE(gate, nullptr);
  std::vector<std::unique_ptr<BusyClient>> callers;
  for (int i = 0; i < kCap; ++i) {
    callers.push_back(std::make_unique<BusyClient>(socket));
    BusyClient& caller = *callers.back();
    ASSERT_TRUE(mav::test::WaitFor([&] { return caller.Ready() || caller.Gone(); }, mav::test::kEventWaitMs));
    ASSERT_TRUE(caller.Ready()) << i;
    caller.Start();
  }
  // Longer than the handshake and the idle time since they came: only their calls keep them.
  mav::test::WaitFor([] { return false; }, 6000);
  // Newcomers of the same user are refused: its clients are busy.
  int sameRefused = 0;
  for (int i = 0; i < 3; ++i) sameRefused += ClientServed(socket) ? 0 : 1;
  // Another user's newcomers are served, each in the place of one of the callers.
  int otherRefused = 0;
  for (int i = 0; i < 2; ++i) otherRefused += ClientServed(socket, nobody.RunAs()) ? 0 : 1;
  const auto gone = std::count_if(callers.begin(), callers.end(), [](auto& c) { return c->Gone(); });
  std::printf(
      "[ figures ] cap %d, %d callers of one user: newcomers of that user refused %d of 3, of another "
      "user %d of 2; callers closed %ld\n",
      kCap, kCap, sameRefused, otherRefused, long(gone));
  EXPECT_EQ(sameRefused, 3);
  EXPECT_EQ(otherRefused, 0);
  EXPECT_GE(gone, 1);
  EXPECT_EQ(Stop(*gate), 0);
  const QString text = LogText();
  EXPECT_GE(text.count(QStringLiteral("Клиент отключён: место отдано другому пользователю")), 1) << text.toStdString();
  EXPECT_EQ(text.count(QStringLiteral("Клиент отвергнут: клиентов уже 4 (MaxClients)")), 3) << text.toStdString();
}

// A user past its share takes no place of another user's client within its share, however long that
// client has been silent: a flood of this user's connections that never call, past the idle time,
// replaces only its own. Run as root: the server and the silent client as "nobody", the flood as
// root.
TEST_F(HdaGateFrontTest, AUserPastItsShareTakesNoSilentPlaceOfAnother) {
  if (!nobody.Available()) GTEST_SKIP() << "needs root to act as another user";
  constexpr int kCap = 4;
  QProcess* gate = StartGate({{"MaxClients", kCap}, {"IdleTimeout", 2}}, true);
  ASSERT_NE(gate, nullptr);
  // Calls, then holds its connection without a word.
  QProcess silent;
  const QStringList line = nobody.RunAs() << QString::fromUtf8(HDAGATE_CLIENT) << socket << QStringLiteral("--advise")
                                          << QStringLiteral("NOW") << QStringLiteral("1000") << QStringLiteral("1")
                                          << QStringLiteral("--hold");
  silent.start(line.first(), line.mid(1));
  QByteArray said;
  ASSERT_TRUE(mav::test::WaitFor(
      [&] {
        said += silent.readAllStandardOutput();
        return said.contains("advise ") || silent.state() == QProcess::NotRunning;
      },
      mav::test::kEventWaitMs));
  ASSERT_EQ(silent.state(), QProcess::Running) << said.toStdString();
  // A new connection every 200 ms for 8 s, each past the idle time after 2 s.
  std::vector<std::unique_ptr<RawConnection>> flood;
  QElapsedTimer clock;
  clock.start();
  mav::test::WaitFor(
      [&] {
        if (clock.elapsed() / 200 >= qint64(flood.size())) flood.push_back(std::make_unique<RawConnection>(socket));
        return silent.state() != QProcess::Running;
      },
      8000);
  said += silent.readAllStandardOutput();
  const auto open = std::count_if(flood.begin(), flood.end(), [](auto& c) { return !c->Closed(); });
  std::printf(
      "[ figures ] cap %d, share 1: %zu connections of one user that never call, %ld of them open at the end; "
      "the silent client of another user kept its place: %d\n",
      kCap, flood.size(), long(open), int(silent.state() == QProcess::Running));
  EXPECT_EQ(silent.state(), QProcess::Running) << said.toStdString();
  EXPECT_FALSE(said.contains("disconnected")) << said.toStdString();
  flood.clear();
  silent.kill();
  silent.waitForFinished();
  EXPECT_EQ(Stop(*gate), 0);
  // The flood replaced its own connections.
  EXPECT_GE(LogText().count(QStringLiteral("Клиент отключён: молчал")), 1) << LogText().toStdString();
}

// Connections that never call hold a place only for the handshake time: a burst of 300 held open,
// or a new one every second, keeps no client of the same user out for long; a new one every 100 ms
// keeps no client of another user out. The idle time is the default 30 s.
TEST_F(HdaGateFrontTest, FloodsOfSilentConnectionsKeepNoClientOut) {
  struct Case {
    const char* what;
    int burst;
    int everyMs;
    bool otherUser;
  };
  const Case cases[] = {{"a burst of 300, same user", 300, 0, false},
                        {"one a second, same user", 0, 1000, false},
                        {"one every 100 ms, another user", 0, 100, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.otherUser && !nobody.Available()) continue;
    QProcess* gate = StartGate({{"MaxClients", 8}}, c.otherUser);
    ASSERT_NE(gate, nullptr);
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (int i = 0; i < c.burst; ++i) flood.push_back(std::make_unique<RawConnection>(socket));
    QElapsedTimer clock;
    clock.start();
    auto tick = [&] {
      if (c.everyMs > 0 && clock.elapsed() / c.everyMs >= qint64(flood.size()))
        flood.push_back(std::make_unique<RawConnection>(socket));
    };
    // The flood runs a while before the client comes.
    mav::test::WaitFor([&] { return tick(), false; }, c.everyMs > 0 ? 8000 : 1000);
    int refusals = 0;
    const qint64 took = ServeClient(socket, tick, c.otherUser ? nobody.RunAs() : QStringList(), &refusals);
    std::printf(
        "[ figures ] %s: %zu connections that never call; a normal client served after %lld ms, %d "
        "refusals\n",
        c.what, flood.size(), took, refusals);
    EXPECT_GE(took, 0);
    EXPECT_LT(took, nsApp::kHandshakeMs + 10000);
    flood.clear();
    EXPECT_EQ(Stop(*gate), 0);
    QFile::remove(bin + "/HdaGate.log");
  }
}

}  // namespace
