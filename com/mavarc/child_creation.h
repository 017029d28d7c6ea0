#pragma once
// Child objects: a parent hands its child what it is to work on through a slot of the calling
// thread and creates the child by class through the registry, as a client would.
#include <QString>

#include <cstdint>
#include <optional>

#include "automation/class_registry.h"
#include "storage_link.h"

namespace mav::mavarc {

using com::CLSID;
using com::HRESULT;
using com::IID;

//! What a parent hands over: the storage and the key of the item the child works on (the child
//! finds the item again on every call, so that it never keeps an object the core may free).
struct ChildHandover {
  StorageLink Storage;
  //! The identifier of the item (an archive, an event state, a configuration, a view group).
  int64_t Key = 0;
  //! The name of the item where its name is its key.
  QString Name;
  //! The handle of the object that owns the item (a view-read object's parameter list).
  int32_t Owner = 0;
};

//! The calling thread's handover slot and the one-byte kind slot beside it.
class HandoverSlot {
public:
  static void Put(ChildHandover handover, uint8_t kind = 0);
  //! Reads and empties the slot (a child's constructor); nullopt when nothing was handed over.
  static std::optional<ChildHandover> Take();
  //! Reads and empties the kind slot; 0 when no kind was handed over.
  static uint8_t TakeKind();
  //! Empties both slots.
  static void Reset();
};

//! Creates a child of a registered class for its interface with the handover in the slots. The
//! result of the creation is not examined: an unregistered class gives null, and S_OK.
HRESULT CreateChild(const CLSID& clsid, const IID& iid, ChildHandover handover, void** child, uint8_t kind = 0);

template <class I>
HRESULT CreateChild(const CLSID& clsid, ChildHandover handover, I** child, uint8_t kind = 0) {
  return CreateChild(clsid, I::Iid, std::move(handover), reinterpret_cast<void**>(child), kind);
}

}  // namespace mav::mavarc
