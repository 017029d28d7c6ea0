#pragma once
// Names and texts put into SQL text where a parameter cannot stand (identifiers, DDL).
#include <string>

namespace mav::db {

//! '"' + name + '"' with inner double quotes doubled.
std::string QuoteIdentifier(const std::string& name);
//! "'" + text + "'" with inner single quotes doubled.
std::string QuoteLiteral(const std::string& text);

}  // namespace mav::db
