// Kernel messages of any length and content for a session client in every state, through the
// partner's sink as the transport hands them over.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "link/fake_kernel.h"
#include "link/mav_sess.h"

extern "C" std::vector<std::vector<uint8_t>> FuzzSeeds() {
  return {{0, 4, 0, 1, 0, 1, 0, 0, 0}, {1, 6, 0, 1, 0, 1, 0, 0, 0, 'a'}, {2, 5, 0, 1, 0, 0, 0, 0, 0}, {3, 8, 0, 1, 0, 1, 0, 0, 0}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static bool quiet = (mav::SetWdLogHook([](const std::string&) {}), true);
  (void)quiet;
  auto kernel = std::make_shared<mav::FakeKernel>();
  mav::WdServ().SetKernelFactory(kernel->Factory());
  {
    mav::TMAVSessClient client;
    client.OnDataRecv = [](mav::TMAVSessClient*, const uint8_t* p, int32_t n) {
      volatile uint8_t sum = 0;
      for (int32_t i = 0; i < n; ++i) sum += p[i];
    };
    client.OnConnect = client.OnDataRecv;
    client.Acquire();
    // The first byte: the client's state, then messages of the remaining bytes, split by the second.
    const int state = data[0] % 3;
    if (state >= 1) {
      client.Connect(nullptr, 0);
      kernel->Deliver("SESSION", client.Handle(), {4, 0, 1, 0, 1, 0, 0, 0});
    }
    if (state == 2 && client.IsConnected()) client.SendData("x", 1);
    const size_t split = size > 1 ? 1 + data[1] % 24 : 1;
    for (size_t at = 2; at < size; at += split) {
      const size_t n = std::min(split, size - at);
      kernel->Deliver("SESSION", client.Handle(), std::vector<uint8_t>(data + at, data + at + n));
      kernel->Deliver("SESSION", client.Handle() ^ (data[at] & 3), std::vector<uint8_t>(data + at, data + at + n));
    }
  }
  mav::WdServ().Disconnect();
  mav::WdServ().SetKernelFactory({});
  return 0;
}
