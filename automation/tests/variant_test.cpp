/*
 * Checks how Variant values convert between types, how SafeArray handles bounds and elements, and
 * how text is measured in characters. The conversion test walks a table of cases, calls ChangeType
 * on each source and compares the HRESULT, then the value through SameValue when success is
 * expected. The array test drives the same conversion rules through Set, Get and whole-array
 * ChangeType, where bad input to SafeArray itself shows up as EVariantError instead of an HRESULT.
 */
#include <gtest/gtest.h>

#include "automation/dispatch.h"

namespace {

using namespace mav::com;

struct Conversion {
  const char* name;
  Variant from;
  VARTYPE to;
  HRESULT hr;
  // Compared only when hr is S_OK; rows that expect a failure carry an empty Variant to fill the
  // slot.
  Variant expected;
};

// Types must match before values are read, so an I4 of 1 differs from an I2 of 1. Booleans compare
// by their stored 16-bit number, and arrays, objects and references end in false, so a row
// expecting one of those would fail.
bool SameValue(const Variant& a, const Variant& b) {
  if (a.Type() != b.Type()) return false;
  switch (a.Type()) {
    case VT_EMPTY: return true;
    case VT_I2:
    case VT_BOOL: return a.AsI2() == b.AsI2();
    case VT_I4: return a.AsI4() == b.AsI4();
    case VT_R8:
    case VT_DATE: return a.AsR8() == b.AsR8();
    case VT_BSTR: return a.AsBstr() == b.AsBstr();
    default: return false;
  }
}

TEST(Variant, ConversionsFollowAutomationRules) {
  // The two by-reference rows point at i2 and inner, so both must outlive the table.
  int16_t i2 = 7;
  Variant inner = Variant::Bstr("42");
  const Conversion cases[] = {
      {"I4 to I2", Variant::I4(-5), VT_I2, S_OK, Variant::I2(-5)},
      {"I4 too big for I2", Variant::I4(40000), VT_I2, DISP_E_OVERFLOW, Variant()},
      {"R8 rounds half to even", Variant::R8(2.5), VT_I4, S_OK, Variant::I4(2)},
      {"R8 rounds up", Variant::R8(3.5), VT_I4, S_OK, Variant::I4(4)},
      {"R8 too big for I4", Variant::R8(3e9), VT_I4, DISP_E_OVERFLOW, Variant()},
      {"any non-zero is true", Variant::I4(2), VT_BOOL, S_OK, Variant::Bool(true)},
      {"true is -1", Variant::Bool(true), VT_I4, S_OK, Variant::I4(-1)},
      {"zero is false", Variant::R8(0), VT_BOOL, S_OK, Variant::Bool(false)},
      {"text to number", Variant::Bstr(" 12.5 "), VT_R8, S_OK, Variant::R8(12.5)},
      {"no number", Variant::Bstr("abc"), VT_I4, DISP_E_TYPEMISMATCH, Variant()},
      {"text is no date", Variant::Bstr("1.5"), VT_DATE, DISP_E_TYPEMISMATCH, Variant()},
      {"number to text", Variant::I4(-17), VT_BSTR, S_OK, Variant::Bstr("-17")},
      {"date to real", Variant::Date(45000.25), VT_R8, S_OK, Variant::R8(45000.25)},
      {"empty is zero", Variant(), VT_I2, S_OK, Variant::I2(0)},
      {"empty is no text", Variant(), VT_BSTR, S_OK, Variant::Bstr("")},
      {"reference to I2", Variant::ByRefI2(&i2), VT_I4, S_OK, Variant::I4(7)},
      {"reference to a value", Variant::ByRefVariant(&inner), VT_I4, S_OK, Variant::I4(42)},
      {"object is no number", Variant::Dispatch(nullptr), VT_I4, DISP_E_TYPEMISMATCH, Variant()},
  };
  for (const auto& c : cases) {
    Variant out;
    EXPECT_EQ(c.from.ChangeType(c.to, out), c.hr) << c.name;
    if (c.hr == S_OK) {
      EXPECT_TRUE(SameValue(out, c.expected)) << c.name;
    }
  }
}

TEST(Variant, ArraysKeepTheirBoundsAndConvertElementwise) {
  SafeArray numbers(VT_I2, -2, 3);
  numbers.Set(-2, Variant::I4(1));
  // Rounds to 3 on the way in, which the later Get(0) confirms.
  numbers.Set(0, Variant::R8(3.4));
  EXPECT_EQ(numbers.LowBound(), -2);
  EXPECT_EQ(numbers.HighBound(), 0);
  EXPECT_THROW(numbers.Get(1), mav::EVariantError);
  EXPECT_THROW(numbers.Set(-3, Variant::I2(1)), mav::EVariantError);
  // Index -1 lies within -2..0, so this throws because of the text, not the bounds.
  EXPECT_THROW(numbers.Set(-1, Variant::Bstr("x")), mav::EVariantError);
  EXPECT_EQ(numbers.Get(0).AsI2(), 3);

  Variant array = Variant::Array(numbers);
  EXPECT_EQ(array.Type(), VT_ARRAY | VT_I2);
  Variant texts;
  // Fatal on failure, because the next lines read texts as an array.
  ASSERT_EQ(array.ChangeType(VT_ARRAY | VT_BSTR, texts), S_OK);
  EXPECT_EQ(texts.AsArray().LowBound(), -2);
  EXPECT_EQ(texts.AsArray().Get(-2).AsBstr(), "1");
  Variant bad;
  EXPECT_EQ(Variant::I4(1).ChangeType(VT_ARRAY | VT_I4, bad), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(array.ChangeType(VT_I4, bad), DISP_E_TYPEMISMATCH);

  // The core's automation arrays come in with their bounds.
  SafeArray fromCore(VT_R8, mav::VariantArray(5, {int16_t(1), 2.5, std::string("3")}));
  // Three elements from 5 end at 7, where the text "3" has become the real 3.0.
  EXPECT_EQ(fromCore.LowBound(), 5);
  EXPECT_EQ(fromCore.Get(7).AsR8(), 3.0);
  EXPECT_THROW(SafeArray(VT_I4, mav::VariantArray(0, {std::string("x")})), mav::EVariantError);
  EXPECT_THROW(SafeArray(VT_I4, mav::VariantArray()), mav::EVariantError);
}

TEST(Variant, TextLengthsCountCharacters) {
  const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");  // one character, two UTF-16 units
  const QString text = "Ж" + clef + "z";
  // The string has four UTF-16 units, but the surrogate pair counts once.
  EXPECT_EQ(CharacterCount(text), 3);
  EXPECT_EQ(LeftCharacters(text, 2), "Ж" + clef);
  EXPECT_EQ(LeftCharacters(text, 1), "Ж");
  EXPECT_EQ(LeftCharacters(text, 10), text);
  EXPECT_EQ(LeftCharacters(text, 0), "");
}

}  // namespace
