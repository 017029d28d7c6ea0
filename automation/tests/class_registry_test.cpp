#include <dlfcn.h>

#include <filesystem>

#include "platform/registry.h"
#include "runtime_fixture.h"
#include "test_paths.h"

namespace mavtest {
namespace {

using mav::Registry;
using mav::RegistryRoot;

std::string Default(const std::string& path) {
  auto key = Registry::OpenKeyReadOnly(RegistryRoot::LocalMachine, "Software\\Classes\\" + path);
  return key ? key->ReadString("", "<none>") : "<no key>";
}

const std::string kServer = std::filesystem::canonical(MAV_TEST_SERVER).string();

using ClassRegistration = RegisteredServer;

TEST_F(ClassRegistration, WritesTheClassProgIdAndLibraryKeys) {
  const std::string object = "CLSID\\" + GuidToString(CLSID_TestObject);
  EXPECT_EQ(Default(object), "TestObject Object");
  EXPECT_EQ(Default(object + "\\InprocServer32"), kServer);
  auto inproc = Registry::OpenKeyReadOnly(RegistryRoot::LocalMachine, "Software\\Classes\\" + object + "\\InprocServer32");
  ASSERT_TRUE(inproc);
  EXPECT_EQ(inproc->ReadString("ThreadingModel"), "Apartment");
  EXPECT_EQ(Default(object + "\\ProgID"), kTestObjectProgId);
  EXPECT_EQ(Default(object + "\\Version"), "1.0");
  EXPECT_EQ(Default(object + "\\Typelib"), GuidToString(LIBID_TestServer));
  EXPECT_EQ(Default(std::string(kTestObjectProgId)), "TestObject Object");
  EXPECT_EQ(Default(std::string(kTestObjectProgId) + "\\CLSID"), GuidToString(CLSID_TestObject));
  EXPECT_EQ(Default("TypeLib\\" + GuidToString(LIBID_TestServer) + "\\1.0"), "mavTest Type Library");
  // Only the control is marked as one.
  const std::string control = "CLSID\\" + GuidToString(CLSID_TestControl);
  EXPECT_TRUE(Registry::KeyExists(RegistryRoot::LocalMachine, "Software\\Classes\\" + control + "\\Control"));
  EXPECT_EQ(Default(control + "\\MiscStatus"), "131473");
  EXPECT_FALSE(Registry::KeyExists(RegistryRoot::LocalMachine, "Software\\Classes\\" + object + "\\Control"));

  QString progId;
  EXPECT_EQ(ProgIDFromCLSID(CLSID_TestPage, &progId), S_OK);
  EXPECT_EQ(progId, kTestPageProgId);
}

TEST_F(ClassRegistration, CreatesByProgIdAndClsidUntilUnregistered) {
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(kTestObjectProgId, &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TestObject);
  {
    ComPtr<ITestObject> byProgId;
    EXPECT_EQ(CreateObject(kTestObjectProgId, IID_ITestObject, byProgId.PutVoid()), S_OK);
    ASSERT_TRUE(byProgId);
    ComPtr<IDispatch> byClsid;
    EXPECT_EQ(CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_SERVER, IID_IDispatch, byClsid.PutVoid()), S_OK);
    ASSERT_TRUE(byClsid);
    ComPtr<IUnknown> byText;
    EXPECT_EQ(CreateObject(GuidToQString(CLSID_TestControl), IID_IUnknown, byText.PutVoid()), S_OK);
    EXPECT_TRUE(byText);
    // Objects answer only for their interfaces.
    ComPtr<IClassFactory> none;
    EXPECT_EQ(byClsid->QueryInterface(IID_IClassFactory, none.PutVoid()), E_NOINTERFACE);
    EXPECT_FALSE(none);
    ComPtr<IUnknown> other;
    EXPECT_EQ(CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_SERVER, IID_IClassFactory, other.PutVoid()),
              E_NOINTERFACE);
    EXPECT_FALSE(other);
  }

  ASSERT_EQ(RunRegsvr(Dir(), {"-u", "-s", MAV_TEST_SERVER}), 0);
  EXPECT_FALSE(Registry::KeyExists(RegistryRoot::LocalMachine, "Software\\Classes\\CLSID\\" + GuidToString(CLSID_TestObject)));
  EXPECT_FALSE(Registry::KeyExists(RegistryRoot::LocalMachine, std::string("Software\\Classes\\") + kTestObjectProgId));
  EXPECT_FALSE(Registry::KeyExists(RegistryRoot::LocalMachine, "Software\\Classes\\TypeLib\\" + GuidToString(LIBID_TestServer)));
  ComPtr<IUnknown> gone;
  EXPECT_EQ(CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_SERVER, IID_IUnknown, gone.PutVoid()), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CreateObject(kTestObjectProgId, IID_IUnknown, gone.PutVoid()), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(gone);
}

TEST_F(ClassRegistration, RefusesWhatCannotBeCreated) {
  ComPtr<IUnknown> object;
  const CLSID unknown = MakeGuid("{027F75A8-90AE-47F3-8438-91E2AD1C1B38}");
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_SERVER, IID_IUnknown, object.PutVoid()), REGDB_E_CLASSNOTREG);
  for (const char* progId : {"mavTest.Missing", "", "..", "mavTest.TestObject\\CLSID", "a/b"})
    EXPECT_EQ(CreateObject(progId, IID_IUnknown, object.PutVoid()), REGDB_E_CLASSNOTREG) << progId;
  EXPECT_EQ(CreateObject("{not a guid}", IID_IUnknown, object.PutVoid()), REGDB_E_CLASSNOTREG);

  // No caller aggregates.
  ComPtr<IUnknown> outer = CreateObject<IUnknown>(CLSID_TestObject);
  ASSERT_TRUE(outer);
  EXPECT_EQ(CoCreateInstance(CLSID_TestObject, outer.Get(), CLSCTX_SERVER, IID_IUnknown, object.PutVoid()),
            CLASS_E_NOAGGREGATION);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_TestObject, CLSCTX_INPROC_SERVER, IID_IClassFactory, factory.PutVoid()), S_OK);
  EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_IUnknown, object.PutVoid()), CLASS_E_NOAGGREGATION);
  EXPECT_FALSE(object);

  // A library that is not there, and one without the entry point.
  auto key = Registry::OpenKey(RegistryRoot::LocalMachine, "Software\\Classes\\CLSID\\" + GuidToString(unknown) + "\\InprocServer32", true);
  key->WriteString("", (dir.path() / "missing.so").string());
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_SERVER, IID_IUnknown, object.PutVoid()), E_MODNOTFOUND);
  key->WriteString("", "relative.so");
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_SERVER, IID_IUnknown, object.PutVoid()), E_MODNOTFOUND);
  key->WriteString("", ModulePath(reinterpret_cast<const void*>(&qVersion)));
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_SERVER, IID_IUnknown, object.PutVoid()), CO_E_ERRORINDLL);
}

TEST_F(ClassRegistration, TheClassObjectAnswersOnlyForItsClasses) {
  void* library = LoadServerLibrary(kServer);
  ASSERT_TRUE(library);
  EXPECT_EQ(LoadServerLibrary(kServer), library);
  using ServerFn = HRESULT (*)();
  auto canUnloadNow = reinterpret_cast<ServerFn>(dlsym(library, "DllCanUnloadNow"));
  ASSERT_TRUE(canUnloadNow);
  EXPECT_EQ(canUnloadNow(), S_OK);

  ComPtr<IClassFactory> factory;
  EXPECT_EQ(CoGetClassObject(CLSID_TestPage, CLSCTX_INPROC_SERVER, IID_IClassFactory, factory.PutVoid()), S_OK);
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->LockServer(true), S_OK);
  factory.Reset();
  EXPECT_EQ(canUnloadNow(), S_FALSE);  // locked
  ASSERT_EQ(CoGetClassObject(CLSID_TestPage, CLSCTX_INPROC_SERVER, IID_IClassFactory, factory.PutVoid()), S_OK);
  EXPECT_EQ(factory->LockServer(false), S_OK);
  factory.Reset();
  EXPECT_EQ(canUnloadNow(), S_OK);

  using GetClassObjectFn = HRESULT (*)(const CLSID&, const IID&, void**);
  auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(library, "DllGetClassObject"));
  ASSERT_TRUE(getClassObject);
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(getClassObject(LIBID_TestServer, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(none, nullptr);
  // Only the class-object contexts of an in-process server are served.
  EXPECT_EQ(CoGetClassObject(CLSID_TestPage, CLSCTX_LOCAL_SERVER, IID_IClassFactory, factory.PutVoid()),
            REGDB_E_CLASSNOTREG);
}

TEST_F(ClassRegistration, TheToolReportsBadArguments) {
  EXPECT_NE(RunRegsvr(Dir(), {}), 0);
  EXPECT_NE(RunRegsvr(Dir(), {"-s", QString::fromStdString((dir.path() / "none.so").string())}), 0);
}

}  // namespace
}  // namespace mavtest
