#pragma once
// Sends many parameter rows per round trip: one statement with "?" placeholders is repeated
// inside an EXECUTE BLOCK for up to rowsPerBatch rows. An optional lead statement heads every
// block and runs in those blocks it is given values for, costing no round trip of its own.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "db/query.h"

namespace mav::db {

class BatchExecutor {
public:
  //! statement: e.g. INSERT INTO "T" ("A", "B") VALUES (?, ?); paramTypes: the SQL type of each
  //! "?" in order (e.g. "INTEGER", "TIMESTAMP", "VARCHAR(100)").
  //! leadStatement, with leadTypes for its "?", heads each block (see Lead).
  BatchExecutor(Transaction& transaction, std::string statement, std::vector<std::string> paramTypes,
                int rowsPerBatch = 50, std::string leadStatement = {}, std::vector<std::string> leadTypes = {});
  ~BatchExecutor();

  // The values of the current row, in the order of the placeholders.
  BatchExecutor& Null();
  BatchExecutor& Int(int64_t value);
  BatchExecutor& Double(double value);
  BatchExecutor& String(std::string value);
  BatchExecutor& DateTime(TDateTime value);
  //! Ends the current row; a full batch is sent.
  void EndRow();
  //! Runs the lead statement with these values in the next block sent, in the same statement as
  //! its rows. They leave with that block whether or not it succeeds (a failed block leaves
  //! nothing in the database); the first value must not be null.
  void Lead(std::vector<std::variant<int64_t, std::string>> values);
  //! Whether lead values wait for the next block.
  bool Leading() const { return !leadValues_.empty(); }
  //! Whether the blocks have a lead statement.
  bool HasLead() const { return !leadTypes_.empty(); }
  //! Sends the rows not yet sent.
  void Flush();
  //! Rows sent together.
  int RowsPerBatch() const { return rowsPerBatch_; }
  //! Rows sent so far.
  int64_t RowsSent() const { return sent_; }

private:
  struct Value {
    enum Kind { kNull, kInt, kDouble, kString, kDateTime } kind = kNull;
    int64_t i = 0;
    double d = 0;
    std::string s;
  };
  Query& StatementFor(int rows);
  void Send(int rows);

  Transaction& transaction_;
  std::string statement_;
  std::vector<std::string> types_;
  int rowsPerBatch_;
  std::vector<Value> values_;
  std::string leadStatement_;
  std::vector<std::string> leadTypes_;
  std::vector<Value> leadValues_;
  int rows_ = 0;
  int64_t sent_ = 0;
  std::unique_ptr<Query> full_;
  std::unique_ptr<Query> partial_;
  int partialRows_ = 0;
};

}  // namespace mav::db
