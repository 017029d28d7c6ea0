#include "object.h"

#include <utility>

namespace mav::com {
namespace {

// Per server library: every copy of the runtime counts its own library's objects.
std::atomic<int32_t> gLiveObjects{0};

}  // namespace

ObjectBase::ObjectBase() { gLiveObjects.fetch_add(1, std::memory_order_relaxed); }

ObjectBase::~ObjectBase() {
  if (counted_) gLiveObjects.fetch_sub(1, std::memory_order_relaxed);
}

void ObjectBase::Uncount() {
  if (std::exchange(counted_, false)) gLiveObjects.fetch_sub(1, std::memory_order_relaxed);
}

uint32_t ObjectBase::ReleaseObject() {
  const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

int32_t ObjectBase::LiveObjects() { return gLiveObjects.load(std::memory_order_relaxed); }

HRESULT ObjectBase::QueryInterfaceTable(const IID& iid, void** object, std::initializer_list<InterfaceEntry> entries) {
  if (!object) return E_POINTER;
  for (const auto& entry : entries) {
    if (entry.iid == iid) {
      *object = entry.pointer;
      AddRefObject();
      return S_OK;
    }
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

}  // namespace mav::com
