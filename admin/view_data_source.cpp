#include "admin/view_data_source.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QSortFilterProxyModel>
#include <algorithm>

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
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
  if (index.row() >= GetRecordCount()) return {};
  const QVariant value = GetValue(index.row(), GetTagID(index.column()), index.column());
  // Objects are for code, not for showing.
  if (role == Qt::DisplayRole && GetTagID(index.column()) == 0 && value.metaType().flags() & QMetaType::IsPointer)
    return {};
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
    Order_.clear();
    ApplyColumns();
  });
}

void TmavGridView::SetDataSource(TmavArcViewCustomDataSource* source) {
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
  selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  setCurrentIndex(index);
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
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::PlaceholderText));
  painter.drawText(viewport()->rect().adjusted(0, 8, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
                   TmavGridTexts::Text(mavArcTextNoDataToDisplay));
}

}  // namespace mavArc
