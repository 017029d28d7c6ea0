/*
 * Feeds grids from lists of objects and fits their columns. A source answers a cell by row and
 * column tag, and announces a new list or new columns as a model reset. The view reads it through
 * a sorting proxy, so view rows and source rows differ and are mapped between the two; a reset
 * clears the recorded selection order and puts the column settings on again. Fitting waits for the
 * window's show event, then measures the grids, widens the window and writes the widths back
 * through SetColumns, which reaches the views by the same reset.
 */
#include "admin/view_data_source.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QSortFilterProxyModel>
#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <algorithm>
#include <map>

#include "admin/russian_texts.h"

namespace mavArc {

TmavArcViewCustomDataSource::TmavArcViewCustomDataSource(QObject* parent) : QAbstractTableModel(parent) {}

void TmavArcViewCustomDataSource::SetColumns(std::vector<TmavGridColumn> columns) {
  beginResetModel();
  Columns_ = std::move(columns);
  endResetModel();
}

int TmavArcViewCustomDataSource::GetTagID(int column) const {
  return column >= 0 && column < static_cast<int>(Columns_.size()) ? Columns_[column].Tag : -1;
}

int TmavArcViewCustomDataSource::ColumnOfTag(int tag) const {
  for (size_t i = 0; i < Columns_.size(); ++i)
    if (Columns_[i].Tag == tag) return static_cast<int>(i);
  return -1;
}

void TmavArcViewCustomDataSource::DataChanged() {
  // The caller has changed the list already, so nothing is done between the two calls; the reset
  // makes the proxy drop its row mapping and count again. The views lose selection and current row
  // with it.
  beginResetModel();
  endResetModel();
}

int TmavArcViewCustomDataSource::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : GetRecordCount();
}

int TmavArcViewCustomDataSource::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(Columns_.size());
}

QVariant TmavArcViewCustomDataSource::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole)) return {};
  // The count is asked anew, since the list may have shrunk before DataChanged was called; a stale
  // index then gives an empty value instead of reaching past the end.
  if (index.row() >= GetRecordCount()) return {};
  const QVariant value = GetValue(index.row(), GetTagID(index.column()), index.column());
  // Objects are for code, not for showing.
  if (role != Qt::EditRole && GetTagID(index.column()) == 0 && value.metaType().flags() & QMetaType::IsPointer)
    return {};
  // A hint with the whole text, for a cell too narrow for it.
  if (role == Qt::ToolTipRole) return value.typeId() == QMetaType::QString ? value : QVariant();
  return value;
}

bool TmavArcViewCustomDataSource::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole) return false;
  if (!SetValue(index.row(), GetTagID(index.column()), value)) return false;
  emit dataChanged(index.siblingAtColumn(0), index.siblingAtColumn(columnCount() - 1));
  return true;
}

QVariant TmavArcViewCustomDataSource::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return section >= 0 && section < static_cast<int>(Columns_.size()) ? QVariant(Columns_[section].Caption)
                                                                     : QVariant();
}

Qt::ItemFlags TmavArcViewCustomDataSource::flags(const QModelIndex& index) const {
  Qt::ItemFlags result = QAbstractTableModel::flags(index);
  if (index.isValid() && index.column() < static_cast<int>(Columns_.size()) && Columns_[index.column()].Editable)
    result |= Qt::ItemIsEditable;
  return result;
}

// ---------------------------------------------------------------------------------------------

TmavGridView::TmavGridView(QWidget* parent) : QTableView(parent), Proxy_(new QSortFilterProxyModel(this)) {
  Proxy_->setSortRole(Qt::EditRole);
  setModel(Proxy_);
  setSortingEnabled(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  verticalHeader()->hide();
  // Connected after setModel, which gives the view a new selection model. With whole rows selected
  // a row arrives once per column, hence the check before it is added to Order_. Choosing source
  // row 4 and then adding row 2 leaves {4, 2}.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected, const QItemSelection& deselected) {
            for (const QModelIndex& index : deselected.indexes()) {
              const int row = Proxy_->mapToSource(index).row();
              Order_.erase(std::remove(Order_.begin(), Order_.end(), row), Order_.end());
            }
            for (const QModelIndex& index : selected.indexes()) {
              const int row = Proxy_->mapToSource(index).row();
              if (std::find(Order_.begin(), Order_.end(), row) == Order_.end()) Order_.push_back(row);
            }
          });
  connect(Proxy_, &QAbstractItemModel::modelReset, this, [this] {
    // QItemSelectionModel drops its selection on a reset without emitting selectionChanged, so the
    // handler above does not hear of it and Order_ would keep rows of the old list.
    Order_.clear();
    ApplyColumns();
  });
}

void TmavGridView::SetDataSource(TmavArcViewCustomDataSource* source) {
  // Set before the proxy gets its model: setSourceModel resets the proxy, and the reset handler
  // calls ApplyColumns, which has to find the new source, or null, here.
  Source_ = source;
  Order_.clear();
  Proxy_->setSourceModel(source);
  ApplyColumns();
}

void TmavGridView::ApplyColumns() {
  if (!Source_) return;
  const auto& columns = Source_->Columns();
  for (size_t i = 0; i < columns.size(); ++i) {
    const int column = static_cast<int>(i);
    setColumnHidden(column, !columns[i].Visible);
    if (columns[i].Width > 0) setColumnWidth(column, columns[i].Width);
  }
}

std::vector<int> TmavGridView::SelectedSourceRows() const {
  std::vector<int> rows;
  const QModelIndexList selected = selectionModel()->selectedRows();
  // Order_ is walked backwards, and a row counts only while the selection model still holds it.
  // Order_ {4, 2, 7} with 2 no longer selected gives {7, 4}.
  for (auto it = Order_.rbegin(); it != Order_.rend(); ++it) {
    const int row = *it;
    const bool still = std::any_of(selected.begin(), selected.end(),
                                   [&](const QModelIndex& index) { return Proxy_->mapToSource(index).row() == row; });
    if (still && std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
  }
  return rows;
}

int TmavGridView::CurrentSourceRow() const {
  const QModelIndex current = currentIndex();
  return current.isValid() ? Proxy_->mapToSource(current).row() : -1;
}

void TmavGridView::SelectSourceRow(int row) {
  clearSelection();
  if (!Source_ || row < 0 || row >= Source_->rowCount()) return;
  const QModelIndex index = Proxy_->mapFromSource(Source_->index(row, 0));
  // Selected before it becomes current, so that a listener to currentChanged that asks
  // SelectedSourceRows already finds the row.
  selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  setCurrentIndex(index);
}

int TmavGridView::ContentWidth(int column, int Cap) const {
  int width = horizontalHeader()->sectionSizeHint(column);
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  // The loop ends with the first cell that reaches Cap, as more could not change the result. With
  // Cap 320, a caption of 60 and cells of 110 and 90, drawn grid lines add 2 and the width is 112.
  for (int row = 0; row < Proxy_->rowCount() && width < Cap; ++row) {
    const QModelIndex index = Proxy_->index(row, column);
    width = std::max(width, itemDelegateForIndex(index)->sizeHint(option, index).width() + 2 * showGrid());
  }
  return std::min(width, Cap);
}

namespace {

// The width a grid has for its columns: without frame and vertical scroll bar. A grid on a page
// not shown has the width of the pages.
int ColumnRoom(const TmavGridView* grid) {
  const QWidget* shown = grid;
  while (!shown->isVisible() && shown->parentWidget() && !shown->isWindow()) shown = shown->parentWidget();
  return shown->width() - 2 * grid->frameWidth() - grid->verticalScrollBar()->sizeHint().width();
}

// Fits the grids once, when the window shows and its layout has placed them.
class FitOnShow : public QObject {
public:
  // Being the window's child, the object goes with it if the window is never shown. The grids are
  // kept as plain pointers and have to live until the show event.
  FitOnShow(QWidget* Window, std::vector<TmavGridView*> Grids, int Cap)
      : QObject(Window), Window(Window), Grids(std::move(Grids)), Cap(Cap) {
    Window->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == Window && event->type() == QEvent::Show) {
      // Removed before Fit, so that this runs once whatever Fit sets off; deleteLater, because the
      // object is still inside its own event handler.
      Window->removeEventFilter(this);
      Fit();
      deleteLater();
    }
    return false;
  }

private:
  void Fit();
  QWidget* Window;
  std::vector<TmavGridView*> Grids;
  int Cap;
};

}  // namespace

void mavArcFitGrids(QWidget* Window, const std::vector<TmavGridView*>& Grids, int Cap) {
  new FitOnShow(Window, Grids, Cap);
}

void FitOnShow::Fit() {
  std::map<QString, int> widths;
  for (TmavGridView* grid : Grids) {
    const auto* source = grid->DataSource();
    if (!source) continue;
    for (size_t i = 0; i < source->Columns().size(); ++i) {
      const TmavGridColumn& column = source->Columns()[i];
      if (!column.Visible) continue;
      int& width = widths[column.Caption];
      // Cap limits the measured width only: a column given 400 pixels keeps them with a Cap of
      // 320. The map is keyed by caption, so the widest need in one grid counts for the others
      // with that caption.
      width = std::max({width, column.Width, grid->ContentWidth(static_cast<int>(i), Cap)});
    }
  }
  const auto total = [&](const TmavGridView* grid) {
    int sum = 0;
    for (const TmavGridColumn& column : grid->DataSource()->Columns())
      if (column.Visible) sum += widths[column.Caption];
    return sum;
  };
  // The window grows by what the grids lack, as far as the screen allows.
  const auto layOut = [this] {
    if (QLayout* layout = Window->layout()) layout->activate();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  };
  layOut();
  int extra = 0;
  // Each lack counts in full, and spare room in another grid does not offset it: 400 needed of 350
  // and 300 needed of 310 give 50 + 0.
  for (TmavGridView* grid : Grids)
    if (grid->DataSource()) extra += std::max(0, total(grid) - ColumnRoom(grid));
  if (extra > 0) {
    const QRect room = Window->screen() ? Window->screen()->availableGeometry() : QRect();
    int width = Window->width() + extra;
    if (room.isValid()) width = std::min(width, room.width() - 40);
    if (width > Window->width()) {
      QRect frame = Window->geometry();
      frame.adjust(-(width - frame.width()) / 2, 0, (width - frame.width() + 1) / 2, 0);
      // With a screen from 0 to 1919 and the full width of 1880 the right bound is 1919 - 20 -
      // 1880 = 19, below the left bound of 20; the max keeps them in order, as std::clamp
      // requires.
      if (Window->isWindow() && room.isValid())
        frame.moveLeft(std::clamp(frame.left(), room.left() + 20, std::max(room.left() + 20, room.right() - 20 - width)));
      Window->setGeometry(frame);
      layOut();
    }
  }
  for (TmavGridView* grid : Grids) {
    auto* source = grid->DataSource();
    if (!source) continue;
    // Without room the columns give up width in proportion, none below its caption.
    std::vector<TmavGridColumn> columns = source->Columns();
    std::vector<int> floors(columns.size(), 0);
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i].Visible)
        floors[i] = std::min(widths[columns[i].Caption], grid->horizontalHeader()->sectionSizeHint(static_cast<int>(i)));
    int room = ColumnRoom(grid), rest = total(grid);
    std::vector<bool> floored(columns.size(), false);
    // A column whose share would fall below its floor is fixed there; its floor leaves the room
    // and its width leaves the rest. That shrinks the share of the others, so the pass repeats
    // until none is newly fixed. Wanted 100 and 300 with floors 90 and 80 in a room of 300: the
    // first would get 75, so it takes 90, and the second gets 300 * 210 / 300 = 210.
    for (bool again = rest > room; again;) {
      again = false;
      for (size_t i = 0; i < columns.size(); ++i) {
        const int width = widths[columns[i].Caption];
        if (!columns[i].Visible || floored[i] || rest <= 0 || width * room / rest >= floors[i]) continue;
        floored[i] = again = true;
        room -= floors[i];
        rest -= width;
      }
    }
    for (size_t i = 0; i < columns.size(); ++i) {
      if (!columns[i].Visible) continue;
      const int width = widths[columns[i].Caption];
      columns[i].Width = floored[i] ? floors[i] : rest > room && rest > 0 ? std::max(floors[i], width * room / rest) : width;
    }
    source->SetColumns(std::move(columns));
  }
}

void TmavGridView::keyboardSearch(const QString& search) {
  const int column = Source_ && SearchTag_ >= 0 ? Source_->ColumnOfTag(SearchTag_) : -1;
  if (column < 0) {
    QTableView::keyboardSearch(search);
    return;
  }
  // Moves to a row of the search column so that the view searches there.
  const QModelIndex current = currentIndex();
  const int row = current.isValid() ? current.row() : 0;
  if (Proxy_->rowCount() > 0) setCurrentIndex(Proxy_->index(row, column));
  QTableView::keyboardSearch(search);
}

}  // namespace mavArc

namespace mavArc {

void TmavGridView::paintEvent(QPaintEvent* event) {
  QTableView::paintEvent(event);
  if (model() && model()->rowCount() > 0) return;
  // A scroll area shows its contents on the viewport, so the painter is opened there and not on
  // the view.
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::PlaceholderText));
  painter.drawText(viewport()->rect().adjusted(0, 8, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
                   TmavGridTexts::Text(mavArcTextNoDataToDisplay));
}

}  // namespace mavArc
