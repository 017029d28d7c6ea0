#pragma once
// The task allocator: blocks and records handed to callers, who free them. A live-block count
// lets tests see that every block came back.
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace mav::com {

//! A block of at least size bytes, aligned for any record; nullptr when memory runs out.
void* TaskMemAlloc(size_t size);
//! Frees a block of TaskMemAlloc; null is ignored.
void TaskMemFree(void* block);
//! Blocks allocated and not yet freed, in the whole process.
int64_t TaskMemLiveBlocks();

//! A record in a task block, constructed from the arguments (records may hold QString fields).
template <class T, class... A>
T* TaskNew(A&&... args) {
  void* block = TaskMemAlloc(sizeof(T));
  if (!block) throw std::bad_alloc();
  try {
    return new (block) T(std::forward<A>(args)...);
  } catch (...) {
    TaskMemFree(block);
    throw;
  }
}

//! Destroys a record of TaskNew and frees its block; null is ignored.
template <class T>
void TaskDelete(T* record) {
  if (!record) return;
  record->~T();
  TaskMemFree(record);
}

//! An array of count value-initialised records in one task block.
template <class T>
T* TaskNewArray(size_t count) {
  void* block = TaskMemAlloc(sizeof(T) * (count ? count : 1));
  if (!block) throw std::bad_alloc();
  T* items = static_cast<T*>(block);
  for (size_t i = 0; i < count; ++i) new (items + i) T();
  return items;
}

//! Destroys count records of TaskNewArray and frees the block; null is ignored.
template <class T>
void TaskDeleteArray(T* items, size_t count) {
  if (!items) return;
  for (size_t i = 0; i < count; ++i) items[i].~T();
  TaskMemFree(items);
}

}  // namespace mav::com
