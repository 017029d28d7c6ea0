#pragma once
// Records and data sources of a table widget. The program adds its records to a DVclDataSource;
// a widget binds its own source (the inner source) to it, makes a node for every record added and
// answers the forwarded calls. A record asks the data source that shows it, through its node, for
// the cells it cannot answer itself. Until a widget binds it, a DVclDataSource forwards to a
// source that does nothing.
#include <memory>
#include <string>
#include <vector>

#include "archive/table_variant.h"

namespace mav {

class iDataSource;

//! A table row: a program record, or the widget's node of one.
class iRecordBase {
public:
  virtual ~iRecordBase() = default;

  //! True for a program record, false for a widget node.
  virtual bool isClientRecord() const = 0;
  //! Stores a cell value (a widget node keeps it; a program record may discard it).
  virtual void setData(const DVariant& value, int column) = 0;
  //! The value of a cell for a role.
  virtual void data(int column, DVariant& value, int role) const = 0;
  //! Position of the row in the widget's table; -1 when no widget shows it.
  virtual int rowIndex() const = 0;
  //! The program's data source showing the row; null when none does.
  virtual iDataSource* dataSource() const = 0;
  //! Kind of the record.
  virtual int rtti() const = 0;
  //! Of a program record its widget node (null until added); of a widget node its program record.
  virtual iRecordBase* node() const = 0;
  //! Set by the data source that adds the record; cleared by the widget when it drops the node.
  virtual void setNode(iRecordBase* node) = 0;

  //! The cell value for roles without an operation of their own.
  virtual DVariant get(int column, int role) const = 0;
  //! Background colour of a cell (role 8).
  virtual DVariant backgroundColor(int column) const = 0;
  //! Text colour of a cell (role 9).
  virtual DVariant textColor(int column) const = 0;
  //! Font of a cell (role 6).
  virtual DVariant font(int column) const = 0;
  //! Alignment of a cell (role 7).
  virtual DVariant textAligment(int column) const = 0;
  //! Check state of a cell (role 10).
  virtual DVariant checkState(int column) const = 0;
  //! The value to show (role 34).
  virtual DVariant displayValue(int column) const = 0;
};

//! The generic program record, base of every archive data row.
class VRecord : public iRecordBase {
public:
  //! Record kind of VRecord itself.
  static constexpr int RttiVRecord = 16;

  VRecord() = default;
  ~VRecord() override = default;
  VRecord(const VRecord&) = delete;
  VRecord& operator=(const VRecord&) = delete;

  //! True: a program record.
  bool isClientRecord() const override { return true; }
  //! Discards the value.
  void setData(const DVariant& value, int column) override {}
  //! By role: 6 font, 7 textAligment, 8 backgroundColor, 9 textColor, 10 checkState,
  //! 34 displayValue, any other get.
  void data(int column, DVariant& value, int role) const override;
  //! The node's row index; -1 without a node.
  int rowIndex() const override;
  //! The node's data source; null without a node.
  iDataSource* dataSource() const override;
  //! 16.
  int rtti() const override { return RttiVRecord; }
  //! The widget node; null until added to a data source.
  iRecordBase* node() const override { return Node; }
  //! Keeps the widget node.
  void setNode(iRecordBase* node) override { Node = node; }

  //! Null, as are the other role operations below.
  DVariant backgroundColor(int column) const override { return {}; }
  DVariant textColor(int column) const override { return {}; }
  DVariant font(int column) const override { return {}; }
  DVariant textAligment(int column) const override { return {}; }
  DVariant checkState(int column) const override { return {}; }
  //! get (column, 0).
  DVariant displayValue(int column) const override { return get(column, RoleDisplay); }

protected:
  //! What the data source showing the row answers for a cell; null when no source shows it.
  DVariant dataSourceValue(int column, int role) const;

private:
  iRecordBase* Node = nullptr;
};

//! A data source. Its own bodies do nothing: queries answer 0 or null.
class iDataSource {
public:
  virtual ~iDataSource() = default;

  //! The do-nothing source that unbound data sources forward to.
  static iDataSource& defaultInstance();

  //! Removes every row. A widget's source clears the node of every program record it drops.
  virtual void clear() {}
  //! Number of columns.
  virtual int columnCount() const { return 0; }
  //! Sets the number of columns (cutting them back or adding untitled ones).
  virtual void setColumnCount(int count) {}
  //! Appends a column with a caption.
  virtual void addColumn(const std::string& caption) {}
  //! Hides or shows a column.
  virtual void setColumnHidden(int column, bool hidden) {}
  //! Number of rows.
  virtual int recordCount() const { return 0; }
  //! The record (or the node of an empty row) at a row index; null when none.
  virtual iRecordBase* recordAt(int index) const { return nullptr; }
  //! Makes a row for a record (null: an empty row) and answers the row's node. The position is
  //! the widget's placement; the program passes 0, which appends.
  virtual iRecordBase* insertRecord(iRecordBase* record, int position) { return nullptr; }
  //! Removes a row given its node. A widget's source clears the record's node.
  virtual void removeRecord(iRecordBase* record) {}
  //! Removes the row at an index.
  virtual void removeRecordAt(int index) {}
  //! The cells that records leave to their source; the value stays null here.
  virtual void recordData(const iRecordBase* record, int column, DVariant& value, int role) { value.clear(); }
  //! Brackets a batch of changes; the widget redraws once at the end.
  virtual void beginUpdate() {}
  //! Ends a batch of changes.
  virtual void endUpdate() {}
  //! The shown values changed: the widget reads the cells again.
  virtual void refresh() {}
  //! Remembers the scroll position and the current row.
  virtual void savePosition() {}
  //! Goes back to the remembered position.
  virtual void restorePosition() {}
  //! The program's source that was bound to this one is going away.
  virtual void sourceDestroyed(iDataSource* source) {}
};

//! The data source the program hands to a table widget; optionally owns the records added.
class DVclDataSource : public iDataSource {
public:
  //! An unbound source.
  explicit DVclDataSource(bool ownsRecords);
  //! Tells the inner source, then deletes the held records.
  ~DVclDataSource() override;
  DVclDataSource(const DVclDataSource&) = delete;
  DVclDataSource& operator=(const DVclDataSource&) = delete;

  //! Clears the inner source first, then deletes the held records.
  void clear() override;
  //! Forwarded to the inner source, as are the column and row queries below.
  int columnCount() const override;
  void setColumnCount(int count) override;
  void addColumn(const std::string& caption) override;
  void setColumnHidden(int column, bool hidden) override;
  int recordCount() const override;
  iRecordBase* recordAt(int index) const override;
  //! Answers null: rows come in through addRecord.
  iRecordBase* insertRecord(iRecordBase* record, int position) override { return nullptr; }
  //! Takes a record or its node; removes the row, then deletes the record when this source holds it.
  void removeRecord(iRecordBase* record) override;
  //! removeRecord (recordAt (index)).
  void removeRecordAt(int index) override;
  //! Null; the sources that show archive rows override it.
  void recordData(const iRecordBase* record, int column, DVariant& value, int role) override;
  //! Forwarded to the inner source, as are the calls below.
  void beginUpdate() override;
  void endUpdate() override;
  void refresh() override;
  void savePosition() override;
  void restorePosition() override;

  //! Adds a row at a position and answers its node, which the record keeps; an owning source
  //! holds the record from now on. A null record adds an empty row.
  iRecordBase* addRecord(iRecordBase* record, int position);
  //! addRecord (null, position).
  iRecordBase* addEmptyRecord(int position);
  //! Adds an empty row holding a value in column 0 (making one column when there is none).
  iRecordBase* addValue(const DVariant& value, int position);

  //! Whether the records added are held and freed by this source.
  bool getOwnsRecords() const { return OwnsRecords; }
  //! The source that answers the forwarded calls: the default one until a widget binds.
  iDataSource* getInnerSource() const { return Inner; }
  //! For the widget: binds its own source; null unbinds.
  void setInnerSource(iDataSource* inner);

private:
  iDataSource* Inner;
  const bool OwnsRecords;
  //! The records added while owning, in order of adding.
  std::vector<std::unique_ptr<iRecordBase>> HeldRecords;
};

}  // namespace mav
