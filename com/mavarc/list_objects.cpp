/*
 * Carries out the larger additions of the reference-book lists and makes the child objects that
 * their records and archive books answer with. An addition passes the client's strings and arrays
 * to the book and answers with a result code, a fresh record or arrays of results. A child gets
 * the storage link and the identifier of its item through ChildOver and looks the item up again by
 * itself. The selection of a view-read object starts from a handle instead and is resolved anew in
 * each call.
 */
#include "list_objects.h"

#include "automation/handle_table.h"
#include "storage/view_read.h"

namespace mav::mavarc {
namespace {

// A result array of the core as the caller's new array; an empty result leaves the out value.
void PutArray(const mav::VariantArray& result, SafeArray* out) {
  if (out && result.IsArray()) *out = SafeArray(VT_I4, result);
}

// Makes a child for one item, known to it by identifier. The answer of CreateChild is not looked
// at, since it is S_OK even when nothing was created: child is then null, and so is the result.
// The reference that comes back belongs to the caller.
template <class I>
I* ChildOver(const CLSID& clsid, const StorageLink& storage, int64_t key) {
  ChildHandover handover;
  handover.Storage = storage;
  handover.Key = key;
  I* child = nullptr;
  CreateChild(clsid, std::move(handover), &child);
  return child;
}

}  // namespace

// Parameters.

HRESULT TmavArcListParImpl::Add(const QString& Name, const QString& Code, TmavEnumArcTask IdTask, int32_t IdEventState,
                                double MaxValue, double MinValue, VARIANT_BOOL DeleteRecord, const QString& Unit) {
  return Run([&] {
    List().AddToStorage(lists::Text(Name), lists::Text(Code), IdTask, IdEventState, MaxValue, MinValue,
                        DeleteRecord != 0, lists::Text(Unit), false);
  });
}

HRESULT TmavArcListParImpl::Add2(const QString& Name, const QString& Code, TmavEnumArcTask IdTask,
                                 int32_t IdEventState, double MaxValue, double MinValue, VARIANT_BOOL DeleteRecord,
                                 const QString& Unit, Mavarc_tlb::TmavArcPar** Par) {
  if (Par) *Par = nullptr;
  int32_t id = 0;
  HRESULT hr = Run([&] {
    auto* par = List().AddToStorage(lists::Text(Name), lists::Text(Code), IdTask, IdEventState, MaxValue, MinValue,
                                    DeleteRecord != 0, lists::Text(Unit), false);
    // Only the identifier leaves the body, not the core's pointer: the look-up below is a call of
    // its own and finds the item again.
    id = par ? par->Id : 0;
  });
  if (hr != S_OK) return hr;
  // An addition that gave no parameter answers S_OK with a null Par. A client that passed no Par
  // gets S_OK as well, because Find answers a null out pointer at once.
  return id ? FindById(id, Par) : S_OK;
}

HRESULT TmavArcListParImpl::MarkDeleteParsTask(TmavEnumArcTask IdTask) {
  if (!Bound()) return Unbound();
  if (IdTask == 0) return Refuse(QStringLiteral("Не задана задача параметров (IdTask = 0)"));
  // Answers without marking anything: the batch additions mark a task's parameters themselves.
  return Run([&] { List(); });
}

HRESULT TmavArcListParImpl::Add3(const SafeArray& NameArray, const SafeArray& CodeArray, TmavEnumArcTask IdTask,
                                 const SafeArray& IdEventStateArray, const SafeArray& MaxValueArray,
                                 const SafeArray& MinValueArray, const SafeArray& UnitArray, SafeArray* IdParArray) {
  // The same addition as Add5 with the marking fixed to on; a client that wants it off has to call
  // Add5.
  return Add5(NameArray, CodeArray, IdTask, IdEventStateArray, MaxValueArray, MinValueArray, UnitArray, VARIANT_TRUE,
              IdParArray);
}

// A result of 0 or more goes back unchanged as a success code: 5 stays 5, so a caller has to test
// the sign and not compare with S_OK. A negative one keeps its code and gains a text, the
// storage's last message or a general one when that is empty.
HRESULT TmavArcListParImpl::BatchAnswer(int32_t result) {
  if (result >= 0) return static_cast<HRESULT>(result);
  // The book recorded why, unless the storage raised it.
  const std::string& why = Storage().LastErrorMessage;
  return Refuse(why.empty() ? QStringLiteral("Параметры не добавлены") : lists::Text(why),
                static_cast<HRESULT>(result));
}

HRESULT TmavArcListParImpl::Add4(const SafeArray& NameArray, const SafeArray& CodeArray, TmavEnumArcTask IdTask,
                                 const SafeArray& IdEventStateArray, const SafeArray& MaxValueArray,
                                 const SafeArray& MinValueArray, const SafeArray& UnitArray, SafeArray* IdParArray,
                                 SafeArray* BitResult) {
  return Run([&] {
    mav::VariantArray ids, flags;
    const int32_t result =
        List().AddToStorageArray2(NameArray.Data(), CodeArray.Data(), IdTask, IdEventStateArray.Data(),
                                  MaxValueArray.Data(), MinValueArray.Data(), UnitArray.Data(), ids, flags);
    // The identifiers are offered to the client even when the result is negative, the flags only
    // for a result of 0 or more.
    PutArray(ids, IdParArray);
    if (result >= 0) PutArray(flags, BitResult);
    return BatchAnswer(result);
  });
}

HRESULT TmavArcListParImpl::Add5(const SafeArray& NameArray, const SafeArray& CodeArray, TmavEnumArcTask IdTask,
                                 const SafeArray& IdEventStateArray, const SafeArray& MaxValueArray,
                                 const SafeArray& MinValueArray, const SafeArray& UnitArray, VARIANT_BOOL MarkDeletePar,
                                 SafeArray* IdParArray) {
  return Run([&] {
    mav::VariantArray ids;
    const int32_t result =
        List().AddToStorageArray(NameArray.Data(), CodeArray.Data(), IdTask, IdEventStateArray.Data(),
                                 MaxValueArray.Data(), MinValueArray.Data(), UnitArray.Data(), MarkDeletePar != 0, ids);
    PutArray(ids, IdParArray);
    return BatchAnswer(result);
  });
}

// Event states.

Mavarc_tlb::TmavArcEventState* TmavArcListEventStatesImpl::Record(const mavArc::TmavArcEventState& item) {
  auto* record = TaskNew<Mavarc_tlb::TmavArcEventState>();
  record->Id = item.Id;
  record->Name = lists::Text(item.Name);
  // Attach takes over the reference that ChildOver returns, so none is added that nobody would
  // release.
  record->ListEventRefStates = ComPtr<ImavArcListEventRefStates>::Attach(
      ChildOver<ImavArcListEventRefStates>(CLASS_mavArcListEventRefStates, Handover().Storage, item.Id));
  return record;
}

// View groups.

HRESULT TmavArcListViewGroupImpl::Add(const QString& Name, int32_t IdParMain, int32_t IndexOrder,
                                      VARIANT_BOOL SaveToDatabase, Mavarc_tlb::TmavArcViewGroup** ViewGroup) {
  if (ViewGroup) *ViewGroup = nullptr;
  return Run([&] {
    auto& book = List();
    const std::string name = lists::Text(Name);
    // A group of this name that is already in the book is answered as it is: IdParMain, IndexOrder
    // and SaveToDatabase then have no effect.
    mavArc::TmavArcViewGroup* group = book.GetViewGroupOverName(name);
    if (!group && SaveToDatabase != 0) {
      book.AddToStorageGroup(0, name, IdParMain, IndexOrder, true, &group);
    } else if (!group) {
      // Kept in memory only, under the book's own negative identifiers.
      auto made = std::make_unique<mavArc::TmavArcViewGroup>(&Storage(), book.GetGenIdNoWriteGroup(), name, IdParMain,
                                                             IndexOrder, false);
      // The unique_ptr keeps the group until Add has returned, so a throw there frees it; release
      // then leaves it to the book.
      group = made.get();
      book.Add(group);
      made.release();
    }
    if (group && ViewGroup) *ViewGroup = Record(*group);
  });
}

// Archive books.

ImavArcNoPeriodicArc* TmavArcListNoPeriodicArcImpl::Record(const mavArc::TmavArcNoPeriodicArc& item) {
  return ChildOver<ImavArcNoPeriodicArc>(CLASS_mavArcNoPeriodicArc, Handover().Storage, item.Id);
}

ImavArcPeriodicArc* TmavArcListPeriodicArcImpl::Record(const mavArc::TmavArcPeriodicArc& item) {
  return ChildOver<ImavArcPeriodicArc>(CLASS_mavArcPeriodicArc, Handover().Storage, item.Id);
}

// The selection of a view-read object.

mavArc::TmavArcListViewRefParRead& TmavArcListViewGroupRefParReadImpl::Selection() const {
  // Three steps can come to nothing: the handle does not resolve, the reader has no group, or the
  // group has no list. All three end in the same error, so the callers need no null checks of
  // their own.
  auto* reader = HandleTable::Resolve<mavArc::TmavArcViewRead>(Handover().Owner, HandleKind::ViewRead);
  auto* group = reader ? reader->getViewGroup() : nullptr;
  auto* list = group ? group->getListRefParRead() : nullptr;
  if (!list) throw mav::Exception(kItemGone);
  return *list;
}

HRESULT TmavArcListViewGroupRefParReadImpl::get_Count(int32_t* Value) {
  if (!Value) return E_POINTER;
  *Value = 0;
  if (!Bound()) return S_OK;
  return Member([&] { *Value = Selection().getCount(); });
}

HRESULT TmavArcListViewGroupRefParReadImpl::get_Items(int32_t Index, Mavarc_tlb::TmavArcViewGroupRefParRead** Value) {
  if (!Value) return E_POINTER;
  *Value = nullptr;
  if (!Bound()) return Unbound();
  return Member([&] {
    const auto* ref = Selection().Get(Index);
    auto* record = TaskNew<Mavarc_tlb::TmavArcViewGroupRefParRead>();
    record->IdPar = ref->getIdPar();
    record->Color = static_cast<int32_t>(ref->Color);
    // The kind handed over at creation picks the column, so two lists over one reader can give
    // different columns for the same parameter.
    record->IndexDataColumn = ref->getIndexPeriodicData(static_cast<mavArc::TmavArcEnumTypeArc>(Kind()));
    *Value = record;
  });
}

}  // namespace mav::mavarc
