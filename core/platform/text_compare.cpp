#include "platform/text_compare.h"

#include "platform/cp1251.h"

namespace mav {
namespace {

int SortKey(std::string_view text, size_t& pos) {
  const char32_t cp = cp1251::NextCodePoint(text, pos);
  if (cp >= 'a' && cp <= 'z') return static_cast<int>(cp - 'a' + 'A');
  const int b = cp1251::FromUnicode(cp);
  return b >= 0 ? b : 0x100 + static_cast<int>(cp);
}

}  // namespace

int CompareText(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const int ka = SortKey(a, i);
    const int kb = SortKey(b, j);
    if (ka != kb) return ka - kb;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool SameText(std::string_view a, std::string_view b) { return CompareText(a, b) == 0; }

}  // namespace mav
