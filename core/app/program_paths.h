#pragma once
// The complex's directories given by the local machine's registry.
#include <string>

namespace mav {

//! The complex's directory (its help files lie below it): "SoftWare\MAV" value "RootDir"; empty
//! when the key cannot be opened or holds no such string.
std::string GetMavProgramPath();
//! The task directory: "SoftWare\MAV\TelvarCfg\Root" value "TaskDir"; empty when the key cannot
//! be opened or holds no such string.
std::string GetMavTaskPath();

}  // namespace mav
