// The viewer's settings in the registry: defaults, round trips, the local machine's values.
#include <QMetaProperty>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/clock.h"
#include "platform/registry.h"
#include "viewer/viewer_settings.h"
#include "viewer_fixture.h"

namespace viewertest {
namespace {

using mavArc::TConfigProgramView;
using mav::Registry;
using mav::RegistryRoot;

// Checks how the settings object, the registry and its file agree. Constructing the object gives
// the defaults, Write stores its properties as values under one key, and Read fills an object from
// there. The tests either plant raw values under this key in the user's or the machine's root and
// then read, or write an object and look at what was stored. Walking the Qt meta-object lets one
// loop cover each stored property by name, so a new property is checked without a new line here.
constexpr char kKey[] = "Software\\MAV\\ArcProgram\\HulmView";

class Settings : public ViewerTest {};

// The 55 stored values, named like the properties, in their declared order.
TEST_F(Settings, FiftyFiveStoredValues) {
  TConfigProgramView config;
  const QMetaObject& meta = TConfigProgramView::staticMetaObject;
  // Subtracting the offset leaves out inherited properties. If objectName alone is inherited, the
  // indices run from 1 to 55 and 56 - 1 gives 55. Adding or removing a property means changing
  // this number.
  const int count = meta.propertyCount() - meta.propertyOffset();
  EXPECT_EQ(count, 55);
  EXPECT_STREQ(meta.property(meta.propertyOffset()).name(), "AliasName");
  EXPECT_STREQ(meta.property(meta.propertyCount() - 1).name(), "IsReadBufferData");
  config.Write();
  auto key = Registry::OpenKeyReadOnly(RegistryRoot::CurrentUser, kKey);
  ASSERT_TRUE(key);
  // Each declared property must have a value of the same name. IsEnableEditViewGroup is expected
  // to stay unwritten by the last test, so it cannot be declared as one of these properties.
  for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
    EXPECT_TRUE(key->ValueExists(meta.property(i).name())) << meta.property(i).name();
  // Start at logon is not the viewer's: no entry beside the settings.
  auto run = Registry::OpenKeyReadOnly(RegistryRoot::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
  EXPECT_FALSE(run && run->ValueExists("HulmView"));
}

// A settings file cut short or overwritten: the viewer goes on with its defaults and tells it once,
// in Russian, naming the file, the line and what it uses instead; saving then changes nothing and
// tells nothing more.
TEST_F(Settings, ADamagedSettingsFileIsToldAndTheDefaultsServe) {
  const std::string file = (dir.path() / "HKCU.reg").string();
  {
    // Both values differ from the defaults, so the checks below would notice if anything were
    // still taken from the intact part of a cut file.
    TConfigProgramView config;
    config.NameViewGroup = "Насосы";
    config.RunShowConfigViewData = false;
    config.Write();
  }
  std::string good;
  {
    std::ifstream in(file, std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  size_t ninth = 0;
  for (int line = 1; line < 9; ++line) ninth = good.find('\n', ninth) + 1;
  struct Case {
    const char* name;
    std::string text;
    int line;
  };
  const Case cases[] = {
      {"cut in line 9", good.substr(0, ninth + 4), 9},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The stream is closed at the end of this block, so the whole text is on disk before the
      // settings are read.
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << c.text;
    }
    TConfigProgramView config;
    const auto told = mavArc::ReadViewerSettings(config);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->toStdString(), "Файл настроек \"" + file + "\" повреждён в строке " + std::to_string(c.line) +
                                       ". Просмотр архивов работает с настройками по умолчанию и не сохраняет их, "
                                       "пока файл не исправлен.");
    EXPECT_EQ(config.NameViewGroup, QStringLiteral("Все параметры"));
    EXPECT_TRUE(config.RunShowConfigViewData);
    // A changed value gives Write something to store, so the byte comparison below shows that the
    // damaged file was really spared.
    config.NameViewGroup = "Другое";
    EXPECT_NO_THROW(config.Write());
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.text) << "the damaged file is left as it is";
  }
  // A sound file tells nothing.
  std::filesystem::remove(file);
  // With the file removed there is nothing to report: a missing settings file does not count as
  // damaged.
  TConfigProgramView config;
  EXPECT_FALSE(mavArc::ReadViewerSettings(config));
}

// The month interval starts at today's month.
TEST_F(Settings, MonthOfTodayAtStart) {
  // The time is 21:36 on the last day of July. Rounding to the nearest day instead of cutting the
  // fraction would give 1 August and month 8. The clock must be in place before the object is
  // made, as no Read follows.
  mav::ManualClock clock(mav::EncodeDate(2031, 7, 31) + 0.9);
  mav::ScopedClock guard(clock);
  TConfigProgramView config;
  EXPECT_EQ(config.LastMonth, 7);
  EXPECT_EQ(config.LastYear, 2031);
}

// Defaults survive a write and a read, and so does every value changed from its default.
TEST_F(Settings, RoundTrip) {
  TConfigProgramView defaults;
  EXPECT_EQ(defaults.NameViewGroup, QStringLiteral("Все параметры"));
  EXPECT_EQ(defaults.FormatLabelAxisDateTime, QStringLiteral("dd.mm.yy hh:mm:ss"));
  EXPECT_EQ(static_cast<uint32_t>(defaults.ColorBackGraphics), 0xFF00000Fu);
  EXPECT_EQ(defaults.LastTypeTime, 4u);
  EXPECT_EQ(defaults.GraphicsTypeSeriesPeriodicCounter, 2u);
  EXPECT_EQ(defaults.TypePeriodRsrv, 1u);
  EXPECT_TRUE(defaults.IsEnableEditViewGroup);
  defaults.Write();
  TConfigProgramView read;
  // Two new objects are equal anyway, so these two fields are moved off their defaults to show
  // that Read really replaces them.
  read.LastMonth = 0;
  read.ColorBackGraphics = 0;
  read.Read();
  const QMetaObject& meta = TConfigProgramView::staticMetaObject;
  for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
    const QMetaProperty p = meta.property(i);
    EXPECT_EQ(p.read(&read), p.read(&defaults)) << p.name();
  }

  // The values include negative numbers, 65535, Cyrillic text and a separator inside a string,
  // which must all come back unchanged. The final loop also compares the untouched properties, so
  // a value stored under a neighbour's name would show.
  TConfigProgramView changed;
  changed.AliasName = "Псевдоним";
  changed.TypeQueryDateTime = 2;
  changed.LastCountTime = -5;
  changed.LastMonth = 12;
  changed.LastYear = -2;
  changed.Period = 15;
  changed.IsShowGraphics = false;
  changed.NameViewGroup = "Группа 1;Группа 2";
  changed.NumberSignAfteCommaPeriodicAnalog = 65535;
  changed.WidthLineGraphic = -3;
  changed.ColorBackGraphics = 0x00C0DCC0;
  changed.ShowGraphicsGrid = 3;
  changed.IsConnectToMainStorage = false;
  changed.DatabaseNamePath = "/data/хранилище";
  changed.IsReadBufferData = false;
  changed.Write();
  TConfigProgramView again;
  again.Read();
  for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
    const QMetaProperty p = meta.property(i);
    EXPECT_EQ(p.read(&again), p.read(&changed)) << p.name();
  }
}

// "IsShiftDateTime": the user's value when there is one, else the local machine's read as text.
TEST_F(Settings, ShiftDateTimeFallback) {
  struct Case {
    const char* name;
    const char* user;     // nullptr: no value
    const char* machine;  // nullptr: no value; "#n": integer n
    bool expected;
  };
  // The default is true, so a row expecting false proves that a value was read. Integer 0 and text
  // "0" both give false, 7 gives true, and a word that is not understood leaves the default.
  const Case cases[] = {
      {"machine False", nullptr, "False", false},
      {"machine false lower case", nullptr, "false", false},
      {"machine TRUE", nullptr, "TRUE", true},
      {"machine integer 0", nullptr, "#0", false},
      {"machine integer 7", nullptr, "#7", true},
      {"machine text 0", nullptr, "0", false},
      {"machine nonsense keeps default", nullptr, "Нет", true},
      {"nothing anywhere", nullptr, nullptr, true},
      {"user wins", "True", "False", true},
      {"user false", "False", "True", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one registry, so both roots are cleared or a value from the row before would
    // decide this one.
    Registry::DeleteKey(RegistryRoot::CurrentUser, kKey);
    Registry::DeleteKey(RegistryRoot::LocalMachine, kKey);
    if (c.user) Registry::OpenKey(RegistryRoot::CurrentUser, kKey, true)->WriteString("IsShiftDateTime", c.user);
    if (c.machine) {
      auto key = Registry::OpenKey(RegistryRoot::LocalMachine, kKey, true);
      // For "#7" the mark is skipped and 7 is stored as an integer; other machine values are
      // stored as text.
      if (c.machine[0] == '#') key->WriteInteger("IsShiftDateTime", std::atoi(c.machine + 1));
      else key->WriteString("IsShiftDateTime", c.machine);
    }
    TConfigProgramView config;
    config.Read();
    EXPECT_EQ(config.IsShiftDateTime, c.expected);
  }
}

// "IsEnableEditViewGroup" comes from the local machine only and is never written.
TEST_F(Settings, EnableEditViewGroupFromTheLocalMachineOnly) {
  {
    TConfigProgramView config;
    config.Read();
    EXPECT_TRUE(config.IsEnableEditViewGroup);
  }
  // A 0 planted under the user's key must have no effect, while the same 0 under the machine's key
  // below turns the setting off.
  Registry::OpenKey(RegistryRoot::CurrentUser, kKey, true)->WriteInteger("IsEnableEditViewGroup", 0);
  {
    TConfigProgramView config;
    config.Read();
    EXPECT_TRUE(config.IsEnableEditViewGroup);
  }
  Registry::OpenKey(RegistryRoot::LocalMachine, kKey, true)->WriteInteger("IsEnableEditViewGroup", 0);
  TConfigProgramView config;
  config.Read();
  EXPECT_FALSE(config.IsEnableEditViewGroup);
  // The planted value is removed before Write, so finding one afterwards could only mean that
  // Write had stored it.
  Registry::OpenKey(RegistryRoot::CurrentUser, kKey, true)->DeleteValue("IsEnableEditViewGroup");
  config.Write();
  EXPECT_FALSE(Registry::OpenKeyReadOnly(RegistryRoot::CurrentUser, kKey)->ValueExists("IsEnableEditViewGroup"));
}

}  // namespace
}  // namespace viewertest
