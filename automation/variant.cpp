/*
 * Implements Variant, a value tagged with its automation type, and SafeArray, a bounded array of
 * one element type. The tag vt_ and the alternative held in value_ must agree: the factory
 * functions set both, and the As accessors rely on it. ChangeType is the centre of conversion: it
 * resolves references, sends numbers through NumberOf and RealToInt, and hands arrays to
 * SafeArray, which calls ChangeType again for each element. Variant reports failed conversions as
 * an HRESULT, while SafeArray throws EVariantError. A Variant holding an object owns one reference
 * to it, but by-reference targets are merely pointed at.
 */
#include "variant.h"

#include <cassert>
#include <cmath>
#include <limits>

#include "dispatch.h"

namespace mav::com {
namespace {

constexpr char kTypeMismatch[] = "Type mismatch";

// Integer of a real as automation rounds it: to the nearest, halves to even.
HRESULT RealToInt(double value, int64_t low, int64_t high, int64_t& out) {
  // NaN would pass both range comparisons below, since they are false for it, and casting it to an
  // integer is undefined.
  if (!std::isfinite(value)) return DISP_E_OVERFLOW;
  // Rounding comes before the range test: for VT_I2, 32767.4 becomes 32767 and fits, while 32767.5
  // becomes 32768 and overflows. nearbyint follows the current floating-point rounding mode, whose
  // default sends halves to even.
  const double rounded = std::nearbyint(value);
  if (rounded < static_cast<double>(low) || rounded > static_cast<double>(high)) return DISP_E_OVERFLOW;
  out = static_cast<int64_t>(rounded);
  return S_OK;
}

// Common first step of the numeric conversions. True counts as -1, empty as 0, and text must be a
// number once outer spaces are trimmed. References are not handled here, so ChangeType resolves
// them first.
HRESULT NumberOf(const Variant& v, double& out) {
  switch (v.Type()) {
    case VT_EMPTY: out = 0; return S_OK;
    case VT_I2: out = v.AsI2(); return S_OK;
    case VT_BOOL: out = v.AsBool() ? -1 : 0; return S_OK;
    case VT_I4: out = v.AsI4(); return S_OK;
    case VT_R8:
    case VT_DATE: out = v.AsR8(); return S_OK;
    case VT_BSTR: {
      bool ok = false;
      out = v.AsBstr().trimmed().toDouble(&ok);
      return ok ? S_OK : DISP_E_TYPEMISMATCH;
    }
    default: return DISP_E_TYPEMISMATCH;
  }
}

// Converts a value to the form stored in the core array; dates are kept as plain doubles and text
// as a UTF-8 std::string. Every conversion failure becomes the same exception, so 40000 put into a
// VT_I2 array reports a type mismatch, not an overflow.
mav::VariantValue ElementValue(VARTYPE type, const Variant& v) {
  Variant converted;
  if (Failed(v.ChangeType(type, converted))) throw mav::EVariantError(kTypeMismatch);
  switch (type) {
    case VT_I2: return converted.AsI2();
    case VT_I4: return converted.AsI4();
    case VT_R8:
    case VT_DATE: return converted.AsR8();
    default: return converted.AsBstr().toStdString();
  }
}

// Wraps a stored element by its own C++ type, then converts it to the wanted one. The second step
// turns the double of a VT_DATE array back into a date; passing VT_VARIANT keeps the natural type.
Variant FromElement(VARTYPE type, const mav::VariantValue& value) {
  Variant v;
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) v = Variant();
        else if constexpr (std::is_same_v<T, int16_t>) v = Variant::I2(x);
        else if constexpr (std::is_same_v<T, int32_t>) v = Variant::I4(x);
        else if constexpr (std::is_same_v<T, double>) v = Variant::R8(x);
        else v = Variant::Bstr(QString::fromStdString(x));
      },
      value);
  Variant out;
  if (Failed(v.ChangeType(type, out))) throw mav::EVariantError(kTypeMismatch);
  return out;
}

}  // namespace

// A high surrogate followed by a low one counts as one character; an unpaired surrogate counts as
// one by itself.
qsizetype CharacterCount(const QString& text) {
  qsizetype count = 0;
  for (qsizetype i = 0; i < text.size(); ++i, ++count)
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
  return count;
}

// Advances two units over a surrogate pair, so the cut never splits one. With one plain letter, a
// pair and another letter, a count of 2 moves i to 1 and then 3, and left(3) keeps the pair whole.
// A count of zero or less gives empty text.
QString LeftCharacters(const QString& text, qsizetype count) {
  qsizetype i = 0;
  for (qsizetype taken = 0; i < text.size() && taken < count; ++taken)
    i += text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
  return text.left(i);
}

SafeArray::SafeArray(VARTYPE elementType, int32_t low, int32_t count) : type_(elementType) {
  if (!IsElementType(elementType)) throw mav::EVariantError(kTypeMismatch);
  mav::VariantValue zero;
  switch (elementType) {
    case VT_I2: zero = int16_t(0); break;
    case VT_I4: zero = int32_t(0); break;
    case VT_R8:
    case VT_DATE: zero = 0.0; break;
    default: zero = std::string(); break;
  }
  // Computed in 64 bits so that low + count cannot overflow before the 1 is taken off. A low of -2
  // with count 3 ends at 0; a low of 0 with count 0 ends at -1, an empty array.
  data_ = mav::VariantArray::Filled(low, static_cast<int32_t>(int64_t(low) + count - 1), zero);
}

// The delegated constructor checks the element type and sets type_ before any element is read; its
// empty array is then replaced. Lower bound and order are kept, and one element that cannot
// convert makes the whole construction throw.
SafeArray::SafeArray(VARTYPE elementType, const mav::VariantArray& elements) : SafeArray(elementType, 0, 0) {
  if (!elements.IsArray()) throw mav::EVariantError("Variant is not an array");
  std::vector<mav::VariantValue> values;
  // The 64-bit index lets the loop end even when the high bound is the largest int32_t.
  for (int64_t i = elements.LowBound(); i <= elements.HighBound(); ++i)
    values.push_back(ElementValue(elementType, FromElement(VT_VARIANT, elements.Get(static_cast<int32_t>(i)))));
  data_ = mav::VariantArray(elements.LowBound(), std::move(values));
}

bool SafeArray::IsElementType(VARTYPE type) {
  return type == VT_I2 || type == VT_I4 || type == VT_R8 || type == VT_DATE || type == VT_BSTR;
}

Variant SafeArray::Get(int32_t index) const { return FromElement(type_, data_.Get(index)); }

void SafeArray::Set(int32_t index, const Variant& value) {
  data_.Get(index);  // bounds first, so a bad index is reported as such
  data_.Set(index, ElementValue(type_, value));
}

Variant::Variant(const Variant& other) : vt_(other.vt_), value_(other.value_) {
  // Copying value_ copies just the pointer, so the new Variant must add the reference its
  // destructor will release.
  if (auto* p = std::get_if<IUnknown*>(&value_); p && *p) (*p)->AddRef();
}

Variant::Variant(Variant&& other) noexcept : vt_(other.vt_), value_(std::move(other.value_)) {
  other.vt_ = VT_EMPTY;
  // Moving a raw pointer leaves the source unchanged; without this reset both destructors would
  // release the same reference.
  other.value_ = std::monostate();
}

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    // The copy is finished before this value is touched, so an exception while copying leaves it
    // as it was.
    Variant copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    ReleaseObject();
    vt_ = std::exchange(other.vt_, VT_EMPTY);
    value_ = std::move(other.value_);
    other.value_ = std::monostate();
  }
  return *this;
}

Variant::~Variant() { ReleaseObject(); }

// Clears the stored pointer before calling Release, so a nested call back into this Variant finds
// null and cannot release twice. The tag stays as it was, so callers must set it afterwards unless
// the Variant is being destroyed.
void Variant::ReleaseObject() {
  if (auto* p = std::get_if<IUnknown*>(&value_); p && *p) std::exchange(*p, nullptr)->Release();
}

void Variant::Clear() {
  ReleaseObject();
  vt_ = VT_EMPTY;
  value_ = std::monostate();
}

Variant Variant::I2(int16_t value) {
  Variant v;
  v.vt_ = VT_I2;
  v.value_ = value;
  return v;
}
Variant Variant::I4(int32_t value) {
  Variant v;
  v.vt_ = VT_I4;
  v.value_ = value;
  return v;
}
Variant Variant::R8(double value) {
  Variant v;
  v.vt_ = VT_R8;
  v.value_ = value;
  return v;
}
Variant Variant::Date(mav::TDateTime value) {
  Variant v;
  v.vt_ = VT_DATE;
  v.value_ = value;
  return v;
}
Variant Variant::Bstr(const QString& value) {
  Variant v;
  v.vt_ = VT_BSTR;
  v.value_ = value;
  return v;
}
Variant Variant::Bool(bool value) {
  Variant v;
  v.vt_ = VT_BOOL;
  // Stored as a 16-bit number, which is why AsI2 also accepts VT_BOOL.
  v.value_ = int16_t(value ? VARIANT_TRUE : VARIANT_FALSE);
  return v;
}
Variant Variant::Dispatch(IDispatch* value) {
  Variant v;
  v.vt_ = VT_DISPATCH;
  // Objects share the single IUnknown* alternative, so copying and releasing need one case;
  // AsDispatch casts back and depends on the VT_DISPATCH tag.
  v.value_ = static_cast<IUnknown*>(value);
  if (value) value->AddRef();
  return v;
}
Variant Variant::Unknown(IUnknown* value) {
  Variant v;
  v.vt_ = VT_UNKNOWN;
  v.value_ = value;
  if (value) value->AddRef();
  return v;
}
Variant Variant::Array(SafeArray value) {
  Variant v;
  // The element type is read before value is moved from.
  v.vt_ = VT_ARRAY | value.ElementType();
  v.value_ = std::move(value);
  return v;
}
// The target is not owned and must outlive this Variant and its copies, which all point to it.
Variant Variant::ByRefI2(int16_t* target) {
  Variant v;
  v.vt_ = VT_BYREF | VT_I2;
  v.value_ = target;
  return v;
}
Variant Variant::ByRefVariant(Variant* target) {
  Variant v;
  v.vt_ = VT_BYREF | VT_VARIANT;
  v.value_ = target;
  return v;
}

int16_t Variant::AsI2() const {
  assert(vt_ == VT_I2 || vt_ == VT_BOOL);
  return std::get<int16_t>(value_);
}
int32_t Variant::AsI4() const {
  assert(vt_ == VT_I4);
  return std::get<int32_t>(value_);
}
double Variant::AsR8() const {
  assert(vt_ == VT_R8 || vt_ == VT_DATE);
  return std::get<double>(value_);
}
const QString& Variant::AsBstr() const {
  assert(vt_ == VT_BSTR);
  return std::get<QString>(value_);
}
bool Variant::AsBool() const { return AsI2() != 0; }
// The returned pointer is borrowed; no reference is added for the caller.
IDispatch* Variant::AsDispatch() const {
  assert(vt_ == VT_DISPATCH);
  return static_cast<IDispatch*>(std::get<IUnknown*>(value_));
}
IUnknown* Variant::AsUnknown() const {
  assert(vt_ == VT_UNKNOWN || vt_ == VT_DISPATCH);
  return std::get<IUnknown*>(value_);
}
const SafeArray& Variant::AsArray() const { return std::get<SafeArray>(value_); }
SafeArray& Variant::AsArray() { return std::get<SafeArray>(value_); }
int16_t* Variant::ByRefI2Target() const {
  assert(vt_ == (VT_BYREF | VT_I2));
  return std::get<int16_t*>(value_);
}
Variant* Variant::ByRefVariantTarget() const {
  assert(vt_ == (VT_BYREF | VT_VARIANT));
  return std::get<Variant*>(value_);
}

// Reads the target at the time of the call and follows references to Variants until a plain value
// is reached.
Variant Variant::Dereferenced() const {
  if (vt_ == (VT_BYREF | VT_I2)) return I2(*ByRefI2Target());
  if (vt_ == (VT_BYREF | VT_VARIANT)) return ByRefVariantTarget()->Dereferenced();
  return *this;
}

// On failure out is left untouched, since it is assigned only once the result is ready.
HRESULT Variant::ChangeType(VARTYPE type, Variant& out) const {
  if (IsByRef()) return Dereferenced().ChangeType(type, out);
  if (type == VT_VARIANT || type == vt_) {
    out = *this;
    return S_OK;
  }
  if (type & VT_ARRAY) {
    const VARTYPE element = type & ~VT_ARRAY;
    if (!(vt_ & VT_ARRAY) || !SafeArray::IsElementType(element)) return DISP_E_TYPEMISMATCH;
    try {
      // Goes element by element and keeps the bounds; the exception for a bad element is turned
      // into an HRESULT here.
      out = Array(SafeArray(element, AsArray().Data()));
    } catch (const mav::EVariantError&) {
      return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
  }
  if (vt_ & VT_ARRAY) return DISP_E_TYPEMISMATCH;
  switch (type) {
    case VT_I2:
    case VT_I4:
    case VT_R8:
    case VT_DATE:
    case VT_BOOL: {
      double number = 0;
      if (HRESULT hr = NumberOf(*this, number); Failed(hr)) return hr;
      int64_t whole = 0;
      HRESULT hr = S_OK;
      switch (type) {
        case VT_I2:
          hr = RealToInt(number, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max(), whole);
          if (Succeeded(hr)) out = I2(static_cast<int16_t>(whole));
          return hr;
        case VT_I4:
          hr = RealToInt(number, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), whole);
          if (Succeeded(hr)) out = I4(static_cast<int32_t>(whole));
          return hr;
        case VT_R8:
          if (vt_ == VT_BSTR && !std::isfinite(number)) return DISP_E_TYPEMISMATCH;
          out = R8(number);
          return S_OK;
        case VT_DATE:
          if (vt_ == VT_BSTR) return DISP_E_TYPEMISMATCH;
          out = Date(number);
          return S_OK;
        default:
          // Tests the unrounded number, so 0.4 is true although it becomes 0 as VT_I4.
          out = Bool(number != 0);
          return S_OK;
      }
    }
    case VT_BSTR:
      switch (vt_) {
        case VT_EMPTY: out = Bstr(QString()); return S_OK;
        case VT_I2: out = Bstr(QString::number(AsI2())); return S_OK;
        case VT_BOOL: out = Bstr(AsBool() ? QStringLiteral("-1") : QStringLiteral("0")); return S_OK;
        case VT_I4: out = Bstr(QString::number(AsI4())); return S_OK;
        // Fifteen significant digits hide binary noise: 0.1 + 0.2 gives "0.3".
        case VT_R8: out = Bstr(QString::number(AsR8(), 'g', 15)); return S_OK;
        default: return DISP_E_TYPEMISMATCH;
      }
    case VT_DISPATCH:
      if (vt_ == VT_EMPTY) {
        out = Dispatch(nullptr);
        return S_OK;
      }
      if (vt_ == VT_UNKNOWN) {
        if (!AsUnknown()) {
          out = Dispatch(nullptr);
          return S_OK;
        }
        IDispatch* dispatch = nullptr;
        if (Failed(AsUnknown()->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) || !dispatch)
          return DISP_E_TYPEMISMATCH;
        out = Dispatch(dispatch);
        // QueryInterface added one reference and Dispatch another; dropping the first leaves out
        // as the owner of exactly one.
        dispatch->Release();
        return S_OK;
      }
      return DISP_E_TYPEMISMATCH;
    case VT_UNKNOWN:
      if (vt_ == VT_EMPTY || vt_ == VT_DISPATCH) {
        // No query is needed, because a VT_DISPATCH value is already held as IUnknown*.
        out = Unknown(vt_ == VT_EMPTY ? nullptr : AsUnknown());
        return S_OK;
      }
      return DISP_E_TYPEMISMATCH;
    case VT_EMPTY:
      out = Variant();
      return S_OK;
    default:
      return DISP_E_BADVARTYPE;
  }
}

}  // namespace mav::com
