// The frame decoder fed in pieces, and every field reader over what it yields.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/kernel_frames.h"

using namespace mav::wdframe;

extern "C" std::vector<std::vector<uint8_t>> FuzzSeeds() {
  std::vector<uint8_t> send = {1, 0, 0, 0, 2, 0, 0, 0, 4, 0, 1, 0, 0, 0, 0, 0, 0};
  return {Encode(Kind::Hello, 1, HelloBody()), Encode(Kind::Send, 2, send),
          Encode(Kind::Advise, 3, {'S', 'E', 'S', 'S', 'I', 'O', 'N'}),
          Encode(Kind::Answer, 4, {0, 0, 0, 0, 1, 0, 0, 0, 'x'}), Encode(Kind::Reply, 5, {0x05, 0x00, 0x07, 0x80})};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Decoder decoder;
  size_t at = 0;
  // The first byte chooses the piece size, as a socket would split the stream.
  const size_t piece = size ? 1 + data[0] % 13 : 1;
  Frame frame;
  while (at < size) {
    const size_t n = std::min(piece, size - at);
    decoder.Feed(data + at, n);
    at += n;
    Decoder::Result result;
    while ((result = decoder.Next(frame)) == Decoder::Result::Frame) {
      BodyReader reader(frame.body);
      (void)reader.U32();
      (void)reader.I32();
      (void)reader.U16();
      (void)reader.Rest();
      (void)NameOf(frame.body);
      (void)CheckHello(frame.body);
      const auto again = Encode(frame);
      Decoder echo;
      echo.Feed(again.data(), again.size());
      Frame copy;
      if (echo.Next(copy) != Decoder::Result::Frame || copy.body != frame.body) __builtin_trap();
    }
    if (result == Decoder::Result::Bad) break;
  }
  return 0;
}
