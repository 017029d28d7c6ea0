#include "db/batch.h"

namespace mav::db {
namespace {

// The statement for one row inside the block: its "?" become that row's block parameters.
std::string RowStatement(const std::string& statement, int row, int params) {
  std::string out;
  int index = 0;
  char quote = 0;
  for (char c : statement) {
    if (quote) {
      out += c;
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
      out += c;
    } else if (c == '?' && index < params) {
      out += ":P" + std::to_string(row) + "_" + std::to_string(index++);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

BatchExecutor::BatchExecutor(Transaction& transaction, std::string statement, std::vector<std::string> paramTypes,
                             int rowsPerBatch)
    : transaction_(transaction),
      statement_(std::move(statement)),
      types_(std::move(paramTypes)),
      rowsPerBatch_(std::max(1, rowsPerBatch)) {
  while (!statement_.empty() && (statement_.back() == ';' || statement_.back() == ' ')) statement_.pop_back();
}

BatchExecutor::~BatchExecutor() = default;

BatchExecutor& BatchExecutor::Null() {
  values_.push_back({});
  return *this;
}

BatchExecutor& BatchExecutor::Int(int64_t value) {
  values_.push_back({Value::kInt, value, 0, {}});
  return *this;
}

BatchExecutor& BatchExecutor::Double(double value) {
  values_.push_back({Value::kDouble, 0, value, {}});
  return *this;
}

BatchExecutor& BatchExecutor::String(std::string value) {
  values_.push_back({Value::kString, 0, 0, std::move(value)});
  return *this;
}

BatchExecutor& BatchExecutor::DateTime(TDateTime value) {
  values_.push_back({Value::kDateTime, 0, value, {}});
  return *this;
}

void BatchExecutor::EndRow() {
  const size_t expected = static_cast<size_t>(rows_ + 1) * types_.size();
  if (values_.size() != expected) throw DbError("Batch row has a wrong number of values");
  if (++rows_ == rowsPerBatch_) Send(rows_);
}

void BatchExecutor::Flush() {
  if (rows_ > 0) Send(rows_);
}

Query& BatchExecutor::StatementFor(int rows) {
  std::unique_ptr<Query>& slot = rows == rowsPerBatch_ ? full_ : partial_;
  if (slot && (rows == rowsPerBatch_ || partialRows_ == rows)) return *slot;
  std::string sql = "EXECUTE BLOCK (";
  const int params = static_cast<int>(types_.size());
  for (int r = 0; r < rows; ++r)
    for (int p = 0; p < params; ++p) {
      if (r || p) sql += ", ";
      sql += "P" + std::to_string(r) + "_" + std::to_string(p) + " " + types_[p] + " = ?";
    }
  sql += ") AS BEGIN\n";
  for (int r = 0; r < rows; ++r) sql += "  " + RowStatement(statement_, r, params) + ";\n";
  sql += "END";
  slot = std::make_unique<Query>(transaction_);
  slot->Prepare(sql, false);
  if (rows != rowsPerBatch_) partialRows_ = rows;
  return *slot;
}

void BatchExecutor::Send(int rows) {
  // The rows leave the batch whether or not the send succeeds: never sent twice.
  struct Reset {
    BatchExecutor& self;
    ~Reset() {
      self.values_.clear();
      self.rows_ = 0;
    }
  } reset{*this};
  Query& query = StatementFor(rows);
  for (size_t i = 0; i < values_.size(); ++i) {
    Param param = query.Params(static_cast<int>(i));
    const Value& v = values_[i];
    switch (v.kind) {
      case Value::kNull: param.SetNull(); break;
      case Value::kInt: param.SetInt(v.i); break;
      case Value::kDouble: param.SetDouble(v.d); break;
      case Value::kString: param.SetString(v.s); break;
      case Value::kDateTime: param.SetDateTime(v.d); break;
    }
  }
  query.Execute();
  sent_ += rows;
}

}  // namespace mav::db
