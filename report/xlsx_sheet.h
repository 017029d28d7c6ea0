#pragma once
// Cells of a worksheet written straight into deflated sheet XML, row by row, and the package
// around them: libxlsxwriter writes every other part (styles, workbook, pictures and the sheets'
// settings), these rows and merged ranges go into its sheets.
#include <QStringView>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QIODevice;
class QString;

namespace mav::report::xlsx {

//! The rows of one sheet, deflated as they come. Rows and the cells of a row go in ascending order.
class SheetCells {
public:
  SheetCells();
  ~SheetCells();
  SheetCells(SheetCells&&) noexcept;
  SheetCells& operator=(SheetCells&&) noexcept;

  //! A row (0-based) with a height in points, or below 0 for the sheet's default.
  void StartRow(uint32_t row, double height);
  void EndRow();
  //! Cells of the current row; style is the cell format's index, 0 for none.
  void Number(uint16_t column, int style, double value);
  //! A text longer than a cell holds is cut to kXlsxMaxCellText, never inside a surrogate pair.
  void Text(uint16_t column, int style, QStringView text);
  void Boolean(uint16_t column, int style, bool value);
  void Blank(uint16_t column, int style);
  void Merge(uint32_t firstRow, uint16_t firstColumn, uint32_t lastRow, uint16_t lastColumn);

  //! The used range ("A1:G20", "A1" for none).
  std::string Dimension() const;
  //! The merged ranges' element, empty for none.
  std::string MergeCells() const;

  //! Texts cut so far.
  size_t CutTexts() const;

  //! Ends the rows' deflate stream at a byte boundary (not final): more may follow.
  bool Finish();
  const std::string& Deflated() const;
  uint32_t Crc() const;
  uint64_t Size() const;

private:
  struct State;
  std::unique_ptr<State> d_;
};

//! Writes the workbook into out: the package libxlsxwriter wrote at packagePath, sheet N of it
//! given the rows and merged ranges of sheets[N - 1]. False when the package is not as expected.
bool WritePackage(const QString& packagePath, std::vector<SheetCells>& sheets, QIODevice& out);

}  // namespace mav::report::xlsx
