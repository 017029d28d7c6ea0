/*
 * Builds, reads and compares tagged cell values. Each factory sets the tag and the one field that
 * goes with it: integers and colours share the integer field, reals and date-times the real one.
 * Readers check the tag first and answer 0 on a mismatch.
 */
#include "archive/table_variant.h"

#include <cstdio>

namespace mav {

DVariant DVariant::Int(int64_t value) {
  DVariant v;
  v.Tag = tagInt;
  v.IntValue = value;
  return v;
}

DVariant DVariant::Double(double value) {
  DVariant v;
  v.Tag = tagDouble;
  v.RealValue = value;
  return v;
}

DVariant DVariant::DateTime(TDateTime value) {
  DVariant v;
  v.Tag = tagDateTime;
  v.RealValue = value;
  return v;
}

DVariant DVariant::Color(uint32_t argb) {
  DVariant v;
  v.Tag = tagColor;
  // Widened from unsigned, so 0xFF000000 is kept as 4278190080, not as a negative number.
  v.IntValue = argb;
  return v;
}

DVariant DVariant::Text(std::string value) {
  DVariant v;
  v.Tag = tagText;
  v.TextValue = std::move(value);
  return v;
}

// A real is not converted: Double(2.7) gives 0, not 2.
int64_t DVariant::toInt() const { return Tag == tagInt || Tag == tagColor ? IntValue : 0; }

double DVariant::toDouble() const {
  switch (Tag) {
    case tagDouble:
    case tagDateTime:
      return RealValue;
    case tagInt:
      return static_cast<double>(IntValue);
    default:
      return 0;
  }
}

TDateTime DVariant::toDateTime() const { return Tag == tagDateTime ? RealValue : 0; }

uint32_t DVariant::toColor() const { return Tag == tagColor ? static_cast<uint32_t>(IntValue) : 0; }

// Kinds never mix: Int(1) differs from Double(1). Reals compare exactly, and a NaN does not equal
// itself.
bool DVariant::operator==(const DVariant& other) const {
  if (Tag != other.Tag) return false;
  switch (Tag) {
    case tagInt:
    case tagColor:
      return IntValue == other.IntValue;
    case tagDouble:
    case tagDateTime:
      return RealValue == other.RealValue;
    case tagText:
      return TextValue == other.TextValue;
    default:
      // Two nulls are equal, having no value to compare.
      return true;
  }
}

std::string DVariant::describe() const {
  char buffer[64];
  switch (Tag) {
    case tagNull:
      return "null";
    case tagInt:
      return "int " + std::to_string(IntValue);
    case tagColor:
      std::snprintf(buffer, sizeof buffer, "color 0x%08X", static_cast<unsigned>(IntValue));
      return buffer;
    case tagDouble:
      // Seventeen significant digits tell any two different doubles apart, so unequal values do
      // not print alike.
      std::snprintf(buffer, sizeof buffer, "double %.17g", RealValue);
      return buffer;
    case tagDateTime:
      return "datetime " + FormatDateTime("dd.mm.yyyy hh:nn:ss.zzz", RealValue);
    case tagText:
      return "text \"" + TextValue + "\"";
    default:
      return "tag " + std::to_string(Tag);
  }
}

}  // namespace mav
