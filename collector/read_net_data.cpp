#include "collector/read_net_data.h"

#include <cstring>

#include "platform/cp1251.h"

namespace mavArc {

TmavArcReadNetData::TmavArcReadNetData(uint8_t leading, const void* data, uint32_t size, bool copy) {
  SetData(leading, data, size, copy);
}

const uint8_t* TmavArcReadNetData::Skip(int32_t n) {
  // The magnitude stays within the bytes left, and a step back never goes before the first byte.
  const int64_t step = n;
  const int64_t magnitude = step < 0 ? -step : step;
  if (magnitude > BytesLeft() || -step > static_cast<int64_t>(position))
    throw mav::Exception("TmavArcReadNetData::Skip: Out of Data");
  const uint8_t* at = data + position;
  position = static_cast<uint32_t>(static_cast<int64_t>(position) + step);
  return at;
}

std::string TmavArcReadNetData::ReadString() {
  const uint8_t count = *Skip(1);
  const auto* chars = reinterpret_cast<const char*>(Skip(count));
  size_t length = 0;
  while (length < count && chars[length] != 0) ++length;
  return mav::cp1251::ToUtf8(std::string_view(chars, length));
}

uint8_t TmavArcReadNetData::ReadByte() { return *Skip(1); }

uint16_t TmavArcReadNetData::ReadWord() {
  const uint8_t* p = Skip(2);
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t TmavArcReadNetData::ReadDWord() {
  const uint8_t* p = Skip(4);
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

int32_t TmavArcReadNetData::ReadInt() { return static_cast<int32_t>(ReadDWord()); }

double TmavArcReadNetData::ReadDouble() {
  const uint8_t* p = Skip(8);
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void TmavArcReadNetData::SetData(uint8_t leading, const void* source, uint32_t count, bool copy) {
  buffer.clear();
  buffer.shrink_to_fit();
  owns = false;
  if (!copy) {
    data = static_cast<const uint8_t*>(source);
    size = count;
    return;
  }
  owns = true;
  if (leading != 0) buffer.push_back(leading);
  if (count) buffer.insert(buffer.end(), static_cast<const uint8_t*>(source), static_cast<const uint8_t*>(source) + count);
  data = buffer.data();
  size = static_cast<uint32_t>(buffer.size());
}

void TmavArcReadNetData::MakeOwn() {
  if (owns) return;
  // Borrowed bytes are copied before anything is appended: the caller's memory stays untouched.
  std::vector<uint8_t> own(data, data + size);
  buffer.swap(own);
  owns = true;
  data = buffer.data();
}

void TmavArcReadNetData::AppendData(const void* bytes, uint32_t n) {
  MakeOwn();
  if (n) buffer.insert(buffer.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + n);
  data = buffer.data();
  size = static_cast<uint32_t>(buffer.size());
}

void TmavArcReadNetData::AppendByte(uint8_t value) { AppendData(&value, 1); }

void TmavArcReadNetData::AppendDouble(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
  AppendData(bytes, 8);
}

void TmavArcReadNetData::AllocStringToData(const std::string& text) {
  MakeOwn();
  const std::string bytes = mav::cp1251::FromUtf8(text);
  if (bytes.size() > 254) throw mav::Exception("Длина строки больше 255 в функции \"AllocStringToData\"");
  std::vector<uint8_t> packed;
  packed.reserve(bytes.size() + 2);
  packed.push_back(static_cast<uint8_t>(bytes.size() + 1));
  packed.insert(packed.end(), bytes.begin(), bytes.end());
  packed.push_back(0);
  AppendData(packed.data(), static_cast<uint32_t>(packed.size()));
}

}  // namespace mavArc
