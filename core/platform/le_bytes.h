#pragma once
// Little-endian 32-bit words in byte buffers.
#include <cstdint>

namespace mav {

inline std::uint32_t LoadLe32(const unsigned char* P) {
  return std::uint32_t(P[0]) | std::uint32_t(P[1]) << 8 | std::uint32_t(P[2]) << 16 | std::uint32_t(P[3]) << 24;
}

inline void StoreLe32(unsigned char* P, std::uint32_t V) {
  P[0] = static_cast<unsigned char>(V);
  P[1] = static_cast<unsigned char>(V >> 8);
  P[2] = static_cast<unsigned char>(V >> 16);
  P[3] = static_cast<unsigned char>(V >> 24);
}

}  // namespace mav
