#pragma once
// A prepared SQL statement: positional or named (":Name") parameters, fields by index or name,
// row-by-row fetch, procedure output rows and blobs. Prepare once, execute many times.
#include <ibase.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/transaction.h"
#include "platform/datetime.h"

namespace mav::db {

class Query;

//! One input parameter (several positions when a name is used more than once).
class Param {
public:
  void SetNull();
  void SetInt(int64_t value);
  void SetDouble(double value);
  void SetBool(bool value);
  //! UTF-8 text (a text blob parameter takes it as the blob's contents).
  void SetString(std::string_view value);
  void SetDateTime(TDateTime value);
  //! Bytes of a blob parameter.
  void SetBlob(std::string_view bytes);

private:
  friend class Query;
  Param(Query& query, std::vector<int> positions) : query_(&query), positions_(std::move(positions)) {}
  Query* query_;
  std::vector<int> positions_;
};

//! One column of the current row.
class Field {
public:
  bool IsNull() const;
  int64_t AsInt64() const;
  int AsInt() const { return static_cast<int>(AsInt64()); }
  double AsDouble() const;
  bool AsBool() const { return AsInt64() != 0; }
  //! Text as UTF-8 (CHAR values lose their trailing blanks; a blob gives its contents).
  std::string AsString() const;
  TDateTime AsDateTime() const;
  //! Contents of a blob column.
  std::string AsBlob() const;
  //! The raw 64-bit blob identifier (0 for NULL).
  uint64_t BlobId() const;
  const std::string& Name() const;
  //! The column's SQL type (SQL_LONG, SQL_VARYING ...), without the nullable bit.
  int SqlType() const;

private:
  friend class Query;
  Field(const Query& query, int index) : query_(&query), index_(index) {}
  const Query* query_;
  int index_;
};

class Query {
public:
  explicit Query(Transaction& transaction);
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  //! The transaction the query runs in (changing it closes an open cursor).
  void SetTransaction(Transaction& transaction);
  Transaction& GetTransaction() { return *transaction_; }
  //! Whether the transaction object still exists.
  bool TransactionAlive() const { return !alive_.expired(); }

  //! Prepares a statement (the same text again only closes and clears it); with namedParams,
  //! ":Name" outside literals and comments becomes a parameter (turn it off for PSQL bodies such as EXECUTE BLOCK).
  void Prepare(const std::string& sql, bool namedParams = true);
  bool Prepared() const { return handle_ != 0; }
  const std::string& Sql() const { return sql_; }

  int ParamCount() const;
  Param Params(int index);
  Param ParamByName(std::string_view name);
  bool HasParam(std::string_view name) const;
  //! Every parameter NULL.
  void ClearParams();

  //! Runs the statement: a SELECT opens its cursor, an EXECUTE PROCEDURE gives its output row.
  void Execute();
  //! Prepares and runs in one step.
  void ExecQuery(const std::string& sql) {
    Prepare(sql);
    Execute();
  }
  //! Moves to the next row; false after the last one.
  bool Fetch();
  //! Closes an open cursor (the statement stays prepared).
  void Close();
  //! Frees the statement.
  void Unprepare();
  //! Whether a cursor is open (or an output row is pending).
  bool IsOpen() const { return cursorOpen_ || outputPending_ || outputRowCurrent_; }

  int FieldCount() const;
  Field Fields(int index) const;
  //! The column of that name (exact, then ignoring Latin case); raises when there is none.
  Field FieldByName(std::string_view name) const;
  //! Index of a column by name, -1 when there is none.
  int FieldIndex(std::string_view name) const;
  //! Rows changed by the last INSERT, UPDATE or DELETE.
  int64_t RowsAffected();
  //! The statement kind (isc_info_sql_stmt_select ...).
  int StatementType() const { return stmtType_; }

  //! Splits ":Name" parameters out of SQL (outside literals, identifiers and comments): returns
  //! the text with "?" in their place and the name of each position.
  static std::string ParseNamedParams(std::string_view sql, std::vector<std::string>& names);

private:
  friend class Param;
  friend class Field;
  struct Sqlda;

  [[noreturn]] void Fail(const ISC_STATUS* status, const std::string& context);
  //! Whether the statement's attachment is gone, replaced or found lost: its handle is then
  //! released here without a request (the detach frees it in the client library).
  bool Stale() const;
  //! Raises when the statement's attachment was found lost (see Database::CheckAttached).
  void CheckUsable() const;
  XSQLVAR& InVar(int index);
  const XSQLVAR& OutVar(int index) const;
  void SetInVar(int index, short type, const void* data, int length, short subtype = 0, short scale = 0);
  std::string ReadBlob(const ISC_QUAD& id, bool text, short charset) const;
  ISC_QUAD WriteBlob(std::string_view bytes, bool text, short charset);

  Transaction* transaction_;
  std::weak_ptr<void> alive_;
  isc_stmt_handle handle_ = 0;
  std::string sql_;
  bool namedParams_ = true;
  uint64_t generation_ = 0;
  int stmtType_ = 0;
  std::unique_ptr<Sqlda> in_;
  std::unique_ptr<Sqlda> out_;
  std::vector<std::string> paramNames_;
  bool cursorOpen_ = false;
  bool outputPending_ = false;
  bool outputRowCurrent_ = false;
};

}  // namespace mav::db
