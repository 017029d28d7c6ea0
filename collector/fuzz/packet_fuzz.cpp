// Reads an arbitrary packet through every reader operation, steered by the input's own bytes: no
// read may leave the packet, whatever the counts and skips say.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <vector>

#include "collector/read_net_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte splits the input into the steering bytes and the packet.
  const size_t steer = std::min<size_t>(data[0], size - 1);
  const uint8_t* ops = data + 1;
  mavArc::TmavArcReadNetData packet(0, data + 1 + steer, static_cast<uint32_t>(size - 1 - steer), false);
  for (size_t i = 0; i < steer; ++i) {
    try {
      switch (ops[i] % 9) {
        case 0: (void)packet.ReadByte(); break;
        case 1: (void)packet.ReadWord(); break;
        case 2: (void)packet.ReadDWord(); break;
        case 3: (void)packet.ReadDouble(); break;
        case 4: (void)packet.ReadString(); break;
        case 5: (void)packet.Skip(static_cast<int8_t>(ops[i])); break;
        case 6: (void)packet.Skip(-static_cast<int32_t>(ops[i])); break;
        case 7: (void)packet.IsEnd(); break;
        case 8: packet.AppendByte(ops[i]); break;  // the borrowed bytes are copied first
      }
    } catch (const std::exception&) {
    }
    if (packet.getPosition() > packet.getSize()) std::abort();
  }
  return 0;
}

extern "C" std::vector<std::vector<uint8_t>> FuzzSeeds() {
  return {{4, 4, 4, 1, 0, 3, 'a', 'b', 0, 7}, {3, 5, 6, 2, 1, 2, 3, 4, 5, 6, 7, 8}, {2, 0xFF, 4, 0xFF, 0}};
}
