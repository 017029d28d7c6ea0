/*
 * Wraps a text in a quote character and doubles that character inside, so the literal for O'Neil
 * is 'O''Neil'.
 */
#include "db/sql_text.h"

namespace mav::db {
namespace {

std::string Quote(const std::string& text, char quote) {
  std::string out(1, quote);
  for (char c : text) {
    if (c == quote) out += quote;
    out += c;
  }
  return out + quote;
}

}  // namespace

std::string QuoteIdentifier(const std::string& name) { return Quote(name, '"'); }

std::string QuoteLiteral(const std::string& text) { return Quote(text, '\''); }

}  // namespace mav::db
