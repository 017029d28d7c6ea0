#include "hda/remote_front.h"

#include <QAbstractSocket>
#include <QLocalSocket>
#include <QThread>
#include <QRemoteObjectHost>
#include <QtEndian>

#include "platform/main_thread.h"
#include "platform/peer_credentials.h"
#include "platform/registry.h"
#include "platform/runtime_dir.h"
#include "storage/manager_link.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

using mav::com::HRESULT;
using mav::com::S_OK;
using namespace mav::hda;

namespace nsApp {

namespace {

template <class T, class F>
QByteArray PackLe(const std::vector<T>& Items, F Value) {
  using V = decltype(Value(Items.front()));
  QByteArray bytes(qsizetype(Items.size() * sizeof(V)), Qt::Uninitialized);
  for (size_t i = 0; i < Items.size(); ++i) qToLittleEndian<V>(Value(Items[i]), bytes.data() + i * sizeof(V));
  return bytes;
}

void ValuesToWire(const std::vector<mav::com::Variant>& Values, QVariantMap& Out) {
  QByteArray types(qsizetype(Values.size() * 2), Qt::Uninitialized);
  QVariantList values;
  values.reserve(qsizetype(Values.size()));
  for (size_t i = 0; i < Values.size(); ++i) {
    const mav::com::Variant& v = Values[i];
    qToLittleEndian<uint16_t>(v.Type(), types.data() + i * 2);
    switch (v.Type()) {
      case mav::com::VT_I2: values.append(int(v.AsI2())); break;
      case mav::com::VT_I4: values.append(int(v.AsI4())); break;
      case mav::com::VT_R8: values.append(v.AsR8()); break;
      case mav::com::VT_BSTR: values.append(v.AsBstr()); break;
      default: values.append(QVariant()); break;
    }
  }
  Out[QStringLiteral("types")] = types;
  Out[QStringLiteral("values")] = values;
}

QByteArray TicksToWire(const std::vector<FILETIME>& Times) {
  return PackLe(Times, [](const FILETIME& t) { return quint64(t.Ticks()); });
}

QVariantList Errors(const std::vector<HRESULT>& Errors) {
  QVariantList list;
  for (HRESULT e : Errors) list.append(qint32(e));
  return list;
}

QVariantList Handles(const std::vector<uint32_t>& Handles) {
  QVariantList list;
  for (uint32_t h : Handles) list.append(quint32(h));
  return list;
}

std::vector<uint32_t> Handles(const QVariantList& List) {
  std::vector<uint32_t> handles;
  for (const QVariant& v : List) handles.push_back(v.toUInt());
  return handles;
}

QVariantMap Result(HRESULT Result) { return {{QStringLiteral("result"), qint32(Result)}}; }

QVariantList Items(const std::vector<OPCHDA_ITEM>& Items) {
  QVariantList list;
  for (const OPCHDA_ITEM& item : Items) list.append(ItemToWire(item));
  return list;
}

QVariantList Attributes(const std::vector<OPCHDA_ATTRIBUTE>& Values) {
  QVariantList list;
  for (const OPCHDA_ATTRIBUTE& value : Values) list.append(AttributeToWire(value));
  return list;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct tClientTraffic {
  //! Steady-clock milliseconds of the last bytes either way.
  std::atomic<int64_t> LastActive{NowMs()};
  //! Guards the rest, which the connection's thread sets while its client is served.
  std::mutex Lock;
  QIODevice* Device = nullptr;
  nsSrv::tServer* Server = nullptr;
  //! Being closed to make room for another client.
  bool Closing = false;
};

namespace {

// One remote client on its connection's thread: its connection, its host and the remote face.
class tRemoteClient final : public QObject {
public:
  tRemoteClient(nsSrv::tServer& Server, QIODevice* Device, std::shared_ptr<tClientTraffic> Traffic)
      : device_(Device), traffic_(std::move(Traffic)) {
    device_->setParent(this);
    // Bytes either way: the client is not idle.
    const auto touch = [traffic = traffic_] { traffic->LastActive = NowMs(); };
    QObject::connect(device_, &QIODevice::readyRead, device_, touch);
    QObject::connect(device_, &QIODevice::bytesWritten, device_, touch);
    {
      std::lock_guard lock(traffic_->Lock);
      traffic_->Device = device_;
      traffic_->Server = &Server;
    }
    source_ = new tGateSource(Server);
    // A host of its own for this one client, listening nowhere: the connection is added by hand.
    host_ = new QRemoteObjectHost();
    host_->setHostUrl(QUrl(QStringLiteral("hdagate:")), QRemoteObjectHost::AllowExternalRegistration);
    host_->enableRemoting(source_, kGateObjectName);
    host_->addHostSideConnection(device_);
    auto gone = [source = source_] { source->ClientGone(); };
    bool connected = false;
    if (auto* local = qobject_cast<QLocalSocket*>(device_)) {
      QObject::connect(local, &QLocalSocket::disconnected, source_, gone);
      connected = local->state() == QLocalSocket::ConnectedState;
    } else if (auto* tcp = qobject_cast<QAbstractSocket*>(device_)) {
      QObject::connect(tcp, &QAbstractSocket::disconnected, source_, gone);
      connected = tcp->state() == QAbstractSocket::ConnectedState;
    }
    if (!connected) source_->ClientGone();
  }
  ~tRemoteClient() override {
    {
      std::lock_guard lock(traffic_->Lock);
      traffic_->Device = nullptr;
      traffic_->Server = nullptr;
    }
    // What is written already (a shutdown notice) still goes out.
    if (device_->isOpen() && device_->bytesToWrite() > 0) device_->waitForBytesWritten(1000);
    delete host_;
    delete source_;
  }

private:
  QIODevice* device_;
  std::shared_ptr<tClientTraffic> traffic_;
  tGateSource* source_;
  QRemoteObjectHost* host_;
};

}  // namespace

OPCHDA_TIME TimeFromWire(const QVariant& Time) {
  // A variant argument may arrive wrapped in another.
  QVariant value = Time;
  while (value.metaType() == QMetaType::fromType<QVariant>()) value = value.value<QVariant>();
  OPCHDA_TIME time;
  if (value.typeId() == QMetaType::QString) {
    time.bString = true;
    time.szTime = value.toString();
  } else {
    time.ftTime = FILETIME::FromTicks(value.toULongLong());
  }
  return time;
}

QVariantMap ItemToWire(const OPCHDA_ITEM& Item) {
  QVariantMap map{{QStringLiteral("hClient"), quint32(Item.hClient)},
                  {QStringLiteral("haAggregate"), quint32(Item.haAggregate)},
                  {QStringLiteral("count"), qint32(Item.dwCount)},
                  {QStringLiteral("timestamps"), TicksToWire(Item.pftTimeStamps)},
                  {QStringLiteral("qualities"), PackLe(Item.pdwQualities, [](uint32_t q) { return quint32(q); })}};
  ValuesToWire(Item.pvDataValues, map);
  return map;
}

QVariantMap AttributeToWire(const OPCHDA_ATTRIBUTE& Attribute) {
  QVariantMap map{{QStringLiteral("hClient"), quint32(Attribute.hClient)},
                  {QStringLiteral("attrId"), quint32(Attribute.dwAttributeID)},
                  {QStringLiteral("count"), qint32(Attribute.dwNumValues)},
                  {QStringLiteral("timestamps"), TicksToWire(Attribute.ftTimeStamps)}};
  ValuesToWire(Attribute.vAttributeValues, map);
  return map;
}

// The sinks of one remote client: each callback becomes a signal; once its socket has closed,
// the client is reported gone.
class tGateSource::tSink final : public IOPCHDA_DataCallback, public IOPCShutdown {
public:
  explicit tSink(tGateSource& Source) : source_(Source) {}
  HRESULT QueryInterface(const mav::com::IID& iid, void** object) override {
    if (!object) return mav::com::E_POINTER;
    if (iid == mav::com::IID_IUnknown || iid == IID_IOPCHDA_DataCallback)
      *object = static_cast<IOPCHDA_DataCallback*>(this);
    else if (iid == IID_IOPCShutdown)
      *object = static_cast<IOPCShutdown*>(this);
    else
      return *object = nullptr, mav::com::E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  // Owned by the remote face; the counts are kept for the points' sake only.
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override { return refs_ > 0 ? --refs_ : 0; }

  HRESULT OnDataChange(uint32_t TransactionID, HRESULT Status, const std::vector<OPCHDA_ITEM>& Values,
                       const std::vector<HRESULT>& Results) override {
    if (Gone) return RPC_S_SERVER_UNAVAILABLE;
    emit source_.OnDataChange(TransactionID, Status, Items(Values), Errors(Results));
    return S_OK;
  }
  HRESULT OnReadComplete(uint32_t TransactionID, HRESULT Status, const std::vector<OPCHDA_ITEM>& Values,
                         const std::vector<HRESULT>& Results) override {
    if (Gone) return RPC_S_SERVER_UNAVAILABLE;
    emit source_.OnReadComplete(TransactionID, Status, Items(Values), Errors(Results));
    return S_OK;
  }
  HRESULT OnReadAttributeComplete(uint32_t TransactionID, HRESULT Status, uint32_t ClientHandle,
                                  const std::vector<OPCHDA_ATTRIBUTE>& Values,
                                  const std::vector<HRESULT>& Results) override {
    if (Gone) return RPC_S_SERVER_UNAVAILABLE;
    emit source_.OnReadAttributeComplete(TransactionID, Status, ClientHandle, Attributes(Values), Errors(Results));
    return S_OK;
  }
  HRESULT OnCancelComplete(uint32_t CancelID) override {
    if (Gone) return RPC_S_SERVER_UNAVAILABLE;
    emit source_.OnCancelComplete(CancelID);
    return S_OK;
  }
  HRESULT ShutdownRequest(const QString& Reason) override {
    if (Gone) return RPC_S_SERVER_UNAVAILABLE;
    emit source_.ShutdownRequest(Reason);
    return S_OK;
  }

  bool Gone = false;

private:
  tGateSource& source_;
  uint32_t refs_ = 0;
};

tGateSource::tGateSource(nsSrv::tServer& Server) : server_(Server), sink_(std::make_unique<tSink>(*this)) {}

tGateSource::~tGateSource() {
  // The points must not keep the sink past this object.
  for (const auto& [iid, cookie] : cookies_) {
    mav::com::IConnectionPoint* point = nullptr;
    if (server_.FindConnectionPoint(iid, &point) == S_OK) point->Unadvise(cookie);
  }
  if (browser_) browser_->Release();
}

void tGateSource::ClientGone() {
  sink_->Gone = true;
  server_.setRefCount(0);
}

QVariantMap tGateSource::GetHistorianStatus() {
  OPCHDA_STATUS status;
  QVariantMap map = Result(server_.GetHistorianStatus(&status));
  map[QStringLiteral("status")] = int(status.wStatus);
  map[QStringLiteral("currentTime")] = quint64(status.ftCurrentTime.Ticks());
  map[QStringLiteral("startTime")] = quint64(status.ftStartTime.Ticks());
  map[QStringLiteral("version")] =
      QStringLiteral("%1.%2.%3").arg(status.wMajorVersion).arg(status.wMinorVersion).arg(status.wBuildNumber);
  map[QStringLiteral("maxReturnValues")] = quint32(status.dwMaxReturnValues);
  map[QStringLiteral("statusString")] = status.szStatusString;
  map[QStringLiteral("vendorInfo")] = status.szVendorInfo;
  return map;
}

QVariantMap tGateSource::GetItemHandles(const QStringList& ItemIDs, const QVariantList& ClientHandles) {
  std::vector<uint32_t> handles;
  std::vector<HRESULT> errors;
  QVariantMap map = Result(server_.GetItemHandles(ItemIDs, Handles(ClientHandles), &handles, &errors));
  map[QStringLiteral("serverHandles")] = Handles(handles);
  map[QStringLiteral("errors")] = Errors(errors);
  return map;
}

QVariantMap tGateSource::ReleaseItemHandles(const QVariantList& ServerHandles) {
  std::vector<HRESULT> errors;
  QVariantMap map = Result(server_.ReleaseItemHandles(Handles(ServerHandles), &errors));
  map[QStringLiteral("errors")] = Errors(errors);
  return map;
}

QVariantMap tGateSource::ValidateItemIDs(const QStringList& ItemIDs) {
  std::vector<HRESULT> errors;
  QVariantMap map = Result(server_.ValidateItemIDs(ItemIDs, &errors));
  map[QStringLiteral("errors")] = Errors(errors);
  return map;
}

QVariantMap tGateSource::ChangeBrowsePosition(int BrowseDirection, const QString& Position) {
  if (!browser_) server_.CreateBrowse({}, {}, {}, &browser_, nullptr);
  return Result(browser_->ChangeBrowsePosition(OPCHDA_BROWSEDIRECTION(BrowseDirection), Position));
}

QVariantMap tGateSource::GetEnum(int BrowseType) {
  if (!browser_) server_.CreateBrowse({}, {}, {}, &browser_, nullptr);
  QStringList names;
  QVariantMap map = Result(browser_->GetEnum(OPCHDA_BROWSETYPE(BrowseType), names));
  map[QStringLiteral("names")] = names;
  return map;
}

QVariantMap tGateSource::ReadRaw(const QVariant& StartTime, const QVariant& EndTime, quint32 NumValues, bool Bounds,
                                 const QVariantList& ServerHandles) {
  OPCHDA_TIME start = TimeFromWire(StartTime), end = TimeFromWire(EndTime);
  std::vector<OPCHDA_ITEM> items;
  std::vector<HRESULT> errors;
  void* read = nullptr;
  server_.QueryInterface(IID_IOPCHDA_SyncRead, &read);
  server_.Release();
  QVariantMap map = Result(static_cast<IOPCHDA_SyncRead*>(read)->ReadRaw(&start, &end, NumValues, Bounds,
                                                                           Handles(ServerHandles), &items, &errors));
  map[QStringLiteral("items")] = Items(items);
  map[QStringLiteral("errors")] = Errors(errors);
  return map;
}

QVariantMap tGateSource::ReadAttribute(const QVariant& StartTime, const QVariant& EndTime, quint32 ServerHandle,
                                       const QVariantList& AttrIDs) {
  OPCHDA_TIME start = TimeFromWire(StartTime), end = TimeFromWire(EndTime);
  std::vector<OPCHDA_ATTRIBUTE> values;
  std::vector<HRESULT> errors;
  void* read = nullptr;
  server_.QueryInterface(IID_IOPCHDA_SyncRead, &read);
  server_.Release();
  QVariantMap map = Result(static_cast<IOPCHDA_SyncRead*>(read)->ReadAttribute(&start, &end, ServerHandle,
                                                                                 Handles(AttrIDs), &values, &errors));
  map[QStringLiteral("values")] = Attributes(values);
  map[QStringLiteral("errors")] = Errors(errors);
  return map;
}

namespace {
IOPCHDA_AsyncRead* Async(nsSrv::tServer& Server) {
  void* read = nullptr;
  Server.QueryInterface(IID_IOPCHDA_AsyncRead, &read);
  Server.Release();
  return static_cast<IOPCHDA_AsyncRead*>(read);
}

QVariantMap Queued(HRESULT Result, uint32_t CancelID, const std::vector<HRESULT>& Errs) {
  return {{QStringLiteral("result"), qint32(Result)},
          {QStringLiteral("cancelId"), quint32(CancelID)},
          {QStringLiteral("errors"), Errors(Errs)}};
}
}  // namespace

QVariantMap tGateSource::AsyncReadRaw(quint32 TransactionID, const QVariant& StartTime, const QVariant& EndTime,
                                      quint32 NumValues, bool Bounds, const QVariantList& ServerHandles) {
  OPCHDA_TIME start = TimeFromWire(StartTime), end = TimeFromWire(EndTime);
  uint32_t cancel = 0;
  std::vector<HRESULT> errors;
  const HRESULT hr =
      Async(server_)->ReadRaw(TransactionID, &start, &end, NumValues, Bounds, Handles(ServerHandles), &cancel, &errors);
  return Queued(hr, cancel, errors);
}

QVariantMap tGateSource::AdviseRaw(quint32 TransactionID, const QVariant& StartTime, qint64 UpdateInterval,
                                   const QVariantList& ServerHandles) {
  OPCHDA_TIME start = TimeFromWire(StartTime);
  uint32_t cancel = 0;
  std::vector<HRESULT> errors;
  const HRESULT hr = Async(server_)->AdviseRaw(TransactionID, &start, FILETIME::FromTicks(uint64_t(UpdateInterval)),
                                               Handles(ServerHandles), &cancel, &errors);
  return Queued(hr, cancel, errors);
}

QVariantMap tGateSource::AsyncReadAttribute(quint32 TransactionID, const QVariant& StartTime, const QVariant& EndTime,
                                            quint32 ServerHandle, const QVariantList& AttrIDs) {
  OPCHDA_TIME start = TimeFromWire(StartTime), end = TimeFromWire(EndTime);
  uint32_t cancel = 0;
  std::vector<HRESULT> errors;
  const HRESULT hr =
      Async(server_)->ReadAttribute(TransactionID, &start, &end, ServerHandle, Handles(AttrIDs), &cancel, &errors);
  return Queued(hr, cancel, errors);
}

qint32 tGateSource::Cancel(quint32 CancelID) { return Async(server_)->Cancel(CancelID); }

QVariantMap tGateSource::Advise() {
  QVariantMap map = Result(S_OK);
  for (const auto& [iid, key] : {std::pair{IID_IOPCHDA_DataCallback, "dataCookie"},
                                 std::pair{IID_IOPCShutdown, "shutdownCookie"}}) {
    mav::com::IConnectionPoint* point = nullptr;
    uint32_t cookie = 0;
    HRESULT hr = server_.FindConnectionPoint(iid, &point);
    if (hr == S_OK) hr = point->Advise(static_cast<IOPCHDA_DataCallback*>(sink_.get()), &cookie);
    if (hr != S_OK) map[QStringLiteral("result")] = qint32(hr);
    else cookies_.emplace_back(iid, cookie);
    map[QString::fromLatin1(key)] = quint32(cookie);
  }
  return map;
}

qint32 tGateSource::Unadvise(quint32 Cookie) {
  for (auto it = cookies_.begin(); it != cookies_.end(); ++it) {
    if (it->second != Cookie) continue;
    mav::com::IConnectionPoint* point = nullptr;
    server_.FindConnectionPoint(it->first, &point);
    const HRESULT hr = point->Unadvise(Cookie);
    cookies_.erase(it);
    return hr;
  }
  return mav::com::CONNECT_E_NOCONNECTION;
}

quint32 tGateSource::Release() { return server_.Release(); }

tRemoteFront::tRemoteFront(tApplication& App) : app_(App) {}

QString tRemoteFront::SocketPath(bool Daemon) {
  const std::string dir = Daemon ? mavArc::ManagerSystemDir() : mav::UserRuntimeDir();
  return dir.empty() ? QString() : QString::fromStdString(dir) + QStringLiteral("/HdaGate");
}

bool tRemoteFront::Start(const QString& Path, bool Shared) {
  QLocalServer::removeServer(Path);
  setSocketOptions(Shared ? (UserAccessOption | GroupAccessOption) : UserAccessOption);
  const bool listening = listen(Path);
  Log(QString::asprintf("0x%08X", unsigned(listening ? S_OK : mav::com::E_FAIL)));
  return listening;
}

bool tRemoteFront::PeerAllowed(qintptr Descriptor) {
  // The same user, root, or a member of the service's group.
  return mav::PeerTrusted(int(Descriptor), {"mav"});
}

int tRemoteFront::MaxClients() {
  auto settings = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine, "SOFTWARE\\MAV\\HdaGate");
  const int count = settings ? settings->ReadInteger("MaxClients", 0) : 0;
  return count > 0 ? count : 64;
}

int tRemoteFront::IdleTimeout() {
  auto settings = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine, "SOFTWARE\\MAV\\HdaGate");
  const int seconds = settings ? settings->ReadInteger("IdleTimeout", -1) : -1;
  return seconds >= 0 ? seconds : 30;
}

std::shared_ptr<tClientTraffic> tRemoteFront::Admit() {
  std::erase_if(clients_, [](const std::weak_ptr<tClientTraffic>& client) { return client.expired(); });
  // Clients being closed still have their connections for a step, but no longer count.
  size_t closing = 0;
  for (const auto& weak : clients_) {
    if (auto client = weak.lock()) {
      std::lock_guard lock(client->Lock);
      if (client->Closing && client->Device) ++closing;
    }
  }
  const size_t open = app_.OpenApartmentCount();
  const int limit = MaxClients();
  if (open >= closing + size_t(limit) && !CloseIdlest(limit)) {
    Log(QStringLiteral("Клиент отвергнут: клиентов уже %1 (MaxClients)").arg(limit));
    return nullptr;
  }
  auto traffic = std::make_shared<tClientTraffic>();
  clients_.push_back(traffic);
  return traffic;
}

bool tRemoteFront::CloseIdlest(int Limit) {
  const int64_t now = NowMs();
  const int64_t least = int64_t(IdleTimeout()) * 1000;
  std::shared_ptr<tClientTraffic> idlest;
  int64_t longest = -1;
  for (const auto& weak : clients_) {
    auto client = weak.lock();
    if (!client) continue;
    std::lock_guard lock(client->Lock);
    // Gone, going already, or waiting for deliveries (an advise, an asynchronous read).
    if (!client->Device || client->Closing || client->Server->QueuedRequests() > 0) continue;
    const int64_t silent = now - client->LastActive;
    if (silent >= least && silent > longest) {
      idlest = client;
      longest = silent;
    }
  }
  if (!idlest) return false;
  std::lock_guard lock(idlest->Lock);
  if (!idlest->Device) return false;
  idlest->Closing = true;
  // Closed on its connection's thread; its client sees the connection end.
  QIODevice* device = idlest->Device;
  QMetaObject::invokeMethod(
      device,
      [device] {
        if (auto* local = qobject_cast<QLocalSocket*>(device)) local->disconnectFromServer();
        else if (auto* tcp = qobject_cast<QAbstractSocket*>(device)) tcp->disconnectFromHost();
      },
      Qt::QueuedConnection);
  Log(QStringLiteral("Клиент отключён: молчал %1 с, клиентов уже %2 (MaxClients)").arg(longest / 1000).arg(Limit));
  return true;
}

void tRemoteFront::incomingConnection(quintptr SocketDescriptor) {
  const qintptr descriptor = qintptr(SocketDescriptor);
  std::shared_ptr<tClientTraffic> traffic;
  if (!PeerAllowed(descriptor) || !(traffic = Admit())) {
    ::close(int(descriptor));
    return;
  }
  app_.CreateInstance([descriptor, traffic](nsSrv::tServer& Server) {
    auto* socket = new QLocalSocket();
    socket->setSocketDescriptor(descriptor);
    return std::make_unique<tRemoteClient>(Server, socket, traffic);
  });
}

bool tRemoteFront::TcpSettings(uint16_t& Port, QByteArray& Key, std::string* Error) {
  auto settings = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine, "SOFTWARE\\MAV\\HdaGate");
  const int port = settings ? settings->ReadInteger("Port", 0) : 0;
  const std::string file = settings ? settings->ReadString("KeyFile", "") : "";
  if (port <= 0 || port > 65535 || file.empty()) {
    if (Error) *Error = "Port or KeyFile is not set";
    return false;
  }
  Port = uint16_t(port);
  return mav::ReadPskKeyFile(file, Key, Error);
}

bool tRemoteFront::StartTcp(uint16_t Port, const QByteArray& Key) {
  // Every peer may try; only one with the key gets through.
  tcp_ = std::make_unique<mav::PskServer>(Key, std::vector<QHostAddress>{QHostAddress(QHostAddress::Any)},
                                          [this](QSslSocket* Socket) { HandOver(Socket); });
  QHostAddress address(QHostAddress::Any);
  auto settings = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine, "SOFTWARE\\MAV\\HdaGate");
  if (const std::string text = settings ? settings->ReadString("ListenAddress", "") : ""; !text.empty())
    address = QHostAddress(QString::fromStdString(text));
  std::string error;
  const bool listening = !address.isNull() && tcp_->Listen(address, Port, &error);
  Log(QString::asprintf("0x%08X", unsigned(listening ? S_OK : mav::com::E_FAIL)));
  if (!listening) tcp_.reset();
  return listening;
}

uint16_t tRemoteFront::TcpPort() const { return tcp_ ? tcp_->Port() : 0; }

void tRemoteFront::HandOver(QAbstractSocket* Socket) {
  Socket->setParent(nullptr);
  std::shared_ptr<tClientTraffic> traffic = Admit();
  if (!traffic) {
    Socket->abort();
    Socket->deleteLater();
    return;
  }
  // Called while the socket still finishes its handshake: it moves once that is over.
  QMetaObject::invokeMethod(
      this,
      [this, Socket, traffic] {
        app_.CreateInstance([Socket, traffic](nsSrv::tServer& Server) {
          // From the main thread, where it was accepted, to this connection's thread.
          QThread* here = QThread::currentThread();
          mav::MainThread::Invoke([Socket, here] { Socket->moveToThread(here); });
          return std::make_unique<tRemoteClient>(Server, Socket, traffic);
        });
      },
      Qt::QueuedConnection);
}

}  // namespace nsApp
