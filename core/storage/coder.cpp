/*
 * Codes byte blocks and turns them back into plain bytes, with two hex helpers beside it. CCoder
 * writes an 8-byte head, the CRC-32 and the algorithm index, and hands the rest to CCoderAlg1,
 * which cuts the data into pieces and puts a 4-byte length before each chunk. EncodeMAV and
 * DecodeMAV handle one chunk, whose own head carries the start vector, a check value and the plain
 * length. On the way back the chunk head is tested first and the CRC-32 of the joined plain text
 * last, so CCoder::decode hands out bytes only when both layers agree.
 */
#include "storage/coder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/le_bytes.h"

namespace mavArc {
namespace {

// The fixed key and check value; users dictionaries are coded with these.
constexpr std::uint32_t CoderKey[8] = {0x2B7E1516u, 0x28AED2A6u, 0xABF71588u, 0x09CF4F3Cu,
                                       0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au};
constexpr std::uint32_t CoderCheck = 0x4D4156u;  // 24 bits

void append32(std::vector<unsigned char>& Out, std::uint32_t V) {
  unsigned char b[4];
  mav::StoreLe32(b, V);
  Out.insert(Out.end(), b, b + 4);
}
// XORs the low and high 16-bit halves of the given number of words. A head whose free half holds
// the XOR of the others gives 0 here, which is the test DecodeMAV makes.
std::uint16_t halvesXor(const unsigned char* P, int Words) {
  std::uint16_t x = 0;
  for (int i = 0; i < Words; ++i) {
    const std::uint32_t w = mav::LoadLe32(P + 4 * i);
    x ^= static_cast<std::uint16_t>(w) ^ static_cast<std::uint16_t>(w >> 16);
  }
  return x;
}
// Empty data passes Z_NULL, for which zlib returns its initial value 0, so an empty block has the
// CRC 0.
std::uint32_t crc(const unsigned char* P, long N) {
  return static_cast<std::uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), N > 0 ? P : Z_NULL, static_cast<uInt>(N)));
}

}  // namespace

// The 24-byte head plus the plain bytes, rounded up to whole 16-byte blocks. For example 24 bytes
// give 63 / 16 = 3 blocks, 48 bytes, and 25 give 64 / 16 = 4 blocks, 64 bytes.
long mavCoderChunkLength(long Plain) { return Plain <= 8 ? 32 : ((Plain + 39) / 16) * 16; }

long EncodeMAV(const std::uint32_t* S, const unsigned char* Plain, unsigned char* Out, long P,
               const std::uint32_t* Iv) {
  const long len = mavCoderChunkLength(P);
  unsigned char buf[mavCoderMaxChunkLength + 16] = {};
  for (int w = 0; w < 4; ++w) mav::StoreLe32(buf + 4 * w, Iv[w]);
  mav::StoreLe32(buf + 16, CoderCheck & 0xFFFFFFu);
  mav::StoreLe32(buf + 20, static_cast<std::uint32_t>(P) & 0xFFFFu);
  // Taken while the upper half of the length word is still zero; stored in that half on the next
  // line, it makes the XOR over all six words 0.
  const std::uint16_t high = halvesXor(buf, 6);
  mav::StoreLe32(buf + 20, (static_cast<std::uint32_t>(P) & 0xFFFFu) | std::uint32_t(high) << 16);
  if (P > 0) std::memcpy(buf + 24, Plain, static_cast<std::size_t>(P));
  std::uint32_t chain[4] = {Iv[0], Iv[1], Iv[2], Iv[3]};
  // The first block is the start vector itself, coded alone, so the decoder can recover it before
  // it begins the chain with the rest.
  RC6_encrypt_ecb(S, buf, Out);
  RC6_encrypt_cbc(S, buf + 16, Out + 16, len - 16, chain, 1);
  return len;
}

long DecodeMAV(const std::uint32_t* S, const unsigned char* Chunk, unsigned char* Out, long Length) {
  if (Length < 32 || Length > mavCoderMaxChunkLength) return 0;
  unsigned char buf[mavCoderMaxChunkLength] = {};
  RC6_decrypt_ecb(S, Chunk, buf);
  std::uint32_t chain[4] = {mav::LoadLe32(buf), mav::LoadLe32(buf + 4), mav::LoadLe32(buf + 8), mav::LoadLe32(buf + 12)};
  // Only the second block is decoded at first: it holds the check value and the plain length,
  // which must be tested before the remaining size can be computed. The same chain array then
  // serves the call for the rest.
  RC6_encrypt_cbc(S, Chunk + 16, buf + 16, 16, chain, 0);
  if (halvesXor(buf, 6) != 0 || (mav::LoadLe32(buf + 16) & 0xFFFFFFu) != CoderCheck) return 0;
  const long p = mav::LoadLe32(buf + 20) & 0xFFFFu;
  if (p > mavCoderMaxChunkPlain) return 0;
  const long len = mavCoderChunkLength(p);
  // A chunk longer than its plain length needs is accepted and the surplus ignored; a shorter one
  // would make the next step read past its end.
  if (Length < len) return 0;
  if (len > 32) RC6_encrypt_cbc(S, Chunk + 32, buf + 32, len - 32, chain, 0);
  std::memcpy(Out, buf + 24, static_cast<std::size_t>(p));
  return p;
}

CCoderAlg1::CCoderAlg1() : FRandom(std::random_device{}()) { RC6_set_key(FSchedule, CoderKey, 8); }

bool CCoderAlg1::encode(const unsigned char* In, long Count, std::vector<unsigned char>& Out) const {
  Out.clear();
  if (Count < 0) return false;
  long off = 0;
  do {
    const long p = std::min(Count - off, mavCoderEncodeChunkPlain);
    std::uint32_t iv[4];
    {
      // encode is const but advances the shared generator, so concurrent calls on one coder must
      // take turns here.
      std::lock_guard lock(FRandomLock);
      for (auto& w : iv) w = FRandom() % 256;
    }
    unsigned char chunk[mavCoderMaxChunkLength];
    const long len = EncodeMAV(FSchedule, In + off, chunk, p, iv);
    append32(Out, static_cast<std::uint32_t>(len));
    Out.insert(Out.end(), chunk, chunk + len);
    off += p;
    // A piece shorter than the full 358 bytes ends the data. An exact multiple therefore gets one
    // more, empty chunk: 716 bytes make pieces of 358, 358 and 0, and empty input makes a single
    // 32-byte chunk.
    if (p < mavCoderEncodeChunkPlain) break;
  } while (true);
  return true;
}

bool CCoderAlg1::decode(const unsigned char* In, long Count, std::vector<unsigned char>& Out) const {
  Out.clear();
  long off = 0;
  while (off < Count) {
    if (Count - off < 4) return false;
    const std::uint32_t len = mav::LoadLe32(In + off);
    off += 4;
    // The length is checked against the bytes left after its own 4 bytes, so the chunk cannot
    // reach beyond the input.
    if (len < 1 || len > static_cast<std::uint32_t>(mavCoderMaxChunkLength) || len > static_cast<std::uint32_t>(Count - off))
      return false;
    unsigned char plain[mavCoderMaxChunkPlain];
    // A chunk that fails gives 0 bytes and the loop goes on with the next; the CRC-32 comparison
    // in CCoder::decode is what covers the text as a whole.
    const long p = DecodeMAV(FSchedule, In + off, plain, static_cast<long>(len));
    Out.insert(Out.end(), plain, plain + p);
    off += static_cast<long>(len);
  }
  return true;
}

// Slot 0 stays empty so that the algorithm index stored in a block is also the position in the
// list.
CCoder::CCoder() {
  FAlgs.emplace_back();
  FAlgs.emplace_back(std::make_unique<CCoderAlg1>());
}

bool CCoder::encode(const unsigned char* In, long Count, std::vector<unsigned char>& Out, long Index) const {
  Out.clear();
  if (Index != 1 || Count < 0) return false;
  std::vector<unsigned char> payload;
  if (!FAlgs[1]->encode(In, Count, payload)) return false;
  append32(Out, crc(In, Count));
  append32(Out, 1);
  Out.insert(Out.end(), payload.begin(), payload.end());
  return true;
}

bool CCoder::decode(const unsigned char* In, long Count, std::vector<unsigned char>& Out, long& Index) const {
  Out.clear();
  if (!In || Count < 8) return false;
  const std::uint32_t index = mav::LoadLe32(In + 4);
  if (index != 1) return false;
  std::vector<unsigned char> plain;
  if (!FAlgs[1]->decode(In + 8, Count - 8, plain)) return false;
  // Out is filled only after this comparison, so every failure leaves it empty and Index
  // untouched.
  if (crc(plain.data(), static_cast<long>(plain.size())) != mav::LoadLe32(In)) return false;
  Out = std::move(plain);
  Index = 1;
  return true;
}

bool mavHexToBytes(std::string_view Text, std::vector<unsigned char>& Out) {
  Out.clear();
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // The whole text is checked before a byte is stored, so a bad character leaves Out empty. "1F3"
  // passes and gives the single byte 1F.
  for (char c : Text)
    if (digit(c) < 0) return false;
  for (std::size_t i = 0; i + 1 < Text.size(); i += 2)
    Out.push_back(static_cast<unsigned char>(digit(Text[i]) << 4 | digit(Text[i + 1])));
  return true;
}

std::string mavBytesToHex(const std::vector<unsigned char>& Bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(Bytes.size() * 2);
  for (unsigned char b : Bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

}  // namespace mavArc
