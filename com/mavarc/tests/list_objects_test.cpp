// The reference-book list objects over a real storage: counts and indexes, look-ups, additions,
// sublists, batch additions of parameters, view groups in memory, and modification events.
#include <functional>

#include "com_storage_fixture.h"
#include "automation/error_info.h"
#include "automation/event_sink.h"

namespace mavtest {
namespace {

using mav::test::WaitFor;

// The texts are compared whole, so the wording here must match the library's to the letter: index
// -1 expects "List index out of bounds (-1)".
QString IndexError(int index) { return QString("List index out of bounds (%1)").arg(index); }

// Gives interface pointers the same shape of freeing function that the records have, so that
// ExpectIndexErrors can take archive lists as well as record lists. Null is let through.
template <class T>
void ReleaseObject(T* object) {
  if (object) object->Release();
}

//! Items at -1 and at Count fail with the list error naming the index; Count itself succeeds.
template <class I, class R>
void ExpectIndexErrors(const ComPtr<I>& list, void (*free)(R*)) {
  // A failed ASSERT leaves just this helper, not the test that called it, so the caller goes on
  // with its next book.
  ASSERT_TRUE(list);
  int32_t count = -1;
  ASSERT_EQ(list->get_Count(&count), S_OK);
  // The second index comes from the list itself: a list of 3 is tried at -1 and 3, an empty one at
  // -1 and 0.
  for (int32_t index : {-1, count}) {
    // The start value is a pointer that must not be used or freed. It shows that a failing call
    // writes null; starting from null would hide a call that left the pointer alone.
    R* record = reinterpret_cast<R*>(1);
    EXPECT_EQ(list->get_Items(index, &record), DISP_E_EXCEPTION);
    EXPECT_EQ(record, nullptr);
    // The error is fetched right after the failing call, before the next index can put another in
    // its place.
    auto error = GetErrorInfo();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Description, IndexError(index));
    // The error must carry the identifier of the list interface it was raised through, which ties
    // it to this kind of list.
    EXPECT_EQ(error->Guid, I::Iid);
  }
  // An empty book has no item to hand out, so there the good case is skipped and just the two
  // failures are checked.
  if (count > 0) {
    R* record = nullptr;
    EXPECT_EQ(list->get_Items(0, &record), S_OK);
    EXPECT_TRUE(record);
    free(record);
  }
}

//! A sink on a list's modification events that counts them.
struct ModifiedCounter {
  // The handler set in Connect writes through this object's address, so a counter must not be
  // copied or moved once it is connected.
  ComPtr<DispatchSink> sink;
  int count = 0;
  template <class I>
  void Connect(const ComPtr<I>& list) {
    sink = DispatchSink::Create(IID_ImavArcModifiedEvents);
    sink->On(1, [this](EventArgs&) { ++count; });
    auto container = list.template As<IConnectionPointContainer>();
    // These checks return from Connect alone. A test that goes on after such a failure has a
    // counter that stays at 0.
    ASSERT_TRUE(container);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_ImavArcModifiedEvents, point.Put()), S_OK);
    uint32_t cookie = 0;
    ASSERT_EQ(point->Advise(sink.Get(), &cookie), S_OK);
  }
};

//! A SAFEARRAY of texts with a lower bound.
SafeArray Texts(int32_t low, const QStringList& texts) {
  SafeArray array(VT_BSTR, low, static_cast<int32_t>(texts.size()));
  // Elements are addressed from the lower bound, not from zero: Texts(1, {"a", "b"}) fills places
  // 1 and 2.
  for (int i = 0; i < texts.size(); ++i) array.Set(low + i, Variant::Bstr(texts[i]));
  return array;
}
// Fills the whole array with one value, handed over as a double whatever the element type is. The
// VT_I4 arrays in these tests are filled with 0.
SafeArray Numbers(VARTYPE type, int32_t low, int32_t count, double value) {
  SafeArray array(type, low, count);
  for (int32_t i = 0; i < count; ++i) array.Set(low + i, Variant::R8(value));
  return array;
}
// The upper bound is inclusive, so bounds 1 to 3 give three values. The bounds themselves are lost
// in the vector, and a test that cares about them has to check them on the array.
std::vector<int32_t> Ints(const SafeArray& array) {
  std::vector<int32_t> values;
  for (int32_t i = array.LowBound(); i <= array.HighBound(); ++i) values.push_back(array.Get(i).AsI4());
  return values;
}

// Gives each test an open storage of its own. Lists are fetched inside the tests as locals, so
// they are gone before TearDown lets go of the storage.
class ListObjects : public StorageTest {
protected:
  void SetUp() override {
    StorageTest::SetUp();
    storage = OpenStorage();
    ASSERT_TRUE(storage);
  }
  void TearDown() override {
    // The reverse of SetUp: the storage is dropped while what the base class prepared for it is
    // still there.
    storage.Reset();
    StorageTest::TearDown();
  }
  // The interface type is deduced from the property's address, so callers name the property and
  // nothing else. A call asks the storage again and may give a new list object over the same book,
  // which the notification test depends on.
  template <class I>
  ComPtr<I> Get(HRESULT (ImavArcStorage::*property)(I**), const ComPtr<ImavArcStorage>& from = nullptr) {
    ComPtr<I> list;
    // A null argument means the fixture's storage. That includes a null left by an OpenStorage
    // that failed, so a test meant to look through a second storage should make sure it has one.
    auto* source = from ? from.Get() : storage.Get();
    EXPECT_EQ((source->*property)(list.Put()), S_OK);
    return list;
  }
  ComPtr<ImavArcStorage> storage;
};

// Index errors of every list over a book, on empty and on filled books.
TEST_F(ListObjects, ItemsOutsideTheBoundsNameTheIndex) {
  // The lists and their items have different types, so each check is wrapped in a function without
  // arguments. The freeing function passed in also fixes the item type that ExpectIndexErrors
  // works with.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"ListPar", [&] { ExpectIndexErrors(Get(&ImavArcStorage::get_ListPar), FreeTmavArcPar); }},
      {"ListTasks", [&] { ExpectIndexErrors(Get(&ImavArcStorage::get_ListTasks), FreeTmavArcTask); }},
      {"ListEventStates",
       [&] { ExpectIndexErrors(Get(&ImavArcStorage::get_ListEventStates), FreeTmavArcEventState); }},
      {"ListCategoryLogBookOG",
       [&] { ExpectIndexErrors(Get(&ImavArcStorage::get_ListCategoryLogBookOG), FreeTmavArcCategoryLogBookOG); }},
      {"ListCodeError", [&] { ExpectIndexErrors(Get(&ImavArcStorage::get_ListCodeError), FreeTmavArcCodeError); }},
      {"ListReadConfigStd",
       [&] { ExpectIndexErrors(Get(&ImavArcStorage::get_ListReadConfigStd), FreeTmavArcReadConfigStd); }},
      {"ListReadConfigExt",
       [&] { ExpectIndexErrors(Get(&ImavArcStorage::get_ListReadConfigExt), FreeTmavArcReadConfigExt); }},
      {"ListReadConfigExt2",
       [&] { ExpectIndexErrors(Get(&ImavArcStorage::get_ListReadConfigExt2), FreeTmavArcReadConfigExt2); }},
      {"ListReadConfigStg",
       [&] { ExpectIndexErrors(Get(&ImavArcStorage::get_ListReadConfigStg), FreeTmavArcReadConfigStg); }},
      {"ListViewGroup", [&] { ExpectIndexErrors(Get(&ImavArcStorage::get_ListViewGroup), FreeTmavArcViewGroup); }},
      {"ListNoPeriodicArc",
       [&] { ExpectIndexErrors(Get(&ImavArcStorage::get_ListNoPeriodicArc), ReleaseObject<ImavArcNoPeriodicArc>); }},
      {"ListPeriodicArc",
       [&] { ExpectIndexErrors(Get(&ImavArcStorage::get_ListPeriodicArc), ReleaseObject<ImavArcPeriodicArc>); }},
  };
  for (const auto& [name, check] : cases) {
    // The helper's own lines are the same for all books; the trace adds the book's name to a
    // failure.
    SCOPED_TRACE(name);
    check();
  }
}

TEST_F(ListObjects, TasksAddFindAndLookUpWithANullOutPointer) {
  auto tasks = Get(&ImavArcStorage::get_ListTasks);
  ASSERT_TRUE(tasks);
  TmavArcTask* task = nullptr;
  ASSERT_EQ(tasks->Add2("Задача проверки", &task), S_OK);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->Name, "Задача проверки");
  // The identifier is copied out because the record is freed two lines further on.
  const int32_t id = task->Id;
  // The book starts with at least three tasks, which the close-and-reopen test also relies on, so
  // an added task has to come after them.
  EXPECT_GT(id, 3);
  FreeTmavArcTask(task);

  // The variable still holds the freed record's address here. Reusing it is sound because the call
  // writes the pointer anew, with a record or with null.
  EXPECT_EQ(tasks->FindByName("Задача проверки", &task), S_OK);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->Id, id);
  FreeTmavArcTask(task);
  // A caller may ask without wanting the record: the look-up succeeds and hands nothing out, so
  // there is nothing to free.
  EXPECT_EQ(tasks->FindById(id, nullptr), S_OK);
  // Not finding an identifier is an answer, not a failure: S_OK with null. The invalid start value
  // proves that the null was written by the call.
  task = reinterpret_cast<TmavArcTask*>(1);
  EXPECT_EQ(tasks->FindById(987654, &task), S_OK);
  EXPECT_EQ(task, nullptr);
  EXPECT_EQ(tasks->Add("Ещё задача"), S_OK);
  EXPECT_EQ(tasks->FindByName("Ещё задача", &task), S_OK);
  EXPECT_TRUE(task);
  FreeTmavArcTask(task);
}

TEST_F(ListObjects, ParametersAddFindSortAndMarkDeleted) {
  auto pars = Get(&ImavArcStorage::get_ListPar);
  ASSERT_TRUE(pars);
  TmavArcPar* par = nullptr;
  // The maximum comes before the minimum in the arguments: 10.5, then -1.5. Both are doubles, so
  // swapping them would compile and show up just in the two checks below.
  ASSERT_EQ(pars->Add2("Давление", "P:1", tCnfg, 0, 10.5, -1.5, 0, "кПа", &par), S_OK);
  ASSERT_TRUE(par);
  EXPECT_EQ(par->Name, "Давление");
  EXPECT_EQ(par->Code, "P:1");
  EXPECT_EQ(par->IdTask, tCnfg);
  EXPECT_EQ(par->MaxValue, 10.5);
  EXPECT_EQ(par->MinValue, -1.5);
  EXPECT_EQ(par->DeleteRecord, VARIANT_FALSE);
  EXPECT_EQ(par->Unit, "кПа");
  const int32_t id = par->Id;
  FreeTmavArcPar(par);

  // The -1 is VARIANT_TRUE in the place of the deletion mark. The parameter is stored already
  // marked, and the look-up by code below still finds it: a mark does not hide a record.
  ASSERT_EQ(pars->Add("Удалённый", "P:2", tCnfg, 0, 1, 0, -1, ""), S_OK);
  EXPECT_EQ(pars->FindByCodeAndIdTask("P:2", tCnfg, &par), S_OK);
  ASSERT_TRUE(par);
  EXPECT_EQ(par->DeleteRecord, VARIANT_TRUE);
  FreeTmavArcPar(par);
  EXPECT_EQ(pars->FindByNameAndIdTask("Давление", tCnfg, &par), S_OK);
  ASSERT_TRUE(par);
  EXPECT_EQ(par->Id, id);
  FreeTmavArcPar(par);
  // The name counts together with the task. The same name under tModel finds nothing, although
  // tCnfg has it.
  EXPECT_EQ(pars->FindByNameAndIdTask("Давление", tModel, &par), S_OK);
  EXPECT_EQ(par, nullptr);

  // Sorting by name puts "Давление" before "Удалённый".
  EXPECT_EQ(pars->SortByNameAndIdTask(), S_OK);
  ASSERT_EQ(pars->get_Items(0, &par), S_OK);
  EXPECT_EQ(par->Name, "Давление");
  FreeTmavArcPar(par);
  // For these two orders just the success of the call is checked, not the resulting sequence.
  EXPECT_EQ(pars->SortById(), S_OK);
  EXPECT_EQ(pars->SortByCodeAndIdTask(), S_OK);

  // Task 0 stands for no task and is refused with a text of its own, before the call with a real
  // task that succeeds.
  EXPECT_EQ(pars->MarkDeleteParsTask(static_cast<TmavEnumArcTask>(0)), E_FAIL);
  EXPECT_EQ(ErrorText(), "Не задана задача параметров (IdTask = 0)");
  EXPECT_EQ(pars->MarkDeleteParsTask(tCnfg), S_OK);
  // Read through a second storage, so the answer comes from the database and not from what this
  // storage holds in memory. The record is the caller's own and outlives the temporary list and
  // storage.
  EXPECT_EQ(Get(&ImavArcStorage::get_ListPar, OpenStorage())->FindById(id, &par), S_OK);
  ASSERT_TRUE(par);
  EXPECT_EQ(par->DeleteRecord, VARIANT_FALSE);  // nothing marked
  FreeTmavArcPar(par);
}

TEST_F(ListObjects, EventStatesWithTheirValuesAndASublistThatOutlivesItsState) {
  auto states = Get(&ImavArcStorage::get_ListEventStates);
  ASSERT_TRUE(states);
  TmavArcEventState* state = nullptr;
  ASSERT_EQ(states->Add(0, "Насос", &state), S_OK);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->Name, "Насос");
  ASSERT_TRUE(state->ListEventRefStates);
  // Taken out before the record is freed. The list is used to the end of the test, so this copy
  // has to keep it alive by itself.
  auto values = state->ListEventRefStates;
  const int32_t id = state->Id;
  FreeTmavArcEventState(state);

  TmavArcEventRefState* value = nullptr;
  ASSERT_EQ(values->Add2(1, "Включен", &value), S_OK);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->Value, 1);
  EXPECT_EQ(value->RefName, "Включен");
  FreeTmavArcEventRefState(value);
  EXPECT_EQ(values->Add(0, "Отключен"), S_OK);
  int32_t count = 0;
  EXPECT_EQ(values->get_Count(&count), S_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(values->FindByRefName("Отключен", &value), S_OK);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->Value, 0);
  FreeTmavArcEventRefState(value);
  // As with identifiers, a value that is not in the list gives S_OK and null.
  EXPECT_EQ(values->FindByValue(5, &value), S_OK);
  EXPECT_EQ(value, nullptr);

  // The state goes: its value list answers no items and fails cleanly.
  EXPECT_EQ(states->Delete3("Насос"), S_OK);
  EXPECT_EQ(states->FindById(id, &state), S_OK);
  EXPECT_EQ(state, nullptr);
  // With its state gone the list still answers Count, with 0, so a loop over it simply does
  // nothing.
  EXPECT_EQ(values->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(values->get_Items(0, &value), DISP_E_EXCEPTION);
  // The text is not the one for a bad index, although 0 is outside an empty list: a missing owner
  // is reported ahead of the bounds, and a caller can tell the two apart.
  EXPECT_EQ(ErrorText(), "Элемент справочника больше не существует");
  // Delete3 goes by name and treats an unknown one as done. Delete goes by index and fails on a
  // bad one just as get_Items does.
  EXPECT_EQ(states->Delete3("Нет такого"), S_OK);
  EXPECT_EQ(states->Delete(-1), DISP_E_EXCEPTION);
  EXPECT_EQ(ErrorText(), IndexError(-1));
}

TEST_F(ListObjects, CategoriesClearInMemoryOnly) {
  auto categories = Get(&ImavArcStorage::get_ListCategoryLogBookOG);
  ASSERT_TRUE(categories);
  ASSERT_EQ(categories->Add(42, "Авария"), S_OK);
  TmavArcCategoryLogBookOG* category = nullptr;
  // 42 is the value the caller chose, not the identifier. The identifier is read from the record
  // found here and then used for the second look-up.
  ASSERT_EQ(categories->FindByValue(42, &category), S_OK);
  ASSERT_TRUE(category);
  EXPECT_EQ(category->Name, "Авария");
  const int32_t id = category->Id;
  FreeTmavArcCategoryLogBookOG(category);
  EXPECT_EQ(categories->FindById(id, &category), S_OK);
  EXPECT_TRUE(category);
  FreeTmavArcCategoryLogBookOG(category);

  EXPECT_EQ(categories->Clear(), S_OK);
  int32_t count = -1;
  EXPECT_EQ(categories->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
  // Still in the database: another storage sees it.
  auto other = OpenStorage();
  auto seen = Get(&ImavArcStorage::get_ListCategoryLogBookOG, other);
  EXPECT_EQ(seen->FindByName("Авария", &category), S_OK);
  EXPECT_TRUE(category);
  FreeTmavArcCategoryLogBookOG(category);
}

TEST_F(ListObjects, ReadConfigurationsAndTheirSublists) {
  auto standard = Get(&ImavArcStorage::get_ListReadConfigStd);
  TmavArcReadConfigStd* config = nullptr;
  ASSERT_EQ(standard->Add2(7, taPeriodicAnalog, 2, 3, "", &config), S_OK);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->La, 7);
  EXPECT_EQ(config->TypeArc, taPeriodicAnalog);
  EXPECT_EQ(config->NArc, 3);
  FreeTmavArcReadConfigStd(config);
  // Clear works differently from book to book. Here a second storage counts 0 afterwards, so the
  // rows are gone from the database too, while the categories and the ListReadConfigStg book lose
  // just what is in memory.
  EXPECT_EQ(standard->Clear(), S_OK);
  auto other = OpenStorage();
  int32_t count = -1;
  EXPECT_EQ(Get(&ImavArcStorage::get_ListReadConfigStd, other)->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);

  auto ext = Get(&ImavArcStorage::get_ListReadConfigExt);
  TmavArcReadConfigExt* extConfig = nullptr;
  ASSERT_EQ(ext->Add(5, taPeriodicCounter, 1, 2, 3, tpHour, 1, 0, "", &extConfig), S_OK);
  ASSERT_TRUE(extConfig);
  EXPECT_EQ(extConfig->NDevice, 2);
  EXPECT_EQ(extConfig->TypePeriod, tpHour);
  ASSERT_TRUE(extConfig->ListPar);
  TmavArcReadConfigExtPar* extPar = nullptr;
  ASSERT_EQ(extConfig->ListPar->Add2(17, &extPar), S_OK);
  ASSERT_TRUE(extPar);
  EXPECT_EQ(extPar->NPar, 17);
  const int32_t extParId = extPar->Id;
  FreeTmavArcReadConfigExtPar(extPar);
  EXPECT_EQ(extConfig->ListPar->FindByNPar(17, &extPar), S_OK);
  ASSERT_TRUE(extPar);
  EXPECT_EQ(extPar->Id, extParId);
  FreeTmavArcReadConfigExtPar(extPar);
  // The parameter list is reached through this record in all the calls above, so the record is
  // freed after the last of them.
  FreeTmavArcReadConfigExt(extConfig);

  auto stg = Get(&ImavArcStorage::get_ListReadConfigStg);
  TmavArcReadConfigStg* stgConfig = nullptr;
  ASSERT_EQ(stg->Add(9, "Источник", "Ист.", &stgConfig), S_OK);
  ASSERT_TRUE(stgConfig);
  EXPECT_EQ(stgConfig->AliasName, "Источник");
  EXPECT_EQ(stgConfig->PrefixNamePar, "Ист.");
  // Three levels are built one through the other: a source, an archive in its ListArc, a parameter
  // in that archive's ListPar. The record of a level has to stay until the next level's list has
  // been used or copied.
  ASSERT_TRUE(stgConfig->ListArc);
  TmavArcReadConfigStgArc* stgArc = nullptr;
  ASSERT_EQ(stgConfig->ListArc->Add(taEvent, tpNone, 0, "", &stgArc), S_OK);
  ASSERT_TRUE(stgArc);
  EXPECT_EQ(stgArc->TypeArc, taEvent);
  ASSERT_TRUE(stgArc->ListPar);
  TmavArcReadConfigStgPar* stgPar = nullptr;
  ASSERT_EQ(stgArc->ListPar->Add("e:12", tCnfg, &stgPar), S_OK);
  ASSERT_TRUE(stgPar);
  EXPECT_EQ(stgPar->Code, "e:12");
  FreeTmavArcReadConfigStgPar(stgPar);
  // The innermost list is copied before both records above it are freed, so that it can be asked
  // again once the book is cleared.
  auto stgPars = stgArc->ListPar;
  FreeTmavArcReadConfigStgArc(stgArc);
  FreeTmavArcReadConfigStg(stgConfig);

  // Clearing the book in memory leaves the rows: the sublists of a cleared item fail cleanly.
  EXPECT_EQ(stg->Clear(), S_OK);
  EXPECT_EQ(stg->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
  // The sublist's owner is two levels below the cleared book, and the loss still reaches it: Count
  // gives 0 and an item fails, as for a deleted event state.
  EXPECT_EQ(stgPars->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(stgPars->get_Items(0, &stgPar), DISP_E_EXCEPTION);
  // A storage opened now loads the source again, so the 1 shows that Clear did not touch the rows.
  EXPECT_EQ(Get(&ImavArcStorage::get_ListReadConfigStg, OpenStorage())->get_Count(&count), S_OK);
  EXPECT_EQ(count, 1);
}

// Groups kept in memory get -1, -2 ... and stay over a reload; a known name gives its group.
TEST_F(ListObjects, ViewGroupsSavedAndKeptInMemory) {
  auto pars = Get(&ImavArcStorage::get_ListPar);
  TmavArcPar* par = nullptr;
  // A group refers to parameters by identifier, so one has to exist before the group can take it.
  ASSERT_EQ(pars->Add2("Температура", "T:1", tCnfg, 0, 100, 0, 0, "°C", &par), S_OK);
  ASSERT_TRUE(par);
  const int32_t parId = par->Id;
  FreeTmavArcPar(par);

  auto groups = Get(&ImavArcStorage::get_ListViewGroup);
  TmavArcViewGroup* group = nullptr;
  // The fourth argument decides where the group lives: -1, which is VARIANT_TRUE, saves it and
  // gives a positive identifier; 0, as in the calls further down, keeps it in memory with a
  // negative one.
  ASSERT_EQ(groups->Add("Сохранённая", 0, 1, -1, &group), S_OK);
  ASSERT_TRUE(group);
  EXPECT_GT(group->Id, 0);
  const int32_t savedId = group->Id;
  ASSERT_TRUE(group->ListRefPar);
  EXPECT_EQ(group->ListRefPar->Add(parId, 255, 0), S_OK);
  // Add2 names the parameter by code and task. "T:1" under tCnfg leads to the parId added just
  // before, so the count stays 1.
  EXPECT_EQ(group->ListRefPar->Add2("T:1", tCnfg, 255, 0), S_OK);  // the same parameter once
  int32_t count = -1;
  EXPECT_EQ(group->ListRefPar->get_Count(&count), S_OK);
  EXPECT_EQ(count, 1);
  TmavArcViewGroupRefPar* ref = nullptr;
  ASSERT_EQ(group->ListRefPar->get_Items(0, &ref), S_OK);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->IdPar, parId);
  EXPECT_EQ(ref->Color, 255);
  FreeTmavArcViewGroupRefPar(ref);
  FreeTmavArcViewGroup(group);

  // The other arguments, 99, 99 and the 0 for a group in memory, do not matter for a known name:
  // the answer is the saved group with its old identifier.
  ASSERT_EQ(groups->Add("Сохранённая", 99, 99, 0, &group), S_OK);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->Id, savedId);
  FreeTmavArcViewGroup(group);

  ASSERT_EQ(groups->Add("Временная 1", 0, 2, 0, &group), S_OK);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->Id, -1);
  FreeTmavArcViewGroup(group);
  ASSERT_EQ(groups->Add("Временная 2", 0, 3, 0, &group), S_OK);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->Id, -2);
  FreeTmavArcViewGroup(group);

  // A group in memory has no row to be read back from, so finding it after the reload under the
  // same -2 shows that it was carried over.
  EXPECT_EQ(groups->Reload(), S_OK);
  EXPECT_EQ(groups->FindByName("Временная 2", &group), S_OK);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->Id, -2);
  FreeTmavArcViewGroup(group);

  EXPECT_EQ(groups->DeleteByName("Сохранённая"), S_OK);
  EXPECT_EQ(groups->FindByName("Сохранённая", &group), S_OK);
  EXPECT_EQ(group, nullptr);
}

TEST_F(ListObjects, ListsKeptOverACloseAndReopenWork) {
  auto tasks = Get(&ImavArcStorage::get_ListTasks);
  int32_t count = -1;
  ASSERT_EQ(tasks->get_Count(&count), S_OK);
  ASSERT_GE(count, 3);
  ASSERT_EQ(storage->Close(), S_OK);
  TmavArcTask* task = nullptr;
  // Between Close and Open the call merely has to succeed; what it counts is not checked.
  EXPECT_EQ(tasks->get_Count(&count), S_OK);
  EXPECT_EQ(storage->Open("", StorageDir(), "", "", ""), S_OK);
  // The list object is the one from before the close. It has to find the task in the newly opened
  // storage without being fetched again.
  EXPECT_EQ(tasks->FindById(1, &task), S_OK);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->Name, "Cnfg");
  FreeTmavArcTask(task);
}

// The archive books hand out archive objects made by class over the archive at hand.
TEST_F(ListObjects, ArchiveBooksAddAndHandOutArchiveObjects) {
  auto noPeriodic = Get(&ImavArcStorage::get_ListNoPeriodicArc);
  ComPtr<ImavArcNoPeriodicArc> event;
  ASSERT_EQ(noPeriodic->Add2("События", taEvent, 30, 0, 0, event.Put()), S_OK);
  EXPECT_TRUE(event);
  ComPtr<ImavArcNoPeriodicArc> found;
  EXPECT_EQ(noPeriodic->FindByTypeArc(taEvent, found.Put()), S_OK);
  EXPECT_TRUE(found);
  // The pointer still holds the archive found above, so its being empty afterwards shows that a
  // fruitless look-up clears it.
  EXPECT_EQ(noPeriodic->FindById(987654, found.Put()), S_OK);
  EXPECT_FALSE(found);
  EXPECT_EQ(noPeriodic->FindById(1, nullptr), S_OK);
  EXPECT_EQ(noPeriodic->Add("Счётчики", taNoPeriodicCounter, 30, 0, 0), S_OK);
  int32_t count = 0;
  EXPECT_EQ(noPeriodic->get_Count(&count), S_OK);
  EXPECT_EQ(count, 2);

  auto periodic = Get(&ImavArcStorage::get_ListPeriodicArc);
  ComPtr<ImavArcPeriodicArc> minutes;
  ASSERT_EQ(periodic->Add2("Минутный", taPeriodicAnalog, 30, 0, 0, tpMinute, 1, 0, minutes.Put()), S_OK);
  EXPECT_TRUE(minutes);
  ComPtr<ImavArcPeriodicArc> same;
  // A periodic archive is found by kind, period type and number of periods together. With the
  // period unchanged, the other kind in the next look-up finds nothing.
  EXPECT_EQ(periodic->FindByTypeArcAndPeriod(taPeriodicAnalog, tpMinute, 1, same.Put()), S_OK);
  EXPECT_TRUE(same);
  EXPECT_EQ(periodic->FindByTypeArcAndPeriod(taPeriodicCounter, tpMinute, 1, same.Put()), S_OK);
  EXPECT_FALSE(same);
  // Sinks are accepted, though this book never tells of changes.
  ModifiedCounter heard;
  heard.Connect(periodic);
}

// A number that names no kind adds no archive and finds none; 257 would be kind 1 as a byte.
TEST_F(ListObjects, ArchiveBooksRefuseANumberThatNamesNoKind) {
  auto noPeriodic = Get(&ImavArcStorage::get_ListNoPeriodicArc);
  auto periodic = Get(&ImavArcStorage::get_ListPeriodicArc);
  ComPtr<ImavArcPeriodicArc> minutes;
  // This archive is the bait for the loop: its look-ups use the same one-minute period, so a
  // number mistaken for this kind would find it.
  ASSERT_EQ(periodic->Add2("Минутный", taPeriodicAnalog, 30, 0, 0, tpMinute, 1, 0, minutes.Put()), S_OK);
  // Cut down to a byte, 259 would turn into 3 and -1 into 255, so a check made after such a cut
  // could let a wrong number pass.
  for (const int32_t number : {0, 7, 257, 259, -1}) {
    const auto bad = static_cast<TmavArcEnumTypeArc>(number);
    EXPECT_NE(noPeriodic->Add("Плохой", bad, 30, 0, 0), S_OK) << number;
    // The hour keeps this addition from repeating the period of the minute archive, so the refusal
    // is not owed to a duplicate.
    EXPECT_NE(periodic->Add("Плохой", bad, 30, 0, 0, tpHour, 1, 0), S_OK) << number;
    ComPtr<ImavArcNoPeriodicArc> none;
    EXPECT_EQ(noPeriodic->FindByTypeArc(bad, none.Put()), S_OK) << number;
    EXPECT_FALSE(none) << number;
    ComPtr<ImavArcPeriodicArc> same;
    EXPECT_EQ(periodic->FindByTypeArcAndPeriod(bad, tpMinute, 1, same.Put()), S_OK) << number;
    EXPECT_FALSE(same) << number;
  }
  // The counts show that the refused additions left nothing behind: none in the first book, and in
  // the second the one archive added at the start.
  int32_t count = -1;
  EXPECT_EQ(noPeriodic->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(periodic->get_Count(&count), S_OK);
  EXPECT_EQ(count, 1);
}

// The book has one notification: the newest list object over it is told, and stays told when an
// older one goes.
TEST_F(ListObjects, OnlyTheNewestListHearsOfAChangeByAnotherConnection) {
  auto older = Get(&ImavArcStorage::get_ListPar);
  auto newer = Get(&ImavArcStorage::get_ListPar);
  ASSERT_TRUE(older && newer);
  // Two requests must give two objects. With one shared object both sinks would sit on the same
  // point and the test would prove nothing.
  EXPECT_NE(older.Get(), newer.Get());
  ModifiedCounter olderHeard, newerHeard;
  olderHeard.Connect(older);
  newerHeard.Connect(newer);

  auto writer = OpenStorage();
  auto writerPars = Get(&ImavArcStorage::get_ListPar, writer);
  ASSERT_EQ(writerPars->Add("Уровень", "L:1", tModel, 0, 1, 0, 0, "м"), S_OK);
  // The change comes from another storage and the event arrives some time after Add has returned,
  // so the test waits for it up to a limit.
  EXPECT_TRUE(WaitFor([&] { return newerHeard.count > 0; }, mav::test::kEventWaitMs));
  // Looked at after the newer list has heard, so that the 0 is not merely a reading taken too
  // early.
  EXPECT_EQ(olderHeard.count, 0);

  older.Reset();
  // Set back before the second addition; doing it afterwards could wipe out the very event that is
  // waited for.
  newerHeard.count = 0;
  ASSERT_EQ(writerPars->Add("Уровень 2", "L:2", tModel, 0, 1, 0, 0, "м"), S_OK);
  EXPECT_TRUE(WaitFor([&] { return newerHeard.count > 0; }, mav::test::kEventWaitMs));
}

// Batch additions: one transaction, identifiers for every element, new-parameter marks.
class ParameterBatches : public ListObjects {};

TEST_F(ParameterBatches, EqualBoundsAreRequired) {
  auto pars = Get(&ImavArcStorage::get_ListPar);
  int32_t before = -1;
  ASSERT_EQ(pars->get_Count(&before), S_OK);
  SafeArray ids(VT_I4, 0, 0);
  // The names run from 1 to 3 and the codes from 0 to 2. Both have three elements, so comparing
  // sizes would let them through; the bounds themselves have to agree.
  EXPECT_EQ(pars->Add3(Texts(1, {"a", "b", "c"}), Texts(0, {"a", "b", "c"}), tCnfg, Numbers(VT_I4, 1, 3, 0),
                       Numbers(VT_R8, 1, 3, 1), Numbers(VT_R8, 1, 3, 0), Texts(1, {"", "", ""}), &ids),
            DISP_E_EXCEPTION);
  EXPECT_EQ(ErrorText(), "Не согласованный размер массивов при записи параметров");
  EXPECT_EQ(ids.Count(), 0);

  // The switch is on the storage but acts on a list fetched earlier: the same mismatch now returns
  // E_FAIL in place of DISP_E_EXCEPTION. The text can still be read, and the storage keeps it as
  // its last error too.
  EXPECT_EQ(storage->put_IsThrowError(0), S_OK);
  EXPECT_EQ(pars->Add5(Texts(1, {"a"}), Texts(1, {"a"}), tCnfg, Numbers(VT_I4, 1, 1, 0), Numbers(VT_R8, 1, 1, 1),
                       Numbers(VT_R8, 2, 1, 0), Texts(1, {""}), 0, &ids),
            E_FAIL);
  EXPECT_EQ(ErrorText(), "Не согласованный размер массивов при записи параметров");
  QString text;
  EXPECT_EQ(storage->get_LastErrorMessage(&text), S_OK);
  EXPECT_EQ(text, "Не согласованный размер массивов при записи параметров");
  int32_t count = -1;
  EXPECT_EQ(pars->get_Count(&count), S_OK);
  // Neither refused batch has added a parameter.
  EXPECT_EQ(count, before);
}

TEST_F(ParameterBatches, NewParametersAreMarkedAndTheOthersOfTheTaskMarkedDeleted) {
  auto pars = Get(&ImavArcStorage::get_ListPar);
  // Belongs to the task of the batch but is not in it, so it is the one Add4 has to mark as
  // deleted.
  ASSERT_EQ(pars->Add("Старый", "S:1", tStorage, 0, 1, 0, 0, ""), S_OK);

  const SafeArray names = Texts(1, {"Первый", "Второй", "Третий"});
  const SafeArray codes = Texts(1, {"B:1", "B:2", "B:3"});
  const SafeArray states = Numbers(VT_I4, 1, 3, 0), maxima = Numbers(VT_R8, 1, 3, 5), minima = Numbers(VT_R8, 1, 3, 0);
  const SafeArray units = Texts(1, {"", "", ""});
  SafeArray ids(VT_I4, 0, 0), bits(VT_I4, 0, 0);
  ASSERT_EQ(pars->Add4(names, codes, tStorage, states, maxima, minima, units, &ids, &bits), S_OK);
  // The array went in empty with lower bound 0 and comes back with the bounds of the input, so ids
  // and names can be read with the same index.
  ASSERT_EQ(ids.LowBound(), 1);
  ASSERT_EQ(ids.HighBound(), 3);
  for (int32_t id : Ints(ids)) EXPECT_GT(id, 0);
  EXPECT_EQ(Ints(bits), (std::vector<int32_t>{1, 1, 1}));
  EXPECT_EQ(names.Get(1).AsBstr(), "Первый");  // the caller's arrays stay as they were

  // The mark is written to the database; this storage's book shows it after its next load.
  TmavArcPar* par = nullptr;
  ASSERT_EQ(Get(&ImavArcStorage::get_ListPar, OpenStorage())->FindByCodeAndIdTask("S:1", tStorage, &par), S_OK);
  ASSERT_TRUE(par);
  EXPECT_EQ(par->DeleteRecord, VARIANT_TRUE);
  FreeTmavArcPar(par);

  // The same again: nothing new; the book is left sorted by Id.
  const std::vector<int32_t> first = Ints(ids);
  ASSERT_EQ(pars->Add4(names, codes, tStorage, states, maxima, minima, units, &ids, &bits), S_OK);
  // Known parameters are matched, not added twice: they keep their identifiers, and the marks turn
  // from 1 to 0.
  EXPECT_EQ(Ints(ids), first);
  EXPECT_EQ(Ints(bits), (std::vector<int32_t>{0, 0, 0}));
  int32_t previous = 0, count = 0;
  ASSERT_EQ(pars->get_Count(&count), S_OK);
  for (int32_t i = 0; i < count; ++i) {
    ASSERT_EQ(pars->get_Items(i, &par), S_OK);
    // Strictly rising from 0 also means that identifiers are positive and that none occurs twice.
    EXPECT_GT(par->Id, previous);
    previous = par->Id;
    FreeTmavArcPar(par);
  }

  // Without marking, parameters of the task not in the batch stay as they are.
  ASSERT_EQ(pars->Add5(Texts(0, {"Четвёртый"}), Texts(0, {"B:4"}), tStorage, Numbers(VT_I4, 0, 1, 0),
                       Numbers(VT_R8, 0, 1, 1), Numbers(VT_R8, 0, 1, 0), Texts(0, {""}), 0, &ids),
            S_OK);
  EXPECT_EQ(ids.Count(), 1);
  // "B:1" is of the same task and missing from this batch, the situation in which Add4 marked
  // "S:1".
  ASSERT_EQ(pars->FindByCodeAndIdTask("B:1", tStorage, &par), S_OK);
  ASSERT_TRUE(par);
  EXPECT_EQ(par->DeleteRecord, VARIANT_FALSE);
  FreeTmavArcPar(par);
}

}  // namespace
}  // namespace mavtest
