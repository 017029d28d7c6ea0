#pragma once
// The collection server's objects for the whole run and what the main window does with them: the
// read context (settings, general history), the storage, the four read families, the shell's own
// session, start and stop of reading, the start-up countdown, the clock watch and the error
// indicator. Views (the main window, or nothing in daemon mode) follow it through its signals.
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace mav {
class TMAVSessClient;
}

namespace mavArc {

class TmavArcIBStorage;
class TmavArcReadContext;
class TmavArcReadSystem;
class TConfigProgramServer;

//! The single-copy lock name of the program.
inline constexpr char mavArcHulmServerMutex[] = "{A21D28AA-3AD4-4365-AB04-A9C2F953F6B7}";
//! The registered message a second copy sends (parameter 2) to raise the first.
inline constexpr char mavArcHulmServerShowMessage[] = "{F1EC277D-E9A4-423E-96DA-1C26EEA12FD0}";
//! The application title and the main window's caption.
inline constexpr char mavArcHulmServerTitle[] = "Сбор архивов";
//! Appended to the caption in the customer mode.
inline constexpr char mavArcHulmServerKvrtSuffix[] = " (Спец. для КВРТ)";

class TmavArcCollectorShell : public QObject {
  Q_OBJECT

public:
  //! Families in the order they are made, started and stopped.
  enum Family { fStd = 0, fExt = 1, fExt2 = 2, fStg = 3 };
  //! Opens at start-up when retried, and the pause between two.
  static constexpr int StartupOpenAttempts = 14;
  static constexpr int StartupOpenPauseMs = 10000;

  //! Makes the read context, the four families, the shell's session and the storage, and reads
  //! the settings. daemon: no boxes of its own beyond the notifier, no alias list.
  explicit TmavArcCollectorShell(bool daemon, QObject* parent = nullptr);
  //! Stops the clock watch, closes the storage and frees everything in the reverse order.
  ~TmavArcCollectorShell() override;

  //! Opens the storage by AliasName (retried from a timer under AutoRun and AutoStartRead),
  //! shows its state, arms the countdown and the clock watch; StartupFinished follows.
  void Startup();

  //! Starts reading: the storage's writing under the writer GUID and every family.
  void StartRead();
  //! Stops every family and the storage's writing.
  void StopRead();
  //! Stop, then start.
  void RestartRead();
  //! Every family reads now, without waiting for its periods.
  void NoWaitRead();
  //! Reloads the read configuration with the books reloading automatically meanwhile.
  void ReloadReadConfig();
  //! Clears the error marks of every family.
  void ClearErrorMarks();
  //! The error indicator on or off.
  void SetErrorIndicator(bool on);
  //! Runs the stop of reading when it runs; the program's end (signal, session end, exit).
  void Shutdown();

  //! One tick of the start-up countdown (the timer's, or a test's).
  void CountdownTick();
  //! One pass of the clock watch (the alarm's, or a test's).
  void OnClockWatch();

  //! The shell's view of whether reading runs.
  bool IsReading() const { return reading_; }
  //! The pause between two start-up opens (tests shorten it).
  int StartupPauseMs = StartupOpenPauseMs;
  //! Opens tried by the start-up retries.
  int StartupAttempts() const { return startupAttempts_; }
  //! When reading stopped with the storage's connection (0 when it did not, or it runs again).
  double ReadLostAt() const { return readLostAt_; }
  //! Whether the countdown runs.
  bool IsCountingDown() const { return countdown_ != nullptr; }
  bool IsErrorIndicatorOn() const { return errorIndicator_; }
  //! Times a clock change was handed to the families.
  int ClockChangesHandled() const { return clockChanges_; }

  //! Texts of the two status panels and the state window's caption.
  QString ReadStatusText() const { return readStatus_; }
  QString StorageStatusText() const { return storageStatus_; }
  QString StateCaption() const { return stateCaption_; }
  //! The main window's caption (with the customer-mode suffix).
  QString Caption() const;

  //! Enabling of the reading actions.
  bool StartEnabled() const { return startEnabled_; }
  bool StopEnabled() const { return stopEnabled_; }
  bool RestartEnabled() const { return stopEnabled_; }
  bool NoWaitEnabled() const { return stopEnabled_; }

  TmavArcReadContext& Context() { return *context_; }
  TConfigProgramServer& Config();
  TmavArcIBStorage& Storage() { return *storage_; }
  TmavArcReadSystem* System(Family family) const { return systems_[family].get(); }
  //! Whether the family's read-configuration book holds items (its panel is shown).
  bool IsFamilyConfigured(Family family);

  //! Window mode: after the start-up connect error's box, lets the user choose a storage.
  std::function<void()> ShowAliasList;

signals:
  //! Status texts or enabling changed.
  void StateChanged();
  void ErrorIndicatorChanged(bool on);
  //! The read configuration was (re)loaded; panels follow.
  void ReadConfigLoaded();
  //! Start-up has opened (or failed to open) the storage and armed its timers.
  void StartupFinished();

private:
  void TryStartupOpen();
  void FinishStartup();
  void ShowReadingState(bool reading);
  void ShowStorageState();
  void LoadReadConfig();
  void OnStorageConnected();
  //! Ends what dead runs of this program left attached to the storage.
  void EndDeadRuns();
  void OnStorageDisconnecting();
  void OnStorageDisconnected();
  void OnReadConfigChanged();
  void SetBookNotifications(bool on);
  void ArmClockWatch();
  void ErrorBox(const std::string& text);
  void SetActionsEnabled(bool start, bool stop);

  bool daemon_;
  std::unique_ptr<TmavArcReadContext> context_;
  std::array<std::unique_ptr<TmavArcReadSystem>, 4> systems_;
  std::unique_ptr<mav::TMAVSessClient> session_;
  std::unique_ptr<TmavArcIBStorage> storage_;

  bool reading_ = false;
  bool errorIndicator_ = false;
  std::unique_ptr<QTimer> countdown_;
  int countdownLeft_ = 0;
  bool countdownStarted_ = false;
  QTimer startupTimer_;
  int startupAttempts_ = 0;
  int clockWatchId_ = -1;
  bool clockWatchStarted_ = false;
  uint32_t watchTicks_ = 0;
  double watchTime_ = 0;
  bool clockHandled_ = false;
  uint32_t lastClockHandling_ = 0;
  int clockChanges_ = 0;
  bool booksHooked_ = false;
  // Reading stopped because the storage's connection was lost, and since when (0: it was not).
  double readLostAt_ = 0;
  void ArmCountdown();

  QString readStatus_;
  QString storageStatus_;
  QString stateCaption_;
  bool startEnabled_ = false;
  bool stopEnabled_ = false;
};

}  // namespace mavArc
