/*
 * Keeps the storage's list of non-periodic archives in step with its database book. A reload
 * replaces the whole list from a stored procedure, while adding an archive writes it to the
 * database first, then updates the list, then the journal. Lookups by identifier and by type share
 * one list and one current sort order, so each sets the order it needs before searching with a
 * temporary key archive.
 */
#include "archive/no_periodic_arc_book.h"

#include "catalogue/type_arc_book.h"
#include "db/query.h"
#include "platform/exceptions.h"
#include "storage/ib_storage.h"
#include "storage/sync_journal_writer.h"

namespace mavArc {
namespace {

int CompareInts(int a, int b) { return a < b ? -1 : a > b ? 1 : 0; }

}  // namespace

TmavArcListNoPeriodicArc::TmavArcListNoPeriodicArc(TmavArcIBStorage* storage)
    : TmavArcListArcBook(storage, "mavMODIFIED_NoPeriodicArcBook", CompareItemsIds) {}

int TmavArcListNoPeriodicArc::CompareItemsIds(TmavArcNoPeriodicArc* Item1, TmavArcNoPeriodicArc* Item2) {
  return CompareInts(Item1->Id, Item2->Id);
}

// Archives of one type compare equal, so with several of them a search by type does not say which
// one it finds.
int TmavArcListNoPeriodicArc::CompareItemsTypesArc(TmavArcNoPeriodicArc* Item1, TmavArcNoPeriodicArc* Item2) {
  return CompareInts(Item1->TypeArc, Item2->TypeArc);
}

// The kind and the comparison change together and the list is sorted at once, because a search
// relies on the order. Asking for the current kind costs nothing; kind 2 or above is recorded as
// an error and leaves the order as it was.
void TmavArcListNoPeriodicArc::set_TypeSort(TmavArcTypeSort Kind) {
  if (Kind == TypeSort) return;
  if (Kind > 1) {
    Storage->RecordError("Неизвестный тип сортировки");
    return;
  }
  TypeSort = Kind;
  setCompareItems(Kind == 0 ? TCompareItems(CompareItemsIds) : TCompareItems(CompareItemsTypesArc));
  Sort();
}

void TmavArcListNoPeriodicArc::Reload() {
  // A nested call returns here instead of clearing the list while it is being filled.
  if (IsReloading) return;
  IsReloading = true;
  SetSorted(false);
  // Archives stop writing as they go.
  Clear();
  std::string error;
  // Without a connection the list simply ends empty, with no error, and Modified keeps its value.
  if (Storage->getConnected()) {
    try {
      Storage->StartTransaction(trpRead);
      mav::db::Query* query = Storage->getQuery();
      query->Prepare("SELECT * FROM \"mavNoPeriodicArcBook_S\"");
      query->Execute();
      while (query->Fetch()) {
        Add(new TmavArcNoPeriodicArc(
            Storage, query->FieldByName("Id_Out").AsInt(), query->FieldByName("Name_Out").AsString(),
            TypeArcOfNumberChecked(query->FieldByName("IdTypeArc_Out").AsInt()),
            query->FieldByName("PeriodStorage_Out").AsInt(), query->FieldByName("DeleteRecord_Out").AsInt() != 0,
            query->FieldByName("NumberMissingDay_Out").AsInt(), query->FieldByName("DateTimeFormat_Out").AsString(),
            query->FieldByName("Reserve_Out").AsInt() != 0, query->FieldByName("AsyncWrite_Out").AsInt() != 0,
            static_cast<TmavArcEnumTypePeriodRsrv>(query->FieldByName("IdTypePeriodRsrv_Out").AsInt())));
      }
      query->Close();
      Storage->Commit();
      // Reached only after the commit, so a failed load leaves the flag as it was.
      Modified = false;
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  SetSorted(true);
  IsReloading = false;
  NeedsLoad = false;
  if (!error.empty()) {
    // Drops the rows added before the failure, so callers get an empty list rather than part of
    // the book.
    Clear();
    Storage->SetError(error);
  }
}

TmavArcNoPeriodicArc* TmavArcListNoPeriodicArc::AddToStorage(const std::string& Name, TmavArcEnumTypeArc TypeArc,
                                                             int PeriodStorage, bool DeleteRecord,
                                                             int NumberMissingDay, const std::string& DateTimeFormat,
                                                             bool Reserve, bool AsyncWrite,
                                                             TmavArcEnumTypePeriodRsrv IdTypePeriodRsrv,
                                                             bool FromJournal) {
  // Inside a transaction that is already open, this call neither commits nor rolls back; that
  // stays with whoever opened it.
  const bool wasActive = Storage->getInTransaction();
  bool written = false;
  TmavArcNoPeriodicArc* result = nullptr;
  std::string name = Name;
  std::string format = DateTimeFormat;
  // Only a negative count takes the default: -1 becomes 5, but 0 stays 0. The adjusted values go
  // to the database, the list and the journal alike.
  int missing = NumberMissingDay < 0 ? 5 : NumberMissingDay;
  try {
    if (IsBlankName(name)) name = Storage->getListTypeArc()->GetNameTypeArc(TypeArc);
    if (format.empty()) format = TmavArcBase::GetDefaultDateTimeFormat(TypeArc, tpNone);
    if (!wasActive) Storage->StartTransactionNoReport(trpWriteWait);
    mav::db::Query* query = Storage->getQuery();
    query->Prepare("EXECUTE PROCEDURE \"mavNoPeriodicArcBook_IU\" (?, ?, ?, ?, ?, ?, ?, ?, ?)", false);
    query->Params(0).SetString(name);
    query->Params(1).SetInt(TypeArc);
    query->Params(2).SetInt(PeriodStorage);
    query->Params(3).SetInt(DeleteRecord ? 1 : 0);
    query->Params(4).SetInt(missing);
    query->Params(5).SetString(format);
    query->Params(6).SetInt(Reserve ? 1 : 0);
    query->Params(7).SetInt(AsyncWrite ? 1 : 0);
    query->Params(8).SetInt(IdTypePeriodRsrv);
    query->Execute();
    const int id = query->FieldByName("Id_Out").AsInt();
    query->Close();
    if (!wasActive) Storage->CommitNoReport();
    // From here on a failure no longer rolls back: the call returns null, yet the record is still
    // journalled.
    written = true;
    result = KeepWritten(GetArcOverId(id), name, DeleteRecord, [&] {
      return new TmavArcNoPeriodicArc(Storage, id, name, TypeArc, PeriodStorage, DeleteRecord, missing, format, Reserve,
                                      AsyncWrite, IdTypePeriodRsrv);
    });
    Storage->DoBookWritten(bkNoPeriodicArc);
  } catch (const std::exception& e) {
    if (!wasActive && !written) {
      try {
        Storage->Rollback();
      } catch (const std::exception&) {
        // Rollback has logged its own failure; the error follows.
      }
    }
    Storage->RecordError(e.what());
    result = nullptr;
  }
  // Only what the storage took goes to the journal.
  if (written && !FromJournal && Storage->syncIsBuild()) {
    // A journal failure is only recorded; the archive is still returned. Records that came from
    // the journal are not written to it again.
    try {
      Storage->swapData()->writeAppendNoPeriodicArc(name, TypeArc, PeriodStorage, DeleteRecord, missing, format, Reserve,
                                                    AsyncWrite, IdTypePeriodRsrv);
    } catch (const std::exception& e) {
      Storage->RecordError(e.what());
    }
  }
  return result;
}

// Only reads Arc's fields; use the returned pointer, which need not be Arc.
TmavArcNoPeriodicArc* TmavArcListNoPeriodicArc::AddToStorage(TmavArcNoPeriodicArc* Arc) {
  if (!Arc) return nullptr;
  return AddToStorage(Arc->Name, Arc->TypeArc, Arc->PeriodStorage, Arc->DeleteRecord, Arc->NumberMissingDay,
                      Arc->DateTimeFormat, Arc->Reserve, Arc->AsyncWrite, Arc->IdTypePeriodRsrv, false);
}

TmavArcNoPeriodicArc* TmavArcListNoPeriodicArc::GetArcOverId(int Id) {
  int index = 0;
  return GetArcOverId(Id, index);
}

TmavArcNoPeriodicArc* TmavArcListNoPeriodicArc::GetArcOverId(int Id, int& Index) {
  // May reorder the whole list, so an index obtained from a search by type does not hold
  // afterwards.
  set_TypeSort(0);
  // Only the identifier matters to this comparison; the other arguments are fillers.
  TmavArcNoPeriodicArc key(nullptr, Id, "", taNone, 0, false, 0, "", false, false, tprDay);
  return Find(&key, Index) ? Get(Index) : nullptr;
}

TmavArcNoPeriodicArc* TmavArcListNoPeriodicArc::GetArcOverType(TmavArcEnumTypeArc TypeArc) {
  int index = 0;
  return GetArcOverType(TypeArc, index);
}

TmavArcNoPeriodicArc* TmavArcListNoPeriodicArc::GetArcOverType(TmavArcEnumTypeArc TypeArc, int& Index) {
  set_TypeSort(1);
  TmavArcNoPeriodicArc key(nullptr, 0, "", TypeArc, 0, false, 0, "", false, false, tprDay);
  return Find(&key, Index) ? Get(Index) : nullptr;
}

// The first archive whose period text matches settles it, always as tpNone with count 0. Without a
// match, or with an empty list, Type and Count stay untouched.
bool TmavArcListNoPeriodicArc::GetPeriodOverStrPeriod(const std::string& Text, TmavArcEnumTypePeriod& Type,
                                                      int& Count) {
  for (int i = 0; i < getCount(); ++i) {
    if (Get(i)->getStrPeriod() != Text) continue;
    Type = tpNone;
    Count = 0;
    return true;
  }
  return false;
}

}  // namespace mavArc
