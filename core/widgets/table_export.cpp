/*
 * Turns a table already reduced to its shown cells into a workbook or a printed document. The
 * workbook keeps types: finite numbers and date-times become numeric cells, with the Qt date
 * format translated into Excel's, and the rest becomes text. Printing uses only the cell texts,
 * builds one HTML table from them and leaves layout and page breaks to QTextDocument. Both walk
 * the rows in order and leave the table unchanged.
 */
#include "widgets/table_export.h"

#include <xlsxwriter.h>

#include <QPrinter>
#include <QTextDocument>
#include <cmath>
#include <map>

namespace mav {

namespace {

// Excel limits a cell's text to 32767 characters.
constexpr qsizetype MaxCellText = 32767;

// A piece of a Qt date format and the Excel code that replaces it.
struct Token {
  const char* qt;
  const char* excel;
};

// Longest first, so that "yyyy" is not read as two "yy".
constexpr Token Tokens[] = {{"yyyy", "yyyy"}, {"MMMM", "mmmm"}, {"dddd", "dddd"}, {"zzz", "000"}, {"MMM", "mmm"},
                            {"ddd", "ddd"},   {"yy", "yy"},     {"MM", "mm"},     {"dd", "dd"},   {"hh", "hh"},
                            {"HH", "hh"},     {"mm", "mm"},     {"ss", "ss"},     {"AP", "AM/PM"}, {"ap", "AM/PM"},
                            {"M", "m"},       {"d", "d"},       {"h", "h"},       {"H", "h"},     {"m", "m"},
                            {"s", "s"},       {"z", "0"}};

}  // namespace

// Scans from left to right, taking a quoted text, a token or a single character at each step. For
// example "d MMM 'г.' yyyy" becomes d mmm "г." yyyy. Months and minutes both end up as "mm"; Excel
// tells them apart by the hours or seconds next to them.
std::string ExcelDateTimeFormat(const QString& qtFormat) {
  const std::string format = qtFormat.toStdString();
  std::string result;
  size_t i = 0;
  while (i < format.size()) {
    if (format[i] == '\'') {
      // Quoted text stands as it is; '' is one quote.
      const size_t end = format.find('\'', i + 1);
      // When the closing quote is missing, the rest of the format counts as quoted.
      const std::string text = format.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      result += text.empty() ? "\\'" : "\"" + text + "\"";
      i = end == std::string::npos ? format.size() : end + 1;
      continue;
    }
    bool matched = false;
    for (const Token& token : Tokens) {
      const size_t length = std::char_traits<char>::length(token.qt);
      if (format.compare(i, length, token.qt) == 0) {
        result += token.excel;
        i += length;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    const char c = format[i++];
    // Excel could read a stray letter as a format code, so it is escaped: "yyyy-MM-ddTHH:mm"
    // becomes yyyy-mm-dd\Thh:mm.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '"' || c == '\\') {
      result += '\\';
    }
    result += c;
  }
  return result.empty() ? "dd.mm.yyyy hh:mm:ss" : result;
}

bool WriteXlsx(const TmavShownTable& table, const std::string& fileName, bool header) {
  if (fileName.empty()) return false;
  lxw_workbook* workbook = workbook_new(fileName.c_str());
  if (!workbook) return false;
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
  lxw_format* bold = workbook_add_format(workbook);
  format_set_bold(bold);
  // Keyed by the Excel format, so a thousand dates shown alike share one format object in the
  // workbook.
  std::map<std::string, lxw_format*> dateFormats;
  const auto dateFormat = [&](const QString& qtFormat) {
    const std::string excel = ExcelDateTimeFormat(qtFormat);
    auto& format = dateFormats[excel];
    if (!format) {
      format = workbook_add_format(workbook);
      format_set_num_format(format, excel.c_str());
    }
    return format;
  };
  // Cut before conversion, since the limit counts characters and not UTF-8 bytes. The library
  // refuses longer strings, which would leave the cell empty.
  const auto text = [](const QString& value) { return value.left(MaxCellText).toStdString(); };

  lxw_row_t row = 0;
  if (header) {
    for (size_t column = 0; column < table.captions.size(); ++column)
      worksheet_write_string(sheet, row, static_cast<lxw_col_t>(column), text(table.captions[column]).c_str(), bold);
    ++row;
  }
  // A column of 140 pixels becomes 20 units wide; one of 14 pixels would be 2 and is raised to 4.
  for (size_t column = 0; column < table.widths.size(); ++column)
    // Excel's width unit is about seven pixels of its default font.
    worksheet_set_column(sheet, static_cast<lxw_col_t>(column), static_cast<lxw_col_t>(column),
                         std::max(4.0, table.widths[column] / 7.0), nullptr);
  for (const auto& cells : table.rows) {
    for (size_t column = 0; column < cells.size(); ++column) {
      const TmavShownCell& cell = cells[column];
      const auto col = static_cast<lxw_col_t>(column);
      switch (cell.value.type()) {
        // Nothing is written, but the column number still advances, so the cells after it keep
        // their places.
        case DVariant::tagNull: break;
        case DVariant::tagInt:
        case DVariant::tagDouble:
          // A workbook cell cannot hold NaN or infinity as a number, so these go in as their shown
          // text.
          if (std::isfinite(cell.value.toDouble())) worksheet_write_number(sheet, row, col, cell.value.toDouble(), nullptr);
          else worksheet_write_string(sheet, row, col, text(cell.text).c_str(), nullptr);
          break;
        case DVariant::tagDateTime:
          // The value goes in unconverted; only the number format makes it appear as a date.
          worksheet_write_number(sheet, row, col, cell.value.toDateTime(), dateFormat(cell.dateTimeFormat));
          break;
        default:
          if (!cell.text.isEmpty()) worksheet_write_string(sheet, row, col, text(cell.text).c_str(), nullptr);
          break;
      }
    }
    ++row;
  }
  // The library writes the file only here, so a bad path or a full disk shows up in this result.
  // The call also frees the workbook with its sheet and formats, which must not be used
  // afterwards.
  return workbook_close(workbook) == LXW_NO_ERROR;
}

void PrintShownTable(const TmavShownTable& table, QPrinter& printer, const QString& title, bool header) {
  QString html = QStringLiteral("<html><body>");
  if (!title.isEmpty()) html += QStringLiteral("<h3>%1</h3>").arg(title.toHtmlEscaped());
  html += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\" width=\"100%\">");
  if (header) {
    html += QStringLiteral("<thead><tr>");
    for (const QString& caption : table.captions) html += QStringLiteral("<th>%1</th>").arg(caption.toHtmlEscaped());
    html += QStringLiteral("</tr></thead>");
  }
  html += QStringLiteral("<tbody>");
  for (const auto& cells : table.rows) {
    html += QStringLiteral("<tr>");
    for (const TmavShownCell& cell : cells) {
      const bool number = cell.value.type() == DVariant::tagInt || cell.value.type() == DVariant::tagDouble;
      // Both values go into a single arg() call, so a "%1" inside a cell's text is not taken for a
      // placeholder.
      html += QStringLiteral("<td%1>%2</td>").arg(number ? QStringLiteral(" align=\"right\"") : QString(), cell.text.toHtmlEscaped());
    }
    html += QStringLiteral("</tr>");
  }
  html += QStringLiteral("</tbody></table></body></html>");
  QTextDocument document;
  document.setHtml(html);
  document.print(&printer);
}

}  // namespace mav
