// Templates and in-memory datasets against the pages they prepare.
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "report.h"
#include "test_paths.h"
#include "test_support.h"

namespace mav::report {
namespace {

using test::ItemText;
using test::TemplateOf;

// A page of 40 mm content: header 10, footer 5, rows of 5 give 5 rows a page.
constexpr const char* kPagedTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<report>
  <page name="P" width="100" height="60" left="10" top="10" right="10" bottom="10">
    <band type="PageHeader" height="10"><text width="80" height="10">Заголовок</text></band>
    <band type="MasterData" height="5" dataset="Данные">
      <text width="30">[Данные."Имя"]</text>
      <text left="30" width="30">[Данные."Значение"]</text>
    </band>
    <band type="PageFooter" height="5"><text width="80">Стр. [Page#] из [TotalPages#]</text></band>
  </page>
</report>)";

// One object for each way a value becomes text: a date with a pattern, a number with fixed
// decimals, a plain string, three variables and a date without a pattern. The variables differ in
// where their value comes from: the template, nowhere, or the handler.
constexpr const char* kFormatsTemplate = R"(<report>
  <variables><variable name="Declared">по умолчанию</variable></variables>
  <page>
    <band type="MasterData" height="5" dataset="Данные">
      <text width="40" format="datetime" pattern="dd.mm.yyyy hh:nn">[Данные."Дата"]</text>
      <text left="40" width="20" format="number" decimals="2">[Данные."Значение"]</text>
      <text left="60" width="20">[Данные."Имя"]</text>
      <text left="80" width="40">[Declared]|[Undeclared]|[Answered]</text>
      <text left="120" width="20">[Данные."Дата"]</text>
    </band>
  </page>
</report>)";

// Bands around the data. They take little of an A4 page, so the handful of rows used with them
// stays on a single page.
constexpr const char* kTitleTemplate = R"(<report>
  <page>
    <band type="ReportTitle" height="10"><text width="100">Отчёт</text></band>
    <band type="MasterData" height="5" dataset="Данные"><text width="40">[Данные."Имя"]</text></band>
    <band type="DataFooter" height="5"><text width="40">Итого: [Count] шт.</text></band>
    <band type="ReportSummary" height="5"><text width="40">Конец</text></band>
  </page>
</report>)";

// Names count from 1 while values and days follow i: the second row is "строка 2", 1.5 and 2
// March. The day is 1 + i, so up to 31 rows stay within March.
MemoryDataset MakeData(int rows) {
  MemoryDataset data(QStringLiteral("Данные"), {QStringLiteral("Имя"), QStringLiteral("Значение"), QStringLiteral("Дата")});
  for (int i = 0; i < rows; ++i)
    data.AddRow({Value::String(QStringLiteral("строка %1").arg(i + 1)), Value::Double(i * 1.5),
                 Value::Date(EncodeDateTime(2026, 3, 1 + i, 10, 30, 15, 0))});
  return data;
}

// Place of a printed text and what it should read. The band index counts bands as printed on the
// page, not bands of the template: on a full page of the paged template 0 is the header, 1 to 5
// are rows and 6 is the footer.
struct Cell {
  size_t page, band, item;
  const char* text;
};

// rowsPerPage has one entry per expected page and counts data rows alone, without headers, footers
// or titles.
struct PrepareCase {
  const char* name;
  const char* xml;
  int rows;
  std::vector<int> rowsPerPage;
  std::vector<Cell> cells;
};

class PrepareTable : public ::testing::TestWithParam<PrepareCase> {};

TEST_P(PrepareTable, PagesRowsAndCells) {
  const auto& c = GetParam();
  MemoryDataset data = MakeData(c.rows);
  Report report;
  report.SetTemplate(TemplateOf(c.xml));
  report.AddDataset(&data);
  // The value comes in holding what the template declares, and a handler that doesn't know a name
  // leaves it be. That is why "Declared" still prints its default and "Undeclared" prints nothing.
  report.SetVariableHandler([](const QString& name, Value& value) {
    if (name == u"Answered") value = Value::Integer(42);
    if (name == u"Count") value = Value::Integer(3);
  });
  ASSERT_TRUE(report.PrepareReport());
  std::vector<int> rows;
  for (const auto& page : report.PreparedPages()) rows.push_back(page.RowCount());
  EXPECT_EQ(rows, c.rowsPerPage);
  // The texts are compared as UTF-8 strings, which also keeps a failure message readable.
  for (const auto& cell : c.cells)
    EXPECT_EQ(ItemText(report, cell.page, cell.band, cell.item).toStdString(), cell.text)
        << "page " << cell.page << " band " << cell.band << " item " << cell.item;
}

// In the first case 40 mm less header and footer leave 25, five rows a page, so 12 rows give 5, 5
// and 2, and the last footer is band 3. Its total of 3 has to appear on page 1 as well, though it
// is known only after the last page. Five rows fill one page and must not open an empty second; no
// rows still give a page, with the footer right behind the header.
INSTANTIATE_TEST_SUITE_P(
    Report, PrepareTable,
    ::testing::Values(
        PrepareCase{"RowsSplitOverPages", kPagedTemplate, 12, {5, 5, 2},
                    {{0, 0, 0, "Заголовок"},
                     {0, 1, 0, "строка 1"},
                     {0, 1, 1, "0"},
                     {0, 2, 1, "1,5"},
                     {1, 1, 0, "строка 6"},
                     {2, 0, 0, "Заголовок"},
                     {2, 2, 0, "строка 12"},
                     {0, 6, 0, "Стр. 1 из 3"},
                     {2, 3, 0, "Стр. 3 из 3"}}},
        PrepareCase{"ExactlyFullPage", kPagedTemplate, 5, {5}, {{0, 6, 0, "Стр. 1 из 1"}}},
        PrepareCase{"EmptyDatasetStillGivesAPage", kPagedTemplate, 0, {0}, {{0, 1, 0, "Стр. 1 из 1"}}},
        PrepareCase{"FormatsAndVariables", kFormatsTemplate, 2, {2},
                    {{0, 0, 0, "01.03.2026 10:30"},
                     {0, 0, 1, "0,00"},
                     {0, 1, 1, "1,50"},
                     {0, 1, 2, "строка 2"},
                     {0, 0, 3, "по умолчанию||42"},
                     {0, 1, 4, "02.03.2026 10:30:15"}}},
        PrepareCase{"TitleFooterAndSummary", kTitleTemplate, 2, {2},
                    {{0, 0, 0, "Отчёт"}, {0, 2, 0, "строка 2"}, {0, 3, 0, "Итого: 3 шт."}, {0, 4, 0, "Конец"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Report, UnansweredFieldKeepsWhatWasPassedIn) {
  // A row shorter than the field list leaves "Дата" unanswered: it prints empty, a null.
  MemoryDataset data(QStringLiteral("Данные"), {QStringLiteral("Имя"), QStringLiteral("Значение"), QStringLiteral("Дата")});
  // The row has one value for three fields, so the number and the date are both left out.
  data.AddRow({Value::String(QStringLiteral("a"))});
  Report report;
  report.SetTemplate(TemplateOf(kFormatsTemplate));
  report.AddDataset(&data);
  ASSERT_TRUE(report.PrepareReport());
  EXPECT_EQ(ItemText(report, 0, 0, 0), QString());
  EXPECT_EQ(ItemText(report, 0, 0, 1), QString());  // nulls are not converted
  EXPECT_EQ(ItemText(report, 0, 0, 3), QStringLiteral("по умолчанию||"));
  // The setting acts on the next preparation: the missing number then prints as zero with its two
  // decimals.
  report.SetConvertNulls(true);
  ASSERT_TRUE(report.PrepareReport());
  EXPECT_EQ(ItemText(report, 0, 0, 1), QStringLiteral("0,00"));
}

TEST(Report, VariableHandlerSeesDeclaredValueAndMayLeaveIt) {
  Report report;
  report.SetTemplate(TemplateOf(R"(<report><variables><variable name="V">шаблон</variable></variables>
    <page><band type="ReportTitle" height="5"><text>[V]/[W]</text></band></page></report>)"));
  std::vector<std::pair<QString, Value>> asked;
  // The handler notes each question and answers none, so what prints is what was passed in.
  report.SetVariableHandler([&](const QString& name, Value& value) { asked.emplace_back(name, value); });
  ASSERT_TRUE(report.PrepareReport());
  EXPECT_EQ(ItemText(report, 0, 0, 0), QStringLiteral("шаблон/"));
  // Each variable is asked for once, in the order of the text. A declared one arrives with its
  // value, an undeclared one as a null.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].second, Value::String(QStringLiteral("шаблон")));
  EXPECT_TRUE(asked[1].second.IsNull());
}

TEST(Report, MissingOrBrokenTemplateLeavesThePreviousReport) {
  QTemporaryDir dir;
  const QString good = dir.filePath(QStringLiteral("good.fr3"));
  const QString broken = dir.filePath(QStringLiteral("broken.fr3"));
  ASSERT_TRUE(SaveTemplateFile(good, TemplateOf(kTitleTemplate)));
  {
    // The block closes the file, so its text is on disk before it is loaded.
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<report><page><band type=\"MasterData\"");  // cut short
  }
  MemoryDataset data = MakeData(1);
  Report report;
  report.AddDataset(&data);
  ASSERT_TRUE(report.LoadFromFile(good));
  // A copy taken before the failures. The template, the file name and the ability to prepare are
  // all checked against the good state afterwards.
  const ReportTemplate before = report.Template();
  EXPECT_FALSE(report.LoadFromFile(dir.filePath(QStringLiteral("missing.fr3"))));
  EXPECT_FALSE(report.LoadFromFile(broken));
  EXPECT_FALSE(report.LoadFromFile(QString()));
  EXPECT_EQ(report.Template(), before);
  EXPECT_EQ(report.FileName(), good);
  ASSERT_TRUE(report.PrepareReport());
  EXPECT_EQ(ItemText(report, 0, 0, 0), QStringLiteral("Отчёт"));
}

TEST(Report, KeepingTheLastReportAppendsPages) {
  MemoryDataset data = MakeData(12);
  Report report;
  report.SetTemplate(TemplateOf(kPagedTemplate));
  report.AddDataset(&data);
  // The argument says whether earlier pages are dropped. Twelve rows give 3 pages; false adds 3
  // more, then the title template adds its single page, which makes 7. The final true clears them
  // all and leaves 1.
  ASSERT_TRUE(report.PrepareReport(true));
  ASSERT_EQ(report.PreparedPages().size(), 3u);
  ASSERT_TRUE(report.PrepareReport(false));
  EXPECT_EQ(report.PreparedPages().size(), 6u);
  // The first pages stay valid after the template changes.
  report.SetTemplate(TemplateOf(kTitleTemplate));
  ASSERT_TRUE(report.PrepareReport(false));
  EXPECT_EQ(report.PreparedPages().size(), 7u);
  // Page 0 was prepared from the old template and must keep its text, so prepared pages can't
  // depend on the template now set.
  EXPECT_EQ(ItemText(report, 0, 0, 0), QStringLiteral("Заголовок"));
  ASSERT_TRUE(report.PrepareReport(true));
  EXPECT_EQ(report.PreparedPages().size(), 1u);
}

TEST(Report, FailingDatasetFailsPreparationAndKeepsEarlierPages) {
  struct Throwing : MemoryDataset {
    // One empty row is enough for the band to ask for a value; with no rows GetValue wouldn't be
    // reached.
    Throwing() : MemoryDataset(QStringLiteral("Данные"), {QStringLiteral("Имя")}) { AddRow({}); }
    void GetValue(const QString&, Value&) override { throw std::runtime_error("нет связи"); }
  } failing;
  MemoryDataset good = MakeData(1);
  Report report;
  report.SetTemplate(TemplateOf(kTitleTemplate));
  report.AddDataset(&good);
  ASSERT_TRUE(report.PrepareReport());
  // Both datasets carry the same name, so the good one is taken out before the failing one goes
  // in.
  report.RemoveDataset(&good);
  report.AddDataset(&failing);
  // The exception must not leave PrepareReport: it becomes a false, with its text in LastError.
  // Asked to append, the report still has the one page from before.
  EXPECT_FALSE(report.PrepareReport(false));
  EXPECT_EQ(report.LastError(), QStringLiteral("нет связи"));
  EXPECT_EQ(report.PreparedPages().size(), 1u);
}

TEST(Report, BandTallerThanThePageDoesNotLoop) {
  MemoryDataset data = MakeData(3);
  Report report;
  // The default margins leave 20 mm of the 40 mm page, less than the 30 mm band. A fresh page
  // doesn't help, so the band has to be printed anyway: one row on each of three pages.
  report.SetTemplate(TemplateOf(R"(<report><page width="50" height="40">
    <band type="MasterData" height="30" dataset="Данные"><text>[Данные."Имя"]</text></band></page></report>)"));
  report.AddDataset(&data);
  ASSERT_TRUE(report.PrepareReport());
  EXPECT_EQ(report.PreparedPages().size(), 3u);
}

TEST(Report, MasterDataOfAnUnknownDatasetPrintsNoRows) {
  Report report;
  report.SetTemplate(TemplateOf(kTitleTemplate));
  ASSERT_TRUE(report.PrepareReport());
  EXPECT_EQ(report.PreparedPages().at(0).RowCount(), 0);
  // No dataset was added, so the footer band follows the title at index 1. Without a handler
  // [Count] is empty, and the spaces on both sides of it remain.
  EXPECT_EQ(ItemText(report, 0, 1, 0), QStringLiteral("Итого:  шт."));
}

TEST(ReportTemplate, SavedTemplateReadsBackEqual) {
  ReportTemplate t = TemplateOf(kFormatsTemplate);
  // The object is moved away from the defaults in frame, fill, font and alignment, because a
  // property the writer forgot would read back as its default and go unnoticed.
  auto& o = t.pages[0].bands[0].objects[0];
  o.frame.left = o.frame.bottom = true;
  o.frame.width = 0.5;
  o.fill = QColor(200, 220, 240);
  o.font.bold = true;
  o.alignment = Qt::AlignRight | Qt::AlignVCenter;
  ReportObject box;
  box.kind = ReportObject::Kind::CheckBox;
  box.name = QStringLiteral("C");
  box.left = 1;
  box.text = QStringLiteral("[Данные.\"Флаг\"]");
  t.pages[0].bands[0].objects.push_back(box);
  // Template equality looks at the decimal separator and this flag of the text settings, so it is
  // set here to be compared.
  t.text.convertNulls = true;
  ReportTemplate back;
  ASSERT_TRUE(LoadTemplateText(SaveTemplateText(t), back));
  EXPECT_EQ(back, t);
}

TEST(ReportTemplate, NewTemplateIsA4PortraitArialWithTenMillimetreMargins) {
  const ReportTemplate t = NewReportTemplate();
  ASSERT_EQ(t.pages.size(), 1u);
  const auto& p = t.pages[0];
  EXPECT_EQ(p.width, 210);
  EXPECT_EQ(p.height, 297);
  EXPECT_EQ(p.leftMargin, 10);
  EXPECT_EQ(p.topMargin, 10);
  EXPECT_EQ(p.rightMargin, 10);
  EXPECT_EQ(p.bottomMargin, 10);
  // The font is checked on a bare object, since a new template has no text to look at.
  EXPECT_EQ(ReportObject().font.family, QStringLiteral("Arial"));
}

TEST(ReportTemplate, UnknownElementsAreSkippedWithOneLogLine) {
  ::testing::internal::CaptureStderr();
  // Unknown things at three levels: an element under the report, one with a child inside a known
  // band, and a band of unknown type. The text after the barcode must still be read, so skipping
  // has to end at the right closing tag.
  const ReportTemplate t = TemplateOf(R"(<report><chart/><page>
      <band type="MasterData" height="5" dataset="D"><barcode>x<inner/></barcode><text>[D."F"]</text></band>
      <band type="CrossTab" height="5"/>
    </page></report>)");
  ASSERT_EQ(t.pages.size(), 1u);
  ASSERT_EQ(t.pages[0].bands.size(), 1u);
  ASSERT_EQ(t.pages[0].bands[0].objects.size(), 1u);
  EXPECT_EQ(t.pages[0].bands[0].objects[0].text, QStringLiteral("[D.\"F\"]"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  // The names are in alphabetical order, not in that of the document, and the barcode's inner
  // element isn't listed by itself.
  EXPECT_NE(log.find("band CrossTab, barcode, chart"), std::string::npos) << log;
}

TEST(ReportTemplate, RefusesDtdAndOtherDocuments) {
  ReportTemplate t = NewReportTemplate();
  const ReportTemplate before = t;
  EXPECT_FALSE(LoadTemplateText(R"(<?xml version="1.0"?><!DOCTYPE report [<!ENTITY x "y">]><report>&x;</report>)", t));
  EXPECT_FALSE(LoadTemplateText("<other/>", t));
  EXPECT_FALSE(LoadTemplateText("not xml", t));
  // One template goes through all three refusals, so a partly filled result would show here.
  EXPECT_EQ(t, before);
}

// The reason a template is refused, in the users' words, with the place in the file.
TEST(ReportTemplate, RefusalsSayWhy) {
  QTemporaryDir dir;
  // The place is counted from 1. In the fourth case the second line starts with two spaces and
  // "<page>", so the wrong "</band>" takes positions 9 to 15 and the report names its end.
  const struct {
    QByteArray text;
    QString reason;
  } cases[] = {
      {"<report>\n<page>\n<band type=\"MasterData\" height=", "файл обрывается в строке 3"},
      {R"(<?xml version="1.0"?><!DOCTYPE report [<!ENTITY x "y">]><report>&x;</report>)", "в шаблоне объявлен DTD"},
      {"<other/>", "это не шаблон отчёта (корневой элемент \"other\")"},
      {"<report>\n  <page></band></report>", "нарушена разметка XML в строке 2, позиции 15"},
      {"", "файл пуст"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    ReportTemplate t;
    QString error;
    EXPECT_FALSE(LoadTemplateText(c.text, t, &error));
    EXPECT_EQ(error.toStdString(), c.reason.toStdString());
  }
  QString error;
  ReportTemplate t;
  EXPECT_FALSE(LoadTemplateFile(dir.filePath(QStringLiteral("нет.fr3")), t, &error));
  EXPECT_EQ(error.toStdString(), "файл не найден");
  // A folder exists but can't be read as a template, so it gets a reason of its own instead of
  // "not found".
  EXPECT_FALSE(LoadTemplateFile(dir.path(), t, &error));
  EXPECT_EQ(error.toStdString(), "это папка, а не файл");
}

TEST(ReportTemplate, ReadmeExampleLoadsAndPrepares) {
  QFile readme(QString::fromUtf8(MAV_REPORT_README));
  ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(readme.readAll());
  // Takes the first xml block of the README, up to the nearest closing fence; the option lets the
  // dot match line breaks. That block must therefore stay a complete template.
  const auto m = QRegularExpression(QStringLiteral("```xml\\n(.*?)```"), QRegularExpression::DotMatchesEverythingOption).match(text);
  ASSERT_TRUE(m.hasMatch());
  ReportTemplate t;
  ASSERT_TRUE(LoadTemplateText(m.captured(1).toUtf8(), t));
  // The dataset's name has to match the one in the README's example, or the band would print no
  // rows and the last check would fail.
  MemoryDataset events(QStringLiteral("Архив событий"),
                       {QStringLiteral("Дата и время"), QStringLiteral("Название параметра"), QStringLiteral("Значение"),
                        QStringLiteral("Бит внимания")});
  events.AddRow({Value::Date(EncodeDateTime(2026, 1, 2, 3, 4, 5, 0)), Value::String(QStringLiteral("Насос 1")),
                 Value::Integer(7), Value::Bool(true)});
  Report report;
  report.SetTemplate(t);
  report.AddDataset(&events);
  ASSERT_TRUE(report.PrepareReport());
  ASSERT_EQ(report.PreparedPages().size(), 1u);
  EXPECT_EQ(report.PreparedPages()[0].RowCount(), 1);
}

}  // namespace
}  // namespace mav::report
