/*
 * Turns prepared report pages into xlsx, PDF, HTML, text, CSV, XML spreadsheet and BMP files.
 * ExportReport picks the exporter by format and hands it a copy of the report's settings with file
 * name and progress flag filled in. The xlsx, CSV and XML exporters first lay the items out with
 * BuildGrid, while the others walk pages and bands or render whole pages. XlsxWriter collects
 * cells in its own sheet objects beside a libxlsxwriter workbook, closes the workbook to a
 * temporary package and then joins both into the target. A written file ends in Finish, which may
 * open it on the desktop.
 */
#include "exports.h"

#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProgressDialog>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QTextStream>
#include <QUrl>
#include <QXmlStreamWriter>

#include <xlsxwriter.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <set>

#include "grid.h"
#include "platform/log.h"
#include "platform/notifier.h"
#include "platform/paths.h"
#include "render.h"
#include "xlsx_sheet.h"

namespace mav::report {
namespace {

// A progress window, only when asked and a widget application runs.
class Progress {
public:
  Progress(bool show, int total, const QString& what) {
    // A total of 0 or 1 has no intermediate step to show. dialog_ then stays null and Step does
    // nothing.
    if (!show || total <= 1 || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    // A null cancel text gives a dialog without a cancel button, so the loops that call Step need
    // no check for a cancelled export.
    dialog_ = std::make_unique<QProgressDialog>(what, QString(), 0, total);
    dialog_->setWindowModality(Qt::ApplicationModal);
    dialog_->setMinimumDuration(500);
  }
  void Step(int done) {
    if (!dialog_) return;
    dialog_->setValue(done);
    // Lets the window repaint while the export holds the thread; application modality keeps the
    // user's input away from the other windows meanwhile.
    QCoreApplication::processEvents();
  }

private:
  std::unique_ptr<QProgressDialog> dialog_;
};

// The file must be complete when this is called, so callers commit it before the call or in the
// argument itself. The result is passed through: a desktop that fails to open the file does not
// turn a written export into a failed one.
bool Finish(bool ok, const ExportOptions& options) {
  if (ok && options.openAfterExport)
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(options.fileName).absoluteFilePath()));
  return ok;
}

QString ExportingText() { return QStringLiteral("Экспорт..."); }

// Our date tokens in the spreadsheet's format code ("nn" minutes become "mm").
std::string DateFormatCode(const QString& pattern) {
  // An empty pattern falls back to full date and time. "hh:nn:ss.zzz" becomes "hh:mm:ss.000"; the
  // spreadsheet reads "mm" next to hours or seconds as minutes, and elsewhere as the month.
  QString code = pattern.isEmpty() ? QStringLiteral("dd.mm.yyyy hh:nn:ss") : pattern;
  code.replace(QStringLiteral("nn"), QStringLiteral("mm"), Qt::CaseInsensitive);
  code.replace(QStringLiteral("zzz"), QStringLiteral("000"), Qt::CaseInsensitive);
  return code.toStdString();
}

std::string NumberFormatCode(int decimals) {
  // 2 decimals give "0.00", 0 or a negative count gives "0". The count is capped at 15, about the
  // number of significant digits a double carries.
  return decimals <= 0 ? std::string("0") : "0." + std::string(std::min(decimals, 15), '0');
}

// Drops the alpha byte, since the library takes colours as 0xRRGGBB: opaque red 0xFFFF0000 becomes
// 0xFF0000.
uint32_t Rgb(const QColor& c) { return static_cast<uint32_t>(c.rgb() & 0xFFFFFF); }

// Cells go straight into our own sheet XML (xlsx_sheet.h); libxlsxwriter writes the formats,
// the sheets' settings, the pictures and the package around them, with no cells of its own.
class XlsxWriter {
public:
  explicit XlsxWriter(const XlsxOptions& options) : options_(options) {}

  // The target is opened first, so an unwritable path fails before any work is done. QSaveFile
  // replaces an existing file at commit(), so each return before that leaves the old file as it
  // was.
  bool Run(const std::vector<PreparedPage>& pages) {
    QSaveFile file(options_.fileName);
    if (!file.open(QIODevice::WriteOnly)) return false;
    std::vector<Grid> grids;
    // Mode 1 makes one grid, and so at least one sheet, for each page; any other value puts the
    // whole page range into a single grid.
    if (options_.oneFileMode == 1)
      for (size_t p = 0; p < pages.size(); ++p) grids.push_back(BuildGrid(pages, p, p + 1, options_.wysiwyg));
    else
      grids.push_back(BuildGrid(pages, 0, pages.size(), options_.wysiwyg));
    // Opened just to reserve a unique name, then closed so that the library can write to that
    // path. The object has to live until WritePackage is done, because its destructor deletes the
    // file.
    QTemporaryFile package(QDir(QDir::tempPath()).filePath(QStringLiteral("mav_xlsx_XXXXXX")));
    if (!package.open()) return false;
    package.close();
    workbook_ = workbook_new(QFile::encodeName(package.fileName()).constData());
    if (!workbook_) return false;
    Progress progress(options_.showProgress, static_cast<int>(grids.size()), ExportingText());
    for (size_t g = 0; g < grids.size(); ++g) {
      WriteGrid(grids[g]);
      progress.Step(static_cast<int>(g + 1));
    }
    // Reached without a sheet when mode 1 meets an empty page list: there are no grids then, and
    // WriteGrid is what opens sheets otherwise.
    if (!sheet_) NewSheet();  // a workbook needs a sheet
    for (const auto& sheet : sheets_) cutCells_ += sheet.CutTexts();
    // The order of the operands is the order of the work. workbook_close writes the temporary
    // package and frees the workbook, WritePackage needs that package, and commit() comes last, so
    // a failure in either earlier step leaves the target unreplaced.
    return workbook_close(workbook_) == LXW_NO_ERROR && xlsx::WritePackage(package.fileName(), sheets_, file) &&
           file.commit();
  }
  //! Text cells the sheets cut to what a cell holds.
  size_t CutCells() const { return cutCells_; }

private:
  // A cell as it goes out; a later one in the same place replaces it, as in the library.
  struct Out {
    enum class Kind : uint8_t { Blank, Number, Boolean, Text };
    lxw_col_t column = 0;
    Kind kind = Kind::Blank;
    int style = 0;
    double number = 0;
    // The view does not own its characters, so it has to be used before EmitRow clears rowTexts_.
    // The entries that wait in later_ for lower rows are blanks and carry no text.
    QStringView text;  //!< an item's text, or one of rowTexts_
  };

  // Starts a worksheet and resets what is counted from its top: row number, page breaks, heights
  // and merged ranges. Formats and images belong to the workbook and are kept. Column widths and
  // the default height are not set here, so WriteGrid calls SetColumns right after.
  void NewSheet() {
    const QByteArray name = QStringLiteral("Лист%1").arg(++sheetCount_).toUtf8();
    sheet_ = workbook_add_worksheet(workbook_, name.constData());
    sheets_.emplace_back();
    row_ = 0;
    breaks_.clear();
    heights_.clear();
    pictures_ = false;
    covered_.clear();
    later_.clear();
  }

  void CloseSheet() {
    if (!sheet_) return;
    sheets_.back().Finish();  // its rows are all out
    // Pictures are placed by the rows' heights.
    if (pictures_)
      for (const auto& [row, height] : heights_) worksheet_set_row(sheet_, row, height, nullptr);
    if (breaks_.empty()) return;
    // A sheet takes at most 1023 horizontal breaks, and later ones are dropped. The library reads
    // the array up to a 0, which is added after the cut so that it cannot be lost; this is also
    // why WriteGrid records no break at row 0.
    breaks_.resize(std::min<size_t>(breaks_.size(), 1023));
    breaks_.push_back(0);
    worksheet_set_h_pagebreaks(sheet_, breaks_.data());
  }

  // Returns the style index for an object's look combined with a number format: kind 0 sets none,
  // 1 a date code, 2 fixed decimals, 3 text. The caches go by the object's address, so objects
  // must neither move nor change while the writer runs.
  int Format(const PreparedItem& item, int kind) {
    // Every cell asks: a small cache before the map.
    FormatHit& hit = hits_[((reinterpret_cast<uintptr_t>(item.object) >> 4) ^ static_cast<uintptr_t>(kind)) % hits_.size()];
    // The slot comes from the address without its low 4 bits, xored with kind, modulo 64.
    // Different keys can fall into one slot, so both parts are compared and a miss overwrites the
    // entry. Unused slots hold kind -1, which no caller passes.
    if (hit.object == item.object && hit.kind == kind) return hit.style;
    hit = {item.object, kind, FindFormat(item, kind)};
    return hit.style;
  }

  // Looks in formats_ by object and kind first, then in looks_ by appearance. A library format is
  // created just for an appearance not met before.
  int FindFormat(const PreparedItem& item, int kind) {
    const auto key = std::make_pair(item.object, kind);
    if (const auto it = formats_.find(key); it != formats_.end()) return it->second;
    const ReportObject& o = *item.object;
    // Objects that look alike share one format.
    FormatLook look;
    look.family = o.font.family.toUtf8();
    look.size = o.font.size;
    look.bold = o.font.bold;
    look.italic = o.font.italic;
    look.underline = o.font.underline;
    // -1 means the colour is left unset in AddFormat. 0 could not serve as that mark, because it
    // is black itself.
    look.color = o.color != Qt::black ? static_cast<int64_t>(Rgb(o.color)) : -1;
    // The flags are tested in turn and the first match wins; with none of them set, the text goes
    // left, and in the vertical test below to the top.
    look.align = o.alignment & Qt::AlignHCenter  ? LXW_ALIGN_CENTER
                 : o.alignment & Qt::AlignRight   ? LXW_ALIGN_RIGHT
                 : o.alignment & Qt::AlignJustify ? LXW_ALIGN_JUSTIFY
                                                  : LXW_ALIGN_LEFT;
    look.valign = o.alignment & Qt::AlignVCenter  ? LXW_ALIGN_VERTICAL_CENTER
                  : o.alignment & Qt::AlignBottom ? LXW_ALIGN_VERTICAL_BOTTOM
                                                  : LXW_ALIGN_VERTICAL_TOP;
    look.wrap = o.wordWrap && options_.wysiwyg;
    // Frame widths are in millimetres: 0.5 and more gives a medium line, 0.3 a thin one. The
    // object's frame colour applies to all four sides.
    const uint8_t border = o.frame.width >= 0.5 ? LXW_BORDER_MEDIUM : LXW_BORDER_THIN;
    look.left = o.frame.left ? border : 0;
    look.top = o.frame.top ? border : 0;
    look.right = o.frame.right ? border : 0;
    look.bottom = o.frame.bottom ? border : 0;
    look.borderColor = o.frame.Any() && o.frame.color != Qt::black ? static_cast<int64_t>(Rgb(o.frame.color)) : -1;
    look.fill = options_.background && o.fill.isValid() ? static_cast<int64_t>(Rgb(o.fill)) : -1;
    if (kind == 1) look.numFormat = DateFormatCode(o.format.pattern);
    if (kind == 2) look.numFormat = NumberFormatCode(o.format.decimals);
    if (kind == 3) look.numFormat = "@";
    // One lookup both finds and inserts. The 0 is a placeholder, replaced at once for a new look
    // by the index the library gives the format; cells in our sheet XML refer to the format by
    // that index.
    auto [shared, added] = looks_.try_emplace(look, 0);
    if (added) shared->second = lxw_format_get_xf_index(AddFormat(look));
    formats_.emplace(key, shared->second);
    return shared->second;
  }

  // What a cell format is made of.
  struct FormatLook {
    QByteArray family;
    double size = 0;
    bool bold = false, italic = false, underline = false, wrap = false;
    int64_t color = -1, borderColor = -1, fill = -1;
    int align = 0, valign = 0;
    uint8_t left = 0, top = 0, right = 0, bottom = 0;
    std::string numFormat;

    // The tuple is the ordering key of looks_. A field added to the look must be added here too,
    // or two looks that differ just in that field would share one format.
    auto Tie() const {
      return std::tie(family, size, bold, italic, underline, wrap, color, borderColor, fill, align, valign, left, top,
                      right, bottom, numFormat);
    }
    bool operator<(const FormatLook& other) const { return Tie() < other.Tie(); }
  };

  lxw_format* AddFormat(const FormatLook& look) {
    lxw_format* f = workbook_add_format(workbook_);
    format_set_font_name(f, look.family.constData());
    format_set_font_size(f, look.size);
    if (look.bold) format_set_bold(f);
    if (look.italic) format_set_italic(f);
    if (look.underline) format_set_underline(f, LXW_UNDERLINE_SINGLE);
    if (look.color >= 0) format_set_font_color(f, static_cast<lxw_color_t>(look.color));
    // The same function takes horizontal and vertical values and stores them separately, so the
    // second call does not undo the first.
    format_set_align(f, static_cast<uint8_t>(look.align));
    format_set_align(f, static_cast<uint8_t>(look.valign));
    if (look.wrap) format_set_text_wrap(f);
    if (look.left) format_set_left(f, look.left);
    if (look.top) format_set_top(f, look.top);
    if (look.right) format_set_right(f, look.right);
    if (look.bottom) format_set_bottom(f, look.bottom);
    if (look.borderColor >= 0) format_set_border_color(f, static_cast<lxw_color_t>(look.borderColor));
    if (look.fill >= 0) {
      format_set_pattern(f, LXW_PATTERN_SOLID);
      format_set_bg_color(f, static_cast<lxw_color_t>(look.fill));
    }
    if (!look.numFormat.empty()) format_set_num_format(f, look.numFormat.c_str());
    return f;
  }

  // Draws a check box once for a given state and pixel size and then serves the PNG from the map.
  // The returned reference stays valid while more images are added, since map nodes do not move.
  const QByteArray& CheckImage(bool checked, int w, int h) {
    const auto key = std::make_tuple(checked, w, h);
    if (const auto it = images_.find(key); it != images_.end()) return it->second;
    // At least 1 by 1 pixel: a zero size would give a null image that can be neither painted nor
    // saved.
    QImage image(std::max(w, 1), std::max(h, 1), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
      // The inner block ends the painter before the image is saved.
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      // A centred square, 2 pixels clear of the shorter sides: 20 by 12 pixels gives side 8 at (6,
      // 2). Sizes under 8 pixels keep a side of 4.
      const int side = std::max(4, std::min(w, h) - 4);
      const QRectF box((w - side) / 2.0, (h - side) / 2.0, side, side);
      p.setPen(QPen(Qt::black, 1));
      p.drawRect(box);
      if (checked) {
        p.setPen(QPen(Qt::black, 2));
        // The tick is two strokes in fractions of the side. With side 10 it runs from (2, 5.5)
        // down to (4.2, 7.8) and up to (8, 2.5), measured from the box's top left corner.
        p.drawLine(QPointF(box.left() + side * 0.2, box.top() + side * 0.55),
                   QPointF(box.left() + side * 0.42, box.top() + side * 0.78));
        p.drawLine(QPointF(box.left() + side * 0.42, box.top() + side * 0.78),
                   QPointF(box.left() + side * 0.8, box.top() + side * 0.25));
      }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return images_.emplace(key, png).first->second;
  }

  // The cell's content; a merged one spreads its format over the blanks of its range.
  void WriteCell(lxw_col_t col, const GridCell& cell, int rowSpan, int columnSpan) {
    const PreparedItem& item = *cell.item;
    const ReportObject& o = *item.object;
    // Queues the cell and a blank of the same style for every other place in its range. Blanks of
    // the first row join rowCells_, lower ones wait in later_ for their row. With 2 rows by 3
    // columns at row 5, column 1, row 5 gets blanks in columns 2 and 3, row 6 in columns 1 to 3,
    // and the merge covers rows 5 to 6.
    auto put = [&](Out out) {
      for (int dr = 0; dr < rowSpan; ++dr)
        for (int dc = 0; dc < columnSpan; ++dc) {
          if (dr == 0 && dc == 0) continue;
          Out blank;
          blank.column = static_cast<lxw_col_t>(col + dc);
          blank.style = out.style;
          (dr == 0 ? rowCells_ : later_[row_ + static_cast<lxw_row_t>(dr)]).push_back(std::move(blank));
        }
      if (columnSpan > 1 || rowSpan > 1)
        sheets_.back().Merge(row_, col, row_ + static_cast<lxw_row_t>(rowSpan) - 1,
                             static_cast<lxw_col_t>(col + columnSpan - 1));
      out.column = col;
      rowCells_.push_back(std::move(out));
    };
    // An empty string stays a Blank cell that still carries its style. The view points into value,
    // so callers pass a string that outlives the call: the item's own text or one held in
    // rowTexts_.
    auto text = [&](int style, const QString& value) {
      Out out;
      out.style = style;
      if (!value.isEmpty()) {
        out.kind = Out::Kind::Text;
        out.text = value;
      }
      put(std::move(out));
    };
    auto scalar = [&](int style, Out::Kind kind, double number) {
      Out out;
      out.style = style;
      out.kind = kind;
      out.number = number;
      put(std::move(out));
    };
    if (o.kind == ReportObject::Kind::CheckBox) {
      const bool checked = item.Checked();
      if (options_.pictures) {
        // The blank carries the frame and fill; the picture is laid over it by the library. Sizes
        // go from millimetres to pixels at 96 dpi and are truncated: a 5 mm box is 18.9, so 18
        // pixels.
        scalar(Format(item, 0), Out::Kind::Blank, 0);
        const double px = 96 / 25.4;
        const QByteArray& png = CheckImage(checked, static_cast<int>(o.width * px), static_cast<int>(o.height * px));
        worksheet_insert_image_buffer(sheet_, row_, col, reinterpret_cast<const unsigned char*>(png.constData()),
                                      static_cast<size_t>(png.size()));
        // Tells CloseSheet to pass the row heights to the library as well, which otherwise does
        // not get them.
        pictures_ = true;
      } else {
        scalar(Format(item, 0), Out::Kind::Boolean, checked);
      }
      return;
    }
    // These cases have no lone value to write with a type, or are not to have one, so the
    // displayed text goes out. With asText the "@" format also keeps the spreadsheet from treating
    // the entry as a number.
    if (cell.more || !item.single || options_.asText) {
      if (!cell.more) {
        text(Format(item, options_.asText ? 3 : 0), item.text);
      } else {
        // Growing the vector moves the QString objects but not their character data, so views
        // taken earlier in the same row stay valid.
        rowTexts_.push_back(cell.Text());
        text(Format(item, options_.asText ? 3 : 0), rowTexts_.back());
      }
      return;
    }
    const Value& v = item.value;
    switch (v.type()) {
      // A null still writes a styled blank, or the cell would lose its frame and fill.
      case Value::Type::Null:
        scalar(Format(item, 0), Out::Kind::Blank, 0);
        return;
      case Value::Type::Bool:
        scalar(Format(item, 0), Out::Kind::Boolean, v.AsBool());
        return;
      case Value::Type::String:
        text(Format(item, 0), item.text);
        return;
      case Value::Type::Date:
      case Value::Type::Integer:
      case Value::Type::Double: {
        // A date value, or a number displayed as date and time, takes the date code. The Number
        // display is tested last and so wins over both. A plain number without either keeps kind
        // 0.
        int kind = 0;
        if (v.type() == Value::Type::Date || o.format.kind == DisplayFormat::Kind::DateTime) kind = 1;
        if (o.format.kind == DisplayFormat::Kind::Number) kind = 2;
        const double number = v.AsDouble();
        // A numeric cell cannot hold infinity or NaN, so the item's displayed text is written in
        // its place.
        if (!std::isfinite(number)) {
          Out out;
          out.style = Format(item, 0);
          out.kind = Out::Kind::Text;
          out.text = item.text;
          put(std::move(out));
          return;
        }
        scalar(Format(item, kind), Out::Kind::Number, number);
        return;
      }
    }
  }

  // The row's cells in column order, the last written in a place kept.
  void EmitRow(double height) {
    // Blanks left by ranges from above go in front of this row's own cells. Since the last entry
    // for a column is the one written, a real cell wins over such a blank.
    if (const auto it = later_.find(row_); it != later_.end()) {
      auto& before = it->second;
      for (auto& c : rowCells_) before.push_back(std::move(c));
      rowCells_.swap(before);
      later_.erase(it);
    }
    // Mostly in order already: an insertion sort, stable.
    const auto byColumn = [](const Out& a, const Out& b) { return a.column < b.column; };
    for (auto it = rowCells_.begin(); it != rowCells_.end(); ++it)
      std::rotate(std::upper_bound(rowCells_.begin(), it, *it, byColumn), it, it + 1);
    xlsx::SheetCells& cells = sheets_.back();
    cells.StartRow(row_, height);
    for (size_t i = 0; i < rowCells_.size(); ++i) {
      const Out& c = rowCells_[i];
      // A column may appear once in a row. The stable sort keeps equal columns in the order they
      // were queued: 3, 1, 3 becomes 1, 3, 3, and the first 3 is skipped here.
      if (i + 1 < rowCells_.size() && rowCells_[i + 1].column == c.column) continue;
      switch (c.kind) {
        case Out::Kind::Blank: cells.Blank(c.column, c.style); break;
        case Out::Kind::Number: cells.Number(c.column, c.style, c.number); break;
        case Out::Kind::Boolean: cells.Boolean(c.column, c.style, c.number != 0); break;
        case Out::Kind::Text: cells.Text(c.column, c.style, c.text); break;
      }
    }
    cells.EndRow();
    // Cleared after the loop, because the Text cells written there are views into rowTexts_.
    rowCells_.clear();
    rowTexts_.clear();
  }

  // Writes a grid row by row, going on to a further sheet when one is full. row_ counts within the
  // sheet and i within the grid, so the two part ways after such a change.
  void WriteGrid(const Grid& grid) {
    NewSheet();
    SetColumns(grid);
    for (size_t i = 0; i < grid.rows.size(); ++i) {
      const GridRow& r = grid.rows[i];
      Prefetch(grid, i);
      // The row limit is reached. Widths and default height belong to a sheet, so they are set
      // again for the new one.
      if (row_ >= LXW_ROW_MAX) {
        CloseSheet();
        NewSheet();
        SetColumns(grid);
      }
      if (r.pageStart && row_ > 0 && options_.pageBreaks) breaks_.push_back(row_);
      double height = -1;
      // Comparing doubles exactly works here because defaultHeight_ is a copy of one of these
      // heights. Millimetres become points: 5 mm is 14.2 pt, with 1 pt as the least. -1 stands for
      // a row without its own height.
      if (options_.wysiwyg && r.height != defaultHeight_) {
        height = std::max(1.0, r.height * 72 / 25.4);
        heights_.emplace_back(row_, height);
      }
      for (const auto& c : r.cells) {
        int rowSpan = c.rowSpan, columnSpan = c.columnSpan;
        if (columnSpan > 1 || rowSpan > 1) {
          // Merged ranges must not overlap or run past the last row. The range is taken only if it
          // fits and none of its places is covered yet; otherwise the cell is written alone,
          // without a merge.
          bool free = row_ + rowSpan <= LXW_ROW_MAX;
          for (int dr = 0; free && dr < rowSpan; ++dr)
            for (int dc = 0; free && dc < columnSpan; ++dc)
              free = !covered_.count({row_ + dr, static_cast<lxw_col_t>(c.column + dc)});
          if (!free) columnSpan = rowSpan = 1;
          else
            for (int dr = 0; dr < rowSpan; ++dr)
              for (int dc = 0; dc < columnSpan; ++dc) covered_.insert({row_ + dr, static_cast<lxw_col_t>(c.column + dc)});
        } else if (!covered_.empty() && covered_.count({row_, static_cast<lxw_col_t>(c.column)})) {
          // A single cell under an earlier range is dropped, so it cannot replace the blank that
          // carries the range's style.
          continue;
        }
        if (c.column >= LXW_COL_MAX) continue;
        WriteCell(static_cast<lxw_col_t>(c.column), c, rowSpan, columnSpan);
      }
      EmitRow(height);
      ++row_;
      // The set is ordered by row, then column, so everything before {row_, 0} belongs to finished
      // rows. Dropping it keeps the lookups small on long reports.
      if (!covered_.empty() && covered_.begin()->first < row_) covered_.erase(covered_.begin(), covered_.lower_bound({row_, 0}));
    }
    CloseSheet();
  }

  // The cells and items a few rows ahead, then their texts: they lie far apart in memory.
  static void Prefetch(const Grid& grid, size_t row) {
    // The distances are staggered so that each stage finds its pointers loaded: the cell array is
    // asked for 16 rows ahead, the items it points to 8 ahead, their characters 4 ahead.
    // Prefetching affects speed and not the output.
    constexpr size_t kCells = 16, kItems = 8, kTexts = 4;
    if (row + kCells < grid.rows.size()) __builtin_prefetch(grid.rows[row + kCells].cells.data());
    if (row + kItems < grid.rows.size())
      for (const auto& c : grid.rows[row + kItems].cells) {
        __builtin_prefetch(c.item);
        __builtin_prefetch(reinterpret_cast<const char*>(c.item) + 64);
      }
    if (row + kTexts < grid.rows.size())
      for (const auto& c : grid.rows[row + kTexts].cells) __builtin_prefetch(c.item->text.constData());
  }

  void SetColumns(const Grid& grid) {
    // The commonest height becomes the sheet's default, so that most rows carry no height of their own.
    if (options_.wysiwyg) {
      // Heights 5, 5, 8, 8, 5 make 5 the default, and just the two rows of 8 store their own. On a
      // tie the smaller height wins, as the map is ascending and max_element keeps the first. A
      // grid without rows gives -1, and the library's default stays.
      std::map<double, size_t> heights;
      for (const auto& r : grid.rows) ++heights[r.height];
      const auto common = std::max_element(heights.begin(), heights.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
      defaultHeight_ = common != heights.end() ? common->first : -1;
      if (defaultHeight_ >= 0)
        worksheet_set_default_row(sheet_, std::max(1.0, defaultHeight_ * 72 / 25.4), LXW_FALSE);
    }
    // Widths are turned from millimetres into pixels at 96 dpi and rounded: 20 mm is 75.6, so 76.
    // Columns past the sheet's limit are left out, as their cells are in WriteGrid.
    for (size_t c = 0; c < grid.columnWidths.size() && c < LXW_COL_MAX; ++c)
      worksheet_set_column_pixels(sheet_, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                  static_cast<uint32_t>(std::lround(grid.columnWidths[c] * 96 / 25.4)), nullptr);
  }

  // A reference, so the caller's options must outlive the writer.
  const XlsxOptions& options_;
  lxw_workbook* workbook_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;
  int sheetCount_ = 0;
  // One entry for each worksheet added to workbook_, in the same order; the last one is the sheet
  // being filled.
  std::vector<xlsx::SheetCells> sheets_;
  size_t cutCells_ = 0;
  lxw_row_t row_ = 0;
  double defaultHeight_ = -1;
  std::vector<lxw_row_t> breaks_;
  std::vector<std::pair<lxw_row_t, double>> heights_;  //!< rows of their own height
  bool pictures_ = false;
  std::set<std::pair<lxw_row_t, lxw_col_t>> covered_;  //!< cells of merged ranges
  std::vector<Out> rowCells_;
  std::vector<QString> rowTexts_;  //!< texts made for the row's cells
  std::map<lxw_row_t, std::vector<Out>> later_;  //!< blanks of merged ranges in rows below
  struct FormatHit {
    const ReportObject* object = nullptr;
    int kind = -1;
    int style = 0;
  };
  std::array<FormatHit, 64> hits_{};
  std::map<std::pair<const ReportObject*, int>, int> formats_;
  std::map<FormatLook, int> looks_;
  std::map<std::tuple<bool, int, int>, QByteArray> images_;
};

// Double quotes are escaped too, which ExportHtml relies on when it puts a style into an
// attribute.
QString Escape(const QString& text) { return text.toHtmlEscaped(); }

// One decimal and a point whatever the locale, as CSS needs: 12.34 becomes "12.3mm".
QString Mm(double v) { return QString::number(v, 'f', 1) + QStringLiteral("mm"); }

}  // namespace

QString CutCellsText(size_t cells) {
  return QStringLiteral("Текст длиннее %1 знаков не помещается в ячейку и обрезан, ячеек: %2")
      .arg(kXlsxMaxCellText)
      .arg(cells);
}

bool ExportXlsx(const std::vector<PreparedPage>& pages, const XlsxOptions& options, XlsxOutcome* outcome) {
  // Reset first, so a failed export does not leave the count of an earlier one. The pointer may be
  // null.
  if (outcome) *outcome = {};
  if (options.fileName.isEmpty()) return false;
  XlsxWriter writer(options);
  const bool written = writer.Run(pages);
  // Cut texts do not make the export fail: they are logged and counted once the file is written.
  if (written && writer.CutCells() > 0) {
    log::Process().Write(log::Level::Warning, ApplicationTitle() + ": " +
                                                  QStringLiteral("Экспорт в файл \"%1\": %2")
                                                      .arg(options.fileName, CutCellsText(writer.CutCells()))
                                                      .toStdString());
    if (outcome) outcome->cutCells = writer.CutCells();
  }
  return Finish(written, options);
}

bool ExportPdf(const std::vector<PreparedPage>& pages, const ExportOptions& options) {
  if (options.fileName.isEmpty() || pages.empty()) return false;
  {
    // Finds an unwritable path before any drawing starts. The block closes the probe before the
    // PDF writer takes the file. Opening it this way empties an existing file, unlike the
    // exporters that use QSaveFile.
    QFile probe(options.fileName);
    if (!probe.open(QIODevice::WriteOnly)) return false;
  }
  QPdfWriter writer(options.fileName);
  writer.setResolution(300);
  writer.setCreator(QStringLiteral("mavArchive"));
  auto layout = [](const PreparedPage& page) {
    // The width and height are already those of the page as laid out, so Portrait keeps them
    // unswapped for a wide page too. Zero margins put the origin at the paper's corner.
    return QPageLayout(QPageSize(QSizeF(page.Width(), page.Height()), QPageSize::Millimeter),
                       QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
  };
  // A layout applies to the page started next, so the first is set before the painter begins and
  // later ones before newPage().
  writer.setPageLayout(layout(pages.front()));
  QPainter painter;
  if (!painter.begin(&writer)) return false;
  Progress progress(options.showProgress, static_cast<int>(pages.size()), ExportingText());
  for (size_t p = 0; p < pages.size(); ++p) {
    if (p > 0) {
      writer.setPageLayout(layout(pages[p]));
      writer.newPage();
    }
    // The scale is in dots per millimetre: 300 / 25.4 is about 11.8.
    RenderPage(painter, pages[p], writer.resolution() / 25.4);
    progress.Step(static_cast<int>(p + 1));
  }
  // Ending the painter completes the PDF, and as an argument it is evaluated before Finish can
  // open the file.
  return Finish(painter.end(), options);
}

bool ExportHtml(const std::vector<PreparedPage>& pages, const ExportOptions& options) {
  QSaveFile file(options.fileName);
  if (options.fileName.isEmpty() || !file.open(QIODevice::WriteOnly)) return false;
  QTextStream out(&file);
  out.setEncoding(QStringConverter::Utf8);
  out << "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\"/>\n<title>"
      << Escape(QFileInfo(options.fileName).completeBaseName()) << "</title>\n"
      << "<style>\n.page{position:relative;overflow:hidden;margin:0 0 10px 0;border:1px solid #c0c0c0;}\n"
      << ".page div{position:absolute;overflow:hidden;box-sizing:border-box;white-space:pre-wrap;}\n</style>\n"
      << "</head>\n<body>\n";
  Progress progress(options.showProgress, static_cast<int>(pages.size()), ExportingText());
  for (size_t p = 0; p < pages.size(); ++p) {
    const auto& page = pages[p];
    // The page box has a fixed size, and its items are placed absolutely against it. The last page
    // gets no break, which could print an empty sheet at the end.
    out << "<div class=\"page\" id=\"page" << p + 1 << "\" style=\"width:" << Mm(page.Width())
        << ";height:" << Mm(page.Height()) << (p + 1 < pages.size() ? ";page-break-after:always" : "") << "\">\n";
    for (const auto& band : page.bands) {
      for (const auto& item : band.items) {
        const ReportObject& o = *item.object;
        // arg() fills the lowest numbers still open, so the order of the calls matters: five
        // strings take %1 to %5, then the size takes %6 and the colour %7.
        QString style = QStringLiteral("left:%1;top:%2;width:%3;height:%4;font-family:'%5';font-size:%6pt;color:%7")
                            .arg(Mm(item.left), Mm(item.top), Mm(o.width), Mm(o.height), o.font.family)
                            .arg(o.font.size)
                            .arg(o.color.name());
        if (o.font.bold) style += QStringLiteral(";font-weight:bold");
        if (o.font.italic) style += QStringLiteral(";font-style:italic");
        if (o.font.underline) style += QStringLiteral(";text-decoration:underline");
        if (o.alignment & Qt::AlignHCenter) style += QStringLiteral(";text-align:center");
        else if (o.alignment & Qt::AlignRight) style += QStringLiteral(";text-align:right");
        const QString line = QStringLiteral("%1 solid %2").arg(Mm(o.frame.width), o.frame.color.name());
        if (o.frame.left) style += QStringLiteral(";border-left:") + line;
        if (o.frame.top) style += QStringLiteral(";border-top:") + line;
        if (o.frame.right) style += QStringLiteral(";border-right:") + line;
        if (o.frame.bottom) style += QStringLiteral(";border-bottom:") + line;
        QString text = item.text;
        if (o.kind == ReportObject::Kind::CheckBox)
          text = item.Checked() ? QStringLiteral("\u2611")
                                                                                         : QStringLiteral("\u2610");
        out << "<div style=\"" << Escape(style) << "\">" << Escape(text) << "</div>\n";
      }
    }
    out << "</div>\n";
    progress.Step(static_cast<int>(p + 1));
  }
  out << "</body>\n</html>\n";
  // The stream buffers its output. Without the flush, the status could miss a late error and
  // commit() would run before the tail is written.
  out.flush();
  return Finish(out.status() == QTextStream::Ok && file.commit(), options);
}

bool ExportText(const std::vector<PreparedPage>& pages, const TextOptions& options) {
  QSaveFile file(options.fileName);
  if (options.fileName.isEmpty() || !file.open(QIODevice::WriteOnly)) return false;
  QTextStream out(&file);
  out.setEncoding(QStringConverter::Utf8);
  // A character cell of 2.5 mm: 10 characters to an inch, near enough.
  constexpr double kCharMm = 2.54;
  Progress progress(options.showProgress, static_cast<int>(pages.size()), ExportingText());
  for (size_t p = 0; p < pages.size(); ++p) {
    // The separator goes in front of every page but the first, so none is left at the end.
    if (p > 0) out << (options.pageBreaks ? "\f" : "\n");
    for (const auto& band : pages[p].bands) {
      QString line;
      // A copy, since the pages are const. A band becomes one line, built from left to right, so
      // its items must be in order of their left edge.
      auto items = band.items;
      std::sort(items.begin(), items.end(), [](const PreparedItem& a, const PreparedItem& b) { return a.left < b.left; });
      for (const auto& item : items) {
        // Columns count from the left margin: an item at 35.4 mm with a margin of 10 starts in
        // column 10.
        const auto column = static_cast<qsizetype>(std::lround((item.left - pages[p].page->leftMargin) / kCharMm));
        const auto width = std::max<qsizetype>(1, std::lround(item.Width() / kCharMm));
        QString text = item.object->kind == ReportObject::Kind::CheckBox
                           ? (item.Checked() ? QStringLiteral("[X]")
                                                                                                      : QStringLiteral("[ ]"))
                           : item.text;
        text.replace(u'\n', u' ');
        // Pads up to the item's column. If earlier text already reaches it, one space keeps the
        // two apart: after "Item", column 10 adds 6 spaces, while column 3 adds one and the text
        // starts later than planned.
        if (line.size() < column) line += QString(column - line.size(), u' ');
        else if (!line.isEmpty() && !line.endsWith(u' ')) line += u' ';
        // Right-aligned text is padded to the item's width: "12.50" in 8 characters gets 3 leading
        // spaces. A longer text is not cut.
        if (item.object->alignment & Qt::AlignRight && text.size() < width) text = text.rightJustified(width);
        line += text;
      }
      while (line.endsWith(u' ')) line.chop(1);
      out << line << '\n';
    }
    progress.Step(static_cast<int>(p + 1));
  }
  out.flush();
  return Finish(out.status() == QTextStream::Ok && file.commit(), options);
}

bool ExportCsv(const std::vector<PreparedPage>& pages, const CsvOptions& options) {
  QSaveFile file(options.fileName);
  if (options.fileName.isEmpty() || !file.open(QIODevice::WriteOnly)) return false;
  QTextStream out(&file);
  out.setEncoding(QStringConverter::Utf8);
  // The mark lets spreadsheet programs recognise the file as UTF-8.
  out.setGenerateByteOrderMark(true);
  // With an empty separator the fields would run together, and every field would be quoted, since
  // any text contains the empty string.
  const QString sep = options.separator.isEmpty() ? QStringLiteral(";") : options.separator;
  // Quotes a field just when it holds the separator, a quote or a line break: a;"b" becomes
  // "a;""b""".
  auto quote = [&](QString text) {
    if (text.contains(sep) || text.contains(u'"') || text.contains(u'\n') || text.contains(u'\r')) {
      text.replace(u'"', QStringLiteral("\"\""));
      return QStringLiteral("\"") + text + u'"';
    }
    return text;
  };
  const Grid grid = BuildGrid(pages, 0, pages.size(), false);
  // Progress counts in thousands of rows, so a grid of fewer than 2000 rows shows no window.
  Progress progress(options.showProgress, static_cast<int>(grid.rows.size() / 1000), ExportingText());
  for (size_t i = 0; i < grid.rows.size(); ++i) {
    const auto& row = grid.rows[i];
    QStringList fields;
    // Empty fields fill the gaps to keep columns aligned: cells in columns 0 and 3 give x;;;y.
    for (const auto& cell : row.cells) {
      while (fields.size() < cell.column) fields << QString();
      fields << quote(cell.Text());
    }
    out << fields.join(sep) << "\r\n";
    if (i % 1000 == 999) progress.Step(static_cast<int>(i / 1000));
  }
  out.flush();
  return Finish(out.status() == QTextStream::Ok && file.commit(), options);
}

bool ExportXml(const std::vector<PreparedPage>& pages, const ExportOptions& options) {
  QSaveFile file(options.fileName);
  if (options.fileName.isEmpty() || !file.open(QIODevice::WriteOnly)) return false;
  const QString ss = QStringLiteral("urn:schemas-microsoft-com:office:spreadsheet");
  QXmlStreamWriter xml(&file);
  xml.setAutoFormatting(true);
  xml.writeStartDocument();
  xml.writeProcessingInstruction(QStringLiteral("mso-application"), QStringLiteral("progid=\"Excel.Sheet\""));
  // Both namespaces are declared before the root element, so they land on it. The prefix is there
  // for the attributes, to which a default namespace does not apply.
  xml.writeDefaultNamespace(ss);
  xml.writeNamespace(ss, QStringLiteral("ss"));
  xml.writeStartElement(ss, QStringLiteral("Workbook"));
  xml.writeStartElement(ss, QStringLiteral("Styles"));
  // The ID "date" is what the StyleID of date cells below refers to, so both must change together.
  for (const auto& [id, code] : {std::pair{"date", "dd.mm.yyyy hh:mm:ss"}}) {
    xml.writeStartElement(ss, QStringLiteral("Style"));
    xml.writeAttribute(ss, QStringLiteral("ID"), QString::fromLatin1(id));
    xml.writeEmptyElement(ss, QStringLiteral("NumberFormat"));
    xml.writeAttribute(ss, QStringLiteral("Format"), QString::fromLatin1(code));
    // Closes Style; an element begun with writeEmptyElement needs no closing call of its own.
    xml.writeEndElement();
  }
  xml.writeEndElement();
  xml.writeStartElement(ss, QStringLiteral("Worksheet"));
  xml.writeAttribute(ss, QStringLiteral("Name"), QStringLiteral("Лист1"));
  xml.writeStartElement(ss, QStringLiteral("Table"));
  const Grid grid = BuildGrid(pages, 0, pages.size(), false);
  for (double w : grid.columnWidths) {
    xml.writeEmptyElement(ss, QStringLiteral("Column"));
    // Widths here are in points: 25.4 mm is 72.0.
    xml.writeAttribute(ss, QStringLiteral("Width"), QString::number(w * 72 / 25.4, 'f', 1));
  }
  for (const auto& row : grid.rows) {
    xml.writeStartElement(ss, QStringLiteral("Row"));
    for (const auto& cell : row.cells) {
      xml.writeStartElement(ss, QStringLiteral("Cell"));
      // Index counts from 1. Writing it for every cell allows gaps between columns without empty
      // cells.
      xml.writeAttribute(ss, QStringLiteral("Index"), QString::number(cell.column + 1));
      const PreparedItem& item = *cell.item;
      QString type = QStringLiteral("String"), text = cell.Text();
      if (!cell.more && item.single && item.object->kind == ReportObject::Kind::Text) {
        const auto t = item.value.type();
        // A number displayed as date and time, or one that is not finite, stays a String with its
        // displayed text.
        if ((t == Value::Type::Integer || t == Value::Type::Double) &&
            item.object->format.kind != DisplayFormat::Kind::DateTime && std::isfinite(item.value.AsDouble())) {
          type = QStringLiteral("Number");
          // Integers are written without a detour through double; doubles get 15 significant
          // digits, which turns 0.30000000000000004 into 0.3.
          text = t == Value::Type::Integer ? QString::number(item.value.AsInteger())
                                           : QString::number(item.value.AsDouble(), 'g', 15);
        } else if (t == Value::Type::Date) {
          int y, mo, d, h, mi, s, ms;
          DecodeDateTime(item.value.AsDouble(), y, mo, d, h, mi, s, ms);
          // An attribute of Cell, so it has to be written before the Data element is started
          // below.
          xml.writeAttribute(ss, QStringLiteral("StyleID"), QStringLiteral("date"));
          type = QStringLiteral("DateTime");
          text = QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms);
        }
      }
      // Comes last so that it overrides the type and text chosen above; Boolean data is written as
      // 1 or 0.
      if (item.object->kind == ReportObject::Kind::CheckBox) {
        type = QStringLiteral("Boolean");
        text = item.Checked() ? QStringLiteral("1")
                                                                                       : QStringLiteral("0");
      }
      xml.writeStartElement(ss, QStringLiteral("Data"));
      xml.writeAttribute(ss, QStringLiteral("Type"), type);
      xml.writeCharacters(text);
      xml.writeEndElement();
      xml.writeEndElement();
    }
    xml.writeEndElement();
  }
  // These three calls close Table, Worksheet and Workbook.
  xml.writeEndElement();
  xml.writeEndElement();
  xml.writeEndElement();
  xml.writeEndDocument();
  return Finish(!xml.hasError() && file.commit(), options);
}

// page counts from 0, and the first page keeps the given name. For "out.bmp", page 1 gives
// "out_2.bmp"; "out" without a suffix gives "out_2.bmp" as well. Dots inside the name are kept, as
// just the last part counts as the suffix.
QString BmpPageFileName(const QString& fileName, size_t page) {
  if (page == 0) return fileName;
  const QFileInfo info(fileName);
  const QString suffix = info.suffix().isEmpty() ? QStringLiteral("bmp") : info.suffix();
  const QString name = QStringLiteral("%1_%2.%3").arg(info.completeBaseName()).arg(page + 1).arg(suffix);
  return QString::fromStdString(JoinPath(info.path().toStdString(), name.toStdString()));
}

bool ExportBmp(const std::vector<PreparedPage>& pages, const BmpOptions& options) {
  if (options.fileName.isEmpty() || pages.empty()) return false;
  Progress progress(options.showProgress, static_cast<int>(pages.size()), ExportingText());
  for (size_t p = 0; p < pages.size(); ++p) {
    const QImage image = RenderPageImage(pages[p], options.dpi / 25.4);
    // Pages are saved straight to their files, so those done before a failure remain. The format
    // is named explicitly and does not depend on the suffix.
    if (!image.save(BmpPageFileName(options.fileName, p), "BMP")) return false;
    progress.Step(static_cast<int>(p + 1));
  }
  // The name passed on is the first page's file, so that is the one opened afterwards.
  return Finish(true, options);
}

QString ExportExtension(ExportFormat format) {
  // Without a default label, a compiler with switch warnings points out a format added to the enum
  // but not here. The empty return covers values outside the enum.
  switch (format) {
    case ExportFormat::Xlsx: return QStringLiteral("xlsx");
    case ExportFormat::Pdf: return QStringLiteral("pdf");
    case ExportFormat::Html: return QStringLiteral("html");
    case ExportFormat::Text: return QStringLiteral("txt");
    case ExportFormat::Csv: return QStringLiteral("csv");
    case ExportFormat::Xml: return QStringLiteral("xml");
    case ExportFormat::Bmp: return QStringLiteral("bmp");
  }
  return {};
}

// The patterns go with the suffixes of ExportExtension, so a new or changed format needs both.
QString ExportFilter(ExportFormat format) {
  switch (format) {
    case ExportFormat::Xlsx: return QStringLiteral("Таблица Excel (*.xlsx)");
    case ExportFormat::Pdf: return QStringLiteral("Документ PDF (*.pdf)");
    case ExportFormat::Html: return QStringLiteral("Документ HTML (*.html *.htm)");
    case ExportFormat::Text: return QStringLiteral("Текстовый файл (*.txt)");
    case ExportFormat::Csv: return QStringLiteral("Файл CSV (*.csv)");
    case ExportFormat::Xml: return QStringLiteral("Таблица XML (*.xml)");
    case ExportFormat::Bmp: return QStringLiteral("Рисунок BMP (*.bmp)");
  }
  return {};
}

// Exports the pages as already prepared. outcome is filled for xlsx and left untouched for the
// other formats.
bool ExportReport(const Report& report, ExportFormat format, const QString& fileName, XlsxOutcome* outcome) {
  const auto& s = report.Exports();
  // Takes the options by value, so the report's stored settings stay unchanged. Being generic, it
  // returns the same type it was given and the fields of a particular format survive. The common
  // showProgress replaces the format's own.
  auto with = [&](auto options) {
    options.fileName = fileName;
    options.showProgress = s.showProgress;
    return options;
  };
  const auto& pages = report.PreparedPages();
  switch (format) {
    case ExportFormat::Xlsx: return ExportXlsx(pages, with(s.xlsx), outcome);
    case ExportFormat::Pdf: return ExportPdf(pages, with(s.pdf));
    case ExportFormat::Html: return ExportHtml(pages, with(s.html));
    case ExportFormat::Text: return ExportText(pages, with(s.text));
    case ExportFormat::Csv: return ExportCsv(pages, with(s.csv));
    case ExportFormat::Xml: return ExportXml(pages, with(s.xml));
    case ExportFormat::Bmp: return ExportBmp(pages, with(s.bmp));
  }
  return false;
}

}  // namespace mav::report
