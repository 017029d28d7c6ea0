// The check of a remote client's frames over arbitrary bytes: no crash, no read past the bytes,
// and the same verdict whether the bytes come at once or in pieces of any size.
#include <QMetaType>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hda/frame_check.h"
#include "hda/tests/frame_bytes.h"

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

using Bytes = mav::test::FrameBytes;

std::vector<uint8_t> Seed(const QByteArray& Frame) { return {Frame.begin(), Frame.end()}; }

}  // namespace

// Whole frames of each kind a client sends, for the driver to grow from.
extern "C" std::vector<std::vector<uint8_t>> FuzzSeeds() {
  const QString name = QStringLiteral("HG");
  // UInt 7, a variant wrapping a string "N", a long long, a list of one UInt.
  const QByteArray call = Bytes()
                              .U16(6)
                              .Text(name)
                              .U32(0)
                              .U32(4)
                              .U32(4)
                              .Kind(QMetaType::UInt)
                              .U32(7)
                              .Kind(QMetaType::QVariant)
                              .Kind(QMetaType::QString)
                              .Text(QStringLiteral("N"))
                              .Kind(QMetaType::LongLong)
                              .U32(1)
                              .U32(0)
                              .Kind(QMetaType::QVariantList)
                              .U32(1)
                              .Kind(QMetaType::UInt)
                              .U32(9)
                              .U32(quint32(-1))
                              .U32(quint32(-1))
                              .Frame();
  return {Seed(Bytes().U16(4).Text(name).U8(1).Frame()), Seed(Bytes().U16(5).Text(name).Frame()),
          Seed(Bytes().U16(10).Text(name).Frame()), Seed(call)};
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
