// The one reading of a server in database names and storage paths.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include <QElapsedTimer>

#include "app/general_helpers.h"
#include "event_loop.h"
#include "loop_stall.h"
#include "own_dns.h"
#include "own_network.h"
#include "registry_fixture.h"
#include "reopening_writer.h"
#include "storage/ib_storage.h"
#include "storage/server_name.h"

using namespace mavArc;

namespace {

std::string UpperHost(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

struct NameCase {
  const char* name;
  const char* server;  // "" when the name is a path of this computer
  const char* host;
  const char* port;
  const char* path;
  bool here;  // this computer: its folders, its manager and its journal
};

// A server comes before the first ':' as host, host/port or [IPv6][/port], and only before an
// absolute path; anything else is a path of this computer as written.
const NameCase kNames[] = {
    {"/data/a.gdb", "", "", "", "/data/a.gdb", true},
    {"localhost:/data/a.gdb", "localhost", "localhost", "", "/data/a.gdb", true},
    {"localhost/3050:/data/st", "localhost/3050", "localhost", "3050", "/data/st", true},
    {"LocalHost:/data", "LocalHost", "LocalHost", "", "/data", true},
    {"127.0.0.1/3050:/data/a:b", "127.0.0.1/3050", "127.0.0.1", "3050", "/data/a:b", true},
    {"127.0.0.6:/data", "127.0.0.6", "127.0.0.6", "", "/data", true},
    {"srv:/data", "srv", "srv", "", "/data", false},
    {"srv-2.plant/gds_db:/data", "srv-2.plant/gds_db", "srv-2.plant", "gds_db", "/data", false},
    {"srv:C:\\data", "srv", "srv", "", "C:\\data", false},
    {"srv:\\data", "srv", "srv", "", "\\data", false},
    {"[::1]:/data/st", "[::1]", "::1", "", "/data/st", true},
    {"[::1]/3050:/data", "[::1]/3050", "::1", "3050", "/data", true},
    {"[fe80::1%eth0]/3051:/data", "[fe80::1%eth0]/3051", "fe80::1%eth0", "3051", "/data", false},
    // Loopback addresses in every form the resolver takes, on any port.
    {"127.1:/data", "127.1", "127.1", "", "/data", true},
    {"127.0.0.1/03050:/data", "127.0.0.1/03050", "127.0.0.1", "03050", "/data", true},
    {"0x7f.1:/data", "0x7f.1", "0x7f.1", "", "/data", true},
    {"[::ffff:127.0.0.1]:/data", "[::ffff:127.0.0.1]", "::ffff:127.0.0.1", "", "/data", true},
    {"128.0.0.1:/data", "128.0.0.1", "128.0.0.1", "", "/data", false},
    // The URL forms: the server as the other forms write it.
    {"inet://127.0.0.1//data/st", "127.0.0.1", "127.0.0.1", "", "/data/st", true},
    {"inet4://localhost//data", "localhost", "localhost", "", "/data", true},
    {"INET://localhost:3050//data", "localhost/3050", "localhost", "3050", "/data", true},
    {"inet6://[::1]:3051//data", "[::1]/3051", "::1", "3051", "/data", true},
    {"inet6://::1//data", "[::1]", "::1", "", "/data", true},
    {"inet://srv:3051/C:/data", "srv/3051", "srv", "3051", "C:/data", false},
    {"inet://srv/employee", "srv", "srv", "", "employee", false},
    {"inet:///data", "", "", "", "inet:///data", true},
    {"inet://srv", "", "", "", "inet://srv", true},
    {"inet://srv:x y/data", "", "", "", "inet://srv:x y/data", true},
    // An IPv6 address without its brackets is still one host.
    {"fe80::1/3050:/data", "[fe80::1]/3050", "fe80::1", "3050", "/data", false},
    {"::1:/data", "[::1]", "::1", "", "/data", true},
    {"fe80::1:C:\\data", "[fe80::1]", "fe80::1", "", "C:\\data", false},
    // Paths of this computer with a colon in them.
    {"C:\\data\\a.gdb", "", "", "", "C:\\data\\a.gdb", true},
    {"C:/data", "", "", "", "C:/data", true},
    {"data:2024/st", "", "", "", "data:2024/st", true},
    {"srv:rel/a", "", "", "", "srv:rel/a", true},
    {"/data/a:b", "", "", "", "/data/a:b", true},
    {"./x:/y", "", "", "", "./x:/y", true},
    {"data\\srv:/x", "", "", "", "data\\srv:/x", true},
    {":/data", "", "", "", ":/data", true},
    {"srv/:/data", "", "", "", "srv/:/data", true},
    {"a/b/c:/data", "", "", "", "a/b/c:/data", true},
    {"[::1/data", "", "", "", "[::1/data", true},
    {"[::1]x:/data", "", "", "", "[::1]x:/data", true},
    {"[srv]:/data", "", "", "", "[srv]:/data", true},
    {"", "", "", "", "", true},
};

TEST(ServerName, ReadingsOfNamesAndPaths) {
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.name);
    const TmavArcServerName server = mavArcSplitServerName(c.name);
    EXPECT_EQ(server.Server, c.server);
    EXPECT_EQ(server.Host, c.host);
    EXPECT_EQ(server.Port, c.port);
    EXPECT_EQ(server.Path, c.path);
    EXPECT_EQ(server.IsOnThisComputer(), c.here);
  }
}

// The storage's readers agree with the one reading: the database name's server, the path's split
// and the host the connection test reaches.
TEST(ServerName, StorageReadersAgree) {
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TmavArcIBStorage::HostOfDatabaseName(c.name), c.server);
    std::string host = "-", folder = "-";
    EXPECT_EQ(TmavArcIBStorage::SplitServerOfPath(c.name, host, folder), *c.server != '\0');
    if (*c.server) {
      EXPECT_EQ(host, c.server);
      EXPECT_EQ(folder, c.path);
    }
  }
  const struct {
    const char* name;
    const char* tested;
  } tests[] = {
      {"/data/a.gdb", "127.0.0.1"},
      {"localhost/3051:/data/a.gdb", "127.0.0.1/3051"},
      {"LOCALHOST:/data/a.gdb", "127.0.0.1"},
      {"[::1]/3050:/data/a.gdb", "[::1]/3050"},
      {"fe80::1/3050:/data", "[fe80::1]/3050"},
      {"data:2024/st/a.gdb", "127.0.0.1"},
  };
  for (const auto& t : tests) EXPECT_EQ(TmavArcIBStorage::TestHostOfDatabaseName(t.name), t.tested) << t.name;
}

// One key per storage however its name is written: this computer's server on its own port under
// any of its names, the folder through its links, "." and "..", with any trailing separators;
// another folder, port or server is another storage.
TEST(ServerName, OneKeyPerStorageHoweverItIsNamed) {
  namespace fs = std::filesystem;
  mavtest::TempDir temp;
  const std::string dir = fs::canonical(temp.path()).string() + "/st";
  fs::create_directories(dir + "/sub");
  fs::create_directory_symlink(dir, temp / "link");
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  const std::string link = temp / "link";
  const std::string computer = mav::GetComputerNameA();
  const struct {
    std::string name, other;
    bool same;
  } cases[] = {
      {dir, dir, true},
      {dir, "localhost:" + dir, true},
      {dir, "localhost/3050:" + dir, true},
      {dir, dir + "/", true},
      {dir, "localhost:" + dir + "//.", true},
      {dir, "LocalHost/gds_db:" + dir + "/", true},
      {dir, "127.0.0.1:" + dir, true},
      {dir, "[::1]/3050:" + dir, true},
      {dir, "127.1:" + dir, true},
      {dir, "127.0.0.1/03050:" + dir, true},
      {dir, "inet://127.0.0.1/" + dir, true},
      {dir, "inet4://localhost/" + dir, true},
      {dir, "inet6://[::1]:3050/" + dir, true},
      {dir, UpperHost(host) + "/3050:" + dir, true},
      {"localhost/3051:" + dir, "inet://127.1:03051/" + dir, true},
      {dir, computer + ":" + dir, true},
      {dir, std::string(host) + ":" + dir, true},
      {dir, "localhost:" + dir + "/sub/..", true},
      {dir, link, true},
      {dir + "/mavArcStorage.gdb", "localhost:" + link + "/./mavArcStorage.gdb", true},
      {dir, dir + "/sub", false},
      {dir, fs::path(dir).parent_path().string() + "/ST", false},
      {dir, "localhost/3051:" + dir, false},
      {dir, "srv:" + dir, false},
      {"localhost/3051:" + dir, "127.0.0.1/3051:" + dir + "/", true},
      // Another computer's folder is read as written, letters a-z in either case.
      {"srv:/data/st", "SRV/3050:/data/./st/", true},
      {"srv:/data/st", "srv:/data/x/../st", true},
      {"srv:/data/st", "srv:/data/st2", false},
      {"srv:/data/st", "srv2:/data/st", false},
      {"srv:/data/st", "srv/3051:/data/st", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " | " + c.other);
    EXPECT_EQ(mavArcStorageKey(c.name) == mavArcStorageKey(c.other), c.same);
  }
}

// Every address of this computer's interfaces, in every form, the any-address and the canonical
// name of its host name are this computer: one key with the bare folder. Addresses of no interface
// here are another computer.
TEST(ServerName, EveryAddressOfThisComputerIsThisComputer) {
  std::vector<std::string> here = {"0.0.0.0", "0.0", "::", "[::]", "[::ffff:0.0.0.0]"};
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  for (const ifaddrs* item = list; item; item = item->ifa_next) {
    if (!item->ifa_addr || (item->ifa_addr->sa_family != AF_INET && item->ifa_addr->sa_family != AF_INET6)) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (item->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(item->ifa_addr)->sin_addr, text, sizeof text);
      here.push_back(text);
      here.push_back(std::string("[::ffff:") + text + "]");
    } else {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(item->ifa_addr)->sin6_addr, text, sizeof text);
      here.push_back(std::string("[") + text + "]");
    }
  }
  ::freeifaddrs(list);
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* canonical = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &canonical) == 0) {
    if (canonical->ai_canonname) here.push_back(UpperHost(canonical->ai_canonname));
    ::freeaddrinfo(canonical);
  }
  mavtest::TempDir temp;
  const std::string dir = std::filesystem::canonical(temp.path()).string();
  for (const std::string& name : here) {
    SCOPED_TRACE(name);
    const TmavArcServerName server = mavArcSplitServerName(name + ":" + dir);
    ASSERT_FALSE(server.Server.empty());
    EXPECT_TRUE(server.IsOnThisComputer());
    EXPECT_EQ(mavArcStorageKey(name + ":" + dir), mavArcStorageKey(dir));
  }
  for (const char* name : {"198.51.100.7", "[2001:db8::7]", "[::ffff:198.51.100.7]", "255.255.255.255"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(mavArcSplitServerName(std::string(name) + ":" + dir).IsOnThisComputer());
    EXPECT_NE(mavArcStorageKey(std::string(name) + ":" + dir), mavArcStorageKey(dir));
  }
}

// Where names resolve slowly: the first ask of a name waits a second at most, the next does not
// wait while the lookup still runs.
TEST(ServerName, AResolverThatHangsHoldsUpOnlyTheFirstAskOfAName) {
  if (!mav::test::InOwnNetwork()) return mav::test::RunInOwnNetwork();
  const auto ms = [](const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  addrinfo* found = nullptr;
  const auto lookup = ms([&] {
    if (::getaddrinfo("other.plant.test", nullptr, nullptr, &found) == 0) ::freeaddrinfo(found);
  });
  if (lookup < 2500) GTEST_SKIP() << "the resolver answered in " << lookup << " ms";
  bool first = true, second = true;
  const auto firstMs = ms([&] { first = mavArcIsThisComputerName("slow.plant.test"); });
  const auto secondMs = ms([&] { second = mavArcIsThisComputerName("SLOW.plant.test"); });
  std::printf("[ measured ] lookup %lld ms, first ask %lld ms, second ask %lld ms\n", static_cast<long long>(lookup),
              static_cast<long long>(firstMs), static_cast<long long>(secondMs));
  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
  EXPECT_LE(firstMs, 1500);
  EXPECT_LE(secondMs, 100);
  // The names /etc/hosts gives answer at once meanwhile.
  EXPECT_TRUE(mavArcIsThisComputerName(mav::test::kOwnNetworkFullName));
  EXPECT_TRUE(mavArcIsThisComputerName(mav::test::kOwnNetworkInterfaceName));
}

// Names of this computer whose lookups are slow. While the host name's own lookup hangs, a name
// /etc/hosts gives this computer is this computer at its first ask: the lookups of an ask run
// together within its one second. A name the DNS server answers three seconds late is not known at
// its first ask (nor another computer's for good): asks that do not wait tell the answer once it
// came, and so does the storage key, which stands from then on.
TEST(ServerName, NamesAnsweredLateAreJudgedWhenTheirAnswerComes) {
  if (!mav::test::InOwnNetwork()) return mav::test::RunInOwnNetwork(mav::test::kOwnNetworkAddress);
  mav::test::OwnDnsServer dns;
  ASSERT_TRUE(dns.Ok());
  for (const auto& [name, address] :
       {std::pair{"late.plant.test", mav::test::kOwnNetworkAddress}, std::pair{"far.plant.test", "198.51.100.7"}}) {
    dns.Answer(name, address);
    dns.AnswerNextLate(name, 3000);
  }
  // A host name no file gives and the DNS server leaves unanswered.
  const std::string stalled = "stalled-node";
  ASSERT_EQ(::sethostname(stalled.data(), stalled.size()), 0);
  const auto ms = [](const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  bool hostsName = false;
  const long long hostsMs = ms([&] { hostsName = mavArcIsThisComputerName(mav::test::kOwnNetworkInterfaceName); });
  std::optional<bool> late = true;
  const long long lateMs = ms([&] { late = mavArcJudgeThisComputerName("late.plant.test"); });
  std::printf("[ measured ] hosts-file name %s in %lld ms; late name %s in %lld ms\n", hostsName ? "here" : "elsewhere",
              hostsMs, late ? (*late ? "here" : "elsewhere") : "not answered", lateMs);
  EXPECT_TRUE(hostsName);
  EXPECT_FALSE(late.has_value());
  bool settled = true;
  EXPECT_NE(mavArcStorageKey("late.plant.test:/data/st", settled), mavArcStorageKey("/data/st"));
  EXPECT_FALSE(settled);

  const auto answered = [](const char* name) {
    std::optional<bool> judged;
    mav::test::WaitFor([&] { return (judged = mavArcJudgeThisComputerName(name, true)).has_value(); },
                       mav::test::kEventWaitMs);
    return judged;
  };
  EXPECT_EQ(answered("late.plant.test"), std::optional<bool>(true));
  EXPECT_TRUE(mavArcIsThisComputerName("LATE.plant.test"));
  EXPECT_EQ(mavArcStorageKey("late.plant.test:/data/st", settled), mavArcStorageKey("/data/st"));
  EXPECT_TRUE(settled);
  // Another computer's address: known once the host name's own lookup has ended too.
  mavArcJudgeThisComputerName("far.plant.test", true);
  EXPECT_EQ(answered("far.plant.test"), std::optional<bool>(false));
  EXPECT_EQ(mavArcStorageKey("far.plant.test:/data/st", settled), "far.plant.test:/DATA/ST");
  EXPECT_TRUE(settled);
}

// A lookup that fails is no answer. A name its DNS server fails at once, or leaves unanswered
// until the resolver gives up, is neither this computer nor another once its lookup ended: it is
// not known yet, and so its storage key does not stand; looked up again at a later ask, it is
// judged by the answer the server gives then.
TEST(ServerName, AFailedLookupIsNoAnswerUntilTheNameIsAnswered) {
  if (!mav::test::InOwnNetwork()) return mav::test::RunInOwnNetwork(mav::test::kOwnNetworkAddress);
  mav::test::OwnDnsServer dns;
  ASSERT_TRUE(dns.Ok());
  // The host name's own lookup (it tells its canonical name) has ended: a judgement waits for
  // nothing but the name's.
  ASSERT_TRUE(mavArcHostAddresses(mav::test::kOwnNetworkHost, mav::test::kEventWaitMs).has_value());
  const struct {
    const char* what;
    const char* name;
    bool refused;  // failed by the server at once; else never answered
  } cases[] = {
      {"a name its DNS server fails", "refused.plant.test", true},
      {"a name left unanswered until the resolver gives up", "silent.plant.test", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.refused) dns.Refuse(c.name);
    // Waits for the lookup to end.
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(mavArcHostAddresses(c.name, mav::test::kEventWaitMs).has_value());
    const qint64 lookupMs = clock.elapsed();
    const std::optional<bool> judged = mavArcJudgeThisComputerName(c.name, true);
    bool settled = true;
    mavArcStorageKey(std::string(c.name) + ":/data/st", settled);
    std::printf("[ measured ] %s: lookup ended in %lld ms, then judged %s\n", c.what, static_cast<long long>(lookupMs),
                judged ? (*judged ? "here" : "elsewhere") : "not answered");
    std::fflush(stdout);
    EXPECT_FALSE(judged.has_value()) << "judged " << (judged.value_or(false) ? "here" : "elsewhere");
    EXPECT_FALSE(settled);

    dns.Answer(c.name, mav::test::kOwnNetworkAddress);
    std::optional<bool> answered;
    mav::test::WaitFor([&] { return (answered = mavArcJudgeThisComputerName(c.name, true)).has_value(); },
                       mav::test::kEventWaitMs);
    EXPECT_EQ(answered, std::optional<bool>(true));
    EXPECT_EQ(mavArcStorageKey(std::string(c.name) + ":/data/st", settled), mavArcStorageKey("/data/st"));
    EXPECT_TRUE(settled);
  }
}

// A storage opened by the name of a server that answers, while the name's DNS server answers every
// lookup 3 s late, or falls silent or fails the name after the opening: the storage opens, its
// connection watch (every 200 ms) waits for no lookup and never takes it for lost, its event loop
// never waits for a lookup, and every record answered 0 is in its table once.
TEST(ServerName, ASlowOrFailingNameOfAServerThatAnswersLosesNoConnection) {
  if (!mav::test::InOwnNetwork()) return mav::test::RunInOwnNetwork(mav::test::kOwnNetworkAddress);
  mav::test::EnsureApplication();
  mav::test::OwnNetworkServer server;
  if (!server.Ok()) GTEST_SKIP() << "no database server of its own: " << server.Output();
  mav::test::OwnDnsServer dns;
  ASSERT_TRUE(dns.Ok());
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  int32_t parId = 0;
  ASSERT_NO_FATAL_FAILURE(mav::test::PrepareWriterStorage(temp.Dir(), parId));
  const mav::TDateTime day = mav::EncodeDate(2024, 4, 9);
  enum class After { Nothing, FallSilent, Refuse };
  const struct {
    const char* what;
    const char* name;
    int lateMs;   // every lookup answered so late
    After after;  // what the DNS server does once the storage is open
  } cases[] = {
      {"every lookup answered 3 s late", "slow.plant.test", 3000, After::Nothing},
      {"the DNS server falling silent after the opening", "muted.plant.test", 0, After::FallSilent},
      {"the DNS server failing the name after the opening", "failing.plant.test", 0, After::Refuse},
  };
  int all = 0, first = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dns.Answer(c.name, mav::test::kOwnNetworkAddress);
    dns.AnswerLate(c.name, c.lateMs);
    mav::test::ReopeningWriter writer(c.name, temp.Dir(), false, first, day);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(writer.Start(parId)) << writer.storage.LastErrorMessage;
    const qint64 openMs = clock.elapsed();
    if (c.after == After::FallSilent) dns.FallSilent(c.name);
    if (c.after == After::Refuse) dns.Refuse(c.name);
    bool lost = false;
    int writes = 0;
    mav::test::ControlLoopStallMeter control;
    mav::test::LoopStallMeter meter;
    clock.restart();
    // 30 ticks of the watch.
    mav::test::WaitFor(
        [&] {
          lost = lost || !writer.storage.getConnected();
          writer.WriteOne();
          ++writes;
          return clock.elapsed() > 6000;
        },
        mav::test::kEventWaitMs);
    const qint64 stall = meter.Report(c.what);
    const qint64 idle = control.Report(c.what);
    std::printf("[ measured ] %s: opened in %lld ms, %d records answered 0 of %d, %d openings\n", c.what,
                static_cast<long long>(openMs), writer.answered, writes, writer.connects);
    std::fflush(stdout);
    EXPECT_FALSE(lost) << writer.storage.LastErrorMessage;
    EXPECT_EQ(writer.connects, 1);
    EXPECT_EQ(writer.answered, writes);
    EXPECT_LT(stall, mav::test::NoWaitStallBound(idle));
    all += writer.answered;
    first = writer.next + 1;
    writer.Stop();
    const std::string expected = std::to_string(all) + "/" + std::to_string(all);
    EXPECT_EQ(mav::test::StoredValues("127.0.0.1", temp.Path(), "mavD_NA_09_04_24"), expected);
  }
}

}  // namespace
