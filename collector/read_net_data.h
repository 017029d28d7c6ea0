#pragma once
// Session packets of the read side: a little-endian byte packet with a read position, the queued
// request of a read server and its first-in first-out queue.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "storage/list_template2.h"

namespace mavArc {

class TmavArcReadServer;

//! A packet: its bytes (its own or borrowed), their count and the read position.
class TmavArcReadNetData {
public:
  //! An empty packet.
  TmavArcReadNetData() = default;
  //! As SetData with the same arguments.
  TmavArcReadNetData(uint8_t leading, const void* data, uint32_t size, bool copy);
  virtual ~TmavArcReadNetData() = default;
  TmavArcReadNetData(const TmavArcReadNetData&) = delete;
  TmavArcReadNetData& operator=(const TmavArcReadNetData&) = delete;

  //! The next bytes; moves the position by n (negative: back). Raises "TmavArcReadNetData::Skip:
  //! Out of Data" and moves nothing when |n| exceeds the bytes left or n passes the start.
  const uint8_t* Skip(int32_t n);
  //! A count byte (length + 1), the characters and a zero: the text in UTF-8.
  std::string ReadString();
  //! Fixed-width values, read through Skip.
  uint8_t ReadByte();
  uint16_t ReadWord();
  uint32_t ReadDWord();
  int32_t ReadInt();
  double ReadDouble();
  //! The position has reached or passed the size.
  bool IsEnd() const { return position >= size; }
  //! Size minus position.
  int64_t BytesLeft() const { return static_cast<int64_t>(size) - position; }

  //! Frees its own bytes; then points at the caller's (no copy) or copies them, behind a leading
  //! byte when it is not 0. The position stays.
  void SetData(uint8_t leading, const void* data, uint32_t size, bool copy);
  //! Appends bytes; borrowed bytes are copied into an own buffer first.
  void AppendData(const void* bytes, uint32_t n);
  void AppendByte(uint8_t value);
  //! The 8 bytes of a date-time or another double.
  void AppendDouble(double value);
  //! Appends a count byte, the text in Windows-1251 and a zero; a text of more than 254
  //! characters raises "Длина строки больше 255 в функции \"AllocStringToData\"".
  void AllocStringToData(const std::string& text);

  const uint8_t* getData() const { return data; }
  uint32_t getSize() const { return size; }
  uint32_t getPosition() const { return position; }
  void setPosition(uint32_t value) { position = value; }
  bool getOwns() const { return owns; }

private:
  void MakeOwn();

  const uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t position = 0;
  bool owns = false;
  std::vector<uint8_t> buffer;
};

//! The handler of an answer.
using TmavArcReadAnswerEvent = std::function<void(TmavArcReadNetData& answer)>;

//! One queued request: a copy of the request packet and the answer when it comes.
class TmavArcReadNetReq {
public:
  TmavArcReadNetReq(TmavArcReadAnswerEvent handler, TmavArcReadServer* server)
      : Handler(std::move(handler)), Server(server) {}
  virtual ~TmavArcReadNetReq() = default;

  //! The request's bytes (its own).
  TmavArcReadNetData Request;
  //! Points at the answer's bytes while the handler runs.
  TmavArcReadNetData Answer;
  //! May be empty.
  TmavArcReadAnswerEvent Handler;
  TmavArcReadServer* Server;
  //! The numbers of the archives' requests it carries (a gathered request carries several).
  std::vector<uint32_t> Numbers;
  //! Whether it carries the archive request of that number (never 0).
  bool Carries(uint32_t number) const {
    return number != 0 && std::find(Numbers.begin(), Numbers.end(), number) != Numbers.end();
  }
};

//! The queue of a read server: the head (index 0) is on the wire.
class TmavArcReadListNetReq : public mavListTemplate2::TmavListTemplate2<TmavArcReadNetReq> {
public:
  TmavArcReadListNetReq() : TmavListTemplate2(true, {}, false) {}
};

}  // namespace mavArc
