// The manager link's checks: local peers by their credentials, TCP only with the pre-shared key,
// and the manager program started on demand.
#include "storage/manager_link.h"

#include <gtest/gtest.h>

#include <QThread>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "event_loop.h"
#include "fake_manager.h"
#include "platform/registry.h"
#include "registry_fixture.h"
#include "storage/arc_common.h"
#include "test_paths.h"

using namespace mavArc;
namespace fs = std::filesystem;

namespace {

// Connects to a socket as another user (a child process) and keeps the connection a moment.
void ConnectAs(uid_t uid, gid_t gid, const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setgroups(0, nullptr);
    if (::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    ::usleep(300000);
    ::_exit(0);
  }
  int status = 0;
  // The parent's event loop takes the connection while the child waits.
  mav::test::WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, mav::test::kEventWaitMs);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child could not connect";
}

TEST(ManagerLinkSecurity, LocalPeersAreCheckedByTheirCredentials) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  mav::test::EnsureApplication();
  const passwd* nobody = ::getpwnam("nobody");
  const struct group* nogroup = ::getgrnam("nogroup");
  ASSERT_TRUE(nobody && nogroup);
  mavtest::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  mav::test::RecordingManager manager;
  {
    // The user's socket: another user is turned away even when the file would let it in.
    const std::string path = (dir.path() / "user.sock").string();
    ManagerLinkHost host(manager, "local:" + path);
    ASSERT_TRUE(host.IsListening());
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    ::chmod(path.c_str(), 0666);
    ConnectAs(nobody->pw_uid, nogroup->gr_gid, path);
    EXPECT_TRUE(mav::test::WaitFor([&] { return host.RefusedPeers() == 1; }, 2000));
    EXPECT_EQ(host.AcceptedPeers(), 0);
  }
  {
    // The service's socket: members of its group are taken.
    const std::string path = (dir.path() / "system" / "mavArcManager").string();
    ManagerLinkHost host(manager, "local:" + path, "nogroup");
    ASSERT_TRUE(host.IsListening());
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "system").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);  // others pass through only, to the kernel's socket
    EXPECT_EQ(st.st_gid, nogroup->gr_gid);
    ConnectAs(nobody->pw_uid, nogroup->gr_gid, path);
    EXPECT_TRUE(mav::test::WaitFor([&] { return host.AcceptedPeers() == 1; }, 2000));
    EXPECT_EQ(host.RefusedPeers(), 0);
  }
}

TEST(ManagerLinkSecurity, TcpTakesOnlyTheRightKey) {
  mav::test::EnsureApplication();
  mavtest::TempDir registry;
  mavtest::ScopedEnv registryEnv("MAV_REGISTRY_DIR", registry.path().c_str());
  mavtest::TempDir files;
  const auto keyFile = [&](const std::string& name, const std::string& text) {
    const std::string path = (files.path() / name).string();
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0600);
    return path;
  };
  const std::string right = keyFile("right.key", "0123456789abcdef0123456789abcdef");
  const std::string wrong = keyFile("wrong.key", "fedcba9876543210fedcba9876543210");
  auto key = mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, mavArcRegistryKey, true);
  key->WriteInteger("ManagerPort", 0);

  // No key: no listener and no remote manager.
  mav::test::RecordingManager manager;
  {
    mav::test::ManagerHostThread host(manager, "tcp://127.0.0.1:0");
    EXPECT_FALSE(host.IsListening());
  }
  const int port = 20000 + static_cast<int>(::getpid() % 10000);
  key->WriteInteger("ManagerPort", port);
  EXPECT_EQ(ManagerAddress("127.0.0.1"), "");
  EXPECT_EQ(CreateManagerObject("127.0.0.1"), nullptr);

  key->WriteString("ManagerKeyFile", right);
  mav::test::ManagerHostThread host(manager, "tcp://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(host.IsListening());
  EXPECT_EQ(ManagerAddress("127.0.0.1"), "tcp://127.0.0.1:" + std::to_string(port));
  {
    auto link = CreateManagerObject("127.0.0.1");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->Ping(), 0);
    EXPECT_EQ(link->Start("{G}", "server:/data/", "SYSMAV", ""), 0);
    // The registration is not waited for: the answer of the next call comes after it.
    EXPECT_EQ(link->Ping(), 0);
  }
  key->WriteString("ManagerKeyFile", wrong);
  EXPECT_EQ(CreateManagerObject("127.0.0.1"), nullptr);
  // A key others may read is no key.
  ::chmod(right.c_str(), 0644);
  key->WriteString("ManagerKeyFile", right);
  EXPECT_EQ(CreateManagerObject("127.0.0.1"), nullptr);
  EXPECT_EQ(manager.calls, (std::vector<std::string>{"Ping", "Start {G} server:/data/ SYSMAV []", "Ping"}));
}

TEST(ManagerLinkSecurity, TheManagerProgramIsStartedWhenNoneAnswers) {
  mav::test::EnsureApplication();
  mavtest::TempDir registry;
  mavtest::ScopedEnv registryEnv("MAV_REGISTRY_DIR", registry.path().c_str());
  mavtest::TempDir runtime;
  mavtest::ScopedEnv runtimeEnv("MAV_RUNTIME_DIR", runtime.path().c_str());
  mavtest::TempDir system;
  mavtest::ScopedEnv systemEnv("MAV_MANAGER_SYSTEM_DIR", system.path().c_str());
  mavtest::TempDir root;
  const std::string args = (root.path() / "args.txt").string();
  mavtest::ScopedEnv argsEnv("MAV_PROBE_ARGS", args.c_str());
  mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, mavArcRegistryKey, true)
      ->WriteString("RootPath", root.path().string());

  // Nothing to start: no manager, at once.
  EXPECT_EQ(CreateManagerObject(""), nullptr);

  fs::create_directories(root.path() / "Bin" / "HulmManager");
  fs::copy_file(MAV_MANAGER_PROBE, root.path() / "Bin" / "HulmManager" / "HulmManager");
  // Started, not waited for: the link is there once the started manager answers.
  bool starting = false;
  std::shared_ptr<ImavArcManager> link = CreateManagerObject("", nullptr, &starting);
  EXPECT_EQ(link, nullptr);
  EXPECT_TRUE(starting);
  ASSERT_TRUE(mav::test::WaitFor([&] { return (link = CreateManagerObject("")) != nullptr; }, mav::test::kEventWaitMs));
  EXPECT_EQ(link->Ping(), 0);
  std::ifstream in(args);
  std::string first, pidWord;
  long pid = 0;
  in >> first >> pidWord >> pid;
  EXPECT_EQ(first, "-Embedding");
  link.reset();
  if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
}

}  // namespace
