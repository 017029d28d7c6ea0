#pragma once
// The logbook categories: the name of each category value that operative logbook records carry.
#include <cstdint>
#include <string>

#include "storage/list_book.h"

namespace mavArc {

//! One category of the operative logbook.
class TmavArcCategoryLogBookOG {
public:
  TmavArcCategoryLogBookOG(int32_t Id, int16_t Value, const std::string& Name) : Id(Id), Value(Value), Name(Name) {}

  //! Identifier of the category row.
  int32_t Id;
  //! The value logbook records carry.
  int16_t Value;
  std::string Name;
};

class TmavArcListCategoryLogBookOG : public TmavArcListBook<TmavArcCategoryLogBookOG> {
public:
  //! 0 by identifier, 1 by value, 2 by name.
  using TmavArcTypeSort = uint8_t;

  //! Raises "Storage не должно быть NULL" for a null storage.
  explicit TmavArcListCategoryLogBookOG(TmavArcIBStorage* Storage);

  //! Loads the categories from "mavCategoryLogOGBook_S" (a load already running is not entered).
  void Reload() override;
  //! Writes a category through "mavCategoryLogOGBook_IU"; its identifier, 0 when the write failed.
  int AddToStorage(int16_t Value, const std::string& Name);

  //! Lookups by key (each first sorts the book by its key); null when absent. The index forms
  //! give the position found or the insertion position.
  TmavArcCategoryLogBookOG* GetCategoryOverId(int Id);
  TmavArcCategoryLogBookOG* GetCategoryOverId(int Id, int& Index);
  TmavArcCategoryLogBookOG* GetCategoryOverValue(int16_t Value);
  TmavArcCategoryLogBookOG* GetCategoryOverValue(int16_t Value, int& Index);
  TmavArcCategoryLogBookOG* GetCategoryOverName(const std::string& Name);
  TmavArcCategoryLogBookOG* GetCategoryOverName(const std::string& Name, int& Index);

  //! Sorts the book by a kind; raises "Неизвестный тип сортировки" for an unknown one.
  void set_TypeSort(TmavArcTypeSort Value);
  TmavArcTypeSort get_TypeSort() const { return TypeSort; }

  static int CompareItemsIds(TmavArcCategoryLogBookOG* Item1, TmavArcCategoryLogBookOG* Item2);
  static int CompareItemsValues(TmavArcCategoryLogBookOG* Item1, TmavArcCategoryLogBookOG* Item2);
  static int CompareItemsNames(TmavArcCategoryLogBookOG* Item1, TmavArcCategoryLogBookOG* Item2);

private:
  TmavArcCategoryLogBookOG* Lookup(TmavArcTypeSort Kind, TmavArcCategoryLogBookOG& Key, int& Index);

  TmavArcTypeSort TypeSort = 1;
};

}  // namespace mavArc
