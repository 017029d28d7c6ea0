/*
 * Runs a session client against an in-process fake kernel. A test calls the client, reads the raw
 * bytes it sent from kernel->sent, then delivers hand-built answers addressed to the client's
 * handle and checks flags, last status and the recorded events. Being connected follows from an
 * answer and not from the call itself, so each test has to deliver the answers in the order a
 * session needs. The helpers at the top build those answers and bring the client to a connected
 * state with empty records.
 */
#include <gtest/gtest.h>

#include "link/mav_sess.h"
#include "link/tests/link_fixture.h"
#include "platform/le_bytes.h"

namespace mav::test {
namespace {

// An answer is an eight-byte header, command then status, both little-endian, with the data right
// behind it. Answer(0x10004, 1, {'o', 'k'}) gives 04 00 01 00 01 00 00 00 'o' 'k'.
std::vector<uint8_t> Answer(int32_t command, int32_t status, std::vector<uint8_t> data = {}) {
  std::vector<uint8_t> bytes(8);
  StoreLe32(bytes.data(), static_cast<uint32_t>(command));
  StoreLe32(bytes.data() + 4, static_cast<uint32_t>(status));
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

class SessTest : public FakeKernelTest {
protected:
  // The base part must run first because it creates the fake kernel. The callbacks all append to
  // one list, so a test can check the order across different kinds of event.
  void SetUp() override {
    FakeKernelTest::SetUp();
    client = std::make_unique<TMAVSessClient>();
    // Both numbers have distinct bytes, so a swapped byte order or field shows up in the sent
    // bytes: 0x864C must go out as 4C 86 00 00 and 0x01020304 as 04 03 02 01.
    client->ServerID = 0x864C;
    client->LADest = 0x01020304;
    client->OnStart = [this](TMAVSessClient*) { events.push_back("start"); };
    client->OnStop = [this](TMAVSessClient*) { events.push_back("stop"); };
    client->OnDisconnect = [this](TMAVSessClient*) { events.push_back("disconnect"); };
    client->OnError = [this](TMAVSessClient*, int32_t cmd) { events.push_back("error " + std::to_string(cmd)); };
    client->OnConnect = [this](TMAVSessClient*, const uint8_t* p, int32_t n) { events.push_back("connect " + std::string(p, p + n)); };
    client->OnDataRecv = [this](TMAVSessClient*, const uint8_t* p, int32_t n) { events.push_back("data " + std::string(p, p + n)); };
  }
  // The client goes before the base disconnects the link, since destroying a connected client
  // still sends a command to the kernel.
  void TearDown() override {
    client.reset();
    FakeKernelTest::TearDown();
  }
  void Answer(int32_t command, int32_t status, std::vector<uint8_t> data = {}) {
    // The qualified name is needed because this member hides the free function of the same name.
    kernel->Deliver("SESSION", client->Handle(), test::Answer(command, status, std::move(data)));
  }
  void ConnectSession() {
    client->Connect("hi", 2);
    Answer(0x10004, 1, {'o', 'k'});
    ASSERT_TRUE(client->IsConnected());
    // Both records are emptied so that a test sees only what happens after the connection.
    kernel->sent.clear();
    events.clear();
  }

  std::unique_ptr<TMAVSessClient> client;
  std::vector<std::string> events;
};

TEST_F(SessTest, CommandsAsExactBytes) {
  client->Connect(nullptr, 0);
  ASSERT_EQ(kernel->sent.size(), 1u);
  EXPECT_EQ(kernel->sent[0].partner, "SESSION");
  EXPECT_EQ(kernel->sent[0].item, client->Handle());
  // The header with status 0, a zero word, ServerID, LADest and the data length, which is 0 here.
  EXPECT_EQ(kernel->sent[0].bytes, (std::vector<uint8_t>{0x04, 0x00, 0x01, 0x00, 0, 0, 0, 0,  //
                                                         0, 0, 0, 0, 0x4C, 0x86, 0, 0, 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0}));
  Answer(0x10006, 0);  // closes the attempt
  kernel->sent.clear();

  struct Case {
    const char* name;
    std::function<void(TMAVSessClient&)> call;
    std::vector<uint8_t> bytes;
  };
  // The cases share one client and depend on their order: the first connects, the second makes the
  // client busy, and the last two are sent in that busy state. Only connect carries a length word;
  // data follows the header directly.
  const Case cases[] = {
      {"connect with data", [](TMAVSessClient& c) { c.Connect("AB", 2); },
       {0x04, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x4C, 0x86, 0, 0, 0x04, 0x03, 0x02, 0x01, 2, 0, 0, 0, 'A', 'B'}},
      {"data", [](TMAVSessClient& c) { c.SendData("xyz", 3); }, {0x03, 0x00, 0x01, 0x00, 0, 0, 0, 0, 'x', 'y', 'z'}},
      {"end of exchange", [](TMAVSessClient& c) { c.EndExchange(); }, {0x07, 0x00, 0x01, 0x00, 0, 0, 0, 0}},
      {"disconnect", [](TMAVSessClient& c) { c.Disconnect(); }, {0x05, 0x00, 0x01, 0x00, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.call(*client);
    ASSERT_FALSE(kernel->sent.empty());
    EXPECT_EQ(kernel->sent.back().bytes, c.bytes);
    // The record holds one entry only after the first case, so connect alone is answered and the
    // data command stays pending.
    if (kernel->sent.size() == 1) Answer(0x10004, 1);  // connected for the rest
  }
  // End of exchange and disconnect went out while busy.
  EXPECT_TRUE(client->IsBusy());
}

TEST_F(SessTest, AnswersDriveFlagsAndEvents) {
  client->Connect(nullptr, 0);
  EXPECT_EQ(client->Flags(), TMAVSessClient::kStarted);  // only the answer connects
  Answer(0x10004, 1, {'v', '2'});
  EXPECT_EQ(client->Flags(), TMAVSessClient::kStarted | TMAVSessClient::kConnected);
  client->SendData("q", 1);
  EXPECT_TRUE(client->IsBusy());
  // Sent data is answered by command 0x10006, which clears the busy flag and passes its bytes to
  // OnDataRecv.
  Answer(0x10006, 1, {'r'});
  EXPECT_FALSE(client->IsBusy());
  client->Disconnect();
  EXPECT_TRUE(client->IsConnected());  // until the kernel answers
  Answer(0x10005, 1);
  EXPECT_EQ(client->Flags(), TMAVSessClient::kStarted);
  // "start" comes first although nothing acquired the partner beforehand: Connect does that
  // itself.
  EXPECT_EQ(events, (std::vector<std::string>{"start", "connect v2", "data r", "disconnect"}));
  EXPECT_EQ(client->LastStatus(), 1);
}

TEST_F(SessTest, FailedAnswerReportsErrorThenDisconnects) {
  client->Connect(nullptr, 0);
  events.clear();
  Answer(0x10004, 0);
  // The event carries the command of the failed answer in decimal, 0x10004 being 65540. Both
  // status 0 and the 785 used below count as failures.
  EXPECT_EQ(events, (std::vector<std::string>{"error 65540", "disconnect"}));
  EXPECT_EQ(client->Flags(), TMAVSessClient::kStarted);
  EXPECT_EQ(client->LastStatus(), 0);

  // The same client can connect again after a failed attempt.
  ConnectSession();
  client->SendData("q", 1);
  Answer(0x10006, 785);
  EXPECT_EQ(events, (std::vector<std::string>{"error 65542", "disconnect"}));
  EXPECT_EQ(client->LastStatus(), 785);
  EXPECT_EQ(client->Flags(), TMAVSessClient::kStarted);
}

TEST_F(SessTest, RefusalsSendNothingAndKeepFlags) {
  struct Case {
    const char* name;
    int state;  // 0 stopped, 1 started, 2 connected, 3 busy
    std::function<void(TMAVSessClient&)> call;
    const char* text;
  };
  const Case cases[] = {
      {"connect stopped", 0, [](TMAVSessClient& c) { c.Connect(nullptr, 0); }, "Соединение не установлено. Запустите WTelvar и контроллер."},
      {"connect twice", 2, [](TMAVSessClient& c) { c.Connect(nullptr, 0); }, "Соединение уже установлено"},
      {"data not connected", 1, [](TMAVSessClient& c) { c.SendData("a", 1); }, "MAVSess Not Connected"},
      {"data busy", 3, [](TMAVSessClient& c) { c.SendData("a", 1); }, "MAVSess Data Send BUSY"},
      {"end not connected", 1, [](TMAVSessClient& c) { c.EndExchange(); }, "MAVSess Not Connected"},
      {"disconnect not connected", 1, [](TMAVSessClient& c) { c.Disconnect(); }, "MAVSess Not Connected"},
      {"command stopped", 0, [](TMAVSessClient& c) { c.SendCommand(0x10003, "a", 1); }, "MAVSession: Pilot Not Active"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new client. A connected client replaced here still sends its disconnect,
    // which is one reason the record is cleared again before the tested call.
    client = std::make_unique<TMAVSessClient>();
    kernel->state = 1;
    if (c.state >= 1) client->Acquire();
    if (c.state >= 2) {
      client->Connect(nullptr, 0);
      Answer(0x10004, 1);
    }
    if (c.state >= 3) client->SendData("b", 1);
    // The field is lowered first so that Acquire meets a stopped kernel; SetState then announces
    // the stop to the client.
    if (c.state == 0) kernel->state = 0, client->Acquire(), kernel->SetState(0);
    const uint8_t flags = client->Flags();
    kernel->sent.clear();
    try {
      c.call(*client);
      ADD_FAILURE() << "no refusal";
    } catch (const EWDError& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
    EXPECT_TRUE(kernel->sent.empty());
    EXPECT_EQ(client->Flags(), flags);
  }
}

TEST_F(SessTest, UnknownCommandIsLoggedAndDropped) {
  ConnectSession();
  // 0x10008 is 65544 in decimal, the number expected in the log.
  Answer(0x10008, 1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Unknown Command in MAVSess = 65544");
  EXPECT_TRUE(client->IsConnected());
  EXPECT_TRUE(events.empty());
}

TEST_F(SessTest, ShortAnswerIsDropped) {
  ConnectSession();
  // Seven bytes, one short of the header. The command would be 0x10005, so a client that accepted
  // it would end the session.
  kernel->Deliver("SESSION", client->Handle(), {0x05, 0x00, 0x01, 0x00, 1, 0, 0});
  EXPECT_TRUE(client->IsConnected());
  EXPECT_TRUE(events.empty());
}

TEST_F(SessTest, KernelStopForgetsSessionWithoutDisconnectEvent) {
  ConnectSession();
  client->SendData("q", 1);
  kernel->SetState(0);
  // A kernel stop clears the connected and busy flags along with kStarted, and the restart brings
  // back kStarted alone, so the session has to be connected anew.
  EXPECT_EQ(client->Flags(), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"stop"}));
  kernel->SetState(1);
  EXPECT_EQ(client->Flags(), TMAVSessClient::kStarted);
  EXPECT_EQ(client->LastStatus(), 1);
}

TEST_F(SessTest, SharedPartnerLivesWithItsClients) {
  client->Acquire();
  ASSERT_NE(TMAVSessPartner::Shared(), nullptr);
  {
    TMAVSessClient second;
    EXPECT_TRUE(second.IsStarted());  // attached to an advised partner: started at once
    EXPECT_EQ(TMAVSessPartner::Shared()->Items().size(), 2u);
  }
  EXPECT_EQ(TMAVSessPartner::Shared()->Items().size(), 1u);
  client.reset();
  // The last client takes the shared partner with it, and the kernel's advise count returns to
  // zero.
  EXPECT_EQ(TMAVSessPartner::Shared(), nullptr);
  EXPECT_EQ(kernel->Advised("SESSION"), 0);
}

TEST_F(SessTest, DestroyingConnectedClientSendsDisconnect) {
  ConnectSession();
  client.reset();
  // ConnectSession emptied the record, so this one command comes from the destructor.
  ASSERT_EQ(kernel->sent.size(), 1u);
  EXPECT_EQ(kernel->sent[0].bytes, (std::vector<uint8_t>{0x05, 0x00, 0x01, 0x00, 0, 0, 0, 0}));
}

TEST_F(SessTest, DisconnectReleasesPartnerWhenTimerIsOff) {
  ConnectSession();
  client->Disconnect();
  Answer(0x10005, 1);
  // The same exchange leaves kStarted set in AnswersDriveFlagsAndEvents, so that flag does not
  // prove that the client still holds the partner.
  EXPECT_FALSE(client->Holds());
  EXPECT_EQ(kernel->Advised("SESSION"), 0);
}

}  // namespace
}  // namespace mav::test
