#include "platform/service_control.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/clock.h"
#include "platform/systemd_unit.h"
#include "runtime_env.h"
#include "test_paths.h"

using namespace mav;

namespace {

using Script = std::vector<std::optional<ServiceStatus>>;

std::optional<ServiceStatus> Pending(bool start, uint32_t checkPoint, uint32_t waitHint) {
  return ServiceStatus{start ? ServiceState::StartPending : ServiceState::StopPending, checkPoint, waitHint};
}
const std::optional<ServiceStatus> kRunning = ServiceStatus{ServiceState::Running, 0, 0};
const std::optional<ServiceStatus> kStopped = ServiceStatus{ServiceState::Stopped, 0, 0};
const std::optional<ServiceStatus> kQueryFails = std::nullopt;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

TEST(ServiceControl, WaitIntervalIsATenthOfTheHintWithinOneToTenSeconds) {
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 1000},     {5000, 1000},     {10000, 1000},     {10010, 1001},
                                                 {30000, 3000}, {100000, 10000},  {200000, 10000},   {0xFFFFFFFF, 10000}};
  for (auto [hint, wait] : cases) EXPECT_EQ(ServiceWaitInterval(hint), wait) << hint;
}

TEST(ServiceControl, WaitsWhilePendingAndGivesUpWithoutProgress) {
  struct Case {
    const char* what;
    bool start;
    Script script;
    bool accepts;
    uint32_t startTicks;
    bool result;
    int sleeps;
    uint32_t sleep;
  } cases[] = {
      {"starts", true, {Pending(true, 0, 3000), Pending(true, 1, 3000), kRunning}, true, 0, true, 2, 1000},
      {"already running", true, {kRunning}, true, 0, true, 0, 0},
      {"no progress", true, {Pending(true, 5, 3000)}, true, 0, false, 4, 1000},
      {"no progress across the tick wrap", true, {Pending(true, 5, 3000)}, true, 0xFFFFF800u, false, 4, 1000},
      // Progress at 1 s and 2 s restarts the count: gives up at 6 s, not 4 s.
      {"progress then none", true, {Pending(true, 0, 3000), Pending(true, 1, 3000), Pending(true, 2, 3000)},
       true, 0, false, 6, 1000},
      {"long hint", true, {Pending(true, 0, 200000), kRunning}, true, 0, true, 1, 10000},
      {"refused", true, {kStopped}, false, 0, false, 0, 0},
      {"first query fails", true, {kQueryFails}, true, 0, false, 0, 0},
      {"query fails while pending", true, {Pending(true, 0, 3000), kQueryFails}, true, 0, false, 1, 1000},
      {"dies while starting", true, {Pending(true, 0, 3000), kStopped}, true, 0, false, 1, 1000},
      {"stops", false, {Pending(false, 0, 20000), Pending(false, 1, 20000), kStopped}, true, 0, true, 2, 2000},
      {"stop ends running", false, {Pending(false, 0, 3000), kRunning}, true, 0, false, 1, 1000},
  };
  for (const Case& c : cases) {
    ManualClock clock(0, c.startTicks);
    ScopedClock useClock(clock);
    ScriptedServiceControl control;
    control.SetClock(&clock);
    control.Script("svc", c.script, c.accepts);
    EXPECT_EQ(ControlServiceAndWait(control, "svc", c.start), c.result) << c.what;
    int sleeps = 0;
    for (const std::string& call : control.Calls()) {
      if (call.starts_with("sleep ")) {
        ++sleeps;
        EXPECT_EQ(call, "sleep " + std::to_string(c.sleep)) << c.what;
      }
    }
    EXPECT_EQ(sleeps, c.sleeps) << c.what;
    EXPECT_EQ(control.Calls().front(), c.start ? "start svc" : "stop svc") << c.what;
  }

  ScriptedServiceControl none;
  EXPECT_FALSE(ControlServiceAndWait(none, "missing", true));
  EXPECT_EQ(none.Calls(), std::vector<std::string>{"start missing"});
}

TEST(ServiceControl, SystemdStatesMapToServiceStates) {
  const uint64_t now = 1000000000;  // monotonic microseconds
  auto show = [](const std::string& active, const std::string& extra = "") {
    return "LoadState=loaded\nActiveState=" + active + "\n" + extra;
  };
  struct Case {
    std::string text;
    std::optional<ServiceState> state;
    uint32_t checkPoint;
    uint32_t waitHint;
  } cases[] = {
      {show("active"), ServiceState::Running, 0, 0},
      {show("reloading"), ServiceState::Running, 0, 0},
      {show("inactive"), ServiceState::Stopped, 0, 0},
      {show("failed"), ServiceState::Stopped, 0, 0},
      {"LoadState=not-found\nActiveState=inactive\n", std::nullopt, 0, 0},
      {show("weird"), std::nullopt, 0, 0},
      {"", std::nullopt, 0, 0},
      // Five and a bit seconds into a start with a 90 s timeout: a check point a second.
      {show("activating", "StateChangeTimestampMonotonic=994800000\nTimeoutStartUSec=1min 30s\n"),
       ServiceState::StartPending, 6, 2000},
      // Past the unit's own timeout the check point stands still.
      {show("activating", "StateChangeTimestampMonotonic=900000000\nTimeoutStartUSec=1min 30s\n"),
       ServiceState::StartPending, 91, 2000},
      {show("activating", "StateChangeTimestampMonotonic=100000000\nTimeoutStartUSec=infinity\n"),
       ServiceState::StartPending, 601, 2000},
      {show("deactivating", "StateChangeTimestampMonotonic=990000000\nTimeoutStartUSec=1s\nTimeoutStopUSec=30s\n"),
       ServiceState::StopPending, 11, 2000},
      // Without the time of the change: the timeout is the wait hint.
      {show("activating", "TimeoutStartUSec=45s\n"), ServiceState::StartPending, 0, 45000},
  };
  for (const Case& c : cases) {
    const auto status = SystemdServiceControl::ParseShow(c.text, now);
    ASSERT_EQ(status.has_value(), c.state.has_value()) << c.text;
    if (!status) continue;
    EXPECT_EQ(status->state, *c.state) << c.text;
    EXPECT_EQ(status->checkPoint, c.checkPoint) << c.text;
    EXPECT_EQ(status->waitHint, c.waitHint) << c.text;
  }

  const std::pair<const char*, std::optional<uint64_t>> spans[] = {
      {"1min 30s", 90000000}, {"90s", 90000000}, {"500ms", 500000}, {"1.5s", 1500000}, {"2h", 7200000000},
      {"1d 1us", 86400000001}, {"0", 0},         {"infinity", std::nullopt},          {"", std::nullopt},
      {"5 parsecs", std::nullopt}, {"s", std::nullopt},
  };
  for (auto [text, us] : spans) EXPECT_EQ(SystemdServiceControl::ParseTimeSpan(text), us) << text;
}

TEST(ServiceControl, SystemdBackendRunsSystemctlWithAnArgumentList) {
  ScopedRuntimeDirs dirs;
  const std::string fake = dirs.root;
  ::setenv("MAV_FAKE_SYSTEMCTL_DIR", fake.c_str(), 1);
  SystemdServiceControl control({MAV_TEST_PEER, "fake-systemctl"});
  const std::string show = std::string("--property=") + SystemdServiceControl::kShowProperties;
  auto calls = [&] {
    const std::string text = ReadFile(fake + "/calls");
    ::unlink((fake + "/calls").c_str());
    return text;
  };

  WriteFile(fake + "/show", "LoadState=loaded\nActiveState=inactive\n");
  EXPECT_TRUE(control.Start("HulmServer"));
  EXPECT_EQ(calls(), "show\n" + show + "\n--\nHulmServer.service\n--\n"
                     "--no-block\n--no-ask-password\nstart\n--\nHulmServer.service\n--\n");
  // Only a stopped service starts; only one that is not stopped stops.
  EXPECT_FALSE(control.Stop("HulmServer"));
  EXPECT_EQ(calls(), "show\n" + show + "\n--\nHulmServer.service\n--\n");

  WriteFile(fake + "/show", "LoadState=loaded\nActiveState=active\n");
  EXPECT_FALSE(control.Start("HulmServer"));
  EXPECT_TRUE(control.Stop("HulmServer.service"));
  EXPECT_EQ(calls(), "show\n" + show + "\n--\nHulmServer.service\n--\n"
                     "show\n" + show + "\n--\nHulmServer.service\n--\n"
                     "--no-block\n--no-ask-password\nstop\n--\nHulmServer.service\n--\n");
  ASSERT_TRUE(control.QueryStatus("HulmServer"));
  EXPECT_EQ(control.QueryStatus("HulmServer")->state, ServiceState::Running);
  calls();

  // A failing systemctl, an unknown unit and names that are no unit names.
  WriteFile(fake + "/exit", "1");
  EXPECT_FALSE(control.QueryStatus("HulmServer"));
  EXPECT_FALSE(control.Stop("HulmServer"));
  ::unlink((fake + "/exit").c_str());
  WriteFile(fake + "/show", "LoadState=not-found\nActiveState=inactive\n");
  EXPECT_FALSE(control.Start("HulmServer"));
  calls();
  for (const char* name : {"", "a b", "x;reboot", "--now", "-f", "../../etc/x", "$(id)"}) {
    EXPECT_FALSE(control.Start(name)) << name;
    EXPECT_FALSE(control.QueryStatus(name)) << name;
  }
  EXPECT_EQ(calls(), "");
}

TEST(ServiceUnit, ArgumentsAreQuotedSoSystemdPassesThemUnchanged) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"two words", "\"two words\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\", "\"C:\\\\dir\\\\\""},
      {"50%", "\"50%%\""},
      {"%n", "\"%%n\""},
      {"$HOME ${X}", "\"$$HOME $${X}\""},
      {";", "\";\""},
      {"it's", "\"it's\""},
      {"line\nnext\ttab\r", "\"line\\nnext\\ttab\\r\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"Архив", "\"Архив\""},
      {"", "\"\""},
  };
  for (const auto& [argument, quoted] : cases) EXPECT_EQ(QuoteSystemdArgument(argument), quoted) << argument;

  EXPECT_EQ(SystemdExecStart({"/opt/mav/Bin/HulmServer/HulmServer", "-service", "a b"}),
            "\"/opt/mav/Bin/HulmServer/HulmServer\" \"-service\" \"a b\"");
  EXPECT_EQ(SystemdExecStart({"HulmServer", "-service"}), "");
  EXPECT_EQ(SystemdExecStart({}), "");
  EXPECT_EQ(SystemdExecStart({"/bin/x", std::string("a\0b", 3)}), "");

  const std::pair<const char*, const char*> names[] = {
      {"HulmServer", "HulmServer.service"}, {"HulmServer.service", "HulmServer.service"}, {"a@b:c_d-e", "a@b:c_d-e.service"},
      {"", ""}, {"a b", ""}, {"-x", ""}, {".x", ""}, {"../x", ""}, {"a/b", ""}, {"x;y", ""}, {"Сервер", ""},
  };
  for (auto [name, unit] : names) EXPECT_EQ(SystemdUnitName(name), unit) << name;
}

TEST(ServiceUnit, InstallWritesTheUnitFileAndUninstallRemovesIt) {
  ScopedRuntimeDirs dirs;
  ServiceUnit unit{"HulmServer", "MAV archive collector 100%\nsecond line\\",
                   {"/opt/mav/Bin/HulmServer/HulmServer", "-service", "$1"}};
  unit.after = {"wtelvar"};
  const std::string expected =
      "[Unit]\n"
      "Description=MAV archive collector 100%% second line\n"
      "After=network.target firebird3.0.service wtelvar.service\n"
      "Wants=firebird3.0.service wtelvar.service\n"
      "\n"
      "[Service]\n"
      "Type=simple\n"
      "ExecStart=\"/opt/mav/Bin/HulmServer/HulmServer\" \"-service\" \"$$1\"\n"
      "User=mav\n"
      "Group=mav\n"
      "RuntimeDirectory=mav\n"
      "RuntimeDirectoryMode=0751\n"
      "RuntimeDirectoryPreserve=yes\n"
      "StateDirectory=mav\n"
      "StateDirectoryMode=0750\n"
      "Environment=XDG_CONFIG_HOME=/var/lib/mav MAV_MANAGER_SYSTEM_DIR=/run/mav MAV_KERNEL_SOCKET=/run/mav/wtelvar\n"
      "UMask=0007\n"
      "NoNewPrivileges=yes\n"
      "ProtectSystem=full\n"
      "PrivateTmp=yes\n"
      "PrivateDevices=yes\n"
      "ProtectKernelTunables=yes\n"
      "ProtectKernelModules=yes\n"
      "ProtectControlGroups=yes\n"
      "RestrictSUIDSGID=yes\n"
      "LockPersonality=yes\n"
      "Restart=on-failure\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n";
  EXPECT_EQ(ServiceUnitText(unit), expected);
  // A memory ceiling comes before the restart; a value systemd would not read as a size is left out.
  ServiceUnit bounded = unit;
  bounded.memoryHigh = "1536M";
  bounded.memoryMax = "2G";
  std::string ceiling = expected;
  ceiling.insert(ceiling.find("Restart=on-failure\n"), "MemoryHigh=1536M\nMemoryMax=2G\n");
  EXPECT_EQ(ServiceUnitText(bounded), ceiling);
  for (const char* bad : {"", "G", "12", "1.5G", "2G\nUser=root", "-1G", "2g"}) {
    bounded.memoryHigh = bounded.memoryMax = bad;
    EXPECT_EQ(ServiceUnitText(bounded), expected) << bad;
  }

  const std::string path = dirs.units + "/HulmServer.service";
  std::string error;
  ASSERT_TRUE(InstallServiceUnit(unit, &error)) << error;
  EXPECT_EQ(ReadFile(path), expected);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  unit.command.push_back("-again");
  ASSERT_TRUE(InstallServiceUnit(unit, &error)) << error;
  EXPECT_NE(ReadFile(path).find("\"-again\""), std::string::npos);

  // Bad names and commands write nothing; nothing is left beside the unit file.
  EXPECT_FALSE(InstallServiceUnit(ServiceUnit{"../evil", "", {"/bin/true"}}, &error));
  EXPECT_FALSE(InstallServiceUnit(ServiceUnit{"Relative", "", {"bin/true"}}, &error));
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dirs.units)) files.push_back(entry.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"HulmServer.service"});
  EXPECT_FALSE(std::filesystem::exists(dirs.root + "/evil.service"));

  EXPECT_TRUE(UninstallServiceUnit("HulmServer", &error)) << error;
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(UninstallServiceUnit("HulmServer", &error));
  EXPECT_FALSE(UninstallServiceUnit("../units/HulmServer", &error));
}
