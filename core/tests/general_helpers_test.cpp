/*
 * Checks the application helpers through what a caller can observe: returned values, lock files
 * and the calls that reach a scripted service backend. Several helpers read process-wide state
 * (the saved command line, the random generator, the installed hook, the environment), so the
 * tests set that state first. The command line and the hook are also cleared afterwards, because a
 * later test in the same process would otherwise see them.
 */
#include "app/general_helpers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QUuid>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/service_control.h"
#include "runtime_env.h"

using namespace mav;

// Bits count from 0 at the low end: clearing bit 7 of 0xFFFF gives 0xFF7F. A bit number outside 0
// to 15 counts as not set and leaves the word unchanged.
TEST(GeneralHelpers, BitsOfAWord) {
  struct Case {
    uint16_t value;
    int bit;
    bool set;
    uint16_t off;
  } cases[] = {
      {0x4000, 14, true, 0x0000},  {0x4000, 13, false, 0x4000}, {0xC000, 15, true, 0x4000},
      {0x0001, 0, true, 0x0000},   {0xFFFF, 7, true, 0xFF7F},   {0x0000, 15, false, 0x0000},
      {0xFFFF, 16, false, 0xFFFF}, {0xFFFF, -1, false, 0xFFFF}, {0xFFFF, 31, false, 0xFFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsBitSet(c.value, c.bit), c.set) << c.value << " bit " << c.bit;
    EXPECT_EQ(BitOff(c.value, c.bit), c.off) << c.value << " bit " << c.bit;
  }
}

// Just one introducer is taken off, so "--long" is found as "-long" and not as "long". The rest
// must match as a whole: "-a=b" does not answer to "a", nor "-SYNC" to "syn". Case is ignored for
// Cyrillic letters too.
TEST(GeneralHelpers, SwitchesAfterTheProgramWithEitherIntroducerAnyCase) {
  SetCommandLine({"/usr/bin/sync", "-SYNC", "/show", "--long", "plain", "-ПУСК", "-a=b"});
  struct Case {
    const char* name;
    bool found;
  } cases[] = {
      {"sync", true},  {"SYNC", true},   {"Show", true},  {"long", false}, {"-long", true},
      {"plain", false}, {"пуск", true},  {"a=b", true},   {"a", false},    {"usr/bin/sync", false},
      {"syn", false},
  };
  for (const Case& c : cases) EXPECT_EQ(FindSwitch(c.name), c.found) << c.name;
  SetCommandLine({});
}

// The first check needs an empty saved command line, which is why tests that save one clear it at
// their end.
TEST(GeneralHelpers, CommandLineComesFromTheApplicationThenTheSavedOneThenTheKernel) {
  // Nothing saved, no application: the kernel's record of this process.
  const std::vector<std::string> own = CommandLine();
  ASSERT_FALSE(own.empty());
  EXPECT_NE(own.front().find("core_tests"), std::string::npos);

  SetCommandLine({"prog", "-saved"});
  EXPECT_TRUE(FindSwitch("saved"));
  {
    // QCoreApplication keeps references to argc and argv, so both are declared before it and
    // outlive it. Once the block ends there is no application and the saved line counts again.
    int argc = 2;
    char name[] = "prog";
    char show[] = "/Show";
    char* argv[] = {name, show, nullptr};
    QCoreApplication app(argc, argv);
    EXPECT_TRUE(FindSwitch("show"));
    EXPECT_FALSE(FindSwitch("saved"));
  }
  EXPECT_TRUE(FindSwitch("saved"));
  SetCommandLine({});
}

// A NetBIOS name has at most 15 characters; the result must also carry no domain part and no
// lower-case Latin letters.
TEST(GeneralHelpers, ComputerNameAsNetBiosGivesIt) {
  const std::string name = GetComputerNameA();
  ASSERT_FALSE(name.empty());
  EXPECT_LE(name.size(), 15u);
  EXPECT_EQ(name.find('.'), std::string::npos);
  for (char c : name) EXPECT_FALSE(c >= 'a' && c <= 'z') << name;
}

TEST(GeneralHelpers, GuidTextsInBracesUpperCase) {
  const std::string a = GetUniqueGUIDStr();
  const std::string b = GetUniqueGUIDStr();
  // 32 hexadecimal digits, 4 hyphens and 2 braces make 38.
  ASSERT_EQ(a.size(), 38u);
  EXPECT_EQ(a.front(), '{');
  EXPECT_EQ(a.back(), '}');
  for (char c : a) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-' || c == '{' || c == '}') << a;
  EXPECT_FALSE(QUuid::fromString(QString::fromStdString(a)).isNull());
  EXPECT_NE(a, b);
}

// Seeding twice with 7 replays the same sequence: the first pass records 30 numbers, the second
// lets ten colours use them up, three each. Colour 1 must therefore be numbers 3, 4 and 5 as its
// low, middle and high byte, which also fixes the order of the draws. The remainder by 255 keeps a
// component at 254 or less.
TEST(GeneralHelpers, RandomColorTakesRedGreenBlueInTurn) {
  std::srand(7);
  std::vector<int> numbers;
  for (int i = 0; i < 30; ++i) numbers.push_back(std::rand() % 255);
  std::srand(7);
  for (int i = 0; i < 10; ++i) {
    const int32_t color = RandomColor();
    EXPECT_EQ(color, numbers[3 * i] + numbers[3 * i + 1] * 256 + numbers[3 * i + 2] * 65536) << i;
    EXPECT_LT(color & 0xFF, 255);
    EXPECT_LT((color >> 8) & 0xFF, 255);
    EXPECT_LT(color >> 16, 255);
  }
}

TEST(GeneralHelpers, BringToFrontRunsTheInstalledHook) {
  AppicationBringToFront();  // nothing installed: nothing happens
  int calls = 0;
  SetBringToFrontHook([&] { ++calls; });
  AppicationBringToFront();
  EXPECT_EQ(calls, 1);
  // A null hook removes the installed one, so the count stays at 1.
  SetBringToFrontHook(nullptr);
  AppicationBringToFront();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(GetWinVersion(), 9);
}

TEST(GeneralHelpers, CheckStartTwoCopyLeavesNoLockAndSeesAHolder) {
  ScopedRuntimeDirs dirs;
  const char* name = "{DEDAC337-118A-430B-BA17-A10EE0B8CC7A}";
  const std::string path = SingleInstance::LockPath(name);
  struct stat st {};
  EXPECT_FALSE(CheckStartTwoCopy(name));
  // The check must not leave a lock file behind when it finds no holder.
  EXPECT_NE(::stat(path.c_str(), &st), 0);
  {
    SingleInstance held = OneStart(name);
    ASSERT_TRUE(held.Owned());
    // Asked twice, to show that the check itself does not disturb the holder's lock.
    EXPECT_TRUE(CheckStartTwoCopy(name));
    EXPECT_TRUE(CheckStartTwoCopy(name));
    EXPECT_FALSE(OneStart(name).Owned());
  }
  EXPECT_FALSE(CheckStartTwoCopy(name));

  // A lock that cannot be taken at all is no other copy: the start says why.
  ::setenv("MAV_RUNTIME_DIR", "/proc/mav-nowhere", 1);
  EXPECT_FALSE(CheckStartTwoCopy(name));
  EXPECT_NE(OneStart(name).Refusal().find("/proc/mav-nowhere"), std::string::npos);
}

TEST(GeneralHelpers, ServicesGoThroughTheBackendInForce) {
  ManualClock clock(0, 1000);
  ScopedClock useClock(clock);
  // The scopes are declared after the objects they put in force, so they end before those objects
  // are destroyed.
  ScriptedServiceControl services;
  services.SetClock(&clock);
  ScopedServiceControl useServices(services);
  // The scripted statuses answer successive queries: a pending one leads to a sleep and another
  // query, the final one ends the wait. The list of calls below shows this for both start and
  // stop.
  services.Script("HulmServer", {ServiceStatus{ServiceState::StartPending, 0, 3000},
                                 ServiceStatus{ServiceState::Running, 0, 0}});
  EXPECT_TRUE(StartServiceA("HulmServer"));
  services.Script("HulmServer", {ServiceStatus{ServiceState::StopPending, 0, 3000},
                                 ServiceStatus{ServiceState::Stopped, 0, 0}});
  EXPECT_TRUE(StopService("HulmServer"));
  // A start that is refused is not followed by any query.
  EXPECT_FALSE(StartServiceA("Unknown"));
  EXPECT_EQ(services.Calls(), (std::vector<std::string>{"start HulmServer", "query HulmServer", "sleep 1000",
                                                        "query HulmServer", "stop HulmServer", "query HulmServer",
                                                        "sleep 1000", "query HulmServer", "start Unknown"}));
}
