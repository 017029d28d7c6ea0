// The creation exports, the unload answer and the library's handling of children.
#include "mavarc_fixture.h"
#include "automation/error_info.h"
#include "automation/event_sink.h"

namespace mavtest {
namespace {

using Creation = RegisteredLibrary;

// CreateStorage answers for the default interface, IDispatch, the container and IUnknown; any
// other identifier gives null and E_NOINTERFACE, and the object made for it is gone at once.
TEST_F(Creation, CreateStorageAnswersForItsInterfacesOnly) {
  auto create = Export<CreateFn>("CreateStorage");
  ASSERT_TRUE(create);
  struct Case {
    const char* name;
    IID iid;
    HRESULT result;
  };
  const Case cases[] = {
      {"default", IID_ImavArcStorage, S_OK},
      {"dispatch", IID_IDispatch, S_OK},
      {"container", IID_IConnectionPointContainer, S_OK},
      {"unknown", IID_IUnknown, S_OK},
      {"foreign", IID_ImavArcListPar, E_NOINTERFACE},
      {"factory", IID_IClassFactory, E_NOINTERFACE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(create(c.iid, &object), c.result);
    if (c.result == S_OK) {
      ASSERT_TRUE(object);
      // The caller holds the only reference.
      EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 0u);
    } else {
      EXPECT_EQ(object, nullptr);
    }
    EXPECT_EQ(HandleTable::Count(), 0u);  // no core storage left behind
  }
  EXPECT_EQ(create(IID_ImavArcStorage, nullptr), E_POINTER);
}

// One Release destroys the object and its core storage: the storage's handle no longer resolves.
TEST_F(Creation, OneReleaseDestroysTheStorageAndItsCore) {
  auto storage = NewStorage();
  ASSERT_TRUE(storage);
  int32_t handle = 0;
  ASSERT_EQ(storage->get_VCLObject(&handle), S_OK);
  EXPECT_NE(handle, 0);
  EXPECT_TRUE(HandleTable::Resolve(handle, HandleKind::Storage));
  EXPECT_EQ(storage.Detach()->Release(), 0u);
  EXPECT_FALSE(HandleTable::Resolve(handle, HandleKind::Storage));
}

// Each view-read export makes its class with its own default interface.
TEST_F(Creation, ViewReadExportsMakeTheirClasses) {
  const std::pair<const char*, IID> exports[] = {
      {"CreatePeriodicAnalogViewRead", IID_ImavArcPeriodicAnalogViewRead},
      {"CreatePeriodicCounterViewRead", IID_ImavArcPeriodicCounterViewRead},
      {"CreateEventViewRead", IID_ImavArcEventViewRead},
      {"CreateNoPeriodicAnalogViewRead", IID_ImavArcNoPeriodicAnalogViewRead},
      {"CreateNoPeriodicCounterViewRead", IID_ImavArcNoPeriodicCounterViewRead},
      {"CreateLogBookOGViewRead", IID_ImavArcLogBookOGViewRead},
  };
  for (const auto& [name, iid] : exports) {
    SCOPED_TRACE(name);
    auto create = Export<CreateFn>(name);
    ASSERT_TRUE(create);
    ComPtr<IUnknown> object;
    ASSERT_EQ(create(iid, object.PutVoid()), S_OK);
    ComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(object->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()), S_OK);
    ComPtr<IUnknown> other;
    EXPECT_EQ(create(IID_ImavArcStorage, other.PutVoid()), E_NOINTERFACE);
    EXPECT_FALSE(other);
  }
}

// The unload answer follows objects made through class factories and server locks; objects of
// the creation exports hold no lock.
TEST_F(Creation, CanUnloadNowFollowsTheLockCount) {
  auto canUnload = Export<CanUnloadFn>("DllCanUnloadNow");
  ASSERT_TRUE(canUnload);
  EXPECT_EQ(canUnload(), S_OK);
  {
    ComPtr<IUnknown> object;
    ASSERT_EQ(CreateObject("mavArc.mavArcListCodeError", IID_IUnknown, object.PutVoid()), S_OK);
    EXPECT_EQ(canUnload(), S_FALSE);
  }
  EXPECT_EQ(canUnload(), S_OK);
  {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLASS_mavArcCustomStorage, CLSCTX_INPROC_SERVER, IID_IClassFactory, factory.PutVoid()),
              S_OK);
    EXPECT_EQ(canUnload(), S_FALSE);  // the factory is an object too
    EXPECT_EQ(factory->LockServer(true), S_OK);
    factory.Reset();
    EXPECT_EQ(canUnload(), S_FALSE);
    ComPtr<IClassFactory> again;
    ASSERT_EQ(CoGetClassObject(CLASS_mavArcCustomStorage, CLSCTX_INPROC_SERVER, IID_IClassFactory, again.PutVoid()),
              S_OK);
    EXPECT_EQ(again->LockServer(false), S_OK);
  }
  EXPECT_EQ(canUnload(), S_OK);
  {
    auto storage = NewStorage();
    ASSERT_TRUE(storage);
    EXPECT_EQ(canUnload(), S_OK);
  }
}

// Five sinks fit on a point; the sixth is refused until one leaves; a cookie that names no
// sink and a sink without the event interface are refused.
TEST_F(Creation, FiveSinksOnAPoint) {
  auto storage = NewStorage();
  ASSERT_TRUE(storage);
  auto container = storage.As<IConnectionPointContainer>();
  ASSERT_TRUE(container);
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(IID_ImavArcStorageEvents, point.Put()), S_OK);
  ComPtr<IConnectionPoint> none;
  EXPECT_EQ(container->FindConnectionPoint(IID_ImavArcModifiedEvents, none.Put()), CONNECT_E_NOCONNECTION);

  std::vector<uint32_t> cookies;
  for (int i = 0; i < 5; ++i) {
    uint32_t cookie = 0;
    ASSERT_EQ(point->Advise(DispatchSink::Create(IID_ImavArcStorageEvents).Get(), &cookie), S_OK);
    cookies.push_back(cookie);
  }
  uint32_t cookie = 0;
  EXPECT_EQ(point->Advise(DispatchSink::Create(IID_ImavArcStorageEvents).Get(), &cookie), CONNECT_E_ADVISELIMIT);
  EXPECT_EQ(point->Unadvise(cookies[2]), S_OK);
  EXPECT_EQ(point->Unadvise(cookies[2]), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Advise(DispatchSink::Create(IID_ImavArcStorageEvents).Get(), &cookie), S_OK);
  EXPECT_EQ(cookie, cookies[2]);  // the freed slot is taken again
  EXPECT_EQ(point->Advise(DispatchSink::Create(IID_ImavArcViewReadEvents).Get(), &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(point->Unadvise(999), CONNECT_E_NOCONNECTION);
}

// A list a client creates itself has nothing to work on: it counts no items and every other
// member fails with E_FAIL, saying that the object is bound to no storage.
TEST_F(Creation, DirectlyCreatedListsAreUnbound) {
  ComPtr<ImavArcListCodeError> codes;
  ASSERT_EQ(CoCreateInstance(CLASS_mavArcListCodeError, nullptr, CLSCTX_SERVER, IID_ImavArcListCodeError,
                             codes.PutVoid()),
            S_OK);
  int32_t count = -1;
  EXPECT_EQ(codes->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
  TmavArcCodeError* record = nullptr;
  EXPECT_EQ(codes->get_Items(0, &record), E_FAIL);
  auto error = GetErrorInfo();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Description, "Объект не связан с хранилищем: его выдаёт объект хранилища");
  EXPECT_EQ(error->Source, "mavArc.mavArcListCodeError");
  EXPECT_EQ(codes->FindByCod(1, &record), E_FAIL);
  EXPECT_EQ(record, nullptr);

  ComPtr<ImavArcListPar> pars;
  ASSERT_EQ(CreateObject("mavArc.mavArcListPar", IID_ImavArcListPar, pars.PutVoid()), S_OK);
  EXPECT_EQ(pars->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(pars->SortById(), E_FAIL);
  // Through dispatch as well.
  Variant result;
  EXPECT_EQ(InvokeGet(pars.Get(), 1, &result), S_OK);
  EXPECT_EQ(result.AsI4(), 0);
}

// A child gets what its parent handed over, and only it: a class created right after on the same
// thread is unbound.
TEST_F(Creation, HandoverReachesOnlyTheChild) {
  auto storage = NewStorage();
  ASSERT_TRUE(storage);
  ComPtr<ImavArcListCodeError> child;
  ASSERT_EQ(storage->get_ListCodeError(child.Put()), S_OK);
  ASSERT_TRUE(child);
  int32_t count = -1;
  EXPECT_EQ(child->get_Count(&count), S_OK);  // bound: it counts the storage's book
  TmavArcCodeError* record = nullptr;
  EXPECT_EQ(child->get_Items(count, &record), DISP_E_EXCEPTION);

  ComPtr<ImavArcListCodeError> direct;
  ASSERT_EQ(CoCreateInstance(CLASS_mavArcListCodeError, nullptr, CLSCTX_SERVER, IID_ImavArcListCodeError,
                             direct.PutVoid()),
            S_OK);
  EXPECT_EQ(direct->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
}

// A child that outlives its storage fails cleanly: an error naming its class and interface.
TEST_F(Creation, ChildOfAReleasedStorageFailsCleanly) {
  auto storage = NewStorage();
  ASSERT_TRUE(storage);
  ComPtr<ImavArcListTasks> tasks;
  ASSERT_EQ(storage->get_ListTasks(tasks.Put()), S_OK);
  ASSERT_TRUE(tasks);
  storage.Reset();

  int32_t count = -1;
  EXPECT_EQ(tasks->get_Count(&count), DISP_E_EXCEPTION);
  auto error = GetErrorInfo();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Source, "mavArc.mavArcListTasks");
  EXPECT_EQ(error->Guid, IID_ImavArcListTasks);
  EXPECT_FALSE(error->Description.isEmpty());
}

// Storage members of the frame: the raise-on-error flag, the last error and the handle.
TEST_F(Creation, StorageFlagsReachTheCore) {
  auto storage = NewStorage();
  ASSERT_TRUE(storage);
  VARIANT_BOOL flag = 0;
  EXPECT_EQ(storage->get_IsThrowError(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_TRUE);
  EXPECT_EQ(storage->put_IsThrowError(2), S_OK);  // any non-zero is true
  EXPECT_EQ(storage->get_IsThrowError(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_TRUE);
  EXPECT_EQ(storage->put_IsThrowError(VARIANT_FALSE), S_OK);
  Variant value;
  EXPECT_EQ(InvokeGet(storage.Get(), 203, &value), S_OK);
  EXPECT_FALSE(value.AsBool());
  QString text = "x";
  EXPECT_EQ(storage->get_LastErrorMessage(&text), S_OK);
  EXPECT_TRUE(text.isEmpty());
}

// Late-bound clients reach the same members: names in any letter case, a child handed out as a
// dispatch value.
TEST_F(Creation, StorageMembersThroughDispatch) {
  auto storage = NewStorage();
  ASSERT_TRUE(storage);
  EXPECT_EQ(FindDispId(storage.Get(), "listpar"), 13);
  EXPECT_EQ(FindDispId(storage.Get(), "ListCodeError"), 205);
  EXPECT_EQ(FindDispId(storage.Get(), "NoSuchMember"), DISPID_UNKNOWN);
  Variant list;
  ASSERT_EQ(InvokeGet(storage.Get(), 205, &list), S_OK);
  ASSERT_EQ(list.Type(), VT_DISPATCH);
  ASSERT_TRUE(list.AsDispatch());
  ComPtr<ImavArcListCodeError> codes;
  ASSERT_EQ(list.AsDispatch()->QueryInterface(IID_ImavArcListCodeError, codes.PutVoid()), S_OK);
  int32_t count = -1;
  EXPECT_EQ(codes->get_Count(&count), S_OK);  // bound to the storage
  Variant handle;
  ASSERT_EQ(InvokeGet(storage.Get(), 14, &handle), S_OK);
  EXPECT_TRUE(HandleTable::Resolve(handle.AsI4(), HandleKind::Storage));
}

}  // namespace
}  // namespace mavtest
