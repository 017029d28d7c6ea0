#include "grid.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <map>

namespace mav::report {
namespace {

// Edges compared in tenths of a millimetre.
long Tenth(double mm) { return std::lround(mm * 10); }

int IndexOf(const std::vector<long>& edges, long value) {
  return static_cast<int>(std::lower_bound(edges.begin(), edges.end(), value) - edges.begin());
}

}  // namespace

QString GridCell::Text() const {
  if (more.empty()) return item->text;
  QStringList texts{item->text};
  for (const auto* m : more) texts << m->text;
  return texts.join(u'\n');
}

Grid BuildGrid(const std::vector<PreparedPage>& pages, size_t first, size_t last, bool exact) {
  Grid grid;
  last = std::min(last, pages.size());
  std::vector<long> edges;
  std::map<long, double> widest;
  for (size_t p = first; p < last; ++p)
    for (const auto& band : pages[p].bands)
      for (const auto& item : band.items) {
        const long l = Tenth(item.left);
        edges.push_back(l);
        if (exact) edges.push_back(Tenth(item.left + item.Width()));
        auto& w = widest[l];
        w = std::max(w, item.Width());
      }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  if (exact) {
    for (size_t i = 1; i < edges.size(); ++i) grid.columnWidths.push_back((edges[i] - edges[i - 1]) / 10.0);
  } else {
    for (long e : edges) grid.columnWidths.push_back(widest[e]);
  }

  size_t bands = 0;
  for (size_t p = first; p < last; ++p) bands += pages[p].bands.size();
  grid.rows.reserve(bands);
  std::vector<long> cuts;  // a band's row edges, reused from band to band
  for (size_t p = first; p < last; ++p) {
    bool pageStart = true;
    for (const auto& band : pages[p].bands) {
      if (!exact) {
        GridRow row{p, &band, band.Height(), pageStart, {}};
        row.cells.reserve(band.items.size());
        for (const auto& item : band.items) {
          const int column = IndexOf(edges, Tenth(item.left));
          auto it = std::find_if(row.cells.begin(), row.cells.end(), [&](const GridCell& c) { return c.column == column; });
          if (it == row.cells.end()) row.cells.push_back({column, 1, 1, &item, {}});
          else it->more.push_back(&item);
        }
        std::sort(row.cells.begin(), row.cells.end(), [](const GridCell& a, const GridCell& b) { return a.column < b.column; });
        grid.rows.push_back(std::move(row));
        pageStart = false;
        continue;
      }
      cuts.assign({0, Tenth(band.Height())});
      for (const auto& item : band.items) {
        cuts.push_back(std::clamp(Tenth(item.top - band.top), 0L, Tenth(band.Height())));
        cuts.push_back(std::clamp(Tenth(item.top - band.top + item.Height()), 0L, Tenth(band.Height())));
      }
      std::sort(cuts.begin(), cuts.end());
      cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
      const size_t base = grid.rows.size();
      const size_t count = std::max<size_t>(1, cuts.size() - 1);
      for (size_t r = 0; r < count; ++r) {
        const double h = cuts.size() > 1 ? (cuts[r + 1] - cuts[r]) / 10.0 : band.Height();
        grid.rows.push_back({p, &band, h, pageStart && r == 0, {}});
      }
      for (const auto& item : band.items) {
        const long top = std::clamp(Tenth(item.top - band.top), 0L, Tenth(band.Height()));
        const long bottom = std::clamp(Tenth(item.top - band.top + item.Height()), 0L, Tenth(band.Height()));
        int r = std::min<int>(IndexOf(cuts, top), static_cast<int>(count) - 1);
        const int span = std::max(1, IndexOf(cuts, bottom) - r);
        const int column = IndexOf(edges, Tenth(item.left));
        const int columnSpan = std::max(1, IndexOf(edges, Tenth(item.left + item.Width())) - column);
        auto& cells = grid.rows[base + r].cells;
        auto it = std::find_if(cells.begin(), cells.end(), [&](const GridCell& c) { return c.column == column; });
        if (it == cells.end()) cells.push_back({column, columnSpan, span, &item, {}});
        else it->more.push_back(&item);
        grid.rowSpans = grid.rowSpans || span > 1;
      }
      for (size_t r = base; r < grid.rows.size(); ++r)
        std::sort(grid.rows[r].cells.begin(), grid.rows[r].cells.end(),
                  [](const GridCell& a, const GridCell& b) { return a.column < b.column; });
      pageStart = false;
    }
  }
  return grid;
}

}  // namespace mav::report
