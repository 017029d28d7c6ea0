#pragma once
// Classes registered in the local machine's "Software\Classes": creation by CLSID or ProgID
// (the library named by "InprocServer32" is opened once with dlopen and asked through its
// DllGetClassObject), and the self-registration of a server library.
#include <QString>

#include <span>
#include <string>
#include <string_view>

#include "object.h"
#include "process_state.h"
#include "unknown.h"

namespace mav::com {

//! The key of the classes root under the local machine.
inline constexpr char kClassesRoot[] = "Software\\Classes";

//! The class of a ProgID; REGDB_E_CLASSNOTREG when it is not registered.
HRESULT CLSIDFromProgID(const QString& progId, CLSID* clsid);
//! The ProgID of a registered class; REGDB_E_CLASSNOTREG when it has none.
HRESULT ProgIDFromCLSID(const CLSID& clsid, QString* progId);
//! The class object of a registered class, asked for an interface.
HRESULT CoGetClassObject(const CLSID& clsid, uint32_t context, const IID& iid, void** object);
//! A new object of a registered class asked for an interface. Any context is accepted; an outer
//! object gives CLASS_E_NOAGGREGATION; an unregistered class REGDB_E_CLASSNOTREG at once.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid, void** object);
//! As CoCreateInstance, the class named by a ProgID or by its CLSID text.
HRESULT CreateObject(const QString& progIdOrClsid, const IID& iid, void** object);

template <class T>
ComPtr<T> CreateObject(const CLSID& clsid, HRESULT* result = nullptr) {
  ComPtr<T> object;
  const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, T::Iid, object.PutVoid());
  if (result) *result = hr;
  return object;
}

//! Opens a server library once per process (by absolute path; never closed) and hands it this
//! process's runtime state; nullptr with the loader's message when it does not load.
void* LoadServerLibrary(const std::string& path, std::string* error = nullptr);
//! The absolute path of the library holding an address (a library finds its own file).
std::string ModulePath(const void* address);

//! A class of a server library.
struct ClassEntry {
  CLSID Clsid;
  std::string_view ProgId;
  //! The default value of the class keys.
  std::string_view Description;
  //! Makes the class factory, asked for an interface.
  HRESULT (*GetClassObject)(const IID& iid, void** object);
  //! Controls get the "Control" key and their miscellaneous status (0: not a control).
  int32_t MiscStatus = 0;
};

//! What a server library registers.
struct ServerInfo {
  std::span<const ClassEntry> Classes;
  GUID LibId;
  std::string_view LibraryHelp;
  int VersionMajor = 1;
  int VersionMinor = 0;
};

namespace server {
//! DllGetClassObject over the class table; CLASS_E_CLASSNOTAVAILABLE for another class.
HRESULT GetClassObject(const ServerInfo& info, const CLSID& clsid, const IID& iid, void** object);
//! Writes the keys of every class and of the type library, naming the library at modulePath.
HRESULT RegisterServer(const ServerInfo& info, const std::string& modulePath);
//! Removes the keys of every class, its ProgID and of the type library.
HRESULT UnregisterServer(const ServerInfo& info);
//! S_OK when no object of the library lives and no lock is held.
HRESULT CanUnloadNow();
//! Server locks of IClassFactory::LockServer.
void Lock(bool lock);
}  // namespace server

//! The standard class factory of an object class T (default-constructible, derived from ObjectBase).
template <class T>
class ClassFactory final : public ObjectBase, public IClassFactory {
public:
  MAV_COM_OBJECT_REFCOUNT
  HRESULT QueryInterface(const IID& iid, void** object) override {
    return QueryInterfaceTable(iid, object, {{IID_IUnknown, static_cast<IClassFactory*>(this)},
                                              {IID_IClassFactory, static_cast<IClassFactory*>(this)}});
  }
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    try {
      auto* instance = new T();
      instance->AddRef();
      const HRESULT hr = instance->QueryInterface(iid, object);
      instance->Release();
      return hr;
    } catch (...) {
      return E_FAIL;
    }
  }
  HRESULT LockServer(bool lock) override {
    server::Lock(lock);
    return S_OK;
  }

  //! For a ClassEntry: a new factory asked for an interface.
  static HRESULT Create(const IID& iid, void** object) {
    if (!object) return E_POINTER;
    auto* factory = new ClassFactory();
    factory->AddRef();
    const HRESULT hr = factory->QueryInterface(iid, object);
    factory->Release();
    return hr;
  }
};

}  // namespace mav::com

#define MAV_COM_EXPORT extern "C" __attribute__((visibility("default")))

//! The exports of a server library whose ServerInfo is returned by the function infoFunction:
//! DllGetClassObject, DllCanUnloadNow, DllRegisterServer, DllUnregisterServer and the hand-over
//! of the host's runtime state.
#define MAV_COM_SERVER_EXPORTS(infoFunction)                                                                    \
  MAV_COM_EXPORT mav::com::HRESULT DllGetClassObject(const mav::com::CLSID& clsid, const mav::com::IID& iid,  \
                                                     void** object) {                                          \
    return mav::com::server::GetClassObject(infoFunction(), clsid, iid, object);                              \
  }                                                                                                            \
  MAV_COM_EXPORT mav::com::HRESULT DllCanUnloadNow() { return mav::com::server::CanUnloadNow(); }            \
  MAV_COM_EXPORT mav::com::HRESULT DllRegisterServer() {                                                      \
    return mav::com::server::RegisterServer(infoFunction(),                                                   \
                                            mav::com::ModulePath(reinterpret_cast<const void*>(&DllCanUnloadNow))); \
  }                                                                                                            \
  MAV_COM_EXPORT mav::com::HRESULT DllUnregisterServer() {                                                    \
    return mav::com::server::UnregisterServer(infoFunction());                                                \
  }                                                                                                            \
  MAV_COM_EXPORT bool MavAutomationAttach(mav::com::ProcessState* state, uint32_t layoutVersion) {                \
    return mav::com::AttachProcessState(state, layoutVersion);                                                 \
  }
