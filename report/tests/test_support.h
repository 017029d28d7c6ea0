#pragma once
// Helpers of the report tests: templates from text, zip entries, PDF page counts.
#include <QByteArray>
#include <QString>

#include <map>
#include <optional>

#include "report.h"

namespace mav::report::test {

//! A report whose template is the given XML; fails the test when it does not load.
ReportTemplate TemplateOf(const char* xml);
//! The text of one object of a prepared band.
QString ItemText(const Report& report, size_t page, size_t band, size_t item);
//! One entry of a zip file; nothing when the file or the entry is missing.
std::optional<QByteArray> ZipEntry(const QString& zipFile, const char* entry);
//! Pages of a PDF file (its "/Type /Page" objects).
int PdfPageCount(const QString& fileName);

//! A sheet of an .xlsx file: cell reference to its text (shared strings resolved) and type.
struct SheetCell {
  QString type;  // "s", "n", "b", "str" or "" for a number
  QString value;
};
std::map<QString, SheetCell> ReadSheet(const QString& xlsxFile, int sheet);
int SheetCount(const QString& xlsxFile);

}  // namespace mav::report::test
