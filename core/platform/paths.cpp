#include "platform/paths.h"

#include <algorithm>

namespace mav {

std::string JoinPath(std::string_view base, std::string_view name) {
  std::string tail(name);
  std::replace(tail.begin(), tail.end(), '\\', '/');
  tail.erase(0, tail.find_first_not_of('/'));  // all of it when it is only separators
  std::string result(base);
  if (tail.empty()) return result;
  if (!result.empty() && result.back() != '/') result += '/';
  return result + tail;
}

}  // namespace mav
