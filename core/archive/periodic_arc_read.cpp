// The reads of a periodic archive for its readers: the blob columns of the span from the period
// tables, unpacked record by record, then the values the memory cache holds.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

#include "archive/arc_blob.h"
#include "archive/arc_read_guards.h"
#include "archive/mem_buffer_read.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_view_read.h"
#include "catalogue/par_book.h"
#include "catalogue/table_book.h"
#include "catalogue/view_groups.h"
#include "db/query.h"
#include "db/sql_text.h"
#include "platform/clock.h"
#include "platform/exceptions.h"
#include "platform/log.h"
#include "storage/ib_storage.h"

namespace mavArc {
namespace {

constexpr char kBadReadKind[] = "Тип чтения периодичного архива не поддерживается";
constexpr char kBadSpan[] = "Недопустимый временной диапазон";
constexpr char kBadArcType[] = "Тип архива не поддерживается";

using Tables = mavListTemplate2::TmavListTemplate2<TmavArcTable>;
using Blobs = mavListTemplate2::TmavListTemplate2<TmavArcBlob>;

// Tables asked in one statement: a prepare per table cost as much as the read itself.
constexpr int kTablesPerQuery = 100;
// Parameters bound in one statement (an IN list holds at most 1 500).
constexpr int kIdsPerQuery = 1000;

// Null when the view has no group; callers must test for it.
TmavArcListViewRefParRead* RefsOf(TmavArcViewRead& view) {
  TmavArcViewGroupRead* group = view.getViewGroup();
  return group ? group->getListRefParRead() : nullptr;
}

// Keeps the list's order and its duplicates. A null list gives an empty vector.
std::vector<int> IdsOf(TmavArcListViewRefParRead* refs) {
  std::vector<int> ids;
  if (!refs) return ids;
  ids.reserve(refs->getCount());
  for (int i = 0; i < refs->getCount(); ++i) ids.push_back(refs->Get(i)->getIdPar());
  return ids;
}

// The reader's control gets the archive's time format and begins an update.
mav::DVclDataSource* BeginSource(TmavArcViewRead& view, const std::string& format, bool clear) {
  if (!view.TableView) return nullptr;
  view.TableView->setDateTimeFormat(format);
  mav::DVclDataSource* source = TmavArcPeriodicViewRead::DataSourceOf(view.TableView);
  if (!source) return nullptr;
  source->beginUpdate();
  if (clear) source->clear();
  return source;
}

// Takes the result of BeginSource, where null means that no update was begun. Every exception is
// caught and logged, so a failing control cannot keep the caller from recording its own error or
// starting a full read.
void EndSource(mav::DVclDataSource* source) {
  if (!source) return;
  try {
    source->endUpdate();
  } catch (...) {
    mav::log::Caught("Обновление таблицы просмотра");
  }
}

// The first table of a calendar archive's list is the one whose period holds From.
mav::TDateTime TablesFrom(TmavArcEnumTypePeriod type, mav::TDateTime from) {
  // Types below tpMonth keep the moment as it is; the others go back to the first day of their
  // month, quarter or year. The integer division finds the quarter: May gives (5 - 1) / 3 * 3 + 1
  // = 4, December gives 11 / 3 * 3 + 1 = 10.
  if (type < tpMonth) return from;
  int year, month, day;
  mav::DecodeDate(from, year, month, day);
  if (type == tpQuartal) month = (month - 1) / 3 * 3 + 1;
  if (type == tpYear) month = 1;
  return mav::EncodeDate(year, month, 1);
}

}  // namespace

// Sets both ends of the span or throws. For vtrLastDateTime the end is the current time, so the
// span moves forward with each call.
void TmavArcPeriodicArc::GetReadSpan(const TmavArcViewRead& View, TDateTime& From, TDateTime& To) {
  switch (View.getTypeRead()) {
    case vtrBetweenDateTime:
      From = View.getBeginDate();
      To = View.getEndDate();
      break;
    case vtrLastDateTime:
      To = mav::Now();
      From = To - View.getLastDate();
      break;
    default:
      throw mav::Exception(kBadReadKind);
  }
  // Equal ends are accepted: the span is then a single moment.
  if (mav::CompareDateTime(From, To) > 0) throw mav::Exception(kBadSpan);
}

// Collects the ids that occur in the tables and compares them with the view's parameters. With
// Assign it numbers the result columns and stores their count. Without it the numbering stays
// untouched, and Changed tells whether a parameter has gained or lost its data since the columns
// were numbered.
void TmavArcPeriodicArc::CheckSelectedPars(TmavArcPeriodicViewRead* View, Tables& List, bool Assign, bool& Changed,
                                           int32_t& Count) {
  Changed = false;
  Count = 0;
  TmavArcListViewRefParRead* refs = RefsOf(*View);
  std::vector<int> present;
  {
    std::unique_ptr<mav::db::Query> query = Storage->GetNewQuery();
    if (!refs || View->getReadAllPar()) {
      // Every parameter is asked about: the tables' own lists answer.
      for (int first = 0; first < List.getCount(); first += kTablesPerQuery) {
        std::string sql;
        for (int i = first; i < std::min(List.getCount(), first + kTablesPerQuery); ++i) {
          if (i > first) sql += " UNION ";
          sql += "SELECT \"IdParBook\" FROM " + mav::db::QuoteIdentifier(List.Get(i)->Name);
        }
        // UNION drops repeats within one statement only. An id can still come back from several
        // batches, which does no harm to the binary search below.
        query->Prepare(sql);
        query->Execute();
        while (query->Fetch()) present.push_back(query->Fields(0).AsInt());
        query->Close();
      }
    } else {
      // Only the selected parameters are asked about, each until a table has it.
      std::vector<int> missing = IdsOf(refs);
      std::sort(missing.begin(), missing.end());
      missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
      for (int table = 0; table < List.getCount() && !missing.empty();) {
        // Shares the limit of 1000 bound values between ids and tables. With 30 ids missing and
        // 250 tables left, 1000 / 30 = 33 tables go into one statement with 990 values. With 2500
        // missing, one table is asked in three statements of 1000, 1000 and 500. The loop
        // condition keeps both the divisor and the upper bound of the clamp at 1 or more.
        const int ids = static_cast<int>(std::min<size_t>(missing.size(), kIdsPerQuery));
        const int tables = std::clamp(kIdsPerQuery / ids, 1, std::min(kTablesPerQuery, List.getCount() - table));
        std::vector<int> found;
        for (size_t first = 0; first < missing.size(); first += ids) {
          const size_t count = std::min(missing.size() - first, static_cast<size_t>(ids));
          std::string in = "?";
          for (size_t i = 1; i < count; ++i) in += ",?";
          std::string sql;
          for (int t = table; t < table + tables; ++t) {
            if (t > table) sql += " UNION ";
            sql += "SELECT \"IdParBook\" FROM " + mav::db::QuoteIdentifier(List.Get(t)->Name) +
                   " WHERE \"IdParBook\" IN (" + in + ")";
          }
          query->Prepare(sql, false);
          int param = 0;
          // Values are bound in the order of the question marks: the same slice of ids again for
          // each table of the UNION.
          for (int t = table; t < table + tables; ++t)
            for (size_t i = 0; i < count; ++i) query->Params(param++).SetInt(missing[first + i]);
          query->Execute();
          while (query->Fetch()) found.push_back(query->Fields(0).AsInt());
          query->Close();
        }
        table += tables;
        // set_difference needs both ranges sorted. Its result is sorted too, so missing stays
        // ready for the next round. Ids already found are not asked about again, and the loop ends
        // early once none is left.
        std::sort(found.begin(), found.end());
        std::vector<int> left;
        std::set_difference(missing.begin(), missing.end(), found.begin(), found.end(), std::back_inserter(left));
        missing.swap(left);
        present.insert(present.end(), found.begin(), found.end());
      }
    }
  }
  // The search for each parameter below requires this order.
  std::sort(present.begin(), present.end());
  if (TypeArc != taPeriodicAnalog && TypeArc != taPeriodicCounter) throw mav::Exception(kBadArcType);
  if (!refs) return;
  int32_t* count = mavArcPeriodicCountRefPar(refs, TypeArc);
  Count = refs->getCount();
  int next = 0;
  for (int i = 0; i < refs->getCount(); ++i) {
    TmavArcViewRefParRead* ref = refs->Get(i);
    const bool has = std::binary_search(present.begin(), present.end(), ref->getIdPar());
    if (!Assign) {
      // A column of 0 or above means the parameter had data when columns were numbered. One
      // difference is enough to make the columns stale, so the search stops there.
      if (has != (ref->getIndexPeriodicData(TypeArc) >= 0)) {
        Changed = true;
        break;
      }
      continue;
    }
    // Columns are numbered without gaps. Three parameters of which the second has no data get 0,
    // -1 and 1, and Count goes from 3 to 2.
    if (has) {
      ref->setIndexPeriodicData(TypeArc, next++);
    } else {
      ref->setIndexPeriodicData(TypeArc, -1);
      --Count;
    }
  }
  // A numbering pass stores the count with the references; a checking pass returns the one stored
  // there.
  if (Assign)
    *count = Count;
  else
    Count = *count;
}

namespace {

// What one table read needs: its blobs and their columns in the result.
struct TableRead {
  std::string Name;
  mav::TDateTime Date = 0;
  // Filled in step with Columns: the n-th column of the result holds the n-th blob of this list.
  Blobs List{true, {}, false};
  std::string Columns;
};

// Unpacks a blob's records into the reader; true when a value was handed on.
bool UnpackBlob(TmavArcPeriodicArc& arc, TmavArcPeriodicViewRead& view, const std::string& data, int16_t blob,
                mav::TDateTime tableDate, int index, int64_t custom, mav::TDateTime from, mav::TDateTime to) {
  // A blob whose length differs from the archive's SizeDataField is skipped whole, since its
  // records could not be placed in time.
  if (data.empty() || data.size() != static_cast<size_t>(arc.SizeDataField)) return false;
  const int size = arc.GetSizeData();
  if (size <= 0) return false;
  const int64_t perBlob = arc.GetCountRecordsInBlob();
  const int64_t interval = arc.GetIntervalSecData();
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  const size_t records = data.size() / static_cast<size_t>(size);
  bool any = false;
  for (size_t i = 0; i < records; ++i) {
    const uint8_t* record = bytes + i * static_cast<size_t>(size);
    // A zero first byte marks a slot without a value.
    if (record[0] == 0) continue;
    // Blobs count from 1 and records from 0. With 24 hourly records in a blob, record 3 of blob 2
    // lies (3 + 1 * 24) * 3600 = 97200 seconds, or 27 hours, after the table's date.
    const int64_t offset = (static_cast<int64_t>(i) + (blob - 1) * perBlob) * interval;
    // Thins the records to the reader's own step: with hourly records and a step of 7200, every
    // second one passes. The step must be at least 1, which ReadTables ensures before it gets
    // here.
    if (offset != 0 && offset % custom != 0) continue;
    const mav::TDateTime time = tableDate + static_cast<double>(offset) / 86400.0;
    if (mav::CompareDateTime(time, from) < 0) continue;
    // Times rise with the record number, so nothing after this one can fit. Records before the
    // span are only passed over, as later ones may still lie inside it.
    if (mav::CompareDateTime(time, to) > 0) break;
    view.AddData(time, index, record);
    any = true;
  }
  return any;
}

}  // namespace

// Full read: the tables first, inside a transaction, then the cache. Mark restarts at 0 and
// ReadTables raises it to the highest IdEdit it meets; UpdateData takes a Mark of 0 as a request
// for a full read. An error is kept as text until the control's update has been closed.
void TmavArcPeriodicArc::ReadData(TmavArcViewRead* View, int64_t& Mark) {
  Mark = 0;
  auto* view = dynamic_cast<TmavArcPeriodicViewRead*>(View);
  if (!view || !Storage) return;
  std::string error;
  mav::DVclDataSource* source = nullptr;
  try {
    TDateTime from = 0, to = 0;
    GetReadSpan(*View, from, to);
    source = BeginSource(*View, DateTimeFormat, true);
    // In this mode the period tables are not read: the cache is the only source and numbers the
    // columns itself.
    if (RecorderMode) {
      if (Storage->IsReadBufferData) ReadBufferData(view, true, from, to);
      view->DeleteLastRecord();
    } else {
      bool cacheAssign = false;
      {
        // Periodic reads take no SQL filter: one level of the shared transaction.
        TmavArcReadTransaction transaction(Storage, nullptr);
        Tables tables(false, {}, false);
        FillStringListTables(tables, *getListTables(), TablesFrom(TypePeriod, from), to);
        TmavArcHoldTablesReload hold(Storage);
        TmavArcListViewRefParRead* refs = RefsOf(*View);
        if (refs)
          for (int i = 0; i < refs->getCount(); ++i) refs->Get(i)->setIndexPeriodicData(TypeArc, -1);
        bool changed = false;
        int32_t count = 0;
        CheckSelectedPars(view, tables, true, changed, count);
        // Without a parameter in the tables no column exists yet, so the cache read has to number
        // them. Otherwise the cache only adds to columns the tables have given out.
        if (count > 0) ReadTables(view, tables, from, to, false, Mark, changed);
        else cacheAssign = true;
        transaction.Commit();
      }
      if (Storage->IsReadBufferData) ReadBufferData(view, cacheAssign, from, to);
      view->DeleteLastRecord();
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  // Runs after success and failure alike, so an update begun on the control does not stay open.
  EndSource(source);
  if (!error.empty()) Storage->RecordError(error);
}

// Runs one select per table, with one row for each parameter and one column for each blob. The
// columns must have been numbered by CheckSelectedPars beforehand, because a parameter with a
// negative column is passed over.
void TmavArcPeriodicArc::ReadTables(TmavArcPeriodicViewRead* view, Tables& tables, TDateTime from, TDateTime to,
                                    bool Update, int64_t& Mark, bool& Changed) {
  TmavArcListViewRefParRead* refs = RefsOf(*view);
  if (!refs) return;
  view->RefreshPeriodDateTime();
  // At least 1, as it is used as a divisor when records are thinned.
  const int64_t custom = std::max<int64_t>(view->ExtractCustomPeriod(), 1);
  uint16_t fromBlob = 0, toBlob = 0, record = 0;
  GetNumberFieldAndRecord(from, fromBlob, record);
  GetNumberFieldAndRecord(to, toBlob, record);
  // An empty selection reads every row; rows of parameters the view does not hold are dropped in
  // the loop below.
  const std::string selection =
      view->getReadAllPar() ? std::string() : TmavArcBase::getStrConditionInPar("\"IdParBook\"", IdsOf(refs));
  std::unique_ptr<mav::db::Query> query = Storage->GetNewQuery();
  const int blobsInTable = GetCountBlobFields();
  if (!Update) {
    // Room for a row at every slot the tables hold (and the empty one after), up to a bound: the
    // rows need not be moved again and again while a long span is read.
    constexpr int64_t kMostRowsAtOnce = int64_t{1} << 20;
    // Three tables of 31 blobs with 24 records each give 3 * 31 * 24 + 1 = 2233 rows. The product
    // is taken in 64 bits, and the bound of 1048576 makes the cast to int safe.
    const int64_t room = static_cast<int64_t>(tables.getCount()) * std::max(blobsInTable, 0) *
                              std::max(GetCountRecordsInBlob(), 1) + 1;
    view->ReserveRows(static_cast<int>(std::min(room, kMostRowsAtOnce)));
  }
  for (int t = 0; t < tables.getCount(); ++t) {
    TableRead read;
    read.Name = tables.Get(t)->Name;
    read.Date = tables.Get(t)->getDate();
    // The range is narrowed only when an end of the span falls on the table's own date. In other
    // cases, such as a span that begins in the middle of a month's table, all blobs are read and
    // UnpackBlob drops the records outside.
    int first = 1, last = blobsInTable;
    // Only the blobs that can hold the span, in the first and the last table.
    if (t == 0 && std::trunc(read.Date) == std::trunc(from) && fromBlob > 0) first = fromBlob;
    if (t == tables.getCount() - 1 && std::trunc(read.Date) == std::trunc(to) && toBlob > 0)
      last = std::min<int>(last, toBlob);
    for (int b = first; b <= last; ++b) {
      read.List.Add(new TmavArcBlob(static_cast<int16_t>(b)));
      read.Columns += "\"Data" + std::to_string(b) + "\", ";
    }
    // Without a blob there is nothing to select, so the table is passed over.
    if (read.List.getCount() == 0) continue;
    // An update asks only for rows whose IdEdit is above Mark; a full read has no such limit.
    std::string condition;
    if (Update)
      condition = selection.empty() ? "WHERE \"IdEdit\" > :IdEdit ORDER BY \"IdParBook\""
                                    : "WHERE \"IdEdit\" > :IdEdit AND " + selection;
    else
      condition = selection.empty() ? "ORDER BY \"IdParBook\"" : "WHERE " + selection;
    query->Prepare("SELECT " + read.Columns + "\"IdParBook\", \"IdEdit\" FROM " +
                   mav::db::QuoteIdentifier(read.Name) + " " + condition);
    if (Update) query->ParamByName("IdEdit").SetInt(Mark);
    query->Execute();
    // The blobs come first in the select, so four of them put IdParBook at column 4 and IdEdit at
    // column 5.
    const int idParColumn = read.List.getCount();
    const int idEditColumn = idParColumn + 1;
    while (query->Fetch()) {
      TmavArcViewRefParRead* ref = refs->GetRefParOverIdPar(query->Fields(idParColumn).AsInt());
      if (!ref) continue;
      Mark = std::max(Mark, query->Fields(idEditColumn).AsInt64());
      TmavArcListIdEditData* marks = ref->getListIdEditPeriodic(TypeArc);
      // Has to come before the blob loop, which relies on the edit marks of this row. It also runs
      // for a parameter that has no column.
      ref->ReadIdDataEdit(TypeArc, query.get(), &read.List, read.Name, !Update);
      const int index = ref->getIndexPeriodicData(TypeArc);
      if (index < 0) continue;
      for (int b = 0; b < read.List.getCount(); ++b) {
        const TmavArcBlob* blob = read.List.Get(b);
        // A changed row brings all its selected blobs along. Those marked as not modified are
        // skipped; a blob without a mark is unpacked.
        if (Update && marks) {
          const TmavArcIdEditData* edit = marks->GetIdEditDataOverNBlobAndNameTable(blob->NBlob, read.Name);
          if (edit && !edit->IsModified) continue;
        }
        const mav::db::Field field = query->Fields(b);
        if (field.IsNull()) continue;
        if (UnpackBlob(*this, *view, field.AsBlob(), blob->NBlob, read.Date, index, custom, from, to)) Changed = true;
      }
    }
    query->Close();
  }
}

// Adds only what has changed to the rows already shown. Two cases fall back to a full read through
// the view: a Mark of 0, and a set of parameters with data that no longer matches the numbered
// columns.
void TmavArcPeriodicArc::UpdateData(TmavArcViewRead* View, int64_t& Mark, bool& Changed) {
  Changed = false;
  auto* view = dynamic_cast<TmavArcPeriodicViewRead*>(View);
  if (!view || !Storage) return;
  if (Mark == 0) {
    Changed = true;
    View->ReadData();
    return;
  }
  bool readFull = false;
  mav::DVclDataSource* source = nullptr;
  try {
    TDateTime from = 0, to = 0;
    GetReadSpan(*View, from, to);
    // The rows are kept here, unlike in a full read, because only changed blobs are added.
    source = BeginSource(*View, DateTimeFormat, false);
    TmavArcReadTransaction transaction(Storage, nullptr);
    Tables tables(false, {}, false);
    FillStringListTables(tables, *getListTables(), TablesFrom(TypePeriod, from), to);
    TmavArcHoldTablesReload hold(Storage);
    bool presence = false;
    int32_t count = 0;
    CheckSelectedPars(view, tables, false, presence, count);
    // Only noted here. The full read would begin an update and a transaction of its own, so it
    // waits until the ones in this block are closed.
    if (presence) {
      readFull = true;
    } else if (count > 0) {
      ReadTables(view, tables, from, to, true, Mark, Changed);
      view->DeleteLastRecord();
    }
    transaction.Commit();
  } catch (const std::exception&) {
    // An update that fails says nothing; the next one tries again.
  }
  EndSource(source);
  if (readFull) {
    Changed = true;
    Mark = 0;
    View->ReadData();
  }
}

// Counts the cache entries that belong to the view's parameters and start no later than To, and
// stores the sum as the column count. ReadBufferData relies on it as the limit for the columns it
// hands out. A value size other than the cache layout's leaves the old count in place.
void TmavArcPeriodicArc::CheckBufferPars(TmavArcPeriodicViewRead* View, const uint8_t* Block, size_t SizeValue,
                                         TDateTime To) {
  TmavArcListViewRefParRead* refs = RefsOf(*View);
  if (!refs || SizeValue != mavArcCachePeriodicValueSize) return;
  TmavArcListPar* pars = Storage->getListPar();
  int32_t found = 0;
  const bool whole = mavArcWalkPeriodicCacheBlock(Block, UINT64_MAX, [&](const TmavArcCachePeriodicEntry& entry) {
    TmavArcPar* par = pars->GetParOverCodeAndIdTask(entry.Code, 1);
    if (!par || !refs->GetRefParOverIdPar(par->Id)) return true;
    if (entry.Count == 0 || mav::CompareDateTime(UnixTimeToDateTime(entry.Time, 0), To) > 0) return true;
    ++found;
    return true;
  });
  // The callback never asks to stop, so a false result means the block could not be walked to its
  // end. A partial count is not stored.
  if (!whole) return;
  if (int32_t* count = mavArcPeriodicCountRefPar(refs, TypeArc)) *count = found;
}

// Adds the cache's values to the view. With Assign it also numbers columns for parameters that
// have none; without it their values are dropped. The block belongs to the reader and must not be
// used after freeData at the end.
void TmavArcPeriodicArc::ReadBufferData(TmavArcPeriodicViewRead* View, bool Assign, TDateTime From, TDateTime To) {
  if (!Storage || !View) return;
  HulcMemCacheReader& reader = Storage->cacheReader();
  if (reader.connect() == -1) return;
  TmavArcListViewRefParRead* refs = RefsOf(*View);
  if (!refs) return;
  const int64_t periodSec = mavArcGetPeriodInSec(TypePeriod, Period);
  const int64_t custom = std::max<int64_t>(View->ExtractCustomPeriod(), 1);
  // The highest column in use. Starting at -1 makes the first new column 0.
  int highest = -1;
  if (Assign) {
    View->RefreshPeriodDateTime();
    for (int i = 0; i < refs->getCount(); ++i) highest = std::max(highest, refs->Get(i)->getIndexPeriodicData(TypeArc));
  }
  const bool analog = TypeArc == taPeriodicAnalog;
  const uint8_t* block = nullptr;
  // The reader takes a 32-bit period, so a longer one is capped and does not wrap.
  const int32_t period = static_cast<int32_t>(std::min<int64_t>(periodSec, INT32_MAX));
  const int got = analog ? reader.getPeriodicAnalogData(period, true, nullptr, 0, &block)
                         : reader.getPeriodicCounterData(period, true, nullptr, 0, &block);
  if (got == -1 || !block) return;
  // Must come before the walk, which compares each column with the count stored here.
  if (Assign) CheckBufferPars(View, block, mavArcCachePeriodicValueSize, To);
  int32_t* countPtr = mavArcPeriodicCountRefPar(refs, TypeArc);
  const mav::TDateTime span = mavArcGetPeriodInDateTime(TypePeriod, Period);
  TmavArcListPar* pars = Storage->getListPar();
  mavArcWalkPeriodicCacheBlock(block, UINT64_MAX, [&](const TmavArcCachePeriodicEntry& entry) {
    TmavArcViewRefParRead* ref = nullptr;
    if (analog) {
      TmavArcPar* par = pars->GetParOverCodeAndIdTask(entry.Code, 1);
      // An analog entry is looked up by its own code first and by the fallback code only if that
      // fails. Counters are matched directly against the view's references.
      if (!par) {
        const std::string fallback = mavArcCacheFallbackCode(entry.Code);
        if (!fallback.empty()) par = pars->GetParOverCodeAndIdTask(fallback, 1);
      }
      if (par) ref = refs->GetRefParOverIdPar(par->Id);
    } else {
      ref = refs->GetRefParOverCodePar(entry.Code);
    }
    mav::TDateTime time = UnixTimeToDateTime(entry.Time, 0);
    // Only this entry is skipped: returning true goes on with the next, which may start earlier.
    if (!ref || mav::CompareDateTime(time, To) > 0) return true;
    for (uint32_t k = 0; k < entry.Count; ++k) {
      // The first value has the entry's time and each later one lies one period further, stepped
      // according to the period type. A step that does not move forward ends the entry, so no two
      // of its values share a time.
      if (k > 0) {
        const mav::TDateTime next = GetIntPeriodDateTime(time, span, TypePeriod);
        if (mav::CompareDateTime(next, time) <= 0) break;
        time = next;
      }
      if (mav::CompareDateTime(time, To) > 0) break;
      const TmavArcCachePeriodicValue value =
          mavArcDecodeCachePeriodic(entry.Values + size_t{k} * mavArcCachePeriodicValueSize);
      // Values without filling or before the span are passed over, and the loop goes on because
      // later ones can still fit.
      if (value.Filling == 0 || mav::CompareDateTime(time, From) < 0) continue;
      int hour, minute, second, msec;
      mav::DecodeTime(time, hour, minute, second, msec);
      // The step is counted from midnight here, not from a table's date. With a step of 7200,
      // 03:00 gives 10800 and is skipped, while 04:00 gives 14400 and passes.
      const int64_t secondsOfDay = hour * 3600 + minute * 60 + second;
      if (secondsOfDay != 0 && secondsOfDay % custom != 0) continue;
      int index = ref->getIndexPeriodicData(TypeArc);
      // A column is given out at the first value that passes the filters above, so a parameter
      // without one in the span takes none.
      if (index < 0 && Assign) {
        index = ++highest;
        ref->setIndexPeriodicData(TypeArc, index);
      }
      // Columns at or above the stored count are not written to.
      if (index < 0 || !countPtr || index >= *countPtr) continue;
      if (analog) {
        // Rebuilt as a record so that AddData gets bytes here as it does from a blob. The record
        // is local, so AddData must be done with the bytes when it returns.
        const TmavArcPeriodicAnalogDataRecord record(static_cast<double>(value.Real), value.Filling);
        View->AddData(time, index, reinterpret_cast<const uint8_t*>(&record));
      } else {
        const TmavArcPeriodicCounterDataRecord record(value.Integer, value.Filling);
        View->AddData(time, index, reinterpret_cast<const uint8_t*>(&record));
      }
    }
    return true;
  });
  if (analog) refs->set_TypeSort(0);
  reader.freeData();
}

// Tells whether a table of the span has a row for one of the parameters. Rows are tested, not the
// times inside their blobs, so true does not promise a value within the span. An empty list and
// equal ends both give false, although GetReadSpan accepts equal ends.
bool TmavArcPeriodicArc::IsAnyOfThisParamsInThisArc(TmavArcListViewRefParRead* Pars, TDateTime From, TDateTime To,
                                                    bool All) {
  if (!Storage || !Pars || Pars->getCount() == 0 || mav::CompareDateTime(From, To) >= 0) return false;
  try {
    TmavArcReadTransaction transaction(Storage, nullptr);
    Tables tables(false, {}, false);
    FillStringListTables(tables, *getListTables(), TablesFrom(TypePeriod, From), To);
    TmavArcHoldTablesReload hold(Storage);
    std::unique_ptr<mav::db::Query> query = Storage->GetNewQuery();
    bool any = false;
    // Stops at the first table with a match.
    for (int i = 0; i < tables.getCount() && !any; ++i) {
      const std::string table = mav::db::QuoteIdentifier(tables.Get(i)->Name);
      // With All any row counts, whichever parameter it belongs to; the list only had to be
      // non-empty.
      if (All) {
        query->Prepare("SELECT COUNT(*) FROM " + table);
        query->Execute();
        any = query->Fetch() && query->Fields(0).AsInt64() > 0;
      } else {
        query->Prepare("SELECT FIRST 1 \"IdParBook\" FROM " + table + " WHERE " +
                       TmavArcBase::getStrConditionInPar("\"IdParBook\"", IdsOf(Pars)));
        query->Execute();
        any = query->Fetch();
      }
      query->Close();
    }
    transaction.Commit();
    return any;
  } catch (const std::exception& e) {
    // False can therefore also mean a failed query, with the reason recorded in the storage.
    Storage->RecordError(e.what());
    return false;
  }
}

}  // namespace mavArc
