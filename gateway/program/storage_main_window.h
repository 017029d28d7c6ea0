#pragma once
// The window of HulmServerStorage: the clients with their histories and the common messages in
// dock panels, the tray icon, the settings and the settings dialog.
#include <QAbstractTableModel>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>

#include <functional>
#include <memory>

#include "app/app_registry_storage.h"

class QAction;
class QCheckBox;
class QDockWidget;
class QPushButton;
class QSystemTrayIcon;
class QTableView;

namespace mav {
class MessageListener;
class TmavHTMLHelp;
}  // namespace mav

namespace mavArc {
class TmavArcWriteSystemStg;
class TmavArcWriteClientStg;
class TmavArcReadHistoryStateBase;
}  // namespace mavArc

namespace mavArc::srvstg {

inline constexpr char kTitle[] = "Сервер хранилища";
inline constexpr char kMutex[] = "{4EFE471F-9DA5-49B8-A5B3-6DCAC48A669E}";
inline constexpr char kShowMessage[] = "{FAB759DD-F601-4F09-AA6C-EC48C4C2B847}";

//! The program's settings under "Software\MAV\ArcProgram\HulmServerStorage".
class TConfigProgramServerStorage : public mav::TmavAppRegistryStorage {
  Q_OBJECT
  Q_PROPERTY(bool HideMainWindow MEMBER HideMainWindow)

public:
  TConfigProgramServerStorage();
  bool HideMainWindow = false;
};

//! The clients: number, computer, alias.
class TmavArcWriteViewServer : public QAbstractTableModel {
public:
  explicit TmavArcWriteViewServer(TmavArcWriteSystemStg& service, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void Refresh();
  TmavArcWriteClientStg* ClientAt(int row) const;

private:
  TmavArcWriteSystemStg& service_;
};

//! The entries of a history: state, text, time; none without a history.
class TmavArcWriteViewHistory : public QAbstractTableModel {
public:
  explicit TmavArcWriteViewHistory(QObject* parent = nullptr);
  void SetHistory(TmavArcReadHistoryStateBase* history);
  TmavArcReadHistoryStateBase* History() const { return history_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void Refresh();

private:
  TmavArcReadHistoryStateBase* history_ = nullptr;
};

//! The settings dialog "Настройки".
class TfrmPublicConfig : public QDialog {
public:
  TfrmPublicConfig(TConfigProgramServerStorage& config, QWidget* parent = nullptr);
  //! Stores both values, writes the settings and closes with OK.
  void OkClicked();

  QCheckBox* cbAutoRun;
  QCheckBox* cbHideMainWindow;
  QPushButton* btnOk;
  QPushButton* btnCancel;

private:
  TConfigProgramServerStorage& config_;
};

class TfrmMain : public QMainWindow {
public:
  //! Creates the service, reads the settings and starts the service.
  TfrmMain();
  ~TfrmMain() override;

  //! Listens for the second start's message.
  bool ListenForSecondStart();
  //! Back from the tray.
  void Restore();
  //! Hides the program (to the tray when there is one).
  void HideToTray();

  TmavArcWriteSystemStg& Service() { return *service_; }
  TConfigProgramServerStorage& Config() { return *config_; }
  TmavArcWriteViewServer& ServerView() { return *serverView_; }
  TmavArcWriteViewHistory& ClientView() { return *clientView_; }
  TmavArcWriteViewHistory& MessagesView() { return *messagesView_; }
  //! The times the window hid itself at its first activation.
  int StartHides() const { return startHides_; }
  //! Shows the settings dialog (replaceable for tests).
  std::function<void()> ShowConfig;

  QAction* aExit;
  QAction* aProgramConfig;
  QAction* aHelp;
  QAction* aAbout;
  QDockWidget* dpState;
  QDockWidget* dpMessages;
  QTableView* gServer;
  QTableView* gClient;
  //! Caption over gClient: whose messages it shows.
  QLabel* lClientCaption;
  QTableView* gMessages;
  QSystemTrayIcon* TrayIcon = nullptr;

protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* e) override;

private:
  void FocusedClientChanged();

  std::unique_ptr<TmavArcWriteSystemStg> service_;
  std::unique_ptr<TConfigProgramServerStorage> config_;
  TmavArcWriteViewServer* serverView_;
  TmavArcWriteViewHistory* clientView_;
  TmavArcWriteViewHistory* messagesView_;
  mav::TmavHTMLHelp* help_;
  std::unique_ptr<mav::MessageListener> secondStart_;
  bool exit_ = false;
  bool hiddenAtStart_ = false;
  int startHides_ = 0;
};

}  // namespace mavArc::srvstg
