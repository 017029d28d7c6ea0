#pragma once
// Extraction of a database's schema and data from its system tables (Firebird 3) as SQL that the
// script runner and isql run: one object at a time, in the order the caller chooses. Names are
// always double-quoted, text values are literals with their quotes doubled.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "db/sql_text.h"
#include "db/transaction.h"

namespace mav::db {

//! SQL that gives exactly this finite DOUBLE PRECISION (or, single, FLOAT) value.
std::string FloatLiteral(double value, bool single = false);

//! Collects statements into a script; PSQL statements get a terminator of their own ("SET TERM").
class ScriptWriter {
 public:
  void Comment(const std::string& text);
  //! A statement ended by ";".
  void Statement(const std::string& text);
  //! A statement with a PSQL body, ended by a terminator that does not occur in its text.
  void PsqlStatement(const std::string& text);
  void Commit() { Statement("COMMIT WORK"); }
  //! The script, its terminator back to ";".
  std::string Text();

 private:
  void SetTerminator(const std::string& terminator);
  std::string text_;
  std::string terminator_ = ";";
};

class SchemaExtractor {
 public:
  //! Reads in the given transaction, which the caller starts and ends.
  explicit SchemaExtractor(Transaction& transaction);

  //! Objects whose statements another object's extraction would otherwise reach (referenced
  //! tables of foreign keys, domains, descriptions, database triggers) are left out when it says so.
  std::function<bool(const std::string& name)> Skip;

  // Names of the user's objects of each kind, in name order.
  std::vector<std::string> BlobFilterNames();
  std::vector<std::string> ExternalFunctionNames();
  std::vector<std::string> GeneratorNames();
  //! Tables, not views.
  std::vector<std::string> TableNames();
  std::vector<std::string> ViewNames();
  std::vector<std::string> ExceptionNames();
  std::vector<std::string> ProcedureNames();
  //! PSQL and external-engine functions outside packages.
  std::vector<std::string> FunctionNames();
  //! The list with every view moved after the views it selects from (otherwise in its order).
  std::vector<std::string> OrderViews(const std::vector<std::string>& names);

  //! The database's default character set.
  void Database(ScriptWriter& out);
  void BlobFilter(const std::string& name, ScriptWriter& out);
  void ExternalFunction(const std::string& name, ScriptWriter& out);
  //! Every user domain.
  void Domains(ScriptWriter& out);
  //! The generator and its current value.
  void Generator(const std::string& name, ScriptWriter& out);
  //! Columns, primary and unique keys; a global temporary table keeps its kind.
  void Table(const std::string& name, ScriptWriter& out);
  //! One INSERT per row (longer blobs are completed by UPDATEs appending to them).
  void TableData(const std::string& name, ScriptWriter& out);
  //! The table's indices that no constraint owns.
  void Indices(const std::string& table, ScriptWriter& out);
  void ForeignKeys(const std::string& table, ScriptWriter& out);
  void View(const std::string& name, ScriptWriter& out);
  void CheckConstraints(const std::string& table, ScriptWriter& out);
  void Exception(const std::string& name, ScriptWriter& out);
  //! The procedure with its parameters and an empty body.
  void ProcedureHeader(const std::string& name, ScriptWriter& out);
  //! ALTER of the procedure to its own body.
  void ProcedureBody(const std::string& name, ScriptWriter& out);
  void FunctionHeader(const std::string& name, ScriptWriter& out);
  void FunctionBody(const std::string& name, ScriptWriter& out);
  //! The triggers of a table or view (not those of its check constraints).
  void Triggers(const std::string& relation, ScriptWriter& out);
  //! Triggers on connect, disconnect and transaction events.
  void DatabaseTriggers(ScriptWriter& out);
  //! COMMENT ON for every described object.
  void Descriptions(ScriptWriter& out);

  //! Column and parameter types from RDB$FIELDS.
  struct FieldType {
    int type = 0;
    int subType = 0;
    int length = 0;
    int scale = 0;
    int precision = 0;
    int charLength = -1;
    int segmentLength = 0;
    int charset = -1;
    int collation = -1;
    int dimensions = 0;
    bool notNull = false;
    std::string defaultSource;
    std::string validationSource;
    std::string computedSource;
  };
  //! The SQL type of a field (with its array bounds and character set, without its collation).
  std::string TypeText(const FieldType& field, const std::string& fieldName = {});

 private:
  FieldType ReadField(const std::string& name);
  std::string CollationText(int charset, int collation);
  std::string CharsetName(int id);
  int BytesPerChar(int charset);
  std::vector<std::string> Names(const std::string& sql);
  std::vector<std::string> IndexColumns(const std::string& index);
  std::string RoutineParameter(const std::string& name, const std::string& source, int mechanism,
                               const std::string& relation, const std::string& column, bool notNull, int collation,
                               const std::string& defaultSource);
  std::string ProcedureSignature(const std::string& name, bool& hasOutputs);
  std::string FunctionSignature(const std::string& name);
  bool SkipName(const std::string& name) const { return Skip && Skip(name); }

  Transaction& transaction_;
  int defaultCharset_ = 0;
  struct CharsetInfo {
    std::string name;
    int bytesPerChar = 1;
  };
  std::map<int, CharsetInfo> charsets_;
  std::map<std::pair<int, int>, std::string> collations_;
};

}  // namespace mav::db
