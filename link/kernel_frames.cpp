/*
 * Builds and parses the length-prefixed frames of the kernel connection. On the way out, PutFrame
 * works out the header from the sizes of the parts and passes everything to a callback, which
 * Encode uses to fill one vector. On the way in, Decoder gathers fed bytes until Next can cut off
 * a whole frame, and BodyReader takes its body apart with a bounds check before each fixed-size
 * read. A malformed stream stops the decoder for good, while a body that is too short only yields
 * nullopt.
 */
#include "link/kernel_frames.h"

#include <cstring>

#include "platform/le_bytes.h"

namespace mav::wdframe {

bool IsKnownKind(uint8_t kind) { return kind >= 1 && kind <= 12; }

void EncodeHeader(uint8_t (&header)[kHeaderSize], Kind kind, uint32_t id, size_t bodySize) {
  // The length leaves out its own 4 bytes: a hello body of 6 bytes gives 9 - 4 + 6 = 11.
  StoreLe32(header, static_cast<uint32_t>(kHeaderSize - 4 + bodySize));
  header[4] = static_cast<uint8_t>(kind);
  StoreLe32(header + 5, id);
}

void PutFrame(Kind kind, uint32_t id, std::initializer_list<std::span<const uint8_t>> parts,
              const std::function<void(const uint8_t* data, size_t size)>& put) {
  size_t size = 0;
  for (const auto& part : parts) size += part.size();
  uint8_t header[kHeaderSize];
  EncodeHeader(header, kind, id, size);
  put(header, kHeaderSize);
  for (const auto& part : parts)
    if (!part.empty()) put(part.data(), part.size());
}

std::vector<uint8_t> Encode(Kind kind, uint32_t id, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> bytes;
  bytes.reserve(kHeaderSize + body.size());
  PutFrame(kind, id, {std::span<const uint8_t>(body)},
           [&bytes](const uint8_t* data, size_t size) { bytes.insert(bytes.end(), data, data + size); });
  return bytes;
}

std::vector<uint8_t> Encode(const Frame& frame) { return Encode(frame.kind, frame.id, frame.body); }

void Decoder::Feed(const uint8_t* data, size_t size) {
  if (bad_ || size == 0) return;
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), data, data + size);
}

Decoder::Result Decoder::Next(Frame& frame) {
  if (bad_) return Result::Bad;
  const size_t available = buffer_.size() - start_;
  if (available < 4) return Result::NeedMore;
  const uint8_t* p = buffer_.data() + start_;
  const uint32_t length = LoadLe32(p);
  // Judged before the rest has arrived, so the buffer does not fill up waiting for a frame that
  // can't be valid. The accepted range is 5 to 1048572.
  if (length < kHeaderSize - 4 || length > kMaxFrame - 4) {
    bad_ = true;
    return Result::Bad;
  }
  if (available >= 5 && !IsKnownKind(p[4])) {
    bad_ = true;
    return Result::Bad;
  }
  if (available < 4 + size_t(length)) return Result::NeedMore;
  frame.kind = static_cast<Kind>(p[4]);
  frame.id = LoadLe32(p + 5);
  frame.body.assign(p + kHeaderSize, p + 4 + length);
  start_ += 4 + length;
  // Taken bytes are dropped only when they exceed 64 KiB and half the buffer, so each erase moves
  // fewer bytes than it frees. The body was copied out above, so the caller's frame is not
  // affected.
  if (start_ > 65536 && start_ * 2 > buffer_.size()) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  return Result::Frame;
}

std::optional<uint32_t> BodyReader::U32() {
  if (Left() < 4) return std::nullopt;
  const uint32_t value = LoadLe32(data_ + pos_);
  pos_ += 4;
  return value;
}

std::optional<int32_t> BodyReader::I32() {
  auto value = U32();
  if (!value) return std::nullopt;
  return static_cast<int32_t>(*value);
}

std::optional<uint16_t> BodyReader::U16() {
  if (Left() < 2) return std::nullopt;
  const uint16_t value = static_cast<uint16_t>(data_[pos_] | data_[pos_ + 1] << 8);
  pos_ += 2;
  return value;
}

std::vector<uint8_t> BodyReader::Rest() {
  const auto rest = RestView();
  return {rest.begin(), rest.end()};
}

// The span points into the vector given to the constructor and is valid only while that vector
// lives unchanged; Rest copies instead.
std::span<const uint8_t> BodyReader::RestView() {
  const std::span<const uint8_t> rest(data_ + pos_, size_ - pos_);
  pos_ = size_;
  return rest;
}

void PutU32(std::vector<uint8_t>& body, uint32_t value) {
  const size_t at = body.size();
  body.resize(at + 4);
  StoreLe32(body.data() + at, value);
}

void PutU16(std::vector<uint8_t>& body, uint16_t value) {
  body.push_back(static_cast<uint8_t>(value));
  body.push_back(static_cast<uint8_t>(value >> 8));
}

void PutBytes(std::vector<uint8_t>& body, const void* data, size_t size) {
  if (size == 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  body.insert(body.end(), p, p + size);
}

std::vector<uint8_t> HelloBody() {
  std::vector<uint8_t> body;
  PutU32(body, kMagic);
  PutU16(body, kVersion);
  return body;
}

bool CheckHello(const std::vector<uint8_t>& body) {
  BodyReader reader(body);
  // A body under 6 bytes leaves a field as nullopt and fails; bytes after the version are ignored.
  const auto magic = reader.U32();
  const auto version = reader.U16();
  return magic && *magic == kMagic && version && *version == kVersion;
}

std::optional<std::string> NameOf(const std::vector<uint8_t>& body) {
  if (body.empty() || body.size() > kMaxName) return std::nullopt;
  if (std::memchr(body.data(), 0, body.size())) return std::nullopt;
  return std::string(body.begin(), body.end());
}

}  // namespace mav::wdframe
