#pragma once
// The collection server's small main window "Сбор архивов": the reading actions, the two status
// panels, the blinking error button, the tray icon and its menu. It follows the shell.
#include <QMainWindow>
#include <QTimer>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QSystemTrayIcon;
class QToolButton;

namespace mav {
class MessageListener;
class TmavHTMLHelp;
}

namespace mavArc {

class TmavArcCollectorShell;
class TfrmReadViewState;
class TfrmFilesArc;
class TmavArcIBStorage;

class TfrmMain : public QMainWindow {
  Q_OBJECT

public:
  explicit TfrmMain(TmavArcCollectorShell& shell, QWidget* parent = nullptr);
  ~TfrmMain() override;

  //! Brings the window up (a second copy's start, the tray's double click).
  void ShowMainForm();
  //! Hears the message a second copy sends and brings the window up; false when the message
  //! bus cannot be served.
  bool ListenForSecondStart();
  //! Whether the window is hidden to the tray (or, without a tray, just hidden).
  bool IsHiddenToTray() const { return isHidden(); }

  QAction* aStartRead;
  QAction* aStopRead;
  QAction* aRestartRead;
  QAction* aNoWaitRead;
  QAction* aReadState;
  QAction* aProgramConfig;
  QAction* aFileArc;
  QAction* aShowMainForm;
  QAction* aHelp;
  QAction* aAbout;
  QAction* aExit;
  //! The error button, shown while the indicator is on.
  QToolButton* btnError;
  QAction* btnErrorAction;
  //! The two status panels.
  QLabel* StatusRead;
  QLabel* StatusStorage;
  //! The error button's blink, 500 ms.
  QTimer tAlarm;

  //! The read-state window, made with the main window and kept for the run.
  std::unique_ptr<TfrmReadViewState> StateWindow;
  //! The settings dialog's reference books of the storage.
  std::function<void(TmavArcIBStorage&)> ViewBooksStorage;
  //! Asked for the file-archive window (only while the storage is connected); by default it
  //! makes FilesArcWindow at its first use and shows it.
  std::function<void()> ShowFileArchives;
  std::unique_ptr<TfrmFilesArc> FilesArcWindow;

protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  void Refresh();
  void OnErrorIndicator(bool on);
  void HideToTray();

  TmavArcCollectorShell& shell_;
  QSystemTrayIcon* trayIcon_ = nullptr;
  std::unique_ptr<mav::TmavHTMLHelp> help_;
  std::unique_ptr<mav::MessageListener> secondStart_;
  bool exitRequested_ = false;
  bool hiddenOnce_ = false;
  bool blink_ = false;
};

}  // namespace mavArc
