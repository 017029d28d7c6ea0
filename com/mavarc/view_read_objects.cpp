/*
 * Lets automation clients read the logbook row by row or look a row up by its time. Both ways meet
 * in Record, which copies a core row into a freshly allocated record, while the core reader does
 * the reading and searching.
 */
#include "view_read_objects.h"

namespace mav::mavarc {

TmavArcCustomLogBookOGViewReadImpl::TmavArcCustomLogBookOGViewReadImpl()
    : ViewReadObject(CLASS_mavArcCustomLogBookOGViewRead,
                     std::make_unique<mavArc::TmavArcLogBookOGViewRead>(nullptr, nullptr, false, 0, true)) {
  // The core reader gets a plain pointer and the base keeps ownership. The base declares group_
  // before core_, so the reader is destroyed first and never outlives its selection.
  core_->setViewGroup(group_.get());
}

Mavarc_tlb::TmavArcLog* TmavArcCustomLogBookOGViewReadImpl::Record(const mavArc::TmavArcLogOG& row) const {
  auto text = [](const std::string& value) { return QString::fromStdString(value); };
  auto* record = TaskNew<Mavarc_tlb::TmavArcLog>();
  // The logbook has no period unit, so LocalTime converts with tpNone.
  record->DateTime = LocalTime(row.DateTime);
  record->Kind = row.Kind;
  record->Action = text(row.Action);
  record->Object = text(row.Object);
  record->Disp = text(row.Disp);
  record->Comment = text(row.Comment);
  record->Category = row.Category;
  record->OPCName = text(row.OPCName);
  record->Kvit = row.Kvit ? VARIANT_TRUE : VARIANT_FALSE;
  record->KvitDisp = text(row.KvitDisp);
  record->KvitDateTime = LocalTime(row.KvitDateTime);
  record->Id = row.Id;
  record->ObjectId = row.ObjectId;
  record->GroupId = row.GroupId;
  record->Value = row.Value;
  return record;
}

HRESULT TmavArcCustomLogBookOGViewReadImpl::get_Items(int32_t Index, Mavarc_tlb::TmavArcLog** Value) {
  if (!Value) return E_POINTER;
  *Value = nullptr;
  // An index outside the rows throws in RowAt: with 5 rows, 0 to 4 are valid and 5 leaves the
  // result null.
  return Member([&] { *Value = Record(RowAt(Index)); });
}

HRESULT TmavArcCustomLogBookOGViewReadImpl::GetRowOverDateTime(double DateTime, int32_t* Index,
                                                               Mavarc_tlb::TmavArcLog** Log) {
  if (!Index || !Log) return E_POINTER;
  *Log = nullptr;
  return Member([&] {
    int position = 0;
    const auto* row = core_->GetRowOverDateTime(DateTime, position);
    // Finding no row still counts as success, so a client must test Log.
    if (!row) return;
    *Log = Record(*row);
    *Index = position;
  });
}

HRESULT TmavArcCustomLogBookOGViewReadImpl::get_IsSetViewGroupFilterOverObject(VARIANT_BOOL* Value) {
  if (!Value) return E_POINTER;
  *Value = core_->getIsSetViewGroupFilterOverObject() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT TmavArcCustomLogBookOGViewReadImpl::put_IsSetViewGroupFilterOverObject(VARIANT_BOOL Value) {
  return Member([&] { core_->setIsSetViewGroupFilterOverObject(Value != 0); });
}

}  // namespace mav::mavarc
