#pragma once
// The data sources of the view's tables: the cells the archive rows leave to their source
// (names, codes, dispatchers, alarm classes, decodings, error texts, increments, column keys and
// background colours), answered from the storage's books, the external dictionaries and the
// view's settings, read at every cell.
#include <cstdint>
#include <string>

#include "archive/data_rows.h"
#include "archive/periodic_view_read.h"
#include "archive/table_data_source.h"

namespace mavArc {

class TmavArcIBStorage;
class TmavArcPar;

//! How periodic values are shown.
enum TmavArcEnumRecalculationValue : uint8_t { grvValue = 0, grvIncrement = 1 };

//! Roles of our own: the numeric value of a cell and the key of a column.
inline constexpr int RoleNumericValue = 32;
inline constexpr int RoleColumnKey = 36;

//! Column key of the date-time column of the periodic tables.
inline constexpr char mavArcColumnKeyDateTime[] = "$date_time";
//! The name and code of a parameter the storage does not know (the "c" is Latin).
inline constexpr char mavArcParNotCreatedFormat[] = "< Параметр c ID=%d не создан в хранилище! >";

//! The view's settings the sources read at every cell (kept by the view, not copied).
struct TmavArcViewDataSettings {
  //! The storage shown; null: none.
  TmavArcIBStorage* Storage = nullptr;
  bool ShowCustomBgColors = true;
  TmavArcEnumRecalculationValue RecalculationValuePeriodicAnalog = grvValue;
  TmavArcEnumRecalculationValue RecalculationValuePeriodicCounter = grvValue;
  //! Digits after the point of periodic analog increments.
  int NumberSignPeriodicAnalog = 2;
};

//! The error text of a code: the book's text and " [Код N]", or "Код ошибки N".
std::string mavArcErrorCodeText(TmavArcIBStorage* storage, int code);

//! Events, non-periodic analogs and counters.
class TmavNoPeriodicDS_New : public mav::DVclDataSource {
public:
  explicit TmavNoPeriodicDS_New(const TmavArcViewDataSettings* form) : DVclDataSource(false), Form(form) {}
  void recordData(const mav::iRecordBase* record, int column, mav::DVariant& value, int role) override;

protected:
  //! The row as a non-periodic data row (not the logbook's); null otherwise.
  static const TmavArcNoPeriodicDataRow* DataRow(const mav::iRecordBase* record);
  //! The row's parameter from the book; null when unknown.
  TmavArcPar* ParOf(const TmavArcNoPeriodicDataRow& row) const;
  //! Role 8: yellow for a bad row, else the dictionary colour of the state.
  mav::DVariant Background(const TmavArcNoPeriodicDataRow& row) const;
  //! Columns 2, 3, 6, 8, 9 and 10 of the events table.
  mav::DVariant Cell(const TmavArcNoPeriodicDataRow& row, int column) const;
  TmavArcIBStorage* Storage() const { return Form ? Form->Storage : nullptr; }

  const TmavArcViewDataSettings* Form;
};

//! The signals table (events with the process-control columns).
class TmavNoPeriodicDS_EventASUTP : public TmavNoPeriodicDS_New {
public:
  using TmavNoPeriodicDS_New::TmavNoPeriodicDS_New;
  void recordData(const mav::iRecordBase* record, int column, mav::DVariant& value, int role) override;
};

//! Periodic analogs (R analog records) or counters; column 0 the time, column k parameter k.
template <class R>
class TmavPeriodicDS : public mav::DVclDataSource {
public:
  using ViewRead = TmavArcPeriodicViewReadTemplate<R>;
  TmavPeriodicDS(const TmavArcViewDataSettings* form, ViewRead* viewRead)
      : DVclDataSource(false), Form(form), View(viewRead) {}
  void recordData(const mav::iRecordBase* record, int column, mav::DVariant& value, int role) override;
  //! The reader whose rows are shown.
  void setViewRead(ViewRead* viewRead) { View = viewRead; }

private:
  mav::DVariant ColumnKey(int column) const;
  mav::DVariant Increment(const TmavArcPeriodicDataRow<R>& row, const R& item, int index, int role) const;

  const TmavArcViewDataSettings* Form;
  ViewRead* View;
};

using TmavPeriodicAnalogDS = TmavPeriodicDS<TmavArcPeriodicAnalogDataRecord>;
using TmavPeriodicCounterDS = TmavPeriodicDS<TmavArcPeriodicCounterDataRecord>;

extern template class TmavPeriodicDS<TmavArcPeriodicAnalogDataRecord>;
extern template class TmavPeriodicDS<TmavArcPeriodicCounterDataRecord>;

//! The operative logbook: the category name.
class TmavLogBookOGDS_New : public mav::DVclDataSource {
public:
  explicit TmavLogBookOGDS_New(const TmavArcViewDataSettings* form) : DVclDataSource(false), Form(form) {}
  void recordData(const mav::iRecordBase* record, int column, mav::DVariant& value, int role) override;

private:
  const TmavArcViewDataSettings* Form;
};

}  // namespace mavArc
