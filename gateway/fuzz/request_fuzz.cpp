// The gateway's data request parser over arbitrary bytes, for a client whose storage is not
// connected: no crash, no read past the packet, and a records reply repeats the request's kind.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "gateway/write_system_stg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* service = new mavArc::TmavArcWriteSystemStg();
  static auto* client = new mavArc::TmavArcWriteClientStg(service, 1, "", "");
  mavArc::TmavSessExchange exchange{1, std::vector<uint8_t>(data, data + size), {}};
  client->ProcessRequest(exchange);
  if (!exchange.Answer.empty() && size >= 2 && data[1] == 2) {
    if (exchange.Answer[0] != data[0] || exchange.Answer[1] != 2) std::abort();
  }
  return 0;
}
