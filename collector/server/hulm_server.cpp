// HulmServer: the archive collection server. One copy per user session: a second start raises the
// first copy's window and ends. "DAEMON" runs it without windows under the event loop, "INSTALL"
// and "UNINSTALL" write or remove its systemd unit. SIGTERM and SIGINT stop reading, then end it.
#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <string>

#include "admin/dialog_frame.h"
#include "admin/user_dialogs.h"
#include "app/general_helpers.h"
#include "app/program_usage.h"
#include "app/termination_signals.h"
#include "collector/server/collector_shell.h"
#include "collector/server/main_window.h"
#include "db/database.h"
#include "platform/command_line.h"
#include "platform/heap.h"
#include "platform/local_message_bus.h"
#include "platform/notifier.h"
#include "platform/runtime_dir.h"
#include "platform/single_instance.h"
#include "platform/systemd_unit.h"
#include "platform/window_messages.h"
#include "widgets/qt_translations.h"

namespace {

using namespace mavArc;

constexpr char kServiceName[] = "HulmServer";

// Why this start does not run: its start lock cannot be had for a reason other than another copy.
std::string StartRefusedText(const std::string& refusal) { return "сервер сбора не запускается: " + refusal; }

int InstallOrUninstall(bool install) {
  std::string error;
  if (install) {
    mav::ServiceUnit unit;
    unit.name = kServiceName;
    unit.description = "Archive collection server";
    unit.command = {QCoreApplication::applicationFilePath().toStdString(), "DAEMON"};
    unit.after = {"wtelvar"};
    if (!mav::InstallServiceUnit(unit, &error)) {
      std::fprintf(stderr, "HulmServer: install failed: %s\n", error.c_str());
      return 1;
    }
    std::printf("HulmServer: installed %s/%s\n", mav::SystemdUnitDir().c_str(), mav::SystemdUnitName(kServiceName).c_str());
    return 0;
  }
  if (!mav::UninstallServiceUnit(kServiceName, &error)) {
    std::fprintf(stderr, "HulmServer: uninstall failed: %s\n", error.c_str());
    return 1;
  }
  std::printf("HulmServer: uninstalled\n");
  return 0;
}

int RunDaemon(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  mav::LogNotifier notifier;
  mav::ScopedNotifier scopedNotifier(notifier);
  mav::SetApplicationTitle(mavArcHulmServerTitle);
  // Watched from the start: an end asked for while the objects are made still ends the program.
  TmavArcCollectorShell* running = nullptr;
  bool ending = false;
  mav::WatchTerminationSignals(&app, [&] {
    ending = true;
    if (running) running->Shutdown();
    QCoreApplication::exit(0);
  });
  // Without the machine's settings it has no storage to write to.
  if (const std::string hint = mav::MachineSettingsRefusal(); !hint.empty()) {
    std::fprintf(stderr, "HulmServer: %s\n", hint.c_str());
    return 1;
  }
  const auto lock = mav::OneStart(mavArcHulmServerMutex);
  if (!lock.Owned()) {
    if (const std::string refusal = lock.Refusal(); !refusal.empty()) {
      std::fprintf(stderr, "HulmServer: %s\n", StartRefusedText(refusal).c_str());
      return 1;
    }
    std::fprintf(stderr, "HulmServer: another copy runs\n");
    return 0;
  }
  TmavArcCollectorShell shell(true);
  running = &shell;
  QObject::connect(&shell, &TmavArcCollectorShell::StateChanged, &app, [&] {
    std::printf("HulmServer: %s | %s\n", shell.ReadStatusText().toStdString().c_str(),
                shell.StorageStatusText().toStdString().c_str());
    std::fflush(stdout);
  });
  QTimer::singleShot(0, &app, [&] { shell.Startup(); });
  const int code = ending ? 0 : app.exec();
  shell.Shutdown();
  return code;
}

int RunWindow(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  mav::LoadQtTranslations();
  mavArc::TmavQtNotifier notifier;
  mav::LogNotifier quietNotifier;
  mav::ScopedNotifier scopedNotifier(notifier);
  mav::SetApplicationTitle(mavArcHulmServerTitle);
  QApplication::setApplicationDisplayName(QString::fromUtf8(mavArcHulmServerTitle));

  // The end (a signal, the session's end) is watched before anything can show a box: it stops
  // reading, leaves any box open and sends the boxes after it to the log.
  TmavArcCollectorShell* running = nullptr;
  bool ending = false;
  const auto end = [&] {
    if (ending) return;
    ending = true;
    mav::SetNotifier(&quietNotifier);
    if (running) running->Shutdown();
    // Leaves every event loop at once (an open box's too); quit() would first ask the windows,
    // which only hide.
    QCoreApplication::exit(0);
  };
  mav::WatchTerminationSignals(&app, end);
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [&](QSessionManager&) { end(); });

  // Without the machine's settings it has no storage to write to: the hint is its window's word.
  if (const std::string hint = mav::MachineSettingsRefusal(); !hint.empty()) {
    // Said on standard error first: the box stays until it is closed.
    std::fprintf(stderr, "HulmServer: %s\n", hint.c_str());
    std::fflush(stderr);
    mav::ShowMessage(hint, mavArcHulmServerTitle, mav::MessageKind::Error);
    return 1;
  }
  const uint32_t showMessage = mav::RegisterWindowMessage(mavArcHulmServerShowMessage);
  if (mav::CheckStartTwoCopy(mavArcHulmServerMutex)) {
    mav::SendMessageAllWindows(showMessage, 2, 0);
    return 0;
  }
  const auto lock = mav::OneStart(mavArcHulmServerMutex);
  if (!lock.Owned()) {
    if (const std::string refusal = lock.Refusal(); !refusal.empty()) {
      // Said on standard error first: the box stays until it is closed.
      std::fprintf(stderr, "HulmServer: %s\n", StartRefusedText(refusal).c_str());
      std::fflush(stderr);
      mav::ShowMessage(StartRefusedText(refusal), mavArcHulmServerTitle, mav::MessageKind::Error);
      return 1;
    }
    mav::SendMessageAllWindows(showMessage, 2, 0);
    return 0;
  }

  TmavArcCollectorShell shell(false);
  running = &shell;
  if (ending) {
    shell.Shutdown();
    return 0;
  }
  TfrmMain window(shell);
  shell.ShowAliasList = [&] {
    if (!ending) mavArc::User_ShowListAliases(true, true, false, &shell.Storage());
  };
  window.ListenForSecondStart();
  window.show();
  shell.Startup();
  const int code = ending ? 0 : app.exec();
  shell.Shutdown();
  return code;
}

}  // namespace

const mav::ProgramUsage kUsage{
    "HulmServer: the archive collection server; without a switch the window program\n"
    "  DAEMON       run without windows (the service)\n"
    "  INSTALL      write the service's systemd unit\n"
    "  UNINSTALL    remove it\n"
    "  -DEBUG       debug mode\n"
    "  -KVRT+, -KVRT-  the customer mode on or off\n"
    "(each word bare or after \"-\" or \"/\", in any letter case)\n",
    [](const std::vector<std::string>& words, size_t& i) {
      std::string word = words[i];
      if (!word.empty() && (word[0] == '-' || word[0] == '/')) word = word.substr(1);
      return mav::WordIs(word, {"DAEMON", "INSTALL", "UNINSTALL", "DEBUG", "KVRT+", "KVRT-"});
    }};

int main(int argc, char** argv) {
  if (const int code = mav::CheckProgramArguments({argv, argv + argc}, kUsage); code >= 0) return code;
  mav::EnsureXdgRuntimeDir();
  mav::KeepFreedLargeBlocks();
  mav::SetCommandLine(argc, argv);
  // The service words come bare (as the unit passes them) or as switches.
  const auto given = [argc, argv](const char* word) {
    for (int i = 1; i < argc; ++i)
      if (QString::fromLocal8Bit(argv[i]).compare(QLatin1String(word), Qt::CaseInsensitive) == 0) return true;
    return mav::FindSwitch(word);
  };
  if (given("INSTALL") || given("UNINSTALL")) {
    QCoreApplication app(argc, argv);
    return InstallOrUninstall(given("INSTALL"));
  }
  try {
    if (given("DAEMON")) return RunDaemon(argc, argv);
    return RunWindow(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "HulmServer: %s\n", e.what());
    return 1;
  }
}
