#pragma once
// The base interfaces: reference counting with interface queries, class factories and the
// smart pointer that holds one reference.
#include <cstdint>
#include <utility>

#include "guid.h"
#include "hresult.h"

namespace mav::com {

//! Reference-counted object answering for its interfaces by identifier.
struct IUnknown {
  static constexpr const IID& Iid = IID_IUnknown;
  //! Stores the interface of that identifier with a reference added, or null and E_NOINTERFACE.
  virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  //! Drops a reference; the object goes with the last one.
  virtual uint32_t Release() = 0;

protected:
  ~IUnknown() = default;
};

//! Makes objects of one class.
struct IClassFactory : IUnknown {
  static constexpr const IID& Iid = IID_IClassFactory;
  //! A new object asked for an interface; an outer object gives CLASS_E_NOAGGREGATION.
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) = 0;
  //! Keeps the server library counted as in use, or lets it go.
  virtual HRESULT LockServer(bool lock) = 0;

protected:
  ~IClassFactory() = default;
};

//! Holds one reference to an interface.
template <class T>
class ComPtr {
public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  //! Takes a reference of its own.
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~ComPtr() { Reset(); }
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  //! Adopts a reference the caller already holds.
  static ComPtr Attach(T* p) {
    ComPtr result;
    result.p_ = p;
    return result;
  }
  //! Gives up the reference without releasing it.
  T* Detach() { return std::exchange(p_, nullptr); }
  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  //! The address to receive an out interface (releases what is held first).
  T** Put() {
    Reset();
    return &p_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  //! Asks for another interface, named by the type's Iid.
  template <class U>
  ComPtr<U> As() const {
    return As<U>(U::Iid);
  }
  template <class U>
  ComPtr<U> As(const IID& iid) const {
    ComPtr<U> result;
    if (p_) p_->QueryInterface(iid, result.PutVoid());
    return result;
  }
  bool operator==(const ComPtr& other) const { return p_ == other.p_; }

private:
  T* p_ = nullptr;
};

}  // namespace mav::com
