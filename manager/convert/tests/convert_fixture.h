#pragma once
// A fresh receiving storage, open, and an old storage to convert from.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "event_loop.h"
#include "manager/convert/old_storage.h"
#include "old_storage_fixture.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"

namespace mav::test {

class ConvertTest : public ::testing::Test {
protected:
  explicit ConvertTest(OldStorageOptions options = {}) : old(options) {}
  void SetUp() override {
    EnsureApplication();
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", ""));
  }
  void TearDown() override {
    run.reset();
    oldDb.Detach();
    storage.Close();
  }
  //! The run over the old storage as it is now (the fixture's connection let go first).
  mavArc::TmavArcConvertRun& Run() {
    if (!run) {
      old.Detach();
      oldDb.Attach(old.Name(), OldStorage::Params());
      run = std::make_unique<mavArc::TmavArcConvertRun>(oldDb, &storage);
    }
    return *run;
  }
  //! Runs the reference steps up to and including the archives.
  void RunBooks() {
    Run().ConvertConfig();
    Run().ConvertEventStates();
    Run().ConvertPars();
    Run().ConvertArchives();
  }
  //! One value over a connection of the storage's own.
  std::string Scalar(const std::string& sql) {
    db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), SysmavParams());
    db::Transaction tr(db);
    tr.Start(db::trRead);
    db::Query q(tr);
    q.ExecQuery(sql);
    return q.Fetch() ? q.Fields(0).AsString() : "";
  }

  ProgramRootFixture root;
  TempStorage temp;
  OldStorage old;
  mavArc::TmavArcIBStorage storage;
  db::Database oldDb;
  std::unique_ptr<mavArc::TmavArcConvertRun> run;
};

}  // namespace mav::test
