/*
 * Fills in the collection server's run-time defaults and settles the customer mode from the
 * command line and the local machine's registry key. The constructor hands the base class the
 * place of the stored settings, takes the program's directory as the initial log path and then
 * settles the mode. Switches are written to the registry first and the value is read back
 * afterwards, so a switch takes effect in the same run.
 */
#include "collector/config_program_server.h"

#include <QCoreApplication>
#include <QDir>

#include <filesystem>

#include "app/general_helpers.h"
#include "platform/exceptions.h"
#include "platform/log.h"
#include "platform/notifier.h"
#include "platform/registry.h"
#include "storage/arc_common.h"

namespace mavArc {

TConfigProgramServer::TConfigProgramServer()
    : TmavAppRegistryStorage("Software\\MAV\\ArcProgram", "HulmServer", mav::AutoRunPolicy::Allowed),
      LogPath(ProgramDirectory()),
      SelectiveFrom(PLC::TimeShortToDateTime(0)),
      SelectiveTo(PLC::TimeShortToDateTime(0)),
      DebugMode(mav::FindSwitch("DEBUG")) {
  SettleKvrtMode();
}

QString TConfigProgramServer::ProgramDirectory() {
  QString dir;
  // applicationDirPath needs an application object; without one the path comes from the process's
  // own link. If that fails too, the result is just "/".
  if (QCoreApplication::instance()) {
    dir = QCoreApplication::applicationDirPath();
  } else {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) dir = QString::fromStdString(exe.parent_path().string());
  }
  if (!dir.endsWith('/')) dir += '/';
  return dir;
}

void TConfigProgramServer::SettleKvrtMode() {
  const bool plus = mav::FindSwitch("KVRT+");
  const bool minus = mav::FindSwitch("KVRT-");
  // With both switches given the value is written and then deleted, which leaves the mode off.
  if (plus || minus) {
    try {
      auto key = mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, KvrtKeyPath, true);
      // Thrown so that a missing key and a failed write end in the same message box; the reading
      // below still follows.
      if (!key) throw mav::Exception("no key");
      // A boolean as the settings base stores one.
      if (plus) key->WriteString("KVRT", "True");
      if (minus) key->DeleteValue("KVRT");
    } catch (const std::exception&) {
      mav::NotifyMessage box;
      box.text = KvrtErrorText;
      box.caption = mav::ApplicationTitle();
      box.kind = mav::MessageKind::Error;
      mav::ShowMessage(box);
    }
  }
  KVRTMode = false;
  try {
    if (const auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine, KvrtKeyPath)) {
      switch (key->GetDataType("KVRT")) {
        case mav::RegistryDataType::Integer: KVRTMode = key->ReadInteger("KVRT") != 0; break;
        case mav::RegistryDataType::String: {
          const auto text = QString::fromStdString(key->ReadString("KVRT"));
          // "true" in any case or a non-zero number turns the mode on; "0" and other text leave it
          // off.
          KVRTMode = text.compare("True", Qt::CaseInsensitive) == 0 || (text.toInt() != 0);
          break;
        }
        case mav::RegistryDataType::Binary: {
          const auto bytes = key->ReadBinary("KVRT");
          KVRTMode = !bytes.empty() && bytes[0] != 0;
          break;
        }
        default: break;
      }
    }
  } catch (const std::exception&) {
    // An unreadable value leaves the customer mode off, as an absent one does.
    mav::log::Caught("Чтение значения \"KVRT\" режима заказчика");
    KVRTMode = false;
  }
}

}  // namespace mavArc
