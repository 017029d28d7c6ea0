/*
 * Routes the storage object's modal dialogs to whichever service is in force. A null installed
 * pointer stands for the built-in admin dialogs, so StorageDialogs has something to answer with
 * even if no host ever installed a service. SetStorageDialogs and its export swap that pointer
 * atomically.
 */
#include "storage_dialogs.h"

#include <atomic>

#include "admin/user_dialogs.h"
#include "catalogue/aliases.h"
#include "automation/class_registry.h"

namespace mav::mavarc {
namespace {

// The shared admin dialogs. They find their owner window themselves.
class AdminDialogs final : public StorageDialogService {
public:
  // The place is ignored here, as in the other overrides of this class; an installed service
  // receives it and may use it.
  QString CreateNewStorage(const DialogPlace&) override {
    std::string alias;
    mavArc::User_CreateNewStorage(alias);
    return QString::fromStdString(alias);
  }
  void ViewBooks(const DialogPlace&, mavArc::TmavArcIBStorage* storage, int book) override {
    // A number of no book opens the first bar, as the window does for vbNone.
    mavArc::User_ViewBooksStorage(static_cast<mavArc::TmavArcEnumViewBooks>(book), storage);
  }
  void AddNewUser(const DialogPlace&, mavArc::TmavArcIBStorage* storage, const QString& adminUser,
                  const QString& adminPassword, const QString& userName, const QString& userPassword) override {
    mavArc::User_AddNewUser(storage, adminUser.toStdString(), adminPassword.toStdString(), userName.toStdString(),
                            userPassword.toStdString());
  }
  QString ShowListAliases(const DialogPlace&, mavArc::TmavArcIBStorage* storage, bool connect, bool goConnect,
                          bool readOnly) override {
    // The admin dialog answers null when no alias was chosen, so the pointer is tested before its
    // name is read.
    mavArc::TmavArcAlias* alias = mavArc::User_ShowListAliases(connect, goConnect, readOnly, storage);
    return alias ? QString::fromStdString(alias->getName()) : QString();
  }
  QString ShowListGroups(const DialogPlace&, mavArc::TmavArcIBStorage* storage, bool select, bool rememberPlacement,
                         bool allPars, bool editAllowed) override {
    // Filled by the dialog through the reference; it stays empty if the dialog writes nothing.
    std::string name;
    mavArc::User_ShowListGroups(storage, name, select, rememberPlacement, allPars, editAllowed);
    return QString::fromStdString(name);
  }
};

AdminDialogs gAdmin;
std::atomic<StorageDialogService*> gInstalled{nullptr};

}  // namespace

// Looks the service up on each call, so a change applies from the next dialog on. The reference is
// to an object not owned here: a host must keep its service alive while a dialog may still be
// running in it.
StorageDialogService& StorageDialogs() {
  StorageDialogService* installed = gInstalled.load();
  return installed ? *installed : gAdmin;
}

// Returns the previous pointer so that a host can restore it later. The first installation returns
// null, and passing that null back selects gAdmin again.
StorageDialogService* SetStorageDialogs(StorageDialogService* service) { return gInstalled.exchange(service); }

}  // namespace mav::mavarc

MAV_COM_EXPORT mav::mavarc::StorageDialogService* mavArcSetStorageDialogs(mav::mavarc::StorageDialogService* service) {
  return mav::mavarc::SetStorageDialogs(service);
}
