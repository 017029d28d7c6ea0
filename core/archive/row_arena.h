#pragma once
// The memory of the rows one reader holds: rows are made in place in a few large blocks instead
// of one heap object each, and all go at once when the reader clears. Callers still see one
// object per row.
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace mavArc {

class TmavArcRowArena {
public:
  TmavArcRowArena() = default;
  TmavArcRowArena(const TmavArcRowArena&) = delete;
  TmavArcRowArena& operator=(const TmavArcRowArena&) = delete;

  //! Room for size bytes, aligned for any row; valid until Reset.
  void* Allocate(size_t size);
  //! Gives back the latest allocation of that size; other memory stays until Reset.
  void Release(void* memory, size_t size);
  //! Whether the memory lies in one of the blocks.
  bool Holds(const void* memory) const;
  //! Forgets every allocation; keeps the largest block for the next read. The rows made in
  //! it must have been destroyed.
  void Reset();

  //! A row made in place.
  template <class Row, class... Args>
  Row* Make(Args&&... args) {
    void* memory = Allocate(sizeof(Row));
    return new (memory) Row(std::forward<Args>(args)...);
  }

private:
  struct Block {
    std::unique_ptr<std::byte[]> Data;
    size_t Size = 0;
    size_t Used = 0;
  };
  std::vector<Block> Blocks;
};

}  // namespace mavArc
