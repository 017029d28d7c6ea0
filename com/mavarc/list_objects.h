/*
 * Gives automation clients the storage's reference books as list objects. A member of a book list
 * asks the class's Book() for the core list through Run or Find, works on it, and turns a core
 * item into its answer with Record(): a copied record, or an object for the archive books. Where a
 * record has a sublist, Record() creates it as an object of its own with the item's identifier in
 * the handover, and the sublist's Book() walks from the storage down to that item again. Several
 * additions run in two steps, the addition and then a look-up by the identifier it returned.
 */
#pragma once
// The reference-book list objects: thin members over the storage's books and their items'
// sublists. They keep no items of their own; every call works on the book as it is.
#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/category_log_book.h"
#include "catalogue/code_error_book.h"
#include "catalogue/event_states.h"
#include "catalogue/par_book.h"
#include "catalogue/read_config_stg.h"
#include "catalogue/read_configs.h"
#include "catalogue/task_book.h"
#include "catalogue/view_groups.h"
#include "list_base.h"
#include "storage/ib_storage.h"

namespace mav::mavarc {

namespace lists {
// QString converts to and from std::string as UTF-8, so the core's strings are taken and given as
// UTF-8.
inline std::string Text(const QString& value) { return value.toStdString(); }
inline QString Text(const std::string& value) { return QString::fromStdString(value); }
// VARIANT_TRUE is -1, not 1, so a plain cast of true would give a value that a comparison with
// VARIANT_TRUE misses. On the way in, the members test for != 0, which takes either.
inline VARIANT_BOOL Bool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }
}  // namespace lists

// Parameters.
class TmavArcListParImpl final : public NotifyingBookList<TmavArcListParImpl, ImavArcListPar, ImavArcListParDefaults> {
public:
  // Hook needs the handover and Book(), and both can be used once the bases are built. It does
  // nothing for an unbound object or one without events.
  TmavArcListParImpl() : NotifyingBookList(CLASS_mavArcListPar) { Hook(); }

  mavArc::TmavArcListPar* Book() { return Storage().getListPar(); }
  // Copies the item field by field into a new record that passes to the caller. Nothing in it
  // points back into the core, so it stays valid, and unchanged, when the item is later edited or
  // freed.
  Mavarc_tlb::TmavArcPar* Record(const mavArc::TmavArcPar& item) {
    auto* record = TaskNew<Mavarc_tlb::TmavArcPar>();
    record->Id = item.Id;
    record->Name = lists::Text(item.Name);
    record->Code = lists::Text(item.Code);
    record->IdTask = item.IdTaskBook;
    record->IdEventState = item.IdEventStates;
    record->MaxValue = item.MaxValue;
    record->MinValue = item.MinValue;
    record->DeleteRecord = lists::Bool(item.DeleteRecord);
    record->Unit = lists::Text(item.Unit);
    return record;
  }

  HRESULT get_Items(int32_t Index, Mavarc_tlb::TmavArcPar** Value) override { return ItemAt(Index, Value); }
  HRESULT Add2(const QString& Name, const QString& Code, TmavEnumArcTask IdTask, int32_t IdEventState,
               double MaxValue, double MinValue, VARIANT_BOOL DeleteRecord, const QString& Unit,
               Mavarc_tlb::TmavArcPar** Par) override;
  // A miss is S_OK with a null record, so the client has to test the pointer as well as the
  // result; an error means that the object is unbound or the look-up itself failed.
  HRESULT FindByCodeAndIdTask(const QString& Code, TmavEnumArcTask IdTask, Mavarc_tlb::TmavArcPar** Par) override {
    return Find(Par, [&](auto& book) { return book.GetParOverCodeAndIdTask(lists::Text(Code), IdTask); });
  }
  HRESULT FindById(int32_t Id, Mavarc_tlb::TmavArcPar** Par) override {
    return Find(Par, [&](auto& book) { return book.GetParOverId(Id); });
  }
  HRESULT Add(const QString& Name, const QString& Code, TmavEnumArcTask IdTask, int32_t IdEventState, double MaxValue,
              double MinValue, VARIANT_BOOL DeleteRecord, const QString& Unit) override;
  HRESULT MarkDeleteParsTask(TmavEnumArcTask IdTask) override;
  HRESULT Add3(const SafeArray& NameArray, const SafeArray& CodeArray, TmavEnumArcTask IdTask,
               const SafeArray& IdEventStateArray, const SafeArray& MaxValueArray, const SafeArray& MinValueArray,
               const SafeArray& UnitArray, SafeArray* IdParArray) override;
  HRESULT FindByNameAndIdTask(const QString& Name, TmavEnumArcTask IdTask, Mavarc_tlb::TmavArcPar** Par) override {
    return Find(Par, [&](auto& book) { return book.GetParOverNameAndIdTask(lists::Text(Name), IdTask); });
  }
  // The number picks the order of this book: 0 identifier, 1 code and task, 2 name and task. It is
  // set on the storage's book and not on this object, so an index a client remembers can stand for
  // another item in get_Items afterwards.
  HRESULT SortByCodeAndIdTask() override { return Run([&] { List().set_TypeSort(1); }); }
  HRESULT SortById() override { return Run([&] { List().set_TypeSort(0); }); }
  HRESULT SortByNameAndIdTask() override { return Run([&] { List().set_TypeSort(2); }); }
  HRESULT Add4(const SafeArray& NameArray, const SafeArray& CodeArray, TmavEnumArcTask IdTask,
               const SafeArray& IdEventStateArray, const SafeArray& MaxValueArray, const SafeArray& MinValueArray,
               const SafeArray& UnitArray, SafeArray* IdParArray, SafeArray* BitResult) override;
  HRESULT Add5(const SafeArray& NameArray, const SafeArray& CodeArray, TmavEnumArcTask IdTask,
               const SafeArray& IdEventStateArray, const SafeArray& MaxValueArray, const SafeArray& MinValueArray,
               const SafeArray& UnitArray, VARIANT_BOOL MarkDeletePar, SafeArray* IdParArray) override;

private:
  //! A batch addition's result; a failure with the reason the book recorded.
  HRESULT BatchAnswer(int32_t result);
};

// Tasks.
class TmavArcListTasksImpl final
    : public NotifyingBookList<TmavArcListTasksImpl, ImavArcListTasks, ImavArcListTasksDefaults> {
public:
  TmavArcListTasksImpl() : NotifyingBookList(CLASS_mavArcListTasks) { Hook(); }

  mavArc::TmavArcListTasks* Book() { return Storage().getListTasks(); }
  Mavarc_tlb::TmavArcTask* Record(const mavArc::TmavArcTask& item) {
    auto* record = TaskNew<Mavarc_tlb::TmavArcTask>();
    record->Id = item.Id;
    record->Name = lists::Text(item.Name);
    return record;
  }

  HRESULT get_Items(int32_t Index, Mavarc_tlb::TmavArcTask** Value) override { return ItemAt(Index, Value); }
  // The identifier that AddToStorage returns is dropped here; Add2 uses it to answer the record.
  HRESULT Add(const QString& Name) override {
    return Run([&] { List().AddToStorage(lists::Text(Name)); });
  }
  HRESULT FindById(int32_t Id, Mavarc_tlb::TmavArcTask** Task) override {
    return Find(Task, [&](auto& book) { return book.GetTaskOverId(Id); });
  }
  HRESULT FindByName(const QString& Name, Mavarc_tlb::TmavArcTask** Task) override {
    return Find(Task, [&](auto& book) { return book.GetTaskOverName(lists::Text(Name)); });
  }
  // The out value is cleared first, so a failure leaves null and not what the client had there.
  // Task may be null: the task is added all the same, and FindById then answers S_OK.
  HRESULT Add2(const QString& Name, Mavarc_tlb::TmavArcTask** Task) override {
    if (Task) *Task = nullptr;
    int id = 0;
    if (HRESULT hr = Run([&] { id = List().AddToStorage(lists::Text(Name)); }); hr != S_OK) return hr;
    // An identifier of 0 leaves nothing to look up: the answer is S_OK with a null task.
    return id ? FindById(id, Task) : S_OK;
  }
};

// Event states and their values.
class TmavArcListEventStatesImpl final
    : public NotifyingBookList<TmavArcListEventStatesImpl, ImavArcListEventStates, ImavArcListEventStatesDefaults> {
public:
  TmavArcListEventStatesImpl() : NotifyingBookList(CLASS_mavArcListEventStates) { Hook(); }

  mavArc::TmavArcListEventStates* Book() { return Storage().getListEventStates(); }
  Mavarc_tlb::TmavArcEventState* Record(const mavArc::TmavArcEventState& item);

  HRESULT get_Items(int32_t Index, Mavarc_tlb::TmavArcEventState** Value) override { return ItemAt(Index, Value); }
  HRESULT Add(int32_t Id, const QString& Name, Mavarc_tlb::TmavArcEventState** EventState) override {
    if (EventState) *EventState = nullptr;
    int id = 0;
    if (HRESULT hr = Run([&] { id = List().AddToStorageGroupState(lists::Text(Name), Id, false); }); hr != S_OK)
      return hr;
    // Looks up by the identifier the book returned and not by the Id passed in, so the record fits
    // whichever identifier the book settled on.
    return id ? FindById(id, EventState) : S_OK;
  }
  HRESULT FindById(int32_t Id, Mavarc_tlb::TmavArcEventState** EventState) override {
    return Find(EventState, [&](auto& book) { return book.GetEventStateOverId(Id); });
  }
  HRESULT FindByName(const QString& Name, Mavarc_tlb::TmavArcEventState** EventState) override {
    return Find(EventState, [&](auto& book) { return book.GetEventStateOverName(lists::Text(Name)); });
  }
  // Index counts in the book's present order. An index outside the book raises in Get, before the
  // deletion is asked for.
  HRESULT Delete(int32_t Index) override {
    return Run([&] {
      auto& book = List();
      book.DeleteFromStorageGroup(book.Get(Index)->Id);
    });
  }
  HRESULT Delete2(int32_t Id) override {
    return Run([&] { List().DeleteFromStorageGroup(Id); });
  }
  // A name the book does not have deletes nothing and is no error, unlike an index outside the
  // book in Delete.
  HRESULT Delete3(const QString& Name) override {
    return Run([&] {
      auto& book = List();
      if (auto* state = book.GetEventStateOverName(lists::Text(Name))) book.DeleteFromStorageGroup(state->Id);
    });
  }
};

// The values of one event state, whose identifier TmavArcListEventStatesImpl::Record put into the
// handover key. The class derives from BookList directly, so it sets no modification notification
// on its sublist.
class TmavArcListEventRefStatesImpl final
    : public BookList<TmavArcListEventRefStatesImpl, ImavArcListEventRefStates, ImavArcListEventRefStatesDefaults> {
public:
  TmavArcListEventRefStatesImpl() : BookList(CLASS_mavArcListEventRefStates) {}

  // Runs again for each member, so a state deleted in the meantime is noticed: get_Count then
  // answers 0, while List() raises kItemGone for the others. FirstWhere scans in place and leaves
  // the order of the states alone, on which the indexes of the parent list depend.
  mavArc::TmavArcListEventRefStates* Book() {
    // The key is 64 bits wide so that it can hold a pair; here it carries one 32-bit identifier,
    // and the cast loses nothing.
    const auto id = static_cast<int32_t>(Handover().Key);
    auto* state = FirstWhere(*Storage().getListEventStates(), [&](auto& item) { return item.Id == id; });
    return state ? state->getListEventRefStates() : nullptr;
  }
  Mavarc_tlb::TmavArcEventRefState* Record(const mavArc::TmavArcEventRefState& item) {
    auto* record = TaskNew<Mavarc_tlb::TmavArcEventRefState>();
    record->Id = item.Id;
    record->Value = item.Value;
    record->RefName = lists::Text(item.RefName);
    return record;
  }

  HRESULT get_Items(int32_t Index, Mavarc_tlb::TmavArcEventRefState** Value) override {
    return ItemAt(Index, Value);
  }
  // The book takes the name first and the value second, the reverse of the client's order.
  HRESULT Add(int32_t Value, const QString& RefName) override {
    return Run([&] { List().AddToStorageRefState(lists::Text(RefName), Value, false); });
  }
  HRESULT Add2(int32_t Value, const QString& RefName, Mavarc_tlb::TmavArcEventRefState** IEventRefState) override {
    if (IEventRefState) *IEventRefState = nullptr;
    int id = 0;
    if (HRESULT hr = Run([&] { id = List().AddToStorageRefState(lists::Text(RefName), Value, false); }); hr != S_OK)
      return hr;
    return id ? FindById(id, IEventRefState) : S_OK;
  }
  HRESULT FindById(int32_t Id, Mavarc_tlb::TmavArcEventRefState** IEventRefState) override {
    return Find(IEventRefState, [&](auto& book) { return book.GetRefStateOverId(Id); });
  }
  HRESULT FindByValue(int32_t Value, Mavarc_tlb::TmavArcEventRefState** IEventRefState) override {
    return Find(IEventRefState, [&](auto& book) { return book.GetRefStateOverValue(Value); });
  }
  HRESULT FindByRefName(const QString& RefName, Mavarc_tlb::TmavArcEventRefState** IEventRefState) override {
    return Find(IEventRefState, [&](auto& book) { return book.GetRefStateOverRefName(lists::Text(RefName)); });
  }
};

// Logbook categories and error codes.
class TmavArcListCategoryLogBookOGImpl final
    : public NotifyingBookList<TmavArcListCategoryLogBookOGImpl, ImavArcListCategoryLogBookOG,
                               ImavArcListCategoryLogBookOGDefaults> {
public:
  TmavArcListCategoryLogBookOGImpl() : NotifyingBookList(CLASS_mavArcListCategoryLogBookOG) { Hook(); }

  mavArc::TmavArcListCategoryLogBookOG* Book() { return Storage().getListCategoryLogBookOG(); }
  Mavarc_tlb::TmavArcCategoryLogBookOG* Record(const mavArc::TmavArcCategoryLogBookOG& item) {
    auto* record = TaskNew<Mavarc_tlb::TmavArcCategoryLogBookOG>();
    record->Id = item.Id;
    record->Value = item.Value;
    record->Name = lists::Text(item.Name);
    return record;
  }

  HRESULT get_Items(int32_t Index, Mavarc_tlb::TmavArcCategoryLogBookOG** Value) override {
    return ItemAt(Index, Value);
  }
  // No record comes back; a client that needs the new category looks it up by value or name
  // afterwards.
  HRESULT Add(int16_t Value, const QString& Name) override {
    return Run([&] { List().AddToStorage(Value, lists::Text(Name)); });
  }
  //! Empties the book in memory only; the next reload brings the categories back.
  HRESULT Clear() override {
    return Run([&] { List().Clear(); });
  }
  HRESULT FindByValue(int16_t Value, Mavarc_tlb::TmavArcCategoryLogBookOG** CategoryLogBookOG) override {
    return Find(CategoryLogBookOG, [&](auto& book) { return book.GetCategoryOverValue(Value); });
  }
  HRESULT FindByName(const QString& Name, Mavarc_tlb::TmavArcCategoryLogBookOG** CategoryLogBookOG) override {
    return Find(CategoryLogBookOG, [&](auto& book) { return book.GetCategoryOverName(lists::Text(Name)); });
  }
  HRESULT FindById(int32_t Id, Mavarc_tlb::TmavArcCategoryLogBookOG** CategoryLogBookOG) override {
    return Find(CategoryLogBookOG, [&](auto& book) { return book.GetCategoryOverId(Id); });
  }
};

// Offers counting, reading by index and a look-up by Cod, and no member of its own that changes
// the book. Its records carry no separate identifier: Cod is the number to find one by.
class TmavArcListCodeErrorImpl final
    : public NotifyingBookList<TmavArcListCodeErrorImpl, ImavArcListCodeError, ImavArcListCodeErrorDefaults> {
public:
  TmavArcListCodeErrorImpl() : NotifyingBookList(CLASS_mavArcListCodeError) { Hook(); }

  mavArc::TmavArcListCodeError* Book() { return Storage().getListCodeError(); }
  Mavarc_tlb::TmavArcCodeError* Record(const mavArc::TmavArcCodeError& item) {
    auto* record = TaskNew<Mavarc_tlb::TmavArcCodeError>();
    record->Cod = item.Cod;
    record->Name = lists::Text(item.Name);
    record->Arg = lists::Text(item.Arg);
    record->Comment = lists::Text(item.Comment);
    return record;
  }

  HRESULT get_Items(int32_t Index, Mavarc_tlb::TmavArcCodeError** Value) override { return ItemAt(Index, Value); }
  HRESULT FindByCod(int32_t aCod, Mavarc_tlb::TmavArcCodeError** Value) override {
    return Find(Value, [&](auto& book) { return book.GetCodeErrorOverCod(aCod); });
  }
};

// Standard read configurations.
class TmavArcListReadConfigStdImpl final
    : public NotifyingBookList<TmavArcListReadConfigStdImpl, ImavArcListReadConfigStd, ImavArcListReadConfigStdDefaults> {
public:
  TmavArcListReadConfigStdImpl() : NotifyingBookList(CLASS_mavArcListReadConfigStd) { Hook(); }

  mavArc::TmavArcListReadConfigStd* Book() { return Storage().getListReadConfigStd(); }
  Mavarc_tlb::TmavArcReadConfigStd* Record(const mavArc::TmavArcReadConfigStd& item) {
    auto* record = TaskNew<Mavarc_tlb::TmavArcReadConfigStd>();
    record->Id = item.Id;
    record->La = item.La;
    // The core and the type library each have their own enumeration of archive kinds. The cast
    // carries the bare number over, so both have to give a kind the same number.
    record->TypeArc = static_cast<TmavArcEnumTypeArc>(item.TypeArc);
    record->InstN = item.InstN;
    record->NArc = item.NArc;
    record->PeriodRead = lists::Text(item.getPeriodRead());
    return record;
  }

  HRESULT get_Items(int32_t Index, Mavarc_tlb::TmavArcReadConfigStd** Value) override { return ItemAt(Index, Value); }
  HRESULT Add(int32_t La, TmavArcEnumTypeArc TypeArc, int32_t InstN, int32_t NArc, const QString& PeriodRead) override {
    // The last two arguments are fixed here and in Add2, so a client cannot choose them.
    return Run([&] { List().AddToStorage(La, TypeArc, InstN, NArc, lists::Text(PeriodRead), 0, true); });
  }
  HRESULT FindById(int32_t Id, Mavarc_tlb::TmavArcReadConfigStd** ReadConfigStd) override {
    return Find(ReadConfigStd, [&](auto& book) { return book.GetReadConfigStdOverId(Id); });
  }
  //! Deletes every standard configuration in the database and empties the book.
  HRESULT Clear() override {
    return Run([&] { List().DeleteFromStorage(); });
  }
  HRESULT Add2(int32_t La, TmavArcEnumTypeArc TypeArc, int32_t InstN, int32_t NArc, const QString& PeriodRead,
               Mavarc_tlb::TmavArcReadConfigStd** ReadConfigStd) override {
    if (ReadConfigStd) *ReadConfigStd = nullptr;
    int id = 0;
    if (HRESULT hr = Run([&] { id = List().AddToStorage(La, TypeArc, InstN, NArc, lists::Text(PeriodRead), 0, true); });
        hr != S_OK)
      return hr;
    return id ? FindById(id, ReadConfigStd) : S_OK;
  }
  // This object remembers nothing about the marking, so DeleteWhereMarkDelete may be called later
  // through another object over the same storage.
  HRESULT MarkDeleteAll() override {
    return Run([&] { List().MarkDeleteAllInStorage(); });
  }
  HRESULT DeleteWhereMarkDelete() override {
    return Run([&] { List().DeleteWhereMarkDeleteInStorage(); });
  }
};

// Extended read configurations (two generations) and their parameter numbers.
template <int N>
struct ExtKinds;
// Names the core types, the records and the child class of one generation, so that the two list
// templates below need to be written only once. The primary template has no definition: an N other
// than 1 or 2 does not compile.
template <>
struct ExtKinds<1> {
  using Book = mavArc::TmavArcListReadConfigExt;
  using Config = mavArc::TmavArcReadConfigExtT<1>;
  using ParList = mavArc::TmavArcListReadConfigExtParT<1>;
  using ParItem = mavArc::TmavArcReadConfigExtParT<1>;
  using Record = Mavarc_tlb::TmavArcReadConfigExt;
  using ParRecord = Mavarc_tlb::TmavArcReadConfigExtPar;
  using ParInterface = ImavArcListReadConfigExtPar;
  // Of and ParsOf cover up that the getters are named differently in the two generations; the
  // templates have to go through them and not call the getters.
  static Book* Of(mavArc::TmavArcIBStorage& storage) { return storage.getListReadConfigExt(); }
  static ParList* ParsOf(Config& config) { return config.getListReadConfigExtPar(); }
  // The class created for a record's ListPar. It has to belong to the same N, because the child
  // looks for its key among the configurations that Of() gives for its own generation.
  static constexpr const CLSID& ParClass = CLASS_mavArcListReadConfigExtPar;
};
// Has the same members as ExtKinds<1>; one that the templates come to use has to be added to both.
template <>
struct ExtKinds<2> {
  using Book = mavArc::TmavArcListReadConfigExt2;
  using Config = mavArc::TmavArcReadConfigExtT<2>;
  using ParList = mavArc::TmavArcListReadConfigExtParT<2>;
  using ParItem = mavArc::TmavArcReadConfigExtParT<2>;
  using Record = Mavarc_tlb::TmavArcReadConfigExt2;
  using ParRecord = Mavarc_tlb::TmavArcReadConfigExt2Par;
  using ParInterface = ImavArcListReadConfigExt2Par;
  static Book* Of(mavArc::TmavArcIBStorage& storage) { return storage.getListReadConfigExt2(); }
  static ParList* ParsOf(Config& config) { return config.getListReadConfigExt2Par(); }
  static constexpr const CLSID& ParClass = CLASS_mavArcListReadConfigExt2Par;
};

// The list of extended configurations for both generations. Derived adds only its class
// identifier, yet it has to be a template argument because Self() casts to it.
template <int N, class Derived, class I, class Defaults>
class ReadConfigExtList : public NotifyingBookList<Derived, I, Defaults> {
public:
  using K = ExtKinds<N>;
  // Hook runs here before Derived is built. That works because Book() needs only the storage from
  // the bases; a Book() in Derived that read members of its own would be called too early.
  explicit ReadConfigExtList(const CLSID& clsid) : NotifyingBookList<Derived, I, Defaults>(clsid) { this->Hook(); }

  typename K::Book* Book() { return K::Of(this->Storage()); }
  typename K::Record* Record(typename K::Config& item) {
    auto* record = TaskNew<typename K::Record>();
    record->La = item.La;
    record->TypeArc = static_cast<TmavArcEnumTypeArc>(item.TypeArc);
    record->InstN = item.InstN;
    record->NDevice = item.NDevice;
    record->NArc = item.NArc;
    record->TypePeriod = static_cast<TmavArcEnumTypePeriod>(item.TypePeriod);
    record->Period = item.Period;
    record->PeriodRead = lists::Text(item.getPeriodRead());
    record->ServerClass = item.ServerClass;
    record->Id = item.Id;
    // The child gets the storage link and the identifier, not a pointer to the item, so a client
    // may keep ListPar longer than the configuration lives. A child that cannot be created leaves
    // ListPar null, and the record is still given.
    ChildHandover handover;
    handover.Storage = this->Handover().Storage;
    handover.Key = item.Id;
    CreateChild(K::ParClass, std::move(handover), record->ListPar.Put());
    return record;
  }

  HRESULT get_Items(int32_t Index, typename K::Record** Value) override { return this->ItemAt(Index, Value); }
  HRESULT Add(int32_t La, TmavArcEnumTypeArc TypeArc, int32_t InstN, int32_t NDevice, int32_t NArc,
              TmavArcEnumTypePeriod TypePeriod, int32_t Period, int32_t ServerClass, const QString& PeriodRead,
              typename K::Record** Value) override {
    if (Value) *Value = nullptr;
    int id = 0;
    HRESULT hr = this->Run([&] {
      // The book takes the text of PeriodRead before ServerClass, the interface the other way
      // round.
      id = this->List().AddToStorage(La, TypeArc, InstN, NDevice, NArc, TypePeriod, Period, lists::Text(PeriodRead),
                                     ServerClass, true);
    });
    if (hr != S_OK) return hr;
    return id ? FindById(id, Value) : S_OK;
  }
  // Scans the list instead of asking the book for a look-up, so the order of the book stays as it
  // is; the cost grows with the number of configurations. The first match ends the scan, and no
  // match gives a null record with S_OK.
  HRESULT FindById(int32_t Id, typename K::Record** Value) override {
    return this->Find(Value, [&](auto& book) { return FirstWhere(book, [&](auto& item) { return item.Id == Id; }); });
  }
  // The same name reaches further here than in the category list and in
  // TmavArcListReadConfigStgImpl: those call the book's Clear, this one calls DeleteFromStorage.
  HRESULT Clear() override {
    return this->Run([&] { this->List().DeleteFromStorage(); });
  }
  HRESULT MarkDeleteAll() override {
    return this->Run([&] { this->List().MarkDeleteAllInStorage(); });
  }
  HRESULT DeleteWhereMarkDelete() override {
    return this->Run([&] { this->List().DeleteWhereMarkDeleteInStorage(); });
  }
};

// Only binds generation 1 to its interface, defaults and class identifier; the behaviour is all in
// ReadConfigExtList and its bases.
class TmavArcListReadConfigExtImpl final
    : public ReadConfigExtList<1, TmavArcListReadConfigExtImpl, ImavArcListReadConfigExt,
                               ImavArcListReadConfigExtDefaults> {
public:
  TmavArcListReadConfigExtImpl() : ReadConfigExtList(CLASS_mavArcListReadConfigExt) {}
};
class TmavArcListReadConfigExt2Impl final
    : public ReadConfigExtList<2, TmavArcListReadConfigExt2Impl, ImavArcListReadConfigExt2,
                               ImavArcListReadConfigExt2Defaults> {
public:
  TmavArcListReadConfigExt2Impl() : ReadConfigExtList(CLASS_mavArcListReadConfigExt2) {}
};

// The parameter numbers of one extended configuration, whose identifier is in the handover key. It
// derives from BookList, so it has no Hook and sets no notification on the sublist.
template <int N, class Derived, class I, class Defaults>
class ReadConfigExtParList : public BookList<Derived, I, Defaults> {
public:
  using K = ExtKinds<N>;
  using BookList<Derived, I, Defaults>::BookList;

  // Finds the configuration of generation N again from the storage. One that is gone gives
  // nullptr, which means a count of 0 and kItemGone from the members that need the list.
  typename K::ParList* Book() {
    const auto id = static_cast<int32_t>(this->Handover().Key);
    auto* config = FirstWhere(*K::Of(this->Storage()), [&](auto& item) { return item.Id == id; });
    return config ? K::ParsOf(*config) : nullptr;
  }
  typename K::ParRecord* Record(const typename K::ParItem& item) {
    auto* record = TaskNew<typename K::ParRecord>();
    record->Id = item.Id;
    record->NPar = item.NPar;
    return record;
  }

  HRESULT get_Items(int32_t Index, typename K::ParRecord** Value) override { return this->ItemAt(Index, Value); }
  HRESULT Add(int32_t NPar) override {
    return this->Run([&] { this->List().AddToStorage(NPar); });
  }
  HRESULT FindById(int32_t Id, typename K::ParRecord** Value) override {
    return this->Find(Value, [&](auto& book) { return FirstWhere(book, [&](auto& item) { return item.Id == Id; }); });
  }
  // Answers the first row with this number in list order; a later row with the same number can be
  // reached only by index or identifier.
  HRESULT FindByNPar(int32_t NPar, typename K::ParRecord** Value) override {
    return this->Find(Value,
                      [&](auto& book) { return FirstWhere(book, [&](auto& item) { return item.NPar == NPar; }); });
  }
  // The look-up goes by the returned identifier and not by NPar, so an older row with the same
  // number is not answered in place of the new one.
  HRESULT Add2(int32_t NPar, typename K::ParRecord** Value) override {
    if (Value) *Value = nullptr;
    int id = 0;
    if (HRESULT hr = this->Run([&] { id = this->List().AddToStorage(NPar); }); hr != S_OK) return hr;
    return id ? FindById(id, Value) : S_OK;
  }
};

class TmavArcListReadConfigExtParImpl final
    : public ReadConfigExtParList<1, TmavArcListReadConfigExtParImpl, ImavArcListReadConfigExtPar,
                                  ImavArcListReadConfigExtParDefaults> {
public:
  TmavArcListReadConfigExtParImpl() : ReadConfigExtParList(CLASS_mavArcListReadConfigExtPar) {}
};
class TmavArcListReadConfigExt2ParImpl final
    : public ReadConfigExtParList<2, TmavArcListReadConfigExt2ParImpl, ImavArcListReadConfigExt2Par,
                                  ImavArcListReadConfigExt2ParDefaults> {
public:
  TmavArcListReadConfigExt2ParImpl() : ReadConfigExtParList(CLASS_mavArcListReadConfigExt2Par) {}
};

// Configurations that read from other storages, their archives and their parameters.
class TmavArcListReadConfigStgImpl final
    : public NotifyingBookList<TmavArcListReadConfigStgImpl, ImavArcListReadConfigStg, ImavArcListReadConfigStgDefaults> {
public:
  TmavArcListReadConfigStgImpl() : NotifyingBookList(CLASS_mavArcListReadConfigStg) { Hook(); }

  mavArc::TmavArcListReadConfigStg* Book() { return Storage().getListReadConfigStg(); }
  Mavarc_tlb::TmavArcReadConfigStg* Record(const mavArc::TmavArcReadConfigStg& item) {
    auto* record = TaskNew<Mavarc_tlb::TmavArcReadConfigStg>();
    record->La = item.La;
    record->AliasName = lists::Text(item.Alias);
    record->Id = item.Id;
    record->PrefixNamePar = lists::Text(item.PrefixNamePar);
    // Starts a chain of three levels: this configuration, its archives, their parameters. The
    // first step needs only the configuration's identifier as its key; the next one packs two.
    ChildHandover handover;
    handover.Storage = Handover().Storage;
    handover.Key = item.Id;
    CreateChild(CLASS_mavArcListReadConfigStgArc, std::move(handover), record->ListArc.Put());
    return record;
  }

  HRESULT get_Items(int32_t Index, Mavarc_tlb::TmavArcReadConfigStg** Value) override { return ItemAt(Index, Value); }
  HRESULT Add(int32_t La, const QString& AliasName, const QString& PrefixNamePar,
              Mavarc_tlb::TmavArcReadConfigStg** ReadConfigStg) override {
    if (ReadConfigStg) *ReadConfigStg = nullptr;
    int id = 0;
    if (HRESULT hr = Run([&] { id = List().AddToStorage(La, lists::Text(AliasName), lists::Text(PrefixNamePar)); });
        hr != S_OK)
      return hr;
    return id ? FindById(id, ReadConfigStg) : S_OK;
  }
  HRESULT FindById(int32_t Id, Mavarc_tlb::TmavArcReadConfigStg** ReadConfigStg) override {
    return Find(ReadConfigStg, [&](auto& book) { return book.GetReadConfigStgOverId(Id); });
  }
  //! Empties the book in memory only; the rows come back at the next reload.
  HRESULT Clear() override {
    return Run([&] { List().Clear(); });
  }
};

// The archives of one configuration, which is found by its identifier in the handover key.
// Look-ups of archives stay within that one configuration.
class TmavArcListReadConfigStgArcImpl final
    : public BookList<TmavArcListReadConfigStgArcImpl, ImavArcListReadConfigStgArc,
                      ImavArcListReadConfigStgArcDefaults> {
public:
  TmavArcListReadConfigStgArcImpl() : BookList(CLASS_mavArcListReadConfigStgArc) {}

  mavArc::TmavArcListReadConfigStgArc* Book() {
    const auto id = static_cast<int32_t>(Handover().Key);
    auto* config = FirstWhere(*Storage().getListReadConfigStg(), [&](auto& item) { return item.Id == id; });
    return config ? config->getListReadConfigStgArc() : nullptr;
  }
  Mavarc_tlb::TmavArcReadConfigStgArc* Record(const mavArc::TmavArcReadConfigStgArc& item) {
    auto* record = TaskNew<Mavarc_tlb::TmavArcReadConfigStgArc>();
    record->Id = item.Id;
    record->TypeArc = static_cast<TmavArcEnumTypeArc>(item.TypeArc);
    record->TypePeriod = static_cast<TmavArcEnumTypePeriod>(item.TypePeriod);
    record->Period = item.Period;
    record->PeriodRead = lists::Text(item.getPeriodRead());
    ChildHandover handover;
    handover.Storage = Handover().Storage;
    // The parameters need both levels to be found again, so the key packs them: configuration 3
    // and archive 7 give 3 * 4294967296 + 7 = 12884901895, from which OuterKey takes 3 and
    // InnerKey 7. Handover().Key is this object's own key, the configuration alone.
    handover.Key = PairKey(static_cast<int32_t>(Handover().Key), item.Id);
    CreateChild(CLASS_mavArcListReadConfigStgPar, std::move(handover), record->ListPar.Put());
    return record;
  }

  HRESULT get_Items(int32_t Index, Mavarc_tlb::TmavArcReadConfigStgArc** Value) override {
    return ItemAt(Index, Value);
  }
  HRESULT Add(TmavArcEnumTypeArc TypeArc, TmavArcEnumTypePeriod TypePeriod, int32_t Period, const QString& PeriodRead,
              Mavarc_tlb::TmavArcReadConfigStgArc** ReadConfigStgArc) override {
    if (ReadConfigStgArc) *ReadConfigStgArc = nullptr;
    int id = 0;
    HRESULT hr = Run([&] {
      // The kind is converted inside Run, so an error raised by the checked conversion is handled
      // like one of the book's own.
      id = List().AddToStorage(mavArc::TypeArcOfNumberChecked(TypeArc),
                               static_cast<mavArc::TmavArcEnumTypePeriod>(TypePeriod), Period, lists::Text(PeriodRead),
                               true);
    });
    if (hr != S_OK) return hr;
    return id ? FindById(id, ReadConfigStgArc) : S_OK;
  }
  HRESULT FindById(int32_t Id, Mavarc_tlb::TmavArcReadConfigStgArc** ReadConfigStgArc) override {
    return Find(ReadConfigStgArc, [&](auto& book) { return book.GetReadConfigStgArcOverId(Id); });
  }
};

// The parameters of one archive of one configuration, the last level of the chain. The key has to
// be made by PairKey: a bare archive identifier of 7 would be read as configuration 0, archive 7.
class TmavArcListReadConfigStgParImpl final
    : public BookList<TmavArcListReadConfigStgParImpl, ImavArcListReadConfigStgPar,
                      ImavArcListReadConfigStgParDefaults> {
public:
  TmavArcListReadConfigStgParImpl() : BookList(CLASS_mavArcListReadConfigStgPar) {}

  // Scans twice, the configurations and then the archives of the one found. A miss at either level
  // gives nullptr, and the members do not tell which of the two is gone.
  mavArc::TmavArcListReadConfigStgPar* Book() {
    const int64_t key = Handover().Key;
    auto* config =
        FirstWhere(*Storage().getListReadConfigStg(), [&](auto& item) { return item.Id == OuterKey(key); });
    if (!config) return nullptr;
    auto* arc = FirstWhere(*config->getListReadConfigStgArc(), [&](auto& item) { return item.Id == InnerKey(key); });
    return arc ? arc->getListReadConfigStgPar() : nullptr;
  }
  Mavarc_tlb::TmavArcReadConfigStgPar* Record(const mavArc::TmavArcReadConfigStgPar& item) {
    auto* record = TaskNew<Mavarc_tlb::TmavArcReadConfigStgPar>();
    record->Id = item.Id;
    record->Code = lists::Text(item.Code);
    return record;
  }

  HRESULT get_Items(int32_t Index, Mavarc_tlb::TmavArcReadConfigStgPar** Value) override {
    return ItemAt(Index, Value);
  }
  // IdTask goes to the book but does not come back in the record, which carries only Id and Code.
  HRESULT Add(const QString& Code, int32_t IdTask, Mavarc_tlb::TmavArcReadConfigStgPar** IReadConfigStgPar) override {
    if (IReadConfigStgPar) *IReadConfigStgPar = nullptr;
    int id = 0;
    if (HRESULT hr = Run([&] { id = List().AddToStorage(lists::Text(Code), IdTask); }); hr != S_OK) return hr;
    return id ? FindById(id, IReadConfigStgPar) : S_OK;
  }
  HRESULT FindById(int32_t Id, Mavarc_tlb::TmavArcReadConfigStgPar** IReadConfigStgPar) override {
    return Find(IReadConfigStgPar, [&](auto& book) { return book.GetReadConfigStgParOverId(Id); });
  }
};

// View groups and their parameter references.
class TmavArcListViewGroupImpl final
    : public BookList<TmavArcListViewGroupImpl, ImavArcListViewGroup, ImavArcListViewGroupDefaults> {
public:
  // There is no Hook to call, since BookList has none: this object sets no modification
  // notification on the view groups.
  TmavArcListViewGroupImpl() : BookList(CLASS_mavArcListViewGroup) {}

  mavArc::TmavArcListViewGroup* Book() { return Storage().getListViewGroup(); }
  Mavarc_tlb::TmavArcViewGroup* Record(const mavArc::TmavArcViewGroup& item) {
    auto* record = TaskNew<Mavarc_tlb::TmavArcViewGroup>();
    record->Id = item.Id;
    record->Name = lists::Text(item.Name);
    ChildHandover handover;
    handover.Storage = Handover().Storage;
    // The identifier can be negative, for a group that Add kept in memory only; the child gets it
    // back unchanged in its Group().
    handover.Key = item.Id;
    CreateChild(CLASS_mavArcListViewGroupRefPar, std::move(handover), record->ListRefPar.Put());
    return record;
  }

  HRESULT get_Items(int32_t Index, Mavarc_tlb::TmavArcViewGroup** Value) override { return ItemAt(Index, Value); }
  HRESULT Add(const QString& Name, int32_t IdParMain, int32_t IndexOrder, VARIANT_BOOL SaveToDatabase,
              Mavarc_tlb::TmavArcViewGroup** ViewGroup) override;
  HRESULT Delete(int32_t Index) override {
    return Run([&] {
      auto& book = List();
      // A copy and not a reference: the deletion goes by name, and the string would otherwise
      // belong to the very group being deleted.
      const std::string name = book.Get(Index)->Name;
      book.DeleteFromStorageGroup(name);
    });
  }
  // Sublists made earlier hold an identifier and not a group, so after a reload they look for the
  // group that now has this identifier, or report it gone.
  HRESULT Reload() override {
    return Run([&] { List().Reload(); });
  }
  HRESULT FindByName(const QString& Name, Mavarc_tlb::TmavArcViewGroup** ViewGroup) override {
    return Find(ViewGroup, [&](auto& book) { return book.GetViewGroupOverName(lists::Text(Name)); });
  }
  // The name goes to the book without a look-up first, so the book decides what happens with an
  // unknown one.
  HRESULT DeleteByName(const QString& Name) override {
    return Run([&] { List().DeleteFromStorageGroup(lists::Text(Name)); });
  }
  // 0 is the identifier, 1 the name, 2 the index order. The numbers are this book's own: for the
  // parameter references below, 1 is the index order and 2 the name.
  HRESULT SortByIndexOrder() override { return Run([&] { List().set_TypeSort(2); }); }
  HRESULT SortByName() override { return Run([&] { List().set_TypeSort(1); }); }
  HRESULT SortById() override { return Run([&] { List().set_TypeSort(0); }); }
};

class TmavArcListViewGroupRefParImpl final
    : public BookList<TmavArcListViewGroupRefParImpl, ImavArcListViewGroupRefPar,
                      ImavArcListViewGroupRefParDefaults> {
public:
  TmavArcListViewGroupRefParImpl() : BookList(CLASS_mavArcListViewGroupRefPar) {}

  //! The group the references belong to, or null when it is gone.
  mavArc::TmavArcViewGroup* Group() {
    // The cast undoes the widening of the key below zero too: a group in memory with identifier -5
    // travels as a 64-bit -5 and is -5 again here.
    const auto id = static_cast<int32_t>(Handover().Key);
    return FirstWhere(*Storage().getListViewGroup(), [&](auto& item) { return item.Id == id; });
  }
  // Works through Group() because the additions below need the group itself and not its list.
  mavArc::TmavArcListViewRefPar* Book() {
    auto* group = Group();
    return group ? group->getListRefPar() : nullptr;
  }
  Mavarc_tlb::TmavArcViewGroupRefPar* Record(const mavArc::TmavArcViewRefPar& item) {
    auto* record = TaskNew<Mavarc_tlb::TmavArcViewGroupRefPar>();
    // Two different identifiers: Id is the reference's own, IdPar that of the parameter it points
    // to, the one TmavArcListParImpl::FindById takes.
    record->Id = item.Id;
    record->IdPar = item.getIdPar();
    // The colour passes as a bare number in both directions; AddParRef casts it back to TColor.
    record->Color = static_cast<int32_t>(item.Color);
    record->IndexOrder = item.IndexOrder;
    return record;
  }

  HRESULT get_Items(int32_t Index, Mavarc_tlb::TmavArcViewGroupRefPar** Value) override {
    return ItemAt(Index, Value);
  }
  HRESULT Add(int32_t IdPar, int32_t Color, int32_t IndexOrder) override {
    // The parameter comes from the parameter book of the same storage and is looked up before
    // AddParRef asks for the group.
    return Run([&] { AddParRef(Storage().getListPar()->GetParOverId(IdPar), Color, IndexOrder); });
  }
  // Differs from Add only in how the parameter is found, by code and task instead of by
  // identifier.
  HRESULT Add2(const QString& CodePar, TmavEnumArcTask IdTask, int32_t Color, int32_t IndexOrder) override {
    return Run([&] {
      AddParRef(Storage().getListPar()->GetParOverCodeAndIdTask(lists::Text(CodePar), IdTask), Color, IndexOrder);
    });
  }
  HRESULT SortByIdPar() override { return Run([&] { List().set_TypeSort(0); }); }
  HRESULT SortByNamePar() override { return Run([&] { List().set_TypeSort(2); }); }
  HRESULT SortByIndexOrder() override { return Run([&] { List().set_TypeSort(1); }); }

private:
  // Adds through the group and not through List(), so it has to check for a vanished group itself;
  // the error is the one List() would raise.
  void AddParRef(mavArc::TmavArcPar* par, int32_t color, int32_t indexOrder) {
    auto* group = Group();
    if (!group) throw mav::Exception(kItemGone);
    group->AddToStorageRefPar(0, par, static_cast<mavArc::TColor>(color), indexOrder, true);
  }
};

// Archive books: their items are archive objects made by class.
class TmavArcListNoPeriodicArcImpl final
    : public NotifyingBookList<TmavArcListNoPeriodicArcImpl, ImavArcListNoPeriodicArc, ImavArcListNoPeriodicArcDefaults> {
public:
  TmavArcListNoPeriodicArcImpl() : NotifyingBookList(CLASS_mavArcListNoPeriodicArc) { Hook(); }

  mavArc::TmavArcListNoPeriodicArc* Book() { return Storage().getListNoPeriodicArc(); }
  // Runs a creation of its own for each item asked for, instead of copying fields into a record;
  // the object finds its archive by the identifier handed over.
  ImavArcNoPeriodicArc* Record(const mavArc::TmavArcNoPeriodicArc& item);

  HRESULT get_Items(int32_t Index, ImavArcNoPeriodicArc** Value) override { return ItemAt(Index, Value); }
  HRESULT Add(const QString& Name, TmavArcEnumTypeArc TypeArc, int32_t PeriodStorage, VARIANT_BOOL DeleteRecord,
              int32_t NumberMissingDay) override {
    return Run([&] { AddArc(Name, TypeArc, PeriodStorage, DeleteRecord, NumberMissingDay); });
  }
  HRESULT FindByTypeArc(TmavArcEnumTypeArc TypeArc, ImavArcNoPeriodicArc** INoPeriodicArc) override {
    // A number that is no archive kind leaves kind empty; the search then finds nothing and
    // answers S_OK with null. AddArc uses the checked conversion instead.
    const auto kind = mavArc::TypeArcOfNumber(TypeArc);
    return Find(INoPeriodicArc, [&](auto& book) { return kind ? book.GetArcOverType(*kind) : nullptr; });
  }
  HRESULT FindById(int32_t Id, ImavArcNoPeriodicArc** INoPeriodicArc) override {
    return Find(INoPeriodicArc, [&](auto& book) { return book.GetArcOverId(Id); });
  }
  HRESULT Add2(const QString& Name, TmavArcEnumTypeArc TypeArc, int32_t PeriodStorage, VARIANT_BOOL DeleteRecord,
               int32_t NumberMissingDay, ImavArcNoPeriodicArc** INoPeriodicArc) override {
    if (INoPeriodicArc) *INoPeriodicArc = nullptr;
    return Run([&] {
      auto* arc = AddArc(Name, TypeArc, PeriodStorage, DeleteRecord, NumberMissingDay);
      // The object is made within the same Run, straight from the archive the book returned, so
      // there is no second look-up by identifier as in the record lists.
      if (arc && INoPeriodicArc) *INoPeriodicArc = Record(*arc);
    });
  }

private:
  // Shared by Add and Add2, so both create an archive in the same way. The arguments after
  // numberMissingDay are constants that a client cannot set.
  mavArc::TmavArcNoPeriodicArc* AddArc(const QString& name, TmavArcEnumTypeArc typeArc, int32_t periodStorage,
                                       VARIANT_BOOL deleteRecord, int32_t numberMissingDay) {
    return List().AddToStorage(lists::Text(name), mavArc::TypeArcOfNumberChecked(typeArc), periodStorage,
                               deleteRecord != 0, numberMissingDay, "", false, false, mavArc::tprDay, false);
  }
};

//! Accepts sinks of the modification events but never raises them.
class TmavArcListPeriodicArcImpl final
    : public BookList<TmavArcListPeriodicArcImpl, ImavArcListPeriodicArc, ImavArcListPeriodicArcDefaults> {
public:
  TmavArcListPeriodicArcImpl() : BookList(CLASS_mavArcListPeriodicArc) {}

  mavArc::TmavArcListPeriodicArc* Book() { return Storage().getListPeriodicArc(); }
  ImavArcPeriodicArc* Record(const mavArc::TmavArcPeriodicArc& item);

  HRESULT get_Items(int32_t Index, ImavArcPeriodicArc** Value) override { return ItemAt(Index, Value); }
  HRESULT Add(const QString& Name, TmavArcEnumTypeArc TypeArc, int32_t PeriodStorage, int32_t NumberMissingDay,
              VARIANT_BOOL DeleteRecord, TmavArcEnumTypePeriod TypePeriod, int32_t Period,
              int32_t SizeDataField) override {
    return Run([&] { AddArc(Name, TypeArc, PeriodStorage, NumberMissingDay, DeleteRecord, TypePeriod, Period, SizeDataField); });
  }
  HRESULT FindById(int32_t Id, ImavArcPeriodicArc** IPeriodicArc) override {
    return Find(IPeriodicArc, [&](auto& book) { return book.GetArcOverId(Id); });
  }
  HRESULT FindByTypeArcAndPeriod(TmavArcEnumTypeArc TypeArc, TmavArcEnumTypePeriod TypePeriod, int32_t Period,
                                 ImavArcPeriodicArc** IPeriodicArc) override {
    // As in the other archive list, a number that is no archive kind finds nothing. Otherwise
    // kind, period type and period are searched for together.
    const auto kind = mavArc::TypeArcOfNumber(TypeArc);
    return Find(IPeriodicArc, [&](auto& book) {
      return kind ? book.GetArcOverTypeAndPeriod(*kind, static_cast<mavArc::TmavArcEnumTypePeriod>(TypePeriod), Period)
                  : nullptr;
    });
  }
  HRESULT Add2(const QString& Name, TmavArcEnumTypeArc TypeArc, int32_t PeriodStorage, int32_t NumberMissingDay,
               VARIANT_BOOL DeleteRecord, TmavArcEnumTypePeriod TypePeriod, int32_t Period, int32_t SizeDataField,
               ImavArcPeriodicArc** IPeriodicArc) override {
    if (IPeriodicArc) *IPeriodicArc = nullptr;
    return Run([&] {
      auto* arc = AddArc(Name, TypeArc, PeriodStorage, NumberMissingDay, DeleteRecord, TypePeriod, Period, SizeDataField);
      // Without an out pointer no object is created; the archive is added all the same.
      if (arc && IPeriodicArc) *IPeriodicArc = Record(*arc);
    });
  }

private:
  // Buffers flushed every 300 seconds; reservation and asynchronous writing off.
  mavArc::TmavArcPeriodicArc* AddArc(const QString& name, TmavArcEnumTypeArc typeArc, int32_t periodStorage,
                                     int32_t numberMissingDay, VARIANT_BOOL deleteRecord,
                                     TmavArcEnumTypePeriod typePeriod, int32_t period, int32_t sizeDataField) {
    // The book wants another order than the interface: period type, period and field size come
    // first, then the storage period, the delete flag and the missing days. Several of them are
    // plain integers, so a swapped pair would still compile.
    return List().AddToStorage(lists::Text(name), mavArc::TypeArcOfNumberChecked(typeArc),
                               static_cast<mavArc::TmavArcEnumTypePeriod>(typePeriod), period, sizeDataField,
                               periodStorage, deleteRecord != 0, numberMissingDay, "", 300, false, false,
                               mavArc::tprDay, false);
  }
};

//! The parameters selected by a view-read object, found again through its handle on every call.
class TmavArcListViewGroupRefParReadImpl final
    : public ListObject<ImavArcListViewGroupRefParRead, ImavArcListViewGroupRefParReadDefaults> {
public:
  // Derives from ListObject and not from BookList: its list hangs on a view-read object found by
  // handle, not on a book of the storage, so get_Count and get_Items do the null and unbound
  // checks themselves.
  TmavArcListViewGroupRefParReadImpl() : ListObject(CLASS_mavArcListViewGroupRefParRead) {}

  // An unbound list counts 0, but one whose view-read object is gone answers an error, where a
  // BookList with a vanished item would count 0.
  HRESULT get_Count(int32_t* Value) override;
  //! The parameter, its colour and its data column in the rows of the periodic kind handed over
  //! (-1 for the other kinds).
  HRESULT get_Items(int32_t Index, Mavarc_tlb::TmavArcViewGroupRefParRead** Value) override;

private:
  //! The selection of the view-read object; an error once that object is gone.
  mavArc::TmavArcListViewRefParRead& Selection() const;
};

}  // namespace mav::mavarc
