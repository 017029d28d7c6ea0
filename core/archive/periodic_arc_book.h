#pragma once
// The book of periodic archives of a storage: loads every archive, adds new ones with their
// defaults, finds them by identifier or by kind and period, and passes the start and stop of
// writing on to them.
#include <cstdint>
#include <string>

#include "archive/arc_book.h"
#include "archive/periodic_arc.h"

namespace mavArc {

class TmavArcListPeriodicArc : public TmavArcListArcBook<TmavArcPeriodicArc> {
public:
  //! Raises "Storage не должно быть NULL" for a null storage.
  explicit TmavArcListPeriodicArc(TmavArcIBStorage* Storage);
  ~TmavArcListPeriodicArc() override;

  //! Loads every archive of "mavPeriodicArcBook_S" (freeing the old ones, which stops them).
  void Reload() override;

  //! Writes an archive through "mavPeriodicArcBook_IU" after completing its defaults; the
  //! archive, or null with the reason kept as the storage's last error.
  TmavArcPeriodicArc* AddToStorage(const std::string& Name, TmavArcEnumTypeArc TypeArc,
                                   TmavArcEnumTypePeriod TypePeriod, int32_t Period, int32_t SizeDataField,
                                   int32_t PeriodStorage, bool DeleteRecord, int32_t NumberMissingDay,
                                   const std::string& DateTimeFormat, uint32_t IntervalFlushBuffers, bool Reserve,
                                   bool AsyncWrite, TmavArcEnumTypePeriodRsrv TypePeriodRsrv, bool NoJournal = false);
  //! The same with an archive's own values.
  TmavArcPeriodicArc* AddToStorage(TmavArcPeriodicArc* Arc);

  TmavArcPeriodicArc* GetArcOverId(int32_t Id);
  //! Index receives the position found or the insertion position.
  TmavArcPeriodicArc* GetArcOverId(int32_t Id, int& Index);
  //! The first archive of a kind and period (normalised first), or null.
  TmavArcPeriodicArc* GetArcOverTypeAndPeriod(TmavArcEnumTypeArc TypeArc, TmavArcEnumTypePeriod TypePeriod,
                                              int32_t Period);
  TmavArcPeriodicArc* GetArcOverTypeAndPeriod(TmavArcEnumTypeArc TypeArc, TmavArcEnumTypePeriod TypePeriod,
                                              int32_t Period, int& Index);
  //! The period of the first archive whose period text is the text.
  bool GetPeriodOverStrPeriod(const std::string& Text, TmavArcEnumTypePeriod& TypePeriod, int& Period);

  static int CompareItemsIds(TmavArcPeriodicArc* Item1, TmavArcPeriodicArc* Item2);
};

}  // namespace mavArc
