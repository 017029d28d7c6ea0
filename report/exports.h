#pragma once
// Exports of prepared pages into files. Each overwrites without asking and answers success.
#include <vector>

#include "export_options.h"
#include "report.h"

namespace mav::report {

//! What a spreadsheet export had to change to fit the format.
struct XlsxOutcome {
  //! Text cells cut to kXlsxMaxCellText characters.
  size_t cutCells = 0;
};
//! The users' sentence for the texts a spreadsheet export cut to fit their cells.
QString CutCellsText(size_t cells);

//! Spreadsheet through libxlsxwriter. Texts longer than a cell holds are cut; how many cells were
//! cut goes to the outcome and, with the file, to the log.
bool ExportXlsx(const std::vector<PreparedPage>& pages, const XlsxOptions& options, XlsxOutcome* outcome = nullptr);
//! PDF, one sheet of paper per page.
bool ExportPdf(const std::vector<PreparedPage>& pages, const ExportOptions& options);
//! HTML: every page at its fixed width, objects in place.
bool ExportHtml(const std::vector<PreparedPage>& pages, const ExportOptions& options);
//! Plain text (UTF-8): a line per band, objects at their columns.
bool ExportText(const std::vector<PreparedPage>& pages, const TextOptions& options);
//! CSV (UTF-8 with a byte-order mark): a line per band, the cells of its columns.
bool ExportCsv(const std::vector<PreparedPage>& pages, const CsvOptions& options);
//! XML spreadsheet (the 2003 format of the office suite): a row per band.
bool ExportXml(const std::vector<PreparedPage>& pages, const ExportOptions& options);
//! BMP pictures: the first page in the file named, page N in "<name>_N.bmp".
bool ExportBmp(const std::vector<PreparedPage>& pages, const BmpOptions& options);
//! The file a picture export writes for a page (0-based).
QString BmpPageFileName(const QString& fileName, size_t page);

//! The export of a format with the report's settings and this file name.
bool ExportReport(const Report& report, ExportFormat format, const QString& fileName, XlsxOutcome* outcome = nullptr);
//! The file-dialog filter and the extension of a format.
QString ExportFilter(ExportFormat format);
QString ExportExtension(ExportFormat format);

}  // namespace mav::report
