#pragma once
// The value of one table cell as records and data sources hand it to a table widget: null, or an
// integer, a real, a date-time, a colour or a text, each with its type tag.
#include <cstdint>
#include <string>

#include "platform/datetime.h"

namespace mav {

//! Item roles of a cell, numbered as the Qt toolkit numbers them.
inline constexpr int RoleDisplay = 0;
inline constexpr int RoleFont = 6;
inline constexpr int RoleTextAlignment = 7;
inline constexpr int RoleBackground = 8;
inline constexpr int RoleForeground = 9;
inline constexpr int RoleCheckState = 10;
inline constexpr int RoleDisplayValue = 34;

class DVariant {
public:
  //! Type tags of the kinds of value.
  enum TypeTag : int {
    tagNull = 0,
    tagInt = 5,
    tagDouble = 8,
    tagText = 10,
    tagDateTime = 16,
    tagColor = 67,
  };

  //! A null value.
  DVariant() = default;

  //! An integer; 64 bits, so that unsigned 32-bit counters keep their value.
  static DVariant Int(int64_t value);
  //! A real number.
  static DVariant Double(double value);
  //! A date-time.
  static DVariant DateTime(TDateTime value);
  //! A colour word 0xAARRGGBB.
  static DVariant Color(uint32_t argb);
  //! A UTF-8 text; an empty text is not null.
  static DVariant Text(std::string value);

  //! True for a null value.
  bool isNull() const { return Tag == tagNull; }
  //! The type tag; tagNull for a null value.
  int type() const { return Tag; }
  //! The integer of an integer or colour value, else 0.
  int64_t toInt() const;
  //! The number of a real, date-time or integer value, else 0.
  double toDouble() const;
  //! The date-time of a date-time value, else 0.
  TDateTime toDateTime() const;
  //! The colour word of a colour value, else 0.
  uint32_t toColor() const;
  //! The text of a text value, else an empty text.
  const std::string& toText() const { return TextValue; }
  //! Makes the value null.
  void clear() { *this = DVariant(); }

  //! Same tag and same value.
  bool operator==(const DVariant& other) const;
  //! The tag and the value as text, for logs and test messages.
  std::string describe() const;

private:
  int Tag = tagNull;
  int64_t IntValue = 0;
  double RealValue = 0;
  std::string TextValue;
};

}  // namespace mav
