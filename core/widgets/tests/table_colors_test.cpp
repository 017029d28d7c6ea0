/*
 * Checks colour conversion in both directions, first on plain values and then through the
 * application palette. A table view then has its colours set and read back through its own
 * accessors and through the palette of its tree view. The palette reads need a running
 * QApplication.
 */
#include "widgets/table_colors.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>
#include <QTreeView>

#include "widgets/table_view.h"

using mav::ColorToQRgb;
using mav::QRgbToColor;
using mav::SystemColor;
using mav::TColor;

TEST(TableColors, PlainColoursSwapRedAndBlue) {
  struct Case {
    TColor color;
    QRgb rgb;
  };
  // The low byte of a TColor is red and the high one blue, so 0x00123456 has red 0x56, green 0x34
  // and blue 0x12, giving 0xFF563412.
  const Case cases[] = {
      {0x000000FF, 0xFFFF0000},  // red
      {0x0000FF00, 0xFF00FF00},  // green
      {0x00FF0000, 0xFF0000FF},  // blue
      {0x00123456, 0xFF563412},
      {0x00000000, 0xFF000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ColorToQRgb(c.color), c.rgb) << std::hex << c.color;
    EXPECT_EQ(QRgbToColor(c.rgb), c.color) << std::hex << c.rgb;
  }
  // Alpha is dropped on the way back.
  EXPECT_EQ(QRgbToColor(0x80112233), 0x00332211);
}

TEST(TableColors, SystemColoursResolveThroughThePalette) {
  const QPalette palette = QApplication::palette();
  EXPECT_EQ(ColorToQRgb(SystemColor(5)), palette.color(QPalette::Active, QPalette::Base).rgb() | 0xFF000000u);
  EXPECT_EQ(ColorToQRgb(SystemColor(15)), palette.color(QPalette::Active, QPalette::Button).rgb() | 0xFF000000u);
  EXPECT_EQ(ColorToQRgb(SystemColor(13)), palette.color(QPalette::Active, QPalette::Highlight).rgb() | 0xFF000000u);
  // Indexes Qt has no role for keep a fixed value; unknown ones are black.
  EXPECT_EQ(ColorToQRgb(SystemColor(1)), 0xFF000000u);
  EXPECT_EQ(ColorToQRgb(SystemColor(200)), 0xFF000000u);
}

TEST(TableColors, PaletteOfTheViewReadsCurrentAndWritesEveryGroup) {
  mav::TmavTableView view;
  view.setBaseRowColor(0x00123456);
  const QPalette palette = view.treeView()->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    EXPECT_EQ(palette.color(group, QPalette::Base), QColor(0x56, 0x34, 0x12)) << group;
  EXPECT_EQ(view.baseRowColor(), 0x00123456);
  // The numbers are Qt's own enum values: group 4 is Current and role 9 is Base.
  EXPECT_EQ(view.getPalleteColor(4, 9), 0x00123456);

  // A system colour is resolved when set, so reading it back gives the plain colour.
  view.setPalleteColor(16, SystemColor(15));
  const QRgb button = QApplication::palette().color(QPalette::Active, QPalette::Button).rgb();
  EXPECT_EQ(view.alternateRowColor(), QRgbToColor(button));
  EXPECT_EQ(view.getPalleteColor(16), QRgbToColor(button));

  // Out-of-range groups and roles change nothing and read 0.
  view.setPalleteColor(3, 9, 0x000000FF);
  // Group 5 (All) is valid here, so only role 99 can cause the refusal.
  view.setPalleteColor(5, 99, 0x000000FF);
  EXPECT_EQ(view.baseRowColor(), 0x00123456);
  EXPECT_EQ(view.getPalleteColor(4, 99), 0);
  EXPECT_EQ(view.getPalleteColor(3, 9), 0);
}
