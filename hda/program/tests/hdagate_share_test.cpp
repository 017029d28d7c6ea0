// The running daemon over a real storage with one user whose other connections hold much or take
// slowly: a live trend, connections that take none of their answers or take them at a crawl. The
// user's small reads on another connection are answered within seconds all the same, and a
// connection that does not take its answers within the idle bound is ended whatever its pace.
#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "budget_daemon.h"
#include "db/net_bound.h"
#include "tcp_forwarder.h"

using namespace mav::hda::test;

namespace {

class HdaGateShareTest : public BudgetDaemonTest {
protected:
  // A read of the item's first minute: 61 values.
  static QRemoteObjectPendingCall ReadMinute(Gate& Client, const QVariantList& Handle) {
    return Client.Call("ReadRaw", Q_ARG(QVariant, QVariant(kTicksAtDay)),
                       Q_ARG(QVariant, QVariant(kTicksAtDay + 60 * kTicksASecond)), Q_ARG(quint32, 0),
                       Q_ARG(bool, false), Q_ARG(QVariantList, Handle));
  }
  // Reads the minute and waits up to WaitMs: the milliseconds it took and the values it got (-1, -1
  // when it was not answered).
  static std::pair<qint64, qint64> TimedMinute(Gate& Client, const QVariantList& Handle, int WaitMs,
                                               const std::function<void()>& Tick = {}) {
    QElapsedTimer took;
    took.start();
    QRemoteObjectPendingCall read = ReadMinute(Client, Handle);
    if (!mav::test::WaitFor(
            [&] {
              if (Tick) Tick();
              return read.isFinished();
            },
            WaitMs))
      return {-1, -1};
    return {took.elapsed(), ValuesIn(read.returnValue().toMap().value(QStringLiteral("items")).toList())};
  }
};

// What a user's call may wait for what is being made for its other connections, beside what the
// same call takes on this machine at the time.
constexpr qint64 kFewSecondsMs = 5000;

// One connection of a user holds a live trend (an advise of every second whose deliveries it takes),
// and another program of the same user reads a minute of the item, on the local socket and over TLS
// (where all holders of the key are one user), under budgets whose share is below, near and above
// what the largest read may make: the read is answered within seconds, as before the trend began.
TEST_F(HdaGateShareTest, ATrendKeepsNoReadOfItsUserWaiting) {
  ASSERT_NE(StartDaemon({}, true), nullptr);
  for (const int budget : {64, 256, 1024}) {
    ASSERT_TRUE(StopLast());
    ASSERT_NE(Launch({{"ClientMemory", budget}}), nullptr);
    for (const bool tcp : {false, true}) {
      SCOPED_TRACE(QStringLiteral("ClientMemory %1, %2").arg(budget).arg(tcp ? "TLS" : "local").toStdString());
      const std::unique_ptr<Gate> reader = Connect(tcp);
      ASSERT_TRUE(reader->Ready());
      const QVariantList handle = reader->Handles(1);
      ASSERT_EQ(handle.size(), 1);
      const auto [control, controlValues] = TimedMinute(*reader, handle, mav::test::kEventWaitMs);
      ASSERT_EQ(controlValues, 61);

      const std::unique_ptr<Gate> viewer = Connect(tcp);
      ASSERT_TRUE(viewer->Ready());
      const QVariantList trended = viewer->Handles(1);
      ASSERT_EQ(trended.size(), 1);
      viewer->Call("Advise");
      QSignalSpy changes(viewer->Replica.get(), SIGNAL(OnDataChange(quint32, qint32, QVariantList, QVariantList)));
      viewer->Call("AdviseRaw", Q_ARG(quint32, 1u), Q_ARG(QVariant, QVariant(kTicksAtDay)),
                   Q_ARG(qint64, qint64(kTicksASecond)), Q_ARG(QVariantList, trended));
      ASSERT_TRUE(mav::test::WaitFor([&] { return !changes.isEmpty(); }, mav::test::kEventWaitMs));
      EXPECT_EQ(ValuesIn(changes.front().value(2).toList()), kSeconds);

      const auto [ms, values] = TimedMinute(*reader, handle, 30000);
      const qsizetype delivered = changes.size();
      std::printf(
          "[ figures ] ClientMemory %d, %s: a read of 61 values beside its user's trend answered after %lld ms (%lld "
          "values), before the trend %lld ms; the trend delivered %lld times\n",
          budget, tcp ? "TLS" : "local", ms, values, control, qlonglong(delivered));
      EXPECT_EQ(values, 61);
      EXPECT_GE(ms, 0);
      EXPECT_LT(ms, control + kFewSecondsMs);
      // The trend goes on.
      EXPECT_TRUE(mav::test::WaitFor([&] { return changes.size() > delivered; }, mav::test::kEventWaitMs));
    }
  }
  EXPECT_EQ(Stop(*running.back()), 0);
}

// Connections of one user that each asked a read of the most values and take none of it, or take
// it at 13 KB a second, under a budget whose share one such answer passes: the same user's reads of
// a minute on another connection are answered within seconds all the while, and each of those
// connections is ended once it has not taken its answer within the idle bound, however it crawls.
TEST_F(HdaGateShareTest, HungAndSlowTakersKeepNoSmallReadOfTheirUserWaiting) {
  constexpr int kIdleSeconds = 10;
  ASSERT_NE(StartDaemon({}, true), nullptr);
  const QVariant from(kTicksAtDay), to(kTicksAtDay + quint64(kSeconds) * kTicksASecond);
  const struct {
    const char* what;
    int takers;
    qint64 bytesASecond;
  } cases[] = {{"five that take nothing", 5, 0}, {"six that take 13 KB a second", 6, 13 * 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(StopLast());
    ASSERT_NE(Launch({{"ClientMemory", 16}, {"MaxReturnValues", int(kValuesACall)}, {"IdleTimeout", kIdleSeconds}}),
              nullptr);
    const std::unique_ptr<Gate> reader = Connect(false);
    ASSERT_TRUE(reader->Ready());
    const QVariantList handle = reader->Handles(1);
    ASSERT_EQ(handle.size(), 1);
    const auto [control, controlValues] = TimedMinute(*reader, handle, mav::test::kEventWaitMs);
    ASSERT_EQ(controlValues, 61);

    const int closings = LogText().count(kNotTaken);
    std::vector<std::unique_ptr<FrameClient>> takers;
    for (int i = 0; i < c.takers; ++i) {
      takers.push_back(ConnectFrames(false));
      const QVariantList handles = OpenWithHandles(*takers.back(), false, QStringList(kHandles, kItem));
      ASSERT_EQ(handles.size(), kHandles);
      // From now on it takes what comes at its pace only.
      qobject_cast<QLocalSocket*>(takers.back()->Device())->setReadBufferSize(std::max<qint64>(c.bytesASecond, 1));
      takers.back()->Call("ReadRaw", {from, to, quint32(0), false, handles});
    }
    QElapsedTimer since;
    since.start();
    qint64 second = 0, taken = 0;
    const auto crawl = [&] {
      if (c.bytesASecond == 0 || since.elapsed() / 1000 < second) return;
      ++second;
      for (auto& taker : takers) taken += taker->Device()->read(c.bytesASecond).size();
    };
    // The daemon says so as it ends each (a client that reads nothing does not see it).
    const auto ended = [&] { return LogText().count(kNotTaken) >= closings + c.takers; };
    // The user's reads of a minute, one after another, until the takers are gone and a little after.
    qint64 longest = 0, endedAfter = -1;
    int reads = 0, answered = 0;
    while (since.elapsed() < (kIdleSeconds + 20) * 1000) {
      const auto [ms, values] = TimedMinute(*reader, handle, (kIdleSeconds + 20) * 1000, crawl);
      ++reads;
      longest = std::max(longest, ms < 0 ? since.elapsed() : ms);
      if (values == 61) ++answered;
      if (ms < 0) break;
      if (endedAfter < 0 && ended()) endedAfter = since.elapsed();
      if (endedAfter >= 0 && since.elapsed() > endedAfter + 2000) break;
      mav::test::WaitFor(
          [&] {
            crawl();
            return false;
          },
          200);
    }
    std::printf(
        "[ figures ] %d connections of one user with answers of %lld values, %s: the user's %d reads of a minute "
        "(%d answered) waited at most %lld ms, before them %lld ms; the connections ended after %lld ms (idle bound "
        "%d s), %lld bytes taken\n",
        c.takers, kValuesACall, c.what, reads, answered, longest, control, endedAfter, kIdleSeconds, taken);
    EXPECT_EQ(answered, reads);
    EXPECT_LT(longest, control + kFewSecondsMs);
    EXPECT_GE(endedAfter, 0);
    EXPECT_LT(endedAfter, (kIdleSeconds + 5) * 1000);
  }
  EXPECT_EQ(Stop(*running.back()), 0);
}

// Connections of one user that each asked an asynchronous read of the most values and take nothing:
// each holds its one answer, not more, and nothing else of the user waits for them: the same user's
// asynchronous reads of a minute on another connection are delivered within seconds all the while.
// The daemon's memory stays within the bound its README gives a user (its share and one answer for
// what is being made, and each connection's one answer beside 4 MiB for what it has not taken), and
// comes back once the idle bound has ended them.
TEST_F(HdaGateShareTest, HungAsynchronousReadersHoldTheirAnswersAndNoOtherRead) {
  constexpr int kIdleSeconds = 10;
  constexpr int kHung = 8;
  // The item named this often: a read answers 500 000 values, the default most.
  constexpr int kNames = 20;
  constexpr qint64 kValues = qint64(kSeconds) * kNames;
  // The share by default, what a read of them takes while it is answered, and on the wire.
  constexpr long kBound =
      long(((int64_t(128) << 20) + kValues * 180 + kHung * (kValues * 27 + (int64_t(4) << 20))) >> 10);
  QProcess* daemon = StartDaemon({{"IdleTimeout", kIdleSeconds}}, true);
  ASSERT_NE(daemon, nullptr);
  const qint64 pid = daemon->processId();
  const QVariant plainFrom(kTicksAtDay), plainTo(kTicksAtDay + quint64(kSeconds) * kTicksASecond);
  const QVariant from = Wrapped(plainFrom), to = Wrapped(plainTo);
  const QVariant minute(kTicksAtDay + 60 * kTicksASecond);

  const std::unique_ptr<Gate> reader = Connect(false);
  ASSERT_TRUE(reader->Ready());
  const QVariantList handle = reader->Handles(1);
  ASSERT_EQ(handle.size(), 1);
  reader->Call("Advise");
  QSignalSpy results(reader->Replica.get(), SIGNAL(OnReadComplete(quint32, qint32, QVariantList, QVariantList)));
  // An asynchronous read of the minute: the milliseconds until its result came, -1 when it did not.
  quint32 transaction = 0;
  const auto readMinute = [&](int WaitMs) -> qint64 {
    QElapsedTimer took;
    took.start();
    const qsizetype before = results.size();
    reader->Call("AsyncReadRaw", Q_ARG(quint32, ++transaction), Q_ARG(QVariant, plainFrom), Q_ARG(QVariant, minute),
                 Q_ARG(quint32, 0), Q_ARG(bool, false), Q_ARG(QVariantList, handle));
    if (!mav::test::WaitFor([&] { return results.size() > before; }, WaitMs)) return -1;
    return ValuesIn(results.back().value(2).toList()) == 61 ? took.elapsed() : -1;
  };
  const qint64 control = readMinute(mav::test::kEventWaitMs);
  ASSERT_GE(control, 0);

  std::vector<std::unique_ptr<FrameClient>> hung;
  std::vector<QVariantList> handles;
  for (int i = 0; i < kHung; ++i) {
    hung.push_back(ConnectFrames(false));
    handles.push_back(OpenWithHandles(*hung.back(), true, QStringList(kNames, kItem)));
    ASSERT_EQ(handles.back().size(), kNames);
    qobject_cast<QLocalSocket*>(hung.back()->Device())->setReadBufferSize(1);
  }
  ResetPeak(pid);
  const long rest = ResidentKb(pid);
  const int closings = LogText().count(kNotTaken);
  for (size_t i = 0; i < hung.size(); ++i)
    hung[i]->Call("AsyncReadRaw", {quint32(i + 1), from, to, quint32(0), false, handles[i]});
  QElapsedTimer since;
  since.start();
  qint64 longest = 0, endedAfter = -1;
  int reads = 0, delivered = 0;
  while (endedAfter < 0 && since.elapsed() < (kIdleSeconds + 20) * 1000) {
    const qint64 ms = readMinute((kIdleSeconds + 20) * 1000);
    ++reads;
    if (ms >= 0) ++delivered;
    longest = std::max(longest, ms < 0 ? since.elapsed() : ms);
    if (LogText().count(kNotTaken) >= closings + kHung) endedAfter = since.elapsed();
    mav::test::WaitFor([] { return false; }, 200);
  }
  const long peak = ResidentKb(pid, "VmHWM:");
  // Once they are gone, what they held goes back to the system.
  long now = 0;
  const bool back =
      mav::test::WaitFor([&] { return (now = ResidentKb(pid)) - rest < kBoundKb / 10; }, mav::test::kEventWaitMs);
  std::printf(
      "[ figures ] %d connections of one user, one asynchronous read of %lld values each, taking nothing: the "
      "user's %d asynchronous reads of a minute (%d delivered) waited at most %lld ms, before them %lld ms; the "
      "daemon's memory %ld kB at rest, peak %ld kB (+%ld kB) against %ld kB, %ld kB (+%ld kB) once the connections "
      "ended after %lld ms\n",
      kHung, kValues, reads, delivered, longest, control, rest, peak, peak - rest, kBound, now, now - rest, endedAfter);
  EXPECT_EQ(delivered, reads);
  EXPECT_LT(longest, control + kFewSecondsMs);
  EXPECT_LT(peak - rest, kBound);
  EXPECT_GE(endedAfter, 0);
  EXPECT_TRUE(back);
  EXPECT_EQ(Stop(*daemon), 0);
}

// Sixteen other local users at once, each reading "Eng Units" of an item whose units are the longest a
// storage holds (63 characters) 16 384 times, synchronously or asynchronously, while a holder of the
// key looks an item up and reads, a call every 200 ms: each of its calls is answered within a second
// (beside what such a call waits on this machine at the time), and every reader gets its answer.
TEST_F(HdaGateShareTest, AttributeReadersKeepNoOtherUserWaiting) {
  if (::geteuid() != 0) GTEST_SKIP() << "other local users need root";
  ASSERT_NE(StartDaemon({}, false), nullptr);
  const QStringList item = AddLongestUnitsItem();
  ASSERT_FALSE(item.isEmpty());
  constexpr int kReaders = 16;
  constexpr int kAttributes = 65536;
  const QVariantList units = Attributes(3, kAttributes);
  const QVariant day = Wrapped(kTicksAtDay);
  for (const bool async : {false, true}) {
    SCOPED_TRACE(async ? "asynchronous" : "synchronous");
    ASSERT_TRUE(StopLast());
    QProcess* daemon = Launch({});
    ASSERT_NE(daemon, nullptr);
    const qint64 pid = daemon->processId();
    std::vector<std::unique_ptr<FrameClient>> readers;
    std::vector<quint32> handles;
    for (int i = 0; i < kReaders; ++i) {
      readers.push_back(ConnectFramesAs(uid_t(61000 + i)));
      const QVariantList handle = OpenWithHandles(*readers.back(), async, item);
      ASSERT_EQ(handle.size(), 1) << i;
      handles.push_back(handle.front().toUInt());
    }
    // The other user alone first: what its calls wait on this machine now.
    const qint64 alone = ProbeAloneMs();
    auto probe = StartProbe();
    ASSERT_TRUE(probe->Ready());
    // The readers take nothing until the daemon has made all it makes: decoding their answers here
    // would keep this thread from the other user's.
    const auto readAhead = [&](qint64 Bytes) {
      for (const auto& reader : readers) qobject_cast<QLocalSocket*>(reader->Device())->setReadBufferSize(Bytes);
    };
    readAhead(64 << 10);
    std::vector<int> serials;
    for (size_t i = 0; i < readers.size(); ++i)
      serials.push_back(async ? readers[i]->Call("AsyncReadAttribute", {quint32(i + 1), day, day, handles[i], units})
                              : readers[i]->Call("ReadAttribute", {day, day, handles[i], units}));
    QElapsedTimer took;
    took.start();
    WaitUntilQuiet(pid, mav::test::kEventWaitMs);
    const qint64 ms = took.elapsed();
    const qint64 waited = probe->LongestMs();
    readAhead(0);
    std::vector<bool> got(readers.size(), false);
    const bool answered = mav::test::WaitFor(
        [&] {
          for (size_t i = 0; i < readers.size(); ++i) {
            if (got[i]) continue;
            readers[i]->Read();
            got[i] = async ? !readers[i]->SignalsOf("OnReadAttributeComplete").empty()
                           : readers[i]->Answers.count(serials[i]) > 0;
            if (got[i]) {
              readers[i]->Answers.clear();
              readers[i]->Signals.clear();
            }
          }
          return std::all_of(got.begin(), got.end(), [](bool g) { return g; });
        },
        3 * mav::test::kEventWaitMs);
    std::printf(
        "[ figures ] %d other users, one %s read of %d \"Eng Units\" of 63 characters each at once: made within "
        "%lld ms; a holder of the key waited at most %lld ms meanwhile, %lld ms alone before\n",
        kReaders, async ? "asynchronous" : "synchronous", kAttributes, ms, waited, alone);
    EXPECT_TRUE(answered);
    EXPECT_LT(waited, kServedMs + alone);
    EXPECT_GT(probe->Answered, 0);
  }
  EXPECT_EQ(Stop(*running.back()), 0);
}

// New connections one after another, each the command-line client in a process of its own, while the
// test goes on: how long the longest took to be served, and whether every one was.
class Newcomers {
public:
  explicit Newcomers(const QString& Socket) : socket_(Socket) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Next(); });
  }
  ~Newcomers() { Stop(); }
  void Start() { timer_.start(100); }
  //! Starts no more; the one under way is waited for (and counted), else ended as not served.
  void Stop() {
    timer_.stop();
    if (client_.state() != QProcess::NotRunning &&
        !mav::test::WaitFor([&] { return client_.state() == QProcess::NotRunning; }, mav::test::kEventWaitMs)) {
      client_.kill();
      client_.waitForFinished();
    }
    Count();
  }
  //! The longest any took, one still coming counted until now; -1 when one was not served.
  qint64 LongestMs() const {
    if (failed_ > 0) return -1;
    return std::max(longest_, client_.state() != QProcess::NotRunning ? took_.elapsed() : 0);
  }
  int Served() const { return served_; }

private:
  void Next() {
    if (client_.state() != QProcess::NotRunning) return;
    Count();
    took_.start();
    client_.start(QString::fromUtf8(HDAGATE_CLIENT), {socket_});
  }
  // The one that ended.
  void Count() {
    if (!took_.isValid()) return;
    longest_ = std::max(longest_, took_.elapsed());
    if (client_.exitStatus() == QProcess::NormalExit && client_.exitCode() == 0)
      ++served_;
    else
      ++failed_;
    took_.invalidate();
  }

  QString socket_;
  QTimer timer_;
  QProcess client_;
  QElapsedTimer took_;
  qint64 longest_ = 0;
  int served_ = 0, failed_ = 0;
};

// The daemon's storage falls silent (its server's connections kept open, nothing passing) while three
// users read: each read fails (the item E_FAIL) within the database layer's bound on a call (while
// the storage tries to connect again), as after a cut; another user's look-ups are answered within a
// second throughout and new connections are served as fast as before; once the server speaks again
// the reads answer its values.
TEST_F(HdaGateShareTest, ASilentStorageStopsNoOne) {
  mav::test::ForwardedServer link("127.0.0.93");
  storageHost = link.Host();
  ASSERT_NE(StartDaemon({}, true), nullptr);
  const qint64 bound = qint64(mav::db::NetCallBound().count());
  // Three users' readers: this process's user, the holders of the key and another local user.
  std::vector<std::unique_ptr<Gate>> gates;
  gates.push_back(Connect(false));
  gates.push_back(Connect(true));
  std::unique_ptr<FrameClient> other = ConnectFramesAs(uid_t(61100));
  const QVariantList otherHandle = OpenWithHandles(*other, false, {kItem});
  ASSERT_EQ(otherHandle.size(), 1);
  std::vector<QVariantList> handles;
  for (auto& gate : gates) {
    ASSERT_TRUE(gate->Ready());
    handles.push_back(gate->Handles(1));
    ASSERT_EQ(handles.back().size(), 1);
  }
  // A reader's read of a minute: the milliseconds until it was answered and the item's result (-1 and
  // 0 when it was not answered within WaitMs).
  const auto read = [&](size_t Reader, int WaitMs) -> std::pair<qint64, qint32> {
    QElapsedTimer took;
    took.start();
    const QVariant from(kTicksAtDay), to(kTicksAtDay + 60 * kTicksASecond);
    if (Reader == gates.size()) {
      const int serial = other->Call("ReadRaw", {from, to, quint32(0), false, otherHandle});
      if (!mav::test::WaitFor([&] { return other->Read(), other->Answers.count(serial) > 0; }, WaitMs)) return {-1, 0};
      const QVariantMap answer = FrameClient::AnswerValue(other->Answers[serial]);
      return {took.elapsed(), answer.value(QStringLiteral("errors")).toList().value(0).toInt()};
    }
    QRemoteObjectPendingCall call =
        gates[Reader]->Call("ReadRaw", Q_ARG(QVariant, from), Q_ARG(QVariant, to), Q_ARG(quint32, 0),
                            Q_ARG(bool, false), Q_ARG(QVariantList, handles[Reader]));
    if (!mav::test::WaitFor([&] { return call.isFinished(); }, WaitMs)) return {-1, 0};
    return {took.elapsed(), call.returnValue().toMap().value(QStringLiteral("errors")).toList().value(0).toInt()};
  };
  for (size_t r = 0; r <= gates.size(); ++r) ASSERT_EQ(read(r, mav::test::kEventWaitMs).second, 0) << r;
  // Before: how long another user's look-ups and new connections take on this machine now.
  auto probe = StartProbe(true, false);
  ASSERT_TRUE(probe->Ready());
  Newcomers before(socket);
  before.Start();
  mav::test::WaitFor([&] { return before.Served() >= 5; }, mav::test::kEventWaitMs);
  before.Stop();
  const qint64 newBefore = before.LongestMs(), probeBefore = probe->LongestMs();
  ASSERT_GE(newBefore, 0);
  probe = StartProbe(true, false);
  ASSERT_TRUE(probe->Ready());

  link.SetSilent(true);
  Newcomers during(socket);
  during.Start();
  // Reads one after another, past two tries of the storage to connect again (every 10 s).
  qint64 longestRead = 0;
  int reads = 0, failed = 0;
  QElapsedTimer silent;
  silent.start();
  while (silent.elapsed() < 25000) {
    for (size_t r = 0; r <= gates.size(); ++r) {
      const auto [ms, error] = read(r, int(bound) + mav::test::kEventWaitMs);
      ++reads;
      failed += error == qint32(mav::com::E_FAIL) ? 1 : 0;
      longestRead = std::max(longestRead, ms < 0 ? silent.elapsed() : ms);
    }
    mav::test::WaitFor([] { return false; }, 100);
  }
  during.Stop();
  const qint64 newDuring = during.LongestMs(), probeDuring = probe->LongestMs();
  link.SetSilent(false);
  QElapsedTimer speaking;
  speaking.start();
  const bool again = mav::test::WaitFor(
      [&] {
        for (size_t r = 0; r <= gates.size(); ++r)
          if (read(r, mav::test::kEventWaitMs).second != 0) return false;
        return true;
      },
      mav::test::kEventWaitMs);
  std::printf(
      "[ figures ] a storage fallen silent for %lld ms, three users reading: %d reads, %d failed, each after at most "
      "%lld ms (the layer's bound %lld ms); %d new connections served after at most %lld ms (%lld ms before); "
      "another user's look-ups waited at most %lld ms (%lld ms before); reads answered again %lld ms after the "
      "server spoke\n",
      silent.elapsed(), reads, failed, longestRead, bound, during.Served(), newDuring, newBefore, probeDuring,
      probeBefore, speaking.elapsed());
  EXPECT_EQ(failed, reads);
  EXPECT_LT(longestRead, bound + kFewSecondsMs);
  EXPECT_GT(during.Served(), 0);
  EXPECT_GE(newDuring, 0);
  EXPECT_LT(newDuring, 2 * kServedMs + newBefore);
  EXPECT_LT(probeDuring, kServedMs + probeBefore);
  EXPECT_TRUE(again);
  EXPECT_TRUE(LogText().contains(QStringLiteral("Архив не прочитан: "))) << LogText().toStdString();
  EXPECT_EQ(Stop(*running.back()), 0);
}

}  // namespace
