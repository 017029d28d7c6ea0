#pragma once
// Runs SQL scripts: statements ended by the terminator in force ("SET TERM" changes it), comments,
// COMMIT and ROLLBACK, and the isql settings that mean nothing here. Every DDL statement is
// committed when it has run (commit retaining), as isql does. A failed statement stops the run
// and raises ScriptError naming it.
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/transaction.h"

namespace mav::db {

struct ScriptStatement {
  std::string text;
  //! Line of the script where the statement starts (from 1).
  int line = 0;
};

class ScriptRunner {
public:
  //! Runs in the given transaction, starting it (write, wait) when it is not active.
  ScriptRunner(Database& database, Transaction& transaction);

  //! Splits a script into its statements; raises DbError for an unterminated literal or comment.
  static std::vector<ScriptStatement> Parse(std::string_view script);
  //! Runs a script; the transaction is committed at the end unless the caller commits itself.
  void Run(std::string_view script, bool commitAtEnd = true);
  //! Reads and runs a script file.
  void RunFile(const std::string& path, bool commitAtEnd = true);
  //! Statements executed by the last run.
  int Executed() const { return executed_; }

private:
  Database& database_;
  Transaction& transaction_;
  int executed_ = 0;
};

}  // namespace mav::db
