#pragma once
// The parameter book: every parameter of a storage, found by identifier, by code and task or by
// name and task. Parameters are written singly or in batches, marked deleted per task or one by
// one, and removed in one sweep; writes go to the synchronisation journal.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/datetime.h"
#include "platform/variant_array.h"
#include "storage/list_reload_base.h"
#include "storage/list_template2.h"

namespace mavArc {

class TmavArcIBStorage;
class TmavArcTask;
class TmavArcEventState;

//! One parameter. The maximum comes before the minimum.
class TmavArcPar {
public:
  TmavArcPar(TmavArcIBStorage* Storage, int32_t Id, std::string Name, std::string Code, int32_t IdTaskBook,
             int32_t IdEventStates, double MaxValue, double MinValue, bool DeleteRecord, std::string Unit);

  //! The parameter's task from the storage's task book; raises when there is none.
  TmavArcTask* get_Task();
  //! The parameter's decoding group, null for group 0; raises when the storage has none.
  TmavArcEventState* get_EventState();
  //! Keeps the later of the stored time and the given one.
  void setLastValueDateTime(mav::TDateTime Time);
  mav::TDateTime getLastValueDateTime() const { return LastValueDateTime; }
  TmavArcIBStorage* getStorage() const { return Storage; }

  int32_t Id;
  std::string Name;
  std::string Code;
  int32_t IdTaskBook;
  //! Decoding group; 0 means none.
  int32_t IdEventStates;
  double MaxValue;
  double MinValue;
  bool DeleteRecord;
  std::string Unit;

private:
  TmavArcIBStorage* Storage;
  mav::TDateTime LastValueDateTime = 0;
};

//! The sortable parameter list, with or without a storage.
class TmavArcListParBase : public mavListTemplate2::TmavListTemplate2<TmavArcPar> {
public:
  //! Sort kinds: 0 by Id, 1 by Code and task, 2 by Name and task.
  using TmavArcTypeSort = uint8_t;

  TmavArcListParBase(TmavArcIBStorage* Storage, bool OwnsItems, TCompareItems Compare, bool Sorted);

  //! Re-sorts the whole list when the kind changes; raises "Неизвестный тип сортировки" for an
  //! unknown kind (kept as the current kind; the order stays).
  void set_TypeSort(TmavArcTypeSort Kind);
  TmavArcTypeSort get_TypeSort() const { return TypeSort; }
  TmavArcIBStorage* getStorage() const { return Storage; }

  //! The parameter of an identifier or null (sorts by identifier).
  TmavArcPar* GetParOverId(int32_t Id);
  //! As above; Index receives the position found or the insertion position.
  TmavArcPar* GetParOverId(int32_t Id, int& Index);
  //! The parameter of a code in a task or null (sorts by code and task). The answer for a code
  //! as spelt is kept until the list changes; an item's code or task edited in place is seen
  //! after that.
  TmavArcPar* GetParOverCodeAndIdTask(const std::string& Code, int32_t IdTask);
  TmavArcPar* GetParOverCodeAndIdTask(const std::string& Code, int32_t IdTask, int& Index);
  //! The parameter of a name in a task or null (sorts by name and task).
  TmavArcPar* GetParOverNameAndIdTask(const std::string& Name, int32_t IdTask);
  TmavArcPar* GetParOverNameAndIdTask(const std::string& Name, int32_t IdTask, int& Index);

  static int CompareItemsIds(TmavArcPar* Item1, TmavArcPar* Item2);
  //! The code as text (Latin letters folded), then the task identifier as a number.
  static int CompareItemsCodesAndIdTask(TmavArcPar* Item1, TmavArcPar* Item2);
  //! The name as text (Latin letters folded), then the task identifier as a number.
  static int CompareItemsNamesAndIdTask(TmavArcPar* Item1, TmavArcPar* Item2);

protected:
  TmavArcIBStorage* Storage;

private:
  TmavArcPar* Lookup(TmavArcTypeSort Kind, TmavArcPar& Key, int& Index);

  // A code as asked (not folded) and a task.
  using CodeKey = std::pair<std::string, int32_t>;
  using CodeKeyView = std::pair<std::string_view, int32_t>;
  struct CodeKeyHash {
    using is_transparent = void;
    size_t operator()(const CodeKeyView& k) const {
      return std::hash<std::string_view>()(k.first) ^ static_cast<uint32_t>(k.second) * 0x9E3779B97F4A7C15ull;
    }
    size_t operator()(const CodeKey& k) const { return (*this)(CodeKeyView(k.first, k.second)); }
  };
  struct CodeKeyEqual {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return a.second == b.second && std::string_view(a.first) == std::string_view(b.first);
    }
  };
  // Where the bisection stopped and whether it found the key.
  struct Answer {
    int Index;
    bool Found;
  };

  TmavArcTypeSort TypeSort = 0;
  // Answers of the lookups by code and task while the list's change count stays CodeLookupsAt:
  // the same bisection over the same items in the same order stops at the same item.
  std::unordered_map<CodeKey, Answer, CodeKeyHash, CodeKeyEqual> CodeLookups;
  uint64_t CodeLookupsAt = 0;
  // The same for the lookups by identifier.
  std::unordered_map<int32_t, Answer> IdLookups;
  uint64_t IdLookupsAt = 0;
};

//! A plain parameter list without a storage, sorted by identifier.
class TmavArcListParTemplate : public TmavArcListParBase {
public:
  explicit TmavArcListParTemplate(bool OwnsItems);
};

//! The parameter book of a storage (event "mavMODIFIED_ParBook").
class TmavArcListPar : public TmavArcListParBase, public TmavArcListReloadBase {
public:
  //! Raises "Storage не должно быть NULL" for a null storage.
  explicit TmavArcListPar(TmavArcIBStorage* Storage);
  ~TmavArcListPar() override;

  //! Loads every parameter from "mavParBook_S" (marked ones too); every item is a new object.
  void Reload() override;
  void ClearItems() override;

  //! Writes one parameter through "mavParBook_IU" and brings the book up to date; the item, or
  //! null when the write failed. Failures are kept as the storage's last error and logged, never
  //! raised; a transaction this call did not start is neither committed nor rolled back.
  TmavArcPar* AddToStorage(const std::string& Name, const std::string& Code, int32_t IdTaskBook,
                           int32_t IdEventStates, double MaxValue, double MinValue, bool DeleteRecord,
                           const std::string& Unit, bool NoJournal = false);
  //! The same with the values of a parameter object.
  TmavArcPar* AddToStorage(TmavArcPar* Par);
  //! Writes the parameters of one task in one transaction (names, codes and units texts,
  //! decoding groups integers, maxima and minima reals, all over the bounds of Names); fills
  //! Identifiers with the identifier of each parameter (0 for one that failed). 0, or E_FAIL
  //! when the batch failed and was rolled back. Names that are no array raise.
  int32_t AddToStorageArray(const mav::VariantArray& Names, const mav::VariantArray& Codes, int32_t IdTaskBook,
                            const mav::VariantArray& IdEventStates, const mav::VariantArray& MaxValues,
                            const mav::VariantArray& MinValues, const mav::VariantArray& Units,
                            bool MarkDeleteTask, mav::VariantArray& Identifiers);
  //! The given parameters become the task's live set: the others are marked deleted first.
  //! NewFlags holds 1 for each parameter whose identifier is above every one the book held.
  int32_t AddToStorageArray2(const mav::VariantArray& Names, const mav::VariantArray& Codes, int32_t IdTaskBook,
                             const mav::VariantArray& IdEventStates, const mav::VariantArray& MaxValues,
                             const mav::VariantArray& MinValues, const mav::VariantArray& Units,
                             mav::VariantArray& Identifiers, mav::VariantArray& NewFlags);
  //! Marks every live parameter of a task deleted and journals it; false (rolled back, error
  //! kept and logged) on failure. The book shows the marks after its next reload.
  bool MarkDeleteParsTaskToDatabase2(int32_t IdTaskBook, bool NoJournal);
  //! The same as MarkDeleteParsTaskToDatabase2.
  bool MarkDeleteParsTaskToDatabase(int32_t IdTaskBook, bool NoJournal);
  //! Marks one parameter deleted ("mavParBook_U_MarkDelete_One"); not journalled.
  bool MarkDeleteOneParToDatabase(int32_t Id);
  //! Removes every marked parameter from the storage; the book is not changed.
  bool ClearMarkDeletePars();

protected:
  //! Major version of the database server (cached for the connection).
  virtual int ServerMajorVersion();

private:
  int CachedServerMajor = -1;
};

}  // namespace mavArc
