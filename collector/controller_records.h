#pragma once
// The controllers' own archives on the wire: the item lists a controller describes its archives
// with, and the records of its answers decoded into values (codes, numbers, times, states). Pure
// byte work: the family writes what these functions give.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/opc_quality.h"
#include "collector/read_net_data.h"
#include "storage/arc_common.h"

namespace mavArc {

inline uint16_t mavArcLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t mavArcLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

//! A list of fixed-size items a controller sends; items are found by their first byte.
template <size_t ItemSize>
class TmavArcReadCfgContainer {
public:
  //! Takes every byte left in the packet; raises when their count is not a multiple of the item
  //! size (the list stays as it was).
  void Load(TmavArcReadNetData& packet) {
    const int64_t n = packet.BytesLeft();
    if (n < 0 || n % static_cast<int64_t>(ItemSize) != 0)
      throw mav::Exception("Размер типа и копируемых данных не согласован в template TmavArcReadCfgContainer");
    const uint8_t* p = n > 0 ? packet.Skip(static_cast<int32_t>(n)) : nullptr;
    Data.assign(p, p + n);
  }
  void Clear() { Data.clear(); }
  int Count() const { return static_cast<int>(Data.size() / ItemSize); }
  bool Empty() const { return Data.empty(); }
  const uint8_t* Item(int index) const { return Data.data() + static_cast<size_t>(index) * ItemSize; }
  //! The first item whose first byte is the number, or null.
  const uint8_t* Find(uint8_t number) const {
    for (int i = 0; i < Count(); ++i)
      if (Item(i)[0] == number) return Item(i);
    return nullptr;
  }

  std::vector<uint8_t> Data;
};

//! The period of a description's period code (0 second, 1 day, 2 month, 3 minute, 4 hour).
TmavArcEnumTypePeriod mavArcStdPeriodOfCode(uint8_t code);

//! The record length an archive expects: analog 4 + 6 per parameter, counter 4 + 4 per
//! parameter, events 6 in version 2 and 10 later; 0 for another kind.
int32_t mavArcStdRecordLength(TmavArcEnumTypeArc kind, int32_t version, int32_t parCount);

//! One parameter of a periodic archive: its number and value kind (1 for version 2 and counters).
struct TmavArcStdPar {
  uint16_t Number;
  uint8_t Kind = 1;
};

//! The code of an analog parameter ("%d:A:%d" and the suffix of its value kind); empty for an
//! unknown kind.
std::string mavArcStdAnalogCode(int32_t la, uint16_t number, uint8_t kind);

//! What an archive needs to decode its records.
struct TmavArcStdLayout {
  TmavArcEnumTypeArc Kind = taNone;
  int32_t Version = 0;
  int32_t La = 0;
  //! Periodic parameters in list order.
  std::vector<TmavArcStdPar> Pars;
  //! Event parameter numbers of version 2.
  std::vector<uint16_t> EventPars;
};

enum TmavArcStdValueKind : uint8_t {
  svAnalog,
  svCounter,
  svEvent,
  //! A version-2 time mark: Time is the new base time; nothing is written.
  svTimeMark,
  //! An event of an unknown type (Type holds its type bits); nothing is written.
  svUnknownType,
  //! A version-2 parameter event whose index (Type) lies beyond the event parameter numbers.
  svBadIndex,
};

//! One decoded value (or an event record that writes nothing).
struct TmavArcStdValue {
  TmavArcStdValueKind Kind = svAnalog;
  //! The record it came from, from 0.
  int32_t Record = 0;
  //! Controller short time in whole seconds, as the controller keeps it.
  uint32_t Time = 0;
  uint16_t MSec = 0;
  uint16_t Number = 0;
  //! Periodic values: the place of the parameter in the record, from 0.
  uint16_t Slot = 0;
  std::string Code;
  float Sum = 0;
  uint16_t Count = 0;
  uint32_t Counter = 0;
  //! The state word as received.
  uint16_t State = 0;
  uint8_t Type = 0;
};

//! Reads the record length of a records answer (behind the status byte) and counts its records.
//! False with the error text when the length is 0, when the bytes left do not hold whole records
//! and the closing next key and end flag, or when the records are shorter than expected.
bool mavArcStdCountRecords(TmavArcReadNetData& answer, int32_t expected, int32_t& length, int32_t& n,
                           std::string& error);

//! Decodes n records of length recordLength (at least the layout's length; extra bytes of each
//! record are skipped). base is the controller short time of the last record read (version-2
//! events). firstTime takes the time of the record read first (0 for none). Raises the packet's
//! exception when the records run past its end.
void mavArcStdDecodeRecords(const TmavArcStdLayout& layout, TmavArcReadNetData& packet, int32_t n,
                            int32_t recordLength, uint32_t base, std::vector<TmavArcStdValue>& values,
                            uint32_t& firstTime);

//! The same, each value handed to take as it is decoded (the values of a record share one
//! object); values handed before an exception stay taken.
void mavArcStdDecodeValues(const TmavArcStdLayout& layout, TmavArcReadNetData& packet, int32_t n,
                           int32_t recordLength, uint32_t base, uint32_t& firstTime,
                           const std::function<void(const TmavArcStdValue&)>& take);

//! The quality of an event state and the state with bits 14 and 15 cleared.
TmavOPCQuality mavArcStdEventQuality(uint16_t state, uint16_t& cleared);

//! count * 100 / the period in seconds; 0 for no period, at most 65535.
uint16_t mavArcStdFilling(uint16_t count, int64_t periodSeconds);

}  // namespace mavArc
