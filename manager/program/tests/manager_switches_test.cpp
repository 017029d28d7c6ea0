// The switches of the manager program's command line and the command a second start forwards.
#include "manager/program/manager_program.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace mavArc;

namespace {

struct SwitchCase {
  std::vector<std::string> arguments;
  std::string expected;  // the switches found, in the order below
  std::optional<std::string> syncPath;
};

std::string Found(const TManagerSwitches& s) {
  std::string out;
  const std::pair<bool, const char*> flags[] = {
      {s.IbServer, "ib "},     {s.Install, "install "},         {s.Uninstall, "uninstall "},
      {s.Service, "s "},       {s.Sync, "sync "},               {s.RegServer, "regserver "},
      {s.UnregServer, "unregserver "}, {s.Automation, "automation "}, {s.Embedding, "embedding "}};
  for (const auto& [on, name] : flags)
    if (on) out += name;
  return out;
}

}  // namespace

TEST(ManagerSwitches, Table) {
  const SwitchCase cases[] = {
      {{"HulmManager"}, "", std::nullopt},
      {{"p", "-IB_SERVER"}, "ib ", std::nullopt},
      {{"p", "/ib_server", "-s"}, "ib s ", std::nullopt},
      {{"p", "/Install"}, "install ", std::nullopt},
      {{"p", "-UNINSTALL"}, "uninstall ", std::nullopt},
      {{"p", "-RegServer", "/UnRegServer"}, "regserver unregserver ", std::nullopt},
      {{"p", "-Embedding", "/automation"}, "automation embedding ", std::nullopt},
      // The program's own name is no switch.
      {{"-S"}, "", std::nullopt},
      // "-sync" with a path: SYNC and the path, blanks kept; the path is never a switch.
      {{"p", "-sync", "/srv/my storage"}, "sync ", "/srv/my storage"},
      {{"p", "-SYNC", "/s"}, "sync ", "/s"},
      {{"p", "\\Sync", "/data/a"}, "", "/data/a"},
      // The first "-sync" with a following word holds.
      {{"p", "-sync", "/a", "-sync", "/b"}, "sync ", "/a"},
      // As the last word it is only the switch.
      {{"p", "-sync"}, "sync ", std::nullopt},
      {{"p", "\\sync"}, "", std::nullopt},
      {{"p", "/sync", "/x"}, "sync ", std::nullopt},
      // The words of a storage's request are data, whatever they look like.
      {{"p", "-STOP_WRITE", "-UNINSTALL", "/S", "-IB_SERVER"}, "ib ", std::nullopt},
      {{"p", "-START_WRITE", "{1}", "-sync", "/data/a", "-IB_SERVER"}, "ib ", std::nullopt},
      {{"p", "/ping_write", "/REGSERVER", "-INSTALL"}, "", std::nullopt},
      // Not switches: other prefixes, parts of words, a lone prefix.
      {{"p", "S", "+S", "-", "/", "-Service", "--S"}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    const TManagerSwitches s = ParseManagerSwitches(c.arguments);
    std::string line;
    for (const auto& a : c.arguments) line += a + " ";
    EXPECT_EQ(Found(s), c.expected) << line;
    EXPECT_EQ(s.SyncPath, c.syncPath) << line;
  }
  EXPECT_TRUE(ParseManagerSwitches({"p", "-INSTALL"}).ServiceSwitch());
  EXPECT_FALSE(ParseManagerSwitches({"p", "-IB_SERVER"}).ServiceSwitch());
}

TEST(ManagerSwitches, ForwardedSyncCommandAndDelay) {
  EXPECT_EQ(ManagerSyncCommand("/srv/my storage"),
            "3\n{82FB09D4-1505-4DBD-B341-41D85896E33A}\nlocalhost:/srv/my storage\nSYSMAV\n");
  ::unsetenv("MAV_MANAGER_SYNC_DELAY_MS");
  EXPECT_EQ(ManagerSyncDelay(), 10000);
  for (const auto& [text, ms] : {std::pair{"0", 0}, {"250", 250}, {"-1", 10000}, {"12x", 10000}, {"", 10000}}) {
    ::setenv("MAV_MANAGER_SYNC_DELAY_MS", text, 1);
    EXPECT_EQ(ManagerSyncDelay(), ms) << text;
  }
  ::unsetenv("MAV_MANAGER_SYNC_DELAY_MS");
}
