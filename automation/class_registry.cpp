#include "class_registry.h"

#include <dlfcn.h>

#include <atomic>
#include <filesystem>

#include "error_info.h"
#include "platform/registry.h"
#include "process_state.h"

namespace mav::com {
namespace {

using GetClassObjectFn = HRESULT (*)(const CLSID&, const IID&, void**);
using AttachFn = bool (*)(ProcessState*, uint32_t);

std::atomic<int32_t> gServerLocks{0};

std::string Key(std::string_view path) { return std::string(kClassesRoot) + "\\" + std::string(path); }

std::string ClsidKey(const CLSID& clsid) { return Key("CLSID\\" + GuidToString(clsid)); }

// The default value of a classes key; nullopt when the key is missing or the path is refused.
// Raises RegistryRefused when the machine's settings are closed to this user.
std::optional<std::string> DefaultValue(const std::string& path) {
  try {
    auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine, path);
    if (!key || !key->ValueExists("")) return std::nullopt;
    return key->ReadString("");
  } catch (const mav::RegistryRefused&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A lookup of the classes: a registry closed to this user is no missing class; the thread's error
// says why.
template <class F>
HRESULT LookedUp(F&& lookup) {
  try {
    return lookup();
  } catch (const mav::RegistryRefused& e) {
    SetErrorInfo(CreateErrorInfo(GUID_NULL, QString(), QString::fromUtf8(e.what())));
    return E_ACCESSDENIED;
  }
}

// A ProgID names one key directly under the classes root.
bool IsProgIdName(const QString& progId) {
  if (progId.isEmpty() || progId.size() > 255) return false;
  for (QChar c : progId)
    if (c == u'\\' || c == u'/' || c.unicode() < 0x20) return false;
  return progId != u"." && progId != u"..";
}

void WriteDefault(std::string_view path, std::string_view value) {
  auto key = mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, Key(path), true);
  key->WriteString("", value);
}

}  // namespace

HRESULT CLSIDFromProgID(const QString& progId, CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = GUID_NULL;
  if (!IsProgIdName(progId)) return REGDB_E_CLASSNOTREG;
  return LookedUp([&] {
    const auto text = DefaultValue(Key(progId.toStdString() + "\\CLSID"));
    if (!text) return REGDB_E_CLASSNOTREG;
    const auto guid = GuidFromString(std::string_view(*text));
    if (!guid) return REGDB_E_CLASSNOTREG;
    *clsid = *guid;
    return S_OK;
  });
}

HRESULT ProgIDFromCLSID(const CLSID& clsid, QString* progId) {
  if (!progId) return E_POINTER;
  return LookedUp([&] {
    const auto text = DefaultValue(ClsidKey(clsid) + "\\ProgID");
    if (!text) return REGDB_E_CLASSNOTREG;
    *progId = QString::fromStdString(*text);
    return S_OK;
  });
}

std::string ModulePath(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return {};
  std::error_code ec;
  auto path = std::filesystem::weakly_canonical(std::filesystem::absolute(info.dli_fname, ec), ec);
  return path.string();
}

void* LoadServerLibrary(const std::string& path, std::string* error) {
  auto& state = State();
  {
    std::lock_guard lock(state.mutex);
    if (auto it = state.libraries.find(path); it != state.libraries.end()) return it->second;
  }
  if (path.empty() || path.front() != '/') {
    if (error) *error = "not an absolute path: " + path;
    return nullptr;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (error) *error = dlerror();
    return nullptr;
  }
  if (auto attach = reinterpret_cast<AttachFn>(dlsym(handle, "MavAutomationAttach")))
    attach(&state, ProcessState::kLayoutVersion);
  std::lock_guard lock(state.mutex);
  // Two threads may have opened it at once: the loader counts both, one handle is kept.
  return state.libraries.emplace(path, handle).first->second;
}

HRESULT CoGetClassObject(const CLSID& clsid, uint32_t context, const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  std::optional<std::string> path;
  if (const HRESULT hr = LookedUp([&] {
        path = DefaultValue(ClsidKey(clsid) + "\\InprocServer32");
        return S_OK;
      });
      Failed(hr))
    return hr;
  if (!path || path->empty()) return REGDB_E_CLASSNOTREG;
  void* library = LoadServerLibrary(*path);
  if (!library) return E_MODNOTFOUND;
  auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(library, "DllGetClassObject"));
  if (!getClassObject) return CO_E_ERRORINDLL;
  try {
    return getClassObject(clsid, iid, object);
  } catch (...) {
    *object = nullptr;
    return E_UNEXPECTED;
  }
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (Failed(hr)) return hr;
  if (!factory) return E_UNEXPECTED;
  hr = factory->CreateInstance(nullptr, iid, object);
  factory->Release();
  return hr;
}

HRESULT CreateObject(const QString& progIdOrClsid, const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  CLSID clsid;
  if (progIdOrClsid.startsWith(u'{')) {
    const auto guid = GuidFromString(progIdOrClsid);
    if (!guid) return REGDB_E_CLASSNOTREG;
    clsid = *guid;
  } else if (HRESULT hr = CLSIDFromProgID(progIdOrClsid, &clsid); Failed(hr)) {
    return hr;
  }
  return CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, iid, object);
}

namespace server {

HRESULT GetClassObject(const ServerInfo& info, const CLSID& clsid, const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  for (const auto& entry : info.Classes)
    if (entry.Clsid == clsid) return entry.GetClassObject(iid, object);
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT RegisterServer(const ServerInfo& info, const std::string& modulePath) {
  if (modulePath.empty() || modulePath.front() != '/') return E_FAIL;
  try {
    mav::RegistryBatch batch(mav::RegistryRoot::LocalMachine);
    const std::string libid = GuidToString(info.LibId);
    const std::string version = std::to_string(info.VersionMajor) + "." + std::to_string(info.VersionMinor);
    for (const auto& entry : info.Classes) {
      if (!IsProgIdName(QString::fromUtf8(entry.ProgId.data(), static_cast<qsizetype>(entry.ProgId.size()))))
        return E_FAIL;
      const std::string clsidPath = "CLSID\\" + GuidToString(entry.Clsid);
      // A class without a description gets its key and no default value.
      if (entry.Description.empty())
        mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, Key(clsidPath), true);
      else
        WriteDefault(clsidPath, entry.Description);
      WriteDefault(clsidPath + "\\InprocServer32", modulePath);
      mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, Key(clsidPath + "\\InprocServer32"), true)
          ->WriteString("ThreadingModel", "Apartment");
      WriteDefault(clsidPath + "\\ProgID", entry.ProgId);
      WriteDefault(clsidPath + "\\Version", version);
      WriteDefault(clsidPath + "\\Typelib", libid);
      if (entry.MiscStatus) {
        mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, Key(clsidPath + "\\Control"), true);
        WriteDefault(clsidPath + "\\MiscStatus", std::to_string(entry.MiscStatus));
      }
      if (entry.Description.empty())
        mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, Key(entry.ProgId), true);
      else
        WriteDefault(entry.ProgId, entry.Description);
      WriteDefault(std::string(entry.ProgId) + "\\CLSID", GuidToString(entry.Clsid));
    }
    WriteDefault("TypeLib\\" + libid + "\\" + version, info.LibraryHelp);
    WriteDefault("TypeLib\\" + libid + "\\" + version + "\\0\\linux64", modulePath);
    batch.Commit();
    return S_OK;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

HRESULT UnregisterServer(const ServerInfo& info) {
  try {
    mav::RegistryBatch batch(mav::RegistryRoot::LocalMachine);
    for (const auto& entry : info.Classes) {
      mav::Registry::DeleteKey(mav::RegistryRoot::LocalMachine, ClsidKey(entry.Clsid));
      if (IsProgIdName(QString::fromUtf8(entry.ProgId.data(), static_cast<qsizetype>(entry.ProgId.size()))))
        mav::Registry::DeleteKey(mav::RegistryRoot::LocalMachine, Key(entry.ProgId));
    }
    mav::Registry::DeleteKey(mav::RegistryRoot::LocalMachine, Key("TypeLib\\" + GuidToString(info.LibId)));
    batch.Commit();
    return S_OK;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

HRESULT CanUnloadNow() {
  return ObjectBase::LiveObjects() == 0 && gServerLocks.load() == 0 ? S_OK : S_FALSE;
}

void Lock(bool lock) {
  if (lock) gServerLocks.fetch_add(1);
  else gServerLocks.fetch_sub(1);
}

}  // namespace server
}  // namespace mav::com
