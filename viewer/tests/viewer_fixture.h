#pragma once
// mavArc and the fake view control registered in a registry of the test's own, messages
// recorded, the title of the viewer in force.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <dlfcn.h>

#include <filesystem>

#include "automation/class_registry.h"
#include "event_loop.h"
#include "fake_view_control.h"
#include "platform/notifier.h"
#include "registry_fixture.h"
#include "test_paths.h"

namespace viewertest {

using mavtest::ScopedEnv;
using mavtest::TempDir;

//! Runs mavarc-regsvr with the arguments in the registry folder; its exit status.
inline int RunRegsvr(const QString& registryDir, const QStringList& args) {
  QProcess process;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("MAV_REGISTRY_DIR", registryDir);
  process.setProcessEnvironment(env);
  process.start(MAV_REGSVR, args);
  if (!process.waitForFinished(30000)) return -1;
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

//! The script of the fake controls of this process.
inline FakeViewScript& Script() {
  void* library = mav::com::LoadServerLibrary(std::filesystem::canonical(MAV_FAKE_CONTROL).string());
  auto get = library ? reinterpret_cast<FakeViewScriptFn>(dlsym(library, "FakeViewScript")) : nullptr;
  if (!get) throw std::runtime_error("no fake control");
  return *get();
}

//! The log entries that start with a prefix, in order.
inline std::vector<std::string> LogOf(const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& line : Script().Log)
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

//! The dispatch ids of the log's puts (or gets), in order.
inline std::vector<int> DispIds(const std::string& verb) {
  std::vector<int> out;
  for (const auto& line : LogOf(verb + " ")) out.push_back(std::stoi(line.substr(verb.size() + 1)));
  return out;
}

class ViewerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(RunRegsvr(Dir(), {"-s", MAV_ARC_LIBRARY}), 0);
    ASSERT_EQ(RunRegsvr(Dir(), {"-s", MAV_FAKE_CONTROL}), 0);
    Script().Reset();
    mav::SetApplicationTitle("Просмотр архивов");
  }
  void TearDown() override { EXPECT_EQ(Script().Live, 0); }
  QString Dir() const { return QString::fromStdString(dir.path().string()); }

  //! Messages shown so far.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& m : notifier.Messages()) out.push_back(m.text);
    return out;
  }

  TempDir dir;
  ScopedEnv registryDir{"MAV_REGISTRY_DIR", dir.path().c_str()};
  ScopedEnv runtimeDir{"MAV_RUNTIME_DIR", (dir.path() / "run").c_str()};
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier notifierGuard{notifier};
};

}  // namespace viewertest
