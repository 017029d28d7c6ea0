#pragma once
// The memory-cache library of our own in a temporary program root, the block files it serves,
// the trace of its calls, and builders of blocks in the layouts the view reads walk.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "registry_fixture.h"
#include "storage/mem_cache_reader.h"
#include "storage_fixture.h"

namespace mav::test {

// Little-endian pieces of a block.
inline std::string LeU16(uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }
inline std::string LeU32(uint32_t v) { return LeU16(uint16_t(v & 0xFFFF)) + LeU16(uint16_t(v >> 16)); }
inline std::string LeF32(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return LeU32(bits);
}
//! A code as the cache writes it: the character count, the characters and a zero byte.
inline std::string CountedText(const std::string& text) { return LeU32(uint32_t(text.size())) + text + '\0'; }

//! An event record (24 bytes): written time, previous value, time of the value, value word, client.
inline std::string CacheEventRecord(uint32_t writtenSec, uint32_t writtenUsec, uint16_t previous, uint32_t sec,
                                    uint32_t usec, uint16_t word, uint32_t clientId) {
  return LeU32(writtenSec) + LeU32(writtenUsec) + LeU16(previous) + LeU32(sec) + LeU32(usec) + LeU16(word) +
         LeU32(clientId);
}
//! A non-periodic analog record (30 bytes).
inline std::string CacheAnalogRecord(uint32_t writtenSec, uint32_t writtenUsec, float previous, uint32_t sec,
                                     uint32_t usec, float value, uint16_t flags, uint32_t clientId) {
  return LeU32(writtenSec) + LeU32(writtenUsec) + LeF32(previous) + LeU32(sec) + LeU32(usec) + LeF32(value) +
         LeU16(flags) + LeU32(clientId);
}
//! A non-periodic counter record (30 bytes).
inline std::string CacheCounterRecord(uint32_t writtenSec, uint32_t writtenUsec, uint32_t previous, uint32_t sec,
                                      uint32_t usec, uint32_t value, uint16_t flags, uint32_t clientId) {
  return LeU32(writtenSec) + LeU32(writtenUsec) + LeU32(previous) + LeU32(sec) + LeU32(usec) + LeU32(value) +
         LeU16(flags) + LeU32(clientId);
}
//! A periodic value (6 bytes): the filling mark, then the value.
inline std::string CachePeriodicAnalog(uint16_t filling, float value) { return LeU16(filling) + LeF32(value); }
inline std::string CachePeriodicCounter(uint16_t filling, uint32_t value) { return LeU16(filling) + LeU32(value); }

//! The entries of a block; Block() frames them with the entry count and the byte count.
class CacheBlockBuilder {
public:
  //! A non-periodic entry: the code, the byte size of the records, the records.
  CacheBlockBuilder& NoPeriodic(const std::string& code, const std::string& records) {
    entries_.push_back(CountedText(code) + LeU32(uint32_t(records.size())) + records);
    return *this;
  }
  //! A periodic entry: the time of its first value (seconds since 1970), the code, the values.
  CacheBlockBuilder& Periodic(uint32_t time, const std::string& code, const std::string& values) {
    entries_.push_back(LeU32(time) + CountedText(code) + LeU32(uint32_t(values.size())) + values);
    return *this;
  }
  //! Bytes appended as they are (malformed entries).
  CacheBlockBuilder& Raw(const std::string& bytes) {
    entries_.push_back(bytes);
    return *this;
  }
  //! The block: byte count L, then L bytes of the entry count and the entries.
  std::string Block() const {
    std::string data = LeU32(uint32_t(entries_.size()));
    for (const auto& entry : entries_) data += entry;
    return LeU32(uint32_t(data.size())) + data;
  }

private:
  std::vector<std::string> entries_;
};

//! A program root of its own whose "Bin" can get a memory-cache library, a folder of block files
//! for the library and a trace of its calls.
class MemCacheRoot {
public:
  MemCacheRoot() { std::filesystem::create_directories(root_.path() / "Bin"); }
  std::string Root() const { return root_.path().string(); }
  //! Where the reader loads the library from.
  std::string LibraryPath() const { return root_ / "Bin/libmavarcmemcache.so"; }
  //! Copies a built library (or any file) into the root's "Bin" under the library's name, as a
  //! new file: one the process has mapped is never written over.
  void Install(const std::string& file) const {
    std::filesystem::remove(LibraryPath());
    std::filesystem::copy_file(file, LibraryPath());
  }
  //! Writes the bytes of one block file ("EventData.bin", "PeriodicAnalogData_60.bin" ...).
  void WriteBlock(const std::string& name, const std::string& bytes) const {
    std::ofstream(blocks_ / name, std::ios::binary) << bytes;
  }
  std::string BlocksDir() const { return blocks_.path().string(); }
  //! The library's calls so far, one per line.
  std::vector<std::string> Trace() const {
    std::vector<std::string> lines;
    std::ifstream in(trace_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

private:
  mavtest::TempDir root_;
  ProgramRootFixture programRoot_{root_.path().string()};
  mavtest::TempDir blocks_;
  mavtest::TempDir traceDir_;
  std::string trace_ = traceDir_ / "trace.txt";
  mavtest::ScopedEnv dirEnv_{"MAV_MEMCACHE_DIR", blocks_.path().c_str()};
  mavtest::ScopedEnv traceEnv_{"MAV_MEMCACHE_TRACE", trace_.c_str()};
};

}  // namespace mav::test
