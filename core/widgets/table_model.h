#pragma once
// The model behind a table view. It binds itself to a DVclDataSource as the source's inner
// source: the program's rows, columns and batches reach it through the data-source calls, and it
// tells the Qt views of each change before the program frees anything.
#include <QAbstractTableModel>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/table_data_source.h"

namespace mav {

class TmavTableModel;

//! Negative, zero or positive as cell value a sorts before, with or after b: null first, numbers
//! by value, then date-times by value (1 ms apart are equal), then texts by CompareText, then colours.
int CompareTableValues(const DVariant& a, const DVariant& b);

//! The model's item of one row: it refers to the program's record, or holds an empty row's cells.
class TmavTableNode final : public VRecord {
public:
  TmavTableNode(TmavTableModel* model, iRecordBase* record);
  //! False: a widget node.
  bool isClientRecord() const override { return false; }
  //! Keeps the value shown in a cell of an empty row.
  void setData(const DVariant& value, int column) override;
  //! The row in the model; -1 once dropped.
  int rowIndex() const override;
  //! The program's source the model is bound to.
  iDataSource* dataSource() const override;
  //! The kept value of an empty row's cell (display and sort roles).
  DVariant get(int column, int role) const override;
  //! The record events and item calls hand out: the program's, or this node for an empty row.
  iRecordBase* item() { return node() ? node() : this; }
  const iRecordBase* item() const { return node() ? node() : this; }

private:
  TmavTableModel* Model;
  std::map<int, DVariant> Values;
};

class TmavTableModel : public QAbstractTableModel {
  Q_OBJECT

public:
  //! How a shown column shows a source column.
  enum class ColumnPart { Whole, Date, Time };

  explicit TmavTableModel(QObject* parent = nullptr);
  //! Unbinds first: the program's records lose their nodes before the nodes go.
  ~TmavTableModel() override;

  //! Binds the model to a source (null: none), unbinding the previous one first; the rows and
  //! columns start empty. A source already bound is left as it is.
  void bind(DVclDataSource* source);
  //! The bound source; null when none.
  DVclDataSource* boundSource() const { return Bound; }

  //! Rows in the model.
  int rowCount(const QModelIndex& parent = {}) const override;
  //! Shown columns (a split date-time column counts twice).
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  //! A check box click: raises cellChanged; the record decides its state.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  //! The node of a row; null out of range.
  TmavTableNode* nodeAt(int row) const;
  //! The row of a node; -1 when the model holds none such.
  int rowOfNode(const iRecordBase* node) const;
  //! The row of a program record or node; -1 when it is not shown.
  int rowOfItem(const iRecordBase* item) const;
  //! A cell's value for a role, as the record answers it (null on failure).
  DVariant cellValue(int row, int column, int role) const;
  //! The value sorting and filtering compare: the sort role's, else the display value.
  DVariant typedValue(int row, int column) const;
  //! The text shown for a cell value in a shown column.
  QString displayText(const DVariant& value, int column) const;
  //! The date-time format of a shown column (its half in a split column).
  QString dateTimeFormatOf(int column) const;

  //! Columns of the program's source.
  int sourceColumnCount() const { return static_cast<int>(Captions.size()); }
  //! The source column a shown column shows.
  int sourceColumnOf(int column) const;
  //! Which part of it.
  ColumnPart partOf(int column) const;
  //! The shown columns of a source column (two when split); empty when out of range.
  std::vector<int> shownColumnsOf(int sourceColumn) const;
  //! Whether the program hid a source column.
  bool sourceColumnHidden(int sourceColumn) const;

  //! Display settings; each change redraws or, for the split, rebuilds the columns.
  void setDateTimeFormat(const QString& format);
  const QString& dateTimeFormat() const { return DateTimeFormat; }
  void setSplitDateTime(bool split);
  bool splitDateTime() const { return SplitDateTime; }
  void setDateTimeSplitChars(const QString& chars);
  const QString& dateTimeSplitChars() const { return SplitChars; }
  void setDoublePrecision(int precision);
  int doublePrecision() const { return DoublePrecision; }
  void setSeparateNumericDigits(bool separate);
  bool separateNumericDigits() const { return SeparateDigits; }

signals:
  //! The bound source is being destroyed; the model is empty and unbound now.
  void boundSourceDestroyed();
  //! The program hid or showed a source column.
  void sourceColumnHiddenChanged(int sourceColumn, bool hidden);
  //! A cell's check box was clicked.
  void cellChanged(mav::iRecordBase* item, int sourceColumn, int role);
  //! The program asks to remember or restore the position.
  void savePositionRequested();
  void restorePositionRequested();
  //! A batch of changes ended.
  void batchEnded();

private:
  class Binding;
  friend class Binding;

  void clearRows();
  void setColumns(int count);
  void appendColumn(const std::string& caption);
  void hideColumn(int column, bool hidden);
  iRecordBase* insertRow(iRecordBase* record, int position);
  void removeNode(iRecordBase* node);
  void beginBatch();
  void endBatch();
  void refreshCells();
  void sourceGoing(iDataSource* source);
  void dropNodes();
  void rebuildColumns();
  bool columnsWouldChange() const;
  std::vector<std::pair<int, ColumnPart>> computeColumns() const;
  void resetAround(const std::function<void()>& change);

  std::unique_ptr<Binding> Inner;
  DVclDataSource* Bound = nullptr;
  std::vector<std::unique_ptr<TmavTableNode>> Nodes;
  std::vector<std::string> Captions;
  std::vector<bool> Hidden;
  std::vector<std::pair<int, ColumnPart>> Shown;
  int BatchDepth = 0;
  QString DateTimeFormat = "dd.MM.yyyy hh:mm:ss";
  QString SplitChars = " ";
  bool SplitDateTime = false;
  int DoublePrecision = 2;
  bool SeparateDigits = true;
};

}  // namespace mav
