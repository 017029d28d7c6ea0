// One run through a real kernel daemon: the gateway registers its server identifier, a session
// client of this process connects by alias and reads exact reply bytes from a real storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalogue/aliases.h"
#include "catalogue/par_book.h"
#include "collector/read_net_data.h"
#include "gateway/sess_srv.h"
#include "gateway/write_system_stg.h"
#include "kernel/tests/kernel_fixture.h"
#include "link/mav_sess.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"
#include "isolated_env.h"

using namespace mavArc;

namespace {

// Builds requests and expected replies with the same writer, so the comparisons test field order
// and values rather than the string encoding. The bytes are copied out because p ends with the
// call.
std::vector<uint8_t> Packet(const std::function<void(TmavArcReadNetData&)>& fill) {
  TmavArcReadNetData p;
  fill(p);
  return std::vector<uint8_t>(p.getData(), p.getData() + p.getSize());
}

class GatewayKernelTest : public ::testing::Test {
protected:
  // The storage, its alias and parameter A1 exist before the daemon runs, so the gateway finds
  // them at its first connect. The socket variable comes last because its value is taken from the
  // running daemon.
  void SetUp() override {
    mav::test::EnsureApplication();
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
    storage.getListAliases()->Add(new TmavArcAlias(nullptr, "Main", temp.Dir(), ""));
    ASSERT_TRUE(storage.getListPar()->AddToStorage("Давление", "A1", 1, 0, 0, 0, false, ""));
    ASSERT_NE(daemon.Run(), 0) << daemon.AllOutput();
    ::setenv("MAV_KERNEL_SOCKET", daemon.Socket().c_str(), 1);
  }
  // The client and the service go first, while the link is still up, so that a registered session
  // can still send its unregistration. Only then is the link shut and the environment restored.
  // The daemon is a fixture member and outlives all of this.
  void TearDown() override {
    client.reset();
    service.reset();
    mav::WdServ().SetActive(false);
    mav::WdServ().Disconnect();
    mavtest::RestoreStartEnv("MAV_KERNEL_SOCKET");
    storage.Close();
  }

  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  TmavArcIBStorage storage;
  mav::test::Daemon daemon;
  std::unique_ptr<TmavArcWriteSystemStg> service;
  std::unique_ptr<mav::TMAVSessClient> client;
};

TEST_F(GatewayKernelTest, SessionThroughTheDaemon) {
  service = std::make_unique<TmavArcWriteSystemStg>();
  service->ComputerName = "GATE";
  service->Start();
  ASSERT_TRUE(mav::test::WaitFor([&] { return service->getSession().IsRegistered(); }, mav::test::kEventWaitMs))
      << daemon.AllOutput();
  // Entry 0 is the newest one, so the connection message must be the last thing the service
  // logged.
  EXPECT_EQ(service->getHistory().getListHistory().Get(0)->Text, "Соединение с WinTelvar установлено");

  client = std::make_unique<mav::TMAVSessClient>();
  client->LADest = 1;
  // The client reaches the gateway by this number, so it has to equal the identifier the service
  // registered.
  client->ServerID = TmavArcWriteSystemStg::ServerID;
  std::vector<uint8_t> connectAnswer, dataAnswer;
  // Errors are counted, not just flagged: the waits below stop early on one, and the end of the
  // test requires exactly one.
  int errors = 0;
  // The handlers copy the bytes, so the checks after the wait do not depend on the buffer behind
  // d.
  client->OnConnect = [&](mav::TMAVSessClient*, const uint8_t* d, int32_t n) { connectAnswer.assign(d, d + n); };
  client->OnDataRecv = [&](mav::TMAVSessClient*, const uint8_t* d, int32_t n) { dataAnswer.assign(d, d + n); };
  client->OnError = [&](mav::TMAVSessClient*, int32_t) { ++errors; };
  client->Acquire();
  // Connecting waits for the started state, since Acquire alone is not taken as proof that the
  // link is up.
  ASSERT_TRUE(mav::test::WaitFor([&] { return client->IsStarted(); }, mav::test::kEventWaitMs));

  const auto connect = Packet([](TmavArcReadNetData& p) {
    p.AllocStringToData("HOST");
    p.AllocStringToData("Main");
  });
  client->Connect(connect.data(), static_cast<int32_t>(connect.size()));
  ASSERT_TRUE(mav::test::WaitFor([&] { return !connectAnswer.empty() || errors; }, mav::test::kEventWaitMs))
      << daemon.AllOutput();
  // The reply is 2, then 1 for an alias that opened, then the gateway's computer name.
  EXPECT_EQ(connectAnswer, Packet([](TmavArcReadNetData& p) {
              p.AppendByte(2);
              p.AppendByte(1);
              p.AllocStringToData("GATE");
            }));
  ASSERT_EQ(service->getClients().getCount(), 1);

  // The second byte, 1, asks for names; after it come pairs of task and code, here task 1 and
  // "A1".
  const auto names = Packet([](TmavArcReadNetData& p) {
    p.AppendByte(1);
    p.AppendByte(1);
    p.AppendByte(1);
    p.AllocStringToData("A1");
  });
  client->SendData(names.data(), static_cast<int32_t>(names.size()));
  ASSERT_TRUE(mav::test::WaitFor([&] { return !dataAnswer.empty() || errors; }, mav::test::kEventWaitMs))
      << daemon.AllOutput();
  // The names reply has no header: it goes straight to task, code and name.
  EXPECT_EQ(dataAnswer, Packet([](TmavArcReadNetData& p) {
              p.AppendByte(1);
              p.AllocStringToData("A1");
              p.AllocStringToData("Давление");
            }));

  // A request the gateway does not answer reaches the client as an error.
  const std::vector<uint8_t> unknown = {1, 9};
  // Command 9 leaves Exchange.Answer empty, so RequestArrived throws and the kernel reports a
  // failed request to the client.
  client->SendData(unknown.data(), static_cast<int32_t>(unknown.size()));
  EXPECT_TRUE(mav::test::WaitFor([&] { return errors > 0; }, mav::test::kEventWaitMs)) << daemon.AllOutput();
  // A count of exactly 1 also shows that the connect and the names request before it raised no
  // error.
  EXPECT_EQ(errors, 1);
}

// Where the kernel will not have the gateway as a server (its program port takes no servers), the
// gateway's messages say so at once.
TEST(GatewayRefusedTest, RefusedRegistrationIsAnError) {
  mav::test::EnsureApplication();
  mav::test::ProgramRootFixture root;
  mav::test::Daemon daemon;
  // Run gets 0 here, unlike in the test above; this is the daemon setup under which registration
  // is refused.
  ASSERT_NE(daemon.Run(0), 0) << daemon.AllOutput();
  // Both variables are declared after the daemon, so they are restored before it is destroyed.
  mavtest::ScopedEnv socket("MAV_KERNEL_SOCKET", daemon.Socket().c_str());
  mavtest::ScopedEnv port("MAV_KERNEL_PORT", std::to_string(daemon.Port()).c_str());
  {
    // The inner block destroys the service before the link is closed below.
    TmavArcWriteSystemStg service;
    service.Start();
    // Nothing is awaited here: the refusal has to be known by the time Start returns.
    EXPECT_FALSE(service.getSession().IsRegistered());
    EXPECT_EQ(service.getSession().RegisterResult(), mav::WD_E_ACCESSDENIED);
    std::vector<std::pair<int, std::string>> entries;
    const auto& list = service.getHistory().getListHistory();
    for (int i = 0; i < list.getCount(); ++i) entries.emplace_back(list.Get(i)->Type, list.Get(i)->Text);
    const std::pair<int, std::string> refusal = {
        esError, "Ошибка регистрации сервера 34380 в WinTelvar: в доступе отказано, Код:0x80070005"};
    // The type and the text are compared together and must occur once, so a repeated report or one
    // logged under another type fails.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), refusal), 1) << ::testing::PrintToString(entries);
  }
  mav::WdServ().SetActive(false);
  mav::WdServ().Disconnect();
}

}  // namespace
