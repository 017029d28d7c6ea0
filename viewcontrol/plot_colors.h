#pragma once
// Colours of the view control: class-library colours (TColor, red in the low byte, system colours
// as 0x80000000 plus an index) and the plot's and table's colour words (0xAARRGGBB).
#include <cstdint>
#include <optional>
#include <random>
#include <string_view>

#include "widgets/table_colors.h"

namespace mavArc {

using mav::TColor;

//! The colour word of a class-library colour: system colours resolved, alpha 0xFF.
uint32_t ColorToQColor(TColor color);
//! The class-library colour of a colour word: red and blue swapped, alpha dropped.
TColor QColorToColor(uint32_t word);

//! A colour identifier ("clRed", any letter case; the sixteen basic colours, clMoneyGreen and the
//! system colours); nothing for any other text.
std::optional<TColor> IdentToColor(std::string_view text);
//! An identifier, or a decimal or hexadecimal ("$" or "0x") number; nothing when it does not convert.
std::optional<TColor> StringToColor(std::string_view text);
//! The cell colour of an external dictionary's colour text: "clblack" (any case) and "0" are black,
//! identifiers keep their value, numbers are read as red, green, blue; nothing for an empty text,
//! a text that does not convert or one that converts to 0.
std::optional<uint32_t> DictColorToQColor(std::string_view text);

//! Random line colours: three random bytes (low byte first), top byte 0. Seeded once.
class TmavLineColorGenerator {
public:
  //! Seeded from the random device.
  TmavLineColorGenerator();
  //! Seeded with a fixed value (tests).
  explicit TmavLineColorGenerator(uint32_t seed) : Engine(seed) {}
  //! The next colour word.
  uint32_t Next();

private:
  std::mt19937 Engine;
};

}  // namespace mavArc
