#pragma once
// Texts of the result codes that the message kernel and the controllers report.
#include <cstdint>
#include <string>

namespace mav {

//! The code's text followed by ", Код:" and the code, or "Ошибка: " and the code (UTF-8).
std::string GetStringResultCode(int32_t code);
//! The bare text of a code from the table; nullptr when the code has no row.
const char* ResultCodeText(int32_t code);
//! Number of rows of the table.
int ResultCodeCount();

}  // namespace mav
