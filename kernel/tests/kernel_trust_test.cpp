// The daemon against programs it must not trust: another local user that would register a
// server, a client whose session goes to a silent peer, a program that never reads what it asks
// for, and one that attaches without end.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "isolated_env.h"
#include "kernel/kernel_daemon.h"
#include "kernel/tests/kernel_fixture.h"
#include "link/kernel_frames.h"
#include "link/mav_sess.h"
#include "link/result_codes.h"
#include "link/tcp_kernel.h"
#include "link/wd_itf.h"
#include "other_user.h"
#include "platform/le_bytes.h"
#include "platform/registry.h"
#include "registry_fixture.h"

namespace mav::test {
namespace {

using namespace wdframe;

constexpr int32_t kServer = 0x864C;
constexpr int32_t kNode = 100;
constexpr char kScript[] = "node 100\nserver 0x864C\nconnect answer 02\ndata 0102 answer a1a2\n";

// A program speaking frames over a plain socket, without Qt: usable in a child process.
class RawClient {
public:
  //! Connects to a local socket, or to a loopback port when port is given.
  bool Open(const std::string& path, int port = 0) {
    if (port) {
      fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(port));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      return ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  //! Writes a frame; false once the daemon has closed the connection.
  bool Put(Kind kind, const std::vector<uint8_t>& body) {
    const auto bytes = Encode(kind, ++id_, body);
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  //! A frame, or nullopt when none came in time or the connection ended.
  std::optional<Frame> Take(int timeoutMs = 3000) {
    Frame frame;
    while (true) {
      if (decoder_.Next(frame) == Decoder::Result::Frame) return frame;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
      uint8_t buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      decoder_.Feed(buffer, static_cast<size_t>(n));
    }
  }
  //! The result of a request's reply (skipping other frames), and its body after the result.
  std::optional<int32_t> Call(Kind kind, const std::vector<uint8_t>& body, std::vector<uint8_t>* rest = nullptr) {
    if (!Put(kind, body)) return std::nullopt;
    const uint32_t id = id_;
    while (auto frame = Take()) {
      if (frame->kind != Kind::Reply || frame->id != id) continue;
      BodyReader reader(frame->body);
      const auto result = reader.I32();
      if (rest) *rest = reader.Rest();
      return result;
    }
    return std::nullopt;
  }
  //! Hello and an attachment of a partner; its cookie or 0.
  uint32_t Attach(const std::string& partner) {
    if (!hello_ && Call(Kind::Hello, HelloBody()) != WD_S_OK) return 0;
    hello_ = true;
    std::vector<uint8_t> rest;
    if (Call(Kind::Advise, std::vector<uint8_t>(partner.begin(), partner.end()), &rest) != WD_S_OK || rest.size() < 4) return 0;
    return LoadLe32(rest.data());
  }
  //! Sends a partner message; the daemon's result.
  std::optional<int32_t> Send(uint32_t cookie, uint32_t item, const std::vector<uint8_t>& message) {
    std::vector<uint8_t> body;
    PutU32(body, cookie);
    PutU32(body, item);
    PutBytes(body, message.data(), message.size());
    return Call(Kind::Send, body);
  }
  int fd() const { return fd_; }

private:
  int fd_ = -1;
  uint32_t id_ = 0;
  bool hello_ = false;
  Decoder decoder_;
};

std::vector<uint8_t> Words(std::initializer_list<int32_t> words) {
  std::vector<uint8_t> bytes;
  for (int32_t w : words) PutU32(bytes, static_cast<uint32_t>(w));
  return bytes;
}

// Runs a function as a user and group in a child process; its exit status (-1 when it did not end).
int AsUser(uid_t uid, gid_t gid, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setgroups(0, nullptr);
    if (::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  if (!WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, mav::test::kEventWaitMs)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int AsNobody(const std::function<int()>& body) {
  const passwd* nobody = ::getpwnam("nobody");
  const struct group* nogroup = ::getgrnam("nogroup");
  if (!nobody || !nogroup) return -1;
  return AsUser(nobody->pw_uid, nogroup->gr_gid, body);
}

using mav::test::TestUser;

class KernelTrustTest : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureApplication();
    ::setenv("MAV_REGISTRY_DIR", registry.path().toUtf8().constData(), 1);
  }
  void TearDown() override {
    WdServ().SetActive(false);
    WdServ().Disconnect();
    mavtest::RestoreStartEnv("MAV_KERNEL_SOCKET");
    mavtest::RestoreStartEnv("MAV_KERNEL_PORT");
    mavtest::RestoreStartEnv("MAV_REGISTRY_DIR");
  }
  void StartPair(const std::vector<std::string>& settings = {}, const std::vector<std::string>& routes = {},
                 int tcpPort = -1) {
    daemon.Settings(settings, routes);
    ASSERT_NE(daemon.Run(tcpPort), 0) << daemon.AllOutput();
    ASSERT_TRUE(sim.Run(daemon.Socket(), kScript)) << sim.AllOutput() << daemon.AllOutput();
    ::setenv("MAV_KERNEL_SOCKET", daemon.Socket().c_str(), 1);
  }
  // The status a session connect to a node and server ends with (1: connected), and its time.
  int32_t ConnectStatus(int32_t node, int32_t server, qint64* ms = nullptr) {
    TMAVSessClient client;
    client.ServerID = server;
    client.LADest = node;
    int32_t status = -1;
    client.OnConnect = [&](TMAVSessClient*, const uint8_t*, int32_t) { status = 1; };
    client.OnError = [&](TMAVSessClient* c, int32_t) { status = c->LastStatus(); };
    QElapsedTimer clock;
    clock.start();
    client.Connect(nullptr, 0);
    WaitFor([&] { return status != -1; }, mav::test::kEventWaitMs);
    if (ms) *ms = clock.elapsed();
    return status;
  }

  QTemporaryDir registry;
  Daemon daemon;
  Simulator sim;
};

TEST_F(KernelTrustTest, AnotherUserCannotRegisterAServerButMayOpenSessions) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  StartPair();
  // The daemon's folder lets others pass through to its socket, as the service's folder does.
  ::chmod(daemon.Dir().c_str(), 0711);
  const std::string socket = daemon.Socket();

  // The impostor attaches as a server partner, but neither registers the gateway's server
  // identifier nor announces a node.
  const int impostor = AsNobody([&] {
    RawClient raw;
    if (!raw.Open(socket)) return 10;
    const uint32_t cookie = raw.Attach("SESSIONSERVER");
    if (!cookie) return 11;
    const auto registered = raw.Send(cookie, 1, Words({kMsgRegister, 34380}));
    const auto announced = raw.Send(cookie, 1, Words({kMsgAnnounceNodes, 1, 1}));
    if (!registered || !announced) return 12;
    return *registered == WD_S_OK || *announced == WD_S_OK ? 13 : 0;
  });
  EXPECT_EQ(impostor, 0) << daemon.AllOutput();
  EXPECT_TRUE(
      WaitFor([&] { return daemon.AllOutput().find("server registration refused: uid 65534") != std::string::npos; },
              mav::test::kEventWaitMs))
      << daemon.AllOutput();
  // A session meant for the gateway finds no server at all.
  EXPECT_EQ(ConnectStatus(1, 34380), 778);

  // The same user's session to a trusted server goes through.
  const int client = AsNobody([&] {
    RawClient raw;
    if (!raw.Open(socket)) return 10;
    const uint32_t cookie = raw.Attach("SESSION");
    if (!cookie) return 11;
    // Connect: command, status, two words, server, node, no data.
    if (raw.Send(cookie, 5, Words({0x10004, 0, 0, kServer, kNode, 0})) != WD_S_OK) return 12;
    while (auto frame = raw.Take()) {
      if (frame->kind != Kind::Message) continue;
      BodyReader reader(frame->body);
      reader.U32();
      reader.U32();
      const auto message = reader.Rest();
      if (message.size() < 8) return 13;
      return LoadLe32(message.data()) == 0x10004 && LoadLe32(message.data() + 4) == 1 ? 0 : 14;
    }
    return 15;
  });
  EXPECT_EQ(client, 0) << daemon.AllOutput() << sim.AllOutput();
}

// Operators (their own group) reach the kernel as clients only; members of the services' group
// register servers, whatever group their programs run with.
TEST_F(KernelTrustTest, OnlyTheServicesGroupRegistersServersAndOperatorsDoNot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  StartPair();
  ::chmod(daemon.Dir().c_str(), 0711);
  const std::string socket = daemon.Socket();
  const struct {
    const char* group;
    bool registers;
  } cases[] = {{"mav-operators", false}, {"mav", true}};
  int serverId = 0x7100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    TestUser user("mavkt" + std::to_string(::getpid() % 10000) + std::to_string(&c - cases), c.group);
    ASSERT_TRUE(user.Made());
    const int32_t id = ++serverId;
    const int outcome = AsUser(user.uid, user.gid, [&] {
      RawClient raw;
      if (!raw.Open(socket)) return 10;
      const uint32_t cookie = raw.Attach("SESSIONSERVER");
      if (!cookie) return 11;
      const auto registered = raw.Send(cookie, 1, Words({kMsgRegister, id}));
      if (!registered) return 12;
      return *registered == WD_S_OK ? 0 : 1;
    });
    EXPECT_EQ(outcome, c.registers ? 0 : 1) << daemon.AllOutput();
    const std::string refusal = "asked for server " + std::to_string(id) + "\n";
    const bool logged =
        WaitFor([&] { return daemon.AllOutput().find(refusal) != std::string::npos; }, c.registers ? 0 : 3000);
    EXPECT_EQ(logged, !c.registers) << daemon.AllOutput();
  }
}

// A socket whose file root made, but which a process of another user listens on: a program
// connecting there leaves before it says anything, unless the settings name that user.
TEST_F(KernelTrustTest, AProgramTalksOnlyToADaemonOfATrustedUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const passwd* nobody = ::getpwnam("nobody");
  const struct group* nogroup = ::getgrnam("nogroup");
  ASSERT_TRUE(nobody && nogroup);
  const uid_t nobodyUid = nobody->pw_uid;
  const gid_t nogroupGid = nogroup->gr_gid;
  // A registry of its own: the tests running beside it write the build's.
  QTemporaryDir registry;
  mavtest::ScopedEnv registryDir{"MAV_REGISTRY_DIR", registry.path().toLocal8Bit().constData()};
  const struct {
    const char* daemonUser;
    std::string error;
  } cases[] = {{"", "его обслуживает чужой пользователь (uid " + std::to_string(nobodyUid) + ")"},
               {"nobody", "WTelvar не ответил на приветствие"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.daemonUser);
    Registry::OpenKey(RegistryRoot::LocalMachine, "Software\\MAV\\WTelvar", true)
        ->WriteString("DaemonUser", c.daemonUser);
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0755), 0);
    const std::string path = dir.path().toStdString() + "/wtelvar";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // The impostor listens as nobody on root's socket file and tells how many bytes it was sent.
    const pid_t impostor = ::fork();
    if (impostor == 0) {
      ::setgroups(0, nullptr);
      if (::setresgid(nogroupGid, nogroupGid, nogroupGid) != 0 || ::setresuid(nobodyUid, nobodyUid, nobodyUid) != 0)
        ::_exit(90);
      if (::listen(listener, 1) != 0) ::_exit(91);
      const char ready = 'r';
      (void)!::write(report[1], &ready, 1);
      const int client = ::accept(listener, nullptr, nullptr);
      char buffer[256];
      ssize_t total = 0, got = 0;
      while ((got = ::read(client, buffer, sizeof buffer)) > 0) total += got;
      const char byte = total > 0 ? 1 : 0;
      (void)!::write(report[1], &byte, 1);
      ::_exit(0);
    }
    ::close(listener);
    ::close(report[1]);
    char ready = 0;
    ASSERT_EQ(::read(report[0], &ready, 1), 1);
    ::setenv("MAV_KERNEL_SOCKET", path.c_str(), 1);
    std::string error;
    try {
      CreateKernel("");
    } catch (const EWDKernelError& e) {
      error = e.what();
    }
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    char sent = -1;
    EXPECT_EQ(::read(report[0], &sent, 1), 1);
    EXPECT_EQ(sent, c.daemonUser[0] ? 1 : 0) << "bytes sent to the impostor";
    ::close(report[0]);
    int status = 0;
    ::waitpid(impostor, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// A program the kernel will not have as a server hears why and ends, whether it came through the
// program port or is an operator on the local socket; the server partner's send of the
// registration returns the kernel's refusal.
TEST_F(KernelTrustTest, ARefusedServerHearsTheRefusalAndEnds) {
  ASSERT_NE(daemon.Run(0), 0) << daemon.AllOutput();
  ::chmod(daemon.Dir().c_str(), 0711);
  const struct {
    const char* name;
    bool asOperator;
  } cases[] = {{"program port", false}, {"operator", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asOperator && ::geteuid() != 0) {
      std::fprintf(stderr, "operator case skipped: needs root to act as another user\n");
      continue;
    }
    std::optional<TestUser> user;
    QStringList runAs;
    Simulator refused;
    if (c.asOperator) {
      user.emplace("mavkr" + std::to_string(::getpid() % 10000), "mav-operators");
      ASSERT_TRUE(user->Made());
      runAs = {"setpriv", "--reuid=" + QString::number(user->uid), "--regid=" + QString::number(user->gid),
               "--init-groups"};
      ::chmod(refused.Dir().c_str(), 0755);
    }
    QElapsedTimer clock;
    clock.start();
    refused.Launch(daemon.Socket(), "server 4242\n", c.asOperator ? -1 : daemon.Port(), runAs);
    if (!refused.WaitEnd(10000)) {
      ADD_FAILURE() << "still waiting after 10 s: " << refused.AllOutput();
      continue;
    }
    const qint64 ms = clock.elapsed();
    std::fprintf(stderr, "%s: the refused simulator ended after %lld ms\n", c.name, static_cast<long long>(ms));
    EXPECT_LT(ms, 3000);
    EXPECT_EQ(refused.ExitCode(), 3) << refused.AllOutput();
    const std::string output = refused.AllOutput();
    EXPECT_NE(output.find("controller_sim: registration of server 4242 refused by the kernel: 0x80070005"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("ready"), std::string::npos) << output;
  }
  EXPECT_TRUE(WaitFor([&] { return daemon.AllOutput().find("asked for server 4242") != std::string::npos; }, 3000))
      << daemon.AllOutput();

  // The call itself, from a server partner of this process on the program port.
  struct Server : TWdPartnerItem {
    void KernelStarted() override {}
    void KernelStopped() override {}
    void MessageArrived(const uint8_t*, const uint8_t*, int32_t) override {}
  };
  TWDPartner partner("SESSIONSERVER", 8);
  Server server;
  ::setenv("MAV_KERNEL_PORT", std::to_string(daemon.Port()).c_str(), 1);
  server.SetPartner(&partner);
  server.Acquire();
  ASSERT_TRUE(partner.IsAdvised());
  const auto prefix = Words({kMsgRegister, 4242});
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(partner.SendData(&server, prefix.data(), 0, nullptr), WD_E_ACCESSDENIED);
  EXPECT_LT(clock.elapsed(), 1000);
}

TEST_F(KernelTrustTest, OnTheTcpProgramPortNobodyRegisters) {
  StartPair({}, {}, 0);
  ASSERT_NE(daemon.Port(), 0);
  RawClient raw;
  ASSERT_TRUE(raw.Open("", daemon.Port()));
  const uint32_t cookie = raw.Attach("SESSIONSERVER");
  ASSERT_NE(cookie, 0u);
  EXPECT_NE(raw.Send(cookie, 1, Words({kMsgRegister, 0x1234})), WD_S_OK);
  // Sessions still work there.
  const uint32_t session = raw.Attach("SESSION");
  ASSERT_NE(session, 0u);
  EXPECT_EQ(raw.Send(session, 5, Words({0x10004, 0, 0, kServer, kNode, 0})), WD_S_OK);
  std::optional<Frame> answer;
  while ((answer = raw.Take()) && answer->kind != Kind::Message) {
  }
  ASSERT_TRUE(answer);
  EXPECT_EQ(LoadLe32(answer->body.data() + 12), 1u);  // connected
}

TEST_F(KernelTrustTest, ASilentPeerKernelStallsNobody) {
  // A "kernel" of node 900 that takes the connection and never says a word.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 8), 0);
  socklen_t len = sizeof addr;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string key = WriteKey(daemon.Dir() + "/peer.key", "a-peer-secret-of-some-length-0123");
  StartPair({"\"KeyFile\"=s:\"" + key + "\"", "\"PeerConnectTimeout\"=i:2000"},
            {"\"900\"=s:\"127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "\""});

  TMAVSessClient waiting;
  waiting.ServerID = kServer;
  waiting.LADest = 900;
  int32_t status = -1;
  waiting.OnConnect = [&](TMAVSessClient*, const uint8_t*, int32_t) { status = 1; };
  waiting.OnError = [&](TMAVSessClient* c, int32_t) { status = c->LastStatus(); };
  QElapsedTimer clock;
  clock.start();
  waiting.Connect(nullptr, 0);
  // Meanwhile another session is served at once.
  qint64 ms = 0;
  EXPECT_EQ(ConnectStatus(kNode, kServer, &ms), 1);
  EXPECT_LT(ms, 1000) << "the daemon's loop waited for the silent peer";
  // The forwarded one fails once the peer's time is up.
  ASSERT_TRUE(WaitFor([&] { return status != -1; }, mav::test::kEventWaitMs));
  EXPECT_EQ(status, 794);
  EXPECT_GE(clock.elapsed(), 1500);
  ::close(silent);
}

TEST_F(KernelTrustTest, AProgramThatNeverReadsIsDroppedAndAttachmentsAreCapped) {
  StartPair({"\"MaxQueuedOutput\"=i:65536", "\"MaxAttachments\"=i:8"});
  {
    RawClient greedy;
    ASSERT_TRUE(greedy.Open(daemon.Socket()));
    ASSERT_TRUE(greedy.Put(Kind::Hello, HelloBody()));
    // Requests whose replies are never read: several megabytes of them.
    bool dropped = false;
    for (int i = 0; i < 400000 && !dropped; ++i) dropped = !greedy.Put(Kind::GetState, {});
    if (!dropped) {
      // Whatever was sent is answered; the connection ends once the replies pile up.
      ::shutdown(greedy.fd(), SHUT_WR);
      dropped = WaitFor([&] {
        pollfd p{greedy.fd(), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR));
      }, 5000);
    }
    EXPECT_TRUE(dropped);
  }
  EXPECT_TRUE(WaitFor(
      [&] { return daemon.AllOutput().find("connection closed: more than 65536 bytes wait") != std::string::npos; },
      mav::test::kEventWaitMs))
      << daemon.AllOutput();

  RawClient many;
  ASSERT_TRUE(many.Open(daemon.Socket()));
  for (int i = 0; i < 8; ++i) EXPECT_NE(many.Attach("SESSION"), 0u) << i;
  EXPECT_EQ(many.Attach("SESSION"), 0u);
  // The daemon serves on.
  EXPECT_EQ(ConnectStatus(kNode, kServer), 1);
}

}  // namespace
}  // namespace mav::test
