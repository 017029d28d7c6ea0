#pragma once
// Records and sources for the table view's tests.
#include <QAbstractItemModel>
#include <QApplication>
#include <QTreeView>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "archive/table_data_source.h"
#include "widgets/table_view.h"

namespace mavtest {

using mav::DVariant;

// A row of typed cells; counts its deletion.
class CellRecord : public mav::VRecord {
public:
  explicit CellRecord(std::vector<DVariant> cells, int* deleted = nullptr) : Cells(std::move(cells)), Deleted(deleted) {}
  ~CellRecord() override {
    if (Deleted) ++*Deleted;
  }
  DVariant get(int column, int role) const override {
    if (role != mav::RoleDisplay || column < 0 || column >= static_cast<int>(Cells.size())) return {};
    return Cells[column];
  }
  DVariant checkState(int column) const override {
    return column == CheckColumn ? DVariant::Int(Checked ? 2 : 0) : DVariant();
  }

  std::vector<DVariant> Cells;
  int CheckColumn = -1;
  bool Checked = false;
  int* Deleted;
};

// A data source that counts its deletion.
class CountedSource : public mav::DVclDataSource {
public:
  CountedSource(bool ownsRecords, int* deleted) : DVclDataSource(ownsRecords), Deleted(deleted) {}
  ~CountedSource() override {
    if (OnDelete) OnDelete();
    if (Deleted) ++*Deleted;
  }
  std::function<void()> OnDelete;
  int* Deleted;
};

inline DVariant T(const char* text) { return DVariant::Text(text); }
inline DVariant I(int64_t value) { return DVariant::Int(value); }
inline DVariant D(double value) { return DVariant::Double(value); }

// Adds captioned columns to a source.
inline void AddColumns(mav::DVclDataSource& source, std::initializer_list<const char*> captions) {
  for (const char* caption : captions) source.addColumn(caption);
}

// Adds a row of cells to a source and answers the record.
inline CellRecord* AddRow(mav::DVclDataSource& source, std::vector<DVariant> cells, int* deleted = nullptr) {
  auto* record = new CellRecord(std::move(cells), deleted);
  source.addRecord(record, 0);
  return record;
}

// The texts a view shows in a column, top to bottom (children of open groups included).
inline std::vector<std::string> ColumnTexts(const mav::TmavTableView& view, int shownColumn) {
  std::vector<std::string> texts;
  const QAbstractItemModel* model = view.treeView()->model();
  std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
    for (int row = 0; row < model->rowCount(parent); ++row) {
      const QModelIndex index = model->index(row, shownColumn, parent);
      texts.push_back(model->data(index, Qt::DisplayRole).toString().toStdString());
      const QModelIndex first = model->index(row, 0, parent);
      if (model->rowCount(first) > 0) walk(first);
    }
  };
  walk({});
  return texts;
}

// Lets queued work (column fitting, menus) run.
inline void Settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

}  // namespace mavtest
