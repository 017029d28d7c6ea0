#include "viewer/program/viewer_program.h"

#include <QMainWindow>
#include <QPointer>

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

#include "admin/dialog_frame.h"
#include "app/general_helpers.h"
#include "app/program_usage.h"
#include "app/termination_signals.h"
#include "platform/local_message_bus.h"
#include "platform/notifier.h"
#include "platform/runtime_dir.h"
#include "platform/window_messages.h"
#include "viewer/program/main_window.h"
#include "viewer/viewer_settings.h"
#include "widgets/qt_translations.h"

namespace mavArc {

int64_t HandleViewerMessage(TfrmMain& Main, uint32_t WParam) {
  if (WParam != kViewerShowParam) return 0;
  if (Main.isMinimized()) Main.showNormal();
  mav::AppicationBringToFront();
  return 1;
}

namespace {

// Exceptions that leave an event handler end in the application's message box.
class ViewerApplication : public QApplication {
public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      QMessageBox::critical(activeWindow(), QString::fromUtf8(mav::ApplicationTitle().c_str()), QString::fromUtf8(e.what()));
    }
    return false;
  }
};

}  // namespace

int RunViewerProgram(int argc, char** argv) {
  static const mav::ProgramUsage usage{
      "HulmView: the archive viewer (window program)\n"
      "  -SHOW   bring the running copy to the front instead of starting another\n",
      [](const std::vector<std::string>& words, size_t& i) { return mav::WordIs(words[i], {"-SHOW", "/SHOW"}); }};
  if (const int code = mav::CheckProgramArguments({argv, argv + argc}, usage); code >= 0) return code;
  mav::EnsureXdgRuntimeDir();
  ViewerApplication app(argc, argv);
  QApplication::setWindowIcon(ViewerIcon());
  mav::LoadQtTranslations();
  TConfigProgramView config;
  const std::optional<QString> damaged = ReadViewerSettings(config);
  const uint32_t message = mav::RegisterWindowMessage(kViewerMessageName);
  if (mav::FindSwitch("SHOW") && mav::CheckStartTwoCopy(kViewerMutexName)) {
    mav::PostMessageAllWindows(message, kViewerShowParam, 0);
    return 0;
  }
  // Without "SHOW" a second copy starts as well.
  mav::SingleInstance lock = mav::OneStart(kViewerMutexName);
  mav::SetApplicationTitle(kViewerTitle);
  // No display name: the window manager would add it to titles that already carry it.
  static TmavQtNotifier notifier;
  mav::SetNotifier(&notifier);
  // A lock that cannot be had at all (the user's place of locks and sockets is at fault) is told
  // with how to mend it: "SHOW" would find no copy, and no other start would find this one.
  if (const std::string refusal = lock.Refusal(); !refusal.empty()) {
    const std::string text = std::string(kViewerTitle) + " не запускается: " + refusal;
    // Said on standard error first: the box stays until it is closed.
    std::fprintf(stderr, "HulmView: %s\n", text.c_str());
    std::fflush(stderr);
    mav::ShowMessage(text, mav::ApplicationTitle(), mav::MessageKind::Error);
    return 1;
  }
  if (damaged) mav::ShowMessage(damaged->toStdString(), mav::ApplicationTitle(), mav::MessageKind::Warning);
  // SIGTERM and SIGINT end it as its "Exit" does: the frame closes and saves its layout.
  QPointer<QMainWindow> frame;
  bool ending = false;
  mav::WatchTerminationSignals(&app, [&] {
    ending = true;
    if (frame) frame->close();
    QCoreApplication::quit();
  });
  try {
    TfrmMain main(config);
    frame = &main;
    if (ending) return 0;
    mav::SetBringToFrontHook([&main] { main.BringToFront(); });
    mav::MessageListener listener(message, [&main](const mav::LocalMessage& m) {
      return HandleViewerMessage(main, m.wParam);
    });
    main.show();
    const int code = app.exec();
    mav::SetBringToFrontHook({});
    return code;
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, QString::fromUtf8(kViewerTitle), QString::fromUtf8(e.what()));
    return 1;
  }
}

}  // namespace mavArc
