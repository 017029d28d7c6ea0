#pragma once
// The library registered through mavarc-regsvr in a registry of the test's own, and its exports
// reached as a host reaches them; after each test every task block and handle must be back.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <dlfcn.h>

#include <filesystem>

#include "automation/class_registry.h"
#include "automation/connection_point.h"
#include "automation/handle_table.h"
#include "automation/task_allocator.h"
#include "automation/typelib/mavarc_tlb_info.h"
#include "registry_fixture.h"
#include "test_paths.h"

namespace mavtest {

using namespace mav::com;
using namespace Mavarc_tlb;

//! The library's file as registration names it.
inline std::string LibraryPath() { return std::filesystem::canonical(MAV_ARC_LIBRARY).string(); }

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

//! An export of the library, loaded as the object layer loads it.
template <class F>
F Export(const char* name) {
  void* library = LoadServerLibrary(LibraryPath());
  if (!library) return nullptr;
  return reinterpret_cast<F>(dlsym(library, name));
}

using CreateFn = HRESULT (*)(const IID&, void**);
using CanUnloadFn = HRESULT (*)();
using ShiftFn = uint8_t (*)();

//! The library registered in a registry of the test's own.
class RegisteredLibrary : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(RunRegsvr(Dir(), {"-s", MAV_ARC_LIBRARY}), 0); }
  void TearDown() override {
    EXPECT_EQ(TaskMemLiveBlocks(), 0);
    EXPECT_EQ(HandleTable::Count(), 0u);
  }
  QString Dir() const { return QString::fromStdString(dir.path().string()); }
  void Unregister() { ASSERT_EQ(RunRegsvr(Dir(), {"-u", "-s", MAV_ARC_LIBRARY}), 0); }

  //! A storage object made by the creation export.
  ComPtr<ImavArcStorage> NewStorage() {
    ComPtr<ImavArcStorage> storage;
    auto create = Export<CreateFn>("CreateStorage");
    EXPECT_TRUE(create);
    if (create) {
      EXPECT_EQ(create(IID_ImavArcStorage, storage.PutVoid()), S_OK);
    }
    return storage;
  }

  TempDir dir;
  ScopedEnv registryDir{"MAV_REGISTRY_DIR", dir.path().c_str()};
};

}  // namespace mavtest
