/*
 * Writes a settings object's Qt properties to the registry, checks the raw values through
 * Registry, then reads them into another or a changed object. TestSettings supplies the supported
 * kinds of property, with TestWindow as a nested object; TestPoint supplies one that cannot be
 * stored. Looking at the registry between Write and Read shows a mistake that both directions
 * share. AutoRun takes its own path: it is an entry in the Run key named after the section, which
 * Write touches only under AutoRunPolicy::Allowed and Read looks at under either policy. The .moc
 * include at the end is needed because the Q_OBJECT classes are defined in a .cpp file.
 */
#include "app/app_registry_storage.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QPoint>
#include <QStringList>

#include <cmath>
#include <limits>
#include <type_traits>

#include "platform/exceptions.h"
#include "platform/registry.h"
#include "registry_fixture.h"

using mav::AutoRunPolicy;
using mav::Registry;
using mav::RegistryDataType;
using mav::RegistryRoot;
using mav::TmavAppRegistryStorage;
using mavtest::RegistryTest;

// Gives the suite its own name; the registry setup comes from the base.
class AppRegistryStorage : public RegistryTest {};

// The constructor's order is root, section, policy; the order (root, flag, section) does not compile.
static_assert(std::is_constructible_v<TmavAppRegistryStorage, QString, QString, AutoRunPolicy>);
// A string literal converts to bool by itself, so with a bool parameter swapped arguments would
// compile without a word.
static_assert(!std::is_constructible_v<TmavAppRegistryStorage, const char*, bool, const char*>);
// A bare bool must not stand for the policy: callers have to name Allowed or NotAllowed.
static_assert(!std::is_constructible_v<TmavAppRegistryStorage, QString, QString, bool>);
static_assert(!std::is_constructible_v<TmavAppRegistryStorage, QString, AutoRunPolicy, QString>);

// A nested settings object. Its properties go into a subkey named after the owner's property, here
// "Window". Its defaults differ from the values the round trip writes, so a nested object that was
// skipped would show.
class TestWindow : public QObject {
  Q_OBJECT
  Q_PROPERTY(int Width MEMBER Width)
  Q_PROPERTY(QString Caption MEMBER Caption)

public:
  int Width = 100;
  QString Caption = "Окно";
};

// The members' initial values serve as the defaults that Read has to leave alone when the registry
// holds nothing fitting.
class TestSettings : public TmavAppRegistryStorage {
  Q_OBJECT

public:
  // The fixed type int makes any int a valid value. Without it the range would be 0 to 3, and the
  // cast of 9 in a later test would be undefined.
  enum TmavArcReadLogLimit : int { llNoLimit = 0, llTime = 1, llCountRecord = 2 };
  Q_ENUM(TmavArcReadLogLimit)
  enum Part { NoPart = 0, Analogs = 1, Counters = 2, Events = 4 };
  // The enumerators are powers of two, so a set is a sum of bits: Analogs with Events is 5, stored
  // as "Analogs|Events".
  Q_DECLARE_FLAGS(Parts, Part)
  Q_FLAG(Parts)

private:
  // A property's name is also the name of its registry value or subkey. Window has only READ,
  // since the object it points to is filled in place, and STORED false keeps Reading out of what
  // Write saves.
  Q_PROPERTY(bool AutoStartRead MEMBER AutoStartRead)
  Q_PROPERTY(int LogPeriod MEMBER LogPeriod)
  Q_PROPERTY(uint ColorBackGraphics MEMBER ColorBackGraphics)
  Q_PROPERTY(short WidthLineGraphic MEMBER WidthLineGraphic)
  Q_PROPERTY(ushort DelayStartRead MEMBER DelayStartRead)
  Q_PROPERTY(qlonglong Big MEMBER Big)
  Q_PROPERTY(qulonglong BigUnsigned MEMBER BigUnsigned)
  Q_PROPERTY(TmavArcReadLogLimit LogLimitType MEMBER LogLimitType)
  Q_PROPERTY(Parts ShownParts READ GetShownParts WRITE SetShownParts)
  Q_PROPERTY(double Ratio MEMBER Ratio)
  Q_PROPERTY(float Scale MEMBER Scale)
  Q_PROPERTY(QString AliasName MEMBER AliasName)
  Q_PROPERTY(QStringList Names MEMBER Names)
  Q_PROPERTY(QDateTime SelectiveFrom MEMBER SelectiveFrom)
  Q_PROPERTY(QByteArray Blob MEMBER Blob)
  Q_PROPERTY(TestWindow* Window READ GetWindow)
  Q_PROPERTY(bool Reading MEMBER Reading STORED false)

public:
  TestSettings(const QString& section = "HulmServer", AutoRunPolicy policy = AutoRunPolicy::Allowed)
      : TmavAppRegistryStorage("Software\\MAV\\ArcProgram", section, policy) {}
  // Points at a member, so the window lives exactly as long as the settings and nobody deletes it.
  TestWindow* GetWindow() { return &Window; }
  Parts GetShownParts() const { return ShownParts; }
  void SetShownParts(Parts parts) { ShownParts = parts; }

  bool AutoStartRead = false;
  int LogPeriod = 1;
  uint ColorBackGraphics = 0;
  short WidthLineGraphic = 1;
  // Not zero, so a Read that put 0 for a missing or unfitting value would be noticed.
  ushort DelayStartRead = 10;
  qlonglong Big = 0;
  qulonglong BigUnsigned = 0;
  TmavArcReadLogLimit LogLimitType = llCountRecord;
  Parts ShownParts = Analogs;
  double Ratio = 0;
  float Scale = 1;
  QString AliasName;
  QStringList Names;
  QDateTime SelectiveFrom;
  QByteArray Blob;
  TestWindow Window;
  bool Reading = false;
};

// Has a QPoint, a type without an encoding, so both Write and Read have to raise.
class TestPoint : public TmavAppRegistryStorage {
  Q_OBJECT
  Q_PROPERTY(QPoint Place MEMBER Place)

public:
  TestPoint() : TmavAppRegistryStorage("Software\\MAV\\ArcProgram", "Point", AutoRunPolicy::NotAllowed) {}
  QPoint Place;
};

namespace {

// The last argument creates a missing key; some tests call this for that effect alone.
mav::RegistryKey Key(const char* path) { return *Registry::OpenKey(RegistryRoot::CurrentUser, path, true); }

// Two different markers tell a missing entry from a missing Run key.
std::string RunEntry(const char* name) {
  const auto run = Registry::OpenKeyReadOnly(RegistryRoot::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
  return run ? run->ReadString(name, "<none>") : "<no key>";
}

// The command expected in the Run entry: the running program's path, taken from Linux's /proc
// link, in quotes so that blanks in it do not split it.
QString QuotedExe() {
  return "\"" + QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string()) + "\"";
}

}  // namespace

TEST_F(AppRegistryStorage, EveryKindOfSettingRoundTripsWithItsDocumentedEncoding) {
  TestSettings written;
  written.AutoStartRead = true;
  written.LogPeriod = -7;
  // The top bit is set, so the value does not fit a signed 32-bit integer; the check below casts
  // the stored integer back to unsigned.
  written.ColorBackGraphics = 0xFF00000F;
  written.WidthLineGraphic = -3;
  written.DelayStartRead = 65535;
  // The limits of both 64-bit types are stored as decimal text, not as registry integers.
  written.Big = std::numeric_limits<qlonglong>::min();
  written.BigUnsigned = std::numeric_limits<qulonglong>::max();
  written.LogLimitType = TestSettings::llTime;
  written.ShownParts = TestSettings::Parts(TestSettings::Analogs | TestSettings::Events);
  written.Ratio = 0.1;
  written.Scale = 0.3f;
  written.AliasName = "Главное \"хранилище\"\n";
  // The empty middle item must keep its place, which the numbered items and Count make possible.
  written.Names = {"a", "", "Все параметры"};
  written.SelectiveFrom = QDateTime(QDate(2009, 3, 25), QTime(14, 10, 0, 123));
  // The length is given because without it the array would end at the leading zero byte and be
  // empty.
  written.Blob = QByteArray("\0\xff", 2);
  written.Window.Width = 640;
  written.Window.Caption = "Главное окно";
  written.Reading = true;
  written.setObjectName("not stored");
  written.Write();

  // The path differs in letter case from the one written, so key names must be found regardless of
  // case.
  const auto key = *Registry::OpenKeyReadOnly(RegistryRoot::CurrentUser, "SOFTWARE\\MAV\\ArcProgram\\hulmserver");
  EXPECT_EQ(key.ReadString("AutoStartRead"), "True");
  EXPECT_EQ(key.ReadInteger("LogPeriod"), -7);
  EXPECT_EQ(static_cast<uint32_t>(key.ReadInteger("ColorBackGraphics")), 0xFF00000Fu);
  EXPECT_EQ(key.ReadInteger("DelayStartRead"), 65535);
  EXPECT_EQ(key.ReadString("Big"), "-9223372036854775808");
  EXPECT_EQ(key.ReadString("BigUnsigned"), "18446744073709551615");
  EXPECT_EQ(key.ReadString("LogLimitType"), "llTime");
  EXPECT_EQ(key.ReadString("ShownParts"), "Analogs|Events");
  EXPECT_EQ(key.ReadString("Ratio"), "0.1");
  // The shortest text for the float; widened to double first, 0.3f would give 0.30000001192092896.
  EXPECT_EQ(key.ReadString("Scale"), "0.3");
  EXPECT_EQ(key.ReadString("SelectiveFrom"), "2009-03-25T14:10:00.123");
  EXPECT_EQ(key.GetDataType("Blob"), RegistryDataType::Binary);
  // The list and the nested object are the only subkeys; the other settings are values of the
  // section's key.
  EXPECT_EQ(key.GetKeyNames(), (std::vector<std::string>{"Names", "Window"}));
  EXPECT_FALSE(key.ValueExists("Reading"));
  EXPECT_FALSE(key.ValueExists("objectName"));
  const auto names = *Registry::OpenKeyReadOnly(RegistryRoot::CurrentUser, "Software\\MAV\\ArcProgram\\HulmServer\\Names");
  EXPECT_EQ(names.GetValueNames(), (std::vector<std::string>{"Count", "Item0", "Item1", "Item2"}));
  EXPECT_EQ(names.ReadString("Item2"), "Все параметры");

  TestSettings read;
  read.Read();
  EXPECT_TRUE(read.AutoStartRead);
  EXPECT_EQ(read.LogPeriod, -7);
  EXPECT_EQ(read.ColorBackGraphics, 0xFF00000Fu);
  EXPECT_EQ(read.WidthLineGraphic, -3);
  EXPECT_EQ(read.DelayStartRead, 65535);
  EXPECT_EQ(read.Big, written.Big);
  EXPECT_EQ(read.BigUnsigned, written.BigUnsigned);
  EXPECT_EQ(read.LogLimitType, TestSettings::llTime);
  EXPECT_EQ(read.ShownParts, written.ShownParts);
  EXPECT_EQ(read.Ratio, 0.1);
  EXPECT_EQ(read.Scale, 0.3f);
  EXPECT_EQ(read.AliasName, written.AliasName);
  EXPECT_EQ(read.Names, written.Names);
  EXPECT_EQ(read.SelectiveFrom, written.SelectiveFrom);
  EXPECT_EQ(read.Blob, written.Blob);
  EXPECT_EQ(read.Window.Width, 640);
  EXPECT_EQ(read.Window.Caption, "Главное окно");
  EXPECT_FALSE(read.Reading);
  EXPECT_TRUE(read.objectName().isEmpty());

  // A shorter list replaces the longer one whole; edge values of the encodings come back.
  written.Names = {"only"};
  // The reader still holds Analogs|Events from the first pass, so an empty set must be stored and
  // read as a value, not passed over as missing.
  written.ShownParts = {};
  written.Ratio = -std::numeric_limits<double>::infinity();
  // The same for an invalid date: it has to replace the valid one the reader holds.
  written.SelectiveFrom = QDateTime();
  written.Write();
  read.Read();
  EXPECT_EQ(read.Names, QStringList{"only"});
  EXPECT_EQ(read.ShownParts, TestSettings::Parts());
  EXPECT_EQ(read.Ratio, -std::numeric_limits<double>::infinity());
  EXPECT_FALSE(read.SelectiveFrom.isValid());
  // NaN is unequal even to itself, hence isnan below instead of a comparison.
  written.Ratio = std::nan("");
  written.Write();
  read.Read();
  EXPECT_TRUE(std::isnan(read.Ratio));
}

TEST_F(AppRegistryStorage, MissingOrUnfittingValuesKeepTheCurrentSettings) {
  TestSettings settings;
  settings.Read();  // no key at all
  EXPECT_EQ(settings.DelayStartRead, 10);
  EXPECT_EQ(settings.LogLimitType, TestSettings::llCountRecord);

  auto key = Key("Software\\MAV\\ArcProgram\\HulmServer");
  // Cut to 16 bits, 70000 would become 4464; the default 10 must stay instead.
  key.WriteInteger("DelayStartRead", 70000);      // out of range
  // Wrapped to a short, this would become 25536.
  key.WriteInteger("WidthLineGraphic", -40000);  // out of range
  key.WriteString("LogPeriod", "5");              // a string for an integer
  key.WriteString("LogLimitType", "llWeek");      // no such enumerator
  key.WriteString("ShownParts", "Analogs|Other");
  key.WriteString("Ratio", "0,5");
  key.WriteString("SelectiveFrom", "yesterday");
  key.WriteInteger("AliasName", 1);
  key.WriteString("AutoStartRead", "maybe");
  // Without Count the subkey is no list, so Names stays whole although Item0 is there.
  Key("Software\\MAV\\ArcProgram\\HulmServer\\Names").WriteString("Item0", "no count");
  settings.AliasName = "kept";
  settings.Names = {"kept"};
  settings.Read();
  EXPECT_EQ(settings.DelayStartRead, 10);
  EXPECT_EQ(settings.WidthLineGraphic, 1);
  EXPECT_EQ(settings.LogPeriod, 1);
  EXPECT_EQ(settings.LogLimitType, TestSettings::llCountRecord);
  EXPECT_EQ(settings.ShownParts, TestSettings::Parts(TestSettings::Analogs));
  EXPECT_EQ(settings.Ratio, 0);
  EXPECT_FALSE(settings.SelectiveFrom.isValid());
  EXPECT_EQ(settings.AliasName, "kept");
  EXPECT_FALSE(settings.AutoStartRead);
  EXPECT_EQ(settings.Names, QStringList{"kept"});

  // Booleans also read from numbers and from any letter case.
  const std::pair<std::function<void()>, bool> bools[] = {
      {[&] { key.WriteString("AutoStartRead", "TRUE"); }, true},
      {[&] { key.WriteString("AutoStartRead", "false"); }, false},
      {[&] { key.WriteString("AutoStartRead", "1"); }, true},
      {[&] { key.WriteString("AutoStartRead", "0"); }, false},
      {[&] { key.WriteInteger("AutoStartRead", -1); }, true},
  };
  for (const auto& [store, expected] : bools) {
    // Starts from the opposite value, so a Read that left the property alone would fail.
    settings.AutoStartRead = !expected;
    store();
    settings.Read();
    EXPECT_EQ(settings.AutoStartRead, expected) << static_cast<int>(key.GetDataType("AutoStartRead")) << " " << expected;
  }
  // An unnamed enumeration value is kept as its number.
  settings.LogLimitType = static_cast<TestSettings::TmavArcReadLogLimit>(9);
  settings.Write();
  EXPECT_EQ(key.ReadString("LogLimitType"), "9");
  // Moves the property off 9, so the 9 checked below can only come from the registry.
  settings.LogLimitType = TestSettings::llNoLimit;
  settings.Read();
  EXPECT_EQ(settings.LogLimitType, 9);
}

TEST_F(AppRegistryStorage, StartEntryFollowsAutoRunWhenAllowed) {
  TestSettings settings("HulmServerStorage", AutoRunPolicy::Allowed);
  settings.AutoRun = true;
  settings.Write();
  EXPECT_EQ(RunEntry("HulmServerStorage"), QuotedExe().toStdString());  // no trailing blank

  // Only the ends of the whole text are trimmed.
  settings.AutoRunArguments = " -SHOW  x \t\n";
  // The arguments follow the quoted path and one blank. Their own leading blank stays, which makes
  // two, while the blank, tab and line break at the end go.
  settings.Write();
  EXPECT_EQ(RunEntry("hulmserverstorage"), (QuotedExe() + "  -SHOW  x").toStdString());

  TestSettings reader("HulmServerStorage", AutoRunPolicy::Allowed);
  reader.Read();
  EXPECT_TRUE(reader.AutoRun);

  settings.AutoRun = false;
  settings.Write();
  EXPECT_EQ(RunEntry("HulmServerStorage"), "<none>");
  // A missing entry sets AutoRun to false; unlike other settings it does not keep its current
  // value.
  reader.Read();
  EXPECT_FALSE(reader.AutoRun);
  settings.Write();  // deleting a missing entry is no fault
}

TEST_F(AppRegistryStorage, WithoutAutoRunAllowedTheEntryIsLeftButStillRead) {
  TestSettings settings("HulmView", AutoRunPolicy::NotAllowed);
  Key("Software\\Microsoft\\Windows\\CurrentVersion\\Run").WriteString("HulmView", "\"/usr/bin/other\" -x");
  // Under Allowed this would delete the entry, and the Write after the Read, with AutoRun true,
  // would replace it with this program's path.
  settings.AutoRun = false;
  settings.Write();
  EXPECT_EQ(RunEntry("HulmView"), "\"/usr/bin/other\" -x");
  settings.Read();
  EXPECT_TRUE(settings.AutoRun);  // whatever program the entry names
  settings.Write();
  EXPECT_EQ(RunEntry("HulmView"), "\"/usr/bin/other\" -x");

  // An empty entry counts as none.
  Key("Software\\Microsoft\\Windows\\CurrentVersion\\Run").WriteString("HulmView", "");
  settings.Read();
  EXPECT_FALSE(settings.AutoRun);
}

TEST_F(AppRegistryStorage, ASettingOfAnUnstorableTypeRaises) {
  TestPoint settings;
  try {
    settings.Write();
    ADD_FAILURE() << "a point was stored";
  } catch (const mav::Exception& e) {
    EXPECT_EQ(e.Message(), "Settings property 'Place' of type 'QPoint' cannot be stored");
  }
  // The failed Write saved nothing, not even the key.
  EXPECT_FALSE(Registry::KeyExists(RegistryRoot::CurrentUser, "Software\\MAV\\ArcProgram\\Point"));
  // The key is made but holds no "Place", so Read raises over the property's type and not over a
  // stored value.
  Key("Software\\MAV\\ArcProgram\\Point");
  EXPECT_THROW(settings.Read(), mav::Exception);
}

#include "app_registry_storage_test.moc"
