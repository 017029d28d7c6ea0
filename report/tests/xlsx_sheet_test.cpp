// The sheets of the spreadsheet export read back from the package: texts, cells, styles, merged
// ranges, and a package that unpacks whole.
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <map>
#include <set>

#include <gtest/gtest.h>
#include <zip.h>

#include "exports.h"
#include "test_support.h"

namespace mav::report {
namespace {

// The reader resolves the "xml:" prefix to this namespace, so xml:space is looked up by the
// namespace and the local name.
const QString kXmlNamespace = QStringLiteral("http://www.w3.org/XML/1998/namespace");

// One cell as found in the sheet XML, without resolving shared strings: a cell of type "s" would
// show its index here.
struct Cell {
  QString type;   // "", "b", "inlineStr", ...
  QString value;  // as the spreadsheet reads it: "_xHHHH_" decoded
  QString raw;    // the element text as written
  int style = 0;
  // True when the value element carries xml:space="preserve".
  bool preserve = false;
  // Tells a blank cell, which may still have a style, from a cell whose value element is present
  // but empty.
  bool hasValue = false;
};

struct Sheet {
  std::map<QString, Cell> cells;
  // Keeps repeated references, which the map would fold into one; ExpectOrdered relies on that.
  std::vector<QString> order;  // cell references as they come
  std::set<QString> merges;
  QString dimension;
  QString error;  // the reader's, empty when the XML is well formed
};

// How the spreadsheet reads an element text: "_xHHHH_" is the character HHHH.
QString Decode(const QString& text) {
  // Exactly four hex digits and a closing underscore are needed, so "_x04" stays plain text.
  static const QRegularExpression escape(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
  QString out;
  qsizetype at = 0;
  // Matches do not overlap, which makes an escaped underscore work: in "_x005F_x0041_" the first
  // seven characters become "_", the search goes on at "x0041_", which has no leading underscore,
  // and the result is the literal "_x0041_".
  for (auto it = escape.globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    out += QStringView(text).mid(at, m.capturedStart() - at);
    out += QChar(static_cast<char16_t>(m.captured(1).toUShort(nullptr, 16)));
    at = m.capturedEnd();
  }
  out += QStringView(text).mid(at);
  return out;
}

// Parses one worksheet in a single pass. A missing entry and malformed XML are both reported
// through Sheet::error, so callers check it before they trust the cells.
Sheet ReadCells(const QString& file, int number) {
  Sheet sheet;
  const auto data = test::ZipEntry(file, QStringLiteral("xl/worksheets/sheet%1.xml").arg(number).toUtf8().constData());
  if (!data) {
    sheet.error = QStringLiteral("no sheet");
    return sheet;
  }
  QXmlStreamReader xml(*data);
  QString ref;
  while (!xml.atEnd()) {
    // End tags and bare text are skipped; a value element therefore belongs to the last "c"
    // element seen, whose reference is kept in ref.
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    const auto a = xml.attributes();
    if (xml.name() == u"dimension") {
      sheet.dimension = a.value(QStringLiteral("ref")).toString();
    } else if (xml.name() == u"mergeCell") {
      sheet.merges.insert(a.value(QStringLiteral("ref")).toString());
    } else if (xml.name() == u"c") {
      ref = a.value(QStringLiteral("r")).toString();
      sheet.order.push_back(ref);
      // A repeated reference lands in the same Cell and overwrites its attributes; the duplicate
      // shows up in order alone.
      Cell& c = sheet.cells[ref];
      c.type = a.value(QStringLiteral("t")).toString();
      c.style = a.value(QStringLiteral("s")).toInt();
    } else if (xml.name() == u"v" || xml.name() == u"t") {
      Cell& c = sheet.cells[ref];
      c.preserve = a.value(kXmlNamespace, QStringLiteral("space")) == u"preserve";
      // This moves the reader on to the closing tag, and the raw text is kept so that tests can
      // see the escapes themselves, not just what they decode to.
      c.raw = xml.readElementText();
      c.value = Decode(c.raw);
      c.hasValue = true;
    }
  }
  // A parse error also ends the loop, so the cells read up to that point are returned along with
  // the message.
  if (xml.hasError()) sheet.error = xml.errorString();
  return sheet;
}

// A cell format as styles.xml resolves it.
struct Style {
  // The format code when the file declares one for the id, otherwise the id itself as digits.
  QString numFormat;
  bool bold = false;
  // The foreground colour as written, alpha first, e.g. "FFFF0000"; empty when the fill names
  // none.
  QString fill;
  QString left, right, top, bottom;  // border styles
  QString horizontal, vertical;
};

// Flattens the style tables: the result is indexed by a cell's "s" attribute. It works in one pass
// because the number formats, fonts, fills and borders come before cellXfs in styles.xml, so the
// tables are filled by the time a format refers to them.
std::vector<Style> ReadStyles(const QString& file) {
  std::vector<Style> styles;
  const auto data = test::ZipEntry(file, "xl/styles.xml");
  if (!data) return styles;
  std::map<int, QString> numFormats;
  std::vector<bool> bold;
  std::vector<QString> fills;
  std::vector<std::map<QString, QString>> borders;
  QXmlStreamReader xml(*data);
  QString section, side;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    const auto a = xml.attributes();
    const auto name = xml.name();
    // The section tells apart elements that share a name. Both cellStyleXfs and cellXfs hold "xf"
    // elements, and taking the former too would shift the indexes that the cells use.
    if (name == u"fonts" || name == u"fills" || name == u"borders" || name == u"cellXfs" || name == u"cellStyleXfs")
      section = name.toString();
    else if (name == u"numFmt")
      numFormats[a.value(QStringLiteral("numFmtId")).toInt()] = a.value(QStringLiteral("formatCode")).toString();
    else if (name == u"font")
      bold.push_back(false);
    else if (name == u"b" && section == u"fonts")
      bold.back() = true;
    else if (name == u"fill")
      fills.emplace_back();
    else if (name == u"fgColor" && section == u"fills")
      fills.back() = a.value(QStringLiteral("rgb")).toString();
    else if (name == u"border")
      borders.emplace_back();
    else if (section == u"borders" && (name == u"left" || name == u"right" || name == u"top" || name == u"bottom"))
      borders.back()[name.toString()] = a.value(QStringLiteral("style")).toString();
    else if (name == u"xf" && section == u"cellXfs") {
      Style s;
      const int format = a.value(QStringLiteral("numFmtId")).toInt();
      // Built-in formats are not declared in the file, so their id stands in for the code.
      s.numFormat = numFormats.count(format) ? numFormats[format] : QString::number(format);
      // The at() calls here throw on an index beyond its table, so a dangling font, fill or border
      // id fails the test.
      s.bold = bold.at(a.value(QStringLiteral("fontId")).toUInt());
      s.fill = fills.at(a.value(QStringLiteral("fillId")).toUInt());
      // A copy, because operator[] below inserts an empty style for a side the border does not
      // name.
      auto border = borders.at(a.value(QStringLiteral("borderId")).toUInt());
      s.left = border[QStringLiteral("left")];
      s.right = border[QStringLiteral("right")];
      s.top = border[QStringLiteral("top")];
      s.bottom = border[QStringLiteral("bottom")];
      styles.push_back(s);
    } else if (name == u"alignment" && section == u"cellXfs") {
      // The alignment element is a child of "xf", so it belongs to the format pushed last.
      styles.back().horizontal = a.value(QStringLiteral("horizontal")).toString();
      styles.back().vertical = a.value(QStringLiteral("vertical")).toString();
    }
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  return styles;
}

// Rows ascending, cells ascending and each once: what the spreadsheet insists on.
void ExpectOrdered(const Sheet& sheet) {
  static const QRegularExpression reference(QStringLiteral("^([A-Z]+)([0-9]+)$"));
  // Sorts before any real cell, since rows start at 1.
  std::pair<int, int> last{0, -1};
  for (const QString& ref : sheet.order) {
    const auto m = reference.match(ref);
    // Being fatal, this leaves ExpectOrdered at once, but the calling test goes on.
    ASSERT_TRUE(m.hasMatch()) << ref.toStdString();
    int column = 0;
    // Column letters are a base-26 number with digits from 1 to 26: "A" is 1, "Z" is 26 and "AA"
    // is 1 * 26 + 1 = 27.
    for (QChar ch : m.captured(1)) column = column * 26 + (ch.unicode() - 'A' + 1);
    // The row comes first in the pair, so the comparison goes by row and then by column: C1 (1, 3)
    // is before A2 (2, 1).
    const std::pair<int, int> at{m.captured(2).toInt(), column};
    // The comparison is strict, so a cell written twice fails as well as one out of order.
    EXPECT_LT(last, at) << ref.toStdString() << " after another cell of its row or below";
    last = at;
  }
}

// Checks that a package's central directory and local headers agree and every entry unpacks
// with its CRC.
void ExpectWholePackage(const QString& file) {
  int error = 0;
  // ZIP_CHECKCONS makes libzip compare the headers while opening, so a disagreement already shows
  // as a null archive.
  zip_t* archive = zip_open(QFile::encodeName(file).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(archive, nullptr) << "libzip error " << error;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  EXPECT_GE(count, 8);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st), 0);
    zip_file_t* entry = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    ASSERT_NE(entry, nullptr) << st.name;
    // Entries are read in pieces of 64 KB, so a large sheet need not fit in the buffer.
    std::vector<char> buffer(64 * 1024);
    zip_uint64_t total = 0;
    zip_int64_t got;
    while ((got = zip_fread(entry, buffer.data(), buffer.size())) > 0) total += static_cast<zip_uint64_t>(got);
    // zip_fread gives 0 at the end of the entry and -1 on an error. libzip compares the CRC when
    // the end is reached, so the entry has to be read to its end for this check to mean anything.
    EXPECT_EQ(got, 0) << st.name << ": " << zip_file_strerror(entry);
    // The unpacked length must also match the size recorded for the entry.
    EXPECT_EQ(total, st.size) << st.name;
    zip_fclose(entry);
  }
  zip_close(archive);
}

// Gives each test its own temporary directory, removed with the fixture, and a shortcut from
// template and data to an exported file.
class XlsxSheet : public ::testing::Test {
protected:
  // A fatal failure here keeps the test body from running without a directory.
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  // Runs the whole path: load the template, attach the data, prepare the pages, export them. The
  // checks inside are not fatal, so a file name is returned even after a failure, and the reading
  // that follows then fails too.
  QString Export(const char* templateXml, MemoryDataset& data, const char* name, bool pictures = false) {
    Report report;
    report.SetTemplate(test::TemplateOf(templateXml));
    // The report is given a pointer to the caller's dataset, and it has to be attached before
    // PrepareReport, which fills the bands from it.
    report.AddDataset(&data);
    EXPECT_TRUE(report.PrepareReport());
    XlsxOptions o;
    o.fileName = dir_.filePath(QString::fromLatin1(name));
    o.showProgress = false;
    // With pictures on, a check box becomes a drawing over a blank cell; otherwise it is a boolean
    // cell.
    o.pictures = pictures;
    EXPECT_TRUE(ExportXlsx(report.PreparedPages(), o));
    return o.fileName;
  }

  QTemporaryDir dir_;
};

TEST_F(XlsxSheet, TextsReadBackAsTheSpreadsheetReadsThem) {
  struct Case {
    QString text;
    QString expected;  // as read, after "_xHHHH_" decoding
    bool preserve;
    const char* raw;   // a piece the element text must hold, or null
  };
  // A null expected text means the text must come back unchanged. Spaces or a tab at either end
  // need xml:space, while an inner line break does not. A carriage return is escaped because an
  // XML parser would turn "\r\n" into "\n". A literal "_x0041_" has its first underscore escaped,
  // or it would read back as "A". Half of a surrogate pair cannot be written and becomes U+FFFD.
  const std::vector<Case> cases = {
      {QStringLiteral("a & b <c> \"d\" 'e'"), {}, false, nullptr},
      {QStringLiteral(" ведущий пробел"), {}, true, nullptr},
      {QStringLiteral("хвост "), {}, true, nullptr},
      {QStringLiteral("\tтабуляция"), {}, true, nullptr},
      {QStringLiteral("две\nстроки"), {}, false, "\n"},
      {QStringLiteral("ctl\x01\x1f end"), {}, false, "_x0001__x001F_"},
      {QStringLiteral("перевод\r\nкаретки"), {}, false, "_x000D_"},
      {QStringLiteral("_x0041_ буквально"), {}, false, "_x005F_x0041_"},
      {QStringLiteral("_x04"), {}, false, nullptr},
      {QStringLiteral("Ёж, ёлка, € и ✓"), {}, false, nullptr},
      {QString::fromUtf8("смайлик 😀"), {}, false, nullptr},
      {QStringLiteral("одна половина ") + QChar(0xD83D), QStringLiteral("одна половина ") + QChar(0xFFFD), false, nullptr},
      {QStringLiteral("не символ ") + QChar(0xFFFF), {}, false, "_xFFFF_"},
      {QStringLiteral("]]> и &amp;"), {}, false, nullptr},
  };
  MemoryDataset data(QStringLiteral("D"), {QStringLiteral("t")});
  for (const auto& c : cases) data.AddRow({Value::String(c.text)});
  // One more row after the cases, for the text that must give a blank cell.
  data.AddRow({Value::String(QString())});
  const QString file = Export(R"(<report><page width="100" height="297">
    <band type="MasterData" height="5" dataset="D"><text width="80">[D."t"]</text></band></page></report>)",
                              data, "texts.xlsx");
  const Sheet sheet = ReadCells(file, 1);
  ASSERT_TRUE(sheet.error.isEmpty()) << sheet.error.toStdString();
  ExpectOrdered(sheet);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Each record makes one sheet row, so case i sits in row i + 1.
    const QString ref = QStringLiteral("A%1").arg(i + 1);
    SCOPED_TRACE(ref.toStdString());
    ASSERT_TRUE(sheet.cells.count(ref));
    const Cell& cell = sheet.cells.at(ref);
    EXPECT_EQ(cell.type, u"inlineStr");
    // The test is for null, not for empty: the {} entries of the table are null strings.
    EXPECT_EQ(cell.value, c.expected.isNull() ? c.text : c.expected);
    EXPECT_EQ(cell.preserve, c.preserve);
    if (c.raw) {
      EXPECT_TRUE(cell.raw.contains(QString::fromUtf8(c.raw))) << cell.raw.toStdString();
    }
  }
  const Cell& empty = sheet.cells.at(QStringLiteral("A%1").arg(cases.size() + 1));
  EXPECT_TRUE(empty.type.isEmpty() && !empty.hasValue) << "an empty text is a blank cell";
  // The blank last cell still counts towards the used range.
  EXPECT_EQ(sheet.dimension, QStringLiteral("A1:A%1").arg(cases.size() + 1));
}

TEST_F(XlsxSheet, CellsStylesAndMergedRanges) {
  // Columns at 10, 40, 70 and 90 mm; the title spans A:B over two rows, its neighbour is C1.
  MemoryDataset data(QStringLiteral("D"), {QStringLiteral("d"), QStringLiteral("n"), QStringLiteral("b")});
  // Record i is at half past hour i with the number i + 0.25, and only the middle one is true. The
  // title takes rows 1 and 2, so the records land in rows 3 to 5.
  for (int i = 0; i < 3; ++i)
    data.AddRow({Value::Date(EncodeDateTime(2026, 5, 1, i, 30, 0, 0)), Value::Double(i + 0.25), Value::Bool(i == 1)});
  const QString file = Export(R"(<report><page width="100" height="297" left="10" top="10" right="10" bottom="10">
    <band type="ReportTitle" height="10">
      <text width="60" height="10" bold="true" align="center" valign="center" frame="all" frameWidth="0.6" fill="#ff0000">Заголовок</text>
      <text left="60" width="20" height="5">справа</text>
    </band>
    <band type="MasterData" height="5" dataset="D">
      <text width="30" frame="all" format="datetime" pattern="dd.mm.yyyy hh:nn:ss">[D."d"]</text>
      <text left="30" width="30" format="number" decimals="1" align="right">[D."n"]</text>
      <checkbox left="60" width="20">[D."b"]</checkbox>
    </band></page></report>)",
                              data, "styles.xlsx");
  const Sheet sheet = ReadCells(file, 1);
  ASSERT_TRUE(sheet.error.isEmpty()) << sheet.error.toStdString();
  ExpectOrdered(sheet);
  const std::vector<Style> styles = ReadStyles(file);
  // A style index beyond the table fails the test and gives a default Style, so the remaining
  // checks can still run.
  auto styleOf = [&](const char* ref) {
    const int s = sheet.cells.at(QString::fromLatin1(ref)).style;
    EXPECT_LT(static_cast<size_t>(s), styles.size());
    return static_cast<size_t>(s) < styles.size() ? styles[static_cast<size_t>(s)] : Style{};
  };

  // The title is 60 mm wide, from 10 to 70 mm, which covers the columns starting at 10 and 40. Its
  // neighbour is half as tall and splits the title's height into two rows.
  EXPECT_EQ(sheet.merges, (std::set<QString>{QStringLiteral("A1:B2")}));
  EXPECT_EQ(sheet.cells.at(QStringLiteral("A1")).value, QStringLiteral("Заголовок"));
  const Style title = styleOf("A1");
  EXPECT_TRUE(title.bold);
  // The template's "#ff0000" gains an opaque alpha in front.
  EXPECT_EQ(title.fill, QStringLiteral("FFFF0000"));
  EXPECT_EQ(title.horizontal, QStringLiteral("center"));
  EXPECT_EQ(title.vertical, QStringLiteral("center"));
  // A frame width of 0.6 gives medium lines on the four sides; the date below sets no width and
  // gets thin ones.
  EXPECT_EQ(title.left + title.top + title.right + title.bottom, QStringLiteral("mediummediummediummedium"));
  for (const char* blank : {"B1", "A2", "B2"}) {
    SCOPED_TRACE(blank);
    ASSERT_TRUE(sheet.cells.count(QString::fromLatin1(blank))) << "the merged range's blanks carry its frame";
    EXPECT_FALSE(sheet.cells.at(QString::fromLatin1(blank)).hasValue);
    EXPECT_EQ(sheet.cells.at(QString::fromLatin1(blank)).style, sheet.cells.at(QStringLiteral("A1")).style);
  }
  EXPECT_EQ(sheet.cells.at(QStringLiteral("C1")).value, QStringLiteral("справа"));
  // The neighbour ends with row 1 and nothing lies below it, so no cell is written there.
  EXPECT_FALSE(sheet.cells.count(QStringLiteral("C2")));

  const Cell& date = sheet.cells.at(QStringLiteral("A3"));
  EXPECT_TRUE(date.type.isEmpty()) << "a date is a number";
  // The cell holds the same day number that EncodeDateTime returns; its look comes from the number
  // format alone.
  EXPECT_DOUBLE_EQ(date.value.toDouble(), EncodeDateTime(2026, 5, 1, 0, 30, 0, 0));
  // The template writes minutes as "nn", the spreadsheet as "mm".
  EXPECT_EQ(styleOf("A3").numFormat, QStringLiteral("dd.mm.yyyy hh:mm:ss"));
  EXPECT_EQ(styleOf("A3").left, QStringLiteral("thin"));
  // The value keeps both decimals, though the format shows one: rounding is left to the display.
  EXPECT_EQ(sheet.cells.at(QStringLiteral("B4")).value, QStringLiteral("1.25"));
  EXPECT_EQ(styleOf("B4").numFormat, QStringLiteral("0.0"));
  EXPECT_EQ(styleOf("B4").horizontal, QStringLiteral("right"));
  EXPECT_TRUE(styleOf("B4").left.isEmpty());
  // Row 4 is the record with i = 1, the true one; row 5 below it is false.
  EXPECT_EQ(sheet.cells.at(QStringLiteral("C4")).type, QStringLiteral("b"));
  EXPECT_EQ(sheet.cells.at(QStringLiteral("C4")).value, QStringLiteral("1"));
  EXPECT_EQ(sheet.cells.at(QStringLiteral("C5")).value, QStringLiteral("0"));
  EXPECT_EQ(sheet.dimension, QStringLiteral("A1:C5"));
  ExpectWholePackage(file);
}

// An object that starts inside another's merged range: one cell per place, the later object's.
TEST_F(XlsxSheet, OverlappingObjectsGiveOneCellEach) {
  // The object edges fall at 0, 20, 40 and 60 mm across and at 0, 5 and 10 mm down. The large text
  // covers A1:B2 and the small one starts at B2.
  MemoryDataset data(QStringLiteral("D"), {QStringLiteral("x")});
  data.AddRow({Value::String(QStringLiteral("строка"))});
  const QString file = Export(R"(<report><page width="100" height="297" left="0" top="0" right="0" bottom="0">
    <band type="MasterData" height="10" dataset="D">
      <text width="40" height="10" frame="all">большой</text>
      <text left="20" top="5" width="40" height="5">[D."x"]</text>
    </band></page></report>)",
                              data, "overlap.xlsx");
  const Sheet sheet = ReadCells(file, 1);
  ASSERT_TRUE(sheet.error.isEmpty()) << sheet.error.toStdString();
  ExpectOrdered(sheet);
  // The small text reaches from 20 to 60 mm, that is B2:C2, but gets no merged range of its own
  // because it would cross the first one.
  EXPECT_EQ(sheet.merges, (std::set<QString>{QStringLiteral("A1:B2")}));
  EXPECT_EQ(sheet.cells.at(QStringLiteral("A1")).value, QStringLiteral("большой"));
  EXPECT_EQ(sheet.cells.at(QStringLiteral("B2")).value, QStringLiteral("строка"));
  // The other places of the merged range stay blank; at() also demands that the cell exists.
  EXPECT_FALSE(sheet.cells.at(QStringLiteral("A2")).hasValue);
}

// Rows enough to be deflated in many pieces, and a text longer than a cell holds, cut.
TEST_F(XlsxSheet, LongSheetsSurviveThePacking) {
  MemoryDataset data(QStringLiteral("D"), {QStringLiteral("n"), QStringLiteral("t")});
  // The phrase has 23 characters, so this makes 460,000, far above the cell limit. Its "&" and "<"
  // also need escaping, so the cut has to count characters of the text, not of the XML.
  const QString longText = QStringLiteral("Длинный текст & <теги> ").repeated(20000);
  constexpr int kRows = 12000;
  for (int i = 0; i < kRows; ++i)
    data.AddRow({Value::Integer(i * 7), Value::String(i == 5000 ? longText : QStringLiteral("строка %1").arg(i))});
  const QString file = Export(R"(<report><page width="100" height="297">
    <band type="MasterData" height="5" dataset="D"><text width="20">[D."n"]</text><text left="20" width="60">[D."t"]</text></band>
    </page></report>)",
                              data, "long.xlsx");
  // Checked before the cells, so a damaged package is reported as such and not just as wrong
  // values.
  ExpectWholePackage(file);
  const Sheet sheet = ReadCells(file, 1);
  ASSERT_TRUE(sheet.error.isEmpty()) << sheet.error.toStdString();
  // Two cells per record on a single sheet: no record is lost and nothing is added between them.
  ASSERT_EQ(sheet.cells.size(), 2u * kRows);
  for (int i = 0; i < kRows; ++i) {
    // Fatal on purpose of scale: one shifted row would otherwise report thousands of mismatches.
    ASSERT_EQ(sheet.cells.at(QStringLiteral("A%1").arg(i + 1)).value, QString::number(i * 7)) << i;
    ASSERT_EQ(sheet.cells.at(QStringLiteral("B%1").arg(i + 1)).value,
              i == 5000 ? longText.left(kXlsxMaxCellText) : QStringLiteral("строка %1").arg(i))
        << i;
  }
}

// A text longer than a cell holds is cut at the bound, never inside a character of two units,
// and the export says how many cells it cut: to its caller and in the log.
TEST_F(XlsxSheet, TextsLongerThanACellHoldsAreCutAndCounted) {
  // This character takes two UTF-16 units, the units in which QString measures its length.
  const QString smile = QString::fromUtf8("😀");
  struct Case {
    QString text;
    QString expected;
  };
  // The limit is tried from both sides: exactly full, one over, and far over. In the fourth text
  // the pair would straddle the limit, so both units go and the result is one short of it; in the
  // fifth the pair ends exactly at the limit and stays.
  const Case cases[] = {
      {QString(kXlsxMaxCellText, u'я'), QString(kXlsxMaxCellText, u'я')},
      {QString(kXlsxMaxCellText + 1, u'a'), QString(kXlsxMaxCellText, u'a')},
      {QStringLiteral("Ёж № «») ").repeated(4000), QStringLiteral("Ёж № «») ").repeated(4000).left(kXlsxMaxCellText)},
      {QString(kXlsxMaxCellText - 1, u'b') + smile, QString(kXlsxMaxCellText - 1, u'b')},
      {QString(kXlsxMaxCellText - 2, u'c') + smile, QString(kXlsxMaxCellText - 2, u'c') + smile},
  };
  MemoryDataset data(QStringLiteral("D"), {QStringLiteral("t")});
  for (const auto& c : cases) data.AddRow({Value::String(c.text)});
  // Built by hand rather than through Export, because the same prepared pages are exported twice
  // and the outcome is wanted.
  Report report;
  report.SetTemplate(test::TemplateOf(R"(<report><page width="100" height="297">
    <band type="MasterData" height="5" dataset="D"><text width="80">[D."t"]</text></band></page></report>)"));
  report.AddDataset(&data);
  ASSERT_TRUE(report.PrepareReport());
  for (const bool asText : {false, true}) {
    SCOPED_TRACE(asText ? "as text" : "as values");
    XlsxOptions o;
    o.fileName = dir_.filePath(QStringLiteral("cut.xlsx"));
    o.showProgress = false;
    o.asText = asText;
    // A fresh outcome for each pass, so the count of one export cannot leak into the next.
    XlsxOutcome outcome;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(ExportXlsx(report.PreparedPages(), o, &outcome));
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The second, third and fourth texts are cut; the first and the last fit exactly.
    EXPECT_EQ(outcome.cutCells, 3u);
    // The log line must name the file and carry the same wording that CutCellsText gives.
    EXPECT_NE(log.find("Экспорт в файл \"" + o.fileName.toStdString() + "\": " + CutCellsText(3).toStdString()),
              std::string::npos)
        << log;
    const Sheet sheet = ReadCells(o.fileName, 1);
    ASSERT_TRUE(sheet.error.isEmpty()) << sheet.error.toStdString();
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(i);
      const Cell& cell = sheet.cells.at(QStringLiteral("A%1").arg(i + 1));
      EXPECT_EQ(cell.value.size(), cases[i].expected.size());
      // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of some thirty
      // thousand characters.
      EXPECT_TRUE(cell.value == cases[i].expected);
    }
  }
  EXPECT_EQ(CutCellsText(3).toStdString(), "Текст длиннее 32767 знаков не помещается в ячейку и обрезан, ячеек: 3");
}

// Check boxes as pictures: every sheet keeps its drawing next to our cells.
TEST_F(XlsxSheet, PicturesStayWithTheirSheets) {
  MemoryDataset data(QStringLiteral("D"), {QStringLiteral("b")});
  // Rows 1 and 3 are true, rows 2 and 4 false.
  for (int i = 0; i < 4; ++i) data.AddRow({Value::Bool(i % 2 == 0)});
  const QString file = Export(R"(<report><page width="100" height="297">
    <band type="MasterData" height="5" dataset="D"><text width="20">[D."b"]</text><checkbox left="20" width="5">[D."b"]</checkbox></band>
    </page></report>)",
                              data, "pictures.xlsx", true);
  ExpectWholePackage(file);
  const QByteArray sheet = *test::ZipEntry(file, "xl/worksheets/sheet1.xml");
  // The drawing element has to follow the cell data, and here it closes the worksheet. Its rId1 is
  // resolved through the sheet's .rels entry, which is checked next.
  EXPECT_TRUE(sheet.contains("<drawing r:id=\"rId1\"/></worksheet>"));
  const auto rels = test::ZipEntry(file, "xl/worksheets/_rels/sheet1.xml.rels");
  ASSERT_TRUE(rels.has_value());
  EXPECT_TRUE(rels->contains("../drawings/drawing1.xml"));
  const auto drawing = test::ZipEntry(file, "xl/drawings/drawing1.xml");
  ASSERT_TRUE(drawing.has_value());
  // One anchor for each of the four check boxes; closing tags start with "</" and are not counted.
  EXPECT_EQ(drawing->count("<xdr:twoCellAnchor"), 4);
  const Sheet cells = ReadCells(file, 1);
  ASSERT_TRUE(cells.error.isEmpty()) << cells.error.toStdString();
  // A text object holding nothing but a boolean field gives a boolean cell, and turning pictures
  // on does not change that.
  EXPECT_EQ(cells.cells.at(QStringLiteral("A1")).type, QStringLiteral("b"));
  EXPECT_EQ(cells.cells.at(QStringLiteral("A1")).value, QStringLiteral("1"));
  EXPECT_FALSE(cells.cells.at(QStringLiteral("B1")).hasValue) << "the picture's cell is blank";
}

}  // namespace
}  // namespace mav::report
