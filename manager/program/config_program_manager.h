#pragma once
// The storage manager program's settings: stored under the current user's
// "Software\MAV\ArcProgram\HulmManager", with the start at logon that replays a replicated storage.
#include <QString>

#include "app/app_registry_storage.h"

namespace mavArc {

class TConfigProgramManager : public mav::TmavAppRegistryStorage {
  Q_OBJECT
  Q_PROPERTY(bool StartAsService MEMBER StartAsService)

public:
  TConfigProgramManager();

  //! Saves the settings and the start entry, and writes or removes the desktop's autostart entry
  //! beside it.
  void Write() override;

  //! Start at logon with "-sync <dir>" for a replicated storage, or no start at logon.
  void SetSyncStart(bool On, const QString& Directory);

  //! The desktop autostart entry ($XDG_CONFIG_HOME/autostart/HulmManager.desktop).
  static QString AutostartEntryPath();
  //! The program the start entries start.
  static QString ProgramPath();

  //! A plain start starts the service instead of the window program.
  bool StartAsService = false;
  //! The program runs as the service (not stored).
  bool ServiceMode = false;
  //! The storage directory of the start at logon (not stored; empty when arguments are set by hand).
  QString SyncDirectory;
};

//! The settings of the running program.
TConfigProgramManager& ConfigProgramManager();

}  // namespace mavArc
