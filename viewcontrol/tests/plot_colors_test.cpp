/*
 * Checks colour conversion between class-library values, which hold red in the lowest byte, and
 * plot words, which hold red above green and blue. Dictionary texts go straight to plot words,
 * while identifier and number parsing stays in class-library order. Generated line colours are
 * checked for their top byte, spread and repeatability.
 */
#include "viewcontrol/plot_colors.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "viewcontrol/qwt_plot.h"

using namespace mavArc;

TEST(ViewPlotColors, ClassLibraryColoursAndColourWords) {
  EXPECT_EQ(TmavQwtPlot::ColorToQColor(0x0000FF), 0xFFFF0000u);
  EXPECT_EQ(TmavQwtPlot::QColorToColor(0xFFFF0000u), 0x0000FF);
  EXPECT_EQ(TmavQwtPlot::ColorToQColor(0x123456), 0xFF563412u);
  // The top byte is dropped on the way back, so 0x00 gives the same result as 0xFF would.
  EXPECT_EQ(TmavQwtPlot::QColorToColor(0x00563412u), 0x123456);
  // A system colour is resolved, never taken as an RGB value.
  EXPECT_EQ(ColorToQColor(mav::SystemColor(15)) >> 24, 0xFFu);
  // Read as plain RGB, 15 would be a faint red, 0xFF0F0000.
  EXPECT_NE(ColorToQColor(mav::SystemColor(15)), ColorToQColor(0x0F));
}

TEST(ViewPlotColors, DictionaryColourTexts) {
  const struct {
    const char* text;
    // Empty means the text was rejected, which keeps it distinct from black.
    std::optional<uint32_t> word;
  } cases[] = {
      {"clBlack", 0xFF000000u},
      {"CLBLACK", 0xFF000000u},
      {"0", 0xFF000000u},
      {"clRed", 0xFFFF0000u},
      {"clred", 0xFFFF0000u},
      {"clMoneyGreen", 0xFFC0DCC0u},
      {"clNavy", 0xFF000080u},
      // Numbers are red, green, blue.
      {"$FF0000", 0xFFFF0000u},
      {"0x0000FF", 0xFF0000FFu},
      {"255", 0xFF0000FFu},
      {"", std::nullopt},
      {"green", std::nullopt},
      {"12abc", std::nullopt},
      {"$", std::nullopt},
      {"00", std::nullopt},  // converts to 0 without being one of the black texts
  };
  for (const auto& c : cases) EXPECT_EQ(DictColorToQColor(c.text), c.word) << c.text;
  // Red plus green fills the two low bytes here, not the plot word's 0xFFFFFF00.
  EXPECT_EQ(StringToColor("clYellow"), 0xFFFF);
  EXPECT_EQ(StringToColor("-1"), -1);
  EXPECT_EQ(IdentToColor("clBtnFace"), mav::SystemColor(15));
  EXPECT_FALSE(IdentToColor("Red").has_value());
}

TEST(ViewPlotColors, RandomLineColoursHaveTopByteZeroAndDiffer) {
  TmavLineColorGenerator generator;
  std::set<uint32_t> seen;
  for (int i = 0; i < 50; ++i) {
    const uint32_t word = generator.Next();
    EXPECT_EQ(word >> 24, 0u);
    // The set drops duplicates, so its size tolerates at most four repeats in 50.
    seen.insert(word);
  }
  // Colours made at the same moment are not all alike.
  EXPECT_GT(seen.size(), 45u);
  // Equal seeds must give equal sequences.
  TmavLineColorGenerator a(7), b(7);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.Next(), b.Next());
}
