/*
 * Cuts or breaks text at blanks, measuring each candidate with the caller's font metrics, and
 * falls back on Qt's own eliding where no blank gives a fit.
 */
#include "widgets/text_fit.h"

namespace mav {

QString ElideAtWordEnd(const QFontMetrics& Metrics, const QString& Text, int Width) {
  if (Metrics.horizontalAdvance(Text) <= Width) return Text;
  const QString ellipsis(QChar(0x2026));
  // The search stops at index 0: a further start at -1 would mean the last character to Qt and
  // begin all over again.
  for (qsizetype end = Text.lastIndexOf(u' '); end > 0; end = Text.lastIndexOf(u' ', end - 1)) {
    // Punctuation before the blank goes too: "Группа \"Котлы\", …" reads as cut off.
    QString head = Text.left(end);
    while (!head.isEmpty() && (head.back().isSpace() || head.back() == u',' || head.back() == u'-' ||
                               head.back() == u':' || head.back() == u';'))
      head.chop(1);
    if (!head.isEmpty() && Metrics.horizontalAdvance(head + ellipsis) <= Width) return head + ellipsis;
  }
  return Metrics.elidedText(Text, Qt::ElideRight, Width);
}

QStringList WrapAtWords(const QFontMetrics& Metrics, const QString& Text, int Width) {
  QStringList lines;
  QString line;
  for (const QString& word : Text.split(u' ', Qt::SkipEmptyParts)) {
    const QString longer = line.isEmpty() ? word : line + u' ' + word;
    if (line.isEmpty() || Metrics.horizontalAdvance(longer) <= Width) {
      line = longer;
    } else {
      lines << line;
      line = word;
    }
    // Only a lone word can be too wide here, since a longer line was measured before it was taken;
    // after the clear the next word starts a new line.
    if (Metrics.horizontalAdvance(line) > Width) {
      lines << Metrics.elidedText(line, Qt::ElideRight, Width);
      line.clear();
    }
  }
  if (!line.isEmpty()) lines << line;
  return lines;
}

}  // namespace mav
