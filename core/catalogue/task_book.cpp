#include "catalogue/task_book.h"

#include "catalogue/book_sort.h"
#include "platform/text_compare.h"
#include "storage/ib_storage.h"

namespace mavArc {

TmavArcListTasks::TmavArcListTasks(TmavArcIBStorage* Storage)
    : TmavArcListBook(Storage, "mavMODIFIED_TaskBook", CompareItemsIds) {
  if (!Storage) throw mav::Exception("Storage не должно быть NULL");
}

int TmavArcListTasks::CompareItemsIds(TmavArcTask* Item1, TmavArcTask* Item2) {
  return CompareValues(Item1->Id, Item2->Id);
}

int TmavArcListTasks::CompareItemsNames(TmavArcTask* Item1, TmavArcTask* Item2) {
  return mav::CompareText(Item1->Name, Item2->Name);
}

void TmavArcListTasks::set_TypeSort(TmavArcTypeSort Value) {
  try {
    SetBookTypeSort(*this, TypeSort, Value, {CompareItemsIds, CompareItemsNames});
  } catch (const std::exception& e) {
    Storage->SetError(e.what());
  }
}

void TmavArcListTasks::Reload() {
  LoadFromProcedure("mavTaskBook_S", [](mav::db::Query& q) {
    return new TmavArcTask(q.FieldByName("Id_Out").AsInt(), q.FieldByName("Name_Out").AsString());
  });
}

int TmavArcListTasks::AddToStorage(const std::string& Name) {
  const int id =
      WriteToProcedure("mavTaskBook_IU", 1, [&](mav::db::Query& q) { q.Params(0).SetString(Name); });
  if (id == 0) return 0;
  // A task already in the book keeps the name it has there.
  if (!GetTaskOverId(id)) Add(new TmavArcTask(id, Name));
  return id;
}

void TmavArcListTasks::DeleteFromStorage(int Id) {
  if (!ExecuteProcedure("mavTaskBook_D", 1, [&](mav::db::Query& q) { q.Params(0).SetInt(Id); })) return;
  int index = 0;
  if (GetTaskOverId(Id, index)) Delete(index);
}

TmavArcTask* TmavArcListTasks::GetTaskOverId(int Id) {
  int index = 0;
  return GetTaskOverId(Id, index);
}

TmavArcTask* TmavArcListTasks::GetTaskOverId(int Id, int& Index) {
  set_TypeSort(0);
  TmavArcTask key(Id, "");
  return Find(&key, Index) ? Get(Index) : nullptr;
}

TmavArcTask* TmavArcListTasks::GetTaskOverName(const std::string& Name) {
  int index = 0;
  return GetTaskOverName(Name, index);
}

TmavArcTask* TmavArcListTasks::GetTaskOverName(const std::string& Name, int& Index) {
  set_TypeSort(1);
  TmavArcTask key(0, Name);
  return Find(&key, Index) ? Get(Index) : nullptr;
}

}  // namespace mavArc
