#pragma once
// The modal storage dialogs the storage object opens. Programs get the shared admin dialogs;
// a host without windows (tests, services) installs a service of its own through the export
// mavArcSetStorageDialogs.
#include <QString>

#include <cstdint>

class QWidget;

namespace mavArc {
class TmavArcIBStorage;
}

namespace mav::mavarc {

//! Where a dialog belongs: the owner window and the caption of the application context.
struct DialogPlace {
  QWidget* Parent = nullptr;
  QString Caption;
};

class StorageDialogService {
public:
  virtual ~StorageDialogService() = default;
  //! The new-storage dialog; the alias name of the storage made, "" when cancelled.
  virtual QString CreateNewStorage(const DialogPlace& place) = 0;
  //! The reference books of the storage, opened at a book (0 none, 1 parameters, ...).
  virtual void ViewBooks(const DialogPlace& place, mavArc::TmavArcIBStorage* storage, int book) = 0;
  //! Adds a database user as the administrator. Passwords never leave the call.
  virtual void AddNewUser(const DialogPlace& place, mavArc::TmavArcIBStorage* storage, const QString& adminUser,
                          const QString& adminPassword, const QString& userName, const QString& userPassword) = 0;
  //! The alias list; the chosen alias's name, "" when none.
  virtual QString ShowListAliases(const DialogPlace& place, mavArc::TmavArcIBStorage* storage, bool connect,
                                  bool goConnect, bool readOnly) = 0;
  //! The view groups; the chosen group's name, "" when cancelled.
  virtual QString ShowListGroups(const DialogPlace& place, mavArc::TmavArcIBStorage* storage, bool select,
                                 bool rememberPlacement, bool allPars, bool editAllowed) = 0;
};

//! The service in force (the admin dialogs unless another is installed).
StorageDialogService& StorageDialogs();
//! Installs a service (not owned; nullptr brings the admin dialogs back); the one before, null
//! for the admin dialogs.
StorageDialogService* SetStorageDialogs(StorageDialogService* service);

//! The export a host calls to install its service.
using SetStorageDialogsFn = StorageDialogService* (*)(StorageDialogService*);

}  // namespace mav::mavarc
