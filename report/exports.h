#pragma once
// Exports of prepared pages into files. Each overwrites without asking and answers success.
#include <vector>

#include "export_options.h"
#include "report.h"

namespace mav::report {

//! Spreadsheet through libxlsxwriter.
bool ExportXlsx(const std::vector<PreparedPage>& pages, const XlsxOptions& options);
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
bool ExportReport(const Report& report, ExportFormat format, const QString& fileName);
//! The file-dialog filter and the extension of a format.
QString ExportFilter(ExportFormat format);
QString ExportExtension(ExportFormat format);

}  // namespace mav::report
