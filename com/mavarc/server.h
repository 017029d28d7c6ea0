#pragma once
// The library's class-object map and its exports beside the class-object ones:
//   CreateStorage, CreatePeriodicAnalogViewRead, CreatePeriodicCounterViewRead,
//   CreateEventViewRead, CreateNoPeriodicAnalogViewRead, CreateNoPeriodicCounterViewRead,
//   CreateLogBookOGViewRead (each: interface id, out pointer; HRESULT) and
//   GetIsSystemShiftDateTime (no arguments; 1 or 0).
#include "automation/class_registry.h"

namespace mav::mavarc {

//! The 32 classes of the type library and the 8 property pages of the view control.
const com::ServerInfo& ServerInformation();

//! Makes an object without a class factory: it holds no lock on the library, the caller gets
//! the only reference to the interface asked for (E_NOINTERFACE and null for another one), and a
//! failing construction gives E_FAIL with the out pointer untouched.
template <class Impl>
struct TmavArcImplClassCreator {
  static com::HRESULT Create(const com::IID& iid, void** object) noexcept {
    if (!object) return com::E_POINTER;
    Impl* instance = nullptr;
    try {
      instance = new Impl();
    } catch (...) {
      return com::E_FAIL;
    }
    instance->Uncount();
    instance->AddRef();
    const com::HRESULT hr = instance->QueryInterface(iid, object);
    instance->Release();
    return hr;
  }
};

}  // namespace mav::mavarc
