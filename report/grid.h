#pragma once
// Prepared pages laid out as rows and columns, for the table-like exports.
#include <deque>
#include <span>
#include <vector>

#include "report.h"

namespace mav::report {

struct GridCell {
  int column = 0;
  int columnSpan = 1;
  int rowSpan = 1;
  //! The object in the cell.
  const PreparedItem* item = nullptr;
  //! Further objects of the band in the same column (rare; kept by the grid), or none.
  std::vector<const PreparedItem*>* more = nullptr;
  QString Text() const;
};

struct GridRow {
  size_t page = 0;
  const PreparedBand* band = nullptr;
  double height = 0;  //!< millimetres
  //! The first row of a page.
  bool pageStart = false;
  //! In column order; kept by the grid.
  std::span<const GridCell> cells;
};

struct Grid {
  Grid() = default;
  Grid(Grid&&) = default;
  Grid& operator=(Grid&&) = default;
  Grid(const Grid&) = delete;  // the rows see into cellStore
  Grid& operator=(const Grid&) = delete;

  std::vector<double> columnWidths;  //!< millimetres
  std::vector<GridRow> rows;
  //! Some cell spans more than one row.
  bool rowSpans = false;
  //! Every row's cells, one after another.
  std::vector<GridCell> cellStore;
  //! The further objects of cells that have them.
  std::deque<std::vector<const PreparedItem*>> moreItems;
};

//! Pages [first, last) as a grid. Exact: columns at every object edge, a band cut at every object's
//! top and bottom, objects spanning cells; otherwise one row per band and one column per left edge.
Grid BuildGrid(const std::vector<PreparedPage>& pages, size_t first, size_t last, bool exact);

}  // namespace mav::report
