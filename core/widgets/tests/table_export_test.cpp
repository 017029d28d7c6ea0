/*
 * Exports a small table to xlsx and PDF files and reads the results back from disk. The fixture
 * fills the view's own source with three rows and hides the last column; each test then filters,
 * sorts or selects before exporting. Workbooks are checked by searching the raw XML of their zip
 * entries, so the expectations depend on exact cell text. The last test also checks the messages
 * sent to the user.
 */
#include "widgets/table_export.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <QFile>
#include <QItemSelectionModel>
#include <string>

#include "registry_fixture.h"
#include "table_fixture.h"
#include "platform/notifier.h"
#include "widgets/table_view.h"

using mav::DVariant;
using mav::EncodeDateTime;
using mav::TmavTableView;
using namespace mavtest;

namespace {

// One entry of a zip file as text; empty when it is missing.
std::string ZipEntry(const std::string& file, const char* name) {
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY, &error);
  if (!archive) return {};
  std::string text;
  zip_stat_t stat;
  // The stat gives the unpacked size, which sizes the buffer before reading. A failed read returns
  // -1, which the max turns into an empty text.
  if (zip_stat(archive, name, 0, &stat) == 0) {
    if (zip_file_t* entry = zip_fopen(archive, name, 0)) {
      text.resize(stat.size);
      text.resize(std::max<zip_int64_t>(zip_fread(entry, text.data(), stat.size), 0));
      zip_fclose(entry);
    }
  }
  zip_close(archive);
  return text;
}

// A view of pumps: a name, a count, a real value, a time and a hidden note.
class TableExportTest : public ::testing::Test {
protected:
  TableExportTest() {
    // The source belongs to the view, so the fixture only borrows the pointer and must not delete
    // it.
    source = view.getDataSource();
    AddColumns(*source, {"Название", "Счёт", "Значение", "Время", "Заметка"});
    AddRow(*source, {T("Насос <1> & \"A\""), I(42), D(12.5), DVariant::DateTime(EncodeDateTime(2024, 1, 2, 3, 4, 5, 0)), T("n1")});
    AddRow(*source, {T("Насос 2"), I(-7), D(0.125), DVariant::DateTime(EncodeDateTime(2024, 1, 3, 0, 0, 0, 0)), T("n2")});
    // The third row has no value and no time, so the exports also meet null cells.
    AddRow(*source, {T("Задвижка"), I(1000000), DVariant(), DVariant(), T("n3")});
    view.setColumnHidden(4, true);
  }
  TmavTableView view;
  mav::DVclDataSource* source;
  TempDir dir;
};

}  // namespace

TEST(TableExportFormat, QtDateTimeFormatsBecomeExcelNumberFormats) {
  struct Case {
    const char* qt;
    const char* excel;
  };
  // Months turn to lower case, milliseconds "zzz" become "000", and quoted literals change from
  // single to double quotes. An empty format falls back to the full date and time.
  const Case cases[] = {
      {"dd.MM.yyyy hh:mm:ss", "dd.mm.yyyy hh:mm:ss"},
      {"dd.MM.yy  hh:mm:ss.zzz", "dd.mm.yy  hh:mm:ss.000"},
      {"yyyy-MM-dd'T'HH:mm", "yyyy-mm-dd\"T\"hh:mm"},
      {"d.M.yy h:m", "d.m.yy h:m"},
      {"hh:mm AP", "hh:mm AM/PM"},
      {"", "dd.mm.yyyy hh:mm:ss"},
  };
  for (const Case& c : cases) EXPECT_EQ(mav::ExcelDateTimeFormat(c.qt), c.excel) << c.qt;
}

TEST_F(TableExportTest, TheSheetHoldsTheShownRowsAndColumnsWithTypedValues) {
  view.setColumnFilter(0, "насос");  // Cyrillic does not fold: nothing passes
  // This replaces the filter set just before on the same column. If the two added up, no pump
  // would reach the sheet.
  view.setColumnFilter(0, "Насос");
  const std::string file = dir / "table.xlsx";
  ASSERT_TRUE(view.exportData(file, 0, true));
  const std::string sheet = ZipEntry(file, "xl/worksheets/sheet1.xml");
  const std::string strings = ZipEntry(file, "xl/sharedStrings.xml");
  const std::string styles = ZipEntry(file, "xl/styles.xml");
  // A missing entry reads as empty text, and the checks for absent text would then pass for
  // nothing, so the sheet must have content first.
  ASSERT_FALSE(sheet.empty());
  // Captions and texts, escaped; the filtered-out row and the hidden column are not there.
  EXPECT_NE(strings.find("Название"), std::string::npos);
  EXPECT_NE(strings.find("Насос &lt;1&gt; &amp; \"A\""), std::string::npos) << strings;
  EXPECT_NE(strings.find("Насос 2"), std::string::npos);
  EXPECT_EQ(strings.find("Задвижка"), std::string::npos);
  EXPECT_EQ(strings.find("Заметка"), std::string::npos);
  EXPECT_EQ(strings.find("n1"), std::string::npos);
  // Numbers as numbers; date-times as serial dates under the shown format.
  EXPECT_NE(sheet.find("<c r=\"B2\"><v>42</v></c>"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("<c r=\"C2\"><v>12.5</v></c>"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("<c r=\"B3\"><v>-7</v></c>"), std::string::npos) << sheet;
  // The whole part counts days and the fraction is the time: 3:04:05 is 11045 seconds, and 11045 /
  // 86400 = 0.127835648. The closing tag is left out of the search because more digits may follow.
  EXPECT_NE(sheet.find("<v>45293.127835648"), std::string::npos) << sheet;  // 02.01.2024 03:04:05
  EXPECT_NE(sheet.find("<v>45294</v>"), std::string::npos) << sheet;
  EXPECT_NE(styles.find("formatCode=\"dd.mm.yyyy hh:mm:ss\""), std::string::npos) << styles;
  // The header takes row 1 and the two pumps rows 2 and 3, so a cell A4 would mean the filtered
  // row got through.
  EXPECT_EQ(sheet.find("r=\"A4\""), std::string::npos);
  // The open-ended search catches column E in every row, which is where the hidden fifth column
  // would land.
  EXPECT_EQ(sheet.find("r=\"E"), std::string::npos);
}

TEST_F(TableExportTest, RowsAsShownSortedAndOnlySelectedWhenAsked) {
  // Descending counts give 1000000, 42, -7, so without a header the last one lands in B3.
  view.sortByColumn(1, Qt::DescendingOrder);
  const std::string all = dir / "all.xlsx";
  ASSERT_TRUE(view.exportDataEx({all, false, false}));
  const std::string sheet = ZipEntry(all, "xl/worksheets/sheet1.xml");
  // No header: the first row is the largest count.
  EXPECT_NE(sheet.find("<c r=\"B1\"><v>1000000</v></c>"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("<c r=\"B3\"><v>-7</v></c>"), std::string::npos) << sheet;

  // recordAt counts in source order, whatever the sorting, so 1 is still "Насос 2" although it is
  // shown last. Making it current first gives the selection below its index.
  view.setCurrentItem(source->recordAt(1));
  view.treeView()->selectionModel()->select(view.treeView()->currentIndex(),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  const std::string selected = dir / "selected.xlsx";
  ASSERT_TRUE(view.exportDataEx({selected, true, true}));
  const std::string strings = ZipEntry(selected, "xl/sharedStrings.xml");
  EXPECT_NE(strings.find("Насос 2"), std::string::npos);
  EXPECT_EQ(strings.find("Задвижка"), std::string::npos);
}

TEST_F(TableExportTest, AFileThatCannotBeWrittenIsAFailure) {
  EXPECT_FALSE(view.exportData("", 0, true));
  EXPECT_FALSE(view.exportData(dir / "missing/folder/table.xlsx", 0, true));
  // The path itself is writable here; it is the 1 in place of 0 that makes the export fail, and it
  // must do so without leaving a file behind.
  EXPECT_FALSE(view.exportData(dir / "other.csv", 1, true));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(dir / "other.csv")));
}

TEST_F(TableExportTest, PrintsIntoAPdfFile) {
  const std::string file = dir / "table.pdf";
  mav::TmavPrintInfoEx info;
  info.fileName = file;
  info.title = "Насосы";
  info.landscape = true;
  view.printEx(info);
  QFile pdf(QString::fromStdString(file));
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  // Every PDF starts with these five bytes. The size check below rules out a file that holds
  // little more than its header.
  const QByteArray head = pdf.read(5);
  EXPECT_EQ(head, "%PDF-");
  EXPECT_GT(pdf.size(), 1000);
}

TEST_F(TableExportTest, TheUsersExportSaysWhereTheFileWent) {
  mav::RecordingNotifier notifier;
  // Declared after the notifier, so it is destroyed first and never outlives the object it refers
  // to.
  mav::ScopedNotifier scoped(notifier);
  // The name has no extension, and the export is expected to add ".xlsx". The second name already
  // has one, and its message shows it is not added twice.
  const QString chosen = QString::fromStdString(dir / "pumps");
  ASSERT_TRUE(view.exportToChosenFile(chosen));
  EXPECT_TRUE(QFile::exists(chosen + ".xlsx"));
  EXPECT_FALSE(view.exportToChosenFile(QString::fromStdString(dir / "missing/folder/table.xlsx")));
  const auto messages = notifier.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].kind, mav::MessageKind::Information);
  EXPECT_EQ(messages[0].text, "Данные сохранены в файл \"" + (chosen + ".xlsx").toStdString() + "\"");
  EXPECT_EQ(messages[1].kind, mav::MessageKind::Error);
  // The / binds tighter than +, so the path is joined before the quotes are put around it.
  EXPECT_EQ(messages[1].text, "Не удалось записать файл \"" + dir / "missing/folder/table.xlsx" + "\"");
}
