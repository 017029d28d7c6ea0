// Whatever a program may send the daemon after its hello, over a real connection to a daemon in
// this process: it must neither crash nor hang, only close that connection.
#include <QCoreApplication>
#include <QDir>
#include <QLocalSocket>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/kernel_daemon.h"
#include "link/kernel_frames.h"

using namespace mav::wdframe;

namespace {

std::vector<uint8_t> Send(uint32_t cookie, uint32_t item, std::vector<uint8_t> message) {
  std::vector<uint8_t> body;
  PutU32(body, cookie);
  PutU32(body, item);
  body.insert(body.end(), message.begin(), message.end());
  return Encode(Kind::Send, 9, body);
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace

extern "C" std::vector<std::vector<uint8_t>> FuzzSeeds() {
  const auto server = Encode(Kind::Advise, 1, {'S', 'E', 'S', 'S', 'I', 'O', 'N', 'S', 'E', 'R', 'V', 'E', 'R'});
  const auto client = Encode(Kind::Advise, 2, {'S', 'E', 'S', 'S', 'I', 'O', 'N'});
  const auto reg = Send(1, 5, {0x0F, 3, 0, 0, 0x4C, 0x86, 0, 0});
  const auto nodes = Send(1, 5, {0x01, 0x01, 0x01, 0, 1, 0, 0, 0, 100, 0, 0, 0});
  const auto connect = Send(2, 6, {4, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x4C, 0x86, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0});
  const auto answer = Encode(Kind::Answer, 1, {0, 0, 0, 0, 1, 0, 0, 0, 2});
  const auto data = Send(2, 6, {3, 0, 1, 0, 0, 0, 0, 0, 1, 2});
  return {Join({server, client, reg, nodes, connect, answer, data, answer}), Join({client, connect}), Join({server, reg}),
          Encode(Kind::GetState, 3, {}), Encode(Kind::Unadvise, 4, {1, 0, 0, 0})};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int argc = 1;
  static char name[] = "daemon_frames_fuzz";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  static mav::KernelDaemon* daemon = [] {
    mav::KernelSettings settings;
    settings.localSocket = (QDir::tempPath() + QStringLiteral("/wtelvar-fuzz-%1").arg(QCoreApplication::applicationPid())).toStdString();
    settings.requestTimeoutMs = 5;
    auto* d = new mav::KernelDaemon(settings);
    std::string error;
    if (!d->Listen(&error)) __builtin_trap();
    return d;
  }();
  (void)app;

  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(daemon->LocalSocket()));
  if (!socket.waitForConnected(1000)) __builtin_trap();
  const auto hello = Encode(Kind::Hello, 0, HelloBody());
  socket.write(reinterpret_cast<const char*>(hello.data()), static_cast<qint64>(hello.size()));
  socket.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  socket.waitForBytesWritten(1000);
  for (int i = 0; i < 8; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    socket.readAll();
  }
  socket.abort();
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  return 0;
}
