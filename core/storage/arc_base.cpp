#include "storage/arc_base.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "catalogue/table_book.h"
#include "catalogue/type_arc_book.h"
#include "db/query.h"
#include "db/sql_text.h"
#include "platform/notifier.h"
#include "storage/ib_storage.h"

namespace mavArc {
namespace {

std::string Quoted(const std::string& name) { return mav::db::QuoteIdentifier(name); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reserve marks

TmavArcListRsrvModified::TmavArcListRsrvModified(TmavArcIBStorage* storage, TmavArcBase* archive)
    : TmavListTemplate2(true, CompareItemsDate, false), Storage(storage), Archive(archive) {}

int TmavArcListRsrvModified::CompareItemsDate(TmavArcRsrvModified* a, TmavArcRsrvModified* b) {
  return mav::CompareDateTime(a->Date, b->Date);
}

void TmavArcListRsrvModified::Reload() {
  Clear();
  if (!Storage || !Storage->getConnected()) return;
  std::string error;
  try {
    const bool periodic = Archive->getIsPeriodic();
    mav::db::Transaction tr(*Storage->GetIBDatabase());
    tr.Start(mav::db::trRead);
    mav::db::Query* query = Storage->getQuery(&tr);
    query->Prepare(periodic ? "SELECT * FROM \"mavRsrvLastPerArc_S\" (:Id)" : "SELECT * FROM \"mavRsrvLastNoPerArc_S\"(:\"Id\")");
    query->Params(0).SetInt(Archive->Id);
    query->Execute();
    try {
      while (query->Fetch())
        Add(new TmavArcRsrvModified(query->FieldByName("Date_Out").AsDateTime(),
                                    query->FieldByName("Modified_Out").AsInt() != 0));
      query->Close();
      tr.Commit();
    } catch (const std::exception& e) {
      error = e.what();
    }
    query->Close();
  } catch (const std::exception& e) {
    error = e.what();
  }
  Sort();
  if (!error.empty()) Storage->SetError(error);
}

TmavArcRsrvModified* TmavArcListRsrvModified::GetRsrvModifiedOverDate(mav::TDateTime date, int& index) {
  TmavArcRsrvModified key(date, false);
  return Find(&key, index) ? Get(index) : nullptr;
}

TmavArcRsrvModified* TmavArcListRsrvModified::GetRsrvModifiedOverDate(mav::TDateTime date) {
  int index = 0;
  return GetRsrvModifiedOverDate(date, index);
}

void TmavArcListRsrvModified::Execute(const char* periodicProcedure, const char* noPeriodicProcedure,
                                      const std::function<void(mav::db::Query&)>& bind, int paramCount) {
  if (!Storage || !Storage->getConnected()) return;
  try {
    const bool periodic = Archive->getIsPeriodic();
    mav::db::Transaction tr(*Storage->GetIBDatabase());
    tr.Start(mav::db::trWriteWait);
    mav::db::Query* query = Storage->getQuery(&tr);
    std::string sql = std::string("EXECUTE PROCEDURE \"") + (periodic ? periodicProcedure : noPeriodicProcedure) + "\"(";
    for (int i = 0; i < paramCount; ++i) sql += i ? ", ?" : "?";
    query->Prepare(sql + ")", false);
    bind(*query);
    query->Execute();
    query->Close();
    tr.Commit();
  } catch (const std::exception& e) {
    Storage->SetError(e.what());
  }
}

void TmavArcListRsrvModified::SetRsrvLastModified(mav::TDateTime date, bool modified) {
  Execute("mavRsrvLastPerArc_IU", "mavRsrvLastNoPerArc_IU",
          [&](mav::db::Query& q) {
            q.Params(0).SetInt(Archive->Id);
            q.Params(1).SetDateTime(date);
            q.Params(2).SetInt(modified ? 1 : 0);
          },
          3);
}

void TmavArcListRsrvModified::ClearUpDate(mav::TDateTime date) {
  Execute("mavRsrvLastPerArc_D", "mavRsrvLastNoPerArc_D",
          [&](mav::db::Query& q) {
            q.Params(0).SetInt(Archive->Id);
            q.Params(1).SetDateTime(date);
          },
          2);
}

// ---------------------------------------------------------------------------------------------
// Archive base

TmavArcBase::TmavArcBase(TmavArcIBStorage* storage, int id, std::string name, TmavArcEnumTypeArc typeArc,
                         int periodStorage, bool deleteRecord, int numberMissingDay, std::string dateTimeFormat,
                         bool reserve, bool asyncWrite, TmavArcEnumTypePeriodRsrv idTypePeriodRsrv)
    : Id(id), Name(std::move(name)), TypeArc(typeArc), PeriodStorage(periodStorage), DeleteRecord(deleteRecord),
      NumberMissingDay(numberMissingDay), DateTimeFormat(std::move(dateTimeFormat)), Reserve(reserve),
      AsyncWrite(asyncWrite), IdTypePeriodRsrv(idTypePeriodRsrv), Storage(storage) {
  if (Storage) Transaction = std::make_unique<mav::db::Transaction>(*Storage->GetIBDatabase());
  ListRsrvModified = std::make_unique<TmavArcListRsrvModified>(Storage, this);
}

TmavArcBase::~TmavArcBase() {
  ListTables.reset();
  ListRsrvModified.reset();
  // Pooled queries of this transaction go back to no transaction (the pool drops them).
  Transaction.reset();
}

void TmavArcBase::StartTransaction(int kind) {
  if (!Transaction || Transaction->Active()) return;
  try {
    if (kind == 1 || kind == 2) Transaction->Start(kind);
    else Transaction->StartWithParams("");
  } catch (const std::exception& e) {
    if (Storage) Storage->SetError(e.what());
  }
}

bool TmavArcBase::Commit() {
  if (!Transaction || !Transaction->Active()) return true;
  try {
    Transaction->Commit();
    return true;
  } catch (const std::exception& e) {
    const std::string text = e.what();
    // Nothing of the transaction stays half done: what it held is written again or read again.
    Rollback();
    if (Storage) Storage->SetError(text);
  }
  return false;
}

void TmavArcBase::AddRecordsMark(TmavArcRecordsMark mark) {
  if (mark.Write) mark.Write(*this);
  if (mark.Committed) mark.Committed(*this);
}

void TmavArcBase::Rollback() {
  if (!Transaction || !Transaction->Active()) return;
  try {
    Transaction->Rollback();
  } catch (const std::exception& e) {
    if (Storage) Storage->SetError(e.what());
  }
}

TmavArcTypeArc* TmavArcBase::get_TypeArc() {
  // Looked up at every call: a reload of the types book frees its records.
  TmavArcTypeArc* record = Storage ? Storage->getListTypeArc()->GetTypeArcOverEnumTypeArc(TypeArc) : nullptr;
  if (!record) {
    char text[64];
    std::snprintf(text, sizeof text, "Не найден тип архива с Id=%d", static_cast<int>(TypeArc));
    throw mav::Exception(text);
  }
  return record;
}

bool TmavArcBase::getIsPeriodic() { return get_TypeArc()->IsPeriodic; }

std::string TmavArcBase::getNameEventUpdateData() { return "mavMODIFIED_" + get_TypeArc()->NameTable; }

std::string TmavArcBase::getNameEventReloadData() { return "mavDELETE_" + get_TypeArc()->NameTable; }

void TmavArcBase::DoModifiedData() {
  if (Storage) Storage->getClientsViewRead()->DoUpdateData(TypeArc);
}

void TmavArcBase::DoReloadData() {
  if (Storage) Storage->getClientsViewRead()->DoReloadData(TypeArc);
}

void TmavArcBase::DoModifiedListTables() {
  if (ListTables) ListTables->DoModified();
}

std::string TmavArcBase::getStrListInPar(const std::vector<int>& pars) {
  if (pars.empty()) return "0";
  std::string text;
  for (size_t i = 0; i < pars.size(); ++i) {
    if (i) text += ",";
    text += std::to_string(pars[i]);
  }
  return text;
}

std::string TmavArcBase::getStrConditionInPar(const std::string& column, const std::vector<int>& pars) {
  if (pars.size() <= MaxCountInList) return column + " IN (" + getStrListInPar(pars) + ")";
  std::string text = "(";
  for (size_t first = 0; first < pars.size(); first += MaxCountInList) {
    const size_t last = std::min(pars.size(), first + MaxCountInList);
    if (first) text += " OR ";
    text += column + " IN (" + getStrListInPar({pars.begin() + first, pars.begin() + last}) + ")";
  }
  return text + ")";
}

void TmavArcBase::FillTmpParBook(const std::vector<int>& pars) {
  mav::db::Query* query = Storage->getQuery();
  query->Prepare("INSERT INTO \"mav$TmpParBook\" (\"Id\") VALUES(:\"Id\")");
  for (int id : pars) {
    query->ParamByName("Id").SetInt(id);
    query->Execute();
  }
  query->Close();
}

void TmavArcBase::ClearTmpParBook() {
  mav::db::Query* query = Storage->getQuery();
  query->Prepare("DELETE FROM \"mav$TmpParBook\"");
  query->Execute();
  query->Close();
}

void TmavArcBase::FillStringListTables(mavListTemplate2::TmavListTemplate2<TmavArcTable>& out, TmavArcListTables& tables,
                                       mav::TDateTime from, mav::TDateTime to) {
  const double firstDay = std::trunc(from);
  const double lastDay = std::trunc(to);
  int index = 0;
  tables.GetTableOverDate(firstDay, index);
  for (int i = index; i < tables.getCount(); ++i) {
    TmavArcTable* table = tables.Get(i);
    const double day = std::trunc(table->getDate());
    if (day < firstDay || day > lastDay) break;
    out.Add(table);
  }
}

void TmavArcBase::ClearData(mav::TDateTime from, mav::TDateTime to, const std::vector<int>& pars, bool all) {
  TmavArcListTables* tables = getListTables();
  if (!tables) return;
  // Names first: dropping tables must not walk a list that may reload.
  std::vector<std::string> names;
  for (int i = 0; i < tables->getCount(); ++i) {
    TmavArcTable* table = tables->Get(i);
    if (mav::CompareDateTime(table->getDate(), from) < 0 || mav::CompareDateTime(table->getDate(), to) > 0) continue;
    names.push_back(table->Name);
  }
  for (const std::string& name : names) {
    const std::string quoted = Quoted(name);
    bool empty = all;
    if (!all) {
      FillTmpParBook(pars);
      mav::db::Query* query = Storage->getQuery();
      query->Prepare("DELETE FROM " + quoted + " WHERE \"IdParBook\" IN (SELECT \"Id\" FROM \"mav$TmpParBook\")", false);
      query->Execute();
      query->Prepare("SELECT COUNT(*) FROM " + quoted, false);
      query->Execute();
      empty = query->Fetch() && query->Fields(0).AsInt64() == 0;
      query->Close();
    }
    if (empty) {
      std::vector<std::string> statements;
      if (TypeArc == taEvent || TypeArc == taNoPeriodicAnalog || TypeArc == taNoPeriodicCounter)
        statements.push_back("DROP PROCEDURE " + Quoted(name + "_I"));
      statements.push_back("DELETE FROM " + quoted);
      statements.push_back("DROP TABLE " + quoted);
      for (const auto& sql : statements) {
        try {
          mav::db::Query* query = Storage->getQuery();
          query->Prepare(sql, false);
          query->Execute();
          query->Close();
        } catch (const std::exception& e) {
          // A missing procedure or a table in use does not stop the others.
          mav::DebugLog(sql + ": " + e.what());
        }
      }
    }
    if (!all) ClearTmpParBook();
  }
}

std::string TmavArcBase::GetDefaultDateTimeFormat(TmavArcEnumTypeArc typeArc, TmavArcEnumTypePeriod typePeriod) {
  if (typeArc == taPeriodicAnalog || typeArc == taPeriodicCounter) {
    switch (typePeriod) {
      case tpSecond: return "dd.MM.yy  hh:mm:ss";
      case tpMinute:
      case tpHour: return "dd.MM.yy  hh:mm";
      case tpDay: return "dd.MM.yy";
      case tpMonth:
      case tpQuartal: return "MMMM yyyy г.";
      case tpYear: return "yyyy г.";
      default: return "dd.MM.yy  hh:mm:ss";
    }
  }
  if (typeArc >= taEvent && typeArc <= taLogBookOG) return "dd.MM.yy  hh:mm:ss.zzz";
  return "dd.MM.yy  hh:mm:ss";
}

void TmavArcBase::SetIsReserveToDatabase(bool reserve) {
  if (!Storage || !Storage->getConnected()) return;
  const std::string table = getIsPeriodic() ? "mavPeriodicArcBook" : "mavNoPeriodicArcBook";
  Storage->StartTransaction(trpWriteNoWait);
  try {
    mav::db::Query* query = Storage->getQuery();
    query->Prepare("UPDATE \"" + table +
                   "\" SET \"Reserve\" = :\"Reserve\", \"IdTypePeriodRsrv\" = :\"IdTypePeriodRsrv\" WHERE \"Id\" = :\"Id\"");
    query->ParamByName("Reserve").SetInt(reserve ? 1 : 0);
    query->ParamByName("IdTypePeriodRsrv").SetInt(IdTypePeriodRsrv);
    query->ParamByName("Id").SetInt(Id);
    query->Execute();
    query->Close();
  } catch (...) {
    // The level this call opened must not stay counted.
    Storage->Rollback();
    throw;
  }
  if (!Storage->Commit()) return;
  Reserve = reserve;
}

TmavArcBase* TmavArcListArcTemplate::GetArcOverId(int id, bool isPeriodic, int& index) {
  index = -1;
  for (int i = 0; i < getCount(); ++i) {
    TmavArcBase* arc = Get(i);
    if (arc->Id == id && arc->getIsPeriodic() == isPeriodic) {
      index = i;
      return arc;
    }
  }
  return nullptr;
}

}  // namespace mavArc
