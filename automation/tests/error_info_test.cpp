/*
 * Checks how a failure inside a server object reaches its caller as error info, and that this info
 * belongs to one thread. A failing member leaves its error in a slot of the calling thread, and
 * GetErrorInfo takes it out, so a second read finds nothing. The last test checks that the object
 * refuses calls from a thread other than its own.
 */
#include <thread>

#include "automation/event_sink.h"
#include "runtime_fixture.h"

namespace mavtest {
namespace {

using ErrorInfoTest = RegisteredServer;

TEST_F(ErrorInfoTest, AFailingMemberLeavesItsErrorForItsThreadOnly) {
  auto object = Create<ITestObject>(CLSID_TestObject);
  ASSERT_TRUE(object);
  EXPECT_EQ(object->Fail("Ошибка соединения"), DISP_E_EXCEPTION);
  // Filled beforehand, so an empty value afterwards proves that the other thread really got
  // nothing.
  std::optional<ErrorInfo> other = CreateErrorInfo(IID_NULL, "x", "y");
  std::thread([&] { other = GetErrorInfo(); }).join();
  EXPECT_FALSE(other);

  auto error = GetErrorInfo();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Guid, IID_ITestObject);
  EXPECT_EQ(error->Source, kTestObjectProgId);
  EXPECT_EQ(error->Description, "Ошибка соединения");
  EXPECT_TRUE(error->HelpFile.isEmpty());
  EXPECT_EQ(error->HelpContext, 0u);
  EXPECT_FALSE(GetErrorInfo());  // handed over

  // Anything thrown that is no exception becomes E_UNEXPECTED with a text of its own.
  EXPECT_EQ(object->Crash(), E_UNEXPECTED);
  error = GetErrorInfo();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Description, UnexpectedErrorText());

  // A member that succeeds clears what an earlier one left.
  EXPECT_EQ(object->Fail("старое"), DISP_E_EXCEPTION);
  EXPECT_EQ(object->put_Name("новое"), S_OK);
  EXPECT_FALSE(GetErrorInfo());
}

TEST_F(ErrorInfoTest, ThreadsKeepTheirOwnErrors) {
  SetErrorInfo(CreateErrorInfo(IID_ITestObject, "main", "main error"));
  std::optional<ErrorInfo> seen;
  std::thread([&] {
    // The worker sets its error while the main thread's is still waiting, and neither may replace
    // the other.
    SetErrorInfo(CreateErrorInfo(IID_ITestControl, "worker", "worker error"));
    seen = GetErrorInfo();
  }).join();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Source, "worker");
  auto mine = GetErrorInfo();
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->Source, "main");
}

TEST_F(ErrorInfoTest, CallsFromAnotherThreadAreRefusedAndChangeNothing) {
  auto object = Create<ITestObject>(CLSID_TestObject);
  ASSERT_TRUE(object);
  ASSERT_EQ(object->put_Name("свой"), S_OK);
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(object.As<IConnectionPointContainer>()->FindConnectionPoint(IID_ITestEvents, point.Put()), S_OK);
  // The sink is made on the main thread, so the refusal of Advise is about the calling thread
  // alone.
  auto sink = DispatchSink::Create(IID_ITestEvents);
  std::vector<HRESULT> results;
  std::thread([&] {
    results.push_back(object->put_Name("чужой"));
    DispArgs put = DispArgs::Put(Variant::Bstr("чужой"));
    results.push_back(object->Invoke(dispid::Name, IID_NULL, 0, DISPATCH_PROPERTYPUT, put.Params(), nullptr, nullptr, nullptr));
    DISPID id = 0;
    const QString name = "Name";
    results.push_back(object->GetIDsOfNames(IID_NULL, &name, 1, 0, &id));
    uint32_t cookie = 0;
    results.push_back(point->Advise(sink.Get(), &cookie));
    results.push_back(point->Unadvise(1));
  }).join();
  // One code for each of the five calls: direct put, put through Invoke, name lookup, Advise and
  // Unadvise.
  EXPECT_EQ(results, std::vector<HRESULT>(5, RPC_E_WRONG_THREAD));
  QString name;
  ASSERT_EQ(object->get_Name(&name), S_OK);
  EXPECT_EQ(name, "свой");
  // On the right thread cookie 1 is simply unknown, so the refused Advise left no connection under
  // it.
  EXPECT_EQ(point->Unadvise(1), CONNECT_E_NOCONNECTION);
}

}  // namespace
}  // namespace mavtest
