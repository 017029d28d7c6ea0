#pragma once
// Starting other programs: always from an argument list, never through a shell.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mav {

//! Starts the program argv[0] with the arguments argv[1..] in a session of its own and returns
//! without waiting; no zombie is left behind. The environment and current directory are the
//! caller's; its standard streams are /dev/null and no other descriptor is passed on. False when
//! it did not start.
bool StartDetachedProcess(const std::vector<std::string>& argv);

//! The program a name stands for: a name with a "/" as it is, else the first executable file of
//! that name in the folders of PATH; empty when there is none.
std::string FindProgramInPath(const std::string& name);

//! The file of the program this process runs (/proc/self/exe); empty when it cannot be read.
std::string OwnProgramFile();

//! Whether no process of this number exists on this computer (any more).
bool ProcessGone(int64_t pid);

//! Replaces how StartDetachedProcess starts programs (tests); nullptr restores it.
using ProcessStarter = std::function<bool(const std::vector<std::string>& argv)>;
void SetProcessStarter(ProcessStarter starter);

}  // namespace mav
