#pragma once
// The 16-bit OPC quality word of a non-periodic value: 192 good, 0 bad, bit 0x100 alarm,
// bit 0x400 the user bit of event rows of the external-dictionary kind.
#include <cstdint>

namespace mavArc {

class TmavOPCQuality {
public:
  //! Both bits must be set for a good quality.
  static constexpr uint16_t MaskGood = 0xC0;
  //! The good word.
  static constexpr uint16_t QualityGood = 192;
  //! The bad word.
  static constexpr uint16_t QualityBad = 0;
  //! The value is alarmed.
  static constexpr uint16_t BitAlarmed = 0x100;
  //! An event row of the external-dictionary kind.
  static constexpr uint16_t BitUser = 0x400;

  //! Good (192).
  constexpr TmavOPCQuality() = default;
  //! The given word.
  constexpr explicit TmavOPCQuality(uint16_t value) : Value(value) {}

  //! Both bits of MaskGood set.
  constexpr bool IsGood() const { return (Value & MaskGood) == MaskGood; }
  //! Not good.
  constexpr bool IsBad() const { return !IsGood(); }
  //! The word becomes 192; answers a copy.
  constexpr TmavOPCQuality SetGood() {
    Value = QualityGood;
    return *this;
  }
  //! The word becomes 0 (the alarm bit goes too); answers a copy.
  constexpr TmavOPCQuality SetBad() {
    Value = QualityBad;
    return *this;
  }
  //! Sets or clears the alarm bit; answers a copy.
  constexpr TmavOPCQuality SetBitAlarmed(bool alarmed) {
    Value = static_cast<uint16_t>(alarmed ? Value | BitAlarmed : Value & ~BitAlarmed);
    return *this;
  }
  //! The alarm bit is set.
  constexpr bool IsBitAlarmed() const { return (Value & BitAlarmed) != 0; }
  //! Sets or clears the user bit; answers a copy.
  constexpr TmavOPCQuality SetBitUser(bool user) {
    Value = static_cast<uint16_t>(user ? Value | BitUser : Value & ~BitUser);
    return *this;
  }
  //! The user bit is set.
  constexpr bool IsBitUser() const { return (Value & BitUser) != 0; }

  //! Same word.
  constexpr bool operator==(const TmavOPCQuality&) const = default;

  //! The quality word.
  uint16_t Value = QualityGood;
};
static_assert(sizeof(TmavOPCQuality) == 2);

}  // namespace mavArc
