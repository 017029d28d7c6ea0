// The view form: export and printing of the active page, and the info texts printed with it.
#include "view_form.h"

#include <QPageLayout>
#include <QPrinter>
#include <QTabWidget>

#include "export_form.h"
#include "qwt_plot.h"
#include "widgets/table_view.h"

#include "view_form_internal.h"

namespace mavArc {

using mav::TDateTime;
using mav::TmavTableView;
using namespace view_form_detail;

namespace {

// A part of a file name: separators, "..", characters no file system takes and control
// characters become "_".
std::string SafeFileNamePart(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The unsigned copy keeps the control character test right where char is signed: bytes of 0x80
    // and above, such as those of UTF-8 Cyrillic, would be negative, count as below 0x20 and be
    // lost. They pass unchanged.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Two dots give one "_" and the second is skipped, so "a..b" becomes "a_b" and "a...b" becomes
    // "a_.b". A single dot stays.
    if (c == '.' && i + 1 < text.size() && text[i + 1] == '.') {
      out += '_';
      ++i;
    } else if (c < 0x20 || c == 0x7f ||
               std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) {
      out += '_';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Export and print

TmavTableView* TmavArcView::GetActiveTable() const {
  // Only a direct child of the page counts, not a table nested deeper. Null means no current page
  // or no such table, and the callers below check for it.
  QWidget* page = pcArcView->currentWidget();
  if (!page) return nullptr;
  return page->findChild<TmavTableView*>(QString(), Qt::FindDirectChildrenOnly);
}

// The stamps come from BeginDate and EndDate, the form's local dates, not from the interval last
// read. Only the group name needs cleaning, as the rest is built from fixed formats.
std::string TmavArcView::ExportFileName() const {
  const std::string name = SafeFileNamePart(NameViewGroup);
  return name + " - " + FormatDelphi("yyyy_mm_dd_hhmm", BeginDate) + "-" + FormatDelphi("yyyy_mm_dd_hhmm", EndDate) +
         ".xlsx";
}

std::string TmavArcView::ExportActiveTable() {
  TmavTableView* table = GetActiveTable();
  if (!table) return {};
  const std::string name = ExportFileName();
  // An empty result stands both for a page without a table and for an export that failed.
  return table->exportData(name, 0, true) ? name : std::string();
}

TxModalResult TmavArcView::ShowExportForm() {
  // An installed handler replaces the built-in dialog entirely, and its result is passed on as it
  // is.
  if (OnShowExportForm) return OnShowExportForm(*this);
  TfrmExportData form(this, this);
  return form.exec() == QDialog::Accepted ? Mavarc_tlb::xmrOk : Mavarc_tlb::xmrCancel;
}

void TmavArcView::PrintActivePage(const std::string& pdfFile) {
  QWidget* page = pcArcView->currentWidget();
  if (!page) return;
  // The graph page goes first, since it prints through the plot and not through a table.
  if (page == Pages[int(Page::Graphic)]) {
    if (pdfFile.empty()) {
      mavQwtPlot1->Print(nullptr);
      return;
    }
    QPrinter printer(QPrinter::HighResolution);
    // Setting the format explicitly makes the output PDF even when the file name has another
    // suffix.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdfFile));
    printer.setPageOrientation(QPageLayout::Landscape);
    mavQwtPlot1->Print(&printer);
    return;
  }
  TmavTableView* table = GetActiveTable();
  if (!table) return;
  if (pdfFile.empty()) {
    table->print();
  } else {
    mav::TmavPrintInfoEx info;
    info.fileName = pdfFile;
    table->printEx(info);
  }
}

// ---------------------------------------------------------------------------------------------
// Info texts

std::vector<TmavTableView*> TmavArcView::InfoTables() const {
  // The signals and log book tables are left out. SetRecorderMode also takes its tables from here,
  // so a change to this list alters which tables it sorts.
  return {Tables[int(Page::Event)], Tables[int(Page::NoPeriodicAnalog)], Tables[int(Page::NoPeriodicCounter)],
          Tables[int(Page::PeriodicAnalog)], Tables[int(Page::PeriodicCounter)]};
}

void TmavArcView::SetShortInfoText(const std::string& text) {
  for (TmavTableView* table : InfoTables()) table->setTableShortInfo(QString::fromStdString(text));
}

void TmavArcView::SetUserInfoText(const std::string& text) {
  for (TmavTableView* table : InfoTables()) table->setUserInfoText(QString::fromStdString(text));
  mavQwtPlot1->SetUserInfo(text);
}

void TmavArcView::SetTableCaption(const std::string& text, int32_t tableType) {
  // Indexed by tableType - 1, so the order is part of the interface: type 1 is PeriodicAnalog,
  // type 3 is Event, type 5 is NoPeriodicCounter.
  static constexpr Page kByType[] = {Page::PeriodicAnalog, Page::PeriodicCounter, Page::Event, Page::NoPeriodicAnalog,
                                     Page::NoPeriodicCounter};
  // 0 addresses all five tables and 1 to 5 a single one; anything else changes nothing, the plot
  // included.
  if (tableType < 0 || tableType > 5) return;
  for (int type = 1; type <= 5; ++type)
    if (tableType == 0 || tableType == type)
      Tables[int(kByType[type - 1])]->setTableCaption(QString::fromStdString(text));
  // The plot takes the text for every accepted type, even when just one table was addressed.
  mavQwtPlot1->SetPlotInfo(text);
}

}  // namespace mavArc
