#pragma once
// Arrays as automation clients pass them: one dimension over bounds of the caller's choosing,
// every element carrying its own kind (16-bit or 32-bit integer, real, text) or nothing.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/com_result.h"
#include "platform/exceptions.h"

namespace mav {

//! One element: nothing, a 16-bit integer, a 32-bit integer, a real or a text.
using VariantValue = std::variant<std::monostate, int16_t, int32_t, double, std::string>;

//! A variant used as an array that is none, or an index outside the array's bounds.
class EVariantError : public Exception {
public:
  using Exception::Exception;
};

//! A variant that is empty or holds a one-dimensional array.
class VariantArray {
public:
  //! An empty variant (no array).
  VariantArray() = default;
  //! An array whose first element has the index LowBound.
  VariantArray(int32_t LowBound, std::vector<VariantValue> Elements);
  //! An array over LowBound..HighBound with every element set to Value.
  static VariantArray Filled(int32_t LowBound, int32_t HighBound, const VariantValue& Value);

  bool IsArray() const { return Array; }
  //! Bounds of the array (an empty array has HighBound = LowBound - 1); raise for an empty variant.
  int32_t LowBound() const;
  int32_t HighBound() const;
  //! The element at an index between the bounds; raises outside them.
  const VariantValue& Get(int32_t Index) const;
  void Set(int32_t Index, VariantValue Value);
  //! Makes the variant empty.
  void Clear();

private:
  size_t Offset(int32_t Index) const;

  bool Array = false;
  int32_t Low = 0;
  std::vector<VariantValue> Elements;
};

}  // namespace mav
