#pragma once
// Two storage objects on one fresh storage database, for the books: one writes, the other
// receives the database events.
#include <gtest/gtest.h>

#include <string>

#include "db/query.h"
#include "event_loop.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"

namespace mav::test {

class TwoStoragesTest : public ::testing::Test {
protected:
  void SetUp() override { EnsureApplication(); }
  void TearDown() override {
    storage.Close();
    other.Close();
  }
  bool OpenBoth() {
    return storage.Open("", temp.Dir(), "", "", "") && other.Open("", temp.Dir(), "", "", "");
  }
  //! Lets events of other connections arrive.
  void Settle(int ms = 300) {
    WaitFor([] { return false; }, ms);
  }
  //! Reads one value over a connection of its own.
  std::string Scalar(const std::string& sql) {
    db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), SysmavParams());
    db::Transaction tr(db);
    tr.Start(db::trRead);
    db::Query q(tr);
    q.ExecQuery(sql);
    return q.Fetch() ? q.Fields(0).AsString() : "";
  }
  //! Rows of the storage log written by a source.
  int LogRows(const std::string& source) {
    return std::stoi(Scalar("SELECT COUNT(*) FROM \"mavLogMessages\" WHERE \"Source\" = '" + source + "'"));
  }

  ProgramRootFixture root;
  TempStorage temp;
  mavArc::TmavArcIBStorage storage;
  mavArc::TmavArcIBStorage other;
};

}  // namespace mav::test
