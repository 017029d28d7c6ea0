#pragma once
// Sends many parameter rows per round trip: one statement with "?" placeholders is repeated
// inside an EXECUTE BLOCK for up to rowsPerBatch rows. A lead statement may ride ahead of the
// rows of one block, so that it costs no round trip of its own.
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
  BatchExecutor(Transaction& transaction, std::string statement, std::vector<std::string> paramTypes,
                int rowsPerBatch = 50);
  ~BatchExecutor();

  // The values of the current row, in the order of the placeholders.
  BatchExecutor& Null();
  BatchExecutor& Int(int64_t value);
  BatchExecutor& Double(double value);
  BatchExecutor& String(std::string value);
  BatchExecutor& DateTime(TDateTime value);
  //! Ends the current row; a full batch is sent.
  void EndRow();
  //! Runs statement once at the head of the next block sent, in the same statement as its rows:
  //! its "?" take the values given, as parameters of the types given. It leaves with that block
  //! whether or not the block succeeds (nothing of a failed block stays in the database).
  void Lead(std::string statement, std::vector<std::string> paramTypes,
            std::vector<std::variant<int64_t, std::string>> values);
  //! Whether a lead waits for the next block.
  bool Leading() const { return !lead_.statement.empty(); }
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
  struct LeadPart {
    std::string statement;
    std::vector<std::string> types;
    std::vector<std::variant<int64_t, std::string>> values;
  };
  // A prepared block: its rows and the lead it begins with (empty: none).
  struct Prepared {
    int rows = 0;
    std::string lead;
    std::unique_ptr<Query> query;
  };
  Query& StatementFor(int rows);
  void Send(int rows);

  Transaction& transaction_;
  std::string statement_;
  std::vector<std::string> types_;
  int rowsPerBatch_;
  std::vector<Value> values_;
  int rows_ = 0;
  int64_t sent_ = 0;
  LeadPart lead_;
  // The full block, and at most one partial block, of each lead used.
  std::vector<Prepared> prepared_;
};

}  // namespace mav::db
