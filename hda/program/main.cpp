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
  // The clients' threads share one heap arena besides the main thread's: what one client's call
  // freed serves the next one's, so the heap keeps about what the clients' budget lets them hold,
  // not that once for every thread that served a large call.
  mallopt(M_ARENA_MAX, 2);
  return nsHdaGate::RunHdaGate(argc, argv, [](nsHdaGate::tHdaGate& Gate) -> std::unique_ptr<QObject> {
    // Message boxes as dialogs with Russian buttons.
    mavArc::mavArcStartWindowDialogs();
    auto window = std::make_unique<nsHdaGate::TfrMain>(Gate);
    window->OnExit = [] { QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit); };
    Gate.OnShowWindow = [w = window.get()] { w->ShowWindow(); };
    return window;
  });
}
