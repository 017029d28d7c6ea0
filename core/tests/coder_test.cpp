/*
 * Checks the RC6 cipher, the coder that packs bytes into coded chunks, and the hexadecimal text
 * form of a block. A coded block starts with eight bytes, the key index being the word at offset
 * 4, followed by chunks that each have a length word in front. Inside a chunk come the
 * initialisation vector, a check word, the plain length and the data. Encoding and decoding are
 * run against each other, and then a good block is damaged in one place at a time to see that
 * decoding refuses it.
 */
#include "storage/coder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mavArc {
namespace {

std::vector<unsigned char> fromHex(const char* Text) {
  std::vector<unsigned char> v;
  EXPECT_TRUE(mavHexToBytes(Text, v));
  return v;
}
// Seven is odd, so the pattern goes through all 256 byte values before it repeats, and a lost,
// moved or repeated piece shows up in a comparison.
std::vector<unsigned char> bytes(std::size_t N) {
  std::vector<unsigned char> v(N);
  for (std::size_t i = 0; i < N; ++i) v[i] = static_cast<unsigned char>(i * 7 + 3);
  return v;
}
// The lowest byte comes first. The top byte is made unsigned before the shift, because a value of
// 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t le32(const std::vector<unsigned char>& B, std::size_t Off) {
  return B[Off] | B[Off + 1] << 8 | B[Off + 2] << 16 | std::uint32_t(B[Off + 3]) << 24;
}
// The inverse of le32: 717, which is 0x2CD, is stored as CD 02 00 00.
void putLe32(std::vector<unsigned char>& B, std::size_t Off, std::uint32_t V) {
  for (int i = 0; i < 4; ++i) B[Off + i] = static_cast<unsigned char>(V >> (8 * i));
}

// Published RC6 vectors for 256-bit keys.
TEST(RC6, PublishedVectors) {
  struct Case {
    const char* Key;
    const char* Plain;
    const char* Cipher;
  } cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
       "8F5FBD0510D15FA893FA3FDA6E857EC2"},
      {"0123456789ABCDEF0112233445566778899AABBCCDDEEFF01032547698BADCFE", "02132435465768798A9BACBDCEDFE0F1",
       "C8241816F0D7E48920AD16A1674E5D48"},
  };
  for (const auto& c : cases) {
    const auto key = fromHex(c.Key);
    std::uint32_t words[8];
    // The 32 key bytes become eight words, each taken lowest byte first.
    for (int i = 0; i < 8; ++i) words[i] = le32(key, 4 * i);
    std::uint32_t s[mavRC6ScheduleWords];
    RC6_set_key(s, words, 8);
    auto block = fromHex(c.Plain);
    // Source and target are the same buffer, so the vectors also show that a block can be coded in
    // place.
    RC6_encrypt_ecb(s, block.data(), block.data());
    EXPECT_EQ(mavBytesToHex(block), c.Cipher);
    RC6_decrypt_ecb(s, block.data(), block.data());
    EXPECT_EQ(mavBytesToHex(block), c.Plain);
  }
}

TEST(RC6, ChainingLeavesLastBlockAndInverts) {
  std::uint32_t s[mavRC6ScheduleWords];
  const std::uint32_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  RC6_set_key(s, key, 8);
  const auto plain = bytes(48);
  std::vector<unsigned char> coded(48), back(48);
  std::uint32_t chain[4] = {9, 8, 7, 6};
  RC6_encrypt_cbc(s, plain.data(), coded.data(), 48, chain, 1);
  // The call leaves the last of the three cipher blocks, bytes 32 to 47, in chain, so a following
  // call could carry on from there.
  EXPECT_EQ(chain[0], le32(coded, 32));
  EXPECT_EQ(chain[3], le32(coded, 44));
  // Decoding has to start from the original chain values, and the first call has overwritten its
  // own copy.
  std::uint32_t chain2[4] = {9, 8, 7, 6};
  // The final argument picks the direction: 1 encodes and 0 decodes.
  RC6_encrypt_cbc(s, coded.data(), back.data(), 48, chain2, 0);
  EXPECT_EQ(back, plain);
  // Same plain blocks code differently under chaining.
  EXPECT_NE(std::vector(coded.begin(), coded.begin() + 16), std::vector(coded.begin() + 16, coded.begin() + 32));
}

TEST(Coder, ChunkSizes) {
  const CCoder coder;
  for (long n = 0; n < 358; ++n) {
    // The first 32 bytes hold the vector, check word, length and up to 8 plain bytes, and the rest
    // follows in blocks of 16. For 41 bytes, 33 remain and need three blocks, so the chunk takes
    // 80.
    const long expected = n <= 8 ? 32 : n <= 24 ? 48 : ((n + 39) / 16) * 16;
    const auto plain = bytes(static_cast<std::size_t>(n));
    std::vector<unsigned char> block;
    ASSERT_TRUE(coder.encode(plain.data(), n, block, 1));
    // Eight bytes of block header, four of chunk length, then the chunk itself.
    ASSERT_EQ(block.size(), static_cast<std::size_t>(8 + 4 + expected)) << n;
    EXPECT_EQ(le32(block, 8), static_cast<std::uint32_t>(expected));
    EXPECT_EQ(le32(block, 4), 1u);
  }
  EXPECT_EQ(mavCoderChunkLength(358), 384);
  EXPECT_EQ(mavCoderChunkLength(680), 704);
}

TEST(Coder, ChunksOf358AndEmptyLastChunk) {
  const CCoder coder;
  const auto plain = bytes(716);
  std::vector<unsigned char> block;
  ASSERT_TRUE(coder.encode(plain.data(), 716, block, 1));
  // Two full chunks and an empty one.
  ASSERT_EQ(block.size(), 8u + 2 * (4 + 384) + 4 + 32);
  // A full chunk takes 4 + 384 = 388 bytes, so the length words stand at 8, 396 and 784.
  EXPECT_EQ(le32(block, 8), 384u);
  EXPECT_EQ(le32(block, 8 + 388), 384u);
  EXPECT_EQ(le32(block, 8 + 2 * 388), 32u);
}

TEST(Coder, RoundTrips) {
  const CCoder coder;
  EXPECT_EQ(coder.version(), 1);
  // The lengths lie on both sides of the limits: 8 and 24, where a chunk grows by a block, and 358
  // and 716, where another chunk begins.
  for (long n : {0L, 1L, 7L, 8L, 9L, 23L, 24L, 25L, 100L, 357L, 358L, 359L, 715L, 716L, 717L, 2000L}) {
    const auto plain = bytes(static_cast<std::size_t>(n));
    std::vector<unsigned char> block, back;
    ASSERT_TRUE(coder.encode(plain.data(), n, block, 1));
    // Starts at a value that encode refuses, so the 1 seen afterwards must come from decode.
    long index = 0;
    ASSERT_TRUE(coder.decode(block.data(), static_cast<long>(block.size()), back, index)) << n;
    EXPECT_EQ(back, plain) << n;
    EXPECT_EQ(index, 1);
    // Through the hexadecimal text as well.
    std::vector<unsigned char> again;
    ASSERT_TRUE(mavHexToBytes(mavBytesToHex(block), again));
    EXPECT_EQ(again, block);
  }
  // A second coder (same key) reads the first one's blocks; vectors differ per call.
  const std::string text = "Администратор";
  std::vector<unsigned char> a, b, back;
  ASSERT_TRUE(coder.encode(reinterpret_cast<const unsigned char*>(text.data()), long(text.size()), a, 1));
  ASSERT_TRUE(coder.encode(reinterpret_cast<const unsigned char*>(text.data()), long(text.size()), b, 1));
  long index = 0;
  ASSERT_TRUE(CCoder().decode(a.data(), long(a.size()), back, index));
  EXPECT_EQ(std::string(back.begin(), back.end()), text);
}

TEST(Coder, EncodeRejectsOtherIndexes) {
  const CCoder coder;
  const auto plain = bytes(5);
  std::vector<unsigned char> block;
  EXPECT_FALSE(coder.encode(plain.data(), 5, block, 0));
  EXPECT_FALSE(coder.encode(plain.data(), 5, block, 2));
}

TEST(Coder, Rejections) {
  const CCoder coder;
  const auto plain = bytes(41);  // one chunk of 80 bytes: IV, check, length, 8 bytes, 2 blocks
  std::vector<unsigned char> good;
  ASSERT_TRUE(coder.encode(plain.data(), 41, good, 1));
  ASSERT_EQ(good.size(), 8u + 4 + 80);
  // "last block" changes it through the block before, whose bits CBC carries into the last plain
  // block as they are: a changed last cipher block would keep the 41st plain byte once in 256.
  using Edit = void (*)(std::vector<unsigned char>&);
  struct Case {
    const char* Name;
    // The edits capture nothing, so each lambda converts to this plain function pointer.
    Edit Change;
  } cases[] = {
      {"crc", [](auto& b) { b[1] ^= 0x10; }},
      {"index 0", [](auto& b) { putLe32(b, 4, 0); }},
      {"index 2", [](auto& b) { putLe32(b, 4, 2); }},
      {"chunk length 0", [](auto& b) { putLe32(b, 8, 0); }},
      {"chunk length 717", [](auto& b) { putLe32(b, 8, 717); }},
      {"chunk longer than the rest", [](auto& b) { putLe32(b, 8, 81); }},
      {"chunk shorter than its plain count",
       [](auto& b) {
         // The block is shortened along with the length word, so the sizes agree and only the
         // plain count is wrong: 64 bytes have room for 8 + 32 = 40 plain bytes, not 41.
         putLe32(b, 8, 64);
         b.resize(12 + 64);
       }},
      {"cut length word", [](auto& b) { b.resize(10); }},
      {"short block", [](auto& b) { b.resize(7); }},
      {"initialisation vector", [](auto& b) { b[12 + 3] ^= 1; }},
      {"check word", [](auto& b) { b[12 + 16] ^= 1; }},
      {"length word", [](auto& b) { b[12 + 20] ^= 1; }},
      {"first plain bytes", [](auto& b) { b[12 + 26] ^= 1; }},
      {"later block", [](auto& b) { b[12 + 40] ^= 1; }},
      {"last block", [](auto& b) { b[12 + 48] ^= 1; }},
      {"trailing bytes", [](auto& b) { b.push_back(0); }},
  };
  for (const auto& c : cases) {
    // Each edit works on a fresh copy, so a refusal is due to that one change.
    auto block = good;
    c.Change(block);
    // Holds a byte beforehand, so finding it empty proves that a failed decode clears the output.
    std::vector<unsigned char> out = {1};
    long index = 0;
    EXPECT_FALSE(coder.decode(block.data(), long(block.size()), out, index)) << c.Name;
    EXPECT_TRUE(out.empty()) << c.Name;
  }
}

TEST(Coder, Hex) {
  std::vector<unsigned char> v;
  EXPECT_TRUE(mavHexToBytes("0aFf1", v));  // odd last digit ignored
  EXPECT_EQ(v, (std::vector<unsigned char>{0x0A, 0xFF}));
  // Blanks, signs and a 0x prefix are refused, not skipped.
  for (const char* bad : {"0g", "12 3", "-1", "0x12"}) EXPECT_FALSE(mavHexToBytes(bad, v)) << bad;
  EXPECT_TRUE(mavHexToBytes("", v));
  EXPECT_TRUE(v.empty());
}

}  // namespace
}  // namespace mavArc
