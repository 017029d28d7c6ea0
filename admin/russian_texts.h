#pragma once
// The texts our grids, filters and editors show, kept in a registry that a program overrides with
// Russian ones once at its start; Qt's own dialog buttons get Qt's Russian translation then.
#include <QString>
#include <vector>

namespace mavArc {

//! One row of the table: a key of ours, the English text and the Russian one.
struct TmavGridTextRow {
  const char* Key;
  const char* English;
  const char* Russian;
};

//! The 127 rows, in their fixed order.
const std::vector<TmavGridTextRow>& mavArcGridTextRows();

//! The texts in force: the English one until overridden. The first override of a key remembers
//! its original text; a later one only replaces the text. Main thread only.
class TmavGridTexts {
public:
  //! The text of a key (the English one of the table before any override); empty for an unknown key.
  static QString Text(const char* Key);
  //! The original text of an overridden key, or the text in force.
  static QString Original(const char* Key);
  static void Override(const char* Key, const QString& Text);
  //! Drops every override (tests).
  static void Reset();
};

//! Counts a start of the Russian texts; only the first applies the table and installs Qt's Russian
//! translation (when it is installed). Returns whether this start applied them.
bool mavArcRussianGridTextsStart();
//! Counts a start down; the texts stay as they are.
void mavArcRussianGridTextsEnd();

// Keys that our widgets read.
inline constexpr char mavArcTextNoDataToDisplay[] = "GridNoDataToDisplay";
inline constexpr char mavArcTextFilterIsEmpty[] = "GridFilterIsEmpty";

}  // namespace mavArc
