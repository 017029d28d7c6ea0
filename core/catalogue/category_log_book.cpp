#include "catalogue/category_log_book.h"

#include "catalogue/book_sort.h"
#include "platform/text_compare.h"
#include "storage/ib_storage.h"

namespace mavArc {

TmavArcListCategoryLogBookOG::TmavArcListCategoryLogBookOG(TmavArcIBStorage* Storage)
    : TmavArcListBook(Storage, "mavMODIFIED_mavCategoryLogOGBook", CompareItemsValues) {
  if (!Storage) throw mav::Exception("Storage не должно быть NULL");
}

int TmavArcListCategoryLogBookOG::CompareItemsIds(TmavArcCategoryLogBookOG* Item1, TmavArcCategoryLogBookOG* Item2) {
  return CompareValues(Item1->Id, Item2->Id);
}

int TmavArcListCategoryLogBookOG::CompareItemsValues(TmavArcCategoryLogBookOG* Item1,
                                                     TmavArcCategoryLogBookOG* Item2) {
  return CompareValues(Item1->Value, Item2->Value);
}

int TmavArcListCategoryLogBookOG::CompareItemsNames(TmavArcCategoryLogBookOG* Item1,
                                                    TmavArcCategoryLogBookOG* Item2) {
  return mav::CompareText(Item1->Name, Item2->Name);
}

void TmavArcListCategoryLogBookOG::set_TypeSort(TmavArcTypeSort Value) {
  SetBookTypeSort(*this, TypeSort, Value, {CompareItemsIds, CompareItemsValues, CompareItemsNames});
}

void TmavArcListCategoryLogBookOG::Reload() {
  LoadFromProcedure(
      "mavCategoryLogOGBook_S",
      [](mav::db::Query& q) {
        return new TmavArcCategoryLogBookOG(q.FieldByName("Id_Out").AsInt(),
                                            static_cast<int16_t>(q.FieldByName("CategoryValue_Out").AsInt()),
                                            q.FieldByName("CategoryName_Out").AsString());
      },
      true);
}

int TmavArcListCategoryLogBookOG::AddToStorage(int16_t Value, const std::string& Name) {
  const int id = WriteToProcedure("mavCategoryLogOGBook_IU", 2, [&](mav::db::Query& q) {
    q.Params(0).SetInt(Value);
    q.Params(1).SetString(Name);
  });
  if (id == 0) return 0;
  if (TmavArcCategoryLogBookOG* category = GetCategoryOverId(id)) {
    category->Value = Value;
    category->Name = Name;
  } else {
    Add(new TmavArcCategoryLogBookOG(id, Value, Name));
  }
  return id;
}

TmavArcCategoryLogBookOG* TmavArcListCategoryLogBookOG::Lookup(TmavArcTypeSort Kind, TmavArcCategoryLogBookOG& Key,
                                                               int& Index) {
  set_TypeSort(Kind);
  return Find(&Key, Index) ? Get(Index) : nullptr;
}

TmavArcCategoryLogBookOG* TmavArcListCategoryLogBookOG::GetCategoryOverId(int Id) {
  int index = 0;
  return GetCategoryOverId(Id, index);
}

TmavArcCategoryLogBookOG* TmavArcListCategoryLogBookOG::GetCategoryOverId(int Id, int& Index) {
  TmavArcCategoryLogBookOG key(Id, 0, "");
  return Lookup(0, key, Index);
}

TmavArcCategoryLogBookOG* TmavArcListCategoryLogBookOG::GetCategoryOverValue(int16_t Value) {
  int index = 0;
  return GetCategoryOverValue(Value, index);
}

TmavArcCategoryLogBookOG* TmavArcListCategoryLogBookOG::GetCategoryOverValue(int16_t Value, int& Index) {
  TmavArcCategoryLogBookOG key(0, Value, "");
  return Lookup(1, key, Index);
}

TmavArcCategoryLogBookOG* TmavArcListCategoryLogBookOG::GetCategoryOverName(const std::string& Name) {
  int index = 0;
  return GetCategoryOverName(Name, index);
}

TmavArcCategoryLogBookOG* TmavArcListCategoryLogBookOG::GetCategoryOverName(const std::string& Name, int& Index) {
  TmavArcCategoryLogBookOG key(0, 0, Name);
  return Lookup(2, key, Index);
}

}  // namespace mavArc
