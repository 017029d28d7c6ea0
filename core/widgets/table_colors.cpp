#include "widgets/table_colors.h"

#include <QGuiApplication>
#include <QPalette>
#include <array>

namespace mav {

namespace {

// Palette roles standing for the system colour indexes; NoRole where Qt has none.
constexpr int NoRole = -1;
constexpr std::array<int, 31> SystemRoles = {
    NoRole,                      // 0 scroll bar
    NoRole,                      // 1 desktop
    QPalette::Highlight,         // 2 active caption
    QPalette::Mid,               // 3 inactive caption
    QPalette::Window,            // 4 menu
    QPalette::Base,              // 5 window
    QPalette::Shadow,            // 6 window frame
    QPalette::WindowText,        // 7 menu text
    QPalette::Text,              // 8 window text
    QPalette::HighlightedText,   // 9 caption text
    QPalette::Mid,               // 10 active border
    QPalette::Mid,               // 11 inactive border
    QPalette::Dark,              // 12 application workspace
    QPalette::Highlight,         // 13 highlight
    QPalette::HighlightedText,   // 14 highlighted text
    QPalette::Button,            // 15 button face
    QPalette::Dark,              // 16 button shadow
    QPalette::PlaceholderText,   // 17 grey text
    QPalette::ButtonText,        // 18 button text
    QPalette::WindowText,        // 19 inactive caption text
    QPalette::Light,             // 20 button highlight
    QPalette::Shadow,            // 21 3D dark shadow
    QPalette::Midlight,          // 22 3D light
    QPalette::ToolTipText,       // 23 info text
    QPalette::ToolTipBase,       // 24 info background
    NoRole,                      // 25
    QPalette::Link,              // 26 hot light
    QPalette::Highlight,         // 27 gradient active caption
    QPalette::Mid,               // 28 gradient inactive caption
    QPalette::Highlight,         // 29 menu highlight
    QPalette::Window,            // 30 menu bar
};

// The system's own values for the indexes Qt has no role for.
QRgb FixedSystemColor(int index) {
  switch (index) {
    case 0: return qRgb(0xC8, 0xC8, 0xC8);
    case 1: return qRgb(0x00, 0x00, 0x00);
    default: return qRgb(0, 0, 0);
  }
}

}  // namespace

QRgb ResolveSystemColor(int index) {
  if (index < 0 || index >= static_cast<int>(SystemRoles.size()) || SystemRoles[index] == NoRole)
    return FixedSystemColor(index);
  return QGuiApplication::palette().color(QPalette::Active, static_cast<QPalette::ColorRole>(SystemRoles[index])).rgb();
}

QRgb ColorToQRgb(TColor color) {
  const auto word = static_cast<uint32_t>(color);
  if (word & 0x80000000u) return ResolveSystemColor(static_cast<int>(word & 0xFFu)) | 0xFF000000u;
  const uint32_t red = word & 0xFFu, green = (word >> 8) & 0xFFu, blue = (word >> 16) & 0xFFu;
  return 0xFF000000u | (red << 16) | (green << 8) | blue;
}

TColor QRgbToColor(QRgb rgb) {
  const uint32_t red = (rgb >> 16) & 0xFFu, green = (rgb >> 8) & 0xFFu, blue = rgb & 0xFFu;
  return static_cast<TColor>(red | (green << 8) | (blue << 16));
}

}  // namespace mav
