/*
 * Gathers rows of typed values and sends them to the database as one EXECUTE BLOCK that repeats
 * the statement once per row. A caller appends a row's values in column order and closes it with
 * EndRow, which sends when the batch is full; Flush sends the remainder and must be called at the
 * end, since the destructor sends nothing. An optional lead statement runs ahead of the rows of
 * the batch it was given for. Prepared blocks are kept for reuse by row count.
 */
#include "db/batch.h"

namespace mav::db {
namespace {

// A statement inside the block: its "?" become the block parameters prefix0, prefix1, ...
std::string BlockStatement(const std::string& statement, const std::string& prefix, int params) {
  // Question marks inside quotes are copied as they are. A doubled quote closes and at once
  // reopens the quoted text, so 'it''s ?' stays whole.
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
      out += ":" + prefix + std::to_string(index++);
    } else {
      out += c;
    }
  }
  return out;
}

// The block writes its own ";" after each statement, so one brought along has to go.
void TrimEnd(std::string& statement) {
  while (!statement.empty() && (statement.back() == ';' || statement.back() == ' ')) statement.pop_back();
}

}  // namespace

// A batch size below 1 counts as 1, which makes each EndRow send its row. Without a lead statement
// its types are dropped, so no lead parameters are declared.
BatchExecutor::BatchExecutor(Transaction& transaction, std::string statement, std::vector<std::string> paramTypes,
                             int rowsPerBatch, std::string leadStatement, std::vector<std::string> leadTypes)
    : transaction_(transaction),
      statement_(std::move(statement)),
      types_(std::move(paramTypes)),
      rowsPerBatch_(std::max(1, rowsPerBatch)),
      leadStatement_(std::move(leadStatement)),
      leadTypes_(std::move(leadTypes)) {
  TrimEnd(statement_);
  TrimEnd(leadStatement_);
  if (leadStatement_.empty()) leadTypes_.clear();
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

// Shares the field d with Double; the kind alone decides how Send binds it.
BatchExecutor& BatchExecutor::DateTime(TDateTime value) {
  values_.push_back({Value::kDateTime, 0, value, {}});
  return *this;
}

void BatchExecutor::EndRow() {
  // Values of all waiting rows lie in one flat list: with 3 types and one row closed, closing the
  // second needs exactly 6.
  const size_t expected = static_cast<size_t>(rows_ + 1) * types_.size();
  if (values_.size() != expected) throw DbError("Batch row has a wrong number of values");
  if (++rows_ == rowsPerBatch_) Send(rows_);
}

// Replaces any lead still waiting. The values go with the next batch sent and are then cleared, so
// later batches skip the lead until it is given again.
void BatchExecutor::Lead(std::vector<std::variant<int64_t, std::string>> values) {
  if (!HasLead() || values.size() != leadTypes_.size()) throw DbError("Batch lead has a wrong number of values");
  leadValues_.clear();
  for (auto& value : values) {
    if (const auto* number = std::get_if<int64_t>(&value))
      leadValues_.push_back({Value::kInt, *number, 0, {}});
    else
      leadValues_.push_back({Value::kString, 0, 0, std::move(std::get<std::string>(value))});
  }
}

void BatchExecutor::Flush() {
  // With no closed rows nothing is sent, and a waiting lead stays for the next batch.
  if (rows_ > 0) Send(rows_);
}

// Keeps one block for full batches and one for the last partial size. With 100 rows per batch, 250
// rows execute the full block twice, and Flush then prepares one of 50. A partial batch of another
// size replaces the partial block.
Query& BatchExecutor::StatementFor(int rows) {
  std::unique_ptr<Query>& slot = rows == rowsPerBatch_ ? full_ : partial_;
  if (slot && (rows == rowsPerBatch_ || partialRows_ == rows)) return *slot;
  std::string sql = "EXECUTE BLOCK (";
  const int leads = static_cast<int>(leadTypes_.size());
  for (int p = 0; p < leads; ++p) sql += (p ? ", L" : "L") + std::to_string(p) + " " + leadTypes_[p] + " = ?";
  const int params = static_cast<int>(types_.size());
  for (int r = 0; r < rows; ++r)
    for (int p = 0; p < params; ++p) {
      // Only the very first parameter of the block goes without a comma. Row 1, column 2 is named
      // P1_2.
      if (r || p || leads) sql += ", ";
      sql += "P" + std::to_string(r) + "_" + std::to_string(p) + " " + types_[p] + " = ?";
    }
  sql += ") AS BEGIN\n";
  if (leads) sql += "  IF (:L0 IS NOT NULL) THEN " + BlockStatement(leadStatement_, "L", leads) + ";\n";
  for (int r = 0; r < rows; ++r)
    sql += "  " + BlockStatement(statement_, "P" + std::to_string(r) + "_", params) + ";\n";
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
      self.leadValues_.clear();
      self.rows_ = 0;
    }
  } reset{*this};
  Query& query = StatementFor(rows);
  auto bind = [&query](size_t index, const Value& v) {
    Param param = query.Params(static_cast<int>(index));
    switch (v.kind) {
      case Value::kNull: param.SetNull(); break;
      case Value::kInt: param.SetInt(v.i); break;
      case Value::kDouble: param.SetDouble(v.d); break;
      case Value::kString: param.SetString(v.s); break;
      case Value::kDateTime: param.SetDateTime(v.d); break;
    }
  };
  // The lead's parameters first: null where it has no values, so that it does not run.
  const size_t leads = leadTypes_.size();
  // Binding follows the order of declaration in StatementFor: with 2 lead parameters and 3
  // columns, row 1, column 2 has index 2 + 3 + 2 = 7.
  for (size_t i = 0; i < leads; ++i) bind(i, leadValues_.empty() ? Value{} : leadValues_[i]);
  for (size_t i = 0; i < values_.size(); ++i) bind(leads + i, values_[i]);
  query.Execute();
  // Reached only when Execute has not thrown, so failed rows are not counted.
  sent_ += rows;
}

}  // namespace mav::db
