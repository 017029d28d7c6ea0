#include "manager/program/manager_program.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <grp.h>
#include <ibase.h>
#include <unistd.h>

#include "admin/user_dialogs.h"
#include "app/general_helpers.h"
#include "app/program_usage.h"
#include "app/termination_signals.h"
#include "db/database.h"
#include "manager/manager_core.h"
#include "manager/program/config_program_manager.h"
#include "manager/program/main_window.h"
#include "platform/command_line.h"
#include "platform/local_message_bus.h"
#include "platform/notifier.h"
#include "platform/registry.h"
#include "platform/runtime_dir.h"
#include "platform/systemd_unit.h"
#include "platform/window_messages.h"
#include "storage/arc_common.h"
#include "storage/manager_link.h"
#include "widgets/qt_translations.h"

namespace mavArc {
namespace {

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string ClassesKey(const std::string& path) { return "Software\\Classes\\" + path; }

}  // namespace

TManagerSwitches ParseManagerSwitches(const std::vector<std::string>& Arguments) {
  TManagerSwitches s;
  const size_t n = Arguments.size();
  for (size_t i = 1; i < n; ++i) {
    const std::string& word = Arguments[i];
    if (word.size() < 2) continue;
    const std::string name = Upper(word.substr(1));
    if ((word[0] == '-' || word[0] == '\\') && name == "SYNC" && i + 1 < n) {
      if (word[0] == '-') s.Sync = true;
      if (!s.SyncPath) s.SyncPath = Arguments[i + 1];
      ++i;  // the path is never a switch
      continue;
    }
    if (word[0] != '-' && word[0] != '/') continue;
    if (name == "START_WRITE" || name == "STOP_WRITE" || name == "PING_WRITE") {
      // A storage's request: its words (a writer GUID, a path) up to "-IB_SERVER" are data.
      while (i + 1 < n && Upper(Arguments[i + 1]) != "-IB_SERVER") ++i;
      continue;
    }
    if (name == "IB_SERVER") s.IbServer = true;
    else if (name == "INSTALL") s.Install = true;
    else if (name == "UNINSTALL") s.Uninstall = true;
    else if (name == "S") s.Service = true;
    else if (name == "SYNC") s.Sync = true;
    else if (name == "REGSERVER") s.RegServer = true;
    else if (name == "UNREGSERVER") s.UnregServer = true;
    else if (name == "AUTOMATION") s.Automation = true;
    else if (name == "EMBEDDING") s.Embedding = true;
  }
  return s;
}

std::string ManagerSyncCommand(const std::string& Directory) {
  // The password line stays empty: the manager uses its own credentials.
  return std::string("3\n") + mavArcGuidSyncStart + "\nlocalhost:" + Directory + "\nSYSMAV\n";
}

namespace {

// Milliseconds from the environment variable, from least up to 600000; the fallback otherwise.
int EnvMilliseconds(const char* name, int fallback, long least) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const long ms = std::strtol(text, &end, 10);
  return *end == '\0' && ms >= least && ms <= 600000 ? static_cast<int>(ms) : fallback;
}

}  // namespace

int ManagerSyncDelay() { return EnvMilliseconds("MAV_MANAGER_SYNC_DELAY_MS", mavArcManagerSyncDelayMs, 0); }

int ManagerIdleTime() { return EnvMilliseconds("MAV_MANAGER_IDLE_MS", mavArcManagerIdleMs, 1); }

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

bool InstallManagerService(const std::string& Program, std::string* Error) {
  mav::ServiceUnit unit;
  unit.name = mavArcManagerServiceName;
  unit.description = mavArcManagerServiceDisplayName;
  unit.command = {Program, "-S"};
  return mav::InstallServiceUnit(unit, Error);
}

bool UninstallManagerService(std::string* Error) { return mav::UninstallServiceUnit(mavArcManagerServiceName, Error); }

void RegisterManagerServer(const std::string& Program) {
  mav::RegistryBatch batch(mav::RegistryRoot::LocalMachine);
  const std::string clsid = ClassesKey(std::string("CLSID\\") + mavArcManagerCLSID);
  mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, clsid, true)->WriteString("", mavArcManagerObjectName);
  mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, clsid + "\\LocalServer32", true)->WriteString("", Program);
  mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, clsid + "\\ProgID", true)->WriteString("", mavArcManagerProgID);
  mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, ClassesKey(std::string(mavArcManagerProgID) + "\\CLSID"), true)
      ->WriteString("", mavArcManagerCLSID);
  batch.Commit();
}

void UnregisterManagerServer() {
  mav::RegistryBatch batch(mav::RegistryRoot::LocalMachine);
  mav::Registry::DeleteKey(mav::RegistryRoot::LocalMachine, ClassesKey(std::string("CLSID\\") + mavArcManagerCLSID));
  mav::Registry::DeleteKey(mav::RegistryRoot::LocalMachine, ClassesKey(mavArcManagerProgID));
  batch.Commit();
}

// ---------------------------------------------------------------------------------------------

TmavArcManagerProgram::TmavArcManagerProgram(const TManagerSwitches& Switches, bool ServiceMode, bool WithWindow)
    : switches_(Switches), serviceMode_(ServiceMode), core_(std::make_unique<TmavArcManagerCore>()) {
  if (WithWindow) {
    window_ = std::make_unique<TfrmMain>(*core_, ServiceMode);
    window_->OnExit = [] { QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit); };
  }
}

TmavArcManagerProgram::~TmavArcManagerProgram() {
  window_.reset();
  core_.reset();
}

bool TmavArcManagerProgram::Start() {
  core_->StartedByServer = switches_.IbServer;
  core_->OnEnd = [] { QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit); };
  core_->OnSyncRequest = [this](const std::string& path) { StartReplication(path); };
  core_->OnPlaceFreed = [this] {
    if (OnPlaceFreed) OnPlaceFreed();
  };
  bool linked = false;
  if (serviceMode_) {
    // The service serves every user of the group, when the group is there.
    const std::string group = ::getgrnam("mav") ? "mav" : "";
    std::error_code ec;
    if (std::filesystem::create_directories(ManagerSystemDir(), ec))
      std::filesystem::permissions(ManagerSystemDir(), std::filesystem::perms(0750), ec);
    linked = core_->Listen(ManagerSystemAddress(), group, &served_);
  }
  if (!linked && served_.empty()) linked = core_->Listen(ManagerAddress(""), "", &served_);
  // Another manager serves there: this one would be a second copy, reached by nobody.
  if (!served_.empty()) return false;
  auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine, mavArcRegistryKey);
  const int port = key ? key->ReadInteger("ManagerPort", 0) : 0;
  QByteArray psk;
  if (port > 0 && port <= 65535 && ManagerLinkKey(psk)) {
    psk.fill('\0');
    if (!core_->Listen("tcp://0.0.0.0:" + std::to_string(port)))
      core_->Log("Менеджер хранилищ не слушает порт " + std::to_string(port));
  }
  const bool commands = core_->ListenCommands();
  mav::LocalMessageBus::Post(mav::RegisterWindowMessage(mavArcAcceptMessageName), 5,
                             static_cast<uint32_t>(QCoreApplication::applicationPid()));
  if (window_) {
    // Started by a storage, by the database server or as the service: only the tray at first.
    if (!(switches_.IbServer || switches_.Automation || switches_.Embedding || serviceMode_)) window_->show();
  }
  if (switches_.SyncPath) StartReplication("localhost:" + *switches_.SyncPath);
  if (!serviceMode_ && (switches_.Embedding || switches_.Automation || switches_.IbServer)) WatchUse();
  return linked || commands;
}

void TmavArcManagerProgram::WatchUse() {
  idle_ = new QTimer(this);
  idle_->setSingleShot(true);
  // The storage that started it does not wait for it but comes back once a second: until first
  // used it stays at least as long as a storage gives a manager it started to answer.
  idle_->setInterval(std::max(ManagerIdleTime(), mavArcManagerStartWaitMs));
  connect(idle_, &QTimer::timeout, this, [this] {
    // A storage that has connected and waits to be seen keeps the manager.
    core_->TakeWaitingPeers();
    if (InUse()) return;
    mav::DebugLog("HulmManager: unused for " + std::to_string(idle_->interval()) + " ms, ends");
    // Nothing is taken after this: a storage that comes now finds no manager and starts another,
    // which may have the machine's place at once.
    core_->OnUse = nullptr;
    idle_->stop();
    core_->StopServing();
    QCoreApplication::quit();
  });
  core_->OnUse = [this] { UseChanged(); };
  if (window_) window_->installEventFilter(this);
  UseChanged();
}

void TmavArcManagerProgram::UseChanged() {
  if (!idle_) return;
  if (InUse()) {
    idle_->stop();
    idle_->setInterval(ManagerIdleTime());
  } else if (!idle_->isActive()) {
    idle_->start();
  }
}

bool TmavArcManagerProgram::InUse() const {
  // A replication start handed over is the manager's to register.
  if (pendingStarts_ > 0) return true;
  // A storage holds its manager object as long as its link.
  if (core_->ConnectedPeers() > 0) return true;
  TmavArcListWriteStorage& storages = core_->Storages();
  // The database server's registrations come as window commands: its listed storages keep it.
  if (switches_.IbServer) return storages.getCount() > 0;
  // A writer gone without a word leaves its storage listed; a replication start keeps it.
  for (int i = 0; i < storages.getCount(); ++i)
    if (storages.Get(i)->ListClient->GetClientOverGuid(mavArcGuidSyncStart)) return true;
  return false;
}

bool TmavArcManagerProgram::eventFilter(QObject* Watched, QEvent* Event) {
  if (idle_ && Watched == window_.get() && Event->type() == QEvent::Show) {
    // The operator's window now: it stays until "Выгрузить".
    core_->OnUse = nullptr;
    idle_->stop();
    idle_->deleteLater();
    idle_ = nullptr;
  }
  return QObject::eventFilter(Watched, Event);
}

void TmavArcManagerProgram::StartReplication(const std::string& Path) {
  // Handed over again by its writer (at each ping): a registered replication goes on as it is.
  TmavArcListWriteStorage& storages = core_->Storages();
  if (TmavArcWriteStorage* storage = storages.GetStorageOverPath("", TmavArcListWriteStorage::StripDelimiters(Path)))
    if (storage->ListClient->GetClientOverGuid(mavArcGuidSyncStart)) return;
  ++pendingStarts_;
  UseChanged();
  QTimer::singleShot(ManagerSyncDelay(), this, [this, Path] {
    --pendingStarts_;
    bool registered = false;
    try {
      registered = core_->StartWriteStorage(mavArcGuidSyncStart, "", Path);
    } catch (const std::exception& e) {
      mav::DebugLog(std::string("HulmManager: ") + e.what());
    }
    mav::DebugLog("HulmManager: replication start " + Path + (registered ? " registered" : " not registered"));
    UseChanged();
    if (window_) window_->Timer1->start();
  });
}

void TmavArcManagerProgram::EndOnSignals() {
  mav::WatchTerminationSignals(this, [] { QCoreApplication::quit(); });
}

// ---------------------------------------------------------------------------------------------

namespace {

// How long a replication start waits for a running copy to take it or to free its place.
constexpr int kHandOverMs = 60000;

// A start by the database server: the server function that started it reads on the standard error
// it gave why the start does not run, and sees it closed once the start has gone through or was
// handed to the running copy. Nothing else goes there: standard error is the null device from then.
class StartReport {
public:
  void Take() {
    fd_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDERR_FILENO);
      ::close(null);
    }
    // A function that stopped listening has closed its end: the word is lost, the program goes on.
    std::signal(SIGPIPE, SIG_IGN);
  }
  //! Tells why the start does not run, and closes the report.
  void Say(const std::string& Text) {
    const std::string line = Text + "\n";
    for (size_t at = 0; fd_ >= 0 && at < line.size();) {
      const ssize_t n = ::write(fd_, line.data() + at, line.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    Close();
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_ = -1;
};

StartReport gStartReport;

// A replication start: this copy runs it when it has the machine's place (the lock comes back
// owned); otherwise it hands it to the running copy, which answers 1 when it takes it. A copy that
// is ending takes none, and once its place is free this one takes it. Handed: the running copy
// took it; neither within the bound is told.
// Why this start does not run: its start lock cannot be had for a reason other than another copy.
std::string StartRefusedText(const std::string& Refusal) { return "Менеджер хранилища не запускается: " + Refusal; }

// Ends a start whose lock was not had: 1 with the reason when it cannot be had at all, else Copy
// (another copy holds it).
int GiveWay(const mav::SingleInstance& Lock, int Copy) {
  const std::string refusal = Lock.Refusal();
  if (refusal.empty()) return Copy;
  gStartReport.Say(StartRefusedText(refusal));
  mav::ShowMessage(StartRefusedText(refusal), mav::ApplicationTitle(), mav::MessageKind::Error);
  return 1;
}

// A service start beside a running copy of its user: it says so on standard error and ends.
int AnotherCopyRuns() {
  std::fprintf(stderr, "HulmManager: another copy runs\n");
  return 0;
}

mav::SingleInstance TakeReplication(uint32_t Message, const std::string& Directory, bool& Handed) {
  const std::string command = ManagerSyncCommand(Directory);
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    mav::SingleInstance lock = mav::OneStart(mavArcManagerWindowMutex);
    if (lock.Owned()) return lock;
    if (const std::string refusal = lock.Refusal(); !refusal.empty()) {
      mav::ShowMessage(StartRefusedText(refusal), mav::ApplicationTitle(), mav::MessageKind::Error);
      return {};
    }
    const mav::BroadcastResult sent = mav::LocalMessageBus::Send(Message, 0, 0, command);
    Handed = std::find(sent.answers.begin(), sent.answers.end(), 1) != sent.answers.end();
    if (Handed) return {};
    if (waited.elapsed() > kHandOverMs) {
      mav::ShowMessage(
          "Запуск синхронизации хранилища " + Directory + " не передан: работающий менеджер хранилища его не принял",
          mav::ApplicationTitle(), mav::MessageKind::Error);
      return {};
    }
    QThread::msleep(100);
  }
}

}  // namespace

int RunManagerProgram(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  static const mav::ProgramUsage usage{
      "HulmManager: the storage manager; without a switch the window program\n"
      "  -S             run without windows (the service)\n"
      "  -INSTALL       write the service's systemd unit\n"
      "  -UNINSTALL     remove it\n"
      "  -IB_SERVER     started by the database server\n"
      "  -Embedding, -Automation   started by a storage\n"
      "  -sync <dir>    register a replicated storage (handed to the running copy)\n"
      "  /REGSERVER, /UNREGSERVER  write or remove the manager object's class keys\n"
      "  -START_WRITE, -STOP_WRITE, -PING_WRITE <words>  a storage's request (its words up to -IB_SERVER)\n"
      "(switches after \"-\" or \"/\", in any letter case)\n",
      [](const std::vector<std::string>& words, size_t& i) {
        const std::string& word = words[i];
        if (word.size() < 2 || (word[0] != '-' && word[0] != '/' && word[0] != '\\')) return false;
        const std::string name = Upper(word.substr(1));
        if (name == "SYNC") {
          if (i + 1 < words.size()) ++i;
          return true;
        }
        if (name == "START_WRITE" || name == "STOP_WRITE" || name == "PING_WRITE") {
          while (i + 1 < words.size() && Upper(words[i + 1]) != "-IB_SERVER") ++i;
          return true;
        }
        return word[0] != '\\' && (name == "IB_SERVER" || name == "INSTALL" || name == "UNINSTALL" || name == "S" ||
                                    name == "REGSERVER" || name == "UNREGSERVER" || name == "AUTOMATION" ||
                                    name == "EMBEDDING");
      }};
  if (const int code = mav::CheckProgramArguments(arguments, usage); code >= 0) return code;
  const TManagerSwitches switches = ParseManagerSwitches(arguments);
  if (switches.IbServer) gStartReport.Take();
  mav::EnsureXdgRuntimeDir();
  const bool display = HasDisplay();
  std::unique_ptr<QCoreApplication> app;
  if (display)
    app = std::make_unique<QApplication>(argc, argv);
  else
    app = std::make_unique<QCoreApplication>(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("HulmManager"));
  mav::SetApplicationTitle(mavArcManagerTitle);
  if (display) {
    static_cast<QApplication*>(app.get())->setQuitOnLastWindowClosed(false);
    mav::LoadQtTranslations();
    // Message boxes stay in the log where a test reads them.
    if (!std::getenv("MAV_MANAGER_LOG_MESSAGES")) mavArcStartWindowDialogs();
  }
  const std::string program = QCoreApplication::applicationFilePath().toStdString();
  const uint32_t message = mav::RegisterWindowMessage(mavArcManagerMessageName);
  try {
    if (switches.RegServer || switches.UnregServer) {
      if (switches.RegServer)
        RegisterManagerServer(program);
      else
        UnregisterManagerServer();
      return 0;
    }
    TConfigProgramManager& config = ConfigProgramManager();
    config.Read();
    mav::SingleInstance lock;
    if (switches.Install || switches.Uninstall) {
      // Whether or not a copy runs: the unit is written or removed, or the reason is told.
      std::string error;
      const bool done = switches.Install ? InstallManagerService(program, &error) : UninstallManagerService(&error);
      if (done)
        std::printf("HulmManager: %s %s/%s\n", switches.Install ? "installed" : "uninstalled", mav::SystemdUnitDir().c_str(),
                    mav::SystemdUnitName(mavArcManagerServiceName).c_str());
      else
        mav::ShowMessage(error, mav::ApplicationTitle(), mav::MessageKind::Error);
      return done ? 0 : 1;
    }
    if (switches.ServiceSwitch()) {
      if (mav::CheckStartTwoCopy(mavArcManagerWindowMutex)) return AnotherCopyRuns();
      lock = mav::OneStart(mavArcManagerServiceMutex);
      if (!lock.Owned()) return lock.Refusal().empty() ? AnotherCopyRuns() : GiveWay(lock, 0);
      config.ServiceMode = true;
    } else if (config.StartAsService) {
      if (mav::StartServiceA(mavArcManagerServiceName)) return 0;
      gStartReport.Say(mavArcManagerServiceStartError);
      mav::ShowMessage(mavArcManagerServiceStartError, mav::ApplicationTitle(), mav::MessageKind::Error);
      return 1;
    } else {
      if (switches.SyncPath) {
        bool handed = false;
        lock = TakeReplication(message, *switches.SyncPath, handed);
        if (!lock.Owned()) return handed ? 0 : 1;
      } else if (mav::CheckStartTwoCopy(mavArcManagerWindowMutex)) {
        if (switches.IbServer || switches.Embedding || switches.Automation)
          mav::PostMessageAllWindows(message, 2, 0);
        else if (!switches.Sync) {
          // The running copy shows its window; one started without a display has none to show.
          const mav::BroadcastResult shown = mav::LocalMessageBus::Send(message, 2, 0);
          if (std::find(shown.answers.begin(), shown.answers.end(), 1) == shown.answers.end()) {
            mav::ShowMessage(mavArcManagerRunsWithoutWindow, mav::ApplicationTitle(), mav::MessageKind::Error);
            return 1;
          }
        }
        return 0;
      }
      if (!lock.Owned()) lock = mav::OneStart(mavArcManagerWindowMutex);
      if (!lock.Owned()) return GiveWay(lock, 0);
      config.ServiceMode = false;
    }
    int result = 1;
    {
      TmavArcManagerProgram manager(switches, config.ServiceMode, display);
      manager.OnPlaceFreed = [&lock] { lock.Release(); };
      manager.EndOnSignals();
      if (manager.Start()) {
        gStartReport.Close();
        result = app->exec();
      } else {
        const std::string text = manager.Served().empty() ? std::string("Менеджер хранилища не может принимать команды")
                                                          : StartRefusedText(manager.Served());
        gStartReport.Say(text);
        mav::ShowMessage(text, mav::ApplicationTitle(), mav::MessageKind::Error);
      }
    }
    // Tests: a manager slow to end (many storages to close) stays this long after it let them go.
    if (const int pause = EnvMilliseconds("MAV_MANAGER_END_PAUSE_MS", 0, 0)) QThread::msleep(pause);
    // The client library's event threads may outlive the detaches and then crash in its static
    // destructors at exit: shut it down and leave without running them.
    fb_shutdown(5000, fb_shutrsn_app_stopped);
    app.reset();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(result);
  } catch (const std::exception& e) {
    gStartReport.Say(e.what());
    mav::ShowMessage(e.what(), mav::ApplicationTitle(), mav::MessageKind::Error);
    return 1;
  }
}

}  // namespace mavArc
