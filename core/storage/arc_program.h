#pragma once
// The archive programs' root directory and the start of the package's programs below it.
#include <string>
#include <string_view>

namespace mavArc {

//! The root directory: the local machine's "Software\MAV\ArcProgram" value "RootPath", exactly as
//! stored. Raises mav::Exception "Ошибка в установке программы" when the key or the value is
//! missing, the text is empty or no such directory exists.
std::string mavArcGetArcDir();

//! Starts a program of the root's "Bin" without a shell and without waiting. The command's first
//! word is the program's path below "Bin" ("\" or "/" separators, a trailing ".exe" dropped); the
//! other blank-separated words are its arguments, followed by "-IB_SERVER". False when the path
//! is absolute, has a ".." component or leads outside "Bin", or the program does not start;
//! raises as mavArcGetArcDir.
bool mavArcExecHulcProgram(std::string_view command);

}  // namespace mavArc
