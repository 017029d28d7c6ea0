#pragma once
// Frames between a program and the message-kernel daemon: a 32-bit little-endian length of the
// rest, a kind byte, a 32-bit request number, then the kind's body. A frame shorter than its
// header, longer than the cap or of an unknown kind is a protocol fault of its connection.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <span>
#include <vector>

namespace mav::wdframe {

inline constexpr uint32_t kMagic = 0x564C5457;  // "WTLV"
inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kHeaderSize = 9;
//! The largest frame, header included.
inline constexpr size_t kMaxFrame = 1u << 20;
//! The largest partner name.
inline constexpr size_t kMaxName = 255;

enum class Kind : uint8_t {
  Hello = 1,       // magic, version: first frame of a program
  Reply = 2,       // result, then what the request asks for
  GetPartner = 3,  // name
  Advise = 4,      // name -> cookie
  Unadvise = 5,    // cookie
  GetState = 6,    // -> state
  Send = 7,        // cookie, item, message
  State = 8,       // cookie, state (kernel to program)
  Shutdown = 9,    // cookie (kernel to program)
  Message = 10,    // cookie, item, message (kernel to program)
  Request = 11,    // cookie, item, request (kernel to program, answered by Answer)
  Answer = 12,     // result, answer bytes
};

struct Frame {
  Kind kind = Kind::Reply;
  uint32_t id = 0;
  std::vector<uint8_t> body;
};

//! Whether a kind byte is known.
bool IsKnownKind(uint8_t kind);
//! The bytes of a frame.
std::vector<uint8_t> Encode(const Frame& frame);
std::vector<uint8_t> Encode(Kind kind, uint32_t id, const std::vector<uint8_t>& body);
//! The header of a frame whose body has the given size (the body follows it as it is).
void EncodeHeader(uint8_t (&header)[kHeaderSize], Kind kind, uint32_t id, size_t bodySize);
//! A frame whose body is the parts one after another, handed to put piece by piece (its header
//! first) without joining them.
void PutFrame(Kind kind, uint32_t id, std::initializer_list<std::span<const uint8_t>> parts,
              const std::function<void(const uint8_t* data, size_t size)>& put);

//! Splits a byte stream into frames.
class Decoder {
public:
  enum class Result { Frame, NeedMore, Bad };
  //! Adds received bytes.
  void Feed(const uint8_t* data, size_t size);
  //! The next whole frame; Bad once the stream broke the rules (and for ever after).
  Result Next(Frame& frame);
  //! Bytes held and not yet taken.
  size_t Pending() const { return buffer_.size() - start_; }

private:
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
  bool bad_ = false;
};

//! Reads a body field by field; every read checks the bytes left.
class BodyReader {
public:
  explicit BodyReader(const std::vector<uint8_t>& body) : data_(body.data()), size_(body.size()) {}
  std::optional<uint32_t> U32();
  std::optional<int32_t> I32();
  std::optional<uint16_t> U16();
  //! The rest of the body.
  std::vector<uint8_t> Rest();
  //! The rest of the body, in place.
  std::span<const uint8_t> RestView();
  size_t Left() const { return size_ - pos_; }

private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

//! Appends little-endian fields to a body.
void PutU32(std::vector<uint8_t>& body, uint32_t value);
void PutU16(std::vector<uint8_t>& body, uint16_t value);
void PutBytes(std::vector<uint8_t>& body, const void* data, size_t size);

//! The body of a hello.
std::vector<uint8_t> HelloBody();
//! Whether a hello body is ours and of our version.
bool CheckHello(const std::vector<uint8_t>& body);
//! A partner name from a body; nullopt when empty, too long or holding a zero byte.
std::optional<std::string> NameOf(const std::vector<uint8_t>& body);

}  // namespace mav::wdframe
