#include "platform/heap.h"

#include <malloc.h>

namespace mav {

void KeepFreedLargeBlocks() {
  // Blocks up to 32 MiB (the most the allocator allows) come from the heap, not from a mapping
  // of their own; the heap's free top goes back to the system only past 256 MiB; each growth
  // takes 4 MiB more than asked.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 4 << 20);
}

}  // namespace mav
