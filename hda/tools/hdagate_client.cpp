// A command-line client of the HDA server's remote front: browses, takes item handles, reads raw
// values synchronously and asynchronously, advises and cancels, and prints every delivery.
//
//   hdagate-client [SOCKET|tcp://HOST:PORT] [--key KEYFILE] [--browse PATH] [--read START END]
//                  [--async START END] [--advise START INTERVAL_MS COUNT] [--hold] [--raw] [ITEM...]
//
// Without a socket it talks to the user's own HdaGate, else to the service's. A time is a relative
// text ("NOW-1D") or the file time's ticks. --advise cancels after COUNT deliveries unless --hold
// keeps it running until the process is ended. Values are printed with local times, or with the
// file time's ticks under --raw. Exit status 0, 1 when a call failed, 2 for bad arguments.
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QEventLoop>
#include <QLocalSocket>
#include <QRemoteObjectDynamicReplica>
#include <QRemoteObjectNode>
#include <QRemoteObjectPendingCall>
#include <QTimer>
#include <QUrl>
#include <QtEndian>

#include <cstdio>
#include <functional>
#include <memory>

#include "platform/psk_channel.h"
#include "platform/runtime_dir.h"
#include "storage/manager_link.h"

namespace {

QVariant Time(const QString& text) {
  bool number = false;
  const qulonglong ticks = text.toULongLong(&number);
  return number ? QVariant(quint64(ticks)) : QVariant(text);
}

void Print(const QString& line) {
  std::fputs(line.toUtf8().constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

QString Hex(const QVariant& code) { return QString::asprintf("0x%08X", code.toUInt()); }

bool Failed(const QVariant& code) { return code.toInt() < 0; }

constexpr char kUsage[] =
    "usage: hdagate-client [SOCKET|tcp://HOST:PORT] [--key KEYFILE] [--browse PATH] [--read START END]\n"
    "                      [--async START END] [--advise START INTERVAL_MS COUNT] [--hold] [--raw] [ITEM...]\n"
    "  SOCKET      the HdaGate's socket; default: the user's own HdaGate, else the service's\n"
    "  START, END  a relative time (\"NOW-1D\") or file time ticks\n"
    "  --raw       print the values' times as file time ticks instead of local times\n"
    "Exit status: 0, 1 when a call failed, 2 for bad arguments.\n";

// The user's own HdaGate, else the service's.
QString DefaultSocket() {
  const std::string user = mav::UserRuntimeDir();
  const QString own = user.empty() ? QString() : QString::fromStdString(user) + QStringLiteral("/HdaGate");
  const QString service = QString::fromStdString(mavArc::ManagerSystemDir()) + QStringLiteral("/HdaGate");
  return !own.isEmpty() && QFileInfo::exists(own) ? own : QFileInfo::exists(service) ? service : own;
}

bool gRawTimes = false;

// A file time (100 ns ticks since 1601 UTC) as this computer's local time.
QString TimeText(quint64 ticks) {
  if (gRawTimes) return QString::number(ticks);
  constexpr qint64 kUnixEpochTicks = 116444736000000000LL;
  const qint64 ms = (static_cast<qint64>(ticks) - kUnixEpochTicks) / 10000;
  return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

void PrintItems(const QVariantList& items, const QVariantList& errors) {
  for (qsizetype i = 0; i < items.size(); ++i) {
    const QVariantMap item = items[i].toMap();
    const quint32 client = item.value("hClient").toUInt();
    Print(QStringLiteral("item %1 %2 %3").arg(client).arg(item.value("count").toInt()).arg(Hex(errors.value(i))));
    const QByteArray times = item.value("timestamps").toByteArray();
    const QByteArray qualities = item.value("qualities").toByteArray();
    const QByteArray types = item.value("types").toByteArray();
    const QVariantList values = item.value("values").toList();
    for (qsizetype v = 0; v < values.size(); ++v) {
      Print(QStringLiteral("value %1 %2 %3 %4 %5")
                .arg(client)
                .arg(TimeText(qFromLittleEndian<quint64>(times.constData() + v * 8)))
                .arg(Hex(qFromLittleEndian<quint32>(qualities.constData() + v * 4)))
                .arg(qFromLittleEndian<quint16>(types.constData() + v * 2))
                .arg(values[v].toString()));
    }
  }
}

// Receives the server's signals.
class Deliveries : public QObject {
  Q_OBJECT
public:
  int DataChanges = 0;
  int ReadCompletes = 0;
  int Cancels = 0;
  bool Shutdown = false;

public slots:
  void OnDataChange(quint32 id, qint32 status, const QVariantList& items, const QVariantList& errors) {
    ++DataChanges;
    Print(QStringLiteral("OnDataChange %1 %2").arg(id).arg(Hex(status)));
    PrintItems(items, errors);
  }
  void OnReadComplete(quint32 id, qint32 status, const QVariantList& items, const QVariantList& errors) {
    ++ReadCompletes;
    Print(QStringLiteral("OnReadComplete %1 %2").arg(id).arg(Hex(status)));
    PrintItems(items, errors);
  }
  void OnCancelComplete(quint32 id) {
    ++Cancels;
    Print(QStringLiteral("OnCancelComplete %1").arg(id));
  }
  void ShutdownRequest(const QString& reason) {
    Shutdown = true;
    Print(QStringLiteral("ShutdownRequest %1").arg(reason));
  }
};

// Runs the event loop until the condition holds or the time is up.
bool Wait(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

QVariantMap Result(QRemoteObjectPendingCall call) {
  if (!call.waitForFinished(30000)) return {{"result", -1}};
  return call.returnValue().toMap();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const QString path = !args.isEmpty() && !args.first().startsWith(QStringLiteral("--")) ? args.takeFirst()
                                                                                         : DefaultSocket();
  QString browse, keyFile;
  QStringList read, async, advise, items;
  bool browseWanted = false, hold = false;
  while (!args.isEmpty()) {
    const QString arg = args.takeFirst();
    if (arg == "--browse" && !args.isEmpty()) {
      browseWanted = true;
      browse = args.takeFirst();
    } else if (arg == "--read" && args.size() >= 2) {
      read = {args.takeFirst(), args.takeFirst()};
    } else if (arg == "--async" && args.size() >= 2) {
      async = {args.takeFirst(), args.takeFirst()};
    } else if (arg == "--advise" && args.size() >= 3) {
      advise = {args.takeFirst(), args.takeFirst(), args.takeFirst()};
    } else if (arg == "--key" && !args.isEmpty()) {
      keyFile = args.takeFirst();
    } else if (arg == "--hold") {
      hold = true;
    } else if (arg == "--raw") {
      gRawTimes = true;
    } else if (arg.startsWith(QStringLiteral("--"))) {
      const bool known = QStringList{"--browse", "--read", "--async", "--advise", "--key"}.contains(arg);
      std::fprintf(stderr, known ? "hdagate-client: %s is missing its value\n%s" : "unknown switch \"%s\"\n%s",
                   arg.toUtf8().constData(), kUsage);
      return 2;
    } else {
      items.append(arg);
    }
  }
  if (path.isEmpty()) {
    Print(QStringLiteral("error connect: no socket given and no runtime folder"));
    return 1;
  }
  bool failed = false;

  // A local socket, or "tcp://host:port" over TLS with the pre-shared key of --key.
  std::unique_ptr<QIODevice> connection;
  std::function<bool()> connected;
  if (path.startsWith(QStringLiteral("tcp://"))) {
    const QUrl url(path);
    QByteArray key;
    std::string error;
    if (keyFile.isEmpty() || !mav::ReadPskKeyFile(keyFile.toStdString(), key, &error)) {
      Print(QStringLiteral("error key %1").arg(QString::fromStdString(error)));
      return 1;
    }
    mav::PskConnectResult result{};
    std::unique_ptr<QSslSocket> socket =
        mav::ConnectPskChannel(url.host(), uint16_t(url.port()), key, 10000, result, &error);
    key.fill('\0');
    if (!socket) {
      Print(QStringLiteral("error connect %1").arg(QString::fromStdString(error)));
      return 1;
    }
    QSslSocket* tcp = socket.get();
    QObject::connect(tcp, &QAbstractSocket::disconnected, [] { Print(QStringLiteral("disconnected")); });
    connected = [tcp] { return tcp->state() == QAbstractSocket::ConnectedState; };
    connection = std::move(socket);
  } else {
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(path);
    if (!socket->waitForConnected(10000)) {
      // The service's socket is its group's and the operators' only.
      const bool denied = socket->error() == QLocalSocket::SocketAccessError;
      Print(QStringLiteral("error connect %1%2")
                .arg(socket->errorString(),
                     denied ? QStringLiteral(" (%1: open to its owner and the groups mav and mav-operators)").arg(path)
                            : QString()));
      return 1;
    }
    QLocalSocket* local = socket.get();
    QObject::connect(local, &QLocalSocket::disconnected, [] { Print(QStringLiteral("disconnected")); });
    connected = [local] { return local->state() == QLocalSocket::ConnectedState; };
    connection = std::move(socket);
  }
  QRemoteObjectNode node;
  node.addClientSideConnection(connection.get());
  std::unique_ptr<QRemoteObjectDynamicReplica> gate(node.acquireDynamic(QStringLiteral("HdaGate")));
  // A server with every place taken by busy clients closes the connection at once.
  if (!Wait([&] { return gate->isInitialized() || !connected(); }, 10000) || !gate->isInitialized()) {
    Print(connected() ? QStringLiteral("error no source")
                      : QStringLiteral("error no source: the server closed the connection (MaxClients?)"));
    return 1;
  }
  Deliveries deliveries;
  QObject::connect(gate.get(), SIGNAL(OnDataChange(quint32, qint32, QVariantList, QVariantList)), &deliveries,
                   SLOT(OnDataChange(quint32, qint32, QVariantList, QVariantList)));
  QObject::connect(gate.get(), SIGNAL(OnReadComplete(quint32, qint32, QVariantList, QVariantList)), &deliveries,
                   SLOT(OnReadComplete(quint32, qint32, QVariantList, QVariantList)));
  QObject::connect(gate.get(), SIGNAL(OnCancelComplete(quint32)), &deliveries, SLOT(OnCancelComplete(quint32)));
  QObject::connect(gate.get(), SIGNAL(ShutdownRequest(QString)), &deliveries, SLOT(ShutdownRequest(QString)));

  QRemoteObjectPendingCall call;
  auto invoke = [&](const char* method, auto... arguments) {
    QMetaObject::invokeMethod(gate.get(), method, Qt::DirectConnection, Q_RETURN_ARG(QRemoteObjectPendingCall, call),
                              arguments...);
    return Result(call);
  };

  const QVariantMap advised = invoke("Advise");
  Print(QStringLiteral("advise-sinks %1").arg(Hex(advised.value("result"))));

  if (browseWanted) {
    const QVariant moved = invoke("ChangeBrowsePosition", Q_ARG(int, 3), Q_ARG(QString, browse)).value("result");
    Print(QStringLiteral("browse %1").arg(Hex(moved)));
    failed = failed || Failed(moved);
    for (const auto& [type, word] : {std::pair{1, "branch"}, std::pair{2, "leaf"}})
      for (const QString& name : invoke("GetEnum", Q_ARG(int, type)).value("names").toStringList())
        Print(QStringLiteral("%1 %2").arg(QString::fromLatin1(word), name));
  }

  QVariantList handles;
  if (!items.isEmpty()) {
    QVariantList clients;
    for (qsizetype i = 0; i < items.size(); ++i) clients.append(quint32(i + 1));
    const QVariantMap got = invoke("GetItemHandles", Q_ARG(QStringList, items), Q_ARG(QVariantList, clients));
    handles = got.value("serverHandles").toList();
    const QVariantList errors = got.value("errors").toList();
    for (qsizetype i = 0; i < items.size(); ++i) {
      Print(QStringLiteral("handle %1 %2 %3").arg(items[i]).arg(handles.value(i).toUInt()).arg(Hex(errors.value(i))));
      failed = failed || Failed(errors.value(i));
    }
  }

  if (!read.isEmpty()) {
    const QVariantMap got = invoke("ReadRaw", Q_ARG(QVariant, Time(read[0])), Q_ARG(QVariant, Time(read[1])),
                                   Q_ARG(quint32, 0), Q_ARG(bool, false), Q_ARG(QVariantList, handles));
    Print(QStringLiteral("read %1").arg(Hex(got.value("result"))));
    failed = failed || Failed(got.value("result"));
    PrintItems(got.value("items").toList(), got.value("errors").toList());
  }

  if (!async.isEmpty()) {
    const QVariantMap got =
        invoke("AsyncReadRaw", Q_ARG(quint32, 1), Q_ARG(QVariant, Time(async[0])), Q_ARG(QVariant, Time(async[1])),
               Q_ARG(quint32, 0), Q_ARG(bool, false), Q_ARG(QVariantList, handles));
    Print(QStringLiteral("async %1 %2").arg(Hex(got.value("result"))).arg(got.value("cancelId").toUInt()));
    failed = failed || Failed(got.value("result"));
    if (!failed && !Wait([&] { return deliveries.ReadCompletes + deliveries.Cancels > 0; }, 30000)) return 1;
  }

  if (!advise.isEmpty()) {
    const qint64 interval = advise[1].toLongLong() * 10000;
    const QVariantMap got = invoke("AdviseRaw", Q_ARG(quint32, 2), Q_ARG(QVariant, Time(advise[0])),
                                   Q_ARG(qint64, interval), Q_ARG(QVariantList, handles));
    const quint32 cancel = got.value("cancelId").toUInt();
    Print(QStringLiteral("advise %1 %2").arg(Hex(got.value("result"))).arg(cancel));
    if (hold) {
      Wait([&] { return deliveries.Shutdown || !connected(); }, INT_MAX);
      return 0;
    }
    const int count = advise[2].toInt();
    if (!Wait([&] { return deliveries.DataChanges >= count; }, 60000)) return 1;
    qint32 result = -1;
    QMetaObject::invokeMethod(gate.get(), "Cancel", Qt::DirectConnection,
                              Q_RETURN_ARG(QRemoteObjectPendingCall, call), Q_ARG(quint32, cancel));
    if (call.waitForFinished(30000)) result = call.returnValue().toInt();
    Print(QStringLiteral("cancel %1").arg(Hex(result)));
    if (!Wait([&] { return deliveries.Cancels > 0; }, 30000)) return 1;
  }

  QMetaObject::invokeMethod(gate.get(), "Release", Qt::DirectConnection,
                            Q_RETURN_ARG(QRemoteObjectPendingCall, call));
  call.waitForFinished(10000);
  Print(QStringLiteral("released %1").arg(call.returnValue().toUInt()));
  return failed ? 1 : 0;
}

#include "hdagate_client.moc"
