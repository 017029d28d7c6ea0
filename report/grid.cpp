#include "grid.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace mav::report {
namespace {

// Edges compared in tenths of a millimetre, rounded half away from zero as lround does (inline:
// it runs for every object of every band).
long Tenth(double mm) {
  const double tenths = mm * 10;
  long whole = static_cast<long>(tenths);
  const double rest = tenths - static_cast<double>(whole);  // exact
  if (rest >= 0.5) ++whole;
  else if (rest <= -0.5) --whole;
  return whole;
}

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
  // Edges kept sorted and unique as they come: the same few repeat on every band.
  std::vector<long> edges;
  std::vector<double> widest;  // per left edge, when not exact
  auto addEdge = [&](long edge) {
    const auto at = std::lower_bound(edges.begin(), edges.end(), edge);
    if (at != edges.end() && *at == edge) return static_cast<size_t>(at - edges.begin());
    const auto index = static_cast<size_t>(at - edges.begin());
    edges.insert(at, edge);
    if (!exact) widest.insert(widest.begin() + static_cast<std::ptrdiff_t>(index), 0.0);
    return index;
  };
  std::vector<std::pair<const ReportObject*, double>> seen;  // per place in a band: edges added
  for (size_t p = first; p < last; ++p)
    for (const auto& band : pages[p].bands)
      for (size_t i = 0; i < band.items.size(); ++i) {
        const auto& item = band.items[i];
        if (seen.size() <= i) seen.resize(i + 1);
        if (seen[i].first == item.object && seen[i].second == item.left) continue;
        seen[i] = {item.object, item.left};
        const size_t index = addEdge(Tenth(item.left));
        if (exact) {
          addEdge(Tenth(item.left + item.Width()));
        } else {
          widest[index] = std::max(widest[index], item.Width());
        }
      }
  if (exact) {
    for (size_t i = 1; i < edges.size(); ++i) grid.columnWidths.push_back((edges[i] - edges[i - 1]) / 10.0);
  } else {
    grid.columnWidths = widest;
  }

  // The columns of an object's items: the same on every band it prints in.
  struct Place {
    const ReportObject* object = nullptr;
    double left = 0;
    int column = 0, columnSpan = 1;
  };
  std::vector<Place> places;
  auto place = [&](size_t i, const PreparedItem& item) -> const Place& {
    if (places.size() <= i) places.resize(i + 1);
    Place& at = places[i];
    if (at.object != item.object || at.left != item.left) {
      at.object = item.object;
      at.left = item.left;
      at.column = IndexOf(edges, Tenth(item.left));
      at.columnSpan = exact ? std::max(1, IndexOf(edges, Tenth(item.left + item.Width())) - at.column) : 1;
    }
    return at;
  };
  const auto byColumn = [](const GridCell& a, const GridCell& b) { return a.column < b.column; };
  auto sortCells = [&](std::vector<GridCell>& cells) {
    if (!std::is_sorted(cells.begin(), cells.end(), byColumn)) std::sort(cells.begin(), cells.end(), byColumn);
  };

  size_t bands = 0;
  for (size_t p = first; p < last; ++p) bands += pages[p].bands.size();
  grid.rows.reserve(bands);
  std::vector<long> cuts;  // a band's row edges, reused from band to band
  std::vector<std::pair<long, long>> spans;  // its items' tops and bottoms
  for (size_t p = first; p < last; ++p) {
    bool pageStart = true;
    for (const auto& band : pages[p].bands) {
      if (!exact) {
        GridRow row{p, &band, band.Height(), pageStart, {}};
        row.cells.reserve(band.items.size());
        for (size_t i = 0; i < band.items.size(); ++i) {
          const auto& item = band.items[i];
          const int column = place(i, item).column;
          auto it = std::find_if(row.cells.begin(), row.cells.end(), [&](const GridCell& c) { return c.column == column; });
          if (it == row.cells.end()) row.cells.push_back({column, 1, 1, &item, {}});
          else it->more.push_back(&item);
        }
        sortCells(row.cells);
        grid.rows.push_back(std::move(row));
        pageStart = false;
        continue;
      }
      const long height = Tenth(band.Height());
      cuts.assign({0, height});
      spans.clear();
      for (const auto& item : band.items) {
        const long top = std::clamp(Tenth(item.top - band.top), 0L, height);
        const long bottom = std::clamp(Tenth(item.top - band.top + item.Height()), 0L, height);
        spans.emplace_back(top, bottom);
        cuts.push_back(top);
        cuts.push_back(bottom);
      }
      std::sort(cuts.begin(), cuts.end());
      cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
      const size_t base = grid.rows.size();
      const size_t count = std::max<size_t>(1, cuts.size() - 1);
      for (size_t r = 0; r < count; ++r) {
        const double h = cuts.size() > 1 ? (cuts[r + 1] - cuts[r]) / 10.0 : band.Height();
        grid.rows.push_back({p, &band, h, pageStart && r == 0, {}});
      }
      if (count == 1) grid.rows.back().cells.reserve(band.items.size());
      for (size_t i = 0; i < band.items.size(); ++i) {
        const auto& item = band.items[i];
        const auto [top, bottom] = spans[i];
        int r = std::min<int>(IndexOf(cuts, top), static_cast<int>(count) - 1);
        const int span = std::max(1, IndexOf(cuts, bottom) - r);
        const Place& at = place(i, item);
        auto& cells = grid.rows[base + r].cells;
        auto it = std::find_if(cells.begin(), cells.end(), [&](const GridCell& c) { return c.column == at.column; });
        if (it == cells.end()) cells.push_back({at.column, at.columnSpan, span, &item, {}});
        else it->more.push_back(&item);
        grid.rowSpans = grid.rowSpans || span > 1;
      }
      for (size_t r = base; r < grid.rows.size(); ++r) sortCells(grid.rows[r].cells);
      pageStart = false;
    }
  }
  return grid;
}

}  // namespace mav::report
