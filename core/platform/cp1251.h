#pragma once
// The Windows Cyrillic code page (Windows-1251), for the formats that hold single-byte text.
// Plain C++: the database server library uses it too.
#include <string>
#include <string_view>

namespace mav::cp1251 {

//! The Unicode code point of a byte (0x98, unassigned, maps to U+0098).
char32_t ToUnicode(unsigned char byte);
//! The byte of a code point, or -1 when the code page has none.
int FromUnicode(char32_t codePoint);

//! Windows-1251 bytes to UTF-8.
std::string ToUtf8(std::string_view text);
//! UTF-8 to Windows-1251 bytes; a character without a byte (or a malformed sequence) becomes '?'
//! and clears *ok.
std::string FromUtf8(std::string_view text, bool* ok = nullptr);

//! Decodes one UTF-8 sequence at text[pos], advancing pos; U+FFFD for a malformed one.
char32_t NextCodePoint(std::string_view text, size_t& pos, bool* malformed = nullptr);
//! Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace mav::cp1251
