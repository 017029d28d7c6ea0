/*
 * Answers field lookups on rows held in memory, through a name index the constructor builds once.
 */
#include "user_dataset.h"

namespace mav::report {

MemoryDataset::MemoryDataset(QString userName, QStringList fields)
    : userName_(std::move(userName)), fields_(std::move(fields)) {
  for (int i = 0; i < fields_.size(); ++i) {
    index_.emplace(fields_[i], i);
    // emplace keeps an existing key, so when names collide the earlier field answers.
    index_.emplace(fields_[i].toLower(), i);
  }
}

void MemoryDataset::GetValue(const QString& field, Value& value) {
  if (row_ >= rows_.size()) return;
  auto it = index_.find(field);
  if (it == index_.end()) it = index_.find(field.toLower());
  if (it == index_.end()) return;
  const auto& row = rows_[row_];
  if (static_cast<size_t>(it->second) < row.size()) value = row[it->second];
}

}  // namespace mav::report
