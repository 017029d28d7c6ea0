/*
 * Keeps named groups and the texts for their values in sorted lists, loaded from a database
 * through stored procedures and written back the same way. The list of groups creates group
 * objects, and a group builds its own list of decodings when it is first asked for it. Both kinds
 * of list search in their current sort order, so a lookup first switches to the order of the field
 * it searches, and the list stays in that order afterwards. A write goes to the storage first,
 * then to the list in memory, and last to the sync journal when the storage is building one.
 */
#include "catalogue/event_states.h"

#include "platform/exceptions.h"
#include "platform/text_compare.h"
#include "storage/ib_storage.h"
#include "storage/sync_journal_writer.h"

namespace mavArc {
namespace {

constexpr char kUnknownSort[] = "Неизвестный тип сортировки";

// Compares instead of subtracting, so values far apart cannot overflow: -2147483648 against 1
// gives -1, while a 32-bit difference would not fit.
int Sign(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// Brings whatever non-zero value CompareText returns down to -1 or 1, so the text comparers answer
// in the same range as Sign.
int SignOf(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// TmavArcListEventRefStates

TmavArcListEventRefStates::TmavArcListEventRefStates(TmavArcEventState* Group, NoLoad)
    : TmavListTemplate2(Group && Group->Id == 0, &TmavArcListEventRefStates::CompareItemsValues, true),
      Group(Group) {}

TmavArcListEventRefStates::TmavArcListEventRefStates(TmavArcEventState* Group)
    : TmavArcListEventRefStates(Group, NoLoad{}) {
  // The delegated constructor has completed by now, so if Reload throws, the destructor still runs
  // and clears the list.
  Reload();
}

// Empties the list while Kept still exists. In a list that does not own its items, Kept frees the
// decodings right after this, and the list must no longer point at them.
TmavArcListEventRefStates::~TmavArcListEventRefStates() { Clear(); }

int TmavArcListEventRefStates::CompareItemsIds(TmavArcEventRefState* Item1, TmavArcEventRefState* Item2) {
  return Sign(Item1->Id, Item2->Id);
}

int TmavArcListEventRefStates::CompareItemsValues(TmavArcEventRefState* Item1, TmavArcEventRefState* Item2) {
  return Sign(Item1->Value, Item2->Value);
}

int TmavArcListEventRefStates::CompareItemsRefNames(TmavArcEventRefState* Item1, TmavArcEventRefState* Item2) {
  return SignOf(mav::CompareText(Item1->RefName, Item2->RefName));
}

// The result must go to Add: in an owning list the released pointer has no other owner. Otherwise
// Kept owns the object and the list merely points at it; growth of the vector moves the
// unique_ptrs and not the decodings, so the raw pointer stays valid.
TmavArcEventRefState* TmavArcListEventRefStates::NewRefState(int32_t Id, int32_t Value, const std::string& RefName) {
  auto item = std::make_unique<TmavArcEventRefState>(Id, Value, RefName);
  TmavArcEventRefState* raw = item.get();
  if (getOwnsItems()) item.release();
  else Kept.push_back(std::move(item));
  return raw;
}

// Without a group or its storage there is nowhere to record the error, so it is thrown to the
// caller instead. An unknown sort kind therefore raises on a list built without a group.
void TmavArcListEventRefStates::ReportError(const std::string& Text) {
  TmavArcIBStorage* storage = Group ? Group->getStorage() : nullptr;
  if (!storage) throw mav::Exception(Text);
  storage->SetError(Text);
}

void TmavArcListEventRefStates::Reload() {
  // Sorting is off while the rows come in and is switched on again below on both the normal and
  // the failed path, so the order is settled once after the last row and not row by row.
  SetSorted(false);
  Clear();
  TmavArcIBStorage* storage = Group ? Group->getStorage() : nullptr;
  std::string error;
  if (storage && storage->getConnected()) {
    try {
      storage->StartTransaction(trpRead);
      mav::db::Query* query = storage->getQuery();
      query->Prepare("SELECT * FROM \"mavEventRefStates_S\" (:IdEventStates)");
      query->ParamByName("IdEventStates").SetInt(Group->Id);
      query->Execute();
      while (query->Fetch())
        Add(NewRefState(query->FieldByName("Id_Out").AsInt(), query->FieldByName("Value_Out").AsInt(),
                        query->FieldByName("RefName_Out").AsString()));
      query->Close();
      storage->Commit();
    } catch (const std::exception& e) {
      // The text is only remembered here, so that sorting is restored before the error is
      // reported. Rows fetched before the failure stay in the list.
      error = e.what();
    }
  }
  SetSorted(true);
  // The storage cannot be null here, because an error text is set only inside the branch that
  // tested it.
  if (!error.empty()) storage->SetError(error);
}

void TmavArcListEventRefStates::set_TypeSort(TmavArcTypeSort Kind) {
  try {
    // An unchanged kind costs nothing, which matters because each lookup comes through here. The
    // comparer is tested as well, since the kind alone does not prove that one is set.
    if (Kind == TypeSort && getCompareItems()) return;
    TypeSort = Kind;
    switch (Kind) {
      case 0: setCompareItems(&TmavArcListEventRefStates::CompareItemsIds); break;
      case 1: setCompareItems(&TmavArcListEventRefStates::CompareItemsValues); break;
      case 2: setCompareItems(&TmavArcListEventRefStates::CompareItemsRefNames); break;
      default: throw mav::Exception(kUnknownSort);
    }
    Sort();
  } catch (const std::exception& e) {
    ReportError(e.what());
  }
}

// May reorder the whole list, so an index obtained earlier under another sort kind no longer
// points at the same decoding. Index is valid for Get only when the result is not null.
TmavArcEventRefState* TmavArcListEventRefStates::Lookup(TmavArcTypeSort Kind, TmavArcEventRefState& Key, int& Index) {
  set_TypeSort(Kind);
  return Find(&Key, Index) ? Get(Index) : nullptr;
}

TmavArcEventRefState* TmavArcListEventRefStates::GetRefStateOverId(int32_t Id) {
  int index;
  return GetRefStateOverId(Id, index);
}

TmavArcEventRefState* TmavArcListEventRefStates::GetRefStateOverId(int32_t Id, int& Index) {
  // Only the field that the chosen comparer reads has to be filled in the key. For kind 0 that is
  // Id, so the value and the text are dummies.
  TmavArcEventRefState key(Id, 0, "");
  return Lookup(0, key, Index);
}

TmavArcEventRefState* TmavArcListEventRefStates::GetRefStateOverValue(int32_t Value) {
  int index;
  return GetRefStateOverValue(Value, index);
}

TmavArcEventRefState* TmavArcListEventRefStates::GetRefStateOverValue(int32_t Value, int& Index) {
  TmavArcEventRefState key(0, Value, "");
  return Lookup(1, key, Index);
}

TmavArcEventRefState* TmavArcListEventRefStates::GetRefStateOverRefName(const std::string& RefName) {
  int index;
  return GetRefStateOverRefName(RefName, index);
}

TmavArcEventRefState* TmavArcListEventRefStates::GetRefStateOverRefName(const std::string& RefName, int& Index) {
  TmavArcEventRefState key(0, 0, RefName);
  return Lookup(2, key, Index);
}

// Without a storage it returns 0 and writes nothing. Otherwise it runs the procedure in its own
// transaction, reads the identifier before closing the query, commits, and only then touches the
// list.
int TmavArcListEventRefStates::AddToStorageRefState(const std::string& RefName, int32_t Value, bool NoJournal) {
  TmavArcIBStorage* storage = Group ? Group->getStorage() : nullptr;
  if (!storage) return 0;
  int id = 0;
  bool written = false;
  try {
    storage->StartTransaction(trpWriteWait);
    mav::db::Query* query = storage->getQuery();
    query->Prepare("EXECUTE PROCEDURE \"mavEventRefStates_IU\"(?, ?, ?)", false);
    query->Params(0).SetInt(Group->Id);
    query->Params(1).SetString(RefName);
    query->Params(2).SetInt(Value);
    query->Execute();
    id = query->FieldByName("Id_Out").AsInt();
    query->Close();
    // A write whose own commit failed wrote nothing.
    written = storage->Commit();
    if (!written) id = 0;
    if (written) {
      // The lookup leaves the list in Id order, so replacing the text of the found decoding in
      // place cannot break the current order.
      if (TmavArcEventRefState* found = GetRefStateOverId(id)) found->RefName = RefName;
      else Add(NewRefState(id, Value, RefName));
      storage->DoBookWritten(bkEventStates);
    }
  } catch (const std::exception& e) {
    storage->SetError(e.what());
  }
  // Only what the storage took goes to the journal; the group is named by its name.
  if (written && !NoJournal && storage->syncIsBuild())
    storage->swapData()->writeAppendEventRefState(Group->Name, RefName, Value);
  return id;
}

// ---------------------------------------------------------------------------------------------
// TmavArcEventState

TmavArcEventState::TmavArcEventState(TmavArcIBStorage* Storage, int32_t Id, std::string Name)
    : Id(Id), Name(std::move(Name)), Storage(Storage) {}

TmavArcEventState::~TmavArcEventState() = default;

// Loads once, even if that load fails: later calls return the same list as it stands, and an
// explicit Reload on it is needed to try again.
TmavArcListEventRefStates* TmavArcEventState::getListEventRefStates() {
  if (!ListEventRefStates) {
    // Kept before it loads, so that a failed load still leaves the group its list.
    ListEventRefStates.reset(new TmavArcListEventRefStates(this, TmavArcListEventRefStates::NoLoad{}));
    ListEventRefStates->Reload();
  }
  return ListEventRefStates.get();
}

// ---------------------------------------------------------------------------------------------
// TmavArcListEventStates

TmavArcListEventStates::TmavArcListEventStates(TmavArcIBStorage* Storage)
    : TmavArcListBook(Storage, "mavMODIFIED_ListEventStates", &TmavArcListEventStates::CompareItemsIds) {
  // The other methods use Storage without testing it and rely on this check.
  if (!Storage) throw mav::Exception("Storage не должно быть NULL");
}

TmavArcListEventStates::~TmavArcListEventStates() { Clear(); }

int TmavArcListEventStates::CompareItemsIds(TmavArcEventState* Item1, TmavArcEventState* Item2) {
  return Sign(Item1->Id, Item2->Id);
}

int TmavArcListEventStates::CompareItemsNames(TmavArcEventState* Item1, TmavArcEventState* Item2) {
  return SignOf(mav::CompareText(Item1->Name, Item2->Name));
}

void TmavArcListEventStates::Reload() {
  // The lambda turns one row into a group. The group's decodings are not read here but at the
  // first getListEventRefStates call.
  LoadFromProcedure("mavEventStates_S", [this](mav::db::Query& query) {
    return new TmavArcEventState(Storage, query.FieldByName("Id_Out").AsInt(), query.FieldByName("Name_Out").AsString());
  });
}

void TmavArcListEventStates::set_TypeSort(TmavArcTypeSort Kind) {
  try {
    // Skips the sort when the order is already right, so a run of lookups by the same field sorts
    // the book at most once.
    if (Kind == TypeSort && getCompareItems()) return;
    TypeSort = Kind;
    switch (Kind) {
      case 0: setCompareItems(&TmavArcListEventStates::CompareItemsIds); break;
      case 1: setCompareItems(&TmavArcListEventStates::CompareItemsNames); break;
      default: throw mav::Exception(kUnknownSort);
    }
    Sort();
  } catch (const std::exception& e) {
    Storage->SetError(e.what());
  }
}

// The order of Kind must match the field filled in Key, as the comparer looks at that field alone.
// The book keeps this order after the call.
TmavArcEventState* TmavArcListEventStates::Lookup(TmavArcTypeSort Kind, TmavArcEventState& Key, int& Index) {
  set_TypeSort(Kind);
  return Find(&Key, Index) ? Get(Index) : nullptr;
}

TmavArcEventState* TmavArcListEventStates::GetEventStateOverId(int32_t Id) {
  int index;
  return GetEventStateOverId(Id, index);
}

TmavArcEventState* TmavArcListEventStates::GetEventStateOverId(int32_t Id, int& Index) {
  // A key can do without a storage: the comparers read just Id and Name, and a group touches its
  // storage only when its decodings are asked for.
  TmavArcEventState key(nullptr, Id, "");
  return Lookup(0, key, Index);
}

TmavArcEventState* TmavArcListEventStates::GetEventStateOverName(const std::string& Name) {
  int index;
  return GetEventStateOverName(Name, index);
}

TmavArcEventState* TmavArcListEventStates::GetEventStateOverName(const std::string& Name, int& Index) {
  TmavArcEventState key(nullptr, 0, Name);
  return Lookup(1, key, Index);
}

int TmavArcListEventStates::AddToStorageGroupState(const std::string& Name, int32_t Id, bool NoJournal) {
  bool written = false;
  const int result = WriteToProcedure(
      "mavEventStates_IU", 2,
      [&](mav::db::Query& query) {
        query.Params(0).SetInt(Id);
        query.Params(1).SetString(Name);
      },
      trpWriteWait, &written);
  // The book is changed only after a successful write. An exception here goes to SetError and
  // leaves written set, because the storage has already taken the group.
  if (written) {
    try {
      // Uses the identifier returned by the procedure, not the one passed in. If 0 is given and 7
      // comes back, the book holds the group under 7 while the journal receives 0.
      if (TmavArcEventState* found = GetEventStateOverId(result)) found->Name = Name;
      else Add(new TmavArcEventState(Storage, result, Name));
      Storage->DoBookWritten(bkEventStates);
    } catch (const std::exception& e) {
      Storage->SetError(e.what());
    }
  }
  // Only what the storage took goes to the journal, with the identifier as it was given.
  if (written && !NoJournal && Storage->syncIsBuild()) Storage->swapData()->writeAppendEventGroupState(Name, Id);
  return result;
}

// The storage deletes first; if it refuses, the book stays as it was. A group that the book does
// not hold is still deleted from the storage and gives true.
bool TmavArcListEventStates::DeleteFromStorageGroup(int32_t Id) {
  if (!ExecuteProcedure("mavEventStates_D_ALL", 1, [&](mav::db::Query& query) { query.Params(0).SetInt(Id); }))
    return false;
  int index;
  // The index is used at once, before anything can reorder the book and make it point at another
  // group.
  if (GetEventStateOverId(Id, index)) Delete(index);
  Storage->DoBookWritten(bkEventStates);
  return true;
}

}  // namespace mavArc
