// Registration of the library's classes and pages, creation by ProgID, and unregistration.
#include "automation/property_page.h"
#include "mavarc_fixture.h"
#include "platform/registry.h"
#include "test_paths.h"
#include "typelib_description.h"

namespace mavtest {
namespace {

using mav::Registry;
using mav::RegistryRoot;

constexpr char kNoValue[] = "<no value>";
constexpr char kNoKey[] = "<no key>";

std::string Default(const QString& path) {
  auto key = Registry::OpenKeyReadOnly(RegistryRoot::LocalMachine, "Software\\Classes\\" + path.toStdString());
  if (!key) return kNoKey;
  return key->ValueExists("") ? key->ReadString("") : kNoValue;
}

bool KeyExists(const QString& path) {
  return Registry::KeyExists(RegistryRoot::LocalMachine, "Software\\Classes\\" + path.toStdString());
}

TypelibDescription Description() {
  auto d = ReadTypelibDescription(MAV_TYPELIB_DESCRIPTION);
  EXPECT_TRUE(d);
  return d.value_or(TypelibDescription{});
}

using Registration = RegisteredLibrary;

// Every class and page of the description has exactly its keys: description, library path with
// the apartment model, ProgID, version, type library, and the ProgID's key back to the class.
TEST_F(Registration, WritesTheKeysOfEveryClassAndPage) {
  const auto d = Description();
  ASSERT_EQ(d.Classes.size(), 32u);
  ASSERT_EQ(d.Pages.size(), 8u);
  struct Expected {
    QString Clsid, ProgId, Description;
  };
  std::vector<Expected> expected;
  for (const auto& c : d.Classes) expected.push_back({c.Clsid, c.ProgId, d.DescriptionOf(c)});
  for (const auto& p : d.Pages) expected.push_back({p.Clsid, p.ProgId, p.Description});

  const std::string library = LibraryPath();
  for (const auto& e : expected) {
    SCOPED_TRACE(e.ProgId.toStdString());
    const QString key = "CLSID\\" + e.Clsid;
    const std::string description = e.Description.isEmpty() ? kNoValue : e.Description.toStdString();
    EXPECT_EQ(Default(key), description);
    EXPECT_EQ(Default(key + "\\InprocServer32"), library);
    auto inproc = Registry::OpenKeyReadOnly(RegistryRoot::LocalMachine,
                                            "Software\\Classes\\" + (key + "\\InprocServer32").toStdString());
    ASSERT_TRUE(inproc);
    EXPECT_EQ(inproc->ReadString("ThreadingModel"), "Apartment");
    EXPECT_EQ(Default(key + "\\ProgID"), e.ProgId.toStdString());
    EXPECT_EQ(Default(key + "\\Version"), "1.0");
    EXPECT_EQ(Default(key + "\\Typelib"), d.LibId.toStdString());
    EXPECT_EQ(Default(e.ProgId), description);
    EXPECT_EQ(Default(e.ProgId + "\\CLSID"), e.Clsid.toStdString());
  }
  // The few descriptions that are not "<class> Object".
  EXPECT_EQ(Default("mavArc.mavArcListViewGroup"), "Список групп параметров просмотра архивов");
  EXPECT_EQ(Default("mavArc.mavArcStorage"), "mavArcStorage Object");
  EXPECT_EQ(Default("mavArc.mavArcCustomReport"), kNoValue);
  EXPECT_EQ(Default("mavArc.mavArcListReadConfigStd"), "TmavArcListReadConfigStandart Object");
  EXPECT_EQ(Default("TypeLib\\" + d.LibId + "\\1.0"), "mavArc Type Library");
  // Only the view control is marked as a control.
  EXPECT_TRUE(KeyExists("CLSID\\{27052573-0DCA-4844-BED6-A7D9AFE44D21}\\Control"));
  EXPECT_FALSE(KeyExists("CLSID\\{2FDD66BA-5BAF-4AE7-9E55-BFDB069894AE}\\Control"));
}

// Every class is created by its ProgID, the hidden ones too, and answers for its interfaces and
// only those; a class with events has a container with the one point of its event interface.
TEST_F(Registration, CreatesEveryClassByItsProgId) {
  const auto d = Description();
  for (const auto& c : d.Classes) {
    SCOPED_TRACE(c.ProgId.toStdString());
    ComPtr<IUnknown> object;
    ASSERT_EQ(CreateObject(c.ProgId, IID_IUnknown, object.PutVoid()), S_OK);
    ASSERT_TRUE(object);
    const auto* info = FindCoClass(*GuidFromString(c.Clsid));
    ASSERT_TRUE(info);
    ComPtr<IDispatch> dual, dispatch;
    EXPECT_EQ(object->QueryInterface(info->DefaultIid, dual.PutVoid()), S_OK);
    EXPECT_EQ(object->QueryInterface(IID_IDispatch, dispatch.PutVoid()), S_OK);
    EXPECT_EQ(dual.Get(), dispatch.Get());
    ComPtr<IUnknown> none;
    EXPECT_EQ(object->QueryInterface(IID_IClassFactory, none.PutVoid()), E_NOINTERFACE);
    EXPECT_FALSE(none);

    auto container = object.As<IConnectionPointContainer>();
    const bool points = !c.Events.isEmpty() && c.Name != u"mavArcListAliases";
    ASSERT_EQ(bool(container), points);
    if (points) {
      ComPtr<IConnectionPoint> point;
      EXPECT_EQ(container->FindConnectionPoint(*GuidFromString(
                                                   [&] {
                                                     for (const auto& i : d.Interfaces)
                                                       if (i.Name == c.Events) return i.Iid;
                                                     return QString();
                                                   }()),
                                               point.Put()),
                S_OK);
      EXPECT_TRUE(point);
    }
  }
}

TEST_F(Registration, PagesHaveClassObjectsAndUnknownClassesNone) {
  auto getClassObject =
      Export<HRESULT (*)(const CLSID&, const IID&, void**)>("DllGetClassObject");
  ASSERT_TRUE(getClassObject);
  for (const auto& page : Pages) {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(getClassObject(page.Clsid, IID_IClassFactory, factory.PutVoid()), S_OK);
    ASSERT_TRUE(factory);
    // Each class makes its page.
    ComPtr<mav::com::IPropertyPage> made;
    EXPECT_EQ(factory->CreateInstance(nullptr, mav::com::IID_IPropertyPage, made.PutVoid()), S_OK);
    ASSERT_TRUE(made) << page.Name;
    EXPECT_FALSE(made->Caption().isEmpty());
  }
  ComPtr<IClassFactory> none;
  EXPECT_EQ(getClassObject(LIBID_mavArc, IID_IClassFactory, none.PutVoid()), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_FALSE(none);
}

// Unregistering removes every class and ProgID key; a storage made without registration then
// hands out no children, and says so with success.
TEST_F(Registration, UnregisteringRemovesTheKeysAndTheChildren) {
  auto storage = NewStorage();
  ASSERT_TRUE(storage);
  {
    ComPtr<ImavArcListPar> list;
    EXPECT_EQ(storage->get_ListPar(list.Put()), S_OK);
    EXPECT_TRUE(list);
  }
  Unregister();
  const auto d = Description();
  for (const auto& c : d.Classes) {
    EXPECT_FALSE(KeyExists("CLSID\\" + c.Clsid)) << c.Name.toStdString();
    EXPECT_FALSE(KeyExists(c.ProgId)) << c.ProgId.toStdString();
  }
  for (const auto& p : d.Pages) EXPECT_FALSE(KeyExists("CLSID\\" + p.Clsid)) << p.Name.toStdString();
  EXPECT_FALSE(KeyExists("TypeLib\\" + d.LibId));

  ComPtr<ImavArcListPar> par;
  EXPECT_EQ(storage->get_ListPar(par.Put()), S_OK);
  EXPECT_FALSE(par);
  ComPtr<ImavArcListPeriodicArc> periodic;
  EXPECT_EQ(storage->get_ListPeriodicArc(periodic.Put()), S_OK);
  EXPECT_FALSE(periodic);
  ComPtr<ImavArcConfigStorage> config;
  EXPECT_EQ(storage->get_ConfigStorage(config.Put()), S_OK);
  EXPECT_FALSE(config);

  // The failed creations left nothing in the handover slot for a class created later.
  ASSERT_EQ(RunRegsvr(Dir(), {"-s", MAV_ARC_LIBRARY}), 0);
  ComPtr<ImavArcConfigStorage> direct;
  ASSERT_EQ(CreateObject("mavArc.mavArcConfigStorage", IID_ImavArcConfigStorage, direct.PutVoid()), S_OK);
  QString path;
  EXPECT_EQ(direct->get_RsrvPathStorage(&path), E_FAIL);
}

}  // namespace
}  // namespace mavtest
