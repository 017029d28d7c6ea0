/*
 * Holds named view groups, each a list of references to parameters with a colour and an order
 * number, and builds from them the selections of parameters to be read. Groups are loaded by one
 * joined query and written through stored procedures, and the lists in memory follow after the
 * commit. A reference to a parameter of a storage keeps its id and looks it up at each use, so it
 * yields null once the parameter has left the book. Look-ups may re-sort the list they search, so
 * positions obtained earlier do not hold across them.
 */
#include "catalogue/view_groups.h"

#include <QRegularExpression>
#include <QString>

#include <vector>

#include "app/general_helpers.h"
#include "archive/arc_blob.h"
#include "catalogue/book_sort.h"
#include "catalogue/par_book.h"
#include "db/query.h"
#include "platform/exceptions.h"
#include "platform/notifier.h"
#include "platform/text_compare.h"
#include "storage/ib_storage.h"

namespace mavArc {
namespace {

// Divides a selection text into items. The spaces are part of it, so "A||B" is a single item.
constexpr char kSeparator[] = " || ";
constexpr char kTooManyCaption[] = "Превышено суммарное макс. кол-во параметров";
constexpr char kTooManyText[] =
    "Превышено суммарное максимальное кол-во параметров для выбора (1500).\n"
    "Остальные параметры не будут считанны.";

int SignOf(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

// A missing parameter compares as one with an empty name, so a list can still be sorted when some
// of its references no longer resolve.
int CompareNames(TmavArcPar* a, TmavArcPar* b) {
  return SignOf(mav::CompareText(a ? a->Name : std::string(), b ? b->Name : std::string()));
}

int CompareCodes(TmavArcPar* a, TmavArcPar* b) {
  return SignOf(mav::CompareText(a ? a->Code : std::string(), b ? b->Code : std::string()));
}

// A parameter that exists only as a lookup key.
TmavArcPar KeyPar(int32_t Id, const std::string& Name, const std::string& Code) {
  // The key has no storage, so a TmavArcParLink made from it keeps the pointer and the comparisons
  // see the name and code given here. Looking the id up in the book would lose them.
  return TmavArcPar(nullptr, Id, Name, Code, 0, 0, 0, 0, false, "");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TmavArcParLink

TmavArcParLink::TmavArcParLink(TmavArcPar* Par) {
  if (!Par) return;
  Id = Par->Id;
  Storage = Par->getStorage();
  ById = Storage != nullptr;
  // The pointer is kept without ownership: a parameter that has no storage must outlive the link.
  // The look-ups below meet this by declaring the parameter before the key that refers to it.
  if (!ById) Fixed = Par;
}

// Resolves the id anew on each call, so after the book has been reloaded the link gives the
// current object and not a pointer to a destroyed one. Callers have to expect null.
TmavArcPar* TmavArcParLink::get() const {
  if (!ById) return Fixed;
  if (!Storage) return nullptr;
  TmavArcListPar* pars = Storage->getListPar();
  return pars ? pars->GetParOverId(Id) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// TmavArcListViewRefPar

TmavArcListViewRefPar::TmavArcListViewRefPar(TmavArcViewGroup* Group)
    : TmavListTemplate2(true, &TmavArcListViewRefPar::CompareItemsIdPars, true), Group(Group) {}

TmavArcListViewRefPar::~TmavArcListViewRefPar() { Clear(); }

int TmavArcListViewRefPar::CompareItemsIdPars(TmavArcViewRefPar* Item1, TmavArcViewRefPar* Item2) {
  return CompareValues(Item1->getIdPar(), Item2->getIdPar());
}

int TmavArcListViewRefPar::CompareItemsIndexOrders(TmavArcViewRefPar* Item1, TmavArcViewRefPar* Item2) {
  return CompareValues(Item1->IndexOrder, Item2->IndexOrder);
}

int TmavArcListViewRefPar::CompareItemsNamePars(TmavArcViewRefPar* Item1, TmavArcViewRefPar* Item2) {
  return CompareNames(Item1->getPar(), Item2->getPar());
}

void TmavArcListViewRefPar::set_TypeSort(TmavArcTypeSort Kind) {
  // Kind selects from this table: 0 is by parameter id, 1 by order number, 2 by parameter name.
  // The look-ups pass these numbers, so the table and they must change together.
  SetBookTypeSort(*this, TypeSort, Kind, {CompareItemsIdPars, CompareItemsIndexOrders, CompareItemsNamePars});
}

// The search relies on the list being sorted by the field the key carries, so the order is
// switched first and stays switched afterwards. On a miss the result is null and Index is the
// place where such an item would be inserted.
TmavArcViewRefPar* TmavArcListViewRefPar::Lookup(TmavArcTypeSort Kind, TmavArcViewRefPar& Key, int& Index) {
  set_TypeSort(Kind);
  return Find(&Key, Index) ? Get(Index) : nullptr;
}

TmavArcViewRefPar* TmavArcListViewRefPar::GetRefParOverPar(TmavArcPar* Par) {
  int index;
  return GetRefParOverPar(Par, index);
}

// With a null Par no search takes place and Index keeps whatever value it had.
TmavArcViewRefPar* TmavArcListViewRefPar::GetRefParOverPar(TmavArcPar* Par, int& Index) {
  return Par ? GetRefParOverIdPar(Par->Id, Index) : nullptr;
}

TmavArcViewRefPar* TmavArcListViewRefPar::GetRefParOverIdPar(int32_t IdPar) {
  int index;
  return GetRefParOverIdPar(IdPar, index);
}

TmavArcViewRefPar* TmavArcListViewRefPar::GetRefParOverIdPar(int32_t IdPar, int& Index) {
  TmavArcPar par = KeyPar(IdPar, "", "");
  TmavArcViewRefPar key(0, &par, 0, 0);
  return Lookup(0, key, Index);
}

TmavArcViewRefPar* TmavArcListViewRefPar::GetRefParOverNamePar(const std::string& Name) {
  int index;
  return GetRefParOverNamePar(Name, index);
}

TmavArcViewRefPar* TmavArcListViewRefPar::GetRefParOverNamePar(const std::string& Name, int& Index) {
  TmavArcPar par = KeyPar(0, Name, "");
  TmavArcViewRefPar key(0, &par, 0, 0);
  return Lookup(2, key, Index);
}

void TmavArcListViewRefPar::Assign(TmavArcListViewRefPar* Other) {
  Clear();
  if (!Other || Other == this) return;
  for (int i = 0; i < Other->getCount(); ++i) {
    const TmavArcViewRefPar* ref = Other->Get(i);
    // Passes the link on instead of getPar(): for a parameter that is missing from the book
    // getPar() gives null, and the copy would lose the parameter's id.
    Add(new TmavArcViewRefPar(ref->Id, ref->getParLink(), ref->Color, ref->IndexOrder));
  }
}

// ---------------------------------------------------------------------------------------------
// TmavArcViewGroup

TmavArcViewGroup::TmavArcViewGroup(TmavArcIBStorage* Storage, int32_t Id, std::string Name, int32_t IdParBookMain,
                                   int32_t IndexOrder, bool SaveToDatabase)
    : Id(Id),
      Name(std::move(Name)),
      IdParBookMain(IdParBookMain),
      IndexOrder(IndexOrder),
      SaveToDatabase(SaveToDatabase),
      Storage(Storage),
      ListRefPar(std::make_unique<TmavArcListViewRefPar>(this)) {}

TmavArcViewGroup::~TmavArcViewGroup() = default;

void TmavArcViewGroup::Assign(TmavArcViewGroup* Other) {
  // The check for self-assignment has to come before the list is copied, because the list's Assign
  // empties its target first. Storage and SaveToDatabase are not taken over from the other group.
  if (!Other || Other == this) return;
  Id = Other->Id;
  Name = Other->Name;
  IndexOrder = Other->IndexOrder;
  IdParBookMain = Other->IdParBookMain;
  ListRefPar->Assign(Other->ListRefPar.get());
}

// Writes a reference when the group is kept in the database, then adds it to the list if asked.
// The result is the id of the reference, or 0 when the write fails. It is also 0 when neither was
// requested, so a caller must look at SaveToDatabase before treating 0 as an error.
int TmavArcViewGroup::AddToStorageRefPar(int32_t Id, TmavArcPar* Par, TColor Color, int32_t IndexOrder,
                                         bool AddToList) {
  if (!Par) return 0;
  // A colour of -1 asks for a random one; it is settled here so that the database and the list get
  // the same value.
  if (Color == -1) Color = mav::RandomColor();
  if (SaveToDatabase && !Storage) return 0;
  int result = 0;
  try {
    if (SaveToDatabase) {
      Storage->StartTransaction(trpWriteNoWait);
      mav::db::Query* query = Storage->getQuery();
      query->Prepare("EXECUTE PROCEDURE \"mavViewRefParGroup_IU\"(?, ?, ?, ?, ?)", false);
      query->Params(0).SetInt(Id);
      query->Params(1).SetInt(this->Id);
      query->Params(2).SetInt(Par->Id);
      query->Params(3).SetInt(Color);
      query->Params(4).SetInt(IndexOrder);
      query->Execute();
      const int id = query->FieldByName("Id_Out").AsInt();
      query->Close();
      // A reference whose own commit failed was not written.
      if (!Storage->Commit()) return 0;
      result = id;
    }
    if (AddToList) {
      // A parameter already in the list is not added a second time. Its reference keeps its colour
      // and order number, and its id becomes the result.
      if (TmavArcViewRefPar* existing = ListRefPar->GetRefParOverIdPar(Par->Id)) return existing->Id;
      // Without a database there is no id from the procedure, so the list supplies one itself.
      const int32_t id = SaveToDatabase ? result : ListRefPar->GetGenIdNoWriteRefPar();
      ListRefPar->Add(new TmavArcViewRefPar(id, Par, Color, IndexOrder));
      result = id;
    }
  } catch (const std::exception& e) {
    // The storage records the error when there is one. Without it the exception goes on to the
    // caller, as there is no other place to report it.
    if (Storage) Storage->SetError(e.what());
    else throw;
  }
  return result;
}

// Changes the stored row first and the members after a successful commit, so a failed write leaves
// the object matching the database. Without a storage nothing changes, not even in memory.
void TmavArcViewGroup::SetNameAndIndexOrder(const std::string& Name, int32_t IndexOrder) {
  if (!Storage) return;
  bool written = false;
  try {
    Storage->StartTransaction(trpWriteNoWait);
    mav::db::Query* query = Storage->getQuery();
    query->Prepare("EXECUTE PROCEDURE \"mavViewGroups_UR\"(?, ?, ?)", false);
    query->Params(0).SetString(Name);
    query->Params(1).SetInt(IndexOrder);
    query->Params(2).SetInt(Id);
    query->Execute();
    query->Close();
    written = Storage->Commit();
  } catch (const std::exception& e) {
    Storage->SetError(e.what());
  }
  if (!written) return;
  this->Name = Name;
  this->IndexOrder = IndexOrder;
}

// Removes the stored references of this group by its id, and empties the list as well if ClearList
// is set. The list is touched last: when the method returns false, the references in memory are
// still there. A group that is not kept in the database skips straight to that step.
bool TmavArcViewGroup::DeleteFromStorageRefPar(bool ClearList) {
  if (SaveToDatabase) {
    if (!Storage) return false;
    try {
      Storage->StartTransaction(trpWriteNoWait);
      mav::db::Query* query = Storage->getQuery();
      query->Prepare("EXECUTE PROCEDURE \"mavViewRefParGroup_D\"(?)", false);
      query->Params(0).SetInt(Id);
      query->Execute();
      query->Close();
      if (!Storage->Commit()) return false;
    } catch (const std::exception& e) {
      Storage->SetError(e.what());
      return false;
    }
  }
  if (ClearList) ListRefPar->Clear();
  return true;
}

// ---------------------------------------------------------------------------------------------
// TmavArcListViewGroup

TmavArcListViewGroup::TmavArcListViewGroup(TmavArcIBStorage* Storage)
    : TmavArcListBook(Storage, "mavMODIFIED_ListViewGroup", &TmavArcListViewGroup::CompareItemsNames) {
  if (!Storage) throw mav::Exception("Storage не должно быть NULL");
}

TmavArcListViewGroup::~TmavArcListViewGroup() { Clear(); }

int TmavArcListViewGroup::CompareItemsIds(TmavArcViewGroup* Item1, TmavArcViewGroup* Item2) {
  return CompareValues(Item1->Id, Item2->Id);
}

int TmavArcListViewGroup::CompareItemsNames(TmavArcViewGroup* Item1, TmavArcViewGroup* Item2) {
  return SignOf(mav::CompareText(Item1->Name, Item2->Name));
}

int TmavArcListViewGroup::CompareItemsIndexOrders(TmavArcViewGroup* Item1, TmavArcViewGroup* Item2) {
  return CompareValues(Item1->IndexOrder, Item2->IndexOrder);
}

void TmavArcListViewGroup::set_TypeSort(TmavArcTypeSort Kind) {
  // Here 0 is by id, 1 by name and 2 by order number. The selection code asks for 1 directly when
  // it walks the groups by name.
  SetBookTypeSort(*this, TypeSort, Kind, {CompareItemsIds, CompareItemsNames, CompareItemsIndexOrders});
}

void TmavArcListViewGroup::ClearItems() {
  // Groups with an id of 0 or less survive a reload. Going backwards keeps the remaining positions
  // valid while items are deleted: with ids 5, 0, 7 position 2 goes first, then position 0, and
  // the group with id 0 stays.
  for (int i = getCount() - 1; i >= 0; --i)
    if (Get(i)->Id > 0) Delete(i);
}

void TmavArcListViewGroup::Reload() {
  if (IsReloading) return;
  IsReloading = true;
  std::string error;
  std::vector<std::string> missing;
  // Ordering is switched off while rows are added and switched on again after the catch block, so
  // a failed query does not leave the book unsorted.
  SetSorted(false);
  try {
    ClearItems();
    if (Storage->getConnected()) {
      TmavArcListPar* pars = Storage->getListPar();
      Storage->StartTransaction(trpRead);
      mav::db::Query* query = Storage->getQuery();
      // The outer join keeps groups that have no references; such a group comes as one row with
      // empty reference columns. The loop below depends on the sorting by group id, which puts the
      // rows of a group next to each other.
      query->Prepare(
          "SELECT G.\"Id\", G.\"Name\", G.\"IdParBookMain\", G.\"IndexOrder\", R.\"Id\" AS \"Id1\", "
          "R.\"IdViewGroups\", R.\"IdParBook\", R.\"Color\", R.\"IndexOrder\" AS \"IndexOrder1\" "
          "FROM \"mavViewRefParGroup\" R RIGHT OUTER JOIN \"mavViewGroups\" G ON R.\"IdViewGroups\" = G.\"Id\" "
          "ORDER BY G.\"Id\", R.\"Id\"");
      query->Execute();
      int32_t previous = -1;
      TmavArcViewGroup* group = nullptr;
      while (query->Fetch()) {
        const int32_t id = query->Fields(0).AsInt();
        // A new id starts a new group. Rows with group and reference ids (3, 10), (3, 11), (5,
        // none) give group 3 with two references and group 5 with an empty list.
        if (id != previous || !group) {
          group = new TmavArcViewGroup(Storage, id, query->Fields(1).AsString(), query->Fields(2).AsInt(),
                                       query->Fields(3).AsInt(), true);
          Add(group);
          previous = id;
        }
        const int32_t refId = query->Fields(4).AsInt();
        // This is the row of a group without references: the group has been added above and there
        // is nothing more to read from the row.
        if (refId == 0) continue;
        const int32_t parId = query->Fields(6).AsInt();
        TmavArcPar* par = pars->GetParOverId(parId);
        if (!par) {
          // ReportedRefs is kept between reloads, so a broken reference that was reported once
          // does not fill the log again with each reload.
          if (ReportedRefs.insert(refId).second)
            missing.push_back("Ссылка " + std::to_string(refId) + " группы просмотра \"" + group->Name +
                              "\" указывает на отсутствующий параметр " + std::to_string(parId));
          continue;
        }
        group->getListRefPar()->Add(
            new TmavArcViewRefPar(refId, par, query->Fields(7).AsInt(), query->Fields(8).AsInt()));
      }
      query->Close();
      Storage->Commit();
      Modified = false;
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  SetSorted(true);
  IsReloading = false;
  // Cleared even after an error or without a connection, whereas Modified is reset only once the
  // rows have been read.
  NeedsLoad = false;
  // The messages and the error are passed on after the order and the flags have been restored, so
  // code reached through the storage finds the book out of its loading state.
  for (const auto& text : missing) Storage->AddLogMessage("TmavArcListViewGroup", text, true);
  if (!error.empty()) Storage->SetError(error);
}

TmavArcViewGroup* TmavArcListViewGroup::Lookup(TmavArcTypeSort Kind, TmavArcViewGroup& Key, int& Index) {
  set_TypeSort(Kind);
  return Find(&Key, Index) ? Get(Index) : nullptr;
}

TmavArcViewGroup* TmavArcListViewGroup::GetViewGroupOverName(const std::string& Name) {
  int index;
  return GetViewGroupOverName(Name, index);
}

TmavArcViewGroup* TmavArcListViewGroup::GetViewGroupOverName(const std::string& Name, int& Index) {
  TmavArcViewGroup key(nullptr, 0, Name, 0, 0, false);
  return Lookup(1, key, Index);
}

TmavArcViewGroup* TmavArcListViewGroup::GetViewGroupOverId(int32_t Id) {
  int index;
  return GetViewGroupOverId(Id, index);
}

TmavArcViewGroup* TmavArcListViewGroup::GetViewGroupOverId(int32_t Id, int& Index) {
  TmavArcViewGroup key(nullptr, Id, "", 0, 0, false);
  return Lookup(0, key, Index);
}

int TmavArcListViewGroup::AddToStorageGroup(int32_t Id, const std::string& Name, int32_t IdParBookMain,
                                            int32_t IndexOrder, bool AddToList, TmavArcViewGroup** Group) {
  if (Group) *Group = nullptr;
  // The name identifies a group. If the book already has it, that group's id is returned and
  // nothing is written, whatever Id, IdParBookMain and IndexOrder were passed.
  if (TmavArcViewGroup* existing = GetViewGroupOverName(Name)) {
    if (Group) *Group = existing;
    return existing->Id;
  }
  bool written = false;
  const int id = WriteToProcedure(
      "mavViewGroups_IU", 4,
      [&](mav::db::Query& query) {
        query.Params(0).SetInt(Id);
        query.Params(1).SetString(Name);
        query.Params(2).SetInt(IdParBookMain);
        query.Params(3).SetInt(IndexOrder);
      },
      trpWriteNoWait, &written);
  // The book and its listeners follow only a confirmed write. With AddToList off, Group stays null
  // even though the row has been written.
  if (written && AddToList) {
    auto* group = new TmavArcViewGroup(Storage, id, Name, IdParBookMain, IndexOrder, true);
    Add(group);
    Storage->DoBookWritten(bkViewGroup);
    if (Group) *Group = group;
  }
  return id;
}

// Saves a whole group: its row first, then the stored references are deleted and written again
// from the group's list. The methods called make their own StartTransaction and Commit calls
// between the start here and the Commit at the end. RefsToList tells whether the list is rebuilt
// with new objects or its items stay and get new ids.
int TmavArcListViewGroup::AddToStorageGroup(TmavArcViewGroup* Group, bool AddToList, bool RefsToList) {
  if (!Group) return 0;
  Storage->StartTransaction(trpWriteNoWait);
  // Nothing of a failed save may stay: its references are deleted before the new ones are written.
  auto fail = [this] {
    // Rolls back only while a transaction is open, which covers a step that has already ended it
    // before reporting failure.
    if (Storage->getInTransaction()) Storage->Rollback();
    return 0;
  };
  try {
    TmavArcViewGroup* found = nullptr;
    const int id =
        AddToStorageGroup(Group->Id, Group->Name, Group->IdParBookMain, Group->IndexOrder, AddToList, &found);
    if (id == 0) {
      Storage->Commit();
      return 0;
    }
    // The id must be set before the next steps, since deleting and adding references both use
    // Group->Id. When a group of that name already existed, this is its id, and its stored
    // references are the ones replaced.
    Group->Id = id;
    // The references as they are before the deletion, which may clear the list.
    struct Ref {
      TmavArcViewRefPar* Item;
      TmavArcPar* Par;
      TColor Color;
    };
    std::vector<Ref> refs;
    TmavArcListViewRefPar* list = Group->getListRefPar();
    // With RefsToList the deletion destroys the items, so no pointer to them is kept, just the
    // parameter and colour. Otherwise the items live on and receive their new ids in the loop
    // below.
    for (int i = 0; i < list->getCount(); ++i)
      refs.push_back({RefsToList ? nullptr : list->Get(i), list->Get(i)->getPar(), list->Get(i)->Color});
    if (!Group->DeleteFromStorageRefPar(RefsToList)) return fail();
    for (size_t i = 0; i < refs.size(); ++i) {
      // A parameter that has left the book is gone from the storage's references as well.
      if (!refs[i].Par) continue;
      // The new order number is the position in the list as it was sorted when copied, counted
      // from 1, not the old IndexOrder. A skipped parameter leaves a gap: if the second of three
      // is gone, the others get 1 and 3.
      const int refId = Group->AddToStorageRefPar(0, refs[i].Par, refs[i].Color, static_cast<int32_t>(i) + 1,
                                                  RefsToList);
      // A group outside the database legitimately gets 0 when nothing is added to the list, so 0
      // means failure just for a saved group.
      if (refId == 0 && Group->SaveToDatabase) return fail();
      if (refs[i].Item) refs[i].Item->Id = refId;
    }
    if (!Storage->Commit()) return 0;
    return Group->Id;
  } catch (...) {
    fail();
    throw;
  }
}

// A name that is not in the book counts as deleted and gives true. The row is removed first; if
// that fails, the group stays in the list.
bool TmavArcListViewGroup::DeleteFromStorageGroup(const std::string& Name) {
  TmavArcViewGroup* group = GetViewGroupOverName(Name);
  if (!group) return true;
  const int32_t id = group->Id;
  if (!ExecuteProcedure("mavViewGroups_D", 1, [&](mav::db::Query& query) { query.Params(0).SetInt(id); },
                        trpWriteNoWait))
    return false;
  // The position is taken after the write and not from the look-up, and a group that is no longer
  // in the list is not deleted again.
  const int index = IndexOf(group);
  if (index >= 0) Delete(index);
  Storage->DoBookWritten(bkViewGroup);
  return true;
}

// ---------------------------------------------------------------------------------------------
// TmavArcListIdEditData

TmavArcListIdEditData::TmavArcListIdEditData()
    : TmavListTemplate2(true, &TmavArcListIdEditData::CompareNBlobAndNameTable, true) {}

int TmavArcListIdEditData::CompareNBlobAndNameTable(TmavArcIdEditData* Item1, TmavArcIdEditData* Item2) {
  // The table name and blob number are joined and compared as text, so within a table blob 10
  // comes before blob 2. That is harmless for searching, which uses the same comparison, but a
  // walk through the list is not in numeric order.
  return SignOf(mav::CompareText(Item1->NameTable + std::to_string(Item1->NBlob),
                                 Item2->NameTable + std::to_string(Item2->NBlob)));
}

TmavArcIdEditData* TmavArcListIdEditData::GetIdEditDataOverNBlobAndNameTable(int16_t NBlob,
                                                                            const std::string& NameTable) {
  int index;
  return GetIdEditDataOverNBlobAndNameTable(NBlob, NameTable, index);
}

TmavArcIdEditData* TmavArcListIdEditData::GetIdEditDataOverNBlobAndNameTable(int16_t NBlob,
                                                                            const std::string& NameTable,
                                                                            int& Index) {
  TmavArcIdEditData key(false, NBlob, 0, NameTable);
  return Find(&key, Index) ? Get(Index) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// TmavArcViewRefParRead

TmavArcViewRefParRead::TmavArcViewRefParRead(int32_t Id, TmavArcPar* Par, TColor Color, int32_t IndexOrder)
    : TmavArcViewRefParRead(Id, TmavArcParLink(Par), Color, IndexOrder) {}

TmavArcViewRefParRead::TmavArcViewRefParRead(int32_t Id, const TmavArcParLink& Par, TColor Color,
                                             int32_t IndexOrder)
    : Id(Id),
      Color(Color),
      IndexOrder(IndexOrder),
      Par(Par),
      ListIdEditAnalog(std::make_unique<TmavArcListIdEditData>()),
      ListIdEditCounter(std::make_unique<TmavArcListIdEditData>()) {}

TmavArcViewRefParRead::~TmavArcViewRefParRead() = default;

// Two periodic kinds have a stored position. Other kinds read as -1, and the setter ignores them.
int TmavArcViewRefParRead::getIndexPeriodicData(TmavArcEnumTypeArc Type) const {
  if (Type == taPeriodicAnalog) return IndexPeriodicAnalog;
  if (Type == taPeriodicCounter) return IndexPeriodicCounter;
  return -1;
}

void TmavArcViewRefParRead::setIndexPeriodicData(TmavArcEnumTypeArc Type, int Index) {
  if (Type == taPeriodicAnalog) IndexPeriodicAnalog = Index;
  else if (Type == taPeriodicCounter) IndexPeriodicCounter = Index;
}

// The list returned still belongs to this object. Null for another kind makes ReadIdDataEdit
// return 0 without reading.
TmavArcListIdEditData* TmavArcViewRefParRead::getListIdEditPeriodic(TmavArcEnumTypeArc Type) const {
  if (Type == taPeriodicAnalog) return ListIdEditAnalog.get();
  if (Type == taPeriodicCounter) return ListIdEditCounter.get();
  return nullptr;
}

int TmavArcViewRefParRead::ReadIdDataEdit(TmavArcEnumTypeArc Type, mav::db::Query* Query,
                                          mavListTemplate2::TmavListTemplate2<TmavArcBlob>* Blobs,
                                          const std::string& NameTable, bool First) {
  TmavArcListIdEditData* list = getListIdEditPeriodic(Type);
  return list ? ReadIdDataEdit(list, Query, Blobs, NameTable, First) : 0;
}

// Finds out which blobs of the current row have changed by comparing their ids with those
// remembered per table and blob number. The first read sets the starting point. For example, id 7
// at first is unmodified, 9 on the next read is modified, and 9 once more is unmodified again. The
// result is the number of blobs examined, not of those changed.
int TmavArcViewRefParRead::ReadIdDataEdit(TmavArcListIdEditData* List, mav::db::Query* Query,
                                          mavListTemplate2::TmavListTemplate2<TmavArcBlob>* Blobs,
                                          const std::string& NameTable, bool First) {
  if (!List || !Query || !Blobs) return 0;
  for (int i = 0; i < Blobs->getCount(); ++i) {
    const TmavArcBlob* blob = Blobs->Get(i);
    const uint64_t idEdit = Query->FieldByName(blob->NameData).BlobId();
    TmavArcIdEditData* mark = List->GetIdEditDataOverNBlobAndNameTable(blob->NBlob, NameTable);
    if (!mark) {
      // A blob met for the first time on a later read has no earlier id to compare with and counts
      // as modified.
      List->Add(new TmavArcIdEditData(!First, blob->NBlob, idEdit, NameTable));
    } else if (First) {
      mark->IdEdit = idEdit;
      mark->IsModified = false;
    } else {
      // The comparison has to come before the new id is stored, or the two would be equal on each
      // read.
      mark->IsModified = mark->IdEdit != idEdit;
      mark->IdEdit = idEdit;
    }
  }
  return Blobs->getCount();
}

// ---------------------------------------------------------------------------------------------
// TmavArcListViewRefParRead

TmavArcListViewRefParRead::TmavArcListViewRefParRead(TmavArcViewGroupRead* Owner)
    : TmavListTemplate2(true, &TmavArcListViewRefParRead::CompareItemsIds, true), Owner(Owner) {}

TmavArcListViewRefParRead::~TmavArcListViewRefParRead() { Clear(); }

void TmavArcListViewRefParRead::Clear() {
  TmavListTemplate2::Clear();
  // The set of parameter ids must be emptied together with the items; otherwise a later append
  // would skip parameters that are no longer in the list.
  IdPars.clear();
}

int TmavArcListViewRefParRead::CompareItemsIds(TmavArcViewRefParRead* Item1, TmavArcViewRefParRead* Item2) {
  return CompareValues(Item1->getIdPar(), Item2->getIdPar());
}

int TmavArcListViewRefParRead::CompareItemsNames(TmavArcViewRefParRead* Item1, TmavArcViewRefParRead* Item2) {
  return CompareNames(Item1->getPar(), Item2->getPar());
}

int TmavArcListViewRefParRead::CompareItemsCodes(TmavArcViewRefParRead* Item1, TmavArcViewRefParRead* Item2) {
  return CompareCodes(Item1->getPar(), Item2->getPar());
}

void TmavArcListViewRefParRead::set_TypeSort(TmavArcTypeSort Kind) {
  // Here 0 is by id, 1 by name and 2 by code. The numbers differ from TmavArcListViewRefPar, where
  // the name is 2.
  SetBookTypeSort(*this, TypeSort, Kind, {CompareItemsIds, CompareItemsNames, CompareItemsCodes});
}

TmavArcViewRefParRead* TmavArcListViewRefParRead::Lookup(TmavArcTypeSort Kind, TmavArcViewRefParRead& Key,
                                                         int& Index) {
  set_TypeSort(Kind);
  return Find(&Key, Index) ? Get(Index) : nullptr;
}

TmavArcViewRefParRead* TmavArcListViewRefParRead::GetRefParOverIdPar(int32_t IdPar) {
  int index;
  return GetRefParOverIdPar(IdPar, index);
}

TmavArcViewRefParRead* TmavArcListViewRefParRead::GetRefParOverIdPar(int32_t IdPar, int& Index) {
  TmavArcPar par = KeyPar(IdPar, "", "");
  TmavArcViewRefParRead key(0, &par, 0, 0);
  return Lookup(0, key, Index);
}

TmavArcViewRefParRead* TmavArcListViewRefParRead::GetRefParOverNamePar(const std::string& Name) {
  int index;
  return GetRefParOverNamePar(Name, index);
}

TmavArcViewRefParRead* TmavArcListViewRefParRead::GetRefParOverNamePar(const std::string& Name, int& Index) {
  TmavArcPar par = KeyPar(0, Name, "");
  TmavArcViewRefParRead key(0, &par, 0, 0);
  return Lookup(1, key, Index);
}

TmavArcViewRefParRead* TmavArcListViewRefParRead::GetRefParOverCodePar(const std::string& Code) {
  int index;
  return GetRefParOverCodePar(Code, index);
}

TmavArcViewRefParRead* TmavArcListViewRefParRead::GetRefParOverCodePar(const std::string& Code, int& Index) {
  TmavArcPar par = KeyPar(0, "", Code);
  TmavArcViewRefParRead key(0, &par, 0, 0);
  return Lookup(2, key, Index);
}

int TmavArcListViewRefParRead::Assign(TmavArcListViewRefPar* Refs) { return Assign(Refs, false); }

// Copies references for reading, either replacing the content or appending to it, and returns the
// size of the whole list. A null Refs without Append just empties it.
int TmavArcListViewRefParRead::Assign(TmavArcListViewRefPar* Refs, bool Append) {
  if (!Append) Clear();
  if (Refs) {
    for (int i = 0; i < Refs->getCount(); ++i) {
      // The limit applies to the list as a whole, including items from earlier appends. The loop
      // stops at the first reference beyond it, so the warning appears once per call.
      if (getCount() >= mavArcMaxCountRefParRead) {
        mav::ShowMessage(kTooManyText, kTooManyCaption, mav::MessageKind::Warning);
        break;
      }
      const TmavArcViewRefPar* ref = Refs->Get(i);
      // When appending, the first reference to a parameter wins: groups with parameters 1, 2 and
      // then 2, 3 give 1, 2, 3, and 2 keeps the colour from the first group. Ids are recorded in
      // append mode only.
      if (Append && !IdPars.insert(ref->getIdPar()).second) continue;
      Add(new TmavArcViewRefParRead(ref->Id, ref->getParLink(), ref->Color, ref->IndexOrder));
    }
  }
  CountRefPar = CountRefParAll = getCount();
  return getCount();
}

// ---------------------------------------------------------------------------------------------
// TmavArcListViewRefParReadUnique

TmavArcListViewRefParReadUnique::TmavArcListViewRefParReadUnique(bool OwnsItems)
    : TmavListTemplate2(OwnsItems, &TmavArcListViewRefParReadUnique::CompareItemsIdPar, false) {}

int TmavArcListViewRefParReadUnique::CompareItemsIdPar(TmavArcViewRefParRead* Item1, TmavArcViewRefParRead* Item2) {
  return CompareValues(Item1->getIdPar(), Item2->getIdPar());
}

// Inserts at the position found by the search, which keeps the list ordered by parameter id. A
// null item or a parameter already present gives -1, and a refused item is not taken over: it
// stays with the caller.
int TmavArcListViewRefParReadUnique::Add(TmavArcViewRefParRead* Item) {
  if (!Item) return -1;
  int index = 0;
  if (Find(Item, index)) return -1;
  Insert(index, Item);
  return index;
}

TmavArcViewRefParRead* TmavArcListViewRefParReadUnique::GetRefParOverIdPar(int32_t IdPar) {
  int index;
  return GetRefParOverIdPar(IdPar, index);
}

TmavArcViewRefParRead* TmavArcListViewRefParReadUnique::GetRefParOverIdPar(int32_t IdPar, int& Index) {
  TmavArcPar par = KeyPar(IdPar, "", "");
  TmavArcViewRefParRead key(0, &par, 0, 0);
  return Find(&key, Index) ? Get(Index) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// TmavArcViewGroupRead

TmavArcViewGroupRead::TmavArcViewGroupRead(const std::string& Text, TmavArcIBStorage* Storage)
    : TmavArcListReloadBase(""),
      ListRefParRead(std::make_unique<TmavArcListViewRefParRead>(this)),
      Storage(Storage) {
  // Storage is already set by the initializer list at this point; without it Assign would leave
  // the selection empty.
  Assign(Text);
}

TmavArcViewGroupRead::TmavArcViewGroupRead(TmavArcListParTemplate* List)
    : TmavArcListReloadBase(""), ListRefParRead(std::make_unique<TmavArcListViewRefParRead>(this)) {
  Assign(List);
}

TmavArcViewGroupRead::~TmavArcViewGroupRead() = default;

void TmavArcViewGroupRead::ClearItems() { ListRefParRead->Clear(); }

void TmavArcViewGroupRead::setStorage(TmavArcIBStorage* Value) {
  Storage = Value;
  // Each link looks its parameter up through its own storage pointer, so changing the member alone
  // would leave the references tied to the previous storage.
  for (int i = 0; i < ListRefParRead->getCount(); ++i) ListRefParRead->Get(i)->Par.setStorage(Value);
}

void TmavArcViewGroupRead::Reload() {
  if (IsReloading) return;
  IsReloading = true;
  try {
    // The copy is needed because Assign takes its text by reference and writes to Name while still
    // splitting that text. Passing Name itself would change the text in the middle of the walk.
    Assign(std::string(Name));
  } catch (...) {
    // Without this reset the guard at the top would turn later reloads into no-ops after one
    // failure.
    IsReloading = false;
    throw;
  }
  Modified = false;
  IsReloading = false;
}

void TmavArcViewGroupRead::Assign(TmavArcListParTemplate* List) {
  // A null list leaves the present selection as it is, while an empty one clears it.
  if (!List) return;
  ListRefParRead->Clear();
  for (int i = 0; i < List->getCount(); ++i)
    ListRefParRead->Add(new TmavArcViewRefParRead(0, List->Get(i), mav::RandomColor(), i));
}

void TmavArcViewGroupRead::AssignAllPar() {
  TmavArcListPar* pars = Storage->getListPar();
  for (int i = 0; i < pars->getCount(); ++i)
    ListRefParRead->Add(new TmavArcViewRefParRead(0, pars->Get(i), mav::RandomColor(), i));
}

// Adds the parameters whose names match the expression and raises an exception if it is not valid.
// The asterisk has its regular expression meaning, not that of a file mask: "T.*1" finds a T
// followed somewhere by a 1, while a leading asterisk is an invalid expression.
void TmavArcViewGroupRead::AssignRegExpr(const std::string& Item) {
  const QRegularExpression expression(QString::fromStdString(Item));
  if (!expression.isValid())
    throw mav::Exception("Неверное регулярное выражение \"" + Item +
                         "\": " + expression.errorString().toStdString());
  // A match limit hit inside the expression library counts as no match.
  TmavArcListPar* pars = Storage->getListPar();
  int matches = 0;
  // The walk ends quietly once the match limit is reached; parameters further on in the book are
  // not tested.
  for (int i = 0; i < pars->getCount() && matches < mavArcMaxCountRegExprMatches; ++i) {
    TmavArcPar* par = pars->Get(i);
    // The match may lie anywhere in the name, so an expression has to carry its own anchors to fix
    // the start or the end.
    if (!expression.match(QString::fromStdString(par->Name)).hasMatch()) continue;
    ListRefParRead->Add(new TmavArcViewRefParRead(0, par, mav::RandomColor(), i));
    ++matches;
  }
}

// Tries the text as a group name first and then as a parameter name, so a group hides a parameter
// of the same name. True means a group was found; a single parameter and an unknown name both give
// false, which makes the caller keep the typed text as Name.
bool TmavArcViewGroupRead::AssignName(const std::string& Text, bool Append) {
  if (TmavArcViewGroup* group = Storage->getListViewGroup()->GetViewGroupOverName(Text)) {
    Id = group->Id;
    Name = group->Name;
    IdParBookMain = group->IdParBookMain;
    ListRefParRead->Assign(group->getListRefPar(), Append);
    return true;
  }
  if (TmavArcPar* par = Storage->getListPar()->GetParOverNameAndIdTask(Text, 1))
    ListRefParRead->Add(new TmavArcViewRefParRead(0, par, mav::RandomColor(), 0));
  return false;
}

void TmavArcViewGroupRead::Assign(const std::string& Text) {
  ListRefParRead->Clear();
  if (!Storage) return;
  if (Text == mavArcNameGroupAllPar) {
    Name = Text;
    AssignAllPar();
    return;
  }
  const std::string_view separator = kSeparator;
  // With several items the groups are appended, since a plain assignment would clear what earlier
  // items have added.
  const bool multiple = Text.find(separator) != std::string::npos;
  bool singleGroup = false;
  size_t start = 0;
  while (true) {
    // For "A || B" the separator is found at 1, the item is "A" and the next search starts at 1 +
    // 4 = 5. There none is found, so the rest, "B", is the last item.
    const size_t end = Text.find(separator, start);
    const std::string item = Text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (item.find('*') != std::string::npos) {
      Name = item;
      AssignRegExpr(item);
    } else if (!item.empty() && item.back() == '\\') {
      // The names first: a lookup may reload the book under the walk.
      std::vector<std::string> names;
      TmavArcListViewGroup* groups = Storage->getListViewGroup();
      // Fixes the order by name before the positions are walked, so the matching groups are added
      // in name order.
      groups->set_TypeSort(1);
      for (int i = 0; i < groups->getCount(); ++i)
        if (groups->Get(i)->Name.compare(0, item.size(), item) == 0) names.push_back(groups->Get(i)->Name);
      // Appends even when this is the sole item, because several groups may match. singleGroup is
      // left alone, so Name ends up as the typed prefix and not as the last group's name.
      for (const auto& name : names) AssignName(name, true);
    } else {
      singleGroup = AssignName(item, multiple);
    }
    if (end == std::string::npos) break;
    start = end + separator.size();
  }
  // A reload replays the same selection; a single group keeps the group's own name.
  if (multiple || !singleGroup) Name = Text;
}

}  // namespace mavArc
