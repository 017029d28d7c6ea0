// Times HdaGate as a running daemon under many clients: raw reads whose answers are 1/16, 1/4 and all
// of the largest answer (0.5, 2 and 8 MiB by default), synchronous and asynchronous, on the local
// socket and over TLS with the key, from 8 and from 32 clients at once, each client a call at a time.
// Prints the calls per second, the daemon's processor time per call, the slowest answer and the
// daemon's peak memory, against plain SELECTs of the same rows on one connection. With --other, a
// daemon of another build serves the same storage beside ours and the two take their turns round
// by round (the first of a round alternating), so that their ratios compare them on the same machine
// at the same time.
//   hda_gate_bench [--other HdaGate] [--only TEXT] [largest answer in MiB] [calls of a client a round] [rounds]
//                  [clients...]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QLocalSocket>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "bench_timing.h"
#include "catalogue/par_book.h"
#include "db/query.h"
#include "event_loop.h"
#include "frame_client.h"
#include "platform/psk_channel.h"
#include "platform/registry.h"
#include "process_memory.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"
#include "test_paths.h"

using namespace mav;
using namespace mavArc;
using mav::hda::test::FrameClient;
using mav::hda::test::ProcessCpuSeconds;
using mav::hda::test::ResetPeak;
using mav::hda::test::ResidentKb;

namespace {

// Used under both registry roots: ArchName goes below the current user, Port and KeyFile below the
// local machine.
constexpr char kSettings[] = "SOFTWARE\\MAV\\HdaGate";
constexpr char kAlias[] = "hda_gate_bench";
// Written to each daemon's key file and passed to FrameClient, so that both ends hold the same
// key.
constexpr char kKey[] = "7c2a9e41d0b35f68a1c4e2907b3d5f1a";
// main creates the parameters P1 to P4 by this count and divides the largest answer by it; Run
// asks for the handles of the same four.
constexpr int kParameters = 4;
constexpr int kSizeDataField = 4096;
// 2024-06-01 00:00 UTC in file time ticks, and a second of them.
constexpr quint64 kTicksAtDay = 133616736000000000ull;
constexpr quint64 kTicksASecond = 10000000ull;
// What a value takes in an answer: its time, quality, kind and the variant of its double.
constexpr double kWireBytesPerValue = 27;

const char* kUsage =
    "usage: hda_gate_bench [--other HdaGate] [--only TEXT] [largest answer in MiB] [calls of a client a round] "
    "[rounds] [clients...]\n"
    "  Times HdaGate's raw reads (answers of 1/16, 1/4 and all of the largest, default 8 MiB) from many clients\n"
    "  at once (default 8 and 32), synchronous and asynchronous, local and over TLS, against plain SELECTs of\n"
    "  the same rows; default 3 calls a client, 3 rounds. --other: the HdaGate program of another build,\n"
    "  timed in turn with ours; --only: the cases whose title holds TEXT (\"8 asynchronous local\").\n";

// A time as a call passes it: a variant in a variant.
QVariant WireTime(quint64 Ticks) {
  // QVariant(plain) would only copy the variant. Naming QVariant as the metatype makes the outer
  // one hold the inner as its value.
  const QVariant plain(Ticks);
  return QVariant(QMetaType::fromType<QVariant>(), &plain);
}

// Returns the first three fields of the file, the load averages over 1, 5 and 15 minutes, or "?"
// where the file cannot be opened.
std::string Load() {
  QFile load(QStringLiteral("/proc/loadavg"));
  if (!load.open(QIODevice::ReadOnly)) return "?";
  return load.readAll().split(' ').mid(0, 3).join(' ').toStdString();
}

// One size of answer: the parameters it reads and the seconds from the day's start.
struct Size {
  int parameters;
  int seconds;
  // The storage holds one value a second for each parameter: 4 parameters over 77672 seconds are
  // 310688 values. One factor is widened first, so the product is made in 64 bits.
  qint64 values() const { return qint64(parameters) * seconds; }
};

// One HdaGate running as the service of a folder of its own over the bench's storage.
class Daemon {
public:
  // Lays out the folder, picks a port, writes the registry, then starts the program and returns
  // once its local socket is there. The order matters: the settings carry the port and the key
  // file's path, and they have to be in place when the process starts. If it throws, the
  // destructor below does not run, but that of the QProcess member still ends the process.
  Daemon(const QString& Name, const QString& Program, const QString& Root, const std::string& StorageDir)
      : name_(Name), root_(Root) {
    for (const QString& d : {root_ + "/Bin/HdaGate", root_ + "/bin", root_ + "/registry", root_ + "/run",
                             root_ + "/lock", root_ + "/system"})
      QDir().mkpath(d);
    const QString program = root_ + "/Bin/HdaGate/HdaGate";
    if (!QFile::copy(Program, program)) throw Exception("cannot copy " + Program.toStdString());
    QFile tool(root_ + "/bin/mavarc-registry");
    tool.open(QIODevice::WriteOnly);
    QFile key(root_ + "/hdagate.key");
    if (!key.open(QIODevice::WriteOnly)) throw Exception("cannot write the key");
    key.write(kKey);
    key.close();
    key.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Listening on port 0 lets the system choose a free port. The listener is closed again so that
    // the daemon can bind the number, which goes to the settings and to the TLS clients.
    QTcpServer free;
    free.listen(QHostAddress::LocalHost, 0);
    port_ = free.serverPort();
    free.close();
    WriteRegistry(StorageDir);
    // Each daemon gets registry, run, lock and system folders of its own, so that two of them can
    // serve the same storage side by side.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", root_);
    env.insert("MAV_REGISTRY_DIR", root_ + "/registry");
    env.insert("MAV_RUNTIME_DIR", root_ + "/run");
    env.insert("MAV_LOCK_DIR", root_ + "/lock");
    env.insert("MAV_MANAGER_SYSTEM_DIR", root_ + "/system");
    env.insert("TZ", "UTC");
    // Without these the daemon starts as it would outside a desktop session, whatever session the
    // bench was started from.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    process_.setProcessEnvironment(env);
    process_.setStandardOutputFile(root_ + "/output.txt");
    process_.setStandardErrorFile(root_ + "/output.txt", QIODevice::Append);
    socket_ = root_ + "/system/HdaGate";
    process_.start(program, {"-s"});
    // A started process is not yet a listening one, so the socket's file is awaited too. On
    // failure the daemon's own output goes into the message.
    if (!process_.waitForStarted(10000) || !test::WaitFor([&] { return QFile::exists(socket_); }, test::kEventWaitMs))
      throw Exception("HdaGate " + name_.toStdString() + " did not start: " + Output());
  }
  // Asks the daemon to end with SIGTERM and kills it only if it has not ended within the wait.
  // Either way the process is gone before its folder is removed.
  ~Daemon() {
    if (process_.state() == QProcess::NotRunning) return;
    ::kill(pid_t(process_.processId()), SIGTERM);
    if (!process_.waitForFinished(test::kEventWaitMs)) {
      process_.kill();
      process_.waitForFinished();
    }
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  const QString& Name() const { return name_; }
  //! What the daemon wrote on its standard streams.
  std::string Output() const {
    // Gives an empty text when the file cannot be opened, so that building an error message does
    // not fail in turn.
    QFile output(root_ + "/output.txt");
    return output.open(QIODevice::ReadOnly) ? output.readAll().toStdString() : std::string();
  }
  qint64 Pid() const { return process_.processId(); }
  bool Running() const { return process_.state() == QProcess::Running; }
  // Only makes the client; Run opens the connection. The socket's path serves the local transport,
  // the port and the key the TLS one.
  std::unique_ptr<FrameClient> Connect(bool Tcp) const { return FrameClient::Connect(Tcp, socket_, port_, kKey); }

private:
  // Points this process's own registry at the daemon's folder first, so that the writes below land
  // where that daemon looks. The variable stays set afterwards: with two daemons it ends at the
  // folder of the one built last.
  void WriteRegistry(const std::string& StorageDir) {
    ::setenv("MAV_REGISTRY_DIR", QFile::encodeName(root_ + "/registry").constData(), 1);
    Registry::OpenKey(RegistryRoot::LocalMachine, mavArcRegistryKey, true)->WriteString("RootPath", test::SqlDir());
    auto alias =
        Registry::OpenKey(RegistryRoot::CurrentUser, std::string(mavArcRegistryKey) + "\\Aliases\\" + kAlias, true);
    // Both daemons get the same directory here, so their answers come from the same rows.
    alias->WriteString("DatabaseNamePath", StorageDir);
    alias->WriteString("ComputerName", "");
    Registry::OpenKey(RegistryRoot::CurrentUser, kSettings, true)->WriteString("ArchName", kAlias);
    auto settings = Registry::OpenKey(RegistryRoot::LocalMachine, kSettings, true);
    settings->WriteInteger("Port", port_);
    settings->WriteString("KeyFile", (root_ + "/hdagate.key").toStdString());
  }

  QString name_, root_, socket_;
  uint16_t port_ = 0;
  QProcess process_;
};

// A case: the transport, synchronous or asynchronous calls, and the clients calling at once.
struct Case {
  bool tcp;
  bool async;
  int clients;
  // The text --only is matched against, as in "8 asynchronous local" or "32 synchronous over TLS".
  // The match is on any part of it, so "synchronous" alone also picks the asynchronous cases,
  // while "8 synchronous" does not.
  std::string Title() const {
    return std::to_string(clients) + (async ? " asynchronous" : " synchronous") + (tcp ? " over TLS" : " local");
  }
};

// What one side of a round measured.
struct Side {
  // Times are in seconds and cover the calls alone: connecting and fetching the handles come
  // before the clock starts.
  double seconds = 0;
  double cpu = 0;
  int calls = 0;
  double slowest = 0;
  long peakKb = 0;
};

// Runs the calls of a case against a daemon: each client makes Calls calls, a call at a time, the
// sizes in turn; every answer is checked against the size the first answer of its kind had.
Side Run(const Daemon& Gate, const Case& C, const std::vector<Size>& Sizes, int Calls, std::vector<qint64>& Expected) {
  // made counts the calls sent so far, and size is the index of the answer now awaited. serial is
  // that of the call in flight; below 0 there is none, and the poll passes the client by.
  struct Client {
    std::unique_ptr<FrameClient> link;
    QVariantList handles;
    int made = 0;
    int serial = -1;
    int size = 0;
    QElapsedTimer took;
  };
  std::vector<Client> clients(size_t(C.clients));
  QStringList ids;
  QVariantList clientHandles;
  for (int p = 0; p < kParameters; ++p) {
    // The ids name the one-second archive and the parameters' codes that main creates, so the two
    // places have to change together.
    ids.append(QStringLiteral("A 1 sec\\P%1").arg(p + 1));
    clientHandles.append(quint32(p + 1));
  }
  for (Client& client : clients) {
    client.link = Gate.Connect(C.tcp);
    if (!client.link->Open()) throw Exception("no connection to " + Gate.Name().toStdString());
    // Asynchronous results arrive as signals, so the client listens and has Advise accepted before
    // its first AsyncReadRaw.
    if (C.async) {
      client.link->Listen();
      if (client.link->Answer(client.link->Call("Advise", {})).value("result").toInt() != 0)
        throw Exception("Advise failed");
    }
    client.handles =
        client.link->Answer(client.link->Call("GetItemHandles", {ids, clientHandles})).value("serverHandles").toList();
    if (client.handles.size() != kParameters) throw Exception("no item handles");
    // Drops the answers of the setup calls, so that the poll finds only those of the timed reads.
    client.link->Answers.clear();
  }
  const auto send = [&](Client& client, size_t index) {
    // The start is shifted by the client's index, so different sizes are in flight together: with
    // three sizes, client 0 asks for 0, 1, 2 and client 1 for 1, 2, 0.
    client.size = int((index + size_t(client.made)) % Sizes.size());
    const Size& size = Sizes[size_t(client.size)];
    // The handles are in the order of ids, so the first size.parameters of them are P1 onwards,
    // the same parameters the SELECT anchor reads.
    const QVariantList args{WireTime(kTicksAtDay), WireTime(kTicksAtDay + quint64(size.seconds) * kTicksASecond),
                            quint32(0), false, client.handles.mid(0, size.parameters)};
    // The asynchronous call takes one more argument in front, a number that starts at 1 for each
    // client, since made is raised only afterwards.
    client.serial = C.async ? client.link->Call("AsyncReadRaw", QVariantList{quint32(client.made + 1)} + args)
                            : client.link->Call("ReadRaw", args);
    client.took.start();
    ++client.made;
  };
  Side side;
  // Resets the peak so that VmHWM, read at the end, belongs to this run and not to an earlier
  // case. The processor time is a running total instead, so it is measured as a difference.
  ResetPeak(Gate.Pid());
  const double cpuBefore = ProcessCpuSeconds(Gate.Pid());
  QElapsedTimer wall;
  wall.start();
  // Every client has its first call out before any answer is read, which puts the full number of
  // calls on the daemon from the start.
  for (size_t i = 0; i < clients.size(); ++i) send(clients[i], i);
  int done = 0;
  const int all = C.clients * Calls;
  const bool finished = test::WaitFor(
      [&] {
        // One pass over all clients; WaitFor repeats it until each call is answered or the time is
        // up. A client's next call goes out only from here, after its last answer, so at most
        // C.clients calls are in flight.
        for (size_t i = 0; i < clients.size(); ++i) {
          Client& client = clients[i];
          if (client.serial < 0) continue;
          client.link->Read();
          QByteArray answer;
          if (C.async) {
            // The values come with the OnReadComplete signal, not with the answer to the call
            // itself, which is only thrown away below. With one call in flight the first signal
            // belongs to it, and clearing the list keeps it from being taken twice.
            const std::vector<QByteArray> results = client.link->SignalsOf("OnReadComplete");
            if (results.empty()) continue;
            answer = results.front();
            client.link->Signals.clear();
          } else {
            auto it = client.link->Answers.find(client.serial);
            if (it == client.link->Answers.end()) continue;
            answer = it->second;
          }
          // Answers can be megabytes each, so they are dropped as soon as one is taken.
          client.link->Answers.clear();
          side.slowest = std::max(side.slowest, client.took.elapsed() / 1000.0);
          // The first half of Expected is for synchronous answers, the second for asynchronous
          // ones: with three sizes, size 1 is at 1 or at 4. A value below 0 means no answer of the
          // kind has come yet.
          qint64& expected = Expected[size_t(client.size) + (C.async ? Sizes.size() : 0)];
          if (expected < 0) expected = answer.size();
          if (answer.size() != expected) throw Exception("an answer of another size than the first of its kind");
          ++done;
          // Cleared before the next send, which sets it again. After the client's last call it
          // stays at -1.
          client.serial = -1;
          if (client.made < Calls) send(client, i);
        }
        return done == all;
      },
      10 * test::kEventWaitMs);
  side.seconds = wall.elapsed() / 1000.0;
  side.cpu = ProcessCpuSeconds(Gate.Pid()) - cpuBefore;
  // The highest resident memory since the reset above, in kB.
  side.peakKb = ResidentKb(Gate.Pid(), "VmHWM:");
  side.calls = done;
  if (!finished)
    throw Exception(Gate.Name().toStdString() + ": " + std::to_string(done) + " of " + std::to_string(all) +
                    " calls answered");
  return side;
}

}  // namespace

// Reads the arguments, builds and fills the storage, starts one daemon or two, checks the anchor
// against what was written, and then times and prints case by case. Wrong switches end with code
// 2, a failed run with 1.
int main(int argc, char** argv) {
  QString other;
  std::string only;
  std::vector<std::string> numbers;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // A switch given last, without its value, does not match here and falls through to the unknown
    // switches.
    if (arg == "--other" && i + 1 < argc) {
      other = QString::fromLocal8Bit(argv[++i]);
      continue;
    }
    if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
      continue;
    }
    if (arg.empty() || arg[0] == '-') {
      std::fprintf(stderr, "unknown switch \"%s\"\n%s", arg.c_str(), kUsage);
      return 2;
    }
    numbers.push_back(arg);
  }
  // The largest answer may be a fraction of a MiB, for a short run.
  const double largestMiB = !numbers.empty() ? std::atof(numbers[0].c_str()) : 8.0;
  // Text that is no number counts as 0 and is raised to 1, here as for the rounds and the clients.
  const int calls = numbers.size() > 1 ? std::max(1, std::atoi(numbers[1].c_str())) : 3;
  const int rounds = numbers.size() > 2 ? std::clamp(std::atoi(numbers[2].c_str()), 1, 99) : 3;
  std::vector<int> clientCounts;
  for (size_t i = 3; i < numbers.size(); ++i) clientCounts.push_back(std::clamp(std::atoi(numbers[i].c_str()), 1, 60));
  if (clientCounts.empty()) clientCounts = {8, 32};
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // A case's lines as soon as it ends, also into a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    QCoreApplication& app = test::EnsureApplication();
    (void)app;
    // The largest answer reads every parameter up to the same second; the others the first.
    const int seconds = int(std::lround(largestMiB * 1048576 / kWireBytesPerValue / kParameters));
    // 8 MiB are 8388608 bytes; at 27 bytes a value and 4 parameters that makes 77672 seconds. The
    // values lie in one day table, so 86400 is the most, about 8.9 MiB. An argument that is no
    // number gives 0 seconds and is refused here.
    if (seconds < 16 || seconds > 86400) throw Exception("the largest answer must be 0.05 to 8.9 MiB");
    // For 77672 seconds these are 19418, 77672 and 310688 values: a sixteenth, a quarter and all
    // of the largest answer.
    const std::vector<Size> sizes{{1, seconds / 4}, {1, seconds}, {kParameters, seconds}};
    QTemporaryDir folder;
    test::TempStorage temp;
    // The same midnight as kTicksAtDay; the two have to move together, or the reads would miss the
    // rows.
    const TDateTime day = EncodeDate(2024, 6, 1);
    // Declared after folder and temp and so destroyed before them: the daemons end while their
    // files and the storage still exist.
    std::vector<std::unique_ptr<Daemon>> gates;
    std::string table;
    // Filled while the storage is open and kept for the anchor, which reads the rows by these ids,
    // like table, size, perBlob and blobs, after it is closed.
    int32_t parIds[kParameters];
    int size = 0, perBlob = 0, blobs = 0;
    {
      // The registry of our daemon's folder serves the bench's own storage work too.
      ::setenv("MAV_REGISTRY_DIR", QFile::encodeName(folder.path() + "/ours/registry").constData(), 1);
      QDir().mkpath(folder.path() + "/ours/registry");
      Registry::OpenKey(RegistryRoot::LocalMachine, mavArcRegistryKey, true)->WriteString("RootPath", test::SqlDir());
      TmavArcIBStorage storage;
      if (!storage.Open("", temp.Dir(), "", "", "")) throw Exception(storage.LastErrorMessage);
      for (int p = 0; p < kParameters; ++p) {
        const std::string name = "P" + std::to_string(p + 1);
        TmavArcPar* par = storage.getListPar()->AddToStorage(name, name, 1, 0, 0, 0, false, "");
        if (!par) throw Exception(storage.LastErrorMessage);
        parIds[p] = par->Id;
      }
      TmavArcPeriodicArc* arc = storage.getListPeriodicArc()->AddToStorage(
          "", taPeriodicAnalog, tpSecond, 1, kSizeDataField, 30, false, 0, "", 300, false, false, tprDay);
      if (!arc) throw Exception(storage.LastErrorMessage);
      constexpr char kGuid[] = "{0E7D1C52-3A94-4B6F-8D21-5C9A7E3B1F40}";
      // The table is created only between StartWriteData and StopWriteData, under the same guid.
      if (!storage.StartWriteData(kGuid, false, false) || !arc->CreateTableDDL(day))
        throw Exception(storage.LastErrorMessage);
      table = arc->GetNameTable(day);
      size = arc->GetSizeData();
      perBlob = arc->GetCountRecordsInBlob();
      blobs = arc->GetCountBlobFields();
      storage.StopWriteData(kGuid);
      // Every second up to the largest answer's, straight into the blobs, one row a parameter.
      std::string columns, marks;
      for (int b = 1; b <= blobs; ++b) {
        columns += ", \"Data" + std::to_string(b) + "\"";
        marks += ", ?";
      }
      db::Database db;
      db.Attach("127.0.0.1:" + temp.Path(), test::SysmavParams());
      db::Transaction tr(db);
      tr.Start(db::trWriteWait);
      db::Query q(tr);
      q.Prepare("INSERT INTO \"" + table + "\" (\"IdParBook\"" + columns + ") VALUES (?" + marks + ")", false);
      for (int p = 0; p < kParameters; ++p) {
        q.Params(0).SetInt(parIds[p]);
        for (int b = 0; b < blobs; ++b) {
          std::string blob(size_t(kSizeDataField), '\0');
          for (int r = 0; r < perBlob; ++r) {
            const int second = b * perBlob + r;
            // Leaves only the loop of this blob. The later blobs stop at their first slot and go
            // in as zeros, so every column of the row is bound.
            if (second >= seconds) break;
            // The value shows parameter and second: P2 at second 5 holds 100005. A second stays
            // below 86400, so no two parameters share a value.
            const TmavArcPeriodicAnalogDataRecord record(p * 100000.0 + second, 1);
            std::memcpy(blob.data() + size_t(r) * size_t(size), &record, sizeof record);
          }
          q.Params(b + 1).SetBlob(blob);
        }
        q.Execute();
      }
      tr.Commit();
      db.Detach();
      // The bench's own storage is closed before the daemons open theirs, and the rows are
      // committed by then.
      storage.Close();
    }
    // Ours always takes index 0 and the other build index 1; the ratios below rely on it.
    gates.push_back(
        std::make_unique<Daemon>("ours", QString::fromUtf8(HDAGATE_PROGRAM), folder.path() + "/ours", temp.Dir()));
    if (!other.isEmpty())
      gates.push_back(std::make_unique<Daemon>("other", other, folder.path() + "/other", temp.Dir()));

    // The anchor: the same rows with plain SELECTs of the blobs that hold them, on one connection,
    // decoded.
    db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), test::SysmavParams());
    const auto select = [&](const Size& read) {
      // Rounds up to whole blobs, so only columns the read needs are fetched: 100 seconds at 30
      // records a blob take 4. The bound is the number of blob columns in the table.
      const int used = std::min(blobs, (read.seconds + perBlob - 1) / perBlob);
      std::string columns;
      for (int b = 1; b <= used; ++b) columns += ", \"Data" + std::to_string(b) + "\"";
      qint64 values = 0;
      db::Transaction tr(db);
      tr.Start(db::trRead);
      db::Query q(tr);
      // The ids differ but the text does not, so one prepared query serves all parameters of the
      // read.
      q.Prepare("SELECT \"IdEdit\"" + columns + " FROM \"" + table + "\" WHERE \"IdParBook\" = :IdPar");
      for (int p = 0; p < read.parameters; ++p) {
        q.ParamByName("IdPar").SetInt(parIds[p]);
        q.Execute();
        while (q.Fetch()) {
          for (int b = 0; b < used; ++b) {
            const std::string data = q.Fields(b + 1).AsBlob();
            // Steps by the archive's record size and stops before a piece at the end that is
            // shorter than a record.
            for (size_t i = 0; i + size_t(size) <= data.size(); i += size_t(size)) {
              TmavArcPeriodicAnalogDataRecord record;
              std::memcpy(&record, data.data() + i, sizeof record);
              // The last blob can reach past the read, so the second is worked out from slot and
              // blob and those from read.seconds on are left out. A shorter read then counts just
              // its own values.
              if (record.IsPresent() && int(i / size_t(size)) + b * perBlob < read.seconds) ++values;
            }
          }
        }
        q.Close();
      }
      tr.Commit();
      return values;
    };
    // A check before the timing: a lost row or a wrong offset shows up here as a wrong count and
    // not later as an odd speed.
    for (const Size& read : sizes)
      if (select(read) != read.values()) throw Exception("the storage does not hold the values written");

    std::printf(
        "HdaGate under many clients: answers of %.2f, %.2f and %.2f MiB (%lld, %lld and %lld values), "
        "%d calls a client a round, at least %d rounds; load %s\n",
        sizes[0].values() * kWireBytesPerValue / 1048576, sizes[1].values() * kWireBytesPerValue / 1048576,
        sizes[2].values() * kWireBytesPerValue / 1048576, sizes[0].values(), sizes[1].values(), sizes[2].values(),
        calls, rounds, Load().c_str());
    std::vector<Case> cases;
    // The local cases come first, then TLS, each synchronous before asynchronous. A text that fits
    // no title leaves the list empty, and no case is run.
    for (bool tcp : {false, true})
      for (bool async : {false, true})
        for (int count : clientCounts)
          if (only.empty() || Case{tcp, async, count}.Title().find(only) != std::string::npos)
            cases.push_back({tcp, async, count});
    for (const Case& c : cases) {
      const std::string title = c.Title();
      const std::string loadBefore = Load();
      std::vector<mav::bench::Rounds> anchors(gates.size());
      mav::bench::Rounds versus, cpuVersus;
      std::vector<std::vector<Side>> sides(gates.size());
      std::vector<double> anchorSeconds;
      // Each answer's size, by size and kind, as the first of its kind had it.
      std::vector<qint64> expected(2 * sizes.size(), -1);
      mav::bench::RunRounds(
          [&](int round) {
            // Indexed by daemon, not by turn, so the ratios stay ours against other whichever went
            // first.
            std::vector<Side> now(gates.size());
            for (size_t k = 0; k < gates.size(); ++k) {
              // The first of a round alternates.
              const size_t g = (k + size_t(round)) % gates.size();
              // Both daemons share expected, so the other build's answers must also have the size
              // ours had. With two daemons, round 0 runs ours first and round 1 the other.
              now[g] = Run(*gates[g], c, sizes, calls, expected);
              sides[g].push_back(now[g]);
            }
            qint64 values = 0;
            // Runs after the daemons' turns, as many reads as they had calls and the sizes in the
            // same rotation. With 8 clients and 3 calls each that is 24 reads, 8 of each size, one
            // after another on a single connection.
            const double anchor = mav::bench::Seconds([&] {
              for (int i = 0; i < c.clients * calls; ++i) values += select(sizes[size_t(i) % sizes.size()]);
            });
            anchorSeconds.push_back(anchor);
            qint64 served = 0;
            for (int i = 0; i < c.clients * calls; ++i) served += sizes[size_t(i) % sizes.size()].values();
            for (size_t g = 0; g < gates.size(); ++g)
              anchors[g].Add(now[g].seconds, anchor, double(served), double(values));
            // The seconds are weighed by calls, so versus compares calls a second; cpuVersus does
            // the same with processor time in place of wall time.
            if (gates.size() > 1) {
              versus.Add(now[0].seconds, now[1].seconds, now[0].calls, now[1].calls);
              cpuVersus.Add(now[0].cpu, now[1].cpu, now[0].calls, now[1].calls);
            }
          },
          {&anchors[0]}, rounds, 99);
      std::printf("%s clients, %d rounds (medians); load %s before, %s after\n", title.c_str(), anchors[0].Count(),
                  loadBefore.c_str(), Load().c_str());
      // Rates and processor time are printed as the median with the lowest and highest round
      // beside it. The slowest answer and the peak memory are the worst of the rounds, since a
      // median would hide them.
      for (size_t g = 0; g < gates.size(); ++g) {
        std::vector<double> rates, cpus, slowest, peaks;
        for (const Side& s : sides[g]) {
          rates.push_back(s.calls / s.seconds);
          cpus.push_back(s.cpu / s.calls * 1000);
          slowest.push_back(s.slowest);
          peaks.push_back(double(s.peakKb) / 1024);
        }
        std::printf(
            "  %-6s %6.2f calls/s (%.2f-%.2f)  %6.0f ms of the daemon's processor a call (%.0f-%.0f)  "
            "slowest answer %.1f s  peak memory %.0f MB\n",
            gates[g]->Name().toUtf8().constData(), mav::bench::Median(rates),
            *std::min_element(rates.begin(), rates.end()), *std::max_element(rates.begin(), rates.end()),
            mav::bench::Median(cpus), *std::min_element(cpus.begin(), cpus.end()),
            *std::max_element(cpus.begin(), cpus.end()), *std::max_element(slowest.begin(), slowest.end()),
            *std::max_element(peaks.begin(), peaks.end()));
      }
      std::printf("  SELECT %6.2f reads/s on one connection\n", c.clients * calls / mav::bench::Median(anchorSeconds));
      for (size_t g = 0; g < gates.size(); ++g)
        anchors[g].Print(("HdaGate " + gates[g]->Name().toStdString() + "/SELECT, " + title).c_str(),
                         "none, beside the SELECT", "  ");
      if (gates.size() > 1) {
        versus.Print(("ours/other calls per second, " + title).c_str(), "at least 0.91", "  ");
        cpuVersus.Print(("ours/other processor time per call (other's over ours), " + title).c_str(), "at least 0.91",
                        "  ");
      }
    }
    // A daemon that ended after its last answer would otherwise pass unnoticed; here it turns the
    // run into a failure, though the figures are already printed.
    for (const auto& gate : gates)
      if (!gate->Running()) throw Exception("HdaGate " + gate->Name().toStdString() + " has ended");
    db.Detach();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hda_gate_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
