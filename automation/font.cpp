/*
 * Offers a QFont as a dispatchable font object and turns such an object back into a QFont. A
 * late-bound call goes through DispatchImpl to the kMembers table, whose thunk calls the matching
 * getter or setter on FontObject. Those work on the object's own QFont copy, so changes do not
 * reach the font it was made from. FontFromDisp goes the other way and uses only dispatch ids, so
 * it also reads font objects of other classes.
 */
#include "font.h"

#include "object.h"

namespace mav::com {
namespace {

// Parameter lists shared by the rows of kMembers: a getter has one RetVal entry, a setter one In
// entry. Thunk rejects a frame whose size differs from the member's argument count, so a list must
// match its member's signature.
constexpr ParamInfo kBstrRet[] = {{"Value", VT_BSTR, ParamDir::RetVal}};
constexpr ParamInfo kBstrIn[] = {{"Value", VT_BSTR}};
constexpr ParamInfo kR8Ret[] = {{"Value", VT_R8, ParamDir::RetVal}};
constexpr ParamInfo kR8In[] = {{"Value", VT_R8}};
constexpr ParamInfo kBoolRet[] = {{"Value", VT_BOOL, ParamDir::RetVal}};
constexpr ParamInfo kBoolIn[] = {{"Value", VT_BOOL}};

// Both rows of a property carry the same dispatch id; the kind tells the getter from the setter. A
// new property needs both rows and the two interface members they point to.
constexpr MemberInfo kMembers[] = {
    {"Name", DISPID_FONT_NAME, MemberKind::Get, kBstrRet, &Thunk<&IFontDisp::get_Name>},
    {"Name", DISPID_FONT_NAME, MemberKind::Put, kBstrIn, &Thunk<&IFontDisp::put_Name>},
    {"Size", DISPID_FONT_SIZE, MemberKind::Get, kR8Ret, &Thunk<&IFontDisp::get_Size>},
    {"Size", DISPID_FONT_SIZE, MemberKind::Put, kR8In, &Thunk<&IFontDisp::put_Size>},
    {"Bold", DISPID_FONT_BOLD, MemberKind::Get, kBoolRet, &Thunk<&IFontDisp::get_Bold>},
    {"Bold", DISPID_FONT_BOLD, MemberKind::Put, kBoolIn, &Thunk<&IFontDisp::put_Bold>},
    {"Italic", DISPID_FONT_ITALIC, MemberKind::Get, kBoolRet, &Thunk<&IFontDisp::get_Italic>},
    {"Italic", DISPID_FONT_ITALIC, MemberKind::Put, kBoolIn, &Thunk<&IFontDisp::put_Italic>},
    {"Underline", DISPID_FONT_UNDER, MemberKind::Get, kBoolRet, &Thunk<&IFontDisp::get_Underline>},
    {"Underline", DISPID_FONT_UNDER, MemberKind::Put, kBoolIn, &Thunk<&IFontDisp::put_Underline>},
    {"Strikethrough", DISPID_FONT_STRIKE, MemberKind::Get, kBoolRet, &Thunk<&IFontDisp::get_Strikethrough>},
    {"Strikethrough", DISPID_FONT_STRIKE, MemberKind::Put, kBoolIn, &Thunk<&IFontDisp::put_Strikethrough>},
};

constexpr InterfaceInfo kInfo{IID_IFontDisp, "IFontDisp", kMembers};

// Automation's true is -1 with all bits set, not the 1 that a plain conversion from bool would
// give.
VARIANT_BOOL ToBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

class FontObject final : public ObjectBase, public DispatchImpl<IFontDisp, kInfo> {
public:
  explicit FontObject(const QFont& font) : font_(font) {}
  MAV_COM_OBJECT_REFCOUNT
  HRESULT QueryInterface(const IID& iid, void** object) override {
    // All three ids yield the same pointer, which keeps the object's identity stable however a
    // caller asks for it.
    return QueryInterfaceTable(iid, object,
                               {{IID_IUnknown, static_cast<IFontDisp*>(this)},
                                {IID_IDispatch, static_cast<IFontDisp*>(this)},
                                {IID_IFontDisp, static_cast<IFontDisp*>(this)}});
  }
  HRESULT get_Name(QString* value) override {
    return Guard(IID_IFontDisp, [&] { *value = font_.family(); });
  }
  HRESULT put_Name(const QString& value) override {
    return Guard(IID_IFontDisp, [&] { font_.setFamily(value); });
  }
  // A font sized in pixels has no point size, and QFont then reports -1 here.
  HRESULT get_Size(double* value) override {
    return Guard(IID_IFontDisp, [&] { *value = font_.pointSizeF(); });
  }
  HRESULT put_Size(double value) override {
    return Guard(IID_IFontDisp, [&]() -> HRESULT {
      // The negated test refuses NaN as well as zero and negative sizes; value <= 0 would let NaN
      // through.
      if (!(value > 0)) return E_INVALIDARG;
      font_.setPointSizeF(value);
      return S_OK;
    });
  }
  HRESULT get_Bold(VARIANT_BOOL* value) override {
    return Guard(IID_IFontDisp, [&] { *value = ToBool(font_.bold()); });
  }
  HRESULT put_Bold(VARIANT_BOOL value) override {
    // Any non-zero value counts as true, so callers may pass 1 as well as -1.
    return Guard(IID_IFontDisp, [&] { font_.setBold(value != 0); });
  }
  HRESULT get_Italic(VARIANT_BOOL* value) override {
    return Guard(IID_IFontDisp, [&] { *value = ToBool(font_.italic()); });
  }
  HRESULT put_Italic(VARIANT_BOOL value) override {
    return Guard(IID_IFontDisp, [&] { font_.setItalic(value != 0); });
  }
  HRESULT get_Underline(VARIANT_BOOL* value) override {
    return Guard(IID_IFontDisp, [&] { *value = ToBool(font_.underline()); });
  }
  HRESULT put_Underline(VARIANT_BOOL value) override {
    return Guard(IID_IFontDisp, [&] { font_.setUnderline(value != 0); });
  }
  HRESULT get_Strikethrough(VARIANT_BOOL* value) override {
    return Guard(IID_IFontDisp, [&] { *value = ToBool(font_.strikeOut()); });
  }
  HRESULT put_Strikethrough(VARIANT_BOOL value) override {
    return Guard(IID_IFontDisp, [&] { font_.setStrikeOut(value != 0); });
  }

protected:
  QString ProgId() const override { return QStringLiteral("StdFont"); }

private:
  QFont font_;
};

}  // namespace

const InterfaceInfo& FontDispInfo() { return kInfo; }

ComPtr<IFontDisp> CreateFontDisp(const QFont& font) { return ComPtr<IFontDisp>(new FontObject(font)); }

// Only the name is required: without a readable string name the whole fallback is returned.
// Another property that fails to read or has a different type keeps the fallback's setting. For
// example, with a 10-point bold fallback, an object giving a name, size 0 and bold false yields
// that name at 10 points, not bold.
QFont FontFromDisp(IDispatch* font, const QFont& fallback) {
  if (!font) return fallback;
  QFont result = fallback;
  Variant v;
  if (Failed(InvokeGet(font, DISPID_FONT_NAME, &v)) || v.Type() != VT_BSTR) return fallback;
  result.setFamily(v.AsBstr());
  // The type is tested before the value is read, and nothing is converted: a size that is not
  // VT_R8 is ignored.
  if (Succeeded(InvokeGet(font, DISPID_FONT_SIZE, &v)) && v.Type() == VT_R8 && v.AsR8() > 0) result.setPointSizeF(v.AsR8());
  if (Succeeded(InvokeGet(font, DISPID_FONT_BOLD, &v)) && v.Type() == VT_BOOL) result.setBold(v.AsBool());
  if (Succeeded(InvokeGet(font, DISPID_FONT_ITALIC, &v)) && v.Type() == VT_BOOL) result.setItalic(v.AsBool());
  if (Succeeded(InvokeGet(font, DISPID_FONT_UNDER, &v)) && v.Type() == VT_BOOL) result.setUnderline(v.AsBool());
  if (Succeeded(InvokeGet(font, DISPID_FONT_STRIKE, &v)) && v.Type() == VT_BOOL) result.setStrikeOut(v.AsBool());
  return result;
}

}  // namespace mav::com
