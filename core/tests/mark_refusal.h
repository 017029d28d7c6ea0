#pragma once
// Refuses the writes of a table of last-read marks while switched on: a trigger on the table raises
// while a table of the test's own holds a row. Set up before the storage's writers prepare their
// statements.
#include <string>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/query.h"
#include "db/transaction.h"
#include "db_fixture.h"

namespace mav::test {

class MarkRefusal {
public:
  //! The trigger on the marks' table (such as "mavReadLastStg") of the storage at the path; with
  //! a condition (on NEW) only the marks that meet it are refused.
  MarkRefusal(std::string path, const std::string& table, const std::string& condition = "TRUE")
      : path_(std::move(path)) {
    Run({"CREATE TABLE \"TestRefuseMarks\" (\"N\" INTEGER)",
         "CREATE EXCEPTION \"TestMarkRefused\" 'the mark is refused'"});
    Run({"CREATE TRIGGER \"TestRefuse_" + table + "\" FOR \"" + table +
         "\" ACTIVE BEFORE INSERT OR UPDATE POSITION 0 AS BEGIN "
         "IF (EXISTS (SELECT 1 FROM \"TestRefuseMarks\") AND (" +
         condition + ")) THEN EXCEPTION \"TestMarkRefused\"; END"});
  }
  //! Marks are refused from now on, or taken again.
  void Set(bool refuse) {
    Run({refuse ? "INSERT INTO \"TestRefuseMarks\" VALUES (1)" : "DELETE FROM \"TestRefuseMarks\""});
  }

private:
  void Run(const std::vector<std::string>& statements) {
    db::Database db;
    db.Attach("127.0.0.1:" + path_, SysmavParams());
    db::Transaction tr(db);
    tr.Start(db::trWriteWait);
    for (const auto& sql : statements) {
      db::Query q(tr);
      q.ExecQuery(sql);
    }
    tr.Commit();
  }

  std::string path_;
};

}  // namespace mav::test
