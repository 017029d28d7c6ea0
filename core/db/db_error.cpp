/*
 * Turns the status vectors of failed client-library calls into exceptions with the message text,
 * error codes, SQL code and a lost-connection flag. MakeDbError does the conversion;
 * MakeLoginError and ScriptError start from such an error and extend its text but pass the codes
 * on unchanged, so tests by code answer the same afterwards.
 */
#include "db/db_error.h"

#include <ibase.h>

#include <algorithm>
#include <cctype>

#include "platform/builtin_passwords.h"

namespace mav::db {
namespace {

// One of these anywhere in the vector, not just in first place, marks the connection as lost.
constexpr long kLostCodes[] = {isc_network_error,  isc_net_read_err, isc_net_write_err, isc_lost_db_connection,
                               isc_conn_lost,      isc_shutdown,     isc_att_shutdown,  isc_net_connect_err};

// Codes of a status vector: the argument of every isc_arg_gds entry.
std::vector<long> Codes(const ISC_STATUS* status) {
  std::vector<long> codes;
  for (const ISC_STATUS* p = status; *p != isc_arg_end;) {
    const ISC_STATUS kind = *p++;
    if (kind == isc_arg_gds) {
      codes.push_back(static_cast<long>(*p++));
    } else if (kind == isc_arg_cstring) {
      // A counted string takes two slots after its kind, a length and a pointer; the others take
      // one. A wrong step would read an argument as a kind and could miss the end marker.
      p += 2;
    } else {
      ++p;
    }
  }
  return codes;
}

}  // namespace

bool DbError::HasCode(long code) const { return std::find(codes_.begin(), codes_.end(), code) != codes_.end(); }

bool DbError::IsUpdateConflict() const {
  return HasCode(isc_update_conflict) || HasCode(isc_lock_conflict) || HasCode(isc_deadlock);
}

bool DbError::IsDuplicateKey() const { return HasCode(isc_unique_key_violation) || HasCode(isc_no_dup); }

bool IsConnectionLostStatus(const long* status) {
  for (long code : Codes(status))
    if (std::find(std::begin(kLostCodes), std::end(kLostCodes), code) != std::end(kLostCodes)) return true;
  return false;
}

std::string NoConnectionText(const std::string& name) {
  return name.empty() ? "Нет соединения с базой данных" : "Нет соединения с базой данных \"" + name + "\"";
}

DbError MakeDbError(const long* status, const std::string& context) {
  std::string text;
  char buffer[1024];
  const ISC_STATUS* vector = status;
  // Each call writes one message and moves vector on, until 0 says none is left; status stays at
  // the start for the calls below.
  while (fb_interpret(buffer, sizeof buffer, &vector) > 0) {
    if (!text.empty()) text += "\n";
    text += buffer;
  }
  if (text.empty()) text = "unknown database error";
  if (!context.empty()) text = context + ": " + text;
  return DbError(text, Codes(status), static_cast<int>(isc_sqlcode(status)), IsConnectionLostStatus(status));
}

DbError MakeLoginError(const long* status, const std::string& context, const std::string& user) {
  // Made without the context, which has to go in front of the password hint added below.
  DbError error = MakeDbError(status);
  std::string upper = user;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string text = error.what();
  if (upper == "SYSMAV" && error.HasCode(isc_login))
    text = "Сервер баз данных не принял пароль пользователя SYSMAV: пароль берётся из " + mav::SysmavPasswordSource() +
           ".\n" + text;
  if (!context.empty()) text = context + ": " + text;
  return DbError(text, error.Codes(), error.SqlCode(), error.IsConnectionLost());
}

// The base class is built first, so statement is still whole when the message copies it and is
// moved afterwards. For number 3 the text begins "Statement 3 failed: ".
ScriptError::ScriptError(const DbError& cause, int statementNumber, std::string statement)
    : DbError("Statement " + std::to_string(statementNumber) + " failed: " + cause.what() + "\n" + statement,
              cause.Codes(), cause.SqlCode(), cause.IsConnectionLost()),
      statementNumber_(statementNumber),
      statement_(std::move(statement)) {}

}  // namespace mav::db
