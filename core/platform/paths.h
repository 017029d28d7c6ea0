#pragma once
// Joining of file paths. The system's relative names use "\" (for example "Bin\HulmManager");
// they are joined with "/" here, never by pasting separators.
#include <string>
#include <string_view>

namespace mav {

//! base and name joined by one "/". A "\" in name counts as a separator and name's leading
//! separators are dropped, so the result stays below base; an empty name gives base unchanged.
std::string JoinPath(std::string_view base, std::string_view name);

//! JoinPath of each name in turn: JoinPath(root, "Bin", "HulmManager").
template <class... Names>
std::string JoinPath(std::string_view base, std::string_view name, std::string_view next, Names... more) {
  return JoinPath(JoinPath(base, name), next, more...);
}

}  // namespace mav
