#pragma once
// Failures of the database layer: the server's text with its codes.
#include <string>
#include <vector>

#include "platform/exceptions.h"

namespace mav::db {

class DbError : public mav::Exception {
public:
  explicit DbError(const std::string& message, std::vector<long> codes = {}, int sqlCode = 0,
                   bool connectionLost = false)
      : Exception(message), codes_(std::move(codes)), sqlCode_(sqlCode), connectionLost_(connectionLost) {}
  //! The first error code of the server's status vector (isc_...), 0 for the layer's own errors.
  long GdsCode() const { return codes_.empty() ? 0 : codes_.front(); }
  //! Every error code of the status vector.
  const std::vector<long>& Codes() const { return codes_; }
  //! The SQL code of the failure.
  int SqlCode() const { return sqlCode_; }
  //! Whether the connection to the server is gone (network failure, shutdown), not an SQL error.
  bool IsConnectionLost() const { return connectionLost_; }
  //! Whether any code of the status vector equals the given one.
  bool HasCode(long code) const;
  //! A row was locked or changed by a concurrent transaction (update conflict, lock conflict,
  //! deadlock).
  bool IsUpdateConflict() const;
  //! A primary or unique key already holds the value.
  bool IsDuplicateKey() const;

private:
  std::vector<long> codes_;
  int sqlCode_;
  bool connectionLost_;
};

//! Builds the error of a status vector; context (may be empty) goes before the server's text.
DbError MakeDbError(const long* status, const std::string& context = {});

//! Builds the error of a failed attach or create as the user: a login of SYSMAV that the server
//! refuses says first, in Russian, where the programs take its password from.
DbError MakeLoginError(const long* status, const std::string& context, const std::string& user);

//! "Нет соединения с базой данных "<name>"": the head of a text that says a database cannot be
//! reached (without the quotes and name when there is no name).
std::string NoConnectionText(const std::string& name);
//! Whether a status vector tells of a lost connection.
bool IsConnectionLostStatus(const long* status);

//! A script statement that failed: its number (from 1) and text.
class ScriptError : public DbError {
public:
  ScriptError(const DbError& cause, int statementNumber, std::string statement);
  int StatementNumber() const { return statementNumber_; }
  const std::string& Statement() const { return statement_; }

private:
  int statementNumber_;
  std::string statement_;
};

}  // namespace mav::db
