// wtelvar: the message kernel's daemon. "-install" and "-uninstall" write or remove its systemd
// unit; otherwise it runs until SIGTERM or SIGINT, after telling every attached partner.
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <string>

#include "app/general_helpers.h"
#include "app/program_usage.h"
#include "app/termination_signals.h"
#include "kernel/kernel_daemon.h"
#include "platform/command_line.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/single_instance.h"
#include "platform/systemd_unit.h"

namespace {

int InstallOrUninstall(bool install) {
  std::string error;
  if (install) {
    mav::ServiceUnit unit;
    unit.name = "wtelvar";
    unit.description = "WinTelvar message kernel";
    unit.command = {QCoreApplication::applicationFilePath().toStdString()};
    if (!mav::InstallServiceUnit(unit, &error)) {
      mav::KernelLog().Write(mav::log::Level::Error, "install failed: " + error);
      return 1;
    }
    std::printf("wtelvar: installed %s/%s\n", mav::SystemdUnitDir().c_str(), mav::SystemdUnitName("wtelvar").c_str());
    return 0;
  }
  if (!mav::UninstallServiceUnit("wtelvar", &error)) {
    mav::KernelLog().Write(mav::log::Level::Error, "uninstall failed: " + error);
    return 1;
  }
  std::printf("wtelvar: uninstalled\n");
  return 0;
}

}  // namespace

const mav::ProgramUsage kUsage{
    "wtelvar: the message kernel's daemon; runs until SIGTERM or SIGINT\n"
    "  -install     write its systemd unit\n"
    "  -uninstall   remove its systemd unit\n",
    [](const std::vector<std::string>& words, size_t& i) {
      return mav::WordIs(words[i], {"-install", "/install", "-uninstall", "/uninstall"});
    }};

int main(int argc, char** argv) {
  if (const int code = mav::CheckProgramArguments({argv, argv + argc}, kUsage); code >= 0) return code;
  mav::KeepFreedLargeBlocks();
  QCoreApplication app(argc, argv);
  mav::SetCommandLine(argc, argv);
  if (mav::FindSwitch("install")) return InstallOrUninstall(true);
  if (mav::FindSwitch("uninstall")) return InstallOrUninstall(false);

  mav::KernelSettings settings = mav::KernelSettings::Read();
  // One daemon per local socket, whoever runs it.
  const mav::SingleInstance lock = mav::SingleInstance::Acquire("Global\\WTelvar-" + settings.localSocket);
  if (!lock.Owned()) {
    // A lock that cannot be had at all is no sign of another copy.
    if (const std::string refusal = lock.Refusal(); !refusal.empty()) {
      mav::KernelLog().Write(mav::log::Level::Error, "не запускается: " + refusal);
      return 1;
    }
    mav::KernelLog().Write(mav::log::Level::Error, "another copy serves " + settings.localSocket);
    return 2;
  }

  mav::KernelDaemon daemon(settings);
  std::string error;
  if (!daemon.Listen(&error)) {
    mav::KernelLog().Write(mav::log::Level::Error, "cannot listen: " + error);
    return 1;
  }

  mav::WatchTerminationSignals(&app, [&] {
    daemon.Shutdown();
    QTimer::singleShot(100, &app, &QCoreApplication::quit);
  });

  std::printf("wtelvar: listening on %s", settings.localSocket.c_str());
  if (daemon.Port()) std::printf(" tcp %s:%u", settings.listenAddress.toString().toStdString().c_str(), unsigned(daemon.Port()));
  if (daemon.PeerPort()) std::printf(" peers %s:%u", settings.peerAddress.toString().toStdString().c_str(), unsigned(daemon.PeerPort()));
  std::printf("\n");
  std::fflush(stdout);
  return app.exec();
}
