/*
 * Ties archive reading to the storage connection. A connect loads the read configuration and hooks
 * the books; a disconnect stops reading first, and a lost connection is remembered in readLostAt_
 * until reading starts again. Start-up opens the storage, with retries when unattended, and a
 * countdown ticking once a second then leads to StartRead. Reading opens the storage's writing
 * before the families start and closes it after they stop. Status texts and enabling flags are
 * plain fields, changed first and then announced by StateChanged.
 */
#include "collector/server/collector_shell.h"

#include <cmath>

#include "app/timer_alarm.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/read_configs.h"
#include "catalogue/read_last.h"
#include "collector/config_program_server.h"
#include "collector/read_base.h"
#include "collector/read_context.h"
#include "db/dead_attachments.h"
#include "collector/read_controller.h"
#include "collector/read_external_ctrl.h"
#include "collector/read_external_device.h"
#include "collector/read_remote.h"
#include "link/mav_sess.h"
#include "link/wd_part.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/notifier.h"
#include "storage/arc_common.h"
#include "storage/ib_storage.h"

namespace mavArc {

namespace {

constexpr char kNoConnection[] = "<Соединение не установлено>";
constexpr char kStateCaption[] = "Текущее cостояние сбора. Хранилище: ";

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

TmavArcCollectorShell::TmavArcCollectorShell(bool daemon, QObject* parent)
    : QObject(parent), daemon_(daemon), context_(std::make_unique<TmavArcReadContext>()) {
  systems_[fStd] = std::make_unique<TmavArcReadSystemStd>();
  systems_[fExt] = std::make_unique<TmavArcReadSystemExt>();
  systems_[fExt2] = std::make_unique<TmavArcReadSystemExt2>();
  systems_[fStg] = std::make_unique<TmavArcReadSystemStg>();
  readStatus_ = "Вычитывание остановлено";
  storageStatus_ = "Хранилище : нет соединения";

  // The destructor undoes this in reverse order: the session goes first, then WdServ is switched
  // off.
  mav::WdServ().SetActive(true);
  session_ = std::make_unique<mav::TMAVSessClient>();
  session_->Acquire();

  Config().Read();
  // The callback can switch the indicator on but not off; that takes a call of
  // SetErrorIndicator(false).
  context_->ErrorIndicator = [this] { SetErrorIndicator(true); };

  storage_ = std::make_unique<TmavArcIBStorage>();
  storage_->OnAfterConnect = [this](TmavArcIBStorage*) { OnStorageConnected(); };
  storage_->OnAfterDisconnect = [this](TmavArcIBStorage*) { OnStorageDisconnected(); };
  storage_->OnBeforeDisconnect = [this](TmavArcIBStorage*, bool&) { OnStorageDisconnecting(); };
  // Stays off between loads; ReloadReadConfig turns it on just for the length of its own load.
  storage_->AutoReloadObjects = false;
  // Open and StartWriteData are judged here by their result and LastErrorMessage, with no catch
  // around them.
  storage_->IsThrowError = false;
  context_->Storage = storage_.get();

  startupTimer_.setSingleShot(true);
  connect(&startupTimer_, &QTimer::timeout, this, [this] { TryStartupOpen(); });
}

TmavArcCollectorShell::~TmavArcCollectorShell() {
  startupTimer_.stop();
  countdown_.reset();
  if (clockWatchId_ >= 0) mav::GlobalListTimerAlarm().DeleteAlarm(clockWatchId_);
  // Closed while the families and the context still exist, because the disconnect handlers use
  // both: they may stop reading, change the settings and add to the history.
  storage_->Close();
  context_->ErrorIndicator = nullptr;
  for (auto& system : systems_) system.reset();
  context_->Storage = nullptr;
  storage_.reset();
  session_.reset();
  mav::WdServ().SetActive(false);
  context_.reset();
}

TConfigProgramServer& TmavArcCollectorShell::Config() { return context_->Config(); }

QString TmavArcCollectorShell::Caption() const {
  QString caption = mavArcHulmServerTitle;
  if (context_->Config().KVRTMode) caption += mavArcHulmServerKvrtSuffix;
  return caption;
}

void TmavArcCollectorShell::Startup() {
  startupAttempts_ = 0;
  // A program started at logon (or as a daemon) may come before the database server.
  if ((Config().AutoRun || daemon_) && Config().AutoStartRead) {
    TryStartupOpen();
    return;
  }
  FinishStartup();
}

// One attempt per call, repeated through the single-shot timer so that the event loop keeps
// running between attempts. With 14 attempts and the default pause of 10000 ms, a storage that
// never opens costs 13 pauses, 130 seconds besides the opens themselves, before FinishStartup
// runs.
void TmavArcCollectorShell::TryStartupOpen() {
  ++startupAttempts_;
  if (storage_->Open(Config().AliasName.toStdString()) || startupAttempts_ >= StartupOpenAttempts) {
    FinishStartup();
    return;
  }
  startupTimer_.start(StartupPauseMs);
}

void TmavArcCollectorShell::FinishStartup() {
  // Without retries this is the first open. After failed retries it is one more, made this time
  // with the error handler set so that the reason reaches the user or the log.
  if (!storage_->getConnected()) {
    bool reported = false;
    const auto report = [this, &reported](const std::string& message) {
      reported = true;
      ErrorBox(message);
      // A daemon only logs: nobody could choose a storage.
      if (!daemon_ && ShowAliasList) ShowAliasList();
    };
    // The handler refers to the local report, which refers to the local reported, so it must be
    // taken off the storage before this block ends.
    storage_->OnErrorConnect = [&report](TmavArcIBStorage*, const std::string& message, bool& handled) {
      handled = true;
      report(message);
    };
    storage_->Open(Config().AliasName.toStdString());
    storage_->OnErrorConnect = nullptr;
    // A refused database is recorded by the storage without the event: report it all the same.
    if (!reported && !storage_->getConnected())
      report(storage_->LastErrorMessage.empty() ? std::string("Хранилище не подключено") : storage_->LastErrorMessage);
  }
  ShowStorageState();
  // The connection is asked for again because the open above, or a choice made in the alias list,
  // may have established it.
  if (storage_->getConnected() && Config().AutoStartRead) ArmCountdown();
  ArmClockWatch();
  emit StartupFinished();
}

// The existence of countdown_ is itself the "counting down" state: IsCountingDown and the
// disconnect handler test the pointer. Clearing countdownStarted_ makes the first tick read the
// delay from the settings again.
void TmavArcCollectorShell::ArmCountdown() {
  countdown_ = std::make_unique<QTimer>();
  countdown_->setInterval(1000);
  connect(countdown_.get(), &QTimer::timeout, this, [this] { CountdownTick(); });
  countdownStarted_ = false;
  countdown_->start();
}

void TmavArcCollectorShell::CountdownTick() {
  // Ticks may also be called directly, when no countdown exists; such a call must not start
  // reading.
  if (!countdown_) return;
  if (!countdownStarted_) {
    countdownStarted_ = true;
    // The delay is read at the first tick, not when the timer is armed. With DelayStartRead 3 the
    // ticks show 2, then 1, and the third one starts reading; with 0 the first tick gives -1 and
    // starts at once.
    countdownLeft_ = Config().DelayStartRead;
  }
  --countdownLeft_;
  if (countdownLeft_ <= 0) {
    StartRead();
    return;
  }
  readStatus_ = QString("Старт через: %1 секунд").arg(countdownLeft_);
  emit StateChanged();
}

bool TmavArcCollectorShell::IsFamilyConfigured(Family family) {
  // The books are not asked without a connection, so every family counts as unconfigured then.
  if (!storage_->getConnected()) return false;
  switch (family) {
    case fStd: return storage_->getListReadConfigStd()->getCount() > 0;
    case fExt: return storage_->getListReadConfigExt()->getCount() > 0;
    case fExt2: return storage_->getListReadConfigExt2()->getCount() > 0;
    case fStg: return storage_->getListReadConfigStg()->getCount() > 0;
  }
  return false;
}

void TmavArcCollectorShell::SetActionsEnabled(bool start, bool stop) {
  startEnabled_ = start;
  stopEnabled_ = stop;
}

void TmavArcCollectorShell::StartRead() {
  // The timer may be the caller: let it go after this tick.
  if (countdown_) {
    countdown_->stop();
    // Release empties countdown_ at once, so the countdown counts as over, while the timer object
    // lives on until control is back in the event loop. Deleting it here would destroy it inside
    // its own timeout signal.
    countdown_.release()->deleteLater();
  }
  // Set at each start, so a changed WDHost takes effect with the next start or restart.
  mav::WdServ().SetHost(Config().WDHost.toStdString());
  bool any = false;
  for (auto& system : systems_) any = any || system->getCount() > 0;
  if (!any) {
    ErrorBox("Конфигурация вычитывания архивов не задана для хранилища \"" + storage_->getAliasName() + "\"");
    emit StateChanged();
    return;
  }
  // Both actions are off while the start is under way; each way out below goes through
  // ShowReadingState, which sets them again.
  SetActionsEnabled(false, false);
  if (!storage_->StartWriteData(mavArcGuidHulmServer, Config().IsAsyncWriteData, true)) {
    // Every record would be refused: reading is not shown as started.
    Config().Reading = false;
    ErrorBox(storage_->LastErrorMessage);
    ShowReadingState(false);
    return;
  }
  Config().Reading = true;
  // After a lost connection the families drop their positions before they start. The mark is
  // cleared only past the checks above, so a failed start keeps it for the next try.
  if (readLostAt_ != 0)
    for (auto& system : systems_) system->ForgetPositionsAll();
  readLostAt_ = 0;
  for (auto& system : systems_) system->StartAll();
  ShowReadingState(true);
}

void TmavArcCollectorShell::StopRead() {
  SetActionsEnabled(false, false);
  Config().Reading = false;
  // The families stop before the writing is closed, so none of them is still reading for a writer
  // that has ended.
  for (auto& system : systems_) system->StopAll();
  // A failure to close the writing is reported but must not skip ShowReadingState, or reading_
  // would stay true and both actions disabled.
  try {
    storage_->StopWriteData(mavArcGuidHulmServer);
  } catch (const std::exception& e) {
    ErrorBox(e.what());
  }
  ShowReadingState(false);
}

void TmavArcCollectorShell::RestartRead() {
  StopRead();
  StartRead();
}

void TmavArcCollectorShell::NoWaitRead() {
  for (auto& system : systems_) system->ResetWait();
}

void TmavArcCollectorShell::ShowReadingState(bool reading) {
  // Enabling is set every time: a failed start or a stop while stopped must not leave every
  // reading action disabled.
  reading_ = reading;
  // When a disconnect causes the stop, the storage may still count as connected here;
  // ShowStorageState works out the start action again once the connection is gone.
  SetActionsEnabled(!reading && storage_->getConnected(), reading);
  readStatus_ = reading ? "Вычитывание запущено" : "Вычитывание остановлено";
  emit StateChanged();
}

// Leaves readStatus_ alone, so the text about a lost connection, set just before the disconnect,
// stays visible.
void TmavArcCollectorShell::ShowStorageState() {
  if (storage_->getConnected()) {
    const QString alias = Q(storage_->getAliasName());
    storageStatus_ = QString("Хранилище: \"%1\"").arg(alias);
    stateCaption_ = QString(kStateCaption) + "\"" + alias + "\"";
  } else {
    storageStatus_ = kNoConnection;
    stateCaption_ = QString(kStateCaption) + kNoConnection;
  }
  startEnabled_ = storage_->getConnected() && !reading_;
  emit StateChanged();
}

// Clears the general history too, so a message that must survive a load has to be added after it.
void TmavArcCollectorShell::LoadReadConfig() {
  context_->GeneralHistory().getListHistory().Clear();
  for (auto& system : systems_) system->LoadConfig();
  emit ReadConfigLoaded();
}

void TmavArcCollectorShell::ReloadReadConfig() {
  storage_->setAutoReloadObjects(true);
  LoadReadConfig();
  storage_->setAutoReloadObjects(false);
}

void TmavArcCollectorShell::ClearErrorMarks() {
  for (auto& system : systems_) system->RefreshErrorMarksAll(false);
}

void TmavArcCollectorShell::SetErrorIndicator(bool on) {
  // Repeated errors emit nothing more, so a view already showing the alarm is not restarted by
  // each of them.
  if (errorIndicator_ == on) return;
  errorIndicator_ = on;
  emit ErrorIndicatorChanged(on);
}

// May be called more than once: a second call finds no timers and reading_ false. The timers go
// first so that no tick can start reading after the stop. The storage stays open until the
// destructor.
void TmavArcCollectorShell::Shutdown() {
  startupTimer_.stop();
  countdown_.reset();
  if (reading_) StopRead();
}

void TmavArcCollectorShell::OnStorageConnected() {
  // Done before anything is written over this connection, for the reason given in EndDeadRuns.
  EndDeadRuns();
  ShowStorageState();
  // Saved so that the next start-up opens the storage connected last.
  Config().AliasName = Q(storage_->getAliasName());
  Config().Write();
  LoadReadConfig();
  // Hooked after the load, so that changes made to the books by loading are not reported as
  // changes of the configuration.
  SetBookNotifications(true);
  if (readLostAt_ == 0) return;
  // Reading stopped with the connection: an unattended collector starts it again by itself, after
  // the same delay as at start-up.
  const std::string since = mav::FormatDateTime("dd.mm.yyyy hh:nn:ss", readLostAt_);
  // If a countdown already runs, neither branch applies: that countdown will start reading.
  if (Config().AutoStartRead && !countdown_) {
    context_->GeneralHistory().AddWarning(
        "Соединение с хранилищем восстановлено (связь потеряна " + since + "): вычитывание запускается повторно",
        false);
    storage_->AddLogMessage("HulmServer",
                            "Соединение восстановлено (потеряно " + since + "), вычитывание запускается повторно", false);
    ArmCountdown();
  } else if (!Config().AutoStartRead) {
    context_->GeneralHistory().AddWarning("Соединение с хранилищем восстановлено (связь потеряна " + since +
                                              "): вычитывание остановлено и запускается вручную",
                                          false);
    readStatus_ = QString("Вычитывание остановлено: соединение с хранилищем терялось %1").arg(Q(since));
    emit StateChanged();
  }
}

void TmavArcCollectorShell::EndDeadRuns() {
  // A killed run's attachment that the database server kept would hold its last write's locks,
  // and this run's first write to the same rows would wait for ever.
  try {
    for (const int64_t pid : mav::db::EndDeadAttachmentsOfThisProgram(*storage_->GetIBDatabase()))
      storage_->AddLogMessage("HulmServer",
                              "Завершено подключение к хранилищу завершившегося процесса программы (" +
                                  std::to_string(pid) + ")",
                              false);
  } catch (const std::exception& e) {
    storage_->AddLogMessage("HulmServer", std::string("Подключения завершившихся процессов программы не проверены: ") + e.what(),
                            true);
  }
}

void TmavArcCollectorShell::OnStorageDisconnecting() {
  if (!reading_ && !countdown_) return;
  // Taken before StopRead, which itself calls into the storage.
  const bool lost = storage_->IsLostConnect;
  if (countdown_) {
    countdown_->stop();
    countdown_.release()->deleteLater();
  }
  if (reading_) StopRead();
  // A deliberate disconnect ends here: reading has stopped, but no loss is recorded, so the next
  // connect does not restart it on that account.
  if (!lost) return;
  // The first loss is kept. If the connection drops at 10:00, returns, and drops again at 10:02
  // during the countdown, the messages still say 10:00, since no reading ran in between.
  if (readLostAt_ == 0) readLostAt_ = mav::Now();
  const std::string since = mav::FormatDateTime("dd.mm.yyyy hh:nn:ss", readLostAt_);
  const std::string reason = storage_->getConnectionFailureReason();
  context_->GeneralHistory().AddWarning("Вычитывание остановлено: потеряно соединение с хранилищем (" + since + ")" +
                                            (reason.empty() ? std::string() : ": " + reason),
                                        true);
  readStatus_ = QString("Вычитывание остановлено: нет соединения с хранилищем с %1").arg(Q(since));
  emit StateChanged();
}

void TmavArcCollectorShell::OnStorageDisconnected() {
  ShowStorageState();
  SetBookNotifications(false);
}

void TmavArcCollectorShell::SetBookNotifications(bool on) {
  booksHooked_ = on;
  // The hooks stay on the books and check the flag: a disconnected storage's books are not touched.
  if (!on || !storage_->getConnected()) return;
  // Both handlers are assigned anew at each connect and replace the earlier ones, so they do not
  // pile up. Changes in the four read-configuration books lead to a warning; changes in the other
  // books go to the fStg family alone.
  auto config = [this](TmavArcListReloadBase*) {
    if (booksHooked_) OnReadConfigChanged();
  };
  auto remote = [this](TmavArcListReloadBase*) {
    if (booksHooked_ && systems_[fStg]) systems_[fStg]->Changed(false);
  };
  storage_->getListReadConfigStd()->OnModified = config;
  storage_->getListReadConfigExt()->OnModified = config;
  storage_->getListReadConfigExt2()->OnModified = config;
  storage_->getListReadConfigStg()->OnModified = config;
  storage_->getListPeriodicArc()->OnModified = remote;
  storage_->getListNoPeriodicArc()->OnModified = remote;
  storage_->getListReadLastStd()->OnModified = remote;
  storage_->getListReadLastExt()->OnModified = remote;
  storage_->getListReadLastExt2()->OnModified = remote;
  storage_->getListReadLastStg()->OnModified = remote;
}

// A non-zero OwnChangeCount swallows that many notifications: with 2, the next two changes pass
// silently and the third gives the warning.
void TmavArcCollectorShell::OnReadConfigChanged() {
  if (context_->OwnChangeCount == 0)
    context_->GeneralHistory().AddWarning("Конфигурация вычитывания архивов изменена", true);
  else
    --context_->OwnChangeCount;
}

void TmavArcCollectorShell::ArmClockWatch() {
  if (clockWatchId_ >= 0) return;
  mav::GlobalListTimerAlarm().AddAlarm(1000, [this](mav::TDateTime) { OnClockWatch(); }, clockWatchId_);
}

// Finds clock changes by comparing how far the wall clock and the tick counter moved since the
// last pass. If the ticks moved 1000 ms and the clock 3601000 ms, the gap of 3600000 exceeds 1000
// and the families are told; a gap of 400 is ignored. Changes are passed on only while reading, at
// least 2000 ms apart.
void TmavArcCollectorShell::OnClockWatch() {
  const uint32_t ticks = mav::GetTickCount();
  const double now = mav::Now();
  if (clockWatchStarted_) {
    const double byClock = (now - watchTime_) * mav::MSecsPerDay;
    // Unsigned subtraction stays right when the 32-bit counter wraps: from 4294967000 to 704 it
    // gives 1000.
    const double byTicks = static_cast<uint32_t>(ticks - watchTicks_);
    if (std::fabs(byClock - byTicks) > 1000 && reading_ &&
        (!clockHandled_ || static_cast<uint32_t>(ticks - lastClockHandling_) >= 2000)) {
      clockHandled_ = true;
      lastClockHandling_ = ticks;
      ++clockChanges_;
      for (auto& system : systems_) system->SystemTimeChangedAll();
    }
  }
  // The reference moves on at each pass, handled or not, so one jump is measured once and a change
  // made while reading is stopped is not reported later.
  clockWatchStarted_ = true;
  watchTicks_ = ticks;
  watchTime_ = now;
  // Arms the alarm again if its id is no longer held; with a held id ArmClockWatch would do
  // nothing.
  if (clockWatchId_ < 0) ArmClockWatch();
}

// Goes through the installed notifier, so the same call shows a box in window mode and writes to
// the log in daemon mode.
void TmavArcCollectorShell::ErrorBox(const std::string& text) {
  mav::NotifyMessage message;
  message.text = text;
  message.caption = mav::ApplicationTitle();
  message.kind = mav::MessageKind::Error;
  message.taskModal = true;
  mav::ShowMessage(message);
}

}  // namespace mavArc
