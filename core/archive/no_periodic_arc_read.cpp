// The reads of a non-periodic archive for its readers: the day tables of the reader's span, one
// query per table, then the memory cache.
#include <algorithm>
#include <optional>

#include "archive/arc_read_guards.h"
#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_view_read.h"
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

constexpr char kBadReadKind[] = "Тип чтения непериодичного архива не поддерживается";
constexpr char kBadSpan[] = "Недопустимый временной диапазон";

// The parts of the queries that depend on the reader.
struct ReadParts {
  // Stays blank for a logbook without the object filter and for a reader of all parameters; the
  // queries are then bounded by time or "IdEdit" and by Filter alone.
  std::string Selection = " ";
  std::string Filter;
  std::string Order;
  std::string OrderDesc;
  // The logbook's object filter, bound as a parameter.
  bool ObjectFilter = false;
  std::string ObjectPattern;
};

// The text without its last UTF-8 character.
std::string WithoutLastCharacter(const std::string& text) {
  // Steps back over continuation bytes (10xxxxxx) to the lead byte, so a character is never cut in
  // half. "АБ" is D0 90 D0 91: end goes from 4 to 3, then to 2 at the second D0, and the first two
  // bytes remain.
  size_t end = text.size();
  if (end == 0) return text;
  --end;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Built once per read and used for every day table, since none of these parts depend on the table.
ReadParts MakeParts(TmavArcEnumTypeArc type, TmavArcViewRead& view) {
  ReadParts parts;
  const bool log = type == taLogBookOG;
  if (log) {
    auto* logView = dynamic_cast<TmavArcLogBookOGViewRead*>(&view);
    if (logView && logView->getIsSetViewGroupFilterOverObject()) {
      parts.ObjectFilter = true;
      // The group's name without its last character becomes a prefix pattern: "Pump*" gives
      // "Pump%". A name of one character, or an empty one, gives a bare "%".
      parts.ObjectPattern = WithoutLastCharacter(view.getNameViewGroup()) + "%";
      parts.Selection = " AND \"Object\" LIKE :ObjectFilter ";
    }
  } else if (!view.getReadAllPar()) {
    std::vector<int> ids;
    if (TmavArcViewGroupRead* group = view.getViewGroup()) {
      TmavArcListViewRefParRead* refs = group->getListRefParRead();
      ids.reserve(refs->getCount());
      for (int i = 0; i < refs->getCount(); ++i) ids.push_back(refs->Get(i)->getIdPar());
    }
    parts.Selection = " AND " + TmavArcBase::getStrConditionInPar("\"IdParBook\"", ids) + " ";
  }
  parts.Filter = view.GetSQLFilterCondition() + " ";
  // Full reads append rows in the order they arrive, so the value readers depend on ascending
  // "DateTime" here: their later lookups by time are binary searches.
  parts.Order = log ? "\"Id\"" : "\"DateTime\", \"IdParBook\"";
  // Each key descends, so that FIRST takes the newest rows.
  parts.OrderDesc = log ? "\"Id\" DESC" : "\"DateTime\" DESC, \"IdParBook\" DESC";
  return parts;
}

// The data sources of the reader's controls get the archive's time format and begin an update.
std::vector<mav::DVclDataSource*> BeginSources(TmavArcViewRead& view, const std::string& format, bool clear) {
  // Holds just the sources whose update was begun, so that EndSources closes exactly those.
  std::vector<mav::DVclDataSource*> sources;
  for (mav::iTableView* table : {view.TableView, view.TableView2}) {
    if (!table) continue;
    table->setDateTimeFormat(format);
    if (mav::DVclDataSource* source = TmavArcNoPeriodicViewRead::DataSourceOf(table)) {
      source->beginUpdate();
      if (clear) source->clear();
      sources.push_back(source);
    }
  }
  return sources;
}

void EndSources(const std::vector<mav::DVclDataSource*>& sources) {
  for (mav::DVclDataSource* source : sources) {
    // Each source has its own try, so one that fails does not leave the others in the middle of an
    // update.
    try {
      source->endUpdate();
    } catch (...) {
      mav::log::Caught("Обновление таблицы просмотра");
    }
  }
}

}  // namespace

void TmavArcNoPeriodicArc::GetReadSpan(const TmavArcViewRead& View, bool Incremental, TDateTime& From, TDateTime& To) {
  // The upper bound lies an hour ahead of the clock. At 12:00 To is 13:00, and a last span of 0.5
  // day then starts at 01:00, counted back from To and not from the present moment.
  To = mav::Now() + 1.0 / 24;
  From = 0;
  switch (View.getTypeRead()) {
    case vtrBetweenDateTime:
      From = View.getBeginDate();
      To = View.getEndDate();
      break;
    case vtrLastDateTime:
      From = To - View.getLastDate();
      break;
    case vtrLastCount:
      break;
    case vtrNowDateTime:
      // A full read of this kind keeps From at 0 and takes everything up to To. An incremental one
      // falls through to the unsupported-kind error.
      if (!Incremental) break;
      [[fallthrough]];
    default:
      throw mav::Exception(kBadReadKind);
  }
  // Equal bounds pass; just a start later than the end is refused.
  if (mav::CompareDateTime(From, To) > 0) throw mav::Exception(kBadSpan);
}

void TmavArcNoPeriodicArc::ReadData(TmavArcViewRead* View, int64_t& Mark) {
  Mark = 0;
  auto* view = dynamic_cast<TmavArcNoPeriodicViewRead*>(View);
  if (!view || !Storage) return;
  const bool lastCount = View->getTypeRead() == vtrLastCount;
  std::string error;
  std::vector<mav::DVclDataSource*> sources;
  {
    // Declared outside the try so that they outlive the catch. They go in reverse order, hold
    // before transaction, and both are gone before the data sources end their update and the error
    // is recorded.
    std::optional<TmavArcReadTransaction> transaction;
    std::optional<TmavArcHoldTablesReload> hold;
    try {
      sources = BeginSources(*View, DateTimeFormat, true);
      TDateTime from = 0, to = 0;
      GetReadSpan(*View, false, from, to);
      mavListTemplate2::TmavListTemplate2<TmavArcTable> tables(false, {}, false);
      // In recorder mode the table list stays empty and no transaction is opened, so the query
      // part is skipped and rows can come from the cache alone.
      if (!RecorderMode) {
        transaction.emplace(Storage, View);
        FillStringListTables(tables, *getListTables(), from, to);
        hold.emplace(Storage);
      }
      // A read of the earliest rows stops at its count; the cache's rows would come after them.
      const bool firstCount = View->getTypeRead() == vtrBetweenDateTime && View->FirstCount > 0;
      if (tables.getCount() > 0) {
        const ReadParts parts = MakeParts(TypeArc, *View);
        std::unique_ptr<mav::db::Query> query = Storage->GetNewQuery(transaction->get());
        const int count = tables.getCount();
        for (int i = 0; i < count; ++i) {
          std::string sql;
          // Tables are walked from the newest back, each asked for what is still lacking: with a
          // last count of 100 and 60 rows from the newest table, the next gets FIRST(40). The walk
          // ends once nothing is lacking.
          if (lastCount) {
            const int left = View->getLastCount() - view->getRowCount();
            if (left < 1) break;
            sql = "SELECT FIRST(" + std::to_string(left) + ") " + view->SelectList() + " FROM " +
                  mav::db::QuoteIdentifier(tables.Get(count - 1 - i)->Name) + "  WHERE \"DateTime\" < :EndDate " +
                  parts.Selection + parts.Filter + " ORDER BY " + parts.OrderDesc + " ";
          } else {
            std::string first;
            // The same countdown, but from the oldest table forward, because the earliest rows of
            // the span are wanted.
            if (firstCount) {
              const int left = View->FirstCount - view->getRowCount();
              if (left < 1) break;
              first = "FIRST(" + std::to_string(left) + ") ";
            }
            sql = "SELECT " + first + view->SelectList() + " FROM " + mav::db::QuoteIdentifier(tables.Get(i)->Name) +
                  "  WHERE \"DateTime\" BETWEEN :BeginDate AND :EndDate " + parts.Selection + parts.Filter +
                  " ORDER BY " + parts.Order;
          }
          query->Prepare(sql);
          // The last-count statement has no :BeginDate, so binding it there would name a parameter
          // that does not exist.
          if (!lastCount) query->ParamByName("BeginDate").SetDateTime(from);
          query->ParamByName("EndDate").SetDateTime(to);
          if (parts.ObjectFilter) query->ParamByName("ObjectFilter").SetString(parts.ObjectPattern);
          query->Execute();
          view->ReadDataFromQuery(*query, Mark);
          query->Close();
        }
      }
      const bool counted = firstCount && view->getRowCount() >= View->FirstCount;
      if (Storage->IsReadBufferData && !counted) view->ReadBufferData(RecorderMode, from, to);
      // Comes after the cache read because neither source of rows shows them as it places them;
      // the windows receive the list once, in its final order.
      view->addDataInDataSource();
      if (transaction) transaction->Commit();
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  EndSources(sources);
  // Kept and logged; the shared transaction is not rolled back for a failure of a read.
  if (!error.empty()) Storage->RecordError(error);
}

void TmavArcNoPeriodicArc::UpdateData(TmavArcViewRead* View, int64_t& Mark, bool& Changed) {
  Changed = false;
  auto* view = dynamic_cast<TmavArcNoPeriodicViewRead*>(View);
  if (!view || !Storage) return;
  // A filtered reader is read in full every time.
  if (!View->getSQLFilter().empty()) {
    // A zero mark sends the call into the full read just below.
    Mark = 0;
    View->Clear();
  }
  if (Mark == 0) {
    Changed = true;
    View->ReadData();
    return;
  }
  const bool lastCount = View->getTypeRead() == vtrLastCount;
  std::unique_ptr<TmavArcNoPeriodicListReadById> byId;
  if (TypeArc == taLogBookOG) {
    byId = std::make_unique<TmavArcNoPeriodicListReadById>();
    // Filled unsorted and sorted once, instead of finding a place for each row. Sorting is
    // switched back on because the lookups by identifier need the order and rows merged later are
    // added to this list too.
    byId->SetSorted(false);
    for (int i = 0; i < view->getRowCount(); ++i) byId->Add(view->getRow(i));
    byId->Sort();
    byId->SetSorted(true);
  }
  std::vector<mav::DVclDataSource*> sources;
  {
    std::optional<TmavArcReadTransaction> transaction;
    std::optional<TmavArcHoldTablesReload> hold;
    try {
      TDateTime from = 0, to = 0;
      GetReadSpan(*View, true, from, to);
      // The sources are not cleared here: held rows stay shown, and just the changes are applied
      // to them.
      sources = BeginSources(*View, DateTimeFormat, false);
      transaction.emplace(Storage, View);
      mavListTemplate2::TmavListTemplate2<TmavArcTable> tables(false, {}, false);
      FillStringListTables(tables, *getListTables(), from, to);
      hold.emplace(Storage);
      if (tables.getCount() > 0) {
        const ReadParts parts = MakeParts(TypeArc, *View);
        std::unique_ptr<mav::db::Query> query = Storage->GetNewQuery(transaction->get());
        const int count = tables.getCount();
        const int limit = View->getLastCount();
        for (int i = 0; i < count; ++i) {
          std::string sql;
          if (lastCount) {
            // The newest table is asked even when the list is already full, since new rows push
            // out old ones. With a limit of 100 and 100 rows held, the first table is read and the
            // loop stops at the second.
            if (i > 0 && limit - view->getRowCount() < 1) break;
            sql = "SELECT FIRST(" + std::to_string(std::max(limit, 0)) + ") * FROM " +
                  mav::db::QuoteIdentifier(tables.Get(count - 1 - i)->Name) + "  WHERE \"IdEdit\" > :IdEdit " +
                  parts.Selection + parts.Filter + " ORDER BY " + parts.OrderDesc;
          } else {
            sql = "SELECT * FROM " + mav::db::QuoteIdentifier(tables.Get(i)->Name) +
                  "  WHERE \"IdEdit\" > :IdEdit AND (\"DateTime\" BETWEEN :BeginDate AND :EndDate) " + parts.Selection +
                  parts.Filter + " ORDER BY " + parts.Order;
          }
          query->Prepare(sql);
          query->ParamByName("IdEdit").SetInt(Mark);
          if (!lastCount) {
            query->ParamByName("BeginDate").SetDateTime(from);
            query->ParamByName("EndDate").SetDateTime(to);
          }
          if (parts.ObjectFilter) query->ParamByName("ObjectFilter").SetString(parts.ObjectPattern);
          query->Execute();
          // Rows of unknown parameters raise the mark as well, so Changed tells that newer records
          // were seen, not that a row was added.
          const int64_t before = Mark;
          view->UpdateDataFromQuery(*query, byId.get(), Mark);
          query->Close();
          if (Mark != before) Changed = true;
          // Cuts the list back from its oldest end: 103 rows with a limit of 100 lose three. The
          // floor of 0 matters for a negative limit, which an empty list would still exceed, so
          // the loop would never end.
          if (lastCount)
            while (view->getRowCount() > std::max(limit, 0)) view->DeleteFirstRow();
        }
      }
      transaction->Commit();
    } catch (const std::exception&) {
      // An update that fails says nothing; the next one tries again.
    }
  }
  EndSources(sources);
}

}  // namespace mavArc
