#include "task_allocator.h"

#include <cstdlib>

#include "process_state.h"

namespace mav::com {

void* TaskMemAlloc(size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (block) State().liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void TaskMemFree(void* block) {
  if (!block) return;
  std::free(block);
  State().liveBlocks.fetch_sub(1, std::memory_order_relaxed);
}

int64_t TaskMemLiveBlocks() { return State().liveBlocks.load(std::memory_order_relaxed); }

}  // namespace mav::com
