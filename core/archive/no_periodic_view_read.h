#pragma once
// The readers of the non-periodic archives: events, analog and counter values by change, and the
// operative logbook. Each holds its rows in ascending time, turns the archive's query results into
// rows (full reads and incremental merges), adds what the memory cache holds beyond the database
// and hands its rows to the data sources of its table controls, which never own them.
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "archive/data_rows.h"
#include "archive/row_arena.h"
#include "archive/table_view_intf.h"
#include "storage/list_template2.h"
#include "storage/view_read.h"

namespace mav::db {
class Query;
}

namespace mavArc {

class TmavArcPar;

//! Where a reader puts a new row.
enum TmavArcRowPlace : uint8_t { rpRead, rpSorted, rpMerge };

//! Rows of a reader ordered by Id (not owned), for finding changed logbook records.
class TmavArcNoPeriodicListReadById : public mavListTemplate2::TmavListTemplate2<TmavArcNoPeriodicDataRow> {
public:
  TmavArcNoPeriodicListReadById();
  //! The row of an Id, or null.
  TmavArcNoPeriodicDataRow* GetRowOverId(int32_t Id);
  static int CompareItemsIds(TmavArcNoPeriodicDataRow* Item1, TmavArcNoPeriodicDataRow* Item2);
};

//! What the archive's reads ask of a non-periodic reader.
class TmavArcNoPeriodicViewRead : public TmavArcViewRead {
public:
  TmavArcNoPeriodicViewRead(TmavArcIBStorage* Storage, TmavArcViewGroupRead* ViewGroup, TmavArcEnumTypeArc TypeArc,
                            int32_t MinIntervalUpdate, bool IsAutoUpdate);

  //! Turns a full read's result into rows; Mark becomes the highest "IdEdit" seen.
  virtual void ReadDataFromQuery(mav::db::Query& Query, int64_t& Mark) = 0;
  //! Merges an incremental result into the rows held (logbook records are found in ById).
  virtual void UpdateDataFromQuery(mav::db::Query& Query, TmavArcNoPeriodicListReadById* ById, int64_t& Mark) = 0;
  //! Adds the memory cache's records of the selection that lie in the span and are newer than
  //! what the database gave (all of them in recorder mode).
  virtual void ReadBufferData(bool RecorderMode, mav::TDateTime Begin, mav::TDateTime End) = 0;
  //! Hands every row, in list order, to the data source that shows it.
  virtual void addDataInDataSource() = 0;
  //! Rows held.
  virtual int getRowCount() const = 0;
  virtual TmavArcNoPeriodicDataRow* getRow(int Index) const = 0;
  //! Removes the oldest row, from its data source first.
  virtual void DeleteFirstRow() = 0;

  //! The data source of a table control; null without the control or its source.
  static mav::DVclDataSource* DataSourceOf(mav::iTableView* View);

  //! The columns a full read selects: every one, or with values only those the rows' values need.
  virtual std::string SelectList() const { return "*"; }
  //! Reads only what the values need: no "IdEdit" (rows keep Id 0 and a later update reads in
  //! full) and no "DateTimeW". For readers whose rows are taken for their time, value and quality.
  void setIsReadValuesOnly(bool Value) { IsReadValuesOnly = Value; }
  bool getIsReadValuesOnly() const { return IsReadValuesOnly; }

protected:
  bool IsReadValuesOnly = false;
};

//! The row list and the reading common to the kinds.
template <class Row>
class TmavArcNoPeriodicViewReadTemplate : public mavListTemplate2::TmavListTemplate2<Row>,
                                          public TmavArcNoPeriodicViewRead {
public:
  using List = mavListTemplate2::TmavListTemplate2<Row>;

  TmavArcNoPeriodicViewReadTemplate(TmavArcIBStorage* Storage, TmavArcViewGroupRead* ViewGroup,
                                    TmavArcEnumTypeArc TypeArc, int32_t MinIntervalUpdate, bool IsAutoUpdate);
  //! The controls let go of the rows before the rows go.
  ~TmavArcNoPeriodicViewReadTemplate() override;

  //! The storage's non-periodic archive of this kind; null without a connected storage.
  TmavArcBase* getArc() override;
  //! Empties the data sources, then deletes the rows.
  void Clear() override;
  void addDataInDataSource() override;
  int getRowCount() const override { return List::getCount(); }
  TmavArcNoPeriodicDataRow* getRow(int Index) const override { return List::Get(Index); }
  void DeleteFirstRow() override;
  //! Bisection by time: the row of that time (within a millisecond) or null; Position receives
  //! the first row of that time or where one would go.
  Row* GetRowOverDateTime(mav::TDateTime DateTime, int& Position) const;
  //! Compares the rows' times (closer than a millisecond: equal).
  static int CompareItemsDateTimes(Row* Item1, Row* Item2);

  //! Takes a new row: rpRead at the front in read kind 2 (the query gives the newest first) and
  //! appended otherwise; rpSorted after the rows of its time; rpMerge so and into its data source.
  void PlaceRow(Row* Item, TmavArcRowPlace Place);
  //! The end of the run of rows of that time (where a new row of the time goes); RunBegin
  //! receives its first row.
  int RunEnd(mav::TDateTime DateTime, int& RunBegin) const;
  //! The parameter of a row from the storage's book; null when unknown.
  TmavArcPar* ParOverId(int32_t IdPar);

  //! A new row for PlaceRow: a full read's row (rpRead) is made in the reader's memory, which
  //! goes with the next clear; any other row on the heap.
  template <class... Args>
  Row* NewRow(TmavArcRowPlace Place, Args&&... args) {
    if (Place == rpRead && InArena) return Rows.template Make<Row>(std::forward<Args>(args)...);
    return new Row(std::forward<Args>(args)...);
  }
  //! Destroys a row made by NewRow and never placed.
  void DropRow(Row* Item);

protected:
  //! A row made in the reader's memory is destroyed in place.
  void Notify(Row* Item, mavListTemplate2::TListNotification Action) override;
  //! The data source a row is shown in; null when none.
  virtual mav::DVclDataSource* RowDataSource(Row* Item);
  //! Empties the data sources of the controls.
  virtual void ClearDataSources();

private:
  // Rows holding texts of their own stay on the heap.
  static constexpr bool InArena = !std::is_same_v<Row, TmavArcLogOG>;
  TmavArcRowArena Rows;
};

//! Events (archive type 3).
class TmavArcEventViewRead : public TmavArcNoPeriodicViewReadTemplate<TmavArcEventDataRow> {
public:
  TmavArcEventViewRead(TmavArcIBStorage* Storage, TmavArcViewGroupRead* ViewGroup, int32_t MinIntervalUpdate,
                       bool IsAutoUpdate);
  ~TmavArcEventViewRead() override;

  void Clear() override;
  void ReadDataFromQuery(mav::db::Query& Query, int64_t& Mark) override;
  void UpdateDataFromQuery(mav::db::Query& Query, TmavArcNoPeriodicListReadById* ById, int64_t& Mark) override;
  void ReadBufferData(bool RecorderMode, mav::TDateTime Begin, mav::TDateTime End) override;
  //! Decides about an event and places its rows: hidden undefined values, bit-valued words split
  //! into a row per changed bit, duplicates dropped by their key, the user bit of the
  //! process-control rows.
  void createRow(int32_t Id, TmavArcPar* Par, mav::TDateTime DateTime, uint16_t PrevValue, uint16_t Value,
                 TmavOPCQuality Quality, mav::TDateTime DateTimeW, uint32_t ClientId, TmavArcRowPlace Place = rpRead);
  //! Inserts the key (time, parameter, value, previous value); true when it was new.
  bool isUniqueValue(mav::TDateTime DateTime, int32_t IdPar, uint16_t Value, uint16_t PrevValue);
  //! With values only, the previous value and the source word too when the dictionaries are
  //! loaded (they split the rows).
  std::string SelectList() const override;

protected:
  //! The second control takes the process-control rows when the dictionaries are loaded.
  mav::DVclDataSource* RowDataSource(TmavArcEventDataRow* Item) override;
  void ClearDataSources() override;

private:
  // Keys by time in whole milliseconds.
  std::set<std::tuple<int64_t, int32_t, uint16_t, uint16_t>> Keys;
};

//! Non-periodic analog values (archive type 4).
class TmavArcNoPeriodicAnalogViewRead : public TmavArcNoPeriodicViewReadTemplate<TmavArcNoPeriodicAnalogDataRow> {
public:
  TmavArcNoPeriodicAnalogViewRead(TmavArcIBStorage* Storage, TmavArcViewGroupRead* ViewGroup, int32_t MinIntervalUpdate,
                                  bool IsAutoUpdate);
  void ReadDataFromQuery(mav::db::Query& Query, int64_t& Mark) override;
  void UpdateDataFromQuery(mav::db::Query& Query, TmavArcNoPeriodicListReadById* ById, int64_t& Mark) override;
  void ReadBufferData(bool RecorderMode, mav::TDateTime Begin, mav::TDateTime End) override;
  std::string SelectList() const override;
};

//! Non-periodic counter values (archive type 5).
class TmavArcNoPeriodicCounterViewRead : public TmavArcNoPeriodicViewReadTemplate<TmavArcNoPeriodicCounterDataRow> {
public:
  TmavArcNoPeriodicCounterViewRead(TmavArcIBStorage* Storage, TmavArcViewGroupRead* ViewGroup,
                                   int32_t MinIntervalUpdate, bool IsAutoUpdate);
  void ReadDataFromQuery(mav::db::Query& Query, int64_t& Mark) override;
  void UpdateDataFromQuery(mav::db::Query& Query, TmavArcNoPeriodicListReadById* ById, int64_t& Mark) override;
  void ReadBufferData(bool RecorderMode, mav::TDateTime Begin, mav::TDateTime End) override;
  std::string SelectList() const override;
};

//! The operative logbook (archive type 6).
class TmavArcLogBookOGViewRead : public TmavArcNoPeriodicViewReadTemplate<TmavArcLogOG> {
public:
  TmavArcLogBookOGViewRead(TmavArcIBStorage* Storage, TmavArcViewGroupRead* ViewGroup,
                           bool IsSetViewGroupFilterOverObject, int32_t MinIntervalUpdate, bool IsAutoUpdate);
  void ReadDataFromQuery(mav::db::Query& Query, int64_t& Mark) override;
  //! New records are placed by time; a held record (by Id) takes only its acknowledgement.
  void UpdateDataFromQuery(mav::db::Query& Query, TmavArcNoPeriodicListReadById* ById, int64_t& Mark) override;
  //! The logbook is not cached.
  void ReadBufferData(bool RecorderMode, mav::TDateTime Begin, mav::TDateTime End) override {}
  //! Selects records by "Object" starting with the group's name less its last character; a
  //! change reads anew.
  void setIsSetViewGroupFilterOverObject(bool Value);
  bool getIsSetViewGroupFilterOverObject() const { return IsSetViewGroupFilterOverObject; }

private:
  bool IsSetViewGroupFilterOverObject;
};

}  // namespace mavArc
