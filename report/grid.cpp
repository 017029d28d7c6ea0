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

// The items of a band a little ahead: the bands' items lie apart in memory.
void PrefetchAhead(const std::vector<PreparedBand>& bands, const PreparedBand& band) {
  const auto next = static_cast<size_t>(&band - bands.data()) + 6;
  if (next < bands.size())
    for (const auto& item : bands[next].items) __builtin_prefetch(&item);
}

}  // namespace

QString GridCell::Text() const {
  if (!more) return item->text;
  QStringList texts{item->text};
  for (const auto* m : *more) texts << m->text;
  return texts.join(u'\n');
}

Grid BuildGrid(const std::vector<PreparedPage>& pages, size_t first, size_t last, bool exact) {
  Grid grid;
  last = std::min(last, pages.size());
  // One walk over the items: cells first hold their edges in tenths, turned into column numbers
  // once every edge is known. Edges are kept sorted and unique as they come.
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
  // The edges of an object's items: the same on every band it prints in.
  struct Place {
    const ReportObject* object = nullptr;
    double left = 0;
    long from = 0, to = 0;
  };
  std::vector<Place> places;
  auto place = [&](size_t i, const PreparedItem& item) -> const Place& {
    if (places.size() <= i) places.resize(i + 1);
    Place& at = places[i];
    if (at.object != item.object || at.left != item.left) {
      at.object = item.object;
      at.left = item.left;
      at.from = Tenth(item.left);
      at.to = Tenth(item.left + item.Width());
      const size_t index = addEdge(at.from);
      if (exact) addEdge(at.to);
      else widest[index] = std::max(widest[index], item.Width());
    }
    return at;
  };
  auto add = [&grid](std::vector<GridCell>& cells, const Place& at, int rowSpan, const PreparedItem& item) {
    const int from = static_cast<int>(at.from);
    auto it = std::find_if(cells.begin(), cells.end(), [&](const GridCell& c) { return c.column == from; });
    if (it == cells.end()) {
      cells.push_back({from, static_cast<int>(at.to), rowSpan, &item, nullptr});
      return;
    }
    if (!it->more) it->more = &grid.moreItems.emplace_back();
    it->more->push_back(&item);
  };

  size_t bands = 0, items = 0;
  for (size_t p = first; p < last; ++p)
    for (const auto& band : pages[p].bands) {
      ++bands;
      items += band.items.size();
    }
  grid.rows.reserve(bands + bands / 8);  // some bands are cut in rows
  grid.cellStore.reserve(items);
  std::vector<std::pair<size_t, size_t>> ranges;  // per row: its cells in grid.cellStore
  ranges.reserve(grid.rows.capacity());
  std::vector<std::vector<GridCell>> bandRows;  // the cells of a band's rows, reused
  std::vector<long> cuts;  // a band's row edges, reused from band to band
  std::vector<std::pair<long, long>> spans;  // its items' tops and bottoms
  // The cuts were made for a band of this height and these spans; each item's row and row span.
  long cutHeight = -1;
  std::vector<std::pair<long, long>> cutSpans;
  std::vector<std::pair<int, int>> itemRows;
  for (size_t p = first; p < last; ++p) {
    bool pageStart = true;
    for (const auto& band : pages[p].bands) {
      PrefetchAhead(pages[p].bands, band);
      size_t count = 1;
      if (!exact) {
        grid.rows.push_back({p, &band, band.Height(), pageStart, {}});
        if (bandRows.empty()) bandRows.emplace_back();
        bandRows[0].clear();
        for (size_t i = 0; i < band.items.size(); ++i) add(bandRows[0], place(i, band.items[i]), 1, band.items[i]);
      } else {
        const long height = Tenth(band.Height());
        spans.clear();
        for (const auto& item : band.items) {
          const long top = std::clamp(Tenth(item.top - band.top), 0L, height);
          const long bottom = std::clamp(Tenth(item.top - band.top + item.Height()), 0L, height);
          spans.emplace_back(top, bottom);
        }
        // The bands of one template are cut alike: the cuts of the band before serve again.
        if (height != cutHeight || spans != cutSpans) {
          cuts.assign({0, height});
          for (const auto& [top, bottom] : spans) {
            cuts.push_back(top);
            cuts.push_back(bottom);
          }
          std::sort(cuts.begin(), cuts.end());
          cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
          const int rows = static_cast<int>(std::max<size_t>(1, cuts.size() - 1));
          itemRows.clear();
          for (const auto& [top, bottom] : spans) {
            const int r = std::min<int>(IndexOf(cuts, top), rows - 1);
            itemRows.emplace_back(r, std::max(1, IndexOf(cuts, bottom) - r));
          }
          cutHeight = height;
          std::swap(cutSpans, spans);
        }
        count = std::max<size_t>(1, cuts.size() - 1);
        if (bandRows.size() < count) bandRows.resize(count);
        for (size_t r = 0; r < count; ++r) {
          const double h = cuts.size() > 1 ? (cuts[r + 1] - cuts[r]) / 10.0 : band.Height();
          grid.rows.push_back({p, &band, h, pageStart && r == 0, {}});
          bandRows[r].clear();
        }
        for (size_t i = 0; i < band.items.size(); ++i) {
          const auto& item = band.items[i];
          const auto [r, span] = itemRows[i];
          add(bandRows[static_cast<size_t>(r)], place(i, item), span, item);
          grid.rowSpans = grid.rowSpans || span > 1;
        }
      }
      for (size_t r = 0; r < count; ++r) {
        ranges.emplace_back(grid.cellStore.size(), bandRows[r].size());
        grid.cellStore.insert(grid.cellStore.end(), bandRows[r].begin(), bandRows[r].end());
      }
      pageStart = false;
    }
  }

  if (exact) {
    for (size_t i = 1; i < edges.size(); ++i) grid.columnWidths.push_back((edges[i] - edges[i - 1]) / 10.0);
  } else {
    grid.columnWidths = widest;
  }
  const auto byColumn = [](const GridCell& a, const GridCell& b) { return a.column < b.column; };
  for (size_t r = 0; r < grid.rows.size(); ++r) {
    const std::span<GridCell> cells(grid.cellStore.data() + ranges[r].first, ranges[r].second);
    for (auto& cell : cells) {
      const int column = IndexOf(edges, cell.column);
      cell.columnSpan = exact ? std::max(1, IndexOf(edges, cell.columnSpan) - column) : 1;
      cell.column = column;
    }
    if (!std::is_sorted(cells.begin(), cells.end(), byColumn)) std::sort(cells.begin(), cells.end(), byColumn);
    grid.rows[r].cells = cells;
  }
  return grid;
}

}  // namespace mav::report
