// HdaGate: the historical-data server program.
#include <QCoreApplication>
#include <QTimer>

#include "admin/user_dialogs.h"
#include "hda/program/hdagate_program.h"
#include "hda/program/main_window.h"

int main(int argc, char** argv) {
  return nsHdaGate::RunHdaGate(argc, argv, [](nsHdaGate::tHdaGate& Gate) -> std::unique_ptr<QObject> {
    // Message boxes as dialogs with Russian buttons.
    mavArc::mavArcStartWindowDialogs();
    auto window = std::make_unique<nsHdaGate::TfrMain>(Gate);
    window->OnExit = [] { QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit); };
    Gate.OnShowWindow = [w = window.get()] { w->ShowWindow(); };
    return window;
  });
}
