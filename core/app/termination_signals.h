#pragma once
// SIGTERM and SIGINT as an event of the main thread: a self-pipe the event loop reads, so that a
// program ends in order (windows closed, settings saved, connections let go). SIGPIPE is ignored,
// and the database client library leaves these signals to the program.
#include <functional>

class QObject;

namespace mav {

//! Runs the handler on the event loop once one of the signals came (once; later signals are
//! taken but do nothing). The watch lives as long as the owner. False when no pipe could be made.
bool WatchTerminationSignals(QObject* owner, std::function<void()> handler);

}  // namespace mav
