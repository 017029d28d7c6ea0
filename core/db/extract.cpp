/*
 * Turns the system tables of a Firebird database, and the rows of its tables, into an SQL script
 * that builds them again. SchemaExtractor loads the character sets and collations once, then each
 * extracting method queries the RDB$ tables in the one transaction and passes finished statements
 * to a ScriptWriter, which gathers the text and switches the statement terminator around PSQL
 * bodies. The caller picks the order: tables before their indices and foreign keys, views as
 * OrderViews sorts them, descriptions after the objects they name. Procedures and functions take
 * two passes, a header with a stub body and later an ALTER with the stored source, so that they
 * can refer to one another.
 */
#include "db/extract.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>

#include "db/db_error.h"
#include "db/query.h"

namespace mav::db {
namespace {

// Field types of RDB$FIELDS.
enum : int {
  // These numbers are compared directly with RDB$FIELD_TYPE, so the server fixes them. A type that
  // is not listed ends in the default branch of TypeText and TableData, which throws.
  ftSmallint = 7,
  ftInteger = 8,
  ftFloat = 10,
  ftDFloat = 11,
  ftDate = 12,
  ftTime = 13,
  ftChar = 14,
  ftBigint = 16,
  ftBoolean = 23,
  ftDouble = 27,
  ftTimestamp = 35,
  ftVarchar = 37,
  ftCString = 40,
  ftBlob = 261,
};

// Ids of the NONE and OCTETS character sets. TableData writes CHAR and VARCHAR columns of either
// as hex, because their bytes need not be text in the encoding of the script.
constexpr int kCharsetNone = 0;
constexpr int kCharsetOctets = 1;
// Blob bytes given inline in an INSERT, and per appending UPDATE (statements stay below 64 KB).
constexpr size_t kBlobInline = 4096;
// Hex doubles the size: a piece of 16384 bytes becomes 32768 digits, which leaves the rest of the
// 64 KB for the names and the WHERE values of the UPDATE.
constexpr size_t kBlobPiece = 16384;

// Binds params by position as strings and calls row once for each fetched record. When nothing is
// found row is not called, so the variables a caller fills from it keep their initial values;
// callers rely on this for defaults. An exception thrown by row ends the loop and reaches the
// caller.
template <class F>
void ForEachRow(Transaction& transaction, const std::string& sql, const std::vector<std::string>& params, F&& row) {
  // Each call has its own Query, so a callback may call ForEachRow again while this cursor is
  // still open, as Table does through ReadField and IndexColumns.
  Query query(transaction);
  query.Prepare(sql, false);
  for (size_t i = 0; i < params.size(); ++i) query.Params(static_cast<int>(i)).SetString(params[i]);
  query.Execute();
  while (query.Fetch()) row(query);
}

// NULL and an empty string both come back empty. Where the difference matters, as for identity
// columns or external routines, callers test IsNull on the field themselves.
std::string Str(const Query& query, int index) {
  const Field field = query.Fields(index);
  return field.IsNull() ? std::string() : field.AsString();
}

// NULL becomes absent. Character set and collation ids are read with -1, since 0 is a real id
// there and must not be confused with a missing one.
int Int(const Query& query, int index, int absent = 0) {
  const Field field = query.Fields(index);
  return field.IsNull() ? absent : field.AsInt();
}

// The server gives RDB$ names to the domains it creates for columns declared with a plain type.
// The same test is used on index names, to tell the ones the server made up from those a user
// chose.
bool IsImplicitDomain(const std::string& name) { return name.rfind("RDB$", 0) == 0; }
// Names the server makes up for unnamed constraints.
bool IsGeneratedConstraintName(const std::string& name) { return name.rfind("INTEG_", 0) == 0; }

// The separator goes in once text holds something, so items should not be empty: {"", "a"} gives
// "a" with no separator. An empty list gives an empty string.
std::string Join(const std::vector<std::string>& items, const std::string& separator) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text += separator;
    text += item;
  }
  return text;
}

// Quotes each name before joining, so a comma or space inside a name cannot be mistaken for the
// list separator.
std::string QuotedList(const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  for (const auto& name : names) quoted.push_back(QuoteIdentifier(name));
  return Join(quoted, ", ");
}

// "AS" and a stored source that follows it (the server keeps the text after "AS").
std::string AfterAs(const std::string& source) {
  // A source that starts with white space follows "AS" directly, which keeps its layout. Otherwise
  // a line break is put between, or "AS" and a first word such as BEGIN would run together as
  // ASBEGIN.
  if (!source.empty() && std::isspace(static_cast<unsigned char>(source.front()))) return "AS" + source;
  return "AS\n" + source;
}

// Writes a binary string literal with two digits for each byte: the bytes 0x41 0x0A become
// X'410A'.
std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = "X'";
  // Reading as unsigned char keeps c >> 4 within 0 to 15; a signed byte from 0x80 up would give a
  // negative index.
  for (unsigned char c : bytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text + "'";
}

// The longest prefix of at most max bytes that does not cut a UTF-8 character.
size_t Utf8Cut(std::string_view text, size_t from, size_t max) {
  // The result is a length counted from from, not a position, and from must not be past the end of
  // text. A remainder that fits is returned whole, so text[from + n] below is always a valid
  // index.
  if (text.size() - from <= max) return text.size() - from;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[from + n]) & 0xC0) == 0x80) --n;
  // With "a" and a two-byte character (61 C3 A9) and max 2, n steps back from the byte A9 to C3
  // and the result is 1. If no character start is found after from, max is returned instead of 0;
  // a zero length would keep the loop in TableData from ever advancing.
  return n == 0 ? max : n;
}

// Events of a DML trigger type: slots of two bits after the BEFORE/AFTER bit.
std::string TriggerTypeText(int64_t type) {
  static const char* kEvents[] = {"", "INSERT", "UPDATE", "DELETE"};
  // The code is read from type + 1, whose lowest bit means AFTER. Type 17 gives 18, binary 10010:
  // the low bit is 0, the first slot holds 1 and the second 2, so the text is "BEFORE INSERT OR
  // UPDATE". Type 2 gives 3 and so "AFTER INSERT".
  std::string text = ((type + 1) & 1) ? "AFTER " : "BEFORE ";
  std::vector<std::string> events;
  for (int slot = 1; slot <= 3; ++slot) {
    // Slots 1, 2 and 3 start at bits 1, 3 and 5. An empty slot holds 0 and is left out, so a
    // trigger for one event gets no OR.
    const int event = static_cast<int>(((type + 1) >> (slot * 2 - 1)) & 3);
    if (event) events.push_back(kEvents[event]);
  }
  return text + Join(events, " OR ");
}

// The kind of a database trigger, empty for other types.
std::string DatabaseTriggerText(int64_t type) {
  // DatabaseTriggers treats the empty result as a sign to write nothing for that trigger.
  switch (type) {
    case 8192:
      return "ON CONNECT";
    case 8193:
      return "ON DISCONNECT";
    case 8194:
      return "ON TRANSACTION START";
    case 8195:
      return "ON TRANSACTION COMMIT";
    case 8196:
      return "ON TRANSACTION ROLLBACK";
    default:
      return "";
  }
}

}  // namespace

// The server's parser of decimal literals can be off by a unit in the last place, so the value is
// built from integers: the shortest decimal digits divided by a power of ten when both fit in 53
// bits, else the binary mantissa times a power of two.
std::string FloatLiteral(double value, bool single) {
  // NaN and the infinities have no SQL literal, so extraction stops here instead of writing a
  // statement that cannot be run.
  if (!std::isfinite(value)) throw DbError("A floating-point value is not finite");
  // Negative zero needs the floating form, because an integer -0 is plain 0 and the sign would be
  // lost.
  if (value == 0) return std::signbit(value) ? "-0e0" : "0";
  char buffer[64];
  // Without a precision to_chars gives the shortest digits that read back as the same value. A
  // FLOAT column is converted as float first, so 0.1 gives 1e-01 and not the long digits of its
  // double expansion.
  const auto result =
      single ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value), std::chars_format::scientific)
             : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string text(buffer, result.ptr);  // "-d.ddde+XX"
  const size_t e = text.find('e');
  std::string digits;
  // Only the digits before the 'e' are collected; the sign and the point are dropped here and
  // accounted for by negative and exponent.
  for (size_t i = 0; i < e; ++i)
    if (std::isdigit(static_cast<unsigned char>(text[i]))) digits += text[i];
  const bool negative = text.front() == '-';
  // The exponent is moved so that digits count as a whole number: 12.5 is "1.25e+01", which gives
  // digits 125 and exponent 1 - 2 = -1, that is 125 / 10.
  int exponent = std::stoi(text.substr(e + 1)) - static_cast<int>(digits.size() - 1);
  // Each dropped zero is made up by the exponent, so the value stays the same: 1200 with exponent
  // 0 becomes 12 with exponent 2. One digit is always kept for stoull.
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  constexpr uint64_t kExact = uint64_t(1) << 53;
  // The shortest form of a double has at most 17 digits, so the number fits in 64 bits.
  const uint64_t mantissa = std::stoull(digits);
  const std::string sign = negative ? "-" : "";
  // Whole numbers are written out as integers: 1.5e+03 gives digits 15 and exponent 2, hence 1500.
  // The loop stops once whole reaches 2^53, which also keeps the multiplication far from overflow;
  // such a value goes on to the binary form below.
  if (mantissa < kExact && exponent >= 0 && exponent <= 15) {
    uint64_t whole = mantissa;
    for (int i = 0; i < exponent && whole < kExact; ++i) whole *= 10;
    if (whole < kExact) return sign + std::to_string(whole);
  }
  // The mantissa is below 2^53 and powers of ten up to 10^18 are exact as doubles, so the server
  // performs one division of exact operands, rounded once. 10^18 is also the largest power that
  // fits in a 64-bit integer literal. 0.1 becomes CAST(1 AS DOUBLE PRECISION) / 10.
  if (mantissa < kExact && exponent < 0 && exponent >= -18)
    return "CAST(" + sign + digits + " AS DOUBLE PRECISION) / 1" + std::string(-exponent, '0');
  // The remaining values are split in binary, where nothing is rounded: frexp gives a fraction
  // from 0.5 up to 1.
  int binaryExponent = 0;
  const double fraction = std::frexp(std::fabs(value), &binaryExponent);
  // A double has 53 significant bits, so the scaled fraction is a whole number; taking 53 from the
  // exponent makes up for the scaling.
  auto bits = static_cast<uint64_t>(std::ldexp(fraction, 53));
  binaryExponent -= 53;
  // Halving shortens the number without changing the value. For 2^-70 the mantissa starts as 2^52
  // with exponent -122 and ends as 1 with -70, written CAST(1 AS DOUBLE PRECISION) * POWER(2e0,
  // -70). The value is not zero here, so the loop ends.
  while (bits % 2 == 0 && binaryExponent < 0) {
    bits /= 2;
    ++binaryExponent;
  }
  return "CAST(" + sign + std::to_string(bits) + " AS DOUBLE PRECISION) * POWER(2e0, " +
         std::to_string(binaryExponent) + ")";
}

// ---------------------------------------------------------------------------------------------
// ScriptWriter

namespace {
// A terminator after a trailing "--" comment would be part of the comment.
std::string EndOfStatement(const std::string& text) {
  // Only the last line matters, since a line break already ends a comment on an earlier one. A
  // "--" inside a string literal of that line also counts, which merely puts a line break before
  // the terminator.
  const size_t lineStart = text.rfind('\n');
  const std::string_view last = std::string_view(text).substr(lineStart == std::string::npos ? 0 : lineStart + 1);
  return last.find("--") == std::string_view::npos ? "" : "\n";
}
}  // namespace

void ScriptWriter::Comment(const std::string& text) {
  std::string safe = text;
  for (size_t p; (p = safe.find("*/")) != std::string::npos;) safe.replace(p, 2, "* /");
  text_ += "\n/* " + safe + " */\n";
}

// For statements without a PSQL body. Going back to ";" first is needed because an earlier
// PsqlStatement may have left another terminator in force.
void ScriptWriter::Statement(const std::string& text) {
  SetTerminator(";");
  text_ += text + EndOfStatement(text) + ";\n";
}

// A PSQL body contains semicolons of its own, so it has to end with a terminator that does not
// occur anywhere in the text, string literals and comments included.
void ScriptWriter::PsqlStatement(const std::string& text) {
  static const char* const kTerminators[] = {"^", "!!", "^^", "#!#", "@@@", "$$$$$"};
  std::string chosen;
  // The terminator already in force is kept when it fits, so a run of routines shares one SET TERM
  // instead of switching for each.
  if (terminator_ != ";" && text.find(terminator_) == std::string::npos) {
    chosen = terminator_;
  } else {
    // The first candidate absent from the text wins: a body with a "^" in it gets "!!".
    for (const char* candidate : kTerminators)
      if (text.find(candidate) == std::string::npos) {
        chosen = candidate;
        break;
      }
  }
  // Thrown before anything is appended, so the script gathered so far stays as it was.
  if (chosen.empty()) throw DbError("No statement terminator fits the PSQL text");
  SetTerminator(chosen);
  text_ += text + EndOfStatement(text) + terminator_ + "\n";
}

// Restores ";" so that whatever is run after the script finds the usual terminator. This can
// append to text_, which is why the method is not const; a second call adds nothing more.
std::string ScriptWriter::Text() {
  SetTerminator(";");
  return text_;
}

// The SET TERM command must itself end with the terminator still in force: changing from ";" to
// "^" writes "SET TERM ^ ;" and changing back writes "SET TERM ; ^".
void ScriptWriter::SetTerminator(const std::string& terminator) {
  if (terminator == terminator_) return;
  text_ += "SET TERM " + terminator + " " + terminator_ + "\n";
  terminator_ = terminator;
}

// ---------------------------------------------------------------------------------------------
// SchemaExtractor

SchemaExtractor::SchemaExtractor(Transaction& transaction) : transaction_(transaction) {
  // The three lookups are read once here, so that CharsetName, BytesPerChar and CollationText need
  // no query for each column. They are not refreshed later.
  ForEachRow(transaction_,
             "SELECT RDB$CHARACTER_SET_ID, RDB$CHARACTER_SET_NAME, RDB$BYTES_PER_CHARACTER FROM RDB$CHARACTER_SETS", {},
             [&](const Query& q) {
               charsets_[Int(q, 0)] = CharsetInfo{Str(q, 1), Int(q, 2, 1)};
             });
  ForEachRow(transaction_, "SELECT RDB$CHARACTER_SET_ID, RDB$COLLATION_ID, RDB$COLLATION_NAME FROM RDB$COLLATIONS", {},
             [&](const Query& q) {
               // Collation ids are numbered within a character set, so the key needs both ids.
               collations_[{Int(q, 0), Int(q, 1)}] = Str(q, 2);
             });
  // RDB$DATABASE stores the default character set by name while the fields store ids, hence the
  // join. If no row matches, defaultCharset_ keeps its initial value.
  ForEachRow(transaction_,
             "SELECT CS.RDB$CHARACTER_SET_ID FROM RDB$DATABASE D "
             "JOIN RDB$CHARACTER_SETS CS ON CS.RDB$CHARACTER_SET_NAME = D.RDB$CHARACTER_SET_NAME",
             {}, [&](const Query& q) { defaultCharset_ = Int(q, 0); });
}

// Takes the first column of each row, so the SQL passed in must select the name first. The order
// is that of the query, and the methods below sort by name to give the same script for the same
// schema.
std::vector<std::string> SchemaExtractor::Names(const std::string& sql) {
  std::vector<std::string> names;
  ForEachRow(transaction_, sql, {}, [&](const Query& q) { names.push_back(Str(q, 0)); });
  return names;
}

// RDB$FILTERS keeps the name of a filter in RDB$FUNCTION_NAME. Here and in the queries below a
// NULL system flag counts as 0, that is as a user object.
std::vector<std::string> SchemaExtractor::BlobFilterNames() {
  return Names("SELECT RDB$FUNCTION_NAME FROM RDB$FILTERS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1");
}

// A legacy flag of 1 marks functions declared with DECLARE EXTERNAL FUNCTION. FunctionNames takes
// those with 0 or NULL, so no function is listed by both.
std::vector<std::string> SchemaExtractor::ExternalFunctionNames() {
  return Names(
      "SELECT RDB$FUNCTION_NAME FROM RDB$FUNCTIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
      "AND RDB$PACKAGE_NAME IS NULL AND RDB$LEGACY_FLAG = 1 ORDER BY 1");
}

std::vector<std::string> SchemaExtractor::GeneratorNames() {
  return Names("SELECT RDB$GENERATOR_NAME FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1");
}

// Tables and views share RDB$RELATIONS; a view is told by its compiled definition in RDB$VIEW_BLR.
// Temporary and external tables are listed here too, and Table tells them apart.
std::vector<std::string> SchemaExtractor::TableNames() {
  return Names(
      "SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
      "AND RDB$VIEW_BLR IS NULL ORDER BY 1");
}

std::vector<std::string> SchemaExtractor::ViewNames() {
  return Names(
      "SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
      "AND RDB$VIEW_BLR IS NOT NULL ORDER BY 1");
}

std::vector<std::string> SchemaExtractor::ExceptionNames() {
  return Names("SELECT RDB$EXCEPTION_NAME FROM RDB$EXCEPTIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1");
}

// Routines that belong to a package are left out, as they cannot be created on their own.
std::vector<std::string> SchemaExtractor::ProcedureNames() {
  return Names(
      "SELECT RDB$PROCEDURE_NAME FROM RDB$PROCEDURES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
      "AND RDB$PACKAGE_NAME IS NULL ORDER BY 1");
}

std::vector<std::string> SchemaExtractor::FunctionNames() {
  return Names(
      "SELECT RDB$FUNCTION_NAME FROM RDB$FUNCTIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
      "AND RDB$PACKAGE_NAME IS NULL AND COALESCE(RDB$LEGACY_FLAG, 0) = 0 ORDER BY 1");
}

// Sorts the views depth first, so that a view comes after the listed views it reads: if A selects
// from B, the names {A, B} come back as B, A. Views that do not depend on each other keep the
// order of names, and a name given twice appears once. Views outside names are neither returned
// nor followed.
std::vector<std::string> SchemaExtractor::OrderViews(const std::vector<std::string>& names) {
  const std::set<std::string> wanted(names.begin(), names.end());
  std::set<std::string> done;
  std::set<std::string> visiting;
  std::vector<std::string> ordered;
  std::function<void(const std::string&)> visit = [&](const std::string& view) {
    // done keeps a view from being added twice, and visiting stops the recursion if dependencies
    // lead back to a view still being worked on.
    if (done.count(view) || visiting.count(view)) return;
    visiting.insert(view);
    std::vector<std::string> used;
    // The names are gathered first and followed after the query has ended, so deep chains of views
    // do not hold a cursor open at each level. Dependent type 1 is a view; the join on
    // RDB$VIEW_BLR drops plain tables from what it depends on.
    ForEachRow(transaction_,
               "SELECT DISTINCT D.RDB$DEPENDED_ON_NAME FROM RDB$DEPENDENCIES D "
               "JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = D.RDB$DEPENDED_ON_NAME "
               "WHERE D.RDB$DEPENDENT_NAME = ? AND D.RDB$DEPENDENT_TYPE = 1 AND D.RDB$DEPENDED_ON_TYPE IN (0, 1) "
               "AND R.RDB$VIEW_BLR IS NOT NULL",
               {view}, [&](const Query& q) { used.push_back(Str(q, 0)); });
    for (const auto& other : used)
      if (other != view && wanted.count(other)) visit(other);
    visiting.erase(view);
    done.insert(view);
    // Added after the views it uses have been visited; this is what gives the order.
    ordered.push_back(view);
  };
  for (const auto& name : names) visit(name);
  return ordered;
}

// An id missing from the table loaded by the constructor throws, as the script could not name the
// set.
std::string SchemaExtractor::CharsetName(int id) {
  const auto it = charsets_.find(id);
  if (it == charsets_.end()) throw DbError("Unknown character set " + std::to_string(id));
  return it->second.name;
}

// Falls back to 1 for an unknown set or a stored value below 1. TypeText divides by the result, so
// it must never be 0.
int SchemaExtractor::BytesPerChar(int charset) {
  const auto it = charsets_.find(charset);
  return it == charsets_.end() || it->second.bytesPerChar < 1 ? 1 : it->second.bytesPerChar;
}

// Gives a clause with a leading space, ready to be appended, or nothing. Collation 0 is the
// default of its character set and needs no clause; negative ids stand for a type without
// character set or for no collation of its own.
std::string SchemaExtractor::CollationText(int charset, int collation) {
  if (charset < 0 || collation <= 0) return "";
  const auto it = collations_.find({charset, collation});
  if (it == collations_.end()) throw DbError("Unknown collation " + std::to_string(collation));
  return " COLLATE " + it->second;
}

// Reads one row of RDB$FIELDS, which describes named domains as well as the RDB$ ones behind plain
// column types. Collation and nullability are returned with the type, and each caller decides
// whether to write them.
SchemaExtractor::FieldType SchemaExtractor::ReadField(const std::string& name) {
  FieldType field;
  bool found = false;
  ForEachRow(transaction_,
             "SELECT RDB$FIELD_TYPE, RDB$FIELD_SUB_TYPE, RDB$FIELD_LENGTH, RDB$FIELD_SCALE, RDB$FIELD_PRECISION, "
             "RDB$CHARACTER_LENGTH, RDB$SEGMENT_LENGTH, RDB$CHARACTER_SET_ID, RDB$COLLATION_ID, RDB$DIMENSIONS, "
             "RDB$NULL_FLAG, RDB$DEFAULT_SOURCE, RDB$VALIDATION_SOURCE, RDB$COMPUTED_SOURCE "
             "FROM RDB$FIELDS WHERE RDB$FIELD_NAME = ?",
             {name}, [&](const Query& q) {
               found = true;
               field.type = Int(q, 0);
               field.subType = Int(q, 1);
               field.length = Int(q, 2);
               field.scale = Int(q, 3);
               field.precision = Int(q, 4);
               // A length of -1 marks NULL and makes TypeText work the length out from the bytes.
               field.charLength = Int(q, 5, -1);
               field.segmentLength = Int(q, 6);
               // Types without a character set have NULL here; -1 keeps them apart from the set
               // with id 0.
               field.charset = Int(q, 7, -1);
               field.collation = Int(q, 8, -1);
               field.dimensions = Int(q, 9);
               field.notNull = Int(q, 10) != 0;
               field.defaultSource = Str(q, 11);
               field.validationSource = Str(q, 12);
               field.computedSource = Str(q, 13);
             });
  if (!found) throw DbError("Domain \"" + name + "\" not found");
  return field;
}

// Gives the type with array bounds and character set, but not the collation, which callers append
// because its place among the other clauses differs. fieldName is the RDB$FIELDS name under which
// the bounds are looked up, and it also appears in the error message.
std::string SchemaExtractor::TypeText(const FieldType& f, const std::string& fieldName) {
  // The scale is stored negated: precision 9 and scale -2 give NUMERIC(9, 2), or DECIMAL(9, 2) for
  // sub type 2. Without a stored precision the caller's default for the storage size is used.
  auto numeric = [&](int defaultPrecision) {
    return std::string(f.subType == 2 ? "DECIMAL(" : "NUMERIC(") +
           std::to_string(f.precision > 0 ? f.precision : defaultPrecision) + ", " + std::to_string(-f.scale) + ")";
  };
  // Without a stored character length the byte length is divided by the width of a character: 40
  // bytes in a set of 4 bytes per character give 10.
  auto characters = [&] { return f.charLength >= 0 ? f.charLength : f.length / BytesPerChar(f.charset); };
  std::string text;
  bool textual = false;
  switch (f.type) {
    case ftSmallint:
      // The sub type is checked besides the scale, since NUMERIC(4, 0) has scale 0 and would
      // otherwise turn into SMALLINT. The same holds for the two integer types below.
      text = f.scale < 0 || f.subType > 0 ? numeric(4) : "SMALLINT";
      break;
    case ftInteger:
      text = f.scale < 0 || f.subType > 0 ? numeric(9) : "INTEGER";
      break;
    case ftBigint:
      text = f.scale < 0 || f.subType > 0 ? numeric(18) : "BIGINT";
      break;
    case ftFloat:
      text = "FLOAT";
      break;
    case ftDFloat:
    case ftDouble:
      // Dialect 1 databases keep NUMERIC of high precision in a double; the negative scale is what
      // shows it.
      text = f.scale < 0 ? numeric(15) : "DOUBLE PRECISION";
      break;
    case ftDate:
      text = "DATE";
      break;
    case ftTime:
      text = "TIME";
      break;
    case ftTimestamp:
      text = "TIMESTAMP";
      break;
    case ftBoolean:
      text = "BOOLEAN";
      break;
    case ftChar:
      text = "CHAR(" + std::to_string(characters()) + ")";
      textual = true;
      break;
    case ftVarchar:
      text = "VARCHAR(" + std::to_string(characters()) + ")";
      textual = true;
      break;
    case ftCString:
      text = "CSTRING(" + std::to_string(characters()) + ")";
      textual = true;
      break;
    case ftBlob:
      text = "BLOB SUB_TYPE " +
             (f.subType == 0   ? std::string("BINARY")
              : f.subType == 1 ? std::string("TEXT")
                               : std::to_string(f.subType)) +
             " SEGMENT SIZE " + std::to_string(f.segmentLength);
      // Of the blobs only sub type TEXT can take a CHARACTER SET clause.
      textual = f.subType == 1;
      break;
    default:
      throw DbError("The type " + std::to_string(f.type) + " of \"" + fieldName + "\" cannot be extracted");
  }
  // Bounds are written per dimension as lower:upper, so a two-dimensional array may read [1:10,
  // 0:4].
  if (f.dimensions > 0) {
    std::vector<std::string> bounds;
    ForEachRow(transaction_,
               "SELECT RDB$LOWER_BOUND, RDB$UPPER_BOUND FROM RDB$FIELD_DIMENSIONS WHERE RDB$FIELD_NAME = ? "
               "ORDER BY RDB$DIMENSION",
               {fieldName},
               [&](const Query& q) { bounds.push_back(std::to_string(Int(q, 0)) + ":" + std::to_string(Int(q, 1))); });
    text += " [" + Join(bounds, ", ") + "]";
  }
  // The default character set is left out, which holds as long as the script sets the same default
  // first; Database writes that statement.
  if (textual && f.charset >= 0 && f.charset != defaultCharset_) text += " CHARACTER SET " + CharsetName(f.charset);
  return text;
}

// Segment order is the order of the key, and ForeignKeys relies on it to pair columns by position.
// An index on an expression has no segments and gives an empty list.
std::vector<std::string> SchemaExtractor::IndexColumns(const std::string& index) {
  std::vector<std::string> columns;
  ForEachRow(transaction_,
             "SELECT RDB$FIELD_NAME FROM RDB$INDEX_SEGMENTS WHERE RDB$INDEX_NAME = ? ORDER BY RDB$FIELD_POSITION",
             {index}, [&](const Query& q) { columns.push_back(Str(q, 0)); });
  return columns;
}

// Has to come before domains and tables, because TypeText leaves out the character set wherever it
// equals this default. The commit puts the change in force for the statements that follow.
void SchemaExtractor::Database(ScriptWriter& out) {
  out.Statement("ALTER DATABASE SET DEFAULT CHARACTER SET " + CharsetName(defaultCharset_));
  out.Commit();
}

// Writes nothing if the filter does not exist, since the callback then never runs.
void SchemaExtractor::BlobFilter(const std::string& name, ScriptWriter& out) {
  ForEachRow(transaction_,
             "SELECT RDB$INPUT_SUB_TYPE, RDB$OUTPUT_SUB_TYPE, RDB$ENTRYPOINT, RDB$MODULE_NAME FROM RDB$FILTERS "
             "WHERE RDB$FUNCTION_NAME = ?",
             {name}, [&](const Query& q) {
               out.Statement("DECLARE FILTER " + QuoteIdentifier(name) + " INPUT_TYPE " + std::to_string(Int(q, 0)) +
                             " OUTPUT_TYPE " + std::to_string(Int(q, 1)) + " ENTRY_POINT " + QuoteLiteral(Str(q, 2)) +
                             " MODULE_NAME " + QuoteLiteral(Str(q, 3)));
             });
}

// The function row gives the library and the return argument, and the argument rows give the
// types. The result is either described by the row at position 0 or handed back through one of the
// parameters, and RDB$RETURN_ARGUMENT tells which.
void SchemaExtractor::ExternalFunction(const std::string& name, ScriptWriter& out) {
  std::string module, entry;
  int returnArgument = 0;
  ForEachRow(transaction_,
             "SELECT RDB$MODULE_NAME, RDB$ENTRYPOINT, RDB$RETURN_ARGUMENT FROM RDB$FUNCTIONS "
             "WHERE RDB$FUNCTION_NAME = ? AND RDB$PACKAGE_NAME IS NULL",
             {name}, [&](const Query& q) {
               module = Str(q, 0);
               entry = Str(q, 1);
               returnArgument = Int(q, 2);
             });
  std::vector<std::string> arguments;
  std::string returns;
  ForEachRow(transaction_,
             "SELECT RDB$ARGUMENT_POSITION, RDB$MECHANISM, RDB$FIELD_TYPE, RDB$FIELD_SUB_TYPE, RDB$FIELD_LENGTH, "
             "RDB$FIELD_SCALE, RDB$FIELD_PRECISION, RDB$CHARACTER_LENGTH, RDB$CHARACTER_SET_ID "
             "FROM RDB$FUNCTION_ARGUMENTS WHERE RDB$FUNCTION_NAME = ? AND RDB$PACKAGE_NAME IS NULL "
             "ORDER BY RDB$ARGUMENT_POSITION",
             {name}, [&](const Query& q) {
               const int position = Int(q, 0);
               const int mechanism = Int(q, 1);
               FieldType f;
               f.type = Int(q, 2);
               f.subType = Int(q, 3);
               f.length = Int(q, 4);
               f.scale = Int(q, 5);
               f.precision = Int(q, 6);
               f.charLength = Int(q, 7, -1);
               f.charset = Int(q, 8, -1);
               // The declaration takes a bare BLOB, without the sub type and segment size that
               // TypeText would add.
               const std::string type = f.type == ftBlob ? std::string("BLOB") : TypeText(f, name);
               if (position == 0 && returnArgument == 0) {
                 // Return mechanisms: 0 by value, 1 by reference, 2 by descriptor; negative frees the result.
                 returns = type;
                 // Mechanism -1 on a CSTRING(80) result gives "CSTRING(80) FREE_IT": by reference
                 // needs no words, and the sign adds the last part.
                 if (std::abs(mechanism) == 0) returns += " BY VALUE";
                 if (std::abs(mechanism) == 2) returns += " BY DESCRIPTOR";
                 if (mechanism < 0) returns += " FREE_IT";
               } else if (position > 0) {
                 std::string argument = type;
                 // Parameters number their mechanisms with more cases than results do. One that is
                 // not tested here, such as 1 for by reference, adds no clause.
                 if (mechanism == 2) argument += " BY DESCRIPTOR";
                 if (mechanism == 4) argument += " BY SCALAR_ARRAY";
                 if (mechanism == 5) argument += " NULL";
                 arguments.push_back(argument);
               }
             });
  // A positive number names the parameter that carries the result; the row at position 0 was then
  // passed over by the test on returnArgument.
  if (returnArgument > 0) returns = "PARAMETER " + std::to_string(returnArgument);
  std::string text = "DECLARE EXTERNAL FUNCTION " + QuoteIdentifier(name);
  if (!arguments.empty()) text += "\n  " + Join(arguments, ", ");
  text += "\n  RETURNS " + returns + "\n  ENTRY_POINT " + QuoteLiteral(entry) + " MODULE_NAME " + QuoteLiteral(module);
  out.Statement(text);
}

// Domains with RDB$ names are left out, as Table and RoutineParameter spell out their types in
// place. This must run before the tables and routines that use the named ones.
void SchemaExtractor::Domains(ScriptWriter& out) {
  const auto names = Names(
      "SELECT RDB$FIELD_NAME FROM RDB$FIELDS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
      "AND RDB$FIELD_NAME NOT STARTING WITH 'RDB$' ORDER BY 1");
  for (const auto& name : names) {
    if (SkipName(name)) continue;
    const FieldType f = ReadField(name);
    std::string text = "CREATE DOMAIN " + QuoteIdentifier(name) + " AS " + TypeText(f, name);
    // The stored sources bring their own keywords, DEFAULT and CHECK, so they are appended as they
    // are. The order of the clauses is set by the grammar, with COLLATE last.
    if (!f.defaultSource.empty()) text += " " + f.defaultSource;
    if (f.notNull) text += " NOT NULL";
    if (!f.validationSource.empty()) text += " " + f.validationSource;
    text += CollationText(f.charset, f.collation);
    out.Statement(text);
  }
}

// The sequence is created with its start and step, and then set to its current value, so that
// numbering goes on from where the source database stands.
void SchemaExtractor::Generator(const std::string& name, ScriptWriter& out) {
  int64_t initial = 0, increment = 1, current = 0;
  ForEachRow(transaction_,
             "SELECT RDB$INITIAL_VALUE, RDB$GENERATOR_INCREMENT FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = ?",
             {name}, [&](const Query& q) {
               initial = q.Fields(0).IsNull() ? 0 : q.Fields(0).AsInt64();
               increment = q.Fields(1).IsNull() ? 1 : q.Fields(1).AsInt64();
             });
  // A step of 0 reads the value without changing it. An identifier cannot be bound as a parameter,
  // so the quoted name goes into the text.
  ForEachRow(transaction_, "SELECT GEN_ID(" + QuoteIdentifier(name) + ", 0) FROM RDB$DATABASE", {},
             [&](const Query& q) { current = q.Fields(0).AsInt64(); });
  std::string text = "CREATE SEQUENCE " + QuoteIdentifier(name);
  // A start of 0 and a step of 1 are left out, so a plain sequence gives a plain statement.
  if (initial != 0) text += " START WITH " + std::to_string(initial);
  if (increment != 1) text += " INCREMENT BY " + std::to_string(increment);
  out.Statement(text);
  out.Statement("SET GENERATOR " + QuoteIdentifier(name) + " TO " + std::to_string(current));
}

// Columns, primary key and unique constraints go into one CREATE TABLE. Other indices, foreign
// keys, checks and triggers have methods of their own, because they can depend on objects that are
// created later.
void SchemaExtractor::Table(const std::string& name, ScriptWriter& out) {
  int relationType = 0;
  std::string externalFile;
  ForEachRow(transaction_, "SELECT RDB$RELATION_TYPE, RDB$EXTERNAL_FILE FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?",
             {name}, [&](const Query& q) {
               relationType = Int(q, 0);
               externalFile = Str(q, 1);
             });

  std::vector<std::string> items;
  // Restart statements alter the table, so they are held back until its CREATE has been written.
  std::vector<std::string> restarts;
  ForEachRow(
      transaction_,
      "SELECT RF.RDB$FIELD_NAME, RF.RDB$FIELD_SOURCE, RF.RDB$NULL_FLAG, RF.RDB$DEFAULT_SOURCE, RF.RDB$COLLATION_ID, "
      "RF.RDB$IDENTITY_TYPE, RF.RDB$GENERATOR_NAME FROM RDB$RELATION_FIELDS RF "
      "WHERE RF.RDB$RELATION_NAME = ? ORDER BY RF.RDB$FIELD_POSITION",
      {name}, [&](const Query& q) {
        const std::string column = Str(q, 0);
        const std::string source = Str(q, 1);
        const bool notNull = Int(q, 2) != 0;
        const std::string defaultSource = Str(q, 3);
        const int collation = Int(q, 4, -1);
        const bool identity = !q.Fields(5).IsNull();
        const std::string generator = Str(q, 6);
        const FieldType f = ReadField(source);
        std::string item = QuoteIdentifier(column) + " ";
        // A column based on a named domain takes its type and checks from there, so just the name
        // is written. For an implicit domain the type is spelled out.
        if (!IsImplicitDomain(source)) {
          item += QuoteIdentifier(source);
        } else {
          item += TypeText(f, source);
          if (!f.computedSource.empty()) {
            // COMPUTED BY needs parentheses, which are added when the stored text does not open
            // with one.
            const bool enclosed = f.computedSource.front() == '(';
            item += " COMPUTED BY " + (enclosed ? f.computedSource : "(" + f.computedSource + ")");
          }
        }
        // The value of RDB$IDENTITY_TYPE is not used; the column counts as identity when it is not
        // NULL. RDB$GENERATOR_NAME then names the sequence behind it.
        if (identity) {
          int64_t initial = 0, current = 0;
          ForEachRow(transaction_, "SELECT RDB$INITIAL_VALUE FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = ?",
                     {generator}, [&](const Query& g) { initial = g.Fields(0).IsNull() ? 0 : g.Fields(0).AsInt64(); });
          ForEachRow(transaction_, "SELECT GEN_ID(" + QuoteIdentifier(generator) + ", 0) FROM RDB$DATABASE", {},
                     [&](const Query& g) { current = g.Fields(0).AsInt64(); });
          item += " GENERATED BY DEFAULT AS IDENTITY";
          if (initial != 0) item += " (START WITH " + std::to_string(initial) + ")";
          // Needed only when the sequence has moved: initial 1 and current 57 add RESTART WITH 57,
          // equal values add nothing.
          if (current != initial)
            restarts.push_back("ALTER TABLE " + QuoteIdentifier(name) + " ALTER COLUMN " + QuoteIdentifier(column) +
                               " RESTART WITH " + std::to_string(current));
        }
        if (!defaultSource.empty()) item += " " + defaultSource;
        if (notNull) item += " NOT NULL";
        const int ownCollation = IsImplicitDomain(source) ? (collation >= 0 ? collation : f.collation)
                                                          : (collation != f.collation ? collation : -1);
        // The type and collation of a computed column come from its expression, so it gets no
        // clause.
        if (f.computedSource.empty()) item += CollationText(f.charset, ownCollation);
        items.push_back(item);
      });

  // Sorting by type puts PRIMARY KEY before UNIQUE, and the name keeps the order steady within
  // each.
  ForEachRow(transaction_,
             "SELECT RC.RDB$CONSTRAINT_NAME, RC.RDB$CONSTRAINT_TYPE, RC.RDB$INDEX_NAME, I.RDB$INDEX_TYPE "
             "FROM RDB$RELATION_CONSTRAINTS RC JOIN RDB$INDICES I ON I.RDB$INDEX_NAME = RC.RDB$INDEX_NAME "
             "WHERE RC.RDB$RELATION_NAME = ? AND RC.RDB$CONSTRAINT_TYPE IN ('PRIMARY KEY', 'UNIQUE') "
             "ORDER BY RC.RDB$CONSTRAINT_TYPE, RC.RDB$CONSTRAINT_NAME",
             {name}, [&](const Query& q) {
               const std::string constraint = Str(q, 0);
               const std::string index = Str(q, 2);
               const bool descending = Int(q, 3) == 1;
               if (SkipName(constraint)) return;
               std::string item;
               // Names of the INTEG_ kind are dropped and left to the server to make up again,
               // since an old number could clash with one it has given out in the new database.
               if (!IsGeneratedConstraintName(constraint)) item = "CONSTRAINT " + QuoteIdentifier(constraint) + " ";
               item += Str(q, 1) + " (" + QuotedList(IndexColumns(index)) + ")";
               // An ascending index named like its constraint is what the server creates by
               // itself, so it needs no clause. For constraint PK_A on a descending index IX_A the
               // text is USING DESC INDEX with the name IX_A.
               if (!IsImplicitDomain(index) && (index != constraint || descending))
                 item += std::string(" USING ") + (descending ? "DESC " : "") + "INDEX " + QuoteIdentifier(index);
               items.push_back(item);
             });

  // Relation types 4 and 5 are the global temporary tables; they differ in whether rows outlive a
  // commit, which the clause after the columns states.
  std::string text = relationType == 4 || relationType == 5 ? "CREATE GLOBAL TEMPORARY TABLE " : "CREATE TABLE ";
  text += QuoteIdentifier(name);
  if (!externalFile.empty()) text += " EXTERNAL FILE " + QuoteLiteral(externalFile);
  text += " (\n  " + Join(items, ",\n  ") + "\n)";
  if (relationType == 4) text += " ON COMMIT PRESERVE ROWS";
  if (relationType == 5) text += " ON COMMIT DELETE ROWS";
  out.Statement(text);
  for (const auto& restart : restarts) out.Statement(restart);
}

// Describes the columns first, then reads the table and writes one INSERT for each row. A blob
// longer than kBlobInline is begun in the INSERT and continued by UPDATE statements that append to
// it. Computed columns, which cannot be assigned, and array columns are left out of both the
// SELECT and the INSERT.
void SchemaExtractor::TableData(const std::string& name, ScriptWriter& out) {
  // The kind ties the two halves together: it is chosen along with the SELECT expression and later
  // decides how the fetched value is written as a literal.
  enum Kind { kInteger, kAsText, kDouble, kFloat, kDate, kTime, kTimestamp, kText, kBinary, kTextBlob, kBinaryBlob };
  struct Column {
    std::string name;
    Kind kind;
  };
  std::vector<Column> columns;
  std::vector<std::string> select;
  ForEachRow(
      transaction_,
      "SELECT RF.RDB$FIELD_NAME, F.RDB$FIELD_TYPE, F.RDB$FIELD_SUB_TYPE, F.RDB$FIELD_SCALE, F.RDB$CHARACTER_SET_ID "
      "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
      "WHERE RF.RDB$RELATION_NAME = ? AND F.RDB$COMPUTED_BLR IS NULL AND COALESCE(F.RDB$DIMENSIONS, 0) = 0 "
      "ORDER BY RF.RDB$FIELD_POSITION",
      {name}, [&](const Query& q) {
        const std::string column = Str(q, 0);
        const int type = Int(q, 1), subType = Int(q, 2), scale = Int(q, 3), charset = Int(q, 4, -1);
        const bool binaryCharset = charset == kCharsetNone || charset == kCharsetOctets;
        const std::string quoted = QuoteIdentifier(column);
        Kind kind;
        std::string expression = quoted;
        // The server does the conversion, so scaled numbers keep their exact digits. The lengths
        // fit the longest text: 5 for FALSE, 10 for a date, 13 for a time with four decimals, and
        // 24 for both with a space between.
        auto asText = [&](int length) {
          expression = "CAST(" + quoted + " AS VARCHAR(" + std::to_string(length) + "))";
        };
        switch (type) {
          case ftSmallint:
          case ftInteger:
          case ftBigint:
            // A scaled integer goes through text, since reading it as a double could change its
            // last digits: a stored 12345 with scale -2 arrives as 123.45.
            kind = scale < 0 ? kAsText : kInteger;
            if (scale < 0) asText(40);
            break;
          case ftDouble:
          case ftDFloat:
            kind = scale < 0 ? kAsText : kDouble;
            if (scale < 0) asText(40);
            break;
          case ftFloat:
            kind = kFloat;
            break;
          case ftBoolean:
            kind = kAsText;
            asText(5);
            break;
          case ftDate:
            kind = kDate;
            asText(10);
            break;
          case ftTime:
            kind = kTime;
            asText(13);
            break;
          case ftTimestamp:
            kind = kTimestamp;
            asText(24);
            break;
          case ftChar:
          case ftVarchar:
            kind = binaryCharset ? kBinary : kText;
            break;
          case ftBlob:
            // A text blob whose character set is NONE or OCTETS is handled as binary, because
            // cutting it between UTF-8 characters would have no meaning.
            kind = subType == 1 && !binaryCharset ? kTextBlob : kBinaryBlob;
            break;
          default:
            throw DbError("The column \"" + name + "\".\"" + column + "\" has a type that cannot be extracted");
        }
        columns.push_back({column, kind});
        select.push_back(expression);
      });
  // With nothing but computed or array columns the SELECT list would be empty, so no data is
  // written.
  if (columns.empty()) return;

  std::vector<std::string> key;
  // The key stays empty for a table without a primary key. It serves twice: to sort the rows, and
  // to find a row again when a long blob is continued.
  ForEachRow(transaction_,
             "SELECT RDB$INDEX_NAME FROM RDB$RELATION_CONSTRAINTS WHERE RDB$RELATION_NAME = ? "
             "AND RDB$CONSTRAINT_TYPE = 'PRIMARY KEY'",
             {name}, [&](const Query& q) { key = IndexColumns(Str(q, 0)); });

  std::vector<std::string> names;
  for (const auto& column : columns) names.push_back(column.name);
  std::string sql = "SELECT " + Join(select, ", ") + " FROM " + QuoteIdentifier(name);
  if (!key.empty()) sql += " ORDER BY " + QuotedList(key);
  // The part of the statement that is the same for each row is built once, before the loop.
  const std::string insert = "INSERT INTO " + QuoteIdentifier(name) + " (" + QuotedList(names) + ") VALUES (";

  // Callers pass a length that Utf8Cut has already chosen for text. Cutting at that length again
  // gives the same length, so the amount written matches the amount by which they advance.
  auto piece = [](const std::string& value, Kind kind, size_t from, size_t max) {
    if (kind == kTextBlob) return QuoteLiteral(value.substr(from, Utf8Cut(value, from, max)));
    return Hex(std::string_view(value).substr(from, max));
  };

  ForEachRow(transaction_, sql, {}, [&](const Query& q) {
    // values and blobs are indexed like columns; blobs keeps the full contents while values holds
    // just the literal used in the INSERT.
    std::vector<std::string> values(columns.size());
    std::vector<std::pair<size_t, size_t>> rest;  // blob column and the bytes given so far
    std::vector<std::string> blobs(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
      const Field field = q.Fields(static_cast<int>(i));
      if (field.IsNull()) {
        values[i] = "NULL";
        continue;
      }
      switch (columns[i].kind) {
        case kInteger:
          values[i] = std::to_string(field.AsInt64());
          break;
        case kAsText:
          // Written without quotes, because the text is a number or a TRUE or FALSE and already
          // forms a literal.
          values[i] = field.AsString();
          break;
        case kDouble:
          values[i] = FloatLiteral(field.AsDouble(), false);
          break;
        case kFloat:
          values[i] = FloatLiteral(field.AsDouble(), true);
          break;
        case kDate:
          values[i] = "DATE '" + field.AsString() + "'";
          break;
        case kTime:
          values[i] = "TIME '" + field.AsString() + "'";
          break;
        case kTimestamp:
          values[i] = "TIMESTAMP '" + field.AsString() + "'";
          break;
        case kText:
          values[i] = QuoteLiteral(field.AsString());
          break;
        case kBinary: {
          const std::string bytes = field.AsString();
          // An empty value is written as '' and stays distinct from NULL, which was handled above.
          // Empty blobs are treated the same way below.
          values[i] = bytes.empty() ? "''" : Hex(bytes);
          break;
        }
        case kTextBlob:
        case kBinaryBlob: {
          blobs[i] = field.AsBlob();
          if (blobs[i].empty()) {
            values[i] = "''";
            break;
          }
          // Text is cut between characters, so first can be a few bytes below the limit; binary
          // data can be cut anywhere.
          const size_t first =
              columns[i].kind == kTextBlob ? Utf8Cut(blobs[i], 0, kBlobInline) : std::min(blobs[i].size(), kBlobInline);
          values[i] = piece(blobs[i], columns[i].kind, 0, first);
          if (first < blobs[i].size()) rest.emplace_back(i, first);
          break;
        }
      }
    }
    // The INSERT has to come before the UPDATE statements below, which look for this row.
    out.Statement(insert + Join(values, ", ") + ")");
    if (rest.empty()) return;
    // The row is found again by its primary key, or else by all its other values.
    std::vector<std::string> where;
    // The literals of the INSERT are used again as search values. IS NOT DISTINCT FROM also
    // matches NULL, which "=" would not. Without a key the blob columns are kept out, as their
    // literals may hold just the beginning of the value.
    for (size_t i = 0; i < columns.size(); ++i) {
      const bool inKey = key.empty() ? columns[i].kind != kTextBlob && columns[i].kind != kBinaryBlob
                                     : std::find(key.begin(), key.end(), columns[i].name) != key.end();
      if (inKey) where.push_back(QuoteIdentifier(columns[i].name) + " IS NOT DISTINCT FROM " + values[i]);
    }
    for (auto [i, from] : rest) {
      const std::string& value = blobs[i];
      // A binary blob of 40000 bytes has 4096 in the INSERT and then takes three updates of 16384,
      // 16384 and 3136 bytes. Each appends to what is there, so they must run in the order
      // written.
      while (from < value.size()) {
        const size_t n =
            columns[i].kind == kTextBlob ? Utf8Cut(value, from, kBlobPiece) : std::min(value.size() - from, kBlobPiece);
        const std::string column = QuoteIdentifier(columns[i].name);
        out.Statement("UPDATE " + QuoteIdentifier(name) + " SET " + column + " = " + column + " || " +
                      piece(value, columns[i].kind, from, n) + " WHERE " + Join(where, " AND "));
        from += n;
      }
    }
  });
}

// Indices that back a constraint are excluded, since creating the constraint creates them; writing
// them again would clash.
void SchemaExtractor::Indices(const std::string& table, ScriptWriter& out) {
  ForEachRow(transaction_,
             "SELECT I.RDB$INDEX_NAME, I.RDB$UNIQUE_FLAG, I.RDB$INDEX_TYPE, I.RDB$INDEX_INACTIVE, "
             "I.RDB$EXPRESSION_SOURCE FROM RDB$INDICES I WHERE I.RDB$RELATION_NAME = ? "
             "AND COALESCE(I.RDB$SYSTEM_FLAG, 0) = 0 AND NOT EXISTS (SELECT 1 FROM RDB$RELATION_CONSTRAINTS C "
             "WHERE C.RDB$INDEX_NAME = I.RDB$INDEX_NAME) ORDER BY I.RDB$INDEX_NAME",
             {table}, [&](const Query& q) {
               const std::string index = Str(q, 0);
               if (SkipName(index)) return;
               std::string text = "CREATE ";
               if (Int(q, 1) == 1) text += "UNIQUE ";
               if (Int(q, 2) == 1) text += "DESCENDING ";
               text += "INDEX " + QuoteIdentifier(index) + " ON " + QuoteIdentifier(table);
               const std::string expression = Str(q, 4);
               // An index on an expression has no columns to list, so its stored source is used,
               // with parentheses added if they are absent.
               if (!expression.empty())
                 text += " COMPUTED BY " + (expression.front() == '(' ? expression : "(" + expression + ")");
               else
                 text += " (" + QuotedList(IndexColumns(index)) + ")";
               out.Statement(text);
               // Created like the others and then switched off by a statement of its own.
               if (Int(q, 3) == 1) out.Statement("ALTER INDEX " + QuoteIdentifier(index) + " INACTIVE");
             });
}

// Keys are added by ALTER TABLE, so the caller can write them once all tables exist; this lets two
// tables refer to each other. The referenced columns are found through the unique or primary key
// constraint that the key names.
void SchemaExtractor::ForeignKeys(const std::string& table, ScriptWriter& out) {
  ForEachRow(
      transaction_,
      "SELECT RC.RDB$CONSTRAINT_NAME, RC.RDB$INDEX_NAME, REF.RDB$UPDATE_RULE, REF.RDB$DELETE_RULE, "
      "UQ.RDB$RELATION_NAME, UQ.RDB$INDEX_NAME, I.RDB$INDEX_TYPE FROM RDB$RELATION_CONSTRAINTS RC "
      "JOIN RDB$REF_CONSTRAINTS REF ON REF.RDB$CONSTRAINT_NAME = RC.RDB$CONSTRAINT_NAME "
      "JOIN RDB$RELATION_CONSTRAINTS UQ ON UQ.RDB$CONSTRAINT_NAME = REF.RDB$CONST_NAME_UQ "
      "JOIN RDB$INDICES I ON I.RDB$INDEX_NAME = RC.RDB$INDEX_NAME "
      "WHERE RC.RDB$RELATION_NAME = ? AND RC.RDB$CONSTRAINT_TYPE = 'FOREIGN KEY' ORDER BY RC.RDB$CONSTRAINT_NAME",
      {table}, [&](const Query& q) {
        const std::string constraint = Str(q, 0);
        const std::string index = Str(q, 1);
        const std::string referenced = Str(q, 4);
        // A key to a table that SkipName rejects is dropped too, as the script would not contain
        // its target.
        if (SkipName(constraint) || SkipName(referenced)) return;
        std::string text = "ALTER TABLE " + QuoteIdentifier(table) + " ADD ";
        if (!IsGeneratedConstraintName(constraint)) text += "CONSTRAINT " + QuoteIdentifier(constraint) + " ";
        // Both lists come from index segments in key order, so the first column refers to the
        // first, and so on.
        text += "FOREIGN KEY (" + QuotedList(IndexColumns(index)) + ") REFERENCES " + QuoteIdentifier(referenced) +
                " (" + QuotedList(IndexColumns(Str(q, 5))) + ")";
        const std::string onUpdate = Str(q, 2), onDelete = Str(q, 3);
        // RESTRICT and NO ACTION are what applies without a clause, so they are not written.
        if (!onUpdate.empty() && onUpdate != "RESTRICT" && onUpdate != "NO ACTION") text += " ON UPDATE " + onUpdate;
        if (!onDelete.empty() && onDelete != "RESTRICT" && onDelete != "NO ACTION") text += " ON DELETE " + onDelete;
        const bool descending = Int(q, 6) == 1;
        // Same rule as for the constraints in Table: the index is named when a user chose a name
        // other than that of the constraint, or when it is descending.
        if (!IsImplicitDomain(index) && (index != constraint || descending))
          text += std::string(" USING ") + (descending ? "DESC " : "") + "INDEX " + QuoteIdentifier(index);
        out.Statement(text);
      });
}

// The column list is written out because the stored source is just the query, and an expression in
// it may have no name. Views that read other views must be written in the order OrderViews gives.
void SchemaExtractor::View(const std::string& name, ScriptWriter& out) {
  std::string source;
  ForEachRow(transaction_, "SELECT RDB$VIEW_SOURCE FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?", {name},
             [&](const Query& q) { source = Str(q, 0); });
  std::vector<std::string> columns;
  ForEachRow(transaction_,
             "SELECT RDB$FIELD_NAME FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = ? ORDER BY RDB$FIELD_POSITION",
             {name}, [&](const Query& q) { columns.push_back(Str(q, 0)); });
  out.Statement("CREATE VIEW " + QuoteIdentifier(name) + " (" + QuotedList(columns) + ") " + AfterAs(source));
}

// The server carries out a CHECK through triggers that hold the same source, so MIN picks one of
// them and each constraint is written once. Triggers leaves these triggers out for the same
// reason.
void SchemaExtractor::CheckConstraints(const std::string& table, ScriptWriter& out) {
  ForEachRow(transaction_,
             "SELECT RC.RDB$CONSTRAINT_NAME, MIN(T.RDB$TRIGGER_NAME) FROM RDB$RELATION_CONSTRAINTS RC "
             "JOIN RDB$CHECK_CONSTRAINTS CC ON CC.RDB$CONSTRAINT_NAME = RC.RDB$CONSTRAINT_NAME "
             "JOIN RDB$TRIGGERS T ON T.RDB$TRIGGER_NAME = CC.RDB$TRIGGER_NAME "
             "WHERE RC.RDB$RELATION_NAME = ? AND RC.RDB$CONSTRAINT_TYPE = 'CHECK' "
             "GROUP BY RC.RDB$CONSTRAINT_NAME ORDER BY RC.RDB$CONSTRAINT_NAME",
             {table}, [&](const Query& q) {
               const std::string constraint = Str(q, 0);
               if (SkipName(constraint)) return;
               std::string source;
               ForEachRow(transaction_, "SELECT RDB$TRIGGER_SOURCE FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = ?",
                          {Str(q, 1)}, [&](const Query& t) { source = Str(t, 0); });
               std::string text = "ALTER TABLE " + QuoteIdentifier(table) + " ADD ";
               if (!IsGeneratedConstraintName(constraint)) text += "CONSTRAINT " + QuoteIdentifier(constraint) + " ";
               // The source begins with the word CHECK, so it follows ADD or the constraint name
               // directly.
               out.Statement(text + source);
             });
}

void SchemaExtractor::Exception(const std::string& name, ScriptWriter& out) {
  ForEachRow(transaction_, "SELECT RDB$MESSAGE FROM RDB$EXCEPTIONS WHERE RDB$EXCEPTION_NAME = ?", {name},
             [&](const Query& q) {
               out.Statement("CREATE EXCEPTION " + QuoteIdentifier(name) + " " + QuoteLiteral(Str(q, 0)));
             });
}

// Writes one parameter in the form it was declared: TYPE OF COLUMN, a named domain with or without
// TYPE OF, or a plain type. An empty name is used for a function result, which has none. source
// must exist in RDB$FIELDS even for the column form, or ReadField throws.
std::string SchemaExtractor::RoutineParameter(const std::string& name, const std::string& source, int mechanism,
                                              const std::string& relation, const std::string& column, bool notNull,
                                              int collation, const std::string& defaultSource) {
  std::string text = name.empty() ? std::string() : QuoteIdentifier(name) + " ";
  const FieldType f = ReadField(source);
  int ownCollation = -1;
  if (!relation.empty() && !column.empty()) {
    text += "TYPE OF COLUMN " + QuoteIdentifier(relation) + "." + QuoteIdentifier(column);
  } else if (!IsImplicitDomain(source)) {
    text += (mechanism == 1 ? "TYPE OF " : "") + QuoteIdentifier(source);
    // A named domain brings its own collation, so a clause is needed only for a different one. In
    // the column form ownCollation stays -1 and nothing is added.
    if (collation >= 0 && collation != f.collation) ownCollation = collation;
  } else {
    text += TypeText(f, source);
    ownCollation = collation >= 0 ? collation : f.collation;
  }
  if (notNull) text += " NOT NULL";
  text += CollationText(f.charset, ownCollation);
  // Unlike in a domain or column, the default of a parameter comes after the collation.
  if (!defaultSource.empty()) text += " " + defaultSource;
  return text;
}

// The text starts at PROCEDURE, without a verb, so ProcedureHeader can put CREATE before it and
// ProcedureBody ALTER, and both declare the same parameters. hasOutputs is always set, and the
// header uses it to choose the stub.
std::string SchemaExtractor::ProcedureSignature(const std::string& name, bool& hasOutputs) {
  std::vector<std::string> inputs, outputs;
  ForEachRow(transaction_,
             "SELECT RDB$PARAMETER_NAME, RDB$PARAMETER_TYPE, RDB$FIELD_SOURCE, RDB$DEFAULT_SOURCE, RDB$NULL_FLAG, "
             "RDB$PARAMETER_MECHANISM, RDB$RELATION_NAME, RDB$FIELD_NAME, RDB$COLLATION_ID "
             "FROM RDB$PROCEDURE_PARAMETERS WHERE RDB$PROCEDURE_NAME = ? AND RDB$PACKAGE_NAME IS NULL "
             "ORDER BY RDB$PARAMETER_TYPE, RDB$PARAMETER_NUMBER",
             {name}, [&](const Query& q) {
               const std::string parameter = RoutineParameter(Str(q, 0), Str(q, 2), Int(q, 5), Str(q, 6), Str(q, 7),
                                                              Int(q, 4) != 0, Int(q, 8, -1), Str(q, 3));
               (Int(q, 1) == 0 ? inputs : outputs).push_back(parameter);
             });
  hasOutputs = !outputs.empty();
  std::string text = "PROCEDURE " + QuoteIdentifier(name);
  if (!inputs.empty()) text += " (" + Join(inputs, ", ") + ")";
  if (!outputs.empty()) text += "\nRETURNS (" + Join(outputs, ", ") + ")";
  return text + "\n";
}

// Creates the procedure with its full signature and a stub body. Views, triggers and other
// routines can then refer to it before ProcedureBody supplies the real code.
void SchemaExtractor::ProcedureHeader(const std::string& name, ScriptWriter& out) {
  std::string engine, entry;
  ForEachRow(transaction_,
             "SELECT RDB$ENGINE_NAME, RDB$ENTRYPOINT FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = ? "
             "AND RDB$PACKAGE_NAME IS NULL",
             {name}, [&](const Query& q) {
               engine = Str(q, 0);
               entry = Str(q, 1);
             });
  bool hasOutputs = false;
  const std::string signature = ProcedureSignature(name, hasOutputs);
  // A procedure of an external engine has no PSQL to add later, so it is complete here and
  // ProcedureBody passes over it.
  if (!engine.empty()) {
    out.Statement("CREATE " + signature + "EXTERNAL NAME " + QuoteLiteral(entry) + " ENGINE " + engine);
    return;
  }
  // SUSPEND makes the stub a procedure that can be selected from, so that views and queries using
  // it compile; without outputs a plain EXIT is enough.
  out.PsqlStatement("CREATE " + signature + "AS\nBEGIN\n  " + (hasOutputs ? "SUSPEND" : "EXIT") + ";\nEND");
}

// Second step after ProcedureHeader: replaces the stub with the stored source. By then the headers
// of the other routines should be in place, as the body may call them.
void SchemaExtractor::ProcedureBody(const std::string& name, ScriptWriter& out) {
  std::string source;
  bool external = false;
  ForEachRow(transaction_,
             "SELECT RDB$PROCEDURE_SOURCE, RDB$ENGINE_NAME FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = ? "
             "AND RDB$PACKAGE_NAME IS NULL",
             {name}, [&](const Query& q) {
               source = Str(q, 0);
               external = !q.Fields(1).IsNull();
             });
  if (external) return;
  // Without source the stub would silently stay in the new database, so extraction stops instead.
  if (source.empty()) throw DbError("The procedure \"" + name + "\" has no source");
  bool hasOutputs = false;
  // ALTER PROCEDURE declares the parameters anew, so the signature is repeated in full; hasOutputs
  // is not needed here.
  out.PsqlStatement("ALTER " + ProcedureSignature(name, hasOutputs) + AfterAs(source));
}

// Shared by FunctionHeader and FunctionBody, like ProcedureSignature for procedures. The argument
// rows hold the result as well as the inputs, and RDB$RETURN_ARGUMENT tells which position is the
// result.
std::string SchemaExtractor::FunctionSignature(const std::string& name) {
  int returnArgument = 0;
  bool deterministic = false;
  ForEachRow(transaction_,
             "SELECT RDB$RETURN_ARGUMENT, RDB$DETERMINISTIC_FLAG FROM RDB$FUNCTIONS WHERE RDB$FUNCTION_NAME = ? "
             "AND RDB$PACKAGE_NAME IS NULL",
             {name}, [&](const Query& q) {
               returnArgument = Int(q, 0);
               deterministic = Int(q, 1) == 1;
             });
  std::vector<std::string> inputs;
  std::string returns;
  ForEachRow(transaction_,
             "SELECT RDB$ARGUMENT_NAME, RDB$ARGUMENT_POSITION, RDB$FIELD_SOURCE, RDB$DEFAULT_SOURCE, RDB$NULL_FLAG, "
             "RDB$ARGUMENT_MECHANISM, RDB$RELATION_NAME, RDB$FIELD_NAME, RDB$COLLATION_ID "
             "FROM RDB$FUNCTION_ARGUMENTS WHERE RDB$FUNCTION_NAME = ? AND RDB$PACKAGE_NAME IS NULL "
             "ORDER BY RDB$ARGUMENT_POSITION",
             {name}, [&](const Query& q) {
               // The result goes without name, NOT NULL and default, since a RETURNS clause takes
               // just a type and a collation.
               if (Int(q, 1) == returnArgument)
                 returns = RoutineParameter("", Str(q, 2), Int(q, 5), Str(q, 6), Str(q, 7), false, Int(q, 8, -1), "");
               else
                 inputs.push_back(RoutineParameter(Str(q, 0), Str(q, 2), Int(q, 5), Str(q, 6), Str(q, 7),
                                                   Int(q, 4) != 0, Int(q, 8, -1), Str(q, 3)));
             });
  std::string text = "FUNCTION " + QuoteIdentifier(name);
  if (!inputs.empty()) text += " (" + Join(inputs, ", ") + ")";
  text += "\nRETURNS " + returns;
  if (deterministic) text += " DETERMINISTIC";
  return text + "\n";
}

// Works like ProcedureHeader: an external function is finished here, any other gets a stub that
// FunctionBody replaces.
void SchemaExtractor::FunctionHeader(const std::string& name, ScriptWriter& out) {
  std::string engine, entry;
  ForEachRow(transaction_,
             "SELECT RDB$ENGINE_NAME, RDB$ENTRYPOINT FROM RDB$FUNCTIONS WHERE RDB$FUNCTION_NAME = ? "
             "AND RDB$PACKAGE_NAME IS NULL",
             {name}, [&](const Query& q) {
               engine = Str(q, 0);
               entry = Str(q, 1);
             });
  const std::string signature = FunctionSignature(name);
  if (!engine.empty()) {
    out.Statement("CREATE " + signature + "EXTERNAL NAME " + QuoteLiteral(entry) + " ENGINE " + engine);
    return;
  }
  // NULL can be returned for any result type, so one stub serves all functions.
  out.PsqlStatement("CREATE " + signature + "AS\nBEGIN\n  RETURN NULL;\nEND");
}

// Runs after the headers, for the same reason as ProcedureBody, and likewise throws when a PSQL
// function has no stored source.
void SchemaExtractor::FunctionBody(const std::string& name, ScriptWriter& out) {
  std::string source;
  bool external = false;
  ForEachRow(transaction_,
             "SELECT RDB$FUNCTION_SOURCE, RDB$ENGINE_NAME FROM RDB$FUNCTIONS WHERE RDB$FUNCTION_NAME = ? "
             "AND RDB$PACKAGE_NAME IS NULL",
             {name}, [&](const Query& q) {
               source = Str(q, 0);
               external = !q.Fields(1).IsNull();
             });
  if (external) return;
  if (source.empty()) throw DbError("The function \"" + name + "\" has no source");
  out.PsqlStatement("ALTER " + FunctionSignature(name) + AfterAs(source));
}

// Serves tables and views alike. Triggers behind CHECK constraints are excluded, because
// CheckConstraints has the server create them again.
void SchemaExtractor::Triggers(const std::string& relation, ScriptWriter& out) {
  ForEachRow(transaction_,
             "SELECT T.RDB$TRIGGER_NAME, T.RDB$TRIGGER_TYPE, T.RDB$TRIGGER_SEQUENCE, T.RDB$TRIGGER_INACTIVE, "
             "T.RDB$TRIGGER_SOURCE, T.RDB$ENGINE_NAME, T.RDB$ENTRYPOINT FROM RDB$TRIGGERS T "
             "WHERE T.RDB$RELATION_NAME = ? AND COALESCE(T.RDB$SYSTEM_FLAG, 0) = 0 AND NOT EXISTS "
             "(SELECT 1 FROM RDB$CHECK_CONSTRAINTS C WHERE C.RDB$TRIGGER_NAME = T.RDB$TRIGGER_NAME) "
             "ORDER BY T.RDB$TRIGGER_NAME",
             {relation}, [&](const Query& q) {
               const std::string trigger = Str(q, 0);
               if (SkipName(trigger)) return;
               std::string text = "CREATE TRIGGER " + QuoteIdentifier(trigger) + " FOR " + QuoteIdentifier(relation) +
                                  "\n" + (Int(q, 3) == 1 ? "INACTIVE " : "ACTIVE ") +
                                  TriggerTypeText(q.Fields(1).AsInt64()) + " POSITION " + std::to_string(Int(q, 2)) +
                                  "\n";
               // A trigger of an external engine has no body and contains no semicolons of its
               // own, so it goes out as a plain statement.
               if (!q.Fields(5).IsNull()) {
                 out.Statement(text + "EXTERNAL NAME " + QuoteLiteral(Str(q, 6)) + " ENGINE " + Str(q, 5));
                 return;
               }
               const std::string source = Str(q, 4);
               if (source.empty()) throw DbError("The trigger \"" + trigger + "\" has no source");
               // The stored source of a trigger already includes its AS, so AfterAs is not applied
               // as it is for routines and views.
               out.PsqlStatement(text + source);
             });
}

// Takes the triggers that belong to no relation. They are best written late, since an active one
// fires on the connections and transactions that follow.
void SchemaExtractor::DatabaseTriggers(ScriptWriter& out) {
  ForEachRow(transaction_,
             "SELECT RDB$TRIGGER_NAME, RDB$TRIGGER_TYPE, RDB$TRIGGER_SEQUENCE, RDB$TRIGGER_INACTIVE, "
             "RDB$TRIGGER_SOURCE FROM RDB$TRIGGERS WHERE RDB$RELATION_NAME IS NULL "
             "AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$ENGINE_NAME IS NULL ORDER BY RDB$TRIGGER_NAME",
             {}, [&](const Query& q) {
               const std::string trigger = Str(q, 0);
               const std::string kind = DatabaseTriggerText(q.Fields(1).AsInt64());
               // Trigger types that DatabaseTriggerText does not know give an empty kind and are
               // passed over.
               if (SkipName(trigger) || kind.empty()) return;
               out.PsqlStatement("CREATE TRIGGER " + QuoteIdentifier(trigger) + "\n" +
                                 (Int(q, 3) == 1 ? "INACTIVE " : "ACTIVE ") + kind + " POSITION " +
                                 std::to_string(Int(q, 2)) + "\n" + Str(q, 4));
             });
}

// Goes last, as COMMENT ON needs its object to exist. Each query takes just the objects that have
// a description, and SkipName is applied so that nothing is said about objects left out of the
// script.
void SchemaExtractor::Descriptions(ScriptWriter& out) {
  auto comment = [&](const std::string& object, const std::string& text) {
    out.Statement("COMMENT ON " + object + " IS " + QuoteLiteral(text));
  };
  ForEachRow(transaction_, "SELECT RDB$DESCRIPTION FROM RDB$DATABASE WHERE RDB$DESCRIPTION IS NOT NULL", {},
             [&](const Query& q) { comment("DATABASE", Str(q, 0)); });

  // Objects of one kind with a name and a description.
  auto simple = [&](const std::string& kind, const std::string& sql) {
    // The SQL must select the name first and the description second; kind is the word COMMENT ON
    // expects.
    ForEachRow(transaction_, sql, {}, [&](const Query& q) {
      const std::string name = Str(q, 0);
      if (!SkipName(name)) comment(kind + " " + QuoteIdentifier(name), Str(q, 1));
    });
  };
  simple("DOMAIN",
         "SELECT RDB$FIELD_NAME, RDB$DESCRIPTION FROM RDB$FIELDS WHERE RDB$DESCRIPTION IS NOT NULL "
         "AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$FIELD_NAME NOT STARTING WITH 'RDB$' ORDER BY 1");
  simple("TABLE",
         "SELECT RDB$RELATION_NAME, RDB$DESCRIPTION FROM RDB$RELATIONS WHERE RDB$DESCRIPTION IS NOT NULL "
         "AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL ORDER BY 1");
  simple("VIEW",
         "SELECT RDB$RELATION_NAME, RDB$DESCRIPTION FROM RDB$RELATIONS WHERE RDB$DESCRIPTION IS NOT NULL "
         "AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NOT NULL ORDER BY 1");
  // Columns are named by relation and column, so simple does not fit. Columns of views are
  // included, as the join drops system relations only.
  ForEachRow(transaction_,
             "SELECT RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME, RF.RDB$DESCRIPTION FROM RDB$RELATION_FIELDS RF "
             "JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = RF.RDB$RELATION_NAME "
             "WHERE RF.RDB$DESCRIPTION IS NOT NULL AND COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1, 2",
             {}, [&](const Query& q) {
               if (SkipName(Str(q, 0))) return;
               comment("COLUMN " + QuoteIdentifier(Str(q, 0)) + "." + QuoteIdentifier(Str(q, 1)), Str(q, 2));
             });
  simple("PROCEDURE",
         "SELECT RDB$PROCEDURE_NAME, RDB$DESCRIPTION FROM RDB$PROCEDURES WHERE RDB$DESCRIPTION IS NOT NULL "
         "AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$PACKAGE_NAME IS NULL ORDER BY 1");
  ForEachRow(transaction_,
             "SELECT P.RDB$PROCEDURE_NAME, P.RDB$PARAMETER_NAME, P.RDB$DESCRIPTION FROM RDB$PROCEDURE_PARAMETERS P "
             "WHERE P.RDB$DESCRIPTION IS NOT NULL AND COALESCE(P.RDB$SYSTEM_FLAG, 0) = 0 "
             "AND P.RDB$PACKAGE_NAME IS NULL ORDER BY 1, 2",
             {}, [&](const Query& q) {
               if (SkipName(Str(q, 0))) return;
               comment("PROCEDURE PARAMETER " + QuoteIdentifier(Str(q, 0)) + "." + QuoteIdentifier(Str(q, 1)),
                       Str(q, 2));
             });
  // The two kinds of function are split by the legacy flag, just as in FunctionNames and
  // ExternalFunctionNames, because COMMENT ON uses a different word for each.
  simple("FUNCTION",
         "SELECT RDB$FUNCTION_NAME, RDB$DESCRIPTION FROM RDB$FUNCTIONS WHERE RDB$DESCRIPTION IS NOT NULL "
         "AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$PACKAGE_NAME IS NULL AND COALESCE(RDB$LEGACY_FLAG, 0) = 0 "
         "ORDER BY 1");
  simple("EXTERNAL FUNCTION",
         "SELECT RDB$FUNCTION_NAME, RDB$DESCRIPTION FROM RDB$FUNCTIONS WHERE RDB$DESCRIPTION IS NOT NULL "
         "AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$PACKAGE_NAME IS NULL AND RDB$LEGACY_FLAG = 1 ORDER BY 1");
  // Arguments without a name are left out, since the statement has no way to refer to them.
  ForEachRow(transaction_,
             "SELECT A.RDB$FUNCTION_NAME, A.RDB$ARGUMENT_NAME, A.RDB$DESCRIPTION FROM RDB$FUNCTION_ARGUMENTS A "
             "WHERE A.RDB$DESCRIPTION IS NOT NULL AND A.RDB$ARGUMENT_NAME IS NOT NULL "
             "AND A.RDB$PACKAGE_NAME IS NULL ORDER BY 1, 2",
             {}, [&](const Query& q) {
               if (SkipName(Str(q, 0))) return;
               comment("FUNCTION PARAMETER " + QuoteIdentifier(Str(q, 0)) + "." + QuoteIdentifier(Str(q, 1)),
                       Str(q, 2));
             });
  ForEachRow(transaction_,
             "SELECT RDB$TRIGGER_NAME, RDB$RELATION_NAME, RDB$DESCRIPTION FROM RDB$TRIGGERS "
             "WHERE RDB$DESCRIPTION IS NOT NULL AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1",
             {}, [&](const Query& q) {
               // The relation is tested as well, because the triggers of a skipped table are not
               // in the script; the indices below are treated alike.
               if (SkipName(Str(q, 0)) || SkipName(Str(q, 1))) return;
               comment("TRIGGER " + QuoteIdentifier(Str(q, 0)), Str(q, 2));
             });
  simple("EXCEPTION",
         "SELECT RDB$EXCEPTION_NAME, RDB$DESCRIPTION FROM RDB$EXCEPTIONS WHERE RDB$DESCRIPTION IS NOT NULL "
         "AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1");
  simple("SEQUENCE",
         "SELECT RDB$GENERATOR_NAME, RDB$DESCRIPTION FROM RDB$GENERATORS WHERE RDB$DESCRIPTION IS NOT NULL "
         "AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1");
  ForEachRow(transaction_,
             "SELECT RDB$INDEX_NAME, RDB$RELATION_NAME, RDB$DESCRIPTION FROM RDB$INDICES "
             "WHERE RDB$DESCRIPTION IS NOT NULL AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1",
             {}, [&](const Query& q) {
               if (SkipName(Str(q, 0)) || SkipName(Str(q, 1))) return;
               comment("INDEX " + QuoteIdentifier(Str(q, 0)), Str(q, 2));
             });
  simple("FILTER",
         "SELECT RDB$FUNCTION_NAME, RDB$DESCRIPTION FROM RDB$FILTERS WHERE RDB$DESCRIPTION IS NOT NULL "
         "AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1");
}

}  // namespace mav::db
