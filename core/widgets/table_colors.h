#pragma once
// Colours between the system's byte order (TColor: red in the low byte, system colours as
// 0x80000000 plus a system colour index) and Qt's QRgb (0xAARRGGBB).
#include <QRgb>
#include <cstdint>

namespace mav {

using TColor = int32_t;

//! A system colour index as a TColor.
inline constexpr TColor SystemColor(int index) { return static_cast<TColor>(0x80000000u | static_cast<uint32_t>(index)); }

//! The RGB value of a system colour index, from the application's palette where Qt has the role.
QRgb ResolveSystemColor(int index);
//! Resolves a system colour, then moves red to bits 16-23 and blue to bits 0-7; alpha 0xFF.
QRgb ColorToQRgb(TColor color);
//! Swaps red and blue back and drops alpha.
TColor QRgbToColor(QRgb rgb);

}  // namespace mav
