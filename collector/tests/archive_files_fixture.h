#pragma once
// Trees of controller archive files written byte by byte: controller directories, archive files
// with their headers and records, configurations, name tables and settings lists.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/cp1251.h"
#include "registry_fixture.h"
#include "storage/arc_common.h"

namespace mavArc::test {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutF32(Bytes& b, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  Put32(b, bits);
}
inline void PutText(Bytes& b, const std::string& utf8, size_t field) {
  std::string text = mav::cp1251::FromUtf8(utf8);
  text.resize(field, '\0');
  b.insert(b.end(), text.begin(), text.end());
}
inline uint32_t Short(mav::TDateTime t) { return PLC::DateTimeToTimeShort(t); }

//! One analog cell: sum and sample count.
struct Cell {
  float Sum;
  uint16_t Count;
};

//! Analog configuration: controller time, then number and value kind per value.
inline Bytes AnalogConfig(const std::vector<std::pair<uint16_t, uint8_t>>& values) {
  Bytes b;
  Put32(b, 0);
  for (const auto& [number, kind] : values) {
    Put16(b, number);
    b.push_back(kind);
  }
  return b;
}
inline Bytes CounterConfig(const std::vector<uint16_t>& numbers) {
  Bytes b;
  Put32(b, 0);
  for (const auto number : numbers) {
    Put16(b, number);
    Put16(b, 0xABCD);
  }
  return b;
}

//! A periodic header record of size r: P, period code, ..., version, creation time.
inline Bytes PeriodicHeader(size_t r, uint16_t period, uint8_t code, uint8_t version, uint32_t created) {
  Bytes b;
  Put16(b, period);
  b.push_back(code);
  b.resize(r - 5, 0xEE);
  b.push_back(version);
  Put32(b, created);
  return b;
}

//! An analog file: two header records, then records of time, cells and valid mark.
inline Bytes AnalogFile(size_t n, uint16_t period, uint8_t code, uint8_t version, uint32_t created,
                        const std::vector<std::pair<uint32_t, std::vector<Cell>>>& records, uint32_t valid = 1) {
  const size_t r = 6 * n + 8;
  Bytes b(r, 0x55);
  const Bytes header = PeriodicHeader(r, period, code, version, created);
  b.insert(b.end(), header.begin(), header.end());
  for (const auto& [time, cells] : records) {
    Put32(b, time);
    for (const auto& cell : cells) {
      PutF32(b, cell.Sum);
      Put16(b, cell.Count);
    }
    Put32(b, valid);
  }
  return b;
}

inline Bytes CounterFile(size_t n, uint16_t period, uint8_t code, uint8_t version, uint32_t created,
                         const std::vector<std::pair<uint32_t, std::vector<uint32_t>>>& records) {
  Bytes b = PeriodicHeader(4 * n + 8, period, code, version, created);
  for (const auto& [time, values] : records) {
    Put32(b, time);
    for (const auto v : values) Put32(b, v);
    Put32(b, 1);
  }
  return b;
}

struct Event {
  uint16_t Code;
  uint32_t Time;
  uint16_t MSec;
  uint16_t State;
  uint32_t Valid = 1;
};
inline Bytes EventFile(uint8_t version, uint32_t created, const std::vector<Event>& events) {
  Bytes b(9, 0x77);
  b.push_back(version);
  Put32(b, created);
  for (const auto& e : events) {
    Put16(b, e.Code);
    Put32(b, e.Time);
    Put16(b, e.MSec);
    Put16(b, e.State);
    Put32(b, e.Valid);
  }
  return b;
}

//! A version-1 name table with name fields of length l.
inline Bytes NameTableV1(uint16_t l, const std::vector<std::pair<int32_t, std::string>>& names) {
  Bytes b;
  Put16(b, 1);
  Put16(b, 2);
  Put16(b, 4);
  Put16(b, l);
  for (const auto& [number, name] : names) {
    Put32(b, static_cast<uint32_t>(number));
    PutText(b, name, l);
  }
  return b;
}
inline Bytes NameTableV2(const std::vector<std::pair<int32_t, std::string>>& names) {
  Bytes b;
  Put16(b, 2);
  Put16(b, 0);
  for (const auto& [number, name] : names) {
    const std::string text = mav::cp1251::FromUtf8(name);
    Put32(b, static_cast<uint32_t>(number));
    Put32(b, static_cast<uint32_t>(text.size()));
    b.insert(b.end(), text.begin(), text.end());
  }
  return b;
}

//! A root directory in a temporary folder.
class ArchiveTree {
public:
  ArchiveTree() { std::filesystem::create_directories(Root()); }
  std::string Root() const { return dir_.path().string() + "/root"; }
  std::string Outside() const { return dir_.path().string(); }
  //! The "Archives" directory of a controller directory (made on demand).
  std::string Archives(const std::string& controllerDir, const std::string& archives = "Archives") const {
    const std::string path = Root() + "/" + controllerDir + "/" + archives;
    std::filesystem::create_directories(path);
    return path;
  }
  static void Write(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  static void WriteText(const std::string& path, const std::string& text) { Write(path, Bytes(text.begin(), text.end())); }
  void File(const std::string& controllerDir, const std::string& name, const Bytes& bytes) const {
    Write(Archives(controllerDir) + "/" + name, bytes);
  }

private:
  mavtest::TempDir dir_;
};

}  // namespace mavArc::test
