/*
 * Builds a time-ordered list of rows from single values and keeps a table's data source in step
 * with it. AddData gets the row of a value's time from RowAt, copies the packed record in and,
 * unless rows without data are hidden, asks RowAt for the row one period later too. RowAt takes
 * new rows from the arena Rows, so Notify destroys them in place instead of leaving them to the
 * list. The setters store a changed setting and request a read.
 */
#include "archive/periodic_view_read.h"

#include <algorithm>

#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/view_groups.h"
#include "storage/ib_storage.h"

namespace mavArc {

// The pointer leads into Refs itself: it lasts no longer than Refs, and a write through it changes
// that count.
int32_t* mavArcPeriodicCountRefPar(TmavArcListViewRefParRead* Refs, TmavArcEnumTypeArc Type) {
  if (!Refs) return nullptr;
  if (Type == taPeriodicAnalog) return &Refs->CountRefPar;
  if (Type == taPeriodicCounter) return &Refs->CountRefParAll;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// TmavArcPeriodicViewRead

TmavArcPeriodicViewRead::TmavArcPeriodicViewRead(TmavArcIBStorage* Storage, TmavArcViewGroupRead* ViewGroup,
                                                 TmavArcEnumTypeArc TypeArc, TmavArcEnumTypePeriod TypePeriod,
                                                 int32_t Period, int32_t MinIntervalUpdate, bool IsAutoUpdate)
    : TmavArcViewRead(Storage, ViewGroup, TypeArc, MinIntervalUpdate, IsAutoUpdate),
      TypePeriod(TypePeriod),
      Period(Period),
      PeriodDateTime(mavArcGetPeriodInDateTime(TypePeriod, Period)) {}

mav::DVclDataSource* TmavArcPeriodicViewRead::DataSourceOf(mav::iTableView* View) {
  mav::DVclDataSource* source = View ? View->getDataSource() : nullptr;
  // A source that owned the rows would free them a second time.
  return source && !source->getOwnsRecords() ? source : nullptr;
}

// The spacing is refreshed before the read is requested. A custom period that applied so far may
// stop applying here, since it has to be longer than the own one.
void TmavArcPeriodicViewRead::setTypePeriod(TmavArcEnumTypePeriod Value) {
  if (Value == TypePeriod) return;
  TypePeriod = Value;
  RefreshPeriodDateTime();
  RequestRead();
}

void TmavArcPeriodicViewRead::setPeriod(int32_t Value) {
  if (Value == Period) return;
  Period = Value;
  RefreshPeriodDateTime();
  RequestRead();
}

void TmavArcPeriodicViewRead::setIsHideNoDataRow(bool Value) {
  if (Value == IsHideNoDataRow) return;
  IsHideNoDataRow = Value;
  RequestRead();
}

void TmavArcPeriodicViewRead::setCustomPeriod(TmavArcEnumTypePeriod Type, int32_t Value) {
  if (Type == CustomTypePeriod && Value == CustomPeriod) return;
  CustomTypePeriod = Type;
  CustomPeriod = Value;
  RefreshPeriodDateTime();
  RequestRead();
}

// A result of 1 means that the custom period does not apply. With an own period of 1800 s, a
// custom 3600 s gives 3600, while 1800 s (not longer) and 172800 s (over a day) give 1.
int64_t TmavArcPeriodicViewRead::ExtractCustomPeriod() const {
  if (CustomTypePeriod == tpNone || CustomPeriod == 0) return 1;
  const int64_t custom = mavArcGetPeriodInSec(CustomTypePeriod, CustomPeriod);
  if (custom > 0 && custom <= 86400 && custom > mavArcGetPeriodInSec(TypePeriod, Period)) return custom;
  return 1;
}

void TmavArcPeriodicViewRead::RefreshPeriodDateTime() {
  PeriodDateTime = ExtractCustomPeriod() != 1 ? mavArcGetPeriodInDateTime(CustomTypePeriod, CustomPeriod)
                                              : mavArcGetPeriodInDateTime(TypePeriod, Period);
}

// ---------------------------------------------------------------------------------------------
// TmavArcPeriodicViewReadTemplate

template <class R>
TmavArcPeriodicViewReadTemplate<R>::TmavArcPeriodicViewReadTemplate(TmavArcIBStorage* Storage,
                                                                    TmavArcViewGroupRead* ViewGroup,
                                                                    TmavArcEnumTypeArc TypeArc,
                                                                    TmavArcEnumTypePeriod TypePeriod, int32_t Period,
                                                                    int32_t MinIntervalUpdate, bool IsAutoUpdate)
    : List(true, &TmavArcPeriodicViewReadTemplate::CompareItemsDateTimes, false),
      TmavArcPeriodicViewRead(Storage, ViewGroup, TypeArc, TypePeriod, Period, MinIntervalUpdate, IsAutoUpdate) {}

// The list has to be emptied in this body: after it Rows is destroyed and Notify no longer
// dispatches to this class.
template <class R>
TmavArcPeriodicViewReadTemplate<R>::~TmavArcPeriodicViewReadTemplate() {
  try {
    if (mav::DVclDataSource* source = DataSourceOf(TableView)) source->clear();
  } catch (...) {
    // Only what a window shows; the rows go below all the same.
  }
  // The rows go while their memory is still here.
  List::Clear();
}

template <class R>
void TmavArcPeriodicViewReadTemplate<R>::Notify(Row* Item, mavListTemplate2::TListNotification Action) {
  if (Action == mavListTemplate2::lnDeleted && Item && Rows.Holds(Item)) {
    // The count is read while the row still lives, as Release is given the size the row was
    // allocated with.
    const int count = Item->getCount();
    Item->~Row();
    Rows.Release(Item, RowSize(count));
    return;
  }
  List::Notify(Item, Action);
}

template <class R>
typename TmavArcPeriodicViewReadTemplate<R>::Row* TmavArcPeriodicViewReadTemplate<R>::MakeRow(mav::TDateTime DateTime,
                                                                                              int Count) {
  // The records follow the row object directly, which their packing allows: three analog records
  // add 33 bytes.
  auto* memory = static_cast<std::byte*>(Rows.Allocate(RowSize(Count)));
  return new (memory) Row(DateTime, Count, memory + sizeof(Row));
}

template <class R>
TmavArcBase* TmavArcPeriodicViewReadTemplate<R>::getArc() {
  TmavArcIBStorage* storage = getStorage();
  if (!storage || !storage->getConnected()) return nullptr;
  return storage->getListPeriodicArc()->GetArcOverTypeAndPeriod(getEnumTypeArc(), TypePeriod, Period);
}

template <class R>
void TmavArcPeriodicViewReadTemplate<R>::Clear() {
  // The source still refers to the rows, and the rows lie in the arena, hence this order. Cursor
  // may stay as it is: RowAt checks it against the row count.
  if (mav::DVclDataSource* source = DataSourceOf(TableView)) source->clear();
  List::Clear();
  Rows.Reset();
  IsTail = false;
}

template <class R>
int TmavArcPeriodicViewReadTemplate<R>::CompareItemsDateTimes(Row* Item1, Row* Item2) {
  return mav::CompareDateTime(Item1->DateTime, Item2->DateTime);
}

template <class R>
typename TmavArcPeriodicViewReadTemplate<R>::Row* TmavArcPeriodicViewReadTemplate<R>::GetRowOverDateTime(
    mav::TDateTime DateTime, int& Position) const {
  // Finds the first row not earlier than DateTime. With rows at 10:00, 11:00 and 12:00, a search
  // for 11:30 starts at low 0, high 3; middle 1 gives low 2, middle 2 gives high 2, so Position is
  // 2 and the result null.
  int low = 0, high = List::getCount();
  while (low < high) {
    const int middle = (low + high) / 2;
    if (mav::CompareDateTime(List::Get(middle)->DateTime, DateTime) < 0)
      low = middle + 1;
    else
      high = middle;
  }
  Position = low;
  if (low < List::getCount() && mav::CompareDateTime(List::Get(low)->DateTime, DateTime) == 0) return List::Get(low);
  return nullptr;
}

template <class R>
typename TmavArcPeriodicViewReadTemplate<R>::Row* TmavArcPeriodicViewReadTemplate<R>::RowAt(mav::TDateTime DateTime,
                                                                                            int Count, bool& Made) {
  int position = -1;
  Made = false;
  // A parameter's values come in rising time: its next row is mostly the one after the row of
  // the value before. Where the rows before are earlier, a place is what the bisection finds.
  const int rows = List::getCount();
  // Tries the cursor's place and the next one before bisecting. After an hourly value at 10:00 the
  // cursor is on the empty 11:00 row, so a value at 11:00 is found at once. A cursor left beyond
  // the end of the list fails both tries.
  for (int at = Cursor; at <= Cursor + 1 && position < 0; ++at) {
    if (at < 0 || at > rows) continue;
    // The row before must be strictly earlier, or an insertion here would break the ascending
    // order that the bisection relies on.
    if (at > 0 && mav::CompareDateTime(List::Get(at - 1)->DateTime, DateTime) >= 0) continue;
    const int here = at < rows ? mav::CompareDateTime(List::Get(at)->DateTime, DateTime) : 1;
    if (here == 0) {
      Cursor = at;
      return List::Get(at);
    }
    if (here > 0) position = at;
  }
  if (position < 0) {
    if (Row* row = GetRowOverDateTime(DateTime, position)) {
      Cursor = position;
      return row;
    }
  }
  Cursor = position;
  Row* row = MakeRow(DateTime, Count);
  List::Insert(position, row);
  Made = true;
  if (mav::DVclDataSource* source = DataSourceOf(TableView)) source->addRecord(row, 0);
  return row;
}

template <class R>
void TmavArcPeriodicViewReadTemplate<R>::AddData(mav::TDateTime DateTime, int Index, const uint8_t* Record) {
  if (Index < 0 || !Record) return;
  // Without a group or its list the count stays 0: a new row then has no records, and the index
  // check below skips the copy.
  int count = 0;
  if (TmavArcViewGroupRead* group = getViewGroup())
    if (int32_t* n = mavArcPeriodicCountRefPar(group->getListRefParRead(), getEnumTypeArc())) count = *n;
  bool made = false;
  Row* row = RowAt(DateTime, count, made);
  // A row made while fewer parameters had columns has no record for this one.
  if (Index < row->getCount()) std::memcpy(static_cast<void*>(row->getItems(Index)), Record, sizeof(R));
  if (IsHideNoDataRow) return;
  const mav::TDateTime next = GetIntPeriodDateTime(DateTime, PeriodDateTime, TypePeriod);
  // A step that brings no later time would lead back to the value's own row or to one before it.
  if (mav::CompareDateTime(next, DateTime) <= 0) return;
  // RowAt resets made, so IsTail is set here only for a row added now. The call also leaves Cursor
  // on the next period's row, where the parameter's next value is likely to belong.
  RowAt(next, count, made);
  if (made) IsTail = true;
}

template <class R>
void TmavArcPeriodicViewReadTemplate<R>::ReserveRows(int Rows) {
  // Summed in 64 bits: 2,000,000,000 rows and 500,000,000 more would overflow an int, and such a
  // total is not reserved. A negative number counts as 0.
  const int64_t wanted = static_cast<int64_t>(List::getCount()) + std::max(Rows, 0);
  if (wanted > List::getCapacity() && wanted <= std::numeric_limits<int>::max())
    List::SetCapacity(static_cast<int>(wanted));
}

template <class R>
void TmavArcPeriodicViewReadTemplate<R>::DeleteLastRecord() {
  // IsTail tells that a row was added, not that it is still empty: a later value may have filled
  // it, so its records are checked below. Hourly values at 10:00 and 11:00 leave rows up to 12:00,
  // and the 12:00 row goes.
  if (!IsTail) return;
  IsTail = false;
  if (List::getCount() == 0) return;
  const int last = List::getCount() - 1;
  Row* row = List::Get(last);
  // Only an empty row goes.
  for (int i = 0; i < row->getCount(); ++i)
    if (row->getItems(i)->IsPresent()) return;
  // The source lets go of the row before the list deletes it.
  if (mav::iDataSource* source = row->dataSource()) source->removeRecord(row);
  List::Delete(last);
}

template class TmavArcPeriodicViewReadTemplate<TmavArcPeriodicAnalogDataRecord>;
template class TmavArcPeriodicViewReadTemplate<TmavArcPeriodicCounterDataRecord>;

// The type passed on must fit the record kind, as it picks the record count in AddData and the
// archive in getArc.
TmavArcPeriodicAnalogViewRead::TmavArcPeriodicAnalogViewRead(TmavArcIBStorage* Storage,
                                                             TmavArcViewGroupRead* ViewGroup,
                                                             TmavArcEnumTypePeriod TypePeriod, int32_t Period,
                                                             int32_t MinIntervalUpdate, bool IsAutoUpdate)
    : TmavArcPeriodicViewReadTemplate(Storage, ViewGroup, taPeriodicAnalog, TypePeriod, Period, MinIntervalUpdate,
                                      IsAutoUpdate) {}

TmavArcPeriodicCounterViewRead::TmavArcPeriodicCounterViewRead(TmavArcIBStorage* Storage,
                                                               TmavArcViewGroupRead* ViewGroup,
                                                               TmavArcEnumTypePeriod TypePeriod, int32_t Period,
                                                               int32_t MinIntervalUpdate, bool IsAutoUpdate)
    : TmavArcPeriodicViewReadTemplate(Storage, ViewGroup, taPeriodicCounter, TypePeriod, Period, MinIntervalUpdate,
                                      IsAutoUpdate) {}

}  // namespace mavArc
