/*
 * Reads report templates from XML and writes them back. LoadTemplateFile checks the file and
 * passes its bytes to LoadTemplateText, which walks the elements with a stream reader and fills a
 * local template, handing it over only when the whole document has parsed. Missing attributes fall
 * back to defaults, and unknown elements are skipped and logged, so neither fails a load.
 * SaveTemplateText writes the same element and attribute names, mostly leaving out optional ones
 * at their default, so a name changed on one side must change on the other.
 */
#include "report_template.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <set>

#include "platform/log.h"
#include "platform/notifier.h"

using namespace Qt::Literals::StringLiterals;

namespace mav::report {
namespace {

// Used in both directions, for saving and loading. A band kind without an entry here would be
// saved with an empty type, and the loader would then skip the band.
constexpr std::pair<BandKind, const char16_t*> kBandNames[] = {
    {BandKind::ReportTitle, u"ReportTitle"}, {BandKind::PageHeader, u"PageHeader"},
    {BandKind::MasterData, u"MasterData"},   {BandKind::DataFooter, u"DataFooter"},
    {BandKind::PageFooter, u"PageFooter"},   {BandKind::ReportSummary, u"ReportSummary"},
};

void LogLine(const QString& text) {
  log::Process().Write(log::Level::Warning, ApplicationTitle() + ": " + text.toStdString());
}

// Where and how a template's XML breaks.
QString XmlFault(const QXmlStreamReader& xml) {
  // A document that simply stops is told apart from broken markup, and reported by line alone.
  if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError)
    return QStringLiteral("файл обрывается в строке %1").arg(xml.lineNumber());
  return QStringLiteral("нарушена разметка XML в строке %1, позиции %2").arg(xml.lineNumber()).arg(xml.columnNumber());
}

// Gives the fallback both for a missing attribute and for text that is no number. The decimal sign
// must be a point: "12.5" is read, "12,5" gives the fallback.
double Number(const QXmlStreamAttributes& a, QLatin1String name, double fallback) {
  if (!a.hasAttribute(name)) return fallback;
  bool ok = false;
  const double v = a.value(name).toDouble(&ok);
  return ok ? v : fallback;
}

// The fallback serves only a missing attribute. One that is present but holds something else, such
// as "True" or an empty text, reads as false even when the fallback is true.
bool Flag(const QXmlStreamAttributes& a, QLatin1String name, bool fallback) {
  if (!a.hasAttribute(name)) return fallback;
  const auto v = a.value(name);
  return v == u"true" || v == u"1" || v == u"yes";
}

QColor Colour(const QXmlStreamAttributes& a, QLatin1String name, QColor fallback) {
  if (!a.hasAttribute(name)) return fallback;
  const QColor c = QColor::fromString(a.value(name));
  return c.isValid() ? c : fallback;
}

// Missing or unknown words leave the object aligned left and top, which is why the writer leaves
// those two out.
Qt::Alignment ReadAlignment(const QXmlStreamAttributes& a) {
  Qt::Alignment h = Qt::AlignLeft, v = Qt::AlignTop;
  const auto align = a.value("align"_L1);
  if (align == u"center") h = Qt::AlignHCenter;
  else if (align == u"right") h = Qt::AlignRight;
  else if (align == u"justify") h = Qt::AlignJustify;
  const auto valign = a.value("valign"_L1);
  if (valign == u"center") v = Qt::AlignVCenter;
  else if (valign == u"bottom") v = Qt::AlignBottom;
  return h | v;
}

// Reads one text or checkbox element. The reader must stand on its start tag and is left on its
// end tag, which the caller's loop needs to find the next sibling.
ReportObject ReadObject(QXmlStreamReader& xml, ReportObject::Kind kind) {
  // Taken as a copy before the element's text is read, since reading moves the reader off the
  // start tag.
  const auto a = xml.attributes();
  ReportObject o;
  o.kind = kind;
  o.name = a.value("name"_L1).toString();
  o.left = Number(a, "left"_L1, 0);
  o.top = Number(a, "top"_L1, 0);
  o.width = Number(a, "width"_L1, o.width);
  o.height = Number(a, "height"_L1, o.height);
  // An attribute that is present but empty replaces the default family with an empty name.
  o.font.family = a.hasAttribute("font"_L1) ? a.value("font"_L1).toString() : o.font.family;
  o.font.size = Number(a, "size"_L1, o.font.size);
  o.font.bold = Flag(a, "bold"_L1, false);
  o.font.italic = Flag(a, "italic"_L1, false);
  o.font.underline = Flag(a, "underline"_L1, false);
  o.alignment = ReadAlignment(a);
  o.wordWrap = Flag(a, "wordwrap"_L1, true);
  // Sides come as a comma list, and spaces are allowed: "left, bottom" sets two sides, "all" sets
  // the four. Unknown words are ignored.
  for (const auto& side : a.value("frame"_L1).toString().split(u',', Qt::SkipEmptyParts)) {
    const QString s = side.trimmed();
    if (s == u"left" || s == u"all") o.frame.left = true;
    if (s == u"top" || s == u"all") o.frame.top = true;
    if (s == u"right" || s == u"all") o.frame.right = true;
    if (s == u"bottom" || s == u"all") o.frame.bottom = true;
  }
  o.frame.width = Number(a, "frameWidth"_L1, o.frame.width);
  o.frame.color = Colour(a, "frameColor"_L1, o.frame.color);
  o.color = Colour(a, "color"_L1, o.color);
  // The fallback is an invalid colour, which means no fill: the drawing code fills only when the
  // colour is valid.
  o.fill = Colour(a, "fill"_L1, QColor());
  const auto format = a.value("format"_L1);
  if (format == u"datetime") o.format.kind = DisplayFormat::Kind::DateTime;
  else if (format == u"number") o.format.kind = DisplayFormat::Kind::Number;
  o.format.pattern = a.value("pattern"_L1).toString();
  // Read as a double and cut to a whole number, so "1.9" gives 1; a missing attribute gives 2.
  o.format.decimals = static_cast<int>(Number(a, "decimals"_L1, 2));
  // Text inside child elements is dropped rather than treated as an error.
  o.text = xml.readElementText(QXmlStreamReader::SkipChildElements);
  return o;
}

}  // namespace

// Gives a null string for a kind that is not in the table.
QString BandKindName(BandKind kind) {
  for (const auto& [k, name] : kBandNames)
    if (k == kind) return QString::fromUtf16(name);
  return {};
}

// Names must match exactly, case included. On false, kind is left untouched, so the caller must
// not read it.
bool BandKindFromName(const QString& name, BandKind& kind) {
  for (const auto& [k, n] : kBandNames)
    if (name == QStringView(n)) {
      kind = k;
      return true;
    }
  return false;
}

// One page with the default size and margins and no bands, so there is a page to work on from the
// start.
ReportTemplate NewReportTemplate() {
  ReportTemplate t;
  ReportPageTemplate page;
  page.name = QStringLiteral("Page1");
  t.pages.push_back(page);
  return t;
}

// Leaves result unchanged on every failure, and writes the reason to error if the caller passed
// one. sourceName serves only the log line about skipped elements.
bool LoadTemplateText(const QByteArray& text, ReportTemplate& result, QString* error, const QString& sourceName) {
  QXmlStreamReader xml(text);
  ReportTemplate t;
  // Leaves only the pages the document names.
  t.pages.clear();
  // A set, so an element repeated many times is named once in the log, in sorted order.
  std::set<QString> unknown;
  auto skipUnknown = [&] {
    unknown.insert(xml.name().toString());
    // Moves past the element with all its children. Without this the next readNextStartElement
    // would go down into it and take its children for siblings.
    xml.skipCurrentElement();
  };
  if (text.isEmpty()) {
    if (error) *error = QStringLiteral("файл пуст");
    return false;
  }
  // Documents that declare a DTD are refused: no entity of theirs is ever expanded.
  while (!xml.atEnd() && xml.readNext() != QXmlStreamReader::StartElement) {
    if (xml.tokenType() == QXmlStreamReader::DTD) {
      if (error) *error = QStringLiteral("в шаблоне объявлен DTD");
      return false;
    }
  }
  // Checked before the root's name, so that broken markup is reported as such and not as a
  // document of another type.
  if (xml.hasError()) {
    if (error) *error = XmlFault(xml);
    return false;
  }
  if (xml.tokenType() != QXmlStreamReader::StartElement || xml.name() != u"report") {
    if (error)
      *error = xml.tokenType() == QXmlStreamReader::StartElement
                   ? QStringLiteral("это не шаблон отчёта (корневой элемент \"%1\")").arg(xml.name())
                   : QStringLiteral("это не шаблон отчёта");
    return false;
  }
  {
    const auto a = xml.attributes();
    const QString sep = a.value("decimalSeparator"_L1).toString();
    // Only a single character is accepted; an empty or longer value leaves the default separator.
    if (sep.size() == 1) t.text.decimalSeparator = sep[0];
    t.text.convertNulls = Flag(a, "convertNulls"_L1, false);
  }
  // Each nested loop like this one ends at its parent's end tag. It also ends on a markup error,
  // so the loops just run out and the error is picked up once, after them.
  while (xml.readNextStartElement()) {
    if (xml.name() == u"variables") {
      while (xml.readNextStartElement()) {
        if (xml.name() != u"variable") {
          skipUnknown();
          continue;
        }
        ReportVariable v;
        v.name = xml.attributes().value("name"_L1).toString();
        v.value = xml.readElementText(QXmlStreamReader::SkipChildElements);
        // The check comes after the text has been read, so a variable without a name is dropped
        // with the reader already past it.
        if (!v.name.isEmpty()) t.variables.push_back(v);
      }
    } else if (xml.name() == u"page") {
      const auto a = xml.attributes();
      ReportPageTemplate page;
      page.name = a.value("name"_L1).toString();
      page.width = Number(a, "width"_L1, page.width);
      page.height = Number(a, "height"_L1, page.height);
      page.leftMargin = Number(a, "left"_L1, page.leftMargin);
      page.topMargin = Number(a, "top"_L1, page.topMargin);
      page.rightMargin = Number(a, "right"_L1, page.rightMargin);
      page.bottomMargin = Number(a, "bottom"_L1, page.bottomMargin);
      while (xml.readNextStartElement()) {
        BandKind kind;
        // The order of the test matters: kind is set only when the type is known, and the branch
        // for the failing case leaves before it is used.
        if (xml.name() != u"band" || !BandKindFromName(xml.attributes().value("type"_L1).toString(), kind)) {
          // The type is logged along with the element, so the log tells an unknown kind of band
          // from an unknown element.
          if (xml.name() == u"band") unknown.insert(u"band "_s + xml.attributes().value("type"_L1).toString());
          else unknown.insert(xml.name().toString());
          xml.skipCurrentElement();
          continue;
        }
        // A copy, because the loop below moves the reader on to the band's objects.
        const auto ba = xml.attributes();
        ReportBand band;
        band.kind = kind;
        band.name = ba.value("name"_L1).toString();
        // A negative height becomes 0. Bands are stacked by adding heights, so a negative one
        // would move the following bands upwards.
        band.height = std::max(0.0, Number(ba, "height"_L1, band.height));
        band.dataset = ba.value("dataset"_L1).toString();
        while (xml.readNextStartElement()) {
          if (xml.name() == u"text") band.objects.push_back(ReadObject(xml, ReportObject::Kind::Text));
          else if (xml.name() == u"checkbox") band.objects.push_back(ReadObject(xml, ReportObject::Kind::CheckBox));
          else skipUnknown();
        }
        page.bands.push_back(std::move(band));
      }
      t.pages.push_back(std::move(page));
    } else {
      skipUnknown();
    }
  }
  // Reached after all loops have ended, this turns a document broken halfway into a failure,
  // although part of it is already in the local template.
  if (xml.hasError()) {
    if (error) *error = XmlFault(xml);
    return false;
  }
  if (!unknown.empty()) {
    QStringList names(unknown.begin(), unknown.end());
    LogLine(QStringLiteral("Шаблон отчёта %1: пропущены неизвестные элементы: %2")
                .arg(sourceName.isEmpty() ? QStringLiteral("(текст)") : sourceName, names.join(u", ")));
  }
  result = std::move(t);
  return true;
}

// Finds the most telling reason first: no such file, then a folder, then a file that does not
// open, with missing read permission named separately. The file is opened only when the earlier
// checks found nothing.
bool LoadTemplateFile(const QString& fileName, ReportTemplate& result, QString* error) {
  const QFileInfo info(fileName);
  QString fault;
  if (fileName.isEmpty() || !info.exists())
    fault = QStringLiteral("файл не найден");
  else if (info.isDir())
    fault = QStringLiteral("это папка, а не файл");
  QFile file(fileName);
  if (fault.isEmpty() && !file.open(QIODevice::ReadOnly))
    fault = info.isReadable() ? QStringLiteral("файл не открывается") : QStringLiteral("нет права читать файл");
  if (!fault.isEmpty()) {
    if (error) *error = fault;
    return false;
  }
  return LoadTemplateText(file.readAll(), result, error, fileName);
}

// Builds the whole document in memory, so a file is touched only once the text is complete. Flags
// are written only when they differ from what the loader assumes: bold only when true, wordwrap
// only when false.
QByteArray SaveTemplateText(const ReportTemplate& t) {
  QByteArray out;
  QXmlStreamWriter xml(&out);
  xml.setAutoFormatting(true);
  xml.setAutoFormattingIndent(2);
  xml.writeStartDocument();
  xml.writeStartElement(u"report"_s);
  xml.writeAttribute(u"version"_s, u"1"_s);
  xml.writeAttribute(u"decimalSeparator"_s, QString(t.text.decimalSeparator));
  if (t.text.convertNulls) xml.writeAttribute(u"convertNulls"_s, u"true"_s);
  if (!t.variables.empty()) {
    xml.writeStartElement(u"variables"_s);
    for (const auto& v : t.variables) {
      xml.writeStartElement(u"variable"_s);
      xml.writeAttribute(u"name"_s, v.name);
      xml.writeCharacters(v.value);
      xml.writeEndElement();
    }
    xml.writeEndElement();
  }
  // Ten significant digits hide binary rounding: 0.1 + 0.2 is written as 0.3. The decimal sign is
  // a point whatever the system's locale, which is what Number reads.
  auto num = [](double v) { return QString::number(v, 'g', 10); };
  for (const auto& page : t.pages) {
    xml.writeStartElement(u"page"_s);
    xml.writeAttribute(u"name"_s, page.name);
    xml.writeAttribute(u"width"_s, num(page.width));
    xml.writeAttribute(u"height"_s, num(page.height));
    xml.writeAttribute(u"left"_s, num(page.leftMargin));
    xml.writeAttribute(u"top"_s, num(page.topMargin));
    xml.writeAttribute(u"right"_s, num(page.rightMargin));
    xml.writeAttribute(u"bottom"_s, num(page.bottomMargin));
    for (const auto& band : page.bands) {
      xml.writeStartElement(u"band"_s);
      xml.writeAttribute(u"type"_s, BandKindName(band.kind));
      if (!band.name.isEmpty()) xml.writeAttribute(u"name"_s, band.name);
      xml.writeAttribute(u"height"_s, num(band.height));
      if (!band.dataset.isEmpty()) xml.writeAttribute(u"dataset"_s, band.dataset);
      for (const auto& o : band.objects) {
        xml.writeStartElement(o.kind == ReportObject::Kind::CheckBox ? u"checkbox"_s : u"text"_s);
        if (!o.name.isEmpty()) xml.writeAttribute(u"name"_s, o.name);
        xml.writeAttribute(u"left"_s, num(o.left));
        xml.writeAttribute(u"top"_s, num(o.top));
        xml.writeAttribute(u"width"_s, num(o.width));
        xml.writeAttribute(u"height"_s, num(o.height));
        xml.writeAttribute(u"font"_s, o.font.family);
        xml.writeAttribute(u"size"_s, num(o.font.size));
        if (o.font.bold) xml.writeAttribute(u"bold"_s, u"true"_s);
        if (o.font.italic) xml.writeAttribute(u"italic"_s, u"true"_s);
        if (o.font.underline) xml.writeAttribute(u"underline"_s, u"true"_s);
        // Left is the loader's default and is not written. The same goes for top below.
        if (o.alignment & Qt::AlignHCenter) xml.writeAttribute(u"align"_s, u"center"_s);
        else if (o.alignment & Qt::AlignRight) xml.writeAttribute(u"align"_s, u"right"_s);
        else if (o.alignment & Qt::AlignJustify) xml.writeAttribute(u"align"_s, u"justify"_s);
        if (o.alignment & Qt::AlignVCenter) xml.writeAttribute(u"valign"_s, u"center"_s);
        else if (o.alignment & Qt::AlignBottom) xml.writeAttribute(u"valign"_s, u"bottom"_s);
        if (!o.wordWrap) xml.writeAttribute(u"wordwrap"_s, u"false"_s);
        // Width and colour go out only together with at least one side, as a frame without sides
        // draws nothing.
        if (o.frame.Any()) {
          QStringList sides;
          if (o.frame.left) sides << QStringLiteral("left");
          if (o.frame.top) sides << QStringLiteral("top");
          if (o.frame.right) sides << QStringLiteral("right");
          if (o.frame.bottom) sides << QStringLiteral("bottom");
          xml.writeAttribute(u"frame"_s, sides.join(u','));
          xml.writeAttribute(u"frameWidth"_s, num(o.frame.width));
          if (o.frame.color != Qt::black) xml.writeAttribute(u"frameColor"_s, o.frame.color.name());
        }
        if (o.color != Qt::black) xml.writeAttribute(u"color"_s, o.color.name());
        if (o.fill.isValid()) xml.writeAttribute(u"fill"_s, o.fill.name());
        // Each format writes only its own setting: a pattern for dates, decimals for numbers. The
        // plain format writes none, and the loader then keeps its default kind.
        if (o.format.kind == DisplayFormat::Kind::DateTime) {
          xml.writeAttribute(u"format"_s, u"datetime"_s);
          if (!o.format.pattern.isEmpty()) xml.writeAttribute(u"pattern"_s, o.format.pattern);
        } else if (o.format.kind == DisplayFormat::Kind::Number) {
          xml.writeAttribute(u"format"_s, u"number"_s);
          xml.writeAttribute(u"decimals"_s, QString::number(o.format.decimals));
        }
        // The writer escapes markup characters, so a text with < or & comes back unchanged.
        xml.writeCharacters(o.text);
        xml.writeEndElement();
      }
      xml.writeEndElement();
    }
    xml.writeEndElement();
  }
  xml.writeEndElement();
  xml.writeEndDocument();
  return out;
}

// QSaveFile writes to a temporary file and replaces the target only in commit, so a failed save
// leaves the old file as it was. A failed write also makes commit return false, which is why the
// result of write is not tested.
bool SaveTemplateFile(const QString& fileName, const ReportTemplate& tmpl) {
  QSaveFile file(fileName);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(SaveTemplateText(tmpl));
  return file.commit();
}

}  // namespace mav::report
