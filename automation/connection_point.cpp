/*
 * Answers a container's two queries from the list of points its object registered, after checking
 * that the calling thread owns the container.
 */
#include "connection_point.h"

namespace mav::com {

HRESULT ConnectionPointContainerImpl::EnumConnectionPoints(IEnumConnectionPoints** points) {
  if (!affinity_.IsOwner()) return RPC_E_WRONG_THREAD;
  if (!points) return E_POINTER;
  std::vector<IConnectionPoint*> items;
  for (const auto& entry : points_) items.push_back(entry.point);
  auto* e = new Enumerator<IEnumConnectionPoints, IConnectionPoint*>(std::move(items));
  e->AddRef();
  *points = e;
  return S_OK;
}

HRESULT ConnectionPointContainerImpl::FindConnectionPoint(const IID& iid, IConnectionPoint** point) {
  if (!affinity_.IsOwner()) return RPC_E_WRONG_THREAD;
  if (!point) return E_POINTER;
  *point = nullptr;
  for (const auto& entry : points_) {
    if (entry.iid == iid) {
      // The caller receives its own reference, which a ConnectionPoint forwards to the container,
      // so holding the point keeps the object alive.
      entry.point->AddRef();
      *point = entry.point;
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

}  // namespace mav::com
