#pragma once
// The storage manager's main window "Менеджер хранилища": the storages written into with their
// writers, the tray icon and the operator's actions on storages.
#include <QAbstractTableModel>
#include <QMainWindow>

#include <functional>
#include <map>
#include <string>

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTableView;
class QTimer;

namespace mav {
class TmavHTMLHelp;
}

namespace mavArc {

class TmavArcAlias;
class TmavArcIBStorage;
class TmavArcManagerCore;
class TmavArcWriteStorage;
class TmavArcListWriteStorage;

//! The dialogs behind the actions; each may be replaced (tests answer them). An empty entry
//! makes its action do nothing.
struct TmavArcManagerDialogs {
  std::function<TmavArcAlias*(bool ConnectMode, bool GoConnect, bool ReadOnly, TmavArcIBStorage* Storage)>
      ShowListAliases;
  //! The storage settings dialog; 1 for OK.
  std::function<int(TmavArcIBStorage* Storage)> ShowConfigStorage;
  std::function<void(int Page, TmavArcIBStorage* Storage)> ViewBooksStorage;
  std::function<int(TmavArcIBStorage* Storage)> ShowInormationStorage;
  std::function<void(TmavArcIBStorage* Storage, const std::string& AdminUser, const std::string& AdminPassword,
                     const std::string& UserName, const std::string& UserPassword)>
      AddNewUser;
  std::function<int(std::string& AliasName)> CreateNewStorage;
  std::function<void(TmavArcIBStorage* Storage)> ExportData;
  std::function<void(TmavArcIBStorage* Storage)> ClearDataStorage;
  std::function<void(TmavArcIBStorage* Storage)> SweepDataStorage;
  std::function<int()> DropStorage;
  //! The conversion of an old storage.
  std::function<void()> ConvertStorage;
  //! The save dialog of the script: the chosen file, "" when cancelled.
  std::function<QString(QWidget* Parent, const QString& Proposed)> SaveScriptFile;
  std::function<void(QWidget* Parent)> ShowAbout;
};

//! The dialogs in force: the shared storage dialogs that are there, until replaced.
TmavArcManagerDialogs& ManagerDialogs();

//! The storages: "Имя", "Расположение", "Очистка".
class TmavArcWriteStorageDataSource : public QAbstractTableModel {
public:
  explicit TmavArcWriteStorageDataSource(TmavArcListWriteStorage& List, QObject* Parent = nullptr);
  int rowCount(const QModelIndex& Parent = {}) const override;
  int columnCount(const QModelIndex& Parent = {}) const override;
  QVariant data(const QModelIndex& Index, int Role) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;
  //! The text of a cell by its column tag (1 name, 2 location, 3 clearing); name and clearing
  //! are empty without a connection.
  static QString CellText(TmavArcWriteStorage* Storage, int Tag);
  //! Added to the name of a storage whose connection is lost.
  static QString LostMark();
  //! Reads the list again.
  void DataChanged();
  //! Drops what is kept of a storage that leaves the list.
  void Forget(TmavArcWriteStorage* Storage);

private:
  TmavArcListWriteStorage& List;
  //! The name and clearing last read over a connection: a storage that lost it goes on showing them.
  struct Known {
    QString Name;
    QString Clear;
  };
  mutable std::map<TmavArcWriteStorage*, Known> Kept;
};

//! The writers of one storage: "Текущие клиенты".
class TmavArcWriteClientDataSource : public QAbstractTableModel {
public:
  explicit TmavArcWriteClientDataSource(QObject* Parent = nullptr) : QAbstractTableModel(Parent) {}
  int rowCount(const QModelIndex& Parent = {}) const override;
  int columnCount(const QModelIndex& Parent = {}) const override;
  QVariant data(const QModelIndex& Index, int Role) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;
  //! Shows the writers of a storage (none for null).
  void SetStorage(TmavArcWriteStorage* Storage);
  TmavArcWriteStorage* Storage() const { return storage_; }

private:
  TmavArcWriteStorage* storage_ = nullptr;
};

class TfrmMain : public QMainWindow {
  Q_OBJECT

public:
  //! The window over the manager core; ServiceMode: exit stops the service.
  TfrmMain(TmavArcManagerCore& Core, bool ServiceMode, QWidget* Parent = nullptr);
  ~TfrmMain() override;

  //! The actions of the menu, the tool bar and the tray menu.
  QAction* aConnectStorage;
  QAction* aDisconnectStorage;
  QAction* aConfigStorage;
  QAction* aBooksStorage;
  QAction* aInformationStorage;
  QAction* aAddNewUser;
  QAction* aNewStorage;
  QAction* aCreateSQLScriptPrototype;
  QAction* aExportData;
  QAction* aClearStorage;
  QAction* aSweepData;
  QAction* aDeleteStorage;
  QAction* aConvertStorage;
  QAction* aHelp;
  QAction* aAbout;
  QAction* aExit;

  //! The storages over the writers of the focused one, and the storages' count below them.
  QTableView* vListStorages;
  QTableView* vListClients;
  QLabel* lCountStorages;
  TmavArcWriteStorageDataSource* StorageDataSource;
  TmavArcWriteClientDataSource* ClientDataSource;
  //! Null where the desktop has no tray.
  QSystemTrayIcon* TrayIcon = nullptr;
  QMenu* pmTray;
  QAction* miShowMainForm;
  //! One tick hides the window to the tray.
  QTimer* Timer1;
  mav::TmavHTMLHelp* HTMLHelp;

  //! The focused storage and the one the operator connected.
  TmavArcWriteStorage* getSelectedStorage() const { return SelectedStorage; }
  void setSelectedStorage(TmavArcWriteStorage* Value);
  TmavArcWriteStorage* getConnectedStorage() const { return ConnectedStorage; }
  void setConnectedStorage(TmavArcWriteStorage* Value);

  //! Shows the window: to the front when shown, else out of the tray.
  void ShowMainForm();
  //! Hides the window to the tray.
  void HideToTray();
  //! Reads the storages and writers again, keeping the selection.
  void RefreshViews();
  //! Widens the name and location columns to what they hold, and the window to show them.
  void FitStorageColumns();
  //! Told when aExit ends the program.
  std::function<void()> OnExit;

  //! What the actions do.
  void aConnectStorageExecute();
  void aDisconnectStorageExecute();
  void aConfigStorageExecute();
  void aBooksStorageExecute();
  void aInformationStorageExecute();
  void aAddNewUserExecute();
  void aNewStorageExecute();
  void aCreateSQLScriptPrototypeExecute();
  void aExportDataExecute();
  void aClearStorageExecute();
  void aSweepDataExecute();
  void aDeleteStorageExecute();
  void aConvertStorageExecute();
  void aHelpExecute();
  void aAboutExecute();
  void aExitExecute();

protected:
  void closeEvent(QCloseEvent* Event) override;

private:
  QAction* MakeAction(const QString& Caption, const QString& Hint, bool Enabled, void (TfrmMain::*Handler)());
  void StorageRemoving(TmavArcWriteStorage* Storage);
  void FocusedRecordChanged();
  //! Runs an action; an error it raises is shown.
  void Guarded(const std::function<void()>& Run);

  TmavArcManagerCore& Core;
  bool ServiceMode;
  TmavArcWriteStorage* SelectedStorage = nullptr;
  TmavArcWriteStorage* ConnectedStorage = nullptr;
  bool IsExit = false;
};

}  // namespace mavArc
