#pragma once
// The readers of the periodic archives: one row per time holding one record per selected
// parameter with data. The archive hands each value in; the reader keeps its rows in ascending
// time and, unless told not to, makes sure of an empty row one period after each value, so that
// a gap in the data starts with an empty row. The data source of the table control only refers
// to the rows.
#include <cstdint>

#include "archive/periodic_data_row.h"
#include "archive/row_arena.h"
#include "archive/table_view_intf.h"
#include "storage/arc_common.h"
#include "storage/list_template2.h"
#include "storage/view_read.h"

namespace mavArc {

class TmavArcListViewRefParRead;

//! The number of selected parameters with a column in the rows of a periodic kind (1 or 2);
//! null for other kinds or without a list.
int32_t* mavArcPeriodicCountRefPar(TmavArcListViewRefParRead* Refs, TmavArcEnumTypeArc Type);

//! What the archive's reads ask of a periodic reader.
class TmavArcPeriodicViewRead : public TmavArcViewRead {
public:
  TmavArcPeriodicViewRead(TmavArcIBStorage* Storage, TmavArcViewGroupRead* ViewGroup, TmavArcEnumTypeArc TypeArc,
                          TmavArcEnumTypePeriod TypePeriod, int32_t Period, int32_t MinIntervalUpdate,
                          bool IsAutoUpdate);

  //! Puts a packed record (of the kind's size) into the row of its time at a column index,
  //! making the row when needed, and an empty row one period later unless IsHideNoDataRow.
  virtual void AddData(mav::TDateTime DateTime, int Index, const uint8_t* Record) = 0;
  //! Removes the empty row after the last value, when one was added.
  virtual void DeleteLastRecord() = 0;
  //! Room for this many more rows: a read that knows how many can come sets it once.
  virtual void ReserveRows(int Rows) = 0;
  //! Rows held and their times.
  virtual int getRowCount() const = 0;
  virtual mav::TDateTime getRowDateTime(int Index) const = 0;

  // Settings: a change is stored and read anew.
  void setTypePeriod(TmavArcEnumTypePeriod Value);
  TmavArcEnumTypePeriod getTypePeriod() const { return TypePeriod; }
  void setPeriod(int32_t Value);
  int32_t getPeriod() const { return Period; }
  void setIsHideNoDataRow(bool Value);
  bool getIsHideNoDataRow() const { return IsHideNoDataRow; }
  //! A coarser spacing of the rows (both 0: none).
  void setCustomPeriod(TmavArcEnumTypePeriod Type, int32_t Value);
  TmavArcEnumTypePeriod getCustomTypePeriod() const { return CustomTypePeriod; }
  int32_t getCustomPeriod() const { return CustomPeriod; }

  //! Seconds of the custom period when it applies (above 0, at most a day and longer than the
  //! own period), else 1.
  int64_t ExtractCustomPeriod() const;
  //! The row spacing becomes the custom period's when it applies, else the own period's.
  void RefreshPeriodDateTime();
  //! The row spacing in days.
  mav::TDateTime getPeriodDateTime() const { return PeriodDateTime; }

  //! The data source of a table control; null without the control or its source, or when it
  //! owns its records.
  static mav::DVclDataSource* DataSourceOf(mav::iTableView* View);

protected:
  TmavArcEnumTypePeriod TypePeriod;
  int32_t Period;
  TmavArcEnumTypePeriod CustomTypePeriod = tpNone;
  int32_t CustomPeriod = 0;
  mav::TDateTime PeriodDateTime = 0;
  bool IsHideNoDataRow = false;
  //! An empty row was added after a value and may have to go.
  bool IsTail = false;
};

//! The row list and the reading common to the kinds.
template <class R>
class TmavArcPeriodicViewReadTemplate : public mavListTemplate2::TmavListTemplate2<TmavArcPeriodicDataRow<R>>,
                                        public TmavArcPeriodicViewRead {
public:
  using Row = TmavArcPeriodicDataRow<R>;
  using List = mavListTemplate2::TmavListTemplate2<Row>;

  TmavArcPeriodicViewReadTemplate(TmavArcIBStorage* Storage, TmavArcViewGroupRead* ViewGroup,
                                  TmavArcEnumTypeArc TypeArc, TmavArcEnumTypePeriod TypePeriod, int32_t Period,
                                  int32_t MinIntervalUpdate, bool IsAutoUpdate);
  //! The control lets go of the rows before the rows go.
  ~TmavArcPeriodicViewReadTemplate() override;

  //! The storage's periodic archive of this kind and period; null without a connected storage.
  TmavArcBase* getArc() override;
  //! Empties the data source, then frees the rows.
  void Clear() override;
  void AddData(mav::TDateTime DateTime, int Index, const uint8_t* Record) override;
  void DeleteLastRecord() override;
  void ReserveRows(int Rows) override;
  int getRowCount() const override { return List::getCount(); }
  mav::TDateTime getRowDateTime(int Index) const override { return List::Get(Index)->DateTime; }
  Row* getRow(int Index) const { return List::Get(Index); }
  //! Bisection by time: the row of that time (within a millisecond) or null; Position receives
  //! where it is or would go.
  Row* GetRowOverDateTime(mav::TDateTime DateTime, int& Position) const;
  //! Compares the rows' times (closer than a millisecond: equal).
  static int CompareItemsDateTimes(Row* Item1, Row* Item2);

protected:
  //! A row made in the reader's memory is destroyed in place; its memory goes with the read.
  void Notify(Row* Item, mavListTemplate2::TListNotification Action) override;

private:
  // The row of a time, made (and shown) when there is none.
  Row* RowAt(mav::TDateTime DateTime, int Count, bool& Made);
  // A row with its records in one piece of the reader's memory.
  Row* MakeRow(mav::TDateTime DateTime, int Count);
  static size_t RowSize(int Count) { return sizeof(Row) + Row::RecordsSize(Count); }

  TmavArcRowArena Rows;
  // The row of the latest value: where the next value of the parameter is looked for first.
  int Cursor = 0;
};

//! Periodic analog values (archive type 1).
class TmavArcPeriodicAnalogViewRead : public TmavArcPeriodicViewReadTemplate<TmavArcPeriodicAnalogDataRecord> {
public:
  TmavArcPeriodicAnalogViewRead(TmavArcIBStorage* Storage, TmavArcViewGroupRead* ViewGroup,
                                TmavArcEnumTypePeriod TypePeriod, int32_t Period, int32_t MinIntervalUpdate,
                                bool IsAutoUpdate);
};

//! Periodic counter values (archive type 2).
class TmavArcPeriodicCounterViewRead : public TmavArcPeriodicViewReadTemplate<TmavArcPeriodicCounterDataRecord> {
public:
  TmavArcPeriodicCounterViewRead(TmavArcIBStorage* Storage, TmavArcViewGroupRead* ViewGroup,
                                 TmavArcEnumTypePeriod TypePeriod, int32_t Period, int32_t MinIntervalUpdate,
                                 bool IsAutoUpdate);
};

extern template class TmavArcPeriodicViewReadTemplate<TmavArcPeriodicAnalogDataRecord>;
extern template class TmavArcPeriodicViewReadTemplate<TmavArcPeriodicCounterDataRecord>;

}  // namespace mavArc
