#pragma once
// Texts fitted into a width without cutting a word: cut after a whole word with "…", or broken
// into lines at blanks.
#include <QFontMetrics>
#include <QString>
#include <QStringList>

namespace mav {

//! The text when it fits; else its longest run of whole words that fits with "…" after it. A first
//! word too wide for the width is cut where it must be.
QString ElideAtWordEnd(const QFontMetrics& Metrics, const QString& Text, int Width);

//! The text broken at blanks into lines no wider than the width; a word wider than the width is
//! a line of its own, cut with "…".
QStringList WrapAtWords(const QFontMetrics& Metrics, const QString& Text, int Width);

}  // namespace mav
