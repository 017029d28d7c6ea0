// The running daemon over a real storage against one user who would have it hold more than its
// memory allows: many raw reads whose answers it never takes, many asynchronous reads it never takes,
// the largest look-ups on many connections, browse paths of millions of separators, and holders of
// the key on many addresses. The daemon's memory stays bounded, a patient client gets every answer
// whole, and another user's client is served within a second throughout.
#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "budget_daemon.h"

using namespace nsHdaGate;
using namespace mav::hda::test;

namespace {

class HdaGateBudgetTest : public BudgetDaemonTest {};

// Raw reads or asynchronous raw reads of 500 000 values each, sent at once on one connection by a
// client that takes none of the answers, on the local socket or over TLS (whose answers wait
// encrypted below the socket the front writes to): the daemon holds about one answer for it, not
// all, closes it after the idle time, and serves another user throughout; a patient client sending
// the same calls at once on the same transport gets every answer whole.
TEST_F(HdaGateBudgetTest, ReadsWhoseAnswersAreNotTakenStayWithinTheBudget) {
  QProcess* daemon = StartDaemon({{"IdleTimeout", 5}, {"MaxReturnValues", int(kValuesACall)}}, true);
  ASSERT_NE(daemon, nullptr);
  const qint64 pid = daemon->processId();
  const QVariant from(kTicksAtDay), to(kTicksAtDay + quint64(kSeconds) * kTicksASecond);
  const struct {
    const char* what;
    bool async;
    bool tcp;
    int calls;
  } cases[] = {{"raw reads", false, false, 300},
               {"asynchronous raw reads", true, false, 300},
               {"raw reads over TLS", false, true, 1000},
               {"asynchronous raw reads over TLS", true, true, 1000}};
  // A patient client sends fewer.
  constexpr int kPatientCalls = 12;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const qint64 alone = ProbeAloneMs(!c.tcp);
    auto probe = StartProbe(!c.tcp);
    ASSERT_TRUE(probe->Ready());
    ResetPeak(pid);
    const long rest = ResidentKb(pid), peakBefore = ResidentKb(pid, "VmHWM:");
    long most = rest;
    auto sample = [&] { most = std::max(most, ResidentKb(pid)); };

    // Sends the calls at once; counts the values of the answers and the deliveries.
    auto send = [&](Gate& gate, const QVariantList& handles, std::vector<QRemoteObjectPendingCall>& calls, int count) {
      for (int i = 0; i < count; ++i)
        calls.push_back(c.async ? gate.Call("AsyncReadRaw", Q_ARG(quint32, quint32(i + 1)), Q_ARG(QVariant, from),
                                            Q_ARG(QVariant, to), Q_ARG(quint32, 0), Q_ARG(bool, false),
                                            Q_ARG(QVariantList, handles))
                                : gate.Call("ReadRaw", Q_ARG(QVariant, from), Q_ARG(QVariant, to), Q_ARG(quint32, 0),
                                            Q_ARG(bool, false), Q_ARG(QVariantList, handles)));
    };
    {
      const std::unique_ptr<Gate> link = Connect(c.tcp);
      Gate& greedy = *link;
      ASSERT_TRUE(greedy.Ready());
      const QVariantList handles = greedy.Handles(kHandles);
      ASSERT_EQ(handles.size(), kHandles);
      if (c.async) greedy.Call("Advise");
      std::vector<QRemoteObjectPendingCall> calls;
      greedy.ReadAhead(64 << 10);
      const int closings = LogText().count(kNotTaken);
      send(greedy, handles, calls, c.calls);
      greedy.Flush();
      // It takes nothing until the daemon closes it (which it does not see, reading nothing).
      const bool closed =
          mav::test::WaitFor([&] { return sample(), LogText().count(kNotTaken) > closings; }, mav::test::kEventWaitMs);
      EXPECT_TRUE(closed);
    }
    const qint64 waitedMeanwhile = probe->LongestMs();

    // A patient client: the same calls at once, every answer taken.
    const std::unique_ptr<Gate> link = Connect(c.tcp);
    Gate& patient = *link;
    ASSERT_TRUE(patient.Ready());
    const QVariantList handles = patient.Handles(kHandles);
    ASSERT_EQ(handles.size(), kHandles);
    std::unique_ptr<QSignalSpy> deliveries;
    if (c.async) {
      patient.Call("Advise");
      deliveries = std::make_unique<QSignalSpy>(patient.Replica.get(),
                                                SIGNAL(OnReadComplete(quint32, qint32, QVariantList, QVariantList)));
    }
    std::vector<QRemoteObjectPendingCall> calls;
    send(patient, handles, calls, kPatientCalls);
    QElapsedTimer took;
    took.start();
    const bool answered = mav::test::WaitFor(
        [&] {
          sample();
          const bool finished = std::all_of(calls.begin(), calls.end(), [](auto& call) { return call.isFinished(); });
          return (finished && (!deliveries || deliveries->size() >= kPatientCalls)) || patient.Gone();
        },
        mav::test::kEventWaitMs);
    EXPECT_TRUE(answered);
    qint64 values = 0;
    for (auto& call : calls) {
      const QVariantMap answer = call.returnValue().toMap();
      EXPECT_EQ(answer.value(QStringLiteral("result")).toInt(), 0);
      values += ValuesIn(answer.value(QStringLiteral("items")).toList());
    }
    if (deliveries) {
      EXPECT_EQ(deliveries->size(), kPatientCalls);
      for (const QList<QVariant>& delivery : *deliveries) values += ValuesIn(delivery.value(2).toList());
    }
    EXPECT_EQ(values, kValuesACall * kPatientCalls);
    const long peak = ResidentKb(pid, "VmHWM:");
    std::printf(
        "[ figures ] %d %s of %lld values sent at once on one connection that takes nothing: the daemon's "
        "memory %ld kB at rest, at most %ld kB (peak %ld -> %ld kB, +%ld kB); another user waited at most %lld ms "
        "then; a patient client's %d calls answered after %lld ms, %lld values\n",
        c.calls, c.what, kValuesACall, rest, most, peakBefore, peak, peak - rest, waitedMeanwhile, kPatientCalls,
        took.elapsed(), values);
    EXPECT_LT(peak - rest, kBoundKb);
    EXPECT_LT(waitedMeanwhile, kServedMs + alone);
    EXPECT_GT(probe->Answered, 0);
  }
  EXPECT_EQ(Stop(*daemon), 0);
}

// Many connections of one user, each sending one asynchronous read of 500 000 values at once, on the
// local socket or over TLS, and a few such reads under the smallest budget ("ClientMemory" 16, whose
// share one result alone passes): the results made wait for their deliveries past the user's share,
// and a delivery at a time drains them, so every read is delivered whole within the memory bound,
// and a new connection of the same user starts and reads meanwhile.
TEST_F(HdaGateBudgetTest, AsynchronousReadsOfOneUserAreAllDelivered) {
  ASSERT_NE(StartDaemon({}, true), nullptr);
  // The item named this often: one read answers 500 000 values, the default most.
  constexpr int kNames = 20;
  constexpr qint64 kValuesARead = qint64(kSeconds) * kNames;
  const QVariant plainFrom(kTicksAtDay), plainTo(kTicksAtDay + quint64(kSeconds) * kTicksASecond);
  const QVariant from = Wrapped(plainFrom), to = Wrapped(plainTo);
  const struct {
    const char* what;
    bool tcp;
    int connections;
    int clientMemory;
  } cases[] = {{"local socket", false, 12, 0},
               {"TLS", true, 12, 0},
               {"local socket, ClientMemory 16", false, 4, 16},
               {"TLS, ClientMemory 16", true, 4, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(StopLast());
    QProcess* daemon = Launch({{"ClientMemory", c.clientMemory}});
    ASSERT_NE(daemon, nullptr);
    const qint64 pid = daemon->processId();
    std::vector<std::unique_ptr<FrameClient>> clients;
    std::vector<QVariantList> handles;
    const QStringList ids(kNames, kItem);
    for (int i = 0; i < c.connections; ++i) {
      clients.push_back(ConnectFrames(c.tcp));
      handles.push_back(OpenWithHandles(*clients.back(), true, ids));
      ASSERT_EQ(handles.back().size(), kNames);
    }
    ResetPeak(pid);
    const long rest = ResidentKb(pid);
    QElapsedTimer took;
    took.start();
    for (size_t i = 0; i < clients.size(); ++i)
      clients[i]->Call("AsyncReadRaw", {quint32(i + 1), from, to, quint32(0), false, handles[i]});
    const auto delivered = [&] {
      int count = 0;
      for (auto& client : clients) {
        client->Read();
        count += client->SignalsOf("OnReadComplete").empty() ? 0 : 1;
      }
      return count;
    };
    // A new connection of the same user meanwhile: it starts and its read is answered.
    const std::unique_ptr<Gate> fresh = Connect(c.tcp);
    const bool freshReady = fresh->Ready();
    qint64 freshValues = -1;
    if (freshReady) {
      const QVariantList one = fresh->Handles(1);
      QRemoteObjectPendingCall read =
          fresh->Call("ReadRaw", Q_ARG(QVariant, plainFrom), Q_ARG(QVariant, QVariant(kTicksAtDay + 9 * kTicksASecond)),
                      Q_ARG(quint32, 0), Q_ARG(bool, false), Q_ARG(QVariantList, one));
      if (mav::test::WaitFor([&] { return delivered(), read.isFinished(); }, mav::test::kEventWaitMs))
        freshValues = ValuesIn(read.returnValue().toMap().value(QStringLiteral("items")).toList());
    }
    const bool all = mav::test::WaitFor([&] { return delivered() == c.connections; }, mav::test::kEventWaitMs);
    const qint64 ms = took.elapsed();
    const long peak = ResidentKb(pid, "VmHWM:");
    const int count = delivered();
    std::printf(
        "[ figures ] %s: %d connections of one user, one asynchronous read of %lld values each at once: %d of %d "
        "delivered after %lld ms; the daemon's memory %ld kB at rest, peak %ld kB (+%ld kB); a new connection "
        "of the user %s, its read %lld values\n",
        c.what, c.connections, kValuesARead, count, c.connections, ms, rest, peak, peak - rest,
        freshReady ? "started" : "did not start", freshValues);
    EXPECT_TRUE(all);
    EXPECT_TRUE(freshReady);
    EXPECT_EQ(freshValues, 10);
    // Every delivery whole.
    for (size_t i = 0; i < clients.size(); ++i) {
      const std::vector<QByteArray> results = clients[i]->SignalsOf("OnReadComplete");
      if (results.empty()) continue;
      const QVariantList arguments = FrameClient::SignalArguments(results.front());
      ASSERT_EQ(arguments.size(), 4) << i;
      EXPECT_EQ(arguments[0].toUInt(), quint32(i + 1));
      EXPECT_EQ(arguments[1].toInt(), 0) << i;
      EXPECT_EQ(ValuesIn(arguments[2].toList()), kValuesARead) << i;
    }
    EXPECT_LT(peak - rest, kBoundKb);
    clients.clear();
  }
  EXPECT_EQ(Stop(*running.back()), 0);
}

// Holders of the key that take their answers at 1 KiB a second over TLS, each with raw reads of
// 500 000 values waiting for it: another user is served within a second throughout, and once their
// connections end the daemon's memory comes back near its rest.
TEST_F(HdaGateBudgetTest, SlowReadersKeepNeitherAnotherUserNorMemory) {
  QProcess* daemon = StartDaemon({}, true);
  ASSERT_NE(daemon, nullptr);
  const qint64 pid = daemon->processId();
  constexpr int kReaders = 24;
  constexpr int kReads = 2;
  // The item named this often: a read answers 500 000 values, the default most.
  constexpr int kNames = 20;
  constexpr qint64 kBytesASecond = 1024;
  const QVariant plainFrom(kTicksAtDay), plainTo(kTicksAtDay + quint64(kSeconds) * kTicksASecond);
  const QVariant from = Wrapped(plainFrom), to = Wrapped(plainTo);
  const long rest = ResidentKb(pid);
  std::unique_ptr<Probe> probe;
  qint64 alone = 0;
  {
    std::vector<std::unique_ptr<FrameClient>> readers;
    std::vector<QVariantList> handles;
    // Connected first: a TLS handshake here holds this thread, and the other user's calls with it.
    for (int i = 0; i < kReaders; ++i) {
      readers.push_back(ConnectFrames(true));
      FrameClient& reader = *readers.back();
      handles.push_back(OpenWithHandles(reader, false, QStringList(kNames, kItem)));
      ASSERT_EQ(handles.back().size(), kNames);
      // From now on it takes what comes at its pace only.
      qobject_cast<QAbstractSocket*>(reader.Device())->setReadBufferSize(kBytesASecond);
    }
    alone = ProbeAloneMs(false);
    probe = StartProbe(false);
    ASSERT_TRUE(probe->Ready());
    for (int i = 0; i < kReaders; ++i)
      for (int r = 0; r < kReads; ++r)
        readers[size_t(i)]->Call("ReadRaw", {from, to, quint32(0), false, handles[size_t(i)]});
    QElapsedTimer slow;
    slow.start();
    qint64 taken = 0, seconds = 0;
    // 15 s at 1 KiB a second each, the other user calling all the while.
    mav::test::WaitFor(
        [&] {
          if (slow.elapsed() / 1000 >= seconds) {
            ++seconds;
            for (auto& reader : readers) taken += reader->Device()->read(kBytesASecond).size();
          }
          return false;
        },
        15000);
    std::printf(
        "[ figures ] %d holders of the key taking their answers at %lld B/s: %lld bytes taken; another user "
        "waited at most %lld ms\n",
        kReaders, kBytesASecond, taken, probe->LongestMs());
  }
  const qint64 waited = probe->LongestMs();
  EXPECT_LT(waited, kServedMs + alone);
  EXPECT_GT(probe->Answered, 0);
  // Their connections ended: what they held goes back to the system.
  long now = 0;
  const bool back =
      mav::test::WaitFor([&] { return (now = ResidentKb(pid)) - rest < kBoundKb / 10; }, mav::test::kEventWaitMs);
  std::printf("[ figures ] the daemon's memory %ld kB at rest, %ld kB (+%ld kB) once the slow readers left\n", rest,
              now, now - rest);
  EXPECT_TRUE(back);
  EXPECT_EQ(Stop(*daemon), 0);
}

// Large legal frames on many connections of one user: the largest look-ups (65 536 ids of the
// longest length, about 20 MB a frame) or browse paths of 10 million separators (20 MB). The daemon
// takes them in turns within the user's share: its memory stays bounded, every call is answered in
// full, and another user is served within a second throughout.
TEST_F(HdaGateBudgetTest, LargeFramesOnManyConnectionsTakeTurns) {
  QProcess* daemon = StartDaemon({}, false);
  ASSERT_NE(daemon, nullptr);
  const qint64 pid = daemon->processId();
  QStringList ids;
  QVariantList clients;
  for (qint64 i = 0; i < nsApp::kMaxCallItems; ++i) {
    ids.append(QStringLiteral("C 2147483647 quart\\%1").arg(i, int(nsApp::kMaxItemIdChars) - 19, 10, QChar(u'Ж')));
    clients.append(quint32(i + 1));
  }
  const QString path = QStringLiteral("A 1 sec") + QString(10000000, u'\\');
  const struct {
    const char* what;
    bool browse;
    int connections;
  } cases[] = {{"look-ups of 65 536 ids", false, 16}, {"browse paths of 10 million separators", true, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const qint64 alone = ProbeAloneMs();
    auto probe = StartProbe();
    ASSERT_TRUE(probe->Ready());
    ResetPeak(pid);
    const long rest = ResidentKb(pid);
    std::vector<std::unique_ptr<Gate>> gates;
    std::vector<QRemoteObjectPendingCall> calls;
    for (int i = 0; i < c.connections; ++i) {
      gates.push_back(std::make_unique<Gate>(socket));
      ASSERT_TRUE(gates.back()->Ready());
    }
    for (auto& gate : gates)
      calls.push_back(c.browse ? gate->Call("ChangeBrowsePosition", Q_ARG(int, 3), Q_ARG(QString, path))
                               : gate->Call("GetItemHandles", Q_ARG(QStringList, ids), Q_ARG(QVariantList, clients)));
    QElapsedTimer took;
    took.start();
    const bool answered = mav::test::WaitFor(
        [&] {
          return std::all_of(calls.begin(), calls.end(), [](auto& call) { return call.isFinished(); }) ||
                 std::any_of(gates.begin(), gates.end(), [](auto& gate) { return gate->Gone(); });
        },
        2 * mav::test::kEventWaitMs);
    const qint64 ms = took.elapsed();
    const long peak = ResidentKb(pid, "VmHWM:");
    std::printf(
        "[ figures ] %d connections of one user, one of %s each: answered after %lld ms; the daemon's memory %ld kB "
        "at rest, peak %ld kB (+%ld kB); another user waited at most %lld ms\n",
        c.connections, c.what, ms, rest, peak, peak - rest, probe->LongestMs());
    EXPECT_TRUE(answered);
    for (auto& call : calls) {
      ASSERT_TRUE(call.isFinished());
      const QVariantMap answer = call.returnValue().toMap();
      if (c.browse)
        EXPECT_EQ(answer.value(QStringLiteral("result")).toInt(), int(mav::com::E_FAIL));
      else
        EXPECT_EQ(answer.value(QStringLiteral("errors")).toList().size(), nsApp::kMaxCallItems);
    }
    EXPECT_LT(peak - rest, kBoundKb);
    EXPECT_LT(probe->LongestMs(), kServedMs + alone);
    EXPECT_GT(probe->Answered, 0);
  }
  EXPECT_EQ(Stop(*daemon), 0);
}

// Attribute reads of 65 536 ids (a small frame, a large answer, some 90 MB while it is made) on
// many connections of one user at once, on the local socket or over TLS, answered by the call or
// delivered by a signal: each is charged what its answer takes before it is made, so they take turns
// within the user's share instead of all being made at once, and nothing of a delivered answer stays;
// every answer comes in full and another user is served within a second throughout.
TEST_F(HdaGateBudgetTest, AttributeReadsAreChargedBeforeTheyRun) {
  ASSERT_NE(StartDaemon({}, false), nullptr);
  constexpr int kConnections = 16;
  const int ids = int(nsApp::kMaxCallItems);
  // "Data Type" and "Eng Units" in turn.
  QVariantList attributes;
  for (int i = 0; i < ids; ++i) attributes.append(quint32(i % 2 == 0 ? 1 : 3));
  const QVariant day = Wrapped(kTicksAtDay);
  const struct {
    const char* what;
    bool tcp;
    bool async;
  } cases[] = {{"attribute reads", false, false},
               {"attribute reads over TLS", true, false},
               {"asynchronous attribute reads", false, true},
               {"asynchronous attribute reads over TLS", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A daemon of its own: memory given back stays with the process, and would serve the next flood.
    ASSERT_TRUE(StopLast());
    QProcess* daemon = Launch({});
    ASSERT_NE(daemon, nullptr);
    const qint64 pid = daemon->processId();
    const qint64 alone = ProbeAloneMs(!c.tcp);
    auto probe = StartProbe(!c.tcp);
    ASSERT_TRUE(probe->Ready());
    std::vector<std::unique_ptr<FrameClient>> clients;
    std::vector<quint32> handles;
    for (int i = 0; i < kConnections; ++i) {
      clients.push_back(ConnectFrames(c.tcp));
      const QVariantList handle = OpenWithHandles(*clients.back(), c.async, {kItem});
      ASSERT_EQ(handle.size(), 1);
      handles.push_back(handle.front().toUInt());
    }
    ResetPeak(pid);
    const long rest = ResidentKb(pid);
    std::vector<int> serials;
    for (size_t i = 0; i < clients.size(); ++i)
      serials.push_back(c.async
                            ? clients[i]->Call("AsyncReadAttribute", {quint32(i + 1), day, day, handles[i], attributes})
                            : clients[i]->Call("ReadAttribute", {day, day, handles[i], attributes}));
    // The answer of each: the call's, or the signal that delivers it.
    const auto answer = [&](size_t i) -> QByteArray {
      if (!c.async) return clients[i]->Answers.count(serials[i]) ? clients[i]->Answers[serials[i]] : QByteArray();
      const std::vector<QByteArray> delivered = clients[i]->SignalsOf("OnReadAttributeComplete");
      return delivered.empty() ? QByteArray() : delivered.front();
    };
    QElapsedTimer took;
    took.start();
    // Past its share the user's answers are made one after another, some 15 s of one thread's work
    // in all, which a machine busy with other tests stretches several times.
    const bool answered = mav::test::WaitFor(
        [&] {
          bool all = true;
          for (size_t i = 0; i < clients.size(); ++i) {
            clients[i]->Read();
            all = all && !answer(i).isEmpty();
          }
          return all;
        },
        3 * mav::test::kEventWaitMs);
    const qint64 ms = took.elapsed();
    const long peak = ResidentKb(pid, "VmHWM:");
    // Before the answers are decoded here, which takes this thread a while.
    const qint64 waited = probe->LongestMs();
    // After the deliveries: what the daemon keeps of them once it is quiet.
    long after = 0;
    mav::test::WaitFor([&] { return (after = ResidentKb(pid)) - rest < kBoundKb / 3; }, mav::test::kEventWaitMs);
    std::printf(
        "[ figures ] %d connections of one user, one of %s of %d ids each: answered after %lld ms; the daemon's "
        "memory %ld kB at rest, peak %ld kB (+%ld kB), %ld kB (+%ld kB) after; another user waited at most %lld ms\n",
        kConnections, c.what, ids, ms, rest, peak, peak - rest, after, after - rest, waited);
    EXPECT_TRUE(answered);
    // Every answer whole: the same bytes as the first, whose values are all there.
    QByteArray first;
    for (size_t i = 0; i < clients.size() && answered; ++i) {
      const QByteArray packet = answer(i);
      if (first.isEmpty()) {
        first = packet;
        if (c.async) {
          const QVariantList arguments = FrameClient::SignalArguments(packet);
          ASSERT_EQ(arguments.size(), 5);
          EXPECT_EQ(arguments[1].toInt(), 0);
          EXPECT_EQ(arguments[3].toList().size(), ids);
        } else {
          const QVariantMap value = FrameClient::AnswerValue(packet);
          EXPECT_EQ(value.value(QStringLiteral("result")).toInt(), 0);
          EXPECT_EQ(value.value(QStringLiteral("values")).toList().size(), ids);
        }
      }
      EXPECT_EQ(packet.size(), first.size()) << i;
    }
    EXPECT_LT(peak - rest, kBoundKb);
    // Nothing of the answers stays once they are taken: not the host's copy of the latest signal's
    // values, nor the TLS layer's buffer of the largest answer, nor the freed memory, which goes back
    // to the system once the daemon is quiet.
    EXPECT_LT(after - rest, kBoundKb / 3);
    // Each such answer keeps a thread of the daemon busy a second or more while it is made; at
    // once, all of them kept the other user waiting some 7 s. Large work goes a few at once, and
    // attribute reads make their values without the address space's lock: within a second on a
    // quiet machine (some 0.1 s); one busy with a full test run beside it stretched the
    // synchronous reads over TLS to some 1.1 s, so twice that holds there.
    EXPECT_LT(waited, 2 * kServedMs + alone);
    EXPECT_GT(probe->Answered, 0);
    clients.clear();
    probe.reset();
    EXPECT_EQ(Stop(*daemon), 0);
  }
}

// "Eng Units" read 65 536 times on each of 64 connections of one user at once, synchronously and
// asynchronously, of an item whose units are the longest a storage holds (63 characters), by clients
// slow to take their answers: each read is charged by what its answer takes with such texts and runs
// only while its answer (or its delivery) fits in the share beside what is being made, so the daemon
// holds no more than the user's share and the one answer that keeps the user going for what it makes,
// and besides each client's one answer it has not taken (and 4 MiB); every answer comes in full.
TEST_F(HdaGateBudgetTest, AttributeReadsOfTheLongestTextsKeepTheShare) {
  ASSERT_NE(StartDaemon({}, false), nullptr);
  const QStringList item = AddLongestUnitsItem();
  ASSERT_FALSE(item.isEmpty());
  const QString& longest = kLongestUnits;
  constexpr int kConnections = 64;
  const int ids = int(nsApp::kMaxCallItems);
  // The default share (25 % of 512 MiB) and the charge of one answer, for what is made.
  const long madeKb =
      long(((int64_t(128) << 20) + ids * (nsApp::kAnswerBytesPerElement + nsApp::AnswerBytesOfAttribute(63))) >> 10);
  const QVariantList units = Attributes(3, ids);
  const QVariant day = Wrapped(kTicksAtDay);
  for (const bool async : {false, true}) {
    SCOPED_TRACE(async ? "asynchronous" : "synchronous");
    // A daemon of its own that serves the item, with a place for every connection. This process
    // takes 64 answers of 20 MB one after another, which a loaded machine stretches past the
    // default idle bound: its connections are not the slow takers that bound ends.
    ASSERT_TRUE(StopLast());
    QProcess* daemon = Launch({{"MaxClients", kConnections + 8}, {"IdleTimeout", 600}});
    ASSERT_NE(daemon, nullptr);
    const qint64 pid = daemon->processId();
    std::vector<std::unique_ptr<FrameClient>> clients;
    std::vector<quint32> handles;
    for (int i = 0; i < kConnections; ++i) {
      clients.push_back(ConnectFrames(false));
      const QVariantList handle = OpenWithHandles(*clients.back(), async, item);
      ASSERT_EQ(handle.size(), 1);
      handles.push_back(handle.front().toUInt());
    }
    // Clients slow to take their answers, as on a loaded machine: their sockets read nothing ahead.
    const auto readAhead = [&](qint64 Bytes) {
      for (const auto& client : clients) qobject_cast<QLocalSocket*>(client->Device())->setReadBufferSize(Bytes);
    };
    readAhead(64 << 10);
    ResetPeak(pid);
    const long rest = ResidentKb(pid);
    std::vector<int> serials;
    for (size_t i = 0; i < clients.size(); ++i)
      serials.push_back(async ? clients[i]->Call("AsyncReadAttribute", {quint32(i + 1), day, day, handles[i], units})
                              : clients[i]->Call("ReadAttribute", {day, day, handles[i], units}));
    QElapsedTimer took;
    took.start();
    // Nothing is taken until the daemon has made all it makes without them.
    WaitUntilQuiet(pid, 20000);
    readAhead(0);
    // Then each answer's size as it comes, taken at once; the first kept whole.
    QByteArray first;
    std::vector<qint64> sizes(clients.size(), -1);
    const auto taken = [&] { return std::count_if(sizes.begin(), sizes.end(), [](qint64 size) { return size >= 0; }); };
    // Past the share the answers are made one after another, which a loaded machine stretches: they
    // are waited for while they keep coming, each within the events' bound.
    bool answered = false;
    for (auto before = taken() - 1; !answered && taken() > before;) {
      before = taken();
      answered = mav::test::WaitFor(
          [&] {
            bool all = true;
            for (size_t i = 0; i < clients.size(); ++i) {
              if (sizes[i] >= 0) continue;
              FrameClient& client = *clients[i];
              client.Read();
              QByteArray packet;
              if (async) {
                const std::vector<QByteArray> delivered = client.SignalsOf("OnReadAttributeComplete");
                if (!delivered.empty()) packet = delivered.front();
                client.Signals.clear();
              } else if (auto answer = client.Answers.find(serials[i]); answer != client.Answers.end()) {
                packet = answer->second;
                client.Answers.erase(answer);
              }
              if (packet.isEmpty()) {
                all = false;
                continue;
              }
              sizes[i] = packet.size();
              if (first.isEmpty()) first = packet;
            }
            return all;
          },
          mav::test::kEventWaitMs);
    }
    const qint64 ms = took.elapsed();
    const long peak = ResidentKb(pid, "VmHWM:");
    // What is owed besides: each client's one answer not taken, and the 4 MiB past which its calls wait.
    const long boundKb = madeKb + kConnections * long((first.size() + (4 << 20)) >> 10);
    std::printf(
        "[ figures ] %d connections of one user, one %s read of %d \"Eng Units\" of 63 characters each: answered "
        "after %lld ms; the daemon's memory %ld kB at rest, peak %ld kB (+%ld kB) against %ld kB, an answer %lld "
        "bytes\n",
        kConnections, async ? "asynchronous" : "synchronous", ids, ms, rest, peak, peak - rest, boundKb,
        qlonglong(first.size()));
    EXPECT_TRUE(answered) << LogText().toStdString();
    ASSERT_FALSE(first.isEmpty());
    const QVariantList values = async ? FrameClient::SignalArguments(first).value(3).toList()
                                      : FrameClient::AnswerValue(first).value(QStringLiteral("values")).toList();
    ASSERT_EQ(values.size(), ids);
    for (const QVariant& value : {values.front(), values.back()})
      EXPECT_EQ(value.toMap().value(QStringLiteral("values")).toList().value(0).toString(), longest);
    for (size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], first.size()) << i;
    EXPECT_LT(peak - rest, boundKb);
    clients.clear();
  }
  EXPECT_EQ(Stop(*running.back()), 0);
}

// The holders of the key are one user, whatever their addresses: eight of them on eight loopback
// addresses, calling every second, hold every place ("MaxClients" 8, "UserShare" 25 %: 2 places),
// and a local user holding none is served each time it comes, taking the place of one of them.
TEST_F(HdaGateBudgetTest, HoldersOfTheKeyOnManyAddressesAreOneUser) {
  constexpr int kCap = 8;
  QProcess* daemon = StartDaemon({{"MaxClients", kCap}, {"UserShare", 25}}, false);
  ASSERT_NE(daemon, nullptr);
  // The daemon's first client counts until its connection is gone: a holder of the key past its
  // share is refused until then, and comes again.
  std::vector<std::unique_ptr<Gate>> keyed;
  for (int i = 0; i < kCap; ++i) {
    const QHostAddress from(QStringLiteral("127.0.0.%1").arg(i + 2));
    ASSERT_TRUE(mav::test::WaitFor(
        [&] {
          auto gate = std::make_unique<Gate>(port, from);
          if (!gate->Ready()) return false;
          keyed.push_back(std::move(gate));
          return true;
        },
        mav::test::kEventWaitMs))
        << i;
  }
  // Each calls every second.
  QTimer calling;
  QObject::connect(&calling, &QTimer::timeout, [&] {
    for (auto& gate : keyed)
      if (!gate->Gone()) gate->Call("GetHistorianStatus");
  });
  calling.start(1000);
  int served = 0;
  constexpr int kTries = 3;
  for (int i = 0; i < kTries; ++i) served += ClientServed(socket) ? 1 : 0;
  calling.stop();
  std::printf(
      "[ figures ] %d holders of the key on %d addresses at the cap of %d: a local user served %d of %d "
      "times\n",
      kCap, kCap, kCap, served, kTries);
  EXPECT_EQ(served, kTries);
  EXPECT_EQ(Stop(*daemon), 0);
  EXPECT_TRUE(
      LogText().contains(QStringLiteral("Клиент отключён: место отдано другому пользователю; клиенты с ключом")))
      << LogText().toStdString();
}

// A client that takes an item again under the same client handle, reads it asynchronously and lets
// it go, ten times, on each transport: every read is answered by its result, none by a cancel the
// client never asked for.
TEST_F(HdaGateBudgetTest, AClientHandleUsedAgainKeepsItsReads) {
  QProcess* daemon = StartDaemon({}, true);
  ASSERT_NE(daemon, nullptr);
  const QVariant from(kTicksAtDay), to(kTicksAtDay + 9 * kTicksASecond);
  const auto take = [](Gate& gate) -> quint32 {
    QRemoteObjectPendingCall call = gate.Call("GetItemHandles", Q_ARG(QStringList, QStringList{kItem}),
                                              Q_ARG(QVariantList, QVariantList{quint32(1)}));
    if (!mav::test::WaitFor([&] { return call.isFinished(); }, mav::test::kEventWaitMs)) return 0;
    return call.returnValue().toMap().value(QStringLiteral("serverHandles")).toList().value(0).toUInt();
  };
  const auto release = [](Gate& gate, quint32 handle) {
    QRemoteObjectPendingCall call = gate.Call("ReleaseItemHandles", Q_ARG(QVariantList, QVariantList{handle}));
    return mav::test::WaitFor([&] { return call.isFinished(); }, mav::test::kEventWaitMs) &&
           call.returnValue().toMap().value(QStringLiteral("result")).toInt() == 0;
  };
  constexpr int kRounds = 10;
  for (const bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "TCP with the key" : "local socket");
    auto gate = tcp ? std::make_unique<Gate>(port, QHostAddress()) : std::make_unique<Gate>(socket);
    ASSERT_TRUE(gate->Ready());
    gate->Call("Advise");
    QSignalSpy results(gate->Replica.get(), SIGNAL(OnReadComplete(quint32, qint32, QVariantList, QVariantList)));
    QSignalSpy cancels(gate->Replica.get(), SIGNAL(OnCancelComplete(quint32)));
    for (int round = 0; round < kRounds; ++round) {
      const quint32 first = take(*gate);
      ASSERT_NE(first, 0u);
      ASSERT_TRUE(release(*gate, first));
      const quint32 again = take(*gate);
      ASSERT_NE(again, 0u);
      QRemoteObjectPendingCall call =
          gate->Call("AsyncReadRaw", Q_ARG(quint32, quint32(round + 1)), Q_ARG(QVariant, from), Q_ARG(QVariant, to),
                     Q_ARG(quint32, 0), Q_ARG(bool, false), Q_ARG(QVariantList, QVariantList{again}));
      ASSERT_TRUE(mav::test::WaitFor([&] { return call.isFinished(); }, mav::test::kEventWaitMs));
      ASSERT_EQ(call.returnValue().toMap().value(QStringLiteral("result")).toInt(), 0);
      ASSERT_TRUE(mav::test::WaitFor([&] { return results.size() + cancels.size() > round; }, mav::test::kEventWaitMs));
      ASSERT_TRUE(release(*gate, again));
    }
    std::printf("[ figures ] %s: %d reads through a client handle used again: %lld results, %lld cancels\n",
                tcp ? "TCP" : "local", kRounds, qlonglong(results.size()), qlonglong(cancels.size()));
    EXPECT_EQ(results.size(), kRounds);
    EXPECT_EQ(cancels.size(), 0);
    for (const QList<QVariant>& result : results) EXPECT_EQ(ValuesIn(result.value(2).toList()), 10);
  }
  EXPECT_EQ(Stop(*daemon), 0);
}

// Numbers that the registry tool writes (as text) are read as numbers, by the start and by every
// later client's; a value that is no number stops the start, named.
TEST_F(HdaGateBudgetTest, NumbersWrittenByTheRegistryToolAreNumbers) {
  const auto set = [](const char* Name, const char* Value) {
    QProcess tool;
    tool.start(QString::fromUtf8(MAV_REGISTRY_TOOL),
               {"set", QString::fromUtf8(kSettingsKey), QString::fromUtf8(Name), QString::fromUtf8(Value)});
    return tool.waitForFinished(mav::test::kEventWaitMs) && tool.exitCode() == 0;
  };
  for (const auto& [name, value] :
       {std::pair{"ClientMemory", "256"}, std::pair{"UserMemoryShare", "30"}, std::pair{"IdleTimeout", "60"},
        std::pair{"MaxClients", "16"}, std::pair{"UserShare", "50"}, std::pair{"MaxReturnValues", "100000"}})
    ASSERT_TRUE(set(name, value)) << name;
  QProcess* daemon = StartDaemon({}, false);
  ASSERT_NE(daemon, nullptr);
  for (const bool tcp : {false, true}) {
    auto gate = tcp ? std::make_unique<Gate>(port, QHostAddress()) : std::make_unique<Gate>(socket);
    ASSERT_TRUE(gate->Ready()) << tcp;
    EXPECT_EQ(gate->Handles(1).size(), 1) << tcp;
  }
  EXPECT_EQ(daemon->state(), QProcess::Running);
  EXPECT_EQ(Stop(*daemon), 0);

  ASSERT_TRUE(set("IdleTimeout", "soon"));
  QProcess refused;
  QProcessEnvironment env = daemon->processEnvironment();
  refused.setProcessEnvironment(env);
  refused.start(program, {"-s"});
  ASSERT_TRUE(refused.waitForFinished(mav::test::kEventWaitMs));
  EXPECT_EQ(refused.exitCode(), 1);
  const QString said = QString::fromUtf8(refused.readAllStandardError()) + LogText();
  EXPECT_TRUE(said.contains(QStringLiteral("Значение \"IdleTimeout\" в SOFTWARE\\MAV\\HdaGate не число: \"soon\"")))
      << said.toStdString();
}

}  // namespace
