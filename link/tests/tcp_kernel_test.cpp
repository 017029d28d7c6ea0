// The TCP transport against a scripted daemon on a thread of its own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "isolated_env.h"
#include "link/kernel_frames.h"
#include "link/tcp_kernel.h"
#include "link/wd_part.h"
#include "platform/main_thread.h"
#include "wait_bounds.h"

namespace mav::test {
namespace {

using namespace wdframe;

// Creates the application once and leaves it alive until the process ends. The arguments are
// static because Qt keeps referring to them after the constructor returns.
QCoreApplication& App() {
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char name[] = "link_tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
  }
  return *QCoreApplication::instance();
}

// Runs the event loop in short turns until the condition holds, which is what lets queued kernel
// messages reach their items. A condition that already holds returns true without processing
// events.
bool WaitFor(const std::function<bool()>& done, int ms) {
  App();
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Answers every request with success; on a send, first pushes the frames the test queued.
class ScriptedDaemon {
public:
  // Filled by the test before it sends; the daemon thread writes these frames ahead of each reply
  // to a Send.
  std::vector<std::vector<uint8_t>> beforeSendReply;
  // When set, a Send gets a frame with an excessive length and no reply, while the socket itself
  // stays open.
  std::atomic<bool> closeOnSend{false};

  ScriptedDaemon() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 1);
    // The address was bound with port 0, so the system chose a free port, and it has to be read
    // back. Listening starts before the thread does, so a client can connect even before accept is
    // reached.
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  // Shutting the sockets down wakes a thread blocked in accept or read, without which the join
  // would hang. The client descriptor is closed after the join because the thread may use it until
  // then.
  ~ScriptedDaemon() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
    thread_.join();
    if (client_ >= 0) ::close(client_);
  }
  int Port() const { return port_; }

private:
  void Put(const std::vector<uint8_t>& bytes) { (void)!::write(client_, bytes.data(), bytes.size()); }
  void Run() {
    // One connection is served per daemon object.
    client_ = ::accept(listener_, nullptr, nullptr);
    if (client_ < 0) return;
    Decoder decoder;
    uint8_t buffer[4096];
    ssize_t n;
    // A read may bring part of a frame or several at once, so the decoder keeps the remainder and
    // the inner loop takes out every complete frame.
    while ((n = ::read(client_, buffer, sizeof buffer)) > 0) {
      decoder.Feed(buffer, static_cast<size_t>(n));
      Frame frame;
      while (decoder.Next(frame) == Decoder::Result::Frame) {
        std::vector<uint8_t> reply;
        // Each reply begins with result word 0 for success. Advise adds the number 7, which
        // MessageFrame repeats, and GetState adds state 1, which makes the item hear "started".
        PutU32(reply, 0);
        if (frame.kind == Kind::Advise) PutU32(reply, 7);
        if (frame.kind == Kind::GetState) PutU32(reply, 1);
        if (frame.kind == Kind::Send) {
          if (closeOnSend) {
            Put({0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0, 0});  // longer than the cap
            continue;
          }
          // Written before the reply, so these frames reach the client while its call is still
          // waiting.
          for (const auto& f : beforeSendReply) Put(f);
        }
        // The request's id is returned so that the caller can match the reply to its call.
        Put(Encode(Kind::Reply, frame.id, reply));
      }
    }
  }

  int listener_ = -1;
  int client_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class Item : public TWdPartnerItem {
public:
  void KernelStarted() override { events.push_back("started"); }
  void KernelStopped() override { events.push_back("stopped"); }
  void MessageArrived(const uint8_t*, const uint8_t* data, int32_t count) override {
    events.push_back("message " + std::string(data, data + count));
  }
  std::vector<std::string> events;
};

class TcpKernelTest : public ::testing::Test {
protected:
  // Only prepares the environment; the connection is made later, when an item is acquired. The
  // registry folder does not exist, so no stored values are found there.
  void SetUp() override {
    App();
    // The loopback program port.
    ::setenv("MAV_KERNEL_PORT", std::to_string(daemon.Port()).c_str(), 1);
    ::setenv("MAV_REGISTRY_DIR", "/nonexistent-mav-registry", 1);
  }
  void TearDown() override {
    // Drops the process-wide link while the daemon member is still alive.
    WdServ().Disconnect();
    ::unsetenv("MAV_KERNEL_PORT");
    mavtest::RestoreStartEnv("MAV_REGISTRY_DIR");
  }
  // The body is the number from the Advise reply, the item's handle, a four-byte prefix matching
  // the partner's size of 4, and the text. For "one" that is 15 bytes, 24 with the header. Id 0 is
  // used because no request is being answered.
  std::vector<uint8_t> MessageFrame(const std::string& text) {
    std::vector<uint8_t> body;
    PutU32(body, 7);
    PutU32(body, item.Handle());
    PutBytes(body, "PREF", 4);
    PutBytes(body, text.data(), text.size());
    return Encode(Kind::Message, 0, body);
  }

  // Members are destroyed in reverse order, so the item goes before the partner it is attached to,
  // and the daemon goes last.
  ScriptedDaemon daemon;
  TWDPartner partner{"P", 4};
  Item item;
};

TEST_F(TcpKernelTest, MessagesDuringACallArriveAfterItReturns) {
  item.SetPartner(&partner);
  // Acquiring connects, advises the partner and asks for the state, so "started" is already
  // recorded when this returns.
  item.Acquire();
  ASSERT_EQ(item.events, (std::vector<std::string>{"started"}));
  daemon.beforeSendReply = {MessageFrame("one"), MessageFrame("two")};
  EXPECT_EQ(partner.SendData(&item, "abcd", 1, "x"), WD_S_OK);
  EXPECT_EQ(item.events.size(), 1u);  // nothing delivered inside the call
  EXPECT_TRUE(WaitFor([&] { return item.events.size() == 3; }, mav::test::kEventWaitMs));
  EXPECT_EQ(item.events, (std::vector<std::string>{"started", "message one", "message two"}));
}

TEST_F(TcpKernelTest, BadFrameFromKernelStopsAndShutsDown) {
  item.SetPartner(&partner);
  item.Acquire();
  daemon.closeOnSend = true;
  EXPECT_NE(partner.SendData(&item, "abcd", 0, nullptr), WD_S_OK);
  // The failed call returns first; the stop and the shutdown are then awaited through the event
  // loop.
  EXPECT_TRUE(WaitFor([&] { return !partner.IsAdvised(); }, mav::test::kEventWaitMs));
  EXPECT_EQ(item.events, (std::vector<std::string>{"started", "stopped"}));
  EXPECT_EQ(WdServ().Kernel(), nullptr);
}

// A kernel that cannot be reached is told in Russian, without Qt's English, and the missing or
// refusing one (a daemon not started yet) apart from the rest.
TEST(KernelConnectFailure, TellsWhyInRussianAndWhetherTheKernelRuns) {
  App();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string folder = dir.path().toStdString();
  // A socket file nobody listens on, and one this user may not use.
  const auto socketFile = [](const std::string& path, mode_t mode) {
    // Binding creates the socket file and closing the descriptor leaves it behind, so a later
    // connect finds a file with no listener. Mode 0 additionally denies access to an ordinary
    // user.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound && ::chmod(path.c_str(), mode) == 0;
  };
  ASSERT_TRUE(socketFile(folder + "/stale", 0600));
  ASSERT_TRUE(socketFile(folder + "/closed", 0));
  // A loopback port bound without listening refuses.
  const int bound = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the system pick a free one. The socket stays bound until the cases are done, so no
  // other program can start listening on that port.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));

  const std::string advice = ". Запустите службу wtelvar: systemctl start wtelvar";
  struct Case {
    std::string socket, port, text;
    bool notRunning, asUserOnly;
  };
  // A missing file, a refusing socket and a refusing port count as not running and carry the
  // advice to start the service. Denied access does not, since a daemon might well be behind that
  // socket.
  const Case cases[] = {
      {folder + "/wtelvar", "", "WTelvar не запущен (" + folder + "/wtelvar): сокет не найден" + advice, true, false},
      {folder + "/stale", "", "WTelvar не запущен (" + folder + "/stale): сокет не принимает соединения" + advice, true,
       false},
      {folder + "/closed", "", "WTelvar недоступен (" + folder + "/closed): нет доступа к сокету", false, true},
      {"", port, "WTelvar не запущен (127.0.0.1:" + port + "): порт не принимает соединения" + advice, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Root passes file permissions, so the denied case cannot be produced for it.
    if (c.asUserOnly && ::geteuid() == 0) continue;
    ::setenv("MAV_KERNEL_SOCKET", c.socket.c_str(), 1);
    // The port variable has to be absent here, because a port named there is used instead of the
    // local socket.
    if (c.port.empty())
      ::unsetenv("MAV_KERNEL_PORT");
    else
      ::setenv("MAV_KERNEL_PORT", c.port.c_str(), 1);
    try {
      CreateKernel("");
      ADD_FAILURE() << "connected";
    } catch (const EWDKernelError& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
      EXPECT_EQ(e.NotRunning(), c.notRunning);
      // The status is the same in all cases, so NotRunning is what tells them apart.
      EXPECT_EQ(e.Status(), 794);
    }
  }
  ::close(bound);
  ::unsetenv("MAV_KERNEL_PORT");
  mavtest::RestoreStartEnv("MAV_KERNEL_SOCKET");
}

// A frame written as its header and then its body's parts is the frame Encode makes.
TEST(KernelFrames, HeaderBeforeTheBodyIsTheEncodedFrame) {
  struct Case {
    Kind kind;
    uint32_t id;
    std::vector<uint8_t> body;
    std::vector<uint8_t> header;
  };
  // The length word counts the kind, the id and the body, but not itself: 5 for an empty body, 8
  // for three bytes, and 305 for 300 bytes, written 31 01 00 00.
  const std::vector<Case> cases = {
      {Kind::Message, 0, {}, {0x05, 0, 0, 0, 10, 0, 0, 0, 0}},
      {Kind::Send, 7, {1, 2, 3}, {0x08, 0, 0, 0, 7, 7, 0, 0, 0}},
      {Kind::Answer, 0x01020304, std::vector<uint8_t>(300, 0xAB), {0x31, 0x01, 0, 0, 12, 4, 3, 2, 1}},
  };
  for (const auto& c : cases) {
    uint8_t header[kHeaderSize];
    EncodeHeader(header, c.kind, c.id, c.body.size());
    EXPECT_EQ(std::vector<uint8_t>(header, header + kHeaderSize), c.header);
    std::vector<uint8_t> joined(header, header + kHeaderSize);
    joined.insert(joined.end(), c.body.begin(), c.body.end());
    EXPECT_EQ(joined, Encode(c.kind, c.id, c.body));
  }
}

// Replies and answers carry their result as a signed 32-bit word right behind the header, a
// refusal as well; fed a byte at a time, the decoder yields the same frames.
TEST(KernelFrames, ResultWordOfRepliesAndAnswers) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    Kind kind;
    uint32_t id;
    std::optional<int32_t> result;
    std::vector<uint8_t> rest;
  };
  // Words are little-endian, so 05 00 07 80 reads as 0x80070005 and the id 01 00 00 80 as
  // 0x80000001. The last case has a body of two bytes, too short for a result.
  const std::vector<Case> cases = {
      {"advised", {0x0D, 0, 0, 0, 2, 3, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0}, Kind::Reply, 3, WD_S_OK, {7, 0, 0, 0}},
      {"registration refused",
       {0x09, 0, 0, 0, 2, 0x2A, 0, 0, 0, 0x05, 0x00, 0x07, 0x80},
       Kind::Reply,
       42,
       WD_E_ACCESSDENIED,
       {}},
      {"request failed",
       {0x09, 0, 0, 0, 12, 1, 0, 0, 0x80, 0x05, 0x40, 0x00, 0x80},
       Kind::Answer,
       0x80000001u,
       WD_E_FAIL,
       {}},
      {"no result", {0x07, 0, 0, 0, 2, 4, 0, 0, 0, 0xAA, 0xBB}, Kind::Reply, 4, std::nullopt, {0xAA, 0xBB}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decoder decoder;
    Frame frame;
    // Stops before the last byte: every shorter prefix must report NeedMore, and only the final
    // byte completes the frame.
    for (size_t i = 0; i + 1 < c.bytes.size(); ++i) {
      decoder.Feed(&c.bytes[i], 1);
      ASSERT_EQ(decoder.Next(frame), Decoder::Result::NeedMore) << i;
    }
    decoder.Feed(&c.bytes.back(), 1);
    ASSERT_EQ(decoder.Next(frame), Decoder::Result::Frame);
    EXPECT_EQ(frame.kind, c.kind);
    EXPECT_EQ(frame.id, c.id);
    BodyReader reader(frame.body);
    const auto result = reader.I32();
    EXPECT_EQ(result, c.result);
    // A failed I32 consumes nothing, so the two bytes of the short body are still returned here.
    EXPECT_EQ(reader.Rest(), c.rest);
    EXPECT_EQ(decoder.Pending(), 0u);
    if (c.result) {
      // Written back, the same bytes.
      std::vector<uint8_t> body;
      PutU32(body, static_cast<uint32_t>(*c.result));
      PutBytes(body, c.rest.data(), c.rest.size());
      EXPECT_EQ(Encode(c.kind, c.id, body), c.bytes);
    }
  }
}

}  // namespace
}  // namespace mav::test
