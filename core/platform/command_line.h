#pragma once
// The process's command line, first the program: the application object's arguments, else the
// ones saved with SetCommandLine, else the kernel's record of the process.
#include <string>
#include <vector>

namespace mav {

//! Saves the arguments for when there is no application object.
void SetCommandLine(int argc, const char* const* argv);
//! Saves the arguments (first the program); an empty list forgets them.
void SetCommandLine(std::vector<std::string> arguments);
//! The command line in force, first the program.
std::vector<std::string> CommandLine();

}  // namespace mav
