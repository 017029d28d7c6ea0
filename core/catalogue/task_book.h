#pragma once
// The task book: the tasks of a storage (the units of the complex that parameters belong to),
// sorted by identifier or by name.
#include <cstdint>
#include <string>

#include "storage/list_book.h"

namespace mavArc {

//! One task.
class TmavArcTask {
public:
  TmavArcTask(int32_t Id, const std::string& Name) : Id(Id), Name(Name) {}

  //! Identifier given by the storage.
  int32_t Id;
  std::string Name;
};

class TmavArcListTasks : public TmavArcListBook<TmavArcTask> {
public:
  //! 0 by identifier, 1 by name.
  using TmavArcTypeSort = uint8_t;

  //! Raises "Storage не должно быть NULL" for a null storage.
  explicit TmavArcListTasks(TmavArcIBStorage* Storage);

  //! Loads the tasks from "mavTaskBook_S".
  void Reload() override;
  //! Writes a task through "mavTaskBook_IU"; its identifier, 0 when the write failed.
  int AddToStorage(const std::string& Name);
  //! Deletes a task through "mavTaskBook_D", then from the book.
  void DeleteFromStorage(int Id);

  //! The task of an identifier or null (sorts the book by identifier).
  TmavArcTask* GetTaskOverId(int Id);
  //! As above; Index receives the position found or the insertion position.
  TmavArcTask* GetTaskOverId(int Id, int& Index);
  //! The task of a name or null (sorts the book by name).
  TmavArcTask* GetTaskOverName(const std::string& Name);
  TmavArcTask* GetTaskOverName(const std::string& Name, int& Index);

  //! Sorts the book by a kind; failures go to the storage's error slot.
  void set_TypeSort(TmavArcTypeSort Value);
  TmavArcTypeSort get_TypeSort() const { return TypeSort; }

  static int CompareItemsIds(TmavArcTask* Item1, TmavArcTask* Item2);
  static int CompareItemsNames(TmavArcTask* Item1, TmavArcTask* Item2);

private:
  TmavArcTypeSort TypeSort = 0;
};

}  // namespace mavArc
