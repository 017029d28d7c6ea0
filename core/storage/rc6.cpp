/*
 * Encrypts and decrypts 16-byte blocks with RC6, singly or chained. RC6_set_key must first fill
 * the 44-word schedule, which the block functions only read, so one schedule serves both
 * directions. RC6_encrypt_cbc passes each block to RC6_encrypt_ecb or RC6_decrypt_ecb and carries
 * the last ciphertext block in the caller's Chain; nothing else is kept between calls.
 */
#include "storage/rc6.h"

#include <algorithm>
#include <cstring>

#include "platform/le_bytes.h"

namespace mavArc {
namespace {

constexpr std::uint32_t P32 = 0xB7E15163u;
constexpr std::uint32_t Q32 = 0x9E3779B9u;

// Only the low five bits of N count, so a full word may be passed: 35 rotates by 3. Zero returns
// early because a shift by 32 is undefined.
std::uint32_t rotl(std::uint32_t X, std::uint32_t N) {
  N &= 31;
  return N == 0 ? X : (X << N) | (X >> (32 - N));
}
std::uint32_t rotr(std::uint32_t X, std::uint32_t N) {
  N &= 31;
  return N == 0 ? X : (X >> N) | (X << (32 - N));
}

}  // namespace

void RC6_set_key(std::uint32_t* S, const std::uint32_t* Key, int KeyWordCount) {
  // At least 1, as j is taken modulo C below.
  const int C = std::clamp(KeyWordCount, 1, 8);
  std::uint32_t L[8] = {};
  for (int i = 0; i < KeyWordCount && i < 8; ++i) L[i] = Key[i];
  S[0] = P32;
  for (int i = 1; i < mavRC6ScheduleWords; ++i) S[i] = S[i - 1] + Q32;
  std::uint32_t A = 0, B = 0;
  int i = 0, j = 0;
  // 132 steps: three passes over the 44 schedule words while j wraps over the key words.
  for (int k = 0; k < 3 * std::max(C, mavRC6ScheduleWords); ++k) {
    A = S[i] = rotl(S[i] + A + B, 3);
    B = L[j] = rotl(L[j] + A + B, A + B);
    i = (i + 1) % mavRC6ScheduleWords;
    j = (j + 1) % C;
  }
}

void RC6_encrypt_ecb(const std::uint32_t* S, const unsigned char* In, unsigned char* Out) {
  std::uint32_t A = mav::LoadLe32(In), B = mav::LoadLe32(In + 4), C = mav::LoadLe32(In + 8), D = mav::LoadLe32(In + 12);
  B += S[0];
  D += S[1];
  for (int r = 1; r <= mavRC6Rounds; ++r) {
    const std::uint32_t t = rotl(B * (2 * B + 1), 5);
    const std::uint32_t u = rotl(D * (2 * D + 1), 5);
    A = rotl(A ^ t, u) + S[2 * r];
    C = rotl(C ^ u, t) + S[2 * r + 1];
    // B and D only change places in a round, which lets decryption recompute t and u.
    const std::uint32_t a = A;
    A = B;
    B = C;
    C = D;
    D = a;
  }
  A += S[2 * mavRC6Rounds + 2];
  C += S[2 * mavRC6Rounds + 3];
  mav::StoreLe32(Out, A);
  mav::StoreLe32(Out + 4, B);
  mav::StoreLe32(Out + 8, C);
  mav::StoreLe32(Out + 12, D);
}

void RC6_decrypt_ecb(const std::uint32_t* S, const unsigned char* In, unsigned char* Out) {
  std::uint32_t A = mav::LoadLe32(In), B = mav::LoadLe32(In + 4), C = mav::LoadLe32(In + 8), D = mav::LoadLe32(In + 12);
  C -= S[2 * mavRC6Rounds + 3];
  A -= S[2 * mavRC6Rounds + 2];
  for (int r = mavRC6Rounds; r >= 1; --r) {
    // The places are moved back first, so that B and D again hold the words t and u came from.
    const std::uint32_t d = D;
    D = C;
    C = B;
    B = A;
    A = d;
    const std::uint32_t u = rotl(D * (2 * D + 1), 5);
    const std::uint32_t t = rotl(B * (2 * B + 1), 5);
    C = rotr(C - S[2 * r + 1], t) ^ u;
    A = rotr(A - S[2 * r], u) ^ t;
  }
  D -= S[1];
  B -= S[0];
  mav::StoreLe32(Out, A);
  mav::StoreLe32(Out + 4, B);
  mav::StoreLe32(Out + 8, C);
  mav::StoreLe32(Out + 12, D);
}

void RC6_encrypt_cbc(const std::uint32_t* S, const unsigned char* In, unsigned char* Out, long Length,
                     std::uint32_t* Chain, int Encrypt) {
  unsigned char prev[16];
  for (int w = 0; w < 4; ++w) mav::StoreLe32(prev + 4 * w, Chain[w]);
  for (long off = 0; off < Length; off += 16) {
    unsigned char block[16];
    // Copied before Out is written: decrypting in place would otherwise lose the ciphertext the
    // next block needs.
    std::memcpy(block, In + off, 16);
    if (Encrypt) {
      for (int b = 0; b < 16; ++b) block[b] ^= prev[b];
      RC6_encrypt_ecb(S, block, Out + off);
      std::memcpy(prev, Out + off, 16);
    } else {
      unsigned char plain[16];
      RC6_decrypt_ecb(S, block, plain);
      for (int b = 0; b < 16; ++b) Out[off + b] = plain[b] ^ prev[b];
      std::memcpy(prev, block, 16);
    }
  }
  for (int w = 0; w < 4; ++w) Chain[w] = mav::LoadLe32(prev + 4 * w);
}

}  // namespace mavArc
