// The check of a remote client's frames over arbitrary bytes: no crash, no read past the bytes,
// and the same verdict whether the bytes come at once or in pieces of any size.
#include <QMetaType>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hda/frame_check.h"

namespace {

// Methods of every parameter kind the gate's object has, small limits so that they are reached.
nsApp::tFrameCheck Check() {
  return nsApp::tFrameCheck(
      {{},
       {QMetaType::QStringList, QMetaType::QVariantList},
       {QMetaType::QVariant, QMetaType::QVariant, QMetaType::UInt, QMetaType::Bool, QMetaType::QVariantList},
       {QMetaType::Int, QMetaType::QString},
       {QMetaType::UInt, QMetaType::QVariant, QMetaType::LongLong, QMetaType::QVariantList}},
      {4096, 64, 8192, 4});
}

void Append(std::vector<uint8_t>& Bytes, uint32_t Value, int Size) {
  for (int i = 0; i < Size; ++i) Bytes.push_back(uint8_t(Value >> (8 * i)));
}

// A frame of Packet.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& Packet) {
  std::vector<uint8_t> frame;
  Append(frame, uint32_t(Packet.size()), 4);
  frame.insert(frame.end(), Packet.begin(), Packet.end());
  return frame;
}

}  // namespace

// Whole frames of each kind a client sends, for the driver to grow from.
extern "C" std::vector<std::vector<uint8_t>> FuzzSeeds() {
  std::vector<uint8_t> name;
  Append(name, 4, 4);
  Append(name, 'H', 2);
  Append(name, 'G', 2);
  std::vector<uint8_t> attach{4, 0}, detach{5, 0}, ping{10, 0}, call{6, 0};
  attach.insert(attach.end(), name.begin(), name.end());
  attach.push_back(1);
  detach.insert(detach.end(), name.begin(), name.end());
  ping.insert(ping.end(), name.begin(), name.end());
  call.insert(call.end(), name.begin(), name.end());
  Append(call, 0, 4);
  Append(call, 4, 4);
  Append(call, 4, 4);
  // UInt 7, a variant wrapping a string "N", a long long, a list of one UInt.
  Append(call, QMetaType::UInt, 4);
  call.push_back(0);
  Append(call, 7, 4);
  Append(call, QMetaType::QVariant, 4);
  call.push_back(0);
  Append(call, QMetaType::QString, 4);
  call.push_back(0);
  Append(call, 2, 4);
  Append(call, 'N', 2);
  Append(call, QMetaType::LongLong, 4);
  call.push_back(0);
  Append(call, 1, 4);
  Append(call, 0, 4);
  Append(call, QMetaType::QVariantList, 4);
  call.push_back(0);
  Append(call, 1, 4);
  Append(call, QMetaType::UInt, 4);
  call.push_back(0);
  Append(call, 9, 4);
  Append(call, uint32_t(-1), 4);
  Append(call, uint32_t(-1), 4);
  return {Frame(attach), Frame(detach), Frame(ping), Frame(call)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  nsApp::tFrameCheck whole = Check();
  const bool passed = whole.Feed(bytes, int64_t(size));
  if (whole.Passed() < 0 || whole.Passed() > int64_t(size)) std::abort();
  if (passed != whole.Refusal().isEmpty()) std::abort();
  // In pieces whose sizes the bytes themselves give.
  nsApp::tFrameCheck pieces = Check();
  bool piecesPassed = true;
  for (size_t at = 0; at < size && piecesPassed;) {
    const size_t part = std::min<size_t>(size - at, 1 + data[at] % 7);
    const int64_t before = pieces.Passed();
    piecesPassed = pieces.Feed(bytes + at, int64_t(part));
    if (pieces.Passed() < before) std::abort();
    at += part;
  }
  if (piecesPassed != passed || (passed && pieces.Passed() != whole.Passed())) std::abort();
  if (!passed && pieces.Refusal() != whole.Refusal()) std::abort();
  return 0;
}
