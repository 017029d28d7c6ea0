#pragma once
// What the books of periodic and non-periodic archives share: a book of the storage whose
// archives start and stop writing together, keep reserve copies, and are written one at a time
// through the book's procedure.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/exceptions.h"
#include "storage/arc_base.h"
#include "storage/list_book.h"

namespace mavArc {

template <class TArc>
class TmavArcListArcBook : public TmavArcListBook<TArc> {
public:
  using typename TmavArcListBook<TArc>::TCompareItems;

  //! Raises "Storage не должно быть NULL" for a null storage.
  TmavArcListArcBook(TmavArcIBStorage* storage, const std::string& eventName, TCompareItems compare)
      : TmavArcListBook<TArc>(storage, eventName, std::move(compare)) {
    if (!storage) throw mav::Exception("Storage не должно быть NULL");
  }

  //! Each archive's operation, last first.
  void StartWriteData() {
    for (int i = this->getCount() - 1; i >= 0; --i) this->Get(i)->StartWriteData();
  }
  void StopWriteData() {
    for (int i = this->getCount() - 1; i >= 0; --i) this->Get(i)->StopWriteData();
  }
  void RestoreConnect() {
    for (int i = this->getCount() - 1; i >= 0; --i) this->Get(i)->RestoreConnect();
  }
  //! The largest NumberMissingDay of the archives kept in reserve copies of that period; 0 for none.
  int32_t GetMaxNumberMissingDayRsrv(TmavArcEnumTypePeriodRsrv TypePeriodRsrv) {
    int32_t result = 0;
    for (int i = 0; i < this->getCount(); ++i) {
      TArc* arc = this->Get(i);
      if (arc->Reserve && arc->IdTypePeriodRsrv == TypePeriodRsrv && arc->NumberMissingDay > result)
        result = arc->NumberMissingDay;
    }
    return result;
  }

protected:
  //! Whether a name holds nothing but blanks and control characters (the kind's name stands in).
  static bool IsBlankName(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
  }
  //! After a write of the book's procedure: the archive held under the written identifier (found)
  //! takes the new name and delete flag only; without one, the archive made by make is added.
  template <class TMake>
  TArc* KeepWritten(TArc* found, const std::string& name, bool deleteRecord, TMake make) {
    if (found) {
      found->Name = name;
      found->DeleteRecord = deleteRecord;
      return found;
    }
    TArc* made = make();
    this->Add(made);
    return made;
  }
};

}  // namespace mavArc
