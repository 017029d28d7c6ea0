#pragma once
// Prepared pages laid out as rows and columns, for the table-like exports.
#include <vector>

#include "report.h"

namespace mav::report {

struct GridCell {
  int column = 0;
  int columnSpan = 1;
  int rowSpan = 1;
  //! The object in the cell.
  const PreparedItem* item = nullptr;
  //! Further objects of the band in the same column (rare).
  std::vector<const PreparedItem*> more;
  QString Text() const;
};

struct GridRow {
  size_t page = 0;
  const PreparedBand* band = nullptr;
  double height = 0;  //!< millimetres
  //! The first row of a page.
  bool pageStart = false;
  std::vector<GridCell> cells;
};

struct Grid {
  std::vector<double> columnWidths;  //!< millimetres
  std::vector<GridRow> rows;
  //! Some cell spans more than one row.
  bool rowSpans = false;
};

//! Pages [first, last) as a grid. Exact: columns at every object edge, a band cut at every object's
//! top and bottom, objects spanning cells; otherwise one row per band and one column per left edge.
Grid BuildGrid(const std::vector<PreparedPage>& pages, size_t first, size_t last, bool exact);

}  // namespace mav::report
