#pragma once
// The packed records of periodic archives: the unit of the period tables' blobs and of the
// periodic rows. Little-endian, no padding; a record of all zero bytes holds no value.
#include <bit>
#include <cstdint>

namespace mavArc {

static_assert(std::endian::native == std::endian::little, "periodic records are little-endian");

//! Filling mark stored with every periodic value.
using DFilling = uint16_t;

// Bytes of the periodic records and of their fields. The storage script's rows of the records'
// fields and its check of blob sizes are made from these lines (sql/CMakeLists.txt reads them).
inline constexpr int mavArcPeriodicPresenceSize = 1;
inline constexpr int mavArcPeriodicAnalogValueSize = 8;
inline constexpr int mavArcPeriodicCounterValueSize = 4;
inline constexpr int mavArcPeriodicFillingSize = 2;
inline constexpr int mavArcPeriodicAnalogRecordSize = 11;
inline constexpr int mavArcPeriodicCounterRecordSize = 7;

#pragma pack(push, 1)
//! The presence byte that starts every periodic record.
struct TmavArcPeriodicDataRecord {
  //! 1 when a value is stored, 0 when none.
  uint8_t Presence = 0;

  //! A value is stored.
  bool IsPresent() const { return Presence != 0; }
  //! Byte for byte.
  bool operator==(const TmavArcPeriodicDataRecord&) const = default;
};

//! 11 bytes: presence, 64-bit real value, filling mark.
struct TmavArcPeriodicAnalogDataRecord : TmavArcPeriodicDataRecord {
  //! No value.
  TmavArcPeriodicAnalogDataRecord() = default;
  //! A present value.
  explicit TmavArcPeriodicAnalogDataRecord(double value, DFilling filling = 0)
      : TmavArcPeriodicDataRecord{1}, Value(value), Filling(filling) {}

  //! Field by field.
  bool operator==(const TmavArcPeriodicAnalogDataRecord&) const = default;

  //! The value.
  double Value = 0;
  //! Its filling mark.
  DFilling Filling = 0;
};

//! 7 bytes: presence, 32-bit unsigned value, filling mark.
struct TmavArcPeriodicCounterDataRecord : TmavArcPeriodicDataRecord {
  //! No value.
  TmavArcPeriodicCounterDataRecord() = default;
  //! A present value.
  explicit TmavArcPeriodicCounterDataRecord(uint32_t value, DFilling filling = 0)
      : TmavArcPeriodicDataRecord{1}, Value(value), Filling(filling) {}

  //! Field by field.
  bool operator==(const TmavArcPeriodicCounterDataRecord&) const = default;

  //! The value.
  uint32_t Value = 0;
  //! Its filling mark.
  DFilling Filling = 0;
};
#pragma pack(pop)

static_assert(sizeof(TmavArcPeriodicDataRecord) == mavArcPeriodicPresenceSize);
static_assert(sizeof(TmavArcPeriodicAnalogDataRecord::Value) == mavArcPeriodicAnalogValueSize);
static_assert(sizeof(TmavArcPeriodicCounterDataRecord::Value) == mavArcPeriodicCounterValueSize);
static_assert(sizeof(DFilling) == mavArcPeriodicFillingSize);
static_assert(sizeof(TmavArcPeriodicAnalogDataRecord) == mavArcPeriodicAnalogRecordSize);
static_assert(sizeof(TmavArcPeriodicCounterDataRecord) == mavArcPeriodicCounterRecordSize);
static_assert(mavArcPeriodicAnalogRecordSize ==
              mavArcPeriodicPresenceSize + mavArcPeriodicAnalogValueSize + mavArcPeriodicFillingSize);
static_assert(mavArcPeriodicCounterRecordSize ==
              mavArcPeriodicPresenceSize + mavArcPeriodicCounterValueSize + mavArcPeriodicFillingSize);

}  // namespace mavArc
