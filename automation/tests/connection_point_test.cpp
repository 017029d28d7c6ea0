#include "automation/event_sink.h"
#include "runtime_fixture.h"

namespace mavtest {
namespace {

class Events : public RegisteredServer {
protected:
  void SetUp() override {
    RegisteredServer::SetUp();
    object = Create<ITestObject>(CLSID_TestObject);
    ASSERT_TRUE(object);
    auto container = object.As<IConnectionPointContainer>();
    ASSERT_TRUE(container);
    ASSERT_EQ(container->FindConnectionPoint(IID_ITestEvents, point.Put()), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(IID_IPropertyNotifySink, notify.Put()), S_OK);
  }
  void TearDown() override {
    point.Reset();
    notify.Reset();
    object.Reset();
    RegisteredServer::TearDown();
  }
  ComPtr<ITestObject> object;
  ComPtr<IConnectionPoint> point;
  ComPtr<IConnectionPoint> notify;
};

TEST_F(Events, FiveSinksTheSixthRefused) {
  std::vector<ComPtr<DispatchSink>> sinks;
  std::vector<uint32_t> cookies;
  std::vector<QString> heard;
  for (int i = 0; i < 6; ++i) {
    auto sink = DispatchSink::Create(IID_ITestEvents);
    sink->On(dispid::OnPing, [&heard, i](EventArgs& args) {
      heard.push_back(QString::number(i) + args.Value(0).AsBstr() + QString::number(args.Value(1).AsI4()));
    });
    uint32_t cookie = 0;
    const HRESULT hr = point->Advise(sink.Get(), &cookie);
    if (i < 5) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(cookie, uint32_t(i + 1));
    } else {
      EXPECT_EQ(hr, CONNECT_E_ADVISELIMIT);
      EXPECT_EQ(cookie, 0u);
    }
    sinks.push_back(sink);
    cookies.push_back(cookie);
  }
  ComPtr<IEnumConnections> connections;
  ASSERT_EQ(point->EnumConnections(connections.Put()), S_OK);
  CONNECTDATA items[6];
  uint32_t fetched = 0;
  EXPECT_EQ(connections->Next(6, items, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 5u);
  for (uint32_t i = 0; i < fetched; ++i) {
    EXPECT_EQ(items[i].dwCookie, i + 1);
    items[i].pUnk->Release();
  }

  ASSERT_EQ(object->RaisePing("п", 7), S_OK);
  EXPECT_EQ(heard, (std::vector<QString>{"0п7", "1п7", "2п7", "3п7", "4п7"}));

  EXPECT_EQ(point->Unadvise(3), S_OK);
  EXPECT_EQ(point->Unadvise(3), CONNECT_E_NOCONNECTION);
  for (uint32_t bad : {0u, 6u, 0xFFFFFFFFu}) EXPECT_EQ(point->Unadvise(bad), CONNECT_E_NOCONNECTION);
  uint32_t cookie = 0;
  EXPECT_EQ(point->Advise(sinks[5].Get(), &cookie), S_OK);
  EXPECT_EQ(cookie, 3u);
  for (uint32_t c : {1u, 2u, 3u, 4u, 5u}) EXPECT_EQ(point->Unadvise(c), S_OK);
}

TEST_F(Events, ASinkMustOfferTheEventInterface) {
  auto wrong = DispatchSink::Create(IID_ITestObject);
  uint32_t cookie = 77;
  EXPECT_EQ(point->Advise(wrong.Get(), &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(point->Advise(nullptr, &cookie), E_POINTER);
  IID iid;
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, IID_ITestEvents);
  ComPtr<IConnectionPoint> none;
  EXPECT_EQ(object.As<IConnectionPointContainer>()->FindConnectionPoint(IID_ITestObject, none.Put()),
            CONNECT_E_NOCONNECTION);
}

TEST_F(Events, ASinkMayUnadviseOrDropTheObjectWhileAnEventIsRaised) {
  auto first = DispatchSink::Create(IID_ITestEvents);
  auto second = DispatchSink::Create(IID_ITestEvents);
  uint32_t firstCookie = 0, secondCookie = 0;
  int secondCalls = 0;
  first->On(dispid::OnPing, [&](EventArgs&) { point->Unadvise(firstCookie); });
  second->On(dispid::OnPing, [&](EventArgs&) { ++secondCalls; });
  ASSERT_EQ(point->Advise(first.Get(), &firstCookie), S_OK);
  ASSERT_EQ(point->Advise(second.Get(), &secondCookie), S_OK);
  ASSERT_EQ(object->RaisePing("a", 1), S_OK);
  EXPECT_EQ(first->Calls(), 1);
  EXPECT_EQ(secondCalls, 1);
  ASSERT_EQ(object->RaisePing("b", 2), S_OK);
  EXPECT_EQ(first->Calls(), 1);
  EXPECT_EQ(secondCalls, 2);

  // The last reference goes inside a handler; the sinks after it are still called.
  ASSERT_EQ(point->Unadvise(secondCookie), S_OK);
  auto dropper = DispatchSink::Create(IID_ITestEvents);
  uint32_t dropperCookie = 0;
  dropper->On(dispid::OnPing, [&](EventArgs&) {
    point.Reset();
    notify.Reset();
    object.Reset();
  });
  ASSERT_EQ(point->Advise(dropper.Get(), &dropperCookie), S_OK);
  ASSERT_EQ(point->Advise(second.Get(), &secondCookie), S_OK);
  EXPECT_EQ(dropperCookie, 1u);
  ITestObject* raw = object.Get();
  EXPECT_EQ(raw->RaisePing("c", 3), S_OK);
  EXPECT_FALSE(object);
  EXPECT_EQ(dropper->Calls(), 1);
  EXPECT_EQ(secondCalls, 3);
}

TEST_F(Events, ByReferenceFlagsGoAsSixteenBitValues) {
  std::vector<VARTYPE> seen;
  auto keep = DispatchSink::Create(IID_ITestEvents);
  keep->On(dispid::OnBefore, [&](EventArgs& args) { seen.push_back(args.Raw(0).Type()); });
  auto veto = DispatchSink::Create(IID_ITestEvents);
  veto->On(dispid::OnBefore, [&](EventArgs& args) {
    EXPECT_TRUE(args.Value(0).AsI2() != 0);
    args.SetBool(0, false);
  });
  VARIANT_BOOL result = 0;
  EXPECT_EQ(object->RaiseBefore(&result), S_OK);
  EXPECT_EQ(result, VARIANT_TRUE);  // nobody listens
  uint32_t c1 = 0, c2 = 0;
  ASSERT_EQ(point->Advise(keep.Get(), &c1), S_OK);
  EXPECT_EQ(object->RaiseBefore(&result), S_OK);
  EXPECT_EQ(result, VARIANT_TRUE);
  ASSERT_EQ(point->Advise(veto.Get(), &c2), S_OK);
  EXPECT_EQ(object->RaiseBefore(&result), S_OK);
  EXPECT_EQ(result, VARIANT_FALSE);
  EXPECT_EQ(seen, (std::vector<VARTYPE>{VT_BYREF | VT_I2, VT_BYREF | VT_I2}));
  point->Unadvise(c1);
  point->Unadvise(c2);
}

class NotifySink final : public ObjectBase, public IPropertyNotifySink {
public:
  MAV_COM_OBJECT_REFCOUNT
  HRESULT QueryInterface(const IID& iid, void** object) override {
    return QueryInterfaceTable(iid, object, {{IID_IUnknown, static_cast<IPropertyNotifySink*>(this)},
                                              {IID_IPropertyNotifySink, static_cast<IPropertyNotifySink*>(this)}});
  }
  HRESULT OnChanged(DISPID id) override {
    changed.push_back(id);
    return S_OK;
  }
  HRESULT OnRequestEdit(DISPID id) override {
    requested.push_back(id);
    return refuse ? S_FALSE : S_OK;
  }
  bool refuse = false;
  std::vector<DISPID> changed, requested;
};

TEST_F(Events, APropertyNotifySinkMayRefuseAPut) {
  ComPtr<NotifySink> sink(new NotifySink);
  uint32_t cookie = 0;
  ASSERT_EQ(notify->Advise(sink.Get(), &cookie), S_OK);
  EXPECT_EQ(object->put_Count(5), S_OK);
  sink->refuse = true;
  EXPECT_EQ(object->put_Count(6), S_FALSE);
  EXPECT_EQ(InvokePut(object.Get(), dispid::Count, Variant::I4(7)), S_FALSE);
  int32_t count = 0;
  object->get_Count(&count);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(sink->requested, (std::vector<DISPID>{dispid::Count, dispid::Count, dispid::Count}));
  EXPECT_EQ(sink->changed, (std::vector<DISPID>{dispid::Count}));
  // Puts without notification are not asked.
  EXPECT_EQ(object->put_Name("x"), S_OK);
  EXPECT_EQ(sink->requested.size(), 3u);
  EXPECT_EQ(notify->Unadvise(cookie), S_OK);
}

}  // namespace
}  // namespace mavtest
