#include "child_creation.h"

namespace mav::mavarc {
namespace {

// One apartment is one thread: a child made on another thread never sees this thread's slot.
thread_local std::optional<ChildHandover> tHandover;
thread_local uint8_t tKind = 0;

}  // namespace

void HandoverSlot::Put(ChildHandover handover, uint8_t kind) {
  tHandover = std::move(handover);
  tKind = kind;
}

std::optional<ChildHandover> HandoverSlot::Take() { return std::exchange(tHandover, std::nullopt); }

uint8_t HandoverSlot::TakeKind() { return std::exchange(tKind, uint8_t{0}); }

void HandoverSlot::Reset() {
  tHandover.reset();
  tKind = 0;
}

HRESULT CreateChild(const CLSID& clsid, const IID& iid, ChildHandover handover, void** child, uint8_t kind) {
  if (!child) return com::E_POINTER;
  *child = nullptr;
  HandoverSlot::Put(std::move(handover), kind);
  HRESULT hr = com::CoCreateInstance(clsid, nullptr, com::CLSCTX_SERVER, iid, child);
  if (hr == com::E_INVALIDARG)
    hr = com::CoCreateInstance(clsid, nullptr, com::CLSCTX_INPROC_SERVER | com::CLSCTX_LOCAL_SERVER, iid, child);
  // Whatever happened, nothing stays behind for an object created later on this thread.
  HandoverSlot::Reset();
  return com::S_OK;
}

}  // namespace mav::mavarc
