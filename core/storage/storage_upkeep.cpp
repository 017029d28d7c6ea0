// Upkeep of a storage: clearing old data tables and deleted parameters, sweeping, database users.
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "catalogue/table_book.h"
#include "db/services.h"
#include "platform/builtin_passwords.h"
#include "platform/clock.h"
#include "platform/kept.h"
#include "storage/ib_storage.h"
#include "storage/main_dm.h"
#include "storage/server_name.h"

namespace mavArc {
namespace {

std::string Quoted(const std::string& name) {
  std::string text = "\"";
  for (const char c : name) text += c == '"' ? std::string("\"\"") : std::string(1, c);
  return text + '"';
}

// The sweeps of this program, by storage key.
std::mutex gSweepMutex;
std::set<std::string>& Sweeping() {
  static auto* names = mav::Keep(new std::set<std::string>);  // never destroyed: threads may outlive main
  return *names;
}

// The storage's log table over a connection of its own, for threads that outlive the storage:
// each entry a row laid out as the storage's own sink writes it.
class OwnConnectionLogSink : public mav::log::Sink {
public:
  explicit OwnConnectionLogSink(std::string database) : database_(std::move(database)) {}
  bool Write(const mav::log::Entry& Entry) override {
    try {
      mav::db::Database db;
      db.Attach(database_, mav::db::ConnectParams{"SYSMAV", mav::SysmavPassword(), "", "UTF8"});
      mav::db::Transaction tr(db);
      tr.Start(mav::db::trWriteNoWait);
      mav::db::Query q(tr);
      q.Prepare("EXECUTE PROCEDURE \"mavLogMessages_I\"(?, ?, ?, ?)", false);
      q.Params(0).SetDateTime(Entry.time);
      q.Params(1).SetString(Entry.text);
      q.Params(2).SetString(Entry.source);
      q.Params(3).SetInt(Entry.level >= mav::log::Level::Error ? 1 : 0);
      q.Execute();
      tr.Commit();
      db.Detach();
      return true;
    } catch (...) {
      mav::log::Caught("Не записано в журнал хранилища " + database_ + " (" + std::string(Entry.text) + ")",
                       Entry.level >= mav::log::Level::Error ? mav::log::Level::Error : mav::log::Level::Warning);
      return false;
    }
  }

private:
  std::string database_;
};

}  // namespace

bool TmavArcIBStorage::ClearDataStorage() {
  const mav::TDateTime today = std::floor(mav::Now());
  TmavArcListPeriodicArc* periodic = nullptr;
  TmavArcListNoPeriodicArc* noPeriodic = nullptr;
  try {
    // The archive books as they are now, before reloads are held off: archives made by other
    // programs since the last look are cleared too.
    periodic = getListPeriodicArc();
    noPeriodic = getListNoPeriodicArc();
  } catch (const std::exception& e) {
    RecordError(e.what());
    return false;
  }
  struct Reload {
    TmavArcIBStorage* s;
    bool previous;
    ~Reload() { s->setAutoReloadObjects(previous); }
  } reload{this, setAutoReloadObjects(false)};
  try {
    // Each old table goes in a transaction of its own: the server refuses a table another
    // connection holds only at the commit, which must not undo the drops of the other tables.
    const auto clear = [&](TmavArcBase* arc) {
      if (arc->PeriodStorage <= 0) return;
      const mav::TDateTime last = today - arc->PeriodStorage - 1;
      std::vector<mav::TDateTime> dates;
      TmavArcListTables* tables = arc->getListTables();
      for (int i = 0; tables && i < tables->getCount(); ++i)
        if (mav::CompareDateTime(tables->Get(i)->getDate(), last) <= 0) dates.push_back(tables->Get(i)->getDate());
      for (const mav::TDateTime date : dates) {
        StartTransactionNoReport(trpWriteNoWait);
        try {
          arc->ClearData(date, date, {}, true);
          CommitNoReport();
        } catch (const std::exception& e) {
          Rollback();
          if (!getConnected()) throw;
          mav::DebugLog(std::string("ClearDataStorage: ") + e.what());
        }
      }
    };
    for (int i = periodic->getCount() - 1; i >= 0; --i) clear(periodic->Get(i));
    for (int i = noPeriodic->getCount() - 1; i >= 0; --i) clear(noPeriodic->Get(i));
    TmavArcListTables* tables = getListTables();
    tables->DoModified();
    tables->SetEventModified(nullptr);
    DoModifiedListTables();
  } catch (const std::exception& e) {
    try {
      if (getInTransaction()) Rollback();
    } catch (...) {
      // Rollback has logged its own failure; the clear's error follows.
    }
    RecordError(e.what());
    return false;
  }
  ClearParBook();
  // A connection found lost on the way is a failure, whatever was left to do.
  return !IsLostConnect;
}

bool TmavArcIBStorage::ClearParBook() {
  try {
    StartTransactionNoReport(trpWriteNoWait);
    std::vector<int32_t> ids;
    TmavArcListPar* pars = getListPar();
    for (int i = pars->getCount() - 1; i >= 0; --i)
      if (pars->Get(i)->DeleteRecord) ids.push_back(pars->Get(i)->Id);
    std::sort(ids.begin(), ids.end());
    const auto keepUsed = [&](TmavArcBase* arc, const char* select) {
      TmavArcListTables* tables = arc->getListTables();
      for (int t = tables ? tables->getCount() - 1 : -1; t >= 0 && !ids.empty(); --t) {
        TmavArcTable* table = tables->Get(t);
        if (table->getEnumTypeArc() == taLogBookOG) continue;
        mav::db::Query* query = getQuery();
        query->Prepare(std::string(select) + Quoted(table->Name), false);
        query->Execute();
        while (query->Fetch()) {
          const int32_t id = query->Fields(0).AsInt();
          const auto it = std::lower_bound(ids.begin(), ids.end(), id);
          if (it != ids.end() && *it == id) ids.erase(it);
        }
        query->Close();
      }
    };
    TmavArcListPeriodicArc* periodic = getListPeriodicArc();
    for (int i = periodic->getCount() - 1; i >= 0 && !ids.empty(); --i)
      keepUsed(periodic->Get(i), "SELECT \"IdParBook\" FROM ");
    TmavArcListNoPeriodicArc* noPeriodic = getListNoPeriodicArc();
    for (int i = noPeriodic->getCount() - 1; i >= 0 && !ids.empty(); --i)
      keepUsed(noPeriodic->Get(i), "SELECT DISTINCT(\"IdParBook\") FROM ");
    mav::db::Query* query = getQuery();
    query->Prepare("DELETE FROM \"mavParBook\" WHERE \"Id\" = ?", false);
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
      query->Params(0).SetInt(*it);
      query->Execute();
    }
    query->Close();
    CommitNoReport();
    return true;
  } catch (const std::exception& e) {
    try {
      Rollback();
    } catch (...) {
      // Rollback has logged its own failure; the error follows.
    }
    RecordError(e.what());
    return false;
  }
}

std::function<void()> TmavArcIBStorage::OnSweepStarting;

bool TmavArcIBStorage::SweepDataStorage() {
  const std::string database = DM->IBDatabase.Name();
  if (database.empty()) return false;
  // The server must take the archive user's password before the sweep counts as started.
  try {
    const std::string server = mavArcSplitServerName(database).Server;
    const std::string host = server.empty() ? "localhost" : server;
    mav::db::SecurityService probe(host, "SYSMAV", mav::SysmavPassword());
  } catch (const std::exception& e) {
    RecordError(e.what());
    return false;
  }
  // One sweep of a database at a time, however its storages name it.
  const std::string key = mavArcStorageKey(database);
  {
    std::lock_guard lock(gSweepMutex);
    if (!Sweeping().insert(key).second) return true;  // already sweeping
  }
  try {
    std::thread([database, key, source = className(), hook = OnSweepStarting] {
      mav::log::Logger log(std::make_shared<OwnConnectionLogSink>(database));
      if (hook) hook();
      try {
        mav::db::SweepDatabase(database, mav::db::ConnectParams{"SYSMAV", mav::SysmavPassword(), "", "UTF8"});
        log.Write(mav::log::Level::Info, "Сборка мусора хранилища завершена", source);
      } catch (const std::exception& e) {
        log.Write(mav::log::Level::Error, std::string("Ошибка сборки мусора хранилища: ") + e.what(), source);
      }
      std::lock_guard lock(gSweepMutex);
      Sweeping().erase(key);
    }).detach();
    return true;
  } catch (const std::exception& e) {
    std::lock_guard lock(gSweepMutex);
    Sweeping().erase(key);
    RecordError(e.what());
    return false;
  }
}

bool TmavArcIBStorage::IsThisComputerServer(bool Local, const std::string& Computer) {
  if (Local) return true;
  const TmavArcServerName named = mavArcSplitServerName(Computer + ":/");
  return !named.Server.empty() && named.IsOnThisComputer();
}

bool TmavArcIBStorage::AddNewUser(const std::string& AdminUser, const std::string& AdminPassword, bool Local,
                                  const std::string& Computer, const std::string& User, const std::string& Password) {
  try {
    mav::db::SecurityService service(Local ? std::string("localhost") : Computer, AdminUser, AdminPassword);
    service.AddUser(User, Password);
    return true;
  } catch (const std::exception& e) {
    SetError(e.what());
    return false;
  }
}

bool TmavArcIBStorage::MofifyUser(const std::string& AdminUser, const std::string& AdminPassword, bool Local,
                                  const std::string& Computer, const std::string& User, const std::string& Password) {
  try {
    mav::db::SecurityService service(Local ? std::string("localhost") : Computer, AdminUser, AdminPassword);
    service.ModifyUser(User, Password);
    return true;
  } catch (const std::exception& e) {
    SetError(e.what());
    return false;
  }
}

}  // namespace mavArc
