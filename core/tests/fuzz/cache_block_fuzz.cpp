// Fuzz target of the memory-cache block walker: any bytes, walked as event and as analog blocks,
// with every record decoded and every code given its fallback. It must never crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/mem_buffer_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mavArc;
  for (const size_t recordSize : {mavArcCacheEventRecordSize, mavArcCacheNoPeriodicRecordSize}) {
    bool accept = false;
    mavArcWalkCacheBlock(
        data, size, recordSize,
        [&](const std::string& code) {
          (void)mavArcCacheFallbackCode(code);
          accept = !accept;
          return accept;
        },
        [&](const uint8_t* record) {
          if (recordSize == mavArcCacheEventRecordSize)
            (void)mavArcDecodeCacheEvent(record);
          else
            (void)mavArcDecodeCacheValue(record);
        });
  }
  return 0;
}
