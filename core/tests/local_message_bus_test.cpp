#include "platform/local_message_bus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/general_helpers.h"
#include "platform/main_thread.h"
#include "platform/window_messages.h"
#include "runtime_env.h"
#include "test_paths.h"
#include "wait_bounds.h"

using namespace mav;

namespace {

constexpr char kLockName[] = "{DEDAC337-118A-430B-BA17-A10EE0B8CC7A}";
constexpr char kShowName[] = "{4F1C2A9E-0B7D-4C55-9E61-2D3A8B7C6E10}";

// Runs the event loop and the main-thread queue until done or the time is up.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = mav::test::kEventWaitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    MainThread::ProcessPending();
  }
  return true;
}

struct App {
  int argc = 1;
  char name[16] = "core_tests";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
};

// The helper process holding the lock and listening for the show message.
class Peer {
public:
  explicit Peer(const ScopedRuntimeDirs& dirs) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MAV_RUNTIME_DIR", QString::fromStdString(dirs.runtime));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(MAV_TEST_PEER, {"hold", kLockName, kShowName});
  }
  ~Peer() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(5000);
    }
  }
  //! Waits for the next line the peer prints.
  std::string Line() {
    while (!process.canReadLine())
      if (!process.waitForReadyRead(10000)) return "(nothing)";
    return process.readLine().trimmed().toStdString();
  }
  QProcess process;
};

}  // namespace

TEST(LocalMessageBus, RegisteredNamesMapToOneIdIgnoringCase) {
  const uint32_t id = RegisterWindowMessage("{4f1c2a9e-0b7d-4c55-9e61-2d3a8b7c6e10}");
  EXPECT_GE(id, kFirstRegisteredMessage);
  EXPECT_LE(id, kLastRegisteredMessage);
  EXPECT_EQ(RegisterWindowMessage(kShowName), id);
  EXPECT_EQ(RegisteredMessageName(id), "{4f1c2a9e-0b7d-4c55-9e61-2d3a8b7c6e10}");
  const uint32_t other = RegisterWindowMessage("{59B7A67D-D9F5-4560-A329-434782EB40A7}");
  EXPECT_NE(other, id);
  EXPECT_NE(other, 0u);
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
  EXPECT_EQ(RegisteredMessageName(0x0400), "");
  EXPECT_EQ(RegisteredMessageName(other + 1), "");
}

TEST(LocalMessageBus, FrameBytes) {
  LocalMessage message;
  message.name = "{G}";
  message.wParam = 0x01020304;
  message.lParam = 0xA0B0C0D0;
  message.data = "hi";
  message.answerWanted = true;
  const std::string frame = LocalMessageBus::EncodeFrame(message);
  const std::string expected("MAVM\x01\x01\x03\x00\x04\x03\x02\x01\xD0\xC0\xB0\xA0\x02\x00\x00\x00{G}hi", 25);
  EXPECT_EQ(frame, expected);

  LocalMessage decoded;
  size_t used = 0;
  ASSERT_EQ(LocalMessageBus::DecodeFrame(frame + "MAVM", decoded, used), FrameStatus::Complete);
  EXPECT_EQ(used, frame.size());
  EXPECT_EQ(decoded.name, "{G}");
  EXPECT_EQ(decoded.wParam, 0x01020304u);
  EXPECT_EQ(decoded.lParam, 0xA0B0C0D0u);
  EXPECT_EQ(decoded.data, "hi");
  EXPECT_TRUE(decoded.answerWanted);
  message.answerWanted = false;
  message.data.clear();
  ASSERT_EQ(LocalMessageBus::DecodeFrame(LocalMessageBus::EncodeFrame(message), decoded, used), FrameStatus::Complete);
  EXPECT_FALSE(decoded.answerWanted);
  EXPECT_EQ(decoded.data, "");

  for (size_t n = 0; n < frame.size(); ++n)
    EXPECT_EQ(LocalMessageBus::DecodeFrame(frame.substr(0, n), decoded, used), FrameStatus::Incomplete) << n;

  auto patched = [&](size_t at, std::string bytes) {
    std::string f = frame;
    f.replace(at, bytes.size(), bytes);
    return f;
  };
  const std::string malformed[] = {
      "X",                                           // garbage is refused at its first byte
      "GET / HTTP/1.1\r\n",
      patched(0, "MAVX"),
      patched(4, "\x02"),                            // another version
      patched(5, "\x03"),                            // unknown flags
      patched(6, std::string("\x00\x00", 2)),        // no name
      patched(6, std::string("\x01\x04", 2)),        // name over 1024 bytes
      patched(16, std::string("\x01\x00\x00\x01", 4)),  // data over 16 MiB
  };
  for (const std::string& bytes : malformed)
    EXPECT_EQ(LocalMessageBus::DecodeFrame(bytes, decoded, used), FrameStatus::Malformed) << bytes;
}

TEST(LocalMessageBus, ListenersOfThisProcessAreCalledDirectly) {
  ScopedRuntimeDirs dirs;
  App app;
  const uint32_t msg = RegisterWindowMessage(kShowName);
  std::vector<LocalMessage> seen;
  auto listener = std::make_unique<MessageListener>(msg, [&](const LocalMessage& m) -> int64_t {
    seen.push_back(m);
    return int64_t(m.wParam) * 1000 + m.lParam;
  });
  ASSERT_TRUE(listener->IsListening()) << listener->Error();
  EXPECT_EQ(std::filesystem::path(listener->SocketPath()).parent_path(),
            std::filesystem::path(LocalMessageBus::ListenerDir(kShowName)));

  BroadcastResult sent = LocalMessageBus::Send(msg, 7, 9, "payload");
  EXPECT_TRUE(sent.ok);
  EXPECT_EQ(sent.delivered, 1);
  EXPECT_EQ(sent.answers, std::vector<int64_t>{7009});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].msg, msg);
  EXPECT_EQ(seen[0].data, "payload");
  EXPECT_TRUE(seen[0].answerWanted);

  // From a worker: the handler still runs on the main thread, which serves the call meanwhile.
  BroadcastResult fromWorker;
  bool onMain = false;
  listener = std::make_unique<MessageListener>(msg, [&](const LocalMessage&) -> int64_t {
    onMain = MainThread::IsMainThread();
    return 5;
  });
  std::thread worker([&] { fromWorker = LocalMessageBus::Send(msg, 1, 2); });
  EXPECT_TRUE(PumpUntil([&] { return fromWorker.ok; }));
  worker.join();
  EXPECT_TRUE(onMain);
  EXPECT_EQ(fromWorker.answers, std::vector<int64_t>{5});

  // A post returns first; the handler runs from the event loop.
  int posted = 0;
  listener = std::make_unique<MessageListener>(msg, [&](const LocalMessage& m) -> int64_t {
    posted += int(m.wParam);
    return 0;
  });
  EXPECT_TRUE(PostMessageAllWindows(msg, 3, 0));
  EXPECT_EQ(posted, 0);
  EXPECT_TRUE(PumpUntil([&] { return posted == 3; }));

  // Gone listeners leave nothing to reach; unregistered ids reach nobody.
  listener.reset();
  sent = LocalMessageBus::Send(msg, 1, 1);
  EXPECT_TRUE(sent.ok);
  EXPECT_EQ(sent.delivered, 0);
  EXPECT_FALSE(LocalMessageBus::Send(0x0400, 1, 1).ok);
  EXPECT_FALSE(SendMessageAllWindows(0xFFFF, 1, 1));
}

// A listener's socket shows under its name only once it listens, and goes with it.
TEST(LocalMessageBus, AListenersSocketAppearsListeningAndLeavesNothing) {
  ScopedRuntimeDirs dirs;
  App app;
  const uint32_t msg = RegisterWindowMessage(kShowName);
  const std::string dir = LocalMessageBus::ListenerDir(kShowName);
  auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
  };
  auto listener = std::make_unique<MessageListener>(msg, [](const LocalMessage&) -> int64_t { return 1; });
  ASSERT_TRUE(listener->IsListening()) << listener->Error();
  const auto names = entries();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind(std::to_string(::getpid()) + "-", 0), 0u) << names[0];
  EXPECT_EQ(dir + "/" + names[0], listener->SocketPath());
  struct stat st{};
  ASSERT_EQ(::stat(listener->SocketPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A plain connect is taken at once.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, listener->SocketPath().c_str(), sizeof addr.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ::close(fd);
  listener.reset();
  EXPECT_TRUE(entries().empty());
}

TEST(LocalMessageBus, SecondCopyFindsTheLockAndReachesTheFirst) {
  ScopedRuntimeDirs dirs;
  const uint32_t msg = RegisterWindowMessage(kShowName);
  Peer peer(dirs);
  ASSERT_EQ(peer.Line(), "ready");

  // What a second start does: it finds the first copy and tells it to show itself.
  EXPECT_TRUE(CheckStartTwoCopy(kLockName));
  EXPECT_FALSE(OneStart(kLockName).Owned());
  EXPECT_TRUE(SendMessageAllWindows(msg, 7, 9));
  EXPECT_EQ(peer.Line(), "message 7 9");

  BroadcastResult sent = LocalMessageBus::Send(msg, 0xFFFFFFFF, 1, "text");
  EXPECT_EQ(sent.answers, std::vector<int64_t>{0x100000000});
  EXPECT_EQ(peer.Line(), "message 4294967295 1 text");

  BroadcastResult posted = LocalMessageBus::Post(msg, 2, 3, "quit");
  EXPECT_EQ(posted.delivered, 1);
  EXPECT_TRUE(posted.answers.empty());
  EXPECT_EQ(peer.Line(), "message 2 3 quit");
  ASSERT_TRUE(peer.process.waitForFinished(10000));
  EXPECT_EQ(peer.process.exitCode(), 0);

  // The first copy has gone: its lock and its socket with it.
  EXPECT_FALSE(CheckStartTwoCopy(kLockName));
  EXPECT_TRUE(std::filesystem::is_empty(LocalMessageBus::ListenerDir(kShowName)));
}

TEST(LocalMessageBus, ListenersOfDeadProcessesAreSkippedAndCleared) {
  ScopedRuntimeDirs dirs;
  const uint32_t msg = RegisterWindowMessage(kShowName);
  Peer peer(dirs);
  ASSERT_EQ(peer.Line(), "ready");
  ::kill(static_cast<pid_t>(peer.process.processId()), SIGKILL);
  ASSERT_TRUE(peer.process.waitForFinished(10000));
  EXPECT_FALSE(std::filesystem::is_empty(LocalMessageBus::ListenerDir(kShowName)));

  const auto before = std::chrono::steady_clock::now();
  BroadcastResult sent = LocalMessageBus::Send(msg, 1, 2);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  EXPECT_TRUE(sent.ok);
  EXPECT_EQ(sent.delivered, 0);
  EXPECT_TRUE(std::filesystem::is_empty(LocalMessageBus::ListenerDir(kShowName)));
  EXPECT_FALSE(CheckStartTwoCopy(kLockName));
}

TEST(LocalMessageBus, GarbageAndStrangersAreTurnedAway) {
  ScopedRuntimeDirs dirs;
  App app;
  const uint32_t msg = RegisterWindowMessage(kShowName);
  int handled = 0;
  MessageListener listener(msg, [&](const LocalMessage&) -> int64_t { return ++handled; });
  ASSERT_TRUE(listener.IsListening());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, listener.SocketPath().c_str());

  // Connects, writes bytes and tells whether the listener hung up without answering.
  auto hungUp = [&](const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    char c;
    const bool closed = ::poll(&p, 1, 5000) == 1 && ::recv(fd, &c, 1, 0) <= 0;
    ::close(fd);
    return closed;
  };
  bool garbageRefused = false;
  std::thread client([&] { garbageRefused = hungUp("GET / HTTP/1.1\r\n\r\n"); });
  EXPECT_TRUE(PumpUntil([&] { return garbageRefused; }, 6000));
  client.join();

  // A frame for another message on this message's socket.
  LocalMessage other;
  other.name = "{00000000-0000-0000-0000-000000000000}";
  other.answerWanted = true;
  bool wrongNameRefused = false;
  client = std::thread([&] { wrongNameRefused = hungUp(LocalMessageBus::EncodeFrame(other)); });
  EXPECT_TRUE(PumpUntil([&] { return wrongNameRefused; }, 6000));
  client.join();
  EXPECT_EQ(handled, 0);

  // Another user who reaches the socket: turned away by its credentials.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(dirs.root.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(dirs.runtime.c_str(), 0711), 0);
    ASSERT_EQ(::chmod((dirs.runtime + "/msg").c_str(), 0711), 0);
    ASSERT_EQ(::chmod(std::filesystem::path(listener.SocketPath()).parent_path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(listener.SocketPath().c_str(), 0666), 0);
    LocalMessage show;
    show.name = kShowName;
    show.answerWanted = true;
    const std::string frame = LocalMessageBus::EncodeFrame(show);
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
      ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
      pollfd p{fd, POLLIN, 0};
      char c;
      if (::poll(&p, 1, 5000) != 1) ::_exit(2);
      ::_exit(::recv(fd, &c, 1, 0) <= 0 ? 0 : 1);
    }
    int status = -1;
    EXPECT_TRUE(PumpUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, mav::test::kEventWaitMs));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(handled, 0);
    // Open to others, the runtime directory is no longer trusted: nothing is sent through it.
    EXPECT_FALSE(LocalMessageBus::Send(msg, 0, 0).ok);
    ::chmod(dirs.runtime.c_str(), 0700);
    ::chmod((dirs.runtime + "/msg").c_str(), 0700);
    ::chmod(std::filesystem::path(listener.SocketPath()).parent_path().c_str(), 0700);
  }

  // The listener still serves its own user.
  EXPECT_EQ(LocalMessageBus::Send(msg, 0, 0).answers, std::vector<int64_t>{1});
}
