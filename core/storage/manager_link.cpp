#include "storage/manager_link.h"

#include <QRemoteObjectDynamicReplica>
#include <QRemoteObjectHost>
#include <QRemoteObjectNode>
#include <QRemoteObjectPendingCall>
#include <QUrl>

#include <filesystem>
#include <mutex>

#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/runtime_dir.h"
#include "storage/arc_common.h"

namespace mavArc {
namespace {

constexpr int kConnectTimeoutMs = 2000;
constexpr int kCallTimeoutMs = 5000;

std::mutex gFactoryMutex;
ManagerFactory gFactory;

// A manager reached over Qt Remote Objects.
class RemoteManager : public ImavArcManager {
public:
  explicit RemoteManager(const std::string& address) {
    node_.connectToNode(QUrl(QString::fromStdString(address)));
    replica_.reset(node_.acquireDynamic(mavArcManagerObjectName));
  }
  bool Ready() { return replica_ && replica_->waitForSource(kConnectTimeoutMs); }

  int32_t Start(const std::string& guid, const std::string& path, const std::string& user,
                const std::string& password) override {
    return Call("Start", [&](QRemoteObjectPendingCall& call) {
      return QMetaObject::invokeMethod(replica_.get(), "Start", Qt::DirectConnection,
                                       Q_RETURN_ARG(QRemoteObjectPendingCall, call),
                                       Q_ARG(QString, QString::fromStdString(guid)),
                                       Q_ARG(QString, QString::fromStdString(path)),
                                       Q_ARG(QString, QString::fromStdString(user)),
                                       Q_ARG(QString, QString::fromStdString(password)));
    });
  }
  int32_t Stop(const std::string& guid, const std::string& path) override {
    return Call("Stop", [&](QRemoteObjectPendingCall& call) {
      return QMetaObject::invokeMethod(replica_.get(), "Stop", Qt::DirectConnection,
                                       Q_RETURN_ARG(QRemoteObjectPendingCall, call),
                                       Q_ARG(QString, QString::fromStdString(guid)),
                                       Q_ARG(QString, QString::fromStdString(path)));
    });
  }
  int32_t Ping() override {
    return Call("Ping", [&](QRemoteObjectPendingCall& call) {
      return QMetaObject::invokeMethod(replica_.get(), "Ping", Qt::DirectConnection,
                                       Q_RETURN_ARG(QRemoteObjectPendingCall, call));
    });
  }

private:
  int32_t Call(const char*, const std::function<bool(QRemoteObjectPendingCall&)>& invoke) {
    if (!replica_ || !replica_->isReplicaValid()) return mavArcManagerUnreachable;
    QRemoteObjectPendingCall call;
    if (!invoke(call)) return mavArcManagerUnreachable;
    if (!call.waitForFinished(kCallTimeoutMs) || call.error() != QRemoteObjectPendingCall::NoError)
      return mavArcManagerUnreachable;
    bool ok = false;
    const int result = call.returnValue().toInt(&ok);
    return ok ? result : mavArcManagerUnreachable;
  }

  QRemoteObjectNode node_;
  std::unique_ptr<QRemoteObjectDynamicReplica> replica_;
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
  auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine, mavArcRegistryKey);
  const int port = key ? key->ReadInteger("ManagerPort", 0) : 0;
  if (port <= 0 || port > 65535) return "";
  return "tcp://" + host + ":" + std::to_string(port);
}

void SetManagerFactory(ManagerFactory factory) {
  std::lock_guard lock(gFactoryMutex);
  gFactory = std::move(factory);
}

std::shared_ptr<ImavArcManager> CreateManagerObject(const std::string& host) {
  {
    std::lock_guard lock(gFactoryMutex);
    if (gFactory) return gFactory(host);
  }
  try {
    const std::string address = ManagerAddress(host);
    if (address.empty()) return nullptr;
    // No socket, no manager: do not wait for one.
    if (address.rfind("local:", 0) == 0 && !std::filesystem::exists(address.substr(6))) return nullptr;
    auto manager = std::make_shared<RemoteManager>(address);
    return manager->Ready() ? manager : nullptr;
  } catch (...) {
    return nullptr;
  }
}

ManagerLinkHost::ManagerLinkHost(ImavArcManager& implementation, const std::string& address)
    : source_(std::make_unique<manager_detail::Source>(implementation)) {
  host_ = std::make_unique<QRemoteObjectHost>();
  listening_ = host_->setHostUrl(QUrl(QString::fromStdString(address))) &&
               host_->enableRemoting(source_.get(), mavArcManagerObjectName);
}

ManagerLinkHost::~ManagerLinkHost() {
  if (host_) host_->disableRemoting(source_.get());
  host_.reset();
}

}  // namespace mavArc
