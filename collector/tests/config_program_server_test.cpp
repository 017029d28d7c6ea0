/*
 * Checks how the server's settings come together from defaults, the registry and the command line.
 * Every test works in a registry folder of its own and sets the command line before it builds a
 * config, because the constructor already acts on the switches. Read and Write then move the
 * ordinary settings under the current user's key. The KVRT mark is kept apart from them under the
 * machine root and outlives the config object, so one start can see what an earlier one left.
 */
#include "collector/config_program_server.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/command_line.h"
#include "platform/notifier.h"
#include "platform/registry.h"
#include "registry_fixture.h"
#include "storage/arc_common.h"

namespace mavArc {
namespace {

using mav::Registry;
using mav::RegistryRoot;

// The member order matters: the environment variable needs the path of the folder, and the scoped
// notifier needs the recorder. Destruction runs the other way round, so the folder goes last.
class ConfigProgramServerTest : public ::testing::Test {
protected:
  // The command line outlives the fixture, so switches left in it would reach the next test.
  void TearDown() override { mav::SetCommandLine(std::vector<std::string>{}); }
  void Args(std::vector<std::string> args) {
    // The program path takes the first place, as in argv, so even a start without switches has one
    // element.
    args.insert(args.begin(), "/opt/mav/Bin/HulmServer");
    mav::SetCommandLine(std::move(args));
  }
  // Looks only for the presence of the value, not its content. A missing key and a missing value
  // both give false.
  bool StoredKvrt() {
    const auto key = Registry::OpenKeyReadOnly(RegistryRoot::LocalMachine, TConfigProgramServer::KvrtKeyPath);
    return key && key->ValueExists("KVRT");
  }

  mavtest::TempDir dir;
  mavtest::ScopedEnv env{"MAV_REGISTRY_DIR", dir.path().c_str()};
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier scoped{notifier};
};

TEST_F(ConfigProgramServerTest, DefaultsWithoutStoredSettings) {
  Args({});
  TConfigProgramServer config;
  config.Read();
  EXPECT_EQ(config.TryCountConnect, 2u);
  EXPECT_EQ(config.DelayStartRead, 10);
  EXPECT_EQ(config.LogLimitType, TConfigProgramServer::llCountRecord);
  EXPECT_EQ(config.LogTypePeriod, TConfigProgramServer::ltpDay);
  EXPECT_EQ(config.LogPeriod, 1);
  EXPECT_EQ(config.LogCountRecord, 1000);
  EXPECT_EQ(config.CheckDataRecordMinutes, 5);
  EXPECT_TRUE(config.IsAsyncWriteData && config.IsCheckGoReadNext && config.SaveActiveReadArc &&
              config.IsSaveActiveReadArc && config.SRVWriteToStorage && config.IsLogSaveWarnings);
  EXPECT_FALSE(config.IsLogSave || config.AutoStartRead || config.QueryDataStart || config.CreateSRVFile);
  EXPECT_EQ(config.LogPath, TConfigProgramServer::ProgramDirectory());
  EXPECT_TRUE(config.LogPath.endsWith('/'));
  EXPECT_FALSE(config.Reading || config.DebugMode || config.KVRTMode);
  EXPECT_EQ(config.SelectiveFrom, PLC::TimeShortToDateTime(0));
  EXPECT_EQ(config.SelectiveTo, PLC::TimeShortToDateTime(0));
}

// The values differ from the defaults, and both flags set to False are true by default, so a
// setting lost on the way would show up as its default.
TEST_F(ConfigProgramServerTest, SettingsRoundTripUnderTheUsersKey) {
  Args({});
  {
    TConfigProgramServer config;
    config.AliasName = "Хранилище";
    config.TryCountConnect = 7;
    config.LogLimitType = TConfigProgramServer::llTime;
    config.LogTypePeriod = TConfigProgramServer::ltpHour;
    config.SaveActiveReadArc = false;
    config.IsSaveActiveReadArc = false;
    config.LogPath = "/var/log/mav/";
    // Reading is a state of the running program: it is set here only to show that Write leaves it
    // out.
    config.Reading = true;
    config.Write();
  }
  const auto key = Registry::OpenKeyReadOnly(RegistryRoot::CurrentUser, "Software\\MAV\\ArcProgram\\HulmServer");
  ASSERT_TRUE(key);
  // Pins the stored form: enumerators are kept by name and flags as the words True and False, so
  // renaming an enumerator would also change what is in the registry.
  EXPECT_EQ(key->ReadString("LogLimitType"), "llTime");
  EXPECT_EQ(key->ReadString("SaveActiveReadArc"), "False");
  EXPECT_EQ(key->ReadString("IsSaveActiveReadArc"), "False");
  EXPECT_FALSE(key->ValueExists("Reading"));
  TConfigProgramServer config;
  config.Read();
  EXPECT_EQ(config.AliasName, "Хранилище");
  EXPECT_EQ(config.TryCountConnect, 7u);
  EXPECT_EQ(config.LogLimitType, TConfigProgramServer::llTime);
  EXPECT_EQ(config.LogTypePeriod, TConfigProgramServer::ltpHour);
  EXPECT_FALSE(config.SaveActiveReadArc);
  EXPECT_FALSE(config.IsSaveActiveReadArc);
  EXPECT_EQ(config.LogPath, "/var/log/mav/");
  EXPECT_FALSE(config.Reading);
}

TEST_F(ConfigProgramServerTest, SwitchesSetTheModes) {
  struct Step {
    std::vector<std::string> args;
    bool kvrt;
    bool debug;
  };
  // The order of the steps matters, as each starts from the registry the previous one left. The
  // empty second step still finds the mark of the first, while the debug mode of the third is gone
  // in the fourth. The last step starts with the mark deleted, so a false there shows that the
  // word without an introducer was ignored.
  const std::vector<Step> steps = {
      {{"/kvrt+"}, true, false},          // lower case after a slash
      {{}, true, false},                  // kept for later starts
      {{"-DEBUG"}, true, true},
      {{"-KVRT-"}, false, false},
      {{"-KVRT+", "/KVRT-"}, false, false},  // both: deleted
      {{"KVRT+"}, false, false},             // no introducer: not a switch
  };
  for (const auto& step : steps) {
    Args(step.args);
    TConfigProgramServer config;
    EXPECT_EQ(config.KVRTMode, step.kvrt) << (step.args.empty() ? "" : step.args[0]);
    EXPECT_EQ(StoredKvrt(), step.kvrt);
    EXPECT_EQ(config.DebugMode, step.debug);
  }
  EXPECT_TRUE(notifier.Messages().empty());
  // The user's own key is not involved.
  EXPECT_FALSE(Registry::KeyExists(RegistryRoot::CurrentUser, "Software\\MAV\\ArcProgram\\HulmServer"));
}

TEST_F(ConfigProgramServerTest, AnUnwritableMachineRootGivesTheBoxAndLoadsAsUsual) {
  Args({"-KVRT+"});
  { TConfigProgramServer on; }
  ASSERT_TRUE(StoredKvrt());
  EXPECT_EQ(Registry::OpenKeyReadOnly(RegistryRoot::LocalMachine, TConfigProgramServer::KvrtKeyPath)->ReadString("KVRT"),
            "True");
  // A lock that cannot be opened makes every save of the machine's root fail, even for root.
  std::filesystem::remove(dir.path() / "HKLM.reg.lock");
  // A directory in place of the lock file cannot be opened as a file. Only the machine root is
  // affected, as the user's root has another lock.
  std::filesystem::create_directory(dir.path() / "HKLM.reg.lock");
  Args({"-KVRT-"});
  TConfigProgramServer config;
  // The failed deletion is reported once and does not throw, so the object is still built and
  // usable below.
  ASSERT_EQ(notifier.Messages().size(), 1u);
  EXPECT_EQ(notifier.Messages()[0].text, TConfigProgramServer::KvrtErrorText);
  EXPECT_EQ(notifier.Messages()[0].kind, mav::MessageKind::Error);
  EXPECT_TRUE(config.KVRTMode);  // what the registry already holds
  config.TryCountConnect = 3;
  config.Write();  // the user's root is still writable
  TConfigProgramServer again;
  again.Read();
  EXPECT_EQ(again.TryCountConnect, 3u);
}

}  // namespace
}  // namespace mavArc
