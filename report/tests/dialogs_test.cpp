// Preview and designer opened and closed offscreen through the dialog hook; printing to PDF.
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "designer_dialog.h"
#include "exports.h"
#include "platform/notifier.h"
#include "dialog_hook.h"
#include "preview_dialog.h"
#include "render.h"
#include "test_support.h"

namespace mav::report {
namespace {

// The paper's 60 mm less two margins of 10 leaves 40 mm for bands. The 8 mm header and five rows
// of 6 mm take 38; a sixth row would need 44. The nine rows of SetUp therefore print as five and
// four, and the page counts expected by the tests hang on these heights.
constexpr const char* kTemplate = R"(<report>
  <variables><variable name="Title">Сводка</variable></variables>
  <page width="120" height="60" left="10" top="10" right="10" bottom="10">
    <band type="PageHeader" height="8"><text width="100" size="12" bold="true" align="center">[Title]</text></band>
    <band type="MasterData" height="6" dataset="Данные">
      <text width="50" frame="left,top,right,bottom">[Данные."Имя"]</text>
      <checkbox left="50" width="6" height="6">[Данные."Флаг"]</checkbox>
    </band>
  </page>
</report>)";

class ReportDialogs : public ::testing::Test {
protected:
  void SetUp() override {
    // Rows 0, 3 and 6 get a set check box, so both states of the box are drawn on each of the two
    // pages.
    for (int i = 0; i < 9; ++i) data_.AddRow({Value::String(QStringLiteral("строка %1").arg(i)), Value::Bool(i % 3 == 0)});
    report_.SetTemplate(test::TemplateOf(kTemplate));
    report_.AddDataset(&data_);
  }
  // The hooks capture locals of the test body by reference. An empty hook goes in after each test,
  // so that a dialog opened later can't run one whose locals are gone.
  void TearDown() override { SetDialogHook({}); }

  // Stands before report_, which is given its address in SetUp: members are destroyed in reverse
  // order, so the dataset outlives the report.
  MemoryDataset data_{QStringLiteral("Данные"), {QStringLiteral("Имя"), QStringLiteral("Флаг")}};
  Report report_;
};

// Counts the pixels that differ. Images of unequal size give -1, which a comparison with 0 also
// refuses. Both are brought to RGB32 first, so a mere difference in storage format isn't counted.
int DifferentPixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return -1;
  const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
  int different = 0;
  for (int row = 0; row < x.height(); ++row)
    for (int col = 0; col < x.width(); ++col) different += x.pixel(col, row) != y.pixel(col, row);
  return different;
}

TEST_F(ReportDialogs, PreviewShowsThePreparedPagesAndCloses) {
  int calls = 0;
  SetDialogHook([&](QDialog& dialog) {
    ++calls;
    auto* preview = qobject_cast<PreviewDialog*>(&dialog);
    ASSERT_NE(preview, nullptr);
    ASSERT_EQ(report_.PreparedPages().size(), 2u);
    for (int page : {0, 1}) {
      preview->ShowPage(page);
      for (double zoom : {1.0, 1.5}) {
        preview->SetZoom(zoom);
        // The widget on screen is compared with a page rendered directly at the same pixels per
        // millimetre. Both are expected to come out identical, so no tolerance is allowed at
        // either zoom.
        const QImage shown = preview->pageWidget()->grab().toImage();
        const QImage direct = RenderPageImage(report_.PreparedPages()[static_cast<size_t>(page)], ScreenPixelsPerMm(zoom));
        EXPECT_EQ(shown.size(), direct.size());
        EXPECT_EQ(DifferentPixels(shown, direct), 0) << "page " << page << " zoom " << zoom;
      }
    }
    // Two pages have the indexes 0 and 1. An index past the end must leave the preview on 1.
    preview->ShowPage(5);
    EXPECT_EQ(preview->CurrentPage(), 1);
    dialog.reject();
  });
  EXPECT_TRUE(report_.ShowReport(true));
  // The expectations inside the hook count for something only if it ran, hence the counter.
  EXPECT_EQ(calls, 1);
  // The two pages differ, so the comparison above saw real content.
  EXPECT_GT(DifferentPixels(RenderPageImage(report_.PreparedPages()[0], 2), RenderPageImage(report_.PreparedPages()[1], 2)), 0);
}

TEST_F(ReportDialogs, DesignerListsDataEditsAndSaves) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("new.fr3"));
  // A name the template doesn't declare, while "Title" comes from its own variables; the data tree
  // has to offer both.
  report_.SetKnownVariables({QStringLiteral("NameGroup")});
  report_.SetDesignerOpenDir(dir.path());
  SetDialogHook([&](QDialog& dialog) {
    auto* designer = qobject_cast<DesignerDialog*>(&dialog);
    ASSERT_NE(designer, nullptr);
    QStringList data;
    // The iterator visits items at every depth, so datasets, the fields below them and the
    // variables all land in one flat list.
    for (QTreeWidgetItemIterator it(designer->dataTree()); *it; ++it) data << (*it)->text(0);
    EXPECT_TRUE(data.contains(QStringLiteral("Данные")));
    EXPECT_TRUE(data.contains(QStringLiteral("Флаг")));
    EXPECT_TRUE(data.contains(QStringLiteral("Title")));
    EXPECT_TRUE(data.contains(QStringLiteral("NameGroup")));
    // The selection steers the edits: the page is made current before AddBand, and the new band,
    // found as the page's last child, is made current before AddObject.
    designer->structureTree()->setCurrentItem(designer->structureTree()->topLevelItem(0));
    designer->AddBand(BandKind::ReportSummary);
    auto* page = designer->structureTree()->topLevelItem(0);
    designer->structureTree()->setCurrentItem(page->child(page->childCount() - 1));
    designer->AddObject(ReportObject::Kind::Text);
    EXPECT_TRUE(designer->SaveAs(file));
    dialog.accept();
  });
  report_.DesignReport();
  // Two bands came from the template and the summary was added behind them. The report holds the
  // designer's edits once the dialog is accepted.
  ASSERT_EQ(report_.Template().pages[0].bands.size(), 3u);
  EXPECT_EQ(report_.Template().pages[0].bands[2].kind, BandKind::ReportSummary);
  EXPECT_EQ(report_.Template().pages[0].bands[2].objects.size(), 1u);
  EXPECT_EQ(report_.FileName(), file);
  Report reloaded;
  ASSERT_TRUE(reloaded.LoadFromFile(file));
  // Compares what SaveAs wrote with what the report holds in memory, so an edit lost on the way to
  // the file shows here.
  EXPECT_EQ(reloaded.Template(), report_.Template());
}

TEST_F(ReportDialogs, PreviewExportsThroughTheFileDialog) {
  QTemporaryDir dir;
  RecordingNotifier notifier;
  ScopedNotifier scoped(notifier);
  QString answer;
  bool exported = false, failed = true;
  // One hook serves two dialogs. ExportWithDialog opens a file dialog while the preview's call is
  // still running, so the lambda is entered again and the cast tells which dialog it has. The
  // variable answer carries the file name to the inner call; an empty one means cancel.
  SetDialogHook([&](QDialog& dialog) {
    if (auto* files = qobject_cast<QFileDialog*>(&dialog)) {
      if (answer.isEmpty()) return dialog.reject();
      files->selectFile(answer);
      return dialog.accept();
    }
    auto* preview = qobject_cast<PreviewDialog*>(&dialog);
    ASSERT_NE(preview, nullptr);
    answer = dir.filePath(QStringLiteral("from-preview"));  // the extension is added
    exported = preview->ExportWithDialog(ExportFormat::Csv);
    // The temporary folder has no such subfolder, so the name is accepted by the dialog but the
    // file can't be written.
    answer = dir.filePath(QStringLiteral("no/folder/x.csv"));
    failed = !preview->ExportWithDialog(ExportFormat::Csv);
    answer.clear();
    EXPECT_FALSE(preview->ExportWithDialog(ExportFormat::Pdf)) << "cancelled";
    dialog.reject();
  });
  report_.Exports().showProgress = false;
  ASSERT_TRUE(report_.ShowReport());
  EXPECT_TRUE(exported);
  EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("from-preview.csv"))));
  EXPECT_TRUE(failed);
  // Each export says how it went: where the file is, or that it could not be written.
  const auto messages = notifier.Messages();
  // Three exports were asked for, yet two messages are expected: the cancelled one stays silent.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].kind, MessageKind::Information);
  EXPECT_EQ(messages[0].text, "Отчёт сохранён в файл \"" + dir.filePath(QStringLiteral("from-preview.csv")).toStdString() + "\"");
  EXPECT_EQ(messages[1].kind, MessageKind::Error);
  EXPECT_NE(messages[1].text.find("no/folder/x.csv"), std::string::npos);
}

// A spreadsheet export from the preview tells the user how many cells it had to cut.
TEST_F(ReportDialogs, PreviewTellsHowManyCellsTheSpreadsheetCut) {
  QTemporaryDir dir;
  RecordingNotifier notifier;
  ScopedNotifier scoped(notifier);
  data_.AddRow({Value::String(QString(40000, u'ж')), Value::Bool(true)});
  // One character past the limit is the smallest text that has to be cut. The expected count of 2
  // is of cells, not of lost characters.
  data_.AddRow({Value::String(QString(kXlsxMaxCellText + 1, u'з')), Value::Bool(true)});
  const QString file = dir.filePath(QStringLiteral("cut.xlsx"));
  SetDialogHook([&](QDialog& dialog) {
    if (auto* files = qobject_cast<QFileDialog*>(&dialog)) {
      files->selectFile(file);
      return dialog.accept();
    }
    auto* preview = qobject_cast<PreviewDialog*>(&dialog);
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->ExportWithDialog(ExportFormat::Xlsx));
    dialog.reject();
  });
  report_.Exports().showProgress = false;
  ASSERT_TRUE(report_.ShowReport());
  const auto messages = notifier.Messages();
  ASSERT_EQ(messages.size(), 1u);
  // A cut turns the usual information into a warning, still as a single message: the file's place
  // first, the number of cut cells on the next line.
  EXPECT_EQ(messages[0].kind, MessageKind::Warning);
  EXPECT_EQ(messages[0].text, "Отчёт сохранён в файл \"" + file.toStdString() + "\"\n" + CutCellsText(2).toStdString());
}

TEST_F(ReportDialogs, PrintsToAPdfPrinter) {
  QTemporaryDir dir;
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(dir.filePath(QStringLiteral("print.pdf")));
  // Print doesn't prepare pages by itself; PrepareReport has to come first.
  EXPECT_FALSE(report_.Print(printer)) << "nothing prepared yet";
  ASSERT_TRUE(report_.PrepareReport());
  ASSERT_TRUE(report_.Print(printer));
  EXPECT_EQ(test::PdfPageCount(printer.outputFileName()), 2);
}

TEST_F(ReportDialogs, CancelledPrintDialogPrintsNothing) {
  // Pages are ready before the dialog opens, so the false below comes from the cancelled dialog
  // and not from an empty report.
  ASSERT_TRUE(report_.PrepareReport());
  SetDialogHook([](QDialog& dialog) { dialog.reject(); });
  // The typed null picks the overload that takes a parent widget and asks the user, not the one
  // that prints straight to a given QPrinter.
  EXPECT_FALSE(report_.Print(static_cast<QWidget*>(nullptr)));
}

}  // namespace
}  // namespace mav::report
