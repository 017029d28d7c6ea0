#pragma once
// Export of a table as shown into an ".xlsx" workbook, and its printing.
#include <QString>
#include <string>
#include <vector>

#include "archive/table_variant.h"

class QPrinter;

namespace mav {

//! Options of exportDataEx.
struct TmavExportInfoEx {
  //! The ".xlsx" file to write.
  std::string fileName;
  //! Only the selected rows (else every visible row).
  bool selectedOnly = false;
  //! A first row of column captions.
  bool header = true;
};

//! Options of printEx.
struct TmavPrintInfoEx {
  //! A PDF file to print into; empty: the default printer.
  std::string fileName;
  //! A title above the table; empty: the table's caption.
  std::string title;
  //! Only the selected rows (else every visible row).
  bool selectedOnly = false;
  //! Column captions above the rows (repeated on every page).
  bool header = true;
  //! Landscape pages.
  bool landscape = false;
};

//! One cell as shown: its typed value, its text and, for a date-time, the format shown.
struct TmavShownCell {
  DVariant value;
  QString text;
  QString dateTimeFormat;
};

//! The visible columns (in their shown order) and the chosen rows of a table.
struct TmavShownTable {
  std::vector<QString> captions;
  //! Column widths in pixels.
  std::vector<int> widths;
  std::vector<std::vector<TmavShownCell>> rows;
};

//! A Qt date-time format as an Excel number format ("dd.MM.yy hh:mm:ss.zzz" → "dd.mm.yy hh:mm:ss.000").
std::string ExcelDateTimeFormat(const QString& qtFormat);
//! Writes the table as the first sheet of a workbook: numbers as numbers, date-times as dates in
//! their shown format, the rest as text. False when the file cannot be written.
bool WriteXlsx(const TmavShownTable& table, const std::string& fileName, bool header);
//! Prints the table (texts as shown) with a title.
void PrintShownTable(const TmavShownTable& table, QPrinter& printer, const QString& title, bool header);

}  // namespace mav
