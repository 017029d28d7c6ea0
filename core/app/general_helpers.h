#pragma once
// Helpers every program of the complex shares: services, broadcast window messages, single
// running copies, command-line switches, the computer name, GUID texts, random colours, bits of
// 16-bit words, bringing the application to the front and the system version.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/single_instance.h"

namespace mav {

//! Does nothing: the log hook the programs call with a format and its arguments.
template <typename... Args>
void messageLog(std::string_view /*format*/, const Args&... /*args*/) {}

//! Starts a service and waits while the start is pending; true when it ends running.
bool StartServiceA(const std::string& serviceName);
//! Stops a service and waits while the stop is pending; true when it ends stopped.
bool StopService(const std::string& serviceName);

//! Sends a registered message to every listener among the user's programs and waits for each
//! answer; true when the listeners could be enumerated.
bool SendMessageAllWindows(uint32_t msg, uint32_t wParam, uint32_t lParam);
//! Posts a registered message to every listener among the user's programs without waiting.
bool PostMessageAllWindows(uint32_t msg, uint32_t wParam, uint32_t lParam);

//! Whether another copy holds the named lock; leaves no lock behind. A lock that cannot be had for
//! another reason is none: the handle OneStart gives says why (SingleInstance::Refusal).
bool CheckStartTwoCopy(std::string_view mutexName);
//! Takes the named lock; the handle holds it while it lives (keep it for the life of the
//! process). When another copy holds it, the handle owns nothing.
[[nodiscard]] SingleInstance OneStart(std::string_view mutexName);

//! Why the machine's settings are closed to this user, with the group that reads them and how to
//! join it (RegistryRefused's text); "" when they can be read or are missing.
std::string MachineSettingsRefusal();

//! Whether an argument after the program is the switch, introduced by "-" or "/", letter case ignored.
bool FindSwitch(std::string_view switchName);
//! The computer name as NetBIOS gives it: the host name without its domain, at most 15
//! characters, in upper case; "" when it cannot be read.
std::string GetComputerNameA();
//! A new GUID as text in braces, 38 characters in upper case; "" when none could be made.
std::string GetUniqueGUIDStr();
//! A colour of pseudo-random red, green and blue (rand() % 255 each), packed as
//! red + green * 256 + blue * 65536.
int32_t RandomColor();
//! Whether a bit (0..15) of a word is set; false for another bit number.
bool IsBitSet(uint16_t value, int bit);
//! The word with a bit (0..15) cleared; unchanged for another bit number.
uint16_t BitOff(uint16_t value, int bit);
//! Brings the application's main window to the front, through the hook a window program installs.
void AppicationBringToFront();
//! Installs what AppicationBringToFront does; an empty hook does nothing.
void SetBringToFrontHook(std::function<void()> hook);
//! The system version class: 9, a current system, on Linux.
int GetWinVersion();

}  // namespace mav
