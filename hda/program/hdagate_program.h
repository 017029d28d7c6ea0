#pragma once
// The HdaGate program: its start modes (window program, daemon under systemd), the single copy and
// the command object a second start talks to, the class keys, the service unit, the settings and
// the log file.
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mav::hda {
class ArchiveModel;
}

namespace nsApp {
class tApplication;
class tRemoteFront;
}  // namespace nsApp

namespace nsHdaGate {

inline constexpr char kClsid[] = "{4A57BC52-34E4-42C3-BD0E-0ECDDF8E639D}";
inline constexpr char kProgId[] = "Mav.HdaGate.1";
inline constexpr char kAppId[] = "{FDDC920A-97A6-42C5-B939-3634E1DCFA83}";
inline constexpr char kCatId[] = "{7DE5B060-E089-11D2-A5E6-000086339399}";
inline constexpr char kCatDescription[] = "OPC History Data Access Servers Version 1.0";
inline constexpr char kMutexName[] = "Global\\MAV_HDAGATE_MUTEX";
//! A running copy's answer to an empty verb when it has no window to show.
inline constexpr char kNoWindowAnswer[] = "no-window";
inline constexpr char kServiceName[] = "MavOpcHdaSvc";
inline constexpr char kServiceDisplayName[] = "MAV OPC HDA SERVER";
inline constexpr char kProgramFileName[] = "HdaGate";
inline constexpr char kSettingsKey[] = "SOFTWARE\\MAV\\HdaGate";
inline constexpr char kTitle[] = "MAV OPC HDA Сервер";
//! The log grows to this size, then starts anew after keeping the old one as "HdaGate.log.1".
inline constexpr qint64 kLogLimit = 10 * 1024 * 1024;

//! The program's version, from the project version.
QString FileVersion();

//! The switches of a command line (first the program).
struct tSwitches {
  bool Service = false;
  bool Install = false;
  bool Uninstall = false;
  //! The first word is "/regserver" or "-regserver" (or the unregistering one), any case.
  bool RegServer = false;
  bool UnregServer = false;
  //! The first and second words after the program, for the running copy.
  QString Verb;
  QString Argument;
};
tSwitches ParseSwitches(const std::vector<std::string>& Arguments);

// ---- registration

//! Writes the class, application and category keys; false at the first key that cannot be made.
bool RegisterServer(const std::string& ProgramPath);
//! Deletes the four keys in order and the class's category entry; false at the first failure.
bool UnregisterServer();
bool IsServerRegistered();
//! Registers or unregisters; unless silent, tells the result in a message box.
bool SetServerRegistered(bool Register, bool Silent);

// ---- service

//! The unit file of the service exists.
bool IsServiceInstalled();
//! Writes the unit (the program with "-s") and sets "LocalService" when the application key exists.
bool InstallService(const std::string& ProgramPath, std::string* Error = nullptr);
//! Removes the unit and the "LocalService" value.
bool UninstallService(std::string* Error = nullptr);
//! Runs the program itself with "/install" or "/uninstall", without waiting.
bool SetServiceInstalled(const std::string& ProgramPath, bool Install);

// ---- log

//! The log's folder: the program file's folder when writable, else $STATE_DIRECTORY, else
//! $XDG_STATE_HOME/mav (~/.local/state/mav).
QString LogDirectory(const QString& ProgramDir);
//! Opens (creates) the log file; lines are written only while it is open.
bool OpenLog(const QString& Path, qint64 Limit = kLogLimit);
void CloseLog();
//! "dd.MM.yyyy HH:mm:ss: text" and CR LF, at the end of the file.
void WriteLog(const QString& Text);
//! The open log's path, empty when closed.
QString LogPath();

// ---- messages

enum class tDialogType { Warning, Error, Information, Confirmation, Custom };
//! A modal box through the notifier, its title by type; the button pressed (IDOK, IDCANCEL ...).
int ShowMessageBox(const QString& Text, tDialogType Type, int Buttons);

// ---- settings

struct tSettings {
  bool HasArchName = false;
  QString ArchName;
  bool UseParName = false;
};
//! "ArchName" (a string) and "UseParName" (an integer) of the user's own registry (the alias it
//! names is the user's; for the service its own "HKCU.reg"), each read from the local machine's
//! where the user's has none; a value of another kind counts as missing.
tSettings ReadSettings();
//! Writes both into the user's own registry.
void WriteSettings(const QString& ArchName, bool UseParName);

// ---- command object

//! The object a second start calls: Invoke(1, verb, argument) answers [HRESULT, text].
class tDOServer : public QObject {
  Q_OBJECT
public:
  using tCallback = std::function<QString(const QString& Verb, const QString& Argument)>;
  explicit tDOServer(tCallback Callback, QObject* Parent = nullptr);

public slots:
  QVariantList Invoke(int DispId, const QString& Verb, const QString& Argument);

private:
  tCallback callback_;
};

//! The local socket of the command object: in the user's private runtime directory, or for the
//! service in its machine-wide directory (open to its own user and root only); empty when that
//! directory cannot be had.
QString CommandSocketPath(bool Service = false);
//! Sends a verb and its argument to the running copy, the user's own or else the service; the
//! answer, empty when it cannot be reached (then *Reached is false).
QString SendCommandToRunningInstance(const QString& Verb, const QString& Argument, int TimeoutMs = 10000,
                                     bool* Reached = nullptr);
//! Why the storage of an alias did not open, and how its alias is given to the user this process
//! runs as; Kept: the storage served instead, when a switch failed (empty: none); null at start.
QString NotOpenedText(const QString& Name, const QString& Reason, const QString* Kept, const std::string& ProgramPath);
//! Who holds the single-copy lock, for the message of a start that gives way: "пользователь <name>",
//! or why the lock cannot be had.
QString RunningCopyText();

class tCommandFront;

//! The running server: the archive side, its remote front, the command object, settings in and
//! out, and the window when there is one.
class tHdaGate : public QObject {
public:
  using tModelFactory = std::function<std::unique_ptr<mav::hda::ArchiveModel>()>;
  //! MakeModel: the archive model (the storage engine's when empty).
  tHdaGate(bool ServiceMode, const std::string& ProgramPath, tModelFactory MakeModel = {});
  ~tHdaGate() override;

  //! Opens the log, takes the single-copy lock and serves the server and the command object;
  //! false when another copy holds the lock, or another process serves one of its sockets
  //! (StartRefusal says so).
  bool StartComServer();
  //! Why StartComServer did not serve other than another copy's lock; "" otherwise.
  const std::string& StartRefusal() const { return refusal_; }
  //! Reads the settings and switches to their storage.
  void LoadSettings();
  //! Writes the settings.
  void SaveSettings();
  //! Answers the command object's verbs.
  QString HandleCommand(const QString& Verb, const QString& Argument);
  //! Switches the storage and the item-name mode; a storage that does not open is kept by name.
  void SetArchName(const QString& Name, bool UseParName);
  //! Serves the storage of a name, the one in use opened anew too, once it has opened; when it
  //! does not open, the storage served stays, the reason is logged and put in *Message (one
  //! line, naming how the alias is given to this copy's user), and the result is false.
  bool SwitchStorage(const QString& Name, QString* Message = nullptr);
  QString ArchName() const;
  bool UseParName() const;
  //! The storage is open.
  bool Connected() const;
  bool ServiceMode() const { return serviceMode_; }
  const std::string& ProgramPath() const { return programPath_; }
  nsApp::tApplication& App() { return *app_; }

  //! Shows the status window (when there is one).
  std::function<void()> OnShowWindow;

private:
  bool serviceMode_;
  std::string programPath_;
  tModelFactory makeModel_;
  struct tLock;
  std::unique_ptr<tLock> lock_;
  std::unique_ptr<nsApp::tApplication> app_;
  std::unique_ptr<nsApp::tRemoteFront> front_;
  std::unique_ptr<tCommandFront> commands_;
  std::string refusal_;
};

//! Makes the status window of a running server; it lives until the event loop ends.
using tWindowFactory = std::function<std::unique_ptr<QObject>(tHdaGate&)>;

//! The program: the start as the switches and the machine's state say; the exit code.
int RunHdaGate(int argc, char** argv, tWindowFactory MakeWindow = {});

}  // namespace nsHdaGate
