// A second process for the tests of single copies, the local message bus and service control.
//   helpers_peer hold <lock name> <message name>
//     takes the lock, listens for the message, prints "ready"; prints "message <w> <l> <data>" for
//     each message and answers w + l; quits after a message whose data is "quit".
//   helpers_peer fake-systemctl <arguments...>
//     appends its arguments (one a line, then "--") to $MAV_FAKE_SYSTEMCTL_DIR/calls, prints
//     the file "show" there for a show command, and exits with the number in the file "exit".
//   helpers_peer detach <program> <arguments...>
//     starts the program detached, prints "started" or "failed" and ends.
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/general_helpers.h"
#include "platform/local_message_bus.h"
#include "platform/process.h"
#include "platform/window_messages.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int Hold(int argc, char** argv) {
  if (argc < 4) return 64;
  QCoreApplication app(argc, argv);
  mav::SingleInstance lock = mav::OneStart(argv[2]);
  if (!lock.Owned()) {
    std::printf("busy\n");
    return 3;
  }
  const uint32_t msg = mav::RegisterWindowMessage(argv[3]);
  mav::MessageListener listener(msg, [](const mav::LocalMessage& message) -> int64_t {
    std::printf("message %u %u %s\n", message.wParam, message.lParam, message.data.c_str());
    std::fflush(stdout);
    if (message.data == "quit") QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    return static_cast<int64_t>(message.wParam) + message.lParam;
  });
  if (!listener.IsListening()) return 4;
  std::printf("ready\n");
  std::fflush(stdout);
  QTimer::singleShot(20000, [] { QCoreApplication::exit(2); });
  return app.exec();
}

int FakeSystemctl(int argc, char** argv) {
  const char* dir = std::getenv("MAV_FAKE_SYSTEMCTL_DIR");
  if (!dir) return 64;
  const std::string base(dir);
  bool show = false;
  {
    std::ofstream calls(base + "/calls", std::ios::app);
    for (int i = 2; i < argc; ++i) {
      calls << argv[i] << "\n";
      show = show || std::string(argv[i]) == "show";
    }
    calls << "--\n";
  }
  if (show) std::fputs(ReadFile(base + "/show").c_str(), stdout);
  const std::string code = ReadFile(base + "/exit");
  return code.empty() ? 0 : std::atoi(code.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "hold") return Hold(argc, argv);
  if (mode == "fake-systemctl") return FakeSystemctl(argc, argv);
  if (mode == "detach" && argc > 2) {
    const bool started = mav::StartDetachedProcess(std::vector<std::string>(argv + 2, argv + argc));
    std::printf(started ? "started\n" : "failed\n");
    return started ? 0 : 1;
  }
  return 64;
}
