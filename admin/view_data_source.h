#pragma once
// Grids of the windows: a data source is a table model that answers straight from a list of core
// objects (never copying them). Each model column carries a tag; tag 0 is the hidden column whose
// value is the row's object, so that selected rows map back to objects.
#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QString>
#include <QTableView>
#include <QVariant>
#include <vector>

namespace mavArc {

//! One column of a grid: caption, tag, visibility, width in pixels (0: the view's default),
//! whether its cells can be edited.
struct TmavGridColumn {
  QString Caption;
  int Tag = 0;
  bool Visible = true;
  int Width = 0;
  bool Editable = false;
};

//! The base of every grid data source.
class TmavArcViewCustomDataSource : public QAbstractTableModel {
  Q_OBJECT
public:
  explicit TmavArcViewCustomDataSource(QObject* parent = nullptr);

  //! The columns the window shows, in model order.
  void SetColumns(std::vector<TmavGridColumn> columns);
  const std::vector<TmavGridColumn>& Columns() const { return Columns_; }
  //! The tag of a model column; -1 outside the columns.
  int GetTagID(int column) const;
  //! The model column of a tag; -1 when no column has it.
  int ColumnOfTag(int tag) const;

  //! Number of rows (the list's count).
  virtual int GetRecordCount() const = 0;
  //! The value of a row for a column tag; an invalid variant for a tag the source does not know.
  //! The column's position is given for sources that choose by position.
  virtual QVariant GetValue(int row, int tag, int column) const = 0;
  //! Stores an edited value; false when the source does not take it.
  virtual bool SetValue(int row, int tag, const QVariant& value) { return false; }
  //! The list changed: the views read everything again.
  void DataChanged();
  //! The row's object (tag 0), as the typed pointer the source puts into its variant.
  virtual QVariant ObjectAt(int row) const { return GetValue(row, 0, ColumnOfTag(0)); }
  template <class T>
  T* ObjectAt(int row) const {
    return ObjectAt(row).value<T*>();
  }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
  std::vector<TmavGridColumn> Columns_;
};

//! A table view over a data source: sorting through a proxy model, hidden and sized columns, and
//! typing that searches one column.
class TmavGridView : public QTableView {
  Q_OBJECT
public:
  explicit TmavGridView(QWidget* parent = nullptr);
  //! Shows the source (the view does not own it); null shows nothing.
  void SetDataSource(TmavArcViewCustomDataSource* source);
  TmavArcViewCustomDataSource* DataSource() const { return Source_; }
  //! The column (by tag) that typing searches; -1 for the current column.
  void SetSearchTag(int tag) { SearchTag_ = tag; }
  //! Source rows of the selection, from the last selected to the first.
  //! The source row of the current index; -1 without one.
  int CurrentSourceRow() const;
  std::vector<int> SelectedSourceRows() const;
  //! The objects of the selection, from the last selected to the first.
  template <class T>
  std::vector<T*> SelectedObjects() const {
    std::vector<T*> objects;
    if (!Source_) return objects;
    for (const int row : SelectedSourceRows())
      if (T* object = Source_->ObjectAt<T>(row)) objects.push_back(object);
    return objects;
  }
  //! Selects the source row (none for -1).
  void SelectSourceRow(int row);
  void keyboardSearch(const QString& search) override;
  //! The width that shows the caption and every cell of a model column whole, at most Cap.
  int ContentWidth(int column, int Cap) const;

protected:
  //! An empty grid shows the no-data text.
  void paintEvent(QPaintEvent* event) override;

private:
  void ApplyColumns();

  TmavArcViewCustomDataSource* Source_ = nullptr;
  QSortFilterProxyModel* Proxy_;
  int SearchTag_ = -1;
  // Source rows in the order they were selected.
  std::vector<int> Order_;
};

//! Gives the visible columns of the grids (never below their given width) the width that shows
//! their caption and the cells of every grid whole, at most Cap pixels, the same width for the
//! same caption in all the grids; widens the window, within the screen, until every grid shows its
//! columns unscrolled; where the screen has no room the columns share the grid's width. The widths
//! stay with the columns through refreshes.
void mavArcFitGrids(QWidget* Window, const std::vector<TmavGridView*>& Grids, int Cap = 320);

}  // namespace mavArc
