#pragma once
// Automation values: the OLE kinds the programs pass (empty, 16- and 32-bit integers, reals,
// dates, texts, booleans, objects, references to a 16-bit integer or to a value) and typed
// one-dimensional arrays over the bounds of mav::VariantArray.
#include <QString>

#include <cstdint>
#include <variant>

#include "platform/datetime.h"
#include "platform/variant_array.h"
#include "unknown.h"

namespace mav::com {

using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_DATE = 7;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_VARIANT = 12;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_ARRAY = 0x2000;
inline constexpr VARTYPE VT_BYREF = 0x4000;

struct IDispatch;
class Variant;

//! Characters of a text (a surrogate pair counts once).
qsizetype CharacterCount(const QString& text);
//! The text cut to at most count characters, never inside a surrogate pair.
QString LeftCharacters(const QString& text, qsizetype count);

//! A one-dimensional array of BSTR, I4, R8, DATE or I2 elements; its bounds and index errors
//! are those of mav::VariantArray (texts are kept there in UTF-8).
class SafeArray {
public:
  //! An array of count elements of the kind, the first at index low, each the zero value.
  SafeArray(VARTYPE elementType, int32_t low, int32_t count);
  //! Elements of an automation array, converted to the kind; raises EVariantError for an
  //! element that does not convert.
  SafeArray(VARTYPE elementType, const mav::VariantArray& elements);

  //! Whether arrays of that element kind are supported.
  static bool IsElementType(VARTYPE type);
  VARTYPE ElementType() const { return type_; }
  int32_t LowBound() const { return data_.LowBound(); }
  int32_t HighBound() const { return data_.HighBound(); }
  int32_t Count() const { return HighBound() - LowBound() + 1; }

  //! The element as a value of the array's kind; raises EVariantError outside the bounds.
  Variant Get(int32_t index) const;
  //! Stores a value converted to the array's kind; raises EVariantError outside the bounds or
  //! when the value does not convert.
  void Set(int32_t index, const Variant& value);
  //! The elements as the core's automation array.
  const mav::VariantArray& Data() const { return data_; }

private:
  VARTYPE type_;
  mav::VariantArray data_;
};

//! One automation value. Copies add references to objects and copy arrays.
class Variant {
public:
  Variant() = default;
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();

  static Variant I2(int16_t value);
  static Variant I4(int32_t value);
  static Variant R8(double value);
  static Variant Date(mav::TDateTime value);
  static Variant Bstr(const QString& value);
  //! VT_BOOL: -1 for true, 0 for false.
  static Variant Bool(bool value);
  //! An object (a reference is added); null is allowed.
  static Variant Dispatch(IDispatch* value);
  static Variant Unknown(IUnknown* value);
  static Variant Array(SafeArray value);
  //! References to the caller's storage, which must outlive the call.
  static Variant ByRefI2(int16_t* target);
  static Variant ByRefVariant(Variant* target);

  //! The kind with its VT_ARRAY and VT_BYREF flags.
  VARTYPE Type() const { return vt_; }
  bool IsEmpty() const { return vt_ == VT_EMPTY; }
  bool IsByRef() const { return (vt_ & VT_BYREF) != 0; }

  // Raw accessors; each asserts the kind (I2 also reads VT_BOOL, R8 also VT_DATE).
  int16_t AsI2() const;
  int32_t AsI4() const;
  double AsR8() const;
  const QString& AsBstr() const;
  bool AsBool() const;
  IDispatch* AsDispatch() const;
  IUnknown* AsUnknown() const;
  const SafeArray& AsArray() const;
  SafeArray& AsArray();
  int16_t* ByRefI2Target() const;
  Variant* ByRefVariantTarget() const;

  //! The value converted to a kind (references are followed first): S_OK, DISP_E_TYPEMISMATCH,
  //! DISP_E_OVERFLOW or DISP_E_BADVARTYPE. VT_VARIANT gives the value itself.
  HRESULT ChangeType(VARTYPE type, Variant& out) const;
  //! The value a reference points at (the value itself when it is none).
  Variant Dereferenced() const;

  void Clear();

private:
  using Storage = std::variant<std::monostate, int16_t, int32_t, double, QString, IUnknown*, int16_t*, Variant*, SafeArray>;
  void ReleaseObject();

  VARTYPE vt_ = VT_EMPTY;
  Storage value_;
};

}  // namespace mav::com
