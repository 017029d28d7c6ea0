// The README's first steps on a fresh installation (a temporary prefix and registry): the kernel
// started, a storage created with the manager's dialog and given a parameter and an archive, a
// day written by the flat library's demo, the storage in the viewer's list with its rows, and read
// back through HdaGate with hdagate-client.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "admin/storage_forms.h"
#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "catalogue/aliases.h"
#include "catalogue/par_book.h"
#include "db/query.h"
#include "db_fixture.h"
#include "event_loop.h"
#include "installation.h"
#include "periodic_blob.h"
#include "platform/notifier.h"
#include "registry_fixture.h"
#include "storage/arc_common.h"
#include "storage/ib_storage.h"
#include "test_paths.h"

namespace {

constexpr char kAlias[] = "Котельная";

class FirstSteps : public ::testing::Test {
protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the installation is run as root";
    for (const char* sub : {"udf", "units", "run"}) QDir().mkpath(QString::fromStdString(Path(sub)));
    ::chmod(Path("run").c_str(), 0700);
  }
  void TearDown() override {
    for (QProcess* p : {&kernel, &gate})
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
      }
    try {
      mav::db::Database db;
      db.Attach("127.0.0.1:" + place.Path() + "/storage/" + mavArc::mavArcDefaultDatabaseFile, mav::test::SysmavParams());
      db.Drop();
    } catch (...) {
    }
    // Programs of the installation the steps started (the manager a storage starts) end with it.
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
      const QString exe = QFile::symLinkTarget("/proc/" + pid + "/exe");
      if (exe.startsWith(QString::fromStdString(Prefix()) + "/")) ::kill(pid.toInt(), SIGKILL);
    }
    if (!Prefix().empty() && QFile::exists(QString::fromStdString(Prefix())))
      Exec("bash", {(QString::fromUtf8(MAV_SOURCE_DIR) + "/scripts/install.sh"), "--uninstall",
                    QString::fromStdString(Prefix())});
  }
  std::string Path(const std::string& sub) const { return dir.path().toStdString() + "/" + sub; }
  std::string Prefix() const { return Path("prefix"); }
  QProcessEnvironment Environment() const {
    QProcessEnvironment env = mavtest::InstallationEnvironment(dir.path().toStdString());
    env.insert("MAV_KERNEL_SOCKET", QString::fromStdString(Path("run/wtelvar")));
    return env;
  }
  std::string Exec(const QString& program, const QStringList& arguments, int* code = nullptr) const {
    QProcess p;
    p.setProcessEnvironment(Environment());
    p.start(program, arguments);
    p.waitForFinished(120000);
    if (code) *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput().toStdString() + p.readAllStandardError().toStdString();
  }
  QString Installed(const std::string& path) const { return QString::fromStdString(Prefix() + "/" + path); }

  QTemporaryDir dir;
  mav::test::ServerWritableDir place;
  QProcess kernel, gate;
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier useNotifier{notifier};
};

TEST_F(FirstSteps, InstallCreateWriteViewAndRead) {
  // 1. Install.
  int code = -1;
  const std::string installed = Exec(
      "bash", {(QString::fromUtf8(MAV_SOURCE_DIR) + "/scripts/install.sh"), QString::fromStdString(Prefix())}, &code);
  ASSERT_EQ(code, 0) << installed;
  mavtest::ScopedEnv registry{"MAV_REGISTRY_DIR", Path("etc").c_str()};
  mavtest::ScopedEnv runtime{"MAV_RUNTIME_DIR", Path("run").c_str()};

  // 2. The kernel.
  kernel.setProcessEnvironment(Environment());
  kernel.start(Installed("Bin/wtelvar/wtelvar"), {});
  ASSERT_TRUE(mav::test::WaitFor([&] { return QFile::exists(QString::fromStdString(Path("run/wtelvar"))); },
                                 mav::test::kEventWaitMs))
      << kernel.readAllStandardError().toStdString();

  // 3. A storage from the manager's dialog, then a parameter and an event archive in its books.
  const std::string folder = place.Path() + "/storage";
  {
    std::string alias;
    mavArc::TfrmNewStorage dialog(alias);
    dialog.edtAliasName->setText(QString::fromUtf8(kAlias));
    dialog.cbDatabaseNamePath->setText(QString::fromStdString(folder));
    notifier.QueueAnswer(mav::IDYES);
    dialog.btnOK->click();
    std::string shown;
    for (const auto& m : notifier.Messages()) shown += m.text + "\n";
    ASSERT_EQ(dialog.ModalResult(), mavArc::mrOk) << shown;
  }
  {
    mavArc::TmavArcIBStorage storage;
    ASSERT_TRUE(storage.Open(kAlias)) << storage.LastErrorMessage;
    ASSERT_NE(storage.getListPar()->AddToStorage("Задвижка 1", "ZV-1", 1, 0, 1, 0, false, ""), nullptr);
    ASSERT_NE(storage.getListNoPeriodicArc()->AddToStorage("", mavArc::taEvent, 30, false, 0, "", false, false,
                                                           mavArc::tprDay),
              nullptr);
    storage.Close();
  }

  // 4. A day written into it by the installed demo through the flat library.
  const std::string written = Exec(Installed("bin/mavarc-proxy-demo"), {"--alias", QString::fromUtf8(kAlias)}, &code);
  ASSERT_EQ(code, 0) << written;
  EXPECT_NE(written.find(std::string("alias ") + kAlias + ": 1470 records written"), std::string::npos) << written;

  // 5. The viewer's list of storages has it, and its events are there to show.
  {
    mavArc::TmavArcListAliases aliases(nullptr);
    aliases.Reload();
    ASSERT_NE(aliases.GetAliasOverName(kAlias), nullptr);
    mav::db::Database db;
    db.Attach("127.0.0.1:" + folder + "/" + mavArc::mavArcDefaultDatabaseFile, mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    q.ExecQuery("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING WITH 'mavD_EV_'");
    ASSERT_TRUE(q.Fetch());
    EXPECT_GE(q.Fields(0).AsInt(), 1);
  }

  // 6. Read through HdaGate with hdagate-client.
  gate.setProcessEnvironment(Environment());
  gate.start(Installed("Bin/HdaGate/HdaGate"), {"setarchname", QString::fromUtf8(kAlias)});
  const QString socket = QString::fromStdString(Path("run/HdaGate"));
  ASSERT_TRUE(mav::test::WaitFor([&] { return QFile::exists(socket); }, mav::test::kEventWaitMs))
      << gate.readAllStandardError().toStdString();
  std::string read;
  ASSERT_TRUE(mav::test::WaitFor([&] {
    read = Exec(Installed("bin/hdagate-client"), {socket, "--browse", "E", "--read", "NOW-3D", "NOW", "E\\ZV-1"}, &code);
    return code == 0 && read.find("\nvalue ") != std::string::npos;
  }, 30000)) << read;
  EXPECT_NE(read.find("leaf ZV-1"), std::string::npos) << read;

  // 7. The demo's own storage, made in the installed registry, is in the viewer's list as well.
  const std::string demo = Exec(Installed("bin/mavarc-proxy-demo"), {QString::fromStdString(place.Path() + "/demo")}, &code);
  ASSERT_EQ(code, 0) << demo;
  const auto at = demo.find(", alias ");
  ASSERT_NE(at, std::string::npos) << demo;
  const std::string demoAlias = demo.substr(at + 8, demo.find(':', at) - at - 8);
  mavArc::TmavArcListAliases aliases(nullptr);
  aliases.Reload();
  EXPECT_NE(aliases.GetAliasOverName(demoAlias), nullptr) << demoAlias;
  try {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + place.Path() + "/demo/storage/" + mavArc::mavArcDefaultDatabaseFile, mav::test::SysmavParams());
    db.Drop();
  } catch (...) {
  }
}

// What only happens once the system is installed: a storage starts the installation's manager,
// which must leave the output of the program that started it alone, and writers that end without
// disconnecting while that manager runs must still store every value and end cleanly.
TEST_F(FirstSteps, InstalledManagerLeavesWritersAndTheirOutputAlone) {
  int code = -1;
  const std::string installed = Exec(
      "bash", {(QString::fromUtf8(MAV_SOURCE_DIR) + "/scripts/install.sh"), QString::fromStdString(Prefix())}, &code);
  ASSERT_EQ(code, 0) << installed;
  QProcessEnvironment env = Environment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("TZ", "UTC");

  // The demo's output read as a shell reads it: the pipe closes when the demo ends, although the
  // demo's storage started the manager, which goes on running.
  QProcess shell;
  shell.setProcessEnvironment(env);
  QElapsedTimer timer;
  timer.start();
  shell.start("bash", {"-c", "out=$(\"$1\" \"$2\") && printf '%s\\n' \"$out\"", "bash",
                       Installed("bin/mavarc-proxy-demo"), QString::fromStdString(place.Path() + "/demo")});
  const bool ended = shell.waitForFinished(60000);
  const qint64 took = timer.elapsed();
  const std::string demo = shell.readAllStandardOutput().toStdString() + shell.readAllStandardError().toStdString();
  if (!ended) shell.kill();
  ASSERT_TRUE(ended) << demo;
  EXPECT_EQ(shell.exitCode(), 0) << demo;
  // The manager runs on for good: a pipe it held would end the shell only at the wait's bound.
  EXPECT_LT(took, 40000) << demo;
  const QString managerSocket = QString::fromStdString(Path("run/mavArcManager"));
  ASSERT_TRUE(mav::test::WaitFor([&] { return QFile::exists(managerSocket); }, mav::test::kEventWaitMs))
      << "the installation's manager did not start\n"
      << demo;
  try {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + place.Path() + "/demo/storage/" + mavArc::mavArcDefaultDatabaseFile, mav::test::SysmavParams());
    db.Drop();
  } catch (...) {
  }

  // Writers that end by return, exit and unload while that manager runs.
  for (const char* how : {"return", "exit", "unload"}) {
    SCOPED_TRACE(how);
    mav::test::ServerWritableDir folder;
    QProcess host;
    host.setProcessEnvironment(env);
    host.start(MAV_PROXY_HOST, {Installed("Bin/libmavArcProxy.so"), "leave", how, QString::fromStdString(folder.Path()),
                                QStringLiteral("LEAVE_%1").arg(how)});
    ASSERT_TRUE(host.waitForFinished(60000));
    const std::string out = host.readAllStandardOutput().toStdString() + host.readAllStandardError().toStdString();
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << out;
    EXPECT_EQ(host.exitCode(), 0) << out;
    int id = 0, id2 = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + std::min(out.size(), out.find("PAR ")), "PAR %d %d", &id, &id2), 2) << out;
    const std::string path = folder.Path() + "/" + mavArc::mavArcDefaultDatabaseFile;
    EXPECT_EQ(mav::test::StoredMinuteValues(path, "mavD_PA_00_01_00S10_06_24", id, 600, 30), mav::test::RisingValues(10, 30));
    EXPECT_EQ(mav::test::StoredMinuteValues(path, "mavD_PA_00_01_00S10_06_24", id2, 600, 30), mav::test::RisingValues(50, 30));
    try {
      mav::db::Database db;
      db.Attach("127.0.0.1:" + path, mav::test::SysmavParams());
      db.Drop();
    } catch (...) {
    }
  }
  // The manager outlived them all.
  EXPECT_TRUE(QFile::exists(managerSocket));
}

}  // namespace
