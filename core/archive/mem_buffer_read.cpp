/*
 * Picks the records of wanted codes out of a raw block of bytes and decodes them. The walk checks
 * the block's own byte count against what is available, then reads through a second reader limited
 * to that count, so a damaged entry stops the walk instead of running past the end. The record
 * decoders make no such check: they read at fixed offsets and rely on being given a whole record.
 */
#include "archive/mem_buffer_read.h"

#include <algorithm>
#include <cstring>

#include "platform/le_bytes.h"
#include "storage/arc_common.h"

namespace mavArc {
namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return mav::LoadLe32(p); }
float F32(const uint8_t* p) {
  const uint32_t bits = U32(p);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

mav::TDateTime Time(uint32_t seconds, uint32_t milliseconds) {
  return UnixTimeToDateTime(seconds, static_cast<uint16_t>(std::min<uint32_t>(milliseconds, 999)));
}

bool IsDigits(const std::string& text, size_t from, size_t to) {
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

}  // namespace

const uint8_t* DMemBufferRead::Read(uint64_t n) {
  // The end is compared without adding to the position, so no count can wrap.
  if (n == 0 || Position > Size || n > Size - Position) return nullptr;
  const uint8_t* p = Data + Position;
  Position += n;
  return p;
}

bool DMemBufferRead::ReadUInt32(uint32_t& Value) {
  const uint8_t* p = Read(4);
  if (!p) return false;
  Value = U32(p);
  return true;
}

bool DMemBufferRead::ReadString(std::string& Text) {
  uint32_t count = 0;
  if (!ReadUInt32(count)) return false;
  // Widened to 64 bits first: a count of 4294967295 plus the zero byte would otherwise wrap to 0.
  const uint8_t* p = Read(uint64_t{count} + 1);
  if (!p || p[count] != 0) return false;
  Text.assign(reinterpret_cast<const char*>(p), count);
  return true;
}

TmavArcCacheEventRecord mavArcDecodeCacheEvent(const uint8_t* r) {
  TmavArcCacheEventRecord record;
  // The 500 is added in 64 bits, as the sum can pass 32. 1499 gives 1, 1500 gives 2, and 999600
  // gives 1000, which Time caps at 999 rather than carry into the seconds.
  record.DateTimeW = Time(U32(r), static_cast<uint32_t>((uint64_t{U32(r + 4)} + 500) / 1000));
  record.PrevValue = U16(r + 8);
  record.DateTime = Time(U32(r + 10), static_cast<uint32_t>((uint64_t{U32(r + 14)} + 500) / 1000));
  record.Word = U16(r + 18);
  record.ClientId = U32(r + 20);
  return record;
}

TmavArcCacheValueRecord mavArcDecodeCacheValue(const uint8_t* r) {
  TmavArcCacheValueRecord record;
  record.DateTimeW = Time(U32(r), U32(r + 4) / 1000);
  record.PrevInt = U32(r + 8);
  record.PrevReal = F32(r + 8);
  record.DateTime = Time(U32(r + 12), U32(r + 16) / 1000);
  record.ValueInt = U32(r + 20);
  record.ValueReal = F32(r + 20);
  record.Flags = U16(r + 24);
  record.ClientId = U32(r + 26);
  return record;
}

bool mavArcWalkCacheBlock(const uint8_t* Block, uint64_t Available, size_t RecordSize,
                          const std::function<bool(const std::string& Code)>& Accept,
                          const std::function<void(const uint8_t* Record)>& Record) {
  if (!Block || RecordSize == 0) return false;
  DMemBufferRead head(Block, Available);
  uint32_t length = 0;
  // The length includes the entry count, so less than 4 is invalid. Available - 4 cannot wrap, as
  // ReadUInt32 has just found 4 bytes.
  if (!head.ReadUInt32(length) || length < 4 || length > Available - 4) return false;
  DMemBufferRead buffer(Block + 4, length);
  uint32_t entries = 0;
  if (!buffer.ReadUInt32(entries)) return false;
  std::string code;
  for (uint32_t i = 0; i < entries; ++i) {
    uint32_t size = 0;
    if (!buffer.ReadString(code) || !buffer.ReadUInt32(size)) return false;
    if (size % RecordSize != 0) return false;
    if (size == 0) continue;
    const uint8_t* records = buffer.Read(size);
    if (!records) return false;
    if (!Accept(code)) continue;
    for (uint64_t at = 0; at < size; at += RecordSize) Record(records + at);
  }
  return true;
}

// "12:A:0345" gives "A:345": the first number is dropped, the second loses its leading zeros, and
// text after its digits is ignored. The limit of ten digits keeps stoull from throwing; numbers
// above 4294967295 give an empty text.
std::string mavArcCacheFallbackCode(const std::string& Code) {
  const size_t first = Code.find(':');
  if (first == std::string::npos || !IsDigits(Code, 0, first)) return {};
  if (first + 3 > Code.size() || Code[first + 2] != ':') return {};
  const size_t from = first + 3;
  size_t to = from;
  while (to < Code.size() && Code[to] >= '0' && Code[to] <= '9') ++to;
  if (!IsDigits(Code, from, to) || to - from > 10) return {};
  const uint64_t number = std::stoull(Code.substr(from, to - from));
  if (number > UINT32_MAX) return {};
  return std::string(1, Code[first + 1]) + ":" + std::to_string(number);
}

}  // namespace mavArc
