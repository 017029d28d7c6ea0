#pragma once
// Registered window messages: names (the programs use GUID strings) mapped to message ids of this
// process. Between processes a message travels by its name (see local_message_bus.h).
#include <cstdint>
#include <string>
#include <string_view>

namespace mav {

//! First and last id given to registered messages.
inline constexpr uint32_t kFirstRegisteredMessage = 0xC000;
inline constexpr uint32_t kLastRegisteredMessage = 0xFFFF;

//! The id of a message name, the same for names that differ only in the case of Latin letters;
//! 0 for an empty name or when the ids are spent.
uint32_t RegisterWindowMessage(std::string_view name);
//! The name an id was registered with; "" for an id that is not registered.
std::string RegisteredMessageName(uint32_t msg);

}  // namespace mav
