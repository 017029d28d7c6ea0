#pragma once
// Comparison of the books' text keys: only the Latin letters a-z fold to upper case; every
// other character compares by its Windows-1251 code (characters outside the code page after
// all of it, by code point).
#include <string_view>

namespace mav {

//! Negative, zero or positive as UTF-8 text a sorts before, with or after b.
int CompareText(std::string_view a, std::string_view b);
//! CompareText(a, b) == 0.
bool SameText(std::string_view a, std::string_view b);

}  // namespace mav
