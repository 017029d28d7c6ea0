#pragma once
// Two screens side by side for a window program under test: Qt's offscreen platform takes its
// screens from a configuration file named in the platform's name.
#include <gtest/gtest.h>

#include <QRect>
#include <QString>

#include <fstream>
#include <string>

namespace mav::test {

//! The screens: two of 1024x768, the second to the right of the first.
inline const QRect kLeftScreen(0, 0, 1024, 768);
inline const QRect kRightScreen(1024, 0, 1024, 768);

//! Writes the screens' configuration into Dir and gives the platform name (QT_QPA_PLATFORM) of a
//! process that has them.
inline QString TwoScreensPlatform(const std::string& Dir) {
  const std::string file = Dir + "/two-screens.json";
  // Windows without frames: a window's place is its frame's, as the programs save it.
  std::ofstream(file) << R"({"windowFrameMargins": false, "screens": [
  {"name": "left", "x": 0, "y": 0, "width": 1024, "height": 768, "logicalDpi": 96},
  {"name": "right", "x": 1024, "y": 0, "width": 1024, "height": 768, "logicalDpi": 96}]})";
  return QStringLiteral("offscreen:configfile=") + QString::fromStdString(file);
}

//! A window place as saved, and the screen it must come back onto (empty: kept as saved).
struct SavedPlace {
  const char* name;
  QRect stored;
  QRect onto;
};

//! Whether a window came back (or was saved again) where Saved asks: at its stored place, or at
//! its stored size on the screen it is to come onto.
inline ::testing::AssertionResult PlacedAsAsked(const SavedPlace& Saved, const QRect& Got) {
  const bool placed =
      Saved.onto.isEmpty() ? Got == Saved.stored : Saved.onto.contains(Got) && Got.size() == Saved.stored.size();
  if (placed) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << Saved.name << ": at " << Got.x() << "," << Got.y() << " " << Got.width()
                                       << "x" << Got.height();
}

}  // namespace mav::test
