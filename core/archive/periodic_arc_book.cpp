/*
 * Keeps an in-memory list of a storage's periodic archives, ordered by Id, in step with the
 * database. Reload refills the list from a select inside a read transaction. AddToStorage
 * completes the caller's values, writes them through a stored procedure, updates the list from the
 * written row and then adds a journal entry. The lookup by Id is a binary search and so depends on
 * the order that Reload restores, while the lookups by period scan the list from the start.
 * Writing joins a transaction that is already active and leaves its end to the caller.
 */
#include "archive/periodic_arc_book.h"

#include "catalogue/type_arc_book.h"
#include "storage/ib_storage.h"
#include "storage/sync_journal_writer.h"

namespace mavArc {
namespace {

// Meant for catch blocks: an exception from the rollback must not replace the error being handled.
void RollbackQuietly(TmavArcIBStorage* storage) {
  try {
    storage->Rollback();
  } catch (const std::exception&) {
    // Reported by the storage; the caller reports its own failure.
  }
}

}  // namespace

TmavArcListPeriodicArc::TmavArcListPeriodicArc(TmavArcIBStorage* Storage)
    : TmavArcListArcBook(Storage, "mavMODIFIED_PeriodicArcBook", CompareItemsIds) {}

TmavArcListPeriodicArc::~TmavArcListPeriodicArc() { Clear(); }

// Ascending by Id, the order GetArcOverId searches in. The ids are compared and not subtracted, so
// two far apart cannot overflow.
int TmavArcListPeriodicArc::CompareItemsIds(TmavArcPeriodicArc* Item1, TmavArcPeriodicArc* Item2) {
  return Item1->Id < Item2->Id ? -1 : (Item1->Id > Item2->Id ? 1 : 0);
}

void TmavArcListPeriodicArc::Reload() {
  // A call that arrives while a load is running returns at once, so the list is not cleared under
  // the loop that fills it.
  if (IsReloading) return;
  IsReloading = true;
  // Sorting stays off while rows are added and is switched on again below, after a failure too,
  // because GetArcOverId needs the order. Clear comes before the connection test, so a storage
  // that is not connected ends with an empty book.
  SetSorted(false);
  Clear();
  std::string error;
  if (Storage->getConnected()) {
    bool started = false;
    try {
      Storage->StartTransactionNoReport(trpRead);
      started = true;
      mav::db::Query* query = Storage->getQuery();
      query->Prepare("SELECT * FROM \"mavPeriodicArcBook_S\"");
      query->Execute();
      while (query->Fetch()) {
        auto field = [&](const char* name) { return query->FieldByName(name); };
        Add(new TmavArcPeriodicArc(Storage, field("Id_Out").AsInt(), field("Name_Out").AsString(),
                                   TypeArcOfNumberChecked(field("IdTypeArc_Out").AsInt()),
                                   static_cast<TmavArcEnumTypePeriod>(field("IdTypePeriod_Out").AsInt()),
                                   field("Period_Out").AsInt(), field("SizeDataField_Out").AsInt(),
                                   static_cast<uint32_t>(field("IntervalFlushBuffers_Out").AsInt64()),
                                   field("PeriodStorage_Out").AsInt(), field("DeleteRecord_Out").AsInt() != 0,
                                   field("NumberMissingDay_Out").AsInt(), field("DateTimeFormat_Out").AsString(),
                                   field("Reserve_Out").AsInt() != 0, field("AsyncWrite_Out").AsInt() != 0,
                                   static_cast<TmavArcEnumTypePeriodRsrv>(field("IdTypePeriodRsrv_Out").AsInt())));
      }
      query->Close();
      started = false;
      Storage->CommitNoReport();
      Modified = false;
    } catch (const std::exception& e) {
      if (started) RollbackQuietly(Storage);
      error = e.what();
    }
  }
  // Reached after a failed read as well: the archives added before the error stay in the book, and
  // both flags are reset before the error goes to the storage.
  SetSorted(true);
  IsReloading = false;
  NeedsLoad = false;
  if (!error.empty()) Storage->SetError(error);
}

TmavArcPeriodicArc* TmavArcListPeriodicArc::AddToStorage(const std::string& Name, TmavArcEnumTypeArc TypeArc,
                                                         TmavArcEnumTypePeriod TypePeriod, int32_t Period,
                                                         int32_t SizeDataField, int32_t PeriodStorage,
                                                         bool DeleteRecord, int32_t NumberMissingDay,
                                                         const std::string& DateTimeFormat,
                                                         uint32_t IntervalFlushBuffers, bool Reserve, bool AsyncWrite,
                                                         TmavArcEnumTypePeriodRsrv TypePeriodRsrv, bool NoJournal) {
  // Taken before anything starts: it decides whether this call opens, commits and rolls back its
  // own transaction or leaves all three to the caller.
  const bool wasActive = Storage->getInTransaction();
  bool written = false;
  TmavArcPeriodicArc* result = nullptr;
  std::string name = Name, format = DateTimeFormat;
  try {
    // Type and period are normalised first, so the check, the defaults and the stored row all work
    // on the same pair.
    mavArcCheckConvertPeriodTomavArcPeriod(TypePeriod, Period);
    if (!CheckValidPeriodArc(TypePeriod, Period)) throw mav::Exception("Период архивации не поддерживается");
    TmavArcTypeArc* type = Storage->getListTypeArc()->GetTypeArcOverEnumTypeArc(TypeArc);
    if (!type) throw mav::Exception("Тип архива не найден");
    // Zero asks for a computed size. From tpDay on it is one record; below that it is a day of
    // records, capped at the database page. A 9-byte record every hour gives 9 * 86400 / 3600 =
    // 216 bytes, which is 24 records. The product is taken in 64 bits because 32 would overflow
    // from a record of 24856 bytes.
    if (SizeDataField == 0) {
      SizeDataField = type->GetSizeData();
      if (TypePeriod < tpDay) {
        SizeDataField = static_cast<int32_t>(int64_t{SizeDataField} * 86400 / mavArcGetPeriodInSec(TypePeriod, Period));
        const int page = Storage->GetIBDatabase()->PageSize();
        if (SizeDataField >= page) SizeDataField = page;
      }
    }
    if (format.empty()) format = TmavArcBase::GetDefaultDateTimeFormat(TypeArc, TypePeriod);
    // The "c" is the Latin letter.
    if (IsBlankName(name)) name = type->NameType + " c периодом " + mavArcGetStrPeriod(TypePeriod, Period);
    // Only a negative value asks for a default, which depends on the normalised period type. Zero
    // is kept as given.
    if (NumberMissingDay < 0) {
      switch (TypePeriod) {
        case tpMonth: NumberMissingDay = 155; break;
        case tpQuartal: NumberMissingDay = 465; break;
        case tpYear: NumberMissingDay = 1830; break;
        default: NumberMissingDay = 5; break;
      }
    }
    if (!wasActive) Storage->StartTransactionNoReport(trpWriteWait);
    mav::db::Query* query = Storage->getQuery();
    // The thirteen values are bound by position, so a change in the procedure's parameters has to
    // be followed in the order below.
    query->Prepare("EXECUTE PROCEDURE \"mavPeriodicArcBook_IU\"(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", false);
    query->Params(0).SetString(name);
    query->Params(1).SetInt(TypeArc);
    query->Params(2).SetInt(TypePeriod);
    query->Params(3).SetInt(Period);
    query->Params(4).SetInt(SizeDataField);
    query->Params(5).SetInt(PeriodStorage);
    query->Params(6).SetInt(DeleteRecord ? 1 : 0);
    query->Params(7).SetInt(NumberMissingDay);
    query->Params(8).SetString(format);
    query->Params(9).SetInt(IntervalFlushBuffers);
    query->Params(10).SetInt(Reserve ? 1 : 0);
    query->Params(11).SetInt(AsyncWrite ? 1 : 0);
    query->Params(12).SetInt(TypePeriodRsrv);
    query->Execute();
    const int32_t id = query->FieldByName("Id_Out").AsInt();
    query->Close();
    // Inside a caller's transaction the caller commits or rolls back.
    if (!wasActive) Storage->CommitNoReport();
    // From here on the write stands. A later failure in this block makes the result null, but it
    // neither rolls back nor holds back the journal entry below.
    written = true;
    // The item already held under this id, or null, is passed along with a way to build a new one.
    // The new item takes the completed name, format, size and day count, not the arguments as they
    // came in.
    result = KeepWritten(GetArcOverId(id), name, DeleteRecord, [&] {
      return new TmavArcPeriodicArc(Storage, id, name, TypeArc, TypePeriod, Period, SizeDataField, IntervalFlushBuffers,
                                    PeriodStorage, DeleteRecord, NumberMissingDay, format, Reserve, AsyncWrite,
                                    TypePeriodRsrv);
    });
    Storage->DoBookWritten(bkPeriodicArc);
  } catch (const std::exception& e) {
    if (!wasActive && !written) RollbackQuietly(Storage);
    Storage->RecordError(e.what());
    result = nullptr;
  }
  // The journal has its own handler because the database write is already done: a failure here is
  // recorded, and the archive is still returned.
  if (written && !NoJournal && Storage->syncIsBuild()) {
    try {
      Storage->swapData()->writeAppendPeriodicArc(name, TypeArc, TypePeriod, Period, SizeDataField, PeriodStorage,
                                                  DeleteRecord, NumberMissingDay, format, IntervalFlushBuffers,
                                                  Reserve, AsyncWrite, TypePeriodRsrv);
    } catch (const std::exception& e) {
      Storage->RecordError(e.what());
    }
  }
  return result;
}

// Ends in the long overload with journalling on, so a zero size, an empty format or a negative day
// count in the archive is completed there in the same way.
TmavArcPeriodicArc* TmavArcListPeriodicArc::AddToStorage(TmavArcPeriodicArc* Arc) {
  if (!Arc) return nullptr;
  // Copies: the archive may be an item of this book, which the write updates.
  const std::string name = Arc->Name, format = Arc->DateTimeFormat;
  return AddToStorage(name, Arc->TypeArc, Arc->TypePeriod, Arc->Period, Arc->SizeDataField, Arc->PeriodStorage,
                      Arc->DeleteRecord, Arc->NumberMissingDay, format, Arc->IntervalFlushBuffers, Arc->Reserve,
                      Arc->AsyncWrite, Arc->IdTypePeriodRsrv, false);
}

TmavArcPeriodicArc* TmavArcListPeriodicArc::GetArcOverId(int32_t Id) {
  int index = 0;
  return GetArcOverId(Id, index);
}

// Binary search over the ascending ids. On a miss, low has stopped at the first larger id: with
// ids 2, 5, 9 and a search for 6, the middle 5 moves low to 2, then 9 moves high to 1, and Index
// is 2. An empty book gives Index 0.
TmavArcPeriodicArc* TmavArcListPeriodicArc::GetArcOverId(int32_t Id, int& Index) {
  int low = 0, high = getCount() - 1;
  while (low <= high) {
    const int mid = (low + high) / 2;
    const int32_t id = Get(mid)->Id;
    if (id == Id) {
      Index = mid;
      return Get(mid);
    }
    if (id < Id) low = mid + 1;
    else high = mid - 1;
  }
  Index = low;
  return nullptr;
}

TmavArcPeriodicArc* TmavArcListPeriodicArc::GetArcOverTypeAndPeriod(TmavArcEnumTypeArc TypeArc,
                                                                    TmavArcEnumTypePeriod TypePeriod, int32_t Period) {
  int index = 0;
  return GetArcOverTypeAndPeriod(TypeArc, TypePeriod, Period, index);
}

// A scan, since the book is ordered by Id and not by period. The normalisation works on this
// method's own copies. A miss sets Index to -1, unlike the lookup by Id, which gives an insertion
// position.
TmavArcPeriodicArc* TmavArcListPeriodicArc::GetArcOverTypeAndPeriod(TmavArcEnumTypeArc TypeArc,
                                                                    TmavArcEnumTypePeriod TypePeriod, int32_t Period,
                                                                    int& Index) {
  mavArcCheckConvertPeriodTomavArcPeriod(TypePeriod, Period);
  for (int i = 0; i < getCount(); ++i) {
    TmavArcPeriodicArc* arc = Get(i);
    if (arc->TypeArc == TypeArc && arc->TypePeriod == TypePeriod && arc->Period == Period) {
      Index = i;
      return arc;
    }
  }
  Index = -1;
  return nullptr;
}

// The text must match exactly. When no archive matches, both output arguments keep what the caller
// put in them.
bool TmavArcListPeriodicArc::GetPeriodOverStrPeriod(const std::string& Text, TmavArcEnumTypePeriod& TypePeriod,
                                                    int& Period) {
  for (int i = 0; i < getCount(); ++i) {
    if (Get(i)->getStrPeriod() != Text) continue;
    TypePeriod = Get(i)->TypePeriod;
    Period = Get(i)->Period;
    return true;
  }
  return false;
}

}  // namespace mavArc
