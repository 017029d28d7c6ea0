#include "storage/manager_link.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRemoteObjectDynamicReplica>
#include <QRemoteObjectHost>
#include <QRemoteObjectNode>
#include <QRemoteObjectPendingCall>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "app/timer_alarm.h"
#include "platform/kept.h"
#include "platform/log.h"
#include "platform/main_thread.h"
#include "platform/notifier.h"
#include "platform/paths.h"
#include "platform/peer_credentials.h"
#include "platform/process.h"
#include "platform/psk_channel.h"
#include "platform/registry.h"
#include "platform/runtime_dir.h"
#include "storage/arc_common.h"
#include "storage/arc_program.h"

namespace mavArc {
namespace {

constexpr int kConnectTimeoutMs = mavArcManagerAnswerMs;
// How often the socket of a manager just started is looked for.
constexpr int kLookForStartedMs = 50;
constexpr int kCallTimeoutMs = 5000;

std::mutex gFactoryMutex;
ManagerFactory gFactory;

// Lets an object go once the event loop is back: not from inside a call of its own.
template <typename T>
void LetGoLater(std::shared_ptr<T> object) {
  if (!object) return;
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(
        app, [object] {}, Qt::QueuedConnection);
}

// Links that wait for the answer to a stop, whoever held them (the event loop's thread only). Kept,
// never destroyed at exit: their objects' destructors would run the link's code.
std::vector<std::shared_ptr<void>>& Stopping() {
  static auto* links = mav::Keep(new std::vector<std::shared_ptr<void>>);
  return *links;
}

// A manager reached over Qt Remote Objects, on a connection of its own: once it goes it stays gone
// (no reconnection to whatever manager listens there next, which would not know this writer).
class RemoteManager : public ImavArcManager, public std::enable_shared_from_this<RemoteManager> {
public:
  // Over a socket already connected (and authenticated); the node owns it.
  explicit RemoteManager(QIODevice* socket) : socket_(socket) {
    socket->setParent(&node_);
    if (auto* local = qobject_cast<QLocalSocket*>(socket))
      QObject::connect(local, &QLocalSocket::disconnected, &watch_, [this] { Gone(); });
    else if (auto* tcp = qobject_cast<QAbstractSocket*>(socket))
      QObject::connect(tcp, &QAbstractSocket::disconnected, &watch_, [this] { Gone(); });
    node_.addClientSideConnection(socket);
    replica_.reset(node_.acquireDynamic(mavArcManagerObjectName));
  }
  // Tells Ready once, from the event loop: true when the manager has served its object, false when
  // the connection goes or TimeoutMs pass first. Nothing is told once this object is gone.
  void WhenReady(int TimeoutMs, std::function<void(bool)> Ready) {
    auto told = std::make_shared<std::function<void(bool)>>(std::move(Ready));
    ready_ = told;
    const auto tell = [told](bool ready) {
      if (auto once = std::move(*told)) {
        *told = nullptr;
        once(ready);
      }
    };
    if (!replica_ || lost_) {
      QTimer::singleShot(0, &watch_, [tell] { tell(false); });
      return;
    }
    if (replica_->isInitialized()) {
      QTimer::singleShot(0, &watch_, [tell] { tell(true); });
      return;
    }
    // A connection dropped before the replica has its state would ask its meta-object, which a
    // dynamic replica lacks until then: this one lives on the replica and goes with it.
    QObject::connect(replica_.get(), &QRemoteObjectReplica::initialized, replica_.get(), [tell] { tell(true); });
    if (auto* local = qobject_cast<QLocalSocket*>(socket_))
      QObject::connect(local, &QLocalSocket::disconnected, &watch_, [tell] { tell(false); });
    else if (auto* tcp = qobject_cast<QAbstractSocket*>(socket_))
      QObject::connect(tcp, &QAbstractSocket::disconnected, &watch_, [tell] { tell(false); });
    QTimer::singleShot(TimeoutMs, &watch_, [tell] { tell(false); });
  }
  // Nothing of WhenReady is told any more: its holder goes.
  void ForgetReady() {
    if (ready_) *ready_ = nullptr;
    ready_.reset();
  }
  bool Lost() const override { return lost_; }
  void SetOnLost(std::function<void()> told) override { onLost_ = std::move(told); }

  int32_t Start(const std::string& guid, const std::string& path, const std::string& user,
                const std::string& password) override {
    if (!replica_ || lost_ || !replica_->isReplicaValid()) return mavArcManagerUnreachable;
    QRemoteObjectPendingCall call;
    if (!QMetaObject::invokeMethod(
            replica_.get(), "Start", Qt::DirectConnection, Q_RETURN_ARG(QRemoteObjectPendingCall, call),
            Q_ARG(QString, QString::fromStdString(guid)), Q_ARG(QString, QString::fromStdString(path)),
            Q_ARG(QString, QString::fromStdString(user)), Q_ARG(QString, QString::fromStdString(password))))
      return mavArcManagerUnreachable;
    // A manager that gives no answer in time is given up.
    WhenAnswered(call, [this](bool answered, int32_t) {
      if (!answered) Gone();
    });
    return 0;
  }
  int32_t SendPing() override {
    if (!replica_ || lost_ || !replica_->isReplicaValid()) return mavArcManagerUnreachable;
    QRemoteObjectPendingCall call;
    if (!QMetaObject::invokeMethod(replica_.get(), "Ping", Qt::DirectConnection,
                                   Q_RETURN_ARG(QRemoteObjectPendingCall, call)))
      return mavArcManagerUnreachable;
    WhenAnswered(call, [this](bool answered, int32_t result) {
      if (!answered || result < 0) Gone();
    });
    return 0;
  }
  int32_t SendStop(const std::string& guid, const std::string& path) override {
    // Not lost_: a link given up for a late answer still leads to the manager that has the writer.
    if (!replica_ || !replica_->isReplicaValid()) return mavArcManagerUnreachable;
    QRemoteObjectPendingCall call;
    if (!QMetaObject::invokeMethod(
            replica_.get(), "Stop", Qt::DirectConnection, Q_RETURN_ARG(QRemoteObjectPendingCall, call),
            Q_ARG(QString, QString::fromStdString(guid)), Q_ARG(QString, QString::fromStdString(path))))
      return mavArcManagerUnreachable;
    // Handed to the system at once: a program that ends right after its stop still has it sent.
    if (auto* local = qobject_cast<QLocalSocket*>(socket_))
      local->flush();
    else if (auto* tcp = qobject_cast<QAbstractSocket*>(socket_))
      tcp->flush();
    // Kept until the answer, or its bound: the holder lets go of the link now.
    std::shared_ptr<void> self = shared_from_this();
    Stopping().push_back(self);
    WhenAnswered(call, [self](bool, int32_t) {
      auto& stopping = Stopping();
      stopping.erase(std::remove(stopping.begin(), stopping.end(), self), stopping.end());
      LetGoLater(self);
    });
    return 0;
  }
  int32_t Stop(const std::string& guid, const std::string& path) override {
    return Call([&](QRemoteObjectPendingCall& call) {
      return QMetaObject::invokeMethod(replica_.get(), "Stop", Qt::DirectConnection,
                                       Q_RETURN_ARG(QRemoteObjectPendingCall, call),
                                       Q_ARG(QString, QString::fromStdString(guid)),
                                       Q_ARG(QString, QString::fromStdString(path)));
    });
  }
  int32_t Ping() override {
    return Call([&](QRemoteObjectPendingCall& call) {
      return QMetaObject::invokeMethod(replica_.get(), "Ping", Qt::DirectConnection,
                                       Q_RETURN_ARG(QRemoteObjectPendingCall, call));
    });
  }

private:
  // Waits for a call's answer on the event loop, kCallTimeoutMs at most: Answered is told once,
  // with whether the manager answered and its result.
  void WhenAnswered(const QRemoteObjectPendingCall& call, std::function<void(bool answered, int32_t result)> Answered) {
    auto* watcher = new QRemoteObjectPendingCallWatcher(call, &watch_);
    auto told = std::make_shared<std::function<void(bool, int32_t)>>(std::move(Answered));
    const auto tell = [watcher, told](bool answered, int32_t result) {
      watcher->deleteLater();
      if (auto once = std::move(*told)) {
        *told = nullptr;
        once(answered, result);
      }
    };
    auto* deadline = new QTimer(watcher);
    deadline->setSingleShot(true);
    // Not coarse: such a timer may fire a second or more early.
    deadline->setTimerType(Qt::PreciseTimer);
    QObject::connect(deadline, &QTimer::timeout, watcher, [tell] { tell(false, mavArcManagerUnreachable); });
    QObject::connect(watcher, &QRemoteObjectPendingCallWatcher::finished, watcher, [tell, watcher] {
      bool ok = watcher->error() == QRemoteObjectPendingCall::NoError;
      const int result = ok ? watcher->returnValue().toInt(&ok) : 0;
      tell(ok, ok ? result : mavArcManagerUnreachable);
    });
    deadline->start(kCallTimeoutMs);
  }
  int32_t Call(const std::function<bool(QRemoteObjectPendingCall&)>& invoke) {
    if (!replica_ || lost_ || !replica_->isReplicaValid()) return mavArcManagerUnreachable;
    // The wait runs the event loop, where the holder may let this link go: it lives until the answer.
    const auto keep = weak_from_this().lock();
    QRemoteObjectPendingCall call;
    if (!invoke(call)) return mavArcManagerUnreachable;
    if (!call.waitForFinished(kCallTimeoutMs) || call.error() != QRemoteObjectPendingCall::NoError) {
      // A manager that leaves a call unanswered is not waited for again.
      Gone();
      return mavArcManagerUnreachable;
    }
    bool ok = false;
    const int result = call.returnValue().toInt(&ok);
    return ok ? result : mavArcManagerUnreachable;
  }

  // The manager is gone or given up: for good, told to the holder later (it may let this object go
  // at once).
  void Gone() {
    if (lost_) return;
    lost_ = true;
    QTimer::singleShot(0, &watch_, [this] {
      if (auto told = std::move(onLost_)) told();
    });
  }

  QRemoteObjectNode node_;
  // The node's.
  QIODevice* socket_;
  std::unique_ptr<QRemoteObjectDynamicReplica> replica_;
  bool lost_ = false;
  std::function<void()> onLost_;
  // What WhenReady tells, while it waits.
  std::shared_ptr<std::function<void(bool)>> ready_;
  // The context of the loss's connections, gone first: a connection closed with this object tells nothing.
  QObject watch_;
};

// Whether the user of a local peer may call: the same user, root, or a member of the group.
bool PeerAllowed(int fd, bool withGroup, const std::string& group) {
  return mav::PeerTrusted(fd, withGroup ? std::vector<std::string>{group} : std::vector<std::string>{});
}

// A socket connecting to a local address without waiting; null when nobody listens there (no
// socket, or nobody behind it), which a local socket knows at once.
QLocalSocket* BeginLocal(const std::string& address) {
  if (address.empty()) return nullptr;
  const QString path = QString::fromStdString(address.substr(6));
  if (!std::filesystem::exists(path.toStdString())) return nullptr;
  auto* socket = new QLocalSocket();
  socket->connectToServer(path);
  if (socket->state() == QLocalSocket::UnconnectedState) {
    delete socket;
    return nullptr;
  }
  return socket;
}

// The manager program of the program root.
std::string ManagerProgram() { return mav::JoinPath(mavArcGetArcDir(), "Bin/HulmManager/HulmManager"); }

// Starts the manager program, as an object activation would; false when it cannot be started (told
// once in the process).
bool StartManagerProgram(const std::string& program) {
  static std::atomic<bool> told{false};
  // In a session of its own, without the storage's streams: a pipe reading the writer ends with it.
  if (::access(program.c_str(), X_OK) == 0 && mav::StartDetachedProcess({program, "-Embedding"})) return true;
  if (!told.exchange(true)) mav::DebugLog("Менеджер хранилищ не запущен: " + program);
  return false;
}

// Looks for a started manager's socket and, once it is there, runs a pass of the alarm list at
// once: storages that try again from there need not wait for its next check, a second later.
void HastenWhenListening(const std::vector<std::string>& addresses) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || !mav::MainThread::IsMainThread()) return;
  auto* look = new QTimer(app);
  look->setInterval(kLookForStartedMs);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(mavArcManagerStartWaitMs);
  QObject::connect(look, &QTimer::timeout, look, [look, addresses, until] {
    const bool listening = std::any_of(addresses.begin(), addresses.end(), [](const std::string& address) {
      return !address.empty() && std::filesystem::exists(address.substr(6));
    });
    if (!listening && std::chrono::steady_clock::now() < until) return;
    look->deleteLater();
    if (listening) mav::GlobalListTimerAlarm().CheckAllExecute();
  });
  look->start();
}

// The last start of a manager program in this process: the storages of a process start one at a
// time, and give it its time to answer.
std::mutex gStartMutex;
std::string gStartedProgram;
std::chrono::steady_clock::time_point gStartedAt;

// No manager of this computer listens: its program is started (once in mavArcManagerStartWaitMs).
void StartThisComputer(const std::vector<std::string>& addresses, std::string& reason, bool& starting) {
  const std::string program = ManagerProgram();
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(gStartMutex);
    if (gStartedProgram == program && now - gStartedAt < std::chrono::milliseconds(mavArcManagerStartWaitMs)) {
      starting = true;
      reason = "запущенный менеджер хранилищ ещё не ответил";
      return;
    }
  }
  // Nothing waits here for it: the caller asks again while it starts.
  if (!StartManagerProgram(program)) {
    reason = "программа менеджера хранилищ " + program + " не запускается";
    return;
  }
  {
    std::lock_guard lock(gStartMutex);
    gStartedProgram = program;
    gStartedAt = now;
  }
  HastenWhenListening(addresses);
  starting = true;
  reason = "менеджер хранилищ запущен и ещё не ответил";
}

int ManagerPort() {
  auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine, mavArcRegistryKey);
  const int port = key ? key->ReadInteger("ManagerPort", 0) : 0;
  return port > 0 && port <= 65535 ? port : 0;
}

// The port and key of the channel to other computers' managers; false with the reason.
bool RemoteChannel(int& port, QByteArray& key, std::string& reason) {
  port = ManagerPort();
  std::string keyError;
  if (port == 0) {
    reason = "не задан порт менеджеров хранилищ других компьютеров (\"ManagerPort\")";
    return false;
  }
  if (!ManagerLinkKey(key, &keyError)) {
    reason = "не прочитан ключ канала менеджеров хранилищ: " + keyError;
    return false;
  }
  return true;
}

// One making of a link, run by the event loop: this computer's addresses one after another, or
// another computer's channel; the link is handed on once its manager has served its object.
class PendingLink {
public:
  explicit PendingLink(ManagerLinked linked) : linked_(std::move(linked)) {}
  ~PendingLink() {
    // Nothing of the link being made runs after this: its manager tells nobody, and lives on only
    // until the event loop is back (this may run inside one of its calls).
    if (manager_) manager_->ForgetReady();
    LetGoLater(std::move(manager_));
  }
  PendingLink(const PendingLink&) = delete;
  PendingLink& operator=(const PendingLink&) = delete;

  void BeginThisComputer() {
    addresses_ = {ManagerAddress(""), ManagerSystemAddress()};
    Next();
  }
  void BeginRemote(const std::string& host) {
    int port = 0;
    QByteArray key;
    std::string reason;
    if (!RemoteChannel(port, key, reason)) return Tell(nullptr, reason, false);
    // Connected and authenticated by the event loop: nothing here waits for the other computer.
    connector_ = std::make_unique<mav::PskConnector>(
        QString::fromStdString(host), static_cast<uint16_t>(port), key, kConnectTimeoutMs,
        [this, host](std::unique_ptr<QSslSocket> socket, mav::PskConnectResult, const std::string& error) {
          if (!socket) return Tell(nullptr, "менеджер хранилищ " + host + " недоступен: " + error, false);
          Await(std::make_shared<RemoteManager>(socket.release()), [this, host] {
            Tell(nullptr, "менеджер хранилищ " + host + " не ответил за " + std::to_string(kConnectTimeoutMs) + " мс",
                 false);
          });
        });
    key.fill('\0');
  }

  // Ends with no link, unless told already.
  void Fail(const std::string& why) { Tell(nullptr, why, false); }

private:
  // The next address of this computer that has a listener; a start of the manager after the last.
  void Next() {
    while (next_ < addresses_.size()) {
      QLocalSocket* socket = BeginLocal(addresses_[next_++]);
      if (!socket) continue;
      heard_ = true;
      if (socket->state() == QLocalSocket::ConnectedState) return AwaitLocal(socket);
      // Its listener's queue is full: the connection is made when it takes one, or not in time.
      connecting_.reset(socket);
      QObject::connect(socket, &QLocalSocket::connected, &watch_, [this, socket] {
        connecting_.release();
        AwaitLocal(socket);
      });
      const int attempt = ++attempt_;
      QObject::connect(socket, &QLocalSocket::errorOccurred, &watch_, [this] { Drop(); });
      QTimer::singleShot(kConnectTimeoutMs, &watch_, [this, attempt] {
        if (attempt == attempt_) Drop();
      });
      return;
    }
    if (heard_)
      return Tell(nullptr,
                  "менеджер хранилищ этого компьютера не ответил за " + std::to_string(kConnectTimeoutMs) + " мс",
                  false);
    std::string reason;
    bool starting = false;
    StartThisComputer(addresses_, reason, starting);
    Tell(nullptr, reason, starting);
  }
  // The connection being made is given up; the next address is tried.
  void Drop() {
    if (!connecting_) return;
    QObject::disconnect(connecting_.get(), nullptr, &watch_, nullptr);
    connecting_.release()->deleteLater();
    Next();
  }
  void AwaitLocal(QLocalSocket* socket) {
    Await(std::make_shared<RemoteManager>(socket), [this] { Next(); });
  }
  void Await(std::shared_ptr<RemoteManager> manager, std::function<void()> failed) {
    manager_ = std::move(manager);
    manager_->WhenReady(kConnectTimeoutMs, [this, failed = std::move(failed)](bool ready) {
      std::shared_ptr<RemoteManager> manager = std::move(manager_);
      LetGoLater(manager);
      if (!ready) return failed();
      {
        // A start is over once a manager answers: when that one goes, the next is started at once.
        std::lock_guard lock(gStartMutex);
        gStartedProgram.clear();
      }
      Tell(manager, "", false);
    });
  }
  // Tells the outcome once; this object may be gone right after.
  void Tell(std::shared_ptr<ImavArcManager> manager, const std::string& reason, bool starting) {
    if (auto linked = std::move(linked_)) {
      linked_ = nullptr;
      linked(std::move(manager), reason, starting);
    }
  }

  ManagerLinked linked_;
  std::vector<std::string> addresses_;
  size_t next_ = 0;
  // Some address had a listener.
  bool heard_ = false;
  // The connections made one after another, for their bounds.
  int attempt_ = 0;
  std::unique_ptr<QLocalSocket> connecting_;
  // Another computer's channel being made.
  std::unique_ptr<mav::PskConnector> connector_;
  std::shared_ptr<RemoteManager> manager_;
  // The context of the connections above, gone first.
  QObject watch_;
};

}  // namespace

namespace manager_detail {
int Source::Start(const QString& guid, const QString& path, const QString& user, const QString& password) {
  return implementation_.Start(guid.toStdString(), path.toStdString(), user.toStdString(), password.toStdString());
}
int Source::Stop(const QString& guid, const QString& path) {
  return implementation_.Stop(guid.toStdString(), path.toStdString());
}
int Source::Ping() { return implementation_.Ping(); }
}  // namespace manager_detail

std::string ManagerAddress(const std::string& host) {
  if (host.empty() || host == "localhost") {
    const std::string dir = mav::UserRuntimeDir();
    return dir.empty() ? "" : "local:" + mav::JoinPath(dir, mavArcManagerObjectName);
  }
  QByteArray key;
  const int port = ManagerPort();
  if (port == 0 || !ManagerLinkKey(key)) return "";
  key.fill('\0');
  return "tcp://" + host + ":" + std::to_string(port);
}

std::string ManagerSystemDir() { return mav::ServiceFolderName(); }

std::string ManagerSystemAddress() { return "local:" + mav::JoinPath(ManagerSystemDir(), mavArcManagerObjectName); }

bool ManagerLinkKey(QByteArray& key, std::string* error) {
  auto reg = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine, mavArcRegistryKey);
  const std::string file = reg ? reg->ReadString("ManagerKeyFile", "") : "";
  if (file.empty()) {
    if (error) *error = "ManagerKeyFile is not set";
    return false;
  }
  return mav::ReadPskKeyFile(file, key, error);
}

void SetManagerFactory(ManagerFactory factory) {
  std::lock_guard lock(gFactoryMutex);
  gFactory = std::move(factory);
}

std::shared_ptr<void> ConnectManagerObject(const std::string& host, ManagerLinked Linked) {
  {
    std::lock_guard lock(gFactoryMutex);
    if (gFactory) {
      auto manager = gFactory(host);
      Linked(manager, manager ? "" : "менеджер хранилищ не создан", false);
      return nullptr;
    }
  }
  auto pending = std::make_shared<PendingLink>(
      [Linked = std::move(Linked)](std::shared_ptr<ImavArcManager> manager, const std::string& reason, bool starting) {
        const std::string why = reason.empty() && !manager ? "менеджер хранилищ не создан" : reason;
        Linked(std::move(manager), why, starting);
      });
  try {
    if (host.empty() || host == "localhost")
      pending->BeginThisComputer();
    else
      pending->BeginRemote(host);
  } catch (...) {
    pending->Fail(mav::log::CaughtText());
  }
  return pending;
}

std::shared_ptr<ImavArcManager> CreateManagerObject(const std::string& host, std::string* reason, bool* starting) {
  if (starting) *starting = false;
  bool told = false;
  std::shared_ptr<ImavArcManager> result;
  QEventLoop loop;
  auto pending =
      ConnectManagerObject(host, [&](std::shared_ptr<ImavArcManager> manager, const std::string& why, bool started) {
        told = true;
        result = std::move(manager);
        if (!result && reason) *reason = why;
        if (!result && starting) *starting = started;
        loop.quit();
      });
  // The bound of each address, and of the channel's own connecting before it.
  if (!told) {
    QTimer::singleShot(4 * kConnectTimeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
  }
  if (!told && reason) *reason = "менеджер хранилищ не ответил";
  return result;
}

ManagerLinkHost::ManagerLinkHost(ImavArcManager& implementation, const std::string& address, const std::string& group)
    : source_(std::make_unique<manager_detail::Source>(implementation)) {
  host_ = std::make_unique<QRemoteObjectHost>();
  // Connections come from our own listeners, after their checks: the host's URL is only a name.
  if (!host_->setHostUrl(QUrl(QStringLiteral("mavmanager:link")), QRemoteObjectHost::AllowExternalRegistration) ||
      !host_->enableRemoting(source_.get(), mavArcManagerObjectName))
    return;
  if (address.rfind("local:", 0) == 0) {
    const std::string path = address.substr(6);
    // A socket another process serves stays its: only one that nobody listens on is taken over.
    if (mav::LocalSocketServed(path)) {
      refusal_ = "сокет \"" + path + "\" уже обслуживает другой процесс";
      return;
    }
    gid_t gid = 0;
    const bool withGroup = !group.empty();
    if (withGroup) {
      const struct group* entry = ::getgrnam(group.c_str());
      if (!entry) return;
      gid = entry->gr_gid;
      // The service's folder: the group may enter, nobody else.
      const std::string dir = std::filesystem::path(path).parent_path().string();
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      // Others may only pass through, to a socket meant for every user (the message kernel's).
      if (::chown(dir.c_str(), static_cast<uid_t>(-1), gid) != 0 || ::chmod(dir.c_str(), 0751) != 0) return;
    }
    auto* server = new QLocalServer();
    server_.reset(server);
    QLocalServer::removeServer(QString::fromStdString(path));
    if (!server->listen(QString::fromStdString(path))) return;
    if (withGroup) {
      if (::chown(path.c_str(), static_cast<uid_t>(-1), gid) != 0 || ::chmod(path.c_str(), 0660) != 0) return;
    } else if (::chmod(path.c_str(), 0600) != 0) {
      return;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [this, server, withGroup, group] {
      while (QLocalSocket* socket = server->nextPendingConnection()) {
        if (PeerAllowed(static_cast<int>(socket->socketDescriptor()), withGroup, group)) {
          ++accepted_;
          Hold(socket);
          host_->addHostSideConnection(socket);
        } else {
          ++refused_;
          socket->abort();
          socket->deleteLater();
        }
      }
    });
    listening_ = true;
    return;
  }
  if (address.rfind("tcp://", 0) == 0) {
    const QUrl url(QString::fromStdString(address));
    QByteArray key;
    if (url.port() <= 0 || !ManagerLinkKey(key)) return;
    // Any address may try; only the key lets it in.
    auto* server = new mav::PskServer(key, {QHostAddress(QHostAddress::Any)}, [this](QSslSocket* socket) {
      // The listener owns its connections, as the local one does; the host only uses them.
      socket->setParent(server_.get());
      Hold(socket);
      host_->addHostSideConnection(socket);
    });
    key.fill('\0');
    server_.reset(server);
    std::string error;
    const QHostAddress bind = url.host().isEmpty() ? QHostAddress(QHostAddress::Any) : QHostAddress(url.host());
    listening_ = server->Listen(bind, static_cast<uint16_t>(url.port()), &error);
    if (!listening_) mav::DebugLog("ManagerLinkHost: " + error);
  }
}

void ManagerLinkHost::Hold(QIODevice* socket) {
  ++connected_;
  // Once: a socket may tell both that it closes and that it goes.
  auto held = std::make_shared<bool>(true);
  const auto release = [this, held] {
    if (!*held) return;
    *held = false;
    --connected_;
    if (OnPeersChanged) OnPeersChanged();
  };
  QObject::connect(socket, &QIODevice::aboutToClose, server_.get(), release);
  QObject::connect(socket, &QObject::destroyed, server_.get(), release);
  if (auto* local = qobject_cast<QLocalSocket*>(socket))
    QObject::connect(local, &QLocalSocket::disconnected, server_.get(), release);
  else if (auto* tcp = qobject_cast<QAbstractSocket*>(socket))
    QObject::connect(tcp, &QAbstractSocket::disconnected, server_.get(), release);
  if (OnPeersChanged) OnPeersChanged();
}

void ManagerLinkHost::StopListening() {
  if (auto* local = qobject_cast<QLocalServer*>(server_.get()))
    local->close();
  else if (auto* tcp = dynamic_cast<mav::PskServer*>(server_.get()))
    tcp->Close();
}

void ManagerLinkHost::TakeWaitingPeers() {
  auto* server = qobject_cast<QLocalServer*>(server_.get());
  if (!server) return;
  // Each wait takes one connection, which the listener's handler counts.
  for (int seen = -1; seen != accepted_ + refused_;) {
    seen = accepted_ + refused_;
    server->waitForNewConnection(0);
  }
}

ManagerLinkHost::~ManagerLinkHost() {
  OnPeersChanged = nullptr;
  if (host_) host_->disableRemoting(source_.get());
  server_.reset();
  host_.reset();
}

}  // namespace mavArc
