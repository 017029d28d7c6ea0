#pragma once
// Walking the data blocks of the memory-cache library for the non-periodic view reads. A block is
// a 32-bit byte count L and L bytes: a 32-bit entry count, then per entry the parameter code (a
// 32-bit character count n, n characters and a zero byte), a 32-bit byte size S and S bytes of
// records of the kind's fixed size. All numbers little-endian.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/datetime.h"

namespace mavArc {

//! A bounds-checked reader over a byte range.
class DMemBufferRead {
public:
  DMemBufferRead(const uint8_t* Data, uint64_t Size) : Data(Data), Size(Size) {}

  //! The address of the next n bytes, moving on; null (and no move) when n is 0 or they pass the end.
  const uint8_t* Read(uint64_t n);
  //! A little-endian 32-bit number; false at the end.
  bool ReadUInt32(uint32_t& Value);
  //! A counted text: exactly count characters followed by a zero byte; false otherwise.
  bool ReadString(std::string& Text);
  uint64_t getPosition() const { return Position; }
  uint64_t getSize() const { return Size; }

private:
  const uint8_t* Data;
  uint64_t Size;
  uint64_t Position = 0;
};

//! Record sizes of the non-periodic kinds.
inline constexpr size_t mavArcCacheEventRecordSize = 24;
inline constexpr size_t mavArcCacheNoPeriodicRecordSize = 30;

//! An event record of the cache.
struct TmavArcCacheEventRecord {
  mav::TDateTime DateTimeW = 0;
  uint16_t PrevValue = 0;
  mav::TDateTime DateTime = 0;
  //! The value word: bit 14 alarm, bit 15 bad, the rest the value.
  uint16_t Word = 0;
  uint32_t ClientId = 0;
};

//! An analog (real values) or counter (integer values) record of the cache.
struct TmavArcCacheValueRecord {
  mav::TDateTime DateTimeW = 0;
  mav::TDateTime DateTime = 0;
  //! The values as stored: 4-byte reals of analog records are widened.
  double PrevReal = 0;
  double ValueReal = 0;
  uint32_t PrevInt = 0;
  uint32_t ValueInt = 0;
  //! Bit 14 alarm, bit 15 bad.
  uint16_t Flags = 0;
  uint32_t ClientId = 0;
};

//! Decodes 24 bytes; the milliseconds are the microseconds rounded (1000 counts as 999).
TmavArcCacheEventRecord mavArcDecodeCacheEvent(const uint8_t* Record);
//! Decodes 30 bytes; the milliseconds are the microseconds truncated.
TmavArcCacheValueRecord mavArcDecodeCacheValue(const uint8_t* Record);

//! Walks a block whose first byte is its byte count; Available bounds the bytes that may be read
//! (the count included). For each entry Accept (code) says whether its records are wanted; each
//! wanted record's bytes go to Record. False when the block ended early, its count is too short
//! for the entry count, or an entry's size is not a multiple of RecordSize; the records handed on
//! before stay handed on.
bool mavArcWalkCacheBlock(const uint8_t* Block, uint64_t Available, size_t RecordSize,
                          const std::function<bool(const std::string& Code)>& Accept,
                          const std::function<void(const uint8_t* Record)>& Record);

//! The code "%c:%u" to try for a code of the form "%u:%c:%u"; empty when the code has not that form.
std::string mavArcCacheFallbackCode(const std::string& Code);

}  // namespace mavArc
