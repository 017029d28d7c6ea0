#pragma once
// View groups: named, stored sets of parameters that operators look at together, and the
// parameter selections of the read views, resolved from a selection text or a parameter list.
//
// References and selection entries hold their parameter by identifier and find it in the
// parameter book of its storage when asked, so a reload of that book leaves nothing dangling.
// A parameter without a storage (from a caller's own list) is held as given.
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "storage/arc_common.h"
#include "storage/list_book.h"
#include "storage/list_reload_base.h"
#include "storage/list_template2.h"

namespace mav::db {
class Query;
}

namespace mavArc {

class TmavArcIBStorage;
class TmavArcPar;
class TmavArcListParTemplate;
class TmavArcBlob;
class TmavArcViewGroup;
class TmavArcViewGroupRead;

//! A colour as the plots and tables take it (0x00BBGGRR).
using TColor = int32_t;

//! Most group references a selection takes, and most matches of one regular-expression item.
inline constexpr int mavArcMaxCountRefParRead = 1500;
inline constexpr int mavArcMaxCountRegExprMatches = 1499;

//! A parameter held by identifier in the parameter book of a storage, or as given when it has no
//! storage.
class TmavArcParLink {
public:
  TmavArcParLink() = default;
  explicit TmavArcParLink(TmavArcPar* Par);

  //! The parameter now; null when its book no longer holds it or no storage is bound.
  TmavArcPar* get() const;
  int32_t getId() const { return Id; }
  //! A parameter held by identifier is looked up in this storage from now on.
  void setStorage(TmavArcIBStorage* Value) {
    if (ById) Storage = Value;
  }

private:
  int32_t Id = 0;
  bool ById = false;
  TmavArcIBStorage* Storage = nullptr;
  TmavArcPar* Fixed = nullptr;
};

//! One parameter reference of a view group.
class TmavArcViewRefPar {
public:
  TmavArcViewRefPar(int32_t Id, TmavArcPar* Par, TColor Color, int32_t IndexOrder)
      : Id(Id), Color(Color), IndexOrder(IndexOrder), Par(Par) {}
  TmavArcViewRefPar(int32_t Id, const TmavArcParLink& Par, TColor Color, int32_t IndexOrder)
      : Id(Id), Color(Color), IndexOrder(IndexOrder), Par(Par) {}

  //! The parameter; null when it has left its book.
  TmavArcPar* getPar() const { return Par.get(); }
  int32_t getIdPar() const { return Par.getId(); }
  void setPar(TmavArcPar* Value) { Par = TmavArcParLink(Value); }
  const TmavArcParLink& getParLink() const { return Par; }

  //! Row of "mavViewRefParGroup"; negative for a reference kept in memory only.
  int32_t Id;
  TColor Color;
  //! Order of the parameter within the group.
  int32_t IndexOrder;

private:
  TmavArcParLink Par;
};

//! The references of one group, owned.
class TmavArcListViewRefPar : public mavListTemplate2::TmavListTemplate2<TmavArcViewRefPar> {
public:
  //! Sort kinds: 0 by parameter Id, 1 by IndexOrder, 2 by parameter name.
  using TmavArcTypeSort = uint8_t;

  explicit TmavArcListViewRefPar(TmavArcViewGroup* Group);
  ~TmavArcListViewRefPar() override;

  //! The reference of a parameter (null for a null parameter).
  TmavArcViewRefPar* GetRefParOverPar(TmavArcPar* Par);
  TmavArcViewRefPar* GetRefParOverPar(TmavArcPar* Par, int& Index);
  TmavArcViewRefPar* GetRefParOverIdPar(int32_t IdPar);
  TmavArcViewRefPar* GetRefParOverIdPar(int32_t IdPar, int& Index);
  TmavArcViewRefPar* GetRefParOverNamePar(const std::string& Name);
  TmavArcViewRefPar* GetRefParOverNamePar(const std::string& Name, int& Index);
  //! Becomes a copy of the other list's references.
  void Assign(TmavArcListViewRefPar* Other);
  //! Re-sorts the whole list when the kind changes; raises "Неизвестный тип сортировки".
  void set_TypeSort(TmavArcTypeSort Kind);
  TmavArcTypeSort get_TypeSort() const { return TypeSort; }
  TmavArcViewGroup* getGroup() const { return Group; }
  //! The next identifier of a reference kept in memory only (-1, -2, ...).
  int32_t GetGenIdNoWriteRefPar() { return NextIdNoWrite--; }

  static int CompareItemsIdPars(TmavArcViewRefPar* Item1, TmavArcViewRefPar* Item2);
  static int CompareItemsIndexOrders(TmavArcViewRefPar* Item1, TmavArcViewRefPar* Item2);
  static int CompareItemsNamePars(TmavArcViewRefPar* Item1, TmavArcViewRefPar* Item2);

private:
  TmavArcViewRefPar* Lookup(TmavArcTypeSort Kind, TmavArcViewRefPar& Key, int& Index);

  TmavArcTypeSort TypeSort = 0;
  TmavArcViewGroup* Group;
  int32_t NextIdNoWrite = -1;
};

//! One view group with its references.
class TmavArcViewGroup {
public:
  TmavArcViewGroup(TmavArcIBStorage* Storage, int32_t Id, std::string Name, int32_t IdParBookMain,
                   int32_t IndexOrder, bool SaveToDatabase);
  virtual ~TmavArcViewGroup();
  TmavArcViewGroup(const TmavArcViewGroup&) = delete;
  TmavArcViewGroup& operator=(const TmavArcViewGroup&) = delete;

  //! Takes the other group's Id, Name, IndexOrder, IdParBookMain and references.
  void Assign(TmavArcViewGroup* Other);
  //! Writes a reference ("mavViewRefParGroup_IU", stored groups only) and, when asked, puts it
  //! into the list; the reference's Id, or 0 when nothing was written. A colour of -1 becomes
  //! a random one.
  int AddToStorageRefPar(int32_t Id, TmavArcPar* Par, TColor Color, int32_t IndexOrder, bool AddToList);
  //! Renames and reorders the group in the storage ("mavViewGroups_UR"), then in memory.
  void SetNameAndIndexOrder(const std::string& Name, int32_t IndexOrder);
  //! Removes the group's references from the storage (stored groups) and, when asked, from the
  //! list; false on failure.
  bool DeleteFromStorageRefPar(bool ClearList);
  TmavArcListViewRefPar* getListRefPar() const { return ListRefPar.get(); }
  TmavArcIBStorage* getStorage() const { return Storage; }

  //! Row of "mavViewGroups"; negative for a temporary group.
  int32_t Id;
  std::string Name;
  int32_t IdParBookMain;
  int32_t IndexOrder;
  //! False for a temporary group, whose changes never reach the storage.
  bool SaveToDatabase;

private:
  TmavArcIBStorage* Storage;
  std::unique_ptr<TmavArcListViewRefPar> ListRefPar;
};

//! The view-group book of a storage (event "mavMODIFIED_ListViewGroup"). Temporary groups
//! (Id 0 or less) live in memory only and outlast reloads.
class TmavArcListViewGroup : public TmavArcListBook<TmavArcViewGroup> {
public:
  //! Sort kinds: 0 by Id, 1 by Name, 2 by IndexOrder.
  using TmavArcTypeSort = uint8_t;

  //! Raises "Storage не должно быть NULL" without a storage.
  explicit TmavArcListViewGroup(TmavArcIBStorage* Storage);
  ~TmavArcListViewGroup() override;

  //! Replaces the stored groups by the storage's; temporary groups stay. References whose
  //! parameter the parameter book lacks are left out and logged once.
  void Reload() override;
  //! Frees the stored groups; temporary groups stay.
  void ClearItems() override;
  //! The next temporary group Id (-1, -2, ...).
  int32_t GetGenIdNoWriteGroup() { return NextIdNoWrite--; }
  //! A group of that name in the book gives its Id (nothing written); otherwise the group is
  //! written ("mavViewGroups_IU") and, when asked, added. Group receives the group or null.
  int AddToStorageGroup(int32_t Id, const std::string& Name, int32_t IdParBookMain, int32_t IndexOrder,
                        bool AddToList, TmavArcViewGroup** Group);
  //! Saves a group object with its references in one transaction; its Id, or 0 (everything
  //! written by the save rolled back).
  int AddToStorageGroup(TmavArcViewGroup* Group, bool AddToList, bool RefsToList);
  //! Deletes the group of a name from the storage, then from the book; true also when there is none.
  bool DeleteFromStorageGroup(const std::string& Name);
  TmavArcViewGroup* GetViewGroupOverName(const std::string& Name);
  TmavArcViewGroup* GetViewGroupOverName(const std::string& Name, int& Index);
  TmavArcViewGroup* GetViewGroupOverId(int32_t Id);
  TmavArcViewGroup* GetViewGroupOverId(int32_t Id, int& Index);
  //! Re-sorts the whole book when the kind changes; raises "Неизвестный тип сортировки".
  void set_TypeSort(TmavArcTypeSort Kind);
  TmavArcTypeSort get_TypeSort() const { return TypeSort; }

  static int CompareItemsIds(TmavArcViewGroup* Item1, TmavArcViewGroup* Item2);
  static int CompareItemsNames(TmavArcViewGroup* Item1, TmavArcViewGroup* Item2);
  static int CompareItemsIndexOrders(TmavArcViewGroup* Item1, TmavArcViewGroup* Item2);

private:
  TmavArcViewGroup* Lookup(TmavArcTypeSort Kind, TmavArcViewGroup& Key, int& Index);

  TmavArcTypeSort TypeSort = 1;
  int32_t NextIdNoWrite = -1;
  // References already logged for a missing parameter.
  std::set<int32_t> ReportedRefs;
};

//! The last seen edit mark of one blob of one periodic data table.
class TmavArcIdEditData {
public:
  TmavArcIdEditData(bool IsModified, int16_t NBlob, uint64_t IdEdit, std::string NameTable)
      : IsModified(IsModified), NBlob(NBlob), IdEdit(IdEdit), NameTable(std::move(NameTable)) {}

  bool IsModified;
  int16_t NBlob;
  //! The database's identifier of the blob; a new value means the blob was rewritten.
  uint64_t IdEdit;
  std::string NameTable;
};

//! Edit marks, owned, sorted by the table name followed by the blob number.
class TmavArcListIdEditData : public mavListTemplate2::TmavListTemplate2<TmavArcIdEditData> {
public:
  TmavArcListIdEditData();

  TmavArcIdEditData* GetIdEditDataOverNBlobAndNameTable(int16_t NBlob, const std::string& NameTable);
  TmavArcIdEditData* GetIdEditDataOverNBlobAndNameTable(int16_t NBlob, const std::string& NameTable, int& Index);

  static int CompareNBlobAndNameTable(TmavArcIdEditData* Item1, TmavArcIdEditData* Item2);
};

//! One selected parameter of a read view.
class TmavArcViewRefParRead {
public:
  TmavArcViewRefParRead(int32_t Id, TmavArcPar* Par, TColor Color, int32_t IndexOrder);
  TmavArcViewRefParRead(int32_t Id, const TmavArcParLink& Par, TColor Color, int32_t IndexOrder);
  virtual ~TmavArcViewRefParRead();
  TmavArcViewRefParRead(const TmavArcViewRefParRead&) = delete;
  TmavArcViewRefParRead& operator=(const TmavArcViewRefParRead&) = delete;

  //! The parameter; null when it has left its book or the selection has no storage.
  TmavArcPar* getPar() const { return Par.get(); }
  int32_t getIdPar() const { return Par.getId(); }
  //! Column of the parameter in periodic analog (1) or counter (2) rows; -1 for other kinds.
  int getIndexPeriodicData(TmavArcEnumTypeArc Type) const;
  //! Sets the column for kinds 1 and 2; other kinds are ignored.
  void setIndexPeriodicData(TmavArcEnumTypeArc Type, int Index);
  //! The edit marks of kind 1 or 2; null for other kinds.
  TmavArcListIdEditData* getListIdEditPeriodic(TmavArcEnumTypeArc Type) const;
  //! Notes the blob identifiers of the query's current row in the marks of a kind; the number
  //! of blobs (0 for other kinds).
  int ReadIdDataEdit(TmavArcEnumTypeArc Type, mav::db::Query* Query,
                     mavListTemplate2::TmavListTemplate2<TmavArcBlob>* Blobs, const std::string& NameTable,
                     bool First);
  //! The same on a given list of marks. On a first read every blob is marked unchanged; later a
  //! blob that is new or whose identifier changed is marked changed.
  int ReadIdDataEdit(TmavArcListIdEditData* List, mav::db::Query* Query,
                     mavListTemplate2::TmavListTemplate2<TmavArcBlob>* Blobs, const std::string& NameTable,
                     bool First);

  //! The group reference it came from; 0 when it did not come from a group.
  int32_t Id;
  TColor Color;
  int32_t IndexOrder;
  //! True at creation; kept for the archive readers.
  bool Flag = true;

private:
  friend class TmavArcViewGroupRead;
  TmavArcParLink Par;
  int32_t IndexPeriodicAnalog = -1;
  int32_t IndexPeriodicCounter = -1;
  std::unique_ptr<TmavArcListIdEditData> ListIdEditAnalog;
  std::unique_ptr<TmavArcListIdEditData> ListIdEditCounter;
};

//! The selected parameters of a selection, owned and sorted.
class TmavArcListViewRefParRead : public mavListTemplate2::TmavListTemplate2<TmavArcViewRefParRead> {
public:
  //! Sort kinds: 0 by parameter Id, 1 by parameter name, 2 by parameter code.
  using TmavArcTypeSort = uint8_t;

  explicit TmavArcListViewRefParRead(TmavArcViewGroupRead* Owner);
  ~TmavArcListViewRefParRead() override;

  //! Empties the list and its set of appended parameter Ids.
  void Clear() override;
  TmavArcViewRefParRead* GetRefParOverIdPar(int32_t IdPar);
  TmavArcViewRefParRead* GetRefParOverIdPar(int32_t IdPar, int& Index);
  TmavArcViewRefParRead* GetRefParOverNamePar(const std::string& Name);
  TmavArcViewRefParRead* GetRefParOverNamePar(const std::string& Name, int& Index);
  //! By code alone, whatever the parameter's task.
  TmavArcViewRefParRead* GetRefParOverCodePar(const std::string& Code);
  TmavArcViewRefParRead* GetRefParOverCodePar(const std::string& Code, int& Index);
  //! Replaces the list by copies of a group's references; the new Count.
  int Assign(TmavArcListViewRefPar* Refs);
  //! Copies a group's references; appended ones stay unique by parameter. Stops with a warning
  //! once the list holds 1500 entries. The new Count.
  int Assign(TmavArcListViewRefPar* Refs, bool Append);
  //! Re-sorts the whole list when the kind changes; raises "Неизвестный тип сортировки".
  void set_TypeSort(TmavArcTypeSort Kind);
  TmavArcTypeSort get_TypeSort() const { return TypeSort; }
  TmavArcViewGroupRead* getOwner() const { return Owner; }

  //! Entry counts, both set to Count by every Assign.
  int32_t CountRefPar = 0;
  int32_t CountRefParAll = 0;

  static int CompareItemsIds(TmavArcViewRefParRead* Item1, TmavArcViewRefParRead* Item2);
  static int CompareItemsNames(TmavArcViewRefParRead* Item1, TmavArcViewRefParRead* Item2);
  static int CompareItemsCodes(TmavArcViewRefParRead* Item1, TmavArcViewRefParRead* Item2);

private:
  TmavArcViewRefParRead* Lookup(TmavArcTypeSort Kind, TmavArcViewRefParRead& Key, int& Index);

  TmavArcTypeSort TypeSort = 0;
  TmavArcViewGroupRead* Owner;
  std::set<int32_t> IdPars;
};

//! Selected parameters kept unique by parameter Id, in Id order.
class TmavArcListViewRefParReadUnique : public mavListTemplate2::TmavListTemplate2<TmavArcViewRefParRead> {
public:
  explicit TmavArcListViewRefParReadUnique(bool OwnsItems);

  //! Inserts the entry in parameter-Id order and returns its index; -1 and nothing done when an
  //! entry of that parameter is there (the caller keeps the entry).
  int Add(TmavArcViewRefParRead* Item);
  TmavArcViewRefParRead* GetRefParOverIdPar(int32_t IdPar);
  TmavArcViewRefParRead* GetRefParOverIdPar(int32_t IdPar, int& Index);

  static int CompareItemsIdPar(TmavArcViewRefParRead* Item1, TmavArcViewRefParRead* Item2);
};

//! The parameter selection of a read view. Its text is a view-group name, names joined by
//! " || ", a group-name prefix ending in "\", a regular expression (an item with "*"), a
//! parameter name of task 1, or "Все параметры".
class TmavArcViewGroupRead : public TmavArcListReloadBase {
public:
  //! Resolves the text in the storage's books.
  TmavArcViewGroupRead(const std::string& Text, TmavArcIBStorage* Storage);
  //! Takes the parameters of a list (no storage).
  explicit TmavArcViewGroupRead(TmavArcListParTemplate* List);
  ~TmavArcViewGroupRead() override;
  TmavArcViewGroupRead(const TmavArcViewGroupRead&) = delete;
  TmavArcViewGroupRead& operator=(const TmavArcViewGroupRead&) = delete;

  //! Resolves a selection text; without a storage the selection only empties. An invalid
  //! regular expression raises, leaving what was selected before it.
  void Assign(const std::string& Text);
  //! Selects the parameters of a list in its order (a null list does nothing).
  void Assign(TmavArcListParTemplate* List);
  //! Resolves Name again (once at a time; the modified flag clears when it succeeds).
  void Reload() override;
  void ClearItems() override;
  //! Binds the selection, and the entries held by identifier, to a storage; nothing is re-read.
  void setStorage(TmavArcIBStorage* Value);
  TmavArcIBStorage* getStorage() const { return Storage; }
  TmavArcListViewRefParRead* getListRefParRead() const { return ListRefParRead.get(); }

  //! The view group last resolved from.
  int32_t Id = 0;
  //! The text Reload replays: the text given, or the group's own name for a single group name.
  std::string Name;
  int32_t IdParBookMain = 0;

private:
  // Resolves one name (group, else parameter of task 1); true when it named a group.
  bool AssignName(const std::string& Name, bool Append);
  void AssignRegExpr(const std::string& Item);
  void AssignAllPar();

  std::unique_ptr<TmavArcListViewRefParRead> ListRefParRead;
  TmavArcIBStorage* Storage = nullptr;
};

}  // namespace mavArc
