#pragma once
// A temporary registry with the test server registered through mavarc-regsvr; after each test
// every task block and every handle must be back.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "automation/class_registry.h"
#include "automation/handle_table.h"
#include "automation/task_allocator.h"
#include "registry_fixture.h"
#include "test_paths.h"
#include "test_server/test_server.h"

namespace mavtest {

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

//! Checks that a test leaves no task block and no handle behind.
class LeakCheck : public ::testing::Test {
protected:
  void TearDown() override {
    EXPECT_EQ(mav::com::TaskMemLiveBlocks(), 0);
    EXPECT_EQ(mav::com::HandleTable::Count(), 0u);
  }
};

//! The test server registered in a registry of the test's own.
class RegisteredServer : public LeakCheck {
protected:
  void SetUp() override { ASSERT_EQ(RunRegsvr(Dir(), {"-s", MAV_TEST_SERVER}), 0); }
  QString Dir() const { return QString::fromStdString(dir.path().string()); }

  template <class T>
  ComPtr<T> Create(const CLSID& clsid) {
    HRESULT hr = E_FAIL;
    auto object = CreateObject<T>(clsid, &hr);
    EXPECT_EQ(hr, S_OK);
    return object;
  }

  TempDir dir;
  ScopedEnv registryDir{"MAV_REGISTRY_DIR", dir.path().c_str()};
};

}  // namespace mavtest
