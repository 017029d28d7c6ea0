// Journal record reader over arbitrary bytes: every read ends in a result and moves forward.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "storage/sync_journal_reader.h"

// A read must advance the offset by at least one byte and stay within the input, so the loop ends
// after at most size records. Abort makes a breach visible to the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  size_t offset = 0;
  mavArc::TmavArcSyncRecordData record;
  for (;;) {
    const size_t before = offset;
    const auto result = mavArc::mavArcReadSyncRecord(bytes, offset, record);
    if (result != mavArc::TmavArcSyncReadResult::Record) break;
    if (offset <= before || offset > size) std::abort();
  }
  return 0;
}

// Whole records of types 2, 16, 7 and 11; the second seed adds a commit, so the loop continues
// past one record.
extern "C" std::vector<std::vector<uint8_t>> FuzzSeeds() {
  return {{0x02, 0x15, 0x00, 0x00, 0x00},
          {0x10, 0xC0, 0x00, 0x07, 0x00, 0x00, 0x00, 0x0D},
          {0x07, 0x45, 0x31, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE6, 0x40, 1, 0, 0xC0, 0},
          {0x0B, 0, 0, 0, 0, 0, 0, 0xE6, 0x40, 0x41, 0x00, 0, 0, 0, 0, 0, 0, 0xE6, 0x40, 0x42, 0x00}};
}
