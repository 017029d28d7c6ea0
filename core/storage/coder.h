#pragma once
// The coder of the users dictionary: a block holds the CRC-32 of the plain text, the algorithm
// index (1) and the chunks of algorithm 1, each RC6 in block chaining mode under a fixed key.
// The key only obscures the values.
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "storage/rc6.h"

namespace mavArc {

//! Longest plain part of one chunk, longest coded chunk, and the plain part encode cuts.
inline constexpr long mavCoderMaxChunkPlain = 680;
inline constexpr long mavCoderMaxChunkLength = 716;
inline constexpr long mavCoderEncodeChunkPlain = 358;

//! Coded size of a chunk of Plain bytes: 32 up to 8 bytes, then 16 more per started 16 bytes.
long mavCoderChunkLength(long Plain);

//! Codes Plain bytes (at most mavCoderMaxChunkPlain) into Out (mavCoderChunkLength(Plain) bytes)
//! with the initialisation vector Iv; returns the coded length.
long EncodeMAV(const std::uint32_t* Schedule, const unsigned char* Plain, unsigned char* Out, long Count,
               const std::uint32_t* Iv);
//! Decodes one chunk of Length bytes into Out (room for mavCoderMaxChunkPlain bytes);
//! returns the plain count, 0 on failure.
long DecodeMAV(const std::uint32_t* Schedule, const unsigned char* Chunk, unsigned char* Out, long Length);

class ICoderAlg {
public:
  virtual ~ICoderAlg() = default;
  virtual bool encode(const unsigned char* In, long Count, std::vector<unsigned char>& Out) const = 0;
  virtual bool decode(const unsigned char* In, long Count, std::vector<unsigned char>& Out) const = 0;
};

class CCoderAlg1 : public ICoderAlg {
public:
  CCoderAlg1();
  bool encode(const unsigned char* In, long Count, std::vector<unsigned char>& Out) const override;
  bool decode(const unsigned char* In, long Count, std::vector<unsigned char>& Out) const override;

private:
  std::uint32_t FSchedule[mavRC6ScheduleWords];
  mutable std::mutex FRandomLock;
  mutable std::mt19937 FRandom;
};

class ICoder {
public:
  virtual ~ICoder() = default;
  virtual long version() const = 0;
  virtual bool encode(const unsigned char* In, long Count, std::vector<unsigned char>& Out, long Index) const = 0;
  virtual bool decode(const unsigned char* In, long Count, std::vector<unsigned char>& Out, long& Index) const = 0;
};

class CCoder : public ICoder {
public:
  CCoder();
  long version() const override { return 1; }
  //! Index must be 1.
  bool encode(const unsigned char* In, long Count, std::vector<unsigned char>& Out, long Index) const override;
  bool decode(const unsigned char* In, long Count, std::vector<unsigned char>& Out, long& Index) const override;

private:
  std::vector<std::unique_ptr<ICoderAlg>> FAlgs;  // [0] unused
};

//! Bytes of a hexadecimal text, two digits per byte; an odd last digit is ignored. False for any
//! other character.
bool mavHexToBytes(std::string_view Text, std::vector<unsigned char>& Out);
//! Upper-case hexadecimal text of Bytes.
std::string mavBytesToHex(const std::vector<unsigned char>& Bytes);

}  // namespace mavArc
