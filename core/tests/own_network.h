#pragma once
// A test run again inside network, host-name and mount namespaces of its own, where this computer
// has a second interface with the address 10.199.0.1, the host name "node1" and an /etc/hosts that
// names them, and whose DNS server never answers (unless the test names one of its own);
// OwnNetworkServer is a database server of the test's own there on every address of port 3050.
// Whatever the run starts ends with it. Needs root, `unshare` and `ip`.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <pwd.h>
#include <unistd.h>

#include "own_server.h"
#include "registry_fixture.h"

namespace mav::test {

//! The address of the second interface, and the names /etc/hosts gives it inside.
inline constexpr char kOwnNetworkAddress[] = "10.199.0.1";
inline constexpr char kOwnNetworkHost[] = "node1";
inline constexpr char kOwnNetworkFullName[] = "node1.plant.test";
inline constexpr char kOwnNetworkInterfaceName[] = "plant-gw.plant.test";
//! The DNS server inside: an address of the second interface's network that nobody answers.
inline constexpr char kOwnNetworkSilentServer[] = "10.199.0.2";

//! Whether this process is the run inside the namespaces.
inline bool InOwnNetwork() { return std::getenv("MAV_TEST_OWN_NETWORK") != nullptr; }

//! Runs the current test again inside the namespaces and takes its outcome as this run's: its
//! output is shown, its failure fails, its skip (or namespaces that cannot be made) skips. Names
//! /etc/hosts does not give are asked of the DNS server at the address given (own_dns.h serves
//! kOwnNetworkAddress); by default of one that never answers.
inline void RunInOwnNetwork(const char* nameServer = kOwnNetworkSilentServer) {
  if (::geteuid() != 0) GTEST_SKIP() << "namespaces of its own need root";
  const QString unshare = QStandardPaths::findExecutable("unshare");
  const QString ip = QStandardPaths::findExecutable("ip", {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
  if (unshare.isEmpty() || ip.isEmpty()) GTEST_SKIP() << "no unshare or ip";
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  mavtest::TempDir files;
  const std::string hosts = (files.path() / "hosts").string();
  std::ofstream(hosts) << "127.0.0.1 localhost\n::1 localhost6 ip6-localhost ip6-loopback\n"
                       << kOwnNetworkAddress << " " << kOwnNetworkFullName << " " << kOwnNetworkHost << "\n"
                       << kOwnNetworkAddress << " " << kOwnNetworkInterfaceName << "\n";
  const std::string resolv = (files.path() / "resolv.conf").string();
  std::ofstream(resolv) << "nameserver " << nameServer << "\noptions timeout:5 attempts:2\n";
  const std::string script =
      "{ \"$IP\" link set lo up && \"$IP\" link add mavnet0 type veth peer name mavnet1 &&"
      " \"$IP\" addr add " +
      std::string(kOwnNetworkAddress) +
      "/24 dev mavnet0 && \"$IP\" link set mavnet0 up && \"$IP\" link set mavnet1 up && hostname " + kOwnNetworkHost +
      " && mount --bind \"$HOSTS\" /etc/hosts && mount --bind \"$RESOLV\" /etc/resolv.conf; } >&2 || exit 77\n"
      "exec \"$PROGRAM\" --gtest_filter=\"$FILTER\"\n";
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("MAV_TEST_OWN_NETWORK", "1");
  env.insert("IP", ip);
  env.insert("HOSTS", QString::fromStdString(hosts));
  env.insert("RESOLV", QString::fromStdString(resolv));
  env.insert("PROGRAM", QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string()));
  env.insert("FILTER", QString(test->test_suite_name()) + "." + test->name());
  QProcess run;
  run.setProcessEnvironment(env);
  run.setProcessChannelMode(QProcess::MergedChannels);
  // In a process namespace of its own too: whatever the run starts ends with it.
  run.start(unshare, {"--net", "--uts", "--mount", "--propagation", "private", "--pid", "--mount-proc", "--kill-child",
                      "sh", "-c", QString::fromStdString(script)});
  ASSERT_TRUE(run.waitForStarted(10000));
  const bool ended = run.waitForFinished(110000);
  const std::string output = run.readAll().toStdString();
  std::printf("%s", output.c_str());
  ASSERT_TRUE(ended) << "the run inside did not end";
  if (run.exitStatus() == QProcess::NormalExit && run.exitCode() == 77) GTEST_SKIP() << "namespaces not made";
  ASSERT_EQ(run.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(run.exitCode(), 0) << "the run inside failed";
  if (run.exitCode() == 0 && output.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << "skipped inside";
}

//! The database server inside: port 3050 on every address, SYSMAV and SYSDBA with passwords of its
//! own, which this process and the programs it starts use.
class OwnNetworkServer {
public:
  OwnNetworkServer() {
    std::filesystem::permissions(temp_.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                   std::filesystem::perms::group_exec |
                                                   std::filesystem::perms::others_read |
                                                   std::filesystem::perms::others_exec);
    for (const char* dir : {"registry", "udf"}) std::filesystem::create_directories(temp_.path() / dir);
    server_ = std::make_unique<OwnServer>((temp_.path() / "server").string(), (temp_.path() / "registry").string(),
                                          (temp_.path() / "udf").string(), kSysdba,
                                          OwnServerWay{.port = 3050, .bindAddress = ""});
  }
  bool Ok() const { return ::getpwnam("firebird") && server_->Ok(); }
  std::string Output() { return server_->Output(); }

private:
  static constexpr char kSysdba[] = "own-network-sysdba";
  mavtest::TempDir temp_;
  mavtest::ScopedEnv sysmav_{"MAV_SYSMAV_PASSWORD", kOwnServerPassword};
  mavtest::ScopedEnv sysdba_{"MAV_SYSDBA_PASSWORD", kSysdba};
  std::unique_ptr<OwnServer> server_;
};

}  // namespace mav::test
