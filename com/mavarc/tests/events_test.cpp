// Events of the library's objects: the sinks of the one point in slot order, and flags the sinks
// may change passed as references to 16-bit values.
#include "mavarc_fixture.h"
#include "object_base.h"
#include "automation/event_sink.h"

namespace mavtest {
namespace {

// A storage-class object of this process that raises on request.
class Raiser final : public mav::mavarc::CoClassObject<ImavArcStorage, ImavArcStorageDefaults> {
public:
  Raiser() : CoClassObject(CLASS_mavArcCustomStorage) {}
  using CoClassObject::Raise;
  using CoClassObject::RaiseAsking;
};

class Events : public ::testing::Test {
protected:
  void SetUp() override {
    raiser = ComPtr<Raiser>(new Raiser());
    auto container = ComPtr<IDispatch>(static_cast<ImavArcStorage*>(raiser.Get())).As<IConnectionPointContainer>();
    ASSERT_TRUE(container);
    ASSERT_EQ(container->FindConnectionPoint(IID_ImavArcStorageEvents, point.Put()), S_OK);
  }
  ComPtr<DispatchSink> Connect() {
    auto sink = DispatchSink::Create(IID_ImavArcStorageEvents);
    uint32_t cookie = 0;
    EXPECT_EQ(point->Advise(sink.Get(), &cookie), S_OK);
    cookies.push_back(cookie);
    return sink;
  }
  ComPtr<Raiser> raiser;
  ComPtr<IConnectionPoint> point;
  std::vector<uint32_t> cookies;
};

TEST_F(Events, FlagsTravelAsReferencesToShortsAndComeBack) {
  std::vector<std::string> heard;
  auto first = Connect();
  auto second = Connect();
  first->On(5, [&](EventArgs& args) {
    heard.push_back("1:" + args.Value(0).AsBstr().toStdString());
    EXPECT_EQ(args.Raw(1).Type(), VT_BYREF | VT_I2);
    EXPECT_EQ(args.Value(1).AsI2(), 0);
    args.Set(1, Variant::I2(-1));
  });
  second->On(5, [&](EventArgs& args) {
    heard.push_back("2:" + std::to_string(args.Value(1).AsI2()));  // sees the first sink's answer
  });
  EXPECT_TRUE(raiser->RaiseAsking(5, {Variant::Bstr("нет связи")}, false));
  EXPECT_EQ(heard, (std::vector<std::string>{"1:нет связи", "2:-1"}));

  // A flag that starts true and is cleared by a sink; any non-zero counts as true.
  heard.clear();
  first->On(2, [&](EventArgs& args) {
    EXPECT_EQ(args.Value(0).AsI2(), -1);
    args.Set(0, Variant::I2(0));
  });
  second->On(2, [&](EventArgs&) {});
  EXPECT_FALSE(raiser->RaiseAsking(2, {}, true));
  first->On(2, [&](EventArgs& args) { args.Set(0, Variant::I2(7)); });
  EXPECT_TRUE(raiser->RaiseAsking(2, {}, false));
}

// A sink that leaves its point while the event is raised does not keep the others from hearing it.
TEST_F(Events, SinksMayLeaveWhileAnEventIsRaised) {
  int calls = 0;
  auto first = Connect();
  auto second = Connect();
  first->On(1, [&](EventArgs&) {
    ++calls;
    EXPECT_EQ(point->Unadvise(cookies[0]), S_OK);
    EXPECT_EQ(point->Unadvise(cookies[1]), S_OK);
  });
  second->On(1, [&](EventArgs&) { ++calls; });
  first.Reset();
  second.Reset();
  raiser->Raise(1);
  EXPECT_EQ(calls, 2);
  raiser->Raise(1);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace mavtest
