/*
 * Finds the text of a result code in a compiled-in table and formats it for display, falling back
 * to the bare number for a code without a row.
 */
#include "link/result_codes.h"

#include <algorithm>
#include <iterator>

namespace mav {
namespace {

struct Row {
  int32_t code;
  const char* text;
};

constexpr Row kRows[] = {
#include "link/result_code_texts.inc"
};

static_assert(std::size(kRows) == 543);

}  // namespace

const char* ResultCodeText(int32_t code) {
  // The binary search needs the rows in ascending order of code; a row out of place could be
  // missed.
  const auto found = std::lower_bound(std::begin(kRows), std::end(kRows), code, [](const Row& row, int32_t c) { return row.code < c; });
  return found != std::end(kRows) && found->code == code ? found->text : nullptr;
}

int ResultCodeCount() { return static_cast<int>(std::size(kRows)); }

std::string GetStringResultCode(int32_t code) {
  if (const char* text = ResultCodeText(code)) return std::string(text) + ", Код:" + std::to_string(code);
  return "Ошибка: " + std::to_string(code);
}

}  // namespace mav
