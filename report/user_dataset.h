#pragma once
// A dataset the caller gives the report: its rows are walked by a master-data band.
#include <QString>
#include <QStringList>

#include <unordered_map>
#include <vector>

#include "value.h"

namespace mav::report {

class UserDataset {
public:
  virtual ~UserDataset() = default;
  //! The name templates use ([Name."Field"], a band's dataset).
  virtual QString UserName() const = 0;
  virtual QString Description() const { return UserName(); }
  virtual QStringList Fields() const = 0;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool Eof() const = 0;
  //! Sets the value of a field of the current row; a field it does not answer keeps value as passed.
  virtual void GetValue(const QString& field, Value& value) = 0;
};

//! Rows held in memory; a row shorter than the field list leaves the missing fields unanswered.
class MemoryDataset : public UserDataset {
public:
  MemoryDataset(QString userName, QStringList fields);
  QString UserName() const override { return userName_; }
  QStringList Fields() const override { return fields_; }
  void First() override { row_ = 0; }
  void Next() override { ++row_; }
  bool Eof() const override { return row_ >= rows_.size(); }
  void GetValue(const QString& field, Value& value) override;

  void AddRow(std::vector<Value> row) { rows_.push_back(std::move(row)); }
  void Clear() { rows_.clear(); }
  size_t RowCount() const { return rows_.size(); }
  const std::vector<Value>& Row(size_t index) const { return rows_[index]; }

private:
  QString userName_;
  QStringList fields_;
  std::unordered_map<QString, int> index_;
  std::vector<std::vector<Value>> rows_;
  size_t row_ = 0;
};

}  // namespace mav::report
