#pragma once
// A row of a periodic view: one time and one packed record per selected parameter with data.
// Column 0 is the time; column c shows record c - 1 through the data source when it is present.
#include <cstdint>
#include <memory>
#include <type_traits>

#include "archive/periodic_records.h"
#include "archive/table_data_source.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "storage/list_template2.h"

namespace mavArc {

// Record kinds of the rows.
inline constexpr int RttiPeriodicAnalogDataRow = 17;
inline constexpr int RttiPeriodicCounterDataRow = 18;

template <class R>
class TmavArcPeriodicDataRow : public mav::VRecord {
  static_assert(std::is_same_v<R, TmavArcPeriodicAnalogDataRecord> ||
                std::is_same_v<R, TmavArcPeriodicCounterDataRecord>);

public:
  //! A row at a time with count records, none present.
  TmavArcPeriodicDataRow(mav::TDateTime dateTime, int count)
      : DateTime(dateTime), Count(count > 0 ? count : 0), Own(std::make_unique<R[]>(static_cast<size_t>(Count))) {
    Items = Own.get();
  }
  //! A row whose count records, none present, are made in memory its holder keeps (at least
  //! RecordsSize (count) bytes).
  TmavArcPeriodicDataRow(mav::TDateTime dateTime, int count, void* records)
      : DateTime(dateTime), Count(count > 0 ? count : 0) {
    Items = std::uninitialized_value_construct_n(static_cast<R*>(records), Count) - Count;
  }
  //! Bytes of the records of a row.
  static size_t RecordsSize(int count) { return count > 0 ? sizeof(R) * static_cast<size_t>(count) : 0; }

  //! 17 for analog rows, 18 for counter rows.
  int rtti() const override {
    return std::is_same_v<R, TmavArcPeriodicAnalogDataRecord> ? RttiPeriodicAnalogDataRow : RttiPeriodicCounterDataRow;
  }
  //! 0 the time; c >= 1 the data source's value when record c - 1 is present, else null.
  mav::DVariant get(int column, int role) const override {
    if (column == 0) return mav::DVariant::DateTime(DateTime);
    if (column < 1 || column > getCount() || !Items[column - 1].IsPresent()) return {};
    return dataSourceValue(column, role);
  }
  //! 0 null; c >= 1 the data source's value for role 8, present or not.
  mav::DVariant backgroundColor(int column) const override {
    if (column == 0) return {};
    return dataSourceValue(column, mav::RoleBackground);
  }

  //! Record i; raises EListError for an index outside the records.
  R* getItems(int i) {
    CheckIndex(i);
    return &Items[i];
  }
  //! Record i, read-only.
  const R* getItems(int i) const {
    CheckIndex(i);
    return &Items[i];
  }
  //! Number of records.
  int getCount() const { return Count; }

  //! Time of the row.
  mav::TDateTime DateTime;
  //! Position of the row in its holder's list; 0 until the holder sets it.
  int32_t Index = 0;

private:
  void CheckIndex(int i) const {
    if (i < 0 || i >= getCount()) throw mav::EListError(mav::FormatMessageInt(mavListTemplate2::SListIndexError, i));
  }

  R* Items = nullptr;
  int Count = 0;
  // The records when the row holds them itself.
  std::unique_ptr<R[]> Own;
};

extern template class TmavArcPeriodicDataRow<TmavArcPeriodicAnalogDataRecord>;
extern template class TmavArcPeriodicDataRow<TmavArcPeriodicCounterDataRecord>;

}  // namespace mavArc
