#include "platform/variant_array.h"

namespace mav {
namespace {

constexpr char kNotAnArray[] = "Variant is not an array";
constexpr char kIndexOutOfBounds[] = "Variant or safe array index out of bounds";

}  // namespace

VariantArray::VariantArray(int32_t LowBound, std::vector<VariantValue> Elements)
    : Array(true), Low(LowBound), Elements(std::move(Elements)) {}

VariantArray VariantArray::Filled(int32_t LowBound, int32_t HighBound, const VariantValue& Value) {
  const int64_t count = static_cast<int64_t>(HighBound) - LowBound + 1;
  return VariantArray(LowBound, std::vector<VariantValue>(count > 0 ? static_cast<size_t>(count) : 0, Value));
}

int32_t VariantArray::LowBound() const {
  if (!Array) throw EVariantError(kNotAnArray);
  return Low;
}

int32_t VariantArray::HighBound() const {
  if (!Array) throw EVariantError(kNotAnArray);
  return static_cast<int32_t>(Low + static_cast<int64_t>(Elements.size()) - 1);
}

size_t VariantArray::Offset(int32_t Index) const {
  if (!Array) throw EVariantError(kNotAnArray);
  const int64_t offset = static_cast<int64_t>(Index) - Low;
  if (offset < 0 || offset >= static_cast<int64_t>(Elements.size())) throw EVariantError(kIndexOutOfBounds);
  return static_cast<size_t>(offset);
}

const VariantValue& VariantArray::Get(int32_t Index) const { return Elements[Offset(Index)]; }

void VariantArray::Set(int32_t Index, VariantValue Value) { Elements[Offset(Index)] = std::move(Value); }

void VariantArray::Clear() {
  Array = false;
  Low = 0;
  Elements.clear();
}

}  // namespace mav
