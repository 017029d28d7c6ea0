// A records answer of each archive kind and version after fixed lists: the frame is checked and
// the records decoded; no read may leave the packet, and a decoded answer ends on its next key
// and end flag.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "collector/controller_records.h"

namespace {

mavArc::TmavArcStdLayout Layout(uint8_t which) {
  using namespace mavArc;
  TmavArcStdLayout layout;
  layout.La = 12;
  layout.Version = 2 + which % 3;
  switch (which / 3 % 3) {
    case 0:
      layout.Kind = taPeriodicAnalog;
      layout.Pars = {{1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}};
      break;
    case 1:
      layout.Kind = taPeriodicCounter;
      layout.Pars = {{7, 1}, {8, 1}};
      break;
    default:
      layout.Kind = taEvent;
      layout.EventPars = {101, 102, 103};
      break;
  }
  return layout;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const auto layout = Layout(data[0]);
  const uint32_t base = uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24;
  const int32_t expected = mavArc::mavArcStdRecordLength(layout.Kind, layout.Version,
                                                         static_cast<int32_t>(layout.Pars.size()));
  // Half of the inputs are framed whole (a length at or just above the layout's), so that the
  // records themselves are arbitrary; the others are taken as they come.
  std::vector<uint8_t> bytes(data + 5, data + size);
  if (data[0] & 0x80) {
    const auto length = static_cast<size_t>(expected + data[1] % 3);
    const size_t n = bytes.size() / length;
    bytes.resize(n * length + 5);
    const uint8_t head[] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    bytes.insert(bytes.begin(), head, head + 2);
  }
  mavArc::TmavArcReadNetData answer(0, bytes.data(), static_cast<uint32_t>(bytes.size()), false);
  try {
    int32_t length = 0, n = 0;
    std::string error;
    if (!mavArc::mavArcStdCountRecords(answer, expected, length, n, error)) return 0;
    if (length < expected || n < 0) std::abort();
    std::vector<mavArc::TmavArcStdValue> values;
    uint32_t first = 0;
    mavArc::mavArcStdDecodeRecords(layout, answer, n, length, base, values, first);
    if (answer.BytesLeft() != 5) std::abort();
    (void)answer.ReadInt();
    (void)answer.ReadByte();
    const size_t perRecord = layout.Kind == mavArc::taEvent ? 1 : layout.Pars.size();
    if (values.size() > static_cast<size_t>(n) * perRecord) std::abort();
    for (const auto& v : values)
      if (v.Record < 0 || v.Record >= n) std::abort();
  } catch (const mav::Exception&) {
    // A short answer raises the packet's exception: the answer handler reports it.
  }
  return 0;
}

// Starting inputs for the driver: every layout, framed whole, over a few hundred bytes.
extern "C" std::vector<std::vector<uint8_t>> FuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  for (uint8_t which = 0; which < 9; ++which) {
    std::vector<uint8_t> seed = {static_cast<uint8_t>(which | 0x80), 0, 0x20, 0x70, 0x5A};
    for (int i = 0; i < 300; ++i) seed.push_back(static_cast<uint8_t>(i * 37 + which));
    seeds.push_back(seed);
  }
  return seeds;
}
