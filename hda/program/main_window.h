#pragma once
// The status window of the HDA server: the storage served and its connection state, the
// registration, item-name and service switches, the tray icon and the exit.
#include <QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QTimer;
class QAction;

namespace nsHdaGate {

class tHdaGate;

inline constexpr char kNoLibraryText[] = "Для работы необходима библиотека mavArcModel.dll версии старше 6.0.3.195";

class TfrMain : public QDialog {
  Q_OBJECT
public:
  explicit TfrMain(tHdaGate& Gate, QWidget* Parent = nullptr);
  ~TfrMain() override;

  //! The storage chosen in the alias list; empty when none was chosen. Raises on failure.
  std::function<QString()> ChooseStorage;
  //! Ends the program (not in the service mode).
  std::function<void()> OnExit;

  QLabel* Label1;
  QLineEdit* edtName;
  QPushButton* Button1;
  QLabel* Label2;
  QLabel* Label3;
  QCheckBox* chxRegistered;
  QCheckBox* chxName;
  QCheckBox* chxIsServiceInstalled;
  QPushButton* Button2;
  QTimer* Timer1;
  QMenu* PopupMenu1;
  QAction* mnExit;
  //! Null where the desktop has no tray.
  QSystemTrayIcon* Tray = nullptr;

  void Timer1Timer();
  void Button1Click();
  void chxNameClick();
  void chxRegisteredClick();
  void chxIsServiceInstalledClick();
  //! Asks, then ends the program or stops the service.
  void aExitExecute();
  //! Brings the window up.
  void ShowWindow();
  //! The session asks whether it may end: the tray icon goes, the next tick brings it back.
  void QueryEndSession();
  bool TrayShown() const { return trayShown_; }

protected:
  void closeEvent(QCloseEvent* Event) override;

private:
  tHdaGate& gate_;
  bool trayShown_ = false;
  bool loading_ = true;
};

}  // namespace nsHdaGate
