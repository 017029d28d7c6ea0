#pragma once
// RC6 with 32-bit words, 20 rounds and a 256-bit key; words load little-endian.
#include <cstdint>

namespace mavArc {

inline constexpr int mavRC6Rounds = 20;
inline constexpr int mavRC6ScheduleWords = 2 * mavRC6Rounds + 4;  // 44

//! Expands KeyWordCount words of Key (at most 8) into Schedule.
void RC6_set_key(std::uint32_t* Schedule, const std::uint32_t* Key, int KeyWordCount);
//! One 16-byte block; In and Out may be the same.
void RC6_encrypt_ecb(const std::uint32_t* Schedule, const unsigned char* In, unsigned char* Out);
void RC6_decrypt_ecb(const std::uint32_t* Schedule, const unsigned char* In, unsigned char* Out);
//! Cipher block chaining over Length bytes rounded up to whole blocks (both buffers hold that many);
//! Chain is the initial value and receives the last ciphertext block. Encrypt non-zero encrypts.
void RC6_encrypt_cbc(const std::uint32_t* Schedule, const unsigned char* In, unsigned char* Out, long Length,
                     std::uint32_t* Chain, int Encrypt);

}  // namespace mavArc
