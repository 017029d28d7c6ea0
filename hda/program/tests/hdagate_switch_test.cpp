// The running daemon over a real storage: its storage switched by a second start (the daemon opens
// the storage before it answers; one it cannot open is refused with the reason and how the alias
// is given, and the storage it served stays served), and its memory over a read of many values.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>

#include <pwd.h>
#include <unistd.h>

#include "archive/arc_result_codes.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "event_loop.h"
#include "gate_clients.h"
#include "hda/program/hdagate_program.h"
#include "isolated_env.h"
#include "platform/registry.h"
#include "platform/runtime_dir.h"
#include "runtime_env.h"
#include "storage/arc_common.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"
#include "test_paths.h"

using namespace nsHdaGate;

namespace {

constexpr auto kCU = mav::RegistryRoot::CurrentUser;

// Points an alias of this user at a folder; the daemon runs as this user and reads the same file.
void GiveAlias(const QString& Name, const std::string& Dir) {
  auto key =
      mav::Registry::OpenKey(kCU, std::string(mavArc::mavArcRegistryKey) + "\\Aliases\\" + Name.toStdString(), true);
  key->WriteString("DatabaseNamePath", Dir);
  key->WriteString("ComputerName", "");
}

class HdaGateSwitchTest : public ::testing::Test {
protected:
  void SetUp() override {
    root = QString::fromStdString(dirs.root);
    ::setenv("MAV_REGISTRY_DIR", QFile::encodeName(root + "/registry").constData(), 1);
    mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, mavArc::mavArcRegistryKey, true)
        ->WriteString("RootPath", mav::test::SqlDir());
    // As installed: Bin/HdaGate/HdaGate beside bin/mavarc-registry.
    for (const QString& d : {root + "/Bin/HdaGate", root + "/bin"}) QDir().mkpath(d);
    program = root + "/Bin/HdaGate/HdaGate";
    ASSERT_TRUE(QFile::copy(HDAGATE_PROGRAM, program));
    QFile tool(root + "/bin/mavarc-registry");
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.close();
  }
  void TearDown() override {
    for (auto& p : running)
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
      }
    if (storage.getConnected()) storage.Close();
    mavtest::RestoreStartEnv("MAV_REGISTRY_DIR");
  }

  // Texts as std::string, which test failures print readably.
  struct Outcome {
    int Code = -1;
    std::string Out, Err;
  };
  QProcess& Start(const QString& Program, const QStringList& Arguments) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", root);
    env.insert("MAV_MANAGER_SYSTEM_DIR", root + "/system");
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    process->setProcessEnvironment(env);
    process->start(Program, Arguments);
    process->waitForStarted(10000);
    running.push_back(std::move(process));
    return *running.back();
  }
  static Outcome Finish(QProcess& p, int TimeoutMs = mav::test::kEventWaitMs) {
    Outcome o;
    if (!mav::test::WaitFor([&] { return p.state() == QProcess::NotRunning; }, TimeoutMs)) return o;
    o.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -100;
    o.Out = p.readAllStandardOutput().toStdString();
    o.Err = p.readAllStandardError().toStdString();
    return o;
  }
  Outcome Run(const QStringList& Arguments) { return Finish(Start(program, Arguments)); }
  // Starts the daemon serving the storage by the alias "Склад"; null when its sockets do not appear.
  QProcess* StartDaemon() {
    GiveAlias("Склад", temp.Dir());
    mav::Registry::OpenKey(kCU, kSettingsKey, true)->WriteString("ArchName", "Склад");
    QProcess& daemon = Start(program, {"-s"});
    const QString commands = root + "/system/" + QString::fromStdString(mav::EncodeFileName(kAppId));
    const bool up = mav::test::WaitFor(
        [&] { return QFile::exists(commands) && QFile::exists(root + "/system/HdaGate"); }, mav::test::kEventWaitMs);
    return up ? &daemon : nullptr;
  }
  // The browse result and the leaves of the archive "E" the daemon serves, sorted, one a line.
  std::string Browse() {
    const Outcome o = Finish(Start(QString::fromUtf8(HDAGATE_CLIENT), {root + "/system/HdaGate", "--browse", "E"}));
    QStringList lines;
    for (const QString& line : QString::fromStdString(o.Out).split(u'\n'))
      if (line.startsWith("browse ") || line.startsWith("leaf ")) lines.append(line);
    std::sort(lines.begin(), lines.end());
    return lines.join(u'\n').toStdString();
  }
  QString LogText() const {
    QFile log(root + "/Bin/HdaGate/HdaGate.log");
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
  }
  // A parameter of the test's storage: its code is its name.
  bool AddParameter(const std::string& Code) {
    return storage.getListPar()->AddToStorage(Code, Code, 1, 0, 0, 0, false, "") != nullptr;
  }

  ScopedRuntimeDirs dirs;
  QString root, program;
  mav::test::TempStorage temp;
  mavArc::TmavArcIBStorage storage;
  std::vector<std::unique_ptr<QProcess>> running;
};

TEST_F(HdaGateSwitchTest, DaemonOpensTheStorageBeforeItAnswers) {
  ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
  ASSERT_TRUE(AddParameter("P1")) << storage.LastErrorMessage;
  ASSERT_TRUE(
      storage.getListNoPeriodicArc()->AddToStorage("", mavArc::taEvent, 0, false, 30, "", false, false, mavArc::tprDay))
      << storage.LastErrorMessage;
  QProcess* started = StartDaemon();
  ASSERT_NE(started, nullptr);
  QProcess& daemon = *started;
  EXPECT_EQ(Browse(), "browse 0x00000000\nleaf P1");

  // An alias its user was not given: refused with the reason and how to give it; nothing changes.
  const QString me = QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
  const QString tool = QFileInfo(root + "/bin/mavarc-registry").canonicalFilePath();
  const QString refusal = QStringLiteral(
                              "Хранилище \"Цех 2\" не открыто: Имя псевдонима хранилища \"Цех 2\" не найдено. Задайте "
                              "другое имя псевдонима. Осталось прежнее хранилище \"Склад\". Псевдонимы хранилищ "
                              "пользователю %1 даёт root командой: %2 give-aliases %1 'Цех 2'")
                              .arg(me, tool);
  const Outcome refused = Run({"setarchname", "Цех 2"});
  EXPECT_EQ(refused.Code, 1);
  EXPECT_EQ(refused.Err, ("HdaGate: " + refusal + "\n").toStdString());
  EXPECT_EQ(Run({"getarchname"}).Out, "Склад\n");
  EXPECT_EQ(Browse(), "browse 0x00000000\nleaf P1");
  EXPECT_EQ(LogText().count(": " + refusal + "\r\n"), 1) << LogText().toStdString();

  // Given: the switch opens it, with the storage's parameters as they are now.
  ASSERT_TRUE(AddParameter("Q7")) << storage.LastErrorMessage;
  GiveAlias("Цех 2", temp.Dir());
  const Outcome given = Run({"setarchname", "Цех 2"});
  EXPECT_EQ(given.Code, 0) << given.Err;
  EXPECT_EQ(given.Err, "");
  EXPECT_EQ(Run({"getarchname"}).Out, "Цех 2\n");
  EXPECT_EQ(Browse(), "browse 0x00000000\nleaf P1\nleaf Q7");

  // The name in use opens anew.
  ASSERT_TRUE(AddParameter("R3")) << storage.LastErrorMessage;
  EXPECT_EQ(Run({"setarchname", "Цех 2"}).Code, 0);
  EXPECT_EQ(Browse(), "browse 0x00000000\nleaf P1\nleaf Q7\nleaf R3");

  // Its alias now leads nowhere: the open storage stays served.
  GiveAlias("Цех 2", temp.Dir() + "/nowhere");
  const Outcome lost = Run({"setarchname", "Цех 2"});
  EXPECT_EQ(lost.Code, 1);
  EXPECT_EQ(lost.Err.rfind("HdaGate: Хранилище \"Цех 2\" не открыто: ", 0), 0u) << lost.Err;
  EXPECT_NE(lost.Err.find(" Осталось прежнее хранилище \"Цех 2\". "), std::string::npos) << lost.Err;
  EXPECT_EQ(Browse(), "browse 0x00000000\nleaf P1\nleaf Q7\nleaf R3");

  ::kill(pid_t(daemon.processId()), SIGTERM);
  EXPECT_EQ(Finish(daemon).Code, 0);
  EXPECT_EQ(mav::Registry::OpenKeyReadOnly(kCU, kSettingsKey)->ReadString("ArchName"), "Цех 2");
  const QString log = LogText();
  EXPECT_EQ(log.count(QStringLiteral(": Обслуживается хранилище \"Цех 2\".\r\n")), 2) << log.toStdString();
  std::printf("[ texts ] refused: %s[ texts ] alias leads nowhere: %s", refused.Err.c_str(), lost.Err.c_str());
}

// One read naming an item of a value a second, over a day, many times: the daemon answers at most
// its limit of values a call, the client reads each cut item on from the last time it got, every
// item gets its whole day, and the daemon's memory stays within a bound meanwhile.
TEST_F(HdaGateSwitchTest, AReadOfManyValuesComesInPartsWithinBoundedMemory) {
  constexpr int kHandles = 50;
  constexpr int kSeconds = 86400;
  constexpr char kGuid[] = "{3B7D1E52-9A4C-4F08-B6E1-2C5D8A9F0E17}";
  ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
  mavArc::TmavArcPar* par = storage.getListPar()->AddToStorage("P1", "P1", 1, 0, 0, 0, false, "");
  ASSERT_NE(par, nullptr) << storage.LastErrorMessage;
  mavArc::TmavArcPeriodicArc* seconds = storage.getListPeriodicArc()->AddToStorage(
      "", mavArc::taPeriodicAnalog, mavArc::tpSecond, 1, 4096, 30, false, 0, "", 300, false, false, mavArc::tprDay);
  ASSERT_NE(seconds, nullptr) << storage.LastErrorMessage;
  ASSERT_TRUE(storage.StartWriteData(kGuid, false, false)) << storage.LastErrorMessage;
  const mav::TDateTime day = mav::EncodeDate(2024, 6, 1);
  for (int second = 0; second < kSeconds; ++second)
    ASSERT_EQ(seconds->AddRecordAnalog(par, day + second / 86400.0, second % 1000, 1, false, false),
              mavArc::ArcWriteResult::Ok)
        << second;
  ASSERT_TRUE(seconds->FlushBuffers()) << storage.LastErrorMessage;
  seconds->Commit();
  storage.StopWriteData(kGuid);

  QProcess* daemon = StartDaemon();
  ASSERT_NE(daemon, nullptr);
  // Times as file time ticks (the zone is UTC).
  constexpr quint64 kTicksAtDay = 133616736000000000ull;  // 2024-06-01 00:00 UTC
  const QString item = QStringLiteral("A 1 sec\\P1"), socket = root + "/system/HdaGate";
  const QString from = QString::number(kTicksAtDay);
  // Settled: the storage open, its books read, a read of ten seconds made.
  const QString tenSeconds = QString::number(kTicksAtDay + 9 * 10000000ull);
  const Outcome first = Finish(
      Start(QString::fromUtf8(HDAGATE_CLIENT), {socket, "--raw", "--summary", "--read", from, tenSeconds, item}));
  EXPECT_NE(first.Out.find("total 1 10 0x00000000"), std::string::npos) << first.Out << first.Err;
  const long idle = mav::hda::test::ResidentKb(daemon->processId(), "VmHWM:");
  // The read names the item as many times.
  const QString to = QString::number(kTicksAtDay + quint64(kSeconds) * 10000000ull);
  QStringList arguments = {socket, "--raw", "--summary", "--read", from, to};
  for (int i = 0; i < kHandles; ++i) arguments.append(item);
  QElapsedTimer took;
  took.start();
  const Outcome read = Finish(Start(QString::fromUtf8(HDAGATE_CLIENT), arguments), 4 * mav::test::kEventWaitMs);
  const qint64 ms = took.elapsed();
  const long peak = mav::hda::test::ResidentKb(daemon->processId(), "VmHWM:");
  const QStringList lines = QString::fromStdString(read.Out).split(u'\n', Qt::SkipEmptyParts);
  const auto calls = lines.filter(QRegularExpression("^read ")).size();
  std::printf(
      "[ figures ] one read of %d handles of an item of %d values: %lld values in %lld calls, %lld ms; the "
      "daemon's peak %ld kB idle, %ld kB after (+%ld kB)\n",
      kHandles, kSeconds, qint64(kHandles) * kSeconds, qint64(calls), ms, idle, peak, peak - idle);
  EXPECT_EQ(read.Code, 0) << read.Err;
  EXPECT_EQ(lines.filter(QRegularExpression("^read 0x00000000$")).size(), calls);
  EXPECT_GT(calls, 1);
  for (int i = 1; i <= kHandles; ++i)
    EXPECT_TRUE(lines.contains(QStringLiteral("total %1 %2 0x00000000").arg(i).arg(kSeconds)))
        << i << ": " << read.Out.substr(0, 4000);
  EXPECT_LT(peak - idle, 200 * 1024);

  // An asynchronous read goes on the same way, under a limit the daemon reads at each call.
  mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, kSettingsKey, true)->WriteInteger("MaxReturnValues", 100000);
  const Outcome async = Finish(
      Start(QString::fromUtf8(HDAGATE_CLIENT), {socket, "--raw", "--summary", "--async", from, to, item, item, item}));
  EXPECT_EQ(async.Code, 0) << async.Err;
  const QStringList completes = QString::fromStdString(async.Out).split(u'\n').filter("OnReadComplete ");
  EXPECT_GE(completes.size(), 3) << async.Out;
  for (int i = 1; i <= 3; ++i)
    EXPECT_NE(async.Out.find(QStringLiteral("total %1 %2 0x00000000").arg(i).arg(kSeconds).toStdString()),
              std::string::npos)
        << async.Out;
  ::kill(pid_t(daemon->processId()), SIGTERM);
  EXPECT_EQ(Finish(*daemon).Code, 0);
}

}  // namespace
