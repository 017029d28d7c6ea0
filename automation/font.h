#pragma once
// A small font object over QFont for the Font members of controls.
#include <QFont>

#include "dispatch.h"

namespace mav::com {

//! The font's properties, by the standard font dispatch ids.
struct IFontDisp : IDispatch {
  static constexpr const IID& Iid = IID_IFontDisp;
  virtual HRESULT get_Name(QString* value) = 0;
  virtual HRESULT put_Name(const QString& value) = 0;
  //! Size in points.
  virtual HRESULT get_Size(double* value) = 0;
  virtual HRESULT put_Size(double value) = 0;
  virtual HRESULT get_Bold(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_Bold(VARIANT_BOOL value) = 0;
  virtual HRESULT get_Italic(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_Italic(VARIANT_BOOL value) = 0;
  virtual HRESULT get_Underline(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_Underline(VARIANT_BOOL value) = 0;
  virtual HRESULT get_Strikethrough(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_Strikethrough(VARIANT_BOOL value) = 0;

protected:
  ~IFontDisp() = default;
};

inline constexpr DISPID DISPID_FONT_NAME = 0;
inline constexpr DISPID DISPID_FONT_SIZE = 2;
inline constexpr DISPID DISPID_FONT_BOLD = 3;
inline constexpr DISPID DISPID_FONT_ITALIC = 4;
inline constexpr DISPID DISPID_FONT_UNDER = 5;
inline constexpr DISPID DISPID_FONT_STRIKE = 6;

//! The metadata of IFontDisp.
const InterfaceInfo& FontDispInfo();

//! A new font object holding a copy of the font.
ComPtr<IFontDisp> CreateFontDisp(const QFont& font);
//! The font a font object describes, read through its dispatch members (any font object);
//! the fallback when it is null or a read fails.
QFont FontFromDisp(IDispatch* font, const QFont& fallback = QFont());

}  // namespace mav::com
