#pragma once
// The book of a storage's non-periodic archives: one archive object per row of
// "mavNoPeriodicArcBook", at most one per archive type.
#include <cstdint>
#include <string>

#include "archive/arc_book.h"
#include "archive/no_periodic_arc.h"

namespace mavArc {

class TmavArcListNoPeriodicArc : public TmavArcListArcBook<TmavArcNoPeriodicArc> {
public:
  //! 0 by identifier, 1 by archive type.
  using TmavArcTypeSort = uint8_t;

  //! Raises "Storage не должно быть NULL" for a null storage.
  explicit TmavArcListNoPeriodicArc(TmavArcIBStorage* storage);

  //! Loads one archive per row of "mavNoPeriodicArcBook_S"; failures go to the storage's error.
  void Reload() override;

  //! Writes an archive through "mavNoPeriodicArcBook_IU" (empty name: the type's name; empty
  //! format: the default; negative NumberMissingDay: 5). An archive of that identifier already
  //! held takes the new Name and DeleteRecord only. Null when the write failed.
  TmavArcNoPeriodicArc* AddToStorage(const std::string& Name, TmavArcEnumTypeArc TypeArc, int PeriodStorage,
                                     bool DeleteRecord, int NumberMissingDay, const std::string& DateTimeFormat,
                                     bool Reserve, bool AsyncWrite, TmavArcEnumTypePeriodRsrv IdTypePeriodRsrv,
                                     bool FromJournal = false);
  //! The same with an archive's fields.
  TmavArcNoPeriodicArc* AddToStorage(TmavArcNoPeriodicArc* Arc);

  TmavArcNoPeriodicArc* GetArcOverId(int Id);
  TmavArcNoPeriodicArc* GetArcOverId(int Id, int& Index);
  TmavArcNoPeriodicArc* GetArcOverType(TmavArcEnumTypeArc TypeArc);
  TmavArcNoPeriodicArc* GetArcOverType(TmavArcEnumTypeArc TypeArc, int& Index);

  //! True (both outputs 0) when an archive's period text is the text.
  bool GetPeriodOverStrPeriod(const std::string& Text, TmavArcEnumTypePeriod& Type, int& Count);
  //! Re-sorts when the kind changes; an unknown kind is the storage's error and changes nothing.
  void set_TypeSort(TmavArcTypeSort Kind);
  TmavArcTypeSort get_TypeSort() const { return TypeSort; }

  static int CompareItemsIds(TmavArcNoPeriodicArc* Item1, TmavArcNoPeriodicArc* Item2);
  static int CompareItemsTypesArc(TmavArcNoPeriodicArc* Item1, TmavArcNoPeriodicArc* Item2);

private:
  TmavArcTypeSort TypeSort = 0;
};

}  // namespace mavArc
