#pragma once
// A table widget's side of a data source, for tests: keeps one node per row, in the order the
// rows came, and logs the calls it gets.
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "archive/table_data_source.h"

namespace fake {

class Widget;

// The widget's item of one row: refers to its program record or holds the values of an empty row.
class Node : public mav::VRecord {
public:
  Node(Widget* widget, iRecordBase* record) : widget_(widget) { VRecord::setNode(record); }
  bool isClientRecord() const override { return false; }
  void setData(const mav::DVariant& value, int column) override { values_[column] = value; }
  int rowIndex() const override;
  mav::iDataSource* dataSource() const override;
  mav::DVariant get(int column, int role) const override {
    const auto it = values_.find(column);
    return it == values_.end() ? mav::DVariant() : it->second;
  }

private:
  Widget* widget_;
  std::map<int, mav::DVariant> values_;
};

class Widget : public mav::iDataSource {
public:
  using iRecordBase = mav::iRecordBase;

  // Binds the program's source to this widget.
  void bind(mav::DVclDataSource& source) {
    source.setInnerSource(this);
    source_ = &source;
  }

  void clear() override {
    log.push_back("clear");
    if (onClear) onClear();
    for (auto& node : nodes_)
      if (node->node()) node->node()->setNode(nullptr);
    nodes_.clear();
  }
  int columnCount() const override { return columns_; }
  void setColumnCount(int count) override {
    log.push_back("setColumnCount " + std::to_string(count));
    columns_ = count;
  }
  int recordCount() const override { return static_cast<int>(nodes_.size()); }
  iRecordBase* recordAt(int index) const override {
    if (index < 0 || index >= recordCount()) return nullptr;
    Node* node = nodes_[index].get();
    return node->node() ? node->node() : node;
  }
  // Appends the row whatever the position.
  iRecordBase* insertRecord(iRecordBase* record, int position) override {
    log.push_back(record ? "insert" : "insert empty");
    nodes_.push_back(std::make_unique<Node>(this, record));
    return nodes_.back().get();
  }
  void removeRecord(iRecordBase* node) override {
    log.push_back("remove " + std::to_string(node->rowIndex()));
    if (onRemove) onRemove(node);
    if (node->node()) node->node()->setNode(nullptr);
    nodes_.erase(nodes_.begin() + node->rowIndex());
  }
  void sourceDestroyed(iDataSource* source) override {
    log.push_back("sourceDestroyed");
    if (onSourceDestroyed) onSourceDestroyed();
    source_ = nullptr;
  }

  int indexOf(const Node* node) const {
    for (size_t i = 0; i < nodes_.size(); ++i)
      if (nodes_[i].get() == node) return static_cast<int>(i);
    return -1;
  }
  mav::iDataSource* source() const { return source_; }

  std::vector<std::string> log;
  std::function<void()> onClear;
  std::function<void(iRecordBase* node)> onRemove;
  std::function<void()> onSourceDestroyed;

private:
  mav::DVclDataSource* source_ = nullptr;
  std::vector<std::unique_ptr<Node>> nodes_;
  int columns_ = 0;
};

inline int Node::rowIndex() const { return widget_->indexOf(this); }
inline mav::iDataSource* Node::dataSource() const { return widget_->source(); }

// A program source that answers every cell left to it with "ds <column> <role>" and logs the asks.
class CellSource : public mav::DVclDataSource {
public:
  CellSource() : DVclDataSource(false) {}
  void recordData(const mav::iRecordBase* record, int column, mav::DVariant& value, int role) override {
    asks.emplace_back(column, role);
    value = mav::DVariant::Text("ds " + std::to_string(column) + " " + std::to_string(role));
  }
  std::vector<std::pair<int, int>> asks;
};

// The cell of a record for a role, as the widget reads it.
inline mav::DVariant Cell(const mav::iRecordBase& record, int column, int role = mav::RoleDisplay) {
  mav::DVariant value = mav::DVariant::Text("untouched");
  record.data(column, value, role);
  return value;
}

// Shows a record in a bound cell source.
struct Shown {
  Shown() { widget.bind(source); }
  Widget widget;
  CellSource source;
};

}  // namespace fake

namespace mav {
inline void PrintTo(const DVariant& value, std::ostream* os) { *os << value.describe(); }
}  // namespace mav
