// The test family against the real wtelvar and the controller simulator.
#include "collector/read_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "collector_fixture.h"
#include "kernel/tests/kernel_fixture.h"
#include "link/result_codes.h"
#include "link/tests/link_fixture.h"
#include "test_family.h"
#include "isolated_env.h"

namespace mavArc::test {
namespace {

using mav::EncodeDateTime;
using mav::GlobalListTimerAlarm;

// The simulator scripts below spell out this class and the node as text, "node 5" and "server
// 0x8205". Change these constants and the scripts together, or the simulator will not answer for
// the server under test.
constexpr int32_t kClass = 33285;  // 0x8205
constexpr int32_t kNode = 5;

// The ID keeps bit 15 and the low eleven bits of the class, and puts the low four bits of the
// instance into bits 11 to 14. For class 0x8205 and instance 3 that is 0x8205 | (3 << 11) =
// 0x9A05. Instance 19 is 0x13, loses its fifth bit and gives the same ID. Class 0x7FFF with
// instance 0 shows that the class's own bits 11 to 14 are cleared, leaving 0x07FF.
TEST(ReadServerId, KeepsTheClassAndFourBitsOfTheInstance) {
  mav::test::EnsureApplication();
  TmavArcReadContext context;
  struct Case {
    int32_t instN, serverClass, serverId;
  };
  for (const Case& c : {Case{3, 33285, 0x9A05}, Case{19, 33285, 0x9A05}, Case{0, 0x7FFF, 0x07FF}, Case{15, 0x864C, 0xFE4C}}) {
    TestServer server(nullptr, 1, c.instN, c.serverClass);
    EXPECT_EQ(server.Client->ServerID, c.serverId) << c.instN << " " << c.serverClass;
  }
}

// Fixture for a full exchange: a test adjusts Config(), calls StartKernel() with the simulator's
// script, then Load() to build the servers and archives, and Pump() to let events and alarms run
// until the expected state is reached. With QueryDataStart set, Load() itself starts the
// connection, so that option must be set before it.
class ReadFamilyTest : public ContextTest {
protected:
  void SetUp() override {
    mav::test::EnsureApplication();
    ContextTest::SetUp();
    Config().Reading = true;
  }
  void TearDown() override {
    // Callbacks of the test body must not outlive it.
    context->ForgetObject = {};
    context->ErrorIndicator = {};
    if (system) system->OnChanged = {};
    system.reset();
    shell.reset();
    // The link to the kernel is dropped after the system and the shell, which hold session clients
    // on it, and before the environment variable goes back. The next test then connects to its own
    // daemon and not to this one.
    mav::WdServ().SetActive(false);
    mav::WdServ().Disconnect();
    mavtest::RestoreStartEnv("MAV_KERNEL_SOCKET");
    ContextTest::TearDown();
  }
  // A daemon, a simulator for node 5 and class 33285 with the script's answers, and the shell's
  // own session client that keeps the link up.
  void StartKernel(const std::string& answers, int requestTimeoutMs = 700) {
    // The request timeout is written before the daemon runs. Tests pick their answer delays
    // against it: a delay of 300 ms fits within the default of 700 ms.
    daemon.Settings({"\"RequestTimeout\"=i:" + std::to_string(requestTimeoutMs)});
    ASSERT_NE(daemon.Run(), 0) << daemon.AllOutput();
    ASSERT_TRUE(sim.Run(daemon.Socket(), "node 5\nserver 0x8205\n" + answers)) << sim.AllOutput();
    ::setenv("MAV_KERNEL_SOCKET", daemon.Socket().c_str(), 1);
    // The shell client is acquired after MAV_KERNEL_SOCKET is set, because the link finds the test
    // daemon through that variable.
    shell = std::make_unique<mav::TMAVSessClient>();
    shell->Acquire();
    // The start arrives through the event loop. Waiting for it here means that the servers made by
    // Load() meet a running kernel, so a connection can begin inside Load().
    ASSERT_TRUE(mav::test::WaitFor([&] { return shell->IsStarted(); }, mav::test::kEventWaitMs));
  }
  void Load(std::vector<TestConfig> configs) {
    // The system is made once and kept, so a second Load() in the same test is a reload over the
    // existing servers and archives, not a fresh start.
    if (!system) system = std::make_unique<TestSystem>();
    system->configs = std::move(configs);
    system->LoadConfig();
  }
  // Runs the event loop and alarm passes until done() holds.
  bool Pump(const std::function<bool()>& done, int timeoutMs = mav::test::kEventWaitMs) {
    // The alarms run before done() in each round, so the condition sees their effects at once.
    // Alarm times are compared with the fixture's clock, which moves by SetNow(), while timeoutMs
    // is real waiting time.
    return mav::test::WaitFor([&] {
      GlobalListTimerAlarm().CheckAllExecute();
      return done();
    }, timeoutMs);
  }
  static bool Has(TmavArcReadHistoryStateBase& h, const std::string& text) {
    const auto texts = Texts(h);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  static int CountOf(TmavArcReadHistoryStateBase& h, const std::string& text) {
    const auto texts = Texts(h);
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
  }
  std::string Dump(TmavArcReadHistoryStateBase& h) {
    std::string all;
    for (const auto& t : Texts(h)) all += t + "\n";
    return all + "--- sim:\n" + sim.AllOutput();
  }
  TestServer* Server() { return system->Server(0); }
  TestArc* Arc(int i = 0) { return system->Arc(0, i); }

  mav::test::Daemon daemon;
  mav::test::Simulator sim;
  std::unique_ptr<mav::TMAVSessClient> shell;
  std::unique_ptr<TestSystem> system;
};

// The period in the configuration means ten minutes past the hour, repeated hourly. The wait
// therefore ends at 12:10, and after the exchange the next one is set for 13:10.
TEST_F(ReadFamilyTest, ConnectsWhenDueReadsAndWaitsForTheNextRead) {
  StartKernel("connect answer 01aa\ndata 0101 answer 77\n");
  Load({{1, kNode, 0, kClass, "час_10мин_1час"}});
  auto& server = *Server();
  EXPECT_EQ(Texts(server), (std::vector<std::string>{"WinTelvar запущен", "Ожидание соединения до 14.03.26 12:10:00"}));
  EXPECT_EQ(server.GetStateCode(), 1);

  // Half a second past the read time: a clock that stands exactly on it would find it due again.
  clock.SetNow(EncodeDateTime(2026, 3, 14, 12, 10, 0, 500));
  // The answer, the disconnection and the new alarm come in separate steps. All three are awaited
  // because the histories are compared in full below, and stopping at the answer would miss the
  // last entries.
  ASSERT_TRUE(Pump([&] { return !Arc()->answers.empty() && !server.IsConnected() && server.AlarmId != -1; }))
      << Dump(server) << Dump(*Arc());
  // The connect answer was 01aa. The first byte is the version, which is checked before the
  // handler is called, so the handler gets the remaining aa.
  EXPECT_EQ(server.connectAnswers, std::vector<std::string>{"aa"});
  EXPECT_EQ(Arc()->answers, std::vector<std::string>{"77"});
  EXPECT_EQ(Texts(server),
            (std::vector<std::string>{"WinTelvar запущен", "Ожидание соединения до 14.03.26 12:10:00",
                                      "Попытка(1) установления соединения...", "Соединение установлено",
                                      "Рассоединение: По требованию", "Ожидание соединения до 14.03.26 13:10:00"}));
  EXPECT_EQ(Texts(*Arc()), (std::vector<std::string>{"Ожидание сетевого обмена до 14.03.26 13:10:00",
                                                     "Рассоединение с сервером"}));
  EXPECT_NE(sim.WaitLine("connect "), "");
  EXPECT_NE(sim.WaitLine("data "), "");
  EXPECT_NE(sim.WaitLine("end "), "");  // the queue ran empty: end of exchange
  EXPECT_EQ(Arc()->GetStateCode(), 2);  // answered, active, not connected
}

TEST_F(ReadFamilyTest, AskesOnlyOnceTheNextPeriodCanBeComplete) {
  StartKernel("connect answer 01\ndata 0101 answer 77\n");
  Load({{1, kNode, 0, kClass, "час_10мин_1час"}});
  // One-minute archive: a last record at 12:09:30 makes the next one complete at 12:10:30.
  Arc()->lastRecord = EncodeDateTime(2026, 3, 14, 12, 9, 30, 0);
  // One second past the read time makes the connection alarm due, while the record expected at
  // 12:10:30 is still 29 seconds away. The server therefore has nothing to ask for.
  clock.SetNow(EncodeDateTime(2026, 3, 14, 12, 10, 1, 0));
  ASSERT_TRUE(Pump([&] { return Has(*Server(), "В текущее время установление соединения не требуется"); })) << Dump(*Server());
  EXPECT_FALSE(Server()->Connecting);
  // A skipped read still sets the wait for the next period; without it the server would stay idle
  // for good.
  EXPECT_EQ(Texts(*Server()).back(), "Ожидание соединения до 14.03.26 13:10:00");
  // At 12:09:00 the next record (12:10:00) is complete: the read goes.
  Arc()->lastRecord = EncodeDateTime(2026, 3, 14, 12, 9, 0, 0);
  // The skipped read has moved the alarm to 13:10 and the clock still shows 12:10:01, so no alarm
  // would start this attempt. It is called directly.
  Server()->TryConnect(clock.Now());
  ASSERT_TRUE(Pump([&] { return !Arc()->answers.empty(); })) << Dump(*Server());
}

// The second server has an inactive archive alone. Even with QueryDataStart it makes no attempt
// and sets no alarm, which AlarmId -1 shows. The active states seen here are 0 for no active
// archive and 1 for all active; a mix gives 2, as in StateCodesFollowTheExchange.
TEST_F(ReadFamilyTest, QueryDataStartConnectsAtOnceAndInactiveServersNever) {
  Config().QueryDataStart = true;
  StartKernel("connect answer 01\ndata 0101 answer 77\ndata 0102 answer 78\n");
  Load({{1, kNode, 0, kClass, "час_10мин_1час"}, {2, kNode + 1, 0, kClass, "пер_5мин", false}});
  ASSERT_EQ(system->getCount(), 2);
  ASSERT_TRUE(Pump([&] { return !Arc()->answers.empty(); })) << Dump(*Server());
  EXPECT_TRUE(Has(*Server(), "Попытка(1) установления соединения..."));
  auto& idle = *system->Server(1);
  EXPECT_EQ(Texts(idle), std::vector<std::string>{"WinTelvar запущен"});
  EXPECT_EQ(idle.AlarmId, -1);
  EXPECT_EQ(idle.GetActiveState(), 0);
  EXPECT_EQ(Server()->GetActiveState(), 1);
}

TEST_F(ReadFamilyTest, OneRequestOnTheWireAndTheQueueAdvancesAfterAFailingHandler) {
  Config().QueryDataStart = true;
  StartKernel("connect answer 01\ndata 0101 delay 300 answer 71\ndata 0102 answer 72\n");
  Load({{1, kNode, 0, kClass, "час_10мин_1час"}});
  // Load() has begun the connection, but requests are built after the connect answer, which needs
  // the event loop. Values set on the archive before Pump() are thus in time.
  Arc()->extraRequests = 1;
  Arc()->failAnswers = 1;
  const std::string error = "Ошибка приема данных: \"TmavArcReadNetData::Skip: Out of Data\"";
  // The first answer is held for 300 ms, so a second request sent too early would meet a busy
  // session and leave the BUSY entry checked below.
  ASSERT_TRUE(Pump([&] { return Has(*Server(), error) && !Server()->IsConnected(); }))
      << Dump(*Server()) << Dump(*Arc());
  // The second request went out only after the first one's answer, and before the stop.
  const std::string first = sim.WaitLine("data ");
  const std::string second = sim.WaitLine("data ");
  // The simulator's line ends with the request bytes in hex after the last space, so the text
  // behind that space is the payload.
  EXPECT_EQ(first.substr(first.rfind(' ') + 1), "0101");
  EXPECT_EQ(second.substr(second.rfind(' ') + 1), "0102");
  EXPECT_NE(sim.WaitLine("close "), "");
  // The failing answer 71 was recorded before its handler raised. The stop then closed the
  // connection, so 72 is not delivered although its request had gone out.
  EXPECT_EQ(Arc()->answers, std::vector<std::string>{"71"});
  EXPECT_FALSE(Has(*Server(), "SendNetData: MAVSess Data Send BUSY"));
  EXPECT_TRUE(Has(*Server(), "Остановлен. Рассоединение [" + error + "]"));
  // The stop must clear the waiting flag and the request queue. A leftover of either would hold up
  // the next connection.
  EXPECT_FALSE(Server()->Waiting);
  EXPECT_EQ(Server()->ListNetReq.getCount(), 0);
}

TEST_F(ReadFamilyTest, ABrokenExchangeGetsTryCountConnectQuickAttempts) {
  Config().QueryDataStart = true;
  Config().TryCountConnect = 2;
  StartKernel("connect answer 01\ndata 0101 drop\n", 500);
  Load({{1, kNode, 0, kClass, "час_10мин_1час"}});
  // With QueryDataStart the first attempt skips the wait for 12:10, so this entry appears once the
  // quick attempts are used up. It marks the point where the counts below are final.
  ASSERT_TRUE(Pump([&] { return Has(*Server(), "Ожидание соединения до 14.03.26 12:10:00"); }, mav::test::kEventWaitMs))
      << Dump(*Server());
  EXPECT_EQ(CountOf(*Server(), "Попытка(1) установления соединения..."), 1);
  EXPECT_EQ(CountOf(*Server(), "Попытка(2) установления соединения..."), 1);
  EXPECT_FALSE(Has(*Server(), "Попытка(3) установления соединения..."));
  // The counter goes back to zero when the server returns to its normal period, so the next read
  // time starts with the full number of attempts.
  EXPECT_EQ(Server()->Attempts, 0u);
  // Two broken exchanges, each an error entry with the status text.
  int broken = 0;
  // A disconnection on demand has the same prefix but is a normal end, so it is left out of the
  // count.
  for (const auto& t : Texts(*Server()))
    if (t.rfind("Рассоединение: ", 0) == 0 && t != "Рассоединение: По требованию") ++broken;
  EXPECT_EQ(broken, 2) << Dump(*Server());
}

TEST_F(ReadFamilyTest, DisconnectionTextsFollowTheStatus) {
  Config().QueryDataStart = true;
  StartKernel("connect answer 01\ndata 0101 status 812\n");
  Load({{1, kNode, 0, kClass, "час_10мин_1час"}});
  const std::string text = "Рассоединение: " + mav::GetStringResultCode(812);
  ASSERT_TRUE(Pump([&] { return Has(*Server(), text); })) << Dump(*Server());
  // The history is indexed from the newest entry and Texts() from the oldest, so the position is
  // turned round: with 5 entries, text number 3 is Get(1). The assertion above guarantees that the
  // text is found; otherwise the index would be -1.
  const auto& entry = *Server()->getListHistory().Get(Server()->getListHistory().getCount() - 1 -
                                                     [&] {
                                                       const auto t = Texts(*Server());
                                                       return static_cast<int>(std::find(t.begin(), t.end(), text) - t.begin());
                                                     }());
  EXPECT_EQ(entry.Type, esError);
  EXPECT_FALSE(entry.Alarm);
}

// The first two cases fail on the version, 02 or an empty answer, before the handler matters. The
// third has the supported version 01 and fails in the handler itself. All three must close the
// connection, light the error indicator and leave the archive without an answer.
TEST_F(ReadFamilyTest, UnsupportedVersionsStopWithAnError) {
  struct Case {
    const char* connect;
    bool failHandler;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"connect answer 02", false, "Версия архивного компонента не поддерживается данной программой"},
      {"connect answer -", false, "Версия архивного компонента не поддерживается данной программой"},
      {"connect answer 01", true, "Ошибка приема данных: \"плохой ответ\""},
  };
  Config().QueryDataStart = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connect);
    mav::test::Daemon d;
    mav::test::Simulator s;
    ASSERT_NE(d.Run(), 0);
    ASSERT_TRUE(s.Run(d.Socket(), std::string("node 5\nserver 0x8205\n") + c.connect + "\n"));
    ::setenv("MAV_KERNEL_SOCKET", d.Socket().c_str(), 1);
    // Clients from the previous round belong to that round's daemon. They and the link are dropped
    // before the new shell is acquired, so that the link opens again on the new socket.
    system.reset();
    shell.reset();
    mav::WdServ().Disconnect();
    shell = std::make_unique<mav::TMAVSessClient>();
    shell->Acquire();
    ASSERT_TRUE(mav::test::WaitFor([&] { return shell->IsStarted(); }, mav::test::kEventWaitMs));
    int lit = 0;
    context->ErrorIndicator = [&] { ++lit; };
    system = std::make_unique<TestSystem>();
    system->configs = {{1, kNode, 0, kClass, "час_10мин_1час"}};
    system->MarkAllRemoved();
    // The server is added before LoadConfig(), which matches it to the configuration by node,
    // instance and class and keeps it. That way failConnectAnswer is set before the connection
    // starts.
    auto* server = new TestServer(system.get(), kNode, 0, kClass);
    server->failConnectAnswer = c.failHandler;
    system->Add(server);
    system->LoadConfig();
    ASSERT_TRUE(Pump([&] { return Has(*Server(), c.error); })) << Dump(*Server());
    EXPECT_NE(s.WaitLine("close "), "");
    ASSERT_TRUE(Pump([&] { return !Server()->IsConnected(); }));
    EXPECT_GE(lit, 1);
    EXPECT_TRUE(Arc()->answers.empty());
  }
}

TEST_F(ReadFamilyTest, GatheringSplitsAt2048Bytes) {
  struct Case {
    size_t first, second;
    std::vector<size_t> sent;
  };
  // Packets of several archives are joined while the sum stays within 2048 bytes. 1500 + 1000 =
  // 2500 is too much and goes as two parts, 1000 + 1000 = 2000 goes as one, and a single packet of
  // exactly 2048 still fits. A second size of 0 means that there is one archive.
  for (const Case& c : {Case{1500, 1000, {1500, 1000}}, Case{1000, 1000, {2000}}, Case{2048, 0, {2048}}}) {
    SCOPED_TRACE(c.first);
    Config().QueryDataStart = true;
    mav::test::Daemon d;
    mav::test::Simulator s;
    ASSERT_NE(d.Run(), 0);
    ASSERT_TRUE(s.Run(d.Socket(), "node 5\nserver 0x8205\nconnect answer 01\ndata * answer 55\n"));
    ::setenv("MAV_KERNEL_SOCKET", d.Socket().c_str(), 1);
    system.reset();
    shell.reset();
    mav::WdServ().Disconnect();
    shell = std::make_unique<mav::TMAVSessClient>();
    shell->Acquire();
    ASSERT_TRUE(mav::test::WaitFor([&] { return shell->IsStarted(); }, mav::test::kEventWaitMs));
    std::vector<TestConfig> configs = {{1, kNode, 0, kClass, "час_10мин_1час"}};
    if (c.second) configs.push_back({2, kNode, 0, kClass, "час_10мин_1час"});
    system = std::make_unique<TestSystem>();
    system->configs = configs;
    // Archives made before the load so that their packets are set when the connection comes.
    auto* server = new TestServer(system.get(), kNode, 0, kClass);
    system->Add(server);
    for (const auto& cfg : configs) server->Add(new TestArc(server, cfg.id, cfg.periodRead, true));
    Arc(0)->stick.assign(c.first, 0xA1);
    if (c.second) Arc(1)->stick.assign(c.second, 0xB2);
    system->LoadConfig();
    ASSERT_TRUE(Pump([&] { return Server()->stickAnswers.size() == c.sent.size() && !Server()->IsConnected(); }))
        << Dump(*Server());
    // Alarms fire newest first: the order of the parts is the alarm list's, their sizes are not.
    std::vector<size_t> sent;
    for (size_t i = 0; i < c.sent.size(); ++i) {
      const std::string line = s.WaitLine("data ");
      // Two hex digits make one byte, so a payload of 4000 characters counts as 2000 bytes.
      sent.push_back((line.size() - line.rfind(' ') - 1) / 2);
    }
    std::sort(sent.begin(), sent.end());
    auto expected = c.sent;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sent, expected);
    EXPECT_FALSE(context->Sticking);
    EXPECT_EQ(Arc(0)->reads, 1);
  }
}

// Selective reading needs an inactive archive and activates it by itself. The bounds 0 and
// mavArcMaxDateTime stand for no limit, which gives the "from start to end" text; other bounds are
// written out as dates.
TEST_F(ReadFamilyTest, SelectiveReadStartsOnAnInactiveArchiveAndEnds) {
  StartKernel("connect answer 01\ndata 0101 answer 77\n");
  Load({{1, kNode, 0, kClass, "час_10мин_1час", false}});
  auto& arc = *Arc();
  EXPECT_FALSE(Server()->IsActive());
  Config().SelectiveFrom = 0;
  Config().SelectiveTo = mavArcMaxDateTime;
  arc.SetSelectiveRead(true);
  EXPECT_TRUE(arc.IsSelectiveRead());
  EXPECT_TRUE(Has(arc, "Выборочное вычитывание сначала до конца"));
  EXPECT_TRUE(Has(arc, "Запущен: Выборочное вычитывание"));
  ASSERT_TRUE(Pump([&] { return !arc.answers.empty(); })) << Dump(*Server());
  // A second start while it runs (active) is refused.
  arc.SetSelectiveRead(true);
  EXPECT_TRUE(Has(arc, "Выборочное вычитывание может быть запущено только в неактивном состоянии"));
  EXPECT_TRUE(arc.IsSelectiveRead());

  arc.SetSelectiveRead(false);
  EXPECT_FALSE(arc.IsActive());
  // Switching off makes the archive inactive at once, but the selective mode ends later, in the
  // event loop. A new selective read has to wait for that end.
  ASSERT_TRUE(Pump([&] { return Has(arc, "Остановлен: Выборочное вычитывание закончено"); })) << Dump(arc);
  EXPECT_FALSE(arc.IsSelectiveRead());
  EXPECT_FALSE(arc.Reading);

  Config().SelectiveFrom = EncodeDateTime(2026, 3, 14, 10, 0, 0, 0);
  Config().SelectiveTo = EncodeDateTime(2026, 3, 14, 11, 0, 0, 0);
  arc.SetSelectiveRead(true);
  EXPECT_TRUE(Has(arc, "Выборочное вычитывание с 14.03.26 10:00:00 по 14.03.26 11:00:00 "));
}

TEST_F(ReadFamilyTest, AClockChangeRecomputesTheWaits) {
  StartKernel("connect answer 01\n");
  Load({{1, kNode, 0, kClass, "час_10мин_1час"}});
  ASSERT_EQ(Texts(*Server()).back(), "Ожидание соединения до 14.03.26 12:10:00");
  // Alarms hold absolute times. With the clock at 08:30, the old alarm for 12:10 would leave the
  // server idle for 3 hours 40 minutes and miss the reads from 09:10 on.
  clock.SetNow(EncodeDateTime(2026, 3, 14, 8, 30, 0, 0));  // set back
  system->SystemTimeChangedAll();
  const auto texts = Texts(*Server());
  EXPECT_EQ(texts[texts.size() - 2], "Произошел перевод системного времени");
  EXPECT_EQ(texts.back(), "Ожидание соединения до 14.03.26 09:10:00");
  EXPECT_NE(Server()->AlarmId, -1);
  EXPECT_EQ(Server()->Attempts, 0u);

  // An archive waiting for its read: a later wait is brought forward to the new time.
  Arc()->Reading = true;
  // The archive's wait is built by hand: Reading is set and an alarm is stored under its AlarmId.
  // The callback is empty because the test looks at the alarm's time and does not let it fire.
  GlobalListTimerAlarm().AddAlarm(EncodeDateTime(2026, 3, 14, 12, 10, 0, 0), [](mav::TDateTime) {}, Arc()->AlarmId);
  Arc()->SystemTimeChanged();
  mav::TDateTime at = 0;
  ASSERT_TRUE(GlobalListTimerAlarm().GetDateTimeAlarm(Arc()->AlarmId, at));
  EXPECT_EQ(mav::FormatDateTime("hh:nn", at), "09:10");
  EXPECT_TRUE(Has(*Arc(), "Пересчет ожидания сетевого обмена до 14.03.26 09:10:00"));
}

// The answer is held for 400 ms to leave a stretch in which the request is out and the codes can
// be checked. QueryDataStart is switched on after Load(), so the archive first waits for 12:10 and
// shows code 1, and ResetWait() then connects without that wait.
TEST_F(ReadFamilyTest, StateCodesFollowTheExchange) {
  StartKernel("connect answer 01\ndata 0101 delay 400 answer 77\n");
  Load({{1, kNode, 0, kClass, "час_10мин_1час"}, {2, kNode, 0, kClass, "час_10мин_1час", false}});
  auto& arc = *Arc();
  EXPECT_EQ(arc.GetStateCode(), 1);
  EXPECT_EQ(Server()->GetActiveState(), 2);
  EXPECT_TRUE(Server()->HasInactiveArc());
  Config().QueryDataStart = true;
  Server()->ResetWait();
  EXPECT_TRUE(Has(*Server(), "Сброс ожидания соединения пользователем"));
  ASSERT_TRUE(Pump([&] { return Server()->Waiting; })) << Dump(*Server());
  EXPECT_EQ(arc.GetStateCode(), 1);  // not answered yet
  // Answered is set by hand to separate two cases: with a request out, an archive that has not
  // answered yet reports 1, and one that has reports 3.
  arc.Answered = true;
  EXPECT_EQ(arc.GetStateCode(), 3);  // waiting for the answer, no read alarm
  EXPECT_EQ(Server()->GetStateCode(), 1);  // the inactive one still counts 1
  ASSERT_TRUE(Pump([&] { return !Server()->IsConnected(); }));
  EXPECT_EQ(arc.GetStateCode(), 2);
  arc.AddHistoryState("плохо", false, false);
  EXPECT_TRUE(arc.ErrorMark);
  EXPECT_EQ(Server()->GetStateCode(), 2);
  // Switching reading off overrides the other conditions: the archive had code 2 a moment ago and
  // now both it and its server report 0.
  Config().Reading = false;
  EXPECT_EQ(arc.GetStateCode(), 0);
  EXPECT_EQ(Server()->GetStateCode(), 0);
}

// A reload matches servers by node, instance and class, and archives by number. Archive 1 stays
// the same object and takes the new period in place, while archive 2 and the server on node 6 are
// deleted. ForgetObject must be told of both, so that holders of their pointers can let go.
TEST_F(ReadFamilyTest, ReloadKeepsUnchangedObjectsAndDeletesMarkedOnes) {
  StartKernel("connect answer 01\n");
  std::vector<const void*> forgotten;
  context->ForgetObject = [&](const void* object) { forgotten.push_back(object); };
  int reloads = 0;
  Load({{1, kNode, 0, kClass, "час_10мин_1час"}, {2, kNode, 0, kClass, "час_10мин_1час"},
        {3, kNode + 1, 0, kClass, "час_10мин_1час"}});
  // The handler is set after the first load, so that the first load's notifications are not
  // counted.
  system->OnChanged = [&](bool reloaded) { reloads += reloaded; };
  TmavArcReadServer* kept = Server();
  TmavArcReadArc* keptArc = Arc(0);
  TmavArcReadArc* gone = Arc(1);
  TmavArcReadServer* goneServer = system->Server(1);
  Load({{1, kNode, 0, kClass, "час_20мин_1час"}});
  ASSERT_EQ(system->getCount(), 1);
  EXPECT_EQ(Server(), kept);
  ASSERT_EQ(Server()->getCount(), 1);
  EXPECT_EQ(Arc(0), keptArc);
  EXPECT_EQ(keptArc->GetPeriodRead(), "час_20мин_1час");
  EXPECT_TRUE(Has(*keptArc, "Период чтения архива \"час_10мин_1час\" изменен на \"час_20мин_1час\""));
  EXPECT_TRUE(Server()->PeriodChanged || Has(*Server(), "Пересчет ожидания соединения до 14.03.26 12:20:00"));
  // The old pointers are compared as addresses and not followed, since their objects are gone by
  // now.
  EXPECT_NE(std::find(forgotten.begin(), forgotten.end(), gone), forgotten.end());
  EXPECT_NE(std::find(forgotten.begin(), forgotten.end(), goneServer), forgotten.end());
  EXPECT_EQ(reloads, 1);  // the reload's own notification
}

TEST_F(ReadFamilyTest, DeactivatingTheLastArchiveDisconnectsAndActivationIsSaved) {
  Config().QueryDataStart = true;
  StartKernel("connect answer 01\ndata 0101 delay 1000 answer 77\n");
  Load({{1, kNode, 0, kClass, "час_10мин_1час"}});
  ASSERT_TRUE(Pump([&] { return Server()->Waiting; })) << Dump(*Server());
  // The answer is held back, so the archive is deactivated with its request still out. As it was
  // the last active one, the server closes the connection without waiting for the answer.
  Arc()->Deactivate("Пользователь");
  EXPECT_EQ(Arc()->savedActive, 1);
  EXPECT_EQ(context->OwnChangeCount, 1);
  EXPECT_FALSE(Arc()->IsActive());
  EXPECT_NE(sim.WaitLine("close "), "");
  ASSERT_TRUE(Pump([&] { return !Server()->IsConnected(); }));
  EXPECT_EQ(Server()->AlarmId, -1);  // an inactive server waits for nothing

  Config().IsSaveActiveReadArc = false;
  Arc()->Activate("Пользователь");
  // savedActive counts the saves. It stays at 1 because IsSaveActiveReadArc is off, although the
  // archive does become active.
  EXPECT_EQ(Arc()->savedActive, 1);
  EXPECT_TRUE(Arc()->IsActive());
  EXPECT_TRUE(Has(*Arc(), "Запущен: Пользователь"));
}

TEST_F(ReadFamilyTest, AKernelGoingDownStopsTheServerAndEndsItsAttempt) {
  Config().QueryDataStart = true;
  StartKernel("connect delay 3000 answer 01\n");
  Load({{1, kNode, 0, kClass, "час_10мин_1час"}});
  ASSERT_TRUE(Server()->Connecting);
  // The daemon is killed once the simulator has seen the connect request, whose answer is held for
  // 3000 ms. The kernel thus goes down in the middle of an attempt.
  ASSERT_NE(sim.WaitLine("connect "), "");
  daemon.Kill();
  ASSERT_TRUE(Pump([&] { return Has(*Server(), "WinTelvar остановлен"); })) << Dump(*Server());
  EXPECT_FALSE(Server()->Connecting);  // a later start may connect again
  EXPECT_FALSE(Server()->Client->IsStarted());
  EXPECT_FALSE(Arc()->Reading);
}

// The kernel gone between the check and the send: the link still counts the session client
// started, but its partner no longer holds the kernel.
class ReadFamilyFakeKernelTest : public mav::test::FakeKernelTest {};

TEST_F(ReadFamilyFakeKernelTest, AConnectThatRaisesIsAnErrorEntryAndEndsTheAttempt) {
  mav::test::EnsureApplication();
  // The directory and the variable are declared before the context, so the context takes its
  // settings from an empty registry and is destroyed while both still exist.
  mavtest::TempDir dir;
  mavtest::ScopedEnv env("MAV_REGISTRY_DIR", dir.path().c_str());
  TmavArcReadContext context;
  context.Config().Reading = true;
  mav::TMAVSessClient shell;
  shell.Acquire();
  ASSERT_TRUE(shell.IsStarted());
  TestSystem system;
  auto* server = new TestServer(&system, kNode, 0, kClass);
  system.Add(server);
  server->Add(new TestArc(server, 1, "час_10мин_1час", true));
  // The partner gives up the kernel, and the fake kernel stops answering so that it cannot be
  // taken again. The client still says it is started, so TryConnect() passes its check and fails
  // in the send.
  mav::TMAVSessPartner::Shared()->Unadvise();
  kernel->answering = false;
  ASSERT_TRUE(server->Client->IsStarted());
  server->TryConnect(0);
  // The exception must end the attempt as an ordinary refusal would, or Connecting would stay set
  // and block later attempts.
  EXPECT_FALSE(server->Connecting);
  const auto texts = Texts(*server);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back().rfind("SendNetData: ", 0), 0u) << texts.back();
  // Get(0) is the newest entry. The alarm may sit on either of the last two, so both are accepted.
  EXPECT_TRUE(server->getListHistory().Get(0)->Alarm || server->getListHistory().Get(1)->Alarm);
}

}  // namespace
}  // namespace mavArc::test
