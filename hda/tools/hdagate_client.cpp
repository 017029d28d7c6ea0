// A command-line client of the HDA server's remote front: browses, takes item handles, reads raw
// values synchronously and asynchronously, advises and cancels, and prints every delivery.
//
//   hdagate-client [SOCKET|tcp://HOST:PORT] [--key KEYFILE] [--browse PATH] [--read START END]
//                  [--async START END] [--advise START INTERVAL_MS COUNT] [--hold] [--raw] [--summary]
//                  [ITEM...]
//
// Without a socket it talks to the user's own HdaGate, else to the service's. A time is a relative
// text ("NOW-1D") or the file time's ticks. --advise cancels after COUNT deliveries unless --hold
// keeps it running until the process is ended. Values are printed with local times, or with the
// file time's ticks under --raw; --summary prints a line an item instead. Items the server cuts at
// its limit (OPC_S_MOREDATA) are read on from the time of the last value they got. Exit status 0,
// 1 when a call failed, 2 for bad arguments.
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

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <pwd.h>
#include <unistd.h>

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

// What a failure code means, in words.
QString FailureText(quint32 code) {
  switch (code) {
    case 0x80004001u: return QStringLiteral("сервер этого не умеет");
    case 0x80004002u: return QStringLiteral("у сервера нет такого интерфейса");
    case 0x80004004u: return QStringLiteral("запрос прерван");
    case 0x80004005u:
      return QStringLiteral("сервер не выполнил запрос: у него не открыто хранилище или оно недоступно");
    case 0x8000FFFFu: return QStringLiteral("непредвиденная ошибка сервера");
    case 0x80070005u: return QStringLiteral("в доступе отказано");
    case 0x80070006u: return QStringLiteral("неверный дескриптор");
    case 0x8007000Eu: return QStringLiteral("серверу не хватает памяти");
    case 0x80070057u: return QStringLiteral("неверный аргумент");
    case 0xC0040001u: return QStringLiteral("неверный дескриптор элемента");
    case 0xC0040007u: return QStringLiteral("такого элемента нет в хранилище сервера (или хранилище не открыто)");
    case 0xC0041001u: return QStringLiteral("запрошено больше значений, чем сервер отдаёт за раз");
    case 0xC0041004u: return QStringLiteral("неверный агрегат");
    case 0x80041007u: return QStringLiteral("фильтр не применён");
    case 0xC0041008u: return QStringLiteral("сервер не знает этого атрибута");
    case 0xC0041009u: return QStringLiteral("агрегат для этого элемента недоступен");
    case 0xC004100Au: return QStringLiteral("значение атрибута не того типа");
    case 0xC004100Bu: return QStringLiteral("данные уже есть");
    case 0xC004100Cu: return QStringLiteral("неверный идентификатор атрибута");
    case 0xC004100Du: return QStringLiteral("у сервера нет значения на это время");
    case 0x800706BAu: return QStringLiteral("сервер недоступен");
    case 0x800706BEu: return QStringLiteral("вызов не выполнен");
    default: return QStringLiteral("ошибка без описания");
  }
}

// A result code, and for a failure what it means beside it.
QString Code(const QVariant& code) {
  if (code.toInt() >= 0) return Hex(code);
  return QStringLiteral("%1 (%2)").arg(Hex(code), FailureText(code.toUInt()));
}

// Why a local socket was not reached, in words.
QString ConnectFailure(const QLocalSocket& Socket, const QString& Path) {
  switch (Socket.error()) {
    case QLocalSocket::SocketAccessError: {
      // The service's socket is its group's and the operators' only.
      const struct passwd* me = ::getpwuid(::geteuid());
      const QString user = me ? QString::fromLocal8Bit(me->pw_name) : QString::number(::geteuid());
      return QStringLiteral(
                 "нет доступа к сокету \"%1\": он открыт только своему владельцу и группам mav и "
                 "mav-operators. Попросите администратора добавить вас в группу (usermod -aG "
                 "mav-operators %2) и войдите в систему снова.")
          .arg(Path, user);
    }
    case QLocalSocket::ServerNotFoundError: return QStringLiteral("нет сокета \"%1\": HdaGate не запущен").arg(Path);
    case QLocalSocket::ConnectionRefusedError:
      return QStringLiteral("сокет \"%1\" не принимает подключений: HdaGate не запущен или занят").arg(Path);
    case QLocalSocket::SocketTimeoutError:
      return QStringLiteral("HdaGate не ответил на сокете \"%1\" вовремя").arg(Path);
    default: return QStringLiteral("сокет \"%1\" недоступен: %2").arg(Path, Socket.errorString());
  }
}

bool Failed(const QVariant& code) { return code.toInt() < 0; }

constexpr char kUsage[] =
    "usage: hdagate-client [SOCKET|tcp://HOST:PORT] [--key KEYFILE] [--browse PATH] [--read START END]\n"
    "                      [--async START END] [--advise START INTERVAL_MS COUNT] [--hold] [--raw] [--summary]\n"
    "                      [ITEM...]\n"
    "  SOCKET      the HdaGate's socket; default: the user's own HdaGate, else the service's\n"
    "  START, END  a relative time (\"NOW-1D\") or file time ticks\n"
    "  --raw       print the values' times as file time ticks instead of local times\n"
    "  --summary   print one line an item (its values in all, its last answer) instead of every value\n"
    "Items the server cuts at its limit (OPC_S_MOREDATA) are read on from the last time they got.\n"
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

constexpr qint32 kMoreData = 0x40041003;

bool gSummary = false;

// What the client got of one item across the answers of a read.
struct ItemRead {
  qint64 Count = 0;
  bool Any = false;
  quint64 LastTicks = 0;
  QVariant Result;
};

// Answers of reads: every item's values as they come, and the items the server cut at its limit
// (OPC_S_MOREDATA), which a next read asks again from the time of the last value they got. That
// value comes again first and is left out.
class Reads {
public:
  //! Items by their client handles 1..N and the server's handles.
  explicit Reads(const QVariantList& ServerHandles) : handles_(ServerHandles), items_(size_t(ServerHandles.size())) {}

  //! Prints an answer's items; notes where the cut ones go on (when past the time they were asked
  //! from, in file time ticks).
  void Take(const QVariantList& items, const QVariantList& errors, quint64 From = 0) {
    for (qsizetype i = 0; i < items.size(); ++i) {
      const QVariantMap item = items[i].toMap();
      const quint32 client = item.value("hClient").toUInt();
      const QByteArray times = item.value("timestamps").toByteArray();
      const QByteArray qualities = item.value("qualities").toByteArray();
      const QByteArray types = item.value("types").toByteArray();
      const QVariantList values = item.value("values").toList();
      // Whatever the server sent, only as many values as it sent times for.
      const qsizetype count = std::min<qsizetype>(values.size(), times.size() / 8);
      ItemRead* read = client >= 1 && client <= items_.size() ? &items_[client - 1] : nullptr;
      qsizetype first = 0;
      if (read && read->Any && count > 0 && qFromLittleEndian<quint64>(times.constData()) == read->LastTicks) first = 1;
      if (!gSummary) Print(QStringLiteral("item %1 %2 %3").arg(client).arg(count - first).arg(Code(errors.value(i))));
      for (qsizetype v = first; v < count && !gSummary; ++v) {
        Print(
            QStringLiteral("value %1 %2 %3 %4 %5")
                .arg(client)
                .arg(TimeText(qFromLittleEndian<quint64>(times.constData() + v * 8)))
                .arg(Hex(v * 4 + 4 <= qualities.size() ? qFromLittleEndian<quint32>(qualities.constData() + v * 4) : 0))
                .arg(v * 2 + 2 <= types.size() ? qFromLittleEndian<quint16>(types.constData() + v * 2) : 0)
                .arg(values[v].toString()));
      }
      if (!read) continue;
      read->Count += count - first;
      read->Result = errors.value(i);
      if (count > 0) {
        read->Any = true;
        read->LastTicks = qFromLittleEndian<quint64>(times.constData() + (count - 1) * 8);
      }
      // An item cut without a new value could not go on: it is left as it is.
      if (errors.value(i).toInt() == kMoreData && count > 0 && read->LastTicks > std::max(From, from_))
        next_[read->LastTicks].append(handles_.value(qsizetype(client) - 1));
    }
  }
  //! Answers delivered later (asynchronously) were asked from that time on.
  void GoOnAfter(quint64 From) { from_ = From; }
  //! The next read: the start (file time ticks) and the handles of the items that go on from it;
  //! false when none does.
  bool Next(quint64& StartTicks, QVariantList& Handles) {
    if (next_.empty()) return false;
    StartTicks = next_.begin()->first;
    Handles = next_.begin()->second;
    next_.erase(next_.begin());
    return true;
  }
  //! With --summary: one line an item, its values in all and its last answer.
  void PrintSummary() const {
    if (!gSummary) return;
    for (size_t i = 0; i < items_.size(); ++i)
      Print(QStringLiteral("total %1 %2 %3").arg(i + 1).arg(items_[i].Count).arg(Code(items_[i].Result)));
  }

private:
  QVariantList handles_;
  quint64 from_ = 0;
  std::vector<ItemRead> items_;
  std::map<quint64, QVariantList> next_;
};

// Receives the server's signals.
class Deliveries : public QObject {
  Q_OBJECT
public:
  int DataChanges = 0;
  int ReadCompletes = 0;
  int Cancels = 0;
  bool Shutdown = false;
  //! The answers of the asynchronous read and of its advise.
  std::unique_ptr<Reads> Read;
  std::unique_ptr<Reads> Advised;

public slots:
  void OnDataChange(quint32 id, qint32 status, const QVariantList& items, const QVariantList& errors) {
    ++DataChanges;
    Print(QStringLiteral("OnDataChange %1 %2").arg(id).arg(Code(status)));
    if (Advised) Advised->Take(items, errors);
  }
  void OnReadComplete(quint32 id, qint32 status, const QVariantList& items, const QVariantList& errors) {
    ++ReadCompletes;
    Print(QStringLiteral("OnReadComplete %1 %2").arg(id).arg(Code(status)));
    if (Read) Read->Take(items, errors);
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
    } else if (arg == "--summary") {
      gSummary = true;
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
    Print(QStringLiteral("error connect: сокет не указан, и папки сокетов пользователя нет"));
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
      Print(QStringLiteral("error connect ") + ConnectFailure(*socket, path));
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
    Print(connected() ? QStringLiteral("error no source: сервер не отдал свой объект HdaGate")
                      : QStringLiteral("error no source: сервер закрыл подключение: все места клиентов заняты "
                                       "(MaxClients)"));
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
  Print(QStringLiteral("advise-sinks %1").arg(Code(advised.value("result"))));

  if (browseWanted) {
    const QVariant moved = invoke("ChangeBrowsePosition", Q_ARG(int, 3), Q_ARG(QString, browse)).value("result");
    Print(QStringLiteral("browse %1").arg(Code(moved)));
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
      Print(QStringLiteral("handle %1 %2 %3").arg(items[i]).arg(handles.value(i).toUInt()).arg(Code(errors.value(i))));
      failed = failed || Failed(errors.value(i));
    }
  }

  if (!read.isEmpty()) {
    // Items the server cut at its limit are read on from the last time they got.
    Reads reads(handles);
    QVariant start = Time(read[0]);
    QVariantList asked = handles;
    quint64 from = 0;
    while (true) {
      const QVariantMap got = invoke("ReadRaw", Q_ARG(QVariant, start), Q_ARG(QVariant, Time(read[1])),
                                     Q_ARG(quint32, 0), Q_ARG(bool, false), Q_ARG(QVariantList, asked));
      Print(QStringLiteral("read %1").arg(Code(got.value("result"))));
      if (Failed(got.value("result"))) {
        failed = true;
        break;
      }
      reads.Take(got.value("items").toList(), got.value("errors").toList(), from);
      if (!reads.Next(from, asked)) break;
      start = QVariant(from);
    }
    reads.PrintSummary();
  }

  if (!async.isEmpty()) {
    deliveries.Read = std::make_unique<Reads>(handles);
    QVariant start = Time(async[0]);
    QVariantList asked = handles;
    quint64 from = 0;
    for (quint32 transaction = 1; !failed; ++transaction) {
      // Its answer comes while the client waits below: it is told the start it answers first.
      deliveries.Read->GoOnAfter(from);
      const QVariantMap got =
          invoke("AsyncReadRaw", Q_ARG(quint32, transaction), Q_ARG(QVariant, start), Q_ARG(QVariant, Time(async[1])),
                 Q_ARG(quint32, 0), Q_ARG(bool, false), Q_ARG(QVariantList, asked));
      Print(QStringLiteral("async %1 %2").arg(Code(got.value("result"))).arg(got.value("cancelId").toUInt()));
      failed = failed || Failed(got.value("result"));
      const int answered = deliveries.ReadCompletes + deliveries.Cancels;
      if (!failed && !Wait([&] { return deliveries.ReadCompletes + deliveries.Cancels > answered; }, 30000)) return 1;
      if (!deliveries.Read->Next(from, asked)) break;
      start = QVariant(from);
    }
    deliveries.Read->PrintSummary();
  }

  if (!advise.isEmpty()) {
    deliveries.Advised = std::make_unique<Reads>(handles);
    const qint64 interval = advise[1].toLongLong() * 10000;
    const QVariantMap got = invoke("AdviseRaw", Q_ARG(quint32, 2), Q_ARG(QVariant, Time(advise[0])),
                                   Q_ARG(qint64, interval), Q_ARG(QVariantList, handles));
    const quint32 cancel = got.value("cancelId").toUInt();
    Print(QStringLiteral("advise %1 %2").arg(Code(got.value("result"))).arg(cancel));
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
    Print(QStringLiteral("cancel %1").arg(Code(result)));
    if (!Wait([&] { return deliveries.Cancels > 0; }, 30000)) return 1;
  }

  QMetaObject::invokeMethod(gate.get(), "Release", Qt::DirectConnection,
                            Q_RETURN_ARG(QRemoteObjectPendingCall, call));
  call.waitForFinished(10000);
  Print(QStringLiteral("released %1").arg(call.returnValue().toUInt()));
  return failed ? 1 : 0;
}

#include "hdagate_client.moc"
