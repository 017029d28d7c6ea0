/*
 * Turns termination signals into a single handler call on the event loop: the signal handler
 * writes a byte into a socket pair, and a notifier reads it at the other end.
 */
#include "app/termination_signals.h"

#include <QSocketNotifier>

#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

#include "db/database.h"

namespace mav {
namespace {

int gPipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(gPipe[1], &byte, 1);
}

}  // namespace

bool WatchTerminationSignals(QObject* owner, std::function<void()> handler) {
  if (gPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gPipe) != 0) return false;
  auto* notifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                   [notifier, handler = std::move(handler), done = false]() mutable {
                     char byte;
                     // Read even after the handler has run, since a byte left unread would keep
                     // the notifier firing.
                     [[maybe_unused]] const auto got = ::read(gPipe[0], &byte, 1);
                     if (done) return;
                     done = true;
                     handler();
                   });
  db::LeaveTerminationSignalsToTheProgram();
  // Installed after the pair exists, so OnSignal has a descriptor to write to.
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}

}  // namespace mav
