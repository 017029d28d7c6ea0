/*
 * Runs SQL through the client library's dynamic SQL calls. Prepare turns text into a statement
 * handle plus described input and output buffers; parameters are written into the input side,
 * Execute sends them, and Fetch fills the output side in place, so a Field reads whatever row was
 * fetched last. Param and Field hold only positions and a pointer back to the query. The handle
 * belongs to the connection generation it was prepared under, and a stale one is forgotten rather
 * than freed. While the transaction lives, network calls run under a NetCall on its database's
 * link, which bounds waits on a silent server.
 */
#include "db/query.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "db/sql_log.h"
#include "platform/text_compare.h"

namespace mav::db {
namespace {

// Character set numbers as the server counts them. A text blob's variable carries its set in
// sqlscale, a plain text variable in sqlsubtype.
constexpr short kCharsetUtf8 = 4;
constexpr short kCharsetNone = 0;

// Divisor for scaled integers: scale -2 gives 100. Zero or a negative n gives 1, and 18 is the
// largest n whose power fits.
int64_t Pow10(int n) {
  int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// CHAR values arrive padded with blanks to their declared length. Blanks stored on purpose at the
// end go too.
std::string RightTrim(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Copies the eight bytes as they lie in memory, so the number serves to tell blobs apart, not to
// order them.
uint64_t U64FromQuad(const ISC_QUAD& q) {
  uint64_t v;
  std::memcpy(&v, &q, sizeof v);
  return v;
}

}  // namespace

// An XSQLDA with buffers owned alongside it.
struct Query::Sqlda {
  XSQLDA* da = nullptr;
  // Bind points each variable's sqldata and sqlind into these vectors, so whoever reallocates an
  // inner buffer must set sqldata again, and ind must keep its size.
  std::vector<std::vector<char>> data;
  std::vector<short> ind;
  std::vector<std::string> names;

  explicit Sqlda(int n) { Resize(n); }
  ~Sqlda() { std::free(da); }
  // Makes room for n variables by replacing the old area with a zeroed one. All that was described
  // is lost, so a new describe and then Bind have to follow.
  void Resize(int n) {
    std::free(da);
    da = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(n)));
    da->version = SQLDA_VERSION1;
    da->sqln = static_cast<short>(n);
  }
  // The variables the statement has, not the slots allocated (sqln); zero until a describe has
  // run.
  int Count() const { return da->sqld; }
  // Gives every described variable a buffer of its own size and a null indicator.
  void Bind() {
    const int n = da->sqld;
    data.assign(n, {});
    ind.assign(n, 0);
    names.assign(n, {});
    for (int i = 0; i < n; ++i) {
      XSQLVAR& v = da->sqlvar[i];
      // The lowest bit of sqltype only says that the variable may be null; the type is the rest.
      const int type = v.sqltype & ~1;
      int size = v.sqllen;
      // A VARCHAR is preceded by its two-byte length: with sqllen 10 it takes 12 bytes.
      if (type == SQL_VARYING) size += 2;
      data[i].assign(std::max(size, 8), 0);
      v.sqldata = data[i].data();
      v.sqlind = &ind[i];
      // The alias comes with a length and need not end in a null character.
      names[i] = std::string(v.aliasname, v.aliasname_length);
    }
  }
};

// alive_ tells whether transaction_ may still be followed; the cleanup paths ask it first because
// a query can outlive its transaction.
Query::Query(Transaction& transaction) : transaction_(&transaction), alive_(transaction.AliveToken()) {}

// Errors of the drop are ignored, as a destructor has nobody to report them to. With the
// transaction gone the drop is still tried, but without a link to bound it.
Query::~Query() {
  if (handle_ && !Stale()) {
    ISC_STATUS_ARRAY status{};
    std::optional<NetCall> call;
    if (!alive_.expired()) call.emplace(transaction_->GetDatabase().Link());
    isc_dsql_free_statement(status, &handle_, DSQL_drop);
  }
}

bool Query::Stale() const {
  // Without its transaction the attachment is not known here: the client library answers a
  // handle of a detached attachment with an error.
  if (alive_.expired()) return false;
  const Database& db = transaction_->GetDatabase();
  // The generation catches a reconnect: a statement prepared under generation 3 is stale at
  // generation 4 although the database is attached again.
  return !db.IsAttached() || db.IsConnectionLost() || db.Generation() != generation_;
}

// Passes silently when the transaction is gone, as there is then no database to ask.
void Query::CheckUsable() const {
  if (!alive_.expired()) transaction_->GetDatabase().CheckAttached();
}

void Query::SetTransaction(Transaction& transaction) {
  // Must come before the switch: the open cursor belongs to the old transaction, and Close reaches
  // the link through it. The prepared statement and its parameter values stay.
  Close();
  transaction_ = &transaction;
  alive_ = transaction.AliveToken();
}

// Never returns. The database sees the status first, so it can react to a broken connection; if it
// does not throw, or is out of reach, the error is thrown here.
void Query::Fail(const ISC_STATUS* status, const std::string& context) {
  if (!alive_.expired()) transaction_->GetDatabase().Fail(status, context);
  throw MakeDbError(status, context);
}

// Replaces each :name by ? and lists the names in order, one entry per place. "a = :id or b = :id
// or c = ':x'" becomes "a = ? or b = ? or c = ':x'" with names id, id. Literals, quoted
// identifiers and comments are copied untouched.
std::string Query::ParseNamedParams(std::string_view sql, std::vector<std::string>& names) {
  names.clear();
  std::string out;
  out.reserve(sql.size());
  size_t i = 0;
  const size_t n = sql.size();
  auto isNameChar = [](char c) {
    // The cast matters: isalnum is undefined for the negative char values that UTF-8 bytes can
    // have.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
  };
  while (i < n) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      // A literal or a quoted identifier, doubled quotes included.
      const size_t start = i++;
      while (i < n) {
        if (sql[i] == c) {
          // A doubled quote stays inside the literal, so 'it''s :x' is one piece. An unclosed
          // literal runs to the end of the text.
          if (i + 1 < n && sql[i + 1] == c) {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      out.append(sql.substr(start, i - start));
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      const size_t end = sql.find('\n', i);
      // The line break is left for the next round, which copies it as an ordinary character.
      const size_t stop = end == std::string_view::npos ? n : end;
      out.append(sql.substr(i, stop - i));
      i = stop;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      const size_t stop = end == std::string_view::npos ? n : end + 2;
      out.append(sql.substr(i, stop - i));
      i = stop;
    } else if (c == ':' && i + 1 < n && (isNameChar(sql[i + 1]) || sql[i + 1] == '"') &&
               !std::isdigit(static_cast<unsigned char>(sql[i + 1]))) {
      // A colon before a digit does not get here, so an array slice such as a[1:3] keeps its
      // colon.
      ++i;
      std::string name;
      if (sql[i] == '"') {
        ++i;
        while (i < n && sql[i] != '"') name += sql[i++];
        if (i < n) ++i;
      } else {
        while (i < n && isNameChar(sql[i])) name += sql[i++];
      }
      names.push_back(name);
      out += '?';
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

void Query::Prepare(const std::string& sql, bool namedParams) {
  // The same text again: the prepared statement serves any transaction of its connection.
  if (handle_ && sql == sql_ && namedParams == namedParams_ && transaction_->Active() &&
      transaction_->GetDatabase().IsAttached() && generation_ == transaction_->GetDatabase().Generation()) {
    // Leaves the same state as a fresh prepare: no open cursor and all parameters null, without a
    // round trip to prepare again.
    Close();
    ClearParams();
    return;
  }
  Unprepare();
  if (!transaction_->Active()) throw DbError("Transaction is not active");
  Database& db = transaction_->GetDatabase();
  db.CheckAttached();
  sql_ = sql;
  namedParams_ = namedParams;
  // Stale compares with this later to tell whether the handle still belongs to the current
  // connection.
  generation_ = db.Generation();
  std::string text = sql;
  paramNames_.clear();
  if (namedParams) text = ParseNamedParams(sql, paramNames_);
  // The log gets the text as the caller wrote it, with names instead of question marks.
  if (SqlLog* log = db.GetSqlLog()) log->Write("PREPARE", sql);

  ISC_STATUS_ARRAY status{};
  // Covers all the round trips down to the end of the method.
  NetCall call(db.Link());
  if (isc_dsql_allocate_statement(status, db.Handle(), &handle_)) Fail(status, "Cannot prepare");
  // Twenty slots are a first guess that spares most statements a second describe.
  out_ = std::make_unique<Sqlda>(20);
  if (isc_dsql_prepare(status, transaction_->Handle(), &handle_, 0, text.c_str(), static_cast<unsigned short>(db.Dialect()), out_->da)) {
    // Not over a connection that just broke: the detach frees the statement.
    if (!IsConnectionLostStatus(status)) {
      ISC_STATUS_ARRAY ignore{};
      isc_dsql_free_statement(ignore, &handle_, DSQL_drop);
    }
    handle_ = 0;
    Fail(status, "Cannot prepare");
  }
  // sqld tells the number needed even when the slots ran out: with 35 columns and 20 slots the
  // area grows to 35 and is described again. Bind waits until then, since Resize discards the
  // variables.
  if (out_->da->sqld > out_->da->sqln) {
    out_->Resize(out_->da->sqld);
    if (isc_dsql_describe(status, &handle_, 1, out_->da)) Fail(status, "Cannot describe");
  }
  out_->Bind();

  in_ = std::make_unique<Sqlda>(20);
  if (isc_dsql_describe_bind(status, &handle_, 1, in_->da)) Fail(status, "Cannot describe parameters");
  if (in_->da->sqld > in_->da->sqln) {
    in_->Resize(in_->da->sqld);
    if (isc_dsql_describe_bind(status, &handle_, 1, in_->da)) Fail(status, "Cannot describe parameters");
  }
  in_->Bind();
  // The server's count decides: names are cut or filled up with empty ones, so that every index
  // into paramNames_ has a variable.
  if (namedParams && static_cast<int>(paramNames_.size()) != in_->Count()) paramNames_.resize(in_->Count());
  ClearParams();

  const char item[] = {isc_info_sql_stmt_type};
  char buffer[16] = {};
  if (isc_dsql_sql_info(status, &handle_, sizeof item, item, sizeof buffer, buffer)) Fail(status, "Cannot prepare");
  // The reply is the item byte, a two-byte length, then the value, low byte first. For a select,
  // bytes 4, 0 at offset 1 give length 4, and 1, 0, 0, 0 at offset 3 give type 1. Execute chooses
  // its path by this.
  stmtType_ = buffer[0] == isc_info_sql_stmt_type ? isc_vax_integer(buffer + 3, isc_vax_integer(buffer + 1, 2)) : 0;
}

int Query::ParamCount() const { return in_ ? in_->Count() : 0; }

// The bounds check for all parameter access. Indexes start at 0, and before a prepare every index
// is out of range.
XSQLVAR& Query::InVar(int index) {
  if (!in_ || index < 0 || index >= in_->Count())
    throw DbError("Parameter index out of range (" + std::to_string(index) + ")");
  return in_->da->sqlvar[index];
}

const XSQLVAR& Query::OutVar(int index) const {
  if (!out_ || index < 0 || index >= out_->Count())
    throw DbError("Field index out of range (" + std::to_string(index) + ")");
  return out_->da->sqlvar[index];
}

Param Query::Params(int index) {
  // Called for its check alone, so a wrong index fails here and not at the later assignment.
  InVar(index);
  return Param(*this, {index});
}

bool Query::HasParam(std::string_view name) const {
  for (const auto& n : paramNames_)
    if (n == name || SameText(n, name)) return true;
  return false;
}

// Collects every place the name stands at, so one assignment fills them all: for the names id, x,
// id, asking for id gives positions 0 and 2.
Param Query::ParamByName(std::string_view name) {
  std::vector<int> positions;
  for (size_t i = 0; i < paramNames_.size(); ++i)
    if (paramNames_[i] == name || SameText(paramNames_[i], name)) positions.push_back(static_cast<int>(i));
  if (positions.empty()) throw DbError("Parameter \"" + std::string(name) + "\" not found");
  return Param(*this, std::move(positions));
}

void Query::ClearParams() {
  for (int i = 0; in_ && i < in_->Count(); ++i) {
    XSQLVAR& v = in_->da->sqlvar[i];
    // The null indicator counts only when the type's lowest bit is set. A parameter nobody assigns
    // is thus sent as null.
    v.sqltype |= 1;
    in_->ind[i] = -1;
  }
}

// Gives the variable the type of the value instead of the described one and leaves the conversion
// to the database side. The new type stays until another setter or a fresh prepare changes it, and
// setters that look at the type see it.
void Query::SetInVar(int index, short type, const void* data, int length, short subtype, short scale) {
  XSQLVAR& v = InVar(index);
  auto& buffer = in_->data[index];
  const int size = type == SQL_VARYING ? length + 2 : length;
  // Buffers grow but do not shrink; sqllen says how much of one is sent. Growing may move the
  // storage, hence sqldata is set anew below.
  if (static_cast<int>(buffer.size()) < std::max(size, 8)) buffer.assign(std::max(size, 8), 0);
  std::memcpy(buffer.data(), data, length);
  v.sqldata = buffer.data();
  v.sqltype = static_cast<short>(type | 1);
  v.sqllen = static_cast<short>(length);
  v.sqlsubtype = subtype;
  v.sqlscale = scale;
  in_->ind[index] = 0;
}

void Param::SetNull() {
  for (int i : positions_) {
    XSQLVAR& v = query_->InVar(i);
    v.sqltype |= 1;
    query_->in_->ind[i] = -1;
  }
}

void Param::SetInt(int64_t value) {
  for (int i : positions_) query_->SetInVar(i, SQL_INT64, &value, sizeof value);
}

void Param::SetDouble(double value) {
  for (int i : positions_) query_->SetInVar(i, SQL_DOUBLE, &value, sizeof value);
}

void Param::SetBool(bool value) {
  for (int i : positions_) {
    // A true boolean only where the variable is one; elsewhere 1 or 0, which suits flags kept in
    // numeric columns.
    if ((query_->InVar(i).sqltype & ~1) == SQL_BOOLEAN) {
      const char b = value ? 1 : 0;
      query_->SetInVar(i, SQL_BOOLEAN, &b, 1);
    } else {
      const int64_t v = value ? 1 : 0;
      query_->SetInVar(i, SQL_INT64, &v, sizeof v);
    }
  }
}

void Param::SetString(std::string_view value) {
  for (int i : positions_) {
    const XSQLVAR& v = query_->InVar(i);
    // A blob parameter takes an id, not the text: the text is first written as a new blob, one for
    // each position, and has no length limit here.
    if ((v.sqltype & ~1) == SQL_BLOB) {
      const bool text = v.sqlsubtype == 1;
      const ISC_QUAD id = query_->WriteBlob(value, text, v.sqlscale);
      query_->SetInVar(i, SQL_BLOB, &id, sizeof id, v.sqlsubtype, v.sqlscale);
      continue;
    }
    // Counted in bytes, not characters; the length must also fit the short sqllen. An empty text
    // is sent as empty, not as null.
    if (value.size() > 32765) throw DbError("Text parameter too long");
    query_->SetInVar(i, SQL_TEXT, value.data(), static_cast<int>(value.size()), kCharsetUtf8);
  }
}

void Param::SetDateTime(TDateTime value) {
  const FbTimestamp ts = ToFbTimestamp(value);
  ISC_TIMESTAMP raw{ts.date, ts.time};
  for (int i : positions_) query_->SetInVar(i, SQL_TIMESTAMP, &raw, sizeof raw);
}

void Param::SetBlob(std::string_view bytes) {
  for (int i : positions_) {
    const XSQLVAR& v = query_->InVar(i);
    // For a text blob the bytes are taken as UTF-8 and converted; otherwise they are stored as
    // given. A parameter that is no blob is bound as a blob of subtype 0.
    const bool textBlob = (v.sqltype & ~1) == SQL_BLOB && v.sqlsubtype == 1;
    const short subtype = (v.sqltype & ~1) == SQL_BLOB ? v.sqlsubtype : 0;
    const short scale = (v.sqltype & ~1) == SQL_BLOB ? v.sqlscale : 0;
    const ISC_QUAD id = query_->WriteBlob(bytes, textBlob, scale);
    query_->SetInVar(i, SQL_BLOB, &id, sizeof id, subtype, scale);
  }
}

// Creates the blob in the current transaction and returns its id for binding. Empty input skips
// the loop and still makes a blob, an empty one.
ISC_QUAD Query::WriteBlob(std::string_view bytes, bool text, short charset) {
  Database& db = transaction_->GetDatabase();
  db.CheckAttached();
  NetCall call(db.Link());
  ISC_STATUS_ARRAY status{};
  isc_blob_handle blob = 0;
  ISC_QUAD id{};
  // Text goes in as UTF-8 and is converted to the column's character set.
  std::vector<char> bpb;
  if (text && charset != kCharsetUtf8 && charset != kCharsetNone) {
    // Each item is a tag, a length of 1 and a value. For a column of character set 52 the source
    // is text in set 4 and the target text in set 52.
    bpb = {isc_bpb_version1,     isc_bpb_source_type,   1, 1, isc_bpb_source_interp, 1, kCharsetUtf8,
           isc_bpb_target_type,  1,                     1, isc_bpb_target_interp, 1, static_cast<char>(charset)};
  }
  if (isc_create_blob2(status, db.Handle(), transaction_->Handle(), &blob, &id, static_cast<short>(bpb.size()),
                       bpb.empty() ? nullptr : bpb.data()))
    Fail(status, "Cannot create a blob");
  size_t pos = 0;
  while (pos < bytes.size()) {
    // A segment's length is an unsigned short, so the data goes in pieces: 70000 bytes as 32768,
    // 32768 and 4464.
    const unsigned short chunk = static_cast<unsigned short>(std::min<size_t>(bytes.size() - pos, 32768));
    if (isc_put_segment(status, &blob, chunk, bytes.data() + pos)) {
      ISC_STATUS_ARRAY ignore{};
      // Discards the half-written blob, unless the connection is lost and the call would go
      // nowhere.
      if (!IsConnectionLostStatus(status)) isc_cancel_blob(ignore, &blob);
      Fail(status, "Cannot write a blob");
    }
    pos += chunk;
  }
  if (isc_close_blob(status, &blob)) Fail(status, "Cannot write a blob");
  return id;
}

std::string Query::ReadBlob(const ISC_QUAD& id, bool text, short charset) const {
  // Reading changes nothing in the query, but the handles and Fail are reached through non-const
  // members.
  Query& self = const_cast<Query&>(*this);
  Database& db = self.transaction_->GetDatabase();
  db.CheckAttached();
  NetCall call(db.Link());
  ISC_STATUS_ARRAY status{};
  isc_blob_handle blob = 0;
  std::vector<char> bpb;
  if (text && charset != kCharsetUtf8 && charset != kCharsetNone) {
    // The reverse of WriteBlob: from the column's character set to UTF-8.
    bpb = {isc_bpb_version1,    isc_bpb_source_type,  1, 1, isc_bpb_source_interp, 1, static_cast<char>(charset),
           isc_bpb_target_type, 1,                    1, isc_bpb_target_interp, 1, kCharsetUtf8};
  }
  ISC_QUAD blobId = id;
  if (isc_open_blob2(status, db.Handle(), self.transaction_->Handle(), &blob, &blobId,
                     static_cast<unsigned short>(bpb.size()),
                     bpb.empty() ? nullptr : reinterpret_cast<const ISC_UCHAR*>(bpb.data())))
    self.Fail(status, "Cannot open a blob");
  std::string result;
  char buffer[32768];
  for (;;) {
    unsigned short got = 0;
    const ISC_STATUS rc = isc_get_segment(status, &blob, &got, sizeof buffer, buffer);
    // isc_segment is no failure: the segment was longer than the buffer, and its rest comes with
    // the next call.
    if (rc == 0 || status[1] == isc_segment) {
      result.append(buffer, got);
      continue;
    }
    if (status[1] == isc_segstr_eof) break;
    ISC_STATUS_ARRAY ignore{};
    if (!IsConnectionLostStatus(status)) isc_close_blob(ignore, &blob);
    self.Fail(status, "Cannot read a blob");
  }
  isc_close_blob(status, &blob);
  return result;
}

void Query::Execute() {
  if (!handle_) throw DbError("Statement is not prepared");
  if (!transaction_->Active()) throw DbError("Transaction is not active");
  // A cursor left open by the previous run has to go before the statement can run again.
  Close();
  transaction_->GetDatabase().CheckAttached();
  if (SqlLog* log = transaction_->GetDatabase().GetSqlLog()) log->Write("EXECUTE", sql_);
  ISC_STATUS_ARRAY status{};
  NetCall call(transaction_->GetDatabase().Link());
  if (stmtType_ == isc_info_sql_stmt_select || stmtType_ == isc_info_sql_stmt_select_for_upd) {
    if (isc_dsql_execute(status, transaction_->Handle(), &handle_, 3, in_->da)) Fail(status, "Cannot execute");
    // The cursor is open but no row has been read; the output buffers fill at the first Fetch.
    cursorOpen_ = true;
  } else if (out_->Count() > 0) {
    // A statement that returns values without a cursor, such as a procedure call, delivers its
    // single row right here. outputPending_ lets Fetch hand it out once, so callers read it like a
    // select.
    if (isc_dsql_execute2(status, transaction_->Handle(), &handle_, 3, in_->da, out_->da))
      Fail(status, "Cannot execute");
    outputPending_ = true;
    outputRowCurrent_ = true;
  } else {
    if (isc_dsql_execute(status, transaction_->Handle(), &handle_, 3, in_->da)) Fail(status, "Cannot execute");
  }
}

bool Query::Fetch() {
  if (outputPending_) {
    outputPending_ = false;
    return true;
  }
  if (!cursorOpen_) return false;
  if (Stale()) {
    // Cleared first so that a later Close leaves the dead handle alone. CheckUsable reports a
    // missing attachment; the throw after it covers a database that was attached anew.
    cursorOpen_ = false;
    CheckUsable();
    throw DbError("Statement is not prepared");
  }
  ISC_STATUS_ARRAY status{};
  NetCall call(transaction_->GetDatabase().Link());
  // Each row overwrites the buffers of the one before, so values must be read before the next
  // Fetch.
  const ISC_STATUS rc = isc_dsql_fetch(status, &handle_, 3, out_->da);
  if (rc == 0) return true;
  // 100 means no more rows. The cursor is closed at once, and further calls return false without
  // asking the server.
  if (rc == 100) {
    Close();
    return false;
  }
  Fail(status, "Cannot fetch");
}

void Query::Close() {
  outputPending_ = false;
  outputRowCurrent_ = false;
  if (!cursorOpen_) return;
  // Reset before the call, so the cursor counts as closed whatever the server answers.
  cursorOpen_ = false;
  if (Stale()) return;
  ISC_STATUS_ARRAY status{};
  std::optional<NetCall> call;
  if (!alive_.expired()) call.emplace(transaction_->GetDatabase().Link());
  // DSQL_close ends the cursor only; the statement stays prepared and can be executed again.
  isc_dsql_free_statement(status, &handle_, DSQL_close);
}

void Query::Unprepare() {
  Close();
  if (handle_) {
    if (!Stale()) {
      ISC_STATUS_ARRAY status{};
      std::optional<NetCall> call;
      if (!alive_.expired()) call.emplace(transaction_->GetDatabase().Link());
      isc_dsql_free_statement(status, &handle_, DSQL_drop);
    }
    // Zeroed for a stale handle as well: it went with its connection, and Prepare must start from
    // an empty one.
    handle_ = 0;
  }
  // With the buffers gone, a Param or Field still held gets an out-of-range error instead of old
  // memory.
  in_.reset();
  out_.reset();
  paramNames_.clear();
  stmtType_ = 0;
  sql_.clear();
}

int Query::FieldCount() const { return out_ ? out_->Count() : 0; }

Field Query::Fields(int index) const {
  OutVar(index);
  return Field(*this, index);
}

// An exact match anywhere wins over a SameText one, so quoted aliases differing only in case can
// both be reached. Of equal names the leftmost is found; -1 means none, or nothing prepared.
int Query::FieldIndex(std::string_view name) const {
  if (!out_) return -1;
  for (int i = 0; i < out_->Count(); ++i)
    if (out_->names[i] == name) return i;
  for (int i = 0; i < out_->Count(); ++i)
    if (SameText(out_->names[i], name)) return i;
  return -1;
}

Field Query::FieldByName(std::string_view name) const {
  const int index = FieldIndex(name);
  if (index < 0) throw DbError("Field \"" + std::string(name) + "\" not found");
  return Field(*this, index);
}

// Sums the rows inserted, updated and deleted by the statement; rows merely selected are not
// counted.
int64_t Query::RowsAffected() {
  if (!handle_) return 0;
  CheckUsable();
  const char item[] = {isc_info_sql_records};
  char buffer[64] = {};
  ISC_STATUS_ARRAY status{};
  std::optional<NetCall> call;
  if (!alive_.expired()) call.emplace(transaction_->GetDatabase().Link());
  if (isc_dsql_sql_info(status, &handle_, sizeof item, item, sizeof buffer, buffer)) Fail(status, "Cannot count rows");
  int64_t count = 0;
  // After a three-byte header come entries of a kind byte, a two-byte length and a value, up to
  // isc_info_end. With 2 updates, 1 insert and 5 selects the result is 3.
  for (const char* p = buffer + 3; *p != isc_info_end;) {
    const char kind = *p++;
    const short len = static_cast<short>(isc_vax_integer(p, 2));
    p += 2;
    const int64_t value = isc_vax_integer(p, len);
    p += len;
    if (kind == isc_info_req_insert_count || kind == isc_info_req_update_count || kind == isc_info_req_delete_count)
      count += value;
  }
  return count;
}

bool Field::IsNull() const {
  const XSQLVAR& v = query_->OutVar(index_);
  // Both are needed: the indicator means something only for a variable marked as nullable.
  return (v.sqltype & 1) && *v.sqlind < 0;
}

// The reference points into the output buffers' name list and ends with them, at the next
// Unprepare.
const std::string& Field::Name() const {
  query_->OutVar(index_);
  return query_->out_->names[index_];
}

int Field::SqlType() const { return query_->OutVar(index_).sqltype & ~1; }

int64_t Field::AsInt64() const {
  const XSQLVAR& v = query_->OutVar(index_);
  if (IsNull()) return 0;
  // Integer division cuts toward zero: 1299 at scale -2 gives 12, and -1299 gives -12. Floating
  // values below are rounded instead, 12.99 to 13.
  auto scaled = [&](int64_t raw) { return v.sqlscale < 0 ? raw / Pow10(-v.sqlscale) : raw; };
  switch (v.sqltype & ~1) {
    case SQL_SHORT: return scaled(*reinterpret_cast<const short*>(v.sqldata));
    case SQL_LONG: return scaled(*reinterpret_cast<const ISC_LONG*>(v.sqldata));
    case SQL_INT64: return scaled(*reinterpret_cast<const ISC_INT64*>(v.sqldata));
    case SQL_BOOLEAN: return *reinterpret_cast<const unsigned char*>(v.sqldata) ? 1 : 0;
    case SQL_FLOAT: return static_cast<int64_t>(std::llround(*reinterpret_cast<const float*>(v.sqldata)));
    case SQL_DOUBLE: return static_cast<int64_t>(std::llround(*reinterpret_cast<const double*>(v.sqldata)));
    default: {
      // Text goes through an int, so only values in that range are accepted.
      int value = 0;
      const std::string text = AsString();
      if (!TryStrToInt(text, value)) throw DbError("Field \"" + Name() + "\" is not an integer: \"" + text + "\"");
      return value;
    }
  }
}

double Field::AsDouble() const {
  const XSQLVAR& v = query_->OutVar(index_);
  if (IsNull()) return 0;
  // Keeps the fraction that AsInt64 drops: 1299 at scale -2 gives 12.99.
  auto scaled = [&](int64_t raw) { return v.sqlscale < 0 ? static_cast<double>(raw) / Pow10(-v.sqlscale) : static_cast<double>(raw); };
  switch (v.sqltype & ~1) {
    case SQL_SHORT: return scaled(*reinterpret_cast<const short*>(v.sqldata));
    case SQL_LONG: return scaled(*reinterpret_cast<const ISC_LONG*>(v.sqldata));
    case SQL_INT64: return scaled(*reinterpret_cast<const ISC_INT64*>(v.sqldata));
    case SQL_FLOAT: return *reinterpret_cast<const float*>(v.sqldata);
    case SQL_DOUBLE: return *reinterpret_cast<const double*>(v.sqldata);
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME: return AsDateTime();
    // Takes the number at the start of the text, "12 kg" giving 12, and 0 when there is none;
    // unlike AsInt64 it does not throw.
    default: return std::strtod(AsString().c_str(), nullptr);
  }
}

std::string Field::AsString() const {
  const XSQLVAR& v = query_->OutVar(index_);
  if (IsNull()) return "";
  switch (v.sqltype & ~1) {
    case SQL_TEXT: return RightTrim(std::string(v.sqldata, v.sqllen));
    case SQL_VARYING: {
      const auto len = *reinterpret_cast<const unsigned short*>(v.sqldata);
      // The length prefix is exact, so trailing blanks of a VARCHAR are kept, unlike those of a
      // CHAR.
      return std::string(v.sqldata + 2, len);
    }
    case SQL_BLOB: return AsBlob();
    case SQL_FLOAT:
    case SQL_DOUBLE: {
      char buffer[64];
      // Fifteen digits hide binary noise: 0.1 prints as 0.1, not 0.10000000000000001.
      std::snprintf(buffer, sizeof buffer, "%.15g", AsDouble());
      return buffer;
    }
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
      if (v.sqlscale < 0) {
        char buffer[64];
        // Shows as many decimals as the scale has, zeros included: 1250 at scale -2 gives 12.50.
        std::snprintf(buffer, sizeof buffer, "%.*f", -v.sqlscale, AsDouble());
        return buffer;
      }
      return std::to_string(AsInt64());
    case SQL_BOOLEAN: return AsInt64() ? "True" : "False";
    case SQL_TIMESTAMP: return FormatDateTime("dd.mm.yyyy hh:nn:ss", AsDateTime());
    case SQL_TYPE_DATE: return FormatDateTime("dd.mm.yyyy", AsDateTime());
    case SQL_TYPE_TIME: return FormatDateTime("hh:nn:ss", AsDateTime());
    default: return "";
  }
}

TDateTime Field::AsDateTime() const {
  const XSQLVAR& v = query_->OutVar(index_);
  if (IsNull()) return 0;
  switch (v.sqltype & ~1) {
    case SQL_TIMESTAMP: {
      const auto* ts = reinterpret_cast<const ISC_TIMESTAMP*>(v.sqldata);
      return FromFbTimestamp(FbTimestamp{ts->timestamp_date, ts->timestamp_time});
    }
    case SQL_TYPE_DATE:
      // A date has no time part, so it becomes midnight of that day.
      return FromFbTimestamp(FbTimestamp{*reinterpret_cast<const ISC_DATE*>(v.sqldata), 0});
    case SQL_TYPE_TIME:
      // The server counts time in ten-thousandths of a second: noon is 432000000, which over
      // 864000000 gives 0.5 of a day.
      return *reinterpret_cast<const ISC_TIME*>(v.sqldata) / (SecsPerDay * 10000.0);
    case SQL_DOUBLE: return *reinterpret_cast<const double*>(v.sqldata);
    default: throw DbError("Field \"" + Name() + "\" is not a date-time");
  }
}

std::string Field::AsBlob() const {
  const XSQLVAR& v = query_->OutVar(index_);
  if (IsNull()) return "";
  // AsString sends blobs here and other types go back to it, so the two never call each other in a
  // circle.
  if ((v.sqltype & ~1) != SQL_BLOB) return AsString();
  // The row holds only the blob's id; the content is read from the server anew at each call and
  // needs the attachment.
  return query_->ReadBlob(*reinterpret_cast<const ISC_QUAD*>(v.sqldata), v.sqlsubtype == 1, v.sqlscale);
}

// Gives the id without reading the content; 0 stands for a null or a field that is no blob.
uint64_t Field::BlobId() const {
  const XSQLVAR& v = query_->OutVar(index_);
  if (IsNull() || (v.sqltype & ~1) != SQL_BLOB) return 0;
  return U64FromQuad(*reinterpret_cast<const ISC_QUAD*>(v.sqldata));
}

}  // namespace mav::db
