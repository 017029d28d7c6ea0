// HdaGate: the historical-data server program.
#include <QCoreApplication>
#include <QTimer>

#include "admin/user_dialogs.h"
#include "hda/program/hdagate_program.h"
#include "hda/program/main_window.h"
#include "platform/heap.h"

#include <malloc.h>

int main(int argc, char** argv) {
  // Reads of a year of values pass megabytes, one after another.
  mav::KeepFreedLargeBlocks();
  // Every thread allocates from the one heap arena: what one client's call or the main thread's
  // read freed serves the next one's, whichever thread makes it, so the heap keeps about what the
  // clients' budget lets them hold, not that once for every arena; it goes back to the system when
  // the server is quiet (the remote front).
  mallopt(M_ARENA_MAX, 1);
  return nsHdaGate::RunHdaGate(argc, argv, [](nsHdaGate::tHdaGate& Gate) -> std::unique_ptr<QObject> {
    // Message boxes as dialogs with Russian buttons.
    mavArc::mavArcStartWindowDialogs();
    auto window = std::make_unique<nsHdaGate::TfrMain>(Gate);
    window->OnExit = [] { QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit); };
    Gate.OnShowWindow = [w = window.get()] { w->ShowWindow(); };
    return window;
  });
}
