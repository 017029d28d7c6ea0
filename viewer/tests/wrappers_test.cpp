// The components over mavArc: push and pull by dispatch id in their order, the library loading
// rules, binding and the order of the release.
#include <QWidget>

#include "automation/application_context.h"
#include "automation/handle_table.h"
#include "test_paths.h"
#include "viewer/arc_wrappers.h"
#include "viewer/viewer_settings.h"
#include "viewer_fixture.h"

namespace viewertest {
namespace {

using namespace mavArc;
using mav::com::Variant;

class Wrappers : public ViewerTest {};

IFakeViewControl* Fake(TmavArcViewX& view) {
  auto fake = mav::com::ComPtr<mav::com::IUnknown>(view.ControlInterface()).As<IFakeViewControl>();
  return fake.Get();  // the view holds the object
}

int32_t IntOf(const Variant& value) {
  Variant out;
  EXPECT_EQ(value.ChangeType(mav::com::VT_I4, out), mav::com::S_OK);
  return out.AsI4();
}

// The push puts the dispatch ids in the fixed order, the re-read flags always false, and hands
// the reserve period and the buffer flag to the storage object.
TEST_F(Wrappers, PushOrderAndValues) {
  TConfigProgramView config;
  config.IsAutoUpdatePeriodicAnalogs = config.IsAutoUpdateLogBookOG = true;
  config.LastMonth = 11;
  config.NumberSignAfteCommaNoPeriodicAnalog = 5;
  config.TypePeriodRsrv = 3;
  config.IsReadBufferData = false;
  config.ColorBackGraphics = kColorBtnFace;
  TmavArcStorage storage;
  TmavArcViewX view;
  view.SetStorage(&storage);
  Script().Log.clear();
  config.ApplySettingsToView(view);
  const std::vector<int> expected = {228, 256, 255, 257, 258, 229, 230, 231, 232, 233, 236, 234, 235, 237, 238,
                                     291, 244, 245, 246, 249, 250, 251, 252, 253, 254, 271, 272, 273, 276, 274,
                                     275, 277, 248, 280, 281, 284, 283, 310, 311, 312, 313, 314, 315, 335, 336};
  EXPECT_EQ(DispIds("put"), expected);
  IFakeViewControl* fake = Fake(view);
  for (int id = 249; id <= 254; ++id) EXPECT_EQ(IntOf(fake->Value(id)), 0) << id;
  EXPECT_EQ(fake->Value(257).Type(), mav::com::VT_I2);
  EXPECT_EQ(IntOf(fake->Value(257)), 11);
  EXPECT_EQ(fake->Value(277).Type(), mav::com::VT_I2);
  EXPECT_EQ(IntOf(fake->Value(246)), 5);
  EXPECT_EQ(static_cast<uint32_t>(IntOf(fake->Value(284))), 0xFF00000Fu);
  EXPECT_EQ(storage.RsrvTypePeriod(), 3);
}

// The pull gets the view parameters in order, takes the reserve period from the storage and
// writes the settings.
TEST_F(Wrappers, PullOrderAndValues) {
  TmavArcStorage storage;
  TmavArcViewX view;
  view.SetStorage(&storage);
  storage.setRsrvTypePeriod(2);
  IFakeViewControl* fake = Fake(view);
  fake->SetValue(228, Variant::I4(1));
  fake->SetValue(256, Variant::I4(3));
  fake->SetValue(255, Variant::I4(7));
  fake->SetValue(257, Variant::I2(4));
  fake->SetValue(258, Variant::I2(2025));
  fake->SetValue(229, Variant::Bstr("Группа"));
  fake->SetValue(232, Variant::Bool(true));
  fake->SetValue(233, Variant::I4(5));  // any non-zero value is true
  fake->SetValue(238, Variant::Bool(false));
  fake->SetValue(291, Variant::Bool(true));
  Script().Log.clear();
  TConfigProgramView config;
  config.ReadSettingsFromView(view);
  const std::vector<int> expected = {228, 256, 255, 257, 258, 229, 230, 231, 232, 233, 236, 234, 235, 237, 238, 291};
  EXPECT_EQ(DispIds("get"), expected);
  EXPECT_TRUE(LogOf("put").empty());
  EXPECT_EQ(config.TypeQueryDateTime, 1u);
  EXPECT_EQ(config.LastTypeTime, 3u);
  EXPECT_EQ(config.LastCountTime, 7);
  EXPECT_EQ(config.LastMonth, 4);
  EXPECT_EQ(config.LastYear, 2025);
  EXPECT_EQ(config.NameViewGroup, QStringLiteral("Группа"));
  EXPECT_TRUE(config.IsShowPeriodicAnalogs);
  EXPECT_TRUE(config.IsShowPeriodicCounters);
  EXPECT_FALSE(config.IsShowEvents);
  EXPECT_FALSE(config.IsShowGraphics);
  EXPECT_TRUE(config.IsSetViewGroupFilterOverObjectForLogBookOG);
  EXPECT_EQ(config.TypePeriodRsrv, 2u);
  TConfigProgramView stored;
  stored.Read();
  EXPECT_EQ(stored.NameViewGroup, QStringLiteral("Группа"));
  EXPECT_EQ(stored.TypePeriodRsrv, 2u);
}

// Library names: ".dll" stands for "lib<name>.so"; a name without a folder is the executable's.
TEST_F(Wrappers, LibraryPaths) {
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"mavArc.dll", "/opt/mav/Bin/libmavArc.so"},
      {"MAVARC.DLL", "/opt/mav/Bin/libMAVARC.so"},
      {"libmavArc.so", "/opt/mav/Bin/libmavArc.so"},
      {"/usr/lib/other.dll", "/usr/lib/libother.so"},
      {"/usr/lib/libother.so", "/usr/lib/libother.so"},
  };
  for (const auto& c : cases) EXPECT_EQ(MavArcLibraryPath(c.name, "/opt/mav/Bin"), c.expected) << c.name;
}

// The first library loaded serves the process; before it, a library that is not there is
// reported as such.
TEST_F(Wrappers, FirstLibraryServesTheProcess) {
  ASSERT_EQ(LoadedMavArcLibrary(), nullptr);
  {
    TmavArcStorage missing;
    missing.setmavArcDLLName("/nonexistent/mavArc.dll");
    missing.setUsemavArcDLL(true);
    try {
      missing.Connect();
      FAIL() << "connected without a library";
    } catch (const EOleException& e) {
      EXPECT_STREQ(e.what(), kErrorLibraryNotFound);
    }
    EXPECT_FALSE(missing.HasObject());
  }
  const std::string real = std::filesystem::canonical(MAV_ARC_LIBRARY).string();
  TmavArcStorage first;
  first.setmavArcDLLName(QString::fromStdString(real));
  first.setUsemavArcDLL(true);
  first.setAliasName("первый");
  EXPECT_EQ(first.AliasName(), QStringLiteral("первый"));
  EXPECT_NE(LoadedMavArcLibrary(), nullptr);
  TmavArcStorage second;
  second.setmavArcDLLName("/nonexistent/other.dll");
  second.setUsemavArcDLL(true);
  EXPECT_NO_THROW(second.Connect());
  EXPECT_TRUE(second.HasObject());
  // A change of the switch disconnects.
  second.setUsemavArcDLL(false);
  EXPECT_FALSE(second.HasObject());
}

// Freeing a bound storage unbinds the view first, then gives mavArc back its previous window.
TEST_F(Wrappers, StorageReleaseUnbindsAndRestoresTheWindow) {
  QWidget previous;
  QWidget frame;
  mav::com::ApplicationContext::SetMainWindowHandle(mav::com::WindowHandle(&previous));
  TmavArcViewX view;
  IFakeViewControl* fake = Fake(view);
  {
    TmavArcStorage storage;
    view.SetStorage(&storage);
    EXPECT_NE(fake->BoundStorage(), nullptr);
    storage.setMainWindowHandle(mav::com::WindowHandle(&frame));
    EXPECT_EQ(mav::com::ApplicationContext::MainWindowHandle(), mav::com::WindowHandle(&frame));
    Script().Log.clear();
  }
  EXPECT_EQ(Script().Log, std::vector<std::string>{"set_IStorage(none)"});
  EXPECT_EQ(view.Storage(), nullptr);
  EXPECT_EQ(fake->BoundStorage(), nullptr);
  EXPECT_EQ(mav::com::ApplicationContext::MainWindowHandle(), mav::com::WindowHandle(&previous));
  mav::com::ApplicationContext::SetMainWindowHandle(0);
}

// A failed call raises with the object's own error text.
TEST_F(Wrappers, FailureCarriesTheObjectsText) {
  TmavArcStorage storage;
  storage.setIsThrowError(true);
  storage.setDatabaseNamePath((dir.path() / "нет такой папки").c_str());
  try {
    storage.setConnected(true);
    FAIL() << "connected to nothing";
  } catch (const EOleException& e) {
    EXPECT_NE(e.ErrorCode, mav::com::S_OK);
    EXPECT_FALSE(std::string(e.what()).empty());
    EXPECT_EQ(std::string(e.what()).find("Ошибка вызова объекта"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(storage.Connected());
}

// Without the library's classes registered, the failure says how to register them.
TEST(WrappersUnregistered, TheFailureNamesTheRegisterTool) {
  mavtest::TempDir empty;
  mavtest::ScopedEnv registryDir{"MAV_REGISTRY_DIR", empty.path().c_str()};
  try {
    TmavArcStorage storage;
    storage.setIsThrowError(true);
    storage.setConnected(true);
    FAIL() << "connected without a registered class";
  } catch (const std::exception& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("Ошибка вызова объекта (0x80040154)\n", 0), 0u) << text;
    EXPECT_NE(text.find("mavarc-regsvr <корень программ>/Bin/libmavArc.so"), std::string::npos) << text;
  }
}

// The object's connection error reaches OnErrorConnect with its text; Done set there settles it,
// otherwise the failure is raised.
TEST_F(Wrappers, ErrorConnectEventAndItsDoneFlag) {
  for (const bool done : {true, false}) {
    SCOPED_TRACE(done);
    TmavArcStorage storage;
    std::vector<QString> errors;
    storage.OnErrorConnect = [&](TmavArcStorage* sender, const QString& text, bool& Done) {
      EXPECT_EQ(sender, &storage);
      errors.push_back(text);
      Done = done;
    };
    storage.setIsThrowError(true);
    storage.setAliasName("Нет такого псевдонима");
    if (done) {
      EXPECT_NO_THROW(storage.setConnected(true));
    } else {
      EXPECT_THROW(storage.setConnected(true), EOleException);
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].contains("Нет такого псевдонима")) << errors[0].toStdString();
    EXPECT_FALSE(storage.Connected());
  }
}

}  // namespace
}  // namespace viewertest
