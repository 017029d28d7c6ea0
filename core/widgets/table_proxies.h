#pragma once
// The models between a table model and its view: filtering and sorting on typed cell values, and
// the grouping of the tree mode.
#include <QAbstractProxyModel>
#include <QSortFilterProxyModel>
#include <map>
#include <vector>

#include "archive/table_variant.h"

namespace mav {

class TmavTableModel;

//! A column filter: an optional operator (=, <>, <, <=, >, >=) and an operand. Without an
//! operator a text cell matches when it contains the operand (Latin letters in any case), a number
//! or date-time cell when it equals it (a date alone matches the whole day).
class TmavColumnFilter {
public:
  enum class Op { Contains, Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };
  //! Parses a filter text; an empty text matches every cell.
  explicit TmavColumnFilter(const QString& text = {});
  //! Whether the filter lets every cell through.
  bool isEmpty() const { return Operand.isEmpty(); }
  //! Whether a cell value passes; dateTimeFormat is the format its column shows.
  bool matches(const DVariant& value, const QString& dateTimeFormat) const;
  const QString& text() const { return Text; }

private:
  QString Text;
  Op Operator = Op::Contains;
  QString Operand;
};

//! Filters rows by the column filters and sorts them by typed values (stable on ties).
class TmavTableSortFilterModel : public QSortFilterProxyModel {
  Q_OBJECT

public:
  explicit TmavTableSortFilterModel(TmavTableModel* model, QObject* parent = nullptr);

  //! Sets the filter of a source column; an empty text removes it.
  void setColumnFilter(int sourceColumn, const QString& text);
  //! The filter text of a source column.
  QString columnFilter(int sourceColumn) const;
  //! The filtered source columns.
  std::vector<int> filteredColumns() const;
  //! Removes every filter.
  void resetFilters();
  //! Sorts, reading every row's value once first when useCache is set (and so the sorts that
  //! follow changes of the rows).
  void sortTyped(int column, Qt::SortOrder order, bool useCache);
  //! The typed value of a cell of this model.
  DVariant typedValueAt(int row, int column) const;
  //! The base model.
  TmavTableModel* baseModel() const { return Base; }

protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
  TmavTableModel* Base;
  std::map<int, TmavColumnFilter> Filters;
  void FillSortCache(int column) const;
  bool CacheSorts = true;
  // The sort column's values by source row, read at the first comparison of a sort; dropped when
  // the rows change.
  mutable std::vector<DVariant> SortCache;
  mutable int SortCacheColumn = -1;
};

//! The tree mode: one top row per distinct value of a column, holding the rows of that value.
class TmavTableGroupModel : public QAbstractProxyModel {
  Q_OBJECT

public:
  explicit TmavTableGroupModel(TmavTableSortFilterModel* source, QObject* parent = nullptr);

  //! Groups by a column of the source; -1: none (every row in one unnamed group is not made).
  void setGroupColumn(int column);
  int groupColumn() const { return GroupColumn; }
  //! Whether an index is a group row.
  static bool isGroup(const QModelIndex& index) { return index.isValid() && index.internalId() == 0; }
  //! The value of a group row's column.
  DVariant groupKey(int groupRow) const;
  //! The group row of a source row's group.
  QModelIndex groupOfSourceRow(int sourceRow) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
  QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  void sort(int column, Qt::SortOrder order) override;

private:
  struct Group {
    DVariant Key;
    std::vector<int> Rows;
  };
  void aboutToChange();
  void changed();
  void rebuild();

  TmavTableSortFilterModel* Source;
  int GroupColumn = -1;
  bool Resetting = false;
  std::vector<Group> Groups;
  std::vector<std::pair<int, int>> Place;  // per source row: group, row in group
};

}  // namespace mav
