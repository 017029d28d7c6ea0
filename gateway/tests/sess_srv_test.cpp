// The session server end against an in-process kernel: registration, requests with their result
// word, unanswered requests, one-way end messages and registration again after a kernel restart.
#include "gateway/sess_srv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link_fixture.h"

using namespace mav;

namespace {

// Builds a packet as the kernel delivers it: two little-endian words, then the data. Words(776, 5,
// {1, 2}) gives 08 03 00 00, 05 00 00 00, 01 02.
std::vector<uint8_t> Words(int32_t a, int32_t b, std::vector<uint8_t> tail = {}) {
  std::vector<uint8_t> out;
  for (int32_t v : {a, b})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

class SessSrvTest : public test::FakeKernelTest {
protected:
  // The registrations and unregistrations sent, as "783:34380".
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (const auto& s : kernel->sent) {
      // Other partners' traffic and packets that are not exactly two words long are left out.
      if (s.partner != "SESSIONSERVER" || s.bytes.size() != 8) continue;
      const int32_t m = s.bytes[0] | s.bytes[1] << 8 | s.bytes[2] << 16 | s.bytes[3] << 24;
      // The bytes 4C 86 00 00 give 0x864C, which is 34380.
      const int32_t id = s.bytes[4] | s.bytes[5] << 8 | s.bytes[6] << 16 | s.bytes[7] << 24;
      out.push_back(std::to_string(m) + ":" + std::to_string(id));
    }
    return out;
  }
};

TEST_F(SessSrvTest, RequestsAndAnswers) {
  TMAVSessSrv srv;
  srv.ServerID = 34380;
  srv.Register();
  ASSERT_TRUE(srv.IsRegistered());
  // Register sends directly when the partner is attached, and otherwise through Acquire and
  // KernelStarted. Its check of registered_ afterwards keeps the second path to a single 783 too.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"783:34380"}));

  std::vector<uint8_t> answer;
  // No handler: the request fails.
  EXPECT_NE(kernel->Request("SESSIONSERVER", srv.Handle(), Words(776, 5, {1, 2}), answer), WD_S_OK);
  // The exception thrown for the empty answer does not reach the test; it shows as a failed result
  // and a log line.
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find("Ошибка в установке выходных данных."), std::string::npos);

  // No request here carries client -1, so a handler that never ran would be noticed.
  int32_t seen = -1;
  std::vector<uint8_t> request;
  srv.OnClientData = [&](TMAVSessSrv* s) {
    seen = s->Exchange.ClientNumber;
    request = s->Exchange.Request;
    s->Exchange.Answer = {9, 8, 7};
  };
  srv.OnClientConnect = [&](TMAVSessSrv* s) { s->Exchange.Answer = {2, 1}; };
  ASSERT_EQ(kernel->Request("SESSIONSERVER", srv.Handle(), Words(776, 5, {1, 2}), answer), WD_S_OK);
  EXPECT_EQ(seen, 5);
  EXPECT_EQ(request, (std::vector<uint8_t>{1, 2}));
  // The result word 1 takes four bytes, and the handler's three follow it unchanged.
  EXPECT_EQ(answer, (std::vector<uint8_t>{1, 0, 0, 0, 9, 8, 7}));
  ASSERT_EQ(kernel->Request("SESSIONSERVER", srv.Handle(), Words(773, 6, {3}), answer), WD_S_OK);
  EXPECT_EQ(answer, (std::vector<uint8_t>{1, 0, 0, 0, 2, 1}));
  // Another message number, or a handler that leaves no answer, fails.
  EXPECT_NE(kernel->Request("SESSIONSERVER", srv.Handle(), Words(774, 5), answer), WD_S_OK);
  // The earlier handler left {9, 8, 7}; this request must fail and not send those bytes again.
  srv.OnClientData = [](TMAVSessSrv*) {};
  EXPECT_NE(kernel->Request("SESSIONSERVER", srv.Handle(), Words(776, 5, {1}), answer), WD_S_OK);

  // 777 and 785 both end a client; other one-way messages do nothing.
  std::vector<int32_t> ended;
  srv.OnClientDisconnect = [&](TMAVSessSrv*, int32_t client) { ended.push_back(client); };
  kernel->Deliver("SESSIONSERVER", srv.Handle(), Words(777, 11));
  kernel->Deliver("SESSIONSERVER", srv.Handle(), Words(785, 12));
  kernel->Deliver("SESSIONSERVER", srv.Handle(), Words(790, 13));
  EXPECT_EQ(ended, (std::vector<int32_t>{11, 12}));
}

TEST_F(SessSrvTest, KernelRestartRegistersAgainOnlyWithAutoRegister) {
  for (bool autoRegister : {true, false}) {
    SCOPED_TRACE(autoRegister);
    // The server of the first pass is still registered when it goes out of scope, so its
    // destructor can add a 784 that must not count in the second pass.
    kernel->sent.clear();
    TMAVSessSrv srv;
    srv.ServerID = 34380;
    int starts = 0, stops = 0;
    srv.OnStart = [&](TMAVSessSrv*) { ++starts; };
    srv.OnStop = [&](TMAVSessSrv*) { ++stops; };
    srv.Register();
    // Set only after the first registration, so both passes begin alike and differ only at the
    // restart.
    srv.AutoRegister = autoRegister;
    ASSERT_TRUE(srv.IsRegistered());
    // A stop clears the registration without sending 784, which is why the expected lists below
    // hold none.
    kernel->SetState(0);
    EXPECT_FALSE(srv.IsRegistered());
    kernel->SetState(1);
    EXPECT_EQ(srv.IsRegistered(), autoRegister);
    EXPECT_EQ(stops, 1);
    // Only a lower bound: if the partner was already attached, the first start came in the
    // constructor, before OnStart was set; otherwise Register brings it here as well.
    EXPECT_GE(starts, 1);
    const std::vector<std::string> expected =
        autoRegister ? std::vector<std::string>{"783:34380", "783:34380"} : std::vector<std::string>{"783:34380"};
    EXPECT_EQ(Sent(), expected);
  }
}

TEST_F(SessSrvTest, FailedRegistrationAndUnregister) {
  TMAVSessSrv srv;
  srv.ServerID = 7;
  kernel->sendResult = WD_E_ACCESSDENIED;
  srv.Register();
  EXPECT_FALSE(srv.IsRegistered());
  EXPECT_EQ(srv.RegisterResult(), WD_E_ACCESSDENIED);
  kernel->sendResult = WD_S_OK;
  // The refusal leaves the partner attached, so this call sends again and its result replaces the
  // earlier one.
  srv.Register();
  EXPECT_TRUE(srv.IsRegistered());
  EXPECT_EQ(srv.RegisterResult(), WD_S_OK);
  srv.Unregister();
  EXPECT_FALSE(srv.IsRegistered());
  EXPECT_EQ(Sent().back(), "784:7");
  // The first Unregister cleared registered_, so a repeated one returns before sending.
  const size_t before = Sent().size();
  srv.Unregister();
  EXPECT_EQ(Sent().size(), before);
}

}  // namespace
