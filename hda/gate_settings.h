#pragma once
// The server's numeric settings: the machine's "SOFTWARE\MAV\HdaGate" values, as numbers or as the
// text of a number (the registry tool writes text).
#include <cstdint>
#include <string_view>

namespace nsApp {

//! The setting Name; Fallback when it is missing or no number (CheckGateSettings tells which at start).
int32_t GateSetting(std::string_view Name, int32_t Fallback);
//! Raises mav::Exception naming the first numeric setting that is no number.
void CheckGateSettings();

}  // namespace nsApp
