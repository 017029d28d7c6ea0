#pragma once
// A storage writing numbered analog records (the n-th at the n-th second of a day, value n) record
// by record or through its write cache, taking its archive again at each reopening; and what a
// storage holds, read over a connection of its own.
#include <gtest/gtest.h>

#include <string>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "db/query.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"

namespace mav::test {

//! Makes the storage of the folder ready for a writer: a parameter and a non-periodic analog
//! archive; parId takes the parameter's id.
inline void PrepareWriterStorage(const std::string& dir, int32_t& parId) {
  mavArc::TmavArcIBStorage storage;
  storage.setDatabaseNamePath(dir);
  ASSERT_TRUE(storage.Open()) << storage.LastErrorMessage;
  mavArc::TmavArcPar* par = storage.getListPar()->AddToStorage("Давление", "P1", 1, 0, 100, 0, false, "");
  ASSERT_NE(par, nullptr) << storage.LastErrorMessage;
  parId = par->Id;
  ASSERT_NE(storage.getListNoPeriodicArc()->AddToStorage("", mavArc::taNoPeriodicAnalog, 0, false, 0, "", false, true,
                                                         mavArc::tprDay),
            nullptr);
  storage.Close();
}

class ReopeningWriter {
public:
  ReopeningWriter(const std::string& host, const std::string& dir, bool async, int first, mav::TDateTime day)
      : async(async), next(first), day_(day) {
    storage.setComputerName(host);
    storage.setDatabaseNamePath(dir);
    storage.AutoReloadObjects = false;
    storage.IsThrowError = false;
    storage.OnAfterConnect = [this](mavArc::TmavArcIBStorage* s) {
      arc_ = s->getListNoPeriodicArc()->GetArcOverType(mavArc::taNoPeriodicAnalog);
      ++connects;
    };
    storage.OnBeforeDisconnect = [this](mavArc::TmavArcIBStorage*, bool&) { arc_ = nullptr; };
  }
  ~ReopeningWriter() {
    storage.OnAfterConnect = nullptr;
    storage.OnBeforeDisconnect = nullptr;
  }
  //! Opens the storage and starts writing for the parameter, the watch ticking every 200 ms.
  bool Start(int32_t parId) {
    id_ = parId;
    if (!storage.Open() || !storage.StartWriteData(Guid(), async, false)) return false;
    storage.setTestConnectInterval(200);
    arc_ = storage.getListNoPeriodicArc()->GetArcOverType(mavArc::taNoPeriodicAnalog);
    return arc_ != nullptr;
  }
  void Stop() {
    storage.StopWriteData(Guid());
    storage.Close();
  }
  //! Writes the next record while the storage is open; answered counts those answered 0.
  void WriteOne() {
    if (!arc_ || !storage.getConnected()) return;
    ++next;
    const mav::TDateTime at = day_ + mav::EncodeTime(next / 3600 % 24, next / 60 % 60, next % 60, 0);
    if (arc_->AddRecordAnalog_(id_, at, 0, next, mavArc::TmavOPCQuality(), at, 0, false) == 0) ++answered;
  }

  bool async;
  int next;
  int answered = 0;
  int connects = 0;
  mavArc::TmavArcIBStorage storage;

private:
  const char* Guid() const {
    return async ? "{4E2B7C19-8A35-4D61-B0F4-9C3A1E7D5B28}" : "{9D06A3E4-1B7F-4C28-A5E9-3F8C2D4B1A67}";
  }
  mav::TDateTime day_;
  int32_t id_ = 0;
  mavArc::TmavArcNoPeriodicArc* arc_ = nullptr;
};

//! "count/distinct" of a table's values, or the failure's text.
inline std::string StoredValues(const std::string& host, const std::string& path, const std::string& table) try {
  mav::db::Database db;
  db.Attach(host + ":" + path, SysmavParams());
  mav::db::Transaction tr(db);
  tr.Start(mav::db::trRead);
  mav::db::Query q(tr);
  q.ExecQuery("SELECT COUNT(*), COUNT(DISTINCT \"Value\") FROM \"" + table + "\"");
  return q.Fetch() ? q.Fields(0).AsString() + "/" + q.Fields(1).AsString() : std::string();
} catch (const std::exception& e) {
  return e.what();
}

//! Rows of a storage's log that hold the text.
inline int LogRows(const std::string& host, const std::string& path, const std::string& text) {
  mav::db::Database db;
  db.Attach(host + ":" + path, SysmavParams());
  mav::db::Transaction tr(db);
  tr.Start(mav::db::trRead);
  mav::db::Query q(tr);
  q.Prepare("SELECT COUNT(*) FROM \"mavLogMessages\" WHERE \"Message\" CONTAINING :text");
  q.ParamByName("text").SetString(text);
  q.Execute();
  return q.Fetch() ? q.Fields(0).AsInt() : 0;
}

}  // namespace mav::test
