#include "db/batch.h"

#include <algorithm>

namespace mav::db {
namespace {

// A statement inside the block: its "?" become the block parameters prefix0, prefix1, ...
std::string BlockStatement(const std::string& statement, const std::string& prefix, int params) {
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

void BatchExecutor::Lead(std::string statement, std::vector<std::string> paramTypes,
                         std::vector<std::variant<int64_t, std::string>> values) {
  if (values.size() != paramTypes.size()) throw DbError("Batch lead has a wrong number of values");
  while (!statement.empty() && (statement.back() == ';' || statement.back() == ' ')) statement.pop_back();
  lead_ = LeadPart{std::move(statement), std::move(paramTypes), std::move(values)};
}

void BatchExecutor::Flush() {
  if (rows_ > 0) Send(rows_);
}

Query& BatchExecutor::StatementFor(int rows) {
  std::string leadKey;
  if (!lead_.statement.empty()) {
    leadKey = lead_.statement;
    for (const std::string& type : lead_.types) leadKey += "\n" + type;
  }
  auto found = std::find_if(prepared_.begin(), prepared_.end(),
                            [&](const Prepared& p) { return p.rows == rows && p.lead == leadKey; });
  if (found != prepared_.end()) return *found->query;
  std::string sql = "EXECUTE BLOCK (";
  const int leadParams = static_cast<int>(lead_.types.size());
  for (int p = 0; p < leadParams; ++p) sql += (p ? ", L" : "L") + std::to_string(p) + " " + lead_.types[p] + " = ?";
  const int params = static_cast<int>(types_.size());
  for (int r = 0; r < rows; ++r)
    for (int p = 0; p < params; ++p) {
      if (r || p || leadParams) sql += ", ";
      sql += "P" + std::to_string(r) + "_" + std::to_string(p) + " " + types_[p] + " = ?";
    }
  sql += ") AS BEGIN\n";
  if (!leadKey.empty()) sql += "  " + BlockStatement(lead_.statement, "L", leadParams) + ";\n";
  for (int r = 0; r < rows; ++r)
    sql += "  " + BlockStatement(statement_, "P" + std::to_string(r) + "_", params) + ";\n";
  sql += "END";
  auto query = std::make_unique<Query>(transaction_);
  query->Prepare(sql, false);
  // A partial block of another size takes the place of the one prepared with the same lead.
  if (rows != rowsPerBatch_)
    std::erase_if(prepared_, [&](const Prepared& p) { return p.rows != rowsPerBatch_ && p.lead == leadKey; });
  prepared_.push_back(Prepared{rows, std::move(leadKey), std::move(query)});
  return *prepared_.back().query;
}

void BatchExecutor::Send(int rows) {
  // The rows leave the batch whether or not the send succeeds: never sent twice.
  struct Reset {
    BatchExecutor& self;
    ~Reset() {
      self.values_.clear();
      self.rows_ = 0;
      self.lead_ = {};
    }
  } reset{*this};
  Query& query = StatementFor(rows);
  const size_t leadParams = lead_.values.size();
  for (size_t i = 0; i < leadParams; ++i) {
    Param param = query.Params(static_cast<int>(i));
    if (const auto* number = std::get_if<int64_t>(&lead_.values[i]))
      param.SetInt(*number);
    else
      param.SetString(std::get<std::string>(lead_.values[i]));
  }
  for (size_t i = 0; i < values_.size(); ++i) {
    Param param = query.Params(static_cast<int>(leadParams + i));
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
