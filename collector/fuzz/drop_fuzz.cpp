// Drop-file records written from arbitrary values through the locked file and read back: every
// field lands at its offset and the file stays whole blocks behind its header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "collector/drop_files.h"

namespace {

struct Input {
  const uint8_t* p;
  size_t n;
  template <class T>
  T Take() {
    T v{};
    const size_t k = n < sizeof(T) ? n : sizeof(T);
    // An empty input may come as a null pointer, which memcpy must not get.
    if (k) std::memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
};

std::string Folder() {
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "mavdropfuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
  }();
  // Registered once the name is made, so that the removal runs before the name goes.
  [[maybe_unused]] static const int removal = std::atexit([] { std::filesystem::remove_all(dir); });
  return dir;
}

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mavArc;
  Input in{data, size};
  const uint8_t kindByte = in.Take<uint8_t>();
  const TmavArcEnumTypeArc kind = kindByte % 3 == 0 ? taPeriodicAnalog : kindByte % 3 == 1 ? taPeriodicCounter : taEvent;
  const auto typePeriod = static_cast<TmavArcEnumTypePeriod>(in.Take<uint8_t>() % 8);
  const int32_t period = in.Take<uint8_t>() % 90;
  const std::string dir = mavArcDropDir(Folder(), kind, typePeriod, period);
  if (dir.empty()) return 0;
  std::filesystem::remove(dir + "/" + mavArcDropFileName);
  const TmavArcDropSource source{in.Take<uint16_t>(), in.Take<uint8_t>(), in.Take<uint32_t>()};
  std::vector<TmavArcDropBlock> written;
  while (in.n > 0) {
    const uint16_t number = in.Take<uint16_t>();
    const uint32_t time = in.Take<uint32_t>();
    const double at = in.Take<double>();
    if (kind == taPeriodicAnalog)
      written.push_back(mavArcDropAnalogRecord(source, number, time, in.Take<float>(), in.Take<uint16_t>(), at));
    else if (kind == taPeriodicCounter)
      written.push_back(mavArcDropCounterRecord(source, number, time, in.Take<uint32_t>(), at));
    else
      written.push_back(mavArcDropEventRecord(source, number, time, in.Take<uint16_t>(), in.Take<uint16_t>(),
                                              in.Take<uint8_t>(), at));
    const auto& b = written.back();
    if (Le16(b.data()) != source.La || Le16(b.data() + 2) != number || Le32(b.data() + 4) != time) std::abort();
    const size_t stampAt = kind == taPeriodicAnalog ? 15 : 13;
    const size_t timeAt = kind == taPeriodicAnalog ? 23 : kind == taPeriodicCounter ? 21 : 22;
    double back;
    std::memcpy(&back, b.data() + timeAt, 8);
    if (Le32(b.data() + stampAt) != source.TimeCreate || std::memcmp(&back, &at, 8) != 0) std::abort();
  }
  {
    TmavArcDropFile file;
    file.Open(dir, mavArcDropHeader(kind, typePeriod, period));
    for (const auto& b : written) file.Write(b.data(), b.size());
  }
  std::ifstream stream(dir + "/" + mavArcDropFileName, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  TmavArcDropContents contents;
  if (!mavArcDropParse(bytes, contents) || contents.Records != written) std::abort();
  return 0;
}

// Starting inputs for the driver: each kind with a period that has a folder, and a few values.
extern "C" std::vector<std::vector<uint8_t>> FuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  const uint8_t heads[][3] = {{0, 2, 30}, {1, 4, 1}, {2, 0, 0}, {0, 3, 1}};
  for (const auto& head : heads) {
    std::vector<uint8_t> seed(head, head + 3);
    for (int i = 0; i < 120; ++i) seed.push_back(static_cast<uint8_t>(i * 53 + head[0]));
    seeds.push_back(seed);
  }
  return seeds;
}
