#pragma once
// A storage database for the tests of one executable, made once, and the library registered in a
// registry whose program root holds the storage scripts.
#include "event_loop.h"
#include "mavarc_fixture.h"
#include "storage/arc_common.h"
#include "storage_fixture.h"  // core tests

namespace mavtest {

class StorageTest : public RegisteredLibrary {
protected:
  static void SetUpTestSuite() {
    if (!database) database = new mav::test::TempStorage();
  }
  static void TearDownTestSuite() {
    delete database;
    database = nullptr;
  }
  void SetUp() override {
    RegisteredLibrary::SetUp();
    auto key = mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, mavArc::mavArcRegistryKey, true);
    key->WriteString("RootPath", mav::test::SqlDir());
  }
  static const mav::test::TempStorage& Database() { return *database; }
  static QString StorageDir() { return QString::fromStdString(database->Dir()); }

  //! A storage object opened on the test database.
  ComPtr<ImavArcStorage> OpenStorage() {
    auto storage = NewStorage();
    if (storage) {
      EXPECT_EQ(storage->Open("", StorageDir(), "", "", ""), S_OK);
    }
    return storage;
  }
  //! The text of the thread's error object, "" without one.
  static QString ErrorText() {
    auto error = GetErrorInfo();
    return error ? error->Description : QString();
  }

private:
  static inline mav::test::TempStorage* database = nullptr;
};

}  // namespace mavtest
