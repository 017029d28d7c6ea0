#pragma once
// The packed records of periodic archives: the unit of the period tables' blobs and of the
// periodic rows. Little-endian, no padding; a record of all zero bytes holds no value.
#include <bit>
#include <cstdint>

namespace mavArc {

static_assert(std::endian::native == std::endian::little, "periodic records are little-endian");

//! Filling mark stored with every periodic value.
using DFilling = uint16_t;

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

static_assert(sizeof(TmavArcPeriodicDataRecord) == 1);
static_assert(sizeof(TmavArcPeriodicAnalogDataRecord) == 11);
static_assert(sizeof(TmavArcPeriodicCounterDataRecord) == 7);

}  // namespace mavArc
