/*
 * Converts between colour texts, class-library colours and colour words, and makes random line
 * colours. Texts are tried as identifiers from a fixed table first and as numbers second.
 * Dictionary texts take the same two steps, but their numbers have red and blue exchanged before
 * the conversion to a colour word. The conversions between the two colour forms are delegated to
 * the shared table colour functions.
 */
#include "plot_colors.h"

#include <array>
#include <cctype>
#include <charconv>
#include <string>

namespace mavArc {

namespace {

struct ColorIdent {
  const char* Name;
  uint32_t Value;
};

constexpr uint32_t Sys = 0x80000000u;

// The array size must match the number of entries: a spare slot would have a null Name, which the
// lookup turns into a string_view. System index 25 has no identifier here.
constexpr std::array<ColorIdent, 46> ColorIdents = {{
    {"clBlack", 0x000000},
    {"clMaroon", 0x000080},
    {"clGreen", 0x008000},
    {"clOlive", 0x008080},
    {"clNavy", 0x800000},
    {"clPurple", 0x800080},
    {"clTeal", 0x808000},
    {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0},
    {"clRed", 0x0000FF},
    {"clLime", 0x00FF00},
    {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},
    {"clFuchsia", 0xFF00FF},
    {"clAqua", 0xFFFF00},
    {"clWhite", 0xFFFFFF},
    {"clMoneyGreen", 0xC0DCC0},
    {"clScrollBar", Sys | 0},
    {"clBackground", Sys | 1},
    {"clActiveCaption", Sys | 2},
    {"clInactiveCaption", Sys | 3},
    {"clMenu", Sys | 4},
    {"clWindow", Sys | 5},
    {"clWindowFrame", Sys | 6},
    {"clMenuText", Sys | 7},
    {"clWindowText", Sys | 8},
    {"clCaptionText", Sys | 9},
    {"clActiveBorder", Sys | 10},
    {"clInactiveBorder", Sys | 11},
    {"clAppWorkSpace", Sys | 12},
    {"clHighlight", Sys | 13},
    {"clHighlightText", Sys | 14},
    {"clBtnFace", Sys | 15},
    {"clBtnShadow", Sys | 16},
    {"clGrayText", Sys | 17},
    {"clBtnText", Sys | 18},
    {"clInactiveCaptionText", Sys | 19},
    {"clBtnHighlight", Sys | 20},
    {"cl3DDkShadow", Sys | 21},
    {"cl3DLight", Sys | 22},
    {"clInfoText", Sys | 23},
    {"clInfoBk", Sys | 24},
    {"clHotLight", Sys | 26},
    {"clGradientActiveCaption", Sys | 27},
    {"clGradientInactiveCaption", Sys | 28},
    {"clMenuHighlight", Sys | 29},
}};

// The cast to unsigned char is needed because std::tolower is undefined for negative char values,
// which non-ASCII text can produce.
bool SameLatinNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Takes an optional sign, then an optional prefix, then digits up to the very end: "$FF" gives
// 255, "-$10" gives -16, "12a" and a lone "$" give nothing.
std::optional<TColor> ParseNumber(std::string_view text) {
  int base = 10;
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (!text.empty() && text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative) value = -value;
  // The range covers both signed and unsigned 32-bit spellings, so "$80000005" is accepted as the
  // system colour clWindow.
  if (value < INT32_MIN || value > static_cast<int64_t>(UINT32_MAX)) return std::nullopt;
  return static_cast<TColor>(static_cast<uint32_t>(value));
}

}  // namespace

uint32_t ColorToQColor(TColor color) { return mav::ColorToQRgb(color); }

TColor QColorToColor(uint32_t word) { return mav::QRgbToColor(word); }

std::optional<TColor> IdentToColor(std::string_view text) {
  for (const auto& ident : ColorIdents)
    if (SameLatinNoCase(text, ident.Name)) return static_cast<TColor>(ident.Value);
  return std::nullopt;
}

std::optional<TColor> StringToColor(std::string_view text) {
  if (auto ident = IdentToColor(text)) return ident;
  return ParseNumber(text);
}

std::optional<uint32_t> DictColorToQColor(std::string_view text) {
  // Black is answered up front because its value, 0, is treated below as no colour; "$0" therefore
  // gives nothing although "0" gives black.
  if (SameLatinNoCase(text, "clblack") || text == "0") return ColorToQColor(0);
  if (text.empty()) return std::nullopt;
  TColor color = 0;
  if (auto ident = IdentToColor(text)) {
    color = *ident;
  } else if (auto number = ParseNumber(text)) {
    // Numbers are written red, green, blue.
    const auto word = static_cast<uint32_t>(*number);
    // Green and the top byte stay, the outer two bytes trade places: "$FF0000" becomes 0x0000FF,
    // the value of clRed.
    color = static_cast<TColor>((word & 0xFF00FF00u) | ((word & 0xFFu) << 16) | ((word >> 16) & 0xFFu));
  }
  if (color == 0) return std::nullopt;
  return ColorToQColor(color);
}

TmavLineColorGenerator::TmavLineColorGenerator() : Engine(std::random_device{}()) {}

// The bytes are drawn in separate initialisers, which fixes their order, so a given seed repeats
// its sequence. Draws of 1, 2 and 3 give 0x030201.
uint32_t TmavLineColorGenerator::Next() {
  std::uniform_int_distribution<uint32_t> byte(0, 255);
  const uint32_t first = byte(Engine), second = byte(Engine), third = byte(Engine);
  return first | (second << 8) | (third << 16);
}

}  // namespace mavArc
