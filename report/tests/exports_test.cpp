// Every export written into a temporary folder and read back.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <map>

#include <gtest/gtest.h>

#include "exports.h"
#include "grid.h"
#include "test_support.h"

namespace mav::report {
namespace {

using test::ReadSheet;
using test::SheetCount;

// Two pages: 5 rows, then 2; a title across the page, framed cells with a fill.
constexpr const char* kTemplate = R"(<report>
  <page width="100" height="60" left="10" top="10" right="10" bottom="10">
    <band type="ReportTitle" height="5"><text width="80" bold="true">Отчёт; сводка</text></band>
    <band type="PageHeader" height="5">
      <text width="40">Дата</text><text left="40" width="20">Значение</text><text left="60" width="10">Флаг</text>
    </band>
    <band type="MasterData" height="5" dataset="Данные">
      <text width="40" format="datetime" pattern="dd.mm.yyyy hh:nn:ss" frame="left,top,right,bottom">[Данные."Дата"]</text>
      <text left="40" width="20" format="number" decimals="1" fill="#ffff00" align="right">[Данные."Значение"]</text>
      <checkbox left="60" width="5">[Данные."Флаг"]</checkbox>
    </band>
    <band type="PageFooter" height="5"><text width="80">Стр. [Page#]</text></band>
  </page>
</report>)";

// Prepares one report for the export tests, each of which writes its pages to a file and reads
// them back. The content area is 40 mm: title, header and footer take 15 on page 1, which leaves
// 25 for five rows of 5 mm. The other two rows go to page 2 between a second header and footer.
// That makes eight lines and four, and the line and cell numbers in the tests follow from it.
class ReportExport : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // Row i holds 1 May 2026 at i o'clock, the number i + 0.3 and a flag set for even i. Row 1,
    // for instance, is 01:00, 1.3 and false, so a cell taken from the wrong row is noticed.
    for (int i = 0; i < 7; ++i)
      data_.AddRow({Value::Date(EncodeDateTime(2026, 5, 1, i, 0, 0, 0)), Value::Double(i + 0.3), Value::Bool(i % 2 == 0)});
    report_.SetTemplate(test::TemplateOf(kTemplate));
    report_.AddDataset(&data_);
    // A fatal failure in SetUp makes the test framework skip the test body, so the tests can index
    // the two pages without checking again.
    ASSERT_TRUE(report_.PrepareReport());
    ASSERT_EQ(report_.PreparedPages().size(), 2u);
  }
  QString Path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }
  // Works for each options type that has fileName and showProgress; the other options keep their
  // defaults, which the tests then change one by one.
  template <class Options>
  Options Quiet(const char* name) const {
    Options o;
    o.fileName = Path(name);
    o.showProgress = false;
    return o;
  }
  // Drops a byte-order mark, which would stick to the first field, and turns CR LF into LF, which
  // would otherwise leave a CR at the end of each line. A final line break yields one more, empty,
  // entry.
  QStringList Lines(const QString& file) const {
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(f.readAll());
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text.split(u'\n');
  }

  QTemporaryDir dir_;
  MemoryDataset data_{QStringLiteral("Данные"), {QStringLiteral("Дата"), QStringLiteral("Значение"), QStringLiteral("Флаг")}};
  Report report_;
};

TEST_F(ReportExport, XlsxCellsReadBack) {
  auto o = Quiet<XlsxOptions>("r.xlsx");
  // Without the exact layout the columns follow the three objects of the data band, so the fields
  // are found in A, B and C.
  o.wysiwyg = false;
  // Check boxes then become boolean cells instead of images, which is what the C cells below rely
  // on.
  o.pictures = false;
  {
    // The block closes the old file before the export writes to the same name.
    QFile old(o.fileName);  // overwritten without asking
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
  }
  ASSERT_TRUE(ExportXlsx(report_.PreparedPages(), o));
  EXPECT_EQ(SheetCount(o.fileName), 1);
  const auto cells = ReadSheet(o.fileName, 1);
  // Rows: title, header, 5 data rows, footer, header, 2 data rows, footer.
  EXPECT_EQ(cells.at("A1").value, QStringLiteral("Отчёт; сводка"));
  EXPECT_EQ(cells.at("B2").value, QStringLiteral("Значение"));
  EXPECT_EQ(cells.at("A3").type, QString());  // a date is a number
  // The cell stores the bare number that EncodeDateTime gives; how it looks is left to the style
  // checked further down.
  EXPECT_DOUBLE_EQ(cells.at("A3").value.toDouble(), EncodeDateTime(2026, 5, 1, 0, 0, 0, 0));
  // Sheet row 4 is the second data row, i = 1, hence 1.3 here and a cleared flag in C4. B11 is the
  // last row, i = 6, after the footer in row 8 and the second header in row 9.
  EXPECT_DOUBLE_EQ(cells.at("B4").value.toDouble(), 1.3);
  EXPECT_EQ(cells.at("C3").type, QStringLiteral("b"));
  EXPECT_EQ(cells.at("C3").value, QStringLiteral("1"));
  EXPECT_EQ(cells.at("C4").value, QStringLiteral("0"));
  EXPECT_EQ(cells.at("A8").value, QStringLiteral("Стр. 1"));
  EXPECT_DOUBLE_EQ(cells.at("B11").value.toDouble(), 6.3);
  EXPECT_EQ(cells.at("A12").value, QStringLiteral("Стр. 2"));
  EXPECT_EQ(cells.count("A13"), 0u);
  const QByteArray sheet = *test::ZipEntry(o.fileName, "xl/worksheets/sheet1.xml");
  EXPECT_TRUE(sheet.contains("<rowBreaks")) << "a page break where page 2 starts";
  const QByteArray styles = *test::ZipEntry(o.fileName, "xl/styles.xml");
  // The template writes minutes as "nn"; the spreadsheet's number format has to say "mm".
  EXPECT_TRUE(styles.contains("dd.mm.yyyy hh:mm:ss"));
  // The template's #ffff00 with the opaque alpha byte put in front.
  EXPECT_TRUE(styles.contains("FFFFFF00")) << "the fill colour";
}

TEST_F(ReportExport, XlsxRowsKeepTheGridHeights) {
  // Bands of three heights, the data band's the commonest.
  Report report;
  report.SetTemplate(test::TemplateOf(R"(<report><page width="100" height="60">
    <band type="ReportTitle" height="12"><text width="80">Отчёт</text></band>
    <band type="MasterData" height="5" dataset="Данные"><text width="40">[Данные."Значение"]</text></band>
    <band type="ReportSummary" height="8"><text width="40">Конец</text></band></page></report>)"));
  report.AddDataset(&data_);
  ASSERT_TRUE(report.PrepareReport());
  auto o = Quiet<XlsxOptions>("heights.xlsx");
  o.wysiwyg = true;
  ASSERT_TRUE(ExportXlsx(report.PreparedPages(), o));
  // Built with the same pages and the same exact layout as the export, so that grid row r stands
  // for sheet row r + 1.
  const Grid grid = BuildGrid(report.PreparedPages(), 0, report.PreparedPages().size(), true);
  // The title, seven data rows and the summary make nine rows at least.
  ASSERT_GE(grid.rows.size(), 9u);
  QXmlStreamReader xml(*test::ZipEntry(o.fileName, "xl/worksheets/sheet1.xml"));
  double fallback = 15;
  std::map<int, double> heights;
  // The default height is picked up from sheetFormatPr, which stands before the rows in a
  // worksheet. A row without its own "ht" takes that default, so the writer may leave out the
  // commonest height.
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    const auto a = xml.attributes();
    if (xml.name() == u"sheetFormatPr") fallback = a.value(QStringLiteral("defaultRowHeight")).toDouble();
    if (xml.name() == u"row")
      heights[a.value(QStringLiteral("r")).toInt()] = a.hasAttribute(QStringLiteral("ht")) ? a.value(QStringLiteral("ht")).toDouble() : fallback;
  }
  ASSERT_FALSE(xml.hasError());
  ASSERT_EQ(heights.size(), grid.rows.size());
  // Grid heights are in millimetres and sheet heights in points: 5 mm is 5 * 72 / 25.4, about
  // 14.17 points. A row is expected to be at least 1 point high.
  for (size_t r = 0; r < grid.rows.size(); ++r)
    EXPECT_NEAR(heights[static_cast<int>(r + 1)], std::max(1.0, grid.rows[r].height * 72 / 25.4), 1e-6) << "row " << r + 1;
}

TEST_F(ReportExport, XlsxOptions) {
  auto plain = Quiet<XlsxOptions>("plain.xlsx");
  plain.pageBreaks = false;
  // Values are written as the report prints them, with the template's date pattern and a decimal
  // comma: "1,3" where the test above finds the number 1.3.
  plain.asText = true;
  plain.background = false;
  plain.pictures = true;
  ASSERT_TRUE(ExportXlsx(report_.PreparedPages(), plain));
  const auto cells = ReadSheet(plain.fileName, 1);
  // A spreadsheet can keep a string in the shared table or in the cell itself; either will do.
  EXPECT_TRUE(cells.at("A3").type == u"s" || cells.at("A3").type == u"inlineStr") << "a string cell";
  EXPECT_EQ(cells.at("A3").value, QStringLiteral("01.05.2026 00:00:00"));
  EXPECT_EQ(cells.at("B4").value, QStringLiteral("1,3"));
  const QByteArray sheet = *test::ZipEntry(plain.fileName, "xl/worksheets/sheet1.xml");
  EXPECT_FALSE(sheet.contains("<rowBreaks"));
  // The option wysiwyg isn't set above, so this check rests on its default too.
  EXPECT_TRUE(sheet.contains("<mergeCell ")) << "WYSIWYG spans the title over its columns";
  EXPECT_FALSE(test::ZipEntry(plain.fileName, "xl/styles.xml")->contains("FFFFFF00"));
  EXPECT_TRUE(test::ZipEntry(plain.fileName, "xl/media/image1.png").has_value()) << "check boxes as pictures";
}

// One value of oneFileMode and what it should give. The list needs an entry for each sheet,
// because the test indexes it by sheet number.
struct OneFileCase {
  int mode;
  int sheets;
  std::vector<const char*> lastCellOfSheet;
};

class ReportOneFileMode : public ReportExport, public ::testing::WithParamInterface<OneFileCase> {};

TEST_P(ReportOneFileMode, SheetsPerPage) {
  auto o = Quiet<XlsxOptions>("mode.xlsx");
  o.wysiwyg = false;
  o.oneFileMode = GetParam().mode;
  ASSERT_TRUE(ExportXlsx(report_.PreparedPages(), o));
  ASSERT_EQ(SheetCount(o.fileName), GetParam().sheets);
  for (int s = 0; s < GetParam().sheets; ++s) {
    const auto cells = ReadSheet(o.fileName, s + 1);
    const QString last = QString::fromLatin1(GetParam().lastCellOfSheet[static_cast<size_t>(s)]);
    // Checked before the lookup below, which throws for a missing cell.
    EXPECT_TRUE(cells.count(last)) << last.toStdString();
    EXPECT_TRUE(cells.rbegin() != cells.rend());
    // The last cell of a sheet is a page footer; four characters are compared so that the page
    // number doesn't matter.
    EXPECT_EQ(cells.at(last).value.left(4), QStringLiteral("Стр."));
  }
}

// Mode 0 puts both pages on one sheet, 8 + 4 lines, so the last footer is in A12. Mode 1 gives
// each page a sheet and row numbers start again: A8 for page 1, A4 for page 2.
INSTANTIATE_TEST_SUITE_P(Report, ReportOneFileMode,
                         ::testing::Values(OneFileCase{0, 1, {"A12"}}, OneFileCase{1, 2, {"A8", "A4"}}));

TEST_F(ReportExport, PdfPagesAndPrinting) {
  const auto o = Quiet<ExportOptions>("r.pdf");
  ASSERT_TRUE(ExportPdf(report_.PreparedPages(), o));
  EXPECT_EQ(test::PdfPageCount(o.fileName), 2);
}

TEST_F(ReportExport, CsvLines) {
  const auto o = Quiet<CsvOptions>("r.csv");
  ASSERT_TRUE(ExportCsv(report_.PreparedPages(), o));
  const QStringList lines = Lines(o.fileName);
  // At least, because a line break at the end of the file adds an empty entry.
  ASSERT_GE(lines.size(), 12);
  // Quoted because the text holds the field separator, a semicolon. The decimal comma in the data
  // lines needs no quotes for the same reason.
  EXPECT_EQ(lines[0], QStringLiteral("\"Отчёт; сводка\""));
  EXPECT_EQ(lines[1], QStringLiteral("Дата;Значение;Флаг"));
  EXPECT_EQ(lines[2], QStringLiteral("01.05.2026 00:00:00;0,3;X"));
  EXPECT_EQ(lines[10], QStringLiteral("01.05.2026 06:00:00;6,3;X"));
  EXPECT_EQ(lines[11], QStringLiteral("Стр. 2"));
}

TEST_F(ReportExport, TextLinesAndPageBreaks) {
  const auto o = Quiet<TextOptions>("r.txt");
  ASSERT_TRUE(ExportText(report_.PreparedPages(), o));
  QFile f(o.fileName);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  // The form feed stands between pages and not after the last, which would give a third, empty
  // part.
  const QStringList pages = text.split(u'\f');
  ASSERT_EQ(pages.size(), 2);
  const QStringList first = pages[0].split(u'\n');
  EXPECT_EQ(first[0], QStringLiteral("Отчёт; сводка"));
  EXPECT_TRUE(first[2].startsWith(QStringLiteral("01.05.2026 00:00:00"))) << first[2].toStdString();
  // The number is aligned right up to the edge where the check box starts, so a single space is
  // left between them. A set box prints as [X] here and as X in CSV.
  EXPECT_TRUE(first[2].contains(QStringLiteral("0,3 [X]"))) << first[2].toStdString();
  EXPECT_TRUE(pages[1].contains(QStringLiteral("Стр. 2")));
}

TEST_F(ReportExport, HtmlParses) {
  const auto o = Quiet<ExportOptions>("r.html");
  ASSERT_TRUE(ExportHtml(report_.PreparedPages(), o));
  QFile f(o.fileName);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // Read with an XML parser, so the HTML has to be well formed: each tag closed, each special
  // character escaped.
  QXmlStreamReader xml(&f);
  int pages = 0;
  QStringList texts;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement() && xml.name() == u"div") {
      // A page's div is merely entered, and the loop goes on to the divs inside it. Any other div
      // is read as plain text; a child element in it would raise a parser error, which the check
      // after the loop reports.
      if (xml.attributes().value(QStringLiteral("class")) == u"page") {
        ++pages;
        EXPECT_TRUE(xml.attributes().value(QStringLiteral("style")).startsWith(u"width:100.0mm"));
      } else {
        texts << xml.readElementText();
      }
    }
  }
  ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(pages, 2);
  EXPECT_TRUE(texts.contains(QStringLiteral("Отчёт; сводка")));
  EXPECT_TRUE(texts.contains(QStringLiteral("01.05.2026 06:00:00")));
}

TEST_F(ReportExport, XmlSpreadsheetParses) {
  const auto o = Quiet<ExportOptions>("r.xml");
  ASSERT_TRUE(ExportXml(report_.PreparedPages(), o));
  QFile f(o.fileName);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QXmlStreamReader xml(&f);
  int rows = 0;
  QStringList numbers, dates;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement() && xml.name() == u"Row") ++rows;
    if (xml.isStartElement() && xml.name() == u"Data") {
      // The attribute is looked up by its namespace, so the prefix used in the file is of no
      // concern.
      const QString type = xml.attributes().value(QStringLiteral("urn:schemas-microsoft-com:office:spreadsheet"), QStringLiteral("Type")).toString();
      const QString text = xml.readElementText();
      if (type == u"Number") numbers << text;
      if (type == u"DateTime") dates << text;
    }
  }
  ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  // Eight lines of page 1 and four of page 2, as in the xlsx sheet.
  EXPECT_EQ(rows, 12);
  EXPECT_EQ(numbers.size(), 7);
  // Typed data uses a decimal point and ISO dates whatever the template's own formats are. Seven
  // numbers mean that the check boxes aren't written as numbers.
  EXPECT_EQ(numbers.value(1), QStringLiteral("1.3"));
  EXPECT_EQ(dates.value(0), QStringLiteral("2026-05-01T00:00:00.000"));
}

TEST_F(ReportExport, BmpOnePicturePerPage) {
  const auto o = Quiet<BmpOptions>("r.bmp");
  ASSERT_TRUE(ExportBmp(report_.PreparedPages(), o));
  for (size_t p = 0; p < 2; ++p) {
    // The page index starts at 0 and the number in the file name at 1, so index 1 is "r_2.bmp".
    const QImage image(BmpPageFileName(o.fileName, p), "BMP");
    ASSERT_FALSE(image.isNull()) << p;
    EXPECT_EQ(image.width(), 378);  // 100 mm at 96 dots per inch
  }
  EXPECT_EQ(BmpPageFileName(o.fileName, 1), Path("r_2.bmp"));
}

// The pages are prepared and valid, so a false can come only from the file that can't be created;
// a writer has to notice this rather than report success.
TEST_F(ReportExport, ExportIntoAMissingFolderFails) {
  const QString file = Path("no/such/folder/r.csv");
  CsvOptions csv;
  csv.fileName = file;
  csv.showProgress = false;
  EXPECT_FALSE(ExportCsv(report_.PreparedPages(), csv));
  XlsxOptions xlsx;
  xlsx.fileName = Path("no/such/folder/r.xlsx");
  xlsx.showProgress = false;
  EXPECT_FALSE(ExportXlsx(report_.PreparedPages(), xlsx));
  ExportOptions pdf;
  pdf.fileName = Path("no/such/folder/r.pdf");
  EXPECT_FALSE(ExportPdf(report_.PreparedPages(), pdf));
}

TEST_F(ReportExport, ExactGridSpansAndCutsBands) {
  const Grid grid = BuildGrid(report_.PreparedPages(), 0, 1, true);
  // Edges at 10, 50, 70, 75, 80 and 90 mm from the paper's corner.
  ASSERT_EQ(grid.columnWidths.size(), 5u);
  // The first column runs from the edge at 10 mm to the one at 50; the others are 20, 5, 5 and 10
  // mm wide.
  EXPECT_DOUBLE_EQ(grid.columnWidths[0], 40);
  ASSERT_FALSE(grid.rows.empty());
  ASSERT_EQ(grid.rows[0].cells.size(), 1u);
  // The title is 80 mm wide, as much as all five columns together.
  EXPECT_EQ(grid.rows[0].cells[0].columnSpan, 5);
  EXPECT_TRUE(grid.rows[0].pageStart);
}

// Objects of a band at one left edge share a cell; its text is theirs, one per line, in every grid.
TEST(ReportGrid, ObjectsAtOneEdgeShareACell) {
  // The first two texts have the same left edge and width, so they meet in one cell; the third
  // starts at 40 mm and has a cell to itself.
  constexpr const char* kShared = R"(<report>
  <page width="100" height="60" left="10" top="10" right="10" bottom="10">
    <band type="MasterData" height="10" dataset="Данные">
      <text width="40" height="10">[Данные."Имя"]</text><text width="40" height="10">[Данные."Код"]</text>
      <text left="40" width="20" height="10">[Данные."Код"]</text>
    </band>
  </page>
</report>)";
  MemoryDataset data{QStringLiteral("Данные"), {QStringLiteral("Имя"), QStringLiteral("Код")}};
  for (int i = 0; i < 3; ++i) data.AddRow({Value::String(QStringLiteral("имя %1").arg(i)), Value::Integer(i)});
  Report report;
  report.SetTemplate(test::TemplateOf(kShared));
  report.AddDataset(&data);
  ASSERT_TRUE(report.PrepareReport());
  for (const bool exact : {false, true}) {
    std::vector<Grid> grids;
    grids.push_back(BuildGrid(report.PreparedPages(), 0, 1, exact));
    // Growing the vector can relocate the first grid, and the checks below read that one. Texts
    // reached through a cell's "more" link must survive the move.
    grids.push_back(BuildGrid(report.PreparedPages(), 0, 1, exact));  // moves the first
    const Grid& grid = grids.front();
    ASSERT_EQ(grid.rows.size(), 3u) << exact;
    for (int r = 0; r < 3; ++r) {
      const auto& cells = grid.rows[static_cast<size_t>(r)].cells;
      ASSERT_EQ(cells.size(), 2u);
      // Both %1 marks are replaced by the one argument: row 1 gives the name, a line break and the
      // code 1.
      EXPECT_EQ(cells[0].Text(), QStringLiteral("имя %1\n%1").arg(r));
      EXPECT_EQ(cells[1].Text(), QString::number(r));
      // No further object shares this cell, so its link is null.
      EXPECT_EQ(cells[1].more, nullptr);
    }
  }
}

// Each band is cut by its own objects, whatever band came before it.
TEST(ReportGrid, ExactRowsFollowEachBandsObjects) {
  // The header is cut at 5 mm and the footer at 2 mm, while the data band's object fills its whole
  // height. A cut carried over from the band before would split the 10 mm rows.
  constexpr const char* kCut = R"(<report>
  <page width="100" height="80" left="10" top="10" right="10" bottom="10">
    <band type="PageHeader" height="10">
      <text width="40" height="5">верх</text><text top="5" width="40" height="5">низ</text>
    </band>
    <band type="MasterData" height="10" dataset="Данные"><text width="40" height="10">[Данные."Имя"]</text></band>
    <band type="PageFooter" height="6"><text width="40" height="2">а</text><text top="2" width="40" height="4">б</text></band>
  </page>
</report>)";
  MemoryDataset data{QStringLiteral("Данные"), {QStringLiteral("Имя")}};
  for (int i = 0; i < 3; ++i) data.AddRow({Value::String(QStringLiteral("имя %1").arg(i))});
  Report report;
  report.SetTemplate(test::TemplateOf(kCut));
  report.AddDataset(&data);
  ASSERT_TRUE(report.PrepareReport());
  const Grid grid = BuildGrid(report.PreparedPages(), 0, 1, true);
  std::vector<double> heights;
  for (const auto& row : grid.rows) heights.push_back(row.height);
  // The footer stands at the page's foot: the page's rest goes before it.
  ASSERT_GE(heights.size(), 7u);
  // Header, rows and footer take 46 of the 60 mm, so 14 mm are left over before the footer. The
  // two ends of the list are compared separately, which leaves open how many grid rows fill that
  // gap.
  EXPECT_EQ(std::vector<double>(heights.begin(), heights.begin() + 5), (std::vector<double>{5, 5, 10, 10, 10}));
  EXPECT_EQ(std::vector<double>(heights.end() - 2, heights.end()), (std::vector<double>{2, 4}));
}

}  // namespace
}  // namespace mav::report
