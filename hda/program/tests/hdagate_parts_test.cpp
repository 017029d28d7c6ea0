// The program's parts in process: switches, settings, the log and the command object.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "hda/program/hdagate_program.h"
#include "platform/registry.h"
#include "isolated_env.h"

using namespace nsHdaGate;

namespace {

// Points the local machine's registry at a fresh folder.
class ScopedRegistry {
public:
  // Members are built before the constructor body runs, so the folder already exists when its path
  // goes into the variable.
  ScopedRegistry() { ::setenv("MAV_REGISTRY_DIR", QFile::encodeName(dir.path()).constData(), 1); }
  // The body runs before the member dir is destroyed, so the variable is dealt with while the
  // folder still exists.
  ~ScopedRegistry() { mavtest::RestoreStartEnv("MAV_REGISTRY_DIR"); }
  QTemporaryDir dir;
};

// The first word is the program's name and is never parsed as a switch. Switches match in any
// letter case after "-" or "/", and "-UnInstall" counts even as the second word, behind "x".
TEST(HdaGateSwitchesTest, Table) {
  struct Case {
    std::vector<std::string> args;
    bool service, install, uninstall, reg, unreg;
    // Verb and Argument keep the words as typed, prefix and case included, even when a word was
    // also taken as a switch. Words after the second are dropped: "more" appears in neither.
    const char* verb;
    const char* argument;
  };
  const Case cases[] = {
      {{"HdaGate"}, false, false, false, false, false, "", ""},
      {{"HdaGate", "-s"}, true, false, false, false, false, "-s", ""},
      {{"HdaGate", "/S"}, true, false, false, false, false, "/S", ""},
      {{"HdaGate", "/INSTALL"}, false, true, false, false, false, "/INSTALL", ""},
      {{"HdaGate", "x", "-UnInstall"}, false, false, true, false, false, "x", "-UnInstall"},
      {{"HdaGate", "/REGSERVER"}, false, false, false, true, false, "/REGSERVER", ""},
      {{"HdaGate", "-unregserver"}, false, false, false, false, true, "-unregserver", ""},
      // Only the first word registers.
      {{"HdaGate", "x", "/regserver"}, false, false, false, false, false, "x", "/regserver"},
      // A path is no switch.
      {{"HdaGate", "/s/dir"}, false, false, false, false, false, "/s/dir", ""},
      {{"HdaGate", "setarchname", "Store 1", "more"}, false, false, false, false, false, "setarchname", "Store 1"},
  };
  for (const Case& c : cases) {
    const tSwitches s = ParseSwitches(c.args);
    // The first row holds the program's name alone, so the second word is read only after the size
    // check.
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "");
    EXPECT_EQ(s.Service, c.service);
    EXPECT_EQ(s.Install, c.install);
    EXPECT_EQ(s.Uninstall, c.uninstall);
    EXPECT_EQ(s.RegServer, c.reg);
    EXPECT_EQ(s.UnregServer, c.unreg);
    EXPECT_EQ(s.Verb, QString::fromUtf8(c.verb));
    EXPECT_EQ(s.Argument, QString::fromUtf8(c.argument));
  }
}

TEST(HdaGateSettingsTest, ReadsOnlyValuesOfTheirKind) {
  struct Case {
    const char* name;
    std::function<void(mav::RegistryKey&)> preset;
    // Tells a stored empty name from no name at all: ArchName is "" in both cases.
    bool hasName;
    QString archName;
    bool useParName;
  };
  const Case cases[] = {
      {"missing", [](mav::RegistryKey&) {}, false, "", false},
      {"both",
       [](mav::RegistryKey& k) {
         k.WriteString("ArchName", "Хранилище 1");
         // A number other than zero reads as true, so 7 gives the same result as 1.
         k.WriteInteger("UseParName", 7);
       },
       true, QStringLiteral("Хранилище 1"), true},
      {"zero",
       [](mav::RegistryKey& k) {
         // An empty string is still a value of the right kind, so HasArchName is true here.
         k.WriteString("ArchName", "");
         k.WriteInteger("UseParName", 0);
       },
       true, "", false},
      {"wrong kinds",
       [](mav::RegistryKey& k) {
         k.WriteInteger("ArchName", 5);
         // Text counts for UseParName only when it is a number: "yes" gives false, while "1" in
         // the last row gives true.
         k.WriteString("UseParName", "yes");
       },
       false, "", false},
      // The registry tool writes text.
      {"number as text", [](mav::RegistryKey& k) { k.WriteString("UseParName", "1"); }, false, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so that values preset by one row cannot be read by the next.
    ScopedRegistry registry;
    {
      auto key = mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, kSettingsKey, true);
      c.preset(*key);
    }
    const tSettings s = ReadSettings();
    EXPECT_EQ(s.HasArchName, c.hasName);
    EXPECT_EQ(s.ArchName, c.archName);
    EXPECT_EQ(s.UseParName, c.useParName);
  }
}

// The settings are written into the user's own registry, whose values win over the machine's;
// the machine's stay as they are.
TEST(HdaGateSettingsTest, WritesStringAndDwordIntoTheUsersOwnRegistry) {
  ScopedRegistry registry;
  {
    // A wrongly typed value is replaced by one of the right kind.
    auto user = mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser, kSettingsKey, true);
    user->WriteInteger("ArchName", 3);
    auto machine = mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, kSettingsKey, true);
    machine->WriteString("ArchName", "Машинное");
    machine->WriteInteger("UseParName", 1);
  }
  // The user's value of the wrong kind counts as missing: the machine's is read.
  EXPECT_EQ(ReadSettings().ArchName, QStringLiteral("Машинное"));
  WriteSettings(QStringLiteral("Склад"), false);
  // This key stays open across the second WriteSettings below and is read again after it, so it
  // has to show values written later.
  auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser, kSettingsKey);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->GetDataType("ArchName"), mav::RegistryDataType::String);
  EXPECT_EQ(key->GetDataType("UseParName"), mav::RegistryDataType::Integer);
  const tSettings s = ReadSettings();
  EXPECT_EQ(s.ArchName, QStringLiteral("Склад"));
  // False has to be stored as a value of the user's own; were it merely left out, the machine's 1
  // would be read and this would be true.
  EXPECT_FALSE(s.UseParName);
  // A null string is stored as an empty one and still counts as present, so it hides the machine's
  // name instead of uncovering it.
  WriteSettings(QString(), true);
  // The fallback 9 differs from both 0 and 1, so a missing value cannot pass for a written one.
  EXPECT_EQ(key->ReadInteger("UseParName", 9), 1);
  EXPECT_TRUE(ReadSettings().HasArchName);
  EXPECT_EQ(ReadSettings().ArchName, QString());
  auto machine = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine, kSettingsKey);
  EXPECT_EQ(machine->ReadString("ArchName"), "Машинное");
  EXPECT_EQ(machine->ReadInteger("UseParName"), 1);
}

// A file that does not open gives an empty array, the same as an empty file. A check that some
// text is absent therefore also passes when there is no file.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The log is one for the whole process: OpenLog, WriteLog, LogPath and CloseLog share it without a
// handle, so the order of calls matters and the test has to close it at the end.
TEST(HdaGateLogTest, LinesAndRotation) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/HdaGate.log";
  WriteLog("before open");  // nothing: the file is not open
  EXPECT_FALSE(QFile::exists(path));
  ASSERT_TRUE(OpenLog(path, 100));
  EXPECT_EQ(LogPath(), path);
  // In UTF-8 this line takes 76 bytes: 21 of time stamp, 53 of text and 2 of line end. That is
  // below the limit of 100, so the next line, of 33 bytes, joins it and brings the file to 109.
  // The size is compared before a line is written, so a file may end up longer than the limit.
  WriteLog(QStringLiteral("Клиент установил соединение."));
  WriteLog("0x00000000");
  const QString text = QString::fromUtf8(ReadAll(path));
  static const QRegularExpression line(
      QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d: Клиент установил соединение\\.\\r\\n"
                     "\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d: 0x00000000\\r\\n$"));
  EXPECT_TRUE(line.match(text).hasMatch()) << text.toStdString();

  // Past the limit the file becomes ".1" (replacing an older one) and starts anew.
  QFile old(path + ".1");
  // An older ".1" is put in place first, so the rotation has to replace an existing file.
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("older");
  old.close();
  // The two lines are past the limit: the next line starts a new file.
  WriteLog(QString(80, QLatin1Char('x')));
  EXPECT_EQ(ReadAll(path + ".1"), text.toUtf8());
  EXPECT_TRUE(ReadAll(path).endsWith(QByteArray(80, 'x') + "\r\n"));
  // The line of 80 letters made the new file 103 bytes long, so this one rotates again and the
  // file with the letters becomes ".1".
  WriteLog("after");
  EXPECT_TRUE(ReadAll(path + ".1").contains("xxxx"));
  EXPECT_TRUE(ReadAll(path).endsWith(": after\r\n"));
  EXPECT_FALSE(ReadAll(path).contains("xxxx"));
  CloseLog();
  WriteLog("closed");
  EXPECT_FALSE(ReadAll(path).contains("closed"));
  EXPECT_TRUE(LogPath().isEmpty());
}

// A settings file that cannot be read or written: the log says which of the two failed.
TEST(HdaGateLogTest, SettingsFailuresSayWhatFailed) {
  ScopedRegistry registry;
  {
    auto machine = mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, kSettingsKey, true);
    machine->WriteString("ArchName", "Машинное");
  }
  QFile user(registry.dir.path() + "/HKCU.reg");
  ASSERT_TRUE(user.open(QIODevice::WriteOnly));
  // Text that does not parse as a registry makes both reading and saving the user's settings fail,
  // while the machine's file stays intact.
  user.write("not a registry file\n");
  user.close();
  QTemporaryDir dir;
  const QString path = dir.path() + "/HdaGate.log";
  ASSERT_TRUE(OpenLog(path));
  // The machine's values are still read.
  EXPECT_EQ(ReadSettings().ArchName, QStringLiteral("Машинное"));
  WriteSettings(QStringLiteral("Склад"), false);
  CloseLog();
  const QString text = QString::fromUtf8(ReadAll(path));
  // The pattern is anchored at both ends: one ReadSettings and one WriteSettings must leave
  // exactly these two lines, in this order, each naming the file.
  static const QRegularExpression lines(QStringLiteral(
      "^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d: Настройки не прочитаны: [^\\r\\n]*HKCU\\.reg[^\\r\\n]*\\r\\n"
      "\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d: Настройки не сохранены: [^\\r\\n]*HKCU\\.reg[^\\r\\n]*\\r\\n$"));
  EXPECT_TRUE(lines.match(text).hasMatch()) << text.toStdString();
}

TEST(HdaGateLogTest, Directory) {
  QTemporaryDir dir;
  const QString readOnly = dir.path() + "/ro";
  QDir().mkpath(readOnly);
  QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  // Root may write into a folder whatever its permission bits say, so the expectations on the
  // read-only folder hold only for other users.
  const bool root = ::geteuid() == 0;
  EXPECT_EQ(LogDirectory(dir.path()), dir.path());
  ::setenv("STATE_DIRECTORY", "/var/lib/state-a:/var/lib/state-b", 1);
  ::setenv("XDG_STATE_HOME", "/home/u/.state", 1);
  // STATE_DIRECTORY may list several folders separated by colons; the first is taken, and it goes
  // before XDG_STATE_HOME.
  if (!root) EXPECT_EQ(LogDirectory(readOnly), "/var/lib/state-a");
  ::unsetenv("STATE_DIRECTORY");
  if (!root) EXPECT_EQ(LogDirectory(readOnly), "/home/u/.state/mav");
  // A missing folder is passed over like an unwritable one, for root too, so no check of the user
  // is needed.
  EXPECT_EQ(LogDirectory(dir.path() + "/missing"), "/home/u/.state/mav");
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(LogDirectory(dir.path() + "/missing"), QDir::homePath() + "/.local/state/mav");
}

TEST(HdaGateCommandTest, InvokeAnswersOnlyDispatchOne) {
  // The handler below captures this list by reference and adds an entry per call, so it also shows
  // which calls never reached the handler.
  QStringList seen;
  tDOServer server([&](const QString& verb, const QString& argument) {
    seen << verb + "|" + argument;
    return QStringLiteral("answer");
  });
  struct Case {
    int dispId;
    // 0 is success and 0x80004005 is E_FAIL, which is negative as a signed 32-bit number; hence
    // the cast.
    qint32 hr;
    QString text;
  };
  for (const Case& c : {Case{1, 0, "answer"}, Case{0, qint32(0x80004005u), ""}, Case{2, qint32(0x80004005u), ""}}) {
    const QVariantList answer = server.Invoke(c.dispId, "getarchname", "a");
    // Asserted, not just expected, because the lines below index both elements.
    ASSERT_EQ(answer.size(), 2);
    EXPECT_EQ(answer[0].toInt(), c.hr) << c.dispId;
    EXPECT_EQ(answer[1].toString(), c.text) << c.dispId;
  }
  // One entry after three calls: dispatch ids 0 and 2 were turned down without running the
  // handler.
  EXPECT_EQ(seen, QStringList{"getarchname|a"});
  // Without a handler even dispatch id 1 answers with the failure code.
  tDOServer empty({});
  EXPECT_EQ(empty.Invoke(1, "", "")[0].toInt(), qint32(0x80004005u));
}

}  // namespace
