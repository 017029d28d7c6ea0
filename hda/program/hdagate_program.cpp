/*
 * Runs a historical-data server either as a user's program or as a systemd service, and turns a
 * second start into a command for the copy already running. RunHdaGate picks the role from the
 * arguments; to serve, it builds one tHdaGate, which takes the start lock, then puts one
 * application object behind a remote front and a private command socket. The chosen storage lives
 * in the registry: it is read once the server is up and saved when the event loop ends. The log
 * file is shared by the whole program behind one mutex, and is opened before the lock is tried so
 * that a refusal can be logged.
 */
#include "hda/program/hdagate_program.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRemoteObjectDynamicReplica>
#include <QRemoteObjectHost>
#include <QRemoteObjectNode>
#include <QRemoteObjectPendingCall>
#include <QSet>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include <ibase.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/general_helpers.h"
#include "app/program_usage.h"
#include "app/termination_signals.h"
#include "db/database.h"
#include "hda/application.h"
#include "hda/gate_settings.h"
#include "hda/remote_front.h"
#include "hda/storage_archive_model.h"
#include "platform/command_line.h"
#include "platform/exceptions.h"
#include "platform/kept.h"
#include "platform/log.h"
#include "platform/notifier.h"
#include "platform/peer_credentials.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/replica_wait.h"
#include "platform/runtime_dir.h"
#include "platform/service_control.h"
#include "platform/single_instance.h"
#include "platform/systemd_unit.h"
#include "storage/manager_link.h"
#include "widgets/qt_translations.h"

#ifndef MAV_HDAGATE_VERSION
// The build may define this; without it FileVersion() answers "0".
#define MAV_HDAGATE_VERSION "0"
#endif

namespace nsHdaGate {
namespace {

constexpr auto kLM = mav::RegistryRoot::LocalMachine;
constexpr auto kCU = mav::RegistryRoot::CurrentUser;
// These two codes go first in the answer of tDOServer::Invoke; SendCommandToRunningInstance passes
// on the text only beside kSOk.
constexpr long kSOk = 0;
constexpr long kEFail = mav::E_FAIL;
// A second start's wait for the running copy's answer to setarchname.
constexpr int kSwitchWaitMs = 5 * 60 * 1000;

// Folds A to Z alone, whatever the locale. The bytes of a non-ASCII UTF-8 letter lie outside that
// range and pass unchanged.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Registering, unregistering and checking build their paths from these functions, so a changed
// path stays the same for all three. The first two are different keys: one is named after the
// program file, the other after the application id.
std::string AppIdNameKey() { return std::string("SOFTWARE\\Classes\\AppID\\") + kProgramFileName; }
std::string AppIdKey() { return std::string("SOFTWARE\\Classes\\AppID\\") + kAppId; }
std::string ClsidKey() { return std::string("SOFTWARE\\Classes\\CLSID\\") + kClsid; }
std::string ProgIdKey() { return std::string("SOFTWARE\\Classes\\") + kProgId; }
std::string CategoryKey() { return std::string("SOFTWARE\\Classes\\Component Categories\\") + kCatId; }
// Lies beneath ClsidKey(), so it depends on the class key being there.
std::string ImplementedKey() { return ClsidKey() + "\\Implemented Categories\\" + kCatId; }

// Sets the values of one key, creating it; false when it cannot be made.
bool WriteKey(const std::string& path, const std::vector<std::pair<std::string, std::string>>& values) {
  // Exceptions become false here, which lets RegisterServer chain its writes with && and stop at
  // the first failure.
  try {
    auto key = mav::Registry::OpenKey(kLM, path, true);
    if (!key) return false;
    // By registry convention an empty name means the key's default value, as in {"", base}.
    for (const auto& [name, data] : values) key->WriteString(name, data);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// An exception counts as a failed delete, so UnregisterServer stops its chain instead of unwinding
// past its Commit.
bool DeleteKey(const std::string& path) {
  try {
    return mav::Registry::DeleteKey(kLM, path);
  } catch (const std::exception&) {
    return false;
  }
}

// ---- log

std::mutex gLogLock;
// Guarded by gLogLock and null while no file is open. It is kept beside the logger so that the
// sink can be removed by pointer and its path told.
std::shared_ptr<mav::log::FileSink> gLogFile;

// Warnings also go to standard error, "HdaGate: text"; the file sink comes with OpenLog.
mav::log::Logger& GateLog() {
  // Made once on first use; C++ makes the initialisation of a function's static thread-safe, so
  // callers need no lock to reach the logger. gLogLock is only for swapping the file sink.
  static auto* logger = [] {
    auto* made = mav::Keep(new mav::log::Logger);  // connection threads may still write at exit
    made->AddSink(std::make_shared<mav::log::StreamSink>(
                      [](const mav::log::Entry& Entry) { return "HdaGate: " + std::string(Entry.text); }),
                  mav::log::Level::Warning);
    return made;
  }();
  return *logger;
}

// "dd.MM.yyyy HH:mm:ss: text" in the machine's local time.
std::string GateLine(const mav::log::Entry& Entry) {
  // The time is that of formatting the line, not one carried by the entry.
  return QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")).toStdString() + ": " +
         std::string(Entry.text);
}

}  // namespace

QString FileVersion() { return QStringLiteral(MAV_HDAGATE_VERSION); }

// Reads the words in two ways: the three service switches count at any place, the rest by
// position. {"HdaGate", "-S"} sets Service and also Verb "-S"; {"HdaGate", "setarchname", "Plant"}
// sets Verb "setarchname" and Argument "Plant".
tSwitches ParseSwitches(const std::vector<std::string>& Arguments) {
  tSwitches s;
  for (size_t i = 1; i < Arguments.size(); ++i) {
    const std::string& word = Arguments[i];
    // The size test comes first, so word[0] exists and a lone "-" is passed over.
    if (word.size() < 2 || (word[0] != '-' && word[0] != '/')) continue;
    const std::string name = Lower(word.substr(1));
    if (name == "s") s.Service = true;
    else if (name == "install") s.Install = true;
    else if (name == "uninstall") s.Uninstall = true;
  }
  if (Arguments.size() > 1) {
    const std::string first = Lower(Arguments[1]);
    s.RegServer = first == "/regserver" || first == "-regserver";
    s.UnregServer = first == "/unregserver" || first == "-unregserver";
    // Verb keeps its letter case, unlike the lowered copy above, and the later comparisons with it
    // are exact.
    s.Verb = QString::fromStdString(Arguments[1]);
  }
  if (Arguments.size() > 2) s.Argument = QString::fromStdString(Arguments[2]);
  return s;
}

// ---- registration

bool RegisterServer(const std::string& ProgramPath) {
  const std::string base = kProgramFileName;
  std::vector<std::pair<std::string, std::string>> appId = {{"", base}};
  // InstallService adds the same value to a class that is already registered, so the two steps may
  // be done in either order.
  if (IsServiceInstalled()) appId.emplace_back("LocalService", kServiceName);
  mav::RegistryBatch batch(kLM);
  // The chain stops at the first key that cannot be written, leaving the later ones untouched.
  const bool written = WriteKey(AppIdNameKey(), {{"", base}, {"AppID", kAppId}}) && WriteKey(AppIdKey(), appId) &&
                       WriteKey(ClsidKey(), {{"", "Mav HDA Server"}, {"AppID", kAppId}}) &&
                       WriteKey(ClsidKey() + "\\ProgID", {{"", kProgId}}) &&
                       WriteKey(ClsidKey() + "\\LocalServer32", {{"", ProgramPath}}) &&
                       WriteKey(ProgIdKey(), {{"", "Mav OPC HDA Server"}}) &&
                       WriteKey(ProgIdKey() + "\\CLSID", {{"", kClsid}});
  // The category in locale 2048, and the class as implementing it.
  const bool category = written && WriteKey(CategoryKey(), {{"800", kCatDescription}}) && WriteKey(ImplementedKey(), {});
  // What was written stays.
  batch.Commit();
  // False may therefore mean that the class keys are in place and only the category failed.
  return written && category;
}

bool UnregisterServer() {
  mav::RegistryBatch batch(kLM);
  // Stops at the first key that cannot be deleted, so a false answer may leave the later ones
  // standing.
  const bool done = DeleteKey(AppIdNameKey()) && DeleteKey(AppIdKey()) && DeleteKey(ClsidKey()) && DeleteKey(ProgIdKey());
  // This key lies beneath the class key just deleted, so its own result does not count. The
  // category key that RegisterServer writes is left in place.
  if (done) DeleteKey(ImplementedKey());
  batch.Commit();
  return done;
}

bool IsServerRegistered() {
  // Only the presence of the four keys is tested, not their values: a class registered with
  // another program path still counts as registered.
  for (const std::string& path : {AppIdNameKey(), AppIdKey(), ClsidKey(), ProgIdKey()})
    if (!mav::Registry::OpenKeyReadOnly(kLM, path)) return false;
  return true;
}

bool SetServerRegistered(bool Register, bool Silent) {
  // applicationFilePath() needs an application object. Without one the first word of the saved
  // command line serves, or an empty path if there is none. Only registering uses the path.
  const std::string program = QCoreApplication::instance()
                                  ? QCoreApplication::applicationFilePath().toStdString()
                                  : mav::CommandLine().empty() ? std::string() : mav::CommandLine().front();
  const bool done = Register ? RegisterServer(program) : UnregisterServer();
  // Silent drops the message alone; the result is returned either way.
  if (!Silent) {
    const char* text = Register ? (done ? "MAV OPC HDA Сервер успешно зарегистрирован." : "Ошибка при регистрации MAV OPC HDA Сервер.")
                                : (done ? "MAV OPC HDA Сервер успешно разрегистрирован."
                                        : "Ошибка при разрегистрации MAV OPC HDA Сервер.");
    ShowMessageBox(QString::fromUtf8(text), done ? tDialogType::Information : tDialogType::Error, mav::MB_OK);
  }
  return done;
}

// ---- service

bool IsServiceInstalled() {
  // The presence of the unit file decides, not whether systemd has loaded or started the unit.
  const std::string unit = mav::SystemdUnitName(kServiceName);
  return QFileInfo::exists(QString::fromStdString(mav::SystemdUnitDir() + "/" + unit));
}

bool InstallService(const std::string& ProgramPath, std::string* Error) {
  mav::ServiceUnit unit;
  unit.name = kServiceName;
  unit.description = kServiceDisplayName;
  // "-s" is the switch that ParseSwitches turns into Service, so the unit starts the program in
  // service mode.
  unit.command = {ProgramPath, "-s"};
  // A call's answer is bounded ("MaxReturnValues"); the ceiling keeps many clients' answers at
  // once from taking the computer's memory.
  unit.memoryHigh = "1536M";
  unit.memoryMax = "2G";
  if (!mav::InstallServiceUnit(unit, Error)) return false;
  try {
    mav::RegistryBatch batch(kLM);
    // With false the key is opened but not created, so a class that is not registered gets no key
    // here; RegisterServer writes the value later, when it finds the unit.
    if (auto key = mav::Registry::OpenKey(kLM, AppIdKey(), false)) key->WriteString("LocalService", kServiceName);
    batch.Commit();
  } catch (const std::exception&) {
    // The unit is in place by now, so a failure here is logged and the installation still counts
    // as done.
    mav::log::Caught("\"LocalService\" не записан");
  }
  return true;
}

bool UninstallService(std::string* Error) {
  // The registry value is deleted below whatever became of the unit; the result and Error speak of
  // the unit alone.
  const bool removed = mav::UninstallServiceUnit(kServiceName, Error);
  try {
    mav::RegistryBatch batch(kLM);
    if (auto key = mav::Registry::OpenKey(kLM, AppIdKey(), false)) key->DeleteValue("LocalService");
    batch.Commit();
  } catch (const std::exception&) {
    mav::log::Caught("\"LocalService\" не удалён");
  }
  return removed;
}

bool SetServiceInstalled(const std::string& ProgramPath, bool Install) {
  // True means only that the other process was started. Whether the unit was written or removed
  // has to be asked of IsServiceInstalled() afterwards.
  return mav::StartDetachedProcess({ProgramPath, Install ? "/install" : "/uninstall"});
}

// ---- log

QString LogDirectory(const QString& ProgramDir) {
  // Three choices in order: the program's own folder if it can be written, the state folder
  // systemd gives, then the user's state folder. With STATE_DIRECTORY "/var/lib/a:/var/lib/b" the
  // second choice gives "/var/lib/a".
  const QFileInfo dir(ProgramDir);
  if (!ProgramDir.isEmpty() && dir.isDir() && ::access(QFile::encodeName(ProgramDir).constData(), W_OK) == 0)
    return ProgramDir;
  if (const char* state = std::getenv("STATE_DIRECTORY"); state && *state)
    // systemd may give several, separated by colons: the first one.
    return QString::fromLocal8Bit(state).section(QLatin1Char(':'), 0, 0);
  QString base;
  // The test for a leading slash turns away an empty value as well as a relative path, which the
  // XDG rules say to ignore.
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/')
    base = QString::fromLocal8Bit(xdg);
  else
    base = QDir::homePath() + QStringLiteral("/.local/state");
  // This folder may not exist yet; OpenLog creates it.
  return base + QStringLiteral("/mav");
}

bool OpenLog(const QString& Path, qint64 Limit) {
  std::lock_guard lock(gLogLock);
  // The old sink goes before the new file is tried. If Open fails, no file sink is left, LogPath()
  // is empty and warnings still reach standard error.
  if (gLogFile) GateLog().RemoveSink(gLogFile.get());
  gLogFile.reset();
  QDir().mkpath(QFileInfo(Path).absolutePath());
  auto file = std::make_shared<mav::log::FileSink>(mav::log::FileSink::Options{GateLine, "\r\n", Limit});
  if (!file->Open(QFile::encodeName(Path).toStdString())) return false;
  // Stored only after a successful Open, so a non-null gLogFile means an open log.
  gLogFile = file;
  GateLog().AddSink(std::move(file));
  return true;
}

void CloseLog() {
  // Does nothing when no file is open, so it may be called again after the log was closed.
  std::lock_guard lock(gLogLock);
  if (gLogFile) GateLog().RemoveSink(gLogFile.get());
  gLogFile.reset();
}

QString LogPath() {
  std::lock_guard lock(gLogLock);
  return gLogFile ? QFile::decodeName(QByteArray::fromStdString(gLogFile->Path())) : QString();
}

// Written below the level of the standard error sink, so these lines go to the log file alone and
// show nowhere before OpenLog has succeeded.
void WriteLog(const QString& Text) { GateLog().Write(mav::log::Level::Info, Text.toStdString()); }

// ---- messages

int ShowMessageBox(const QString& Text, tDialogType Type, int Buttons) {
  mav::NotifyMessage message;
  message.text = Text.toStdString();
  mav::MessageKind kind = mav::MessageKind::Information;
  switch (Type) {
    case tDialogType::Warning: message.caption = "Внимание"; kind = mav::MessageKind::Warning; break;
    case tDialogType::Error: message.caption = "Ошибка"; kind = mav::MessageKind::Error; break;
    case tDialogType::Information: message.caption = "Информация"; break;
    case tDialogType::Confirmation: message.caption = "Подтверждение"; kind = mav::MessageKind::Question; break;
    // Sets no caption and keeps the Information kind chosen above.
    case tDialogType::Custom: break;
  }
  message.kind = kind;
  message.buttons = Buttons;
  return mav::ShowMessage(message);
}

// ---- settings

tSettings ReadSettings() {
  // The two values are settled separately, so the mode may come from the user's key and the name
  // from the machine's. If one root throws, that is logged and the other is still read.
  tSettings s;
  bool hasMode = false;
  // The user's own values, then the machine's for what the user's lack.
  for (const auto root : {kCU, kLM}) {
    try {
      auto key = mav::Registry::OpenKeyReadOnly(root, kSettingsKey);
      if (!key) continue;
      if (!hasMode && key->ValueExists("UseParName")) {
        try {
          // hasMode is set only after the read has succeeded. With a user value "abc" and a
          // machine value 1, the first read throws and the second gives true.
          s.UseParName = key->ReadInteger("UseParName") != 0;
          hasMode = true;
        } catch (const mav::Exception&) {
          // A value that is no number is no choice: the next root's is read.
        }
      }
      // Any string counts as a choice, an empty one too: a user who chose no storage is not given
      // the machine's. A value of another type is passed over.
      if (!s.HasArchName && key->GetDataType("ArchName") == mav::RegistryDataType::String) {
        s.HasArchName = true;
        s.ArchName = QString::fromStdString(key->ReadString("ArchName"));
      }
    } catch (const std::exception& e) {
      WriteLog(QStringLiteral("Настройки не прочитаны: ") + QString::fromStdString(e.what()));
    }
  }
  return s;
}

void WriteSettings(const QString& ArchName, bool UseParName) {
  try {
    // Only the user's root is written, and ReadSettings looks there first, so from then on these
    // values win over the machine's. Failure is logged and not reported to the caller.
    mav::RegistryBatch batch(kCU);
    auto key = mav::Registry::OpenKey(kCU, kSettingsKey, true);
    if (!key) return;
    key->WriteString("ArchName", ArchName.toStdString());
    key->WriteInteger("UseParName", UseParName ? 1 : 0);
    batch.Commit();
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("Настройки не сохранены: ") + QString::fromStdString(e.what()));
  }
}

// ---- command object

tDOServer::tDOServer(tCallback Callback, QObject* Parent) : QObject(Parent), callback_(std::move(Callback)) {}

// The answer is a pair, code then text; 1 is the only call number served. The qint32 cast gives
// the QVariant a fixed-size type for the wire, which a plain long would not.
QVariantList tDOServer::Invoke(int DispId, const QString& Verb, const QString& Argument) {
  if (!callback_ || DispId != 1) return {qint32(kEFail), QString()};
  return {qint32(kSOk), callback_(Verb, Argument)};
}

// Server and client both take the path from here, so they meet at the same socket. An empty path
// means that the folder is unknown, and callers treat that as no socket.
QString CommandSocketPath(bool Service) {
  const std::string dir = Service ? mavArc::ManagerSystemDir() : mav::UserRuntimeDir();
  return dir.empty() ? QString() : QString::fromStdString(dir + "/" + mav::EncodeFileName(kAppId));
}

// Serves the command object on the private local socket to the same user (or root) only; each
// connection has its own host, gone before its socket.
class tCommandFront : public QLocalServer {
public:
  explicit tCommandFront(tDOServer::tCallback Callback) : callback_(std::move(Callback)) {}
  ~tCommandFront() override {
    // The set is emptied before anything is deleted, so a disconnected signal raised by a dying
    // socket finds nothing to remove and schedules no second delete.
    for (QObject* connection : std::exchange(connections_, {})) delete connection;
  }
  bool Start(bool Service) {
    const QString path = CommandSocketPath(Service);
    // A socket another process serves stays its: only one that nobody listens on is taken over.
    if (path.isEmpty() || mav::LocalSocketServed(path.toStdString())) return false;
    // A process that died leaves its socket file behind, and listen would fail on it.
    QLocalServer::removeServer(path);
    // Has to come before listen, which applies the access rights as it creates the socket.
    setSocketOptions(UserAccessOption);
    return listen(path);
  }

protected:
  void incomingConnection(quintptr Descriptor) override {
    // Overriding this function leaves the descriptor to it until a socket takes it over, so one
    // turned away here is closed by hand.
    if (!mav::PeerTrusted(int(Descriptor), {})) {
      ::close(int(Descriptor));
      return;
    }
    auto* connection = new tConnection(callback_);
    if (!connection->Socket->setSocketDescriptor(qintptr(Descriptor))) {
      delete connection;
      return;
    }
    connection->Host->addHostSideConnection(connection->Socket);
    connections_.insert(connection);
    // The socket that sends the signal belongs to the connection, so deletion waits for the event
    // loop. remove() is true only the first time, which keeps the delete to one.
    connect(connection->Socket, &QLocalSocket::disconnected, this, [this, connection] {
      if (connections_.remove(connection)) connection->deleteLater();
    });
  }

private:
  class tConnection : public QObject {
  public:
    explicit tConnection(const tDOServer::tCallback& Callback)
        : Source(new tDOServer(Callback)), Host(new QRemoteObjectHost()), Socket(new QLocalSocket()) {
      // Qt Remote Objects has no transport for this scheme. AllowExternalRegistration lets the
      // host accept such a URL; its connections then come in through addHostSideConnection.
      Host->setHostUrl(QUrl(QStringLiteral("hdagatecmd:")), QRemoteObjectHost::AllowExternalRegistration);
      // The object's name has to match the one SendCommandToRunningInstance acquires.
      Host->enableRemoting(Source, QString::fromLatin1(kAppId));
    }
    ~tConnection() override {
      // The host goes first because it uses both the source and the socket. None of the three has
      // a parent, so nothing else deletes them.
      delete Host;
      delete Source;
      delete Socket;
    }
    tDOServer* Source;
    QRemoteObjectHost* Host;
    QLocalSocket* Socket;
  };

  tDOServer::tCallback callback_;
  // The live connections. Whichever takes one out of the set, the disconnect handler or the
  // destructor, is the one to delete it.
  QSet<QObject*> connections_;
};

// An empty text is also a valid answer, so Reached tells whether the call came back at all; it is
// true even when the answer carries an error code. TimeoutMs is granted anew to the connection,
// the replica and the call: with 10000 the whole may take around 30 seconds, and longer if the
// first socket does not answer.
QString SendCommandToRunningInstance(const QString& Verb, const QString& Argument, int TimeoutMs, bool* Reached) {
  if (Reached) *Reached = false;
  // The user's own copy, else the service, which only its own user and root reach.
  QLocalSocket socket;
  for (const bool service : {false, true}) {
    const QString path = CommandSocketPath(service);
    if (path.isEmpty() || !QFileInfo::exists(path)) continue;
    socket.connectToServer(path);
    if (socket.waitForConnected(TimeoutMs)) break;
    // Returns the socket to its unconnected state so that it can try the next path.
    socket.abort();
  }
  // Covers both cases, no socket file found and no connection made.
  if (socket.state() != QLocalSocket::ConnectedState) return {};
  // The order of declaration matters: locals are destroyed in reverse, so the replica goes before
  // its node and the node before the socket it uses.
  QRemoteObjectNode node;
  node.addClientSideConnection(&socket);
  std::unique_ptr<QRemoteObjectDynamicReplica> replica(node.acquireDynamic(QString::fromLatin1(kAppId)));
  // A dynamic replica learns its methods from the other side, so "Invoke" cannot be called by name
  // before this wait has succeeded.
  if (!mav::WaitForReplica(*replica, socket, TimeoutMs)) return {};
  QRemoteObjectPendingCall call;
  // The argument types have to match tDOServer::Invoke, and the leading 1 is the call number it
  // accepts.
  if (!QMetaObject::invokeMethod(replica.get(), "Invoke", Qt::DirectConnection, Q_RETURN_ARG(QRemoteObjectPendingCall, call),
                                 Q_ARG(int, 1), Q_ARG(QString, Verb), Q_ARG(QString, Argument)))
    return {};
  if (!call.waitForFinished(TimeoutMs)) return {};
  if (Reached) *Reached = true;
  const QVariantList answer = call.returnValue().toList();
  return answer.size() == 2 && answer[0].toInt() == kSOk ? answer[1].toString() : QString();
}

namespace {

// A word for the shell: quoted unless it is letters, digits and "_.-+:@/" only.
QString ShellWord(const QString& Word) {
  // An empty word is not plain, so it comes out as a pair of quotes and still stands as an
  // argument.
  bool plain = !Word.isEmpty();
  // isLetterOrNumber follows Unicode, so a Cyrillic alias stays unquoted.
  for (const QChar c : Word)
    if (!c.isLetterOrNumber() && !QStringLiteral("_.-+:@/").contains(c)) plain = false;
  if (plain) return Word;
  QString quoted = Word;
  // A quote cannot stand inside single quotes: the text is closed, an escaped quote added, and the
  // text opened again. a'b becomes 'a'\''b'.
  quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The registry tool of the installation the program belongs to (Bin/HdaGate/HdaGate beside
// bin/mavarc-registry), else its bare name.
QString RegistryTool(const std::string& ProgramPath) {
  // /opt/mav/Bin/HdaGate/HdaGate leads to /opt/mav/Bin/HdaGate/../../bin/mavarc-registry, which
  // canonicalFilePath() shortens to /opt/mav/bin/mavarc-registry.
  const QFileInfo tool(QFileInfo(QString::fromStdString(ProgramPath)).absolutePath() +
                       QStringLiteral("/../../bin/mavarc-registry"));
  return tool.isFile() ? tool.canonicalFilePath() : QStringLiteral("mavarc-registry");
}

}  // namespace

QString NotOpenedText(const QString& Name, const QString& Reason, const QString* Kept, const std::string& ProgramPath) {
  // Folds line breaks and runs of spaces into single spaces, so the reason fits on one log line.
  QString reason = Reason.simplified();
  if (reason.isEmpty()) reason = QStringLiteral("причина не сообщена");
  if (!reason.endsWith(QLatin1Char('.'))) reason += QLatin1Char('.');
  // The two-argument arg() fills both places in one pass, so a "%2" inside the name stays as it
  // is.
  QString text = QStringLiteral("Хранилище \"%1\" не открыто: %2").arg(Name, reason);
  // Three cases: a null Kept says nothing of an earlier storage, an empty one says that none was
  // chosen, and a name says which one remains.
  if (Kept)
    text += Kept->isEmpty() ? QStringLiteral(" Хранилище по-прежнему не выбрано.")
                            : QStringLiteral(" Осталось прежнее хранилище \"%1\".").arg(*Kept);
  // The aliases a process opens are its user's own.
  const struct passwd* me = ::getpwuid(::geteuid());
  // A user without an entry in the user database is given by number.
  const QString user = me ? QString::fromLocal8Bit(me->pw_name) : QString::number(::geteuid());
  return text + QStringLiteral(" Псевдонимы хранилищ пользователю %1 даёт root командой: %2 give-aliases %1 %3")
                    .arg(user, RegistryTool(ProgramPath), ShellWord(Name));
}

namespace {

// Whether another copy runs: the user's own, or the service's that another user (root, by hand)
// finds in its folder.
bool AnotherCopyRuns() { return mav::CheckStartTwoCopy(kMutexName) || mav::SingleInstance::HeldByService(kMutexName); }

}  // namespace

QString RunningCopyText() {
  // The service's copy, where the user's own lock is free.
  uid_t service = 0;
  // The user's own lock is looked at first; only when it is free can the copy in the way be the
  // service's.
  if (!mav::CheckStartTwoCopy(kMutexName) && mav::SingleInstance::HeldByService(kMutexName, &service)) {
    const struct passwd* owner = ::getpwuid(service);
    return QStringLiteral("пользователь %1")
        .arg(owner ? QString::fromLocal8Bit(owner->pw_name) : QString::number(service));
  }
  // From here the owner of the lock file stands for the user of the running copy.
  int error = 0;
  const std::string path = mav::SingleInstance::LockPath(kMutexName, &error);
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    // An error reported by LockPath wins; otherwise it is the one stat left in errno, read before
    // another call can change it.
    if (!error) error = errno;
    return QStringLiteral("блокировка запуска %1 недоступна: %2")
        .arg(QString::fromStdString(path), QString::fromStdString(mav::SystemErrorText(error)));
  }
  const struct passwd* owner = ::getpwuid(st.st_uid);
  return QStringLiteral("пользователь %1")
      .arg(owner ? QString::fromLocal8Bit(owner->pw_name) : QString::number(st.st_uid));
}

// ---- the server

struct tHdaGate::tLock {
  // Held for as long as the gate lives. A set lock_ also marks the server as started.
  mav::SingleInstance Lock;
};

// Only stores its arguments; nothing is locked, opened or served before StartComServer. An empty
// MakeModel stands for the StorageArchiveModel.
tHdaGate::tHdaGate(bool ServiceMode, const std::string& ProgramPath, tModelFactory MakeModel)
    : serviceMode_(ServiceMode), programPath_(ProgramPath), makeModel_(std::move(MakeModel)) {}

tHdaGate::~tHdaGate() {
  // The command callback uses this object and app_, and the front refers to *app_, so both go
  // before the application. The log hook is removed last, so lines written during the teardown are
  // still logged.
  commands_.reset();
  front_.reset();
  app_.reset();
  nsApp::SetLogHook({});
}

// False has two causes that the caller tells apart: with an empty refusal_ the start lock was not
// obtained, otherwise refusal_ names the socket that another process serves.
bool tHdaGate::StartComServer() {
  if (lock_) return true;
  const QString dir = LogDirectory(QFileInfo(QString::fromStdString(programPath_)).absolutePath());
  OpenLog(dir + QStringLiteral("/HdaGate.log"));
  // A local until the sockets have been checked: an early return destroys it, and lock_ stays
  // empty.
  auto lock = std::make_unique<tLock>();
  lock->Lock = mav::OneStart(kMutexName);
  if (!lock->Lock.Owned()) return false;
  // A socket another process serves (a copy of another user's, such as root's started by hand)
  // stays its: this copy does not serve beside it.
  for (const QString& socket : {nsApp::tRemoteFront::SocketPath(serviceMode_), CommandSocketPath(serviceMode_)})
    if (!socket.isEmpty() && mav::LocalSocketServed(socket.toStdString())) {
      refusal_ = "сокет \"" + socket.toStdString() + "\" уже обслуживает другой процесс";
      return false;
    }
  lock_ = std::move(lock);
  nsApp::SetLogHook([](const QString& line) { WriteLog(line); });
  app_ = std::make_unique<nsApp::tApplication>(makeModel_ ? makeModel_()
                                                          : std::make_unique<mav::hda::StorageArchiveModel>());
  // Paths from Code until the settings say otherwise.
  app_->SetArchName(QString(), false);
  // The front takes a reference to the application, so app_ has to exist first and outlive it.
  front_ = std::make_unique<nsApp::tRemoteFront>(*app_);
  if (serviceMode_) {
    // The service's socket folder: its group may look in, others (the operators) only pass
    // through to the sockets meant for them, as the units make it.
    const std::string system = mavArc::ManagerSystemDir();
    // Only a folder made here gets its mode; an existing one keeps its own. chmod sets the bits
    // exactly, where a mode given at creation would be cut by the umask.
    if (!QFileInfo::exists(QString::fromStdString(system)) && QDir().mkpath(QString::fromStdString(system)))
      ::chmod(system.c_str(), 0751);
  }
  const QString socket = nsApp::tRemoteFront::SocketPath(serviceMode_);
  // A socket that cannot be opened is logged and does not stop the start.
  if (socket.isEmpty() || !front_->Start(socket, serviceMode_))
    WriteLog(QStringLiteral("Сокет сервера недоступен: ") + socket);
  uint16_t port = 0;
  QByteArray key;
  if (nsApp::tRemoteFront::TcpSettings(port, key, nullptr)) front_->StartTcp(port, key);
  // Overwrites this function's own key. QByteArray detaches before a write, so a copy held
  // elsewhere is not changed by it.
  key.fill('\0');
  commands_ = std::make_unique<tCommandFront>([this](const QString& verb, const QString& argument) {
    return HandleCommand(verb, argument);
  });
  const bool commands = commands_->Start(serviceMode_);
  // The logged result is that of the command socket alone, 0x00000000 when it listens. The start
  // succeeds either way.
  WriteLog(QString::asprintf("0x%08X", unsigned(commands ? kSOk : kEFail)));
  return true;
}

void tHdaGate::LoadSettings() {
  const tSettings s = ReadSettings();
  // Without a stored name the current one is kept and only the mode changes. SetArchName is used
  // rather than SwitchStorage, so the name stays chosen even if its storage does not open.
  SetArchName(s.HasArchName ? s.ArchName : ArchName(), s.UseParName);
  // Kept by name for the window and the settings; the log says why it is not served.
  if (app_ && !ArchName().isEmpty() && !Connected())
    GateLog().Write(
        mav::log::Level::Warning,
        NotOpenedText(ArchName(), app_->getArchive().getConnectError(), nullptr, programPath_).toStdString());
}

// Needs the application: without app_ the name reads as empty and the mode as false, and those
// would be saved.
void tHdaGate::SaveSettings() { WriteSettings(ArchName(), UseParName()); }

// Runs in the serving copy for a command from a second start, and the text returned is what that
// start receives. An unknown verb gets an empty answer.
QString tHdaGate::HandleCommand(const QString& Verb, const QString& Argument) {
  // Empty when the switch is done, else why not.
  if (Verb == QLatin1String("setarchname")) {
    QString message;
    SwitchStorage(Argument, &message);
    return message;
  }
  if (Verb == QLatin1String("getarchname")) return ArchName();
  // A second start without words sends an empty verb, which asks for the window. If no window has
  // set OnShowWindow, the fixed answer tells the caller so, and RunHdaGate compares it with the
  // same constant.
  if (Verb.isEmpty()) {
    if (!OnShowWindow) return QString::fromUtf8(kNoWindowAnswer);
    OnShowWindow();
  }
  return {};
}

void tHdaGate::SetArchName(const QString& Name, bool UseParName) {
  if (app_) app_->SetArchName(Name, UseParName);
}

bool tHdaGate::SwitchStorage(const QString& Name, QString* Message) {
  if (!app_) return false;
  // Read before the attempt, since the failure text names the storage that was being served until
  // then.
  const QString kept = ArchName();
  QString reason;
  if (app_->SwitchStorage(Name, &reason)) {
    WriteLog(Name.isEmpty() ? QStringLiteral("Хранилище не выбрано.")
                            : QStringLiteral("Обслуживается хранилище \"%1\".").arg(Name));
    return true;
  }
  const QString text = NotOpenedText(Name, reason, &kept, programPath_);
  GateLog().Write(mav::log::Level::Warning, text.toStdString());
  // Message may be null and is left untouched on success, which is why an empty text means success
  // in HandleCommand.
  if (Message) *Message = text;
  return false;
}

QString tHdaGate::ArchName() const { return app_ ? app_->getArchive().getStorageName() : QString(); }
bool tHdaGate::UseParName() const { return app_ && app_->getArchive().UseParName; }
// A name can be set while getStorage() is null, that is, chosen but not open; LoadSettings warns
// about that state.
bool tHdaGate::Connected() const { return app_ && app_->getArchive().getStorage() != nullptr; }

// ---- the program

namespace {

// Exceptions that escape event handlers go to the log, without a dialog.
class tGateApplication : public QApplication {
public:
  using QApplication::QApplication;
  // False tells Qt that the event was not handled; the event loop goes on.
  bool notify(QObject* Receiver, QEvent* Event) override {
    try {
      return QApplication::notify(Receiver, Event);
    } catch (const std::exception& e) {
      WriteLog(QString::fromStdString(e.what()));
    } catch (...) {
      WriteLog(QStringLiteral("Неизвестное исключение"));
    }
    return false;
  }
};

bool HasDisplay() {
  // QT_QPA_PLATFORM counts as well, because it names a Qt platform outright even where no display
  // is set. An empty value counts as unset.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace

namespace {

// Why the start lock cannot be had at all, other than because another copy holds it ("" then).
std::string LockRefusal() { return mav::SingleInstance::Acquire(kMutexName).Refusal(); }

// A start that does not serve because another copy runs, or because the start lock cannot be had:
// it says which; the exit code.
int GiveWay() {
  // The attempt to take the lock is made only for its refusal text; the lock object is a temporary
  // and is gone once LockRefusal() returns.
  if (const std::string refusal = LockRefusal(); !refusal.empty()) {
    std::fprintf(stderr, "HdaGate: не запускается: %s\n", refusal.c_str());
    return 1;
  }
  std::fprintf(stderr, "HdaGate: уже работает другая копия (%s): эта не запускается\n",
               RunningCopyText().toLocal8Bit().constData());
  return 1;
}

// Notice: a warning for standard error and the log, written once the log is open.
int Serve(bool ServiceMode, bool Display, const std::string& Program, const tWindowFactory& MakeWindow,
          const QString& Notice = {}) {
  int result = 0;
  // A setting that is no number is told now, not when a client comes.
  nsApp::CheckGateSettings();
  {
    // Lives in an inner block so that its destructor runs before CloseLog, and its last lines
    // still reach the file.
    tHdaGate gate(ServiceMode, Program);
    // Before anything is served: a signal then ends the loop as soon as it runs.
    mav::WatchTerminationSignals(&gate, [] { QCoreApplication::quit(); });
    // Another copy took the lock after this one looked, or serves its socket.
    if (!gate.StartComServer()) {
      // An empty refusal means the lock was the obstacle, and GiveWay finds out whether another
      // copy holds it or it cannot be had at all.
      if (gate.StartRefusal().empty()) return GiveWay();
      WriteLog(QString::fromStdString("Сервер не запускается: " + gate.StartRefusal()));
      std::fprintf(stderr, "HdaGate: не запускается: %s\n", gate.StartRefusal().c_str());
      return 1;
    }
    if (!Notice.isEmpty()) GateLog().Write(mav::log::Level::Warning, Notice.toStdString());
    // Comes after StartComServer because the name and mode are handed to the application made
    // there, and without it they would be dropped.
    gate.LoadSettings();
    std::unique_ptr<QObject> window;
    // Stays null without a display or a factory, or when the factory makes none; the server then
    // runs without windows and logs its start and end here.
    if (Display && MakeWindow) window = MakeWindow(gate);
    if (!window) WriteLog(QStringLiteral("Server started: Version ") + FileVersion());
    result = QCoreApplication::exec();
    if (window)
      window.reset();
    else
      WriteLog(QStringLiteral("Сервер выгружается: Версия ") + FileVersion());
    // Done while the gate still has its application, from which the name and mode are taken.
    gate.SaveSettings();
    gate.App().ShutdownApartments();
  }
  CloseLog();
  return result;
}

}  // namespace

int RunHdaGate(int argc, char** argv, tWindowFactory MakeWindow) {
  mav::SetCommandLine(argc, argv);
  const std::vector<std::string> arguments(argv, argv + argc);
  static const mav::ProgramUsage usage{
      "HdaGate: the historical-data server; without a switch the window program, or the service when installed\n"
      "  -s                   run without windows (the service)\n"
      "  -install             write the service's systemd unit\n"
      "  -uninstall           remove it\n"
      "  /regserver           write the class keys\n"
      "  /unregserver         remove them\n"
      "  setarchname <alias>  the storage the running copy serves\n"
      "  getarchname          print the storage the running copy serves\n",
      [](const std::vector<std::string>& words, size_t& i) {
        // Tells whether word i is known. Moving i forward consumes the alias, so it may be any
        // text: in {"HdaGate", "setarchname", "Plant"} i goes from 1 to 2. Position 1 is required
        // because ParseSwitches takes the verb from there.
        if (i == 1 && mav::WordIs(words[i], {"setarchname"})) {
          if (i + 1 < words.size()) ++i;
          return true;
        }
        return (i == 1 && mav::WordIs(words[i], {"getarchname"})) ||
               mav::WordIs(words[i], {"-s", "/s", "-install", "/install", "-uninstall", "/uninstall", "/regserver",
                                      "-regserver", "/unregserver", "-unregserver", "-Embedding", "/Embedding"});
      }};
  // A result of 0 or more is the exit code to leave with; a negative one means go on.
  if (const int code = mav::CheckProgramArguments(arguments, usage); code >= 0) return code;
  mav::EnsureXdgRuntimeDir();
  const tSwitches switches = ParseSwitches(arguments);
  const bool display = HasDisplay();
  std::unique_ptr<QCoreApplication> app;
  if (display)
    app = std::make_unique<tGateApplication>(argc, argv);
  else
    app = std::make_unique<QCoreApplication>(argc, argv);
  QCoreApplication::setApplicationName(QString::fromLatin1(kProgramFileName));
  mav::SetApplicationTitle(kTitle);
  if (display) {
    // The cast holds because the same flag chose tGateApplication above. Closing the last window
    // then leaves the server running.
    static_cast<QApplication*>(app.get())->setQuitOnLastWindowClosed(false);
    mav::LoadQtTranslations();
  }
  const std::string program = QCoreApplication::applicationFilePath().toStdString();
  int result = 0;
  try {
    if (switches.Service) {
      if (AnotherCopyRuns()) return GiveWay();
      result = Serve(true, display, program, MakeWindow);
    } else if (switches.Install || switches.Uninstall) {
      std::string error;
      const bool done = switches.Install ? InstallService(program, &error) : UninstallService(&error);
      if (!done) ShowMessageBox(QString::fromStdString(error), tDialogType::Error, mav::MB_OK);
      return done ? 0 : 1;
    } else if (AnotherCopyRuns()) {
      // The running copy takes the words; its answer to getarchname is printed, to setarchname
      // is empty or why the storage did not open. That one answers once the storage has opened,
      // which may take as long as the database server's connect timeout.
      const bool switching = switches.Verb == QLatin1String("setarchname");
      bool reached = false;
      // A switch of storage may wait 5 * 60 * 1000 = 300000 ms, any other command 10000 ms.
      const QString answer =
          SendCommandToRunningInstance(switches.Verb, switches.Argument, switching ? kSwitchWaitMs : 10000, &reached);
      if (!reached) {
        // The lock may seem taken only because it cannot be had at all; GiveWay then reports that
        // reason instead of another copy.
        if (!LockRefusal().empty()) return GiveWay();
        // Another user's copy (the service's, for an operator) or one still starting.
        std::fprintf(stderr,
                     "HdaGate: уже работает другая копия (%s), команда ей не передана: она принимает команды "
                     "только от своего пользователя и root\n",
                     RunningCopyText().toLocal8Bit().constData());
        return 1;
      }
      if (switches.Verb.isEmpty() && answer == QLatin1String(kNoWindowAnswer)) {
        // Nothing to show: this start does not serve beside it, and says so.
        std::fprintf(stderr,
                     "HdaGate: уже работает другая копия (%s), без окна: эта не запускается; хранилище ей даёт "
                     "команда HdaGate setarchname <псевдоним>\n",
                     RunningCopyText().toLocal8Bit().constData());
        return 1;
      }
      // For setarchname a text is the reason of failure, so it goes to standard error with exit
      // code 1.
      if (switching && !answer.isEmpty()) {
        std::fprintf(stderr, "HdaGate: %s\n", answer.toLocal8Bit().constData());
        return 1;
      }
      if (switches.Verb == QLatin1String("getarchname")) std::printf("%s\n", answer.toLocal8Bit().constData());
      // When the service cannot be started, the chain goes on and the later branches do the work
      // in this process.
      return 0;
    } else if (IsServiceInstalled() && mav::GetServiceControl().Start(kServiceName)) {
      return 0;
    } else if (switches.Verb == QLatin1String("getarchname")) {
      // No copy runs: the storage it would serve.
      std::printf("%s\n", ReadSettings().ArchName.toLocal8Bit().constData());
      return 0;
    } else if (switches.RegServer) {
      return RegisterServer(program) ? 0 : 1;
    } else if (switches.UnregServer) {
      return SetServerRegistered(false, false) ? 0 : 1;
    } else {
      QString notice;
      // Reached with an installed service only after the attempt to start it has failed, so the
      // user is told that the server runs as a program.
      if (IsServiceInstalled())
        notice =
            QStringLiteral("Служба %1 не запущена: сервер работает как программа").arg(QLatin1String(kServiceName));
      // No copy runs to take the command, so the name is saved first and Serve reads it back
      // through LoadSettings. The stored mode is read again and written unchanged.
      if (switches.Verb == QLatin1String("setarchname")) WriteSettings(switches.Argument, ReadSettings().UseParName);
      result = Serve(false, display, program, MakeWindow, notice);
    }
  } catch (const std::exception& e) {
    WriteLog(QString::fromStdString(e.what()));
    ShowMessageBox(QString::fromStdString(e.what()), tDialogType::Error, mav::MB_OK);
    // Serve closes the log only on its normal way out, so an exception leaves that to this
    // handler.
    CloseLog();
    return 1;
  }
  // The client library's event threads may outlive the storage and crash in its static
  // destructors at exit: shut it down and leave without running them.
  fb_shutdown(5000, fb_shutrsn_app_stopped);
  // _Exit skips static destructors and does not flush stdio, so the application object is
  // destroyed and both streams are flushed by hand first.
  app.reset();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(result);
}

}  // namespace nsHdaGate
