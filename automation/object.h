#pragma once
// The base of our objects: the reference count, the table of interfaces they answer for, the
// thread they belong to and the guard of their members.
#include <QString>

#include <atomic>
#include <initializer_list>

#include "dispatch.h"
#include "error_info.h"
#include "unknown.h"

namespace mav::com {

//! One interface an object answers for.
struct InterfaceEntry {
  IID iid;
  void* pointer;  //!< the interface pointer (static_cast of this to the interface)
};

class ObjectBase {
public:
  ObjectBase();
  virtual ~ObjectBase();
  ObjectBase(const ObjectBase&) = delete;
  ObjectBase& operator=(const ObjectBase&) = delete;

  uint32_t AddRefObject() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t ReleaseObject();
  //! The thread the object belongs to.
  const ThreadAffinity& Affinity() const { return affinity_; }

  //! Live objects of this server library (they keep it from being unloaded).
  static int32_t LiveObjects();
  //! Stops counting the object among the live ones (objects made without a class factory, which
  //! hold no lock on their library).
  void Uncount();

protected:
  //! Answers from the table with a reference added; E_NOINTERFACE and null otherwise.
  HRESULT QueryInterfaceTable(const IID& iid, void** object, std::initializer_list<InterfaceEntry> entries);
  //! Runs a member under the guard: the object's thread only, exceptions become error info with
  //! the object's ProgID and the interface's identifier.
  template <class F>
  HRESULT Guard(const IID& iid, F&& body) noexcept {
    return Guarded(affinity_, iid, ProgId(), std::forward<F>(body));
  }
  //! The ProgID of the object's class (the source of its errors).
  virtual QString ProgId() const { return {}; }

private:
  std::atomic<uint32_t> refs_{0};
  ThreadAffinity affinity_;
  bool counted_ = true;
};

}  // namespace mav::com

//! The IUnknown counting members of a class derived from ObjectBase.
#define MAV_COM_OBJECT_REFCOUNT                                   \
  uint32_t AddRef() override { return AddRefObject(); }          \
  uint32_t Release() override { return ReleaseObject(); }
