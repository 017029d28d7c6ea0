/*
 * Keeps the parameters of a storage in one sorted book, finds them by identifier, by code and task
 * or by name and task, and writes single parameters or whole batches. Lookups by identifier and by
 * code set the sort order first and then reuse remembered answers until the list changes; lookups
 * by name search each time. AddToStorage and the marking of a task's parameters join a transaction
 * that is already open and otherwise run their own, which lets a batch go through as one
 * transaction. The database is written before the book in memory, and the journal comes last.
 */
#include "catalogue/par_book.h"

#include <cmath>
#include <limits>

#include "catalogue/book_sort.h"
#include "catalogue/event_states.h"
#include "catalogue/task_book.h"
#include "platform/text_compare.h"
#include "storage/ib_storage.h"
#include "storage/sync_journal_writer.h"

namespace mavArc {
namespace {

constexpr char kNameTooLong[] = "Превышена максимальная длина(100) имени параметра";
constexpr char kCodeTooLong[] = "Превышена максимальная длина(127) кода параметра";
constexpr char kArraysMismatch[] = "Не согласованный размер массивов при записи параметров";
constexpr char kBadElement[] = "Неверный тип элемента массива при записи параметров";
constexpr char kNoTask[] = "Задача для параметра с Id=%d не определена или не найдена";
constexpr char kNoGroup[] = "Группа расшифровки дискретов с Id=%d не найдена";
// The eight placeholders are filled by position in AddToStorage, so their order and the Params
// indexes there must change together.
constexpr char kParBookIU[] = "EXECUTE PROCEDURE \"mavParBook_IU\"(?, ?, ?, ?, ?, ?, ?, ?)";

int SignOf(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

// Characters of a UTF-8 text (continuation bytes not counted).
size_t CharCount(const std::string& text) {
  size_t count = 0;
  // UTF-8 continuation bytes have the top bits 10. "Имя" is the six bytes D0 98 D0 BC D1 8F; 98,
  // BC and 8F are skipped, which leaves 3.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

// Elements of a batch: numbers of any numeric kind convert; texts must be texts.
std::string TextElement(const mav::VariantValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  throw mav::Exception(kBadElement);
}

int32_t IntElement(const mav::VariantValue& value) {
  if (const auto* i16 = std::get_if<int16_t>(&value)) return *i16;
  if (const auto* i32 = std::get_if<int32_t>(&value)) return *i32;
  if (const auto* real = std::get_if<double>(&value)) {
    // The range has to be tested before the cast, because converting a double that does not fit an
    // int32_t is undefined behaviour.
    if (std::trunc(*real) == *real && *real >= std::numeric_limits<int32_t>::min() &&
        *real <= std::numeric_limits<int32_t>::max())
      return static_cast<int32_t>(*real);
  }
  throw mav::Exception(kBadElement);
}

// Needs no range test, since a double holds each int16_t and int32_t value exactly.
double RealElement(const mav::VariantValue& value) {
  if (const auto* real = std::get_if<double>(&value)) return *real;
  if (const auto* i16 = std::get_if<int16_t>(&value)) return *i16;
  if (const auto* i32 = std::get_if<int32_t>(&value)) return *i32;
  throw mav::Exception(kBadElement);
}

// The failure of a rollback has been reported by the storage; the caller reports its own.
void RollbackQuietly(TmavArcIBStorage* storage) {
  // Called from catch blocks, where an exception escaping from Rollback would take the place of
  // the error the caller is about to record.
  try {
    storage->Rollback();
  } catch (const std::exception&) {
    // Reported by the storage.
  }
}

// Compares the bounds and not just the sizes, because one index addresses all arrays of a batch:
// 0..4 and 1..5 both have five elements but do not match.
bool SameBounds(const mav::VariantArray& array, int32_t low, int32_t high) {
  return array.IsArray() && array.LowBound() == low && array.HighBound() == high;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TmavArcPar

TmavArcPar::TmavArcPar(TmavArcIBStorage* Storage, int32_t Id, std::string Name, std::string Code,
                       int32_t IdTaskBook, int32_t IdEventStates, double MaxValue, double MinValue,
                       bool DeleteRecord, std::string Unit)
    : Id(Id),
      Name(std::move(Name)),
      Code(std::move(Code)),
      IdTaskBook(IdTaskBook),
      IdEventStates(IdEventStates),
      MaxValue(MaxValue),
      MinValue(MinValue),
      DeleteRecord(DeleteRecord),
      Unit(std::move(Unit)),
      Storage(Storage) {}

// Looked up at every call: the other books free their items when they reload.
TmavArcTask* TmavArcPar::get_Task() {
  // Raises instead of returning null, also for a parameter built without a storage. The number in
  // the message is the parameter's Id, not the task's.
  TmavArcTask* task = Storage ? Storage->getListTasks()->GetTaskOverId(IdTaskBook) : nullptr;
  if (!task) throw mav::Exception(mav::FormatMessageInt(kNoTask, Id));
  return task;
}

TmavArcEventState* TmavArcPar::get_EventState() {
  // Zero means that the parameter has no group, which is a normal null result. A non-zero
  // identifier that the book of groups does not know raises instead.
  if (IdEventStates == 0) return nullptr;
  TmavArcEventState* group = Storage ? Storage->getListEventStates()->GetEventStateOverId(IdEventStates) : nullptr;
  if (!group) throw mav::Exception(mav::FormatMessageInt(kNoGroup, IdEventStates));
  return group;
}

// The time only moves forward; an equal or earlier one is ignored, so values may arrive out of
// order.
void TmavArcPar::setLastValueDateTime(mav::TDateTime Time) {
  if (Time > LastValueDateTime) LastValueDateTime = Time;
}

// ---------------------------------------------------------------------------------------------
// TmavArcListParBase

TmavArcListParBase::TmavArcListParBase(TmavArcIBStorage* Storage, bool OwnsItems, TCompareItems Compare,
                                       bool Sorted)
    : TmavListTemplate2(OwnsItems, std::move(Compare), Sorted), Storage(Storage) {}

int TmavArcListParBase::CompareItemsIds(TmavArcPar* Item1, TmavArcPar* Item2) {
  return CompareValues(Item1->Id, Item2->Id);
}

// The task breaks ties between equal codes, so the same code may occur in several tasks: code "P1"
// of task 3 sorts before "P1" of task 5, and a search needs both parts.
int TmavArcListParBase::CompareItemsCodesAndIdTask(TmavArcPar* Item1, TmavArcPar* Item2) {
  if (const int c = mav::CompareText(Item1->Code, Item2->Code)) return SignOf(c);
  return CompareValues(Item1->IdTaskBook, Item2->IdTaskBook);
}

int TmavArcListParBase::CompareItemsNamesAndIdTask(TmavArcPar* Item1, TmavArcPar* Item2) {
  if (const int c = mav::CompareText(Item1->Name, Item2->Name)) return SignOf(c);
  return CompareValues(Item1->IdTaskBook, Item2->IdTaskBook);
}

void TmavArcListParBase::set_TypeSort(TmavArcTypeSort Kind) {
  // The position of a comparer is its sort kind: 0 for identifiers, 1 for codes, 2 for names. The
  // lookups below pass these numbers, so the order must not change.
  SetBookTypeSort(*this, TypeSort, Kind, {CompareItemsIds, CompareItemsCodesAndIdTask, CompareItemsNamesAndIdTask});
}

namespace {

// A bisection's answer (where it stopped, whether it found the key) remembered by what was asked
// while the list's change count stays the same: the same bisection over the same items in the
// same order stops at the same item. A reload, an edit or a sort of the list drops the answers;
// so do too many asked keys.
template <class Answers, class Asked, class MakeKept, class MakeKey>
TmavArcPar* Remembered(TmavArcListParBase& list, Answers& answers, uint64_t& at, const Asked& asked,
                       MakeKept&& makeKept, MakeKey&& makeKey, int& index) {
  // The size limit keeps a flood of different keys, such as codes that do not exist, from growing
  // the map without end. With 5000 parameters the map is emptied at the first call that finds more
  // than 11024 answers in it.
  if (at != list.getChanges() || answers.size() > 2 * static_cast<size_t>(list.getCount()) + 1024) {
    answers.clear();
    at = list.getChanges();
  }
  // A hit builds neither a kept key nor a parameter to compare with; both makers run only on a
  // miss.
  if (auto it = answers.find(asked); it != answers.end()) {
    index = it->second.Index;
    // The position is remembered and not the pointer. It can be passed to Get because the change
    // count has just been found equal.
    return it->second.Found ? list.Get(index) : nullptr;
  }
  TmavArcPar key = makeKey();
  const bool found = list.Find(&key, index);
  // Misses are remembered too, with the index at which the search stopped, so a repeated question
  // about an absent parameter gives the same Index without a new search.
  answers.emplace(makeKept(), typename Answers::mapped_type{index, found});
  return found ? list.Get(index) : nullptr;
}

}  // namespace

// Searches anew at each call. Only the lookup by name uses it; the other two go through
// Remembered.
TmavArcPar* TmavArcListParBase::Lookup(TmavArcTypeSort Kind, TmavArcPar& Key, int& Index) {
  set_TypeSort(Kind);
  return Find(&Key, Index) ? Get(Index) : nullptr;
}

TmavArcPar* TmavArcListParBase::GetParOverId(int32_t Id) {
  int index = 0;
  return GetParOverId(Id, index);
}

TmavArcPar* TmavArcListParBase::GetParOverId(int32_t Id, int& Index) {
  // Must come before Remembered, which reads the change count and searches in the order it finds.
  // Sorting afterwards would leave it with positions from another order.
  set_TypeSort(0);
  return Remembered(
      *this, IdLookups, IdLookupsAt, Id, [Id] { return Id; },
      [Id] { return TmavArcPar(nullptr, Id, "", "", 0, 0, 0, 0, false, ""); }, Index);
}

TmavArcPar* TmavArcListParBase::GetParOverCodeAndIdTask(const std::string& Code, int32_t IdTask) {
  int index = 0;
  return GetParOverCodeAndIdTask(Code, IdTask, index);
}

TmavArcPar* TmavArcListParBase::GetParOverCodeAndIdTask(const std::string& Code, int32_t IdTask, int& Index) {
  set_TypeSort(1);
  // The map is searched with a CodeKeyView, and a CodeKey is made only when a new answer has to be
  // stored.
  return Remembered(
      *this, CodeLookups, CodeLookupsAt, CodeKeyView(Code, IdTask), [&] { return CodeKey(Code, IdTask); },
      [&] { return TmavArcPar(nullptr, 0, "", Code, IdTask, 0, 0, 0, false, ""); }, Index);
}

TmavArcPar* TmavArcListParBase::GetParOverNameAndIdTask(const std::string& Name, int32_t IdTask) {
  int index = 0;
  return GetParOverNameAndIdTask(Name, IdTask, index);
}

TmavArcPar* TmavArcListParBase::GetParOverNameAndIdTask(const std::string& Name, int32_t IdTask, int& Index) {
  // Name and task are the two fields that comparer 2 reads; the rest of the key is filler.
  TmavArcPar key(nullptr, 0, Name, "", IdTask, 0, 0, 0, false, "");
  return Lookup(2, key, Index);
}

// ---------------------------------------------------------------------------------------------
// TmavArcListParTemplate

TmavArcListParTemplate::TmavArcListParTemplate(bool OwnsItems)
    : TmavArcListParBase(nullptr, OwnsItems, CompareItemsIds, true) {}

// ---------------------------------------------------------------------------------------------
// TmavArcListPar

TmavArcListPar::TmavArcListPar(TmavArcIBStorage* Storage)
    : TmavArcListParBase(Storage, true, CompareItemsIds, true), TmavArcListReloadBase("mavMODIFIED_ParBook") {
  if (!Storage) throw mav::Exception("Storage не должно быть NULL");
}

TmavArcListPar::~TmavArcListPar() { Clear(); }

void TmavArcListPar::ClearItems() {
  Clear();
  // -1 makes the next ServerMajorVersion call ask the database again, so a version remembered from
  // before the clearing is not reused.
  CachedServerMajor = -1;
}

void TmavArcListPar::Reload() {
  // A call that arrives while the rows are being loaded returns at once; otherwise it would clear
  // the list in the middle of the outer load.
  if (IsReloading) return;
  IsReloading = true;
  SetSorted(false);
  Clear();
  CachedServerMajor = -1;
  std::string error;
  if (Storage->getConnected()) {
    try {
      Storage->StartTransaction(trpRead);
      mav::db::Query* query = Storage->getQuery();
      query->Prepare("SELECT * FROM \"mavParBook_S\"");
      query->Execute();
      // The columns are resolved once before the loop, so each row is read by number without
      // searching for nine names again.
      const int id = query->FieldIndex("Id_Out"), name = query->FieldIndex("Name_Out"),
                code = query->FieldIndex("Code_Out"), task = query->FieldIndex("IdTaskBook_Out"),
                group = query->FieldIndex("IdEventStates_Out"), max = query->FieldIndex("MaxValue_Out"),
                min = query->FieldIndex("MinValue_Out"), deleted = query->FieldIndex("DeleteRecord_Out"),
                unit = query->FieldIndex("Unit_Out");
      while (query->Fetch())
        Add(new TmavArcPar(Storage, query->Fields(id).AsInt(), query->Fields(name).AsString(),
                           query->Fields(code).AsString(), query->Fields(task).AsInt(), query->Fields(group).AsInt(),
                           query->Fields(max).AsDouble(), query->Fields(min).AsDouble(),
                           query->Fields(deleted).AsInt() != 0, query->Fields(unit).AsString()));
      query->Close();
      Storage->Commit();
      // Reached only after a complete load. A failed load, or one without a connection, leaves
      // Modified as it was.
      Modified = false;
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  SetSorted(true);
  IsReloading = false;
  // Cleared after a failed load as well, so the flag does not ask for another attempt by itself.
  NeedsLoad = false;
  // Reported last, when sorting is on again and IsReloading is reset, so whatever reacts to the
  // error finds the list usable and may reload it.
  if (!error.empty()) Storage->SetError(error);
}

// Asks the server once and keeps the answer; a negative value means not asked yet. AddToStorage
// can thus check the version for each parameter of a batch at little cost.
int TmavArcListPar::ServerMajorVersion() {
  if (CachedServerMajor < 0) {
    int major = 0, minor = 0;
    Storage->GetIBDatabase()->ServerVersionNumbers(major, minor);
    CachedServerMajor = major;
  }
  return CachedServerMajor;
}

TmavArcPar* TmavArcListPar::AddToStorage(const std::string& Name, const std::string& Code, int32_t IdTaskBook,
                                         int32_t IdEventStates, double MaxValue, double MinValue,
                                         bool DeleteRecord, const std::string& Unit, bool NoJournal) {
  // Decides who ends the transaction. With one already open, this method neither commits nor rolls
  // back, which is how AddToStorageArray puts many calls into one transaction.
  const bool wasActive = Storage->getInTransaction();
  TmavArcPar* result = nullptr;
  bool written = false;
  try {
    if (ServerMajorVersion() == 1) {
      // Counts characters and not bytes: a name of 100 Cyrillic letters takes 200 bytes and
      // passes, while 101 letters raise. The test applies only when the server's major version is
      // 1 and comes before the write.
      if (CharCount(Name) > 100) throw mav::Exception(kNameTooLong);
      if (CharCount(Code) > 127) throw mav::Exception(kCodeTooLong);
    }
    if (!wasActive) Storage->StartTransactionNoReport(trpWriteWait);
    mav::db::Query* query = Storage->getQuery();
    query->Prepare(kParBookIU, false);
    query->Params(0).SetString(Name);
    query->Params(1).SetString(Code);
    query->Params(2).SetInt(IdTaskBook);
    query->Params(3).SetInt(IdEventStates);
    query->Params(4).SetDouble(MaxValue);
    query->Params(5).SetDouble(MinValue);
    query->Params(6).SetInt(DeleteRecord ? 1 : 0);
    query->Params(7).SetString(Unit);
    query->Execute();
    const int32_t id = query->FieldByName("Id_Out").AsInt();
    query->Close();
    // Inside a caller's transaction the caller commits or rolls back.
    if (!wasActive) Storage->CommitNoReport();
    written = true;

    // The lookup puts the book in Id order, so the fields below can be overwritten in place: none
    // of them takes part in that order. The code and name orders are built anew when they are next
    // asked for.
    if (TmavArcPar* found = GetParOverId(id)) {
      // The storage matched an existing parameter: it keeps its code.
      found->Name = Name;
      found->IdTaskBook = IdTaskBook;
      found->IdEventStates = IdEventStates;
      found->MaxValue = MaxValue;
      found->MinValue = MinValue;
      found->DeleteRecord = DeleteRecord;
      found->Unit = Unit;
      result = found;
    } else {
      result = new TmavArcPar(Storage, id, Name, Code, IdTaskBook, IdEventStates, MaxValue, MinValue, DeleteRecord,
                              Unit);
      Add(result);
    }
    Storage->DoBookWritten(bkPar);
  } catch (const std::exception& e) {
    // In a caller's transaction a failed parameter leaves the transaction open, so the caller can
    // go on with the next one. After the method's own commit there is nothing left to roll back.
    if (!wasActive && !written) RollbackQuietly(Storage);
    Storage->RecordError(e.what());
    // Also covers a failure after the write, while the book is being updated: the caller gets
    // null, but written stays true and the parameter still goes to the journal.
    result = nullptr;
  }
  // Only what the storage took goes to the journal.
  if (written && !NoJournal && Storage->syncIsBuild()) {
    // Has its own try block, because a journal failure must not change the result of a write that
    // has already succeeded.
    try {
      Storage->swapData()->writeAppendPar(Name, Code, IdTaskBook, IdEventStates, MaxValue, MinValue, DeleteRecord,
                                          Unit);
    } catch (const std::exception& e) {
      Storage->RecordError(e.what());
    }
  }
  return result;
}

// Par's own Id is not passed on; the procedure returns the identifier. The result is the book's
// item and may be a different object from Par, which the book does not take over.
TmavArcPar* TmavArcListPar::AddToStorage(TmavArcPar* Par) {
  if (!Par) return nullptr;
  // Copies: the object may be an item of this book, which the write updates.
  const std::string name = Par->Name, code = Par->Code, unit = Par->Unit;
  return AddToStorage(name, code, Par->IdTaskBook, Par->IdEventStates, Par->MaxValue, Par->MinValue,
                      Par->DeleteRecord, unit, false);
}

// Writes the batch in one transaction. An element of the wrong kind or a failed write costs only
// its own parameter, while a failure to start, mark or commit returns E_FAIL for the whole batch.
// Identifiers has the bounds of Names, with 0 for each parameter that was not written.
int32_t TmavArcListPar::AddToStorageArray(const mav::VariantArray& Names, const mav::VariantArray& Codes,
                                          int32_t IdTaskBook, const mav::VariantArray& IdEventStates,
                                          const mav::VariantArray& MaxValues, const mav::VariantArray& MinValues,
                                          const mav::VariantArray& Units, bool MarkDeleteTask,
                                          mav::VariantArray& Identifiers) {
  const int32_t low = Names.LowBound();
  const int32_t high = Names.HighBound();
  // Cleared before the bounds are compared, so a mismatch returns an empty array and not the
  // identifiers of an earlier call.
  Identifiers.Clear();
  for (const mav::VariantArray* array : {&Codes, &IdEventStates, &MaxValues, &MinValues, &Units}) {
    if (!SameBounds(*array, low, high)) {
      Storage->SetError(kArraysMismatch);
      return mav::E_FAIL;
    }
  }
  Identifiers = mav::VariantArray::Filled(low, high, int32_t{0});

  try {
    Storage->StartTransactionNoReport(trpWriteWait);
  } catch (const std::exception& e) {
    RollbackQuietly(Storage);
    Storage->RecordError(e.what());
    return mav::E_FAIL;
  }
  // It has rolled back the whole transaction when it failed.
  if (MarkDeleteTask && !MarkDeleteParsTaskToDatabase2(IdTaskBook, false)) return mav::E_FAIL;
  // Has to follow the marking: each write passes DeleteRecord as false, and marking afterwards
  // would flag the new parameters together with the old ones of the task.
  try {
    // The counter is 64-bit because high may be 2147483647, where incrementing an int32_t past the
    // last element would overflow.
    for (int64_t i = low; i <= high; ++i) {
      const auto index = static_cast<int32_t>(i);
      TmavArcPar* par = nullptr;
      // With bounds 1..3 and a text in MaxValues at 2, RealElement raises before AddToStorage is
      // entered. Identifier 2 becomes 0, parameters 1 and 3 are still written, and the batch
      // returns 0.
      try {
        par = AddToStorage(TextElement(Names.Get(index)), TextElement(Codes.Get(index)), IdTaskBook,
                           IntElement(IdEventStates.Get(index)), RealElement(MaxValues.Get(index)),
                           RealElement(MinValues.Get(index)), false, TextElement(Units.Get(index)), false);
      } catch (const mav::Exception& e) {
        // An element of the wrong kind fails its parameter only, as a failed write does.
        Storage->RecordError(e.what());
      }
      Identifiers.Set(index, par ? par->Id : 0);
    }
    Storage->CommitNoReport();
    return 0;
  } catch (const std::exception& e) {
    RollbackQuietly(Storage);
    Storage->RecordError(e.what());
    return mav::E_FAIL;
  }
}

int32_t TmavArcListPar::AddToStorageArray2(const mav::VariantArray& Names, const mav::VariantArray& Codes,
                                           int32_t IdTaskBook, const mav::VariantArray& IdEventStates,
                                           const mav::VariantArray& MaxValues, const mav::VariantArray& MinValues,
                                           const mav::VariantArray& Units, mav::VariantArray& Identifiers,
                                           mav::VariantArray& NewFlags) {
  // In Id order the last item carries the highest identifier. It must be read before the batch,
  // which adds its new parameters to this same book.
  set_TypeSort(0);
  const int32_t highest = getCount() > 0 ? Get(getCount() - 1)->Id : 0;
  const int32_t result = AddToStorageArray(Names, Codes, IdTaskBook, IdEventStates, MaxValues, MinValues, Units, true,
                                           Identifiers);
  // On failure NewFlags is left as the caller passed it.
  if (result < 0) return result;
  const int32_t low = Names.LowBound();
  const int32_t high = Names.HighBound();
  NewFlags = mav::VariantArray::Filled(low, high, int32_t{0});
  for (int64_t i = low; i <= high; ++i) {
    const auto index = static_cast<int32_t>(i);
    // A parameter counts as new if its identifier lies above the highest one known before the
    // batch. With 41 as the highest, identifiers 17, 42 and 0 give the flags 0, 1 and 0; the 0
    // stands for a parameter that was not written. std::get needs int32_t elements, which is the
    // type AddToStorageArray stores.
    NewFlags.Set(index, int32_t{std::get<int32_t>(Identifiers.Get(index)) > highest ? 1 : 0});
  }
  return result;
}

bool TmavArcListPar::MarkDeleteParsTaskToDatabase2(int32_t IdTaskBook, bool NoJournal) {
  const bool wasActive = Storage->getInTransaction();
  try {
    if (!wasActive) Storage->StartTransactionNoReport(trpWriteWait);
    mav::db::Query* query = Storage->getQuery();
    // The condition on DeleteRecord leaves rows that are already marked untouched. Only the table
    // changes; the items in the book keep their flags.
    query->Prepare("update \"mavParBook\" set \"DeleteRecord\" = 1 where (\"IdTaskBook\" = ? and \"DeleteRecord\" = 0)",
                   false);
    query->Params(0).SetInt(IdTaskBook);
    query->Execute();
    query->Close();
    if (!wasActive) Storage->CommitNoReport();
    if (!NoJournal && Storage->syncIsBuild()) Storage->swapData()->writeMarkRemovePars(IdTaskBook);
    return true;
  } catch (const std::exception& e) {
    // Unlike AddToStorage, this also rolls back a transaction it merely joined. A caller that gets
    // false must therefore stop and not write on, as AddToStorageArray does.
    RollbackQuietly(Storage);
    Storage->RecordError(e.what());
    return false;
  }
}

bool TmavArcListPar::MarkDeleteParsTaskToDatabase(int32_t IdTaskBook, bool NoJournal) {
  return MarkDeleteParsTaskToDatabase2(IdTaskBook, NoJournal);
}

// Starts its own transaction without looking for an open one, so it is not meant to be called
// inside a batch. The item in the book keeps its DeleteRecord until it is loaded or written again.
bool TmavArcListPar::MarkDeleteOneParToDatabase(int32_t Id) {
  try {
    Storage->StartTransaction(trpWriteWait);
    mav::db::Query* query = Storage->getQuery();
    query->Prepare("EXECUTE PROCEDURE \"mavParBook_U_MarkDelete_One\"(?)", false);
    query->Params(0).SetInt(Id);
    query->Execute();
    query->Close();
    return Storage->Commit();
  } catch (const std::exception& e) {
    Storage->SetError(e.what());
    return false;
  }
}

// Removes the marked rows of all tasks for good. The book is not changed, so their items stay in
// it until the next Reload.
bool TmavArcListPar::ClearMarkDeletePars() {
  try {
    Storage->StartTransaction(trpWriteNoWait);
    mav::db::Query* query = Storage->getQuery();
    query->Prepare("DELETE FROM \"mavParBook\" WHERE \"DeleteRecord\"=1", false);
    query->Execute();
    query->Close();
    // The result is that of the commit: a delete that ran but was not committed gives false.
    return Storage->Commit();
  } catch (const std::exception& e) {
    Storage->SetError(e.what());
    return false;
  }
}

}  // namespace mavArc
