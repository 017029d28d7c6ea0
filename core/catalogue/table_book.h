#pragma once
// The data tables book: the storage's "mavD_" tables, with the date, archive type and period that
// a table's name carries.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "db/transaction.h"
#include "storage/arc_common.h"
#include "storage/list_book.h"

namespace mavArc {

class TmavArcTypeArc;

//! The date at the end of a data table's name ("dd_mm_yy", before a trailing "A" if any); raises
//! "Не удаётся опеределить дату для таблицы %s". Two-digit years fall in the hundred years that
//! begin 50 years before the clock's year.
TDateTime mavArcGetDateOverNameTable(std::string_view Name);
//! As above; false instead of raising.
bool mavArcTryGetDateOverNameTable(std::string_view Name, TDateTime& Date);
//! Whether a day table can be named for the time: its "dd_mm_yy" reads back as the same day.
bool mavArcIsDateNameable(TDateTime DateTime);

//! One data table.
class TmavArcTable {
public:
  //! A date of -1 means that the date is read from the name.
  TmavArcTable(const std::string& Name, TDateTime Date, TmavArcIBStorage* Storage)
      : Name(Name), Date(Date), Storage(Storage) {}

  //! The date given at construction, else the date of the name (parsed at every call).
  TDateTime getDate() const;
  //! The name ends in "A" (the next day's buffer table).
  bool getIsA() const;
  //! The archive type whose NameTable follows "mavD_" as a whole segment; raises
  //! "Тип периода не определен для таблицы %s".
  TmavArcTypeArc* getTypeArc() const;
  TmavArcEnumTypeArc getEnumTypeArc() const;
  //! The period of a periodic table; raises for other tables or a suffix without a period.
  void GetTypePeriodAndPeriod(TmavArcEnumTypePeriod& TypePeriod, int& Period) const;

  std::string Name;

private:
  TDateTime Date;
  TmavArcIBStorage* Storage;
};

class TmavArcListTables : public TmavArcListBook<TmavArcTable> {
public:
  //! 0 by name, 1 by date.
  using TmavArcTypeSort = uint8_t;

  //! The storage may be null (a list that is filled by hand).
  TmavArcListTables(TmavArcIBStorage* Storage, bool OwnsItems);

  //! Loads the names of the storage's data tables. Names without a date are left out and
  //! reported once in the storage's log.
  void Reload() override;
  //! Sorts the book by a kind; raises "Неизвестный тип сортировки" for an unknown one.
  void set_TypeSort(TmavArcTypeSort Value);
  TmavArcTypeSort get_TypeSort() const { return TypeSort; }

  //! Lookups by key (each first sorts the book by its key); null when absent. The index forms
  //! give the position found or the insertion position.
  TmavArcTable* GetTableOverName(const std::string& Name);
  TmavArcTable* GetTableOverName(const std::string& Name, int& Index);
  TmavArcTable* GetTableOverDate(TDateTime Date);
  TmavArcTable* GetTableOverDate(TDateTime Date, int& Index);

  //! Tells the storage's clients that the set of data tables changed, in the given transaction
  //! (started and committed here when it is not active) or in the storage's own.
  void SetEventModified(mav::db::Transaction* Transaction);

  static int CompareNames(TmavArcTable* Item1, TmavArcTable* Item2);
  static int CompareDates(TmavArcTable* Item1, TmavArcTable* Item2);

private:
  TmavArcTypeSort TypeSort = 0;
  // Undated names already written to the log.
  std::set<std::string> ReportedNames;
};

}  // namespace mavArc
