#pragma once
// Settings of the exports of prepared pages.
#include <QString>

namespace mav::report {

enum class ExportFormat { Xlsx, Pdf, Html, Text, Csv, Xml, Bmp };

//! The most characters (UTF-16 units) a spreadsheet cell holds: a longer text is cut there.
inline constexpr qsizetype kXlsxMaxCellText = 32767;

//! Every export writes without asking before it overwrites a file.
struct ExportOptions {
  QString fileName;
  //! A progress window while writing (only in a window program).
  bool showProgress = true;
  //! Opens the written file with the desktop's handler of its kind.
  bool openAfterExport = false;
};

struct XlsxOptions : ExportOptions {
  bool pictures = true;   //!< check boxes as pictures (else as TRUE/FALSE cells)
  bool pageBreaks = true; //!< a sheet page break where a report page starts
  bool wysiwyg = true;    //!< the objects' grid, sizes and merges (else one column per object column)
  bool asText = false;    //!< every cell as text
  bool background = true; //!< objects' fill colours
  //! 0: every page on one sheet; 1: one sheet per page.
  int oneFileMode = 0;
};

struct CsvOptions : ExportOptions {
  QString separator = QStringLiteral(";");
};

struct TextOptions : ExportOptions {
  bool pageBreaks = true;  //!< a form feed between pages
};

struct BmpOptions : ExportOptions {
  double dpi = 96;
};

//! The filters' settings a report keeps for its preview.
struct ExportSettings {
  XlsxOptions xlsx;
  CsvOptions csv;
  TextOptions text;
  BmpOptions bmp;
  ExportOptions pdf, html, xml;
  //! Shown progress for every export started from the preview.
  bool showProgress = true;
};

}  // namespace mav::report
