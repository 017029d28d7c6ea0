// HulmServerStorage: the storage read gateway. One copy per computer user: a second start raises
// the first copy's window and ends.
#include <QApplication>
#include <QMessageBox>

#include <cstdio>

#include "app/general_helpers.h"
#include "app/program_usage.h"
#include "gateway/program/storage_main_window.h"
#include "platform/command_line.h"
#include "platform/notifier.h"
#include "platform/runtime_dir.h"
#include "platform/window_messages.h"
#include "widgets/qt_translations.h"

const mav::ProgramUsage kUsage{"HulmServerStorage: the storage read gateway (window program); it has no switches\n", {}};

int main(int argc, char** argv) {
  if (const int code = mav::CheckProgramArguments({argv, argv + argc}, kUsage); code >= 0) return code;
  mav::EnsureXdgRuntimeDir();
  mav::SetCommandLine(argc, argv);
  try {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    mav::LoadQtTranslations();
    using namespace mavArc::srvstg;
    // Without the machine's settings it has no storage to read: the hint is its window's word.
    if (const std::string hint = mav::MachineSettingsRefusal(); !hint.empty()) {
      // Said on standard error first: the box stays until it is closed.
      std::fprintf(stderr, "HulmServerStorage: %s\n", hint.c_str());
      std::fflush(stderr);
      QMessageBox::critical(nullptr, QString::fromUtf8(kTitle), QString::fromStdString(hint));
      return 1;
    }
    const uint32_t showMessage = mav::RegisterWindowMessage(kShowMessage);
    if (mav::CheckStartTwoCopy(kMutex)) {
      mav::SendMessageAllWindows(showMessage, 2, 0);
      return 0;
    }
    const auto lock = mav::OneStart(kMutex);
    if (!lock.Owned()) {
      if (const std::string refusal = lock.Refusal(); !refusal.empty()) {
        const std::string text = "шлюз чтения хранилищ не запускается: " + refusal;
        // Said on standard error first: the box stays until it is closed.
        std::fprintf(stderr, "HulmServerStorage: %s\n", text.c_str());
        std::fflush(stderr);
        mav::ShowMessage(text, kTitle, mav::MessageKind::Error);
        return 1;
      }
      mav::SendMessageAllWindows(showMessage, 2, 0);
      return 0;
    }
    mav::SetApplicationTitle(kTitle);
    QApplication::setApplicationDisplayName(QString::fromUtf8(kTitle));
    TfrmMain window;
    // The session's end may go on: the window only hides.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [&](QSessionManager&) { window.close(); });
    window.ListenForSecondStart();
    window.show();
    return app.exec();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "HulmServerStorage: %s\n", e.what());
    return 1;
  }
}
