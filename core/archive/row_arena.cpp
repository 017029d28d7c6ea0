#include "archive/row_arena.h"

#include <algorithm>

namespace mavArc {
namespace {

constexpr size_t kAlign = alignof(std::max_align_t);
constexpr size_t kFirstBlock = size_t{64} << 10;
constexpr size_t kLargestBlock = size_t{4} << 20;

size_t Rounded(size_t size) { return (size + kAlign - 1) & ~(kAlign - 1); }

}  // namespace

void* TmavArcRowArena::Allocate(size_t size) {
  size = Rounded(std::max<size_t>(size, 1));
  if (Blocks.empty() || Blocks.back().Size - Blocks.back().Used < size) {
    // Blocks double up to a limit, so that a small read stays small and a large one takes few.
    const size_t next = Blocks.empty() ? kFirstBlock : std::min(Blocks.back().Size * 2, kLargestBlock);
    Block block;
    block.Size = std::max(next, size);
    block.Data.reset(new std::byte[block.Size]);  // aligned for max_align_t
    Blocks.push_back(std::move(block));
  }
  Block& block = Blocks.back();
  void* memory = block.Data.get() + block.Used;
  block.Used += size;
  return memory;
}

void TmavArcRowArena::Release(void* memory, size_t size) {
  if (Blocks.empty()) return;
  Block& block = Blocks.back();
  size = Rounded(std::max<size_t>(size, 1));
  if (block.Used >= size && static_cast<std::byte*>(memory) == block.Data.get() + block.Used - size) block.Used -= size;
}

bool TmavArcRowArena::Holds(const void* memory) const {
  const auto* p = static_cast<const std::byte*>(memory);
  // The latest blocks are the largest and hold most rows.
  for (auto it = Blocks.rbegin(); it != Blocks.rend(); ++it)
    if (p >= it->Data.get() && p < it->Data.get() + it->Size) return true;
  return false;
}

void TmavArcRowArena::Reset() {
  if (Blocks.empty()) return;
  auto largest = std::max_element(Blocks.begin(), Blocks.end(),
                                  [](const Block& a, const Block& b) { return a.Size < b.Size; });
  Block keep = std::move(*largest);
  keep.Used = 0;
  Blocks.clear();
  Blocks.push_back(std::move(keep));
}

}  // namespace mavArc
